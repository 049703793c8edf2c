// The default skin: the built-in pictures written as PNG files and a ROM.XML that places them
// the way the built-in layout does, packed as a skin archive. An installation that carries it
// shows the same editor as one without a skin, through the skin reader and the PNG decoder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CoreDskn {
 public:
  static constexpr const char* kFileName = "DEFAULT.KRS";

  static std::string romXml();  // [any] the skin document
  // [any] Every picture the document names, with the built-in number it is drawn from.
  static std::vector<std::pair<std::string, int32_t>> pictures();
  // [control] Writes the archive (ROM.XML and the PNG pictures); false when it cannot.
  static bool write(const std::string& path);
};
