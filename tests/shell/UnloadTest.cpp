// A host that rescans or reloads its plug-ins loads and unloads the library many times: each
// cycle must give back what it took, the transform library's planner included.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

using shelltest::pluginPath;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMallocMeasurable = false;  // the sanitizers' allocators keep their own books
#else
constexpr bool kMallocMeasurable = true;
#endif

}  // namespace

TEST(UnloadTest, LoadUnloadCyclesGiveTheirMemoryBack) {
  if (!kMallocMeasurable) GTEST_SKIP() << "allocation figures need the C library's allocator";
  // The bundled installation, with its programs played by the partitioned transform so that
  // every cycle plans transforms.
  TempDir dir;
  const std::filesystem::path bundled = std::filesystem::path(pluginPath()).parent_path();
  const std::string so = (dir.path() / "Ostrel3.so").string();
  std::filesystem::copy_file(pluginPath(), so);
  std::filesystem::create_directory_symlink(std::filesystem::absolute(bundled / "data"),
                                            dir.path() / "data");
  dir.write("Ostrel3.xml",
            "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
            "<SETUPROMNAME> ROM.XML </SETUPROMNAME><SCANBOOT> 0 </SCANBOOT><FASTBOOT> 1 </FASTBOOT>"
            "<OTIMED> 11 </OTIMED><OFREQD> 11 </OFREQD><DSPBUFFER> 512 </DSPBUFFER>"
            "<FORCEOFFSET> 1000 </FORCEOFFSET><HDIM> 10 </HDIM></MASTER>");
  const std::vector<uint8_t> chunk = shelltest::selectChunk(1);

  auto cycle = [&] {
    testhost::HostConfig config;
    config.recordCalls = false;
    testhost::TestHost host(config);
    ASSERT_TRUE(host.load(so)) << host.error();
    auto p = host.createInstance();
    ASSERT_NE(p, nullptr);
    p->open();
    p->setSampleRate(44100.0f);
    p->setBlockSize(512);
    p->resume();
    ASSERT_EQ(p->setChunk(chunk), 1);
    testhost::AudioBus<float> in(2, 512), out(2, 512);
    in.fill(0.1f);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(p->processReplacing(in, out, 512));
    p->suspend();
    p->close();
  };
  // The first cycles settle what the process keeps once (the dynamic linker's and the C++
  // library's own tables).
  for (int i = 0; i < 3; ++i) cycle();
  const size_t before = mallinfo2().uordblks;
  const int cycles = std::getenv("OSTREL_UNLOAD_CYCLES") ? std::atoi(std::getenv("OSTREL_UNLOAD_CYCLES")) : 16;
  for (int i = 0; i < cycles; ++i) cycle();
  const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(before);
  // Before the transform library's memory was given back, every cycle kept about 300 kB.
  if (std::getenv("OSTREL_VERBOSE")) std::printf("bytes kept by %d cycles: %ld\n", cycles, grown);
  EXPECT_LT(grown, cycles * 16384L) << "bytes kept by " << cycles << " cycles: " << grown;
}
