// The root of a view tree: owns the surface (made by the platform), collects the dirty parts and
// redraws them, routes the mouse to the view under the pointer and runs an idle timer. A view that
// takes a mouse down keeps the moves and the up of that drag. One view at a time may be the
// overlay (an open menu): it is drawn above everything and sees every mouse event first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "widgets/WidgetContainer.h"

class WidgetPicture;
class WidgetPlatform;
class WidgetSurface;

class WidgetFrame : public WidgetContainer {
 public:
  static constexpr int32_t kIdlePeriodMs = 20;

  // [gui] A frame of width x height at (0, 0); the whole surface is dirty.
  WidgetFrame(WidgetPlatform& platform, int32_t width, int32_t height);
  ~WidgetFrame() override;

  WidgetPlatform& platform() { return platform_; }  // [gui]
  WidgetSurface& surface() { return *surface_; }    // [gui]
  // [gui] The picture drawn behind everything (null: the background colour).
  void setBackground(const WidgetPicture* picture) { background_ = picture; invalidate(); }
  void setBackgroundColour(uint32_t argb) { colour_ = argb; invalidate(); }

  void invalidateRect(const WidgetRect& rect) override;          // [gui]
  const std::vector<WidgetRect>& dirty() const { return dirty_; }  // [gui]
  // [gui] Redraws the dirty parts and presents them; false when nothing was dirty.
  bool update();
  void drawAll(WidgetSurface& target);  // [gui] a full draw into another surface of the size

  // [gui] Mouse input in frame coordinates.
  virtual void mouseDown(int32_t x, int32_t y, uint32_t buttons);
  virtual void mouseMove(int32_t x, int32_t y, uint32_t buttons);
  virtual void mouseUp(int32_t x, int32_t y, uint32_t buttons);
  virtual void mouseWheel(int32_t x, int32_t y, float distance, uint32_t buttons);
  WidgetView* mouseHolder() const { return holder_; }  // [gui] the view holding the drag

  // [gui] Runs on every idle tick: ends a drag whose button is no longer held, calls the idle
  // callback, then update().
  virtual void idle();
  void setIdleCallback(std::function<void()> callback) { idleCallback_ = std::move(callback); }

  void setOverlay(WidgetView* view);               // [gui] null closes it
  WidgetView* overlay() const { return overlay_; }  // [gui]
  // [gui] Called when a view leaves the tree: a drag it (or a child of it) held ends.
  void forgetView(WidgetView* view);

 protected:
  void drawBackground(WidgetSurface& surface) override;

 private:
  void drawPart(WidgetSurface& target, const WidgetRect& part);
  static bool within(const WidgetView* view, const WidgetView* ancestor);

  WidgetPlatform& platform_;
  std::unique_ptr<WidgetSurface> surface_;
  const WidgetPicture* background_ = nullptr;
  uint32_t colour_ = 0xFF000000;
  std::vector<WidgetRect> dirty_;
  WidgetView* holder_ = nullptr;
  WidgetView* overlay_ = nullptr;
  std::function<void()> idleCallback_;
  int32_t timer_ = 0;
};
