// Fuzzes the host chunk entry of a whole instance: any bytes of any size reach setChunk the way
// a host hands them over, and the instance keeps answering.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/CoreOstr.h"

namespace {

intptr_t host(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  if (opcode == vst::audioMasterVersion) return 2400;
  if (opcode == vst::audioMasterGetSampleRate) return 44100;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vst::AEffect* effect = CoreOstr::create(&host);
  if (!effect) std::abort();
  // The host's buffer holds exactly the bytes it names, so a missing NUL is seen by the sanitizer.
  std::vector<uint8_t> chunk(data, data + size);
  effect->dispatcher(effect, vst::effSetChunk, 0, static_cast<intptr_t>(chunk.size()),
                     chunk.empty() ? nullptr : chunk.data(), 0.0f);
  void* out = nullptr;
  const intptr_t n = effect->dispatcher(effect, vst::effGetChunk, 0, 0, &out, 0.0f);
  // 131072 bytes while the text fits, else the text and its NUL exactly.
  if (n < 131072 || !out) std::abort();
  const void* nul = std::memchr(out, 0, static_cast<size_t>(n));
  if (nul == nullptr) std::abort();
  if (n > 131072 && static_cast<const uint8_t*>(nul) != static_cast<const uint8_t*>(out) + n - 1)
    std::abort();
  return 0;
}
