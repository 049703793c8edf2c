/*
 * Keeps a locked table of kernel pairs so that two loads that prepared a file the same way, for
 * different owners, end up holding one pair and one reference count. openGroup takes the spin lock
 * and keeps it until closeGroup. add and release then run inside that hold, or take the lock just
 * for one call through Hold when the thread has no group open. Entries record the index of the
 * group they were added under. release uses that index to drop the id from the group, so later add
 * calls in that group no longer find it.
 */
#include "vectors/CoreKreg.h"

#include <algorithm>

#include "base/CoreLogr.h"

namespace {

// Holds the registry lock for one call unless the calling thread already holds it with a group.
class Hold {
 public:
  // take_ is false when this thread opened a group, because openGroup already acquired the lock
  // and acquiring it again here would lock against itself.
  Hold(CoreSpin& lock, bool held) : lock_(lock), take_(!held) {
    if (take_) lock_.acquire();
  }
  ~Hold() {
    if (take_) lock_.release();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CoreSpin& lock_;
  bool take_;
};

// Every field must match, scale included as an exact double comparison and placement through its
// defaulted equality.
bool sameKey(const CoreKreg::Key& a, const CoreKreg::Key& b) {
  return a.longestTail == b.longestTail && a.rate == b.rate && a.start == b.start &&
         a.end == b.end && a.slot == b.slot && a.scale == b.scale && a.placement == b.placement &&
         a.fileName == b.fileName;
}

}  // namespace

CoreKreg::CoreKreg(CorePool* pool) : pool_(pool), memory_(pool) {}

CoreKreg::~CoreKreg() {
  // Frees every pair still held, newest first, whatever its count.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) freeEntry(*it);
  entries_.clear();
  groups_.clear();
}

bool CoreKreg::holding() const {
  // Other threads read both atomics without the lock and get false here, so their Hold waits for
  // the lock.
  return groupOpen_.load() && groupThread_.load() == std::this_thread::get_id();
}

void CoreKreg::openGroup(const CoreStrg& vectorFile, bool enabled) {
  // holding() true means this thread already has the lock, so the old group must be closed before
  // acquiring again.
  if (holding()) closeGroup();  // a group left open by a failed caller on this thread
  lock_.acquire();
  group_ = -1;
  for (size_t g = 0; g < groups_.size(); ++g)
    if (groups_[g].name == vectorFile) group_ = static_cast<int32_t>(g);
  if (group_ < 0) {
    groups_.push_back(Group{vectorFile, {}});
    group_ = static_cast<int32_t>(groups_.size()) - 1;
  }
  enabled_ = enabled;
  // The thread id is stored before the open flag, so a thread that sees the flag set also sees the
  // owner's id.
  groupThread_.store(std::this_thread::get_id());
  groupOpen_.store(true);
}

void CoreKreg::closeGroup() {
  if (!holding()) return;
  // The flags are cleared while the lock is still held; the lock is released last.
  groupOpen_.store(false);
  groupThread_.store(std::thread::id());
  group_ = -1;
  enabled_ = false;
  lock_.release();
}

int32_t CoreKreg::add(CoreMemo* release, void*& left, void*& right, const Key& key,
                      const void* owner) {
  const bool inGroup = holding();
  Hold hold(lock_, inGroup);
  if (inGroup && enabled_ && group_ >= 0) {
    for (int32_t id : groups_[static_cast<size_t>(group_)].ids) {
      auto it = std::find_if(entries_.begin(), entries_.end(),
                             [id](const Entry& e) { return e.id == id; });
      // An entry of the same owner is never reused, so one owner never shares a pair with itself.
      if (it == entries_.end() || it->owner == owner || !sameKey(it->key, key)) continue;
      // With a null memory the caller's arrays are not released, only replaced. When left == right
      // the one array is released once.
      if (release) {
        if (left != right) release->release(left);
        release->release(right);
      }
      left = it->left;
      right = it->right;
      ++it->count;
      if (CoreLogr::enabled(4))
        CoreLogr::trace(CoreStrg("shared kernel: ") + key.fileName, 3, 4);
      return it->id;
    }
  }
  Entry e;
  // Ids start at 1 and only grow, so 0 is never a registered id and references(0) answers 0.
  e.id = ++counter_;
  e.count = 1;
  e.memory = release;
  e.left = left;
  e.right = right;
  e.key = key;
  e.owner = owner;
  e.group = inGroup ? group_ : -1;
  entries_.push_back(e);
  // Ids are recorded even in a disabled group, so a later enabled open of the same file can share
  // them.
  if (inGroup && group_ >= 0) groups_[static_cast<size_t>(group_)].ids.push_back(e.id);
  return e.id;
}

void CoreKreg::freeEntry(Entry& e) {
  if (e.memory) {
    if (e.left != e.right) e.memory->release(e.left);
    e.memory->release(e.right);
  }
  e.left = e.right = nullptr;
}

void CoreKreg::release(int32_t id, bool force) {
  Hold hold(lock_, holding());
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->id != id) continue;
    // The count drops even when the entry stays: count 2 becomes 1 and is kept, and the next
    // release frees it. force frees it at once.
    const int32_t before = it->count--;
    if (before <= 1 || force) {
      freeEntry(*it);
      if (it->group >= 0 && it->group < static_cast<int32_t>(groups_.size())) {
        auto& ids = groups_[static_cast<size_t>(it->group)].ids;
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
      }
      // std::next(it).base() is the forward iterator to the same entry that the reverse iterator
      // it points at.
      entries_.erase(std::next(it).base());
    }
    // An unknown id changes nothing.
    return;
  }
}

int32_t CoreKreg::entryCount() const {
  Hold hold(lock_, holding());
  return static_cast<int32_t>(entries_.size());
}

int32_t CoreKreg::groupCount() const {
  Hold hold(lock_, holding());
  return static_cast<int32_t>(groups_.size());
}

int32_t CoreKreg::references(int32_t id) const {
  Hold hold(lock_, holding());
  for (const Entry& e : entries_)
    if (e.id == id) return e.count;
  return 0;
}
