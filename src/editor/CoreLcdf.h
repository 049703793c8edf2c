// The display's built-in fonts: 6 x 12 glyphs for the display's 108 glyph numbers, drawn as the
// vertical glyph strips the editor shows (font 0 normal, font 1 negative, font 2 doubled to
// 12 x 24), in three colour sets chosen by COLOUR (LCD green, amber, blue). Glyphs 0 .. 87 come
// from the public-domain 6 x 12 "misc-fixed" font (see CoreLcdfGlyphs.cpp); the bar glyphs and
// the symbols of codes 6 .. 19 are drawn here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

class CoreBitm;

class CoreLcdf {
 public:
  static constexpr int32_t kWidth = 6;
  static constexpr int32_t kHeight = 12;
  static constexpr int32_t kGlyphs = 108;      // fonts 0 and 2; font 1 has 94
  static constexpr int32_t kFixedCount = 88;   // glyphs taken from the misc-fixed font
  static constexpr int32_t kSets = 3;          // green, amber, blue
  // Built-in picture numbers: set 0 keeps 200, 201, 202 (fonts 0, 1, 2); sets 1 and 2 follow
  // from 210 on, three numbers a set.
  static constexpr int32_t kSetZero = 200;
  static constexpr int32_t kFurtherSets = 210;

  using Rows = std::array<uint8_t, kHeight>;  // top row first, leftmost pixel in bit 5

  static Rows glyph(int32_t g);        // [any] an empty glyph outside 0 .. 107
  static int32_t glyphCount(int32_t font);  // [any] 108, 94, 108
  static uint32_t ink(int32_t set);    // [any] 0xAARRGGBB of a set's lit pixels
  // [any] The glyph strip of font 0, 1 or 2 in a colour set: glyph g is the frame at y = g x the
  // glyph height. Lit pixels in the set's ink, the rest transparent; font 1 is the ink cell with
  // the glyph cut out.
  static std::unique_ptr<CoreBitm> strip(int32_t font, int32_t set);
  // [any] The picture of a built-in number (see above); null for other numbers.
  static std::unique_ptr<CoreBitm> builtIn(int32_t number);
  // [any] The picture number of a font in a set.
  static int32_t pictureNumber(int32_t font, int32_t set);

  static const uint8_t kFixedGlyphs[kFixedCount][kHeight];
};
