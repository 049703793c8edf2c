// Master settings far outside their ranges, through the VST 2.4 interface: the instance starts,
// reports a latency it really has, and plays its program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "WaveWriter.h"
#include "support/TempDir.h"
#include "ShellHelp.h"
#include "testhost/TestHost.h"

namespace {

using shelltest::pluginPath;

using shelltest::chunkOf;

// An installation of the test's own: location 0 INIT (a unit impulse), location 1 a tap of 0.25
// that the setup bank loads after reading it.
struct Installation {
  TempDir dir;
  std::string so;
  explicit Installation(const std::string& masterKeys) {
    so = (dir.path() / "Ostrel3.so").string();
    std::filesystem::copy_file(pluginPath(), so);
    dir.write("Ostrel3.xml",
              "<MASTER><DATAPATH> data/ </DATAPATH><SETUPSUBPATH> SETUP/ </SETUPSUBPATH>"
              "<SETUPROMNAME> ROM.XML </SETUPROMNAME><SCANBOOT> 0 </SCANBOOT>"
              "<FASTBOOT> 1 </FASTBOOT><OTIMED> 3 </OTIMED><DSPBUFFER> 256 </DSPBUFFER>" +
                  masterKeys + "</MASTER>");
    dir.write("data/SETUP/ROM.XML",
              "<SETUP><PROGRAM><SEQUENCE> 0 </SEQUENCE><FILENAME> INIT.XML </FILENAME></PROGRAM>"
              "<PROGRAM><SEQUENCE> 1 </SEQUENCE><FILENAME> QUARTER.XML </FILENAME>"
              "<LOAD> 1 </LOAD></PROGRAM></SETUP>");
    auto program = [](const std::string& name, const std::string& file) {
      return "<PROGRAM><NAME> " + name +
             " </NAME><GAININ> 0 </GAININ><GAINOUT> 0 </GAINOUT><H1><ELEMENT><VECTOR><COMMON>"
             "<MINVALUE> 0 </MINVALUE><MAXVALUE> 0 </MAXVALUE></COMMON><ELEMENT><FILENAME> " +
             file + " </FILENAME></ELEMENT></VECTOR></ELEMENT></H1></PROGRAM>";
    };
    dir.write("data/INIT.XML", program("INIT", "UNIT.WAV"));
    dir.write("data/QUARTER.XML", program("Quarter", "QUARTER.WAV"));
    std::vector<double> unit(64, 0.0), quarter(64, 0.0);
    unit[0] = 1.0;
    quarter[0] = 0.25;
    const auto f = WaveWriter::Format::kFloat64;
    WaveWriter::write(dir.folder() + "data/UNIT.WAV", 44100, f, unit, unit);
    WaveWriter::write(dir.folder() + "data/QUARTER.WAV", 44100, f, quarter, quarter);
  }
};

}  // namespace

TEST(HostileMasterTest, OutOfRangeValuesGiveAWorkingInstance) {
  struct Case {
    const char* keys;
    int32_t delay;  // look-ahead (3000 us: 132 samples) + DSPBUFFER, + a forced offset
  };
  const Case cases[] = {
      {"<HDIMMAX> -1 </HDIMMAX>", 132 + 256},
      {"<HDIMMAX> 2147483647 </HDIMMAX>", 132 + 256},
      {"<HDIMMAX> 1e300 </HDIMMAX><HDIM> 1e300 </HDIM>", 132 + 256},
      {"<FORCEOFFSET> 2147483647 </FORCEOFFSET>", 44100 + 132 + 256},  // one second at most
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Installation inst(c.keys);
    testhost::TestHost host;
    ASSERT_TRUE(host.load(inst.so)) << host.error();
    auto p = host.createInstance();
    ASSERT_NE(p, nullptr) << host.error();
    p->open();
    p->setSampleRate(44100.0f);
    p->setBlockSize(512);
    p->resume();
    ASSERT_EQ(p->setChunk(chunkOf("NOCHUNK")), 1);  // the start runs here
    EXPECT_EQ(p->initialDelay(), c.delay);

    // An impulse comes back through the 0.25 tap at exactly the reported delay.
    const int32_t at = 1000, n = at + c.delay + 2048;
    testhost::AudioBus<float> in(2, 512), out(2, 512);
    std::vector<float> y;
    for (int32_t done = 0; done < n; done += 512) {
      in.fill(0.0f);
      if (at >= done && at < done + 512) in.channel(0)[at - done] = in.channel(1)[at - done] = 0.5f;
      ASSERT_TRUE(p->processReplacing(in, out, 512));
      y.insert(y.end(), out.channel(0), out.channel(0) + 512);
    }
    ASSERT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
    const auto peak = std::max_element(y.begin(), y.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(peak - y.begin() - at, c.delay);
    EXPECT_NEAR(*peak, 0.125f, 1e-6f);
    p->close();
  }
}
