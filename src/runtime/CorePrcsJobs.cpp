// The processing thread and the convolver operations it runs for the engine.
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


// The processing thread's loop: it waits on the job event in 1 ms slices, so a stop request is
// seen within about a millisecond. It then runs either the handed processing job or one convolver
// job.
void CorePrcs::body() {
  CoreFpmd::setThreadAudioModes();
  while (!stopRequested()) {
    if (!jobEvent_.waitFor(1)) continue;
    // Whoever posts a job holds the job lock until the release below, so no new job can be set
    // between this reset and the end of the current one.
    jobEvent_.reset();
    const int32_t type = jobType_.load(std::memory_order_acquire);
    if (type == kJobProcess)
      runJob(job_);
    else
      runOneJob(type, jobIndex_.load(std::memory_order_acquire));
    // The type is cleared before the lock goes back, so the exchange in runSynchronousJob can tell
    // a job still waiting from one already done.
    jobType_.store(kJobNone, std::memory_order_release);
    // This release hands the job lock back to the poster, which is how the poster learns the job
    // finished.
    jobLock_->release();
  }
  // Once set, routesJobs stops routing, and a waiting runSynchronousJob runs its job itself.
  bodyEnded_.store(true);
  CoreLogr::trace(CoreStrg("CorePrcs thread died"), 0, 7);
}

// Jobs go to the thread only while it is threaded, not suspended, not stopping and still alive;
// otherwise callers run them inline.
bool CorePrcs::routesJobs() const {
  return threaded_ && !suspended() && !stopRequested() && !bodyEnded_.load();
}

// An index out of range gives a null convolver: plan creation and kernel loads then report
// failure, and the other jobs do nothing. kJobNone falls to default and runs nothing.
void CorePrcs::runOneJob(int32_t type, int32_t index) {
  CoreCnvl* c = convolver(index);
  try {
    switch (type) {
      case kJobCreatePlan: jobFailed_.store(!(c && CoreVrnt::createPlan(*c))); break;
      case kJobDestroyPlan:
        if (c) CoreVrnt::destroyPlan(*c);
        break;
      case kJobUnloadKernel:
        if (c) CoreVrnt::unloadKernel(*c);  // only a loaded kernel is unloaded; clears the mark
        break;
      case kJobLoadKernel: jobFailed_.store(!(c && CoreVrnt::loadStored(*c))); break;
      case kJobReleaseBridge:
        if (bridge_) bridge_->unload();
        break;
      case kJobConvolverWork:
        convolverWorkResult_ = convolverWork_ && convolverWork_(convolverWorkContext_);
        break;
      default: break;
    }
  } catch (...) {
    // Nothing leaves the processing thread: the failure is the job's answer.
    jobFailed_.store(true);
    convolverWorkResult_ = false;
  }
}

void CorePrcs::runSynchronousJob(int32_t type, int32_t index) {
  if (!routesJobs()) {
    runOneJob(type, index);
    return;
  }
  // The caller holds the job lock; the processing thread releases it when the job is done.
  jobIndex_.store(index, std::memory_order_release);
  jobType_.store(type, std::memory_order_release);
  jobEvent_.set();
  for (;;) {
    // Getting the lock back means the thread released it after running the job.
    if (jobLock_->tryAcquire()) return;
    if (bodyEnded_.load()) {
      // The thread ended without taking the job (it was being stopped): the lock is still the
      // caller's, and the job runs here.
      if (jobLock_->tryAcquire()) return;
      // The job runs here only if it was still posted; clearing the type stops it from running
      // twice.
      if (jobType_.exchange(kJobNone) == type) runOneJob(type, index);
      return;
    }
    CoreTime::sleepMs(1);
  }
}

CoreCnvl* CorePrcs::convolver(int32_t i) const {
  if (i < 0 || i >= static_cast<int32_t>(convolvers_.size())) return nullptr;
  return convolvers_[static_cast<size_t>(i)].get();
}

int32_t CorePrcs::setUpConvolver(int32_t i, int16_t variant, const CoreCnvl::Dims& dims) {
  CoreCnvl* c = convolver(i);
  if (!c) return 0;
  jobFailed_.store(false);
  runSynchronousJob(kJobUnloadKernel, i);
  runSynchronousJob(kJobDestroyPlan, i);
  // Posts kJobNone, a round trip through the processing thread that runs no work.
  runSynchronousJob(kJobNone, i);
  const int32_t step =
      CoreVrnt::select(*c, variant, dims.block, dims.kernel, dims.transform, dims.fdBlock,
                       dims.fdKernel);
  // A step below 1 means select found nothing to run, so no plan is created.
  if (step < 1) return 0;
  runSynchronousJob(kJobCreatePlan, i);
  runSynchronousJob(kJobNone, i);
  // Returns the chosen step, or 0 when plan creation failed.
  return jobFailed_.load() ? 0 : step;
}

void CorePrcs::releaseConvolver(int32_t i) {
  CoreCnvl* c = convolver(i);
  if (!c) return;
  runSynchronousJob(kJobUnloadKernel, i);
  runSynchronousJob(kJobDestroyPlan, i);
  runSynchronousJob(kJobNone, i);
  CoreVrnt::release(*c);  // routine copies and rings: plan and kernel are gone already
}

void* CorePrcs::loadConvolverKernel(int32_t i, const void* kernelL, const void* kernelR,
                                    uint8_t* changed, void* chainBuffer, int16_t chainMode,
                                    int32_t chainLength) {
  CoreCnvl* c = convolver(i);
  if (!c) return nullptr;
  jobFailed_.store(false);
  // The kernel and chain are set on the calling thread; only the load itself goes through the job
  // path.
  CoreVrnt::setKernel(*c, kernelL, kernelR, changed);
  CoreVrnt::storeLoad(*c, chainBuffer, chainMode, chainLength);
  runSynchronousJob(kJobLoadKernel, i);
  runSynchronousJob(kJobNone, i);
  return jobFailed_.load() ? nullptr : c->chainBuffer();
}

void CorePrcs::decideThreadMode(int32_t latency, bool gpuInUse) {
  // A latency of 0 or less falls back to dsp_.
  latency_ = latency > 0 ? latency : dsp_;
  // Without a GPU, a threaded engine uses the thread only when its threshold is below the latency.
  // For example, with autoThread, a host block of 256 and a latency of 1024, threadMode_ is true.
  if (gpuInUse)
    threadMode_ = threaded_;
  else if (threaded_)
    threadMode_ = (master_.autoThread ? hostBlockSize_ : master_.threadsMinDim) < latency_;
  else
    threadMode_ = false;
  // Unthreaded runs take min(latency_, dsp_); for example, a latency of 512 with a dsp_ of 2048
  // gives 512.
  block_ = threadMode_ ? dsp_ : std::min(latency_, dsp_);
}
