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


namespace {

// One entry of the live MIDI mix table in one word, so that the audio path reads it whole and a
// learn changes it with one exchange: status (bits 0..7), controller (8..15), disabled (16),
// learn (17), and the two further values as 16-bit numbers (32..47, 48..63; only carried along).
constexpr uint64_t kMidiDisabled = uint64_t{1} << 16;
constexpr uint64_t kMidiLearn = uint64_t{1} << 17;

int32_t heldTo(int32_t v, int32_t low, int32_t high) { return std::clamp(v, low, high); }

uint64_t packMidiMix(const CoreMstr::MidiMix& m) {
  const auto status = static_cast<uint64_t>(heldTo(m.status, 128, 255));
  const auto controller = static_cast<uint64_t>(heldTo(m.controller, 0, 127));
  const auto range = static_cast<uint64_t>(static_cast<uint16_t>(heldTo(m.range, -32768, 32767)));
  const auto reserved =
      static_cast<uint64_t>(static_cast<uint16_t>(heldTo(m.reserved, -32768, 32767)));
  return status | controller << 8 | (m.disabled ? kMidiDisabled : 0) | (m.learn ? kMidiLearn : 0) |
         range << 32 | reserved << 48;
}

int32_t midiStatus(uint64_t w) { return static_cast<int32_t>(w & 0xFF); }
int32_t midiController(uint64_t w) { return static_cast<int32_t>((w >> 8) & 0xFF); }

CoreMstr::MidiMix unpackMidiMix(uint64_t w) {
  CoreMstr::MidiMix m;
  m.status = midiStatus(w);
  m.controller = midiController(w);
  m.disabled = (w & kMidiDisabled) != 0;
  m.learn = (w & kMidiLearn) != 0;
  m.range = static_cast<int16_t>(static_cast<uint16_t>(w >> 32));
  m.reserved = static_cast<int16_t>(static_cast<uint16_t>(w >> 48));
  return m;
}

bool validMix(int32_t entry) { return entry >= 0 && entry < 8; }

}  // namespace

void CorePrcs::takeMidiMixFromMaster() {
  for (size_t n = 0; n < midiTable_.size(); ++n)
    midiTable_[n].store(packMidiMix(master_.midiMix[n]), std::memory_order_release);
}

void CorePrcs::keepMidiMixInMaster() {
  for (size_t n = 0; n < midiTable_.size(); ++n) {
    CoreMstr::MidiMix m = unpackMidiMix(midiTable_[n].load(std::memory_order_acquire));
    m.learn = false;  // a learn still waiting is not a setting
    master_.midiMix[n] = m;
  }
}

CoreMstr::MidiMix CorePrcs::midiMix(int32_t entry) const {
  if (!validMix(entry)) return CoreMstr::MidiMix{};
  return unpackMidiMix(midiTable_[static_cast<size_t>(entry)].load(std::memory_order_acquire));
}

void CorePrcs::setMidiMix(int32_t entry, const CoreMstr::MidiMix& m) {
  if (failed_ || !validMix(entry)) return;
  midiTable_[static_cast<size_t>(entry)].store(packMidiMix(m), std::memory_order_release);
  masterChanged_ = true;
}

void CorePrcs::setMidiLearn(int32_t entry, bool on) {
  if (failed_ || !validMix(entry)) return;
  std::atomic<uint64_t>& w = midiTable_[static_cast<size_t>(entry)];
  if (on)
    w.fetch_or(kMidiLearn, std::memory_order_acq_rel);
  else
    w.fetch_and(~kMidiLearn, std::memory_order_acq_rel);
}

int32_t CorePrcs::midiChannelSeen(int32_t entry) const {
  return validMix(entry) ? midiChannel_[static_cast<size_t>(entry)].load() : 0;
}

int32_t CorePrcs::midiValueSeen(int32_t entry) const {
  return validMix(entry) ? midiValue_[static_cast<size_t>(entry)].load() : 0;
}

uint32_t CorePrcs::midiActivity(int32_t entry) const {
  return validMix(entry) ? midiActivity_[static_cast<size_t>(entry)].load() : 0;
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
  evaluateParameters();
}

void CorePrcs::evaluateParameters() {
  if (bootPending_.get() || !program_) return;
  // The editing thread never waits for the audio path: the pass runs only when neither a host
  // call, a processing job nor a program load holds the engine at this moment (so a MIDI mix
  // event that falls due inside a job skips it).
  if (!processingLock_->tryAcquire()) return;
  if (!jobLock_->tryAcquire()) {
    processingLock_->release();
    return;
  }
  if (program_->loaded) {
    // A tick of length 0 refreshes the modulators' sources without advancing them; the level is
    // the one the next tick will see, so that LSTO does not jump in between.
    program_->tick(false, 0.0, level_, tempo_);
    program_->evaluateParameters();
  }
  jobLock_->release();
  processingLock_->release();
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
  CoreSpin::Guard g(*midiLock_);  // the queue, shared with the processing job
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
  const int32_t mixes = std::min<int32_t>(CoreProg::kMixes, static_cast<int32_t>(midiTable_.size()));
  for (int32_t n = 0; n < mixes; ++n) {
    const auto i = static_cast<size_t>(n);
    uint64_t w = midiTable_[i].load(std::memory_order_acquire);
    // A learning entry takes this event's status and controller. The master page may change the
    // entry at the same moment: the exchange then fails and the entry is looked at again.
    while (w & kMidiLearn) {
      const uint64_t learned = (w & ~(kMidiLearn | 0xFFFFu)) | static_cast<uint64_t>(status) |
                               static_cast<uint64_t>(d1) << 8;
      if (midiTable_[i].compare_exchange_weak(w, learned, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
        w = learned;
        masterChanged_.store(true, std::memory_order_release);
        break;
      }
    }
    if ((w & kMidiDisabled) || midiStatus(w) != status || midiController(w) != d1) continue;
    midiChannel_[i].store(channel + 1, std::memory_order_relaxed);
    midiValue_[i].store(value, std::memory_order_relaxed);
    midiActivity_[i].fetch_add(1, std::memory_order_release);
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
  {
    // No load runs meanwhile, so the location, the program and the fallback mark agree; the
    // engine's own locks are not taken (the audio path never waits for a chunk).
    ProgramGuard program(*this);
    if (fallback_) {
      // The location that failed stays the session's program until another one loads: the
      // chunk the host restored, as it came, or the location as the library keeps it.
      if (!restoredChunk_.empty()) {
        text = restoredChunk_;
      } else if (modified_) {
        text = library_->chunkText();
        // Its program cannot be read at all (a broken program archive): the chunk still selects
        // the location, so that the session finds it again once the file is repaired.
        if (text.trim() == "NOCHUNK")
          text = CoreStrg("<SETUP><SELECTEDPROGRAM> ") + CoreStrg(currentLocation_.load()) +
                 CoreStrg(" </SELECTEDPROGRAM></SETUP>");
      }
    } else {
      keepRunningEdits();
      if (modified_) text = library_->chunkText();
    }
  }
  CoreLogr::trace(CoreStrg("getck:") + text, 0, 7);
  return text;
}

void CorePrcs::keepRunningEdits() {
  const int32_t n = currentLocation_;
  if (!program_->loaded || !library_->used(n)) return;
  const CoreStrg stored = library_->programText(n);  // may read the program file
  if (stored == "0") return;
  CoreXmld document;
  CoreXnod* root = nullptr;
  try {
    root = document.parseText(stored);
  } catch (const CoreAnsx&) {
    return;
  }
  if (!root || !root->findChild(CoreStrg("PROGRAM"))) return;
  // What the host can edit lives in the user controls, each read under its own lock (held for a
  // single read, as the control thread's automation reads them); the program lock keeps the
  // program itself (its presets, its loaded mark) from changing. The engine's locks are not
  // taken: an audio thread that processes without pause would keep this request waiting, and
  // the processing would meet a held lock for nothing.
  CorePfmt::write(*program_, root);
  const CoreStrg edited = document.serialize(false, false);
  // Stored only when something changed, and without deleting the location's header cache.
  if (!(edited == stored)) library_->keepChunkProgram(n, edited);
}

void CorePrcs::restoreChunk(const CoreStrg& text) {
  if (failed_) return;
  modified_ = true;
  // The start runs to its end first, also for "NOCHUNK": the start's own loads then stand.
  if (finishBoot()) return;  // the start could not finish: nothing is loaded
  if (text.trim() == "NOCHUNK") return;
  ProgramGuard program(*this);
  const int32_t n = library_->takeChunk(text);
  if (n < 0) return;
  loadProgram(n);
  currentLocation_ = n;
  library_->setCurrentLocation(n);
  // A restore that fell back keeps what the host gave, for the next chunk request.
  restoredChunk_ = fallback_ ? text : CoreStrg("");
}

int32_t CorePrcs::publishChunk(const CoreStrg& text, void** data) {
  if (!data) return 0;
  *data = nullptr;
  if (failed_ || !chunkBlock_) return 0;
  CoreSpin::Guard chunk(*chunkLock_);
  const int64_t needed = int64_t{text.length()} + 1;
  const char* bytes = text.text();
  int64_t length = text.length();
  char* block = chunkBlock_;
  int32_t size = kChunkBytes;
  if (needed > kChunkBytes) {
    // A larger text gets a block of its own size: VST 2.4 chunks have any size, and the host
    // keeps all of it. The block lives until a later request needs a larger one, or the engine
    // goes.
    if (needed > int64_t{INT32_MAX} - CorePool::kSlack) {
      bytes = "NOCHUNK";
      length = 7;
    } else {
      if (grownChunk_.size < needed) {
        char* fresh = nullptr;
        try {
          fresh = static_cast<char*>(
              pool_->allocate(CorePool::kChar, static_cast<int32_t>(needed), "PRCS"));
        } catch (...) {
          fresh = nullptr;
        }
        if (fresh) {
          if (grownChunk_.bytes) pool_->release(grownChunk_.bytes);
          grownChunk_.pool = pool_;
          grownChunk_.bytes = fresh;
          grownChunk_.size = static_cast<int32_t>(needed);
        }
      }
      if (grownChunk_.size >= needed) {
        block = grownChunk_.bytes;
        size = static_cast<int32_t>(needed);
      } else {
        CoreLogr::error(CoreStrg("chunk of ") + CoreStrg(static_cast<int32_t>(needed)) +
                            CoreStrg(" bytes not allocated: NOCHUNK"), 1);
        bytes = "NOCHUNK";
        length = 7;
      }
    }
  }
  if (block == chunkBlock_) std::memset(block, 0, kChunkBytes);
  std::memcpy(block, bytes, static_cast<size_t>(length));
  block[length] = '\0';
  *data = block;
  return size;
}

CorePrcs::PoolBlock::~PoolBlock() {
  if (pool && bytes) pool->release(bytes);
}

CoreStrg CorePrcs::loadFailure() const {
  CoreSpin::Guard g(failureLock_);
  return lastFailure_;
}

bool CorePrcs::takeProcessingLock() {
  if (processingLock_->tryAcquire()) return true;
  // Holders of a few microseconds (a parameter's zero-length tick, the control thread's tick,
  // a block-size change) are waited for by spinning; a longer holder is not waited for.
  constexpr auto kGrace = std::chrono::microseconds(200);
  const auto until = std::chrono::steady_clock::now() + kGrace;
  do {
    for (int32_t i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (processingLock_->counter() > 0 && processingLock_->tryAcquire()) return true;
  } while (std::chrono::steady_clock::now() < until);
  busyCalls_.fetch_add(1, std::memory_order_relaxed);
  return false;
}
