// Integer rectangles and points of the widget toolkit. Left and top are inside, right and bottom
// are outside; an empty rectangle has no pixel.
#pragma once

#include <algorithm>
#include <cstdint>

// Plain value types in frame coordinates; WidgetRect stores edges rather than a size, so width and
// height are differences and each operation works on the edges.
struct WidgetPoint {
  int32_t x = 0;
  int32_t y = 0;
};

struct WidgetRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  static WidgetRect sized(int32_t x, int32_t y, int32_t width, int32_t height) {
    // sized(2, 3, 4, 5) gives edges 2, 3, 6, 8, the last two lying just outside.
    return WidgetRect{x, y, x + width, y + height};
  }
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int32_t x, int32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  // Rectangles that do not meet give right <= left or bottom <= top, so callers test empty()
  // instead of expecting a zero rectangle.
  WidgetRect intersect(const WidgetRect& o) const {
    return WidgetRect{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                      std::min(bottom, o.bottom)};
  }
  bool overlaps(const WidgetRect& o) const { return !intersect(o).empty(); }
  WidgetRect unite(const WidgetRect& o) const {
    // An empty side is skipped so that an empty rectangle at the origin does not stretch the union
    // out to (0, 0).
    if (empty()) return o;
    if (o.empty()) return *this;
    return WidgetRect{std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                      std::max(bottom, o.bottom)};
  }
  WidgetRect offset(int32_t dx, int32_t dy) const {
    return WidgetRect{left + dx, top + dy, right + dx, bottom + dy};
  }
  friend bool operator==(const WidgetRect& a, const WidgetRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
};
