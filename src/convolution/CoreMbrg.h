// The bridge's memory operations (variant row 16): kernels kept as 32-bit reals in memory of the
// GPU bridge, allocated, copied, scaled, faded and blended by the bridge's entry points.
#pragma once

#include "vectors/CoreMemo.h"

class CoreCubr;

class CoreMbrg : public CoreMemo {
 public:
  explicit CoreMbrg(CoreCubr* bridge) : bridge_(bridge) {}  // [control]

  int32_t elementSize() const override { return 4; }
  // Throws CoreAnsx when the bridge is not loaded or refuses.
  void* allocate(int32_t count) override;
  void release(void* block) override;  // through cudabridge_free_
  void copy(void* dst, int32_t offset, const void* src, int32_t count, bool cleanup,
            Source kind = kSame) override;
  void scale(void* a, void* b, int32_t count, double factor) override;
  void fade(int32_t length, void* left, void* right, int32_t fadeInLength, const void* fadeIn,
            int32_t fadeOutLength, const void* fadeOut) override;
  void blend(bool settled, bool vectorControl, bool pan, const Blend& block, int32_t length,
             int32_t childCount, void* outLeft, void* outRight, void* const* childLeft,
             void* const* childRight) override;

 private:
  CoreCubr* bridge_;
};
