// The modulators as a program document sets them up: the mix links of the display parameters,
// the parameters a program lacks, and the raw function generators from their raw slots' curve
// files to their output entries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ProgramFixture.h"
#include "modulation/CoreSrct.h"

namespace {

// A mono file peaking at sample 10.
std::string monoWave(int frames) { return programtest::monoWave(frames, 10); }

struct Fixture : programtest::ProgramFixture {
  bool read(const std::string& body) {
    const std::string text = "<PROGRAM><NAME> P </NAME>" + body +
                             "<H1><ELEMENT><FILENAME> IR.WAV </FILENAME></ELEMENT></H1></PROGRAM>";
    return readValues(text);
  }
  int16_t link(int mix) { return prog.userControl(mix - 1).linkedParameter(); }
  double entry(const char* name) { return prog.sources().find(CoreStrg(name)).value(); }
};

std::string parameter(const char* tag, const char* prelabel, int visible, const char* label = "L") {
  return std::string("<") + tag + "><A> MIX1 </A><FUN> a </FUN><LABEL> " + label +
         " </LABEL><PRELABEL> " + prelabel + " </PRELABEL><VISIBLE> " + std::to_string(visible) +
         " </VISIBLE><MINVALUE> 0 </MINVALUE><MAXVALUE> 10 </MAXVALUE></" + tag + ">";
}

}  // namespace

TEST(ProgramModulatorTest, ReadingLinksTheMixesToTheirParameters) {
  Fixture f;
  const std::string display = "<DISPLAY>" + parameter("PRM2", "3", 1) +
                              parameter("TESSELPRM5", "3", 1) + parameter("PRM7", "1", 0) +
                              parameter("PRM9", "1", 1) + parameter("PRM4", "9", 1) +
                              parameter("PRM11", "8", 1) + "</DISPLAY>";
  ASSERT_TRUE(f.read(display));
  const int16_t want[11] = {0, 8, -1, 1, -1, -1, -1, -1, 10, -1, -1};  // index 0 unused
  for (int mix = 1; mix <= 8; ++mix) EXPECT_EQ(f.link(mix), want[mix]) << "MIX" << mix;
  EXPECT_EQ(f.prog.userControl(CoreUctl::kGainIn).linkedParameter(), -1);
  EXPECT_EQ(f.prog.userControl(CoreUctl::kGainOut).linkedParameter(), -1);

  // Edits of the visibility and of PRELABEL relink at once.
  f.prog.prm(1).setVisible(false);  // PRM2 hidden: MIX3 falls to PRM5
  EXPECT_EQ(f.link(3), 4);
  f.prog.prm(6).setVisible(true);  // PRM7 shown: it comes before PRM9 for MIX1
  EXPECT_EQ(f.link(1), 6);
  f.prog.prm(8).setText(CorePrmt::kPrelabel, "2");  // PRM9 moves to MIX2
  EXPECT_EQ(f.link(2), 8);
  EXPECT_EQ(f.link(1), 6);
  f.prog.prm(6).setText(CorePrmt::kLabel, "Other");  // not a PRELABEL: no change
  EXPECT_EQ(f.link(1), 6);
  f.prog.prm(6).clear(true);  // a new empty parameter has no PRELABEL
  EXPECT_EQ(f.link(1), -1);

  // The next program without a DISPLAY unlinks everything.
  ASSERT_TRUE(f.read(""));
  for (int mix = 1; mix <= 8; ++mix) EXPECT_EQ(f.link(mix), -1) << "MIX" << mix;
}

TEST(ProgramModulatorTest, MissingParametersAreUndefined) {
  Fixture f;
  ASSERT_TRUE(f.read("<DISPLAY>" + parameter("PRM2", "1", 1) + "</DISPLAY>"));
  EXPECT_TRUE(f.prog.prm(1).defined());
  for (int i = 0; i < CoreProg::kPrms; ++i) {
    if (i == 1) continue;
    const CorePrmt& p = f.prog.prm(i);
    EXPECT_FALSE(p.defined()) << i;
    EXPECT_FALSE(p.labelled()) << i;
    EXPECT_FALSE(p.visible()) << i;
    EXPECT_STREQ(p.operatorName().text(), "a");
    EXPECT_EQ(p.displayValue(), 0.0);
  }
  // An undefined parameter is never evaluated: its entry keeps its value.
  f.prog.sources().find("PRM3").set(0.375);
  f.prog.sources().find("MIX1").set(0.5);
  for (int i = 0; i < CoreProg::kPrms; ++i) f.prog.prm(i).evaluate();
  EXPECT_EQ(f.entry("PRM3"), 0.375);
  EXPECT_EQ(f.entry("PRM2"), 0.5);
  EXPECT_DOUBLE_EQ(f.prog.prm(1).displayValue(), 7.5);
}

TEST(ProgramModulatorTest, RawFunctionsWaitForTheirCurves) {
  Fixture f;
  for (int i = 0; i < CoreProg::kRawFuns; ++i) EXPECT_FALSE(f.prog.rawFun(i).enabled()) << i;
  ASSERT_TRUE(f.read("<RAWFUN1><A> ON </A><B> ON </B><C> RAW1 </C><D> RAW1 </D><FUN> RMULTI "
                     "</FUN></RAWFUN1>"));
  // The document is read, the kernels are not: no curve is attached yet.
  EXPECT_FALSE(f.prog.rawFun(0).enabled());
  f.prog.sources().find("RAWFUN1").set(0.125);
  f.prog.tick(false, 64.0, 0.0, 120.0);
  EXPECT_EQ(f.entry("RAWFUN1"), 0.125);
  f.prog.resetModulators();
  for (int i = 0; i < CoreProg::kRawFuns; ++i) EXPECT_FALSE(f.prog.rawFun(i).enabled()) << i;
}

// A raw slot of two curve files blended by MIX1, read by the kernel reader and attached to
// RAWFUN1 ("RMULTI"): the generator's output follows the blended curve at the position its
// controls give.
TEST(ProgramModulatorTest, RawSlotCurveDrivesItsRawFunction) {
  Fixture f;
  f.file("IR.WAV", monoWave(200));
  f.file("LOW.CSV", "0.0;0.1;0.2;0.3;0.4;0.5;0.6;0.7;");
  f.file("HIGH.CSV", "0.8;0.6;0.4;0.2;0.0;-0.2;-0.4;-0.6;");
  const std::string raw =
      "<RAWFUN1><A> MIX2 </A><B> ON </B><C> RAW1 </C><D> RAW1 </D><FUN> RMULTI </FUN></RAWFUN1>"
      "<RAWFUN2><A> MIX2 </A><B> ON </B><C> RAW3 </C><D> RAW1 </D><FUN> RMULTI </FUN></RAWFUN2>"
      "<RAW1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 1 </MAXVALUE></COMMON>"
      "<ELEMENT><FILENAME> LOW.CSV </FILENAME><WEIGHT> 0 </WEIGHT></ELEMENT>"
      "<ELEMENT><FILENAME> HIGH.CSV </FILENAME><WEIGHT> 1 </WEIGHT></ELEMENT>"
      "</VECTOR><CONTROL><SOURCE> MIX1 </SOURCE></CONTROL></ELEMENT></RAW1>";
  ASSERT_TRUE(f.read(raw));
  ASSERT_TRUE(CorePfmt::readKernels(f.prog, f.settings));
  EXPECT_TRUE(f.prog.rawFun(0).enabled());
  EXPECT_FALSE(f.prog.rawFun(1).enabled());  // RAW3 is not in the program
  EXPECT_EQ(f.prog.rawFun(0).state().countC, 8);

  const double low[8] = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  const double high[8] = {0.8, 0.6, 0.4, 0.2, 0.0, -0.2, -0.4, -0.6};
  // ub = 1: position = ua x 1e8. MIX2 puts the position on the curve; MIX1 blends the files.
  const struct {
    double blend;     // MIX1 as a key value 0 .. 1
    double position;  // ua x 1e8
  } cases[] = {{0.0, 0.0}, {0.0, 2.25}, {1.0, 2.25}, {0.5, 2.25}, {0.25, 4.5},
               {0.75, 0.5}, {1.0, 6.0}, {0.5, 40.0}, {0.0, 5.999}};
  for (const auto& c : cases) {
    f.prog.sources().find("MIX1").set(c.blend * 2.0 - 1.0);
    f.prog.sources().find("MIX2").set(c.position / 1e8 * 2.0 - 1.0);
    // The raw slot glides to a new blend (its liquid smoothing keeps at least 1% of the old curve
    // per tick); a few ticks settle it far below the tolerance.
    for (int tick = 0; tick < 8; ++tick) f.prog.tick(false, 64.0, 0.0, 120.0);
    // The curve the raw slot holds now, and RMULTI on it, computed here.
    double curve[8];
    for (int i = 0; i < 8; ++i) curve[i] = (1.0 - c.blend) * low[i] + c.blend * high[i];
    const double ua = (f.prog.sources().find("MIX2").value() + 1.0) * 0.5;
    const double position = ua * 1e8;
    const double whole = std::floor(position);
    const int j = static_cast<int>(whole) + 1;
    double e;
    if (j < 1)
      e = curve[1];
    else if (j >= 7)
      e = curve[7];
    else
      e = curve[j] + (curve[j + 1] - curve[j]) * (position - whole);
    EXPECT_NEAR(f.prog.rawFun(0).state().lastResult, e, 1e-6)
        << "blend " << c.blend << " position " << c.position;
    EXPECT_NEAR(f.entry("RAWFUN1"), e * 2.0 - 1.0, 2e-6);
  }
  EXPECT_EQ(f.entry("RAWFUN2"), 0.0);  // never stepped

  // Clearing the program releases the curves, and the generator with them.
  f.prog.clearProgram();
  EXPECT_FALSE(f.prog.rawFun(0).enabled());
}
