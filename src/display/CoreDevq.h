// Locked first-in first-out queue of display events (five 32-bit integers each), written by the
// editor through the instance's properties and consumed by the display. The queue is bounded:
// when it is full the oldest event is dropped, so kinds no page takes cannot pile up.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/CoreSpin.h"

class CoreDevq {
 public:
  using Event = std::array<int32_t, 5>;

  // Event kinds (the low 16 bits of word 0).
  static constexpr int32_t kClick = 0;    // column, row, pointer x, pointer y
  static constexpr int32_t kKey = 1;      // character code; word 2 kVirtualKey for a virtual key
  static constexpr int32_t kBypass = 2;
  static constexpr int32_t kWheel = 3;    // distance
  static constexpr int32_t kProgram = 4;  // memory location
  // Word 2 of a key event that carries a virtual key in word 1 (characters leave it 0).
  static constexpr int32_t kVirtualKey = 1;
  // Virtual keys.
  static constexpr int32_t kKeyEnd = 0x23, kKeyHome = 0x24, kKeyLeft = 0x25, kKeyRight = 0x27,
                           kKeyInsert = 0x2D, kKeyDelete = 0x2E;
  // Characters with an editing meaning.
  static constexpr int32_t kKeyBackspace = 8, kKeyEnter = 13, kKeyEscape = 27;
  static constexpr size_t kCapacity = 256;

  CoreDevq() : lock_(std::make_unique<CoreSpin>()) {}

  void push(const Event& e) {  // [gui]
    CoreSpin::Guard g(*lock_);
    if (events_.size() >= kCapacity) events_.pop_front();
    events_.push_back(e);
  }
  bool pop(Event& e) {  // [display]
    CoreSpin::Guard g(*lock_);
    if (events_.empty()) return false;
    e = events_.front();
    events_.pop_front();
    return true;
  }
  // [control] Removes and returns the oldest event of a kind (the low 16 bits of word 0).
  bool take(int32_t kind, Event& e) {
    CoreSpin::Guard g(*lock_);
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (((*it)[0] & 0xFFFF) == kind) {
        e = *it;
        events_.erase(it);
        return true;
      }
    }
    return false;
  }
  void discard(int32_t kind) {  // [control] removes every event of a kind
    CoreSpin::Guard g(*lock_);
    std::erase_if(events_, [kind](const Event& e) { return (e[0] & 0xFFFF) == kind; });
  }
  size_t size() const {  // [any]
    CoreSpin::Guard g(*lock_);
    return events_.size();
  }

 private:
  std::deque<Event> events_;
  std::unique_ptr<CoreSpin> lock_;
};
