// The capability record of an engine: what the processor and the optional libraries offer.
// Made once when the engine is created; the variant table's availability tests read it.
#pragma once

#include <cstdint>

#include "base/CoreStrg.h"

class CoreCubr;

class CoreCapr {
 public:
  uint8_t sse2 = 0;           // the processor's SSE2 unit
  uint8_t secondLibrary = 0;  // a second transform library: never part of this system
  uint8_t gpu = 0;            // the GPU bridge loads, has a device and a version

  // [control] The processor's answer (the compiler's CPU query), and the bridge's when one is
  // given (this loads it, CoreCubr::capable).
  static CoreCapr detect(CoreCubr* bridge);
  // [any] "SSE2", "GPU" joined by blanks, or "-" for none.
  CoreStrg text() const;
};
