/*
 * Keeps an ordered list of owned child views and runs drawing and hit testing over it. draw goes
 * through the list in order, so later children paint over earlier ones, while viewAt walks it
 * backwards so the topmost child that answers wins. Adding and removing both invalidate the
 * child's area. Removal also tells the frame, so a drag or overlay inside the departing view is
 * dropped before the view is destroyed.
 */
#include "widgets/WidgetContainer.h"

#include "widgets/WidgetFrame.h"
#include "widgets/WidgetSurface.h"

WidgetContainer::WidgetContainer(const WidgetRect& rect, int32_t tag) : WidgetView(rect, tag) {}

// The children are destroyed without any call into them or into the tree.
WidgetContainer::~WidgetContainer() = default;

WidgetView* WidgetContainer::add(std::unique_ptr<WidgetView> view) {
  if (!view) return nullptr;
  WidgetView* raw = view.get();
  raw->parent_ = this;
  children_.push_back(std::move(view));
  // Runs after parent_ is set, so the view already belongs to this container when it marks itself
  // dirty.
  raw->invalidate();
  return raw;
}

bool WidgetContainer::remove(WidgetView* view) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() != view) continue;
    // Marked dirty while parent_ still points here, so its area is invalidated in the tree it is
    // leaving.
    view->invalidate();
    if (WidgetFrame* f = frame()) f->forgetView(view);
    // Moved out before erase, so the view lives until this block ends and is destroyed only after
    // parent_ is cleared.
    std::unique_ptr<WidgetView> gone = std::move(*it);
    children_.erase(it);
    gone->parent_ = nullptr;
    return true;
  }
  return false;
}

void WidgetContainer::removeAll() {
  while (!children_.empty()) remove(children_.back().get());
}

WidgetView* WidgetContainer::child(int32_t index) const {
  if (index < 0 || index >= count()) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

void WidgetContainer::drawBackground(WidgetSurface&) {}

void WidgetContainer::draw(WidgetSurface& surface) {
  drawBackground(surface);
  for (const auto& view : children_) {
    if (!view->visible()) continue;
    const WidgetRect bounds = view->drawBounds();
    if (!bounds.overlaps(surface.clip())) continue;
    surface.pushClip(bounds);
    view->draw(surface);
    surface.popClip();
  }
}

WidgetView* WidgetContainer::viewAt(int32_t x, int32_t y) {
  if (!visible() || !rect().contains(x, y)) return nullptr;
  // Reverse order matches draw: the last-added child is on top, so it gets the first chance at the
  // hit.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (WidgetView* hit = (*it)->viewAt(x, y)) return hit;
  return this;
}
