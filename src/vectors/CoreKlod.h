// The vector readers of a program load: read every impulse-response file of every harmonic slot
// (and of the hybrid slot), find each response's synchronisation point, place all responses of a
// slot on one common offset, cut them to the slot's kernel dimensions, fade them in, normalise
// them, register them for sharing, and build the slot's fade windows and output pairs. Raw slots
// are read as plain curves for the raw function generators.
//
// The loader sees the program through a Job: the values it needs from the program record and the
// engine settings, the slots to fill, the owners (pool, file-system manager, memory operations,
// sharing registry) and the results it reports back. Everything runs on the loading thread while
// no audio is processed with the slots. Any failure releases what the failing pass made and
// throws CoreAnsx with an empty text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/CoreStrg.h"

class CoreFsys;
class CoreKreg;
class CoreMemo;
class CorePool;
class CoreRawf;
class CoreSlot;
class CoreVect;
class CoreWavr;

class CoreKlod {
 public:
  struct Job {
    // ---- program and engine values ----
    int32_t hostRate = 44100;
    int32_t timeLimit = 10000;         // LTIMED, microseconds
    int32_t frequencyLimit = 1000000;  // LFREQD, microseconds
    int32_t rateConversion = 0;        // RATECONVERSION, microseconds; 0 converts nothing
    int32_t alignOffset = 0;           // ALIGNOFFSET, microseconds
    double alignBalance = 0.0;         // ALIGNBALANCE; outside 0 .. 1 it is taken as 0
    bool trainMode = false, jitterMode = false, hrtfMode = false;
    bool forceMono = false, forceHybrid = false;
    int32_t syncVersion = 0;
    double gainIr = 1.0;               // linear
    int32_t smooth = -1;               // SMOOTH; 0 or more gives slot 0 a second pair
    CoreStrg vectorFileName{"0"};      // the group of the sharing registry
    int32_t minBlock = 128;            // largest granularity of the engine's convolvers
    int32_t maxBlock = 8192;           // the engine's block-length limit

    // ---- owners ----
    CorePool* pool = nullptr;          // working arrays ("PRG2")
    CoreFsys* files = nullptr;         // serves the kernel files
    CoreMemo* memory = nullptr;        // kernel memory of a slot whose own memory is not set
    CoreMemo* rawMemory = nullptr;     // processor memory of the raw curves ("RVCT")
    CoreKreg* registry = nullptr;      // required
    bool sharing = false;              // the registry is shared between records
    const void* owner = nullptr;       // the program record
    std::function<void(const CoreStrg&)> status;  // display status sink, may be empty

    // ---- slots ----
    std::vector<CoreSlot*> slots;      // the harmonic slots read, slot 0 first
    CoreSlot* hybrid = nullptr;        // read with FORCEHYBRID
    std::array<CoreSlot*, 4> rawSlots{};
    std::array<CoreRawf*, 4> rawUsers{};

    // ---- results ----
    bool loading = false;
    int32_t alignOffsetSamples = 0;
    int32_t lastFileRate = 0;          // rate of the last file opened
    int32_t kernelRate = 0;            // output rate of the kernels
    int32_t commonPoint = 0;           // SYNCVERSION 2 and above
    int32_t largestOffset = -1;
    int64_t bytesRead = 0;             // channels x converted length x 8, summed
    int32_t filesRead = 0;
  };

  // [control] The loading pass over the harmonic slots and the hybrid slot. Throws CoreAnsx.
  static void readVectors(Job& job, bool conversionAllowed);
  // [control] One slot: index 0 .. slots - 1, or slots.size() for the hybrid slot.
  static void readSlot(Job& job, int32_t s, CoreWavr& reader, int32_t inheritedOffset,
                       bool conversionAllowed);
  // [control] The raw slots that are in use, then the curve check of the raw generators.
  static void readRawSlots(Job& job);

  // [any] The synchronisation point of one file of n samples (left, right); -1 only in HRTF mode
  // when no value is found. asIs false searches the negated signals.
  static int32_t syncPoint(const double* left, const double* right, int32_t n, double balance,
                           bool trainMode, bool jitterMode, double threshold, bool hrtfMode,
                           int32_t fileIndex, int32_t firstPoint, bool asIs);
  // [any] The normalisation factor of each file of a leaf (1 for every file when the leaf's
  // normalisation is off), from its keys, its stored peak magnitudes and the gain.
  static std::vector<double> normalisation(const CoreVect& leaf, double gain);
  // [any] floor(rate x microseconds / 1 000 000) for values above 0; others unchanged.
  static int32_t samples(int32_t rate, int32_t microseconds);
};
