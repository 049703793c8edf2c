// A process call never waits for a chunk, a load or a library step. While the engine is busy (a
// holder of its processing lock beyond a short grace) the call takes the stopped path: the
// bypass delay line, which the running path keeps fed, so the input comes out at the same delay.
// The stopped path itself never waits for the bypass lock (a stop or a ring change zeroing the
// rings): that call is silent. A chunk request takes none of the engine's locks.
//
// The engine tests use the built installation beside the plug-in (its INIT program passes the
// input through at the reported delay; location 1 is the demo); the last test drives the plug-in
// through the VST 2.4 interface as a host would.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "WaveWriter.h"
#include "base/CoreBlnk.h"
#include "base/CorePool.h"
#include "base/CoreSpin.h"
#include "docstore/CoreFsys.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"
#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

using Clock = std::chrono::steady_clock;

using shelltest::pluginPath;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The calling thread's voluntary context switches so far: it slept or waited (a lock's back-off
// sleeps). Being preempted by other work on a busy machine is not voluntary.
int64_t voluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// The input: a tone whose level moves, sample t.
float input(int64_t t) {
  const double level = 0.1 + 0.5 * std::fabs(std::sin(static_cast<double>(t) / 7000.0));
  return static_cast<float>(level * std::sin(0.05 * static_cast<double>(t)));
}

constexpr int32_t kBlock = 256;

// An installation whose programs take a while to load: locations 1 and 2 each hold three
// harmonic slots of two-second kernels (frequency domain), read from loose wave files. The
// plug-in is copied beside it for the host test.
struct SlowInstallation {
  TempDir dir;
  std::string so;
  SlowInstallation() {
    so = (dir.path() / "Ostrel3.so").string();
    std::filesystem::copy_file(pluginPath(), so);
    dir.write("Ostrel3.xml",
              "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
              "<SETUPROMNAME> ROM.XML </SETUPROMNAME><SCANBOOT> 0 </SCANBOOT>"
              "<FASTBOOT> 1 </FASTBOOT><OTIMED> 11 </OTIMED><OFREQD> 11 </OFREQD>"
              "<DSPBUFFER> 256 </DSPBUFFER><LTIMED> 2000000 </LTIMED><LFREQD> 2000000 </LFREQD>"
              "<FORCEOFFSET> 1000 </FORCEOFFSET><HDIM> 3 </HDIM><HDIMMAX> 10 </HDIMMAX>"
              "</MASTER>");
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> LONG1.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 2 </SEQUENCE><FILENAME> LONG2.XML </FILENAME></PROGRAM>"
              "</SETUP>");
    dir.write("data/INIT.XML",
              "<PROGRAM><NAME> INIT </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>"
              "<H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
              "</COMMON><ELEMENT><FILENAME> UNIT.WAV </FILENAME></ELEMENT></VECTOR></ELEMENT>"
              "</H1></PROGRAM>");
    std::vector<double> unit(64, 0.0);
    unit[0] = 1.0;
    WaveWriter::write(dir.folder() + "data/UNIT.WAV", 44100, WaveWriter::Format::kFloat32, unit,
                      unit);
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    for (int p = 1; p <= 2; ++p) {
      std::string text = "<PROGRAM><NAME> Long " + std::to_string(p) +
                         " </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>";
      for (int k = 1; k <= 3; ++k) {
        const std::string h = "H" + std::to_string(k);
        const std::string file = "L" + std::to_string(p) + h + ".WAV";
        std::vector<double> l(88200), r(88200);
        for (size_t i = 0; i < l.size(); ++i) {
          const double e = std::exp(-static_cast<double>(i) / 20000.0) / (k * k);
          l[i] = u(g) * e;
          r[i] = u(g) * e;
        }
        l[1] = r[1] = 0.9 / (k * k);
        WaveWriter::write(dir.folder() + "data/" + file, 44100, WaveWriter::Format::kFloat32, l, r);
        text += "<" + h +
                "><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
                "</COMMON><ELEMENT><FILENAME> " +
                file +
                " </FILENAME></ELEMENT></VECTOR>"
                "</ELEMENT></" +
                h + ">";
      }
      dir.write("data/LONG" + std::to_string(p) + ".XML", text + "</PROGRAM>");
    }
  }
};

// An engine of an installation (the built one beside the plug-in by default), started, with
// location `location` loaded.
struct Engine {
  CorePool pool;
  CoreFsys fsys{&pool};
  CoreBlnk blink;
  std::unique_ptr<CorePrcs> p;
  std::vector<float> out;  // everything processed so far (left)
  int64_t t = 0;           // samples processed so far
  bool waited = false;     // the last process call slept or waited (a voluntary switch)
  explicit Engine(int32_t location,
                  const std::string& folder = CoreStrg(pluginPath().c_str()).folder().text()) {
    p = std::make_unique<CorePrcs>(&pool, CoreStrg(folder.c_str()), 44100, &blink,
                                   CoreStrg("Ostrel3"), &fsys, CoreStrg("0"));
    if (p->failed() || !p->boot(true)) return;
    p->set32(CorePrcs::kLoadLocation, location);
  }
  bool ready() const { return p && !p->failed() && p->program()->loaded && !p->stopped(); }
  // One process call of kBlock frames; answers how long it took.
  double call() {
    float l[kBlock], r[kBlock], ol[kBlock], orr[kBlock];
    for (int32_t i = 0; i < kBlock; ++i) l[i] = r[i] = input(t + i);
    float* ins[2] = {l, r};
    float* outs[2] = {ol, orr};
    const int64_t switches = voluntarySwitches();
    const auto start = Clock::now();
    p->process(ins, outs, 2, kBlock, true, 1, 120.0);
    const double took = ms(Clock::now() - start);
    waited = voluntarySwitches() != switches;
    out.insert(out.end(), ol, ol + kBlock);
    t += kBlock;
    return took;
  }
};

// Runs `calls` process calls on a thread of their own while the test thread holds `locks`; the
// calls must all return while the locks are still held (within 10 s, else the locks are released
// so that the thread can end, and the test fails). Answers the longest call in milliseconds.
double callsWhileHeld(Engine& e, std::vector<CoreSpin*> locks, int32_t calls) {
  for (CoreSpin* l : locks) l->acquire();
  std::promise<double> done;
  std::future<double> longest = done.get_future();
  std::thread audio([&] {
    double worst = 0.0;
    for (int32_t c = 0; c < calls; ++c) worst = std::max(worst, e.call());
    done.set_value(worst);
  });
  const bool returned = longest.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  for (auto it = locks.rbegin(); it != locks.rend(); ++it) (*it)->release();
  audio.join();
  EXPECT_TRUE(returned) << "a process call waited for a lock held elsewhere";
  return longest.get();
}

}  // namespace

// A holder of the processing lock (a chunk, a load, a library step) does not hold up the audio:
// the calls take the stopped path at once (after the short grace), and the input comes out at
// the engine's delay. When the holder is done, the engine runs on at the same delay.
TEST(AudioNeverWaitsTest, ABusyEngineTakesTheStoppedPathAtTheSameDelay) {
  Engine e(0);  // INIT: the input at the delay compensation
  ASSERT_TRUE(e.ready());
  const int32_t d = e.p->delayCompensation();
  ASSERT_GT(d, 0);
  // The first delay after the load settles (the rings start silent); from then on the output is
  // the input at the delay.
  while (e.t < 4 * d + 8 * kBlock) e.call();
  auto expectDelayed = [&](int64_t from, int64_t to, const char* what) {
    for (int64_t s = from; s < to; ++s)
      ASSERT_NEAR(e.out[static_cast<size_t>(s)], input(s - d), 1e-5) << what << " at " << s;
  };
  expectDelayed(3 * d, e.t, "running");

  const int64_t busyFrom = e.t;
  const int64_t busyBefore = e.p->busyCalls();
  const double longest = callsWhileHeld(e, {&e.p->processingLock()}, 8);
  EXPECT_EQ(e.p->busyCalls() - busyBefore, 8);
  EXPECT_LT(longest, 50.0) << "ms for one call";  // the grace is 0.2 ms
  expectDelayed(busyFrom, e.t, "busy");

  // The engine takes up again where it stopped: after one delay the output is the input at the
  // delay again.
  const int64_t busyTo = e.t;
  while (e.t < busyTo + d + (busyTo - busyFrom) + 8 * kBlock) e.call();
  expectDelayed(busyTo + d + (busyTo - busyFrom), e.t, "after");
  EXPECT_EQ(e.p->busyCalls() - busyBefore, 8);
}

// The stopped path waits for nothing either: while the bypass lock is held (a stop or a ring
// change zeroing the rings), a call is silent and returns at once; accumulating calls add
// nothing.
TEST(AudioNeverWaitsTest, TheStoppedPathNeverWaitsForTheBypassLock) {
  Engine e(0);
  ASSERT_TRUE(e.ready());
  e.p->setFlag(CorePrcs::kNotStarted, true);  // the engine stopped: the stopped path
  ASSERT_TRUE(e.p->stopped());
  const int32_t d = e.p->delayCompensation();
  while (e.t < 2 * d + 4 * kBlock) e.call();
  const int64_t heldFrom = e.t;
  const double longest = callsWhileHeld(e, {&e.p->bypassLock()}, 6);
  EXPECT_LT(longest, 50.0) << "ms for one call";
  for (int64_t s = heldFrom; s < e.t; ++s) ASSERT_EQ(e.out[static_cast<size_t>(s)], 0.0f) << s;

  // Busy and stopped both: also silent, also at once.
  e.p->setFlag(CorePrcs::kNotStarted, false);
  ASSERT_FALSE(e.p->stopped());
  const int64_t bothFrom = e.t;
  callsWhileHeld(e, {&e.p->processingLock(), &e.p->bypassLock()}, 4);
  for (int64_t s = bothFrom; s < e.t; ++s) ASSERT_EQ(e.out[static_cast<size_t>(s)], 0.0f) << s;

  // An accumulating call leaves the host's buffer as it was.
  e.p->bypassLock().acquire();
  float l[kBlock], ol[kBlock];
  for (int32_t i = 0; i < kBlock; ++i) {
    l[i] = 0.5f;
    ol[i] = 0.25f;
  }
  float* ins[2] = {l, l};
  float* outs[2] = {ol, ol};
  std::thread audio([&] { e.p->process(ins, outs, 2, kBlock, false, 1, 120.0); });
  audio.join();
  e.p->bypassLock().release();
  for (int32_t i = 0; i < kBlock; ++i) ASSERT_EQ(ol[i], 0.25f) << i;
}

// A chunk request takes none of the engine's locks: with a program text of 300 kB (its parsing,
// serializing and storing take a while) chunk requests follow each other while the audio thread
// processes without pause, and no process call waits (sleeps); with both engine locks held
// elsewhere a request still answers; the chunk carries the edits.
TEST(AudioNeverWaitsTest, AChunkRequestDoesNotHoldUpTheAudio) {
  Engine e(1);  // the demo
  ASSERT_TRUE(e.ready());
  e.p->setReal(CorePrcs::kUserControlLive, 0.25, 9);  // Gain out, an edit the chunk carries
  {
    // A long description in the location's program (what a restored chunk would bring).
    std::string text = e.p->chunkText().text();
    std::string notes;
    for (int i = 0; notes.size() < 300000; ++i) notes += "note " + std::to_string(i) + "; ";
    const size_t open = text.find("<DESCRIPTION>");
    const size_t close = text.find("</DESCRIPTION>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    text.replace(open, close - open, "<DESCRIPTION> " + notes + " ");
    e.p->restoreChunk(CoreStrg(text.c_str()));
    ASSERT_TRUE(e.ready());
    e.p->setReal(CorePrcs::kUserControlLive, 0.25, 9);
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0}, waited{0};
  std::thread audio([&] {
    while (!stop.load()) {
      e.call();
      if (e.waited) waited.fetch_add(1);
      calls.fetch_add(1);
    }
  });
  std::string text;
  const auto start = Clock::now();
  for (int32_t k = 0; k < 40; ++k) text = e.p->chunkText().text();
  const double each = ms(Clock::now() - start) / 40.0;
  stop.store(true);
  audio.join();
  std::printf("%lld calls, %.3f ms per chunk request\n", static_cast<long long>(calls.load()),
              each);
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(waited.load(), 0) << "a process call waited for a chunk request";
  EXPECT_GT(text.size(), 300000u);
  EXPECT_NE(text.find("Tube Drive"), std::string::npos) << text.substr(0, 200);
  // 0.25 is -6.0206 dB of Gain out (twice the value, in dB).
  EXPECT_NE(text.find("<GAINOUT> -6.0206 </GAINOUT>"), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(e.p->processingLock().counter(), 1);
  EXPECT_EQ(e.p->jobLock().counter(), 1);

  e.p->processingLock().acquire();
  e.p->jobLock().acquire();
  std::future<std::string> held =
      std::async(std::launch::async, [&] { return std::string(e.p->chunkText().text()); });
  const bool answered = held.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  e.p->jobLock().release();
  e.p->processingLock().release();
  ASSERT_TRUE(answered) << "the chunk request waited for the engine's locks";
  EXPECT_EQ(held.get(), text);
}

// Chunk requests and restores on another thread while the audio runs at its pace: no process
// call that began during a restore waited (slept) inside: the calls that met the load took the
// stopped path instead. Their times are printed; a call can still be long on a busy machine
// (preempted) or right after a load (the new program's memory is touched first), neither of
// which is waiting.
TEST(AudioNeverWaitsTest, ProcessCallsNeverWaitForChunkRestores) {
  SlowInstallation inst;
  Engine e(1, inst.dir.folder());
  ASSERT_TRUE(e.ready());
  for (int32_t c = 0; c < 40; ++c) e.call();  // the program's memory touched once
  std::atomic<bool> stop{false}, restoring{false};
  std::atomic<int64_t> during{0}, waited{0};
  double longest = 0.0;
  std::thread audio([&] {
    const auto period = std::chrono::microseconds(1000000LL * kBlock / 44100);
    auto next = Clock::now();
    while (!stop.load()) {
      const bool met = restoring.load();
      const double took = e.call();
      if (met) {
        if (e.waited) waited.fetch_add(1);
        longest = std::max(longest, took);
        during.fetch_add(1);
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  double shortest = 1e9;
  for (int32_t k = 0; k < 16; ++k) {
    restoring.store(true);
    const CoreStrg text = e.p->chunkText();  // what a host saves
    const std::string other = "<SETUP><SELECTEDPROGRAM> " + std::to_string(1 + (k + 1) % 2) +
                              " </SELECTEDPROGRAM></SETUP>";
    const auto start = Clock::now();
    e.p->restoreChunk(k % 2 == 0 ? CoreStrg(other.c_str()) : text);
    shortest = std::min(shortest, ms(Clock::now() - start));
    restoring.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  stop.store(true);
  audio.join();
  std::printf(
      "%lld calls during chunks, longest %.3f ms; shortest restore %.3f ms; %lld calls "
      "met a busy engine\n",
      static_cast<long long>(during.load()), longest, shortest,
      static_cast<long long>(e.p->busyCalls()));
  EXPECT_GT(during.load(), 0);
  EXPECT_EQ(waited.load(), 0) << "a process call waited for a restore";
}

// The same through the VST 2.4 interface: a host's audio thread processes 256 frames at a time
// while its other thread saves and restores chunks; no call that met a restore waited.
TEST(AudioNeverWaitsTest, AHostsAudioThreadNeverWaitsForChunks) {
  testhost::HostConfig config;
  config.recordCalls = false;
  testhost::TestHost host(config);
  SlowInstallation inst;
  ASSERT_TRUE(host.load(inst.so)) << host.error();
  auto p = host.createInstance();
  ASSERT_NE(p, nullptr) << host.error();
  p->open();
  p->setSampleRate(44100.0f);
  p->setBlockSize(kBlock);
  p->resume();
  auto select = [](int32_t location) {
    const std::string text =
        "<SETUP><SELECTEDPROGRAM> " + std::to_string(location) + " </SELECTEDPROGRAM></SETUP>";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
  };
  p->setChunk(select(1));

  std::atomic<bool> stop{false}, restoring{false};
  std::atomic<int64_t> during{0}, waited{0};
  double longest = 0.0;
  std::thread audio([&] {
    testhost::AudioBus<float> in(2, kBlock), out(2, kBlock);
    const auto period = std::chrono::microseconds(1000000LL * kBlock / 44100);
    auto next = Clock::now();
    int64_t t = 0;
    while (!stop.load()) {
      for (int32_t i = 0; i < kBlock; ++i) in.channel(0)[i] = in.channel(1)[i] = input(t + i);
      t += kBlock;
      const bool met = restoring.load();
      const int64_t before = voluntarySwitches();
      const auto start = Clock::now();
      p->processReplacing(in, out, kBlock);
      if (met) {
        longest = std::max(longest, ms(Clock::now() - start));
        if (voluntarySwitches() != before) waited.fetch_add(1);
        during.fetch_add(1);
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the program's memory touched
  double shortest = 1e9;
  for (int32_t k = 0; k < 16; ++k) {
    restoring.store(true);
    const std::vector<uint8_t> saved = p->getChunk();
    const auto start = Clock::now();
    p->setChunk(k % 2 == 0 ? select(1 + (k + 1) % 2) : saved);
    shortest = std::min(shortest, ms(Clock::now() - start));
    restoring.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  stop.store(true);
  audio.join();
  std::printf("%lld calls during chunks, longest %.3f ms; shortest restore %.3f ms\n",
              static_cast<long long>(during.load()), longest, shortest);
  EXPECT_GT(during.load(), 0);
  EXPECT_EQ(waited.load(), 0) << "a process call waited for a chunk";
  p->suspend();
  p->close();
}
