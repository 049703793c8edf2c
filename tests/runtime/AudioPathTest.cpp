// The audio path around the convolution: the stopped path's delay line, the running path's rings
// and pieces with the dry signal, the independence of the output from the host's block cuts, the
// overload protection, accumulating calls and the program-rate periods.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "modulation/CoreUctl.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"

namespace {

// DSPBUFFER 64; FORCEOFFSET 1000 us = 48 samples and the look-ahead (AHEADLENGTH follows
// PROGRAMRATE, 1000 us) 48 samples at 48 kHz, so the delay compensation is 48 + 48 + 64.
constexpr const char* kMaster =
    "<MASTER><DSPBUFFER> 64 </DSPBUFFER><FORCEOFFSET> 1000 </FORCEOFFSET>"
    "<PROGRAMRATE> 1000 </PROGRAMRATE></MASTER>";
constexpr int32_t kDelay = 48 + 48 + 64;

struct Engine {
  TempDir dir;
  CorePool pool;
  CoreFsys fsys{&pool};
  std::unique_ptr<CorePrcs> prcs;
  explicit Engine(const std::string& master = kMaster, int32_t rate = 48000) {
    prcs = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), rate, nullptr,
                                      CoreStrg("Ostrel3"), &fsys, CoreStrg(master.c_str()));
    prcs->setBootPending(false);
  }
  // A program with only a dry signal of the given factor: the wet path is silent.
  void dryProgram(double factor) {
    CoreProg& p = *prcs->program();
    p.header.gainDryFactor = factor;
    p.dryControl().assign(CoreStrg("ON"), 0.0, 1.0);
    prcs->configureProgramPath(0);
  }
};

std::vector<double> noise(int32_t n, uint32_t seed, double scale = 0.5) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-scale, scale);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = d(g);
  return v;
}

// Runs a stereo signal (right = -left) through the engine in host blocks drawn from the seed
// (1 .. maxBlock frames); answers the left output. inPlace hands the same buffers in and out.
template <typename T>
std::vector<double> run(CorePrcs& p, const std::vector<double>& in, uint32_t seed,
                        int32_t maxBlock, bool inPlace = false, int32_t level = 0) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int32_t> len(1, maxBlock);
  std::vector<double> out(in.size());
  std::vector<T> l(static_cast<size_t>(maxBlock)), r(l.size()), ol(l.size()), orr(l.size());
  size_t at = 0;
  while (at < in.size()) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(in.size() - at, len(g)));
    for (int32_t i = 0; i < n; ++i) {
      l[i] = static_cast<T>(in[at + i]);
      r[i] = static_cast<T>(-in[at + i]);
    }
    T* ins[2] = {l.data(), r.data()};
    T* outs[2] = {inPlace ? l.data() : ol.data(), inPlace ? r.data() : orr.data()};
    p.process(ins, outs, 2, n, true, level, 0.0);
    for (int32_t i = 0; i < n; ++i) {
      out[at + i] = static_cast<double>(outs[0][i]);
      EXPECT_EQ(static_cast<double>(outs[1][i]), -out[at + i]);
    }
    at += static_cast<size_t>(n);
  }
  return out;
}

double unityGain(CorePrcs& p, int32_t control) {
  return 2.0 * p.getReal(CorePrcs::kUserControlActive, control);
}

}  // namespace

TEST(AudioPathTest, StoppedPathDelaysByTheDelayCompensation) {
  Engine e;
  CorePrcs& p = *e.prcs;
  ASSERT_FALSE(p.failed());
  ASSERT_EQ(p.delayCompensation(), kDelay);
  ASSERT_TRUE(p.stopped());
  const std::vector<double> in = noise(5000, 1);
  for (bool inPlace : {false, true}) {
    Engine fresh;
    const std::vector<double> out = run<double>(*fresh.prcs, in, 7, 300, inPlace);
    for (size_t t = 0; t < in.size(); ++t)
      ASSERT_EQ(out[t], t >= kDelay ? in[t - kDelay] : 0.0) << t << " in place " << inPlace;
  }
}

TEST(AudioPathTest, RunningDryPathKeepsTheDelayWhateverTheBlocks) {
  const std::vector<double> in = noise(20000, 2);
  std::vector<double> first;
  for (uint32_t seed : {3u, 4u, 5u}) {
    Engine e;
    CorePrcs& p = *e.prcs;
    e.dryProgram(0.5);
    p.stop(false, 0, true, false);
    ASSERT_FALSE(p.stopped());
    const double g = 0.5 * unityGain(p, CoreUctl::kGainIn) * unityGain(p, CoreUctl::kGainOut);
    const std::vector<double> out = run<double>(p, in, seed, seed == 5 ? 8192 : 200, seed == 4);
    for (size_t t = 0; t < in.size(); ++t)
      ASSERT_DOUBLE_EQ(out[t], t >= kDelay ? g * in[t - kDelay] : 0.0) << t;
    // Any cut of the host's blocks gives the same samples, bit for bit.
    if (first.empty())
      first = out;
    else
      ASSERT_EQ(out, first);
  }
}

TEST(AudioPathTest, LatencyShiftKeepsTheDrySignalAligned) {
  // A program whose kernels lead by 20 samples: the engine's own delay shrinks by 20 and the dry
  // signal is read 20 samples further back, so the total stays the delay compensation.
  Engine e;
  CorePrcs& p = *e.prcs;
  e.dryProgram(1.0);
  p.setLatency(20);
  EXPECT_EQ(p.offsetInUse(), 20);
  p.stop(false, 0, true, false);
  const double g = unityGain(p, CoreUctl::kGainIn) * unityGain(p, CoreUctl::kGainOut);
  const std::vector<double> in = noise(6000, 9);
  const std::vector<double> out = run<float>(p, in, 11, 500);
  for (size_t t = 400; t < in.size(); ++t)
    ASSERT_NEAR(out[t], g * static_cast<float>(in[t - kDelay]), 1e-6) << t;
}

TEST(AudioPathTest, OverloadMutesTheRestOfTheJobOnlyAboveTheThreshold) {
  struct Case {
    double level;
    bool lit;
    bool muted;
  };
  const Case cases[] = {
      {std::pow(10.0, 30.0 / 20.0), true, true},    // +30 dB, above the 24 dB threshold
      {std::pow(10.0, -30.0 / 20.0), false, false},  // -30 dB
  };
  for (const Case& c : cases) {
    Engine e;
    CorePrcs& p = *e.prcs;
    e.dryProgram(1.0);
    p.stop(false, 0, true, false);
    std::vector<double> in(4096, 0.001);
    in[1000] = c.level;
    const std::vector<double> out = run<double>(p, in, 1, 4096);
    EXPECT_EQ(p.overload(), c.lit);
    // The job that holds the loud sample (a 64-sample block here) is silent from it on.
    const size_t at = 1000 + kDelay;
    const size_t blockEnd = (at / 64 + 1) * 64;
    for (size_t t = at; t < blockEnd; ++t) EXPECT_EQ(out[t] == 0.0, c.muted) << t;
    EXPECT_NE(out[blockEnd + 10], 0.0);
  }
}

TEST(AudioPathTest, AccumulatingCallsAddToTheHostBuffer) {
  Engine e;
  CorePrcs& p = *e.prcs;  // stopped: the input comes back after the delay
  std::vector<float> l(512, 0.25f), r(512, 0.25f), ol(512, 1.0f), orr(512, 1.0f);
  float* ins[2] = {l.data(), r.data()};
  float* outs[2] = {ol.data(), orr.data()};
  p.process(ins, outs, 2, 512, false);
  EXPECT_FLOAT_EQ(ol[0], 1.0f);
  EXPECT_FLOAT_EQ(ol[511], 1.25f);
  p.process(ins, outs, 2, 512, true);
  EXPECT_FLOAT_EQ(ol[0], 0.25f);
  // A block of no frames changes nothing.
  p.process(ins, outs, 2, 0, true);
  EXPECT_FLOAT_EQ(orr[3], 0.25f);
}

TEST(AudioPathTest, ProgramRatePeriodsAndOfflineQuality) {
  // 3000 us at 44.1 kHz is 132.3 samples: 192 after rounding up to whole blocks of 64; the
  // export quality 4 makes the fast period 48, that is one block.
  Engine e("<MASTER><DSPBUFFER> 64 </DSPBUFFER><PROGRAMRATE> 3000 </PROGRAMRATE>"
           "<EXPORTAUDIOQUALITY> 4 </EXPORTAUDIOQUALITY></MASTER>",
           44100);
  CorePrcs& p = *e.prcs;
  EXPECT_EQ(p.slowPeriod(), 192);
  EXPECT_EQ(p.fastPeriod(), 64);
  p.applyProgramRate(20000);  // 882 -> 896, and 224 for offline rendering
  EXPECT_EQ(p.slowPeriod(), 896);
  EXPECT_EQ(p.fastPeriod(), 256);
  p.applyProgramRate(16000);  // 705.6 -> 768 = 12 blocks, offline 192 = 3 blocks
  e.dryProgram(1.0);
  p.stop(false, 0, true, false);
  const std::vector<double> in = noise(768 * 12, 3);
  run<double>(p, in, 1, 1000);
  const int64_t realTime = p.ticks();
  EXPECT_NEAR(static_cast<double>(realTime), 12.0, 1.0);
  run<double>(p, in, 1, 1000, false, 4);  // offline rendering ticks four times as often
  EXPECT_NEAR(static_cast<double>(p.ticks() - realTime), 48.0, 1.0);
  p.writeAudioLog();
}

TEST(AudioPathTest, ThreadedEngineAddsOneBlockOfDelayAndNothingElse) {
  // THREADS 2 doubles the processing buffer: the delay compensation grows by one block of 64.
  const std::string master =
      "<MASTER><DSPBUFFER> 64 </DSPBUFFER><FORCEOFFSET> 1000 </FORCEOFFSET>"
      "<PROGRAMRATE> 1000 </PROGRAMRATE><THREADS> 2 </THREADS></MASTER>";
  const std::vector<double> in = noise(12000, 21);
  for (bool onThread : {false, true}) {
    Engine e(master);
    CorePrcs& p = *e.prcs;
    ASSERT_TRUE(p.threaded());
    ASSERT_EQ(p.delayCompensation(), kDelay + 64);
    if (onThread) {
      // Host blocks below the convolvers' latency: the convolution moves to the thread.
      p.set32(CorePrcs::kHostBlockSize, 64);
      p.underLocks([&] { p.decideThreadMode(128, false); });
    }
    EXPECT_EQ(p.threadMode(), onThread);
    EXPECT_EQ(p.processingBlockLength(), 64);
    e.dryProgram(1.0);
    p.stop(false, 0, true, false);
    const double g = unityGain(p, CoreUctl::kGainIn) * unityGain(p, CoreUctl::kGainOut);
    const std::vector<double> out = run<double>(p, in, 13, 64);
    for (size_t t = 0; t < in.size(); ++t)
      ASSERT_DOUBLE_EQ(out[t], t >= kDelay + 64 ? g * in[t - kDelay - 64] : 0.0) << t;
  }
}
