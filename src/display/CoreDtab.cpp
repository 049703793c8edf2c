/*
 * Groups page numbers into tab sets and draws the current set as one row of tabs. enter selects
 * the set holding a page, and each set keeps its own scroll offset. entry and label read the
 * current set shifted by that offset. click either moves the offset through the more-left and
 * more-right markers or returns the entry's code, and draw writes every label and marks the
 * current page's tab.
 */
#include "display/CoreDtab.h"

#include <cstring>

#include "display/CoreDgrd.h"

namespace {

// A set of entries with its length. The counts in kMapList must match the array sizes.
struct Map {
  const CoreDtab::Entry* entries;
  int32_t count;
};

constexpr CoreDtab::Entry kNormal[] = {{"PROG", " PROG   ", 0},
                                       {"KERN", " KERNEL ", 5},
                                       {"MAST", " MASTER ", 2},
                                       {"MIDI", " MIDI   ", 3},
                                       {"DISK", " DISK   ", 4}};
constexpr CoreDtab::Entry kEdit[] = {{"MEMO", " MEMORY ", 6}, {"PRMS", " PRMS   ", 13},
                                     {"GLOB", " GLOBAL ", 8}, {"LFOS", " LFOS   ", 7},
                                     {"FUNS", " FUNS   ", 9}, {"EVFS", " EVFS   ", 10},
                                     {"ENVS", " ENVS   ", 11}, {"DYNS", " DYNS   ", 12}};
constexpr CoreDtab::Entry kAbout[] = {{"ABOUT", " ABOUT  ", 15}};
constexpr CoreDtab::Entry kTest[] = {{"TEST", " TEST   ", 16}};
constexpr CoreDtab::Entry kParameter[] = {{"PARM", " PARM   ", 14}};
constexpr CoreDtab::Entry kCompact[] = {{"PROG", " PROG   ", 18}, {"MAST", " MASTER ", 19}};

constexpr Map kMapList[CoreDtab::kMaps] = {{kNormal, 5},   {kEdit, 8},      {kAbout, 1},
                                           {kTest, 1},     {kParameter, 1}, {kCompact, 2}};

}  // namespace

// The first set containing the page wins. It returns -1 when no set does, and enter then keeps the
// current set.
int32_t CoreDtab::mapOf(int32_t page) {
  for (int32_t m = 0; m < kMaps; ++m)
    for (int32_t i = 0; i < kMapList[m].count; ++i)
      if (kMapList[m].entries[i].page == page) return m;
  return -1;
}

// Ten columns per tab, clamped to positions 0 to 5: column 37 gives 3 and column 80 gives 5.
int32_t CoreDtab::positionAt(int32_t column) {
  if (column < 0) return 0;
  return column / 10 > 5 ? 5 : column / 10;
}

void CoreDtab::enter(int32_t page) {
  const int32_t m = mapOf(page);
  if (m >= 0) current_ = m;
}

int32_t CoreDtab::offset(int32_t map) const {
  return map >= 0 && map < kMaps ? offsets_[static_cast<size_t>(map)] : 0;
}

const CoreDtab::Entry* CoreDtab::entry(int32_t position) const {
  const Map& map = kMapList[current_];
  const int32_t i = offsets_[static_cast<size_t>(current_)] + position;
  return i >= 0 && i < map.count ? &map.entries[i] : nullptr;
}

CoreStrg CoreDtab::label(int32_t position) const {
  const int32_t off = offsets_[static_cast<size_t>(current_)];
  if (position == 0 && off > 0) return CoreStrg(kMoreLeft);
  // At offset 0 the eight edit tabs show more-right at position 5. After two clicks only 6 entries
  // remain, fewer than 7, so the marker disappears.
  if (position == 5 && kMapList[current_].count - off >= 7) return CoreStrg(kMoreRight);
  const Entry* e = entry(position);
  return e ? CoreStrg(e->label) : CoreStrg("");
}

CoreStrg CoreDtab::click(int32_t position) {
  const CoreStrg shown = label(position);
  int32_t& off = offsets_[static_cast<size_t>(current_)];
  // Markers are recognised by their label text, and the offset only moves within these bounds.
  if (shown == kMoreRight) {
    if (kMapList[current_].count - off >= 7) ++off;
    return CoreStrg("");
  }
  if (shown == kMoreLeft) {
    if (off > 0) --off;
    return CoreStrg("");
  }
  const Entry* e = entry(position);
  return e ? CoreStrg(e->code) : CoreStrg("");
}

void CoreDtab::draw(CoreDgrd& grid, int32_t currentPage) const {
  grid.fill(0, kRow, CoreDgrd::kColumns, 1, CoreDgrd::kNormal);
  for (int32_t p = 0; p < kPositions; ++p) {
    const CoreStrg text = label(p);
    if (text.empty()) continue;
    const int32_t column = p * 10;
    grid.write(column, kRow, CoreDgrd::kNegative, text);
    const Entry* e = entry(p);
    // Marker tabs never get the '.' that marks the current page.
    if (e && e->page == currentPage && !(text == kMoreLeft) && !(text == kMoreRight))
      grid.put(column, kRow, CoreDgrd::kNegative, '.', true);
  }
}
