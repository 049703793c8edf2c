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

int32_t toInt(double v) {
  if (!std::isfinite(v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

CorePrcs::CorePrcs(CorePool* pool, const CoreStrg& codeFolder, int32_t sampleRate, CoreBlnk* blink,
                   const CoreStrg& moduleName, CoreFsys* fsys, const CoreStrg& masterText)
    : pool_(pool),
      codeFolder_(codeFolder),
      moduleName_(moduleName),
      blink_(blink),
      fsys_(fsys),
      engineRate_(sampleRate),
      hostRate_(sampleRate),
      processingLock_(std::make_unique<CoreSpin>()),
      jobLock_(std::make_unique<CoreSpin>()) {
  try {
    construct(masterText);
  } catch (...) {
    failed_ = true;
    CoreLogr::error(CoreStrg("CorePrcs construction failed"), 1);
  }
}

CorePrcs::~CorePrcs() {
  shutDown();
  if (threaded_ && !failed_) {
    requestStop();
    join();
  }
  // The convolvers read the program's kernels; the program's kernels are registered and live in
  // the kernel memory: convolvers first, then the program, the registry and the memory.
  cvls_.reset();
  convolvers_.clear();
  bridge_.reset();
  mixer_.reset();
  program_.reset();
  library_.reset();
  ownRegistry_.reset();
  kernelMemory_.reset();
  files_.reset();
  initFiles_.reset();
  if (!pool_) return;
  if (chunkBlock_) pool_->release(chunkBlock_);
  for (Pair* p : {&inRing_, &outRing_, &bypassRing_, &sideRing_, &inBlock_, &wetBlock_,
                  &work_, &scratch_}) {
    if (p->l) pool_->release(p->l);
    if (p->r) pool_->release(p->r);
  }
}

void CorePrcs::construct(const CoreStrg& masterText) {
  // Master settings: defaults, file (or the given text), installer merge, derived values.
  master_.read(codeFolder_, moduleName_, masterText, engineRate_);
  CoreLogr::setFolder(master_.dataFolder());
  CoreLogr::setLevel(static_cast<int16_t>(master_.debugLevel));
  master_.dump(engineRate_);
  CoreLogr::trace(CoreStrg("DELAY COMPENSATION:") + CoreStrg(master_.delayCompensation), 0, 3);
  hostBlockSize_ = master_.threadsMinDim;

  // A data path that names an archive is loaded into the archive manager; its folder becomes the
  // manager's base folder. A data path that is a plain folder loads nothing.
  if (master_.dataPathGiven && fsys_) {
    fsys_->setBaseFolder(master_.dataPath.folder());
    fsys_->loadArchive(master_.dataPath, CoreStrg("0"), false, nullptr);
  }

  if (master_.ippThreads > 0) CoreSigp::setNumThreads(master_.ippThreads);

  chunkBlock_ = static_cast<char*>(pool_->allocate(CorePool::kChar, kChunkBytes, "PRCS"));
  CoreLibr::Folders folders;
  folders.dataFolder = master_.dataFolder();
  folders.alternatives = master_.alternativeDataPaths;
  folders.setupFolder = master_.dataFolder() + master_.setupSubPath;
  folders.programFolder = master_.dataFolder() + master_.programSubPath;
  folders.vectorFolder = master_.dataFolder() + master_.vectorSubPath;
  folders.cacheFolder = master_.dataFolder() + master_.cacheSubPath;
  folders.readHeaderCache = master_.cacheConfigured;
  folders.writeHeaderCache = master_.cacheConfigured;
  // Bank files come from the data archive when the data path names one, else from the setup
  // folder through the library's own manager.
  library_ = std::make_unique<CoreLibr>(pool_, folders, master_.dataPathIsFile ? fsys_ : nullptr);
  files_ = std::make_unique<CoreFsys>(pool_);
  files_->setBaseFolder(master_.dataFolder());
  initFiles_ = std::make_unique<CoreFsys>(pool_);
  initFiles_->setBaseFolder(master_.dataFolder());
  kernelMemory_ = std::make_unique<CoreMcpu>(pool_);
  ownRegistry_ = std::make_unique<CoreKreg>(pool_);
  registry_ = ownRegistry_.get();

  // Convolvers "H1" .. "Hn" and the extra one; the GPU bridge is looked for next to the plug-in.
  bridge_ = std::make_unique<CoreCubr>(codeFolder_, true);
  const CoreCapr caps = CoreCapr::detect(bridge_.get());
  engineAccount_ = std::make_unique<CoreTacc>();
  convolverAccount_ = std::make_unique<CoreTacc>();
  std::vector<CoreCnvl*> list;
  for (int32_t i = 0; i <= master_.hDimMax; ++i) {
    convolvers_.push_back(
        std::make_unique<CoreCnvl>(CoreStrg("H") + CoreStrg(i + 1), pool_, bridge_.get()));
    convolvers_.back()->setTimeAccounts(engineAccount_.get(), convolverAccount_.get());
    list.push_back(convolvers_.back().get());
  }
  cvls_ = std::make_unique<CoreCvls>(list.data(), master_.hDimMax);
  cvls_->setDefaults(static_cast<int16_t>(master_.oTimeD), static_cast<int16_t>(master_.oFreqD));
  cvls_->setCapabilities(caps);
  cvls_->validateFrequencyDomain();
  master_.oFreqD = cvls_->frequencyDomain();
  capability_ = caps.gpu ? bridge_->version() : CoreStrg("N/A");
  mixer_ = std::make_unique<CoreKmix>(pool_);
  program_ = std::make_unique<CoreProg>(pool_, master_.hDimMax, engineRate_, blink_);
  program_->mixer = mixer_.get();
  makeAudioPath();
  threaded_ = master_.threads > 0;
  decideThreadMode(dsp_, false);
  if (threaded_) start();
}

// ---- programs --------------------------------------------------------------------------------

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

void CorePrcs::setStatus(const CoreStrg& text) {
  CoreSpin::Guard g(*statusLock_);
  status_ = text;
}

CoreStrg CorePrcs::statusLine() const {
  CoreSpin::Guard g(*statusLock_);
  return status_;
}

bool CorePrcs::loadProgram(int32_t location, bool pause) {
  if (failed_ || shutDown_) return false;
  const bool wasStopped = stopped_.get();
  if (!pause) {
    CoreSpin::Guard bypass(*bypassLock_);
    stopped_.set(true);
  }
  bool loaded;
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
    loaded = loadLocation(location);
    if (!loaded && location != 0) {
      loaded = loadLocation(0);
      fallback_ = true;
    }
    if (loaded) setLatency(program_->largestOffset);
    updateSideChain();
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
  try {
    const CoreStrg file = library_->fileName(location, false);
    if (file == "0" || file.trim().empty()) throw CoreAnsx("");
    loadTrace(init ? "file-system manager starts (INIT)" : "file-system manager starts");
    CoreStrg folder;
    if (!CoreFsys::locate(master_.dataFolder(), master_.alternativeDataPaths, file, &folder)) {
      CoreLogr::fileError(file, 1);
      throw CoreAnsx("");
    }
    const bool packed = endsWithNoCase(file, ".KRP");
    if (packed) {
      loadTrace(init ? "file-system manager loads" : "file-system manager loads (program)");
      if (!fs.loadArchive(folder + file, CoreStrg("0"), false)) throw CoreAnsx("");
    }
    // Loose programs read their kernel files from the folder the program was found in.
    fs.setBaseFolder(packed ? folder : (folder + file).folder());
    loadTrace("files checked");
    const CoreStrg text = library_->programText(location);
    if (text == "0") throw CoreAnsx("");
    const CoreStrg vector = library_->vectorFileName(location, false);
    if (packed && vector != "0" && !vector.trim().empty()) {
      loadTrace(init ? "file-system manager loads" : "file-system manager loads (vector)");
      CoreStrg path = folder + vector;
      if (!fs.loadArchive(path, CoreStrg("0"), true)) {
        // Libraries moved between installations keep their vector archives in the vector
        // folder instead of the program folder: try once with the one folder for the other.
        std::string moved = path.text();
        const std::string from = master_.programSubPath.text();
        const size_t at = from.empty() ? std::string::npos : moved.find(from);
        if (at == std::string::npos) {
          CoreLogr::fileError(path, 1);
          throw CoreAnsx("");
        }
        moved.replace(at, from.size(), master_.vectorSubPath.text());
        if (!fs.loadArchive(CoreStrg(moved.c_str()), CoreStrg("0"), true)) {
          CoreLogr::fileError(CoreStrg(moved.c_str()), 1);
          throw CoreAnsx("");
        }
      }
      loadTrace("files checked");
    }
    CoreXmld document;
    const CoreXnod* root = document.parseText(text);
    if (root) {
      loadTrace("loader starts");
      CoreLogr::trace(text, 0, 7);
      read = readProgram(root, init, fs);
    }
  } catch (const CoreAnsx&) {
    fs.clear();
    program_->clearProgram();
    return false;
  } catch (const std::bad_alloc&) {
    fs.clear();
    program_->clearProgram();
    return false;
  }
  // The kernels have been built from the cached ".WAV" items: their bytes are not needed now.
  fs.release(CoreStrg(".WAV"));
  if (!read) return false;
  loadTrace("buffers allocation starts");
  setUpAfterRead();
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
  int32_t slots = program_->slotsRead;
  if (master_.hDim >= 1) slots = std::min(slots, master_.hDim);
  if (h.hDim >= 1) slots = std::min(slots, h.hDim);
  activeSlots_ = slots;
  program_->activeSlots = slots;
  configureProgramPath(master_.lookAheadSamples);
  applyProgramRate(h.programRate >= 1 ? h.programRate : master_.programRate);
  if (!setUpConvolvers()) throw CoreAnsx("");
  CoreLogr::trace(CoreStrg("name: ") + h.name, 0, 2);
  setStatus(h.name);
}

CoreCnvl* CorePrcs::convolver(int32_t i) const {
  if (i < 0 || i >= static_cast<int32_t>(convolvers_.size())) return nullptr;
  return convolvers_[static_cast<size_t>(i)].get();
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

// ---- audio path ------------------------------------------------------------------------------

namespace {

constexpr const char* kAudioTag = "PRCS";
constexpr double kTrimUnit = 65463.61740672747;

}  // namespace

void CorePrcs::makeAudioPath() {
  dsp_ = master_.dspBuffer;
  block_ = dsp_;
  // The ring must hold the whole delay plus a block in flight on each side; a configured ring
  // shorter than that is lengthened rather than letting the indices overrun each other.
  const int64_t needed = int64_t{master_.delayCompensation} + 2LL * master_.processingBuffer +
                         master_.lookAheadSamples + 4LL * dsp_;
  ringLength_ = std::max(master_.workBuffer, CoreMstr::roundUpPowerOfTwo(needed));
  if (ringLength_ != master_.workBuffer)
    CoreLogr::trace(CoreStrg("WORKBUFFER raised to ") + CoreStrg(ringLength_), 0, 2);
  ringMask_ = ringLength_ - 1;
  // Rings start silent: pool memory comes uninitialised, and the stopped path plays the bypass
  // ring from the first call on.
  auto pair = [&](Pair& p, int32_t n) {
    p.l = pool_->allocateAs<double>(CorePool::kReal64, n, kAudioTag);
    p.r = pool_->allocateAs<double>(CorePool::kReal64, n, kAudioTag);
    std::memset(p.l, 0, sizeof(double) * static_cast<size_t>(n));
    std::memset(p.r, 0, sizeof(double) * static_cast<size_t>(n));
  };
  pair(inRing_, ringLength_);
  pair(outRing_, ringLength_);
  pair(bypassRing_, ringLength_);
  // The side-chain ring is taken only while a program listens to it (updateSideChain).
  pair(inBlock_, dsp_);
  pair(wetBlock_, dsp_);
  pair(work_, dsp_);
  pair(scratch_, dsp_);
  static const char* const names[6] = {"IN_L", "IN_R", "OUTL", "OUTR", "IN_P", "OUTP"};
  for (int32_t i = 0; i < 6; ++i)
    meters_[static_cast<size_t>(i)] =
        std::make_unique<CoreEnvf>(*pool_, CoreStrg(names[i]), false, nullptr, nullptr, nullptr,
                                   nullptr);
  tempo_ = master_.bpmDefault;
  resetAudioIndices();
  applyProgramRate(master_.programRate);
  audioReady_ = true;
}

void CorePrcs::resetAudioIndices() {
  const int32_t pb = master_.processingBuffer;
  inputWrite_ = (pb + master_.lookAheadSamples) & ringMask_;
  outputRead_ = 0;
  outputLimit_ = pb & ringMask_;
  processRead_ = pb & ringMask_;
  bypassWrite_ = master_.delayCompensation & ringMask_;
  bypassRead_ = 0;
  leftover_ = 0;
  // With no forced offset the wet signal starts unshifted (the first program load sets it).
  offsetInUse_ = master_.forceOffset > 0 ? master_.offsetSamples : 0;
  lookAheadMax_ = master_.lookAheadSamples;
}

void CorePrcs::applyProgramRate(int32_t micros) {
  auto roundUp = [&](double v) {
    int64_t n = static_cast<int64_t>(std::ceil(v));
    if (dsp_ > 1) n = (n + dsp_ - 1) / dsp_ * dsp_;
    if (n < 1) n = 1;
    return static_cast<int32_t>(std::min<int64_t>(n, 1LL << 30));
  };
  const double slow = micros > 0 ? static_cast<double>(micros) * engineRate_ / 1e6 : micros;
  slowPeriod_ = roundUp(slow);
  const int32_t quality = master_.exportAudioQuality > 0 ? master_.exportAudioQuality : 1;
  fastPeriod_ = roundUp(static_cast<double>(slowPeriod_) / quality);
  currentPeriod_ = slowPeriod_;
  countdown_ = 0;
  lastKey_ = -1;
  // New periods (a new rate, sample rate or export quality) need new cross-fade windows.
  if (switching_)
    mixer_->makeWindows(slowPeriod_, fastPeriod_, program_->header.smooth, &program_->slot(0));
  CoreLogr::trace(CoreStrg("slow PROG RATE ") + CoreStrg(slowPeriod_), 0, 2);
  CoreLogr::trace(CoreStrg("fast PROG RATE ") + CoreStrg(fastPeriod_), 0, 2);
}

void CorePrcs::setLatency(int32_t largestSlotOffset) {
  // The delay through the engine may shrink by the kernels' leading offset, but never below what
  // one processing block needs to be ready in time.
  int32_t a = std::max(0, largestSlotOffset);
  a = std::min(a, offsetInUse_ + dsp_ - block_ + 1);
  inputWrite_ = (inputWrite_ + offsetInUse_ - a) & ringMask_;
  // The processing stays the engine's look-ahead behind the input, as at the start.
  const int32_t ahead = master_.lookAheadSamples;
  const int32_t start = ((inputWrite_ - ahead) & ringMask_) / dsp_ * dsp_;
  outputLimit_ = start;
  processRead_ = start;
  leftover_ = (inputWrite_ - ahead - start) & ringMask_;
  offsetInUse_ = a;
}

void CorePrcs::stop(bool on, int32_t timeoutMs, bool clear, bool mute) {
  if (failed_) return;
  if (on != stopped_.get()) {
    if (on) {
      if (mute) bypassGain_ = 0.0;
      stopSeen_.store(false, std::memory_order_release);
      {
        CoreSpin::Guard bypass(*bypassLock_);
        stopped_.set(true);
        std::memset(bypassRing_.l, 0, sizeof(double) * static_cast<size_t>(ringLength_));
        std::memset(bypassRing_.r, 0, sizeof(double) * static_cast<size_t>(ringLength_));
      }
      // With mute, give the host's next call up to 200 ms to take the stopped path.
      for (int32_t waited = 0; mute && waited < 200 && !stopSeen_.load(); ++waited)
        CoreTime::sleepMs(1);
    } else {
      if (shutDown_) return;  // released convolvers never run again
      bypassGain_ = 1.0;
      if (timeoutMs > 0) {
        processingLock_->timedAcquire(timeoutMs);
        jobLock_->timedAcquire(timeoutMs);
      } else {
        processingLock_->acquire();
        jobLock_->acquire();
      }
      stopped_.set(false);
      if (clear) clearAudioState();
      jobLock_->release();
      processingLock_->release();
    }
  }
  notStarted_.set(on);
}

void CorePrcs::clearAudioState() {
  if (failed_ || !audioReady_ || bootPending_.get() || stopped_.get()) return;
  auto zero = [&](Pair& p, int32_t n) {
    std::memset(p.l, 0, sizeof(double) * static_cast<size_t>(n));
    std::memset(p.r, 0, sizeof(double) * static_cast<size_t>(n));
  };
  zero(inRing_, ringLength_);
  zero(outRing_, ringLength_);
  {
    CoreSpin::Guard bypass(*bypassLock_);  // the stopped path may be reading it
    zero(bypassRing_, ringLength_);
  }
  if (sideRing_.l) zero(sideRing_, ringLength_);
  for (auto& c : convolvers_) c->reset();
}

void CorePrcs::configureProgramPath(int32_t maxLookAheadSamples) {
  const CoreProg::Header& h = program_->header;
  feedbackOn_ = h.feedbackFactor > 0.0;
  dryOn_ = h.gainDryFactor != 0.0;
  int32_t ahead = 0;
  if (h.lookAhead > 0)
    ahead = static_cast<int32_t>(static_cast<int64_t>(engineRate_) * h.lookAhead / 1000000);
  lookAheadMax_ = std::clamp(ahead, 0, std::max(0, maxLookAheadSamples));
  lookAheadCurrent_ = lookAheadMax_;
}

bool CorePrcs::takeTickRan() {
  if (!jobLock_->tryAcquire()) return false;
  const bool ran = tickRan_;
  tickRan_ = false;
  jobLock_->release();
  return ran;
}

double CorePrcs::meterOutput(int32_t i) const {
  if (i < 0 || i >= 6 || !meters_[static_cast<size_t>(i)]) return 0.0;
  return meters_[static_cast<size_t>(i)]->output();
}

bool CorePrcs::refreshReadings() {
  const bool taken = metersRefreshed_.exchange(false);
  if (failed_ || bootPending_.get()) return taken;
  const bool lit = overload_.get();
  displayedOverload_.store(lit);
  if (lit && CoreTime::days() - overloadDays_.load() > master_.refreshOverflowDays) {
    overload_.set(false);
    displayedOverload_.store(false);
  }
  displayedStopped_.store(stopped_.get());
  if (jobLock_->tryAcquire()) {
    for (int32_t i = 0; i < 8; ++i)
      indicators_[static_cast<size_t>(i)].store(program_->userControl(i).indicator());
    if (taken) {
      for (int32_t i = 0; i < 4; ++i) {
        const double level = meters_[static_cast<size_t>(i)]->output();
        double db = std::isnormal(level) && level > 0.0 ? 20.0 * std::log10(level) : -192.64;
        if (db < -192.64) db = -192.64;
        meterDb_[static_cast<size_t>(i)].store(db);
      }
    }
    jobLock_->release();
  } else {
    // The job is running: the states stored for each control's active slot, the last levels.
    for (int32_t i = 0; i < 8; ++i) {
      CoreUctl& c = program_->userControl(i);
      indicators_[static_cast<size_t>(i)].store(c.lastIndicator(c.activeSlot()));
    }
  }
  return taken;
}

double CorePrcs::meterLevelDb(int32_t i) const {
  return i >= 0 && i < 4 ? meterDb_[static_cast<size_t>(i)].load() : -192.64;
}

int16_t CorePrcs::indicatorState(int32_t i) const {
  return i >= 0 && i < 8 ? indicators_[static_cast<size_t>(i)].load() : 0;
}

void CorePrcs::writeAudioLog() {
  const int32_t period = pendingRateLog_.exchange(0);
  if (period > 0) CoreLogr::trace(CoreStrg("actual PROG RATE ") + CoreStrg(period), 0, 2);
}

void CorePrcs::selectProgramRate(int32_t processLevel) {
  // Offline rendering (level 4) ticks at the fast period; so does every level with the fixed
  // quality on, real-time playback included.
  const int32_t key = master_.fixedQuality != 0 ? 4 : processLevel;
  if (rateChanged_ || key == lastKey_) return;
  lastKey_ = key;
  const int32_t chosen = key == 4 ? fastPeriod_ : slowPeriod_;
  if (chosen != currentPeriod_) rateChanged_ = true;
  currentPeriod_ = chosen;
  pendingRateLog_.store(chosen, std::memory_order_relaxed);
}

double CorePrcs::trimCompensation(double trimValue) {
  const double c = trimValue * kTrimUnit;
  return (c == 0.0 || !std::isnormal(c)) ? 1.0 : c;
}

void CorePrcs::updateGains() {
  const CoreProg::Header& h = program_->header;
  inputGain_ = 2.0 * program_->userControl(CoreUctl::kGainIn).getNormalized(false) * h.gainPadIn;
  if (!h.gainPadInTrimSource.empty())
    inputGain_ *= trimCompensation(program_->trimInControl().value());
  userOutputGain_ = 2.0 * program_->userControl(CoreUctl::kGainOut).getNormalized(false);
  outputGain_ = h.gainPadOut;
  if (!h.gainPadOutTrimSource.empty())
    outputGain_ /= trimCompensation(program_->trimOutControl().value());
  lastInputGain_ = inputGain_;
  lastUserOutputGain_ = userOutputGain_;
}

int32_t CorePrcs::inputRoom() const {
  // Everything from the oldest sample still read (the dry path's offset behind the output read
  // index) up to the write index is in use.
  const int32_t used = (inputWrite_ - outputRead_) & ringMask_;
  const int32_t room = ringLength_ - used - offsetInUse_ - dsp_;
  return room > 0 ? room : 0;
}

CorePrcs::JobParams CorePrcs::takeJob(int32_t samples) {
  JobParams job;
  job.start = processRead_;
  job.samples = samples;
  job.period = currentPeriod_;
  job.rateChanged = rateChanged_;
  job.outputGain = outputGain_;
  job.userOutputGain = userOutputGain_;
  job.tempo = tempo_;
  rateChanged_ = false;
  processRead_ = (processRead_ + samples) & ringMask_;
  return job;
}

void CorePrcs::handJob(const JobParams& job, bool toThread) {
  // The caller holds the job lock. The processing thread releases it when the job is done, so
  // whoever takes it next waits for the end of that job.
  if (toThread) {
    job_ = job;
    jobType_.store(kJobProcess, std::memory_order_release);
    jobEvent_.set();
    return;
  }
  runJob(job);
  jobLock_->release();
}

void CorePrcs::waitForOutput(int32_t frames) {
  for (;;) {
    int32_t ready;
    {
      CoreSpin::Guard indices(*ringIndexLock_);
      ready = (outputLimit_ - outputRead_) & ringMask_;
    }
    if (ready >= frames || stopRequested()) return;
    CoreTime::sleepMs(1);
  }
}

void CorePrcs::body() {
  CoreFpmd::setThreadAudioModes();
  while (!stopRequested()) {
    if (!jobEvent_.waitFor(1)) continue;
    jobEvent_.reset();
    const int32_t type = jobType_.load(std::memory_order_acquire);
    if (type == kJobProcess)
      runJob(job_);
    else
      runOneJob(type, jobIndex_.load(std::memory_order_acquire));
    jobType_.store(kJobNone, std::memory_order_release);
    jobLock_->release();
  }
  bodyEnded_.store(true);
  CoreLogr::trace(CoreStrg("CorePrcs thread died"), 0, 7);
}

// ---- convolver operations and the thread's jobs ----------------------------------------------

bool CorePrcs::routesJobs() const {
  return threaded_ && !suspended() && !stopRequested() && !bodyEnded_.load();
}

void CorePrcs::runOneJob(int32_t type, int32_t index) {
  CoreCnvl* c = convolver(index);
  try {
    switch (type) {
      case kJobCreatePlan: jobFailed_.store(!(c && CoreVrnt::createPlan(*c))); break;
      case kJobDestroyPlan:
        if (c) CoreVrnt::destroyPlan(*c);
        break;
      case kJobUnloadKernel:
        if (c) CoreVrnt::unloadKernel(*c);  // only a loaded kernel is unloaded; clears the mark
        break;
      case kJobLoadKernel: jobFailed_.store(!(c && CoreVrnt::loadStored(*c))); break;
      case kJobReleaseBridge:
        if (bridge_) bridge_->unload();
        break;
      case kJobConvolverWork:
        convolverWorkResult_ = convolverWork_ && convolverWork_(convolverWorkContext_);
        break;
      default: break;
    }
  } catch (...) {
    // Nothing leaves the processing thread: the failure is the job's answer.
    jobFailed_.store(true);
    convolverWorkResult_ = false;
  }
}

void CorePrcs::runSynchronousJob(int32_t type, int32_t index) {
  if (!routesJobs()) {
    runOneJob(type, index);
    return;
  }
  // The caller holds the job lock; the processing thread releases it when the job is done.
  jobIndex_.store(index, std::memory_order_release);
  jobType_.store(type, std::memory_order_release);
  jobEvent_.set();
  for (;;) {
    if (jobLock_->tryAcquire()) return;
    if (bodyEnded_.load()) {
      // The thread ended without taking the job (it was being stopped): the lock is still the
      // caller's, and the job runs here.
      if (jobLock_->tryAcquire()) return;
      if (jobType_.exchange(kJobNone) == type) runOneJob(type, index);
      return;
    }
    CoreTime::sleepMs(1);
  }
}

template <typename F>
bool CorePrcs::convolverWork(F&& work) {
  if (!routesJobs()) return static_cast<bool>(work());
  using W = std::remove_reference_t<F>;
  convolverWork_ = [](void* w) { return static_cast<bool>((*static_cast<W*>(w))()); };
  convolverWorkContext_ = const_cast<void*>(static_cast<const void*>(std::addressof(work)));
  convolverWorkResult_ = false;
  runSynchronousJob(kJobConvolverWork, 0);
  convolverWork_ = nullptr;
  convolverWorkContext_ = nullptr;
  return convolverWorkResult_;
}

int32_t CorePrcs::setUpConvolver(int32_t i, int16_t variant, const CoreCnvl::Dims& dims) {
  CoreCnvl* c = convolver(i);
  if (!c) return 0;
  jobFailed_.store(false);
  runSynchronousJob(kJobUnloadKernel, i);
  runSynchronousJob(kJobDestroyPlan, i);
  runSynchronousJob(kJobNone, i);
  const int32_t step =
      CoreVrnt::select(*c, variant, dims.block, dims.kernel, dims.transform, dims.fdBlock,
                       dims.fdKernel);
  if (step < 1) return 0;
  runSynchronousJob(kJobCreatePlan, i);
  runSynchronousJob(kJobNone, i);
  return jobFailed_.load() ? 0 : step;
}

void CorePrcs::releaseConvolver(int32_t i) {
  CoreCnvl* c = convolver(i);
  if (!c) return;
  runSynchronousJob(kJobUnloadKernel, i);
  runSynchronousJob(kJobDestroyPlan, i);
  runSynchronousJob(kJobNone, i);
  CoreVrnt::release(*c);  // routine copies and rings: plan and kernel are gone already
}

void* CorePrcs::loadConvolverKernel(int32_t i, const void* kernelL, const void* kernelR,
                                    uint8_t* changed, void* chainBuffer, int16_t chainMode,
                                    int32_t chainLength) {
  CoreCnvl* c = convolver(i);
  if (!c) return nullptr;
  jobFailed_.store(false);
  CoreVrnt::setKernel(*c, kernelL, kernelR, changed);
  CoreVrnt::storeLoad(*c, chainBuffer, chainMode, chainLength);
  runSynchronousJob(kJobLoadKernel, i);
  runSynchronousJob(kJobNone, i);
  return jobFailed_.load() ? nullptr : c->chainBuffer();
}

void CorePrcs::shutDown() {
  if (failed_ || shutDown_.exchange(true)) return;
  if (!stopped_.get()) stop(true, 2000, false, false);
  // A lock still held after 2000 ms is taken anyway. It is then not released either: its holder
  // (a host call or a job that never ended) gives it back itself.
  const int32_t processingForced = processingLock_->forced();
  processingLock_->timedAcquire(2000);
  const bool processingTaken = processingLock_->forced() == processingForced;
  const int32_t jobForced = jobLock_->forced();
  jobLock_->timedAcquire(2000);
  const bool jobTaken = jobLock_->forced() == jobForced;
  if (!jobTaken && threaded_) {
    // The processing thread is still inside a job: it ends after that one, and the rest of its
    // work runs here.
    requestStop();
    join();
  }
  running_ = 0;
  switching_ = false;
  hybrid_ = false;
  chained_ = false;
  for (int32_t i = 0; i < static_cast<int32_t>(convolvers_.size()); ++i) releaseConvolver(i);
  if (routesJobs()) runSynchronousJob(kJobReleaseBridge, 0);
  if (jobTaken) jobLock_->release();
  if (processingTaken) processingLock_->release();
  if (threaded_) {
    requestStop();
    join();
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

void CorePrcs::updateSideChain() {
  const bool wanted = sideChainPermission_.load() && program_->loaded && program_->evf(4).active();
  if (wanted == sideChainActive_.load()) return;
  if (wanted) {
    try {
      double* l = pool_->allocateAs<double>(CorePool::kReal64, ringLength_, kAudioTag);
      double* r = pool_->allocateAs<double>(CorePool::kReal64, ringLength_, kAudioTag);
      if (!l || !r) {
        if (l) pool_->release(l);
        if (r) pool_->release(r);
        CoreLogr::error(CoreStrg("side chain not allocated"), 1);
        return;
      }
      std::memset(l, 0, sizeof(double) * static_cast<size_t>(ringLength_));
      std::memset(r, 0, sizeof(double) * static_cast<size_t>(ringLength_));
      sideRing_.l = l;
      sideRing_.r = r;
      sideChainActive_.store(true);
    } catch (...) {
      CoreLogr::error(CoreStrg("side chain not allocated"), 1);
    }
    return;
  }
  sideChainActive_.store(false);
  pool_->release(sideRing_.l);
  pool_->release(sideRing_.r);
  sideRing_ = Pair{};
}

int32_t CorePrcs::programRateMicros() const {
  const int32_t own = program_ && program_->loaded ? program_->header.programRate : -1;
  return own >= 1 ? own : master_.programRate;
}

void CorePrcs::decideThreadMode(int32_t latency, bool gpuInUse) {
  latency_ = latency > 0 ? latency : dsp_;
  if (gpuInUse)
    threadMode_ = threaded_;
  else if (threaded_)
    threadMode_ = (master_.autoThread ? hostBlockSize_ : master_.threadsMinDim) < latency_;
  else
    threadMode_ = false;
  block_ = threadMode_ ? dsp_ : std::min(latency_, dsp_);
}

void CorePrcs::readLoadMeters() {
  CoreSpin::Guard load(*loadLock_);
  double perSample = loadSamples_ > 0 ? loadMs_ / static_cast<double>(loadSamples_) / 1000.0 : 0.0;
  if (perSample * engineRate_ >= 1.0) perSample = 0.0;  // slower than real time
  loadPerSample_.store(perSample, std::memory_order_relaxed);
  loadMs_ = 0.0;
  loadSamples_ = 0;
}

void CorePrcs::sleepForLoad(int32_t samples) {
  // The host thread spends as long as the processing would have taken on it, so a host that
  // measures its thread's load sees the plug-in's real cost.
  if (program_->header.invisibleThread || master_.noDrop || !threadMode_) return;
  const int64_t ms = static_cast<int64_t>(loadPerSample() * 1000.0 * samples);
  if (ms > 0) CoreTime::sleepMs(ms);
}

void CorePrcs::runJob(const JobParams& job) {
  const auto began = std::chrono::steady_clock::now();
  if (job.rateChanged) {
    // The new period starts with a tick at once; its cross-fade windows were made beforehand.
    if (switching_) mixer_->selectPeriod(job.period);
    countdown_ = 0;
  }
  muted_ = false;
  const int32_t samples = job.samples;
  int32_t position = job.start;
  // The job runs in pieces of at most one processing block (DSPBUFFER) that never span a tick:
  // the ticks fall at fixed positions of the stream whatever the host's blocks were. Every piece
  // is a whole number of the convolvers' largest step.
  for (int32_t done = 0; done < samples;) {
    // Feedback is decided before a tick falls: a tick clears the overload mark of the block
    // before, which must still keep that block's output out of the input.
    const bool feedback = feedbackOn_ && !overloadInBlock_;
    const double feedbackGain = feedbackGain_;
    while (countdown_ < 1) {
      countdown_ += job.period;
      applyMidi(job.period);
      programTick(job);
    }
    int32_t n = std::min(samples - done, dsp_);
    if (countdown_ < n) n = static_cast<int32_t>(countdown_);
    n = std::max(block_, n / block_ * block_);
    // Feedback: the output of one processing block earlier, unless that went into overload.
    if (feedback) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t u = (position + i) & ringMask_;
        const int32_t earlier = (u - dsp_) & ringMask_;
        inRing_.l[u] -= outRing_.l[earlier] * feedbackGain;
        inRing_.r[u] -= outRing_.r[earlier] * feedbackGain;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t u = (position + i) & ringMask_;
      inBlock_.l[i] = inRing_.l[u];
      inBlock_.r[i] = inRing_.r[u];
    }
    convolve(inBlock_.l, inBlock_.r, wetBlock_.l, wetBlock_.r, n);
    finishBlock(job, position, n);
    countdown_ -= n;
    position = (position + n) & ringMask_;
    done += n;
  }
  {
    CoreSpin::Guard indices(*ringIndexLock_);
    outputLimit_ = (outputLimit_ + samples) & ringMask_;
  }
  applyMidi(-1);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  CoreSpin::Guard load(*loadLock_);
  loadMs_ += ms;
  loadSamples_ += samples;
}

void CorePrcs::programTick(const JobParams& job) {
  program_->tick(true, static_cast<double>(job.period), level_, job.tempo);
  ++ticks_;
  tickRan_ = true;
  const CoreProg::Header& h = program_->header;
  // The path's own controls follow their sources once per tick.
  program_->trimInControl().evaluate();
  program_->trimOutControl().evaluate();
  feedbackGain_ = h.feedbackFactor * program_->feedbackControl().evaluate();
  dryGain_ = h.gainDryFactor * program_->dryControl().evaluate() * job.userOutputGain;
  const double ahead = program_->lookAheadControl().evaluate();
  if (lookAheadMax_ > 0) {
    const double v = ahead * lookAheadMax_;
    lookAheadCurrent_ = std::clamp(static_cast<int32_t>(v), 0, lookAheadMax_);
  }
  static constexpr int32_t entries[6] = {CoreSrct::kInL,  CoreSrct::kInR, CoreSrct::kOutL,
                                         CoreSrct::kOutR, CoreSrct::kInP, CoreSrct::kOutP};
  for (int32_t i = 0; i < 6; ++i) {
    CoreEnvf& m = *meters_[static_cast<size_t>(i)];
    m.step();
    program_->sources().publishUnipolar(entries[i], m.output());
  }
  overloadInBlock_ = false;
}

void CorePrcs::convolve(const double* inL, const double* inR, double* wetL, double* wetR,
                        int32_t n) {
  // Chained convolvers share one accumulator: within every step each member must run in turn,
  // so a chain is fed one largest step at a time.
  if (chained_ && n > block_) {
    for (int32_t at = 0; at < n; at += block_)
      convolveSteps(inL + at, inR + at, wetL + at, wetR + at, std::min(block_, n - at));
    return;
  }
  convolveSteps(inL, inR, wetL, wetR, n);
}

void CorePrcs::convolveSteps(const double* inL, const double* inR, double* wetL, double* wetR,
                             int32_t n) {
  if (running_ <= 0) {
    // No program loaded: no harmonic convolver runs and the wet signal is silent.
    std::memset(wetL, 0, sizeof(double) * static_cast<size_t>(n));
    std::memset(wetR, 0, sizeof(double) * static_cast<size_t>(n));
    return;
  }
  CoreCnvl& first = *convolvers_[0];
  CoreCnvl& extra = *convolvers_[static_cast<size_t>(master_.hDimMax)];
  if (switching_) {
    // Slot 0 cross-fades its two kernel sets; the harmonics above it add their powers.
    first.runFadeBlock(true, inL, inR, wetL, wetR, first.kernelLeft(), first.kernelRight(),
                       work_.l, work_.r, scratch_.l, scratch_.r, mixer_->writingWindow(),
                       mixer_->counter(), n, mixer_->windowLength());
    extra.runFadeBlock(false, inL, inR, wetL, wetR, extra.kernelLeft(), extra.kernelRight(),
                       work_.l, work_.r, scratch_.l, scratch_.r, mixer_->addingWindow(),
                       mixer_->counter(), n, mixer_->windowLength());
    for (int32_t k = 1; k < running_; ++k) {
      CoreCnvl& c = *convolvers_[static_cast<size_t>(k)];
      c.runChained(false, inL, inR, wetL, wetR, c.kernelLeft(), c.kernelRight(), work_.l,
                   work_.r, scratch_.l, scratch_.r, n);
    }
    return;
  }
  if (hybrid_) {
    for (int32_t k = 0; k < running_; ++k) {
      CoreCnvl& c = *convolvers_[static_cast<size_t>(k)];
      c.runChainedTwoFlag(k == 0, k == 0, inL, inR, wetL, wetR, c.kernelLeft(), c.kernelRight(),
                          work_.l, work_.r, scratch_.l, scratch_.r, n);
    }
    // The hybrid convolver runs the first harmonic's tail on the plain input.
    extra.runChainedTwoFlag(true, false, inL, inR, wetL, wetR, extra.kernelLeft(),
                            extra.kernelRight(), work_.l, work_.r, scratch_.l, scratch_.r, n);
    return;
  }
  if (running_ == 1) {
    first.runBlock(inL, inR, wetL, wetR, first.kernelLeft(), first.kernelRight(), n);
    return;
  }
  for (int32_t k = 0; k < running_; ++k) {
    CoreCnvl& c = *convolvers_[static_cast<size_t>(k)];
    c.runChained(k == 0, inL, inR, wetL, wetR, c.kernelLeft(), c.kernelRight(), work_.l, work_.r,
                 scratch_.l, scratch_.r, n);
  }
}

void CorePrcs::finishBlock(const JobParams& job, int32_t position, int32_t n) {
  const double outputGain = job.outputGain;
  const double userOutputGain = job.userOutputGain;
  const double threshold = master_.protectionLevel;
  double* wetL = wetBlock_.l;
  double* wetR = wetBlock_.r;
  double* outL = scratch_.l;  // the convolvers are done with their scratch blocks
  double* outR = scratch_.r;
  // Gains, dry signal and the overload protection, sample by sample.
  bool clipped = false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t u = (position + i) & ringMask_;
    wetL[i] *= outputGain;
    wetR[i] *= outputGain;
    double yl = wetL[i] * userOutputGain;
    double yr = wetR[i] * userOutputGain;
    if (dryOn_) {
      const int32_t d = (u - offsetInUse_) & ringMask_;
      yl += inRing_.l[d] * dryGain_;
      yr += inRing_.r[d] * dryGain_;
    }
    const double peak = std::max(std::fabs(yl), std::fabs(yr));
    if (peak > 1.0) clipped = true;
    // Anything above the protection threshold silences the rest of the job, this sample included.
    if (peak > threshold || !(peak == peak)) muted_ = true;
    if (muted_) yl = yr = 0.0;
    outRing_.l[u] = yl;
    outRing_.r[u] = yr;
    outL[i] = yl;
    outR[i] = yr;
  }
  if (n > 0) level_ = outL[n - 1];
  // The indicator and the time it was lit, once per block rather than per clipped sample.
  if (clipped) {
    overloadInBlock_ = true;
    if (!overload_.get()) overload_.set(true);
    overloadDays_.store(CoreTime::days(), std::memory_order_relaxed);
  }
  // The program's followers hear the input the look-ahead ahead and the wet pair.
  bool anyFollower = false;
  for (int32_t k = 0; k < 4; ++k) anyFollower = anyFollower || program_->evf(k).active();
  if (anyFollower) {
    double* aheadL = work_.l;
    double* aheadR = work_.r;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t a = (position + i + lookAheadCurrent_) & ringMask_;
      aheadL[i] = inRing_.l[a];
      aheadR[i] = inRing_.r[a];
    }
    for (int32_t k = 0; k < 4; ++k) {
      CoreEnvf& f = program_->evf(k);
      if (!f.active()) continue;
      for (int32_t i = 0; i < n; ++i) f.pushFeeds(aheadL[i], aheadR[i], wetL[i], wetR[i]);
    }
  }
  if (sideChainActive_ && program_->evf(4).active()) {
    CoreEnvf& f = program_->evf(4);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t u = (position + i) & ringMask_;
      f.pushPair(sideRing_.l[u], sideRing_.r[u]);
    }
  }
  // The engine's meters: IN_L, IN_R, OUTL, OUTR, IN_P and OUTP.
  const double* in[2] = {inBlock_.l, inBlock_.r};
  const double* out[2] = {outL, outR};
  for (int32_t m = 0; m < 4; ++m) {
    CoreEnvf& meter = *meters_[static_cast<size_t>(m)];
    if (meter.active()) meter.pushBlock(m < 2 ? in[m] : out[m - 2], n);
  }
  CoreEnvf& inP = *meters_[4];
  if (inP.active())
    for (int32_t i = 0; i < n; ++i) inP.push(0.5 * (inBlock_.l[i] + inBlock_.r[i]));
  CoreEnvf& outP = *meters_[5];
  if (outP.active()) {
    for (int32_t i = 0; i < n; ++i) {
      double mono = 0.5 * (wetL[i] + wetR[i]);
      if (mono <= 1e-150 && mono >= -1e-150) mono = 0.0;
      outP.push(mono);
    }
  }
}

void CorePrcs::setUserControl(int32_t index, double normalized, bool liveSlot) {
  if (!program_ || index < 0 || index >= CoreUctl::kControls) return;
  CoreUctl& c = program_->userControl(index);
  const double before = c.getNormalized(false);
  c.setNormalized(normalized, liveSlot);
  if (c.getNormalized(false) != before) {
    modified_ = true;
    overload_.set(false);
  }
}

CoreStrg CorePrcs::userControlValueText(int32_t index) {
  CoreUctl& c = program_->userControl(index);
  char text[32];
  if (index >= CoreUctl::kGainIn) {
    // The gains show the level they give: 20 log10(2 x position), as the program file keeps it.
    const double p = c.getNormalized(true);
    if (p <= 0.0) return CoreStrg("-inf");
    formatCLocale(text, sizeof text, "%.1f", 20.0 * std::log10(2.0 * p));
  } else {
    formatCLocale(text, sizeof text, "%.2f", c.getRaw(true));
  }
  return CoreStrg(text);
}

void CorePrcs::midiEvent(uint32_t packed, int32_t delta) {
  if (bootPending_.get()) return;  // dropped while the boot is pending
  CoreSpin::Guard g(*midiLock_);  // the mix table and the queue, shared with the audio path
  if (delta <= 0) {
    applyMidiEvent(packed);
    return;
  }
  if (midiCount_ == kMidiQueue) {
    // A full queue makes room by applying its oldest event now rather than dropping one.
    applyMidiEvent(midi_[0].packed);
    for (int32_t i = 1; i < midiCount_; ++i) midi_[i - 1] = midi_[i];
    --midiCount_;
  }
  midi_[midiCount_++] = MidiPending{packed, delta};
}

void CorePrcs::applyMidi(int32_t period) {
  CoreSpin::Guard g(*midiLock_);
  int32_t kept = 0;
  for (int32_t i = 0; i < midiCount_; ++i) {
    MidiPending e = midi_[i];
    if (period >= 0) e.delta -= period;
    if (period < 0 || e.delta <= 0)
      applyMidiEvent(e.packed);
    else
      midi_[kept++] = e;
  }
  midiCount_ = kept;
}

void CorePrcs::applyMidiEvent(uint32_t packed) {
  if (!program_) return;
  const int32_t channel = static_cast<int32_t>(packed & 0xFF);
  const int32_t status = static_cast<int32_t>((packed >> 8) & 0xFF);
  const int32_t d1 = static_cast<int32_t>((packed >> 16) & 0xFF);
  const int32_t value = static_cast<int32_t>((packed >> 24) & 0xFF);
  for (int32_t n = 0; n < CoreProg::kMixes; ++n) {
    CoreMstr::MidiMix& m = master_.midiMix[static_cast<size_t>(n)];
    if (m.learn) {
      m.learn = false;
      m.status = status;
      m.controller = d1;
    }
    if (m.disabled || m.status != status || m.controller != d1) continue;
    midiChannel_[n] = channel + 1;
    midiValue_[n] = value;
    setUserControl(n, value / 127.0, true);
  }
}

bool CorePrcs::userControlTakenOver(int32_t index) const {
  if (!program_ || index < 0 || index >= CoreUctl::kControls) return false;
  return program_->userControl(index).activeSlot() != 0;
}

int32_t CorePrcs::tailSize() {
  if (failed_ || bootPending_.get() || stopped_.get()) return 0;
  CoreSpin::Guard processing(*processingLock_);
  return program_ && program_->loaded ? program_->largestKernel : 0;
}

CoreStrg CorePrcs::chunkText() {
  if (failed_ || bootPending_.get()) return CoreStrg("NOCHUNK");
  CoreStrg text("NOCHUNK");
  underEngineLocks([&] {
    const int32_t n = currentLocation_;
    if (!fallback_ && program_->loaded && library_->used(n)) {
      // The running program's edits go into its document, and that into its location.
      CoreXmld document;
      CoreXnod* root = document.parseText(library_->programText(n));
      if (root) {
        CorePfmt::write(*program_, root);
        library_->storeProgram(n, document.serialize(false, false), false);
      }
    }
    if (modified_ && !fallback_) text = library_->chunkText();
  });
  CoreLogr::trace(CoreStrg("getck:") + text, 0, 7);
  return text;
}

void CorePrcs::restoreChunk(const CoreStrg& text) {
  if (failed_) return;
  modified_ = true;
  if (text.trim() == "NOCHUNK") return;
  if (finishBoot()) return;  // the start could not finish: nothing is loaded
  const int32_t n = library_->takeChunk(text);
  if (n < 0) return;
  loadProgram(n);
  currentLocation_ = n;
  library_->setCurrentLocation(n);
}

// ---- start stages ----------------------------------------------------------------------------

namespace {

CoreStrg lowerCase(const CoreStrg& text) {
  std::string s = text.text();
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return CoreStrg(s.c_str());
}

uint64_t timeStamp() { return __builtin_ia32_rdtsc(); }

// First-start results that could not be saved (an installation in a read-only folder), kept for
// the life of the process per master file, so that later instances do not time the variants
// again.
struct FirstStart {
  int16_t oTimeD = 0;
};
CoreSpin& firstStartLock() {
  static CoreSpin lock;
  return lock;
}
std::map<std::string, FirstStart>& firstStarts() {
  static std::map<std::string, FirstStart> kept;
  return kept;
}
std::atomic<int32_t> gBenchmarks{0};

// Pins the calling thread to the lowest processor of the process's mask.
void pinToLowestProcessor() {
  cpu_set_t process;
  CPU_ZERO(&process);
  if (sched_getaffinity(0, sizeof process, &process) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &process)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const bool taken = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    CoreTime::sleepMs(0);
    if (taken) return;
  }
}

}  // namespace

CoreStrg CorePrcs::bootMessage() const {
  CoreSpin::Guard g(*statusLock_);
  return bootMessage_;
}

bool CorePrcs::finishBoot() {
  if (bootPending_.get()) boot(true);
  return bootPending_.get();
}

bool CorePrcs::boot(bool runAll) {
  if (failed_) return false;
  CoreSpin::Guard g(*bootLock_);
  {
    CoreSpin::Guard s(*statusLock_);
    bootMessage_ = CoreStrg("");
  }
  bootFinished_ = true;
  while (bootStage_ < 12 && !bootFailed_) {
    stop(true, 0, true, true);
    bootFirst_ = bootStage_ == 0;
    bootFinished_ = bootStage_ > 10;
    runStage(bootStage_);
    ++bootStage_;
    if (!runAll || bootFailed_) break;
  }
  return !bootFailed_;
}

void CorePrcs::runStage(int32_t stage) {
  CoreStrg message;
  auto fail = [&](const CoreStrg& text) {
    message = text;
    bootFailed_ = true;
  };
  switch (stage) {
    case 0: message = CoreStrg("BRENMOOR LOADER ver ") + CoreStrg(CoreMstr::kVersion); break;
    case 1: message = CoreStrg("DEBUG level: ") + CoreStrg(master_.debugLevel); break;
    case 2: {
      const CoreStrg name = lowerCase(master_.masterPath().fileName(false));
      if (master_.masterRead())
        message = CoreStrg("MASTER Ok (") + name + CoreStrg(")");
      else
        fail(CoreStrg("MASTER Ko: master descriptor not found (") + name + CoreStrg(")"));
      break;
    }
    case 3: {
      // Without a cache folder of its own the data folder holds the programs: nothing to delete.
      if (master_.installerPresent() && master_.cacheConfigured && !master_.cacheSubPath.trim().empty()) {
        const CoreStrg cache = master_.dataFolder() + master_.cacheSubPath;
        for (const CoreStrg& f : CoreFsys::listFolder(cache, CoreStrg("*"), CoreStrg("0")))
          std::remove(CoreFnam::resolve((cache + f).text()).c_str());
      }
      const CoreStrg rom = master_.setupRomName;
      bool read = false;
      try {
        read = library_->readBank(rom, 0, true);
      } catch (...) {
        read = false;
      }
      const CoreStrg name = lowerCase(rom);
      if (!read) {
        fail(CoreStrg("ROM MEMORY Ko: rom descriptor not found (") + name + CoreStrg(")"));
        break;
      }
      if (master_.scanBoot) {
        try {
          if (library_->writeBootListing() >= 0) library_->readBank(CoreStrg("0"), 2, false);
        } catch (...) {
        }
      }
      message = CoreStrg("ROM MEMORY Ok (") + name + CoreStrg(")");
      break;
    }
    case 4:
      underEngineLocks([&] { applyProgramRate(master_.programRate); });
      message = CoreStrg("PROGRAM MANAGER Ok ");
      break;
    case 5:
      message = CoreStrg(__builtin_cpu_supports("sse2") ? "SSE2 supported " : "SSE2 not supported ");
      break;
    case 6:
      cvls_->validateFrequencyDomain();
      master_.oFreqD = cvls_->frequencyDomain();
      if (!master_.oTimeDConfigured) {
        bool known = false;
        {
          CoreSpin::Guard g(firstStartLock());
          const auto it = firstStarts().find(master_.masterPath().str());
          if (it != firstStarts().end()) {
            master_.oTimeD = it->second.oTimeD;
            known = true;
          }
        }
        if (!known) master_.oTimeD = benchmark();
        cvls_->setDefaults(static_cast<int16_t>(master_.oTimeD), cvls_->frequencyDomain());
      }
      message = CoreStrg("CONVOLVER ENGINE Ok ");
      break;
    case 7:
      configureMeters(master_.meterType, true);
      message = CoreStrg("GRAPHICS Ok ");
      break;
    case 8: {
      if (library_->programText(0) == "0" || !loadProgram(0) || fallback_) {
        fail(CoreStrg("PROGRAM #0 Ko: INIT program not loaded"));
        break;
      }
      currentLocation_ = 0;
      library_->setCurrentLocation(0);
      const int32_t l = library_->loadAfterRead();
      if (l >= 0) {
        if (hostRate_ > 0 && hostRate_ != engineRate_) {
          underEngineLocks([&] {
            engineRate_ = hostRate_;
            program_->setSampleRate(hostRate_);
            master_.derive(hostRate_);
            applyProgramRate(master_.programRate);
          });
          CoreLogr::trace(CoreStrg("boots *rate:") + CoreStrg(hostRate_), 0, 3);
        }
        loadProgram(l);
        currentLocation_ = l;
        library_->setCurrentLocation(l);
        modified_ = true;
      }
      message = CoreStrg("PROGRAM #0 Ok (") + lowerCase(program_->header.name) + CoreStrg(")");
      break;
    }
    case 9: {
      const bool installer = master_.installerPresent();
      const bool firstStart =
          !master_.fastBootConfigured || !master_.oTimeDConfigured || !master_.dspBufferConfigured;
      if (!master_.fastBootConfigured) master_.fastBoot = true;
      if (!master_.dspBufferConfigured) {
        const int32_t b = CoreMstr::roundUpPowerOfTwo(hostBlockSize_);
        master_.dspBufferWritten = std::clamp(b, 512, 8192);
      }
      if (installer) std::remove(CoreFnam::resolve(master_.installerPath().text()).c_str());
      if (firstStart || installer) {
        // An installation that cannot be written keeps the result in memory for this process.
        if (master_.save(engineRate_)) {
          masterChanged_ = false;
        } else {
          CoreLogr::error(CoreStrg("master settings not saved: ") + master_.masterPath(), 1);
          CoreSpin::Guard g(firstStartLock());
          firstStarts()[master_.masterPath().str()].oTimeD = static_cast<int16_t>(master_.oTimeD);
        }
        master_.fastBootConfigured = true;
        master_.oTimeDConfigured = true;
        master_.dspBufferConfigured = true;
      }
      message = CoreStrg("SETTINGS Ok ");
      break;
    }
    default:  // 10, 11: start
      bootPending_.set(false);
      if (stopped_.get()) {
        bypassGain_ = 1.0;
        underEngineLocks([&] {
          stopped_.set(false);
          clearAudioState();
        });
      }
      notStarted_.set(false);
      message = CoreStrg("STARTING...");
      break;
  }
  CoreSpin::Guard s(*statusLock_);
  bootMessage_ = message;
}

int32_t CorePrcs::benchmarksRun() { return gBenchmarks.load(); }

int16_t CorePrcs::benchmark() {
  ++gBenchmarks;
  int16_t best = CoreVrnt::kDefaultTimeDomain;
  underEngineLocks([&] {
    CoreLogr::trace(CoreStrg("diagnostic starts"), 0, 3);
    pinToLowestProcessor();
    int32_t k = master_.lTimeD > 0
                    ? CoreMstr::roundUpPowerOfTwo(static_cast<int64_t>(master_.lTimeD) *
                                                  engineRate_ / 1000000)
                    : 1;
    k = std::max(k, 1);
    const int32_t w = ringLength_;
    double* inL = pool_->allocateAs<double>(CorePool::kReal64, w, "PRCS");
    double* inR = pool_->allocateAs<double>(CorePool::kReal64, w, "PRCS");
    double* outL = pool_->allocateAs<double>(CorePool::kReal64, w, "PRCS");
    double* outR = pool_->allocateAs<double>(CorePool::kReal64, w, "PRCS");
    double* kernel = pool_->allocateAs<double>(CorePool::kReal64, k, "PRCS");
    // Pool memory comes uninitialised: leftovers that read as subnormals or NaNs would slow the
    // extended-precision loops many times over and crown the wrong variant.
    for (int32_t i = 0; i < k; ++i) kernel[i] = 1.0 / (i + 1);
    CoreCnvl& c = *convolvers_[0];
    uint64_t bestCount = 0;
    bool any = false;
    for (int16_t v = 1; v <= 5; ++v) {
      const CoreVrnt& row = CoreVrnt::row(v);
      if (row.transform || !CoreVrnt::available(c.capabilities(), v)) continue;
      CoreLogr::trace(CoreStrg("testing optimization ") + CoreStrg(v), 0, 3);
      CoreCnvl::Dims d;
      d.block = 128;
      d.kernel = k;
      d.transform = k;
      d.fdBlock = 128;
      d.fdKernel = k;
      const int32_t step = setUpConvolver(0, v, d);
      if (step <= 0) continue;
      loadConvolverKernel(0, kernel, kernel, nullptr, nullptr, CoreCnvl::kAlone, 0);
      if (jobFailed()) continue;
      std::memset(inL, 0, sizeof(double) * static_cast<size_t>(w));
      std::memset(inR, 0, sizeof(double) * static_cast<size_t>(w));
      const int32_t calls = 20 * std::max(1, dsp_ / step);
      const uint64_t t0 = timeStamp();
      for (int32_t i = 0; i < calls; ++i) c.run(inL, inR, outL, outR, kernel, kernel);
      const uint64_t count = timeStamp() - t0;
      CoreStrg result;
      result.reformat("%G", static_cast<double>(count));
      CoreLogr::trace(CoreStrg("result ") + result, 0, 3);
      if (!any || count < bestCount) {
        any = true;
        bestCount = count;
        best = v;
      }
    }
    releaseConvolver(0);
    for (double* b : {inL, inR, outL, outR, kernel}) pool_->release(b);
    CoreLogr::trace(CoreStrg("diagnostic ends"), 0, 3);
  });
  return best;
}

void CorePrcs::configureMeters(int32_t type, bool force) {
  if (!force && type == master_.meterType) return;
  auto ms = [&](double seconds) { return seconds * engineRate_; };
  for (int32_t i = 0; i < 4; ++i) {
    CoreEnvf::MeterSetup m;
    m.type = static_cast<int16_t>(type);
    m.balance = -1.0;
    m.sampleRate = engineRate_;
    if (type == 2) {
      m.minAttack = ms(0.060);
      m.minRelease = ms(0.030);
    } else if (type == 8) {
      m.minAttack = ms(2.0);
      m.minRelease = 0.0;
    } else {
      m.minAttack = ms(0.300);
      m.minRelease = ms(0.300);
    }
    meters_[static_cast<size_t>(i)]->setupMeter(m);
  }
  for (int32_t i = 4; i < 6; ++i) {
    CoreEnvf::MeterSetup m;
    m.type = 4;
    m.balance = -1.0;
    m.sampleRate = engineRate_;
    m.minAttack = ms(0.300);
    m.minRelease = ms(0.300);
    meters_[static_cast<size_t>(i)]->setupMeter(m);
  }
  master_.meterType = type;
}

void CorePrcs::loadLocationCommand(int32_t n) {
  if (bootFailed_) n = 0;
  if (n < 0 || n >= CoreLibr::kLocations) return;
  loadProgram(n);
  currentLocation_ = n;
  library_->setCurrentLocation(n);
  modified_ = true;
}

template <typename F>
void CorePrcs::underEngineLocks(F&& change) {
  processingLock_->acquire();
  jobLock_->acquire();
  change();
  jobLock_->release();
  processingLock_->release();
}

void CorePrcs::controlRateUpdate(int32_t rate) {
  hostRate_ = rate;
  if (bootPending_.get() || stopped_.get()) return;
  // Only when the audio path is idle at this moment: the control thread never waits for it.
  if (!processingLock_->tryAcquire()) return;
  if (!jobLock_->tryAcquire()) {
    processingLock_->release();
    return;
  }
  if (rate > 0 && rate != engineRate_) {
    engineRate_ = rate;
    program_->setSampleRate(rate);
    master_.derive(rate);
    if (audioReady_) applyProgramRate(programRateMicros());  // the program's own rate stays
    CoreLogr::trace(CoreStrg("updgu *rate:") + CoreStrg(rate), 0, 3);
  }
  // One tick without a vector update refreshes the modulators' sources.
  program_->tick(false, 0.0, 0.0, tempo_);
  tickRan_ = true;
  jobLock_->release();
  processingLock_->release();
}

void CorePrcs::setRate(int32_t rate, const char* logText) {
  if (rate <= 0) return;
  const int32_t old = engineRate_;
  CoreLogr::trace(CoreStrg(logText) + CoreStrg(old), 0, 3);
  if (rate == old) return;
  underEngineLocks([&] {
    engineRate_ = rate;
    master_.derive(rate);
    if (audioReady_) applyProgramRate(programRateMicros());
  });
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

// ---- numbered settings -----------------------------------------------------------------------

double CorePrcs::getReal(int32_t number, int32_t index) {
  if (failed_) return 0.0;
  switch (number) {
    case kAheadLength:
      return engineRate_ > 0 ? master_.lookAheadSamples * 1e6 / engineRate_ : 0.0;
    case kBpmDefault: return master_.bpmDefault;
    case kKernelSet: return switching_ ? mixer_->toggle() + 1.0 : 1.0;
    case kMeterLevel: return meterLevelDb(index);
    case kProcessingBlockMicros:
      return engineRate_ > 0 ? 64.0 * master_.dspBuffer * 1e6 / engineRate_ : 0.0;
    case kUserControlActive:
    case kUserControlLive:
    case kUserControlReported:
      if (!program_ || index < 0 || index >= CoreUctl::kControls) return 0.0;
      if (number == kUserControlReported) return program_->userControl(index).reported();
      return program_->userControl(index).getNormalized(number == kUserControlLive);
    default: (void)index; return 0.0;
  }
}

void CorePrcs::setReal(int32_t number, double value, int32_t index) {
  if (failed_) return;
  switch (number) {
    case kUserControlActive: setUserControl(index, value, false); break;
    case kUserControlLive: setUserControl(index, value, true); break;
    case kUserControlReported:
      if (program_ && index >= 0 && index < CoreUctl::kControls)
        program_->userControl(index).setReported(value);
      break;
    case kAheadLength:
      underEngineLocks([&] {
        master_.aheadLength = toInt(value);
        master_.derive(engineRate_);
      });
      break;
    default: break;
  }
}

bool CorePrcs::getFlag(int32_t number, int32_t) {
  if (failed_) return false;
  switch (number) {
    case kMasterChanged: return masterChanged_;
    case kScanBoot: return master_.scanBoot;
    case kFastBoot: return master_.fastBoot;
    case kFastBootActive: return master_.fastBoot && !master_.installerPresent();
    case kThreadInUse: return master_.threads > 0;
    case kNoDrop: return master_.noDrop;
    case kAutoThread: return master_.autoThread;
    case kMode: return master_.mode;
    case kBootPending: return bootPending_.get();
    case kUp: return master_.up;
    case kOverload: return overload_.get();
    case kSideChainActive: return sideChainActive_;
    case kLegacyStereo: return master_.legacyStereoChannel;
    case kNotStarted: return notStarted_.get();
    case kBootFirst: return bootFirst_;
    case kBootFinished: return bootFinished_;
    case kBootResult: return !bootFailed_;
    case kRefreshReadings: return refreshReadings();
    case kTickRan: return takeTickRan();
    default: return false;
  }
}

void CorePrcs::setFlag(int32_t number, bool value, int32_t) {
  if (failed_) return;
  switch (number) {
    case kMasterChanged: case kScanBoot: case kFastBoot: case kNoDrop: case kAutoThread: case kMode:
      if (bootPending_.get()) return;  // the boot owns these until it has run
      break;
    default: break;
  }
  switch (number) {
    case kMasterChanged: masterChanged_ = value; break;
    case kScanBoot: master_.scanBoot = value; break;
    case kFastBoot: master_.fastBoot = value; break;
    case kAutoThread: master_.autoThread = value; break;
    case kMode: master_.mode = value; break;
    case kNoDrop:
      // The running program follows: it no longer sleeps for the processing thread's load.
      underEngineLocks([&] {
        master_.noDrop = value;
        invisibleThread_ = value;
        program_->header.invisibleThread = value;
      });
      break;
    case kSideChainPermission: sideChainPermission_ = value; break;
    case kNotStarted: stop(value, 0, true, false); break;
    case kBoot: boot(value); break;
    default: break;
  }
}

int32_t CorePrcs::get32(int32_t number, int32_t index) {
  if (failed_) return 0;
  switch (number) {
    case kRateConversion: return master_.rateConversion;
    case kSampleRate: return engineRate_;
    case kTickPeriod: return currentPeriod_;
    case kBootStage: return bootStage_;
    case kDelayCompensation: return master_.delayCompensation;
    case kProgramRate: return master_.programRate;
    case kGuiRate: return master_.guiRate;
    case kForceOffset: return master_.forceOffset;
    case kCurrentLocation: return currentLocation_;
    case kWorkBuffer: return master_.workBuffer;
    case kProcessingBlock: return master_.dspBuffer;
    case kPoolAllocated: return pool_ ? pool_->allocated() : 0;
    case kPoolPeak: return pool_ ? pool_->peak() : 0;
    case kLengthLimits: return index == 0 ? master_.lTimeD : master_.lFreqD;
    case kDspBufferWritten: return master_.dspBufferWritten;
    default: return 0;
  }
}

void CorePrcs::set32(int32_t number, int32_t value, int32_t index) {
  if (failed_) return;
  switch (number) {
    case kSampleRate: setRate(value, "beanrate *rate: "); break;
    case kControlRate: controlRateUpdate(value); break;
    case kHostRate:
      hostRate_ = value;
      setRate(value, "irate *rate:");
      break;
    case kProgramRate:
      masterChanged_ = true;
      underEngineLocks([&] {
        master_.programRate = value;
        if (audioReady_) applyProgramRate(value);
      });
      break;
    case kHostBlockSize:
      if (bootPending_.get() || value == hostBlockSize_) return;
      underEngineLocks([&] {
        hostBlockSize_ = value;
        decideThreadMode(latency_, gpuInUse_);
      });
      break;
    case kMidiEvent: midiEvent(static_cast<uint32_t>(value), index); break;
    case kLoadLocation: loadLocationCommand(value); break;
    case kControlScaleSetting:
      if (program_ && index >= 0 && index < CoreUctl::kControls && value > 0)
        program_->userControl(index).setTravel(value);
      break;
    default: set32Field(number, value, index); break;
  }
}

void CorePrcs::set32Field(int32_t number, int32_t value, int32_t index) {
  if (failed_) return;
  switch (number) {
    case kGuiRate: master_.guiRate = value; break;
    case kForceOffset:
      master_.forceOffset = value;
      master_.derive(engineRate_);
      break;
    case kCurrentLocation: currentLocation_ = value; break;
    case kLengthLimits:
      if (index == 0)
        master_.lTimeD = value;
      else
        master_.lFreqD = value;
      break;
    case kDspBufferWritten: master_.dspBufferWritten = value; break;
    default: break;
  }
}

int16_t CorePrcs::get16(int32_t number, int32_t) {
  if (failed_) return 0;
  switch (number) {
    case kFontColour: return static_cast<int16_t>(master_.fontColour);
    case kLoaderPriority: return static_cast<int16_t>(master_.loaderPriority);
    case kHDimMax: return static_cast<int16_t>(master_.hDimMax);
    case kExportQuality: return static_cast<int16_t>(master_.exportAudioQuality);
    case kMeterType: return static_cast<int16_t>(master_.meterType);
    case kOTimeD: return static_cast<int16_t>(master_.oTimeD);
    case kOFreqD: return static_cast<int16_t>(master_.oFreqD);
    case kHDim: return static_cast<int16_t>(master_.hDim);
    case kDebugLevel: return static_cast<int16_t>(master_.debugLevel);
    case kForColumn: return static_cast<int16_t>(master_.forColumn);
    default: return 0;
  }
}

void CorePrcs::set16(int32_t number, int16_t value, int32_t) {
  if (failed_) return;
  switch (number) {
    case kFontColour: master_.fontColour = value; break;
    case kLoaderPriority: master_.loaderPriority = value; break;
    case kExportQuality:
      underEngineLocks([&] {
        master_.exportAudioQuality = value;
        if (audioReady_) applyProgramRate(programRateMicros());
      });
      break;
    case kOTimeD:
      if (value <= 0) return;  // keeps the current variant
      underEngineLocks([&] {
        master_.oTimeD = value;
        cvls_->setDefaults(value, cvls_->frequencyDomain());
        readjust();
      });
      break;
    case kOFreqD:
      if (!CoreVrnt::acceptsFrequencyDomain(convolvers_[0]->capabilities(), value)) return;
      underEngineLocks([&] {
        cvls_->setFrequencyDomain(value, nullptr);  // the fallback of every convolver
        master_.oFreqD = cvls_->frequencyDomain();
        readjust();
      });
      break;
    case kHDim: underEngineLocks([&] { master_.hDim = value; }); break;
    default: break;
  }
}

CoreStrg CorePrcs::getText(int32_t number, int32_t index) {
  if (failed_) return CoreStrg("0");
  switch (number) {
    case kSetupFolder: return master_.dataPath + master_.setupSubPath;
    case kProgramFolder: return master_.dataPath + master_.programSubPath;
    case kVectorFolder: return master_.dataPath + master_.vectorSubPath;
    case kSetupRomName: return master_.setupRomName;
    case kCapability: return capability_;
    case kVersion: return CoreStrg(CoreMstr::kVersion);
    case kSkinPath: return master_.skinFilePath();
    case kDataFolder: return master_.dataPath;
    case kMagic: return master_.magic;
    case kBootStage: return bootMessage();
    case kUserControlName:
    case kUserControlValueText:
    case kUserControlUnit: {
      if (!program_ || index < 0 || index >= CoreUctl::kControls) return CoreStrg("");
      CoreUctl& c = program_->userControl(index);
      if (number == kUserControlName) return c.label();
      if (number == kUserControlUnit) return c.unit();
      return userControlValueText(index);
    }
    default: return CoreStrg("");
  }
}

void CorePrcs::setText(int32_t number, const CoreStrg& value, int32_t) {
  if (failed_) return;
  switch (number) {
    case kSkinPath:
      master_.skinName = value.fileName(false);
      break;
    default: break;
  }
}

void CorePrcs::command(int32_t number, int32_t) {
  if (failed_) return;
  switch (number) {
    case kSaveMaster:
      if (master_.save(engineRate_)) masterChanged_ = false;
      break;
    case kClearAudio: underEngineLocks([&] { clearAudioState(); }); break;
    default: break;
  }
}
