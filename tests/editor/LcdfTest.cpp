// The display's built-in fonts: strip sizes, the negative and double fonts derived from font 0,
// the bar glyphs a parameter bar is made of, distinct glyphs, and the built-in picture numbers.
#include <gtest/gtest.h>

#include <set>

#include "editor/CoreBitm.h"
#include "editor/CoreLcdf.h"

namespace {
// A pixel counts as lit when the top eight bits of its value are nonzero, so only coverage is
// compared and colour is ignored.
bool lit(const CoreBitm& p, int x, int y) { return (p.pixel(x, y) >> 24) != 0; }
}  // namespace

TEST(LcdfTest, StripsHaveOneFramePerGlyph) {
  struct Case {
    int font, width, height;
  } cases[] = {{0, 6, 12 * 108}, {1, 6, 12 * 94}, {2, 12, 24 * 108}};
  for (const Case& c : cases) {
    const auto strip = CoreLcdf::strip(c.font, 0);
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->width(), c.width) << c.font;
    EXPECT_EQ(strip->height(), c.height) << c.font;
  }
  EXPECT_FALSE(CoreLcdf::strip(3, 0));
}

TEST(LcdfTest, NegativeAndDoubleFontsFollowFontZero) {
  for (int set = 0; set < CoreLcdf::kSets; ++set) {
    const auto normal = CoreLcdf::strip(0, set);
    const auto negative = CoreLcdf::strip(1, set);
    const auto twice = CoreLcdf::strip(2, set);
    // Only the first 94 glyphs are compared, because that is how many the negative strip holds.
    // Each of their pixels must be the inverse of font 0's.
    for (int y = 0; y < 12 * 94; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_NE(lit(*normal, x, y), lit(*negative, x, y)) << x << "," << y;
    // Each double-font pixel copies the font 0 pixel at half its coordinates. For example, (7, 25)
    // maps to (3, 12), which is row 0 of glyph 1.
    for (int y = 0; y < 24 * 108; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(lit(*twice, x, y), lit(*normal, x / 2, y / 2));
    // Glyph 93 is bar glyph 88 + 5, with all six columns lit on row 5. Its pixel must therefore
    // equal the set's ink colour exactly.
    EXPECT_EQ(normal->pixel(0, 12 * 93 + 5), CoreLcdf::ink(set));  // a full bar cell
  }
  EXPECT_NE(CoreLcdf::ink(0), CoreLcdf::ink(1));
  EXPECT_NE(CoreLcdf::ink(1), CoreLcdf::ink(2));
}

TEST(LcdfTest, BarGlyphsFillSixthsFromTheLeft) {
  // Glyph 88 + k (codes 25 down to 20) lights k + 1 columns over rows 1 .. 10.
  for (int k = 0; k < 6; ++k) {
    const CoreLcdf::Rows rows = CoreLcdf::glyph(88 + k);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 6; ++x) {
        // Bit 5 of each row value is the leftmost column, so x counts down from the high bit.
        const bool on = (rows[static_cast<size_t>(y)] >> (5 - x)) & 1;
        EXPECT_EQ(on, y >= 1 && y <= 10 && x <= k) << k << ": " << x << "," << y;
      }
  }
}

TEST(LcdfTest, EveryGlyphButTheSpaceIsDrawnAndDistinct) {
  std::set<CoreLcdf::Rows> seen;
  // Glyph 0 is blank, and indexes outside 0..107 also answer a blank glyph.
  EXPECT_EQ(CoreLcdf::glyph(0), CoreLcdf::Rows{});
  for (int g = 1; g < 108; ++g) {
    const CoreLcdf::Rows rows = CoreLcdf::glyph(g);
    EXPECT_NE(rows, CoreLcdf::Rows{}) << g;
    // A failed insert means an identical row pattern already appeared at a lower index.
    EXPECT_TRUE(seen.insert(rows).second) << "glyph " << g << " repeats another";
  }
  EXPECT_EQ(CoreLcdf::glyph(108), CoreLcdf::Rows{});
  EXPECT_EQ(CoreLcdf::glyph(-1), CoreLcdf::Rows{});
}

TEST(LcdfTest, BuiltInPictureNumbers) {
  struct Case {
    int number, font, width;
  } cases[] = {{200, 0, 6}, {201, 1, 6}, {202, 2, 12}, {210, 0, 6}, {212, 2, 12}, {215, 2, 12}};
  for (const Case& c : cases) {
    const auto p = CoreLcdf::builtIn(c.number);
    ASSERT_TRUE(p) << c.number;
    // A width of 6 means font 0 or 1, and a width of 12 means font 2.
    EXPECT_EQ(p->width(), c.width) << c.number;
  }
  for (int number : {199, 203, 209, 216, 0}) EXPECT_FALSE(CoreLcdf::builtIn(number)) << number;
  // The full bar cell of picture 213 carries set 2's ink colour.
  EXPECT_EQ(CoreLcdf::builtIn(213)->pixel(0, 12 * 93 + 5), CoreLcdf::ink(2));
}
