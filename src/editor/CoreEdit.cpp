#include "editor/CoreEdit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/CoreLogr.h"
#include "editor/CoreBpic.h"
#include "editor/CoreDlyr.h"
#include "editor/CoreEprp.h"
#include "editor/CoreFrme.h"
#include "editor/CoreLcdf.h"
#include "editor/CorePdxy.h"
#include "widgets/WidgetFrame.h"
#include "widgets/WidgetKickButton.h"
#include "widgets/WidgetKnob.h"
#include "widgets/WidgetMoviePicture.h"
#include "widgets/WidgetOptionMenu.h"
#include "widgets/WidgetSlider.h"

namespace {

// Properties.
constexpr int32_t kControlState = 100000, kDisplayEvent = 100100, kStatus = 100102,
                  kEditorCount = 100103, kImage = 100104, kControlScale = 100110;
constexpr int32_t kImageCells = 3190;
constexpr int32_t kMenuState = 100106, kRecordList = 100107, kRecordChoice = 100108;

// The built-in layout over the built-in background (931 x 279).
constexpr int32_t kSliderX = 420, kSliderStep = 42, kSliderTop = 30, kSliderBottom = 220,
                  kSliderWidth = 24;
constexpr int32_t kButtonX = 24, kButtonStep = 46, kButtonY = 252, kButtonLedY = 240;
constexpr int32_t kMeterX = 850, kMeterStep = 18, kMeterTop = 30, kMeterLedStep = 14;

void trace(const char* text) { CoreLogr::trace(CoreStrg(text), 0, 7); }

template <typename T>
T field(const uint8_t* bytes, size_t at) {
  T v;
  std::memcpy(&v, bytes + at, sizeof v);
  return v;
}

float toward(float value, float target) {
  const float step = 0.4f;
  return value < target ? std::min(target, value + step) : std::max(target, value - step);
}

}  // namespace

CoreSkin::Model CoreEdit::layout(const CoreSkin& skin) {
  CoreSkin::Model m = skin.model();
  CoreSkin::Global& g = m.global;
  if (g.displayX < 0 || g.displayY < 0) {
    g.displayX = CoreBpic::kDisplayX;
    g.displayY = CoreBpic::kDisplayY;
  }
  if (g.displayAddX < 0 || g.displayAddY < 0) {
    g.displayAddX = g.displayX;
    g.displayAddY = g.displayY + 14 * CoreLcdf::kHeight;
  }
  if (skin.loaded()) return m;
  // The built-in skin: three font sets, every control, button, LED and meter.
  m.fontSets.assign(CoreLcdf::kSets, CoreSkin::FontSet());
  g.ledOverflow.present = true;
  g.ledOverflow.ledX = 392, g.ledOverflow.ledY = 24;
  g.ledBypass.present = true;
  g.ledBypass.ledX = 392, g.ledBypass.ledY = 44;
  for (int32_t i = 0; i < CoreSkin::kSliders; ++i) {
    CoreSkin::Slider& s = m.sliders[static_cast<size_t>(i)];
    s.present = true;
    s.sliderMinX = kSliderX + kSliderStep * i;
    s.sliderMaxX = s.sliderMinX + kSliderWidth;
    s.sliderMinY = kSliderTop;
    s.sliderMaxY = kSliderBottom;
    if (i < 8) {
      s.ledTopX = s.ledBottomX = s.sliderMinX + 8;
      s.ledTopY = kSliderTop - 14;
      s.ledBottomY = kSliderBottom + 4;
    }
  }
  for (int32_t k = 0; k < CoreSkin::kProgramButtons; ++k) {
    CoreSkin::ProgramButton& b = m.programButtons[static_cast<size_t>(k)];
    b.present = true;
    b.buttonX = kButtonX + kButtonStep * k;
    b.buttonY = kButtonY;
    b.sequence = k;
    b.ledX = b.buttonX + 15;
    b.ledY = kButtonLedY;
  }
  return m;
}

CoreEdit::MeterPlace CoreEdit::builtInMeterLed(int32_t meter, int32_t led) {
  return MeterPlace{kMeterX + kMeterStep * meter, kMeterTop + kMeterLedStep * led};
}

CoreEdit::CoreEdit(const CoreSkin& skin, CoreEprp* instance)
    : skin_(skin), model_(layout(skin)), instance_(instance) {
  trace("CoreEdit constructor starts");
  CoreBitm::registerBuiltIns(&CoreBpic::make);
  background_ = picture(model_.global.background, CoreBpic::kBackground);
  trace("CoreEdit constructor ends");
}

CoreEdit::~CoreEdit() {
  trace("CoreEdit destructor starts");
  close();
  trace("CoreEdit destructor bitmap pool scan");
  CoreBitm::giveBack(pictures_);
  taken_.clear();
  trace("CoreEdit destructor ends");
}

const WidgetPicture* CoreEdit::picture(const CoreStrg& name, int32_t builtIn) {
  const auto key = std::make_pair(name.str(), builtIn);
  const auto found = taken_.find(key);
  if (found != taken_.end()) return found->second;
  const WidgetPicture* p = CoreBitm::take(pictures_, skin_.fileManager(), name, builtIn);
  taken_.emplace(key, p);
  return p;
}

int32_t CoreEdit::width() const {
  return background_ ? background_->width() : CoreBpic::kBackgroundWidth;
}

int32_t CoreEdit::height() const {
  return background_ ? background_->height() : CoreBpic::kBackgroundHeight;
}

bool CoreEdit::open(WidgetPlatform& platform) {
  if (frame_) return true;
  trace("CoreEdit open starts");
  const WidgetPicture* bg = background_;
  // The display rectangle: DISPLAYX, DISPLAYY and 58 x 14 cells of font 0 (its margins only pad
  // the backdrop).
  const CoreSkin::FontSet& first = model_.fontSets.front();
  const WidgetPicture* font0 = picture(first.font1, CoreLcdf::pictureNumber(0, 0));
  CoreFrme::Display display;
  if (font0 && font0->width() > 0) {
    display.cellWidth = font0->width();
    display.cellHeight = font0->height() / CoreLcdf::glyphCount(0);
  }
  display.rect = WidgetRect::sized(model_.global.displayX, model_.global.displayY,
                                   58 * display.cellWidth, 14 * display.cellHeight);
  WidgetRect bypass;
  if (model_.global.ledBypass.present) {
    const WidgetPicture* led = picture(model_.global.ledBypass.led, CoreBpic::kBypassLed);
    const int32_t side = led ? led->width() : CoreBpic::kLedSize;
    bypass = WidgetRect::sized(model_.global.ledBypass.ledX, model_.global.ledBypass.ledY, side, side);
  }
  frame_ = std::make_unique<CoreFrme>(platform, bg ? bg->width() : CoreBpic::kBackgroundWidth,
                                      bg ? bg->height() : CoreBpic::kBackgroundHeight, instance_,
                                      display, bypass);
  frame_->setBackground(bg);
  // Sliders or knobs, and the mixes' direction LEDs.
  const WidgetPicture* directionStrip = picture(CoreStrg(CoreSkin::kNoPicture), CoreBpic::kDirectionLed);
  for (int32_t i = 0; i < CoreSkin::kSliders; ++i) {
    const CoreSkin::Slider& s = model_.sliders[static_cast<size_t>(i)];
    if (!s.present || s.sliderMinX < 0 || s.sliderMinY < 0) continue;
    const WidgetPicture* handle = picture(s.slider, CoreBpic::kSliderHandle);
    const WidgetRect rect{s.sliderMinX, s.sliderMinY, std::max(s.sliderMaxX, s.sliderMinX + 1),
                          std::max(s.sliderMaxY, s.sliderMinY + 1)};
    int32_t travel = 0;
    if (s.isKnob()) {
      auto knob = std::make_unique<WidgetKnob>(rect, this, i, handle,
                                               s.knobFrames(handle ? handle->height() : 0));
      travel = knob->travel();
      controls_[static_cast<size_t>(i)] = static_cast<WidgetControl*>(frame_->add(std::move(knob)));
    } else {
      auto slider = std::make_unique<WidgetSlider>(rect, this, i, handle, s.sliderHeight);
      travel = slider->travel();
      controls_[static_cast<size_t>(i)] = static_cast<WidgetControl*>(frame_->add(std::move(slider)));
    }
    const int16_t index = static_cast<int16_t>(i);
    uint8_t scale[8] = {};
    std::memcpy(scale, &index, 2);
    std::memcpy(scale + 4, &travel, 4);
    if (instance_) instance_->writeProperty(kControlScale, scale, 8);
    if (i >= 8) continue;
    const int32_t frameSide = directionStrip ? directionStrip->width() : 8;
    for (int32_t b = 0; b < 2; ++b) {
      const int32_t x = b == 0 ? s.ledTopX : s.ledBottomX, y = b == 0 ? s.ledTopY : s.ledBottomY;
      if (x < 0 || y < 0) continue;
      const WidgetPicture* strip = picture(b == 0 ? s.ledTop : s.ledBottom, CoreBpic::kDirectionLed);
      auto led = std::make_unique<WidgetMoviePicture>(WidgetRect::sized(x, y, frameSide, frameSide),
                                                      nullptr, -1, strip, 0);
      led->setValue(1.0f);
      directionLeds_[static_cast<size_t>(2 * i + b)] =
          static_cast<WidgetMoviePicture*>(frame_->add(std::move(led)));
      directionValues_[static_cast<size_t>(2 * i + b)] = 1.0f;
    }
  }
  // XY pads: their values are mix controls; a map adds two more.
  for (int32_t p = 0; p < CoreSkin::kPads; ++p) {
    const CoreSkin::Pad& pad = model_.pads[static_cast<size_t>(p)];
    if (!pad.present || pad.sliderMinX < 0 || pad.sliderMinY < 0) continue;
    const WidgetRect rect{pad.sliderMinX, pad.sliderMinY, std::max(pad.sliderMaxX, pad.sliderMinX + 1),
                          std::max(pad.sliderMaxY, pad.sliderMinY + 1)};
    auto view = std::make_unique<CorePdxy>(rect, picture(pad.slider, p == 0 ? CoreBpic::kPadHandle1 : CoreBpic::kPadHandle2),
                                           this, pad.controlX, pad.controlY);
    if (pad.map.present) {
      view->setMap(pad.map.controlX, pad.map.controlY);
      for (const CoreSkin::MapPoint& point : pad.map.points)
        view->addMapPoint(point.sliderMinX, point.sliderMinY, point.controlX, point.controlY);
    }
    pads_[static_cast<size_t>(p)] = static_cast<CorePdxy*>(frame_->add(std::move(view)));
  }
  // Program buttons and their LEDs.
  for (int32_t k = 0; k < CoreSkin::kProgramButtons; ++k) {
    const CoreSkin::ProgramButton& b = model_.programButtons[static_cast<size_t>(k)];
    if (!b.present || b.buttonX < 0 || b.buttonY < 0) continue;
    const WidgetPicture* face = picture(b.button, CoreBpic::kProgramButton + 2 * k);
    const int32_t w = face ? face->width() : 40, h = face ? face->height() / 2 : 22;
    frame_->add(std::make_unique<WidgetKickButton>(WidgetRect::sized(b.buttonX, b.buttonY, w, h), this,
                                                   kButtonTag + k, face));
    if (b.ledX < 0 || b.ledY < 0) continue;
    const WidgetPicture* strip = picture(b.led, CoreBpic::kProgramButton + 2 * k + 1);
    const int32_t side = strip ? strip->width() : 10;
    auto led = std::make_unique<WidgetMoviePicture>(WidgetRect::sized(b.ledX, b.ledY, side, side),
                                                    nullptr, -1, strip, 0);
    led->setValue(1.0f);
    programLeds_[static_cast<size_t>(k)] = static_cast<WidgetMoviePicture*>(frame_->add(std::move(led)));
  }
  // Meters: the skin's, or four built-in ones of twelve LEDs.
  for (int32_t m = 0; m < CoreSkin::kMeters; ++m) {
    Meter& meter = meters_[static_cast<size_t>(m)];
    meter = Meter{};
    const CoreSkin::Meter& skinMeter = model_.meters.meter[static_cast<size_t>(m)];
    const bool builtIn = model_.meters.builtIn || !skin_.loaded();
    const int32_t count = builtIn ? kMeterLeds : static_cast<int32_t>(skinMeter.leds.size());
    if (!builtIn && !skinMeter.present) continue;
    for (int32_t i = 0; i < count; ++i) {
      CoreSkin::MeterLed l;
      if (!builtIn) l = skinMeter.leds[static_cast<size_t>(i)];
      const int32_t x = builtIn ? builtInMeterLed(m, i).x : l.ledX;
      const int32_t y = builtIn ? builtInMeterLed(m, i).y : l.ledY;
      const WidgetPicture* strip = picture(l.led, CoreBpic::kMeterLed + std::min(i, 11));
      const int32_t side = strip ? strip->width() : 10;
      auto led = std::make_unique<WidgetMoviePicture>(WidgetRect::sized(x, y, side, side), nullptr, -1,
                                                      strip, 3);
      led->setValue(1.0f);
      meter.leds.push_back(static_cast<WidgetMoviePicture*>(frame_->add(std::move(led))));
      if (!builtIn && skinMeter.thresholds()) meter.thresholds.push_back(l.hasLedDb ? l.ledDb : -1.0);
    }
  }
  // The overflow and bypass LEDs.
  for (int32_t which = 0; which < 2; ++which) {
    const CoreSkin::Led& l = which == 0 ? model_.global.ledOverflow : model_.global.ledBypass;
    if (!l.present) continue;
    const WidgetPicture* strip = picture(l.led, which == 0 ? CoreBpic::kOverflowLed : CoreBpic::kBypassLed);
    const int32_t side = strip ? strip->width() : 10;
    auto led = std::make_unique<WidgetMoviePicture>(WidgetRect::sized(l.ledX, l.ledY, side, side),
                                                    nullptr, -1, strip, l.frames);
    led->setValue(1.0f);
    (which == 0 ? overflowLed_ : bypassLed_) = static_cast<WidgetMoviePicture*>(frame_->add(std::move(led)));
  }
  fontSet_ = -1;
  showFontSet(0);
  const uint8_t one = 1;
  if (instance_) instance_->writeProperty(kEditorCount, &one, 1);
  trace("CoreEdit open ends");
  return true;
}

void CoreEdit::close() {
  if (!frame_) return;
  trace("CoreEdit close starts");
  trace("CoreEdit close display");
  layers_.clear();
  trace("CoreEdit close meters");
  for (Meter& m : meters_) m = Meter{};
  trace("CoreEdit close program leds");
  programLeds_.fill(nullptr);
  trace("CoreEdit close sliders");
  controls_.fill(nullptr);
  directionLeds_.fill(nullptr);
  overflowLed_ = bypassLed_ = nullptr;
  menu_ = nullptr;
  pads_.fill(nullptr);
  trace("CoreEdit close frame");
  frame_.reset();
  const uint8_t zero = 0;
  if (instance_) instance_->writeProperty(kEditorCount, &zero, 1);
  trace("CoreEdit close ends");
}

void CoreEdit::showFontSet(int32_t set) {
  if (!frame_) return;
  const int32_t sets = static_cast<int32_t>(model_.fontSets.size());
  if (set < 0 || set >= sets) set = 0;
  if (set == fontSet_) return;
  for (CoreDlyr* layer : layers_) frame_->remove(layer);
  layers_.clear();
  fontSet_ = set;
  const CoreSkin::FontSet& fs = model_.fontSets[static_cast<size_t>(set)];
  CoreDlyr::Layout where;
  where.mainX = model_.global.displayX;
  where.mainY = model_.global.displayY;
  where.addX = model_.global.displayAddX;
  where.addY = model_.global.displayAddY;
  where.addCells = model_.global.displayAddChars;
  const CoreStrg* names[3] = {&fs.font1, &fs.fontNeg, &fs.font2};
  const int32_t builtInSet = skin_.loaded() ? 0 : set;
  for (int32_t font = 0; font < 3; ++font) {
    const WidgetPicture* strip = picture(*names[font], CoreLcdf::pictureNumber(font, builtInSet));
    layers_.push_back(static_cast<CoreDlyr*>(frame_->add(
        std::make_unique<CoreDlyr>(font, strip, CoreLcdf::glyphCount(font), where))));
  }
}

void CoreEdit::driveMeter(Meter& meter, double level) {
  meter.level = level;
  const auto n = static_cast<int32_t>(meter.leds.size());
  if (n == 0) return;
  double e = 0.0;
  if (!meter.thresholds.empty()) {
    for (double t : meter.thresholds)
      if (t > level) e += 1.0;
  } else {
    e = -std::min(level, 0.0) * 0.5;
  }
  if (model_.meters.group()) {
    for (WidgetMoviePicture* led : meter.leds) led->setValue(static_cast<float>(e / n));
    return;
  }
  const auto g = static_cast<int32_t>(std::floor(e));
  for (int32_t i = 0; i < n; ++i) {
    float v = 0.0f;
    if (g > n - 1 || i < g) v = 1.0f;
    else if (i == g) v = static_cast<float>(e - g);
    meter.leds[static_cast<size_t>(i)]->setValue(v);
  }
}

void CoreEdit::update() {
  if (!frame_ || !instance_) return;
  uint8_t s[104] = {};
  if (!instance_->readProperty(kStatus, s, 104)) return;
  showFontSet(field<int16_t>(s, 0));
  std::vector<double> image(kImageCells, -1.0);
  if (instance_->readProperty(kImage, image.data(), kImageCells * 8))
    for (CoreDlyr* layer : layers_) layer->show(image);
  auto parameter = [&s](int32_t i) { return i >= 0 && i < 10 ? field<float>(s, 40 + 4 * static_cast<size_t>(i)) : 0.0f; };
  for (int32_t i = 0; i < CoreSkin::kSliders; ++i)
    if (WidgetControl* c = controls_[static_cast<size_t>(i)]) c->setValue(parameter(i));
  for (int32_t p = 0; p < CoreSkin::kPads; ++p) {
    const CoreSkin::Pad& pad = model_.pads[static_cast<size_t>(p)];
    if (CorePdxy* view = pads_[static_cast<size_t>(p)]) view->setValues(parameter(pad.controlX), parameter(pad.controlY));
  }
  for (int32_t i = 0; i < 8; ++i) {
    const int16_t state = field<int16_t>(s, 80 + 2 * static_cast<size_t>(i));
    for (int32_t b = 0; b < 2; ++b) {
      const bool lit = b == 0 ? (state == 1 || state == 3) : (state == 2 || state == 3);
      float& v = directionValues_[static_cast<size_t>(2 * i + b)];
      v = toward(v, lit ? 0.0f : 1.0f);
      if (WidgetMoviePicture* led = directionLeds_[static_cast<size_t>(2 * i + b)]) led->setValue(v);
    }
  }
  const bool refreshed = s[4] != 0;
  for (int32_t pair = 0; pair < 2; ++pair) {
    Meter& a = meters_[static_cast<size_t>(2 * pair)];
    Meter& b = meters_[static_cast<size_t>(2 * pair + 1)];
    const double r1 = field<double>(s, 8 + 16 * static_cast<size_t>(pair));
    const double r2 = field<double>(s, 16 + 16 * static_cast<size_t>(pair));
    if (refreshed) {
      driveMeter(a, b.leds.empty() ? std::max(r1, r2) : r1);
      driveMeter(b, r2);
    } else {
      driveMeter(a, a.level - 1.0);
      driveMeter(b, b.level - 1.0);
    }
  }
  overflowValue_ = toward(overflowValue_, s[2] != 0 ? 0.0f : 1.0f);
  if (overflowLed_) overflowLed_->setValue(overflowValue_);
  if (bypassLed_) bypassLed_->setValue(s[3] != 0 ? 0.0f : 1.0f);
  const int32_t location = field<int32_t>(s, 96);
  for (int32_t k = 0; k < CoreSkin::kProgramButtons; ++k)
    if (WidgetMoviePicture* led = programLeds_[static_cast<size_t>(k)])
      led->setValue(model_.programButtons[static_cast<size_t>(k)].sequence == location ? 0.0f : 1.0f);
}

void CoreEdit::valueChanged(WidgetControl& control) {
  if (!instance_) return;
  const int32_t tag = control.tag();
  if (tag >= 0 && tag < CoreSkin::kSliders) {
    uint8_t record[32] = {};
    if (!instance_->readProperty(kControlState + tag, record, 32)) return;
    const double value = control.value();
    if (record[0] != 0) {
      // An edit holds the control, or the engine is loading: the value goes to the active slot.
      record[16] = 1;
      std::memcpy(record + 24, &value, 8);
    } else if (value != field<double>(record, 8)) {
      instance_->automate(tag, static_cast<float>(value));
      record[2] = 1;
      std::memcpy(record + 8, &value, 8);
      record[1] = 1;
    }
    instance_->writeProperty(kControlState + tag, record, 32);
    return;
  }
  if (tag == kMenuTag) {
    pick();
    return;
  }
  const int32_t k = tag - kButtonTag;
  if (k >= 0 && k < CoreSkin::kProgramButtons) {
    const int32_t event[5] = {4, model_.programButtons[static_cast<size_t>(k)].sequence, 0, 0, 0};
    instance_->writeProperty(kDisplayEvent, event, 20);
  }
}

void CoreEdit::rebuildMenu() {
  if (!frame_ || !instance_) return;
  uint8_t state[20] = {};
  if (!instance_->readProperty(kMenuState, state, 20)) return;
  if (menu_) {
    static_cast<CoreFrme*>(frame_.get())->setMenu(nullptr);
    frame_->remove(menu_);
    menu_ = nullptr;
  }
  if (field<int16_t>(state, 0) == 0) return;
  const int32_t count = field<int32_t>(state, 4);
  if (count < 1 || count > 100000) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 52);
  if (!instance_->readProperty(kRecordList, bytes.data(), count * 52)) return;
  records_.assign(static_cast<size_t>(count), {});
  for (int32_t i = 0; i < count; ++i)
    std::memcpy(records_[static_cast<size_t>(i)].data(), bytes.data() + 52 * static_cast<size_t>(i), 52);
  auto text = [this](size_t i) {
    const char* t = reinterpret_cast<const char*>(records_[i].data() + 4);
    return std::string(t, strnlen(t, 48));
  };
  // The menu over the menu field's cells.
  const int32_t cw = 6, ch = 12;
  const WidgetRect rect = WidgetRect::sized(
      model_.global.displayX + field<int16_t>(state, 8) * cw, model_.global.displayY + field<int16_t>(state, 10) * ch,
      std::max(1, static_cast<int32_t>(field<int16_t>(state, 12))) * cw,
      std::max(1, static_cast<int32_t>(field<int16_t>(state, 14))) * ch);
  auto menu = std::make_unique<WidgetOptionMenu>(rect, this, kMenuTag);
  WidgetOptionMenu::Entry& root = menu->root();
  root.add(text(0), kMenuTag + 1);  // the recent menu, titled with record 0
  root.children.back().add("-", -1);
  // Each record goes under the nearest record on the current path whose index is its parent.
  std::vector<std::pair<int32_t, std::vector<int32_t>>> path;  // record index, entry path
  int32_t submenuTag = kMenuTag + 2;
  for (int32_t i = 1; i < count; ++i) {
    const int32_t parent = field<int32_t>(records_[static_cast<size_t>(i)].data(), 0);
    while (!path.empty() && path.back().first != parent) path.pop_back();
    std::vector<int32_t> at = path.empty() ? std::vector<int32_t>{} : path.back().second;
    WidgetOptionMenu::Entry* under = at.empty() ? &root : menu->entryAt(at);
    if (!under) continue;
    const bool hasChildren = i + 1 < count && field<int32_t>(records_[static_cast<size_t>(i + 1)].data(), 0) == i;
    under->add(text(static_cast<size_t>(i)), hasChildren ? submenuTag++ : kRecordTag + i);
    at.push_back(static_cast<int32_t>(under->children.size()) - 1);
    if (hasChildren) path.emplace_back(i, at);
  }
  menu_ = static_cast<WidgetOptionMenu*>(frame_->add(std::move(menu)));
  static_cast<CoreFrme*>(frame_.get())->setMenu(menu_);
}

void CoreEdit::pick() {
  if (!menu_ || records_.empty()) return;
  const std::vector<int32_t> path = menu_->pickedPath();
  WidgetOptionMenu::Entry* picked = menu_->entryAt(path);
  if (!picked) return;
  const std::string text = picked->text;
  // A pick from any menu but the recent one fills the recent menu with that menu's items.
  if (!path.empty() && path.front() != 0) {
    std::vector<int32_t> from(path.begin(), path.end() - 1);
    WidgetOptionMenu::Entry* source = from.empty() ? &menu_->root() : menu_->entryAt(from);
    std::vector<WidgetOptionMenu::Entry> items;
    if (source)
      for (const WidgetOptionMenu::Entry& e : source->children)
        if (!e.isSeparator() && !e.isSubmenu() && e.tag != kMenuTag + 1) {
          items.push_back(e);
          items.back().checked = e.text == text;
        }
    WidgetOptionMenu::Entry& recent = menu_->root().children.front();
    recent.children = std::move(items);
    if (recent.children.empty()) recent.add("-", -1);
  }
  std::array<uint8_t, 52> choice = records_.front();
  std::memset(choice.data() + 4, 0, 48);
  std::memcpy(choice.data() + 4, text.data(), std::min<size_t>(text.size(), 47));
  instance_->writeProperty(kRecordChoice, choice.data(), 52);
}
