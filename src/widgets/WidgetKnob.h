// An animated knob: a vertical strip of frames, each the size of the rectangle; the frame shown is
// round(value x (frames - 1)). Dragging up raises the value by 1 / travel per pixel, the wheel
// likewise per unit.
#pragma once

#include "widgets/WidgetControl.h"

class WidgetPicture;

class WidgetKnob : public WidgetControl {
 public:
  static constexpr int32_t kDefaultTravel = 128;

  // frames < 1: the strip's height divided by the rectangle's height (at least 1).
  WidgetKnob(const WidgetRect& rect, WidgetListener* listener, int32_t tag,
             const WidgetPicture* strip, int32_t frames = 0);

  int32_t frames() const { return frames_; }   // [gui]
  int32_t frame() const;                       // [gui] the frame shown for the value
  void setTravel(int32_t pixels) { travel_ = pixels > 0 ? pixels : 1; }  // [gui]
  int32_t travel() const { return travel_; }   // [gui]

  void draw(WidgetSurface& surface) override;
  bool onMouseDown(int32_t x, int32_t y, uint32_t buttons) override;
  void onMouseMove(int32_t x, int32_t y, uint32_t buttons) override;
  bool onWheel(int32_t x, int32_t y, float distance, uint32_t buttons) override;

 private:
  const WidgetPicture* strip_;
  int32_t frames_;
  int32_t travel_ = kDefaultTravel;
  int32_t dragY_ = 0;
  float dragValue_ = 0.0f;
};
