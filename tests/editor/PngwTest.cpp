// Pictures written as PNG read back through the editor's own decoder with the same pixels, as
// the decoder premultiplies them (each colour c of alpha a becomes c x a >> 8).
#include <gtest/gtest.h>

#include "editor/CoreBitm.h"
#include "editor/CoreBpic.h"
#include "editor/CorePngw.h"
#include "widgets/WidgetPicture.h"

TEST(PngwTest, PicturesComeBackThroughTheDecoder) {
  const auto background = CoreBpic::make(CoreBpic::kBackground);
  const auto led = CoreBpic::make(905);  // opaque disc on transparent corners
  for (const CoreBitm* p : {background.get(), led.get()}) {
    const std::vector<uint8_t> png = CorePngw::encode(*p);
    ASSERT_GT(png.size(), 8u);
    const auto back = CoreBitm::decodePng(png.data(), png.size(), CoreStrg("t.png"));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width(), p->width());
    ASSERT_EQ(back->height(), p->height());
    for (int y = 0; y < p->height(); ++y)
      for (int x = 0; x < p->width(); ++x) {
        const uint32_t c = p->pixel(x, y), a = c >> 24;
        auto pm = [a](uint32_t v) { return (v * a) >> 8; };
        const uint32_t expected =
            a == 0 ? 0u
                   : (a << 24) | (pm((c >> 16) & 0xFF) << 16) | (pm((c >> 8) & 0xFF) << 8) | pm(c & 0xFF);
        ASSERT_EQ(back->pixel(x, y), expected) << x << "," << y;
      }
  }
  EXPECT_TRUE(CorePngw::encode(WidgetPicture()).empty());
}
