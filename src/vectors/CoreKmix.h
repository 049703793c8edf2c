// The program-rate step of the kernel trees and the kernel-set switching.
//
// At every tick each vector of a slot's tree reads its controls and blends its children into its
// output pair (CoreVect::update); a root whose pair changed gets a new faded copy for the
// convolver that runs it (CoreSlot::refreshFaded), whose changed flag tells the convolver to take
// it. The blended pairs themselves are never faded, so an unchanged kernel stays exactly what it
// was, tick after tick, and a settled kernel costs nothing but its tests.
//
// Switching (SMOOTH 0 or more): slot 0's root has two output pairs, run by two convolvers. At
// every tick the toggle flips, the root switches its active pair to it (the new pair starts as a
// copy of the other, so blending goes on from the current kernel) and the cross-fade counter is
// set to the period. The processing loop cross-fades the two convolvers over the period with the
// windows made here: the convolver whose pair has just become active fades in while the other,
// whose kernel stays constant, fades out.
#pragma once

#include <cstdint>

class CorePool;
class CoreSlot;

class CoreKmix {
 public:
  explicit CoreKmix(CorePool* pool);  // [control] the windows come from this pool ("PRCS")
  ~CoreKmix();
  CoreKmix(const CoreKmix&) = delete;
  CoreKmix& operator=(const CoreKmix&) = delete;

  // [control] Windows of n = period + 1 values for SMOOTH s (a negative s releases them): with
  // t = i / (n - 1), w1 = (1 - t)^k (k = s, 1 for s = 0 or 1) for s up to 19, and
  // (10^(-5t))^k (k = s - 20, 1 for 20 or 21) from 20 on; w2 = 1 - w1. Makes slot 0's first pair
  // active (when slot0 is given) and the toggle 0.
  void makeWindows(int32_t period, int32_t smooth, CoreSlot* slot0);
  // [control] The same for both periods the engine ticks at: the slow one (in force at first)
  // and the fast one of offline rendering, so that a change of period only selects a set.
  void makeWindows(int32_t slowPeriod, int32_t fastPeriod, int32_t smooth, CoreSlot* slot0);
  // [audio] Takes the windows made for this period (the slow ones when none were) and keeps the
  // cross-fade counter inside them; allocates nothing.
  void selectPeriod(int32_t period);
  void releaseWindows();  // [control]
  // [any] The windows (null while switching is off), their length n, the toggle and the counter
  // the processing loop reads and counts down.
  const double* window1() const { return w1_; }
  const double* window2() const { return w2_; }
  int32_t windowLength() const { return n_; }
  bool switching() const { return w1_ != nullptr; }
  int32_t toggle() const { return toggle_; }
  int32_t& counter() { return counter_; }
  // [any] The window of the first (writing) convolver for the current toggle, and the other one.
  const double* writingWindow() const { return toggle_ == 0 ? w1_ : w2_; }
  const double* addingWindow() const { return toggle_ == 0 ? w2_ : w1_; }

  // [audio] The raw slots' trees (before the raw function generators step).
  static void updateRaw(CoreSlot* const* raw, int32_t count);
  // [audio] The harmonic slots (slot 0 first) and, with FORCEHYBRID, the hybrid slot: switching
  // first (while switching is on), then every tree, children first; when updating, a new faded
  // copy of each pair that changed (and of every pair after a mode, fade or length change).
  void updateHarmonic(CoreSlot* const* slots, int32_t count, CoreSlot* hybrid, bool updating);

 private:
  static void updateSlot(CoreSlot& slot, bool updating);

  struct Windows {
    double* w1 = nullptr;
    double* w2 = nullptr;
    int32_t n = 0;
    int32_t period = 0;
  };
  void fill(Windows& set, int32_t period, int32_t smooth);
  void use(const Windows& set);

  CorePool* pool_;
  Windows sets_[2];  // slow, fast (the fast set stays empty when both periods are equal)
  double* w1_ = nullptr;
  double* w2_ = nullptr;
  int32_t n_ = 0;
  int32_t period_ = 0;
  int32_t toggle_ = 0;
  int32_t counter_ = 0;
};
