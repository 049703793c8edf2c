/*
 * Draws the display's fonts in code. glyph builds one glyph's rows as bit masks. strip paints
 * every glyph of a font into one tall picture in a set's ink. builtIn maps a built-in picture
 * number, as pictureNumber assigns them, back to its strip.
 */
#include "editor/CoreLcdf.h"

#include "editor/CoreBitm.h"

namespace {

// Codes 6 .. 19 (glyphs 94 .. 107): arrows, triangles and marks, drawn for the display.
const char* const kSymbols[14][CoreLcdf::kHeight] = {
    {"......", "..#...", ".###..", "#.#.#.", "..#...", "..#...", "..#...", "..#...", "..#...", "......", "......", "......"},  // 6 up
    {"......", "..#...", "..#...", "..#...", "..#...", "..#...", "#.#.#.", ".###..", "..#...", "......", "......", "......"},  // 7 down
    {"......", "......", "......", "..#...", ".#....", "######", ".#....", "..#...", "......", "......", "......", "......"},  // 8 left
    {"......", "......", "......", "...#..", "....#.", "######", "....#.", "...#..", "......", "......", "......", "......"},  // 9 right
    {"......", "......", "......", "..#...", ".###..", "#####.", "......", "......", "......", "......", "......", "......"},  // 10 up
    {"......", "......", "......", "#####.", ".###..", "..#...", "......", "......", "......", "......", "......", "......"},  // 11 down
    {"......", "......", "...#..", "..##..", ".###..", "..##..", "...#..", "......", "......", "......", "......", "......"},  // 12 left
    {"......", "......", ".#....", ".##...", ".###..", ".##...", ".#....", "......", "......", "......", "......", "......"},  // 13 right
    {"......", "......", "......", "......", ".###..", ".###..", ".###..", "......", "......", "......", "......", "......"},  // 14 dot
    {"......", "......", "......", ".....#", "....#.", "#..#..", ".##...", "..#...", "......", "......", "......", "......"},  // 15 tick
    {"......", "......", "......", "#...#.", ".#.#..", "..#...", ".#.#..", "#...#.", "......", "......", "......", "......"},  // 16 cross
    {"......", ".##...", "#..#..", "#..#..", ".##...", "......", "......", "......", "......", "......", "......", "......"},  // 17 degree
    {"......", "...##.", "...#.#", "...#..", "...#..", "...#..", ".###..", "####..", ".##...", "......", "......", "......"},  // 18 note
    {"######", "######", "######", "######", "######", "######", "######", "######", "######", "######", "######", "######"},  // 19 block
};

// Dark inks that read on the pale LCD glass: green-black, amber-brown, navy.
constexpr uint32_t kInks[CoreLcdf::kSets] = {0xFF1E3C14u, 0xFF7A3C00u, 0xFF0C2470u};

}  // namespace

CoreLcdf::Rows CoreLcdf::glyph(int32_t g) {
  Rows rows{};
  // There are three ranges: the fixed table, six bars, and the symbols from 94. Any other index
  // returns all-zero rows, which is a blank cell.
  if (g >= 0 && g < kFixedCount) {
    for (int32_t y = 0; y < kHeight; ++y) rows[static_cast<size_t>(y)] = kFixedGlyphs[g][y];
  } else if (g >= kFixedCount && g < kFixedCount + 6) {
    // Bars: glyph 88 (code 25) is one sixth full, glyph 93 (code 20) the whole cell; rows 1 .. 10.
    const int32_t columns = g - kFixedCount + 1;
    // The top bit of a row is the leftmost pixel, so bars fill from the left. For a six-pixel
    // cell, 2 columns give 3 shifted left by 4, which lights the two left pixels.
    const auto bits = static_cast<uint8_t>(((1u << columns) - 1u) << (kWidth - columns));
    for (int32_t y = 1; y <= 10; ++y) rows[static_cast<size_t>(y)] = bits;
  } else if (g >= 94 && g < kGlyphs) {
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t bits = 0;
      for (int32_t x = 0; x < kWidth; ++x)
        if (kSymbols[g - 94][y][x] == '#') bits |= static_cast<uint8_t>(1u << (kWidth - 1 - x));
      rows[static_cast<size_t>(y)] = bits;
    }
  }
  return rows;
}

// Font 1 stops just before the symbols.
int32_t CoreLcdf::glyphCount(int32_t font) { return font == 1 ? 94 : kGlyphs; }

// A set outside the range falls back to set 0's ink.
uint32_t CoreLcdf::ink(int32_t set) { return kInks[set >= 0 && set < kSets ? set : 0]; }

std::unique_ptr<CoreBitm> CoreLcdf::strip(int32_t font, int32_t set) {
  if (font < 0 || font > 2) return nullptr;
  // Font 2 doubles each pixel both ways. Glyphs are stacked downward, and glyph g starts at row g
  // times the scaled height.
  const int32_t scale = font == 2 ? 2 : 1;
  const int32_t count = glyphCount(font);
  auto picture = std::make_unique<CoreBitm>(kWidth * scale, kHeight * scale * count, false);
  const uint32_t argb = ink(set);
  for (int32_t g = 0; g < count; ++g) {
    const Rows rows = glyph(g);
    for (int32_t y = 0; y < kHeight * scale; ++y) {
      for (int32_t x = 0; x < kWidth * scale; ++x) {
        // In font 2, scaled pixel (7, 5) reads source column 3 and row 2.
        const bool lit = (rows[static_cast<size_t>(y / scale)] >> (kWidth - 1 - x / scale)) & 1u;
        // Font 1 is inverse video: ink goes on the unlit pixels, and the lit ones stay as the
        // picture was created.
        if (lit != (font == 1)) picture->setPixel(x, g * kHeight * scale + y, argb);
      }
    }
  }
  return picture;
}

int32_t CoreLcdf::pictureNumber(int32_t font, int32_t set) {
  // Set 0 and any negative set use kSetZero. Set s from 1 adds three numbers per earlier set, so
  // set 2, font 1 is kFurtherSets + 4.
  return set <= 0 ? kSetZero + font : kFurtherSets + 3 * (set - 1) + font;
}

std::unique_ptr<CoreBitm> CoreLcdf::builtIn(int32_t number) {
  // The first set and font pair whose number matches is drawn; with no match the result is null.
  for (int32_t set = 0; set < kSets; ++set)
    for (int32_t font = 0; font < 3; ++font)
      if (pictureNumber(font, set) == number) return strip(font, set);
  return nullptr;
}
