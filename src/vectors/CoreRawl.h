// The single-file loader of raw curves: a name ending in ".CSV" (any case) is read as a number
// file (CoreCsvr), anything else as a wave file (CoreWavr, without rate conversion). The result is
// one channel of 64-bit reals in a zero-filled pool block tagged "WAVE". For a wave file with two
// or more channels both channels are decoded into the one array, the second over the first, so
// the curve is the second channel.
#pragma once

#include <cstdint>

#include "base/CoreStrg.h"

class CoreFsys;
class CorePool;

class CoreRawl {
 public:
  static constexpr const char* kTag = "WAVE";

  CoreRawl(CorePool* pool, CoreFsys* files);  // [control]
  ~CoreRawl();                                // [control] releases the samples
  CoreRawl(const CoreRawl&) = delete;
  CoreRawl& operator=(const CoreRawl&) = delete;

  // [control] Releases the samples of an earlier load and loads the named file. Answers the
  // sample count; 0 (and no samples held) when the file cannot be read, which the reader has
  // already logged. Never throws.
  int32_t load(const CoreStrg& fileName);
  void release();  // [control]

  const double* samples() const { return samples_; }  // [any] null when none
  int32_t count() const { return count_; }             // [any]

 private:
  CorePool* pool_;
  CoreFsys* files_;
  double* samples_ = nullptr;
  int32_t count_ = 0;
};
