// Sample-rate changes: everything that counts in samples follows the new rate.
#include "runtime/CorePrcs.h"

#include "base/CoreLogr.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "library/CoreLibr.h"
#include "programs/CorePfmt.h"
#include "programs/CoreProg.h"

void CorePrcs::changeRate(int32_t rate, const char* logText) {
  if (failed_ || rate <= 0 || shutDown_) return;
  // No load (a chunk restore, a batch) runs between the rate change and its reload, and the
  // reload keeps the location that is current: the program lock first, then the rate lock.
  ProgramGuard program(*this);
  CoreSpin::Guard one(*rateLock_);
  CoreLogr::trace(CoreStrg(logText) + CoreStrg(rate), 0, 3);
  if (rate == engineRate_) return;
  // Kernel offsets and lengths, rate conversion, modulator speeds, the delay and the program
  // ticks all count samples: the engine is laid out again as a fresh one at the new rate, and
  // a loaded program is read again from its location with its unsaved edits.
  const bool reload = !bootPending_.get() && program_->loaded;
  const bool wasStopped = stopped_.get();
  const bool wasNotStarted = notStarted_.get();
  if (!wasStopped) stop(true, 0, false, false);
  underLocks([&] {
    engineRate_ = rate;
    program_->setSampleRate(rate);
    master_.derive(rate);
    layRings();
    level_ = 0.0;
    overloadInBlock_ = false;
    applyProgramRate(programRateMicros());
    if (bootStage_ > 7) configureMeters(master_.meterType, true);
    if (reload) storeRunningProgram();
  });
  if (reload) {
    const int32_t n = currentLocation_;
    loadProgram(n);
    library_->setCurrentLocation(n);
  }
  if (!wasStopped) stop(false, 0, true, false);
  notStarted_.set(wasNotStarted);
}

void CorePrcs::controlRateUpdate(int32_t rate) {
  hostRate_ = rate;
  if (bootPending_.get()) return;  // the start takes the host's rate
  if (rate > 0 && rate != engineRate_) {
    changeRate(rate, "updgu *rate:");
    return;
  }
  if (stopped_.get()) return;
  // Only when the audio path is idle at this moment: the control thread never waits for it.
  if (!processingLock_->tryAcquire()) return;
  if (!jobLock_->tryAcquire()) {
    processingLock_->release();
    return;
  }
  // One tick without a vector update refreshes the modulators' sources.
  program_->tick(false, 0.0, 0.0, tempo_);
  tickRan_ = true;
  jobLock_->release();
  processingLock_->release();
}
