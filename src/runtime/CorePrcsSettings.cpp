// The numbered settings.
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

int32_t toInt(double v) {
  if (!std::isfinite(v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

double CorePrcs::getReal(int32_t number, int32_t index) {
  if (failed_) return 0.0;
  switch (number) {
    case kAheadLength:
      // Reports the derived look-ahead in microseconds: 480 samples at 48000 Hz give 10000; a rate
      // of zero gives 0.
      return engineRate_ > 0 ? master_.lookAheadSamples * 1e6 / engineRate_ : 0.0;
    case kBpmDefault: return master_.bpmDefault;
    // One-based: the mixer's toggle plus one while switching, otherwise always 1.
    case kKernelSet: return switching_ ? mixer_->toggle() + 1.0 : 1.0;
    case kMeterLevel: return meterLevelDb(index);
    case kProcessingBlockMicros:
      // The processing block is 64·dspBuffer samples: dspBuffer 2 at 48000 Hz gives 128 samples,
      // about 2666.67 µs.
      return engineRate_ > 0 ? 64.0 * master_.dspBuffer * 1e6 / engineRate_ : 0.0;
    case kUserControlActive:
    case kUserControlLive:
    case kUserControlReported:
      if (!program_ || index < 0 || index >= CoreUctl::kControls) return 0.0;
      if (number == kUserControlReported) return program_->userControl(index).reported();
      // The live value is read with getNormalized(true), the active value with false.
      return program_->userControl(index).getNormalized(number == kUserControlLive);
    default: (void)index; return 0.0;
  }
}

void CorePrcs::setReal(int32_t number, double value, int32_t index) {
  if (failed_) return;
  switch (number) {
    case kUserControlActive: setUserControl(index, value, false); break;
    case kUserControlLive: setUserControl(index, value, true); break;
    case kUserControlReported:
      if (program_ && index >= 0 && index < CoreUctl::kControls)
        program_->userControl(index).setReported(value);
      break;
    case kAheadLength:
      underLocks([&] {
        // derive() recomputes the sample counts from the new length at the current rate; both run
        // under the locks so the job never sees them out of step.
        master_.aheadLength = toInt(value);
        master_.derive(engineRate_);
      });
      break;
    default: break;
  }
}

bool CorePrcs::getFlag(int32_t number, int32_t) {
  if (failed_) return false;
  switch (number) {
    case kMasterChanged: return masterChanged_;
    case kScanBoot: return master_.scanBoot;
    case kFastBoot: return master_.fastBoot;
    // Fast boot counts as active only when it is set and no installer is present.
    case kFastBootActive: return master_.fastBoot && !master_.installerPresent();
    case kThreadInUse: return master_.threads > 0;
    case kNoDrop: return master_.noDrop;
    case kAutoThread: return master_.autoThread;
    case kMode: return master_.mode;
    case kBootPending: return bootPending_.get();
    case kUp: return master_.up;
    case kOverload: return overload_.get();
    case kSideChainActive: return sideChainActive_;
    case kLegacyStereo: return master_.legacyStereoChannel;
    case kNotStarted: return notStarted_.get();
    case kBootFirst: return bootFirst_;
    case kBootFinished: return bootFinished_;
    case kBootResult: return !bootFailed_;
    // These two getters have side effects: each consumes the flag it reports.
    case kRefreshReadings: return refreshReadings();
    case kTickRan: return takeTickRan();
    default: return false;
  }
}

void CorePrcs::setFlag(int32_t number, bool value, int32_t) {
  if (failed_) return;
  switch (number) {
    // These settings are refused while a boot is pending; the others in the next switch go
    // through.
    case kMasterChanged: case kScanBoot: case kFastBoot: case kNoDrop: case kAutoThread: case kMode:
      if (bootPending_.get()) return;  // the boot owns these until it has run
      break;
    default: break;
  }
  switch (number) {
    case kMasterChanged: masterChanged_ = value; break;
    case kScanBoot: master_.scanBoot = value; break;
    case kFastBoot: master_.fastBoot = value; break;
    case kAutoThread: master_.autoThread = value; break;
    case kMode: master_.mode = value; break;
    case kNoDrop:
      // The running program follows: it no longer sleeps for the processing thread's load.
      underLocks([&] {
        master_.noDrop = value;
        // The setting, the engine's copy and the running program's header are changed together
        // under the same locks.
        invisibleThread_ = value;
        program_->header.invisibleThread = value;
      });
      break;
    case kSideChainPermission: sideChainPermission_ = value; break;
    // Setting this flag stops the engine, and clearing it starts it again, through stop().
    case kNotStarted: stop(value, 0, true, false); break;
    case kBoot: boot(value); break;
    default: break;
  }
}

int32_t CorePrcs::get32(int32_t number, int32_t index) {
  if (failed_) return 0;
  switch (number) {
    case kRateConversion: return master_.rateConversion;
    case kSampleRate: return engineRate_;
    case kTickPeriod: return currentPeriod_;
    case kBootStage: return bootStage_;
    case kDelayCompensation: return master_.delayCompensation;
    case kProgramRate: return master_.programRate;
    case kGuiRate: return master_.guiRate;
    case kForceOffset: return master_.forceOffset;
    case kCurrentLocation: return currentLocation_;
    case kWorkBuffer: return master_.workBuffer;
    case kProcessingBlock: return master_.dspBuffer;
    case kPoolAllocated: return pool_ ? pool_->allocated() : 0;
    case kPoolPeak: return pool_ ? pool_->peak() : 0;
    case kLengthLimits: return index == 0 ? master_.lTimeD : master_.lFreqD;
    case kDspBufferWritten: return master_.dspBufferWritten;
    default: return 0;
  }
}

void CorePrcs::set32(int32_t number, int32_t value, int32_t index) {
  if (failed_) return;
  switch (number) {
    // Only this setting and kHostRate change the rate directly; kHostRate also records the host's
    // rate, while kControlRate goes through controlRateUpdate, which waits for the boot.
    case kSampleRate: changeRate(value, "beanrate *rate: "); break;
    case kControlRate: controlRateUpdate(value); break;
    case kHostRate:
      hostRate_ = value;
      changeRate(value, "irate *rate:");
      break;
    case kProgramRate:
      masterChanged_ = true;
      underLocks([&] {
        master_.programRate = value;
        // The rate is always stored, but the engine only applies it once audio is ready; before
        // that it is read later from master_.
        if (audioReady_) applyProgramRate(value);
      });
      break;
    case kHostBlockSize:
      // An unchanged size or a pending boot returns before any locks are taken; otherwise the
      // thread mode is decided again for the new block size.
      if (bootPending_.get() || value == hostBlockSize_) return;
      underLocks([&] {
        hostBlockSize_ = value;
        decideThreadMode(latency_, gpuInUse_);
      });
      break;
    case kMidiEvent: midiEvent(static_cast<uint32_t>(value), index); break;
    case kLoadLocation: loadLocationCommand(value); break;
    case kControlScaleSetting:
      // Non-positive travel values are ignored.
      if (program_ && index >= 0 && index < CoreUctl::kControls && value > 0)
        program_->userControl(index).setTravel(value);
      break;
    // Numbers not handled here go to set32Field, which stores the plainer fields.
    default: set32Field(number, value, index); break;
  }
}

void CorePrcs::set32Field(int32_t number, int32_t value, int32_t index) {
  if (failed_) return;
  switch (number) {
    case kGuiRate: master_.guiRate = value; break;
    case kForceOffset:
      master_.forceOffset = value;
      // derive() recomputes from the new offset at the current engine rate.
      master_.derive(engineRate_);
      break;
    case kCurrentLocation: currentLocation_ = value; break;
    case kLengthLimits:
      // Index 0 selects lTimeD and every other index selects lFreqD, matching get32.
      if (index == 0)
        master_.lTimeD = value;
      else
        master_.lFreqD = value;
      break;
    case kDspBufferWritten: master_.dspBufferWritten = value; break;
    default: break;
  }
}

int16_t CorePrcs::get16(int32_t number, int32_t) {
  if (failed_) return 0;
  switch (number) {
    // Each field is narrowed to int16_t on the way out.
    case kFontColour: return static_cast<int16_t>(master_.fontColour);
    case kLoaderPriority: return static_cast<int16_t>(master_.loaderPriority);
    case kHDimMax: return static_cast<int16_t>(master_.hDimMax);
    case kExportQuality: return static_cast<int16_t>(master_.exportAudioQuality);
    case kMeterType: return static_cast<int16_t>(master_.meterType);
    case kOTimeD: return static_cast<int16_t>(master_.oTimeD);
    case kOFreqD: return static_cast<int16_t>(master_.oFreqD);
    case kHDim: return static_cast<int16_t>(master_.hDim);
    case kDebugLevel: return static_cast<int16_t>(master_.debugLevel);
    case kForColumn: return static_cast<int16_t>(master_.forColumn);
    default: return 0;
  }
}

void CorePrcs::set16(int32_t number, int16_t value, int32_t) {
  if (failed_) return;
  switch (number) {
    case kFontColour: master_.fontColour = value; break;
    case kLoaderPriority: master_.loaderPriority = value; break;
    case kExportQuality:
      underLocks([&] {
        master_.exportAudioQuality = value;
        // The program rate is applied again, once audio is ready, so the new quality takes effect
        // at once.
        if (audioReady_) applyProgramRate(programRateMicros());
      });
      break;
    case kOTimeD:
      // Zero or negative values are ignored.
      if (value <= 0) return;  // keeps the current variant
      underLocks([&] {
        master_.oTimeD = value;
        cvls_->setDefaults(value, cvls_->frequencyDomain());
        readjust();
      });
      break;
    case kOFreqD:
      // A value the first convolver's capabilities do not accept is dropped; otherwise master_
      // records the domain that cvls_ ends up with, which may differ from the value asked for.
      if (!CoreVrnt::acceptsFrequencyDomain(convolvers_[0]->capabilities(), value)) return;
      underLocks([&] {
        cvls_->setFrequencyDomain(value, nullptr);  // the fallback of every convolver
        master_.oFreqD = cvls_->frequencyDomain();
        readjust();
      });
      break;
    case kHDim: underLocks([&] { master_.hDim = value; }); break;
    default: break;
  }
}

CoreStrg CorePrcs::getText(int32_t number, int32_t index) {
  // A failed engine answers "0" here, while an unknown number answers an empty string.
  if (failed_) return CoreStrg("0");
  switch (number) {
    case kSetupFolder: return master_.dataPath + master_.setupSubPath;
    case kProgramFolder: return master_.dataPath + master_.programSubPath;
    case kVectorFolder: return master_.dataPath + master_.vectorSubPath;
    case kSetupRomName: return master_.setupRomName;
    case kCapability: return capability_;
    case kVersion: return CoreStrg(CoreMstr::kVersion);
    case kSkinPath: return master_.skinFilePath();
    case kDataFolder: return master_.dataPath;
    case kMagic: return master_.magic;
    case kBootStage: return bootMessage();
    case kUserControlName:
    case kUserControlValueText:
    case kUserControlUnit: {
      // An index outside the controls, or no program, gives an empty string.
      if (!program_ || index < 0 || index >= CoreUctl::kControls) return CoreStrg("");
      CoreUctl& c = program_->userControl(index);
      if (number == kUserControlName) return c.label();
      if (number == kUserControlUnit) return c.unit();
      return userControlValueText(index);
    }
    default: return CoreStrg("");
  }
}

void CorePrcs::setText(int32_t number, const CoreStrg& value, int32_t) {
  if (failed_) return;
  switch (number) {
    case kSkinPath:
      // Only the file name taken from the path is stored.
      master_.skinName = value.fileName(false);
      break;
    default: break;
  }
}

void CorePrcs::setMeterType(int32_t type) {
  // Out-of-range types are ignored and do not mark the settings changed.
  if (failed_ || type < 0 || type >= CoreMstr::kMeterTypes) return;
  masterChanged_ = true;
  // The meters are fed by the processing job: set up again between two jobs.
  underLocks([&] { configureMeters(type, false); });
}

void CorePrcs::setRateConversion(int32_t value) {
  if (failed_) return;
  // The value is clamped to 0..kMaxLengthMicros, so a negative value is stored as 0.
  masterChanged_ = true;
  // Program loads read the value for the kernels they convert, so it takes effect with the next
  // program load; the kernels in use stay as they were loaded. The program lock keeps a load
  // that is under way from seeing it change half-way.
  underProgram([&] { master_.rateConversion = std::clamp(value, 0, CoreMstr::kMaxLengthMicros); });
}

void CorePrcs::command(int32_t number, int32_t) {
  if (failed_) return;
  switch (number) {
    case kSaveMaster: {
      // A change that comes while the file is written marks the settings changed again.
      const bool was = masterChanged_.exchange(false);
      keepMidiMixInMaster();
      // If the save fails and the settings had been marked changed, the mark is restored so that a
      // later save tries again.
      if (!master_.save(engineRate_) && was) masterChanged_ = true;
      break;
    }
    // Audio state is cleared under the locks, between two processing jobs.
    case kClearAudio: underLocks([&] { clearAudioState(); }); break;
    default: break;
  }
}
