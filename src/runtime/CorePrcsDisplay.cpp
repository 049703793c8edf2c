// What the display reads from the running program and the changes it makes to it.
#include "modulation/CorePrmt.h"
#include "modulation/CoreUctl.h"
#include "programs/CoreProg.h"
#include "runtime/CorePrcs.h"

// Gives false when the engine failed or its start is pending; otherwise the result is whatever
// tryUnderProgram returns.
bool CorePrcs::readProgramView(ProgramView& view) {
  if (failed_ || bootPending_.get()) return false;
  return tryUnderProgram([&] {
    // Refreshes the parameters first, but that pass skips itself while a host call, job or load
    // holds the engine, so the values shown may come from the previous pass.
    evaluateParameters();
    // Built fresh and copied out whole, so with no loaded program the caller gets a default view
    // with loaded false.
    ProgramView v;
    CoreProg* p = program_.get();
    if (p && p->loaded) {
      v.loaded = true;
      v.name = p->header.name;
      v.category = p->header.category;
      v.subCategory1 = p->header.subCategory1;
      v.subCategory2 = p->header.subCategory2;
      v.description = p->header.description;
      for (int32_t i = 0; i < CoreUctl::kControls; ++i) {
        CoreUctl& c = p->userControl(i);
        auto& out = v.controls[static_cast<size_t>(i)];
        out.label = c.label();
        out.unit = c.unit();
        // Gains come out in dB, so a position of 0.5 reads "0.0" and 0 reads "-inf".
        out.value = userControlValueText(i);
        out.linked = c.linkedParameter();
      }
      for (int32_t i = 0; i < CoreProg::kPrms; ++i) {
        CorePrmt& m = p->prm(i);
        auto& out = v.parameters[static_cast<size_t>(i)];
        out.visible = m.visible();
        out.label = m.text(CorePrmt::kLabel);
        out.unit = m.text(CorePrmt::kUnit);
        out.value = m.displayValue();
        out.bar = m.barFraction();
      }
      v.forceHybrid = p->header.forceHybrid;
      v.forceMono = p->header.forceMono;
      v.smooth = p->header.smooth;
      v.slots = activeSlots_;
    }
    view = v;
  });
}

void CorePrcs::stepUserControl(int32_t index, int32_t n) {
  if (failed_ || bootPending_.get() || index < 0 || index >= CoreUctl::kControls || n == 0) return;
  tryUnderProgram([&] {
    if (!program_ || !program_->loaded) return;
    CoreUctl& c = program_->userControl(index);
    const double before = c.getNormalized(false);
    c.step(n);
    // Only a real move marks the program modified and clears the overload, so a step past the end
    // of the range changes neither.
    if (c.getNormalized(false) != before) {
      modified_ = true;
      overload_.set(false);
    }
    evaluateParameters();
  });
}
