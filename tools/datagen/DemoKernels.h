// Kernels of the bundled demo programs, sampled from a known nonlinear model so that a program
// built on them behaves like a level-dependent device: at input level L (dBFS) the device is a
// low-pass resonance whose corner falls as L rises, followed by a polynomial whose second and
// third-order parts grow with L. Its harmonic kernels are h_k = a_k(L) x f_L^k taken sample by
// sample (a diagonal kernel set: the k-th power of the input convolved with h_k, summed over k).
// The right channel's corner sits 10 % lower than the left's.
#pragma once

#include <cstdint>
#include <vector>

class DemoKernels {
 public:
  struct Pair {
    std::vector<double> left, right;
  };
  static constexpr int32_t kLeadIn = 32;  // samples of silence before each response

  // The input levels at which the model is sampled, lowest first.
  static std::vector<double> levels();
  // Harmonic k (1 .. 3) at level levelDb, length samples at rate; every value within [-1, 1].
  static Pair harmonic(int32_t k, double levelDb, int32_t rate, int32_t length);
  // The polynomial's factor a_k(L).
  static double factor(int32_t k, double levelDb);
};
