// More of the running audio path with programs loaded from generated files, each checked against
// a computation made here: feedback by its recursion, the host-buffer forms (separate, in place,
// accumulating, blocks of no frames) against a direct convolution, the tick rate of the fixed
// quality, a note-on falling due at the second tick, the cross-fade of kernel-set switching
// following the period in force, the fallback when a vector archive is missing, no tail of a
// previous program, and the offset in use after a load.
//
// Kernels are written so that kernel preparation leaves them as they are (see
// ConvolutionPathTest): first sample 0, the peak (0.9) at sample 1, zeros at the end, 0 dB gains.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "WaveWriter.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "library/CoreLibr.h"
#include "modulation/CoreUctl.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"

namespace {

std::vector<double> kernel(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  std::vector<double> k(static_cast<size_t>(n), 0.0);
  const double scale = std::min(1.0, std::sqrt(64.0 / n));
  for (int32_t i = 2; i < n - 8; ++i)
    k[static_cast<size_t>(i)] = u(g) * scale * std::exp(-(i - 1) / std::max(4.0, n / 5.0));
  k[1] = 0.9;
  return k;
}

std::vector<double> noise(size_t n, uint32_t seed, double scale) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-scale, scale);
  std::vector<double> v(n);
  for (double& x : v) x = d(g);
  return v;
}

std::string slot(const std::string& file) {
  return "<H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE></COMMON>"
         "<ELEMENT><FILENAME> " + file + " </FILENAME></ELEMENT></VECTOR></ELEMENT></H1>";
}

std::string program(const std::string& name, const std::string& body) {
  return "<PROGRAM><NAME> " + name + " </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>" + body +
         "</PROGRAM>";
}

// A vector keyed by MIX1 between a quiet (0.1) and a loud (0.9) single tap at sample 1.
std::string mixProgram(const std::string& extra) {
  return program("Mix", "<MIX1> -1 </MIX1>" + extra +
                            "<H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 1 "
                            "</MAXVALUE></COMMON>"
                            "<ELEMENT><FILENAME> QUIET.WAV </FILENAME><WEIGHT> 0 </WEIGHT></ELEMENT>"
                            "<ELEMENT><FILENAME> LOUD.WAV </FILENAME><WEIGHT> 1 </WEIGHT></ELEMENT>"
                            "</VECTOR><CONTROL><SOURCE> MIX1 </SOURCE></CONTROL></ELEMENT></H1>");
}
constexpr double kQuiet = 0.1, kLoud = 0.9;

// A data folder with a setup bank whose locations 0, 1, ... hold the given program files, and an
// engine on it, started as the boot leaves it.
struct Rig {
  TempDir dir;
  CorePool pool;
  CoreFsys archive{&pool};
  std::unique_ptr<CorePrcs> prcs;
  int32_t rate = 44100;

  void wave(const std::string& name, const std::vector<double>& k) const {
    WaveWriter::write(dir.folder() + "data/" + name, rate, WaveWriter::Format::kFloat64, k, k);
  }
  void mixKernels() const {
    std::vector<double> quiet(12, 0.0), loud(12, 0.0);
    quiet[1] = kQuiet;
    loud[1] = kLoud;
    wave("QUIET.WAV", quiet);
    wave("LOUD.WAV", loud);
  }
  CorePrcs& start(const std::vector<std::string>& files, const std::string& master) {
    std::string bank = "<SETUP>";
    for (size_t i = 0; i < files.size(); ++i)
      bank += "<PROGRAM><SEQUENCE> " + std::to_string(i) + " </SEQUENCE><FILENAME> " + files[i] +
              " </FILENAME></PROGRAM>";
    dir.write("data/SETUP/ROM.XML", bank + "</SETUP>");
    const std::string text =
        "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
        "<LTIMED> 200000 </LTIMED><LFREQD> 200000 </LFREQD>" + master + "</MASTER>";
    prcs = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), rate, nullptr,
                                      CoreStrg("Ostrel3"), &archive, CoreStrg(text.c_str()));
    EXPECT_FALSE(prcs->failed());
    prcs->setBootPending(false);
    prcs->library()->readBank(CoreStrg("ROM.XML"), 0, true);
    return *prcs;
  }
  // The engine's delay from input to output once a program has set its latency: the delay
  // compensation (processing buffer, look-ahead and forced offset; the first two alone when no
  // offset is forced and the host is told 0) less the kernels' leading offset.
  int32_t delay() const {
    const CoreMstr& m = prcs->master();
    const int32_t base = m.delayCompensation > 0 ? m.delayCompensation
                                                 : m.processingBuffer + m.lookAheadSamples;
    return base - prcs->offsetInUse();
  }
  // Input gain x user output gain (1 at the controls' defaults).
  double gain() const {
    return 4.0 * prcs->getReal(CorePrcs::kUserControlActive, CoreUctl::kGainIn) *
           prcs->getReal(CorePrcs::kUserControlActive, CoreUctl::kGainOut);
  }
};

// Left output of a mono stream (right = -left) in replacing host blocks of the given size.
std::vector<double> runBlocks(CorePrcs& p, const std::vector<double>& in, int32_t block,
                              int32_t level = 0) {
  std::vector<double> out(in.size());
  std::vector<double> l(static_cast<size_t>(block)), r(l.size()), ol(l.size()), orr(l.size());
  for (size_t at = 0; at < in.size(); at += static_cast<size_t>(block)) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(block, in.size() - at));
    for (int32_t i = 0; i < n; ++i) {
      l[static_cast<size_t>(i)] = in[at + static_cast<size_t>(i)];
      r[static_cast<size_t>(i)] = -l[static_cast<size_t>(i)];
    }
    double* ins[2] = {l.data(), r.data()};
    double* outs[2] = {ol.data(), orr.data()};
    p.process(ins, outs, 2, n, true, level);
    for (int32_t i = 0; i < n; ++i) out[at + static_cast<size_t>(i)] = ol[static_cast<size_t>(i)];
  }
  return out;
}

// g * (h * x)(t - delay), by direct convolution in long double.
double direct(const std::vector<double>& h, const std::vector<double>& x, int64_t t,
              int32_t delay, double g) {
  long double y = 0.0L;
  const int64_t s = t - delay;
  for (int64_t j = 0; j < static_cast<int64_t>(h.size()) && j <= s; ++j)
    y += static_cast<long double>(h[static_cast<size_t>(j)]) * x[static_cast<size_t>(s - j)];
  return static_cast<double>(y * g);
}

// Restores the process-wide log's folder and level when a test that reads the log ends.
struct LogScope {
  CoreStrg folder = CoreLogr::folder();
  int16_t level = CoreLogr::level();
  ~LogScope() {
    CoreLogr::setLevel(level);
    CoreLogr::setFolder(folder);
  }
};

}  // namespace

TEST(AudioPathMoreTest, FeedbackFollowsItsRecursion) {
  // DSPBUFFER 64, offset 48, look-ahead 48 at 48 kHz, a tick every block: the input of host
  // sample t reaches ring position t + 112, the host reads position t, the dry path reads the
  // input ring 48 behind and the feedback subtracts from it the output one block (64) behind,
  // except in the block after one whose output went above 1.0. With input gain g, dry gain d and
  // feedback gain f:  y[t] = d * s[t - 48],  s[v] = g * x[v - 112] - f * y[v - 64].
  struct Case {
    double feedback, dry, level;
    bool overload;
  };
  const Case cases[] = {{0.5, 0.4, 0.2, false}, {0.7, 0.25, 0.3, false}, {0.9, 0.5, 0.6, true}};
  for (const Case& c : cases) {
    TempDir dir;
    CorePool pool;
    CoreFsys fsys{&pool};
    CorePrcs p(&pool, CoreStrg(dir.folder().c_str()), 48000, nullptr, CoreStrg("Ostrel3"), &fsys,
               CoreStrg("<MASTER><DSPBUFFER> 64 </DSPBUFFER><FORCEOFFSET> 1000 </FORCEOFFSET>"
                        "<PROGRAMRATE> 1000 </PROGRAMRATE></MASTER>"));
    p.setBootPending(false);
    CoreProg& prog = *p.program();
    prog.header.gainDryFactor = c.dry;
    prog.header.feedbackFactor = c.feedback;
    prog.dryControl().assign(CoreStrg("ON"), 0.0, 1.0);
    prog.feedbackControl().assign(CoreStrg("ON"), 0.0, 1.0);
    p.configureProgramPath(0);
    p.stop(false, 0, true, false);
    ASSERT_EQ(p.currentPeriod(), 64);
    const double g = 2.0 * p.getReal(CorePrcs::kUserControlActive, CoreUctl::kGainIn);
    const double d = c.dry * 2.0 * p.getReal(CorePrcs::kUserControlActive, CoreUctl::kGainOut);
    const std::vector<double> x = noise(6400, 17, c.level);
    const std::vector<double> y = runBlocks(p, x, 300);
    std::vector<double> s(x.size(), 0.0), want(x.size(), 0.0);
    std::vector<bool> over(x.size() / 64 + 1, false);
    for (size_t v = 64; v < x.size(); ++v) {
      const bool skip = over[v / 64 - 1];
      s[v] = (v >= 112 ? g * x[v - 112] : 0.0) - (skip ? 0.0 : want[v - 64] * c.feedback);
      if (v >= 48 + 64) {
        const size_t t = v + 48;  // the output that reads this input
        if (t < x.size()) {
          want[t] = s[v] * d;
          if (std::fabs(want[t]) > 1.0) over[t / 64] = true;
        }
      }
    }
    bool anyOver = false;
    for (size_t t = 0; t < x.size(); ++t) {
      ASSERT_NEAR(y[t], want[t], 1e-12) << "feedback " << c.feedback << " at " << t;
      anyOver = anyOver || std::fabs(want[t]) > 1.0;
    }
    EXPECT_EQ(anyOver, c.overload);
    EXPECT_EQ(p.overload(), c.overload);
  }
}

TEST(AudioPathMoreTest, HostBufferFormsGiveTheSameConvolvedOutput) {
  // One program (H1: 441 taps, variant 0), one input and one cut into host blocks; the outputs
  // of every form of host buffer are the same samples, and they are the direct convolution.
  struct Case {
    const char* name;
    bool inPlace, accumulate, emptyCalls;
  };
  const Case cases[] = {
      {"separate buffers", false, false, false},
      {"in place", true, false, false},
      {"accumulating onto the host's samples", false, true, false},
      {"blocks of no frames between", false, false, true},
  };
  const std::vector<double> h = kernel(441, 5);
  const std::vector<double> x = noise(12000, 6, 0.5);
  std::vector<double> reference;
  for (const Case& c : cases) {
    Rig rig;
    rig.dir.write("data/P.XML", program("Conv", slot("H1.WAV")));
    rig.wave("H1.WAV", h);
    CorePrcs& p = rig.start({"P.XML"}, "<DSPBUFFER> 128 </DSPBUFFER><OTIMED> 0 </OTIMED>"
                                       "<FORCEOFFSET> 1000 </FORCEOFFSET>");
    ASSERT_TRUE(p.loadProgram(0)) << c.name;
    p.stop(false, 0, true, false);
    ASSERT_FALSE(p.stopped());
    std::mt19937 g(42);
    std::uniform_int_distribution<int32_t> len(1, 700);
    std::vector<double> y(x.size());
    std::vector<double> l(700), r(700), ol(700), orr(700);
    for (size_t at = 0; at < x.size();) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(x.size() - at, len(g)));
      for (int32_t i = 0; i < n; ++i) {
        l[static_cast<size_t>(i)] = x[at + static_cast<size_t>(i)];
        r[static_cast<size_t>(i)] = -x[at + static_cast<size_t>(i)];
        // What the host's output buffer holds before the call.
        ol[static_cast<size_t>(i)] = orr[static_cast<size_t>(i)] = 0.125 * std::sin(0.01 * i);
      }
      double* ins[2] = {l.data(), r.data()};
      double* outs[2] = {c.inPlace ? l.data() : ol.data(), c.inPlace ? r.data() : orr.data()};
      if (c.emptyCalls) {
        ol[0] = 7.0;
        p.process(ins, outs, 2, 0, true);
        ASSERT_EQ(ol[0], 7.0) << "a call of no frames wrote to the output";
        ol[0] = 0.0;
      }
      p.process(ins, outs, 2, n, !c.accumulate);
      if (c.emptyCalls) p.process(ins, outs, 2, 0, false);
      for (int32_t i = 0; i < n; ++i) {
        const double before = c.accumulate ? 0.125 * std::sin(0.01 * i) : 0.0;
        y[at + static_cast<size_t>(i)] = outs[0][i] - before;
        ASSERT_NEAR(outs[1][i] - before, -y[at + static_cast<size_t>(i)], 1e-15) << c.name;
      }
      at += static_cast<size_t>(n);
    }
    // The liquid smoothing has settled long before the compared window.
    for (size_t t = 6000; t < x.size(); ++t)
      ASSERT_NEAR(y[t], direct(h, x, static_cast<int64_t>(t), rig.delay(), rig.gain()), 1e-12)
          << c.name << " at " << t;
    if (reference.empty()) {
      reference = y;
    } else if (!c.accumulate) {
      EXPECT_EQ(y, reference) << c.name;  // bit for bit
    } else {
      for (size_t t = 0; t < y.size(); ++t) ASSERT_NEAR(y[t], reference[t], 1e-15) << t;
    }
  }
}

TEST(AudioPathMoreTest, FixedQualityTicksAsOftenAsOfflineRendering) {
  // 16000 us at 44.1 kHz: 768 samples, and 192 with the export quality 4. 12 slow periods of
  // audio give 12 ticks in real time and 48 offline, or with the fixed quality at any level.
  struct Case {
    bool fixed;
    int32_t level;
    int64_t ticks;
  };
  const Case cases[] = {{false, 2, 12}, {false, 4, 48}, {true, 2, 48},
                        {true, 1, 48},  {true, 0, 48},  {true, 4, 48}};
  for (const Case& c : cases) {
    TempDir dir;
    CorePool pool;
    CoreFsys fsys{&pool};
    const std::string master = std::string("<MASTER><DSPBUFFER> 64 </DSPBUFFER>") +
                               "<PROGRAMRATE> 16000 </PROGRAMRATE><AHEADLENGTH> 1000 </AHEADLENGTH>"
                               "<EXPORTAUDIOQUALITY> 4 "
                               "</EXPORTAUDIOQUALITY><FIXEDQUALITY> " +
                               (c.fixed ? "1" : "0") + " </FIXEDQUALITY></MASTER>";
    CorePrcs p(&pool, CoreStrg(dir.folder().c_str()), 44100, nullptr, CoreStrg("Ostrel3"), &fsys,
               CoreStrg(master.c_str()));
    p.setBootPending(false);
    ASSERT_EQ(p.slowPeriod(), 768);
    ASSERT_EQ(p.fastPeriod(), 192);
    p.stop(false, 0, true, false);
    const int64_t before = p.ticks();
    runBlocks(p, std::vector<double>(768 * 12, 0.01), 512, c.level);
    EXPECT_NEAR(static_cast<double>(p.ticks() - before), static_cast<double>(c.ticks), 1.0)
        << "fixed " << c.fixed << " level " << c.level;
    EXPECT_EQ(p.currentPeriod(), c.ticks == 48 ? 192 : 768);
  }
}

TEST(AudioPathMoreTest, NoteOnWithDeltaFallsDueAtTheSecondTick) {
  // MIX1 answers note 60 (note-on, channel 1). Ticks every 64 samples: the event's delta of 100
  // is 36 after the first tick and due at the second, so the block after the first tick still
  // hears the quiet kernel and the block after the second the loud one (99 %: the liquid
  // smoothing keeps 1 % per tick), from the second sample on (the tap sits one sample in).
  for (int32_t hostBlock : {64, 256}) {
    Rig rig;
    rig.dir.write("data/MIX.XML", mixProgram(""));
    rig.mixKernels();
    CorePrcs& p = rig.start({"MIX.XML"}, "<DSPBUFFER> 64 </DSPBUFFER><PROGRAMRATE> 1000 "
                                         "</PROGRAMRATE><MIDISTSMIX1> 144 </MIDISTSMIX1>"
                                         "<MIDICTRMIX1> 60 </MIDICTRMIX1>");
    ASSERT_TRUE(p.loadProgram(0));
    p.stop(false, 0, true, false);
    ASSERT_EQ(p.currentPeriod(), 64);
    runBlocks(p, std::vector<double>(1024, 0.5), hostBlock);
    const size_t firstTick =
        static_cast<size_t>(p.processingLead() + std::max<int64_t>(0, p.tickCountdown()));
    const uint32_t noteOn = 0u | (0x90u << 8) | (60u << 16) | (127u << 24);
    p.set32(CorePrcs::kMidiEvent, static_cast<int32_t>(noteOn), 100);
    EXPECT_EQ(p.queuedMidi(), 1);
    const std::vector<double> y = runBlocks(p, std::vector<double>(2048, 0.5), hostBlock);
    EXPECT_EQ(p.queuedMidi(), 0);
    const double quietOut = 0.5 * kQuiet;
    const double loudOut = 0.5 * (0.99 * kLoud + 0.01 * kQuiet);
    const size_t loudFrom = firstTick + 64 + 1;
    EXPECT_NEAR(y[firstTick + 1], quietOut, 1e-12) << hostBlock;
    EXPECT_NEAR(y[loudFrom - 1], quietOut, 1e-12) << hostBlock;
    EXPECT_NEAR(y[loudFrom], loudOut, 1e-12) << hostBlock;
    EXPECT_NEAR(y[loudFrom + 40], loudOut, 1e-12) << hostBlock;
  }
}

TEST(AudioPathMoreTest, SwitchingCrossFadesOverThePeriodInForce) {
  // SMOOTH 0: linear windows. A kernel change is heard as a straight ramp from the old to the new
  // kernel over exactly one period after the tick that made it, for the slow period of real-time
  // playback (256) and the fast one (64) of offline rendering or the fixed quality.
  struct Case {
    bool fixed;
    int32_t level;
    int32_t period;
  };
  const Case cases[] = {{false, 2, 256}, {false, 4, 64}, {true, 2, 64}};
  for (const Case& c : cases) {
    Rig rig;
    rig.dir.write("data/MIX.XML", mixProgram("<SMOOTH> 0 </SMOOTH>"));
    rig.mixKernels();
    CorePrcs& p = rig.start({"MIX.XML"}, std::string("<DSPBUFFER> 64 </DSPBUFFER><PROGRAMRATE> "
                                                     "5000 </PROGRAMRATE><EXPORTAUDIOQUALITY> 4 "
                                                     "</EXPORTAUDIOQUALITY><FIXEDQUALITY> ") +
                                             (c.fixed ? "1" : "0") + " </FIXEDQUALITY>");
    ASSERT_TRUE(p.loadProgram(0));
    p.stop(false, 0, true, false);
    ASSERT_EQ(p.slowPeriod(), 256);
    ASSERT_EQ(p.fastPeriod(), 64);
    runBlocks(p, std::vector<double>(8192, 0.5), 128, c.level);
    ASSERT_EQ(p.currentPeriod(), c.period);
    const uint32_t top = 0u | (176u << 8) | (127u << 16) | (127u << 24);
    p.set32(CorePrcs::kMidiEvent, static_cast<int32_t>(top), 0);
    const std::vector<double> y = runBlocks(p, std::vector<double>(2048, 0.5), 128, c.level);
    const double from = 0.5 * kQuiet, to = 0.5 * (0.99 * kLoud + 0.01 * kQuiet);
    size_t f = 0;
    while (f < y.size() && std::fabs(y[f] - from) < 1e-12) ++f;
    ASSERT_GT(f, 0u);
    ASSERT_LT(f + static_cast<size_t>(c.period), y.size());
    for (int32_t j = 0; j <= c.period; ++j)
      ASSERT_NEAR(y[f - 1 + static_cast<size_t>(j)], from + (to - from) * j / c.period, 1e-12)
          << "period " << c.period << " sample " << j;
  }
}

TEST(AudioPathMoreTest, MissingVectorArchiveFallsBackToInitAndSaysSo) {
  LogScope log;
  Rig rig;
  rig.dir.write("data/INIT.XML", program("Init", slot("UNIT.WAV")));
  rig.wave("UNIT.WAV", kernel(64, 1));
  {
    // A packed program whose vectors are in an archive that is not there.
    CoreFsys packer(&rig.pool);
    const std::string text =
        program("Packed", "<VECTORFILENAME> GONE.KRV </VECTORFILENAME>" + slot("K.WAV"));
    packer.setData(packer.registerExact(CoreStrg("TEST.XML")), text.data(),
                   static_cast<int32_t>(text.size()), CoreStrg(""));
    ASSERT_TRUE(packer.saveArchive(CoreStrg((rig.dir.folder() + "data/TEST.KRP").c_str())));
  }
  CorePrcs& p = rig.start({"INIT.XML", "TEST.KRP"}, "<DL> 3 </DL><DSPBUFFER> 256 </DSPBUFFER>");
  ASSERT_TRUE(p.library()->used(1));
  ASSERT_STREQ(p.library()->vectorFileName(1, false).text(), "GONE.KRV");
  EXPECT_TRUE(p.loadProgram(1));
  EXPECT_TRUE(p.fellBack());
  EXPECT_STREQ(p.program()->header.name.text(), "Init");
  const std::string text = rig.dir.read("data/" + CoreLogr::fileName().str());
  const size_t first = text.find("ldpsm starts: 1");
  const size_t vector = text.find("file-system manager loads (vector)", first);
  const size_t init = text.find("ldpsm starts: 0", vector);
  const size_t name = text.find("name: Init", init);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(vector, std::string::npos) << text;
  EXPECT_NE(init, std::string::npos) << text;
  EXPECT_NE(name, std::string::npos) << text;
  // The failed load never got past the vector archive, and the log names it.
  EXPECT_EQ(text.find("name: Packed"), std::string::npos);
  const size_t error = text.find("GONE.KRV", vector);
  EXPECT_NE(error, std::string::npos) << text;
  EXPECT_LT(error, init) << text;
}

TEST(AudioPathMoreTest, NoTailOfThePreviousProgramAndTheOffsetInUse) {
  // A long loud program plays noise; then, while the engine runs, a short one is loaded. From
  // then on silence in gives exact silence out, and an impulse gives the new kernel alone. After
  // every load the offset in use is the program's largest slot offset.
  struct Case {
    const char* master;
  };
  const Case cases[] = {
      {"<DSPBUFFER> 128 </DSPBUFFER><OTIMED> 0 </OTIMED><FORCEOFFSET> 1000 </FORCEOFFSET>"},
      {"<DSPBUFFER> 512 </DSPBUFFER><OTIMED> 3 </OTIMED><FORCEOFFSET> 3000 </FORCEOFFSET>"},
      {"<DSPBUFFER> 64 </DSPBUFFER><OTIMED> 0 </OTIMED>"},
  };
  const std::vector<double> shortKernel = kernel(200, 11);
  for (const Case& c : cases) {
    Rig rig;
    rig.dir.write("data/SHORT.XML", program("Short", slot("S.WAV")));
    rig.dir.write("data/LONG.XML", program("Long", slot("L.WAV")));
    rig.wave("S.WAV", shortKernel);
    rig.wave("L.WAV", kernel(4096, 12));
    CorePrcs& p = rig.start({"SHORT.XML", "LONG.XML"}, c.master);
    ASSERT_TRUE(p.loadProgram(1)) << c.master;
    EXPECT_EQ(p.offsetInUse(), p.program()->largestOffset) << c.master;
    p.stop(false, 0, true, false);
    runBlocks(p, noise(9000, 13, 0.5), 300);
    ASSERT_TRUE(p.loadProgram(0));
    EXPECT_FALSE(p.fellBack());
    EXPECT_FALSE(p.stopped());
    EXPECT_EQ(p.offsetInUse(), p.program()->largestOffset) << c.master;
    std::vector<double> x(9000, 0.0);
    x[5000] = 0.5;
    const std::vector<double> y = runBlocks(p, x, 300);
    for (size_t t = 0; t < x.size(); ++t)
      ASSERT_NEAR(y[t], direct(shortKernel, x, static_cast<int64_t>(t), rig.delay(), rig.gain()),
                  1e-12)
          << c.master << " at " << t;
    for (size_t t = 0; t < 5000; ++t) ASSERT_EQ(y[t], 0.0) << c.master << " at " << t;
  }
}

// A program with a rate of its own keeps it when the sample rate changes: 2000 us at 96 kHz is
// 192 samples (three blocks of 64), where the master's 1000 us would give 96, rounded to 128.
TEST(AudioPathMoreTest, RateChangeKeepsTheProgramsOwnRate) {
  Rig rig;
  rig.dir.write("data/OWN.XML",
                program("Own", "<PROGRAMRATE> 2000 </PROGRAMRATE>" + slot("K.WAV")));
  rig.wave("K.WAV", kernel(64, 3));
  CorePrcs& p = rig.start({"OWN.XML"}, "<DSPBUFFER> 64 </DSPBUFFER><PROGRAMRATE> 1000 </PROGRAMRATE>");
  ASSERT_TRUE(p.loadProgram(0));
  EXPECT_EQ(p.currentPeriod(), 128);  // 88.2 samples at 44.1 kHz, rounded up to two blocks
  p.set32(CorePrcs::kSampleRate, 96000);
  EXPECT_EQ(p.currentPeriod(), 192);
}
