/*
 * Keeps a tree of entries under root_ and, while open, a stack of levels, each a panel showing one
 * submenu reached by a path of child indices. Opening makes the menu the frame's overlay so it
 * gets every mouse event. Moves set the hover row and open or close the submenu beside it. A down
 * on a leaf records its tag and path, closes the menu and notifies the listener, while a down
 * outside every panel closes it. Panels scroll when a submenu has more entries than rows_.
 */
#include "widgets/WidgetOptionMenu.h"

#include <algorithm>
#include <cmath>

#include "widgets/WidgetFont.h"
#include "widgets/WidgetFrame.h"
#include "widgets/WidgetSurface.h"

WidgetOptionMenu::Entry& WidgetOptionMenu::Entry::add(const std::string& entryText,
                                                      int32_t entryTag) {
  Entry entry;
  entry.text = entryText;
  entry.tag = entryTag;
  children.push_back(std::move(entry));
  // The reference points into children and stays valid only until that vector next grows.
  return children.back();
}

WidgetOptionMenu::WidgetOptionMenu(const WidgetRect& rect, WidgetListener* listener, int32_t tag)
    : WidgetControl(rect, listener, tag) {}

// Follows the path one index per depth; an empty path yields root_ and any index out of range
// yields null.
WidgetOptionMenu::Entry* WidgetOptionMenu::entryAt(const std::vector<int32_t>& path) {
  Entry* entry = &root_;
  for (const int32_t i : path) {
    if (i < 0 || i >= static_cast<int32_t>(entry->children.size())) return nullptr;
    entry = &entry->children[static_cast<size_t>(i)];
  }
  return entry;
}

const WidgetOptionMenu::Entry* WidgetOptionMenu::menuOf(const Level& level) const {
  return const_cast<WidgetOptionMenu*>(this)->entryAt(level.path);
}

int32_t WidgetOptionMenu::rowHeight() const {
  // Two pixels of padding around the glyph height; e.g. 12-high glyphs give 14-pixel rows.
  return font_ != nullptr && font_->glyphHeight() > 0 ? font_->glyphHeight() + 2
                                                     : kRowHeightWithoutFont;
}

WidgetRect WidgetOptionMenu::panelRect(int32_t level) const {
  if (level < 0 || level >= openLevels()) return WidgetRect{};
  return levels_[static_cast<size_t>(level)].panel;
}

int32_t WidgetOptionMenu::scroll(int32_t level) const {
  if (level < 0 || level >= openLevels()) return 0;
  return levels_[static_cast<size_t>(level)].scroll;
}

WidgetRect WidgetOptionMenu::drawBounds() const {
  WidgetRect bounds = rect();
  for (const Level& level : levels_) bounds = bounds.unite(level.panel);
  return bounds;
}

void WidgetOptionMenu::placePanel(Level& level, int32_t left, int32_t top) const {
  const Entry* menu = menuOf(level);
  const int32_t count = menu != nullptr ? static_cast<int32_t>(menu->children.size()) : 0;
  // The height covers at most rows_ rows, and longer menus scroll; e.g. 20 entries, rows_ 12 and
  // 14-pixel rows give a 168-high panel.
  const int32_t shown = std::min(count, rows_);
  const int32_t width = panelWidth_ > 0 ? panelWidth_ : std::max(rect().width(), 8);
  const int32_t height = shown * rowHeight();
  // Kept inside the frame where it fits.
  if (const WidgetFrame* f = frame()) {
    // A panel too tall for the space below is moved up to end at the frame's bottom, but never
    // above 0.
    if (top + height > f->rect().bottom) top = std::max(0, f->rect().bottom - height);
    if (left + width > f->rect().right) left = std::max(0, f->rect().right - width);
  }
  level.panel = WidgetRect::sized(left, top, width, height);
}

void WidgetOptionMenu::openLevel(std::vector<int32_t> path, int32_t left, int32_t top) {
  // Invalidated before and after, since drawBounds grows with the new panel and the second call
  // covers its area.
  invalidate();
  Level level;
  level.path = std::move(path);
  placePanel(level, left, top);
  levels_.push_back(std::move(level));
  invalidate();
}

void WidgetOptionMenu::truncate(size_t levels) {
  if (levels_.size() <= levels) return;
  invalidate();
  levels_.resize(levels);
  invalidate();
}

void WidgetOptionMenu::popup() {
  close();
  if (root_.children.empty()) return;
  openLevel({}, rect().left, rect().bottom);
  if (WidgetFrame* f = frame()) f->setOverlay(this);
}

void WidgetOptionMenu::close() {
  if (levels_.empty()) return;
  invalidate();
  levels_.clear();
  if (WidgetFrame* f = frame(); f != nullptr && f->overlay() == this) f->setOverlay(nullptr);
}

bool WidgetOptionMenu::find(int32_t x, int32_t y, size_t* level, int32_t* index) const {
  // Searched from the last level down, since later panels are drawn over earlier ones.
  for (size_t l = levels_.size(); l-- > 0;) {
    const Level& open = levels_[l];
    // A hit gives the row as the scroll plus the offset in rows; e.g. scroll 3, 14-pixel rows and
    // y 30 below the panel top give 3 + 2 = 5.
    if (!open.panel.contains(x, y)) continue;
    *level = l;
    *index = open.scroll + (y - open.panel.top) / rowHeight();
    return true;
  }
  return false;
}

bool WidgetOptionMenu::onMouseDown(int32_t x, int32_t y, uint32_t buttons) {
  if (!isOpen()) {
    if ((buttons & kLeftButton) == 0 || !rect().contains(x, y)) return false;
    popup();
    // Returns whether a panel opened, so a menu with no entries does not take the drag.
    return isOpen();
  }
  size_t l = 0;
  int32_t index = 0;
  if (!find(x, y, &l, &index)) {
    close();
    // The frame does not pass a down the overlay refused on to other views, so a click outside
    // only closes the menu.
    return false;
  }
  const Level& level = levels_[l];
  const Entry* menu = menuOf(level);
  // Rows past the last entry and separator rows take the click without doing anything.
  if (menu == nullptr || index >= static_cast<int32_t>(menu->children.size())) return true;
  const Entry& entry = menu->children[static_cast<size_t>(index)];
  if (entry.isSeparator()) return true;
  std::vector<int32_t> path = level.path;
  path.push_back(index);
  if (entry.isSubmenu()) {
    const int32_t top = level.panel.top + (index - level.scroll) * rowHeight();
    const int32_t left = level.panel.right;
    // Levels deeper than this one close first, so each level has at most one submenu open beside
    // it.
    truncate(l + 1);
    openLevel(std::move(path), left, top);
    return true;
  }
  pickedTag_ = entry.tag;
  // Stored before close and notify, so they are set by the time the listener is called.
  pickedPath_ = std::move(path);
  close();
  notify();
  return true;
}

void WidgetOptionMenu::onMouseMove(int32_t x, int32_t y, uint32_t) {
  size_t l = 0;
  int32_t index = 0;
  if (!find(x, y, &l, &index)) return;
  Level& level = levels_[l];
  if (level.hover != index) {
    level.hover = index;
    invalidateRect(level.panel);
  }
  const Entry* menu = menuOf(level);
  if (menu == nullptr || index >= static_cast<int32_t>(menu->children.size())) return;
  const Entry& entry = menu->children[static_cast<size_t>(index)];
  // Nothing changes while the hovered row's submenu is already the next level; otherwise deeper
  // levels close and a submenu row opens its own.
  const bool alreadyOpen = l + 1 < levels_.size() && levels_[l + 1].path.back() == index;
  if (alreadyOpen) return;
  const int32_t top = level.panel.top + (index - level.scroll) * rowHeight();
  const int32_t left = level.panel.right;
  std::vector<int32_t> path = level.path;
  path.push_back(index);
  truncate(l + 1);
  if (entry.isSubmenu()) openLevel(std::move(path), left, top);
}

bool WidgetOptionMenu::onWheel(int32_t x, int32_t y, float distance, uint32_t) {
  size_t l = 0;
  int32_t index = 0;
  if (!isOpen() || !find(x, y, &l, &index)) return false;
  Level& level = levels_[l];
  const Entry* menu = menuOf(level);
  const int32_t count = menu != nullptr ? static_cast<int32_t>(menu->children.size()) : 0;
  const int32_t most = std::max(0, count - rows_);
  // A positive distance (wheel away from the user) shows earlier entries.
  const auto step = static_cast<int32_t>(std::lround(distance));
  // E.g. scroll 2 and distance 1.0 give 1; the result is kept within 0 to count - rows_.
  const int32_t next = std::clamp(level.scroll - step, 0, most);
  if (next != level.scroll) {
    // Deeper levels close because their panels were placed against the old row positions.
    truncate(l + 1);
    levels_[l].scroll = next;
    levels_[l].hover = -1;
    invalidateRect(levels_[l].panel);
  }
  return true;
}

void WidgetOptionMenu::drawLevel(WidgetSurface& surface, const Level& level) const {
  const Entry* menu = menuOf(level);
  if (menu == nullptr) return;
  const int32_t h = rowHeight();
  const WidgetRect& panel = level.panel;
  surface.fill(panel, kPanelColour);
  const int32_t count = static_cast<int32_t>(menu->children.size());
  for (int32_t r = 0; r * h < panel.height(); ++r) {
    const int32_t index = level.scroll + r;
    if (index >= count) break;
    const Entry& entry = menu->children[static_cast<size_t>(index)];
    const WidgetRect row{panel.left, panel.top + r * h, panel.right, panel.top + (r + 1) * h};
    if (!row.overlaps(surface.clip())) continue;
    if (entry.isSeparator()) {
      surface.fill(WidgetRect{row.left + 2, row.top + h / 2, row.right - 2, row.top + h / 2 + 1},
                   kMarkColour);
      continue;
    }
    if (index == level.hover) surface.fill(row, kHoverColour);
    const int32_t mark = h / 2;
    if (entry.checked)
      surface.fill(WidgetRect::sized(row.left + 2, row.top + h / 4, mark, mark), kMarkColour);
    if (entry.isSubmenu())
      surface.fill(WidgetRect::sized(row.right - 2 - h / 3, row.top + h / 3, h / 3, h / 3),
                   kMarkColour);
    if (font_ != nullptr) {
      // The clip stops h/2 short of the right edge, keeping the text clear of the submenu mark.
      surface.pushClip(WidgetRect{row.left, row.top, row.right - h / 2, row.bottom});
      font_->draw(surface, row.left + 4 + mark, row.top + 1, entry.text);
      surface.popClip();
    }
  }
}

void WidgetOptionMenu::draw(WidgetSurface& surface) {
  for (const Level& level : levels_) {
    if (!level.panel.overlaps(surface.clip())) continue;
    surface.pushClip(level.panel);
    drawLevel(surface, level);
    surface.popClip();
  }
}
