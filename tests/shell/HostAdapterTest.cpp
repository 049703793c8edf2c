// Host requests, MIDI, speaker arrangements, properties and automation of an instance built
// in-process, so that the engine and the display behind the answers can be looked at.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/CoreTime.h"
#include "display/CoreDevq.h"
#include "display/CoreDsif.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "shell/CoreCtrl.h"
#include "shell/CoreEngn.h"
#include "shell/CoreLswr.h"
#include "shell/CoreOstr.h"

namespace {

struct Automation {
  int32_t index;
  float value;
};
// The host callback has no user data, so it reaches the fixture's vector through this pointer: set
// in SetUp, cleared in TearDown, and null means automation calls are dropped. Being thread_local,
// only calls made on the test's own thread are recorded, which is why ControlThreadTest counts
// through an atomic instead.
thread_local std::vector<Automation>* gAutomations = nullptr;
thread_local int gIoChanged = 0;

// Answers as a VST 2.4 host at 48000 Hz, records each automation call, and answers 1 to
// audioMasterIOChanged after counting it; every other request gets 0.
intptr_t host(vst::AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt) {
  switch (opcode) {
    case vst::audioMasterVersion: return 2400;
    case vst::audioMasterGetSampleRate: return 48000;
    case vst::audioMasterAutomate:
      if (gAutomations) gAutomations->push_back({index, opt});
      return 0;
    case vst::audioMasterIOChanged: ++gIoChanged; return 1;
    default: return 0;
  }
}

// Builds the instance in-process through CoreOstr::create and keeps the object behind the AEffect
// and its engine, so tests can check the state the host answers come from.
class HostAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before create, so any automation reported while the instance is built is already
    // recorded.
    gAutomations = &automations;
    effect = CoreOstr::create(&host);
    ASSERT_NE(effect, nullptr);
    // fromEffect recovers the C++ object from the C interface; the cast holds because
    // CoreOstr::create made it.
    self = static_cast<CoreOstr*>(vst::AudioEffectX::fromEffect(effect));
    engine = self->engine();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    // Closing comes before the pointer is cleared, so automation reported during close still lands
    // in the live vector.
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    gAutomations = nullptr;
  }
  intptr_t dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr) {
    return effect->dispatcher(effect, op, index, value, ptr, 0.0f);
  }
  void sendMidi(std::initializer_list<std::array<uint8_t, 3>> messages, int32_t delta = 0) {
    std::vector<vst::VstMidiEvent> events;
    for (const auto& m : messages) {
      vst::VstMidiEvent e{};
      e.type = vst::kMidiType;
      e.byteSize = sizeof e;
      e.deltaFrames = delta;
      std::memcpy(e.midiData, m.data(), 3);
      events.push_back(e);
    }
    // The block holds the header plus one pointer per message, so the list has a slot for each
    // event whatever the size of the array VstEvents declares.
    std::vector<char> block(sizeof(vst::VstEvents) + events.size() * sizeof(void*));
    auto* list = reinterpret_cast<vst::VstEvents*>(block.data());
    list->numEvents = static_cast<int32_t>(events.size());
    for (size_t i = 0; i < events.size(); ++i)
      list->events[i] = reinterpret_cast<vst::VstEvent*>(&events[i]);
    EXPECT_EQ(dispatch(vst::effProcessEvents, 0, 0, list), 1);
  }

  std::vector<Automation> automations;
  vst::AEffect* effect = nullptr;
  CoreOstr* self = nullptr;
  CorePrcs* engine = nullptr;
};

}  // namespace

TEST_F(HostAdapterTest, ParameterTexts) {
  // Names are cut to the interface's 8 bytes with the NUL: "Gain out" reaches the host as "Gain ou".
  const char* names[] = {"Mix 1", "Mix 2", "Mix 3", "Mix 4", "Mix 5",
                         "Mix 6", "Mix 7", "Mix 8", "Gain in", "Gain ou"};
  for (int32_t i = 0; i < 10; ++i) {
    char name[64], label[64], display[64];
    // Filling the buffer with 'z' makes a missing terminator show as a mismatch in EXPECT_STREQ.
    std::memset(name, 'z', sizeof name);
    dispatch(vst::effGetParamName, i, 0, name);
    dispatch(vst::effGetParamLabel, i, 0, label);
    dispatch(vst::effGetParamDisplay, i, 0, display);
    EXPECT_STREQ(name, names[i]);
    EXPECT_STREQ(label, i >= 8 ? "dB" : "");
    EXPECT_LT(std::strlen(display), 8u);  // cut to the published length
  }
  char display[64];
  dispatch(vst::effGetParamDisplay, 9, 0, display);
  // 20 × log10(2) = 20 × 0.30103 ≈ 6.02, shown with one decimal.
  EXPECT_STREQ(display, "6.0");  // a gain at the top of its range: 20 log10(2)
}

TEST_F(HostAdapterTest, ParametersWaitForTheBootAndThenMoveTheLiveSlot) {
  effect->setParameter(effect, 0, 0.75f);
  // 0.5 is the value the parameter already had: the host's write was dropped.
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.5f);  // ignored while the boot is pending
  engine->setBootPending(false);
  effect->setParameter(effect, 0, 0.75f);
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.75f);
  // The normalised 0.75 reaches the mix source as 0.5, which matches 2 × 0.75 − 1.
  EXPECT_DOUBLE_EQ(engine->program()->sources().value(CoreSrct::kMix1), 0.5);
  EXPECT_TRUE(engine->modified());
  effect->setParameter(effect, 10, 1.0f);  // out of range: nothing
  // Index 10 is one past the ten parameters; reading it gives 0.
  EXPECT_EQ(effect->getParameter(effect, 10), 0.0f);
}

TEST_F(HostAdapterTest, MidiBankProgramAndMixes) {
  engine->setBootPending(false);
  CoreDsif* display = self->core()->display();
  sendMidi({{0xB0, 32, 57}, {0xC0, 3, 0}});
  // Bank select (controller 32) of 57 followed by program 3 gives location 57 × 100 + 3 = 5703.
  EXPECT_EQ(display->requestedLocation(), 5703);
  sendMidi({{0xB0, 32, 120}, {0xC3, 42, 0}});  // a bank of 100 or more resets to 0
  // The program change here is on channel 4 (0xC3) and is still taken.
  EXPECT_EQ(display->requestedLocation(), 42);
  // Controller 127 on channel 1 moves every mix of the default table; a note off does nothing.
  sendMidi({{0x80, 127, 100}});
  EXPECT_DOUBLE_EQ(engine->program()->userControl(0).getRaw(true), 0.0);
  sendMidi({{0xB0, 127, 127}});
  // Controller 127 at 127 gives a raw value of 1.0; at 0 it gives −1.0, as the delayed event below
  // shows.
  EXPECT_DOUBLE_EQ(engine->program()->userControl(0).getRaw(true), 1.0);
  EXPECT_DOUBLE_EQ(engine->program()->userControl(7).getRaw(true), 1.0);
  // A delayed event waits for its ticks.
  sendMidi({{0xB0, 127, 0}}, 100);
  EXPECT_EQ(engine->queuedMidi(), 1);
  // The event was sent 100 frames late: after 64 frames it is still queued, and after 128 it has
  // been applied.
  engine->applyMidi(64);
  EXPECT_DOUBLE_EQ(engine->program()->userControl(0).getRaw(true), 1.0);
  engine->applyMidi(64);
  EXPECT_DOUBLE_EQ(engine->program()->userControl(0).getRaw(true), -1.0);
  // Short records are skipped, a null list is answered.
  vst::VstMidiEvent shortEvent{};
  shortEvent.type = vst::kMidiType;
  // 12 bytes is less than a full VstMidiEvent, so the record is skipped and the control stays at
  // −1.0.
  shortEvent.byteSize = 12;
  shortEvent.midiData[0] = static_cast<char>(0xB0);
  shortEvent.midiData[1] = 127;
  shortEvent.midiData[2] = 127;
  vst::VstEvents list{};
  list.numEvents = 1;
  list.events[0] = reinterpret_cast<vst::VstEvent*>(&shortEvent);
  EXPECT_EQ(dispatch(vst::effProcessEvents, 0, 0, &list), 1);
  EXPECT_DOUBLE_EQ(engine->program()->userControl(0).getRaw(true), -1.0);
  EXPECT_EQ(dispatch(vst::effProcessEvents, 0, 0, nullptr), 0);
}

TEST_F(HostAdapterTest, SideChainNeedsFourInputs) {
  vst::VstSpeakerArrangement in{}, out{};
  out.type = vst::kSpeakerArrStereo;
  in.type = vst::kSpeakerArr40Music;
  // This instance reports two inputs: the 4.0 arrangement is not taken.
  EXPECT_EQ(dispatch(vst::effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 0);
  // Only the stereo arrangement is accepted, since the instance reports two inputs.
  ASSERT_EQ(effect->numInputs, 2);
  // Processing only ever reads the two inputs the host gave.
  float a[64] = {}, b[64] = {};
  float* inputs[2] = {a, b};
  float* outputs[2] = {a, b};
  // Input and output share buffers here, so the processing runs in place.
  effect->processReplacing(effect, inputs, outputs, 64);
  in.type = vst::kSpeakerArrStereo;
  EXPECT_EQ(dispatch(vst::effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 1);
  in.type = 7;
  // A type other than stereo is refused, and so is a call without an output arrangement.
  EXPECT_EQ(dispatch(vst::effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 0);
  EXPECT_EQ(dispatch(vst::effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), nullptr), 0);
}

TEST_F(HostAdapterTest, Properties) {
  struct Case {
    int32_t number;
    int32_t size;
    int32_t get;
  };
  // Each case gives a property number, the size it must report (−1: not checked) and the return
  // code (0 accepted, 11 refused).
  const Case cases[] = {
      {100000, 32, 0}, {100009, 32, 0}, {100010, -1, 11}, {100100, 20, 11}, {100101, 12, 0},
      {100102, 104, 0}, {100103, 1, 11}, {100104, 8 * 3190, 0}, {100105, 1, 0},
      {100106, 20, 0}, {100107, 0, 0}, {100108, 52, 11}, {100109, 1, 11}, {100110, 8, 11},
      {99999, -1, 11},
  };
  // The buffer holds the largest reported size with room to spare.
  std::vector<uint8_t> buffer(8 * 3190 + 64);
  for (const Case& c : cases) {
    int32_t size = -1;
    EXPECT_EQ(self->getProperty(c.number, 0, 0, buffer.data(), &size), c.get) << c.number;
    if (c.size >= 0) {
      EXPECT_EQ(size, c.size) << c.number;
    }
  }
  int32_t size = 0;
  EXPECT_EQ(self->getProperty(100101, 1, 0, buffer.data(), &size), 11);  // flag must be 0
  EXPECT_EQ(self->getProperty(100101, 0, 0, nullptr, &size), 0);         // size only
  // Control state: taken over while the boot is pending; the reported value comes back.
  EXPECT_EQ(self->getProperty(100000, 0, 0, buffer.data(), &size), 0);
  // While the boot is pending, byte 0 of the control state reports the control as taken over.
  EXPECT_EQ(buffer[0], 1);
  engine->setBootPending(false);
  // The record carries a flag at byte 2, the reported value as a double at byte 8, a flag at byte
  // 16 and the normalised value as a double at byte 24; 100003 addresses control 3, as the check
  // on userControl(3) shows.
  uint8_t state[32] = {};
  state[2] = 1;
  const double reported = 0.25;
  std::memcpy(state + 8, &reported, 8);
  state[16] = 1;
  const double normalised = 0.8;
  std::memcpy(state + 24, &normalised, 8);
  EXPECT_EQ(self->setProperty(100003, 0, 0, state, 32), 0);
  EXPECT_EQ(self->getProperty(100003, 0, 0, buffer.data(), &size), 0);
  EXPECT_EQ(buffer[0], 0);
  double back = 0.0;
  std::memcpy(&back, buffer.data() + 8, 8);
  EXPECT_DOUBLE_EQ(back, 0.25);
  EXPECT_NEAR(engine->program()->userControl(3).getNormalized(false), 0.8, 1e-12);
  // Stored records come back; wrong sizes and null data are refused.
  uint8_t snapshot[104];
  for (int i = 0; i < 104; ++i) snapshot[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(self->setProperty(100102, 0, 0, snapshot, 104), 0);
  EXPECT_EQ(self->getProperty(100102, 0, 0, buffer.data(), &size), 0);
  EXPECT_EQ(std::memcmp(buffer.data(), snapshot, 104), 0);
  // A record of 50 bytes instead of 104 is refused, and so is null data.
  EXPECT_EQ(self->setProperty(100102, 0, 0, snapshot, 50), 11);
  EXPECT_EQ(self->setProperty(100102, 0, 0, nullptr, 104), 11);
  // Display events queue; editor count never goes below 0; the control scale reaches the control.
  int32_t event[5] = {1, 2, 3, 4, 5};
  // 20 bytes: five int32 values make one display event.
  EXPECT_EQ(self->setProperty(100100, 0, 0, event, 20), 0);
  EXPECT_EQ(self->core()->eventQueue()->size(), 1u);
  uint8_t zero = 0, one = 1;
  self->setProperty(100103, 0, 0, &zero, 1);
  EXPECT_EQ(self->controlThread()->editorCount(), 0);
  self->setProperty(100103, 0, 0, &one, 1);
  EXPECT_EQ(self->controlThread()->editorCount(), 1);
  // Byte 0 selects control 2 and the int32 at byte 4 gives a travel of 160 steps, so the step size
  // becomes 1/160.
  uint8_t scale[8] = {};
  scale[0] = 2;
  const int32_t travel = 160;
  std::memcpy(scale + 4, &travel, 4);
  EXPECT_EQ(self->setProperty(100110, 0, 0, scale, 8), 0);
  EXPECT_DOUBLE_EQ(engine->program()->userControl(2).stepSize(), 1.0 / 160);
}

TEST_F(HostAdapterTest, AutomationIsReportedOnceAndNotWhileTakenOver) {
  engine->setBootPending(false);
  CoreProg& program = *engine->program();
  self->syncAutomation();
  // The first sync reports every control whose initial value differs from 0.
  const size_t first = automations.size();  // the initial values differ from 0
  self->syncAutomation();
  EXPECT_EQ(automations.size(), first);  // nothing changed since
  program.userControl(4).setNormalized(0.9, true);
  self->syncAutomation();
  ASSERT_EQ(automations.size(), first + 1);
  EXPECT_EQ(automations.back().index, 4);
  EXPECT_FLOAT_EQ(automations.back().value, 0.9f);
  self->syncAutomation();  // the host's rounding of the value is not a change
  EXPECT_EQ(automations.size(), first + 1);
  // A control taken over is not reported even though its value changed.
  program.userControl(5).takeOver(true);
  program.userControl(5).setNormalized(0.1, true);
  self->syncAutomation();
  EXPECT_EQ(automations.size(), first + 1);
}

// The control thread reports, on its own ticks, a parameter changed inside the plug-in.
std::atomic<int> gControlAutomations{0};

intptr_t countingHost(vst::AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                      float opt) {
  if (opcode == vst::audioMasterAutomate && index == 4 && opt > 0.89f && opt < 0.91f)
    ++gControlAutomations;
  return host(e, opcode, index, value, ptr, opt);
}

TEST(ControlThreadTest, TicksReportAutomation) {
  vst::AEffect* effect = CoreOstr::create(&countingHost);
  ASSERT_NE(effect, nullptr);
  auto* self = static_cast<CoreOstr*>(vst::AudioEffectX::fromEffect(effect));
  self->engine()->setBootPending(false);
  self->engine()->program()->userControl(4).setNormalized(0.9, true);
  // The test never calls syncAutomation; it waits up to 400 × 5 ms = 2 s for the control thread's
  // own tick, and exactly one report is expected.
  for (int i = 0; i < 400 && gControlAutomations.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(gControlAutomations.load(), 1);
  effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
}

TEST(ListenerTest, NotificationsArriveOnTheWorkersThread) {
  intptr_t (*cb)(vst::AEffect*, int32_t, int32_t, intptr_t, void*, float) = host;
  vst::AEffect* effect = CoreOstr::create(cb);
  ASSERT_NE(effect, nullptr);
  auto* self = static_cast<CoreOstr*>(vst::AudioEffectX::fromEffect(effect));
  std::atomic<int> received{0};
  std::atomic<bool> otherThread{false};
  const std::thread::id caller = std::this_thread::get_id();
  {
    // The callback runs on the worker's thread and records whether that thread differs from the
    // test's own.
    CoreLswr worker(0.001, [&](const CoreLswr::Notification& n) {
      otherThread = std::this_thread::get_id() != caller;
      if (n.identity == 77) ++received;
    });
    // Byte 0 holds the identity, 77, which the callback checks; the int32 at byte 16 is the key
    // listened for, 100102.
    std::array<uint8_t, 32> data{};
    data[0] = 77;
    const int32_t key = 100102;
    std::memcpy(data.data() + 16, &key, 4);
    self->addListener(CorePpwr::kChangeListener, &worker, data);
    EXPECT_EQ(self->listenerCount(CorePpwr::kChangeListener), 1u);
    self->notifyListeners(100102);
    self->notifyListeners(100101);  // another key: not heard
    // Waits up to 200 × 2 ms = 400 ms for the worker to deliver.
    for (int i = 0; i < 200 && received == 0; ++i) CoreTime::sleepMs(2);
    EXPECT_EQ(received.load(), 1);
    EXPECT_TRUE(otherThread.load());
  }
  // The worker removed itself when it went.
  EXPECT_EQ(self->listenerCount(CorePpwr::kChangeListener), 0u);
  effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
}
