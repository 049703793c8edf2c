// A host that does everything VST 2.4 allows and more: blocks of any size, parameters beyond
// their range, silly block sizes, process calls without frames or channels, chunks without a
// terminator. The plug-in must neither crash nor change its sound for any of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ShellHelp.h"
#include "testhost/TestHost.h"
#include "vst/VstAbi.h"

namespace {

using shelltest::pluginPath;

using shelltest::selectChunk;

struct Stereo {
  std::vector<float> l, r;
};

Stereo noise(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-0.4f, 0.4f);
  Stereo x{std::vector<float>(n), std::vector<float>(n)};
  for (size_t i = 0; i < n; ++i) {
    const float level = 0.2f + 0.8f * static_cast<float>(std::fabs(std::sin(i / 20000.0)));
    x.l[i] = u(g) * level;
    x.r[i] = u(g) * level;
  }
  return x;
}

struct Started {
  testhost::TestHost host;
  std::unique_ptr<testhost::TestPlugin> plugin;
  Started() {
    EXPECT_TRUE(host.load(pluginPath())) << host.error();
    plugin = host.createInstance();
    plugin->open();
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(512);
    plugin->resume();
    EXPECT_EQ(plugin->setChunk(selectChunk(1)), 1);
  }
};

// x through the plug-in in blocks whose sizes `next` gives (0 allowed: a call without frames).
template <typename Next>
Stereo render(testhost::TestPlugin& p, const Stereo& x, Next next) {
  testhost::AudioBus<float> in(2, 8192), out(2, 8192);
  Stereo y{std::vector<float>(x.l.size()), std::vector<float>(x.l.size())};
  for (size_t at = 0; at < x.l.size();) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(x.l.size() - at, next()));
    std::copy_n(x.l.begin() + static_cast<long>(at), n, in.channel(0));
    std::copy_n(x.r.begin() + static_cast<long>(at), n, in.channel(1));
    EXPECT_TRUE(p.processReplacing(in, out, n));
    std::copy_n(out.channel(0), n, y.l.begin() + static_cast<long>(at));
    std::copy_n(out.channel(1), n, y.r.begin() + static_cast<long>(at));
    at += static_cast<size_t>(n);
  }
  return y;
}

}  // namespace

// Host blocks of random sizes from 0 to 8192 frames give the same samples as fixed blocks.
TEST(HostileHostTest, RandomBlocksUpTo8192AreBitIdenticalToFixedBlocks) {
  const Stereo x = noise(3 * 44100, 1);
  Started fixed, random;
  const Stereo a = render(*fixed.plugin, x, [] { return 512; });
  std::mt19937 g(9);
  std::uniform_int_distribution<int32_t> len(0, 8192);
  const Stereo b = render(*random.plugin, x, [&] { return len(g); });
  double energy = 0.0;
  for (float v : a.l) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 1.0);
  EXPECT_TRUE(a.l == b.l && a.r == b.r);
}

// Values no parameter can take, block sizes no host should send and process calls without
// frames or channels are all survived, and the sound afterwards is that of an instance that
// never saw them.
TEST(HostileHostTest, ParameterBlockAndProcessAbuseLeavesTheSoundAlone) {
  const Stereo x = noise(44100, 2);
  Started calm, abused;
  testhost::TestPlugin& p = *abused.plugin;
  std::vector<float> before;
  for (int32_t i = 0; i < 10; ++i) before.push_back(p.getParameter(i));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int32_t i = -1; i <= 10; ++i) {
    for (float v : {nan, inf, -inf, -3.0f, 7.0f}) {
      p.setParameter(i, v);
      if (i >= 0 && i < 10) {
        const float now = p.getParameter(i);
        EXPECT_TRUE(std::isfinite(now) && now >= 0.0f && now <= 1.0f) << i << " " << v;
      }
    }
  }
  for (int32_t i = 0; i < 10; ++i) p.setParameter(i, before[static_cast<size_t>(i)]);
  for (int32_t size : {0, -1, -2147483647, 2147483647, 1 << 24}) p.setBlockSize(size);
  p.setBlockSize(512);
  // Process calls with no, negative or absurd frame counts and missing channel pointers.
  vst::AEffect* e = p.effect();
  float buffer[64] = {};
  float* channels[2] = {buffer, buffer + 32};
  float* missing[2] = {nullptr, nullptr};
  for (int32_t frames : {0, -1, -512}) {
    e->processReplacing(e, channels, channels, frames);
    e->processReplacing(e, missing, missing, frames);
  }
  e->processReplacing(e, missing, missing, 32);
  e->processReplacing(e, nullptr, nullptr, 32);
  e->processReplacing(e, channels, missing, 32);
  const Stereo a = render(*calm.plugin, x, [] { return 512; });
  const Stereo b = render(p, x, [] { return 512; });
  // Both played the same signal from their start; the abused instance's position is the same
  // because calls without frames or channels play nothing.
  EXPECT_TRUE(a.l == b.l && a.r == b.r);
}

// Chunks of size 0, without a NUL, and of garbage are refused without harm: the instance keeps
// its program.
TEST(HostileHostTest, MalformedChunksKeepTheProgram) {
  Started s;
  testhost::TestPlugin& p = *s.plugin;
  std::vector<uint8_t> unterminated(5000, 'A');
  std::vector<uint8_t> garbage(4096);
  std::mt19937 g(3);
  for (uint8_t& b : garbage) b = static_cast<uint8_t>(g());
  p.setChunk({});
  p.setChunk(unterminated);
  p.setChunk(garbage);
  std::string text = "<SETUP><SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>";  // never closed
  p.setChunk(std::vector<uint8_t>(text.begin(), text.end()));
  // Still playing a program: the chunk names one.
  const std::vector<uint8_t> after = p.getChunk();
  const std::string t(after.begin(), std::find(after.begin(), after.end(), uint8_t{0}));
  EXPECT_EQ(t.rfind("<SETUP>", 0), 0u) << t.substr(0, 80);
  testhost::AudioBus<float> in(2, 512), out(2, 512);
  in.fill(0.25f);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(p.processReplacing(in, out, 512));
  for (int32_t i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(out.channel(0)[i]));
}
