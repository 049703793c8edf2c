// Time-domain convolution: the routines of variants 0 to 5 and the single tap of variant 17 (and
// row 16, whose kernel lives in the GPU bridge's memory), with their plans.
//
// Ring layout of these routines. With p the ring position (L <= p < 2L) the pending output sums
// for the next L samples are kept at ring[p .. p + L). A call adds x x h[m] at p + m and reads
// its outputs at p; nothing below p is read again. The first call after the position wrapped
// to L moves the sums that were pending beyond 2L down by L (ring[L .. 2L) := ring[2L .. 3L),
// which is then cleared), so that no index wraps inside the loops and no mirror copy has to be
// written per tap: every pending sum receives its terms in time order, exactly as the three-copy
// ring would give them, at half its memory traffic. Variants 1, 3 and 4 keep their sums in
// extended precision (long double, 3L of them).
//
// Results: variants 0, 2 and 5 add every term in double precision in time order (each output
// is ((h[L-1] x[n-L+1] + h[L-2] x[n-L+2]) + ...) + h[0] x[n]); variants 1, 3 and 4 do the same
// in extended precision and round once on output. The block forms add the same terms in the
// same order per sum (taps outside, samples inside, four taps at a time), so run() per step and
// runBlock() over a block give identical outputs.
#pragma once

#include <cstdint>

#include "convolution/CoreCnvl.h"

class CoreTdcv {
 public:
  // [audio] Routines and block forms, per variant.
  static void routine0(const double*, const double*, double*, double*, const void*, const void*,
                       double*, double*, int32_t, int32_t, void*);
  static void routine1(const double*, const double*, double*, double*, const void*, const void*,
                       double*, double*, int32_t, int32_t, void*);
  static void routine2(const double*, const double*, double*, double*, const void*, const void*,
                       double*, double*, int32_t, int32_t, void*);
  static void routine3(const double*, const double*, double*, double*, const void*, const void*,
                       double*, double*, int32_t, int32_t, void*);
  static void routine4(const double*, const double*, double*, double*, const void*, const void*,
                       double*, double*, int32_t, int32_t, void*);
  static void routine5(const double*, const double*, double*, double*, const void*, const void*,
                       double*, double*, int32_t, int32_t, void*);
  static void routineTap(const double*, const double*, double*, double*, const void*, const void*,
                         double*, double*, int32_t, int32_t, void*);
  static void blockDouble(const double*, const double*, double*, double*, const void*, const void*,
                          double*, double*, int32_t, int32_t, void*, int32_t);
  static void blockExtended(const double*, const double*, double*, double*, const void*,
                            const void*, double*, double*, int32_t, int32_t, void*, int32_t);
  static void blockTap(const double*, const double*, double*, double*, const void*, const void*,
                       double*, double*, int32_t, int32_t, void*, int32_t);

  // [control] Plans: L = the time-domain kernel length given (dims().kernel) rounded up to a multiple of 4;
  // the single tap: L large enough to delay by the tap position.
  static bool planDouble(CoreCnvl& c);
  static bool planExtended(CoreCnvl& c);
  static bool planTap(CoreCnvl& c);
  static void destroy(CoreCnvl& c);  // [control]
  static void reset(CoreCnvl& c);    // [audio] nothing beyond the ring (cleared by the convolver)
};
