// ostrel-render: renders an audio file through a VST 2 plug-in as a host would, offline.
//
//   ostrel-render [--plugin PATH] [--program N] [--input FILE] [--output FILE] [--block B]
//                 [--rate R] [--seconds S] [--mix N=V] [--gain-in DB] [--gain-out DB]
//                 [--list] [--quiet]
//
// The plug-in is loaded with dlopen through its VST 2.4 entry point. A host chunk naming the
// chosen library location makes the plug-in start and load that program; then the input (a WAV,
// FLAC or AIFF file, or a generated test signal) runs through processReplacing in blocks of the
// chosen size, and the output is written at the input's rate with the plug-in's reported latency
// removed. Exit status: 0 fine, 1 bad arguments, 2 the plug-in could not be loaded, 3 a file
// could not be read or written, 4 the program is not in the library.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/CoreStrg.h"
#include "config/CoreMstr.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "testhost/TestHost.h"

#ifndef OSTREL_DEFAULT_PLUGIN
// Overridable at build time; readLibrary looks for the master configuration in the folder of this
// path.
#define OSTREL_DEFAULT_PLUGIN "vst/Ostrel3.so"
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;

// parse fills these fields. The Given flags leave the plug-in's own gain settings alone when no
// gain option is named, since 0 dB is itself a value that would otherwise be sent.
struct Options {
  std::string plugin = OSTREL_DEFAULT_PLUGIN;
  int program = 1;
  std::string input;
  std::string output = "ostrel-render.wav";
  int block = 1024;
  double rate = 44100.0;
  double seconds = 6.0;
  std::map<int, double> mixes;  // 1 .. 8
  bool gainInGiven = false, gainOutGiven = false;
  double gainIn = 0.0, gainOut = 0.0;  // dB
  bool list = false;
  bool quiet = false;
};

void usage(FILE* to) {
  std::fprintf(
      to,
      "usage: ostrel-render [options]\n"
      "  --plugin PATH    the plug-in (default %s)\n"
      "  --program N      library location to load (default 1, the bundled demo)\n"
      "  --input FILE     WAV, FLAC or AIFF input; without it a generated test signal\n"
      "  --output FILE    output file, written as 32-bit float WAV (default ostrel-render.wav)\n"
      "  --block B        host block size in frames (default 1024)\n"
      "  --rate R         sample rate of the generated signal (default 44100)\n"
      "  --seconds S      length of the generated signal (default 6)\n"
      "  --mix N=V        set mix control N (1..8) to V (0..1)\n"
      "  --gain-in DB     input gain in dB (0 dB is the middle of the control)\n"
      "  --gain-out DB    output gain in dB\n"
      "  --list           list the programs of the plug-in's library and exit\n"
      "  --quiet          no progress bar\n",
      OSTREL_DEFAULT_PLUGIN);
}

// The whole text must be one finite number: "0.5" passes, while "", "0.5s", "inf" and "nan" fail.
bool number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(out);
}

// Returns 0 to go on and 1 on any bad argument, after one message; --help exits with 0 at once.
// Options are read in order, and a repeated one overrides the earlier value. The value and text
// helpers take the next argument whatever it starts with, so --gain-in -6 works.
int parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](double& out) {
      if (i + 1 >= argc || !number(argv[i + 1], out)) {
        std::fprintf(stderr, "ostrel-render: %s needs a number\n", arg.c_str());
        return false;
      }
      ++i;
      return true;
    };
    auto text = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ostrel-render: %s needs a value\n", arg.c_str());
        return false;
      }
      out = argv[++i];
      return true;
    };
    double v = 0.0;
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--plugin") {
      if (!text(o.plugin)) return 1;
    } else if (arg == "--input") {
      if (!text(o.input)) return 1;
    } else if (arg == "--output") {
      if (!text(o.output)) return 1;
    } else if (arg == "--program") {
      // Only whole numbers from 0 to 9999 pass, the same range readLibrary accepts for locations;
      // 3.5 fails the floor check.
      if (!value(v) || v < 0 || v > 9999 || v != std::floor(v)) return 1;
      o.program = static_cast<int>(v);
    } else if (arg == "--block") {
      if (!value(v) || v < 1 || v > 65536) return 1;
      o.block = static_cast<int>(v);
    } else if (arg == "--rate") {
      if (!value(v) || v < 8000 || v > 384000) return 1;
      o.rate = v;
    } else if (arg == "--seconds") {
      if (!value(v) || v <= 0 || v > 3600) return 1;
      o.seconds = v;
    } else if (arg == "--gain-in") {
      if (!value(o.gainIn)) return 1;
      o.gainInGiven = true;
    } else if (arg == "--gain-out") {
      if (!value(o.gainOut)) return 1;
      o.gainOutGiven = true;
    } else if (arg == "--mix") {
      std::string m;
      if (!text(m)) return 1;
      // Split at the first '=': 3=0.25 sets control 3 to 0.25, and a later --mix for the same
      // control replaces the earlier one.
      const size_t eq = m.find('=');
      double n = 0.0, x = 0.0;
      if (eq == std::string::npos || !number(m.substr(0, eq).c_str(), n) ||
          !number(m.substr(eq + 1).c_str(), x) || n < 1 || n > 8 || x < 0 || x > 1) {
        std::fprintf(stderr, "ostrel-render: --mix wants N=V with N in 1..8 and V in 0..1\n");
        return 1;
      }
      o.mixes[static_cast<int>(n)] = x;
    } else {
      std::fprintf(stderr, "ostrel-render: unknown option %s\n", arg.c_str());
      usage(stderr);
      return 1;
    }
  }
  return 0;
}

// The library's locations as the plug-in's setup bank lists them: location -> program file.
struct Library {
  bool read = false;
  std::string bankPath;
  std::map<int, std::string> files;
};

// Reads the plug-in's master configuration from the folder and file name of pluginPath, then the
// setup bank it names. Any failure along the way returns with read false; only a fully read bank
// sets it. Element names are compared upper-cased. PROGRAM entries whose SEQUENCE is missing or
// outside 0 to 9999 are skipped, and a repeated location keeps the last file name.
Library readLibrary(const std::string& pluginPath, double rate) {
  Library lib;
  const CoreStrg path(pluginPath.c_str());
  CoreMstr master;
  master.read(path.folder(), path.fileName(true), CoreStrg("0"), static_cast<int32_t>(rate));
  if (!master.masterRead()) return lib;
  lib.bankPath = std::string((master.dataPath + master.setupSubPath).text()) +
                 master.setupRomName.text();
  CoreXmld bank;
  const CoreXnod* root = bank.loadFile(CoreStrg(lib.bankPath.c_str()), false);
  if (!root) return lib;
  // The bank's root may be the SETUP element itself or may hold it as a child.
  const CoreXnod* setup = root->name().upper() == "SETUP" ? root : root->findChild("SETUP");
  if (!setup) return lib;
  for (int32_t i = 0; i < setup->childCount(); ++i) {
    const CoreXnod* p = setup->child(i);
    if (!p || p->name().upper() != "PROGRAM") continue;
    const int location = p->readIntegerOr("SEQUENCE", -1);
    if (location < 0 || location > 9999) continue;
    lib.files[location] = p->readText("FILENAME").text();
  }
  lib.read = true;
  return lib;
}

// The generated input: a harmonically rich tone whose level climbs from -36 dB to -3 dB and
// back, so that level-dependent programs move through their kernels.
std::vector<float> testSignal(double rate, double seconds) {
  // The frame count is truncated: 44100 Hz for 6 s gives 264600 stereo frames. The level follows a
  // triangle over the whole length: at 0 s the gain is 10^(-36/20), about 0.016, and at 3 s of 6
  // it is 10^(-3/20), about 0.71. The tone sums harmonics 1 to 6 of 110 Hz at amplitude 1/k, and
  // both channels get the same sample.
  const int64_t frames = static_cast<int64_t>(rate * seconds);
  std::vector<float> v(static_cast<size_t>(frames) * 2);
  for (int64_t t = 0; t < frames; ++t) {
    const double time = static_cast<double>(t) / rate;
    const double shape = 1.0 - std::fabs(2.0 * time / seconds - 1.0);  // 0 .. 1 .. 0
    const double gain = std::pow(10.0, (-36.0 + 33.0 * shape) / 20.0);
    const double f = 110.0;
    double x = 0.0;
    for (int k = 1; k <= 6; ++k) x += std::sin(2.0 * kPi * f * k * time) / k;
    v[static_cast<size_t>(2 * t)] = static_cast<float>(gain * 0.6 * x);
    v[static_cast<size_t>(2 * t + 1)] = static_cast<float>(gain * 0.6 * x);
  }
  return v;
}

// Draws a 40-character bar on one line, returning to its start with \r. Done 500 of 1000 fills 40
// * 500 / 1000 = 20 marks and shows 50%. A newline ends the bar once done reaches total.
void progress(bool show, int64_t done, int64_t total) {
  if (!show || total <= 0) return;
  const int width = 40;
  const int filled = static_cast<int>(width * done / total);
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
               width - filled, "", static_cast<int>(100 * done / total));
  if (done >= total) std::fprintf(stderr, "\n");
}

// CPU time of the whole process, all threads together, so work the plug-in does on its own threads
// counts too.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int status = parse(argc, argv, o)) return status;

  // The library is read even without --list, so that a missing program can be reported before
  // anything is loaded. When the library cannot be read, that check is skipped and the render goes
  // ahead with the chosen location unchecked.
  const Library lib = readLibrary(o.plugin, o.rate);
  if (o.list) {
    if (!lib.read) {
      std::fprintf(stderr, "ostrel-render: no library found beside %s\n", o.plugin.c_str());
      return 3;
    }
    std::printf("bank: %s\n", lib.bankPath.c_str());
    for (const auto& [location, file] : lib.files) std::printf("%4d  %s\n", location, file.c_str());
    return 0;
  }
  if (lib.read && lib.files.count(o.program) == 0) {
    std::fprintf(stderr, "ostrel-render: location %d holds no program in %s\n", o.program,
                 lib.bankPath.c_str());
    return 4;
  }

  // Input.
  std::vector<float> audio;  // interleaved stereo
  double rate = o.rate;
  int64_t frames = 0;
  if (o.input.empty()) {
    audio = testSignal(rate, o.seconds);
    // The frame count follows the generated buffer's size, which holds the truncated frame count.
    frames = static_cast<int64_t>(audio.size() / 2);
  } else {
    SF_INFO info{};
    SNDFILE* in = sf_open(o.input.c_str(), SFM_READ, &info);
    if (!in) {
      std::fprintf(stderr, "ostrel-render: cannot read %s: %s\n", o.input.c_str(),
                   sf_strerror(nullptr));
      return 3;
    }
    // These values are rejected before the buffer sizes below are computed from them.
    if (info.channels < 1 || info.frames < 0 || info.samplerate <= 0) {
      std::fprintf(stderr, "ostrel-render: %s holds no usable audio\n", o.input.c_str());
      sf_close(in);
      return 3;
    }
    rate = info.samplerate;
    frames = info.frames;
    std::vector<float> raw(static_cast<size_t>(frames) * static_cast<size_t>(info.channels));
    // The file may yield fewer frames than its header states, so the count actually read replaces
    // it and sizes the stereo buffer.
    frames = sf_readf_float(in, raw.data(), frames);
    sf_close(in);
    audio.resize(static_cast<size_t>(frames) * 2);
    // Mono input is copied to both channels; from more than two channels only the first two are
    // kept.
    for (int64_t t = 0; t < frames; ++t) {
      const float l = raw[static_cast<size_t>(t * info.channels)];
      const float r = info.channels > 1 ? raw[static_cast<size_t>(t * info.channels + 1)] : l;
      audio[static_cast<size_t>(2 * t)] = l;
      audio[static_cast<size_t>(2 * t + 1)] = r;
    }
  }

  // Plug-in.
  testhost::HostConfig config;
  // The host runs at the input's rate, so a file's own rate replaces --rate for the plug-in and
  // for the output file.
  config.sampleRate = static_cast<intptr_t>(rate);
  config.blockSize = o.block;
  config.processLevel = 4;  // offline
  testhost::TestHost host(config);
  if (!host.load(o.plugin)) {
    std::fprintf(stderr, "ostrel-render: cannot load plug-in %s: %s\n", o.plugin.c_str(),
                 host.error().c_str());
    return 2;
  }
  std::unique_ptr<testhost::TestPlugin> plugin = host.createInstance();
  if (!plugin) {
    std::fprintf(stderr, "ostrel-render: %s gave no instance: %s\n", o.plugin.c_str(),
                 host.error().c_str());
    return 2;
  }
  // The plug-in is opened, told its rate and block size, and resumed before the chunk arrives, in
  // the order a host uses.
  plugin->open();
  plugin->setSampleRate(static_cast<float>(rate));
  plugin->setBlockSize(o.block);
  plugin->resume();
  // A chunk that selects the location makes the plug-in start and load it.
  const std::string chunk = "<SETUP><SELECTEDPROGRAM> " + std::to_string(o.program) +
                            " </SELECTEDPROGRAM></SETUP>";
  // The chunk is sent with a closing zero byte.
  std::vector<uint8_t> bytes(chunk.begin(), chunk.end());
  bytes.push_back(0);
  plugin->setChunk(bytes);
  // Mix controls 1 to 8 are parameters 0 to 7; input and output gain are parameters 8 and 9.
  for (const auto& [n, v] : o.mixes) plugin->setParameter(n - 1, static_cast<float>(v));
  // A dB value maps to 0.5 * 10^(dB / 20), capped at 1. So 0 dB gives 0.5, -6 dB about 0.25, and
  // anything above about +6.02 dB gives 1.
  auto gain = [](double db) { return static_cast<float>(std::min(1.0, 0.5 * std::pow(10.0, db / 20.0))); };
  if (o.gainInGiven) plugin->setParameter(8, gain(o.gainIn));
  if (o.gainOutGiven) plugin->setParameter(9, gain(o.gainOut));
  // A negative reported delay counts as none.
  const int64_t latency = std::max(0, plugin->initialDelay());
  const std::string programName = plugin->programName().text;

  // Render: the input, then as many zeros as the latency, so the whole output comes out.
  const int32_t outputs = std::max(2, plugin->numOutputs());
  const int32_t inputs = std::max(2, plugin->numInputs());
  testhost::AudioBus<float> in(inputs, o.block), out(outputs, o.block);
  std::vector<float> result(static_cast<size_t>(frames) * 2);
  // The render runs latency frames past the input, so the delayed tail still comes out. With 1000
  // frames, a latency of 64 and blocks of 512, blocks start at 0, 512 and 1024, and the last one
  // has 40 frames.
  const int64_t total = frames + latency;
  const bool bar = !o.quiet && isatty(STDERR_FILENO);
  const double cpu0 = cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  int64_t lastShown = -1;
  for (int64_t at = 0; at < total; at += o.block) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(o.block, total - at));
    // The input bus is cleared every block, so frames past the input and any extra input channels
    // stay silent.
    in.fill(0.0f);
    for (int32_t i = 0; i < n; ++i) {
      const int64_t t = at + i;
      if (t < frames) {
        in.channel(0)[i] = audio[static_cast<size_t>(2 * t)];
        in.channel(1)[i] = audio[static_cast<size_t>(2 * t + 1)];
      }
    }
    if (!plugin->processReplacing(in, out, n)) {
      std::fprintf(stderr, "ostrel-render: the plug-in offers no processReplacing\n");
      return 2;
    }
    for (int32_t i = 0; i < n; ++i) {
      // Output frame i of a block belongs to input frame at + i - latency. With a latency of 64,
      // the first 64 frames rendered are dropped.
      const int64_t t = at + i - latency;
      if (t < 0 || t >= frames) continue;
      result[static_cast<size_t>(2 * t)] = out.channel(0)[i];
      result[static_cast<size_t>(2 * t + 1)] = out.channel(1)[i];
    }
    // The progress line is redrawn only when the whole percentage changes.
    const int64_t shown = (at + n) * 100 / total;
    if (shown != lastShown) progress(bar, at + n, total), lastShown = shown;
  }
  const double cpu = cpuSeconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // The loaded program's own name, from the state the plug-in hands a host to save.
  std::string loadedName;
  {
    // The chunk is read as text up to its first zero byte. The span between <NAME> and </NAME> (6
    // being the length of "<NAME>") is trimmed of blanks, so "<NAME> Demo </NAME>" gives Demo.
    // Without both tags the name stays empty.
    const std::vector<uint8_t> chunk = plugin->getChunk();
    const std::string text(chunk.begin(), std::find(chunk.begin(), chunk.end(), uint8_t{0}));
    const size_t open = text.find("<NAME>");
    const size_t close = open == std::string::npos ? open : text.find("</NAME>", open);
    if (close != std::string::npos) {
      loadedName = text.substr(open + 6, close - open - 6);
      const size_t a = loadedName.find_first_not_of(' '), b = loadedName.find_last_not_of(' ');
      loadedName = a == std::string::npos ? "" : loadedName.substr(a, b - a + 1);
    }
  }
  // The chunk is read above, while the instance is still open.
  plugin->suspend();
  plugin->close();

  SF_INFO info{};
  // Written at the rate the render ran at, as two channels of 32-bit float, with exactly as many
  // frames as the input.
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(o.output.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "ostrel-render: cannot write %s: %s\n", o.output.c_str(),
                 sf_strerror(nullptr));
    return 3;
  }
  sf_writef_float(file, result.data(), frames);
  sf_close(file);

  // The peak is the largest absolute sample over both channels. An all-silent result prints -999
  // dB instead of the log of zero.
  double peak = 0.0;
  for (float s : result) peak = std::max(peak, static_cast<double>(std::fabs(s)));
  const double seconds = static_cast<double>(frames) / rate;
  std::printf("plugin: %s\n", o.plugin.c_str());
  // The program line names the library's file for the location when it is known, else the name the
  // plug-in reports. The loaded name follows in quotes when the chunk gave one.
  std::printf("program: %d %s%s%s\n", o.program,
              lib.files.count(o.program) ? lib.files.at(o.program).c_str() : programName.c_str(),
              loadedName.empty() ? "" : " \"", loadedName.empty() ? "" : (loadedName + "\"").c_str());
  std::printf("input: %s\n", o.input.empty() ? "generated test signal" : o.input.c_str());
  std::printf("output: %s\n", o.output.c_str());
  std::printf("rate: %.0f\nblock: %d\nlatency: %lld\n", rate, o.block,
              static_cast<long long>(latency));
  std::printf("seconds: %.3f\npeak: %.2f dB\n", seconds,
              peak > 0 ? 20.0 * std::log10(peak) : -999.0);
  // Both factors divide by the audio length, so 1.2 CPU seconds for 6 s of audio gives 0.2.
  std::printf("real-time factor: %.4f (cpu s per audio s), wall %.4f\n",
              seconds > 0 ? cpu / seconds : 0.0, seconds > 0 ? wall / seconds : 0.0);
  return 0;
}
