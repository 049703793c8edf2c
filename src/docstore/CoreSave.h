// A file saved beside its target and renamed over it. The bytes go to a temporary file in the
// target's folder; only when every byte was written, flushed and closed does the rename replace
// the target. A save that fails half-way (a full disk, a crash, an input that cannot be read)
// leaves the old file exactly as it was, and a save abandoned before commit() removes its
// temporary file. Several saves that belong together are written and closed first, then
// committed one after the other, so that none replaces its target unless all could be written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/CoreStrg.h"

class CoreSave {
 public:
  // [any] Opens a temporary file beside the target (the path as the system names it; folders
  // are not made). opened() tells whether it could be.
  explicit CoreSave(const CoreStrg& path);
  ~CoreSave();  // removes the temporary file unless committed
  CoreSave(const CoreSave&) = delete;
  CoreSave& operator=(const CoreSave&) = delete;

  bool opened() const { return file_ != nullptr || closed_; }  // [any]
  // [any] Appends bytes; false (and every later call false) once a write failed.
  bool write(const void* bytes, size_t size);
  bool write(std::string_view text) { return write(text.data(), text.size()); }  // [any]
  // [any] Flushes the temporary file to the disk and closes it; false when any byte was not
  // written. A closed save holds no open file, only its names.
  bool close();
  // [any] close(), then renames the temporary file over the target. False, the target untouched
  // and the temporary file removed, on any failure.
  bool commit();
  const std::string& target() const { return target_; }  // [any] the resolved target path

  // [any] The whole file in one go: bytes written beside the target and renamed over it.
  static bool writeFile(const CoreStrg& path, std::string_view bytes);

 private:
  void discard();

  std::string target_;
  std::string temporary_;
  FILE* file_ = nullptr;
  bool good_ = false;
  bool closed_ = false;
  bool committed_ = false;
};
