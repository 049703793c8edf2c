// The pop-up program menu: the library's category tree flattened into 52-byte records for the
// editor, the menu field state that tells the editor to show or remove it, and the choice that
// comes back.
#include <cctype>
#include <cstring>

#include "display/CoreDsif.h"
#include "docstore/CoreXnod.h"
#include "library/CoreLibr.h"

namespace {

// The value-initialised record is all zeros, so copying at most 47 characters after the 4-byte
// parent index always leaves a NUL in the 48-byte text area, even for longer texts.
CoreDprp::Record makeRecord(int32_t parent, const CoreStrg& text) {
  CoreDprp::Record r{};
  std::memcpy(r.data(), &parent, 4);
  // At most 47 characters and the NUL.
  std::strncpy(reinterpret_cast<char*>(r.data() + 4), text.c_str(), CoreDsif::kRecordText - 1);
  return r;
}

// Copies the value's bytes into the menu state at byte offset at, in host byte order.
template <typename T>
void put(CoreDprp::MenuState& s, size_t at, T value) {
  std::memcpy(s.data() + at, &value, sizeof value);
}

}  // namespace

// Flattens the tree depth first: each record holds the index of its parent record (-1 for the
// title and the top level), and recordLocations_ runs parallel to records_. Without a library only
// the title remains and menuVersion_ is left as it was, so the next version check rebuilds again.
void CoreDsif::rebuildMenu() {
  records_.clear();
  recordLocations_.clear();
  CoreLibr* library = engine_ && !engine_->failed() ? engine_->library() : nullptr;
  const CoreStrg group("CATEGORY");
  records_.push_back(makeRecord(-1, engine_ && !engine_->failed()
                                        ? engine_->dictionaryText(group, CoreStrg("LST"))
                                        : CoreStrg("LST")));
  recordLocations_.push_back(-1);
  if (!library) return;
  menuVersion_ = library->headerVersion();
  library->rebuildCategories([this, &group](const CoreStrg& name) {
    return engine_->dictionaryText(group, name);
  });
  struct Walker {
    CoreDsif& d;
    const CoreStrg& group;
    void walk(const CoreXnod* node, int32_t parent, int32_t depth) {
      // The walk starts at depth 1, so with kMenuDepth 5 children at depths 1 to 4 are added; with
      // the title that makes five levels.
      if (!node || depth >= kMenuDepth) return;
      for (int32_t i = 0; i < node->childCount(); ++i) {
        const CoreXnod* child = node->child(i);
        if (!child) continue;
        const bool leaf = child->childCount() == 0;
        const CoreStrg text =
            leaf ? child->name()
                 : d.engine_->dictionaryText(group, child->name()) + " (" + child->name() + ")";
        // Taken before the push, so index is the new record's own index, which its children
        // receive as their parent.
        const auto index = static_cast<int32_t>(d.records_.size());
        d.records_.push_back(makeRecord(parent, text));
        // A leaf's name is parsed as its location; a name that does not start with a number gives
        // 0.
        d.recordLocations_.push_back(leaf ? std::atoi(child->name().c_str()) : -1);
        if (!leaf) walk(child, index, depth + 1);
      }
    }
  } walker{*this, group};
  walker.walk(library->categories(), -1, 1);
}

void CoreDsif::publishMenu(bool active) {
  CoreDprp::MenuState s{};
  int32_t selected = 0;
  const int32_t current =
      engine_ && !engine_->failed() && engine_->library() ? engine_->library()->currentLocation() : -1;
  // selected ends as the last record from index 1 whose location equals the current one, and stays
  // 0 (the title) when none does.
  for (size_t i = 1; i < recordLocations_.size(); ++i)
    if (recordLocations_[i] == current) selected = static_cast<int32_t>(i);
  put<int16_t>(s, 0, active ? 1 : 0);
  put<int16_t>(s, 2, 0);  // the menu field is the page's only menu
  // The record count is published only while the menu is active; inactive, the editor receives a
  // count of 0.
  put<int32_t>(s, 4, active ? static_cast<int32_t>(records_.size()) : 0);
  put<int16_t>(s, 8, 0);    // column
  put<int16_t>(s, 10, 2);   // row
  put<int16_t>(s, 12, 47);  // width: the double-size name less one cell
  put<int16_t>(s, 14, 2);   // height
  put<int32_t>(s, 16, selected);
  menuState_ = s;
  // Records are sent only when the menu opens, but the state is sent every time. menuActive_ is
  // set last, so actOnRecord acts only after the state is out.
  if (instance_) {
    if (active) instance_->publishRecords(records_);
    instance_->publishMenuState(s);
  }
  menuActive_.store(active);
}

void CoreDsif::actOnRecord(const std::array<uint8_t, 52>& record) {
  if (!menuActive_.load()) return;
  // The buffer is one byte larger than the 48 copied, so it is NUL-terminated even when the record
  // is not.
  char text[kRecordText + 1] = {};
  std::memcpy(text, record.data() + 4, kRecordText);
  std::string s(text);
  s = s.substr(0, s.find('-'));
  size_t a = 0;
  while (a < s.size() && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  int64_t location = 0;
  // Digits are read up to the first non-digit. For " 123 - Name" the cut gives " 123 ", the space
  // is skipped, and the result is 123. Leaving the loop once the value reaches kLocations keeps
  // long digit runs from overflowing.
  for (size_t i = a; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    location = location * 10 + (s[i] - '0');
    if (location >= CoreLibr::kLocations) break;
  }
  if (location >= CoreLibr::kLocations) return;  // no such location
  requestLoad(static_cast<int32_t>(location));
}

std::vector<CoreDprp::Record> CoreDsif::menuRecords() const {
  CoreSpin::Guard g(displayLock_);
  return records_;
}

CoreDprp::MenuState CoreDsif::menuState() const {
  CoreSpin::Guard g(displayLock_);
  return menuState_;
}
