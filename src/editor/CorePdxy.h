// The XY pad: a handle picture drawn centred on (left + x * width, top + y * height), x and y
// being the values of two controls. While the left button is held on the pad the pointer sets
// x = (pointer x - left) / width and y = (pointer y - top) / height, each clamped to [0, 1], and
// both are reported to the listener under their control numbers. With a map, the pad then looks
// for the nearest and the second-nearest map point and reports two more values:
// nearest + (second - nearest) * m / (m + o), m and o being their distances. With a single point,
// or two points at the same distance 0 (m + o = 0), the outputs are the nearest point's values;
// without points there are no outputs. Ties go to the earlier point.
#pragma once

#include <vector>

#include "editor/CorePdct.h"
#include "widgets/WidgetView.h"

class WidgetListener;
class WidgetPicture;

class CorePdxy : public WidgetView {
 public:
  struct MapPoint {
    double x = 0.0;  // normalized like the pad values
    double y = 0.0;
    double valueX = 0.0;
    double valueY = 0.0;
    double distance = 0.0;  // squared, from the last move
  };

  CorePdxy(const WidgetRect& pad, const WidgetPicture* handle, WidgetListener* listener,
           int32_t controlX, int32_t controlY);  // [gui]

  // [gui] Gives the pad a map whose outputs carry these control numbers.
  void setMap(int32_t controlX, int32_t controlY);
  // [gui] A map point at a pixel position with the control values there.
  void addMapPoint(int32_t pixelX, int32_t pixelY, double valueX, double valueY);
  bool hasMap() const { return hasMap_; }                     // [gui]
  const std::vector<MapPoint>& mapPoints() const { return points_; }  // [gui]
  int32_t nearest() const { return nearest_; }   // [gui] point index of the last move, -1: none
  int32_t second() const { return second_; }     // [gui]

  CorePdct& valueX() { return x_; }        // [gui]
  CorePdct& valueY() { return y_; }        // [gui]
  CorePdct& mappedX() { return mapX_; }    // [gui]
  CorePdct& mappedY() { return mapY_; }    // [gui]

  void setValues(float x, float y);  // [gui] moves the handle without reporting
  WidgetRect handleRect() const;     // [gui] where the handle is drawn now

  WidgetRect drawBounds() const override;
  void draw(WidgetSurface& surface) override;
  bool onMouseDown(int32_t x, int32_t y, uint32_t buttons) override;
  void onMouseMove(int32_t x, int32_t y, uint32_t buttons) override;

 private:
  void follow(int32_t x, int32_t y);
  void applyMap();

  const WidgetPicture* handle_;
  CorePdct x_;
  CorePdct y_;
  bool hasMap_ = false;
  CorePdct mapX_;
  CorePdct mapY_;
  std::vector<MapPoint> points_;
  int32_t nearest_ = -1;
  int32_t second_ = -1;
};
