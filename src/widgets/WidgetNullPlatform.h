// A platform without a window: surfaces live in memory, presentations are counted, timers run when
// runTimers() is called and the pointer state is whatever was set last.
#pragma once

#include <map>

#include "widgets/WidgetPlatform.h"

class WidgetNullPlatform : public WidgetPlatform {
 public:
  std::unique_ptr<WidgetSurface> createSurface(int32_t width, int32_t height) override;
  void present(const WidgetSurface& surface, const std::vector<WidgetRect>& parts) override;
  int32_t startTimer(int32_t periodMs, std::function<void()> tick) override;
  void stopTimer(int32_t id) override;
  uint32_t buttons() const override { return buttons_; }
  WidgetPoint pointer() const override { return pointer_; }

  void setPointer(int32_t x, int32_t y, uint32_t buttons);  // [gui]
  void runTimers();                                         // [gui] each timer ticks once
  int32_t timerCount() const { return static_cast<int32_t>(timers_.size()); }  // [gui]
  int32_t presentCount() const { return presents_; }                          // [gui]
  const std::vector<WidgetRect>& lastParts() const { return lastParts_; }     // [gui]

 private:
  std::map<int32_t, std::function<void()>> timers_;
  int32_t nextTimer_ = 1;
  int32_t presents_ = 0;
  std::vector<WidgetRect> lastParts_;
  uint32_t buttons_ = 0;
  WidgetPoint pointer_;
};
