/*
 * Holds the widgets of one page in a vector and turns pointer, wheel and key input into Change
 * records the page handler acts on. Three ids tie the input calls together: click sets focus_ (the
 * value field the wheel turns) and dragging_ (the one drag moves, until release), or editing_ (the
 * text field key edits). A later click, Enter or Escape clears editing_. draw reads the same ids
 * to show the focused field negative and the caret cell. clear drops the widgets and all three
 * ids, so a rebuilt page starts with nothing active.
 */
#include "display/CoreDwdg.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

#include "display/CoreDevq.h"
#include "display/CoreDgrd.h"

namespace {
// Pointer travel per value step; drag divides by it with integer division, so up to 2 pixels of
// movement changes nothing.
constexpr int32_t kPixelsPerStep = 3;
}

void CoreDwdg::clear() {
  widgets_.clear();
  focus_ = dragging_ = editing_ = -1;
}

CoreDwdg::Widget& CoreDwdg::add(const Widget& w) {
  widgets_.push_back(w);
  return widgets_.back();
}

int32_t CoreDwdg::indexOf(int32_t id) const {
  for (size_t i = 0; i < widgets_.size(); ++i)
    if (widgets_[i].id == id) return static_cast<int32_t>(i);
  return -1;
}

CoreDwdg::Widget* CoreDwdg::find(int32_t id) {
  const int32_t i = indexOf(id);
  return i < 0 ? nullptr : &widgets_[static_cast<size_t>(i)];
}

CoreDwdg::Change CoreDwdg::changed(const Widget& w, bool committed) const {
  Change c;
  c.id = w.id;
  c.kind = w.kind;
  c.committed = committed;
  return c;
}

// Snaps v to minimum plus a whole number of steps, then clamps to the range; e.g. minimum 0, step
// 0.5, v 1.3 gives round(2.6) = 3, so 1.5. A step of 0 or less skips the snapping and only clamps.
static double clampStep(const CoreDwdg::Widget& w, double v) {
  if (w.step > 0.0) v = w.minimum + std::round((v - w.minimum) / w.step) * w.step;
  if (v < w.minimum) v = w.minimum;
  if (v > w.maximum) v = w.maximum;
  return v;
}

CoreDwdg::Change CoreDwdg::click(int32_t column, int32_t row, int32_t pointerY) {
  Change result;
  // A click anywhere ends text editing; the field's text stands.
  if (editing_ >= 0) {
    if (const Widget* w = find(editing_)) result = changed(*w, true);
    editing_ = -1;
  }
  for (Widget& w : widgets_) {
    if (w.kind == kLabel || w.readOnly) continue;
    // Menu areas are hit-tested in the caller's units directly. Other widgets use font cells:
    // column is aligned down to a multiple of the cell width and row is counted in cell rows. E.g.
    // cell width 8 and column 13 give left 8, and width 8 covers 8 to 71.
    const int32_t cellWidth = w.kind == kMenu ? 1 : CoreDgrd::font(w.font).cellWidth;
    const int32_t cellHeight = w.kind == kMenu ? 1 : CoreDgrd::font(w.font).cellHeight;
    const int32_t left = w.column - w.column % cellWidth;
    const int32_t top = w.kind == kMenu ? w.row : w.row * cellHeight;
    if (column < left || column >= left + w.width * cellWidth || row < top ||
        row >= top + w.height * cellHeight)
      continue;
    switch (w.kind) {
      case kValue:
        focus_ = dragging_ = w.id;
        dragValue_ = w.value;
        dragY_ = pointerY;
        return result.id >= 0 ? result : Change{};
      case kChooser:
        // Steps to the next entry and wraps; with 3 entries, value 2 becomes 0. An empty list
        // leaves the value as it is but still reports the click.
        if (!w.entries.empty())
          w.value = std::fmod(std::floor(w.value) + 1.0, static_cast<double>(w.entries.size()));
        focus_ = -1;
        return changed(w);
      case kToggle:
        w.on = !w.on;
        focus_ = -1;
        return changed(w);
      case kText:
        editing_ = w.id;
        caret_ = static_cast<int32_t>(w.text.size());
        focus_ = -1;
        return result.id >= 0 ? result : Change{};
      case kButton:
      case kMenu:
        focus_ = -1;
        return changed(w);
      case kLabel: break;
    }
  }
  focus_ = -1;
  return result;
}

CoreDwdg::Change CoreDwdg::drag(int32_t pointerY) {
  Widget* w = find(dragging_);
  if (!w) return Change{};
  // The offset is measured from the value and pointer y at the click, not added to the last drag,
  // so moving back restores the start value. Moving up 7 pixels with step 0.5 gives 7 / 3 = 2
  // steps, so +1.0.
  const double v = clampStep(*w, dragValue_ + (dragY_ - pointerY) / kPixelsPerStep * w->step);
  if (v == w->value) return Change{};
  w->value = v;
  return changed(*w);
}

bool CoreDwdg::wheel(int32_t distance, Change& change) {
  Widget* w = find(focus_);
  if (!w) return false;
  // Answers true even when clamping leaves the value unchanged, so the wheel is taken; change is
  // then left as the caller passed it.
  const double v = clampStep(*w, w->value + distance * w->step);
  if (v != w->value) {
    w->value = v;
    change = changed(*w);
  }
  return true;
}

bool CoreDwdg::key(int32_t code, bool isVirtual, Change& change) {
  Widget* w = find(editing_);
  if (!w) return false;
  std::string& t = w->text;
  // The text can change between calls, so the caret is clamped before it indexes the string.
  if (caret_ > static_cast<int32_t>(t.size())) caret_ = static_cast<int32_t>(t.size());
  const auto at = static_cast<size_t>(caret_);
  if (isVirtual) {
    switch (code) {
      case CoreDevq::kKeyLeft: caret_ = caret_ > 0 ? caret_ - 1 : 0; break;
      case CoreDevq::kKeyRight:
        caret_ = caret_ < static_cast<int32_t>(t.size()) ? caret_ + 1 : caret_;
        break;
      case CoreDevq::kKeyHome: caret_ = 0; break;
      case CoreDevq::kKeyEnd: caret_ = static_cast<int32_t>(t.size()); break;
      case CoreDevq::kKeyInsert: overwrite_ = !overwrite_; break;
      case CoreDevq::kKeyDelete:
        if (at < t.size()) t.erase(at, 1);
        break;
      default: break;
    }
    return true;
  }
  if (code == CoreDevq::kKeyEnter || code == CoreDevq::kKeyEscape) {
    editing_ = -1;
    // Both keys end editing; only Enter marks the change committed.
    change = changed(*w, code == CoreDevq::kKeyEnter);
    return true;
  }
  if (code == CoreDevq::kKeyBackspace) {
    if (at > 0) {
      t.erase(at - 1, 1);
      --caret_;
    }
    return true;
  }
  // Characters the fonts can show; everything else is taken and ignored.
  if (code < 32 || code > 255 || CoreDgrd::glyphOf(CoreDgrd::kNormal, static_cast<uint8_t>(code)) == 0) {
    if (code != ' ') return true;
  }
  const char c = static_cast<char>(code);
  if (overwrite_ && at < t.size()) {
    t[at] = c;
  } else {
    // Insert mode refuses characters once maxLength is reached; overwrite inside the text still
    // works at full length.
    if (static_cast<int32_t>(t.size()) >= w->maxLength) return true;
    t.insert(at, 1, c);
  }
  ++caret_;
  return true;
}

CoreStrg CoreDwdg::valueText(const Widget& w) {
  char buffer[64];
  // Prints the value with w.decimals digits after the point, e.g. 2.5 with 2 decimals as "2.50",
  // then appends the unit.
  formatCLocale(buffer, sizeof buffer, "%.*f", static_cast<int>(w.decimals), w.value);
  return CoreStrg(buffer) + w.unit;
}

void CoreDwdg::draw(CoreDgrd& grid) const {
  for (const Widget& w : widgets_) {
    switch (w.kind) {
      case kLabel: grid.write(w.column, w.row, w.font, w.label); break;
      case kButton: grid.writeField(w.column, w.row, CoreDgrd::kNegative, w.label, w.width); break;
      case kToggle:
        grid.writeField(w.column, w.row, CoreDgrd::kNegative, w.on ? w.label : w.offLabel, w.width);
        break;
      case kChooser: {
        // The value is truncated to an entry index and negative values show the first entry; an
        // index past the list shows an empty field.
        const auto i = static_cast<size_t>(w.value < 0 ? 0 : w.value);
        grid.writeField(w.column, w.row, w.font, i < w.entries.size() ? w.entries[i] : CoreStrg(""),
                        w.width);
        break;
      }
      case kValue:
        grid.writeField(w.column, w.row, w.id == focus_ ? CoreDgrd::kNegative : w.font,
                        valueText(w), w.width);
        break;
      case kText: {
        grid.writeField(w.column, w.row, w.font, CoreStrg(w.text.c_str()), w.width);
        // The caret cell is drawn only while it lies inside the field's width; at the end of the
        // text it shows '_'.
        if (w.id == editing_ && caret_ < w.width) {
          const auto at = static_cast<size_t>(caret_);
          grid.put(w.column + caret_, w.row, CoreDgrd::kNegative,
                   at < w.text.size() ? static_cast<uint8_t>(w.text[at]) : '_', true);
        }
        break;
      }
      case kMenu: break;  // the program name drawn by the page is the field
    }
  }
}

CoreStrg CoreDwdg::format(const char* fmt, ...) {
  char buffer[256];
  // Numbers always with '.', whatever the process locale.
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // uselocale changes only the calling thread's locale, and the old one is restored after
  // formatting; if the C locale could not be made, the process locale is used.
  const locale_t old = c ? uselocale(c) : static_cast<locale_t>(0);
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  if (c) uselocale(old);
  return CoreStrg(buffer);
}

CoreDwdg::Widget CoreDwdg::button(int32_t id, int32_t column, int32_t row, const char* label,
                                  const char* offLabel) {
  Widget w;
  // Passing offLabel is what makes the widget a toggle; both kinds start 8 cells wide.
  w.kind = offLabel ? kToggle : kButton;
  w.id = id;
  w.column = column;
  w.row = row;
  w.label = CoreStrg(label);
  if (offLabel) w.offLabel = CoreStrg(offLabel);
  w.width = 8;
  return w;
}

CoreDwdg::Widget CoreDwdg::area(int32_t id, int32_t column, int32_t row, int32_t width,
                                int32_t height) {
  Widget w;
  w.kind = kMenu;
  w.id = id;
  w.column = column;
  w.row = row;
  w.width = width;
  w.height = height;
  return w;
}
