// Host services: user controls, the MIDI mix, the tail size and the host chunk.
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
  CoreSpin::Guard g(*midiLock_);  // the mix table and the queue, shared with the audio path
  if (delta <= 0) {
    applyMidiEvent(packed);
    return;
  }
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

int32_t CorePrcs::tailSize() {
  if (failed_ || bootPending_.get() || stopped_.get()) return 0;
  CoreSpin::Guard processing(*processingLock_);
  return program_ && program_->loaded ? program_->largestKernel : 0;
}

CoreStrg CorePrcs::chunkText() {
  if (failed_ || bootPending_.get()) return CoreStrg("NOCHUNK");
  CoreStrg text("NOCHUNK");
  underLocks([&] {
    const int32_t n = currentLocation_;
    if (!fallback_ && program_->loaded && library_->used(n)) {
      // The running program's edits go into its document, and that into its location.
      CoreXmld document;
      CoreXnod* root = document.parseText(library_->programText(n));
      if (root) {
        CorePfmt::write(*program_, root);
        library_->storeProgram(n, document.serialize(false, false), false);
      }
    }
    if (modified_ && !fallback_) text = library_->chunkText();
  });
  CoreLogr::trace(CoreStrg("getck:") + text, 0, 7);
  return text;
}

void CorePrcs::restoreChunk(const CoreStrg& text) {
  if (failed_) return;
  modified_ = true;
  if (text.trim() == "NOCHUNK") return;
  if (finishBoot()) return;  // the start could not finish: nothing is loaded
  const int32_t n = library_->takeChunk(text);
  if (n < 0) return;
  loadProgram(n);
  currentLocation_ = n;
  library_->setCurrentLocation(n);
}
