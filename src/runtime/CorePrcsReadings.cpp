// What the display and the editor read of the running engine: meters, indicators, ticks.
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


// Reports and clears the flag that controlRateUpdate sets after its tick, so each such tick is
// seen at most once; while the job holds the lock it answers false and leaves the flag for a later
// call.
bool CorePrcs::takeTickRan() {
  if (!jobLock_->tryAcquire()) return false;
  const bool ran = tickRan_;
  tickRan_ = false;
  jobLock_->release();
  return ran;
}

double CorePrcs::meterOutput(int32_t i) const {
  // Six meters exist: the four program meters 0–3 and two more, 4 and 5; an out-of-range index or
  // an absent meter reads as 0.0.
  if (i < 0 || i >= 6 || !meters_[static_cast<size_t>(i)]) return 0.0;
  return meters_[static_cast<size_t>(i)]->output();
}

bool CorePrcs::refreshReadings() {
  // exchange consumes the refresh mark even when the rest is skipped, so the caller learns whether
  // new meter levels arrived since its last call.
  const bool taken = metersRefreshed_.exchange(false);
  if (failed_ || bootPending_.get()) return taken;
  const bool lit = overload_.get();
  displayedOverload_.store(lit);
  // A lit overload is shown until more than refreshOverflowDays have passed since overloadDays_,
  // then both the state and its displayed copy are cleared.
  if (lit && CoreTime::days() - overloadDays_.load() > master_.refreshOverflowDays) {
    overload_.set(false);
    displayedOverload_.store(false);
  }
  displayedStopped_.store(stopped_.get());
  if (jobLock_->tryAcquire()) {
    // Live indicators are read only while the job lock is held, so the job cannot change them
    // half-way through the read.
    for (int32_t i = 0; i < 8; ++i)
      indicators_[static_cast<size_t>(i)].store(program_->userControl(i).indicator());
    if (taken) {
      for (int32_t i = 0; i < 4; ++i) {
        const double level = meters_[static_cast<size_t>(i)]->output();
        // For example, a level of 0.5 gives 20·log10(0.5) ≈ -6.02 dB; zero, negative, subnormal,
        // infinite or NaN levels take the floor of -192.64.
        double db = std::isnormal(level) && level > 0.0 ? 20.0 * std::log10(level) : -192.64;
        // Tiny normal levels are held at the same floor: 1e-10 gives -200 dB, stored as -192.64.
        if (db < -192.64) db = -192.64;
        meterDb_[static_cast<size_t>(i)].store(db);
      }
    }
    jobLock_->release();
  } else {
    // The job is running: the states stored for each control's active slot, the last levels.
    for (int32_t i = 0; i < 8; ++i) {
      CoreUctl& c = program_->userControl(i);
      indicators_[static_cast<size_t>(i)].store(c.lastIndicator(c.activeSlot()));
    }
  }
  return taken;
}

double CorePrcs::meterLevelDb(int32_t i) const {
  return i >= 0 && i < 4 ? meterDb_[static_cast<size_t>(i)].load() : -192.64;
}

int16_t CorePrcs::indicatorState(int32_t i) const {
  return i >= 0 && i < 8 ? indicators_[static_cast<size_t>(i)].load() : 0;
}

void CorePrcs::writeAudioLog() {
  // exchange(0) logs each pending period once; the nonfinite count is reported as the growth since
  // the last report, so a counter of 12 after 5 were logged reports 7.
  const int32_t period = pendingRateLog_.exchange(0);
  if (period > 0) CoreLogr::trace(CoreStrg("actual PROG RATE ") + CoreStrg(period), 0, 2);
  const int64_t bad = nonFiniteInput_.load(std::memory_order_relaxed);
  if (bad != nonFiniteLogged_) {
    CoreLogr::error(CoreStrg("non-finite input samples played as silence: ") +
                        CoreStrg(std::to_string(bad - nonFiniteLogged_)),
                    1);
    nonFiniteLogged_ = bad;
  }
}

void CorePrcs::configureMeters(int32_t type, bool force) {
  if (!force && type == master_.meterType) return;
  // Meter times count samples: at 48000 Hz, 0.060 s becomes 2880 samples, which is why a rate
  // change calls this with force set.
  auto ms = [&](double seconds) { return seconds * engineRate_; };
  for (int32_t i = 0; i < 4; ++i) {
    CoreEnvf::MeterSetup m;
    m.type = static_cast<int16_t>(type);
    m.balance = -1.0;
    m.sampleRate = engineRate_;
    // Type 2 gets a 60 ms attack and a 30 ms release, type 8 a 2 s attack and no release, and any
    // other type 300 ms for both.
    if (type == 2) {
      m.minAttack = ms(0.060);
      m.minRelease = ms(0.030);
    } else if (type == 8) {
      m.minAttack = ms(2.0);
      m.minRelease = 0.0;
    } else {
      m.minAttack = ms(0.300);
      m.minRelease = ms(0.300);
    }
    meters_[static_cast<size_t>(i)]->setupMeter(m);
  }
  // Meters 4 and 5 always use type 4 with 300 ms times, whatever type was asked for.
  for (int32_t i = 4; i < 6; ++i) {
    CoreEnvf::MeterSetup m;
    m.type = 4;
    m.balance = -1.0;
    m.sampleRate = engineRate_;
    m.minAttack = ms(0.300);
    m.minRelease = ms(0.300);
    meters_[static_cast<size_t>(i)]->setupMeter(m);
  }
  // Stored last, so a later call with the same type and no force returns at once.
  master_.meterType = type;
}
