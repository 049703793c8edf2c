// A view holding child views, drawn in the order they were added (the last one on top). Views can
// be added and removed at any time; the container owns its children.
#pragma once

#include <memory>
#include <vector>

#include "widgets/WidgetView.h"

class WidgetContainer : public WidgetView {
 public:
  explicit WidgetContainer(const WidgetRect& rect, int32_t tag = -1);  // [gui]
  ~WidgetContainer() override;

  // [gui] Takes the view, draws it on top and answers it.
  WidgetView* add(std::unique_ptr<WidgetView> view);
  template <class T>
  T* addView(std::unique_ptr<T> view) {
    T* raw = view.get();
    add(std::move(view));
    return raw;
  }
  // [gui] Destroys a child (and any drag it holds ends); false when it is not a child.
  bool remove(WidgetView* view);
  void removeAll();  // [gui]
  int32_t count() const { return static_cast<int32_t>(children_.size()); }  // [gui]
  WidgetView* child(int32_t index) const;  // [gui] null out of range

  void draw(WidgetSurface& surface) override;  // [gui] the children that meet the clip
  WidgetView* viewAt(int32_t x, int32_t y) override;

 protected:
  // [gui] Drawn before the children; nothing by default.
  virtual void drawBackground(WidgetSurface& surface);

 private:
  std::vector<std::unique_ptr<WidgetView>> children_;
};
