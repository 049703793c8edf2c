// The program pages (ProgMode and its compact form) and the list pages (ListMode, compact).
#include <cmath>

#include "base/CoreSpin.h"
#include "display/CoreDsif.h"
#include "docstore/CoreXnod.h"
#include "library/CoreLibr.h"

namespace {

using W = CoreDwdg;
using G = CoreDgrd;

// Widget ids of the program pages.
enum : int32_t {
  // The program-page ids and the list-page ids overlap (both start at 1), so an id has meaning
  // only together with the widgets of its own page.
  kReload = 1, kEdit, kSave, kBypass, kEcono, kMenuField, kList, kFirstMix = 20,
  // of the list pages
  kBack = 1, kForward, kCategories, kUp, kFirstRow = 100,
};
// The list shows rows 2 to 11 of the grid, one per entry.
constexpr int32_t kListRows = 10;
constexpr int32_t kListTop = 2;

}  // namespace

void CoreDsif::drawTitle(const char* title) {
  grid_.write(0, 0, G::kNegative, CoreStrg(title));
}

// This is false when there is no engine, when it has failed, or when the read fails; view_ then
// keeps its previous contents.
bool CoreDsif::readView() { return engine_ && !engine_->failed() && engine_->readProgramView(view_); }

// ---- ProgMode ----

void CoreDsif::enterProgramPage(bool compact) {
  drawTitle("ProgMode");
  widgets_.add(W::button(kReload, 50, 0, " RELOAD "));
  widgets_.add(W::button(kList, 40, 1, "  LIST  "));
  if (!compact) {
    widgets_.add(W::button(kEdit, 50, 1, " EDIT   "));
    widgets_.add(W::button(kSave, 50, 2, " SAVE   "));
    widgets_.add(W::button(kBypass, 50, 3, "BYPASS", "PROCSS"));
    widgets_.add(W::button(kEcono, 50, 4, "ECONO ", "NORMAL"));
    // The mix areas fill two columns of four rows. For n = 5: column (5 / 4) * 25 = 25, row 8 + 5
    // % 4 = 9. These are the same cells the mix lines are written to during drawing.
    for (int32_t n = 0; n < 8; ++n)
      widgets_.add(W::area(kFirstMix + n, (n / 4) * 25, 8 + n % 4, 24, 1));
  } else {
    widgets_.add(W::button(kBypass, 50, 1, "BYPASS", "PROCSS"));
  }
  // The program name is the menu field.
  widgets_.add(W::area(kMenuField, 0, 2, 47, 2));
  // Without a library the version is 0. menuVersion_ starts at ~0u, so the first entry rebuilds
  // the menu.
  const uint32_t version = engine_ && engine_->library() ? engine_->library()->headerVersion() : 0;
  if (version != menuVersion_) rebuildMenu();
  publishMenu(true);
}

// A change with a non-negative id is a widget event: it is handled and its code returned without
// drawing. A negative id means a plain refresh, which only draws.
CoreStrg CoreDsif::runProgramPage(const CoreDwdg::Change& change, bool compact) {
  CoreStrg code;
  const bool usable = engine_ && !engine_->failed();
  CoreLibr* library = usable ? engine_->library() : nullptr;
  const int32_t location = library ? library->currentLocation() : 0;
  switch (change.id) {
    // Reload posts a load of the current location whose action is this page's code, so the batch
    // comes back to this page.
    case kReload: code = postLoad(location, codeOf(currentPage_)); break;
    case kList: code = CoreStrg("LIST"); break;
    case kEdit:
      if (!compact) code = CoreStrg("EDIT");
      break;
    case kSave:
      if (!compact) {
        // The mailbox is cleared before the SAVING key is set, so no key from an earlier batch
        // reaches the save batch.
        mailbox_.clear();
        mailbox_.set(CoreStrg("SAVING"), CoreStrg("SAVING:"));
        code = postBatch(CoreStrg("SAVEPROGRAM"), CoreStrg("PROG"));
      }
      break;
    case kBypass:
      if (usable) engine_->setFlag(CorePrcs::kNotStarted, !engine_->getFlag(CorePrcs::kNotStarted));
      break;
    case kEcono:
      if (usable) {
        // Economy: only the clean kernel runs; back to every kernel the program has.
        const bool econo = engine_->get16(CorePrcs::kHDim) == 1;
        // Toggling gives economy when kHDim is anything but 1. For example, with kHDimMax 4, kHDim
        // goes 4 → 1, and pressing again gives 1 → 4.
        engine_->set16(CorePrcs::kHDim, static_cast<int16_t>(econo ? engine_->get16(CorePrcs::kHDimMax) : 1));
      }
      break;
    default:
      if (change.id >= kFirstMix && change.id < kFirstMix + 8) {
        // Clicking the selected mix control deselects it (-1) and leaves selectedControl_
        // unchanged. Clicking another one selects it and makes it the edited control.
        mixSelected_ = mixSelected_ == change.id - kFirstMix ? -1 : change.id - kFirstMix;
        if (mixSelected_ >= 0) selectedControl_.store(mixSelected_);
      }
      break;
  }
  if (change.id >= 0) return code;

  // A library change while the page stays (a store, a new version): the menu follows it.
  if (library && library->headerVersion() != menuVersion_) {
    rebuildMenu();
    publishMenu(true);
  }
  // Drawing.
  readView();
  const bool frozen = frozen_.load();
  if (!compact) {
    grid_.writeField(10, 0, G::kNormal, W::format("SMP: %i", usable ? engine_->sampleRate() : 0), 11);
    grid_.writeField(22, 0, G::kNormal, W::format("KRN: %i", view_.slots), 7);
    grid_.writeField(30, 0, G::kNormal, W::format("PRF:%3i %%", loadPercent()), 10);
    // "Q": the quality period runs (offline rendering with EXPORTAUDIOQUALITY above 1).
    const bool quality = usable && !frozen && engine_->currentPeriod() < engine_->slowPeriod();
    grid_.put(42, 0, G::kNormal, quality ? 'Q' : ' ');
  } else {
    grid_.writeField(30, 0, G::kNormal, W::format("PRF:%3i %%", loadPercent()), 10);
  }
  // Button states are taken from the engine on every refresh, so changes made from elsewhere show
  // up.
  if (W::Widget* w = widgets_.find(kBypass)) w->on = usable && engine_->getFlag(CorePrcs::kNotStarted);
  if (W::Widget* w = widgets_.find(kEcono)) w->on = usable && engine_->get16(CorePrcs::kHDim) == 1;

  // The name in double size over rows 2 .. 3.
  std::string name(view_.loaded ? view_.name.c_str() : "");
  // Padding to 24 characters overwrites what was left of a longer earlier name.
  name.resize(24, ' ');
  grid_.write(0, 1, G::kDouble, CoreStrg(name.c_str()));
  CoreStrg category = view_.category;
  // This builds, for example, "A / B / C"; empty subcategories add nothing.
  if (!view_.subCategory1.empty()) category = category + " / " + view_.subCategory1;
  if (!view_.subCategory2.empty()) category = category + " / " + view_.subCategory2;
  // With no library a default header is used, so both markers stay blank.
  const CoreLibr::Header header = library ? library->snapshot(location) : CoreLibr::Header{};
  grid_.writeField(0, 4, G::kNormal, category, 44);
  // "k": the program and its kernels come from a packed archive; "c": the library knows the
  // location through its header cache (the program file is read when it is loaded).
  grid_.put(46, 4, G::kNormal, header.packed ? 'k' : ' ');
  grid_.put(47, 4, G::kNormal, header.headerPending ? 'c' : ' ');
  // The compact page shows parameter rows 5 to 12 in place of the description, rate and mix lines.
  if (compact) {
    drawParameterRows(5, 8);
    return code;
  }
  grid_.writeField(0, 5, G::kNormal, CoreStrg("DSC: ") + view_.description, 49);
  const int32_t host = usable ? engine_->hostSampleRate() : 0;
  const int32_t rate = usable ? engine_->sampleRate() : 0;
  // The host rate is shown when it is known (above 0), else the engine's rate. For example, host 0
  // and rate 48000 give "FRT: 48000 Hz -> 48000 Hz".
  grid_.writeField(0, 6, G::kNormal, W::format("FRT: %i Hz -> %i Hz", host > 0 ? host : rate, rate),
                   49);
  for (int32_t n = 0; n < 8; ++n) {
    const auto& c = view_.controls[static_cast<size_t>(n)];
    const CoreStrg label = c.label.empty() ? W::format("MIX%i", n + 1) : c.label;
    // The widths are label 10, value 8 and unit 4, plus two spaces: 24 cells, matching the field
    // and the mix area width.
    const CoreStrg text = W::format("%-10.10s %8.8s %-4.4s", label.c_str(), c.value.c_str(),
                                    c.unit.c_str());
    grid_.writeField((n / 4) * 25, 8 + n % 4, n == mixSelected_ ? G::kNegative : G::kNormal, text, 24);
  }
  // Controls 8 and 9 are shown as the input and output gains.
  const auto& in = view_.controls[8];
  const auto& out = view_.controls[9];
  grid_.writeField(0, 12, G::kNormal, W::format("GAIN IN  %6.6s dB", in.value.c_str()), 24);
  grid_.writeField(25, 12, G::kNormal, W::format("GAIN OUT %6.6s dB", out.value.c_str()), 24);
  return code;
}

// Each visible parameter with a label on a row of 29 cells: label, a bar of six cells (36
// steps), the value.
void CoreDsif::drawParameterRows(int32_t firstRow, int32_t rows) {
  // The rows are cleared first, so parameters that disappeared leave nothing behind.
  grid_.fill(0, firstRow, 58, rows, G::kNormal);
  int32_t slot = 0;
  for (const auto& p : view_.parameters) {
    if (!p.visible || p.label.empty()) continue;
    if (slot >= 2 * rows) break;
    // Slots fill the left column first, then the column at 29. For example, with rows 8, slot 10
    // goes to column 29, row firstRow + 2. Parameters beyond 2 * rows are not shown.
    const int32_t column = (slot / rows) * 29;
    const int32_t row = firstRow + slot % rows;
    ++slot;
    grid_.write(column, row, G::kNormal, p.label.substring(1, 10));
    double f = p.bar;
    // The negated comparison also turns NaN into 0.
    if (!(f >= 0.0)) f = 0.0;
    if (f > 1.0) f = 1.0;
    const int32_t steps = 36;
    const auto s = static_cast<int32_t>(std::floor(f * steps));
    int32_t c = column + 11;
    // s runs from 0 to 36. Each full six steps writes one cell of code 20, and a remainder writes
    // one cell of code 26 - s % 6. For example, s = 15 gives two cells of 20 and one of 23; s = 36
    // fills columns 11 to 16.
    for (int32_t i = 0; i < s / 6; ++i) grid_.put(c++, row, G::kNormal, 20);
    if (s % 6 != 0) grid_.put(c, row, G::kNormal, static_cast<uint8_t>(26 - s % 6));
    grid_.write(column + 18, row, G::kNormal, W::format("%.2f", p.value).substring(1, 10));
  }
}

// ---- ListMode ----

void CoreDsif::enterListPage(bool compact) {
  drawTitle("ListMode");
  widgets_.add(W::button(kBack, 50, 1, " <<     "));
  widgets_.add(W::button(kForward, 50, 2, " >>     "));
  if (!compact) {
    widgets_.add(W::button(kCategories, 50, 3, "CATEG   ", " ALL    "));
    widgets_.add(W::button(kUp, 50, 4, "  UP    "));
  }
  for (int32_t r = 0; r < kListRows; ++r) widgets_.add(W::area(kFirstRow + r, 0, kListTop + r, 48, 1));
  // The compact list has no CATEG button to leave category mode, so it always starts with the
  // plain list.
  if (compact) byCategory_ = false;
}

CoreStrg CoreDsif::runListPage(const CoreDwdg::Change& change, bool compact) {
  CoreLibr* library = engine_ && !engine_->failed() ? engine_->library() : nullptr;
  // Without a usable library the page neither handles clicks nor draws.
  if (!library) return CoreStrg("");
  const CoreStrg action("LIST");  // back to this page (its compact form from the compact set)
  if (byCategory_) {
    const uint32_t version = library->headerVersion();
    // rebuildMenu also rebuilds the library's category tree, which categoryNode reads below.
    if (version != menuVersion_) rebuildMenu();
  }
  switch (change.id) {
    case kBack:
      if (byCategory_) {
        categoryStart_ = categoryStart_ >= kListRows ? categoryStart_ - kListRows : 0;
      } else {
        // This steps back over up to ten used locations, stopping at 0. The previous page
        // therefore begins ten used locations earlier.
        int32_t n = listStart_, found = 0;
        while (n > 0 && found < kListRows)
          if (library->used(--n)) ++found;
        listStart_ = n;
      }
      break;
    case kForward:
      if (byCategory_) {
        const CoreXnod* node = library->categoryNode(categoryPath_);
        // The category page advances only when the node has children beyond the ten shown.
        if (node && categoryStart_ + kListRows < node->childCount()) categoryStart_ += kListRows;
      } else {
        int32_t n = listStart_, found = 0;
        // listStart_ moves only while the walk stopped below kLocations, so paging never goes past
        // the end.
        while (n < CoreLibr::kLocations && found < kListRows)
          if (library->used(n++)) ++found;
        if (n < CoreLibr::kLocations) listStart_ = n;
      }
      break;
    case kCategories:
      byCategory_ = !byCategory_;
      categoryPath_.clear();
      categoryStart_ = 0;
      // Entering category mode always rebuilds, so the tree is current even when the version did
      // not change.
      if (byCategory_) rebuildMenu();
      break;
    case kUp:
      if (!categoryPath_.empty()) categoryPath_.pop_back();
      categoryStart_ = 0;
      break;
    default:
      if (change.id >= kFirstRow && change.id < kFirstRow + kListRows) {
        const int32_t r = change.id - kFirstRow;
        if (byCategory_) {
          const CoreXnod* node = library->categoryNode(categoryPath_);
          const int32_t i = categoryStart_ + r;
          if (!node || i >= node->childCount()) break;
          const CoreXnod* child = node->child(i);
          // A branch opens only while the path holds fewer than three levels. Otherwise the child
          // is loaded as the location its name parses to.
          if (child && child->childCount() > 0 && categoryPath_.size() < 3) {
            categoryPath_.push_back(i);
            categoryStart_ = 0;
          } else if (child) {
            return postLoad(std::atoi(child->name().c_str()), action);
          }
        } else {
          // Row r maps to the r-th used location from listStart_, the same walk the drawing below
          // does.
          int32_t n = listStart_, shown = 0;
          for (; n < CoreLibr::kLocations; ++n) {
            if (!library->used(n)) continue;
            if (shown++ == r) return postLoad(n, action);
          }
        }
      }
      break;
  }
  if (change.id >= 0) return CoreStrg("");

  if (!compact)
    grid_.writeField(10, 0, G::kNormal,
                     W::format("RTE: %.1f ms", engine_->get32(CorePrcs::kProgramRate) / 1000.0), 20);
  if (W::Widget* w = widgets_.find(kCategories)) w->on = byCategory_;
  const int32_t current = library->currentLocation();
  if (byCategory_) {
    const CoreXnod* node = library->categoryNode(categoryPath_);
    for (int32_t r = 0; r < kListRows; ++r) {
      const int32_t i = categoryStart_ + r;
      CoreStrg text;
      int32_t font = G::kNormal;
      if (node && i < node->childCount()) {
        const CoreXnod* child = node->child(i);
        // Branches are marked with "> " and show their dictionary text. A leaf is highlighted when
        // its location is the current one.
        if (child->childCount() > 0) {
          const CoreStrg shown = engine_->dictionaryText(CoreStrg("CATEGORY"), child->name());
          text = CoreStrg("> ") + shown + " (" + child->name() + ")";
        } else {
          text = child->name();
          if (std::atoi(child->name().c_str()) == current) font = G::kNegative;
        }
      }
      grid_.writeField(0, kListTop + r, font, text, 48);
    }
    return CoreStrg("");
  }
  int32_t n = listStart_;
  for (int32_t r = 0; r < kListRows; ++r) {
    while (n < CoreLibr::kLocations && !library->used(n)) ++n;
    CoreStrg text;
    int32_t font = G::kNormal;
    if (n < CoreLibr::kLocations) {
      const CoreLibr::Header h = library->snapshot(n);
      // The row shows the location in four digits, its bank (n / kBankSize) in two, and then the
      // header name.
      text = W::format("%04i %02i %s", n, n / CoreLibr::kBankSize, h.name.c_str());
      if (n == current) font = G::kNegative;
      ++n;
    }
    grid_.writeField(0, kListTop + r, font, text, 48);
  }
  return CoreStrg("");
}
