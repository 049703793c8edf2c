// Pieces every test of the plug-in through the VST interface needs: where the plug-in is, and
// host chunks made from and read as text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace shelltest {

// The plug-in under test: OSTREL_PLUGIN (CTest sets it), else the build's own.
inline std::string pluginPath() {
  const char* p = std::getenv("OSTREL_PLUGIN");
  return p ? p : "build/vst/Ostrel3.so";
}

// A chunk holding text and its NUL.
inline std::vector<uint8_t> chunkOf(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// The chunk a host restores to select library location n.
inline std::vector<uint8_t> selectChunk(int location) {
  return chunkOf("<SETUP><SELECTEDPROGRAM> " + std::to_string(location) +
                 " </SELECTEDPROGRAM></SETUP>");
}

// The text of a chunk up to its first NUL.
inline std::string chunkText(const std::vector<uint8_t>& chunk) {
  return std::string(chunk.begin(), std::find(chunk.begin(), chunk.end(), uint8_t{0}));
}

}  // namespace shelltest
