/*
 * Encodes a picture's premultiplied ARGB pixels as an 8-bit RGBA PNG in memory through libpng,
 * then optionally writes those bytes to a file. encode() converts the pixels into one row buffer,
 * and encodePlain() drives libpng with a write callback that appends into a growable malloc'd
 * buffer. The bytes are copied into a vector before that buffer is freed.
 */
#include "editor/CorePngw.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/CoreLogr.h"
#include "base/CoreStrg.h"
#include "widgets/WidgetPicture.h"

namespace {

// Plain data only: libpng leaves by longjmp.
struct PngOut {
  uint8_t* bytes;  // malloc'd
  // size counts the bytes written so far; capacity counts the bytes allocated.
  size_t size;
  size_t capacity;
  // Set when growing fails, just before png_error unwinds.
  bool failed;
};

void pngWrite(png_structp png, png_bytep data, png_size_t count) {
  PngOut* out = static_cast<PngOut*>(png_get_io_ptr(png));
  if (out->size + count > out->capacity) {
    // Capacity starts at 4096 and doubles until the chunk fits: 4000 bytes held plus a 300-byte
    // chunk grows to 8192.
    size_t capacity = out->capacity ? out->capacity * 2 : 4096;
    while (capacity < out->size + count) capacity *= 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(out->bytes, capacity));
    if (!grown) {
      out->failed = true;
      // png_error does not return; it ends in pngError's longjmp. A failed realloc leaves the old
      // block in out->bytes, so encode() still frees it.
      png_error(png, "no memory");
    }
    out->bytes = grown;
    out->capacity = capacity;
  }
  std::memcpy(out->bytes + out->size, data, count);
  out->size += count;
}

// The output goes to memory, so there is nothing to flush; warnings are dropped, and errors jump
// back without keeping their message.
void pngFlush(png_structp) {}
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// rows: height rows of width x 4 bytes, red, green, blue, alpha.
bool encodePlain(PngOut* out, uint8_t** rows, uint32_t width, uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, out, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Every libpng error after this point resumes here, so both structs are destroyed and false is
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, pngWrite, pngFlush);
  // Eight bits per channel in RGBA order, matching the four-byte rows that encode() builds.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<uint8_t> CorePngw::encode(const WidgetPicture& picture) {
  // An empty picture yields no bytes, and write() treats that as a failure.
  if (picture.empty()) return {};
  const auto width = static_cast<uint32_t>(picture.width());
  const auto height = static_cast<uint32_t>(picture.height());
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  std::vector<uint8_t*> rows(height);
  for (uint32_t y = 0; y < height; ++y) {
    rows[y] = rgba.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = picture.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
      const uint32_t a = p >> 24;
      // Premultiplied colours back to straight ones.
      auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255u + a / 2) / a); };
      uint8_t* q = rows[y] + x * 4;
      q[0] = static_cast<uint8_t>(straight((p >> 16) & 0xFF));
      q[1] = static_cast<uint8_t>(straight((p >> 8) & 0xFF));
      q[2] = static_cast<uint8_t>(straight(p & 0xFF));
      q[3] = static_cast<uint8_t>(a);
    }
  }
  // Starts empty, so pngWrite's first chunk allocates at least 4096 bytes.
  PngOut out{nullptr, 0, 0, false};
  std::vector<uint8_t> bytes;
  if (encodePlain(&out, rows.data(), width, height)) bytes.assign(out.bytes, out.bytes + out.size);
  // Freed whether or not encoding succeeded, because the vector holds its own copy.
  std::free(out.bytes);
  return bytes;
}

bool CorePngw::write(const WidgetPicture& picture, const std::string& path) {
  const std::vector<uint8_t> bytes = encode(picture);
  // No file is created when encoding gave nothing.
  FILE* f = bytes.empty() ? nullptr : std::fopen(path.c_str(), "wb");
  const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) return false;
  // An encoding failure and a short write both end here with one log line.
  if (!ok) CoreLogr::error(CoreStrg("picture cannot be written: ") + path.c_str(), 1);
  return ok;
}
