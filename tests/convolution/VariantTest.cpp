// The variant table, select with fallback, and the optimisation adjustment with chain formation
// over a described program.
#include <gtest/gtest.h>

#include <cstring>

#include "ConvHelp.h"
#include "convolution/CoreCvls.h"

using namespace convtest;

namespace {

const FastPlans kFast;

// Holds the expected values for each variant row. A step of -1 marks transform rows, for which
// select returns the block length instead of a step.
struct RowSpec {
  const char* label;
  int32_t step;
  uint8_t transform, partitioned, vector, chained, gpu, untimed;
  int32_t granularity;
};

// Indexed by variant number, with one entry for each of the kCount rows. Rows 0, 16 and 17 carry
// empty labels.
const RowSpec kRows[CoreVrnt::kCount] = {
    {"", 1, 0, 0, 0, 0, 0, 1, 2},
    {"1 FPU 1Stereo  ", 1, 0, 0, 0, 0, 0, 1, 2},
    {"2 SSE2 2Mono   ", 2, 0, 0, 1, 0, 0, 1, 2},
    {"3 FPU 2Mono    ", 1, 0, 0, 0, 0, 0, 1, 2},
    {"4 FPUf 1Stereo ", 1, 0, 0, 0, 0, 0, 1, 2},
    {"5 SSE2f 2Mono  ", 2, 0, 0, 1, 0, 0, 1, 2},
    {"6 FFTW 2Mono   ", -1, 1, 0, 0, 0, 0, 1, 128},
    {"7 FFTW pa 2Mono", -1, 1, 1, 0, 0, 0, 1, 128},
    {"8 FFTW ch 2Mono", -1, 1, 1, 0, 1, 0, 1, 128},
    {"9 IPPS 2Mono   ", -1, 1, 0, 0, 0, 0, 1, 128},
    {"10IPPS pa 2Mono", -1, 1, 1, 0, 0, 0, 1, 128},
    {"11IPPS ch 2Mono", -1, 1, 1, 0, 1, 0, 1, 128},
    {"12CUDA pa 2Mono", -1, 1, 1, 0, 0, 1, 0, 1024},
    {"13CUDA en 2Mono", -1, 1, 1, 0, 0, 1, 0, 1024},
    {"14CUDA ch 2Mono", -1, 1, 1, 0, 1, 1, 0, 1024},
    {"15CUDA ac 2Mono", -1, 1, 1, 0, 1, 1, 0, 1024},
    {"", -1, 1, 1, 0, 1, 1, 0, 1024},
    {"", 1, 0, 0, 0, 0, 0, 1, 2},
};

TEST(VariantTable, RowsAsListed) {
  for (int v = 0; v < CoreVrnt::kCount; ++v) {
    const CoreVrnt& r = CoreVrnt::row(v);
    const RowSpec& s = kRows[v];
    SCOPED_TRACE(v);
    EXPECT_STREQ(r.label, s.label);
    // Only non-empty labels must be exactly 15 characters long.
    if (s.label[0]) {
      EXPECT_EQ(std::strlen(r.label), 15u);
    }
    EXPECT_EQ(r.step, s.step);
    EXPECT_EQ(r.transform, s.transform);
    EXPECT_EQ(r.partitioned, s.partitioned);
    EXPECT_EQ(r.vector, s.vector);
    EXPECT_EQ(r.chained, s.chained);
    EXPECT_EQ(r.gpuRow, s.gpu);
    EXPECT_EQ(r.untimed, s.untimed);
    EXPECT_EQ(r.granularity, s.granularity);
    // Only row 16 uses bridge memory, and rows from 16 on are not listed.
    EXPECT_EQ(r.bridgeMemory, v == 16 ? 1 : 0);
    EXPECT_EQ(r.listed, v < 16 ? 1 : 0);
    EXPECT_NE(r.routine, nullptr);
  }
}

// With no capabilities, the SSE2 variants 2 and 5, variants 6 to 8 and the GPU variants 12 to 16
// are unavailable. GPU capabilities here include SSE2, yet 6 to 8 stay unavailable. Indices -1 and
// 18 lie outside the table.
TEST(VariantTable, AvailabilityFollowsTheCapabilities) {
  CoreCapr none;
  CoreCapr sse2;
  sse2.sse2 = 1;
  CoreCapr gpu = sse2;
  gpu.gpu = 1;
  for (int v = 0; v < CoreVrnt::kCount; ++v) {
    const bool needsSse2 = v == 2 || v == 5;
    const bool needsSecond = v >= 6 && v <= 8;
    const bool needsGpu = v >= 12 && v <= 16;
    EXPECT_EQ(CoreVrnt::available(none, v), !needsSse2 && !needsSecond && !needsGpu) << v;
    EXPECT_EQ(CoreVrnt::available(gpu, v), !needsSecond) << v;
  }
  EXPECT_FALSE(CoreVrnt::available(gpu, -1));
  EXPECT_FALSE(CoreVrnt::available(gpu, 18));
  EXPECT_TRUE(CoreCapr::detect(nullptr).sse2);  // every x86-64 processor has it
}

struct FallbackCase {
  int16_t requested;
  uint8_t sse2, gpu;
  int16_t expected;
  bool fellBack;
};

// Variants that need a missing capability, or that are out of range, fall back: time-domain
// requests to 3 and transform requests to 11. Variants 9 and 17 need no capability.
TEST(VariantSelect, FallsBack) {
  const FallbackCase cases[] = {
      {2, 0, 0, 3, true},     // OTIMED 2 without SSE2
      {2, 1, 0, 2, false},    {5, 0, 0, 3, true},   {6, 1, 0, 11, true},  // second library
      {8, 1, 0, 11, true},    {13, 1, 0, 11, true},  // no GPU: OFREQD
      {16, 1, 0, 11, true},   {13, 1, 1, 13, false}, {-1, 1, 1, 3, true},
      {18, 1, 1, 3, true},    {17, 0, 0, 17, false}, {9, 0, 0, 9, false},
  };
  CorePool pool;
  for (const FallbackCase& k : cases) {
    CoreCnvl c(CoreStrg("H1"), &pool);
    CoreCapr caps;
    caps.sse2 = k.sse2;
    caps.gpu = k.gpu;
    c.setCapabilities(caps);
    // The expected return is the chosen row's step, or 1024 for transform rows. Example: expected
    // 3 has step 1, so select returns 1; expected 11 has step -1, so it returns 1024.
    EXPECT_EQ(CoreVrnt::select(c, k.requested, 1024, 100, 2048, 1024, 100),
              CoreVrnt::row(k.expected).step < 0 ? 1024 : CoreVrnt::row(k.expected).step)
        << k.requested;
    EXPECT_EQ(c.variant(), k.expected) << k.requested;
    // The requested variant is kept as given even after a fallback.
    EXPECT_EQ(c.requested(), k.requested);
    EXPECT_EQ(c.fellBack(), k.fellBack) << k.requested;
  }
  // Validation only: block length below 1.
  CoreCnvl c(CoreStrg("H1"), &pool);
  // A block length below 1 fails before any variant is chosen: select returns -1, the variant
  // stays -1, and the fallback flag is set.
  EXPECT_EQ(CoreVrnt::select(c, 6, -1, 0, 0, 0, 0), -1);
  EXPECT_TRUE(c.fellBack());
  EXPECT_EQ(c.variant(), -1);
}

// A described program with n slots of the given dimensions.
struct ProgramFixture {
  // pool is declared first, so it is destroyed after every convolver in owned.
  CorePool pool;
  std::vector<std::unique_ptr<CoreCnvl>> owned;
  std::vector<CoreCnvl*> all;
  std::vector<CoreCvls::Slot> slots;
  std::vector<Signal> kernels;
  std::vector<uint8_t> changed;
  CoreCvls::Program program;
  std::unique_ptr<CoreCvls> list;

  // Creates harmonics + 1 convolvers named H1 upward. The list is told only the harmonic count,
  // and the last convolver serves as the extra one in the tests.
  explicit ProgramFixture(int harmonics, int active, int32_t td = 100, int32_t fd = 3000,
                          int32_t block = 1024) {
    for (int i = 0; i <= harmonics; ++i) {
      owned.push_back(std::make_unique<CoreCnvl>(CoreStrg("H") + CoreStrg(int32_t{i + 1}), &pool));
      all.push_back(owned.back().get());
    }
    list = std::make_unique<CoreCvls>(all.data(), harmonics);
    list->setCapabilities(allCaps());
    int32_t pad = 1;
    while (pad < block + fd - 1) pad <<= 1;
    // There is one slot per active harmonic plus one for the extra convolver, and every slot
    // starts with its changed flag set.
    slots.resize(static_cast<size_t>(active) + 1);
    kernels.resize(static_cast<size_t>(active) + 1);
    changed.assign(static_cast<size_t>(active) + 1, 1);
    for (int i = 0; i <= active; ++i) {
      kernels[i] = padded(decaying(fd, 70 + i), pad);
      CoreCvls::Slot& s = slots[i];
      s.irn2dim = td;
      s.irn3dim = fd;
      s.irn3blockdim = block;
      s.irn3paddim = pad;
      s.kernelL = s.kernelR = kernels[i].data();
      s.changed = &changed[i];
    }
    program.activeSlots = active;
    program.slots = slots.data();
    program.extra = slots[static_cast<size_t>(active)];
  }
  int16_t variant(int i) const { return all[static_cast<size_t>(i)]->variant(); }
};

// Every active slot runs variant 3. Latency 1 and granularity 2 match row 3, and the unused
// harmonic and the extra convolver keep variant -1.
TEST(Adjustment, TimeDomainSettingRunsEverySlot) {
  ProgramFixture f(4, 3);
  ASSERT_TRUE(f.list->adjust(f.program, 3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.variant(i), 3);
  EXPECT_EQ(f.variant(3), -1);  // unused harmonic
  EXPECT_EQ(f.variant(4), -1);  // extra: released without SMOOTH
  EXPECT_EQ(f.list->latency(), 1);
  EXPECT_EQ(f.list->granularity(), 2);
  EXPECT_TRUE(f.list->allUntimed());
  EXPECT_FALSE(f.list->fellBack());
  EXPECT_EQ(f.list->timeDomain(), 3);
  EXPECT_FALSE(f.list->runsTransform(0));
}

// Without SSE2, the requested variant 2 runs as 3 in every slot, and the list reports a fallback.
TEST(Adjustment, WithoutSse2VariantTwoRunsThree) {
  ProgramFixture f(2, 2);
  CoreCapr caps;  // no SSE2
  f.list->setCapabilities(caps);
  ASSERT_TRUE(f.list->adjust(f.program, 2));
  EXPECT_EQ(f.variant(0), 3);
  EXPECT_EQ(f.variant(1), 3);
  EXPECT_TRUE(f.list->fellBack());
}

TEST(Adjustment, FrequencyDomainSettingNeedsAnAvailableTransform) {
  ProgramFixture f(2, 1);
  // A rejected setting still updates the list: 6 is unavailable and leaves 11 in place.
  EXPECT_FALSE(f.list->setFrequencyDomain(6, &f.program));
  EXPECT_EQ(f.list->frequencyDomain(), 11);
  EXPECT_FALSE(f.list->setFrequencyDomain(3, &f.program));  // not a transform
  EXPECT_FALSE(f.list->setFrequencyDomain(13, &f.program)); // no GPU here
  EXPECT_TRUE(f.list->setFrequencyDomain(10, &f.program));
  EXPECT_EQ(f.list->frequencyDomain(), 10);
  // An accepted setting also becomes the fallback of convolver 0.
  EXPECT_EQ(f.all[0]->fallback(), 10);
  // Boot validation: an unavailable OFREQD becomes 11.
  f.list->setDefaults(3, 14);
  f.list->validateFrequencyDomain();
  EXPECT_EQ(f.list->frequencyDomain(), 11);
}

TEST(Adjustment, ForceOt2AndFrequencyDomainOnlySlots) {
  ProgramFixture f(3, 3);
  f.slots[1].fdOnly = true;  // the slot's FORCEOT2
  ASSERT_TRUE(f.list->adjust(f.program, 3));
  EXPECT_EQ(f.variant(0), 3);
  EXPECT_EQ(f.variant(1), 11);
  EXPECT_EQ(f.variant(2), 3);
  // A single slot that runs only in the frequency domain raises the list's latency to that slot's
  // block length.
  EXPECT_EQ(f.list->latency(), 1024);
  EXPECT_TRUE(f.list->runsTransform(1));
  // The program's FORCEOT2: every slot takes OFREQD...
  f.program.forceOt2 = true;
  ASSERT_TRUE(f.list->adjust(f.program, 3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.variant(i), 11);
  // ... unless the time-domain setting is a transform itself.
  ASSERT_TRUE(f.list->adjust(f.program, 9));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.variant(i), 9);
}

TEST(Adjustment, ForceHybridRunsTheHybridSlotInTheFrequencyDomain) {
  ProgramFixture f(2, 1, 100, 3000, 512);
  // Here the frequency-domain setting is made without a program.
  ASSERT_TRUE(f.list->setFrequencyDomain(10, nullptr));
  f.program.forceHybrid = true;
  ASSERT_TRUE(f.list->adjust(f.program, 3));
  EXPECT_EQ(f.variant(0), 3);
  // Under forceHybrid, the extra convolver takes the frequency-domain setting and the latency
  // becomes the 512-sample block.
  EXPECT_EQ(f.variant(2), 10);  // the extra convolver
  EXPECT_EQ(f.list->latency(), f.slots[0].irn3blockdim);
}

TEST(Adjustment, SmoothGivesTheSwitchingConvolverSlotZerosVariant) {
  ProgramFixture f(2, 2);
  // With smooth set, the extra, switching convolver takes slot 0's variant 11, and no entry joins
  // a chain.
  f.program.smooth = true;
  ASSERT_TRUE(f.list->adjust(f.program, 11));
  EXPECT_EQ(f.variant(2), 11);
  // Convolver 0 and the switching convolver stay out of chains: slot 1 is alone.
  EXPECT_EQ(f.list->entry(0).mode, CoreCnvl::kAlone);
  EXPECT_EQ(f.list->entry(1).mode, CoreCnvl::kAlone);
  EXPECT_EQ(f.list->entry(2).mode, CoreCnvl::kAlone);
}

TEST(Adjustment, ThreeSlotsOnVariantElevenFormOneChain) {
  ProgramFixture f(4, 3);
  ASSERT_TRUE(f.list->adjust(f.program, 11));
  for (int i = 0; i < 3; ++i) {
    // In the three-slot chain, each entry's mode equals its index, all share group 0, and each key
    // is the first convolver's transform length.
    EXPECT_EQ(f.list->entry(i).mode, i);
    EXPECT_EQ(f.list->entry(i).group, 0);
    EXPECT_EQ(f.list->entry(i).key, f.all[0]->length());
    EXPECT_TRUE(f.all[i]->loaded());
  }
  // The unused harmonic gets key -1.
  EXPECT_EQ(f.list->entry(3).key, -1);
  EXPECT_EQ(f.list->entry(0).chainLength, f.all[0]->length());
  // A slot with another transform length is not a partner.
  f.slots[2].irn3blockdim = 512;
  ASSERT_TRUE(f.list->adjust(f.program, 11));
  EXPECT_EQ(f.list->entry(0).mode, 0);
  EXPECT_EQ(f.list->entry(1).mode, 2);
  EXPECT_EQ(f.list->entry(2).mode, CoreCnvl::kAlone);
}

// A run-time length change of one slot sets that convolver up again and forms the chains anew.
TEST(Adjustment, LengthChangeSetsUpOneConvolverAgain) {
  ProgramFixture f(3, 3);
  ASSERT_TRUE(f.list->adjust(f.program, 11));
  ASSERT_EQ(f.list->entry(2).mode, 2);
  CoreCnvl* first = f.all[0];
  // The state pointer shows whether convolver 0 was rebuilt; setting up slot 2 again must leave it
  // unchanged.
  const void* planOfFirst = first->state();
  f.slots[2].irn3blockdim = 512;  // another transform length: no longer a partner
  ASSERT_TRUE(f.list->setUpAgain(f.program, 2));
  EXPECT_EQ(first->state(), planOfFirst);  // the others keep their plans
  // The reconfigured convolver takes its new transform length as its step.
  EXPECT_EQ(f.all[2]->step(), 512);
  EXPECT_EQ(f.list->entry(0).mode, 0);
  EXPECT_EQ(f.list->entry(1).mode, 2);
  EXPECT_EQ(f.list->entry(2).mode, CoreCnvl::kAlone);
  EXPECT_EQ(f.list->latency(), 1024);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.all[i]->loaded());
  // The extra convolver is not used by this program, so setting it up again fails.
  EXPECT_FALSE(f.list->setUpAgain(f.program, 3));  // the extra convolver runs nothing here
}

// A convolver pointed at a pair of its own (with its own flag) convolves with it from then on.
TEST(Adjustment, SetKernelPointsAConvolverAtAnotherPair) {
  // A 600-tap kernel with 128-sample blocks gives a pad of 1024, as 727 rounds up to the next
  // power of two.
  ProgramFixture f(1, 1, 100, 600, 128);
  ASSERT_TRUE(f.list->adjust(f.program, 10));
  CoreCnvl& c = *f.all[0];
  const Signal own = padded(decaying(600, 95), f.slots[0].irn3paddim);
  uint8_t flag = 0;
  f.list->setKernel(0, own.data(), own.data(), &flag);
  // setKernel raises the new flag, points the entry at the new pair and hands the flag to the
  // convolver.
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(f.list->entry(0).kernelL, own.data());
  EXPECT_EQ(c.kernelChanged(), &flag);
  const CoreCvls::Entry& e = f.list->entry(0);
  const Stereo in{noise(8 * 128, 96), noise(8 * 128, 97)};
  const Stereo out = runAll(c, in, e.kernelL, e.kernelR, 128);
  // The first run takes up the new kernel and clears the flag.
  EXPECT_EQ(flag, 0);
  // The reference uses only the 600 unpadded taps, within an absolute tolerance of 1e-12.
  const Signal ref = direct(in.left, Signal(own.begin(), own.begin() + 600));
  for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(out.left[i], ref[i], 1e-12) << i;
}

TEST(Adjustment, ShortKernelSlotRunsTheSingleTap) {
  ProgramFixture f(2, 2, 16, 16, 128);
  // The short-kernel slot runs the single-tap variant 17 at the program's tap position, while the
  // other slot keeps 3.
  f.slots[1].shortKernel = true;
  f.program.tapPosition = 15;
  ASSERT_TRUE(f.list->adjust(f.program, 3));
  EXPECT_EQ(f.variant(0), 3);
  EXPECT_EQ(f.variant(1), 17);
  CoreCnvl& c = *f.all[1];
  EXPECT_EQ(c.tapPosition(), 15);
  Signal h(16, 0.0);
  h[15] = 0.75;
  const Stereo in{noise(64, 90), noise(64, 91)};
  const Stereo out = runAll(c, in, h.data(), h.data(), 16);
  // Only the tap at position 15 contributes, delaying the input by 15 samples with gain 0.75.
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(out.left[i], i >= 15 ? 0.75 * in.left[i - 15] : 0.0);
}

TEST(Adjustment, FailedSetUpFailsTheAdjustment) {
  ProgramFixture f(2, 1);
  // A zero block length makes that slot's set-up fail, so the whole adjustment returns false.
  f.slots[0].irn3blockdim = 0;  // no block length
  EXPECT_FALSE(f.list->adjust(f.program, 11));
}

}  // namespace
