/*
 * Runs a convolver's variant routine over stereo blocks: a plan stores length, ring request and
 * state through setPlan, makeRing sizes and zeroes both rings, and each block call feeds the
 * routine whole steps while the ring position cycles from L up to 2L. run makes a single call;
 * runBlock, the chain forms and the fade forms go through process, which uses the block routine
 * when one is set. Every routine call is bracketed by the time-account switch.
 */
#include "convolution/CoreCnvl.h"

#include <algorithm>
#include <cstring>

#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "convolution/CoreTacc.h"
#include "convolution/CoreVrnt.h"

namespace {
void zero(double* p, int32_t n) {
  if (p && n > 0) std::memset(p, 0, static_cast<size_t>(n) * sizeof(double));
}
void copyIn(double* dst, const double* src, int32_t n) {
  if (dst != src && n > 0) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
}
}  // namespace

CoreCnvl::CoreCnvl(const CoreStrg& name, CorePool* pool, CoreCubr* bridge)
    : name_(name), pool_(pool), bridge_(bridge), cpuMemory_(pool), bridgeMemory_(bridge) {}

CoreCnvl::~CoreCnvl() { CoreVrnt::release(*this); }

CoreMemo* CoreCnvl::memory() {
  // Bridge memory only when the selected variant's row marks it; otherwise, including before any
  // selection, the processor's pool operations.
  if (bridgeMemoryRow_) return &bridgeMemory_;
  return &cpuMemory_;
}

void CoreCnvl::setTimeAccounts(CoreTacc* engine, CoreTacc* convolver) {
  engineAccount_ = engine;
  convolverAccount_ = convolver;
}

// Only records the request; the rings are sized later by makeRing, which reads length_ and
// ringRequest_.
void CoreCnvl::setPlan(int32_t length, int32_t ringLength, void* state) {
  length_ = length;
  ringRequest_ = ringLength;
  state_ = state;
}

void CoreCnvl::freeRings() {
  if (pool_) {
    if (ringL_) pool_->release(ringL_);
    if (ringR_) pool_->release(ringR_);
  }
  ringL_ = ringR_ = nullptr;
  ringAlloc_ = 0;
}

bool CoreCnvl::makeRing() {
  // Fails without a length or pool; a zero request means 3L, so L = 1024 gives 3072 doubles per
  // channel.
  if (length_ < 1 || !pool_) return false;
  const int64_t wanted = ringRequest_ > 0 ? ringRequest_ : 3 * static_cast<int64_t>(length_);
  if (wanted > (1 << 29)) return false;
  const int32_t size = static_cast<int32_t>(wanted);
  // At the same size the rings are kept and only zeroed, so replanning at an equal size does not
  // allocate.
  if (size != ringAlloc_) {
    freeRings();
    ringL_ = static_cast<double*>(pool_->allocate(CorePool::kReal64, size, "CNV0"));
    ringR_ = static_cast<double*>(pool_->allocate(CorePool::kReal64, size, "CNV0"));
    ringAlloc_ = size;
  }
  zero(ringL_, ringAlloc_);
  zero(ringR_, ringAlloc_);
  ringStart_ = length_;
  ringWrap_ = 2 * length_;
  position_ = ringStart_;
  return true;
}

void CoreCnvl::timedBegin() {
  // Untimed variants touch neither account; otherwise the engine's account pauses while the
  // convolver's runs, so routine time is booked to the convolver.
  if (untimed_) return;
  if (engineAccount_) engineAccount_->stop();
  if (convolverAccount_) convolverAccount_->start();
}

void CoreCnvl::timedEnd() {
  if (untimed_) return;
  if (convolverAccount_) convolverAccount_->stop();
  if (engineAccount_) engineAccount_->start();
}

void CoreCnvl::process(const double* inL, const double* inR, double* outL, double* outR,
                       const void* kernelL, const void* kernelR, int32_t n) {
  int32_t calls = 0;
  if (!routine_ || step_ <= 0 || !ringL_) {
    zero(outL, n);
    zero(outR, n);
    callCount_ = 0;
    return;
  }
  // Only whole steps are convolved: n = 1000 with step 256 gives whole = 768 in three calls, and
  // the last 232 samples are zeroed below.
  const int32_t whole = n - n % step_;
  int32_t done = 0;
  while (done < whole) {
    // Wraps before the call, never after, so each routine call starts below 2L.
    if (position_ >= ringWrap_) position_ = ringStart_;
    if (blockRoutine_) {
      // A block call never crosses 2L: at position 1536 with 2L = 2048 at most 512 samples go in,
      // the rest after wrapping; the count is cut to whole steps and kept at least one step.
      int32_t count = std::min(whole - done, ringWrap_ - position_);
      count -= count % step_;
      if (count < step_) count = step_;
      blockRoutine_(inL + done, inR + done, outL + done, outR + done, kernelL, kernelR, ringL_,
                    ringR_, length_, position_, state_, count);
      position_ += count;
      done += count;
      calls += count / step_;
    } else {
      routine_(inL + done, inR + done, outL + done, outR + done, kernelL, kernelR, ringL_, ringR_,
               length_, position_, state_);
      position_ += step_;
      done += step_;
      ++calls;
    }
  }
  if (whole < n) {  // not a whole step: nothing to say for these samples
    zero(outL + whole, n - whole);
    zero(outR + whole, n - whole);
  }
  // Counted in step-sized units for the block form too, so callCount reports the same number
  // either way.
  callCount_ = calls;
}

void CoreCnvl::run(const double* inL, const double* inR, double* outL, double* outR,
                   const void* kernelL, const void* kernelR) {
  if (!routine_ || step_ <= 0 || !ringL_) {
    callCount_ = 0;
    return;
  }
  timedBegin();
  if (position_ >= ringWrap_) position_ = ringStart_;
  routine_(inL, inR, outL, outR, kernelL, kernelR, ringL_, ringR_, length_, position_, state_);
  position_ += step_;
  callCount_ = 1;
  timedEnd();
}

void CoreCnvl::runBlock(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kernelL, const void* kernelR, int32_t n) {
  timedBegin();
  process(inL, inR, outL, outR, kernelL, kernelR, n);
  timedEnd();
}

void CoreCnvl::runChained(bool first, const double* inL, const double* inR, double* outL,
                          double* outR, const void* kernelL, const void* kernelR, double* workL,
                          double* workR, double* scratchL, double* scratchR, int32_t n) {
  runChainedTwoFlag(first, first, inL, inR, outL, outR, kernelL, kernelR, workL, workR, scratchL,
                    scratchR, n);
}

void CoreCnvl::runChainedTwoFlag(bool freshInput, bool firstOutput, const double* inL,
                                 const double* inR, double* outL, double* outR,
                                 const void* kernelL, const void* kernelR, double* workL,
                                 double* workR, double* scratchL, double* scratchR, int32_t n) {
  // A set flag starts from the raw input; otherwise work holds the previous member's input and is
  // multiplied by the input, so the third member convolves the input cubed.
  if (freshInput || firstOutput) {
    copyIn(workL, inL, n);
    copyIn(workR, inR, n);
  } else {
    for (int32_t i = 0; i < n; ++i) workL[i] *= inL[i];
    for (int32_t i = 0; i < n; ++i) workR[i] *= inR[i];
  }
  timedBegin();
  process(workL, workR, scratchL, scratchR, kernelL, kernelR, n);
  timedEnd();
  // Only firstOutput overwrites out; every other member adds, so the chain's result is the sum of
  // all members' convolutions.
  if (firstOutput) {
    copyIn(outL, scratchL, n);
    copyIn(outR, scratchR, n);
  } else {
    for (int32_t i = 0; i < n; ++i) outL[i] += scratchL[i];
    for (int32_t i = 0; i < n; ++i) outR[i] += scratchR[i];
  }
}

void CoreCnvl::runFadeSingle(bool first, const double* inL, const double* inR, double* outL,
                             double* outR, const void* kernelL, const void* kernelR,
                             double* scratchL, double* scratchR, const double* window,
                             int32_t& counter, int32_t windowLength) {
  const int32_t n = step_ > 0 ? step_ : 0;
  timedBegin();
  process(inL, inR, scratchL, scratchR, kernelL, kernelR, n);
  timedEnd();
  // k starts at max(counter, n - 1) held below windowLength: with counter 10 and step 4 both
  // convolvers read window[10], [9], [8], [7].
  const int32_t last = std::max(windowLength, 1) - 1;
  int32_t k = std::min(std::max(counter, n - 1), last);
  if (first) {
    for (int32_t i = 0; i < n; ++i) {
      // Clamped at 0 so a counter below the step reuses window[0] instead of reading before the
      // window.
      const int32_t w = std::max(k - i, 0);
      outL[i] = scratchL[i] * window[w];
      outR[i] = scratchR[i] * window[w];
    }
  } else {
    // k moves with i, giving the same indices as the first branch; only this branch stores the
    // counter, 6 in the example above.
    for (int32_t i = 0; i < n; ++i, --k) {
      const int32_t w = std::max(k, 0);
      outL[i] += window[w] * scratchL[i];
      outR[i] += window[w] * scratchR[i];
    }
    counter = k;
  }
}

void CoreCnvl::runFadeBlock(bool first, const double* inL, const double* inR, double* outL,
                            double* outR, const void* kernelL, const void* kernelR, double* copyL,
                            double* copyR, double* scratchL, double* scratchR,
                            const double* window, int32_t& counter, int32_t n,
                            int32_t windowLength) {
  timedBegin();
  process(inL, inR, scratchL, scratchR, kernelL, kernelR, n);
  timedEnd();
  const int32_t last = std::max(windowLength, 1) - 1;
  // With step 4 and counter 1, k starts at 3 and an 8-sample block reads window[3], [2], [1], [0],
  // [3], [2], [1], [0], ending at 3.
  const int32_t restart = std::min(step_ > 0 ? step_ - 1 : 0, last);
  int32_t k = std::min(std::max(counter, restart), last);
  if (first) {
    for (int32_t i = 0; i < n; ++i) {
      outL[i] = scratchL[i] * window[k];
      outR[i] = scratchR[i] * window[k];
      copyL[i] = inL[i];
      copyR[i] = inR[i];
      if (--k < 0) k = restart;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      outL[i] += window[k] * scratchL[i];
      outR[i] += window[k] * scratchR[i];
      if (--k < 0) k = restart;
    }
    counter = k;
  }
}

void CoreCnvl::reset() {
  // Zeroes the whole allocation, not only the L..2L span, then returns the position to L; the
  // routine's own reset runs only after a successful plan.
  zero(ringL_, ringAlloc_);
  zero(ringR_, ringAlloc_);
  position_ = ringStart_;
  if (reset_ && planned_) reset_(*this);
}
