/*
 * Draws text by blitting one slice per byte from a vertical glyph strip, each slice as high as the
 * strip divided by the glyph count.
 */
#include "widgets/WidgetFont.h"

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSurface.h"

WidgetFont::WidgetFont(const WidgetPicture* strip, int32_t first, int32_t count)
    : strip_(strip), first_(first), count_(count > 0 ? count : 0) {
  if (strip_ != nullptr && count_ > 0) {
    width_ = strip_->width();
    height_ = strip_->height() / count_;
  }
}

int32_t WidgetFont::draw(WidgetSurface& surface, int32_t x, int32_t y,
                         std::string_view text) const {
  for (const char c : text) {
    // The byte is read as unsigned so codes above 127 do not go negative; e.g. first 32 and code
    // 65 give glyph 33.
    const int32_t glyph = static_cast<int32_t>(static_cast<unsigned char>(c)) - first_;
    if (strip_ != nullptr && height_ > 0 && glyph >= 0 && glyph < count_)
      surface.blit(*strip_, WidgetRect::sized(0, glyph * height_, width_, height_), x, y);
    x += width_;
  }
  return x;
}
