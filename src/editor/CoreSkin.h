// The skin description of the editor, read once per engine core from the skin archive (".KRS")
// and shared by the editors of that core. The archive holds "ROM.XML" and the picture files it
// names; "ROM.XML" holds one SKIN element with the sections FONTS, GLOBAL, SLIDERS, PADXY1,
// PADXY2, SETUP and METERS (CoreSkrd reads them). The skin keeps the pictures' names only:
// loading them (with the built-in pictures as fallbacks) is the editor's work, through the
// skin's own archive manager until releaseFileManager().
//
// Model conventions: a picture the skin does not name is "NULL" (kNoPicture); an integer the skin
// does not give is -1 (kNone), except where a field says otherwise. Pixel numbers are held to
// -1 .. kMaxPixel, -1 meaning "not given". A missing archive or an unreadable ROM.XML logs one
// line and leaves the built-in skin: every field at its default, no sliders, pads or buttons,
// one font set and four built-in meters.
//
// After construction the model never changes, so every reader of it may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/CoreStrg.h"

class CoreFsys;
class CorePool;

class CoreSkin {
 public:
  static constexpr const char* kDocumentName = "ROM.XML";
  static constexpr const char* kNoPicture = "NULL";
  static constexpr int32_t kNone = -1;
  // No side of a picture may exceed this (CoreBitm), so neither may a window or a position.
  static constexpr int32_t kMaxPixel = 8192;
  // DISPLAYADDCHARS: the width used when the skin gives none or less than 1; at most the grid's
  // 58 columns can be shown.
  static constexpr int32_t kDefaultAddChars = 49;
  static constexpr int32_t kMaxAddChars = 58;
  static constexpr int32_t kDefaultFrames = 3;  // FRAMES of a GLOBAL LED when absent
  static constexpr int32_t kSliders = 10;       // MIX1 .. MIX8, GAININ, GAINOUT
  static constexpr int32_t kMixControls = 8;    // the names a pad may drive: MIX1 .. MIX8
  static constexpr int32_t kPads = 2;           // PADXY1, PADXY2
  static constexpr int32_t kProgramButtons = 10;  // PROGRAM1 .. PROGRAM10
  static constexpr int32_t kMeters = 4;           // METER1 .. METER4
  static constexpr int32_t kBuiltInMeterLeds = 12;
  // Lists are read up to these lengths; what follows is ignored and logged. FONTCOLOUR selects
  // a font set by a number of at most 99.
  static constexpr int32_t kMaxFontSets = 100;
  static constexpr int32_t kMaxMeterLeds = 64;
  static constexpr int32_t kMaxMapPoints = 256;
  static constexpr int32_t kLastLocation = 9999;  // SEQUENCE: the library's last memory location

  // One ELEMENT of FONTS: the pictures of the display's fonts, each a vertical strip of glyphs.
  struct FontSet {
    CoreStrg fontName{"Ostrel Classic"};  // FONTNAME
    CoreStrg font1{kNoPicture};           // FONT1: display font 0 (normal)
    CoreStrg font2{kNoPicture};           // FONT2: display font 2 (double size)
    CoreStrg fontNeg{kNoPicture};         // FONTNEG: display font 1 (negative)
    bool operator==(const FontSet&) const = default;  // [any]
  };

  // LEDOVERFLOW or LEDBYPASS of GLOBAL.
  struct Led {
    bool present = false;          // the element is in the skin
    CoreStrg led{kNoPicture};      // LED: a strip of `frames` frames, or the on picture
    int32_t ledX = 0;              // LEDX, LEDY: 0 when absent, held to 0 .. kMaxPixel
    int32_t ledY = 0;
    int32_t frames = kDefaultFrames;  // FRAMES: held to 1 .. kMaxPixel
    CoreStrg ledOff{kNoPicture};   // LEDOFF: the off picture
    int32_t ledOffX = kNone;       // LEDOFFX, LEDOFFY
    int32_t ledOffY = kNone;
    // With an off picture the LED is drawn as two pictures instead of one strip.
    bool twoPictures() const { return isPicture(ledOff); }  // [any]
    bool operator==(const Led&) const = default;  // [any]
  };

  struct Global {
    CoreStrg background{kNoPicture};  // BACKGROUND: its size is the window's
    // The display's main area: top-left pixel and margins.
    int32_t displayX = kNone, displayY = kNone;
    int32_t displayTop = kNone, displayBottom = kNone, displayLeft = kNone, displayRight = kNone;
    // The display's additional rows: position and margins.
    int32_t displayAddX = kNone, displayAddY = kNone;
    int32_t displayAddTop = kNone, displayAddBottom = kNone;
    int32_t displayAddLeft = kNone, displayAddRight = kNone;
    // DISPLAYADDCHARS as the display uses it: kDefaultAddChars when absent or below 1, at most
    // kMaxAddChars.
    int32_t displayAddChars = kDefaultAddChars;
    Led ledOverflow;  // LEDOVERFLOW
    Led ledBypass;    // LEDBYPASS
    bool operator==(const Global&) const = default;  // [any]
  };

  // MIX1 .. MIX8, GAININ, GAINOUT of SLIDERS; the index is the control's tag.
  struct Slider {
    bool present = false;
    CoreStrg slider{kNoPicture};  // SLIDER: the handle, or a knob's frame strip
    int32_t sliderMinX = kNone, sliderMinY = kNone;  // the control's rectangle; a max below
    int32_t sliderMaxX = kNone, sliderMaxY = kNone;  // its min is held to the min
    int32_t sliderHeight = kNone;  // SLIDERHEIGHT: the handle's travel; below 1 reads as kNone
    int32_t knobMode = 0;          // KNOBMODE: non-zero makes a knob; 0 when absent
    int32_t displayAddChars = kNone;  // the control's own text in the additional rows,
    int32_t displayAddX = kNone;      // DISPLAYADDCHARS held to -1 .. kMaxAddChars
    int32_t displayAddY = kNone;
    CoreStrg ledTop{kNoPicture};   // LEDTOP, LEDTOPX, LEDTOPY: the upper direction LED
    int32_t ledTopX = kNone, ledTopY = kNone;
    CoreStrg ledBottom{kNoPicture};  // LEDBOTTOM, LEDBOTTOMX, LEDBOTTOMY: the lower one
    int32_t ledBottomX = kNone, ledBottomY = kNone;

    bool isKnob() const { return knobMode != 0; }  // [any]
    // [any] The control's height (SLIDERMAXY - SLIDERMINY); 0 when either is not given.
    int32_t controlHeight() const;
    // [any] A knob's frame count: the strip's height divided by the control's height, at least 1.
    int32_t knobFrames(int32_t stripHeight) const;
    bool operator==(const Slider&) const = default;  // [any]
  };

  // One MAP point of a pad: a pixel position and the mapped controls' values there.
  struct MapPoint {
    int32_t sliderMinX = kNone;  // SLIDERMINX, SLIDERMINY
    int32_t sliderMinY = kNone;
    double controlX = 0.0;       // CONTROLX, CONTROLY: held to 0 .. 1; 0 when absent
    double controlY = 0.0;
    bool operator==(const MapPoint&) const = default;  // [any]
  };

  // The MAP of a pad: the two controls it drives and its points.
  struct PadMap {
    bool present = false;
    int32_t controlX = kNone;  // CONTROLX, CONTROLY: mix control 0 .. 7 ("MIX1" .. "MIX8")
    int32_t controlY = kNone;
    std::vector<MapPoint> points;  // at most kMaxMapPoints
    bool operator==(const PadMap&) const = default;  // [any]
  };

  // PADXY1 or PADXY2.
  struct Pad {
    bool present = false;
    CoreStrg slider{kNoPicture};  // SLIDER: the handle
    int32_t sliderMinX = kNone, sliderMinY = kNone;  // the pad's rectangle
    int32_t sliderMaxX = kNone, sliderMaxY = kNone;
    int32_t controlX = kNone;  // CONTROLX, CONTROLY: mix control 0 .. 7 ("MIX1" .. "MIX8")
    int32_t controlY = kNone;
    PadMap map;
    bool operator==(const Pad&) const = default;  // [any]
  };

  // PROGRAM1 .. PROGRAM10 of SETUP.
  struct ProgramButton {
    bool present = false;
    CoreStrg button{kNoPicture};  // BUTTON: upper half released, lower half pressed
    int32_t buttonX = kNone, buttonY = kNone;
    int32_t sequence = kNone;     // SEQUENCE: the memory location loaded; 0 .. kLastLocation
    CoreStrg led{kNoPicture};     // LED, LEDX, LEDY
    int32_t ledX = kNone, ledY = kNone;
    bool operator==(const ProgramButton&) const = default;  // [any]
  };

  // LED1, LED2, ... of a meter.
  struct MeterLed {
    CoreStrg led{kNoPicture};  // LED, LEDX, LEDY
    int32_t ledX = kNone, ledY = kNone;
    double ledDb = -1.0;       // LEDDB: where the LED switches; -1 dB when absent
    bool hasLedDb = false;     // LEDDB was given
    bool operator==(const MeterLed&) const = default;  // [any]
  };

  // METER1 .. METER4: input left, input right, output left, output right.
  struct Meter {
    bool present = false;
    std::vector<MeterLed> leds;  // LED1, LED2, ... up to the first missing one
    // [any] The LEDDB values are thresholds when the last LED carries one; otherwise each LED
    // stands for 2 dB.
    bool thresholds() const { return !leds.empty() && leds.back().hasLedDb; }
    bool operator==(const Meter&) const = default;  // [any]
  };

  struct Meters {
    bool builtIn = false;  // no METERS section: builtInMeters()
    int32_t groupMode = 0;  // GROUPMODE: non-zero drives each meter as one group; 0 when absent
    std::array<Meter, kMeters> meter;
    bool group() const { return groupMode != 0; }  // [any]
    bool operator==(const Meters&) const = default;  // [any]
  };

  // The whole skin. The built-in skin is a default-constructed Model with builtInMeters().
  struct Model {
    std::vector<FontSet> fontSets{FontSet()};  // never empty
    Global global;
    std::array<Slider, kSliders> sliders;
    std::array<Pad, kPads> pads;
    std::array<ProgramButton, kProgramButtons> programButtons;
    Meters meters = builtInMeters();
    bool operator==(const Model&) const = default;  // [any]
  };

  // [control] Reads the skin archive at the path into an archive manager of its own (on the
  // pool, based in the archive's folder), then its ROM.XML. The instance's archive manager is
  // left alone: every program load clears its table, and its base folder is the data folder.
  CoreSkin(CorePool* pool, const CoreStrg& path, CoreFsys* fsys);
  // [control] A skin read from the text of a ROM.XML document alone: no archive, no pictures.
  explicit CoreSkin(std::string_view romXml);
  ~CoreSkin();
  CoreSkin(const CoreSkin&) = delete;
  CoreSkin& operator=(const CoreSkin&) = delete;

  // [control] The manager holding the archive's items, for the editor's pictures; its base
  // folder is the skin folder. Null without a readable skin, and after releaseFileManager().
  CoreFsys* fileManager() const { return files_.get(); }
  void releaseFileManager();  // [control] the parsed skin stays, its reader goes
  const CoreStrg& path() const { return path_; }  // [any]
  bool loaded() const { return loaded_; }  // [any] a ROM.XML was read; false: the built-in skin

  // ---- the parsed skin [any] ----
  const Model& model() const { return model_; }
  const std::vector<FontSet>& fontSets() const { return model_.fontSets; }
  // The set FONTCOLOUR selects by its position; the first set for a position outside the list.
  const FontSet& fontSet(int32_t index) const;
  const Global& global() const { return model_.global; }
  // By index (tag); out of range an absent element.
  const Slider& slider(int32_t index) const;
  const Pad& pad(int32_t index) const;
  const ProgramButton& programButton(int32_t index) const;
  const Meters& meters() const { return model_.meters; }
  // The width in characters of the additional rows: kDefaultAddChars when the skin gives none
  // or a value below 1.
  int32_t displayAddChars() const { return model_.global.displayAddChars; }

  // [any] Whether a picture name names a file: not empty and not "NULL" (any case).
  static bool isPicture(const CoreStrg& name);
  // [any] Four meters of kBuiltInMeterLeds LEDs without thresholds, all at their defaults.
  static Meters builtInMeters();
  // [any] The slider name of a tag: "MIX1" .. "MIX8", "GAININ", "GAINOUT"; null out of range.
  static const char* sliderName(int32_t index);

 private:
  void readArchive(CorePool* pool);
  void logSummary(const CoreStrg& source) const;

  CoreStrg path_;
  std::unique_ptr<CoreFsys> files_;
  bool loaded_ = false;
  Model model_;
};
