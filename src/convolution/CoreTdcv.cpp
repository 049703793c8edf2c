/*
 * Runs the time-domain convolution variants: per-sample routines add one or two input samples
 * times the whole kernel into the ring at the position. Block routines do the same for a chunk in
 * groups of four taps, in double or extended precision, and a single delayed tap covers the last
 * case. Each routine first calls catchUp and then reads its finished outputs at the position,
 * since every earlier input has already added its share to those cells. The plans size L from the
 * kernel length, build a TdState, register the block routine and hand the state to setPlan;
 * destroy releases it.
 */
#include "convolution/CoreTdcv.h"

#include <immintrin.h>

#include <cstring>
#include <new>

#include "base/CorePool.h"

namespace {

using Ext = long double;

// Routine state of the time-domain variants.
struct TdState {
  int32_t taps = 0;      // kernel length K
  int32_t tap = -1;      // single tap: the coefficient index, -1 when the kernel has none there
  int32_t delay = 0;     // single tap: samples of delay
  double* padded = nullptr;  // block forms: the input chunk with zeros either side
  // chunk + 2 kPad doubles.
  int32_t paddedSize = 0;
  CorePool* pool = nullptr;
};

// Zeros kept on each side of the chunk; a group of four taps reads up to three samples before the
// chunk and two after it.
constexpr int32_t kPad = 8;

// Checked once at start-up; axpy and group choose the AVX or SSE2 path from it on every call.
const bool gAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();

inline double flushed(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7FF0000000000000ull) == 0 ? 0.0 : x;
}

// The sums pending beyond 2L come down by L once the position has wrapped to L.
template <typename T>
inline void catchUp(T* ring, int32_t length, int32_t position) {
  // Any other position leaves the ring alone; for extended rings, length counts long double cells.
  if (position != length) return;
  std::memcpy(ring + length, ring + 2 * length, static_cast<size_t>(length) * sizeof(T));
  std::memset(static_cast<void*>(ring + 2 * length), 0, static_cast<size_t>(length) * sizeof(T));
}

// ---- double precision kernels ----

// a[i] += x * h[i], i < n.
void axpySse2(double* a, const double* h, double x, int32_t n) {
  // Four values per pass in two 128-bit vectors, then the rest one at a time. Example: n = 7
  // covers 0..3 in one pass and 4..6 singly.
  const __m128d vx = _mm_set1_pd(x);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_pd(a + i, _mm_add_pd(_mm_loadu_pd(a + i), _mm_mul_pd(vx, _mm_loadu_pd(h + i))));
    _mm_storeu_pd(a + i + 2,
                  _mm_add_pd(_mm_loadu_pd(a + i + 2), _mm_mul_pd(vx, _mm_loadu_pd(h + i + 2))));
  }
  for (; i < n; ++i) a[i] += x * h[i];
}

__attribute__((target("avx"))) void axpyAvx(double* a, const double* h, double x, int32_t n) {
  const __m256d vx = _mm256_set1_pd(x);
  int32_t i = 0;
  // Eight values per pass in two 256-bit vectors; both products are formed before the stores.
  for (; i + 8 <= n; i += 8) {
    const __m256d p0 = _mm256_mul_pd(vx, _mm256_loadu_pd(h + i));
    const __m256d p1 = _mm256_mul_pd(vx, _mm256_loadu_pd(h + i + 4));
    _mm256_storeu_pd(a + i, _mm256_add_pd(_mm256_loadu_pd(a + i), p0));
    _mm256_storeu_pd(a + i + 4, _mm256_add_pd(_mm256_loadu_pd(a + i + 4), p1));
  }
  for (; i < n; ++i) a[i] += x * h[i];
}

inline void axpy(double* a, const double* h, double x, int32_t n) {
  if (gAvx)
    axpyAvx(a, h, x, n);
  else
    axpySse2(a, h, x, n);
}

// Two consecutive samples: a[j] = (a[j] + x0 h[j]) + x1 h[j - 1] for j = 0 .. n (h[-1] = h[n] = 0),
// two-wide.
void axpyPair(double* a, const double* h, double x0, double x1, int32_t n) {
  // Needs n >= 1 and writes n + 1 cells, because the second sample arrives one step later and its
  // products land one cell further on. Example n = 3: a[0] += x0 h0, a[1] and a[2] take both
  // terms, and a[3] += x1 h2.
  a[0] += x0 * h[0];
  const __m128d v0 = _mm_set1_pd(x0), v1 = _mm_set1_pd(x1);
  int32_t j = 1;
  for (; j + 2 <= n; j += 2) {
    // The vector pass adds in the same order as the scalar tail, (a + x0 h[j]) + x1 h[j - 1], so
    // every cell rounds alike.
    __m128d s = _mm_add_pd(_mm_loadu_pd(a + j), _mm_mul_pd(v0, _mm_loadu_pd(h + j)));
    s = _mm_add_pd(s, _mm_mul_pd(v1, _mm_loadu_pd(h + j - 1)));
    _mm_storeu_pd(a + j, s);
  }
  for (; j < n; ++j) a[j] = (a[j] + x0 * h[j]) + x1 * h[j - 1];
  a[n] += x1 * h[n - 1];
}

// One group of G taps h[m0 + G - 1] .. h[m0] over a chunk: for the cells j < span of a (a =
// ring + position + m0), a[j] receives x[j - G + 1] h[m0 + G - 1], ..., x[j] h[m0] in that order,
// x zero outside the chunk (x points at the chunk inside its padding).
//
// Every sum is a chain of dependent additions, so eight independent vectors of sums are kept in
// flight per pass; fewer would leave the loop waiting on the adder's latency.
template <int G>
void groupSse2(double* a, const double* x, const double* h, int32_t span) {
  __m128d vh[G];
  // Each tap is broadcast once for the whole span.
  for (int g = 0; g < G; ++g) vh[g] = _mm_set1_pd(h[g]);
  int32_t j = 0;
  // Sixteen cells per pass as eight two-wide sums. Taps are added from h[G - 1] down to h[0], the
  // same order as the shorter passes and the scalar tail, so a cell's sum does not depend on which
  // pass handled it.
  for (; j + 16 <= span; j += 16) {
    __m128d s[8];
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) s[u] = _mm_loadu_pd(a + j + 2 * u);
#pragma GCC unroll 4
    for (int g = G - 1; g >= 0; --g)
#pragma GCC unroll 8
      for (int u = 0; u < 8; ++u)
        s[u] = _mm_add_pd(s[u], _mm_mul_pd(vh[g], _mm_loadu_pd(x + j + 2 * u - g)));
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) _mm_storeu_pd(a + j + 2 * u, s[u]);
  }
  for (; j + 2 <= span; j += 2) {
    __m128d s = _mm_loadu_pd(a + j);
    for (int g = G - 1; g >= 0; --g) s = _mm_add_pd(s, _mm_mul_pd(vh[g], _mm_loadu_pd(x + j - g)));
    _mm_storeu_pd(a + j, s);
  }
  for (; j < span; ++j) {
    double s = a[j];
    for (int g = G - 1; g >= 0; --g) s += h[g] * x[j - g];
    a[j] = s;
  }
}

template <int G>
__attribute__((target("avx"))) void groupAvx(double* a, const double* x, const double* h,
                                             int32_t span) {
  __m256d vh[G];
  for (int g = 0; g < G; ++g) vh[g] = _mm256_set1_pd(h[g]);
  int32_t j = 0;
  // Same scheme four-wide: 32 cells per pass, then 8, then 4, then single cells, each adding taps
  // from the highest down.
  for (; j + 32 <= span; j += 32) {
    __m256d s[8];
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) s[u] = _mm256_loadu_pd(a + j + 4 * u);
#pragma GCC unroll 4
    for (int g = G - 1; g >= 0; --g)
#pragma GCC unroll 8
      for (int u = 0; u < 8; ++u)
        s[u] = _mm256_add_pd(s[u], _mm256_mul_pd(vh[g], _mm256_loadu_pd(x + j + 4 * u - g)));
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) _mm256_storeu_pd(a + j + 4 * u, s[u]);
  }
  for (; j + 8 <= span; j += 8) {
    __m256d s0 = _mm256_loadu_pd(a + j);
    __m256d s1 = _mm256_loadu_pd(a + j + 4);
    for (int g = G - 1; g >= 0; --g) {
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(vh[g], _mm256_loadu_pd(x + j - g)));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(vh[g], _mm256_loadu_pd(x + j + 4 - g)));
    }
    _mm256_storeu_pd(a + j, s0);
    _mm256_storeu_pd(a + j + 4, s1);
  }
  for (; j + 4 <= span; j += 4) {
    __m256d s = _mm256_loadu_pd(a + j);
    for (int g = G - 1; g >= 0; --g)
      s = _mm256_add_pd(s, _mm256_mul_pd(vh[g], _mm256_loadu_pd(x + j - g)));
    _mm256_storeu_pd(a + j, s);
  }
  for (; j < span; ++j) {
    double s = a[j];
    for (int g = G - 1; g >= 0; --g) s += h[g] * x[j - g];
    a[j] = s;
  }
}

template <int G>
inline void group(double* a, const double* x, const double* h, int32_t span) {
  if (gAvx)
    groupAvx<G>(a, x, h, span);
  else
    groupSse2<G>(a, x, h, span);
}

// All taps of one channel over a chunk of count samples; a = ring + position.
void chunkDouble(double* a, const double* x, const double* h, int32_t taps, int32_t count) {
  // Groups of four taps run from the top of the kernel down, each starting its cells at a + m0 for
  // its lowest tap m0; the 1 to 3 lowest taps come last. A group of G taps touches count + G - 1
  // cells, since the last sample times the group's highest tap lands G - 1 cells past the chunk.
  // Example, taps = 10: taps 6..9, then 2..5, then taps 0 and 1 with span count + 1.
  int32_t m = taps;
  for (; m >= 4; m -= 4) group<4>(a + m - 4, x, h + m - 4, count + 3);
  switch (m) {
    case 3: group<3>(a, x, h, count + 2); break;
    case 2: group<2>(a, x, h, count + 1); break;
    case 1: group<1>(a, x, h, count); break;
    default: break;
  }
}

// ---- extended precision ----

inline void axpyExt(Ext* a, const double* h, double x, int32_t n, bool forward) {
  // Each cell gets one addition per call, so the direction changes the memory order, not the sums.
  const Ext xe = x;
  if (forward) {
    for (int32_t m = 0; m < n; ++m) a[m] += xe * static_cast<Ext>(h[m]);
  } else {
    for (int32_t m = n - 1; m >= 0; --m) a[m] += xe * static_cast<Ext>(h[m]);
  }
}

template <int G>
void groupExt(Ext* a, const double* x, const double* h, int32_t span) {
  Ext he[G];
  for (int g = 0; g < G; ++g) he[g] = h[g];
  // Scalar only, with the same tap order as the double groups.
  for (int32_t j = 0; j < span; ++j) {
    Ext s = a[j];
    for (int g = G - 1; g >= 0; --g) s += he[g] * static_cast<Ext>(x[j - g]);
    a[j] = s;
  }
}

void chunkExt(Ext* a, const double* x, const double* h, int32_t taps, int32_t count) {
  int32_t m = taps;
  // Same grouping as chunkDouble, with the sums kept in long double.
  for (; m >= 4; m -= 4) groupExt<4>(a + m - 4, x, h + m - 4, count + 3);
  switch (m) {
    case 3: groupExt<3>(a, x, h, count + 2); break;
    case 2: groupExt<2>(a, x, h, count + 1); break;
    case 1: groupExt<1>(a, x, h, count); break;
    default: break;
  }
}

// The ring is allocated as doubles; planExtended sizes it so that 3L long double sums fit.
inline Ext* ext(double* ring) { return reinterpret_cast<Ext*>(ring); }

// The chunk with zeros either side, in the state's buffer.
inline const double* padChunk(TdState* s, const double* in, int32_t count) {
  // Only the chunk and the kPad cells after it are written. The kPad cells before it stay zero
  // from makeState, so both sides read as zero.
  double* x = s->padded + kPad;
  std::memcpy(x, in, static_cast<size_t>(count) * sizeof(double));
  std::memset(x + count, 0, kPad * sizeof(double));
  return x;
}

// Smallest multiple of 4 not below n, and at least 4: 3 gives 4 and 10 gives 12.
int32_t roundUp4(int32_t n) { return n < 4 ? 4 : (n + 3) & ~3; }

TdState* makeState(CoreCnvl& c, int32_t taps, int32_t chunk) {
  TdState* s = new TdState();
  s->taps = taps;
  s->pool = c.pool();
  // A chunk of 0, as for the single tap, needs no padded buffer.
  if (chunk > 0) {
    s->paddedSize = chunk + 2 * kPad;
    try {
      s->padded = static_cast<double*>(c.pool()->allocate(CorePool::kReal64, s->paddedSize, "CNV1"));
    } catch (...) {
      // A failed pool allocation frees the state and passes the exception on.
      delete s;
      throw;
    }
    // Zeroing the whole buffer supplies the leading padding that padChunk never rewrites.
    std::memset(s->padded, 0, static_cast<size_t>(s->paddedSize) * sizeof(double));
  }
  return s;
}

}  // namespace

// ---- routines ----

void CoreTdcv::routine0(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                        int32_t p, void* state) {
  const TdState* s = static_cast<const TdState*>(state);
  catchUp(rL, L, p);
  catchUp(rR, L, p);
  // The cells from p on receive this sample times every tap. ring[p] then holds the finished
  // output, because earlier samples added their parts when they arrived.
  axpy(rL + p, static_cast<const double*>(kL), inL[0], s->taps);
  axpy(rR + p, static_cast<const double*>(kR), inR[0], s->taps);
  outL[0] = rL[p];
  outR[0] = rR[p];
}

void CoreTdcv::routine2(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                        int32_t p, void* state) {
  const TdState* s = static_cast<const TdState*>(state);
  catchUp(rL, L, p);
  // Two samples at once: the second sample's products start one cell later, so ring[p] and ring[p
  // + 1] are both complete afterwards.
  axpyPair(rL + p, static_cast<const double*>(kL), inL[0], inL[1], s->taps);
  outL[0] = rL[p];
  outL[1] = rL[p + 1];
  catchUp(rR, L, p);
  axpyPair(rR + p, static_cast<const double*>(kR), inR[0], inR[1], s->taps);
  outR[0] = rR[p];
  outR[1] = rR[p + 1];
}

void CoreTdcv::routine5(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                        int32_t p, void* state) {
  // Same arithmetic as routine2.
  routine2(inL, inR, outL, outR, kL, kR, rL, rR, L, p, state);
}

void CoreTdcv::routine1(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                        int32_t p, void* state) {
  const TdState* s = static_cast<const TdState*>(state);
  Ext* a = ext(rL);
  Ext* b = ext(rR);
  catchUp(a, L, p);
  catchUp(b, L, p);
  const double* hl = static_cast<const double*>(kL);
  const double* hr = static_cast<const double*>(kR);
  // The sums stay in long double; only the outputs are rounded to double.
  const Ext xl = inL[0], xr = inR[0];
  for (int32_t m = s->taps - 1; m >= 0; --m) {  // both channels in one loop, last tap first
    a[p + m] += xl * static_cast<Ext>(hl[m]);
    b[p + m] += xr * static_cast<Ext>(hr[m]);
  }
  outL[0] = static_cast<double>(a[p]);
  outR[0] = static_cast<double>(b[p]);
}

void CoreTdcv::routine3(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                        int32_t p, void* state) {
  const TdState* s = static_cast<const TdState*>(state);
  Ext* a = ext(rL);
  Ext* b = ext(rR);
  catchUp(a, L, p);
  // Per channel, last tap first.
  axpyExt(a + p, static_cast<const double*>(kL), inL[0], s->taps, false);
  outL[0] = static_cast<double>(a[p]);
  catchUp(b, L, p);
  axpyExt(b + p, static_cast<const double*>(kR), inR[0], s->taps, false);
  outR[0] = static_cast<double>(b[p]);
}

void CoreTdcv::routine4(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                        int32_t p, void* state) {
  const TdState* s = static_cast<const TdState*>(state);
  Ext* a = ext(rL);
  Ext* b = ext(rR);
  catchUp(a, L, p);
  catchUp(b, L, p);
  const double* hl = static_cast<const double*>(kL);
  const double* hr = static_cast<const double*>(kR);
  const Ext xl = inL[0], xr = inR[0];
  for (int32_t m = 0; m < s->taps; ++m) {  // both channels in one loop, first tap first
    a[p + m] += xl * static_cast<Ext>(hl[m]);
    b[p + m] += xr * static_cast<Ext>(hr[m]);
  }
  outL[0] = static_cast<double>(a[p]);
  outR[0] = static_cast<double>(b[p]);
}

void CoreTdcv::blockDouble(const double* inL, const double* inR, double* outL, double* outR,
                           const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                           int32_t p, void* state, int32_t count) {
  TdState* s = static_cast<TdState*>(state);
  const double* h[2] = {static_cast<const double*>(kL), static_cast<const double*>(kR)};
  const double* in[2] = {inL, inR};
  double* out[2] = {outL, outR};
  double* ring[2] = {rL, rR};
  for (int c = 0; c < 2; ++c) {
    catchUp(ring[c], L, p);
    // Both channels share the padded buffer; each channel copies its own chunk in before use.
    const double* x = padChunk(s, in[c], count);
    double* a = ring[c] + p;
    // After the groups the first count cells are final, and the cells beyond them hold pending
    // overlap.
    chunkDouble(a, x, h[c], s->taps, count);
    std::memcpy(out[c], a, static_cast<size_t>(count) * sizeof(double));
  }
}

void CoreTdcv::blockExtended(const double* inL, const double* inR, double* outL, double* outR,
                             const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                             int32_t p, void* state, int32_t count) {
  TdState* s = static_cast<TdState*>(state);
  const double* h[2] = {static_cast<const double*>(kL), static_cast<const double*>(kR)};
  const double* in[2] = {inL, inR};
  double* out[2] = {outL, outR};
  Ext* ring[2] = {ext(rL), ext(rR)};
  for (int c = 0; c < 2; ++c) {
    catchUp(ring[c], L, p);
    const double* x = padChunk(s, in[c], count);
    Ext* a = ring[c] + p;
    chunkExt(a, x, h[c], s->taps, count);
    // The finished sums are rounded to double one by one.
    for (int32_t i = 0; i < count; ++i) out[c][i] = static_cast<double>(a[i]);
  }
}

void CoreTdcv::routineTap(const double* inL, const double* inR, double* outL, double* outR,
                          const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                          int32_t p, void* state) {
  // One sample: the block form with a count of 1.
  blockTap(inL, inR, outL, outR, kL, kR, rL, rR, L, p, state, 1);
}

void CoreTdcv::blockTap(const double* inL, const double* inR, double* outL, double* outR,
                        const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                        int32_t p, void* state, int32_t count) {
  const TdState* s = static_cast<const TdState*>(state);
  // A tap of -1 (a position past the kernel) makes both gains zero, so the output is silence.
  const double gl = s->tap >= 0 ? static_cast<const double*>(kL)[s->tap] : 0.0;
  const double gr = s->tap >= 0 ? static_cast<const double*>(kR)[s->tap] : 0.0;
  const int32_t d = s->delay;
  catchUp(rL, L, p);
  catchUp(rR, L, p);
  for (int32_t i = 0; i < count; ++i) {
    // Written, not added: the cell d ahead holds only this delayed product, and the read at p + i
    // follows the write, so d = 0 acts as a plain gain.
    rL[p + i + d] = gl * flushed(inL[i]);
    rR[p + i + d] = gr * flushed(inR[i]);
    outL[i] = rL[p + i];
    outR[i] = rR[p + i];
  }
}

// ---- plans ----

bool CoreTdcv::planDouble(CoreCnvl& c) {
  const int32_t taps = c.dims().kernel;
  if (taps < 1) return false;
  // Both L and the padded chunk size are the kernel length rounded up to four.
  const int32_t L = roundUp4(taps);
  c.setPlan(L, 0, makeState(c, taps, L));
  c.setBlockRoutine(&CoreTdcv::blockDouble);
  return true;
}

bool CoreTdcv::planExtended(CoreCnvl& c) {
  const int32_t taps = c.dims().kernel;
  if (taps < 1) return false;
  const int32_t L = roundUp4(taps);
  // 3L sums of sizeof(long double) bytes each.
  const int32_t ring = 3 * L * static_cast<int32_t>(sizeof(Ext) / sizeof(double));
  c.setPlan(L, ring, makeState(c, taps, L));
  c.setBlockRoutine(&CoreTdcv::blockExtended);
  return true;
}

bool CoreTdcv::planTap(CoreCnvl& c) {
  const int32_t taps = c.dims().kernel;
  const int32_t d = c.tapPosition();
  // L is at least the kernel length and greater than the tap position, then rounded up to even.
  // Example: taps = 5 and d = 6 give 7, then 8.
  int32_t L = taps > d + 1 ? taps : d + 1;
  L = (L + 1) & ~1;
  TdState* s = makeState(c, taps, 0);
  s->tap = d < taps ? d : -1;
  s->delay = d;
  c.setPlan(L, 0, s);
  c.setBlockRoutine(&CoreTdcv::blockTap);
  return true;
}

void CoreTdcv::destroy(CoreCnvl& c) {
  TdState* s = static_cast<TdState*>(c.state());
  if (!s) return;
  // The padded buffer goes back to its pool; the length stays and the state becomes null.
  if (s->padded && s->pool) s->pool->release(s->padded);
  delete s;
  c.setPlan(c.length(), 0, nullptr);
}

// TdState holds no history: the padded chunk is rewritten before each use.
void CoreTdcv::reset(CoreCnvl&) {}
