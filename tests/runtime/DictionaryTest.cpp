// The name dictionary: read at construction from the data folder, DICTIONARYSUBPATH and
// DICTIONARYROMNAME; a missing or broken document leaves it unusable (logged) and every lookup
// answers the word itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"

namespace {

// Two groups both hold AMP with different texts, so a lookup must pick the entry by group; TAPE is
// an entry with no text and LST a second word in CATEGORY.
constexpr const char* kDictionary =
    "<DICTIONARY><CATEGORY><AMP> Amplifiers </AMP><LST> Programs </LST>"
    "<TAPE></TAPE></CATEGORY><OTHER><AMP> Something else </AMP></OTHER></DICTIONARY>";

std::unique_ptr<CorePrcs> engine(const TempDir& dir, CorePool& pool, CoreFsys& fsys,
                                 const std::string& romName) {
  const std::string master = "<MASTER><DATAPATH> data/ </DATAPATH><DL> 1 </DL>"
                             "<DICTIONARYSUBPATH> words\\ </DICTIONARYSUBPATH>" +
                             (romName.empty() ? std::string()
                                              : "<DICTIONARYROMNAME> " + romName +
                                                    " </DICTIONARYROMNAME>") +
                             "</MASTER>";
  // The engine name Ostrel3 is why the tests read their log from data/Ostrel3.log.
  return std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), 44100, nullptr,
                                    CoreStrg("Ostrel3"), &fsys, CoreStrg(master.c_str()));
}

}  // namespace

TEST(DictionaryTest, UsableOnlyWithItsSection) {
  const struct {
    const char* romName;  // "" leaves the key at its default
    const char* text;     // null: no file
    bool usable;
    const char* logged;   // an error line, or null
  } cases[] = {
      {"NAMES.XML", kDictionary, true, nullptr},
      {"NAMES.XML", nullptr, false, "dictionary not found, names are shown as they are"},
      {"NAMES.XML", "<OTHER><CATEGORY><AMP> A </AMP></CATEGORY></OTHER>", false,
       "dictionary cannot be read (no DICTIONARY section)"},
      {"NAMES.XML", "</DICTIONARY> <<", false, "dictionary cannot be read (no DICTIONARY section)"},
      {"", nullptr, false, nullptr},  // no dictionary configured: nothing to report
  };
  // Each case gets its own folder, pool and file store, so no dictionary or log carries over from
  // one case to the next.
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");  // where the log goes
    // A null text writes no file, which gives the not-found case; the unconfigured case also
    // writes nothing.
    if (c.text) dir.write(std::string("data/words/") + c.romName, c.text);
    CorePool pool;
    CoreFsys fsys(&pool);
    const std::unique_ptr<CorePrcs> p = engine(dir, pool, fsys, c.romName);
    ASSERT_FALSE(p->failed()) << c.romName;
    EXPECT_EQ(p->dictionaryUsable(), c.usable) << c.romName;
    const std::string log = dir.read("data/Ostrel3.log");
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      // When no error is expected, the log may not mention the dictionary at all, so an engine
      // with no dictionary configured stays silent.
      EXPECT_EQ(log.find("dictionary"), std::string::npos) << log;
    }
    // An unusable dictionary answers every lookup with the word itself, so AMP comes back
    // unchanged.
    const char* amp = c.usable ? "Amplifiers" : "AMP";
    EXPECT_STREQ(p->dictionaryText(CoreStrg("CATEGORY"), CoreStrg("AMP")).text(), amp);
  }
}

TEST(DictionaryTest, LookupGivesTheTextOrTheWord) {
  TempDir dir;
  dir.write("data/words/NAMES.XML", kDictionary);
  CorePool pool;
  CoreFsys fsys(&pool);
  const std::unique_ptr<CorePrcs> p = engine(dir, pool, fsys, "NAMES.XML");
  ASSERT_TRUE(p->dictionaryUsable());
  const struct {
    const char* group;
    const char* word;
    const char* text;
  } cases[] = {
      {"CATEGORY", "AMP", "Amplifiers"},
      {"category", " Amp ", "Amplifiers"},  // names are compared trimmed and case-blind
      {"CATEGORY", "LST", "Programs"},
      {"OTHER", "AMP", "Something else"},
      {"CATEGORY", "Delay", "Delay"},       // no entry
      {"CATEGORY", "TAPE", "TAPE"},         // an empty entry
      {"NOGROUP", "AMP", "AMP"},
      {"CATEGORY", "", ""},
  };
  // An unknown group, an unknown word, an empty entry and an empty word all give back the word as
  // it was passed.
  for (const auto& c : cases)
    EXPECT_STREQ(p->dictionaryText(CoreStrg(c.group), CoreStrg(c.word)).text(), c.text)
        << c.group << " / " << c.word;

  // Any number of threads may look up at once.
  std::vector<std::thread> readers;
  // Each thread counts only into its own slot, and the counts are read only after every join, so
  // the counters need no atomics.
  int32_t wrong[4] = {};
  for (int32_t t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int32_t i = 0; i < 2000; ++i)
        if (!(p->dictionaryText(CoreStrg("CATEGORY"), CoreStrg("AMP")) == "Amplifiers")) ++wrong[t];
    });
  for (auto& r : readers) r.join();
  for (int32_t t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
}
