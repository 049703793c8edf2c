/*
 * Connects the host's C calling convention to a C++ plug-in object. The constructor fills the
 * effect record with the static entry functions and a back pointer to the instance. Each entry
 * recovers the instance through fromEffect, forwards the call to a virtual member and catches
 * every exception, so none reaches the host. The dispatcher checks indexes and pointers and copies
 * host texts into bounded buffers before handing them on. Text answers go through a scratch buffer
 * that is cut to each published length. Host callbacks go through callHost, which answers 0 when
 * no callback was given.
 */
#include "vst/AudioEffectX.h"

#include <cstring>

namespace vst {

namespace {

// Sentinel byte that fills the scratch buffer; any other byte found there after the request means
// the request wrote something.
constexpr unsigned char kFill = 0xA5;

// Runs a text request on a scratch buffer and copies what it wrote to the host, cut to the
// published length. A request that wrote nothing leaves the host's buffer as it was.
template <typename Fill>
intptr_t copyOut(void* ptr, int32_t limit, Fill&& fill) {
  // A null destination or a non-positive limit leaves nowhere to write, so the request is not run
  // at all and the answer is 0.
  if (!ptr || limit <= 0) return 0;
  char scratch[AudioEffectX::kScratchText];
  std::memset(scratch, kFill, sizeof scratch);
  const intptr_t result = fill(scratch);
  bool touched = false;
  for (char c : scratch)
    if (static_cast<unsigned char>(c) != kFill) {
      touched = true;
      break;
    }
  if (!touched) return result;
  // Terminating the last scratch byte bounds strnlen even when the limit is larger than
  // kScratchText.
  scratch[sizeof scratch - 1] = '\0';
  // At most limit - 1 characters are taken, leaving room for the terminator; with limit 8 and a
  // request that wrote "Frequency", n is 7 and the host gets "Frequen".
  const size_t n = strnlen(scratch, static_cast<size_t>(limit - 1));
  std::memcpy(ptr, scratch, n);
  static_cast<char*>(ptr)[n] = '\0';
  return result;
}

// Host texts are copied into a bounded, terminated buffer before the plug-in reads them.
struct BoundedText {
  char text[AudioEffectX::kScratchText];
  // Reads at most kScratchText - 1 bytes of the host's string, so an unterminated string is never
  // read beyond that; a null source gives an empty text.
  explicit BoundedText(const void* from) {
    text[0] = '\0';
    if (from) {
      const size_t n = strnlen(static_cast<const char*>(from), sizeof text - 1);
      std::memcpy(text, from, n);
      text[n] = '\0';
    }
  }
};

}  // namespace

AudioEffectX::AudioEffectX(HostCallback host, int32_t numPrograms, int32_t numParams)
    : host_(host), numPrograms_(numPrograms), numParams_(numParams) {
  effect_.magic = kEffectMagic;
  effect_.dispatcher = &AudioEffectX::dispatchEntry;
  effect_.process = &AudioEffectX::processEntry;
  effect_.setParameter = &AudioEffectX::setParameterEntry;
  effect_.getParameter = &AudioEffectX::getParameterEntry;
  effect_.numPrograms = numPrograms;
  effect_.numParams = numParams;
  effect_.numInputs = 1;
  effect_.numOutputs = 2;
  effect_.flags = effFlagsCanReplacing;
  effect_.reserved1 = 0;
  effect_.reserved2 = 0;
  effect_.initialDelay = 0;
  effect_.ioRatio = 1.0f;
  // The back pointer that fromEffect reads; every static entry finds its instance through it.
  effect_.object = this;
  effect_.user = nullptr;
  effect_.uniqueID = fourCC('N', 'o', 'E', 'f');
  effect_.version = 1;
  effect_.processReplacing = &AudioEffectX::processReplacingEntry;
  effect_.processDoubleReplacing = &AudioEffectX::processDoubleEntry;
}

AudioEffectX::~AudioEffectX() { effect_.object = nullptr; }

AudioEffectX* AudioEffectX::fromEffect(AEffect* effect) {
  return effect ? static_cast<AudioEffectX*>(effect->object) : nullptr;
}

// Sets or clears only the given bits in the record's flags and leaves the others as they were.
void AudioEffectX::setFlag(int32_t flag, bool on) {
  if (on)
    effect_.flags |= flag;
  else
    effect_.flags &= ~flag;
}

void AudioEffectX::setEditor(AEffEditor* editor) {
  editor_ = editor;
  // Keeps the record's has-editor flag in step with whether an editor is set, so a null editor
  // clears it.
  hasEditor(editor != nullptr);
}

intptr_t AudioEffectX::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt) {
  // Without a host callback every request answers 0, which the update methods below treat as no
  // answer.
  return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

int32_t AudioEffectX::getMasterVersion() {
  const intptr_t v = callHost(audioMasterVersion);
  // A host answering 0 is taken as version 1.
  return v == 0 ? 1 : static_cast<int32_t>(v);
}

float AudioEffectX::updateSampleRate() {
  const intptr_t rate = callHost(audioMasterGetSampleRate);
  // Only a positive answer replaces the stored rate: a host answer of 48000 stores 48000.0f, while
  // an answer of 0 keeps the previous value (44100 by default).
  if (rate > 0) sampleRate_.store(static_cast<float>(rate), std::memory_order_relaxed);
  return sampleRate_.load(std::memory_order_relaxed);
}

int32_t AudioEffectX::updateBlockSize() {
  const intptr_t size = callHost(audioMasterGetBlockSize);
  if (size > 0) blockSize_.store(static_cast<int32_t>(size), std::memory_order_relaxed);
  return blockSize_.load(std::memory_order_relaxed);
}

VstTimeInfo* AudioEffectX::getTimeInfo(int32_t filter) {
  // The host returns the structure's address as an integer, so an answer of 0 becomes a null
  // pointer.
  return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

int32_t AudioEffectX::getCurrentProcessLevel() {
  return static_cast<int32_t>(callHost(audioMasterGetCurrentProcessLevel));
}

bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

void AudioEffectX::wantEvents(int32_t filter) { callHost(audioMasterWantMidi, 0, filter); }

void AudioEffectX::setParameterAutomated(int32_t index, float value) {
  // The plug-in's own value is set first, so getParameter already returns the new value when the
  // host is notified.
  setParameter(index, value);
  callHost(audioMasterAutomate, index, 0, nullptr, value);
}

bool AudioEffectX::sizeWindow(int32_t width, int32_t height) {
  return callHost(audioMasterSizeWindow, width, height) != 0;
}

int32_t AudioEffectX::getChunk(void** data, bool) {
  // By default there is no chunk and the size is 0; the out pointer is cleared so the caller never
  // reads an uninitialised address.
  if (data) *data = nullptr;
  return 0;
}

int32_t AudioEffectX::setChunk(void*, int32_t, bool) { return 0; }

int32_t AudioEffectX::getPlugCategory() {
  // The category follows the synth flag: synth when the flag is set, unknown otherwise.
  return (effect_.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** in, VstSpeakerArrangement** out) {
  if (in) *in = nullptr;
  if (out) *out = nullptr;
  return false;
}

void AudioEffectX::closeAndDestroy() {
  close();
  delete this;  // the host handed the instance over to itself at creation; close ends it
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt) {
  switch (opcode) {
    case effOpen: open(); return 0;
    // Returns right after closeAndDestroy and touches no member, because the instance has deleted
    // itself by then.
    case effClose: closeAndDestroy(); return 1;
    case effSetProgram:
      // Out-of-range program numbers are ignored: with 16 programs, a value of 16 or -1 leaves the
      // current program unchanged.
      if (value >= 0 && value < numPrograms_) setProgram(static_cast<int32_t>(value));
      return 0;
    case effGetProgram: return getProgram();
    case effSetProgramName: {
      BoundedText name(ptr);
      // Cuts the copied name again to the program-name length before setProgramName sees it.
      name.text[kProgramNameLength - 1] = '\0';
      setProgramName(name.text);
      return 0;
    }
    case effGetProgramName:
      // The lambda's result becomes the dispatcher's answer, so these four text requests always
      // answer 0 whatever they write.
      return copyOut(ptr, kProgramNameLength, [&](char* t) { getProgramName(t); return intptr_t{0}; });
    case effGetParamLabel:
      return copyOut(ptr, kParamLabelLength, [&](char* t) { getParameterLabel(index, t); return intptr_t{0}; });
    case effGetParamDisplay:
      return copyOut(ptr, kParamDisplayLength, [&](char* t) { getParameterDisplay(index, t); return intptr_t{0}; });
    case effGetParamName:
      return copyOut(ptr, kParamNameLength, [&](char* t) { getParameterName(index, t); return intptr_t{0}; });
    case effSetSampleRate: setSampleRate(opt); return 0;
    case effSetBlockSize: setBlockSize(static_cast<int32_t>(value)); return 0;
    case effMainsChanged:
      if (value)
        resume();
      else
        suspend();
      return 0;
    case effEditGetRect:
      if (!ptr) return 0;
      *static_cast<ERect**>(ptr) = nullptr;
      return (editor_ && editor_->getRect(static_cast<ERect**>(ptr))) ? 1 : 0;
    case effEditOpen: return (editor_ && editor_->open(ptr, value)) ? 1 : 0;
    case effEditClose:
      if (editor_) editor_->close();
      return 0;
    case effEditIdle:
      if (editor_) editor_->idle();
      return 0;
    case effIdentify: return fourCC('N', 'v', 'E', 'f');
    case effGetChunk:
      if (!ptr) return 0;
      return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
      // A null pointer is passed on only together with a size of 0; a null pointer with any other
      // size answers 0.
      if (!ptr && value != 0) return 0;
      return setChunk(ptr, static_cast<int32_t>(value), index != 0);
    case effProcessEvents: return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
      // The index is range-checked before the virtual call, so overrides only ever see 0 ..
      // numParams - 1.
      return (index >= 0 && index < numParams_ && canParameterBeAutomated(index)) ? 1 : 0;
    case effString2Parameter: {
      BoundedText text(ptr);
      // BoundedText turns a null pointer into an empty text, but a null pointer still answers 0
      // without string2parameter being called.
      return ptr ? (string2parameter(index, text.text) ? 1 : 0) : 0;
    }
    case effGetProgramNameIndexed:
      return copyOut(ptr, kProgramNameLength, [&](char* t) {
        // Answers 1 only when getProgramNameIndexed succeeds; text it wrote is copied to the host
        // even when it answers false.
        return intptr_t{getProgramNameIndexed(static_cast<int32_t>(value), index, t) ? 1 : 0};
      });
    case effGetInputProperties:
      return ptr ? (getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0) : 0;
    case effGetOutputProperties:
      return ptr ? (getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0) : 0;
    case effGetPlugCategory: return getPlugCategory();
    case effSetSpeakerArrangement:
      // The value argument carries the input arrangement as a pointer and ptr carries the output
      // arrangement.
      return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                   static_cast<VstSpeakerArrangement*>(ptr))
                 ? 1
                 : 0;
    case effSetBypass: return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
      return copyOut(ptr, kEffectNameLength, [&](char* t) { return intptr_t{getEffectName(t) ? 1 : 0}; });
    case effGetVendorString:
      return copyOut(ptr, kVendorStringLength, [&](char* t) { return intptr_t{getVendorString(t) ? 1 : 0}; });
    case effGetProductString:
      return copyOut(ptr, kProductStringLength, [&](char* t) { return intptr_t{getProductString(t) ? 1 : 0}; });
    case effGetVendorVersion: return getVendorVersion();
    case effVendorSpecific: return vendorSpecific(index, value, ptr, opt);
    case effCanDo: {
      if (!ptr) return 0;
      BoundedText text(ptr);
      return canDo(text.text);
    }
    case effGetTailSize: return getGetTailSize();
    case effGetParameterProperties:
      return ptr ? (getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0) : 0;
    case effGetVstVersion: return getVstVersion();
    case effEditKeyDown: return (editor_ && editor_->onKeyDown(index, value, opt)) ? 1 : 0;
    case effEditKeyUp: return (editor_ && editor_->onKeyUp(index, value, opt)) ? 1 : 0;
    case effSetEditKnobMode: return (editor_ && editor_->setKnobMode(static_cast<int32_t>(value))) ? 1 : 0;
    case effGetSpeakerArrangement:
      return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                   static_cast<VstSpeakerArrangement**>(ptr))
                 ? 1
                 : 0;
    case effStartProcess: return startProcess();
    case effStopProcess: return stopProcess();
    case effSetProcessPrecision: return setProcessPrecision(static_cast<int32_t>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels: return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels: return getNumMidiOutputChannels();
    default: return 0;
  }
}

intptr_t AudioEffectX::dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value,
                                     void* ptr, float opt) {
  AudioEffectX* self = fromEffect(e);
  // A record with no instance behind it answers 0 without dispatching.
  if (!self) return 0;
  try {
    return self->dispatcher(opcode, index, value, ptr, opt);
  } catch (...) {
    // Any exception from the dispatcher becomes the answer 0.
    return 0;
  }
}

void AudioEffectX::processEntry(AEffect* e, float** in, float** out, int32_t frames) {
  AudioEffectX* self = fromEffect(e);
  // A negative frame count is dropped without calling process, and any exception is swallowed so
  // the host's audio call returns normally.
  if (!self || frames < 0) return;
  try {
    self->process(in, out, frames);
  } catch (...) {
  }
}

void AudioEffectX::processReplacingEntry(AEffect* e, float** in, float** out, int32_t frames) {
  AudioEffectX* self = fromEffect(e);
  // Uses the same guard as processEntry for the replacing path.
  if (!self || frames < 0) return;
  try {
    self->processReplacing(in, out, frames);
  } catch (...) {
  }
}

void AudioEffectX::processDoubleEntry(AEffect* e, double** in, double** out, int32_t frames) {
  AudioEffectX* self = fromEffect(e);
  // Uses the same guard for the double-precision path.
  if (!self || frames < 0) return;
  try {
    self->processDoubleReplacing(in, out, frames);
  } catch (...) {
  }
}

void AudioEffectX::setParameterEntry(AEffect* e, int32_t index, float value) {
  AudioEffectX* self = fromEffect(e);
  // A record with no instance ignores the new value.
  if (!self) return;
  try {
    self->setParameter(index, value);
  } catch (...) {
  }
}

float AudioEffectX::getParameterEntry(AEffect* e, int32_t index) {
  AudioEffectX* self = fromEffect(e);
  // A record without an instance, or a getParameter that throws, reads as 0.
  if (!self) return 0.0f;
  try {
    return self->getParameter(index);
  } catch (...) {
    return 0.0f;
  }
}

}  // namespace vst
