/*
 * Runs one library action as a chain of named steps. Each call to step reads the step name under
 * NEXTSTEP in the mailbox, sets NEXTSTEP to END and runs the matching handler, which may name a
 * follow-up step; the caller keeps calling step until it returns true. Handlers read their
 * parameters from the mailbox, act on the library and the engine, and leave a status text. fail
 * logs, puts kFailed before the status, marks the batch failed and sends it to END. pendingTag_
 * and pendingValue_ carry a changed setting from changeSetting to storeCurrent, which writes it
 * into the running program before storing it.
 */
#include "library/CoreBtch.h"

#include <cstring>

#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "library/CoreBmbx.h"
#include "library/CoreLibr.h"

namespace {

// An empty side is dropped so no stray blank appears: "BANK" and "" give "BANK", while "BANK" and
// "x" give "BANK x".
CoreStrg joined(const CoreStrg& a, const CoreStrg& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

}  // namespace

CoreBtch::CoreBtch(CoreLibr* library, CoreBmbx* mailbox, Engine* engine)
    : library_(library), mailbox_(mailbox), engine_(engine) {}

void CoreBtch::reset() {
  CoreSpin::Guard g(lock_);
  status_ = CoreStrg("");
  failed_ = false;
  pendingTag_ = CoreStrg("");
}

CoreStrg CoreBtch::status() const {
  CoreSpin::Guard g(lock_);
  return status_;
}

bool CoreBtch::failed() const {
  CoreSpin::Guard g(lock_);
  return failed_;
}

void CoreBtch::setStatus(const CoreStrg& text) {
  CoreSpin::Guard g(lock_);
  status_ = text;
}

// Each call overwrites NEXTSTEP, so only the last call within a step counts.
void CoreBtch::next(const char* step) { mailbox_->set(CoreStrg(CoreBmbx::kNextStep), CoreStrg(step)); }

void CoreBtch::fail(const CoreStrg& what) {
  CoreLogr::error(CoreStrg("batch failed: ") + what, 2);
  {
    CoreSpin::Guard g(lock_);
    status_ = CoreStrg(kFailed) + what;
    failed_ = true;
  }
  // Sending the batch to END makes the next call to step return true.
  next("END");
}

CoreStrg CoreBtch::word(const char* key) const { return mailbox_->get(CoreStrg(key)); }

bool CoreBtch::parameter(const char* key, int32_t low, int32_t high, int32_t& value) {
  int32_t v = 0;
  // An absent key, non-integer text and an out-of-range value all fail alike, naming the key and
  // its trimmed text, such as "BANK 9".
  if (!mailbox_->integer(CoreStrg(key), v) || v < low || v > high) {
    fail(joined(CoreStrg(key), mailbox_->get(CoreStrg(key)).trim()));
    return false;
  }
  value = v;
  return true;
}

bool CoreBtch::step() {
  struct Entry {
    const char* name;
    Handler handler;
  };
  static const Entry kSteps[] = {
      {"READSETUP", &CoreBtch::readSetup},
      {"READSETUP_1", &CoreBtch::readSetup1},
      {"READSETUP_2", &CoreBtch::loadFromCurrent},
      {"READPROGRAM", &CoreBtch::readProgram},
      {"READPROGRAM_2", &CoreBtch::loadFromNewProgram},
      {"CLEARBANK", &CoreBtch::clearBank},
      {"CLEAREDBANK_2", &CoreBtch::loadFromCurrent},
      {"DELETEMEMORYLOC", &CoreBtch::deleteLocation},
      {"REPLACEMEMORYLOC", &CoreBtch::readProgram},
      {"REPLACEMEMORYLOC_2", &CoreBtch::replaceLoad},
      {"REPLACEMEMORYLOC_3", &CoreBtch::replaceDelete},
      {"OVERWRITEMEMORYLOC", &CoreBtch::overwrite},
      {"SAVEBANK", &CoreBtch::saveBank},
      {"SAVEPROGRAM", &CoreBtch::saveProgram},
      {"SAVEPROGRAM_1", &CoreBtch::saveProgram1},
      {"CHANGEHYBRID", &CoreBtch::changeHybrid},
      {"CHANGEHYBRID_2", &CoreBtch::changeStore},
      {"CHANGEHYBRID_3", &CoreBtch::loadFromNewProgram},
      {"CHANGEMONO", &CoreBtch::changeMono},
      {"CHANGEMONO_2", &CoreBtch::changeStore},
      {"CHANGEMONO_3", &CoreBtch::loadFromNewProgram},
      {"VERSIONING", &CoreBtch::versioning},
      {"VERSIONING_2", &CoreBtch::versioning2},
  };
  // key() makes the step name insensitive to case and blanks, so "readsetup" runs READSETUP.
  const CoreStrg name = mailbox_->get(CoreStrg(CoreBmbx::kNextStep)).key();
  CoreLogr::trace(CoreStrg("batch ") + name, 0, 2);
  // Only this path returns true, meaning the batch has ended; every other path returns false,
  // whether a step ran or failed.
  if (name.empty() || name == "END" || name == "TEST") {
    next("END");
    CoreLogr::trace(CoreStrg("batch terminated"), 0, 2);
    return true;
  }
  // Checked before any handler runs, since every handler uses library_ or engine_.
  if (!library_ || !engine_) {
    fail(CoreStrg("NO LIBRARY"));
    return false;
  }
  for (const Entry& e : kSteps) {
    if (name == e.name) {
      // step_ lets handlers shared by several names, such as readProgram and changeStore, tell
      // which name brought them here.
      step_ = name;
      setStatus(CoreStrg(""));
      next("END");  // unless the step names another
      try {
        (this->*e.handler)();
      } catch (const CoreAnsx&) {
        // An exception becomes a failure named after the step, and fail's END overrides any step
        // the handler had already named.
        fail(name);
      } catch (const std::bad_alloc&) {
        fail(name);
      }
      return false;
    }
  }
  fail(joined(CoreStrg("STEP"), name));
  return false;
}

// ---- shared parts ----

void CoreBtch::storeCurrent() {
  const int32_t n = library_->currentLocation();
  CoreStrg text = engine_->runningProgramText();
  if (text == "0" || !library_->used(n)) return;  // nothing of the running program to keep
  // The pending setting is used up here whatever happens: if the text cannot be parsed or has no
  // PROGRAM element, the setting is dropped and the text is stored unchanged.
  if (!pendingTag_.empty()) {
    CoreXmld doc;
    CoreXnod* root = nullptr;
    try {
      root = doc.parseText(text);
    } catch (const CoreAnsx&) {
      root = nullptr;
    }
    CoreXnod* program = root ? root->findChild(CoreStrg("PROGRAM")) : nullptr;
    if (program) {
      program->setValueAtPath({pendingTag_}, std::make_unique<CoreXnod>(pendingValue_));
      text = doc.serialize(false, false);
    }
    pendingTag_ = CoreStrg("");
  }
  library_->storeProgram(n, text, true);
}

void CoreBtch::loadFirstUsedFrom(int32_t location) {
  const int32_t n = library_->findUsedLocation(location, 1);
  const CoreStrg name = engine_->load(n);
  setStatus(joined(name, word("LOADED")));
}

void CoreBtch::deleteFrom(const char* key) {
  int32_t n = 0;
  if (!parameter(key, 0, CoreLibr::kLocations - 1, n)) return;
  if (n == 0) {  // the INIT program is what every failed load falls back to
    fail(CoreStrg("0 INIT"));
    return;
  }
  if (!library_->used(n)) {
    fail(CoreStrg(n) + " EMPTY");
    return;
  }
  library_->deleteLocation(n);
  setStatus(joined(CoreStrg(n), word("DELETED")));
}

// ---- steps ----

void CoreBtch::readSetup() {
  // clearBank names CLEAREDBANK_2; this later call overrides that with READSETUP_1, and on failure
  // fail's END is kept.
  clearBank();
  if (!failed()) next("READSETUP_1");
}

void CoreBtch::clearBank() {
  int32_t bank = 0;
  if (!parameter("BANK", 0, CoreLibr::kBanks - 1, bank)) return;
  storeCurrent();
  library_->clearBank(bank);
  setStatus(word("BANKCLEARED"));
  next("CLEAREDBANK_2");
}

void CoreBtch::readSetup1() {
  int32_t bank = 0;
  if (!parameter("BANK", 0, CoreLibr::kBanks - 1, bank)) return;
  const CoreStrg file = mailbox_->get(CoreStrg("LIBRARY")).trim();
  // The running program still has to be matched with what the library now holds.
  next("READSETUP_2");
  // NEXTSTEP was set to READSETUP_2 before the read, so a failed read still goes on to that step;
  // the failure is recorded by hand because fail would reset NEXTSTEP to END.
  if (file.empty() || !library_->readBank(file, bank, false)) {
    CoreLogr::error(CoreStrg("batch failed: LIBRARY ") + file, 2);
    CoreSpin::Guard g(lock_);
    status_ = CoreStrg(kFailed) + joined(CoreStrg("LIBRARY"), file);
    failed_ = true;
    return;
  }
  setStatus(joined(file, word("LOADED")));
}

void CoreBtch::loadFromCurrent() { loadFirstUsedFrom(library_->currentLocation()); }

void CoreBtch::readProgram() {
  int32_t n = 0;
  if (!parameter("NEWPROGRAM", 0, CoreLibr::kLocations - 1, n)) return;
  storeCurrent();
  setStatus(joined(word("LOADING"), CoreStrg(n)));
  // REPLACEMEMORYLOC shares this handler; its chain runs readProgram, then replaceLoad, then
  // replaceDelete on OLDPROGRAM.
  next(step_ == "REPLACEMEMORYLOC" ? "REPLACEMEMORYLOC_2" : "READPROGRAM_2");
}

void CoreBtch::loadFromNewProgram() {
  int32_t n = 0;
  if (!parameter("NEWPROGRAM", 0, CoreLibr::kLocations - 1, n)) return;
  loadFirstUsedFrom(n);
}

void CoreBtch::deleteLocation() { deleteFrom("PROG"); }

void CoreBtch::replaceLoad() {
  // loadFromNewProgram names no step, so END stays unless this names REPLACEMEMORYLOC_3.
  loadFromNewProgram();
  if (!failed()) next("REPLACEMEMORYLOC_3");
}

void CoreBtch::replaceDelete() { deleteFrom("OLDPROGRAM"); }

void CoreBtch::overwrite() {
  int32_t to = 0, from = 0;
  if (!parameter("NEWPROGRAM", 0, CoreLibr::kLocations - 1, to)) return;
  if (!parameter("OLDPROGRAM", 0, CoreLibr::kLocations - 1, from)) return;
  if (!library_->used(from)) {  // copying an empty record would only erase the target
    fail(CoreStrg(from) + " EMPTY");
    return;
  }
  // When from equals to nothing is moved, yet the status still reports a move.
  if (from != to) library_->moveLocation(from, to, false);
  setStatus(joined(CoreStrg(from), word("MOVED")));
}

void CoreBtch::saveBank() {
  int32_t bank = 0;
  if (!parameter("BANK", 0, CoreLibr::kBanks - 1, bank)) return;
  const CoreStrg file = mailbox_->get(CoreStrg("LIBRARY")).trim();
  if (file.empty() || !library_->saveBank(bank, file)) {
    fail(joined(CoreStrg("LIBRARY"), file));
    return;
  }
  setStatus(joined(joined(file, word("BANKSTRING")), word("BANKSAVED")));
}

void CoreBtch::saveProgram() {
  storeCurrent();
  setStatus(word("SAVING"));
  next("SAVEPROGRAM_1");
}

void CoreBtch::saveProgram1() {
  const int32_t n = library_->currentLocation();
  const CoreStrg text = engine_->runningProgramText();
  if (text == "0" || !library_->used(n)) {
    fail(CoreStrg(n) + " EMPTY");
    return;
  }
  // The SAVEPROGRAM step before this one has already stored the running program into the library.
  if (!library_->saveProgram(n, CoreStrg("0"), text, engine_->programFiles(n)))
    fail(joined(CoreStrg("SAVE"), library_->fileName(n, false)));
}

void CoreBtch::changeSetting(const char* tag, const char* forceKey, const char* valueKey,
                             const char* nextStep) {
  (void)valueKey;  // the kernel mode the display shows; the program keeps only the flag
  int32_t force = 0;
  // Only zero against non-zero matters: any non-zero integer stores "1".
  if (!mailbox_->integer(CoreStrg(forceKey), force)) {
    fail(joined(CoreStrg(forceKey), mailbox_->get(CoreStrg(forceKey)).trim()));
    return;
  }
  // The setting is not written now; storeCurrent in the _2 step applies it to the running program.
  pendingTag_ = CoreStrg(tag);
  pendingValue_ = CoreStrg(force != 0 ? "1" : "0");
  next(nextStep);
}

void CoreBtch::changeHybrid() { changeSetting("FORCEHYBRID", "BVFORCEHYBRID", "HYBRID", "CHANGEHYBRID_2"); }

void CoreBtch::changeMono() { changeSetting("FORCEMONO", "BVFORCEMONO", "MONO", "CHANGEMONO_2"); }

void CoreBtch::changeStore() {
  // Shared by CHANGEHYBRID_2 and CHANGEMONO_2; step_ picks which _3 step follows.
  const bool hybrid = step_ == "CHANGEHYBRID_2";
  int32_t n = library_->currentLocation();
  // NEWPROGRAM replaces the current location only when it holds an integer, and only for the
  // status text; the _3 step then requires NEWPROGRAM to be in range.
  mailbox_->integer(CoreStrg("NEWPROGRAM"), n);
  storeCurrent();
  setStatus(joined(word("LOADING"), CoreStrg(n)));
  next(hybrid ? "CHANGEHYBRID_3" : "CHANGEMONO_3");
}

void CoreBtch::versioning() {
  setStatus(word("SAVING"));
  next("VERSIONING_2");
}

void CoreBtch::versioning2() {
  const CoreStrg name = mailbox_->get(CoreStrg("VERSIONINGNAME")).trim();
  if (name.empty()) {
    fail(CoreStrg("VERSIONINGNAME"));
    return;
  }
  const int32_t current = library_->currentLocation();
  const CoreStrg text = engine_->runningProgramText();
  if (text == "0" || !library_->used(current)) {
    fail(CoreStrg(current) + " EMPTY");
    return;
  }
  const int32_t n = library_->saveNewVersion(name, text, engine_->programFiles(current));
  // A negative number means the library made no new version.
  if (n < 0) {
    fail(joined(CoreStrg("SAVE"), name));
    return;
  }
  engine_->versionMade(n, name);
  // Whether the NEW key is present alone decides if a status is set; its text serves only as the
  // status word.
  if (mailbox_->has(CoreStrg("NEW"))) setStatus(joined(word("NEW"), CoreStrg(n)));
}
