// The engine's processing thread and its lifetime: threaded and unthreaded engines against a
// direct convolution, destruction while audio runs or while a lock is held, the side-chain ring
// and the follower EVF5, the minimal block length of the slots, and the numbered settings that
// reach the convolvers and the program rate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "WaveWriter.h"
#include "base/CorePool.h"
#include "convolution/CoreCnvl.h"
#include "convolution/CoreCvls.h"
#include "docstore/CoreFsys.h"
#include "library/CoreLibr.h"
#include "modulation/CoreEnvf.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"
#include "vectors/CoreSlot.h"

namespace {

constexpr int32_t kRate = 48000;

// Decaying noise with its peak at sample 1 and zeros at the end: kernel preparation keeps it as
// it is (see the convolution path test), so the engine convolves with exactly these samples.
std::vector<double> kernel(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  std::vector<double> k(static_cast<size_t>(n), 0.0);
  const double tau = n / 5.0;
  const double scale = std::sqrt(64.0 / n);
  for (int32_t i = 2; i < n - 8; ++i) k[static_cast<size_t>(i)] = scale * u(g) * std::exp(-i / tau);
  k[1] = 0.9;
  return k;
}

std::string program(int32_t slots, const std::string& extra) {
  std::string p = "<PROGRAM><NAME> T </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>" + extra;
  for (int k = 1; k <= slots; ++k) {
    const std::string h = "H" + std::to_string(k);
    p += "<" + h +
         "><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE></COMMON>"
         "<ELEMENT><FILENAME> " + h + ".WAV </FILENAME></ELEMENT></VECTOR></ELEMENT></" + h + ">";
  }
  return p + "</PROGRAM>";
}

// One engine on a data folder whose locations 0 and 1 hold the given programs; the kernels are
// the same for every program (left and right alike).
struct Rig {
  TempDir dir;
  CorePool pool;
  CoreFsys archive{&pool};
  std::vector<std::vector<double>> kernels;
  std::unique_ptr<CorePrcs> prcs;

  Rig(const std::string& masterKeys, int32_t taps, const std::string& program0,
      const std::string& program1 = "") {
    std::string rom = "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> P0.XML </FILENAME>"
                      "</PROGRAM>";
    if (!program1.empty())
      rom += "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> P1.XML </FILENAME></PROGRAM>";
    dir.write("data/SETUP/ROM.XML", rom + "</SETUP>");
    dir.write("data/P0.XML", program0);
    if (!program1.empty()) dir.write("data/P1.XML", program1);
    for (uint32_t k = 0; k < 2; ++k) {
      kernels.push_back(kernel(taps, 100 + k));
      WaveWriter::write(dir.folder() + "data/H" + std::to_string(k + 1) + ".WAV", kRate,
                        WaveWriter::Format::kFloat64, kernels.back(), kernels.back());
    }
    const int64_t limit = 4LL * taps * 1000000 / kRate + 10000;
    const std::string master =
        "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH><LTIMED> " +
        std::to_string(limit) + " </LTIMED><LFREQD> " + std::to_string(limit) +
        " </LFREQD><HDIM> 2 </HDIM><FORCEOFFSET> 1000 </FORCEOFFSET>" + masterKeys + "</MASTER>";
    prcs = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), kRate, nullptr,
                                      CoreStrg("Ostrel3"), &archive, CoreStrg(master.c_str()));
    EXPECT_FALSE(prcs->failed());
    prcs->setBootPending(false);
    EXPECT_TRUE(prcs->library()->readBank(CoreStrg("ROM.XML"), 0, true));
  }
  bool load(int32_t location) {
    const bool loaded = prcs->loadProgram(location);
    prcs->stop(false, 0, true, false);
    return loaded;
  }
  // The delay from input to output: the delay compensation less the slot offset in use.
  int32_t delay() const { return prcs->delayCompensation() - prcs->offsetInUse(); }
};

std::vector<double> noise(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  return v;
}

// Left output of a mono-in-both-channels signal through host blocks of 1 .. maxBlock frames.
std::vector<double> render(CorePrcs& p, const std::vector<double>& x, int32_t maxBlock) {
  std::mt19937 g(5);
  std::uniform_int_distribution<int32_t> len(1, maxBlock);
  std::vector<double> il(x), ir(x), ol(x.size()), orr(x.size());
  for (size_t at = 0; at < x.size();) {
    const int32_t m = static_cast<int32_t>(std::min<size_t>(x.size() - at, len(g)));
    double* ins[2] = {il.data() + at, ir.data() + at};
    double* outs[2] = {ol.data() + at, orr.data() + at};
    p.process(ins, outs, 2, m, true);
    at += static_cast<size_t>(m);
  }
  return ol;
}

// h1 * x + h2 * x^2 at t, by direct convolution.
double direct(const std::vector<std::vector<double>>& h, const std::vector<double>& x, int64_t t) {
  long double y = 0.0L;
  for (size_t k = 0; k < h.size(); ++k)
    for (int64_t j = 0; j < static_cast<int64_t>(h[k].size()) && j <= t; ++j) {
      const long double v = x[static_cast<size_t>(t - j)];
      y += static_cast<long double>(h[k][static_cast<size_t>(j)]) * (k == 0 ? v : v * v);
    }
  return static_cast<double>(y);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(EngineThreadTest, ThreadedEngineMatchesUnthreadedOneBlockLater) {
  // Two slots on the chained transform variant: a plan, a ring and a chain buffer per
  // convolver, made on the processing thread when threaded. A threshold of 64 samples below the
  // latency (the transform's block) puts the convolution on the processing thread.
  constexpr int32_t kDsp = 256;
  const std::string keys = "<DSPBUFFER> 256 </DSPBUFFER><OTIMED> 11 </OTIMED><AUTOTHREAD> 0 "
                           "</AUTOTHREAD><THREADSMINDIM> 64 </THREADSMINDIM>";
  Rig plain(keys, 2048, program(2, ""));
  Rig threaded(keys + "<THREADS> 2 </THREADS>", 2048, program(2, ""));
  ASSERT_TRUE(plain.load(0));
  ASSERT_TRUE(threaded.load(0));
  EXPECT_FALSE(plain.prcs->threadMode());
  EXPECT_TRUE(threaded.prcs->threaded());
  EXPECT_TRUE(threaded.prcs->threadMode());
  for (CorePrcs* p : {plain.prcs.get(), threaded.prcs.get()}) {
    EXPECT_EQ(p->convolvers()->entry(0).variant, 11);
    EXPECT_EQ(p->convolvers()->entry(1).variant, 11);
    EXPECT_TRUE(p->convolver(0)->loaded());
    EXPECT_TRUE(p->convolver(1)->loaded());
  }
  // The threaded path runs one processing block behind.
  EXPECT_EQ(threaded.delay(), plain.delay() + kDsp);

  const size_t n = 12 * 256 + 3 * kDsp + 2048 + 1500 + 2000;
  const std::vector<double> x = noise(n, 9);
  const std::vector<double> a = render(*plain.prcs, x, 200);
  const std::vector<double> b = render(*threaded.prcs, x, 200);
  double worstDirect = 0.0, worstPair = 0.0, peak = 0.0;
  for (size_t t = n - 1500; t < n; ++t) {
    const double e = direct(plain.kernels, x, static_cast<int64_t>(t) - plain.delay());
    peak = std::max(peak, std::fabs(e));
    worstDirect = std::max(worstDirect, std::fabs(a[t] - e));
    worstPair = std::max(worstPair, std::fabs(b[t] - a[t - kDsp]));
  }
  ASSERT_GT(peak, 0.01);
  EXPECT_LT(worstDirect / peak, 1e-7);
  EXPECT_LT(worstPair / peak, 1e-12);
}

TEST(EngineThreadTest, ShutDownWhileTheAudioThreadProcessesIsBounded) {
  Rig rig("<DSPBUFFER> 256 </DSPBUFFER><OTIMED> 11 </OTIMED><AUTOTHREAD> 0 </AUTOTHREAD>"
          "<THREADSMINDIM> 64 </THREADSMINDIM><THREADS> 2 </THREADS>",
          2048, program(2, ""));
  ASSERT_TRUE(rig.load(0));
  ASSERT_TRUE(rig.prcs->threadMode());
  CorePrcs& p = *rig.prcs;
  std::atomic<bool> quit{false};
  std::atomic<int64_t> calls{0};
  std::thread audio([&] {
    std::vector<float> il(128, 0.25f), ir(128, -0.25f), ol(128), orr(128);
    float* ins[2] = {il.data(), ir.data()};
    float* outs[2] = {ol.data(), orr.data()};
    while (!quit.load()) {
      p.process(ins, outs, 2, 128, true);
      ++calls;
    }
  });
  while (calls.load() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto began = std::chrono::steady_clock::now();
  p.shutDown();
  EXPECT_LT(seconds(began), 2.0);
  // The audio goes on through the stopped path; nothing restarts the released convolvers.
  const int64_t after = calls.load();
  while (calls.load() < after + 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  p.stop(false, 0, true, false);
  EXPECT_TRUE(p.stopped());
  quit = true;
  audio.join();
  EXPECT_FALSE(p.convolver(0)->loaded());
  EXPECT_EQ(p.convolver(0)->variant(), -1);
  const auto destroyed = std::chrono::steady_clock::now();
  rig.prcs.reset();
  EXPECT_LT(seconds(destroyed), 1.0);
}

TEST(EngineThreadTest, ShutDownTakesLocksThatAreNeverGivenBack) {
  // A host call and a processing job that never end hold the two locks: each is waited for
  // 2000 ms and then taken anyway, and the convolvers are released all the same.
  Rig rig("<DSPBUFFER> 256 </DSPBUFFER><OTIMED> 11 </OTIMED><THREADS> 2 </THREADS>", 2048,
          program(1, ""));
  ASSERT_TRUE(rig.load(0));
  CorePrcs& p = *rig.prcs;
  std::atomic<bool> held{false}, giveBack{false};
  std::thread stuck([&] {
    p.processingLock().acquire();
    p.jobLock().acquire();
    held = true;
    while (!giveBack.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p.jobLock().release();
    p.processingLock().release();
  });
  while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto began = std::chrono::steady_clock::now();
  p.shutDown();
  const double took = seconds(began);
  EXPECT_GE(took, 3.9);
  EXPECT_LT(took, 6.0);
  EXPECT_FALSE(p.convolver(0)->loaded());
  giveBack = true;
  stuck.join();
  // The holder gave the locks back: they are free again, once.
  EXPECT_EQ(p.processingLock().counter(), 1);
  EXPECT_EQ(p.jobLock().counter(), 1);
}

TEST(EngineThreadTest, SideChainFeedsTheFifthFollower) {
  // EVF5 alone: the side chain is wanted only with the permission on.
  const std::string follower =
      "<EVF5><MINATTACK> 1000 </MINATTACK><MAXATTACK> 1000 </MAXATTACK><MINRELEASE> 1000 "
      "</MINRELEASE><MAXRELEASE> 1000 </MAXRELEASE><OUTPUTBALANCE> -1 </OUTPUTBALANCE>"
      "<EXP> 2 </EXP></EVF5>";
  Rig rig("<DSPBUFFER> 256 </DSPBUFFER>", 256, program(1, follower), program(1, ""));
  CorePrcs& p = *rig.prcs;
  ASSERT_TRUE(rig.load(0));
  ASSERT_TRUE(p.program()->evf(4).active());
  EXPECT_FALSE(p.getFlag(CorePrcs::kSideChainActive));
  const int32_t without = p.get32(CorePrcs::kPoolAllocated);

  p.setFlag(CorePrcs::kSideChainPermission, true);
  ASSERT_TRUE(rig.load(0));
  EXPECT_TRUE(p.getFlag(CorePrcs::kSideChainActive));
  EXPECT_GE(p.get32(CorePrcs::kPoolAllocated) - without,
            2 * p.ringLength() * static_cast<int32_t>(sizeof(double)));

  // Loud main inputs with a silent side chain leave EVF5 at rest; a loud side chain moves it.
  constexpr int32_t kFrames = 4096;
  std::vector<float> loud(kFrames, 0.5f), quiet(kFrames, 0.0f), ol(kFrames), orr(kFrames);
  std::vector<float> l1(loud), r1(loud), l2(quiet), r2(quiet);
  float* outs[2] = {ol.data(), orr.data()};
  float* mainOnly[4] = {l1.data(), r1.data(), l2.data(), r2.data()};
  p.process(mainOnly, outs, 4, kFrames, true);
  EXPECT_EQ(p.program()->evf(4).level(), 0.0);
  float* sideOnly[4] = {l2.data(), r2.data(), l1.data(), r1.data()};
  p.process(sideOnly, outs, 4, kFrames, true);
  EXPECT_GT(p.program()->evf(4).level(), 0.1);
  // Two channels from the host: only inputs 1 and 2 exist and only they are read.
  float* two[2] = {l2.data(), r2.data()};
  p.process(two, outs, 2, kFrames, true);

  // A program without EVF5 (nor EVF1, whose settings it would take) returns the ring.
  ASSERT_TRUE(rig.load(1));
  EXPECT_FALSE(p.program()->evf(4).active());
  EXPECT_FALSE(p.getFlag(CorePrcs::kSideChainActive));
  EXPECT_EQ(p.get32(CorePrcs::kPoolAllocated), without);
}

TEST(EngineThreadTest, SlotsAreBuiltForTheGranularityOfTheirVariants) {
  struct Case {
    const char* otimed;
    const char* extra;  // program elements
    int32_t minBlock;
  };
  const Case cases[] = {
      {"3", "", 2},                          // time domain
      {"11", "", 128},                       // processor transforms
      {"3", "<FORCEOT2> 1 </FORCEOT2>", 128},  // the slots run OFREQD
      {"12", "", 128},                       // no GPU here: falls back to OFREQD
  };
  for (const Case& c : cases) {
    Rig rig(std::string("<DSPBUFFER> 4096 </DSPBUFFER><OTIMED> ") + c.otimed + " </OTIMED>", 64,
            program(1, c.extra));
    ASSERT_TRUE(rig.load(0)) << c.otimed << c.extra;
    const CoreSlot& s = rig.prcs->program()->slot(0);
    EXPECT_EQ(s.minBlock, c.minBlock) << c.otimed << c.extra;
    // The 64-tap kernel's block (64 / 4 = 16) is held up to the minimal block.
    EXPECT_EQ(s.iVirn3blockdim, std::max(16, c.minBlock)) << c.otimed << c.extra;
  }
}

TEST(EngineThreadTest, NumberedSettingsReachTheEngine) {
  // PROGRAMRATE 3000 us at 48 kHz: 144 samples, a whole number of 64-sample blocks: 192.
  Rig rig("<DSPBUFFER> 64 </DSPBUFFER><PROGRAMRATE> 3000 </PROGRAMRATE><OTIMED> 3 </OTIMED>", 256,
          program(1, ""));
  CorePrcs& p = *rig.prcs;
  ASSERT_TRUE(rig.load(0));
  struct Step {
    const char* what;
    std::function<void()> set;
    std::function<bool()> holds;
  };
  const Step steps[] = {
      {"10 tick period", [] {}, [&] { return p.get32(CorePrcs::kTickPeriod) == 192; }},
      {"14 kernel set (no switching)", [] {},
       [&] { return p.getReal(CorePrcs::kKernelSet) == 1.0; }},
      {"45 quality 3: 192 / 3 = 64", [&] { p.set16(CorePrcs::kExportQuality, 3); },
       [&] {
         return p.get16(CorePrcs::kExportQuality) == 3 && p.fastPeriod() == 64 &&
                p.slowPeriod() == 192;
       }},
      {"50 transform variant", [&] { p.set16(CorePrcs::kOTimeD, 11); },
       [&] {
         return p.get16(CorePrcs::kOTimeD) == 11 && p.convolver(0)->variant() == 11 &&
                p.convolver(0)->loaded() && p.convolvers()->latency() > 2;
       }},
      {"50 zero keeps it", [&] { p.set16(CorePrcs::kOTimeD, 0); },
       [&] { return p.get16(CorePrcs::kOTimeD) == 11 && p.convolver(0)->variant() == 11; }},
      {"50 back to the time domain", [&] { p.set16(CorePrcs::kOTimeD, 3); },
       [&] { return p.convolver(0)->variant() == 3 && p.convolvers()->latency() == 1; }},
      {"51 second library refused", [&] { p.set16(CorePrcs::kOFreqD, 6); },
       [&] { return p.get16(CorePrcs::kOFreqD) == 11; }},
      {"51 GPU refused", [&] { p.set16(CorePrcs::kOFreqD, 12); },
       [&] { return p.get16(CorePrcs::kOFreqD) == 11; }},
      {"51 time domain refused", [&] { p.set16(CorePrcs::kOFreqD, 3); },
       [&] { return p.get16(CorePrcs::kOFreqD) == 11; }},
      {"51 variant 9 taken", [&] { p.set16(CorePrcs::kOFreqD, 9); },
       [&] { return p.get16(CorePrcs::kOFreqD) == 9 && p.convolver(0)->fallback() == 9; }},
      {"35 no drop", [&] { p.setFlag(CorePrcs::kNoDrop, true); },
       [&] { return p.getFlag(CorePrcs::kNoDrop) && p.program()->header.invisibleThread; }},
      {"35 off again", [&] { p.setFlag(CorePrcs::kNoDrop, false); },
       [&] { return !p.getFlag(CorePrcs::kNoDrop) && !p.program()->header.invisibleThread; }},
  };
  for (const Step& s : steps) {
    s.set();
    EXPECT_TRUE(s.holds()) << s.what;
  }

  // 219: the meters' levels in dB as the last refresh read them.
  p.configureMeters(2, true);
  std::vector<float> l(4096, 0.5f), r(4096, 0.25f), ol(4096), orr(4096);
  float* ins[2] = {l.data(), r.data()};
  float* outs[2] = {ol.data(), orr.data()};
  p.process(ins, outs, 2, 4096, true);
  ASSERT_TRUE(p.getFlag(CorePrcs::kRefreshReadings));
  for (int32_t i = 0; i < 2; ++i) {
    const double level = p.meterOutput(i);
    ASSERT_GT(level, 0.0) << i;
    EXPECT_DOUBLE_EQ(p.getReal(CorePrcs::kMeterLevel, i), 20.0 * std::log10(level)) << i;
  }
  EXPECT_GT(p.getReal(CorePrcs::kMeterLevel, 0), p.getReal(CorePrcs::kMeterLevel, 1));
  EXPECT_DOUBLE_EQ(p.getReal(CorePrcs::kMeterLevel, 7), -192.64);
}
