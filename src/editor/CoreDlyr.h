// One font layer of the display in one font set, as one view: every cell of the layer that the
// character image shows (a value of 0 or more) is drawn as frame floor(value x frames) of the
// font's glyph strip; cells at -1 draw nothing. The main area's cells lie from its origin, the
// additional rows' cells from theirs, the first `addCells` of each additional row only.
#pragma once

#include <cstdint>
#include <vector>

#include "widgets/WidgetView.h"

class WidgetPicture;

class CoreDlyr : public WidgetView {
 public:
  struct Layout {
    int32_t mainX = 0, mainY = 0;  // the main area's top-left pixel
    int32_t addX = 0, addY = 0;    // the additional rows' top-left pixel
    int32_t addCells = 49;         // cells of each additional row shown (grid cells)
  };

  // [gui] font is the layer (0, 1 or 2); strip the font's picture with `frames` glyph frames.
  CoreDlyr(int32_t font, const WidgetPicture* strip, int32_t frames, const Layout& layout);

  // [gui] Takes this layer's values out of the whole character image (3190 values) and redraws
  // the cells that changed.
  void show(const std::vector<double>& image);
  void draw(WidgetSurface& surface) override;

  // [any] Where layer f starts in the image and how many cells it has.
  static int32_t layerOffset(int32_t font);
  static int32_t layerColumns(int32_t font);
  static int32_t layerRows(int32_t font);

 private:
  WidgetRect cellRect(int32_t column, int32_t row) const;  // empty for a cell not shown
  static WidgetRect bounds(int32_t font, const WidgetPicture* strip, int32_t frames,
                           const Layout& layout);

  int32_t font_;
  const WidgetPicture* strip_;
  int32_t frames_;
  int32_t cellWidth_ = 0, cellHeight_ = 0;  // pixels of one glyph frame
  Layout layout_;
  std::vector<double> values_;
};
