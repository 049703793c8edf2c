// The editor's built-in pictures, drawn by code, for every role a skin may leave out: the
// background with its LCD window, the overflow and bypass LEDs with their off pictures, the
// slider handle, the program buttons and their LEDs, the direction LEDs of the mixes, the meter
// LEDs graded from red (top) to green, the XY pad handles and the display's fonts. LED strips
// hold three frames: lit, half lit, dark (the editor drives an LED with 0 for lit).
#pragma once

#include <cstdint>
#include <memory>

class CoreBitm;

class CoreBpic {
 public:
  // Resource numbers.
  static constexpr int32_t kBackground = 100;
  static constexpr int32_t kOverflowLed = 101, kOverflowLedOff = 400;
  static constexpr int32_t kBypassLed = 102, kBypassLedOff = 401;
  static constexpr int32_t kSliderHandle = 103;
  static constexpr int32_t kProgramButton = 300;  // + 2k; its LED + 2k + 1 (k = 0 .. 9)
  static constexpr int32_t kDirectionLed = 800;
  static constexpr int32_t kMeterLed = 900;       // + i (i = 0 .. 11)
  static constexpr int32_t kMeterLeds = 12;
  // The pad handles have numbers of their own (200 and 201 are the display's fonts).
  static constexpr int32_t kPadHandle1 = 250, kPadHandle2 = 251;

  // Sizes.
  static constexpr int32_t kBackgroundWidth = 931, kBackgroundHeight = 279;
  static constexpr int32_t kLedSize = 10;          // one frame of an LED strip
  static constexpr int32_t kLedFrames = 3;
  // The LCD window of the built-in background: the display's 58 x 17 cells of 6 x 12 pixels at
  // (kDisplayX, kDisplayY), with a margin of kLcdMargin pixels around them.
  static constexpr int32_t kDisplayX = 24, kDisplayY = 24, kLcdMargin = 8;

  // [any] The picture of a built-in number (fonts included), or null for a number no role has.
  static std::unique_ptr<CoreBitm> make(int32_t number);
  // [any] The colour of meter LED i when lit: red for LED 0 (the top), through yellow, to green.
  static uint32_t meterColour(int32_t i);
};
