// Loading library locations into the engine: a loose program with its kernel file, the INIT
// fallback for an empty location, and the release of the kernel files' bytes after a load.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "WaveWriter.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "library/CoreLibr.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "RuntimeHelp.h"
#include "support/TempDir.h"
#include "vectors/CoreSlot.h"

namespace {

std::string program(const std::string& name, const std::string& kernel) {
  return runtimetest::oneKernelProgram(name, kernel);
}

// A decaying response with its peak at sample 10.
std::vector<double> response(int32_t n, double scale) {
  std::vector<double> v(static_cast<size_t>(n), 0.0);
  for (int32_t i = 10; i < n; ++i) v[static_cast<size_t>(i)] = scale * std::exp(-(i - 10) / 40.0);
  return v;
}

struct Rig {
  TempDir dir;
  CorePool pool;
  CoreFsys archive{&pool};
  std::unique_ptr<CorePrcs> prcs;
  Rig() {
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> TEST.XML </FILENAME></PROGRAM></SETUP>");
    dir.write("data/INIT.XML", program("Init", "UNIT.WAV"));
    dir.write("data/TEST.XML", program("Test One", "K1.WAV"));
    WaveWriter::write(dir.folder() + "data/UNIT.WAV", 44100, WaveWriter::Format::kInt24,
                      response(64, 0.5), response(64, 0.5));
    WaveWriter::write(dir.folder() + "data/K1.WAV", 44100, WaveWriter::Format::kInt24,
                      response(300, 0.8), response(300, 0.7));
    const std::string master =
        "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
        "<SETUPROMNAME> ROM.XML </SETUPROMNAME><DSPBUFFER> 256 </DSPBUFFER></MASTER>";
    prcs = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), 44100, nullptr,
                                      CoreStrg("Ostrel3"), &archive, CoreStrg(master.c_str()));
    prcs->setBootPending(false);
    prcs->library()->readBank(CoreStrg("ROM.XML"), 0, true);
  }
};

}  // namespace

TEST(ProgramLoadTest, LoosePrograms) {
  Rig r;
  CorePrcs& p = *r.prcs;
  ASSERT_FALSE(p.failed());
  ASSERT_TRUE(p.library()->used(0));
  ASSERT_TRUE(p.library()->used(1));
  ASSERT_TRUE(p.loadProgram(1));
  EXPECT_FALSE(p.fellBack());
  EXPECT_TRUE(p.program()->loaded);
  EXPECT_STREQ(p.program()->header.name.text(), "Test One");
  EXPECT_STREQ(p.statusLine().text(), "Test One");
  EXPECT_EQ(p.activeSlots(), 1);
  EXPECT_TRUE(p.program()->slot(0).used);
  // The kernel file was read from the program's folder, and its bytes are gone after the load.
  const int32_t item = p.files()->findItem(CoreStrg("K1.WAV"));
  ASSERT_GE(item, 0);
  EXPECT_FALSE(p.files()->isCached(item));
  // The stopped state is as it was before the load.
  EXPECT_TRUE(p.stopped());
}

TEST(ProgramLoadTest, EmptyLocationFallsBackToInit) {
  Rig r;
  CorePrcs& p = *r.prcs;
  EXPECT_TRUE(p.loadProgram(7));
  EXPECT_TRUE(p.fellBack());
  EXPECT_STREQ(p.program()->header.name.text(), "Init");
  // A program whose kernel file is missing falls back the same way.
  r.dir.write("data/TEST.XML", program("Test One", "GONE.WAV"));
  r.prcs->library()->readBank(CoreStrg("ROM.XML"), 0, true);
  EXPECT_TRUE(p.loadProgram(1));
  EXPECT_TRUE(p.fellBack());
  EXPECT_STREQ(p.program()->header.name.text(), "Init");
}

TEST(ProgramLoadTest, LoadedKernelConvolvesTheInput) {
  // The liquid smoothing keeps at least 1 % of the old blend per tick, so the kernel settles over
  // the first ticks. From then on the engine's output is the input convolved with the kernel its
  // convolver reads, after the engine's delay (processing buffer plus look-ahead, less the
  // kernels' leading offset) and the gains.
  Rig r;
  CorePrcs& p = *r.prcs;
  ASSERT_TRUE(p.loadProgram(1));
  p.stop(false, 0, true, false);
  CoreSlot::Faded& f = p.program()->slot(0).faded(0);
  ASSERT_NE(f.left, nullptr);
  const double* kl = static_cast<const double*>(f.left);
  const double* kr = static_cast<const double*>(f.right);
  const int32_t delay =
      p.master().processingBuffer + p.master().lookAheadSamples - p.offsetInUse();
  const double g = 4.0 * p.getReal(CorePrcs::kUserControlActive, 8) *
                   p.getReal(CorePrcs::kUserControlActive, 9);
  const int32_t n = 6000;
  std::vector<double> l(n), rr(n), ol(n), orr(n);
  for (int32_t i = 0; i < n; ++i) {
    l[i] = 0.01 * std::sin(0.05 * i) + 0.004 * std::cos(0.31 * i);
    rr[i] = -0.5 * l[i];
  }
  const std::vector<double> inL(l), inR(rr);
  for (int32_t at = 0; at < n; at += 700) {
    const int32_t m = std::min(700, n - at);
    double* ins[2] = {l.data() + at, rr.data() + at};
    double* outs[2] = {ol.data() + at, orr.data() + at};
    p.process(ins, outs, 2, m, true);
  }
  for (int32_t t = delay + 2000; t < n; ++t) {
    long double el = 0.0L, er = 0.0L;
    for (int32_t j = 0; j < f.length && j <= t - delay; ++j) {
      el += static_cast<long double>(kl[j]) * inL[static_cast<size_t>(t - delay - j)];
      er += static_cast<long double>(kr[j]) * inR[static_cast<size_t>(t - delay - j)];
    }
    ASSERT_NEAR(ol[t], g * static_cast<double>(el), 1e-12) << t;
    ASSERT_NEAR(orr[t], g * static_cast<double>(er), 1e-12) << t;
  }
}

TEST(ProgramLoadTest, MidiMixEventFallsDueAtTheSecondTick) {
  // A vector keyed by MIX1 between a quiet and a loud single-tap kernel; a controller event for
  // MIX1 with a delta of 100 frames, ticks every 64 samples: the first tick reduces the delta to
  // 36, the second applies it, so the second block of the stream already hears the loud kernel.
  TempDir dir;
  dir.write("data/SETUP/ROM.XML",
            "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> MIX.XML </FILENAME></PROGRAM>"
            "</SETUP>");
  dir.write("data/MIX.XML",
            "<PROGRAM><NAME> Mix </NAME><MIX1> -1 </MIX1><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>"
            "<H1><ELEMENT>"
            "<VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 1 </MAXVALUE></COMMON>"
            "<ELEMENT><FILENAME> QUIET.WAV </FILENAME><WEIGHT> 0 </WEIGHT></ELEMENT>"
            "<ELEMENT><FILENAME> LOUD.WAV </FILENAME><WEIGHT> 1 </WEIGHT></ELEMENT></VECTOR>"
            "<CONTROL><SOURCE> MIX1 </SOURCE></CONTROL></ELEMENT></H1></PROGRAM>");
  std::vector<double> quiet(12, 0.0), loud(12, 0.0);
  quiet[1] = 0.1;
  loud[1] = 0.9;
  WaveWriter::write(dir.folder() + "data/QUIET.WAV", 44100, WaveWriter::Format::kFloat64, quiet,
                    quiet);
  WaveWriter::write(dir.folder() + "data/LOUD.WAV", 44100, WaveWriter::Format::kFloat64, loud,
                    loud);
  CorePool pool;
  CoreFsys archive{&pool};
  CorePrcs p(&pool, CoreStrg(dir.folder().c_str()), 44100, nullptr, CoreStrg("Ostrel3"), &archive,
             CoreStrg("<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
                      "<DSPBUFFER> 64 </DSPBUFFER><PROGRAMRATE> 1000 </PROGRAMRATE></MASTER>"));
  p.setBootPending(false);
  p.library()->readBank(CoreStrg("ROM.XML"), 0, true);
  ASSERT_TRUE(p.loadProgram(0));
  p.stop(false, 0, true, false);
  ASSERT_EQ(p.currentPeriod(), 64);
  // MIX1's preset (-1, the bottom of its range) selects the quiet kernel; let the blend settle.
  std::vector<double> l(256, 0.5), r(256, 0.5), ol(256), orr(256);
  double* ins[2] = {l.data(), r.data()};
  double* outs[2] = {ol.data(), orr.data()};
  for (int i = 0; i < 16; ++i) p.process(ins, outs, 2, 64, true);
  const int64_t before = p.ticks();
  // The next processed sample reaches the host processingLead() samples after the next output
  // sample; the first tick after the event falls tickCountdown() samples into the processing.
  const size_t firstTick =
      static_cast<size_t>(p.processingLead() + std::max<int64_t>(0, p.tickCountdown()));
  const uint32_t controller = 0u | (176u << 8) | (127u << 16) | (127u << 24);
  p.set32(CorePrcs::kMidiEvent, static_cast<int32_t>(controller), 100);
  EXPECT_EQ(p.queuedMidi(), 1);
  // Calls of 256 frames: each a job of four blocks with a tick at the start of each.
  std::vector<double> stream;
  for (int i = 0; i < 8; ++i) {
    p.process(ins, outs, 2, 256, true);
    stream.insert(stream.end(), ol.begin(), ol.end());
  }
  EXPECT_EQ(p.queuedMidi(), 0);
  EXPECT_GE(p.ticks() - before, 4);
  // The block after the first tick still plays the quiet kernel; the one after the second tick
  // the loud one (99 % of it: the liquid smoothing keeps 1 % per tick), from its second sample
  // on, as the tap sits one sample into the kernel.
  const size_t loudFrom = firstTick + 64 + 1;
  const double quietOut = 0.5 * 0.1, loudOut = 0.5 * (0.99 * 0.9 + 0.01 * 0.1);
  EXPECT_NEAR(stream[firstTick + 1], quietOut, 1e-12);
  EXPECT_NEAR(stream[loudFrom - 1], quietOut, 1e-12);
  EXPECT_NEAR(stream[loudFrom], loudOut, 1e-12);
  EXPECT_NEAR(stream[loudFrom + 32], loudOut, 1e-12);
}
