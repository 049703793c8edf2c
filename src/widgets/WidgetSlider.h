// A vertical slider: a handle picture that travels `travel` pixels down from the top of the
// rectangle, value 1 at the top. A click on the track jumps the handle's centre to the pointer, a
// drag moves the value by the pointer's travel, the wheel steps it by one pixel per unit.
#pragma once

#include "widgets/WidgetControl.h"

class WidgetPicture;

class WidgetSlider : public WidgetControl {
 public:
  // travel < 0: the rectangle's height less the handle's height.
  WidgetSlider(const WidgetRect& rect, WidgetListener* listener, int32_t tag,
               const WidgetPicture* handle, int32_t travel = -1);

  int32_t travel() const { return travel_; }  // [gui] at least 1
  WidgetRect handleRect() const;              // [gui] where the handle is drawn now

  void draw(WidgetSurface& surface) override;
  bool onMouseDown(int32_t x, int32_t y, uint32_t buttons) override;
  void onMouseMove(int32_t x, int32_t y, uint32_t buttons) override;
  bool onWheel(int32_t x, int32_t y, float distance, uint32_t buttons) override;

 protected:
  void redrawValue(float before) override;  // the handle's old and new places

 private:
  WidgetRect handleRectFor(float value) const;

  const WidgetPicture* handle_;
  int32_t handleWidth_;
  int32_t handleHeight_;
  int32_t travel_;
  int32_t dragY_ = 0;
  float dragValue_ = 0.0f;
};
