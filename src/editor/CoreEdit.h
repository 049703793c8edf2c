// The plug-in's editor, as views drawn into the toolkit's frame: the background, the display
// (one view per font layer of the font set in use), sliders or knobs for the ten controls, the
// direction LEDs of the mixes, the program buttons and their LEDs, the meters and the overflow
// and bypass LEDs. It reads engine state only through the instance's properties: each update
// takes the status snapshot and the character image; a control the user moves is written back
// through the control's property, a program button posts a program event. Where the skin gives
// no positions, the built-in layout places everything over the built-in background.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <cstdint>
#include <memory>
#include <vector>

#include "editor/CoreBitm.h"
#include "editor/CoreSkin.h"
#include "widgets/WidgetListener.h"

class CoreDlyr;
class CorePdxy;
class CoreEprp;
class WidgetControl;
class WidgetFrame;
class WidgetMoviePicture;
class WidgetOptionMenu;
class WidgetPlatform;

class CoreEdit : public WidgetListener {
 public:
  // Control tags: the ten controls 0 .. 9, the program buttons from kButtonTag.
  static constexpr int32_t kButtonTag = 100;
  static constexpr int32_t kMenuTag = 2000;    // the root menu; 2001 the recent submenu
  static constexpr int32_t kRecordTag = 3000;  // + record index: a program of the menu
  static constexpr int32_t kMeterLeds = 12;  // LEDs of a built-in meter

  // [gui] Takes the pictures the skin names (the built-in ones where it names none or the file
  // is missing) from the process's picture cache.
  CoreEdit(const CoreSkin& skin, CoreEprp* instance);
  ~CoreEdit() override;  // gives the pictures back
  CoreEdit(const CoreEdit&) = delete;
  CoreEdit& operator=(const CoreEdit&) = delete;

  // [gui] Builds the frame and its views on a platform and tells the instance that one more
  // editor is open. Answers true (also when already open).
  bool open(WidgetPlatform& platform);
  void close();  // [gui] removes the views, one editor fewer
  bool isOpen() const { return frame_ != nullptr; }  // [gui]
  WidgetFrame* frame() const { return frame_.get(); }  // [gui]
  int32_t width() const;   // [gui] the background's size
  int32_t height() const;  // [gui]
  // [gui] One update from the status snapshot and the character image.
  void update();
  // [gui] The program menu as the display's menu field state says: built from the record list
  // over the menu field while active, removed otherwise.
  void rebuildMenu();
  WidgetOptionMenu* menu() const { return menu_; }  // [gui] null while there is none
  void valueChanged(WidgetControl& control) override;  // [gui]

  // [any] The skin's model with the built-in layout where the skin gives no positions.
  static CoreSkin::Model layout(const CoreSkin& skin);
  // [any] Where LED i of built-in meter m lies (LED 0 at the top).
  struct MeterPlace {
    int32_t x, y;
  };
  static MeterPlace builtInMeterLed(int32_t meter, int32_t led);

 private:
  struct Meter {
    std::vector<WidgetMoviePicture*> leds;
    std::vector<double> thresholds;  // empty: 2 dB an LED
    double level = -200.0;
  };
  const WidgetPicture* picture(const CoreStrg& name, int32_t builtIn);
  void showFontSet(int32_t set);
  void driveMeter(Meter& meter, double level);

  const CoreSkin& skin_;
  CoreSkin::Model model_;
  CoreEprp* instance_;
  CoreBitm::UserList pictures_;
  // Each picture is taken from the cache once per editor.
  std::map<std::pair<std::string, int32_t>, const WidgetPicture*> taken_;
  const WidgetPicture* background_ = nullptr;
  std::unique_ptr<WidgetFrame> frame_;
  std::vector<CoreDlyr*> layers_;  // the font set shown: layers 0, 1, 2
  int32_t fontSet_ = -1;
  std::array<WidgetControl*, CoreSkin::kSliders> controls_{};
  std::array<WidgetMoviePicture*, 16> directionLeds_{};  // top and bottom of each mix
  std::array<float, 16> directionValues_{};
  std::array<WidgetMoviePicture*, CoreSkin::kProgramButtons> programLeds_{};
  std::array<Meter, CoreSkin::kMeters> meters_;
  WidgetMoviePicture* overflowLed_ = nullptr;
  WidgetMoviePicture* bypassLed_ = nullptr;
  float overflowValue_ = 1.0f;
  WidgetOptionMenu* menu_ = nullptr;
  std::array<CorePdxy*, CoreSkin::kPads> pads_{};
  std::vector<std::array<uint8_t, 52>> records_;  // as last read
  void pick();
};
