/*
 * Tests reading a program document into a program record (header values, user controls, modulators
 * and the vector trees of its slots) and writing edited control values back into the same
 * document. Each test builds its own Fixture, whose read parses the text and hands the document
 * root to CorePfmt::read. A rejected document leaves the program unloaded and its first slot
 * unused. The last test also checks the position-to-decibel conversion, and that a written
 * document reads back to the same values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"
#include "programs/CorePfmt.h"
#include "programs/CoreProg.h"
#include "support/TempDir.h"

namespace {

// Members are built in declaration order, so pool must come before fsys and prog, which take its
// address.
struct Fixture {
  CorePool pool;
  CoreFsys fsys{&pool};
  // 44100 is the rate that follower times are converted at: 1000 µs becomes 44 samples in
  // ModulatorElementsAndFallbacks.
  CoreProg prog{&pool, 10, 44100, nullptr};
  CoreXmld doc;
  CorePfmt::Context context;
  // read opens described-vector files through context.fsys; KernelTreeForms depends on it.
  Fixture() { context.fsys = &fsys; }
  bool read(const std::string& text) {
    doc.parseText(CoreStrg(text.c_str()));
    // The root is the node above PROGRAM, which read looks up as a child; a document whose top
    // element is NOTPROGRAM is rejected.
    return CorePfmt::read(prog, doc.root(), context);
  }
};

const char* kMinimal =
    "<PROGRAM><NAME> Warm Tape </NAME><H1><ELEMENT><VECTOR><COMMON></COMMON></VECTOR></ELEMENT></H1>"
    "</PROGRAM>";

}  // namespace

TEST(PfmtTest, MinimalProgramTakesEveryDefault) {
  Fixture f;
  ASSERT_TRUE(f.read(kMinimal));
  const CoreProg::Header& h = f.prog.header;
  EXPECT_STREQ(h.name.text(), "Warm Tape");
  EXPECT_STREQ(h.vectorFileName.text(), "0");
  EXPECT_DOUBLE_EQ(h.gainPadIn, 1.0);
  EXPECT_DOUBLE_EQ(h.gainPadOut, 1.0);
  EXPECT_DOUBLE_EQ(h.gainIr, 1.0);
  // With no PROGRAMRATE or SMOOTH element, both stay at -1.
  EXPECT_EQ(h.programRate, -1);
  EXPECT_EQ(h.smooth, -1);
  EXPECT_EQ(h.lookAhead, 0);
  EXPECT_STREQ(h.lookAheadSource.text(), "ON");
  EXPECT_DOUBLE_EQ(h.feedbackFactor, 0.0);
  EXPECT_DOUBLE_EQ(h.gainDryFactor, 0.0);
  // Only H1 is present, so exactly one slot is read and slot 1 stays unused.
  EXPECT_EQ(f.prog.slotsRead, 1);
  EXPECT_TRUE(f.prog.slot(0).used);
  EXPECT_FALSE(f.prog.slot(1).used);
  // Controls without sources: the trims, feedback and dry are the constant 1, look-ahead follows "ON".
  EXPECT_DOUBLE_EQ(f.prog.trimInControl().evaluate(), 1.0);
  EXPECT_DOUBLE_EQ(f.prog.feedbackControl().evaluate(), 1.0);
  EXPECT_DOUBLE_EQ(f.prog.lookAheadControl().evaluate(), 1.0);
  // MIX1 has no element, so it gets no preset.
  EXPECT_FALSE(f.prog.header.mixPreset[0]);
}

TEST(PfmtTest, UnitConversionsAndPresence) {
  Fixture f;
  ASSERT_TRUE(f.read(
      "<PROGRAM><GAINPADIN> -6 </GAINPADIN><GAINPADOUT>0</GAINPADOUT><FEEDBACKFACTOR> 50 "
      "</FEEDBACKFACTOR><GAINDRYSOURCE> LFO1 </GAINDRYSOURCE><MIX3> 0.25 </MIX3>"
      "<GAININ> 0 </GAININ><GAINOUT> -6 </GAINOUT><LOOKAHEAD> 10000 </LOOKAHEAD><HDIM> 2 </HDIM>"
      "<FORCEMONO> 1 </FORCEMONO><TRAINMODE> 0 </TRAINMODE>"
      "<H1><ELEMENT><VECTOR><COMMON><OFFSET> 100 </OFFSET><FADEIN> 300 </FADEIN>"
      "<LIQUIDFACTOR> 50 </LIQUIDFACTOR><FADEOUT> 7 </FADEOUT></COMMON></VECTOR></ELEMENT></H1>"
      "<H3><ELEMENT><VECTOR><COMMON></COMMON></VECTOR></ELEMENT></H3></PROGRAM>"));
  const CoreProg::Header& h = f.prog.header;
  // -6 dB becomes a linear gain: 10^(-6/20) ≈ 0.501187.
  EXPECT_NEAR(h.gainPadIn, 0.501187, 1e-6);
  EXPECT_DOUBLE_EQ(h.gainPadOut, 1.0);  // a bare "0" is absent
  // The factor is a percent: 50 / 100 = 0.5, as with LIQUIDFACTOR below.
  EXPECT_DOUBLE_EQ(h.feedbackFactor, 0.5);
  EXPECT_DOUBLE_EQ(h.gainDryFactor, 0.0);  // a dry source without its factor is ignored
  EXPECT_DOUBLE_EQ(f.prog.dryControl().evaluate(), 1.0);
  // MIX3 is index 2, and its preset keeps the raw value 0.25.
  EXPECT_TRUE(h.mixPreset[2]);
  EXPECT_DOUBLE_EQ(f.prog.userControl(2).getRaw(true), 0.25);
  EXPECT_DOUBLE_EQ(f.prog.userControl(8).getRaw(true), 0.5);  // 0 dB: 0.5 x 10^0
  // GAINOUT -6 dB: 0.5 × 10^(-6/20) ≈ 0.5 × 0.501187.
  EXPECT_NEAR(f.prog.userControl(9).getRaw(true), 0.5 * 0.501187, 1e-6);
  EXPECT_EQ(h.lookAhead, 10000);
  EXPECT_EQ(h.hDim, 2);
  EXPECT_TRUE(h.forceMono);
  EXPECT_FALSE(h.trainMode);
  EXPECT_EQ(f.prog.slotsRead, 1);  // H3 without H2 is not read
  const CoreVect& v = *f.prog.slot(0).root;
  EXPECT_EQ(v.offset, 100);
  EXPECT_EQ(v.fadeIn, 100);  // never more than the offset
  EXPECT_DOUBLE_EQ(v.liquidFactor, 0.5);
  // A single FADEOUT fills only the first fade set; neither set has a LENGTH, so both lengths stay
  // -1.
  EXPECT_EQ(v.fadeSets[0].fadeOut, 7);
  EXPECT_EQ(v.fadeSets[0].length, -1);
  EXPECT_EQ(v.fadeSets[1].length, -1);
}

TEST(PfmtTest, ModulatorElementsAndFallbacks) {
  Fixture f;
  ASSERT_TRUE(f.read(
      "<PROGRAM><LFO2><MINRATE> 1 </MINRATE><MAXRATE> 3 </MAXRATE><SHAPE> Sine </SHAPE></LFO2>"
      "<EVF1><MINATTACK> 1000 </MINATTACK><EXP> 2 </EXP></EVF1>"
      "<DISPLAY><TESSELPRM2><LABEL> tessel </LABEL></TESSELPRM2><PRM2><LABEL> plain </LABEL></PRM2>"
      "<PRM3><LABEL> third </LABEL></PRM3></DISPLAY>"
      "<H1><ELEMENT><VECTOR><COMMON></COMMON></VECTOR></ELEMENT></H1></PROGRAM>"));
  // LFO2 maps to index 1; LFO1 has no element, so its MAXRATE stays 0.
  EXPECT_DOUBLE_EQ(f.prog.lfo(1).settings().MAXRATE, 3.0);
  EXPECT_DOUBLE_EQ(f.prog.lfo(0).settings().MAXRATE, 0.0);
  // TESSELPRM2 takes precedence over the plain PRM2 for index 1.
  EXPECT_STREQ(f.prog.prm(1).text(CorePrmt::kLabel).text(), "tessel");
  EXPECT_STREQ(f.prog.prm(2).text(CorePrmt::kLabel).text(), "third");
  // Follower 5 without its own element has follower 1's settings.
  EXPECT_EQ(f.prog.evf(4).active(), f.prog.evf(0).active());
  EXPECT_DOUBLE_EQ(f.prog.evf(4).minimumAttack(), f.prog.evf(0).minimumAttack());
  EXPECT_DOUBLE_EQ(f.prog.evf(0).minimumAttack(), 44.0);  // 1000 µs at 44.1 kHz
}

TEST(PfmtTest, KernelTreeForms) {
  TempDir dir;
  dir.write("VEC/DESC.XML",
            "<VECTOR><COMMON><MINVALUE> -1 </MINVALUE><MAXVALUE> 1 </MAXVALUE></COMMON>"
            "<ELEMENT><FILENAME> A.WAV </FILENAME><WEIGHT> -1 </WEIGHT></ELEMENT>"
            "<ELEMENT><FILENAME> B.WAV </FILENAME><WEIGHT> 1 </WEIGHT></ELEMENT></VECTOR>");
  Fixture f;
  // The base folder lets FILEPATH "VEC\" resolve to the descriptor written in the temporary
  // folder.
  f.fsys.setBaseFolder(CoreStrg(dir.folder().c_str()));
  ASSERT_TRUE(f.read(
      "<PROGRAM><H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 2 </MAXVALUE></COMMON>"
      "<ELEMENT><FILEPATH> VEC\\ </FILEPATH><FILENAME> DESC.XML </FILENAME><WEIGHT> 0 </WEIGHT>"
      "<CONTROL><SOURCE> MIX1 </SOURCE><PANFACTOR> 45 </PANFACTOR><GAINLIMITER> 0.5 </GAINLIMITER>"
      "</CONTROL></ELEMENT>"
      "<ELEMENT><FILENAME> C.WAV </FILENAME><WEIGHT> 2 </WEIGHT></ELEMENT></VECTOR></ELEMENT></H1>"
      "<RAW1><ELEMENT><VECTOR><COMMON><OFFSET> 9 </OFFSET></COMMON><ELEMENT><FILENAME> R.TXT "
      "</FILENAME></ELEMENT></VECTOR></ELEMENT></RAW1></PROGRAM>"));
  const CoreVect& root = *f.prog.slot(0).root;
  EXPECT_STREQ(root.name().text(), "VECTOR0");
  ASSERT_EQ(root.childCount(), 2);
  EXPECT_FALSE(root.leaf());
  const CoreVect::Child& described = root.child(0);
  ASSERT_TRUE(described.vector);
  // A described vector is named after its parent with its child index appended.
  EXPECT_STREQ(described.vector->name().text(), "VECTOR0_0");
  EXPECT_TRUE(described.vector->leaf());
  // The element's FILEPATH is prefixed to each file named inside the descriptor.
  EXPECT_STREQ(described.vector->child(1).path.text(), "VEC\\B.WAV");
  EXPECT_TRUE(described.vector->control.sourceOn);
  EXPECT_DOUBLE_EQ(described.vector->control.minValue, -1.0);  // the vector's own range
  EXPECT_DOUBLE_EQ(described.vector->control.panFactor, 0.5);
  EXPECT_TRUE(described.vector->control.normalise);
  EXPECT_DOUBLE_EQ(described.vector->control.mixFactor, 0.5);
  // The FILEPATH stays current for the elements that follow in the slot.
  EXPECT_TRUE(root.child(1).leaf);
  EXPECT_STREQ(root.child(1).path.text(), "VEC\\C.WAV");
  EXPECT_DOUBLE_EQ(root.child(1).weight, 2.0);
  ASSERT_TRUE(f.prog.rawSlot(0).used);
  EXPECT_EQ(f.prog.rawSlot(0).root->offset, 0);  // raw vectors have no offset

  // A described vector whose file is missing rejects the program.
  Fixture g;
  g.fsys.setBaseFolder(CoreStrg(dir.folder().c_str()));
  EXPECT_FALSE(g.read(
      "<PROGRAM><H1><ELEMENT><FILENAME> NONE.XML </FILENAME><CONTROL></CONTROL></ELEMENT></H1></PROGRAM>"));
  EXPECT_FALSE(g.prog.loaded);
}

TEST(PfmtTest, RejectedDocuments) {
  // The documents are a wrong top element, a program with no slot, a slot holding no ELEMENT, and
  // an ELEMENT with neither FILENAME nor VECTOR.
  for (const char* text : {"<NOTPROGRAM></NOTPROGRAM>", "<PROGRAM><NAME> x </NAME></PROGRAM>",
                           "<PROGRAM><H1><WRONG></WRONG></H1></PROGRAM>",
                           "<PROGRAM><H1><ELEMENT><WEIGHT> 1 </WEIGHT></ELEMENT></H1></PROGRAM>"}) {
    Fixture f;
    EXPECT_FALSE(f.read(text)) << text;
    EXPECT_FALSE(f.prog.loaded) << text;
    EXPECT_FALSE(f.prog.slot(0).used) << text;
  }
  Fixture f;
  // A null root is rejected too.
  EXPECT_FALSE(CorePfmt::read(f.prog, nullptr, f.context));
}

TEST(PfmtTest, WriteBackChangesOnlyTheEditedValues) {
  struct Case {
    double position;
    double db;
  };
  // The cases fit 20 · log10(2 × position), with position 0 giving the floor -192.64: 0.5 gives 0
  // dB, 1 gives +6.02 dB and 0.25 gives -6.02 dB.
  for (const Case& c : {Case{0.5, 0.0}, Case{0.0, -192.64}, Case{1.0, 20 * std::log10(2.0)},
                        Case{0.25, 20 * std::log10(0.5)}})
    EXPECT_NEAR(CorePfmt::gainDb(c.position), c.db, 1e-9) << c.position;

  Fixture f;
  const std::string text =
      "<PROGRAM><NAME> x </NAME><MIX1> 0.5 </MIX1><UNKNOWNTAG> keep </UNKNOWNTAG>"
      "<H1><ELEMENT><VECTOR><COMMON></COMMON></VECTOR></ELEMENT></H1></PROGRAM>";
  ASSERT_TRUE(f.read(text));
  // Every element as loaded, to compare with the document after the write-back.
  auto elements = [&](const CoreXnod* program) {
    // Keyed by trimmed element name; when two children share a name, the later one wins.
    std::map<std::string, std::string> out;
    for (int32_t i = 0; program && i < program->childCount(); ++i)
      out[program->child(i)->name().trim().str()] =
          CoreXmld::serializeNode(*program->child(i), false, false).str();
    return out;
  };
  const auto loaded = elements(f.doc.root()->findChild(CoreStrg("PROGRAM")));
  f.prog.userControl(0).setNormalized(0.75, true);  // MIX1: -1 + 2 x 0.75 = 0.5 -> stays 0.5
  f.prog.userControl(1).setNormalized(0.9, true);   // MIX2 has no preset: not written
  f.prog.userControl(8).setNormalized(0.0, true);   // GAININ at its minimum
  CorePfmt::write(f.prog, f.doc.root());
  const CoreXnod* p = f.doc.root()->findChild(CoreStrg("PROGRAM"));
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(p->readReal(CoreStrg("MIX1")), 0.5);
  EXPECT_FALSE(p->hasValue(CoreStrg("MIX2")));
  // Position 0 is written as the floor, -192.64.
  EXPECT_DOUBLE_EQ(p->readReal(CoreStrg("GAININ")), -192.64);
  // 20 · log10(2 × 1.0) ≈ 6.0206.
  EXPECT_NEAR(p->readReal(CoreStrg("GAINOUT")), 6.0206, 1e-4);  // untouched: at the top, 1.0
  EXPECT_STREQ(p->readText(CoreStrg("UNKNOWNTAG")).text(), "keep");
  EXPECT_NE(p->findChild(CoreStrg("H1")), nullptr);
  // Nothing else changed: the same elements, byte for byte, besides MIX1 and the two gains.
  auto written = elements(p);
  // Removes the written gain elements from the comparison; the loaded document had no GAININ or
  // GAINOUT, so only MIX1 is removed from the expected map.
  for (const char* edited : {"MIX1", "GAININ", "GAINOUT"}) written.erase(edited);
  auto expected = loaded;
  expected.erase("MIX1");
  EXPECT_EQ(written, expected);
  // Written again, the document reads back to the same values.
  Fixture g;
  ASSERT_TRUE(g.read(f.doc.serialize(false, false).str()));
  // The floor value read back follows the same 0.5 × 10^(dB/20) rule as GAININ at 0 dB.
  EXPECT_DOUBLE_EQ(g.prog.userControl(8).getRaw(true), 0.5 * std::pow(10.0, -192.64 / 20.0));
}
