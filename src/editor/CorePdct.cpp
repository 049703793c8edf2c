/*
 * A control with an empty rectangle that hit testing never finds.
 */
#include "editor/CorePdct.h"

CorePdct::CorePdct(WidgetListener* listener, int32_t controlNumber)
    : WidgetControl(WidgetRect{}, listener, controlNumber) {}

WidgetView* CorePdct::viewAt(int32_t, int32_t) { return nullptr; }
