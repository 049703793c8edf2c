/*
 * Keeps the character grid as one packed atomic word per cell and turns it into the character
 * image. Writers go through put, which drops positions outside the 58 by 17 grid, so fill, write,
 * writeField and the cursor calls never store out of range. render and cell only load words. The
 * glyph table is built once, on first use, and maps each character code to a glyph number and
 * back. Each font's glyph count then decides which of those glyphs it can show.
 */
#include "display/CoreDgrd.h"

namespace {

// Each entry is cell width, cell height and glyph count, by font number. Font 3 has a single
// glyph, so anything it holds renders as glyph 0.
constexpr CoreDgrd::Font kFontTable[] = {{1, 1, 108}, {1, 1, 94}, {2, 2, 108}, {1, 1, 1}};

// Glyph of each character code for fonts 0 and 2 (font 1 has no glyphs above 93).
struct GlyphTable {
  // Codes never set stay at glyph 0, which the reverse table below maps to a space.
  std::array<uint8_t, 256> glyph{};
  std::array<uint8_t, 108> code{};
  GlyphTable() {
    auto set = [this](int c, int g) {
      glyph[static_cast<size_t>(c)] = static_cast<uint8_t>(g);
      code[static_cast<size_t>(g)] = static_cast<uint8_t>(c);
    };
    code[0] = ' ';
    // Capitals take glyphs 1 .. 26 and small letters 27 .. 52. Digits 1 .. 9 take 53 .. 61, and
    // zero follows them as 62.
    for (int i = 0; i < 26; ++i) set('A' + i, 1 + i), set('a' + i, 27 + i);
    for (int i = 1; i <= 9; ++i) set('0' + i, 52 + i);
    set('0', 62);
    const int marks[] = {42, 43, 45, 58, 46, 60, 62, 59, 124, 94, 47, 167, 40,
                         41, 34, 95, 39, 33, 35, 44, 96, 38, 63, 64, 37};
    // The 25 marks take glyphs 63 .. 87 in list order and the six bar codes 88 .. 93. Codes 6 ..
    // 19 take 94 .. 107, the last of the 108.
    for (int i = 0; i < 25; ++i) set(marks[i], 63 + i);
    const int bars[] = {25, 24, 23, 22, 21, 20};
    for (int i = 0; i < 6; ++i) set(bars[i], 88 + i);
    for (int c = 6; c <= 19; ++c) set(c, 94 + (c - 6));
  }
};

// Built on the first call and shared by glyphOf and codeOfGlyph.
const GlyphTable& table() {
  static const GlyphTable t;
  return t;
}

}  // namespace

CoreDgrd::CoreDgrd() { clearAll(); }

const CoreDgrd::Font& CoreDgrd::font(int32_t f) { return kFontTable[f >= 0 && f < kFonts ? f : kBlank]; }

int32_t CoreDgrd::glyphOf(int32_t f, uint8_t code) {
  if (f == kBlank) return 0;
  const int32_t g = table().glyph[code];
  // Code 6 maps to glyph 94, which font 1, with only 94 glyphs, cannot show, so it answers 0.
  return g < font(f).glyphs ? g : 0;
}

uint8_t CoreDgrd::codeOfGlyph(int32_t glyph) {
  return glyph > 0 && glyph < 108 ? table().code[static_cast<size_t>(glyph)] : ' ';
}

void CoreDgrd::clearAll() {
  for (auto& c : cells_) c.store(pack(kBlank, ' ', false), std::memory_order_relaxed);
  cursorHome();
}

void CoreDgrd::put(int32_t column, int32_t row, int32_t f, uint8_t code, bool blink) {
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return;
  cells_[static_cast<size_t>(row * kColumns + column)].store(pack(f, code, blink),
                                                              std::memory_order_relaxed);
}

void CoreDgrd::fill(int32_t column, int32_t row, int32_t width, int32_t height, int32_t f) {
  for (int32_t r = row; r < row + height; ++r)
    for (int32_t c = column; c < column + width; ++c) put(c, r, f, ' ');
}

int32_t CoreDgrd::write(int32_t column, int32_t row, int32_t f, const CoreStrg& text, bool blink) {
  const Font& shape = font(f);
  // Example: column 5 in font 2, which is two cells wide, starts at grid column 4, and row 3
  // becomes grid row 6.
  int32_t c = column - column % shape.cellWidth;
  int32_t r = row * shape.cellHeight;
  const char* p = text.c_str();
  for (; *p; ++p) {
    if (c + shape.cellWidth > kColumns) {  // on to the next row
      c = 0;
      r += shape.cellHeight;
    }
    // A font-2 character needs two rows, so writing stops at grid row 16 although that row exists.
    if (r + shape.cellHeight > kRows) break;
    const auto code = static_cast<uint8_t>(*p);
    for (int32_t dy = 0; dy < shape.cellHeight; ++dy)
      for (int32_t dx = 0; dx < shape.cellWidth; ++dx) put(c + dx, r + dy, f, code, blink);
    c += shape.cellWidth;
  }
  // For an empty text this is just the snapped start column.
  return c;
}

void CoreDgrd::writeField(int32_t column, int32_t row, int32_t f, const CoreStrg& text,
                          int32_t width, bool blink) {
  std::string s(text.c_str());
  // A negative width acts as zero, so nothing is drawn.
  s.resize(static_cast<size_t>(width < 0 ? 0 : width), ' ');
  write(column, row, f, CoreStrg(s.c_str()), blink);
}

void CoreDgrd::scroll() {
  // Only the main rows move; the three additional rows keep their content.
  for (int32_t r = 1; r < kMainRows; ++r)
    for (int32_t c = 0; c < kColumns; ++c)
      cells_[static_cast<size_t>((r - 1) * kColumns + c)].store(
          cells_[static_cast<size_t>(r * kColumns + c)].load(std::memory_order_relaxed),
          std::memory_order_relaxed);
  fill(0, kMainRows - 1, kColumns, 1, kNormal);
}

void CoreDgrd::cursorNewLine() {
  cursorColumn_ = 0;
  if (++cursorRow_ >= kMainRows) {
    scroll();
    cursorRow_ = kMainRows - 1;
  }
}

void CoreDgrd::cursorWrite(const CoreStrg& text) {
  for (const char* p = text.c_str(); *p; ++p) {
    if (cursorColumn_ >= kColumns) cursorNewLine();
    put(cursorColumn_++, cursorRow_, kNormal, static_cast<uint8_t>(*p));
  }
  // Always ends with a new line, so even an empty text moves the cursor down one row.
  cursorNewLine();
}

CoreDgrd::Cell CoreDgrd::cell(int32_t column, int32_t row) const {
  Cell out;
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return out;
  const uint32_t w = cells_[static_cast<size_t>(row * kColumns + column)].load(
      std::memory_order_relaxed);
  // Reverses pack: the font is in bits 16 .. 17, blink in bit 8, the code in the low byte.
  out.font = static_cast<int32_t>((w >> 16) & 3);
  out.code = static_cast<uint8_t>(w & 0xFF);
  out.blink = (w & 0x100u) != 0;
  return out;
}

void CoreDgrd::render(double* image, bool blinkOn) const {
  size_t i = 0;
  for (int32_t f = 0; f < kFonts; ++f) {
    const Font& shape = font(f);
    // Fonts 0, 1 and 3 give 17 rows by 58 columns, 986 values each. Font 2 gives 14 / 2 + 3 / 2 =
    // 8 rows by 29 columns, 232 values, so the four layers total the 3190 of kImageCells.
    const int32_t rows = kMainRows / shape.cellHeight + (kRows - kMainRows) / shape.cellHeight;
    const int32_t columns = kColumns / shape.cellWidth;
    for (int32_t j = 0; j < rows; ++j) {
      for (int32_t k = 0; k < columns; ++k) {
        // Each layer samples the top-left cell of each font cell, so the font-2 layer reads only
        // even columns and rows.
        const Cell c = cell(k * shape.cellWidth, j * shape.cellHeight);
        if (c.font != f) {
          image[i++] = -1.0;
          continue;
        }
        const int32_t g = (c.blink && !blinkOn) ? 0 : glyphOf(f, c.code);
        // The half offset centres the value in the glyph's band: glyph 1 of font 0 gives 1.5 /
        // 108, about 0.0139, and a font-3 cell gives 0.5.
        image[i++] = (g + 0.5) / shape.glyphs;
      }
    }
  }
}
