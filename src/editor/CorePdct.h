// A bare control inside an XY pad: one value in [0, 1] under a control number (its tag), reported
// to the pad's listener. It draws nothing and takes no input of its own.
#pragma once

#include "widgets/WidgetControl.h"

class CorePdct : public WidgetControl {
 public:
  CorePdct(WidgetListener* listener, int32_t controlNumber);  // [gui]

  int32_t controlNumber() const { return tag(); }  // [gui]
  WidgetView* viewAt(int32_t x, int32_t y) override;  // [gui] never hit
};
