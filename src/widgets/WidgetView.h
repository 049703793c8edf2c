// A view of the widget toolkit: a rectangle in frame coordinates, a tag and a visibility. Views
// sit in a tree of containers below one frame; a view marks what it wants redrawn with
// invalidate() and the frame redraws those parts. Mouse handlers answer true when they take the
// event; the view that takes a mouse down receives the moves and the up of that drag.
#pragma once

#include <cstdint>

#include "widgets/WidgetRect.h"

class WidgetContainer;
class WidgetFrame;
class WidgetSurface;

class WidgetView {
 public:
  // Mouse buttons as bits.
  static constexpr uint32_t kLeftButton = 1;
  static constexpr uint32_t kRightButton = 2;
  static constexpr uint32_t kMiddleButton = 4;

  explicit WidgetView(const WidgetRect& rect, int32_t tag = -1);  // [gui]
  virtual ~WidgetView() = default;
  WidgetView(const WidgetView&) = delete;
  WidgetView& operator=(const WidgetView&) = delete;

  const WidgetRect& rect() const { return rect_; }  // [gui]
  void setRect(const WidgetRect& rect);             // [gui] redraws the old and the new place
  // [gui] The pixels the view may draw on; the rectangle unless the view draws beyond it.
  virtual WidgetRect drawBounds() const { return rect_; }
  int32_t tag() const { return tag_; }              // [gui]
  void setTag(int32_t tag) { tag_ = tag; }          // [gui]
  bool visible() const { return visible_; }         // [gui]
  void setVisible(bool visible);                    // [gui] redraws its place when it changes

  WidgetContainer* parent() const { return parent_; }  // [gui]
  WidgetFrame* frame() const;                          // [gui] null while not in a frame's tree

  void invalidate();                          // [gui] the whole draw bounds
  virtual void invalidateRect(const WidgetRect& rect);  // [gui] passed up to the frame

  // [gui] Draws into the surface, whose clip the caller has already narrowed.
  virtual void draw(WidgetSurface& surface) = 0;
  // [gui] The deepest visible view at the point (this one or, for containers, a child).
  virtual WidgetView* viewAt(int32_t x, int32_t y);

  virtual bool onMouseDown(int32_t x, int32_t y, uint32_t buttons);  // [gui] default: not taken
  virtual void onMouseMove(int32_t x, int32_t y, uint32_t buttons);  // [gui] only while held
  virtual void onMouseUp(int32_t x, int32_t y, uint32_t buttons);    // [gui]
  virtual bool onWheel(int32_t x, int32_t y, float distance, uint32_t buttons);  // [gui]

 private:
  friend class WidgetContainer;
  WidgetRect rect_;
  int32_t tag_;
  bool visible_ = true;
  WidgetContainer* parent_ = nullptr;
};
