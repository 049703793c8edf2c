/*
 * Holds the pixels in one byte vector of height rows of width times four bytes, and converts a
 * pixel between those four bytes and a 0xAARRGGBB word; both accessors check bounds first.
 */
#include "widgets/WidgetPicture.h"

WidgetPicture::WidgetPicture(int32_t width, int32_t height) { resize(width, height); }

void WidgetPicture::resize(int32_t width, int32_t height) {
  // Either side zero or negative gives 0 x 0, so the sizes always match the byte count; 5 x -1
  // becomes 0 x 0.
  if (width <= 0 || height <= 0) width = height = 0;
  width_ = width;
  height_ = height;
  bytes_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
}

uint32_t WidgetPicture::pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* p = row(y) + static_cast<size_t>(x) * 4;
  // Byte 0 (blue) goes to the low bits: bytes 10, 20, 30, 255 give 0xFF1E140A.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WidgetPicture::setPixel(int32_t x, int32_t y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = row(y) + static_cast<size_t>(x) * 4;
  p[0] = static_cast<uint8_t>(argb);
  p[1] = static_cast<uint8_t>(argb >> 8);
  p[2] = static_cast<uint8_t>(argb >> 16);
  p[3] = static_cast<uint8_t>(argb >> 24);
}
