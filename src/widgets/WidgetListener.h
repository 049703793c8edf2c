// The receiver of a control's value changes; the control's tag tells which one changed.
#pragma once

class WidgetControl;

class WidgetListener {
 public:
  virtual ~WidgetListener() = default;
  virtual void valueChanged(WidgetControl& control) = 0;  // [gui]
};
