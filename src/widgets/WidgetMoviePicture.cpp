/*
 * Shows one frame of a vertical strip chosen by value, splitting [0, 1] into equal bands, one per
 * frame; it handles no input.
 */
#include "widgets/WidgetMoviePicture.h"

#include <algorithm>
#include <cmath>

#include "widgets/WidgetPicture.h"
#include "widgets/WidgetSurface.h"

WidgetMoviePicture::WidgetMoviePicture(const WidgetRect& rect, WidgetListener* listener,
                                       int32_t tag, const WidgetPicture* strip, int32_t frames)
    : WidgetControl(rect, listener, tag), strip_(strip), frames_(frames) {
  if (frames_ < 1)
    frames_ = strip != nullptr && rect.height() > 0 ? strip->height() / rect.height() : 1;
  frames_ = std::max(frames_, 1);
}

int32_t WidgetMoviePicture::frame() const {
  const auto f = static_cast<int32_t>(std::floor(value() * static_cast<float>(frames_)));
  // Value 1 would give floor(frames) = frames, one past the end, so it is held at the last frame;
  // e.g. with 4 frames, 0.3 gives 1 and 1.0 gives 3.
  return std::min(frames_ - 1, f);
}

void WidgetMoviePicture::draw(WidgetSurface& surface) {
  if (strip_ == nullptr) return;
  const int32_t h = rect().height();
  surface.blit(*strip_, WidgetRect::sized(0, frame() * h, rect().width(), h), rect().left,
               rect().top);
}
