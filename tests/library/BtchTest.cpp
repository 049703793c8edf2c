// The library's step machine driven through the batch mailbox: reading a bank, clearing a bank,
// moving, deleting and saving, with the status lines the display shows, and the clean failure
// of steps whose location or file is missing. The engine is a stand-in that records its loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "library/CoreBmbx.h"
#include "library/CoreBtch.h"
#include "library/CoreLibr.h"
#include "support/TempDir.h"

namespace {

CoreStrg S(const std::string& t) { return CoreStrg(std::string_view(t)); }

std::string program(const std::string& name) {
  return "<PROGRAM><NAME> " + name + " </NAME><H1> 1 </H1></PROGRAM>";
}

// Loads make the location current, as the engine does, and answer its program's name.
class FakeEngine : public CoreBtch::Engine {
 public:
  explicit FakeEngine(CoreLibr* library) : library_(library) {}
  CoreStrg runningProgramText() override { return running; }
  CoreStrg load(int32_t location) override {
    loads.push_back(location);
    library_->setCurrentLocation(location);
    return library_->snapshot(location).name;
  }
  CoreFsys* programFiles(int32_t) override { return nullptr; }
  void versionMade(int32_t, const CoreStrg&) override {}

  CoreStrg running{"0"};
  std::vector<int32_t> loads;

 private:
  CoreLibr* library_;
};

class BtchTest : public ::testing::Test {
 protected:
  BtchTest() : library_(&pool_, folders()), engine_(&library_), steps_(&library_, &mailbox_, &engine_) {
    savedLevel_ = CoreLogr::level();
    savedFolder_ = CoreLogr::folder();
    CoreLogr::setFolder(S(logDir_.folder()));
    CoreLogr::setLevel(2);
    dir_.write("data/INIT.XML", program("Init"));
    dir_.write("data/A.XML", program("Alpha"));
    dir_.write("data/B.XML", program("Beta"));
    library_.readProgramHeader(0, CoreStrg("INIT.XML"));
  }
  ~BtchTest() override {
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
  // A fresh batch with the display's words and the given pairs.
  void post(const std::vector<std::pair<std::string, std::string>>& pairs) {
    mailbox_.clear();
    mailbox_.set(CoreStrg("LOADED"), CoreStrg("LOADED:"));
    mailbox_.set(CoreStrg("LOADING"), CoreStrg("LOADING:"));
    mailbox_.set(CoreStrg("BANKCLEARED"), CoreStrg("BANK CLEARED"));
    mailbox_.set(CoreStrg("DELETED"), CoreStrg("DELETED:"));
    mailbox_.set(CoreStrg("MOVED"), CoreStrg("MOVED:"));
    mailbox_.set(CoreStrg("BANKSAVED"), CoreStrg("BANK SAVED:"));
    for (const auto& [k, v] : pairs) mailbox_.set(S(k), S(v));
    steps_.reset();
  }
  // Runs one step and answers its status line (the step's name left under NEXTSTEP in next).
  std::string run(std::string* next = nullptr) {
    EXPECT_FALSE(steps_.step());
    if (next) *next = mailbox_.get(CoreStrg("NEXTSTEP")).str();
    return steps_.status().str();
  }
  std::string log() const { return logDir_.read("Ostrel3.log"); }

  TempDir dir_, logDir_;
  CorePool pool_;
  CoreLibr library_;
  CoreBmbx mailbox_;
  FakeEngine engine_;
  CoreBtch steps_;
  int16_t savedLevel_;
  CoreStrg savedFolder_;
};

}  // namespace

TEST_F(BtchTest, ReadSetupClearsReadsAndLoads) {
  dir_.write("setup/BANK1.XML",
             "<SETUP><PROGRAM><SEQUENCE> 7 </SEQUENCE><FILENAME> A.XML </FILENAME></PROGRAM>"
             "<PROGRAM><SEQUENCE> 3 </SEQUENCE><FILENAME> B.XML </FILENAME></PROGRAM></SETUP>");
  library_.storeProgram(150, S(program("Old")), false);
  engine_.running = S(program("Init Edited"));  // the running program's edits are kept first
  post({{"NEXTSTEP", "READSETUP"}, {"BANK", "1"}, {"LIBRARY", "BANK1.XML"}});
  std::string next;
  EXPECT_EQ(run(&next), "BANK CLEARED");
  EXPECT_EQ(next, "READSETUP_1");
  EXPECT_FALSE(library_.used(150));
  EXPECT_EQ(library_.snapshot(0).name, "Init Edited");
  EXPECT_EQ(run(&next), "BANK1.XML LOADED:");
  EXPECT_EQ(next, "READSETUP_2");
  EXPECT_EQ(library_.snapshot(100).name, "Beta");  // SEQUENCE 3 before 7
  EXPECT_EQ(library_.snapshot(101).name, "Alpha");
  EXPECT_EQ(run(&next), "Init Edited LOADED:");  // the first used location from the current, 0
  EXPECT_EQ(next, "END");
  EXPECT_TRUE(steps_.step());
  EXPECT_EQ(engine_.loads, std::vector<int32_t>({0}));
  EXPECT_FALSE(steps_.failed());
  const std::string text = log();
  for (const char* line : {"batch READSETUP<", "batch READSETUP_1<", "batch READSETUP_2<",
                           "batch END<", "batch terminated<"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(BtchTest, ReadProgramClearMoveDeleteAndSaveBank) {
  library_.readProgramHeader(3, CoreStrg("A.XML"));
  library_.readProgramHeader(12, CoreStrg("B.XML"));
  library_.readProgramHeader(120, CoreStrg("B.XML"));
  std::string next;

  post({{"NEXTSTEP", "READPROGRAM"}, {"NEWPROGRAM", "5"}});
  EXPECT_EQ(run(&next), "LOADING: 5");
  EXPECT_EQ(next, "READPROGRAM_2");
  EXPECT_EQ(run(&next), "Beta LOADED:");  // 5 is empty: the next used one is 12
  EXPECT_EQ(library_.currentLocation(), 12);

  post({{"NEXTSTEP", "CLEARBANK"}, {"BANK", "1"}});
  EXPECT_EQ(run(&next), "BANK CLEARED");
  EXPECT_EQ(next, "CLEAREDBANK_2");
  EXPECT_FALSE(library_.used(120));
  EXPECT_EQ(run(&next), "Beta LOADED:");  // from the current location 12 on

  post({{"NEXTSTEP", "OVERWRITEMEMORYLOC"}, {"NEWPROGRAM", "40"}, {"OLDPROGRAM", "3"}});
  EXPECT_EQ(run(&next), "3 MOVED:");
  EXPECT_EQ(library_.snapshot(40).name, "Alpha");
  EXPECT_TRUE(library_.used(3));  // the source keeps its program

  post({{"NEXTSTEP", "DELETEMEMORYLOC"}, {"PROG", "40"}});
  EXPECT_EQ(run(&next), "40 DELETED:");
  EXPECT_FALSE(library_.used(40));
  EXPECT_EQ(next, "END");

  post({{"NEXTSTEP", "SAVEBANK"}, {"BANK", "0"}, {"LIBRARY", "OUT.XML"}, {"BANKSTRING", "000..099"}});
  EXPECT_EQ(run(&next), "OUT.XML 000..099 BANK SAVED:");
  const std::string saved = dir_.read("setup/OUT.XML");
  for (const char* entry : {"INIT.XML", "A.XML", "B.XML"})
    EXPECT_NE(saved.find(entry), std::string::npos) << entry;
  EXPECT_TRUE(steps_.step());
  EXPECT_FALSE(steps_.failed());
}

TEST_F(BtchTest, MissingLocationsAndFilesFailCleanly) {
  library_.readProgramHeader(3, CoreStrg("A.XML"));
  const int32_t used = library_.usedCount();
  std::string next;
  post({{"NEXTSTEP", "DELETEMEMORYLOC"}, {"PROG", "7"}});
  EXPECT_EQ(run(&next), "FAILED: 7 EMPTY");
  EXPECT_EQ(next, "END");
  EXPECT_TRUE(steps_.failed());
  EXPECT_TRUE(steps_.step());

  post({{"NEXTSTEP", "READPROGRAM"}, {"NEWPROGRAM", "12000"}});
  EXPECT_EQ(run(&next), "FAILED: NEWPROGRAM 12000");
  EXPECT_EQ(next, "END");
  post({{"NEXTSTEP", "READPROGRAM_2"}, {"NEWPROGRAM", "3x"}});
  EXPECT_EQ(run(), "FAILED: NEWPROGRAM 3x");
  post({{"NEXTSTEP", "READPROGRAM_2"}});
  EXPECT_EQ(run(), "FAILED: NEWPROGRAM");
  post({{"NEXTSTEP", "OVERWRITEMEMORYLOC"}, {"NEWPROGRAM", "3"}, {"OLDPROGRAM", "8"}});
  EXPECT_EQ(run(), "FAILED: 8 EMPTY");  // copying nothing would have erased location 3
  post({{"NEXTSTEP", "DELETEMEMORYLOC"}, {"PROG", "0"}});
  EXPECT_EQ(run(), "FAILED: 0 INIT");
  post({{"NEXTSTEP", "SAVEBANK"}, {"BANK", "100"}, {"LIBRARY", "OUT.XML"}});
  EXPECT_EQ(run(), "FAILED: BANK 100");
  post({{"NEXTSTEP", "FOO"}});
  EXPECT_EQ(run(), "FAILED: STEP FOO");
  EXPECT_TRUE(engine_.loads.empty());
  EXPECT_EQ(library_.usedCount(), used);

  // A missing bank file leaves the bank cleared; the batch still matches the running program.
  post({{"NEXTSTEP", "READSETUP_1"}, {"BANK", "2"}, {"LIBRARY", "NOPE.XML"}});
  EXPECT_EQ(run(&next), "FAILED: LIBRARY NOPE.XML");
  EXPECT_EQ(next, "READSETUP_2");
  EXPECT_EQ(run(), "Init LOADED:");
  EXPECT_TRUE(steps_.step());
  EXPECT_TRUE(steps_.failed());
}
