// The reference GPU bridge: every entry point of CoreCbif.h, done on the processor in single
// precision with FFTW's float interface, so that the GPU variants, their fallback and their
// chains can be run and checked without a graphics processor. Transforms are not divided by N;
// the engines divide their results by N before adding them into the ring, as a device would.
//
// The environment can make it answer like a bridge that cannot be used, for the loader's tests:
// OSCUBR_DEVICES sets the number of devices reported (default 1), OSCUBR_VERSION the version text
// (for instance "N/A"), and OSCUBR_RUNTIME=0 makes cudabridge_cudav answer false.
#include <fftw3.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "convolution/CoreCbif.h"

// Exports unmangled C names with default visibility, so the bridge's loader can look up each entry
// point by name.
#define OSCUBR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// FFTW plan creation and destruction take this lock; fftwf_execute on an existing plan does not.
std::mutex& plannerMutex() {  // FFTW's planner is not thread-safe; execution is
  static std::mutex m;
  return m;
}

// The caller's buffer must hold 256 chars; at most 255 are copied and the last one is always a
// terminator.
void copyText(char* text, const char* s) {
  if (!text) return;
  std::strncpy(text, s, 255);
  text[255] = 0;
}

// A count below 1 still allocates one float, so an empty request answers a valid pointer. The
// memory comes from fftwf_malloc, with the alignment FFTW's SIMD code wants, and is zero-filled.
float* floats(int64_t count) {
  void* p = fftwf_malloc(static_cast<size_t>(count < 1 ? 1 : count) * sizeof(float));
  if (p) std::memset(p, 0, static_cast<size_t>(count < 1 ? 1 : count) * sizeof(float));
  return static_cast<float*>(p);
}

// Flushes subnormal values (magnitude below FLT_MIN) to zero.
void cleanFloats(float* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (std::fabs(p[i]) < FLT_MIN) p[i] = 0.0f;
}

// One convolution engine: uniformly partitioned convolution per channel in single precision.
class CoreRbrg {
 public:
  explicit CoreRbrg(const CoreCbpm& p) : p_(p) {}
  // unchain runs first so that an owned chain buffer is freed; the plans are destroyed under the
  // planner lock.
  ~CoreRbrg() {
    unchain();
    std::lock_guard<std::mutex> g(plannerMutex());
    if (forward_) fftwf_destroy_plan(forward_);
    if (inverse_) fftwf_destroy_plan(inverse_);
    for (int c = 0; c < 2; ++c) {
      fftwf_free(spectra_[c]);
      fftwf_free(accum_[c]);
    }
    fftwf_free(x_);
    fftwf_free(X_);
  }

  bool open() {
    // The real transform of length N has N/2+1 bins. Example: length 2048 needs bins 1025 and
    // blockLength at most 2048.
    if (p_.partitions < 1 || p_.length < 2 || p_.blockLength < 1 || p_.bins != p_.length / 2 + 1 ||
        p_.blockLength > p_.length)
      return false;
    // One partition's spectrum is bins interleaved (re, im) pairs: 1025 bins give a stride of 2050
    // floats.
    stride_ = 2 * static_cast<int64_t>(p_.bins);
    const int64_t all = stride_ * p_.partitions;
    for (int c = 0; c < 2; ++c) {
      spectra_[c] = floats(all);
      accum_[c] = floats(all);
      // An early false leaves partly allocated arrays, which the destructor frees when openEngine
      // deletes the engine.
      if (!spectra_[c] || !accum_[c]) return false;
    }
    x_ = floats(p_.length);
    X_ = floats(stride_);
    if (!x_ || !X_) return false;
    std::lock_guard<std::mutex> g(plannerMutex());
    // Both plans work on x_ and X_, so every transform below goes through these two arrays.
    forward_ = fftwf_plan_dft_r2c_1d(p_.length, x_, reinterpret_cast<fftwf_complex*>(X_),
                                     FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(p_.length, reinterpret_cast<fftwf_complex*>(X_), x_,
                                     FFTW_ESTIMATE);
    return forward_ && inverse_;
  }

  // The kernel spectra are kept, so playing resumes without rebuilding them. Only the
  // accumulators, an owned chain and the partition delay are reset.
  void clear() {
    const size_t all = static_cast<size_t>(stride_ * p_.partitions) * sizeof(float);
    for (int c = 0; c < 2; ++c) std::memset(accum_[c], 0, all);
    if (chain_ && ownsChain_) std::memset(chain_, 0, static_cast<size_t>(chainFloats_) * 2 * sizeof(float));
    delay_ = 0;
  }

  // Mode 3 means alone and needs nothing more. Mode 0 allocates and owns a two-channel buffer and
  // hands it out through *buffer. Other modes borrow the buffer *buffer holds.
  bool chain(void** buffer, int32_t mode, int32_t chainLength) {
    unchain();
    mode_ = mode;
    if (mode == 3) return true;
    if (chainLength < p_.length) return false;
    // For chainLength N (even) this gives N+2 = 2(N/2+1) floats, exactly one spectrum's stride.
    chainFloats_ = chainLength + 2;  // one channel's bins
    if (mode == 0) {
      chain_ = floats(2 * static_cast<int64_t>(chainFloats_));
      if (!chain_) return false;
      ownsChain_ = true;
      *buffer = chain_;
      return true;
    }
    if (!buffer || !*buffer) return false;
    chain_ = static_cast<float*>(*buffer);
    return true;
  }

  // Only an owned buffer is freed; a borrowed one stays with the engine that allocated it.
  void unchain() {
    if (ownsChain_) fftwf_free(chain_);
    chain_ = nullptr;
    ownsChain_ = false;
    mode_ = 3;
  }

  // mode: 3 alone (variant 13), else the chain mode.
  void block(const double* in, double* out, const double* kernel, double* ring, int32_t position,
             int32_t shared, int32_t channel, uint8_t* changed, int32_t mode) {
    const int c = channel ? 1 : 0;
    const int32_t N = p_.length, B = p_.blockLength, P = p_.partitions;
    // On a kernel change, channel 1 of a shared pair copies the spectra channel 0 built in this
    // pair of calls instead of transforming again. Spectra are built before the input is copied
    // into x_ because makeSpectra uses x_ as well.
    if (changed && *changed) {
      if (shared && c == 1 && made_[0])
        std::memcpy(spectra_[1], spectra_[0], static_cast<size_t>(stride_ * P) * sizeof(float));
      else
        makeSpectra(c, kernel);
      made_[c] = true;
    }
    // The input block is zero-padded to the transform length N.
    for (int32_t j = 0; j < B; ++j) x_[j] = static_cast<float>(in[j]);
    std::memset(x_ + B, 0, static_cast<size_t>(N - B) * sizeof(float));
    fftwf_execute(forward_);
    float* acc = accum_[c];
    const float* H = spectra_[c];
    // Partition i adds into slot (delay_ + i) mod P. Example with P = 3 and delay_ = 1: partitions
    // 0, 1, 2 go to slots 1, 2, 0. A slot is output when delay_ reaches it, and by then it holds
    // partition k applied to the input from k blocks earlier.
    int32_t i = 0;
    for (int32_t j = delay_; j < P; ++j, ++i) mac(X_, H + i * stride_, acc + j * stride_);
    for (int32_t j = 0; j < delay_; ++j, ++i) mac(X_, H + i * stride_, acc + j * stride_);
    // Slot delay_ has received all P partitions, so it is complete this block.
    float* a = acc + delay_ * stride_;
    // Each channel has its own chainFloats_ region in the chain buffer.
    float* S = chain_ ? chain_ + static_cast<int64_t>(c) * chainFloats_ : nullptr;
    // A chained mode without a buffer falls to the default case and outputs silence.
    if (mode != 3 && !S) mode = -1;
    bool output = false;
    switch (mode) {
      case 0:
        // Mode 0 overwrites the chain with this engine's sum, mode 1 adds to it, and mode 2 adds
        // the chain into its own sum and outputs.
        std::memcpy(S, a, static_cast<size_t>(stride_) * sizeof(float));
        break;
      case 1:
        for (int64_t k = 0; k < stride_; ++k) S[k] += a[k];
        break;
      case 2:
        for (int64_t k = 0; k < stride_; ++k) a[k] += S[k];
        output = true;
        break;
      case 3:
        output = true;
        break;
      default:
        break;
    }
    if (output) {
      // The complete sum is copied into X_ because the inverse plan is bound to X_ and x_.
      std::memcpy(X_, a, static_cast<size_t>(stride_) * sizeof(float));
      fftwf_execute(inverse_);
      // The transforms are unnormalised, so the result is divided by N here.
      const double scale = 1.0 / N;
      double* r = ring + position;
      // Overlap-add: N samples are added into the ring from position on, and the first B are the
      // output. The ring needs position + N doubles. Example with N = 2048 and B = 1024: 2048 are
      // added and 1024 are read.
      for (int32_t j = 0; j < N; ++j) r[j] += static_cast<double>(x_[j]) * scale;
      std::memcpy(out, r, static_cast<size_t>(B) * sizeof(double));
    } else {
      std::memset(out, 0, static_cast<size_t>(B) * sizeof(double));
    }
    // The slot is emptied so that it can start collecting again when delay_ next reaches it, P
    // blocks later.
    std::memset(a, 0, static_cast<size_t>(stride_) * sizeof(float));
    // Channel 1 ends each block's pair: the changed flag is cleared and the delay advances. The
    // left channel must therefore be called before the right, and the delay only moves when
    // channel 1 is called.
    if (c == 1) {
      if (changed) *changed = 0;
      made_[0] = made_[1] = false;
      if (++delay_ >= P) delay_ = 0;
    }
  }

 private:
  // Complex multiply-accumulate per bin on interleaved (re, im) pairs: acc += X·H.
  void mac(const float* X, const float* H, float* acc) const {
    for (int32_t k = 0; k < p_.bins; ++k) {
      const float xr = X[2 * k], xi = X[2 * k + 1], hr = H[2 * k], hi = H[2 * k + 1];
      acc[2 * k] += xr * hr - xi * hi;
      acc[2 * k + 1] += xr * hi + xi * hr;
    }
  }

  // Partition i holds kernel taps i·B up to i·B+B, with the last one shorter. Each is zero-padded
  // to N and transformed. A null kernel gives zero spectra.
  void makeSpectra(int c, const double* kernel) {
    const int32_t N = p_.length, B = p_.blockLength, K = p_.kernelLength;
    for (int32_t i = 0; i < p_.partitions; ++i) {
      const int32_t start = i * B;
      const int32_t len = K - start < B ? K - start : B;
      for (int32_t j = 0; j < len; ++j) x_[j] = kernel ? static_cast<float>(kernel[start + j]) : 0.0f;
      std::memset(x_ + len, 0, static_cast<size_t>(N - len) * sizeof(float));
      fftwf_execute(forward_);  // on the plan's own arrays: their alignment is the plan's
      std::memcpy(spectra_[c] + i * stride_, X_, static_cast<size_t>(stride_) * sizeof(float));
    }
  }

  CoreCbpm p_;
  int64_t stride_ = 0;
  float* spectra_[2] = {nullptr, nullptr};
  float* accum_[2] = {nullptr, nullptr};
  float* x_ = nullptr;
  float* X_ = nullptr;
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
  // The accumulator slot that is output this block, cycling from 0 to P-1.
  int32_t delay_ = 0;
  // Records which channel built its spectra during the current pair of calls, so channel 1 may
  // copy from channel 0.
  bool made_[2] = {false, false};
  float* chain_ = nullptr;
  int32_t chainFloats_ = 0;
  bool ownsChain_ = false;
  int32_t mode_ = 3;
};

// On any failure *engine is left as it was and the half-built engine is deleted.
int32_t openEngine(const CoreCbpm* p, void** engine) {
  if (!p || !engine) return 0;
  CoreRbrg* e = new (std::nothrow) CoreRbrg(*p);
  if (!e) return 0;
  if (!e->open()) {
    delete e;
    return 0;
  }
  *engine = e;
  return 1;
}

// The library's planner keeps memory of its own; it goes when the bridge is unloaded, so that a
// host that loads and releases the bridge leaves nothing behind (every plan is gone by then).
__attribute__((destructor)) void releasePlanner() { fftwf_cleanup(); }

}  // namespace

// ---- library and devices ----

OSCUBR_EXPORT int32_t cudabridge_cudav(int32_t, char* text) {
  // OSCUBR_RUNTIME set to exactly "0" reports no runtime; any other value, or none, reports one.
  const char* runtime = std::getenv("OSCUBR_RUNTIME");
  if (runtime && std::strcmp(runtime, "0") == 0) {
    copyText(text, "OsCuBr03 reference bridge: no runtime");
    return 0;
  }
  copyText(text, "OsCuBr03 reference bridge: processor, single precision");
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_versn(char* text) {
  const char* version = std::getenv("OSCUBR_VERSION");
  copyText(text, version ? version : "OsCuBr03 reference 1.0 (fftw3f)");
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_devcs(void) {
  const char* v = std::getenv("OSCUBR_DEVICES");
  // A value that is not a number gives 0 devices through atoi.
  return v ? std::atoi(v) : 1;
}

// Initialisation, stop and check have nothing to do on the processor and always succeed.
OSCUBR_EXPORT int32_t cudabridge_init_(int32_t) { return 1; }
OSCUBR_EXPORT int32_t cudabridge_stop_(void) { return 1; }
OSCUBR_EXPORT int32_t cudabridge_check(void) { return 1; }

// ---- memory and plain transforms ----

OSCUBR_EXPORT int32_t cudabridge_mallc(void** out, int64_t bytes) {
  // The block is zero-filled and is at least one byte even for a size below 1.
  if (!out) return 0;
  void* p = fftwf_malloc(static_cast<size_t>(bytes < 1 ? 1 : bytes));
  if (!p) return 0;
  std::memset(p, 0, static_cast<size_t>(bytes < 1 ? 1 : bytes));
  *out = p;
  return 1;
}

OSCUBR_EXPORT void cudabridge_free_(void* block) {
  if (block) fftwf_free(block);
}

OSCUBR_EXPORT int32_t cudabridge_plan_(int32_t length, void* in, void* out, int32_t direction,
                                       int32_t batch, void** plan) {
  // A negative direction plans the forward real-to-complex transform and any other value the
  // inverse. The batch is contiguous: n reals or n/2+1 complex values per transform (length 8
  // gives 5 bins).
  if (!plan || !in || !out || length < 2 || batch < 1) return 0;
  const int n = length, bins = length / 2 + 1;
  std::lock_guard<std::mutex> g(plannerMutex());
  fftwf_plan p;
  if (direction < 0)
    p = fftwf_plan_many_dft_r2c(1, &n, batch, static_cast<float*>(in), nullptr, 1, n,
                                static_cast<fftwf_complex*>(out), nullptr, 1, bins, FFTW_ESTIMATE);
  else
    p = fftwf_plan_many_dft_c2r(1, &n, batch, static_cast<fftwf_complex*>(in), nullptr, 1, bins,
                                static_cast<float*>(out), nullptr, 1, n, FFTW_ESTIMATE);
  if (!p) return 0;
  *plan = p;
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_exect(void* plan) {
  if (!plan) return 0;
  // Runs on the arrays that were given when the plan was made.
  fftwf_execute(static_cast<fftwf_plan>(plan));
  return 1;
}

OSCUBR_EXPORT void cudabridge_despl(void* plan) {
  if (!plan) return;
  std::lock_guard<std::mutex> g(plannerMutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
}

// ---- engines: both families run the same processor code ----

OSCUBR_EXPORT int32_t cudabridge_op32p(const CoreCbpm* p, void** engine) { return openEngine(p, engine); }
// Both engine families use the same class; the d, c, chp and chd pairs below likewise only
// forward.
OSCUBR_EXPORT int32_t cudabridge_af32p(const CoreCbpm* p, void** engine) { return openEngine(p, engine); }
OSCUBR_EXPORT void cudabridge_op32d(void* engine) { delete static_cast<CoreRbrg*>(engine); }
OSCUBR_EXPORT void cudabridge_af32d(void* engine) { delete static_cast<CoreRbrg*>(engine); }
OSCUBR_EXPORT void cudabridge_op32c(void* engine) {
  if (engine) static_cast<CoreRbrg*>(engine)->clear();
}
OSCUBR_EXPORT void cudabridge_af32c(void* engine) {
  if (engine) static_cast<CoreRbrg*>(engine)->clear();
}
OSCUBR_EXPORT int32_t cudabridge_opchp(void* engine, void** buffer, int32_t mode, int32_t length) {
  return engine && static_cast<CoreRbrg*>(engine)->chain(buffer, mode, length) ? 1 : 0;
}
OSCUBR_EXPORT int32_t cudabridge_afchp(void* engine, void** buffer, int32_t mode, int32_t length) {
  return engine && static_cast<CoreRbrg*>(engine)->chain(buffer, mode, length) ? 1 : 0;
}
OSCUBR_EXPORT void cudabridge_opchd(void* engine) {
  if (engine) static_cast<CoreRbrg*>(engine)->unchain();
}
OSCUBR_EXPORT void cudabridge_afchd(void* engine) {
  if (engine) static_cast<CoreRbrg*>(engine)->unchain();
}

OSCUBR_EXPORT int32_t cudabridge_cnm15(void* engine, const double* in, double* out,
                                       const double* kernel, double* ring, int32_t position,
                                       int32_t channel, uint8_t* changed) {
  if (!engine) return 0;
  // The alone entry: shared 0 and mode 3, so each call outputs its own sum.
  static_cast<CoreRbrg*>(engine)->block(in, out, kernel, ring, position, 0, channel, changed, 3);
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_cnm16(void* engine, const double* in, double* out,
                                       const double* kernel, double* ring, int32_t position,
                                       int32_t shared, int32_t channel, uint8_t* changed,
                                       int32_t chain) {
  if (!engine) return 0;
  static_cast<CoreRbrg*>(engine)->block(in, out, kernel, ring, position, shared, channel, changed,
                                        chain);
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_cnm17(void* engine, const double* in, double* out,
                                       const double* kernel, double* ring, int32_t position,
                                       int32_t shared, int32_t channel, uint8_t* changed,
                                       int32_t chain) {
  // Forwards unchanged to the chained entry; so does cnm18.
  return cudabridge_cnm16(engine, in, out, kernel, ring, position, shared, channel, changed, chain);
}

OSCUBR_EXPORT int32_t cudabridge_cnm18(void* engine, const double* in, double* out,
                                       const double* kernel, double* ring, int32_t position,
                                       int32_t shared, int32_t channel, uint8_t* changed,
                                       int32_t chain) {
  return cudabridge_cnm16(engine, in, out, kernel, ring, position, shared, channel, changed, chain);
}

// ---- kernel memory (row 16): 32-bit reals ----

OSCUBR_EXPORT int32_t cudabridge_avnwe(void** out, int32_t count) {
  if (!out) return 0;
  // Allocates count zero-filled 32-bit reals.
  float* p = floats(count);
  if (!p) return 0;
  *out = p;
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_avcpe(void* dst, int32_t offset, const void* src, int32_t count,
                                       int32_t kind, int32_t cleanup) {
  // offset counts floats. A null source zeroes the range; a 64-bit host source is converted; any
  // other kind is copied as floats with memmove, which allows overlap.
  if (!dst || count <= 0) return 0;
  float* d = static_cast<float*>(dst) + offset;
  if (!src)
    std::memset(d, 0, static_cast<size_t>(count) * sizeof(float));
  else if (kind == CORECBIF_SOURCE_HOST_REAL64)
    for (int32_t i = 0; i < count; ++i) d[i] = static_cast<float>(static_cast<const double*>(src)[i]);
  else
    std::memmove(d, src, static_cast<size_t>(count) * sizeof(float));
  if (cleanup) cleanFloats(d, count);
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_avade(void* a, void* b, int32_t count, double factor) {
  float* arrays[2] = {static_cast<float*>(a), static_cast<float*>(b)};
  const float f = static_cast<float>(factor);
  for (int k = 0; k < 2; ++k) {
    float* p = arrays[k];
    // When both pointers are the same array it is scaled once, not twice.
    if (!p || (k == 1 && p == arrays[0])) continue;
    for (int32_t i = 0; i < count; ++i) p[i] *= f;
    cleanFloats(p, count);
  }
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_avfde(int32_t length, void* left, void* right,
                                       int32_t fadeInLength, const void* fadeIn,
                                       int32_t fadeOutLength, const void* fadeOut) {
  if (length <= 0) return 0;
  // Fade lengths are clamped to the array. The fade-out covers the last samples: with length 100
  // and fade-out 10, samples 90 to 99 are multiplied by fadeOut[0..9].
  if (fadeInLength > length) fadeInLength = length;
  if (fadeOutLength > length) fadeOutLength = length;
  const float* in = static_cast<const float*>(fadeIn);
  const float* out = static_cast<const float*>(fadeOut);
  float* arrays[2] = {static_cast<float*>(left), static_cast<float*>(right)};
  for (int k = 0; k < 2; ++k) {
    float* p = arrays[k];
    if (!p || (k == 1 && p == arrays[0])) continue;
    if (in)
      for (int32_t i = 0; i < fadeInLength; ++i) p[i] *= in[i];
    if (out)
      for (int32_t i = 0; i < fadeOutLength; ++i) p[length - fadeOutLength + i] *= out[i];
    if (fadeInLength > 0 || fadeOutLength > 0) cleanFloats(p, length);
  }
  return 1;
}

OSCUBR_EXPORT int32_t cudabridge_avvmx(int32_t settled, int32_t vectorControl, int32_t pan,
                                       const CoreCbbl* b, int32_t length, int32_t childCount,
                                       void* outLeft, void* outRight, void* const* childLeft,
                                       void* const* childRight) {
  // A settled mix, an empty length or no blend record leaves the outputs untouched and still
  // reports success.
  if (settled || length <= 0 || !b) return 1;
  float* ol = static_cast<float*>(outLeft);
  float* orr = static_cast<float*>(outRight);
  // Left and right given as the same array mean mono, and only the left pass is made.
  const bool mono = ol == orr;
  // The existing output is first scaled by liquid, then children are added on top.
  for (int32_t i = 0; i < length; ++i) ol[i] = static_cast<float>(ol[i] * b->liquid);
  if (!mono)
    for (int32_t i = 0; i < length; ++i) orr[i] = static_cast<float>(orr[i] * b->liquid);
  auto add = [&](int32_t child, double w) {
    // Children outside the list, or with a null channel, are skipped.
    if (child < 0 || child >= childCount) return;
    const float* cl = static_cast<const float*>(childLeft[child]);
    const float* cr = static_cast<const float*>(childRight[child]);
    if (!cl || !cr) return;
    for (int32_t i = 0; i < length; ++i) {
      const double l = cl[i], r = cr[i];
      // With pan, each child goes through the 2×2 matrix ll, lr, rl, rr; without it, left goes to
      // left and right to right.
      if (pan) {
        ol[i] = static_cast<float>(ol[i] + w * (b->ll * l + b->lr * r));
        if (!mono) orr[i] = static_cast<float>(orr[i] + w * (b->rl * l + b->rr * r));
      } else {
        ol[i] = static_cast<float>(ol[i] + w * l);
        if (!mono) orr[i] = static_cast<float>(orr[i] + w * r);
      }
    }
  };
  // Vector control adds only the lower and upper children with their own weights; otherwise every
  // child is added at the common gain.
  if (vectorControl) {
    add(b->lower, b->weightLower);
    add(b->upper, b->weightUpper);
  } else {
    for (int32_t c = 0; c < childCount; ++c) add(c, b->gain);
  }
  cleanFloats(ol, length);
  if (!mono) cleanFloats(orr, length);
  return 1;
}
