#include "base/CoreLogr.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/CoreSpin.h"

namespace {

// An error line logged while no folder was known, with the level it was logged at.
struct KeptLine {
  int level;
  std::string line;
};

// The folder and name are written at engine start; a short lock keeps a reader of another
// instance from seeing a half-written text.
struct LogState {
  CoreSpin lock;
  std::string folder;
  std::string name = "Ostrel3.log";
  std::atomic<int16_t> level{0};
  std::atomic<bool> folderKnown{false};
  std::vector<KeptLine> kept;  // at most kKeptLines
  int dropped = 0;             // error lines beyond those, counted
  // What is still kept when the process ends goes to standard error.
  ~LogState() {
    for (const KeptLine& k : kept) std::fputs(k.line.c_str(), stderr);
    if (dropped > 0) std::fputs(droppedLine(dropped).c_str(), stderr);
  }
  static std::string droppedLine(int count);
};

LogState& state() {
  static LogState s;
  return s;
}

// "%i-%lu %s\n": process, thread, text.
std::string formatted(const CoreStrg& body) {
  return std::to_string(static_cast<int>(::getpid())) + "-" +
         std::to_string(static_cast<unsigned long>(::syscall(SYS_gettid))) + " " + body.text() +
         "\n";
}

std::string LogState::droppedLine(int count) {
  return formatted(CoreStrg(CoreLogr::kErrorMark) + " " + CoreStrg(int32_t{count}) +
                   " further error lines before the log folder was known were not kept");
}

// One whole line appended to the file; false when the file cannot be opened or written.
bool append(const std::string& path, const std::string& line) {
  FILE* f = CoreStrg(std::string_view(path)).openFile("a");
  if (!f) return false;
  const bool written = std::fputs(line.c_str(), f) >= 0;
  return std::fclose(f) == 0 && written;
}

}  // namespace

void CoreLogr::setLevel(int16_t level) {
  LogState& s = state();
  s.level.store(level);
  // The lines kept before the folder was known: the log takes those its level takes, standard
  // error the others, so that an error of the start (an unreadable master file) is never lost.
  std::vector<KeptLine> kept;
  std::string path;
  {
    CoreSpin::Guard g(s.lock);
    if (s.folder.empty() || s.name.empty() || (s.kept.empty() && s.dropped == 0)) return;
    kept.swap(s.kept);
    if (s.dropped > 0) kept.push_back({1, LogState::droppedLine(s.dropped)});
    s.dropped = 0;
    path = s.folder + s.name;
  }
  for (const KeptLine& k : kept)
    if (!(level > 0 && k.level <= level && append(path, k.line))) std::fputs(k.line.c_str(), stderr);
}

int16_t CoreLogr::level() { return state().level.load(); }

void CoreLogr::setFolder(const CoreStrg& folder) {
  CoreSpin::Guard g(state().lock);
  state().folder = folder.str();
  state().folderKnown.store(!state().folder.empty());
}

CoreStrg CoreLogr::folder() {
  CoreSpin::Guard g(state().lock);
  return CoreStrg(std::string_view(state().folder));
}

void CoreLogr::setFileName(const CoreStrg& name) {
  CoreSpin::Guard g(state().lock);
  state().name = name.str();
}

CoreStrg CoreLogr::fileName() {
  CoreSpin::Guard g(state().lock);
  return CoreStrg(std::string_view(state().name));
}

bool CoreLogr::keeping() { return !state().folderKnown.load(); }

void CoreLogr::writeLine(const CoreStrg& body, int level, bool error) {
  const std::string line = formatted(body);
  std::string path;
  {
    LogState& s = state();
    CoreSpin::Guard g(s.lock);
    if (s.folder.empty() || s.name.empty()) {
      if (!error) return;
      if (s.kept.size() < static_cast<size_t>(kKeptLines))
        s.kept.push_back({level, line});
      else
        ++s.dropped;  // the count is written with the kept lines
      return;
    }
    path = s.folder + s.name;
  }
  // A log that cannot be written: standard error has the line.
  if (!append(path, line)) std::fputs(line.c_str(), stderr);
}

void CoreLogr::trace(const CoreStrg& text, int depth, int level) {
  if (!enabled(level)) return;
  std::string body = ">";
  for (int i = 0; i < depth; ++i) body += '-';
  body += text.text();
  body += '<';
  writeLine(CoreStrg(std::string_view(body)), level, false);
}

void CoreLogr::error(const CoreStrg& text, int level) {
  if (!enabled(level) && !keeping()) return;
  writeLine(CoreStrg(kErrorMark) + " " + text, level, true);
}

void CoreLogr::tagError(const CoreStrg& text) {
  if (level() < 1 && !keeping()) return;
  writeLine(CoreStrg(kErrorMark) + "Error in tag" + " " + text, 1, true);
}

void CoreLogr::fileError(const CoreStrg& text, int level) {
  if (!enabled(level) && !keeping()) return;
  writeLine(CoreStrg(kErrorMark) + "Error in file" + " " + text, level, true);
}
