/*
 * Computes a dynamics gain each tick from three controls. setup() and setFromDisplay() turn
 * program tags or display choices into setupUnit(), which assigns the controls, stores type,
 * range, make-up and curve, and zeroes the gain. step() then reads the controls, derives the gain
 * from the dB excess of input over threshold and sends it through published() to the output entry.
 * reset() also goes through setupUnit(), with empty sources, and leaves the unit disabled.
 */
#include "modulation/CoreDynm.h"

#include <cmath>

#include "modulation/CoreFlsh.h"
#include "modulation/CoreUnit.h"

CoreDynm::CoreDynm(const CoreStrg& name, CoreSrct& table, CoreSrct::Entry& output)
    : name_(name),
      threshold_("Threshold Control", "Threshold Control", "", -1.0, 1.0, table),
      input_("Input Control", "Input Control", "", -1.0, 1.0, table),
      ratio_("Ratio Control", "Ratio Control", "", -1.0, 1.0, table),
      output_(&output) {}

// Any index other than 0 or 1, negative ones included, selects the Ratio control.
CoreMctl& CoreDynm::control(int32_t i) {
  switch (i) {
    case 0: return threshold_;
    case 1: return input_;
    default: return ratio_;
  }
}

void CoreDynm::setup(const Setup& s) {
  bool compressor = true;
  CoreStrg ratio("");
  // RATIOCOMSOURCE wins when both ratio tags are present; with neither, the unit is a compressor
  // with an empty ratio source.
  if (s.hasRATIOCOMSOURCE) {
    ratio = s.RATIOCOMSOURCE;
  } else if (s.hasRATIOEXPSOURCE) {
    compressor = false;
    ratio = s.RATIOEXPSOURCE;
  }
  // A non-finite or negative curve switches the curve off. A curve above 8 is clamped and a
  // fractional one truncated, so 2.7 gives exponent 2.
  const double c = std::isfinite(s.RATIOCURVE) ? s.RATIOCURVE : -1.0;
  const bool curveOn = c >= 0.0;
  const int16_t curve = static_cast<int16_t>(curveOn ? (c > kMaxCurve ? kMaxCurve : c) : -1);
  setupUnit(s.THRESHOLDSOURCE, s.INPUTSOURCE, compressor, ratio, curveOn, curve, s.RANGELIMIT,
            s.GAINPADFACTOR);
}

void CoreDynm::setupUnit(const CoreStrg& threshold, const CoreStrg& input, bool compressor,
                         const CoreStrg& ratio, bool curveOn, int16_t curve, double range,
                         double makeup) {
  thresholdSource_ = threshold;
  inputSource_ = input;
  ratioSource_ = ratio;
  input_.assign(input, -1.0, 1.0);
  threshold_.assign(threshold, -1.0, 1.0);
  ratio_.assign(ratio, -1.0, 1.0);
  compressor_ = compressor;
  typeChoice_ = compressor ? 0 : 1;
  range_ = CoreFlsh::finite(range);
  reciprocal_ = range_ > 0.0 ? CoreFlsh::finite(1.0 / range_) : 0.0;
  makeup_ = CoreFlsh::finite(makeup);
  curveOn_ = curveOn;
  curve_ = curve > kMaxCurve ? kMaxCurve : curve;
  // The curve choice shown on the display is the exponent plus 1, or 0 when the curve is off.
  curveChoice_ = static_cast<int16_t>(curveOn_ ? curve_ + 1 : 0);
  enabled_ = input_.isNamed();
  gain_ = 0.0;
  output_->publish(-1.0);  // gain 0 until the first tick
}

void CoreDynm::setFromDisplay(int16_t typeChoice, const CoreStrg& threshold,
                              const CoreStrg& input, const CoreStrg& ratio, int16_t curveChoice,
                              double range, double makeup) {
  setupUnit(threshold, input, typeChoice == 0, ratio, true, static_cast<int16_t>(curveChoice - 1),
            range, makeup);
  // setupUnit derived the choice from the clamped exponent; the display's own choice is kept
  // instead. So choice 12 stays 12 while the exponent is held at 8.
  curveChoice_ = curveChoice;
}

void CoreDynm::reset() {
  setupUnit("", "", true, "", false, -1, 0.0, 0.0);
  enabled_ = false;
}

void CoreDynm::step() {
  if (enabled_) {
    // Both levels map from -1 .. 1 to 0 .. 1 before their dB difference is taken.
    const double t = CoreFlsh::flush((threshold_.evaluate() + 1.0) * 0.5);
    const double i = CoreFlsh::flush((input_.evaluate() + 1.0) * 0.5);
    const double over = CoreUnit::decibels(i) - CoreUnit::decibels(t);
    if (over <= 0.0) {
      gain_ = 1.0;
    } else {
      // Above the threshold the excess counts only up to the range. With the curve on, the ratio
      // is blended towards 1 by w = (1 - excess/range)^curve; exponents below 2 use the plain
      // fraction. Range 20, excess 10, curve 2 and ratio 0.5 give w 0.25 and r 0.625.
      const double lim = over > range_ ? range_ : over;
      double r = ratio_.evaluate();
      if (curveOn_) {
        const double m = CoreFlsh::flush(1.0 - lim * reciprocal_);
        const double w = curve_ < 2 ? m : CoreFlsh::flush(std::pow(m, static_cast<double>(curve_)));
        r = CoreFlsh::flush(r + (1.0 - r) * w);
      }
      // The compressor's slope is the ratio and the expander's is its reciprocal; the gain in dB
      // is (slope - 1) x excess + make-up. Slope 0.5, excess 10 dB and make-up 0 give -5 dB, a
      // gain of about 0.56.
      if (compressor_ || r != 0.0) {
        const double slope = compressor_ ? r : 1.0 / r;
        const double l = CoreFlsh::flush((slope - 1.0) * lim + makeup_);
        const double g = std::pow(10.0, l / 20.0);
        if (std::isfinite(g)) gain_ = CoreFlsh::flush(g);
      }
    }
  }
  // A disabled unit still publishes its last gain every tick.
  output_->publish(published());
}

// g x 2 - 1. A make-up of some 6150 dB brings the gain within a factor 2 of the largest double,
// where the mapping would overflow: such a gain publishes the largest finite value.
double CoreDynm::published() const {
  return CoreFlsh::flush(std::fmin(CoreFlsh::flush(gain_), CoreFlsh::kLargest * 0.5) * 2.0 - 1.0);
}
