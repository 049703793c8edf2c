// The engine's process call, end to end: real-time factor (processor seconds per second of
// stereo audio) of a loaded program of three harmonic slots, beside the cost of the same
// convolvers run on their own, so the share of the audio path itself (rings, gains, ticks,
// meters, followers) is visible.
//
//   bench_audiopath [SECONDS]   seconds of audio per case (default 4)
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "WaveWriter.h"
#include "base/CorePool.h"
#include "convolution/CoreCnvl.h"
#include "convolution/CoreCvls.h"
#include "docstore/CoreFsys.h"
#include "library/CoreLibr.h"
#include "runtime/CorePrcs.h"

namespace {

constexpr int32_t kRate = 44100;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct Case {
  const char* name;
  int32_t variant;
  int32_t taps;
  int32_t children;  // kernels per slot; above 1 the slot's key follows a fast LFO
  int32_t dsp;
};

std::vector<double> noise(int32_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  std::vector<double> v(static_cast<size_t>(n), 0.0);
  for (int32_t i = 2; i < n - 8; ++i) v[static_cast<size_t>(i)] = u(g) * std::exp(-i / (n / 5.0));
  if (n > 1) v[1] = 0.9;
  return v;
}

// Writes the program, its kernels and a bank into folder; answers the master text.
std::string install(const std::filesystem::path& folder, const Case& c) {
  std::filesystem::create_directories(folder / "data" / "SETUP");
  std::string program = "<PROGRAM><NAME> Bench </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT>";
  if (c.children > 1)
    program += "<LFO1><MINRATE> 7 </MINRATE><MAXRATE> 7 </MAXRATE><SHAPE> Sine </SHAPE></LFO1>";
  for (int k = 1; k <= 3; ++k) {
    program += "<H" + std::to_string(k) + "><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE>" +
               "<MAXVALUE> 1 </MAXVALUE></COMMON>";
    for (int i = 0; i < c.children; ++i) {
      const std::string file = "K" + std::to_string(k) + "_" + std::to_string(i) + ".WAV";
      WaveWriter::write((folder / "data" / file).string(), kRate, WaveWriter::Format::kFloat32,
                        noise(c.taps, 10 * k + i), noise(c.taps, 100 * k + i));
      program += "<ELEMENT><FILENAME> " + file + " </FILENAME><WEIGHT> " +
                 std::to_string(c.children > 1 ? i / (c.children - 1.0) : 0.0) +
                 " </WEIGHT></ELEMENT>";
    }
    program += "</VECTOR>";
    if (c.children > 1) program += "<CONTROL><SOURCE> LFO1 </SOURCE></CONTROL>";
    program += "</ELEMENT></H" + std::to_string(k) + ">";
  }
  program += "</PROGRAM>";
  FILE* f = std::fopen((folder / "data" / "BENCH.XML").string().c_str(), "wb");
  std::fputs(program.c_str(), f);
  std::fclose(f);
  f = std::fopen((folder / "data" / "SETUP" / "ROM.XML").string().c_str(), "wb");
  std::fputs("<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> BENCH.XML </FILENAME></PROGRAM>"
             "</SETUP>",
             f);
  std::fclose(f);
  const int64_t limit = 2LL * c.taps * 1000000 / kRate + 10000;
  return "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH><DSPBUFFER> " +
         std::to_string(c.dsp) + " </DSPBUFFER><OTIMED> " + std::to_string(c.variant) +
         " </OTIMED><LTIMED> " + std::to_string(limit) + " </LTIMED><LFREQD> " +
         std::to_string(limit) + " </LFREQD><HDIM> 3 </HDIM><PROGRAMRATE> 3000 </PROGRAMRATE>" +
         "</MASTER>";
}

void run(const Case& c, double seconds) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("ostrel-bench-" + std::to_string(getpid()));
  const std::string master = install(folder, c);
  CorePool pool;
  CoreFsys archive(&pool);
  CorePrcs p(&pool, CoreStrg((folder.string() + "/").c_str()), kRate, nullptr,
             CoreStrg("Ostrel3"), &archive, CoreStrg(master.c_str()));
  p.setBootPending(false);
  p.library()->readBank(CoreStrg("ROM.XML"), 0, true);
  if (!p.loadProgram(0)) {
    std::printf("%-34s  program not loaded\n", c.name);
    std::filesystem::remove_all(folder);
    return;
  }
  p.stop(false, 0, true, false);
  const int32_t block = 512;
  std::vector<double> l(block), r(block), ol(block), orr(block);
  std::mt19937 g(1);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (int32_t i = 0; i < block; ++i) l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = u(g);
  double* ins[2] = {l.data(), r.data()};
  double* outs[2] = {ol.data(), orr.data()};
  const int64_t calls = static_cast<int64_t>(seconds * kRate / block);
  // Warm up for two seconds: a loaded kernel eases in over its first ticks (each one a new
  // kernel for the convolvers to transform) before a static program settles.
  for (int64_t i = 0; i < 2LL * kRate / block; ++i) p.process(ins, outs, 2, block, true);
  double t0 = cpuSeconds();
  for (int64_t i = 0; i < calls; ++i) p.process(ins, outs, 2, block, true);
  const double engine = (cpuSeconds() - t0) / (calls * block / static_cast<double>(kRate));

  // The same convolvers on their own: the chain of three over blocks of DSPBUFFER samples.
  const int32_t n = p.master().dspBuffer;
  std::vector<double> work(2 * static_cast<size_t>(n)), scratch(2 * static_cast<size_t>(n)),
      wet(2 * static_cast<size_t>(n)), in(2 * static_cast<size_t>(n), 0.1);
  const int64_t blocks = static_cast<int64_t>(seconds * kRate / n);
  t0 = cpuSeconds();
  for (int64_t b = 0; b < blocks; ++b)
    for (int32_t k = 0; k < 3; ++k) {
      CoreCnvl& cv = *p.convolver(k);
      cv.runChained(k == 0, in.data(), in.data() + n, wet.data(), wet.data() + n,
                    cv.kernelLeft(), cv.kernelRight(), work.data(), work.data() + n,
                    scratch.data(), scratch.data() + n, n);
    }
  const double convolvers = (cpuSeconds() - t0) / (blocks * n / static_cast<double>(kRate));
  // What the path adds to the convolvers' own cost (rings, gains, ticks, blending, meters).
  std::printf("%-34s  variant %2d  engine %8.4f  convolvers %8.4f  path adds %6.1f %%\n", c.name,
              p.convolvers()->entry(0).variant, engine, convolvers,
              convolvers > 0 ? 100.0 * (engine - convolvers) / convolvers : 0.0);
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  std::printf("real-time factor: processor seconds per second of stereo audio at %d Hz\n", kRate);
  const Case cases[] = {
      {"3 slots x 441 taps, time domain", 2, 441, 1, 512},
      {"3 slots x 441 taps, time domain", 5, 441, 1, 512},
      {"3 slots x 1 s, variant 10", 10, kRate, 1, 2048},
      {"3 slots x 1 s, variant 11", 11, kRate, 1, 2048},
      {"3 slots x 1 s x 8 kernels, dynamic", 11, kRate, 8, 2048},
  };
  for (const Case& c : cases) run(c, seconds);
  return 0;
}
