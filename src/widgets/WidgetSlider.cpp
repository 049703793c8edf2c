/*
 * Places the handle from the value: value 1 at the rectangle's top, value 0 travel_ pixels lower,
 * centred across. A mouse down records the pointer and value as the drag's start, and each move
 * works from that start, not from the last move, so rounding does not build up.
 */
#include "widgets/WidgetSlider.h"

#include <algorithm>
#include <cmath>

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSurface.h"

WidgetSlider::WidgetSlider(const WidgetRect& rect, WidgetListener* listener, int32_t tag,
                           const WidgetPicture* handle, int32_t travel)
    : WidgetControl(rect, listener, tag), handle_(handle),
      handleWidth_(handle != nullptr ? handle->width() : 0),
      handleHeight_(handle != nullptr ? handle->height() : 0) {
  // The fallback can be zero or negative for a tall handle; the clamp to 1 keeps every division by
  // travel_ defined.
  if (travel < 0) travel = rect.height() - handleHeight_;
  travel_ = std::max(travel, 1);
}

WidgetRect WidgetSlider::handleRectFor(float value) const {
  const int32_t x = rect().left + (rect().width() - handleWidth_) / 2;
  // With travel_ 100, value 0.25 gives top + lround(75), so top + 75.
  const int32_t y = rect().top + static_cast<int32_t>(std::lround((1.0f - value) * travel_));
  return WidgetRect::sized(x, y, handleWidth_, handleHeight_);
}

WidgetRect WidgetSlider::handleRect() const { return handleRectFor(value()); }

void WidgetSlider::redrawValue(float before) {
  invalidateRect(handleRectFor(before));
  invalidateRect(handleRect());
}

void WidgetSlider::draw(WidgetSurface& surface) {
  if (handle_ == nullptr) return;
  const WidgetRect h = handleRect();
  surface.blit(*handle_, h.left, h.top);
}

bool WidgetSlider::onMouseDown(int32_t, int32_t y, uint32_t buttons) {
  if ((buttons & kLeftButton) == 0) return false;
  // Only y is tested, since x is given as the handle's own left: a click at the handle's height
  // counts as on it wherever it lands across.
  if (!handleRect().contains(handleRect().left, y)) {
    // On the track: the handle's centre jumps to the pointer.
    const float top = static_cast<float>(y - rect().top) - handleHeight_ / 2.0f;
    // Rect top 0, handle height 20, travel 100, click at y 70: top becomes 60 and the value 1 -
    // 0.6 = 0.4.
    changeValue(1.0f - top / static_cast<float>(travel_));
  }
  dragY_ = y;
  dragValue_ = value();
  return true;
}

void WidgetSlider::onMouseMove(int32_t, int32_t y, uint32_t) {
  changeValue(dragValue_ - static_cast<float>(y - dragY_) / static_cast<float>(travel_));
}

bool WidgetSlider::onWheel(int32_t, int32_t, float distance, uint32_t) {
  changeValue(value() + distance / static_cast<float>(travel_));
  return true;
}
