/*
 * Runs an instance's housekeeping on its own thread: body calls tick, then sleeps one period in
 * steps of at most 5 ms until a stop is requested. Each tick runs only if it gets the control
 * lock; it refreshes the display on every third tick and syncs host automation on every tick.
 * Every twentieth tick it passes the host sample rate to the engine and reads the side-chain flag.
 * After a display refresh with an editor open it publishes a status snapshot. The constructor
 * starts the thread and the destructor requests the stop under the control lock, then joins.
 */
#include "shell/CoreCtrl.h"

#include <cstring>

#include "base/CoreLogr.h"
#include "base/CoreTime.h"
#include "display/CoreDsif.h"
#include "runtime/CorePrcs.h"
#include "shell/CoreEngn.h"
#include "shell/CoreOstr.h"

namespace {
void trace(const char* text) { CoreLogr::trace(CoreStrg(text), 0, 7); }
}  // namespace

// GUIRATE is in microseconds and the period is truncated to whole milliseconds: 40000 gives 40,
// and 500 gives 0. A missing or failed core or engine keeps the 40 ms default.
CoreCtrl::CoreCtrl(CoreOstr* plugin, CoreEngn* core)
    : core_(core),
      controlLock_(std::make_unique<CoreSpin>()),
      plugin_(plugin),
      countLock_(std::make_unique<CoreSpin>()) {
  trace("CoreCtrl constructor starts");
  if (core_ && !core_->failed()) {
    display_ = core_->display();
    engine_ = core_->engine();
    if (engine_ && !engine_->failed()) {
      periodMicros_ = engine_->guiRate();
      period_ = static_cast<int32_t>(periodMicros_ * 0.001);
    }
  }
  start();
  trace("CoreCtrl constructor ends");
}

CoreCtrl::~CoreCtrl() {
  trace("CoreCtrl destructor starts");
  // Requesting the stop under the control lock waits for any running tick to end first; join then
  // waits for body to return.
  controlLock_->acquire();
  requestStop();
  controlLock_->release();
  join();
  trace("CoreCtrl destructor thread removed");
  trace("CoreCtrl destructor ends");
}

int32_t CoreCtrl::editorCount() const {
  CoreSpin::Guard g(*countLock_);
  return editorCount_;
}

// Closing when the count is already 0 leaves it at 0.
void CoreCtrl::changeEditorCount(bool opened) {
  CoreSpin::Guard g(*countLock_);
  if (opened)
    ++editorCount_;
  else if (editorCount_ > 0)
    --editorCount_;
}

void CoreCtrl::body() {
  while (!stopRequested()) {
    tick();  // takes the control lock itself, and skips the pass while someone else holds it
    // Sleep in short steps so a stop request is seen quickly.
    for (int32_t slept = 0; slept < period_ && !stopRequested(); slept += 5)
      CoreTime::sleepMs(period_ - slept < 5 ? period_ - slept : 5);
    if (period_ <= 0) CoreTime::sleepMs(0);  // GUIRATE below 1 ms: only yield
  }
  trace("CoreCtrl thread died");
}

void CoreCtrl::tick() {
  // Skips the whole pass while the host adapter holds the lock, for example during a chunk
  // restore.
  if (!controlLock_->tryAcquire()) return;
  const bool engineUsable = engine_ && !engine_->failed();
  const bool editorOpen = editorCount() > 0;
  bool displayRan = false;
  // Starting from 3, the predecrement fires on the third tick and then on every third one.
  if (--displayCountdown_ <= 0) {
    trace("CoreCtrl updte dsif");
    displayCountdown_ = 3;
    if (display_) {
      display_->pageHandler(editorOpen);
      displayRan = true;
    }
  }
  trace("CoreCtrl updte setParameterAutomated");
  if (plugin_) plugin_->syncAutomation();
  // The postdecrement fires when the count reads 1, that is on every twentieth tick.
  if (rateCountdown_-- <= 1) {
    trace("CoreCtrl updte iCbeanupdategui");
    rateCountdown_ = 20;
    if (plugin_ && engineUsable) {
      const float rate = plugin_->updateSampleRate();
      engine_->set32(CorePrcs::kControlRate, static_cast<int32_t>(rate));
    }
    sideChainSeen_ = engineUsable && engine_->getFlag(CorePrcs::kSideChainActive);
  }
  // Only on a tick whose display refresh ran, so at most every third tick.
  if (editorOpen && displayRan && plugin_) {
    trace("CoreCtrl updte cVeditor starts");
    plugin_->publishStatus(statusSnapshot(engineUsable));
    trace("CoreCtrl updte cVeditor ends");
  }
  if (engineUsable) engine_->writeAudioLog();
  controlLock_->release();
}

// Byte layout: 0 font colour, 2 overload, 3 not started, 4 refresh, 8 four meter doubles, 40 ten
// control floats, 80 eight indicator states two bytes apart, 96 current location; the remaining
// bytes stay 0.
std::array<uint8_t, 104> CoreCtrl::statusSnapshot(bool engineUsable) {
  std::array<uint8_t, 104> s{};
  if (!engineUsable) return s;  // a failed engine leaves every reading 0
  auto put = [&s](size_t at, const auto& value) {
    std::memcpy(s.data() + at, &value, sizeof value);
  };
  put(0, engine_->get16(CorePrcs::kFontColour));
  // The overload as the previous refresh left it, then this pass's refresh, whose answer says
  // whether the meters were read anew.
  s[2] = engine_->displayedOverload() ? 1 : 0;
  s[3] = engine_->getFlag(CorePrcs::kNotStarted) ? 1 : 0;
  s[4] = engine_->getFlag(CorePrcs::kRefreshReadings) ? 1 : 0;
  for (int32_t i = 0; i < 4; ++i) put(8 + 8 * i, engine_->getReal(CorePrcs::kMeterLevel, i));
  for (int32_t i = 0; i < 10; ++i)
    put(40 + 4 * i, static_cast<float>(engine_->getReal(CorePrcs::kUserControlActive, i)));
  for (int32_t i = 0; i < 8; ++i) put(80 + 2 * i, engine_->indicatorState(i));
  put(96, engine_->get32(CorePrcs::kCurrentLocation));
  return s;
}
