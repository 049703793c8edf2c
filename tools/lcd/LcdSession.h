// One instance of the plug-in made in this process the way a host makes it, with one editor
// open: the session reaches the display only through the instance's property interface, as the
// editor does (editor count, character image, display events, pointer record, menu records and
// choice), and hears the editor updates through a change listener of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/CoreDevq.h"

class CoreLswr;
class CoreOstr;
namespace vst {
struct AEffect;
}

class LcdSession {
 public:
  using Record = std::array<uint8_t, 52>;

  // [gui] Creates, opens and resumes the instance (44100 Hz, blocks of 512) and opens an editor
  // on it; with `frozen` the display keeps a fixed clock and fixed readings. Null with a message
  // when no usable instance can be made.
  static std::unique_ptr<LcdSession> open(bool frozen, std::string& error);
  ~LcdSession();  // closes the editor, then the instance
  LcdSession(const LcdSession&) = delete;
  LcdSession& operator=(const LcdSession&) = delete;

  bool image(std::vector<double>& values);        // [gui] property 100104
  void post(const CoreDevq::Event& event);        // [gui] property 100100
  void setPointer(int32_t x, int32_t y, bool held);  // [gui] property 100101
  bool records(std::vector<Record>& list);        // [gui] property 100107
  bool choose(const Record& record);              // [gui] property 100108
  bool blinks(int32_t column, int32_t row) const;  // [gui] the grid cell's blink flag
  // [gui] Opens the editor on a memory platform, runs one update and writes what its window
  // would show as a PNG file; false with a message when it cannot.
  bool editorPicture(const std::string& path, std::string& error);
  // [gui] Returns once the display has run a whole refresh that began after this call (the
  // editor updates that follow each refresh tell), or after a few seconds without one.
  void waitRefresh();

 private:
  LcdSession() = default;
  int32_t updates() const { return updates_.load(); }

  vst::AEffect* effect_ = nullptr;
  CoreOstr* instance_ = nullptr;
  std::unique_ptr<CoreLswr> worker_;
  std::atomic<int32_t> updates_{0};
};
