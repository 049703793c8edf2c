/*
 * Implements the platform without a window. Surfaces are plain in-memory objects, present only
 * records its call and the parts, and timers are kept by id until runTimers calls them.
 */
#include "widgets/WidgetNullPlatform.h"

#include <vector>

#include "widgets/WidgetSurface.h"

std::unique_ptr<WidgetSurface> WidgetNullPlatform::createSurface(int32_t width, int32_t height) {
  return std::make_unique<WidgetSurface>(width, height);
}

void WidgetNullPlatform::present(const WidgetSurface&, const std::vector<WidgetRect>& parts) {
  ++presents_;
  lastParts_ = parts;
}

int32_t WidgetNullPlatform::startTimer(int32_t, std::function<void()> tick) {
  // Ids start at 1 and only grow, so a stopped timer's id is not handed out again.
  const int32_t id = nextTimer_++;
  timers_[id] = std::move(tick);
  return id;
}

void WidgetNullPlatform::stopTimer(int32_t id) { timers_.erase(id); }

void WidgetNullPlatform::setPointer(int32_t x, int32_t y, uint32_t buttons) {
  pointer_ = WidgetPoint{x, y};
  buttons_ = buttons;
}

void WidgetNullPlatform::runTimers() {
  // A tick may start or stop timers: run the ones present now, each only if still there.
  std::vector<int32_t> ids;
  for (const auto& entry : timers_) ids.push_back(entry.first);
  for (int32_t id : ids) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    // Copied before the call, so the tick stays alive even if it stops its own timer and its map
    // entry is erased.
    std::function<void()> tick = it->second;
    tick();
  }
}
