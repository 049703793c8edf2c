/*
 * Keeps a view's rectangle, tag, visibility and parent; redraw requests climb the parent chain,
 * and the base mouse handlers take nothing.
 */
#include "widgets/WidgetView.h"

#include "widgets/WidgetContainer.h"
#include "widgets/WidgetFrame.h"

WidgetView::WidgetView(const WidgetRect& rect, int32_t tag) : rect_(rect), tag_(tag) {}

void WidgetView::setRect(const WidgetRect& rect) {
  // An unchanged rectangle returns here, so it marks nothing for redraw.
  if (rect == rect_) return;
  invalidate();
  rect_ = rect;
  invalidate();
}

void WidgetView::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // Asks the parent directly because this view's own invalidateRect does nothing while hidden and
  // would miss the hide.
  if (parent_ != nullptr) parent_->invalidateRect(drawBounds());
}

WidgetFrame* WidgetView::frame() const {
  const WidgetView* view = this;
  while (view->parent_ != nullptr) view = view->parent_;
  // The root counts as the frame only if it is a WidgetFrame; a detached subtree gives null.
  return const_cast<WidgetFrame*>(dynamic_cast<const WidgetFrame*>(view));
}

void WidgetView::invalidate() { invalidateRect(drawBounds()); }

void WidgetView::invalidateRect(const WidgetRect& rect) {
  if (visible_ && parent_ != nullptr) parent_->invalidateRect(rect);
}

WidgetView* WidgetView::viewAt(int32_t x, int32_t y) {
  return visible_ && rect_.contains(x, y) ? this : nullptr;
}

bool WidgetView::onMouseDown(int32_t, int32_t, uint32_t) { return false; }
void WidgetView::onMouseMove(int32_t, int32_t, uint32_t) {}
void WidgetView::onMouseUp(int32_t, int32_t, uint32_t) {}
bool WidgetView::onWheel(int32_t, int32_t, float, uint32_t) { return false; }
