// The C interface of the GPU bridge library ("OsCuBr03.so", else "OsCuBr01.so"): the argument
// types of every entry point the engine fetches by name, shared by the engine's loader (CoreCubr)
// and by the reference bridge built with the project. Every entry point is plain C; integers that
// answer a yes/no are nonzero for yes. Sizes are counts of elements unless named bytes.
//
// Transforms of length N are real-to-complex with N / 2 + 1 interleaved complex bins (re, im) of
// 32-bit reals and are not divided by N. Memory handed out by cudabridge_mallc and
// cudabridge_avnwe must be readable (and writable) by the processor: the engine reads spectra,
// transform results and single-tap coefficients from it directly.
//
// Rings: the engine's output ring of a convolver is an array of 64-bit reals; a convolution call
// adds its N result samples (already divided by N) at ring[position .. position + N) and writes
// out[i] = ring[position + i] for i < B. The engine keeps the ring's wrapping to itself.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Parameter record of a bridge convolution engine (cudabridge_op32p, cudabridge_af32p).
typedef struct CoreCbpm {
  int32_t partitions;    // P = ceil(kernelLength / blockLength)
  int32_t length;        // N, transform length, a power of two >= 2 x blockLength - 1
  int32_t bins;          // N / 2 + 1
  int32_t kernelLength;  // K
  int32_t blockLength;   // B, input samples per call and partition length
} CoreCbpm;

// Blend block of a kernel pair (row 16's cudabridge_avvmx; the processor form is CoreMcpu::blend).
typedef struct CoreCbbl {
  double gain;       // D
  double liquid;     // B
  double ll, rl, lr, rr;  // pan matrix
  double weightLower, weightUpper;
  int32_t lower, upper;   // child indices, -1 for none
} CoreCbbl;

// Source kinds of cudabridge_avcpe.
enum { CORECBIF_SOURCE_DEVICE = 0, CORECBIF_SOURCE_HOST_REAL64 = 1 };

// Chain modes of cudabridge_cnm16 / cudabridge_cnm17 (as the processor chain): 0 first, 1 middle,
// 2 last, 3 alone; any other value outputs nothing.

// Library and devices. The text buffers hold 256 bytes.
typedef int32_t (*CoreCbif_cudav)(int32_t device, char* text);  // usable runtime; text describes it
typedef int32_t (*CoreCbif_versn)(char* text);                  // version text ("N/A": unusable)
typedef int32_t (*CoreCbif_devcs)(void);                        // number of devices
typedef int32_t (*CoreCbif_init_)(int32_t device);              // once, before the first plan
typedef int32_t (*CoreCbif_stop_)(void);
typedef int32_t (*CoreCbif_check)(void);

// Memory and plain transforms (variant 12).
typedef int32_t (*CoreCbif_mallc)(void** out, int64_t bytes);  // zero-filled
typedef void (*CoreCbif_free_)(void* block);                   // also for cudabridge_avnwe blocks
// direction -1: batch transforms of N reals at in (consecutive) to N / 2 + 1 bins at out;
// direction 1: the inverse, bins to reals. in and out are blocks of cudabridge_mallc.
typedef int32_t (*CoreCbif_plan_)(int32_t length, void* in, void* out, int32_t direction,
                                  int32_t batch, void** plan);
typedef int32_t (*CoreCbif_exect)(void* plan);
typedef void (*CoreCbif_despl)(void* plan);

// Convolution engines: first family (op32*, variants 13 and 14), second family (af32*, 15, 16).
typedef int32_t (*CoreCbif_open_)(const CoreCbpm* parameters, void** engine);
typedef void (*CoreCbif_close)(void* engine);   // op32d, af32d: destroyed (and its chain released)
typedef void (*CoreCbif_clear)(void* engine);   // op32c, af32c: history and pending output cleared
// opchp, afchp: mode 0 makes a chain buffer for 2 x chainLength values and answers it in
// *buffer; modes 1 and 2 use the buffer given; 3 uses none. False when no buffer can be had.
typedef int32_t (*CoreCbif_chain)(void* engine, void** buffer, int32_t mode, int32_t chainLength);
typedef void (*CoreCbif_unchn)(void* engine);   // opchd, afchd: a buffer it made is released
// One block of B samples of one channel (0 left, 1 right). kernel: K 64-bit reals; when
// *changed is nonzero the channel's partition spectra are made from it again, and the call for
// channel 1 clears *changed. The delay line advances after channel 1.
typedef int32_t (*CoreCbif_cnm15)(void* engine, const double* in, double* out, const double* kernel,
                                  double* ring, int32_t position, int32_t channel,
                                  uint8_t* changed);
// The chained form: shared is nonzero when both channels use the same kernel array; chain is
// the chain mode. Modes 0 and 1 write zeros to out and leave the ring alone.
typedef int32_t (*CoreCbif_cnm16)(void* engine, const double* in, double* out, const double* kernel,
                                  double* ring, int32_t position, int32_t shared, int32_t channel,
                                  uint8_t* changed, int32_t chain);

// Kernel memory of row 16: arrays of 32-bit reals.
typedef int32_t (*CoreCbif_avnwe)(void** out, int32_t count);  // zero-filled; release: free_
// dst[offset + i] = src[i] (kind: CORECBIF_SOURCE_*), or 0 for a null src; then, with cleanup,
// values whose exponent bits are all zero become 0.
typedef int32_t (*CoreCbif_avcpe)(void* dst, int32_t offset, const void* src, int32_t count,
                                  int32_t kind, int32_t cleanup);
typedef int32_t (*CoreCbif_avade)(void* a, void* b, int32_t count, double factor);
typedef int32_t (*CoreCbif_avfde)(int32_t length, void* left, void* right, int32_t fadeInLength,
                                  const void* fadeIn, int32_t fadeOutLength, const void* fadeOut);
typedef int32_t (*CoreCbif_avvmx)(int32_t settled, int32_t vectorControl, int32_t pan,
                                  const CoreCbbl* block, int32_t length, int32_t childCount,
                                  void* outLeft, void* outRight, void* const* childLeft,
                                  void* const* childRight);

#ifdef __cplusplus
}  // extern "C"

// The entry points of one loaded bridge; a missing one stays null.
struct CoreCbif {
  CoreCbif_cudav cudav = nullptr;
  CoreCbif_versn versn = nullptr;
  CoreCbif_devcs devcs = nullptr;
  CoreCbif_init_ init = nullptr;
  CoreCbif_stop_ stop = nullptr;
  CoreCbif_check check = nullptr;
  CoreCbif_mallc mallc = nullptr;
  CoreCbif_free_ free = nullptr;
  CoreCbif_plan_ plan = nullptr;
  CoreCbif_exect exect = nullptr;
  CoreCbif_despl despl = nullptr;
  CoreCbif_open_ op32p = nullptr, af32p = nullptr;
  CoreCbif_close op32d = nullptr, af32d = nullptr;
  CoreCbif_clear op32c = nullptr, af32c = nullptr;
  CoreCbif_chain opchp = nullptr, afchp = nullptr;
  CoreCbif_unchn opchd = nullptr, afchd = nullptr;
  CoreCbif_cnm15 cnm15 = nullptr;
  CoreCbif_cnm16 cnm16 = nullptr, cnm17 = nullptr, cnm18 = nullptr;
  CoreCbif_avnwe avnwe = nullptr;
  CoreCbif_avcpe avcpe = nullptr;
  CoreCbif_avade avade = nullptr;
  CoreCbif_avfde avfde = nullptr;
  CoreCbif_avvmx avvmx = nullptr;
};
#endif
