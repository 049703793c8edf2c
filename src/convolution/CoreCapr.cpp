/*
 * Fills the capability record from the compiler's CPU query and the optional bridge, and renders
 * it as text.
 */
#include "convolution/CoreCapr.h"

#include "convolution/CoreCubr.h"

CoreCapr CoreCapr::detect(CoreCubr* bridge) {
  CoreCapr c;
  __builtin_cpu_init();
  c.sse2 = __builtin_cpu_supports("sse2") ? 1 : 0;
  c.secondLibrary = 0;
  c.gpu = (bridge && bridge->capable()) ? 1 : 0;
  return c;
}

CoreStrg CoreCapr::text() const {
  CoreStrg t;
  if (sse2) t += "SSE2";
  if (gpu) {
    if (!t.empty()) t += " ";
    t += "GPU";
  }
  if (t.empty()) t = "-";
  return t;
}
