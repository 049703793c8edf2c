/*
 * Decodes PNG and uncompressed 24- or 32-bit BMP data into four-byte blue, green, red, alpha
 * pictures, and keeps one process-wide cache of them with use counts. take() finds an entry by
 * file name, archive path and built-in number, or adds one and loads it: named PNGs come through
 * the CoreFsys item table, BMPs straight from base folder + name, and numbered pictures from the
 * source given to registerBuiltIns(). giveBack() drops one use for each entry a user holds and
 * erases entries whose count reaches zero. All cache access, loading included, happens under one
 * CoreSpin lock.
 */
#include "editor/CoreBitm.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

#include "base/CoreFnam.h"
#include "base/CoreLogr.h"
#include "base/CoreSpin.h"
#include "docstore/CoreFsys.h"

// One shared picture, keyed by the first three fields; picture stays null when loading failed, and
// the entry still counts uses. Entries live in a std::list, so the pointers handed to users stay
// valid while other entries are erased.
struct CoreBitm::CacheEntry {
  CoreStrg fileName;
  CoreStrg archiveName;
  int32_t resource = 0;
  int32_t uses = 0;
  std::unique_ptr<CoreBitm> picture;
};

namespace {

// ---- PNG decoding: plain data only, since libpng leaves by longjmp ----

struct PngJob {
  const uint8_t* data;
  size_t size;
  size_t position;
  uint32_t width;
  uint32_t height;
  uint8_t* pixels;  // malloc'd width * height * 4 bytes, rows top-down
  // Filled by pngError; snprintf cuts longer libpng messages to fit.
  char error[160];
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // Compared as remaining bytes rather than position + count, so nothing can wrap; position never
  // passes size because each read advances by at most what is left.
  if (count > job->size - job->position) png_error(png, "the file ends early");
  std::memcpy(out, job->data + job->position, count);
  job->position += count;
}

void pngError(png_structp png, png_const_charp message) {
  PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->error, sizeof job->error, "%s", message != nullptr ? message : "");
  // Jumps back to the setjmp in decodePngPlain, which frees the decoder and any pixels.
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Decodes job->data (whose 8-byte signature has been checked) into job->pixels as blue, green,
// red, alpha rows. False with job->error set and no pixels on any failure.
bool decodePngPlain(PngJob* job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, pngError, pngWarning);
  if (png == nullptr) {
    std::snprintf(job->error, sizeof job->error, "no memory for the decoder");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(job->error, sizeof job->error, "no memory for the decoder");
    return false;
  }
  // Every png_error after this point lands here; job->pixels is null until the calloc below
  // (decodePng starts it at nullptr), so the free is harmless before allocation.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(job->pixels);
    job->pixels = nullptr;
    return false;
  }
  png_set_read_fn(png, job, pngRead);
  // decodePng already checked the 8 signature bytes and starts position at 8, so libpng must not
  // expect them again.
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, CoreBitm::kMaxSide, CoreBitm::kMaxSide);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  // Multiplied in 64 bits so that two large sides cannot wrap into a small product.
  if (static_cast<uint64_t>(width) * height > static_cast<uint64_t>(CoreBitm::kMaxPixels))
    png_error(png, "the picture is too large");
  // These transforms bring every colour type to 8-bit RGBA: palette and low-depth grey expand,
  // tRNS becomes alpha, 16-bit is stripped, grey becomes RGB, opaque images get a 0xFF filler
  // alpha, and png_set_bgr swaps to blue-first order.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!transparency && (colour & PNG_COLOR_MASK_ALPHA) == 0)
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  // 7 for Adam7-interlaced images, 1 otherwise; each pass rereads every row into the same buffer,
  // refining it.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Catches any combination the transforms did not reduce to 4 bytes per pixel; a width of 10 must
  // give 40.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4)
    png_error(png, "unexpected row layout");

  job->width = width;
  job->height = height;
  const size_t stride = static_cast<size_t>(width) * 4;
  // calloc checks height times stride for overflow itself.
  job->pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(height), stride));
  if (job->pixels == nullptr) png_error(png, "no memory for the picture");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, job->pixels + y * stride, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- the cache ----

struct Cache {
  CoreSpin lock;
  std::list<CoreBitm::CacheEntry> entries;
  CoreBitm::BuiltInSource builtIns = nullptr;
};

// A function-local static, built once on first use.
Cache& cache() {
  static Cache shared;
  return shared;
}

void logFailure(const CoreStrg& name, const char* why) {
  CoreLogr::error(CoreStrg("picture \"") + name + "\": " + why, 1);
}

// Little-endian readers for the BMP header fields.
uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

CoreBitm::CoreBitm(int32_t width, int32_t height, bool noAlpha)
    : WidgetPicture(width, height), noAlpha_(noAlpha) {}

void CoreBitm::premultiply() {
  for (int32_t y = 0; y < height(); ++y) {
    uint8_t* p = row(y);
    for (int32_t x = 0; x < width(); ++x, p += 4) {
      const uint32_t a = p[3];
      if (a == 0) {
        p[0] = p[1] = p[2] = 0;
        continue;
      }
      // Scales colour by alpha with a shift by 8, so 255 stays 254 at full alpha and 200 at alpha
      // 128 becomes 100; alpha itself is kept.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a) >> 8);
    }
  }
}

std::unique_ptr<CoreBitm> CoreBitm::decodePng(const uint8_t* data, size_t size,
                                              const CoreStrg& name) {
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    logFailure(name, "not a PNG file");
    return nullptr;
  }
  // Position 8: the signature checked above is already consumed.
  PngJob job{data, size, 8, 0, 0, nullptr, {}};
  if (!decodePngPlain(&job)) {
    logFailure(name, job.error);
    return nullptr;
  }
  auto picture = std::make_unique<CoreBitm>(static_cast<int32_t>(job.width),
                                            static_cast<int32_t>(job.height), false);
  for (int32_t y = 0; y < picture->height(); ++y)
    std::memcpy(picture->row(y), job.pixels + static_cast<size_t>(y) * picture->stride(),
                picture->stride());
  std::free(job.pixels);
  picture->premultiply();
  return picture;
}

std::unique_ptr<CoreBitm> CoreBitm::decodeBmp(const uint8_t* data, size_t size,
                                              const CoreStrg& name) {
  // 54 bytes is the 14-byte file header plus the smallest (40-byte) info header accepted below.
  if (data == nullptr || size < 54 || data[0] != 'B' || data[1] != 'M') {
    logFailure(name, "not a bitmap file");
    return nullptr;
  }
  const uint32_t offset = le32(data + 10);
  const uint32_t header = le32(data + 14);
  const auto width = static_cast<int32_t>(le32(data + 18));
  const auto rawHeight = static_cast<int32_t>(le32(data + 22));
  const uint32_t planes = le16(data + 26);
  const uint32_t bits = le16(data + 28);
  const uint32_t compression = le32(data + 30);
  if (header < 40 || planes != 1 || (bits != 24 && bits != 32) || compression != 0) {
    logFailure(name, "not an uncompressed 24- or 32-bit bitmap");
    return nullptr;
  }
  // A negative height marks top-down rows; positive heights are stored bottom-up and flipped at
  // the fileRow step.
  const bool topDown = rawHeight < 0;
  // Negated in 64 bits so that the lowest int32 value cannot overflow.
  const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      static_cast<int64_t>(width) * height > kMaxPixels) {
    logFailure(name, "bad bitmap size");
    return nullptr;
  }
  // Rows are padded to 4 bytes: width 3 at 24 bits is 72 bits, (72 + 31) / 32 * 4 = 12 bytes.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  // offset > size is tested first, so size - offset cannot underflow.
  if (offset < 14 + header || offset > size || stride * static_cast<uint64_t>(height) > size - offset) {
    logFailure(name, "the bitmap file ends early");
    return nullptr;
  }
  // The fourth byte of 32-bit pixels is ignored; every pixel gets alpha 0xFF.
  auto picture = std::make_unique<CoreBitm>(width, static_cast<int32_t>(height), true);
  const size_t step = bits / 8;
  for (int32_t y = 0; y < picture->height(); ++y) {
    const int32_t fileRow = topDown ? y : picture->height() - 1 - y;
    const uint8_t* in = data + offset + static_cast<size_t>(fileRow) * stride;
    uint8_t* out = picture->row(y);
    for (int32_t x = 0; x < width; ++x, in += step, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 0xFF;
    }
  }
  return picture;
}

std::unique_ptr<CoreBitm> CoreBitm::loadFile(CoreFsys* archive, const CoreStrg& name) {
  if (archive == nullptr) {
    logFailure(name, "no archive");
    return nullptr;
  }
  const CoreStrg extension = name.extension();
  if (extension == ".PNG") {
    // Looked up first so an existing item is reused; cacheFile's answer is ignored because an item
    // already cached also counts, which isCached then checks.
    int32_t id = archive->findItem(name);
    if (id < 0) id = archive->registerExact(name);
    archive->cacheFile(id, true);
    if (!archive->isCached(id)) {
      logFailure(name, "cannot be read");
      return nullptr;
    }
    return decodePng(archive->dataOf(id), static_cast<size_t>(archive->sizeOf(id)), name);
  }
  if (extension == ".BMP") {
    const std::string path = CoreFnam::resolve((archive->baseFolder() + name).text());
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      logFailure(name, "cannot be opened");
      return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got = 0;
    // Reading stops once more than the cap has been collected; the block that found the cap
    // exceeded is not kept.
    while ((got = std::fread(block, 1, sizeof block, file)) > 0 &&
           bytes.size() <= static_cast<size_t>(kMaxPixels) * 4 + 65536)
      bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    return decodeBmp(bytes.data(), bytes.size(), name);
  }
  logFailure(name, "unknown picture type");
  return nullptr;
}

CoreBitm* CoreBitm::take(UserList& user, CoreFsys* archive, const CoreStrg& name,
                         int32_t resource) {
  const CoreStrg key = name.key();
  // Unnamed pictures (empty, "NULL", no archive or not available) are keyed by the resource number
  // with empty names; named ones always use resource 0.
  const bool named = !key.empty() && !(key == "NULL") && archive != nullptr &&
                     archive->available(key);
  const CoreStrg fileName = named ? key : CoreStrg("");
  const CoreStrg archiveName = named ? archive->archivePath() : CoreStrg("");
  const int32_t number = named ? 0 : resource;

  Cache& shared = cache();
  CoreSpin::Guard guard(shared.lock);
  for (CacheEntry& entry : shared.entries) {
    if (entry.fileName == fileName && entry.archiveName == archiveName &&
        entry.resource == number) {
      ++entry.uses;
      user.push_back(&entry);
      return entry.picture.get();
    }
  }
  // Added before loading, so a failed load leaves an entry with a null picture that later takes of
  // the same key return without trying again.
  CacheEntry& entry = shared.entries.emplace_back();
  entry.fileName = fileName;
  entry.archiveName = archiveName;
  entry.resource = number;
  entry.uses = 1;
  if (named) {
    entry.picture = loadFile(archive, fileName);
  } else {
    if (shared.builtIns != nullptr) entry.picture = shared.builtIns(number);
    if (!entry.picture)
      CoreLogr::error(CoreStrg("built-in picture ") + CoreStrg(number) + " is missing", 1);
  }
  user.push_back(&entry);
  return entry.picture.get();
}

void CoreBitm::giveBack(UserList& user) {
  Cache& shared = cache();
  CoreSpin::Guard guard(shared.lock);
  // Each held pointer is found by address and loses one use; a pointer held twice loses two, and
  // one no longer in the cache is skipped.
  for (CacheEntry* given : user) {
    for (auto it = shared.entries.begin(); it != shared.entries.end(); ++it) {
      if (&*it != given) continue;
      if (--it->uses <= 0) shared.entries.erase(it);
      break;
    }
  }
  user.clear();
}

void CoreBitm::registerBuiltIns(BuiltInSource source) {
  Cache& shared = cache();
  CoreSpin::Guard guard(shared.lock);
  shared.builtIns = source;
}

// The name is compared by its key, the archive text as given; 0 when no entry matches.
int32_t CoreBitm::useCount(const CoreStrg& name, const CoreStrg& archive, int32_t resource) {
  Cache& shared = cache();
  CoreSpin::Guard guard(shared.lock);
  for (const CacheEntry& entry : shared.entries)
    if (entry.fileName == name.key() && entry.archiveName == archive && entry.resource == resource)
      return entry.uses;
  return 0;
}

int32_t CoreBitm::entryCount() {
  Cache& shared = cache();
  CoreSpin::Guard guard(shared.lock);
  return static_cast<int32_t>(shared.entries.size());
}
