/*
 * Runs a raw function generator. setup() stores the sources and curve names and resets the kind's
 * state, which leaves the generator disabled. attachCurve() takes raw slot curves by name, and
 * checkCurves() enables the generator only when both curves are held. While it is enabled, step()
 * feeds A and B as unipolar values to the kind's function and publishes the result as a bipolar
 * value.
 */
#include "modulation/CoreRawf.h"

#include "modulation/CoreFlsh.h"

CoreRawf::CoreRawf(const CoreStrg& name, const CoreRetb& kinds, CoreSrct& table,
                   CoreSrct::Entry& output)
    : name_(name),
      nameA_(name + "_A"),
      nameB_(name + "_B"),
      output_(&output),
      a_(nameA_, nameA_, "-", -1.0, 1.0, table),
      b_(nameB_, nameB_, "-", -1.0, 1.0, table),
      kinds_(&kinds),
      kind_(&kinds.entry(0)) {
  kindName_ = kind_->storedName;
}

void CoreRawf::setup(const Setup& setup) {
  a_.assign(setup.A, -1.0, 1.0);
  b_.assign(setup.B, -1.0, 1.0);
  curveNameC_ = setup.C;
  curveNameD_ = setup.D;
  kind_ = &kinds_->lookup(setup.FUN);
  kindName_ = kind_->storedName;
  // The fresh state drops both curve pointers and sets the last result to 0.
  state_ = CoreRetb::State{};
  state_.sampleRate = CoreFlsh::finite(setup.sampleRate);
  // Without its curves the generator has nothing to read: it waits for the raw reader.
  enabled_ = false;
}

void CoreRawf::attachCurve(const CoreStrg& slotName, const double* values, int32_t count) {
  // A negative count or null values is treated as no curve, which leaves that curve detached.
  if (count < 0 || !values) count = 0;
  // One slot can fill both C and D when both names equal it.
  if (curveNameC_ == slotName) {
    state_.curveC = count > 0 ? values : nullptr;
    state_.countC = count;
  }
  if (curveNameD_ == slotName) {
    state_.curveD = count > 0 ? values : nullptr;
    state_.countD = count;
  }
}

bool CoreRawf::checkCurves() {
  enabled_ = state_.countC > 0 && state_.curveC && state_.countD > 0 && state_.curveD;
  return enabled_;
}

void CoreRawf::detachCurves() {
  state_.curveC = state_.curveD = nullptr;
  state_.countC = state_.countD = 0;
  enabled_ = false;
}

void CoreRawf::step(double period) {
  if (!enabled_) return;
  // Bipolar to unipolar: -1 gives 0, 0 gives 0.5, 1 gives 1.
  state_.ua = CoreFlsh::flush((a_.evaluate() + 1.0) * 0.5);
  state_.ub = CoreFlsh::flush((b_.evaluate() + 1.0) * 0.5);
  state_.period = period;
  double e = kind_->function(state_);
  // e != e holds only for NaN, which is replaced by the last result.
  if (e != e) e = state_.lastResult;
  e = CoreFlsh::flush(CoreFlsh::limit(e, -1.0, 1.0));
  state_.lastResult = e;
  // Example: e = 0.25 is published as -0.5, and e = 1 as 1.
  output_->publish(CoreFlsh::flush(e * 2.0 - 1.0));
}
