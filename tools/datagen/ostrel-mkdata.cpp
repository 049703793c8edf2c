// ostrel-mkdata: writes the bundled installation beside the plug-in: its master file and a data
// folder with the setup bank, the INIT program and demo programs whose kernels come from the demo
// model (DemoKernels), packed as program and vector archives.
//
//   ostrel-mkdata FOLDER [--rate R]
//
// FOLDER is where Ostrel3.so lives (build/vst, or an installation prefix's lib/vst). Everything
// is generated from code; running it again writes the same files.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DemoKernels.h"
#include "WaveWriter.h"
#include "editor/CoreDskn.h"
#include "base/CorePool.h"
#include "base/CoreStrg.h"
#include "docstore/CoreFsys.h"

namespace {

constexpr int32_t kKernelLength = 2048;

bool writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

// One archive of the given items (name, bytes), written to path.
bool writeArchive(const std::filesystem::path& path,
                  const std::vector<std::pair<std::string, std::string>>& items) {
  CorePool pool;
  CoreFsys fs(&pool);
  for (const auto& [name, bytes] : items) {
    const int32_t id = fs.registerExact(CoreStrg(name.c_str()));
    if (!fs.setData(id, bytes.data(), static_cast<int32_t>(bytes.size()), CoreStrg("0")))
      return false;
  }
  return fs.saveArchive(CoreStrg(path.string().c_str()));
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%G", v);
  return text;
}

// The key of level L (dBFS) on the follower's bipolar scale: amplitude a gives 2a - 1.
double levelKey(double levelDb) { return 2.0 * std::pow(10.0, levelDb / 20.0) - 1.0; }

// "Tube Drive": three harmonics, each a vector of the model sampled at four levels, moved by an
// RMS follower of the input; the kernels blend smoothly as the level changes.
std::string tubeProgram() {
  std::string p =
      "<PROGRAM>\r\n"
      "  <NAME> Tube Drive </NAME>\r\n"
      "  <CATEGORY> Demo </CATEGORY>\r\n"
      "  <SUBCATEGORY1> Saturation </SUBCATEGORY1>\r\n"
      "  <DESCRIPTION> A level-dependent stage: darker and richer as the input gets louder "
      "</DESCRIPTION>\r\n"
      "  <VECTORFILENAME> TUBE.KRV </VECTORFILENAME>\r\n"
      "  <GAINOUT> 0 </GAINOUT>\r\n"
      "  <GAININ> 0 </GAININ>\r\n"
      "  <EVF1><MINATTACK> 5000 </MINATTACK><MAXATTACK> 5000 </MAXATTACK>"
      "<MINRELEASE> 150000 </MINRELEASE><MAXRELEASE> 150000 </MAXRELEASE>"
      "<OUTPUTBALANCE> -1 </OUTPUTBALANCE><EXP> 1 </EXP></EVF1>\r\n";
  const std::vector<double> levels = DemoKernels::levels();
  for (int k = 1; k <= 3; ++k) {
    p += "  <H" + std::to_string(k) + "><ELEMENT><VECTOR><COMMON><MINVALUE> " +
         number(levelKey(levels.front())) + " </MINVALUE><MAXVALUE> " +
         number(levelKey(levels.back())) +
         " </MAXVALUE><LIQUIDFACTOR> 50 </LIQUIDFACTOR><OFFSET> 500 </OFFSET></COMMON>";
    for (size_t i = 0; i < levels.size(); ++i)
      p += "<ELEMENT><FILENAME> TUBE\\H" + std::to_string(k) + "_" + std::to_string(i + 1) +
           ".WAV </FILENAME><WEIGHT> " + number(levelKey(levels[i])) + " </WEIGHT></ELEMENT>";
    p += "</VECTOR><CONTROL><SOURCE> EVF1 </SOURCE></CONTROL></ELEMENT></H" + std::to_string(k) +
         ">\r\n";
  }
  p += "</PROGRAM>\r\n";
  return p;
}

// "Small Room": one static kernel, a short decaying reflection pattern.
std::string roomProgram() {
  return "<PROGRAM>\r\n"
         "  <NAME> Small Room </NAME>\r\n"
         "  <CATEGORY> Demo </CATEGORY>\r\n"
         "  <SUBCATEGORY1> Space </SUBCATEGORY1>\r\n"
         "  <VECTORFILENAME> ROOM.KRV </VECTORFILENAME>\r\n"
         "  <GAINOUT> 0 </GAINOUT>\r\n"
         "  <GAININ> 0 </GAININ>\r\n"
         "  <GAINDRYFACTOR> -6 </GAINDRYFACTOR>\r\n"
         "  <H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
         "</COMMON><ELEMENT><FILENAME> ROOM\\ROOM.WAV </FILENAME></ELEMENT></VECTOR>"
         "</ELEMENT></H1>\r\n"
         "</PROGRAM>\r\n";
}

std::vector<double> roomResponse(int32_t rate, int32_t n, uint32_t seed) {
  std::vector<double> h(static_cast<size_t>(n), 0.0);
  h[0] = 0.5;
  uint32_t x = seed;
  for (int32_t i = 1; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(x >> 8) / 16777216.0) * 2.0 - 1.0;
    h[static_cast<size_t>(i)] = 0.25 * noise * std::exp(-static_cast<double>(i) / (0.08 * rate));
  }
  return h;
}

// The INIT program: a unit impulse, so the engine passes its input through.
std::string initProgram() {
  return "<PROGRAM>\r\n"
         "  <NAME> INIT </NAME>\r\n"
         "  <GAINOUT> 0 </GAINOUT>\r\n"
         "  <GAININ> 0 </GAININ>\r\n"
         "  <H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
         "</COMMON><ELEMENT><FILENAME> INIT\\UNIT.WAV </FILENAME></ELEMENT></VECTOR>"
         "</ELEMENT></H1>\r\n"
         "</PROGRAM>\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ostrel-mkdata FOLDER [--rate R]\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  int32_t rate = 44100;
  if (argc >= 4 && std::string(argv[2]) == "--rate") rate = std::atoi(argv[3]);
  if (rate < 8000) {
    std::fprintf(stderr, "ostrel-mkdata: bad rate\n");
    return 1;
  }
  const std::filesystem::path data = folder / "data";
  std::error_code ec;
  std::filesystem::create_directories(data / "INIT", ec);
  bool ok = true;

  // Master file: everything a first start would work out is already set, so an installed copy
  // starts at once; the forced offset makes the host hear of the whole delay.
  ok &= writeText(folder / "Ostrel3.xml",
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                  "<MASTER>\r\n"
                  "  <DATAPATH> data/ </DATAPATH>\r\n"
                  "  <SETUPSUBPATH> SETUP/ </SETUPSUBPATH>\r\n"
                  "  <SETUPROMNAME> ROM.XML </SETUPROMNAME>\r\n"
                  "  <SCANBOOT> 0 </SCANBOOT>\r\n"
                  "  <FASTBOOT> 1 </FASTBOOT>\r\n"
                  "  <OTIMED> 3 </OTIMED>\r\n"
                  "  <OFREQD> 11 </OFREQD>\r\n"
                  "  <DSPBUFFER> 2048 </DSPBUFFER>\r\n"
                  "  <FORCEOFFSET> 1000 </FORCEOFFSET>\r\n"
                  "  <HDIM> 10 </HDIM>\r\n"
                  "  <HDIMMAX> 10 </HDIMMAX>\r\n"
                  "  <SKINSUBPATH> SKIN/ </SKINSUBPATH>\r\n"
                  "  <SKINNAME> DEFAULT.KRS </SKINNAME>\r\n"
                  "</MASTER>\r\n");
  ok &= writeText(data / "SETUP" / "ROM.XML",
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                  "<SETUP>\r\n"
                  "  <PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>\r\n"
                  "  <PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> TUBEDRIVE.KRP </FILENAME>"
                  "</PROGRAM>\r\n"
                  "  <PROGRAM><SEQUENCE> 2 </SEQUENCE><FILENAME> SMALLROOM.KRP </FILENAME>"
                  "</PROGRAM>\r\n"
                  "</SETUP>\r\n");

  // INIT: a loose program and its unit impulse.
  ok &= writeText(data / "INIT.XML", initProgram());
  std::vector<double> unit(64, 0.0);
  unit[0] = 1.0;
  ok &= WaveWriter::write((data / "INIT" / "UNIT.WAV").string(), rate, WaveWriter::Format::kFloat32,
                          unit, unit);

  // Tube Drive: the program archive and its vector archive.
  std::vector<std::pair<std::string, std::string>> kernels;
  const std::vector<double> levels = DemoKernels::levels();
  for (int k = 1; k <= 3; ++k)
    for (size_t i = 0; i < levels.size(); ++i) {
      const DemoKernels::Pair h = DemoKernels::harmonic(k, levels[i], rate, kKernelLength);
      kernels.emplace_back("TUBE\\H" + std::to_string(k) + "_" + std::to_string(i + 1) + ".WAV",
                           WaveWriter::encode(rate, WaveWriter::Format::kInt24, h.left, h.right));
    }
  ok &= writeArchive(data / "TUBE.KRV", kernels);
  ok &= writeArchive(data / "TUBEDRIVE.KRP", {{"TUBEDRIVE.XML", tubeProgram()}});

  // Small Room.
  ok &= writeArchive(data / "ROOM.KRV",
                     {{"ROOM\\ROOM.WAV",
                       WaveWriter::encode(rate, WaveWriter::Format::kInt24,
                                          roomResponse(rate, rate / 2, 1u),
                                          roomResponse(rate, rate / 2, 2u))}});
  ok &= writeArchive(data / "SMALLROOM.KRP", {{"SMALLROOM.XML", roomProgram()}});

  // The default skin: the built-in pictures and layout as a skin archive.
  std::filesystem::create_directories(data / "SKIN", ec);
  ok &= CoreDskn::write((data / "SKIN" / CoreDskn::kFileName).string());

  if (!ok) {
    std::fprintf(stderr, "ostrel-mkdata: could not write every file below %s\n",
                 folder.string().c_str());
    return 2;
  }
  return 0;
}
