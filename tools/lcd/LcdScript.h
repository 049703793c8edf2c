// One line of an ostrel-lcd script read as a command. A line is blank, a comment (its first
// non-blank character is '#'), or a command name followed by its arguments:
//   wait MS | click COL ROW | drag COL ROW COL2 ROW2 | wheel N | key TEXT | vkey NAME | menu N |
//   print
// `key` takes the rest of the line after one separating blank as its text, blanks included.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class LcdScript {
 public:
  enum class Kind { kNothing, kWait, kRefresh, kClick, kDrag, kWheel, kKey, kVirtualKey, kMenu, kPrint };
  using Event = std::array<int32_t, 5>;  // a display event as the editor posts it

  struct Command {
    Kind kind = Kind::kNothing;
    int32_t number = 0;                // wait: milliseconds; wheel: distance; menu: record
    int32_t column = 0, row = 0;       // click, drag: the cell pressed
    int32_t column2 = 0, row2 = 0;     // drag: the cell released
    std::vector<Event> events;         // wheel, key, vkey: what to post
  };

  // [any] Reads one line; false with a message (no line number) when it is malformed.
  static bool parse(const std::string& line, Command& command, std::string& error);
  // [any] The names vkey takes, as the help lists them.
  static std::string virtualKeyNames();
  // [any] Pixel position of a cell's centre, as a 6 × 12 font places it.
  static int32_t pixelX(int32_t column) { return column * 6 + 3; }
  static int32_t pixelY(int32_t row) { return row * 12 + 6; }
};
