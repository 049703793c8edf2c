/*
 * Implements the kernel memory operations on the processor: arrays of doubles taken from the pool
 * and zero-filled, with in-place arithmetic. Every operation that changes values ends by turning
 * zeros and subnormals into +0.
 */
#include "vectors/CoreMcpu.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/CoreAnsx.h"
#include "base/CorePool.h"

void* CoreMcpu::allocate(int32_t count) {
  if (!pool_) throw CoreAnsx("no pool");
  // A count below 1 still gets one element, so the block is never empty.
  void* p = pool_->allocate(CorePool::kReal64, count < 1 ? 1 : count, tag_);
  std::memset(p, 0, static_cast<size_t>(count < 1 ? 1 : count) * sizeof(double));
  return p;
}

void CoreMcpu::release(void* block) {
  if (block && pool_) pool_->release(block);
}

// -0.0 and every subnormal are written as +0.
void CoreMcpu::cleanDenormals(double* data, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (std::fabs(data[i]) < DBL_MIN) data[i] = 0.0;  // NaN compares false and stays
}

void CoreMcpu::copy(void* dst, int32_t offset, const void* src, int32_t count, bool cleanup,
                    Source) {
  // offset counts elements, not bytes. memmove tolerates a source overlapping the destination.
  // Both source kinds are 64-bit reals here, so the kind is not consulted.
  if (!dst || count <= 0) return;
  double* d = static_cast<double*>(dst) + offset;
  if (src)
    std::memmove(d, src, static_cast<size_t>(count) * sizeof(double));
  else
    std::memset(d, 0, static_cast<size_t>(count) * sizeof(double));
  if (cleanup) cleanDenormals(d, count);
}

void CoreMcpu::scale(void* a, void* b, int32_t count, double factor) {
  double* arrays[2] = {static_cast<double*>(a), static_cast<double*>(b)};
  for (int k = 0; k < 2; ++k) {
    double* p = arrays[k];
    // When b is a, the second pass is skipped so a mono array is not scaled by factor squared.
    if (!p || (k == 1 && p == arrays[0])) continue;
    for (int32_t i = 0; i < count; ++i) p[i] *= factor;
    cleanDenormals(p, count);
  }
}

void CoreMcpu::fade(int32_t length, void* left, void* right, int32_t fadeInLength,
                    const void* fadeIn, int32_t fadeOutLength, const void* fadeOut) {
  if (length <= 0) return;
  // Fades longer than the kernel are clipped: with length 100, a fade-in of 150 covers all 100
  // samples.
  if (fadeInLength > length) fadeInLength = length;
  if (fadeOutLength > length) fadeOutLength = length;
  const double* in = static_cast<const double*>(fadeIn);
  const double* out = static_cast<const double*>(fadeOut);
  double* arrays[2] = {static_cast<double*>(left), static_cast<double*>(right)};
  for (int k = 0; k < 2; ++k) {
    double* p = arrays[k];
    if (!p || (k == 1 && p == arrays[0])) continue;
    if (in)
      for (int32_t i = 0; i < fadeInLength; ++i) p[i] *= in[i];
    if (out) {
      // The fade-out covers the last fadeOutLength samples: with length 100 and fade-out 20 it
      // starts at index 80.
      double* tail = p + (length - fadeOutLength);
      for (int32_t i = 0; i < fadeOutLength; ++i) tail[i] *= out[i];
    }
    // The cleanup follows the lengths, not the window pointers.
    if (fadeInLength > 0 || fadeOutLength > 0) cleanDenormals(p, length);
  }
}

void CoreMcpu::blend(bool settled, bool vectorControl, bool pan, const Blend& b, int32_t length,
                     int32_t childCount, void* outLeft, void* outRight, void* const* childLeft,
                     void* const* childRight) {
  // A settled blend leaves the previous output untouched.
  if (settled || length <= 0) return;
  double* ol = static_cast<double*>(outLeft);
  double* orr = static_cast<double*>(outRight);
  const bool mono = ol == orr;
  // The previous output is scaled by liquid before the children are added, so out = liquid × out +
  // the weighted children.
  for (int32_t i = 0; i < length; ++i) ol[i] *= b.liquid;
  if (!mono)
    for (int32_t i = 0; i < length; ++i) orr[i] *= b.liquid;

  auto add = [&](int32_t child, double w) {
    // Index -1 (no child) or any other index out of range adds nothing, and so does a child with a
    // null array.
    if (child < 0 || child >= childCount) return;
    const double* cl = static_cast<const double*>(childLeft[child]);
    const double* cr = static_cast<const double*>(childRight[child]);
    if (!cl || !cr) return;
    if (pan) {
      const double ll = w * b.ll, lr = w * b.lr, rl = w * b.rl, rr = w * b.rr;
      if (mono) {
        // In mono only the left row of the pan matrix (ll, lr) is used.
        for (int32_t i = 0; i < length; ++i) ol[i] += ll * cl[i] + lr * cr[i];
      } else {
        for (int32_t i = 0; i < length; ++i) {
          const double l = cl[i], r = cr[i];
          ol[i] += ll * l + lr * r;
          orr[i] += rl * l + rr * r;
        }
      }
    } else {
      for (int32_t i = 0; i < length; ++i) ol[i] += w * cl[i];
      if (!mono)
        for (int32_t i = 0; i < length; ++i) orr[i] += w * cr[i];
    }
  };
  if (vectorControl) {
    // Example: lower 0, upper 1, weights 0.3 and 0.7 give out = liquid × out + 0.3 × child 0 + 0.7
    // × child 1.
    add(b.lower, b.weightLower);
    add(b.upper, b.weightUpper);
  } else {
    for (int32_t c = 0; c < childCount; ++c) add(c, b.gain);
  }
  cleanDenormals(ol, length);
  if (!mono) cleanDenormals(orr, length);
}
