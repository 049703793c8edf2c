// The skin: every element of a full ROM.XML read back, the built-in skin of an empty or broken
// document, values that are no numbers or out of range held with one log line each, knobs,
// meters with thresholds and group mode, pad maps, and the skin archive itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/CoreLogr.h"
#include "docstore/CoreFsys.h"
#include "editor/CoreSkin.h"
#include "support/TempDir.h"

namespace {

// Pads the value with spaces, so every value read in these tests also checks that the reader trims
// surrounding whitespace: " Amber Glow " reads back as "Amber Glow".
std::string el(const std::string& tag, const std::string& value) {
  return "<" + tag + "> " + value + " </" + tag + ">";
}
// Adds no padding; used for elements that hold other elements.
std::string group(const std::string& tag, const std::string& inner) {
  return "<" + tag + ">" + inner + "</" + tag + ">";
}
std::string skinOf(const std::string& inner) { return group("SKIN", inner); }

// Formats a number the way the expected strings are written. std::to_string gives six decimals,
// then trailing zeros and a bare point are cut. So -0.5 goes from "-0.500000" to "-0.5", 40 from
// "40.000000" to "40", and 0 from "0.000000" through "0." to "0". Flags and sizes pass through
// double, so true prints as "1".
std::string n(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

// Points the process log at a folder of the test's own.
class SkinTest : public ::testing::Test {
 protected:
  // Saves the process-wide log level and folder, so the destructor can put them back for the tests
  // that follow.
  SkinTest() : savedLevel_(CoreLogr::level()), savedFolder_(CoreLogr::folder()) {
    CoreLogr::setFolder(CoreStrg(log_.folder().c_str()));
    CoreLogr::setLevel(1);
    newLog();  // lines kept from earlier tests while no log folder was known
  }
  ~SkinTest() override {
    CoreLogr::setLevel(savedLevel_);
    CoreLogr::setFolder(savedFolder_);
  }
  // The log written since the last call.
  std::string newLog() {
    // The log is a single file in the test's folder. Reading it and then removing it makes the
    // next call return only lines written after this one.
    const auto path = log_.path() / "Ostrel3.log";
    // Answers empty when nothing has been logged, since the file then does not exist.
    std::string text = std::filesystem::exists(path) ? log_.read("Ostrel3.log") : "";
    std::filesystem::remove(path);
    return text;
  }
  // The search resumes one character past each match, so overlapping occurrences are counted too.
  static size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  }

  // Declared first, so it is destroyed last, after the destructor body has pointed the log back at
  // the saved folder.
  TempDir log_;
  int16_t savedLevel_;
  CoreStrg savedFolder_;
};

// The full document has an XML declaration, CRLF line ends and a comment before SKIN. Tag names
// vary in case and padding (" DisplayX ", "element", "GainOut", "mix8"), and the expectations show
// they are still matched. The second font ELEMENT sets only FONT1, so the rest of that set keeps
// its defaults. "0,75" has a comma for the decimal point and is expected to read as 0.75.
// PROGRAM10's SEQUENCE 9999 is the top of its allowed range.
const std::string kFull =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<!-- a skin -->\r\n<SKIN>" +
    group("FONTS",
          group("ELEMENT", el("FONTNAME", "Amber Glow") + el("FONT1", "amber1.png") +
                               el("FONT2", "amber2.png") + el("FONTNEG", "amberneg.png")) +
              group("element", el("FONT1", "green1.png"))) +
    group("GLOBAL",
          el("BACKGROUND", "back.png") + el(" DisplayX ", "101") + el("DISPLAYY", "102") +
              el("DISPLAYTOP", "3") + el("DISPLAYBOTTOM", "4") + el("DISPLAYLEFT", "5") +
              el("DISPLAYRIGHT", "6") + el("DISPLAYADDX", "111") + el("DISPLAYADDY", "112") +
              el("DISPLAYADDTOP", "13") + el("DISPLAYADDBOTTOM", "14") +
              el("DISPLAYADDLEFT", "15") + el("DISPLAYADDRIGHT", "16") +
              el("DISPLAYADDCHARS", "40") +
              group("LEDOVERFLOW", el("LED", "over.png") + el("LEDX", "21") + el("LEDY", "22") +
                                       el("FRAMES", "5")) +
              group("LEDBYPASS", el("LED", "byon.png") + el("LEDX", "31") + el("LEDY", "32") +
                                     el("LEDOFF", "byoff.png") + el("LEDOFFX", "33") +
                                     el("LEDOFFY", "34"))) +
    group("SLIDERS",
          group("MIX1", el("SLIDER", "knob.png") + el("SLIDERMINX", "10") +
                            el("SLIDERMINY", "20") + el("SLIDERMAXX", "58") +
                            el("SLIDERMAXY", "68") + el("SLIDERHEIGHT", "40") +
                            el("KNOBMODE", "1") + el("DISPLAYADDCHARS", "6") +
                            el("DISPLAYADDX", "7") + el("DISPLAYADDY", "8") +
                            el("LEDTOP", "up.png") + el("LEDTOPX", "41") + el("LEDTOPY", "42") +
                            el("LEDBOTTOM", "down.png") + el("LEDBOTTOMX", "43") +
                            el("LEDBOTTOMY", "44")) +
              group("GainOut", el("SLIDER", "fader.png") + el("SLIDERMINX", "700") +
                                   el("SLIDERMINY", "50") + el("SLIDERMAXX", "720") +
                                   el("SLIDERMAXY", "250") + el("SLIDERHEIGHT", "180"))) +
    group("PADXY2",
          el("SLIDER", "dot.png") + el("SLIDERMINX", "300") + el("SLIDERMINY", "100") +
              el("SLIDERMAXX", "400") + el("SLIDERMAXY", "200") + el("CONTROLX", "MIX3") +
              el("CONTROLY", "mix8") +
              group("MAP", el("CONTROLX", "MIX5") + el("CONTROLY", "MIX6") +
                               group("MAP", el("SLIDERMINX", "300") + el("SLIDERMINY", "100") +
                                                el("CONTROLX", "0.25") + el("CONTROLY", "1")) +
                               group("MAP", el("SLIDERMINX", "400") + el("SLIDERMINY", "200") +
                                                el("CONTROLX", "0,75") + el("CONTROLY", "0")))) +
    group("SETUP",
          group("PROGRAM1", el("BUTTON", "p1.png") + el("BUTTONX", "500") +
                                el("BUTTONY", "240") + el("SEQUENCE", "17") +
                                el("LED", "p1led.png") + el("LEDX", "505") + el("LEDY", "230")) +
              group("PROGRAM10", el("SEQUENCE", "9999"))) +
    group("METERS",
          el("GROUPMODE", "1") +
              group("METER1", group("LED1", el("LED", "m1.png") + el("LEDX", "800") +
                                                el("LEDY", "20") + el("LEDDB", "-30")) +
                                  group("LED2", el("LED", "m2.png") + el("LEDX", "800") +
                                                    el("LEDY", "10") + el("LEDDB", "-0.5"))) +
              group("METER3", group("LED1", el("LED", "m3.png")))) +
    "</SKIN>";

// Each expectation is held as text, so numbers, flags and strings compare alike and a failure
// names its field.
struct Row {
  const char* field;
  std::string got;
  std::string want;
};

TEST_F(SkinTest, FullDocumentReadsEveryElement) {
  // Built straight from XML text, without an archive.
  const CoreSkin skin(kFull);
  ASSERT_TRUE(skin.loaded());
  const auto& g = skin.global();
  const auto& over = g.ledOverflow;
  const auto& bypass = g.ledBypass;
  const auto& mix1 = skin.slider(0);
  // Index 9 is GainOut and index 1 is MIX2; the empty-skin test shows index 8 is GainIn.
  const auto& gainOut = skin.slider(9);
  // Index 1 is PADXY2, and index 0 is PADXY1.
  const auto& pad = skin.pad(1);
  const auto& p1 = skin.programButton(0);
  const auto& meters = skin.meters();
  const auto& m1 = meters.meter[0];
  // Fields a set does not give keep defaults: the built-in set name and "NULL" for pictures.
  // fontSet(7) is past the two sets and answers the first. LEDBYPASS without FRAMES gets 3.
  // twoPictures is 1 only where LEDOFF is given. Absent coordinates read -1. CONTROLX MIX3 gives
  // control 2 and mix8 gives 7, so controls are zero-based. METER1's LEDs both carry LEDDB and
  // report thresholds; METER3's single LED has none and does not.
  const std::vector<Row> rows = {
      {"font sets", n(skin.fontSets().size()), "2"},
      {"FONTNAME", skin.fontSet(0).fontName.str(), "Amber Glow"},
      {"FONT1", skin.fontSet(0).font1.str(), "amber1.png"},
      {"FONT2", skin.fontSet(0).font2.str(), "amber2.png"},
      {"FONTNEG", skin.fontSet(0).fontNeg.str(), "amberneg.png"},
      {"set 2 FONTNAME", skin.fontSet(1).fontName.str(), "Ostrel Classic"},
      {"set 2 FONT1", skin.fontSet(1).font1.str(), "green1.png"},
      {"set 2 FONTNEG", skin.fontSet(1).fontNeg.str(), "NULL"},
      {"set 7 is set 1", skin.fontSet(7).fontName.str(), "Amber Glow"},
      {"BACKGROUND", g.background.str(), "back.png"},
      {"DISPLAYX", n(g.displayX), "101"},
      {"DISPLAYY", n(g.displayY), "102"},
      {"DISPLAYTOP", n(g.displayTop), "3"},
      {"DISPLAYBOTTOM", n(g.displayBottom), "4"},
      {"DISPLAYLEFT", n(g.displayLeft), "5"},
      {"DISPLAYRIGHT", n(g.displayRight), "6"},
      {"DISPLAYADDX", n(g.displayAddX), "111"},
      {"DISPLAYADDY", n(g.displayAddY), "112"},
      {"DISPLAYADDTOP", n(g.displayAddTop), "13"},
      {"DISPLAYADDBOTTOM", n(g.displayAddBottom), "14"},
      {"DISPLAYADDLEFT", n(g.displayAddLeft), "15"},
      {"DISPLAYADDRIGHT", n(g.displayAddRight), "16"},
      {"DISPLAYADDCHARS", n(skin.displayAddChars()), "40"},
      {"LEDOVERFLOW", n(over.present), "1"},
      {"LEDOVERFLOW/LED", over.led.str(), "over.png"},
      {"LEDOVERFLOW/LEDX", n(over.ledX), "21"},
      {"LEDOVERFLOW/LEDY", n(over.ledY), "22"},
      {"LEDOVERFLOW/FRAMES", n(over.frames), "5"},
      {"LEDOVERFLOW/LEDOFF", over.ledOff.str(), "NULL"},
      {"LEDOVERFLOW two pictures", n(over.twoPictures()), "0"},
      {"LEDBYPASS/LED", bypass.led.str(), "byon.png"},
      {"LEDBYPASS/LEDX", n(bypass.ledX), "31"},
      {"LEDBYPASS/LEDY", n(bypass.ledY), "32"},
      {"LEDBYPASS/FRAMES absent", n(bypass.frames), "3"},
      {"LEDBYPASS/LEDOFF", bypass.ledOff.str(), "byoff.png"},
      {"LEDBYPASS/LEDOFFX", n(bypass.ledOffX), "33"},
      {"LEDBYPASS/LEDOFFY", n(bypass.ledOffY), "34"},
      {"LEDBYPASS two pictures", n(bypass.twoPictures()), "1"},
      {"MIX1", n(mix1.present), "1"},
      {"MIX1/SLIDER", mix1.slider.str(), "knob.png"},
      {"MIX1/SLIDERMINX", n(mix1.sliderMinX), "10"},
      {"MIX1/SLIDERMINY", n(mix1.sliderMinY), "20"},
      {"MIX1/SLIDERMAXX", n(mix1.sliderMaxX), "58"},
      {"MIX1/SLIDERMAXY", n(mix1.sliderMaxY), "68"},
      {"MIX1/SLIDERHEIGHT", n(mix1.sliderHeight), "40"},
      {"MIX1/KNOBMODE", n(mix1.knobMode), "1"},
      {"MIX1/DISPLAYADDCHARS", n(mix1.displayAddChars), "6"},
      {"MIX1/DISPLAYADDX", n(mix1.displayAddX), "7"},
      {"MIX1/DISPLAYADDY", n(mix1.displayAddY), "8"},
      {"MIX1/LEDTOP", mix1.ledTop.str(), "up.png"},
      {"MIX1/LEDTOPX", n(mix1.ledTopX), "41"},
      {"MIX1/LEDTOPY", n(mix1.ledTopY), "42"},
      {"MIX1/LEDBOTTOM", mix1.ledBottom.str(), "down.png"},
      {"MIX1/LEDBOTTOMX", n(mix1.ledBottomX), "43"},
      {"MIX1/LEDBOTTOMY", n(mix1.ledBottomY), "44"},
      {"MIX2", n(skin.slider(1).present), "0"},
      {"GAINOUT", n(gainOut.present), "1"},
      {"GAINOUT/SLIDER", gainOut.slider.str(), "fader.png"},
      {"GAINOUT/SLIDERHEIGHT", n(gainOut.sliderHeight), "180"},
      {"GAINOUT/KNOBMODE absent", n(gainOut.knobMode), "0"},
      {"GAINOUT/LEDTOP absent", gainOut.ledTop.str(), "NULL"},
      {"GAINOUT/LEDTOPX absent", n(gainOut.ledTopX), "-1"},
      {"PADXY1", n(skin.pad(0).present), "0"},
      {"PADXY2", n(pad.present), "1"},
      {"PADXY2/SLIDER", pad.slider.str(), "dot.png"},
      {"PADXY2/SLIDERMINX", n(pad.sliderMinX), "300"},
      {"PADXY2/SLIDERMINY", n(pad.sliderMinY), "100"},
      {"PADXY2/SLIDERMAXX", n(pad.sliderMaxX), "400"},
      {"PADXY2/SLIDERMAXY", n(pad.sliderMaxY), "200"},
      {"PADXY2/CONTROLX", n(pad.controlX), "2"},
      {"PADXY2/CONTROLY", n(pad.controlY), "7"},
      {"PADXY2/MAP", n(pad.map.present), "1"},
      {"PADXY2/MAP/CONTROLX", n(pad.map.controlX), "4"},
      {"PADXY2/MAP/CONTROLY", n(pad.map.controlY), "5"},
      {"map points", n(pad.map.points.size()), "2"},
      {"MAP1/SLIDERMINX", n(pad.map.points.at(0).sliderMinX), "300"},
      {"MAP1/SLIDERMINY", n(pad.map.points.at(0).sliderMinY), "100"},
      {"MAP1/CONTROLX", n(pad.map.points.at(0).controlX), "0.25"},
      {"MAP1/CONTROLY", n(pad.map.points.at(0).controlY), "1"},
      {"MAP2/SLIDERMINX", n(pad.map.points.at(1).sliderMinX), "400"},
      {"MAP2/SLIDERMINY", n(pad.map.points.at(1).sliderMinY), "200"},
      {"MAP2/CONTROLX", n(pad.map.points.at(1).controlX), "0.75"},
      {"MAP2/CONTROLY", n(pad.map.points.at(1).controlY), "0"},
      {"PROGRAM1", n(p1.present), "1"},
      {"PROGRAM1/BUTTON", p1.button.str(), "p1.png"},
      {"PROGRAM1/BUTTONX", n(p1.buttonX), "500"},
      {"PROGRAM1/BUTTONY", n(p1.buttonY), "240"},
      {"PROGRAM1/SEQUENCE", n(p1.sequence), "17"},
      {"PROGRAM1/LED", p1.led.str(), "p1led.png"},
      {"PROGRAM1/LEDX", n(p1.ledX), "505"},
      {"PROGRAM1/LEDY", n(p1.ledY), "230"},
      {"PROGRAM2", n(skin.programButton(1).present), "0"},
      {"PROGRAM10/SEQUENCE", n(skin.programButton(9).sequence), "9999"},
      {"PROGRAM10/BUTTON absent", skin.programButton(9).button.str(), "NULL"},
      {"meters built in", n(meters.builtIn), "0"},
      {"GROUPMODE", n(meters.groupMode), "1"},
      {"METER1", n(m1.present), "1"},
      {"METER1 LEDs", n(m1.leds.size()), "2"},
      {"METER1/LED1/LED", m1.leds.at(0).led.str(), "m1.png"},
      {"METER1/LED1/LEDX", n(m1.leds.at(0).ledX), "800"},
      {"METER1/LED1/LEDY", n(m1.leds.at(0).ledY), "20"},
      {"METER1/LED1/LEDDB", n(m1.leds.at(0).ledDb), "-30"},
      {"METER1/LED2/LEDDB", n(m1.leds.at(1).ledDb), "-0.5"},
      {"METER1 thresholds", n(m1.thresholds()), "1"},
      {"METER2", n(meters.meter[1].present), "0"},
      {"METER3 LEDs", n(meters.meter[2].leds.size()), "1"},
      {"METER3/LED1/LEDDB absent", n(meters.meter[2].leds.at(0).ledDb), "-1"},
      {"METER3 thresholds", n(meters.meter[2].thresholds()), "0"},
  };
  // Every row is checked, even after an earlier failure, and the field name tells which one
  // failed.
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.field;
  // A well-formed document must not produce any error-marked line.
  EXPECT_EQ(newLog().find(CoreLogr::kErrorMark), std::string::npos);
}

// An empty SKIN is the built-in skin; so is every document that holds no SKIN element.
TEST_F(SkinTest, EmptySkinHasEveryDefault) {
  // A SKIN holding only a space still counts as loaded, unlike the documents without SKIN further
  // down.
  const CoreSkin skin(skinOf(" "));
  ASSERT_TRUE(skin.loaded());
  // Comparing with a default-constructed Model shows that every default below comes from Model's
  // own initialisers.
  EXPECT_EQ(skin.model(), CoreSkin::Model());
  const auto& g = skin.global();
  // Here DISPLAYADDCHARS defaults to 49 and FRAMES to 3. LED coordinates default to 0, while the
  // other coordinates and SLIDERHEIGHT default to -1. slider(10) is past the ten sliders and
  // answers an absent slider instead of failing. With no METERS section, the meters are the
  // built-in ones.
  const std::vector<Row> rows = {
      {"font sets", n(skin.fontSets().size()), "1"},
      {"FONTNAME", skin.fontSet(0).fontName.str(), "Ostrel Classic"},
      {"FONT1", skin.fontSet(0).font1.str(), "NULL"},
      {"FONT2", skin.fontSet(0).font2.str(), "NULL"},
      {"FONTNEG", skin.fontSet(0).fontNeg.str(), "NULL"},
      {"BACKGROUND", g.background.str(), "NULL"},
      {"DISPLAYX", n(g.displayX), "-1"},
      {"DISPLAYADDRIGHT", n(g.displayAddRight), "-1"},
      {"DISPLAYADDCHARS", n(skin.displayAddChars()), "49"},
      {"LEDOVERFLOW", n(g.ledOverflow.present), "0"},
      {"LEDOVERFLOW/LEDX", n(g.ledOverflow.ledX), "0"},
      {"LEDOVERFLOW/LEDY", n(g.ledOverflow.ledY), "0"},
      {"LEDOVERFLOW/FRAMES", n(g.ledOverflow.frames), "3"},
      {"LEDOVERFLOW/LEDOFFX", n(g.ledOverflow.ledOffX), "-1"},
      {"LEDBYPASS/LED", g.ledBypass.led.str(), "NULL"},
      {"GAININ", n(skin.slider(8).present), "0"},
      {"slider out of range", n(skin.slider(10).present), "0"},
      {"SLIDERHEIGHT", n(skin.slider(0).sliderHeight), "-1"},
      {"KNOBMODE", n(skin.slider(0).knobMode), "0"},
      {"PADXY1/CONTROLX", n(skin.pad(0).controlX), "-1"},
      {"PROGRAM1/SEQUENCE", n(skin.programButton(0).sequence), "-1"},
      {"meters built in", n(skin.meters().builtIn), "1"},
      {"GROUPMODE", n(skin.meters().groupMode), "0"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.field;
  // Each built-in meter is present with twelve LEDs, and none of them reports thresholds.
  for (const auto& meter : skin.meters().meter) {
    EXPECT_TRUE(meter.present);
    EXPECT_EQ(meter.leds.size(), 12u);
    EXPECT_FALSE(meter.thresholds());
  }
  EXPECT_EQ(newLog().find(CoreLogr::kErrorMark), std::string::npos);
}

TEST_F(SkinTest, DocumentsWithoutSkinGiveTheBuiltInSkinAndOneLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* line;
  };
  // "0" alone is logged as empty, not as lacking SKIN. A SKIN nested under another root is not
  // found, so only a root SKIN counts. A stray closing tag fails the whole read, even though a
  // valid SKIN follows it.
  const std::vector<Case> cases = {
      {"words", "no tags at all, just words", "holds no SKIN element"},
      {"nothing", "", "holds no SKIN element"},
      {"the dialect's nothing", "0", "is empty"},
      {"closing tag first", "</SKIN><SKIN><GLOBAL></GLOBAL></SKIN>",
       "cannot be read (a closing tag closes nothing)"},
      {"other root", "<OSTREL><GLOBAL>" + el("DISPLAYX", "5") + "</GLOBAL></OSTREL>",
       "holds no SKIN element"},
      {"nested skin", "<ROM>" + skinOf(group("GLOBAL", el("DISPLAYX", "5"))) + "</ROM>",
       "holds no SKIN element"},
      {"skin as text", "<ROM>SKIN</ROM>", "holds no SKIN element"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR<<>>", 20), "holds no SKIN element"},
  };
  for (const Case& c : cases) {
    const CoreSkin skin(c.text);
    // Every case is unloaded, yet it still answers the default model, 49 characters and no file
    // manager.
    EXPECT_FALSE(skin.loaded()) << c.name;
    EXPECT_EQ(skin.model(), CoreSkin::Model()) << c.name;
    EXPECT_EQ(skin.displayAddChars(), 49) << c.name;
    EXPECT_EQ(skin.fileManager(), nullptr) << c.name;
    const std::string log = newLog();
    // Each case must write exactly this line once, and no other error-marked line.
    const std::string line = std::string("skin ROM.XML ") + c.line + ", the built-in skin is used\n";
    EXPECT_EQ(count(log, line), 1u) << c.name << "\n" << log;
    EXPECT_EQ(count(log, CoreLogr::kErrorMark), 1u) << c.name << "\n" << log;
  }
}

TEST_F(SkinTest, BadValuesKeepTheirDefaultOrAreHeldWithOneLine) {
  using Get = std::function<double(const CoreSkin&)>;
  struct Case {
    std::string skin;  // inside SKIN
    Get get;
    double want;
    const char* line;  // the log line's text after "skin "; "" when nothing is logged
  };
  // The getters return double, so int fields, flags turned into 0 or 1, and double fields all
  // compare against one want column.
  const Get displayX = [](const CoreSkin& s) { return s.global().displayX; };
  const Get addChars = [](const CoreSkin& s) { return s.displayAddChars(); };
  const Get frames = [](const CoreSkin& s) { return s.global().ledBypass.frames; };
  const Get mix2 = [](const CoreSkin& s) { return s.slider(1).sliderHeight; };
  const Get seq = [](const CoreSkin& s) { return s.programButton(4).sequence; };
  auto global = [](const std::string& inner) { return group("GLOBAL", inner); };
  auto bypass = [](const std::string& inner) {
    return group("GLOBAL", group("LEDBYPASS", inner));
  };
  auto slider = [](const std::string& inner) { return group("SLIDERS", group("MIX2", inner)); };
  auto button = [](const std::string& inner) { return group("SETUP", group("PROGRAM5", inner)); };
  // Out-of-range numbers go to the nearer bound with one line: 1e300 and a 20-digit integer both
  // give 8192, and -40 gives -1. "12.9px" reads its leading number, truncated to 12, without a
  // line. An empty value keeps its default silently, and "nan" counts as not a number.
  // DISPLAYADDCHARS of 0 or below silently means 49, while above 58 is cut to 58. FRAMES below 1
  // becomes 1, but SLIDERHEIGHT 0 falls back to -1. SLIDERMAXY below SLIDERMINY takes SLIDERMINY.
  // SEQUENCE outside 0..9999 becomes -1 rather than a bound.
  const std::vector<Case> cases = {
      {global(el("DISPLAYX", "left")), displayX, -1,
       "GLOBAL/DISPLAYX left is not a number, -1 used"},
      {global(el("DISPLAYX", "1e300")), displayX, 8192,
       "GLOBAL/DISPLAYX 1e300 is out of range -1..8192, 8192 used"},
      {global(el("DISPLAYX", "99999999999999999999")), displayX, 8192,
       "GLOBAL/DISPLAYX 99999999999999999999 is out of range -1..8192, 8192 used"},
      {global(el("DISPLAYX", "-40")), displayX, -1,
       "GLOBAL/DISPLAYX -40 is out of range -1..8192, -1 used"},
      {global(el("DISPLAYX", "-1")), displayX, -1, ""},
      {global(el("DISPLAYX", "12.9px")), displayX, 12, ""},
      {global(el("DISPLAYX", "")), displayX, -1, ""},
      {global(el("DISPLAYX", "nan")), displayX, -1, "GLOBAL/DISPLAYX nan is not a number, -1 used"},
      {global(el("DISPLAYADDCHARS", "0")), addChars, 49, ""},
      {global(el("DISPLAYADDCHARS", "-3")), addChars, 49, ""},
      {global(el("DISPLAYADDCHARS", "58")), addChars, 58, ""},
      {global(el("DISPLAYADDCHARS", "500")), addChars, 58,
       "GLOBAL/DISPLAYADDCHARS 500 is above 58, 58 used"},
      {global(el("DISPLAYADDCHARS", "wide")), addChars, 49,
       "GLOBAL/DISPLAYADDCHARS wide is not a number, 49 used"},
      {bypass(el("FRAMES", "0")), frames, 1,
       "GLOBAL/LEDBYPASS/FRAMES 0 is out of range 1..8192, 1 used"},
      {bypass(el("FRAMES", "-12")), frames, 1,
       "GLOBAL/LEDBYPASS/FRAMES -12 is out of range 1..8192, 1 used"},
      {bypass(el("FRAMES", "three")), frames, 3,
       "GLOBAL/LEDBYPASS/FRAMES three is not a number, 3 used"},
      {bypass(el("LEDX", "-5")), [](const CoreSkin& s) { return s.global().ledBypass.ledX; }, 0,
       "GLOBAL/LEDBYPASS/LEDX -5 is out of range 0..8192, 0 used"},
      {slider(el("SLIDERHEIGHT", "0")), mix2, -1,
       "SLIDERS/MIX2/SLIDERHEIGHT 0 is out of range 1..8192, -1 used"},
      {slider(el("SLIDERMINY", "90") + el("SLIDERMAXY", "30")),
       [](const CoreSkin& s) { return s.slider(1).sliderMaxY; }, 90,
       "SLIDERS/MIX2/SLIDERMAXY 30 is below SLIDERMINY 90, 90 used"},
      {slider(el("KNOBMODE", "yes")), [](const CoreSkin& s) { return s.slider(1).knobMode; }, 0,
       "SLIDERS/MIX2/KNOBMODE yes is not a number, 0 used"},
      {slider(el("SLIDER", "../../outside.png")),
       [](const CoreSkin& s) { return CoreSkin::isPicture(s.slider(1).slider) ? 1 : 0; }, 0,
       "SLIDERS/MIX2/SLIDER ../../outside.png names a file outside the skin folder, NULL used"},
      {button(el("SEQUENCE", "10000")), seq, -1,
       "SETUP/PROGRAM5/SEQUENCE 10000 is out of range 0..9999, -1 used"},
      {button(el("SEQUENCE", "-7")), seq, -1,
       "SETUP/PROGRAM5/SEQUENCE -7 is out of range 0..9999, -1 used"},
      {button(el("SEQUENCE", "-1")), seq, -1, ""},
      {button(el("SEQUENCE", "12abc")), seq, 12, ""},
      {group("PADXY1", el("CONTROLX", "GAININ")),
       [](const CoreSkin& s) { return s.pad(0).controlX; }, -1,
       "PADXY1/CONTROLX GAININ names no mix control (MIX1 .. MIX8), none used"},
      {group("PADXY1", el("CONTROLY", "MIX9")),
       [](const CoreSkin& s) { return s.pad(0).controlY; }, -1,
       "PADXY1/CONTROLY MIX9 names no mix control (MIX1 .. MIX8), none used"},
      {group("METERS", el("GROUPMODE", "all")),
       [](const CoreSkin& s) { return s.meters().groupMode; }, 0,
       "METERS/GROUPMODE all is not a number, 0 used"},
      {group("METERS", group("METER2", group("LED1", el("LEDDB", "loud")))),
       [](const CoreSkin& s) { return s.meters().meter[1].leds.at(0).hasLedDb ? 1 : 0; }, 0,
       "METERS/METER2/LED1/LEDDB loud is not a number, -1 used"},
      {group("FONTS", el("ELEMENT", "")),
       [](const CoreSkin& s) { return static_cast<double>(s.fontSets().size()); }, 1, ""},
      {group("FONTS", "<X>1</X>"),
       [](const CoreSkin& s) { return static_cast<double>(s.fontSets().size()); }, 1,
       "FONTS holds no ELEMENT, the built-in font set used"},
  };
  // Each case gets a fresh skin and reads only the log lines that skin wrote.
  for (const Case& c : cases) {
    const CoreSkin skin(skinOf(c.skin));
    ASSERT_TRUE(skin.loaded()) << c.skin;
    EXPECT_EQ(c.get(skin), c.want) << c.skin;
    const std::string log = newLog();
    // An empty line means no error-marked line at all. Otherwise exactly the given line, prefixed
    // by the error mark and " skin ", appears once and nothing else is marked.
    if (*c.line) {
      EXPECT_EQ(count(log, std::string(CoreLogr::kErrorMark) + " skin " + c.line + "\n"), 1u)
          << c.skin << "\n" << log;
      EXPECT_EQ(count(log, CoreLogr::kErrorMark), 1u) << c.skin << "\n" << log;
    } else {
      EXPECT_EQ(log.find(CoreLogr::kErrorMark), std::string::npos) << c.skin << "\n" << log;
    }
  }
}

// Lists longer than their limits, and one value line for each of more bad values than the log
// takes one by one.
TEST_F(SkinTest, LongListsAndManyBadValuesAreCut) {
  std::string fonts, leds, points, bad;
  // 105 font sets against a limit of 100.
  for (int i = 0; i < 105; ++i) fonts += group("ELEMENT", el("FONTNAME", "set" + std::to_string(i)));
  // 70 LEDs on METER4 against a limit of 64, so 70 - 64 = 6 are ignored.
  for (int i = 1; i <= 70; ++i) leds += group("LED" + std::to_string(i), el("LEDDB", "-3"));
  // 300 points in one MAP against a limit of 256. SLIDERMINX set to the index shows which point is
  // kept last: 255.
  for (int i = 0; i < 300; ++i) points += group("MAP", el("SLIDERMINX", std::to_string(i)));
  // Forty DISPLAYX elements in one GLOBAL; later ones replace earlier ones, so only x39 is judged.
  for (int i = 0; i < 40; ++i) bad += el("DISPLAYX", "x" + std::to_string(i));
  // METER1 has no LED3, so LED4 after the gap is dropped and only LED1 and LED2 remain.
  const CoreSkin skin(skinOf(group("FONTS", fonts) +
                             group("METERS", group("METER4", leds) +
                                                 group("METER1", group("LED1", "") +
                                                                     group("LED2", "") +
                                                                     group("LED4", ""))) +
                             group("PADXY1", group("MAP", points)) + group("GLOBAL", bad)));
  ASSERT_TRUE(skin.loaded());
  EXPECT_EQ(skin.fontSets().size(), 100u);
  EXPECT_EQ(skin.fontSet(99).fontName.str(), "set99");
  EXPECT_EQ(skin.meters().meter[3].leds.size(), 64u);
  EXPECT_EQ(skin.meters().meter[0].leds.size(), 2u);
  EXPECT_EQ(skin.pad(0).map.points.size(), 256u);
  EXPECT_EQ(skin.pad(0).map.points.back().sliderMinX, 255);
  const std::string log = newLog();
  const std::string mark = std::string(CoreLogr::kErrorMark) + " skin ";
  EXPECT_EQ(count(log, mark + "FONTS holds 105 ELEMENT entries, the first 100 used\n"), 1u) << log;
  EXPECT_EQ(count(log, mark + "METERS/METER4 holds more than 64 LEDs, 6 ignored\n"), 1u) << log;
  EXPECT_EQ(count(log, mark + "METERS/METER1 has no LED3, 1 LEDs numbered after it ignored\n"), 1u)
      << log;
  EXPECT_EQ(count(log, mark + "PADXY1/MAP holds 300 points, the first 256 used\n"), 1u) << log;
  // Only the last of the 40 DISPLAYX elements counts: one value line for it.
  EXPECT_EQ(count(log, "GLOBAL/DISPLAYX x39 is not a number"), 1u) << log;
  // Five marked lines: the four cut lists plus the one DISPLAYX value.
  EXPECT_EQ(count(log, CoreLogr::kErrorMark), 5u) << log;

  // 40 bad values in different places: 32 lines, then one line with the count of the rest.
  std::string many;
  // 10 buttons with 4 bad coordinates each make 40 bad values. The log takes 32 of them one by one
  // and sums the other 8 in a single line.
  for (int i = 1; i <= 10; ++i)
    many += group("PROGRAM" + std::to_string(i), el("BUTTONX", "a") + el("BUTTONY", "b") +
                                                     el("LEDX", "c") + el("LEDY", "d"));
  // This skin is built only for the log it writes.
  const CoreSkin flood(skinOf(group("SETUP", many)));
  const std::string floodLog = newLog();
  EXPECT_EQ(count(floodLog, " is not a number, -1 used\n"), 32u) << floodLog;
  EXPECT_EQ(count(floodLog, "skin: 8 more values held or ignored, not logged one by one\n"), 1u)
      << floodLog;
}

TEST_F(SkinTest, KnobModeMakesAKnobWithFramesFromTheStrip) {
  struct Case {
    std::string knobMode;  // "" leaves KNOBMODE out
    bool knob;
  };
  // The cases show that any nonzero mode makes a knob, -1 included. 0.4 counts as 0, while 2.7
  // counts as nonzero.
  const std::vector<Case> cases = {{"", false}, {"0", false}, {"1", true},
                                   {"-1", true}, {"2.7", true}, {"0.4", false}};
  for (const Case& c : cases) {
    const std::string mode = c.knobMode.empty() ? "" : el("KNOBMODE", c.knobMode);
    const CoreSkin skin(skinOf(group(
        "SLIDERS", group("MIX4", el("SLIDERMINY", "100") + el("SLIDERMAXY", "148") + mode))));
    EXPECT_EQ(skin.slider(3).isKnob(), c.knob) << c.knobMode;
    // MIX3 is absent from every case, so it is never a knob.
    EXPECT_FALSE(skin.slider(2).isKnob());
  }
  CoreSkin::Slider s;
  s.sliderMinY = 100;
  s.sliderMaxY = 148;
  // The control height is SLIDERMAXY - SLIDERMINY: 148 - 100 = 48.
  EXPECT_EQ(s.controlHeight(), 48);
  // The frame count is the strip height over the control height: 3072 / 48 = 64, and 100 / 48 = 2
  // by integer division. For 20 / 48, which would give 0, at least one frame is answered.
  EXPECT_EQ(s.knobFrames(3072), 64);  // a 48-pixel knob on a 3072-pixel strip
  EXPECT_EQ(s.knobFrames(100), 2);
  EXPECT_EQ(s.knobFrames(20), 1);  // a strip shorter than the knob: one frame
  // With kNone as a bound there is no height, and one frame is answered.
  s.sliderMaxY = CoreSkin::kNone;
  EXPECT_EQ(s.knobFrames(3072), 1);  // no height: one frame
}

TEST_F(SkinTest, MetersReadThresholdsAndGroupMode) {
  auto led = [](int i, const std::string& db) {
    return group("LED" + std::to_string(i),
                 el("LED", "m.png") + el("LEDX", std::to_string(10 * i)) + el("LEDY", "5") +
                     (db.empty() ? "" : el("LEDDB", db)));
  };
  struct Case {
    const char* name;
    std::string meters;  // the METERS section, or "" for none
    bool builtIn, group;
    std::vector<int> ledCounts;   // per meter, -1 for an absent meter
    std::vector<int> thresholds;  // per meter
  };
  // An empty METERS section is not built-in and has no meter present, so an explicit section
  // switches the built-in meters off. GROUPMODE -2 turns group mode on just as 1 does. The
  // thresholds cases show that LEDDB on the last LED turns thresholds on, while LEDDB only on the
  // first does not.
  const std::vector<Case> cases = {
      {"no METERS", "", true, false, {12, 12, 12, 12}, {0, 0, 0, 0}},
      {"empty METERS", group("METERS", " "), false, false, {-1, -1, -1, -1}, {0, 0, 0, 0}},
      {"METER1 and METER3, group",
       group("METERS", el("GROUPMODE", "1") + group("METER1", led(1, "-20") + led(2, "-6")) +
                           group("METER3", led(1, "") + led(2, "") + led(3, ""))),
       false, true, {2, -1, 3, -1}, {1, 0, 0, 0}},
      {"threshold only on the first LED",
       group("METERS", el("GROUPMODE", "0") + group("METER2", led(1, "-20") + led(2, ""))), false,
       false, {-1, 2, -1, -1}, {0, 0, 0, 0}},
      {"threshold only on the last LED",
       group("METERS", el("GROUPMODE", "-2") + group("METER4", led(1, "") + led(2, "-3"))), false,
       true, {-1, -1, -1, 2}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const CoreSkin skin(skinOf(c.meters));
    const auto& meters = skin.meters();
    EXPECT_EQ(meters.builtIn, c.builtIn) << c.name;
    EXPECT_EQ(meters.group(), c.group) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      const auto& meter = meters.meter[i];
      // A count of -1 stands for an absent meter, which is expected to have no LEDs.
      EXPECT_EQ(meter.present, c.ledCounts[i] >= 0) << c.name << " meter " << i;
      EXPECT_EQ(static_cast<int>(meter.leds.size()), c.ledCounts[i] >= 0 ? c.ledCounts[i] : 0)
          << c.name << " meter " << i;
      EXPECT_EQ(meter.thresholds(), c.thresholds[i] != 0) << c.name << " meter " << i;
    }
  }
  // An LED without LEDDB counts as -1 dB; positions and pictures are kept per LED.
  const CoreSkin skin(skinOf(group("METERS", group("METER2", led(1, "") + led(2, "-12.5")))));
  const auto& leds = skin.meters().meter[1].leds;
  ASSERT_EQ(leds.size(), 2u);
  EXPECT_EQ(leds[0].ledDb, -1.0);
  EXPECT_FALSE(leds[0].hasLedDb);
  EXPECT_EQ(leds[1].ledDb, -12.5);
  EXPECT_TRUE(leds[1].hasLedDb);
  // LED2's LEDX is 10 * 2.
  EXPECT_EQ(leds[1].ledX, 20);
  EXPECT_EQ(leds[1].led.str(), "m.png");
}

TEST_F(SkinTest, PadMapPointsAreReadInOrderWithValuesHeldToControlRange) {
  // The MAP elements nested inside the outer MAP are its points, in order. A MAP holding only text
  // still makes a point. Map CONTROLX and CONTROLY values are held to 0..1: 1.5 becomes 1, -0.25
  // becomes 0, and "half" becomes 0 as not a number.
  const CoreSkin skin(skinOf(group(
      "PADXY1",
      el("CONTROLX", "MIX1") + el("CONTROLY", "MIX2") +
          group("MAP", el("CONTROLX", "MIX7") + el("CONTROLY", "MIX8") +
                           group("MAP", el("SLIDERMINX", "10") + el("SLIDERMINY", "20") +
                                            el("CONTROLX", "0.1") + el("CONTROLY", "0.9")) +
                           "<MAP>text only</MAP>" +
                           group("MAP", el("SLIDERMINX", "30") + el("CONTROLX", "1.5") +
                                            el("CONTROLY", "-0.25")) +
                           group("MAP", el("CONTROLX", "half"))))));
  const auto& pad = skin.pad(0);
  ASSERT_TRUE(pad.present);
  // MIX1 gives control 0 and MIX2 gives 1; the MAP's MIX7 and MIX8 give 6 and 7.
  EXPECT_EQ(pad.controlX, 0);
  EXPECT_EQ(pad.controlY, 1);
  ASSERT_TRUE(pad.map.present);
  EXPECT_EQ(pad.map.controlX, 6);
  EXPECT_EQ(pad.map.controlY, 7);
  // "<MAP>text only</MAP>" is an element holding text: a point with every field at its default.
  const std::vector<CoreSkin::MapPoint> want = {
      {10, 20, 0.1, 0.9}, {-1, -1, 0.0, 0.0}, {30, -1, 1.0, 0.0}, {-1, -1, 0.0, 0.0}};
  // As the first point shows, the fields follow SLIDERMINX, SLIDERMINY, CONTROLX, CONTROLY. A
  // missing slider coordinate is -1, and a missing control value is 0.
  EXPECT_EQ(pad.map.points, want);
  const std::string log = newLog();
  // Log paths number the points from 1, counting the text-only point, so the 1.5 point is MAP3.
  EXPECT_NE(log.find("skin PADXY1/MAP/MAP3/CONTROLX 1.5 is out of range 0..1, 1 used\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("skin PADXY1/MAP/MAP3/CONTROLY -0.25 is out of range 0..1, 0 used\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("skin PADXY1/MAP/MAP4/CONTROLX half is not a number, 0 used\n"),
            std::string::npos)
      << log;
  // A pad without MAP has none.
  EXPECT_FALSE(CoreSkin(skinOf(group("PADXY2", el("CONTROLX", "MIX1")))).pad(1).map.present);
}

// The skin archive: ROM.XML read from it and its items kept for the pictures until released;
// anything else leaves the built-in skin and says why in one line.
TEST_F(SkinTest, ArchiveIsReadOrTheBuiltInSkinIsUsed) {
  TempDir dir;
  // Builds a skin archive from named items registered by exact name and answers its path inside
  // the temporary folder.
  auto archive = [&](const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& items) {
    CoreFsys fs(nullptr);
    for (const auto& [item, bytes] : items)
      fs.setData(fs.registerExact(CoreStrg(item.c_str())), bytes.data(),
                 static_cast<int32_t>(bytes.size()), CoreStrg(""));
    // Saving must succeed, or the case would be testing a file that does not exist.
    EXPECT_TRUE(fs.saveArchive(CoreStrg((dir.folder() + name).c_str())));
    return dir.folder() + name;
  };
  // ROM.XML names BACK.PNG, while the good archive stores back.png. The later available() check
  // expects the item to be found under the other case.
  const std::string rom = skinOf(group("GLOBAL", el("BACKGROUND", "BACK.PNG") +
                                                     el("DISPLAYADDCHARS", "30")));
  struct Case {
    const char* name;
    std::string path;
    bool loaded;
    const char* line;  // "" when nothing is logged
  };
  // A folder path gives no skin and no error line. A missing file, and a plain XML file that is
  // not an archive, both report that the archive cannot be read. An archive with only XROM.XML
  // shows that ROM.XML must match its whole name. A broken ROM.XML logs the same line as broken
  // text given directly.
  const std::vector<Case> cases = {
      {"good", archive("GOOD.KRS", {{"back.png", "not really a picture"}, {"ROM.XML", rom}}),
       true, ""},
      {"missing", dir.folder() + "GONE.KRS", false, "skin archive cannot be read ("},
      {"folder", dir.folder(), false, ""},  // no skin is no error
      {"no ROM.XML", archive("BARE.KRS", {{"XROM.XML", rom}, {"BACK.PNG", "x"}}), false,
       "skin archive holds no ROM.XML, the built-in skin is used: "},
      {"broken ROM.XML", archive("BROKEN.KRS", {{"ROM.XML", "</SKIN>"}}), false,
       "skin ROM.XML cannot be read"},
      {"not an archive", dir.write("PLAIN.KRS", rom), false, "skin archive cannot be read ("},
  };
  for (const Case& c : cases) {
    // Drops lines written while the archives were built, so the next read holds only this skin's
    // lines.
    newLog();
    CoreSkin skin(nullptr, CoreStrg(c.path.c_str()), nullptr);
    const std::string log = newLog();
    EXPECT_EQ(skin.path().str(), c.path) << c.name;
    EXPECT_EQ(skin.loaded(), c.loaded) << c.name;
    // 30 comes from the archive's ROM.XML, and 49 is the default.
    EXPECT_EQ(skin.displayAddChars(), c.loaded ? 30 : 49) << c.name;
    EXPECT_EQ(skin.fileManager() != nullptr, c.loaded) << c.name;
    if (*c.line)
      EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
    else
      EXPECT_EQ(log.find(CoreLogr::kErrorMark), std::string::npos) << c.name << "\n" << log;
    if (!c.loaded) {
      EXPECT_EQ(skin.model(), CoreSkin::Model()) << c.name;
      continue;
    }
    CoreFsys* files = skin.fileManager();
    // The base folder is the folder holding the archive, not the archive's own path.
    EXPECT_EQ(files->baseFolder().str(), dir.folder());
    EXPECT_TRUE(files->available(CoreStrg("BACK.PNG")));
    EXPECT_EQ(skin.global().background.str(), "BACK.PNG");
    // Releasing drops the file manager, but the parsed model stays.
    skin.releaseFileManager();
    EXPECT_EQ(skin.fileManager(), nullptr);
    EXPECT_EQ(skin.global().background.str(), "BACK.PNG");  // the parsed skin stays
  }
}

}  // namespace
