/*
 * The clip stack starts with the whole surface and each push intersects with the current top, so
 * clips only narrow. fill writes colours as given; blit composes premultiplied pixels with over().
 */
#include "widgets/WidgetSurface.h"

WidgetSurface::WidgetSurface(int32_t width, int32_t height) : WidgetPicture(width, height) {
  clips_.push_back(WidgetRect{0, 0, this->width(), this->height()});
}

void WidgetSurface::pushClip(const WidgetRect& rect) { clips_.push_back(clip().intersect(rect)); }

void WidgetSurface::popClip() {
  // The bottom clip stays, so clip() always has a rectangle to return.
  if (clips_.size() > 1) clips_.pop_back();
}

void WidgetSurface::fill(const WidgetRect& rect, uint32_t argb) {
  const WidgetRect r = clip().intersect(rect);
  if (r.empty()) return;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) setPixel(x, y, argb);
}

uint32_t WidgetSurface::over(uint32_t source, uint32_t destination) {
  const uint32_t keep = 255 - (source >> 24);
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t s = (source >> shift) & 0xFF;
    const uint32_t d = (destination >> shift) & 0xFF;
    // The +127 rounds to nearest, and alpha is composed like the colours: with keep 127,
    // destination byte 200 adds (25400 + 127) / 255 = 100.
    uint32_t v = s + (d * keep + 127) / 255;
    // Only a colour byte above its alpha can pass 255; the clamp keeps it from spilling into the
    // next byte.
    if (v > 255) v = 255;
    result |= v << shift;
  }
  return result;
}

void WidgetSurface::blit(const WidgetPicture& picture, int32_t x, int32_t y) {
  blit(picture, WidgetRect{0, 0, picture.width(), picture.height()}, x, y);
}

void WidgetSurface::blit(const WidgetPicture& picture, const WidgetRect& source, int32_t x,
                         int32_t y) {
  const WidgetRect part = source.intersect(WidgetRect{0, 0, picture.width(), picture.height()});
  if (part.empty()) return;
  // Where the cut part lands, then cut again by the clip.
  const int32_t dx = x + (part.left - source.left);
  const int32_t dy = y + (part.top - source.top);
  const WidgetRect target = WidgetRect::sized(dx, dy, part.width(), part.height()).intersect(clip());
  if (target.empty()) return;
  for (int32_t ty = target.top; ty < target.bottom; ++ty) {
    const int32_t sy = part.top + (ty - dy);
    for (int32_t tx = target.left; tx < target.right; ++tx) {
      const uint32_t s = picture.pixel(part.left + (tx - dx), sy);
      // Opaque pixels are copied and all-zero ones skipped, so over() runs only for partial alpha.
      if ((s >> 24) == 255) {
        setPixel(tx, ty, s);
      } else if (s != 0) {
        setPixel(tx, ty, over(s, pixel(tx, ty)));
      }
    }
  }
}
