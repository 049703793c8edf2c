// The engine-side convolver list: one entry per convolver (the harmonic slots' convolvers, then
// the extra convolver for the hybrid or switching path), the choice of each one's variant for the
// loaded program (the optimisation adjustment), chain formation and the kernel loads, and the
// values the engine reads back: latency (the largest step), whether any variant fell back,
// whether all are untimed, whether any uses the GPU, and the largest granularity.
//
// The program is described by a small plain record (Program) that the program record fills from
// its active slots, so this works without the kernel store's types.
#pragma once

#include <cstdint>
#include <vector>

#include "convolution/CoreCapr.h"
#include "convolution/CoreCnvl.h"

class CoreCvls {
 public:
  // One slot of the program: its kernel dimensions, flags and output kernel pair.
  struct Slot {
    int32_t irn2dim = 0;       // iVirn2dim: time-domain kernel length
    int32_t irn3dim = 0;       // iVirn3dim: frequency-domain kernel length
    int32_t irn3blockdim = 0;  // iVirn3blockdim: frequency-domain block length
    int32_t irn3paddim = 0;    // iVirn3paddim: transform length
    bool shortKernel = false;  // every file of the slot is at most 15 samples long
    bool fdOnly = false;       // frequency-domain only (the slot's FORCEOT2)
    const void* kernelL = nullptr;
    const void* kernelR = nullptr;
    uint8_t* changed = nullptr;  // its kernel-changed flag
  };
  struct Program {
    int32_t activeSlots = 0;      // harmonic slots in use (at most the convolvers' count)
    const Slot* slots = nullptr;  // activeSlots entries
    // FORCEHYBRID: the hybrid slot. SMOOTH without it: only the kernel pair (slot 0's second
    // pair) of the switching convolver; its dimensions are slot 0's.
    Slot extra;
    bool forceOt2 = false;        // the program's FORCEOT2
    bool forceHybrid = false;     // FORCEHYBRID
    bool smooth = false;          // SMOOTH >= 0
    int32_t tapPosition = 0;      // the program's largest slot offset (single-tap variants)
    // The kernel pairs are 32-bit reals in the bridge's memory. The engine keeps every slot's
    // kernels in the processor's pool, so it leaves this off and row 16 (which reads bridge
    // memory) then runs as the processor's single tap 17, with the fell-back flag.
    bool bridgeKernels = false;
  };
  struct Entry {
    CoreCnvl* convolver = nullptr;
    const void* kernelL = nullptr;
    const void* kernelR = nullptr;
    uint8_t* changed = nullptr;
    int16_t variant = -1;
    int32_t key = -1;    // chain key: the transform length of a chained plan, else -1
    int32_t step = 0;
    int16_t group = -1;
    int16_t mode = CoreCnvl::kAlone;
    int32_t chainLength = 0;
    bool shortKernel = false;
  };

  // [control] harmonics + 1 convolvers; the last is the extra one. Not owned.
  CoreCvls(CoreCnvl* const* convolvers, int32_t harmonics);

  void setCapabilities(const CoreCapr& caps);  // [control] to every convolver
  // [control] Boot: OFREQD becomes 11 unless it is an available transform variant; every
  // convolver takes it as its fallback (and validates it by a select with block length -1).
  void validateFrequencyDomain();
  // [control] OFREQD setting: accepted only for an available transform row; then every
  // convolver's fallback and, with a program, the adjustment runs for the current OTIMED.
  bool setFrequencyDomain(int16_t variant, const Program* program);
  // [control] OTIMED setting: the adjustment runs for it (with a program); OTIMED becomes it.
  bool setTimeDomain(int16_t variant, const Program* program);
  // [control] The optimisation adjustment for time-domain variant T, then chain formation and
  // the kernel loads. False when a set-up or a load failed.
  bool adjust(const Program& program, int16_t timeDomain);
  // [control] Chain formation and the kernel loads (also after a run-time length change).
  bool formChains(const Program& program);
  // [control] Convolver i reads another kernel pair (for instance a copy of the slot's pair
  // made for it alone) and changed flag from its next block on; nothing is set up or loaded.
  void setKernel(int32_t i, const void* kernelL, const void* kernelR, uint8_t* changed);
  // [control] A run-time length change of convolver i's slot (the extra convolver: i equal to
  // the harmonics' count): that convolver alone is set up again for the program's dimensions
  // with the variant it was asked for, the latency and granularity are taken again over all,
  // and the chains are formed and the kernels loaded anew. False on a failed set-up or load.
  bool setUpAgain(const Program& program, int32_t i);

  int16_t timeDomain() const { return otimed_; }       // [any] OTIMED
  int16_t frequencyDomain() const { return ofreqd_; }  // [any] OFREQD
  void setDefaults(int16_t otimed, int16_t ofreqd) {   // [control] from the master settings
    otimed_ = otimed;
    ofreqd_ = ofreqd;
  }
  int32_t latency() const { return latency_; }         // [any] the largest step
  bool fellBack() const { return fellBack_; }          // [any]
  bool allUntimed() const { return allUntimed_; }      // [any]
  bool gpuUsed() const { return gpuUsed_; }            // [any]
  int32_t granularity() const { return granularity_; }  // [any] the next minimal block length
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }  // [any]
  const Entry& entry(int32_t i) const { return entries_[static_cast<size_t>(i)]; }  // [any]
  // [any] Whether convolver i runs a transform variant (frequency-domain kernels for its slot).
  bool runsTransform(int32_t i) const;

 private:
  int32_t setUpOne(int32_t i, int16_t variant, const Slot& dims, int32_t tap, bool& failed);
  // The slot whose dimensions convolver i runs (the extra one: the hybrid slot, or slot 0's
  // dimensions with the switching pair); false when convolver i has none in this program.
  bool slotOf(const Program& p, int32_t i, Slot& s) const;

  std::vector<Entry> entries_;
  int32_t harmonics_;
  CoreCapr caps_;
  int16_t otimed_ = 3;
  int16_t ofreqd_ = 11;
  int32_t latency_ = 0;
  bool fellBack_ = false;
  bool allUntimed_ = true;
  bool gpuUsed_ = false;
  int32_t granularity_ = 0;
};
