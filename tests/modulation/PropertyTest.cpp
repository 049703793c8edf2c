// A million program ticks of every modulator with random settings and random, often hostile,
// sources and samples. What each modulator computes is checked before it reaches its source entry
// (whose publish would hide a NaN, an infinity or a subnormal): it must be a finite, normal-or-zero
// number within the modulator's range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/CorePool.h"
#include "modulation/CoreDynm.h"
#include "modulation/CoreEnvf.h"
#include "modulation/CoreEnvl.h"
#include "modulation/CoreFlsh.h"
#include "modulation/CoreFunc.h"
#include "modulation/CoreLfos.h"
#include "modulation/CorePrmt.h"
#include "modulation/CoreRawf.h"
#include "modulation/CoreRetb.h"
#include "modulation/CoreShtb.h"
#include "modulation/CoreSrct.h"

namespace {

// Joins a stem and a number into a table name, e.g. ("EVF", 3) gives "EVF3".
CoreStrg numbered(const char* stem, int n) { return CoreStrg((stem + std::to_string(n)).c_str()); }

// A seeded std::mt19937_64, so each run draws the same settings and values and a failure repeats
// at the same tick.
class Hostile {
 public:
  explicit Hostile(uint64_t seed) : rng_(seed) {}

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  // Uniform over 0 to n - 1 inclusive; n must be at least 1.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

  // Mostly ordinary values, often outside [-1, 1], with subnormals, huge and non-finite ones.
  double value() {
    const double sub = std::numeric_limits<double>::denorm_min();
    // Of the twelve cases, 8 to 11 fall to the default, so a third of the draws are ordinary
    // values in [-1, 1]. Case 5 yields NaN or 0 with equal chance.
    switch (below(12)) {
      case 0: return sub * below(1000000);
      case 1: return -sub * below(1000);
      case 2: return chance(0.5) ? 1e300 : -1e300;
      case 3: return chance(0.5) ? CoreFlsh::kLargest : -CoreFlsh::kLargest;
      case 4: return chance(0.5) ? INFINITY : -INFINITY;
      case 5: return chance(0.5) ? NAN : 0.0;
      case 6: return uniform(-10.0, 10.0);
      case 7: return chance(0.5) ? -1.0 : 1.0;
      default: return uniform(-1.0, 1.0);
    }
  }
  // A value a source entry can hold: the same without NaN and infinities (the table's publish
  // keeps them out), still often outside [-1, 1] or subnormal.
  double sourceValue() {
    const double v = value();
    // A non-finite draw becomes either a subnormal (the smallest normal divided by 3) or 2.5, so
    // sources stay finite but still reach outside [-1, 1] and below the normal range.
    return std::isfinite(v) ? v : (chance(0.5) ? std::numeric_limits<double>::min() / 3.0 : 2.5);
  }
  double finiteValue() {
    const double v = value();
    return std::isfinite(v) ? v : 0.0;
  }
  // A source text: any entry name, or an awkward constant.
  CoreStrg source(const std::vector<CoreStrg>& names) {
    static const char* const kTexts[] = {"",       "OFF",   "ON",        "0.5",        "-3",
                                         "1e308",  "-1e308", "inf",      "nan",        "4.9e-324",
                                         "0x1p-1070", "abc", " 2",       "1e-310",     "0"};
    // Seven draws in ten name a real entry; the rest pick one of the fifteen texts, which cover
    // empty, switch names, out-of-range, non-finite, subnormal and non-numeric spellings.
    if (chance(0.7)) return names[below(static_cast<int>(names.size()))];
    return kTexts[below(15)];
  }

 private:
  std::mt19937_64 rng_;
};

// The per-tick draws: a small xorshift generator over tables made once, so that a tick costs little
// more than the modulators themselves.
class Draws {
 public:
  // Setting the low bit keeps the xorshift state non-zero; an all-zero state would stay zero
  // forever. The two tables take 8192 Hostile draws once, up front.
  Draws(Hostile& h, uint64_t seed) : state_(seed | 1) {
    for (double& v : sources_) v = h.sourceValue();
    for (double& v : samples_) v = h.chance(0.9) ? h.uniform(-1.0, 1.0) : h.value();
  }
  // Three shift-xor steps update the 64-bit state; the result is the upper 32 bits of the state
  // multiplied by a fixed odd constant.
  uint32_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // kSize is a power of two, so masking with kSize - 1 is a cheap modulo 4096; changing kSize to
  // anything else would skip table slots.
  double source() { return sources_[next() & (kSize - 1)]; }
  double sample() { return samples_[next() & (kSize - 1)]; }

 private:
  static constexpr uint32_t kSize = 4096;
  uint64_t state_;
  double sources_[kSize];
  double samples_[kSize];
};

// The pool, table, shape and kind tables are declared before the modulator vectors, so they are
// built before any modulator that is constructed with them and are destroyed after all of them.
struct AllModulators {
  CorePool pool;
  CoreSrct table;
  CoreShtb shapes;
  CoreRetb kinds;
  std::vector<std::unique_ptr<CoreEnvf>> evf, meters;
  std::vector<std::unique_ptr<CoreLfos>> lfo;
  std::vector<std::unique_ptr<CoreFunc>> fun;
  std::vector<std::unique_ptr<CoreDynm>> dnm;
  std::vector<std::unique_ptr<CoreEnvl>> env;
  std::vector<std::unique_ptr<CoreRawf>> raw;
  std::vector<std::unique_ptr<CorePrmt>> prm;
  // Four curves, attached under the names RAW1 to RAW4 to every raw generator and refilled at each
  // settings change.
  std::vector<double> curves[4];

  AllModulators() {
    auto& t = table;
    for (int n = 1; n <= 5; ++n) {
      const CoreStrg name = numbered("EVF", n);
      // The fifth follower gets the OFF entry for both time readings, mirroring how it is built
      // elsewhere; OFF must still read -1 at the end of the run.
      CoreSrct::Entry* eat = n < 5 ? &t.find(numbered("EAT", n)) : &t.find("OFF");
      CoreSrct::Entry* ert = n < 5 ? &t.find(numbered("ERT", n)) : &t.find("OFF");
      evf.push_back(std::make_unique<CoreEnvf>(pool, name, true, &t, &t.find(name), eat, ert));
    }
    // Six meters with no table or entries; their outputs are published by the tick loop into the
    // meter entries.
    for (int n = 0; n < 6; ++n)
      meters.push_back(std::make_unique<CoreEnvf>(pool, numbered("METER", n), false, nullptr,
                                                  nullptr, nullptr, nullptr));
    for (int n = 1; n <= 4; ++n)
      lfo.push_back(std::make_unique<CoreLfos>(numbered("LFO", n), shapes, t,
                                               t.find(numbered("LFO", n)),
                                               t.find(numbered("RATELFO", n))));
    for (int n = 1; n <= 8; ++n)
      fun.push_back(std::make_unique<CoreFunc>(numbered("FUN", n), shapes, t, t.find(numbered("FUN", n))));
    for (int n = 1; n <= 2; ++n) {
      dnm.push_back(std::make_unique<CoreDynm>(numbered("DNM", n), t, t.find(numbered("DNM", n))));
      env.push_back(std::make_unique<CoreEnvl>(numbered("ENV", n), t, t.find(numbered("ENV", n))));
    }
    for (int n = 1; n <= 4; ++n)
      raw.push_back(std::make_unique<CoreRawf>(numbered("RAWFUN", n), kinds, t,
                                               t.find(numbered("RAWFUN", n))));
    for (int n = 1; n <= 16; ++n)
      prm.push_back(std::make_unique<CorePrmt>(numbered("PRM", n), shapes, t, t.find(numbered("PRM", n))));
  }
};

// Entries the test writes itself (raw, hostile values); every other entry belongs to a producer.
bool writtenByTest(int i) {
  // Two inclusive index ranges of the table; the end-of-run check skips these because the test
  // fills them with hostile values itself.
  return (i >= CoreSrct::kEnv1 + 2 && i <= CoreSrct::kAmc1 + 1) ||
         (i >= CoreSrct::kMix1 && i <= CoreSrct::kGainOut);
}

}  // namespace

TEST(ModulationPropertyTest, MillionTicksOfEveryModulatorComputeOnlyCleanValues) {
  AllModulators m;
  // A fixed seed keeps the run reproducible, so a reported tick can be replayed.
  Hostile h(20240611);
  Draws d(h, 0x9E3779B97F4A7C15ull);
  const std::vector<CoreStrg> names = m.table.names();
  CoreSrct& t = m.table;
  // These counters walk cyclically through every shape, operator and detector type as the settings
  // change every 500 ticks, 2000 times in all.
  int lfoShape = 0, funOperator = 0, prmOperator = 0, evfType = 0, meterType = 0;
  int written[CoreSrct::kCount];
  int writtenCount = 0;
  for (int i = 0; i < CoreSrct::kCount; ++i)
    if (writtenByTest(i)) written[writtenCount++] = i;
  // The order matches m.meters, so meter n is published into meterEntries[n].
  const int meterEntries[6] = {CoreSrct::kInL, CoreSrct::kInR, CoreSrct::kOutL,
                               CoreSrct::kOutR, CoreSrct::kInP, CoreSrct::kOutP};
  constexpr int kTicks = 1000000;
  constexpr int kSettingsEvery = 500;
  int64_t rawSteps = 0;
  // In one tick of eight the period comes from this table, which includes the edge periods 1 and
  // 0; otherwise it is 64.
  const double periods[4] = {64.0, 1.0, 4096.0, 0.0};
  // The tempo comes from this table only when bits 8 and 9 of pick are both zero, one tick in
  // four; otherwise it is 120.
  const double tempos[4] = {120.0, 0.0, 1e-300, 400.0};
  // Fails the test at the first value that may not be published, naming what computed it.
  auto check = [](double v, double lo, double hi, const char* what, int n, int tick)
                   __attribute__((always_inline)) {
    // A value passes when CoreFlsh::clean accepts it and it lies within [lo, hi], both ends
    // included.
    if (CoreFlsh::clean(v) && v >= lo && v <= hi) [[likely]]
      return true;
    // Reporting once and returning false lets the caller leave the test at the first bad value
    // instead of logging a failure on each following tick.
    ADD_FAILURE() << what << n + 1 << " computed " << v << " at tick " << tick;
    return false;
  };
  // The bound for readings that have no narrower range of their own.
  const double big = CoreFlsh::kLargest;

  for (int tick = 0; tick < kTicks; ++tick) {
    // Each tick, three random test-owned entries get new source values before any modulator reads
    // them.
    for (int k = 0; k < 3; ++k) t.entry(written[d.next() % writtenCount]).set(d.source());

    // New settings now and then, walking through every shape, operator and detector type.
    if (tick % kSettingsEvery == 0) {
      for (auto& l : m.lfo) {
        CoreLfos::Setup s;
        s.MINRATE = h.chance(0.8) ? h.uniform(0.0, 30.0) : h.finiteValue();
        s.MAXRATE = h.chance(0.8) ? h.uniform(0.0, 30.0) : h.finiteValue();
        // One time in three no quantize; otherwise, with equal chance, a whole number from 0 to 64
        // or a hostile finite value.
        s.RATEQUANTIZE = h.below(3) == 0 ? 0.0 : (h.chance(0.5) ? h.below(65) : h.finiteValue());
        s.SOURCE = h.source(names);
        s.SHAPE = m.shapes.entry(CoreShtb::kShapes, lfoShape++ % CoreShtb::kShapeCount).storedName;
        s.PHASEFACTOR = h.chance(0.8) ? h.uniform(-360.0, 360.0) : h.finiteValue();
        s.PHASESOURCE = h.source(names);
        l->setup(s);
      }
      for (auto& f : m.fun)
        f->setup(CoreFunc::Setup{
            h.source(names), h.source(names),
            m.shapes.entry(CoreShtb::kOperators, funOperator++ % CoreShtb::kOperatorCount).storedName});
      for (auto& p : m.prm) {
        CorePrmt::Setup s;
        s.A = h.source(names);
        s.B = h.source(names);
        s.FUN = m.shapes.entry(CoreShtb::kOperators, prmOperator++ % CoreShtb::kOperatorCount).storedName;
        s.LABEL = h.chance(0.8) ? "P" : "";
        s.MINVALUE = h.finiteValue();
        s.MAXVALUE = h.finiteValue();
        s.VISIBLE = 1.0;
        p->setup(s);
      }
      for (auto& e : m.evf) {
        CoreEnvf::Setup s;
        // The type cycles through 0 to 10, so it also reaches the first value past the ten
        // detector types; one setting in ten is shifted 20 lower, below every type.
        s.EXP = (evfType++ % 11) - (h.chance(0.1) ? 20 : 0);
        s.MINATTACK = h.chance(0.8) ? h.uniform(0.0, 50000.0) : h.finiteValue();
        s.MAXATTACK = h.chance(0.8) ? h.uniform(0.0, 500000.0) : h.finiteValue();
        s.MINRELEASE = h.chance(0.8) ? h.uniform(0.0, 50000.0) : h.finiteValue();
        s.MAXRELEASE = h.chance(0.8) ? h.uniform(0.0, 500000.0) : h.finiteValue();
        s.ATTACKSOURCE = h.source(names);
        s.RELEASESOURCE = h.source(names);
        s.OUTPUTBALANCE = h.chance(0.8) ? h.uniform(-1.0, 1.0) : h.finiteValue();
        // Three times in ten the bus balance names one of BUS1 to BUS8.
        s.BUSBALANCESOURCE = h.chance(0.3) ? numbered("BUS", 1 + h.below(8)) : h.source(names);
        s.DATTACKSOURCE = h.chance(0.7) ? CoreStrg("OFF") : h.source(names);
        s.DRELEASESOURCE = h.chance(0.7) ? CoreStrg("OFF") : h.source(names);
        s.ENABLEEATERT = h.below(2);
        s.OATTACKSOURCE = h.chance(0.5) ? CoreStrg("OFF") : h.source(names);
        s.ORELEASESOURCE = h.chance(0.5) ? CoreStrg("OFF") : h.source(names);
        s.FILTERSOURCE = h.chance(0.5) ? CoreStrg("OFF") : h.source(names);
        s.FILTERFREQUENCY = h.chance(0.8) ? h.uniform(0.0, 50000.0) : h.finiteValue();
        // Orders from -2 to 9 cover negative, zero and odd values.
        s.FILTERORDER = h.below(12) - 2;
        s.sampleRate = h.chance(0.95) ? 48000.0 : h.finiteValue();
        // One follower in ten is reset instead of set up, so the tick loop also runs on the reset
        // state.
        if (h.chance(0.1)) e->reset(); else e->setup(s);
      }
      for (auto& e : m.meters) {
        CoreEnvf::MeterSetup s;
        s.type = static_cast<int16_t>(meterType++ % 10);
        s.minAttack = h.chance(0.8) ? h.uniform(0.0, 5000.0) : h.finiteValue();
        s.minRelease = h.chance(0.8) ? h.uniform(0.0, 50000.0) : h.finiteValue();
        s.balance = h.uniform(-1.0, 1.0);
        s.sampleRate = 48000.0;
        e->setupMeter(s);
      }
      // Inside this loop d names the dynamics modulator and hides the Draws object of the same
      // name.
      for (auto& d : m.dnm) {
        CoreDynm::Setup s;
        s.THRESHOLDSOURCE = h.source(names);
        s.INPUTSOURCE = h.source(names);
        s.hasRATIOCOMSOURCE = h.chance(0.5);
        s.RATIOCOMSOURCE = h.source(names);
        s.hasRATIOEXPSOURCE = h.chance(0.5);
        // A "0" ratio source, drawn three times in ten, drives the expander into the zero-ratio
        // case where the last gain is held.
        s.RATIOEXPSOURCE = h.chance(0.3) ? CoreStrg("0") : h.source(names);
        s.RANGELIMIT = h.chance(0.8) ? h.uniform(-10.0, 60.0) : h.finiteValue();
        s.RATIOCURVE = h.below(12) - 2;
        s.GAINPADFACTOR = h.chance(0.8) ? h.uniform(-24.0, 24.0) : h.finiteValue();
        if (h.chance(0.1)) d->reset(); else d->setup(s);
      }
      for (auto& e : m.env) {
        CoreEnvl::Setup s;
        s.CONTROL.ACTIVSOURCE = h.source(names);
        s.CONTROL.DEACTIVSOURCE = h.source(names);
        s.LEVEL.START = h.finiteValue();
        s.LEVEL.ATTACK = h.finiteValue();
        s.LEVEL.BREAK = h.finiteValue();
        s.LEVEL.SUSTAIN = h.finiteValue();
        s.LEVEL.COMMON.MODFACTOR = h.finiteValue();
        s.LEVEL.COMMON.MODSOURCE = h.source(names);
        s.TIME.ATTACK = h.chance(0.8) ? h.uniform(-100.0, 100000.0) : h.finiteValue();
        s.TIME.DECAY = h.chance(0.8) ? h.uniform(-100.0, 100000.0) : h.finiteValue();
        s.TIME.SLOPE = h.chance(0.8) ? h.uniform(-100.0, 100000.0) : h.finiteValue();
        s.TIME.RELEASE = h.chance(0.8) ? h.uniform(-100.0, 100000.0) : h.finiteValue();
        s.TIME.COMMON.MODFACTOR = h.finiteValue();
        s.TIME.COMMON.MODSOURCE = h.source(names);
        s.CURVE.ATTACK = h.below(40) - 5;
        s.CURVE.DECAY = h.below(40) - 5;
        // One slope curve in twenty is 30000, far beyond the other curve values.
        s.CURVE.SLOPE = h.chance(0.05) ? 30000 : h.below(10);
        s.CURVE.RELEASE = h.below(10);
        s.sampleRate = 48000.0;
        if (h.chance(0.1)) e->reset(); else e->setup(s);
      }
      for (int n = 0; n < 4; ++n) {
        auto& c = m.curves[n];
        // Each curve gets 1 to 8 values, mostly tiny ones within ±0.01, with some hostile ones.
        c.assign(static_cast<size_t>(1 + h.below(8)), 0.0);
        for (double& v : c) v = h.chance(0.9) ? h.uniform(-0.01, 0.01) : h.value();
      }
      for (auto& r : m.raw) {
        // One time in ten the second curve name can be RAW5, which is never attached, so
        // checkCurves() leaves that generator disabled until the next settings change.
        r->setup(CoreRawf::Setup{h.source(names), h.source(names), numbered("RAW", 1 + h.below(4)),
                                 numbered("RAW", 1 + h.below(h.chance(0.1) ? 5 : 4)),
                                 h.chance(0.5) ? "RSINGLE" : "RMULTI",
                                 h.chance(0.9) ? 48000.0 : h.finiteValue()});
        for (int n = 0; n < 4; ++n)
          r->attachCurve(numbered("RAW", n + 1), m.curves[n].data(),
                         static_cast<int32_t>(m.curves[n].size()));
        r->checkCurves();
      }
    }

    // Audio between ticks: a few samples, so the 16-sample buffers are consumed both when full
    // and at a tick.
    const int samples = static_cast<int>(d.next() % 4);
    for (int i = 0; i < samples; ++i) {
      const double a = d.sample(), b = d.sample();
      // The four table followers take four feeds per sample, the fifth a pair, and every meter the
      // first sample only.
      for (int n = 0; n < 4; ++n) m.evf[n]->pushFeeds(a, b, b, a);
      m.evf[4]->pushPair(a, b);
      for (auto& meter : m.meters) meter->push(a);
    }

    // One program tick, in its order, each modulator's result checked as it is computed.
    const uint32_t pick = d.next();
    const double period = (pick & 7) ? 64.0 : periods[(pick >> 3) & 3];
    const double dt = period / 48000.0;
    const double tempo = (pick & 0x300) ? 120.0 : tempos[(pick >> 10) & 3];
    // The flushed magnitude of a drawn source is published on the unipolar scale before the
    // followers step.
    t.publishUnipolar(CoreSrct::kLsto, std::fabs(CoreFlsh::flush(d.source())));
    for (int n = 0; n < 5; ++n) {
      CoreEnvf& e = *m.evf[n];
      e.step();
      if (!check(e.output(), 0.0, 1.0, "EVF", n, tick)) return;
      if (!check(e.attackTimeReading(), -big, big, "EAT", n, tick)) return;
      if (!check(e.releaseTimeReading(), -big, big, "ERT", n, tick)) return;
    }
    for (int n = 0; n < 4; ++n) {
      CoreLfos& l = *m.lfo[n];
      l.step(dt, tempo);
      if (!check(l.lastOutput(), -1.0, 1.0, "LFO", n, tick)) return;
      if (!check(l.wrappedPhase(), -1.0, 1.0, "LFO phase ", n, tick)) return;
      // The check repeats the rate entry's mapping with both flushes, so a rate that would publish
      // a non-clean value fails here.
      if (!check(CoreFlsh::flush(CoreFlsh::flush(l.rate() * 0.041666666666) * 2.0 - 1.0), -big,
                 big, "RATELFO", n, tick))
        return;
    }
    for (int n = 0; n < 8; ++n) {
      m.fun[n]->step();
      if (!check(m.fun[n]->result(), -1.0, 1.0, "FUN", n, tick)) return;
    }
    for (int n = 0; n < 2; ++n) {
      CoreDynm& u = *m.dnm[n];
      u.step();
      // A gain may exceed 1, as the huge make-up case shows, so only non-negativity and the
      // largest finite value bound it.
      if (!check(u.gain(), 0.0, big, "DNM gain ", n, tick)) return;
      if (!check(u.published(), -1.0, big, "DNM", n, tick)) return;
    }
    for (int n = 0; n < 2; ++n) {
      CoreEnvl& e = *m.env[n];
      e.step(period);
      if (!check(e.output(), -big, big, "ENV level ", n, tick)) return;
      if (!check(e.published(), -1.0, big, "ENV", n, tick)) return;
    }
    for (int n = 0; n < 4; ++n) {
      CoreRawf& r = *m.raw[n];
      // Counts steps of generators that were enabled, for the threshold checked after the run.
      if (r.enabled()) ++rawSteps;
      r.step(period);
      if (!check(r.state().lastResult, -1.0, 1.0, "RAWFUN", n, tick)) return;
    }
    for (int n = 0; n < 16; ++n) {
      CorePrmt& p = *m.prm[n];
      p.evaluate();
      if (!check(p.result(), -1.0, 1.0, "PRM", n, tick)) return;
      if (!check(p.displayValue(), -big, big, "PRM display ", n, tick)) return;
      if (!check(p.barFraction(), -big, 1.0, "PRM bar ", n, tick)) return;
    }
    for (int n = 0; n < 6; ++n) {
      CoreEnvf& meter = *m.meters[n];
      meter.step();
      if (!check(meter.output(), 0.0, big, "meter ", n, tick)) return;
      // Meters are published only after their check, so later ticks read checked values from the
      // meter entries.
      t.publishUnipolar(meterEntries[n], meter.output());
    }
  }
  // Every generator held its curves for most of the run (the others wait for a missing one).
  EXPECT_GT(rawSteps, 4 * kTicks / 2);
  // Every entry a producer owns must hold a clean value after the whole run.
  for (int i = 0; i < CoreSrct::kCount; ++i) {
    if (!writtenByTest(i)) {
      EXPECT_TRUE(CoreFlsh::clean(t.value(i))) << t.entry(i).name().text();
    }
  }
  // The switch entries OFF and ON must keep -1 and 1, though several modulators were given them as
  // targets or sources.
  EXPECT_EQ(t.value(CoreSrct::kOff), -1.0);
  EXPECT_EQ(t.value(CoreSrct::kOn), 1.0);
}
