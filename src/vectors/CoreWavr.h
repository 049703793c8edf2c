// The wave reader of a loading pass: opens kernel files (a subset of RIFF/WAVE) through the
// file-system manager, checks them, walks their chunks, decodes the samples to 64-bit reals,
// splits the first two channels into two arrays and, when asked to, converts the sample rate with
// CoreRtcv. One reader is made per loading pass and reused for every file of it.
//
// Accepted files, little-endian: "RIFF" <size> "WAVE", then chunks of a 4-byte identifier, an
// unsigned 32-bit body size and the body, an odd body followed by one pad byte. Identifiers are
// compared upper-cased. The first 16 bytes of "FMT " give channels (u16 at 2), rate (u32 at 4) and
// bits per sample (u16 at 14); the rest of it is skipped; then "DATA" is sought. Bytes per sample
// = bits / 8 picks the decoding: 2 -> int16 / 32767, 3 -> int24 / 8388607, 4 -> IEEE single
// (exponent bits all zero -> 0), 8 -> IEEE double. The format tag plays no part.
//
// A file is held whole in memory by the manager before it is read, so every size in its header
// is checked against the bytes really there: a data chunk running past the end, a format chunk
// under 16 bytes, no channels, a rate outside kMinRate .. kMaxRate, bytes per sample other than
// 2, 3, 4 or 8, no whole frame, or a chunk walk running off the end makes open throw CoreAnsx
// (empty text) after one error line in the log; the reader is then closed. Nothing the caller
// allocates from length() or allocationLength() can exceed what the file holds (times the ratio).
//
// All buffers come from the pool under the tag "WVFR". Loading thread only, never the audio path.
#pragma once

#include <cstdint>
#include <memory>

#include "base/CoreStrg.h"

class CoreFsys;
class CorePool;
class CoreRtcv;

class CoreWavr {
 public:
  static constexpr int32_t kBlockBytes = 1024;  // largest read from the manager
  static constexpr int32_t kMinRate = 1000;     // Hz; rates outside are refused
  static constexpr int32_t kMaxRate = 1536000;
  static constexpr const char* kTag = "WVFR";

  // [control] Allocates the read block, header, format body and chunk header buffers. Throws
  // CoreAnsx when the pool refuses (nothing is left allocated then).
  CoreWavr(CorePool* pool, CoreFsys* files);
  ~CoreWavr();  // [control] closes the file, releases the converter and the buffers
  CoreWavr(const CoreWavr&) = delete;
  CoreWavr& operator=(const CoreWavr&) = delete;

  // [control] Closes a file still open, then opens the named one (registered with the manager,
  // loaded whole unless it is already cached, opened "rb") and checks it as the file comment
  // says. With conversion enabled, picks the conversion row for (file rate, target); when there
  // is none the output rate is the file rate and the ratio 1. Throws CoreAnsx on any failure.
  void open(const CoreStrg& fileName);
  void close();  // [control] nothing happens when no file is open
  bool isOpen() const { return open_; }  // [any]

  int16_t channels() const { return open_ ? channels_ : int16_t{-1}; }  // [any] -1 when closed
  // [any] Frames of the file (converted = false) or floor(frames x ratio); -1 when closed.
  int32_t length(bool converted) const;
  // [any] The size each output array of read() must have: frames when the ratio is at most 1,
  // else ceil(frames x ratio); -1 when closed.
  int32_t allocationLength() const;
  int32_t outputRate() const { return open_ ? outputRate_ : -1; }  // [any]
  int32_t fileRate() const { return open_ ? fileRate_ : -1; }      // [any]
  int32_t bytesPerSample() const { return open_ ? bytesPerSample_ : -1; }  // [any]
  int32_t frameSize() const { return open_ ? frameSize_ : -1; }    // [any]
  int32_t readBlock() const { return open_ ? readBlock_ : -1; }    // [any] bytes per read
  int32_t dataSize() const { return dataSize_; }                   // [any] -1 when closed
  int32_t remainingFrames() const { return open_ ? remaining_ : -1; }  // [any]
  int32_t conversionRow() const { return row_; }    // [any] -1 for none
  double ratio() const { return ratio_; }           // [any] output rate / file rate
  double inverseRatio() const { return inverse_; }  // [any]

  // [control] Reads min(count, remaining) frames (with a conversion row: min(ceil(count /
  // ratio), remaining) source frames), decodes the first channel into left and, for files with
  // more than one channel, the second into right (a mono file leaves right untouched; left and
  // right may be the same array, which then ends up with the second channel; a null right skips
  // it). With a conversion row both channels are then converted and min(count, converted length)
  // samples of each are written back; the answer is that count, otherwise the number of frames
  // read. Each array must hold allocationLength() values. Throws CoreAnsx (after a log line, the
  // file closed) when no file is open, left is null, the file ends early or the conversion fails.
  int32_t read(int32_t count, double* left, double* right);

  // [control] A target at most 0 switches conversion off and releases the converter; a positive
  // target makes the converter once and is used from the next open on.
  void setConversion(int32_t targetRate);
  int32_t conversionTarget() const { return target_; }  // [any]
  bool conversionEnabled() const { return converting_; }  // [any]
  const CoreRtcv* converter() const { return converter_.get(); }  // [any] null while off

 private:
  void fail(const CoreStrg& why);  // logs, closes, throws
  bool findChunk(const char* wanted, uint32_t* size);
  bool readBytes(uint8_t* buffer, int32_t count);  // whole or false, never past the file
  bool moveTo(int64_t position);
  void decode(const uint8_t* bytes, int32_t frames, double* left, double* right) const;

  CorePool* pool_;
  CoreFsys* files_;
  CoreStrg name_;
  int32_t handle_ = -1;         // the manager's item id
  int64_t fileSize_ = 0;        // bytes of the cached file
  int64_t position_ = 0;        // read position, kept beside the manager's
  int32_t dataSize_ = -1;
  int32_t readBlock_ = 0;
  int32_t frames_ = 0;
  int32_t remaining_ = 0;
  int32_t fileRate_ = 0;
  int32_t outputRate_ = 0;
  int16_t channels_ = 0;
  int32_t bytesPerSample_ = 0;
  int32_t frameSize_ = 0;
  int32_t target_ = 0;
  int32_t row_ = -1;
  double ratio_ = 1.0;
  double inverse_ = 1.0;
  bool open_ = false;
  bool converting_ = false;
  uint8_t* block_ = nullptr;    // kBlockBytes
  uint8_t* header_ = nullptr;   // 12
  uint8_t* format_ = nullptr;   // 16
  uint8_t* chunk_ = nullptr;    // 8
  std::unique_ptr<CoreRtcv> converter_;
};
