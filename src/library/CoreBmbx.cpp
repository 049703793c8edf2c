/*
 * Keeps the mailbox as a vector of pairs searched linearly, with each key normalized by key()
 * before the lock is taken. set overwrites the text of an existing key in place, so keys stay
 * unique and keep the order of their first set.
 */
#include "library/CoreBmbx.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

void CoreBmbx::clear() {
  CoreSpin::Guard g(lock_);
  entries_.clear();
}

void CoreBmbx::set(const CoreStrg& key, const CoreStrg& text) {
  const CoreStrg k = key.key();
  CoreSpin::Guard g(lock_);
  for (auto& e : entries_) {
    if (e.first == k) {
      e.second = text;
      return;
    }
  }
  entries_.emplace_back(k, text);
}

void CoreBmbx::set(const CoreStrg& key, int32_t value) { set(key, CoreStrg(value)); }

bool CoreBmbx::has(const CoreStrg& key) const {
  const CoreStrg k = key.key();
  CoreSpin::Guard g(lock_);
  for (const auto& e : entries_)
    if (e.first == k) return true;
  return false;
}

CoreStrg CoreBmbx::get(const CoreStrg& key) const {
  const CoreStrg k = key.key();
  CoreSpin::Guard g(lock_);
  for (const auto& e : entries_)
    if (e.first == k) return e.second;
  return CoreStrg("");
}

bool CoreBmbx::integer(const CoreStrg& key, int32_t& value) const {
  if (!has(key)) return false;
  const CoreStrg text = get(key).trim();
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.text(), &end, 10);
  // strtol skips leading blanks and trailing ones are already trimmed, so the whole text must be
  // the number: " 42 " gives 42, while "4x" and "99999999999" give false. The INT32 bounds matter
  // where long is wider than 32 bits.
  if (errno != 0 || !end || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t CoreBmbx::size() const {
  CoreSpin::Guard g(lock_);
  return static_cast<int32_t>(entries_.size());
}
