// The tab bar's six maps (normal, edit, about, test, parameter, compact): each maps its entries
// to a code and a page and keeps a scroll offset. The bar shows six positions of ten columns in
// the grid's row 13; position 0 shows "  <More " while the map is scrolled, position 5 "  More> "
// while at least seven entries remain from the offset.
#pragma once

#include <array>
#include <cstdint>

#include "base/CoreStrg.h"

class CoreDgrd;

class CoreDtab {
 public:
  static constexpr int32_t kMaps = 6;
  static constexpr int32_t kPositions = 6;
  static constexpr int32_t kRow = 13;
  static constexpr const char* kMoreLeft = "  <More ";
  static constexpr const char* kMoreRight = "  More> ";

  struct Entry {
    const char* code;
    const char* label;
    int32_t page;
  };

  // [any] The map that holds a page's code; -1 when none does.
  static int32_t mapOf(int32_t page);
  // [any] The tab position a click at a column selects (0-9, 10-19, ... 50 and above: 5).
  static int32_t positionAt(int32_t column);

  // [control] The map that becomes current when a page is entered (kept when none holds it).
  void enter(int32_t page);
  int32_t current() const { return current_; }        // [control]
  int32_t offset(int32_t map) const;                  // [control]
  // [control] What position p shows: an entry's label, kMoreLeft, kMoreRight or "".
  CoreStrg label(int32_t position) const;
  // [control] A click on position p: scrolls for the "More" positions (answers ""), else the code
  // of the entry shown there ("" when none).
  CoreStrg click(int32_t position);
  // [control] Draws the bar; the entry of the current page gets a blinking "." in its first cell.
  void draw(CoreDgrd& grid, int32_t currentPage) const;

 private:
  const Entry* entry(int32_t position) const;

  int32_t current_ = 0;
  std::array<int32_t, kMaps> offsets_{};
};
