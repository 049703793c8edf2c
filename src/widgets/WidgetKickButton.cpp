/*
 * Shows the released or pressed half of its picture by value. It goes to 1 on a left-button down
 * and back to 0 on the up, notifying the listener each time.
 */
#include "widgets/WidgetKickButton.h"

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSurface.h"

WidgetKickButton::WidgetKickButton(const WidgetRect& rect, WidgetListener* listener, int32_t tag,
                                   const WidgetPicture* picture)
    : WidgetControl(rect, listener, tag), picture_(picture) {}

void WidgetKickButton::draw(WidgetSurface& surface) {
  if (picture_ == nullptr) return;
  const int32_t half = picture_->height() / 2;
  // Values of 0.5 and above pick the lower, pressed half.
  const int32_t top = value() >= 0.5f ? half : 0;
  surface.blit(*picture_, WidgetRect::sized(0, top, picture_->width(), half), rect().left,
               rect().top);
}

bool WidgetKickButton::onMouseDown(int32_t, int32_t, uint32_t buttons) {
  if ((buttons & kLeftButton) == 0) return false;
  setValue(1.0f);
  notify();
  return true;
}

void WidgetKickButton::onMouseUp(int32_t, int32_t, uint32_t) {
  setValue(0.0f);
  notify();
}
