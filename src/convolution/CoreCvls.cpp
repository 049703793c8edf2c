/*
 * Chooses and sets up a variant for each convolver from a plain program record, and keeps the
 * engine's collected values current. adjust clears every entry, picks each slot's variant and sets
 * it up through setUpOne, which folds its step, flags and granularity into the shared totals. It
 * then calls formChains, which groups chained plans and loads every kernel. setUpAgain redoes one
 * convolver, then takes the totals again over all entries and forms the chains anew.
 * Frequency-domain checks use the capabilities from the last setCapabilities call.
 */
#include "convolution/CoreCvls.h"

#include <algorithm>

#include "base/CoreLogr.h"
#include "convolution/CoreVrnt.h"

namespace {
// An invalid variant number answers false before its row is read.
bool isTransform(int16_t v) { return CoreVrnt::valid(v) && CoreVrnt::row(v).transform; }
}  // namespace

// convolvers must point to harmonics + 1 pointers, and the one at index harmonics is the extra
// convolver; null pointers are allowed and skipped everywhere.
CoreCvls::CoreCvls(CoreCnvl* const* convolvers, int32_t harmonics) : harmonics_(harmonics) {
  entries_.resize(static_cast<size_t>(harmonics + 1));
  for (int32_t i = 0; i <= harmonics; ++i) entries_[static_cast<size_t>(i)].convolver = convolvers[i];
}

void CoreCvls::setCapabilities(const CoreCapr& caps) {
  caps_ = caps;
  for (Entry& e : entries_)
    if (e.convolver) e.convolver->setCapabilities(caps);
}

void CoreCvls::validateFrequencyDomain() {
  // An OFREQD that the capabilities reject is replaced by the default before any convolver takes
  // it as its fallback.
  if (!CoreVrnt::acceptsFrequencyDomain(caps_, ofreqd_)) ofreqd_ = CoreVrnt::kDefaultFrequencyDomain;
  for (Entry& e : entries_) {
    if (!e.convolver) continue;
    e.convolver->setFallbackVariant(ofreqd_);
    CoreVrnt::select(*e.convolver, ofreqd_, -1, 0, 0, 0, 0);
  }
}

bool CoreCvls::setFrequencyDomain(int16_t variant, const Program* program) {
  // A rejected variant leaves OFREQD and every fallback unchanged.
  if (!CoreVrnt::acceptsFrequencyDomain(caps_, variant)) return false;
  ofreqd_ = variant;
  for (Entry& e : entries_)
    if (e.convolver) e.convolver->setFallbackVariant(variant);
  // The answer is true once the variant is accepted, whatever the adjustment returns.
  if (program) adjust(*program, otimed_);
  return true;
}

bool CoreCvls::setTimeDomain(int16_t variant, const Program* program) {
  bool ok = true;
  // OTIMED takes the new value even when the adjustment fails.
  if (program) ok = adjust(*program, variant);
  otimed_ = variant;
  return ok;
}

bool CoreCvls::runsTransform(int32_t i) const {
  if (i < 0 || i >= count()) return false;
  const CoreCnvl* c = entries_[static_cast<size_t>(i)].convolver;
  return c && c->variant() >= 0 && c->transform();
}

// Both block lengths come from irn3blockdim. A step below 1 flags failure and adds nothing to the
// totals; steps 64 and 256 give a latency of 256.
int32_t CoreCvls::setUpOne(int32_t i, int16_t variant, const Slot& s, int32_t tap, bool& failed) {
  Entry& e = entries_[static_cast<size_t>(i)];
  CoreCnvl& c = *e.convolver;
  c.setTapPosition(tap);
  CoreCnvl::Dims d;
  d.block = s.irn3blockdim;
  d.kernel = s.irn2dim;
  d.transform = s.irn3paddim;
  d.fdBlock = s.irn3blockdim;
  d.fdKernel = s.irn3dim;
  const int32_t step = CoreVrnt::setUp(c, variant, d);
  e.variant = c.variant();
  e.step = step;
  if (step < 1) {
    failed = true;
    return 0;
  }
  latency_ = std::max(latency_, step);
  if (c.fellBack()) fellBack_ = true;
  if (!c.untimed()) allUntimed_ = false;
  if (c.gpu()) gpuUsed_ = true;
  granularity_ = std::max(granularity_, c.granularity());
  return step;
}

bool CoreCvls::adjust(const Program& p, int16_t T) {
  CoreLogr::trace(CoreStrg("optimization adjustment starts"), 1, 5);
  // The totals restart so that only this adjustment's set-ups count.
  latency_ = 0;
  allUntimed_ = true;
  gpuUsed_ = false;
  fellBack_ = false;
  granularity_ = 0;
  for (Entry& e : entries_) {
    e.variant = -1;
    e.step = 0;
    e.kernelL = e.kernelR = nullptr;
    e.changed = nullptr;
    e.shortKernel = false;
    // Convolvers beyond the active slots are released too, and their entries keep variant -1.
    if (e.convolver) {
      CoreVrnt::release(*e.convolver);
      e.convolver->setProcessorKernels(!p.bridgeKernels);
    }
  }
  const int32_t F = ofreqd_;
  const bool transformT = isTransform(T);
  // The number of active slots is clamped to 0..harmonics, so slot indices never reach the extra
  // convolver; 5 active slots with 4 harmonics use slots 0 to 3.
  const int32_t active = std::min(std::max(p.activeSlots, 0), harmonics_);
  bool failed = false;

  for (int32_t i = 0; i < active; ++i) {
    const Slot& s = p.slots[i];
    Entry& e = entries_[static_cast<size_t>(i)];
    int16_t v;
    // A short kernel takes the single tap. Slot 0 under FORCEHYBRID, or any slot that is not
    // frequency-domain only without FORCEOT2, takes T. The other slots take F unless T is itself a
    // transform variant.
    if (p.forceHybrid && i == 0)
      v = s.shortKernel ? CoreVrnt::kSingleTap : T;
    else if ((!s.fdOnly && !p.forceOt2) || transformT)
      v = s.shortKernel ? CoreVrnt::kSingleTap : T;
    else
      v = static_cast<int16_t>(F);
    e.kernelL = s.kernelL;
    e.kernelR = s.kernelR;
    e.changed = s.changed;
    e.shortKernel = s.shortKernel;
    // One failed set-up is recorded in failed, and the remaining slots are still set up.
    if (e.convolver) setUpOne(i, v, s, p.tapPosition, failed);
  }

  Entry& x = entries_[static_cast<size_t>(harmonics_)];
  if (x.convolver) {
    if (p.forceHybrid) {
      x.kernelL = p.extra.kernelL;
      x.kernelR = p.extra.kernelR;
      x.changed = p.extra.changed;
      x.shortKernel = p.extra.shortKernel;
      // Under FORCEHYBRID the extra convolver runs T only when T is a transform variant; otherwise
      // it runs OFREQD.
      setUpOne(harmonics_, transformT ? T : static_cast<int16_t>(F), p.extra, p.tapPosition, failed);
    } else if (p.smooth && active > 0) {
      Slot s = p.slots[0];
      s.kernelL = p.extra.kernelL;
      s.kernelR = p.extra.kernelR;
      s.changed = p.extra.changed;
      x.kernelL = s.kernelL;
      x.kernelR = s.kernelR;
      x.changed = s.changed;
      x.shortKernel = s.shortKernel;
      // The switching convolver takes the variant slot 0 actually got, so both paths run alike,
      // and falls back to T when slot 0 has none.
      const int16_t v0 = entries_[0].variant >= 0 ? entries_[0].variant : T;
      setUpOne(harmonics_, v0, s, p.tapPosition, failed);
    }
  }

  CoreLogr::trace(CoreStrg("CONVOLUTION:") + CoreStrg(latency_), 0, 3);
  otimed_ = T;
  CoreLogr::trace(CoreStrg("optimization adjustment ends"), 1, 5);
  // Chains are formed and kernels loaded even after a failed set-up.
  if (!formChains(p)) failed = true;
  return !failed;
}

void CoreCvls::setKernel(int32_t i, const void* kernelL, const void* kernelR, uint8_t* changed) {
  if (i < 0 || i >= count()) return;
  Entry& e = entries_[static_cast<size_t>(i)];
  e.kernelL = kernelL;
  e.kernelR = kernelR;
  e.changed = changed;
  if (e.convolver) CoreVrnt::setKernel(*e.convolver, kernelL, kernelR, changed);
}

bool CoreCvls::slotOf(const Program& p, int32_t i, Slot& s) const {
  const int32_t active = std::min(std::max(p.activeSlots, 0), harmonics_);
  if (i >= 0 && i < active) {
    s = p.slots[i];
    return true;
  }
  if (i != harmonics_) return false;
  if (p.forceHybrid) {
    s = p.extra;
    return true;
  }
  if (!p.smooth || active < 1) return false;
  s = p.slots[0];
  s.kernelL = p.extra.kernelL;
  s.kernelR = p.extra.kernelR;
  s.changed = p.extra.changed;
  return true;
}

bool CoreCvls::setUpAgain(const Program& p, int32_t i) {
  Slot s;
  if (i < 0 || i >= count() || !entries_[static_cast<size_t>(i)].convolver || !slotOf(p, i, s))
    return false;
  Entry& e = entries_[static_cast<size_t>(i)];
  CoreCnvl& c = *e.convolver;
  if (c.requested() < 0) return false;  // not given a variant by the last adjustment
  const int16_t asked = c.requested();
  // The variant asked for last time is reused, so a length change cannot move the convolver to a
  // different requested variant.
  c.setProcessorKernels(!p.bridgeKernels);
  e.kernelL = s.kernelL;
  e.kernelR = s.kernelR;
  e.changed = s.changed;
  bool failed = false;
  setUpOne(i, asked, s, p.tapPosition, failed);
  // Latency and the collected flags over every convolver as they stand now.
  latency_ = 0;
  fellBack_ = false;
  allUntimed_ = true;
  gpuUsed_ = false;
  granularity_ = 0;
  for (const Entry& x : entries_) {
    const CoreCnvl* k = x.convolver;
    // Released convolvers and convolvers without a plan are left out, so their old steps do not
    // count toward the latency.
    if (!k || k->variant() < 0 || !k->planned()) continue;
    latency_ = std::max(latency_, x.step);
    if (k->fellBack()) fellBack_ = true;
    if (!k->untimed()) allUntimed_ = false;
    if (k->gpu()) gpuUsed_ = true;
    granularity_ = std::max(granularity_, k->granularity());
  }
  if (!formChains(p)) failed = true;
  return !failed;
}

bool CoreCvls::formChains(const Program& p) {
  const int32_t active = std::min(std::max(p.activeSlots, 0), harmonics_);
  for (int32_t i = 0; i < count(); ++i) {
    Entry& e = entries_[static_cast<size_t>(i)];
    e.mode = CoreCnvl::kAlone;
    e.group = -1;
    e.chainLength = 0;
    e.key = -1;
    const CoreCnvl* c = e.convolver;
    // Slots count as in use by index, but the extra convolver counts only when it holds a variant.
    const bool inUse = i < active || (i == harmonics_ && c && c->variant() >= 0);
    // Only chained, planned convolvers get a key, which is their length; every other convolver
    // keeps -1 and stays alone.
    if (c && inUse && c->chained() && c->planned()) e.key = c->length();
  }
  // With SMOOTH or FORCEHYBRID, slot 0 never chains. With SMOOTH alone, the extra convolver is
  // excluded as well.
  const int32_t first = (p.smooth || p.forceHybrid) ? 1 : 0;
  const int32_t last = (p.forceHybrid || !p.smooth) ? harmonics_ : harmonics_ - 1;
  int16_t groups = 0;
  for (int32_t i = first; i <= last; ++i) {
    Entry& head = entries_[static_cast<size_t>(i)];
    // Entries already taken as members are skipped, so each entry joins at most one chain, headed
    // by its lowest index.
    if (head.key <= 0 || head.group >= 0) continue;
    // Members share the key and the variant: one chain buffer serves one kind of member.
    int32_t lastMember = -1;
    int32_t largestStep = head.step;
    for (int32_t j = i + 1; j <= last; ++j) {
      Entry& e = entries_[static_cast<size_t>(j)];
      if (e.group >= 0 || e.key != head.key || e.variant != head.variant) continue;
      e.group = groups;
      // Middle members take mode 1, the head takes 0 and the highest-index member takes 2.
      e.mode = 1;
      lastMember = j;
      largestStep = std::max(largestStep, e.step);
    }
    if (lastMember < 0) continue;  // no partner: alone
    head.group = groups;
    head.mode = 0;
    entries_[static_cast<size_t>(lastMember)].mode = 2;
    // The length scales the key by whole steps: a key of 1024, a head step of 64 and a largest
    // step of 256 give 4096.
    const int32_t length = head.key * (head.step > 0 ? largestStep / head.step : 1);
    for (Entry& e : entries_)
      if (e.group == groups) e.chainLength = length;
    ++groups;
  }

  bool ok = true;
  // Each group gets one buffer. Because the head has the lowest index in its group, it loads first
  // and its returned buffer is handed to the later members.
  std::vector<void*> buffers(static_cast<size_t>(groups), nullptr);
  for (int32_t i = 0; i < count(); ++i) {
    Entry& e = entries_[static_cast<size_t>(i)];
    if (!e.convolver || e.convolver->variant() < 0 || !e.convolver->planned()) continue;
    if (e.mode == CoreCnvl::kAlone) {
      CoreVrnt::loadKernel(*e.convolver, e.kernelL, e.kernelR, e.changed, nullptr, e.mode, 0);
      if (!e.convolver->loaded()) ok = false;
      continue;
    }
    void*& buffer = buffers[static_cast<size_t>(e.group)];
    void* r = CoreVrnt::loadKernel(*e.convolver, e.kernelL, e.kernelR, e.changed, buffer, e.mode,
                                   e.chainLength);
    // A member whose load returns null fails the call. A failed head leaves the buffer null for
    // the rest of its group.
    if (!r) ok = false;
    if (e.mode == 0) buffer = r;
  }
  return ok;
}
