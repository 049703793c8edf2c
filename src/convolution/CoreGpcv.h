// The GPU variants 12 to 15 and row 16, whose arithmetic is done by the GPU bridge (CoreCubr):
// the same partitioning as variant 10 (P, B, N; N / 2 + 1 complex bins) in single precision,
// results scaled by 1 / N because the bridge's transforms do not divide.
//   12 ("pa"): transforms by the bridge on bridge memory, the multiply-accumulate over the
//       partitions here in single precision, the result overlap-added into the ring.
//   13 ("en"): one bridge call per channel per block (cudabridge_cnm15) on a bridge engine.
//   14 ("ch"), 15 ("ac"): as 13 in the chained form of variant 11 (cudabridge_cnm16 on the first
//       engine family, cudabridge_cnm17 on the second), the chain buffer kept by the bridge and
//       passed on by the load-kernel operation.
//   16: the single tap (CoreTdcv) over a whole block, its coefficient read from a kernel kept in
//       the bridge's memory (32-bit reals); it holds a second-family engine as its plan.
// The ring layout is CoreTdcv's: the engine moves the pending sums down after a wrap, the
// bridge only adds at the position.
#pragma once

#include <cstdint>

#include "convolution/CoreCnvl.h"

class CoreGpcv {
 public:
  // [audio] The routines.
  static void routine12(const double*, const double*, double*, double*, const void*, const void*,
                        double*, double*, int32_t, int32_t, void*);
  static void routine13(const double*, const double*, double*, double*, const void*, const void*,
                        double*, double*, int32_t, int32_t, void*);
  static void routine14(const double*, const double*, double*, double*, const void*, const void*,
                        double*, double*, int32_t, int32_t, void*);
  static void routine15(const double*, const double*, double*, double*, const void*, const void*,
                        double*, double*, int32_t, int32_t, void*);
  static void routine16(const double*, const double*, double*, double*, const void*, const void*,
                        double*, double*, int32_t, int32_t, void*);

  // [control] Plans, destroy, load and unload of the chain; the resets are [audio].
  static bool plan12(CoreCnvl& c);
  static void destroy12(CoreCnvl& c);
  static void reset12(CoreCnvl& c);
  static bool planFirst(CoreCnvl& c);   // 13, 14: cudabridge_op32p
  static bool planSecond(CoreCnvl& c);  // 15: cudabridge_af32p
  static bool plan16(CoreCnvl& c);      // cudabridge_af32p and the tap
  static void destroyEngine(CoreCnvl& c);
  static void resetEngine(CoreCnvl& c);
  static void* loadChain(CoreCnvl& c, void* chainBuffer, int16_t mode, int32_t chainLength);
  static void unloadChain(CoreCnvl& c);
};
