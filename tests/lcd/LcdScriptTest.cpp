// Script lines read as commands, and the malformed ones refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "LcdScript.h"
#include "display/CoreDevq.h"

namespace {

// Parses a line that must be accepted; on failure the message carries the line and the parser's
// reason, and the command is still returned so the caller's checks run.
LcdScript::Command parsed(const std::string& line) {
  LcdScript::Command c;
  std::string error;
  EXPECT_TRUE(LcdScript::parse(line, c, error)) << line << ": " << error;
  return c;
}

// Counterpart for lines that must be refused: answers the reason, so a test can compare it or
// ignore it when only the refusal matters.
std::string refused(const std::string& line) {
  LcdScript::Command c;
  std::string error;
  EXPECT_FALSE(LcdScript::parse(line, c, error)) << line;
  return error;
}

using Kind = LcdScript::Kind;
using Event = LcdScript::Event;

}  // namespace

TEST(LcdScriptTest, CommandsAndTheirArguments) {
  EXPECT_EQ(parsed("").kind, Kind::kNothing);
  EXPECT_EQ(parsed("   \t").kind, Kind::kNothing);
  // A comment line parses as nothing even when its text would be a valid command.
  EXPECT_EQ(parsed("  # click 1 2").kind, Kind::kNothing);
  // A trailing carriage return is accepted, so scripts with CRLF line ends read the same.
  LcdScript::Command c = parsed("wait 250\r");
  EXPECT_EQ(c.kind, Kind::kWait);
  EXPECT_EQ(c.number, 250);
  c = parsed("click 57 16");
  EXPECT_EQ(c.kind, Kind::kClick);
  EXPECT_EQ(c.column, 57);
  EXPECT_EQ(c.row, 16);
  c = parsed("  drag 1 2  30 4");
  EXPECT_EQ(c.kind, Kind::kDrag);
  EXPECT_EQ(c.column2, 30);
  EXPECT_EQ(c.row2, 4);
  c = parsed("wheel -3");
  ASSERT_EQ(c.events.size(), 1u);
  // A wheel turn is one event with first field 3 and the signed count, here -3, as its second.
  EXPECT_EQ(c.events[0], (Event{3, -3, 0, 0, 0}));
  c = parsed("menu 4");
  EXPECT_EQ(c.kind, Kind::kMenu);
  EXPECT_EQ(c.number, 4);
  EXPECT_EQ(parsed("print").kind, Kind::kPrint);
}

TEST(LcdScriptTest, KeysPostOneEventEach) {
  // Everything after "key " is typed as it stands, the '#' included, one event per character: a,
  // blank, #, b.
  LcdScript::Command c = parsed("key a #b");
  ASSERT_EQ(c.kind, Kind::kKey);
  ASSERT_EQ(c.events.size(), 4u);
  EXPECT_EQ(c.events[0], (Event{1, 'a', 0, 0, 0}));
  EXPECT_EQ(c.events[1], (Event{1, ' ', 0, 0, 0}));
  EXPECT_EQ(c.events[2], (Event{1, '#', 0, 0, 0}));
  EXPECT_EQ(parsed("key  x").events.size(), 2u);  // a leading blank of the text is typed
  // Key names match regardless of case; Backspace, Enter and Escape come out as plain characters
  // with flag 0, the others as virtual codes with flag 1.
  EXPECT_EQ(parsed("vkey Left").events[0],
            (Event{1, CoreDevq::kKeyLeft, CoreDevq::kVirtualKey, 0, 0}));
  EXPECT_EQ(parsed("vkey delete").events[0], (Event{1, 0x2E, 1, 0, 0}));
  EXPECT_EQ(parsed("vkey Home").events[0], (Event{1, 0x24, 1, 0, 0}));
  EXPECT_EQ(parsed("vkey Backspace").events[0], (Event{1, 8, 0, 0, 0}));
  EXPECT_EQ(parsed("vkey Enter").events[0], (Event{1, 13, 0, 0, 0}));
  EXPECT_EQ(parsed("vkey Escape").events[0], (Event{1, 27, 0, 0, 0}));
}

TEST(LcdScriptTest, MalformedLinesAreRefused) {
  EXPECT_EQ(refused("jump 3"), "unknown command 'jump'");
  // Command names are case-sensitive.
  EXPECT_EQ(refused("Print"), "unknown command 'Print'");
  refused("wait");
  refused("wait -1");
  refused("wait 10ms");
  refused("wait 3600001");
  // Columns run 0 to 57 and rows 0 to 16, so 58 and 17 fall outside.
  refused("click 58 0");
  refused("click 0 17");
  refused("click 1");
  refused("click 1 2 3");
  refused("drag 1 2 3");
  refused("drag 1 2 3 99");
  refused("wheel");
  refused("wheel 1.5");
  refused("key");
  refused("key ");
  refused("vkey PageUp");
  refused("vkey");
  refused("menu -1");
  refused("menu x");
  refused("print now");
}

TEST(LcdScriptTest, CellsArePointedAtTheirCentres) {
  // Cells are 6 pixels wide and 12 high, pointed at 6*col+3 and 12*row+6: column 57 gives 345, row
  // 16 gives 198.
  EXPECT_EQ(LcdScript::pixelX(0), 3);
  EXPECT_EQ(LcdScript::pixelY(0), 6);
  EXPECT_EQ(LcdScript::pixelX(57), 345);
  EXPECT_EQ(LcdScript::pixelY(16), 198);
}
