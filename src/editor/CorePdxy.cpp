/*
 * Turns left-button drags inside a rectangle into two normalized pad values and, when a map is
 * set, two more values blended from the two nearest map points. Four CorePdct members hold these
 * values and report them to the shared listener. follow() sets and reports the pad pair first,
 * then applyMap() ranks the points and fills the mapped pair. The handle picture is drawn centred
 * on the current values, and setValues() invalidates the handle's old and new rectangles so both
 * are redrawn.
 */
#include "editor/CorePdxy.h"

#include <algorithm>
#include <cmath>

#include "widgets/WidgetListener.h"
#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSurface.h"

// The map outputs keep tag -1 until setMap() gives them control numbers.
CorePdxy::CorePdxy(const WidgetRect& pad, const WidgetPicture* handle, WidgetListener* listener,
                   int32_t controlX, int32_t controlY)
    : WidgetView(pad), handle_(handle), x_(listener, controlX),
      y_(listener, controlY), mapX_(listener, -1), mapY_(listener, -1) {}

void CorePdxy::setMap(int32_t controlX, int32_t controlY) {
  hasMap_ = true;
  mapX_.setTag(controlX);
  mapY_.setTag(controlY);
}

void CorePdxy::addMapPoint(int32_t pixelX, int32_t pixelY, double valueX, double valueY) {
  MapPoint point;
  // Points are stored normalized so they compare directly with pad values: pixel 150 on a pad with
  // left 100 and width 200 gives 0.25; max(..., 1) keeps a zero-sized pad from dividing by zero.
  point.x = static_cast<double>(pixelX - rect().left) / std::max(rect().width(), 1);
  point.y = static_cast<double>(pixelY - rect().top) / std::max(rect().height(), 1);
  point.valueX = valueX;
  point.valueY = valueY;
  points_.push_back(point);
}

WidgetRect CorePdxy::handleRect() const {
  if (handle_ == nullptr) return WidgetRect{};
  // With x 0.5 on a 200-wide pad at left 100, the handle is centred at 200, so its left is 200
  // minus half its width, rounded.
  const double cx = rect().left + static_cast<double>(x_.value()) * rect().width();
  const double cy = rect().top + static_cast<double>(y_.value()) * rect().height();
  const auto left = static_cast<int32_t>(std::lround(cx - handle_->width() / 2.0));
  const auto top = static_cast<int32_t>(std::lround(cy - handle_->height() / 2.0));
  return WidgetRect::sized(left, top, handle_->width(), handle_->height());
}

WidgetRect CorePdxy::drawBounds() const {
  if (handle_ == nullptr) return rect();
  // The handle centre can sit on the pad's edge at value 0 or 1, so half the handle is added on
  // each side, plus one pixel for the rounding in handleRect().
  const int32_t w = handle_->width() / 2 + 1;
  const int32_t h = handle_->height() / 2 + 1;
  return WidgetRect{rect().left - w, rect().top - h, rect().right + w, rect().bottom + h};
}

void CorePdxy::draw(WidgetSurface& surface) {
  if (handle_ == nullptr) return;
  const WidgetRect h = handleRect();
  surface.blit(*handle_, h.left, h.top);
}

void CorePdxy::setValues(float x, float y) {
  // Invalidating before and after the move repaints the handle's former spot as well as its new
  // one; no listener is told.
  invalidateRect(handleRect());
  x_.setValue(x);
  y_.setValue(y);
  invalidateRect(handleRect());
}

bool CorePdxy::onMouseDown(int32_t x, int32_t y, uint32_t buttons) {
  // Only the left button drags; other buttons leave the event unhandled by the pad.
  if ((buttons & kLeftButton) == 0) return false;
  follow(x, y);
  return true;
}

void CorePdxy::onMouseMove(int32_t x, int32_t y, uint32_t buttons) {
  if ((buttons & kLeftButton) != 0) follow(x, y);
}

void CorePdxy::follow(int32_t x, int32_t y) {
  const double w = std::max(rect().width(), 1);
  const double h = std::max(rect().height(), 1);
  // Clamping keeps the values in [0, 1] when the drag leaves the pad; a pointer 20 px left of the
  // pad gives x 0.
  const double vx = std::clamp((x - rect().left) / w, 0.0, 1.0);
  const double vy = std::clamp((y - rect().top) / h, 0.0, 1.0);
  setValues(static_cast<float>(vx), static_cast<float>(vy));
  // The pad pair is reported before the mapped pair.
  x_.notify();
  y_.notify();
  if (!hasMap_) return;
  applyMap();
  // Without map points there is no nearest point, so nothing mapped is reported.
  if (nearest_ < 0) return;
  mapX_.notify();
  mapY_.notify();
}

void CorePdxy::applyMap() {
  // Reset on each move so that nearest() and second() describe only the last move.
  nearest_ = second_ = -1;
  const double x = x_.value();
  const double y = y_.value();
  for (size_t i = 0; i < points_.size(); ++i) {
    MapPoint& p = points_[i];
    p.distance = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
    const auto index = static_cast<int32_t>(i);
    // The strict < keeps the earlier point on ties, and a new nearest point pushes the old one
    // down to second.
    if (nearest_ < 0 || p.distance < points_[static_cast<size_t>(nearest_)].distance) {
      second_ = nearest_;
      nearest_ = index;
    } else if (second_ < 0 || p.distance < points_[static_cast<size_t>(second_)].distance) {
      second_ = index;
    }
  }
  if (nearest_ < 0) return;
  const MapPoint& n = points_[static_cast<size_t>(nearest_)];
  double outX = n.valueX;
  double outY = n.valueY;
  if (second_ >= 0) {
    const MapPoint& s = points_[static_cast<size_t>(second_)];
    // Distances are stored squared, so their roots are taken here; with m 1 and o 3 the result
    // lies a quarter of the way from the nearest point's values toward the second's.
    const double m = std::sqrt(n.distance);
    const double o = std::sqrt(s.distance);
    // When both distances are 0, the nearest point's values stay and no division by zero happens.
    if (m + o > 0.0) {
      outX = n.valueX + (s.valueX - n.valueX) * m / (m + o);
      outY = n.valueY + (s.valueY - n.valueY) * m / (m + o);
    }
  }
  mapX_.setValue(static_cast<float>(outX));
  mapY_.setValue(static_cast<float>(outY));
}
