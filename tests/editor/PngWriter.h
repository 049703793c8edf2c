// Writes PNG files into memory with libpng's writer, for the picture tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <vector>

struct PngLayout {
  uint32_t width = 1;
  uint32_t height = 1;
  int colourType = 0;  // PNG_COLOR_TYPE_*
  int depth = 8;
  bool interlaced = false;
  std::vector<uint8_t> palette;     // r, g, b per entry
  std::vector<uint8_t> paletteAlpha;  // tRNS for a palette
  int transparentGray = -1;          // tRNS for gray
  int transparentRgb[3] = {-1, -1, -1};  // tRNS for colour
};

// rows: height rows, each packed as the PNG stores it (big-endian 16-bit samples, sub-byte samples
// from the high bits). Answers false when libpng refused.
bool writePng(const PngLayout& layout, const std::vector<std::vector<uint8_t>>& rows,
              std::vector<uint8_t>* out);
