// Fuzzes the picture readers with arbitrary bytes: the PNG decoder (and, on the same bytes, the
// bitmap reader). Whatever decodes must have a size within the limits and premultiplied pixels:
// no colour byte above its alpha. The PNG decoder also sees a copy whose chunk checksums are
// made right, so that mutations reach the image data instead of stopping at the first checksum.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "editor/CoreBitm.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkPicture(const CoreBitm& picture) {
  check(picture.width() >= 1 && picture.height() >= 1);
  check(picture.width() <= CoreBitm::kMaxSide && picture.height() <= CoreBitm::kMaxSide);
  check(static_cast<int64_t>(picture.width()) * picture.height() <= CoreBitm::kMaxPixels);
  for (int32_t y = 0; y < picture.height(); ++y) {
    const uint8_t* p = picture.row(y);
    for (int32_t x = 0; x < picture.width(); ++x, p += 4) {
      check(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]);
      if (picture.noAlpha()) check(p[3] == 0xFF);
    }
  }
}

// Rewrites the checksum of every whole chunk after the signature.
std::vector<uint8_t> withChecksums(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  size_t at = 8;
  while (at + 12 <= size) {
    const uint32_t length = static_cast<uint32_t>(copy[at]) << 24 |
                            static_cast<uint32_t>(copy[at + 1]) << 16 |
                            static_cast<uint32_t>(copy[at + 2]) << 8 | copy[at + 3];
    if (length > size - at - 12) break;
    const auto crc = static_cast<uint32_t>(
        crc32(0L, copy.data() + at + 4, static_cast<uInt>(length) + 4));
    uint8_t* out = copy.data() + at + 8 + length;
    out[0] = static_cast<uint8_t>(crc >> 24);
    out[1] = static_cast<uint8_t>(crc >> 16);
    out[2] = static_cast<uint8_t>(crc >> 8);
    out[3] = static_cast<uint8_t>(crc);
    at += 12 + length;
  }
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const CoreStrg name("FUZZ.PNG");
  if (auto picture = CoreBitm::decodePng(data, size, name)) {
    check(!picture->noAlpha());
    checkPicture(*picture);
  }
  const std::vector<uint8_t> mended = withChecksums(data, size);
  if (auto picture = CoreBitm::decodePng(mended.data(), mended.size(), name)) {
    check(!picture->noAlpha());
    checkPicture(*picture);
  }
  if (auto picture = CoreBitm::decodeBmp(data, size, name)) {
    check(picture->noAlpha());
    checkPicture(*picture);
  }
  return 0;
}
