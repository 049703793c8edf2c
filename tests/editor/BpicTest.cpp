// The built-in pictures: every role has a picture of its size and frame count, the LCD window
// of the background covers the display's cells, and the meter LEDs run from green to red.
#include <gtest/gtest.h>

#include "editor/CoreBitm.h"
#include "editor/CoreBpic.h"
#include "editor/CoreLcdf.h"

TEST(BpicTest, EveryRoleHasItsPicture) {
  using B = CoreBpic;
  struct Case {
    int number, width, height;
  } cases[] = {
      {B::kBackground, 931, 279}, {B::kOverflowLed, 10, 30}, {B::kBypassLed, 10, 30},
      {B::kOverflowLedOff, 10, 10}, {B::kBypassLedOff, 10, 10}, {B::kSliderHandle, 24, 12},
      {300, 40, 44}, {301, 10, 20}, {318, 40, 44}, {319, 10, 20}, {B::kDirectionLed, 8, 24},
      {900, 10, 30}, {911, 10, 30}, {200, 6, 12 * 108}, {201, 6, 12 * 94}, {202, 12, 24 * 108},
      {B::kPadHandle1, 12, 12}, {B::kPadHandle2, 12, 12}};
  for (const Case& c : cases) {
    const auto p = CoreBpic::make(c.number);
    ASSERT_TRUE(p) << c.number;
    EXPECT_EQ(p->width(), c.width) << c.number;
    EXPECT_EQ(p->height(), c.height) << c.number;
  }
  for (int number : {0, 99, 104, 320, 402, 801, 912, 252}) EXPECT_FALSE(CoreBpic::make(number)) << number;
  // The pad handles are not font strips.
  EXPECT_NE(CoreBpic::make(B::kPadHandle1)->height(), CoreBpic::make(200)->height());
}

TEST(BpicTest, TheLcdWindowLiesUnderTheCells) {
  const auto p = CoreBpic::make(CoreBpic::kBackground);
  const uint32_t glass = p->pixel(CoreBpic::kDisplayX, CoreBpic::kDisplayY);
  for (auto [x, y] : {std::pair{0, 0}, {58 * 6 - 1, 0}, {0, 17 * 12 - 1}, {58 * 6 - 1, 17 * 12 - 1}})
    EXPECT_EQ(p->pixel(CoreBpic::kDisplayX + x, CoreBpic::kDisplayY + y), glass);
  EXPECT_NE(p->pixel(2, 140), glass);  // the panel outside it
  EXPECT_EQ(glass >> 24, 0xFFu);
}

TEST(BpicTest, MeterLedsRunFromRedAtTheTopToGreen) {
  auto red = [](uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); };
  auto green = [](uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); };
  EXPECT_EQ(CoreBpic::meterColour(0), 0xFFFF0000u);
  EXPECT_EQ(CoreBpic::meterColour(11), 0xFF00FF00u);
  for (int i = 1; i < CoreBpic::kMeterLeds; ++i) {
    EXPECT_LE(red(CoreBpic::meterColour(i)), red(CoreBpic::meterColour(i - 1)));
    EXPECT_GE(green(CoreBpic::meterColour(i)), green(CoreBpic::meterColour(i - 1)));
  }
  // Frame 0 of an LED strip is lit, frame 2 dark.
  const auto led = CoreBpic::make(905);
  auto sum = [&](int y) { return red(led->pixel(5, y)) + green(led->pixel(5, y)); };
  EXPECT_GT(sum(5), sum(15));
  EXPECT_GT(sum(15), sum(25));
}
