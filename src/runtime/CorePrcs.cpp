#include "runtime/CorePrcs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "base/CoreSigp.h"
#include "base/CoreSpin.h"
#include "base/CoreTime.h"
#include "docstore/CoreFsys.h"
#include "programs/CoreProg.h"

namespace {

int32_t toInt(double v) {
  if (!std::isfinite(v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

CorePrcs::CorePrcs(CorePool* pool, const CoreStrg& codeFolder, int32_t sampleRate, CoreBlnk* blink,
                   const CoreStrg& moduleName, CoreFsys* fsys, const CoreStrg& masterText)
    : pool_(pool),
      codeFolder_(codeFolder),
      moduleName_(moduleName),
      blink_(blink),
      fsys_(fsys),
      engineRate_(sampleRate),
      hostRate_(sampleRate),
      processingLock_(std::make_unique<CoreSpin>()),
      jobLock_(std::make_unique<CoreSpin>()) {
  try {
    construct(masterText);
  } catch (...) {
    failed_ = true;
    CoreLogr::error(CoreStrg("CorePrcs construction failed"), 1);
  }
}

CorePrcs::~CorePrcs() {
  if (threaded_ && !failed_) {
    requestStop();
    join();
  }
  if (!pool_) return;
  if (chunkBlock_) pool_->release(chunkBlock_);
  for (Pair* p : {&inRing_, &outRing_, &bypassRing_, &sideRing_, &feedback_, &inBlock_, &wetBlock_}) {
    if (p->l) pool_->release(p->l);
    if (p->r) pool_->release(p->r);
  }
}

void CorePrcs::construct(const CoreStrg& masterText) {
  // Master settings: defaults, file (or the given text), installer merge, derived values.
  master_.read(codeFolder_, moduleName_, masterText, engineRate_);
  CoreLogr::setFolder(master_.dataFolder());
  CoreLogr::setLevel(static_cast<int16_t>(master_.debugLevel));
  master_.dump(engineRate_);
  CoreLogr::trace(CoreStrg("DELAY COMPENSATION:") + CoreStrg(master_.delayCompensation), 0, 3);
  hostBlockSize_ = master_.threadsMinDim;

  // A data path that names an archive is loaded into the archive manager; its folder becomes the
  // manager's base folder. A data path that is a plain folder loads nothing.
  if (master_.dataPathGiven && fsys_) {
    fsys_->setBaseFolder(master_.dataPath.folder());
    fsys_->loadArchive(master_.dataPath, CoreStrg("0"), false, nullptr);
  }

  if (master_.ippThreads > 0) CoreSigp::setNumThreads(master_.ippThreads);

  chunkBlock_ = static_cast<char*>(pool_->allocate(CorePool::kChar, kChunkBytes, "PRCS"));
  program_ = std::make_unique<CoreProg>(pool_, master_.hDimMax, engineRate_, blink_);
  makeAudioPath();
  threaded_ = master_.threads > 0;
  decideThreadMode(dsp_, false);
  if (threaded_) start();
}

// ---- audio path ------------------------------------------------------------------------------

namespace {

constexpr const char* kAudioTag = "PRCS";
constexpr double kTrimUnit = 65463.61740672747;

}  // namespace

void CorePrcs::makeAudioPath() {
  dsp_ = master_.dspBuffer;
  block_ = dsp_;
  // The ring must hold the whole delay plus a block in flight on each side; a configured ring
  // shorter than that is lengthened rather than letting the indices overrun each other.
  const int64_t needed = int64_t{master_.delayCompensation} + 2LL * master_.processingBuffer +
                         master_.lookAheadSamples + 4LL * dsp_;
  ringLength_ = std::max(master_.workBuffer, CoreMstr::roundUpPowerOfTwo(needed));
  if (ringLength_ != master_.workBuffer)
    CoreLogr::trace(CoreStrg("WORKBUFFER raised to ") + CoreStrg(ringLength_), 0, 2);
  ringMask_ = ringLength_ - 1;
  auto pair = [&](Pair& p, int32_t n) {
    p.l = pool_->allocateAs<double>(CorePool::kReal64, n, kAudioTag);
    p.r = pool_->allocateAs<double>(CorePool::kReal64, n, kAudioTag);
  };
  pair(inRing_, ringLength_);
  pair(outRing_, ringLength_);
  pair(bypassRing_, ringLength_);
  pair(sideRing_, ringLength_);
  pair(feedback_, dsp_);
  pair(inBlock_, dsp_);
  pair(wetBlock_, dsp_);
  static const char* const names[6] = {"IN_L", "IN_R", "OUTL", "OUTR", "IN_P", "OUTP"};
  for (int32_t i = 0; i < 6; ++i)
    meters_[static_cast<size_t>(i)] =
        std::make_unique<CoreEnvf>(*pool_, CoreStrg(names[i]), false, nullptr, nullptr, nullptr,
                                   nullptr);
  tempo_ = master_.bpmDefault;
  resetAudioIndices();
  applyProgramRate(master_.programRate);
  audioReady_ = true;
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
  CoreLogr::trace(CoreStrg("slow PROG RATE ") + CoreStrg(slowPeriod_), 0, 2);
  CoreLogr::trace(CoreStrg("fast PROG RATE ") + CoreStrg(fastPeriod_), 0, 2);
}

void CorePrcs::setLatency(int32_t largestSlotOffset) {
  // The delay through the engine may shrink by the kernels' leading offset, but never below what
  // one processing block needs to be ready in time.
  int32_t a = std::max(0, largestSlotOffset);
  a = std::min(a, offsetInUse_ + dsp_ - block_);
  inputWrite_ = (inputWrite_ + offsetInUse_ - a) & ringMask_;
  const int32_t start = ((inputWrite_ - lookAheadMax_) & ringMask_) / dsp_ * dsp_;
  outputLimit_ = start;
  processRead_ = start;
  leftover_ = (inputWrite_ - lookAheadMax_ - start) & ringMask_;
  offsetInUse_ = a;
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
  zero(bypassRing_, ringLength_);
  zero(sideRing_, ringLength_);
  zero(feedback_, dsp_);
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

bool CorePrcs::takeTickRan() {
  if (!jobLock_->tryAcquire()) return false;
  const bool ran = tickRan_;
  tickRan_ = false;
  jobLock_->release();
  return ran;
}

double CorePrcs::meterOutput(int32_t i) const {
  if (i < 0 || i >= 6 || !meters_[static_cast<size_t>(i)]) return 0.0;
  return meters_[static_cast<size_t>(i)]->output();
}

void CorePrcs::writeAudioLog() {
  const int32_t period = pendingRateLog_.exchange(0);
  if (period > 0) CoreLogr::trace(CoreStrg("actual PROG RATE ") + CoreStrg(period), 0, 2);
}

void CorePrcs::selectProgramRate(int32_t processLevel) {
  const int32_t key = processLevel | master_.fixedQuality;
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

void CorePrcs::updateGains() {
  const CoreProg::Header& h = program_->header;
  inputGain_ = 2.0 * program_->userControl(CoreUctl::kGainIn).getNormalized(false) * h.gainPadIn;
  if (!h.gainPadInTrimSource.empty())
    inputGain_ *= trimCompensation(program_->trimInControl().value());
  userOutputGain_ = 2.0 * program_->userControl(CoreUctl::kGainOut).getNormalized(false);
  outputGain_ = h.gainPadOut;
  if (!h.gainPadOutTrimSource.empty())
    outputGain_ /= trimCompensation(program_->trimOutControl().value());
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

void CorePrcs::body() {
  CoreFpmd::setThreadAudioModes();
  while (!stopRequested()) {
    if (!jobEvent_.waitFor(1)) continue;
    jobEvent_.reset();
    switch (jobType_.load(std::memory_order_acquire)) {
      case kJobProcess: runJob(job_); break;
      default: break;
    }
    jobType_.store(kJobNone, std::memory_order_release);
    jobLock_->release();
  }
  CoreLogr::trace(CoreStrg("CorePrcs thread died"), 0, 7);
}

void CorePrcs::decideThreadMode(int32_t latency, bool gpuInUse) {
  latency_ = latency > 0 ? latency : dsp_;
  if (gpuInUse)
    threadMode_ = threaded_;
  else if (threaded_)
    threadMode_ = (master_.autoThread ? hostBlockSize_ : master_.threadsMinDim) < latency_;
  else
    threadMode_ = false;
  block_ = threadMode_ ? dsp_ : std::min(latency_, dsp_);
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
  if (job.rateChanged) countdown_ = 0;
  muted_ = false;
  const int32_t samples = job.samples;
  int32_t position = job.start;
  for (int32_t done = 0; done < samples; done += block_) {
    const int32_t n = block_;
    // Feedback: the previous block's output, unless it went into overload.
    if (feedbackOn_ && !overloadInBlock_) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t u = (position + i) & ringMask_;
        inRing_.l[u] -= feedback_.l[i] * feedbackGain_;
        inRing_.r[u] -= feedback_.r[i] * feedbackGain_;
      }
    }
    while (countdown_ < 1) {
      countdown_ += job.period;
      applyMidi(job.period);
      programTick(job);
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
  (void)inL;
  (void)inR;
  // Without a loaded program no harmonic convolver runs and the wet signal is silent.
  std::memset(wetL, 0, sizeof(double) * static_cast<size_t>(n));
  std::memset(wetR, 0, sizeof(double) * static_cast<size_t>(n));
}

void CorePrcs::finishBlock(const JobParams& job, int32_t position, int32_t n) {
  const double outputGain = job.outputGain;
  const double userOutputGain = job.userOutputGain;
  const double threshold = master_.protectionLevel;
  const bool side = sideChainActive_;
  CoreEnvf& inLMeter = *meters_[0];
  CoreEnvf& inRMeter = *meters_[1];
  CoreEnvf& outLMeter = *meters_[2];
  CoreEnvf& outRMeter = *meters_[3];
  CoreEnvf& inPMeter = *meters_[4];
  CoreEnvf& outPMeter = *meters_[5];
  for (int32_t i = 0; i < n; ++i) {
    const int32_t u = (position + i) & ringMask_;
    const double wetL = wetBlock_.l[i] * outputGain;
    const double wetR = wetBlock_.r[i] * outputGain;
    double mono = 0.5 * (wetL + wetR);
    if (mono <= 1e-150 && mono >= -1e-150) mono = 0.0;
    outPMeter.push(mono);
    double yl = wetL * userOutputGain;
    double yr = wetR * userOutputGain;
    if (dryOn_) {
      const int32_t d = (u - offsetInUse_) & ringMask_;
      yl += inRing_.l[d] * dryGain_;
      yr += inRing_.r[d] * dryGain_;
    }
    const double peak = std::max(std::fabs(yl), std::fabs(yr));
    if (peak > 1.0) {
      if (!overload_.get()) overload_.set(true);
      overloadTime_ = CoreTime::days();
      overloadInBlock_ = true;
    }
    // Anything above the protection threshold silences the rest of the job, this sample included.
    if (peak > threshold || !(peak == peak)) muted_ = true;
    if (muted_) yl = yr = 0.0;
    outRing_.l[u] = yl;
    outRing_.r[u] = yr;
    feedback_.l[i] = yl;
    feedback_.r[i] = yr;
    const double inL = inRing_.l[u];
    const double inR = inRing_.r[u];
    const int32_t ahead = (u + lookAheadCurrent_) & ringMask_;
    for (int32_t k = 0; k < 4; ++k)
      program_->evf(k).pushFeeds(inRing_.l[ahead], inRing_.r[ahead], wetL, wetR);
    if (side) program_->evf(4).pushPair(sideRing_.l[u], sideRing_.r[u]);
    inLMeter.push(inL);
    inRMeter.push(inR);
    outLMeter.push(yl);
    outRMeter.push(yr);
    inPMeter.push(0.5 * (inL + inR));
    level_ = yl;
  }
}

void CorePrcs::setUserControl(int32_t index, double normalized, bool liveSlot) {
  if (!program_ || index < 0 || index >= CoreUctl::kControls) return;
  CoreUctl& c = program_->userControl(index);
  const double before = c.getNormalized(false);
  c.setNormalized(normalized, liveSlot);
  if (c.getNormalized(false) != before) {
    modified_ = true;
    overload_.set(false);
  }
}

CoreStrg CorePrcs::userControlValueText(int32_t index) {
  CoreUctl& c = program_->userControl(index);
  char text[32];
  if (index >= CoreUctl::kGainIn) {
    // The gains show the level they give: 20 log10(2 x position), as the program file keeps it.
    const double p = c.getNormalized(true);
    if (p <= 0.0) return CoreStrg("-inf");
    formatCLocale(text, sizeof text, "%.1f", 20.0 * std::log10(2.0 * p));
  } else {
    formatCLocale(text, sizeof text, "%.2f", c.getRaw(true));
  }
  return CoreStrg(text);
}

void CorePrcs::midiEvent(uint32_t packed, int32_t delta) {
  if (bootPending_.get()) return;  // dropped while the boot is pending
  if (delta <= 0) {
    applyMidiEvent(packed);
    return;
  }
  CoreSpin::Guard g(*midiLock_);
  if (midiCount_ == kMidiQueue) {
    // A full queue makes room by applying its oldest event now rather than dropping one.
    applyMidiEvent(midi_[0].packed);
    for (int32_t i = 1; i < midiCount_; ++i) midi_[i - 1] = midi_[i];
    --midiCount_;
  }
  midi_[midiCount_++] = MidiPending{packed, delta};
}

void CorePrcs::applyMidi(int32_t period) {
  CoreSpin::Guard g(*midiLock_);
  int32_t kept = 0;
  for (int32_t i = 0; i < midiCount_; ++i) {
    MidiPending e = midi_[i];
    if (period >= 0) e.delta -= period;
    if (period < 0 || e.delta <= 0)
      applyMidiEvent(e.packed);
    else
      midi_[kept++] = e;
  }
  midiCount_ = kept;
}

void CorePrcs::applyMidiEvent(uint32_t packed) {
  if (!program_) return;
  const int32_t channel = static_cast<int32_t>(packed & 0xFF);
  const int32_t status = static_cast<int32_t>((packed >> 8) & 0xFF);
  const int32_t d1 = static_cast<int32_t>((packed >> 16) & 0xFF);
  const int32_t value = static_cast<int32_t>((packed >> 24) & 0xFF);
  for (int32_t n = 0; n < CoreProg::kMixes; ++n) {
    CoreMstr::MidiMix& m = master_.midiMix[static_cast<size_t>(n)];
    if (m.learn) {
      m.learn = false;
      m.status = status;
      m.controller = d1;
    }
    if (m.disabled || m.status != status || m.controller != d1) continue;
    midiChannel_[n] = channel + 1;
    midiValue_[n] = value;
    setUserControl(n, value / 127.0, true);
  }
}

bool CorePrcs::userControlTakenOver(int32_t index) const {
  if (!program_ || index < 0 || index >= CoreUctl::kControls) return false;
  return program_->userControl(index).activeSlot() != 0;
}

int32_t CorePrcs::tailSize() { return 0; }

CoreStrg CorePrcs::chunkText() {
  // Until a location has been loaded or a control changed there is nothing to restore.
  return CoreStrg("NOCHUNK");
}

void CorePrcs::restoreChunk(const CoreStrg& text) {
  if (failed_) return;
  modified_ = true;
  if (text.trim() == "NOCHUNK") return;
  // A chunk is taken only by a started engine; the start stages come with the library.
  if (bootPending_.get()) return;
}

template <typename F>
void CorePrcs::underEngineLocks(F&& change) {
  processingLock_->acquire();
  jobLock_->acquire();
  change();
  jobLock_->release();
  processingLock_->release();
}

void CorePrcs::controlRateUpdate(int32_t rate) {
  hostRate_ = rate;
  if (bootPending_.get() || stopped_.get()) return;
  // Only when the audio path is idle at this moment: the control thread never waits for it.
  if (!processingLock_->tryAcquire()) return;
  if (!jobLock_->tryAcquire()) {
    processingLock_->release();
    return;
  }
  if (rate > 0 && rate != engineRate_) {
    engineRate_ = rate;
    program_->setSampleRate(rate);
    master_.derive(rate);
    if (audioReady_) applyProgramRate(master_.programRate);
    CoreLogr::trace(CoreStrg("updgu *rate:") + CoreStrg(rate), 0, 3);
  }
  // One tick without a vector update refreshes the modulators' sources.
  program_->tick(false, 0.0, 0.0, tempo_);
  tickRan_ = true;
  jobLock_->release();
  processingLock_->release();
}

void CorePrcs::setRate(int32_t rate, const char* logText) {
  if (rate <= 0) return;
  const int32_t old = engineRate_;
  CoreLogr::trace(CoreStrg(logText) + CoreStrg(old), 0, 3);
  if (rate == old) return;
  underEngineLocks([&] {
    engineRate_ = rate;
    master_.derive(rate);
    if (audioReady_) applyProgramRate(master_.programRate);
  });
}

// ---- numbered settings -----------------------------------------------------------------------

double CorePrcs::getReal(int32_t number, int32_t index) {
  if (failed_) return 0.0;
  switch (number) {
    case kAheadLength:
      return engineRate_ > 0 ? master_.lookAheadSamples * 1e6 / engineRate_ : 0.0;
    case kBpmDefault: return master_.bpmDefault;
    case kProcessingBlockMicros:
      return engineRate_ > 0 ? 64.0 * master_.dspBuffer * 1e6 / engineRate_ : 0.0;
    case kUserControlActive:
    case kUserControlLive:
    case kUserControlReported:
      if (!program_ || index < 0 || index >= CoreUctl::kControls) return 0.0;
      if (number == kUserControlReported) return program_->userControl(index).reported();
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
      underEngineLocks([&] {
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
    default: return false;
  }
}

void CorePrcs::setFlag(int32_t number, bool value, int32_t) {
  if (failed_) return;
  switch (number) {
    case kMasterChanged: case kScanBoot: case kFastBoot: case kNoDrop: case kAutoThread: case kMode:
      if (bootPending_.get()) return;  // the boot owns these until it has run
      break;
    default: break;
  }
  switch (number) {
    case kMasterChanged: masterChanged_ = value; break;
    case kScanBoot: master_.scanBoot = value; break;
    case kFastBoot: master_.fastBoot = value; break;
    case kNoDrop: master_.noDrop = value; break;
    case kAutoThread: master_.autoThread = value; break;
    case kMode: master_.mode = value; break;
    case kSideChainPermission: sideChainPermission_ = value; break;
    case kNotStarted: notStarted_.set(value); break;
    default: break;
  }
}

int32_t CorePrcs::get32(int32_t number, int32_t index) {
  if (failed_) return 0;
  switch (number) {
    case kRateConversion: return master_.rateConversion;
    case kSampleRate: return engineRate_;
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
    case kSampleRate: setRate(value, "beanrate *rate: "); break;
    case kControlRate: controlRateUpdate(value); break;
    case kHostRate:
      hostRate_ = value;
      setRate(value, "irate *rate:");
      break;
    case kProgramRate:
      masterChanged_ = true;
      underEngineLocks([&] {
        master_.programRate = value;
        if (audioReady_) applyProgramRate(value);
      });
      break;
    case kHostBlockSize:
      if (bootPending_.get() || value == hostBlockSize_) return;
      underEngineLocks([&] {
        hostBlockSize_ = value;
        decideThreadMode(latency_, gpuInUse_);
      });
      break;
    case kMidiEvent: midiEvent(static_cast<uint32_t>(value), index); break;
    case kControlScaleSetting:
      if (program_ && index >= 0 && index < CoreUctl::kControls && value > 0)
        program_->userControl(index).setTravel(value);
      break;
    default: set32Field(number, value, index); break;
  }
}

void CorePrcs::set32Field(int32_t number, int32_t value, int32_t index) {
  if (failed_) return;
  switch (number) {
    case kGuiRate: master_.guiRate = value; break;
    case kForceOffset:
      master_.forceOffset = value;
      master_.derive(engineRate_);
      break;
    case kCurrentLocation: currentLocation_ = value; break;
    case kLengthLimits:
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
      underEngineLocks([&] { master_.exportAudioQuality = value; });
      break;
    case kOTimeD:
      if (value > 0) underEngineLocks([&] { master_.oTimeD = value; });
      break;
    case kOFreqD: underEngineLocks([&] { master_.oFreqD = value; }); break;
    case kHDim: underEngineLocks([&] { master_.hDim = value; }); break;
    default: break;
  }
}

CoreStrg CorePrcs::getText(int32_t number, int32_t index) {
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
    case kUserControlName:
    case kUserControlValueText:
    case kUserControlUnit: {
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
      master_.skinName = value.fileName(false);
      break;
    default: break;
  }
}

void CorePrcs::command(int32_t number, int32_t) {
  if (failed_) return;
  switch (number) {
    case kSaveMaster:
      if (master_.save(engineRate_)) masterChanged_ = false;
      break;
    case kClearAudio: underEngineLocks([&] { clearAudioState(); }); break;
    default: break;
  }
}
