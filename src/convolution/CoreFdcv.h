// Frequency-domain convolution on the processor: variant 9 (one transform per block, the whole
// kernel in one spectrum), variant 10 (uniformly partitioned convolution with a frequency-domain
// delay line) and variant 11 (the same, the spectra of the slots of a chain summed before one
// inverse transform). Spectra are in Pack order (CoreFftr); each routine adds its N result
// samples into the convolver's ring at the ring position (L = N) and outputs B samples there,
// with the ring layout of CoreTdcv (pending sums at ring[p .. p + N), moved down by N when the
// position has wrapped).
//
// Partition spectra and their accumulators are contiguous per channel (P x N doubles each) and
// walked once per block. Kernel spectra are made again only when the kernel-changed flag is set,
// the kernel arrays changed, or after a plan; reset clears the history (accumulators, work,
// chain buffer) but keeps the kernel spectra.
#pragma once

#include <cstdint>

#include "convolution/CoreCnvl.h"

class CoreFdcv {
 public:
  // [audio] The routines.
  static void routine9(const double*, const double*, double*, double*, const void*, const void*,
                       double*, double*, int32_t, int32_t, void*);
  static void routine10(const double*, const double*, double*, double*, const void*, const void*,
                        double*, double*, int32_t, int32_t, void*);
  static void routine11(const double*, const double*, double*, double*, const void*, const void*,
                        double*, double*, int32_t, int32_t, void*);

  // [control] Plans, destroy, load and unload; reset is [audio].
  // 9: N = the transform length given (a power of two >= step), B = step; the kernel spectrum
  // holds min(frequency-domain kernel length, N - B + 1) samples. L = N.
  static bool plan9(CoreCnvl& c);
  static void destroy9(CoreCnvl& c);
  static void reset9(CoreCnvl& c);
  // 10, 11: K = frequency-domain kernel length, B = frequency-domain block length, P = ceil(K/B),
  // N = the smallest power of two >= step + B - 1. L = N. 11 starts alone (chain mode 3).
  static bool plan10(CoreCnvl& c);
  static void destroy10(CoreCnvl& c);
  static void reset10(CoreCnvl& c);
  // 11: mode 0 makes the chain buffer of 2 x chainLength doubles (pool tag "CNV+") and answers
  // it; modes 1 and 2 join the one given and answer it; mode 3 needs none (answers null). The
  // buffer holds the chain's record: its members in order and one ring of accumulators that
  // every member adds into (made when the last member, mode 2, joins); the last member outputs
  // it. Members must be loaded together, first to last (chain formation does), and run in that
  // order in every block.
  static void* load11(CoreCnvl& c, void* chainBuffer, int16_t mode, int32_t chainLength);
  static void unload11(CoreCnvl& c);

  // [any] Partition count and transform length of a plan of 10 / 11 (for tests and the engine).
  static int32_t partitions(const CoreCnvl& c);
  static int32_t transformLength(const CoreCnvl& c);
};
