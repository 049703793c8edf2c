// Kernel-set switching (SMOOTH) and the hybrid slot (FORCEHYBRID) through the whole engine,
// against a direct convolution in long double.
//
// Switching: slot 0 is a vector of two kernels moved by MIX1 (keys -1 and +1). A switch between
// two identical kernels must give the output of the same program without switching; a switch to
// a different kernel must fade the new kernel in over a period while the old one fades out,
// without a step in the output larger than the signals themselves make.
//
// Hybrid: slot 0 plays the head of the kernel in the time domain, the hybrid slot the rest
// through a transform; together they must give the whole kernel.
//
// Row 16 (a tap on kernels in the GPU bridge's memory) asked for through OTIMED with the
// reference bridge beside the engine: the engine's kernels are the processor's, so every slot
// runs the processor's tap 17 instead and the output is the tap of the kernel.
//
// Kernels are written so that kernel preparation leaves them as they are (see
// ConvolutionPathTest): first sample 0, the peak (positive) at sample 1, the last 8 samples 0, no
// GAINLIMITER, 0 dB gains.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "WaveWriter.h"
#include "base/CorePool.h"
#include "convolution/CoreCvls.h"
#include "docstore/CoreFsys.h"
#include "library/CoreLibr.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "RuntimeHelp.h"
#include "support/TempDir.h"
#include "vectors/CoreSlot.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kHostBlock = 64;
constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<double>;

using runtimetest::Stereo;

Stereo kernel(int32_t n, uint32_t seed) { return runtimetest::decayingKernel(n, seed); }

// (h * x)[t] in long double.
double convolveAt(const Signal& x, const Signal& h, size_t t) {
  long double s = 0.0L;
  for (size_t j = 0; j < h.size() && j <= t; ++j) s += static_cast<long double>(h[j]) * x[t - j];
  return static_cast<double>(s);
}

// h * x at every sample.
Signal convolve(const Signal& x, const Signal& h) {
  Signal y(x.size(), 0.0);
  for (size_t t = 0; t < x.size(); ++t) y[t] = convolveAt(x, h, t);
  return y;
}

// The reference GPU bridge the build makes: OSTREL_BRIDGE_DIR, else "bridge/" in the build
// folder (the tests live in its "tests/").
std::string bridgeLibrary() {
  if (const char* env = std::getenv("OSTREL_BRIDGE_DIR")) return std::string(env) + "/OsCuBr03.so";
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  path = path.substr(0, path.rfind('/'));
  path = path.substr(0, path.rfind('/'));
  return path + "/bridge/OsCuBr03.so";
}

struct Engine {
  std::string program;           // the PROGRAM document
  bool bridge = false;           // the reference GPU bridge beside the engine
  std::vector<Stereo> files;     // K1.WAV, K2.WAV, ...
  int32_t otimed = 3;
  int32_t ofreqd = 11;
  int32_t dsp = 64;
  int32_t programRateMicros = 20000;
};

// MIX1 set to a normalized value before the host block that starts at `at`.
struct MixChange {
  size_t at;
  double value;
};

struct Rendered {
  Stereo y;
  int32_t delay = 0;   // output sample t carries input sample t - delay
  int32_t period = 0;  // program-rate period in samples
  std::vector<int16_t> variants;  // every convolver's, the extra one last
  bool fellBack = false;          // a variant fell back
  int32_t headLength = 0;         // slot 0's time-domain kernel length
  bool ok = false;
};

Rendered render(const Engine& s, const Stereo& x, const std::vector<MixChange>& changes) {
  TempDir dir;
  dir.write("data/SETUP/ROM.XML",
            "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> TEST.XML </FILENAME></PROGRAM>"
            "</SETUP>");
  dir.write("data/TEST.XML", s.program);
  if (s.bridge)
    std::filesystem::copy_file(bridgeLibrary(), dir.path() / "OsCuBr03.so");
  int32_t longest = 0;
  for (size_t i = 0; i < s.files.size(); ++i) {
    WaveWriter::write(dir.folder() + "data/K" + std::to_string(i + 1) + ".WAV", kRate,
                      WaveWriter::Format::kFloat64, s.files[i].l, s.files[i].r);
    longest = std::max(longest, static_cast<int32_t>(s.files[i].l.size()));
  }
  // Length limits far above the kernels: the programs' own LENGTHs decide.
  const int64_t far = 4LL * longest * 1000000 / kRate + 10000;
  const std::string master =
      "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
      "<DSPBUFFER> " + std::to_string(s.dsp) + " </DSPBUFFER><OTIMED> " +
      std::to_string(s.otimed) + " </OTIMED><OFREQD> " + std::to_string(s.ofreqd) +
      " </OFREQD><PROGRAMRATE> " + std::to_string(s.programRateMicros) +
      " </PROGRAMRATE><LTIMED> " + std::to_string(far) + " </LTIMED><LFREQD> " +
      std::to_string(far) + " </LFREQD><FORCEOFFSET> 1000 </FORCEOFFSET></MASTER>";
  CorePool pool;
  CoreFsys archive{&pool};
  CorePrcs p(&pool, CoreStrg(dir.folder().c_str()), kRate, nullptr, CoreStrg("Ostrel3"), &archive,
             CoreStrg(master.c_str()));
  Rendered run;
  if (p.failed()) return run;
  p.setBootPending(false);
  p.library()->readBank(CoreStrg("ROM.XML"), 0, true);
  if (!p.loadProgram(0)) return run;
  p.stop(false, 0, true, false);
  const CoreCvls& list = *p.convolvers();
  for (int32_t i = 0; i < list.count(); ++i) run.variants.push_back(list.entry(i).variant);
  run.fellBack = list.fellBack();
  run.headLength = p.program()->slot(0).iVirn2dim;
  run.delay = p.delayCompensation() - p.offsetInUse();
  run.period = p.slowPeriod();
  const size_t n = x.l.size();
  run.y.l.resize(n);
  run.y.r.resize(n);
  Signal il(x.l), ir(x.r);
  size_t next = 0;
  for (size_t at = 0; at < n; at += kHostBlock) {
    while (next < changes.size() && changes[next].at <= at)
      p.setReal(CorePrcs::kUserControlLive, changes[next++].value, 0);
    const int32_t m = static_cast<int32_t>(std::min<size_t>(n - at, kHostBlock));
    double* ins[2] = {il.data() + at, ir.data() + at};
    double* outs[2] = {run.y.l.data() + at, run.y.r.data() + at};
    p.process(ins, outs, 2, m, true);
  }
  run.ok = true;
  return run;
}

// Slot 0 as a vector of K1 (key -1) and K2 (key +1) moved by MIX1, which starts at -1.
std::string switchingProgram(int32_t smooth) {
  return "<PROGRAM><NAME> Switch </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>"
         "<MIX1> -1 </MIX1><SMOOTH> " +
         std::to_string(smooth) +
         " </SMOOTH><H1><ELEMENT><VECTOR><COMMON><MINVALUE> -1 </MINVALUE><MAXVALUE> 1 "
         "</MAXVALUE></COMMON>"
         "<ELEMENT><FILENAME> K1.WAV </FILENAME><WEIGHT> -1 </WEIGHT></ELEMENT>"
         "<ELEMENT><FILENAME> K2.WAV </FILENAME><WEIGHT> 1 </WEIGHT></ELEMENT>"
         "</VECTOR><CONTROL><SOURCE> MIX1 </SOURCE></CONTROL></ELEMENT></H1></PROGRAM>";
}

Stereo noiseInput(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Stereo x;
  for (size_t i = 0; i < n; ++i) {
    x.l.push_back(u(g));
    x.r.push_back(u(g));
  }
  return x;
}

double peakOf(const Signal& v) {
  double m = 0.0;
  for (double s : v) m = std::max(m, std::fabs(s));
  return m;
}

// A switch between two identical kernels is inaudible: the output equals that of the same
// program without switching, whatever MIX1 does, for every cross-fade shape.
TEST(SwitchingPathTest, SwitchBetweenIdenticalKernelsEqualsNoSwitching) {
  const Stereo k = kernel(200, 31);
  const size_t n = 48000, from = 12000;
  const Stereo x = noiseInput(n, 32);
  std::vector<MixChange> changes;
  for (size_t at = 14400, i = 0; at < n; at += 1344 + 64 * (i % 5), ++i)
    changes.push_back({at, i % 2 == 0 ? 1.0 : 0.0});
  struct Case {
    int32_t otimed, smooth;
  };
  for (const Case c : {Case{3, 0}, Case{3, 20}, Case{0, 3}, Case{10, 0}}) {
    Engine plain, smooth;
    plain.program = switchingProgram(-1);
    smooth.program = switchingProgram(c.smooth);
    plain.files = smooth.files = {k, k};
    plain.otimed = smooth.otimed = c.otimed;
    plain.dsp = smooth.dsp = c.otimed == 10 ? 256 : 64;
    const Rendered a = render(plain, x, changes);
    const Rendered b = render(smooth, x, changes);
    ASSERT_TRUE(a.ok && b.ok) << c.otimed << " " << c.smooth;
    ASSERT_EQ(a.delay, b.delay);
    EXPECT_EQ(b.variants.front(), c.otimed);
    EXPECT_EQ(b.variants.back(), c.otimed) << "the switching convolver runs slot 0's variant";
    EXPECT_EQ(a.variants.back(), -1);
    const double peak = peakOf(a.y.l);
    ASSERT_GT(peak, 0.1);
    // The kernel has settled from its load before the first change; compare from there on.
    double worst = 0.0;
    for (size_t t = from; t < n; ++t)
      worst = std::max({worst, std::fabs(a.y.l[t] - b.y.l[t]), std::fabs(a.y.r[t] - b.y.r[t])});
    EXPECT_LT(worst, 1e-12 * peak) << "OTIMED " << c.otimed << " SMOOTH " << c.smooth;
    // And both are the direct convolution.
    const Signal e = convolve(x.l, k.l);
    double off = 0.0;
    for (size_t t = from; t < n; ++t)
      off = std::max(off, std::fabs(b.y.l[t] - e[t - static_cast<size_t>(b.delay)]));
    EXPECT_LT(off, 1e-9 * peak) << "OTIMED " << c.otimed << " SMOOTH " << c.smooth;
  }
}

// A switch to another kernel: before it the output is x * K1, well after it x * K2; in between
// the new kernel fades in over (about) a period while the old fades out, and no sample steps
// further from its neighbour than the two steady outputs and the fade's own slope allow.
TEST(SwitchingPathTest, SwitchToAnotherKernelFadesWithoutAClick) {
  const Stereo k1 = kernel(64, 41), k2 = kernel(64, 42);
  // A sine of exactly 200 samples per cycle, so that windows of one cycle see whole cycles.
  const size_t n = 36000, cycle = 200;
  Stereo x;
  for (size_t t = 0; t < n; ++t) {
    x.l.push_back(0.5 * std::sin(2.0 * kPi * static_cast<double>(t) / cycle));
    x.r.push_back(0.5 * std::cos(2.0 * kPi * static_cast<double>(t) / cycle));
  }
  const size_t S = 16000;  // the host block before which MIX1 goes from -1 to +1
  for (int32_t smooth : {-1, 0, 20}) {
    Engine s;
    s.program = switchingProgram(smooth);
    s.files = {k1, k2};
    const Rendered run = render(s, x, {{S, 1.0}});
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.variants.front(), 3);
    const size_t P = static_cast<size_t>(run.period);
    const size_t D = static_cast<size_t>(run.delay);
    ASSERT_GE(P, 800u);
    for (int ch = 0; ch < 2; ++ch) {
      const Signal& in = ch == 0 ? x.l : x.r;
      const Signal& y = ch == 0 ? run.y.l : run.y.r;
      const Signal y1 = convolve(in, ch == 0 ? k1.l : k1.r);
      const Signal y2 = convolve(in, ch == 0 ? k2.l : k2.r);
      auto e1 = [&](size_t t) { return y1[t - D]; };
      auto e2 = [&](size_t t) { return y2[t - D]; };
      const double scale = std::max(peakOf(y1), peakOf(y2));
      // Before: the output is K1's. The change is taken up at the first tick of the processing
      // that follows the host call, which may reach the output from that host block on (or up
      // to the delay D later), so K1 holds up to one processing block before it.
      const size_t before = S - static_cast<size_t>(s.dsp);
      for (size_t t = 6000; t < before; ++t)
        ASSERT_NEAR(y[t], e1(t), 1e-9 * scale) << "smooth " << smooth << " t " << t;
      // After: the liquid rest (1 % per tick) has died away and K2's whole length has passed.
      const size_t after = S + D + 14 * P + 64;
      ASSERT_LT(after + 2 * cycle, n);
      for (size_t t = after; t < n; ++t)
        ASSERT_NEAR(y[t], e2(t), 1e-9 * scale) << "smooth " << smooth << " t " << t;
      // No click: y = (1 - w) e1 + w e2 moves from one sample to the next by at most the larger
      // step of e1 and e2 plus the window's slope times their difference. For one kernel length
      // after a tick the convolver fading in still adds its earlier kernel's tail for inputs
      // before the tick; its weight by then (the window one kernel length in) times the
      // difference bounds that. A click would step by up to the whole difference.
      const double Pd = static_cast<double>(P), L = 65.0;
      const double slope = smooth == 0 ? 1.0 / Pd : 5.0 * std::log(10.0) / Pd;
      const double early = smooth == 0 ? L / Pd : std::pow(10.0, -5.0 * (Pd - L) / Pd);
      double excess = -1.0, gap = 0.0;
      for (size_t t = before; smooth >= 0 && t < after; ++t) {
        const double d = std::max(std::fabs(e2(t) - e1(t)), std::fabs(e2(t - 1) - e1(t - 1)));
        const double allowed =
            std::max(std::fabs(e1(t) - e1(t - 1)), std::fabs(e2(t) - e2(t - 1))) + slope * d;
        excess = std::max(excess, std::fabs(y[t] - y[t - 1]) - allowed);
        gap = std::max(gap, d);
      }
      EXPECT_LE(excess, early * gap + 1e-12) << "smooth " << smooth << " ch " << ch;
      // The fade: the share of K2 in the output, a least-squares fit over one cycle around each
      // sample, rises from 0 to 1 without going back, and takes a good part of the period to
      // do it (an instant change would rise within one cycle and the kernel's length).
      std::vector<double> share;
      for (size_t t = before - cycle; t + cycle < after + cycle; ++t) {
        long double num = 0.0L, den = 0.0L;
        for (size_t j = t - cycle / 2; j < t + cycle / 2; ++j) {
          const long double d = e2(j) - e1(j);
          num += d * (y[j] - e1(j));
          den += d * d;
        }
        share.push_back(static_cast<double>(num / den));
      }
      ASSERT_NEAR(share.front(), 0.0, 1e-9);
      ASSERT_NEAR(share.back(), 1.0, 1e-9);
      size_t rise10 = 0, rise90 = 0;
      for (size_t i = 1; i < share.size(); ++i) {
        if (smooth >= 0) {
          ASSERT_GE(share[i], share[i - 1] - 1e-4) << "smooth " << smooth << " at " << i;
        }
        if (!rise10 && share[i] >= 0.1) rise10 = i;
        if (!rise90 && share[i] >= 0.9) rise90 = i;
      }
      ASSERT_GT(rise10, 0u);
      if (smooth < 0) {
        // Without switching the new kernel takes over within a cycle and its own length.
        EXPECT_LE(rise90 - rise10, cycle + 64) << "smooth " << smooth;
      } else {
        EXPECT_GE(rise90 - rise10, smooth == 0 ? P / 2 : P / 8) << "smooth " << smooth;
        EXPECT_LE(rise90 - rise10, 2 * P + cycle) << "smooth " << smooth;
      }
    }
  }
}

// FORCEHYBRID: slot 0 runs the kernel's head on variant 3 (the first set's LENGTH cuts it short),
// the hybrid slot the rest on the transform variant OFREQD (the second set's LENGTH covers the
// kernel); their sum is the whole kernel.
TEST(SwitchingPathTest, HybridSlotAndHeadMakeTheWholeKernel) {
  struct Case {
    int32_t taps, ofreqd, dsp;
  };
  for (const Case c : {Case{4096, 10, 64}, Case{4096, 11, 512}, Case{20000, 10, 1024}}) {
    const Stereo k = kernel(c.taps, 51);
    Engine s;
    const int64_t head = 256LL * 1000000 / kRate + 1;  // about 256 samples, in microseconds
    const int64_t whole = 2LL * c.taps * 1000000 / kRate;
    s.program =
        "<PROGRAM><NAME> Hybrid </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>"
        "<FORCEHYBRID> 1 </FORCEHYBRID><H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE>"
        "<MAXVALUE> 0 </MAXVALUE><OT1><LENGTH> " + std::to_string(head) +
        " </LENGTH></OT1><OT2><LENGTH> " + std::to_string(whole) +
        " </LENGTH></OT2></COMMON><ELEMENT><FILENAME> K1.WAV </FILENAME></ELEMENT>"
        "</VECTOR></ELEMENT></H1></PROGRAM>";
    s.files = {k};
    s.otimed = 3;
    s.ofreqd = c.ofreqd;
    s.dsp = c.dsp;
    const size_t n = static_cast<size_t>(c.taps) + 12000;
    const Stereo x = noiseInput(n, 52);
    const Rendered run = render(s, x, {});
    ASSERT_TRUE(run.ok) << c.taps;
    ASSERT_GE(run.variants.size(), 2u);
    EXPECT_EQ(run.variants.front(), 3) << c.taps;
    EXPECT_EQ(run.variants.back(), c.ofreqd) << c.taps;
    EXPECT_GT(run.headLength, 0);
    EXPECT_LT(run.headLength, c.taps / 4) << "the hybrid slot must carry the tail";
    const size_t D = static_cast<size_t>(run.delay);
    double worst = 0.0, peak = 0.0;
    for (size_t t = n - 6000; t < n; t += 3) {
      const double el = convolveAt(x.l, k.l, t - D), er = convolveAt(x.r, k.r, t - D);
      worst = std::max({worst, std::fabs(run.y.l[t] - el), std::fabs(run.y.r[t] - er)});
      peak = std::max(peak, std::fabs(el));
    }
    ASSERT_GT(peak, 0.05);
    EXPECT_LT(worst / peak, 1e-7) << c.taps << " OFREQD " << c.ofreqd << " delay " << D;
  }
}

TEST(SwitchingPathTest, OtimedSixteenRunsTheProcessorTap) {
  ASSERT_TRUE(std::filesystem::exists(bridgeLibrary())) << bridgeLibrary();
  const Stereo k = kernel(441, 61);
  Engine s;
  s.program = "<PROGRAM><NAME> Tap </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>"
              "<H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
              "</COMMON><ELEMENT><FILENAME> K1.WAV </FILENAME></ELEMENT></VECTOR></ELEMENT>"
              "</H1></PROGRAM>";
  s.files = {k};
  s.bridge = true;
  s.otimed = 16;
  s.dsp = 1024;
  const size_t n = 30000;
  const Stereo x = noiseInput(n, 62);
  const Rendered run = render(s, x, {});
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.variants.front(), 17);
  EXPECT_TRUE(run.fellBack);
  // The tap sits at the slot offset, where preparation put the kernel's peak (sample 1).
  // Compared once the kernel has settled from its load (1 % of the rest remains per tick).
  const size_t D = static_cast<size_t>(run.delay) + 1;
  for (size_t t = 20000; t < n; ++t) {
    ASSERT_NEAR(run.y.l[t], k.l[1] * x.l[t - D], 1e-12) << t;
    ASSERT_NEAR(run.y.r[t], k.r[1] * x.r[t - D], 1e-12) << t;
  }
}

}  // namespace
