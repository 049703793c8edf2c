#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/CorePool.h"
#include "modulation/CoreEnvf.h"
#include "modulation/CoreFlsh.h"
#include "modulation/CoreSrct.h"

namespace {

struct FollowerRig {
  CorePool pool;
  CoreSrct t;
  CoreEnvf evf{pool, "EVF1", true, &t, &t.find("EVF1"), &t.find("EAT1"), &t.find("ERT1")};
  double out() const { return t.find("EVF1").value(); }
  // sampleRate 1e6 makes microseconds equal samples.
  CoreEnvf::Setup times(double type, double attack, double release) {
    CoreEnvf::Setup s;
    s.EXP = type;
    s.MINATTACK = s.MAXATTACK = attack;
    s.MINRELEASE = s.MAXRELEASE = release;
    s.sampleRate = 1000000.0;
    return s;
  }
  void pushN(double x, int n) {
    for (int i = 0; i < n; ++i) evf.push(x);
  }
};

}  // namespace

TEST(FollowerTest, TypeNamesAndDefaults) {
  EXPECT_STREQ(CoreEnvf::typeName(CoreEnvf::kTrms17).text(), "TRMS 17");
  EXPECT_STREQ(CoreEnvf::typeName(CoreEnvf::kAvr).text(), "AVR    ");
  FollowerRig r;
  EXPECT_FALSE(r.evf.active());
  ASSERT_NE(r.evf.attackControl(), nullptr);
  EXPECT_STREQ(r.evf.attackControl()->unit().text(), "t");
  EXPECT_EQ(r.evf.attackControl()->defaultMaximum(), 1000000.0);
  EXPECT_EQ(r.pool.blocks().size(), 1u);
  EXPECT_STREQ(r.pool.blocks()[0].tag, "ENVF");
}

TEST(FollowerTest, AverageWithOneSampleTimes) {
  FollowerRig r;
  r.evf.setup(r.times(CoreEnvf::kAvr, 1, 1));
  r.evf.step();
  EXPECT_DOUBLE_EQ(r.evf.attackCoefficient(), std::exp(-1.0));
  EXPECT_DOUBLE_EQ(r.evf.releaseCoefficient(), std::exp(-1.0));
  r.pushN(0.5, 3);
  r.evf.step();
  const double level = 0.5 * (1.0 - std::exp(-3.0));
  EXPECT_NEAR(r.evf.level(), level, 1e-15);
  EXPECT_NEAR(r.out(), level * 2.0 - 1.0, 1e-15);
  r.pushN(-0.5, 64);  // converges towards |x|
  r.evf.step();
  EXPECT_NEAR(r.evf.level(), 0.5, 1e-12);
}

TEST(FollowerTest, PeakWindow) {
  FollowerRig r;
  r.evf.setup(r.times(CoreEnvf::kPeak, 100, 1000));
  r.evf.step();
  EXPECT_EQ(r.evf.windowLength(), 100);
  r.pushN(0.8, 100);  // the first window holds the empty peak
  r.evf.step();
  EXPECT_EQ(r.evf.level(), 0.0);
  r.pushN(0.0, 1);  // sample 100 starts a new window: a rise is taken at once
  r.evf.step();
  EXPECT_EQ(r.evf.heldPeak(), 0.8);
  EXPECT_EQ(r.evf.level(), 0.8);
  r.pushN(0.0, 99);
  r.evf.step();
  EXPECT_EQ(r.evf.level(), 0.8);  // held for the whole window
  r.pushN(0.0, 11);  // from sample 200 the fall decays with the release coefficient
  r.evf.step();
  EXPECT_NEAR(r.evf.level(), 0.8 * std::pow(std::exp(-1.0 / 1000.0), 11), 1e-12);
}

TEST(FollowerTest, OffPublishesMinusOneAndUnknownTypesAreOff) {
  FollowerRig r;
  r.evf.setup(r.times(CoreEnvf::kOff, 1, 1));
  r.pushN(0.5, 20);
  EXPECT_EQ(r.evf.bufferCount(), 0);
  r.evf.step();
  EXPECT_EQ(r.out(), -1.0);
  r.evf.setup(r.times(12, 1, 1));
  EXPECT_EQ(r.evf.type(), CoreEnvf::kOff);
  r.evf.reset();
  EXPECT_EQ(r.evf.attackControl()->minimum(), 1.0);
  EXPECT_EQ(r.evf.attackControl()->maximum(), 1.0);
}

TEST(FollowerTest, PlusThreeDecibelOutputIsClippedToOne) {
  FollowerRig r;
  r.evf.setup(r.times(CoreEnvf::kRms17, 1, 1));
  r.evf.step();
  r.pushN(1.0, 64);
  r.evf.step();
  // The level is held where the output reaches 1: 3 dB below full scale, in squares.
  EXPECT_NEAR(r.evf.level(), std::pow(10.0, -3.0 / 10.0), 1e-12);
  EXPECT_EQ(r.evf.output(), 1.0);
  EXPECT_EQ(r.out(), 1.0);
}

TEST(FollowerTest, TinySamplesAreStoredAsZero) {
  FollowerRig r;
  r.evf.setup(r.times(CoreEnvf::kAvr, 1, 1));
  r.evf.step();
  r.pushN(1e-151, 16);
  EXPECT_EQ(r.evf.level(), 0.0);
  r.pushN(1e-149, 16);
  EXPECT_GT(r.evf.level(), 0.0);
  r.pushN(NAN, 16);  // not a number: taken as 0
  r.evf.step();
  EXPECT_TRUE(CoreFlsh::clean(r.evf.level()));
}

TEST(FollowerTest, BalanceWeights) {
  const struct {
    double balance, wOut, wIn;
  } rows[] = {{-1.0, 1.0, 1.0}, {1.0, 0.5, 0.0}, {0.0, 0.0, 0.5}, {0.5, 0.25, 0.25}};
  for (const auto& row : rows) {
    FollowerRig r;
    CoreEnvf::Setup s = r.times(CoreEnvf::kAvr, 1, 1);
    s.OUTPUTBALANCE = row.balance;
    r.evf.setup(s);
    EXPECT_EQ(r.evf.outputWeight(), row.wOut);
    EXPECT_EQ(r.evf.inputWeight(), row.wIn);
  }
  FollowerRig r;
  CoreEnvf::Setup s = r.times(CoreEnvf::kAvr, 1, 1);
  s.OUTPUTBALANCE = -1.0;  // everything at full weight
  r.evf.setup(s);
  r.evf.step();
  r.evf.pushFeeds(0.1, 0.2, 0.3, 0.4);
  r.evf.step();
  EXPECT_NEAR(r.evf.level(), 1.0 * (1.0 - std::exp(-1.0)), 1e-15);
}

TEST(FollowerTest, TimeReadingsAndScaledTimes) {
  FollowerRig r;
  CoreEnvf::Setup s = r.times(CoreEnvf::kAvr, 10, 10);
  s.ENABLEEATERT = 1.0;
  r.evf.setup(s);
  r.evf.step();
  r.pushN(0.5, 16);
  r.evf.step();
  const double k = std::exp(-0.1);
  const double e = 1.0 - std::pow(k, 16);  // level / instantaneous value
  EXPECT_NEAR(r.t.find("EAT1").value(), 16.0 * 1e-8 * 2.0 - 1.0, 1e-12);
  EXPECT_NEAR(r.t.find("ERT1").value(), std::log(e) * 1e-8 / std::log(k) * 2.0 - 1.0, 1e-12);

  s = r.times(CoreEnvf::kEvf, 9, 9);
  r.evf.setup(s);
  EXPECT_NEAR(r.evf.minimumAttack(), 9.0 / std::log(9.0), 1e-12);
  s = r.times(CoreEnvf::kVu, 0, -3);
  r.evf.setup(s);
  EXPECT_EQ(r.evf.minimumAttack(), 1.0);  // a minimum of 0 or less becomes 1
  EXPECT_EQ(r.evf.maximumRelease(), 1.0);
}

TEST(FollowerTest, FifthFollowerNeverWritesOff) {
  CorePool pool;
  CoreSrct t;
  CoreEnvf evf5(pool, "EVF5", true, &t, &t.find("EVF5"), &t.find("OFF"), &t.find("OFF"));
  CoreEnvf::Setup s;
  s.EXP = CoreEnvf::kAvr;
  s.ENABLEEATERT = 1.0;
  s.BUSBALANCESOURCE = "ON";  // never overwritten either
  s.sampleRate = 48000.0;
  evf5.setup(s);
  EXPECT_FALSE(evf5.busOn());
  evf5.step();
  evf5.pushPair(0.5, 0.5);
  evf5.step();
  EXPECT_EQ(t.find("OFF").value(), -1.0);
  EXPECT_EQ(t.find("ON").value(), 1.0);
}

TEST(FollowerTest, DynamicCoefficientsStopAtOne) {
  FollowerRig r;
  CoreEnvf::Setup s = r.times(CoreEnvf::kAvr, 1, 1);
  s.DATTACKSOURCE = "ON";  // (1 + 1) / 2 + 0.5 = 1.5
  s.DRELEASESOURCE = "OFF";
  r.evf.setup(s);
  EXPECT_FALSE(r.evf.dynamicOn());  // needs both sources
  s.DRELEASESOURCE = "ON";
  r.evf.setup(s);
  EXPECT_TRUE(r.evf.dynamicOn());
  r.evf.step();
  EXPECT_EQ(r.evf.attackCoefficient(), 1.0);
  r.pushN(0.9, 4000);
  r.evf.step();
  EXPECT_EQ(r.evf.level(), 0.0);  // holds instead of diverging
  s.DATTACKSOURCE = "OFF";  // the bottom: (0 + 0.5)
  s.DRELEASESOURCE = "0";
  r.evf.setup(s);
  EXPECT_FALSE(r.evf.dynamicOn());
}

TEST(FollowerTest, HighPassCascade) {
  FollowerRig r;
  CoreEnvf::Setup s = r.times(CoreEnvf::kAvr, 1, 1);
  s.sampleRate = 48000.0;
  s.MINATTACK = s.MAXATTACK = s.MINRELEASE = s.MAXRELEASE = 21.0;  // one sample at 48 kHz
  s.FILTERSOURCE = "ON";
  s.FILTERFREQUENCY = 1000.0;
  s.FILTERORDER = 4;
  r.evf.setup(s);
  r.evf.step();
  EXPECT_EQ(r.evf.sections(), 2);
  r.pushN(1.0, 4800);  // DC is removed
  r.evf.step();
  EXPECT_LT(r.evf.level(), 1e-3);
  s.FILTERFREQUENCY = 1e7;  // beyond the Nyquist frequency: kept below it, stays stable
  s.FILTERORDER = 20;
  r.evf.setup(s);
  r.evf.step();
  EXPECT_EQ(r.evf.sections(), 4);
  for (int i = 0; i < 4800; ++i) r.evf.push(i % 2 ? 1.0 : -1.0);
  r.evf.step();
  EXPECT_TRUE(CoreFlsh::clean(r.evf.level()));
  EXPECT_TRUE(CoreFlsh::clean(r.out()));
}

TEST(FollowerTest, MeterSetupPushAndRead) {
  CorePool pool;
  CoreEnvf meter(pool, "IN_L", false, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(meter.attackControl(), nullptr);
  CoreEnvf::MeterSetup m;
  m.type = CoreEnvf::kAvr;
  m.minAttack = 1.0;
  m.minRelease = 1.0;
  m.sampleRate = 48000.0;
  meter.setupMeter(m);
  meter.step();
  const double block[3] = {0.5, -0.5, 0.5};
  meter.pushBlock(block, 3);
  meter.step();
  EXPECT_NEAR(meter.output(), 0.5 * (1.0 - std::exp(-3.0)), 1e-15);
  m.type = CoreEnvf::kAvr17;  // meters are not limited to 1
  meter.setupMeter(m);
  meter.step();
  for (int i = 0; i < 64; ++i) meter.push(1.0);
  meter.step();
  EXPECT_NEAR(meter.output(), 1.5689347391281367, 1e-9);
}

// Every detector type, with and without the O times, against a follower written out here sample by
// sample: the published level, the bus output (the magnitude of the last sample) and the level
// after every tick of an irregular stream of blocks.
namespace {

struct Model {
  int type;
  bool oTimes;
  double ac = 0.0, rc = 0.0;  // the coefficients take effect at the first tick
  int window = 1, countdown = 1;
  double level = 0.0, windowPeak = 0.0, held = 0.0;
  double instant = 0.0, previousInstant = 0.0;
  bool rising, previousRising;
  double last = 0.0;  // the last sample heard
  Model(int t, bool o) : type(t), oTimes(o), rising(o), previousRising(o) {}

  void sample(double x) {
    last = x;
    switch (type) {
      case 0: case 3: case 5: case 6: case 7: {
        const double c = std::fabs(x);
        rising = level < c;
        level = c + (level - c) * (rising ? ac : rc);
        instant = c;
        break;
      }
      case 1: case 4: {
        const double c = x * x;
        rising = level < c;
        level = c + (level - c) * (rising ? ac : rc);
        instant = c;
        break;
      }
      case 8:
        level += (x * x - level) * ac;
        break;
      case 2: {
        const int before = countdown--;
        if (before == 1) {
          held = windowPeak;
          windowPeak = 0.0;
          countdown = window;
        }
        windowPeak = std::max(windowPeak, std::fabs(x));
        rising = level < held;
        level = rising ? held : held + (level - held) * rc;
        instant = held;
        break;
      }
      default:
        break;
    }
  }

  // One tick with attack and release times a and r in samples (already type-scaled) and the O
  // factors; answers the published output (before the mapping to the bipolar scale).
  double tick(double a, double r, double oAttack, double oRelease) {
    if (type == 9) return 0.0;
    if (type == 2) window = static_cast<int>(a);
    ac = type == 8 ? 1.0 / a : std::exp(-1.0 / a);
    rc = std::exp(-1.0 / r);
    double out = oTimes ? ((rising ? oAttack : oRelease) + 1.0) * 0.5 * previousInstant : level;
    const double plus3 = std::pow(10.0, 3.0 / 20.0);
    if (type == 1) out = std::sqrt(level);
    if (type == 4 || type == 8) out = std::sqrt(level) * plus3;
    if (type == 3) out *= 1.5689347391281367;
    if (type == 6) out *= plus3;
    if (type == 7) out *= (M_PI / 2.0) / std::sqrt(1.2) * std::pow(10.0, 0.038);
    // Above full scale the level is held where the output is 1.
    const bool squares = type == 1 || type == 4 || type == 8;
    if ((!oTimes || squares) && out > 1.0) level = squares ? level / (out * out) : level / out;
    previousRising = rising;
    previousInstant = instant;
    return std::min(out, 1.0);
  }
};

}  // namespace

TEST(FollowerTest, EveryTypeAgainstAModel) {
  const int blocks[] = {7, 16, 23, 3, 0, 40, 16, 9, 31, 1, 64, 5, 0, 17, 48, 2, 33, 16, 70, 12};
  const double attack = 6.0, release = 40.0;  // microseconds = samples at 1 MHz
  for (int type = 0; type <= 9; ++type) {
    for (bool oTimes : {false, true}) {
      FollowerRig r;
      r.t.find("MIX1").set(0.5);   // O attack factor 0.75
      r.t.find("MIX2").set(-0.5);  // O release factor 0.25
      CoreEnvf::Setup s = r.times(type, attack, release);
      s.BUSBALANCESOURCE = "BUS3";
      if (oTimes) {
        s.OATTACKSOURCE = "MIX1";
        s.ORELEASESOURCE = "MIX2";
      }
      r.evf.setup(s);
      ASSERT_EQ(r.evf.oTimesOn(), oTimes);
      ASSERT_TRUE(r.evf.busOn());
      const double scale = (type == 5 || type == 6) ? 1.0 / std::log(9.0)
                           : type == 7              ? 1.0 / std::log(100.0)
                                                    : 1.0;
      Model m(type, oTimes);
      r.t.find("BUS3").set(0.5);
      int n = 0;
      for (int tick = 0; tick < 3 * 20; ++tick) {
        for (int i = 0; i < blocks[tick % 20]; ++i, ++n) {
          // A tone that swells, then falls away: the detector rises and releases in turn.
          const double envelope = n < 300 ? 0.1 + 0.8 * n / 300.0 : 0.9 * std::exp(-(n - 300) / 150.0);
          const double x = envelope * std::sin(0.37 * n + 0.2);
          r.evf.push(x);
          m.sample(x);
        }
        r.evf.step();
        const double want = m.tick(attack * scale, release * scale, 0.5, -0.5);
        const std::string where = "type " + std::to_string(type) + (oTimes ? " O" : "") +
                                  " tick " + std::to_string(tick);
        ASSERT_NEAR(r.evf.output(), want, 1e-12) << where;
        ASSERT_NEAR(r.out(), want * 2.0 - 1.0, 1e-12) << where;
        if (type != 9) {
          ASSERT_NEAR(r.evf.level(), m.level, 1e-12) << where;
          ASSERT_NEAR(r.t.find("BUS3").value(), std::fabs(m.last) * 2.0 - 1.0, 1e-15) << where;
        } else {
          ASSERT_EQ(r.t.find("BUS3").value(), 0.5) << where;  // an inactive follower never writes it
        }
      }
    }
  }
}
