// The GPU bridge: loading (and its absence), the capability rule, variants 12 to 15 through the
// reference bridge built with the project against variant 10, their chains, and row 16's single
// tap on kernels kept in the bridge's memory (and its processor tap when the kernels are the
// processor's, as the engine's always are).
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConvHelp.h"
#include "base/CoreTime.h"
#include "convolution/CoreCubr.h"
#include "convolution/CoreCvls.h"
#include "convolution/CoreTacc.h"

using namespace convtest;

namespace {

// A namespace-scope object, so its constructor sets the planner effort during static
// initialisation, before any test here builds a transform.
const FastPlans kFast;

// The reference bridge's folder: OSTREL_BRIDGE_DIR, else "bridge/" beside the tests' folder.
CoreStrg bridgeFolder() {
  if (const char* env = std::getenv("OSTREL_BRIDGE_DIR")) return CoreStrg(env);
  char exe[PATH_MAX] = {};
  // readlink does not terminate its text, so the returned count sets the string's length; on
  // failure it returns -1 and the path stays empty.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  path = path.substr(0, path.rfind('/'));  // .../tests
  path = path.substr(0, path.rfind('/'));  // the build folder
  // The returned folder ends with a slash; a folder taken from OSTREL_BRIDGE_DIR is used as given.
  return CoreStrg((path + "/bridge/").c_str());
}

TEST(Bridge, LoadsFromAFolderAndFetchesEveryEntryPoint) {
  CoreCubr b(bridgeFolder(), false);
  ASSERT_TRUE(b.load()) << bridgeFolder().text();
  EXPECT_TRUE(b.loaded());
  EXPECT_TRUE(b.path().contains(CoreStrg("OsCuBr03.so")));
  EXPECT_TRUE(b.capable());
  // The reference bridge reports one device when no OSCUBR_DEVICES variable is set.
  EXPECT_EQ(b.devices(), 1);
  EXPECT_FALSE(b.version().empty());
  EXPECT_FALSE(b.description().empty());
  const CoreCbif& e = b.entries();
  const void* all[] = {
      reinterpret_cast<const void*>(e.cudav), reinterpret_cast<const void*>(e.versn),
      reinterpret_cast<const void*>(e.devcs), reinterpret_cast<const void*>(e.init),
      reinterpret_cast<const void*>(e.stop),  reinterpret_cast<const void*>(e.check),
      reinterpret_cast<const void*>(e.mallc), reinterpret_cast<const void*>(e.free),
      reinterpret_cast<const void*>(e.plan),  reinterpret_cast<const void*>(e.exect),
      reinterpret_cast<const void*>(e.despl), reinterpret_cast<const void*>(e.op32p),
      reinterpret_cast<const void*>(e.af32p), reinterpret_cast<const void*>(e.op32d),
      reinterpret_cast<const void*>(e.af32d), reinterpret_cast<const void*>(e.op32c),
      reinterpret_cast<const void*>(e.af32c), reinterpret_cast<const void*>(e.opchp),
      reinterpret_cast<const void*>(e.afchp), reinterpret_cast<const void*>(e.opchd),
      reinterpret_cast<const void*>(e.afchd), reinterpret_cast<const void*>(e.cnm15),
      reinterpret_cast<const void*>(e.cnm16), reinterpret_cast<const void*>(e.cnm17),
      reinterpret_cast<const void*>(e.cnm18), reinterpret_cast<const void*>(e.avnwe),
      reinterpret_cast<const void*>(e.avcpe), reinterpret_cast<const void*>(e.avade),
      reinterpret_cast<const void*>(e.avfde), reinterpret_cast<const void*>(e.avvmx)};
  for (const void* p : all) EXPECT_NE(p, nullptr);
  // initialise() is only called once load() has filled the entry table.
  EXPECT_TRUE(b.initialise());
  b.unload();
  EXPECT_FALSE(b.loaded());
  // unload() clears the entry table as well as the loaded flag.
  EXPECT_EQ(b.entries().cnm15, nullptr);
}

TEST(Bridge, AbsentBridgeLeavesTheEngineOnTheProcessor) {
  CoreCubr b(CoreStrg("/nonexistent-ostrel-bridge/"), false);
  EXPECT_FALSE(b.capable());
  EXPECT_FALSE(b.loaded());
  // With no loaded bridge, detect() leaves the GPU capability clear, which steers GPU rows to
  // their fallback.
  EXPECT_FALSE(CoreCapr::detect(&b).gpu);
  CorePool pool;
  CoreCnvl c(CoreStrg("H1"), &pool, &b);
  c.setCapabilities(CoreCapr::detect(&b));
  c.setFallbackVariant(10);
  // Row 13 cannot be planned here, so setUp plans the fallback variant 10 and still returns the
  // 1024-sample latency.
  ASSERT_EQ(CoreVrnt::setUp(c, 13, freqDims(3000, 1024)), 1024);
  EXPECT_EQ(c.variant(), 10);
  EXPECT_TRUE(c.fellBack());
  // Even a GPU row selected against the capabilities fails its plan cleanly without a bridge.
  CoreCapr forced = allCaps();
  forced.gpu = 1;
  c.setCapabilities(forced);
  // With the GPU flag forced on, the fallback path is not taken: setUp returns 0 and nothing is
  // planned.
  EXPECT_EQ(CoreVrnt::setUp(c, 14, freqDims(3000, 1024)), 0);
  EXPECT_FALSE(c.planned());
}

// Without "OsCuBr03.so" the loader takes "OsCuBr01.so"; the plug-in's own folder comes first.
TEST(Bridge, FallsBackToTheOlderName) {
  // mkdtemp replaces the six X characters in place, so dir then holds the folder's real name.
  char dir[] = "/tmp/ostrel-bridge-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string older = std::string(dir) + "/OsCuBr01.so";
  const std::string real = std::string(bridgeFolder().text()) + "/OsCuBr03.so";
  // The folder holds only a link under the older name, pointing to the reference library, so
  // load() can succeed only through the fallback name.
  ASSERT_EQ(symlink(real.c_str(), older.c_str()), 0);
  {
    // The bridge lives in its own scope so that it is destroyed before the link and folder are
    // removed.
    CoreCubr b(CoreStrg(dir), false);
    ASSERT_TRUE(b.load());
    EXPECT_TRUE(b.path().contains(CoreStrg("OsCuBr01.so")));
    EXPECT_TRUE(b.capable());
  }
  unlink(older.c_str());
  rmdir(dir);
  // The default folder is the one holding this code (here the test program's).
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  // moduleFolder() keeps its trailing slash, hence the + 1 in the expected prefix.
  EXPECT_EQ(std::string(CoreCubr::moduleFolder().text()), path.substr(0, path.rfind('/') + 1));
}

// The capability rule: loaded, at least one device, a version text other than "N/A"; a bridge
// whose runtime answers false is released again.
TEST(Bridge, CapabilityRule) {
  struct Case {
    const char* variable;
    const char* value;
    bool loads, capable;
  };
  // Each variable changes what the reference bridge reports. No devices, or a version text of
  // "N/A", still loads but is not capable. A runtime answering 0 makes load() fail and releases
  // the library.
  const Case cases[] = {{"OSCUBR_DEVICES", "0", true, false},
                        {"OSCUBR_DEVICES", "2", true, true},
                        {"OSCUBR_VERSION", "N/A", true, false},
                        {"OSCUBR_RUNTIME", "0", false, false}};
  for (const Case& k : cases) {
    // The variable is set before the bridge is built, so that it is in effect when the library is
    // loaded and queried.
    setenv(k.variable, k.value, 1);
    CoreCubr b(bridgeFolder(), false);
    EXPECT_EQ(b.load(), k.loads) << k.variable << "=" << k.value;
    EXPECT_EQ(b.loaded(), k.loads);
    EXPECT_EQ(b.capable(), k.capable) << k.variable << "=" << k.value;
    if (!k.loads) {
      // A released bridge leaves its entry table empty, not pointing into an unloaded library.
      EXPECT_EQ(b.entries().cudav, nullptr);
    }
    // Removing the variable keeps each case, and the later tests, on the bridge's defaults.
    unsetenv(k.variable);
  }
}

class GpuVariant : public ::testing::TestWithParam<std::tuple<int16_t, int32_t>> {
 protected:
  CoreCubr bridge_{bridgeFolder(), false};
  CorePool pool_;
  // No explicit load() is called here: the fixture only requires the bridge to report itself
  // capable, and it stops the test when it does not.
  void SetUp() override { ASSERT_TRUE(bridge_.capable()); }
};

TEST_P(GpuVariant, MatchesVariantTen) {
  const int16_t v = std::get<0>(GetParam());
  const int32_t B = std::get<1>(GetParam());
  // The kernel is three full blocks plus 77 samples, so its last partition is only partly filled:
  // 3149 taps at B = 1024.
  const int32_t K = 3 * B + 77;
  CoreCnvl gpu(CoreStrg("H1"), &pool_, &bridge_), cpu(CoreStrg("H2"), &pool_);
  gpu.setCapabilities(CoreCapr::detect(&bridge_));
  const CoreCnvl::Dims d = freqDims(K, B);
  ASSERT_EQ(CoreVrnt::setUp(gpu, v, d), B);
  ASSERT_EQ(gpu.variant(), v);
  EXPECT_FALSE(gpu.untimed());
  ASSERT_EQ(CoreVrnt::setUp(cpu, 10, d), B);
  // Both must run the same transform length for block-by-block outputs to line up.
  EXPECT_EQ(gpu.length(), cpu.length());
  const Signal hl = decaying(K, 100), hr = decaying(K, 101);
  uint8_t flagG = 1, flagC = 1;
  CoreVrnt::loadKernel(gpu, hl.data(), hr.data(), &flagG, nullptr, CoreCnvl::kAlone, 0);
  CoreVrnt::loadKernel(cpu, hl.data(), hr.data(), &flagC, nullptr, CoreCnvl::kAlone, 0);
  ASSERT_TRUE(gpu.loaded());
  const int32_t n = 8 * B;
  const Stereo in{noise(n, 102), noise(n, 103)};
  const Stereo a = runAll(gpu, in, hl.data(), hr.data(), B);
  const Stereo b = runAll(cpu, in, hl.data(), hr.data(), B);
  EXPECT_EQ(flagG, 0);
  double peak = 0, err = 0;
  for (int32_t i = 0; i < n; ++i) {
    peak = std::max(peak, std::fabs(b.left[i]));
    err = std::max({err, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i])});
  }
  // Requiring a real peak keeps the relative tolerance below from passing on silent output.
  EXPECT_GT(peak, 0.1);
  // The tolerance scales with the peak, so the check does not depend on the signal's level.
  EXPECT_LT(err, 2e-5 * peak) << "variant " << v;
  // A kernel change between blocks: the bridge's spectra follow the flag as variant 10's do.
  const Signal gl = decaying(K, 104), gr = decaying(K, 105);
  // Both flags are raised so that each convolver takes up the new kernels on its next block, and
  // the bridge must then clear its flag.
  uint8_t flags[2] = {1, 1};
  CoreCnvl* both[2] = {&gpu, &cpu};
  for (int k = 0; k < 2; ++k) CoreVrnt::loadKernel(*both[k], gl.data(), gr.data(), &flags[k], nullptr, CoreCnvl::kAlone, 0);
  Stereo c2[2];
  for (int k = 0; k < 2; ++k) c2[k] = runAll(*both[k], in, gl.data(), gr.data(), B);
  EXPECT_EQ(flags[0], 0);
  // Every 13th sample is compared, as a spot check over all eight blocks.
  for (int32_t i = 0; i < n; i += 13) {
    ASSERT_NEAR(c2[0].left[i], c2[1].left[i], 2e-5 * peak) << i;
    ASSERT_NEAR(c2[0].right[i], c2[1].right[i], 2e-5 * peak) << i;
  }
  // Reset clears the bridge's history as well.
  gpu.reset();
  cpu.reset();
  // If either convolver kept pre-reset history, its first blocks would carry the previous run's
  // tail and differ.
  const Stereo a2 = runAll(gpu, in, hl.data(), hr.data(), B);
  const Stereo b2 = runAll(cpu, in, hl.data(), hr.data(), B);
  for (int32_t i = 0; i < n; i += 97) EXPECT_NEAR(a2.left[i], b2.left[i], 2e-5 * peak);
}

// Four bridge rows times four block lengths give 16 cases, each with K = 3B + 77.
INSTANTIATE_TEST_SUITE_P(Blocks, GpuVariant,
                         ::testing::Combine(::testing::Values(int16_t{12}, int16_t{13},
                                                              int16_t{14}, int16_t{15}),
                                            ::testing::Values(1024, 2048, 4096, 8192)));

// The GPU rows ask for blocks of at least 1024: a program on them reports that granularity.
TEST(GpuVariantTable, GranularityIsReported) {
  CoreCubr bridge(bridgeFolder(), false);
  CorePool pool;
  CoreCnvl h1(CoreStrg("H1"), &pool, &bridge), extra(CoreStrg("H2"), &pool, &bridge);
  CoreCnvl* all[] = {&h1, &extra};
  // The list drives one active slot; the second convolver is its spare member.
  CoreCvls list(all, 1);
  list.setCapabilities(CoreCapr::detect(&bridge));
  const CoreCnvl::Dims d = freqDims(3000, 1024);
  const Signal h = decaying(3000, 106);
  uint8_t changed = 1;
  CoreCvls::Slot slot{3000, 3000, 1024, d.transform, false, false, h.data(), h.data(), &changed};
  CoreCvls::Program p;
  p.activeSlots = 1;
  p.slots = &slot;
  for (int16_t v = 12; v <= 15; ++v) {
    ASSERT_TRUE(list.adjust(p, v)) << v;
    // Each bridge row needs blocks of at least 1024, so the program's granularity rises to that.
    EXPECT_EQ(list.granularity(), 1024) << v;
    EXPECT_TRUE(list.gpuUsed());
  }
  ASSERT_TRUE(list.adjust(p, 11));
  // Row 11 drops the granularity back to 128 and uses no GPU.
  EXPECT_EQ(list.granularity(), 128);
  EXPECT_FALSE(list.gpuUsed());
}

TEST(GpuChain, ThreeSlotsOnTheBridgeSumAsOnTheProcessor) {
  for (int16_t v : {int16_t{14}, int16_t{15}}) {
    CoreCubr bridge(bridgeFolder(), false);
    CorePool pool;
    const int32_t B = 1024, K = 2500;
    const CoreCnvl::Dims d = freqDims(K, B);
    std::vector<std::unique_ptr<CoreCnvl>> conv;
    CoreCnvl* all[4];
    for (int i = 0; i < 4; ++i) {
      // The member names are "H1" to "H4", built by joining "H" and the index.
      conv.push_back(std::make_unique<CoreCnvl>(CoreStrg("H") + CoreStrg(int32_t{i + 1}), &pool, &bridge));
      all[i] = conv.back().get();
    }
    CoreCvls list(all, 3);
    list.setCapabilities(CoreCapr::detect(&bridge));
    Signal k[3];
    uint8_t changed[3] = {1, 1, 1};
    CoreCvls::Slot slots[3];
    for (int i = 0; i < 3; ++i) {
      k[i] = decaying(K, 110 + i);
      slots[i] = CoreCvls::Slot{K, K, B, d.transform, false, false, k[i].data(), k[i].data(), &changed[i]};
    }
    CoreCvls::Program p;
    p.activeSlots = 3;
    p.slots = slots;
    ASSERT_TRUE(list.adjust(p, v));
    EXPECT_TRUE(list.gpuUsed());
    // The bridge variants book their time, so the list is not wholly untimed.
    EXPECT_FALSE(list.allUntimed());
    // The chain gives the three slots modes 0, 1 and 2, as it does on the processor.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.entry(i).mode, i) << v;
    const int32_t n = 6 * B;
    const Stereo in{noise(n, 120, 0.8), noise(n, 121, 0.8)};
    Stereo out{Signal(n), Signal(n)};
    Signal wL(B), wR(B), sL(B), sR(B);
    // The first member of each block (i == 0) starts the chain; the w and s arrays are scratch for
    // one block and are reused by every member.
    for (int32_t at = 0; at < n; at += B)
      for (int i = 0; i < 3; ++i)
        all[i]->runChained(i == 0, &in.left[at], &in.right[at], &out.left[at], &out.right[at],
                           k[i].data(), k[i].data(), wL.data(), wR.data(), sL.data(), sR.data(), B);
    Signal x2(n), x3(n);
    for (int32_t t = 0; t < n; ++t) {
      x2[t] = in.left[t] * in.left[t];
      x3[t] = x2[t] * in.left[t];
    }
    for (int32_t t = 0; t < n; t += 37) {
      // The expected output sums slot 0 on x, slot 1 on x squared and slot 2 on x cubed.
      const long double s = directAt(in.left, k[0], t) + directAt(x2, k[1], t) + directAt(x3, k[2], t);
      // The tolerance is absolute, because the chain's sum is compared in one piece rather than
      // per member.
      ASSERT_NEAR(out.left[t], static_cast<double>(s), 1e-4) << v << " " << t;
    }
  }
}

// A variant whose untimed flag is clear books the time of its routine calls to the convolver
// account and stops the engine's account meanwhile; a processor variant leaves both alone.
TEST(GpuTimeAccounts, BridgeVariantsBookTheirTime) {
  CoreCubr bridge(bridgeFolder(), false);
  CorePool pool;
  const int32_t B = 1024, K = 1500;
  const Signal h = decaying(K, 160);
  const Stereo in{noise(B, 161), noise(B, 162)};
  for (int16_t v : {int16_t{10}, int16_t{13}}) {
    CoreTacc engine, convolver;
    CoreCnvl c(CoreStrg("H1"), &pool, &bridge);
    c.setCapabilities(CoreCapr::detect(&bridge));
    // The first account is the engine's and the second the convolver's; a timed variant switches
    // between them around its bridge calls.
    c.setTimeAccounts(&engine, &convolver);
    ASSERT_EQ(CoreVrnt::setUp(c, v, freqDims(K, B)), B);
    uint8_t changed = 1;
    CoreVrnt::loadKernel(c, h.data(), h.data(), &changed, nullptr, CoreCnvl::kAlone, 0);
    engine.clear();
    const int64_t started = engine.startTime();
    // The 3 ms sleep is engine time that a timed variant must have booked before its first routine
    // call.
    CoreTime::sleepMs(3);
    runAll(c, in, h.data(), h.data(), B);
    if (v == 10) {
      EXPECT_TRUE(c.untimed());
      EXPECT_EQ(engine.total(), 0);
      EXPECT_EQ(engine.startTime(), started);
      // Variant 10 never starts the convolver account, so its start time keeps its initial 0.
      EXPECT_EQ(convolver.startTime(), 0);
    } else {
      EXPECT_FALSE(c.untimed());
      EXPECT_GE(engine.total(), 3);  // the engine's time up to the routine call
      // The convolver account starts at the routine call, so at least 3 ms after the engine
      // account began.
      EXPECT_GE(convolver.startTime(), started + 3);
      EXPECT_GE(engine.startTime(), convolver.startTime());  // restarted after the call
    }
  }
}

TEST(GpuSingleTap, RowSixteenTapsAKernelInBridgeMemory) {
  CoreCubr bridge(bridgeFolder(), false);
  ASSERT_TRUE(bridge.capable());
  CorePool pool;
  CoreCnvl c(CoreStrg("H1"), &pool, &bridge);
  c.setCapabilities(CoreCapr::detect(&bridge));
  const int32_t B = 1024, K = 2000, d = 15;
  // The tap position has to be set before setUp, which plans row 16 around it.
  c.setTapPosition(d);
  ASSERT_EQ(CoreVrnt::setUp(c, 16, freqDims(K, B)), B);
  ASSERT_EQ(c.variant(), 16);
  CoreMemo* mem = c.memory();
  // Row 16 keeps its kernels in the bridge's memory as 4-byte (32-bit) reals.
  EXPECT_EQ(mem->elementSize(), 4);
  void* kl = mem->allocate(K);
  void* kr = mem->allocate(K);
  Signal h(K, 0.0);
  h[d] = 0.5;
  h[d + 1] = 0.25;  // not the tap
  // The copy converts the 64-bit host reals into the 32-bit elements of the bridge's memory.
  mem->copy(kl, 0, h.data(), K, true, CoreMemo::kHostReal64);
  mem->copy(kr, 0, h.data(), K, true, CoreMemo::kHostReal64);
  // The right kernel is doubled, so its tap is 1.0 against the left's 0.5.
  mem->scale(kr, kr, K, 2.0);
  ASSERT_EQ(static_cast<float*>(kr)[d], 1.0f);
  uint8_t changed = 1;
  ASSERT_EQ(CoreVrnt::loadKernel(c, kl, kr, &changed, nullptr, CoreCnvl::kAlone, 0), nullptr);
  ASSERT_TRUE(c.loaded());
  const int32_t n = 4 * B;
  const Stereo in{noise(n, 130), noise(n, 131)};
  const Stereo out = runAll(c, in, kl, kr, B);
  for (int32_t i = 0; i < n; ++i) {
    // The tap reads only sample d of each kernel, ignoring h[d + 1], so the output is exactly the
    // gain times the input d samples earlier, and zero before that.
    ASSERT_EQ(out.left[i], i >= d ? 0.5 * in.left[i - d] : 0.0) << i;
    ASSERT_EQ(out.right[i], i >= d ? 1.0 * in.right[i - d] : 0.0) << i;
  }
  // The variant is released before the kernel arrays it was given.
  CoreVrnt::release(c);
  mem->release(kl);
  mem->release(kr);
}

// The engine keeps every slot's kernels as 64-bit reals in the processor's pool. OTIMED or
// OFREQD 16 (a tap on 32-bit kernels in the bridge's memory) must then run the processor's tap:
// the same delay and gain, read from the memory the kernels are in, with the fell-back flag.
TEST(GpuSingleTap, RowSixteenOnProcessorKernelsRunsTheProcessorTap) {
  CoreCubr bridge(bridgeFolder(), false);
  ASSERT_TRUE(bridge.capable());
  CorePool pool;
  CoreCnvl h1(CoreStrg("H1"), &pool, &bridge), h2(CoreStrg("H2"), &pool, &bridge),
      extra(CoreStrg("H3"), &pool, &bridge);
  CoreCnvl* all[] = {&h1, &h2, &extra};
  CoreCvls list(all, 2);
  list.setCapabilities(CoreCapr::detect(&bridge));
  const int32_t B = 1024, K = 2000, d = 15;
  const CoreCnvl::Dims dims = freqDims(K, B);
  // Long kernels whose tap sample differs per slot and channel (noise elsewhere).
  Signal k[2][2];
  for (int s = 0; s < 2; ++s)
    for (int ch = 0; ch < 2; ++ch) {
      k[s][ch] = decaying(K, 170 + 2 * s + ch);
      // The tap samples are 0.5 and 0.375 for slot 0 (left, right) and 0.75 and 0.625 for slot 1.
      // Since they differ, a check can show which slot and channel a tap was read from.
      k[s][ch][d] = 0.5 + 0.25 * s - 0.125 * ch;
    }
  uint8_t changed[3] = {1, 1, 1};
  CoreCvls::Slot slots[2];
  // The sixth field marks slot 1 as frequency-domain only.
  for (int s = 0; s < 2; ++s)
    slots[s] = CoreCvls::Slot{K, K, B, dims.transform, false, s == 1, k[s][0].data(),
                              k[s][1].data(), &changed[s]};
  struct Case {
    int16_t otimed, ofreqd;
    bool smooth;
  };
  // OTIMED 16; OFREQD 16 for the slot marked frequency-domain only (FORCEOT2); switching.
  for (const Case& c : {Case{16, 11, false}, Case{3, 16, false}, Case{16, 11, true}}) {
    CoreCvls::Program p;
    p.activeSlots = 2;
    p.slots = slots;
    p.tapPosition = d;
    p.smooth = c.smooth;
    // The spare entry copies slot 0 but has its own changed flag, so it cannot clear slot 0's.
    p.extra = slots[0];
    p.extra.changed = &changed[2];
    // The frequency-domain row is set before adjust(), which then uses it for the slot marked
    // frequency-domain only.
    ASSERT_TRUE(list.setFrequencyDomain(c.ofreqd, nullptr));
    ASSERT_TRUE(list.adjust(p, c.otimed)) << c.otimed;
    EXPECT_TRUE(list.fellBack());
    EXPECT_FALSE(list.gpuUsed());
    EXPECT_EQ(list.latency(), 1);
    // Slot 1 asked for 16, through OTIMED or OFREQD, and in both cases runs variant 17, the
    // processor's tap.
    EXPECT_EQ(list.entry(1).variant, 17);
    EXPECT_EQ(h2.requested(), 16);
    EXPECT_TRUE(h2.fellBack());
    // The memory stays the processor's 8-byte kind, where the engine's 64-bit kernels are.
    EXPECT_EQ(h2.memory()->elementSize(), 8);
    EXPECT_EQ(list.entry(0).variant, c.otimed == 16 ? 17 : 3);
    // The spare entry is only set up when smoothing is on; otherwise it reports variant -1.
    EXPECT_EQ(list.entry(2).variant, c.smooth ? 17 : -1);
    // The two slots as the engine runs them: slot 0 on x, slot 1 on x squared.
    const int32_t n = 3 * B;
    const Stereo in{noise(n, 180, 0.8), noise(n, 181, 0.8)};
    Stereo out{Signal(n), Signal(n)};
    Signal wL(B), wR(B), sL(B), sR(B);
    for (int32_t at = 0; at < n; at += B)
      for (int s = 0; s < 2; ++s)
        all[s]->runChained(s == 0, &in.left[at], &in.right[at], &out.left[at], &out.right[at],
                           k[s][0].data(), k[s][1].data(), wL.data(), wR.data(), sL.data(),
                           sR.data(), B);
    for (int32_t t = 0; t < n; ++t) {
      const Signal* x[2] = {&in.left, &in.right};
      const Signal* y[2] = {&out.left, &out.right};
      for (int ch = 0; ch < 2; ++ch) {
        double want = 0.0;
        if (t >= d) {
          // Both slots see the same input sample v, d samples back: slot 0 applies its tap to v
          // and slot 1 to v squared.
          const double v = (*x[ch])[t - d];
          // Slot 0 runs the tap only on variant 16 (else the time-domain loop of variant 3).
          want = c.otimed == 16 ? k[0][ch][d] * v : static_cast<double>(directAt(*x[ch], k[0][ch], t));
          want += k[1][ch][d] * v * v;
        } else if (c.otimed != 16) {
          // Before the tap delay, only variant 3's time-domain loop of slot 0 can give output.
          want = static_cast<double>(directAt(*x[ch], k[0][ch], t));
        }
        ASSERT_NEAR((*y[ch])[t], want, 1e-12) << c.otimed << " " << c.ofreqd << " " << t;
      }
    }
  }
  // Kernels really kept in the bridge's memory keep row 16.
  CoreCvls::Program p;
  p.activeSlots = 1;
  p.slots = slots;
  p.tapPosition = d;
  // With bridgeKernels set, row 16's 32-bit kernels are said to be in the bridge's memory, so no
  // fallback is needed.
  p.bridgeKernels = true;
  ASSERT_TRUE(list.setFrequencyDomain(11, nullptr));
  ASSERT_TRUE(list.adjust(p, 16));
  EXPECT_EQ(list.entry(0).variant, 16);
  EXPECT_FALSE(list.fellBack());
  EXPECT_TRUE(list.gpuUsed());
  EXPECT_EQ(h1.memory()->elementSize(), 4);
  // Without a bridge a request for 16 falls back as any unavailable transform row does.
  CoreCnvl alone(CoreStrg("H1"), &pool);
  // Kernels marked as the processor's, with no bridge at all, take the ordinary fallback to
  // variant 10 rather than the processor tap.
  alone.setProcessorKernels(true);
  alone.setFallbackVariant(10);
  ASSERT_EQ(CoreVrnt::setUp(alone, 16, dims), B);
  EXPECT_EQ(alone.variant(), 10);
  EXPECT_TRUE(alone.fellBack());
}

TEST(MemoryOperations, ProcessorAndBridgeAgree) {
  CoreCubr bridge(bridgeFolder(), false);
  ASSERT_TRUE(bridge.load());
  CorePool pool;
  CoreMcpu cpu(&pool);
  CoreMbrg gpu(&bridge);
  const int32_t n = 64;
  // w is an 8-point fade window shared by both channels.
  const Signal a = noise(n, 140), b = noise(n, 141), w = noise(8, 142, 1.0);
  CoreMemo::Blend blend{};
  blend.gain = 0.5;
  blend.liquid = 0.25;
  blend.ll = 0.8;
  blend.rl = 0.6;
  blend.lr = 0.0;
  blend.rr = 1.0;
  blend.weightLower = 0.3;
  blend.weightUpper = 0.7;
  blend.lower = 0;
  blend.upper = 1;
  for (bool pan : {false, true}) {
    for (bool vector : {false, true}) {
      double* outD[2];
      float* outF[2];
      double* childD[4];
      float* childF[4];
      for (int k = 0; k < 2; ++k) {
        outD[k] = static_cast<double*>(cpu.allocate(n));
        outF[k] = static_cast<float*>(gpu.allocate(n));
        // Outputs are copied with the flag set and children with it clear; the flag's cleanup is
        // checked at the end.
        cpu.copy(outD[k], 0, (k ? b : a).data(), n, true);
        gpu.copy(outF[k], 0, (k ? b : a).data(), n, true, CoreMemo::kHostReal64);
      }
      for (int k = 0; k < 4; ++k) {
        const Signal s = noise(n, 150 + k);
        childD[k] = static_cast<double*>(cpu.allocate(n));
        childF[k] = static_cast<float*>(gpu.allocate(n));
        cpu.copy(childD[k], 0, s.data(), n, false);
        gpu.copy(childF[k], 0, s.data(), n, false, CoreMemo::kHostReal64);
      }
      void* cdL[2] = {childD[0], childD[1]};
      void* cdR[2] = {childD[2], childD[3]};
      void* cfL[2] = {childF[0], childF[1]};
      void* cfR[2] = {childF[2], childF[3]};
      // A first argument of false asks for the blend to be computed; the call with true below
      // shows that a settled vector is left untouched.
      cpu.blend(false, vector, pan, blend, n, 2, outD[0], outD[1], cdL, cdR);
      gpu.blend(false, vector, pan, blend, n, 2, outF[0], outF[1], cfL, cfR);
      cpu.fade(n, outD[0], outD[1], 8, w.data(), 8, w.data());
      Signal wf(w);
      float* wdev = static_cast<float*>(gpu.allocate(8));
      // The bridge's fade reads its window from the bridge's memory, so the window is copied there
      // first; the processor reads w directly.
      gpu.copy(wdev, 0, wf.data(), 8, false, CoreMemo::kHostReal64);
      gpu.fade(n, outF[0], outF[1], 8, wdev, 8, wdev);
      // 1e-5 allows for the bridge's 32-bit elements against the processor's 64-bit ones.
      for (int k = 0; k < 2; ++k)
        for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(outD[k][i], outF[k][i], 1e-5) << pan << vector;
      // A settled vector is left alone.
      const double before = outD[0][3];
      cpu.blend(true, vector, pan, blend, n, 2, outD[0], outD[1], cdL, cdR);
      EXPECT_EQ(outD[0][3], before);
      for (int k = 0; k < 2; ++k) {
        cpu.release(outD[k]);
        gpu.release(outF[k]);
      }
      for (int k = 0; k < 4; ++k) {
        cpu.release(childD[k]);
        gpu.release(childF[k]);
      }
      gpu.release(wdev);
    }
  }
  // Copy with cleanup: subnormals and -0 become +0; scale of one array named twice scales once.
  double* p = static_cast<double*>(cpu.allocate(4));
  const double src[4] = {1e-310, -0.0, 2.0, -1e-320};
  cpu.copy(p, 0, src, 4, true);
  // The subnormal 1e-310 is stored as +0.0.
  EXPECT_EQ(p[0], 0.0);
  EXPECT_FALSE(std::signbit(p[1]));
  cpu.scale(p, p, 4, 3.0);
  // Naming p as both source and target scales once, giving 2 * 3 = 6 and not 18.
  EXPECT_EQ(p[2], 6.0);
  // A null source with a count of 2 zeroes two elements from offset 1, which includes the 6.0 at
  // index 2.
  cpu.copy(p, 1, nullptr, 2, false);
  EXPECT_EQ(p[2], 0.0);
  cpu.release(p);
}

}  // namespace
