// A view that carries a value in [0, 1] and reports its changes to a listener with its tag.
#pragma once

#include "widgets/WidgetView.h"

class WidgetListener;

class WidgetControl : public WidgetView {
 public:
  WidgetControl(const WidgetRect& rect, WidgetListener* listener, int32_t tag);  // [gui]

  float value() const { return value_; }  // [gui]
  // [gui] Clamps to [0, 1]; a change redraws the control. Does not report to the listener.
  void setValue(float value);
  // [gui] setValue and, when the value changed, a report to the listener.
  void changeValue(float value);
  void notify();  // [gui] reports the current value to the listener
  WidgetListener* listener() const { return listener_; }         // [gui]
  void setListener(WidgetListener* listener) { listener_ = listener; }  // [gui]

  void draw(WidgetSurface& surface) override;  // [gui] draws nothing

 protected:
  // [gui] Marks what a change from the value before needs redrawn; the whole view by default.
  virtual void redrawValue(float before);

 private:
  WidgetListener* listener_;
  float value_ = 0.0f;
};
