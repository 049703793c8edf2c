// The library of memory locations: location operations, bank files and their read order, header
// caches and their modification times, the host chunk, the boot listing, saving programs and new
// versions, the category tree and the count of record changes. Every test works in a folder of
// its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "library/CoreLibr.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Wraps a std::string as a CoreStrg through a string_view, so inputs can be built with ordinary
// string concatenation.
CoreStrg S(const std::string& t) { return CoreStrg(std::string_view(t)); }

// Builds a program document with a space on each side of every value and leaves out each optional
// field that is empty; program("Alpha", "Amp") gives "<PROGRAM><NAME> Alpha </NAME><CATEGORY> Amp
// </CATEGORY><DESCRIPTION> about Alpha </DESCRIPTION><H1> 1 </H1></PROGRAM>". <PROGRAM> is always
// the first 9 characters and <H1> always comes last, which the chunk cases rely on when they
// insert SEQUENCE at offset 9 or just before <H1>.
std::string program(const std::string& name, const std::string& category = "",
                    const std::string& sub1 = "", const std::string& sub2 = "",
                    const std::string& vector = "") {
  std::string p = "<PROGRAM><NAME> " + name + " </NAME>";
  if (!vector.empty()) p += "<VECTORFILENAME> " + vector + " </VECTORFILENAME>";
  if (!category.empty()) p += "<CATEGORY> " + category + " </CATEGORY>";
  if (!sub1.empty()) p += "<SUBCATEGORY1> " + sub1 + " </SUBCATEGORY1>";
  if (!sub2.empty()) p += "<SUBCATEGORY2> " + sub2 + " </SUBCATEGORY2>";
  p += "<DESCRIPTION> about " + name + " </DESCRIPTION><H1> 1 </H1></PROGRAM>";
  return p;
}

// One bank entry: the SEQUENCE to write, the program's FILENAME, and a nonzero load that adds
// <LOAD> 1 </LOAD>.
struct Entry {
  int sequence;
  std::string file;
  int load = 0;
};

// Writes the entries in the order given, without sorting, so a bank can list its sequences out of
// order; bank({{2, "TWO.XML", 1}}) gives "<SETUP><PROGRAM><SEQUENCE> 2 </SEQUENCE><FILENAME>
// TWO.XML </FILENAME><LOAD> 1 </LOAD></PROGRAM></SETUP>".
std::string bank(const std::vector<Entry>& entries) {
  std::string b = "<SETUP>";
  for (const auto& e : entries) {
    b += "<PROGRAM><SEQUENCE> " + std::to_string(e.sequence) + " </SEQUENCE><FILENAME> " + e.file +
         " </FILENAME>";
    if (e.load) b += "<LOAD> 1 </LOAD>";
    b += "</PROGRAM>";
  }
  return b + "</SETUP>";
}

// The SEQUENCE values of a bank document, in order.
std::vector<int> sequences(const std::string& text) {
  CoreXmld doc;
  const CoreXnod* setup = doc.parseText(S(text))->findChild(CoreStrg("SETUP"));
  std::vector<int> out;
  // Reads SEQUENCE from every child of SETUP whatever its tag; without a SETUP element the loop
  // does not run and the list is empty.
  for (int32_t i = 0; setup && i < setup->childCount(); ++i)
    out.push_back(setup->child(i)->readInteger(CoreStrg("SEQUENCE")));
  return out;
}

// Backdates the file's modification time by the given seconds, so a larger number means an older
// file; the cache cases order a program and its cache this way.
void setTime(const std::string& path, int secondsAgo) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

class LibrTest : public ::testing::Test {
 protected:
  // Points the shared logger at a folder of its own, apart from the data folder that the boot
  // listing scans, and sets level 2, at which the bank read's "caching file" lines are expected in
  // the log. Only data/ and setup/ are made here, not cache/.
  LibrTest() {
    savedLevel_ = CoreLogr::level();
    savedFolder_ = CoreLogr::folder();
    CoreLogr::setFolder(S(logDir_.folder()));
    CoreLogr::setLevel(2);
    fs::create_directories(dir_.path() / "data");
    fs::create_directories(dir_.path() / "setup");
  }
  // The logger's level and folder are global, so they are put back for the tests that follow.
  ~LibrTest() override {
    CoreLogr::setLevel(savedLevel_);
    CoreLogr::setFolder(savedFolder_);
  }

  // Data, program and vector files all share data/, so every path the library reports for them
  // starts with that folder; the one flag turns both reading and writing of header caches on or
  // off.
  CoreLibr::Folders folders(bool cache = false) const {
    CoreLibr::Folders f;
    f.dataFolder = S(dir_.folder() + "data/");
    f.programFolder = S(dir_.folder() + "data/");
    f.vectorFolder = S(dir_.folder() + "data/");
    f.setupFolder = S(dir_.folder() + "setup/");
    f.cacheFolder = S(dir_.folder() + "cache/");
    f.readHeaderCache = cache;
    f.writeHeaderCache = cache;
    return f;
  }
  // The full path the library is expected to report for a file in the data folder, as from
  // fileName(n, true) and programFilePath.
  std::string data(const std::string& file) const { return dir_.folder() + "data/" + file; }
  // Returns the path TempDir wrote, which the cache case uses both to backdate the file and to
  // match the CACHEDFILE value.
  std::string writeProgram(const std::string& file, const std::string& text) {
    return dir_.write("data/" + file, text);
  }
  // A packed program: an archive holding the program as <name>.XML.
  void writePacked(const std::string& file, const std::string& text) {
    CoreFsys a(&pool_);
    // The one item is named from fileName(true) of the archive name plus .XML, the form in which
    // the library's own packed save stores PACK.XML inside PACK.KRP.
    const CoreStrg item = S(file).fileName(true) + ".XML";
    a.setData(a.registerExact(item), text.data(), static_cast<int32_t>(text.size()), CoreStrg(""));
    ASSERT_TRUE(a.saveArchive(S(data(file))));
  }
  // The file the logger writes into the folder set in the constructor; the bank cases search it
  // for their messages.
  std::string log() const { return logDir_.read("Ostrel3.log"); }

  TempDir dir_;
  // Kept apart from dir_ so the log file never shows up among the data files.
  TempDir logDir_;
  // One pool for the fixture and for every library and archive a test makes; the unreadable-bank
  // case expects it to hold no blocks once the bank lists and file bytes are given back.
  CorePool pool_;
  int16_t savedLevel_;
  CoreStrg savedFolder_;
};

// An unused location answers "0" for its text and file name. After the header is read, location 5
// holds Alpha, and fileName(5, true) is the full path in the data folder.
TEST_F(LibrTest, LocationsClearMoveAndFill) {
  writeProgram("A.XML", program("Alpha"));
  CoreLibr lib(&pool_, folders());
  EXPECT_EQ(lib.programText(5), "0");
  EXPECT_EQ(lib.fileName(5, false), "0");
  ASSERT_TRUE(lib.readProgramHeader(5, CoreStrg("A.XML")));
  EXPECT_TRUE(lib.used(5));
  EXPECT_EQ(lib.snapshot(5).name, "Alpha");
  EXPECT_FALSE(lib.snapshot(5).packed);
  EXPECT_EQ(lib.snapshot(5).vectorFileName, "0");
  EXPECT_EQ(lib.fileName(5, true), S(data("A.XML")));

  // Without hand-over the document stays behind and the copy reads its own when asked.
  lib.moveLocation(5, 6, false);
  EXPECT_TRUE(lib.used(5) && lib.used(6));
  EXPECT_TRUE(lib.hasDocument(5));
  EXPECT_FALSE(lib.hasDocument(6));
  EXPECT_EQ(lib.programText(6), lib.programText(5));
  // With hand-over the source is cleared.
  lib.moveLocation(6, 9, true);
  EXPECT_FALSE(lib.used(6));
  EXPECT_TRUE(lib.hasDocument(9));
  EXPECT_EQ(lib.snapshot(9).name, "Alpha");
  lib.deleteLocation(9);
  EXPECT_FALSE(lib.used(9));
  EXPECT_EQ(lib.snapshot(9).vectorFileName, "0");
  lib.deleteLocation(9);  // an unused location: nothing changes
  // Only 5 is left: it kept its copy on the first move, 6 was emptied by the hand-over and 9 was
  // deleted.
  EXPECT_EQ(lib.usedCount(), 1);

  lib.setFillCursor(4);
  EXPECT_EQ(lib.nextFreeLocation(), 4);
  EXPECT_EQ(lib.nextFreeLocation(), 4);  // the cursor stays on it
  lib.setFillCursor(5);
  // Location 5 is used, so the search from the cursor moves on to 6.
  EXPECT_EQ(lib.nextFreeLocation(), 6);
  lib.setFillCursor(9999);
  lib.storeProgram(9999, S(program("Last")), false);
  // With 9999 used, the search from 9999 finds nothing and gives -1 even though 0 to 4 are free,
  // and the cursor goes back to 0.
  EXPECT_EQ(lib.nextFreeLocation(), -1);
  EXPECT_EQ(lib.fillCursor(), 0);

  // Bank 0 is locations 0 to 99, just as bank 3 later fills from 300: clearing it empties 5 and
  // leaves 9999.
  lib.clearBank(0);
  EXPECT_FALSE(lib.used(5));
  EXPECT_TRUE(lib.used(9999));
  lib.clearAll();
  EXPECT_EQ(lib.usedCount(), 0);
}

// Used locations 3, 40, 41 and 9000; only 3 and 41 are in category Amp.
TEST_F(LibrTest, FindUsedLocationWalksAndWraps) {
  CoreLibr lib(&pool_, folders());
  for (int n : {3, 40, 41, 9000})
    lib.storeProgram(n, S(program("P" + std::to_string(n), n == 41 || n == 3 ? "Amp" : "Tape")), false);
  // A lower-case "amp" is expected to match the stored "Amp", with no subcategory filters.
  const CoreLibr::Filter amp{CoreStrg("amp"), CoreStrg(""), CoreStrg("")};
  // Each row gives a start, a step, an optional filter and the expected result; the rows fix what
  // comes back when starting on a used location, starting outside the range, stepping down,
  // running off either end with and without the filter, and stepping by 0.
  const struct {
    int32_t start, step;
    const CoreLibr::Filter* filter;
    int32_t expected;
  } cases[] = {
      {0, 1, nullptr, 3},        {3, 1, nullptr, 3},     {4, 1, nullptr, 40},
      {10000, 1, nullptr, 3},    {-1, -1, nullptr, 9000}, {39, -1, nullptr, 3},
      {9001, 1, nullptr, 0},     {2, -1, nullptr, 0},    {42, 1, &amp, 3},
      {4, 1, &amp, 41},          {40, -1, &amp, 3},      {0, 0, nullptr, 3},
  };
  // The message names the row's start, its step and whether it was filtered, since several rows
  // share a result.
  for (const auto& c : cases)
    EXPECT_EQ(lib.findUsedLocation(c.start, c.step, c.filter), c.expected)
        << c.start << " by " << c.step << (c.filter ? " filtered" : "");
}

// The bank lists sequences 5, 2 and 9 with the load mark on 2; locations 300 and 301 are filled
// first, so the entries have to skip them.
TEST_F(LibrTest, BankEntriesGoInSequenceOrderToFreeLocations) {
  writeProgram("FIVE.XML", program("Five"));
  writeProgram("TWO.XML", program("Two"));
  writeProgram("NINE.XML", program("Nine"));
  dir_.write("setup/BANK.XML", bank({{5, "FIVE.XML"}, {2, "TWO.XML", 1}, {9, "NINE.XML"}}));
  CoreLibr lib(&pool_, folders());
  lib.storeProgram(300, S(program("Kept")), false);
  lib.storeProgram(301, S(program("Kept too")), false);
  // Read into bank 3 without clearing, the entries go in sequence order to the free locations: 2
  // to 302, 5 to 303 and 9 to 304, and the load mark follows TWO.XML to 302.
  ASSERT_TRUE(lib.readBank(CoreStrg("BANK.XML"), 3, false));
  EXPECT_EQ(lib.snapshot(300).name, "Kept");
  EXPECT_EQ(lib.snapshot(302).name, "Two");
  EXPECT_EQ(lib.snapshot(303).name, "Five");
  EXPECT_EQ(lib.snapshot(304).name, "Nine");
  EXPECT_EQ(lib.loadAfterRead(), 302);

  // Clearing first: the same entries from 300 on.
  ASSERT_TRUE(lib.readBank(CoreStrg("BANK.XML"), 3, true));
  EXPECT_EQ(lib.snapshot(300).name, "Two");
  EXPECT_EQ(lib.snapshot(302).name, "Nine");
  EXPECT_FALSE(lib.used(303));
  EXPECT_EQ(lib.loadAfterRead(), 300);
  // The log line counts files in sequence order, so TWO.XML is file 1 of 3.
  EXPECT_NE(log().find("caching file 1/3: TWO.XML"), std::string::npos) << log();
}

// BAD.XML parses but holds no PROGRAM, and MISSING.XML does not exist; each is logged as an error.
TEST_F(LibrTest, UnreadableEntriesAndMissingBanks) {
  writeProgram("GOOD.XML", program("Good"));
  writeProgram("BAD.XML", "<NOTAPROGRAM> 1 </NOTAPROGRAM>");
  dir_.write("setup/MIXED.XML", bank({{1, "BAD.XML", 1}, {2, "MISSING.XML"}, {3, "GOOD.XML"}}));
  CoreLibr lib(&pool_, folders());
  ASSERT_TRUE(lib.readBank(CoreStrg("MIXED.XML"), 1, true));
  // The unreadable files keep their locations (marked unavailable); the next entry follows them.
  EXPECT_TRUE(lib.snapshot(100).unavailable);
  EXPECT_TRUE(lib.snapshot(101).unavailable);
  EXPECT_EQ(lib.snapshot(102).name, "Good");
  EXPECT_EQ(lib.loadAfterRead(), -1);  // an entry without a program is not loaded after the read
  EXPECT_NE(log().find("Error in file BAD.XML"), std::string::npos) << log();
  EXPECT_NE(log().find("Error in file MISSING.XML"), std::string::npos);

  // A missing bank file, or one without SETUP, leaves the bank cleared.
  EXPECT_FALSE(lib.readBank(CoreStrg("NOSUCH.XML"), 1, true));
  EXPECT_FALSE(lib.used(100));
  // Location 100 is filled again so that the next failed read can be seen to clear it.
  lib.storeProgram(100, S(program("Again")), false);
  dir_.write("setup/EMPTY.XML", "<OTHER> 1 </OTHER>");
  // EMPTY.XML parses but has no SETUP element, and that read also returns false.
  EXPECT_FALSE(lib.readBank(CoreStrg("EMPTY.XML"), 1, true));
  EXPECT_FALSE(lib.used(100));
  // The bank lists went back to the pool, and so did the bank files' bytes.
  EXPECT_EQ(pool_.blockCount(), 0);
}

// Every location but 9999 is used, so reading two entries into bank 99 puts A.XML at 9999 and
// finds no room for the second; the read still succeeds and the library ends full.
TEST_F(LibrTest, FullLibraryStopsAtTheFirstEntryWithoutRoom) {
  writeProgram("A.XML", program("A"));
  dir_.write("setup/TWO.XML", bank({{0, "A.XML"}, {1, "A.XML"}}));
  CoreLibr lib(&pool_, folders());
  for (int n = 0; n < CoreLibr::kLocations; ++n)
    if (n != 9999) lib.storeProgram(n, S("<PROGRAM><NAME> x </NAME></PROGRAM>"), false);
  ASSERT_TRUE(lib.readBank(CoreStrg("TWO.XML"), 99, false));
  EXPECT_EQ(lib.snapshot(9999).name, "A");
  EXPECT_EQ(lib.usedCount(), CoreLibr::kLocations);
}

// Locations 0, 7 and 99 are in bank 0 and 100 is in bank 1; only bank 0 is expected in the saved
// file.
TEST_F(LibrTest, SaveBankWritesTheUsedLocationsAndReadsBack) {
  for (const char* f : {"P0.XML", "P7.XML", "P99.XML"}) writeProgram(f, program(f));
  CoreLibr lib(&pool_, folders());
  lib.readProgramHeader(0, CoreStrg("P0.XML"));
  lib.readProgramHeader(7, CoreStrg("P7.XML"));
  lib.readProgramHeader(99, CoreStrg("P99.XML"));
  lib.readProgramHeader(100, CoreStrg("P0.XML"));  // another bank
  ASSERT_TRUE(lib.saveBank(0, CoreStrg("SAVED.XML")));
  const std::string text = dir_.read("setup/SAVED.XML");
  // The saved text starts with CoreXmld::kHeader and lists SEQUENCE 0, 7 and 99, one for each used
  // location of the bank.
  EXPECT_EQ(text.rfind(CoreXmld::kHeader, 0), 0u);
  EXPECT_EQ(sequences(text), (std::vector<int>{0, 7, 99}));
  EXPECT_NE(text.find("P7.XML"), std::string::npos);

  // Saved again after a change, the bank reads the new file, not what was read before.
  CoreLibr other(&pool_, folders());
  // Read with clearing into bank 2, the three entries land at 200, 201 and 202, so the second,
  // P7.XML, is at 201; fileName holds the bare name, not the path.
  ASSERT_TRUE(other.readBank(CoreStrg("SAVED.XML"), 2, true));
  EXPECT_EQ(other.snapshot(201).fileName, "P7.XML");
  lib.clearLocation(7);
  ASSERT_TRUE(lib.saveBank(0, CoreStrg("SAVED.XML")));
  ASSERT_TRUE(other.readBank(CoreStrg("SAVED.XML"), 2, true));
  // With 7 cleared and the bank saved again, only two entries remain: P99.XML moves up to 201 and
  // 202 stays unused.
  EXPECT_EQ(other.snapshot(201).fileName, "P99.XML");
  EXPECT_FALSE(other.used(202));
}

// The bank puts CACHED.XML at location 0; each block makes a new library with header caches on, so
// only the files on disk carry over from one block to the next.
TEST_F(LibrTest, HeaderCachesFollowModificationTimes) {
  const std::string file = writeProgram("CACHED.XML", program("Original", "Amp", "Tube"));
  dir_.write("setup/B.XML", bank({{0, "CACHED.XML"}}));
  {
    // The first read parses the program and writes its cache.
    CoreLibr lib(&pool_, folders(true));
    ASSERT_TRUE(lib.readBank(CoreStrg("B.XML"), 0, true));
    EXPECT_FALSE(lib.snapshot(0).headerPending);
  }
  const std::string cache = dir_.folder() + "cache/CACHED.XML";
  ASSERT_TRUE(fs::exists(cache));
  const std::string cacheText = dir_.read("cache/CACHED.XML");
  // The cache names the program both by its bare file name and by the full path writeProgram
  // returned.
  EXPECT_NE(cacheText.find("<ORIGINALFILENAME> CACHED.XML </ORIGINALFILENAME>"), std::string::npos);
  EXPECT_NE(cacheText.find("<CACHEDFILE> " + file + " </CACHEDFILE>"), std::string::npos) << cacheText;

  // The program changes on disk but is older than its cache: the cache is believed.
  writeProgram("CACHED.XML", program("Changed", "Amp", "Tube"));
  // The program is backdated 100 seconds and its cache 10, so the cache is the newer of the two.
  setTime(file, 100);
  setTime(cache, 10);
  {
    CoreLibr lib(&pool_, folders(true));
    ASSERT_TRUE(lib.readBank(CoreStrg("B.XML"), 0, true));
    const CoreLibr::Header h = lib.snapshot(0);
    // The header comes from the cache: still the old name and subcategory, marked pending, and no
    // document read yet.
    EXPECT_TRUE(h.used && h.headerPending);
    EXPECT_FALSE(lib.hasDocument(0));
    EXPECT_EQ(h.name, "Original");
    EXPECT_EQ(h.subCategory1, "Tube");
    EXPECT_EQ(h.programFilePath, S(file));
    // The document comes from the file when it is first needed.
    EXPECT_NE(lib.programText(0).str().find("Changed"), std::string::npos);
    EXPECT_FALSE(lib.snapshot(0).headerPending);
    EXPECT_EQ(lib.snapshot(0).name, "Changed");
  }
  // Newer than its cache: parsed again.
  setTime(file, 1);
  setTime(cache, 50);
  {
    CoreLibr lib(&pool_, folders(true));
    ASSERT_TRUE(lib.readBank(CoreStrg("B.XML"), 0, true));
    EXPECT_FALSE(lib.snapshot(0).headerPending);
    EXPECT_EQ(lib.snapshot(0).name, "Changed");
  }
  // Storing without the cache deletes it.
  {
    CoreLibr lib(&pool_, folders(true));
    lib.readBank(CoreStrg("B.XML"), 0, true);
    lib.storeProgram(0, lib.programText(0), false);
    EXPECT_FALSE(fs::exists(cache));
  }
}

// A cache folder that is the program folder itself (CACHESUBPATH empty) or no cache at all: the
// cache of "KEEP.XML" would be the program file, which neither storing nor reading may touch.
TEST_F(LibrTest, CachesNeverOverwriteOrDeleteTheProgramFile) {
  const std::string text = program("Keep");
  const std::string file = writeProgram("KEEP.XML", text);
  dir_.write("setup/B.XML", bank({{0, "KEEP.XML"}}));
  // Runs once with caches off and once with them on; each time the cache folder is the data
  // folder, and the program must still exist with its exact bytes after the read and after storing
  // with either value of the last argument.
  for (bool cacheOn : {false, true}) {
    CoreLibr::Folders f = folders(cacheOn);
    f.cacheFolder = f.dataFolder;
    CoreLibr lib(&pool_, f);
    ASSERT_TRUE(lib.readBank(CoreStrg("B.XML"), 0, true));
    ASSERT_TRUE(fs::exists(file)) << cacheOn;
    EXPECT_EQ(dir_.read("data/KEEP.XML"), text) << cacheOn;
    lib.storeProgram(0, lib.programText(0), false);
    lib.storeProgram(0, lib.programText(0), true);
    ASSERT_TRUE(fs::exists(file)) << cacheOn;
    EXPECT_EQ(dir_.read("data/KEEP.XML"), text) << cacheOn;
  }
}

// writePacked stores the program as AMP.XML inside AMP.KRP; the header read finds it packed and
// takes the name and the vector file name from inside the archive.
TEST_F(LibrTest, PackedProgramsAreReadFromTheirArchive) {
  writePacked("AMP.KRP", program("Packed amp", "Amp", "", "", "AMP.KRV"));
  CoreLibr lib(&pool_, folders());
  ASSERT_TRUE(lib.readProgramHeader(12, CoreStrg("AMP.KRP")));
  const CoreLibr::Header h = lib.snapshot(12);
  EXPECT_TRUE(h.packed);
  EXPECT_EQ(h.name, "Packed amp");
  EXPECT_EQ(h.vectorFileName, "AMP.KRV");
  // The vector file's full path joins the vector folder, here data/, with AMP.KRV.
  EXPECT_EQ(lib.vectorFileName(12, true), S(dir_.folder() + "data/AMP.KRV"));
  EXPECT_NE(lib.programText(12).str().find("Packed amp"), std::string::npos);
}

TEST_F(LibrTest, ChunkCarriesTheCurrentProgram) {
  writePacked("CH.KRP", program("Chunky", "Amp", "", "", "CH.KRV"));
  CoreLibr lib(&pool_, folders());
  ASSERT_TRUE(lib.readProgramHeader(42, CoreStrg("CH.KRP")));
  lib.setCurrentLocation(42);
  const CoreStrg text = lib.chunkText();
  // The chunk must name the selected location, the packed flag, the location's SEQUENCE, and both
  // the original and the vector file names.
  for (const char* part : {"<SELECTEDPROGRAM> 42 </SELECTEDPROGRAM>", "<PACKED> 1 </PACKED>",
                           "<SEQUENCE> 42 </SEQUENCE>", "<ORIGINALFILENAME> CH.KRP </ORIGINALFILENAME>",
                           "<VECTORFILENAME> CH.KRV </VECTORFILENAME>"})
    EXPECT_NE(text.str().find(part), std::string::npos) << part << " in " << text.str();

  // A library with nothing stored takes the chunk: it returns 42, selects 42 and rebuilds the
  // header with the file path in the program folder.
  CoreLibr fresh(&pool_, folders());
  ASSERT_EQ(fresh.takeChunk(text), 42);
  EXPECT_EQ(fresh.currentLocation(), 42);
  const CoreLibr::Header h = fresh.snapshot(42);
  EXPECT_TRUE(h.used && h.packed);
  EXPECT_EQ(h.fileName, "CH.KRP");
  EXPECT_EQ(h.name, "Chunky");
  EXPECT_EQ(h.programFilePath, S(data("CH.KRP")));
  // The program comes back as it went out, and the chunk made from it is the same.
  EXPECT_EQ(fresh.programText(42), lib.programText(42));
  EXPECT_EQ(fresh.chunkText(), text);

  // Only SELECTEDPROGRAM: a location already there is selected.
  lib.storeProgram(7, S(program("Seven")), false);
  EXPECT_EQ(lib.takeChunk(S("<SETUP><SELECTEDPROGRAM> 7 </SELECTEDPROGRAM></SETUP>")), 7);
  EXPECT_EQ(lib.currentLocation(), 7);
  // Location 8 is unused and this chunk brings no program, so nothing is selected: the result is
  // -1 and 7 stays current.
  EXPECT_EQ(lib.takeChunk(S("<SETUP><SELECTEDPROGRAM> 8 </SELECTEDPROGRAM></SETUP>")), -1);
  EXPECT_EQ(lib.currentLocation(), 7);
  // No file name: "dummy.xml", the packed flag from the name.
  EXPECT_EQ(lib.takeChunk(S("<SETUP><SELECTEDPROGRAM> 0 </SELECTEDPROGRAM>" + program("Init") + "</SETUP>")), 0);
  EXPECT_EQ(lib.snapshot(0).fileName, "dummy.xml");
  EXPECT_FALSE(lib.snapshot(0).packed);
  // Empty text, plain text, a lone opening or closing tag, and a document without SETUP are each
  // refused with -1.
  for (const char* junk : {"", "NOCHUNK", "<SETUP>", "</SETUP>", "<OTHER> 1 </OTHER>"})
    EXPECT_EQ(lib.takeChunk(S(junk)), -1) << junk;

  // A loose program that is nowhere on disk is taken to live in the program folder.
  ASSERT_EQ(lib.takeChunk(S("<SETUP>" + program("Lost") + "</SETUP>").replaceText(
                CoreStrg("<H1>"), CoreStrg("<SEQUENCE> 3 </SEQUENCE><ORIGINALFILENAME> LOST.XML "
                                           "</ORIGINALFILENAME><H1>"))),
            3);
  EXPECT_EQ(lib.snapshot(3).programFilePath, S(data("LOST.XML")));
  EXPECT_EQ(lib.snapshot(3).name, "Lost");

  // The current location used, but its program can be had from nowhere.
  lib.moveLocation(0, 5, false);
  lib.setCurrentLocation(5);
  EXPECT_EQ(lib.chunkText(), CoreLibr::kNoChunk);
  // An unused current location still makes a chunk that selects it.
  lib.setCurrentLocation(6);
  EXPECT_EQ(lib.chunkText().str().find("<PROGRAM>"), std::string::npos);
}

// Copies into a caller's block: "<SETUP></SETUP>" is 15 characters, so with its ending zero it
// fills the 16 bytes exactly and 16 is returned.
TEST(LibrChunk, BlockHoldsTheTextOrNochunk) {
  char block[16];
  std::memset(block, 'x', sizeof block);
  EXPECT_EQ(CoreLibr::writeChunk(CoreStrg("<SETUP></SETUP>"), block, 16), 16);
  EXPECT_STREQ(block, "<SETUP></SETUP>");
  // The 18 characters of "<SETUP> 1 </SETUP>" do not fit in 16 bytes, so "NOCHUNK" and its zero
  // are written instead and 8 is returned.
  EXPECT_EQ(CoreLibr::writeChunk(CoreStrg("<SETUP> 1 </SETUP>"), block, 16), 8);
  EXPECT_STREQ(block, "NOCHUNK");
  // A block of 7 bytes cannot hold even "NOCHUNK" with its zero, and a null block takes nothing;
  // both return 0.
  EXPECT_EQ(CoreLibr::writeChunk(CoreStrg("<SETUP> 1 </SETUP>"), block, 7), 0);
  EXPECT_EQ(CoreLibr::writeChunk(CoreStrg("x"), nullptr, 16), 0);
}

// A.KRP holds only "x" and is no archive, NOTES.TXT has another extension, and B.XML will be used
// by location 0.
TEST_F(LibrTest, BootListingNamesTheFilesNoLocationUses) {
  writeProgram("A.KRP", "x");
  writeProgram("B.XML", program("B"));
  writeProgram("C.XML", program("C"));
  writeProgram("NOTES.TXT", "x");
  CoreLibr lib(&pool_, folders());
  ASSERT_TRUE(lib.readProgramHeader(0, CoreStrg("B.XML")));
  // The listing counts 2 files, A.KRP and C.XML, written to setup/~scanboot.xml with sequences 0
  // and 1; NOTES.TXT is left out, and so is B.XML because a location uses it.
  EXPECT_EQ(lib.writeBootListing(), 2);
  const std::string text = dir_.read("setup/~scanboot.xml");
  // The listing's text after <SETUP> begins with two CRLF line ends.
  EXPECT_NE(text.find("<SETUP>\r\n\r\n"), std::string::npos) << text;
  EXPECT_EQ(sequences(text), (std::vector<int>{0, 1}));
  EXPECT_NE(text.find("A.KRP"), std::string::npos);
  EXPECT_NE(text.find("C.XML"), std::string::npos);
  EXPECT_EQ(text.find("B.XML"), std::string::npos);
  // Read from memory into bank 2: A.KRP is no archive and holds 200 as unavailable, C.XML 201.
  ASSERT_TRUE(lib.readBank(CoreStrg("0"), 2, false));
  EXPECT_TRUE(lib.snapshot(200).unavailable);
  EXPECT_EQ(lib.snapshot(201).name, "C");
  EXPECT_FALSE(lib.used(202));
}

// Location 1 holds a loose program and location 2 a packed one; both are saved into out/ rather
// than into the data folder.
TEST_F(LibrTest, SavesLooseAndPackedPrograms) {
  writeProgram("LOOSE.XML", program("Loose"));
  writePacked("PACK.KRP", program("Pack", "", "", "", "PACK.KRV"));
  CoreLibr lib(&pool_, folders());
  ASSERT_TRUE(lib.readProgramHeader(1, CoreStrg("LOOSE.XML")));
  ASSERT_TRUE(lib.readProgramHeader(2, CoreStrg("PACK.KRP")));
  const std::string out = dir_.folder() + "out/";
  fs::create_directories(out);

  // Loose: the text and the engine's items are written into the folder.
  CoreFsys engine(&pool_);
  engine.setBaseFolder(S(data("")));
  const std::string wave = "RIFF-bytes";
  // The item name has a backslash and is expected to land as out/V/K.WAV beside the program;
  // "RIFF-bytes" is exactly the 10 bytes given.
  engine.setData(engine.registerExact(CoreStrg("V\\K.WAV")), wave.data(), 10, CoreStrg(""));
  ASSERT_TRUE(lib.saveProgram(1, S(out), S(program("Loose edited")), &engine));
  // saveProgram changes the engine's base folder only while it saves: afterwards it is data/
  // again.
  EXPECT_EQ(engine.baseFolder(), S(data("")));
  CoreXmld loose;
  CoreXnod* root = loose.loadFile(S(out + "LOOSE.XML"), true);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->findChild(CoreStrg("PROGRAM"))->readText(CoreStrg("NAME")), "Loose edited");
  EXPECT_EQ(dir_.read("out/V/K.WAV"), wave);

  // Packed: the program archive of one item and the vector archive of the engine's items.
  CoreFsys vectors(&pool_);
  vectors.setData(vectors.registerExact(CoreStrg("H1.WAV")), wave.data(), 10, CoreStrg(""));
  // For the packed location the save writes PACK.KRP holding only PACK.XML with the new text, and
  // PACK.KRV holding the engine's 10-byte H1.WAV.
  ASSERT_TRUE(lib.saveProgram(2, S(out), S(program("Pack edited")), &vectors));
  CoreFsys back(&pool_);
  ASSERT_TRUE(back.loadArchive(S(out + "PACK.KRP"), CoreStrg("0"), false));
  ASSERT_EQ(back.itemCount(), 1);
  EXPECT_NE(back.textOf(back.findItem(CoreStrg("PACK.XML"))).str().find("Pack edited"), std::string::npos);
  CoreFsys vback(&pool_);
  ASSERT_TRUE(vback.loadArchive(S(out + "PACK.KRV"), CoreStrg("0"), false));
  EXPECT_EQ(vback.sizeOf(vback.findItem(CoreStrg("H1.WAV"))), 10);

  EXPECT_FALSE(lib.saveProgram(3, S(out), S(program("x")), &vectors));  // unused
}

// Locations 9998, 9999 and 0 are used and 9998 is current, so the next free location after it
// wraps past the end and past 0 to reach 1.
TEST_F(LibrTest, NewVersionTakesTheNextFreeLocationAfterTheCurrent) {
  writeProgram("TAKE.XML", program("Take"));
  CoreLibr lib(&pool_, folders(true));
  ASSERT_TRUE(lib.readProgramHeader(9998, CoreStrg("TAKE.XML")));
  lib.storeProgram(9999, S(program("Other")), false);
  lib.storeProgram(0, S(program("Init")), false);
  lib.setCurrentLocation(9998);
  // The running program has been edited in the meantime.
  lib.storeProgram(9998, S(program("Take, edited")), false);
  // The new version takes the given name in place of the text's own NAME and the file TAKE_01.xml
  // beside TAKE.XML, and it becomes the current location.
  const int32_t n = lib.saveNewVersion(CoreStrg("Take 2"), S(program("Take, edited")), nullptr);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(lib.currentLocation(), 1);
  const CoreLibr::Header h = lib.snapshot(1);
  EXPECT_EQ(h.name, "Take 2");
  EXPECT_EQ(h.fileName, "TAKE_01.xml");
  // The old location is back to its file; the new file sits beside it; the old file is intact.
  EXPECT_EQ(lib.snapshot(9998).name, "Take");
  CoreXmld saved;
  ASSERT_NE(saved.loadFile(S(data("TAKE_01.xml")), true), nullptr);
  EXPECT_EQ(saved.root()->findChild(CoreStrg("PROGRAM"))->readText(CoreStrg("NAME")), "Take 2");
  EXPECT_NE(dir_.read("data/TAKE.XML").find("<NAME> Take </NAME>"), std::string::npos);
  // Caches are on, so the header cache of the new file is written too, under the upper-case name
  // TAKE_01.XML.
  EXPECT_TRUE(fs::exists(dir_.folder() + "cache/TAKE_01.XML"));

  // Another version from there: the next free one and the next free file name.
  writeProgram("TAKE_02.xml", program("Someone else's"));
  EXPECT_EQ(lib.saveNewVersion(CoreStrg("Take 3"), lib.programText(1), nullptr), 2);
  EXPECT_EQ(lib.snapshot(2).fileName, "TAKE_03.xml");
}

// Every operation that changes a location's header or used mark counts once, so that a view
// built from the records (the display's category menu) knows to build itself again.
TEST_F(LibrTest, EveryRecordChangeCountsInTheHeaderVersion) {
  writeProgram("A.XML", program("Alpha", "Amp"));
  writeProgram("B.XML", program("Beta", "Tape"));
  dir_.write("setup/BANK.XML", bank({{0, "B.XML"}}));
  // The chunk selects location 8 and carries a program whose SEQUENCE 8 is inserted right after
  // the 9 characters of <PROGRAM>.
  const std::string chunk = "<SETUP><SELECTEDPROGRAM> 8 </SELECTEDPROGRAM>" +
                            program("Chunked", "Delay").insert(9, "<SEQUENCE> 8 </SEQUENCE>") +
                            "</SETUP>";
  using Op = std::function<bool(CoreLibr&)>;
  const struct {
    const char* name;
    Op op;
  } cases[] = {
      {"clearLocation", [](CoreLibr& l) { l.clearLocation(1); return !l.used(1); }},
      {"deleteLocation", [](CoreLibr& l) { l.deleteLocation(1); return !l.used(1); }},
      {"clearBank", [](CoreLibr& l) { l.clearBank(0); return !l.used(1); }},
      {"clearAll", [](CoreLibr& l) { l.clearAll(); return l.usedCount() == 0; }},
      {"moveLocation", [](CoreLibr& l) { l.moveLocation(1, 2, true); return l.used(2); }},
      {"readProgramHeader", [](CoreLibr& l) { return l.readProgramHeader(3, CoreStrg("B.XML")); }},
      {"storeProgram",
       [](CoreLibr& l) { return l.storeProgram(1, CoreStrg("<PROGRAM><NAME> X </NAME></PROGRAM>"), false); }},
      {"readBank", [](CoreLibr& l) { return l.readBank(CoreStrg("BANK.XML"), 1, false) && l.used(100); }},
      {"readBankText",
       [](CoreLibr& l) {
         // The same one-entry bank as BANK.XML, given as text instead of as a file name.
         return l.readBankText(S(bank({{0, "B.XML"}})), 1, false) && l.used(100);
       }},
      {"takeChunk", [&chunk](CoreLibr& l) { return l.takeChunk(S(chunk)) == 8; }},
      {"keepChunkProgram",
       [](CoreLibr& l) {
         return l.keepChunkProgram(1, CoreStrg("<PROGRAM><NAME> Kept </NAME></PROGRAM>"));
       }},
      {"saveNewVersion",
       [](CoreLibr& l) {
         l.setCurrentLocation(1);
         return l.saveNewVersion(CoreStrg("Alpha 2"), l.programText(1), nullptr) > 0;
       }},
  };
  // Each case gets a new library with Alpha read into location 1, so every operation starts from
  // the same records and the same count.
  for (const auto& c : cases) {
    CoreLibr lib(&pool_, folders());
    ASSERT_TRUE(lib.readProgramHeader(1, CoreStrg("A.XML")));
    const uint32_t before = lib.headerVersion();
    const bool done = c.op(lib);
    EXPECT_TRUE(done) << c.name;
    // Only a rise in the count is checked here, not its size.
    EXPECT_GT(lib.headerVersion(), before) << c.name;
    // Reading the records changes nothing.
    const uint32_t after = lib.headerVersion();
    lib.rebuildCategories();
    (void)lib.snapshot(1);
    (void)lib.findUsedLocation(0, 1);
    EXPECT_EQ(lib.headerVersion(), after) << c.name;
  }
}

// Location 0 has no category and sits straight under ROOT as "0 - Init"; each leaf's name joins
// the location number and the program name.
TEST_F(LibrTest, CategoryTree) {
  CoreLibr lib(&pool_, folders());
  lib.storeProgram(0, S(program("Init")), false);
  lib.storeProgram(5, S(program("Plexi", "Amp", "Tube", "British")), false);
  // The lower-case "amp" falls into the Amp category made by Plexi, so Tube under Amp collects
  // both 5 and 6.
  lib.storeProgram(6, S(program("Deluxe", "amp", "Tube")), false);
  lib.storeProgram(7, S(program("Reel", "Tape")), false);
  lib.storeProgram(8, S(program("Bucket", "Delay")), false);
  lib.rebuildCategories();
  const CoreXnod* top = lib.categories();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->name(), "ROOT");
  std::vector<std::string> names;
  for (int32_t i = 0; i < top->childCount(); ++i) names.push_back(top->child(i)->name().str());
  EXPECT_EQ(names, (std::vector<std::string>{"0 - Init", "Amp", "Delay", "Tape"}));
  // The path lists child indexes from ROOT: 1 is Amp, 0 is Tube, and -1 stops the walk there.
  const CoreXnod* tube = lib.categoryNode({1, 0, -1});
  ASSERT_NE(tube, nullptr);
  EXPECT_EQ(tube->name(), "Tube");
  ASSERT_EQ(tube->childCount(), 2);
  EXPECT_EQ(tube->child(0)->name(), "British");
  EXPECT_EQ(tube->child(0)->child(0)->name(), "5 - Plexi");
  EXPECT_EQ(tube->child(1)->name(), "6 - Deluxe");
  // Index 1 under Tube is the leaf "6 - Deluxe", a text node; an empty path gives ROOT and an
  // index past the end gives null.
  EXPECT_TRUE(lib.categoryNode({1, 0, 1})->isText());
  EXPECT_EQ(lib.categoryNode({}), top);
  EXPECT_EQ(lib.categoryNode({9}), nullptr);

  // Display names order the top level.
  lib.rebuildCategories([](const CoreStrg& n) { return n == "Tape" ? CoreStrg("A tape") : CoreStrg(""); });
  EXPECT_EQ(lib.categories()->child(0)->name(), "0 - Init");
  EXPECT_EQ(lib.categories()->child(1)->name(), "Tape");
}

}  // namespace
