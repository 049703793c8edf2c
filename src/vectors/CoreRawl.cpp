/*
 * Loads one curve file into a pool block of doubles, taking a number-file reader or a wave reader
 * by the file's extension. Any load first drops the curve held before.
 */
#include "vectors/CoreRawl.h"

#include <algorithm>
#include <exception>

#include "base/CorePool.h"
#include "vectors/CoreCsvr.h"
#include "vectors/CoreWavr.h"

CoreRawl::CoreRawl(CorePool* pool, CoreFsys* files) : pool_(pool), files_(files) {}

CoreRawl::~CoreRawl() { release(); }

void CoreRawl::release() {
  // Safe to call repeatedly: the pointer is nulled and the count zeroed after the block is
  // returned.
  if (samples_) pool_->release(samples_);
  samples_ = nullptr;
  count_ = 0;
}

int32_t CoreRawl::load(const CoreStrg& fileName) {
  release();
  try {
    if (fileName.extension() == ".CSV") {
      CoreCsvr numbers(pool_, files_);
      count_ = numbers.read(fileName);
      samples_ = numbers.take();
    } else {
      CoreWavr wave(pool_, files_);
      wave.open(fileName);
      const int32_t frames = wave.length(false);
      samples_ = pool_->allocateAs<double>(CorePool::kReal64, frames, kTag);
      // The block is zeroed in full, so frames the reader leaves unwritten read as 0.
      std::fill(samples_, samples_ + frames, 0.0);
      // Both channels go into the one array; the second is written last.
      count_ = wave.read(frames, samples_, samples_);
    }
  } catch (const std::exception&) {
    // Any std::exception drops partly read samples and the answer becomes 0 instead of
    // propagating.
    release();
    return 0;
  }
  return count_;
}
