/*
 * Acts as the root of the view tree. It redraws only the rectangles collected by invalidateRect,
 * presents them through the platform and routes mouse events. A down bubbles up from the view
 * under the pointer until one takes it, which then holds the drag. An overlay sees every event
 * first and is drawn last. The idle timer ends drags whose release was missed, then runs update.
 */
#include "widgets/WidgetFrame.h"

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetPlatform.h"
#include "widgets/WidgetSurface.h"

WidgetFrame::WidgetFrame(WidgetPlatform& platform, int32_t width, int32_t height)
    : WidgetContainer(WidgetRect{0, 0, width, height}), platform_(platform),
      surface_(platform.createSurface(width, height)) {
  dirty_.push_back(rect());
  // The lambda captures this, so the timer is stopped in the destructor before the frame goes
  // away.
  timer_ = platform_.startTimer(kIdlePeriodMs, [this] { idle(); });
}

WidgetFrame::~WidgetFrame() {
  // The children go with the container, without redrawing: the pictures and listeners they refer
  // to may already be gone.
  platform_.stopTimer(timer_);
  holder_ = nullptr;
  overlay_ = nullptr;
}

void WidgetFrame::invalidateRect(const WidgetRect& rect) {
  WidgetRect part = rect.intersect(this->rect());
  if (part.empty()) return;
  // Overlapping parts are merged so that no pixel is drawn twice in one update.
  bool merged = true;
  // The scan restarts after each erase, both because erase invalidates the iterator and because
  // the grown part may now overlap rectangles it missed.
  while (merged) {
    merged = false;
    for (auto it = dirty_.begin(); it != dirty_.end(); ++it) {
      if (!it->overlaps(part)) continue;
      part = part.unite(*it);
      dirty_.erase(it);
      merged = true;
      break;
    }
  }
  dirty_.push_back(part);
}

void WidgetFrame::drawBackground(WidgetSurface& surface) {
  surface.fill(surface.clip(), colour_);
  if (background_ != nullptr) surface.blit(*background_, 0, 0);
}

void WidgetFrame::drawPart(WidgetSurface& target, const WidgetRect& part) {
  target.pushClip(part);
  draw(target);
  // The overlay is drawn a second time after the whole tree, so it stays on top even where other
  // children cover it.
  if (overlay_ != nullptr && overlay_->drawBounds().overlaps(target.clip())) {
    target.pushClip(overlay_->drawBounds());
    overlay_->draw(target);
    target.popClip();
  }
  target.popClip();
}

bool WidgetFrame::update() {
  if (dirty_.empty() || !surface_) return false;
  // Taking the list first means invalidations made while drawing go to a fresh list for the next
  // update; clear() puts the moved-from vector in a known empty state.
  const std::vector<WidgetRect> parts = std::move(dirty_);
  dirty_.clear();
  for (const WidgetRect& part : parts) drawPart(*surface_, part);
  platform_.present(*surface_, parts);
  return true;
}

void WidgetFrame::drawAll(WidgetSurface& target) { drawPart(target, rect()); }

bool WidgetFrame::within(const WidgetView* view, const WidgetView* ancestor) {
  for (; view != nullptr; view = view->parent())
    if (view == ancestor) return true;
  return false;
}

void WidgetFrame::mouseDown(int32_t x, int32_t y, uint32_t buttons) {
  if (holder_ != nullptr) return;  // one drag at a time
  if (overlay_ != nullptr) {
    WidgetView* taker = overlay_;
    // The holder is set only if the overlay is still the same view, since handling the click may
    // close the menu.
    if (taker->onMouseDown(x, y, buttons) && overlay_ == taker) holder_ = taker;
    return;
  }
  for (WidgetView* view = viewAt(x, y); view != nullptr && view != this; view = view->parent()) {
    if (view->onMouseDown(x, y, buttons)) {
      // The view may have left the tree while handling the click.
      if (within(view, this)) holder_ = view;
      return;
    }
  }
}

void WidgetFrame::mouseMove(int32_t x, int32_t y, uint32_t buttons) {
  if (holder_ != nullptr) {
    holder_->onMouseMove(x, y, buttons);
  } else if (overlay_ != nullptr) {
    overlay_->onMouseMove(x, y, buttons);  // hovering over an open menu
  }
}

void WidgetFrame::mouseUp(int32_t x, int32_t y, uint32_t buttons) {
  WidgetView* view = holder_;
  holder_ = nullptr;
  if (view != nullptr) view->onMouseUp(x, y, buttons);
}

void WidgetFrame::mouseWheel(int32_t x, int32_t y, float distance, uint32_t buttons) {
  if (overlay_ != nullptr) {
    overlay_->onWheel(x, y, distance, buttons);
    return;
  }
  for (WidgetView* view = viewAt(x, y); view != nullptr && view != this; view = view->parent())
    if (view->onWheel(x, y, distance, buttons)) return;
}

void WidgetFrame::idle() {
  // A release outside the window may never arrive as mouseUp, so a drag still held when the
  // platform reports the left button up is ended here.
  if (holder_ != nullptr && (platform_.buttons() & kLeftButton) == 0) {
    const WidgetPoint p = platform_.pointer();
    mouseUp(p.x, p.y, platform_.buttons());
  }
  if (idleCallback_) idleCallback_();
  update();
}

void WidgetFrame::setOverlay(WidgetView* view) {
  if (view == overlay_) return;
  if (overlay_ != nullptr) invalidateRect(overlay_->drawBounds());
  overlay_ = view;
  if (overlay_ != nullptr) invalidateRect(overlay_->drawBounds());
}

void WidgetFrame::forgetView(WidgetView* view) {
  if (within(holder_, view)) holder_ = nullptr;
  if (within(overlay_, view)) setOverlay(nullptr);
}
