/*
 * Runs the display's page machine and, on its own thread, batches of program-loading steps.
 * pageHandler enters a requested page, reads queued events through handleInput and lets the
 * current page act on the widget changes. It turns any answered code into the next requested page
 * through pageFor and kTransitions. A load request posts a batch and answers BTCH; entering the
 * batch page sets wakeBatch_, which wakes the thread. runBatch then steps CoreBtch until the batch
 * ends and picks the next page from the mailbox's ACTION entry, while epoch counters let a later
 * request mark an earlier batch's load as superseded.
 */
#include "display/CoreDsif.h"

#include <sys/resource.h>

#include "base/CoreAnsx.h"
#include "base/CoreBlnk.h"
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

// The code and the title of each page, by index.
constexpr const char* kPageCodes[] = {
    "PROG", "LIST", "MAST", "MIDI", "DISK", "KERN", "MEMO", "LFOS", "GLOB", "FUNS", "EVFS", "ENVS",
    "DYNS", "PRMS", "PARM", "ABOUT", "TEST", "LIST", "PROG", "MAS2", "", "ERRR", "BTCH", "BTCH"};
// Counts 24 entries; codeOf and titleOf answer an empty text for any index outside them.
constexpr int32_t kPages = static_cast<int32_t>(sizeof kPageCodes / sizeof kPageCodes[0]);
constexpr const char* kPageTitles[] = {
    "ProgMode", "ListMode", "MasterMode", "MidiMode", "DiskMode", "KernelMode",
    "EditMode: Memory", "EditMode: LFOs", "EditMode: Global", "EditMode: FUNs", "EditMode: EVFs",
    "EditMode: ENVs", "EditMode: DYNs", "EditMode: PRMs", "EditMode: PARM", "AboutPage",
    "TestMode: Stress", "ListMode", "ProgMode", "MasterMode", "", "", "  BatchMode", "  BatchMode"};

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
    // An unused location answers 0, as does every failing path below.
    if (!library->used(n)) return CoreStrg("0");
    const CoreStrg stored = library->programText(n);  // file work outside the engine's locks
    if (stored == "0") return stored;
    CoreStrg text("0");
    engine_->underLocks([&] {
      CoreProg* program = engine_->program();
      // No program, one that is not loaded, or an engine that fell back leaves the answer at 0.
      if (!program || !program->loaded || engine_->fellBack()) return;
      try {
        CoreXmld document;
        CoreXnod* root = document.parseText(stored);
        // The stored text must parse and have a PROGRAM child before the running program is
        // written into it; otherwise 0 stays.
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
      // Only a batch whose epoch is still current sets the engine's load location. The name below
      // is answered in both cases.
      engine_->set32(CorePrcs::kLoadLocation, location);
    }
    // A chunk restore or a rate change on another thread may load meanwhile: the name is copied
    // while no load runs.
    CoreStrg name("");
    engine_->underProgram([&] {
      CoreProg* program = engine_->program();
      // The name stays empty when no program is loaded.
      if (program && program->loaded) name = program->header.name;
    });
    return name;
  }

  CoreFsys* programFiles(int32_t location) override {
    // Location 0 reads from the engine's init files, every other location from its program files.
    return location == 0 ? engine_->initFiles() : engine_->files();
  }

  void versionMade(int32_t location, const CoreStrg& name) override {
    // Under the program lock too: a chunk request reads the location and the program.
    engine_->underProgram([&] {
      // The program lock is taken before the engine locks, so a reader under either lock sees the
      // location and the name change together.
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

CoreDsif::CoreDsif(CorePrcs* engine, CoreDevq* events, CoreBlnk* blink, CoreSkin* skin,
                   CoreDprp* instance)
    : engine_(engine), events_(events), blink_(blink), skin_(skin), instance_(instance) {
  // Without an engine that has not failed and has a library, no step machine exists, and every
  // batch ends at once with ENGINE NOT AVAILABLE.
  if (engine_ && !engine_->failed() && engine_->library()) {
    link_ = std::make_unique<Link>(engine_, this);
    steps_ = std::make_unique<CoreBtch>(engine_->library(), &mailbox_, link_.get());
  }
  redraw_ = true;  // the first refresh draws the start page
  // Starts the display thread, which runs body until the destructor asks it to stop.
  start();
}

CoreDsif::~CoreDsif() {
  requestStop();
  // Setting the wake event makes the thread leave its wait at once instead of after the 100 ms
  // timeout, so join returns promptly.
  wake_.set();
  join();
}

// ---- the display thread ----

void CoreDsif::body() {
  while (!stopRequested()) {
    // A timeout only rechecks the stop request.
    if (!wake_.waitFor(100)) continue;
    // Reset before the batch runs, so a wake that arrives during it is kept for the next pass.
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
  // The working priority as a nice value of this thread; raising it needs a privilege the
  // process may not have: then the batch runs at the thread's own priority.
  const int32_t saved = priority();
  // Both the thread's own priority and its nice value are saved here and restored after the batch.
  const int savedNice = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId()));
  setPriority(workingPriority());
  // Nice is minus five times the working priority. Setting 4 gives priority 2 and nice -10; the
  // default setting 1 gives priority -1 and nice 5.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId()), -5 * workingPriority()) != 0) {
    // Logged once per process, not once per batch.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      CoreLogr::trace(CoreStrg("CoreDsif loader priority not available, running at normal priority"),
                      0, 3);
  }
  if (steps_) steps_->reset();
  // An engine that is not (or no longer) usable runs no step; the batch still ends, with a line
  // that says why when steps were left.
  bool ended = false;
  // Steps run until one answers that the batch has ended. Each non-empty status in between is
  // added as a line.
  while (steps_ && engineUsable() && !stopRequested()) {
    if (steps_->step()) {
      ended = true;
      break;
    }
    const CoreStrg status = steps_->status();
    if (!status.empty()) appendLine(status);
  }
  if (!ended && !stopRequested()) appendLine(CoreStrg("ENGINE NOT AVAILABLE"));
  setPriority(saved);
  setpriority(PRIO_PROCESS, static_cast<id_t>(threadId()), savedNice);
  // pageFor resolves the ACTION from the batch page, and no match returns to the page the batch
  // started from. Example: a load posted from page 18 carries PROG, and from batch page 23 the row
  // {17, 19, 23} maps PROG back to 18.
  const CoreStrg action = mailbox_.get(CoreStrg("ACTION"));
  CoreSpin::Guard g(displayLock_);
  const int32_t to = pageFor(currentPage_, action);
  requestedPage_ = to >= 0 ? to : batchOrigin_;
  // Cleared last and under the lock, so handleInput takes events again only once the next page is
  // set.
  batchActive_ = false;
}

bool CoreDsif::engineUsable() const {
  // engineStarted_ is set by pageHandler; the engine must also not have failed and must have no
  // boot pending.
  return engineStarted_.load() && !engine_->failed() && !engine_->bootPending();
}

int32_t CoreDsif::workingPriority() const {
  const int32_t setting = engine_ ? engine_->get16(CorePrcs::kLoaderPriority) : 1;
  // A setting outside 0 .. 4 uses priority -1, and no engine reads as setting 1.
  return setting >= 0 && setting <= 4 ? kPriorities[setting] : kPriorities[1];
}

void CoreDsif::appendLine(const CoreStrg& line) {
  CoreSpin::Guard g(linesLock_);
  lines_.push_back(line);
  // Keeps at most the 64 newest lines.
  if (lines_.size() > 64) lines_.erase(lines_.begin());
}

// ---- requests ----

void CoreDsif::requestLoad(int32_t location) {
  // A later request overwrites an earlier one not yet taken. handleInput takes it with exchange,
  // so each request posts at most one batch.
  pendingLoad_.store(location);
  lastRequest_.store(location);
}

void CoreDsif::supersedeRequests() {
  // Drops the pending load and moves the epoch on, so a batch posted earlier is no longer current
  // in Link::load.
  pendingLoad_.store(-1);
  epoch_.fetch_add(1);
}

bool CoreDsif::batchCurrent() const { return batchEpoch_.load() == epoch_.load(); }

void CoreDsif::redraw() {
  CoreSpin::Guard g(displayLock_);
  redraw_ = true;
  // Unlike the constructor, this also clears the whole grid on the next enterPage.
  clearGrid_ = true;
}

void CoreDsif::wake() { wake_.set(); }

void CoreDsif::setFrozen(bool frozen) { frozen_.store(frozen); }

void CoreDsif::selectControl(int32_t index) { selectedControl_.store(index); }

CoreStrg CoreDsif::postBatch(const CoreStrg& firstStep, const CoreStrg& action) {
  mailbox_.set(CoreStrg("ACTION"), action);
  mailbox_.set(CoreStrg(CoreBmbx::kNextStep), firstStep);
  batchActive_ = true;
  batchOrigin_ = currentPage_;
  // The batch keeps the epoch it was posted in, which batchCurrent compares.
  batchEpoch_.store(epoch_.load());
  // BTCH leads from pages 17, 18 and 19 to the compact batch page 23, and from any other page to
  // 22.
  return CoreStrg("BTCH");
}

CoreStrg CoreDsif::postLoad(int32_t location, const CoreStrg& action) {
  // Each load starts from an empty mailbox holding these entries, with READPROGRAM as the first
  // step.
  mailbox_.clear();
  mailbox_.set(CoreStrg("LOADED"), CoreStrg("LOADED:"));
  mailbox_.set(CoreStrg("LOADING"), CoreStrg("LOADING:"));
  mailbox_.set(CoreStrg("NEWPROGRAM"), location);
  return postBatch(CoreStrg("READPROGRAM"), action);
}

// ---- the page handler ----

void CoreDsif::pageHandler(bool editorOpen) {
  CoreSpin::Guard g(displayLock_);
  editorOpen_ = editorOpen;
  // The start stages run on this thread (or under its lock): their state is read here only.
  engineStarted_.store(engine_ && !engine_->failed() && !engine_->bootPending() &&
                       !engine_->bootFailed() && engine_->bootStage() >= 12);
  // A page change answered in one call is entered at the start of the next call.
  if (requestedPage_ != currentPage_ || redraw_) enterPage();
  CoreStrg code;
  if (currentPage_ == kStartPage) {
    code = bootStep(editorOpen);
  } else if (currentPage_ >= kErrorPage) {
    drawStatusPage();
    if (currentPage_ == kErrorPage) code = handleInput();
  } else {
    code = handleInput();
  }
  if (!code.empty()) {
    const int32_t to = pageFor(currentPage_, code);
    if (to >= 0) requestedPage_ = to;
  }
  // Leaving the page withdraws the menu it published.
  if (requestedPage_ != currentPage_ && menuActive_.load()) publishMenu(false);
  // enterPage sets this on a batch page, so the batch starts only after the page has cleared the
  // old lines.
  if (wakeBatch_) {
    wakeBatch_ = false;
    wake_.set();
  }
}

void CoreDsif::enterPage() {
  // Redrawing the same page keeps mixSelected_.
  const bool same = currentPage_ == requestedPage_;
  currentPage_ = requestedPage_;
  redraw_ = false;
  if (clearGrid_) {
    grid_.clearAll();
    clearGrid_ = false;
  }
  tabs_.enter(currentPage_);
  widgets_.clear();
  publishTextEntry();
  mouseHeld_ = false;
  if (!same) mixSelected_ = -1;
  // Rows 0 .. 12 are cleared for every page but the error page, which clears them in its own case.
  if (currentPage_ != kErrorPage) grid_.fill(0, 0, kColumns, 13, CoreDgrd::kNormal);
  switch (currentPage_) {
    case kProgramPage: enterProgramPage(false); break;
    case kCompactProgramPage: enterProgramPage(true); break;
    case kListPage: enterListPage(false); break;
    case kCompactListPage: enterListPage(true); break;
    case kMasterPage: enterMasterPage(false); break;
    case kCompactMasterPage: enterMasterPage(true); break;
    case kMidiPage: enterMidiPage(); break;
    case kDiskPage: enterDiskPage(); break;
    case kKernelPage: enterKernelPage(); break;
    case kAboutPage: enterAboutPage(); break;
    case kStressPage: enterStressPage(); break;
    case kStartPage:
      grid_.writeField(0, 0, CoreDgrd::kNegative, CoreStrg("  Ostrel3 1.3.507"), kColumns);
      grid_.setCursorRow(2);
      break;
    case kErrorPage: {
      grid_.fill(0, 0, kColumns, 13, CoreDgrd::kNormal);
      grid_.writeField(0, 0, CoreDgrd::kNegative, CoreStrg("  ErrorMode"), 40);
      CoreDwdg::Widget exit;
      exit.kind = CoreDwdg::kButton;
      exit.id = 1;
      exit.column = 50;
      exit.label = CoreStrg(" MASTER ");
      widgets_.add(exit);
      CoreStrg text = engine_ ? engine_->getText(CorePrcs::kBootStage) : CoreStrg("");
      if (!engine_ || engine_->failed()) text = CoreStrg("ENGINE FAILED");
      grid_.write(0, 2, CoreDgrd::kNormal, text);
      break;
    }
    case kBatchPage:
    case kCompactBatchPage: {
      CoreSpin::Guard lines(linesLock_);
      lines_.clear();
      wakeBatch_ = true;
      break;
    }
    default:
      // Pages 6 .. 14 are the edit pages.
      if (currentPage_ >= 6 && currentPage_ <= 14) enterEditPage();
      break;
  }
}

CoreStrg CoreDsif::bootStep(bool editorOpen) {
  if (!engine_ || engine_->failed()) return CoreStrg("ERRR");
  // With the editor closed no stage runs: the page waits until no boot is pending, then answers
  // BOOT.
  if (!editorOpen) return engine_->bootPending() ? CoreStrg("") : CoreStrg("BOOT");
  // A fast boot completes in one refresh, a normal one advances one stage per refresh.
  do {
    // Runs one stage; while fast boot is on, the loop runs every remaining stage in this one call.
    engine_->boot(false);
    if (engine_->bootFailed()) return CoreStrg("ERRR");
    if (engine_->bootStage() >= 12) break;
    // Each unfinished stage writes its number and message through the cursor, which scrolls once
    // the main rows are full.
    grid_.cursorWrite(CoreStrg(" ") + CoreStrg(engine_->bootStage()) + " " +
                      engine_->bootMessage());
  } while (engine_->getFlag(CorePrcs::kFastBootActive));
  if (engine_->bootStage() < 12) return CoreStrg("");
  // The mode flag chooses between the codes: the rows from page 20 send BOOT to page 0 and BOO2 to
  // page 18.
  return CoreStrg(engine_->getFlag(CorePrcs::kMode) ? "BOOT" : "BOO2");
}

void CoreDsif::drawStatusPage() {
  if (currentPage_ == kErrorPage) return;
  grid_.writeField(0, 0, CoreDgrd::kNegative, CoreStrg("  BatchMode"), kColumns);
  std::vector<CoreStrg> lines = batchLines();
  const size_t shown = 10;
  const size_t first = lines.size() > shown ? lines.size() - shown : 0;
  for (size_t i = 0; i < shown; ++i) {
    const CoreStrg text = first + i < lines.size() ? lines[first + i] : CoreStrg("");
    grid_.writeField(0, 2 + static_cast<int32_t>(i), CoreDgrd::kNormal, text, kColumns);
  }
  // Row 12 carries the engine's status line.
  grid_.writeField(0, 12, CoreDgrd::kNormal, engine_ ? engine_->statusLine() : CoreStrg(""),
                   kColumns);
}

CoreStrg CoreDsif::handleInput() {
  // While a batch runs, events stay queued for later.
  if (batchActive_) return CoreStrg("");
  CoreDevq::Event e{};
  if (currentPage_ == kErrorPage) {
    // A start that failed loads nothing: program buttons and requests are dropped here.
    pendingLoad_.store(-1);
    if (events_) events_->discard(kProgramEvent);
  }
  if (events_) {
    if (events_->take(CoreDevq::kBypass, e) && engine_ && !engine_->failed())
      engine_->setFlag(CorePrcs::kNotStarted, !engine_->getFlag(CorePrcs::kNotStarted));
    if (events_->take(kProgramEvent, e)) {
      // Only the oldest program event counts; newer ones queued with it are dropped.
      events_->discard(kProgramEvent);
      // A button without a location (SEQUENCE -1) loads nothing.
      if (e[1] >= 0 && e[1] < CoreLibr::kLocations) {
        pendingLoad_.store(-1);  // the button is the newer wish
        return postLoad(e[1], CoreStrg("LIST"));
      }
    }
  }
  const int32_t location = pendingLoad_.exchange(-1);
  // A pending request names the current page as ACTION, so the batch returns to that page.
  if (location >= 0) return postLoad(location, codeOf(currentPage_));

  std::vector<CoreDwdg::Change> changes;
  if (events_) {
    int64_t wheel = 0;
    while (events_->take(CoreDevq::kWheel, e)) wheel += e[1];
    // The sum of all wheel events is clamped to plus or minus one million, so the cast to 32 bits
    // cannot overflow.
    if (wheel > 1000000) wheel = 1000000;
    if (wheel < -1000000) wheel = -1000000;
    if (wheel != 0) {
      CoreDwdg::Change c;
      // A widget that takes the wheel gets it; otherwise the wheel steps the selected user
      // control.
      if (widgets_.wheel(static_cast<int32_t>(wheel), c)) {
        if (c.id >= 0) changes.push_back(c);
      } else if (engine_ && !engine_->failed()) {
        engine_->stepUserControl(selectedControl_.load(), static_cast<int32_t>(wheel));
      }
    }
    while (events_->take(CoreDevq::kKey, e)) {
      CoreDwdg::Change c;
      // Word 2 tells a virtual key from a character.
      if (widgets_.key(e[1], e[2] == CoreDevq::kVirtualKey, c) && c.id >= 0) changes.push_back(c);
    }
  }
  CoreStrg code;
  if (events_ && events_->take(CoreDevq::kClick, e)) {
    // Only the oldest click is handled; later queued clicks are dropped.
    events_->discard(CoreDevq::kClick);
    mouseHeld_ = true;
    // Words 3 and 4 are the pointer position; the widgets take only the y.
    lastPointer_ = CoreDprp::Pointer{e[3], e[4], true};
    // A click in the tab row first sends a click at (-1, -1) to end text editing, then lets the
    // tabs answer a page code.
    if (e[2] == CoreDtab::kRow && currentPage_ != kErrorPage) {
      CoreDwdg::Change c = widgets_.click(-1, -1, e[4]);  // ends text editing
      if (c.id >= 0) changes.push_back(c);
      code = tabs_.click(CoreDtab::positionAt(e[1]));
    } else {
      CoreDwdg::Change c = widgets_.click(e[1], e[2], e[4]);
      if (c.id >= 0) changes.push_back(c);
    }
  } else if (mouseHeld_) {
    const CoreDprp::Pointer p = instance_ ? instance_->pointer() : lastPointer_;
    // While the button stays held the widgets follow the pointer's y; the first record that is not
    // held releases them.
    if (!p.held) {
      mouseHeld_ = false;
      widgets_.release();
    } else {
      CoreDwdg::Change c = widgets_.drag(p.y);
      if (c.id >= 0) changes.push_back(c);
    }
  }
  // Sent after all input, so the instance learns of a text field opened or closed in this call.
  publishTextEntry();
  if (currentPage_ == kErrorPage) {
    for (const CoreDwdg::Change& c : changes)
      if (c.id == 1) return CoreStrg("MAST");
    widgets_.draw(grid_);
    return code;
  }
  changes.push_back(CoreDwdg::Change{});  // the page draws itself after the changes
  for (const CoreDwdg::Change& c : changes) {
    CoreStrg pageCode;
    switch (currentPage_) {
      case kProgramPage: pageCode = runProgramPage(c, false); break;
      case kCompactProgramPage: pageCode = runProgramPage(c, true); break;
      case kListPage: pageCode = runListPage(c, false); break;
      case kCompactListPage: pageCode = runListPage(c, true); break;
      case kMasterPage:
      case kCompactMasterPage: pageCode = runMasterPage(c); break;
      case kMidiPage: pageCode = runMidiPage(c); break;
      case kDiskPage: drawDiskPage(); break;
      case kKernelPage: pageCode = runKernelPage(c); break;
      case kStressPage: pageCode = runStressPage(c); break;
      default:
        // The remaining pages answer their id-1 button: MAST on the about page, PROG elsewhere.
        if (c.id == 1) pageCode = CoreStrg(currentPage_ == kAboutPage ? "MAST" : "PROG");
        break;
    }
    // A tab click's code comes first; otherwise the first code a page answers wins.
    if (code.empty()) code = pageCode;
  }
  widgets_.draw(grid_);
  tabs_.draw(grid_, currentPage_);
  drawAdditionalRows();
  return code;
}

void CoreDsif::publishTextEntry() {
  const bool active = widgets_.editing();
  // exchange lets the instance hear only changes, not every call.
  if (textEntry_.exchange(active) != active && instance_) instance_->publishTextEntry(active);
}

void CoreDsif::drawAdditionalRows() {
  const int32_t width = additionalWidth_.load();
  // An additional width above 58 is held to the grid's columns.
  const int32_t w = width < kColumns ? width : kColumns;
  grid_.fill(0, CoreDgrd::kMainRows, w, kRows - CoreDgrd::kMainRows, CoreDgrd::kNormal);
  if (!view_.loaded) return;
  for (int32_t n = 0; n < 8; ++n) {
    const auto& control = view_.controls[static_cast<size_t>(n)];
    // Skips controls with no label or with a link outside the 16 parameters.
    if (control.label.empty() || control.linked < 0 || control.linked >= 16) continue;
    const auto& prm = view_.parameters[static_cast<size_t>(control.linked)];
    char value[32];
    formatCLocale(value, sizeof value, "%.2f", prm.value);
    // Cut to five characters: 123.456 formats as 123.46 and shows as 123.4.
    value[5] = '\0';
    // With width 58, control 3 starts at column 21 and has seven columns.
    const int32_t column = n * w / 8;
    // Each control has its eighth of the width.
    const int32_t share = w / 8 > 0 ? w / 8 : 1;
    grid_.write(column, CoreDgrd::kMainRows, CoreDgrd::kNormal, prm.label.substring(1, share));
    grid_.write(column, CoreDgrd::kMainRows + 1, CoreDgrd::kNormal,
                (CoreStrg(value) + prm.unit).substring(1, share));
  }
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

CoreStrg CoreDsif::titleOf(int32_t page) {
  return page >= 0 && page < kPages ? CoreStrg(kPageTitles[page]) : CoreStrg("");
}

int32_t CoreDsif::pageFor(int32_t from, const CoreStrg& code) {
  const CoreStrg key = code.key();
  if (key.empty()) return -1;
  for (const Transition& t : kTransitions) {
    if (!(key == t.code)) continue;
    // Only the first page entry is checked for any-page rows. Example: LIST from page 18 matches
    // {18, 19, 23} and gives 17; from page 0 it falls through to the any-page row and gives 1.
    if (t.from[0] == A) return t.to;
    for (int32_t p : t.from)
      if (p == from) return t.to;
  }
  return -1;
}

// ---- the character image ----

bool CoreDsif::blinkOn() const {
  // A frozen display, or one without a blink source, shows blinking cells steadily.
  if (frozen_.load() || !blink_) return true;
  return blink_->isOn();
}

void CoreDsif::layoutImage(std::vector<double>& image) const { image.assign(kImageCells, -1.0); }

void CoreDsif::refreshImage(std::vector<double>& image) {
  // Resizes only when the size differs; render then overwrites all 3190 values.
  if (image.size() != static_cast<size_t>(kImageCells)) layoutImage(image);
  grid_.render(image.data(), blinkOn());
}

CoreDsif::Cell CoreDsif::cellAt(int32_t column, int32_t row) const { return grid_.cell(column, row); }
