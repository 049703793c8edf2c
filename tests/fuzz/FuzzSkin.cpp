// Fuzzes the skin reader: any bytes as the text of a ROM.XML document. The reader never fails,
// and whatever it read stays within the model's ranges.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "editor/CoreSkin.h"
#include "editor/CoreSkrd.h"

namespace {

// Aborts the process on a failed condition, so the fuzzer keeps the input that broke a range.
void check(bool condition) {
  if (!condition) std::abort();
}

// Accepts kNone and every value up to kMaxPixel, so an absent coordinate passes the same check as
// a real one.
void pixel(int32_t v) { check(v >= CoreSkin::kNone && v <= CoreSkin::kMaxPixel); }
// Mix control indices run from kNone up to, but not including, kMixControls.
void mix(int32_t v) { check(v >= CoreSkin::kNone && v < CoreSkin::kMixControls); }
// Map point controls are fractions in the closed range 0 to 1.
void unit(double v) { check(v >= 0.0 && v <= 1.0); }

void checkModel(const CoreSkin::Model& m) {
  // Even a refused read must pass this, since its model must then equal a default Model, so the
  // default holds at least one font set.
  check(!m.fontSets.empty() && m.fontSets.size() <= static_cast<size_t>(CoreSkin::kMaxFontSets));
  const CoreSkin::Global& g = m.global;
  check(g.displayAddChars >= 1 && g.displayAddChars <= CoreSkin::kMaxAddChars);
  for (int32_t v : {g.displayX, g.displayY, g.displayTop, g.displayBottom, g.displayLeft,
                    g.displayRight, g.displayAddX, g.displayAddY, g.displayAddTop,
                    g.displayAddBottom, g.displayAddLeft, g.displayAddRight})
    pixel(v);
  // LED positions must be zero or above, unlike the pixel check that lets kNone through; only the
  // off offsets may be kNone.
  for (const CoreSkin::Led* led : {&g.ledOverflow, &g.ledBypass}) {
    check(led->ledX >= 0 && led->ledX <= CoreSkin::kMaxPixel);
    check(led->ledY >= 0 && led->ledY <= CoreSkin::kMaxPixel);
    check(led->frames >= 1 && led->frames <= CoreSkin::kMaxPixel);
    pixel(led->ledOffX);
    pixel(led->ledOffY);
  }
  for (const CoreSkin::Slider& s : m.sliders) {
    for (int32_t v : {s.sliderMinX, s.sliderMinY, s.sliderMaxX, s.sliderMaxY, s.displayAddX,
                      s.displayAddY, s.ledTopX, s.ledTopY, s.ledBottomX, s.ledBottomY})
      pixel(v);
    // Slider height is either kNone or at least one pixel; zero is refused.
    check(s.sliderHeight == CoreSkin::kNone ||
          (s.sliderHeight >= 1 && s.sliderHeight <= CoreSkin::kMaxPixel));
    check(s.displayAddChars >= CoreSkin::kNone && s.displayAddChars <= CoreSkin::kMaxAddChars);
    check(s.controlHeight() >= 0);
    // Even with kMaxPixel as its argument, knobFrames must give at least one frame.
    check(s.knobFrames(CoreSkin::kMaxPixel) >= 1);
  }
  for (const CoreSkin::Pad& p : m.pads) {
    for (int32_t v : {p.sliderMinX, p.sliderMinY, p.sliderMaxX, p.sliderMaxY}) pixel(v);
    mix(p.controlX);
    mix(p.controlY);
    mix(p.map.controlX);
    mix(p.map.controlY);
    check(p.map.points.size() <= static_cast<size_t>(CoreSkin::kMaxMapPoints));
    for (const CoreSkin::MapPoint& point : p.map.points) {
      pixel(point.sliderMinX);
      pixel(point.sliderMinY);
      unit(point.controlX);
      unit(point.controlY);
    }
  }
  for (const CoreSkin::ProgramButton& b : m.programButtons) {
    for (int32_t v : {b.buttonX, b.buttonY, b.ledX, b.ledY}) pixel(v);
    check(b.sequence >= CoreSkin::kNone && b.sequence <= CoreSkin::kLastLocation);
  }
  for (const CoreSkin::Meter& meter : m.meters.meter) {
    check(meter.leds.size() <= static_cast<size_t>(CoreSkin::kMaxMeterLeds));
    // A meter that is not present carries no LEDs.
    check(meter.present || meter.leds.empty());
    for (const CoreSkin::MeterLed& led : meter.leds) {
      pixel(led.ledX);
      pixel(led.ledY);
      check(std::isfinite(led.ledDb));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CoreSkin::Model model;
  // The model is checked whether or not the text was accepted; a refusal must also leave it
  // exactly equal to a default Model.
  const bool read = CoreSkrd::read(text, model);
  checkModel(model);
  if (!read) check(model == CoreSkin::Model());

  // Building a CoreSkin from the same text must agree with CoreSkrd::read on success and on the
  // whole model.
  const CoreSkin skin(text);
  check(skin.loaded() == read && skin.model() == model);
  check(skin.displayAddChars() == model.global.displayAddChars);
  (void)skin.fontSet(static_cast<int32_t>(size % 200) - 50);
  (void)skin.slider(static_cast<int32_t>(size % 14) - 2);
  return 0;
}
