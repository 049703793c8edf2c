/*
 * Builds the program record's modulators and controls, each bound to its entries in the record's
 * source table, and drives them at the program rate. The constructor creates every object, then
 * resetModulators puts them into their no-element state and links the mixes. clearProgram drops
 * the kernel trees and header values but leaves the modulators to resetModulators. tick publishes
 * the level, steps the modulators in a fixed order, updates the raw slots' trees before the raw
 * function generators read them, and finally updates the harmonic slots through the mixer.
 */
#include "programs/CoreProg.h"

#include <algorithm>
#include <cmath>

#include "modulation/CoreFlsh.h"
#include "vectors/CoreKmix.h"
#include "vectors/CoreSlot.h"
#include "vectors/CoreVect.h"

namespace {

// Callers pass i + 1, so the first object of each kind gets the number 1.
CoreStrg numbered(const char* stem, int32_t n) { return CoreStrg(stem) + CoreStrg(n); }

}  // namespace

// harmonicSlots below 1 becomes 1. The five CoreMctl members are declared after sources_, so the
// table already exists when they are given it.
CoreProg::CoreProg(CorePool* pool, int32_t harmonicSlots, int32_t sampleRate, CoreBlnk* blink)
    : sampleRate_(sampleRate),
      harmonicSlots_(harmonicSlots < 1 ? 1 : harmonicSlots),
      pool_(pool),
      trimIn_(CoreStrg("Gainpadin Trim Control"), CoreStrg("Gainpadin Trim Control"), CoreStrg(""), 0.0, 1.0, sources_),
      trimOut_(CoreStrg("Gainpadout Trim Control"), CoreStrg("Gainpadout Trim Control"), CoreStrg(""), 0.0, 1.0, sources_),
      feedback_(CoreStrg("Feedback Control"), CoreStrg("Feedback Control"), CoreStrg(""), 0.0, 1.0, sources_),
      dry_(CoreStrg("Gaindry Control"), CoreStrg("Gaindry Control"), CoreStrg(""), 0.0, 1.0, sources_),
      lookAhead_(CoreStrg("Lookahead Control"), CoreStrg("Lookahead Control"), CoreStrg(""), 0.0, 1.0, sources_) {
  // The loop uses <=, so it makes harmonicSlots_ + 1 slots; the last one is the hybrid slot. For
  // example, 4 harmonic slots give 5 slots, and hybridSlot() is index 4.
  for (int32_t i = 0; i <= harmonicSlots_; ++i) slots_.push_back(std::make_unique<CoreSlot>());
  for (int32_t i = 0; i < CoreUctl::kControls; ++i)
    userControls_.push_back(std::make_unique<CoreUctl>(i, sources_, blink));
  for (int32_t i = 0; i < kLfos; ++i)
    lfos_.push_back(std::make_unique<CoreLfos>(numbered("LFO", i + 1), shapes_, sources_,
                                               sources_.entry(CoreSrct::kLfo1 + i),
                                               sources_.entry(CoreSrct::kRateLfo1 + i)));
  for (int32_t i = 0; i < kRawFuns; ++i)
    rawFuns_.push_back(std::make_unique<CoreRawf>(numbered("RAWFUN", i + 1), rawKinds_, sources_,
                                                  sources_.entry(CoreSrct::kRawFun1 + i)));
  for (int32_t i = 0; i < kFuns; ++i)
    funs_.push_back(std::make_unique<CoreFunc>(numbered("FUN", i + 1), shapes_, sources_,
                                               sources_.entry(CoreSrct::kFun1 + i)));
  // The fifth EVF reads the kEvf5 entry and takes the kOff entry for both of its other inputs
  // instead of a kEat/kErt pair.
  for (int32_t i = 0; i < kEvfs; ++i) {
    const bool fifth = i == 4;
    CoreSrct::Entry& off = sources_.entry(CoreSrct::kOff);
    evfs_.push_back(std::make_unique<CoreEnvf>(
        *pool_, numbered("EVF", i + 1), true, &sources_,
        &sources_.entry(fifth ? CoreSrct::kEvf5 : CoreSrct::kEvf1 + i),
        fifth ? &off : &sources_.entry(CoreSrct::kEat1 + i),
        fifth ? &off : &sources_.entry(CoreSrct::kErt1 + i)));
  }
  for (int32_t i = 0; i < kDnms; ++i)
    dnms_.push_back(std::make_unique<CoreDynm>(numbered("DNM", i + 1), sources_,
                                               sources_.entry(CoreSrct::kDnm1 + i)));
  for (int32_t i = 0; i < kEnvs; ++i)
    envs_.push_back(std::make_unique<CoreEnvl>(numbered("ENV", i + 1), sources_,
                                               sources_.entry(CoreSrct::kEnv1 + i)));
  for (int32_t i = 0; i < kPrms; ++i) {
    // PRM1 .. PRM12 use entries from kPrm1 on, and PRM13 .. PRM16 from kPrm13 on. For example, i =
    // 14 takes kPrm13 + 2.
    const int32_t entry = i < 12 ? CoreSrct::kPrm1 + i : CoreSrct::kPrm13 + (i - 12);
    prms_.push_back(std::make_unique<CorePrmt>(numbered("PRM", i + 1), shapes_, sources_,
                                               sources_.entry(entry)));
    // The record is passed as the owner, so an edit to any parameter re-runs assignMixes on this
    // record.
    prms_.back()->setRelink([](void* owner) { static_cast<CoreProg*>(owner)->assignMixes(); },
                            this);
  }
  // This call runs last because it ends in assignMixes, which reads every parameter and user
  // control.
  resetModulators();
}

CoreProg::~CoreProg() {
  for (auto& r : rawFuns_) r->detachCurves();
}

void CoreProg::clearProgram() {
  // The curves attached by the kernel reading are dropped before the slots' trees are freed.
  for (auto& r : rawFuns_) r->detachCurves();
  for (auto& s : slots_) s->clear();
  for (CoreSlot& s : rawSlots_) s.clear();
  // This restores the defaults for absent elements, e.g. vectorFileName "0" and unit gains.
  header = Header{};
  loaded = false;
  filePath = CoreStrg("");
  slotsRead = 0;
  largestKernel = 0;
}

void CoreProg::resetModulators() {
  for (auto& l : lfos_) l->reset();
  for (auto& r : rawFuns_) {
    // The setup carries only the sample rate, so no curves are attached.
    CoreRawf::Setup s;
    s.sampleRate = sampleRate_;
    r->setup(s);
  }
  for (auto& f : funs_) f->reset();
  for (auto& e : evfs_) e->reset();
  for (auto& d : dnms_) d->reset();
  for (auto& e : envs_) e->reset();
  for (auto& p : prms_) p->clear(false);
  assignMixes();
}

void CoreProg::assignMixes() {
  CorePrmt* parameters[kPrms];
  for (int32_t i = 0; i < kPrms; ++i) parameters[i] = prms_[static_cast<size_t>(i)].get();
  CoreUctl* controls[CoreUctl::kControls];
  for (int32_t i = 0; i < CoreUctl::kControls; ++i)
    controls[i] = userControls_[static_cast<size_t>(i)].get();
  CorePrmt::assignMixes(parameters, kPrms, controls, CoreUctl::kControls);
}

void CoreProg::evaluateParameters() {
  CorePrmt* parameters[kPrms];
  for (int32_t i = 0; i < kPrms; ++i) parameters[i] = prms_[static_cast<size_t>(i)].get();
  CorePrmt::evaluateAll(parameters, kPrms);
}

void CoreProg::tick(bool vectorUpdate, double period, double level, double tempo) {
  sources_.publishUnipolar(CoreSrct::kLsto, std::fabs(CoreFlsh::flush(level)));
  for (auto& e : evfs_) e->step();
  // For example, period 64 at 48000 Hz gives about 0.00133. A sample rate of 0 gives dt 0 instead
  // of dividing by zero.
  const double dt = sampleRate_ > 0 ? CoreFlsh::flush(period / sampleRate_) : 0.0;
  for (auto& l : lfos_) l->step(dt, tempo);
  for (auto& f : funs_) f->step();
  for (auto& d : dnms_) d->step();
  // The envelopes take the period as given; the LFOs take dt.
  for (auto& e : envs_) e->step(period);
  // The raw slots' trees feed the raw function generators.
  CoreSlot* raw[kRawSlots];
  for (int32_t i = 0; i < kRawSlots; ++i) raw[i] = &rawSlots_[static_cast<size_t>(i)];
  // The raw trees are updated before the generators step, so the generators read values from this
  // tick.
  CoreKmix::updateRaw(raw, kRawSlots);
  for (auto& r : rawFuns_)
    if (r->enabled()) r->step(period);
  // The harmonic slots' kernels, and the hybrid slot with FORCEHYBRID.
  if (mixer && activeSlots > 0) {
    CoreSlot* harmonic[65];  // the hybrid slot may follow the harmonic ones
    // The count is capped at 64 so that the 65-entry array keeps room for the hybrid slot at index
    // n.
    const int32_t n = std::min<int32_t>({activeSlots, harmonicSlots_, 64});
    for (int32_t i = 0; i < n; ++i) harmonic[i] = slots_[static_cast<size_t>(i)].get();
    // The hybrid slot is included only when FORCEHYBRID is set and the slot is used.
    CoreSlot* hybrid = header.forceHybrid && slots_.back()->used ? slots_.back().get() : nullptr;
    if (vectorUpdate) {
      mixer->updateHarmonic(harmonic, n, hybrid, true);
    } else {
      // A tick of length 0 (after an edit, or the control thread's refresh) only lets the trees
      // read their controls. It is no program-rate step: the kernel set must not switch, or the
      // cross-fade under way would restart in the middle of its period towards a stale kernel.
      if (hybrid) harmonic[n] = hybrid;
      const int32_t count = hybrid ? n + 1 : n;
      for (int32_t i = 0; i < count; ++i) {
        CoreSlot* s = harmonic[i];
        // Slots that are unused, unloaded or without a tree are skipped.
        if (s->used && s->loaded && s->root) s->root->update(false);
      }
    }
  }
}
