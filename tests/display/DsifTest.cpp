// The display thread: a MIDI-style load request and a program button run their batch on the
// display thread and return to the page they came from with the steps' status lines; a batch for
// an engine that never started ends without running a step.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WaveWriter.h"
#include "base/CorePool.h"
#include "display/CoreDevq.h"
#include "display/CoreDsif.h"
#include "docstore/CoreFsys.h"
#include "library/CoreLibr.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"

namespace {

std::string program(const std::string& name) {
  return "<PROGRAM><NAME> " + name +
         " </NAME><H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
         "</COMMON><ELEMENT><FILENAME> K.WAV </FILENAME></ELEMENT></VECTOR></ELEMENT></H1></PROGRAM>";
}

struct Rig {
  TempDir dir;
  CorePool pool;
  CoreFsys archive{&pool};
  CoreDevq events;
  std::unique_ptr<CorePrcs> engine;
  std::unique_ptr<CoreDsif> display;

  Rig() {
    dir.write("Ostrel3.xml",
              "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
              "<SETUPROMNAME> ROM.XML </SETUPROMNAME><DSPBUFFER> 256 </DSPBUFFER>"
              "<FASTBOOT> 1 </FASTBOOT><OTIMED> 3 </OTIMED><SCANBOOT> 0 </SCANBOOT></MASTER>");
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> ONE.XML </FILENAME><LOAD> 1 </LOAD>"
              "</PROGRAM><PROGRAM><SEQUENCE> 2 </SEQUENCE><FILENAME> TWO.XML </FILENAME>"
              "</PROGRAM></SETUP>");
    dir.write("data/INIT.XML", program("Init"));
    dir.write("data/ONE.XML", program("Test One"));
    dir.write("data/TWO.XML", program("Test Two"));
    std::vector<double> k(100, 0.0);
    for (int i = 5; i < 100; ++i) k[static_cast<size_t>(i)] = 0.5 * std::exp(-(i - 5) / 20.0);
    WaveWriter::write(dir.folder() + "data/K.WAV", 44100, WaveWriter::Format::kInt16, k, k);
    engine = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), 44100, nullptr,
                                        CoreStrg("Ostrel3"), &archive, CoreStrg("0"));
    display = std::make_unique<CoreDsif>(engine.get(), &events, nullptr, nullptr, nullptr);
  }
  ~Rig() { display.reset(); }

  // Refreshes as the control thread would until the batch has ended (at most five seconds).
  bool finishBatch(bool editorOpen = true) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      display->pageHandler(editorOpen);
      if (!display->batchActive()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

std::vector<std::string> lines(const CoreDsif& d) {
  std::vector<std::string> out;
  for (const CoreStrg& l : d.batchLines()) out.push_back(l.str());
  return out;
}

}  // namespace

TEST(DsifTest, LoadRequestsRunOnTheDisplayThread) {
  Rig r;
  CoreDsif& d = *r.display;
  EXPECT_EQ(d.currentPage(), CoreDsif::kStartPage);
  d.pageHandler(true);  // with an editor open the start page runs the (fast) boot
  ASSERT_FALSE(r.engine->bootPending());
  ASSERT_EQ(r.engine->get32(CorePrcs::kCurrentLocation), 1);
  const bool guru = r.engine->get32(CorePrcs::kMode) == 1;
  const int32_t home = guru ? CoreDsif::kProgramPage : CoreDsif::kCompactProgramPage;
  const int32_t batchPage = guru ? CoreDsif::kBatchPage : CoreDsif::kCompactBatchPage;
  EXPECT_EQ(d.requestedPage(), home);
  d.pageHandler(true);
  EXPECT_EQ(d.currentPage(), home);

  // A program change for bank 0, program 2.
  d.requestLoad(2);
  EXPECT_EQ(d.requestedLocation(), 2);
  d.pageHandler(true);  // posts the batch
  EXPECT_TRUE(d.batchActive());
  EXPECT_EQ(d.requestedPage(), batchPage);
  EXPECT_EQ(d.mailbox().get(CoreStrg("NEXTSTEP")), "READPROGRAM");
  EXPECT_EQ(d.mailbox().get(CoreStrg("NEWPROGRAM")), "2");
  EXPECT_EQ(d.mailbox().get(CoreStrg("ACTION")), "PROG");
  ASSERT_TRUE(r.finishBatch());
  EXPECT_EQ(r.engine->get32(CorePrcs::kCurrentLocation), 2);
  EXPECT_EQ(r.engine->library()->currentLocation(), 2);
  EXPECT_STREQ(r.engine->program()->header.name.text(), "Test Two");
  EXPECT_EQ(lines(d), std::vector<std::string>({"LOADING: 2", "Test Two LOADED:"}));
  EXPECT_EQ(d.mailbox().get(CoreStrg("NEXTSTEP")), "END");
  EXPECT_EQ(d.requestedPage(), home);  // ACTION "PROG" from the batch page
  d.pageHandler(true);
  EXPECT_EQ(d.currentPage(), home);
  EXPECT_FALSE(r.engine->stopped());  // running again after the load

  // A program button of the skin (display event kind 4) returns to the list page.
  r.events.push({CoreDsif::kProgramEvent, 1, 0, 0, 0});
  r.events.push({CoreDsif::kProgramEvent, 2, 0, 0, 0});  // only the oldest counts
  d.pageHandler(true);
  EXPECT_EQ(r.events.size(), 0u);
  EXPECT_EQ(d.mailbox().get(CoreStrg("ACTION")), "LIST");
  ASSERT_TRUE(r.finishBatch());
  EXPECT_EQ(r.engine->get32(CorePrcs::kCurrentLocation), 1);
  EXPECT_EQ(lines(d), std::vector<std::string>({"LOADING: 1", "Test One LOADED:"}));
  EXPECT_EQ(d.requestedPage(), guru ? CoreDsif::kListPage : 17);
}

TEST(DsifTest, ABatchForAnEngineThatNeverStartedStillEnds) {
  Rig r;
  CoreDsif& d = *r.display;
  r.engine->setBootPending(false);  // no start stage ran, nothing is loaded
  d.pageHandler(false);             // no editor: the start page only waits for the boot
  EXPECT_EQ(d.requestedPage(), CoreDsif::kProgramPage);
  d.pageHandler(false);
  d.requestLoad(2);
  d.pageHandler(false);
  EXPECT_TRUE(d.batchActive());
  ASSERT_TRUE(r.finishBatch(false));
  EXPECT_TRUE(lines(d).empty());
  EXPECT_EQ(r.engine->get32(CorePrcs::kCurrentLocation), 0);
  EXPECT_EQ(d.requestedPage(), CoreDsif::kProgramPage);
}
