// The whole audio path against an independent computation: a program of three harmonic slots
// with generated kernels, run by each engine variant through host blocks of random sizes, gives
// y = sum_k h'_k * x^k after the engine's constant delay, computed here by direct convolution in
// long double.
//
// The kernels are written so that kernel preparation leaves them as they are: the first sample
// is 0 and the largest (positive) sample is the second, so the synchronisation point is sample 1
// and the slot offset (at least one sample) places the file unshifted; the one-sample fade-in
// window multiplies the first sample (0) by 0; the one-sample fade-outs are 1; the last samples
// are 0, so the cut to the kernel length removes nothing; no GAINLIMITER means no normalisation,
// GAINIR is 1 and both gains are 0 dB. The engine's delay is the delay compensation less that
// one sample of offset: the peak of each kernel arrives exactly at the delay compensation.
#include <gtest/gtest.h>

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

namespace {

using runtimetest::Stereo;

Stereo kernel(int32_t n, uint32_t seed) { return runtimetest::decayingKernel(n, seed); }

struct Config {
  const char* name;
  int32_t variant;  // OTIMED: the variant every slot runs (17 for short kernels)
  int32_t taps;
  int32_t dsp;
  int32_t rate;
  double tolerance;  // relative to the largest expected sample
  int32_t maxBlock;
};

struct Result {
  std::vector<double> l, r;
  int32_t delay = 0;
  std::vector<int32_t> variants;
};

std::string program() {
  std::string p = "<PROGRAM><NAME> Three </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>";
  for (int k = 1; k <= 3; ++k)
    p += "<H" + std::to_string(k) +
         "><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE></COMMON>"
         "<ELEMENT><FILENAME> H" +
         std::to_string(k) + ".WAV </FILENAME></ELEMENT></VECTOR></ELEMENT></H" +
         std::to_string(k) + ">";
  return p + "</PROGRAM>";
}

Result render(const Config& c, const std::vector<Stereo>& kernels, const Stereo& x,
              uint32_t blockSeed) {
  TempDir dir;
  dir.write("data/SETUP/ROM.XML",
            "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> TEST.XML </FILENAME></PROGRAM>"
            "</SETUP>");
  dir.write("data/TEST.XML", program());
  for (int k = 0; k < 3; ++k)
    WaveWriter::write(dir.folder() + "data/H" + std::to_string(k + 1) + ".WAV", c.rate,
                      WaveWriter::Format::kFloat64, kernels[static_cast<size_t>(k)].l,
                      kernels[static_cast<size_t>(k)].r);
  // Length limits far above the kernels: every slot runs its whole kernel.
  const int64_t limit = 4LL * c.taps * 1000000 / c.rate + 10000;
  const std::string master =
      "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
      "<DSPBUFFER> " + std::to_string(c.dsp) + " </DSPBUFFER><OTIMED> " +
      std::to_string(c.variant) + " </OTIMED><LTIMED> " + std::to_string(limit) +
      " </LTIMED><LFREQD> " + std::to_string(limit) +
      " </LFREQD><HDIM> 3 </HDIM><FORCEOFFSET> 1000 </FORCEOFFSET></MASTER>";
  CorePool pool;
  CoreFsys archive{&pool};
  CorePrcs p(&pool, CoreStrg(dir.folder().c_str()), c.rate, nullptr, CoreStrg("Ostrel3"),
             &archive, CoreStrg(master.c_str()));
  Result res;
  EXPECT_FALSE(p.failed());
  p.setBootPending(false);
  p.library()->readBank(CoreStrg("ROM.XML"), 0, true);
  if (!p.loadProgram(0)) {
    ADD_FAILURE() << c.name << ": program not loaded";
    return res;
  }
  p.stop(false, 0, true, false);
  for (int32_t i = 0; i < 3; ++i) res.variants.push_back(p.convolvers()->entry(i).variant);
  res.delay = p.delayCompensation() - p.offsetInUse();
  std::mt19937 g(blockSeed);
  std::uniform_int_distribution<int32_t> len(1, c.maxBlock);
  const size_t n = x.l.size();
  res.l.resize(n);
  res.r.resize(n);
  std::vector<double> il(x.l), ir(x.r);
  for (size_t at = 0; at < n;) {
    const int32_t m = static_cast<int32_t>(std::min<size_t>(n - at, len(g)));
    double* ins[2] = {il.data() + at, ir.data() + at};
    double* outs[2] = {res.l.data() + at, res.r.data() + at};
    p.process(ins, outs, 2, m, true);
    at += static_cast<size_t>(m);
  }
  return res;
}

// sum over k of h_k * x^k at t, for one channel (the engine's delay taken off already).
long double expected(const std::vector<Stereo>& kernels, const std::vector<double>& x, bool left,
                     int64_t t, bool singleTap) {
  long double y = 0.0L;
  for (size_t k = 0; k < kernels.size(); ++k) {
    const std::vector<double>& h = left ? kernels[k].l : kernels[k].r;
    const int64_t taps = singleTap ? 2 : static_cast<int64_t>(h.size());
    for (int64_t j = singleTap ? 1 : 0; j < taps && j <= t; ++j) {
      const long double v = x[static_cast<size_t>(t - j)];
      long double power = v;
      for (size_t e = 0; e < k; ++e) power *= v;
      y += static_cast<long double>(h[static_cast<size_t>(j)]) * power;
    }
  }
  return y;
}

void check(const Config& c, bool twoBlockSequences) {
  std::vector<Stereo> kernels;
  for (uint32_t k = 0; k < 3; ++k) kernels.push_back(kernel(c.taps, 100 + k));
  // Long enough for the kernels to settle (the liquid smoothing leaves 1 % per tick) and to
  // compare a window of output after them.
  const int32_t window = std::min(3000, std::max(600, 4 * c.taps));
  const int64_t settle = 12LL * std::max(c.dsp, 256);
  const size_t n = static_cast<size_t>(settle + 3 * c.dsp + c.taps + window + 2000);
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Stereo x;
  for (size_t i = 0; i < n; ++i) {
    x.l.push_back(u(g));
    x.r.push_back(u(g));
  }
  const Result a = render(c, kernels, x, 11);
  ASSERT_EQ(a.l.size(), n) << c.name;
  const bool singleTap = c.variant == 17;
  for (int32_t v : a.variants) EXPECT_EQ(v, c.variant) << c.name;
  double worst = 0.0, peak = 0.0;
  for (size_t t = n - static_cast<size_t>(window); t < n; ++t) {
    const int64_t s = static_cast<int64_t>(t) - a.delay;
    for (bool left : {true, false}) {
      const long double e = expected(kernels, left ? x.l : x.r, left, s, singleTap);
      const double got = left ? a.l[t] : a.r[t];
      worst = std::max(worst, std::fabs(got - static_cast<double>(e)));
      peak = std::max(peak, std::fabs(static_cast<double>(e)));
    }
  }
  ASSERT_GT(peak, 0.01) << c.name;
  EXPECT_LT(worst / peak, c.tolerance) << c.name << " delay " << a.delay;
  if (twoBlockSequences) {
    // Another cut of the same stream into host blocks: the same samples, bit for bit.
    const Result b = render(c, kernels, x, 12345);
    EXPECT_EQ(a.l, b.l) << c.name;
    EXPECT_EQ(a.r, b.r) << c.name;
    EXPECT_EQ(a.delay, b.delay);
  }
}

}  // namespace

TEST(ConvolutionPathTest, TimeDomainVariantsMatchADirectConvolution) {
  const Config cases[] = {
      {"v0 441 taps", 0, 441, 64, 44100, 1e-9, 700},
      {"v1 441 taps 96k", 1, 441, 128, 96000, 1e-9, 8192},
      {"v2 32 taps", 2, 32, 512, 44100, 1e-9, 1000},
      {"v3 4096 taps", 3, 4096, 64, 44100, 1e-9, 300},
      {"v4 441 taps", 4, 441, 8192, 96000, 1e-9, 8192},
      {"v5 441 taps", 5, 441, 512, 44100, 1e-9, 5000},
      {"v0 32 taps 96k", 0, 32, 256, 96000, 1e-9, 3000},
      {"v1 4096 taps", 1, 4096, 512, 44100, 1e-9, 8192},
      {"v2 441 taps 96k", 2, 441, 64, 96000, 1e-9, 200},
      {"v3 32 taps", 3, 32, 8192, 44100, 1e-9, 8192},
      {"v4 4096 taps", 4, 4096, 256, 44100, 1e-9, 1000},
      {"v5 32 taps 96k", 5, 32, 128, 96000, 1e-9, 100},
  };
  // Every variant also checks that another cut of the host blocks gives the same samples.
  for (const Config& c : cases) check(c, true);
}

TEST(ConvolutionPathTest, ShortKernelsRunTheSingleTap) {
  // Kernels of at most 15 samples are played by the single tap at the slot offset.
  check({"v17 12 taps", 17, 12, 128, 44100, 1e-9, 2000}, false);
}

TEST(ConvolutionPathTest, TransformVariantsMatchADirectConvolution) {
  const Config cases[] = {
      {"v9 4096 taps", 9, 4096, 512, 44100, 1e-7, 3000},
      {"v10 4096 taps 96k", 10, 4096, 128, 96000, 1e-7, 8192},
      {"v11 441 taps", 11, 441, 8192, 44100, 1e-7, 8192},
      {"v11 44100 taps 96k", 11, 44100, 8192, 96000, 1e-7, 4000},
      // A processing block below the transform's granularity of 128.
      {"v11 at DSPBUFFER 64", 11, 441, 64, 44100, 1e-7, 500},
      {"v9 441 taps 96k", 9, 441, 1024, 96000, 1e-7, 1500},
      {"v9 44100 taps", 9, 44100, 8192, 44100, 1e-7, 8192},
      {"v10 44100 taps", 10, 44100, 2048, 44100, 1e-7, 700},
      {"v10 at DSPBUFFER 64", 10, 441, 64, 96000, 1e-7, 4000},
      {"v11 4096 taps 96k", 11, 4096, 256, 96000, 1e-7, 2500},
  };
  for (const Config& c : cases) check(c, true);
}
