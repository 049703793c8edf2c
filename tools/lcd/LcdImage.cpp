#include "LcdImage.h"

#include <array>
#include <cmath>

namespace {

// Character code → glyph, fonts 0 to 2 (the glyph table). Codes 6 .. 19 exist in fonts 0 and 2
// only, which font 1's smaller glyph count takes care of.
constexpr std::array<int32_t, 256> glyphTable() {
  std::array<int32_t, 256> g{};
  for (int c = 'A'; c <= 'Z'; ++c) g[c] = 1 + (c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) g[c] = 27 + (c - 'a');
  for (int c = '1'; c <= '9'; ++c) g[c] = 53 + (c - '1');
  g['0'] = 62;
  constexpr int kSigns[] = {42, 43, 45, 58, 46, 60, 62, 59, 124, 94, 47, 167, 40,
                            41, 34, 95, 39, 33, 35, 44, 96, 38, 63, 64, 37};
  for (int i = 0; i < 25; ++i) g[kSigns[i]] = 63 + i;
  constexpr int kBars[] = {25, 24, 23, 22, 21, 20};
  for (int i = 0; i < 6; ++i) g[kBars[i]] = 88 + i;
  for (int c = 6; c <= 19; ++c) g[c] = 94 + (c - 6);
  return g;
}

// Glyph → character code; glyph 0 is the space.
constexpr std::array<int32_t, 108> codeTable() {
  const std::array<int32_t, 256> g = glyphTable();
  std::array<int32_t, 108> code{};
  code[0] = ' ';
  for (int c = 0; c < 256; ++c)
    if (g[c] != 0) code[g[c]] = c;
  return code;
}

constexpr std::array<int32_t, 108> kCodeOfGlyph = codeTable();

// Codes without an ASCII look. The stand-ins are printable ASCII characters that no glyph
// shows, so a stand-in never reads as a real character.
struct StandIn {
  int32_t code;
  char shown;
  const char* meaning;
};
constexpr StandIn kStandIns[] = {
    {20, '=', "full bar cell (code 20)"},
    {21, ']', "bar cell 5/6 full (code 21)"},
    {22, '}', "bar cell 4/6 full (code 22)"},
    {23, '\\', "bar cell 3/6 full (code 23)"},
    {24, '{', "bar cell 2/6 full (code 24)"},
    {25, '[', "bar cell 1/6 full (code 25)"},
    {167, '$', "section sign (code 167)"},
};
constexpr char kOther = '~';  // codes 6 .. 19, and glyphs a font does not have

}  // namespace

int32_t LcdImage::glyphCount(int32_t font) {
  switch (font) {
    case 0: return 108;
    case 1: return 94;
    case 2: return 108;
    default: return 1;
  }
}

char LcdImage::characterOf(int32_t font, int32_t glyph) {
  if (font == 3) return ' ';
  if (glyph < 0 || glyph >= glyphCount(font)) return kOther;
  const int32_t code = kCodeOfGlyph[static_cast<size_t>(glyph)];
  for (const StandIn& s : kStandIns)
    if (s.code == code) return s.shown;
  if (code >= 6 && code <= 19) return kOther;
  return static_cast<char>(code);
}

std::string LcdImage::standInTable() {
  std::string table;
  for (const StandIn& s : kStandIns)
    table += std::string("  ") + s.shown + "  " + s.meaning + "\n";
  table += std::string("  ") + kOther + "  codes 6-19, and any glyph outside its font\n";
  return table;
}

bool LcdImage::decode(const std::vector<double>& image) {
  text_.assign(kColumns * kRows, ' ');
  fonts_.assign(kColumns * kRows, '.');
  if (image.size() != static_cast<size_t>(kValues)) return false;
  auto glyphAt = [&](size_t at, int32_t font, int32_t& glyph) {
    const double v = image[at];
    if (!std::isfinite(v) || v < 0.0) return false;
    glyph = static_cast<int32_t>(std::floor(v * glyphCount(font)));
    return true;
  };
  const size_t single = static_cast<size_t>(kColumns * kRows);
  constexpr int32_t kHalfColumns = kColumns / 2, kHalfRows = kRows / 2;
  // Layers 0, 1 and 3 (at 0, single, and after layer 2): one value per grid cell; where two
  // claim a cell the first one wins.
  const size_t layerStart[] = {0, single, 0, 2 * single + kHalfColumns * kHalfRows};
  for (int32_t font : {0, 1, 3}) {
    for (size_t cell = 0; cell < single; ++cell) {
      int32_t glyph = 0;
      if (fonts_[cell] != '.' || !glyphAt(layerStart[font] + cell, font, glyph)) continue;
      text_[cell] = characterOf(font, glyph);
      fonts_[cell] = font == 3 ? '.' : static_cast<char>('0' + font);
    }
  }
  // Layer 2 last: a double-size character covers four grid cells and prints in the top-left
  // one, whatever the other layers show there.
  for (int32_t j = 0; j < kHalfRows; ++j)
    for (int32_t k = 0; k < kHalfColumns; ++k) {
      int32_t glyph = 0;
      if (!glyphAt(2 * single + static_cast<size_t>(j * kHalfColumns + k), 2, glyph)) continue;
      for (int32_t dy = 0; dy < 2; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx) {
          const size_t cell = static_cast<size_t>((2 * j + dy) * kColumns + 2 * k + dx);
          text_[cell] = (dx == 0 && dy == 0) ? characterOf(2, glyph) : ' ';
          fonts_[cell] = '2';
        }
    }
  return true;
}

char LcdImage::character(int32_t column, int32_t row) const {
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return ' ';
  return text_[static_cast<size_t>(row * kColumns + column)];
}

char LcdImage::font(int32_t column, int32_t row) const {
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return '.';
  return fonts_[static_cast<size_t>(row * kColumns + column)];
}

std::vector<std::string> LcdImage::textLines() const {
  std::vector<std::string> lines;
  for (int32_t r = 0; r < kRows; ++r)
    lines.push_back(text_.substr(static_cast<size_t>(r * kColumns), kColumns));
  return lines;
}

std::vector<std::string> LcdImage::fontLines() const {
  std::vector<std::string> lines;
  for (int32_t r = 0; r < kRows; ++r)
    lines.push_back(fonts_.substr(static_cast<size_t>(r * kColumns), kColumns));
  return lines;
}
