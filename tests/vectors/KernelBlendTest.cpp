// Blending at the program rate: bracketing through the controls, liquid limits, pan, settling,
// faded copies that do not compound, and the switching windows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "KernelHelp.h"
#include "vectors/CoreKmix.h"

using kernels::Bench;
using kernels::k24;
using kernels::response;
using kernels::wave;

namespace {

// A loaded slot of files A, B, C at keys 0, 0.5, 1 (one channel each; right = -left / 2).
struct Loaded {
  Bench b;
  CoreSlot* s = nullptr;
  std::vector<std::vector<int32_t>> data;
  explicit Loaded(int files = 3) {
    for (int i = 0; i < files; ++i) {
      auto l = response(300, 10, 1000000 * (i + 1));
      std::vector<int32_t> r(l.size());
      for (size_t k = 0; k < l.size(); ++k) r[k] = -l[k] / 2;
      data.push_back(l);
      b.file("K" + std::to_string(i) + ".WAV", wave({l, r}, 24, 44100));
    }
    std::vector<kernels::FileEntry> entries;
    for (int i = 0; i < files; ++i) entries.push_back({"K" + std::to_string(i) + ".WAV", i * 0.5});
    s = &b.slot(entries, 227, 227, 227, 6000);  // offset, fade-in, fade-out 10 samples
    s->root->minValue = 0.0;
    s->root->maxValue = 1.0;
    CoreKlod::readVectors(b.job, false);
  }
  CoreVect& root() { return *s->root; }
  const double* out() { return static_cast<const double*>(root().outputLeft()); }
  const double* outR() { return static_cast<const double*>(root().outputRight()); }
  const double* file(int i) { return Bench::left(*s, i); }
  const double* fileR(int i) { return Bench::right(*s, i); }
  void tick(CoreKmix& mix, int n = 1) {
    CoreSlot* slots[1] = {s};
    for (int i = 0; i < n; ++i) mix.updateHarmonic(slots, 1, nullptr, true);
  }
};

}  // namespace

TEST(KernelBlendTest, VectorControlBracketsTheKeys) {
  struct Case {
    double value;  // of the vector control, in the key range 0 .. 1
    double w[3];
  };
  const Case cases[] = {{0.25, {0.5, 0.5, 0}}, {0.5, {0, 1, 0}}, {-1.0, {1, 0, 0}}, {0.75, {0, 0.5, 0.5}}};
  for (const Case& c : cases) {
    Loaded l;
    CoreKmix mix(&l.b.pool);
    l.root().control.sourceOn = true;
    l.root().liquidFactor = 0.0;  // held at 0.01
    l.root().vectorControl().assign(CoreStrg(std::to_string(2 * c.value - 1).c_str()), 0.0, 1.0);
    l.tick(mix, 30);
    EXPECT_TRUE(l.root().settled());
    const int32_t n = l.root().currentLength();
    for (int32_t k = 0; k < n; ++k) {
      double want = 0.0, wantR = 0.0;
      for (int i = 0; i < 3; ++i) {
        want += c.w[i] * l.file(i)[k];
        wantR += c.w[i] * l.fileR(i)[k];
      }
      ASSERT_NEAR(l.out()[k], want, 1e-12) << c.value << " " << k;
      ASSERT_NEAR(l.outR()[k], wantR, 1e-12) << c.value << " " << k;
    }
  }
}

TEST(KernelBlendTest, LiquidFactorIsHeldToItsLimits) {
  Loaded l(1);
  CoreKmix mix(&l.b.pool);
  EXPECT_DOUBLE_EQ(l.root().liquid(), 0.01);
  l.root().liquidFactor = 5.0;
  EXPECT_DOUBLE_EQ(l.root().liquid(), 0.99);
  l.root().liquidFactor = 0.5;  // B = 0.5 with the liquid control at 1: the difference halves
  const int32_t k = 20;
  const double target = 0.5 * l.file(0)[k] / (1 - 0.5);
  double remaining = target;
  for (int t = 0; t < 5; ++t) {
    l.tick(mix);
    remaining *= 0.5;
    EXPECT_NEAR(target - l.out()[k], remaining, 1e-15) << t;
  }
}

TEST(KernelBlendTest, PanAtAQuarterTurn) {
  Loaded l(1);
  CoreKmix mix(&l.b.pool);
  l.root().control.panFactor = 1.0;
  l.root().panControl().assign(CoreStrg("ON"), -1.0, 1.0);  // E = 1, theta = pi / 2
  l.tick(mix, 30);
  for (int32_t k = 0; k < l.root().currentLength(); ++k) {
    EXPECT_NEAR(l.out()[k], 0.0, 1e-15);
    EXPECT_NEAR(l.outR()[k], l.file(0)[k] + l.fileR(0)[k], 1e-15);
  }
}

TEST(KernelBlendTest, SettledKernelIsTheSameAfterOneAndAThousandTicks) {
  Loaded l;
  CoreKmix mix(&l.b.pool);
  CoreSlot& s = *l.s;
  l.tick(mix, 20);
  ASSERT_TRUE(l.root().settled());
  CoreSlot::Faded& f = s.faded(0);
  ASSERT_EQ(f.changed, 1);
  f.changed = 0;  // the convolver took it
  const std::vector<double> left(static_cast<const double*>(f.left),
                                 static_cast<const double*>(f.left) + f.length);
  l.tick(mix);
  EXPECT_EQ(f.changed, 0);
  l.tick(mix, 1000);
  EXPECT_EQ(f.changed, 0);
  EXPECT_EQ(std::memcmp(left.data(), f.left, left.size() * sizeof(double)), 0);

  // The copy is the blend (the sum of the three files, gain 0.99 / (1 - 0.01) = 1) faded once.
  const int32_t n = s.activeLength();
  const double* in = static_cast<const double*>(s.fadeInWindow());
  const double* out = static_cast<const double*>(s.activeFadeOutWindow());
  const int32_t fi = s.activeFadeIn(), fo = s.activeFadeOut();
  ASSERT_EQ(fi, 10);
  ASSERT_EQ(fo, 10);
  for (int32_t k = 0; k < f.length; ++k) {
    double want = k < n ? l.file(0)[k] + l.file(1)[k] + l.file(2)[k] : 0.0;
    if (k < fi) want *= in[k];
    if (k >= n - fo && k < n) want *= out[k - (n - fo)];
    ASSERT_NEAR(left[static_cast<size_t>(k)], want, 1e-14) << k;
  }
  // The blended pair itself carries no fade.
  EXPECT_NEAR(l.out()[n - 1], l.file(0)[n - 1] + l.file(1)[n - 1] + l.file(2)[n - 1], 1e-14);
}

TEST(KernelBlendTest, SwitchingWindows) {
  CorePool pool;
  CoreKmix mix(&pool);
  mix.makeWindows(4, 0, nullptr);  // linear
  ASSERT_EQ(mix.windowLength(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(mix.window1()[i], 1.0 - i / 4.0);
    EXPECT_DOUBLE_EQ(mix.window2()[i], i / 4.0);
  }
  mix.makeWindows(4, 3, nullptr);
  EXPECT_DOUBLE_EQ(mix.window1()[2], 0.125);
  mix.makeWindows(4, 20, nullptr);  // 100 dB over the period
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(mix.window1()[i], std::pow(10.0, -5.0 * i / 4.0), 1e-15);
  EXPECT_NEAR(mix.window2()[4], 1.0 - 1e-5, 1e-15);
  mix.makeWindows(4, 22, nullptr);
  EXPECT_NEAR(mix.window1()[1], std::pow(10.0, -2.5), 1e-15);
  mix.makeWindows(4, -1, nullptr);
  EXPECT_FALSE(mix.switching());
  EXPECT_EQ(pool.blockCount(), 0);
}

TEST(KernelBlendTest, SwitchingAlternatesThePairs) {
  Loaded l(1);
  l.b.job.smooth = 0;
  // A second read with smoothing on.
  Bench& b = l.b;
  b.slots[0]->clear();
  b.slots.clear();
  b.job.slots.clear();
  CoreSlot& s = b.slot({{"K0.WAV"}}, 227, 227, 227, 6000);
  CoreKlod::readVectors(b.job, false);
  ASSERT_EQ(s.fadedCount(), 2);
  CoreKmix mix(&b.pool);
  mix.makeWindows(64, 0, &s);
  CoreSlot* slots[1] = {&s};
  for (int t = 0; t < 40; ++t) mix.updateHarmonic(slots, 1, nullptr, true);
  EXPECT_EQ(mix.toggle(), 0);
  EXPECT_EQ(mix.counter(), 64);
  // Both pairs have converged to the same kernel; each convolver's copy holds it.
  const double* a = static_cast<const double*>(s.faded(0).left);
  const double* c = static_cast<const double*>(s.faded(1).left);
  for (int32_t k = 0; k < s.activeLength(); ++k) ASSERT_NEAR(a[k], c[k], 1e-15);
  mix.updateHarmonic(slots, 1, nullptr, true);
  EXPECT_EQ(mix.toggle(), 1);
  EXPECT_EQ(s.root->activePair(), 1);
}

TEST(KernelBlendTest, LengthAndFadeChangesRemakeThePairs) {
  Loaded l(1);
  CoreSlot& s = *l.s;
  CoreKmix mix(&l.b.pool);
  l.tick(mix, 20);
  const int32_t n2 = s.iVirn2dim;
  EXPECT_FALSE(s.changeLength(0, s.iVtlimitsize));  // nothing changes
  ASSERT_TRUE(s.changeLength(0, 100));
  EXPECT_TRUE(s.dimensionsChanged);
  EXPECT_EQ(s.iVirn2dim, 100);
  EXPECT_NE(s.iVirn2dim, n2);
  EXPECT_EQ(s.root->timeLength(), 100);
  EXPECT_FALSE(s.root->settled());
  l.tick(mix, 20);
  EXPECT_NEAR(l.out()[50], l.file(0)[50], 1e-14);
  // The extended fade-out: at most iVirn3dim - max(offset, fade-in), at least 1.
  EXPECT_TRUE(s.changeFade(5, true));
  EXPECT_EQ(s.iVtfadeoutext, 5);
  EXPECT_EQ(s.activeFadeOut(), 5);
  EXPECT_FALSE(s.changeFade(5, true));
  EXPECT_TRUE(s.changeFade(1000000, false));
  EXPECT_EQ(s.iVtfadeoutext, s.iVirn3dim - 10);
}

// Files of 1001 samples peaking at 10: a tail of 991, longer than the transform length of a
// 100-sample limit (512) and not a multiple of 4. Raising the limit afterwards must not let the
// blend read past the file kernels placed at the read.
TEST(KernelBlendTest, LongerLimitsStayInsideTheFileKernels) {
  Bench b;
  const auto a = response(1001, 10, 4000000);
  b.file("A.WAV", wave({a}, 24, 44100));
  b.file("B.WAV", wave({a}, 24, 44100));
  CoreSlot& s = b.slot({{"A.WAV", 0.0}, {"B.WAV", 1.0}}, 0, 0, 0, 2268);  // LENGTH 100 samples
  s.root->maxValue = 1.0;
  CoreKlod::readVectors(b.job, false);
  ASSERT_TRUE(s.loaded);
  ASSERT_EQ(s.longestTail, 991);
  const int32_t placed = s.iVirmaxdim;
  ASSERT_LT(placed, 992);
  EXPECT_TRUE(s.changeLength(0, 1000000));
  EXPECT_TRUE(s.changeLength(1, 1000000));
  EXPECT_LE(s.iVirn2dim, placed);
  EXPECT_LE(s.iVirn3dim, placed);
  EXPECT_EQ(s.iVirmaxdim, placed);
  CoreKmix mix(&b.pool);
  CoreSlot* slots[1] = {&s};
  for (int i = 0; i < 5; ++i) mix.updateHarmonic(slots, 1, nullptr, true);
  const double* out = static_cast<const double*>(s.root->outputLeft());
  // Both children are the same file: the blend is that file's shape whatever the weights.
  const double* file = Bench::left(s, 0);
  EXPECT_NEAR(out[500] / out[400], file[500] / file[400], 1e-12);
}

TEST(KernelBlendTest, GainPadAndBus) {
  Loaded l;
  CoreKmix mix(&l.b.pool);
  CoreVect& v = l.root();
  v.control.sourceOn = true;
  v.control.busOn = true;
  v.control.busSource = CoreStrg("BUS3");
  v.control.padFactor = 0.5;  // w = 1 - 0.5 x the pad control (at 1): 0.5
  for (int i = 0; i < 3; ++i) v.child(i).busWeight = 10.0 * i;
  v.busMinValue = 0.0;
  v.busMaxValue = 20.0;
  v.setOwners(&l.b.memory, l.b.registry, &l.b.pool);  // resolves the bus
  v.vectorControl().assign(CoreStrg("-0.5"), 0.0, 1.0);  // 0.25: children 0 and 1, half each
  l.tick(mix, 30);
  // Bus: (0.5 x 10 + 0.5 x 0 - 0) x 2 / 20 - 1 = -0.5
  EXPECT_DOUBLE_EQ(l.b.table.value(CoreSrct::kBus1 + 2), -0.5);
  for (int32_t k = 0; k < v.currentLength(); ++k)
    ASSERT_NEAR(l.out()[k], 0.5 * (0.5 * l.file(0)[k] + 0.5 * l.file(1)[k]), 1e-12) << k;
}
