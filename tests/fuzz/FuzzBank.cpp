// Fuzzes the library's readers of outside text: the host chunk and bank documents. A chunk that is
// taken names a valid location that is then used and current, and the chunk made from it is
// taken again by a fresh library at the same location; a bank fills at most one location per
// PROGRAM entry and returns its lists to the pool. No file of the input is ever found: the data
// folders do not exist.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/CorePool.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "library/CoreLibr.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

CoreLibr::Folders nowhere() {
  CoreLibr::Folders f;
  for (CoreStrg* folder : {&f.dataFolder, &f.setupFolder, &f.programFolder, &f.vectorFolder, &f.cacheFolder})
    *folder = CoreStrg("/nonexistent-ostrel-fuzz/");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static CorePool pool;
  static CoreLibr library(&pool, nowhere());
  static CoreLibr fresh(&pool, nowhere());
  const CoreStrg text(std::string_view(reinterpret_cast<const char*>(data), size));

  const int32_t n = library.takeChunk(text);
  check(n >= -1 && n < CoreLibr::kLocations);
  if (n >= 0) {
    check(library.currentLocation() == n && library.used(n));
    const CoreStrg chunk = library.chunkText();
    if (!(chunk == CoreLibr::kNoChunk)) {
      check(fresh.takeChunk(chunk) == n);
      check(fresh.used(n) && fresh.snapshot(n).fileName == library.snapshot(n).fileName);
    }
    char block[64];
    const int32_t written = CoreLibr::writeChunk(chunk, block, sizeof block);
    check(written > 0 && written <= static_cast<int32_t>(sizeof block) && block[written - 1] == '\0');
  }

  // The same text as a bank, into a bank chosen by its length.
  const int32_t bank = static_cast<int32_t>(size % CoreLibr::kBanks);
  CoreXmld doc;
  int32_t entries = 0;
  try {
    if (CoreXnod* root = doc.parseText(text))
      if (const CoreXnod* setup = root->findChild(CoreStrg("SETUP")))
        entries = setup->countChildren(CoreStrg("PROGRAM"));
  } catch (...) {
  }
  const int32_t before = library.usedCount();
  library.readBankText(text, bank, false);
  check(library.usedCount() - before <= entries);
  check(pool.blockCount() == 0);
  if (library.usedCount() > 5000) library.clearAll();
  return 0;
}
