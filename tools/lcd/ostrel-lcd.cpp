// ostrel-lcd: runs one instance of the plug-in in this process the way a host with an open
// editor does, through the property interface the editor uses (editor count, character image,
// display events, pointer record, menu records and choice), and prints the display as text.
//
//   ostrel-lcd [--plugin-dir DIR] [--frozen] [--marks] [SCRIPT]
//
// The instance finds its installation beside its module, and in this process the module is the
// program itself: the program therefore runs under the name DIR/Ostrel3, starting itself once
// more under that name when it was started under another one.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LcdImage.h"
#include "LcdScript.h"
#include "LcdSession.h"
#include "shell/CoreShrd.h"

#ifndef OSTREL_DEFAULT_PLUGIN_DIR
// Overridable at build time. A relative folder is taken against the working directory, both by the
// checks in parse and by main when it builds the module name.
#define OSTREL_DEFAULT_PLUGIN_DIR "vst"
#endif

namespace fs = std::filesystem;

namespace {

// The file name the program must run under inside the installation folder, and the stem of the
// master file that parse looks for.
constexpr const char* kModuleName = "Ostrel3";  // its master file is Ostrel3.xml

// Filled by parse; every field keeps its default unless its option is given.
struct Options {
  std::string pluginDir = OSTREL_DEFAULT_PLUGIN_DIR;
  bool frozen = false;
  bool marks = false;
  std::string editorPng;  // --editor-png FILE
  std::string script;  // empty or "-": standard input
};

void usage(FILE* to) {
  std::fprintf(
      to,
      "usage: ostrel-lcd [--plugin-dir DIR] [--frozen] [--marks] [SCRIPT]\n"
      "\n"
      "Runs one instance of the plug-in in this process the way a host with an open editor\n"
      "does, through the property interface the editor uses, and prints the display as text.\n"
      "Commands come from SCRIPT, or from standard input when SCRIPT is absent or \"-\", one a\n"
      "line; blank lines and lines whose first non-blank character is # are ignored.\n"
      "\n"
      "  wait MS                 sleep MS milliseconds (0 to 3600000)\n"
      "  refresh N               wait until the display has run N whole refreshes (1 to 1000):\n"
      "                          the boot advances one stage a refresh without FASTBOOT\n"
      "  click COL ROW           press the left button on a cell and release it after the\n"
      "                          display's next refresh (columns 0-57, rows 0-16)\n"
      "  drag COL ROW COL2 ROW2  press on a cell, move to another after a refresh, release\n"
      "                          there after another one\n"
      "  wheel N                 turn the mouse wheel by N\n"
      "  key TEXT                type TEXT, one key a character: everything after the blank\n"
      "                          that follows \"key\", blanks included\n"
      "  vkey NAME               press %s\n"
      "  menu N                  choose record N of the program menu (record 0: its title)\n"
      "  print                   print the display: 17 lines of 58 characters, then a line\n"
      "                          of 58 \"-\"\n"
      "\n"
      "Options:\n"
      "  --plugin-dir DIR  the installation: its master file %s.xml and its data\n"
      "                    (default %s)\n"
      "  --frozen          a fixed clock and fixed load, memory and meter readings, so that\n"
      "                    pages are reproducible\n"
      "  --marks           after each print two more blocks, each followed by a line of \"-\":\n"
      "                    per cell the font that shows it (0, 1, 2; \".\" for none or the\n"
      "                    blank font), then \"*\" where a cell blinks and \".\" elsewhere\n"
      "  --editor-png FILE after the script, the whole editor as its window shows it (the\n"
      "                    skin of the installation, or the built-in one) written as a PNG\n"
      "  -h, --help        this text\n"
      "\n"
      "A double-size character prints in the top-left cell of the four it covers and the other\n"
      "three print as blanks (their font mark is 2). Codes without an ASCII look print as:\n"
      "%s"
      "\n"
      "Exit status: 0 when the script ran to its end; 2 when an option or a command is\n"
      "malformed, a menu record does not exist or the instance cannot be made; 1 when the\n"
      "instance stops answering.\n",
      LcdScript::virtualKeyNames().c_str(), kModuleName, OSTREL_DEFAULT_PLUGIN_DIR,
      LcdImage::standInTable().c_str());
}

// Returns -1 when parsed, else the exit status.
int parse(int argc, char** argv, Options& o) {
  // Codes from 1000 up cannot clash with the one short option 'h' or with the '?' and ':' that
  // getopt_long returns for errors.
  enum { kPluginDir = 1000, kFrozen, kMarks, kEditorPng };
  const option longOptions[] = {
      {"plugin-dir", required_argument, nullptr, kPluginDir},
      {"editor-png", required_argument, nullptr, kEditorPng},
      {"frozen", no_argument, nullptr, kFrozen},
      {"marks", no_argument, nullptr, kMarks},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // With getopt's own messages off and a leading ':' in the option string, a missing value comes
  // back as ':' and an unknown option as '?', and both get this program's messages. Resetting
  // optind makes the scan start from the first argument.
  opterr = 0;
  optind = 1;
  for (;;) {
    int index = 0;
    const int c = getopt_long(argc, argv, ":h", longOptions, &index);
    if (c == -1) break;
    switch (c) {
      case kPluginDir: o.pluginDir = optarg; break;
      case kFrozen: o.frozen = true; break;
      case kMarks: o.marks = true; break;
      case kEditorPng:
        o.editorPng = optarg;
        if (o.editorPng.empty()) {
          std::fprintf(stderr, "ostrel-lcd: --editor-png needs a file name\n");
          return 2;
        }
        break;
      case 'h': usage(stdout); return 0;
      case ':':
        // getopt_long has already stepped past the offending argument, so it sits at optind - 1.
        std::fprintf(stderr, "ostrel-lcd: %s needs a value\n", argv[optind - 1]);
        usage(stderr);
        return 2;
      default:
        std::fprintf(stderr, "ostrel-lcd: unknown option %s\n", argv[optind - 1]);
        usage(stderr);
        return 2;
    }
  }
  // GNU getopt_long moves operands behind the options, so everything from optind on is an operand
  // wherever it stood on the command line; two or more are refused.
  if (argc - optind > 1) {
    std::fprintf(stderr, "ostrel-lcd: one script at most (got \"%s\" and \"%s\")\n",
                 argv[optind], argv[optind + 1]);
    return 2;
  }
  if (optind < argc) o.script = argv[optind];
  // An empty --plugin-dir value is refused here rather than taken as the working directory.
  if (o.pluginDir.empty()) {
    std::fprintf(stderr, "ostrel-lcd: --plugin-dir needs a folder\n");
    return 2;
  }
  std::error_code ec;
  // The error_code overloads turn a missing or unreadable path into a false answer instead of an
  // exception.
  if (!fs::is_directory(o.pluginDir, ec)) {
    std::fprintf(stderr, "ostrel-lcd: no installation folder %s\n", o.pluginDir.c_str());
    return 2;
  }
  // For the default folder this is vst/Ostrel3.xml. Checking it here turns a wrong folder into
  // exit status 2 before the process restarts itself.
  const fs::path master = fs::path(o.pluginDir) / (std::string(kModuleName) + ".xml");
  if (!fs::is_regular_file(master, ec)) {
    std::fprintf(stderr, "ostrel-lcd: the installation %s has no master file %s\n",
                 o.pluginDir.c_str(), master.filename().c_str());
    return 2;
  }
  return -1;
}

// Every block that print writes ends with a rule of dashes as wide as the display, so consecutive
// blocks can be told apart.
void printBlock(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  std::printf("%s\n", std::string(LcdImage::kColumns, '-').c_str());
}

// Carries out parsed commands in script order against one session. A pointer press always stays
// held across at least one refresh, so the display sees the button down before the release.
class Runner {
 public:
  Runner(LcdSession& session, bool marks) : session_(session), marks_(marks) {}

  // Returns -1 when the command ran, else the exit status (the message is written).
  int run(const LcdScript::Command& c, int line) {
    using Kind = LcdScript::Kind;
    // The statuses follow the help text: 2 for a fault in the script (a missing menu record), 1
    // when the instance stops answering.
    switch (c.kind) {
      case Kind::kNothing: return -1;
      case Kind::kWait:
        std::this_thread::sleep_for(std::chrono::milliseconds(c.number));
        return -1;
      case Kind::kRefresh:
        // Each waitRefresh waits for one whole refresh that began after it was called, so refresh
        // 3 covers three refreshes in a row.
        for (int64_t i = 0; i < c.number; ++i) session_.waitRefresh();
        return -1;
      case Kind::kClick:
        // The release comes only after a refresh, so the display reads the button as down at least
        // once.
        press(c.column, c.row);
        session_.waitRefresh();
        release(c.column, c.row);
        return -1;
      case Kind::kDrag:
        press(c.column, c.row);
        session_.waitRefresh();
        // The pointer moves with the button still held, then stays there for another refresh
        // before it is released.
        session_.setPointer(LcdScript::pixelX(c.column2), LcdScript::pixelY(c.row2), true);
        session_.waitRefresh();
        release(c.column2, c.row2);
        return -1;
      case Kind::kWheel:
      case Kind::kKey:
      case Kind::kVirtualKey:
        // The events were built by LcdScript::parse. They are posted in order, with no refresh in
        // between.
        for (const LcdScript::Event& e : c.events) session_.post(e);
        return -1;
      case Kind::kMenu: return choose(c.number, line);
      case Kind::kPrint: return print(line);
    }
    // Reached only for a value outside the listed kinds, which is treated as done.
    return -1;
  }

 private:
  // Cell centres in pixels: column 10, row 2 gives x = 10 * 6 + 3 = 63 and y = 2 * 12 + 6 = 30.
  // The pointer record is set to held before the click event is posted, and the event carries both
  // the cell and its pixel position.
  void press(int32_t column, int32_t row) {
    const int32_t x = LcdScript::pixelX(column), y = LcdScript::pixelY(row);
    session_.setPointer(x, y, true);
    session_.post({CoreDevq::kClick, column, row, x, y});
  }
  void release(int32_t column, int32_t row) {
    session_.setPointer(LcdScript::pixelX(column), LcdScript::pixelY(row), false);
  }

  // The list is read fresh for each menu command. A negative number turns into a huge size_t and
  // fails the range check like any number past the end. With 5 records, menu 5 reports that the
  // menu has 5 records and gives status 2.
  int choose(int32_t record, int line) {
    std::vector<LcdSession::Record> list;
    if (!session_.records(list)) {
      std::fprintf(stderr, "ostrel-lcd: line %d: the menu records cannot be read\n", line);
      return 1;
    }
    if (static_cast<size_t>(record) >= list.size()) {
      std::fprintf(stderr, "ostrel-lcd: line %d: menu %d: the menu has %zu records\n", line,
                   record, list.size());
      return 2;
    }
    // The record is handed back exactly as the instance listed it, all 52 bytes.
    if (!session_.choose(list[static_cast<size_t>(record)])) {
      std::fprintf(stderr, "ostrel-lcd: line %d: the menu choice was refused\n", line);
      return 1;
    }
    return -1;
  }

  // A failure to read or decode the character image is taken as the instance no longer answering,
  // so it gives status 1.
  int print(int line) {
    std::vector<double> values;
    LcdImage image;
    if (!session_.image(values) || !image.decode(values)) {
      std::fprintf(stderr, "ostrel-lcd: line %d: the display's image cannot be read\n", line);
      return 1;
    }
    printBlock(image.textLines());
    if (marks_) {
      printBlock(image.fontLines());
      std::vector<std::string> blinking;
      // The blink marks are read from the display's cells directly, not through the property
      // interface.
      for (int32_t r = 0; r < LcdImage::kRows; ++r) {
        std::string l(LcdImage::kColumns, '.');
        for (int32_t col = 0; col < LcdImage::kColumns; ++col)
          if (session_.blinks(col, r)) l[static_cast<size_t>(col)] = '*';
        blinking.push_back(l);
      }
      printBlock(blinking);
    }
    // Flushed after each print, so the output appears in step with the script even when stdout is
    // a pipe.
    std::fflush(stdout);
    return -1;
  }

  LcdSession& session_;
  bool marks_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // parse returns -1 to go on. Its 0 after --help and its 2 on a bad option end the program here.
  if (const int status = parse(argc, argv, o); status >= 0) return status;

  // The instance looks for its installation beside the module it runs from: run as
  // DIR/Ostrel3.
  const std::string module =
      (fs::absolute(fs::path(o.pluginDir)).lexically_normal() / kModuleName).string();
  // After the restart argv[0] is exactly this name, so the second run goes on instead of
  // restarting again. The argument vector copies argc + 1 entries to keep its closing null
  // pointer, and /proc/self/exe runs this same program whatever argv[0] says. Reaching the next
  // line means execv failed.
  if (module != argv[0]) {
    std::vector<char*> args(argv, argv + argc + 1);
    std::string name = module;
    args[0] = name.data();
    execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "ostrel-lcd: cannot start as %s: %s\n", module.c_str(),
                 std::strerror(errno));
    return 2;
  }

  // The script is opened only after any restart, so standard input is still unread when the
  // process replaces itself.
  std::ifstream file;
  std::istream* in = &std::cin;
  if (!o.script.empty() && o.script != "-") {
    file.open(o.script);
    if (!file) {
      std::fprintf(stderr, "ostrel-lcd: cannot read the script %s\n", o.script.c_str());
      return 2;
    }
    in = &file;
  }

  std::string error;
  // The instance is made only once the script is known to be readable.
  std::unique_ptr<LcdSession> session = LcdSession::open(o.frozen, error);
  if (!session) {
    std::fprintf(stderr, "ostrel-lcd: the instance cannot be made: %s\n", error.c_str());
    return 2;
  }
  Runner runner(*session, o.marks);
  int status = 0;
  std::string text;
  // Line numbers count every line, blank and comment lines included, so messages match the script.
  // The first malformed line or failing command ends the loop and leaves the rest unread.
  for (int line = 1; std::getline(*in, text); ++line) {
    LcdScript::Command command;
    if (!LcdScript::parse(text, command, error)) {
      std::fprintf(stderr, "ostrel-lcd: line %d: %s\n", line, error.c_str());
      status = 2;
      break;
    }
    if (const int s = runner.run(command, line); s >= 0) {
      status = s;
      break;
    }
  }
  // The picture is taken only when the whole script succeeded, and it shows the state the script
  // left. Failing to write it gives status 1.
  if (status == 0 && !o.editorPng.empty() && !session->editorPicture(o.editorPng, error)) {
    std::fprintf(stderr, "ostrel-lcd: %s\n", error.c_str());
    status = 1;
  }
  session.reset();  // the editor closes, then the instance
  return status;
}
