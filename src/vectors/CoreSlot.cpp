/*
 * Manages the kernels of one slot from read to run time. The loader sets the links and timing
 * values and the memory, then calls computeDimensions, makeFadeWindows and, once the root's pairs
 * exist, recordOutputs. setMode picks the active length and fades, and refreshFaded copies a root
 * pair into its faded copy and fades it there. Windows and faded copies remember the memory they
 * were made through, so they are released through it even after memory changes. changeLength and
 * changeFade redo this at run time and flag the hybrid peer.
 */
#include "vectors/CoreSlot.h"

#include <algorithm>
#include <vector>

#include "base/CoreLogr.h"
#include "modulation/CoreFlsh.h"

CoreSlot::~CoreSlot() { clear(); }

void CoreSlot::releaseKernels() {
  // The faded copies and windows go first, then the root's output pairs and file kernels. The tree
  // itself stays.
  releaseFaded();
  releaseWindows();
  if (root) {
    root->free();
    root->releaseFileKernels();
  }
  loaded = false;
  fileKernelLength = 0;
}

void CoreSlot::clear() {
  releaseKernels();
  root.reset();
  used = false;
  secondSet = false;
  trainThreshold = 0.0;
  // Timing values return to 1 and the limits to 0, the values a fresh slot starts with.
  iVtoffset = iVtfadein = iVtfadeout = iVtfadeoutext = 1;
  iVtlimitsize = iVtlimitsizeext = 0;
  timeSetting = frequencySetting = 0;
  longestFile = longestTail = longestPlaced = 0;
  shortKernel = loaded = false;
  fileCount = 0;
  iVirn2dim = iVirn3dim = iVirn3blockdim = iVirn3paddim = iVirmaxdim = 0;
  minimalTime = minimalFrequency = largestTime = largestFrequency = 0;
  dimensionsChanged = false;
  frequencyMode_ = false;
  activeLength_ = activeFadeIn_ = activeFadeOut_ = 0;
  activeFadeOutW_ = nullptr;
  refreshDue = true;
  index = 0;
  hybrid = raw = forceHybrid = smoothing = false;
  peer = nullptr;
  // With memory null, window() and recordOutputs make nothing until the loader sets it again.
  memory = nullptr;
}

int32_t CoreSlot::powerOfTwo(int32_t n) {
  if (n >= 2 && (n & (n - 1)) == 0) return n;
  int32_t digits = 0;
  // Negative input counts as 0. The loop counts binary digits: 1255 has 11, giving 2048.
  for (uint32_t v = static_cast<uint32_t>(n < 0 ? 0 : n); v; v >>= 1) ++digits;
  // Capped at 2^30 because 1 << 31 does not fit an int32_t.
  if (digits >= 30) return 1 << 30;
  return 1 << digits;
}

bool CoreSlot::computeDimensions(int32_t timeLimit, int32_t frequencyLimit) {
  const bool changed = timeLimit != iVtlimitsize || frequencyLimit != iVtlimitsizeext;
  iVtlimitsize = timeLimit;
  iVtlimitsizeext = frequencyLimit;
  // Example: offset 1, fade-in 1, fade-out 1 and tail 1000 give B 1 and C 3. A limit of 512 gives
  // iVirn2dim 512. An extended limit of 2048 gives iVirn3dim max(1000, 3, 512) = 1000.
  const int32_t B = std::max(iVtoffset, iVtfadein);
  const int32_t tail = longestTail;
  const int32_t C = iVtfadeout + B + 1;
  const int32_t G = iVtfadeoutext + B + 1;
  const int32_t before[5] = {iVirn2dim, iVirn3dim, iVirn3blockdim, iVirn3paddim, iVirmaxdim};
  iVirn2dim = std::max(std::min(iVtlimitsize, tail), C);
  // Rounds up to a multiple of 4: 513 becomes 516. Zero stays zero.
  if (iVirn2dim > 0) iVirn2dim = (iVirn2dim + 3) / 4 * 4;
  iVirn3dim = std::max({std::min(iVtlimitsizeext, tail), G, iVirn2dim});
  if (fileKernelLength > 0) {
    // A change after the read: the file kernels keep the length they were placed with, and
    // blending never reads past them (a longer limit may round past the longest tail).
    iVirn2dim = std::min(iVirn2dim, fileKernelLength);
    iVirn3dim = std::min(iVirn3dim, fileKernelLength);
  }
  // Continuing the example: 1000 / 4 = 250 gives 256, held within 128..8192. The padded length is
  // powerOfTwo(256 + 1000 - 1 = 1255) = 2048.
  const int32_t b = powerOfTwo(iVirn3dim / 4);
  iVirn3blockdim = std::min(std::max(b, minBlock), maxBlock);
  iVirn3paddim = powerOfTwo(iVirn3blockdim + iVirn3dim - 1);
  // Before the read, iVirmaxdim is max(1000, 2048) = 2048 in the example. After it, the placed
  // length rules.
  iVirmaxdim = fileKernelLength > 0 ? fileKernelLength : std::max(tail, iVirn3paddim);
  minimalTime = C;
  minimalFrequency = G;
  largestTime = std::max(std::min(timeSetting, tail), iVirn2dim);
  largestFrequency = std::max(std::min(frequencySetting, tail), iVirn3dim);
  CoreLogr::trace(CoreStrg("iVirn2dim:") + CoreStrg(iVirn2dim), 3, 3);
  CoreLogr::trace(CoreStrg("iVirn3dim:") + CoreStrg(iVirn3dim), 3, 3);
  CoreLogr::trace(CoreStrg("iVirn3paddim:") + CoreStrg(iVirn3paddim), 3, 3);
  CoreLogr::trace(CoreStrg("iVirn3blockdim:") + CoreStrg(iVirn3blockdim), 3, 3);
  CoreLogr::trace(CoreStrg("iVirmaxdim:") + CoreStrg(iVirmaxdim), 3, 3);
  const int32_t after[5] = {iVirn2dim, iVirn3dim, iVirn3blockdim, iVirn3paddim, iVirmaxdim};
  // True when a limit or any of the five lengths moved.
  return changed || !std::equal(before, before + 5, after);
}

void CoreSlot::windowValues(double* w, int32_t n, bool rising) {
  for (int32_t i = 0; i < n; ++i) {
    // n = 5 rising gives 0, 0.25, 0.5, 0.75, 1. With n = 1, t is 0, so rising gives 0 and falling
    // gives 1.
    const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
    w[i] = CoreFlsh::flush(rising ? t : 1.0 - t);
  }
}

void* CoreSlot::window(int32_t n, bool rising) {
  if (!memory || n < 1) return nullptr;
  std::vector<double> values(static_cast<size_t>(n));
  windowValues(values.data(), n, rising);
  void* w = memory->allocate(n);
  // The values are built as processor doubles and enter the slot's memory as kHostReal64, so a
  // memory of another element kind can take them.
  memory->copy(w, 0, values.data(), n, true, CoreMemo::kHostReal64);
  return w;
}

void CoreSlot::releaseWindows() {
  if (windowMemory_) {
    windowMemory_->release(fadeInW_);
    windowMemory_->release(fadeOutW_);
    windowMemory_->release(fadeOutExtW_);
  }
  fadeInW_ = fadeOutW_ = fadeOutExtW_ = nullptr;
  // The active fade-out points at one of these windows, so it is cleared with them.
  activeFadeOutW_ = nullptr;
  windowMemory_ = nullptr;
}

void CoreSlot::makeFadeWindows(int32_t fadeIn, int32_t fadeOut, int32_t fadeOutExt) {
  releaseWindows();
  windowMemory_ = memory;
  fadeInW_ = window(fadeIn, true);
  fadeOutW_ = window(fadeOut, false);
  fadeOutExtW_ = window(fadeOutExt, false);
}

void CoreSlot::makeExtendedWindow(int32_t n) {
  // Windows made through another memory are left as they are. The extended window is remade only
  // through the memory the windows came from, or when none exist.
  if (windowMemory_ && windowMemory_ != memory) return;
  // Remembers whether the old extended window was the active one, so the active pointer can follow
  // the new window.
  const bool active = activeFadeOutW_ != nullptr && activeFadeOutW_ == fadeOutExtW_;
  if (windowMemory_) windowMemory_->release(fadeOutExtW_);
  windowMemory_ = memory;
  fadeOutExtW_ = window(n, false);
  if (active) activeFadeOutW_ = fadeOutExtW_;
}

void CoreSlot::setMode(bool frequencyDomain) {
  // The hybrid slot always runs in frequency-domain mode.
  frequencyMode_ = frequencyDomain || hybrid;
  if (frequencyMode_) {
    activeLength_ = iVirn3dim;
    activeFadeOut_ = iVtfadeoutext;
    activeFadeOutW_ = fadeOutExtW_;
    activeFadeIn_ = hybrid ? 0 : iVtfadein;
  } else {
    activeLength_ = iVirn2dim;
    // Slot 0 under FORCEHYBRID gets no time-domain fade-out.
    const bool none = index == 0 && forceHybrid;
    activeFadeOut_ = none ? 0 : iVtfadeout;
    activeFadeOutW_ = none ? nullptr : fadeOutW_;
    activeFadeIn_ = iVtfadein;
  }
  // The root takes length 1 in frequency-domain mode and length 0 in time-domain mode.
  if (root) root->selectLength(frequencyMode_ ? 1 : 0);
  refreshDue = true;
}

void* CoreSlot::outputLeft(int32_t pair) const { return root ? root->pairLeft(pair) : nullptr; }
void* CoreSlot::outputRight(int32_t pair) const { return root ? root->pairRight(pair) : nullptr; }

void CoreSlot::releaseFaded() {
  for (Faded& f : faded_) {
    if (fadedMemory_) {
      fadedMemory_->release(f.left);
      fadedMemory_->release(f.right);
    }
    f = Faded{};
  }
  fadedCount_ = 0;
  fadedMemory_ = nullptr;
}

void CoreSlot::recordOutputs() {
  releaseFaded();
  if (!root || !memory || raw) return;
  fadedMemory_ = memory;
  // Each copy is at least iVirn3paddim long, and never shorter than what the root allocated.
  const int32_t n = std::max({iVirn3paddim, root->allocatedLength(), 1});
  fadedCount_ = root->hasSecondPair() ? 2 : 1;
  for (int32_t i = 0; i < fadedCount_; ++i) {
    Faded& f = faded_[static_cast<size_t>(i)];
    f.left = memory->allocate(n);
    f.right = memory->allocate(n);
    f.length = n;
    f.changed = 1;
  }
  // An active length of 0 means setMode has not run yet, so it runs once with the current mode.
  if (activeLength_ == 0) setMode(frequencyMode_);
  refreshDue = true;
}

void CoreSlot::refreshFaded(int32_t i) {
  if (i < 0 || i >= fadedCount_ || !root || !fadedMemory_) return;
  Faded& f = faded_[static_cast<size_t>(i)];
  // Only the part that exists in every array is copied, the active length at most.
  const int32_t n = std::min({activeLength_, f.length, root->allocatedLength()});
  if (n <= 0) return;
  fadedMemory_->copy(f.left, 0, root->pairLeft(i), n, false);
  fadedMemory_->copy(f.right, 0, root->pairRight(i), n, false);
  // The rest is zeroed, so a shorter active length leaves no old samples behind.
  if (n < f.length) {
    fadedMemory_->copy(f.left, n, nullptr, f.length - n, false);
    fadedMemory_->copy(f.right, n, nullptr, f.length - n, false);
  }
  // Both fades are clipped to the copied length.
  fadedMemory_->fade(n, f.left, f.right, std::min(activeFadeIn_, n), fadeInW_,
                     std::min(activeFadeOut_, n), activeFadeOutW_);
  f.changed = 1;
}

void CoreSlot::clearHybridHead(int32_t slot0Time) {
  if (!root || !memory) return;
  const int32_t n = std::min(iVirmaxdim, slot0Time);
  if (n <= 0) return;
  std::vector<CoreVect*> leaves;
  root->collectLeaves(leaves);
  for (CoreVect* v : leaves)
    for (int32_t i = 0; i < v->childCount(); ++i) {
      void* l = v->childLeft(i);
      void* r = v->childRight(i);
      CoreMemo* m = memory;
      if (l) m->copy(l, 0, nullptr, n, false);
      // A mono file kernel (right == left) is cleared once.
      if (r && r != l) m->copy(r, 0, nullptr, n, false);
    }
}

bool CoreSlot::changeLength(int32_t which, int32_t value) {
  // Nothing is rebuilt before a read or for an unused slot.
  if (!used || !loaded || !root) return false;
  // Only the named limit changes. For which 0, the frequency-domain limit keeps its stored value.
  const int32_t t = which == 0 ? value : iVtlimitsize;
  const int32_t f = which == 0 ? iVtlimitsizeext : value;
  // Unchanged limits and dimensions leave the tree as it is.
  if (!computeDimensions(t, f)) return false;
  dimensionsChanged = true;
  // The pairs are freed before the new lengths are set and the tree is linked again.
  root->free();
  root->setLengths(iVirn2dim, iVirn3dim, iVirn3paddim);
  root->link();
  if (forceHybrid && peer) {
    if (hybrid) {
      peer->dimensionsChanged = true;
    } else if (index == 0 && peer->root) {
      // Slot 0's head changed: give the hybrid slot its file kernels back and clear the new head.
      std::vector<CoreVect*> mine, theirs;
      root->collectLeaves(mine);
      peer->root->collectLeaves(theirs);
      // Copies slot 0's file kernels into the hybrid slot's, up to the shorter of the two maxdims.
      // It then clears the hybrid slot's head up to slot 0's new iVirn2dim.
      const int32_t n = std::min(peer->iVirmaxdim, iVirmaxdim);
      for (size_t v = 0; v < mine.size() && v < theirs.size(); ++v)
        for (int32_t i = 0; i < mine[v]->childCount() && i < theirs[v]->childCount(); ++i) {
          if (!theirs[v]->childLeft(i) || !mine[v]->childLeft(i) || !peer->memory) continue;
          peer->memory->copy(theirs[v]->childLeft(i), 0, mine[v]->childLeft(i), n, false);
          if (theirs[v]->childRight(i) != theirs[v]->childLeft(i))
            peer->memory->copy(theirs[v]->childRight(i), 0, mine[v]->childRight(i), n, false);
        }
      peer->clearHybridHead(iVirn2dim);
      peer->dimensionsChanged = true;
    }
  } else if (index == 0 && smoothing) {
    // Slot 0 while smoothing needs its switching pair made again after free().
    root->secondPair();
  }
  // setMode runs before recordOutputs, so the copies are sized and faded with the new active
  // length.
  setMode(frequencyMode_);
  recordOutputs();
  return true;
}

bool CoreSlot::changeFade(int32_t length, bool makeActive) {
  if (!used || !loaded) return false;
  // Bounded by the room after B: with iVirn3dim 1000 and B 1, a length of 2000 gives 999 and a
  // length of 0 gives 1.
  int32_t e = iVirn3dim - std::max(iVtoffset, iVtfadein);
  e = std::min(e, length);
  e = std::max(e, 1);
  // An unchanged length makes no new window and answers false.
  if (e == iVtfadeoutext) return false;
  iVtfadeoutext = e;
  makeExtendedWindow(e);
  if (makeActive) {
    activeFadeOut_ = iVtfadeoutext;
    activeFadeOutW_ = fadeOutExtW_;
    refreshDue = true;
  }
  dimensionsChanged = true;
  // The hybrid slot also marks slot 0 as changed.
  if (forceHybrid && hybrid && peer) peer->dimensionsChanged = true;
  return true;
}
