// A convolver ("player" in the log): runs one kernel pair on one stream of stereo input through
// the routine of its engine variant (CoreVrnt). It owns the output ring into which the routine
// adds its results, the step loop that feeds the routine, the harmonic chain (each further
// convolver of a chain convolves a further power of the input), the cross-fades used when
// kernels are switched and the booking of processing time for variants that run elsewhere.
//
// Ring: per channel an array of ringLength() doubles (3L unless the variant's plan asks for
// more) with the ring position running from L up to 2L - 1 and wrapping to L before a routine
// call at 2L. How a routine keeps its pending sums in the ring is the routine's own (see
// CoreTdcv and CoreFdcv); the convolver only sizes, zeroes and positions it.
//
// The per-block operations run on the audio processing thread only and never allocate, log or
// lock, except the two time-account locks around the routine calls of a variant whose untimed
// flag is clear.
#pragma once

#include <cstdint>
#include <limits>

#include "base/CoreStrg.h"
#include "convolution/CoreCapr.h"
#include "convolution/CoreMbrg.h"
#include "vectors/CoreMcpu.h"

class CorePool;
class CoreCubr;
class CoreTacc;
class CoreVrnt;

class CoreCnvl {
 public:
  // The per-step routine of a variant: consumes step() samples per channel from the inputs,
  // adds their contribution to the rings and writes step() finished samples per channel.
  using Routine = void (*)(const double* inL, const double* inR, double* outL, double* outR,
                           const void* kernelL, const void* kernelR, double* ringL, double* ringR,
                           int32_t length, int32_t position, void* state);
  // A block form of the same routine: count samples (a multiple of the step, position + count
  // <= 2 x length), the same results as count / step calls of the routine.
  using BlockRoutine = void (*)(const double* inL, const double* inR, double* outL, double* outR,
                                const void* kernelL, const void* kernelR, double* ringL,
                                double* ringR, int32_t length, int32_t position, void* state,
                                int32_t count);
  // Row operations (CoreVrnt). A plan calls setPlan with its L, ring size and state; it answers
  // false (or throws CoreAnsx) when it cannot be made.
  using Plan = bool (*)(CoreCnvl& c);
  using Destroy = void (*)(CoreCnvl& c);
  using Reset = void (*)(CoreCnvl& c);
  // Answers the chain buffer for the next member of a chain (the one given, or one it made),
  // or null when it needs one and has none.
  using LoadKernel = void* (*)(CoreCnvl& c, void* chainBuffer, int16_t chainMode,
                               int32_t chainLength);
  using UnloadKernel = void (*)(CoreCnvl& c);

  // Kernel dimensions of a set-up (a slot's iVirn3blockdim, iVirn2dim, iVirn3paddim,
  // iVirn3blockdim, iVirn3dim).
  struct Dims {
    int32_t block = 0;           // block length
    int32_t kernel = 0;          // time-domain kernel length
    int32_t transform = 0;       // transform length of whole-kernel transforms
    int32_t fdBlock = 0;         // frequency-domain block (partition) length
    int32_t fdKernel = 0;        // frequency-domain kernel length
  };

  static constexpr int16_t kAlone = 3;

  // [control] bridge may be null (no GPU variants then).
  CoreCnvl(const CoreStrg& name, CorePool* pool, CoreCubr* bridge = nullptr);
  ~CoreCnvl();  // [control] releases plan, kernel load and rings
  CoreCnvl(const CoreCnvl&) = delete;
  CoreCnvl& operator=(const CoreCnvl&) = delete;

  // ---- per block (n samples, a multiple of step(); arrays of n doubles) ----
  // [audio] The single-convolver case: one routine call of step() samples.
  void run(const double* inL, const double* inR, double* outL, double* outR, const void* kernelL,
           const void* kernelR);
  // [audio] The same over n samples at once (the variant's block form where it has one): the
  // same results as n / step() calls of run.
  void runBlock(const double* inL, const double* inR, double* outL, double* outR,
                const void* kernelL, const void* kernelR, int32_t n);
  // [audio] Harmonic chain: work := in (first) or in x work; convolve work into scratch; out :=
  // scratch (first) or out += scratch.
  void runChained(bool first, const double* inL, const double* inR, double* outL, double* outR,
                  const void* kernelL, const void* kernelR, double* workL, double* workR,
                  double* scratchL, double* scratchR, int32_t n);
  // [audio] As runChained; work := in when either flag is set, out := scratch only with
  // firstOutput (a hybrid convolver joining the chain).
  void runChainedTwoFlag(bool freshInput, bool firstOutput, const double* inL, const double* inR,
                         double* outL, double* outR, const void* kernelL, const void* kernelR,
                         double* workL, double* workR, double* scratchL, double* scratchR,
                         int32_t n);
  // [audio] Cross-fade over one step: the first (writing) convolver stores scratch x window
  // read backwards from max(counter, step - 1), leaving counter; the second adds and moves the
  // counter down by step.
  void runFadeSingle(bool first, const double* inL, const double* inR, double* outL, double* outR,
                     const void* kernelL, const void* kernelR, double* scratchL, double* scratchR,
                     const double* window, int32_t& counter,
                     int32_t windowLength = std::numeric_limits<int32_t>::max());
  // Both cross-fades keep the window index below windowLength: a step longer than the tick period
  // holds the window's last value instead of reading past it.
  // [audio] Cross-fade over a block: the window index counts down from max(counter, step - 1)
  // and restarts at step - 1 below 0. The first convolver writes and copies the input to copy
  // (the start of a harmonic chain that follows); the second adds and keeps the index reached.
  void runFadeBlock(bool first, const double* inL, const double* inR, double* outL, double* outR,
                    const void* kernelL, const void* kernelR, double* copyL, double* copyR,
                    double* scratchL, double* scratchR, const double* window, int32_t& counter,
                    int32_t n, int32_t windowLength = std::numeric_limits<int32_t>::max());
  // [audio] Clears all running state: ring, position and the routine's history (not its
  // kernel spectra).
  void reset();

  // ---- set-up (see CoreVrnt for select, set up, load kernel and release) ----
  // [control] The two time accounts for variants whose untimed flag is clear (null: none).
  void setTimeAccounts(CoreTacc* engine, CoreTacc* convolver);
  void setCapabilities(const CoreCapr& caps) { caps_ = caps; }  // [control]
  void setFallbackVariant(int16_t v) { fallback_ = v; }          // [control] OFREQD
  // [control] Whether the kernels this convolver will be given live in the processor's pool
  // (64-bit reals). Off (the default) leaves row 16 to a caller that keeps its kernels in the
  // bridge's memory; on, select turns a request for row 16 into the single tap 17 (fell back).
  void setProcessorKernels(bool on) { processorKernels_ = on ? 1 : 0; }
  // [control] Tap position of the single-tap rows (16, 17): the program's largest slot offset.
  void setTapPosition(int32_t d) { tap_ = d < 0 ? 0 : d; }
  // [control] Plans only: the length L (ring bounds L and 2L), the ring size per channel in
  // doubles (0: 3L) and the routine state, and optionally a block routine.
  void setPlan(int32_t length, int32_t ringLength, void* state);
  void setBlockRoutine(BlockRoutine r) { blockRoutine_ = r; }

  // ---- state, read by the engine, the variants and the tests ----
  const CoreStrg& name() const { return name_; }      // [any]
  CorePool* pool() const { return pool_; }             // [any]
  CoreCubr* bridge() const { return bridge_; }         // [any]
  const CoreCapr& capabilities() const { return caps_; }  // [any]
  // [any] The memory operations of the variant in use (the processor's when none is selected).
  CoreMemo* memory();
  CoreMcpu& processorMemory() { return cpuMemory_; }  // [any]
  int32_t length() const { return length_; }          // [any] L
  int32_t step() const { return step_; }              // [any]
  int32_t position() const { return position_; }      // [any]
  int32_t ringStart() const { return ringStart_; }    // [any] L
  int32_t ringWrap() const { return ringWrap_; }      // [any] 2L
  int32_t ringLength() const { return ringAlloc_; }   // [any] doubles per channel
  double* ringLeft() const { return ringL_; }         // [any]
  double* ringRight() const { return ringR_; }        // [any]
  int32_t callCount() const { return callCount_; }    // [any] routine calls in the last block
  void* state() const { return state_; }              // [any]
  const Dims& dims() const { return dims_; }          // [any]
  int32_t tapPosition() const { return tap_; }        // [any]
  bool processorKernels() const { return processorKernels_ != 0; }  // [any]
  int16_t requested() const { return requested_; }    // [any]
  int16_t variant() const { return variant_; }        // [any] -1: none selected
  int16_t fallback() const { return fallback_; }      // [any]
  bool fellBack() const { return fellBack_ != 0; }    // [any]
  bool planned() const { return planned_ != 0; }      // [any] the plan succeeded
  bool loaded() const { return loaded_ != 0; }        // [any]
  bool untimed() const { return untimed_ != 0; }      // [any]
  bool transform() const { return transform_ != 0; }  // [any]
  bool chained() const { return chained_ != 0; }      // [any]
  bool gpu() const { return gpu_ != 0; }              // [any]
  int32_t granularity() const { return granularity_; }  // [any]
  const void* kernelLeft() const { return kernelL_; }   // [any]
  const void* kernelRight() const { return kernelR_; }  // [any]
  uint8_t* kernelChanged() const { return changed_; }   // [any]
  int16_t chainMode() const { return chainMode_; }      // [any]
  void* chainBuffer() const { return chainBuffer_; }    // [any]
  int32_t chainLength() const { return chainLength_; }  // [any]
  void setChainBuffer(void* b) { chainBuffer_ = b; }    // [control] load-kernel operations only
  void setChainMode(int16_t m) { chainMode_ = m; }      // [control] load-kernel operations only

 private:
  friend class CoreVrnt;

  void process(const double* inL, const double* inR, double* outL, double* outR,
               const void* kernelL, const void* kernelR, int32_t n);
  void timedBegin();
  void timedEnd();
  void freeRings();
  bool makeRing();

  CoreStrg name_;
  CorePool* pool_;
  CoreCubr* bridge_;
  CoreMcpu cpuMemory_;
  CoreMbrg bridgeMemory_;
  CoreTacc* engineAccount_ = nullptr;
  CoreTacc* convolverAccount_ = nullptr;

  // Convolution path.
  int32_t length_ = 0;
  int32_t step_ = 0;
  int32_t ringRequest_ = 0;
  int32_t ringAlloc_ = 0;
  double* ringL_ = nullptr;
  double* ringR_ = nullptr;
  int32_t position_ = 0;
  int32_t ringStart_ = 0;
  int32_t ringWrap_ = 0;
  Routine routine_ = nullptr;
  BlockRoutine blockRoutine_ = nullptr;
  void* state_ = nullptr;
  uint8_t untimed_ = 1;
  int32_t callCount_ = 0;

  // Set-up.
  int16_t requested_ = -1;
  int16_t fallback_ = 11;
  uint8_t fellBack_ = 0;
  int16_t variant_ = -1;
  CoreCapr caps_;
  Dims dims_;
  int32_t tap_ = 0;
  uint8_t processorKernels_ = 0;
  uint8_t planned_ = 0;
  const void* kernelL_ = nullptr;
  const void* kernelR_ = nullptr;
  uint8_t* changed_ = nullptr;
  int16_t chainMode_ = kAlone;
  void* chainBuffer_ = nullptr;
  int32_t chainLength_ = 0;
  uint8_t loaded_ = 0;
  Plan plan_ = nullptr;
  Destroy destroy_ = nullptr;
  Reset reset_ = nullptr;
  LoadKernel load_ = nullptr;
  UnloadKernel unload_ = nullptr;
  uint8_t transform_ = 0;
  uint8_t chained_ = 0;
  uint8_t gpu_ = 0;
  uint8_t bridgeMemoryRow_ = 0;
  int32_t granularity_ = 0;
};
