// Transform variants 9, 10 and 11 against a direct convolution (spot checks over the output),
// and their kernel-change and chain behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConvHelp.h"
#include "convolution/CoreCvls.h"
#include "convolution/CoreFdcv.h"

using namespace convtest;

namespace {

const FastPlans kFast;

struct Case {
  int16_t variant;
  int32_t taps;
  int32_t block;
  int32_t blocks = 0;  // blocks run; 0: through the whole kernel and 3 blocks beyond
};

// Output samples checked: the first blocks, the region around the kernel's end, and the tail.
std::vector<int32_t> checkPoints(int32_t n, int32_t K, int32_t B) {
  std::vector<int32_t> at;
  std::mt19937 rng(static_cast<uint32_t>(K * 7 + B));
  for (int32_t i = 0; i < 3 * B && i < n; i += 1 + i / 64) at.push_back(i);
  for (int32_t i = K - 3; i < K + 3; ++i)
    if (i >= 0 && i < n) at.push_back(i);
  std::uniform_int_distribution<int32_t> d(0, n - 1);
  for (int k = 0; k < 150; ++k) at.push_back(d(rng));
  return at;
}

void expectConvolution(const Stereo& in, const Stereo& out, const Signal& hl, const Signal& hr,
                       int32_t K, int32_t B, double rel, const char* what) {
  for (int32_t n : checkPoints(static_cast<int32_t>(in.left.size()), K, B)) {
    const double tl = rel * magnitudeAt(in.left, hl, n) + 1e-12;
    const double tr = rel * magnitudeAt(in.right, hr, n) + 1e-12;
    ASSERT_NEAR(out.left[n], static_cast<double>(directAt(in.left, hl, n)), tl) << what << " n " << n;
    ASSERT_NEAR(out.right[n], static_cast<double>(directAt(in.right, hr, n)), tr) << what << " n " << n;
  }
}

class FreqDomain : public ::testing::TestWithParam<Case> {};

TEST_P(FreqDomain, MatchesDirectConvolution) {
  const Case k = GetParam();
  CorePool pool;
  CoreCnvl c(CoreStrg("H1"), &pool);
  const CoreCnvl::Dims d = freqDims(k.taps, k.block);
  ASSERT_EQ(CoreVrnt::setUp(c, k.variant, d), k.block);
  EXPECT_EQ(c.length(), k.variant == 9 ? d.transform : 2 * k.block);
  const Signal hl = decaying(k.taps, 1), hr = decaying(k.taps, 2);
  // The kernel store keeps output kernels of the padded length.
  const Signal pl = padded(hl, d.transform), pr = padded(hr, d.transform);
  uint8_t changed = 1;
  CoreVrnt::loadKernel(c, pl.data(), pr.data(), &changed, nullptr, CoreCnvl::kAlone, 0);
  ASSERT_TRUE(c.loaded());
  const int32_t blocks = k.blocks > 0 ? k.blocks : (k.taps + k.block - 1) / k.block + 3;
  const int32_t n = blocks * k.block;
  const Stereo in{noise(n, 3), noise(n, 4)};
  const Stereo out = runAll(c, in, pl.data(), pr.data(), k.block);
  EXPECT_EQ(changed, 0);
  expectConvolution(in, out, hl, hr, k.taps, k.block, 1e-13, "variant");
}

// Every variant at kernels of 1, 100, 4096 and 100000 taps over block lengths 128 .. 8192.
// Variant 9 transforms the whole kernel (131072 points) at every block, so at blocks of 128 to
// 512 its 100000-tap runs stop after 24 blocks (the head of the kernel through that transform);
// every other case runs the whole kernel and 3 blocks beyond.
std::vector<Case> lengthCases() {
  std::vector<Case> cases;
  for (int16_t v : {int16_t{9}, int16_t{10}, int16_t{11}})
    for (int32_t K : {1, 100, 4096, 100000})
      for (int32_t B = 128; B <= 8192; B *= 2)
        cases.push_back(Case{v, K, B, v == 9 && K == 100000 && B < 1024 ? 24 : 0});
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<Case>& i) {
  return "v" + std::to_string(i.param.variant) + "_K" + std::to_string(i.param.taps) + "_B" +
         std::to_string(i.param.block);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FreqDomain, ::testing::ValuesIn(lengthCases()), caseName);

TEST(FreqDomainVariants, PartitionedWithOnePartitionEqualsWholeKernel) {
  CorePool pool;
  const int32_t B = 256, K = 200;
  CoreCnvl c9(CoreStrg("H1"), &pool), c10(CoreStrg("H2"), &pool);
  CoreCnvl::Dims d = freqDims(K, B);
  d.transform = 2 * B;
  ASSERT_EQ(CoreVrnt::setUp(c9, 9, d), B);
  ASSERT_EQ(CoreVrnt::setUp(c10, 10, d), B);
  EXPECT_EQ(CoreFdcv::partitions(c10), 1);
  EXPECT_EQ(c9.length(), c10.length());
  const Signal h = padded(decaying(K, 5), 2 * B);
  const Stereo in{noise(10 * B, 6), noise(10 * B, 7)};
  const Stereo a = runAll(c9, in, h.data(), h.data(), B);
  const Stereo b = runAll(c10, in, h.data(), h.data(), B);
  for (size_t i = 0; i < a.left.size(); ++i) {
    EXPECT_NEAR(a.left[i], b.left[i], 1e-15);
    EXPECT_NEAR(a.right[i], b.right[i], 1e-15);
  }
}

// Variant 10 with P = 4: the old kernel's tail runs out over the next P - 1 blocks while new
// input goes through the new kernel; without the changed flag the spectra stay as they were.
TEST(FreqDomainVariants, KernelChangeLetsTheOldTailRunOut) {
  CorePool pool;
  const int32_t B = 128, P = 4, K = P * B;
  CoreCnvl c(CoreStrg("H1"), &pool);
  ASSERT_EQ(CoreVrnt::setUp(c, 10, freqDims(K, B)), B);
  ASSERT_EQ(CoreFdcv::partitions(c), P);
  const Signal hA = decaying(K, 8), hB = decaying(K, 9);
  Signal kernel = hA;
  uint8_t changed = 1;
  CoreVrnt::loadKernel(c, kernel.data(), kernel.data(), &changed, nullptr, CoreCnvl::kAlone, 0);
  const int32_t blocks = 12, change = 5, frozen = 9;
  const int32_t n = blocks * B;
  const Stereo in{noise(n, 10), noise(n, 11)};
  Stereo out{Signal(n), Signal(n)};
  for (int32_t b = 0; b < blocks; ++b) {
    if (b == change) {
      kernel = hB;
      changed = 1;
    }
    if (b == frozen) kernel = hA;  // contents rewritten, flag left clear: not taken up
    const int32_t at = b * B;
    c.runBlock(&in.left[at], &in.right[at], &out.left[at], &out.right[at], kernel.data(),
               kernel.data(), B);
  }
  // Expected: each input sample goes through the kernel in force when its block ran.
  for (int32_t t = 0; t < n; ++t) {
    long double s = 0;
    for (int32_t m = 0; m < K && m <= t; ++m) {
      const int32_t j = t - m;
      const Signal& h = (j / B) >= change ? hB : hA;
      s += static_cast<long double>(h[m]) * in.left[j];
    }
    ASSERT_NEAR(out.left[t], static_cast<double>(s), 1e-12) << t;
  }
}

TEST(FreqDomainVariants, ResetClearsHistoryButKeepsKernel) {
  CorePool pool;
  const int32_t B = 128, K = 300;
  CoreCnvl c(CoreStrg("H1"), &pool);
  ASSERT_EQ(CoreVrnt::setUp(c, 11, freqDims(K, B)), B);
  const Signal h = decaying(K, 12);
  uint8_t changed = 1;
  CoreVrnt::loadKernel(c, h.data(), h.data(), &changed, nullptr, CoreCnvl::kAlone, 0);
  const Stereo in{noise(8 * B, 13), noise(8 * B, 14)};
  runAll(c, in, h.data(), h.data(), B);
  c.reset();
  EXPECT_EQ(changed, 0);
  const Stereo out = runAll(c, in, h.data(), h.data(), B);
  expectConvolution(in, out, h, h, K, B, 1e-13, "after reset");
}

// Three slots on variant 11 with equal transform lengths: one chain, modes 0, 1, 2; its sum is
// the sum of the three convolutions of x, x^2 and x^3 (one inverse transform per block).
class FreqChain : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(FreqChain, ChainOfThreeSumsTheSlots) {
  const int32_t K = std::get<0>(GetParam()), B = std::get<1>(GetParam());
  CorePool pool;
  CoreCnvl h1(CoreStrg("H1"), &pool), h2(CoreStrg("H2"), &pool), h3(CoreStrg("H3"), &pool),
      extra(CoreStrg("H4"), &pool);
  CoreCnvl* all[] = {&h1, &h2, &h3, &extra};
  CoreCvls list(all, 3);
  list.setCapabilities(allCaps());
  Signal k[3];
  uint8_t changed[3] = {1, 1, 1};
  CoreCvls::Slot slots[3];
  const CoreCnvl::Dims d = freqDims(K, B);
  for (int i = 0; i < 3; ++i) {
    k[i] = padded(decaying(K, 20 + i), d.transform);
    slots[i].irn2dim = K;
    slots[i].irn3dim = K;
    slots[i].irn3blockdim = B;
    slots[i].irn3paddim = d.transform;
    slots[i].kernelL = slots[i].kernelR = k[i].data();
    slots[i].changed = &changed[i];
  }
  CoreCvls::Program p;
  p.activeSlots = 3;
  p.slots = slots;
  ASSERT_TRUE(list.adjust(p, 11));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.entry(i).variant, 11);
    EXPECT_EQ(list.entry(i).mode, i);
    EXPECT_EQ(all[i]->chainMode(), i);
  }
  EXPECT_NE(all[0]->chainBuffer(), nullptr);
  EXPECT_EQ(all[1]->chainBuffer(), all[0]->chainBuffer());
  EXPECT_EQ(all[2]->chainBuffer(), all[0]->chainBuffer());
  EXPECT_EQ(list.latency(), B);

  const int32_t n = ((K + B - 1) / B + 3) * B;
  const Stereo in{noise(n, 30, 0.8), noise(n, 31, 0.8)};
  Stereo out{Signal(n), Signal(n)};
  Signal wL(B), wR(B), sL(B), sR(B);
  for (int32_t at = 0; at < n; at += B)
    for (int i = 0; i < 3; ++i)
      all[i]->runChained(i == 0, &in.left[at], &in.right[at], &out.left[at], &out.right[at],
                         k[i].data(), k[i].data(), wL.data(), wR.data(), sL.data(), sR.data(), B);
  Signal powers[3] = {in.left, in.left, in.left};
  for (int32_t t = 0; t < n; ++t) {
    powers[1][t] = in.left[t] * in.left[t];
    powers[2][t] = powers[1][t] * in.left[t];
  }
  for (int32_t t : checkPoints(n, K, B)) {
    long double s = 0, m = 0;
    for (int i = 0; i < 3; ++i) {
      s += directAt(powers[i], k[i], t);
      m += magnitudeAt(powers[i], k[i], t);
    }
    ASSERT_NEAR(out.left[t], static_cast<double>(s), 1e-13 * static_cast<double>(m) + 1e-12) << t;
  }
}

// Members with different partition counts (the longest in the middle) share one chain; a reset
// of every member clears the chain's history, and a kernel change of one member lets its old
// tail run out as it would alone.
TEST(FreqChainMembers, UnequalLengthsResetAndKernelChange) {
  const int32_t B = 128;
  const int32_t K[3] = {300, 1000, 500};
  CorePool pool;
  CoreCnvl h1(CoreStrg("H1"), &pool), h2(CoreStrg("H2"), &pool), h3(CoreStrg("H3"), &pool),
      extra(CoreStrg("H4"), &pool);
  CoreCnvl* all[] = {&h1, &h2, &h3, &extra};
  CoreCvls list(all, 3);
  list.setCapabilities(allCaps());
  Signal k[3], other[3];
  uint8_t changed[3] = {1, 1, 1};
  CoreCvls::Slot slots[3];
  for (int i = 0; i < 3; ++i) {
    const CoreCnvl::Dims d = freqDims(K[i], B);
    k[i] = padded(decaying(K[i], 40 + i), d.transform);
    other[i] = padded(decaying(K[i], 50 + i), d.transform);
    slots[i] = CoreCvls::Slot{K[i], K[i], B, d.transform, false, false, k[i].data(), k[i].data(), &changed[i]};
  }
  CoreCvls::Program p;
  p.activeSlots = 3;
  p.slots = slots;
  ASSERT_TRUE(list.adjust(p, 11));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(list.entry(i).mode, i);
  const int32_t blocks = 14, change = 6;
  const int32_t n = blocks * B;
  const Stereo in{noise(n, 60, 0.8), noise(n, 61, 0.8)};
  Signal powers[3] = {in.left, in.left, in.left};
  for (int32_t t = 0; t < n; ++t) {
    powers[1][t] = in.left[t] * in.left[t];
    powers[2][t] = powers[1][t] * in.left[t];
  }
  Signal wL(B), wR(B), sL(B), sR(B);
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass changes the middle member's kernel at block `change`.
    Signal current = k[1];
    slots[1].kernelL = slots[1].kernelR = current.data();
    list.setKernel(1, current.data(), current.data(), &changed[1]);
    Stereo out{Signal(n), Signal(n)};
    for (int32_t b = 0; b < blocks; ++b) {
      if (pass == 1 && b == change) {
        current = other[1];
        changed[1] = 1;
      }
      const int32_t at = b * B;
      for (int i = 0; i < 3; ++i) {
        const double* h = i == 1 ? current.data() : k[i].data();
        all[i]->runChained(i == 0, &in.left[at], &in.right[at], &out.left[at], &out.right[at], h,
                           h, wL.data(), wR.data(), sL.data(), sR.data(), B);
      }
    }
    for (int32_t t = 0; t < n; ++t) {
      long double sum = 0;
      for (int i = 0; i < 3; ++i)
        for (int32_t m = 0; m < K[i] && m <= t; ++m) {
          const int32_t j = t - m;
          const Signal& h = (i == 1 && pass == 1 && j / B >= change) ? other[1] : k[i];
          sum += static_cast<long double>(h[m]) * powers[i][j];
        }
      ASSERT_NEAR(out.left[t], static_cast<double>(sum), 1e-12) << "pass " << pass << " t " << t;
    }
    for (CoreCnvl* c : all) c->reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FreqChain,
                         ::testing::Values(std::make_tuple(1, 128), std::make_tuple(1, 8192),
                                           std::make_tuple(100, 128), std::make_tuple(100, 512),
                                           std::make_tuple(100, 2048),
                                           std::make_tuple(1000, 256),
                                           std::make_tuple(3000, 4096),
                                           std::make_tuple(4096, 128),
                                           std::make_tuple(4096, 1024),
                                           std::make_tuple(4096, 8192),
                                           std::make_tuple(100000, 128),
                                           std::make_tuple(100000, 1024),
                                           std::make_tuple(100000, 8192)));

}  // namespace
