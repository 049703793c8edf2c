// The character image read back as text: layers, double-size characters, blanks and stand-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LcdImage.h"

namespace {

constexpr size_t kSingle = 58 * 17;
constexpr size_t kLayer1 = kSingle, kLayer2 = 2 * kSingle, kLayer3 = 2 * kSingle + 29 * 8;

std::vector<double> blankImage() { return std::vector<double>(3190, -1.0); }

double value(int glyph, int count) { return (glyph + 0.5) / count; }

}  // namespace

TEST(LcdImageTest, EveryLayerLandsOnItsCells) {
  std::vector<double> image = blankImage();
  image[1 * 58 + 3] = value(1, 108);             // font 0 'A' at column 3, row 1
  image[kLayer1 + 13 * 58 + 57] = value(62, 94);  // font 1 '0' at column 57, row 13
  image[kLayer2 + 1 * 29 + 2] = value(27, 108);   // font 2 'a' at column 4, row 2
  image[kLayer3 + 16 * 58 + 0] = value(0, 1);     // font 3 blank at column 0, row 16
  image[2 * 58 + 5] = value(2, 108);              // font 0 'B' under the double-size 'a'
  LcdImage lcd;
  ASSERT_TRUE(lcd.decode(image));
  EXPECT_EQ(lcd.character(3, 1), 'A');
  EXPECT_EQ(lcd.font(3, 1), '0');
  EXPECT_EQ(lcd.character(57, 13), '0');
  EXPECT_EQ(lcd.font(57, 13), '1');
  EXPECT_EQ(lcd.character(4, 2), 'a');
  for (auto [c, r] : {std::pair{4, 2}, {5, 2}, {4, 3}, {5, 3}}) EXPECT_EQ(lcd.font(c, r), '2');
  EXPECT_EQ(lcd.character(5, 2), ' ');  // the double-size character covers it
  EXPECT_EQ(lcd.character(0, 16), ' ');
  EXPECT_EQ(lcd.font(0, 16), '.');
  EXPECT_EQ(lcd.font(10, 10), '.');

  const std::vector<std::string> text = lcd.textLines();
  ASSERT_EQ(text.size(), 17u);
  for (const std::string& line : text) EXPECT_EQ(line.size(), 58u);
  EXPECT_EQ(text[1], std::string(3, ' ') + "A" + std::string(54, ' '));
  EXPECT_EQ(lcd.fontLines()[2], "....22" + std::string(52, '.'));
}

TEST(LcdImageTest, GlyphsTurnBackIntoTheirCharacters) {
  const std::string letters = " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
  for (int g = 0; g < static_cast<int>(letters.size()); ++g) {
    EXPECT_EQ(LcdImage::characterOf(0, g), letters[static_cast<size_t>(g)]) << g;
    EXPECT_EQ(LcdImage::characterOf(1, g), letters[static_cast<size_t>(g)]) << g;
  }
  const std::string signs = "*+-:.<>;|^/$()\"_'!#,`&?@%";  // '$' stands for the section sign
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(LcdImage::characterOf(2, 63 + i), signs[static_cast<size_t>(i)]) << i;
  // Bars: glyphs 88 .. 93 show codes 25 .. 20, from a sixth of a cell to a full one.
  EXPECT_EQ(LcdImage::characterOf(0, 88), '[');
  EXPECT_EQ(LcdImage::characterOf(0, 89), '{');
  EXPECT_EQ(LcdImage::characterOf(0, 90), '\\');
  EXPECT_EQ(LcdImage::characterOf(0, 91), '}');
  EXPECT_EQ(LcdImage::characterOf(0, 92), ']');
  EXPECT_EQ(LcdImage::characterOf(1, 93), '=');
  EXPECT_EQ(LcdImage::characterOf(0, 94), '~');    // code 6
  EXPECT_EQ(LcdImage::characterOf(2, 107), '~');   // code 19
  EXPECT_EQ(LcdImage::characterOf(1, 94), '~');    // font 1 has no glyph 94
  EXPECT_EQ(LcdImage::characterOf(0, 108), '~');
  EXPECT_EQ(LcdImage::characterOf(3, 0), ' ');
}

TEST(LcdImageTest, StandInsAreNoCharacterAGlyphShows) {
  std::string shown;
  for (int g = 0; g < 88; ++g)
    if (g != 74) shown += LcdImage::characterOf(0, g);  // 74: the section sign's stand-in
  for (char standIn : std::string("=]}\\{[$~")) {
    EXPECT_EQ(shown.find(standIn), std::string::npos) << standIn;
    EXPECT_NE(LcdImage::standInTable().find(std::string("  ") + standIn + "  "), std::string::npos)
        << standIn;
  }
}

TEST(LcdImageTest, AnImageOfAnotherSizeIsRefused) {
  LcdImage lcd;
  EXPECT_FALSE(lcd.decode(std::vector<double>(3189, 0.0)));
  EXPECT_EQ(lcd.textLines()[0], std::string(58, ' '));
}
