// Failures that stop a start or a restore leave one clear error line, through the VST 2.4
// interface: a chunk that cannot be read, a start stage that fails, and a master file that
// cannot be read (reported before the log folder is known, so on standard error when the log
// is off).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "WaveWriter.h"
#include "support/TempDir.h"
#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

using shelltest::pluginPath;

using shelltest::chunkOf;

// The error lines of a log text that contain the words.
std::vector<std::string> errorLines(const std::string& log, const std::string& words) {
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = log.substr(at, nl - at);
    if (line.find("***ERROR***>") != std::string::npos && line.find(words) != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// An installation of the test's own with the log on (DL 1) unless the master text says
// otherwise: location 0 INIT, a unit impulse.
struct Installation {
  TempDir dir;
  std::string so;
  explicit Installation(const std::string& master) {
    so = (dir.path() / "Ostrel3.so").string();
    std::filesystem::copy_file(pluginPath(), so);
    dir.write("Ostrel3.xml", master);
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "</SETUP>");
    dir.write("data/INIT.XML",
              "<PROGRAM><NAME> INIT </NAME><H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE>"
              "<MAXVALUE> 0 </MAXVALUE></COMMON><ELEMENT><FILENAME> UNIT.WAV </FILENAME>"
              "</ELEMENT></VECTOR></ELEMENT></H1></PROGRAM>");
    std::vector<double> unit(64, 0.0);
    unit[0] = 1.0;
    WaveWriter::write(dir.folder() + "data/UNIT.WAV", 44100, WaveWriter::Format::kFloat64, unit,
                      unit);
  }
  std::string log() const {
    return std::filesystem::exists(dir.path() / "data" / "Ostrel3.log") ? dir.read("data/Ostrel3.log")
                                                                         : "";
  }
};

std::string master(const std::string& rom) {
  return "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
         "<SETUPROMNAME> " + rom + " </SETUPROMNAME><SCANBOOT> 0 </SCANBOOT><FASTBOOT> 1 "
         "</FASTBOOT><OTIMED> 3 </OTIMED><DSPBUFFER> 256 </DSPBUFFER><DL> 1 </DL></MASTER>";
}

std::unique_ptr<testhost::TestPlugin> opened(testhost::TestHost& host) {
  auto p = host.createInstance();
  if (!p) return p;
  p->open();
  p->setSampleRate(44100.0f);
  p->setBlockSize(512);
  p->resume();
  return p;
}

}  // namespace

TEST(FailureLinesTest, ChunkThatCannotBeReadIsLogged) {
  const char* const chunks[] = {
      "\x01\x02 not a chunk at all",
      "<SETUP><SELECTEDPROGRAM> 5 </SELECTEDPROGRAM></SETUP>",  // an empty location
  };
  for (const char* chunk : chunks) {
    SCOPED_TRACE(chunk);
    Installation inst(master("ROM.XML"));
    testhost::TestHost host;
    ASSERT_TRUE(host.load(inst.so)) << host.error();
    auto p = opened(host);
    ASSERT_NE(p, nullptr);
    p->setChunk(chunkOf(chunk));
    EXPECT_EQ(errorLines(inst.log(), "chunk cannot be read").size(), 1u) << inst.log();
    p->close();
  }
}

TEST(FailureLinesTest, FailedStartStageIsLogged) {
  Installation inst(master("MISSING.XML"));
  testhost::TestHost host;
  ASSERT_TRUE(host.load(inst.so)) << host.error();
  auto p = opened(host);
  ASSERT_NE(p, nullptr);
  p->setChunk(chunkOf("NOCHUNK"));  // runs the start
  const std::vector<std::string> lines = errorLines(inst.log(), "start stopped");
  ASSERT_EQ(lines.size(), 1u) << inst.log();
  EXPECT_NE(lines[0].find("ROM MEMORY Ko"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("missing.xml"), std::string::npos) << lines[0];
  p->close();
}

TEST(FailureLinesTest, UnreadableMasterFileIsReportedOnStandardError) {
  Installation inst("\x01\x02 garbage </MASTER> <MASTER>");
  testhost::TestHost host;
  ASSERT_TRUE(host.load(inst.so)) << host.error();
  ::testing::internal::CaptureStderr();
  auto p = opened(host);
  const std::string text = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(p, nullptr);
  // The master file names no log level, so the log is off: standard error has the line.
  EXPECT_EQ(errorLines(text, "master settings cannot be read").size(), 1u) << text;
  EXPECT_NE(text.find(inst.dir.folder() + "Ostrel3.xml"), std::string::npos) << text;
  p->close();
}
