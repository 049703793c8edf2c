// Program loads: reading a location, building it into the engine, setting up the convolvers.
#include "runtime/CorePrcs.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "base/CoreFnam.h"
#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "base/CoreSigp.h"
#include "base/CoreSpin.h"
#include "base/CoreTime.h"
#include "docstore/CoreFsys.h"
#include "base/CoreAnsx.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"
#include "library/CoreLibr.h"
#include "programs/CorePfmt.h"
#include "programs/CoreProg.h"
#include "convolution/CoreCapr.h"
#include "convolution/CoreCnvl.h"
#include "convolution/CoreCubr.h"
#include "convolution/CoreCvls.h"
#include "convolution/CoreTacc.h"
#include "convolution/CoreVrnt.h"
#include "vectors/CoreKmix.h"
#include "vectors/CoreKreg.h"
#include "vectors/CoreSlot.h"
#include "vectors/CoreMcpu.h"


namespace {

void loadTrace(const char* text) { CoreLogr::trace(CoreStrg(text), 0, 2); }

bool endsWithNoCase(const CoreStrg& text, const char* tail) {
  const CoreStrg upper = text.trim().upper();
  const int32_t n = upper.length();
  const int32_t m = static_cast<int32_t>(std::strlen(tail));
  return n >= m && std::strcmp(upper.text() + n - m, tail) == 0;
}

}  // namespace

void CorePrcs::setKernelRegistry(CoreKreg* shared) {
  registry_ = shared ? shared : ownRegistry_.get();
  sharedRegistry_ = shared != nullptr;
}

bool CorePrcs::loadProgram(int32_t location, bool pause) {
  if (failed_ || shutDown_) return false;
  // One load at a time, whoever asks (a chunk restore, the display's batch, a rate change, the
  // start): the program lock is taken before the engine's locks.
  ProgramGuard one(*this);
  const bool wasStopped = stopped_.get();
  if (!pause) {
    CoreSpin::Guard bypass(*bypassLock_);
    stopped_.set(true);
  }
  bool loaded;
  CoreStrg failed, failure;  // which location failed and why, when it falls back
  {
    // Nothing of the old program runs while the new one is built.
    CoreSpin::Guard processing(*processingLock_);
    CoreSpin::Guard job(*jobLock_);
    fallback_ = false;
    program_->loaded = false;
    // The convolvers read the old program's kernels: none of them runs until the new program's
    // kernels are handed over.
    running_ = 0;
    switching_ = false;
    hybrid_ = false;
    failureReason_ = CoreStrg("");
    loaded = loadLocation(location);
    if (!loaded && location != 0) {
      // One error line, when it happens, says which program could not be loaded and why; the
      // display's status line says the same once INIT runs.
      const CoreLibr::Header h = library_->snapshot(location);
      failed = CoreStrg("#") + CoreStrg(location);
      if (!h.name.trim().empty())
        failed = failed + CoreStrg(" \"") + h.name.trim() + CoreStrg("\"");
      if (!h.fileName.trim().empty() && !h.fileName.sameKey(h.name))
        failed = failed + CoreStrg(" (") + h.fileName.trim() + CoreStrg(")");
      failure = failureReason_.empty() ? CoreStrg("it could not be read") : failureReason_;
      CoreLogr::error(CoreStrg("program ") + failed + CoreStrg(" not loaded: ") + failure +
                          CoreStrg("; INIT runs instead"), 1);
      loaded = loadLocation(0);
      if (!loaded) CoreLogr::error(CoreStrg("INIT could not be loaded either"), 1);
      fallback_ = true;
    }
    if (loaded) setLatency(program_->largestOffset);
    updateSideChain();
  }
  if (fallback_) {
    CoreStrg line = CoreStrg("NOT LOADED ") + failed + CoreStrg(": ") + failure;
    if (line.length() > 255) line = line.substring(1, 255);  // one line of the display
    setStatus(line);
    CoreSpin::Guard g(failureLock_);
    lastFailure_ = line;
  } else {
    if (loaded) restoredChunk_ = CoreStrg("");  // the session has a program that loads again
    CoreSpin::Guard g(failureLock_);
    lastFailure_ = CoreStrg("");
  }
  if (!pause && !wasStopped) stop(false, 0, true, false);
  return loaded;
}

bool CorePrcs::loadLocation(int32_t location) {
  CoreLogr::trace(CoreStrg("ldpsm starts: ") + CoreStrg(location), 0, 2);
  setStatus(CoreStrg("Loading"));
  const bool init = location == 0;
  CoreFsys& fs = init ? *initFiles_ : *files_;
  fs.clear();
  bool read = false;
  // Each failure names its reason for the fallback's error line (loadProgram).
  auto fail = [&](const CoreStrg& why) {
    failureReason_ = why;
    return CoreAnsx("");
  };
  try {
    const CoreStrg file = library_->fileName(location, false);
    if (file == "0" || file.trim().empty()) throw fail(CoreStrg("the location holds no program"));
    loadTrace(init ? "file-system manager starts (INIT)" : "file-system manager starts");
    CoreStrg folder;
    if (!CoreFsys::locate(master_.dataFolder(), master_.alternativeDataPaths, file, &folder))
      throw fail(CoreStrg("program file ") + file.trim() + CoreStrg(" not found"));
    const bool packed = endsWithNoCase(file, ".KRP");
    if (packed) {
      loadTrace(init ? "file-system manager loads" : "file-system manager loads (program)");
      if (!fs.loadArchive(folder + file, CoreStrg("0"), false))
        throw fail(CoreStrg("program archive ") + folder + file.trim() +
                   CoreStrg(" unreadable (truncated or corrupt)"));
    }
    // Loose programs read their kernel files from the folder the program was found in.
    fs.setBaseFolder(packed ? folder : (folder + file).folder());
    loadTrace("files checked");
    const CoreStrg text = library_->programText(location);
    if (text == "0")
      throw fail(CoreStrg("program text of ") + file.trim() + CoreStrg(" unreadable"));
    const CoreStrg vector = library_->vectorFileName(location, false);
    if (packed && vector != "0" && !vector.trim().empty()) {
      loadTrace(init ? "file-system manager loads" : "file-system manager loads (vector)");
      CoreStrg path = folder + vector;
      // Missing, or there but unreadable: the error line tells which.
      auto vectorFailure = [&](const CoreStrg& tried) {
        const bool there = CoreFsys::modificationTime(path) != 0 ||
                           (!(tried == path) && CoreFsys::modificationTime(tried) != 0);
        CoreStrg where = path;
        if (!(tried == path)) where = where + CoreStrg(" or ") + tried;
        return fail(CoreStrg("vector archive ") + vector.trim() +
                    (there ? CoreStrg(" unreadable (truncated or corrupt): ")
                           : CoreStrg(" missing: ")) +
                    where);
      };
      if (!fs.loadArchive(path, CoreStrg("0"), true)) {
        // Libraries moved between installations keep their vector archives in the vector
        // folder instead of the program folder: try once with the one folder for the other.
        std::string moved = path.text();
        const std::string from = master_.programSubPath.text();
        const size_t at = from.empty() ? std::string::npos : moved.find(from);
        if (at == std::string::npos) throw vectorFailure(path);
        moved.replace(at, from.size(), master_.vectorSubPath.text());
        if (!fs.loadArchive(CoreStrg(moved.c_str()), CoreStrg("0"), true))
          throw vectorFailure(CoreStrg(moved.c_str()));
      }
      loadTrace("files checked");
    }
    CoreXmld document;
    const CoreXnod* root = document.parseText(text);
    if (!root) throw fail(CoreStrg("program text of ") + file.trim() + CoreStrg(" does not parse"));
    loadTrace("loader starts");
    CoreLogr::trace(text, 0, 7);
    read = readProgram(root, init, fs);
    if (!read)
      failureReason_ = CoreStrg("program ") + file.trim() +
                     CoreStrg(" or its kernels could not be read (vector files missing or broken)");
  } catch (const CoreAnsx&) {
    if (failureReason_.empty()) failureReason_ = CoreStrg("program could not be read");
    fs.clear();
    program_->clearProgram();
    return false;
  } catch (const std::bad_alloc&) {
    failureReason_ = CoreStrg("not enough memory");
    fs.clear();
    program_->clearProgram();
    return false;
  }
  // The kernels have been built from the cached ".WAV" items: their bytes are not needed now.
  fs.release(CoreStrg(".WAV"));
  if (!read) return false;
  loadTrace("buffers allocation starts");
  bool ready = false;
  try {
    setUpAfterRead();
    ready = true;
  } catch (const CoreAnsx&) {
  } catch (const std::bad_alloc&) {
  }
  if (!ready) {
    failureReason_ = CoreStrg("the convolvers could not be set up for it");
    // The convolvers could not be set up for the program read: the load fails like any other,
    // and nothing runs the half-made set-up (the caller falls back to INIT).
    running_ = 0;
    activeSlots_ = 0;
    program_->activeSlots = 0;
    switching_ = false;
    hybrid_ = false;
    chained_ = false;
    mixer_->releaseWindows();
    fs.clear();
    program_->clearProgram();
    return false;
  }
  loadTrace("buffers allocation ends");
  loadTrace("ldpsm ends");
  return true;
}

bool CorePrcs::readProgram(const CoreXnod* root, bool init, CoreFsys& fs) {
  (void)init;
  CorePfmt::Context context;
  context.sampleRate = engineRate_;
  context.offsetLimit = master_.forceOffset;
  context.fsys = &fs;
  if (!CorePfmt::read(*program_, root, context)) return false;
  CorePfmt::KernelSettings k;
  k.timeLimit = master_.lTimeD;
  k.frequencyLimit = master_.lFreqD;
  k.rateConversion = master_.rateConversion;
  k.minBlock = programGranularity();
  k.maxBlock = dsp_;
  k.files = &fs;
  k.pool = pool_;
  k.memory = kernelMemory_.get();
  k.rawMemory = kernelMemory_.get();
  k.registry = registry_;
  k.sharing = sharedRegistry_;
  k.status = [this](const CoreStrg& t) { setStatus(t); };
  return CorePfmt::readKernels(*program_, k) && program_->loaded;
}

void CorePrcs::setUpAfterRead() {
  const CoreProg::Header& h = program_->header;
  invisibleThread_ = h.invisibleThread;
  hybrid_ = h.forceHybrid;
  mono_ = h.forceMono;
  // The master HDIM bounds the harmonic convolvers that run; 0 runs none (and so no switching
  // either: the dry path alone remains). The program's own HDIM below 1 runs every slot read.
  int32_t slots = std::min(program_->slotsRead, std::max(master_.hDim, 0));
  if (h.hDim >= 1) slots = std::min(slots, h.hDim);
  activeSlots_ = slots;
  program_->activeSlots = slots;
  configureProgramPath(master_.lookAheadSamples);
  applyProgramRate(h.programRate >= 1 ? h.programRate : master_.programRate);
  if (!setUpConvolvers()) throw CoreAnsx("");
  CoreLogr::trace(CoreStrg("name: ") + h.name, 0, 2);
  setStatus(h.name);
}

bool CorePrcs::setUpConvolvers() {
  const CoreProg::Header& h = program_->header;
  auto describe = [](CoreSlot& s, int32_t copy) {
    CoreCvls::Slot d;
    d.irn2dim = s.iVirn2dim;
    d.irn3dim = s.iVirn3dim;
    d.irn3blockdim = s.iVirn3blockdim;
    d.irn3paddim = s.iVirn3paddim;
    d.shortKernel = s.shortKernel;
    d.fdOnly = s.secondSet;
    CoreSlot::Faded& f = s.faded(copy);
    d.kernelL = f.left;
    d.kernelR = f.right;
    d.changed = &f.changed;
    return d;
  };
  std::vector<CoreCvls::Slot> slots;
  for (int32_t i = 0; i < activeSlots_; ++i) slots.push_back(describe(program_->slot(i), 0));
  CoreCvls::Program p;
  p.activeSlots = activeSlots_;
  p.slots = slots.data();
  p.forceOt2 = h.forceOt2;
  p.forceHybrid = h.forceHybrid && program_->hybridSlot().used;
  p.smooth = h.smooth >= 0 && !p.forceHybrid && activeSlots_ > 0;
  p.tapPosition = program_->largestOffset;
  if (p.forceHybrid)
    p.extra = describe(program_->hybridSlot(), 0);
  else if (p.smooth)
    p.extra = describe(program_->slot(0), 1);
  if (!convolverWork([&] { return cvls_->adjust(p, cvls_->timeDomain()); })) return false;
  // Each slot blends the kernel length its convolver runs: time-domain kernels for time-domain
  // variants, frequency-domain kernels otherwise (and always for the hybrid slot).
  for (int32_t i = 0; i < activeSlots_; ++i) program_->slot(i).setMode(cvls_->runsTransform(i));
  if (p.forceHybrid) program_->hybridSlot().setMode(true);
  running_ = activeSlots_;
  chained_ = false;
  for (auto& c : convolvers_) chained_ = chained_ || c->chained();
  switching_ = p.smooth;
  hybrid_ = p.forceHybrid;
  if (switching_) {
    // Windows for both periods: a change between them in the processing job only selects.
    mixer_->makeWindows(slowPeriod_, fastPeriod_, h.smooth, &program_->slot(0));
    mixer_->selectPeriod(currentPeriod_);
  } else {
    mixer_->releaseWindows();
  }
  decideThreadMode(cvls_->latency(), cvls_->gpuUsed());
  convolverWork([&] {
    for (auto& c : convolvers_) c->reset();
    return true;
  });
  return true;
}

void CorePrcs::readjust() {
  if (!program_->loaded) return;
  // Nothing runs on the convolvers while they are set up again; a failed adjustment leaves the
  // engine silent until a later one succeeds.
  running_ = 0;
  switching_ = false;
  hybrid_ = false;
  bool ok = false;
  try {
    ok = setUpConvolvers();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    running_ = 0;
    CoreLogr::error(CoreStrg("optimization adjustment failed"), 1);
  }
}

int32_t CorePrcs::programGranularity() const {
  // The variants the adjustment will choose for this program (before its kernels are read, so
  // a short-kernel slot counts with its requested variant: that can only raise the value).
  const CoreCnvl& c0 = *convolvers_[0];
  const CoreCapr& caps = c0.capabilities();
  auto resolved = [&](int32_t v) -> int32_t {
    if (!CoreVrnt::valid(v)) return CoreVrnt::kDefaultTimeDomain;
    if (CoreVrnt::available(caps, v)) return v;
    if (!CoreVrnt::row(v).transform) return CoreVrnt::kDefaultTimeDomain;
    const int32_t f = c0.fallback();
    return CoreVrnt::acceptsFrequencyDomain(caps, f) ? f : CoreVrnt::kDefaultFrequencyDomain;
  };
  const int32_t T = cvls_->timeDomain();
  const bool transformT = CoreVrnt::valid(T) && CoreVrnt::row(T).transform;
  int32_t granularity = CoreVrnt::row(resolved(T)).granularity;
  const CoreProg::Header& h = program_->header;
  bool frequencyDomain = h.forceOt2 || h.forceHybrid || master_.lTimeD < 1;
  for (int32_t i = 0; i < program_->slotsRead && i < program_->harmonicSlots(); ++i)
    frequencyDomain = frequencyDomain || program_->slot(i).secondSet;
  if (!transformT && frequencyDomain)
    granularity = std::max(granularity, CoreVrnt::row(resolved(cvls_->frequencyDomain())).granularity);
  return std::max(granularity, 1);
}

int32_t CorePrcs::programRateMicros() const {
  const int32_t own = program_ && program_->loaded ? program_->header.programRate : -1;
  return own >= 1 ? own : master_.programRate;
}

void CorePrcs::loadLocationCommand(int32_t n) {
  if (bootFailed_) n = 0;
  if (n < 0 || n >= CoreLibr::kLocations) return;
  ProgramGuard program(*this);  // the load and the location it makes current go together
  loadProgram(n);
  currentLocation_ = n;
  library_->setCurrentLocation(n);
  modified_ = true;
}

void CorePrcs::storeRunningProgram() {
  const int32_t n = currentLocation_;
  if (fallback_ || !program_->loaded || !library_->used(n)) return;
  // The running program's edits go into its document, and that into its location.
  CoreXmld document;
  CoreXnod* root = document.parseText(library_->programText(n));
  if (!root) return;
  CorePfmt::write(*program_, root);
  library_->storeProgram(n, document.serialize(false, false), false);
}
