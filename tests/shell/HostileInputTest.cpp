// Input no sane signal carries: non-finite samples and bursts far beyond full scale. The
// bundled demo (whose follower moves its kernels with the input level) must treat the first as
// silence and forget the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

using shelltest::pluginPath;

struct Stereo {
  std::vector<float> l, r;
};

Stereo tone(size_t n) {
  Stereo x;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const double level = 0.1 + 0.4 * std::fabs(std::sin(t * 2.1));
    x.l.push_back(static_cast<float>(level * std::sin(6.2832 * 220.0 * t)));
    x.r.push_back(static_cast<float>(level * std::sin(6.2832 * 330.0 * t)));
  }
  return x;
}

// The demo at 44.1 kHz, fed x in host blocks of 512 frames.
Stereo render(const Stereo& x) {
  testhost::HostConfig config;
  config.recordCalls = false;
  testhost::TestHost host(config);
  EXPECT_TRUE(host.load(pluginPath())) << host.error();
  auto p = host.createInstance();
  p->open();
  p->setSampleRate(44100.0f);
  p->setBlockSize(512);
  p->resume();
  EXPECT_EQ(p->setChunk(shelltest::selectChunk(1)), 1);
  testhost::AudioBus<float> in(2, 512), out(2, 512);
  Stereo y{std::vector<float>(x.l.size()), std::vector<float>(x.l.size())};
  for (size_t at = 0; at < x.l.size(); at += 512) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(512, x.l.size() - at));
    std::copy_n(x.l.begin() + static_cast<long>(at), n, in.channel(0));
    std::copy_n(x.r.begin() + static_cast<long>(at), n, in.channel(1));
    EXPECT_TRUE(p->processReplacing(in, out, n));
    std::copy_n(out.channel(0), n, y.l.begin() + static_cast<long>(at));
    std::copy_n(out.channel(1), n, y.r.begin() + static_cast<long>(at));
  }
  return y;
}

}  // namespace

// NaN and infinities in either channel are silence at the input: the output equals the output
// of the same signal with zeros in their place, sample for sample.
TEST(HostileInputTest, NonFiniteSamplesPlayAsSilence) {
  const Stereo clean = tone(3 * 44100);
  Stereo hostile = clean, zeroed = clean;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  std::mt19937 g(5);
  for (int i = 0; i < 300; ++i) {
    const size_t at = 20000 + g() % 80000;
    const bool right = i % 3 != 0;  // mostly the right channel alone
    (right ? hostile.r : hostile.l)[at] = bad[i % 3];
    (right ? zeroed.r : zeroed.l)[at] = 0.0f;
  }
  // A run of them as well, in both channels.
  for (size_t at = 60000; at < 62048; ++at) {
    hostile.l[at] = hostile.r[at] = bad[at % 3];
    zeroed.l[at] = zeroed.r[at] = 0.0f;
  }
  const Stereo a = render(hostile);
  const Stereo b = render(zeroed);
  for (size_t i = 0; i < a.l.size(); ++i) {
    ASSERT_TRUE(std::isfinite(a.l[i]) && std::isfinite(a.r[i])) << i;
    ASSERT_EQ(a.l[i], b.l[i]) << i;
    ASSERT_EQ(a.r[i], b.r[i]) << i;
  }
}

// A burst of 4096 samples far beyond full scale leaves nothing behind: once the kernels and the
// follower have had their time, the output is that of the clean signal within -60 dB.
TEST(HostileInputTest, HugeBurstIsForgotten) {
  const size_t n = 4 * 44100, burst = 44100;
  const Stereo clean = tone(n);
  double peak = 0.0;
  const Stereo reference = render(clean);
  for (float v : reference.l) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  ASSERT_GT(peak, 0.05);
  for (float level : {1e4f, 1e10f, 3e38f}) {
    SCOPED_TRACE(level);
    Stereo x = clean;
    for (size_t i = burst; i < burst + 4096; ++i) {
      x.l[i] = (i % 2 ? level : -level);
      x.r[i] = (i % 3 ? level : -level) * 0.5f;
    }
    const Stereo y = render(x);
    // The demo's kernels are 0.1 s long and its follower releases in 0.15 s: the longest
    // kernel and ten times the longest follower time after the burst.
    const size_t settled = burst + 4096 + static_cast<size_t>((0.1 + 10 * 0.15) * 44100);
    double worst = 0.0;
    for (size_t i = settled; i < n; ++i)
      worst = std::max({worst, std::fabs(static_cast<double>(y.l[i]) - reference.l[i]),
                        std::fabs(static_cast<double>(y.r[i]) - reference.r[i])});
    EXPECT_LT(20.0 * std::log10(worst / peak + 1e-300), -60.0) << "difference " << worst;
  }
}
