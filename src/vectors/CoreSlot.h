// A harmonic slot (H1 .. Hn, and the hybrid slot) or a raw slot of the loaded program: whether the
// program uses it, the root of its kernel tree, the timing values its read found, the kernel
// dimensions derived from them, its fade windows and the faded kernel copies its convolvers read.
//
// Dimensions (computeDimensions): with B = max(offset, fade-in) and the longest tail,
//   iVirn2dim      = max(min(time-domain limit, tail), fade-out + B + 1), up to a multiple of 4;
//   iVirn3dim      = max(min(frequency-domain limit, tail), extended fade-out + B + 1, iVirn2dim);
//   iVirn3blockdim = iVirn3dim / 4 made a power of two (at least 2), then held to the engine's
//                    minblock .. maxblock;
//   iVirn3paddim   = iVirn3blockdim + iVirn3dim - 1 made a power of two;
//   iVirmaxdim     = max(tail, iVirn3paddim): the length of every file kernel of the slot.
//
// Faded copies. The blended output pairs stay free of the fade windows: fading them in place at
// every tick would shrink an unchanged kernel's head and tail tick after tick. Each convolver
// reads a copy of the pair it runs (slot 0 while smoothing: one per switching pair), iVirn3paddim
// long, made and faded only when that pair changed; its changed flag tells the convolver to take
// the new kernel. A settled kernel therefore stays exactly the faded blend.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "vectors/CoreMcpu.h"
#include "vectors/CoreVect.h"

class CoreSlot {
 public:
  // The faded copy one convolver reads.
  struct Faded {
    void* left = nullptr;
    void* right = nullptr;
    int32_t length = 0;   // allocated (iVirn3paddim)
    uint8_t changed = 0;  // set with every new copy; the convolver clears it
  };

  CoreSlot() = default;
  ~CoreSlot();
  CoreSlot(const CoreSlot&) = delete;
  CoreSlot& operator=(const CoreSlot&) = delete;

  // [control] Frees the tree, its kernels, the windows and the faded copies; every value and
  // link reset (the memory operations too: set them again before the next read).
  void clear();
  // [control] Releases the kernels of a read (output pairs, file kernels, windows, faded copies)
  // and clears the loaded flag; the tree stays.
  void releaseKernels();

  // ---- program values ----
  bool used = false;
  std::unique_ptr<CoreVect> root;
  bool secondSet = false;        // FORCEOT2 of the slot; the read may set it (frequency only)
  double trainThreshold = 0.0;   // linear

  // ---- links, set by the loader [control] ----
  int32_t index = 0;             // slot index (the hybrid slot: the harmonic slot count)
  bool hybrid = false;           // this is the hybrid slot
  bool raw = false;              // a raw slot (curves, no convolution)
  CoreSlot* peer = nullptr;      // slot 0 for the hybrid slot, the hybrid slot for slot 0
  bool forceHybrid = false;
  bool smoothing = false;        // SMOOTH >= 0 without FORCEHYBRID (slot 0 switches pairs)
  int32_t minBlock = 128;        // the largest granularity of the engine's convolvers
  int32_t maxBlock = 8192;       // the engine's block-length limit
  CoreMemo* memory = nullptr;    // memory operations of the slot's convolver

  // ---- timing values of the read (samples) ----
  int32_t iVtoffset = 1, iVtfadein = 1, iVtfadeout = 1, iVtfadeoutext = 1;
  int32_t iVtlimitsize = 0, iVtlimitsizeext = 0;
  int32_t timeSetting = 0, frequencySetting = 0;  // LTIMED, LFREQD in samples
  int32_t longestFile = 0, longestTail = 0, longestPlaced = 0;
  int32_t fileKernelLength = 0;  // what the file kernels were placed with; 0 before the read
  bool shortKernel = false;
  bool loaded = false;
  int32_t fileCount = 0;

  // ---- dimensions ----
  int32_t iVirn2dim = 0, iVirn3dim = 0, iVirn3blockdim = 0, iVirn3paddim = 0, iVirmaxdim = 0;
  int32_t minimalTime = 0, minimalFrequency = 0, largestTime = 0, largestFrequency = 0;
  bool dimensionsChanged = false;

  // Offsets and fades longer than this (about six minutes at 44.1 kHz) are refused: they would
  // make every kernel array of the slot that long.
  static constexpr int32_t kLongestTiming = 1 << 24;

  // [any] n when it is 2 or more and a power of two, else 2 to the number of its binary digits
  // (5 -> 8, 1 -> 2, 0 -> 1).
  static int32_t powerOfTwo(int32_t n);
  // [control] Stores the limits (the answer: whether either differs) and computes every length.
  bool computeDimensions(int32_t timeLimit, int32_t frequencyLimit);

  // ---- fade windows (through the slot's memory) ----
  // [control] fade-in w[i] = i / (n - 1) (0 for n = 1); the fade-outs 1 - i / (n - 1) (1 for
  // n = 1); exponent-zero values become 0.
  void makeFadeWindows(int32_t fadeIn, int32_t fadeOut, int32_t fadeOutExt);
  void makeExtendedWindow(int32_t n);  // [control]
  const void* fadeInWindow() const { return fadeInW_; }       // [any]
  const void* fadeOutWindow() const { return fadeOutW_; }     // [any]
  const void* fadeOutExtWindow() const { return fadeOutExtW_; }  // [any]
  // [any] The values a window of n samples holds (processor form).
  static void windowValues(double* w, int32_t n, bool rising);

  // ---- active kernel mode (set with each convolver set-up) ----
  // [control] Time domain: iVirn2dim with the fade-out (none for slot 0 with FORCEHYBRID);
  // frequency domain (always for the hybrid slot): iVirn3dim with the extended fade-out. The
  // fade-in is iVtfadein, none for the hybrid slot in frequency-domain mode. Every vector takes
  // the mode's length.
  void setMode(bool frequencyDomain);
  bool frequencyMode() const { return frequencyMode_; }  // [any]
  int32_t activeLength() const { return activeLength_; }  // [any]
  int32_t activeFadeIn() const { return activeFadeIn_; }  // [any]
  int32_t activeFadeOut() const { return activeFadeOut_; }  // [any]
  const void* activeFadeOutWindow() const { return activeFadeOutW_; }  // [any]

  // ---- output pairs and faded copies ----
  // [control] Takes the root's pairs into the slot (after a read or a length change) and makes
  // the faded copies (two for a slot with a second pair), marked changed.
  void recordOutputs();
  void* outputLeft(int32_t pair = 0) const;   // [any] the root's pair of the switching table
  void* outputRight(int32_t pair = 0) const;  // [any]
  int32_t fadedCount() const { return fadedCount_; }  // [any]
  Faded& faded(int32_t i) { return faded_[static_cast<size_t>(i & 1)]; }  // [any]
  // [audio] Copies pair i of the root into its faded copy over the active length (zeros after
  // it), applies the active fades and sets the copy's changed flag.
  void refreshFaded(int32_t i);
  // The faded copies are to be made again at the next tick (mode, fade or pair changed).
  bool refreshDue = true;

  // ---- run-time changes (engine lock held by the caller) ----
  // [control] which 0: new time-domain limit; 1: new frequency-domain limit. Re-makes the root's
  // pairs when a dimension changes; with FORCEHYBRID keeps the hybrid slot's head cleared.
  // Answers whether anything changed.
  bool changeLength(int32_t which, int32_t value);
  // [control] A new extended fade-out of at most `length` samples; with makeActive it becomes the
  // active fade-out. Answers whether it changed.
  bool changeFade(int32_t length, bool makeActive);
  // [control] Clears the first min(iVirmaxdim, slot 0's iVirn2dim) samples of every file kernel
  // of this (hybrid) slot.
  void clearHybridHead(int32_t slot0Time);

 private:
  void releaseWindows();
  void releaseFaded();
  void* window(int32_t n, bool rising);

  std::array<Faded, 2> faded_{};
  int32_t fadedCount_ = 0;
  CoreMemo* fadedMemory_ = nullptr;
  CoreMemo* windowMemory_ = nullptr;
  void* fadeInW_ = nullptr;
  void* fadeOutW_ = nullptr;
  void* fadeOutExtW_ = nullptr;
  bool frequencyMode_ = false;
  int32_t activeLength_ = 0, activeFadeIn_ = 0, activeFadeOut_ = 0;
  const void* activeFadeOutW_ = nullptr;
};
