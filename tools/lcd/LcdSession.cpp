#include "LcdSession.h"

#include "editor/CoreEdit.h"
#include "editor/CorePngw.h"
#include "shell/CoreOstr.h"
#include "widgets/WidgetFrame.h"
#include "widgets/WidgetNullPlatform.h"
#include "widgets/WidgetSurface.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/CoreSpin.h"
#include "display/CoreDsif.h"
#include "shell/CoreCtrl.h"
#include "shell/CoreEngn.h"
#include "shell/CoreLswr.h"
#include "shell/CoreOstr.h"
#include "vst/VstAbi.h"

namespace {

constexpr float kSampleRate = 44100.0f;
constexpr int32_t kBlockSize = 512;
constexpr uint64_t kListenerIdentity = 0x4C4344;  // the session's own mark on its listener

intptr_t host(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  switch (opcode) {
    case vst::audioMasterVersion: return 2400;
    case vst::audioMasterGetSampleRate: return static_cast<intptr_t>(kSampleRate);
    case vst::audioMasterGetBlockSize: return kBlockSize;
    default: return 0;
  }
}

intptr_t dispatch(vst::AEffect* e, int32_t opcode, intptr_t value = 0, float option = 0.0f) {
  return e->dispatcher(e, opcode, 0, value, nullptr, option);
}

}  // namespace

std::unique_ptr<LcdSession> LcdSession::open(bool frozen, std::string& error) {
  std::unique_ptr<LcdSession> s(new LcdSession());
  s->effect_ = CoreOstr::create(&host);
  if (!s->effect_) {
    error = "the plug-in gave no instance";
    return nullptr;
  }
  s->instance_ = static_cast<CoreOstr*>(vst::AudioEffectX::fromEffect(s->effect_));
  CoreOstr& self = *s->instance_;
  if (self.failedInstance() || !self.core() || !self.core()->display() || !self.controlThread()) {
    error = "the instance failed to build";
    dispatch(s->effect_, vst::effClose);
    s->effect_ = nullptr;
    return nullptr;
  }
  if (frozen) {
    // As the control thread would: between two of its ticks.
    CoreSpin::Guard g(self.controlThread()->controlLock());
    self.core()->display()->setFrozen(true);
  }
  dispatch(s->effect_, vst::effOpen);
  dispatch(s->effect_, vst::effSetSampleRate, 0, kSampleRate);
  dispatch(s->effect_, vst::effSetBlockSize, kBlockSize);
  dispatch(s->effect_, vst::effMainsChanged, 1);

  // The editor window opens: a notification worker with a listener on the editor updates,
  // then one editor more.
  LcdSession* session = s.get();
  s->worker_ = std::make_unique<CoreLswr>(0.001, [session](const CoreLswr::Notification& n) {
    if (n.identity == kListenerIdentity) session->updates_.fetch_add(1);
  });
  std::array<uint8_t, 32> listener{};
  std::memcpy(listener.data(), &kListenerIdentity, sizeof kListenerIdentity);
  const int32_t key = CoreOstr::kStatusSnapshot;
  std::memcpy(listener.data() + 16, &key, sizeof key);
  self.addListener(CorePpwr::kChangeListener, s->worker_.get(), listener);
  const uint8_t one = 1;
  if (self.setProperty(CoreOstr::kEditorCount, 0, 0, &one, 1) != CorePpwr::kDone) {
    error = "the instance refused an editor";
    return nullptr;  // the destructor closes what was opened
  }
  return s;
}

LcdSession::~LcdSession() {
  if (!effect_) return;
  worker_.reset();  // the window closes: its worker goes and takes its listener with it
  const uint8_t zero = 0;
  instance_->setProperty(CoreOstr::kEditorCount, 0, 0, &zero, 1);
  dispatch(effect_, vst::effMainsChanged, 0);
  dispatch(effect_, vst::effClose);  // deletes the instance
}

bool LcdSession::image(std::vector<double>& values) {
  int32_t size = 0;
  if (instance_->getProperty(CoreOstr::kCharacterImage, 0, 0, nullptr, &size) != CorePpwr::kDone ||
      size <= 0 || size % 8 != 0)
    return false;
  values.assign(static_cast<size_t>(size / 8), -1.0);
  return instance_->getProperty(CoreOstr::kCharacterImage, 0, 0, values.data(), &size) ==
         CorePpwr::kDone;
}

void LcdSession::post(const CoreDevq::Event& event) {
  instance_->setProperty(CoreOstr::kDisplayEvent, 0, 0, event.data(), 20);
}

void LcdSession::setPointer(int32_t x, int32_t y, bool held) {
  // Three little-endian 32-bit words: x, y, held.
  uint8_t record[12] = {};
  const int32_t words[3] = {x, y, held ? 1 : 0};
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b < 4; ++b)
      record[4 * w + b] = static_cast<uint8_t>(static_cast<uint32_t>(words[w]) >> (8 * b));
  instance_->setProperty(CoreOstr::kPointerRecord, 0, 0, record, 12);
}

bool LcdSession::records(std::vector<Record>& list) {
  list.clear();
  int32_t size = 0;
  if (instance_->getProperty(CoreOstr::kRecordList, 0, 0, nullptr, &size) != CorePpwr::kDone ||
      size < 0 || size % 52 != 0)
    return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // The list may have changed since its size was asked: the second answer's size is the one
  // that holds, and it never exceeds the first.
  if (instance_->getProperty(CoreOstr::kRecordList, 0, 0, bytes.data(), &size) !=
          CorePpwr::kDone ||
      size < 0 || static_cast<size_t>(size) > bytes.size())
    return false;
  list.resize(static_cast<size_t>(size) / 52);
  for (size_t r = 0; r < list.size(); ++r) std::memcpy(list[r].data(), bytes.data() + 52 * r, 52);
  return true;
}

bool LcdSession::choose(const Record& record) {
  return instance_->setProperty(CoreOstr::kRecordChoice, 0, 0, record.data(), 52) ==
         CorePpwr::kDone;
}

bool LcdSession::blinks(int32_t column, int32_t row) const {
  return instance_->core()->display()->cellAt(column, row).blink;
}

void LcdSession::waitRefresh() {
  // The update running now may have read the display's input before this call; the one after
  // it began afterwards.
  const int32_t target = updates() + 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (updates() < target && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool LcdSession::editorPicture(const std::string& path, std::string& error) {
  const CoreSkin* skin = instance_ ? instance_->skin() : nullptr;
  if (!skin) {
    error = "the instance has no skin";
    return false;
  }
  WidgetNullPlatform platform;
  CoreEdit editor(*skin, instance_);
  editor.open(platform);
  waitRefresh();  // a snapshot taken with this editor open
  editor.update();
  editor.rebuildMenu();  // the menu field's menu, closed until clicked
  WidgetSurface surface(editor.width(), editor.height());
  editor.frame()->drawAll(surface);
  editor.close();
  if (!CorePngw::write(surface, path)) {
    error = "the picture cannot be written to " + path;
    return false;
  }
  return true;
}
