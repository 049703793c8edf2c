// A hostile host: while its audio thread processes, three other threads restore and save chunks,
// send MIDI program changes and move parameters, suspend and resume the plug-in and change its
// sample rate (with the plug-in's own control and display threads running batch loads). Nothing
// may crash, hang or produce a sample that is not a number, and under ThreadSanitizer
// (tools/tsan-check.sh) no data race may be reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

using shelltest::pluginPath;

using shelltest::selectChunk;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The storm on the plug-in at `so`.
void storm(const std::string& so) {
  testhost::TestHost host;
  ASSERT_TRUE(host.load(so)) << host.error();
  auto plugin = host.createInstance();
  ASSERT_NE(plugin, nullptr) << host.error();
  testhost::TestPlugin& p = *plugin;
  p.open();
  p.setSampleRate(44100.0f);
  p.setBlockSize(256);
  p.resume();
  p.setChunk(selectChunk(1));

  std::atomic<bool> stop{false};
  std::atomic<bool> finite{true};
  std::atomic<int64_t> blocks{0}, chunks{0}, events{0}, rates{0};
  std::thread audio([&] {
    testhost::AudioBus<float> a(2, 256), b(2, 256);
    int64_t t = 0;
    while (!stop.load()) {
      for (int32_t i = 0; i < 256; ++i, ++t)
        a.channel(0)[i] = a.channel(1)[i] = static_cast<float>(0.5 * std::sin(0.03 * t));
      p.processReplacing(a, b, 256);
      for (int32_t i = 0; i < 256; ++i)
        if (!std::isfinite(b.channel(0)[i]) || !std::isfinite(b.channel(1)[i])) finite.store(false);
      blocks.fetch_add(1);
    }
  });
  // Chunks: restores that select a location, saves, and the saved chunk restored again.
  std::thread chunker([&] {
    std::vector<uint8_t> saved;
    for (int k = 0; !stop.load(); ++k) {
      if (k % 3 == 2 && !saved.empty())
        p.setChunk(saved);
      else
        p.setChunk(selectChunk(1 + k % 3));
      saved = p.getChunk();
      chunks.fetch_add(1);
    }
  });
  // MIDI: bank 0, program changes between the demos (the display loads them on its thread),
  // controllers for the mix table; parameters from the host.
  std::thread midi([&] {
    for (int k = 0; !stop.load(); ++k) {
      std::vector<testhost::MidiMessage> messages{
          {0, 0xB0, 32, 0},
          {k % 64, 0xB0, static_cast<uint8_t>(1 + k % 8), static_cast<uint8_t>(k % 128)},
          {k % 32, 0x90, 60, static_cast<uint8_t>(k % 128)}};
      if (k % 4 == 0) messages.push_back({0, 0xC0, static_cast<uint8_t>(1 + (k / 4) % 2), 0});
      p.processEvents(messages);
      p.setParameter(k % 10, static_cast<float>((k % 11) / 10.0));
      p.getParameter((k + 3) % 10);
      events.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The host's state: suspend and resume, a new sample rate (the program is read again), names.
  std::thread state([&] {
    for (int k = 0; !stop.load(); ++k) {
      p.suspend();
      p.setSampleRate(k % 2 == 0 ? 48000.0f : 44100.0f);
      p.setBlockSize(k % 2 == 0 ? 512 : 256);
      p.resume();
      vst::VstParameterProperties props{};
      p.parameterProperties(k % 10, props);
      p.paramName(k % 10);
      p.paramDisplay(k % 10);
      p.tailSize();
      rates.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Bounded in time: a sanitized build does fewer rounds, not longer ones. OSTREL_STORM_MS makes a
  // longer soak.
  const char* soak = std::getenv("OSTREL_STORM_MS");
  const int64_t length = soak ? std::max(100L, std::strtol(soak, nullptr, 10)) : 3000L;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(length);
  while (std::chrono::steady_clock::now() < until &&
         (soak || chunks.load() < 60 || events.load() < 300 || rates.load() < 60))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop.store(true);
  chunker.join();
  midi.join();
  state.join();
  audio.join();
  std::printf("%lld blocks, %lld chunk rounds, %lld MIDI rounds, %lld suspend/rate rounds\n",
              static_cast<long long>(blocks.load()), static_cast<long long>(chunks.load()),
              static_cast<long long>(events.load()), static_cast<long long>(rates.load()));
  EXPECT_TRUE(finite.load());
  EXPECT_GT(blocks.load(), 0);
  EXPECT_GT(chunks.load(), 0);
  EXPECT_GT(events.load(), 0);
  EXPECT_GT(rates.load(), 0);
  // Still answering: a last restore loads the demo, and its chunk says so.
  p.setSampleRate(44100.0f);
  p.setChunk(selectChunk(1));
  const std::vector<uint8_t> chunk = p.getChunk();
  ASSERT_FALSE(chunk.empty());
  EXPECT_NE(std::string(reinterpret_cast<const char*>(chunk.data())).find("Tube Drive"),
            std::string::npos);
  p.suspend();
  p.close();
}

}  // namespace

TEST(ThreadStormTest, ChunksProgramChangesParametersSuspendAndRatesFromThreeThreads) {
  storm(pluginPath());
}

// The same with the threaded engine (THREADS 2): the processing thread runs the jobs, and the
// convolvers' set-up, kernel loads and releases go through it while the storm goes on.
TEST(ThreadStormTest, TheSameWithTheProcessingThread) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path from = fs::path(pluginPath()).parent_path();
  fs::copy_file(from / "Ostrel3.so", dir.path() / "Ostrel3.so");
  fs::copy(from / "data", dir.path() / "data", fs::copy_options::recursive);
  std::string master = readFile(from / "Ostrel3.xml");
  const size_t end = master.rfind("</MASTER>");
  ASSERT_NE(end, std::string::npos);
  master.insert(end, "  <THREADS> 2 </THREADS>\n");
  dir.write("Ostrel3.xml", master);
  storm((dir.path() / "Ostrel3.so").string());
}
