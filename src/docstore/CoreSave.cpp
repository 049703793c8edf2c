#include "docstore/CoreSave.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "base/CoreFnam.h"

namespace {

// Every save has a name of its own, so that two saves of one file (two instances, two threads)
// never write into the same temporary file.
std::string temporaryName(const std::string& target) {
  static std::atomic<unsigned long> counter{0};
  return target + "." + std::to_string(static_cast<long>(::getpid())) + "-" +
         std::to_string(++counter) + ".saving";
}

}  // namespace

CoreSave::CoreSave(const CoreStrg& path)
    : target_(CoreFnam::resolve(path.text())), temporary_(temporaryName(target_)) {
  file_ = std::fopen(temporary_.c_str(), "wb");
  good_ = file_ != nullptr;
}

CoreSave::~CoreSave() {
  if (!committed_) discard();
}

bool CoreSave::write(const void* bytes, size_t size) {
  if (!good_ || !file_) return false;
  if (size > 0 && std::fwrite(bytes, 1, size, file_) != size) good_ = false;
  return good_;
}

bool CoreSave::close() {
  if (closed_) return good_;
  if (!file_) return false;
  // On the disk before the rename: a crash after it must not leave an empty target.
  if (std::fflush(file_) != 0 || ::fsync(fileno(file_)) != 0) good_ = false;
  if (std::fclose(file_) != 0) good_ = false;
  file_ = nullptr;
  closed_ = true;
  return good_;
}

bool CoreSave::commit() {
  if (committed_) return true;
  if (!close() || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  committed_ = true;
  return true;
}

void CoreSave::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::remove(temporary_.c_str());  // a name of this save's own: nothing else is removed
  good_ = false;
}

bool CoreSave::writeFile(const CoreStrg& path, std::string_view bytes) {
  CoreSave save(path);
  return save.write(bytes) && save.commit();
}
