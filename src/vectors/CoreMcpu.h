// The processor's memory operations (variant rows 0 to 15): 64-bit reals in the instance's pool.
#pragma once

#include "vectors/CoreMemo.h"

class CorePool;

class CoreMcpu : public CoreMemo {
 public:
  // [control] Blocks are tagged "CNVL" unless another four-character tag is given.
  explicit CoreMcpu(CorePool* pool, const char* tag = "CNVL") : pool_(pool), tag_(tag) {}

  CorePool* pool() const { return pool_; }  // [any]

  int32_t elementSize() const override { return 8; }
  void* allocate(int32_t count) override;
  void release(void* block) override;
  void copy(void* dst, int32_t offset, const void* src, int32_t count, bool cleanup,
            Source kind = kSame) override;
  void scale(void* a, void* b, int32_t count, double factor) override;
  void fade(int32_t length, void* left, void* right, int32_t fadeInLength, const void* fadeIn,
            int32_t fadeOutLength, const void* fadeOut) override;
  void blend(bool settled, bool vectorControl, bool pan, const Blend& block, int32_t length,
             int32_t childCount, void* outLeft, void* outRight, void* const* childLeft,
             void* const* childRight) override;

  // [any] Values whose exponent bits are all zero (zero, subnormal, -0) become +0.
  static void cleanDenormals(double* data, int32_t count);

 private:
  CorePool* pool_;
  const char* tag_;
};
