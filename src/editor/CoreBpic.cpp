#include "editor/CoreBpic.h"

#include <algorithm>
#include <cmath>

#include "editor/CoreBitm.h"
#include "editor/CoreLcdf.h"

namespace {

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

uint32_t scaled(uint32_t colour, double f) {
  auto c = [&](int shift) {
    const double v = static_cast<double>((colour >> shift) & 0xFF) * f;
    return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0));
  };
  return argb(colour >> 24, c(16), c(8), c(0));
}

void fillRect(CoreBitm& p, int32_t x0, int32_t y0, int32_t w, int32_t h, uint32_t colour) {
  for (int32_t y = y0; y < y0 + h; ++y)
    for (int32_t x = x0; x < x0 + w; ++x) p.setPixel(x, y, colour);
}

// A disc in each frame: frame 0 lit, frame 1 half lit, frame 2 dark (the editor drives an LED
// with 0 for lit and 1 for off); outside the disc transparent.
std::unique_ptr<CoreBitm> ledStrip(uint32_t colour, int32_t size, int32_t frames) {
  auto p = std::make_unique<CoreBitm>(size, size * frames, false);
  const double r = size / 2.0 - 0.5;
  for (int32_t f = 0; f < frames; ++f) {
    const double level = f == 0 ? 1.0 : f == frames - 1 ? 0.22 : 0.6;
    for (int32_t y = 0; y < size; ++y)
      for (int32_t x = 0; x < size; ++x) {
        const double dx = x - r, dy = y - r;
        if (dx * dx + dy * dy <= r * r) p->setPixel(x, f * size + y, scaled(colour, level));
      }
  }
  return p;
}

std::unique_ptr<CoreBitm> background() {
  using B = CoreBpic;
  auto p = std::make_unique<CoreBitm>(B::kBackgroundWidth, B::kBackgroundHeight, false);
  // A dark panel with a lighter top edge.
  for (int32_t y = 0; y < B::kBackgroundHeight; ++y) {
    const uint32_t grey = static_cast<uint32_t>(48 - 20 * y / B::kBackgroundHeight);
    fillRect(*p, 0, y, B::kBackgroundWidth, 1, argb(255, grey, grey, grey + 4));
  }
  fillRect(*p, 0, 0, B::kBackgroundWidth, 2, argb(255, 90, 90, 96));
  // The LCD window: a bezel and the pale green glass behind the display's cells.
  const int32_t w = 58 * CoreLcdf::kWidth + 2 * B::kLcdMargin;
  const int32_t h = 17 * CoreLcdf::kHeight + 2 * B::kLcdMargin;
  const int32_t x0 = B::kDisplayX - B::kLcdMargin, y0 = B::kDisplayY - B::kLcdMargin;
  fillRect(*p, x0 - 3, y0 - 3, w + 6, h + 6, argb(255, 10, 10, 10));
  fillRect(*p, x0, y0, w, h, argb(255, 150, 186, 120));
  return p;
}

std::unique_ptr<CoreBitm> handle(int32_t width, int32_t height, uint32_t colour) {
  auto p = std::make_unique<CoreBitm>(width, height, false);
  fillRect(*p, 0, 0, width, height, colour);
  fillRect(*p, 0, height / 2, width, 1, argb(255, 20, 20, 20));  // the grip line
  return p;
}

// Two states, released above and pressed below, each 40 x 22.
std::unique_ptr<CoreBitm> programButton(int32_t k) {
  auto p = std::make_unique<CoreBitm>(40, 44, false);
  for (int32_t state = 0; state < 2; ++state) {
    const int32_t y = 22 * state;
    const uint32_t face = state == 0 ? argb(255, 105, 105, 115) : argb(255, 80, 80, 88);
    fillRect(*p, 0, y, 40, 22, argb(255, 60, 60, 66));
    fillRect(*p, 1, y + 1, 38, 20, face);
    // Its number in dots, so the ten buttons look apart: k + 1 dots in a row.
    for (int32_t i = 0; i <= k; ++i) fillRect(*p, 4 + 3 * i, y + 10 + state, 2, 2, argb(255, 230, 230, 230));
  }
  return p;
}

}  // namespace

uint32_t CoreBpic::meterColour(int32_t i) {
  // LED 0 is the top of a meter (the loudest): red, through yellow, to green at the bottom.
  const double t = 1.0 - std::clamp(i, 0, kMeterLeds - 1) / static_cast<double>(kMeterLeds - 1);
  const auto red = static_cast<uint32_t>(std::round(255 * std::min(1.0, 2.0 * t)));
  const auto green = static_cast<uint32_t>(std::round(255 * std::min(1.0, 2.0 * (1.0 - t))));
  return argb(255, red, green, 0);
}

std::unique_ptr<CoreBitm> CoreBpic::make(int32_t number) {
  if (auto font = CoreLcdf::builtIn(number)) return font;
  switch (number) {
    case kBackground: return background();
    case kOverflowLed: return ledStrip(argb(255, 255, 40, 30), kLedSize, kLedFrames);
    case kBypassLed: return ledStrip(argb(255, 255, 190, 30), kLedSize, kLedFrames);
    case kOverflowLedOff:
    case kBypassLedOff: return ledStrip(argb(255, 90, 90, 90), kLedSize, 1);
    case kSliderHandle: return handle(24, 12, argb(255, 200, 200, 205));
    case kDirectionLed: return ledStrip(argb(255, 60, 200, 255), 8, kLedFrames);
    case kPadHandle1: return ledStrip(argb(255, 255, 255, 255), 12, 1);
    case kPadHandle2: return ledStrip(argb(255, 255, 120, 200), 12, 1);
    default: break;
  }
  if (number >= kProgramButton && number < kProgramButton + 20) {
    const int32_t k = (number - kProgramButton) / 2;
    if ((number - kProgramButton) % 2 == 0) return programButton(k);
    return ledStrip(argb(255, 80, 255, 80), kLedSize, 2);  // lit, dark
  }
  if (number >= kMeterLed && number < kMeterLed + kMeterLeds)
    return ledStrip(meterColour(number - kMeterLed), kLedSize, kLedFrames);
  return nullptr;
}
