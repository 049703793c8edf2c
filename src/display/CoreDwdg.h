// The widgets of the display's current page, rebuilt each time a page is entered: value fields
// (dragged with the pointer or turned by the wheel), choosers (a click steps through a list),
// text fields (typed while active), buttons, toggles (one of two labels) and the menu field.
// The page handler asks the list what a click hit, lets it follow a drag or a key, and has it
// drawn; what a change means for the engine is the page's business.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/CoreStrg.h"

class CoreDgrd;

class CoreDwdg {
 public:
  enum Kind { kValue, kChooser, kText, kButton, kToggle, kMenu, kLabel };

  struct Widget {
    Kind kind = kLabel;
    int32_t id = 0;
    int32_t column = 0, row = 0, width = 8, height = 1;
    int32_t font = 0;
    CoreStrg label;                // buttons; the "on" label of a toggle; a label's text
    CoreStrg offLabel;             // toggles: shown while off
    std::vector<CoreStrg> entries;  // choosers
    double value = 0.0, minimum = 0.0, maximum = 1.0, step = 1.0;
    int32_t decimals = 0;
    CoreStrg unit;
    bool on = false;        // toggles
    bool readOnly = false;  // shown, never changed by the user
    std::string text;       // text fields
    int32_t maxLength = 47;
  };

  // What a refresh's input did to a widget.
  struct Change {
    int32_t id = -1;  // -1: nothing changed
    Kind kind = kLabel;
    bool committed = false;  // text fields: editing ended with Enter or a click elsewhere
  };

  void clear();  // [control]
  Widget& add(const Widget& w);  // [control]
  Widget* find(int32_t id);      // [control]
  const std::vector<Widget>& all() const { return widgets_; }  // [control]

  // [control] A click at a cell: steps a chooser, flips a toggle, starts a drag of a value field
  // (which then takes the wheel), activates a text field. Answers the widget hit (buttons,
  // toggles, choosers and the menu field report it as a change), or -1. A click that ends text
  // editing reports the committed text field instead through committed().
  Change click(int32_t column, int32_t row, int32_t pointerY);
  // [control] A held pointer at y: the dragged value field follows (one step per 3 pixels).
  Change drag(int32_t pointerY);
  void release() { dragging_ = -1; }  // [control]
  // [control] The wheel over the focused value field; false when no value field has the focus.
  bool wheel(int32_t distance, Change& change);
  // [control] A key for the active text field (code, virtual): false when no field is active.
  bool key(int32_t code, bool isVirtual, Change& change);
  bool editing() const { return editing_ >= 0; }  // [control]
  int32_t focused() const { return focus_; }      // [control]
  // [control] The field no longer edits (its text kept).
  void stopEditing() { editing_ = -1; }

  // [control] Draws every widget; the focused value field is drawn negative, the active text
  // field with a blinking cursor cell.
  void draw(CoreDgrd& grid) const;
  // [any] The text a value field shows.
  static CoreStrg valueText(const Widget& w);
  // [any] printf-style text in the C locale.
  static CoreStrg format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // [any] A button (kButton) or toggle (kToggle) at a column and row.
  static Widget button(int32_t id, int32_t column, int32_t row, const char* label,
                       const char* offLabel = nullptr);
  // [any] A cell rectangle that reports clicks and draws nothing (list rows, the menu field).
  static Widget area(int32_t id, int32_t column, int32_t row, int32_t width, int32_t height);

 private:
  int32_t indexOf(int32_t id) const;
  Change changed(const Widget& w, bool committed = false) const;

  std::vector<Widget> widgets_;
  int32_t focus_ = -1;     // id of the value field taking the wheel
  int32_t dragging_ = -1;  // id of the value field being dragged
  double dragValue_ = 0.0;
  int32_t dragY_ = 0;
  int32_t editing_ = -1;   // id of the text field taking keys
  int32_t caret_ = 0;
  bool overwrite_ = false;
};
