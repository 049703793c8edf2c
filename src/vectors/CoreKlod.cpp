/*
 * Loads the kernel files of a program's slots. readVectors runs readSlot over each harmonic slot
 * in order, then either reads the hybrid slot or gives slot 0 a second pair; readRawSlots loads
 * the raw slots as plain curves for the raw generators. For one slot, readSlot does these steps in
 * order: it scans every file for its size and reads the samples into pool arrays, and it decides
 * the polarity. It then finds each file's synchronisation point and peak, places each file in
 * kernel memory, and fades, normalises and stores each kernel in its leaf inside a registry group.
 * A SlotWork holds the arrays and unstored kernels of one slot, so a throw releases them; the
 * slot's kernels are then released and CoreAnsx is thrown again.
 */
#include "vectors/CoreKlod.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "modulation/CoreRawf.h"
#include "vectors/CoreKreg.h"
#include "vectors/CoreMemo.h"
#include "vectors/CoreRawl.h"
#include "vectors/CoreSlot.h"
#include "vectors/CoreVect.h"
#include "vectors/CoreWavr.h"

namespace {

void trace(const CoreStrg& text, int depth, int level) { CoreLogr::trace(text, depth, level); }
void trace3(const char* name, int32_t value) {
  CoreLogr::trace(CoreStrg(name) + CoreStrg(value), 3, 3);
}
CoreStrg quoted(const CoreStrg& name) { return CoreStrg("\"") + name + "\""; }

// One file of a slot while it is read.
struct File {
  CoreVect* leaf = nullptr;
  int32_t position = 0;
  CoreStrg name;
  int16_t channels = 1;
  // converted is the length after rate conversion, allocation the array size the reader asks for,
  // rawLength the unconverted length; length is what the read returned, clamped to allocation.
  int32_t converted = 0, allocation = 0, rawLength = 0, length = 0;
  // point is the synchronisation point; start and end bound the part of the samples copied into
  // the kernel.
  int32_t point = 0, start = 0, end = 0;
  // Largest magnitude over both channels; a silent file keeps 1, so dividing by it stays finite.
  double peak = 1.0;
  double* left = nullptr;   // pool, "PRG2"
  double* right = nullptr;  // == left for a mono file
  void* kernelLeft = nullptr;
  void* kernelRight = nullptr;
  CoreMemo* kernelMemory = nullptr;
  bool stored = false;      // handed to its leaf (and the registry)
};

// The working state of one slot read; whatever is still held is released when it ends.
class SlotWork {
 public:
  explicit SlotWork(CorePool* pool) : pool_(pool) {}
  // Frees the pool arrays of every file and the kernels of files not yet stored; a stored kernel
  // is left to its leaf.
  ~SlotWork() {
    releaseSamples();
    for (File& f : files)
      if (!f.stored && f.kernelMemory) {
        f.kernelMemory->release(f.kernelLeft);
        f.kernelMemory->release(f.kernelRight);
      }
  }
  SlotWork(const SlotWork&) = delete;
  SlotWork& operator=(const SlotWork&) = delete;

  // Allocates and zeroes at least one element even for n below 1, so a read shorter than the
  // allocation leaves a silent tail.
  double* samples(int32_t n) {
    double* p = static_cast<double*>(pool_->allocate(CorePool::kReal64, n < 1 ? 1 : n, "PRG2"));
    std::memset(p, 0, static_cast<size_t>(n < 1 ? 1 : n) * sizeof(double));
    return p;
  }
  // right is released on its own only when it is a separate (stereo) array; nulling both makes a
  // second call harmless, which the destructor relies on after placement has already freed a file.
  void releaseSamples(File& f) {
    if (f.right && f.right != f.left) pool_->release(f.right);
    if (f.left) pool_->release(f.left);
    f.left = f.right = nullptr;
  }
  void releaseSamples() {
    for (File& f : files) releaseSamples(f);
  }

  std::vector<File> files;

 private:
  CorePool* pool_;
};

// Keeps a registry group open for one scope.
class GroupScope {
 public:
  GroupScope(CoreKreg& registry, const CoreStrg& name, bool enabled) : registry_(registry) {
    registry_.openGroup(name, enabled);
  }
  // Closing in the destructor keeps the group balanced even when storing a kernel throws.
  ~GroupScope() { registry_.closeGroup(); }
  GroupScope(const GroupScope&) = delete;
  GroupScope& operator=(const GroupScope&) = delete;

 private:
  CoreKreg& registry_;
};

void releaseSlot(CoreSlot& slot) { slot.releaseKernels(); }

}  // namespace

int32_t CoreKlod::samples(int32_t rate, int32_t microseconds) {
  if (microseconds <= 0) return microseconds;
  // Multiplies in 64 bits so rate times microseconds cannot overflow, e.g. 44100 x 10000 / 1 000
  // 000 = 441 samples; results above INT32_MAX are capped, and zero or negative inputs return
  // unchanged so a negative marker stays negative.
  const int64_t v = static_cast<int64_t>(rate) * microseconds / 1000000;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

int32_t CoreKlod::syncPoint(const double* L, const double* R, int32_t n, double a, bool trainMode,
                            bool jitterMode, double t, bool hrtfMode, int32_t fileIndex,
                            int32_t firstPoint, bool asIs) {
  // With asIs false every sample is negated, so each search for a largest value finds the largest
  // negative excursion instead.
  const double sign = asIs ? 1.0 : -1.0;
  // A mono file passes no right channel; using left makes l and r equal.
  if (!R) R = L;
  auto l = [&](int32_t k) { return sign * L[k]; };
  auto r = [&](int32_t k) { return sign * R[k]; };
  // w mixes the channels by the balance: a = 0 is left only, 1 right only, 0.25 gives 0.75 l +
  // 0.25 r.
  auto w = [&](int32_t k) { return (1.0 - a) * l(k) + a * r(k); };
  // An empty file gives -1 in HRTF mode, 0 for the first file and otherwise the first file's
  // point.
  if (n <= 0) return hrtfMode ? -1 : (fileIndex == 0 ? 0 : firstPoint);

  // The first pass takes the index of the largest positive value over both channels, left scanned
  // first so a tie keeps the left index; if nothing is above 0 the second pass uses magnitudes,
  // and only an all-zero file yields -1.
  if (hrtfMode) {
    for (int pass = 0; pass < 2; ++pass) {
      double best = 0.0;
      int32_t point = -1;
      for (int side = 0; side < 2; ++side)
        for (int32_t k = 0; k < n; ++k) {
          double v = side == 0 ? l(k) : r(k);
          if (pass == 1) v = std::fabs(v);
          if (v > best) {
            best = v;
            point = k;
          }
        }
      if (point >= 0) return point;
    }
    return -1;
  }
  // Only the first file is searched; later ones take its point. The point is the first sample
  // whose mixed value exceeds t times the mixed maximum, e.g. maximum 0.8 and t 0.5 give the first
  // sample above 0.4; failing that, the same search runs on magnitudes, then 0.
  if (trainMode && t > 0.0) {
    if (fileIndex != 0) return firstPoint;
    double m = 0.0;
    for (int32_t k = 0; k < n; ++k) m = std::max(m, w(k));
    for (int32_t k = 0; k < n; ++k)
      if (w(k) > m * t) return k;
    m = 0.0;
    for (int32_t k = 0; k < n; ++k) m = std::max(m, std::fabs(w(k)));
    for (int32_t k = 0; k < n; ++k)
      if (std::fabs(w(k)) > m * t) return k;
    return 0;
  }
  // Returns the earliest index of the largest value above 0, or -1 when no value is above 0.
  auto firstMaximum = [&](auto value) {
    double best = 0.0;
    int32_t index = -1;
    for (int32_t k = 0; k < n; ++k) {
      const double v = value(k);
      if (v > best) {
        best = v;
        index = k;
      }
    }
    return index;
  };
  // Each channel's peak is found separately (0 when none is positive) and the two indexes are
  // interpolated by the balance and truncated, e.g. iL 10, iR 20, a 0.25 gives 12.
  if (jitterMode) {
    const int32_t iL = std::max(0, firstMaximum(l));
    const int32_t iR = std::max(0, firstMaximum(r));
    return static_cast<int32_t>((1.0 - a) * iL + a * iR);
  }
  // The first maximum of the mixed signal; when it is never positive, later files reuse the first
  // file's point and the first file takes the maximum magnitude, or 0.
  const int32_t i = firstMaximum(w);
  if (i >= 0) return i;
  if (fileIndex != 0) return firstPoint;
  return std::max(0, firstMaximum([&](int32_t k) { return std::fabs(w(k)); }));
}

std::vector<double> CoreKlod::normalisation(const CoreVect& leaf, double g) {
  const int32_t F = leaf.childCount();
  std::vector<double> factors(static_cast<size_t>(F), 1.0);
  // Every factor stays 1 for an empty leaf or when the leaf's normalisation is off.
  if (F <= 0 || !leaf.control.normalise) return factors;
  const double c = leaf.control.referenceKey;
  const double lo = leaf.minValue, hi = leaf.maxValue;
  const double mu = leaf.control.mixFactor;
  // Finds the child whose weight is nearest at or below the reference key and the nearest strictly
  // above it; the starting distances exceed any weight within minValue..maxValue, so such a child
  // is always taken when it lies on that side.
  int32_t below = -1, above = -1;
  double dBelow = c - lo + 1.0, dAbove = hi - c + 1.0;
  for (int32_t i = 0; i < F; ++i) {
    const double x = leaf.child(i).weight;
    const double d = c - x;
    if (d >= 0.0 && d < dBelow) {
      dBelow = d;
      below = i;
    }
    const double u = x - c;
    if (u > 0.0 && u < dAbove) {
      dAbove = u;
      above = i;
    }
  }
  // The reference peak f weights the two neighbours' peaks inversely by distance, e.g. below at
  // distance 1 with peak 0.5 and above at distance 3 with peak 1.0 give (3 x 0.5 + 1 x 1.0) / 4 =
  // 0.625; one neighbour gives its own peak, none falls back to child 0.
  double f = leaf.peak(0);
  if (below >= 0 && above >= 0)
    f = (dAbove * leaf.peak(below) + dBelow * leaf.peak(above)) / (dAbove + dBelow);
  else if (below >= 0)
    f = leaf.peak(below);
  else if (above >= 0)
    f = leaf.peak(above);
  std::vector<double> s(static_cast<size_t>(F));
  double M = 0.0;
  for (int32_t i = 0; i < F; ++i) {
    // Each scale mixes by mu a per-file normalisation (g over its own peak) with a common one (g
    // over f); M is the largest scaled peak.
    s[static_cast<size_t>(i)] = mu * g / leaf.peak(i) + (1.0 - mu) * g / f;
    M = std::max(M, s[static_cast<size_t>(i)] * leaf.peak(i));
  }
  // A zero, NaN or infinite M leaves every factor at 1.
  if (!(M > 0.0) || !std::isfinite(M)) return factors;
  for (int32_t i = 0; i < F; ++i) {
    // The loudest scaled file is brought to its peak by 1 / m, the closest the product comes to 1.
    const double si = s[static_cast<size_t>(i)];
    // The others keep their ratio to the loudest: with scaled peaks 2 and 1, the second file's
    // factor times its peak comes to 0.5. A non-finite factor is replaced by 1.
    const double v = si * leaf.peak(i) == M ? 1.0 / leaf.peak(i) : si / M;
    factors[static_cast<size_t>(i)] = std::isfinite(v) ? v : 1.0;
  }
  return factors;
}

void CoreKlod::readSlot(Job& job, int32_t s, CoreWavr& reader, int32_t inheritedOffset,
                        bool conversionAllowed) {
  const int32_t count = static_cast<int32_t>(job.slots.size());
  // An index at or past the slot count selects the hybrid slot.
  CoreSlot* slotPtr = s < count ? job.slots[static_cast<size_t>(s)] : job.hybrid;
  // A missing slot, tree, registry or pool fails at once, before any slot field is changed.
  if (!slotPtr || !slotPtr->root || !job.registry || !job.pool) throw CoreAnsx();
  CoreSlot& slot = *slotPtr;
  CoreVect& root = *slot.root;
  const bool isHybrid = s >= count;
  const int32_t rate = job.hostRate;

  trace(CoreStrg("starting H") + CoreStrg(s + 1), 2, 2);
  bool failed = false;
  {
    // SlotWork lives in this block, so its destructor has freed the arrays and unstored kernels
    // before the failure path below releases the slot's kernels.
    SlotWork work(job.pool);
    try {
      slot.index = s;
      slot.hybrid = isHybrid;
      slot.raw = false;
      slot.forceHybrid = job.forceHybrid;
      // Smoothing applies only without FORCEHYBRID and with SMOOTH 0 or more.
      slot.smoothing = !job.forceHybrid && job.smooth >= 0;
      slot.minBlock = job.minBlock;
      slot.maxBlock = job.maxBlock;
      // The slot's own memory wins over the job's; with neither, the slot fails.
      if (!slot.memory) slot.memory = job.memory;
      if (!slot.memory) throw CoreAnsx();
      slot.loaded = false;
      root.setOwners(slot.memory, job.registry, job.pool);

      // Steps 2 to 5: the tree, the timing values.
      std::vector<CoreVect*> leaves;
      root.collectLeaves(leaves);
      trace3("iVleafvectors:", static_cast<int32_t>(leaves.size()));
      trace3("iVcorevectors:", root.treeSize() - static_cast<int32_t>(leaves.size()));
      job.alignOffsetSamples = samples(rate, job.alignOffset);
      // A NaN balance also fails the range test and becomes 0.
      if (!(job.alignBalance >= 0.0 && job.alignBalance <= 1.0)) job.alignBalance = 0.0;
      // A non-negative inherited offset (slot 0's, passed by readVectors) replaces the tree's
      // largest offset, so every slot uses one offset.
      int32_t offset = inheritedOffset >= 0 ? inheritedOffset : samples(rate, root.largestOffset());
      int32_t fadeIn = samples(rate, root.largestFadeIn());
      int32_t fadeOut = samples(rate, root.fadeOutOf(0));
      int32_t fadeOutExt = samples(rate, root.fadeOutOf(1));
      const int32_t length1 = samples(rate, root.lengthOf(0));
      const int32_t length2 = samples(rate, root.lengthOf(1));
      slot.timeSetting = samples(rate, job.timeLimit);
      slot.frequencySetting = samples(rate, job.frequencyLimit);
      // A LENGTH that no vector of the tree sets (negative) limits nothing: the time-domain
      // kernel is then as long as LTIMED allows, not the few samples of the fades.
      const int32_t limit = length1 >= 0 ? std::min(length1, slot.timeSetting) : slot.timeSetting;
      // The second-set limit uses pair 1's LENGTH when it is at least 1, else the first limit, in
      // both cases capped by LFREQD.
      const int32_t limitExt = length2 >= 1 ? std::min(slot.frequencySetting, length2)
                                            : std::min(slot.frequencySetting, limit);
      // A value of 0 (and a negative one a malformed program may give) becomes 1.
      slot.iVtoffset = std::max(offset, 1);
      slot.iVtfadein = std::max(fadeIn, 1);
      slot.iVtfadeout = std::max(fadeOut, 1);
      slot.iVtfadeoutext = std::max(fadeOutExt, 1);
      slot.iVtlimitsize = limit;
      slot.iVtlimitsizeext = limitExt;
      if (std::max({slot.iVtoffset, slot.iVtfadein, slot.iVtfadeout, slot.iVtfadeoutext}) >
          CoreSlot::kLongestTiming) {
        CoreLogr::error(CoreStrg("offset or fade too long in H") + CoreStrg(s + 1), 1);
        throw CoreAnsx();
      }
      trace3("iVtoffset:", slot.iVtoffset);
      trace3("iVtfadein:", slot.iVtfadein);
      trace3("iVtfadeout:", slot.iVtfadeout);
      trace3("iVtlimitsize:", slot.iVtlimitsize);
      trace3("iVtfadeoutext:", slot.iVtfadeoutext);
      trace3("iVtlimitsizeext:", slot.iVtlimitsizeext);

      // Step 6: the files, leaves in tree order.
      for (CoreVect* v : leaves)
        for (int32_t i = 0; i < v->childCount(); ++i) {
          File f;
          f.leaf = v;
          f.position = i;
          f.name = v->child(i).path;
          work.files.push_back(f);
        }
      const int32_t N = static_cast<int32_t>(work.files.size());

      // Steps 7 and 8: first scan.
      if (conversionAllowed) reader.setConversion(rate);
      int32_t longestConverted = 0, longestRaw = 0, S = 0;
      for (File& f : work.files) {
        // A file that cannot be opened is logged with its quoted name and the exception passes on
        // to the outer handler.
        try {
          reader.open(f.name);
        } catch (const CoreAnsx&) {
          CoreLogr::fileError(quoted(f.name), 1);
          throw;
        }
        f.channels = reader.channels();
        f.converted = reader.length(true);
        f.allocation = reader.allocationLength();
        f.rawLength = reader.length(false);
        // Overwritten for every file, so the conversion check below uses the rate of the last file
        // opened.
        job.lastFileRate = reader.fileRate();
        // Counts 8 bytes per sample of the converted length, e.g. a stereo file of 1000 samples
        // adds 16 000.
        job.bytesRead += static_cast<int64_t>(f.channels) * f.converted * 8;
        reader.close();
        trace(CoreStrg("opened \"") + f.name + "\":" + CoreStrg(f.converted), 3, 3);
        longestConverted = std::max(longestConverted, f.converted);
        longestRaw = std::max(longestRaw, f.rawLength);
        S = std::max(S, f.allocation);
      }

      // Step 9: conversion check.
      const int32_t L = samples(job.lastFileRate, job.rateConversion);
      slot.shortKernel = S <= 15;
      // The reader's conversion is reset when the largest allocation exceeds L (with L 0 any
      // non-empty file does) or when kernels of 15 samples or fewer are read for slot 0 or the
      // hybrid slot; every file then takes its raw length.
      if (S > L || (slot.shortKernel && (s == 0 || isHybrid))) {
        reader.setConversion(-1);
        for (File& f : work.files) f.converted = f.allocation = f.rawLength;
        longestConverted = longestRaw;
      }

      // Steps 10 and 11: read every file.
      for (File& f : work.files) {
        // All arrays are allocated before any file is read; a mono file shares one array for both
        // channels.
        f.left = work.samples(f.allocation);
        f.right = f.channels >= 2 ? work.samples(f.allocation) : f.left;
      }
      for (int32_t x = 0; x < N; ++x) {
        File& f = work.files[static_cast<size_t>(x)];
        // Progress is x x 100 / N in 64 bits, e.g. file 3 of 8 reports 37%.
        if (job.status)
          job.status(CoreStrg("Executing") + " H" + CoreStrg(s + 1) + ": " +
                     CoreStrg(static_cast<int32_t>(static_cast<int64_t>(x) * 100 / N)) + "%");
        try {
          reader.open(f.name);
          // A file whose allocation grew or whose channel count changed since the first scan no
          // longer matches its arrays and is rejected.
          if (reader.allocationLength() > f.allocation || reader.channels() != f.channels) {
            reader.close();
            throw CoreAnsx();
          }
          // Once kernelRate holds a rate that differs from the last file's rate it is kept;
          // otherwise the reader's output rate replaces it.
          if (job.kernelRate == 0 || job.kernelRate == job.lastFileRate)
            job.kernelRate = reader.outputRate();
          f.length = reader.read(f.converted, f.left, f.channels >= 2 ? f.right : nullptr);
          reader.close();
        } catch (const CoreAnsx&) {
          CoreLogr::fileError(quoted(f.name), 1);
          throw;
        }
        // A count outside 0..allocation is clamped so the loops below stay inside the arrays.
        f.length = std::clamp(f.length, 0, f.allocation);
      }

      // Step 12: polarity.
      int32_t positive = 0;
      // A file counts as positive when its left channel's largest value exceeds its largest
      // negative magnitude; if any file is positive the signals are searched as they are,
      // otherwise all are searched negated.
      for (const File& f : work.files) {
        double hi = 0.0, lo = 0.0;
        for (int32_t k = 0; k < f.length; ++k) {
          hi = std::max(hi, f.left[k]);
          lo = std::min(lo, f.left[k]);
        }
        if (hi > std::fabs(lo)) ++positive;
      }
      const bool asIs = positive != 0;

      // Step 13: synchronisation points and peaks.
      int32_t firstPoint = 0;
      // File 0's point is kept as firstPoint, which train mode and later files without a positive
      // maximum reuse; the peak covers both channels, and for mono right is left.
      for (int32_t k = 0; k < N; ++k) {
        File& f = work.files[static_cast<size_t>(k)];
        f.point = syncPoint(f.left, f.right, f.length, job.alignBalance, job.trainMode,
                            job.jitterMode, slot.trainThreshold, job.hrtfMode, k, firstPoint, asIs);
        if (k == 0) firstPoint = f.point;
        double peak = 0.0;
        for (int32_t i = 0; i < f.length; ++i)
          peak = std::max({peak, std::fabs(f.left[i]), std::fabs(f.right[i])});
        f.peak = peak == 0.0 ? 1.0 : peak;
      }

      // Steps 14 to 16: common point, alignment, longest tail.
      if (job.syncVersion > 1) {
        if (s == 0 && N > 0) job.commonPoint = work.files[0].point;
        if (!slot.shortKernel)
          for (File& f : work.files)
            if (f.length > job.commonPoint) f.point = job.commonPoint;
      }
      int32_t longestTail = 0, longestFile = 0;
      for (File& f : work.files) {
        // ALIGNOFFSET moves each point earlier, not below 0; longestTail is the most samples any
        // file has from its point on, e.g. length 1000 and point 40 give 960.
        f.point = std::max(0, f.point - job.alignOffsetSamples);
        longestTail = std::max(longestTail, f.length - f.point);
        longestFile = std::max(longestFile, f.length);
      }
      trace(CoreStrg("peaks detected"), 3, 3);

      // Step 17: dimensions.
      if (!slot.secondSet && slot.iVtlimitsize < 1 && slot.iVtlimitsizeext > 0)
        slot.secondSet = true;
      slot.longestFile = longestFile;
      slot.longestTail = longestTail;
      slot.fileKernelLength = 0;
      slot.computeDimensions(slot.iVtlimitsize, slot.iVtlimitsizeext);

      // Step 18: placement. File kernels that may be shared live in the registry's memory, so
      // they outlive the instance that prepared them.
      CoreMemo* kernelMemory = slot.memory;
      // The registry's memory is taken only when its element size matches the slot memory's.
      if (job.sharing && slot.memory->elementSize() == job.registry->memory().elementSize())
        kernelMemory = &job.registry->memory();
      const int32_t dim = slot.iVirmaxdim;
      slot.fileKernelLength = dim;
      slot.longestPlaced = 0;
      for (File& f : work.files) {
        f.kernelMemory = kernelMemory;
        // Each file is placed so its point lands at iVtoffset: with offset 100 and point 30, start
        // is 0 and 70 samples of lead-in stay zero; with point 250, start is 150 and there is no
        // lead-in. At most dim - leadIn - 1 samples are copied, so the copy never writes the last
        // kernel sample.
        f.kernelLeft = kernelMemory->allocate(dim);
        f.kernelRight = kernelMemory->allocate(dim);
        f.start = std::max(0, f.point - slot.iVtoffset);
        const int32_t leadIn = std::max(0, slot.iVtoffset - f.point);
        const int32_t copied = std::max(0, std::min(dim - leadIn - 1, f.length - f.start));
        f.end = f.start + copied;
        if (copied > 0) {
          kernelMemory->copy(f.kernelLeft, leadIn, f.left + f.start, copied, true,
                             CoreMemo::kHostReal64);
          // FORCEMONO copies the left channel into both kernels.
          kernelMemory->copy(f.kernelRight, leadIn, (job.forceMono ? f.left : f.right) + f.start,
                             copied, true, CoreMemo::kHostReal64);
        }
        slot.longestPlaced = std::max(slot.longestPlaced, leadIn + copied);
        // The pool arrays are freed once the file is placed; only the kernels go on.
        work.releaseSamples(f);
      }

      // Step 19: fades.
      trace(CoreStrg("irs synchronized and saved"), 3, 3);
      // The extended fade-out is capped to iVirn3dim.
      slot.iVtfadeoutext = std::min(slot.iVtfadeoutext, slot.iVirn3dim);
      slot.loaded = true;
      slot.makeFadeWindows(slot.iVtfadein, slot.iVtfadeout, slot.iVtfadeoutext);
      trace(CoreStrg("fades completed"), 3, 3);

      // Step 20: output pairs.
      root.setLengths(slot.iVirn2dim, slot.iVirn3dim, slot.iVirn3paddim);

      // Steps 21 to 23: fade-in, normalisation, registration.
      {
        // The group stays open for every store of this slot and closes at the end of the block.
        GroupScope group(*job.registry, job.vectorFileName, job.sharing);
        const CoreKreg::Placement placement{slot.iVtoffset, dim, slot.iVtfadein, job.forceMono,
                                            isHybrid};
        size_t k = 0;
        for (CoreVect* v : leaves) {
          const size_t first = k;
          // The first pass gives each child its peak and copied range so normalisation can read
          // them; the index is then rewound to the leaf's first file for the second pass.
          for (int32_t i = 0; i < v->childCount(); ++i, ++k) {
            const File& f = work.files[k];
            v->setFileValues(i, f.peak, f.start, f.end);
          }
          const std::vector<double> factors = normalisation(*v, job.gainIr);
          k = first;
          for (int32_t i = 0; i < v->childCount(); ++i, ++k) {
            File& f = work.files[k];
            // Fade-in covers min(fade-in, dim) samples of both channels.
            const int32_t n = std::min(slot.iVtfadein, dim);
            f.kernelMemory->fade(dim, f.kernelLeft, f.kernelRight, n, slot.fadeInWindow(), 0,
                                 nullptr);
            const double factor = factors[static_cast<size_t>(i)];
            if (factor != 1.0) f.kernelMemory->scale(f.kernelLeft, f.kernelRight, dim, factor);
            // Marking stored before the hand-over keeps SlotWork from releasing this kernel
            // afterwards, even if storeFileKernel throws.
            f.stored = true;
            v->storeFileKernel(i, f.kernelLeft, f.kernelRight, f.kernelMemory, f.name,
                               slot.longestTail, job.kernelRate, f.start, f.end, s, factor,
                               job.owner, placement);
          }
        }
      }
      root.link();
      root.setName(CoreStrg("VECTOR") + CoreStrg(s));
      slot.setMode(slot.secondSet || isHybrid);
      slot.recordOutputs();
      slot.fileCount = N;
      job.filesRead += N;
      trace(CoreStrg("vectors completed"), 3, 3);
    } catch (...) {
      failed = true;
      reader.close();
    }
  }
  trace(CoreStrg("end H") + CoreStrg(s + 1), 2, 3);
  if (failed) {
    releaseSlot(slot);
    throw CoreAnsx();
  }
}

void CoreKlod::readVectors(Job& job, bool conversionAllowed) {
  trace(CoreStrg("starting wave reader"), 2, 5);
  job.loading = true;
  job.filesRead = 0;
  job.bytesRead = 0;
  job.kernelRate = 0;
  // -1 lets the first slot's offset win the maximum below.
  job.largestOffset = -1;
  const int32_t count = static_cast<int32_t>(job.slots.size());
  bool failed = false;
  try {
    // Slot 0 is required, since later slots inherit its offset.
    if (count < 1 || !job.slots[0]) throw CoreAnsx();
    // One reader serves every slot and the hybrid slot.
    CoreWavr reader(job.pool, job.files);
    CoreSlot& first = *job.slots[0];
    for (int32_t i = 0; i < count; ++i) {
      // Slot 0 passes -1 and computes its own offset; later slots inherit first.iVtoffset, which
      // slot 0's read has already set.
      readSlot(job, i, reader, i == 0 ? -1 : first.iVtoffset, conversionAllowed);
      job.largestOffset = std::max(job.largestOffset, job.slots[static_cast<size_t>(i)]->iVtoffset);
    }
    // With FORCEHYBRID and a hybrid slot, slot 0 and the hybrid are made each other's peer and the
    // hybrid is read at index count with slot 0's offset; otherwise SMOOTH 0 or more gives slot
    // 0's root a second pair.
    if (job.forceHybrid && job.hybrid) {
      trace(CoreStrg("starting hybrid"), 2, 5);
      first.peer = job.hybrid;
      job.hybrid->peer = &first;
      readSlot(job, count, reader, first.iVtoffset, conversionAllowed);
      job.hybrid->clearHybridHead(first.iVirn2dim);
    } else if (job.smooth >= 0) {
      first.root->secondPair();
      first.recordOutputs();
    }
  } catch (...) {
    failed = true;
  }
  // loading is cleared on both the success and the failure path.
  job.loading = false;
  if (failed) {
    // A failure releases the kernels of every slot, including those read without error before it.
    for (CoreSlot* slot : job.slots)
      if (slot) releaseSlot(*slot);
    if (job.hybrid) releaseSlot(*job.hybrid);
    throw CoreAnsx();
  }
}

void CoreKlod::readRawSlots(Job& job) {
  trace(CoreStrg("starting raw reader"), 2, 5);
  bool failed = false;
  try {
    if (!job.pool || !job.registry) throw CoreAnsx();
    CoreMemo* memory = job.rawMemory ? job.rawMemory : job.memory;
    // Raw curves are read back as doubles, so the memory must use 8-byte elements.
    if (!memory || memory->elementSize() != 8) throw CoreAnsx();
    CoreRawl loader(job.pool, job.files);
    for (int32_t r = 0; r < 4; ++r) {
      CoreSlot* slot = job.rawSlots[static_cast<size_t>(r)];
      if (!slot || !slot->used || !slot->root) continue;
      CoreVect& root = *slot->root;
      slot->raw = true;
      slot->index = r;
      slot->memory = memory;
      root.setOwners(memory, job.registry, job.pool);
      trace(CoreStrg("starting raw ") + CoreStrg(r + 1), 2, 2);
      std::vector<CoreVect*> leaves;
      root.collectLeaves(leaves);
      trace3("iVleafvectors:", static_cast<int32_t>(leaves.size()));
      trace3("iVcorevectors:", root.treeSize() - static_cast<int32_t>(leaves.size()));
      // The first pass loads every file to find the longest curve E and logs each file that gives
      // no samples; all are logged before the slot fails.
      int32_t E = 0;
      bool missing = false;
      for (CoreVect* v : leaves)
        for (int32_t i = 0; i < v->childCount(); ++i) {
          const CoreStrg& name = v->child(i).path;
          const int32_t n = loader.load(name);
          if (n <= 0) {
            CoreLogr::fileError(quoted(name), 1);
            missing = true;
          }
          trace(CoreStrg("opened \"") + name + "\":" + CoreStrg(n), 3, 3);
          E = std::max(E, n);
        }
      loader.release();
      if (missing) throw CoreAnsx();
      // The second pass loads each file again into a fresh E-sample curve and repeats its last
      // value to the end, e.g. 0.1 0.4 0.7 in a curve of 5 gives 0.1 0.4 0.7 0.7 0.7.
      for (CoreVect* v : leaves)
        for (int32_t i = 0; i < v->childCount(); ++i) {
          const CoreStrg& name = v->child(i).path;
          const int32_t n = std::max(0, loader.load(name));
          void* curve = memory->allocate(E);
          const int32_t kept = std::min(n, E);
          if (kept > 0) {
            memory->copy(curve, 0, loader.samples(), kept, false, CoreMemo::kHostReal64);
            double* c = static_cast<double*>(curve);
            for (int32_t k = kept; k < E; ++k) c[k] = c[kept - 1];
          }
          // The same curve serves as left and right; the slot index is stored as 100 + r.
          v->storeFileKernel(i, curve, curve, memory, name, E, 0, 0, kept, 100 + r, 1.0, job.owner);
          loader.release();
        }
      root.setLengths(E, E, -1);
      root.link();
      root.setName(CoreStrg("VECTOR") + CoreStrg(r));
      slot->loaded = true;
      const CoreStrg slotName = CoreStrg("RAW") + CoreStrg(r + 1);
      // Each generator gets the root's left output under the name RAW1 to RAW4.
      for (CoreRawf* user : job.rawUsers)
        if (user) user->attachCurve(slotName, static_cast<const double*>(root.outputLeft()), E);
    }
  } catch (...) {
    failed = true;
  }
  // The curve check runs whether the load succeeded or failed.
  for (CoreRawf* user : job.rawUsers)
    if (user) user->checkCurves();
  if (failed) {
    // The generators detach their curves before the raw slots are released.
    for (CoreRawf* user : job.rawUsers)
      if (user) user->detachCurves();
    for (CoreSlot* slot : job.rawSlots)
      if (slot) releaseSlot(*slot);
    throw CoreAnsx();
  }
}
