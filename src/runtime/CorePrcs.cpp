// Construction, destruction and shut-down of the engine, and its status line.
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
  takeMidiMixFromMaster();
  readDictionary();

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

void CorePrcs::setStatus(const CoreStrg& text) {
  CoreSpin::Guard g(*statusLock_);
  status_ = text;
}

CoreStrg CorePrcs::statusLine() const {
  CoreSpin::Guard g(*statusLock_);
  return status_;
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
