// The host call's audio path of CorePrcs: templates over the host's sample type, included by
// CorePrcs.h.
#pragma once

#include "runtime/CorePrcs.h"

namespace prcs_audio {
// Input samples of magnitude not above 1e-300 enter the rings as 0.
template <typename T>
inline double inputSample(T v) {
  const double d = static_cast<double>(v);
  return (d <= 1e-300 && d >= -1e-300) ? 0.0 : d;
}
}  // namespace prcs_audio

template <typename T>
void CorePrcs::process(T** inputs, T** outputs, int32_t channels, int32_t frames, bool replacing,
                       int32_t processLevel, double tempo) {
  if (failed_ || !audioReady_ || frames <= 0 || !inputs || !outputs) return;
  if (!inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) return;
  CoreFpmd::AudioScope audioModes;
  if (stopped_.get()) {
    processStopped(inputs, outputs, frames, replacing);
    return;
  }
  processRunning(inputs, outputs, channels, frames, replacing, processLevel, tempo);
}

template <typename T>
void CorePrcs::processStopped(T** inputs, T** outputs, int32_t frames, bool replacing) {
  CoreSpin::Guard bypass(*bypassLock_);
  stopSeen_.store(true, std::memory_order_release);
  // A plain delay line of the delay compensation: each sample is written before the one that
  // many samples older is read, so a delay of 0 passes the input straight through.
  const double inGain = lastInputGain_;
  const double outGain = lastUserOutputGain_ * bypassGain_;
  const T* inL = inputs[0];
  const T* inR = inputs[1];
  T* outL = outputs[0];
  T* outR = outputs[1];
  int32_t w = bypassWrite_, r = bypassRead_;
  for (int32_t i = 0; i < frames; ++i) {
    bypassRing_.l[w] = prcs_audio::inputSample(inL[i]) * inGain;
    bypassRing_.r[w] = prcs_audio::inputSample(inR[i]) * inGain;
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
}

template <typename T>
void CorePrcs::processRunning(T** inputs, T** outputs, int32_t channels, int32_t frames,
                              bool replacing, int32_t processLevel, double tempo) {
  CoreSpin::Guard processing(*processingLock_);
  if (stopped_.get()) {  // a stop entered while this call waited for the lock
    processStopped(inputs, outputs, frames, replacing);
    return;
  }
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
      inRing_.l[w] = prcs_audio::inputSample(inL[i]) * inputGain_;
      inRing_.r[w] = prcs_audio::inputSample(inR[i]) * inputGain_;
      if (side) {
        sideRing_.l[w] = prcs_audio::inputSample(inputs[2][done + i]) * inputGain_;
        sideRing_.r[w] = prcs_audio::inputSample(inputs[3][done + i]) * inputGain_;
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
  if (handed > 0) sleepForLoad(handed);
  metersRefreshed_.store(true, std::memory_order_release);
}
