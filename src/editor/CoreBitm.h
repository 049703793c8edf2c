// The editor's pictures and the process-wide picture cache.
//
// A picture is a toolkit picture: rows top-down, blue, green, red, alpha bytes, colours
// premultiplied by alpha (each colour byte c of a pixel with alpha a > 0 becomes c * a >> 8; a
// pixel with alpha 0 becomes all zero). Pictures come from ".PNG" items of the skin archive
// (decoded with libpng), from ".BMP" files found in the archive manager's base folder (the skin
// folder; 24- and 32-bit uncompressed, always opaque), or from the built-in pictures, which a
// source registered with registerBuiltIns() makes by resource number.
//
// The cache holds one entry per key {file name, archive name, resource number} with a use count.
// Every user (an editor, a view) keeps the list of entries it took and gives back exactly that
// list; an entry whose count reaches 0 releases its picture. An entry whose picture could not be
// made stays counted with no picture (nothing is drawn for it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/CoreStrg.h"
#include "widgets/WidgetPicture.h"

class CoreFsys;

class CoreBitm : public WidgetPicture {
 public:
  // Pictures larger than this are refused (either side, and in total).
  static constexpr int32_t kMaxSide = 8192;
  static constexpr int64_t kMaxPixels = 4 * 1024 * 1024;

  struct CacheEntry;
  using UserList = std::vector<CacheEntry*>;
  // Makes the built-in picture with that resource number; null when there is none.
  using BuiltInSource = std::unique_ptr<CoreBitm> (*)(int32_t number);

  CoreBitm(int32_t width, int32_t height, bool noAlpha);  // [any] all pixels zero
  bool noAlpha() const { return noAlpha_; }                // [any] true for bitmap files

  // ---- the cache [any] ----
  // The picture for the name in the archive when the archive knows a file of that name (key
  // {name, archive path, 0}), else the built-in picture of that number (key {"", "", number});
  // "" and "NULL" name no file. The entry goes onto the user's list. Null when the picture could
  // not be made.
  static CoreBitm* take(UserList& user, CoreFsys* archive, const CoreStrg& name, int32_t resource);
  // Gives back every entry of the user's list and empties the list.
  static void giveBack(UserList& user);
  static void registerBuiltIns(BuiltInSource source);  // null: no built-in pictures
  static int32_t useCount(const CoreStrg& name, const CoreStrg& archive, int32_t resource);
  static int32_t entryCount();

  // ---- loading [any]; each failure logs one line and answers null ----
  // By the name's extension: ".PNG" from the archive, ".BMP" from the base folder.
  static std::unique_ptr<CoreBitm> loadFile(CoreFsys* archive, const CoreStrg& name);
  static std::unique_ptr<CoreBitm> decodePng(const uint8_t* data, size_t size,
                                             const CoreStrg& name);
  static std::unique_ptr<CoreBitm> decodeBmp(const uint8_t* data, size_t size,
                                             const CoreStrg& name);

 private:
  void premultiply();

  bool noAlpha_;
};
