// The start stages and the first-start timing of the time-domain variants.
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

// Only the ASCII letters A to Z are mapped to lower case; every other byte is copied unchanged, so
// the names shown in the start messages keep any non-ASCII text as it is.
CoreStrg lowerCase(const CoreStrg& text) {
  std::string s = text.text();
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return CoreStrg(s.c_str());
}

// Raw processor time-stamp ticks, not wall time: the benchmark only compares differences taken on
// one pinned processor.
uint64_t timeStamp() { return __builtin_ia32_rdtsc(); }

// First-start results that could not be saved (an installation in a read-only folder), kept for
// the life of the process per master file, so that later instances do not time the variants
// again.
struct FirstStart {
  int16_t oTimeD = 0;
};
// Function-local statics are built on first use and shared by every instance in the process; the
// map is read in stage 6 and written in stage 9 only under this lock.
CoreSpin& firstStartLock() {
  static CoreSpin lock;
  return lock;
}
std::map<std::string, FirstStart>& firstStarts() {
  static std::map<std::string, FirstStart> kept;
  return kept;
}
// Counts benchmark runs for the whole process; benchmarksRun reads it.
std::atomic<int32_t> gBenchmarks{0};

// Pins the calling thread to the lowest processor of the process's mask.
void pinToLowestProcessor() {
  cpu_set_t process;
  CPU_ZERO(&process);
  if (sched_getaffinity(0, sizeof process, &process) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &process)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const bool taken = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    CoreTime::sleepMs(0);
    if (taken) return;
  }
}

}  // namespace

// Guarded because runStage writes the message from the starting thread while others read it.
CoreStrg CorePrcs::bootMessage() const {
  CoreSpin::Guard g(*statusLock_);
  return bootMessage_;
}

// Runs every remaining stage when a start is still pending; the answer stays true when the start
// stopped before stage 10, the first stage that clears bootPending_.
bool CorePrcs::finishBoot() {
  if (bootPending_.get()) boot(true);
  return bootPending_.get();
}

// Stages run one at a time under bootLock_, each after a stop of the engine. With runAll false a
// call runs a single stage. A failed stage still advances bootStage_, but bootFailed_ ends the
// loop on this call and any later one. bootFinished_ becomes true only before stage 11, and stays
// true when no stage runs.
bool CorePrcs::boot(bool runAll) {
  if (failed_) return false;
  CoreSpin::Guard g(*bootLock_);
  {
    CoreSpin::Guard s(*statusLock_);
    bootMessage_ = CoreStrg("");
  }
  bootFinished_ = true;
  while (bootStage_ < 12 && !bootFailed_) {
    stop(true, 0, true, true);
    bootFirst_ = bootStage_ == 0;
    bootFinished_ = bootStage_ > 10;
    runStage(bootStage_);
    ++bootStage_;
    if (!runAll || bootFailed_) break;
  }
  return !bootFailed_;
}

void CorePrcs::runStage(int32_t stage) {
  CoreStrg message;
  // Records the failure text as the start message, marks the start failed and logs it with the
  // stage number; the caller then breaks out of its case.
  auto fail = [&](const CoreStrg& text) {
    message = text;
    bootFailed_ = true;
    CoreLogr::error(CoreStrg("start stopped at stage ") + CoreStrg(stage) + ": " + text, 1);
  };
  switch (stage) {
    case 0: message = CoreStrg("BRENMOOR LOADER ver ") + CoreStrg(CoreMstr::kVersion); break;
    case 1: message = CoreStrg("DEBUG level: ") + CoreStrg(master_.debugLevel); break;
    case 2: {
      const CoreStrg name = lowerCase(master_.masterPath().fileName(false));
      if (master_.masterRead())
        message = CoreStrg("MASTER Ok (") + name + CoreStrg(")");
      else
        fail(CoreStrg("MASTER Ko: master descriptor not found (") + name + CoreStrg(")"));
      break;
    }
    case 3: {
      // Without a cache folder of its own the data folder holds the programs: nothing to delete.
      if (master_.installerPresent() && master_.cacheConfigured && !master_.cacheSubPath.trim().empty()) {
        const CoreStrg cache = master_.dataFolder() + master_.cacheSubPath;
        for (const CoreStrg& f : CoreFsys::listFolder(cache, CoreStrg("*"), CoreStrg("0")))
          std::remove(CoreFnam::resolve((cache + f).text()).c_str());
      }
      const CoreStrg rom = master_.setupRomName;
      bool read = false;
      // An exception while reading the bank counts as a failed read, so the start stops here with
      // a message and does not throw.
      try {
        read = library_->readBank(rom, 0, true);
      } catch (...) {
        read = false;
      }
      const CoreStrg name = lowerCase(rom);
      if (!read) {
        fail(CoreStrg("ROM MEMORY Ko: rom descriptor not found (") + name + CoreStrg(")"));
        break;
      }
      if (master_.scanBoot) {
        // Any failure of the listing is swallowed: it never stops the start.
        try {
          // Read from memory, also when it could not be saved (a read-only setup folder).
          library_->writeBootListing();
          library_->readBank(CoreStrg("0"), 2, false);
        } catch (...) {
        }
      }
      message = CoreStrg("ROM MEMORY Ok (") + name + CoreStrg(")");
      break;
    }
    case 4:
      underLocks([&] { applyProgramRate(master_.programRate); });
      message = CoreStrg("PROGRAM MANAGER Ok ");
      break;
    case 5:
      message = CoreStrg(__builtin_cpu_supports("sse2") ? "SSE2 supported " : "SSE2 not supported ");
      break;
    case 6:
      cvls_->validateFrequencyDomain();
      master_.oFreqD = cvls_->frequencyDomain();
      // With no configured value, a value kept earlier in this process for the same master path is
      // reused and the benchmark is skipped; otherwise the variants are timed. The defaults are
      // set in both of these cases.
      if (!master_.oTimeDConfigured) {
        bool known = false;
        {
          CoreSpin::Guard g(firstStartLock());
          const auto it = firstStarts().find(master_.masterPath().str());
          if (it != firstStarts().end()) {
            master_.oTimeD = it->second.oTimeD;
            known = true;
          }
        }
        if (!known) master_.oTimeD = benchmark();
        cvls_->setDefaults(static_cast<int16_t>(master_.oTimeD), cvls_->frequencyDomain());
      }
      message = CoreStrg("CONVOLVER ENGINE Ok ");
      break;
    case 7:
      configureMeters(master_.meterType, true);
      message = CoreStrg("GRAPHICS Ok ");
      break;
    case 8: {
      // The host's rate first, so that INIT and the program are read at it.
      if (hostRate_ > 0 && hostRate_ != engineRate_) changeRate(hostRate_, "boots *rate:");
      // INIT fails when its text is "0", when it does not load, or when the engine fell back while
      // loading it.
      if (library_->programText(0) == "0" || !loadProgram(0) || fallback_) {
        fail(CoreStrg("PROGRAM #0 Ko: INIT program not loaded"));
        break;
      }
      currentLocation_ = 0;
      library_->setCurrentLocation(0);
      // A negative answer means no program to load after the read; otherwise that location is
      // loaded too and the state is marked modified.
      const int32_t l = library_->loadAfterRead();
      if (l >= 0) {
        loadProgram(l);
        currentLocation_ = l;
        library_->setCurrentLocation(l);
        modified_ = true;
      }
      message = CoreStrg("PROGRAM #0 Ok (") + lowerCase(program_->header.name) + CoreStrg(")");
      break;
    }
    case 9: {
      const bool installer = master_.installerPresent();
      // A first start is one where any of the three settings was not configured.
      const bool firstStart =
          !master_.fastBootConfigured || !master_.oTimeDConfigured || !master_.dspBufferConfigured;
      if (!master_.fastBootConfigured) master_.fastBoot = true;
      if (!master_.dspBufferConfigured) {
        // The clamp keeps the written buffer between 512 and 8192: a rounded size of 128 becomes
        // 512, one of 16384 becomes 8192, one of 1024 stays.
        const int32_t b = CoreMstr::roundUpPowerOfTwo(hostBlockSize_);
        master_.dspBufferWritten = std::clamp(b, 512, 8192);
      }
      if (installer) std::remove(CoreFnam::resolve(master_.installerPath().text()).c_str());
      if (firstStart || installer) {
        // An installation that cannot be written keeps the result in memory for this process.
        keepMidiMixInMaster();
        // When saving fails, the oTimeD result is kept for this master path, so a later instance
        // reading the same file does not benchmark again.
        if (master_.save(engineRate_)) {
          masterChanged_ = false;
        } else {
          CoreLogr::error(CoreStrg("master settings not saved: ") + master_.masterPath(), 1);
          CoreSpin::Guard g(firstStartLock());
          firstStarts()[master_.masterPath().str()].oTimeD = static_cast<int16_t>(master_.oTimeD);
        }
        // Set whether or not the save worked, so this instance does not treat the settings as
        // unconfigured again.
        master_.fastBootConfigured = true;
        master_.oTimeDConfigured = true;
        master_.dspBufferConfigured = true;
      }
      message = CoreStrg("SETTINGS Ok ");
      break;
    }
    // Both stages 10 and 11 land here; a stopped engine restarts at unit bypass gain with its
    // audio state cleared under the locks.
    default:  // 10, 11: start
      bootPending_.set(false);
      if (stopped_.get()) {
        bypassGain_ = 1.0;
        underLocks([&] {
          stopped_.set(false);
          clearAudioState();
        });
      }
      notStarted_.set(false);
      message = CoreStrg("STARTING...");
      break;
  }
  // The message is published also after a failure, carrying the failure text.
  CoreSpin::Guard s(*statusLock_);
  bootMessage_ = message;
}

int32_t CorePrcs::benchmarksRun() { return gBenchmarks.load(); }

int16_t CorePrcs::benchmark() {
  ++gBenchmarks;
  // Kept when no variant can be set up, loaded and timed.
  int16_t best = CoreVrnt::kDefaultTimeDomain;
  underLocks([&] {
    CoreLogr::trace(CoreStrg("diagnostic starts"), 0, 3);
    pinToLowestProcessor();
    // The kernel length is lTimeD times the engine rate over 1000000, rounded up; the product is
    // taken in 64 bits, so large rates or lengths do not overflow. For example, 1000 at 48000
    // gives 48 before rounding. Without lTimeD the kernel has one tap.
    int32_t k = master_.lTimeD > 0
                    ? CoreMstr::roundUpPowerOfTwo(static_cast<int64_t>(master_.lTimeD) *
                                                  engineRate_ / 1000000)
                    : 1;
    k = std::max(k, 1);
    const int32_t w = ringLength_;
    double* inL = pool_->allocateAs<double>(CorePool::kReal64, w, "PRCS");
    double* inR = pool_->allocateAs<double>(CorePool::kReal64, w, "PRCS");
    double* outL = pool_->allocateAs<double>(CorePool::kReal64, w, "PRCS");
    double* outR = pool_->allocateAs<double>(CorePool::kReal64, w, "PRCS");
    double* kernel = pool_->allocateAs<double>(CorePool::kReal64, k, "PRCS");
    // Pool memory comes uninitialised: leftovers that read as subnormals or NaNs would slow the
    // extended-precision loops many times over and crown the wrong variant.
    for (int32_t i = 0; i < k; ++i) kernel[i] = 1.0 / (i + 1);
    CoreCnvl& c = *convolvers_[0];
    uint64_t bestCount = 0;
    bool any = false;
    for (int16_t v = 1; v <= 5; ++v) {
      const CoreVrnt& row = CoreVrnt::row(v);
      // Transform rows and variants the convolver's capabilities do not offer are skipped, so some
      // of variants 1 to 5 may never be timed.
      if (row.transform || !CoreVrnt::available(c.capabilities(), v)) continue;
      CoreLogr::trace(CoreStrg("testing optimization ") + CoreStrg(v), 0, 3);
      CoreCnvl::Dims d;
      d.block = 128;
      d.kernel = k;
      d.transform = k;
      d.fdBlock = 128;
      d.fdKernel = k;
      const int32_t step = setUpConvolver(0, v, d);
      if (step <= 0) continue;
      loadConvolverKernel(0, kernel, kernel, nullptr, nullptr, CoreCnvl::kAlone, 0);
      if (jobFailed()) continue;
      std::memset(inL, 0, sizeof(double) * static_cast<size_t>(w));
      std::memset(inR, 0, sizeof(double) * static_cast<size_t>(w));
      // Twenty runs per engine block's worth of steps: dsp_ 1024 with step 128 gives 160 calls; a
      // step larger than dsp_ still gives 20.
      const int32_t calls = 20 * std::max(1, dsp_ / step);
      const uint64_t t0 = timeStamp();
      for (int32_t i = 0; i < calls; ++i) c.run(inL, inR, outL, outR, kernel, kernel);
      const uint64_t count = timeStamp() - t0;
      CoreStrg result;
      result.reformat("%G", static_cast<double>(count));
      CoreLogr::trace(CoreStrg("result ") + result, 0, 3);
      // The lowest tick count wins; on a tie the earlier variant stays.
      if (!any || count < bestCount) {
        any = true;
        bestCount = count;
        best = v;
      }
    }
    // Convolver 0 was set up again for each variant; it and all five buffers go back to the pool
    // only once, after the last variant.
    releaseConvolver(0);
    for (double* b : {inL, inR, outL, outR, kernel}) pool_->release(b);
    CoreLogr::trace(CoreStrg("diagnostic ends"), 0, 3);
  });
  return best;
}
