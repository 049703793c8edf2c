// Time-domain variants 0 to 5 and the single tap of 17: the convolver's ring, step loop, chain
// and cross-fades, against a direct convolution computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ConvHelp.h"
#include "convolution/CoreTacc.h"

using namespace convtest;

namespace {

// These variants run every TEST_P below; variant 17 is tested separately under SingleTap because
// it needs a tap position set before its set-up.
constexpr int16_t kTimeVariants[] = {0, 1, 2, 3, 4, 5};

class TimeDomain : public ::testing::TestWithParam<int16_t> {
 protected:
  CorePool pool_;
  // pool_ is declared before conv_, so it is built before conv_ receives its address and is
  // destroyed after it.
  CoreCnvl conv_{CoreStrg("H1"), &pool_};

  // Capabilities are set before set-up so that variants 2 and 5 do not fall back. The second
  // assertion fails the test on any silent fallback. As a gtest assertion inside a void helper, a
  // failure returns only from setUp, and the calling test goes on.
  void setUp(int32_t kernel) {
    conv_.setCapabilities(allCaps());
    ASSERT_GT(CoreVrnt::setUp(conv_, GetParam(), timeDims(kernel)), 0);
    ASSERT_EQ(conv_.variant(), GetParam());
  }
  // Variants 1, 3 and 4 get the tight one-rounding tolerance in MatchesDirectConvolution; the
  // others get the per-term double tolerance.
  bool extended() const { return GetParam() == 1 || GetParam() == 3 || GetParam() == 4; }
};

// Scaling by 0.5 is exact in binary floating point for these noise values, so exact equality is
// required for both stepping modes.
TEST_P(TimeDomain, OneCoefficientScales) {
  setUp(1);
  const Signal h{0.5};
  const Stereo in{noise(64, 1), noise(64, 2)};
  for (bool perStep : {true, false}) {
    // Without the reset, the second pass would start with the first pass's samples still in the
    // ring.
    conv_.reset();
    const Stereo out = runAll(conv_, in, h.data(), h.data(), 16, perStep);
    for (size_t i = 0; i < in.left.size(); ++i) {
      EXPECT_EQ(out.left[i], 0.5 * in.left[i]);
      EXPECT_EQ(out.right[i], 0.5 * in.right[i]);
    }
  }
}

// With h = {0, 1}, each output is the previous input exactly, since 0*x + 1*x rounds to x. Output
// 0 shows the ring starts out silent.
TEST_P(TimeDomain, KernelZeroOneDelaysOneSample) {
  setUp(2);
  const Signal h{0.0, 1.0};
  const Stereo in{noise(40, 3), noise(40, 4)};
  const Stereo out = runAll(conv_, in, h.data(), h.data(), 8);
  EXPECT_EQ(out.left[0], 0.0);
  for (size_t i = 1; i < in.left.size(); ++i) {
    EXPECT_EQ(out.left[i], in.left[i - 1]);
    EXPECT_EQ(out.right[i], in.right[i - 1]);
  }
}

// The ring position starts at L and must never exceed 2L. A run that begins at 2L first goes back
// to L and then advances by step. Example with L = 8 and step 2: 8, 10, 12, 14, 16, then 10 again.
TEST_P(TimeDomain, PositionWrapsExactlyAtTwiceL) {
  setUp(8);
  const Signal h = decaying(8, 5);
  const int32_t L = conv_.length();
  ASSERT_EQ(L, 8);
  EXPECT_EQ(conv_.ringStart(), L);
  EXPECT_EQ(conv_.ringWrap(), 2 * L);
  const int32_t step = conv_.step();
  const Stereo in{noise(6 * L, 6), noise(6 * L, 7)};
  Stereo out{Signal(in.left.size()), Signal(in.right.size())};
  // Each run consumes exactly step samples, so i advances by step. 6L samples cover several wraps.
  for (int32_t i = 0; i < 6 * L; i += step) {
    const int32_t before = conv_.position();
    conv_.run(&in.left[i], &in.right[i], &out.left[i], &out.right[i], h.data(), h.data());
    const int32_t expected = (before >= 2 * L ? L : before) + step;
    EXPECT_EQ(conv_.position(), expected);
    EXPECT_LE(conv_.position(), 2 * L);
  }
  // The wrap must not lose or repeat samples, so the left output still matches the direct
  // convolution.
  const Signal ref = direct(in.left, h);
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(out.left[i], ref[i], 1e-14);
}

// Each kernel length is set up anew on the same convolver, from a kernel of 4 taps up to one
// longer than a 250-sample block.
TEST_P(TimeDomain, MatchesDirectConvolution) {
  for (int32_t K : {4, 37, 100, 444}) {
    setUp(K);
    const Signal hl = decaying(K, 10 + K), hr = decaying(K, 20 + K);
    const Stereo in{noise(4000, 11), noise(4000, 12)};
    const Signal rl = direct(in.left, hl), rr = direct(in.right, hr);
    Stereo first;
    int round = 0;
    // Four runs per K: blocks of 2, 250 and 1000, plus per-step mode only with block 250.
    for (int32_t block : {2, 250, 1000}) {
      for (bool perStep : {false, true}) {
        if (perStep && block != 250) continue;
        conv_.reset();
        const Stereo out = runAll(conv_, in, hl.data(), hr.data(), block, perStep);
        // Extended precision: one rounding to double; double: K roundings at most.
        const double rel = extended() ? 3e-16 : (K + 1) * 1.2e-16;
        for (int32_t n = 0; n < 4000; ++n) {
          ASSERT_NEAR(out.left[n], rl[n], rel * magnitudeAt(in.left, hl, n))
              << "K " << K << " block " << block << " n " << n;
          ASSERT_NEAR(out.right[n], rr[n], rel * magnitudeAt(in.right, hr, n));
        }
        // Per step and over blocks of any length the same sums in the same order.
        if (round++ == 0)
          first = out;
        else
          ASSERT_EQ(0, std::memcmp(first.left.data(), out.left.data(), out.left.size() * sizeof(double)));
      }
    }
  }
}

TEST_P(TimeDomain, ChainOfThreeGivesPowers) {
  CoreCnvl c2(CoreStrg("H2"), &pool_), c3(CoreStrg("H3"), &pool_);
  // Convolver 0 takes its set-up from the fixture; c2 and c3 get the same variant and a one-tap
  // kernel below.
  setUp(1);
  for (CoreCnvl* c : {&c2, &c3}) {
    c->setCapabilities(allCaps());
    ASSERT_GT(CoreVrnt::setUp(*c, GetParam(), timeDims(1)), 0);
  }
  const Signal h{1.0};
  const int32_t n = 32;
  const Stereo in{noise(n, 30), noise(n, 31)};
  Signal outL(n), outR(n), workL(n), workR(n), scrL(n), scrR(n);
  CoreCnvl* chain[] = {&conv_, &c2, &c3};
  // Only the first call in the chain passes true. All three share the work and scratch buffers and
  // write into outL and outR.
  for (int k = 0; k < 3; ++k)
    chain[k]->runChained(k == 0, in.left.data(), in.right.data(), outL.data(), outR.data(),
                         h.data(), h.data(), workL.data(), workR.data(), scrL.data(), scrR.data(), n);
  for (int32_t i = 0; i < n; ++i) {
    const double x = in.left[i];
    // The expected output after three chained stages is x + x² + x³ per sample.
    EXPECT_DOUBLE_EQ(outL[i], x + x * x + x * x * x);
    const double r = in.right[i];
    EXPECT_DOUBLE_EQ(outR[i], r + r * r + r * r * r);
  }
}

// Runs every TEST_P above once for each of the six variants.
INSTANTIATE_TEST_SUITE_P(Variants, TimeDomain, ::testing::ValuesIn(kTimeVariants));

// Variants 0, 2 and 5 must give bitwise identical left outputs for a 120-tap kernel in blocks of
// 100. Variant 0 comes first in the list, so it supplies the reference.
TEST(TimeDomainVariants, DoublePrecisionVariantsAgreeExactly) {
  CorePool pool;
  const int32_t K = 120;
  const Signal h = decaying(K, 40);
  const Stereo in{noise(2000, 41), noise(2000, 42)};
  Stereo ref;
  for (int16_t v : {0, 2, 5}) {
    CoreCnvl c(CoreStrg("H1"), &pool);
    c.setCapabilities(allCaps());
    ASSERT_GT(CoreVrnt::setUp(c, v, timeDims(K)), 0);
    const Stereo out = runAll(c, in, h.data(), h.data(), 100);
    if (v == 0)
      ref = out;
    else
      EXPECT_EQ(0, std::memcmp(ref.left.data(), out.left.data(), out.left.size() * sizeof(double)));
  }
}

// Only the tap at position d is used. Every other coefficient is 0.25, and no output contains it,
// so each output is 0.5 times the input delayed by d.
TEST(SingleTap, DelaysByTapPositionWithItsGain) {
  CorePool pool;
  for (int32_t d : {0, 3, 15}) {
    CoreCnvl c(CoreStrg("H1"), &pool);
    c.setTapPosition(d);
    ASSERT_GT(CoreVrnt::setUp(c, 17, timeDims(16)), 0);
    Signal h(16, 0.25);
    h[static_cast<size_t>(d)] = 0.5;
    Stereo in{noise(200, 50), noise(200, 51)};
    // That sample reaches the left output at index d + 7, where the expected value is exactly 0.
    in.left[7] = 1e-310;  // a subnormal input is taken as 0
    for (bool perStep : {true, false}) {
      c.reset();
      const Stereo out = runAll(c, in, h.data(), h.data(), 20, perStep);
      for (int32_t i = 0; i < 200; ++i) {
        // Before d samples have arrived, the delayed input is 0.
        const double x = i >= d ? in.left[i - d] : 0.0;
        EXPECT_EQ(out.left[i], i - d == 7 ? 0.0 : 0.5 * x) << i;
        EXPECT_EQ(out.right[i], i >= d ? 0.5 * in.right[i - d] : 0.0);
      }
    }
  }
}

// The tap at 40 lies beyond the 16-tap kernel, yet the convolver's length still exceeds 40. Every
// left output must be zero.
TEST(SingleTap, TapBeyondTheKernelIsSilent) {
  CorePool pool;
  CoreCnvl c(CoreStrg("H1"), &pool);
  c.setTapPosition(40);
  ASSERT_GT(CoreVrnt::setUp(c, 17, timeDims(16)), 0);
  EXPECT_GT(c.length(), 40);
  const Signal h(16, 1.0);
  const Stereo in{noise(100, 52), noise(100, 53)};
  const Stereo out = runAll(c, in, h.data(), h.data(), 10);
  for (double v : out.left) EXPECT_EQ(v, 0.0);
}

// Both convolvers run variant 3 with one-tap kernels 1 and 2. w1 falls linearly from 1 to 0 over P
// + 1 points, and w2 = 1 - w1.
TEST(CrossFade, SingleAndBlockFormsFollowTheWindow) {
  CorePool pool;
  CoreCnvl a(CoreStrg("H1"), &pool), b(CoreStrg("H9"), &pool);
  for (CoreCnvl* c : {&a, &b}) ASSERT_GT(CoreVrnt::setUp(*c, 3, timeDims(1)), 0);
  const Signal ha{1.0}, hb{2.0};
  const int32_t P = 8;
  Signal w1(P + 1), w2(P + 1);
  for (int32_t i = 0; i <= P; ++i) {
    w1[i] = 1.0 - static_cast<double>(i) / P;
    w2[i] = 1.0 - w1[i];
  }
  const Stereo in{noise(P, 60), noise(P, 61)};
  // Block form: first writes with w1 from the counter down, second adds with w2.
  Signal oL(P), oR(P), cL(P), cR(P), sL(P), sR(P);
  int32_t counter = P;
  a.runFadeBlock(true, in.left.data(), in.right.data(), oL.data(), oR.data(), ha.data(), ha.data(),
                 cL.data(), cR.data(), sL.data(), sR.data(), w1.data(), counter, P);
  // Only the second, adding call moves the counter down, by the block length P.
  EXPECT_EQ(counter, P);
  b.runFadeBlock(false, in.left.data(), in.right.data(), oL.data(), oR.data(), hb.data(), hb.data(),
                 cL.data(), cR.data(), sL.data(), sR.data(), w2.data(), counter, P);
  EXPECT_EQ(counter, 0);
  for (int32_t i = 0; i < P; ++i) {
    const double x = in.left[i];
    // Output i uses window index P - i. Example at i = 0: w1[8] = 0 and w2[8] = 1, so oL[0] = 2x.
    EXPECT_DOUBLE_EQ(oL[i], x * w1[P - i] + 2.0 * x * w2[P - i]);
    // cL receives the plain input, unweighted.
    EXPECT_EQ(cL[i], x);
  }
  // Single form, one step (step 1): the first leaves the counter, the second moves it down.
  counter = 5;
  double o1L = 0, o1R = 0, s1L = 0, s1R = 0;
  a.runFadeSingle(true, &in.left[0], &in.right[0], &o1L, &o1R, ha.data(), ha.data(), &s1L, &s1R,
                  w1.data(), counter);
  EXPECT_EQ(counter, 5);
  b.runFadeSingle(false, &in.left[0], &in.right[0], &o1L, &o1R, hb.data(), hb.data(), &s1L, &s1R,
                  w2.data(), counter);
  EXPECT_EQ(counter, 4);
  // With counter 5, w1[5] = 0.375 and w2[5] = 0.625, so o1L = 0.375x + 1.25x = 1.625x.
  EXPECT_DOUBLE_EQ(o1L, in.left[0] * w1[5] + 2.0 * in.left[0] * w2[5]);
}

// A transform step of 128 against a tick period of 8: the window index never leaves the window
// (the sanitizer build reads the window from an exact-size heap block), and an index past the
// fade holds its last value.
TEST(CrossFade, StepLongerThanTheWindowStaysInside) {
  CorePool pool;
  CoreCnvl a(CoreStrg("H1"), &pool), b(CoreStrg("H9"), &pool);
  const int32_t B = 128, P = 8;
  // Variant 10 with a transform length of 128 returns that length as its step.
  for (CoreCnvl* c : {&a, &b}) ASSERT_EQ(CoreVrnt::setUp(*c, 10, freqDims(1, B)), B);
  const Signal ha{1.0}, hb{0.0};
  // Convolver a convolves with a unit kernel and b with a zero kernel, so only the w1 contribution
  // reaches oL.
  CoreVrnt::loadKernel(a, ha.data(), ha.data(), nullptr, nullptr, CoreCnvl::kAlone, 0);
  CoreVrnt::loadKernel(b, hb.data(), hb.data(), nullptr, nullptr, CoreCnvl::kAlone, 0);
  std::vector<double> w1(P + 1), w2(P + 1);
  // Here w1 rises from 0 to 1 and w2 falls, the reverse of the previous test. The final P + 1
  // passed to the fade calls is this window's length.
  for (int32_t i = 0; i <= P; ++i) w2[i] = 1.0 - (w1[i] = static_cast<double>(i) / P);
  const Signal x(B, 1.0);
  Signal oL(B), oR(B), cL(B), cR(B), sL(B), sR(B);
  int32_t counter = P;
  a.runFadeBlock(true, x.data(), x.data(), oL.data(), oR.data(), ha.data(), ha.data(), cL.data(),
                 cR.data(), sL.data(), sR.data(), w1.data(), counter, B, P + 1);
  b.runFadeBlock(false, x.data(), x.data(), oL.data(), oR.data(), hb.data(), hb.data(), cL.data(),
                 cR.data(), sL.data(), sR.data(), w2.data(), counter, B, P + 1);
  // After a 128-sample step, the counter must still lie within the window range 0 to P.
  EXPECT_GE(counter, 0);
  EXPECT_LE(counter, P);
  for (int32_t i = 0; i < B; ++i) {
    EXPECT_TRUE(std::isfinite(oL[i])) << i;
    EXPECT_LE(std::fabs(oL[i]), 1.0 + 1e-12) << i;  // a window value times the unit output
  }
}

// Variant 3 is untimed. Running it must leave the engine account's start time unchanged and the
// convolver account's start time at 0.
TEST(TimeAccounts, OnlyUntimedClearVariantsBookTime) {
  CorePool pool;
  CoreTacc engine, convolver;
  CoreCnvl c(CoreStrg("H1"), &pool);
  c.setTimeAccounts(&engine, &convolver);
  ASSERT_GT(CoreVrnt::setUp(c, 3, timeDims(4)), 0);
  EXPECT_TRUE(c.untimed());
  const int64_t start = engine.startTime();
  const Signal h{1.0, 0, 0, 0};
  const Stereo in{noise(8, 1), noise(8, 2)};
  runAll(c, in, h.data(), h.data(), 8);
  EXPECT_EQ(engine.startTime(), start);  // not touched
  EXPECT_EQ(convolver.startTime(), 0);
}

}  // namespace
