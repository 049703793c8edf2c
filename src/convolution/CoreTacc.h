// A time account: a start time in milliseconds and a running total, guarded by its own spin
// lock. The engine keeps one for its own processing and one for the convolvers whose time is
// booked separately (variants run by the GPU bridge); the meter code reads them.
#pragma once

#include <cstdint>

#include "base/CoreSpin.h"

class CoreTacc {
 public:
  CoreTacc() = default;
  CoreTacc(const CoreTacc&) = delete;
  CoreTacc& operator=(const CoreTacc&) = delete;

  void start();           // [any] the start time becomes now
  void stop();            // [any] the total grows by now - start
  int64_t total() const;  // [any] milliseconds
  int64_t startTime() const;  // [any]
  int64_t takeTotal();    // [any] the total, then 0
  void clear();           // [any] total 0, start now

 private:
  mutable CoreSpin lock_;
  int64_t start_ = 0;
  int64_t total_ = 0;
};
