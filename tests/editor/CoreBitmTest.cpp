// Pictures: PNG files of every colour type and bit depth decode to the premultiplied blue, green,
// red, alpha pixels worked out here; malformed files give no picture; bitmap files load from the
// skin folder; the cache shares entries by key and counts their users.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PngWriter.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "editor/CoreBitm.h"
#include "support/TempDir.h"

namespace {

// A width of 5 leaves the last byte of each row only partly used at depths 1, 2 and 4 (5, 10 and
// 20 bits), so the decoder must skip the padding bits between rows.
constexpr uint32_t kW = 5;
constexpr uint32_t kH = 3;

// Straight, not premultiplied, 8-bit channels; stored() applies the alpha.
struct Rgba {
  uint32_t r, g, b, a;
};

// The stored pixel: premultiplied with c * a >> 8, all zero for alpha 0.
uint32_t stored(Rgba c) {
  if (c.a == 0) return 0;
  // Each colour channel is scaled by alpha and shifted down by 8, so even alpha 255 loses a
  // little: {50, 100, 200, 128} gives red 25, green 50, blue 100, i.e. 0x80193264, the value
  // checked at the end of the cache test.
  return c.a << 24 | (c.r * c.a >> 8) << 16 | (c.g * c.a >> 8) << 8 | (c.b * c.a >> 8);
}

// A sample of the given depth for pixel (x, y), channel c.
uint32_t sample(uint32_t x, uint32_t y, uint32_t c, int depth) {
  // A fixed mix of position and channel, so every run builds the same file; the x * y term keeps
  // neighbouring pixels from differing by a constant step.
  const uint32_t v = x * 7 + y * 13 + c * 29 + x * y * 3;
  // At depth 16 the factor 2731 spreads values into the high byte, which to8 keeps, and the c *
  // 911 term makes the channels differ there too.
  if (depth == 16) return (v * 2731 + c * 911) % 65536;
  return v % (1u << depth);
}

// Alphas that include 0 and 255.
uint32_t alphaSample(uint32_t x, uint32_t y, int depth) {
  const uint32_t table[] = {0, 128, 255, 77, 200};
  // (x + 2y) % 5 visits all five entries along each row of five pixels, so every row holds a fully
  // transparent and a fully opaque pixel.
  const uint32_t a = table[(x + y * 2) % 5];
  // The high byte of a 16-bit alpha is the 8-bit alpha and the low byte 0x55 is dropped by to8,
  // e.g. 128 becomes 0x8055 and back to 128.
  return depth == 16 ? a * 256 + 0x55 : a;
}

// 8-bit value of a sample as the decoder widens or narrows it.
uint32_t to8(uint32_t v, int depth) {
  // The factors map the largest sample of a depth to 255: 1 * 255, 3 * 85 and 15 * 17; 16-bit
  // samples keep their high byte.
  switch (depth) {
    case 1: return v * 255;
    case 2: return v * 85;
    case 4: return v * 17;
    case 16: return v >> 8;
    default: return v;
  }
}

// Packs samples of one row as the PNG stores them.
std::vector<uint8_t> pack(const std::vector<uint32_t>& samples, int depth) {
  std::vector<uint8_t> row;
  // 16-bit samples go high byte first, as PNG stores them.
  if (depth == 16) {
    for (uint32_t s : samples) {
      row.push_back(static_cast<uint8_t>(s >> 8));
      row.push_back(static_cast<uint8_t>(s));
    }
    return row;
  }
  // The row is rounded up to whole bytes: 5 samples at depth 1 need one byte, at depth 4 three.
  row.assign((samples.size() * static_cast<size_t>(depth) + 7) / 8, 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t bit = i * static_cast<size_t>(depth);
    // Samples fill each byte from the top bit down: at depth 2, sample 1 starts at bit 2 and is
    // shifted left by 8 - 2 - 2 = 4.
    row[bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - depth - static_cast<int>(bit % 8)));
  }
  return row;
}

struct PngCase {
  const char* name;
  int colourType;
  int depth;
  bool transparency;  // a tRNS chunk
  bool interlaced;
};

// Builds the file of a case and the pixels its decoding must give.
void build(const PngCase& c, std::vector<uint8_t>* file, std::vector<uint32_t>* expected) {
  PngLayout layout;
  layout.width = kW;
  layout.height = kH;
  layout.colourType = c.colourType;
  layout.depth = c.depth;
  layout.interlaced = c.interlaced;
  // The palette gets every index the depth can address: 2 entries at depth 1, 256 at depth 8.
  const uint32_t entries = c.colourType == PNG_COLOR_TYPE_PALETTE ? 1u << c.depth : 0;
  for (uint32_t i = 0; i < entries; ++i) {
    layout.palette.push_back(static_cast<uint8_t>(i * 3 + 1));
    layout.palette.push_back(static_cast<uint8_t>(255 - i));
    layout.palette.push_back(static_cast<uint8_t>(i * 7 + 40));
    // Only entries 0 to 2 get a tRNS alpha (0, 100, 200); the rest stay opaque, as the expectation
    // below assumes.
    if (c.transparency && i < 3) layout.paletteAlpha.push_back(static_cast<uint8_t>(i * 100));
  }
  // tRNS of gray and colour images: the colour of pixel (1, 0) is transparent.
  if (c.transparency && c.colourType == PNG_COLOR_TYPE_GRAY)
    layout.transparentGray = static_cast<int>(sample(1, 0, 0, c.depth));
  // Every pixel whose three samples equal those of pixel (1, 0) is transparent, not only that
  // pixel, and the expectation checks each pixel the same way.
  if (c.transparency && c.colourType == PNG_COLOR_TYPE_RGB)
    for (uint32_t k = 0; k < 3; ++k) layout.transparentRgb[k] = static_cast<int>(sample(1, 0, k, c.depth));

  std::vector<std::vector<uint8_t>> rows;
  expected->clear();
  for (uint32_t y = 0; y < kH; ++y) {
    std::vector<uint32_t> samples;
    for (uint32_t x = 0; x < kW; ++x) {
      Rgba px{0, 0, 0, 255};
      switch (c.colourType) {
        case PNG_COLOR_TYPE_PALETTE: {
          // Palette colours are taken straight from the palette bytes; only gray and colour
          // samples go through to8.
          const uint32_t i = sample(x, y, 0, c.depth) % entries;
          samples.push_back(i);
          px = Rgba{layout.palette[i * 3], layout.palette[i * 3 + 1], layout.palette[i * 3 + 2],
                    i < layout.paletteAlpha.size() ? layout.paletteAlpha[i] : 255u};
          break;
        }
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
          const uint32_t g = sample(x, y, 0, c.depth);
          samples.push_back(g);
          const uint32_t g8 = to8(g, c.depth);
          px = Rgba{g8, g8, g8, 255};
          if (c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            const uint32_t a = alphaSample(x, y, c.depth);
            samples.push_back(a);
            px.a = to8(a, c.depth);
          } else if (c.transparency && static_cast<int>(g) == layout.transparentGray) {
            px.a = 0;
          }
          break;
        }
        default: {
          // Covers both RGB and RGBA.
          uint32_t rgb[3];
          for (uint32_t k = 0; k < 3; ++k) {
            rgb[k] = sample(x, y, k, c.depth);
            samples.push_back(rgb[k]);
          }
          px = Rgba{to8(rgb[0], c.depth), to8(rgb[1], c.depth), to8(rgb[2], c.depth), 255};
          if (c.colourType == PNG_COLOR_TYPE_RGBA) {
            const uint32_t a = alphaSample(x, y, c.depth);
            samples.push_back(a);
            px.a = to8(a, c.depth);
          } else if (c.transparency && static_cast<int>(rgb[0]) == layout.transparentRgb[0] &&
                     static_cast<int>(rgb[1]) == layout.transparentRgb[1] &&
                     static_cast<int>(rgb[2]) == layout.transparentRgb[2]) {
            px.a = 0;
          }
        }
      }
      // The expectation goes through stored(), so it is premultiplied and zero wherever alpha is
      // zero.
      expected->push_back(stored(px));
    }
    rows.push_back(pack(samples, c.depth));
  }
  ASSERT_TRUE(writePng(layout, rows, file));
}

std::vector<uint8_t> rgbaFile(const std::vector<Rgba>& pixels) {
  PngLayout layout;
  layout.width = static_cast<uint32_t>(pixels.size());
  layout.colourType = PNG_COLOR_TYPE_RGBA;
  std::vector<uint8_t> row;
  for (const Rgba& p : pixels)
    for (uint32_t v : {p.r, p.g, p.b, p.a}) row.push_back(static_cast<uint8_t>(v));
  std::vector<uint8_t> file;
  writePng(layout, {row}, &file);
  return file;
}

// A linear congruential sequence from a fixed seed gives the same noise on every run; noise
// compresses poorly, so the file stays large (the test checks more than 1000 bytes) and the later
// cuts and damage fall inside image data.
std::vector<uint8_t> noiseFile(uint32_t side) {
  PngLayout layout;
  layout.width = layout.height = side;
  layout.colourType = PNG_COLOR_TYPE_RGB;
  std::vector<std::vector<uint8_t>> rows(side);
  uint32_t state = 12345;
  for (auto& row : rows)
    for (uint32_t i = 0; i < side * 3; ++i) {
      state = state * 1103515245u + 12345u;
      // Bits 16 to 23 of the state; the low bits of such a sequence repeat with short periods.
      row.push_back(static_cast<uint8_t>(state >> 16));
    }
  std::vector<uint8_t> file;
  writePng(layout, rows, &file);
  return file;
}

}  // namespace

TEST(CoreBitm, DecodesEveryColourTypeAndDepth) {
  const PngCase cases[] = {
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
      {"palette 2 with tRNS", PNG_COLOR_TYPE_PALETTE, 2, true, false},
      {"palette 4 with tRNS", PNG_COLOR_TYPE_PALETTE, 4, true, false},
      {"palette 8 with tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, false},
      {"gray 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"gray 2", PNG_COLOR_TYPE_GRAY, 2, false, false},
      {"gray 4", PNG_COLOR_TYPE_GRAY, 4, false, false},
      {"gray 8", PNG_COLOR_TYPE_GRAY, 8, false, false},
      {"gray 16", PNG_COLOR_TYPE_GRAY, 16, false, false},
      {"gray 8 with tRNS", PNG_COLOR_TYPE_GRAY, 8, true, false},
      {"gray 4 with tRNS", PNG_COLOR_TYPE_GRAY, 4, true, false},
      {"gray+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"gray+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
      {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, false},
      {"rgb 8 with tRNS", PNG_COLOR_TYPE_RGB, 8, true, false},
      {"rgb 16 with tRNS", PNG_COLOR_TYPE_RGB, 16, true, false},
      {"rgba 8", PNG_COLOR_TYPE_RGBA, 8, false, false},
      {"rgba 16", PNG_COLOR_TYPE_RGBA, 16, false, false},
      {"rgba 8 interlaced", PNG_COLOR_TYPE_RGBA, 8, false, true},
      {"palette 4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, true},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file;
    std::vector<uint32_t> expected;
    build(c, &file, &expected);
    const auto picture = CoreBitm::decodePng(file.data(), file.size(), CoreStrg("CASE.PNG"));
    ASSERT_NE(picture, nullptr);
    // Every PNG decodes with its alpha kept, even the opaque cases such as gray 1.
    EXPECT_FALSE(picture->noAlpha());
    ASSERT_EQ(picture->width(), static_cast<int32_t>(kW));
    ASSERT_EQ(picture->height(), static_cast<int32_t>(kH));
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        EXPECT_EQ(picture->pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)),
                  expected[y * kW + x])
            << x << "," << y;
  }
}

TEST(CoreBitm, PremultipliesWithShiftByEight) {
  const std::vector<uint8_t> file = rgbaFile({{50, 100, 200, 128}, {9, 9, 9, 0}, {255, 1, 2, 255}});
  const auto picture = CoreBitm::decodePng(file.data(), file.size(), CoreStrg("A.PNG"));
  ASSERT_NE(picture, nullptr);
  const uint8_t* p = picture->row(0);
  // Three pixels of four bytes each.
  const std::vector<uint8_t> bytes(p, p + 12);
  // Blue, green, red, alpha in memory.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{100, 50, 25, 128, 0, 0, 0, 0, 1, 0, 254, 255}));
}

TEST(CoreBitm, MalformedFilesGiveNoPicture) {
  std::vector<uint8_t> file = noiseFile(24);
  ASSERT_GT(file.size(), 1000u);
  // The intact file decodes, so each null result below comes from the change alone.
  ASSERT_NE(CoreBitm::decodePng(file.data(), file.size(), CoreStrg("N.PNG")), nullptr);
  // Cut anywhere before the last image data.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{8}, size_t{20}, size_t{33}, size_t{45},
                     file.size() / 2, file.size() - 20})
    EXPECT_EQ(CoreBitm::decodePng(file.data(), cut, CoreStrg("N.PNG")), nullptr) << cut;
  std::vector<uint8_t> bad = file;
  bad[1] = 'Q';  // signature
  EXPECT_EQ(CoreBitm::decodePng(bad.data(), bad.size(), CoreStrg("N.PNG")), nullptr);
  bad = file;
  // Byte 16 is the high byte of the header's width (8 signature bytes, 4 length, 4 type); the
  // chunk's checksum is left as it was.
  bad[16] = 0x7F;  // a width of about two thousand million pixels
  EXPECT_EQ(CoreBitm::decodePng(bad.data(), bad.size(), CoreStrg("N.PNG")), nullptr);
  bad = file;
  for (size_t i = file.size() / 3; i < file.size() / 3 + 40; ++i) bad[i] ^= 0x5A;  // damaged data
  EXPECT_EQ(CoreBitm::decodePng(bad.data(), bad.size(), CoreStrg("N.PNG")), nullptr);
  // The PNG bytes handed to the bitmap decoder give no picture.
  EXPECT_EQ(CoreBitm::decodeBmp(file.data(), file.size(), CoreStrg("N.BMP")), nullptr);
}

namespace {

// A bitmap file: 24-bit bottom-up or 32-bit top-down, pixel (x, y) = (r, g, b) = (x*40, y*60, 7).
std::string bitmapFile(int32_t width, int32_t height, int bits, bool topDown) {
  // Rows are padded to 4 bytes: width 3 at 24 bits needs 9 bytes and takes 12; at 32 bits 12 with
  // no padding.
  const int32_t stride = (width * bits + 31) / 32 * 4;
  // 54 bytes are the 14-byte file header and the 40-byte info header; the fields not written
  // below, such as compression, stay zero.
  std::string f(54 + static_cast<size_t>(stride * height), '\0');
  auto put = [&f](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put(2, static_cast<uint32_t>(f.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(width), 4);
  // A negative height marks rows stored top-down.
  put(22, static_cast<uint32_t>(topDown ? -height : height), 4);
  put(26, 1, 2);
  put(28, static_cast<uint32_t>(bits), 2);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t fileRow = topDown ? y : height - 1 - y;
    for (int32_t x = 0; x < width; ++x) {
      const size_t at = 54 + static_cast<size_t>(fileRow * stride + x * bits / 8);
      // The little-endian write puts blue 7, then green, then red; at 32 bits the fourth byte is
      // 0, yet the loaded pixels are expected with alpha 0xFF.
      put(at, static_cast<uint32_t>(7 | (y * 60) << 8 | (x * 40) << 16), bits / 8);
    }
  }
  return f;
}

std::unique_ptr<CoreBitm> makeBuiltIn(int32_t number) {
  // Only 100 and 103 have a picture, so 999 in the cache test finds none.
  if (number != 100 && number != 103) return nullptr;
  auto picture = std::make_unique<CoreBitm>(2, 2, true);
  // The number goes into the low byte of pixel (1, 1), so the test can tell which picture it got:
  // 103 reads as 0xFF000067.
  picture->setPixel(1, 1, 0xFF000000u | static_cast<uint32_t>(number));
  return picture;
}

}  // namespace

TEST(CoreBitm, BitmapFilesLoadFromTheSkinFolder) {
  TempDir dir;
  dir.write("BOTTOM.BMP", bitmapFile(3, 2, 24, false));
  dir.write("TOP.BMP", bitmapFile(3, 2, 32, true));
  CorePool pool;
  CoreFsys files(&pool);
  files.setBaseFolder(CoreStrg(dir.folder().c_str()));
  for (const char* name : {"BOTTOM.BMP", "TOP.BMP"}) {
    SCOPED_TRACE(name);
    const auto picture = CoreBitm::loadFile(&files, CoreStrg(name));
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->noAlpha());
    ASSERT_EQ(picture->width(), 3);
    ASSERT_EQ(picture->height(), 2);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x)
        EXPECT_EQ(picture->pixel(x, y),
                  0xFF000007u | static_cast<uint32_t>(x * 40) << 16 | static_cast<uint32_t>(y * 60) << 8);
  }
  std::string cut = bitmapFile(3, 2, 24, false);
  // One byte short of the pixel data the header announces.
  cut.resize(cut.size() - 1);
  dir.write("CUT.BMP", cut);
  EXPECT_EQ(CoreBitm::loadFile(&files, CoreStrg("CUT.BMP")), nullptr);
  EXPECT_EQ(CoreBitm::loadFile(&files, CoreStrg("NONE.BMP")), nullptr);
  EXPECT_EQ(CoreBitm::loadFile(&files, CoreStrg("ODD.GIF")), nullptr);
}

TEST(CoreBitm, CacheSharesEntriesAndCountsUsers) {
  CoreBitm::registerBuiltIns(makeBuiltIn);
  // The cache is shared by all tests, so counts are taken relative to what is already there.
  const int32_t baseline = CoreBitm::entryCount();
  CorePool pool;
  CoreFsys files(&pool);
  const std::vector<uint8_t> png = rgbaFile({{50, 100, 200, 128}});
  // A file entry is keyed by its name together with the archive it came from, as the useCount
  // calls with archivePath show.
  files.setData(files.registerExact(CoreStrg("PAD.PNG")), png.data(),
                static_cast<int32_t>(png.size()), CoreStrg("SKIN.KRS"));
  const std::vector<uint8_t> junk(40, 'x');
  files.setData(files.registerExact(CoreStrg("JUNK.PNG")), junk.data(), 40, CoreStrg("SKIN.KRS"));

  CoreBitm::UserList first, second;
  // Two editors take the same skin picture.
  CoreBitm* a = CoreBitm::take(first, &files, CoreStrg("pad.png"), 200);
  CoreBitm* b = CoreBitm::take(second, &files, CoreStrg("PAD.PNG"), 200);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(CoreBitm::useCount(CoreStrg("PAD.PNG"), files.archivePath(), 0), 2);
  // No name, "NULL" and a missing file all mean the built-in picture.
  CoreBitm* builtIn = CoreBitm::take(first, &files, CoreStrg("NULL"), 103);
  EXPECT_EQ(CoreBitm::take(second, &files, CoreStrg(""), 103), builtIn);
  EXPECT_EQ(CoreBitm::take(second, &files, CoreStrg("GONE.PNG"), 103), builtIn);
  ASSERT_NE(builtIn, nullptr);
  EXPECT_EQ(builtIn->pixel(1, 1), 0xFF000067u);
  // The built-in entry is keyed by an empty name and path plus the number: one take from first and
  // two from second make 3.
  EXPECT_EQ(CoreBitm::useCount(CoreStrg(""), CoreStrg(""), 103), 3);
  // A file that is no PNG and a number without a built-in picture: counted, no picture.
  EXPECT_EQ(CoreBitm::take(first, &files, CoreStrg("JUNK.PNG"), 103), nullptr);
  EXPECT_EQ(CoreBitm::take(first, &files, CoreStrg(""), 999), nullptr);
  // Four new entries: PAD.PNG, built-in 103, JUNK.PNG and number 999; the two without a picture
  // are counted like the others.
  EXPECT_EQ(CoreBitm::entryCount(), baseline + 4);

  // Giving back a list drops one use per entry it holds and empties the list.
  CoreBitm::giveBack(first);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(CoreBitm::useCount(CoreStrg("PAD.PNG"), files.archivePath(), 0), 1);
  EXPECT_EQ(CoreBitm::useCount(CoreStrg(""), CoreStrg(""), 103), 2);
  // b was taken through second, which still holds its use, so the picture stays valid.
  EXPECT_EQ(b->pixel(0, 0), 0x80193264u);  // still loaded: 100, 50, 25, 128
  CoreBitm::giveBack(second);
  EXPECT_EQ(CoreBitm::useCount(CoreStrg("PAD.PNG"), files.archivePath(), 0), 0);
  // Once every use is given back, all four entries, including those without a picture, leave the
  // cache.
  EXPECT_EQ(CoreBitm::entryCount(), baseline);
  CoreBitm::registerBuiltIns(nullptr);
}
