// Real-time factors of the convolution variants: processor seconds per second of stereo audio at
// 44.1 kHz, for stereo kernels of 441, 4096, 44100 and 176400 samples and blocks of 128, 512,
// 2048 and 8192, beside
//   (a) a tight uniformly partitioned double-precision convolver written here directly on FFTW
//       (input spectra kept in a frequency-domain delay line, one output spectrum per block),
//   (b) zita-convolver (Debian's libzita-convolver, single precision) with the same uniform
//       partition on the same kernel and block,
//   (c) at the time-domain sizes, a taps-outside / samples-inside loop written here (y[n] +=
//       h[m] x[n - m] over the block, vectorised by the compiler).
// The GPU variants 12 to 15 run at the blocks of at least their granularity (1024) through the
// reference bridge built with the project (build/bridge/OsCuBr03.so, the processor doing the
// bridge's single-precision arithmetic; OSTREL_BRIDGE_DIR names another folder), in a table of
// their own beside variant 10; without a bridge that table says so.
// Then the program tick of a dynamic slot: re-blending a 1 s kernel pair from 8 children (the
// processor's blend and fade) and re-transforming its partition spectra, and the real-time factor
// of such a slot on variant 11 with a tick every 512, 2048 and 8192 samples.
// Every figure is the best of three timed runs of the process's processor time. The closing
// table gives the ratios ours / reference that the engine is held to.
#include <fftw3.h>
#include <immintrin.h>
#include <limits.h>
#include <sched.h>
#include <unistd.h>
#if OSTREL_HAVE_ZITA
#include <zita-convolver.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/CoreFftr.h"
#include "base/CorePool.h"
#include "convolution/CoreCnvl.h"
#include "convolution/CoreCubr.h"
#include "convolution/CoreCvls.h"
#include "convolution/CoreVrnt.h"
#include "vectors/CoreMcpu.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kMinSeconds = 0.12;  // processor time per timed run
const int kTaps[] = {441, 4096, 44100, 176400};
const int kBlocks[] = {128, 512, 2048, 8192};

double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Best of three runs, each of at least kMinSeconds and 4 blocks: seconds per second of audio.
double realTimeFactor(const std::function<void()>& block, int B) {
  for (int i = 0; i < 3; ++i) block();  // warm
  double best = 1e30;
  for (int rep = 0; rep < 3; ++rep) {
    int blocks = 0;
    const double start = cpuNow();
    double now = start;
    while (blocks < 4 || now - start < kMinSeconds) {
      block();
      ++blocks;
      if ((blocks & 3) == 0) now = cpuNow();
    }
    now = cpuNow();
    best = std::min(best, (now - start) / (blocks * B / kRate));
  }
  return best;
}

std::vector<double> decaying(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = d(rng) * std::exp(-6.0 * i / n);
  return v;
}

// A looped second of stereo input.
struct Input {
  std::vector<double> left = decaying(1 << 16, 1), right = decaying(1 << 16, 2);
  int at = 0;
  const double* l(int) { return left.data() + at; }
  const double* r(int) { return right.data() + at; }
  void next(int B) {
    at += B;
    if (at + B > static_cast<int>(left.size())) at = 0;
  }
};

// ---- (a) the tight reference on FFTW ----

__attribute__((target("avx"))) void complexMac(const double* x, const double* h, double* y,
                                               int bins) {
  int k = 0;
  for (; k + 2 <= bins; k += 2) {
    const __m256d a = _mm256_loadu_pd(x + 2 * k), b = _mm256_loadu_pd(h + 2 * k);
    const __m256d re = _mm256_movedup_pd(b), im = _mm256_permute_pd(b, 0xF);
    const __m256d sw = _mm256_permute_pd(a, 0x5);
    const __m256d p = _mm256_addsub_pd(_mm256_mul_pd(a, re), _mm256_mul_pd(sw, im));
    _mm256_storeu_pd(y + 2 * k, _mm256_add_pd(_mm256_loadu_pd(y + 2 * k), p));
  }
  for (; k < bins; ++k) {
    const double ar = x[2 * k], ai = x[2 * k + 1], br = h[2 * k], bi = h[2 * k + 1];
    y[2 * k] += ar * br - ai * bi;
    y[2 * k + 1] += ar * bi + ai * br;
  }
}

class Reference {
 public:
  Reference(const std::vector<double>* kernels, int K, int B) : B_(B), N_(2 * B), bins_(B + 1) {
    P_ = (K + B - 1) / B;
    stride_ = 2 * bins_;
    x_ = fftw_alloc_real(N_);
    X_ = fftw_alloc_complex(bins_);
    fwd_ = fftw_plan_dft_r2c_1d(N_, x_, X_, FFTW_MEASURE);
    inv_ = fftw_plan_dft_c2r_1d(N_, X_, x_, FFTW_MEASURE);
    for (int c = 0; c < 2; ++c) {
      H_[c].assign(static_cast<size_t>(P_) * stride_, 0.0);
      hist_[c].assign(static_cast<size_t>(P_) * stride_, 0.0);
      tail_[c].assign(static_cast<size_t>(B), 0.0);
      for (int i = 0; i < P_; ++i) {
        std::fill(x_, x_ + N_, 0.0);
        const int len = std::min(B, K - i * B);
        std::memcpy(x_, kernels[c].data() + static_cast<size_t>(i) * B, sizeof(double) * len);
        fftw_execute(fwd_);
        std::memcpy(&H_[c][static_cast<size_t>(i) * stride_], X_, sizeof(double) * stride_);
      }
    }
  }
  ~Reference() {
    fftw_destroy_plan(fwd_);
    fftw_destroy_plan(inv_);
    fftw_free(x_);
    fftw_free(X_);
  }
  void process(const double* const in[2], double* const out[2]) {
    const double scale = 1.0 / N_;
    for (int c = 0; c < 2; ++c) {
      std::memcpy(x_, in[c], sizeof(double) * B_);
      std::fill(x_ + B_, x_ + N_, 0.0);
      fftw_execute(fwd_);
      double* slot = &hist_[c][static_cast<size_t>(pos_) * stride_];
      std::memcpy(slot, X_, sizeof(double) * stride_);
      double* Y = reinterpret_cast<double*>(X_);
      std::fill(Y, Y + stride_, 0.0);
      macs(c, Y);
      fftw_execute(inv_);
      for (int j = 0; j < B_; ++j) {
        out[c][j] = x_[j] * scale + tail_[c][j];
        tail_[c][j] = x_[B_ + j] * scale;
      }
    }
    if (++pos_ >= P_) pos_ = 0;
  }
  // The multiply-adds of one block alone (both channels), into a scratch spectrum.
  void macsOnly() {
    for (int c = 0; c < 2; ++c) macs(c, scratch_.data());
  }

 private:
  void macs(int c, double* Y) {
    // Y = sum over i of X[pos - i] x H[i]: input spectra in the delay line, walked backwards.
    for (int i = 0, j = pos_; i < P_; ++i, j = j == 0 ? P_ - 1 : j - 1)
      complexMac(&hist_[c][static_cast<size_t>(j) * stride_], &H_[c][static_cast<size_t>(i) * stride_], Y, bins_);
  }
  int B_, N_, bins_, P_, stride_;
  int pos_ = 0;
  double* x_;
  fftw_complex* X_;
  fftw_plan fwd_, inv_;
  std::vector<double> H_[2], hist_[2], tail_[2];
  std::vector<double> scratch_ = std::vector<double>(2 * 8193, 0.0);
};

// ---- (c) the time-domain reference loop ----

__attribute__((target("avx"))) void directBlock(const double* __restrict h, int K,
                                                const double* __restrict x, double* __restrict y,
                                                int B) {
  // x points at the block's first sample; x[-1] .. x[-(K-1)] is the history.
  for (int n = 0; n < B; ++n) y[n] = 0.0;
  for (int m = K - 1; m >= 0; --m) {
    const double hm = h[m];
    const double* xs = x - m;
    for (int n = 0; n < B; ++n) y[n] += hm * xs[n];
  }
}

struct DirectRef {
  int K, B;
  std::vector<double> buf[2];
  DirectRef(int k, int b) : K(k), B(b) {
    for (auto& v : buf) v.assign(static_cast<size_t>(K - 1 + B), 0.0);
  }
  void process(const std::vector<double>* h, const double* const in[2], double* const out[2]) {
    for (int c = 0; c < 2; ++c) {
      double* x = buf[c].data() + (K - 1);
      std::memcpy(x, in[c], sizeof(double) * B);
      directBlock(h[c].data(), K, x, out[c], B);
      std::memmove(buf[c].data(), buf[c].data() + B, sizeof(double) * (K - 1));
    }
  }
};

struct Result {
  int K, B;
  double ref = 0, zita = 0, refMacs = 0, v9 = -1, v10 = 0, v11 = 0, chain = 0, td = -1, tdRef = -1;
  int tdBest = -1;
  double gpu[4] = {-1, -1, -1, -1};  // variants 12 .. 15; -1: not run
};

constexpr int kGpuGranularity = 1024;

// The reference bridge's folder: OSTREL_BRIDGE_DIR, else "bridge/" in the build folder (the
// benchmark lives in its "bench/").
CoreStrg bridgeFolder() {
  if (const char* env = std::getenv("OSTREL_BRIDGE_DIR")) return CoreStrg(env);
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  path = path.substr(0, path.rfind('/'));  // .../bench
  path = path.substr(0, path.rfind('/'));  // the build folder
  return CoreStrg((path + "/bridge/").c_str());
}

double runZita(const std::vector<double>* kernels, int K, int B, Input& input) {
#if !OSTREL_HAVE_ZITA
  (void)kernels;
  (void)K;
  (void)B;
  (void)input;
  return -1;
#else
  Convproc conv;
  if (conv.configure(2, 2, static_cast<uint32_t>(K), static_cast<uint32_t>(B),
                     static_cast<uint32_t>(B), static_cast<uint32_t>(B), 0.5f) != 0)
    return -1;
  std::vector<float> k[2];
  for (int c = 0; c < 2; ++c) {
    k[c].assign(kernels[c].begin(), kernels[c].end());
    conv.impdata_create(static_cast<uint32_t>(c), static_cast<uint32_t>(c), 1, k[c].data(), 0, K);
  }
  if (conv.start_process(0, SCHED_OTHER) != 0) return -1;
  float sink = 0;
  const double r = realTimeFactor(
      [&] {
        const double* in[2] = {input.l(B), input.r(B)};
        for (int c = 0; c < 2; ++c) {
          float* d = conv.inpdata(static_cast<uint32_t>(c));
          for (int j = 0; j < B; ++j) d[j] = static_cast<float>(in[c][j]);
        }
        conv.process(true);
        sink += conv.outdata(0)[0];
        input.next(B);
      },
      B);
  conv.stop_process();
  conv.cleanup();
  return sink == 12345.0f ? -r : r;
#endif
}

// One variant on its own; the GPU rows need the bridge (null: none).
double runOurs(CorePool& pool, int16_t variant, const std::vector<double>* kernels, int K, int B,
               Input& input, CoreCubr* bridge = nullptr) {
  CoreCnvl c(CoreStrg("H1"), &pool, bridge);
  CoreCapr caps = CoreCapr::detect(bridge);
  caps.sse2 = 1;
  c.setCapabilities(caps);
  CoreCnvl::Dims d;
  d.block = B;
  d.kernel = K;
  d.fdBlock = B;
  d.fdKernel = K;
  int n = 1;
  while (n < B + K - 1) n <<= 1;
  d.transform = n;
  if (CoreVrnt::setUp(c, variant, d) <= 0 || c.variant() != variant) return -1;
  std::vector<double> kl(kernels[0]), kr(kernels[1]);
  kl.resize(static_cast<size_t>(std::max(n, K)), 0.0);
  kr.resize(kl.size(), 0.0);
  uint8_t changed = 1;
  CoreVrnt::loadKernel(c, kl.data(), kr.data(), &changed, nullptr, CoreCnvl::kAlone, 0);
  std::vector<double> oL(static_cast<size_t>(B)), oR(static_cast<size_t>(B));
  return realTimeFactor(
      [&] {
        c.runBlock(input.l(B), input.r(B), oL.data(), oR.data(), kl.data(), kr.data(), B);
        input.next(B);
      },
      B);
}

double runChain(CorePool& pool, const std::vector<double>* kernels, int K, int B, Input& input) {
  std::vector<std::unique_ptr<CoreCnvl>> conv;
  CoreCnvl* all[4];
  for (int i = 0; i < 4; ++i) {
    conv.push_back(std::make_unique<CoreCnvl>(CoreStrg("H"), &pool));
    all[i] = conv.back().get();
  }
  CoreCvls list(all, 3);
  CoreCapr caps;
  caps.sse2 = 1;
  list.setCapabilities(caps);
  int n = 1;
  while (n < B + K - 1) n <<= 1;
  std::vector<double> k[3];
  uint8_t changed[3] = {1, 1, 1};
  CoreCvls::Slot slots[3];
  for (int i = 0; i < 3; ++i) {
    k[i] = kernels[i % 2];
    slots[i] = CoreCvls::Slot{K, K, B, n, false, false, k[i].data(), k[i].data(), &changed[i]};
  }
  CoreCvls::Program p;
  p.activeSlots = 3;
  p.slots = slots;
  if (!list.adjust(p, 11) || list.entry(2).mode != 2) return -1;
  std::vector<double> oL(B), oR(B), wL(B), wR(B), sL(B), sR(B);
  return realTimeFactor(
      [&] {
        for (int i = 0; i < 3; ++i)
          all[i]->runChained(i == 0, input.l(B), input.r(B), oL.data(), oR.data(), k[i].data(),
                             k[i].data(), wL.data(), wR.data(), sL.data(), sR.data(), B);
        input.next(B);
      },
      B);
}

// Seconds of processor time per call, best of three runs of at least kMinSeconds.
double secondsPerCall(const std::function<void()>& call) {
  call();
  double best = 1e30;
  for (int rep = 0; rep < 3; ++rep) {
    int calls = 0;
    const double start = cpuNow();
    double now = start;
    while (calls < 3 || now - start < kMinSeconds) {
      call();
      ++calls;
      now = cpuNow();
    }
    best = std::min(best, (now - start) / calls);
  }
  return best;
}

// A dynamic slot: one second of kernel (44100 samples) blended from 8 children at every tick.
void tickBench(CorePool& pool, Input& input) {
  constexpr int K = 44100, kChildren = 8, B = 512, kFadeIn = 64, kFadeOut = 2048;
  CoreMcpu memory(&pool);
  std::vector<double> children[2][kChildren];
  void* childL[kChildren];
  void* childR[kChildren];
  for (int i = 0; i < kChildren; ++i) {
    children[0][i] = decaying(K, 200 + i);
    children[1][i] = decaying(K, 300 + i);
    childL[i] = children[0][i].data();
    childR[i] = children[1][i].data();
  }
  int n = 1;
  while (n < B + K - 1) n <<= 1;
  std::vector<double> outL(static_cast<size_t>(n), 0.0), outR(static_cast<size_t>(n), 0.0);
  std::vector<double> fadeIn(kFadeIn), fadeOut(kFadeOut);
  for (int i = 0; i < kFadeIn; ++i) fadeIn[i] = static_cast<double>(i) / kFadeIn;
  for (int i = 0; i < kFadeOut; ++i) fadeOut[i] = 1.0 - static_cast<double>(i) / kFadeOut;
  CoreMemo::Blend blend{};
  blend.gain = 1.0 / kChildren;
  blend.liquid = 0.5;
  blend.ll = blend.rr = 1.0;
  blend.lower = blend.upper = -1;
  auto reblend = [&] {
    memory.blend(false, false, false, blend, K, kChildren, outL.data(), outR.data(), childL, childR);
    memory.fade(K, outL.data(), outR.data(), kFadeIn, fadeIn.data(), kFadeOut, fadeOut.data());
  };

  CoreCnvl c(CoreStrg("H1"), &pool);
  CoreCapr caps;
  caps.sse2 = 1;
  c.setCapabilities(caps);
  CoreCnvl::Dims d;
  d.block = d.fdBlock = B;
  d.kernel = d.fdKernel = K;
  d.transform = n;
  if (CoreVrnt::setUp(c, 11, d) != B) return;
  uint8_t changed = 1;
  CoreVrnt::loadKernel(c, outL.data(), outR.data(), &changed, nullptr, CoreCnvl::kAlone, 0);
  std::vector<double> oL(B), oR(B);
  auto block = [&] {
    c.runBlock(input.l(B), input.r(B), oL.data(), oR.data(), outL.data(), outR.data(), B);
    input.next(B);
  };
  const double blendCost = secondsPerCall(reblend);
  const double plain = secondsPerCall(block);
  const double fresh = secondsPerCall([&] {
    changed = 1;
    block();
  });
  std::printf("\nprogram tick, 1 s stereo kernel of %d children, variant 11 at block %d:\n", kChildren, B);
  std::printf("  re-blend and fade %.3f ms + re-transform of the spectra %.3f ms = %.3f ms per tick\n",
              1e3 * blendCost, 1e3 * (fresh - plain), 1e3 * (blendCost + fresh - plain));
  const double still = realTimeFactor(block, B);
  std::printf("  static slot: real-time factor %.5f\n", still);
  for (int period : {512, 2048, 8192}) {
    const double r = realTimeFactor(
        [&] {
          reblend();
          changed = 1;
          for (int at = 0; at < period; at += B) block();
        },
        period);
    std::printf("  dynamic slot, tick every %5d samples: real-time factor %.5f (%.2f x static)\n",
                period, r, r / still);
  }
}

}  // namespace

// With an argument, only kernels of that many taps are measured (and no tick).
int main(int argc, char** argv) {
  const int only = argc > 1 ? std::atoi(argv[1]) : 0;
  CoreFftr::setPlannerEffort(true);
  CorePool pool;
  Input input;
  CoreCubr bridge(bridgeFolder(), false);
  const bool gpu = bridge.capable();
  std::vector<Result> results;
  const double begin = cpuNow();
  std::printf("real-time factors (processor s per s of stereo audio at 44.1 kHz)\n");
  std::printf("%7s %5s | %9s %9s %9s | %9s %9s %9s %9s | %9s %9s\n", "taps", "block", "ref",
              "zita", "ref MACs", "v9", "v10", "v11", "v11 x3", "best TD", "TD ref");
  for (int K : kTaps) {
    if (only > 0 && K != only) continue;
    std::vector<double> kernels[2] = {decaying(K, 10), decaying(K, 11)};
    for (int B : kBlocks) {
      Result r;
      r.K = K;
      r.B = B;
      {
        Reference ref(kernels, K, B);
        std::vector<double> oL(B), oR(B);
        double* out[2] = {oL.data(), oR.data()};
        r.ref = realTimeFactor(
            [&] {
              const double* in[2] = {input.l(B), input.r(B)};
              ref.process(in, out);
              input.next(B);
            },
            B);
        r.refMacs = realTimeFactor([&] { ref.macsOnly(); }, B);
      }
      r.zita = runZita(kernels, K, B, input);
      int n = 1;
      while (n < B + K - 1) n <<= 1;
      if (n <= 16 * B) r.v9 = runOurs(pool, 9, kernels, K, B, input);
      r.v10 = runOurs(pool, 10, kernels, K, B, input);
      r.v11 = runOurs(pool, 11, kernels, K, B, input);
      r.chain = runChain(pool, kernels, K, B, input);
      if (K <= 4096) {
        for (int16_t v = 0; v <= 5; ++v) {
          const double t = runOurs(pool, v, kernels, K, B, input);
          if (t > 0 && (r.td < 0 || t < r.td)) {
            r.td = t;
            r.tdBest = v;
          }
        }
        DirectRef dref(K, B);
        std::vector<double> oL(B), oR(B);
        double* out[2] = {oL.data(), oR.data()};
        r.tdRef = realTimeFactor(
            [&] {
              const double* in[2] = {input.l(B), input.r(B)};
              dref.process(kernels, in, out);
              input.next(B);
            },
            B);
      }
      if (gpu && B >= kGpuGranularity)
        for (int16_t v = 12; v <= 15; ++v) r.gpu[v - 12] = runOurs(pool, v, kernels, K, B, input, &bridge);
      std::printf("%7d %5d | %9.5f %9.5f %9.5f | %9.5f %9.5f %9.5f %9.5f | %9.5f %9.5f\n", K, B,
                  r.ref, r.zita, r.refMacs, r.v9, r.v10, r.v11, r.chain, r.td, r.tdRef);
      std::fflush(stdout);
      results.push_back(r);
    }
  }
  std::printf("\nratios (target in brackets)\n");
  std::printf("%7s %5s | %12s %12s | %14s %14s | %10s | %12s\n", "taps", "block", "v10/ref",
              "v10/zita", "v11x3/budget", "v11x3/3slots", "v11/v10", "TD/loop");
  std::printf("%7s %5s | %12s %12s | %14s %14s | %10s | %12s\n", "", "", "[<= 1.2]", "", "[<= 1.2]",
              "", "", "[<= 1.3]");
  for (const Result& r : results) {
    // Budget: the reference's single slot plus two slots' multiply-adds; and, for comparison,
    // plus two slots' whole cost (each chained slot needs its own forward transform).
    const double budget = r.ref + 2 * r.refMacs;
    char td[32] = "-";
    if (r.K == 441 && r.td > 0) std::snprintf(td, sizeof td, "%.3f (v%d)", r.td / r.tdRef, r.tdBest);
    std::printf("%7d %5d | %12.3f %12.3f | %14.3f %14.3f | %10.3f | %12s\n", r.K, r.B,
                r.v10 / r.ref, r.zita > 0 ? r.v10 / r.zita : 0.0, r.chain / budget,
                r.chain / (3 * r.ref), r.v11 / r.v10, td);
  }
  if (!gpu) {
    std::printf("\nGPU variants 12 .. 15: no bridge in %s\n", bridgeFolder().text());
  } else {
    std::printf("\nGPU variants through %s (single precision), blocks of at least %d:\n",
                bridge.path().text(), kGpuGranularity);
    std::printf("%7s %5s | %9s | %9s %9s %9s %9s | %9s\n", "taps", "block", "v10", "v12", "v13",
                "v14", "v15", "best/v10");
    for (const Result& r : results) {
      if (r.B < kGpuGranularity) continue;
      double best = -1;
      for (double g : r.gpu)
        if (g > 0 && (best < 0 || g < best)) best = g;
      std::printf("%7d %5d | %9.5f | %9.5f %9.5f %9.5f %9.5f | %9.3f\n", r.K, r.B, r.v10, r.gpu[0],
                  r.gpu[1], r.gpu[2], r.gpu[3], best > 0 ? best / r.v10 : 0.0);
    }
  }
  if (only <= 0) tickBench(pool, input);
  std::printf("\nbenchmark processor time %.1f s\n", cpuNow() - begin);
  return 0;
}
