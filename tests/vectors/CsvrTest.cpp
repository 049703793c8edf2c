// The number-file reader and the raw-curve loader on number files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PoolFiles.h"
#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "support/TempDir.h"
#include "vectors/CoreCsvr.h"
#include "vectors/CoreRawl.h"

namespace {

using namespace std::string_literals;

struct ParseCase {
  const char* what;
  std::string text;
  std::vector<double> values;  // empty: refused
};

TEST(CsvrParse, TableOfTexts) {
  // Each value is read as strtod reads its text: the longest number at its start counts and the
  // rest is ignored; a text with no number at its start (an empty one too) reads as 0, and so
  // does one that is not finite. Only a text without any semicolon holds no value.
  const ParseCase cases[] = {
      {"the closing text is ignored", "0.5;\n-0.25;1", {0.5, -0.25}},
      {"three values", "1;2;3;", {1, 2, 3}},
      {"line feeds inside a number vanish", "1\n.5;-\n2;", {1.5, -2}},
      {"blanks around a number", "  2.5 ;\t-1e3\t;", {2.5, -1000}},
      {"carriage returns", "1;\r\n2;\r\n", {1, 2}},
      {"exponent and sign forms", "+.125;1E-2;-0;", {0.125, 0.01, -0.0}},
      {"hexadecimal", "0x10;0x1p-2;", {16, 0.25}},
      {"trailing garbage after the last semicolon", "4;garbage", {4}},
      {"a number with a tail", "0.25x;2 dB;", {0.25, 2}},
      {"an exponent without digits", "1e;1e+;", {1, 1}},
      {"two numbers in one value", "1 2;", {1}},
      {"garbage between semicolons", "1;abc;2;", {1, 0, 2}},
      {"an empty value", "1;;2;", {1, 0, 2}},
      {"a blank value", "1; ;", {1, 0}},
      {"only semicolons", ";;;", {0, 0, 0}},
      {"not a number", "nan;-nan;", {0, 0}},
      {"infinite", "inf;-infinity;", {0, 0}},
      {"too large", "1e999;-1e999;", {0, 0}},
      {"a NUL byte ends the text of its value", "1;\0;3\0x;"s, {1, 0, 3}},
      {"no semicolon", "1 2 3", {}},
      {"empty", "", {}},
      {"only line feeds", "\n\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> out(16, 42.0);
    CoreStrg why;
    const int32_t n = CoreCsvr::parse(c.text.data(), static_cast<int32_t>(c.text.size()), out.data(),
                                      16, &why);
    if (c.values.empty()) {
      EXPECT_EQ(n, -1);
      EXPECT_FALSE(why.empty());
      continue;
    }
    ASSERT_EQ(n, static_cast<int32_t>(c.values.size()));
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(out[i], c.values[i]) << i;
    EXPECT_EQ(out[n], 42.0);
  }
}

TEST(CsvrParse, NeverWritesPastTheRoom) {
  double out[2] = {7, 7};
  EXPECT_EQ(CoreCsvr::parse("1;2;3;", 6, out, 1), -1);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 7.0);
  EXPECT_EQ(CoreCsvr::parse(nullptr, 4, out, 2), -1);
  EXPECT_EQ(CoreCsvr::parse("1;", 2, nullptr, 0), -1);
}

using CsvrFiles = PoolFiles;

TEST_F(CsvrFiles, ReadsValuesIntoThePool) {
  TempDir dir;
  dir.write("curve.csv", "0.5;\n-0.25;\n0.75;\n");
  files_.setBaseFolder(CoreStrg(dir.folder().c_str()));
  CoreCsvr reader(&pool_, &files_);
  ASSERT_EQ(reader.read(CoreStrg("CURVE.CSV")), 3);
  EXPECT_EQ(reader.count(), 3);
  EXPECT_EQ(reader.values()[0], 0.5);
  EXPECT_EQ(reader.values()[1], -0.25);
  EXPECT_EQ(reader.values()[2], 0.75);
  EXPECT_EQ(blocksTagged("WAVE"), 1);
  reader.release();
  EXPECT_EQ(reader.values(), nullptr);
  EXPECT_EQ(blocksTagged("WAVE"), 0);
}

TEST_F(CsvrFiles, RefusesGarbageWithALogLine) {
  TempDir log;
  const int16_t savedLevel = CoreLogr::level();
  const CoreStrg savedFolder = CoreLogr::folder();
  CoreLogr::setFolder(CoreStrg(log.folder().c_str()));
  CoreLogr::setLevel(1);
  put("A.CSV", "1;2;x;");
  put("B.CSV", "12345");
  {
    CoreCsvr reader(&pool_, &files_);
    // Text that is no number is a 0, not a refusal.
    ASSERT_EQ(reader.read(CoreStrg("A.CSV")), 3);
    EXPECT_EQ(reader.values()[2], 0.0);
    // A refused file leaves nothing behind, also not the earlier values.
    EXPECT_THROW(reader.read(CoreStrg("B.CSV")), CoreAnsx);
    EXPECT_EQ(reader.values(), nullptr);
    EXPECT_EQ(reader.count(), 0);
    EXPECT_THROW(reader.read(CoreStrg("NONE.CSV")), CoreAnsx);
    EXPECT_EQ(blocksTagged("WAVE"), 0);
  }
  CoreLogr::setLevel(savedLevel);
  CoreLogr::setFolder(savedFolder);
  const std::string text = log.read("Ostrel3.log");
  EXPECT_NE(text.find("number file \"B.CSV\": no semicolon"), std::string::npos) << text;
  EXPECT_NE(text.find("number file \"NONE.CSV\": cannot be opened"), std::string::npos) << text;
}

TEST_F(CsvrFiles, RawLoaderReadsNumberFilesByExtension) {
  put("RAMP.csv", "0;0.25;0.5;");
  put("TAILS.CSV", "0.25x;\n-0.5 dB;zero;");
  put("BAD.CSV", "0 zero");
  const int32_t before = pool_.blockCount();
  CoreRawl loader(&pool_, &files_);
  ASSERT_EQ(loader.load(CoreStrg("ramp.CsV")), 3);
  EXPECT_EQ(loader.count(), 3);
  EXPECT_EQ(loader.samples()[2], 0.5);
  EXPECT_EQ(blocksTagged("WAVE"), 1);
  // Numbers with tails are read like strtod reads them.
  ASSERT_EQ(loader.load(CoreStrg("TAILS.CSV")), 3);
  EXPECT_EQ(loader.samples()[0], 0.25);
  EXPECT_EQ(loader.samples()[1], -0.5);
  EXPECT_EQ(loader.samples()[2], 0.0);
  // A failed load (no semicolon) holds nothing and answers 0; so does a load of a missing file.
  EXPECT_EQ(loader.load(CoreStrg("BAD.CSV")), 0);
  EXPECT_EQ(loader.samples(), nullptr);
  EXPECT_EQ(loader.load(CoreStrg("NOWHERE.CSV")), 0);
  EXPECT_EQ(pool_.blockCount() - before, 0);
}

}  // namespace
