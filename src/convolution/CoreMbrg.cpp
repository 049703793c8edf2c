/*
 * Forwards CoreMemo's memory operations to the GPU bridge's entry points. Each operation is
 * skipped when the bridge or its entry is absent; only allocation throws instead.
 */
#include "convolution/CoreMbrg.h"

#include <cstddef>

#include "base/CoreAnsx.h"
#include "convolution/CoreCubr.h"

void* CoreMbrg::allocate(int32_t count) {
  if (!bridge_ || !bridge_->entries().avnwe) throw CoreAnsx("no bridge memory");
  void* p = nullptr;
  // A count below 1 is raised to 1; an absent entry, a zero return or a null block throws
  // CoreAnsx.
  if (bridge_->entries().avnwe(&p, count < 1 ? 1 : count) == 0 || !p)
    throw CoreAnsx("bridge memory refused");
  return p;
}

void CoreMbrg::release(void* block) {
  if (block && bridge_ && bridge_->entries().free) bridge_->entries().free(block);
}

void CoreMbrg::copy(void* dst, int32_t offset, const void* src, int32_t count, bool cleanup,
                    Source kind) {
  // Nothing is copied for a null destination or a count of 0 or less; cleanup reaches the bridge
  // as 1 or 0.
  if (dst && count > 0 && bridge_ && bridge_->entries().avcpe)
    bridge_->entries().avcpe(dst, offset, src, count, kind, cleanup ? 1 : 0);
}

void CoreMbrg::scale(void* a, void* b, int32_t count, double factor) {
  if (bridge_ && bridge_->entries().avade) bridge_->entries().avade(a, b, count, factor);
}

void CoreMbrg::fade(int32_t length, void* left, void* right, int32_t fadeInLength,
                    const void* fadeIn, int32_t fadeOutLength, const void* fadeOut) {
  if (bridge_ && bridge_->entries().avfde)
    bridge_->entries().avfde(length, left, right, fadeInLength, fadeIn, fadeOutLength, fadeOut);
}

namespace {
// The engine's blend block and the bridge's record have one layout.
static_assert(sizeof(CoreMemo::Blend) == sizeof(CoreCbbl));
// The cast in asBridgeRecord relies on these checks; only the size and these two offsets are
// compared.
static_assert(offsetof(CoreMemo::Blend, weightUpper) == offsetof(CoreCbbl, weightUpper));
static_assert(offsetof(CoreMemo::Blend, upper) == offsetof(CoreCbbl, upper));
const CoreCbbl* asBridgeRecord(const CoreMemo::Blend& block) {
  return reinterpret_cast<const CoreCbbl*>(&block);
}
}  // namespace

void CoreMbrg::blend(bool settled, bool vectorControl, bool pan, const Blend& block,
                     int32_t length, int32_t childCount, void* outLeft, void* outRight,
                     void* const* childLeft, void* const* childRight) {
  // The flags reach the bridge as 1 or 0, and the block as the bridge's record type.
  if (bridge_ && bridge_->entries().avvmx)
    bridge_->entries().avvmx(settled ? 1 : 0, vectorControl ? 1 : 0, pan ? 1 : 0, asBridgeRecord(block), length,
                             childCount, outLeft, outRight, childLeft, childRight);
}
