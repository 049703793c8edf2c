// Every numeric master setting is held to its range: values below or above it, huge values and
// texts that are no number give the value the installation notes name, each with one error line
// that names the key, the value as written and the value used. Values inside the range, and the
// treatments a key always had (rounding to a power of two, the MIDI controller toggle), stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/CoreLogr.h"
#include "config/CoreMstr.h"
#include "support/TempDir.h"

namespace {

void readMaster(CoreMstr& m, const std::string& keys, int32_t rate = 48000) {
  m.read(CoreStrg("/plug/"), CoreStrg("0"), CoreStrg(("<MASTER>" + keys + "</MASTER>").c_str()),
         rate);
}

std::string element(const std::string& key, const std::string& value) {
  return "<" + key + "> " + value + " </" + key + ">";
}

// Points the process log at a folder of the test's own.
class MasterRangesTest : public ::testing::Test {
 protected:
  MasterRangesTest() : savedLevel_(CoreLogr::level()), savedFolder_(CoreLogr::folder()) {
    CoreLogr::setFolder(CoreStrg(dir_.folder().c_str()));
    CoreLogr::setLevel(1);
  }
  ~MasterRangesTest() override {
    CoreLogr::setLevel(savedLevel_);
    CoreLogr::setFolder(savedFolder_);
  }
  // The log written since the last call.
  std::string newLog() {
    const auto path = dir_.path() / "Ostrel3.log";
    std::string text = std::filesystem::exists(path) ? dir_.read("Ostrel3.log") : "";
    std::filesystem::remove(path);
    return text;
  }

  TempDir dir_;
  int16_t savedLevel_;
  CoreStrg savedFolder_;
};

// The values fed to every key, and what each key makes of them.
const char* const kInputs[] = {"-1", "0", "2147483647", "1e300", "lots"};

struct Row {
  const char* key;
  std::function<double(const CoreMstr&)> value;
  double expected[5];    // for the inputs above
  const char* extra;     // further keys the key needs to be read ("" when none)
};

}  // namespace

TEST_F(MasterRangesTest, EveryNumericKeyIsHeldToItsRange) {
  using M = const CoreMstr&;
  const Row rows[] = {
      {"DL", [](M m) { return m.debugLevel; }, {0, 0, 9, 9, 0}, ""},
      {"RATECONVERSION", [](M m) { return m.rateConversion; }, {0, 0, 60e6, 60e6, 0}, ""},
      {"PROGRAMRATE", [](M m) { return m.programRate; }, {100, 100, 1e6, 1e6, 100}, ""},
      {"AHEADLENGTH", [](M m) { return m.aheadLength; }, {0, 0, 1e6, 1e6, 0}, ""},
      {"GUIRATE", [](M m) { return m.guiRate; }, {1e4, 1e4, 1e6, 1e6, 1e4}, ""},
      {"EXPORTAUDIOQUALITY", [](M m) { return m.exportAudioQuality; }, {1, 1, 64, 64, 1}, ""},
      {"LTIMED", [](M m) { return m.lTimeD; }, {0, 0, 60e6, 60e6, 0}, ""},
      {"LFREQD", [](M m) { return m.lFreqD; }, {0, 0, 60e6, 60e6, 0}, ""},
      {"FORCEOFFSET", [](M m) { return m.forceOffset; }, {-1, 0, 1e6, 1e6, 0}, ""},
      {"FORCOLUMN", [](M m) { return m.forColumn; }, {0, 0, 255, 255, 0}, ""},
      {"WORKBUFFER", [](M m) { return m.workBuffer; }, {1, 1, 16777216, 16777216, 1}, ""},
      {"DSPBUFFER", [](M m) { return m.dspBuffer; }, {16, 16, 65536, 65536, 16}, ""},
      {"THREADS", [](M m) { return m.threads; }, {0, 0, 64, 64, 0}, ""},
      {"THREADSMINDIM", [](M m) { return m.threadsMinDim; }, {1, 1, 65536, 65536, 1}, ""},
      {"METERTYPE", [](M m) { return m.meterType; }, {0, 0, 9, 9, 0}, ""},
      // An engine variant outside the table is no variant at all: the default one runs.
      {"OTIMED", [](M m) { return m.oTimeD; }, {3, 0, 3, 3, 0}, ""},
      {"OFREQD", [](M m) { return m.oFreqD; }, {11, 0, 11, 11, 0}, ""},
      {"HDIM", [](M m) { return m.hDim; }, {0, 0, 10, 10, 0}, ""},  // up to HDIMMAX (10)
      {"HDIM", [](M m) { return m.hDim; }, {0, 0, 3, 3, 0}, "<HDIMMAX> 3 </HDIMMAX>"},
      {"HDIMMAX", [](M m) { return m.hDimMax; }, {1, 1, 64, 64, 1}, ""},
      {"BPMDEFAULT", [](M m) { return m.bpmDefault; }, {1, 1, 999, 999, 1}, ""},  // x 1000
      {"FONTCOLOUR", [](M m) { return m.fontColour; }, {0, 0, 99, 99, 0}, ""},
      {"LOADERPRIORITY", [](M m) { return m.loaderPriority; }, {0, 0, 4, 4, 0}, ""},
      {"MIDISTSMIX2", [](M m) { return m.midiMix[1].status; }, {128, 128, 255, 255, 128},
       "<MIDICTRMIX2> 20 </MIDICTRMIX2>"},
      {"PROTECTIONDB", [](M m) { return m.protectionDb; }, {-1, 0, 60, 60, 0}, ""},
      {"REFRESHOVERFLOW", [](M m) { return m.refreshOverflow; },
       {0, 0, 2147483647, 2147483647, 0}, ""},
      {"IPPTHREADS", [](M m) { return m.ippThreads; }, {0, 0, 64, 64, 0}, ""},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < 5; ++i) {
      const std::string input = kInputs[i];
      SCOPED_TRACE(std::string(row.key) + " " + input + " " + row.extra);
      CoreMstr m;
      readMaster(m, row.extra + element(row.key, input));
      EXPECT_DOUBLE_EQ(row.value(m), row.expected[i]);
      const std::string log = newLog();
      // A value the key does not take as written is reported, naming the key and the value.
      const double scale = std::string(row.key) == "BPMDEFAULT" ? 1000.0 : 1.0;  // as in the file
      const bool changed = input == "lots" || std::stod(input) != row.expected[i] * scale;
      if (changed) {
        const std::string mark = std::string(CoreLogr::kErrorMark) + " master setting " + row.key +
                                 " " + input + " ";
        EXPECT_NE(log.find(mark), std::string::npos) << log;
        EXPECT_NE(log.find(" used\n", log.find(mark)), std::string::npos) << log;
      } else {
        EXPECT_EQ(log.find(row.key), std::string::npos) << log;
      }
    }
  }
}

TEST_F(MasterRangesTest, ValuesInsideTheRangesAndTheKeysOwnTreatmentsStay) {
  CoreMstr m;
  readMaster(m,
             "<DSPBUFFER> 1000 </DSPBUFFER><WORKBUFFER> 32000 </WORKBUFFER><HDIMMAX> 64 </HDIMMAX>"
             "<HDIM> 64 </HDIM><FORCEOFFSET> 1000000 </FORCEOFFSET><AHEADLENGTH> 3000 "
             "</AHEADLENGTH><BPMDEFAULT> 90000 </BPMDEFAULT><MIDICTRMIX3> -1 </MIDICTRMIX3>"
             "<MIDICTRMIX4> 200 </MIDICTRMIX4><MIDICTRMIX5> 1e300 </MIDICTRMIX5>"
             "<OTIMED> 17 </OTIMED><OFREQD> 9 </OFREQD><PROGRAMRATE> 500 </PROGRAMRATE>");
  EXPECT_EQ(m.dspBuffer, 1024);
  EXPECT_EQ(m.dspBufferWritten, 1000);  // saved back as written
  EXPECT_EQ(m.workBuffer, 32768);
  EXPECT_EQ(m.hDimMax, 64);
  EXPECT_EQ(m.hDim, 64);
  EXPECT_EQ(m.oTimeD, 17);
  EXPECT_EQ(m.oFreqD, 9);
  EXPECT_EQ(m.programRate, 500);
  EXPECT_DOUBLE_EQ(m.bpmDefault, 90.0);
  EXPECT_TRUE(m.midiMix[2].disabled);  // a negative controller toggles the entry
  EXPECT_EQ(m.midiMix[2].controller, 127);
  EXPECT_EQ(m.midiMix[3].controller, 127);
  EXPECT_EQ(m.midiMix[4].controller, 127);
  // One second of forced offset at 48 kHz, the look-ahead and the processing block.
  EXPECT_EQ(m.delayCompensation, 48000 + 144 + 1024);
  const std::string log = newLog();
  EXPECT_EQ(log.find("DSPBUFFER"), std::string::npos) << log;
  EXPECT_NE(log.find("master setting MIDICTRMIX4 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("master setting MIDICTRMIX5 1e300 "), std::string::npos) << log;
  EXPECT_EQ(log.find("MIDICTRMIX3"), std::string::npos) << log;

  // The written DSPBUFFER below the smallest block is still saved as written.
  CoreMstr small;
  readMaster(small, "<DSPBUFFER> 5 </DSPBUFFER>");
  EXPECT_EQ(small.dspBuffer, 16);
  EXPECT_EQ(small.dspBufferWritten, 5);
}

TEST_F(MasterRangesTest, HostileValuesGiveASaneEngineSetUp) {
  CoreMstr m;
  readMaster(m,
             "<HDIMMAX> -1 </HDIMMAX><FORCEOFFSET> 2147483647 </FORCEOFFSET>"
             "<AHEADLENGTH> 1e300 </AHEADLENGTH><DSPBUFFER> 2147483647 </DSPBUFFER>"
             "<THREADS> 1 </THREADS>",
             44100);
  EXPECT_EQ(m.hDimMax, 1);
  // At most a second of offset and of look-ahead, and two of the largest blocks.
  EXPECT_EQ(m.delayCompensation, 44100 + 44100 + 2 * 65536);
  EXPECT_EQ(m.processingBuffer, 2 * 65536);
}

// A master file that cannot be read, or is not there, is said so once, before the log folder is
// known: the line is kept and written when the start sets the folder and level.
TEST_F(MasterRangesTest, UnreadableMasterFileIsReported) {
  struct Case {
    const char* content;  // null: no file
    const char* words;
  };
  const Case cases[] = {
      {"\x01\x02 garbage </MASTER>", "cannot be read"},
      {"<OTHER> 1 </OTHER>", "cannot be read"},
      {nullptr, "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    TempDir install;
    if (c.content) install.write("Ostrel3.xml", c.content);
    CoreLogr::setFolder(CoreStrg(""));
    CoreMstr m;
    m.read(CoreStrg(install.folder().c_str()), CoreStrg("Ostrel3"), CoreStrg("0"), 44100);
    EXPECT_FALSE(m.masterRead());
    EXPECT_EQ(m.hDimMax, 10);  // the defaults
    CoreLogr::setFolder(CoreStrg(dir_.folder().c_str()));
    CoreLogr::setLevel(1);
    const std::string log = newLog();
    const std::string line = std::string(CoreLogr::kErrorMark) + " master settings ";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;  // one line
    EXPECT_NE(log.find(c.words), std::string::npos) << log;
    EXPECT_NE(log.find(install.folder() + "Ostrel3.xml"), std::string::npos) << log;
  }
}
