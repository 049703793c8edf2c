// The library of memory locations: for each of the 10000 locations the program file it came from,
// the program's header and, once used or edited, the program document. Locations are grouped in
// banks of 100 that are read from and saved to bank files; a small header-cache file per program
// lets banks load without parsing every program. The library also writes and reads the host
// chunk, lists the program files found at boot and keeps the category tree for browsing.
//
// Files, all documents of the system's XML dialect:
//   bank file      SETUP / PROGRAM { SEQUENCE location, FILENAME file, LOAD flag (optional) }
//   header cache   CACHE { ORIGINALFILENAME, NAME, CATEGORY, SUBCATEGORY1, SUBCATEGORY2,
//                  DESCRIPTION, CACHEDFILE }, one per program file, cache folder + the program
//                  file's name with the extension ".XML"
//   host chunk     SETUP { SELECTEDPROGRAM, PACKED, PROGRAM { ..., SEQUENCE, ORIGINALFILENAME,
//                  VECTORFILENAME } }
//   boot listing   "~scanboot.xml" in the setup folder, a bank file of the unused program files
//
// Location records are read and changed under the library's spin lock; the operations that read
// or write files run on the thread of the library's steps (the display thread) and hold the lock
// only while they touch records, never across file work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/CoreSpin.h"
#include "base/CoreStrg.h"

class CoreFsys;
class CorePool;
class CoreXmld;
class CoreXnod;

class CoreLibr {
 public:
  static constexpr int32_t kLocations = 10000;
  static constexpr int32_t kBankSize = 100;
  static constexpr int32_t kBanks = kLocations / kBankSize;
  static constexpr const char* kNoChunk = "NOCHUNK";
  static constexpr const char* kBootListing = "~scanboot.xml";
  static constexpr const char* kDummyFile = "dummy.xml";  // a chunk without ORIGINALFILENAME
  static constexpr const char* kPackedTag = "PACKED";     // the chunk's packed flag

  // What a location knows about its program, without the document.
  struct Header {
    bool used = false;
    bool headerPending = false;  // taken from a header cache; the file is parsed when needed
    bool packed = false;         // the program file is a ".KRP" archive, else a loose ".XML"
    CoreStrg fileName;           // as the bank names it, relative to a data folder
    CoreStrg name;
    CoreStrg vectorFileName{"0"};
    CoreStrg category, subCategory1, subCategory2, description;
    CoreStrg programFilePath;    // where the program file was found
    // A bank entry whose program could not be read: the location keeps its place in the bank
    // (name = file name) until the file can be read; loading it gives no program.
    bool unavailable = false;
  };

  struct Location : Header {
    std::unique_ptr<CoreXmld> document;  // ROOT / PROGRAM as last stored; null when not read
  };

  struct Folders {
    CoreStrg dataFolder;                 // the data path; every folder ends with a separator
    std::vector<CoreStrg> alternatives;  // further data folders searched for program files
    CoreStrg setupFolder;                // bank files and the boot listing
    CoreStrg programFolder;              // saved programs, the boot scan
    CoreStrg vectorFolder;
    CoreStrg cacheFolder;                // header caches
    bool readHeaderCache = false;        // header caches used when banks are read
    bool writeHeaderCache = false;       // header caches written when programs are stored
  };

  // The three texts a category walk must match.
  struct Filter {
    CoreStrg category, subCategory1, subCategory2;
  };

  // [control] The library reads bank files through a file-system manager of its own (based on
  // the setup folder) unless one is handed in; the pool lends the bank-read lists ("MMRY").
  CoreLibr(CorePool* pool, Folders folders, CoreFsys* fsys = nullptr);
  ~CoreLibr();
  CoreLibr(const CoreLibr&) = delete;
  CoreLibr& operator=(const CoreLibr&) = delete;

  // ---- locations [control unless noted]; numbers outside 0 .. 9999 are ignored ----
  void clearLocation(int32_t n);
  void clearBank(int32_t bank);
  void clearAll();
  void deleteLocation(int32_t n) { clearLocation(n); }
  // Clears to and copies every field of from into it. With handOver the document moves along
  // and from is cleared; otherwise from keeps it and to reads its own from the file when needed.
  void moveLocation(int32_t from, int32_t to, bool handOver);
  // From the fill cursor, the first unused location; the cursor stays on it. At the end the
  // cursor returns to 0 and -1 is answered.
  int32_t nextFreeLocation();
  // [any] From start (10000 or more: 0; negative: 9999) by step (its sign; 0 counts as +1) to the
  // first used location, start included. Without a filter, running off either end answers 0;
  // with one the walk goes on upwards from 0, and 0 is answered when nothing matches.
  int32_t findUsedLocation(int32_t start, int32_t step, const Filter* filter = nullptr) const;
  bool used(int32_t n) const;                   // [any]
  Header snapshot(int32_t n) const;             // [any] empty record out of range
  bool hasDocument(int32_t n) const;            // [any]
  int32_t usedCount() const;                    // [any]
  int32_t currentLocation() const;              // [any]
  void setCurrentLocation(int32_t n);
  int32_t loadAfterRead() const;                // [any] -1 when none
  void setFillCursor(int32_t n);
  int32_t fillCursor() const;                   // [any]

  // ---- programs [control] ----
  // Reads the program file's header (and keeps its document) into location n: a ".KRP" archive
  // found in the data folders, else a loose document found there; marks n used and writes its
  // header cache when that is switched on. A file that cannot be read is logged as "Error in
  // file" with its name and leaves n as it was; false then.
  bool readProgramHeader(int32_t n, const CoreStrg& fileName);
  // Marks n used (a new document is made when needed), parses the text into n's document and
  // takes the header from it; then writes n's header cache (writeCache and the switch on) or
  // deletes it. False, n unchanged, when the text holds no PROGRAM.
  bool storeProgram(int32_t n, const CoreStrg& programText, bool writeCache);
  // "0" for an unused location, else the compact text of its document (read from the program
  // file first when there is none yet); "0" too when that file cannot be read.
  CoreStrg programText(int32_t n);
  // The file names of location n as stored, or with the folder they live in: the program file's
  // folder as found (else the data folder), the vector folder. "0" for an unused location.
  CoreStrg fileName(int32_t n, bool withBasePath) const;        // [any]
  CoreStrg vectorFileName(int32_t n, bool withBasePath) const;  // [any]
  // The folder that holds a program file: the data folder, then each alternative, then the
  // program folder; "" when none.
  CoreStrg locateProgram(const CoreStrg& fileName) const;
  // The cache file of a program file.
  CoreStrg cachePath(const CoreStrg& programFile) const;  // [any]

  // ---- banks [control] ----
  // Fills bank b from the bank file (setup folder + file; "0" reads the setup text held in
  // memory): the fill cursor starts at 100 x b, entries go by SEQUENCE into the next free
  // locations (stopping when none is left), a LOAD entry becomes the load-after-read location.
  // An entry whose program cannot be read (logged) still takes its location, marked unavailable
  // and named by its file, so that no later entry moves into its place and saveBank keeps it.
  // False when the file is missing or holds no SETUP (the bank left as cleared).
  bool readBank(const CoreStrg& file, int32_t bank, bool clearFirst);
  // The same from a text.
  bool readBankText(const CoreStrg& text, int32_t bank, bool clearFirst);
  // Saves the used locations of bank b as setup folder + file.
  bool saveBank(int32_t bank, const CoreStrg& file);
  void setSetupText(const CoreStrg& text);  // the last chunk's SETUP, read by readBank("0")
  // [any] The bank document of bank b as saveBank writes it.
  CoreStrg bankText(int32_t bank) const;

  // ---- the host chunk [control] ----
  // The compact SETUP text for the current location, or "NOCHUNK" when the current location is
  // used but its program cannot be had.
  CoreStrg chunkText();
  // Takes a chunk's SETUP back. Its PROGRAM becomes the document of the location named by its
  // SEQUENCE (ORIGINALFILENAME its file, "dummy.xml" when missing; a loose program found in no
  // data folder is taken to live in the program folder), which becomes current; a chunk without
  // PROGRAM selects SELECTEDPROGRAM when that location is used. Answers the location, or -1 when
  // the text is no usable chunk (the library unchanged).
  int32_t takeChunk(const CoreStrg& text);
  // [any] The text and one NUL byte into the host's block of size bytes; "NOCHUNK" and a NUL
  // when the text does not fit. Answers the bytes written (0 when not even that fits).
  static int32_t writeChunk(const CoreStrg& text, char* block, int32_t size);
  // [gui] The running program's edits, for the host chunk: location n's document becomes the
  // text and its header follows it, like storeProgram, but the header cache and the program file
  // are left alone (a chunk request is not a save). False, n unchanged, when n is not used or the
  // text holds no PROGRAM.
  bool keepChunkProgram(int32_t n, const CoreStrg& programText);

  // ---- boot listing [control] ----
  // The ".KRP" and ".XML" files of the program folder that no used location names, as a bank
  // document, kept as the setup text, so that readBank("0", ...) reads it from memory, and saved
  // as setup folder + "~scanboot.xml". Answers the number of files listed, -1 when the listing
  // could not be saved (logged; the setup text holds it all the same).
  int32_t writeBootListing();

  // ---- save [control] ----
  // Writes the program of location n with the running program's compact text into the folder
  // ("0": the program folder). Packed: a ".KRP" archive of one item (the program as ".XML") under
  // the location's file name, and the cached items of engineFiles as the vector archive under its
  // vector file name; loose: the text joins engineFiles as the program's ".XML" item and every
  // cached item is written into the folder. For n other than 0 the ".WAV" items are first
  // fetched back from their archives.
  bool saveProgram(int32_t n, const CoreStrg& folder, const CoreStrg& currentText,
                   CoreFsys* engineFiles);
  // A new version of the current location: the first unused location after it (wrapping from
  // 9999 to 1; never 0) takes a copy of the current one under the program name and the next
  // numbered file name not yet taken in the program folder ("take.krp" -> "take_01.krp"); the
  // old location reads its header back from its file; the new one becomes current, stores the
  // renamed text with its header cache and is saved. Answers the new location, or -1.
  int32_t saveNewVersion(const CoreStrg& name, const CoreStrg& currentText, CoreFsys* engineFiles);

  // ---- category tree ----
  // [any] Counts the changes of the location records (their headers and used marks): every
  // operation that changes one counts once after the change. A view built from the records
  // compares it with the count it was built at and rebuilds when they differ.
  uint32_t headerVersion() const { return headerVersion_.load(std::memory_order_acquire); }
  // [control] Rebuilds the tree under the lock: "ROOT", then category levels and one leaf
  // "<n> - <name>" per used location; the top level sorted by display name.
  void rebuildCategories(const std::function<CoreStrg(const CoreStrg&)>& displayName = {});
  const CoreXnod* categories() const { return categories_.get(); }  // [display]
  // [display] The node a path of child indices selects (ended by -1 or the vector's end); the top
  // node for an empty path, null when an index does not exist.
  const CoreXnod* categoryNode(const std::vector<int32_t>& path) const;

  const Folders& folders() const { return folders_; }  // [any]
  CoreFsys* fileSystem() const { return fsys_; }       // [any]

 private:
  bool valid(int32_t n) const { return n >= 0 && n < kLocations; }
  static void clearRecord(Location& l);
  static void headerFromProgram(Header& h, const CoreXnod& program);
  // Reads the program file into a fresh document and header; false (logged) when it cannot.
  bool readProgramFile(const CoreStrg& fileName, Header& h, std::unique_ptr<CoreXmld>& doc) const;
  bool readCache(const CoreStrg& programFile, Header& h) const;
  // Whether h's header cache may be written or deleted: the switch is on and the cache file is
  // not the program file itself.
  bool cacheWritable(const Header& h) const;
  void writeCache(const Header& h) const;
  bool loadDocument(int32_t n);
  bool takeBank(const CoreXnod* setup, int32_t bank);
  void headersChanged() { headerVersion_.fetch_add(1, std::memory_order_acq_rel); }

  CorePool* pool_;
  Folders folders_;
  std::unique_ptr<CoreFsys> ownFsys_;
  CoreFsys* fsys_;
  std::vector<Location> locations_;
  int32_t current_ = 0;
  int32_t fillCursor_ = 0;
  int32_t loadAfterRead_ = -1;
  CoreStrg setupText_{"0"};
  std::unique_ptr<CoreXnod> categories_;
  mutable CoreSpin lock_;
  std::atomic<uint32_t> headerVersion_{0};
};
