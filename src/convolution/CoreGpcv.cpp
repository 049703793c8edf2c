/*
 * Runs the GPU-bridge convolution variants: a partitioned frequency-domain convolution whose
 * transforms run on the bridge and whose multiply-accumulate runs here, engines that do a whole
 * block per bridge call, and a delayed single tap. Each plan derives P, B and N from the
 * convolver's frequency-domain sizes through partitioning, then stores its state with setPlan. The
 * routine later receives that state as its last argument. Kernel spectra or engine kernels are
 * rebuilt when kernelDue says so, and the kernel-changed byte is cleared only after both channels
 * are processed. Each routine calls catchUp before touching the ring at the position.
 */
#include "convolution/CoreGpcv.h"

#include <cstring>
#include <new>

#include "base/CorePool.h"
#include "convolution/CoreCbif.h"
#include "convolution/CoreCubr.h"

namespace {

// Smallest power of two not below n; any n of 1 or less gives 1, and 511 gives 512.
int32_t powerOfTwoAtLeast(int32_t n) {
  int32_t v = 1;
  while (v < n) v <<= 1;
  return v;
}

// When the position has wrapped to length, the sums pending in ring[2L, 3L) move to ring[L, 2L)
// and the vacated third is zeroed for new overlap; at any other position nothing moves.
inline void catchUp(double* ring, int32_t length, int32_t position) {
  if (position != length) return;
  std::memcpy(ring + length, ring + 2 * length, static_cast<size_t>(length) * sizeof(double));
  std::memset(ring + 2 * length, 0, static_cast<size_t>(length) * sizeof(double));
}

// Returns zero for zeros and subnormals (all exponent bits clear) and x otherwise, so tiny inputs
// do not reach the products written into the ring.
inline double flushed(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7FF0000000000000ull) == 0 ? 0.0 : x;
}

// The partitioning of a GPU plan, from the convolver's frequency-domain dimensions.
bool partitioning(const CoreCnvl& c, CoreCbpm& p) {
  // Example: K = 1000, B = 256 gives P = 4 partitions and N = 512, the smallest power of two not
  // below 2B - 1 = 511, so a block times a partition never wraps round the transform; bins is then
  // 257.
  const int32_t K = c.dims().fdKernel;
  const int32_t B = c.dims().fdBlock > 0 ? c.dims().fdBlock : c.step();
  // A plan is refused unless the block equals the step, since routine12 reads and outputs exactly
  // B samples per call.
  if (K < 1 || B < 1 || c.step() != B) return false;
  p.blockLength = B;
  p.kernelLength = K;
  p.partitions = (K + B - 1) / B;
  p.length = powerOfTwoAtLeast(c.step() + B - 1);
  p.bins = p.length / 2 + 1;
  // Refuses plans whose P x N reals per channel exceed 2^28; the product is formed in 64 bits so
  // the check cannot overflow.
  return static_cast<int64_t>(p.partitions) * p.length <= (int64_t{1} << 28);
}

// True when a rebuild is due: the state is still dirty, the kernel-changed byte is set, or either
// kernel pointer differs from the one used at the last rebuild. A null changed pointer counts as
// not set.
bool kernelDue(uint8_t dirty, const uint8_t* changed, const void* const last[2], const void* kL,
               const void* kR) {
  return dirty || (changed && *changed) || last[0] != kL || last[1] != kR;
}

// ---- variant 12 ----

struct State12 {
  // The partitioning fixed at plan time; every buffer below is sized from it.
  CoreCbpm dims{};
  const CoreCbif* bridge = nullptr;
  const CoreCnvl* owner = nullptr;
  CorePool* pool = nullptr;
  float* in = nullptr;    // N reals (bridge memory)
  float* spec = nullptr;  // bins complex
  float* out = nullptr;   // N reals
  // Bridge plans: forward maps in to spec and inverse maps spec to out, over one block of N reals
  // each.
  void* forward = nullptr;
  void* inverse = nullptr;
  float* parts[2] = {nullptr, nullptr};     // P x N reals: the kernel's partitions
  float* spectra[2] = {nullptr, nullptr};   // P x bins complex
  void* partPlan[2] = {nullptr, nullptr};
  // The frequency-domain delay line: P slots of bins complex values each, used as a ring starting
  // at delay.
  float* accum[2] = {nullptr, nullptr};     // P x bins complex, processor memory
  // The accum slot output this block; it advances once per block, after both channels, and wraps
  // at P.
  int32_t delay = 0;
  // Starts set so the first block builds the partition spectra.
  uint8_t dirty = 1;
  const void* lastKernel[2] = {nullptr, nullptr};
};

// Releases plans and bridge memory through the bridge and the accumulators through the pool. Every
// pointer may still be null, so plan12 can pass a partly built state.
void freeState12(State12* s) {
  if (!s) return;
  const CoreCbif* b = s->bridge;
  auto plan = [b](void* p) {
    if (p && b->despl) b->despl(p);
  };
  auto mem = [b](void* p) {
    if (p && b->free) b->free(p);
  };
  plan(s->forward);
  plan(s->inverse);
  for (int c = 0; c < 2; ++c) {
    plan(s->partPlan[c]);
    mem(s->parts[c]);
    mem(s->spectra[c]);
    if (s->accum[c] && s->pool) s->pool->release(s->accum[c]);
  }
  mem(s->in);
  mem(s->spec);
  mem(s->out);
  delete s;
}

// Allocates count elements of T in bridge memory; on refusal p keeps its old value and false comes
// back.
template <typename T>
bool deviceBlock(const CoreCbif* b, T*& p, int64_t count) {
  void* v = nullptr;
  if (!b->mallc(&v, count * static_cast<int64_t>(sizeof(T))) || !v) return false;
  p = static_cast<T*>(v);
  return true;
}

// acc[j] += X x H over `bins` complex values, single precision.
inline void complexMac(const float* X, const float* H, float* acc, int32_t bins) {
  // Values are interleaved real and imaginary; each term is the full complex product.
  for (int32_t k = 0; k < bins; ++k) {
    const float xr = X[2 * k], xi = X[2 * k + 1], hr = H[2 * k], hi = H[2 * k + 1];
    acc[2 * k] += xr * hr - xi * hi;
    acc[2 * k + 1] += xr * hi + xi * hr;
  }
}

// ---- bridge engines (13 to 16) ----

struct StateEngine {
  CoreCbpm dims{};
  const CoreCbif* bridge = nullptr;
  const CoreCnvl* owner = nullptr;
  void* engine = nullptr;
  uint8_t second = 0;  // af32 family
  uint8_t dirty = 1;
  uint8_t flag = 0;    // the kernel-changed byte handed to the bridge
  // 3 is the unchained mode; loadChain and unloadChain keep it equal to the convolver's own chain
  // mode.
  int16_t chainMode = 3;
  const void* lastKernel[2] = {nullptr, nullptr};
  // Row 16's tap.
  int32_t tap = -1;
  // Samples of delay of row 16's tap.
  int32_t delay = 0;
};

// The bridge must exist, be loaded and initialise; plan12 and openEngine refuse otherwise.
bool bridgeReady(CoreCnvl& c) {
  CoreCubr* cubr = c.bridge();
  return cubr && cubr->loaded() && cubr->initialise();
}

// Opens an engine of the second family (af32p) or the first (op32p) on the partitioning. The state
// is deleted and null returned if the entry is absent, the sizes are refused, or the open fails or
// yields no engine.
StateEngine* openEngine(CoreCnvl& c, bool second) {
  if (!bridgeReady(c)) return nullptr;
  const CoreCbif* b = &c.bridge()->entries();
  CoreCbif_open_ open = second ? b->af32p : b->op32p;
  if (!open) return nullptr;
  StateEngine* s = new StateEngine();
  if (!partitioning(c, s->dims)) {
    delete s;
    return nullptr;
  }
  s->bridge = b;
  s->owner = &c;
  s->second = second ? 1 : 0;
  if (!open(&s->dims, &s->engine) || !s->engine) {
    delete s;
    return nullptr;
  }
  return s;
}

// kForm picks the bridge entry at compile time: 15 for routine13, 16 for routine14 and 17 for
// routine15.
template <int kForm>
void engineRoutine(const double* inL, const double* inR, double* outL, double* outR,
                   const void* kL, const void* kR, double* rL, double* rR, int32_t L, int32_t p,
                   void* state) {
  StateEngine* s = static_cast<StateEngine*>(state);
  uint8_t* changed = s->owner->kernelChanged();
  // The decision is taken once per block, and flag is handed by address to the bridge for both
  // channels.
  const bool remake = kernelDue(s->dirty, changed, s->lastKernel, kL, kR);
  s->flag = remake ? 1 : 0;
  const double* in[2] = {inL, inR};
  double* out[2] = {outL, outR};
  double* ring[2] = {rL, rR};
  const double* kernel[2] = {static_cast<const double*>(kL), static_cast<const double*>(kR)};
  // 1 when both channels use one kernel array.
  const int32_t shared = kL == kR ? 1 : 0;
  for (int c = 0; c < 2; ++c) {
    // The bridge only adds at the position, so the pending sums are moved down here first.
    catchUp(ring[c], L, p);
    if (kForm == 15)
      s->bridge->cnm15(s->engine, in[c], out[c], kernel[c], ring[c], p, c, &s->flag);
    else if (kForm == 16)
      s->bridge->cnm16(s->engine, in[c], out[c], kernel[c], ring[c], p, shared, c, &s->flag,
                       s->chainMode);
    else
      s->bridge->cnm17(s->engine, in[c], out[c], kernel[c], ring[c], p, shared, c, &s->flag,
                       s->chainMode);
  }
  // The kernels just used are remembered, and the dirty state and the changed byte are cleared, so
  // later blocks skip the rebuild until either changes.
  if (remake) {
    s->lastKernel[0] = kL;
    s->lastKernel[1] = kR;
    s->dirty = 0;
    if (changed) *changed = 0;
  }
}

}  // namespace

// ---- variant 12 ----

bool CoreGpcv::plan12(CoreCnvl& c) {
  // All five bridge entries used here and by freeState12 must exist before anything is allocated.
  if (!bridgeReady(c)) return false;
  const CoreCbif* b = &c.bridge()->entries();
  if (!b->mallc || !b->free || !b->plan || !b->exect || !b->despl) return false;
  State12* s = new State12();
  if (!partitioning(c, s->dims)) {
    delete s;
    return false;
  }
  s->bridge = b;
  s->owner = &c;
  s->pool = c.pool();
  const int32_t N = s->dims.length, bins = s->dims.bins, P = s->dims.partitions;
  // The single-block buffers and the forward and inverse plans; evaluation stops at the first
  // failure and the partial state is freed below.
  bool ok = deviceBlock(b, s->in, N) && deviceBlock(b, s->spec, 2 * bins) &&
            deviceBlock(b, s->out, N) &&
            b->plan(N, s->in, s->spec, -1, 1, &s->forward) && s->forward &&
            b->plan(N, s->spec, s->out, 1, 1, &s->inverse) && s->inverse;
  // Per channel: P partitions of N reals and their P spectra. The part plan is made with P where
  // the block plans pass 1, and routine12 runs it once to transform all partitions of the channel.
  for (int ch = 0; ok && ch < 2; ++ch) {
    ok = deviceBlock(b, s->parts[ch], static_cast<int64_t>(P) * N) &&
         deviceBlock(b, s->spectra[ch], 2 * static_cast<int64_t>(P) * bins) &&
         b->plan(N, s->parts[ch], s->spectra[ch], -1, P, &s->partPlan[ch]) && s->partPlan[ch];
    if (ok) {
      // The pool may throw; the throw becomes a plain failure so the partly built state is still
      // freed.
      try {
        s->accum[ch] = static_cast<float*>(
            c.pool()->allocate(CorePool::kReal32, 2 * P * bins, "CNV4"));
        // The accumulators must start at zero, or the first P blocks would add whatever the pool
        // block held.
        std::memset(s->accum[ch], 0, sizeof(float) * 2 * static_cast<size_t>(P) * bins);
      } catch (...) {
        ok = false;
      }
    }
  }
  if (!ok) {
    freeState12(s);
    return false;
  }
  // L = N, because each block overlap-adds N samples at the ring position.
  c.setPlan(N, 0, s);
  return true;
}

void CoreGpcv::destroy12(CoreCnvl& c) {
  State12* s = static_cast<State12*>(c.state());
  if (!s) return;
  freeState12(s);
  // The length stays as planned; only the state is dropped.
  c.setPlan(c.length(), 0, nullptr);
}

void CoreGpcv::reset12(CoreCnvl& c) {
  State12* s = static_cast<State12*>(c.state());
  if (!s) return;
  // Clears the delay line and restarts at slot 0; the partition spectra and lastKernel stay, so no
  // rebuild follows.
  const size_t n = 2 * static_cast<size_t>(s->dims.partitions) * s->dims.bins;
  for (int ch = 0; ch < 2; ++ch) std::memset(s->accum[ch], 0, n * sizeof(float));
  s->delay = 0;
}

void CoreGpcv::routine12(const double* inL, const double* inR, double* outL, double* outR,
                         const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                         int32_t p, void* state) {
  State12* s = static_cast<State12*>(state);
  const int32_t N = s->dims.length, bins = s->dims.bins, P = s->dims.partitions;
  const int32_t B = s->dims.blockLength, K = s->dims.kernelLength;
  uint8_t* changed = s->owner->kernelChanged();
  const bool remake = kernelDue(s->dirty, changed, s->lastKernel, kL, kR);
  const double* in[2] = {inL, inR};
  double* out[2] = {outL, outR};
  double* ring[2] = {rL, rR};
  const double* kernel[2] = {static_cast<const double*>(kL), static_cast<const double*>(kR)};
  const double scale = 1.0 / N;
  const int64_t stride = 2 * static_cast<int64_t>(bins);
  for (int c = 0; c < 2; ++c) {
    // Rebuild: the kernel is cut into P partitions of B samples, each converted to float and
    // zero-padded to N, and one run of the part plan gives all P spectra.
    if (remake) {
      float* part = s->parts[c];
      for (int32_t i = 0; i < P; ++i) {
        float* d = part + static_cast<int64_t>(i) * N;
        const int32_t start = i * B;
        // The last partition can be shorter: with K = 1000 and B = 256, partition 3 starts at 768
        // and holds 232 samples.
        const int32_t len = K - start < B ? K - start : B;
        for (int32_t j = 0; j < len; ++j) d[j] = static_cast<float>(kernel[c][start + j]);
        std::memset(d + len, 0, sizeof(float) * static_cast<size_t>(N - len));
      }
      s->bridge->exect(s->partPlan[c]);
    }
    // The block's B input samples, zero-padded to N, go through the forward transform into spec.
    for (int32_t j = 0; j < B; ++j) s->in[j] = static_cast<float>(in[c][j]);
    std::memset(s->in + B, 0, sizeof(float) * static_cast<size_t>(N - B));
    s->bridge->exect(s->forward);
    const float* H = s->spectra[c];
    float* acc = s->accum[c];
    // Partition i goes into slot (delay + i) mod P; the two loops cover slots delay .. P - 1, then
    // 0 .. delay - 1. With P = 4 and delay = 1, partitions 0..3 land in slots 1, 2, 3 and 0; next
    // block, slot 2 already holds partition 1 times this block and receives partition 0 times the
    // next one.
    int32_t i = 0;
    for (int32_t j = s->delay; j < P; ++j, ++i) complexMac(s->spec, H + i * stride, acc + j * stride, bins);
    for (int32_t j = 0; j < s->delay; ++j, ++i) complexMac(s->spec, H + i * stride, acc + j * stride, bins);
    // Slot delay now holds every partition's share for this block. It is moved to spec and zeroed,
    // because after the delay advances it is the slot that partition P - 1 fills first.
    float* a = acc + s->delay * stride;
    std::memcpy(s->spec, a, sizeof(float) * static_cast<size_t>(stride));
    std::memset(a, 0, sizeof(float) * static_cast<size_t>(stride));
    s->bridge->exect(s->inverse);
    // The N samples, scaled by 1/N: the first B complete this block's output and the rest are
    // pending overlap for later blocks.
    catchUp(ring[c], L, p);
    double* r = ring[c] + p;
    for (int32_t j = 0; j < N; ++j) r[j] += static_cast<double>(s->out[j]) * scale;
    std::memcpy(out[c], r, sizeof(double) * static_cast<size_t>(B));
  }
  if (remake) {
    s->lastKernel[0] = kL;
    s->lastKernel[1] = kR;
    s->dirty = 0;
    if (changed) *changed = 0;
  }
  // Advanced only after both channels used the same slot.
  if (++s->delay >= P) s->delay = 0;
}

// ---- bridge engines ----

bool CoreGpcv::planFirst(CoreCnvl& c) {
  // First-family engine; it also needs the entries of routine13 and routine14, and is closed again
  // if either is missing.
  StateEngine* s = openEngine(c, false);
  if (!s) return false;
  if (!s->bridge->cnm15 || !s->bridge->cnm16) {
    s->bridge->op32d(s->engine);
    delete s;
    return false;
  }
  c.setPlan(s->dims.length, 0, s);
  return true;
}

bool CoreGpcv::planSecond(CoreCnvl& c) {
  StateEngine* s = openEngine(c, true);
  if (!s) return false;
  // Second-family engine; it needs the entry of routine15.
  if (!s->bridge->cnm17) {
    if (s->bridge->af32d) s->bridge->af32d(s->engine);
    delete s;
    return false;
  }
  c.setPlan(s->dims.length, 0, s);
  return true;
}

bool CoreGpcv::plan16(CoreCnvl& c) {
  StateEngine* s = openEngine(c, true);
  if (!s) return false;
  // The tap delays by the tap position: L is a multiple of the step above it.
  const int32_t step = c.step();
  const int32_t d = c.tapPosition();
  int32_t L = s->dims.length - s->dims.length % step;
  while (L <= d) L += step;
  // A tap position at or past the kernel length gives -1, and routine16 then uses a gain of zero.
  s->tap = d < s->dims.kernelLength ? d : -1;
  s->delay = d;
  c.setPlan(L, 0, s);
  return true;
}

// Closes the engine with the close entry of the family it was opened from.
void CoreGpcv::destroyEngine(CoreCnvl& c) {
  StateEngine* s = static_cast<StateEngine*>(c.state());
  if (!s) return;
  CoreCbif_close close = s->second ? s->bridge->af32d : s->bridge->op32d;
  if (close && s->engine) close(s->engine);
  delete s;
  c.setPlan(c.length(), 0, nullptr);
}

void CoreGpcv::resetEngine(CoreCnvl& c) {
  StateEngine* s = static_cast<StateEngine*>(c.state());
  if (!s) return;
  CoreCbif_clear clear = s->second ? s->bridge->af32c : s->bridge->op32c;
  if (clear && s->engine) clear(s->engine);
}

void* CoreGpcv::loadChain(CoreCnvl& c, void* chainBuffer, int16_t mode, int32_t chainLength) {
  StateEngine* s = static_cast<StateEngine*>(c.state());
  if (!s) return nullptr;
  // Any earlier chain is left first, so on a failure below null comes back and the convolver stays
  // unchained. The state is marked dirty so the next block rebuilds the kernel.
  unloadChain(c);
  s->dirty = 1;
  CoreCbif_chain chain = s->second ? s->bridge->afchp : s->bridge->opchp;
  void* buffer = mode == 3 ? nullptr : chainBuffer;
  // Mode 3 passes no buffer. The chain entry gets the buffer by address, and the buffer it leaves
  // there is recorded on the convolver and returned.
  if (!chain || !chain(s->engine, &buffer, mode, chainLength)) return nullptr;
  s->chainMode = mode;
  c.setChainMode(mode);
  c.setChainBuffer(buffer);
  return buffer;
}

void CoreGpcv::unloadChain(CoreCnvl& c) {
  StateEngine* s = static_cast<StateEngine*>(c.state());
  // Leaves the bridge's chain and returns both the state and the convolver to mode 3 with no
  // buffer.
  if (!s) return;
  CoreCbif_unchn unchain = s->second ? s->bridge->afchd : s->bridge->opchd;
  if (unchain && s->engine) unchain(s->engine);
  s->chainMode = 3;
  c.setChainMode(3);
  c.setChainBuffer(nullptr);
}

void CoreGpcv::routine13(const double* inL, const double* inR, double* outL, double* outR,
                         const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                         int32_t p, void* state) {
  engineRoutine<15>(inL, inR, outL, outR, kL, kR, rL, rR, L, p, state);
}

void CoreGpcv::routine14(const double* inL, const double* inR, double* outL, double* outR,
                         const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                         int32_t p, void* state) {
  engineRoutine<16>(inL, inR, outL, outR, kL, kR, rL, rR, L, p, state);
}

void CoreGpcv::routine15(const double* inL, const double* inR, double* outL, double* outR,
                         const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                         int32_t p, void* state) {
  engineRoutine<17>(inL, inR, outL, outR, kL, kR, rL, rR, L, p, state);
}

void CoreGpcv::routine16(const double* inL, const double* inR, double* outL, double* outR,
                         const void* kL, const void* kR, double* rL, double* rR, int32_t L,
                         int32_t p, void* state) {
  const StateEngine* s = static_cast<const StateEngine*>(state);
  // The kernels are the bridge's 32-bit arrays, so the gain is read as float.
  const double gl = s->tap >= 0 ? static_cast<const float*>(kL)[s->tap] : 0.0;
  const double gr = s->tap >= 0 ? static_cast<const float*>(kR)[s->tap] : 0.0;
  const int32_t d = s->delay;
  const int32_t n = s->dims.blockLength;
  catchUp(rL, L, p);
  catchUp(rR, L, p);
  // Each input is written, not added, d cells ahead, and the cell at the position is read after
  // the write. So d = 0 passes the sample through in the same call, and a larger d outputs it d
  // samples later.
  for (int32_t i = 0; i < n; ++i) {
    rL[p + i + d] = gl * flushed(inL[i]);
    rR[p + i + d] = gr * flushed(inR[i]);
    outL[i] = rL[p + i];
    outR[i] = rR[p + i];
  }
}
