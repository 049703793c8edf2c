/*
 * Reads RIFF/WAVE files through the file manager into arrays of doubles, optionally converting the
 * sample rate with a CoreRtcv table. setConversion must come before open, because the conversion
 * row is chosen only while opening. open checks the header, format and data chunks and records the
 * layout; length and allocationLength then size the caller's arrays, and read delivers frames in
 * pieces until the data chunk is used up. Every failure logs, closes the file and throws CoreAnsx.
 * The four byte buffers come from the pool and live as long as the reader.
 */
#include "vectors/CoreWavr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "vectors/CoreRtcv.h"

namespace {

constexpr int32_t kHeaderBytes = 12;
constexpr int32_t kFormatBytes = 16;
constexpr int32_t kChunkBytes = 8;

uint16_t u16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

uint32_t u32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Four bytes against an upper-case identifier, the bytes upper-cased first.
bool sameId(const uint8_t* bytes, const char* wanted) {
  for (int i = 0; i < 4; ++i)
    if (std::toupper(bytes[i]) != static_cast<unsigned char>(wanted[i])) return false;
  return true;
}

double decodeSample(const uint8_t* b, int32_t bytesPerSample) {
  switch (bytesPerSample) {
    case 2:
      // 16-bit samples are scaled by 32767, so -32768 decodes slightly below -1.
      return static_cast<int16_t>(u16(b)) / 32767.0;
    case 3: {
      // The top bit of the third byte signs the value: bytes FF FF FF give 16777215 - 16777216 =
      // -1.
      int32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
      if (b[2] & 0x80) v -= 1 << 24;
      return v / 8388607.0;
    }
    case 4: {
      const uint32_t bits = u32(b);
      // Four bytes are taken as a float; an all-zero exponent, which covers zero and denormals,
      // decodes as 0.
      if ((bits & 0x7F800000u) == 0) return 0.0;
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    default: {
      double d;
      std::memcpy(&d, b, sizeof d);
      return d;
    }
  }
}

}  // namespace

CoreWavr::CoreWavr(CorePool* pool, CoreFsys* files) : pool_(pool), files_(files) {
  if (!pool_ || !files_) throw CoreAnsx();
  // If a later allocation throws, the buffers already taken are given back before the exception
  // passes on.
  try {
    block_ = pool_->allocateAs<uint8_t>(CorePool::kByte, kBlockBytes, kTag);
    header_ = pool_->allocateAs<uint8_t>(CorePool::kByte, kHeaderBytes, kTag);
    format_ = pool_->allocateAs<uint8_t>(CorePool::kByte, kFormatBytes, kTag);
    chunk_ = pool_->allocateAs<uint8_t>(CorePool::kByte, kChunkBytes, kTag);
  } catch (...) {
    for (uint8_t* b : {chunk_, format_, header_, block_})
      if (b) pool_->release(b);
    throw;
  }
}

CoreWavr::~CoreWavr() {
  close();
  converter_.reset();
  for (uint8_t* b : {chunk_, format_, header_, block_})
    if (b) pool_->release(b);
}

void CoreWavr::fail(const CoreStrg& why) {
  CoreLogr::error(CoreStrg("wave file \"") + name_ + "\": " + why, 1);
  close();
  throw CoreAnsx();
}

void CoreWavr::close() {
  if (handle_ >= 0) files_->close(handle_);
  handle_ = -1;
  open_ = false;
  dataSize_ = -1;
  frames_ = remaining_ = 0;
  position_ = fileSize_ = 0;
  row_ = -1;
  ratio_ = inverse_ = 1.0;
}

// The tracked position is checked against the file size before reading. The manager's read counts
// as success only when it answers 1, and the position advances only then.
bool CoreWavr::readBytes(uint8_t* buffer, int32_t count) {
  if (count <= 0) return true;
  if (position_ + count > fileSize_) return false;
  if (files_->read(handle_, buffer, count) != 1) return false;
  position_ += count;
  return true;
}

bool CoreWavr::moveTo(int64_t position) {
  // The manager refuses a position at the very end; nothing could be read there anyway.
  if (position < 0 || position >= fileSize_) return false;
  if (position == position_) return true;
  if (files_->seek(handle_, static_cast<int32_t>(position), 0) != 0) return false;
  position_ = position;
  return true;
}

// Headers are read one after another from the current position, and a 17-byte body is skipped as
// 18. On success the position is at the chosen chunk's body. Running out of file, including a next
// position exactly at the end, gives false.
bool CoreWavr::findChunk(const char* wanted, uint32_t* size) {
  for (;;) {
    if (!readBytes(chunk_, kChunkBytes)) return false;
    const uint32_t body = u32(chunk_ + 4);
    if (sameId(chunk_, wanted)) {
      *size = body;
      return true;
    }
    // RIFF bodies are padded to an even length.
    const int64_t next = position_ + body + (body & 1u);
    if (!moveTo(next)) return false;
  }
}

void CoreWavr::open(const CoreStrg& fileName) {
  close();
  name_ = fileName;
  handle_ = files_->registerItem(fileName);
  files_->cacheFile(handle_, true);
  if (!files_->isCached(handle_) || !files_->open(handle_, "rb")) fail(CoreStrg("cannot be opened"));
  fileSize_ = files_->sizeOf(handle_);
  position_ = 0;

  if (!readBytes(header_, kHeaderBytes)) fail(CoreStrg("shorter than a RIFF header"));
  if (!sameId(header_, "RIFF") || !sameId(header_ + 8, "WAVE")) fail(CoreStrg("not a RIFF/WAVE file"));

  uint32_t formatSize = 0;
  if (!findChunk("FMT ", &formatSize)) fail(CoreStrg("no format chunk"));
  if (formatSize < static_cast<uint32_t>(kFormatBytes)) fail(CoreStrg("format chunk shorter than 16 bytes"));
  if (!readBytes(format_, kFormatBytes)) fail(CoreStrg("format chunk runs past the end of the file"));
  const uint16_t channels = u16(format_ + 2);
  const uint32_t rate = u32(format_ + 4);
  const uint16_t bits = u16(format_ + 14);
  if (channels == 0) fail(CoreStrg("no channels"));
  if (rate < static_cast<uint32_t>(kMinRate) || rate > static_cast<uint32_t>(kMaxRate))
    fail(CoreStrg("sample rate out of range: ") + CoreStrg::fromULong(rate));
  // Bits are truncated to whole bytes, so 20 bits count as 2 bytes and 24 as 3.
  const int32_t bytesPerSample = bits / 8;
  if (bytesPerSample != 2 && bytesPerSample != 3 && bytesPerSample != 4 && bytesPerSample != 8)
    fail(CoreStrg("unsupported bits per sample: ") + CoreStrg(static_cast<int32_t>(bits)));
  const int32_t frameSize = bytesPerSample * channels;
  if (frameSize > kBlockBytes) fail(CoreStrg("too many channels: ") + CoreStrg(static_cast<int32_t>(channels)));
  // The rest of the format chunk, with its pad byte, lies before the data chunk.
  const int64_t rest = static_cast<int64_t>(formatSize) - kFormatBytes + (formatSize & 1u);
  if (rest > 0 && !moveTo(position_ + rest)) fail(CoreStrg("no data chunk"));

  uint32_t dataSize = 0;
  if (!findChunk("DATA", &dataSize)) fail(CoreStrg("no data chunk"));
  if (dataSize == 0) fail(CoreStrg("empty data chunk"));
  if (dataSize > fileSize_ - position_) fail(CoreStrg("data chunk runs past the end of the file"));
  const int32_t frames = static_cast<int32_t>(dataSize / static_cast<uint32_t>(frameSize));
  if (frames == 0) fail(CoreStrg("no whole frame in the data chunk"));

  int32_t row = -1;
  double ratio = 1.0;
  int32_t outputRate = static_cast<int32_t>(rate);
  // A negative row means no conversion. The converted length, rounded up, must fit the converter's
  // maximum: 1000 frames at a ratio of 2 need 2000.
  if (converting_ && converter_ && target_ > 0) {
    row = converter_->chooseRow(static_cast<double>(rate), static_cast<double>(target_));
    if (row >= 0) {
      ratio = converter_->row(row).ratio;
      outputRate = static_cast<int32_t>(std::lround(converter_->row(row).target));
      if (std::ceil(frames * ratio) > static_cast<double>(CoreRtcv::kMaxLength))
        fail(CoreStrg("too long to be converted"));
    }
  }

  dataSize_ = static_cast<int32_t>(dataSize);
  channels_ = static_cast<int16_t>(std::min<int32_t>(channels, INT16_MAX));
  fileRate_ = static_cast<int32_t>(rate);
  bytesPerSample_ = bytesPerSample;
  frameSize_ = frameSize;
  readBlock_ = frameSize * (kBlockBytes / frameSize);
  frames_ = remaining_ = frames;
  row_ = row;
  ratio_ = ratio;
  inverse_ = 1.0 / ratio;
  outputRate_ = outputRate;
  open_ = true;
}

// The converted length rounds down, while the allocation rounds up and never drops below the
// file's frames. For example, 1001 frames at ratio 0.5 give a length of 500 but an allocation of
// 1001, since read first decodes the unconverted input into the same arrays.
int32_t CoreWavr::length(bool converted) const {
  if (!open_) return -1;
  if (!converted) return frames_;
  return static_cast<int32_t>(std::floor(frames_ * ratio_));
}

int32_t CoreWavr::allocationLength() const {
  if (!open_) return -1;
  if (ratio_ <= 1.0) return frames_;
  return static_cast<int32_t>(std::ceil(frames_ * ratio_));
}

void CoreWavr::decode(const uint8_t* bytes, int32_t frames, double* left, double* right) const {
  // Only the first two channels are decoded, with the frame stride skipping the rest. For mono
  // input or a null right array, right is not touched.
  const bool second = channels_ > 1 && right != nullptr;
  for (int32_t f = 0; f < frames; ++f) {
    const uint8_t* frame = bytes + static_cast<int64_t>(f) * frameSize_;
    left[f] = decodeSample(frame, bytesPerSample_);
    if (second) right[f] = decodeSample(frame + bytesPerSample_, bytesPerSample_);
  }
}

int32_t CoreWavr::read(int32_t count, double* left, double* right) {
  if (!open_) {
    CoreLogr::error(CoreStrg("wave reader: read without an open file"), 1);
    throw CoreAnsx();
  }
  if (!left) fail(CoreStrg("no array to read into"));
  if (count <= 0 || remaining_ <= 0) return 0;

  int64_t wanted = count;
  // With conversion, count is in output frames, so ceil(count / ratio) input frames are read,
  // never more than remain: 1000 output frames at ratio 2 read 500.
  if (row_ >= 0) wanted = static_cast<int64_t>(std::ceil(count * inverse_));
  const int32_t frames = static_cast<int32_t>(std::min<int64_t>(wanted, remaining_));

  int64_t bytesLeft = static_cast<int64_t>(frames) * frameSize_;
  int32_t done = 0;
  while (bytesLeft > 0) {
    const int32_t bytes = static_cast<int32_t>(std::min<int64_t>(readBlock_, bytesLeft));
    if (!readBytes(block_, bytes)) fail(CoreStrg("file ends inside the data chunk"));
    const int32_t n = bytes / frameSize_;
    decode(block_, n, left + done, right ? right + done : nullptr);
    done += n;
    bytesLeft -= bytes;
  }
  remaining_ -= frames;
  if (row_ < 0) return frames;

  // Converted output is copied back over the input, limited to count and the allocation length.
  // The right channel is converted only when it is a separate array, and it never gets more frames
  // than the left.
  const int32_t limit = std::min(count, allocationLength());
  int32_t written = 0;
  try {
    const double rate = static_cast<double>(fileRate_);
    CoreRtcv::Output out = converter_->convert(left, frames, rate, row_);
    written = std::min(limit, out.length);
    std::copy(out.samples, out.samples + written, left);
    if (channels_ > 1 && right && right != left) {
      out = converter_->convert(right, frames, rate, row_);
      std::copy(out.samples, out.samples + std::min(written, out.length), right);
    }
  } catch (const CoreAnsx&) {
    fail(CoreStrg("rate conversion failed"));
  }
  return written;
}

void CoreWavr::setConversion(int32_t targetRate) {
  // Zero or a negative rate drops the converter and returns an open file to unconverted reading at
  // its own rate. A positive rate affects only the next open.
  if (targetRate <= 0) {
    converter_.reset();
    converting_ = false;
    target_ = targetRate;
    // A file still open is read as it is.
    if (open_) {
      row_ = -1;
      ratio_ = inverse_ = 1.0;
      outputRate_ = fileRate_;
    }
    return;
  }
  // The converter and its table are built once and reused for later rates and files.
  if (!converter_) {
    auto converter = std::make_unique<CoreRtcv>();
    converter->createTable(pool_);
    converter_ = std::move(converter);
  }
  converting_ = true;
  target_ = targetRate;
}
