// Writes a toolkit picture as a PNG file (8-bit RGBA, colours taken back from their
// premultiplied form), for the tools that save what the editor draws and the default skin's
// pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class WidgetPicture;

class CorePngw {
 public:
  // [any] The PNG bytes of a picture; empty when it cannot be encoded (an empty picture).
  static std::vector<uint8_t> encode(const WidgetPicture& picture);
  // [any] Writes the picture to a file; false (with a log line) when it cannot.
  static bool write(const WidgetPicture& picture, const std::string& path);
};
