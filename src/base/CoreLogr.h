// The process-wide diagnostic log: one line per event, appended to "<folder><name>" with one
// open-append-close per line so the file survives a crash and can be deleted while a host runs.
// Lines whose level is above the debug level are dropped; level 0 writes nothing.
//
// No error line is lost without a trace: error lines logged while no folder is known (before the
// first engine start has read its master settings) are kept, up to kKeptLines (those beyond are
// counted, and the count is written with them), and written when the level is next set with a
// folder known, the engine start's order (folder, then level): to the log when the level takes
// them, else to standard error. Lines still kept when the process ends, and every line the log
// file cannot take (it cannot be opened or written), go to standard error in the same form.
#pragma once

#include <cstdint>

#include "base/CoreStrg.h"

class CoreLogr {
 public:
  static void setLevel(int16_t level);            // [control] also writes the kept lines
  static int16_t level();                         // [any]
  static void setFolder(const CoreStrg& folder);  // [control] ends with a separator
  static CoreStrg folder();                       // [any]
  static void setFileName(const CoreStrg& name);  // [control]
  static CoreStrg fileName();                     // [any]

  // Not on the audio path: every line opens and closes the file.
  static void trace(const CoreStrg& text, int depth, int level);  // [any] ">--text<"
  static void error(const CoreStrg& text, int level);             // [any]
  static void tagError(const CoreStrg& text);                     // [any]
  static void fileError(const CoreStrg& text, int level);         // [any]

  static bool enabled(int level) {  // [any] debug level 0 writes nothing
    const int16_t current = CoreLogr::level();
    return current > 0 && level <= current;
  }

  static constexpr const char* kErrorMark = "***ERROR***>";
  // Error lines kept while no log folder is known (see setLevel).
  static constexpr int kKeptLines = 32;

 private:
  static bool keeping();  // no folder known: error lines are kept whatever the level
  static void writeLine(const CoreStrg& body, int level, bool error);
};
