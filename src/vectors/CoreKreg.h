// Registry through which the program records of one process share prepared file kernels. The
// shared engine core makes one on the shared pool for every instance; a record that is given none
// makes its own (sharing off). Entries remember how a pair was prepared (file, longest tail,
// output rate, start, end, slot and scale) and who owns it; a group (one per vector file) collects
// the entries registered while it was open. One spin lock guards everything, and an open group
// keeps it until it is closed, so the registrations of one slot are never interleaved with
// another record's.
//
// Lifetime: a shared pair is used by records of other instances, so it must not live in the memory
// of the instance that prepared it. memory() allocates on the registry's own pool, which lives as
// long as the registry; the loader takes file kernels of a sharing group from there.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/CoreSpin.h"
#include "base/CoreStrg.h"
#include "vectors/CoreMcpu.h"

class CorePool;

class CoreKreg {
 public:
  // What a registered pair was made from: equal keys (and another owner) let a pair be shared.
  // How a file kernel was placed and prepared: two loads of the same file share its pair only
  // when these agree too (another offset, length, fade-in, channel choice or hybrid head makes
  // other samples).
  struct Placement {
    int32_t offset = 0;
    int32_t length = 0;
    int32_t fadeIn = 0;
    bool mono = false;
    bool hybrid = false;
    bool operator==(const Placement&) const = default;
  };
  struct Key {
    CoreStrg fileName;
    int32_t longestTail = 0;
    int32_t rate = 0;
    int32_t start = 0;
    int32_t end = 0;
    int32_t slot = 0;
    double scale = 1.0;  // the normalisation factor already applied to the pair
    Placement placement;
  };

  explicit CoreKreg(CorePool* pool);  // [control] the pool the registry lives on
  ~CoreKreg();                        // [control] releases every entry still held
  CoreKreg(const CoreKreg&) = delete;
  CoreKreg& operator=(const CoreKreg&) = delete;

  CorePool* pool() const { return pool_; }  // [any]
  // [any] Processor memory on the registry's pool, for pairs that outlive their instance.
  CoreMemo& memory() { return memory_; }

  // [control] Takes the lock until closeGroup(); finds or makes the group of that vector file.
  void openGroup(const CoreStrg& vectorFile, bool enabled);
  // [control] Ends the group and releases the lock.
  void closeGroup();
  // [control] Registers the pair (left, right; left == right for one array) made through memory
  // `release`. Inside an enabled group an entry of that group with the same key and another owner
  // is reused: the given arrays are released through `release`, left and right are replaced by
  // the entry's pair and its count grows. Otherwise a new entry with count 1. Answers the id.
  int32_t add(CoreMemo* release, void*& left, void*& right, const Key& key, const void* owner);
  // [control] Count one reference fewer; at the last one (or with force) the pair is released
  // through its entry's memory and the entry leaves its group and the registry.
  void release(int32_t id, bool force = false);

  // ---- state, for the display and the tests [control] ----
  int32_t entryCount() const;
  int32_t groupCount() const;
  int32_t references(int32_t id) const;  // 0 for an unknown id
  bool sharing() const { return enabled_; }  // the open group's enable flag

 private:
  struct Entry {
    int32_t id = 0;
    int32_t count = 0;
    CoreMemo* memory = nullptr;
    void* left = nullptr;
    void* right = nullptr;
    Key key;
    const void* owner = nullptr;
    int32_t group = -1;
  };
  struct Group {
    CoreStrg name;
    std::vector<int32_t> ids;
  };

  bool holding() const;  // the calling thread has a group open
  void freeEntry(Entry& e);

  CorePool* pool_;
  CoreMcpu memory_;
  mutable CoreSpin lock_;
  std::atomic<bool> groupOpen_{false};
  std::atomic<std::thread::id> groupThread_{};
  int32_t group_ = -1;
  bool enabled_ = false;
  int32_t counter_ = 0;
  std::vector<Entry> entries_;
  std::vector<Group> groups_;
};
