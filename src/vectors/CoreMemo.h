// The memory operations of an engine variant: every kernel array (file kernels, blended output
// pairs, fade windows) is obtained and worked on through the operations of the variant that the
// slot's convolver runs, so that a variant keeping its kernels elsewhere (row 16 keeps them in
// the GPU bridge's memory) can take them over. Elements are 64-bit reals on the processor
// (CoreMcpu) and 32-bit reals in the bridge (CoreMbrg).
#pragma once

#include <cstdint>


class CoreMemo {
 public:
  // Kinds of source for copy: an array of this memory, or 64-bit reals in processor memory (how
  // prepared file kernels enter a memory of another kind).
  // The values are those of the GPU bridge's copy entry point.
  enum Source : int32_t { kSame = 0, kHostReal64 = 1 };
  // The blend block of a vector: gain D, liquid B, pan matrix, the two weights (already
  // multiplied by D) and child indices (-1 for none). Laid out as the bridge's blend record.
  struct Blend {
    double gain;
    double liquid;
    double ll, rl, lr, rr;
    double weightLower, weightUpper;
    int32_t lower, upper;
  };

  virtual ~CoreMemo() = default;

  virtual int32_t elementSize() const = 0;  // [any] bytes per element
  // [control] count elements, zero-filled (pool tag "CNVL"). Throws CoreAnsx when refused.
  virtual void* allocate(int32_t count) = 0;
  virtual void release(void* block) = 0;  // [control] null is ignored
  // [any] dst[offset + i] = src[i] for i < count, or 0 when src is null; with cleanup, values of
  // the written range whose exponent bits are all zero become +0.
  virtual void copy(void* dst, int32_t offset, const void* src, int32_t count, bool cleanup,
                    Source kind = kSame) = 0;
  // [any] Both arrays times factor, then the denormal cleanup; one array when a == b.
  virtual void scale(void* a, void* b, int32_t count, double factor) = 0;
  // [audio] out[i] x fadeIn[i] for i < fadeInLength, out[length - m + i] x fadeOut[i] for i < m
  // (m = fadeOutLength), both channels (once when left == right), then the denormal cleanup
  // when either length is above 0.
  virtual void fade(int32_t length, void* left, void* right, int32_t fadeInLength,
                    const void* fadeIn, int32_t fadeOutLength, const void* fadeOut) = 0;
  // [audio] The blend of a vector's output pair: nothing when settled; else out = liquid x out,
  // then with a vector control the lower and upper child (those that exist) added with their
  // weights, without one every child added with the gain; with pan through the pan matrix
  // (left += ll x child left + lr x child right, right += rl x child left + rr x child right);
  // then the denormal cleanup.
  virtual void blend(bool settled, bool vectorControl, bool pan, const Blend& block, int32_t length,
                     int32_t childCount, void* outLeft, void* outRight, void* const* childLeft,
                     void* const* childRight) = 0;
};
