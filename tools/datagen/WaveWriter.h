// Writes RIFF/WAVE files of the forms the kernel reader decodes: 16-bit and 24-bit integers
// (scaled by 2^15 - 1 and 2^23 - 1, the reader's divisors, so values on the grid come back
// exactly) and 32-bit and 64-bit IEEE floats, one or two channels. Used by the tests and by the
// generator of the bundled data folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class WaveWriter {
 public:
  enum class Format { kInt16, kInt24, kFloat32, kFloat64 };

  // The file's bytes. right may be empty (one channel); otherwise it must be as long as left.
  static std::string encode(int32_t rate, Format format, const std::vector<double>& left,
                            const std::vector<double>& right = {});
  // Writes encode()'s bytes to path; false when the file cannot be written.
  static bool write(const std::string& path, int32_t rate, Format format,
                    const std::vector<double>& left, const std::vector<double>& right = {});
  // The value a sample reads back as after encoding (the integer grid, or float rounding).
  static double quantize(double x, Format format);
};
