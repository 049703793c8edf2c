// The editor's frame: the toolkit's frame plus what the display and the LEDs need from the
// mouse. A button going down inside the display rectangle (left and top inclusive, right and
// bottom exclusive) stores the pointer record (property 100101: x, y, left button held) and
// posts a click event with the cell's column and row; one inside the bypass LED posts a bypass
// event; the wheel posts a wheel event. While the left button is held, every idle tick stores
// the pointer record again so that the display can follow a drag.
#pragma once

#include <cstdint>

#include "widgets/WidgetFrame.h"
#include "widgets/WidgetRect.h"

class CoreEprp;

class CoreFrme : public WidgetFrame {
 public:
  struct Display {
    WidgetRect rect;        // the main area's cells, in pixels
    int32_t cellWidth = 6;  // pixels of one grid cell
    int32_t cellHeight = 12;
  };

  // [gui]
  CoreFrme(WidgetPlatform& platform, int32_t width, int32_t height, CoreEprp* instance,
           const Display& display, const WidgetRect& bypassLed);

  void mouseDown(int32_t x, int32_t y, uint32_t buttons) override;  // [gui]
  void mouseUp(int32_t x, int32_t y, uint32_t buttons) override;    // [gui]
  void mouseWheel(int32_t x, int32_t y, float distance, uint32_t buttons) override;  // [gui]
  void idle() override;  // [gui]
  // [gui] The program menu's view (null: none): a click inside it (edges included) is the
  // menu's, not the display's.
  void setMenu(WidgetView* menu) { menu_ = menu; }

 private:
  void storePointer(int32_t x, int32_t y, bool held);
  void post(int32_t kind, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0);

  CoreEprp* instance_;
  Display display_;
  WidgetRect bypassLed_;
  bool held_ = false;
  WidgetView* menu_ = nullptr;
};
