/*
 * Keeps a running millisecond total and a start time under one spin lock, so calls may come from
 * any thread.
 */
#include "convolution/CoreTacc.h"

#include "base/CoreTime.h"

void CoreTacc::start() {
  const int64_t now = CoreTime::milliseconds();
  CoreSpin::Guard g(lock_);
  start_ = now;
}

void CoreTacc::stop() {
  const int64_t now = CoreTime::milliseconds();
  CoreSpin::Guard g(lock_);
  // start_ also moves to now, so a second stop adds only the time since the first.
  total_ += now - start_;
  start_ = now;
}

int64_t CoreTacc::total() const {
  CoreSpin::Guard g(lock_);
  return total_;
}

int64_t CoreTacc::startTime() const {
  CoreSpin::Guard g(lock_);
  return start_;
}

int64_t CoreTacc::takeTotal() {
  CoreSpin::Guard g(lock_);
  const int64_t t = total_;
  total_ = 0;
  return t;
}

void CoreTacc::clear() {
  const int64_t now = CoreTime::milliseconds();
  CoreSpin::Guard g(lock_);
  total_ = 0;
  start_ = now;
}
