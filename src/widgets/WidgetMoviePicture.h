// A picture strip that shows one of its frames (each the size of the rectangle) by value:
// frame = min(frames - 1, floor(value x frames)). It takes no input.
#pragma once

#include "widgets/WidgetControl.h"

class WidgetPicture;

class WidgetMoviePicture : public WidgetControl {
 public:
  // frames < 1: the strip's height divided by the rectangle's height (at least 1).
  WidgetMoviePicture(const WidgetRect& rect, WidgetListener* listener, int32_t tag,
                     const WidgetPicture* strip, int32_t frames = 0);

  int32_t frames() const { return frames_; }  // [gui]
  int32_t frame() const;                      // [gui]
  void draw(WidgetSurface& surface) override;

 private:
  const WidgetPicture* strip_;
  int32_t frames_;
};
