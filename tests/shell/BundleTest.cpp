// The bundled installation through the VST 2.4 interface: a chunk that selects a location starts
// the engine and loads that program. INIT passes the input delayed by exactly the latency the
// host is told; the level-dependent demo adds harmonics that grow with the input level.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using shelltest::pluginPath;

struct Session {
  testhost::TestHost host;
  std::unique_ptr<testhost::TestPlugin> plugin;
  explicit Session(int location) {
    if (!host.load(pluginPath())) return;
    plugin = host.createInstance();
    if (!plugin) return;
    plugin->open();
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(512);
    plugin->resume();
    const std::string chunk =
        "<SETUP><SELECTEDPROGRAM> " + std::to_string(location) + " </SELECTEDPROGRAM></SETUP>";
    std::vector<uint8_t> bytes(chunk.begin(), chunk.end());
    bytes.push_back(0);
    plugin->setChunk(bytes);
  }
  // Runs the left input through in blocks of 512; answers the left output.
  std::vector<float> run(const std::vector<float>& in) {
    testhost::AudioBus<float> a(2, 512), b(2, 512);
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += 512) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(512, in.size() - at));
      for (int32_t i = 0; i < n; ++i) a.channel(0)[i] = a.channel(1)[i] = in[at + i];
      plugin->processReplacing(a, b, n);
      for (int32_t i = 0; i < n; ++i) out[at + i] = b.channel(0)[i];
    }
    return out;
  }
};

// Magnitude of frequency f in x[from .. from + n).
double tone(const std::vector<float>& x, size_t from, size_t n, double f) {
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2.0 * kPi * f * static_cast<double>(i) / 44100.0;
    re += x[from + i] * std::cos(w);
    im += x[from + i] * std::sin(w);
  }
  return std::hypot(re, im) / static_cast<double>(n);
}

}  // namespace

TEST(BundleTest, InitPassesTheInputWithTheReportedLatency) {
  Session s(0);
  ASSERT_NE(s.plugin, nullptr) << s.host.error();
  const int32_t latency = s.plugin->initialDelay();
  EXPECT_GT(latency, 0);
  std::vector<float> in(20000);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<float>(0.4 * std::sin(0.013 * i) * std::cos(0.0007 * i));
  const std::vector<float> out = s.run(in);
  for (size_t t = static_cast<size_t>(latency) + 4000; t < in.size(); ++t)
    ASSERT_NEAR(out[t], in[t - static_cast<size_t>(latency)], 1e-5) << t;
}

TEST(BundleTest, DemoGrowsHarmonicsWithTheLevel) {
  Session s(1);
  ASSERT_NE(s.plugin, nullptr) << s.host.error();
  // Four seconds of 441 Hz, quiet (-30 dB) for two, loud (-3 dB) for two.
  std::vector<float> in(4 * 44100);
  for (size_t i = 0; i < in.size(); ++i) {
    const double a = i < in.size() / 2 ? 0.0316 : 0.708;
    in[i] = static_cast<float>(a * std::sin(2.0 * kPi * 441.0 * static_cast<double>(i) / 44100.0));
  }
  const std::vector<float> out = s.run(in);
  const size_t n = 8820;  // 0.2 s, whole cycles of 441 Hz
  const size_t quiet = 44100 + 22050, loud = 3 * 44100 + 22050;
  const double q1 = tone(out, quiet, n, 441.0), q2 = tone(out, quiet, n, 882.0);
  const double l1 = tone(out, loud, n, 441.0), l2 = tone(out, loud, n, 882.0);
  ASSERT_GT(q1, 1e-4);  // not silent
  ASSERT_GT(l1, q1 * 5.0);
  // The second harmonic relative to the fundamental grows with the level: the kernels move.
  EXPECT_GT(l2 / l1, 4.0 * (q2 / q1)) << q1 << " " << q2 << " " << l1 << " " << l2;
}

TEST(BundleTest, ChunksParametersAndMidiWhileTheAudioRuns) {
  // The audio thread processes while another thread restores chunks, moves parameters and sends
  // MIDI, and the plug-in's control thread ticks: for a bounded time, nothing may crash, hang or
  // produce a sample that is not a number.
  Session s(1);
  ASSERT_NE(s.plugin, nullptr) << s.host.error();
  testhost::TestPlugin& p = *s.plugin;
  std::atomic<bool> stop{false};
  std::atomic<bool> finite{true};
  std::thread audio([&] {
    testhost::AudioBus<float> a(2, 256), b(2, 256);
    int64_t t = 0;
    while (!stop.load()) {
      for (int32_t i = 0; i < 256; ++i, ++t)
        a.channel(0)[i] = a.channel(1)[i] = static_cast<float>(0.5 * std::sin(0.03 * t));
      p.processReplacing(a, b, 256);
      for (int32_t i = 0; i < 256; ++i)
        if (!std::isfinite(b.channel(0)[i])) finite.store(false);
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int k = 0; std::chrono::steady_clock::now() < until; ++k) {
    if (k % 10 == 0) {
      const std::string chunk = "<SETUP><SELECTEDPROGRAM> " + std::to_string(1 + (k / 10) % 2) +
                                " </SELECTEDPROGRAM></SETUP>";
      std::vector<uint8_t> bytes(chunk.begin(), chunk.end());
      bytes.push_back(0);
      p.setChunk(bytes);
    }
    p.setParameter(k % 10, static_cast<float>((k % 7) / 7.0));
    p.processEvents({testhost::MidiMessage{k % 64, 0xB0, 127, static_cast<uint8_t>(k % 128)}});
    if (k % 25 == 0) p.getChunk();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop.store(true);
  audio.join();
  EXPECT_TRUE(finite.load());
}
