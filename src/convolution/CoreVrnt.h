// One row of the engine-variant table, and the operations that give a convolver a variant: the
// availability test against the capability record, select with fallback, set up (plan and
// ring), load kernel and release. The table has 18 rows:
//   0-5   time-domain loops (CoreTdcv)          9-11  processor transforms (CoreFdcv)
//   6-8   a second transform library: never available, requests fall back
//   12-15 GPU transforms through the bridge (CoreGpcv)
//   16    single tap on a kernel kept in the bridge's memory    17  single tap (CoreTdcv)
// Rows 0 to 15 work on kernels in the processor's pool (CoreMcpu), row 16 on the bridge's
// (CoreMbrg).
#pragma once

#include <cstdint>

#include "convolution/CoreCapr.h"
#include "convolution/CoreCnvl.h"

class CoreVrnt {
 public:
  static constexpr int kCount = 18;
  static constexpr int16_t kDefaultTimeDomain = 3;
  static constexpr int16_t kDefaultFrequencyDomain = 11;
  static constexpr int16_t kSingleTap = 17;

  CoreCnvl::Routine routine;
  bool (*test)(const CoreCapr& caps);  // null: always available
  int32_t step;                        // -1: the convolver's block length
  uint8_t transform;
  uint8_t partitioned;
  uint8_t vector;
  uint8_t chained;
  uint8_t gpuRow;
  uint8_t untimed;
  int32_t granularity;                 // smallest block length accepted
  const char* label;                   // 15 characters, or "" for rows without a display label
  CoreCnvl::Plan plan;
  CoreCnvl::Destroy destroy;
  CoreCnvl::Reset reset;
  CoreCnvl::LoadKernel load;
  CoreCnvl::UnloadKernel unload;
  uint8_t bridgeMemory;                // kernels in the bridge's memory (row 16)
  uint8_t listed;                      // the flag rows 0 to 15 carry and 16, 17 do not

  static const CoreVrnt& row(int variant);  // [any] variant clamped to 0 .. 17
  static bool valid(int variant) { return variant >= 0 && variant < kCount; }  // [any]
  // [any] The row's test, true when it has none; false for numbers outside the table.
  static bool available(const CoreCapr& caps, int variant);
  // [any] A frequency-domain setting is accepted when the row is a transform and available.
  static bool acceptsFrequencyDomain(const CoreCapr& caps, int variant);
  static const char* labelOf(int variant);  // [any] "" for rows without one

  // ---- convolver set-up, on the thread that handles settings and loads ----
  // [control] Algorithm of the fallback: a number outside the table becomes 3 (fell back); an
  // unavailable row becomes the convolver's fallback transform variant (a transform request) or
  // 3. A row that reads bridge memory (16) on a convolver whose kernels are the processor's
  // (CoreCnvl::setProcessorKernels) becomes the single tap 17 (fell back): the same tap on the
  // memory the kernels are really in.
  // With a block length below 1 only the request and the fell-back flag are stored and -1 is
  // answered; otherwise the row is copied into the convolver and the step is answered.
  static int32_t select(CoreCnvl& c, int16_t variant, int32_t block, int32_t kernel,
                        int32_t transform, int32_t fdBlock, int32_t fdKernel);
  // [control] Unload kernel, destroy plan, select, plan and ring. The step, or 0 on failure.
  static int32_t setUp(CoreCnvl& c, int16_t variant, const CoreCnvl::Dims& dims);
  // [control] The pieces of setUp for a processing thread that does them itself: the unload,
  // destroy and create-plan jobs (create: plan and make the ring; false on failure).
  static void unloadKernel(CoreCnvl& c);
  static void destroyPlan(CoreCnvl& c);
  static bool createPlan(CoreCnvl& c);
  // [control] Stores the kernel pair and its changed flag and the chain values, unloads an
  // earlier kernel and runs the row's load-kernel operation; answers the chain buffer for the
  // next member of a chain (null for a convolver alone, or on failure: see loadStored).
  static void* loadKernel(CoreCnvl& c, const void* kernelL, const void* kernelR, uint8_t* changed,
                          void* chainBuffer, int16_t chainMode, int32_t chainLength);
  // [control] Points the convolver at another kernel pair and changed flag without loading
  // again (the chain stays as it is); the transform routines take up the new pair at their next
  // call, as after a kernel change.
  static void setKernel(CoreCnvl& c, const void* kernelL, const void* kernelR, uint8_t* changed);
  // [control] The load-kernel job on the stored values; false when a chained member got no
  // buffer. Marks the convolver loaded.
  static void storeLoad(CoreCnvl& c, void* chainBuffer, int16_t chainMode, int32_t chainLength);
  static bool loadStored(CoreCnvl& c);
  // [control] Unload kernel, destroy plan, clear the routine copies and free the rings.
  static void release(CoreCnvl& c);

 private:
  static const CoreVrnt kTable[kCount];
};
