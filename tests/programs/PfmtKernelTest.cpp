// Reading a program's kernels after its document: the slots of the record are filled from the
// files of the vector archive, and a missing file rejects the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"
#include "programs/CorePfmt.h"
#include "programs/CoreProg.h"
#include "vectors/CoreKreg.h"
#include "vectors/CoreMcpu.h"

namespace {

std::string monoWave(int frames, int peakAt) {
  std::string out = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  u32(36 + frames * 2);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(44100);
  u32(88200);
  u16(2);
  u16(16);
  out += "data";
  u32(static_cast<uint32_t>(frames * 2));
  for (int i = 0; i < frames; ++i) u16(i == peakAt ? 30000u : (i > peakAt ? 100u : 0u));
  return out;
}

struct Fixture {
  CorePool pool;
  CoreFsys fsys{&pool};
  CoreKreg registry{&pool};
  CoreMcpu memory{&pool};
  CoreProg prog{&pool, 4, 44100, nullptr};
  CoreXmld doc;
  CorePfmt::Context context;
  CorePfmt::KernelSettings settings;
  Fixture() {
    context.fsys = &fsys;
    settings.files = &fsys;
    settings.pool = &pool;
    settings.memory = &memory;
    settings.rawMemory = &memory;
    settings.registry = &registry;
  }
  void file(const char* name, const std::string& bytes) {
    fsys.setData(fsys.registerExact(CoreStrg(name)), bytes.data(),
                 static_cast<int32_t>(bytes.size()), CoreStrg(""));
  }
  bool read(const std::string& text) {
    doc.parseText(CoreStrg(text.c_str()));
    return CorePfmt::read(prog, doc.root(), context) && CorePfmt::readKernels(prog, settings);
  }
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
  f.file("IR1.WAV", monoWave(800, 100));
  f.file("IR2.WAV", monoWave(900, 120));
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
  f.file("IR1.WAV", monoWave(800, 100));
  const int32_t blocks = f.pool.blockCount();
  EXPECT_FALSE(f.read(kProgram));
  EXPECT_FALSE(f.prog.loaded);
  EXPECT_FALSE(f.prog.slot(0).used);
  EXPECT_EQ(f.registry.entryCount(), 0);
  EXPECT_EQ(f.pool.blockCount(), blocks);
}
