// Fuzzes the number-file reader with arbitrary bytes: a text is either refused or gives exactly
// one finite value per semicolon, never writing past the room it was given, and the reader and
// the raw-curve loader leave nothing in the pool after a refusal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/CoreAnsx.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "vectors/CoreCsvr.h"
#include "vectors/CoreRawl.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int32_t semicolons = static_cast<int32_t>(std::count(text, text + size, ';'));

  std::vector<double> out(static_cast<size_t>(semicolons) + 1, 7.0);
  const int32_t n = CoreCsvr::parse(text, static_cast<int32_t>(size), out.data(), semicolons);
  check(n == -1 || n == semicolons);
  check(out[static_cast<size_t>(semicolons)] == 7.0);
  for (int32_t i = 0; i < n; ++i) check(std::isfinite(out[static_cast<size_t>(i)]));
  // With less room the same text is refused.
  if (n > 0) check(CoreCsvr::parse(text, static_cast<int32_t>(size), out.data(), n - 1) == -1);

  CorePool pool;
  {
    CoreFsys files(&pool);
    const int32_t id = files.registerExact(CoreStrg("FUZZ.CSV"));
    files.setData(id, data, static_cast<int32_t>(size), CoreStrg(""));
    const int32_t baseline = pool.blockCount();
    {
      CoreCsvr reader(&pool, &files);
      try {
        const int32_t m = reader.read(CoreStrg("FUZZ.CSV"));
        check(m == n && reader.count() == n);
        for (int32_t i = 0; i < m; ++i)
          check(reader.values()[i] == out[static_cast<size_t>(i)] ||
                (std::isnan(reader.values()[i]) && std::isnan(out[static_cast<size_t>(i)])));
      } catch (const CoreAnsx&) {
        check(n == -1 && reader.values() == nullptr);
        check(pool.blockCount() == baseline);
      }
    }
    check(pool.blockCount() == baseline);
    CoreRawl loader(&pool, &files);
    check(loader.load(CoreStrg("FUZZ.CSV")) == std::max(n, 0));
    loader.release();
    check(pool.blockCount() == baseline);
  }
  check(pool.blockCount() == 0);
  return 0;
}
