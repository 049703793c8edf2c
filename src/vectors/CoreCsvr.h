// The number-file reader: plain text of decimal numbers, each closed by a semicolon. Line feeds
// are dropped wherever they stand; every other byte belongs to the number being read, which is
// read as the C library's string-to-double conversion reads it (C locale): leading blanks are
// skipped, the longest number at the start counts and whatever follows it is ignored. A value
// whose text holds no number at its start (an empty one too), or whose number is not finite,
// reads as 0. Text after the last semicolon is ignored; the number of values is the number of
// semicolons. A file without a semicolon holds no value and is refused with one error line in
// the log and CoreAnsx (empty text).
#pragma once

#include <cstdint>

#include "base/CoreStrg.h"

class CoreFsys;
class CorePool;

class CoreCsvr {
 public:
  static constexpr const char* kTag = "WAVE";

  // [any] Parses size bytes into out (room for capacity values). Answers the number of values, or
  // -1 for text that is refused (then *why, when given, says what was wrong). Never writes past
  // capacity: more values than that is refused too.
  static int32_t parse(const char* bytes, int32_t size, double* out, int32_t capacity,
                       CoreStrg* why = nullptr);

  CoreCsvr(CorePool* pool, CoreFsys* files);  // [control]
  ~CoreCsvr();                                // [control] releases the values
  CoreCsvr(const CoreCsvr&) = delete;
  CoreCsvr& operator=(const CoreCsvr&) = delete;

  // [control] Releases earlier values, then reads the named file through the manager (loaded
  // whole, opened "rb") into a zero-filled pool block of one double per semicolon of the file
  // (tag "WAVE"). Answers the number of values; throws CoreAnsx (nothing held) when the file does not
  // open or is refused.
  int32_t read(const CoreStrg& fileName);
  void release();  // [control]

  const double* values() const { return values_; }  // [any] null when none
  int32_t count() const { return count_; }           // [any]
  // [control] Hands the pool block over to the caller (who releases it to the pool); the reader
  // is left empty.
  double* take();

 private:
  CorePool* pool_;
  CoreFsys* files_;
  double* values_ = nullptr;
  int32_t count_ = 0;
};
