// Fuzzes the wave reader with arbitrary bytes. Whatever opens must fit the input (frames x frame
// size within it), read back whole into arrays of the announced size, and leave the pool as it
// was; files short enough are read again with rate conversion to 48 kHz. The raw-curve loader
// reads the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/CoreAnsx.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "vectors/CoreRawl.h"
#include "vectors/CoreWavr.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Reads the open file in two parts into arrays of exactly the announced size.
void readAll(CoreWavr& reader, size_t size) {
  const int32_t frames = reader.length(false);
  check(frames > 0);
  check(static_cast<int64_t>(frames) * reader.frameSize() <= static_cast<int64_t>(size));
  check(reader.channels() > 0 && reader.fileRate() > 0 && reader.outputRate() > 0);
  const int32_t room = reader.allocationLength();
  check(room >= reader.length(true));
  std::vector<double> left(static_cast<size_t>(room)), right(static_cast<size_t>(room));
  const int32_t wanted = reader.length(true);
  const int32_t first = wanted / 2;
  const int32_t a = reader.read(first, left.data(), right.data());
  check(a >= 0 && a <= first);
  if (reader.conversionRow() < 0) {
    const int32_t b = reader.read(wanted, left.data() + a, right.data() + a);
    check(a + b == frames);
    check(reader.remainingFrames() == 0);
    check(reader.read(1, left.data(), right.data()) == 0);
    for (int32_t i = 0; i < frames; ++i)
      if (reader.bytesPerSample() <= 3) check(std::abs(left[i]) <= 32768.0 / 32767.0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CorePool pool;
  {
    CoreFsys files(&pool);
    const int32_t id = files.registerExact(CoreStrg("FUZZ.WAV"));
    files.setData(id, data, static_cast<int32_t>(size), CoreStrg(""));
    const int32_t baseline = pool.blockCount();
    {
      CoreWavr reader(&pool, &files);
      bool opened = false;
      try {
        reader.open(CoreStrg("FUZZ.WAV"));
        opened = true;
        readAll(reader, size);
      } catch (const CoreAnsx&) {
        check(!reader.isOpen());
      }
      // Short files once more, converted for a 48 kHz host.
      if (opened && reader.length(false) >= 0 && reader.length(false) <= 256) {
        try {
          reader.setConversion(48000);
          reader.open(CoreStrg("FUZZ.WAV"));
          readAll(reader, size);
          reader.setConversion(0);
        } catch (const CoreAnsx&) {
          check(!reader.isOpen());
        }
      }
      reader.close();
      check(reader.length(false) == -1);
    }
    check(pool.blockCount() == baseline);

    CoreRawl loader(&pool, &files);
    const int32_t n = loader.load(CoreStrg("FUZZ.WAV"));
    check(n >= 0 && (n == 0) == (loader.samples() == nullptr));
    check(static_cast<size_t>(n) * 2 <= size);
    loader.release();
    check(pool.blockCount() == baseline);
  }
  check(pool.blockCount() == 0);
  return 0;
}
