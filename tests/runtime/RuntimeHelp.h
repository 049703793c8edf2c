// Shared pieces of the engine tests: generated stereo kernels and the text of a one-slot program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace runtimetest {

struct Stereo {
  std::vector<double> l, r;
};

// Decaying noise with its peak (0.9) at sample 1 and 8 zeros at the end. Long kernels are
// quieter, so that the output stays far below the overload threshold.
inline Stereo decayingKernel(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-0.45, 0.45);
  Stereo k{std::vector<double>(static_cast<size_t>(n), 0.0),
           std::vector<double>(static_cast<size_t>(n), 0.0)};
  const double tau = std::max(4.0, n / 5.0);
  const double scale = std::min(1.0, std::sqrt(64.0 / n));
  for (int32_t i = 2; i < n - 8; ++i) {
    const double e = scale * std::exp(-(i - 1) / tau);
    k.l[static_cast<size_t>(i)] = u(g) * e;
    k.r[static_cast<size_t>(i)] = u(g) * e;
  }
  if (n > 1) k.l[1] = k.r[1] = 0.9;
  return k;
}

// A program of one harmonic slot holding one kernel file.
inline std::string oneKernelProgram(const std::string& name, const std::string& kernel) {
  return "<PROGRAM><NAME> " + name +
         " </NAME><H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
         "</COMMON><ELEMENT><FILENAME> " +
         kernel + " </FILENAME></ELEMENT></VECTOR></ELEMENT></H1></PROGRAM>";
}

}  // namespace runtimetest
