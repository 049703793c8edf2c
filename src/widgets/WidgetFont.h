// A bitmap font: a vertical strip of equally high glyph frames for consecutive character codes
// starting at `first`. Text is drawn glyph by glyph, each advancing by the strip's width; codes
// outside the strip leave a gap.
#pragma once

#include <cstdint>
#include <string_view>

class WidgetPicture;
class WidgetSurface;

class WidgetFont {
 public:
  WidgetFont(const WidgetPicture* strip, int32_t first, int32_t count);  // [gui]

  int32_t glyphWidth() const { return width_; }    // [gui]
  int32_t glyphHeight() const { return height_; }  // [gui]
  // [gui] Draws the text with its top-left corner at (x, y); answers the x after the last glyph.
  int32_t draw(WidgetSurface& surface, int32_t x, int32_t y, std::string_view text) const;

 private:
  const WidgetPicture* strip_;
  int32_t first_;
  int32_t count_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
