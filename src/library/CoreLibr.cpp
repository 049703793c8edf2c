/*
 * Keeps a fixed array of library locations, each a header (used flag, file name, display fields,
 * paths) plus an optional parsed program document, all behind one spin lock. Methods copy a header
 * out under the lock, do file and parse work outside it, then write back under the lock and call
 * headersChanged after releasing it. A bank is a run of kBankSize locations filled from a SETUP
 * list, each header taken from a fresh cache file or read from its program file, loose or packed.
 * Programs move in and out as text: stored from the engine, packed into the host chunk and taken
 * back, saved to files or archives. A category tree is rebuilt on demand from the used headers.
 */
#include "library/CoreLibr.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/CoreAnsx.h"
#include "base/CoreFnam.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreSave.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"

namespace {

const CoreStrg kProgram("PROGRAM");
const CoreStrg kSetup("SETUP");

// A text node carries its text as its name, which is why putValue edits a value through setName.
std::unique_ptr<CoreXnod> textLeaf(const CoreStrg& text) { return std::make_unique<CoreXnod>(text); }

// Adds <tag> value </tag> unless the value is empty (an empty element would read back as "0").
void addText(CoreXnod& parent, const char* tag, const CoreStrg& value) {
  if (!value.empty()) parent.addChild(CoreXnod::makeValue(CoreStrg(tag), value));
}

// A text parsed into a fresh document; null root (and no exception) when it does not parse.
CoreXnod* parseQuietly(CoreXmld& doc, const CoreStrg& text) {
  try {
    return doc.parseText(text);
  } catch (const CoreAnsx&) {
    // Drops whatever the failed parse left behind, so the document holds nothing partial when null
    // is answered.
    doc.clear();
    return nullptr;
  }
}

// Sets <tag> value </tag> where the element already stands, else appends it, so a document
// keeps its order when a value is changed.
void putValue(CoreXnod& parent, const CoreStrg& tag, const CoreStrg& value) {
  CoreXnod* element = parent.findChild(tag);
  // Only a plain value element (exactly one text child) is edited in place, e.g. <NAME>Old</NAME>
  // becomes <NAME>New</NAME> where it stands; an element with nested children or none is replaced
  // through setValueAtPath instead.
  if (element && element->childCount() == 1 && element->child(0)->isText()) {
    element->child(0)->setName(value);
    return;
  }
  parent.setValueAtPath({tag}, std::make_unique<CoreXnod>(value));
}

// Decides whether a program lives in an archive; the test is on the extension text alone.
bool isPacked(const CoreStrg& fileName) { return fileName.extension() == ".KRP"; }

// One error line for a host chunk that cannot be taken; -1, the answer of takeChunk.
int32_t chunkRefused(const char* why, const CoreStrg& text) {
  CoreLogr::error(CoreStrg("chunk cannot be read, it ") + why + " (" + CoreStrg(text.length()) +
                      " bytes); the session's program is not restored",
                  1);
  return -1;
}

// A pool list of int32 values, released with its scope.
class PoolInts {
 public:
  // A count of zero or less still allocates one value, so an empty SETUP gets a usable pointer;
  // indexes are not checked against the count.
  PoolInts(CorePool* pool, int32_t count)
      : pool_(pool),
        values_(pool->allocateAs<int32_t>(CorePool::kInt32, count > 0 ? count : 1, "MMRY")) {}
  ~PoolInts() { pool_->release(values_); }
  PoolInts(const PoolInts&) = delete;
  PoolInts& operator=(const PoolInts&) = delete;
  int32_t& operator[](int32_t i) { return values_[i]; }

 private:
  CorePool* pool_;
  int32_t* values_;
};

}  // namespace

CoreLibr::CoreLibr(CorePool* pool, Folders folders, CoreFsys* fsys)
    : pool_(pool), folders_(std::move(folders)), fsys_(fsys), locations_(kLocations) {
  // Without a file system from the caller an own one is made, based at the setup folder so bank
  // file names resolve there; readBank also releases items only from this owned one.
  if (!fsys_) {
    ownFsys_ = std::make_unique<CoreFsys>(pool_);
    ownFsys_->setBaseFolder(folders_.setupFolder);
    fsys_ = ownFsys_.get();
  }
}

CoreLibr::~CoreLibr() = default;

// ---- locations ----

void CoreLibr::clearRecord(Location& l) {
  // Resets the header part to its defaults and drops the document; the caller holds lock_ and
  // calls headersChanged.
  static_cast<Header&>(l) = Header{};
  l.document.reset();
}

void CoreLibr::clearLocation(int32_t n) {
  // Out-of-range numbers are ignored without notice.
  if (!valid(n)) return;
  {
    CoreSpin::Guard g(lock_);
    clearRecord(locations_[static_cast<size_t>(n)]);
  }
  headersChanged();
}

void CoreLibr::clearBank(int32_t bank) {
  if (bank < 0 || bank >= kBanks) return;
  {
    CoreSpin::Guard g(lock_);
    // Bank b covers locations b*kBankSize up to (b+1)*kBankSize-1.
    for (int32_t i = 0; i < kBankSize; ++i)
      clearRecord(locations_[static_cast<size_t>(bank * kBankSize + i)]);
  }
  headersChanged();
}

void CoreLibr::clearAll() {
  {
    CoreSpin::Guard g(lock_);
    for (auto& l : locations_) clearRecord(l);
  }
  headersChanged();
}

void CoreLibr::moveLocation(int32_t from, int32_t to, bool handOver) {
  // from == to is refused because clearing the target would first wipe the source.
  if (!valid(from) || !valid(to) || from == to) return;
  {
    CoreSpin::Guard g(lock_);
    Location& f = locations_[static_cast<size_t>(from)];
    Location& t = locations_[static_cast<size_t>(to)];
    clearRecord(t);
    // The header is always copied; without handOver the source keeps its document and the target
    // has none, so loadDocument reads it from the file when asked.
    static_cast<Header&>(t) = static_cast<const Header&>(f);
    if (handOver) {
      t.document = std::move(f.document);
      clearRecord(f);
    }
  }
  headersChanged();
}

int32_t CoreLibr::nextFreeLocation() {
  CoreSpin::Guard g(lock_);
  // The cursor stays on the free location found, not past it, so the caller must fill that
  // location before asking again or it gets the same answer.
  if (fillCursor_ < 0) fillCursor_ = 0;
  for (; fillCursor_ < kLocations; ++fillCursor_)
    if (!locations_[static_cast<size_t>(fillCursor_)].used) return fillCursor_;
  // A full library answers -1 and puts the cursor back to 0 for the next fill.
  fillCursor_ = 0;
  return -1;
}

int32_t CoreLibr::findUsedLocation(int32_t start, int32_t step, const Filter* filter) const {
  // Only the sign of step counts; the scan always moves by one location.
  const int32_t direction = step < 0 ? -1 : 1;
  // A start past the end begins at 0, a negative start at the last location; e.g. start
  // kLocations+5 with step -3 checks only location 0 in the first pass.
  int32_t n = start >= kLocations ? 0 : start < 0 ? kLocations - 1 : start;
  CoreSpin::Guard g(lock_);
  auto matches = [&](int32_t i) {
    const Location& l = locations_[static_cast<size_t>(i)];
    if (!l.used) return false;
    return !filter || (l.category.sameKey(filter->category) &&
                       l.subCategory1.sameKey(filter->subCategory1) &&
                       l.subCategory2.sameKey(filter->subCategory2));
  };
  for (; n >= 0 && n < kLocations; n += direction)
    if (matches(n)) return n;
  // Only a filtered search wraps round to scan all locations from 0; 0 is also the answer for none
  // found, so a caller cannot tell it from a match at 0 without asking used(0).
  if (!filter) return 0;
  for (n = 0; n < kLocations; ++n)
    if (matches(n)) return n;
  return 0;
}

bool CoreLibr::used(int32_t n) const {
  if (!valid(n)) return false;
  CoreSpin::Guard g(lock_);
  return locations_[static_cast<size_t>(n)].used;
}

CoreLibr::Header CoreLibr::snapshot(int32_t n) const {
  if (!valid(n)) return Header{};
  CoreSpin::Guard g(lock_);
  // Answers a copy of the header part only, so the caller reads it without holding the lock; an
  // invalid number gives a default header with used false.
  return locations_[static_cast<size_t>(n)];
}

bool CoreLibr::hasDocument(int32_t n) const {
  if (!valid(n)) return false;
  CoreSpin::Guard g(lock_);
  return locations_[static_cast<size_t>(n)].document != nullptr;
}

int32_t CoreLibr::usedCount() const {
  CoreSpin::Guard g(lock_);
  int32_t count = 0;
  for (const auto& l : locations_) count += l.used ? 1 : 0;
  return count;
}

int32_t CoreLibr::currentLocation() const {
  CoreSpin::Guard g(lock_);
  return current_;
}

void CoreLibr::setCurrentLocation(int32_t n) {
  if (!valid(n)) return;
  CoreSpin::Guard g(lock_);
  current_ = n;
}

int32_t CoreLibr::loadAfterRead() const {
  CoreSpin::Guard g(lock_);
  // The location of the last readable bank entry marked LOAD, or -1 after a read that marked none
  // or failed.
  return loadAfterRead_;
}

void CoreLibr::setFillCursor(int32_t n) {
  CoreSpin::Guard g(lock_);
  // An invalid number puts the cursor at 0.
  fillCursor_ = valid(n) ? n : 0;
}

int32_t CoreLibr::fillCursor() const {
  CoreSpin::Guard g(lock_);
  return fillCursor_;
}

// ---- programs ----

void CoreLibr::headerFromProgram(Header& h, const CoreXnod& program) {
  // Fills only the display fields from the PROGRAM element; used, fileName, packed and the paths
  // are left to the caller, and missing elements read as empty.
  h.name = program.readText(CoreStrg("NAME"));
  const CoreStrg vector = program.readText(CoreStrg("VECTORFILENAME"));
  // A missing VECTORFILENAME becomes "0", the marker vectorFileName and saveProgram test for "no
  // vector file".
  h.vectorFileName = vector.empty() ? CoreStrg("0") : vector;
  h.category = program.readText(CoreStrg("CATEGORY"));
  h.subCategory1 = program.readText(CoreStrg("SUBCATEGORY1"));
  h.subCategory2 = program.readText(CoreStrg("SUBCATEGORY2"));
  h.description = program.readText(CoreStrg("DESCRIPTION"));
}

CoreStrg CoreLibr::locateProgram(const CoreStrg& fileName) const {
  if (fileName.empty()) return CoreStrg("");
  // The program folder is appended after the configured alternatives; the answer is a folder the
  // caller joins before the file name, and "" means not found.
  std::vector<CoreStrg> alternatives = folders_.alternatives;
  alternatives.push_back(folders_.programFolder);
  CoreStrg found;
  if (!CoreFsys::locate(folders_.dataFolder, alternatives, fileName, &found)) return CoreStrg("");
  return found;
}

bool CoreLibr::readProgramFile(const CoreStrg& fileName, Header& h,
                               std::unique_ptr<CoreXmld>& doc) const {
  const CoreStrg folder = locateProgram(fileName);
  const bool packed = isPacked(fileName);
  auto d = std::make_unique<CoreXmld>();
  CoreXnod* root = nullptr;
  try {
    if (folder.empty()) {
      root = nullptr;
    } else if (packed) {
      // The archive's program item is named like the archive, with the extension ".XML".
      CoreFsys archive(pool_);
      // E.g. the archive "VOX.KRP" holds its program as the item "VOX.XML".
      const CoreStrg item = fileName.fileName(false).changeExtension(CoreStrg(".XML"));
      archive.loadArchive(folder + fileName, item, false);
      const int32_t id = archive.findItem(item);
      // A missing or uncached item leaves root null, which ends in the logged failure below.
      if (id >= 0 && archive.isCached(id)) root = d->parseText(archive.textOf(id));
    } else {
      root = d->loadFile(folder + fileName, true);
    }
  } catch (const CoreAnsx&) {
    // Any load or parse error counts as an unreadable program; h and doc are only written on
    // success.
    root = nullptr;
  }
  const CoreXnod* program = root ? root->findChild(kProgram) : nullptr;
  if (!program) {
    CoreLogr::fileError(fileName, 1);
    return false;
  }
  // Starts from a default header so nothing of the caller's previous record survives,
  // headerPending and unavailable included.
  h = Header{};
  h.used = true;
  h.packed = packed;
  h.fileName = fileName;
  headerFromProgram(h, *program);
  // The full path where the program was found; cacheWritable, readCache and fileName rely on it.
  h.programFilePath = folder + fileName;
  doc = std::move(d);
  return true;
}

bool CoreLibr::readProgramHeader(int32_t n, const CoreStrg& fileName) {
  if (!valid(n)) return false;
  Header h;
  std::unique_ptr<CoreXmld> doc;
  if (!readProgramFile(fileName, h, doc)) return false;
  {
    CoreSpin::Guard g(lock_);
    Location& l = locations_[static_cast<size_t>(n)];
    // Replaces header and document wholesale; the cache is written after the lock is released.
    static_cast<Header&>(l) = h;
    l.document = std::move(doc);
  }
  headersChanged();
  writeCache(h);
  return true;
}

CoreStrg CoreLibr::cachePath(const CoreStrg& programFile) const {
  // One cache file per program name, all in the cache folder.
  return folders_.cacheFolder + programFile.fileName(true) + ".XML";
}

bool CoreLibr::cacheWritable(const Header& h) const {
  if (!folders_.writeHeaderCache || h.fileName.empty()) return false;
  // With the cache folder on the program folder (an empty CACHESUBPATH) the cache of "VOX.XML"
  // would be the program file itself: writing or deleting it would destroy the program.
  const std::string cache = CoreFnam::resolve(cachePath(h.fileName).text());
  // Paths are compared after resolving, so different spellings of the same file are caught.
  for (const CoreStrg& program :
       {h.programFilePath, folders_.dataFolder + h.fileName, folders_.programFolder + h.fileName})
    if (!program.empty() && CoreFnam::resolve(program.text()) == cache) return false;
  return true;
}

void CoreLibr::writeCache(const Header& h) const {
  if (!cacheWritable(h)) return;
  auto root = std::make_unique<CoreXnod>(CoreStrg("ROOT"));
  CoreXnod* cache = root->addChild(CoreXnod::makeElement(CoreStrg("CACHE")));
  addText(*cache, "ORIGINALFILENAME", h.fileName);
  addText(*cache, "NAME", h.name);
  addText(*cache, "CATEGORY", h.category);
  addText(*cache, "SUBCATEGORY1", h.subCategory1);
  // SUBCATEGORY2 is written only beside a SUBCATEGORY1; readCache reads it only when SUBCATEGORY1
  // is present, so the two must change together.
  if (!h.subCategory1.empty()) addText(*cache, "SUBCATEGORY2", h.subCategory2);
  addText(*cache, "DESCRIPTION", h.description);
  addText(*cache, "CACHEDFILE", h.programFilePath);
  const CoreStrg path = cachePath(h.fileName);
  CoreFsys::makeFolders(path);
  // A failed write is logged only; the bank read goes on without a cache.
  if (!CoreXmld::saveFile(path, CoreXmld::serializeNode(*root, true, false)))
    CoreLogr::error(CoreStrg("header cache cannot be written: ") + path, 1);
}

bool CoreLibr::readCache(const CoreStrg& programFile, Header& h) const {
  const CoreStrg path = cachePath(programFile);
  const int64_t cacheTime = CoreFsys::modificationTime(path);
  // A modification time of 0 means the cache file does not exist.
  if (cacheTime == 0) return false;
  CoreXmld doc;
  CoreXnod* root = nullptr;
  try {
    root = doc.loadFile(path, true);
  } catch (const CoreAnsx&) {
    root = nullptr;
  }
  const CoreXnod* cache = root ? root->findChild(CoreStrg("CACHE")) : nullptr;
  if (!cache) return false;
  // A cache of another program of the same name, or of a file that is gone or has changed since,
  // is not taken.
  const CoreStrg original = cache->readText(CoreStrg("ORIGINALFILENAME"));
  // An empty ORIGINALFILENAME is accepted and the asked-for name is used instead.
  if (!original.empty() && !original.sameKey(programFile)) return false;
  const CoreStrg cached = cache->readText(CoreStrg("CACHEDFILE"));
  if (cached.empty()) return false;
  const int64_t programTime = CoreFsys::modificationTime(cached);
  // The program must exist and be strictly older than the cache; e.g. a program saved at time 100
  // and a cache written at 90 is rejected, and equal times are rejected too.
  if (programTime == 0 || programTime >= cacheTime) return false;
  h = Header{};
  h.used = true;
  // The header comes without a document; headerPending stays set until loadDocument, storeProgram
  // or keepChunkProgram replaces it, and vectorFileName keeps the Header default because the cache
  // does not hold it.
  h.headerPending = true;
  h.fileName = original.empty() ? programFile : original;
  h.packed = isPacked(h.fileName);
  h.name = cache->readText(CoreStrg("NAME"));
  h.category = cache->readText(CoreStrg("CATEGORY"));
  h.subCategory1 = cache->readText(CoreStrg("SUBCATEGORY1"));
  if (cache->findChild(CoreStrg("SUBCATEGORY1")))
    h.subCategory2 = cache->readText(CoreStrg("SUBCATEGORY2"));
  h.description = cache->readText(CoreStrg("DESCRIPTION"));
  h.programFilePath = cached;
  return true;
}

bool CoreLibr::storeProgram(int32_t n, const CoreStrg& programText, bool writeCacheFile) {
  if (!valid(n)) return false;
  auto doc = std::make_unique<CoreXmld>();
  // A text that does not parse or holds no PROGRAM fails before the location is touched.
  CoreXnod* root = parseQuietly(*doc, programText);
  const CoreXnod* program = root ? root->findChild(kProgram) : nullptr;
  if (!program) {
    CoreLogr::error(CoreStrg("store program: no PROGRAM for location ") + CoreStrg(n), 1);
    return false;
  }
  Header h;
  {
    CoreSpin::Guard g(lock_);
    Location& l = locations_[static_cast<size_t>(n)];
    l.used = true;
    l.headerPending = false;
    l.unavailable = false;
    // File name, packed flag and paths stay as they were; only the display fields come from the
    // stored text.
    headerFromProgram(l, *program);
    l.document = std::move(doc);
    h = l;
  }
  headersChanged();
  if (writeCacheFile) {
    writeCache(h);
  } else if (cacheWritable(h)) {
    // Without writeCacheFile an existing cache file is removed, and only where cacheWritable
    // holds, so a program file is never removed in its place.
    std::remove(CoreFnam::resolve(cachePath(h.fileName).text()).c_str());
  }
  return true;
}

bool CoreLibr::loadDocument(int32_t n) {
  const Header old = snapshot(n);
  if (!old.used) return false;
  Header h;
  std::unique_ptr<CoreXmld> doc;
  // The file is read outside the lock; the location is checked again below before anything is
  // written.
  if (!readProgramFile(old.fileName, h, doc)) return false;
  {
    CoreSpin::Guard g(lock_);
    Location& l = locations_[static_cast<size_t>(n)];
    // The location was cleared or given another file while the file was read, so the read result
    // is dropped.
    if (!l.used || !(l.fileName == old.fileName)) return false;  // changed meanwhile
    // Another caller loaded a document meanwhile; that one is kept and the read one discarded.
    if (l.document) return true;
    // The header as the file has it now (a header taken from a cache is replaced).
    static_cast<Header&>(l) = h;
    l.document = std::move(doc);
  }
  headersChanged();
  return true;
}

CoreStrg CoreLibr::programText(int32_t n) {
  // "0" stands for no program, both for an unused location and for one whose document cannot be
  // read.
  if (!used(n)) return CoreStrg("0");
  if (!hasDocument(n) && !loadDocument(n)) return CoreStrg("0");
  CoreSpin::Guard g(lock_);
  const Location& l = locations_[static_cast<size_t>(n)];
  // Checked again under the lock, since the location may have been cleared after the document was
  // loaded.
  if (!l.used || !l.document) return CoreStrg("0");
  return l.document->serialize(false, false);
}

CoreStrg CoreLibr::fileName(int32_t n, bool withBasePath) const {
  const Header h = snapshot(n);
  if (!h.used) return CoreStrg("0");
  if (!withBasePath) return h.fileName;
  // Without a found path the data folder is assumed.
  return h.programFilePath.empty() ? folders_.dataFolder + h.fileName : h.programFilePath;
}

CoreStrg CoreLibr::vectorFileName(int32_t n, bool withBasePath) const {
  const Header h = snapshot(n);
  // A vector name of "0" means none and is answered as "0" even with a base path.
  if (!h.used || h.vectorFileName == "0") return CoreStrg("0");
  return withBasePath ? folders_.vectorFolder + h.vectorFileName : h.vectorFileName;
}

// ---- banks ----

void CoreLibr::setSetupText(const CoreStrg& text) {
  CoreSpin::Guard g(lock_);
  setupText_ = text;
}

bool CoreLibr::readBank(const CoreStrg& file, int32_t bank, bool clearFirst) {
  if (bank < 0 || bank >= kBanks) return false;
  // Entries go into free locations from the bank's start on; entries that do not fit go on into
  // the following locations, past the bank's end, until the library is full.
  setFillCursor(bank * kBankSize);
  if (clearFirst) clearBank(bank);
  CoreStrg text;
  // The file name "0" reads the setup text kept in memory, the boot listing from writeBootListing.
  if (file.trim() == "0") {
    CoreSpin::Guard g(lock_);
    text = setupText_;
  } else {
    // Read again every time: the file may have been saved since it was last read.
    const int32_t id = fsys_->registerExact(file);
    // The file is cached afresh; only when that fails and no earlier copy is cached is the read
    // abandoned with loadAfterRead_ at -1.
    if (!fsys_->cacheFile(id, false) && !fsys_->isCached(id)) {
      CoreLogr::fileError(file, 1);
      CoreSpin::Guard g(lock_);
      loadAfterRead_ = -1;
      return false;
    }
    text = fsys_->textOf(id);
    // Every item with the bank file's extension is released from the owned file system only.
    if (ownFsys_) ownFsys_->release(file.extension());  // read afresh next time anyway
  }
  CoreXmld doc;
  CoreXnod* root = parseQuietly(doc, text);
  const bool ok = takeBank(root ? root->findChild(kSetup) : nullptr, bank);
  if (!ok) CoreLogr::error(CoreStrg("bank holds no SETUP: ") + file, 1);
  return ok;
}

bool CoreLibr::readBankText(const CoreStrg& text, int32_t bank, bool clearFirst) {
  if (bank < 0 || bank >= kBanks) return false;
  setFillCursor(bank * kBankSize);
  if (clearFirst) clearBank(bank);
  CoreXmld doc;
  CoreXnod* root = parseQuietly(doc, text);
  // As readBank, but the SETUP comes from the given text and failures are not logged.
  return takeBank(root ? root->findChild(kSetup) : nullptr, bank);
}

// The bank number is not used here: placement follows the fill cursor that readBank or
// readBankText set before.
bool CoreLibr::takeBank(const CoreXnod* setup, int32_t /*bank*/) {
  {
    CoreSpin::Guard g(lock_);
    // Reset first, so a SETUP that fails or marks no LOAD leaves -1.
    loadAfterRead_ = -1;
  }
  if (!setup) return false;
  const int32_t count = setup->countChildren(kProgram);
  std::vector<CoreStrg> files;
  files.reserve(static_cast<size_t>(count));
  PoolInts sequence(pool_, count);
  PoolInts load(pool_, count);
  // k < count keeps the pool lists within what was allocated.
  for (int32_t i = 0, k = 0; i < setup->childCount() && k < count; ++i) {
    const CoreXnod* p = setup->child(i);
    if (!(p->name().key() == kProgram)) continue;
    files.push_back(p->readText(CoreStrg("FILENAME")));
    // A missing SEQUENCE reads as 0, so such entries are placed first.
    sequence[k] = p->readIntegerOr(CoreStrg("SEQUENCE"), 0);
    load[k] = p->readIntegerOr(CoreStrg("LOAD"), 0);
    ++k;
  }
  // Each position in turn is exchanged with every later entry of smaller SEQUENCE.
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = i + 1; j < count; ++j)
      if (sequence[j] < sequence[i]) {
        // E.g. SEQUENCE 5, 2, 3: position 0 takes 2 (giving 2, 5, 3), position 1 then takes 3,
        // leaving 2, 3, 5; the three lists are swapped together so each file keeps its values.
        std::swap(sequence[i], sequence[j]);
        std::swap(load[i], load[j]);
        std::swap(files[static_cast<size_t>(i)], files[static_cast<size_t>(j)]);
      }

  // SEQUENCE only orders the entries: they take consecutive free locations, so SEQUENCE 3 and 10
  // into an empty bank land at its first two locations.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = nextFreeLocation();
    // A full library stops the read; the remaining entries are dropped and the answer is still
    // true.
    if (n < 0) break;
    const CoreStrg& file = files[static_cast<size_t>(i)];
    Header h;
    std::unique_ptr<CoreXmld> doc;
    // A header from the cache comes without a document; the program file is read only when the
    // cache is off or not taken.
    bool ok = folders_.readHeaderCache && readCache(file, h);
    if (!ok) {
      CoreLogr::trace(CoreStrg("caching file ") + CoreStrg(i + 1) + "/" + CoreStrg(count) + ": " + file, 1, 2);
      ok = readProgramFile(file, h, doc);
      if (ok) writeCache(h);
    }
    if (!ok) {
      // Logged. The entry keeps its location, so the entries after it stay where the bank puts
      // them and a saved bank still lists it; it is read again when its program is asked for.
      h = Header{};
      h.used = true;
      h.unavailable = true;
      h.fileName = file;
      h.name = file;
      h.packed = isPacked(file);
      doc.reset();
    }
    // The lock is taken per entry, and headersChanged is called once after the loop.
    CoreSpin::Guard g(lock_);
    Location& l = locations_[static_cast<size_t>(n)];
    static_cast<Header&>(l) = h;
    l.document = std::move(doc);
    // Only a readable entry marked LOAD counts; when several are marked the last placed one wins.
    if (load[i] != 0 && ok) loadAfterRead_ = n;
  }
  headersChanged();
  return true;
}

CoreStrg CoreLibr::bankText(int32_t bank) const {
  auto root = std::make_unique<CoreXnod>(CoreStrg("ROOT"));
  CoreXnod* setup = root->addChild(CoreXnod::makeElement(kSetup));
  if (bank >= 0 && bank < kBanks) {
    CoreSpin::Guard g(lock_);
    for (int32_t n = bank * kBankSize; n < (bank + 1) * kBankSize; ++n) {
      const Location& l = locations_[static_cast<size_t>(n)];
      if (!l.used) continue;
      CoreXnod* p = setup->addChild(CoreXnod::makeElement(kProgram));
      // SEQUENCE is the absolute location number, so reading the bank back restores the order of
      // its entries.
      p->setValueAtPath({CoreStrg("SEQUENCE")}, CoreXnod::makeInteger(n));
      p->setValueAtPath({CoreStrg("FILENAME")}, textLeaf(l.fileName));
    }
  }
  return CoreXmld::serializeNode(*root, true, false);
}

bool CoreLibr::saveBank(int32_t bank, const CoreStrg& file) {
  if (bank < 0 || bank >= kBanks) return false;
  // Bank files are saved in the setup folder, with missing folders made first.
  const CoreStrg path = folders_.setupFolder + file;
  CoreFsys::makeFolders(path);
  if (!CoreXmld::saveFile(path, bankText(bank))) {
    CoreLogr::fileError(path, 1);
    return false;
  }
  return true;
}

// ---- the host chunk ----

CoreStrg CoreLibr::chunkText() {
  // Packs the current location for the host: SELECTEDPROGRAM, the packed flag and, for a used
  // location, a copy of its PROGRAM with SEQUENCE, ORIGINALFILENAME and VECTORFILENAME put in;
  // kNoChunk when the document cannot be had.
  const int32_t n = currentLocation();
  if (used(n) && !hasDocument(n) && !loadDocument(n)) return CoreStrg(kNoChunk);
  auto root = std::make_unique<CoreXnod>(CoreStrg("ROOT"));
  CoreXnod* setup = root->addChild(CoreXnod::makeElement(kSetup));
  setup->setValueAtPath({CoreStrg("SELECTEDPROGRAM")}, CoreXnod::makeReal(n));
  {
    CoreSpin::Guard g(lock_);
    const Location& l = locations_[static_cast<size_t>(n)];
    setup->setValueAtPath({CoreStrg(kPackedTag)}, CoreXnod::makeInteger(l.packed ? 1 : 0));
    if (l.used) {
      const CoreXnod* program = l.document && l.document->root()
                                    ? l.document->root()->findChild(kProgram)
                                    : nullptr;
      if (!program) return CoreStrg(kNoChunk);
      CoreXnod* copy = setup->addChild(program->clone());
      // putValue keeps elements already in the program where they stand; takeChunk removes
      // SEQUENCE and ORIGINALFILENAME again but keeps VECTORFILENAME.
      putValue(*copy, CoreStrg("SEQUENCE"), CoreStrg(n));
      putValue(*copy, CoreStrg("ORIGINALFILENAME"), l.fileName);
      putValue(*copy, CoreStrg("VECTORFILENAME"), l.vectorFileName);
    }
  }
  return CoreXmld::serializeNode(*root, false, false);
}

int32_t CoreLibr::takeChunk(const CoreStrg& text) {
  if (text.trim() == kNoChunk) return -1;
  CoreXmld chunk;
  CoreXnod* root = parseQuietly(chunk, text);
  const CoreXnod* setup = root ? root->findChild(kSetup) : nullptr;
  if (!setup) return chunkRefused("holds no SETUP", text);
  // A value of "0" reads as absent through readIntegerOr, so presence is asked separately.
  const CoreStrg selectedTag("SELECTEDPROGRAM"), sequenceTag("SEQUENCE");
  // An absent SELECTEDPROGRAM gives -1, which no location check accepts.
  const int32_t selected = setup->findChild(selectedTag) ? setup->readIntegerOr(selectedTag, 0) : -1;
  const CoreXnod* program = setup->findChild(kProgram);
  // A chunk without a program only selects a location that is already used.
  if (!program) {
    if (!used(selected)) return chunkRefused("selects no used location", text);
    setCurrentLocation(selected);
    return selected;
  }
  // SEQUENCE names the location; when it is absent or invalid the selection is used, e.g. no
  // SEQUENCE and SELECTEDPROGRAM 7 gives location 7.
  int32_t n = program->findChild(sequenceTag) ? program->readIntegerOr(sequenceTag, 0) : selected;
  if (!valid(n)) n = selected;
  if (!valid(n)) return chunkRefused("names no location", text);

  Header h;
  h.used = true;
  h.fileName = program->readText(CoreStrg("ORIGINALFILENAME"));
  if (h.fileName.empty()) h.fileName = CoreStrg(kDummyFile);
  // The chunk's packed flag wins over the extension, so a program keeps its kind even when its
  // file name does not show it.
  h.packed = setup->findChild(CoreStrg(kPackedTag)) ? setup->readInteger(CoreStrg(kPackedTag)) != 0
                                                     : isPacked(h.fileName);
  headerFromProgram(h, *program);
  const CoreStrg folder = locateProgram(h.fileName);
  // The text came with the chunk, so a loose program need not be found to be used and saved.
  if (!folder.empty())
    h.programFilePath = folder + h.fileName;
  else if (!h.packed)
    h.programFilePath = folders_.programFolder + h.fileName;

  // The location's document is the chunk's program without the chunk's own bookkeeping.
  auto holder = std::make_unique<CoreXnod>(CoreStrg("ROOT"));
  CoreXnod* copy = holder->addChild(program->clone());
  for (const char* tag : {"SEQUENCE", "ORIGINALFILENAME"})
    while (copy->findChild(CoreStrg(tag))) copy->removePath({CoreStrg(tag)});
  auto doc = std::make_unique<CoreXmld>();
  doc->setRoot(std::move(holder));

  {
    CoreSpin::Guard g(lock_);
    Location& l = locations_[static_cast<size_t>(n)];
    // The location is replaced wholesale and made current; no cache file is written for a chunk.
    static_cast<Header&>(l) = h;
    l.document = std::move(doc);
    current_ = n;
  }
  headersChanged();
  return n;
}

bool CoreLibr::keepChunkProgram(int32_t n, const CoreStrg& programText) {
  if (!valid(n)) return false;
  auto doc = std::make_unique<CoreXmld>();
  CoreXnod* root = parseQuietly(*doc, programText);
  const CoreXnod* program = root ? root->findChild(kProgram) : nullptr;
  if (!program) return false;
  {
    CoreSpin::Guard g(lock_);
    Location& l = locations_[static_cast<size_t>(n)];
    // Only a used location takes the text; its file name, packed flag and paths are kept.
    if (!l.used) return false;
    l.headerPending = false;
    headerFromProgram(l, *program);
    l.document = std::move(doc);
  }
  headersChanged();
  return true;
}

int32_t CoreLibr::writeChunk(const CoreStrg& text, char* block, int32_t size) {
  // Answers the bytes written including the closing NUL, or 0 when nothing was written.
  if (!block || size <= 0) return 0;
  int32_t length = text.length();
  const char* bytes = text.text();
  // E.g. a 10-byte text fits a block of 11 and answers 11; in a block of 10 kNoChunk is written
  // instead, and 0 is answered when not even that fits.
  if (length + 1 > size) {
    bytes = kNoChunk;
    length = static_cast<int32_t>(std::strlen(kNoChunk));
    if (length + 1 > size) return 0;
  }
  std::memcpy(block, bytes, static_cast<size_t>(length));
  block[length] = '\0';
  return length + 1;
}

// ---- boot listing ----

int32_t CoreLibr::writeBootListing() {
  std::vector<CoreStrg> known;
  {
    CoreSpin::Guard g(lock_);
    // Names already in a location are compared by key of their file name part, so a program in a
    // bank is not listed again.
    for (const auto& l : locations_)
      if (l.used) known.push_back(l.fileName.fileName(false).key());
  }
  auto root = std::make_unique<CoreXnod>(CoreStrg("ROOT"));
  CoreXnod* setup = root->addChild(CoreXnod::makeElement(kSetup));
  int32_t listed = 0;
  for (const CoreStrg& file : CoreFsys::listFolder(folders_.programFolder, CoreStrg("*.*"), CoreStrg("0"))) {
    const CoreStrg ext = file.extension();
    if (!(ext == ".KRP") && !(ext == ".XML")) continue;
    // Names starting with '~' are skipped, the listing included.
    if (file.at(0) == '~') continue;  // the listing itself and other working files
    bool taken = false;
    for (const CoreStrg& k : known) taken = taken || k == file.key();
    if (taken) continue;
    CoreXnod* p = setup->addChild(CoreXnod::makeElement(kProgram));
    // SEQUENCE counts only listed files, so the listing fills a bank in folder order.
    p->setValueAtPath({CoreStrg("SEQUENCE")}, CoreXnod::makeInteger(listed));
    p->setValueAtPath({CoreStrg("FILENAME")}, textLeaf(file));
    ++listed;
  }
  // Kept in memory first: an installation whose setup folder cannot be written (read-only) still
  // reads the listing into its bank from there.
  const CoreStrg text = CoreXmld::serializeNode(*root, true, true);
  setSetupText(text);
  const CoreStrg path = folders_.setupFolder + kBootListing;
  CoreFsys::makeFolders(path);
  if (!CoreXmld::saveFile(path, text)) {
    CoreLogr::error(CoreStrg("boot listing cannot be saved, it is read from memory instead: ") + path,
                    1);
    // -1 reports only the failed file write; the in-memory listing is already set and readBank can
    // use it with the file name "0".
    return -1;
  }
  return listed;
}

// ---- save ----

bool CoreLibr::saveProgram(int32_t n, const CoreStrg& folder, const CoreStrg& currentText,
                           CoreFsys* engineFiles) {
  const Header h = snapshot(n);
  if (!h.used || h.fileName.empty()) return false;
  // A folder of "0" saves into the program folder.
  const CoreStrg dir = folder.trim() == "0" ? folders_.programFolder : folder;
  CoreLogr::trace(CoreStrg("save program ") + CoreStrg(n) + ": " + dir + h.fileName, 1, 2);
  // Every input first: kernels released after the load come back from their archives. A save
  // that could not write all of them writes nothing, so no archive loses its kernels.
  if (engineFiles && !engineFiles->fetchAgain(CoreStrg(".WAV"))) {
    CoreLogr::error(CoreStrg("program not saved, its kernels cannot be read again: ") + dir +
                        h.fileName,
                    1);
    return false;
  }
  const auto bytes = static_cast<int32_t>(currentText.length());
  bool ok = true;
  if (h.packed) {
    // Both archives are written beside their files and replace them only when both are whole.
    CoreFsys archive(pool_);
    archive.setBaseFolder(dir);
    const int32_t id = archive.registerExact(h.fileName.fileName(false).changeExtension(CoreStrg(".XML")));
    CoreSave program(CoreFsys::archiveFileName(dir + h.fileName));
    std::unique_ptr<CoreSave> vectors;
    if (engineFiles && !(h.vectorFileName == "0"))
      vectors = std::make_unique<CoreSave>(CoreFsys::archiveFileName(dir + h.vectorFileName));
    // The chain stops at the first failure, so no commit runs unless every item was written; the
    // vector archive is written only with the engine's files and a vector file name other than
    // "0".
    ok = archive.setData(id, currentText.text(), bytes, CoreStrg("")) && program.opened() &&
         archive.writeArchive(program) &&
         (!vectors || (vectors->opened() && engineFiles->writeArchive(*vectors))) &&
         program.commit() && (!vectors || vectors->commit());
  } else {
    CoreFsys own(pool_);
    CoreFsys* files = engineFiles ? engineFiles : &own;
    const CoreStrg savedBase = files->baseFolder();
    // The engine's file system is pointed at the target folder only for this save; its base folder
    // is restored after, whether or not the save worked.
    files->setBaseFolder(dir);
    const int32_t id = files->registerExact(h.fileName);
    // unpack writes the loose items of the file system to files in its base folder.
    ok = files->setData(id, currentText.text(), bytes, CoreStrg("")) && files->unpack(true);
    files->setBaseFolder(savedBase);
  }
  if (!ok) CoreLogr::error(CoreStrg("program not saved: ") + dir + h.fileName, 1);
  return ok;
}

int32_t CoreLibr::saveNewVersion(const CoreStrg& name, const CoreStrg& currentText,
                                 CoreFsys* engineFiles) {
  const int32_t from = currentLocation();
  const Header old = snapshot(from);
  if (!old.used || old.fileName.empty()) return -1;
  int32_t n = -1;
  {
    CoreSpin::Guard g(lock_);
    // Looks at every other location once, starting after the current one and wrapping, and never
    // takes location 0; e.g. from the last location the search goes 1, 2, and on.
    for (int32_t i = 1, k = from; i < kLocations; ++i) {
      k = k + 1 >= kLocations ? 0 : k + 1;
      if (k != 0 && !locations_[static_cast<size_t>(k)].used) {
        n = k;
        break;
      }
    }
  }
  if (n < 0) {
    CoreLogr::error(CoreStrg("save new version: no free location"), 1);
    return -1;
  }
  // A file name of its own, so the old version's file stays as it is.
  CoreStrg file = old.fileName.nextNumberedName();
  // Numbered names are tried until one is not found in any program folder, up to 1000 tries.
  for (int32_t tries = 0; tries < 1000 && !locateProgram(file).empty(); ++tries)
    file = file.nextNumberedName();

  // The running text under the new name.
  CoreXmld doc;
  CoreXnod* root = parseQuietly(doc, currentText);
  CoreXnod* program = root ? root->findChild(kProgram) : nullptr;
  if (!program) return -1;
  // The new version carries the given display name inside its program text.
  putValue(*program, CoreStrg("NAME"), name);
  const CoreStrg text = doc.serialize(false, false);

  {
    CoreSpin::Guard g(lock_);
    Location& l = locations_[static_cast<size_t>(n)];
    clearRecord(l);
    // The new location takes the old header under the new file name, with its path in the program
    // folder.
    static_cast<Header&>(l) = old;
    l.fileName = file;
    l.headerPending = false;
    l.programFilePath = folders_.programFolder + file;
  }
  headersChanged();
  // The old location is read back from its file, so the edits belong only to the new version.
  readProgramHeader(from, old.fileName);  // the old location returns to its saved state
  setCurrentLocation(n);
  // storeProgram takes the display fields from the renamed text and writes the new version's
  // cache.
  if (!storeProgram(n, text, true)) return -1;
  // A failed file save is logged, but the new location is kept and answered.
  if (!saveProgram(n, CoreStrg("0"), text, engineFiles))
    CoreLogr::error(CoreStrg("save new version: program not saved ") + file, 1);
  return n;
}

// ---- category tree ----

void CoreLibr::rebuildCategories(const std::function<CoreStrg(const CoreStrg&)>& displayName) {
  auto top = std::make_unique<CoreXnod>(CoreStrg("ROOT"));
  // The lock is held for the whole rebuild, including the displayName calls.
  CoreSpin::Guard g(lock_);
  for (int32_t n = 0; n < kLocations; ++n) {
    const Location& l = locations_[static_cast<size_t>(n)];
    if (!l.used) continue;
    CoreXnod* node = top.get();
    for (const CoreStrg* level : {&l.category, &l.subCategory1, &l.subCategory2}) {
      // Empty levels are skipped, so a program with only SUBCATEGORY1 set hangs directly under the
      // top level.
      if (level->empty()) continue;
      CoreXnod* child = nullptr;
      for (int32_t i = 0; i < node->childCount() && !child; ++i)
        if (!node->child(i)->isText() && node->child(i)->name().sameKey(*level)) child = node->child(i);
      node = child ? child : node->addChild(CoreXnod::makeElement(*level));
    }
    // Each leaf reads as the location number, " - " and the program name, e.g. "12 - Strings".
    node->addChild(std::make_unique<CoreXnod>(CoreStrg(n) + " - " + l.name));
  }
  // The top level in byte order of the display names: each position in turn is exchanged with
  // every later child that orders before it.
  std::vector<std::unique_ptr<CoreXnod>> children;
  std::vector<CoreStrg> shown;
  while (top->childCount() > 0) {
    children.push_back(top->removeChild(0));
    CoreStrg d = displayName ? displayName(children.back()->name()) : CoreStrg("");
    // A category without a display name is ordered by its own name.
    shown.push_back(d.empty() ? children.back()->name() : d);
  }
  // Only the top level is ordered; lower levels keep the order in which locations first named
  // them.
  for (size_t i = 0; i < children.size(); ++i)
    for (size_t j = i + 1; j < children.size(); ++j)
      if (std::strcmp(shown[j].text(), shown[i].text()) < 0) {
        std::swap(children[i], children[j]);
        std::swap(shown[i], shown[j]);
      }
  for (auto& c : children) top->addChild(std::move(c));
  categories_ = std::move(top);
}

const CoreXnod* CoreLibr::categoryNode(const std::vector<int32_t>& path) const {
  const CoreXnod* node = categories_.get();
  for (int32_t index : path) {
    // An index of -1 ends the path early and the node reached so far is answered; with no tree
    // built the answer is null.
    if (!node || index == -1) break;
    node = node->child(index);
  }
  return node;
}
