/*
 * Maps the value to a strip frame and changes it by vertical drag or wheel, always through
 * changeValue.
 */
#include "widgets/WidgetKnob.h"

#include <algorithm>
#include <cmath>

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSurface.h"

WidgetKnob::WidgetKnob(const WidgetRect& rect, WidgetListener* listener, int32_t tag,
                       const WidgetPicture* strip, int32_t frames)
    : WidgetControl(rect, listener, tag), strip_(strip), frames_(frames) {
  if (frames_ < 1)
    frames_ = strip != nullptr && rect.height() > 0 ? strip->height() / rect.height() : 1;
  frames_ = std::max(frames_, 1);
}

int32_t WidgetKnob::frame() const {
  // Rounded, so with 64 frames a value of 0.5 gives round(31.5) = 32.
  return static_cast<int32_t>(std::lround(value() * static_cast<float>(frames_ - 1)));
}

void WidgetKnob::draw(WidgetSurface& surface) {
  if (strip_ == nullptr) return;
  const int32_t h = rect().height();
  surface.blit(*strip_, WidgetRect::sized(0, frame() * h, rect().width(), h), rect().left,
               rect().top);
}

bool WidgetKnob::onMouseDown(int32_t, int32_t y, uint32_t buttons) {
  if ((buttons & kLeftButton) == 0) return false;
  dragY_ = y;
  dragValue_ = value();
  return true;
}

void WidgetKnob::onMouseMove(int32_t, int32_t y, uint32_t) {
  // Measured from the value at the down, not the last move, so the pointer maps to the value
  // without drift; e.g. travel 128 and 64 pixels up from 0.25 gives 0.75.
  changeValue(dragValue_ + static_cast<float>(dragY_ - y) / static_cast<float>(travel_));
}

bool WidgetKnob::onWheel(int32_t, int32_t, float distance, uint32_t) {
  changeValue(value() + distance / static_cast<float>(travel_));
  return true;
}
