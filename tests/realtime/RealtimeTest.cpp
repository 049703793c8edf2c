// Process calls of a started engine allocate nothing and make no blocking call.
//
// In a plain build this program interposes the C allocator and counts every allocation and
// release made while a process call runs (operator new reaches malloc, so it is counted too).
// In a RealtimeSanitizer build (clang with -fsanitize=realtime) the same calls run inside the
// sanitizer's real-time context instead, which reports any allocation, lock or sleep; the
// address and thread sanitizers keep their own allocator, so there the count is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/CoreBlnk.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"
#include "testhost/TestHost.h"

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define OSTREL_RTSAN_BUILD 1
// The sanitizer's own entry points around a real-time context (what a function marked
// nonblocking calls on entry and exit).
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif
#endif

namespace {

// Only the thread inside a process call counts: the instance's own threads (the control
// thread's tick builds log lines and texts) may allocate meanwhile.
thread_local bool counting = false;
std::atomic<int64_t> allocations{0};

[[maybe_unused]] void countOne() {
  if (counting) allocations.fetch_add(1);
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(OSTREL_RTSAN_BUILD)
#define OSTREL_COUNT_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  countOne();
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  countOne();
  return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
  countOne();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p) countOne();
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  countOne();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  countOne();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  countOne();
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"
#endif

namespace {

// Marks one process call as real-time: counted, and watched by the sanitizer when present.
class RealtimeCall {
 public:
  RealtimeCall() {
    counting = true;
#ifdef OSTREL_RTSAN_BUILD
    __rtsan_realtime_enter();
#endif
  }
  ~RealtimeCall() {
#ifdef OSTREL_RTSAN_BUILD
    __rtsan_realtime_exit();
#endif
    counting = false;
  }
};

template <typename T>
void drive(CorePrcs& p, int32_t calls, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int32_t> len(0, 4096);
  std::uniform_real_distribution<double> x(-0.5, 0.5);
  std::vector<T> l(4096), r(4096), ol(4096), orr(4096);
  for (int32_t c = 0; c < calls; ++c) {
    const int32_t n = len(g);
    for (int32_t i = 0; i < n; ++i) {
      l[i] = static_cast<T>(x(g));
      r[i] = static_cast<T>(x(g));
    }
    const bool inPlace = c % 3 == 0;
    T* ins[2] = {l.data(), r.data()};
    T* outs[2] = {inPlace ? l.data() : ol.data(), inPlace ? r.data() : orr.data()};
    if (c % 7 == 3) p.set32(CorePrcs::kMidiEvent, 0x7F7FB0, 100);  // queued with its delta
    RealtimeCall realtime;
    p.process(ins, outs, 2, n, c % 5 != 0, c % 11 == 0 ? 4 : 1, 120.0);
  }
}

}  // namespace

TEST(RealtimeTest, ProcessCallsAllocateNothing) {
  TempDir dir;
  CorePool pool;
  CoreFsys fsys{&pool};
  CoreBlnk blink;
  for (const char* threads : {"0", "2"}) {
    const std::string master = std::string("<MASTER><DSPBUFFER> 256 </DSPBUFFER><FORCEOFFSET> 2000 "
                                           "</FORCEOFFSET><PROGRAMRATE> 1000 </PROGRAMRATE>"
                                           "<THREADS> ") +
                               threads + " </THREADS></MASTER>";
    auto p = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), 44100, &blink,
                                        CoreStrg("Ostrel3"), &fsys, CoreStrg(master.c_str()));
    ASSERT_FALSE(p->failed());
    p->setBootPending(false);
    CoreProg& program = *p->program();
    program.header.gainDryFactor = 0.5;
    program.header.feedbackFactor = 0.1;
    program.header.lookAhead = 2000;
    program.dryControl().assign(CoreStrg("ON"), 0.0, 1.0);
    program.feedbackControl().assign(CoreStrg("ON"), 0.0, 1.0);
    p->configureProgramPath(200);
    allocations.store(0);
    drive<float>(*p, 300, 1);  // stopped path
    p->stop(false, 0, true, false);
    drive<float>(*p, 1500, 2);
    drive<double>(*p, 1500, 3);
    p->stop(true, 0, false, false);
    drive<double>(*p, 300, 4);
#ifdef OSTREL_COUNT_ALLOCATIONS
    EXPECT_EQ(allocations.load(), 0) << "THREADS " << threads;
#endif
  }
}

// The bundled installation beside the built plug-in: the demo program with its three harmonic
// slots of kernels moved by a follower, blended and convolved at every tick.
TEST(RealtimeTest, LoadedProgramProcessesWithoutAllocating) {
  const char* plugin = std::getenv("OSTREL_PLUGIN");
  if (!plugin) GTEST_SKIP() << "OSTREL_PLUGIN not set";
  const CoreStrg folder = CoreStrg(plugin).folder();
  CorePool pool;
  CoreFsys fsys{&pool};
  CoreBlnk blink;
  auto p = std::make_unique<CorePrcs>(&pool, folder, 44100, &blink, CoreStrg("Ostrel3"), &fsys,
                                      CoreStrg("0"));
  ASSERT_FALSE(p->failed());
  ASSERT_TRUE(p->boot(true)) << p->bootMessage().text();
  p->set32(CorePrcs::kLoadLocation, 1);
  ASSERT_TRUE(p->program()->loaded);
  ASSERT_GT(p->activeSlots(), 1);
  ASSERT_FALSE(p->stopped());
  allocations.store(0);
  drive<float>(*p, 400, 5);
  drive<double>(*p, 400, 6);
#ifdef OSTREL_COUNT_ALLOCATIONS
  EXPECT_EQ(allocations.load(), 0);
#endif
}

// The same through the VST 2.4 interface: the built plug-in, started by a chunk that selects the
// demo, processes in the host's real-time context.
TEST(RealtimeTest, PluginProcessCallsAreRealtimeSafe) {
  const char* path = std::getenv("OSTREL_PLUGIN");
  if (!path) GTEST_SKIP() << "OSTREL_PLUGIN not set";
  testhost::HostConfig config;
  config.recordCalls = false;  // the host's own audio-thread answers take no lock
  testhost::TestHost host(config);
  ASSERT_TRUE(host.load(path)) << host.error();
  auto plugin = host.createInstance();
  ASSERT_NE(plugin, nullptr);
  plugin->open();
  plugin->setSampleRate(44100.0f);
  plugin->setBlockSize(1024);
  plugin->resume();
  const std::string chunk = "<SETUP><SELECTEDPROGRAM> 1 </SELECTEDPROGRAM></SETUP>";
  std::vector<uint8_t> bytes(chunk.begin(), chunk.end());
  bytes.push_back(0);
  plugin->setChunk(bytes);
  testhost::AudioBus<float> in(2, 1024), out(2, 1024);
  testhost::AudioBus<double> in64(2, 1024), out64(2, 1024);
  std::mt19937 g(9);
  std::uniform_int_distribution<int32_t> len(0, 1024);
  std::uniform_real_distribution<float> x(-0.5f, 0.5f);
  allocations.store(0);
  for (int32_t c = 0; c < 600; ++c) {
    const int32_t n = len(g);
    for (int32_t i = 0; i < n; ++i) {
      in.channel(0)[i] = in.channel(1)[i] = x(g);
      in64.channel(0)[i] = in64.channel(1)[i] = in.channel(0)[i];
    }
    RealtimeCall realtime;
    if (c % 3 == 0)
      plugin->processDoubleReplacing(in64, out64, n);
    else if (c % 3 == 1)
      plugin->processReplacing(in, out, n);
    else
      plugin->processAccumulating(in, out, n);
  }
#ifdef OSTREL_COUNT_ALLOCATIONS
  EXPECT_EQ(allocations.load(), 0);
#endif
  plugin->suspend();
  plugin->close();
}

// While another thread of the host saves and restores chunks (program loads, library steps),
// the audio thread's calls, on the running path, on the stopped path or meeting a busy engine,
// still allocate nothing and make no blocking call.
TEST(RealtimeTest, ChunksOnAnotherThreadLeaveTheAudioPathRealtimeSafe) {
  const char* path = std::getenv("OSTREL_PLUGIN");
  if (!path) GTEST_SKIP() << "OSTREL_PLUGIN not set";
  testhost::HostConfig config;
  config.recordCalls = false;
  testhost::TestHost host(config);
  ASSERT_TRUE(host.load(path)) << host.error();
  auto plugin = host.createInstance();
  ASSERT_NE(plugin, nullptr);
  plugin->open();
  plugin->setSampleRate(44100.0f);
  plugin->setBlockSize(256);
  plugin->resume();
  auto select = [](int location) {
    const std::string text =
        "<SETUP><SELECTEDPROGRAM> " + std::to_string(location) + " </SELECTEDPROGRAM></SETUP>";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
  };
  plugin->setChunk(select(1));
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0};
  allocations.store(0);
  std::thread audio([&] {
    testhost::AudioBus<float> in(2, 256), out(2, 256);
    std::mt19937 g(11);
    std::uniform_real_distribution<float> x(-0.5f, 0.5f);
    while (!stop.load()) {
      for (int32_t i = 0; i < 256; ++i) in.channel(0)[i] = in.channel(1)[i] = x(g);
      {
        RealtimeCall realtime;
        plugin->processReplacing(in, out, 256);
      }
      calls.fetch_add(1);
    }
  });
  for (int k = 0; k < 12; ++k) {
    const std::vector<uint8_t> saved = plugin->getChunk();
    plugin->setChunk(k % 2 == 0 ? select(2 - (k / 2) % 2) : saved);
  }
  stop.store(true);
  audio.join();
  EXPECT_GT(calls.load(), 0);
#ifdef OSTREL_COUNT_ALLOCATIONS
  EXPECT_EQ(allocations.load(), 0);
#endif
  plugin->suspend();
  plugin->close();
}

#ifdef OSTREL_COUNT_ALLOCATIONS
TEST(RealtimeTest, TheCounterSeesAllocations) {
  allocations.store(0);
  {
    RealtimeCall realtime;
    auto v = std::make_unique<std::vector<int>>(100);
    v.reset();
  }
  EXPECT_EQ(allocations.load(), 4);  // the vector and its storage, each made and freed
}
#endif
