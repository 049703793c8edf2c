#include "vectors/CoreCsvr.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"

namespace {

// One value as the C library's string-to-double conversion reads it (C locale): the longest
// number at the start of the text counts, the rest is ignored. The text ends at a NUL byte, as a
// C string would. No number at the start (an empty or blank text too) gives 0, and so does a
// number that is not finite ("nan", "inf", 1e999): a curve holds finite values only.
double number(const std::string& field) {
  const double v = parseCLocale(field.c_str(), nullptr);
  return std::isfinite(v) ? v : 0.0;
}

}  // namespace

int32_t CoreCsvr::parse(const char* bytes, int32_t size, double* out, int32_t capacity,
                        CoreStrg* why) {
  auto refuse = [why](const CoreStrg& text) {
    if (why) *why = text;
    return -1;
  };
  if (!bytes || size < 0) return refuse(CoreStrg("no text"));
  int32_t count = 0;
  std::string field;
  for (int32_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (c == '\n') continue;
    if (c != ';') {
      field.push_back(c);
      continue;
    }
    if (count >= capacity || !out) return refuse(CoreStrg("more values than room"));
    out[count++] = number(field);
    field.clear();
  }
  if (count == 0) return refuse(CoreStrg("no semicolon"));
  return count;
}

CoreCsvr::CoreCsvr(CorePool* pool, CoreFsys* files) : pool_(pool), files_(files) {}

CoreCsvr::~CoreCsvr() { release(); }

void CoreCsvr::release() {
  if (values_) pool_->release(values_);
  values_ = nullptr;
  count_ = 0;
}

double* CoreCsvr::take() {
  double* v = values_;
  values_ = nullptr;
  count_ = 0;
  return v;
}

int32_t CoreCsvr::read(const CoreStrg& fileName) {
  release();
  auto refuse = [&fileName](const CoreStrg& why) {
    CoreLogr::error(CoreStrg("number file \"") + fileName + "\": " + why, 1);
    throw CoreAnsx();
  };
  if (!pool_ || !files_) refuse(CoreStrg("no file-system manager"));
  const int32_t id = files_->registerItem(fileName);
  files_->cacheFile(id, true);
  if (!files_->isCached(id) || !files_->open(id, "rb")) refuse(CoreStrg("cannot be opened"));
  const char* text = reinterpret_cast<const char*>(files_->dataOf(id));
  const int32_t size = files_->sizeOf(id);
  files_->close(id);
  // Every value is closed by a semicolon, so their count bounds the values more tightly than
  // the file's length would.
  const int32_t semicolons = text ? static_cast<int32_t>(std::count(text, text + size, ';')) : 0;
  if (semicolons == 0) refuse(CoreStrg("no semicolon"));
  double* values = pool_->allocateAs<double>(CorePool::kReal64, semicolons, kTag);
  std::fill(values, values + semicolons, 0.0);
  CoreStrg why;
  const int32_t count = parse(text, size, values, semicolons, &why);
  if (count < 0) {
    pool_->release(values);
    refuse(why);
  }
  values_ = values;
  count_ = count;
  return count;
}
