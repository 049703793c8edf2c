/*
 * Implements a free parameter: modulated controls A and B are combined by an operator from the
 * kOperators row of the operator table, and the result is published to the output entry, with
 * display texts, a value range and a bar range kept alongside. setup() and clear() fill the whole
 * state. Each editor changes one item and then calls evaluate(), which does nothing until the
 * parameter is defined. deriveBar() turns the bar limits into barLow_, barScale_ and barInverted_,
 * which barFraction() relies on, so it must run after every change of a bar limit. Changes of
 * PRELABEL, of the visibility and clear() call the owner's relink callback.
 */
#include "modulation/CorePrmt.h"

#include <cmath>
#include <limits>
#include <string>

#include "modulation/CoreFlsh.h"
#include "modulation/CoreUctl.h"

CorePrmt::CorePrmt(const CoreStrg& name, const CoreShtb& operators, CoreSrct& table,
                   CoreSrct::Entry& output)
    : name_(name),
      nameA_(name + "_A"),
      nameB_(name + "_B"),
      operatorName_("a"),
      output_(&output),
      a_(nameA_, nameA_, "-", -1.0, 1.0, table),
      b_(nameB_, nameB_, "-", -1.0, 1.0, table),
      operators_(&operators),
      operator_(&operators.entry(CoreShtb::kOperators, 0)) {
  for (CoreStrg& t : texts_) t = "";
}

void CorePrmt::setup(const Setup& s) {
  a_.assign(s.A, -1.0, 1.0);
  b_.assign(s.B, -1.0, 1.0);
  operator_ = &operators_->lookup(CoreShtb::kOperators, s.FUN);
  // The stored name comes from the entry that was found, so it shows the table's spelling rather
  // than the text in s.FUN.
  operatorName_ = operator_->storedName;
  texts_[kLabel] = s.LABEL;
  texts_[kPrelabel] = s.PRELABEL;
  texts_[kUnit] = s.UNIT;
  texts_[kPreunit] = s.PREUNIT;
  texts_[kPostunit] = s.POSTUNIT;
  labelled_ = !s.LABEL.empty();
  visible_ = s.VISIBLE != 0.0;
  minimum_ = CoreFlsh::finite(s.MINVALUE);
  maximum_ = CoreFlsh::finite(s.MAXVALUE);
  // Absent bar limits copy the value range just read: MINVALUE -10 and MAXVALUE 10 with no bar
  // tags give a bar over -10 .. 10.
  barMinimum_ = s.hasBARMINVALUE ? CoreFlsh::finite(s.BARMINVALUE) : minimum_;
  barMaximum_ = s.hasBARMAXVALUE ? CoreFlsh::finite(s.BARMAXVALUE) : maximum_;
  deriveBar();
  // Neither an evaluation nor a relink runs here, so the output entry keeps its old value until
  // the first evaluate().
  defined_ = true;
}

void CorePrmt::clear(bool create) {
  a_.assign("", -1.0, 1.0);
  b_.assign("", -1.0, 1.0);
  operator_ = &operators_->entry(CoreShtb::kOperators, 0);
  operatorName_ = operator_->storedName;
  for (CoreStrg& t : texts_) t = "";
  // With all limits at 0, deriveBar() sees a difference of 0 and sets scale 1 and low 0.
  minimum_ = maximum_ = barMinimum_ = barMaximum_ = 0.0;
  deriveBar();
  defined_ = labelled_ = visible_ = barInverted_ = false;
  // A created parameter is defined and labelled but has an empty range, so displayValue() gives 0
  // until its limits are edited.
  if (create) defined_ = labelled_ = true;
  relink();
}

// bar low is the smaller bar limit; the bar is inverted when the minimum is above the maximum.
// A difference too small to invert (zero or subnormal) counts as equal limits: scale 1.
void CorePrmt::deriveBar() {
  barLow_ = barMinimum_;
  barInverted_ = false;
  if (barMinimum_ > barMaximum_) {
    barLow_ = barMaximum_;
    barInverted_ = true;
  }
  const double d = barMaximum_ - barMinimum_;
  // Example: bar 0 .. 10 gives low 0, scale 0.1, not inverted; bar 10 .. 0 gives low 0, scale
  // -0.1, inverted.
  barScale_ = std::fabs(d) >= std::numeric_limits<double>::min() ? CoreFlsh::finite(1.0 / d) : 1.0;
}

void CorePrmt::setOperator(const CoreStrg& name) {
  operator_ = &operators_->lookup(CoreShtb::kOperators, name);
  operatorName_ = operator_->storedName;
  evaluate();
}

void CorePrmt::setA(const CoreStrg& source) {
  a_.assign(source, -1.0, 1.0);
  evaluate();
}

void CorePrmt::setB(const CoreStrg& source) {
  b_.assign(source, -1.0, 1.0);
  evaluate();
}

void CorePrmt::setText(TextField field, const CoreStrg& text) {
  // Fields outside kLabel .. kPostunit are ignored, with no evaluation and no relink.
  if (field < kLabel || field > kPostunit) return;
  texts_[field] = text;
  if (field == kLabel) labelled_ = !text.empty();
  if (field == kPrelabel) relink();
  evaluate();
}

void CorePrmt::setNumber(NumberField field, double value) {
  value = CoreFlsh::finite(value);
  switch (field) {
    case kMinValue: minimum_ = value; break;
    case kMaxValue: maximum_ = value; break;
    case kBarMinValue: barMinimum_ = value; break;
    case kBarMaxValue: barMaximum_ = value; break;
  }
  // Editing MINVALUE or MAXVALUE leaves the bar limits as they are: they copy the range only in
  // setup().
  deriveBar();
  evaluate();
}

void CorePrmt::setVisible(bool visible) {
  visible_ = visible;
  relink();
  evaluate();
}

const CoreStrg& CorePrmt::text(TextField field) const {
  // A field out of range reads the label.
  return texts_[(field >= kLabel && field <= kPostunit) ? field : kLabel];
}

double CorePrmt::number(NumberField field) const {
  switch (field) {
    case kMinValue: return minimum_;
    case kMaxValue: return maximum_;
    case kBarMinValue: return barMinimum_;
    default: return barMaximum_;
  }
}

void CorePrmt::evaluate() {
  // An undefined parameter publishes nothing, so its entry keeps whatever value it last held.
  if (!defined_) return;
  const double a = a_.evaluate();
  const double b = b_.evaluate();
  result_ = CoreShtb::evaluate(*operator_, a, b, nullptr);
  output_->publish(result_);
}

double CorePrmt::displayValue() const {
  if (!defined_ || !labelled_) return 0.0;
  // The bipolar output is mapped to 0 .. 1: an output of 0 gives u = 0.5, which on a range of 0 ..
  // 100 shows 50.
  const double u = CoreFlsh::flush((output_->value() + 1.0) * 0.5);
  return CoreFlsh::finite(minimum_ + (maximum_ - minimum_) * u);
}

double CorePrmt::barFraction() const {
  const double v = displayValue();
  // Example with bar 0 .. 10: v = 12 gives 1.2, clipped to 1; v = -3 is below low 0 and gives 0.
  if (v >= barLow_) {
    const double f = CoreFlsh::finite((v - barMinimum_) * barScale_);
    return f > 1.0 ? 1.0 : f;
  }
  return barInverted_ ? 1.0 : 0.0;
}

void CorePrmt::assignMixes(CorePrmt* const* parameters, int32_t parameterCount,
                           CoreUctl* const* controls, int32_t controlCount) {
  // Every control is unlinked first, GAININ and GAINOUT included, so a parameter whose PRELABEL
  // was removed loses its mix.
  for (int32_t c = 0; c < controlCount; ++c)
    if (controls[c]) controls[c]->setLinkedParameter(-1);
  for (int32_t n = 1; n <= 8 && n <= controlCount; ++n) {
    const CoreStrg number(std::to_string(n).c_str());
    for (int32_t p = 0; p < parameterCount; ++p) {
      const CorePrmt* prm = parameters[p];
      // The break keeps the first visible match in parameter order, so a later parameter with the
      // same PRELABEL is never linked.
      if (prm && prm->visible_ && prm->texts_[kPrelabel] == number) {
        if (controls[n - 1]) controls[n - 1]->setLinkedParameter(static_cast<int16_t>(p));
        break;
      }
    }
  }
}

void CorePrmt::evaluateAll(CorePrmt* const* parameters, int32_t count) {
  // Null entries in the array are skipped.
  for (int32_t p = 0; p < count; ++p)
    if (parameters[p]) parameters[p]->evaluate();
}
