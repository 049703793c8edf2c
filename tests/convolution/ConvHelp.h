// Shared helpers of the convolution tests: signals, a direct convolution to compare against, and
// a stereo harness that feeds a convolver block by block.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/CoreFftr.h"
#include "base/CorePool.h"
#include "convolution/CoreCnvl.h"
#include "convolution/CoreVrnt.h"

namespace convtest {

using Signal = std::vector<double>;

inline Signal noise(int32_t n, uint32_t seed, double scale = 1.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-scale, scale);
  Signal v(static_cast<size_t>(n));
  for (double& x : v) x = d(rng);
  return v;
}

// A kernel that decays like a room: noise times an exponential over its length.
inline Signal decaying(int32_t n, uint32_t seed) {
  Signal v = noise(n, seed);
  for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] *= std::exp(-4.0 * i / (n > 1 ? n : 1));
  return v;
}

// y[n] = sum over m of h[m] x[n - m], in long double.
inline long double directAt(const Signal& x, const Signal& h, int32_t n) {
  long double s = 0;
  const int32_t K = static_cast<int32_t>(h.size());
  for (int32_t m = 0; m < K && m <= n; ++m)
    s += static_cast<long double>(h[static_cast<size_t>(m)]) * x[static_cast<size_t>(n - m)];
  return s;
}

// sum over m of |h[m] x[n - m]|: the scale for a rounding tolerance.
inline double magnitudeAt(const Signal& x, const Signal& h, int32_t n) {
  double s = 0;
  const int32_t K = static_cast<int32_t>(h.size());
  for (int32_t m = 0; m < K && m <= n; ++m)
    s += std::fabs(h[static_cast<size_t>(m)] * x[static_cast<size_t>(n - m)]);
  return s;
}

inline Signal direct(const Signal& x, const Signal& h) {
  Signal y(x.size());
  for (int32_t n = 0; n < static_cast<int32_t>(x.size()); ++n)
    y[static_cast<size_t>(n)] = static_cast<double>(directAt(x, h, n));
  return y;
}

// Kernel arrays of a given allocation (the kernel store keeps them zero beyond their length).
inline Signal padded(const Signal& h, int32_t size) {
  Signal v(static_cast<size_t>(size > static_cast<int32_t>(h.size()) ? size : h.size()), 0.0);
  for (size_t i = 0; i < h.size(); ++i) v[i] = h[i];
  return v;
}

struct Stereo {
  Signal left, right;
};

// Runs a set-up convolver over a whole stereo signal in blocks of `block` samples (runBlock), or
// per step with run() when perStep is set.
inline Stereo runAll(CoreCnvl& c, const Stereo& in, const void* kL, const void* kR, int32_t block,
                     bool perStep = false) {
  const int32_t n = static_cast<int32_t>(in.left.size());
  Stereo out{Signal(in.left.size(), 0.0), Signal(in.right.size(), 0.0)};
  const int32_t step = c.step();
  for (int32_t at = 0; at + block <= n; at += block) {
    if (perStep) {
      for (int32_t i = 0; i < block; i += step)
        c.run(&in.left[static_cast<size_t>(at + i)], &in.right[static_cast<size_t>(at + i)],
              &out.left[static_cast<size_t>(at + i)], &out.right[static_cast<size_t>(at + i)], kL, kR);
    } else {
      c.runBlock(&in.left[static_cast<size_t>(at)], &in.right[static_cast<size_t>(at)],
                 &out.left[static_cast<size_t>(at)], &out.right[static_cast<size_t>(at)], kL, kR, block);
    }
  }
  return out;
}

inline CoreCnvl::Dims timeDims(int32_t kernel, int32_t block = 2) {
  CoreCnvl::Dims d;
  d.block = block;
  d.kernel = kernel;
  return d;
}

// Frequency-domain dimensions as the kernel store makes them for a kernel of K samples and a
// block of B: transform length the power of two >= B + K - 1.
inline CoreCnvl::Dims freqDims(int32_t K, int32_t B) {
  CoreCnvl::Dims d;
  d.block = B;
  d.kernel = K;
  d.fdBlock = B;
  d.fdKernel = K;
  int32_t n = 1;
  while (n < B + K - 1) n <<= 1;
  d.transform = n;
  return d;
}

// Every test builds its transforms from estimates: fast to make, same results to rounding.
struct FastPlans {
  FastPlans() { CoreFftr::setPlannerEffort(false); }
};

inline CoreCapr allCaps() {
  CoreCapr c;
  c.sse2 = 1;
  return c;
}

}  // namespace convtest
