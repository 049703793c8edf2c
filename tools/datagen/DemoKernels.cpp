/*
 * Samples the demo model's kernels. resonance lays kLeadIn zero samples before a decaying cosine
 * normalised to peak 1, and corner maps the input level to the corner fc. harmonic takes the left
 * response at fc and the right at 0.9 fc, raises each sample to the k-th power and scales it by
 * factor's a_k.
 */
#include "DemoKernels.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A decaying resonance at frequency fc with a quality of about 0.8, peak value 1.
std::vector<double> resonance(double fc, int32_t rate, int32_t length) {
  std::vector<double> h(static_cast<size_t>(length), 0.0);
  const double w = 2.0 * kPi * fc / rate;
  const double decay = std::exp(-w / 1.6);
  double peak = 0.0;
  for (int32_t n = DemoKernels::kLeadIn; n < length; ++n) {
    const double m = n - DemoKernels::kLeadIn;
    h[static_cast<size_t>(n)] = std::pow(decay, m) * std::cos(w * m * 0.5);
    peak = std::fmax(peak, std::fabs(h[static_cast<size_t>(n)]));
  }
  // At m = 0 the response is exactly 1 and never exceeds it, so peak is 1 whenever length exceeds
  // kLeadIn.
  for (double& v : h) v /= peak;
  return h;
}

double corner(double levelDb) {
  // 12 kHz at -30 dB down to 4 kHz at 0 dB.
  const double t = std::fmin(1.0, std::fmax(0.0, (levelDb + 30.0) / 30.0));
  // At -15 dB, t = 0.5 and the corner is 12000 × sqrt(1/3) ≈ 6928 Hz.
  return 12000.0 * std::pow(4000.0 / 12000.0, t);
}

}  // namespace

std::vector<double> DemoKernels::levels() { return {-30.0, -20.0, -10.0, 0.0}; }

double DemoKernels::factor(int32_t k, double levelDb) {
  const double a = std::pow(10.0, levelDb / 20.0);  // 0.03 .. 1
  switch (k) {
    case 1: return 0.9 - 0.3 * a;  // gentle compression
    case 2: return 0.25 * a;
    case 3: return -0.12 * a * a;
    default: return 0.0;
  }
}

DemoKernels::Pair DemoKernels::harmonic(int32_t k, double levelDb, int32_t rate, int32_t length) {
  Pair p;
  const double fc = corner(levelDb);
  const std::vector<double> l = resonance(fc, rate, length);
  const std::vector<double> r = resonance(0.9 * fc, rate, length);
  const double a = factor(k, levelDb);
  p.left.resize(l.size());
  p.right.resize(r.size());
  for (size_t n = 0; n < l.size(); ++n) {
    p.left[n] = a * std::pow(l[n], k);
    p.right[n] = a * std::pow(r[n], k);
  }
  return p;
}
