// The plug-in from the outside only, as a host drives it: dlopen, entry point, dispatcher and
// process calls of the test host, no engine internals.
//
// End to end: an installation written by the test (a copy of Ostrel3.so beside its own master
// file and data folder) holds a static program of three harmonic slots; a chunk that selects it
// boots the engine and loads it, and the processed audio must equal
//     y = sum_k h'_k * (g x)^k
// computed here by direct convolution in long double, after the reported latency.
//
// Why h'_k is the file's kernel, unchanged: each kernel's first sample is 0 and its largest
// (positive) sample is sample 1, so the synchronisation point is 1; with no OFFSET the slot
// offset is 1 sample, so the file is placed without shift; the one-sample fade-in multiplies the
// first sample (0) by its window; the last samples are 0 and the length limits lie far beyond the
// kernels, so neither the cut nor the fade-outs change anything; without GAINLIMITER there is no
// normalisation. g is the input gain: the program's GAININ (10^(GAININ/20)) sets the "Gain in"
// parameter to g / 2, and the engine uses twice that (float) value, which is what the reference
// takes. GAINOUT is 0 dB and there is no dry path.
// The reported latency is the delay of a kernel's synchronisation point, which sits at sample 1
// of the prepared kernel: output sample t answers the reference at t - latency + 1.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "WaveWriter.h"
#include "support/TempDir.h"
#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

using shelltest::pluginPath;

using shelltest::selectChunk;

using shelltest::chunkText;

// A started instance: opened, rate and block size set, resumed, then given `chunk` (if any).
std::unique_ptr<testhost::TestPlugin> start(testhost::TestHost& host,
                                            const std::vector<uint8_t>& chunk) {
  auto plugin = host.createInstance();
  if (!plugin) return plugin;
  plugin->open();
  plugin->setSampleRate(44100.0f);
  plugin->setBlockSize(1024);
  plugin->resume();
  if (!chunk.empty()) plugin->setChunk(chunk);
  return plugin;
}

struct Stereo {
  std::vector<double> l, r;
};

// Runs x through the plug-in in host blocks of random sizes (1 .. 1024), with float or double
// buffers.
template <typename T>
Stereo render(testhost::TestPlugin& p, const Stereo& x, uint32_t seed) {
  testhost::AudioBus<T> in(2, 1024), out(2, 1024);
  std::mt19937 g(seed);
  std::uniform_int_distribution<int32_t> len(1, 1024);
  Stereo y{std::vector<double>(x.l.size()), std::vector<double>(x.l.size())};
  for (size_t at = 0; at < x.l.size();) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(x.l.size() - at, len(g)));
    for (int32_t i = 0; i < n; ++i) {
      in.channel(0)[i] = static_cast<T>(x.l[at + i]);
      in.channel(1)[i] = static_cast<T>(x.r[at + i]);
    }
    if constexpr (std::is_same_v<T, float>)
      EXPECT_TRUE(p.processReplacing(in, out, n));
    else
      EXPECT_TRUE(p.processDoubleReplacing(in, out, n));
    for (int32_t i = 0; i < n; ++i) {
      y.l[at + i] = out.channel(0)[i];
      y.r[at + i] = out.channel(1)[i];
    }
    at += static_cast<size_t>(n);
  }
  return y;
}

// Decaying noise with sample 0 at 0, its peak (0.9) at sample 1 and 8 zeros at the end.
Stereo kernel(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  Stereo k{std::vector<double>(static_cast<size_t>(n), 0.0),
           std::vector<double>(static_cast<size_t>(n), 0.0)};
  for (int32_t i = 2; i < n - 8; ++i) {
    const double e = std::exp(-(i - 1) / (n / 5.0));
    k.l[static_cast<size_t>(i)] = u(g) * e;
    k.r[static_cast<size_t>(i)] = u(g) * e;
  }
  k.l[1] = k.r[1] = 0.9;
  return k;
}

constexpr int32_t kTaps = 300;
constexpr double kGainInDb = -3.0;

// The test's own installation: location 0 INIT (a unit impulse), location 1 the static program.
struct Installation {
  TempDir dir;
  std::string so;
  std::vector<Stereo> kernels;
  Installation() {
    so = (dir.path() / "Ostrel3.so").string();
    std::filesystem::copy_file(pluginPath(), so);
    dir.write("Ostrel3.xml",
              "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
              "<SETUPROMNAME> ROM.XML </SETUPROMNAME><SCANBOOT> 0 </SCANBOOT>"
              "<FASTBOOT> 1 </FASTBOOT><OTIMED> 3 </OTIMED><OFREQD> 11 </OFREQD>"
              "<DSPBUFFER> 256 </DSPBUFFER><LTIMED> 100000 </LTIMED><LFREQD> 100000 </LFREQD>"
              "<FORCEOFFSET> 1000 </FORCEOFFSET><HDIM> 3 </HDIM><HDIMMAX> 10 </HDIMMAX>"
              "</MASTER>");
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> THREE.XML </FILENAME></PROGRAM>"
              "</SETUP>");
    dir.write("data/INIT.XML",
              "<PROGRAM><NAME> INIT </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>"
              "<H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
              "</COMMON><ELEMENT><FILENAME> UNIT.WAV </FILENAME></ELEMENT></VECTOR></ELEMENT>"
              "</H1></PROGRAM>");
    std::vector<double> unit(64, 0.0);
    unit[0] = 1.0;
    WaveWriter::write(dir.folder() + "data/UNIT.WAV", 44100, WaveWriter::Format::kFloat32, unit,
                      unit);
    std::string p = "<PROGRAM><NAME> Three </NAME><GAININ> " + std::to_string(kGainInDb) +
                    " </GAININ><GAINOUT> 0 </GAINOUT>";
    for (int k = 1; k <= 3; ++k) {
      const std::string h = "H" + std::to_string(k);
      p += "<" + h +
           "><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE></COMMON>"
           "<ELEMENT><FILENAME> " + h + ".WAV </FILENAME></ELEMENT></VECTOR></ELEMENT></" + h +
           ">";
      kernels.push_back(kernel(kTaps, 100u + static_cast<uint32_t>(k)));
      WaveWriter::write(dir.folder() + "data/" + h + ".WAV", 44100,
                        WaveWriter::Format::kFloat64, kernels.back().l, kernels.back().r);
    }
    dir.write("data/THREE.XML", p + "</PROGRAM>");
  }
};

// sum over k of h'_k * (g x)^k at s, one channel.
long double reference(const std::vector<Stereo>& kernels, const std::vector<double>& x, bool left,
                      long double g, int64_t s) {
  long double y = 0.0L;
  for (size_t k = 0; k < kernels.size(); ++k) {
    const std::vector<double>& h = left ? kernels[k].l : kernels[k].r;
    for (int64_t j = 0; j < static_cast<int64_t>(h.size()) && j <= s; ++j) {
      const long double v = g * x[static_cast<size_t>(s - j)];
      long double power = v;
      for (size_t e = 0; e < k; ++e) power *= v;
      y += static_cast<long double>(h[static_cast<size_t>(j)]) * power;
    }
  }
  return y;
}

// Largest |got - reference| over the last `window` samples, relative to the largest |reference|.
double relativeError(const Installation& inst, const Stereo& x, const Stereo& y, int32_t latency,
                     long double g, size_t window) {
  double worst = 0.0, peak = 0.0;
  for (size_t t = y.l.size() - window; t < y.l.size(); ++t) {
    const int64_t s = static_cast<int64_t>(t) - latency + 1;
    for (bool left : {true, false}) {
      const long double e = reference(inst.kernels, left ? x.l : x.r, left, g, s);
      worst = std::max(worst, std::fabs((left ? y.l[t] : y.r[t]) - static_cast<double>(e)));
      peak = std::max(peak, std::fabs(static_cast<double>(e)));
    }
  }
  EXPECT_GT(peak, 0.05);
  return worst / peak;
}

}  // namespace

TEST(EndToEndTest, ChunkBootLoadsAProgramThatConvolvesThePowersOfTheInput) {
  Installation inst;
  testhost::TestHost host;
  ASSERT_TRUE(host.load(inst.so)) << host.error();
  // The input is float, so the float path and the reference see the same samples.
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  const size_t n = 20000;
  Stereo x;
  for (size_t i = 0; i < n; ++i) {
    x.l.push_back(u(g));
    x.r.push_back(u(g));
  }
  const size_t window = 3000;
  for (bool doubles : {false, true}) {
    auto p = start(host, selectChunk(1));
    ASSERT_NE(p, nullptr) << host.error();
    const int32_t latency = p->initialDelay();
    ASSERT_GT(latency, 0);
    ASSERT_LT(static_cast<size_t>(latency) + window + 4000, n);  // room to settle first
    const long double gain = 2.0L * p->getParameter(8);
    EXPECT_NEAR(static_cast<double>(gain), std::pow(10.0, kGainInDb / 20.0), 1e-6);
    const Stereo y = doubles ? render<double>(*p, x, 3) : render<float>(*p, x, 3);
    const double error = relativeError(inst, x, y, latency, gain, window);
    // The engine computes in doubles (time-domain sums in extended precision), far below 1e-9
    // of the peak. A float output adds its own rounding, at most half an ulp, 2^-24 (6e-8) of
    // each sample and so of the peak; the float inputs are exact in the reference.
    if (std::getenv("OSTREL_VERBOSE")) std::printf("relative error %g\n", error);
    EXPECT_LT(error, doubles ? 1e-9 : 1e-7) << (doubles ? "double" : "float") << " latency "
                                            << latency;
  }
}

TEST(EndToEndTest, ChunkAfterALoadRestoresProgramControlsAndLocation) {
  testhost::TestHost host;
  ASSERT_TRUE(host.load(pluginPath())) << host.error();
  auto a = start(host, selectChunk(1));  // the bundled demo
  ASSERT_NE(a, nullptr) << host.error();
  // The chunk carries the gains as dB in six significant digits ("%G"), so a value the host sets
  // comes back exactly only when its dB value is that short: whole dB here (-6 in, +3 out; the
  // parameter is half the linear gain). Any other value comes back within about 1e-6.
  a->setParameter(8, static_cast<float>(0.5 * std::pow(10.0, -6.0 / 20.0)));  // Gain in
  a->setParameter(9, static_cast<float>(0.5 * std::pow(10.0, 3.0 / 20.0)));   // Gain out
  const std::vector<uint8_t> chunk = a->getChunk();
  ASSERT_EQ(chunk.size(), 131072u);
  const std::string text = chunkText(chunk);
  EXPECT_EQ(text.rfind("<SETUP>", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("<SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>"), std::string::npos);
  EXPECT_NE(text.find("<SEQUENCE> 1 </SEQUENCE>"), std::string::npos);
  EXPECT_NE(text.find("Tube Drive"), std::string::npos);

  auto b = start(host, chunk);
  ASSERT_NE(b, nullptr) << host.error();
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(b->getParameter(i), a->getParameter(i)) << i;
  EXPECT_EQ(b->initialDelay(), a->initialDelay());
  // Same program, controls and location: the fresh instance writes the same chunk.
  EXPECT_EQ(chunkText(b->getChunk()), text);

  // Three seconds of a tone whose level rises and falls, so the follower moves the kernels.
  Stereo x;
  for (size_t i = 0; i < 3 * 44100; ++i) {
    const double level = 0.05 + 0.6 * std::fabs(std::sin(static_cast<double>(i) / 30000.0));
    x.l.push_back(level * std::sin(0.0628 * static_cast<double>(i)));
    x.r.push_back(level * std::sin(0.0471 * static_cast<double>(i)));
  }
  const Stereo ya = render<float>(*a, x, 5);
  const Stereo yb = render<float>(*b, x, 6);
  double energy = 0.0;
  for (double v : ya.l) energy += v * v;
  EXPECT_GT(energy, 1.0);
  EXPECT_TRUE(ya.l == yb.l && ya.r == yb.r) << "the restored instance sounds different";
}

TEST(EndToEndTest, ThousandInstancesComeBootProcessAndGo) {
  // Under AddressSanitizer a leak of any cycle is reported at exit; the loop itself is bounded.
  // As in a host, an audio thread processes while the chunk is restored: the engine's stop waits
  // for the next process call (and times out without one).
  testhost::HostConfig config;
  config.recordCalls = false;
  testhost::TestHost host(config);
  ASSERT_TRUE(host.load(pluginPath())) << host.error();
  testhost::AudioBus<float> in(2, 512), out(2, 512);
  in.fill(0.25f);
  for (int cycle = 0; cycle < 1000; ++cycle) {
    auto p = start(host, {});
    ASSERT_NE(p, nullptr) << cycle << ": " << host.error();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
      testhost::AudioBus<float> a(2, 256), b(2, 256);
      while (!stop.load()) p->processReplacing(a, b, 256);
    });
    EXPECT_EQ(p->setChunk(selectChunk(cycle % 3)), 1) << cycle;
    stop.store(true);
    audio.join();
    // The loaded program at work.
    ASSERT_TRUE(p->processReplacing(in, out, 512)) << cycle;
    ASSERT_TRUE(p->processReplacing(in, out, 512)) << cycle;
    p->suspend();
    p->close();
  }
}

namespace {

// The names of the symbols a shared object exports: defined entries of its dynamic symbol table
// with global or weak binding and default or protected visibility.
std::set<std::string> exportedSymbols(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  auto section = [&](size_t i) {
    Elf64_Shdr sh{};
    const size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(sh.sh_link);
    for (size_t at = sh.sh_offset + sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + at, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      const int visibility = ELF64_ST_VISIBILITY(sym.st_other);
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
          (visibility != STV_DEFAULT && visibility != STV_PROTECTED))
        continue;
      if (strings.sh_offset + sym.st_name < file.size())
        names.insert(file.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

}  // namespace

TEST(EndToEndTest, ExportsExactlyTheTwoEntryPointsAsOneRoutine) {
  EXPECT_EQ(exportedSymbols(pluginPath()), (std::set<std::string>{"VSTPluginMain", "main"}));
  void* library = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  void* vstMain = dlsym(library, "VSTPluginMain");
  void* main = dlsym(library, "main");
  EXPECT_NE(vstMain, nullptr);
  EXPECT_EQ(vstMain, main);
  dlclose(library);
}
