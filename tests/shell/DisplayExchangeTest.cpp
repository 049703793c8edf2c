// What the display and the control thread exchange with the editor through the instance: the
// menu records, menu state, text-entry byte and pointer record, and the status snapshot that the
// control thread fills on every display pass while an editor is open.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/CoreSpin.h"
#include "runtime/CorePrcs.h"
#include "shell/CoreCtrl.h"
#include "shell/CoreLswr.h"
#include "shell/CoreOstr.h"
#include "vst/VstAbi.h"

namespace {

// Minimal host callback: it reports version 2400, a rate of 44100 and a block size of 512, and
// answers 0 to every other opcode.
intptr_t host(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  switch (opcode) {
    case vst::audioMasterVersion: return 2400;
    case vst::audioMasterGetSampleRate: return 44100;
    case vst::audioMasterGetBlockSize: return 512;
    default: return 0;
  }
}

// Counts the notifications of each listened property, on a worker of the test's own.
class Listening {
 public:
  // Each key gets its own listener record of 32 zeroed bytes, with the key as a 64-bit identity at
  // byte 0 and as a 32-bit value at byte 16. The callback counts only identities 100100 to 100109,
  // in slot identity - 100100.
  Listening(CoreOstr& instance, std::initializer_list<int32_t> keys)
      : worker_(0.001, [this](const CoreLswr::Notification& n) {
          if (n.identity >= 100100 && n.identity < 100110) ++heard_[n.identity - 100100];
        }) {
    for (int32_t key : keys) {
      std::array<uint8_t, 32> data{};
      const uint64_t identity = static_cast<uint64_t>(key);
      std::memcpy(data.data(), &identity, sizeof identity);
      std::memcpy(data.data() + 16, &key, sizeof key);
      instance.addListener(CorePpwr::kChangeListener, &worker_, data);
    }
  }
  // The key must lie in 100100 to 100109, since it indexes heard_ directly; for example, 100105
  // reads slot 5.
  int heard(int32_t key) const { return heard_[key - 100100].load(); }
  // Waits until the worker delivered what is queued.
  void settle() const {
    // Polls in 1 ms steps, at most 500 of them, while the worker still has queued notifications.
    // The further 10 ms covers one already taken from the queue but not yet counted.
    for (int i = 0; i < 500 && worker_.queued() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  // Atomic because the worker's thread increments these counts while the test thread reads them.
  std::array<std::atomic<int>, 10> heard_{};
  CoreLswr worker_;
};

// Each test owns one instance, created through the host callback above and closed through the
// dispatcher in TearDown.
class DisplayExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CoreOstr is recovered from the returned AEffect. Every test relies on the engine and the
    // control thread existing right after creation.
    effect = CoreOstr::create(&host);
    ASSERT_NE(effect, nullptr);
    self = static_cast<CoreOstr*>(vst::AudioEffectX::fromEffect(effect));
    ASSERT_NE(self->engine(), nullptr);
    ASSERT_NE(self->controlThread(), nullptr);
  }
  void TearDown() override { effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f); }

  // Uses a two-call protocol: a null buffer asks only for the size, then a buffer of that size is
  // filled. Both calls must return 0.
  std::vector<uint8_t> get(int32_t number) {
    int32_t size = 0;
    EXPECT_EQ(self->getProperty(number, 0, 0, nullptr, &size), 0) << number;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    EXPECT_EQ(self->getProperty(number, 0, 0, bytes.data(), &size), 0) << number;
    return bytes;
  }
  // Builds one record: the parent as a native 32-bit word at byte 0, then at most 47 characters of
  // text from byte 4. The zeroed record keeps the text terminated. The tests treat a record as 52
  // bytes.
  static CoreDprp::Record record(int32_t parent, const char* text) {
    CoreDprp::Record r{};
    std::memcpy(r.data(), &parent, 4);
    std::strncpy(reinterpret_cast<char*>(r.data() + 4), text, 47);
    return r;
  }
  template <typename T>
  static T at(const std::vector<uint8_t>& bytes, size_t offset) {
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
  }

  vst::AEffect* effect = nullptr;
  CoreOstr* self = nullptr;
};

}  // namespace

// A pointer record is three little-endian 32-bit words: x, y and held. Here FB FF FF FF is -5 and
// 2C 01 00 00 is 300. Bytes 0 1 0 0 make the word 256, which is non-zero and so counts as held.
TEST_F(DisplayExchangeTest, PointerRecordIsDecodedLittleEndian) {
  CoreDprp& display = *self;
  const uint8_t held[12] = {0xFB, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0, 0, 0, 1, 0, 0};
  ASSERT_EQ(self->setProperty(100101, 0, 0, held, 12), 0);
  CoreDprp::Pointer p = display.pointer();
  EXPECT_EQ(p.x, -5);
  EXPECT_EQ(p.y, 300);
  EXPECT_TRUE(p.held);  // any non-zero word
  const uint8_t released[12] = {7, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(self->setProperty(100101, 0, 0, released, 12), 0);
  p = display.pointer();
  EXPECT_EQ(p.x, 7);
  EXPECT_EQ(p.y, 9);
  EXPECT_FALSE(p.held);
}

TEST_F(DisplayExchangeTest, MenuStateAndTextEntryAreStoredAndHeard) {
  // Listens to the text-entry flag (100105) and the menu state (100106). Holding the control lock
  // keeps a display pass from publishing between the steps.
  Listening listening(*self, {100105, 100106});
  CoreSpin::Guard quiet(self->controlThread()->controlLock());  // no display pass meanwhile
  CoreDprp& display = *self;

  CoreDprp::MenuState state{};
  for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<uint8_t>(i + 1);
  display.publishMenuState(state);
  display.publishMenuState(state);  // heard again: the editor rebuilds or removes its menu
  EXPECT_EQ(get(100106), std::vector<uint8_t>(state.begin(), state.end()));

  display.publishTextEntry(true);
  display.publishTextEntry(true);  // no change, nothing to hear
  EXPECT_EQ(get(100105), std::vector<uint8_t>{1});
  // The menu state is heard on every publish, giving 2. The text entry is heard only on a change,
  // giving 1 here and 2 after the switch to false.
  listening.settle();
  EXPECT_EQ(listening.heard(100106), 2);
  EXPECT_EQ(listening.heard(100105), 1);
  display.publishTextEntry(false);
  listening.settle();
  EXPECT_EQ(get(100105), std::vector<uint8_t>{0});
  EXPECT_EQ(listening.heard(100105), 2);
}

TEST_F(DisplayExchangeTest, RecordsArePublishedAndTheChoiceOverwritesTheFirst) {
  CoreSpin::Guard quiet(self->controlThread()->controlLock());
  CoreDprp& display = *self;
  // The third record starts at 2 * 52 = 104: its parent word is there and its text is at 108.
  display.publishRecords({record(-1, "LST"), record(-1, "Demo (DEMO)"), record(1, "12-Hall")});
  std::vector<uint8_t> list = get(100107);
  ASSERT_EQ(list.size(), 3u * 52);
  EXPECT_EQ(at<int32_t>(list, 104), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(list.data() + 104 + 4), "12-Hall");

  const CoreDprp::Record chosen = record(1, "12-Hall");
  // Writing a chosen record to 100108 replaces the first of the three records; the list keeps its
  // size.
  ASSERT_EQ(self->setProperty(100108, 0, 0, chosen.data(), 52), 0);
  list = get(100107);
  ASSERT_EQ(list.size(), 3u * 52);
  EXPECT_EQ(std::memcmp(list.data(), chosen.data(), 52), 0);
}

TEST_F(DisplayExchangeTest, ARecordListThatGrowsNeverOverrunsTheCallersBuffer) {
  CoreSpin::Guard quiet(self->controlThread()->controlLock());
  CoreDprp& display = *self;
  display.publishRecords({record(-1, "LST"), record(-1, "A (A)")});
  int32_t size = 0;
  ASSERT_EQ(self->getProperty(100107, 0, 0, nullptr, &size), 0);
  ASSERT_EQ(size, 2 * 52);
  // The list grows between the size request and the data request.
  display.publishRecords({record(-1, "LST"), record(-1, "A (A)"), record(1, "1-x"),
                          record(1, "2-y")});
  // The 16 extra bytes of 0xEE are a guard. The data request must copy no more than the size the
  // caller passed (104) and must return that size unchanged.
  std::vector<uint8_t> buffer(2 * 52 + 16, 0xEE);
  ASSERT_EQ(self->getProperty(100107, 0, 0, buffer.data(), &size), 0);
  EXPECT_EQ(size, 2 * 52);
  for (size_t i = 2 * 52; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  // The next size request sees the whole list.
  EXPECT_EQ(get(100107).size(), 4u * 52);
}

TEST_F(DisplayExchangeTest, NoSnapshotWhileNoEditorIsOpen) {
  std::array<uint8_t, 104> mark{};
  mark.fill(0xA5);
  // Fills the snapshot with a marker. Editor-open (100103) is never set, so the control thread
  // must leave all 104 bytes as they are.
  ASSERT_EQ(self->setProperty(100102, 0, 0, mark.data(), 104), 0);
  // Several display passes (one every third tick).
  std::this_thread::sleep_for(std::chrono::milliseconds(12 * self->controlThread()->period()));
  EXPECT_EQ(get(100102), std::vector<uint8_t>(mark.begin(), mark.end()));
}

TEST_F(DisplayExchangeTest, EditorSeesTheEngineInTheSnapshot) {
  CorePrcs& engine = *self->engine();
  // Snapshot layout checked below: font colour int16 at 0, overload at 2, not-started at 3, zeros
  // at 5..7, four meter doubles at 8, ten control floats at 40, eight indicator int16s at 80,
  // location int32 at 96, zeros at 100..103.
  Listening listening(*self, {100102});
  {
    CoreSpin::Guard quiet(self->controlThread()->controlLock());
    // Set under the control lock, so no display pass copies half-updated values.
    engine.set32Field(CorePrcs::kCurrentLocation, 4321);
    engine.set16(CorePrcs::kFontColour, 3);
    // The values run from 0.05 to 0.86 and none is zero, so the EXPECT_NE below tells a filled
    // slot from an unfilled one.
    for (int32_t i = 0; i < 10; ++i)
      engine.setReal(CorePrcs::kUserControlActive, 0.05 + 0.09 * i, i);
  }
  const uint8_t one = 1;
  // Opening the editor (100103 = 1) is what makes display passes fill the snapshot. The loop waits
  // up to 400 × 5 ms for the location to appear.
  ASSERT_EQ(self->setProperty(100103, 0, 0, &one, 1), 0);
  std::vector<uint8_t> s;
  for (int i = 0; i < 400; ++i) {
    s = get(100102);
    if (at<int32_t>(s, 96) == 4321) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  CoreSpin::Guard quiet(self->controlThread()->controlLock());  // the snapshot holds still
  s = get(100102);
  EXPECT_EQ(at<int32_t>(s, 96), 4321);
  EXPECT_EQ(at<int16_t>(s, 0), 3);
  EXPECT_EQ(s[2], engine.displayedOverload() ? 1 : 0);
  EXPECT_EQ(s[3], engine.getFlag(CorePrcs::kNotStarted) ? 1 : 0);
  for (size_t b = 5; b < 8; ++b) EXPECT_EQ(s[b], 0) << b;
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(at<double>(s, 8 + 8 * static_cast<size_t>(i)), engine.meterLevelDb(i)) << i;
  for (int32_t i = 0; i < 10; ++i) {
    const float value = at<float>(s, 40 + 4 * static_cast<size_t>(i));
    EXPECT_EQ(value, static_cast<float>(engine.getReal(CorePrcs::kUserControlActive, i))) << i;
    EXPECT_NE(value, 0.0f) << i;
  }
  for (int32_t i = 0; i < 8; ++i)
    EXPECT_EQ(at<int16_t>(s, 80 + 2 * static_cast<size_t>(i)), engine.indicatorState(i)) << i;
  for (size_t b = 100; b < 104; ++b) EXPECT_EQ(s[b], 0) << b;
  listening.settle();
  EXPECT_GE(listening.heard(100102), 1);
}

// The GUI thread's requests against the display's publishing and the control thread's editor
// updates, all at once (a ThreadSanitizer build reports any unguarded access).
TEST_F(DisplayExchangeTest, EditorRequestsMeetPublishingFromAnotherThread) {
  const uint8_t one = 1;
  ASSERT_EQ(self->setProperty(100103, 0, 0, &one, 1), 0);
  std::atomic<bool> stop{false};
  // The publisher cycles through lists of 1 to 7 records, writes the list length into byte 4 of
  // the menu state and toggles text entry. It reads the pointer, whose x the main thread always
  // sets to i ≥ 0.
  std::thread publisher([&] {
    CoreDprp& display = *self;
    for (int i = 0; !stop.load(); ++i) {
      std::vector<CoreDprp::Record> list(1 + static_cast<size_t>(i % 7), record(-1, "LST"));
      display.publishRecords(list);
      CoreDprp::MenuState state{};
      state[4] = static_cast<uint8_t>(list.size());
      display.publishMenuState(state);
      display.publishTextEntry(i % 2 == 0);
      const CoreDprp::Pointer p = display.pointer();
      EXPECT_GE(p.x, 0);
      std::this_thread::yield();
    }
  });
  std::vector<uint8_t> buffer(8 * 3190);
  for (int i = 0; i < 300; ++i) {
    int32_t size = 0;
    ASSERT_EQ(self->getProperty(100107, 0, 0, nullptr, &size), 0);
    std::vector<uint8_t> list(static_cast<size_t>(size));
    ASSERT_EQ(self->getProperty(100107, 0, 0, list.data(), &size), 0);
    // Between the two calls the publisher may have changed the list. The returned size must still
    // fit the buffer sized from the first call.
    ASSERT_LE(static_cast<size_t>(size), list.size());
    for (int32_t number : {100102, 100104, 100105, 100106, 100101})
      ASSERT_EQ(self->getProperty(number, 0, 0, buffer.data(), &size), 0) << number;
    const int32_t pointer[3] = {i, 2 * i, i % 2};
    ASSERT_EQ(self->setProperty(100101, 0, 0, pointer, 12), 0);
    const uint8_t entry = static_cast<uint8_t>(i % 2);
    ASSERT_EQ(self->setProperty(100105, 0, 0, &entry, 1), 0);
    if (i % 50 == 0) {
      const CoreDprp::Record chosen = record(-1, "LST");
      ASSERT_EQ(self->setProperty(100108, 0, 0, chosen.data(), 52), 0);
    }
    (void)self->exchange();
  }
  // The publisher is joined before TearDown closes the instance it is still using.
  stop = true;
  publisher.join();
}
