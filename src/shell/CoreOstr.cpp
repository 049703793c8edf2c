#include "shell/CoreOstr.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/CoreFpmd.h"
#include "base/CoreLogr.h"
#include "display/CoreDevq.h"
#include "display/CoreDsif.h"
#include "editor/CoreSkin.h"
#include "runtime/CorePrcs.h"
#include "shell/CoreCtrl.h"
#include "shell/CoreEngn.h"

namespace {

void trace(const char* text) { CoreLogr::trace(CoreStrg(text), 0, 7); }

// Four characters packed first-character-highest; missing characters count as NUL.
int32_t packIdentifier(const CoreStrg& text) {
  char c[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && i < text.length(); ++i) c[i] = text.at(i);
  return vst::fourCC(c[0], c[1], c[2], c[3]);
}

void copyText(char* to, const char* text, size_t limit) {
  const size_t n = strnlen(text, limit - 1);
  std::memcpy(to, text, n);
  to[n] = '\0';
}

}  // namespace

vst::AEffect* CoreOstr::create(vst::HostCallback host) {
  // Every floating-point exception masked while we build; the host's modes come back after.
  CoreFpmd::MaskedScope masked;
  if (!host) return nullptr;
  if (host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  try {
    auto instance = std::make_unique<CoreOstr>(host);
    // From here the host owns the instance; its close request deletes it.
    return instance.release()->getAeffect();
  } catch (...) {
    return nullptr;
  }
}

CoreOstr::CoreOstr(vst::HostCallback host)
    : vst::AudioEffectX(host, kNumPrograms, kNumParams), instanceLock_(std::make_unique<CoreSpin>()) {
  CoreFpmd::MaskedScope masked;
  open_ = true;
  build();
}

CoreOstr::~CoreOstr() {
  instanceLock_->acquire();
  if (open_) {
    open_ = false;
    tearDown();
  }
  instanceLock_->release();
}

void CoreOstr::build() {
  trace("CoreOstr open starts");
  core_.reset();
  engine_ = nullptr;
  events_ = nullptr;
  control_.reset();
  {
    CoreSpin::Guard x(*exchangeLock_);
    exchange_ = ExchangeBlock{};
    recordsTold_ = -1;
  }
  try {
    const int32_t rate = static_cast<int32_t>(updateSampleRate());
    core_ = std::make_unique<CoreEngn>();
    core_->build(rate, this);
    name_ = core_->moduleName();
    if (core_->failed()) {
      failed_ = true;
      trace("CoreOstr open ends");
      return;
    }
    {
      std::vector<double> image;
      core_->display()->layoutImage(image);
      CoreSpin::Guard x(*exchangeLock_);
      exchange_.image = std::move(image);
    }
    engine_ = core_->engine();
    events_ = core_->eventQueue();
    control_ = std::make_unique<CoreCtrl>(this, core_.get());
    core_->skin()->releaseFileManager();

    const bool engineBuilt = engine_ && !engine_->failed();
    const int32_t delay = engineBuilt ? engine_->delayCompensation() : 0;
    reportedDelay_ = delay >= 1 ? delay : 0;
    setInitialDelay(reportedDelay_);
    // Two inputs with the legacy stereo layout; the side-chain pair otherwise, and also when the
    // engine could not be built.
    setNumInputs(engineBuilt && engine_->legacyStereoChannel() ? 2 : 4);
    setNumOutputs(2);
    const CoreStrg magic = engineBuilt ? engine_->magic() : CoreStrg("0");
    setUniqueID(magic == "0" ? vst::fourCC('k', 'h', 'Z', 'j') : packIdentifier(magic));
    canMono(true);
    canDoubleReplacing(true);
    noTail(false);
    canProcessReplacing(true);
    programsAreChunks(true);
    setProgram(0);
    resume();
    const int32_t hostRate = static_cast<int32_t>(updateSampleRate());
    if (engineBuilt) {
      engine_->setHostSampleRate(hostRate);
      reportLatency();
    }
    CoreSpin::Guard x(*exchangeLock_);
    std::fill(exchange_.image.begin(), exchange_.image.end(), 0.0);
    exchange_.pointerRecord.fill(0);
    exchange_.status.fill(0);
    exchange_.menuState.fill(0);
    exchange_.byteValue = 0;
    exchange_.index = 0;
    exchange_.value = 0;
  } catch (...) {
    failed_ = true;
    CoreLogr::error(CoreStrg("Fatal error"), 1);
    reportedDelay_ = 0;
    setInitialDelay(0);
    setNumInputs(2);
    setNumOutputs(2);
    canMono(true);
    canDoubleReplacing(true);
    noTail(false);
    canProcessReplacing(true);
    programsAreChunks(true);
    setProgram(0);
    setUniqueID(vst::fourCC('X', 'X', 'X', 'X'));
  }
  trace("CoreOstr open ends");
}

void CoreOstr::tearDown() {
  trace("CoreOstr close starts");
  // The control thread goes first, also on a failed instance that got as far as making it.
  control_.reset();
  {
    CoreSpin::Guard x(*exchangeLock_);
    exchange_.image.clear();
    exchange_.records.clear();
  }
  engine_ = nullptr;
  events_ = nullptr;
  core_.reset();
  trace("CoreOstr close ends");
}

void CoreOstr::open() {
  CoreSpin::Guard g(*instanceLock_);
  open_ = true;
}

void CoreOstr::close() {
  CoreSpin::Guard g(*instanceLock_);
  if (!open_) return;
  open_ = false;
  tearDown();
}

void CoreOstr::resume() {
  if (failed_) return;
  wantEvents();
  {
    CoreSpin::Guard g(*latencyLock_);
    setInitialDelay(reportedDelay_);
  }
  reportLatency();
}

void CoreOstr::setSampleRate(float rate) {
  vst::AudioEffectX::setSampleRate(rate);
  // The engine follows at once (a loaded program is read again at the new rate) and the host
  // learns the new delay; hosts change the rate while the plug-in is suspended. The host is not
  // asked again here (some answer by calling this request once more), and the control lock is
  // not taken: a host may call this from inside its answer to the control thread.
  const int32_t hostRate = static_cast<int32_t>(rate);
  if (!engineReady() || hostRate <= 0) return;
  try {
    engine_->set32(CorePrcs::kHostRate, hostRate);
  } catch (...) {
    CoreLogr::error(CoreStrg("setSampleRate failed"), 1);
  }
  reportLatency();
}

template <typename T>
void CoreOstr::processAudio(T** inputs, T** outputs, int32_t frames, bool replacing) {
  CoreFpmd::AudioScope audioModes;
  CorePrcs* engine = engine_;
  if (failed_ || !engine || engine->failed()) {
    // An instance without an engine answers with silence rather than the host's stale buffers.
    if (replacing && outputs && frames > 0)
      for (int32_t c = 0; c < getAeffect()->numOutputs; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(T) * static_cast<size_t>(frames));
    return;
  }
  // Inputs 3 and 4 are read only when this instance reports them and the side chain is in use.
  const int32_t channels =
      (getAeffect()->numInputs == 4 && control_ && control_->sideChainSeen()) ? 4 : 2;
  // The tempo comes from time information asked for with only the tempo-valid flag.
  double tempo = 0.0;
  if (const vst::VstTimeInfo* t = getTimeInfo(vst::kVstTempoValid))
    if ((t->flags & vst::kVstTempoValid) != 0) tempo = t->tempo;
  engine->process(inputs, outputs, channels, frames, replacing, getCurrentProcessLevel(), tempo);
}

void CoreOstr::processReplacing(float** inputs, float** outputs, int32_t frames) {
  processAudio(inputs, outputs, frames, true);
}

void CoreOstr::processDoubleReplacing(double** inputs, double** outputs, int32_t frames) {
  processAudio(inputs, outputs, frames, true);
}

void CoreOstr::process(float** inputs, float** outputs, int32_t frames) {
  processAudio(inputs, outputs, frames, false);
}

void CoreOstr::getProgramName(char* name) { copyText(name, "Ostrel3", vst::kProgramNameLength); }

bool CoreOstr::getProgramNameIndexed(int32_t, int32_t index, char* text) {
  if (index > 0) return false;
  copyText(text, "Ostrel3", vst::kProgramNameLength);
  return true;
}

bool CoreOstr::getEffectName(char* name) {
  copyText(name, name_.text(), vst::kEffectNameLength);
  return true;
}

bool CoreOstr::getProductString(char* text) {
  copyText(text, name_.text(), vst::kProductStringLength);
  return true;
}

// ---- host adapter ------------------------------------------------------------------------------

bool CoreOstr::engineReady() const { return !failed_ && engine_ && !engine_->failed(); }

void CoreOstr::setBlockSize(int32_t size) {
  vst::AudioEffectX::setBlockSize(size);
  if (engineReady()) engine_->set32(CorePrcs::kHostBlockSize, size);
}

void CoreOstr::suspend() {
  if (engineReady()) engine_->command(CorePrcs::kClearAudio);
}

void CoreOstr::setParameter(int32_t index, float value) {
  if (index < 0 || index >= kNumParams || !engineReady() || engine_->bootPending()) return;
  engine_->setReal(CorePrcs::kUserControlLive, static_cast<double>(value), index);
}

float CoreOstr::getParameter(int32_t index) {
  if (index < 0 || index >= kNumParams || !engineReady()) return 0.0f;
  return static_cast<float>(engine_->getReal(CorePrcs::kUserControlLive, index));
}

void CoreOstr::getParameterName(int32_t index, char* text) {
  if (index < 0 || index >= kNumParams || !engineReady()) return;
  copyText(text, engine_->getText(CorePrcs::kUserControlName, index).text(), kScratchText);
}

void CoreOstr::getParameterDisplay(int32_t index, char* text) {
  if (index < 0 || index >= kNumParams || !engineReady()) return;
  copyText(text, engine_->getText(CorePrcs::kUserControlValueText, index).text(), kScratchText);
}

void CoreOstr::getParameterLabel(int32_t index, char* text) {
  if (index < 0 || index >= kNumParams || !engineReady()) return;
  copyText(text, engine_->getText(CorePrcs::kUserControlUnit, index).text(), kScratchText);
}

bool CoreOstr::getVendorString(char* text) {
  copyText(text, "Pelto", vst::kVendorStringLength);
  return true;
}

int32_t CoreOstr::canDo(const char* text) {
  if (!text) return -1;
  return (std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0)
             ? 1
             : -1;
}

bool CoreOstr::getParameterProperties(int32_t index, vst::VstParameterProperties* properties) {
  if (!properties || index < 0 || index >= kNumParams || !engineReady()) return false;
  const CoreStrg name = engine_->getText(CorePrcs::kUserControlName, index);
  if (name.trim().empty()) return false;
  // Only the texts are given: every flag off (no steps, no integer range, no categories).
  std::memset(properties, 0, sizeof *properties);
  copyText(properties->label, name.text(), sizeof properties->label);
  copyText(properties->shortLabel, shortName(name).text(), sizeof properties->shortLabel);
  return true;
}

CoreStrg CoreOstr::shortName(const CoreStrg& name) {
  constexpr size_t kShort = 7;  // shortLabel holds 8 bytes with the NUL
  std::string text = name.trim().text();
  if (text.size() <= kShort) return CoreStrg(text.c_str());
  // Words joined, each after the first with a capital initial.
  std::string joined;
  std::vector<size_t> initials;  // where each word starts in joined
  bool start = true;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      start = true;
      continue;
    }
    if (start) {
      if (!joined.empty() && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      initials.push_back(joined.size());
      start = false;
    }
    joined += c;
  }
  // Then lower-case vowels that do not start a word go, from the end.
  auto isInitial = [&](size_t i) {
    return std::find(initials.begin(), initials.end(), i) != initials.end();
  };
  for (size_t i = joined.size(); i-- > 0 && joined.size() > kShort;) {
    const char c = joined[i];
    if (isInitial(i) || std::strchr("aeiou", c) == nullptr) continue;
    joined.erase(i, 1);
    for (size_t& at : initials)
      if (at > i) --at;
  }
  if (joined.size() > kShort) joined.resize(kShort);
  return CoreStrg(joined.c_str());
}

int32_t CoreOstr::getGetTailSize() {
  if (!engineReady() || engine_->bootPending() || engine_->stopped()) return 0;
  return engine_->tailSize();
}

int32_t CoreOstr::getChunk(void** data, bool) {
  if (!data) return 0;
  *data = nullptr;
  if (!engineReady()) return 0;
  CoreStrg text(kNoChunk);
  try {
    if (!engine_->bootPending()) text = engine_->chunkText();  // logs "getck:"
  } catch (...) {
    text = CoreStrg(kNoChunk);
  }
  // 131072 bytes while the text and its NUL fit, else the text's size + 1: a longer program is
  // never cut. The block stays valid until the next request.
  try {
    return engine_->publishChunk(text, data);
  } catch (...) {
    *data = nullptr;
    return 0;
  }
}

int32_t CoreOstr::setChunk(void* data, int32_t size, bool) {
  if (!engineReady()) return 1;
  try {
    const int32_t rate = static_cast<int32_t>(updateSampleRate());
    engine_->set32(CorePrcs::kHostRate, rate);
    // The host's bytes are untrusted: read up to the first NUL or the given size, whichever
    // comes first, and never past either.
    const char* bytes = static_cast<const char*>(data);
    const size_t length = (bytes && size > 0) ? strnlen(bytes, static_cast<size_t>(size)) : 0;
    const CoreStrg text(std::string_view(bytes ? bytes : "", length));
    CoreLogr::trace(CoreStrg("setck:") + text, 0, 7);
    CoreSpin& controlLock = control_->controlLock();
    controlLock.acquire();
    try {
      // A program change that arrived earlier and has not been loaded yet must not override
      // the chunk afterwards.
      if (core_->display()) core_->display()->supersedeRequests();
      engine_->restoreChunk(text);
    } catch (...) {
      controlLock.release();
      throw;
    }
    controlLock.release();
    reportLatency();
  } catch (...) {
    CoreLogr::error(CoreStrg("setChunk failed"), 1);
  }
  return 1;
}

int32_t CoreOstr::processEvents(vst::VstEvents* events) {
  if (!events || !engineReady()) return 1;
  const int32_t count = events->numEvents;
  for (int32_t e = 0; e < count; ++e) {
    const vst::VstEvent* event = events->events[e];
    if (!event || event->type != vst::kMidiType) continue;
    // A record shorter than the MIDI bytes it must hold is skipped; 0 means the host left the
    // size unset.
    if (event->byteSize != 0 && event->byteSize < 28) continue;
    const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
    const int32_t status = static_cast<uint8_t>(midi->midiData[0]);
    const int32_t channel = status & 0x0F;
    const int32_t kind = status & 0xF0;
    const int32_t d1 = static_cast<uint8_t>(midi->midiData[1]) & 0x7F;
    const int32_t d2 = static_cast<uint8_t>(midi->midiData[2]) & 0x7F;
    bool forward = false;
    if (kind == 0x90) {
      forward = true;
    } else if (kind == 0xB0) {
      if (d1 == 32)
        bankSelect_ = d2 >= 100 ? 0 : d2;
      else
        forward = true;
    } else if (kind == 0xC0) {
      const int32_t location = bankSelect_ * 100 + d1 % 100;
      // The display posts the load on its next refresh; nothing here waits.
      if (location != engine_->get32(CorePrcs::kCurrentLocation))
        core_->display()->requestLoad(location);
    }
    if (forward) {
      const uint32_t packed = static_cast<uint32_t>(channel) | (static_cast<uint32_t>(kind) << 8) |
                              (static_cast<uint32_t>(d1) << 16) | (static_cast<uint32_t>(d2) << 24);
      engine_->set32(CorePrcs::kMidiEvent, static_cast<int32_t>(packed), midi->deltaFrames);
    }
  }
  return 1;
}

bool CoreOstr::setSpeakerArrangement(vst::VstSpeakerArrangement* input,
                                     vst::VstSpeakerArrangement* output) {
  if (!input || !output || !engineReady()) return false;
  switch (input->type) {
    case vst::kSpeakerArrMono:
    case vst::kSpeakerArrStereo:
      engine_->setFlag(CorePrcs::kSideChainPermission, false);
      return true;
    case vst::kSpeakerArr40Music:
      engine_->setFlag(CorePrcs::kSideChainPermission, true);
      // The pair 3/4 is only there when this instance reports four inputs.
      return getAeffect()->numInputs == 4;
    default:
      engine_->setFlag(CorePrcs::kSideChainPermission, false);
      return false;
  }
}

void CoreOstr::reportLatency() {
  if (!engineReady()) return;
  const int32_t compensation = engine_->delayCompensation();
  const int32_t delay = compensation >= 1 ? compensation : 0;
  {
    CoreSpin::Guard g(*latencyLock_);
    if (delay == reportedDelay_.load()) return;
    reportedDelay_ = delay;
    setInitialDelay(delay);
  }
  // Outside the lock: a host may answer by suspending and resuming the plug-in at once.
  ioChanged();
}

void CoreOstr::parameterAutomated(int32_t index, float value) { setParameterAutomated(index, value); }

void CoreOstr::syncAutomation() {
  if (!engineReady() || engine_->bootPending()) return;
  for (int32_t i = 0; i < kNumParams; ++i) {
    if (engine_->userControlTakenOver(i)) continue;
    const double current = engine_->getReal(CorePrcs::kUserControlActive, i);
    if (current != engine_->getReal(CorePrcs::kUserControlReported, i)) {
      parameterAutomated(i, static_cast<float>(current));
      // The host's value is a 32-bit real and setting it rounds the control to it: what the
      // control holds now is what the host was told.
      engine_->setReal(CorePrcs::kUserControlReported,
                       engine_->getReal(CorePrcs::kUserControlActive, i), i);
    }
  }
}

// ---- properties --------------------------------------------------------------------------------

int32_t CoreOstr::getProperty(int32_t number, int32_t flag, int32_t reserved, void* data,
                              int32_t* size) {
  if (number != kRecordList || flag != 0)
    return CorePpwr::getProperty(number, flag, reserved, data, size);
  // The display may publish a new list at any time. A caller asks the size, makes its buffer
  // and then asks the data: the data never holds more records than that size answered.
  CoreSpin::Guard g(requestLock());
  if (!data) {
    CoreSpin::Guard x(*exchangeLock_);
    recordsTold_ = static_cast<int64_t>(exchange_.records.size());
    if (size) *size = static_cast<int32_t>(52 * recordsTold_);
    return kDone;
  }
  if (failed_ || !core_) {
    if (size) *size = 0;
    return kFailed;
  }
  const size_t copied = copyRecords(static_cast<uint8_t*>(data));
  if (size) *size = static_cast<int32_t>(52 * copied);
  return kDone;
}

size_t CoreOstr::copyRecords(uint8_t* out) {
  CoreSpin::Guard x(*exchangeLock_);
  size_t count = exchange_.records.size();
  if (recordsTold_ >= 0) count = std::min(count, static_cast<size_t>(recordsTold_));
  recordsTold_ = -1;
  for (size_t r = 0; r < count; ++r) std::memcpy(out + 52 * r, exchange_.records[r].data(), 52);
  return count;
}

int32_t CoreOstr::getPropertySize(int32_t number, int32_t flag, int32_t, int32_t* size, int32_t* variable) {
  if (variable) *variable = 0;
  if (flag != 0) return kUnknown;
  int32_t bytes = -1;
  if (number >= kControlState && number < kControlState + kNumParams) bytes = 32;
  switch (number) {
    case kDisplayEvent: bytes = 20; break;
    case kPointerRecord: bytes = 12; break;
    case kStatusSnapshot: bytes = 104; break;
    case kEditorCount: bytes = 1; break;
    case kCharacterImage: {
      CoreSpin::Guard x(*exchangeLock_);
      bytes = static_cast<int32_t>(8 * exchange_.image.size());
      break;
    }
    case kByteValue: bytes = 1; break;
    case kMenuState: bytes = 20; break;
    case kRecordList: {
      CoreSpin::Guard x(*exchangeLock_);
      bytes = static_cast<int32_t>(52 * exchange_.records.size());
      break;
    }
    case kRecordChoice: bytes = 52; break;
    case kIgnored: bytes = 1; break;
    case kControlScale: bytes = 8; break;
    default: break;
  }
  if (bytes < 0) return kUnknown;
  if (size) *size = bytes;
  return kDone;
}

int32_t CoreOstr::getPropertyData(int32_t number, int32_t flag, int32_t, void* data) {
  if (failed_ || !core_) return kFailed;
  if (flag != 0 || !data) return kUnknown;
  auto* out = static_cast<uint8_t*>(data);
  if (number >= kControlState && number < kControlState + kNumParams) {
    const int32_t i = number - kControlState;
    std::memset(out, 0, 32);
    if (engineReady()) {
      out[0] = (engine_->bootPending() || engine_->userControlTakenOver(i)) ? 1 : 0;
      const double reported = engine_->getReal(CorePrcs::kUserControlReported, i);
      std::memcpy(out + 8, &reported, sizeof reported);
    }
    return kDone;
  }
  if (number == kCharacterImage) {
    // Rendered outside the exchange lock: the display may take its own lock while it renders,
    // and it publishes to this block while holding that lock.
    std::vector<double> frame;
    core_->display()->layoutImage(frame);
    core_->display()->refreshImage(frame);
    CoreSpin::Guard x(*exchangeLock_);
    exchange_.image = frame;
    std::memcpy(out, frame.data(), 8 * frame.size());
    return kDone;
  }
  CoreSpin::Guard x(*exchangeLock_);
  switch (number) {
    case kPointerRecord: std::memcpy(out, exchange_.pointerRecord.data(), 12); return kDone;
    case kStatusSnapshot: std::memcpy(out, exchange_.status.data(), 104); return kDone;
    case kByteValue: out[0] = exchange_.byteValue; return kDone;
    case kMenuState: std::memcpy(out, exchange_.menuState.data(), 20); return kDone;
    case kRecordList:
      copyRecords(out);
      return kDone;
    default: return kUnknown;  // the rest cannot be read
  }
}

int32_t CoreOstr::setPropertyData(int32_t number, int32_t flag, int32_t, const void* data, int32_t size) {
  if (failed_ || !core_) return kFailed;
  int32_t needed = 0, variable = 0;
  if (flag != 0 || getPropertySize(number, 0, 0, &needed, &variable) != kDone) return kUnknown;
  if (!data || size < needed) return kUnknown;
  const auto* in = static_cast<const uint8_t*>(data);
  if (number >= kControlState && number < kControlState + kNumParams) {
    const int32_t i = number - kControlState;
    if (!engineReady()) return kDone;
    if (in[1] && !engine_->bootPending()) core_->display()->selectControl(i);
    if (in[2]) {
      double reported = 0.0;
      std::memcpy(&reported, in + 8, sizeof reported);
      engine_->setReal(CorePrcs::kUserControlReported, reported, i);
    }
    if (in[16]) {
      double normalised = 0.0;
      std::memcpy(&normalised, in + 24, sizeof normalised);
      engine_->setReal(CorePrcs::kUserControlActive, normalised, i);
    }
    return kDone;
  }
  switch (number) {
    case kDisplayEvent: {
      CoreDevq::Event e{};
      std::memcpy(e.data(), in, 20);
      if (events_) events_->push(e);
      return kDone;
    }
    case kPointerRecord: {
      CoreSpin::Guard x(*exchangeLock_);
      std::memcpy(exchange_.pointerRecord.data(), in, 12);
      return kDone;
    }
    case kStatusSnapshot: {
      CoreSpin::Guard x(*exchangeLock_);
      std::memcpy(exchange_.status.data(), in, 104);
      return kDone;
    }
    case kEditorCount:
      if (control_) control_->changeEditorCount(in[0] != 0);
      return kDone;
    case kByteValue: {
      CoreSpin::Guard x(*exchangeLock_);
      exchange_.byteValue = in[0];
      return kDone;
    }
    case kMenuState: {
      CoreSpin::Guard x(*exchangeLock_);
      std::memcpy(exchange_.menuState.data(), in, 20);
      return kDone;
    }
    case kRecordChoice: {
      Record chosen{};
      {
        CoreSpin::Guard x(*exchangeLock_);
        if (exchange_.records.empty()) exchange_.records.emplace_back();
        std::memcpy(exchange_.records[0].data(), in, 52);
        chosen = exchange_.records[0];
      }
      // Outside the lock: the display takes its own lock to act, and publishes under it.
      core_->display()->actOnRecord(chosen);
      return kDone;
    }
    case kIgnored: return kDone;
    case kControlScale: {
      int16_t index = 0;
      int32_t value = 0;
      std::memcpy(&index, in, sizeof index);
      std::memcpy(&value, in + 4, sizeof value);
      if (engineReady() && control_) {
        CoreSpin::Guard g(control_->controlLock());
        engine_->set32(CorePrcs::kControlScaleSetting, value, index);
      }
      return kDone;
    }
    default: return kUnknown;
  }
}

// ---- what the display publishes ----------------------------------------------------------------

CoreOstr::ExchangeBlock CoreOstr::exchange() const {
  CoreSpin::Guard x(*exchangeLock_);
  return exchange_;
}

void CoreOstr::publishRecords(const std::vector<Record>& records) {
  CoreSpin::Guard x(*exchangeLock_);
  exchange_.records = records;
}

void CoreOstr::publishMenuState(const MenuState& state) {
  {
    CoreSpin::Guard x(*exchangeLock_);
    exchange_.menuState = state;
  }
  notifyListeners(kMenuState);
}

void CoreOstr::publishTextEntry(bool active) {
  const uint8_t byte = active ? 1 : 0;
  {
    CoreSpin::Guard x(*exchangeLock_);
    if (exchange_.byteValue == byte) return;
    exchange_.byteValue = byte;
  }
  notifyListeners(kByteValue);
}

CoreDprp::Pointer CoreOstr::pointer() const {
  std::array<uint8_t, 12> bytes{};
  {
    CoreSpin::Guard x(*exchangeLock_);
    bytes = exchange_.pointerRecord;
  }
  // Three little-endian 32-bit words: x, y, held.
  auto word = [&](size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) |
                                (static_cast<uint32_t>(bytes[at + 1]) << 8) |
                                (static_cast<uint32_t>(bytes[at + 2]) << 16) |
                                (static_cast<uint32_t>(bytes[at + 3]) << 24));
  };
  Pointer p;
  p.x = word(0);
  p.y = word(4);
  p.held = word(8) != 0;
  return p;
}

void CoreOstr::publishStatus(const StatusSnapshot& status) {
  {
    CoreSpin::Guard x(*exchangeLock_);
    exchange_.status = status;
  }
  notifyListeners(kStatusSnapshot);
}

// ---- the editor's view of the properties --------------------------------------------------------

bool CoreOstr::readProperty(int32_t number, void* data, int32_t size) {
  int32_t needed = 0;
  if (getProperty(number, 0, 0, nullptr, &needed) != kDone || needed != size) return false;
  return getProperty(number, 0, 0, data, &needed) == kDone;
}

bool CoreOstr::writeProperty(int32_t number, const void* data, int32_t size) {
  return setProperty(number, 0, 0, data, size) == kDone;
}

const CoreSkin* CoreOstr::skin() const { return core_ ? core_->skin() : nullptr; }
