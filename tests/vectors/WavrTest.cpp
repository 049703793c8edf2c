// The wave reader: chunk walk, the four decodings against hand-computed values, channel split,
// read blocks, rate conversion, refusal of files whose header lies, and the raw-curve loader on
// wave files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PoolFiles.h"
#include "base/CoreAnsx.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "support/TempDir.h"
#include "vectors/CoreRawl.h"
#include "vectors/CoreRtcv.h"
#include "vectors/CoreWavr.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Writes the low byte first, so 0x4000 becomes the bytes 0x00, 0x40, as a wave file stores a
// 16-bit value.
std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Little-endian four-byte value, used for chunk sizes, rates and the bit patterns of 32-bit
// floats.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// Keeps only the three low bytes of the two's-complement value, so -1 becomes FF FF FF and
// -8388608 becomes 00 00 80; the reader must sign-extend them to get the negative values back.
std::string le24(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>((u >> 16) & 0xFF)};
}
// Takes a raw bit pattern, so the tests can write denormals and negative zero exactly; a uint32_t
// argument picks this overload and a float argument picks the next.
std::string f32(uint32_t bits) { return le32(bits); }
std::string f32(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return le32(b);
}
// Copies the double's eight bytes in the order the host stores them, with no byte swapping.
std::string f64(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}

// One chunk; size, when given, is written instead of the body's real length.
std::string chunk(const std::string& id, const std::string& body, int64_t size = -1,
                  bool pad = true) {
  // An explicit size lets a chunk claim more or fewer bytes than its body holds. The odd-body pad
  // byte follows RIFF word alignment, and pad = false leaves it out.
  std::string s = id + le32(static_cast<uint32_t>(size >= 0 ? size : int64_t(body.size()))) + body;
  if (pad && (body.size() & 1)) s.push_back('\0');
  return s;
}

// Format tag 3 (float) is chosen for 32 and 64 bits, otherwise 1 (integer PCM). The block align is
// channels times bytes per sample, e.g. stereo 24-bit gives 6 and a byte rate of 44100 x 6 =
// 264600. Extra filler bytes make the chunk longer than 16 bytes.
std::string fmt(uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
  const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  return le16(bits == 32 || bits == 64 ? 3 : 1) + le16(channels) + le32(rate) +
         le32(rate * align) + le16(align) + le16(bits) + std::string(extra, '\x11');
}

std::string riff(const std::string& chunks, const char* riffId = "RIFF",
                 const char* form = "WAVE") {
  // The RIFF size counts the four-byte form identifier as well as the chunks, hence the + 4. Other
  // identifiers let the tests build files that are not RIFF or not WAVE.
  return std::string(riffId) + le32(static_cast<uint32_t>(chunks.size() + 4)) + form + chunks;
}

std::string wave(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data) {
  return riff(chunk("fmt ", fmt(channels, rate, bits)) + chunk("data", data));
}

using WavrTest = PoolFiles;

// data holds interleaved frames, and left and right hold the expected value of each frame per
// channel.
struct DecodeCase {
  const char* what;
  uint16_t bits;
  uint16_t channels;
  std::string data;
  std::vector<double> left;
  std::vector<double> right;  // empty for mono
};

// Integers are divided by the largest positive code, 32767 or 8388607. The most negative code
// therefore lands slightly below -1, e.g. -32768 / 32767.
TEST_F(WavrTest, DecodesEachSampleFormat) {
  const DecodeCase cases[] = {
      {"16-bit stereo", 16, 2,
       le16(0x7FFF) + le16(0x8000) + le16(1) + le16(0xFFFF) + le16(0x4000) + le16(0),
       {1.0, 1.0 / 32767, 16384.0 / 32767}, {-32768.0 / 32767, -1.0 / 32767, 0.0}},
      {"24-bit stereo", 24, 2,
       le24(0x7FFFFF) + le24(-8388608) + le24(-1) + le24(0x400000) + le24(0x000100) + le24(0),
       {1.0, -1.0 / 8388607, 256.0 / 8388607}, {-8388608.0 / 8388607, 4194304.0 / 8388607, 0.0}},
      {"32-bit float mono, denormals and -0 become +0", 32, 1,
       f32(0.5f) + f32(uint32_t{0x00000001}) + f32(uint32_t{0x807FFFFF}) + f32(uint32_t{0x80000000}) +
           f32(-0.25f),
       {0.5, 0.0, 0.0, 0.0, -0.25}, {}},
      {"64-bit float stereo, copied", 64, 2, f64(0.125) + f64(-3.5) + f64(1e-310) + f64(2.0),
       {0.125, 1e-310}, {-3.5, 2.0}},
  };
  // Each case stores K.WAV anew and opens it with a fresh reader, so no state carries over between
  // formats.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("K.WAV", wave(c.channels, 44100, c.bits, c.data));
    CoreWavr reader(&pool_, &files_);
    reader.open(CoreStrg("K.WAV"));
    const int32_t n = static_cast<int32_t>(c.left.size());
    EXPECT_EQ(reader.channels(), c.channels);
    // Without rate conversion, the raw length, the converted length and the allocation length all
    // equal the frame count.
    EXPECT_EQ(reader.length(false), n);
    EXPECT_EQ(reader.length(true), n);
    EXPECT_EQ(reader.allocationLength(), n);
    EXPECT_EQ(reader.fileRate(), 44100);
    EXPECT_EQ(reader.outputRate(), 44100);
    EXPECT_EQ(reader.bytesPerSample(), c.bits / 8);
    // The value 99 marks entries the reader never wrote, which is how the mono case shows that the
    // right array is left alone.
    std::vector<double> left(n, 99.0), right(n, 99.0);
    EXPECT_EQ(reader.read(n, left.data(), right.data()), n);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(left[i], c.left[i]) << i;
      // Rejects a negative zero, which compares equal to 0.0 and so would pass the check above.
      EXPECT_FALSE(std::signbit(left[i]) && left[i] == 0.0) << i;
      // A mono file leaves the second array untouched.
      EXPECT_EQ(right[i], c.right.empty() ? 99.0 : c.right[i]) << i;
    }
    // Reading exactly the file's frame count leaves no frames behind.
    EXPECT_EQ(reader.remainingFrames(), 0);
  }
}

// Each case stores the same three 16-bit samples behind a different header layout. Every layout
// must give three frames: unknown chunks and pad bytes are skipped, identifiers match in any case,
// and a trailing half frame is dropped.
TEST_F(WavrTest, WalksChunksWhateverTheirCaseAndPadding) {
  const std::string data = le16(100) + le16(200) + le16(300);
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"lower-case identifiers", riff(chunk("fmt ", fmt(1, 48000, 16)) + chunk("data", data), "riff", "wave")},
      {"extensible format chunk", riff(chunk("fmt ", fmt(1, 48000, 16, 24)) + chunk("data", data))},
      {"odd LIST before the data, with its pad byte",
       riff(chunk("fmt ", fmt(1, 48000, 16)) + chunk("LIST", "abcde") + chunk("DATA", data))},
      {"chunks before the format chunk",
       riff(chunk("JUNK", std::string(7, 'j')) + chunk("Fmt ", fmt(1, 48000, 16)) + chunk("dAtA", data))},
      {"odd format chunk with its pad byte", riff(chunk("fmt ", fmt(1, 48000, 16, 3)) + chunk("data", data))},
      {"odd data size ignores the half frame", riff(chunk("fmt ", fmt(1, 48000, 16)) + chunk("data", data + "x"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("W.WAV", c.file);
    CoreWavr reader(&pool_, &files_);
    // Opens the file by its lower-case name although it was stored as W.WAV, so the lookup is
    // expected to ignore case.
    reader.open(CoreStrg("w.wav"));
    ASSERT_EQ(reader.length(false), 3);
    std::vector<double> left(3);
    // A null right array is accepted for mono input.
    ASSERT_EQ(reader.read(3, left.data(), nullptr), 3);
    EXPECT_EQ(left[0], 100.0 / 32767);
    EXPECT_EQ(left[2], 300.0 / 32767);
  }
}

// Frames 6 bytes, blocks 1020 bytes (170 frames); ceil(1000 / 170) = 6 blocks, so the reads cross
// several block boundaries.
TEST_F(WavrTest, ReadsInBlocksAndStopsAtTheEnd) {
  // 24-bit stereo: frames of 6 bytes, 170 of them per 1020-byte block; 1000 frames need six.
  const int32_t frames = 1000;
  std::string data;
  // Left values up to 999000 fit within 24 bits, and the negative right values check sign
  // extension across blocks.
  for (int32_t i = 0; i < frames; ++i) data += le24(i * 1000) + le24(-i);
  put("LONG.WAV", wave(2, 96000, 24, data));
  CoreWavr reader(&pool_, &files_);
  reader.open(CoreStrg("LONG.WAV"));
  EXPECT_EQ(reader.frameSize(), 6);
  EXPECT_EQ(reader.readBlock(), 1020);
  EXPECT_EQ(reader.dataSize(), frames * 6);
  std::vector<double> left(frames, 0.0), right(frames, 0.0);
  // 333 frames are read first, then a request for 5000 gets only the remaining 667, and a further
  // request gets 0.
  EXPECT_EQ(reader.read(333, left.data(), right.data()), 333);
  EXPECT_EQ(reader.remainingFrames(), frames - 333);
  // More than is left: what is left.
  EXPECT_EQ(reader.read(5000, left.data() + 333, right.data() + 333), frames - 333);
  EXPECT_EQ(reader.read(10, left.data(), right.data()), 0);
  for (int32_t i = 0; i < frames; ++i) {
    ASSERT_EQ(left[i], i * 1000.0 / 8388607) << i;
    ASSERT_EQ(right[i], -i / 8388607.0) << i;
  }
}

// Two frames of three channels, (1,2,3) and (4,5,6). With one array for both sides, the second
// channel is written last and stays, giving 2 and 5; the third channel is never read.
TEST_F(WavrTest, OneArrayForBothChannelsKeepsTheSecond) {
  put("S.WAV", wave(3, 44100, 16, le16(1) + le16(2) + le16(3) + le16(4) + le16(5) + le16(6)));
  CoreWavr reader(&pool_, &files_);
  reader.open(CoreStrg("S.WAV"));
  EXPECT_EQ(reader.channels(), 3);
  std::vector<double> both(2);
  ASSERT_EQ(reader.read(2, both.data(), both.data()), 2);
  EXPECT_EQ(both[0], 2.0 / 32767);
  EXPECT_EQ(both[1], 5.0 / 32767);
}

// Even an unopened reader answers size queries with -1 and a ratio of 1, and refuses to read. Its
// four WVFR buffers already exist from construction.
TEST_F(WavrTest, ClosedReaderAnswersMinusOne) {
  CoreWavr reader(&pool_, &files_);
  EXPECT_EQ(reader.channels(), -1);
  EXPECT_EQ(reader.length(false), -1);
  EXPECT_EQ(reader.length(true), -1);
  EXPECT_EQ(reader.allocationLength(), -1);
  EXPECT_EQ(reader.outputRate(), -1);
  EXPECT_EQ(reader.fileRate(), -1);
  EXPECT_EQ(reader.dataSize(), -1);
  EXPECT_EQ(reader.conversionRow(), -1);
  EXPECT_EQ(reader.ratio(), 1.0);
  double x;
  EXPECT_THROW(reader.read(1, &x, &x), CoreAnsx);
  // The four buffers, all tagged.
  EXPECT_EQ(blocksTagged("WVFR"), 4);
}

// Each refused file must leave the reader closed and give the pool back exactly what open took.
// The log must hold one error line per file.
TEST_F(WavrTest, RefusesFilesThatLie) {
  const std::string d = le16(1) + le16(2);
  const std::string f = chunk("fmt ", fmt(1, 44100, 16));
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"shorter than the header", "RIFF1234WAV"},
      {"not RIFF", riff(f + chunk("data", d), "RIFX")},
      {"not WAVE", riff(f + chunk("data", d), "RIFF", "AVI ")},
      {"no format chunk", riff(chunk("data", d))},
      {"format chunk of 14 bytes", riff(chunk("fmt ", fmt(1, 44100, 16).substr(0, 14)) + chunk("data", d))},
      {"format body cut by the end of the file", riff(chunk("fmt ", fmt(1, 44100, 16).substr(0, 10), 16, false))},
      {"zero channels", riff(chunk("fmt ", fmt(0, 44100, 16)) + chunk("data", d))},
      {"rate 0", riff(chunk("fmt ", fmt(1, 0, 16)) + chunk("data", d))},
      {"rate 4 GHz", riff(chunk("fmt ", fmt(1, 4000000000u, 16)) + chunk("data", d))},
      {"0 bits", riff(chunk("fmt ", fmt(1, 44100, 0)) + chunk("data", d))},
      {"7 bits", riff(chunk("fmt ", fmt(1, 44100, 7)) + chunk("data", d))},
      {"8 bits", riff(chunk("fmt ", fmt(1, 44100, 8)) + chunk("data", d))},
      {"12 bits", riff(chunk("fmt ", fmt(1, 44100, 12)) + chunk("data", d))},
      {"frames larger than a read block", riff(chunk("fmt ", fmt(200, 44100, 64)) + chunk("data", d))},
      {"no data chunk", riff(f + chunk("LIST", "abcd"))},
      {"data size 0", riff(f + chunk("data", ""))},
      {"no whole frame", riff(chunk("fmt ", fmt(2, 44100, 24)) + chunk("data", "abcde"))},
      {"data size past the end", riff(f + chunk("data", d, 0x7FFFFFF0))},
      {"data size 4 GB", riff(f + chunk("data", d, 0xFFFFFFFF))},
      {"data one byte past the end", riff(f + chunk("data", d, 5))},
      {"odd chunk at the end without its pad", riff(f + chunk("LIST", "abc", -1, false))},
      {"chunk size past the end", riff(f + chunk("LIST", "abcd", 0xFFFFFFF0) + chunk("data", d))},
      {"format size past the end", riff(chunk("fmt ", fmt(1, 44100, 16), 0xFFFFFFFF) + chunk("data", d))},
  };
  // The log is sent to a temporary folder at level 1 so that errors are written. Both settings are
  // restored afterwards, before the log is read.
  TempDir log;
  const int16_t savedLevel = CoreLogr::level();
  const CoreStrg savedFolder = CoreLogr::folder();
  CoreLogr::setFolder(CoreStrg(log.folder().c_str()));
  CoreLogr::setLevel(1);
  const int32_t before = pool_.blockCount();
  {
    CoreWavr reader(&pool_, &files_);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      put("BAD.WAV", c.file);
      // Counted after put, so only blocks left behind by the failed open could change the count.
      const int32_t withFile = pool_.blockCount();
      EXPECT_THROW(reader.open(CoreStrg("BAD.WAV")), CoreAnsx);
      EXPECT_FALSE(reader.isOpen());
      EXPECT_EQ(reader.length(false), -1);
      EXPECT_EQ(pool_.blockCount(), withFile);
    }
    // A file that is not there at all.
    EXPECT_THROW(reader.open(CoreStrg("MISSING.WAV")), CoreAnsx);
  }
  CoreLogr::setLevel(savedLevel);
  CoreLogr::setFolder(savedFolder);
  const std::string text = log.read("Ostrel3.log");
  EXPECT_NE(text.find("***ERROR***> wave file \"BAD.WAV\": data chunk runs past the end of the file"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"MISSING.WAV\": cannot be opened"), std::string::npos);
  // One line per refused file.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // One line per case plus one for MISSING.WAV.
  EXPECT_EQ(lines, std::size(cases) + 1);
  // The reader's buffers are gone; the cached file (one block) remains.
  EXPECT_EQ(pool_.blockCount(), before + 1);
  EXPECT_EQ(blocksTagged("WVFR"), 0);
}

// The file sits on disk under a lower-case name. Opening it by the upper-case name must find it
// through the base folder and pull it into the cache.
TEST_F(WavrTest, ReadsFromTheDiskThroughTheManager) {
  TempDir dir;
  const std::string bytes = wave(1, 22050, 16, le16(0x1234) + le16(0xEDCC));
  dir.write("tape.wav", bytes);
  files_.setBaseFolder(CoreStrg(dir.folder().c_str()));
  CoreWavr reader(&pool_, &files_);
  reader.open(CoreStrg("TAPE.WAV"));
  double s[2];
  // 0xEDCC read as a signed 16-bit value is 0xEDCC - 0x10000 = -0x1234. The mono file fills only
  // the left array, which here is s itself.
  ASSERT_EQ(reader.read(2, s, s), 2);
  EXPECT_EQ(s[0], 0x1234 / 32767.0);
  EXPECT_EQ(s[1], -0x1234 / 32767.0);
  // The whole file went into memory.
  EXPECT_TRUE(files_.isCached(files_.findItem(CoreStrg("TAPE.WAV"))));
}

// 48000 / 44100 reduces to 160 / 147, so 4410 input frames become 4410 x 160 / 147 = 4800 output
// frames.
TEST_F(WavrTest, ConvertsTheRateWhenAsked) {
  // A 1 kHz tone at 44.1 kHz, stereo 32-bit float, read for a 48 kHz host: 160/147 times longer,
  // the tone where the exact tone at 48 kHz is.
  const int32_t frames = 4410;
  std::string data;
  for (int32_t i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    data += f32(static_cast<float>(0.5 * std::sin(2 * kPi * 1000 * t))) +
            f32(static_cast<float>(0.25 * std::cos(2 * kPi * 1000 * t)));
  }
  put("TONE.WAV", wave(2, 44100, 32, data));
  CoreWavr reader(&pool_, &files_);
  // Conversion is set before open, and the converter exists at once, as the checks below show.
  reader.setConversion(48000);
  EXPECT_TRUE(reader.conversionEnabled());
  ASSERT_NE(reader.converter(), nullptr);
  reader.open(CoreStrg("TONE.WAV"));
  ASSERT_GE(reader.conversionRow(), 0);
  EXPECT_EQ(reader.outputRate(), 48000);
  EXPECT_DOUBLE_EQ(reader.ratio(), 160.0 / 147.0);
  EXPECT_DOUBLE_EQ(reader.inverseRatio(), 147.0 / 160.0);
  EXPECT_EQ(reader.length(false), frames);
  EXPECT_EQ(reader.length(true), frames * 160 / 147);  // 4800
  EXPECT_EQ(reader.allocationLength(), 4800);
  std::vector<double> left(reader.allocationLength()), right(reader.allocationLength());
  const int32_t got = reader.read(reader.length(true), left.data(), right.data());
  EXPECT_EQ(got, 4800);
  // Away from the edges the converted tone matches the exact one (float input: about -140 dB).
  double worst = 0.0;
  // The first and last stretch are skipped, where the converter has too little input on one side
  // to match the exact tone.
  for (int32_t q = 1000; q < 3800; ++q) {
    const double t = q / 48000.0;
    worst = std::max(worst, std::abs(left[q] - 0.5 * std::sin(2 * kPi * 1000 * t)));
    worst = std::max(worst, std::abs(right[q] - 0.25 * std::cos(2 * kPi * 1000 * t)));
  }
  EXPECT_LT(worst, 1e-5);

  // A file already at the target rate is left alone.
  put("SAME.WAV", wave(1, 48000, 16, le16(7) + le16(8)));
  // A source already at 48000 Hz gets no conversion row, a ratio of 1 and its own length.
  reader.open(CoreStrg("SAME.WAV"));
  EXPECT_EQ(reader.conversionRow(), -1);
  EXPECT_EQ(reader.ratio(), 1.0);
  EXPECT_EQ(reader.length(true), 2);

  // Switching conversion off releases the converter and applies at once.
  reader.open(CoreStrg("TONE.WAV"));
  // Turning conversion off frees every RTCV block. The already open file's length and rate revert
  // at once, without reopening.
  reader.setConversion(-1);
  EXPECT_EQ(reader.converter(), nullptr);
  EXPECT_EQ(blocksTagged("RTCV"), 0);
  EXPECT_EQ(reader.length(true), frames);
  EXPECT_EQ(reader.outputRate(), 44100);
}

// 960 frames at 48 kHz become 960 x 147 / 160 = 882 frames at 44.1 kHz. The allocation stays at
// 960 because the output is shorter than the source.
TEST_F(WavrTest, DownwardConversionReadsAtMostTheFile) {
  // 48 kHz to 44.1 kHz: the source frames read are ceil(count x 160/147) at most, and the arrays
  // are sized by the frame count.
  const int32_t frames = 960;
  std::string data;
  for (int32_t i = 0; i < frames; ++i) data += le16(static_cast<uint16_t>(i));
  put("DOWN.WAV", wave(1, 48000, 16, data));
  CoreWavr reader(&pool_, &files_);
  reader.setConversion(44100);
  reader.open(CoreStrg("DOWN.WAV"));
  ASSERT_GE(reader.conversionRow(), 0);
  EXPECT_EQ(reader.allocationLength(), frames);
  EXPECT_EQ(reader.length(true), frames * 147 / 160);  // 882
  std::vector<double> left(reader.allocationLength(), 0.0);
  // A request far beyond the output length returns only the 882 converted frames.
  EXPECT_EQ(reader.read(100000, left.data(), nullptr), 882);
  EXPECT_EQ(reader.remainingFrames(), 0);
}

// From stereo frames (10,20) and (30,40), only the last channel is kept, giving 20 and 40. The
// samples live in one WAVE block, and no reader buffer stays allocated.
TEST_F(WavrTest, RawLoaderTakesTheLastChannelOfAWave) {
  put("CURVE.WAV", wave(2, 44100, 16, le16(10) + le16(20) + le16(30) + le16(40)));
  put("BROKEN.WAV", wave(2, 0, 16, le16(10) + le16(20)));
  const int32_t before = pool_.blockCount();
  CoreRawl loader(&pool_, &files_);
  ASSERT_EQ(loader.load(CoreStrg("CURVE.WAV")), 2);
  EXPECT_EQ(loader.samples()[0], 20.0 / 32767);
  EXPECT_EQ(loader.samples()[1], 40.0 / 32767);
  EXPECT_EQ(blocksTagged("WAVE"), 1);
  EXPECT_EQ(blocksTagged("WVFR"), 0);
  // The rate of 0 makes the load fail, returning 0 and no samples. The previous curve's block is
  // released too, so the pool is back to its count before the loader existed.
  EXPECT_EQ(loader.load(CoreStrg("BROKEN.WAV")), 0);
  EXPECT_EQ(loader.samples(), nullptr);
  EXPECT_EQ(pool_.blockCount(), before);
}

}  // namespace
