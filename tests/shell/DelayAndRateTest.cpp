// The delay the host is told against the delay the audio really takes, through the VST 2.4
// interface: for every variant, forced offset, processing block and program offset, after
// reloads, and after the sample-rate changes hosts make. Also the start that a "NOCHUNK" chunk
// runs and the order of a program change and a later chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "WaveWriter.h"
#include "support/TempDir.h"
#include "ShellHelp.h"
#include "testhost/TestHost.h"
#include "vst/VstAbi.h"

namespace {

using shelltest::pluginPath;

using shelltest::chunkOf;

using shelltest::selectChunk;

using shelltest::chunkText;

struct Stereo {
  std::vector<double> l, r;
};

// Runs x through the plug-in in host blocks of random sizes (1 .. 1024).
Stereo render(testhost::TestPlugin& p, const Stereo& x, uint32_t seed) {
  testhost::AudioBus<float> in(2, 1024), out(2, 1024);
  std::mt19937 g(seed);
  std::uniform_int_distribution<int32_t> len(1, 1024);
  Stereo y{std::vector<double>(x.l.size()), std::vector<double>(x.l.size())};
  for (size_t at = 0; at < x.l.size();) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(x.l.size() - at, len(g)));
    for (int32_t i = 0; i < n; ++i) {
      in.channel(0)[i] = static_cast<float>(x.l[at + i]);
      in.channel(1)[i] = static_cast<float>(x.r[at + i]);
    }
    EXPECT_TRUE(p.processReplacing(in, out, n));
    for (int32_t i = 0; i < n; ++i) {
      y.l[at + i] = out.channel(0)[i];
      y.r[at + i] = out.channel(1)[i];
    }
    at += static_cast<size_t>(n);
  }
  return y;
}

Stereo impulseAt(size_t at, size_t n, double value) {
  Stereo x{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  x.l[at] = x.r[at] = value;
  return x;
}

int64_t peakIndex(const std::vector<double>& y) {
  return std::max_element(y.begin(), y.end(),
                          [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
         y.begin();
}

// An installation of the test's own: location 0 INIT (a unit impulse), location 1 a program
// whose kernel has its peak (1.0, its synchronisation point) at file sample 600 followed by a
// quiet tail of 2000 samples, with the given OFFSET; location 2 a program of gain 0.25 that the
// setup bank loads after reading it.
struct Installation {
  TempDir dir;
  std::string so;
  Installation(const std::string& masterKeys, int32_t offsetMicros) {
    so = (dir.path() / "Ostrel3.so").string();
    std::filesystem::copy_file(pluginPath(), so);
    dir.write("Ostrel3.xml",
              "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
              "<SETUPROMNAME> ROM.XML </SETUPROMNAME><SCANBOOT> 0 </SCANBOOT>"
              "<FASTBOOT> 1 </FASTBOOT><OFREQD> 11 </OFREQD><LTIMED> 20000 </LTIMED>"
              "<LFREQD> 200000 </LFREQD><HDIM> 1 </HDIM><HDIMMAX> 4 </HDIMMAX>" +
                  masterKeys + "</MASTER>");
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> PEAK.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 2 </SEQUENCE><FILENAME> QUARTER.XML </FILENAME>"
              "<LOAD> 1 </LOAD></PROGRAM></SETUP>");
    auto program = [](const std::string& name, const std::string& file, int32_t offset) {
      return "<PROGRAM><NAME> " + name +
             " </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT><H1><ELEMENT><VECTOR><COMMON>"
             "<MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE><OFFSET> " +
             std::to_string(offset) + " </OFFSET></COMMON><ELEMENT><FILENAME> " + file +
             " </FILENAME></ELEMENT></VECTOR></ELEMENT></H1></PROGRAM>";
    };
    dir.write("data/INIT.XML", program("INIT", "UNIT.WAV", 0));
    dir.write("data/PEAK.XML", program("Peak", "PEAK.WAV", offsetMicros));
    dir.write("data/QUARTER.XML", program("Quarter", "QUARTER.WAV", 0));
    std::vector<double> unit(64, 0.0), quarter(64, 0.0), peak(2600, 0.0);
    unit[0] = 1.0;
    quarter[0] = 0.25;
    std::mt19937 g(11);
    std::uniform_real_distribution<double> u(-0.01, 0.01);
    for (size_t i = 601; i < peak.size() - 8; ++i) peak[i] = u(g) * std::exp(-(i - 600.0) / 500.0);
    peak[600] = 1.0;
    const auto f = WaveWriter::Format::kFloat64;
    WaveWriter::write(dir.folder() + "data/UNIT.WAV", 44100, f, unit, unit);
    WaveWriter::write(dir.folder() + "data/QUARTER.WAV", 44100, f, quarter, quarter);
    WaveWriter::write(dir.folder() + "data/PEAK.WAV", 44100, f, peak, peak);
  }
};

std::unique_ptr<testhost::TestPlugin> opened(testhost::TestHost& host, float rate) {
  auto p = host.createInstance();
  if (!p) return p;
  p->open();
  p->setSampleRate(rate);
  p->setBlockSize(1024);
  p->resume();
  return p;
}

}  // namespace

// With a forced offset the kernel's synchronisation point leaves the engine exactly at the
// reported delay; without one the engine skips no program offset, so the delay is the same for
// every program and the synchronisation point follows it by the program's offset (less the one
// sample every kernel keeps before it). Both hold after any number of reloads.
TEST(DelayAndRateTest, ImpulseLeavesAtTheReportedDelayForEveryLayoutAndReload) {
  const int32_t rate = 44100;
  for (int variant : {3, 9, 10, 11}) {
    for (int forced : {-1, 1000, 10000}) {
      for (int dsp : {256, 2048}) {
        for (int offsetMicros : {0, 9070}) {
          const std::string keys = "<OTIMED> " + std::to_string(variant) + " </OTIMED><FORCEOFFSET> " +
                                   std::to_string(forced) + " </FORCEOFFSET><DSPBUFFER> " +
                                   std::to_string(dsp) + " </DSPBUFFER>";
          SCOPED_TRACE(keys + " OFFSET " + std::to_string(offsetMicros));
          Installation inst(keys, offsetMicros);
          testhost::TestHost host;
          ASSERT_TRUE(host.load(inst.so)) << host.error();
          auto p = opened(host, static_cast<float>(rate));
          ASSERT_NE(p, nullptr);
          const int32_t ahead = 132;  // AHEADLENGTH defaults to the program rate, 3000 us
          const int32_t offsetSamples = forced > 0 ? static_cast<int32_t>(int64_t{rate} * forced / 1000000) : 0;
          // A program's OFFSET never exceeds a forced offset; every kernel keeps at least one
          // sample before its synchronisation point.
          int32_t a = static_cast<int32_t>(int64_t{rate} * offsetMicros / 1000000);
          if (forced >= 0) a = std::min(a, offsetSamples);
          a = std::max(a, 1);
          const int32_t expectedDelay = offsetSamples + ahead + dsp;
          const int32_t late = forced > 0 ? 0 : a - 1;
          for (int load = 0; load < 5; ++load) {
            SCOPED_TRACE("load " + std::to_string(load));
            ASSERT_EQ(p->setChunk(selectChunk(1)), 1);
            EXPECT_EQ(p->initialDelay(), expectedDelay);
            const size_t at = 9000;
            const Stereo y = render(*p, impulseAt(at, 16384, 0.5), 17u + load);
            EXPECT_EQ(peakIndex(y.l) - static_cast<int64_t>(at), p->initialDelay() + late);
            EXPECT_NEAR(y.l[static_cast<size_t>(peakIndex(y.l))], 0.5, 1e-6);
          }
        }
      }
    }
  }
}

namespace {

// Three seconds of a tone whose level rises and falls, so that the bundled demo's follower
// moves its kernels.
Stereo tone(int32_t rate) {
  Stereo x;
  for (int32_t i = 0; i < 2 * rate; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double level = 0.05 + 0.6 * std::fabs(std::sin(t * 1.3));
    x.l.push_back(level * std::sin(6.2832 * 440.0 * t));
    x.r.push_back(level * std::sin(6.2832 * 330.0 * t));
  }
  return x;
}

// What a fresh instance of the bundled plug-in renders at rate from the demo's chunk.
struct Fresh {
  int32_t delay = 0;
  Stereo y;
};

Fresh freshRender(int32_t rate, const Stereo& x) {
  testhost::HostConfig config;
  config.sampleRate = rate;
  testhost::TestHost host(config);
  EXPECT_TRUE(host.load(pluginPath())) << host.error();
  auto p = opened(host, static_cast<float>(rate));
  EXPECT_EQ(p->setChunk(selectChunk(1)), 1);
  Fresh f;
  f.delay = p->initialDelay();
  f.y = render(*p, x, 3);
  return f;
}

void expectSame(const Stereo& a, const Stereo& b) {
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < a.l.size(); ++i) {
    worst = std::max({worst, std::fabs(a.l[i] - b.l[i]), std::fabs(a.r[i] - b.r[i])});
    peak = std::max(peak, std::fabs(b.l[i]));
  }
  EXPECT_GT(peak, 0.05);
  EXPECT_EQ(worst, 0.0) << "largest difference " << worst << " at a peak of " << peak;
}

}  // namespace

// Hosts reach a rate in three ways: the rate changes between the instance's creation and the
// chunk; the host answers 0 when asked and only sets the rate; the rate changes on a loaded
// instance (suspend, new rate, resume). Each must end as a fresh instance at that rate: the
// same delay reported, the same audio.
TEST(DelayAndRateTest, RateChangesEndAsAFreshInstanceAtTheNewRate) {
  struct Case {
    const char* what;
    int32_t rate;
  };
  for (int32_t rate : {48000, 96000}) {
    SCOPED_TRACE(rate);
    const Stereo x = tone(rate);
    const Fresh fresh = freshRender(rate, x);
    ASSERT_GT(fresh.delay, 0);

    {  // Made at 44.1 kHz, the chunk restored at the new rate.
      testhost::HostConfig config;
      config.sampleRate = 44100;
      testhost::TestHost host(config);
      ASSERT_TRUE(host.load(pluginPath())) << host.error();
      auto p = opened(host, 44100.0f);
      host.config().sampleRate = rate;
      ASSERT_EQ(p->setChunk(selectChunk(1)), 1);
      EXPECT_EQ(p->initialDelay(), fresh.delay);
      expectSame(render(*p, x, 3), fresh.y);
    }
    {  // A host that answers 0 for the rate but sets it.
      testhost::HostConfig config;
      config.sampleRate = 0;
      testhost::TestHost host(config);
      ASSERT_TRUE(host.load(pluginPath())) << host.error();
      auto p = opened(host, static_cast<float>(rate));
      ASSERT_EQ(p->setChunk(selectChunk(1)), 1);
      EXPECT_EQ(p->initialDelay(), fresh.delay);
      expectSame(render(*p, x, 3), fresh.y);
    }
    {  // A loaded instance moved to the new rate, with an edit made before the move.
      testhost::HostConfig config;
      config.sampleRate = 44100;
      testhost::TestHost host(config);
      ASSERT_TRUE(host.load(pluginPath())) << host.error();
      auto p = opened(host, 44100.0f);
      ASSERT_EQ(p->setChunk(selectChunk(1)), 1);
      const float gainOut = p->getParameter(9);
      p->setParameter(9, gainOut * 0.5f);
      render(*p, tone(44100), 5);
      p->suspend();
      host.clearCalls();
      host.config().sampleRate = rate;
      p->setSampleRate(static_cast<float>(rate));
      p->resume();
      EXPECT_TRUE(host.received(vst::audioMasterIOChanged));
      EXPECT_EQ(p->initialDelay(), fresh.delay);
      EXPECT_EQ(p->getParameter(9), gainOut * 0.5f);  // the edit survived the reload
      p->setParameter(9, gainOut);
      expectSame(render(*p, x, 3), fresh.y);
    }
  }
}

// "NOCHUNK" on an instance that has not started runs the start: INIT and the setup bank's LOAD
// location load, and nothing is taken from the text.
TEST(DelayAndRateTest, NoChunkStartsTheEngineWithTheBanksLoadProgram) {
  Installation inst("<OTIMED> 5 </OTIMED><FORCEOFFSET> 1000 </FORCEOFFSET><DSPBUFFER> 256 </DSPBUFFER>", 0);
  testhost::TestHost host;
  ASSERT_TRUE(host.load(inst.so)) << host.error();
  auto p = opened(host, 44100.0f);
  ASSERT_EQ(p->setChunk(chunkOf("NOCHUNK")), 1);
  const size_t at = 3000;
  const Stereo y = render(*p, impulseAt(at, 8192, 0.5), 1);
  // The LOAD program's kernel is a tap of 0.25: the impulse comes back at 0.125, not the
  // stopped engine's 0.5.
  const int64_t k = peakIndex(y.l);
  EXPECT_EQ(k - static_cast<int64_t>(at), p->initialDelay());
  EXPECT_NEAR(y.l[static_cast<size_t>(k)], 0.125, 1e-6);
  EXPECT_NE(chunkText(p->getChunk()).find("QUARTER.XML"), std::string::npos);
}

// A program change that arrives before the start is only a request; a chunk restored after it
// is the later, explicit choice and stays.
TEST(DelayAndRateTest, ChunkRestoredAfterAProgramChangeStays) {
  Installation inst("<OTIMED> 5 </OTIMED><FORCEOFFSET> 1000 </FORCEOFFSET><DSPBUFFER> 256 </DSPBUFFER>", 0);
  testhost::TestHost host;
  ASSERT_TRUE(host.load(inst.so)) << host.error();
  auto p = opened(host, 44100.0f);
  testhost::MidiMessage change;
  change.status = 0xC0;
  change.data1 = 2;
  p->processEvents({change});
  ASSERT_EQ(p->setChunk(selectChunk(1)), 1);
  testhost::AudioBus<float> in(2, 256), out(2, 256);
  // Several display refreshes (every third control tick of 40 ms) pass.
  for (int i = 0; i < 60; ++i) {
    p->processReplacing(in, out, 256);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string text = chunkText(p->getChunk());
  EXPECT_NE(text.find("<SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>"), std::string::npos) << text.substr(0, 300);
}
