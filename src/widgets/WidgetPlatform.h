// What a frame needs of the window system: a surface to draw into, the presentation of the parts
// that changed, periodic timers and the state of the pointer (to end a drag whose button was
// released outside the window).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "widgets/WidgetRect.h"

class WidgetSurface;

class WidgetPlatform {
 public:
  virtual ~WidgetPlatform() = default;

  // [gui] A surface of that size for one frame.
  virtual std::unique_ptr<WidgetSurface> createSurface(int32_t width, int32_t height) = 0;
  // [gui] Shows the given parts of the surface.
  virtual void present(const WidgetSurface& surface, const std::vector<WidgetRect>& parts) = 0;
  // [gui] Calls tick on the GUI thread every periodMs; answers an id above 0.
  virtual int32_t startTimer(int32_t periodMs, std::function<void()> tick) = 0;
  virtual void stopTimer(int32_t id) = 0;  // [gui] unknown ids are ignored
  virtual uint32_t buttons() const = 0;     // [gui] the mouse buttons held now (view bits)
  virtual WidgetPoint pointer() const = 0;  // [gui] the pointer in frame coordinates
};
