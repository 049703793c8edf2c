#include "config/CoreMstr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/CoreAnsx.h"
#include "base/CoreFnam.h"
#include "base/CoreLogr.h"
#include "base/CoreTime.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"

namespace {

constexpr const char* kSection = "MASTER";

int32_t saturate(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);  // truncation towards zero
}

CoreStrg withSeparator(const CoreStrg& folder) {
  const int32_t n = folder.length();
  if (n == 0) return folder;
  const char last = folder.at(n - 1);
  return (last == '/' || last == '\\') ? folder : folder + "/";
}

// The ranges of the numeric keys (the installation notes list them). Microseconds unless noted.
constexpr int32_t kMaxLength = CoreMstr::kMaxLengthMicros;
constexpr int32_t kMaxOffset = 1000000;        // FORCEOFFSET, AHEADLENGTH: a second
constexpr int32_t kMinProgramRate = 100;
constexpr int32_t kMaxProgramRate = 1000000;
constexpr int32_t kMinGuiRate = 10000;         // a shorter control period would spin
constexpr int32_t kMaxGuiRate = 1000000;
constexpr int32_t kMaxWorkBuffer = 1 << 24;    // samples
constexpr int32_t kMinDspBuffer = 16;          // samples
constexpr int32_t kMaxDspBuffer = 65536;
constexpr int32_t kMaxHarmonics = 64;          // HDIMMAX: the program's and the mixer's slots
constexpr int32_t kMaxThreads = 64;            // THREADS, IPPTHREADS, EXPORTAUDIOQUALITY
constexpr int32_t kVariants = 18;              // OTIMED, OFREQD: rows of the variant table
constexpr double kMinTempo = 1000.0;           // BPMDEFAULT, tempo x 1000: 1 .. 999 BPM
constexpr double kMaxTempo = 999000.0;
constexpr double kMaxProtectionDb = 60.0;

// The keys of one section, read with their defaults.
class Keys {
 public:
  explicit Keys(const CoreXnod& section) : s_(section) {}
  bool has(const char* key) const { return s_.hasValue(CoreStrg(key)); }
  int32_t integer(const char* key, int32_t fallback) const {
    return has(key) ? saturate(s_.readReal(CoreStrg(key))) : fallback;
  }
  double real(const char* key, double fallback) const {
    const double v = has(key) ? s_.readReal(CoreStrg(key)) : fallback;
    return std::isfinite(v) ? v : fallback;
  }
  // Whether the key's text begins with a number (a text that does not reads as 0).
  bool isNumber(const char* key) const {
    const std::string t = s_.readText(CoreStrg(key)).replaceChar(',', '.').str();
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    return end != t.c_str() && !std::isnan(v);
  }
  // Whether the key holds a number below 0 (after truncation).
  bool negative(const char* key) const {
    return has(key) && isNumber(key) && std::trunc(s_.readReal(CoreStrg(key))) < 0.0;
  }
  // The key's number, truncated, held to low .. high. A value outside the range gives the nearest
  // bound, or `outside` for keys whose values are names (engine variants); a text that is no
  // number reads as 0 first. Either way one error line names the key, the value as written and
  // the value used. The fallback when the key is absent.
  int32_t ranged(const char* key, int32_t fallback, int32_t low, int32_t high,
                 const int32_t* outside = nullptr) const {
    if (!has(key)) return fallback;
    const bool number = isNumber(key);
    const double t = number ? std::trunc(s_.readReal(CoreStrg(key))) : 0.0;
    if (number && t >= low && t <= high) return static_cast<int32_t>(t);
    int32_t used = t < low ? low : t > high ? high : static_cast<int32_t>(t);
    if (outside && (t < low || t > high)) used = *outside;
    report(key, number, CoreStrg(low) + ".." + CoreStrg(high), CoreStrg(used));
    return used;
  }
  double rangedReal(const char* key, double fallback, double low, double high) const {
    if (!has(key)) return fallback;
    const bool number = isNumber(key);
    const double v = number ? s_.readReal(CoreStrg(key)) : 0.0;
    if (number && v >= low && v <= high) return v;
    const double used = v < low ? low : v > high ? high : v;
    report(key, number, CoreStrg(low) + ".." + CoreStrg(high), CoreStrg(used));
    return used;
  }
  void report(const char* key, bool number, const CoreStrg& range, const CoreStrg& used) const {
    CoreLogr::error(CoreStrg("master setting ") + key + " " + s_.readText(CoreStrg(key)) +
                        (number ? CoreStrg(" is out of range ") + range
                                : CoreStrg(" is not a number")) +
                        ", " + used + " used",
                    1);
  }
  bool flag(const char* key, bool fallback) const {
    return has(key) ? s_.readReal(CoreStrg(key)) != 0.0 : fallback;
  }
  CoreStrg text(const char* key, const char* fallback) const {
    return s_.readTextOr(CoreStrg(key), CoreStrg(fallback));
  }
  CoreStrg folder(const char* key) const { return text(key, "").replaceChar('\\', '/'); }

 private:
  const CoreXnod& s_;
};

// Sections are found by their trimmed, upper-cased names, like every other lookup.
CoreXnod* section(CoreXmld& doc, const char* name) {
  return doc.root() ? doc.root()->findChild(CoreStrg(name)) : nullptr;
}

// The skin is picked with a generator of our own, so the host's C random state is left alone:
// the classic 15-bit linear congruential one, seeded from the clock.
int32_t pickIndex(int32_t count) {
  uint32_t seed = static_cast<uint32_t>(CoreTime::days() * 1e7);
  seed = seed * 214013u + 2531011u;
  const int32_t r = static_cast<int32_t>((seed >> 16) & 0x7FFF);
  return static_cast<int32_t>(std::floor(r / 32767.0 * (count - 1)));
}

void line(const CoreStrg& text) { CoreLogr::trace(text, 0, 3); }
void line(const char* key, const CoreStrg& value) { line(CoreStrg(key) + ":" + value); }
void line(const char* key, int32_t value) { line(key, CoreStrg(value)); }
void line(const char* key, bool value) { line(key, CoreStrg(int32_t{value ? 1 : 0})); }
void line(const char* key, double value) { line(key, CoreStrg(value)); }

}  // namespace

CoreMstr::CoreMstr() : document_(std::make_unique<CoreXmld>()) {}

CoreMstr::~CoreMstr() = default;

int32_t CoreMstr::roundUpPowerOfTwo(int64_t n) {
  int64_t p = 1;
  while (p < n && p < (int64_t{1} << 30)) p <<= 1;
  return static_cast<int32_t>(p);
}

int32_t CoreMstr::microsToSamples(int64_t micros, int32_t rate) {
  if (micros <= 0 || rate <= 0) return 0;
  return saturate(std::floor(static_cast<double>(rate) * static_cast<double>(micros) / 1e6));
}

void CoreMstr::read(const CoreStrg& codeFolder, const CoreStrg& moduleName,
                    const CoreStrg& masterText, int32_t sampleRate) {
  const CoreStrg fileName =
      (moduleName == "0" || moduleName.empty()) ? CoreStrg(kFallbackName) : moduleName + ".xml";
  masterPath_ = codeFolder + fileName;
  installerPath_ = masterPath_.addSuffix(CoreStrg("_installer"));
  masterRead_ = false;
  installerPresent_ = false;

  try {
    if (masterText == "0")
      document_->loadFile(masterPath_, true);
    else
      document_->parseText(masterText);
  } catch (const CoreAnsx&) {
    document_->clear();  // reported below, with the defaults
  }

  // The installer's first section overrides (or adds) keys of the master section of that name.
  if (document_->root() && masterText == "0") {
    try {
      CoreXmld installer;
      CoreXnod* root = installer.loadFile(installerPath_, true);
      CoreXnod* first = nullptr;
      for (int32_t i = 0; root && i < root->childCount() && !first; ++i)
        if (!root->child(i)->isText()) first = root->child(i);
      if (first) {
        CoreXnod* target = document_->root()->walkPath({first->name()});
        if (!target) target = document_->root()->addChild(CoreXnod::makeElement(first->name()));
        for (int32_t i = 0; i < first->childCount(); ++i) {
          const CoreXnod* key = first->child(i);
          if (key->isText()) continue;
          target->setAtPath({key->name()}, key->clone());
        }
        installerPresent_ = true;
      }
    } catch (const CoreAnsx&) {
      installerPresent_ = false;  // a broken installer file is ignored
    }
  }

  const CoreXnod* master = section(*document_, kSection);
  if (master) {
    masterRead_ = true;
    readKeys(*master, codeFolder);
  } else {
    // Logged before the log folder is known: the log keeps the line for the folder to come.
    const bool missing = masterText == "0" && !CoreFnam::isFile(masterPath_.str());
    CoreLogr::error(CoreStrg("master settings ") +
                        (missing ? "not found" : "cannot be read (no MASTER section)") +
                        ", every key at its default: " + masterPath_,
                    1);
    const CoreXnod empty(CoreStrg("MASTER"));
    readKeys(empty, codeFolder);
  }
  derive(sampleRate);
  chooseSkin();
}

void CoreMstr::readKeys(const CoreXnod& s, const CoreStrg& codeFolder) {
  const Keys k(s);
  magic = k.text("MAGIC", "0").trim().substring(1, 4);
  if (magic.empty()) magic = CoreStrg("0");
  dataPathGiven = k.has("DATAPATH");
  const CoreStrg data = k.text("DATAPATH", "C:\\OstrelTempRepository\\").replaceChar('\\', '/');
  // A data path naming an archive file stays a file path; a folder gets its trailing separator.
  dataPath = codeFolder + "/" + data;
  dataPathIsFile = CoreFnam::isFile(dataPath.str());
  if (!dataPathIsFile) dataPath = withSeparator(dataPath);
  debugLevel = k.ranged("DL", 0, 0, 9);
  fastBootConfigured = k.has("FASTBOOT");
  fastBoot = k.flag("FASTBOOT", false);
  scanBoot = k.flag("SCANBOOT", true);
  noDrop = k.flag("NODROP", false);
  autoThread = k.flag("AUTOTHREAD", true);
  rateConversion = k.ranged("RATECONVERSION", 0, 0, kMaxLength);
  programRate = k.ranged("PROGRAMRATE", 3000, kMinProgramRate, kMaxProgramRate);
  aheadLength = k.ranged("AHEADLENGTH", programRate, 0, kMaxOffset);
  guiRate = k.ranged("GUIRATE", 40000, kMinGuiRate, kMaxGuiRate);
  exportAudioQuality = k.ranged("EXPORTAUDIOQUALITY", 1, 1, kMaxThreads);
  lTimeD = k.ranged("LTIMED", 10000, 0, kMaxLength);
  lFreqD = k.ranged("LFREQD", 1000000, 0, kMaxLength);
  forceOffset = k.ranged("FORCEOFFSET", -1, -1, kMaxOffset);  // 0 and -1: none
  forColumn = k.ranged("FORCOLUMN", 24, 0, 255);
  programSubPath = k.folder("PROGRAMSUBPATH");
  vectorSubPath = k.folder("VECTORSUBPATH");
  setupSubPath = k.folder("SETUPSUBPATH");
  skinSubPath = k.folder("SKINSUBPATH");
  dictionarySubPath = k.folder("DICTIONARYSUBPATH");
  skinName = k.text("SKINNAME", "");
  cacheConfigured = k.has("CACHESUBPATH");
  cacheSubPath = k.folder("CACHESUBPATH");
  setupRomName = k.text("SETUPROMNAME", "");
  dictionaryRomName = k.text("DICTIONARYROMNAME", "NULL");
  workBuffer = roundUpPowerOfTwo(k.ranged("WORKBUFFER", 32000, 1, kMaxWorkBuffer));
  dspBufferConfigured = k.has("DSPBUFFER");
  dspBuffer = roundUpPowerOfTwo(k.ranged("DSPBUFFER", 8192, kMinDspBuffer, kMaxDspBuffer));
  // Saved back as written (a value below the smallest block too), within the same bounds.
  dspBufferWritten = std::clamp(k.integer("DSPBUFFER", 8192), 1, kMaxDspBuffer);
  threads = k.ranged("THREADS", 0, 0, kMaxThreads);
  threadsMinDim = k.ranged("THREADSMINDIM", 2048, 1, kMaxDspBuffer);
  meterType = k.ranged("METERTYPE", 2, 0, 9);
  oTimeDConfigured = k.has("OTIMED");
  const int32_t timeDefault = 3, frequencyDefault = 11;
  oTimeD = k.ranged("OTIMED", timeDefault, 0, kVariants - 1, &timeDefault);
  oFreqD = k.ranged("OFREQD", frequencyDefault, 0, kVariants - 1, &frequencyDefault);
  // HDIM is bounded by HDIMMAX, whatever their order in the file.
  hDimMax = k.ranged("HDIMMAX", 10, 1, kMaxHarmonics);
  hDim = k.ranged("HDIM", 1, 0, hDimMax);
  bpmDefault = k.rangedReal("BPMDEFAULT", 120000.0, kMinTempo, kMaxTempo) / 1000.0;
  fontColour = k.ranged("FONTCOLOUR", 0, 0, 99);
  loaderPriority = k.ranged("LOADERPRIORITY", 1, 0, 4);
  mode = k.has("MODE") ? (k.integer("MODE", 1) & 0xFFFF) != 0 : true;
  alternativeDataPaths.clear();
  for (int32_t i = 0; i < s.childCount(); ++i) {
    const CoreXnod* c = s.child(i);
    if (!c->isText() && c->name().sameKey(CoreStrg("ALTERNATIVEDATAPATH")) && c->value() != "0")
      alternativeDataPaths.push_back(withSeparator(c->value().trim().replaceChar('\\', '/')));
  }
  midiMix = {};
  for (int n = 1; n <= 8; ++n) {
    const CoreStrg number(int32_t{n});
    const CoreStrg status = CoreStrg("MIDISTSMIX") + number;
    const CoreStrg controller = CoreStrg("MIDICTRMIX") + number;
    MidiMix& m = midiMix[static_cast<size_t>(n - 1)];
    if (!k.has(controller.text())) continue;
    if (k.has(status.text())) m.status = k.ranged(status.text(), m.status, 128, 255);
    // A negative controller toggles the entry; above 127 it is 127.
    if (k.negative(controller.text()))
      m.disabled = !m.disabled;
    else
      m.controller = k.ranged(controller.text(), m.controller, 0, 127);
  }
  up = k.flag("UP", false);
  fixedQuality = k.flag("FIXEDQUALITY", false) ? 4 : 0;
  protectionDb = k.rangedReal("PROTECTIONDB", 24.0, -kMaxProtectionDb, kMaxProtectionDb);
  legacyStereoChannel = k.flag("LEGACYSTEREOCHANNEL", true);
  refreshOverflow = k.ranged("REFRESHOVERFLOW", 1000000, 0, std::numeric_limits<int32_t>::max());
  ippThreads = k.ranged("IPPTHREADS", 1, 0, kMaxThreads);
}

void CoreMstr::derive(int32_t sampleRate) {
  processingBuffer = dspBuffer + (threads > 0 ? dspBuffer : 0);
  lookAheadSamples = aheadLength > 0 ? microsToSamples(aheadLength, sampleRate) : 0;
  offsetSamples = microsToSamples(forceOffset, sampleRate);
  // The engine's delay, which the host is told: without a forced offset the engine skips no
  // program offset, and its delay is the look-ahead and the processing buffer.
  const int64_t delay =
      (forceOffset > 0 ? int64_t{offsetSamples} : 0) + lookAheadSamples + processingBuffer;
  delayCompensation = saturate(static_cast<double>(delay));
  workMask = workBuffer - 1;
  protectionLevel = std::pow(10.0, protectionDb / 20.0);
  refreshOverflowDays = refreshOverflow / 1e6 / 86400.0;
  debugFolder = dataFolder() + "DEBUG/";  // an archive as DATAPATH: beside it, not inside its name
}

void CoreMstr::chooseSkin() {
  skinInUse = skinName;
  if (!skinName.empty()) return;
  const std::vector<CoreStrg> skins =
      CoreFsys::listFolder(dataFolder() + skinSubPath, CoreStrg("*.KRS"), CoreStrg("0"));
  if (skins.empty()) return;
  skinInUse = skins[static_cast<size_t>(pickIndex(static_cast<int32_t>(skins.size())))];
}

CoreStrg CoreMstr::skinFilePath() const { return dataFolder() + skinSubPath + skinInUse; }

void CoreMstr::dump(int32_t sampleRate) const {
  line(CoreStrg("Ostrel3") + " " + kVersion);
  if (!(magic == "0")) line("MAGIC", magic);
  line("FASTBOOT", fastBoot);
  line("SCANBOOT", scanBoot);
  line("NODROP", noDrop);
  line("AUTOTHREAD", autoThread);
  line("MODE", mode);
  line("LEGACYSTEREOCHANNEL", legacyStereoChannel);
  line("PROGRAMRATE", programRate);
  line("GUIRATE", guiRate);
  line("EXPORTAUDIOQUALITY", exportAudioQuality);
  line("LTIMED", lTimeD);
  line("LFREQD", lFreqD);
  line("FORCEOFFSET", forceOffset);
  line("RATECONVERSION", rateConversion);
  line("PROGRAMSUBPATH", programSubPath);
  line("VECTORSUBPATH", vectorSubPath);
  line("SETUPSUBPATH", setupSubPath);
  line("SETUPROMNAME", setupRomName);
  line("DICTIONARYROMNAME", dictionaryRomName);
  line("CACHESUBPATH", cacheSubPath);
  line("DICTIONARYSUBPATH", dictionarySubPath);
  line("WORKBUFFER", workBuffer);
  line("DSPBUFFER", dspBuffer);
  line("PROCESSINGBUFFER", processingBuffer);
  line("METERTYPE", meterType);
  line("HDIM", hDim);
  line("HDIMMAX", hDimMax);
  line("BPMDEFAULT", bpmDefault);
  line("FONTCOLOUR", fontColour);
  line("LOADERPRIORITY", loaderPriority);
  line("FORCOLUMN", forColumn);
  line("PROTECTIONDB", protectionDb);
  line("IPPTHREADS", ippThreads);
  line(CoreStrg("*rate:") + CoreStrg(sampleRate));
  if (threads > 0) line("THREADSMINDIM", threadsMinDim);
}

bool CoreMstr::save(int32_t sampleRate) {
  if (!document_->root()) document_->setRoot(CoreXnod::makeElement(CoreStrg("ROOT")));
  CoreXnod* root = document_->root();
  auto set = [root](const char* key, std::unique_ptr<CoreXnod> value) {
    root->setValueAtPath({CoreStrg(kSection), CoreStrg(key)}, std::move(value));
  };
  auto integer = [&](const char* key, int32_t v) { set(key, CoreXnod::makeInteger(v)); };
  integer("METERTYPE", meterType);
  integer("OTIMED", oTimeD);
  integer("OFREQD", oFreqD);
  integer("PROGRAMRATE", programRate);
  integer("EXPORTAUDIOQUALITY", exportAudioQuality);
  integer("FORCEOFFSET", forceOffset);
  integer("LTIMED", lTimeD);
  integer("LFREQD", lFreqD);
  integer("GUIRATE", guiRate);
  integer("HDIM", hDim);
  set("BPMDEFAULT", CoreXnod::makeReal(bpmDefault * 1000.0));
  // The look-ahead is kept in samples. Written back as samples x 10^6 / rate it would lose a
  // sample at every save and read (3000 us at 44.1 kHz: 132 samples, 2993.2 us, 131 samples...),
  // so the value written is the microseconds as read when they still give the same count, else
  // the smallest whole number of microseconds that reads back to it.
  double ahead = static_cast<double>(lookAheadSamples);
  if (sampleRate >= 1) {
    ahead = (microsToSamples(aheadLength, sampleRate) == lookAheadSamples)
                ? static_cast<double>(aheadLength)
                : std::ceil(lookAheadSamples * 1e6 / sampleRate);
  }
  set("AHEADLENGTH", CoreXnod::makeReal(ahead));
  integer("SCANBOOT", scanBoot ? 1 : 0);
  integer("AUTOTHREAD", autoThread ? 1 : 0);
  integer("FASTBOOT", fastBoot ? 1 : 0);
  integer("RATECONVERSION", rateConversion);
  integer("FONTCOLOUR", fontColour);
  set("SKINNAME", CoreXnod::makeElement(skinName));
  integer("NODROP", noDrop ? 1 : 0);
  integer("LOADERPRIORITY", loaderPriority);
  integer("MODE", mode ? 1 : 0);
  integer("DSPBUFFER", dspBufferWritten);
  for (int n = 1; n <= 8; ++n) {
    const MidiMix& m = midiMix[static_cast<size_t>(n - 1)];
    const CoreStrg number(int32_t{n});
    integer((CoreStrg("MIDISTSMIX") + number).text(), m.status);
    integer((CoreStrg("MIDICTRMIX") + number).text(), m.controller);
  }
  return CoreXmld::saveFile(masterPath_, document_->serialize(true, false));
}
