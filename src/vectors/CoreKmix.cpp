/*
 * Makes and selects the cross-fade windows of kernel switching and steps the slot trees once per
 * tick. makeWindows fills a slow set and, when its period differs, a fast set from the pool;
 * selectPeriod then points the active windows at one set without allocating. updateHarmonic flips
 * slot 0's active pair while switching is on, resets the counter, then updates every loaded slot,
 * with updateSlot refreshing faded copies.
 */
#include "vectors/CoreKmix.h"

#include <cmath>

#include "base/CorePool.h"
#include "modulation/CoreFlsh.h"
#include "vectors/CoreSlot.h"
#include "vectors/CoreVect.h"

CoreKmix::CoreKmix(CorePool* pool) : pool_(pool) {}

CoreKmix::~CoreKmix() { releaseWindows(); }

// Clearing the active pointers makes switching() false until windows are made again.
void CoreKmix::releaseWindows() {
  for (Windows& set : sets_) {
    if (pool_) {
      if (set.w1) pool_->release(set.w1);
      if (set.w2) pool_->release(set.w2);
    }
    set = Windows{};
  }
  w1_ = w2_ = nullptr;
  n_ = 0;
}

void CoreKmix::fill(Windows& set, int32_t period, int32_t smooth) {
  // Length is period + 1 so t runs from 0 to 1 inclusive, e.g. period 4 and SMOOTH 2 give w1 = 1,
  // 0.5625, 0.25, 0.0625, 0.
  const int32_t n = period + 1;
  set.w1 = static_cast<double*>(pool_->allocate(CorePool::kReal64, n, "PRCS"));
  set.w2 = static_cast<double*>(pool_->allocate(CorePool::kReal64, n, "PRCS"));
  set.n = n;
  set.period = period;
  const bool decibels = smooth >= 20;
  int32_t k = decibels ? smooth - 20 : smooth;
  if (k <= 1) k = 1;
  for (int32_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n - 1);
    const double base = decibels ? std::pow(10.0, -5.0 * t) : 1.0 - t;
    const double w = CoreFlsh::flush(std::pow(base, k));
    set.w1[i] = w;
    set.w2[i] = CoreFlsh::flush(1.0 - w);
  }
}

void CoreKmix::use(const Windows& set) {
  w1_ = set.w1;
  w2_ = set.w2;
  n_ = set.n;
  period_ = set.period;
  // Cutting the counter to the new period keeps a switch to a shorter set from leaving it past the
  // window's end.
  if (counter_ > period_) counter_ = period_;
}

void CoreKmix::makeWindows(int32_t period, int32_t smooth, CoreSlot* slot0) {
  makeWindows(period, period, smooth, slot0);
}

void CoreKmix::makeWindows(int32_t slowPeriod, int32_t fastPeriod, int32_t smooth,
                           CoreSlot* slot0) {
  releaseWindows();
  toggle_ = 0;
  counter_ = 0;
  period_ = slowPeriod;
  // Slot 0's first pair is made active even when switching stays off.
  if (slot0 && slot0->root) slot0->root->switchTo(0);
  // A negative SMOOTH, a period below 1 or no pool leaves switching off.
  if (smooth < 0 || slowPeriod < 1 || !pool_) return;
  fill(sets_[0], slowPeriod, smooth);
  if (fastPeriod >= 1 && fastPeriod != slowPeriod) fill(sets_[1], fastPeriod, smooth);
  use(sets_[0]);
}

void CoreKmix::selectPeriod(int32_t period) {
  if (!sets_[0].w1) return;
  use(sets_[1].w1 && period == sets_[1].period ? sets_[1] : sets_[0]);
}

void CoreKmix::updateRaw(CoreSlot* const* raw, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    CoreSlot* s = raw[i];
    if (s && s->used && s->loaded && s->root) s->root->update(true);
  }
}

void CoreKmix::updateSlot(CoreSlot& slot, bool updating) {
  CoreVect& root = *slot.root;
  root.update(updating);
  if (!updating) return;
  const int32_t active = root.activePair();
  // After refreshDue every faded pair is refreshed, otherwise only the active one; both flags are
  // then cleared.
  if (root.kernelChanged() || slot.refreshDue) {
    if (slot.refreshDue) {
      for (int32_t i = 0; i < slot.fadedCount(); ++i) slot.refreshFaded(i);
    } else {
      slot.refreshFaded(active);
    }
    slot.refreshDue = false;
    root.kernelChanged() = 0;
  }
}

void CoreKmix::updateHarmonic(CoreSlot* const* slots, int32_t count, CoreSlot* hybrid,
                              bool updating) {
  // Switching needs a loaded slot 0 whose root has a second pair.
  if (count > 0 && slots[0] && switching() && slots[0]->root && slots[0]->root->hasSecondPair() &&
      slots[0]->loaded) {
    toggle_ = 1 - toggle_;
    slots[0]->root->switchTo(toggle_);
    counter_ = period_;
  }
  for (int32_t i = 0; i < count; ++i) {
    CoreSlot* s = slots[i];
    if (s && s->used && s->loaded && s->root) updateSlot(*s, updating);
  }
  if (hybrid && hybrid->used && hybrid->loaded && hybrid->root) updateSlot(*hybrid, updating);
}
