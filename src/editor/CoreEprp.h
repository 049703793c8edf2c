// The instance's numbered properties as the editor reaches them (the editor reads and changes
// engine state only through these).
#pragma once

#include <cstdint>

class CoreEprp {
 public:
  virtual ~CoreEprp() = default;
  // [gui] Copies property number's data (exactly size bytes); false when it cannot be read.
  virtual bool readProperty(int32_t number, void* data, int32_t size) = 0;
  // [gui] Sets property number from size bytes; false when the instance refuses it.
  virtual bool writeProperty(int32_t number, const void* data, int32_t size) = 0;
  // [gui] Tells the host that the user moved parameter index (an automated change).
  virtual void automate(int32_t index, float value) = 0;
};
