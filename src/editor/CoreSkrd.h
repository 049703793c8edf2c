// The reader of a skin's ROM.XML text: the SKIN element's sections into the skin model.
//
// Lookups compare names trimmed and upper-cased; an element that holds only text where a section
// or an element with fields belongs counts as missing. A missing section or element leaves its
// defaults. A value that is no number keeps the field's default, a number outside the field's
// range is held to it (or replaced where the field says so); each such value logs one error line
// naming the field, the value as written and the value used ("skin GLOBAL/LEDBYPASS/FRAMES 0 is
// out of range 1..8192, 1 used"); after kMaxValueLines such lines one more line gives the count
// of the rest. Nothing in the text makes the reader fail: the worst is the built-in skin.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/CoreStrg.h"
#include "editor/CoreSkin.h"

class CoreXnod;

class CoreSkrd {
 public:
  static constexpr int32_t kMaxValueLines = 32;

  // [any] Reads the text of a ROM.XML document into the model, which is first reset to the
  // built-in skin. True when the text held a SKIN element; otherwise one line says why and the
  // model stays the built-in skin.
  static bool read(std::string_view text, CoreSkin::Model& model);

 private:
  CoreSkrd() = default;

  void readSkin(const CoreXnod& skin, CoreSkin::Model& model);
  void readFonts(const CoreXnod& fonts, std::vector<CoreSkin::FontSet>& sets);
  void readGlobal(const CoreXnod& global, CoreSkin::Global& g);
  void readLed(const CoreXnod& node, const CoreStrg& where, CoreSkin::Led& led);
  void readSlider(const CoreXnod& node, const CoreStrg& where, CoreSkin::Slider& s);
  void readPad(const CoreXnod& node, const CoreStrg& where, CoreSkin::Pad& pad);
  void readMap(const CoreXnod& node, const CoreStrg& where, CoreSkin::PadMap& map);
  void readButton(const CoreXnod& node, const CoreStrg& where, CoreSkin::ProgramButton& b);
  void readMeters(const CoreXnod& meters, CoreSkin::Meters& m);
  void readMeter(const CoreXnod& node, const CoreStrg& where, CoreSkin::Meter& meter);

  // ---- fields ----
  // The number of an element, truncated; absent: the fallback. Held to low .. high: below low
  // gives `below`, above high gives `above`.
  int32_t integer(const CoreXnod& node, const CoreStrg& where, const char* tag, int32_t fallback,
                  int32_t low, int32_t high, int32_t below, int32_t above);
  int32_t integer(const CoreXnod& node, const CoreStrg& where, const char* tag, int32_t fallback,
                  int32_t low, int32_t high) {
    return integer(node, where, tag, fallback, low, high, low, high);
  }
  // A pixel number: -1 (not given) .. kMaxPixel; anything below -1 reads as -1.
  int32_t pixel(const CoreXnod& node, const CoreStrg& where, const char* tag) {
    return integer(node, where, tag, CoreSkin::kNone, CoreSkin::kNone, CoreSkin::kMaxPixel);
  }
  double real(const CoreXnod& node, const CoreStrg& where, const char* tag, double fallback,
              double low, double high, bool* given);
  // A picture name, trimmed; "NULL" when absent or empty, and for a name reaching outside the
  // skin folder (absolute, or climbing with "..").
  CoreStrg picture(const CoreXnod& node, const CoreStrg& where, const char* tag);
  // "MIX1" .. "MIX8" as 0 .. 7; -1 when absent or naming anything else.
  int32_t mixControl(const CoreXnod& node, const CoreStrg& where, const char* tag);
  // A rectangle's max below its min is held to the min.
  void orderCorners(const CoreStrg& where, const char* minTag, int32_t min, const char* maxTag,
                    int32_t& max);

  void report(const CoreStrg& text);  // one error line, or counted once kMaxValueLines are out
  void reportRest() const;

  int32_t lines_ = 0;
  int32_t unreported_ = 0;
};
