// Reading a program's kernels after its document: the slots of the record are filled from the
// files of the vector archive, and a missing file rejects the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProgramFixture.h"

namespace {

using programtest::monoWave;

// Values and kernels read in one go.
struct Fixture : programtest::ProgramFixture {
  bool read(const std::string& text) { return readAll(text); }
};

const char* kProgram =
    "<PROGRAM><NAME> Tape </NAME><VECTORFILENAME> TAPE.KRV </VECTORFILENAME><FORCEHYBRID> 1 "
    "</FORCEHYBRID><H1><ELEMENT><VECTOR><COMMON><OFFSET> 1000 </OFFSET><OT1><FADEOUT> 500 "
    "</FADEOUT><LENGTH> 5000 </LENGTH></OT1></COMMON>"
    "<ELEMENT><FILENAME> IR1.WAV </FILENAME><WEIGHT> 0 </WEIGHT></ELEMENT>"
    "<ELEMENT><FILENAME> IR2.WAV </FILENAME><WEIGHT> 1 </WEIGHT></ELEMENT>"
    "</VECTOR></ELEMENT></H1>"
    "<H2><ELEMENT><FILENAME> IR1.WAV </FILENAME></ELEMENT></H2></PROGRAM>";

}  // namespace

TEST(PfmtKernelTest, ReadsEverySlotAndTheHybrid) {
  Fixture f;
  f.file("IR1.WAV", monoWave(800, 100, 100));
  f.file("IR2.WAV", monoWave(900, 120, 100));
  ASSERT_TRUE(f.read(kProgram));
  CoreSlot& s0 = f.prog.slot(0);
  EXPECT_TRUE(s0.loaded);
  EXPECT_EQ(s0.iVtoffset, 44);
  EXPECT_EQ(s0.fileCount, 2);
  EXPECT_TRUE(f.prog.slot(1).loaded);
  EXPECT_EQ(f.prog.slot(1).iVtoffset, 44);  // inherited from slot 0
  EXPECT_TRUE(f.prog.hybridSlot().loaded);
  EXPECT_STREQ(s0.root->name().text(), "VECTOR0");
  EXPECT_EQ(f.prog.largestKernel,
            std::max({s0.iVirmaxdim, f.prog.slot(1).iVirmaxdim, f.prog.hybridSlot().iVirmaxdim}));
  EXPECT_EQ(f.registry.entryCount(), 2 + 1 + 2);
  f.prog.clearProgram();
  EXPECT_EQ(f.registry.entryCount(), 0);
}

TEST(PfmtKernelTest, MissingFileRejectsTheProgram) {
  Fixture f;
  f.file("IR1.WAV", monoWave(800, 100, 100));
  const int32_t blocks = f.pool.blockCount();
  EXPECT_FALSE(f.read(kProgram));
  EXPECT_FALSE(f.prog.loaded);
  EXPECT_FALSE(f.prog.slot(0).used);
  EXPECT_EQ(f.registry.entryCount(), 0);
  EXPECT_EQ(f.pool.blockCount(), blocks);
}
