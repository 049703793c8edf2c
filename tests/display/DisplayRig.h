// The fixture installation the display tests share: a master file, a bank of three programs with
// one kernel, and an engine and a display made from them the way an instance makes them.
#pragma once

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WaveWriter.h"
#include "base/CorePool.h"
#include "display/CoreDevq.h"
#include "display/CoreDsif.h"
#include "docstore/CoreFsys.h"
#include "library/CoreLibr.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"
#include "support/TempDir.h"

namespace displaytest {

// Every program the rig writes names the same sample file K.WAV, which the constructor writes
// under data/, so all three bank entries share one kernel; the MINVALUE and MAXVALUE of 0 and MIX1
// 0.25 are the same for each, and only the NAME differs.
inline std::string program(const std::string& name) {
  return "<PROGRAM><NAME> " + name +
         " </NAME><MIX1> 0.25 </MIX1><H1><ELEMENT><VECTOR><COMMON><MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE>"
         "</COMMON><ELEMENT><FILENAME> K.WAV </FILENAME></ELEMENT></VECTOR></ELEMENT></H1></PROGRAM>";
}

struct Rig {
  TempDir dir;
  CorePool pool;
  // The archive is built from &pool, so pool must stay declared above it for members to be
  // constructed in that order.
  CoreFsys archive{&pool};
  CoreDevq events;
  std::unique_ptr<CorePrcs> engine;
  std::unique_ptr<CoreDsif> display;

  explicit Rig(const std::string& masterExtra = "", CoreDprp* instance = nullptr) {
    // A default FASTBOOT 1 is added only when masterExtra has no FASTBOOT of its own, so
    // Rig("<FASTBOOT> 0 </FASTBOOT><MODE> 0 </MODE>") keeps its 0 and boots stage by stage.
    dir.write("Ostrel3.xml",
              std::string("<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
                          "<SETUPROMNAME> ROM.XML </SETUPROMNAME><DSPBUFFER> 256 </DSPBUFFER>"
                          "<OTIMED> 3 </OTIMED><SCANBOOT> 0 </SCANBOOT>") +
                  (masterExtra.find("<FASTBOOT>") == std::string::npos ? "<FASTBOOT> 1 </FASTBOOT>"
                                                                       : "") +
                  masterExtra + "</MASTER>");
    // Only sequence 1 carries LOAD 1, which is why the boot leaves the engine at current location
    // 1 in the tests.
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> ONE.XML </FILENAME><LOAD> 1 </LOAD>"
              "</PROGRAM><PROGRAM><SEQUENCE> 2 </SEQUENCE><FILENAME> TWO.XML </FILENAME>"
              "</PROGRAM></SETUP>");
    dir.write("data/INIT.XML", program("Init"));
    dir.write("data/ONE.XML", program("Test One"));
    dir.write("data/TWO.XML", program("Test Two"));
    std::vector<double> k(100, 0.0);
    // The first five samples stay 0, then the kernel decays from 0.5 at i = 5 to 0.5/e, about
    // 0.18, at i = 25; the same vector is written as both channels.
    for (int i = 5; i < 100; ++i) k[static_cast<size_t>(i)] = 0.5 * std::exp(-(i - 5) / 20.0);
    WaveWriter::write(dir.folder() + "data/K.WAV", 44100, WaveWriter::Format::kInt16, k, k);
    // The 44100 rate matches the wave file, and the name "Ostrel3" matches the master file
    // Ostrel3.xml written above.
    engine = std::make_unique<CorePrcs>(&pool, CoreStrg(dir.folder().c_str()), 44100, nullptr,
                                        CoreStrg("Ostrel3"), &archive, CoreStrg("0"));
    // The display shares the rig's event queue, so tests push events into r.events and the display
    // takes them at its next pageHandler; instance may stay null.
    display = std::make_unique<CoreDsif>(engine.get(), &events, nullptr, nullptr, instance);
  }
  // The display is reset first, before the engine it was built on is destroyed.
  ~Rig() { display.reset(); }

  // Refreshes as the control thread would until the batch has ended (at most five seconds).
  bool finishBatch(bool editorOpen = true) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      // Each pass refreshes once and then asks whether the batch is still active; with the 5 ms
      // sleep that is at most about 1000 refreshes before false is returned.
      display->pageHandler(editorOpen);
      if (!display->batchActive()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};


}  // namespace displaytest
