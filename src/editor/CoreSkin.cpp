/*
 * Loads a skin once. It checks that an archive was found, reads the archive through an archive
 * manager of its own, finds ROM.XML among the items by exact name, and hands that text to CoreSkrd
 * to fill the model. Each failure logs and returns early, leaving the default-constructed model,
 * which is the built-in skin. After a successful read the manager is kept for picture loading
 * until releaseFileManager(). The accessors return references into the model, or to static absent
 * elements for indexes out of range.
 */
#include "editor/CoreSkin.h"

#include <string_view>
#include <utility>

#include "base/CoreLogr.h"
#include "display/CoreDgrd.h"
#include "docstore/CoreFsys.h"
#include "editor/CoreSkrd.h"

// A slider's text in the additional rows must fit one grid row, so the two limits are tied
// together at compile time.
static_assert(CoreSkin::kMaxAddChars == CoreDgrd::kColumns, "the additional rows are grid rows");

namespace {

// In tag order: the control's number is its host parameter index.
constexpr const char* kSliderNames[CoreSkin::kSliders] = {
    "MIX1", "MIX2", "MIX3", "MIX4", "MIX5", "MIX6", "MIX7", "MIX8", "GAININ", "GAINOUT"};

// Appended to every failure line, since each failure falls back to the built-in skin.
constexpr const char* kBuiltInUsed = ", the built-in skin is used";

}  // namespace

CoreSkin::CoreSkin(CorePool* pool, const CoreStrg& path, CoreFsys* /*fsys*/) : path_(path) {
  readArchive(pool);
}

CoreSkin::CoreSkin(std::string_view romXml) {
  // There is no archive here, so fileManager() stays null even when the text parses.
  loaded_ = CoreSkrd::read(romXml, model_);
  if (loaded_) logSummary(CoreStrg("(text)"));
}

CoreSkin::~CoreSkin() = default;

void CoreSkin::readArchive(CorePool* pool) {
  // No ".KRS" file in the skin folder leaves the path at the folder: an installation without a
  // skin is normal and shows the built-in one, so this is no error.
  if (path_.fileName(false).empty()) {
    CoreLogr::trace(CoreStrg("skin: no skin archive in ") + path_ + kBuiltInUsed, 0, 3);
    return;
  }
  // Held locally until ROM.XML parses, so that after a failed read the manager is dropped and
  // fileManager() stays null.
  auto files = std::make_unique<CoreFsys>(pool);
  files->setBaseFolder(path_.folder());  // where ".BMP" pictures are looked for
  // Entries that cannot be read are logged by the manager; the rest of the archive is used.
  if (!files->loadArchive(path_, CoreStrg("0"), false) && files->itemCount() == 0) {
    CoreLogr::error(CoreStrg("skin archive cannot be read (") + files->lastError() + ")" +
                        kBuiltInUsed,
                    1);
    return;
  }
  // By its exact name: the manager's lookups also match names containing it.
  int32_t document = -1;
  // The loop stops at the first item named exactly ROM.XML whose data is cached; an uncached match
  // is passed over and the search goes on.
  for (int32_t i = 0; i < files->itemCount() && document < 0; ++i) {
    int32_t id = -1;
    if (files->nameOf(i, &id) == kDocumentName && files->isCached(id)) document = id;
  }
  if (document < 0) {
    CoreLogr::error(CoreStrg("skin archive holds no ") + kDocumentName + kBuiltInUsed + ": " +
                        path_,
                    1);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(files->dataOf(document));
  // A null data pointer becomes an empty view instead of a null pointer paired with a size.
  const std::string_view text(bytes ? bytes : "", bytes ? static_cast<size_t>(files->sizeOf(document)) : 0);
  loaded_ = CoreSkrd::read(text, model_);
  if (!loaded_) return;  // the reader said why; without names the pictures are of no use
  // The manager is kept only after a successful read.
  files_ = std::move(files);
  logSummary(path_);
}

void CoreSkin::logSummary(const CoreStrg& source) const {
  // The counting is skipped unless level-3 tracing is on.
  if (!CoreLogr::enabled(3)) return;
  int32_t sliders = 0, pads = 0, buttons = 0, meters = 0;
  // The arrays always hold every slot, so only elements marked present are counted.
  for (const Slider& s : model_.sliders) sliders += s.present ? 1 : 0;
  for (const Pad& p : model_.pads) pads += p.present ? 1 : 0;
  for (const ProgramButton& b : model_.programButtons) buttons += b.present ? 1 : 0;
  for (const Meter& m : model_.meters.meter) meters += m.present ? 1 : 0;
  CoreLogr::trace(CoreStrg("skin read: ") + source + ": " +
                      CoreStrg(static_cast<int32_t>(model_.fontSets.size())) + " font sets, " +
                      CoreStrg(sliders) + " sliders, " + CoreStrg(pads) + " pads, " +
                      CoreStrg(buttons) + " program buttons, " + CoreStrg(meters) +
                      (model_.meters.builtIn ? " built-in meters" : " meters"),
                  0, 3);
}

void CoreSkin::releaseFileManager() { files_.reset(); }

const CoreSkin::FontSet& CoreSkin::fontSet(int32_t index) const {
  const auto& sets = model_.fontSets;
  // This relies on fontSets never being empty: with two sets, an index of 5 returns set 0.
  return index >= 0 && static_cast<size_t>(index) < sets.size() ? sets[static_cast<size_t>(index)]
                                                                 : sets.front();
}

const CoreSkin::Slider& CoreSkin::slider(int32_t index) const {
  // A function-local static gives a default-constructed element, with present false, that can be
  // returned by reference for a bad index.
  static const Slider absent;
  return index >= 0 && index < kSliders ? model_.sliders[static_cast<size_t>(index)] : absent;
}

const CoreSkin::Pad& CoreSkin::pad(int32_t index) const {
  static const Pad absent;
  return index >= 0 && index < kPads ? model_.pads[static_cast<size_t>(index)] : absent;
}

const CoreSkin::ProgramButton& CoreSkin::programButton(int32_t index) const {
  static const ProgramButton absent;
  return index >= 0 && index < kProgramButtons ? model_.programButtons[static_cast<size_t>(index)]
                                               : absent;
}

bool CoreSkin::isPicture(const CoreStrg& name) {
  const CoreStrg key = name.key();
  // An empty name counts as no picture, just like "NULL".
  return !key.empty() && !(key == kNoPicture);
}

CoreSkin::Meters CoreSkin::builtInMeters() {
  Meters m;
  m.builtIn = true;
  for (Meter& meter : m.meter) {
    meter.present = true;
    // The LEDs keep their defaults, so hasLedDb stays false and thresholds() reports false.
    meter.leds.resize(kBuiltInMeterLeds);
  }
  return m;
}

const char* CoreSkin::sliderName(int32_t index) {
  return index >= 0 && index < kSliders ? kSliderNames[index] : nullptr;
}

int32_t CoreSkin::Slider::controlHeight() const {
  // When either end is missing the height is 0, which knobFrames() turns into one frame.
  if (sliderMinY == kNone || sliderMaxY == kNone) return 0;
  return sliderMaxY - sliderMinY;
}

int32_t CoreSkin::Slider::knobFrames(int32_t stripHeight) const {
  const int32_t height = controlHeight();
  // A 600-pixel strip over a 50-pixel control gives 12 frames; a strip shorter than the control
  // gives 0, which is raised to 1.
  const int32_t frames = height > 0 ? stripHeight / height : 1;
  return frames >= 1 ? frames : 1;
}
