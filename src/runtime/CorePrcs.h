// The processing engine of one instance. It reads the master settings at construction, holds the
// engine state flags and answers the numbered settings through which the host adapter, the
// control thread, the display and the editor read and change engine state.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/CoreBlnk.h"
#include "base/CoreFpmd.h"
#include "base/CoreLflg.h"
#include "base/CoreSpin.h"
#include "base/CoreTthr.h"
#include "base/CoreEvnt.h"
#include "base/CoreStrg.h"
#include "config/CoreMstr.h"
#include "convolution/CoreCnvl.h"
#include "modulation/CoreEnvf.h"

class CoreBlnk;
class CoreFsys;
class CoreCubr;
class CoreCvls;
class CoreTacc;
class CoreKmix;
class CoreKreg;
class CoreLibr;
class CoreMcpu;
class CorePool;
class CoreProg;
class CoreXmld;
class CoreXnod;

class CorePrcs : public CoreTthr {
 public:
  // Setting numbers of the numbered interface.
  enum Setting : int32_t {
    kTickPeriod = 10,
    kMasterChanged = 11,
    kKernelSet = 14,
    kSetupFolder = 15,
    kProgramFolder = 16,
    kVectorFolder = 17,
    kSetupRomName = 18,
    kAheadLength = 19,
    kScanBoot = 20,
    kFastBoot = 21,
    kFastBootActive = 22,
    kThreadInUse = 26,
    kRateConversion = 30,
    kFontColour = 32,
    kBpmDefault = 34,
    kNoDrop = 35,
    kProcessingBlockMicros = 36,
    kAutoThread = 37,
    kLoaderPriority = 38,
    kCapability = 40,
    kMode = 41,
    kHDimMax = 43,
    kSampleRate = 44,
    kExportQuality = 45,
    kBootPending = 46,
    kVersion = 47,
    kMeterType = 48,
    kDelayCompensation = 49,
    kOTimeD = 50,
    kOFreqD = 51,
    kProgramRate = 52,
    kHDim = 54,
    kUp = 57,
    kSkinPath = 62,
    kGuiRate = 65,
    kControlRate = 66,
    kCurrentLocation = 67,
    kWorkBuffer = 69,
    kForceOffset = 70,
    kProcessingBlock = 71,
    kDataFolder = 72,
    kDebugLevel = 73,
    kMagic = 77,
    kHostRate = 78,
    kSaveMaster = 79,
    kClearAudio = 80,
    kHostBlockSize = 84,
    kPoolAllocated = 85,
    kPoolPeak = 86,
    kUserControlActive = 155,
    kUserControlLive = 156,
    kLengthLimits = 158,
    kControlScaleSetting = 178,
    kMidiEvent = 186,
    kBoot = 144,
    kBootStage = 145,
    kBootFirst = 146,
    kBootFinished = 147,
    kBootResult = 148,
    kTickRan = 60,
    kLoadLocation = 88,
    kRefreshReadings = 81,
    kOverload = 218,
    kMeterLevel = 219,
    kIndicator = 220,
    kUserControlName = 229,
    kUserControlValueText = 230,
    kUserControlUnit = 231,
    kUserControlReported = 235,
    kDspBufferWritten = 236,
    kForColumn = 251,
    kSideChainPermission = 254,
    kSideChainActive = 255,
    kLegacyStereo = 256,
    kNotStarted = 258,
  };

  // The fixed chunk block; a longer chunk text gets a block of its own size (publishChunk).
  static constexpr int32_t kChunkBytes = 131072;

  // Never throws: a failure sets the failed flag and the engine answers inertly.
  CorePrcs(CorePool* pool, const CoreStrg& codeFolder, int32_t sampleRate, CoreBlnk* blink,
           const CoreStrg& moduleName, CoreFsys* fsys, const CoreStrg& masterText);  // [control]
  ~CorePrcs() override;
  CorePrcs(const CorePrcs&) = delete;
  CorePrcs& operator=(const CorePrcs&) = delete;
  // [control] The first part of the destruction, also callable before it: stops the engine,
  // takes its locks (each waited for at most 2000 ms, then taken anyway), releases every
  // convolver and the GPU bridge on the thread that made them and ends the processing thread.
  // Afterwards the audio takes the stopped path for good. Runs once; later calls return.
  void shutDown();

  // ---- numbered settings [any unless noted]; unknown numbers answer 0 / false / "" ----
  double getReal(int32_t number, int32_t index = 0);
  void setReal(int32_t number, double value, int32_t index = 0);
  bool getFlag(int32_t number, int32_t index = 0);
  void setFlag(int32_t number, bool value, int32_t index = 0);
  int32_t get32(int32_t number, int32_t index = 0);
  void set32(int32_t number, int32_t value, int32_t index = 0);       // changes how the engine runs
  void set32Field(int32_t number, int32_t value, int32_t index = 0);  // plain fields
  int16_t get16(int32_t number, int32_t index = 0);
  void set16(int32_t number, int16_t value, int32_t index = 0);
  CoreStrg getText(int32_t number, int32_t index = 0);  // "0" while the engine is failed
  void setText(int32_t number, const CoreStrg& value, int32_t index = 0);
  void command(int32_t number, int32_t index = 0);

  // ---- state ----
  bool failed() const { return failed_; }                          // [any]
  bool bootPending() const { return bootPending_.get(); }          // [any]
  void setBootPending(bool on) { bootPending_.set(on); }           // [control]
  bool stopped() const { return stopped_.get(); }                  // [any]
  bool notStarted() const { return notStarted_.get(); }            // [any]
  bool overload() const { return overload_.get(); }                // [any]
  bool modified() const { return modified_; }                      // [any]
  bool installerPresent() const { return master_.installerPresent(); }  // [any]
  // [any] Read under the rate lock: a rate change on another thread derives it anew.
  int32_t delayCompensation() const {
    CoreSpin::Guard rate(*rateLock_);
    return master_.delayCompensation;
  }
  bool legacyStereoChannel() const { return master_.legacyStereoChannel; }  // [any]
  CoreStrg magic() const { return master_.magic; }                 // [any]
  CoreStrg skinFilePath() const { return master_.skinFilePath(); }  // [any]
  int32_t guiRate() const { return master_.guiRate; }              // [any] microseconds
  int32_t sampleRate() const { return engineRate_; }               // [any]
  int32_t hostSampleRate() const { return hostRate_; }             // [any]
  void setHostSampleRate(int32_t rate) { set32(kHostRate, rate); }  // [control]
  const CoreMstr& master() const { return master_; }               // [any]
  const CoreStrg& codeFolder() const { return codeFolder_; }       // [any]
  const CoreStrg& moduleName() const { return moduleName_; }       // [any]
  CoreProg* program() const { return program_.get(); }            // [any]
  CoreSpin& processingLock() { return *processingLock_; }          // [any]
  CoreSpin& jobLock() { return *jobLock_; }                        // [any]
  CoreSpin& bypassLock() { return *bypassLock_; }                  // [any]

  // ---- host adapter services ----
  bool userControlTakenOver(int32_t index) const;  // [any] an edit holds the control's scratch slot
  int32_t tailSize();                              // [gui] longest kernel of the running program
  char* chunkBlock() const { return chunkBlock_; }  // [gui] the host chunk's block
  // [gui] The setup document, or "NOCHUNK". Taken under the program lock only: the running
  // program's edits are copied from its user controls (each under its own lock) and everything
  // else (documents, the library, the text) is done without the engine's locks. After a load
  // that fell back to INIT it is the chunk of the location that failed (the restored chunk's own
  // text when a chunk restore failed), so that saving the session keeps its program.
  CoreStrg chunkText();
  void restoreChunk(const CoreStrg& text);         // [gui] takes a host chunk (control lock held)
  // [gui] Puts text and its NUL into the chunk block handed to the host: 131072 bytes while the
  // text fits, else a block of the text's size + 1 (kept until the next call). Answers the size
  // and sets *data; "NOCHUNK" when no block can be had.
  int32_t publishChunk(const CoreStrg& text, void** data);
  // [any] Process calls that found the engine busy (a holder of the processing lock beyond the
  // short grace) and took the stopped path instead of waiting.
  int64_t busyCalls() const { return busyCalls_.load(std::memory_order_relaxed); }
  // [any] Runs f under the program lock: no program load, chunk restore, chunk request or rate
  // change runs meanwhile. Taken after the control lock and before the processing lock; a
  // thread that already holds it (a load inside a restore) does not take it again.
  template <typename F>
  void underProgram(F&& f) {
    ProgramGuard g(*this);
    f();
  }

  // ---- MIDI mix: forwarded events are applied at once or when their delta falls due ----
  // [audio] Due events of one period (deltas reduced by the period), then (period < 0) all.
  void applyMidi(int32_t period);
  int32_t queuedMidi() const { return midiCount_; }  // [any]
  // The mix table the events are matched against. The engine keeps it apart from the master
  // settings while it runs (the audio path reads and learns into it without a lock); saving the
  // master settings writes it.
  // [any] A copy of entry 0 .. 7; another entry answers the default entry.
  CoreMstr::MidiMix midiMix(int32_t entry) const;
  // [control] Replaces entry 0 .. 7 (status held to 128 .. 255, controller to 0 .. 127) and
  // marks the master settings changed.
  void setMidiMix(int32_t entry, const CoreMstr::MidiMix& m);
  // [control] Sets or clears the entry's learn flag: the next event takes the entry, its status
  // and first data byte becoming the entry's status and controller (which marks the master
  // settings changed).
  void setMidiLearn(int32_t entry, bool on);
  // [any] What the last event that matched the entry left: the channel + 1 and the value; 0 when
  // none has.
  int32_t midiChannelSeen(int32_t entry) const;
  int32_t midiValueSeen(int32_t entry) const;
  // [any] Counts the events that matched the entry.
  uint32_t midiActivity(int32_t entry) const;

  // ---- master page ----
  // [control] The meters' type 0 .. 8 (others are ignored), configured at once unless in use;
  // marks the master settings changed.
  void setMeterType(int32_t type);
  // [control] RATECONVERSION in microseconds (held to its range); marks the master settings
  // changed.
  void setRateConversion(int32_t value);

  // ---- name dictionary ----
  // [any] The text the dictionary gives for DICTIONARY / group / word, else the word itself.
  // The dictionary is read at construction and not changed afterwards.
  CoreStrg dictionaryText(const CoreStrg& group, const CoreStrg& word) const;
  bool dictionaryUsable() const;  // [any] the dictionary document holds the section DICTIONARY

  // ---- start ----
  // [control] Runs the start stages: one (runAll off) or all that remain. Answers whether the
  // start has not failed. Once finished a call runs nothing.
  bool boot(bool runAll);
  // [gui] A chunk restore first finishes the start; answers whether it is still pending.
  bool finishBoot();
  int32_t bootStage() const { return bootStage_; }           // [any] 0 .. 12
  CoreStrg bootMessage() const;                              // [any]
  bool bootFailed() const { return bootFailed_; }            // [any]
  // [control] The meters' detector type and times (type t), unless t is in use and not forced.
  void configureMeters(int32_t type, bool force);
  // [control] Times the time-domain variants on convolver 0 and answers the fastest.
  int16_t benchmark();
  // [any] How often this process timed the variants at a first start.
  static int32_t benchmarksRun();

  // ---- programs ----
  // [control] Loads location n (0: the INIT program); a location that fails to load falls back
  // to INIT. Unless pause is set the engine takes its stopped path while loading and returns to
  // its previous state afterwards. Answers whether a program is loaded.
  bool loadProgram(int32_t location, bool pause = false);
  bool fellBack() const { return fallback_; }            // [any] the last load fell back to INIT
  // [any] Why the last load that fell back failed ("" when the last load did not fall back).
  CoreStrg loadFailure() const;
  CoreLibr* library() const { return library_.get(); }   // [any]
  CoreFsys* files() const { return files_.get(); }       // [any] the ordinary file system
  CoreFsys* initFiles() const { return initFiles_.get(); }  // [any] the INIT program's
  // [control] The registry through which the instances of the process share kernels; without
  // one the engine keeps a registry of its own.
  void setKernelRegistry(CoreKreg* shared);
  CoreStrg statusLine() const;  // [any] what the last load reported for the display
  int32_t activeSlots() const { return activeSlots_; }  // [any] harmonic slots that run
  CoreCvls* convolvers() const { return cvls_.get(); }  // [any] the convolvers' variants
  CoreCnvl* convolver(int32_t i) const;                 // [any] 0 .. HDIMMAX (the extra one)

  // ---- what the display shows and changes (CorePrcsDisplay.cpp) ----
  struct ProgramView {
    bool loaded = false;
    CoreStrg name, category, subCategory1, subCategory2, description;
    struct Control {
      CoreStrg label, value, unit;
      int16_t linked = -1;  // the parameter the control is linked to
    };
    std::array<Control, 10> controls;
    struct Parameter {
      bool visible = false;
      CoreStrg label, unit;
      double value = 0.0, bar = 0.0;
    };
    std::array<Parameter, 16> parameters;
    bool forceHybrid = false, forceMono = false;
    int32_t smooth = -1;
    int32_t slots = 0;  // harmonic slots that run: the clean kernel, then the 2nd, 3rd ... harmonic
  };
  // [control] The running program as the display shows it, after the parameters were evaluated.
  // Read under the program lock only when no load holds it: false (view unchanged) otherwise.
  bool readProgramView(ProgramView& view);
  // [control] Steps user control i by n steps (the display's wheel); ignored while a load runs.
  void stepUserControl(int32_t index, int32_t n);
  // [any] Runs f under the program lock when it is free at this moment; false when it was not.
  template <typename F>
  bool tryUnderProgram(F&& f) {
    if (programOwner_.load(std::memory_order_acquire) == ProgramGuard::threadTag()) {
      f();
      return true;
    }
    if (!programLock_->tryAcquire()) return false;
    struct Release {
      CorePrcs& e;
      ~Release() {
        e.programOwner_.store(nullptr, std::memory_order_release);
        e.programLock_->release();
      }
    } release{*this};
    programOwner_.store(ProgramGuard::threadTag(), std::memory_order_release);
    f();
    return true;
  }

  // ---- processing thread ----
  enum JobType : int32_t {
    kJobProcess = 0,
    kJobCreatePlan = 1,
    kJobDestroyPlan = 2,
    kJobUnloadKernel = 3,
    kJobLoadKernel = 4,
    kJobReleaseBridge = 5,
    kJobNone = 6,
    // Work that walks the convolver list (the optimisation adjustment, chain formation and the
    // kernel loads) and so runs their set-up, load and release operations one after another.
    kJobConvolverWork = 7,
  };
  void body() override;  // the processing thread: one job per signal of the job event
  // The convolver operations. With the engine threaded they run on the processing thread, so
  // that one thread does all of the convolvers' plan, kernel and GPU work; otherwise on the
  // calling thread. The caller holds the processing lock and the job lock.
  // [control] The step, or 0 on failure.
  int32_t setUpConvolver(int32_t i, int16_t variant, const CoreCnvl::Dims& dims);
  void releaseConvolver(int32_t i);  // [control]
  // [control] The chain buffer for the next member of a chain, or null on failure (a convolver
  // alone answers its own chain buffer, null as well).
  void* loadConvolverKernel(int32_t i, const void* kernelL, const void* kernelR,
                            uint8_t* changed, void* chainBuffer, int16_t chainMode,
                            int32_t chainLength);
  bool jobFailed() const { return jobFailed_.load(); }  // [any] the last job's failure mark
  bool threaded() const { return threaded_; }        // [any] THREADS above 0
  bool threadMode() const { return threadMode_; }    // [any] convolution on the processing thread
  // [control] Whether the convolution runs on the processing thread, and the processing block;
  // latency is the largest step of the convolvers in use. The caller holds the engine locks.
  void decideThreadMode(int32_t latency, bool gpuInUse);
  // [control] Runs a change of how the engine runs under the processing lock, then the job lock.
  template <typename F>
  void underLocks(F&& change) {
    CoreSpin::Guard processing(*processingLock_);
    CoreSpin::Guard job(*jobLock_);
    change();
  }
  double loadPerSample() const { return loadPerSample_.load(std::memory_order_relaxed); }  // [any]

  // ---- audio path ----
  // [audio] One host call. channels is 4 when the side chain is active, else 2; processLevel is
  // the host's (4: offline rendering); tempo 0 when the host gives none. Accumulates into the
  // outputs unless replacing. Inputs and outputs may be the same buffers.
  template <typename T>
  void process(T** inputs, T** outputs, int32_t channels, int32_t frames, bool replacing,
               int32_t processLevel = 0, double tempo = 0.0);
  // [control] Program-rate periods from a period in microseconds (the caller holds the engine
  // locks or the engine is not processing).
  void applyProgramRate(int32_t micros);
  // [control] The largest slot offset of the loaded program, in samples (engine stopped).
  void setLatency(int32_t largestSlotOffset);
  // [control] Enters or leaves the stopped path; a time-out above 0 bounds each lock wait.
  void stop(bool on, int32_t timeoutMs, bool clear, bool mute);
  void clearAudioState();  // [control] command 80 and the host's suspend
  // [control] After a program read: dry, feedback and look-ahead as the program sets them.
  void configureProgramPath(int32_t maxLookAheadSamples);

  int32_t slowPeriod() const { return slowPeriod_; }        // [any] samples
  int32_t fastPeriod() const { return fastPeriod_; }        // [any] samples
  int32_t currentPeriod() const { return currentPeriod_; }  // [any] samples
  int32_t processingBlockLength() const { return block_; }  // [any] N
  int32_t offsetInUse() const { return offsetInUse_; }      // [any] samples
  int32_t ringLength() const { return ringLength_; }        // [any] W after rounding
  // [audio] How far the processing runs ahead of the host's output: a block processed now at
  // this distance from the next output sample reaches the host that many samples later.
  int32_t processingLead() const { return (processRead_ - outputRead_) & ringMask_; }
  // [audio] Samples of processing left before the next program tick falls.
  int64_t tickCountdown() const { return countdown_; }
  int64_t ticks() const { return ticks_; }                  // [any] program ticks run so far
  bool takeTickRan();                                       // [any] setting 60
  double meterOutput(int32_t i) const;                      // [any] IN_L, IN_R, OUTL, OUTR, IN_P, OUTP
  // [control] Refreshes what the display shows: the overload indicator (cleared once its hold
  // time has passed), the user controls' indicator states and, when the audio path ran since the
  // last call, the four meter levels in dB. Answers whether it ran.
  bool refreshReadings();
  double meterLevelDb(int32_t i) const;      // [any] 0 .. 3, as the last refresh left them
  int16_t indicatorState(int32_t i) const;   // [any] 0 .. 7
  bool displayedOverload() const { return displayedOverload_.load(); }  // [any]
  int64_t nonFiniteInput() const { return nonFiniteInput_.load(); }    // [any] samples so far
  // [control] Writes the log lines the audio path left (it never logs itself).
  void writeAudioLog();

 private:
  // ---- construction (CorePrcs.cpp) ----
  void construct(const CoreStrg& masterText);
  // [control] Data folder + DICTIONARYSUBPATH + DICTIONARYROMNAME; a missing or unreadable
  // document is logged and leaves the dictionary unusable.
  void readDictionary();
  // [control] The master settings' MIDI mix table becomes the live one (construction), and the
  // live one goes back into the master settings before they are saved.
  void takeMidiMixFromMaster();
  void keepMidiMixInMaster();
  void setStatus(const CoreStrg& text);  // [any]

  // ---- the program lock: loads, chunk restores and requests, rate-change reloads ----
  class ProgramGuard {
    friend class CorePrcs;

   public:
    explicit ProgramGuard(CorePrcs& engine) : engine_(engine) {
      if (engine_.programOwner_.load(std::memory_order_acquire) == threadTag()) return;
      engine_.programLock_->acquire();
      engine_.programOwner_.store(threadTag(), std::memory_order_release);
      owner_ = true;
    }
    ~ProgramGuard() {
      if (!owner_) return;
      engine_.programOwner_.store(nullptr, std::memory_order_release);
      engine_.programLock_->release();
    }
    ProgramGuard(const ProgramGuard&) = delete;
    ProgramGuard& operator=(const ProgramGuard&) = delete;

   private:
    // The calling thread's identity. No thread-local storage: a plug-in that hosts unload keeps
    // none behind in the threads that called it.
    static const void* threadTag() { return reinterpret_cast<const void*>(pthread_self()); }
    CorePrcs& engine_;
    bool owner_ = false;
  };
  // [gui] The running program's edits (user controls) into its location's document, without the
  // engine's locks and without touching the header cache; the program lock is held.
  void keepRunningEdits();

  // ---- program loads (CorePrcsPrograms.cpp) ----
  bool loadLocation(int32_t location);  // [control] one load, no fallback
  bool readProgram(const class CoreXnod* root, bool init, CoreFsys& fs);  // [control]
  void setUpAfterRead();                // [control]
  void loadLocationCommand(int32_t n);  // [control] setting 88
  bool setUpConvolvers();               // [control] the program's kernels to the convolvers
  void readjust();  // [control] the adjustment again for new variants (engine locks held)
  // [control] The largest granularity of the variants the program just read will run: the
  // minimal block length its slots are built for.
  int32_t programGranularity() const;
  // [control] The program rate in use: the program's own, else the master setting.
  int32_t programRateMicros() const;

  // ---- rings, latency and the stopped path (CorePrcsAudioPath.cpp) ----
  void makeAudioPath();      // [control] rings, blocks and meters
  // [control] Rings long enough for the delay at the current rate, silent, with their indices
  // as at the start (engine stopped or not processing yet).
  void layRings();
  void resetAudioIndices();  // [control]
  // [control] After a program load: the side-chain ring while the program's EVF5 listens to it.
  void updateSideChain();

  // ---- the host call (CorePrcsProcess.h) and the processing job (CorePrcsProcessing.cpp) ----
  // [audio] Takes the processing lock without waiting for a holder: a short grace for holders of
  // a few microseconds (a parameter's tick), then gives up (counted in busyCalls).
  bool takeProcessingLock();
  template <typename T>
  void processStopped(T** inputs, T** outputs, int32_t frames, bool replacing);
  // [audio] The running path keeps the bypass delay line fed, so that a call that finds the
  // engine busy plays the input at the same delay instead of stale samples.
  template <typename T>
  void feedBypass(T** inputs, int32_t frames);
  template <typename T>
  void processRunning(T** inputs, T** outputs, int32_t channels, int32_t frames, bool replacing,
                      int32_t processLevel, double tempo);
  void selectProgramRate(int32_t processLevel);  // [audio]
  void updateGains();                            // [audio]
  int32_t inputRoom() const;                     // [audio]
  // What the host thread hands to a processing job: where it starts, how many samples, and the
  // values the job must not read from the host thread's fields while that thread goes on.
  struct JobParams {
    int32_t start = 0;
    int32_t samples = 0;
    int32_t period = 1;
    bool rateChanged = false;
    double outputGain = 1.0;
    double userOutputGain = 1.0;
    double tempo = 120.0;
  };
  JobParams takeJob(int32_t samples);             // [audio] advances the processing read index
  void runJob(const JobParams& job);              // [audio] the processing job
  void handJob(const JobParams& job, bool toThread);  // [audio] threaded engine
  void waitForOutput(int32_t frames);             // [audio] threaded engine
  void readLoadMeters();                          // [audio]
  void sleepForLoad(int32_t samples);             // [audio] thread mode
  void programTick(const JobParams& job);         // [audio]
  // [audio] The wet signal of one processing block from the input block; the harmonic
  // convolvers of the loaded program write it.
  void convolve(const double* inL, const double* inR, double* wetL, double* wetR, int32_t n);
  void convolveSteps(const double* inL, const double* inR, double* wetL, double* wetR,
                     int32_t n);  // [audio]
  void finishBlock(const JobParams& job, int32_t position, int32_t n);  // [audio]
  static double trimCompensation(double trimValue);
  // [audio] Non-finite input samples of one call, played as silence: counted, and the overload
  // indicator lights.
  void noteBadInput(int32_t count);

  // ---- the processing thread's jobs (CorePrcsJobs.cpp) ----
  // [control] Hands job type (with convolver index) to the processing thread and waits for its
  // end, or runs it here when the engine is not threaded. The caller holds the job lock.
  void runSynchronousJob(int32_t type, int32_t index);
  void runOneJob(int32_t type, int32_t index);  // [control] or processing thread: the job itself
  bool routesJobs() const;  // [any] whether the processing thread takes the convolver jobs
  // [control] Runs work (the convolver list's operations) as job 7; answers its result.
  template <typename F>
  bool convolverWork(F&& work) {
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

  // ---- start stages (CorePrcsStart.cpp) ----
  void runStage(int32_t stage);  // [control]

  // ---- user controls and MIDI (CorePrcsHost.cpp) ----
  void midiEvent(uint32_t packed, int32_t delta);  // [audio] setting 186
  void applyMidiEvent(uint32_t packed);            // [audio]
  void setUserControl(int32_t index, double normalized, bool liveSlot);  // [any]
  // [any] After an edit: a program tick of length 0 (no vector update), then PRM1 .. PRM16 in
  // order; only when both engine locks are free at this moment, skipped otherwise.
  void evaluateParameters();
  CoreStrg userControlValueText(int32_t index);   // [any]

  // ---- sample-rate changes (CorePrcsRates.cpp) ----
  // [control] Takes a new sample rate: the delay, rings, periods and meters follow it, and a
  // loaded program is read again at the new rate with its edits kept. Logs logText and the rate.
  void changeRate(int32_t rate, const char* logText);
  void controlRateUpdate(int32_t rate);  // [control] setting 66
  // [control] The running program's edits into its document, and that into its location
  // (nothing after a fallback). The caller holds the engine locks.
  void storeRunningProgram();

  // ---- state ----
  // A log line the audio thread leaves for the control thread (the period it chose).
  std::atomic<int32_t> pendingRateLog_{0};
  CorePool* pool_;
  CoreStrg codeFolder_;
  CoreStrg moduleName_;
  CoreBlnk* blink_;
  CoreFsys* fsys_;
  // Written by a rate change under the engine's locks, read by the control thread's rate check
  // and the settings without them.
  std::atomic<int32_t> engineRate_;
  std::atomic<int32_t> hostRate_;
  int32_t hostBlockSize_ = 2048;
  std::atomic<int32_t> currentLocation_{0};
  bool failed_ = false;
  // Set by the setters of the master page and by a MIDI learn on the audio path.
  std::atomic<bool> masterChanged_{false};
  std::atomic<bool> modified_{false};
  std::atomic<bool> sideChainPermission_{false};
  std::atomic<bool> sideChainActive_{false};
  CoreStrg capability_{"N/A"};
  char* chunkBlock_ = nullptr;
  std::unique_ptr<CoreProg> program_;
  std::unique_ptr<CoreFsys> files_;      // the ordinary file system of program loads
  std::unique_ptr<CoreFsys> initFiles_;  // the INIT program's own
  std::unique_ptr<CoreLibr> library_;
  std::unique_ptr<CoreKreg> ownRegistry_;
  CoreKreg* registry_ = nullptr;
  bool sharedRegistry_ = false;
  std::unique_ptr<CoreMcpu> kernelMemory_;
  bool fallback_ = false;
  int32_t activeSlots_ = 0;
  bool invisibleThread_ = false, hybrid_ = false, mono_ = false;
  // Convolvers: one per harmonic slot and the extra one (hybrid or switching), their variant
  // choice, the optional GPU bridge, the switching state and the blocks a chain works in.
  std::unique_ptr<CoreCubr> bridge_;
  std::unique_ptr<CoreTacc> engineAccount_, convolverAccount_;  // time booked by bridge variants
  std::vector<std::unique_ptr<CoreCnvl>> convolvers_;
  std::unique_ptr<CoreCvls> cvls_;
  std::unique_ptr<CoreKmix> mixer_;
  int32_t running_ = 0;  // harmonic convolvers that run
  bool switching_ = false;
  bool chained_ = false;  // some convolvers share an accumulator
  std::unique_ptr<CoreSpin> statusLock_ = std::make_unique<CoreSpin>();
  CoreStrg status_;
  // Start stages.
  std::unique_ptr<CoreSpin> bootLock_ = std::make_unique<CoreSpin>();
  std::unique_ptr<CoreSpin> rateLock_ = std::make_unique<CoreSpin>();  // one rate change at a time
  // Program lock (see ProgramGuard): the thread holding it, null when free.
  std::unique_ptr<CoreSpin> programLock_ = std::make_unique<CoreSpin>();
  std::atomic<const void*> programOwner_{nullptr};
  // Under the program lock: the text of a restored chunk whose load fell back to INIT (kept
  // until a load succeeds), and why the last load that fell back failed.
  CoreStrg restoredChunk_;
  CoreStrg failureReason_;
  mutable CoreSpin failureLock_;  // loadFailure() from any thread
  CoreStrg lastFailure_;
  // A chunk block larger than the fixed one, for a text that does not fit; released with the
  // engine (to the pool it came from).
  struct PoolBlock {
    CorePool* pool = nullptr;
    char* bytes = nullptr;
    int32_t size = 0;
    ~PoolBlock();
  };
  PoolBlock grownChunk_;
  std::unique_ptr<CoreSpin> chunkLock_ = std::make_unique<CoreSpin>();  // the chunk blocks
  std::atomic<int64_t> busyCalls_{0};
  int32_t bootStage_ = 0;
  CoreStrg bootMessage_;
  bool bootFirst_ = false, bootFinished_ = false, bootFailed_ = false;
  // Forwarded MIDI events waiting for their delta; a fixed ring, nothing allocated on the way.
  struct MidiPending {
    uint32_t packed;
    int32_t delta;
  };
  static constexpr int32_t kMidiQueue = 256;
  MidiPending midi_[kMidiQueue]{};
  int32_t midiCount_ = 0;
  std::unique_ptr<CoreSpin> midiLock_ = std::make_unique<CoreSpin>();
  // The live MIDI mix table, one word per entry (see CorePrcsHost.cpp): read by the audio path,
  // changed by the master page and by a learn without a lock.
  std::array<std::atomic<uint64_t>, 8> midiTable_{};
  // Per mix: the channel + 1 and value of the last event that matched it, and how many did (the
  // display shows them).
  std::array<std::atomic<int32_t>, 8> midiChannel_{};
  std::array<std::atomic<int32_t>, 8> midiValue_{};
  std::array<std::atomic<uint32_t>, 8> midiActivity_{};
  // The name dictionary and its DICTIONARY section (null when the dictionary is not usable).
  std::unique_ptr<CoreXmld> dictionary_;
  const CoreXnod* dictionarySection_ = nullptr;
  CoreMstr master_;
  // The engine's state flags. The audio path reads the first, second and fourth on every call
  // (and sets the overload mark): a flag whose own spin lock backs off with a sleep could put
  // the audio thread to sleep whenever another thread reads it at the same moment, or is
  // preempted holding it. These are read and written atomically instead: the same values, and
  // no thread ever waits for them.
  class AudioFlag {
   public:
    explicit AudioFlag(bool initial) : flag_(initial) {}
    bool get() const { return flag_.load(std::memory_order_acquire); }  // [any]
    void set(bool v) { flag_.store(v, std::memory_order_release); }     // [any]

   private:
    std::atomic<bool> flag_;
  };
  AudioFlag bootPending_{true};
  AudioFlag stopped_{true};
  CoreLflg notStarted_{true};
  AudioFlag overload_{false};
  std::unique_ptr<CoreSpin> processingLock_;
  std::unique_ptr<CoreSpin> jobLock_;
  std::unique_ptr<CoreSpin> bypassLock_ = std::make_unique<CoreSpin>();
  std::unique_ptr<CoreSpin> ringIndexLock_ = std::make_unique<CoreSpin>();

  // ---- audio path state (see process) ----
  struct Pair {
    double* l = nullptr;
    double* r = nullptr;
  };
  bool audioReady_ = false;
  int32_t ringLength_ = 0;  // W, a power of two
  int32_t ringMask_ = 0;
  int32_t dsp_ = 0;         // DSPBUFFER
  int32_t block_ = 0;       // N
  Pair inRing_, outRing_, bypassRing_, sideRing_;
  Pair inBlock_, wetBlock_;  // DSPBUFFER each
  Pair work_, scratch_;                  // a harmonic chain's powers and one convolver's result
  int32_t inputWrite_ = 0, outputRead_ = 0, outputLimit_ = 0, processRead_ = 0;
  int32_t bypassWrite_ = 0, bypassRead_ = 0, leftover_ = 0;
  int32_t offsetInUse_ = 0;
  int32_t slowPeriod_ = 1, fastPeriod_ = 1, currentPeriod_ = 1;
  int64_t countdown_ = 0;
  int32_t lastKey_ = -1;
  bool rateChanged_ = false;
  std::atomic<int64_t> ticks_{0};
  std::atomic<bool> tickRan_{false};
  double inputGain_ = 1.0, outputGain_ = 1.0, userOutputGain_ = 1.0;
  double dryGain_ = 0.0, feedbackGain_ = 0.0;
  std::atomic<double> bypassGain_{1.0};  // 0 while a stop is being entered with mute
  double lastInputGain_ = 1.0, lastUserOutputGain_ = 1.0;
  double tempo_ = 120.0;
  int32_t lookAheadMax_ = 0, lookAheadCurrent_ = 0;
  bool overloadInBlock_ = false;  // the previous block went above +1.0: no feedback
  bool muted_ = false;            // above the threshold: the rest of the job is silent
  bool feedbackOn_ = false, dryOn_ = false;
  double level_ = 0.0;            // last left output sample, for the next tick
  // Processing thread and job hand-over.
  bool threaded_ = false;
  bool threadMode_ = false;
  int32_t latency_ = 0;
  bool gpuInUse_ = false;
  JobParams job_;
  std::atomic<int32_t> jobType_{kJobNone};
  std::atomic<int32_t> jobIndex_{0};
  std::atomic<bool> jobFailed_{false};
  // Job 7: the work to run and its answer (written by the caller before the hand-over and read
  // by it after, with the job lock between).
  bool (*convolverWork_)(void*) = nullptr;
  void* convolverWorkContext_ = nullptr;
  bool convolverWorkResult_ = false;
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> bodyEnded_{false};  // the processing thread's body has returned
  CoreEvnt jobEvent_;
  // Load meter: processing time and samples since the last reading (the blink clock's phase
  // changes once a second); the reading is seconds of processing per sample.
  std::unique_ptr<CoreSpin> loadLock_ = std::make_unique<CoreSpin>();
  double loadMs_ = 0.0;
  int64_t loadSamples_ = 0;
  std::atomic<double> loadPerSample_{0.0};
  bool blinkPhase_ = false;
  std::array<std::unique_ptr<CoreEnvf>, 6> meters_;
  std::atomic<bool> stopSeen_{false};          // the stopped path ran since the stop began
  std::atomic<bool> metersRefreshed_{false};
  std::atomic<double> overloadDays_{0.0};  // when the overload indicator was last lit
  std::atomic<bool> displayedOverload_{false};
  std::atomic<int64_t> nonFiniteInput_{0};
  int64_t nonFiniteLogged_ = 0;  // what the control thread's log has reported
  std::atomic<bool> displayedStopped_{true};
  std::array<std::atomic<double>, 4> meterDb_{};
  std::array<std::atomic<int16_t>, 8> indicators_{};
};


#include "runtime/CorePrcsProcess.h"
