#include "editor/CoreDskn.h"

#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "editor/CoreBitm.h"
#include "editor/CoreBpic.h"
#include "editor/CoreEdit.h"
#include "editor/CoreLcdf.h"
#include "editor/CorePngw.h"
#include "editor/CoreSkin.h"

namespace {

std::string el(const std::string& tag, const std::string& value) {
  return "<" + tag + "> " + value + " </" + tag + ">";
}
std::string el(const std::string& tag, int32_t value) { return el(tag, std::to_string(value)); }

const char* const kSetLetters = "GAB";  // green, amber, blue

std::string fontName(int32_t font, int32_t set) {
  return std::string("FONT") + std::to_string(font) + kSetLetters[set] + ".PNG";
}

std::string programButton(int32_t k) { return "PROG" + std::to_string(k) + ".PNG"; }
std::string programLed(int32_t k) { return "PROGLED" + std::to_string(k) + ".PNG"; }
std::string meterLed(int32_t i) { return "METER" + std::to_string(i) + ".PNG"; }

}  // namespace

std::vector<std::pair<std::string, int32_t>> CoreDskn::pictures() {
  std::vector<std::pair<std::string, int32_t>> list = {
      {"BACK.PNG", CoreBpic::kBackground},   {"OVER.PNG", CoreBpic::kOverflowLed},
      {"BYPASS.PNG", CoreBpic::kBypassLed},  {"HANDLE.PNG", CoreBpic::kSliderHandle},
      {"DIRLED.PNG", CoreBpic::kDirectionLed}};
  for (int32_t set = 0; set < CoreLcdf::kSets; ++set)
    for (int32_t font = 0; font < 3; ++font)
      list.emplace_back(fontName(font, set), CoreLcdf::pictureNumber(font, set));
  for (int32_t k = 0; k < CoreSkin::kProgramButtons; ++k) {
    list.emplace_back(programButton(k), CoreBpic::kProgramButton + 2 * k);
    list.emplace_back(programLed(k), CoreBpic::kProgramButton + 2 * k + 1);
  }
  for (int32_t i = 0; i < CoreBpic::kMeterLeds; ++i) list.emplace_back(meterLed(i), CoreBpic::kMeterLed + i);
  return list;
}

std::string CoreDskn::romXml() {
  // The built-in layout, as the editor lays out an installation without a skin.
  const CoreSkin none(nullptr, CoreStrg(""), nullptr);
  const CoreSkin::Model m = CoreEdit::layout(none);
  std::string x = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<SKIN>\r\n<FONTS>\r\n";
  const char* const names[] = {"LCD green", "LCD amber", "LCD blue"};
  for (int32_t set = 0; set < CoreLcdf::kSets; ++set)
    x += "<ELEMENT>" + el("FONTNAME", names[set]) + el("FONT1", fontName(0, set)) +
         el("FONTNEG", fontName(1, set)) + el("FONT2", fontName(2, set)) + "</ELEMENT>\r\n";
  x += "</FONTS>\r\n<GLOBAL>" + el("BACKGROUND", "BACK.PNG") + el("DISPLAYX", m.global.displayX) +
       el("DISPLAYY", m.global.displayY) + el("DISPLAYADDX", m.global.displayAddX) +
       el("DISPLAYADDY", m.global.displayAddY) + el("DISPLAYADDCHARS", m.global.displayAddChars);
  x += "<LEDOVERFLOW>" + el("LED", "OVER.PNG") + el("LEDX", m.global.ledOverflow.ledX) +
       el("LEDY", m.global.ledOverflow.ledY) + el("FRAMES", 3) + "</LEDOVERFLOW>";
  x += "<LEDBYPASS>" + el("LED", "BYPASS.PNG") + el("LEDX", m.global.ledBypass.ledX) +
       el("LEDY", m.global.ledBypass.ledY) + el("FRAMES", 3) + "</LEDBYPASS></GLOBAL>\r\n<SLIDERS>\r\n";
  for (int32_t i = 0; i < CoreSkin::kSliders; ++i) {
    const CoreSkin::Slider& s = m.sliders[static_cast<size_t>(i)];
    const std::string name = CoreSkin::sliderName(i);
    x += "<" + name + ">" + el("SLIDER", "HANDLE.PNG") + el("SLIDERMINX", s.sliderMinX) +
         el("SLIDERMINY", s.sliderMinY) + el("SLIDERMAXX", s.sliderMaxX) + el("SLIDERMAXY", s.sliderMaxY);
    if (s.ledTopX >= 0)
      x += el("LEDTOP", "DIRLED.PNG") + el("LEDTOPX", s.ledTopX) + el("LEDTOPY", s.ledTopY) +
           el("LEDBOTTOM", "DIRLED.PNG") + el("LEDBOTTOMX", s.ledBottomX) + el("LEDBOTTOMY", s.ledBottomY);
    x += "</" + name + ">\r\n";
  }
  x += "</SLIDERS>\r\n<SETUP>\r\n";
  for (int32_t k = 0; k < CoreSkin::kProgramButtons; ++k) {
    const CoreSkin::ProgramButton& b = m.programButtons[static_cast<size_t>(k)];
    const std::string name = "PROGRAM" + std::to_string(k + 1);
    x += "<" + name + ">" + el("BUTTON", programButton(k)) + el("BUTTONX", b.buttonX) +
         el("BUTTONY", b.buttonY) + el("SEQUENCE", b.sequence) + el("LED", programLed(k)) +
         el("LEDX", b.ledX) + el("LEDY", b.ledY) + "</" + name + ">\r\n";
  }
  x += "</SETUP>\r\n<METERS>" + el("GROUPMODE", 0) + "\r\n";
  for (int32_t meter = 0; meter < CoreSkin::kMeters; ++meter) {
    const std::string name = "METER" + std::to_string(meter + 1);
    x += "<" + name + ">";
    for (int32_t i = 0; i < CoreBpic::kMeterLeds; ++i) {
      const CoreEdit::MeterPlace place = CoreEdit::builtInMeterLed(meter, i);
      x += "<LED" + std::to_string(i + 1) + ">" + el("LED", meterLed(i)) + el("LEDX", place.x) +
           el("LEDY", place.y) + "</LED" + std::to_string(i + 1) + ">";
    }
    x += "</" + name + ">\r\n";
  }
  x += "</METERS>\r\n</SKIN>\r\n";
  return x;
}

bool CoreDskn::write(const std::string& path) {
  CorePool pool;
  CoreFsys fs(&pool);
  auto add = [&fs](const std::string& name, const std::string& bytes) {
    const int32_t id = fs.registerExact(CoreStrg(name.c_str()));
    return fs.setData(id, bytes.data(), static_cast<int32_t>(bytes.size()), CoreStrg("0"));
  };
  bool ok = add("ROM.XML", romXml());
  for (const auto& [name, number] : pictures()) {
    const auto picture = CoreBpic::make(number);
    if (!picture) return false;
    const std::vector<uint8_t> png = CorePngw::encode(*picture);
    ok = ok && !png.empty() && add(name, std::string(png.begin(), png.end()));
  }
  return ok && fs.saveArchive(CoreStrg(path.c_str()));
}
