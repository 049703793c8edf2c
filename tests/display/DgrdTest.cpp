// The cell grid, its glyphs and character image, and the tab bar's maps.
#include <gtest/gtest.h>

#include <vector>

#include "display/CoreDgrd.h"
#include "display/CoreDtab.h"

namespace {

// The image index of layer f's cell (k, j): layers of 17 x 58, 17 x 58, 8 x 29 and 17 x 58.
size_t imageIndex(int f, int k, int j) {
  const size_t offsets[] = {0, 986, 1972, 2204};
  const int columns = f == 2 ? 29 : 58;
  return offsets[f] + static_cast<size_t>(j * columns + k);
}

std::vector<double> render(const CoreDgrd& g, bool blinkOn) {
  std::vector<double> image(CoreDgrd::kImageCells, 99.0);
  g.render(image.data(), blinkOn);
  return image;
}

}  // namespace

TEST(DgrdTest, GlyphsFollowTheTable) {
  struct Case {
    int font;
    int code;
    int glyph;
  } cases[] = {{0, ' ', 0},  {0, 'A', 1},   {0, 'Z', 26},  {0, 'a', 27}, {0, 'z', 52},
               {0, '1', 53}, {0, '9', 61},  {0, '0', 62},  {0, '*', 63}, {0, '%', 87},
               {0, 167, 74}, {0, 126, 0},   {0, 25, 88},   {0, 20, 93},  {0, 6, 94},
               {0, 19, 107}, {1, 6, 0},     {1, 20, 93},   {2, 19, 107}, {3, 'A', 0},
               {0, '-', 65}, {0, '.', 67},  {0, 0xFF, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(CoreDgrd::glyphOf(c.font, static_cast<uint8_t>(c.code)), c.glyph)
        << "font " << c.font << " code " << c.code;
  EXPECT_EQ(CoreDgrd::codeOfGlyph(74), 167);
  EXPECT_EQ(CoreDgrd::codeOfGlyph(62), '0');
}

TEST(DgrdTest, AClearedGridShowsOnlyTheBlankFont) {
  CoreDgrd g;
  const std::vector<double> image = render(g, true);
  for (size_t i = 0; i < 2204; ++i) ASSERT_EQ(image[i], -1.0) << i;
  for (size_t i = 2204; i < image.size(); ++i) ASSERT_EQ(image[i], 0.5) << i;
}

TEST(DgrdTest, ImageValuesPerLayerAndBlink) {
  CoreDgrd g;
  g.write(0, 0, CoreDgrd::kNormal, CoreStrg("A"));
  g.put(5, 16, CoreDgrd::kNormal, 167);
  g.write(10, 1, CoreDgrd::kNegative, CoreStrg("0"));
  g.write(7, 1, CoreDgrd::kDouble, CoreStrg("Z"));  // snapped to column 6, grid row 2
  g.put(1, 3, CoreDgrd::kNormal, 'B', true);
  const std::vector<double> on = render(g, true);
  EXPECT_DOUBLE_EQ(on[imageIndex(0, 0, 0)], 1.5 / 108);
  EXPECT_DOUBLE_EQ(on[imageIndex(0, 5, 16)], 74.5 / 108);
  EXPECT_DOUBLE_EQ(on[imageIndex(1, 10, 1)], 62.5 / 94);
  EXPECT_EQ(on[imageIndex(0, 10, 1)], -1.0);
  EXPECT_DOUBLE_EQ(on[imageIndex(2, 3, 1)], 26.5 / 108);
  // The three other cells under the double-size character belong to font 2 and show nowhere.
  for (auto [k, j] : {std::pair{7, 2}, {6, 3}, {7, 3}}) {
    EXPECT_EQ(g.cell(k, j).font, CoreDgrd::kDouble);
    for (int f : {0, 1, 3}) EXPECT_EQ(on[imageIndex(f, k, j)], -1.0);
  }
  EXPECT_DOUBLE_EQ(on[imageIndex(0, 1, 3)], 2.5 / 108);
  const std::vector<double> off = render(g, false);
  EXPECT_DOUBLE_EQ(off[imageIndex(0, 1, 3)], 0.5 / 108);  // a space while the clock is off
  EXPECT_DOUBLE_EQ(off[imageIndex(0, 0, 0)], 1.5 / 108);
}

TEST(DgrdTest, TextWrapsAndTheCursorScrolls) {
  CoreDgrd g;
  g.write(56, 4, CoreDgrd::kNormal, CoreStrg("abcd"));
  EXPECT_EQ(g.cell(57, 4).code, 'b');
  EXPECT_EQ(g.cell(0, 5).code, 'c');
  EXPECT_EQ(g.cell(1, 5).code, 'd');
  g.write(0, 16, CoreDgrd::kNormal, CoreStrg(std::string(70, 'x').c_str()));  // stops at the end
  EXPECT_EQ(g.cell(57, 16).code, 'x');

  CoreDgrd c;
  c.setCursorRow(0);
  for (int i = 0; i < 16; ++i) c.cursorWrite(CoreStrg(("line " + std::to_string(i)).c_str()));
  // 16 lines through 14 rows: each line ends on a new row, so the first three scrolled away and
  // the last row is clear.
  EXPECT_EQ(c.cell(5, 0).code, '3');
  EXPECT_EQ(c.cell(5, 12).code, '1');
  EXPECT_EQ(c.cell(6, 12).code, '5');
  EXPECT_EQ(c.cell(0, 13).code, ' ');
  EXPECT_EQ(c.cell(0, 13).font, CoreDgrd::kNormal);
  EXPECT_EQ(c.cell(0, 14).font, CoreDgrd::kBlank);  // the additional rows do not scroll
}

TEST(DgrdTest, TabPositionsAndScrolling) {
  for (auto [column, position] : {std::pair{0, 0}, {9, 0}, {10, 1}, {49, 4}, {50, 5}, {58, 5}})
    EXPECT_EQ(CoreDtab::positionAt(column), position) << column;
  CoreDtab t;
  t.enter(6);  // "EditMode: Memory": the edit map of eight entries
  EXPECT_EQ(t.label(5).str(), "  More> ");
  EXPECT_EQ(t.label(0).str(), " MEMORY ");
  EXPECT_EQ(t.click(5).str(), "");
  EXPECT_EQ(t.offset(1), 1);
  EXPECT_EQ(t.label(0).str(), "  <More ");
  EXPECT_EQ(t.label(5).str(), "  More> ");  // seven entries remain from offset 1
  t.click(5);
  EXPECT_EQ(t.offset(1), 2);
  EXPECT_EQ(t.label(5).str(), " DYNS   ");  // entry 7
  EXPECT_EQ(t.click(5).str(), "DYNS");
  t.click(0);
  EXPECT_EQ(t.offset(1), 1);
  t.enter(0);
  EXPECT_EQ(t.click(2).str(), "MAST");
  EXPECT_EQ(t.click(5).str(), "");  // the normal map has five entries
  t.enter(21);                      // a page of no map keeps the current one
  EXPECT_EQ(t.current(), 0);
}
