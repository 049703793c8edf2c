// The display's character image read back as text, the way the editor reads it: each layer
// cell's value picks a glyph of its font, and the glyph is turned back into the character that
// shows it. Glyphs without an ASCII look print as fixed stand-ins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LcdImage {
 public:
  static constexpr int32_t kColumns = 58;
  static constexpr int32_t kRows = 17;
  static constexpr int32_t kValues = 3190;  // 17 × 58 for fonts 0, 1 and 3, 8 × 29 for font 2

  // [any] Decodes an image of kValues reals; false (and a blank grid) for any other size.
  bool decode(const std::vector<double>& image);

  // [any] The character shown in a grid cell (a space where nothing or a blank shows).
  char character(int32_t column, int32_t row) const;
  // [any] '0', '1' or '2' for the font whose layer shows the cell, '.' where nothing does; the
  // four cells under a double-size character all read '2'.
  char font(int32_t column, int32_t row) const;

  std::vector<std::string> textLines() const;  // [any] kRows lines of kColumns characters
  std::vector<std::string> fontLines() const;  // [any] the same for font()

  // [any] The character for glyph g of font f: the character code's own ASCII look, or its
  // stand-in; '~' for a glyph the font does not have.
  static char characterOf(int32_t font, int32_t glyph);
  // [any] The glyph count of font f (108, 94, 108, 1).
  static int32_t glyphCount(int32_t font);
  // [any] The stand-ins, one "  X  meaning" line each, for the help text.
  static std::string standInTable();

 private:
  std::string text_ = std::string(kColumns * kRows, ' ');
  std::string fonts_ = std::string(kColumns * kRows, '.');
};
