// Fuzzes the display's input: each input is a run of editor events (clicks anywhere, keys with
// and without the virtual-key mark, wheel turns, bypass and program buttons) and menu choices of
// random records, fed to one booted display with refreshes in between. No crash, every cell
// stays within its fonts, and each refresh returns.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "base/CorePool.h"
#include "display/CoreDevq.h"
#include "display/CoreDsif.h"
#include "docstore/CoreFsys.h"
#include "runtime/CorePrcs.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

struct Installation {
  std::string folder;
  CorePool pool;
  CoreFsys archive{&pool};
  CoreDevq events;
  std::unique_ptr<CorePrcs> engine;
  std::unique_ptr<CoreDsif> display;

  Installation() {
    char name[] = "/tmp/ostrel-fuzz-display-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    folder = std::string(name) + "/";
    std::system(("mkdir -p " + folder + "data/SETUP").c_str());
    writeFile(folder + "Ostrel3.xml",
              "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
              "<SETUPROMNAME> ROM.XML </SETUPROMNAME><FASTBOOT> 1 </FASTBOOT>"
              "<SCANBOOT> 0 </SCANBOOT><MODE> 1 </MODE></MASTER>");
    writeFile(folder + "data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> A.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> B.XML </FILENAME><LOAD> 1 </LOAD>"
              "</PROGRAM></SETUP>");
    writeFile(folder + "data/A.XML", "<PROGRAM><NAME> Alpha </NAME><CATEGORY> X </CATEGORY></PROGRAM>");
    writeFile(folder + "data/B.XML", "<PROGRAM><NAME> Beta </NAME><MIX1> 0.5 </MIX1></PROGRAM>");
    engine = std::make_unique<CorePrcs>(&pool, CoreStrg(folder.c_str()), 44100, nullptr,
                                        CoreStrg("Ostrel3"), &archive, CoreStrg("0"));
    display = std::make_unique<CoreDsif>(engine.get(), &events, nullptr, nullptr, nullptr);
    display->setFrozen(true);
    display->pageHandler(true);
    display->pageHandler(true);
  }
  ~Installation() { std::system(("rm -rf " + folder).c_str()); }
};

void checkCells(const CoreDsif& d) {
  for (int r = 0; r < CoreDsif::kRows; ++r)
    for (int c = 0; c < CoreDsif::kColumns; ++c)
      if (d.cellAt(c, r).font < 0 || d.cellAt(c, r).font > 3) std::abort();
  std::vector<double> image;
  const_cast<CoreDsif&>(d).refreshImage(image);
  for (double v : image)
    if (!(v == -1.0 || (v > 0.0 && v < 1.0))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Installation site;
  CoreDsif& d = *site.display;
  size_t i = 0;
  auto byte = [&]() -> int32_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const int32_t op = byte() % 8;
    CoreDevq::Event e{};
    switch (op) {
      case 0: e = {CoreDevq::kClick, byte() % 64 - 2, byte() % 20 - 1, byte(), byte()}; break;
      case 1: e = {CoreDevq::kKey, byte(), byte() % 3 == 0 ? CoreDevq::kVirtualKey : 0, 0, 0}; break;
      case 2: e = {CoreDevq::kWheel, static_cast<int8_t>(byte()), 0, 0, 0}; break;
      case 3: e = {CoreDevq::kBypass, 0, 0, 0, 0}; break;
      case 4: e = {CoreDevq::kProgram, byte() % 3, 0, 0, 0}; break;
      case 5: {
        const std::vector<CoreDprp::Record> records = d.menuRecords();
        CoreDprp::Record r{};
        if (!records.empty()) r = records[static_cast<size_t>(byte()) % records.size()];
        for (size_t k = 4; k < r.size() && byte() % 5 == 0; ++k) r[k] = static_cast<uint8_t>(byte());
        d.actOnRecord(r);
        continue;
      }
      default: {
        // Refreshes; a batch runs to its end before the next input.
        for (int n = 0; n < 1 + op; ++n) d.pageHandler(true);
        for (int n = 0; n < 2000 && d.batchActive(); ++n) {
          usleep(1000);
          d.pageHandler(true);
        }
        continue;
      }
    }
    e[0] |= byte() << 16;  // the high half of the kind word is not the kind
    site.events.push(e);
  }
  d.pageHandler(true);
  checkCells(d);
  return 0;
}
