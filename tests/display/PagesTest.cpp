// The pages as the control thread refreshes them: the order of the editor's events, the tab bar,
// the edit pages' way back, the program menu's records and choice, text fields and their keys.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "DisplayRig.h"
#include "display/CoreDprp.h"

namespace {

using displaytest::Rig;

// What an instance keeps for its editor.
struct FakeInstance : CoreDprp {
  std::mutex m;
  std::vector<Record> records;
  MenuState state{};
  int menuNotes = 0;
  std::vector<bool> textEntries;
  Pointer held;
  void publishRecords(const std::vector<Record>& r) override {
    std::lock_guard<std::mutex> g(m);
    records = r;
  }
  void publishMenuState(const MenuState& s) override {
    std::lock_guard<std::mutex> g(m);
    state = s;
    ++menuNotes;
  }
  void publishTextEntry(bool active) override {
    std::lock_guard<std::mutex> g(m);
    textEntries.push_back(active);
  }
  Pointer pointer() const override { return held; }
};

std::string recordText(const CoreDprp::Record& r) { return reinterpret_cast<const char*>(r.data() + 4); }
int32_t parentOf(const CoreDprp::Record& r) {
  int32_t p;
  std::memcpy(&p, r.data(), 4);
  return p;
}
template <typename T>
T at(const CoreDprp::MenuState& s, size_t i) {
  T v;
  std::memcpy(&v, s.data() + i, sizeof v);
  return v;
}

// A booted rig in the normal page set, on ProgMode.
struct Booted : Rig {
  FakeInstance* fake;
  explicit Booted(FakeInstance* f) : Rig("<MODE> 1 </MODE>", f), fake(f) {
    display->pageHandler(true);
    display->pageHandler(true);
  }
  void click(int col, int row) { events.push({CoreDevq::kClick, col, row, col * 6 + 3, row * 12 + 6}); }
  void refresh(int n = 1) {
    for (int i = 0; i < n; ++i) display->pageHandler(true);
  }
  std::string row(int r, int from = 0, int count = 58) const {
    std::string s;
    for (int c = from; c < from + count; ++c) s += static_cast<char>(display->cellAt(c, r).code);
    return s;
  }
};

}  // namespace

TEST(PagesTest, ProgModeShowsTheRunningProgramAndPublishesTheMenu) {
  FakeInstance fake;
  Booted r(&fake);
  ASSERT_EQ(r.display->currentPage(), CoreDsif::kProgramPage);
  r.refresh();
  EXPECT_EQ(r.row(0, 0, 8), "ProgMode");
  EXPECT_EQ(r.display->cellAt(0, 0).font, CoreDgrd::kNegative);
  // "Test One" in double size from row 2: every character's top-left cell.
  EXPECT_EQ(r.display->cellAt(0, 2).font, CoreDgrd::kDouble);
  EXPECT_EQ(r.display->cellAt(0, 2).code, 'T');
  EXPECT_EQ(r.display->cellAt(10, 2).code, 'O');
  EXPECT_EQ(r.row(13, 1, 7), "PROG   ");
  EXPECT_EQ(r.display->cellAt(0, 13).code, '.');  // the current page's tab
  EXPECT_TRUE(r.display->cellAt(0, 13).blink);

  std::lock_guard<std::mutex> g(fake.m);
  ASSERT_EQ(fake.records.size(), 4u);  // the title and three programs without categories
  EXPECT_EQ(recordText(fake.records[0]), "LST");
  EXPECT_EQ(recordText(fake.records[1]), "0 - Init");
  EXPECT_EQ(recordText(fake.records[2]), "1 - Test One");
  EXPECT_EQ(parentOf(fake.records[2]), -1);
  EXPECT_EQ(at<int16_t>(fake.state, 0), 1);
  EXPECT_EQ(at<int32_t>(fake.state, 4), 4);
  EXPECT_EQ(at<int16_t>(fake.state, 8), 0);
  EXPECT_EQ(at<int16_t>(fake.state, 10), 2);
  EXPECT_EQ(at<int16_t>(fake.state, 14), 2);
  EXPECT_EQ(at<int32_t>(fake.state, 16), 2);  // the running program's record
}

TEST(PagesTest, EventsAreTakenInTheirOrder) {
  FakeInstance fake;
  Booted r(&fake);
  r.refresh();
  // Two clicks before one refresh: only the older one counts (tab 2, MasterMode).
  r.click(20, 13);
  r.click(30, 13);
  r.refresh();
  EXPECT_EQ(r.display->requestedPage(), CoreDsif::kMasterPage);
  EXPECT_EQ(r.events.size(), 0u);
  // Leaving ProgMode removes the menu.
  EXPECT_EQ(at<int16_t>(fake.state, 0), 0);
  r.refresh();
  r.click(0, 13);
  r.refresh(2);
  EXPECT_EQ(r.display->currentPage(), CoreDsif::kProgramPage);

  // Three wheel turns of +1 before one refresh step the selected control once, by 3: 9/128.
  r.display->selectControl(0);
  const double before = r.engine->getReal(CorePrcs::kUserControlActive, 0);
  for (int i = 0; i < 3; ++i) r.events.push({CoreDevq::kWheel, 1, 0, 0, 0});
  r.refresh();
  EXPECT_NEAR(r.engine->getReal(CorePrcs::kUserControlActive, 0) - before, 9.0 / 128, 1e-12);

  // A bypass event toggles the engine's not-started flag.
  r.events.push({CoreDevq::kBypass, 0, 0, 0, 0});
  r.refresh();
  EXPECT_TRUE(r.engine->getFlag(CorePrcs::kNotStarted));
  r.refresh();
  EXPECT_EQ(r.row(3, 50, 6), "BYPASS");
  r.events.push({CoreDevq::kBypass, 0, 0, 0, 0});
  r.refresh();
  EXPECT_FALSE(r.engine->getFlag(CorePrcs::kNotStarted));

  // Kinds no page takes do not pile up.
  for (int i = 0; i < 1000; ++i) r.events.push({77, i, 0, 0, 0});
  EXPECT_EQ(r.events.size(), CoreDevq::kCapacity);
}

TEST(PagesTest, EditOpensTheMemoryPageAndExitReturnsToProgMode) {
  FakeInstance fake;
  Booted r(&fake);
  for (int page = 0; page < 24; ++page) {
    if (page != 20) {
      EXPECT_EQ(CoreDsif::pageFor(page, CoreStrg("EDIT")), 6) << page;
    }
  }
  // Through the edit map's first five tabs: each page's EXIT leads back to ProgMode.
  for (int tab = 0; tab < 5; ++tab) {
    r.refresh();
    r.click(50, 1);  // " EDIT   "
    r.refresh(2);
    ASSERT_EQ(r.display->currentPage(), 6);
    r.click(tab * 10 + 2, 13);
    r.refresh(2);
    const int page = r.display->currentPage();
    EXPECT_GE(page, 6);
    EXPECT_LE(page, 13);
    EXPECT_EQ(r.row(0, 0, 9), "EditMode:");
    r.click(52, 0);  // "  EXIT  "
    r.refresh(2);
    EXPECT_EQ(r.display->currentPage(), CoreDsif::kProgramPage) << "from page " << page;
  }
}

TEST(PagesTest, AMenuChoiceLoadsItsLocationAndReturns) {
  FakeInstance fake;
  Booted r(&fake);
  ASSERT_TRUE(r.engine->library()->storeProgram(123, CoreStrg(displaytest::program("Far").c_str()), false));
  r.refresh();
  r.click(20, 13);  // MasterMode
  r.refresh(2);
  r.click(0, 13);   // back to ProgMode: the menu is made again with location 123
  r.refresh(2);
  std::vector<CoreDprp::Record> records;
  {
    std::lock_guard<std::mutex> g(fake.m);
    records = fake.records;
  }
  // The top level is sorted by name: "123 - Far" comes after "1 - Test One".
  ASSERT_EQ(records.size(), 5u);
  ASSERT_EQ(recordText(records[3]), "123 - Far");
  // A choice while the menu is not active is ignored; "123-..." loads 123.
  CoreDprp::Record choice{};
  std::strcpy(reinterpret_cast<char*>(choice.data() + 4), " 123-Far");
  r.display->actOnRecord(choice);
  r.refresh();
  EXPECT_TRUE(r.display->batchActive());
  EXPECT_EQ(r.display->mailbox().get(CoreStrg("NEWPROGRAM")), "123");
  EXPECT_EQ(r.display->mailbox().get(CoreStrg("ACTION")), "PROG");
  ASSERT_TRUE(r.finishBatch());
  EXPECT_EQ(r.engine->library()->currentLocation(), 123);
  r.refresh();
  EXPECT_EQ(r.display->currentPage(), CoreDsif::kProgramPage);

  // A store while ProgMode stays current renews the menu at the next refresh.
  ASSERT_TRUE(r.engine->library()->storeProgram(124, CoreStrg(displaytest::program("Near").c_str()), false));
  r.refresh();
  {
    std::lock_guard<std::mutex> g(fake.m);
    EXPECT_EQ(fake.records.size(), 6u);
  }

  // Text without a number reads as location 0.
  std::strcpy(reinterpret_cast<char*>(choice.data() + 4), "Init-x");
  r.display->actOnRecord(choice);
  r.refresh();
  EXPECT_EQ(r.display->mailbox().get(CoreStrg("NEWPROGRAM")), "0");
  ASSERT_TRUE(r.finishBatch());
}

TEST(PagesTest, TextFieldsTakeCharactersAndVirtualKeysApart) {
  FakeInstance fake;
  Booted r(&fake);
  r.refresh();
  r.click(20, 13);  // MasterMode
  r.refresh(2);
  ASSERT_EQ(r.display->currentPage(), CoreDsif::kMasterPage);
  EXPECT_EQ(r.row(10, 25, 5), "*SKIN");
  r.click(37, 10);  // the skin's name
  r.refresh();
  EXPECT_TRUE(r.display->textEntryActive());
  // Clear the field, then "-6" and "1.5": '-' and '.' are characters, not Insert or Delete.
  for (int i = 0; i < 20; ++i) r.events.push({CoreDevq::kKey, CoreDevq::kKeyBackspace, 0, 0, 0});
  for (char c : std::string("a-61.5")) r.events.push({CoreDevq::kKey, c, 0, 0, 0});
  r.events.push({CoreDevq::kKey, CoreDevq::kKeyLeft, CoreDevq::kVirtualKey, 0, 0});
  r.events.push({CoreDevq::kKey, CoreDevq::kKeyDelete, CoreDevq::kVirtualKey, 0, 0});  // the "5"
  r.events.push({CoreDevq::kKey, CoreDevq::kKeyHome, CoreDevq::kVirtualKey, 0, 0});
  r.events.push({CoreDevq::kKey, 'x', 0, 0, 0});
  r.events.push({CoreDevq::kKey, CoreDevq::kKeyEnter, 0, 0, 0});
  r.refresh();
  EXPECT_FALSE(r.display->textEntryActive());
  EXPECT_EQ(r.engine->master().skinName.str(), "xa-61.");
  std::lock_guard<std::mutex> g(fake.m);
  EXPECT_EQ(fake.textEntries, std::vector<bool>({true, false}));
}

TEST(PagesTest, AStepwiseBootWritesOneStageAPageRefresh) {
  // Without FASTBOOT every refresh runs one start stage and writes its number and message through
  // the cursor; the page after the last one depends on MODE.
  Rig r("<FASTBOOT> 0 </FASTBOOT><MODE> 0 </MODE>");
  CoreDsif& d = *r.display;
  d.pageHandler(true);
  auto row = [&](int rr) {
    std::string s;
    for (int c = 0; c < 58; ++c) s += static_cast<char>(d.cellAt(c, rr).code);
    return s;
  };
  EXPECT_EQ(row(0).substr(0, 17), "  Ostrel3 1.3.507");
  EXPECT_EQ(row(2).substr(0, 3), " 1 ");
  EXPECT_EQ(row(3).substr(0, 3), "   ");
  d.pageHandler(true);
  EXPECT_EQ(row(3).substr(0, 3), " 2 ");
  int refreshes = 2;
  while (d.requestedPage() == CoreDsif::kStartPage && refreshes < 40) {
    d.pageHandler(true);
    ++refreshes;
  }
  EXPECT_GE(refreshes, 11);
  EXPECT_EQ(d.requestedPage(), CoreDsif::kCompactProgramPage);  // MODE 0: the compact set
}
