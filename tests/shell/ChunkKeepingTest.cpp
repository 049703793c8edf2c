// What the host saves keeps the user's work: a program whose text does not fit the fixed chunk
// of 131072 bytes comes back whole; a chunk whose program cannot be loaded (its vector archive is
// missing) is handed back unchanged by the next chunk request, so that the session's program
// returns once the files are repaired; and the host learns the parameters' full names.
//
// Each test works on its own copy of the built installation (the plug-in beside its master file
// and data folder), so that files can be removed and put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/CoreBlnk.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "shell/CoreOstr.h"
#include "support/TempDir.h"
#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

namespace fs = std::filesystem;

using shelltest::pluginPath;

std::string readFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> bytesOf(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

using shelltest::selectChunk;

// The text of a chunk up to its first NUL.
using shelltest::chunkText;

// A copy of the built installation: Ostrel3.so, its master file (with the log on, level 1:
// errors) and the data folder with the INIT program and the two demos.
struct Installation {
  TempDir dir;
  std::string so;
  Installation() {
    const fs::path from = fs::path(pluginPath()).parent_path();
    so = (dir.path() / "Ostrel3.so").string();
    fs::copy_file(from / "Ostrel3.so", so);
    fs::copy(from / "data", dir.path() / "data", fs::copy_options::recursive);
    std::string master = readFile(from / "Ostrel3.xml");
    const size_t end = master.rfind("</MASTER>");
    if (end != std::string::npos) master.insert(end, "  <DL> 1 </DL>\n");
    dir.write("Ostrel3.xml", master);
  }
  fs::path data(const std::string& name) const { return dir.path() / "data" / name; }
  std::string log() const { return readFile(data("Ostrel3.log")); }
};

// A started instance: opened, rate and block size set, resumed, then given `chunk` (if any).
std::unique_ptr<testhost::TestPlugin> start(testhost::TestHost& host,
                                            const std::vector<uint8_t>& chunk) {
  auto plugin = host.createInstance();
  if (!plugin) return plugin;
  plugin->open();
  plugin->setSampleRate(44100.0f);
  plugin->setBlockSize(512);
  plugin->resume();
  if (!chunk.empty()) plugin->setChunk(chunk);
  return plugin;
}

// One second of a tone whose level moves (so the demo's follower moves its kernels), through
// the plug-in in blocks of 512; answers the left output.
std::vector<float> render(testhost::TestPlugin& p) {
  testhost::AudioBus<float> in(2, 512), out(2, 512);
  std::vector<float> y;
  for (int32_t at = 0; at < 44100; at += 512) {
    for (int32_t i = 0; i < 512; ++i) {
      const double t = at + i;
      const double level = 0.05 + 0.6 * std::fabs(std::sin(t / 9000.0));
      in.channel(0)[i] = in.channel(1)[i] = static_cast<float>(level * std::sin(0.0628 * t));
    }
    EXPECT_TRUE(p.processReplacing(in, out, 512));
    y.insert(y.end(), out.channel(0), out.channel(0) + 512);
  }
  return y;
}

// The largest difference between two renders relative to the peak of the first. Two instances
// of one program agree to float rounding; the control thread's zero-length ticks fall at moments
// of their own, so the last bits may differ.
double mismatch(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 1e9;
  double peak = 0.0, worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(a[i])));
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return peak > 0.0 ? worst / peak : 1e9;
}

// The lines of a log that mark an error and contain `part`.
std::vector<std::string> errorLines(const std::string& log, const std::string& part) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("***ERROR***") != std::string::npos && line.find(part) != std::string::npos)
      lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

// Item 1: the chunk grows with its text. A description of 300 kB (an element the program keeps)
// makes the demo's chunk far larger than 131072 bytes; it reaches the host whole, comes back
// through a fresh instance byte for byte, and the restored program plays as the original.
TEST(ChunkKeepingTest, AProgramLargerThanTheFixedChunkComesBackWhole) {
  Installation inst;
  testhost::TestHost host;
  ASSERT_TRUE(host.load(inst.so)) << host.error();
  auto a = start(host, selectChunk(1));
  ASSERT_NE(a, nullptr) << host.error();
  const std::vector<uint8_t> small = a->getChunk();
  ASSERT_EQ(small.size(), 131072u) << "a text that fits keeps the fixed size";
  std::string text = chunkText(small);
  ASSERT_NE(text.find("Tube Drive"), std::string::npos) << text.substr(0, 300);

  // Lines that differ, so that a cut or a repeated block would show.
  std::string notes;
  for (int i = 0; notes.size() < 300000; ++i)
    notes += "note " + std::to_string(i) + " of the session; ";
  const size_t open = text.find("<DESCRIPTION>");
  const size_t close = text.find("</DESCRIPTION>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  text.replace(open, close - open, "<DESCRIPTION> " + notes + " ");
  ASSERT_GT(text.size(), 131072u);

  auto b = start(host, bytesOf(text));
  ASSERT_NE(b, nullptr) << host.error();
  const std::vector<uint8_t> big = b->getChunk();
  const std::string bigText = chunkText(big);
  // The block holds the text and its NUL, nothing cut, nothing more.
  EXPECT_EQ(big.size(), bigText.size() + 1);
  EXPECT_GT(big.size(), 131072u);
  EXPECT_EQ(big.back(), 0);
  EXPECT_NE(bigText.find(notes), std::string::npos) << "the description was cut";
  EXPECT_EQ(bigText.rfind("</SETUP>"), bigText.size() - 8) << "the document is not closed";

  // The host stores it and a later session restores it.
  auto c = start(host, big);
  ASSERT_NE(c, nullptr) << host.error();
  EXPECT_EQ(chunkText(c->getChunk()), bigText);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(c->getParameter(i), a->getParameter(i)) << i;
  EXPECT_LT(mismatch(render(*a), render(*c)), 1e-6) << "the restored program sounds different";

  // A smaller text afterwards goes back to the fixed block.
  EXPECT_EQ(a->getChunk().size(), 131072u);
}

// Item 2: a restore that falls back to INIT (the vector archive is missing) keeps the session's
// program: the next chunk request answers the restored chunk unchanged, edits of the INIT
// program meanwhile do not replace it, the log has one error line that names the program and
// the reason, and once the archive is back the saved chunk loads the program and plays.
TEST(ChunkKeepingTest, AFallbackKeepsTheRestoredChunkUntilTheFilesAreRepaired) {
  Installation inst;
  testhost::TestHost host;
  ASSERT_TRUE(host.load(inst.so)) << host.error();
  auto a = start(host, selectChunk(1));
  ASSERT_NE(a, nullptr) << host.error();
  // An edit the session keeps: Gain out at -2 dB (the chunk keeps dB in six digits, so a whole
  // dB value comes back exactly).
  a->setParameter(9, static_cast<float>(0.5 * std::pow(10.0, -2.0 / 20.0)));
  const std::vector<uint8_t> saved = a->getChunk();
  const std::string savedText = chunkText(saved);
  ASSERT_NE(savedText.find("Tube Drive"), std::string::npos);
  ASSERT_NE(savedText.find("TUBE.KRV"), std::string::npos);
  // How the saved session sounds (an instance that restores it while the files are whole).
  std::vector<float> original;
  {
    auto ref = start(host, saved);
    ASSERT_NE(ref, nullptr) << host.error();
    original = render(*ref);
  }

  // The vector archive goes away: the restore falls back to INIT.
  fs::rename(inst.data("TUBE.KRV"), inst.data("TUBE.KRV.away"));
  auto b = start(host, saved);
  ASSERT_NE(b, nullptr) << host.error();
  EXPECT_EQ(chunkText(b->getChunk()), savedText) << "the fallback erased the session's program";
  // INIT runs (the input comes through unchanged, delayed); its edits are not the session's.
  b->setParameter(0, 0.9f);
  render(*b);
  EXPECT_EQ(chunkText(b->getChunk()), savedText);

  // One error line in the whole log, and it says what and why.
  const std::vector<std::string> errors = errorLines(inst.log(), "");
  ASSERT_EQ(errors.size(), 1u) << inst.log();
  EXPECT_NE(errors[0].find("not loaded"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("#1"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Tube Drive"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("TUBE.KRV missing"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("INIT runs instead"), std::string::npos) << errors[0];

  // The session is saved again (what b answers), the archive is put back, the session reopens.
  const std::vector<uint8_t> resaved = b->getChunk();
  fs::rename(inst.data("TUBE.KRV.away"), inst.data("TUBE.KRV"));
  auto c = start(host, resaved);
  ASSERT_NE(c, nullptr) << host.error();
  EXPECT_EQ(chunkText(c->getChunk()), savedText);
  EXPECT_EQ(c->getParameter(9), a->getParameter(9));
  const std::vector<float> reopened = render(*c);
  double energy = 0.0;
  for (float v : reopened) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 1.0);
  EXPECT_LT(mismatch(original, reopened), 1e-6) << "the reopened program sounds different";
  // Once a location loads, the chunk is the running program's again.
  EXPECT_EQ(errorLines(inst.log(), "not loaded").size(), 1u);
}

// Item 2, inside the engine: the status line (what the display shows) names the program and the
// reason, a load of a broken location from the display (a program change) keeps that location
// in the chunk too, and a successful load ends the fallback.
TEST(ChunkKeepingTest, TheStatusLineSaysWhichProgramFailedAndWhy) {
  Installation inst;
  fs::rename(inst.data("TUBE.KRV"), inst.data("TUBE.KRV.away"));
  CorePool pool;
  CoreFsys fsys{&pool};
  CoreBlnk blink;
  auto p = std::make_unique<CorePrcs>(&pool, CoreStrg(inst.dir.folder().c_str()), 44100, &blink,
                                      CoreStrg("Ostrel3"), &fsys, CoreStrg("0"));
  ASSERT_FALSE(p->failed());
  ASSERT_TRUE(p->boot(true)) << p->bootMessage().text();

  p->set32(CorePrcs::kLoadLocation, 1);  // what a program change has the display do
  EXPECT_TRUE(p->fellBack());
  EXPECT_EQ(std::string(p->program()->header.name.trim().text()), "INIT");
  const std::string status = p->statusLine().text();
  EXPECT_EQ(status.rfind("NOT LOADED #1", 0), 0u) << status;
  EXPECT_NE(status.find("Tube Drive"), std::string::npos) << status;
  EXPECT_NE(status.find("TUBE.KRV missing"), std::string::npos) << status;
  EXPECT_EQ(std::string(p->loadFailure().text()), status);
  const std::string chunk = p->chunkText().text();
  EXPECT_NE(chunk.find("<SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>"), std::string::npos) << chunk;
  EXPECT_NE(chunk.find("Tube Drive"), std::string::npos) << chunk;

  // Another location loads: the chunk is the running program's, the failure is over.
  p->set32(CorePrcs::kLoadLocation, 2);
  EXPECT_FALSE(p->fellBack());
  EXPECT_EQ(std::string(p->loadFailure().text()), "");
  const std::string room = p->chunkText().text();
  EXPECT_NE(room.find("<SELECTEDPROGRAM> 2 </SELECTEDPROGRAM>"), std::string::npos) << room;
  EXPECT_EQ(room.find("Tube Drive"), std::string::npos);
}

// Item 2, the other ways a program's files break: a truncated vector archive, a corrupt one
// (its index overwritten), a truncated program archive. Each falls back to INIT with a status
// line that names the file, and the chunk keeps the location.
TEST(ChunkKeepingTest, BrokenArchivesAreNamedAndTheChunkKeepsTheLocation) {
  struct Case {
    const char* file;
    size_t keep;    // bytes kept (a truncated file), or 0
    bool scramble;  // the last bytes overwritten (a corrupt index)
    const char* named;
  };
  const Case cases[] = {{"TUBE.KRV", 100, false, "TUBE.KRV"},
                        {"TUBE.KRV", 0, true, "TUBE.KRV"},
                        {"TUBEDRIVE.KRP", 40, false, "TUBEDRIVE.KRP"}};
  for (const Case& c : cases) {
    Installation inst;
    std::string bytes = readFile(inst.data(c.file));
    ASSERT_GT(bytes.size(), 200u);
    if (c.keep > 0) bytes.resize(c.keep);
    if (c.scramble)
      for (size_t i = bytes.size() - 64; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xEE);
    std::ofstream(inst.data(c.file), std::ios::binary | std::ios::trunc) << bytes;
    CorePool pool;
    CoreFsys fsys{&pool};
    CoreBlnk blink;
    auto p = std::make_unique<CorePrcs>(&pool, CoreStrg(inst.dir.folder().c_str()), 44100, &blink,
                                        CoreStrg("Ostrel3"), &fsys, CoreStrg("0"));
    ASSERT_TRUE(p->boot(true)) << p->bootMessage().text();
    p->set32(CorePrcs::kLoadLocation, 1);
    EXPECT_TRUE(p->fellBack()) << c.file;
    const std::string status = p->statusLine().text();
    EXPECT_EQ(status.rfind("NOT LOADED #1", 0), 0u) << status;
    EXPECT_NE(status.find(c.named), std::string::npos) << status;
    EXPECT_EQ(errorLines(inst.log(), "not loaded").size(), 1u) << inst.log();
    const std::string chunk = p->chunkText().text();
    EXPECT_NE(chunk.find("<SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>"), std::string::npos) << chunk;
  }
}

// Item 12: effGetParameterProperties gives each parameter's full name as the engine names it
// and a short form of at most 7 characters; the name request itself stays cut to the published
// 8 bytes with its NUL.
TEST(ChunkKeepingTest, ParameterPropertiesGiveTheFullNames) {
  testhost::TestHost host;
  ASSERT_TRUE(host.load(pluginPath())) << host.error();
  auto p = start(host, {});
  ASSERT_NE(p, nullptr) << host.error();
  const char* full[10] = {"Mix 1", "Mix 2", "Mix 3", "Mix 4",   "Mix 5",
                          "Mix 6", "Mix 7", "Mix 8", "Gain in", "Gain out"};
  const char* shortForm[10] = {"Mix 1", "Mix 2", "Mix 3", "Mix 4",   "Mix 5",
                               "Mix 6", "Mix 7", "Mix 8", "Gain in", "GainOut"};
  for (int32_t i = 0; i < 10; ++i) {
    vst::VstParameterProperties props;
    std::memset(&props, 0x5A, sizeof props);
    ASSERT_TRUE(p->parameterProperties(i, props)) << i;
    EXPECT_STREQ(props.label, full[i]) << i;
    ASSERT_NE(std::memchr(props.shortLabel, 0, sizeof props.shortLabel), nullptr) << i;
    EXPECT_STREQ(props.shortLabel, shortForm[i]) << i;
    EXPECT_EQ(props.flags, 0) << i;
    EXPECT_EQ(props.categoryLabel[0], 0) << i;
  }
  vst::VstParameterProperties props{};
  EXPECT_FALSE(p->parameterProperties(10, props));
  EXPECT_FALSE(p->parameterProperties(-1, props));
  EXPECT_EQ(p->paramName(9).text, "Gain ou");  // decided: the published 8 bytes
}

TEST(ChunkKeepingTest, ShortNamesFitSevenCharacters) {
  EXPECT_STREQ(CoreOstr::shortName(CoreStrg("Mix 1")).text(), "Mix 1");
  EXPECT_STREQ(CoreOstr::shortName(CoreStrg("Gain in")).text(), "Gain in");
  EXPECT_STREQ(CoreOstr::shortName(CoreStrg("Gain out")).text(), "GainOut");
  EXPECT_STREQ(CoreOstr::shortName(CoreStrg("Feedback amount")).text(), "FdbckAm");
  EXPECT_STREQ(CoreOstr::shortName(CoreStrg("Resonance")).text(), "Resonnc");
  EXPECT_STREQ(CoreOstr::shortName(CoreStrg("")).text(), "");
}
