// The library's step machine: runs the multi-step library actions that the display posts in
// the batch mailbox, one step per call, on the display thread. A step reads its parameters
// from the mailbox, does its work, sets its status line and writes the name of the step to run
// next under NEXTSTEP ("END" when the action is done). The words of the status lines (LOADING,
// LOADED, BANKCLEARED, DELETED, MOVED, BANKSAVED, BANKSTRING, SAVING) are the display's, read
// from the mailbox too.
//
// Steps:
//   READSETUP (BANK)                store current; clear the bank        -> READSETUP_1
//   READSETUP_1 (BANK, LIBRARY)     read bank file LIBRARY into BANK     -> READSETUP_2
//   READSETUP_2                     load the first used from the current location on
//   READPROGRAM (NEWPROGRAM)        store current                        -> READPROGRAM_2
//   READPROGRAM_2 (NEWPROGRAM)      load the first used from NEWPROGRAM on
//   CLEARBANK (BANK)                store current; clear the bank        -> CLEAREDBANK_2
//   CLEAREDBANK_2                   load the first used from the current location on
//   DELETEMEMORYLOC (PROG)          delete location PROG
//   REPLACEMEMORYLOC (NEWPROGRAM)   store current                        -> REPLACEMEMORYLOC_2
//   REPLACEMEMORYLOC_2 (NEWPROGRAM) load the first used from NEWPROGRAM on -> REPLACEMEMORYLOC_3
//   REPLACEMEMORYLOC_3 (OLDPROGRAM) delete location OLDPROGRAM
//   OVERWRITEMEMORYLOC (NEWPROGRAM, OLDPROGRAM)  copy OLDPROGRAM's record onto NEWPROGRAM
//   SAVEBANK (BANK, LIBRARY)        save the bank as file LIBRARY
//   SAVEPROGRAM                     store current                        -> SAVEPROGRAM_1
//   SAVEPROGRAM_1                   save the current location's program
//   CHANGEHYBRID (BVFORCEHYBRID, HYBRID) / CHANGEMONO (BVFORCEMONO, MONO)
//                                   the running program's FORCEHYBRID / FORCEMONO  -> ..._2
//   CHANGEHYBRID_2, CHANGEMONO_2    store current                        -> ..._3
//   CHANGEHYBRID_3, CHANGEMONO_3 (NEWPROGRAM)  load the first used from NEWPROGRAM on
//   VERSIONING                      (status only)                        -> VERSIONING_2
//   VERSIONING_2 (VERSIONINGNAME)   save a new version under that name
//   TEST, END                       the batch is complete
// "Store current" puts the running program, with its edits, into the current location and
// writes its header cache. A step whose parameter is missing or out of range, or whose location
// holds nothing to act on, changes nothing: its status line begins with "FAILED: " and the batch
// ends.
#pragma once

#include <cstdint>

#include "base/CoreSpin.h"
#include "base/CoreStrg.h"

class CoreBmbx;
class CoreFsys;
class CoreLibr;

class CoreBtch {
 public:
  // What the steps need of the engine that runs the programs.
  class Engine {
   public:
    virtual ~Engine() = default;
    // [display] The compact text of the running program with its edits, taken while nothing
    // runs; "0" when there is none to store (nothing loaded, or the last load fell back to INIT).
    virtual CoreStrg runningProgramText() = 0;
    // [display] Loads the location (a failed load falls back to INIT) and makes it current;
    // answers the display name of the program that was loaded ("" when none).
    virtual CoreStrg load(int32_t location) = 0;
    // [display] The file system whose cached items belong to the running program of location.
    virtual CoreFsys* programFiles(int32_t location) = 0;
    // [display] A new version of the running program became location under name.
    virtual void versionMade(int32_t location, const CoreStrg& name) = 0;
  };

  static constexpr const char* kFailed = "FAILED: ";

  CoreBtch(CoreLibr* library, CoreBmbx* mailbox, Engine* engine);  // [control]
  CoreBtch(const CoreBtch&) = delete;
  CoreBtch& operator=(const CoreBtch&) = delete;

  // [display] Runs the step named under NEXTSTEP. Answers true when the batch is complete (the
  // step was END or TEST, or no step is named); NEXTSTEP is then "END".
  bool step();
  void reset();              // [display] a new batch: no status, not failed
  CoreStrg status() const;   // [any] the last step's status line; "" when it has none
  bool failed() const;       // [any] the batch ended on a failed step

 private:
  using Handler = void (CoreBtch::*)();
  void readSetup();
  void readSetup1();
  void loadFromCurrent();
  void readProgram();
  void loadFromNewProgram();
  void clearBank();
  void deleteLocation();
  void replaceLoad();
  void replaceDelete();
  void overwrite();
  void saveBank();
  void saveProgram();
  void saveProgram1();
  void changeHybrid();
  void changeMono();
  void changeStore();
  void versioning();
  void versioning2();

  void setStatus(const CoreStrg& text);
  void next(const char* step);
  void fail(const CoreStrg& what);
  CoreStrg word(const char* key) const;   // a status word of the display
  // A number parameter within [low, high]; a failed step when it is missing or outside.
  bool parameter(const char* key, int32_t low, int32_t high, int32_t& value);
  void storeCurrent();
  void deleteFrom(const char* key);
  void loadFirstUsedFrom(int32_t location);
  void changeSetting(const char* tag, const char* forceKey, const char* valueKey, const char* next);

  CoreLibr* library_;
  CoreBmbx* mailbox_;
  Engine* engine_;
  CoreStrg step_;  // the step running now
  // A program setting the next "store current" writes into the running program's document.
  CoreStrg pendingTag_;
  CoreStrg pendingValue_;
  CoreStrg status_;
  bool failed_ = false;
  mutable CoreSpin lock_;  // status and failed flag
};
