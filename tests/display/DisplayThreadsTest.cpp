// Three threads meet at the display: a GUI thread fetching the character image, posting events
// and menu choices, the control thread refreshing, and the display thread running batches. Run
// under ThreadSanitizer by tools/tsan-check.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "DisplayRig.h"

TEST(DisplayThreadsTest, GuiReadsAndPostsWhileControlRefreshesAndBatchesRun) {
  displaytest::Rig r("<MODE> 1 </MODE>");
  CoreDsif& d = *r.display;
  // The first refresh runs the fast boot from the start page and the second moves to the page it
  // requested; with MODE 1 that is the normal ProgMode page.
  d.pageHandler(true);
  d.pageHandler(true);
  ASSERT_EQ(d.currentPage(), CoreDsif::kProgramPage);
  std::atomic<bool> done{false};
  std::atomic<int> images{0};
  std::thread gui([&] {
    std::vector<double> image;
    int i = 0;
    while (!done.load()) {
      d.refreshImage(image);
      images.fetch_add(1);
      // A cell is either -1 (no glyph in that layer) or a glyph's centre scaled into (0, 1), such
      // as 1.5/108, so any other value means a torn or unfinished image.
      for (double v : image)
        if (!(v == -1.0 || (v > 0.0 && v < 1.0))) ADD_FAILURE() << v;
      // i is incremented before the cases use it, so case 0 clicks column (i*7) % 58 and row i %
      // 14, always inside the 58 by 14 grid.
      switch (i++ % 6) {
        case 0: r.events.push({CoreDevq::kClick, (i * 7) % 58, i % 14, 0, 0}); break;
        case 1: r.events.push({CoreDevq::kWheel, 1, 0, 0, 0}); break;
        case 2: r.events.push({CoreDevq::kKey, 'a', 0, 0, 0}); break;
        case 3: d.requestLoad(1 + i % 2); break;
        case 4: {
          CoreDprp::Record choice{};
          // Record text starts at byte 4; the first four bytes are the parent, left zero here.
          std::strcpy(reinterpret_cast<char*>(choice.data() + 4), "2 - Test Two");
          d.actOnRecord(choice);
          break;
        }
        default: r.events.push({CoreDevq::kClick, 2, 13, 0, 0}); break;  // back to ProgMode
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int batches = 0;
  bool wasActive = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    d.pageHandler(true);
    const bool active = d.batchActive();
    // Only rising edges of batchActive are counted, sampled about every 2 ms, so a batch that
    // starts and ends between two samples is not counted.
    if (active && !wasActive) ++batches;
    wasActive = active;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done.store(true);
  gui.join();
  EXPECT_GT(images.load(), 10);
  EXPECT_GT(batches, 0);
  // Any batch still running must end before the rig destroys the display.
  ASSERT_TRUE(r.finishBatch());
}
