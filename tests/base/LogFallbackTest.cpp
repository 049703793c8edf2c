// Error lines that the log file cannot take are not lost: lines logged before the log folder is
// known are kept and written once it is (or to standard error when the log is off), and a log
// that cannot be written hands its lines to standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/CoreLogr.h"
#include "support/TempDir.h"

namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Keeps the process log's settings and starts every test with no folder and nothing kept.
class LogFallbackTest : public ::testing::Test {
 protected:
  LogFallbackTest() : savedLevel_(CoreLogr::level()), savedFolder_(CoreLogr::folder()) {
    // Whatever earlier tests left kept goes out now, not into this test's files.
    CoreLogr::setFolder(CoreStrg(scratch_.folder().c_str()));
    ::testing::internal::CaptureStderr();
    CoreLogr::setLevel(0);
    ::testing::internal::GetCapturedStderr();
    CoreLogr::setFolder(CoreStrg(""));
  }
  ~LogFallbackTest() override {
    CoreLogr::setFolder(CoreStrg(scratch_.folder().c_str()));
    ::testing::internal::CaptureStderr();
    CoreLogr::setLevel(savedLevel_);
    ::testing::internal::GetCapturedStderr();
    CoreLogr::setFolder(savedFolder_);
  }
  std::string log() const {
    return std::filesystem::exists(dir_.path() / "Ostrel3.log") ? dir_.read("Ostrel3.log") : "";
  }
  // The engine start: the folder, then the level read with it. Answers what went to standard
  // error meanwhile.
  std::string start(int16_t level) {
    CoreLogr::setFolder(CoreStrg(dir_.folder().c_str()));
    ::testing::internal::CaptureStderr();
    CoreLogr::setLevel(level);
    return ::testing::internal::GetCapturedStderr();
  }

  TempDir dir_, scratch_;
  int16_t savedLevel_;
  CoreStrg savedFolder_;
};

}  // namespace

TEST_F(LogFallbackTest, LinesBeforeTheFolderAreWrittenOnceItIsKnown) {
  CoreLogr::error(CoreStrg("master settings unreadable"), 1);
  CoreLogr::fileError(CoreStrg("OSTREL3.XML"), 1);
  CoreLogr::error(CoreStrg("a detail"), 2);
  CoreLogr::trace(CoreStrg("a trace"), 0, 1);  // traces are not kept
  const std::string stderrText = start(1);
  const std::string text = log();
  const std::string prefix = std::to_string(::getpid()) + "-";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_EQ(count(text, "***ERROR***> master settings unreadable\n"), 1) << text;
  EXPECT_EQ(count(text, "***ERROR***>Error in file OSTREL3.XML"), 1) << text;
  EXPECT_EQ(count(text, "a trace"), 0);
  // The level read at the start does not take the detail: it is not lost either.
  EXPECT_EQ(count(text, "a detail"), 0);
  EXPECT_EQ(count(stderrText, "***ERROR***> a detail"), 1) << stderrText;
  // Written once: a later start writes them again nowhere.
  EXPECT_EQ(start(3), "");
  EXPECT_EQ(log(), text);
}

TEST_F(LogFallbackTest, WithTheLogOffKeptErrorsGoToStandardError) {
  CoreLogr::error(CoreStrg("master settings unreadable"), 1);
  const std::string stderrText = start(0);
  EXPECT_EQ(log(), "");  // a default installation writes no log file
  EXPECT_EQ(count(stderrText, "***ERROR***> master settings unreadable"), 1) << stderrText;
  // Once the folder is known the level rules alone: the log is off, nothing is written.
  ::testing::internal::CaptureStderr();
  CoreLogr::error(CoreStrg("later"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogFallbackTest, KeptLinesAreBoundedAndTheRestCounted) {
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < CoreLogr::kKeptLines + 20; ++i)
    CoreLogr::error(CoreStrg("early ") + CoreStrg(int32_t{i}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  start(1);
  const std::string text = log();
  EXPECT_EQ(count(text, "early "), CoreLogr::kKeptLines);
  EXPECT_EQ(count(text, "early 0\n"), 1);  // the first lines are the ones kept
  EXPECT_EQ(count(text, "***ERROR***> 20 further error lines"), 1) << text;
}

TEST_F(LogFallbackTest, UnwritableLogFallsBackToStandardError) {
  CoreLogr::setFolder(CoreStrg("/nonexistent-folder-for-ostrel/"));
  CoreLogr::setLevel(3);
  ::testing::internal::CaptureStderr();
  CoreLogr::error(CoreStrg("chunk cannot be read"), 1);
  CoreLogr::trace(CoreStrg("a trace"), 0, 3);
  CoreLogr::trace(CoreStrg("too detailed"), 0, 5);
  const std::string text = ::testing::internal::GetCapturedStderr();
  const std::string prefix = std::to_string(::getpid()) + "-";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_EQ(count(text, "***ERROR***> chunk cannot be read\n"), 1) << text;
  EXPECT_EQ(count(text, ">a trace<\n"), 1) << text;
  EXPECT_EQ(count(text, "too detailed"), 0);
}
