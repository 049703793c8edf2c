// A picture of the widget toolkit: width x height pixels, rows top-down, each pixel four bytes in
// blue, green, red, alpha order with the colours premultiplied by alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class WidgetPicture {
 public:
  WidgetPicture() = default;
  WidgetPicture(int32_t width, int32_t height);  // [any] all pixels zero
  virtual ~WidgetPicture() = default;

  // [any] Drops the pixels and makes a zeroed picture of that size (0 x 0 for a bad size).
  void resize(int32_t width, int32_t height);
  int32_t width() const { return width_; }    // [any]
  int32_t height() const { return height_; }  // [any]
  bool empty() const { return width_ <= 0 || height_ <= 0; }  // [any]

  uint8_t* row(int32_t y) { return bytes_.data() + static_cast<size_t>(y) * stride(); }  // [any]
  const uint8_t* row(int32_t y) const { return bytes_.data() + static_cast<size_t>(y) * stride(); }
  size_t stride() const { return static_cast<size_t>(width_) * 4; }  // [any]

  // [any] One pixel as 0xAARRGGBB; 0 outside the picture.
  uint32_t pixel(int32_t x, int32_t y) const;
  void setPixel(int32_t x, int32_t y, uint32_t argb);  // [any] ignored outside

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> bytes_;
};
