// A pop-up menu drawn into the frame's surface: a tree of entries (text, numeric tag, check mark,
// children), opened by a click on the view's rectangle or by popup(). Each open level is a panel
// of at most visibleRows() rows; the wheel scrolls the panel under the pointer, so a level can
// hold thousands of entries. Clicking (or hovering) an entry with children opens it to the right;
// clicking a leaf picks it: the menu closes and reports to the listener, which reads pickedTag()
// and pickedPath() (the entry's index at each level). A click outside every panel closes the menu
// without a pick. Texts starting with "-" are separators and cannot be picked. While closed the
// menu draws nothing.
#pragma once

#include <string>
#include <vector>

#include "widgets/WidgetControl.h"

class WidgetFont;

class WidgetOptionMenu : public WidgetControl {
 public:
  // Colours of the panels (premultiplied 0xAARRGGBB).
  static constexpr uint32_t kPanelColour = 0xFF202020;
  static constexpr uint32_t kHoverColour = 0xFF304870;
  static constexpr uint32_t kMarkColour = 0xFFE0E0E0;
  static constexpr int32_t kDefaultRows = 20;
  static constexpr int32_t kRowHeightWithoutFont = 12;

  struct Entry {
    std::string text;
    int32_t tag = -1;
    bool checked = false;
    std::vector<Entry> children;  // adding may move the earlier ones: take references afresh

    Entry& add(const std::string& text, int32_t tag);  // [gui] a child, answered
    bool isSubmenu() const { return !children.empty(); }
    bool isSeparator() const { return !text.empty() && text[0] == '-'; }
  };

  WidgetOptionMenu(const WidgetRect& rect, WidgetListener* listener, int32_t tag);  // [gui]

  Entry& root() { return root_; }  // [gui] change the tree only while closed (or redraw after)
  // [gui] The entry at that path of indices; null when there is none.
  Entry* entryAt(const std::vector<int32_t>& path);
  void setFont(const WidgetFont* font) { font_ = font; }       // [gui]
  void setVisibleRows(int32_t rows) { rows_ = rows > 0 ? rows : 1; }  // [gui]
  void setPanelWidth(int32_t width) { panelWidth_ = width; }   // [gui] <= 0: the view's width
  int32_t rowHeight() const;                                   // [gui]

  void popup();            // [gui] opens the top level below the view's rectangle
  void close();            // [gui]
  bool isOpen() const { return !levels_.empty(); }             // [gui]
  int32_t openLevels() const { return static_cast<int32_t>(levels_.size()); }  // [gui]
  WidgetRect panelRect(int32_t level) const;                   // [gui] empty when not open
  int32_t scroll(int32_t level) const;                          // [gui] first row's index
  int32_t pickedTag() const { return pickedTag_; }              // [gui] -1 before any pick
  const std::vector<int32_t>& pickedPath() const { return pickedPath_; }  // [gui]

  WidgetRect drawBounds() const override;
  void draw(WidgetSurface& surface) override;
  bool onMouseDown(int32_t x, int32_t y, uint32_t buttons) override;
  void onMouseMove(int32_t x, int32_t y, uint32_t buttons) override;
  bool onWheel(int32_t x, int32_t y, float distance, uint32_t buttons) override;

 private:
  struct Level {
    std::vector<int32_t> path;  // of the menu whose entries this panel lists
    int32_t scroll = 0;
    int32_t hover = -1;
    WidgetRect panel;
  };

  const Entry* menuOf(const Level& level) const;
  void openLevel(std::vector<int32_t> path, int32_t left, int32_t top);
  void truncate(size_t levels);
  void placePanel(Level& level, int32_t left, int32_t top) const;
  // The level and entry index under the point; false outside every panel.
  bool find(int32_t x, int32_t y, size_t* level, int32_t* index) const;
  void drawLevel(WidgetSurface& surface, const Level& level) const;

  Entry root_;
  const WidgetFont* font_ = nullptr;
  int32_t rows_ = kDefaultRows;
  int32_t panelWidth_ = 0;
  std::vector<Level> levels_;
  int32_t pickedTag_ = -1;
  std::vector<int32_t> pickedPath_;
};
