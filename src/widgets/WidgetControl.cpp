/*
 * Holds a value kept in [0, 1]. setValue clamps and redraws without telling anyone, while
 * changeValue does the same and reports to the listener only when the stored value actually moved.
 */
#include "widgets/WidgetControl.h"

#include <algorithm>
#include <cmath>

#include "widgets/WidgetListener.h"

WidgetControl::WidgetControl(const WidgetRect& rect, WidgetListener* listener, int32_t tag)
    : WidgetView(rect, tag), listener_(listener) {}

void WidgetControl::setValue(float value) {
  // NaN would pass through clamp, so it becomes 0 first.
  if (std::isnan(value)) value = 0.0f;
  value = std::clamp(value, 0.0f, 1.0f);
  if (value == value_) return;
  const float before = value_;
  value_ = value;
  redrawValue(before);
}

void WidgetControl::changeValue(float value) {
  const float before = value_;
  setValue(value);
  if (value_ != before) notify();
}

void WidgetControl::notify() {
  if (listener_ != nullptr) listener_->valueChanged(*this);
}

void WidgetControl::draw(WidgetSurface&) {}

void WidgetControl::redrawValue(float) { invalidate(); }
