// Shared pieces of the program tests: a mono 16-bit WAVE file made in memory, and a program
// record with the file-system manager, registry and memory its kernels are read with.
#pragma once

#include <cstdint>
#include <string>

#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"
#include "programs/CorePfmt.h"
#include "programs/CoreProg.h"
#include "vectors/CoreKreg.h"
#include "vectors/CoreMcpu.h"

namespace programtest {

// Mono 16-bit samples at 44.1 kHz: 30000 at peakAt, `tail` after it, 0 before.
inline std::string monoWave(int frames, int peakAt, uint32_t tail = 0) {
  std::string out = "RIFF";
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(36 + static_cast<uint32_t>(frames) * 2, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(44100, 4);
  put(88200, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(static_cast<uint32_t>(frames * 2), 4);
  for (int i = 0; i < frames; ++i) put(i == peakAt ? 30000u : (i > peakAt ? tail : 0u), 2);
  return out;
}

struct ProgramFixture {
  CorePool pool;
  CoreFsys fsys{&pool};
  CoreKreg registry{&pool};
  CoreMcpu memory{&pool};
  CoreProg prog{&pool, 4, 44100, nullptr};
  CoreXmld doc;
  CorePfmt::Context context;
  CorePfmt::KernelSettings settings;
  ProgramFixture() {
    context.fsys = &fsys;
    settings.files = &fsys;
    settings.pool = &pool;
    settings.memory = &memory;
    settings.rawMemory = &memory;
    settings.registry = &registry;
  }
  void file(const char* name, const std::string& bytes) {
    fsys.setData(fsys.registerExact(CoreStrg(name)), bytes.data(),
                 static_cast<int32_t>(bytes.size()), CoreStrg(""));
  }
  // Reads the document's values only.
  bool readValues(const std::string& text) {
    doc.parseText(CoreStrg(text.c_str()));
    return CorePfmt::read(prog, doc.root(), context);
  }
  // Reads the values and then every slot's kernels.
  bool readAll(const std::string& text) {
    return readValues(text) && CorePfmt::readKernels(prog, settings);
  }
};

}  // namespace programtest
