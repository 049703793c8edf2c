#include "editor/CoreDlyr.h"

#include <algorithm>
#include <cmath>

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSurface.h"

namespace {
constexpr int32_t kColumns = 58, kMainRows = 14, kAddRows = 3;
int32_t span(int32_t font) { return font == 2 ? 2 : 1; }  // grid cells a glyph covers
}  // namespace

int32_t CoreDlyr::layerColumns(int32_t font) { return kColumns / span(font); }
int32_t CoreDlyr::layerRows(int32_t font) { return kMainRows / span(font) + kAddRows / span(font); }
int32_t CoreDlyr::layerOffset(int32_t font) {
  int32_t offset = 0;
  for (int32_t f = 0; f < font; ++f) offset += layerColumns(f) * layerRows(f);
  return offset;
}

WidgetRect CoreDlyr::bounds(int32_t font, const WidgetPicture* strip, int32_t frames,
                            const Layout& layout) {
  const int32_t w = strip ? strip->width() : 0;
  const int32_t h = strip && frames > 0 ? strip->height() / frames : 0;
  const int32_t grid = span(font);
  const int32_t right = std::max(layout.mainX + layerColumns(font) * w,
                                 layout.addX + layout.addCells / grid * w);
  const int32_t bottom = std::max(layout.mainY + (kMainRows / grid) * h,
                                  layout.addY + std::max(1, kAddRows / grid) * h);
  return WidgetRect{std::min(layout.mainX, layout.addX), std::min(layout.mainY, layout.addY), right,
                    bottom};
}

CoreDlyr::CoreDlyr(int32_t font, const WidgetPicture* strip, int32_t frames, const Layout& layout)
    : WidgetView(bounds(font, strip, frames, layout)),
      font_(font),
      strip_(strip),
      frames_(std::max(frames, 1)),
      layout_(layout),
      values_(static_cast<size_t>(layerColumns(font) * layerRows(font)), -1.0) {
  if (strip_) {
    cellWidth_ = strip_->width();
    cellHeight_ = strip_->height() / frames_;
  }
}

WidgetRect CoreDlyr::cellRect(int32_t column, int32_t row) const {
  const int32_t grid = span(font_);
  const int32_t mainRows = kMainRows / grid;
  if (row < mainRows)
    return WidgetRect::sized(layout_.mainX + column * cellWidth_, layout_.mainY + row * cellHeight_,
                             cellWidth_, cellHeight_);
  if ((column + 1) * grid > layout_.addCells) return WidgetRect{};
  return WidgetRect::sized(layout_.addX + column * cellWidth_,
                           layout_.addY + (row - mainRows) * cellHeight_, cellWidth_, cellHeight_);
}

void CoreDlyr::show(const std::vector<double>& image) {
  const auto offset = static_cast<size_t>(layerOffset(font_));
  if (image.size() < offset + values_.size()) return;
  const int32_t columns = layerColumns(font_);
  for (size_t i = 0; i < values_.size(); ++i) {
    const double v = image[offset + i];
    if (v == values_[i]) continue;
    values_[i] = v;
    const WidgetRect r = cellRect(static_cast<int32_t>(i) % columns, static_cast<int32_t>(i) / columns);
    if (!r.empty()) invalidateRect(r);
  }
}

void CoreDlyr::draw(WidgetSurface& surface) {
  if (!strip_ || cellWidth_ <= 0 || cellHeight_ <= 0) return;
  const int32_t columns = layerColumns(font_);
  for (size_t i = 0; i < values_.size(); ++i) {
    const double v = values_[i];
    if (!(v >= 0.0)) continue;
    const WidgetRect r = cellRect(static_cast<int32_t>(i) % columns, static_cast<int32_t>(i) / columns);
    if (r.empty()) continue;
    const int32_t frame = std::min(frames_ - 1, static_cast<int32_t>(std::floor(v * frames_)));
    surface.blit(*strip_, WidgetRect::sized(0, frame * cellHeight_, cellWidth_, cellHeight_), r.left,
                 r.top);
  }
}
