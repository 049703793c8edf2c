/*
 * Parses one line of an LCD test script into a Command. Trailing CR and LF are dropped, and blank
 * lines and lines whose first non-blank is '#' give an empty Command and succeed. Otherwise the
 * first word picks the command, and the rest is split on blanks and checked for count and range.
 * key, wheel and vkey also build the CoreDevq events to post; the other kinds carry only their
 * numbers or cells, and on false, error holds a message for the user.
 */
#include "LcdScript.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "display/CoreDevq.h"

namespace {

constexpr int32_t kColumns = 58, kRows = 17;
constexpr int64_t kLongestWait = 3600000;    // one hour
constexpr int64_t kLargestWheel = 1000000;

// The empty check is needed because strtoll reads "" as 0 with end at the terminator; otherwise
// the whole text must be a base-10 number inside [low, high], and out stays unchanged on failure.
bool integer(const std::string& text, int64_t low, int64_t high, int32_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  out = static_cast<int32_t>(v);
  return true;
}

struct VirtualKey {
  const char* name;
  int32_t code;
  int32_t flag;  // word 2 of the key event
};
// Navigation keys carry kVirtualKey in the flag word; Backspace, Enter and Escape carry 0.
constexpr VirtualKey kVirtualKeys[] = {
    {"End", CoreDevq::kKeyEnd, CoreDevq::kVirtualKey},
    {"Home", CoreDevq::kKeyHome, CoreDevq::kVirtualKey},
    {"Left", CoreDevq::kKeyLeft, CoreDevq::kVirtualKey},
    {"Right", CoreDevq::kKeyRight, CoreDevq::kVirtualKey},
    {"Insert", CoreDevq::kKeyInsert, CoreDevq::kVirtualKey},
    {"Delete", CoreDevq::kKeyDelete, CoreDevq::kVirtualKey},
    {"Backspace", CoreDevq::kKeyBackspace, 0},
    {"Enter", CoreDevq::kKeyEnter, 0},
    {"Escape", CoreDevq::kKeyEscape, 0},
};

// strcasecmp makes vkey names ignore case, so 'left' matches Left; command names themselves are
// compared exactly.
bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

std::string LcdScript::virtualKeyNames() {
  std::string names;
  for (const VirtualKey& k : kVirtualKeys)
    names += (names.empty() ? "" : ", ") + std::string(k.name);
  return names;
}

bool LcdScript::parse(const std::string& raw, Command& command, std::string& error) {
  // Reset first, so a blank or comment line returns a default Command.
  command = Command{};
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == '#') return true;
  const size_t nameEnd = line.find_first_of(" \t", first);
  const std::string name =
      line.substr(first, nameEnd == std::string::npos ? std::string::npos : nameEnd - first);

  if (name == "key") {
    // The text is everything after the one blank that ends the name.
    const std::string text = nameEnd == std::string::npos ? "" : line.substr(nameEnd + 1);
    if (text.empty()) {
      error = "key needs a text";
      return false;
    }
    command.kind = Kind::kKey;
    // Each byte becomes one key event, read as unsigned char so bytes above 127 stay positive;
    // inner and trailing blanks are kept, so 'key a b' types three characters.
    for (unsigned char c : text) command.events.push_back({CoreDevq::kKey, c, 0, 0, 0});
    return true;
  }

  std::vector<std::string> args;
  {
    std::istringstream in(nameEnd == std::string::npos ? "" : line.substr(nameEnd));
    for (std::string a; in >> a;) args.push_back(a);
  }
  auto count = [&](size_t n, const char* usage) {
    if (args.size() == n) return true;
    error = std::string(name) + " takes " + usage;
    return false;
  };
  // Reads the cell from args[at] and args[at + 1]; callers run count first, so both exist, e.g.
  // click 58 3 fails since columns end at 57.
  auto cell = [&](size_t at, int32_t& column, int32_t& row) {
    if (integer(args[at], 0, kColumns - 1, column) && integer(args[at + 1], 0, kRows - 1, row))
      return true;
    error = name + ": no cell at column " + args[at] + ", row " + args[at + 1] +
            " (columns 0-57, rows 0-16)";
    return false;
  };

  if (name == "wait") {
    if (!count(1, "MS")) return false;
    if (!integer(args[0], 0, kLongestWait, command.number)) {
      error = "wait: '" + args[0] + "' is not a number of milliseconds from 0 to 3600000";
      return false;
    }
    command.kind = Kind::kWait;
    return true;
  }
  if (name == "refresh") {
    if (!count(1, "N")) return false;
    if (!integer(args[0], 1, 1000, command.number)) {
      error = "refresh: '" + args[0] + "' is not a number of refreshes from 1 to 1000";
      return false;
    }
    command.kind = Kind::kRefresh;
    return true;
  }
  if (name == "click") {
    if (!count(2, "COL ROW") || !cell(0, command.column, command.row)) return false;
    command.kind = Kind::kClick;
    return true;
  }
  if (name == "drag") {
    // Short-circuiting reports only the first bad cell.
    if (!count(4, "COL ROW COL2 ROW2") || !cell(0, command.column, command.row) ||
        !cell(2, command.column2, command.row2))
      return false;
    command.kind = Kind::kDrag;
    return true;
  }
  if (name == "wheel") {
    if (!count(1, "N")) return false;
    if (!integer(args[0], -kLargestWheel, kLargestWheel, command.number)) {
      error = "wheel: '" + args[0] + "' is not a whole distance from -1000000 to 1000000";
      return false;
    }
    command.kind = Kind::kWheel;
    // The event carries the signed distance as given.
    command.events.push_back({CoreDevq::kWheel, command.number, 0, 0, 0});
    return true;
  }
  if (name == "vkey") {
    if (!count(1, "NAME")) return false;
    for (const VirtualKey& k : kVirtualKeys) {
      if (!sameName(args[0], k.name)) continue;
      command.kind = Kind::kVirtualKey;
      command.events.push_back({CoreDevq::kKey, k.code, k.flag, 0, 0});
      return true;
    }
    error = "vkey: unknown key '" + args[0] + "' (" + virtualKeyNames() + ")";
    return false;
  }
  if (name == "menu") {
    if (!count(1, "N")) return false;
    if (!integer(args[0], 0, 1000000, command.number)) {
      error = "menu: '" + args[0] + "' is not a record number";
      return false;
    }
    command.kind = Kind::kMenu;
    return true;
  }
  if (name == "print") {
    if (!count(0, "no arguments")) return false;
    command.kind = Kind::kPrint;
    return true;
  }
  // Reached for any name not matched above, including differently cased ones such as 'Wait'.
  error = "unknown command '" + name + "'";
  return false;
}
