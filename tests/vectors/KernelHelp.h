// Shared pieces of the kernel tests: WAVE files made from integer samples, kernel trees built by
// hand, and a loading bench with its own pool, file-system manager, registry and memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "modulation/CoreSrct.h"
#include "vectors/CoreKlod.h"
#include "vectors/CoreKreg.h"
#include "vectors/CoreMcpu.h"
#include "vectors/CoreSlot.h"
#include "vectors/CoreVect.h"

namespace kernels {

// A RIFF/WAVE file of integer samples (channels[c][frame]), 16 or 24 bits.
inline std::string wave(const std::vector<std::vector<int32_t>>& channels, int bits, int rate) {
  const int nc = static_cast<int>(channels.size());
  const int frames = nc ? static_cast<int>(channels[0].size()) : 0;
  const int bytes = bits / 8;
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const uint32_t data = static_cast<uint32_t>(frames * nc * bytes);
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<uint32_t>(nc));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * nc * bytes));
  u16(static_cast<uint32_t>(nc * bytes));
  u16(static_cast<uint32_t>(bits));
  out += "data";
  u32(data);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < nc; ++c) {
      const uint32_t v = static_cast<uint32_t>(channels[static_cast<size_t>(c)][static_cast<size_t>(f)]);
      for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    }
  return out;
}

constexpr double k24 = 8388607.0;

// An impulse-like response of n samples: a peak of `peak` (24-bit units) at `at`, a decaying
// tail after it and small values before it.
inline std::vector<int32_t> response(int32_t n, int32_t at, int32_t peak) {
  std::vector<int32_t> v(static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    if (i < at) v[static_cast<size_t>(i)] = (i % 7) * 10;
    else v[static_cast<size_t>(i)] = static_cast<int32_t>(peak / (1 + (i - at) * 0.5));
  }
  return v;
}

struct FileEntry {
  std::string name;
  double weight = 0.0;
};

// A loading bench: slots of hand-built trees over files held in the manager.
struct Bench {
  explicit Bench(CoreKreg* shared = nullptr, bool sharing = false)
      : registry(shared ? shared : &own) {
    job.pool = &pool;
    job.files = &fsys;
    job.memory = &memory;
    job.rawMemory = &memory;
    job.registry = registry;
    job.sharing = sharing;
    job.owner = this;
    job.timeLimit = 1000000;
    job.frequencyLimit = 2000000;
    job.rateConversion = 0;
    job.vectorFileName = CoreStrg("TEST.KRV");
  }
  ~Bench() {
    for (auto& s : slots) s->clear();
    hybrid.clear();
    for (auto& s : raw) s.clear();
  }

  void file(const std::string& name, const std::string& bytes) {
    const int32_t id = fsys.registerExact(CoreStrg(name.c_str()));
    fsys.setData(id, bytes.data(), static_cast<int32_t>(bytes.size()), CoreStrg(""));
  }

  // A leaf vector of the files; times in microseconds.
  std::unique_ptr<CoreVect> leaf(const std::string& name, const std::vector<FileEntry>& files) {
    auto v = std::make_unique<CoreVect>(CoreStrg(name.c_str()), table);
    for (const FileEntry& f : files) {
      CoreVect::Child c;
      c.path = CoreStrg(f.name.c_str());
      c.leaf = true;
      c.weight = f.weight;
      v->addChild(std::move(c));
    }
    v->finishChildren();
    // The controls as the program reader leaves a vector without CONTROL.
    v->vectorControl().assign(CoreStrg(""), v->minValue, v->maxValue);
    v->liquidControl().assign(v->liquidSource, -1.0, 1.0);
    v->gainpadControl().assign(CoreStrg("ON"), -1.0, 1.0);
    v->gainControl().assign(CoreStrg(""), -1.0, 1.0);
    v->panControl().assign(CoreStrg("OFF"), -1.0, 1.0);
    return v;
  }

  // A harmonic slot whose root is one leaf vector of the files.
  CoreSlot& slot(const std::vector<FileEntry>& files, int32_t offsetUs = 0, int32_t fadeInUs = 0,
                 int32_t fadeOutUs = 0, int32_t lengthUs = -1) {
    slots.push_back(std::make_unique<CoreSlot>());
    CoreSlot& s = *slots.back();
    s.used = true;
    s.root = leaf("VECTOR" + std::to_string(slots.size() - 1), files);
    s.root->offset = offsetUs;
    s.root->fadeIn = fadeInUs;
    s.root->fadeSets[0].fadeOut = fadeOutUs;
    s.root->fadeSets[0].length = lengthUs;
    job.slots.push_back(&s);
    return s;
  }

  // The kernel pair of file i of the slot's (leaf) root.
  static const double* left(const CoreSlot& s, int32_t i) {
    return static_cast<const double*>(s.root->childLeft(i));
  }
  static const double* right(const CoreSlot& s, int32_t i) {
    return static_cast<const double*>(s.root->childRight(i));
  }

  CorePool pool;
  CoreFsys fsys{&pool};
  CoreKreg own{&pool};
  CoreKreg* registry;
  CoreMcpu memory{&pool};
  CoreSrct table;
  std::vector<std::unique_ptr<CoreSlot>> slots;
  CoreSlot hybrid;
  std::array<CoreSlot, 4> raw;
  CoreKlod::Job job;
};

}  // namespace kernels
