// The batch mailbox: the key -> text pairs through which the display hands a library action to
// the step machine. The display clears it and writes the action's words and parameters, the
// step machine reads them and writes the name of the step to run next under NEXTSTEP. Keys are
// compared trimmed and upper-cased. Every call takes the mailbox's own spin lock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/CoreSpin.h"
#include "base/CoreStrg.h"

class CoreBmbx {
 public:
  static constexpr const char* kNextStep = "NEXTSTEP";

  CoreBmbx() = default;
  CoreBmbx(const CoreBmbx&) = delete;
  CoreBmbx& operator=(const CoreBmbx&) = delete;

  void clear();                                         // [any]
  void set(const CoreStrg& key, const CoreStrg& text);  // [any] replaces an earlier text
  void set(const CoreStrg& key, int32_t value);         // [any] "%i"
  bool has(const CoreStrg& key) const;                  // [any]
  CoreStrg get(const CoreStrg& key) const;              // [any] "" when absent
  // [any] The text read as a whole decimal integer (blanks around it allowed); false, value
  // untouched, when the key is absent or its text is no such number.
  bool integer(const CoreStrg& key, int32_t& value) const;
  int32_t size() const;                                 // [any] pairs held

 private:
  std::vector<std::pair<CoreStrg, CoreStrg>> entries_;  // key (trimmed, upper case), text
  mutable CoreSpin lock_;
};
