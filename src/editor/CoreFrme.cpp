/*
 * Turns mouse input on the frame into writes to the instance's properties: pointer records go to
 * one property, and events (a kind plus four integers) go to another. Nothing is written while no
 * instance is set. A drag starts in mouseDown and ends in mouseUp or through idle's polling of the
 * button state. Every handler passes the input on to the toolkit's frame.
 */
#include "editor/CoreFrme.h"

#include <cstring>

#include "editor/CoreEprp.h"
#include "widgets/WidgetPlatform.h"
#include "widgets/WidgetView.h"

namespace {
constexpr int32_t kDisplayEvent = 100100, kPointerRecord = 100101;
constexpr int32_t kClick = 0, kBypass = 2, kWheel = 3;
}  // namespace

CoreFrme::CoreFrme(WidgetPlatform& platform, int32_t width, int32_t height, CoreEprp* instance,
                   const Display& display, const WidgetRect& bypassLed)
    : WidgetFrame(platform, width, height),
      instance_(instance),
      display_(display),
      bypassLed_(bypassLed) {}

void CoreFrme::storePointer(int32_t x, int32_t y, bool held) {
  if (!instance_) return;
  // Twelve bytes: three 32-bit integers, with the held flag as 0 or 1.
  int32_t record[3] = {x, y, held ? 1 : 0};
  instance_->writeProperty(kPointerRecord, record, 12);
}

void CoreFrme::post(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (!instance_) return;
  const int32_t event[5] = {kind, a, b, c, d};
  instance_->writeProperty(kDisplayEvent, event, 20);
}

void CoreFrme::mouseDown(int32_t x, int32_t y, uint32_t buttons) {
  if (menu_) {
    const WidgetRect& m = menu_->rect();
    // The edges are inclusive here, unlike the display test below, so a click on the menu's border
    // goes only to the base frame.
    if (x >= m.left && x <= m.right && y >= m.top && y <= m.bottom) {
      WidgetFrame::mouseDown(x, y, buttons);
      return;
    }
  }
  const WidgetRect& r = display_.rect;
  // Positive cell sizes keep the divisions below from dividing by zero. For example, left 10, cell
  // width 6 and x 25 give column 2.
  if (x >= r.left && x < r.right && y >= r.top && y < r.bottom && display_.cellWidth > 0 &&
      display_.cellHeight > 0) {
    const bool left = (buttons & WidgetView::kLeftButton) != 0;
    storePointer(x, y, left);
    held_ = left;
    post(kClick, (x - r.left) / display_.cellWidth, (y - r.top) / display_.cellHeight, x, y);
  }
  if (bypassLed_.contains(x, y)) post(kBypass);
  WidgetFrame::mouseDown(x, y, buttons);
}

void CoreFrme::mouseUp(int32_t x, int32_t y, uint32_t buttons) {
  if (held_) {
    held_ = false;
    storePointer(x, y, false);
  }
  WidgetFrame::mouseUp(x, y, buttons);
}

void CoreFrme::mouseWheel(int32_t x, int32_t y, float distance, uint32_t buttons) {
  // The cast truncates toward zero, so 0.6 posts 0 and -1.7 posts -1.
  post(kWheel, static_cast<int32_t>(distance));
  WidgetFrame::mouseWheel(x, y, distance, buttons);
}

void CoreFrme::idle() {
  if (held_) {
    const WidgetPoint p = platform().pointer();
    // Re-reading the button ends the drag even when no mouseUp arrived; the last record then
    // carries held false.
    held_ = (platform().buttons() & WidgetView::kLeftButton) != 0;
    storePointer(p.x, p.y, held_);
  }
  WidgetFrame::idle();
}
