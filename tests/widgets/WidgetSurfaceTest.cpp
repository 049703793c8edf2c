// The surface: fills, premultiplied "over" blits of whole pictures and of parts, clipped at every
// edge of the surface, of the clip rectangle and of the picture; checked against pixels worked
// out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetRect.h"
#include "widgets/WidgetSurface.h"

namespace {

// A picture whose every pixel differs: premultiplied colours under a varying alpha (some 0,
// some 255).
WidgetPicture pattern(int32_t width, int32_t height) {
  WidgetPicture picture(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t a = static_cast<uint32_t>((x * 61 + y * 37) % 256);
      const uint32_t alpha = (x + y) % 5 == 0 ? 255 : (x + y) % 7 == 0 ? 0 : a;
      const uint32_t r = alpha * static_cast<uint32_t>(x + 1) / 16;
      const uint32_t g = alpha * static_cast<uint32_t>(y + 1) / 16;
      const uint32_t b = alpha / 2;
      picture.setPixel(x, y, alpha << 24 | std::min(r, alpha) << 16 | std::min(g, alpha) << 8 | b);
    }
  return picture;
}

uint32_t overByHand(uint32_t s, uint32_t d) {
  const double keep = (255.0 - static_cast<double>(s >> 24)) / 255.0;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double v = static_cast<double>((s >> shift) & 0xFF) +
                     std::floor(static_cast<double>((d >> shift) & 0xFF) * keep + 0.5);
    out |= static_cast<uint32_t>(std::min(v, 255.0)) << shift;
  }
  return out;
}

constexpr uint32_t kGround = 0xFF405060;

// Source part, destination point and clip, and the surface after the blit worked out by hand.
struct BlitCase {
  const char* name;
  WidgetRect source;
  int32_t x, y;
  WidgetRect clip;
};

}  // namespace

TEST(WidgetSurface, FillStaysInsideClipAndSurface) {
  WidgetSurface surface(8, 6);
  surface.fill(WidgetRect{-3, -3, 20, 20}, 0xFF000000);
  surface.pushClip(WidgetRect{2, 1, 5, 9});
  surface.fill(WidgetRect{0, 0, 4, 4}, 0x80402010);
  surface.popClip();
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 4 && y >= 1 && y < 4;
      EXPECT_EQ(surface.pixel(x, y), inside ? 0x80402010u : 0xFF000000u) << x << "," << y;
    }
}

TEST(WidgetSurface, BlitIsPremultipliedOverAndClippedAtEveryEdge) {
  const WidgetPicture picture = pattern(7, 5);
  const BlitCase cases[] = {
      {"whole, inside", {0, 0, 7, 5}, 3, 2, {0, 0, 16, 12}},
      {"off the left and top", {0, 0, 7, 5}, -4, -3, {0, 0, 16, 12}},
      {"off the right and bottom", {0, 0, 7, 5}, 12, 9, {0, 0, 16, 12}},
      {"part of the picture", {2, 1, 6, 4}, 5, 5, {0, 0, 16, 12}},
      {"part beyond the picture", {-2, -1, 9, 8}, 1, 1, {0, 0, 16, 12}},
      {"clip on every side", {0, 0, 7, 5}, 4, 3, {5, 4, 9, 6}},
      {"clip elsewhere", {0, 0, 7, 5}, 4, 3, {12, 0, 16, 2}},
      {"empty part", {3, 3, 3, 4}, 4, 3, {0, 0, 16, 12}},
  };
  for (const BlitCase& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetSurface surface(16, 12);
    surface.fill(WidgetRect{0, 0, 16, 12}, kGround);
    surface.pushClip(c.clip);
    surface.blit(picture, c.source, c.x, c.y);
    surface.popClip();
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        // The picture pixel that lands here, if any.
        const int32_t sx = c.source.left + (x - c.x);
        const int32_t sy = c.source.top + (y - c.y);
        const bool fromPart = sx >= c.source.left && sx < c.source.right &&
                              sy >= c.source.top && sy < c.source.bottom;
        const bool inPicture = sx >= 0 && sx < 7 && sy >= 0 && sy < 5;
        const bool clipped = c.clip.contains(x, y);
        const uint32_t expected =
            fromPart && inPicture && clipped ? overByHand(picture.pixel(sx, sy), kGround) : kGround;
        ASSERT_EQ(surface.pixel(x, y), expected) << x << "," << y;
      }
  }
}

TEST(WidgetSurface, OverKeepsOpaqueAndTransparentExact) {
  EXPECT_EQ(WidgetSurface::over(0xFF102030, 0xFFFFFFFF), 0xFF102030u);
  EXPECT_EQ(WidgetSurface::over(0x00000000, 0xFF123456), 0xFF123456u);
  // Half-transparent black over white: 255 * 127 / 255 = 127.
  EXPECT_EQ(WidgetSurface::over(0x80000000, 0xFFFFFFFF), 0xFF7F7F7Fu);
}
