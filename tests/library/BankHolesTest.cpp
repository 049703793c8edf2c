// A bank entry whose program cannot be read keeps its location: the entries after it stay where
// the bank puts them, the location says which file it is waiting for, loading it gives nothing,
// and saving the bank writes the entry back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "library/CoreBmbx.h"
#include "library/CoreBtch.h"
#include "library/CoreLibr.h"
#include "support/TempDir.h"

namespace {

CoreStrg S(const std::string& t) { return CoreStrg(std::string_view(t)); }

std::string program(const std::string& name) {
  return "<PROGRAM><NAME> " + name + " </NAME><H1> 1 </H1></PROGRAM>";
}

// Entries 0, 1 and 2; the third is the one to load after the read.
const char* kBank =
    "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> ONE.XML </FILENAME></PROGRAM>"
    "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> TWO.XML </FILENAME></PROGRAM>"
    "<PROGRAM><SEQUENCE> 2 </SEQUENCE><FILENAME> THREE.XML </FILENAME><LOAD> 1 </LOAD></PROGRAM>"
    "</SETUP>";

// (SEQUENCE, FILENAME) of every PROGRAM of a bank file.
std::vector<std::pair<int, std::string>> entries(const std::string& text) {
  CoreXmld doc;
  const CoreXnod* root = doc.parseText(S(text));
  const CoreXnod* setup = root ? root->findChild(CoreStrg("SETUP")) : nullptr;
  std::vector<std::pair<int, std::string>> out;
  for (int32_t i = 0; setup && i < setup->childCount(); ++i)
    out.emplace_back(setup->child(i)->readInteger(CoreStrg("SEQUENCE")),
                     setup->child(i)->readText(CoreStrg("FILENAME")).str());
  return out;
}

// The step machine's engine: nothing runs, so there is nothing to store.
class IdleEngine : public CoreBtch::Engine {
 public:
  CoreStrg runningProgramText() override { return CoreStrg("0"); }
  CoreStrg load(int32_t) override { return CoreStrg(""); }
  CoreFsys* programFiles(int32_t) override { return nullptr; }
  void versionMade(int32_t, const CoreStrg&) override {}
};

class BankHolesTest : public ::testing::TestWithParam<const char*> {
 protected:
  BankHolesTest() {
    savedLevel_ = CoreLogr::level();
    savedFolder_ = CoreLogr::folder();
    CoreLogr::setFolder(S(logDir_.folder()));
    CoreLogr::setLevel(1);
    dir_.write("data/ONE.XML", program("One"));
    dir_.write("data/THREE.XML", program("Three"));
    dir_.write("setup/BANK.XML", kBank);
    // The second program is missing, or a file that holds no program.
    if (std::string(GetParam()) == "corrupt") dir_.write("data/TWO.XML", "<PROG> \x01\x02 garbage");
  }
  ~BankHolesTest() override {
    CoreLogr::setLevel(savedLevel_);
    CoreLogr::setFolder(savedFolder_);
  }
  CoreLibr::Folders folders() const {
    CoreLibr::Folders f;
    f.dataFolder = f.programFolder = f.vectorFolder = S(dir_.folder() + "data/");
    f.setupFolder = S(dir_.folder() + "setup/");
    f.cacheFolder = S(dir_.folder() + "cache/");
    return f;
  }

  TempDir dir_, logDir_;
  CorePool pool_;
  int16_t savedLevel_;
  CoreStrg savedFolder_;
};

}  // namespace

TEST_P(BankHolesTest, UnreadableEntryKeepsItsLocation) {
  CoreLibr lib(&pool_, folders());
  ASSERT_TRUE(lib.readBank(CoreStrg("BANK.XML"), 1, true));
  EXPECT_EQ(lib.snapshot(100).name.str(), "One");
  EXPECT_EQ(lib.snapshot(102).name.str(), "Three");  // not moved down into the hole
  EXPECT_EQ(lib.loadAfterRead(), 102);
  EXPECT_FALSE(lib.used(103));

  // The hole names the file it waits for and is marked; it has no program to give.
  const CoreLibr::Header hole = lib.snapshot(101);
  EXPECT_TRUE(hole.used);
  EXPECT_TRUE(hole.unavailable);
  EXPECT_EQ(hole.fileName.str(), "TWO.XML");
  EXPECT_EQ(hole.name.str(), "TWO.XML");
  EXPECT_FALSE(lib.snapshot(100).unavailable);
  EXPECT_EQ(lib.programText(101).str(), "0");
  EXPECT_EQ(lib.fileName(101, false).str(), "TWO.XML");
  // Filling the bank goes on after it, not into it.
  lib.setFillCursor(100);
  EXPECT_EQ(lib.nextFreeLocation(), 103);
  EXPECT_NE(logDir_.read("Ostrel3.log").find("Error in file TWO.XML"), std::string::npos);

  // Once the file is there the location loads it like any other.
  dir_.write("data/TWO.XML", program("Two"));
  EXPECT_NE(lib.programText(101).str(), "0");
  EXPECT_EQ(lib.snapshot(101).name.str(), "Two");
  EXPECT_FALSE(lib.snapshot(101).unavailable);
}

TEST_P(BankHolesTest, SaveBankStepWritesTheUnreadableEntryBack) {
  CoreLibr lib(&pool_, folders());
  ASSERT_TRUE(lib.readBank(CoreStrg("BANK.XML"), 1, true));
  CoreBmbx mailbox;
  IdleEngine engine;
  CoreBtch steps(&lib, &mailbox, &engine);
  mailbox.set(CoreStrg(CoreBmbx::kNextStep), CoreStrg("SAVEBANK"));
  mailbox.set(CoreStrg("BANK"), CoreStrg("1"));
  mailbox.set(CoreStrg("LIBRARY"), CoreStrg("OUT.XML"));
  steps.step();
  ASSERT_FALSE(steps.failed()) << steps.status().str();
  const std::vector<std::pair<int, std::string>> expected = {
      {100, "ONE.XML"}, {101, "TWO.XML"}, {102, "THREE.XML"}};
  EXPECT_EQ(entries(dir_.read("setup/OUT.XML")), expected);

  // Read back into another bank, every entry lands where it was.
  CoreLibr other(&pool_, folders());
  ASSERT_TRUE(other.readBank(CoreStrg("OUT.XML"), 4, true));
  EXPECT_EQ(other.snapshot(400).name.str(), "One");
  EXPECT_TRUE(other.snapshot(401).unavailable);
  EXPECT_EQ(other.snapshot(402).name.str(), "Three");
}

INSTANTIATE_TEST_SUITE_P(MissingOrCorrupt, BankHolesTest, ::testing::Values("missing", "corrupt"));
