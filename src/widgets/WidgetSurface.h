// The drawing target of a frame: a top-down picture in memory (blue, green, red, alpha bytes,
// premultiplied) with a stack of clipping rectangles. Every drawing call stays inside the current
// clip, which is always inside the surface.
#pragma once

#include <cstdint>
#include <vector>

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetRect.h"

class WidgetSurface : public WidgetPicture {
 public:
  WidgetSurface(int32_t width, int32_t height);  // [gui] clip = the whole surface

  // [gui] Narrows the clip to its intersection with rect until the matching popClip.
  void pushClip(const WidgetRect& rect);
  void popClip();                               // [gui] no effect on the bottom clip
  const WidgetRect& clip() const { return clips_.back(); }  // [gui]

  // [gui] Sets every pixel of rect (within the clip) to the premultiplied colour 0xAARRGGBB.
  void fill(const WidgetRect& rect, uint32_t argb);
  // [gui] Composes the whole picture "over" the surface with its top-left corner at (x, y).
  void blit(const WidgetPicture& picture, int32_t x, int32_t y);
  // [gui] Composes the part source of the picture "over" the surface, the part's top-left corner
  // at (x, y); the part is first cut to the picture.
  void blit(const WidgetPicture& picture, const WidgetRect& source, int32_t x, int32_t y);

  // [any] One premultiplied "over": s + d * (255 - alpha of s) / 255, rounded, per byte.
  static uint32_t over(uint32_t source, uint32_t destination);

 private:
  std::vector<WidgetRect> clips_;
};
