// The XY pad: values from the pointer clamped to [0, 1] and reported under their control numbers,
// the handle drawn centred on them, and the map's outputs from the two nearest points.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "editor/CorePdct.h"
#include "editor/CorePdxy.h"
#include "widgets/WidgetFrame.h"
#include "widgets/WidgetListener.h"
#include "widgets/WidgetNullPlatform.h"
#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSurface.h"

namespace {

constexpr uint32_t kLeft = WidgetView::kLeftButton;
constexpr uint32_t kHandle = 0xFF10E020;

struct Recorder : WidgetListener {
  std::vector<std::pair<int32_t, float>> calls;
  void valueChanged(WidgetControl& control) override {
    calls.emplace_back(control.tag(), control.value());
  }
  float last(int32_t tag) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->first == tag) return it->second;
    return -1.0f;
  }
};

// A 100 x 100 pad at (100, 50) driving mix controls 3 (x) and 5 (y), map outputs on 6 and 7.
struct Rig {
  Recorder recorder;
  WidgetPicture handle{10, 10};
  WidgetNullPlatform platform;
  WidgetFrame frame{platform, 320, 220};
  CorePdxy* pad = nullptr;
  Rig() {
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) handle.setPixel(x, y, kHandle);
    pad = frame.addView(std::make_unique<CorePdxy>(WidgetRect{100, 50, 200, 150}, &handle,
                                                   &recorder, 3, 5));
  }
  void drag(int32_t x, int32_t y) { frame.mouseMove(x, y, kLeft); }
};

}  // namespace

TEST(CorePdxy, ValuesFollowThePointerAndStayInsideZeroToOne) {
  Rig rig;
  rig.frame.mouseDown(150, 75, kLeft);
  EXPECT_EQ(rig.recorder.calls, (std::vector<std::pair<int32_t, float>>{{3, 0.5f}, {5, 0.25f}}));
  const struct {
    int32_t x, y;
    float vx, vy;
  } moves[] = {{-50, 400, 0.0f, 1.0f}, {500, -20, 1.0f, 0.0f}, {199, 149, 0.99f, 0.99f},
               {100, 50, 0.0f, 0.0f}, {200, 150, 1.0f, 1.0f}};
  for (const auto& m : moves) {
    rig.drag(m.x, m.y);
    EXPECT_FLOAT_EQ(rig.pad->valueX().value(), m.vx) << m.x;
    EXPECT_FLOAT_EQ(rig.pad->valueY().value(), m.vy) << m.y;
    EXPECT_FLOAT_EQ(rig.recorder.last(3), m.vx);
    EXPECT_FLOAT_EQ(rig.recorder.last(5), m.vy);
  }
  rig.frame.mouseUp(200, 150, 0);
  // Without the left button the pad does nothing; no map, no outputs.
  const size_t calls = rig.recorder.calls.size();
  rig.frame.mouseDown(150, 75, WidgetView::kRightButton);
  EXPECT_EQ(rig.recorder.calls.size(), calls);
  EXPECT_EQ(rig.recorder.last(6), -1.0f);
}

TEST(CorePdxy, HandleIsDrawnCentredAndRedrawnWhereItWas) {
  Rig rig;
  rig.pad->setValues(1.0f, 0.0f);  // centre (200, 50): handle 195 .. 204, 45 .. 54
  rig.frame.update();
  const WidgetSurface& s = rig.frame.surface();
  EXPECT_EQ(s.pixel(195, 45), kHandle);
  EXPECT_EQ(s.pixel(204, 54), kHandle);
  EXPECT_EQ(s.pixel(205, 54), 0xFF000000u);
  EXPECT_EQ(s.pixel(194, 45), 0xFF000000u);
  EXPECT_EQ(s.pixel(195, 44), 0xFF000000u);
  EXPECT_TRUE(rig.recorder.calls.empty());  // set from outside: not reported
  rig.pad->setValues(0.3f, 0.6f);           // centre (130, 110)
  rig.frame.update();
  EXPECT_EQ(s.pixel(200, 50), 0xFF000000u);
  EXPECT_EQ(s.pixel(125, 105), kHandle);
  EXPECT_EQ(s.pixel(134, 114), kHandle);
  EXPECT_EQ(s.pixel(135, 114), 0xFF000000u);
}

TEST(CorePdxy, MapGivesThePointsValuesOnThemAndInterpolatesBetween) {
  Rig rig;
  rig.pad->setMap(6, 7);
  rig.pad->addMapPoint(100, 50, 0.1, 0.2);   // (0, 0)
  rig.pad->addMapPoint(200, 50, 0.9, 0.6);   // (1, 0)
  rig.pad->addMapPoint(100, 150, 0.3, 0.3);  // (0, 1)
  // On a point (the pad's right edge is outside it: the drag gets there from inside).
  rig.frame.mouseDown(150, 100, kLeft);
  rig.drag(200, 50);
  EXPECT_FLOAT_EQ(rig.recorder.last(6), 0.9f);
  EXPECT_FLOAT_EQ(rig.recorder.last(7), 0.6f);
  EXPECT_EQ(rig.pad->nearest(), 1);
  // At (0.25, 0): m = 0.25 to point 0, o = 0.75 to point 1, point 2 farther;
  // x: 0.1 + 0.8 * 0.25 = 0.3, y: 0.2 + 0.4 * 0.25 = 0.3.
  rig.drag(125, 50);
  EXPECT_EQ(rig.pad->nearest(), 0);
  EXPECT_EQ(rig.pad->second(), 1);
  EXPECT_NEAR(rig.recorder.last(6), 0.3, 1e-6);
  EXPECT_NEAR(rig.recorder.last(7), 0.3, 1e-6);
  // At (0.2, 0.6): d0 = 0.04 + 0.36 = 0.4, d2 = 0.04 + 0.16 = 0.2, d1 = 0.64 + 0.36 = 1.0;
  // nearest point 2 (m = sqrt 0.2), second point 0 (o = sqrt 0.4).
  rig.drag(120, 110);
  const double m = std::sqrt(0.2), o = std::sqrt(0.4);
  EXPECT_EQ(rig.pad->nearest(), 2);
  EXPECT_EQ(rig.pad->second(), 0);
  EXPECT_NEAR(rig.recorder.last(6), 0.3 + (0.1 - 0.3) * m / (m + o), 1e-6);
  EXPECT_NEAR(rig.recorder.last(7), 0.3 + (0.2 - 0.3) * m / (m + o), 1e-6);
  // Beyond the pad the values stay at the edge: (1, 1), nearest 1 then 2 at equal distance.
  rig.drag(900, 900);
  EXPECT_EQ(rig.pad->nearest(), 1);
  EXPECT_NEAR(rig.recorder.last(6), 0.9 + (0.3 - 0.9) * 0.5, 1e-6);
  rig.frame.mouseUp(900, 900, 0);
}

TEST(CorePdxy, OneOrCoincidentPointsGiveTheNearestPointsValues) {
  Rig rig;
  rig.pad->setMap(6, 7);
  rig.pad->addMapPoint(150, 100, 0.7, 0.4);
  rig.frame.mouseDown(110, 60, kLeft);
  EXPECT_FLOAT_EQ(rig.recorder.last(6), 0.7f);
  EXPECT_FLOAT_EQ(rig.recorder.last(7), 0.4f);
  rig.pad->addMapPoint(150, 100, 0.2, 0.1);  // the same place
  rig.drag(150, 100);
  EXPECT_EQ(rig.pad->nearest(), 0);
  EXPECT_FLOAT_EQ(rig.recorder.last(6), 0.7f);
  EXPECT_FLOAT_EQ(rig.recorder.last(7), 0.4f);
  rig.frame.mouseUp(150, 100, 0);
  // A bare control: a value and a number, nothing drawn, never hit.
  CorePdct control(&rig.recorder, 4);
  control.setValue(2.0f);
  EXPECT_EQ(control.value(), 1.0f);
  EXPECT_EQ(control.controlNumber(), 4);
  EXPECT_EQ(control.viewAt(0, 0), nullptr);
}
