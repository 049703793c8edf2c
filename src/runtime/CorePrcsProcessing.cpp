// The processing job: gains, the hand-over of blocks, program ticks, convolution of the
// harmonic slots and the finishing of each block.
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

constexpr double kTrimUnit = 65463.61740672747;

}  // namespace

void CorePrcs::selectProgramRate(int32_t processLevel) {
  // Offline rendering (level 4) ticks at the fast period; so does every level with the fixed
  // quality on, real-time playback included.
  const int32_t key = master_.fixedQuality != 0 ? 4 : processLevel;
  if (rateChanged_ || key == lastKey_) return;
  lastKey_ = key;
  const int32_t chosen = key == 4 ? fastPeriod_ : slowPeriod_;
  if (chosen != currentPeriod_) rateChanged_ = true;
  currentPeriod_ = chosen;
  pendingRateLog_.store(chosen, std::memory_order_relaxed);
}

double CorePrcs::trimCompensation(double trimValue) {
  const double c = trimValue * kTrimUnit;
  return (c == 0.0 || !std::isnormal(c)) ? 1.0 : c;
}

void CorePrcs::noteBadInput(int32_t count) {
  nonFiniteInput_.fetch_add(count, std::memory_order_relaxed);
  if (!overload_.get()) overload_.set(true);
  overloadDays_.store(CoreTime::days(), std::memory_order_relaxed);
}

void CorePrcs::updateGains() {
  const CoreProg::Header& h = program_->header;
  // The trims compensate only while they follow a named source: a constant (or "OFF") is no
  // trim and leaves the plain gains.
  CoreMctl& trimIn = program_->trimInControl();
  CoreMctl& trimOut = program_->trimOutControl();
  inputGain_ = 2.0 * program_->userControl(CoreUctl::kGainIn).getNormalized(false) * h.gainPadIn;
  if (trimIn.isNamed()) inputGain_ *= trimCompensation(trimIn.value());
  userOutputGain_ = 2.0 * program_->userControl(CoreUctl::kGainOut).getNormalized(false);
  outputGain_ = h.gainPadOut;
  if (trimOut.isNamed()) outputGain_ /= trimCompensation(trimOut.value());
  lastInputGain_ = inputGain_;
  lastUserOutputGain_ = userOutputGain_;
}

int32_t CorePrcs::inputRoom() const {
  // Everything from the oldest sample still read (the dry path's offset behind the output read
  // index) up to the write index is in use.
  const int32_t used = (inputWrite_ - outputRead_) & ringMask_;
  const int32_t room = ringLength_ - used - offsetInUse_ - dsp_;
  return room > 0 ? room : 0;
}

CorePrcs::JobParams CorePrcs::takeJob(int32_t samples) {
  JobParams job;
  job.start = processRead_;
  job.samples = samples;
  job.period = currentPeriod_;
  job.rateChanged = rateChanged_;
  job.outputGain = outputGain_;
  job.userOutputGain = userOutputGain_;
  job.tempo = tempo_;
  rateChanged_ = false;
  processRead_ = (processRead_ + samples) & ringMask_;
  return job;
}

void CorePrcs::handJob(const JobParams& job, bool toThread) {
  // The caller holds the job lock. The processing thread releases it when the job is done, so
  // whoever takes it next waits for the end of that job.
  if (toThread) {
    job_ = job;
    jobType_.store(kJobProcess, std::memory_order_release);
    jobEvent_.set();
    return;
  }
  runJob(job);
  jobLock_->release();
}

void CorePrcs::waitForOutput(int32_t frames) {
  for (;;) {
    int32_t ready;
    {
      CoreSpin::Guard indices(*ringIndexLock_);
      ready = (outputLimit_ - outputRead_) & ringMask_;
    }
    if (ready >= frames || stopRequested()) return;
    CoreTime::sleepMs(1);
  }
}

void CorePrcs::readLoadMeters() {
  CoreSpin::Guard load(*loadLock_);
  double perSample = loadSamples_ > 0 ? loadMs_ / static_cast<double>(loadSamples_) / 1000.0 : 0.0;
  if (perSample * engineRate_ >= 1.0) perSample = 0.0;  // slower than real time
  loadPerSample_.store(perSample, std::memory_order_relaxed);
  loadMs_ = 0.0;
  loadSamples_ = 0;
}

void CorePrcs::sleepForLoad(int32_t samples) {
  // The host thread spends as long as the processing would have taken on it, so a host that
  // measures its thread's load sees the plug-in's real cost.
  if (program_->header.invisibleThread || master_.noDrop || !threadMode_) return;
  const int64_t ms = static_cast<int64_t>(loadPerSample() * 1000.0 * samples);
  if (ms > 0) CoreTime::sleepMs(ms);
}

void CorePrcs::runJob(const JobParams& job) {
  const auto began = std::chrono::steady_clock::now();
  if (job.rateChanged) {
    // The new period starts with a tick at once; its cross-fade windows were made beforehand.
    if (switching_) mixer_->selectPeriod(job.period);
    countdown_ = 0;
  }
  muted_ = false;
  const int32_t samples = job.samples;
  int32_t position = job.start;
  // The job runs in pieces of at most one processing block (DSPBUFFER) that never span a tick:
  // the ticks fall at fixed positions of the stream whatever the host's blocks were. Every piece
  // is a whole number of the convolvers' largest step.
  for (int32_t done = 0; done < samples;) {
    // Feedback is decided before a tick falls: a tick clears the overload mark of the block
    // before, which must still keep that block's output out of the input.
    const bool feedback = feedbackOn_ && !overloadInBlock_;
    const double feedbackGain = feedbackGain_;
    while (countdown_ < 1) {
      countdown_ += job.period;
      applyMidi(job.period);
      programTick(job);
    }
    int32_t n = std::min(samples - done, dsp_);
    if (countdown_ < n) n = static_cast<int32_t>(countdown_);
    n = std::max(block_, n / block_ * block_);
    // Feedback: the output of one processing block earlier, unless that went into overload.
    if (feedback) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t u = (position + i) & ringMask_;
        const int32_t earlier = (u - dsp_) & ringMask_;
        inRing_.l[u] -= outRing_.l[earlier] * feedbackGain;
        inRing_.r[u] -= outRing_.r[earlier] * feedbackGain;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t u = (position + i) & ringMask_;
      inBlock_.l[i] = inRing_.l[u];
      inBlock_.r[i] = inRing_.r[u];
    }
    convolve(inBlock_.l, inBlock_.r, wetBlock_.l, wetBlock_.r, n);
    finishBlock(job, position, n);
    countdown_ -= n;
    position = (position + n) & ringMask_;
    done += n;
  }
  {
    CoreSpin::Guard indices(*ringIndexLock_);
    outputLimit_ = (outputLimit_ + samples) & ringMask_;
  }
  applyMidi(-1);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  CoreSpin::Guard load(*loadLock_);
  loadMs_ += ms;
  loadSamples_ += samples;
}

void CorePrcs::programTick(const JobParams& job) {
  program_->tick(true, static_cast<double>(job.period), level_, job.tempo);
  ++ticks_;
  tickRan_ = true;
  const CoreProg::Header& h = program_->header;
  // The path's own controls follow their sources once per tick.
  program_->trimInControl().evaluate();
  program_->trimOutControl().evaluate();
  feedbackGain_ = h.feedbackFactor * program_->feedbackControl().evaluate();
  dryGain_ = h.gainDryFactor * program_->dryControl().evaluate() * job.userOutputGain;
  const double ahead = program_->lookAheadControl().evaluate();
  if (lookAheadMax_ > 0) {
    const double v = ahead * lookAheadMax_;
    lookAheadCurrent_ = std::clamp(static_cast<int32_t>(v), 0, lookAheadMax_);
  }
  static constexpr int32_t entries[6] = {CoreSrct::kInL,  CoreSrct::kInR, CoreSrct::kOutL,
                                         CoreSrct::kOutR, CoreSrct::kInP, CoreSrct::kOutP};
  for (int32_t i = 0; i < 6; ++i) {
    CoreEnvf& m = *meters_[static_cast<size_t>(i)];
    m.step();
    program_->sources().publishUnipolar(entries[i], m.output());
  }
  overloadInBlock_ = false;
}

void CorePrcs::convolve(const double* inL, const double* inR, double* wetL, double* wetR,
                        int32_t n) {
  // Chained convolvers share one accumulator: within every step each member must run in turn,
  // so a chain is fed one largest step at a time.
  if (chained_ && n > block_) {
    for (int32_t at = 0; at < n; at += block_)
      convolveSteps(inL + at, inR + at, wetL + at, wetR + at, std::min(block_, n - at));
    return;
  }
  convolveSteps(inL, inR, wetL, wetR, n);
}

void CorePrcs::convolveSteps(const double* inL, const double* inR, double* wetL, double* wetR,
                             int32_t n) {
  if (running_ <= 0) {
    // No program loaded: no harmonic convolver runs and the wet signal is silent.
    std::memset(wetL, 0, sizeof(double) * static_cast<size_t>(n));
    std::memset(wetR, 0, sizeof(double) * static_cast<size_t>(n));
    return;
  }
  CoreCnvl& first = *convolvers_[0];
  CoreCnvl& extra = *convolvers_[static_cast<size_t>(master_.hDimMax)];
  if (switching_) {
    // Slot 0 cross-fades its two kernel sets; the harmonics above it add their powers.
    first.runFadeBlock(true, inL, inR, wetL, wetR, first.kernelLeft(), first.kernelRight(),
                       work_.l, work_.r, scratch_.l, scratch_.r, mixer_->writingWindow(),
                       mixer_->counter(), n, mixer_->windowLength());
    extra.runFadeBlock(false, inL, inR, wetL, wetR, extra.kernelLeft(), extra.kernelRight(),
                       work_.l, work_.r, scratch_.l, scratch_.r, mixer_->addingWindow(),
                       mixer_->counter(), n, mixer_->windowLength());
    for (int32_t k = 1; k < running_; ++k) {
      CoreCnvl& c = *convolvers_[static_cast<size_t>(k)];
      c.runChained(false, inL, inR, wetL, wetR, c.kernelLeft(), c.kernelRight(), work_.l,
                   work_.r, scratch_.l, scratch_.r, n);
    }
    return;
  }
  if (hybrid_) {
    for (int32_t k = 0; k < running_; ++k) {
      CoreCnvl& c = *convolvers_[static_cast<size_t>(k)];
      c.runChainedTwoFlag(k == 0, k == 0, inL, inR, wetL, wetR, c.kernelLeft(), c.kernelRight(),
                          work_.l, work_.r, scratch_.l, scratch_.r, n);
    }
    // The hybrid convolver runs the first harmonic's tail on the plain input.
    extra.runChainedTwoFlag(true, false, inL, inR, wetL, wetR, extra.kernelLeft(),
                            extra.kernelRight(), work_.l, work_.r, scratch_.l, scratch_.r, n);
    return;
  }
  if (running_ == 1) {
    first.runBlock(inL, inR, wetL, wetR, first.kernelLeft(), first.kernelRight(), n);
    return;
  }
  for (int32_t k = 0; k < running_; ++k) {
    CoreCnvl& c = *convolvers_[static_cast<size_t>(k)];
    c.runChained(k == 0, inL, inR, wetL, wetR, c.kernelLeft(), c.kernelRight(), work_.l, work_.r,
                 scratch_.l, scratch_.r, n);
  }
}

void CorePrcs::finishBlock(const JobParams& job, int32_t position, int32_t n) {
  const double outputGain = job.outputGain;
  const double userOutputGain = job.userOutputGain;
  const double threshold = master_.protectionLevel;
  double* wetL = wetBlock_.l;
  double* wetR = wetBlock_.r;
  double* outL = scratch_.l;  // the convolvers are done with their scratch blocks
  double* outR = scratch_.r;
  // Gains, dry signal and the overload protection, sample by sample.
  bool clipped = false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t u = (position + i) & ringMask_;
    wetL[i] *= outputGain;
    wetR[i] *= outputGain;
    double yl = wetL[i] * userOutputGain;
    double yr = wetR[i] * userOutputGain;
    if (dryOn_) {
      const int32_t d = (u - offsetInUse_) & ringMask_;
      yl += inRing_.l[d] * dryGain_;
      yr += inRing_.r[d] * dryGain_;
    }
    const double al = std::fabs(yl), ar = std::fabs(yr);
    if (al > 1.0 || ar > 1.0) clipped = true;
    // Anything above the protection threshold silences the rest of the job, this sample included;
    // so does a non-finite result in either channel.
    if (!(al <= threshold) || !(ar <= threshold)) muted_ = true;
    if (muted_) yl = yr = 0.0;
    outRing_.l[u] = yl;
    outRing_.r[u] = yr;
    outL[i] = yl;
    outR[i] = yr;
  }
  if (n > 0) level_ = outL[n - 1];
  // The indicator and the time it was lit, once per block rather than per clipped sample.
  if (clipped) {
    overloadInBlock_ = true;
    if (!overload_.get()) overload_.set(true);
    overloadDays_.store(CoreTime::days(), std::memory_order_relaxed);
  }
  // The program's followers hear the input the look-ahead ahead and the wet pair.
  bool anyFollower = false;
  for (int32_t k = 0; k < 4; ++k) anyFollower = anyFollower || program_->evf(k).active();
  if (anyFollower) {
    double* aheadL = work_.l;
    double* aheadR = work_.r;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t a = (position + i + lookAheadCurrent_) & ringMask_;
      aheadL[i] = inRing_.l[a];
      aheadR[i] = inRing_.r[a];
    }
    for (int32_t k = 0; k < 4; ++k) {
      CoreEnvf& f = program_->evf(k);
      if (!f.active()) continue;
      for (int32_t i = 0; i < n; ++i) f.pushFeeds(aheadL[i], aheadR[i], wetL[i], wetR[i]);
    }
  }
  if (sideChainActive_ && program_->evf(4).active()) {
    CoreEnvf& f = program_->evf(4);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t u = (position + i) & ringMask_;
      f.pushPair(sideRing_.l[u], sideRing_.r[u]);
    }
  }
  // The engine's meters: IN_L, IN_R, OUTL, OUTR, IN_P and OUTP.
  const double* in[2] = {inBlock_.l, inBlock_.r};
  const double* out[2] = {outL, outR};
  for (int32_t m = 0; m < 4; ++m) {
    CoreEnvf& meter = *meters_[static_cast<size_t>(m)];
    if (meter.active()) meter.pushBlock(m < 2 ? in[m] : out[m - 2], n);
  }
  CoreEnvf& inP = *meters_[4];
  if (inP.active())
    for (int32_t i = 0; i < n; ++i) inP.push(0.5 * (inBlock_.l[i] + inBlock_.r[i]));
  CoreEnvf& outP = *meters_[5];
  if (outP.active()) {
    for (int32_t i = 0; i < n; ++i) {
      double mono = 0.5 * (wetL[i] + wetR[i]);
      if (mono <= 1e-150 && mono >= -1e-150) mono = 0.0;
      outP.push(mono);
    }
  }
}
