// The view tree on the null platform: controls driven by the mouse report the right values to
// their listener, pictures show the right frame, the option menu is picked, scrolled and checked
// by clicks, and an update redraws only what changed yet matches a fresh full draw.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "widgets/WidgetContainer.h"
#include "widgets/WidgetFont.h"
#include "widgets/WidgetFrame.h"
#include "widgets/WidgetKickButton.h"
#include "widgets/WidgetKnob.h"
#include "widgets/WidgetListener.h"
#include "widgets/WidgetMoviePicture.h"
#include "widgets/WidgetNullPlatform.h"
#include "widgets/WidgetOptionMenu.h"
#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSlider.h"
#include "widgets/WidgetSurface.h"

namespace {

constexpr uint32_t kLeft = WidgetView::kLeftButton;

struct Recorder : WidgetListener {
  std::vector<std::pair<int32_t, float>> calls;
  void valueChanged(WidgetControl& control) override {
    calls.emplace_back(control.tag(), control.value());
  }
};

WidgetPicture solid(int32_t width, int32_t height, uint32_t argb) {
  WidgetPicture picture(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) picture.setPixel(x, y, argb);
  return picture;
}

// A strip of frames, each w x h and opaque in its own colour: frame i has red = i.
WidgetPicture strip(int32_t width, int32_t height, int32_t frames) {
  WidgetPicture picture(width, height * frames);
  for (int32_t y = 0; y < height * frames; ++y)
    for (int32_t x = 0; x < width; ++x)
      picture.setPixel(x, y, 0xFF000000u | static_cast<uint32_t>(y / height) << 16 | 0x33);
  return picture;
}

bool sameSurface(const WidgetSurface& a, const WidgetSurface& b) {
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

struct Rig {
  Recorder recorder;
  WidgetNullPlatform platform;
  WidgetFrame frame{platform, 200, 150};
};

}  // namespace

TEST(WidgetSlider, ClickDragAndWheel) {
  Rig rig;
  const WidgetPicture handle = solid(20, 10, 0xFFFFFFFF);
  // 100 pixels high, a 10-pixel handle: 90 pixels of travel.
  auto* slider = rig.frame.addView(std::make_unique<WidgetSlider>(
      WidgetRect{10, 20, 30, 120}, &rig.recorder, 4, &handle));
  slider->setValue(0.5f);
  EXPECT_EQ(slider->travel(), 90);
  EXPECT_EQ(slider->handleRect(), (WidgetRect{10, 65, 30, 75}));

  // On the track: the handle's centre jumps to y = 30, its top to 25.
  rig.frame.mouseDown(15, 30, kLeft);
  ASSERT_EQ(rig.recorder.calls.size(), 1u);
  EXPECT_EQ(rig.recorder.calls[0].first, 4);
  EXPECT_NEAR(rig.recorder.calls[0].second, 1.0 - 5.0 / 90.0, 1e-6);
  // The drag stays with the slider even outside it, and stops at the ends.
  rig.frame.mouseMove(150, 39, kLeft);
  EXPECT_NEAR(slider->value(), 1.0 - 14.0 / 90.0, 1e-6);
  rig.frame.mouseMove(150, -500, kLeft);
  EXPECT_EQ(slider->value(), 1.0f);
  rig.frame.mouseMove(150, 1000, kLeft);
  EXPECT_EQ(slider->value(), 0.0f);
  rig.frame.mouseUp(150, 1000, 0);
  EXPECT_EQ(rig.frame.mouseHolder(), nullptr);
  const size_t before = rig.recorder.calls.size();

  // On the handle (now at the bottom, 110 .. 119): no jump, no report until it moves.
  rig.frame.mouseDown(12, 115, kLeft);
  EXPECT_EQ(rig.recorder.calls.size(), before);
  rig.frame.mouseMove(12, 106, kLeft);
  EXPECT_NEAR(slider->value(), 9.0 / 90.0, 1e-6);
  rig.frame.mouseUp(12, 106, 0);

  // The wheel steps one pixel of travel per unit.
  rig.frame.mouseWheel(15, 50, 3.0f, 0);
  EXPECT_NEAR(slider->value(), 12.0 / 90.0, 1e-6);
  EXPECT_NEAR(rig.recorder.calls.back().second, 12.0 / 90.0, 1e-6);
  // Outside every view the wheel reaches nobody.
  rig.frame.mouseWheel(150, 140, 3.0f, 0);
  EXPECT_NEAR(slider->value(), 12.0 / 90.0, 1e-6);
}

TEST(WidgetFrame, DragEndsWhenTheButtonIsNoLongerHeld) {
  Rig rig;
  auto* knob = rig.frame.addView(
      std::make_unique<WidgetKnob>(WidgetRect{0, 0, 10, 10}, &rig.recorder, 1, nullptr, 8));
  rig.frame.mouseDown(5, 5, kLeft);
  EXPECT_EQ(rig.frame.mouseHolder(), knob);
  rig.platform.setPointer(5, 5, kLeft);
  rig.platform.runTimers();
  EXPECT_EQ(rig.frame.mouseHolder(), knob);
  rig.platform.setPointer(5, 5, 0);  // released outside the window
  rig.platform.runTimers();
  EXPECT_EQ(rig.frame.mouseHolder(), nullptr);
  // A view removed while it holds a drag takes the drag with it.
  rig.frame.mouseDown(5, 5, kLeft);
  EXPECT_TRUE(rig.frame.remove(knob));
  EXPECT_EQ(rig.frame.mouseHolder(), nullptr);
  rig.frame.mouseMove(5, 0, kLeft);
  rig.frame.mouseUp(5, 0, 0);
}

TEST(WidgetKnob, FrameIsRoundedValueAndDragUpRaises) {
  Rig rig;
  const WidgetPicture frames = strip(6, 4, 11);
  auto* knob = rig.frame.addView(
      std::make_unique<WidgetKnob>(WidgetRect{50, 50, 56, 54}, &rig.recorder, 2, &frames));
  EXPECT_EQ(knob->frames(), 11);
  const std::pair<float, int32_t> table[] = {{0.0f, 0}, {0.04f, 0}, {0.06f, 1}, {0.5f, 5},
                                             {0.94f, 9}, {0.96f, 10}, {1.0f, 10}};
  for (const auto& [value, frame] : table) {
    knob->setValue(value);
    EXPECT_EQ(knob->frame(), frame) << value;
    rig.frame.update();
    EXPECT_EQ(rig.frame.surface().pixel(52, 51), 0xFF000033u | static_cast<uint32_t>(frame) << 16);
  }
  knob->setValue(0.5f);
  knob->setTravel(100);
  rig.frame.mouseDown(52, 52, kLeft);
  rig.frame.mouseMove(52, 27, kLeft);
  EXPECT_NEAR(knob->value(), 0.75, 1e-6);
  rig.frame.mouseUp(52, 27, 0);
  ASSERT_FALSE(rig.recorder.calls.empty());
  EXPECT_EQ(rig.recorder.calls.back().first, 2);
}

TEST(WidgetMoviePicture, FrameIsFloorOfValueTimesFramesClampedAtOne) {
  Rig rig;
  const WidgetPicture frames = strip(3, 2, 3);
  auto* movie = rig.frame.addView(std::make_unique<WidgetMoviePicture>(
      WidgetRect{0, 0, 3, 2}, nullptr, 7, &frames));
  EXPECT_EQ(movie->frames(), 3);
  const std::pair<float, int32_t> table[] = {{0.0f, 0}, {0.33f, 0}, {0.34f, 1},
                                             {0.67f, 2}, {0.99f, 2}, {1.0f, 2}, {5.0f, 2}};
  for (const auto& [value, frame] : table) {
    movie->setValue(value);
    EXPECT_EQ(movie->frame(), frame) << value;
    rig.frame.update();
    EXPECT_EQ(rig.frame.surface().pixel(1, 1), 0xFF000033u | static_cast<uint32_t>(frame) << 16);
  }
  EXPECT_FALSE(movie->onMouseDown(1, 1, kLeft));
}

TEST(WidgetKickButton, ReportsPressAndReleaseAndShowsTheHalf) {
  Rig rig;
  const WidgetPicture picture = strip(8, 5, 2);  // upper half frame 0, lower half frame 1
  auto* button = rig.frame.addView(std::make_unique<WidgetKickButton>(
      WidgetRect{100, 100, 108, 105}, &rig.recorder, 12, &picture));
  rig.frame.update();
  EXPECT_EQ(rig.frame.surface().pixel(104, 102), 0xFF000033u);
  rig.frame.mouseDown(104, 102, kLeft);
  EXPECT_EQ(button->value(), 1.0f);
  rig.frame.update();
  EXPECT_EQ(rig.frame.surface().pixel(104, 102), 0xFF010033u);
  rig.frame.mouseUp(0, 0, 0);  // released anywhere
  EXPECT_EQ(button->value(), 0.0f);
  const std::vector<std::pair<int32_t, float>> expected = {{12, 1.0f}, {12, 0.0f}};
  EXPECT_EQ(rig.recorder.calls, expected);
  // The right button does nothing.
  rig.frame.mouseDown(104, 102, WidgetView::kRightButton);
  EXPECT_EQ(rig.recorder.calls.size(), 2u);
}

TEST(WidgetFrame, UpdateRedrawsOnlyTheDirtyPartsAndMatchesAFullDraw) {
  Rig rig;
  const WidgetPicture background = strip(200, 150, 1);
  const WidgetPicture handle = solid(10, 6, 0xC0804020);
  rig.frame.setBackground(&background);
  auto* panel = rig.frame.addView(std::make_unique<WidgetContainer>(WidgetRect{0, 0, 200, 150}));
  auto* slider = panel->addView(std::make_unique<WidgetSlider>(
      WidgetRect{20, 20, 30, 80}, &rig.recorder, 0, &handle));
  const WidgetPicture frames = strip(10, 10, 4);
  auto* movie = panel->addView(std::make_unique<WidgetMoviePicture>(
      WidgetRect{100, 100, 110, 110}, nullptr, 1, &frames));
  EXPECT_TRUE(rig.frame.update());
  EXPECT_FALSE(rig.frame.update());

  // A pixel far from any change is spoilt on purpose: an update that redrew it would repair it.
  rig.frame.surface().setPixel(180, 5, 0x12345678);
  slider->setValue(1.0f);  // handle from y 74 to y 20
  movie->setValue(0.6f);
  const std::vector<WidgetRect> expected = {{20, 74, 30, 80}, {20, 20, 30, 26}, {100, 100, 110, 110}};
  EXPECT_EQ(rig.frame.dirty(), expected);
  EXPECT_TRUE(rig.frame.update());
  EXPECT_EQ(rig.platform.lastParts(), expected);
  EXPECT_EQ(rig.frame.surface().pixel(180, 5), 0x12345678u);
  rig.frame.surface().setPixel(180, 5, background.pixel(180, 5));

  // Views come and go.
  auto* second = panel->addView(std::make_unique<WidgetMoviePicture>(
      WidgetRect{150, 10, 160, 20}, nullptr, 2, &frames));
  second->setValue(1.0f);
  rig.frame.update();
  movie->setVisible(false);
  panel->remove(second);
  rig.frame.update();

  WidgetSurface fresh(200, 150);
  rig.frame.drawAll(fresh);
  EXPECT_TRUE(sameSurface(rig.frame.surface(), fresh));
  EXPECT_EQ(fresh.pixel(25, 22), WidgetSurface::over(0xC0804020, background.pixel(25, 22)));
  EXPECT_EQ(fresh.pixel(155, 15), background.pixel(155, 15));
}

namespace {

// A font of 96 glyphs (codes 32 .. 127), each 4 x 6 with its own blue.
WidgetPicture glyphs() {
  WidgetPicture picture(4, 6 * 96);
  for (int32_t y = 0; y < picture.height(); ++y)
    for (int32_t x = 0; x < 4; ++x)
      picture.setPixel(x, y, 0xFF000000u | static_cast<uint32_t>(y / 6 + 32));
  return picture;
}

struct MenuRig : Rig {
  WidgetPicture strip = glyphs();
  WidgetFont font{&strip, 32, 96};
  WidgetOptionMenu* menu = nullptr;
  MenuRig() {
    menu = frame.addView(std::make_unique<WidgetOptionMenu>(WidgetRect{10, 10, 50, 20},
                                                            &recorder, 2000));
    menu->setFont(&font);
    menu->setPanelWidth(40);
    menu->setVisibleRows(5);
  }
  // The centre of row r of an open level.
  WidgetPoint row(int32_t level, int32_t r) const {
    const WidgetRect panel = menu->panelRect(level);
    return WidgetPoint{panel.left + 10, panel.top + r * menu->rowHeight() + 3};
  }
  void click(WidgetPoint p) {
    frame.mouseDown(p.x, p.y, kLeft);
    frame.mouseUp(p.x, p.y, 0);
  }
};

}  // namespace

TEST(WidgetOptionMenu, SubmenuPickedByClicksReportsTagAndPath) {
  MenuRig rig;
  WidgetOptionMenu::Entry& root = rig.menu->root();
  root.add("A", 1);
  root.add("-", -1);
  WidgetOptionMenu::Entry& sub = root.add("B", 2);
  sub.add("B1", 21);
  sub.add("B2", 22);
  EXPECT_EQ(rig.menu->rowHeight(), 8);

  rig.click(WidgetPoint{20, 15});
  ASSERT_TRUE(rig.menu->isOpen());
  EXPECT_EQ(rig.frame.overlay(), rig.menu);
  EXPECT_EQ(rig.menu->panelRect(0), (WidgetRect{10, 20, 50, 44}));
  rig.click(rig.row(0, 1));  // a separator: nothing
  EXPECT_EQ(rig.menu->openLevels(), 1);
  rig.click(rig.row(0, 2));
  ASSERT_EQ(rig.menu->openLevels(), 2);
  EXPECT_EQ(rig.menu->panelRect(1), (WidgetRect{50, 36, 90, 52}));
  rig.frame.update();
  // Row 1 of the submenu shows "B2": glyph 'B' (blue 66) after the check area.
  EXPECT_EQ(rig.frame.surface().pixel(50 + 4 + 4, 44 + 1), 0xFF000042u);
  EXPECT_TRUE(rig.recorder.calls.empty());
  rig.click(rig.row(1, 1));
  EXPECT_FALSE(rig.menu->isOpen());
  EXPECT_EQ(rig.frame.overlay(), nullptr);
  ASSERT_EQ(rig.recorder.calls.size(), 1u);
  EXPECT_EQ(rig.recorder.calls[0].first, 2000);
  EXPECT_EQ(rig.menu->pickedTag(), 22);
  EXPECT_EQ(rig.menu->pickedPath(), (std::vector<int32_t>{2, 1}));

  // A click outside every panel closes without a pick; nothing of the menu stays on screen.
  rig.click(WidgetPoint{20, 15});
  rig.click(WidgetPoint{150, 140});
  EXPECT_FALSE(rig.menu->isOpen());
  EXPECT_EQ(rig.recorder.calls.size(), 1u);
  rig.frame.update();
  EXPECT_EQ(rig.frame.surface().pixel(20, 30), 0xFF000000u);
}

TEST(WidgetOptionMenu, ScrollsALongLevelAndDrawsCheckMarks) {
  MenuRig rig;
  for (int32_t i = 0; i < 5000; ++i) rig.menu->root().add("P" + std::to_string(i), 10000 + i);
  rig.menu->root().children[4321].checked = true;
  rig.menu->popup();
  const WidgetPoint top = rig.row(0, 0);
  rig.frame.mouseWheel(top.x, top.y, -4319.0f, 0);  // towards the end
  EXPECT_EQ(rig.menu->scroll(0), 4319);
  rig.frame.mouseWheel(top.x, top.y, -100000.0f, 0);
  EXPECT_EQ(rig.menu->scroll(0), 4995);
  rig.frame.mouseWheel(top.x, top.y, 676.0f, 0);
  EXPECT_EQ(rig.menu->scroll(0), 4319);
  rig.frame.update();
  // Rows 0 .. 4 show entries 4319 .. 4323; entry 4321 (row 2) carries the check mark.
  const WidgetRect panel = rig.menu->panelRect(0);
  const int32_t h = rig.menu->rowHeight();
  for (int32_t r = 0; r < 5; ++r) {
    const uint32_t mark = rig.frame.surface().pixel(panel.left + 3, panel.top + r * h + h / 4 + 1);
    EXPECT_EQ(mark, r == 2 ? WidgetOptionMenu::kMarkColour : WidgetOptionMenu::kPanelColour) << r;
  }
  rig.click(rig.row(0, 3));
  EXPECT_EQ(rig.menu->pickedTag(), 10000 + 4322);
  EXPECT_EQ(rig.menu->pickedPath(), (std::vector<int32_t>{4322}));
}
