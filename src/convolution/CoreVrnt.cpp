/*
 * Holds the eighteen-row variant table and the control-thread operations that bind a convolver to
 * one row. select resolves a request with fallback and copies the row's routine, operation
 * pointers, flags and step into the convolver; createPlan runs the row's plan and then makes the
 * ring; loadStored runs the row's load operation on the values storeLoad kept. setUp calls
 * unloadKernel, destroyPlan, select and createPlan in that order. The order matters because
 * unloadKernel only acts while state_ is set, and destroyPlan clears it. release undoes all of it
 * and frees the rings.
 */
#include "convolution/CoreVrnt.h"

#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "convolution/CoreFdcv.h"
#include "convolution/CoreGpcv.h"
#include "convolution/CoreTdcv.h"

namespace {

// Each test reads one capability flag; any nonzero value counts as available.
bool testSse2(const CoreCapr& c) { return c.sse2 != 0; }
bool testSecond(const CoreCapr& c) { return c.secondLibrary != 0; }
bool testGpu(const CoreCapr& c) { return c.gpu != 0; }

// Rows 6 to 8 (a second transform library) do nothing.
void nothing(const double*, const double*, double*, double*, const void*, const void*, double*,
             double*, int32_t, int32_t, void*) {}

using T = CoreTdcv;
using F = CoreFdcv;
using G = CoreGpcv;

}  // namespace

// routine, test, step, transform, partitioned, vector, chained, GPU, untimed, granularity, label,
// plan, destroy, reset, load, unload, bridge memory, listed
const CoreVrnt CoreVrnt::kTable[CoreVrnt::kCount] = {
    {&T::routine0, nullptr, 1, 0, 0, 0, 0, 0, 1, 2, "", &T::planDouble, &T::destroy, &T::reset,
     nullptr, nullptr, 0, 1},
    {&T::routine1, nullptr, 1, 0, 0, 0, 0, 0, 1, 2, "1 FPU 1Stereo  ", &T::planExtended,
     &T::destroy, &T::reset, nullptr, nullptr, 0, 1},
    {&T::routine2, &testSse2, 2, 0, 0, 1, 0, 0, 1, 2, "2 SSE2 2Mono   ", &T::planDouble,
     &T::destroy, &T::reset, nullptr, nullptr, 0, 1},
    {&T::routine3, nullptr, 1, 0, 0, 0, 0, 0, 1, 2, "3 FPU 2Mono    ", &T::planExtended,
     &T::destroy, &T::reset, nullptr, nullptr, 0, 1},
    {&T::routine4, nullptr, 1, 0, 0, 0, 0, 0, 1, 2, "4 FPUf 1Stereo ", &T::planExtended,
     &T::destroy, &T::reset, nullptr, nullptr, 0, 1},
    {&T::routine5, &testSse2, 2, 0, 0, 1, 0, 0, 1, 2, "5 SSE2f 2Mono  ", &T::planDouble,
     &T::destroy, &T::reset, nullptr, nullptr, 0, 1},
    {&nothing, &testSecond, -1, 1, 0, 0, 0, 0, 1, 128, "6 FFTW 2Mono   ", nullptr, nullptr,
     nullptr, nullptr, nullptr, 0, 1},
    {&nothing, &testSecond, -1, 1, 1, 0, 0, 0, 1, 128, "7 FFTW pa 2Mono", nullptr, nullptr,
     nullptr, nullptr, nullptr, 0, 1},
    {&nothing, &testSecond, -1, 1, 1, 0, 1, 0, 1, 128, "8 FFTW ch 2Mono", nullptr, nullptr,
     nullptr, nullptr, nullptr, 0, 1},
    {&F::routine9, nullptr, -1, 1, 0, 0, 0, 0, 1, 128, "9 IPPS 2Mono   ", &F::plan9, &F::destroy9,
     &F::reset9, nullptr, nullptr, 0, 1},
    {&F::routine10, nullptr, -1, 1, 1, 0, 0, 0, 1, 128, "10IPPS pa 2Mono", &F::plan10,
     &F::destroy10, &F::reset10, nullptr, nullptr, 0, 1},
    {&F::routine11, nullptr, -1, 1, 1, 0, 1, 0, 1, 128, "11IPPS ch 2Mono", &F::plan10,
     &F::destroy10, &F::reset10, &F::load11, &F::unload11, 0, 1},
    {&G::routine12, &testGpu, -1, 1, 1, 0, 0, 1, 0, 1024, "12CUDA pa 2Mono", &G::plan12,
     &G::destroy12, &G::reset12, nullptr, nullptr, 0, 1},
    {&G::routine13, &testGpu, -1, 1, 1, 0, 0, 1, 0, 1024, "13CUDA en 2Mono", &G::planFirst,
     &G::destroyEngine, &G::resetEngine, nullptr, nullptr, 0, 1},
    {&G::routine14, &testGpu, -1, 1, 1, 0, 1, 1, 0, 1024, "14CUDA ch 2Mono", &G::planFirst,
     &G::destroyEngine, &G::resetEngine, &G::loadChain, &G::unloadChain, 0, 1},
    {&G::routine15, &testGpu, -1, 1, 1, 0, 1, 1, 0, 1024, "15CUDA ac 2Mono", &G::planSecond,
     &G::destroyEngine, &G::resetEngine, &G::loadChain, &G::unloadChain, 0, 1},
    {&G::routine16, &testGpu, -1, 1, 1, 0, 1, 1, 0, 1024, "", &G::plan16, &G::destroyEngine,
     &G::resetEngine, &G::loadChain, &G::unloadChain, 1, 0},
    {&T::routineTap, nullptr, 1, 0, 0, 0, 0, 0, 1, 2, "", &T::planTap, &T::destroy, &T::reset,
     nullptr, nullptr, 0, 0},
};

// Out-of-range numbers are clamped rather than rejected: -5 gives row 0 and 40 gives row 17.
const CoreVrnt& CoreVrnt::row(int variant) {
  if (variant < 0) variant = 0;
  if (variant >= kCount) variant = kCount - 1;
  return kTable[variant];
}

// A row with a null test is always available, so rows 0, 1, 3, 4, 9 to 11 and 17 pass on any
// machine.
bool CoreVrnt::available(const CoreCapr& caps, int variant) {
  if (!valid(variant)) return false;
  const CoreVrnt& r = kTable[variant];
  return !r.test || r.test(caps);
}

// Used by select to vet the convolver's fallback, so a fallback that names a time-domain row or an
// unavailable transform is refused.
bool CoreVrnt::acceptsFrequencyDomain(const CoreCapr& caps, int variant) {
  return valid(variant) && kTable[variant].transform && available(caps, variant);
}

const char* CoreVrnt::labelOf(int variant) { return valid(variant) ? kTable[variant].label : ""; }

// Example: a request for 12 without a GPU is valid but unavailable and is a transform, so it
// becomes fallback_. If fallback_ is not an available transform it becomes 11, which has no test
// and so always stands. A request for 40 becomes 3.
int32_t CoreVrnt::select(CoreCnvl& c, int16_t variant, int32_t block, int32_t kernel,
                         int32_t transform, int32_t fdBlock, int32_t fdKernel) {
  // The request and flag are stored before anything can return, so even a rejected block length
  // leaves them for the display.
  c.requested_ = variant;
  c.fellBack_ = 0;
  int16_t v = variant;
  if (!valid(v)) {
    c.fellBack_ = 1;
    v = kDefaultTimeDomain;
  } else if (!available(c.caps_, v)) {
    c.fellBack_ = 1;
    if (kTable[v].transform) {
      v = c.fallback_;
      if (!acceptsFrequencyDomain(c.caps_, v)) v = kDefaultFrequencyDomain;
    } else {
      v = kDefaultTimeDomain;
    }
  }
  // Row 16 reads its kernels as 32-bit reals in the bridge's memory. A convolver whose kernels
  // are the processor's 64-bit arrays (the engine's slots always are) runs the processor's
  // single tap instead: row 16 is a single tap too, so the tap, its position and its gain stay
  // the same and only the memory it reads changes (a transform row such as 11 would play the
  // whole kernel instead, another sound). The step becomes 1, so the latency shrinks with it.
  // The fell-back flag tells the display.
  if (kTable[v].bridgeMemory && c.processorKernels_) {
    // This substitution runs after the fallback, so a fallback that lands on row 16 is redirected
    // too.
    c.fellBack_ = 1;
    v = kSingleTap;
  }
  // Returning here leaves the current row, plan and dimensions untouched.
  if (block < 1) return -1;

  // The old plan is destroyed before destroy_ is overwritten below; afterwards destroy_ would be
  // the new row's operation, which did not build that state.
  if (c.state_) destroyPlan(c);  // a plan of the row in use goes with it
  const CoreVrnt& r = kTable[v];
  c.variant_ = v;
  c.routine_ = r.routine;
  c.blockRoutine_ = nullptr;
  c.plan_ = r.plan;
  c.destroy_ = r.destroy;
  c.reset_ = r.reset;
  c.load_ = r.load;
  c.unload_ = r.unload;
  c.transform_ = r.transform;
  c.chained_ = r.chained;
  c.gpu_ = r.gpuRow;
  c.untimed_ = r.untimed;
  c.granularity_ = r.granularity;
  c.bridgeMemoryRow_ = r.bridgeMemory;
  // Example: row 12 with block 1024 gives step 1024; rows 0 to 5 and 17 give step 1.
  c.step_ = r.step < 0 ? block : r.step;
  c.dims_.block = block;
  c.dims_.kernel = kernel;
  // Zero or negative frequency-domain sizes keep the values already in dims_.
  if (transform > 0) c.dims_.transform = transform;
  if (fdBlock > 0) c.dims_.fdBlock = fdBlock;
  if (fdKernel > 0) c.dims_.fdKernel = fdKernel;
  return c.step_;
}

// loaded_ is cleared even when no unload operation ran, so a later loadStored starts from
// unloaded.
void CoreVrnt::unloadKernel(CoreCnvl& c) {
  if (c.loaded_ && c.unload_ && c.state_) c.unload_(c);
  c.loaded_ = 0;
}

void CoreVrnt::destroyPlan(CoreCnvl& c) {
  // state_ and planned_ are reset even when there was no destroy operation or no state to pass it.
  if (c.destroy_ && c.state_) c.destroy_(c);
  c.state_ = nullptr;
  c.planned_ = 0;
}

// A convolver after release has variant_ -1 and no plan_, so it is refused here until select runs
// again.
bool CoreVrnt::createPlan(CoreCnvl& c) {
  c.planned_ = 0;
  if (!c.plan_ || c.variant_ < 0) return false;
  bool ok = false;
  try {
    ok = c.plan_(c);
    // The ring is made only after the row's plan succeeded.
    if (ok) ok = c.makeRing();
  } catch (const CoreAnsx&) {
    ok = false;
  }
  if (!ok) {
    destroyPlan(c);
    return false;
  }
  c.planned_ = 1;
  if (CoreLogr::enabled(3))
    CoreLogr::trace(CoreStrg("player ") + c.name_ + ": " + CoreStrg(c.dims_.kernel) + ":" +
                        CoreStrg(c.dims_.transform) + ":" + CoreStrg(c.length_),
                    1, 3);
  return true;
}

// Answers 0 both for a block length below 1 and for a failed plan, so callers cannot tell the two
// apart.
int32_t CoreVrnt::setUp(CoreCnvl& c, int16_t variant, const CoreCnvl::Dims& dims) {
  unloadKernel(c);
  destroyPlan(c);
  const int32_t step =
      select(c, variant, dims.block, dims.kernel, dims.transform, dims.fdBlock, dims.fdKernel);
  if (step < 1) return 0;
  return createPlan(c) ? step : 0;
}

// Only stores the values; nothing is loaded until loadStored runs.
void CoreVrnt::storeLoad(CoreCnvl& c, void* chainBuffer, int16_t chainMode, int32_t chainLength) {
  c.chainBuffer_ = chainBuffer;
  c.chainMode_ = chainMode;
  c.chainLength_ = chainLength;
}

bool CoreVrnt::loadStored(CoreCnvl& c) {
  // The stored values are read first because chainBuffer_ is overwritten below with the load
  // result.
  void* given = c.chainBuffer_;
  const int16_t mode = c.chainMode_;
  const int32_t length = c.chainLength_;
  unloadKernel(c);
  // A convolver without a plan fails here, already marked unloaded by unloadKernel.
  if (!c.planned_) return false;
  bool ok = true;
  if (c.load_) {
    void* result = nullptr;
    try {
      result = c.load_(c, given, mode, length);
    } catch (const CoreAnsx&) {
      result = nullptr;
      ok = false;
    }
    // An alone convolver succeeds even when the load answers null; a chained one needs a buffer. A
    // thrown CoreAnsx fails in either mode.
    if (mode != CoreCnvl::kAlone && !result) ok = false;
    c.chainBuffer_ = result;
  } else {
    // Rows without a load operation pass the given buffer straight on.
    c.chainBuffer_ = given;
  }
  c.chainMode_ = mode;
  c.chainLength_ = length;
  c.loaded_ = ok ? 1 : 0;
  return ok;
}

void* CoreVrnt::loadKernel(CoreCnvl& c, const void* kernelL, const void* kernelR, uint8_t* changed,
                           void* chainBuffer, int16_t chainMode, int32_t chainLength) {
  c.kernelL_ = kernelL;
  c.kernelR_ = kernelR;
  c.changed_ = changed;
  storeLoad(c, chainBuffer, chainMode, chainLength);
  // Answers null on failure; on success it answers chainBuffer_, which may also be null for a
  // convolver alone.
  if (!loadStored(c)) return nullptr;
  return c.chainBuffer_;
}

void CoreVrnt::setKernel(CoreCnvl& c, const void* kernelL, const void* kernelR, uint8_t* changed) {
  c.kernelL_ = kernelL;
  c.kernelR_ = kernelR;
  c.changed_ = changed;
  // Raising the flag makes the routines take up the new pair at their next call.
  if (changed) *changed = 1;
}

void CoreVrnt::release(CoreCnvl& c) {
  unloadKernel(c);
  destroyPlan(c);
  c.routine_ = nullptr;
  c.blockRoutine_ = nullptr;
  c.plan_ = nullptr;
  c.destroy_ = nullptr;
  c.reset_ = nullptr;
  c.load_ = nullptr;
  c.unload_ = nullptr;
  // variant_ -1 makes createPlan refuse until select runs again.
  c.variant_ = -1;
  c.bridgeMemoryRow_ = 0;
  c.freeRings();
  c.length_ = 0;
  c.step_ = 0;
}
