// A two-state button: the upper half of its picture shows it released, the lower half pressed.
// Its value is 1 while the left button is held on it; the press and the release are both
// reported to the listener.
#pragma once

#include "widgets/WidgetControl.h"

class WidgetPicture;

class WidgetKickButton : public WidgetControl {
 public:
  WidgetKickButton(const WidgetRect& rect, WidgetListener* listener, int32_t tag,
                   const WidgetPicture* picture);

  void draw(WidgetSurface& surface) override;
  bool onMouseDown(int32_t x, int32_t y, uint32_t buttons) override;
  void onMouseUp(int32_t x, int32_t y, uint32_t buttons) override;

 private:
  const WidgetPicture* picture_;
};
