// Edits and program settings around the convolution: free parameters evaluated after a host
// parameter change, the trim compensation only for named trim sources, the master HDIM bound on
// the harmonic convolvers (0 runs none), and a convolver set-up failure after a good read, which
// falls back to INIT like every other failed load.
//
// The programs play single-tap kernels (0.9 at sample 1, or 0.1), so that a constant input settles to an
// output worked out by hand: input x tap x gains, plus the dry signal where a program has one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "WaveWriter.h"
#include "base/CorePool.h"
#include "base/CoreSpin.h"
#include "docstore/CoreFsys.h"
#include "library/CoreLibr.h"
#include "modulation/CoreSrct.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"
#include "vectors/CoreKmix.h"

namespace {

constexpr double kTap = 0.9;
constexpr double kInput = 0.25;
constexpr double kTrimUnit = 65463.61740672747;

std::string slot(int32_t k, const std::string& file) {
  const std::string h = "H" + std::to_string(k);
  return "<" + h +
         "><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE></COMMON>"
         "<ELEMENT><FILENAME> " +
         file + " </FILENAME></ELEMENT></VECTOR></ELEMENT></" + h + ">";
}

// Both gains at 0 dB; header holds further program tags; slots harmonic slots on TAP.WAV.
std::string program(const std::string& name, const std::string& header, int32_t slots = 1) {
  std::string p = "<PROGRAM><NAME> " + name + " </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>" +
                  header;
  for (int32_t k = 1; k <= slots; ++k) p += slot(k, "TAP.WAV");
  return p + "</PROGRAM>";
}

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Location 0 is INIT (one slot), location 1 the program under test.
struct Rig {
  TempDir dir;
  CorePool pool;
  CoreFsys archive{&pool};
  std::unique_ptr<CorePrcs> prcs;
  explicit Rig(const std::string& test, const std::string& master = "", int32_t rate = 44100) {
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> TEST.XML </FILENAME></PROGRAM>"
              "</SETUP>");
    dir.write("data/INIT.XML", program("Init", ""));
    dir.write("data/TEST.XML", test);
    std::vector<double> tap(12, 0.0), soft(12, 0.0);
    tap[1] = kTap;
    soft[1] = 0.1;
    WaveWriter::write(dir.folder() + "data/TAP.WAV", rate, WaveWriter::Format::kFloat64, tap, tap);
    WaveWriter::write(dir.folder() + "data/SOFT.WAV", rate, WaveWriter::Format::kFloat64, soft,
                      soft);
    const std::string text =
        "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
        "<DSPBUFFER> 64 </DSPBUFFER><PROGRAMRATE> 1000 </PROGRAMRATE>" +
        master + "</MASTER>";
    prcs = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), rate, nullptr,
                                      CoreStrg("Ostrel3"), &archive, CoreStrg(text.c_str()));
    prcs->setBootPending(false);
    prcs->library()->readBank(CoreStrg("ROM.XML"), 0, true);
  }
  // Loads location 1 and starts the engine; answers whether the program itself loaded.
  bool start() {
    const bool loaded = prcs->loadProgram(1);
    prcs->stop(false, 0, true, false);
    return loaded && !prcs->fellBack();
  }
  // The left output of a stereo input (right = left) in host blocks of 256 frames.
  std::vector<double> render(const std::vector<double>& in) {
    std::vector<double> out(in.size()), l(256), r(256), ol(256), orr(256);
    for (size_t at = 0; at < in.size(); at += 256) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(256, in.size() - at));
      for (int32_t i = 0; i < n; ++i) l[i] = r[i] = in[at + i];
      double* ins[2] = {l.data(), r.data()};
      double* outs[2] = {ol.data(), orr.data()};
      prcs->process(ins, outs, 2, n, true);
      for (int32_t i = 0; i < n; ++i) out[at + i] = ol[i];
    }
    return out;
  }
  // The output once a constant input has gone through the kernels and their blend has settled.
  double settledLevel() {
    return render(std::vector<double>(64 * 80, kInput)).back();
  }
};

}  // namespace

TEST(ParameterTrimHdimTest, HostParameterChangeEvaluatesTheFreeParameters) {
  // PRM1 follows MIX1 through operator "a" and drives the dry control (range 0 .. 1): the dry
  // gain is (MIX1 + 1) / 2, that is the normalised value of MIX1.
  Rig rig(program("Prm",
                  "<MIX1> 0 </MIX1><GAINDRYFACTOR> 0 </GAINDRYFACTOR>"
                  "<GAINDRYSOURCE> PRM1 </GAINDRYSOURCE><DISPLAY><PRM1><A> MIX1 </A><FUN> a </FUN>"
                  "<LABEL> Dry </LABEL><PRELABEL> 1 </PRELABEL><VISIBLE> 1 </VISIBLE>"
                  "<MINVALUE> 0 </MINVALUE><MAXVALUE> 10 </MAXVALUE></PRM1></DISPLAY>"));
  ASSERT_TRUE(rig.start());
  CorePrcs& p = *rig.prcs;
  CoreProg& prog = *p.program();
  // Nothing has evaluated PRM1 yet: it sits at 0, the dry control at 0.5.
  EXPECT_NEAR(rig.settledLevel(), kInput * kTap + kInput * 0.5, 1e-12);
  EXPECT_EQ(prog.dryControl().value(), 0.5);

  struct Step {
    double normalized;  // MIX1 as the host sets it
    CoreSpin* held;     // a lock the audio path holds meanwhile: the pass is skipped
    double prm1;        // PRM1's source right after the change
  };
  const Step steps[] = {{0.9, nullptr, 0.8},
                        {0.3, &p.processingLock(), 0.8},
                        {0.2, &p.jobLock(), 0.8},
                        {0.3, nullptr, -0.4},
                        {1.0, nullptr, 1.0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.normalized);
    if (s.held) s.held->acquire();
    p.setReal(CorePrcs::kUserControlLive, s.normalized, 0);
    if (s.held) s.held->release();
    EXPECT_NEAR(prog.sources().value(CoreSrct::kPrm1), s.prm1, 1e-12);
    if (s.held) continue;
    EXPECT_NEAR(prog.prm(0).displayValue(), 10.0 * s.normalized, 1e-12);
    // The next ticks give the dry control its new value, and the output the new dry level.
    EXPECT_NEAR(rig.settledLevel(), kInput * kTap + kInput * s.normalized, 1e-12);
    EXPECT_NEAR(prog.dryControl().value(), s.normalized, 1e-12);
  }
}

TEST(ParameterTrimHdimTest, HostParameterChangesWhileTheThreadedEngineRuns) {
  // The host's audio thread processes without pause while another thread moves MIX1: each
  // change evaluates the parameters only when the engine is free at that moment, and never
  // waits for it. Once the audio stops, a change evaluates at once.
  Rig rig(program("Prm",
                  "<MIX1> 0 </MIX1><GAINDRYFACTOR> 0 </GAINDRYFACTOR>"
                  "<GAINDRYSOURCE> PRM1 </GAINDRYSOURCE><DISPLAY><PRM1><A> MIX1 </A>"
                  "<FUN> a </FUN></PRM1></DISPLAY>"),
          "<THREADS> 2 </THREADS><AUTOTHREAD> 0 </AUTOTHREAD><THREADSMINDIM> 16 </THREADSMINDIM>");
  ASSERT_TRUE(rig.start());
  CorePrcs& p = *rig.prcs;
  ASSERT_TRUE(p.threaded());
  std::atomic<bool> quit{false};
  std::thread audio([&] {
    std::vector<double> l(128, kInput), r(128, kInput), ol(128), orr(128);
    double* ins[2] = {l.data(), r.data()};
    double* outs[2] = {ol.data(), orr.data()};
    while (!quit.load()) p.process(ins, outs, 2, 128, true);
  });
  for (int32_t i = 0; i < 400; ++i) {
    p.setReal(CorePrcs::kUserControlLive, (i % 10) / 10.0, 0);
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  quit = true;
  audio.join();
  p.setReal(CorePrcs::kUserControlLive, 0.75, 0);
  EXPECT_NEAR(p.program()->sources().value(CoreSrct::kPrm1), 0.5, 1e-12);
  rig.settledLevel();
  EXPECT_NEAR(p.program()->dryControl().value(), 0.75, 1e-12);
}

TEST(ParameterTrimHdimTest, EditsLeaveTheKernelSetSwitchingAlone) {
  // Slot 0 switches between its kernel sets (SMOOTH 0) at every tick of 896 samples, and MIX1
  // moves it from the loud to the soft kernel. The pass after an edit of another control (MIX8)
  // runs a tick of length 0, which is no program-rate step: the cross-fades, and so the output,
  // are those of the same run without the edits.
  const std::string text =
      program("Switch",
              "<MIX1> -1 </MIX1><SMOOTH> 0 </SMOOTH><PROGRAMRATE> 20000 </PROGRAMRATE>"
              "<H1><ELEMENT><VECTOR><COMMON><MINVALUE> -1 </MINVALUE><MAXVALUE> 1 </MAXVALUE>"
              "</COMMON><ELEMENT><FILENAME> TAP.WAV </FILENAME><WEIGHT> -1 </WEIGHT></ELEMENT>"
              "<ELEMENT><FILENAME> SOFT.WAV </FILENAME><WEIGHT> 1 </WEIGHT></ELEMENT></VECTOR>"
              "<CONTROL><SOURCE> MIX1 </SOURCE></CONTROL></ELEMENT></H1>",
              0);
  auto run = [&](bool edits) {
    Rig rig(text);
    EXPECT_TRUE(rig.start());
    EXPECT_TRUE(rig.prcs->program()->mixer->switching());
    std::vector<double> out;
    for (int32_t b = 0; b < 200; ++b) {
      if (b == 40) rig.prcs->setReal(CorePrcs::kUserControlLive, 1.0, 0);
      if (edits && b > 40) rig.prcs->setReal(CorePrcs::kUserControlLive, 0.5, 7);
      const std::vector<double> y = rig.render(std::vector<double>(64, kInput));
      out.insert(out.end(), y.begin(), y.end());
    }
    return out;
  };
  const std::vector<double> plain = run(false);
  // The soft kernel has taken over by the end.
  EXPECT_NEAR(plain.back(), kInput * 0.1, 1e-12);
  EXPECT_EQ(run(true), plain);
}

TEST(ParameterTrimHdimTest, TrimCompensationOnlyForNamedTrimSources) {
  // A named trim source compensates by its value x 65463.6...: MIX1 (or MIX2) preset so that the
  // trim control (range 0 .. 1) reads 2 / 65463.6... doubles the input gain (halves the output
  // gain). A constant, "OFF" or no source leaves the plain gains.
  const std::string mix = number(4.0 / kTrimUnit - 1.0);
  const double plain = kInput * kTap;
  struct Case {
    const char* what;
    std::string header;
    double level;
  };
  const Case cases[] = {
      {"no trim", "", plain},
      {"constant input trim", "<GAINPADINTRIMSOURCE> 0.5 </GAINPADINTRIMSOURCE>", plain},
      {"constant output trim", "<GAINPADOUTTRIMSOURCE> 0.5 </GAINPADOUTTRIMSOURCE>", plain},
      {"constant trims", "<GAINPADINTRIMSOURCE> 1 </GAINPADINTRIMSOURCE>"
                         "<GAINPADOUTTRIMSOURCE> -0.75 </GAINPADOUTTRIMSOURCE>", plain},
      {"input trim off", "<GAINPADINTRIMSOURCE> OFF </GAINPADINTRIMSOURCE>", plain},
      {"named input trim", "<MIX1> " + mix + " </MIX1><GAINPADINTRIMSOURCE> MIX1 </GAINPADINTRIMSOURCE>",
       2.0 * plain},
      {"named output trim", "<MIX2> " + mix + " </MIX2><GAINPADOUTTRIMSOURCE> MIX2 </GAINPADOUTTRIMSOURCE>",
       0.5 * plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(program("Trim", c.header));
    ASSERT_TRUE(rig.start());
    EXPECT_NEAR(rig.settledLevel(), c.level, 1e-9 * c.level);
    EXPECT_FALSE(rig.prcs->overload());
  }
}

TEST(ParameterTrimHdimTest, MasterHdimBoundsTheHarmonicConvolvers) {
  // A program of two harmonic slots with kernel-set switching (SMOOTH 0) and a dry signal at
  // 0 dB. Master HDIM 0 runs no slot and no switching: the output is the dry signal alone, the
  // input delayed by the delay compensation. The program's own HDIM below 1 runs every slot the
  // master allows.
  struct Case {
    int32_t masterHdim;
    int32_t programHdim;
    int32_t slots;
  };
  const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {2, 1, 1}, {5, 0, 2}};
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  std::vector<double> in(4000);
  for (double& v : in) v = u(g);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.masterHdim) + " " + std::to_string(c.programHdim));
    Rig rig(program("Two",
                    "<SMOOTH> 0 </SMOOTH><GAINDRYFACTOR> 0 </GAINDRYFACTOR><HDIM> " +
                        std::to_string(c.programHdim) + " </HDIM>",
                    2),
            "<HDIM> " + std::to_string(c.masterHdim) + " </HDIM>");
    ASSERT_TRUE(rig.start());
    CorePrcs& p = *rig.prcs;
    EXPECT_EQ(p.activeSlots(), c.slots);
    EXPECT_EQ(p.program()->mixer->switching(), c.slots > 0);
    const std::vector<double> out = rig.render(in);
    const size_t delay = static_cast<size_t>(p.delayCompensation());
    bool dryOnly = true;
    for (size_t t = 0; t < in.size(); ++t)
      dryOnly = dryOnly && out[t] == (t >= delay ? in[t - delay] : 0.0);
    EXPECT_EQ(dryOnly, c.slots == 0);
  }
}

TEST(ParameterTrimHdimTest, ConvolverSetUpFailureFallsBackToInit) {
  // The program reads well, but its switching windows, one per sample of its program-rate period
  // (2000 s at 192 kHz), are more than the pool hands out: the set-up after the read fails, and
  // the load falls back to INIT like any other failed load, with the engine running again.
  const int32_t rate = 192000;
  Rig rig(program("Long", "<SMOOTH> 0 </SMOOTH><PROGRAMRATE> 2000000000 </PROGRAMRATE>"), "",
          rate);
  CorePrcs& p = *rig.prcs;
  ASSERT_TRUE(p.loadProgram(0));
  p.stop(false, 0, true, false);
  ASSERT_FALSE(p.stopped());
  bool loaded = false;
  EXPECT_NO_THROW(loaded = p.loadProgram(1));
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(p.fellBack());
  EXPECT_STREQ(p.program()->header.name.text(), "Init");
  EXPECT_TRUE(p.program()->loaded);
  EXPECT_FALSE(p.stopped());
  EXPECT_EQ(p.activeSlots(), 1);
  EXPECT_FALSE(p.program()->mixer->switching());
  // The failed program's items are gone from the ordinary file system.
  EXPECT_LT(p.files()->findItem(CoreStrg("TAP.WAV")), 0);
  // INIT's period (1000 us), and INIT plays.
  EXPECT_EQ(p.slowPeriod(), 192);
  EXPECT_NEAR(rig.settledLevel(), kInput * kTap, 1e-12);
}
