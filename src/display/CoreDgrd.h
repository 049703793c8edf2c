// The display's grid of character cells: 58 columns by 14 main rows and 3 additional rows. Each
// cell holds a font (0 .. 3), a character code and a blink flag in one atomic word, so that the
// GUI thread rendering the character image never sees half of a cell while the control thread
// writes it. Fonts 0 and 1 are one cell per character, font 2 two by two (the three cells a
// double-size character covers besides its top-left one are marked font 2 too), font 3 is blank.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/CoreStrg.h"

class CoreDgrd {
 public:
  static constexpr int32_t kColumns = 58;
  static constexpr int32_t kMainRows = 14;
  static constexpr int32_t kRows = 17;
  static constexpr int32_t kFonts = 4;
  static constexpr int32_t kImageCells = 3190;
  static constexpr int32_t kNormal = 0, kNegative = 1, kDouble = 2, kBlank = 3;

  struct Font {
    int32_t cellWidth, cellHeight, glyphs;
  };
  struct Cell {
    int32_t font = kBlank;
    uint8_t code = ' ';
    bool blink = false;
  };

  CoreDgrd();

  static const Font& font(int32_t f);  // [any] f outside 0 .. 3 reads as font 3
  // [any] The glyph of a character in a font (0 for codes the font does not show).
  static int32_t glyphOf(int32_t font, uint8_t code);
  // [any] The character a glyph of fonts 0 .. 2 shows (a space for glyph 0 and unknown glyphs).
  static uint8_t codeOfGlyph(int32_t glyph);

  // ---- writing [control] ----
  void clearAll();  // every cell font 3, a space, no blink; the cursor home
  // Blanks in a font over columns [column, column + width) of rows [row, row + height).
  void fill(int32_t column, int32_t row, int32_t width, int32_t height, int32_t font);
  // Writes text in a font: the column is snapped down to the font's cell width, the row counts
  // in the font's cell height. A text longer than the row goes on in the next row; writing stops
  // at the end of the grid. Answers the grid column after the last character.
  int32_t write(int32_t column, int32_t row, int32_t font, const CoreStrg& text, bool blink = false);
  // The same, padded with blanks or cut to width characters.
  void writeField(int32_t column, int32_t row, int32_t font, const CoreStrg& text, int32_t width,
                  bool blink = false);
  void put(int32_t column, int32_t row, int32_t font, uint8_t code, bool blink = false);
  // Writes through the cursor (font 0): a line's end moves to the next row, and passing the last
  // main row scrolls the main area up by one row with the last row cleared.
  void cursorWrite(const CoreStrg& text);
  void cursorNewLine();
  void cursorHome() { cursorColumn_ = 0, cursorRow_ = 0; }
  void setCursorRow(int32_t row) { cursorColumn_ = 0, cursorRow_ = row; }

  // ---- reading [any] ----
  Cell cell(int32_t column, int32_t row) const;  // a cleared cell outside the grid
  // The character image: 3190 values, font layer by layer; -1 where a cell is in another font,
  // else (glyph + 0.5) / glyph count, a blinking cell showing a space while blinkOn is off.
  void render(double* image, bool blinkOn) const;

 private:
  static uint32_t pack(int32_t font, uint8_t code, bool blink) {
    return (static_cast<uint32_t>(font & 3) << 16) | (blink ? 0x100u : 0u) | code;
  }
  void scroll();

  std::array<std::atomic<uint32_t>, kColumns * kRows> cells_;
  int32_t cursorColumn_ = 0, cursorRow_ = 0;
};
