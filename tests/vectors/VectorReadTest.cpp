// Vector reading: placement on the common offset, synchronisation in every mode, SYNCVERSION's
// common point, alignment, FORCEMONO, the hybrid head, normalisation, sharing between records,
// rate conversion, raw curves, a whole vector archive and the clean release after failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KernelHelp.h"
#include "base/CoreAnsx.h"
#include "support/TempDir.h"

using kernels::Bench;
using kernels::k24;
using kernels::response;
using kernels::wave;

namespace {

constexpr int32_t kUs50 = 1134;  // 50 samples at 44100 Hz

double peakOf(const double* k, int32_t n) {
  double m = 0.0;
  for (int32_t i = 0; i < n; ++i) m = std::max(m, std::fabs(k[i]));
  return m;
}

}  // namespace

TEST(VectorReadTest, FilesArePlacedOnTheCommonOffset) {
  Bench b;
  const auto a = response(1000, 200, 4000000), c = response(1000, 200, 3000000),
             d = response(1000, 20, 2000000);
  b.file("H1/A.WAV", wave({a}, 24, 44100));
  b.file("H1/B.WAV", wave({c, c}, 24, 44100));
  b.file("H1/C.WAV", wave({d}, 24, 44100));
  CoreSlot& s = b.slot({{"H1/A.WAV"}, {"H1/B.WAV"}, {"H1/C.WAV"}}, kUs50);
  CoreKlod::readVectors(b.job, true);
  ASSERT_TRUE(s.loaded);
  EXPECT_EQ(s.iVtoffset, 50);
  EXPECT_EQ(s.iVtfadein, 1);
  EXPECT_EQ(s.longestTail, 980);
  EXPECT_EQ(s.root->start(0), 150);  // no lead-in
  EXPECT_EQ(s.root->start(1), 150);
  EXPECT_EQ(s.root->start(2), 0);    // lead-in of 30
  const double* k0 = Bench::left(s, 0);
  const double* k2 = Bench::left(s, 2);
  for (int i = 1; i < 800; ++i) EXPECT_EQ(k0[i], a[static_cast<size_t>(150 + i)] / k24) << i;
  for (int i = 0; i < 30; ++i) EXPECT_EQ(k2[i], 0.0) << i;
  for (int i = 0; i < 900; ++i) EXPECT_EQ(k2[30 + i], d[static_cast<size_t>(i)] / k24) << i;
  // A mono file gives two identical arrays.
  for (int i = 0; i < 900; ++i) EXPECT_EQ(Bench::right(s, 2)[i], k2[i]);
  // Longest tail 980: iVirn3dim 980, block 980 / 4 = 245 -> 256, transform 256 + 980 - 1 = 1235
  // -> 2048, and every file kernel is that long, so each file is copied to its end.
  EXPECT_EQ(s.iVirn3dim, 980);
  EXPECT_EQ(s.iVirn3blockdim, 256);
  EXPECT_EQ(s.iVirmaxdim, 2048);
  EXPECT_EQ(s.root->end(0), 1000);
  EXPECT_EQ(s.root->end(2), 1000);
  EXPECT_EQ(s.longestPlaced, 30 + 1000);
  EXPECT_EQ(b.job.filesRead, 3);
  EXPECT_EQ(b.job.bytesRead, (1 + 2 + 1) * 1000 * 8);
  EXPECT_EQ(b.job.kernelRate, 44100);
  EXPECT_STREQ(s.root->name().text(), "VECTOR0");
  // Output pairs of the dimensions, linked children, faded copies.
  EXPECT_EQ(s.root->allocatedLength(), s.iVirn3paddim);
  EXPECT_EQ(s.fadedCount(), 1);
}

TEST(VectorReadTest, SynchronisationModes) {
  // Direct cases of the point search: w = (1 - a) L + a R.
  const double L[] = {0.0, 0.1, 0.3, 0.6, 1.0, 0.2};
  const double R[] = {0.0, 0.9, 0.1, 0.1, 0.1, 0.1};
  const double N[] = {0.0, -0.2, -0.9, -0.1, 0.05, 0.0};
  struct Case {
    const double* l;
    const double* r;
    double a;
    bool train, jitter, hrtf;
    double t;
    int32_t index, p0;
    bool asIs;
    int32_t expected;
  };
  const Case cases[] = {
      {L, R, 0.0, false, false, false, 0, 0, 0, true, 4},    // first maximum of w
      {L, R, 1.0, false, false, false, 0, 0, 0, true, 1},    // balance on the right
      {L, L, 0.0, true, false, false, 0.5, 0, 0, true, 3},   // first above half the peak
      {L, L, 0.0, true, false, false, 0.5, 1, 7, true, 7},   // later files: file 0's point
      {L, L, 0.0, true, false, false, 0.0, 0, 0, true, 4},   // t <= 0: the plain rule
      {L, R, 0.5, false, true, false, 0, 0, 0, true, 2},     // (0.5 x 4 + 0.5 x 1)
      {L, R, 0.0, false, false, true, 0, 0, 0, true, 4},     // HRTF: last new maximum, L then R
      {N, R, 0.0, false, false, true, 0, 0, 0, true, 1},     // HRTF: found in R, its own index
      {N, N, 0.0, false, false, true, 0, 0, 0, true, 4},     // HRTF: 0.05 is above 0
      {N, N, 0.0, false, false, false, 0, 0, 0, false, 2},   // negated search
      {N, N, 0.0, false, false, false, 0, 0, 0, true, 4},
      {N, N, 0.0, false, false, false, 0, 1, 5, false, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CoreKlod::syncPoint(c.l, c.r, 6, c.a, c.train, c.jitter, c.t, c.hrtf, c.index, c.p0,
                                  c.asIs),
              c.expected)
        << (&c - cases);
  const double Z[] = {0.0, 0.0, 0.0};
  EXPECT_EQ(CoreKlod::syncPoint(Z, Z, 3, 0.0, false, false, 0, true, 0, 0, true), -1);
  EXPECT_EQ(CoreKlod::syncPoint(Z, Z, 3, 0.0, false, false, 0, false, 1, 2, true), 2);
}

TEST(VectorReadTest, PolarityDecidesTheSearch) {
  // Every file negative: the points are the negative peaks. One positive file beside them: the
  // negative file is searched as it is and its point is its largest positive value.
  for (bool mixed : {false, true}) {
    Bench b;
    auto neg = response(600, 300, -4000000);
    auto neg2 = response(600, 250, -3000000);
    b.file("N1.WAV", wave({neg}, 24, 44100));
    b.file("N2.WAV", wave({mixed ? response(600, 250, 3000000) : neg2}, 24, 44100));
    CoreSlot& s = b.slot({{"N1.WAV"}, {"N2.WAV"}}, 1);
    CoreKlod::readVectors(b.job, false);
    // offset 1 sample (1 us rounds to 0 and becomes 1): start = point - 1.
    EXPECT_EQ(s.root->start(0), mixed ? 6 - 1 : 300 - 1);
    EXPECT_EQ(s.root->start(1), 250 - 1);
  }
}

TEST(VectorReadTest, TrainModeUsesTheFirstFilesPoint) {
  Bench b;
  std::vector<int32_t> ramp(400, 0);
  for (int i = 0; i < 400; ++i) ramp[static_cast<size_t>(i)] = i < 100 ? i * 40000 : 4000000 - i;
  b.file("T1.WAV", wave({ramp}, 24, 44100));
  b.file("T2.WAV", wave({response(400, 300, 1000000)}, 24, 44100));
  CoreSlot& s = b.slot({{"T1.WAV"}, {"T2.WAV"}}, 1);
  s.trainThreshold = 0.5;
  b.job.trainMode = true;
  CoreKlod::readVectors(b.job, false);
  // The peak is 3999900 at sample 100; the first sample above half of it is 50 (2000000).
  EXPECT_EQ(s.root->start(0), 50 - 1);
  EXPECT_EQ(s.root->start(1), 50 - 1);
}

TEST(VectorReadTest, SyncVersionTwoAndAlignment) {
  Bench b;
  b.file("S0.WAV", wave({response(500, 100, 4000000)}, 24, 44100));
  b.file("S1.WAV", wave({response(500, 300, 4000000)}, 24, 44100));
  b.file("S2.WAV", wave({response(500, 40, 4000000)}, 24, 44100));
  b.file("S3.WAV", wave({response(80, 40, 4000000)}, 24, 44100));  // not longer than the point
  b.slot({{"S0.WAV"}}, kUs50);
  CoreSlot& s1 = b.slot({{"S1.WAV"}, {"S2.WAV"}, {"S3.WAV"}});
  b.job.syncVersion = 2;
  CoreKlod::readVectors(b.job, false);
  EXPECT_EQ(b.job.commonPoint, 100);
  EXPECT_EQ(s1.iVtoffset, 50);  // inherited from slot 0
  EXPECT_EQ(s1.root->start(0), 50);
  EXPECT_EQ(s1.root->start(1), 50);
  EXPECT_EQ(s1.root->start(2), 0);  // keeps its own point 40: lead-in 10
  EXPECT_EQ(b.job.largestOffset, 50);

  // ALIGNOFFSET larger than a point makes it 0.
  Bench c;
  c.file("S0.WAV", wave({response(500, 100, 4000000)}, 24, 44100));
  CoreSlot& t = c.slot({{"S0.WAV"}}, kUs50);
  c.job.alignOffset = 10000;  // 441 samples
  CoreKlod::readVectors(c.job, false);
  EXPECT_EQ(c.job.alignOffsetSamples, 441);
  EXPECT_EQ(t.root->start(0), 0);
  EXPECT_EQ(Bench::left(t, 0)[50], response(500, 100, 4000000)[0] / k24);
}

TEST(VectorReadTest, ForceMonoAndTheHybridHead) {
  Bench b;
  auto l = response(3000, 100, 4000000), r = response(3000, 100, -2000000);
  b.file("M.WAV", wave({l, r}, 24, 44100));
  CoreSlot& s = b.slot({{"M.WAV"}}, kUs50, 0, 0, 2000);  // 88 samples of time-domain kernel
  b.job.forceMono = true;
  b.job.forceHybrid = true;
  b.hybrid.used = true;
  b.hybrid.root = b.leaf("VECTOR1", {{"M.WAV"}});
  b.hybrid.root->fadeSets[0].length = 2000;
  b.job.hybrid = &b.hybrid;
  CoreKlod::readVectors(b.job, false);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(Bench::right(s, 0)[i], Bench::left(s, 0)[i]);
  EXPECT_EQ(b.hybrid.iVtoffset, s.iVtoffset);
  ASSERT_EQ(s.iVirn2dim, 88);
  const double* h = Bench::left(b.hybrid, 0);
  for (int i = 0; i < 88; ++i) EXPECT_EQ(h[i], 0.0) << i;
  for (int i = 88; i < 2000; ++i) EXPECT_EQ(h[i], Bench::left(s, 0)[i]) << i;
  EXPECT_TRUE(b.hybrid.hybrid);
  EXPECT_EQ(b.hybrid.peer, &s);
  EXPECT_TRUE(b.hybrid.frequencyMode());

  // A longer time-domain kernel of slot 0 moves the hybrid slot's head with it.
  ASSERT_TRUE(s.changeLength(0, 200));
  ASSERT_EQ(s.iVirn2dim, 200);
  EXPECT_TRUE(b.hybrid.dimensionsChanged);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(h[i], 0.0) << i;
  for (int i = 200; i < 2000; ++i) EXPECT_EQ(h[i], Bench::left(s, 0)[i]) << i;
  ASSERT_TRUE(s.changeLength(0, 40));
  ASSERT_EQ(s.iVirn2dim, 52);  // never below fade-out + offset + 1, rounded up to 4
  for (int i = 0; i < 52; ++i) EXPECT_EQ(h[i], 0.0) << i;
  for (int i = 52; i < 2000; ++i) EXPECT_EQ(h[i], Bench::left(s, 0)[i]) << i;
}

TEST(VectorReadTest, NormalisationPeaks) {
  struct Case {
    double mix;
    double peaks[3];  // expected kernel peaks
  };
  // Peaks 0.2, 0.4, 0.8 at keys 0, 0.5, 1, reference key 0.5 (f = 0.4), gain 2: s_i m_i =
  // mu g + (1 - mu) g m_i / f, divided by the largest.
  const Case cases[] = {{1.0, {1.0, 1.0, 1.0}}, {0.5, {0.5, 2.0 / 3.0, 1.0}}, {0.0, {0.25, 0.5, 1.0}}};
  for (const Case& c : cases) {
    Bench b;
    const int32_t peaks[3] = {static_cast<int32_t>(0.2 * k24), static_cast<int32_t>(0.4 * k24),
                              static_cast<int32_t>(0.8 * k24)};
    std::vector<kernels::FileEntry> files;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "G" + std::to_string(i) + ".WAV";
      b.file(name, wave({response(300, 20, peaks[i])}, 24, 44100));
      files.push_back({name, i * 0.5});
    }
    CoreSlot& s = b.slot(files, kUs50);
    s.root->minValue = 0.0;
    s.root->maxValue = 1.0;
    s.root->control.normalise = true;
    s.root->control.mixFactor = c.mix;
    s.root->control.referenceKey = 0.5;
    b.job.gainIr = 2.0;
    CoreKlod::readVectors(b.job, false);
    const double m[3] = {peaks[0] / k24, peaks[1] / k24, peaks[2] / k24};
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(s.root->peak(i), m[i]);
      const double expected = c.mix * 2 + (1 - c.mix) * 2 * m[i] / m[1];
      const double largest = c.mix * 2 + (1 - c.mix) * 2 * m[2] / m[1];
      EXPECT_NEAR(peakOf(Bench::left(s, i), s.iVirmaxdim), expected / largest, 1e-15) << c.mix;
      EXPECT_NEAR(peakOf(Bench::left(s, i), s.iVirmaxdim), c.peaks[i], 1e-6) << c.mix;
    }
    EXPECT_DOUBLE_EQ(peakOf(Bench::left(s, 2), s.iVirmaxdim), 1.0);
  }
}

// Files peaking at sample 20 keep start 0 and the same end whatever the offset: only the lead-in
// differs. Records placing them with another offset or channel choice get pairs of their own.
TEST(VectorReadTest, SharingNeedsTheSamePlacement) {
  CorePool sharedPool;
  CoreKreg shared(&sharedPool);
  const auto l = response(700, 20, 4000000), r = response(700, 20, 1000000);
  struct Case {
    int32_t offsetUs;
    bool mono;
  };
  const Case cases[] = {{kUs50, false}, {kUs50, false}, {2 * kUs50, false}, {kUs50, true}};
  std::vector<std::unique_ptr<Bench>> benches;
  for (const Case& c : cases) {
    benches.push_back(std::make_unique<Bench>(&shared, true));
    Bench& b = *benches.back();
    b.file("H1/A.WAV", wave({l, r}, 24, 44100));
    b.slot({{"H1/A.WAV"}}, c.offsetUs);
    b.job.forceMono = c.mono;
    CoreKlod::readVectors(b.job, false);
    ASSERT_TRUE(b.slots[0]->loaded);
  }
  auto pairOf = [&](size_t i) { return Bench::left(*benches[i]->slots[0], 0); };
  EXPECT_EQ(pairOf(1), pairOf(0));  // the same placement: shared
  EXPECT_NE(pairOf(2), pairOf(0));  // a lead-in of 80 instead of 30
  EXPECT_NE(pairOf(3), pairOf(0));  // the left channel on both sides
  EXPECT_EQ(shared.entryCount(), 3);
  // The peak sits on each record's own offset, in both channels as the record asked.
  EXPECT_EQ(pairOf(0)[50], l[20] / k24);
  EXPECT_EQ(pairOf(2)[100], l[20] / k24);
  EXPECT_EQ(Bench::right(*benches[0]->slots[0], 0)[50], r[20] / k24);
  EXPECT_EQ(Bench::right(*benches[3]->slots[0], 0)[50], l[20] / k24);
}

TEST(VectorReadTest, RecordsShareFileKernels) {
  CorePool sharedPool;
  CoreKreg shared(&sharedPool);
  auto files = [](Bench& b) {
    b.file("H1/A.WAV", wave({response(700, 100, 4000000)}, 24, 44100));
    b.file("H1/B.WAV", wave({response(700, 120, 3000000)}, 24, 44100));
    b.slot({{"H1/A.WAV", 0.0}, {"H1/B.WAV", 1.0}}, kUs50);
  };
  auto first = std::make_unique<Bench>(&shared, true);
  Bench second(&shared, true);
  files(*first);
  files(second);
  CoreKlod::readVectors(first->job, false);
  CoreKlod::readVectors(second.job, false);
  const CoreSlot& s1 = *first->slots[0];
  const CoreSlot& s2 = *second.slots[0];
  EXPECT_EQ(Bench::left(s2, 0), Bench::left(s1, 0));
  EXPECT_EQ(Bench::left(s2, 1), Bench::left(s1, 1));
  EXPECT_EQ(shared.references(s1.root->registryId(0)), 2);
  EXPECT_EQ(shared.entryCount(), 2);

  // The same record loading again does not share with itself.
  Bench& again = *first;
  again.slot({{"H1/A.WAV", 0.0}, {"H1/B.WAV", 1.0}}, kUs50);
  again.job.slots.erase(again.job.slots.begin());
  CoreKlod::readVectors(again.job, false);
  EXPECT_NE(Bench::left(*again.slots[1], 0), Bench::left(s1, 0));
  EXPECT_EQ(shared.entryCount(), 4);

  // Releasing the first record (its pool too) keeps the kernels for the second.
  const int32_t dim = s2.iVirmaxdim;
  const std::vector<double> kept(Bench::left(s2, 0), Bench::left(s2, 0) + dim);
  first.reset();
  EXPECT_EQ(shared.entryCount(), 2);
  EXPECT_EQ(shared.references(s2.root->registryId(0)), 1);
  for (int i = 0; i < dim; ++i) ASSERT_EQ(Bench::left(s2, 0)[i], kept[static_cast<size_t>(i)]);
  second.slots[0]->clear();
  EXPECT_EQ(shared.entryCount(), 0);
  EXPECT_EQ(sharedPool.blockCount(), 0);
}

TEST(VectorReadTest, RateConversionFollowsRateconversion) {
  for (int32_t limit : {0, 2000000}) {
    Bench b;
    b.file("R.WAV", wave({response(4410, 100, 4000000)}, 24, 44100));
    CoreSlot& s = b.slot({{"R.WAV"}}, kUs50);
    b.job.hostRate = 48000;
    b.job.rateConversion = limit;
    CoreKlod::readVectors(b.job, true);
    if (limit == 0) {
      EXPECT_EQ(b.job.kernelRate, 44100);
      EXPECT_EQ(b.job.bytesRead, 4800 * 8);  // the first scan still counts converted lengths
      EXPECT_EQ(s.longestFile, 4410);
    } else {
      EXPECT_EQ(b.job.kernelRate, 48000);
      EXPECT_EQ(s.longestFile, 4800);  // 4410 x 160 / 147
    }
    EXPECT_EQ(s.iVtoffset, 54);  // the offset is taken at the host rate
  }
}

TEST(VectorReadTest, RawCurvesRepeatTheirLastValue) {
  Bench b;
  b.file("C5.CSV", "1;2;3;4;5;");
  b.file("C8.CSV", "8;7;6;5;4;3;2;1;");
  CoreSlot& raw = b.raw[1];
  raw.used = true;
  raw.root = b.leaf("RAW2", {{"C5.CSV", 0.0}, {"C8.CSV", 1.0}});
  b.job.rawSlots[1] = &raw;
  CoreKlod::readRawSlots(b.job);
  ASSERT_TRUE(raw.loaded);
  const double* c5 = static_cast<const double*>(raw.root->childLeft(0));
  const double* c8 = static_cast<const double*>(raw.root->childLeft(1));
  const double want5[] = {1, 2, 3, 4, 5, 5, 5, 5};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(c5[i], want5[i]);
    EXPECT_EQ(c8[i], 8 - i);
  }
  EXPECT_EQ(raw.root->childRight(0), raw.root->childLeft(0));
  EXPECT_EQ(raw.root->allocatedLength(), 8);
  EXPECT_STREQ(raw.root->name().text(), "VECTOR1");

  Bench c;
  c.raw[0].used = true;
  c.raw[0].root = c.leaf("RAW1", {{"MISSING.CSV"}});
  c.job.rawSlots[0] = &c.raw[0];
  const int32_t blocks = c.pool.blockCount();
  EXPECT_THROW(CoreKlod::readRawSlots(c.job), CoreAnsx);
  EXPECT_EQ(c.pool.blockCount(), blocks);
}

TEST(VectorReadTest, FailuresReleaseEverything) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string lying = wave({response(400, 10, 100000)}, 24, 44100);
  lying[40] = static_cast<char>(0xFF);  // data size past the end of the file
  lying[41] = static_cast<char>(0xFF);
  std::string shortFormat = wave({response(40, 10, 100000)}, 16, 44100);
  shortFormat[16] = 8;  // a format chunk of 8 bytes
  const Case cases[] = {{"missing", ""}, {"lying", lying}, {"short format", shortFormat},
                        {"not a wave", "RIFF....AVI LIST"}};
  for (const Case& c : cases) {
    Bench b;
    b.file("OK1.WAV", wave({response(400, 10, 100000)}, 24, 44100));
    if (!c.bytes.empty()) b.file("BAD.WAV", c.bytes);
    b.slot({{"OK1.WAV"}});
    b.slot({{"OK1.WAV"}, {"BAD.WAV"}});
    const int32_t blocks = b.pool.blockCount();
    EXPECT_THROW(CoreKlod::readVectors(b.job, true), CoreAnsx) << c.what;
    EXPECT_EQ(b.pool.blockCount(), blocks) << c.what;
    EXPECT_EQ(b.registry->entryCount(), 0) << c.what;
    EXPECT_FALSE(b.slots[0]->loaded);
    EXPECT_FALSE(b.slots[1]->loaded);
  }
}

TEST(VectorReadTest, AbsurdTimesAreRefused) {
  Bench b;
  b.file("OK1.WAV", wave({response(400, 10, 100000)}, 24, 44100));
  b.slot({{"OK1.WAV"}}, 0, 0, 2000000000);  // a fade-out of 33 minutes
  const int32_t blocks = b.pool.blockCount();
  EXPECT_THROW(CoreKlod::readVectors(b.job, true), CoreAnsx);
  EXPECT_EQ(b.pool.blockCount(), blocks);
  EXPECT_EQ(CoreKlod::samples(44100, 2000000000), 88200000);
  EXPECT_EQ(CoreKlod::samples(44100, -5), -5);
  EXPECT_EQ(CoreKlod::samples(44100, 22), 0);
}

TEST(VectorReadTest, KernelsOfLengthZeroAndOne) {
  for (int n : {1, 2}) {
    Bench b;
    b.file("ONE.WAV", wave({std::vector<int32_t>(static_cast<size_t>(n), 4000000)}, 24, 44100));
    CoreSlot& s = b.slot({{"ONE.WAV"}});
    CoreKlod::readVectors(b.job, true);
    EXPECT_TRUE(s.shortKernel);
    EXPECT_TRUE(s.loaded);
    EXPECT_GE(s.iVirmaxdim, 1);
  }
}

TEST(VectorReadTest, VectorArchiveOfTwoSlotsOfEightStereoFiles) {
  TempDir dir;
  const std::string path = dir.folder() + "TAPE.KRV";
  {
    CorePool pool;
    CoreFsys maker(&pool);
    for (int h = 1; h <= 2; ++h)
      for (int f = 0; f < 8; ++f) {
        std::vector<int32_t> l(44100), r(44100);
        for (int i = 0; i < 44100; ++i) {
          const double env = std::exp(-i / 3000.0);
          l[static_cast<size_t>(i)] = static_cast<int32_t>(8000000 * env * std::cos(i * 0.01 * (f + 1)));
          r[static_cast<size_t>(i)] = static_cast<int32_t>(-7000000 * env * std::sin(i * 0.013 * h + 0.5));
        }
        const std::string bytes = wave({l, r}, 24, 44100);
        const int32_t id = maker.registerExact(CoreStrg(("TAPE\\H" + std::to_string(h) + "_0" +
                                                         std::to_string(f) + ".WAV").c_str()));
        maker.setData(id, bytes.data(), static_cast<int32_t>(bytes.size()), CoreStrg(""));
      }
    ASSERT_TRUE(maker.saveArchive(CoreStrg(path.c_str())));
  }
  Bench b;
  ASSERT_TRUE(b.fsys.loadArchive(CoreStrg(path.c_str()), CoreStrg("0"), false));
  for (int h = 1; h <= 2; ++h) {
    std::vector<kernels::FileEntry> files;
    for (int f = 0; f < 8; ++f)
      files.push_back({"TAPE\\H" + std::to_string(h) + "_0" + std::to_string(f) + ".WAV", f / 7.0});
    b.slot(files, 2000, 1000, 20000, 50000);
  }
  b.job.smooth = 0;
  const int32_t before = b.pool.allocated();
  std::vector<CoreStrg> status;
  b.job.status = [&](const CoreStrg& t) { status.push_back(t); };
  CoreKlod::readVectors(b.job, true);
  EXPECT_EQ(b.job.filesRead, 16);
  EXPECT_EQ(b.job.bytesRead, int64_t{16} * 2 * 44100 * 8);
  ASSERT_EQ(status.size(), 16u);
  EXPECT_STREQ(status[0].text(), "Executing H1: 0%");
  EXPECT_STREQ(status[15].text(), "Executing H2: 87%");
  int64_t kernelBytes = 0;
  for (const CorePool::Block& blk : b.pool.blocks())
    if (std::string(blk.tag) == "CNVL") kernelBytes += blk.bytes;
  for (const auto& s : b.slots) {
    EXPECT_TRUE(s->loaded);
    EXPECT_EQ(s->fileCount, 8);
    for (int i = 0; i < 8; ++i) EXPECT_NE(s->root->childLeft(i), s->root->childRight(i));
  }
  const int32_t dim = b.slots[0]->iVirmaxdim;
  EXPECT_GE(kernelBytes, int64_t{16} * 2 * dim * 8);
  EXPECT_GE(b.pool.allocated() - before, kernelBytes);
  // Smoothing gives slot 0 its second pair and a second faded copy.
  EXPECT_TRUE(b.slots[0]->root->hasSecondPair());
  EXPECT_EQ(b.slots[0]->fadedCount(), 2);
  EXPECT_EQ(b.slots[1]->fadedCount(), 1);
  for (auto& s : b.slots) s->clear();
  EXPECT_EQ(b.registry->entryCount(), 0);
}

TEST(VectorReadTest, TreeOfHundredsOfFiles) {
  for (bool missing : {false, true}) {
    Bench b;
    std::vector<kernels::FileEntry> files;
    for (int i = 0; i < 300; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "MANY\\F%03d.WAV", i);
      if (!missing || i != 299) b.file(name, wave({response(40, 5 + i % 20, 1000 + i)}, 16, 44100));
      files.push_back({name, i / 299.0});
    }
    CoreSlot& s = b.slot(files);
    const int32_t blocks = b.pool.blockCount();
    if (missing) {
      EXPECT_THROW(CoreKlod::readVectors(b.job, true), CoreAnsx);
      EXPECT_EQ(b.pool.blockCount(), blocks);
      EXPECT_EQ(b.registry->entryCount(), 0);
    } else {
      CoreKlod::readVectors(b.job, true);
      EXPECT_EQ(s.fileCount, 300);
      EXPECT_EQ(b.registry->entryCount(), 300);
      EXPECT_EQ(s.root->keyTree().size(), 300u);
    }
  }
}
