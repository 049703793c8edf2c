// The settings pages: MasterMode (and its compact form), MidiMode, DiskMode, KernelMode, the
// About page, the stress test and the program editor's pages as far as this display shows them.
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "display/CoreDsif.h"
#include "library/CoreLibr.h"

namespace {

using W = CoreDwdg;
using G = CoreDgrd;

// A master setting as MasterMode shows it. Names starting with "*" take effect at the next start.
enum Access { kFlag, k16, k32, kReal, kText, kMeter, kRateCnv, kVersionText };
// Each row of kMasterFields ties a widget id to an engine setting. Access picks the getter and
// setter in readField and writeField, and number and index select the setting. Kind, minimum,
// maximum, step and entries configure the widget. Count must equal the length of entries, because
// enterMasterPage copies exactly count strings from it.
struct MasterField {
  int32_t id;
  const char* label;
  Access access;
  int32_t number, index;
  W::Kind kind;
  double minimum, maximum, step;
  const char* const* entries;
  int32_t count;
};

const char* const kModes[] = {"0 Simple", "1 Guru"};
const char* const kMeters[] = {"0 Average", "1 RMS",  "2 Peak",         "3 Average 17",
                               "4 RMS 17",  "5 EVF",  "6 EVF 17",       "7 VU",
                               "8 TRUE RMS 17"};
const char* const kOnOff[] = {"0 Off", "1 On"};
const char* const kBoots[] = {"0 Normal", "1 Fast"};
const char* const kPriorities[] = {"0 Lowest", "1 Below", "2 Normal", "3 Above", "4 Highest"};
const char* const kKernels[] = {"0 Max",    "1 Clean",  "2 (1st)",  "3 (2nd)",  "4 (3rd)",
                                "5 (4th)",  "6 (5th)",  "7 (6th)",  "8 (7th)",  "9 (8th)",
                                "10 (9th)", "11(10th)", "12(11th)", "13(12th)", "14(13th)",
                                "15(14th)", "16(15th)", "17(16th)", "18(17th)", "19(18th)",
                                "20(19th)"};

// Short aliases for the widget kinds, so that each row of kMasterFields fits on one line.
constexpr W::Kind V = W::kValue, C = W::kChooser, T = W::kText, L = W::kLabel;

// Left column rows 1 .. 11, right column rows 1 .. 10.
const MasterField kMasterFields[] = {
    {10, "VERSION", kVersionText, CorePrcs::kVersion, 0, L, 0, 0, 0, nullptr, 0},
    {11, "MODE", kFlag, CorePrcs::kMode, 0, C, 0, 1, 1, kModes, 2},
    {12, "METERS", kMeter, CorePrcs::kMeterType, 0, C, 0, 8, 1, kMeters, 9},
    {13, "COLOUR", k16, CorePrcs::kFontColour, 0, V, 0, 3, 1, nullptr, 0},
    {14, "QUALITY", k16, CorePrcs::kExportQuality, 0, V, 1, 16, 1, nullptr, 0},
    {15, "OPT TIMED", k16, CorePrcs::kOTimeD, 0, V, 0, 20, 1, nullptr, 0},
    {16, "*L TIMED", k32, CorePrcs::kLengthLimits, 0, V, 0, 1000000, 100, nullptr, 0},
    {17, "OPT FREQD", k16, CorePrcs::kOFreqD, 0, V, 0, 20, 1, nullptr, 0},
    {18, "*L FREQD", k32, CorePrcs::kLengthLimits, 1, V, 0, 10000000, 1000, nullptr, 0},
    {19, "PROG RATE", k32, CorePrcs::kProgramRate, 0, V, 0, 1000000, 100, nullptr, 0},
    {20, "*GUI RATE", k32, CorePrcs::kGuiRate, 0, V, 0, 1000000, 1000, nullptr, 0},
    {21, "*OFFSET", k32, CorePrcs::kForceOffset, 0, V, -1, 1000000, 100, nullptr, 0},
    {22, "*AHEAD", kReal, CorePrcs::kAheadLength, 0, V, 0, 1000000, 100, nullptr, 0},
    {23, "KERNELS", k16, CorePrcs::kHDim, 0, C, 0, 20, 1, kKernels, 21},
    {24, "RATE CNV", kRateCnv, CorePrcs::kRateConversion, 0, V, 0, 4, 1, nullptr, 0},
    {25, "*SCAN BOOT", kFlag, CorePrcs::kScanBoot, 0, C, 0, 1, 1, kOnOff, 2},
    {26, "*BOOT", kFlag, CorePrcs::kFastBoot, 0, C, 0, 1, 1, kBoots, 2},
    {27, "GHOST MODE", kFlag, CorePrcs::kNoDrop, 0, C, 0, 1, 1, kOnOff, 2},
    {28, "*DSPBUFFER", k32, CorePrcs::kDspBufferWritten, 0, V, 16, 65536, 16, nullptr, 0},
    {29, "LOADER PR", k16, CorePrcs::kLoaderPriority, 0, C, 0, 4, 1, kPriorities, 5},
    {30, "*SKIN", kText, CorePrcs::kSkinPath, 0, T, 0, 0, 0, nullptr, 0},
};
// Fields 0 to 10 go in the left column and the rest in the right one. With 21 fields this fills
// rows 1 to 11 on the left and rows 1 to 10 on the right.
constexpr int32_t kLeftRows = 11;
// The compact master page shows the first three and the colour.
constexpr int32_t kCompactFields = 4;

// Button ids stay below 10, so they never match the field ids 10 to 30 that masterField looks up.
enum : int32_t { kSaveButton = 1, kAboutButton, kTestButton, kExitButton };

// kText and kVersionText fall to the default and read as 0. That value is never used, because
// runMasterPage skips label and text widgets when it refreshes.
double readField(CorePrcs* e, const MasterField& f) {
  switch (f.access) {
    case kFlag: return e->getFlag(f.number) ? 1 : 0;
    case k16: case kMeter: return e->get16(f.number, f.index);
    case k32: case kRateCnv: return e->get32(f.number, f.index);
    case kReal: return e->getReal(f.number, f.index);
    default: return 0;
  }
}

// For integer settings the widget's double is truncated toward zero. Meter type and rate
// conversion go through their own setters, although readField reads them with get16 and get32.
// Every write except the version label also raises kMasterChanged, which keeps the '!' marker
// shown until SAVE clears it.
void writeField(CorePrcs* e, const MasterField& f, double v, const CoreStrg& text) {
  switch (f.access) {
    case kFlag: e->setFlag(f.number, v != 0.0); break;
    case k16: e->set16(f.number, static_cast<int16_t>(v), f.index); break;
    case k32: e->set32(f.number, static_cast<int32_t>(v), f.index); break;
    case kReal: e->setReal(f.number, v, f.index); break;
    case kMeter: e->setMeterType(static_cast<int32_t>(v)); break;
    case kRateCnv: e->setRateConversion(static_cast<int32_t>(v)); break;
    case kText: e->setText(f.number, text); break;
    case kVersionText: return;
  }
  e->setFlag(CorePrcs::kMasterChanged, true);
}

// Linear search over the table. Button ids are not in it, so they give nullptr.
const MasterField* masterField(int32_t id) {
  for (const MasterField& f : kMasterFields)
    if (f.id == id) return &f;
  return nullptr;
}

}  // namespace

// The load per sample times the sample rate, as a percentage rounded to the nearest whole number
// and capped at 999. For example, 0.00001 at 48000 gives 0.48, so 48. A missing or failed engine
// reads 0.
int32_t CoreDsif::loadPercent() const {
  if (frozen_.load()) return 12;
  if (!engine_ || engine_->failed()) return 0;
  const double p = engine_->loadPerSample() * engine_->sampleRate() * 100.0;
  return p > 999.0 ? 999 : static_cast<int32_t>(p + 0.5);
}

// ---- MasterMode ----

void CoreDsif::enterMasterPage(bool compact) {
  drawTitle("MasterMode");
  widgets_.add(W::button(kSaveButton, 50, 0, "  SAVE  "));
  if (!compact) {
    widgets_.add(W::button(kAboutButton, 50, 1, "  ABOUT "));
    // The test button exists only in the full form, and its width is set to 1 on the widget stored
    // in widgets_.
    widgets_.add(W::button(kTestButton, 57, 2, "T"));
    widgets_.find(kTestButton)->width = 1;
  }
  int32_t i = 0;
  for (const MasterField& f : kMasterFields) {
    if (compact && i >= kCompactFields) break;
    // Position comes from the field's index. Index 13 (KERNELS) gets column 25 and row 1 + 13 - 11
    // = 3, and its widget starts 11 cells further right, at column 36.
    const int32_t column = i < kLeftRows ? 0 : 25;
    const int32_t row = 1 + (i < kLeftRows ? i : i - kLeftRows);
    ++i;
    grid_.write(column, row, G::kNormal, CoreStrg(f.label));
    W::Widget w;
    w.kind = f.kind;
    w.id = f.id;
    w.column = column + 11;
    w.row = row;
    w.width = 13;
    w.minimum = f.minimum;
    w.maximum = f.maximum;
    w.step = f.step;
    for (int32_t k = 0; k < f.count; ++k) w.entries.emplace_back(f.entries[k]);
    // The version label gets its text only here and is never refreshed. Without a usable engine it
    // stays empty.
    if (f.kind == W::kLabel) {
      w.label = engine_ && !engine_->failed() ? engine_->getText(f.number) : CoreStrg("");
    }
    // The skin path shows only its file name. Every field widget is limited to 12 characters.
    if (f.kind == W::kText && engine_ && !engine_->failed())
      w.text = engine_->getText(f.number).fileName(false).str();
    w.maxLength = 12;
    widgets_.add(w);
  }
}

// Button ids are handled first, then field ids, and a negative id runs a refresh pass. ABOUT and
// TEST name the pages to switch to; every other case returns an empty string.
CoreStrg CoreDsif::runMasterPage(const CoreDwdg::Change& change) {
  const bool usable = engine_ && !engine_->failed();
  switch (change.id) {
    case kSaveButton:
      if (usable) {
        // Save writes the master settings and clears the unsaved marker. With no usable engine the
        // click does nothing.
        engine_->command(CorePrcs::kSaveMaster);
        engine_->setFlag(CorePrcs::kMasterChanged, false);
      }
      return CoreStrg("");
    case kAboutButton: return CoreStrg("ABOUT");
    case kTestButton: return CoreStrg("TEST");
    default: break;
  }
  if (change.id >= 0) {
    const MasterField* f = masterField(change.id);
    W::Widget* w = widgets_.find(change.id);
    // Choosers and values write on every change. A text field writes only once its edit is
    // committed, so partial typing never reaches the engine.
    if (f && w && usable && (f->kind != W::kText || change.committed))
      writeField(engine_, *f, w->value, CoreStrg(w->text.c_str()));
    return CoreStrg("");
  }
  if (!usable) return CoreStrg("");
  // Column 20 of the title row shows '!' while master settings are unsaved.
  grid_.put(20, 0, G::kNormal, engine_->getFlag(CorePrcs::kMasterChanged) ? '!' : ' ');
  // Each refresh reloads every value and chooser from the engine, so changes made elsewhere appear
  // here. The widget taken from all() only supplies its id; the new value goes to the live widget,
  // found again by id.
  for (W::Widget w : widgets_.all()) {
    const MasterField* f = masterField(w.id);
    if (!f || f->kind == W::kLabel || f->kind == W::kText) continue;
    if (w.id == widgets_.focused()) continue;  // the user is changing it
    if (W::Widget* live = widgets_.find(w.id)) live->value = readField(engine_, *f);
  }
  return CoreStrg("");
}

// ---- MidiMode ----

namespace {
// Row n (0 to 7) uses controller widget id 10 + n and learn button id 20 + n, so the ranges in
// runMidiPage recover n by subtraction.
enum : int32_t { kMidiSave = 1, kFirstController = 10, kFirstLearn = 20 };
}

void CoreDsif::enterMidiPage() {
  drawTitle("MidiMode");
  widgets_.add(W::button(kMidiSave, 50, 0, "  SAVE  "));
  // Eight mixer rows sit on grid rows 2 to 9, and controller numbers range from 0 to 127.
  for (int32_t n = 0; n < 8; ++n) {
    const int32_t row = 2 + n;
    grid_.write(0, row, G::kNormal, W::format("MIX%i", n + 1));
    grid_.write(6, row, G::kNormal, CoreStrg("Ctr:"));
    W::Widget w;
    w.kind = W::kValue;
    w.id = kFirstController + n;
    w.column = 11;
    w.row = row;
    w.width = 4;
    w.minimum = 0;
    w.maximum = 127;
    w.step = 1;
    widgets_.add(w);
    grid_.write(16, row, G::kNormal, CoreStrg("Ch:"));
    grid_.write(24, row, G::kNormal, CoreStrg("Val:"));
    W::Widget learn = W::button(kFirstLearn + n, 40, row, "->");
    learn.width = 2;
    widgets_.add(learn);
  }
  // Clearing the last-seen activity counters means any nonzero counter shows IN on the first
  // refresh after entry.
  midiSeen_.fill(0);
}

// Every action, SAVE included, needs a usable engine; otherwise the page neither acts nor
// refreshes.
CoreStrg CoreDsif::runMidiPage(const CoreDwdg::Change& change) {
  if (!engine_ || engine_->failed()) return CoreStrg("");
  if (change.id == kMidiSave) {
    engine_->command(CorePrcs::kSaveMaster);
    engine_->setFlag(CorePrcs::kMasterChanged, false);
    return CoreStrg("");
  }
  if (change.id >= kFirstController && change.id < kFirstController + 8) {
    const int32_t n = change.id - kFirstController;
    CoreMstr::MidiMix m = engine_->midiMix(n);
    // Only the controller number changes. The rest of the mix entry is read back and written
    // unchanged.
    m.controller = static_cast<int32_t>(widgets_.find(change.id)->value);
    engine_->setMidiMix(n, m);
    return CoreStrg("");
  }
  if (change.id >= kFirstLearn && change.id < kFirstLearn + 8) {
    const int32_t n = change.id - kFirstLearn;
    // Each press toggles learning for that row.
    engine_->setMidiLearn(n, !engine_->midiMix(n).learn);
    return CoreStrg("");
  }
  if (change.id >= 0) return CoreStrg("");
  grid_.writeField(10, 0, G::kNormal,
                   W::format("BPM: %.1f", engine_->getReal(CorePrcs::kBpmDefault)), 14);
  for (int32_t n = 0; n < 8; ++n) {
    const int32_t row = 2 + n;
    const CoreMstr::MidiMix m = engine_->midiMix(n);
    if (W::Widget* w = widgets_.find(kFirstController + n); w && w->id != widgets_.focused())
      w->value = m.controller;
    // A channel of 0 or less shows as "-".
    const int32_t channel = engine_->midiChannelSeen(n);
    grid_.writeField(20, row, G::kNormal, channel > 0 ? W::format("%i", channel) : CoreStrg("-"), 3);
    grid_.writeField(29, row, G::kNormal, W::format("%i", engine_->midiValueSeen(n)), 4);
    const uint32_t activity = engine_->midiActivity(n);
    // IN appears for one refresh whenever the activity counter has moved since the previous
    // refresh, and clears on the next refresh if it has not.
    const bool active = activity != midiSeen_[static_cast<size_t>(n)];
    midiSeen_[static_cast<size_t>(n)] = activity;
    grid_.writeField(35, row, G::kNormal, CoreStrg(active ? "IN" : "  "), 2);
    // "<" blinks while the entry learns from the next event.
    grid_.put(43, row, G::kNormal, m.learn ? '<' : ' ', m.learn);
    grid_.put(45, row, G::kNormal, m.disabled ? 'X' : ' ');
  }
  return CoreStrg("");
}

// ---- DiskMode ----

void CoreDsif::enterDiskPage() {
  // Only the fixed labels are written here. drawDiskPage fills in the values at column 13.
  drawTitle("DiskMode");
  grid_.write(0, 2, G::kNormal, CoreStrg("LATENCY:"));
  grid_.write(0, 3, G::kNormal, CoreStrg("LOCAL MEM:"));
  grid_.write(0, 4, G::kNormal, CoreStrg("SHARED MEM:"));
  grid_.write(0, 6, G::kNormal, CoreStrg("VERSION:"));
  grid_.write(0, 7, G::kNormal, CoreStrg("BRIDGE:"));
  grid_.write(0, 8, G::kNormal, CoreStrg("MEM:"));
  grid_.write(13, 6, G::kNormal, CoreStrg("Ostrel3 1.3.507 dynamic convolution"));
}

// While frozen_ is set, the memory rows show fixed figures instead of engine values. Without a
// usable engine they show 0 and the bridge row shows N/A. Engine and pool counts are divided by
// 1024 and shown as Kb.
void CoreDsif::drawDiskPage() {
  const bool usable = engine_ && !engine_->failed();
  const bool frozen = frozen_.load();
  const int32_t latency = usable ? engine_->get32(CorePrcs::kDelayCompensation) : 0;
  const int32_t local = frozen ? 20480 : usable ? engine_->get32(CorePrcs::kPoolAllocated) / 1024 : 0;
  const int32_t peak = frozen ? 24576 : usable ? engine_->get32(CorePrcs::kPoolPeak) / 1024 : 0;
  const CorePool* pool = sharedPool_.load();
  // The shared pool is read through an atomic pointer and may be null, which shows as 0.
  const int64_t shared = frozen ? 4096 : pool ? pool->allocated() / 1024 : 0;
  grid_.writeField(13, 2, G::kNormal, W::format("%i", latency), 20);
  grid_.writeField(13, 3, G::kNormal, W::format("%i Kb", local), 20);
  grid_.writeField(13, 4, G::kNormal, W::format("%lli Kb", static_cast<long long>(shared)), 20);
  grid_.writeField(13, 7, G::kNormal, usable ? engine_->getText(CorePrcs::kCapability) : CoreStrg("N/A"), 30);
  grid_.writeField(13, 8, G::kNormal, W::format("%i Kb peak", peak), 20);
}

// ---- KernelMode ----

namespace {
// Ids of the KernelMode widgets. SAVE and ECONO are buttons and the rest are choosers.
enum : int32_t { kKernelCount = 1, kKernelMode, kChannelMode, kKernelEcono, kKernelSave };
const char* const kKernelModes[] = {"CLASSC", "SPLITH", "HYBRID"};
const char* const kChannelModes[] = {"STEREO", "MONO-L", "MONO"};
}  // namespace

void CoreDsif::enterKernelPage() {
  drawTitle("KernelMode");
  widgets_.add(W::button(kKernelSave, 50, 0, " SAVE   "));
  // ECONO is a two-label button, and runKernelPage turns it on when exactly one kernel runs.
  widgets_.add(W::button(kKernelEcono, 50, 1, "ECONO ", "NORMAL"));
  grid_.write(0, 2, G::kNormal, CoreStrg("KERNELS"));
  W::Widget count;
  count.kind = W::kChooser;
  count.id = kKernelCount;
  count.column = 11;
  count.row = 2;
  count.width = 10;
  // The count chooser lists all 21 entries of kKernels, so its index equals the kernel count
  // except at index 0.
  for (const char* k : kKernels) count.entries.emplace_back(k);
  widgets_.add(count);
  grid_.write(0, 4, G::kNormal, CoreStrg("CLEAN"));
  grid_.write(0, 5, G::kNormal, CoreStrg("EVEN"));
  grid_.write(0, 6, G::kNormal, CoreStrg("ODD"));
  grid_.write(25, 4, G::kNormal, CoreStrg("TIMED:"));
  grid_.write(25, 5, G::kNormal, CoreStrg("FREQD:"));
  grid_.write(25, 6, G::kNormal, CoreStrg("FADE:"));
  grid_.write(25, 7, G::kNormal, CoreStrg("PRF:"));
  W::Widget mode;
  mode.kind = W::kChooser;
  mode.id = kKernelMode;
  mode.column = 0;
  mode.row = 9;
  mode.width = 6;
  mode.font = G::kNegative;
  for (const char* k : kKernelModes) mode.entries.emplace_back(k);
  widgets_.add(mode);
  // The channel chooser copies the mode chooser's row, width and font, then replaces its entries.
  W::Widget channels = mode;
  channels.id = kChannelMode;
  channels.column = 10;
  channels.entries.clear();
  for (const char* k : kChannelModes) channels.entries.emplace_back(k);
  widgets_.add(channels);
}

// Without a usable engine nothing is handled or refreshed. Without a library, the location used
// for reloads is 0.
CoreStrg CoreDsif::runKernelPage(const CoreDwdg::Change& change) {
  const bool usable = engine_ && !engine_->failed();
  if (!usable) return CoreStrg("");
  CoreLibr* library = engine_->library();
  const int32_t location = library ? library->currentLocation() : 0;
  switch (change.id) {
    case kKernelCount: {
      // "0 Max" runs every kernel the engine allows.
      const auto n = static_cast<int16_t>(widgets_.find(kKernelCount)->value);
      engine_->set16(CorePrcs::kHDim, n == 0 ? engine_->get16(CorePrcs::kHDimMax) : n);
      return CoreStrg("");
    }
    case kKernelEcono: {
      const bool econo = engine_->get16(CorePrcs::kHDim) == 1;
      // ECONO toggles between one kernel and the engine's maximum.
      engine_->set16(CorePrcs::kHDim, econo ? engine_->get16(CorePrcs::kHDimMax) : int16_t{1});
      return CoreStrg("");
    }
    case kKernelSave:
      // Save starts a SAVEPROGRAM batch with a freshly cleared mailbox and comes back to the KERN
      // page.
      mailbox_.clear();
      mailbox_.set(CoreStrg("SAVING"), CoreStrg("SAVING:"));
      return postBatch(CoreStrg("SAVEPROGRAM"), CoreStrg("KERN"));
    case kKernelMode:
    case kChannelMode: {
      // The program keeps one flag each: the choosers switch it and the program is stored and
      // loaded again.
      const bool hybrid = change.id == kKernelMode;
      // The new flag is the inverse of the one last read into view_. A chooser change therefore
      // always toggles the flag, whichever entry was picked.
      const bool on = hybrid ? !view_.forceHybrid : !view_.forceMono;
      mailbox_.clear();
      mailbox_.set(CoreStrg("LOADED"), CoreStrg("LOADED:"));
      mailbox_.set(CoreStrg("LOADING"), CoreStrg("LOADING:"));
      mailbox_.set(CoreStrg("NEWPROGRAM"), location);
      mailbox_.set(CoreStrg(hybrid ? "BVFORCEHYBRID" : "BVFORCEMONO"), on ? 1 : 0);
      mailbox_.set(CoreStrg(hybrid ? "HYBRID" : "MONO"),
                   CoreStrg(hybrid ? (on ? "HYBRID" : "CLASSC") : (on ? "MONO" : "STEREO")));
      return postBatch(CoreStrg(hybrid ? "CHANGEHYBRID" : "CHANGEMONO"), CoreStrg("KERN"));
    }
    default: break;
  }
  if (change.id >= 0) return CoreStrg("");
  readView();
  // Refresh maps the kernel count back to the chooser. With a maximum of 8, an hDim of 8 or more
  // shows "0 Max", while 3 shows 3.
  const int16_t hDim = engine_->get16(CorePrcs::kHDim);
  if (W::Widget* w = widgets_.find(kKernelCount))
    w->value = hDim >= engine_->get16(CorePrcs::kHDimMax) ? 0 : hDim;
  if (W::Widget* w = widgets_.find(kKernelEcono)) w->on = hDim == 1;
  // Kernels by kind: the clean one, the even and the odd harmonics of the running slots.
  const int32_t slots = view_.slots;
  // For 5 slots this gives clean 1, even 2 and odd 2. Two slots give 1, 1, 0, and 0 slots give all
  // zeros.
  const int32_t even = slots >= 2 ? slots / 2 : 0;
  const int32_t odd = slots >= 3 ? (slots - 1) / 2 : 0;
  grid_.writeField(11, 4, G::kNormal, W::format("%i", slots > 0 ? 1 : 0), 6);
  grid_.writeField(11, 5, G::kNormal, W::format("%i", even), 6);
  grid_.writeField(11, 6, G::kNormal, W::format("%i", odd), 6);
  grid_.writeField(32, 4, G::kNormal, W::format("%i", engine_->get32(CorePrcs::kLengthLimits, 0)), 12);
  grid_.writeField(32, 5, G::kNormal, W::format("%i", engine_->get32(CorePrcs::kLengthLimits, 1)), 12);
  // Kernel blends fade over one program tick.
  const int32_t rate = engine_->sampleRate();
  grid_.writeField(32, 6, G::kNormal,
                   W::format("%.1f ms", rate > 0 ? 1000.0 * engine_->get32(CorePrcs::kTickPeriod) / rate : 0.0),
                   12);
  grid_.writeField(32, 7, G::kNormal, W::format("%3i %%", loadPercent()), 12);
  // Shows 2 (HYBRID) when hybrid is forced, otherwise 1 (SPLITH) when smooth is 0 or more,
  // otherwise 0 (CLASSC).
  if (W::Widget* w = widgets_.find(kKernelMode))
    w->value = view_.forceHybrid ? 2 : view_.smooth >= 0 ? 1 : 0;
  // Shows STEREO unless mono is forced. With mono forced, it shows MONO when the legacy stereo
  // channel is set and MONO-L otherwise.
  if (W::Widget* w = widgets_.find(kChannelMode))
    w->value = !view_.forceMono ? 0 : engine_->legacyStereoChannel() ? 2 : 1;
  return CoreStrg("");
}

// ---- About, stress test, program editor ----

void CoreDsif::enterAboutPage() {
  drawTitle("AboutPage");
  // Exit is widget id 1, the only widget on this page.
  widgets_.add(W::button(1, 50, 0, "  EXIT  "));
  grid_.write(0, 2, G::kDouble, CoreStrg("Ostrel3"));
  grid_.write(0, 5, G::kNormal, CoreStrg("Version 1.3.507"));
  grid_.write(0, 6, G::kNormal, CoreStrg("Dynamic convolution of sampled equipment"));
  grid_.write(0, 8, G::kNormal, CoreStrg("Built " __DATE__));
}

namespace {
enum : int32_t { kStressExit = 1, kStressRun };
}

void CoreDsif::enterStressPage() {
  drawTitle("TestMode: Stress");
  // The run button shows STOP or START according to its on state.
  widgets_.add(W::button(kStressExit, 50, 0, "  EXIT  "));
  widgets_.add(W::button(kStressRun, 50, 1, "  STOP  ", "  START "));
  grid_.write(0, 2, G::kNormal, CoreStrg("LOADS:"));
  grid_.write(0, 3, G::kNormal, CoreStrg("NEXT:"));
}

// Exit stops the test and returns to MAST. The run button copies its on state into stressRunning_,
// and each refresh copies the flag back so the button follows it.
CoreStrg CoreDsif::runStressPage(const CoreDwdg::Change& change) {
  if (change.id == kStressExit) {
    stressRunning_ = false;
    return CoreStrg("MAST");
  }
  if (change.id == kStressRun) stressRunning_ = widgets_.find(kStressRun)->on;
  if (change.id >= 0) return CoreStrg("");
  if (W::Widget* w = widgets_.find(kStressRun)) w->on = stressRunning_;
  grid_.writeField(10, 2, G::kNormal, W::format("%i", stressLoads_), 10);
  grid_.writeField(10, 3, G::kNormal, W::format("%i", stressNext_), 10);
  CoreLibr* library = engine_ && !engine_->failed() ? engine_->library() : nullptr;
  // The test idles while stopped, without a usable library, or when no location is in use.
  if (!stressRunning_ || !library || library->usedCount() == 0) return CoreStrg("");
  // One load per visit of this page: the batch returns here and the next one starts.
  const int32_t n = library->findUsedLocation(stressNext_, 1);
  stressNext_ = n + 1 >= CoreLibr::kLocations ? 0 : n + 1;
  // stressLoads_ counts the loads posted and is shown on the LOADS row.
  ++stressLoads_;
  return postLoad(n, CoreStrg("TEST"));
}

void CoreDsif::enterEditPage() {
  // All edit pages share this entry routine, titled by the current page and offering only EXIT.
  drawTitle(titleOf(currentPage_).c_str());
  widgets_.add(W::button(1, 50, 0, "  EXIT  "));
}
