/*
 * Turns a skin document's text into a CoreSkin::Model. read parses the XML, finds the SKIN element
 * and hands it to a fresh reader, whose read* methods each walk one section and fill the matching
 * part of the model through the field helpers integer, pixel, real, picture and mixControl. Each
 * helper turns a missing or bad value into a default and sends its complaint through report.
 * report counts lines in lines_ and unreported_, so reportRest can sum up what was held back. A
 * reader lives for one document only, so the line limit starts afresh with each call to read.
 */
#include "editor/CoreSkrd.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"

namespace {

// The full int32 range is passed as low or high where a field has no bound on that side; integer
// then names such a range as "above" or "below" a single bound in its log line.
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
// LEDDB: a level in dB; anything beyond these is no level a meter can show.
constexpr double kMinDb = -1000.0;
constexpr double kMaxDb = 1000.0;
// How much of a value as written a log line repeats.
constexpr int32_t kShownChars = 40;

// The last child of that name (trimmed, upper-cased) that is an element; a text leaf of that
// name, which is all a stray word in a section makes, is not one.
const CoreXnod* element(const CoreXnod& node, const CoreStrg& tag) {
  // The tag gets the same normalized key as each child's name, so "fonts", " FONTS " and "FONTS"
  // all match.
  const CoreStrg key = tag.key();
  // Walking from the end makes the last of several same-named elements win: two DISPLAYX entries
  // give the second one's value.
  for (int32_t i = node.childCount() - 1; i >= 0; --i) {
    const CoreXnod* c = node.child(i);
    if (!c->isText() && c->name().key() == key) return c;
  }
  return nullptr;
}

// The value of the element, trimmed. An element that is missing, holds exactly "0" (the
// dialect's own "no value") or holds only blanks gives no value.
bool valueOf(const CoreXnod& node, const char* tag, CoreStrg* text) {
  const CoreXnod* e = element(node, CoreStrg(tag));
  if (!e) return false;
  const CoreStrg v = e->value();
  // The "0" test comes before trimming, so " 0 " trims to "0" and is then read as a number rather
  // than as no value.
  if (v == "0") return false;
  *text = v.trim();
  return !text->empty();
}

// A value that begins with a number (',' read as '.', the rest ignored, C rules); NaN is none.
bool number(const CoreStrg& text, double* value) {
  // Example: "12,5px" becomes "12.5px", parses as 12.5 and the "px" is ignored; "px12" reads no
  // digits and fails the end check.
  const CoreStrg t = text.replaceChar(',', '.');
  char* end = nullptr;
  const double v = parseCLocale(t.text(), &end);
  if (end == t.text() || std::isnan(v)) return false;
  *value = v;
  return true;
}

// A value as a log line shows it: control characters as '?', long values cut.
CoreStrg shown(const CoreStrg& text) {
  std::string s = text.str();
  // The value is cut before control characters are replaced, and "..." is added after, so the
  // marker itself is never altered; a 50-character value shows as its first 40 plus "...".
  const bool cut = s.size() > static_cast<size_t>(kShownChars);
  if (cut) s.resize(kShownChars);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  if (cut) s += "...";
  return CoreStrg(std::string_view(s));
}

// Builds the path a log line names: "GLOBAL" and "DISPLAYX" give "GLOBAL/DISPLAYX".
CoreStrg field(const CoreStrg& where, const char* tag) { return where + "/" + tag; }

// "LED" followed by digits: the number, else 0.
int64_t ledNumber(const CoreStrg& key) {
  const std::string k = key.str();
  // The 12-character cap keeps the number to nine digits, well within int64. "LED" alone, "LEDX"
  // and "LED1A" all give 0, which never reaches readMeter's next, so they are never counted.
  if (k.size() < 4 || k.size() > 12 || k.compare(0, 3, "LED") != 0) return 0;
  int64_t n = 0;
  for (size_t i = 3; i < k.size(); ++i) {
    if (k[i] < '0' || k[i] > '9') return 0;
    n = n * 10 + (k[i] - '0');
  }
  return n;
}

}  // namespace

bool CoreSkrd::read(std::string_view text, CoreSkin::Model& model) {
  // Resetting first means every false return below leaves the built-in skin in place.
  model = CoreSkin::Model();
  CoreXmld document;
  const CoreXnod* root = nullptr;
  try {
    // An empty view may carry a null data pointer, so an empty literal is passed instead.
    root = document.parseText(text.empty() ? "" : text.data(), text.size());
  } catch (const CoreAnsx&) {
    CoreLogr::error(CoreStrg("skin ") + CoreSkin::kDocumentName +
                        " cannot be read (a closing tag closes nothing), the built-in skin is used",
                    1);
    return false;
  }
  // A null root takes the "is empty" branch of the message below.
  const CoreXnod* skin = root ? element(*root, CoreStrg("SKIN")) : nullptr;
  if (!skin) {
    // These lines go straight to the log, not through report, so they do not count against
    // kMaxValueLines.
    CoreLogr::error(CoreStrg("skin ") + CoreSkin::kDocumentName +
                        (root ? " holds no SKIN element" : " is empty") +
                        ", the built-in skin is used",
                    1);
    return false;
  }
  // A fresh reader per document starts its line counts at zero.
  CoreSkrd reader;
  reader.readSkin(*skin, model);
  reader.reportRest();
  return true;
}

void CoreSkrd::readSkin(const CoreXnod& skin, CoreSkin::Model& model) {
  if (const CoreXnod* fonts = element(skin, CoreStrg("FONTS"))) readFonts(*fonts, model.fontSets);
  if (const CoreXnod* global = element(skin, CoreStrg("GLOBAL"))) readGlobal(*global, model.global);
  // A skin without SLIDERS, pads or SETUP shows none of them.
  if (const CoreXnod* sliders = element(skin, CoreStrg("SLIDERS"))) {
    // Sliders are looked up by the names CoreSkin::sliderName gives for 0 .. kSliders-1; a name
    // missing from SLIDERS leaves that slider at its default.
    for (int32_t i = 0; i < CoreSkin::kSliders; ++i) {
      const CoreStrg name(CoreSkin::sliderName(i));
      if (const CoreXnod* e = element(*sliders, name))
        readSlider(*e, CoreStrg("SLIDERS/") + name, model.sliders[static_cast<size_t>(i)]);
    }
  }
  for (int32_t i = 0; i < CoreSkin::kPads; ++i) {
    // Pads sit directly under SKIN as PADXY1, PADXY2, ..., so their log paths carry no section
    // prefix.
    const CoreStrg name = CoreStrg("PADXY") + CoreStrg(i + 1);
    if (const CoreXnod* e = element(skin, name))
      readPad(*e, name, model.pads[static_cast<size_t>(i)]);
  }
  if (const CoreXnod* setup = element(skin, CoreStrg("SETUP"))) {
    for (int32_t i = 0; i < CoreSkin::kProgramButtons; ++i) {
      const CoreStrg name = CoreStrg("PROGRAM") + CoreStrg(i + 1);
      if (const CoreXnod* e = element(*setup, name))
        readButton(*e, CoreStrg("SETUP/") + name, model.programButtons[static_cast<size_t>(i)]);
    }
  }
  // Without METERS the built-in meters stay.
  if (const CoreXnod* meters = element(skin, CoreStrg("METERS"))) readMeters(*meters, model.meters);
}

void CoreSkrd::readFonts(const CoreXnod& fonts, std::vector<CoreSkin::FontSet>& sets) {
  const CoreStrg key("ELEMENT");
  // Clearing first makes a FONTS section replace the built-in sets, not add to them.
  sets.clear();
  int32_t found = 0;
  for (int32_t i = 0; i < fonts.childCount(); ++i) {
    const CoreXnod& e = *fonts.child(i);
    if (e.isText() || !(e.name().key() == key)) continue;
    // Counting goes on past the limit so the report below gives the real total: 7 entries with a
    // limit of 4 log "7 ... the first 4 used".
    if (++found > CoreSkin::kMaxFontSets) continue;
    const CoreStrg where = CoreStrg("FONTS/ELEMENT") + CoreStrg(found);
    CoreSkin::FontSet set;
    CoreStrg name;
    if (valueOf(e, "FONTNAME", &name)) set.fontName = name;
    set.font1 = picture(e, where, "FONT1");
    set.font2 = picture(e, where, "FONT2");
    set.fontNeg = picture(e, where, "FONTNEG");
    sets.push_back(set);
  }
  if (found > CoreSkin::kMaxFontSets)
    report(CoreStrg("FONTS holds ") + CoreStrg(found) + " ELEMENT entries, the first " +
           CoreStrg(CoreSkin::kMaxFontSets) + " used");
  if (sets.empty()) {
    // The display cannot do without a font set.
    report(CoreStrg("FONTS holds no ELEMENT, the built-in font set used"));
    sets.emplace_back();
  }
}

void CoreSkrd::readGlobal(const CoreXnod& node, CoreSkin::Global& g) {
  const CoreStrg where("GLOBAL");
  g.background = picture(node, where, "BACKGROUND");
  g.displayX = pixel(node, where, "DISPLAYX");
  g.displayY = pixel(node, where, "DISPLAYY");
  g.displayTop = pixel(node, where, "DISPLAYTOP");
  g.displayBottom = pixel(node, where, "DISPLAYBOTTOM");
  g.displayLeft = pixel(node, where, "DISPLAYLEFT");
  g.displayRight = pixel(node, where, "DISPLAYRIGHT");
  g.displayAddX = pixel(node, where, "DISPLAYADDX");
  g.displayAddY = pixel(node, where, "DISPLAYADDY");
  g.displayAddTop = pixel(node, where, "DISPLAYADDTOP");
  g.displayAddBottom = pixel(node, where, "DISPLAYADDBOTTOM");
  g.displayAddLeft = pixel(node, where, "DISPLAYADDLEFT");
  g.displayAddRight = pixel(node, where, "DISPLAYADDRIGHT");
  // Below 1 the display uses its default width (not an error); the grid has no more columns
  // than kMaxAddChars.
  const int32_t chars = integer(node, where, "DISPLAYADDCHARS", CoreSkin::kDefaultAddChars,
                                kIntMin, CoreSkin::kMaxAddChars);
  // With low at kIntMin, only a value above kMaxAddChars is logged and held to it. 0 or a negative
  // such as -3 passes the range check and is then replaced silently by the default here.
  g.displayAddChars = chars >= 1 ? chars : CoreSkin::kDefaultAddChars;
  if (const CoreXnod* e = element(node, CoreStrg("LEDOVERFLOW")))
    readLed(*e, where + "/LEDOVERFLOW", g.ledOverflow);
  if (const CoreXnod* e = element(node, CoreStrg("LEDBYPASS")))
    readLed(*e, where + "/LEDBYPASS", g.ledBypass);
}

void CoreSkrd::readLed(const CoreXnod& node, const CoreStrg& where, CoreSkin::Led& led) {
  // present is set whatever the fields hold, so an empty LEDOVERFLOW element still gives an LED
  // placed at 0, 0.
  led.present = true;
  led.led = picture(node, where, "LED");
  // LEDX and LEDY default to 0 (not -1): the LED is always placed.
  led.ledX = integer(node, where, "LEDX", 0, 0, CoreSkin::kMaxPixel);
  led.ledY = integer(node, where, "LEDY", 0, 0, CoreSkin::kMaxPixel);
  // A strip has at least one frame, and no more than its picture has pixel rows.
  led.frames = integer(node, where, "FRAMES", CoreSkin::kDefaultFrames, 1, CoreSkin::kMaxPixel);
  led.ledOff = picture(node, where, "LEDOFF");
  led.ledOffX = pixel(node, where, "LEDOFFX");
  led.ledOffY = pixel(node, where, "LEDOFFY");
}

void CoreSkrd::readSlider(const CoreXnod& node, const CoreStrg& where, CoreSkin::Slider& s) {
  s.present = true;
  s.slider = picture(node, where, "SLIDER");
  s.sliderMinX = pixel(node, where, "SLIDERMINX");
  s.sliderMinY = pixel(node, where, "SLIDERMINY");
  s.sliderMaxX = pixel(node, where, "SLIDERMAXX");
  s.sliderMaxY = pixel(node, where, "SLIDERMAXY");
  // Corners are ordered only after all four are read. The min is never changed; a max below it is
  // raised to it.
  orderCorners(where, "SLIDERMINX", s.sliderMinX, "SLIDERMAXX", s.sliderMaxX);
  orderCorners(where, "SLIDERMINY", s.sliderMinY, "SLIDERMAXY", s.sliderMaxY);
  // A travel below one pixel moves nothing (and the control's step is 1 / travel): not given.
  s.sliderHeight = integer(node, where, "SLIDERHEIGHT", CoreSkin::kNone, 1, CoreSkin::kMaxPixel,
                           CoreSkin::kNone, CoreSkin::kMaxPixel);
  // KNOBMODE is not range-checked: any integer is kept, truncated.
  s.knobMode = integer(node, where, "KNOBMODE", 0, kIntMin, kIntMax);
  // Below -1 reads as -1 (not given) and above kMaxAddChars as kMaxAddChars; 0 is kept here,
  // unlike GLOBAL's field.
  s.displayAddChars = integer(node, where, "DISPLAYADDCHARS", CoreSkin::kNone, CoreSkin::kNone,
                              CoreSkin::kMaxAddChars);
  s.displayAddX = pixel(node, where, "DISPLAYADDX");
  s.displayAddY = pixel(node, where, "DISPLAYADDY");
  s.ledTop = picture(node, where, "LEDTOP");
  s.ledTopX = pixel(node, where, "LEDTOPX");
  s.ledTopY = pixel(node, where, "LEDTOPY");
  s.ledBottom = picture(node, where, "LEDBOTTOM");
  s.ledBottomX = pixel(node, where, "LEDBOTTOMX");
  s.ledBottomY = pixel(node, where, "LEDBOTTOMY");
}

void CoreSkrd::readPad(const CoreXnod& node, const CoreStrg& where, CoreSkin::Pad& pad) {
  pad.present = true;
  pad.slider = picture(node, where, "SLIDER");
  pad.sliderMinX = pixel(node, where, "SLIDERMINX");
  pad.sliderMinY = pixel(node, where, "SLIDERMINY");
  pad.sliderMaxX = pixel(node, where, "SLIDERMAXX");
  pad.sliderMaxY = pixel(node, where, "SLIDERMAXY");
  orderCorners(where, "SLIDERMINX", pad.sliderMinX, "SLIDERMAXX", pad.sliderMaxX);
  orderCorners(where, "SLIDERMINY", pad.sliderMinY, "SLIDERMAXY", pad.sliderMaxY);
  pad.controlX = mixControl(node, where, "CONTROLX");
  pad.controlY = mixControl(node, where, "CONTROLY");
  if (const CoreXnod* map = element(node, CoreStrg("MAP"))) readMap(*map, where + "/MAP", pad.map);
}

void CoreSkrd::readMap(const CoreXnod& node, const CoreStrg& where, CoreSkin::PadMap& map) {
  // The MAP element's own CONTROLX and CONTROLY name mix controls; its children named MAP are the
  // points.
  map.present = true;
  map.controlX = mixControl(node, where, "CONTROLX");
  map.controlY = mixControl(node, where, "CONTROLY");
  const CoreStrg key("MAP");
  int32_t found = 0;
  for (int32_t i = 0; i < node.childCount(); ++i) {
    const CoreXnod& e = *node.child(i);
    if (e.isText() || !(e.name().key() == key)) continue;
    if (++found > CoreSkin::kMaxMapPoints) continue;
    // A point's log path reads, for example, "PADXY1/MAP/MAP2" for the second point of pad 1.
    const CoreStrg at = where + "/MAP" + CoreStrg(found);
    CoreSkin::MapPoint p;
    p.sliderMinX = pixel(e, at, "SLIDERMINX");
    p.sliderMinY = pixel(e, at, "SLIDERMINY");
    // The values of controls: 0 .. 1 like every control value.
    p.controlX = real(e, at, "CONTROLX", 0.0, 0.0, 1.0, nullptr);
    p.controlY = real(e, at, "CONTROLY", 0.0, 0.0, 1.0, nullptr);
    map.points.push_back(p);
  }
  if (found > CoreSkin::kMaxMapPoints)
    report(where + " holds " + CoreStrg(found) + " points, the first " +
           CoreStrg(CoreSkin::kMaxMapPoints) + " used");
}

void CoreSkrd::readButton(const CoreXnod& node, const CoreStrg& where,
                          CoreSkin::ProgramButton& b) {
  b.present = true;
  b.button = picture(node, where, "BUTTON");
  b.buttonX = pixel(node, where, "BUTTONX");
  b.buttonY = pixel(node, where, "BUTTONY");
  // A location the library does not have loads nothing.
  b.sequence = integer(node, where, "SEQUENCE", CoreSkin::kNone, 0, CoreSkin::kLastLocation,
                       CoreSkin::kNone, CoreSkin::kNone);
  b.led = picture(node, where, "LED");
  b.ledX = pixel(node, where, "LEDX");
  b.ledY = pixel(node, where, "LEDY");
}

void CoreSkrd::readMeters(const CoreXnod& node, CoreSkin::Meters& m) {
  const CoreStrg where("METERS");
  // Resetting makes a METERS section replace all built-in meters: a METERn it leaves out stays a
  // default-constructed Meter.
  m = CoreSkin::Meters();
  m.groupMode = integer(node, where, "GROUPMODE", 0, kIntMin, kIntMax);
  for (int32_t i = 0; i < CoreSkin::kMeters; ++i) {
    const CoreStrg name = CoreStrg("METER") + CoreStrg(i + 1);
    if (const CoreXnod* e = element(node, name))
      readMeter(*e, where + "/" + name, m.meter[static_cast<size_t>(i)]);
  }
}

void CoreSkrd::readMeter(const CoreXnod& node, const CoreStrg& where, CoreSkin::Meter& meter) {
  meter.present = true;
  // LED1, LED2, ... up to the first number that is missing.
  for (int32_t n = 1; n <= CoreSkin::kMaxMeterLeds; ++n) {
    const CoreStrg name = CoreStrg("LED") + CoreStrg(n);
    const CoreXnod* e = element(node, name);
    if (!e) break;
    const CoreStrg at = where + "/" + name;
    CoreSkin::MeterLed led;
    led.led = picture(*e, at, "LED");
    led.ledX = pixel(*e, at, "LEDX");
    led.ledY = pixel(*e, at, "LEDY");
    // hasLedDb tells whether LEDDB was written as a number at all, so a clamped value still counts
    // as given, while a missing one keeps -1 with the flag false.
    led.ledDb = real(*e, at, "LEDDB", -1.0, kMinDb, kMaxDb, &led.hasLedDb);
    meter.leds.push_back(led);
  }
  // Numbered LEDs that the sequence does not reach are said once.
  const int64_t next = static_cast<int64_t>(meter.leds.size()) + 1;
  int32_t beyond = 0;
  for (int32_t i = 0; i < node.childCount(); ++i) {
    const CoreXnod& e = *node.child(i);
    // Names that are not numbered LEDs give 0, and next is at least 1, so they never count. A
    // second LED2 in that example is below next and is not counted either.
    if (!e.isText() && ledNumber(e.name().key()) >= next) ++beyond;
  }
  if (beyond == 0) return;
  // Here the sequence stopped at the limit rather than at a gap, so the message names the limit
  // instead of a missing LED.
  if (next > CoreSkin::kMaxMeterLeds)
    report(where + " holds more than " + CoreStrg(CoreSkin::kMaxMeterLeds) + " LEDs, " +
           CoreStrg(beyond) + " ignored");
  else
    report(where + " has no LED" + CoreStrg(static_cast<int32_t>(next)) + ", " + CoreStrg(beyond) +
           " LEDs numbered after it ignored");
}

// ---- fields ----

int32_t CoreSkrd::integer(const CoreXnod& node, const CoreStrg& where, const char* tag,
                          int32_t fallback, int32_t low, int32_t high, int32_t below,
                          int32_t above) {
  CoreStrg text;
  // A missing, "0" or blank value returns the fallback with no log line.
  if (!valueOf(node, tag, &text)) return fallback;
  double v = 0.0;
  if (!number(text, &v)) {
    report(field(where, tag) + " " + shown(text) + " is not a number, " + CoreStrg(fallback) +
           " used");
    return fallback;
  }
  // Truncation is toward zero: "7.9" gives 7 and "-1.5" gives -1.
  const double t = std::trunc(v);
  // The default as written ("-1" for "not given") is always taken.
  if (t == fallback || (t >= low && t <= high)) return static_cast<int32_t>(t);
  // Example: SLIDERHEIGHT "0.4" truncates to 0, which is below low 1, so `below` (kNone) is used
  // and logged.
  const int32_t used = t < low ? below : above;
  // A range open on one side is said as a bound.
  const CoreStrg range = low == kIntMin    ? CoreStrg("above ") + CoreStrg(high)
                         : high == kIntMax ? CoreStrg("below ") + CoreStrg(low)
                                           : CoreStrg("out of range ") + CoreStrg(low) + ".." +
                                                 CoreStrg(high);
  report(field(where, tag) + " " + shown(text) + " is " + range + ", " + CoreStrg(used) + " used");
  return used;
}

double CoreSkrd::real(const CoreXnod& node, const CoreStrg& where, const char* tag,
                      double fallback, double low, double high, bool* given) {
  // given is cleared first, so it is false on every early return.
  if (given) *given = false;
  CoreStrg text;
  if (!valueOf(node, tag, &text)) return fallback;
  double v = 0.0;
  if (!number(text, &v)) {
    report(field(where, tag) + " " + shown(text) + " is not a number, " +
           CoreStrg::fromRealZero(fallback) + " used");
    return fallback;
  }
  // given is set before the range check, so a clamped value still counts as written.
  if (given) *given = true;
  // NaN was already refused by number; an infinite value fails the range and is held to the nearer
  // bound, so "inf" for CONTROLX gives 1.
  if (v >= low && v <= high) return v;
  const double used = v < low ? low : high;
  report(field(where, tag) + " " + shown(text) + " is out of range " +
         CoreStrg::fromRealZero(low) + ".." + CoreStrg::fromRealZero(high) + ", " +
         CoreStrg::fromRealZero(used) + " used");
  return used;
}

CoreStrg CoreSkrd::picture(const CoreXnod& node, const CoreStrg& where, const char* tag) {
  CoreStrg name;
  if (!valueOf(node, tag, &name)) return CoreStrg(CoreSkin::kNoPicture);
  // The check runs on the trimmed name; a rejected name is logged and replaced, never returned.
  if (!CoreFsys::isSafeName(name)) {
    report(field(where, tag) + " " + shown(name) + " names a file outside the skin folder, " +
           CoreSkin::kNoPicture + " used");
    return CoreStrg(CoreSkin::kNoPicture);
  }
  return name;
}

int32_t CoreSkrd::mixControl(const CoreXnod& node, const CoreStrg& where, const char* tag) {
  CoreStrg text;
  if (!valueOf(node, tag, &text)) return CoreSkin::kNone;
  // key() trims and upper-cases, so " mix3 " reads as MIX3 and gives 2.
  const std::string key = text.key().str();
  // Exactly four characters with one digit from 1 up to kMixControls; "MIX10" and "MIX0" both fall
  // through to the log line.
  if (key.size() == 4 && key.compare(0, 3, "MIX") == 0 && key[3] >= '1' &&
      key[3] < '1' + CoreSkin::kMixControls)
    return key[3] - '1';
  report(field(where, tag) + " " + shown(text) + " names no mix control (MIX1 .. MIX" +
         CoreStrg(CoreSkin::kMixControls) + "), none used");
  return CoreSkin::kNone;
}

void CoreSkrd::orderCorners(const CoreStrg& where, const char* minTag, int32_t min,
                            const char* maxTag, int32_t& max) {
  // A corner not given on either side is left alone, and equal corners are accepted.
  if (min == CoreSkin::kNone || max == CoreSkin::kNone || max >= min) return;
  report(field(where, maxTag) + " " + CoreStrg(max) + " is below " + minTag + " " + CoreStrg(min) +
         ", " + CoreStrg(min) + " used");
  // Example: SLIDERMINX 40 with SLIDERMAXX 10 logs "SLIDERMAXX 10 is below SLIDERMINX 40, 40
  // used", and max becomes 40.
  max = min;
}

void CoreSkrd::report(const CoreStrg& text) {
  // Once kMaxValueLines lines are out, each further report only raises the count for reportRest.
  if (lines_ >= kMaxValueLines) {
    ++unreported_;
    return;
  }
  ++lines_;
  CoreLogr::error(CoreStrg("skin ") + text, 1);
}

// Logs nothing when every report was written out; read calls it once, after the whole SKIN is
// read.
void CoreSkrd::reportRest() const {
  if (unreported_ > 0)
    CoreLogr::error(CoreStrg("skin: ") + CoreStrg(unreported_) +
                        " more values held or ignored, not logged one by one",
                    1);
}
