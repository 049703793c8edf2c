// The audio path's rings and indices: making them, the latency, entering and leaving the
// stopped path, clearing, the program's path settings and the side chain.
#include "runtime/CorePrcs.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "base/CoreFnam.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "base/CoreSigp.h"
#include "base/CoreSpin.h"
#include "base/CoreTime.h"
#include "docstore/CoreFsys.h"
#include "base/CoreAnsx.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "library/CoreLibr.h"
#include "programs/CorePfmt.h"
#include "programs/CoreProg.h"
#include "convolution/CoreCapr.h"
#include "convolution/CoreCnvl.h"
#include "convolution/CoreCubr.h"
#include "convolution/CoreCvls.h"
#include "convolution/CoreTacc.h"
#include "convolution/CoreVrnt.h"
#include "vectors/CoreKmix.h"
#include "vectors/CoreKreg.h"
#include "vectors/CoreSlot.h"
#include "vectors/CoreMcpu.h"


namespace {

constexpr const char* kAudioTag = "PRCS";

}  // namespace

void CorePrcs::makeAudioPath() {
  dsp_ = master_.dspBuffer;
  block_ = dsp_;
  layRings();
  // Rings start silent: pool memory comes uninitialised, and the stopped path plays the bypass
  // ring from the first call on. The side-chain ring is taken only while a program listens to
  // it (updateSideChain).
  auto pair = [&](Pair& p, int32_t n) {
    p.l = pool_->allocateAs<double>(CorePool::kReal64, n, kAudioTag);
    p.r = pool_->allocateAs<double>(CorePool::kReal64, n, kAudioTag);
    std::memset(p.l, 0, sizeof(double) * static_cast<size_t>(n));
    std::memset(p.r, 0, sizeof(double) * static_cast<size_t>(n));
  };
  pair(inBlock_, dsp_);
  pair(wetBlock_, dsp_);
  pair(work_, dsp_);
  pair(scratch_, dsp_);
  static const char* const names[6] = {"IN_L", "IN_R", "OUTL", "OUTR", "IN_P", "OUTP"};
  for (int32_t i = 0; i < 6; ++i)
    meters_[static_cast<size_t>(i)] =
        std::make_unique<CoreEnvf>(*pool_, CoreStrg(names[i]), false, nullptr, nullptr, nullptr,
                                   nullptr);
  tempo_ = master_.bpmDefault;
  applyProgramRate(master_.programRate);
  audioReady_ = true;
}

void CorePrcs::layRings() {
  // The ring must hold the whole delay plus a block in flight on each side; a configured ring
  // shorter than that is lengthened rather than letting the indices overrun each other. A rate
  // change that lengthens the delay past the ring takes longer rings.
  const int64_t needed = int64_t{master_.delayCompensation} + 2LL * master_.processingBuffer +
                         master_.lookAheadSamples + 4LL * dsp_;
  const int32_t length = std::max(master_.workBuffer, CoreMstr::roundUpPowerOfTwo(needed));
  if (length > ringLength_) {
    if (length != master_.workBuffer)
      CoreLogr::trace(CoreStrg("WORKBUFFER raised to ") + CoreStrg(length), 0, 2);
    // New rings are taken before the old ones go, so a failure leaves the engine as it was.
    Pair fresh[4];
    const bool side = sideRing_.l != nullptr;
    try {
      for (int32_t i = 0; i < (side ? 4 : 3); ++i) {
        fresh[i].l = pool_->allocateAs<double>(CorePool::kReal64, length, kAudioTag);
        fresh[i].r = pool_->allocateAs<double>(CorePool::kReal64, length, kAudioTag);
      }
    } catch (...) {
      for (Pair& p : fresh) {
        if (p.l) pool_->release(p.l);
        if (p.r) pool_->release(p.r);
      }
      throw;
    }
    CoreSpin::Guard bypass(*bypassLock_);  // the stopped path reads the bypass ring
    Pair* rings[4] = {&inRing_, &outRing_, &bypassRing_, &sideRing_};
    for (int32_t i = 0; i < (side ? 4 : 3); ++i) {
      if (rings[i]->l) pool_->release(rings[i]->l);
      if (rings[i]->r) pool_->release(rings[i]->r);
      *rings[i] = fresh[i];
    }
    ringLength_ = length;
    ringMask_ = length - 1;
  }
  {
    CoreSpin::Guard bypass(*bypassLock_);
    for (Pair* p : {&inRing_, &outRing_, &bypassRing_, &sideRing_}) {
      if (!p->l) continue;
      std::memset(p->l, 0, sizeof(double) * static_cast<size_t>(ringLength_));
      std::memset(p->r, 0, sizeof(double) * static_cast<size_t>(ringLength_));
    }
    resetAudioIndices();
  }
}

void CorePrcs::resetAudioIndices() {
  const int32_t pb = master_.processingBuffer;
  inputWrite_ = (pb + master_.lookAheadSamples) & ringMask_;
  outputRead_ = 0;
  outputLimit_ = pb & ringMask_;
  processRead_ = pb & ringMask_;
  bypassWrite_ = master_.delayCompensation & ringMask_;
  bypassRead_ = 0;
  leftover_ = 0;
  // With no forced offset the wet signal starts unshifted (the first program load sets it).
  offsetInUse_ = master_.forceOffset > 0 ? master_.offsetSamples : 0;
  lookAheadMax_ = master_.lookAheadSamples;
}

void CorePrcs::applyProgramRate(int32_t micros) {
  auto roundUp = [&](double v) {
    int64_t n = static_cast<int64_t>(std::ceil(v));
    if (dsp_ > 1) n = (n + dsp_ - 1) / dsp_ * dsp_;
    if (n < 1) n = 1;
    return static_cast<int32_t>(std::min<int64_t>(n, 1LL << 30));
  };
  const double slow = micros > 0 ? static_cast<double>(micros) * engineRate_ / 1e6 : micros;
  slowPeriod_ = roundUp(slow);
  const int32_t quality = master_.exportAudioQuality > 0 ? master_.exportAudioQuality : 1;
  fastPeriod_ = roundUp(static_cast<double>(slowPeriod_) / quality);
  currentPeriod_ = slowPeriod_;
  countdown_ = 0;
  lastKey_ = -1;
  // New periods (a new rate, sample rate or export quality) need new cross-fade windows.
  if (switching_)
    mixer_->makeWindows(slowPeriod_, fastPeriod_, program_->header.smooth, &program_->slot(0));
  CoreLogr::trace(CoreStrg("slow PROG RATE ") + CoreStrg(slowPeriod_), 0, 2);
  CoreLogr::trace(CoreStrg("fast PROG RATE ") + CoreStrg(fastPeriod_), 0, 2);
}

void CorePrcs::setLatency(int32_t largestSlotOffset) {
  // The kernels keep their synchronisation point at the slot offset. With a forced offset the
  // engine skips that offset, so the synchronisation points leave the engine at the delay
  // compensation whatever the program; the programs' offsets are limited to the forced one when
  // they are read, and the skip never exceeds what keeps one processing block in time. Without
  // a forced offset the engine skips no program offset, only the one sample that every kernel
  // keeps before its synchronisation point: its delay stays the same for every program.
  const int32_t a = std::max(0, largestSlotOffset);
  const int32_t budget =
      master_.forceOffset > 0 ? std::max(0, master_.offsetSamples) + dsp_ - block_ + 1 : 1;
  const int32_t skip = std::min(a, budget);
  // The ring delay is set from the output read index, not moved from its last value, so that
  // any number of loads lands on the same delay.
  inputWrite_ = (outputRead_ + master_.delayCompensation - skip) & ringMask_;
  // The processing stays the engine's look-ahead behind the input, as at the start.
  const int32_t ahead = master_.lookAheadSamples;
  const int32_t start = ((inputWrite_ - ahead) & ringMask_) / dsp_ * dsp_;
  outputLimit_ = start;
  processRead_ = start;
  leftover_ = (inputWrite_ - ahead - start) & ringMask_;
  offsetInUse_ = skip;
}

void CorePrcs::stop(bool on, int32_t timeoutMs, bool clear, bool mute) {
  if (failed_) return;
  if (on != stopped_.get()) {
    if (on) {
      if (mute) bypassGain_ = 0.0;
      stopSeen_.store(false, std::memory_order_release);
      {
        CoreSpin::Guard bypass(*bypassLock_);
        stopped_.set(true);
        std::memset(bypassRing_.l, 0, sizeof(double) * static_cast<size_t>(ringLength_));
        std::memset(bypassRing_.r, 0, sizeof(double) * static_cast<size_t>(ringLength_));
      }
      // With mute, give the host's next call up to 200 ms to take the stopped path.
      for (int32_t waited = 0; mute && waited < 200 && !stopSeen_.load(); ++waited)
        CoreTime::sleepMs(1);
    } else {
      if (shutDown_) return;  // released convolvers never run again
      bypassGain_ = 1.0;
      if (timeoutMs > 0) {
        processingLock_->timedAcquire(timeoutMs);
        jobLock_->timedAcquire(timeoutMs);
      } else {
        processingLock_->acquire();
        jobLock_->acquire();
      }
      stopped_.set(false);
      if (clear) clearAudioState();
      jobLock_->release();
      processingLock_->release();
    }
  }
  notStarted_.set(on);
}

void CorePrcs::clearAudioState() {
  if (failed_ || !audioReady_ || bootPending_.get() || stopped_.get()) return;
  auto zero = [&](Pair& p, int32_t n) {
    std::memset(p.l, 0, sizeof(double) * static_cast<size_t>(n));
    std::memset(p.r, 0, sizeof(double) * static_cast<size_t>(n));
  };
  zero(inRing_, ringLength_);
  zero(outRing_, ringLength_);
  {
    CoreSpin::Guard bypass(*bypassLock_);  // the stopped path may be reading it
    zero(bypassRing_, ringLength_);
  }
  if (sideRing_.l) zero(sideRing_, ringLength_);
  for (auto& c : convolvers_) c->reset();
}

void CorePrcs::configureProgramPath(int32_t maxLookAheadSamples) {
  const CoreProg::Header& h = program_->header;
  feedbackOn_ = h.feedbackFactor > 0.0;
  dryOn_ = h.gainDryFactor != 0.0;
  int32_t ahead = 0;
  if (h.lookAhead > 0)
    ahead = static_cast<int32_t>(static_cast<int64_t>(engineRate_) * h.lookAhead / 1000000);
  lookAheadMax_ = std::clamp(ahead, 0, std::max(0, maxLookAheadSamples));
  lookAheadCurrent_ = lookAheadMax_;
}

void CorePrcs::updateSideChain() {
  const bool wanted = sideChainPermission_.load() && program_->loaded && program_->evf(4).active();
  if (wanted == sideChainActive_.load()) return;
  if (wanted) {
    try {
      double* l = pool_->allocateAs<double>(CorePool::kReal64, ringLength_, kAudioTag);
      double* r = pool_->allocateAs<double>(CorePool::kReal64, ringLength_, kAudioTag);
      if (!l || !r) {
        if (l) pool_->release(l);
        if (r) pool_->release(r);
        CoreLogr::error(CoreStrg("side chain not allocated"), 1);
        return;
      }
      std::memset(l, 0, sizeof(double) * static_cast<size_t>(ringLength_));
      std::memset(r, 0, sizeof(double) * static_cast<size_t>(ringLength_));
      sideRing_.l = l;
      sideRing_.r = r;
      sideChainActive_.store(true);
    } catch (...) {
      CoreLogr::error(CoreStrg("side chain not allocated"), 1);
    }
    return;
  }
  sideChainActive_.store(false);
  pool_->release(sideRing_.l);
  pool_->release(sideRing_.r);
  sideRing_ = Pair{};
}
