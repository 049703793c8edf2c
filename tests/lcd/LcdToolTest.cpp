// ostrel-lcd end to end: options, scripts, malformed input, and the shape of what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "editor/CoreBitm.h"
#include "support/TempDir.h"

#if defined(OSTREL_LCD_TOOL) && defined(OSTREL_LCD_BUNDLE)

namespace {

struct ToolRun {
  int status;
  std::string out, err;
};

// Runs the tool with a script on standard input.
ToolRun run(const std::string& arguments, const std::string& script = "") {
  TempDir dir;
  dir.write("script", script);
  const std::string command = std::string("'") + OSTREL_LCD_TOOL + "' " + arguments + " < '" +
                              dir.folder() + "script' > '" + dir.folder() + "out' 2> '" +
                              dir.folder() + "err'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("out"), dir.read("err")};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

const std::string kBundle = std::string("--plugin-dir '") + OSTREL_LCD_BUNDLE + "'";
const std::string kDashes(58, '-');

}  // namespace

TEST(LcdToolTest, HelpListsCommandsOptionsAndStandIns) {
  const ToolRun r = run("--help");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* text : {"usage: ostrel-lcd", "--plugin-dir DIR", "--frozen", "--marks",
                           "wait MS", "click COL ROW", "drag COL ROW COL2 ROW2", "wheel N",
                           "key TEXT", "vkey NAME", "menu N", "print", "Backspace",
                           "  =  full bar", "  $  section sign", "  ~  codes 6-19"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  EXPECT_EQ(run("-h").status, 0);
}

TEST(LcdToolTest, BadOptionsAreRefused) {
  TempDir empty;
  for (const std::string& arguments :
       {std::string("--bogus"), std::string("--plugin-dir"), std::string("-x"),
        "--plugin-dir '" + empty.folder() + "'", std::string("--plugin-dir /no/such/folder"),
        kBundle + " one two"}) {
    const ToolRun r = run(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_NE(r.err.find("ostrel-lcd: "), std::string::npos) << arguments;
    EXPECT_EQ(r.out, "") << arguments;
  }
  EXPECT_EQ(run(kBundle + " /no/such/script").status, 2);
}

TEST(LcdToolTest, AMalformedCommandStopsTheScriptWithItsLine) {
  ToolRun r = run(kBundle, "# a comment\n\nwait 1\njump 3\nprint\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 4: unknown command 'jump'"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");  // the print after it never ran
  r = run(kBundle, "click 58 3\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 1: click"), std::string::npos) << r.err;
  r = run(kBundle, "menu 1000000\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 1: menu 1000000: the menu has"), std::string::npos) << r.err;
}

TEST(LcdToolTest, PrintWritesTheGridAndADashLine) {
  const ToolRun r = run(kBundle + " --frozen", "wait 200\nprint\nprint\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 36u) << r.out;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].size(), 58u) << i;
    if (i % 18 == 17) {
      EXPECT_EQ(out[i], kDashes) << i;
    }
  }
}

TEST(LcdToolTest, MarksAddTheFontAndBlinkBlocks) {
  TempDir dir;
  const std::string script = dir.write("page.lcd", "wait 100\nwheel 1\nkey a\nvkey End\nprint\n");
  const ToolRun r = run(kBundle + " --frozen --marks '" + script + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 54u) << r.out;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].size(), 58u) << i;
    if (i % 18 == 17) {
      EXPECT_EQ(out[i], kDashes) << i;
    } else if (i > 17 && i < 35) {
      EXPECT_EQ(out[i].find_first_not_of("012."), std::string::npos) << out[i];
    } else if (i > 35) {
      EXPECT_EQ(out[i].find_first_not_of("*."), std::string::npos) << out[i];
    }
  }
}


// A session on a copy of the bundled installation: the boot leads to ProgMode with the running
// program's name, tab 2 opens MasterMode and tab 0 comes back, SAVE writes a changed MODE into
// the master file, and a menu choice loads another program (record 4 is the demo, under its two
// category levels).
TEST(LcdToolTest, ASessionOnTheBundledInstallation) {
  TempDir copy;
  ASSERT_EQ(std::system(("cp -r '" + std::string(OSTREL_LCD_BUNDLE) + "/.' '" + copy.folder() + "'")
                            .c_str()),
            0);
  const ToolRun r = run("--frozen --plugin-dir '" + copy.folder() + "'",
                        "refresh 3\nprint\nclick 20 13\nrefresh 2\nprint\n"
                        "click 12 2\nrefresh 2\nclick 52 0\nrefresh 2\nprint\n"
                        "click 2 13\nrefresh 2\nmenu 4\nwait 2000\nrefresh 2\nprint\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 4u * 18u);
  auto page = [&](int n) { return std::vector<std::string>(out.begin() + 18 * n, out.begin() + 18 * n + 17); };
  EXPECT_EQ(page(0)[0].substr(0, 8), "ProgMode");
  EXPECT_EQ(page(0)[2].substr(0, 7), "I N I T");  // the setup bank loads no program: INIT runs
  EXPECT_EQ(page(1)[0].substr(0, 10), "MasterMode");
  EXPECT_EQ(page(2)[2].substr(11, 8), "0 Simple");
  EXPECT_EQ(copy.read("Ostrel3.xml").find("<MODE> 0 </MODE>") != std::string::npos, true)
      << copy.read("Ostrel3.xml");
  EXPECT_EQ(page(3)[0].substr(0, 8), "ProgMode");
  EXPECT_EQ(page(3)[2].substr(0, 19), "T u b e   D r i v e");  // record 4: Demo / Saturation / it
}


// The editor as its window would show it on the tests' own installation (built-in skin and
// layout, ProgMode, program LED 2 lit), pixel for pixel after decoding against the golden
// picture; the same installation with the bundled default skin (the built-in pictures as PNG
// files and the built-in layout written out) shows the same picture. OSTREL_UPDATE_GOLDEN=1
// writes the golden picture anew.
namespace {

std::string readFile(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Pixels that differ between two PNG files (-1 when either cannot be decoded or sizes differ).
int differingPixels(const std::string& a, const std::string& b) {
  const auto pa = CoreBitm::decodePng(reinterpret_cast<const uint8_t*>(a.data()), a.size(), CoreStrg("a"));
  const auto pb = CoreBitm::decodePng(reinterpret_cast<const uint8_t*>(b.data()), b.size(), CoreStrg("b"));
  if (!pa || !pb || pa->width() != pb->width() || pa->height() != pb->height()) return -1;
  int differing = 0;
  for (int y = 0; y < pa->height(); ++y)
    for (int x = 0; x < pa->width(); ++x) differing += pa->pixel(x, y) != pb->pixel(x, y);
  return differing;
}

}  // namespace

TEST(LcdToolTest, TheEditorPictureMatchesItsGolden) {
  const std::string tests(OSTREL_TESTS_DIR);
  const std::string fixture = tests + "/display/fixture";
  const std::string golden = tests + "/editor/golden/progmode.png";
  TempDir skinned;
  ASSERT_EQ(std::system(("cp -r '" + fixture + "/.' '" + skinned.folder() + "' && mkdir -p '" +
                         skinned.folder() + "data/SKIN' && cp '" + OSTREL_LCD_BUNDLE +
                         "/data/SKIN/DEFAULT.KRS' '" + skinned.folder() + "data/SKIN/'")
                            .c_str()),
            0);
  std::string master = skinned.read("Ostrel3.xml");
  master.replace(master.find("</MASTER>"), 9,
                 "<SKINSUBPATH> SKIN/ </SKINSUBPATH><SKINNAME> DEFAULT.KRS </SKINNAME></MASTER>");
  skinned.write("Ostrel3.xml", master);

  // The default skin shows what the built-in one shows; COLOUR 1 and 2 the amber and blue fonts.
  const std::pair<std::string, std::string> cases[] = {
      {fixture, golden},
      {skinned.folder(), golden},
      {tests + "/display/fixture-amber", tests + "/editor/golden/progmode-amber.png"},
      {tests + "/display/fixture-blue", tests + "/editor/golden/progmode-blue.png"},
  };
  for (const auto& [installation, picture] : cases) {
    TempDir out;
    const ToolRun r = run("--frozen --plugin-dir '" + installation + "' --editor-png '" +
                              out.folder() + "editor.png'",
                          "refresh 3\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = out.read("editor.png");
    if (std::getenv("OSTREL_UPDATE_GOLDEN") && installation != skinned.folder()) {
      FILE* f = std::fopen(picture.c_str(), "wb");
      ASSERT_TRUE(f);
      std::fwrite(made.data(), 1, made.size(), f);
      std::fclose(f);
    }
    const int differing = differingPixels(made, readFile(picture));
    if (differing != 0) {
      const std::string kept = std::string(::testing::TempDir()) + "ostrel-editor-progmode.png";
      if (FILE* f = std::fopen(kept.c_str(), "wb")) {
        std::fwrite(made.data(), 1, made.size(), f);
        std::fclose(f);
      }
      ADD_FAILURE() << installation << ": " << differing
                    << " pixels differ (-1: no picture); the picture made is kept as " << kept;
    }
  }
}

#endif
