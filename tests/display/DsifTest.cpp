// The display thread: a MIDI-style load request and a program button run their batch on the
// display thread and return to the page they came from with the steps' status lines; a batch for
// an engine that never started ends without running a step.
#include <gtest/gtest.h>

#include "DisplayRig.h"

namespace {

using displaytest::Rig;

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
  const bool guru = r.engine->getFlag(CorePrcs::kMode);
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
  EXPECT_EQ(lines(d), std::vector<std::string>({"ENGINE NOT AVAILABLE"}));
  EXPECT_EQ(r.engine->get32(CorePrcs::kCurrentLocation), 0);
  EXPECT_EQ(d.requestedPage(), CoreDsif::kProgramPage);
}
