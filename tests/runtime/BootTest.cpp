// The start stages: a full start that loads INIT and the bank's LOAD location, the failures of
// stages 2 and 3, the first start's benchmark and master-file rewrite, chunks that carry the
// selected location from one engine to a fresh one, and a boot listing that cannot be saved.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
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

namespace {

std::string program(const std::string& name, const std::string& kernel) {
  return runtimetest::oneKernelProgram(name, kernel);
}

constexpr const char* kConfigured =
    "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
    "<SETUPROMNAME> ROM.XML </SETUPROMNAME><DSPBUFFER> 256 </DSPBUFFER><FASTBOOT> 1 </FASTBOOT>"
    "<OTIMED> 3 </OTIMED><SCANBOOT> 0 </SCANBOOT></MASTER>";

struct Install {
  TempDir dir;
  explicit Install(const std::string& master, bool withLoad = true) {
    if (!master.empty()) dir.write("Ostrel3.xml", master);
    dir.write("data/SETUP/ROM.XML",
              std::string("<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME>"
                          "</PROGRAM><PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> TEST.XML "
                          "</FILENAME>") +
                  (withLoad ? "<LOAD> 1 </LOAD>" : "") + "</PROGRAM></SETUP>");
    dir.write("data/INIT.XML", program("Init", "UNIT.WAV"));
    dir.write("data/TEST.XML", program("Test One", "K1.WAV"));
    std::vector<double> k(200, 0.0);
    for (int i = 5; i < 200; ++i) k[static_cast<size_t>(i)] = 0.6 * std::exp(-(i - 5) / 30.0);
    WaveWriter::write(dir.folder() + "data/UNIT.WAV", 44100, WaveWriter::Format::kInt16, k, k);
    WaveWriter::write(dir.folder() + "data/K1.WAV", 44100, WaveWriter::Format::kInt16, k, k);
  }
};

struct Engine {
  CorePool pool;
  CoreFsys archive{&pool};
  std::unique_ptr<CorePrcs> prcs;
  explicit Engine(const Install& in) {
    prcs = std::make_unique<CorePrcs>(&pool, CoreStrg(in.dir.folder().c_str()), 44100, nullptr,
                                      CoreStrg("Ostrel3"), &archive, CoreStrg("0"));
  }
};

}  // namespace

TEST(BootTest, FullStartLoadsInitThenTheMarkedLocation) {
  Install in(kConfigured);
  Engine e(in);
  CorePrcs& p = *e.prcs;
  ASSERT_FALSE(p.failed());
  EXPECT_TRUE(p.bootPending());
  EXPECT_STREQ(p.chunkText().text(), "NOCHUNK");  // nothing to save while the start is pending
  // One stage per call without run-all.
  EXPECT_TRUE(p.boot(false));
  EXPECT_EQ(p.bootStage(), 1);
  EXPECT_STREQ(p.bootMessage().text(), "BRENMOOR LOADER ver 1.3.507");
  EXPECT_TRUE(p.boot(true));
  EXPECT_EQ(p.bootStage(), 12);
  EXPECT_STREQ(p.bootMessage().text(), "STARTING...");
  EXPECT_FALSE(p.bootPending());
  EXPECT_FALSE(p.stopped());
  EXPECT_FALSE(p.notStarted());
  EXPECT_EQ(p.get32(CorePrcs::kCurrentLocation), 1);
  EXPECT_STREQ(p.program()->header.name.text(), "Test One");
  EXPECT_TRUE(p.boot(true));  // finished: runs nothing
  EXPECT_EQ(p.bootStage(), 12);
}

TEST(BootTest, StagesTwoAndThreeFailWithTheirMessages) {
  {
    Install in("");  // no master file
    Engine e(in);
    EXPECT_FALSE(e.prcs->boot(true));
    EXPECT_EQ(e.prcs->bootStage(), 3);
    EXPECT_STREQ(e.prcs->bootMessage().text(),
                 "MASTER Ko: master descriptor not found (ostrel3.xml)");
    EXPECT_FALSE(e.prcs->boot(true));
    EXPECT_EQ(e.prcs->bootStage(), 3);
    EXPECT_TRUE(e.prcs->bootPending());
  }
  {
    std::string master = kConfigured;
    master.replace(master.find("ROM.XML"), 7, "NONE.XML");
    Install in(master);
    Engine e(in);
    EXPECT_FALSE(e.prcs->boot(true));
    EXPECT_STREQ(e.prcs->bootMessage().text(),
                 "ROM MEMORY Ko: rom descriptor not found (none.xml)");
    EXPECT_TRUE(e.prcs->stopped());
  }
}

TEST(BootTest, FirstStartBenchmarksOnceAndRewritesTheMasterFile) {
  Install in(
      "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
      "<SETUPROMNAME> ROM.XML </SETUPROMNAME><SCANBOOT> 0 </SCANBOOT></MASTER>",
      false);
  {
    Engine e(in);
    e.prcs->set32(CorePrcs::kHostBlockSize, 512);  // ignored while the start is pending
    ASSERT_TRUE(e.prcs->boot(true));
  }
  const std::string written = in.dir.read("Ostrel3.xml");
  EXPECT_NE(written.find("<DSPBUFFER> 2048 </DSPBUFFER>"), std::string::npos) << written;
  EXPECT_NE(written.find("<FASTBOOT> 1 </FASTBOOT>"), std::string::npos) << written;
  EXPECT_NE(written.find("<OTIMED>"), std::string::npos) << written;
  // The next start finds everything configured and writes nothing.
  in.dir.write("Ostrel3.xml", written);
  const int64_t before = CoreFsys::modificationTime(CoreStrg((in.dir.folder() + "Ostrel3.xml").c_str()));
  {
    Engine e(in);
    ASSERT_TRUE(e.prcs->boot(true));
  }
  EXPECT_EQ(in.dir.read("Ostrel3.xml"), written);
  EXPECT_EQ(CoreFsys::modificationTime(CoreStrg((in.dir.folder() + "Ostrel3.xml").c_str())),
            before);
}

// An installation whose master file cannot be written (no file may grow in this process while
// it starts): the first start still finishes, the master file stays as it was, and the next
// engine of the process takes the kept result instead of timing the variants again.
TEST(BootTest, UnwritableMasterKeepsTheFirstStartInTheProcess) {
  const std::string master =
      "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
      "<SETUPROMNAME> ROM.XML </SETUPROMNAME><SCANBOOT> 0 </SCANBOOT></MASTER>";
  Install in(master, false);
  const std::string before = in.dir.read("Ostrel3.xml");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  const int32_t runs = CorePrcs::benchmarksRun();
  bool first = false, second = false;
  {
    Engine e(in);
    first = e.prcs->boot(true);
  }
  const int32_t afterFirst = CorePrcs::benchmarksRun();
  {
    Engine e(in);
    second = e.prcs->boot(true);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(afterFirst, runs + 1);
  EXPECT_EQ(CorePrcs::benchmarksRun(), runs + 1);
  EXPECT_EQ(in.dir.read("Ostrel3.xml"), before);
}

TEST(BootTest, ChunkCarriesTheLocationToAFreshEngine) {
  Install in(kConfigured, false);
  std::string chunk;
  {
    Engine e(in);
    CorePrcs& p = *e.prcs;
    ASSERT_TRUE(p.boot(true));
    EXPECT_EQ(p.get32(CorePrcs::kCurrentLocation), 0);
    EXPECT_STREQ(p.chunkText().text(), "NOCHUNK");  // nothing changed since the start
    p.set32(CorePrcs::kLoadLocation, 1);
    chunk = p.chunkText().text();
    EXPECT_NE(chunk.find("SELECTEDPROGRAM"), std::string::npos) << chunk;
    EXPECT_NE(chunk.find("Test One"), std::string::npos) << chunk;
  }
  Engine fresh(in);
  CorePrcs& q = *fresh.prcs;
  q.restoreChunk(CoreStrg(chunk.c_str()));  // runs the start first
  EXPECT_FALSE(q.bootPending()) << q.bootMessage().text();
  EXPECT_EQ(q.get32(CorePrcs::kCurrentLocation), 1);
  EXPECT_STREQ(q.program()->header.name.text(), "Test One");
  EXPECT_FALSE(q.stopped());
}

// A setup folder that cannot be written (a read-only installation): the boot listing is not saved
// (one log line says so), yet the loose programs it lists are read into bank 2 from memory.
class UnwritableSetupTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnwritableSetupTest, BootListingIsReadFromMemory) {
  namespace fs = std::filesystem;
  const std::string how = GetParam();
  std::string master = kConfigured;
  master.replace(master.find("<SCANBOOT> 0"), 12, "<SCANBOOT> 1");
  master.replace(master.find("<MASTER>"), 8, "<MASTER><DL> 1 </DL>");
  Install in(master);
  in.dir.write("data/LOOSE.XML", program("Loose", "K1.WAV"));
  const fs::path setup = in.dir.path() / "data" / "SETUP";
  if (how == "read-only") {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::permissions(setup, fs::perms::owner_read | fs::perms::owner_exec);
  } else {
    // A folder where the listing would go: no rename replaces it, whoever runs the test.
    fs::create_directories(setup / "~scanboot.xml" / "kept");
  }
  bool started = false;
  std::string loose;
  {
    Engine e(in);
    started = e.prcs->boot(true);
    loose = e.prcs->library()->snapshot(200).name.str();
  }
  fs::permissions(setup, fs::perms::owner_all);
  EXPECT_TRUE(started);
  EXPECT_EQ(loose, "Loose");
  EXPECT_FALSE(fs::is_regular_file(setup / "~scanboot.xml"));
  const std::string log = in.dir.read("data/Ostrel3.log");
  const std::string line = "boot listing cannot be saved, it is read from memory instead";
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(BootTest, UnwritableSetupTest,
                         ::testing::Values("read-only", "blocked"),
                         [](const auto& info) {
                           return std::string(info.param) == "read-only" ? "ReadOnly" : "Blocked";
                         });
