// The archive tool end to end: pack a small folder, list it, extract it, compare byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

#ifdef OSTREL_ARCHIVE_TOOL

namespace {

// status is the tool's exit code, or -1 when it did not exit normally; out holds its stdout and
// stderr together.
struct ToolRun {
  int status;
  std::string out;
};

// The tool's path is single-quoted for the shell, and both streams go to tool.log in the test
// folder, which is read back once std::system returns.
ToolRun run(const TempDir& dir, const std::string& arguments) {
  const std::string log = dir.folder() + "tool.log";
  const std::string command = std::string("'") + OSTREL_ARCHIVE_TOOL + "' " + arguments + " > '" +
                              log + "' 2>&1";
  // std::system returns a wait status, so WIFEXITED and WEXITSTATUS are needed to get the exit
  // code.
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("tool.log")};
}

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST(ArchiveToolTest, PackListExtractRoundTrip) {
  TempDir dir;
  std::string binary;
  // Because 37 is odd, every 256 consecutive values of i give all 256 byte values, so the file
  // holds every byte.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  // file is the path on disk and item is the name the tool is expected to list: upper case with
  // backslashes.
  const struct {
    const char* file;
    const char* item;
    std::string bytes;
  } files[] = {
      {"src/prog.xml", "PROG.XML", "<PROGRAM><NAME>x</NAME></PROGRAM>"},
      {"src/tape/h1.wav", "TAPE\\H1.WAV", binary},
      {"src/tape/Deep/H2.wav", "TAPE\\DEEP\\H2.WAV", std::string("a\0b\r\n", 5)},
      {"src/empty.bin", "EMPTY.BIN", ""},
  };
  for (const auto& f : files) dir.write(f.file, f.bytes);
  const auto archive = dir.path() / "set.krv";

  ToolRun r = run(dir, "pack -C " + q(dir.path() / "src") + " " + q(archive) + " .");
  ASSERT_EQ(r.status, 0) << r.out;
  // The archive is asked for as set.krv, but the check expects it on disk as SET.KRV.
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "SET.KRV")) << r.out;

  r = run(dir, "list " + q(archive));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& f : files) EXPECT_NE(r.out.find(f.item), std::string::npos) << f.item;
  EXPECT_NE(r.out.find("index and data agree"), std::string::npos) << r.out;
  // The item data totals 33 + 3000 + 5 + 0 = 3038 bytes for the four files.
  EXPECT_NE(r.out.find("3038 bytes of item data"), std::string::npos) << r.out;

  r = run(dir, "extract " + q(archive) + " " + q(dir.path() / "out"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.read("out/PROG.XML"), files[0].bytes);  // byte for byte, not rewritten
  EXPECT_EQ(dir.read("out/TAPE/H1.WAV"), binary);
  EXPECT_EQ(dir.read("out/TAPE/DEEP/H2.WAV"), files[2].bytes);
  // An empty item must still be extracted as a zero-length file.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "EMPTY.BIN"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "out" / "EMPTY.BIN"), 0u);

  // An empty folder name is refused, never taken as the root folder.
  r = run(dir, "extract " + q(archive) + " \"\"");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(std::filesystem::exists("/PROG.XML"));
}

TEST(ArchiveToolTest, BadArchivesAndBadArguments) {
  TempDir dir;
  // The listing must fail with "bad signature" rather than read the text as an index.
  dir.write("BAD.KRV", "this is not an archive at all, not even close to one......");
  ToolRun r = run(dir, "list " + q(dir.path() / "BAD.KRV"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("bad signature"), std::string::npos) << r.out;
  r = run(dir, "extract " + q(dir.path() / "BAD.KRV") + " " + q(dir.path() / "out"));
  EXPECT_EQ(r.status, 1);
  // These 8 bytes carry the signature's start but are shorter than a header.
  dir.write("SHORT.KRV", "Ostrel2 ");
  r = run(dir, "list " + q(dir.path() / "SHORT.KRV"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("header too short"), std::string::npos) << r.out;

  // The index and the data disagree: the sizes do not add up to D.
  std::string header("Ostrel2 1.3.507", 15);
  // The 15-character signature is padded with zeros to 40 bytes, followed by four bytes and six
  // data bytes; item A covers bytes 0 to 1 and B covers 3 to 4, so byte 2 belongs to no item and
  // the sizes sum to 4, not 6.
  header.resize(40, '\0');
  header += std::string("\x06\0\0\0", 4);
  dir.write("GAP.KRV", header + "abcdef" +
                           "<TOC><ITEM><ENTRY> A </ENTRY><ADDRESS> 0 </ADDRESS><DIM> 2 </DIM></ITEM>"
                           "<ITEM><ENTRY> B </ENTRY><ADDRESS> 3 </ADDRESS><DIM> 2 </DIM></ITEM></TOC>");
  r = run(dir, "list " + q(dir.path() / "GAP.KRV"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("starts at 3"), std::string::npos) << r.out;

  // Exit status 2 marks a usage error, here a missing archive or an unknown command, while --help
  // exits with 0.
  EXPECT_EQ(run(dir, "list").status, 2);
  EXPECT_EQ(run(dir, "frobnicate x").status, 2);
  EXPECT_EQ(run(dir, "--help").status, 0);
  dir.write("src/a.txt", "a");
  // a.txt and A.TXT would both become item A.TXT, so packing must fail.
  dir.write("src/A.TXT", "b");
  r = run(dir, "pack -C " + q(dir.path() / "src") + " " + q(dir.path() / "x.krv") + " .");
  EXPECT_EQ(r.status, 1);  // two files would be one item
  // A path leading out of the -C folder is refused as well.
  r = run(dir, "pack -C " + q(dir.path() / "src") + " " + q(dir.path() / "x.krv") + " ../BAD.KRV");
  EXPECT_EQ(r.status, 1);
}

#endif
