#include "display/CoreDsif.h"

#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "display/CoreDevq.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "library/CoreBtch.h"
#include "library/CoreLibr.h"
#include "programs/CorePfmt.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"

namespace {

// The code of each page, by index.
constexpr const char* kPageCodes[] = {
    "PROG", "LIST", "MAST", "MIDI", "DISK", "KERN", "MEMO", "LFOS", "GLOB", "FUNS", "EVFS", "ENVS",
    "DYNS", "PRMS", "PARM", "ABOUT", "TEST", "LIST", "PROG", "MAS2", "", "ERRR", "BTCH", "BTCH"};
constexpr int32_t kPages = static_cast<int32_t>(sizeof kPageCodes / sizeof kPageCodes[0]);

struct Transition {
  int32_t from[3];  // the pages it starts from; all -1: any page
  const char* code;
  int32_t to;
};

constexpr int32_t A = -1;  // unused entry of a page list

// Consulted in order; the first row whose page and code match wins.
constexpr Transition kTransitions[] = {
    {{20, A, A}, "ERRR", 21},   {{20, A, A}, "BOOT", 0},    {{20, A, A}, "BOO2", 18},
    {{17, 18, 23}, "MAST", 19}, {{2, A, A}, "MAS2", 19},    {{18, 19, 23}, "LIST", 17},
    {{17, 19, 23}, "PROG", 18}, {{17, 18, 19}, "BTCH", 23}, {{A, A, A}, "MIDI", 3},
    {{A, A, A}, "LIST", 1},     {{A, A, A}, "KERN", 5},     {{A, A, A}, "PROG", 0},
    {{A, A, A}, "EDIT", 6},     {{A, A, A}, "MAST", 2},     {{A, A, A}, "DISK", 4},
    {{A, A, A}, "LFOS", 7},     {{A, A, A}, "GLOB", 8},     {{A, A, A}, "FUNS", 9},
    {{A, A, A}, "EVFS", 10},    {{A, A, A}, "ENVS", 11},    {{A, A, A}, "DYNS", 12},
    {{A, A, A}, "PRMS", 13},    {{A, A, A}, "MEMO", 6},     {{A, A, A}, "BTCH", 22},
    {{A, A, A}, "ABOUT", 15},   {{A, A, A}, "TEST", 16},    {{A, A, A}, "PARM", 14},
};

// Working priorities of the display thread by LOADERPRIORITY: lowest .. highest.
constexpr int32_t kPriorities[] = {-2, -1, 0, 1, 2};

}  // namespace

// ---- the engine as the step machine sees it ----

class CoreDsif::Link : public CoreBtch::Engine {
 public:
  Link(CorePrcs* engine, const CoreDsif* display) : engine_(engine), display_(display) {}

  CoreStrg runningProgramText() override {
    CoreLibr* library = engine_->library();
    const int32_t n = library->currentLocation();
    if (!library->used(n)) return CoreStrg("0");
    const CoreStrg stored = library->programText(n);  // file work outside the engine's locks
    if (stored == "0") return stored;
    CoreStrg text("0");
    engine_->underLocks([&] {
      CoreProg* program = engine_->program();
      if (!program || !program->loaded || engine_->fellBack()) return;
      try {
        CoreXmld document;
        CoreXnod* root = document.parseText(stored);
        if (!root || !root->findChild(CoreStrg("PROGRAM"))) return;
        CorePfmt::write(*program, root);  // the edits of the running program
        text = document.serialize(false, false);
      } catch (const CoreAnsx&) {
        text = CoreStrg("0");
      }
    });
    return text;
  }

  CoreStrg load(int32_t location) override {
    // A load asked for before a later explicit load (a host chunk) is not run: the later wins.
    if (!display_->batchCurrent()) {
      CoreLogr::trace(CoreStrg("batch load superseded: ") + CoreStrg(location), 0, 2);
    } else {
      engine_->set32(CorePrcs::kLoadLocation, location);
    }
    // A chunk restore or a rate change on another thread may load meanwhile: the name is copied
    // while no load runs.
    CoreStrg name("");
    engine_->underProgram([&] {
      CoreProg* program = engine_->program();
      if (program && program->loaded) name = program->header.name;
    });
    return name;
  }

  CoreFsys* programFiles(int32_t location) override {
    return location == 0 ? engine_->initFiles() : engine_->files();
  }

  void versionMade(int32_t location, const CoreStrg& name) override {
    // Under the program lock too: a chunk request reads the location and the program.
    engine_->underProgram([&] {
      engine_->underLocks([&] {
        engine_->set32Field(CorePrcs::kCurrentLocation, location);
        if (CoreProg* program = engine_->program()) program->header.name = name;
      });
    });
  }

 private:
  CorePrcs* engine_;
  const CoreDsif* display_;
};

// ---- construction ----

CoreDsif::CoreDsif(CorePrcs* engine, CoreDevq* events, CoreBlnk* /*blink: the pages' cursor*/,
                   CoreSkin* skin, void* instance)
    : engine_(engine), events_(events), skin_(skin), instance_(instance) {
  if (engine_ && !engine_->failed() && engine_->library()) {
    link_ = std::make_unique<Link>(engine_, this);
    steps_ = std::make_unique<CoreBtch>(engine_->library(), &mailbox_, link_.get());
  }
  start();
}

CoreDsif::~CoreDsif() {
  requestStop();
  wake_.set();
  join();
}

// ---- the display thread ----

void CoreDsif::body() {
  while (!stopRequested()) {
    if (!wake_.waitFor(100)) continue;
    wake_.reset();
    if (stopRequested()) break;
    runBatch();
  }
  CoreLogr::trace(CoreStrg("CoreDsif thread died"), 0, 7);
}

void CoreDsif::runBatch() {
  {
    CoreSpin::Guard g(displayLock_);
    if (!batchActive_) return;  // a wake-up without a batch
  }
  const int32_t saved = priority();
  setPriority(workingPriority());
  if (steps_) steps_->reset();
  // An engine that is not (or no longer) usable runs no step; the batch still ends.
  while (steps_ && engineUsable() && !stopRequested()) {
    if (steps_->step()) break;
    const CoreStrg status = steps_->status();
    if (!status.empty()) appendLine(status);
  }
  setPriority(saved);
  const CoreStrg action = mailbox_.get(CoreStrg("ACTION"));
  CoreSpin::Guard g(displayLock_);
  const int32_t to = pageFor(currentPage_, action);
  requestedPage_ = to >= 0 ? to : batchOrigin_;
  batchActive_ = false;
}

bool CoreDsif::engineUsable() const {
  return engineStarted_.load() && !engine_->failed() && !engine_->bootPending();
}

int32_t CoreDsif::workingPriority() const {
  const int32_t setting = engine_ ? engine_->get32(CorePrcs::kLoaderPriority) : 1;
  return setting >= 0 && setting <= 4 ? kPriorities[setting] : kPriorities[1];
}

void CoreDsif::appendLine(const CoreStrg& line) {
  CoreSpin::Guard g(linesLock_);
  lines_.push_back(line);
}

// ---- requests ----

void CoreDsif::requestLoad(int32_t location) {
  pendingLoad_.store(location);
  lastRequest_.store(location);
}

void CoreDsif::supersedeRequests() {
  pendingLoad_.store(-1);
  epoch_.fetch_add(1);
}

bool CoreDsif::batchCurrent() const { return batchEpoch_.load() == epoch_.load(); }

void CoreDsif::redraw() {
  CoreSpin::Guard g(displayLock_);
  redraw_ = true;
}

void CoreDsif::wake() { wake_.set(); }

CoreStrg CoreDsif::postLoad(int32_t location, const CoreStrg& action) {
  mailbox_.clear();
  mailbox_.set(CoreStrg("LOADED"), CoreStrg("LOADED:"));
  mailbox_.set(CoreStrg("LOADING"), CoreStrg("LOADING:"));
  mailbox_.set(CoreStrg("NEWPROGRAM"), location);
  mailbox_.set(CoreStrg("ACTION"), action);
  mailbox_.set(CoreStrg(CoreBmbx::kNextStep), CoreStrg("READPROGRAM"));
  batchActive_ = true;
  batchOrigin_ = currentPage_;
  batchEpoch_.store(epoch_.load());
  return CoreStrg("BTCH");
}

// ---- the page handler ----

void CoreDsif::pageHandler(bool editorOpen) {
  CoreSpin::Guard g(displayLock_);
  // The start stages run on this thread (or under its lock): their state is read here only.
  engineStarted_.store(engine_ && !engine_->failed() && !engine_->bootPending() &&
                       !engine_->bootFailed() && engine_->bootStage() >= 12);
  if (requestedPage_ != currentPage_ || redraw_) {
    currentPage_ = requestedPage_;
    redraw_ = false;
    if (currentPage_ == kBatchPage || currentPage_ == kCompactBatchPage) {
      {
        CoreSpin::Guard lines(linesLock_);
        lines_.clear();
      }
      wake_.set();
    }
  }
  CoreStrg code;
  if (currentPage_ == kStartPage)
    code = bootStep(editorOpen);
  else if (currentPage_ < kErrorPage)
    code = handleInput();
  if (!code.empty()) {
    const int32_t to = pageFor(currentPage_, code);
    if (to >= 0) requestedPage_ = to;
  }
}

CoreStrg CoreDsif::bootStep(bool editorOpen) {
  if (!engine_ || engine_->failed()) return CoreStrg("ERRR");
  if (editorOpen) {
    // A fast boot completes in one refresh, a normal one advances one stage per refresh.
    do {
      engine_->boot(false);
    } while (engine_->getFlag(CorePrcs::kFastBootActive) && !engine_->bootFailed() &&
             engine_->bootStage() < 12);
    if (engine_->bootFailed()) return CoreStrg("ERRR");
    if (engine_->bootStage() < 12) return CoreStrg("");
    return CoreStrg(engine_->get32(CorePrcs::kMode) == 0 ? "BOO2" : "BOOT");
  }
  return engine_->bootPending() ? CoreStrg("") : CoreStrg("BOOT");
}

CoreStrg CoreDsif::handleInput() {
  if (batchActive_) return CoreStrg("");
  if (events_) {
    CoreDevq::Event e{};
    if (events_->take(kProgramEvent, e)) {
      events_->discard(kProgramEvent);
      pendingLoad_.store(-1);  // the button is the newer wish
      return postLoad(e[1], CoreStrg("LIST"));
    }
  }
  const int32_t location = pendingLoad_.exchange(-1);
  if (location >= 0) return postLoad(location, codeOf(currentPage_));
  return CoreStrg("");
}

// ---- state ----

int32_t CoreDsif::currentPage() const {
  CoreSpin::Guard g(displayLock_);
  return currentPage_;
}

int32_t CoreDsif::requestedPage() const {
  CoreSpin::Guard g(displayLock_);
  return requestedPage_;
}

CoreStrg CoreDsif::currentCode() const { return codeOf(currentPage()); }

bool CoreDsif::batchActive() const {
  CoreSpin::Guard g(displayLock_);
  return batchActive_;
}

std::vector<CoreStrg> CoreDsif::batchLines() const {
  CoreSpin::Guard g(linesLock_);
  return lines_;
}

CoreStrg CoreDsif::batchStatus() const { return steps_ ? steps_->status() : CoreStrg(""); }

CoreStrg CoreDsif::codeOf(int32_t page) {
  return page >= 0 && page < kPages ? CoreStrg(kPageCodes[page]) : CoreStrg("");
}

int32_t CoreDsif::pageFor(int32_t from, const CoreStrg& code) {
  const CoreStrg key = code.key();
  if (key.empty()) return -1;
  for (const Transition& t : kTransitions) {
    if (!(key == t.code)) continue;
    if (t.from[0] == A) return t.to;
    for (int32_t p : t.from)
      if (p == from) return t.to;
  }
  return -1;
}

// ---- the character image and the editor's requests ----

void CoreDsif::layoutImage(std::vector<double>& image) const { image.assign(kImageCells, 0.0); }

void CoreDsif::refreshImage(std::vector<double>& image) {
  if (image.size() != static_cast<size_t>(kImageCells)) layoutImage(image);
}

void CoreDsif::selectControl(int32_t index) { selectedControl_ = index; }

// The program menu is not built yet, so no choice can be active.
void CoreDsif::actOnRecord(const std::array<uint8_t, 52>&) {}
