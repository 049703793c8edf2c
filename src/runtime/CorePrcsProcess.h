// The host call's audio path of CorePrcs: templates over the host's sample type, included by
// CorePrcs.h.
#pragma once

#include <cmath>

#include "runtime/CorePrcs.h"

namespace prcs_audio {
// The largest input magnitude the engine takes (+120 dBFS): the harmonic slots raise the input
// to powers, and beyond this a burst would overflow them.
constexpr double kInputLimit = 1e6;

// One input sample as the rings take it: samples of magnitude not above 1e-300 enter as 0,
// non-finite ones as 0 as well (counted in bad), and the rest is held to the input limit.
template <typename T>
inline double inputSample(T v, int32_t& bad) {
  const double d = static_cast<double>(v);
  if (!(d >= -kInputLimit && d <= kInputLimit)) {
    if (!std::isfinite(d)) {
      ++bad;
      return 0.0;
    }
    return d > 0.0 ? kInputLimit : -kInputLimit;
  }
  return (d <= 1e-300 && d >= -1e-300) ? 0.0 : d;
}
}  // namespace prcs_audio

template <typename T>
void CorePrcs::process(T** inputs, T** outputs, int32_t channels, int32_t frames, bool replacing,
                       int32_t processLevel, double tempo) {
  if (failed_ || !audioReady_ || frames <= 0 || !inputs || !outputs) return;
  if (!inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) return;
  CoreFpmd::AudioScope audioModes;
  // A call never waits for a load, a chunk, a rate change or a library step: while the engine is
  // stopped, or busy beyond a short grace, this call takes the stopped path (the same delay).
  if (stopped_.get() || !takeProcessingLock()) {
    processStopped(inputs, outputs, frames, replacing);
    return;
  }
  processRunning(inputs, outputs, channels, frames, replacing, processLevel, tempo);
}

template <typename T>
void CorePrcs::feedBypass(T** inputs, int32_t frames) {
  // Never waits: a stop or a ring change holding the bypass lock skips this call's feed.
  if (!bypassLock_->tryAcquire()) return;
  const double inGain = lastInputGain_;
  const T* inL = inputs[0];
  const T* inR = inputs[1];
  int32_t bad = 0;  // counted by the running path itself
  int32_t w = bypassWrite_, r = bypassRead_;
  for (int32_t i = 0; i < frames; ++i) {
    bypassRing_.l[w] = prcs_audio::inputSample(inL[i], bad) * inGain;
    bypassRing_.r[w] = prcs_audio::inputSample(inR[i], bad) * inGain;
    w = (w + 1) & ringMask_;
    r = (r + 1) & ringMask_;
  }
  bypassWrite_ = w;
  bypassRead_ = r;
  bypassLock_->release();
}

template <typename T>
void CorePrcs::processStopped(T** inputs, T** outputs, int32_t frames, bool replacing) {
  stopSeen_.store(true, std::memory_order_release);
  // The stopped path never waits either: while a stop, a ring change or a clear holds the bypass
  // lock (zeroing the rings), this call is silent.
  if (!bypassLock_->tryAcquire()) {
    if (replacing) {
      std::memset(outputs[0], 0, sizeof(T) * static_cast<size_t>(frames));
      std::memset(outputs[1], 0, sizeof(T) * static_cast<size_t>(frames));
    }
    return;
  }
  struct Release {
    CoreSpin& lock;
    ~Release() { lock.release(); }
  } bypass{*bypassLock_};
  // A plain delay line of the delay compensation: each sample is written before the one that
  // many samples older is read, so a delay of 0 passes the input straight through.
  const double inGain = lastInputGain_;
  const double outGain = lastUserOutputGain_ * bypassGain_;
  const T* inL = inputs[0];
  const T* inR = inputs[1];
  T* outL = outputs[0];
  T* outR = outputs[1];
  int32_t bad = 0;  // non-finite input samples
  int32_t w = bypassWrite_, r = bypassRead_;
  for (int32_t i = 0; i < frames; ++i) {
    bypassRing_.l[w] = prcs_audio::inputSample(inL[i], bad) * inGain;
    bypassRing_.r[w] = prcs_audio::inputSample(inR[i], bad) * inGain;
    const T yl = static_cast<T>(bypassRing_.l[r] * outGain);
    const T yr = static_cast<T>(bypassRing_.r[r] * outGain);
    if (replacing) {
      outL[i] = yl;
      outR[i] = yr;
    } else {
      outL[i] += yl;
      outR[i] += yr;
    }
    w = (w + 1) & ringMask_;
    r = (r + 1) & ringMask_;
  }
  bypassWrite_ = w;
  bypassRead_ = r;
  if (bad > 0) noteBadInput(bad);
}

template <typename T>
void CorePrcs::processRunning(T** inputs, T** outputs, int32_t channels, int32_t frames,
                              bool replacing, int32_t processLevel, double tempo) {
  // process() took the processing lock (takeProcessingLock); it is released on every return.
  struct Release {
    CoreSpin& lock;
    ~Release() { lock.release(); }
  } processing{*processingLock_};
  if (stopped_.get()) {  // a stop entered before this call took the lock
    processStopped(inputs, outputs, frames, replacing);
    return;
  }
  // Before the input is read into the rings (the host may process in place).
  feedBypass(inputs, frames);
  if (blink_) {
    const bool phase = blink_->isOn();
    if (phase != blinkPhase_) {
      blinkPhase_ = phase;
      readLoadMeters();
    }
  }
  selectProgramRate(processLevel);
  if (tempo > 0.0) tempo_ = tempo;
  int32_t handed = 0;
  int32_t bad = 0;  // non-finite input samples
  const bool side = channels == 4 && sideChainActive_ && sideRing_.l && inputs[2] && inputs[3];
  int32_t done = 0;
  while (done < frames) {
    updateGains();
    int32_t piece = frames - done;
    if (piece > dsp_) piece = dsp_;
    const int32_t room = inputRoom();
    if (piece > room) piece = room;
    if (piece <= 0) break;
    // Input after the input gain into the input ring (and the side chain into its own).
    const T* inL = inputs[0] + done;
    const T* inR = inputs[1] + done;
    int32_t w = inputWrite_;
    for (int32_t i = 0; i < piece; ++i) {
      inRing_.l[w] = prcs_audio::inputSample(inL[i], bad) * inputGain_;
      inRing_.r[w] = prcs_audio::inputSample(inR[i], bad) * inputGain_;
      if (side) {
        sideRing_.l[w] = prcs_audio::inputSample(inputs[2][done + i], bad) * inputGain_;
        sideRing_.r[w] = prcs_audio::inputSample(inputs[3][done + i], bad) * inputGain_;
      }
      w = (w + 1) & ringMask_;
    }
    inputWrite_ = w;
    if (threaded_) waitForOutput(piece);
    // Whole processing blocks only; the rest waits for the next piece.
    const int32_t pending = leftover_ + piece;
    const int32_t now = pending / block_ * block_;
    leftover_ = pending - now;
    if (!threaded_ && now > 0) runJob(takeJob(now));
    // The piece's frames from the output ring.
    T* outL = outputs[0] + done;
    T* outR = outputs[1] + done;
    int32_t r = outputRead_;
    for (int32_t i = 0; i < piece; ++i) {
      const T yl = static_cast<T>(outRing_.l[r]);
      const T yr = static_cast<T>(outRing_.r[r]);
      if (replacing) {
        outL[i] = yl;
        outR[i] = yr;
      } else {
        outL[i] += yl;
        outR[i] += yr;
      }
      r = (r + 1) & ringMask_;
    }
    outputRead_ = r;
    if (threaded_ && now > 0) {
      // The processing thread takes the job when the whole host block fitted in one piece.
      const bool toThread = threadMode_ && piece == frames;
      jobLock_->acquire();
      handJob(takeJob(now), toThread);
      if (toThread) handed += now;
    }
    done += piece;
  }
  if (bad > 0) noteBadInput(bad);
  if (handed > 0) sleepForLoad(handed);
  metersRefreshed_.store(true, std::memory_order_release);
}
