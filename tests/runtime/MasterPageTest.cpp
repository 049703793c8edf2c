// What the display's master page changes in the engine: the meter type, the rate conversion and
// the MIDI mix table (learning, what the events leave, saving), each marking the master settings
// changed and written by the save command.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/CorePool.h"
#include "config/CoreMstr.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"

namespace {

constexpr const char* kMaster = "<MASTER><DATAPATH> data/ </DATAPATH><DSPBUFFER> 64 </DSPBUFFER></MASTER>";

struct Engine {
  TempDir dir;
  CorePool pool;
  CoreFsys fsys{&pool};
  std::unique_ptr<CorePrcs> prcs;
  Engine() { start(); }
  // The master text at first, the file the save command wrote afterwards.
  void start() {
    prcs.reset();
    prcs = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), 44100, nullptr,
                                      CoreStrg("Ostrel3"), &fsys,
                                      CoreStrg(saved().empty() ? kMaster : "0"));
    prcs->setBootPending(false);  // events are dropped while the start is pending
  }
  std::string saved() const { return dir.read("Ostrel3.xml"); }
  // The MASTER key of the saved file, as an integer; -1 when absent.
  int32_t savedKey(const char* key) const {
    CoreXmld doc;
    const CoreXnod* root = doc.parseText(CoreStrg(saved().c_str()));
    const CoreXnod* master = root ? root->findChild(CoreStrg("MASTER")) : nullptr;
    return master && master->findChild(CoreStrg(key)) ? master->readInteger(CoreStrg(key)) : -1;
  }
  // A forwarded MIDI event, applied at once.
  void event(int32_t channel, int32_t status, int32_t d1, int32_t value) {
    const uint32_t packed = static_cast<uint32_t>(channel) | static_cast<uint32_t>(status) << 8 |
                            static_cast<uint32_t>(d1) << 16 | static_cast<uint32_t>(value) << 24;
    prcs->set32(CorePrcs::kMidiEvent, static_cast<int32_t>(packed), 0);
  }
  bool changed() { return prcs->getFlag(CorePrcs::kMasterChanged); }
};

}  // namespace

TEST(MasterPageTest, LearnTakesTheNextEventAndMatchingEventsLeaveChannelAndValue) {
  Engine e;
  CorePrcs& p = *e.prcs;
  ASSERT_FALSE(p.failed());
  EXPECT_EQ(p.midiChannelSeen(2), 0);
  EXPECT_EQ(p.midiValueSeen(2), 0);
  EXPECT_EQ(p.midiActivity(2), 0u);
  p.setMidiLearn(2, true);
  EXPECT_TRUE(p.midiMix(2).learn);
  EXPECT_FALSE(e.changed());
  // Control change 20 on channel 4 (status 179): entry 2 learns it and takes its value.
  e.event(3, 179, 20, 64);
  CoreMstr::MidiMix m = p.midiMix(2);
  EXPECT_FALSE(m.learn);
  EXPECT_EQ(m.status, 179);
  EXPECT_EQ(m.controller, 20);
  EXPECT_EQ(p.midiChannelSeen(2), 4);
  EXPECT_EQ(p.midiValueSeen(2), 64);
  EXPECT_EQ(p.midiActivity(2), 1u);
  EXPECT_NEAR(p.getReal(CorePrcs::kUserControlLive, 2), 64 / 127.0, 1e-12);
  EXPECT_TRUE(e.changed());
  // The other entries kept theirs and saw nothing.
  EXPECT_EQ(p.midiMix(1).status, 176);
  EXPECT_EQ(p.midiMix(1).controller, 127);
  EXPECT_EQ(p.midiActivity(1), 0u);

  // Only the learned status and controller match; the channel is not compared.
  const struct {
    int32_t channel, status, d1, value;
    bool matches;
  } events[] = {
      {0, 179, 20, 10, true},   // channel 1
      {9, 179, 20, 127, true},  // channel 10
      {3, 179, 21, 5, false},   // another controller
      {3, 176, 20, 5, false},   // another status
  };
  uint32_t count = p.midiActivity(2);
  for (const auto& ev : events) {
    const int32_t channel = p.midiChannelSeen(2), value = p.midiValueSeen(2);
    e.event(ev.channel, ev.status, ev.d1, ev.value);
    count += ev.matches ? 1 : 0;
    EXPECT_EQ(p.midiActivity(2), count) << ev.d1;
    EXPECT_EQ(p.midiChannelSeen(2), ev.matches ? ev.channel + 1 : channel) << ev.d1;
    EXPECT_EQ(p.midiValueSeen(2), ev.matches ? ev.value : value) << ev.d1;
  }
  // A learn cleared before any event leaves the entry as it is.
  p.setMidiLearn(5, true);
  p.setMidiLearn(5, false);
  e.event(0, 180, 7, 1);
  EXPECT_EQ(p.midiMix(5).status, 176);
  EXPECT_EQ(p.midiActivity(5), 0u);
  // Entries outside 0 .. 7 answer the default entry and change nothing.
  p.setMidiLearn(8, true);
  EXPECT_FALSE(p.midiMix(8).learn);
  EXPECT_EQ(p.midiMix(-1).status, 176);
  EXPECT_EQ(p.midiValueSeen(9), 0);
}

TEST(MasterPageTest, MidiMixIsSavedWithTheMasterSettings) {
  Engine e;
  CorePrcs& p = *e.prcs;
  CoreMstr::MidiMix m;
  m.status = 180;
  m.controller = 33;
  p.setMidiMix(4, m);
  EXPECT_TRUE(e.changed());
  EXPECT_EQ(p.midiMix(4).status, 180);
  EXPECT_EQ(p.midiMix(4).controller, 33);
  m.status = 1000;  // held to the ranges the master file allows
  m.controller = -5;
  p.setMidiMix(6, m);
  EXPECT_EQ(p.midiMix(6).status, 255);
  EXPECT_EQ(p.midiMix(6).controller, 0);
  p.setMidiLearn(7, true);  // a learn still waiting is not saved
  p.command(CorePrcs::kSaveMaster);
  EXPECT_FALSE(e.changed());
  EXPECT_EQ(e.savedKey("MIDISTSMIX5"), 180);
  EXPECT_EQ(e.savedKey("MIDICTRMIX5"), 33);
  EXPECT_EQ(e.savedKey("MIDISTSMIX7"), 255);
  EXPECT_EQ(e.savedKey("MIDICTRMIX7"), 0);
  EXPECT_EQ(e.savedKey("MIDISTSMIX1"), 176);
  EXPECT_EQ(e.savedKey("MIDICTRMIX1"), 127);
  // A learned entry is saved too.
  e.event(0, 177, 12, 100);
  EXPECT_TRUE(e.changed());
  p.command(CorePrcs::kSaveMaster);
  EXPECT_EQ(e.savedKey("MIDISTSMIX8"), 177);
  EXPECT_EQ(e.savedKey("MIDICTRMIX8"), 12);
  // The next engine reads them back.
  e.start();
  EXPECT_EQ(e.prcs->midiMix(4).status, 180);
  EXPECT_EQ(e.prcs->midiMix(4).controller, 33);
  EXPECT_EQ(e.prcs->midiMix(7).status, 177);
  EXPECT_FALSE(e.prcs->midiMix(7).learn);
}

TEST(MasterPageTest, MeterTypeAndRateConversionAreSetAndSaved) {
  Engine e;
  CorePrcs& p = *e.prcs;
  ASSERT_EQ(p.get16(CorePrcs::kMeterType), 2);
  const struct {
    int32_t type;
    int32_t expected;
  } types[] = {{0, 0}, {8, 8}, {5, 5}, {9, 5}, {-1, 5}, {5, 5}, {2, 2}};
  for (const auto& t : types) {
    p.setMeterType(t.type);
    EXPECT_EQ(p.get16(CorePrcs::kMeterType), t.expected) << t.type;
  }
  p.setMeterType(7);
  EXPECT_TRUE(e.changed());
  p.command(CorePrcs::kSaveMaster);
  EXPECT_FALSE(e.changed());
  EXPECT_EQ(e.savedKey("METERTYPE"), 7);
  p.setMeterType(42);  // ignored: nothing to save
  EXPECT_FALSE(e.changed());

  p.setRateConversion(250000);
  EXPECT_TRUE(e.changed());
  EXPECT_EQ(p.get32(CorePrcs::kRateConversion), 250000);
  p.setRateConversion(-3);
  EXPECT_EQ(p.get32(CorePrcs::kRateConversion), 0);
  p.setRateConversion(CoreMstr::kMaxLengthMicros + 1);
  EXPECT_EQ(p.get32(CorePrcs::kRateConversion), CoreMstr::kMaxLengthMicros);
  p.setRateConversion(1500);
  p.command(CorePrcs::kSaveMaster);
  EXPECT_EQ(e.savedKey("RATECONVERSION"), 1500);
  e.start();
  EXPECT_EQ(e.prcs->get32(CorePrcs::kRateConversion), 1500);
  EXPECT_EQ(e.prcs->get16(CorePrcs::kMeterType), 7);
}

// The master page changes an entry while events arrive: every copy and every match sees a whole
// entry, never the status of one and the controller of another.
TEST(MasterPageTest, EntriesChangedWhileEventsArriveStayWhole) {
  Engine e;
  CorePrcs& p = *e.prcs;
  CoreMstr::MidiMix a, b;
  a.status = 176;
  a.controller = 10;
  b.status = 177;
  b.controller = 11;
  p.setMidiMix(0, a);
  std::atomic<bool> done{false};
  std::thread page([&] {
    for (int32_t i = 0; i < 20000; ++i) {
      p.setMidiMix(0, i % 2 ? b : a);
      if (i % 7 == 0) p.setMidiLearn(0, true);  // learns the events' own status and controller
    }
    done = true;
  });
  int32_t torn = 0, seen = 0;
  while (!done) {
    e.event(0, 176, 10, 1 + seen % 126);
    const CoreMstr::MidiMix m = p.midiMix(0);
    const bool whole = (m.status == a.status && m.controller == a.controller) ||
                       (m.status == b.status && m.controller == b.controller);
    torn += whole ? 0 : 1;
    ++seen;
  }
  page.join();
  EXPECT_EQ(torn, 0);
  EXPECT_LE(p.midiActivity(0), static_cast<uint32_t>(seen));
}
