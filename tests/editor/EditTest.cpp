// The editor drawn into memory with the built-in skin: what opening tells the instance, the
// property traffic of a slider drag and a program button, the meters' law, and closing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "editor/CoreEdit.h"
#include "editor/CoreEprp.h"
#include "editor/CoreSkin.h"
#include "editor/CoreBitm.h"
#include "widgets/WidgetFrame.h"
#include "widgets/WidgetMoviePicture.h"
#include "widgets/WidgetNullPlatform.h"
#include "widgets/WidgetOptionMenu.h"
#include "widgets/WidgetSlider.h"

namespace {

struct FakeInstance : CoreEprp {
  std::map<int32_t, std::vector<uint8_t>> stored;  // what a read answers
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> writes;
  std::vector<std::pair<int32_t, float>> automated;
  bool readProperty(int32_t number, void* data, int32_t size) override {
    auto it = stored.find(number);
    if (it == stored.end() || static_cast<int32_t>(it->second.size()) != size) return false;
    std::memcpy(data, it->second.data(), static_cast<size_t>(size));
    return true;
  }
  bool writeProperty(int32_t number, const void* data, int32_t size) override {
    const auto* b = static_cast<const uint8_t*>(data);
    writes.emplace_back(number, std::vector<uint8_t>(b, b + size));
    return true;
  }
  void automate(int32_t index, float value) override { automated.emplace_back(index, value); }
  std::vector<std::vector<uint8_t>> written(int32_t number) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& w : writes)
      if (w.first == number) out.push_back(w.second);
    return out;
  }
};

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

}  // namespace

TEST(EditTest, OpenDragButtonMetersAndClose) {
  CoreSkin skin(nullptr, CoreStrg("/no/such/skin/"), nullptr);  // the built-in skin
  FakeInstance fake;
  WidgetNullPlatform platform;
  CoreEdit editor(skin, &fake);
  ASSERT_TRUE(editor.open(platform));
  EXPECT_EQ(editor.width(), 931);
  EXPECT_EQ(editor.height(), 279);
  const auto counts = fake.written(100103);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0][0], 1);
  const auto scales = fake.written(100110);
  ASSERT_EQ(scales.size(), 10u);  // one pixel travel per control
  int32_t travel = 0;
  std::memcpy(&travel, scales[3].data() + 4, 4);
  EXPECT_EQ(travel, 190 - 12);  // the slider's height less the handle's

  // A drag of slider 0 reports an automated change and records it as reported.
  fake.stored[100000] = std::vector<uint8_t>(32, 0);
  WidgetFrame& frame = *editor.frame();
  frame.mouseDown(432, 200, 1);
  frame.mouseMove(432, 120, 1);
  frame.mouseUp(432, 120, 1);
  ASSERT_FALSE(fake.automated.empty());
  EXPECT_EQ(fake.automated.back().first, 0);
  EXPECT_GT(fake.automated.back().second, 0.3f);
  const auto records = fake.written(100000);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()[1], 1);  // selected for the display
  EXPECT_EQ(records.back()[2], 1);  // the reported value is set
  // A control an edit has taken over gets the value in its active slot instead.
  fake.automated.clear();
  fake.stored[100000][0] = 1;
  frame.mouseDown(432, 200, 1);
  frame.mouseUp(432, 200, 1);
  EXPECT_TRUE(fake.automated.empty());
  EXPECT_EQ(fake.written(100000).back()[16], 1);

  // Program button 3 posts a program event for its location on press and on release.
  frame.mouseDown(24 + 46 * 3 + 5, 260, 1);
  frame.mouseUp(24 + 46 * 3 + 5, 260, 1);
  const auto events = fake.written(100100);
  ASSERT_EQ(events.size(), 2u);
  int32_t event[5];
  std::memcpy(event, events[0].data(), 20);
  EXPECT_EQ(event[0], 4);
  EXPECT_EQ(event[1], 3);

  // Meters: without thresholds an LED stands for 2 dB; -5 dB leaves the top two off, the third
  // half, the rest lit (0 is lit).
  std::vector<uint8_t> status(104, 0);
  status[4] = 1;  // refreshed
  put<double>(status, 8, -5.0);
  put<double>(status, 16, 0.0);
  put<double>(status, 24, -30.0);
  put<double>(status, 32, -200.0);
  put<int32_t>(status, 96, 7);
  fake.stored[100102] = status;
  editor.update();
  std::vector<float> meter1;
  for (int i = 0; i < frame.count(); ++i) {
    auto* led = dynamic_cast<WidgetMoviePicture*>(frame.child(i));
    if (led && led->rect().left == 850) meter1.push_back(led->value());
  }
  ASSERT_EQ(meter1.size(), 12u);
  EXPECT_EQ(meter1[0], 1.0f);
  EXPECT_EQ(meter1[1], 1.0f);
  EXPECT_EQ(meter1[2], 0.5f);
  EXPECT_EQ(meter1[3], 0.0f);
  EXPECT_EQ(meter1[11], 0.0f);

  editor.close();
  EXPECT_FALSE(editor.isOpen());
  EXPECT_EQ(fake.written(100103).back()[0], 0);
}

TEST(EditTest, DisplayClicksBypassAndWheelBecomeEvents) {
  CoreSkin skin(nullptr, CoreStrg("/no/such/skin/"), nullptr);
  FakeInstance fake;
  WidgetNullPlatform platform;
  CoreEdit editor(skin, &fake);
  editor.open(platform);
  WidgetFrame& frame = *editor.frame();
  // The display's main area: 58 x 14 cells of 6 x 12 pixels from (24, 24).
  struct Case {
    int x, y;
    int column, row;  // -1: no click event
  } cases[] = {{24, 24, 0, 0},       {24 + 58 * 6 - 1, 24 + 14 * 12 - 1, 57, 13},
               {24 + 58 * 6, 30, -1, -1}, {23, 30, -1, -1}, {30, 24 + 14 * 12, -1, -1},
               {24 + 6 * 10 + 5, 24 + 12 * 3, 10, 3}};
  for (const Case& c : cases) {
    fake.writes.clear();
    frame.mouseDown(c.x, c.y, 1);
    frame.mouseUp(c.x, c.y, 1);
    const auto events = fake.written(100100);
    if (c.column < 0) {
      EXPECT_TRUE(events.empty()) << c.x << "," << c.y;
      EXPECT_TRUE(fake.written(100101).empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.x << "," << c.y;
    int32_t e[5];
    std::memcpy(e, events[0].data(), 20);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], c.column);
    EXPECT_EQ(e[2], c.row);
    EXPECT_EQ(e[3], c.x);
    EXPECT_EQ(e[4], c.y);
    const auto pointers = fake.written(100101);
    ASSERT_EQ(pointers.size(), 2u);  // held on the press, released on the release
    int32_t p[3];
    std::memcpy(p, pointers[0].data(), 12);
    EXPECT_EQ(p[2], 1);
    std::memcpy(p, pointers[1].data(), 12);
    EXPECT_EQ(p[2], 0);
  }
  // The bypass LED and the wheel.
  fake.writes.clear();
  frame.mouseDown(395, 47, 1);
  frame.mouseUp(395, 47, 1);
  frame.mouseWheel(500, 100, -2.7f, 0);
  const auto events = fake.written(100100);
  ASSERT_EQ(events.size(), 2u);
  int32_t e[5];
  std::memcpy(e, events[0].data(), 20);
  EXPECT_EQ(e[0], 2);
  std::memcpy(e, events[1].data(), 20);
  EXPECT_EQ(e[0], 3);
  EXPECT_EQ(e[1], -2);
}

TEST(EditTest, DirectionLedsStepAndTwoEditorsShareTheirPictures) {
  CoreSkin skin(nullptr, CoreStrg("/no/such/skin/"), nullptr);
  FakeInstance fake;
  WidgetNullPlatform platform;
  auto editor = std::make_unique<CoreEdit>(skin, &fake);
  editor->open(platform);
  // Indicator state 1 for three updates: the top LED goes 1 -> 0.6 -> 0.2 -> 0, the bottom stays.
  std::vector<uint8_t> status(104, 0);
  put<int16_t>(status, 80, 1);
  fake.stored[100102] = status;
  std::vector<float> tops;
  WidgetFrame& frame = *editor->frame();
  auto ledAt = [&](int x, int y) -> WidgetMoviePicture* {
    for (int i = 0; i < frame.count(); ++i) {
      auto* led = dynamic_cast<WidgetMoviePicture*>(frame.child(i));
      if (led && led->rect().left == x && led->rect().top == y) return led;
    }
    return nullptr;
  };
  WidgetMoviePicture* top = ledAt(428, 16);
  WidgetMoviePicture* bottom = ledAt(428, 224);
  ASSERT_TRUE(top && bottom);
  for (int i = 0; i < 3; ++i) {
    editor->update();
    tops.push_back(top->value());
  }
  EXPECT_NEAR(tops[0], 0.6f, 1e-6);
  EXPECT_NEAR(tops[1], 0.2f, 1e-6);
  EXPECT_EQ(tops[2], 0.0f);
  EXPECT_EQ(bottom->value(), 1.0f);

  // A second editor takes the same built-in background: one cache entry, used twice.
  auto second = std::make_unique<CoreEdit>(skin, &fake);
  EXPECT_EQ(CoreBitm::useCount(CoreStrg(""), CoreStrg(""), 100), 2);
  editor.reset();
  EXPECT_EQ(CoreBitm::useCount(CoreStrg(""), CoreStrg(""), 100), 1);
  EXPECT_EQ(second->width(), 931);  // still loaded
}

TEST(EditTest, TheProgramMenuIsBuiltFromTheRecordsAndAPickIsSent) {
  CoreSkin skin(nullptr, CoreStrg("/no/such/skin/"), nullptr);
  FakeInstance fake;
  WidgetNullPlatform platform;
  CoreEdit editor(skin, &fake);
  editor.open(platform);
  std::vector<uint8_t> state(20, 0);
  put<int16_t>(state, 0, 1);
  put<int32_t>(state, 4, 5);
  put<int16_t>(state, 10, 2);
  put<int16_t>(state, 12, 47);
  put<int16_t>(state, 14, 2);
  fake.stored[100106] = state;
  const std::pair<int32_t, const char*> records[] = {
      {-1, "LST"}, {-1, "0 - Init"}, {-1, "TAPE (TAPE)"}, {2, "REEL (REEL)"}, {3, "1 - Warm"}};
  std::vector<uint8_t> list(5 * 52, 0);
  for (size_t i = 0; i < 5; ++i) {
    put<int32_t>(list, 52 * i, records[i].first);
    std::memcpy(list.data() + 52 * i + 4, records[i].second, std::strlen(records[i].second));
  }
  fake.stored[100107] = list;
  editor.rebuildMenu();
  WidgetOptionMenu* menu = editor.menu();
  ASSERT_TRUE(menu);
  // Over the menu field: column 0, row 2, 47 x 2 cells from the display's origin.
  EXPECT_EQ(menu->rect().left, 24);
  EXPECT_EQ(menu->rect().top, 24 + 2 * 12);
  EXPECT_EQ(menu->rect().width(), 47 * 6);
  const auto& top = menu->root().children;
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].text, "LST");
  EXPECT_EQ(top[0].tag, 2001);
  EXPECT_EQ(top[1].text, "0 - Init");
  ASSERT_EQ(top[2].children.size(), 1u);
  ASSERT_EQ(top[2].children[0].children.size(), 1u);
  EXPECT_EQ(top[2].children[0].children[0].text, "1 - Warm");

  // A click on the menu field opens it (no display click), a click on "0 - Init" picks it.
  fake.writes.clear();
  WidgetFrame& frame = *editor.frame();
  frame.mouseDown(30, 50, 1);
  frame.mouseUp(30, 50, 1);
  EXPECT_TRUE(fake.written(100100).empty());
  ASSERT_TRUE(menu->isOpen());
  const WidgetRect panel = menu->panelRect(0);
  const int y = panel.top + menu->rowHeight() + menu->rowHeight() / 2;
  frame.mouseDown(panel.left + 4, y, 1);
  frame.mouseUp(panel.left + 4, y, 1);
  const auto choices = fake.written(100108);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(choices[0].data() + 4), "0 - Init");
  // The recent menu now lists the top level's programs, the picked one checked.
  const auto& recent = menu->root().children[0].children;
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].text, "0 - Init");
  EXPECT_TRUE(recent[0].checked);

  // Not active: the menu goes.
  put<int16_t>(fake.stored[100106], 0, 0);
  editor.rebuildMenu();
  EXPECT_EQ(editor.menu(), nullptr);
}

TEST(EditTest, APadDragsTwoControlsAndItsMapTwoMore) {
  CoreSkin skin(
      "<SKIN><PADXY1><SLIDERMINX> 500 </SLIDERMINX><SLIDERMINY> 100 </SLIDERMINY>"
      "<SLIDERMAXX> 600 </SLIDERMAXX><SLIDERMAXY> 200 </SLIDERMAXY><CONTROLX> MIX1 </CONTROLX>"
      "<CONTROLY> MIX2 </CONTROLY><MAP><CONTROLX> MIX3 </CONTROLX><CONTROLY> MIX4 </CONTROLY>"
      "<MAP><SLIDERMINX> 550 </SLIDERMINX><SLIDERMINY> 150 </SLIDERMINY><CONTROLX> 0.25 </CONTROLX>"
      "<CONTROLY> 0.75 </CONTROLY></MAP><MAP><SLIDERMINX> 500 </SLIDERMINX><SLIDERMINY> 100 "
      "</SLIDERMINY><CONTROLX> 1 </CONTROLX><CONTROLY> 0 </CONTROLY></MAP></MAP></PADXY1></SKIN>");
  FakeInstance fake;
  for (int i = 0; i < 4; ++i) fake.stored[100000 + i] = std::vector<uint8_t>(32, 0);
  WidgetNullPlatform platform;
  CoreEdit editor(skin, &fake);
  editor.open(platform);
  WidgetFrame& frame = *editor.frame();
  struct Case {
    int x, y;
    float values[4];  // MIX1 .. MIX4 reported
  } cases[] = {
      {550, 150, {0.5f, 0.5f, 0.25f, 0.75f}},  // exactly on the first map point
      // Beyond the rectangle: clamped to (1, 1); the map lies a third of the way from the nearest
      // point (distance 0.71) to the second (1.41): 0.25 + 0.75 / 3 and 0.75 - 0.75 / 3.
      {700, 250, {1.0f, 1.0f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    fake.automated.clear();
    frame.mouseDown(520, 120, 1);
    frame.mouseMove(c.x, c.y, 1);
    frame.mouseUp(c.x, c.y, 1);
    std::map<int, float> last;
    for (const auto& [index, value] : fake.automated) last[index] = value;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(last.count(i)) << "MIX" << i + 1 << " at " << c.x << "," << c.y;
      EXPECT_NEAR(last[i], c.values[i], 1e-6) << "MIX" << i + 1 << " at " << c.x << "," << c.y;
    }
    for (int i = 0; i < 4; ++i) fake.stored[100000 + i] = std::vector<uint8_t>(32, 0);
  }
}
