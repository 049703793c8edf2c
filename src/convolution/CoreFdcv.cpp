#include "convolution/CoreFdcv.h"

#include <cstring>
#include <new>

#include "base/CoreAnsx.h"
#include "base/CoreFftr.h"
#include "base/CorePool.h"
#include "base/CoreSigp.h"

namespace {

void zero(double* p, int64_t n) {
  if (p && n > 0) std::memset(p, 0, static_cast<size_t>(n) * sizeof(double));
}

int32_t log2Exact(int32_t n) {
  int32_t order = 0;
  while ((int32_t{1} << order) < n) ++order;
  return (int32_t{1} << order) == n ? order : -1;
}

int32_t powerOfTwoAtLeast(int32_t n) {
  int32_t v = 1;
  while (v < n) v <<= 1;
  return v;
}

// The pending sums of the ring come down by L once the position has wrapped (CoreTdcv's layout).
inline void catchUp(double* ring, int32_t length, int32_t position) {
  if (position != length) return;
  std::memcpy(ring + length, ring + 2 * length, static_cast<size_t>(length) * sizeof(double));
  std::memset(ring + 2 * length, 0, static_cast<size_t>(length) * sizeof(double));
}

// ring[p .. p + n) += y; out[0 .. b) = ring[p .. p + b).
inline void overlapAdd(double* ring, int32_t length, int32_t p, const double* y, int32_t n,
                       double* out, int32_t b) {
  catchUp(ring, length, p);
  CoreSigp::addInPlace(y, ring + p, n);
  std::memcpy(out, ring + p, static_cast<size_t>(b) * sizeof(double));
}

// ---- variant 9 ----

struct State9 {
  uint8_t initialised = 0;
  uint8_t dirty = 1;
  int32_t N = 0, B = 0, K = 0;
  double* work = nullptr;  // [0, N) block and product, [N, 2N) left spectrum, [2N, 3N) right
  CoreFftr* fft = nullptr;
  CorePool* pool = nullptr;
  const CoreCnvl* owner = nullptr;  // its kernel-changed flag
  const void* lastKernel[2] = {nullptr, nullptr};
};

// ---- variants 10, 11 ----

struct State10 {
  uint8_t initialised[2] = {0, 0};
  uint8_t dirty = 1;
  int32_t K = 0, B = 0, P = 0, N = 0;
  int32_t* lengths = nullptr;  // per partition
  double* work = nullptr;      // [0, N) input and output, [N, 2N) input spectrum, [2N, 3N) spare
  double* spectra[2] = {nullptr, nullptr};  // per channel, P spectra of N
  double* accum[2] = {nullptr, nullptr};    // per channel, P spectra of N, a ring of P
  int32_t delay = 0;  // delay-line position o
  CoreFftr* fft = nullptr;
  CorePool* pool = nullptr;
  const CoreCnvl* owner = nullptr;
  const void* lastKernel[2] = {nullptr, nullptr};
  // Chain (variant 11).
  int16_t chainMode = 3;
  struct ChainRecord* chain = nullptr;
  uint8_t ownsChain = 0;
};

// The record of a chain of variant-11 convolvers, at the start of the chain buffer that the first
// member makes (pool tag "CNV+", 2 x chain length doubles), followed by the members' states in
// chain order. Every member adds its products into one shared ring of accumulators (as many
// spectra per channel as the member with the most partitions has), and the last member outputs
// the ring's current spectrum with one inverse transform per channel. The sums are those of
// per-member accumulators added before the transform; keeping one ring instead of one per member
// keeps the chain's working set to its partition spectra and one ring.
struct ChainRecord {
  CorePool* pool = nullptr;
  int32_t count = 0;     // members loaded
  int32_t capacity = 0;  // members the buffer has room for
  int32_t N = 0;
  int32_t P = 0;         // spectra in the shared ring
  int32_t delay = 0;     // the shared delay-line position
  double* accum[2] = {nullptr, nullptr};  // per channel, P spectra of N
};

State10** chainMembers(ChainRecord* r) { return reinterpret_cast<State10**>(r + 1); }

void freeChain(ChainRecord* r) {
  if (!r || !r->pool) return;
  for (double*& a : r->accum) {
    if (a) r->pool->release(a);
    a = nullptr;
  }
  r->pool->release(r);
}

bool kernelDue(uint8_t dirty, const uint8_t* changed, const void* const last[2], const void* kL,
               const void* kR) {
  return dirty || (changed && *changed) || last[0] != kL || last[1] != kR;
}

// acc[(o + i) mod P] += X x H_i for i < P: two contiguous runs over the accumulators. The last
// partition's accumulator is the one output (and so emptied) in the block before: it receives
// the product itself, which spares clearing it after its output and reading its zeros here.
void multiplyAccumulate(const double* X, const double* H, double* acc, int32_t P, int32_t N,
                        int32_t o) {
  const int64_t n = N;
  int32_t i = 0;
  for (int32_t j = o; j < P; ++j, ++i) {
    if (i == P - 1)
      CoreSigp::mulPack(X, H + i * n, acc + j * n, N);
    else
      CoreSigp::mulPackAdd(X, H + i * n, acc + j * n, N);
  }
  for (int32_t j = 0; j < o; ++j, ++i) {
    if (i == P - 1)
      CoreSigp::mulPack(X, H + i * n, acc + j * n, N);
    else
      CoreSigp::mulPackAdd(X, H + i * n, acc + j * n, N);
  }
}

void makePartitionSpectra(State10* s, int c, const double* kernel) {
  const int64_t n = s->N;
  double* H = s->spectra[c];
  for (int32_t i = 0; i < s->P; ++i) {
    double* h = H + i * n;
    const int32_t len = s->lengths[i];
    std::memcpy(h, kernel + static_cast<int64_t>(i) * s->B, static_cast<size_t>(len) * sizeof(double));
    zero(h + len, n - len);
    s->fft->forward(h);
  }
}

// Steps 1 and 2 of the partitioned routine for channel c: the input spectrum X in work[N, 2N)
// (and the partition spectra made again when due).
const double* inputSpectrum(State10* s, int c, const double* in, const double* kernel,
                            bool remake) {
  const int32_t N = s->N, B = s->B;
  if (remake) makePartitionSpectra(s, c, kernel);
  double* X = s->work + N;
  std::memcpy(X, in, static_cast<size_t>(B) * sizeof(double));
  zero(X + B, N - B);
  s->fft->forward(X);
  return X;
}

// Steps 1 to 3: the input spectrum added into the convolver's own accumulators.
void partitionedFront(State10* s, int c, const double* in, const double* kernel, bool remake) {
  const double* X = inputSpectrum(s, c, in, kernel, remake);
  multiplyAccumulate(X, s->spectra[c], s->accum[c], s->P, s->N, s->delay);
}

// A chain member's step 3: ring[(o + i) mod R] += X x H_i for its P partitions (P <= R).
void chainAccumulate(const double* X, const double* H, double* ring, int32_t P, int32_t R,
                     int32_t N, int32_t o) {
  const int64_t n = N;
  for (int32_t i = 0, j = o; i < P; ++i) {
    CoreSigp::mulPackAdd(X, H + i * n, ring + j * n, N);
    if (++j == R) j = 0;
  }
}

// Steps 4 and 5: accumulator[o] out through one inverse transform into the ring.
void partitionedBack(State10* s, int c, double* ring, int32_t L, int32_t p, double* out) {
  const int32_t N = s->N;
  // The inverse runs in place on the accumulator: the next block stores into it afresh.
  double* a = s->accum[c] + static_cast<int64_t>(s->delay) * N;
  s->fft->inverse(a);
  overlapAdd(ring, L, p, a, N, out, s->B);
}

void freeState10(State10* s) {
  if (!s) return;
  CorePool* pool = s->pool;
  auto rel = [pool](void* p) {
    if (p && pool) pool->release(p);
  };
  rel(s->lengths);
  rel(s->work);
  rel(s->spectra[0]);
  rel(s->spectra[1]);
  rel(s->accum[0]);
  rel(s->accum[1]);
  if (s->ownsChain) freeChain(s->chain);
  delete s->fft;
  delete s;
}

void freeState9(State9* s) {
  if (!s) return;
  if (s->work && s->pool) s->pool->release(s->work);
  delete s->fft;
  delete s;
}

}  // namespace

// ---- variant 9 ----

void CoreFdcv::routine9(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                        int32_t p, void* state) {
  State9* s = static_cast<State9*>(state);
  const int32_t N = s->N, B = s->B;
  uint8_t* changed = s->owner->kernelChanged();
  const double* in[2] = {inL, inR};
  double* out[2] = {outL, outR};
  double* ring[2] = {rL, rR};
  const void* kernel[2] = {kL, kR};
  const bool remake = kernelDue(s->dirty, changed, s->lastKernel, kL, kR);
  for (int c = 0; c < 2; ++c) {
    double* w = s->work;
    double* H = s->work + static_cast<int64_t>(c + 1) * N;
    if (remake) {
      std::memcpy(H, kernel[c], static_cast<size_t>(s->K) * sizeof(double));
      zero(H + s->K, N - s->K);
      s->fft->forward(H);
      s->lastKernel[c] = kernel[c];
    }
    std::memcpy(w, in[c], static_cast<size_t>(B) * sizeof(double));
    zero(w + B, N - B);
    s->fft->forward(w);
    CoreSigp::mulPackInPlace(H, w, N);
    s->fft->inverse(w);
    overlapAdd(ring[c], L, p, w, N, out[c], B);
  }
  s->dirty = 0;
  if (remake && changed) *changed = 0;
}

bool CoreFdcv::plan9(CoreCnvl& c) {
  const int32_t N = c.dims().transform;
  const int32_t B = c.step();
  const int32_t order = log2Exact(N);
  if (order < CoreFftr::kMinOrder || order > CoreFftr::kMaxOrder || B < 1 || B > N) return false;
  State9* s = new State9();
  s->N = N;
  s->B = B;
  // The kernel fills at most N - B + 1 samples, so the circular product never wraps round.
  const int32_t room = N - B + 1;
  const int32_t k = c.dims().fdKernel > 0 ? c.dims().fdKernel : room;
  s->K = k < room ? k : room;
  s->pool = c.pool();
  s->owner = &c;
  try {
    s->work = static_cast<double*>(c.pool()->allocate(CorePool::kReal64, 3 * N, "CNV3"));
    zero(s->work, 3 * static_cast<int64_t>(N));
    s->fft = new CoreFftr(order);
  } catch (...) {
    freeState9(s);
    throw;
  }
  s->initialised = 1;
  c.setPlan(N, 0, s);
  return true;
}

void CoreFdcv::destroy9(CoreCnvl& c) {
  State9* s = static_cast<State9*>(c.state());
  if (!s) return;
  freeState9(s);
  c.setPlan(c.length(), 0, nullptr);
}

void CoreFdcv::reset9(CoreCnvl& c) {
  State9* s = static_cast<State9*>(c.state());
  if (s) zero(s->work, s->N);  // the kernel spectra stay
}

// ---- variants 10, 11 ----

void CoreFdcv::routine10(const double* inL, const double* inR, double* outL, double* outR,
                         const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                         int32_t p, void* state) {
  State10* s = static_cast<State10*>(state);
  uint8_t* changed = s->owner->kernelChanged();
  const bool remake = kernelDue(s->dirty, changed, s->lastKernel, kL, kR);
  const double* in[2] = {inL, inR};
  double* out[2] = {outL, outR};
  double* ring[2] = {rL, rR};
  const double* kernel[2] = {static_cast<const double*>(kL), static_cast<const double*>(kR)};
  for (int c = 0; c < 2; ++c) {
    partitionedFront(s, c, in[c], kernel[c], remake);
    partitionedBack(s, c, ring[c], L, p, out[c]);
  }
  if (remake) {
    s->lastKernel[0] = kL;
    s->lastKernel[1] = kR;
    s->dirty = 0;
    if (changed) *changed = 0;
  }
  if (++s->delay >= s->P) s->delay = 0;
}

void CoreFdcv::routine11(const double* inL, const double* inR, double* outL, double* outR,
                         const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                         int32_t p, void* state) {
  State10* s = static_cast<State10*>(state);
  if (s->chainMode == 3) {  // alone: variant 10
    routine10(inL, inR, outL, outR, kL, kR, rL, rR, L, p, state);
    return;
  }
  uint8_t* changed = s->owner->kernelChanged();
  const bool remake = kernelDue(s->dirty, changed, s->lastKernel, kL, kR);
  const double* in[2] = {inL, inR};
  double* out[2] = {outL, outR};
  double* ring[2] = {rL, rR};
  const double* kernel[2] = {static_cast<const double*>(kL), static_cast<const double*>(kR)};
  const int32_t N = s->N;
  ChainRecord* r = s->chain;
  // Modes 0 and 1 add into the chain's ring and output nothing; mode 2 adds and outputs the
  // chain's sum; any other mode (or a chain without its ring) outputs nothing.
  const bool ready = r && r->accum[0] && r->accum[1] && s->chainMode >= 0 && s->chainMode <= 2;
  for (int c = 0; c < 2; ++c) {
    const double* X = inputSpectrum(s, c, in[c], kernel[c], remake);
    if (!ready) {
      zero(out[c], s->B);
      continue;
    }
    chainAccumulate(X, s->spectra[c], r->accum[c], s->P, r->P, N, r->delay);
    if (s->chainMode == 2) {
      double* a = r->accum[c] + static_cast<int64_t>(r->delay) * N;
      s->fft->inverse(a);
      overlapAdd(ring[c], L, p, a, N, out[c], s->B);
      zero(a, N);
    } else {
      zero(out[c], s->B);
    }
  }
  if (remake) {
    s->lastKernel[0] = kL;
    s->lastKernel[1] = kR;
    s->dirty = 0;
    if (changed) *changed = 0;
  }
  if (ready && s->chainMode == 2 && ++r->delay >= r->P) r->delay = 0;
  if (++s->delay >= s->P) s->delay = 0;
}

bool CoreFdcv::plan10(CoreCnvl& c) {
  const int32_t K = c.dims().fdKernel;
  const int32_t B = c.dims().fdBlock > 0 ? c.dims().fdBlock : c.step();
  const int32_t step = c.step();
  if (K < 1 || B < 1 || step != B) return false;
  const int32_t N = powerOfTwoAtLeast(step + B - 1);
  const int32_t order = log2Exact(N);
  if (order < CoreFftr::kMinOrder || order > CoreFftr::kMaxOrder) return false;
  const int32_t P = (K + B - 1) / B;
  const int64_t spectra = static_cast<int64_t>(P) * N;
  if (spectra > (int64_t{1} << 28)) return false;
  State10* s = new State10();
  s->K = K;
  s->B = B;
  s->P = P;
  s->N = N;
  s->pool = c.pool();
  s->owner = &c;
  try {
    CorePool* pool = c.pool();
    s->lengths = static_cast<int32_t*>(pool->allocate(CorePool::kInt32, P, "CNV4"));
    for (int32_t i = 0; i < P; ++i) s->lengths[i] = (K - i * B) < B ? K - i * B : B;
    s->work = static_cast<double*>(pool->allocate(CorePool::kReal64, 3 * N, "CNV4"));
    zero(s->work, 3 * static_cast<int64_t>(N));
    for (int ch = 0; ch < 2; ++ch) {
      s->spectra[ch] = static_cast<double*>(pool->allocate(CorePool::kReal64, static_cast<int32_t>(spectra), "CNV4"));
      s->accum[ch] = static_cast<double*>(pool->allocate(CorePool::kReal64, static_cast<int32_t>(spectra), "CNV4"));
      zero(s->spectra[ch], spectra);
      zero(s->accum[ch], spectra);
    }
    s->fft = new CoreFftr(order);
  } catch (...) {
    freeState10(s);
    throw;
  }
  s->initialised[0] = s->initialised[1] = 1;
  s->chainMode = 3;
  c.setPlan(N, 0, s);
  return true;
}

void CoreFdcv::destroy10(CoreCnvl& c) {
  State10* s = static_cast<State10*>(c.state());
  if (!s) return;
  freeState10(s);
  c.setPlan(c.length(), 0, nullptr);
}

void CoreFdcv::reset10(CoreCnvl& c) {
  State10* s = static_cast<State10*>(c.state());
  if (!s) return;
  const int64_t spectra = static_cast<int64_t>(s->P) * s->N;
  zero(s->work, 3 * static_cast<int64_t>(s->N));
  zero(s->accum[0], spectra);
  zero(s->accum[1], spectra);
  if (s->ownsChain && s->chain) {
    ChainRecord* r = s->chain;
    for (double* a : r->accum) zero(a, static_cast<int64_t>(r->P) * r->N);
    r->delay = 0;
  }
  s->delay = 0;
}

void* CoreFdcv::load11(CoreCnvl& c, void* chainBuffer, int16_t mode, int32_t chainLength) {
  State10* s = static_cast<State10*>(c.state());
  if (!s) return nullptr;
  unload11(c);
  s->dirty = 1;
  if (mode == 3) return nullptr;
  s->chainMode = mode;
  c.setChainMode(mode);
  if (mode < 0 || mode > 2) {  // outputs nothing; the buffer passes on
    c.setChainBuffer(chainBuffer);
    return chainBuffer;
  }
  if (chainLength < s->N) return nullptr;  // too short for this member's spectra
  ChainRecord* r = nullptr;
  if (mode == 0) {
    void* block = c.pool()->allocate(CorePool::kReal64, 2 * chainLength, "CNV+");
    zero(static_cast<double*>(block), 2 * static_cast<int64_t>(chainLength));
    r = new (block) ChainRecord();
    r->pool = c.pool();
    r->N = s->N;
    const int64_t room = 16 * static_cast<int64_t>(chainLength) - static_cast<int64_t>(sizeof(ChainRecord));
    r->capacity = static_cast<int32_t>(room / static_cast<int64_t>(sizeof(State10*)));
    s->chain = r;
    s->ownsChain = 1;
  } else {
    r = static_cast<ChainRecord*>(chainBuffer);
    if (!r || r->N != s->N) return nullptr;
    s->chain = r;
  }
  if (r->count >= r->capacity) {
    if (s->ownsChain) unload11(c);
    s->chain = nullptr;
    return nullptr;
  }
  chainMembers(r)[r->count++] = s;
  if (mode == 2) {
    // The last member closes the chain: the shared ring, sized for its longest member.
    for (double*& a : r->accum) {
      if (a) r->pool->release(a);
      a = nullptr;
    }
    int32_t P = 0;
    for (int32_t k = 0; k < r->count; ++k) P = chainMembers(r)[k]->P > P ? chainMembers(r)[k]->P : P;
    r->P = P;
    r->delay = 0;
    const int64_t size = static_cast<int64_t>(P) * r->N;
    for (double*& a : r->accum) {
      a = static_cast<double*>(r->pool->allocate(CorePool::kReal64, static_cast<int32_t>(size), "CNV+"));
      zero(a, size);
    }
  }
  c.setChainBuffer(r);
  return r;
}

void CoreFdcv::unload11(CoreCnvl& c) {
  State10* s = static_cast<State10*>(c.state());
  if (!s) return;
  if (s->ownsChain) freeChain(s->chain);
  s->chain = nullptr;
  s->ownsChain = 0;
  s->chainMode = 3;
  c.setChainBuffer(nullptr);
  c.setChainMode(3);
}

int32_t CoreFdcv::partitions(const CoreCnvl& c) {
  const State10* s = static_cast<const State10*>(c.state());
  return s ? s->P : 0;
}

int32_t CoreFdcv::transformLength(const CoreCnvl& c) {
  const State10* s = static_cast<const State10*>(c.state());
  return s ? s->N : 0;
}

