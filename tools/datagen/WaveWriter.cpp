/*
 * Serialises samples into a RIFF/WAVE image with a 44-byte header. encode writes the RIFF, fmt and
 * data headers, then interleaves frames through putSample, which clamps and rounds integer formats
 * through integerSample and copies float bit patterns. Every field goes out little-endian through
 * put16 and put32. write stores encode's bytes in a file, and quantize predicts the value a sample
 * decodes to.
 */
#include "WaveWriter.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace {

void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

int32_t bytesPerSample(WaveWriter::Format f) {
  switch (f) {
    case WaveWriter::Format::kInt16: return 2;
    case WaveWriter::Format::kInt24: return 3;
    case WaveWriter::Format::kFloat32: return 4;
    case WaveWriter::Format::kFloat64: return 8;
  }
  return 2;
}

// Clamps to [-1, 1] first, so full scale maps to ±scale; lround rounds halves away from zero, e.g.
// 0.5 × 32767 = 16383.5 gives 16384.
int64_t integerSample(double x, double scale) {
  const double c = std::fmax(-1.0, std::fmin(1.0, x));
  return static_cast<int64_t>(std::lround(c * scale));
}

void putSample(std::string& s, double x, WaveWriter::Format f) {
  switch (f) {
    case WaveWriter::Format::kInt16:
      // Negative values keep their two's-complement low bits: -1.0 gives -32767, written as
      // 0x8001.
      put16(s, static_cast<uint32_t>(integerSample(x, 32767.0)) & 0xFFFF);
      break;
    case WaveWriter::Format::kInt24: {
      const uint32_t v = static_cast<uint32_t>(integerSample(x, 8388607.0)) & 0xFFFFFF;
      s.push_back(static_cast<char>(v & 0xFF));
      s.push_back(static_cast<char>((v >> 8) & 0xFF));
      s.push_back(static_cast<char>((v >> 16) & 0xFF));
      break;
    }
    case WaveWriter::Format::kFloat32: {
      const float v = static_cast<float>(x);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      put32(s, bits);
      break;
    }
    case WaveWriter::Format::kFloat64: {
      uint64_t bits;
      std::memcpy(&bits, &x, 8);
      put32(s, static_cast<uint32_t>(bits));
      put32(s, static_cast<uint32_t>(bits >> 32));
      break;
    }
  }
}

}  // namespace

std::string WaveWriter::encode(int32_t rate, Format format, const std::vector<double>& left,
                               const std::vector<double>& right) {
  const uint32_t channels = right.empty() ? 1 : 2;
  const uint32_t bytes = static_cast<uint32_t>(bytesPerSample(format));
  const uint32_t frames = static_cast<uint32_t>(left.size());
  const uint32_t data = frames * channels * bytes;
  std::string s;
  s.reserve(44 + data + 1);
  s += "RIFF";
  // 36 covers "WAVE", the 24-byte fmt chunk and the data header; only 24-bit mono with an odd
  // frame count makes data odd, e.g. 3 frames give 9 bytes, a pad byte and a size of 46.
  put32(s, 36 + data + (data & 1));
  s += "WAVEfmt ";
  put32(s, 16);
  const bool floating = format == Format::kFloat32 || format == Format::kFloat64;
  // Format tag 3 marks IEEE float, 1 integer PCM.
  put16(s, floating ? 3 : 1);
  put16(s, channels);
  put32(s, static_cast<uint32_t>(rate));
  put32(s, static_cast<uint32_t>(rate) * channels * bytes);
  put16(s, channels * bytes);
  put16(s, bytes * 8);
  s += "data";
  put32(s, data);
  for (uint32_t t = 0; t < frames; ++t) {
    putSample(s, left[t], format);
    // A right channel shorter than left is padded with silence.
    if (channels == 2) putSample(s, t < right.size() ? right[t] : 0.0, format);
  }
  if (data & 1) s.push_back('\0');  // chunks keep an even length
  return s;
}

bool WaveWriter::write(const std::string& path, int32_t rate, Format format,
                       const std::vector<double>& left, const std::vector<double>& right) {
  const std::string bytes = encode(rate, format, left, right);
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

double WaveWriter::quantize(double x, Format format) {
  switch (format) {
    case Format::kInt16: return static_cast<double>(integerSample(x, 32767.0)) / 32767.0;
    case Format::kInt24: return static_cast<double>(integerSample(x, 8388607.0)) / 8388607.0;
    case Format::kFloat32: {
      const float v = static_cast<float>(x);
      // A float32 that lands in the subnormal range is reported as 0.0.
      return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : static_cast<double>(v);
    }
    case Format::kFloat64: return x;
  }
  return x;
}
