/*
 * Keeps a table of named items, each either an open file under baseFolder_ or a byte block from
 * the pool, and moves them to and from archives. An archive is a 44-byte header (8-byte signature,
 * 32-byte version text, 4-byte little-endian data size), the item data, then a text index whose
 * TOC lists ITEM entries with ENTRY, ADDRESS and DIM. Items are reached by id through byId_ and by
 * key through byName_, both holding indexes into items_. Each item records the archive it came
 * from, so release can free its block, fetchAgain can reload it, and writeArchive and unpack
 * refuse to work around items that are gone. The static helpers at the end work on the file system
 * directly, outside the item table.
 */
#include "docstore/CoreFsys.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/CoreAnsx.h"
#include "base/CoreFnam.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreSave.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Opens a path through the name resolver; a folder is not a file, whatever the C library says.
FILE* openPath(const std::string& path, const char* mode) {
  // fopen can succeed on a directory on some systems, so fstat rejects it here and every caller
  // sees only files.
  FILE* f = std::fopen(CoreFnam::resolve(path).c_str(), mode);
  if (!f) return nullptr;
  struct stat st;
  if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

bool opensForReading(const std::string& path) {
  FileHandle f(openPath(path, "rb"));
  return f != nullptr;
}

// The size of an open regular file; -1 for anything else (pipes, devices).
int64_t regularSize(FILE* f) {
  struct stat st;
  if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The bytes of an archive: an open file or a cached block. Every read is checked against the
// real size, so nothing an index says can make it read or allocate beyond it.
class ArchiveSource {
 public:
  ArchiveSource(const uint8_t* data, int64_t size) : data_(data), file_(nullptr), size_(size) {}
  ArchiveSource(FILE* file, int64_t size) : data_(nullptr), file_(file), size_(size) {}

  int64_t size() const { return size_; }

  bool readAt(int64_t offset, void* destination, int64_t count) const {
    // Written so that offset + count cannot overflow: count is compared with the room left after
    // offset.
    if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset) return false;
    if (count == 0) return true;
    if (data_) {
      std::memcpy(destination, data_ + offset, static_cast<size_t>(count));
      return true;
    }
    // File reads seek every time, so the source keeps no position of its own between reads.
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(destination, 1, static_cast<size_t>(count), file_) ==
           static_cast<size_t>(count);
  }

 private:
  const uint8_t* data_;
  FILE* file_;
  int64_t size_;
};

bool hasElementValue(const CoreXnod& item, const char* tag) {
  const CoreXnod* e = item.findChild(CoreStrg(tag));
  // An element counts as present only with a child, so an empty "<ADDRESS/>" makes the entry
  // incomplete.
  return e && e->childCount() > 0;
}

// Reads the header and the index of an archive into info; false with info.error set when the
// archive is not one or contradicts its own size.
bool readIndex(const ArchiveSource& source, CoreFsys::ArchiveInfo& info) {
  info = CoreFsys::ArchiveInfo();
  info.fileSize = source.size();
  unsigned char header[CoreFsys::kHeaderSize];
  if (source.size() < CoreFsys::kHeaderSize || !source.readAt(0, header, sizeof header)) {
    info.error = CoreStrg("header too short (") + CoreStrg::fromLong(static_cast<long>(source.size())) +
                 " bytes, 44 needed)";
    return false;
  }
  if (std::memcmp(header, CoreFsys::kSignature, 8) != 0) {
    info.error = "not an archive (bad signature)";
    return false;
  }
  char version[33] = {};
  std::memcpy(version, header + 8, 32);
  info.version = CoreStrg(static_cast<const char*>(version));
  // Bytes 40 to 43 hold the data size, least significant first; writeArchive stores it the same
  // way.
  const uint32_t d = static_cast<uint32_t>(header[40]) | static_cast<uint32_t>(header[41]) << 8 |
                     static_cast<uint32_t>(header[42]) << 16 |
                     static_cast<uint32_t>(header[43]) << 24;
  info.dataSize = d;
  // The index starts right after the data; with d = 100 it is read from byte 144 to the end of the
  // file.
  const int64_t indexAt = CoreFsys::kHeaderSize + static_cast<int64_t>(d);
  if (indexAt > source.size()) {
    info.error = CoreStrg("item data of ") + CoreStrg::fromULong(d) +
                 " bytes runs past the end of the file (" +
                 CoreStrg::fromLong(static_cast<long>(source.size())) + " bytes)";
    return false;
  }
  std::string indexBytes(static_cast<size_t>(source.size() - indexAt), '\0');
  if (!source.readAt(indexAt, indexBytes.data(), static_cast<int64_t>(indexBytes.size()))) {
    info.error = "index cannot be read";
    return false;
  }
  CoreXmld document;
  try {
    document.parseText(indexBytes.data(), indexBytes.size());
  } catch (const CoreAnsx&) {
    info.error = "index is not a readable document";
    return false;
  }
  const CoreXnod* toc = document.root() ? document.root()->findChild(CoreStrg("TOC")) : nullptr;
  if (!toc) {
    info.error = "index has no TOC";
    return false;
  }
  info.indexText = document.serialize(true, false);
  for (int32_t i = 0; i < toc->childCount(); ++i) {
    const CoreXnod& item = *toc->child(i);
    if (!(item.name().key() == "ITEM")) continue;
    CoreFsys::ArchiveEntry e;
    e.name = item.readText(CoreStrg("ENTRY"));
    e.address = item.readInteger(CoreStrg("ADDRESS"));
    e.size = item.readInteger(CoreStrg("DIM"));
    e.complete = !e.name.empty() && hasElementValue(item, "ADDRESS") && hasElementValue(item, "DIM");
    // Addresses are relative to the start of the data, and the sum is taken in 64 bits; address 90
    // with size 20 fails when dataSize is 100.
    e.inData = e.complete && e.address >= 0 && e.size >= 0 &&
               static_cast<int64_t>(e.address) + e.size <= info.dataSize;
    info.entries.push_back(std::move(e));
  }
  return true;
}

CoreStrg describe(const CoreFsys::ArchiveEntry& e) {
  if (!e.complete)
    return CoreStrg("entry '") + e.name + "' lacks its name, ADDRESS or DIM";
  return CoreStrg("entry '") + e.name + "' (address " + CoreStrg(e.address) + ", size " +
         CoreStrg(e.size) + ") lies outside the item data";
}

}  // namespace

CoreFsys::CoreFsys(CorePool* pool) : pool_(pool) {
  if (!pool_) {
    ownPool_ = std::make_unique<CorePool>();
    pool_ = ownPool_.get();
  }
}

CoreFsys::~CoreFsys() { clear(); }

// ---- item table ----

CoreFsys::Item* CoreFsys::item(int32_t id) {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : items_[static_cast<size_t>(found->second)].get();
}

const CoreFsys::Item* CoreFsys::item(int32_t id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : items_[static_cast<size_t>(found->second)].get();
}

int32_t CoreFsys::append(const CoreStrg& key) {
  // Reserved once, on the first item.
  if (items_.empty()) items_.reserve(10000);
  // Identifiers count up and wrap to 0; one still in use after a wrap is passed over.
  int32_t id = nextId_;
  while (byId_.count(id)) id = id == INT32_MAX ? 0 : id + 1;
  nextId_ = id == INT32_MAX ? 0 : id + 1;
  auto it = std::make_unique<Item>();
  it->id = id;
  it->name = key;
  const int32_t index = static_cast<int32_t>(items_.size());
  items_.push_back(std::move(it));
  // Names are stored by their key(); findItem and registerExact look up by key as well.
  byName_.emplace(key.str(), index);
  byId_[id] = index;
  return id;
}

int32_t CoreFsys::findItem(const CoreStrg& name) const {
  const CoreStrg key = name.key();
  const auto exact = byName_.find(key.str());
  if (exact != byName_.end()) return items_[static_cast<size_t>(exact->second)]->id;
  // A short name finds an item stored under a longer path ("VOX.WAV" in "LEAD VOX.WAV") and
  // the other way round; an empty name finds only an item named "".
  if (key.empty()) return -1;
  for (const auto& it : items_)
    if (!it->name.empty() && (it->name.contains(key) || key.contains(it->name))) return it->id;
  return -1;
}

int32_t CoreFsys::registerItem(const CoreStrg& name, bool reuse) {
  if (reuse) {
    const int32_t id = findItem(name);
    if (id >= 0) return id;
  }
  // Without reuse a new item is always appended, even when the name is already taken.
  return append(name.key());
}

int32_t CoreFsys::registerExact(const CoreStrg& name) {
  const CoreStrg key = name.key();
  const auto exact = byName_.find(key.str());
  // Unlike registerItem this never matches by containment, so distinct names get distinct items.
  if (exact != byName_.end()) return items_[static_cast<size_t>(exact->second)]->id;
  return append(key);
}

CoreStrg CoreFsys::nameOf(int32_t index, int32_t* id) const {
  if (index < 0 || index >= itemCount()) {
    if (id) *id = -1;
    return CoreStrg("");
  }
  const Item& it = *items_[static_cast<size_t>(index)];
  if (id) *id = it.id;
  return it.name;
}

std::string CoreFsys::pathOf(const Item& it) const { return baseFolder_.str() + it.name.str(); }

void CoreFsys::closeFile(Item& it) {
  if (it.file) std::fclose(it.file);
  it.file = nullptr;
  it.open = false;
}

void CoreFsys::dropData(Item& it) {
  // The block goes back to the pool; the source archive is kept, which is how fetchAgain and
  // writeArchive recognise an item released from an archive.
  if (it.data) pool_->release(it.data);
  it.data = nullptr;
  it.size = 0;
  it.cached = false;
  it.position = 0;
}

void CoreFsys::adopt(Item& it, uint8_t* block, int32_t size, const CoreStrg& sourceArchive) {
  // A block already held is returned to the pool before the new one takes its place.
  if (it.data) pool_->release(it.data);
  it.data = block;
  it.size = size;
  it.cached = true;
  it.position = 0;
  it.sourceArchive = sourceArchive;
}

bool CoreFsys::cacheFile(int32_t id, bool skipIfCached) {
  Item* it = item(id);
  if (!it || (skipIfCached && it->cached)) return false;
  FileHandle f(openPath(pathOf(*it), "rb"));
  if (!f) return false;
  const int64_t size = regularSize(f.get());
  // Pipes and devices give -1 and are refused. So are sizes that leave no room for the pool's
  // slack within int32_t.
  if (size < 0 || size > INT32_MAX - CorePool::kSlack) {
    CoreLogr::error(CoreStrg("file cannot be held in memory: ") + it->name, 1);
    return false;
  }
  auto* block = static_cast<uint8_t*>(
      pool_->allocate(CorePool::kByte, static_cast<int32_t>(size), "FSYS", "setit"));
  // A short read keeps only the bytes that arrived as the item's size.
  const size_t got = std::fread(block, 1, static_cast<size_t>(size), f.get());
  adopt(*it, block, static_cast<int32_t>(got), it->sourceArchive);
  return true;
}

bool CoreFsys::setData(int32_t id, const void* bytes, int32_t size, const CoreStrg& sourceArchive) {
  Item* it = item(id);
  // A size of 0 is accepted with a null pointer and gives an empty cached item.
  if (!it || size < 0 || (size > 0 && !bytes)) return false;
  closeFile(*it);
  auto* block = static_cast<uint8_t*>(pool_->allocate(CorePool::kByte, size, "FSYS", "setit"));
  if (size > 0) std::memcpy(block, bytes, static_cast<size_t>(size));
  adopt(*it, block, size, sourceArchive);
  return true;
}

CoreStrg CoreFsys::textOf(int32_t id) const {
  const Item* it = item(id);
  if (!it || !it->cached) return CoreStrg("");
  std::string text;
  text.reserve(static_cast<size_t>(it->size));
  for (int32_t i = 0; i < it->size; ++i)
    if (it->data[i] != 0) text.push_back(static_cast<char>(it->data[i]));
  return CoreStrg(std::string_view(text));
}

const uint8_t* CoreFsys::dataOf(int32_t id) const {
  const Item* it = item(id);
  return (it && it->cached) ? it->data : nullptr;
}

int32_t CoreFsys::sizeOf(int32_t id) const {
  const Item* it = item(id);
  return (it && it->cached) ? it->size : 0;
}

bool CoreFsys::isCached(int32_t id) const {
  const Item* it = item(id);
  return it && it->cached;
}

CoreStrg CoreFsys::sourceOf(int32_t id) const {
  const Item* it = item(id);
  return it ? it->sourceArchive : CoreStrg("");
}

bool CoreFsys::open(int32_t id, const char* mode) {
  Item* it = item(id);
  if (!it) return false;
  // A cached item needs no file; opening only rewinds it, whatever the mode.
  if (it->cached) {
    it->position = 0;
    return true;
  }
  closeFile(*it);
  it->mode = CoreStrg(mode ? mode : "rb");
  it->file = openPath(pathOf(*it), it->mode.text());
  it->open = it->file != nullptr;
  return it->open;
}

// Answers 1 only when all size bytes were read, 0 otherwise, for cached and file items alike; a
// size of 0 answers 1 only on a cached item not at its end.
int32_t CoreFsys::read(int32_t id, void* buffer, int32_t size) {
  Item* it = item(id);
  if (!it || size < 0 || (size > 0 && !buffer)) return 0;
  if (it->cached) {
    if (it->position >= it->size) return 0;
    const int32_t left = it->size - it->position;
    if (size <= left) {
      if (size > 0) std::memcpy(buffer, it->data + it->position, static_cast<size_t>(size));
      it->position += size;
      return 1;
    }
    // The block runs past the end: what is there, then zeros; incomplete, like a file read.
    std::memcpy(buffer, it->data + it->position, static_cast<size_t>(left));
    std::memset(static_cast<char*>(buffer) + left, 0, static_cast<size_t>(size - left));
    it->position = it->size;
    return 0;
  }
  if (!it->open || size == 0) return 0;
  return std::fread(buffer, static_cast<size_t>(size), 1, it->file) == 1 ? 1 : 0;
}

int32_t CoreFsys::seek(int32_t id, int32_t offset, int32_t origin) {
  Item* it = item(id);
  if (!it || origin < 0 || origin > 2) return -1;
  if (it->cached) {
    // Origins are 0 start, 1 current, 2 end, with "end" the last byte. On a 10-byte block,
    // seek(id, -2, 2) lands on 7, and seek(id, 0, 1) at the end is refused.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? it->position : int64_t{it->size} - 1;
    const int64_t target = base + offset;
    // A target before the start would make later reads copy from outside the data.
    if (target < 0 || target >= it->size) return -1;
    it->position = static_cast<int32_t>(target);
    return 0;
  }
  if (!it->open) return -1;
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return std::fseek(it->file, offset, whence) == 0 ? 0 : -1;
}

bool CoreFsys::atEnd(int32_t id) const {
  const Item* it = item(id);
  if (!it) return false;
  if (it->cached) return it->position >= it->size;
  return !it->open || std::feof(it->file) != 0;
}

void CoreFsys::close(int32_t id) {
  if (Item* it = item(id)) closeFile(*it);
}

void CoreFsys::release(const CoreStrg& extension) {
  const CoreStrg wanted = extension.key();
  for (auto& it : items_) {
    // Only cached items with the extension are dropped; their table entries and ids stay, so later
    // calls can still find them by name.
    if (!it->cached || !(it->name.extension() == wanted)) continue;
    closeFile(*it);
    dropData(*it);
  }
}

bool CoreFsys::fetchAgain(const CoreStrg& extension) {
  const CoreStrg wanted = extension.key();
  std::vector<CoreStrg> archives;
  for (const auto& it : items_) {
    if (it->cached || it->sourceArchive.empty() || !(it->name.extension() == wanted)) continue;
    if (std::find(archives.begin(), archives.end(), it->sourceArchive) == archives.end())
      archives.push_back(it->sourceArchive);
  }
  bool ok = true;
  // skipCached keeps items that are still in memory from being overwritten by the archive's copy.
  for (const CoreStrg& a : archives) ok = loadArchive(a, CoreStrg("0"), true) && ok;
  // An archive that has changed since may no longer hold an item that came from it.
  for (const auto& it : items_)
    if (!it->cached && !it->sourceArchive.empty() && it->name.extension() == wanted) ok = false;
  return ok;
}

void CoreFsys::clear() {
  for (auto& it : items_) {
    // Files are closed and blocks returned before the table is emptied; the id counter is not
    // reset.
    closeFile(*it);
    dropData(*it);
  }
  items_.clear();
  byName_.clear();
  byId_.clear();
}

bool CoreFsys::available(const CoreStrg& name) {
  // Registers the name when nothing matches, so asking about a missing file leaves an uncached
  // item in the table.
  Item* it = item(registerItem(name));
  if (!it) return false;
  return it->cached || opensForReading(pathOf(*it));
}

// ---- archives ----

bool CoreFsys::fail(const CoreStrg& why) {
  lastError_ = why;
  CoreLogr::error(CoreStrg("archive ") + why, 1);
  return false;
}

bool CoreFsys::inspectArchive(const CoreStrg& path, ArchiveInfo& info) {
  info = ArchiveInfo();
  // Only reads the index; the item table is not touched.
  FileHandle f(openPath(path.str(), "rb"));
  if (!f) {
    info.error = "cannot be opened";
    return false;
  }
  const int64_t size = regularSize(f.get());
  if (size < 0) {
    info.error = "is not a regular file";
    return false;
  }
  return readIndex(ArchiveSource(f.get(), size), info);
}

bool CoreFsys::loadArchive(const CoreStrg& path, const CoreStrg& filter, bool skipCached,
                           CoreFsys* source) {
  // Set before anything can fail, so archivePath_ names the last archive tried even when loading
  // fails.
  archivePath_ = path;
  lastError_ = "";
  FileHandle file;
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
  int32_t archiveId = -1;
  // With a source table the archive is itself an item of that table, read from its block when
  // cached, otherwise from its file.
  if (source) {
    archiveId = source->registerItem(path);
    const Item* a = source->item(archiveId);
    if (a && a->cached) {
      bytes = a->data;
      size = a->size;
    } else if (a) {
      file.reset(openPath(source->pathOf(*a), "rb"));
    }
  } else {
    file.reset(openPath(path.str(), "rb"));
  }
  if (!bytes) {
    if (!file) {
      lastError_ = path + ": cannot be opened";
      // lastError_ is set but not logged, unlike the failures reported through fail.
      return false;  // the caller reports a file that does not open
    }
    size = regularSize(file.get());
    if (size < 0) return fail(path + ": is not a regular file");
  }
  const ArchiveSource archive = bytes ? ArchiveSource(bytes, size) : ArchiveSource(file.get(), size);

  ArchiveInfo info;
  if (!readIndex(archive, info)) return fail(path + ": " + info.error);
  indexText_ = info.indexText;

  // Filter "0" takes every entry; any other filter takes entries whose key contains it or is
  // contained in it.
  const bool all = filter == "0";
  const std::string wanted = filter.key().str();
  bool ok = true;
  try {
    for (const ArchiveEntry& e : info.entries) {
      const std::string entry = e.name.key().str();
      if (!all && wanted.find(entry) == std::string::npos && entry.find(wanted) == std::string::npos)
        continue;
      if (!e.inData) {
        // A bad entry is reported and skipped; the rest still load and the call answers false at
        // the end.
        ok = fail(path + ": " + describe(e));
        continue;
      }
      // Every entry is an item of its own: a containment match would fold "KICK.WAV" into
      // "BIGKICK.WAV".
      const int32_t id = registerExact(e.name);
      // Loading an archive into the table that holds it must not replace the archive item with one
      // of its entries.
      if (source == this && id == archiveId) {
        ok = fail(path + ": entry '" + e.name + "' names the archive itself");
        continue;
      }
      Item* it = item(id);
      if (skipCached && it->cached) continue;
      auto* block = static_cast<uint8_t*>(pool_->allocate(CorePool::kByte, e.size, "FSYS", "loada"));
      // A failed read returns the block to the pool so the item keeps its old contents.
      if (!archive.readAt(kHeaderSize + int64_t{e.address}, block, e.size)) {
        pool_->release(block);
        ok = fail(path + ": entry '" + e.name + "' cannot be read");
        continue;
      }
      closeFile(*it);
      // The item is tagged with this archive path so it can be fetched again after release.
      adopt(*it, block, e.size, path);
    }
  } catch (const CoreAnsx&) {
    // A CoreAnsx thrown while loading entries ends the load and is reported as out of memory;
    // entries already adopted stay.
    return fail(path + ": out of memory");
  }
  return ok;
}

CoreStrg CoreFsys::archiveFileName(const CoreStrg& path) {
  // The file name is upper-cased as the system names its archives; the folders are kept as
  // they are (upper-casing "/home/..." would name a folder that does not exist).
  const std::string target = CoreFnam::forwardSlashes(path.text());
  // Backslashes are turned into slashes first, so a Windows path splits at its last separator too.
  const size_t slash = target.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  return CoreStrg(std::string_view(target.substr(0, nameAt))) +
         CoreStrg(std::string_view(target).substr(nameAt)).upper();
}

bool CoreFsys::saveArchive(const CoreStrg& path) {
  lastError_ = "";
  CoreSave file(archiveFileName(path));
  if (!file.opened()) return fail(path + ": cannot be created");
  if (!writeArchive(file)) return false;
  if (!file.commit()) return fail(path + ": could not be written");
  return true;
}

bool CoreFsys::writeArchive(CoreSave& file) {
  lastError_ = "";
  const CoreStrg path(std::string_view(file.target()));
  int64_t total = 0;
  for (const auto& it : items_) {
    // An item read from an archive and released since would be missing from this one.
    if (!it->cached && !it->sourceArchive.empty())
      return fail(path + ": item '" + it->name + "' is not in memory (from " + it->sourceArchive +
                  ")");
    // The sum is taken in 64 bits so the INT32_MAX check below can see an overflow.
    if (it->cached) total += it->size;
  }
  if (total > INT32_MAX) return fail(path + ": items too large for one archive");

  unsigned char header[kHeaderSize] = {};
  std::memcpy(header, "Ostrel2 1.3.507", 15);
  // The data size goes into bytes 40 to 43 least significant first; the 32-byte version field
  // stays zero-padded after its text.
  const auto d = static_cast<uint32_t>(total);
  header[40] = static_cast<unsigned char>(d & 0xFF);
  header[41] = static_cast<unsigned char>((d >> 8) & 0xFF);
  header[42] = static_cast<unsigned char>((d >> 16) & 0xFF);
  header[43] = static_cast<unsigned char>((d >> 24) & 0xFF);

  CoreXmld index;
  index.parseText(CoreStrg("<TOC> </TOC>"));
  CoreXnod* toc = index.root()->findChild(CoreStrg("TOC"));

  bool written = file.write(header, sizeof header);
  // Data is written in table order, so each ADDRESS is the sum of the sizes of the cached items
  // before it, starting at 0.
  int32_t address = 0;
  for (const auto& it : items_) {
    if (!it->cached) continue;
    written = written && file.write(it->data, static_cast<size_t>(it->size));
    CoreXnod* entry = toc->addChild(CoreXnod::makeElement(CoreStrg("ITEM")));
    entry->addChild(CoreXnod::makeValue(CoreStrg("ENTRY"), it->name));
    auto number = [entry](const char* tag, int32_t n) {
      CoreXnod* e = entry->addChild(CoreXnod::makeElement(CoreStrg(tag)));
      e->addChild(CoreXnod::makeInteger(n));
    };
    number("ADDRESS", address);
    number("DIM", it->size);
    entry->addChild(CoreXnod::makeValue(CoreStrg("VERSION"), CoreStrg(kVersion)));
    entry->addChild(CoreXnod::makeValue(CoreStrg("TARGET"), CoreStrg("BT")));
    address += it->size;
  }
  const std::string text = CoreXmld::serializeString(*index.root(), false, false);
  // The index goes straight after the data, where readIndex looks for it.
  written = written && file.write(text);
  if (!written || !file.close()) return fail(path + ": could not be written");
  return true;
}

bool CoreFsys::isSafeName(const CoreStrg& name) {
  const std::string n = CoreFnam::forwardSlashes(name.text());
  // Absolute paths and drive-letter paths such as "C:..." are refused.
  if (n.empty() || n[0] == '/' || (n.size() >= 2 && n[1] == ':')) return false;
  size_t at = 0;
  while (at <= n.size()) {
    size_t slash = n.find('/', at);
    if (slash == std::string::npos) slash = n.size();
    // Only a whole ".." segment is refused: "A/../B" fails while "..X" passes.
    if (n.compare(at, slash - at, "..") == 0 && slash - at == 2) return false;
    at = slash + 1;
  }
  return true;
}

bool CoreFsys::unpack(bool rewriteXml) {
  bool ok = true;
  // Every item is written beside its file first; the files are replaced only when all of them
  // could be written, so a failure half-way leaves the folder as it was.
  std::vector<std::unique_ptr<CoreSave>> saves;
  bool written = true;
  for (const auto& it : items_) {
    if (!it->cached) continue;
    // An archive names its items; it must not be able to write outside the base folder.
    if (!isSafeName(it->name)) {
      ok = fail(CoreStrg("item name refused (outside the folder): ") + it->name);
      continue;
    }
    const CoreStrg path(std::string_view(pathOf(*it)));
    // Folder creation failures are not checked here; the write that follows fails instead.
    makeFolders(path);
    // Documents are written again as documents (header lines, indentation); anything else, and
    // an ".XML" item that is no document, byte for byte.
    std::string document;
    if (rewriteXml && it->name.extension() == ".XML") {
      CoreXmld parsed;
      try {
        // A parse failure is caught and the item is written byte for byte, as for an item that is
        // no document.
        parsed.parseText(reinterpret_cast<const char*>(it->data), static_cast<size_t>(it->size));
      } catch (const CoreAnsx&) {
        parsed.clear();
      }
      if (parsed.root())
        document = CoreXmld::fileText(CoreXmld::serializeString(*parsed.root(), true, false));
    }
    saves.push_back(std::make_unique<CoreSave>(path));
    CoreSave& save = *saves.back();
    // A rewritten document replaces the stored bytes; an empty rewrite falls back to the original
    // bytes.
    const bool bytes = document.empty() ? save.write(it->data, static_cast<size_t>(it->size))
                                        : save.write(document);
    if (!bytes || !save.close()) {
      written = fail(path + ": cannot be written");
      // The first failed write stops the loop; items after it are not tried.
      break;
    }
  }
  if (!written) return false;  // the saves are dropped with their temporary files
  for (auto& save : saves)
    if (!save->commit()) ok = fail(CoreStrg(std::string_view(save->target())) + ": cannot be written");
  return ok;
}

CoreXnod* CoreFsys::loadDocument(const CoreStrg& name, CoreXmld& document) {
  const int32_t id = registerItem(name);
  // Reads the file only when the item is not yet cached; a cached block is parsed as it stands.
  cacheFile(id, true);
  const Item* it = item(id);
  if (!it || !it->cached) {
    document.clear();
    return nullptr;
  }
  return document.parseText(reinterpret_cast<const char*>(it->data), static_cast<size_t>(it->size));
}

// ---- file utilities ----

bool CoreFsys::fileExists(const CoreStrg& folder, const CoreStrg& fileName) {
  return opensForReading(folder.str() + fileName.str());
}

bool CoreFsys::locate(const CoreStrg& folder, const std::vector<CoreStrg>& alternatives,
                      const CoreStrg& fileName, CoreStrg* found) {
  // The main folder is tried before the alternatives, in their order; the first that holds the
  // file wins.
  if (fileExists(folder, fileName)) {
    if (found) *found = folder;
    return true;
  }
  for (const CoreStrg& f : alternatives) {
    if (fileExists(f, fileName)) {
      if (found) *found = f;
      return true;
    }
  }
  if (found) *found = CoreStrg("");
  return false;
}

std::vector<CoreStrg> CoreFsys::listFolder(const CoreStrg& folder, const CoreStrg& pattern,
                                           const CoreStrg& folderPattern) {
  std::string dir = CoreFnam::resolve(folder.text());
  if (dir.empty()) dir = ".";
  std::vector<std::string> files, folders;
  // Folder pattern "0" lists no folders; folders whose name begins with '.' are always left out.
  const bool withFolders = !(folderPattern == "0");
  std::error_code ec;
  // An error opening or stepping through the directory ends the listing quietly with what was
  // found so far.
  for (std::filesystem::directory_iterator i(dir, ec), end; !ec && i != end; i.increment(ec)) {
    const std::string name = i->path().filename().string();
    std::error_code typeError;
    if (i->is_directory(typeError)) {
      if (withFolders && name[0] != '.' && CoreFnam::matchesPattern(folderPattern.text(), name.c_str()))
        folders.push_back(name);
    } else if (i->is_regular_file(typeError)) {
      if (CoreFnam::matchesPattern(pattern.text(), name.c_str())) files.push_back(name);
    }
  }
  // Files come first and folders after, each group sorted byte by byte, so upper case sorts before
  // lower case.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  std::vector<CoreStrg> out;
  out.reserve(files.size() + folders.size());
  for (const std::string& f : files) out.emplace_back(std::string_view(f));
  for (const std::string& f : folders) out.emplace_back(std::string_view(f));
  return out;
}

int64_t CoreFsys::modificationTime(const CoreStrg& path) {
  struct stat st;
  if (::stat(CoreFnam::resolve(path.text()).c_str(), &st) != 0) return 0;
  const time_t t = st.st_mtime;
  struct tm local;
  if (!::localtime_r(&t, &local)) return static_cast<int64_t>(t);
  // Adds the local UTC offset to the file time, giving local wall-clock seconds; a file that
  // cannot be stat'ed gives 0.
  return static_cast<int64_t>(t) + local.tm_gmtoff;
}

bool CoreFsys::makeFolders(const CoreStrg& path) {
  const std::string p = CoreFnam::forwardSlashes(path.text());
  const size_t last = p.rfind('/');
  if (last == std::string::npos) return true;  // no folder in the path
  // Each prefix ending at a slash is created in turn; starting at 1 skips the root of an absolute
  // path. Existing folders are left alone and mkdir errors are not checked.
  for (size_t i = 1; i <= last; ++i) {
    if (p[i] != '/') continue;
    const std::string folder = CoreFnam::resolve(p.substr(0, i));
    if (!CoreFnam::isFolder(folder)) ::mkdir(folder.c_str(), 0777);
  }
  // Answers whether the final folder exists; for "/FILE" that is the root.
  return CoreFnam::isFolder(p.substr(0, last == 0 ? 1 : last));
}
