// One vector of a slot's kernel tree: sampled impulse responses (or further vectors) placed at
// key values of a control. The program gives each vector its control range, bus range, liquid
// factor, offset and fades; every child element its weight (the key) and bus weight, and either
// a child vector or a file. The vector's five controls follow the sources the program names.
//
// Kernels. Each child has a kernel pair: a leaf's file kernels (stored by the loader, registered
// with the sharing registry) or, for a vector child, that child's output pair (link()). The
// vector's own output pair (and, for slot 0's root while smoothing, a second pair) is the blend
// of its children that update() computes at every program tick. Every kernel array is taken and
// worked on through the memory operations of the slot's convolver (setOwners); file kernels are
// released through the registry, output pairs through free() or the destructor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/CoreStrg.h"
#include "modulation/CoreMctl.h"
#include "modulation/CoreSrct.h"
#include "vectors/CoreKreg.h"
#include "vectors/CoreMemo.h"

class CorePool;

class CoreVect {
 public:
  // A fade-out with its kernel length, in microseconds; a negative length takes the children's.
  struct FadeSet {
    int32_t fadeOut = 0;
    int32_t length = -1;
  };

  // One ELEMENT child: a vector, or a leaf file with its path.
  struct Child {
    std::unique_ptr<CoreVect> vector;
    CoreStrg path;
    bool leaf = false;
    double weight = 0.0;
    double busWeight = 0.0;
  };

  // How the element's CONTROL moves this vector.
  struct ControlSettings {
    bool sourceOn = false;      // the vector control follows a source
    bool busOn = false;         // the vector publishes to a bus
    CoreStrg busSource;
    double minValue = 0.0;      // the range the control spans
    double maxValue = 0.0;
    double panFactor = 0.0;     // degrees / 90; pan is on above 0
    double padFactor = 1.0;     // linear
    bool gainSourceOn = false;
    bool normalise = false;     // GAINLIMITER present: peak normalisation of the leaves
    double referenceKey = 0.0;  // GAINHANDLE
    double mixFactor = 1.0;     // GAINLIMITER's value
  };

  // One entry of the key tree: the children sorted by key, equal keys kept once (the first).
  struct KeyNode {
    double key;
    double busWeight;
    int32_t index;
  };

  // What the last update chose and how far the liquid decay has come.
  struct BlendState {
    bool valueTaken = false;
    double lastValue = 0.0;     // of the vector control
    int32_t lower = -1, upper = -1;
    double weightLower = 0.0, weightUpper = 0.0;  // before D
    int32_t lastLower = -2, lastUpper = -2;
    double lastWeightLower = 0.0, lastWeightUpper = 0.0;  // as blended (times D)
    double lastGain = 0.0;      // D of the last update
    double lastPan = 0.0;       // E of the last update
    double accumulated = 1.0;   // product of the liquid factors since the vector stood still
    bool unchanged = false;
    bool settled = false;
    CoreMemo::Blend block{};
  };

  // [control] `name` is "VECTOR" + slot index for a root, parent name + "_" + index below it.
  CoreVect(const CoreStrg& name, CoreSrct& table);
  ~CoreVect();  // [control] frees the output pairs and releases the file kernels
  CoreVect(const CoreVect&) = delete;
  CoreVect& operator=(const CoreVect&) = delete;

  const CoreStrg& name() const { return name_; }  // [any]
  void setName(const CoreStrg& name) { name_ = name; }  // [control]
  bool leaf() const { return leaf_; }             // [any] every child is a file
  int32_t childCount() const { return static_cast<int32_t>(children_.size()); }  // [any]
  const Child& child(int32_t i) const { return children_[static_cast<size_t>(i)]; }  // [any]
  Child& child(int32_t i) { return children_[static_cast<size_t>(i)]; }              // [any]
  void addChild(Child child);  // [control] in document order
  void finishChildren();        // [control] the leaf flag, the key tree and the per-child arrays

  // ---- values of the program's COMMON element ----
  double minValue = 0.0, maxValue = 0.0;        // key range
  double busMinValue = 0.0, busMaxValue = 0.0;  // bus range
  CoreStrg unitValue;
  double liquidFactor = 0.0;  // LIQUIDFACTOR / 100
  CoreStrg liquidSource{"ON"};
  int32_t offset = 0;  // microseconds
  int32_t fadeIn = 0;  // microseconds, never more than the offset
  std::array<FadeSet, 2> fadeSets{};
  bool switchMode = false;
  int16_t fadeInCurve = -1;
  int16_t fadeOutCurve = -1;

  ControlSettings control;

  // The five controls: the vector control ranges over the key range, the others -1 .. 1.
  CoreMctl& vectorControl() { return vectorControl_; }
  CoreMctl& liquidControl() { return liquidControl_; }
  CoreMctl& gainpadControl() { return gainpadControl_; }
  CoreMctl& gainControl() { return gainControl_; }
  CoreMctl& panControl() { return panControl_; }

  // [any] Vectors in this tree, this one included; leaf vectors; files of its leaves.
  int32_t treeSize() const;
  int32_t leafCount() const;
  int32_t fileCount() const;
  // [control] Leaf vectors in tree order (depth first, children in document order).
  void collectLeaves(std::vector<CoreVect*>& out);
  // [any] The largest OFFSET / FADEIN over the tree (microseconds).
  int32_t largestOffset() const;
  int32_t largestFadeIn() const;
  // [any] fade-out(set) and length(set): the vector's own value; when its length of that set is
  // negative and it is not a leaf, the largest of its own and every child's value of that kind.
  int32_t fadeOutOf(int set) const;
  int32_t lengthOf(int set) const;

  // ---- kernel store [control] ----
  // Memory operations for the output pairs, the sharing registry for the file kernels and the
  // pool, for this vector and every child vector; also resolves the bus the vector publishes to.
  void setOwners(CoreMemo* memory, CoreKreg* registry, CorePool* pool);
  CoreMemo* memory() const { return memory_; }  // [any]
  // current = time-domain = a; frequency-domain = b when b >= 0, else a; allocated = c when
  // c >= 0, else the frequency-domain length. Children get (a, b, -1) first. A new zero-filled
  // output pair of the allocated length replaces the old one; unchanged cleared, changed set.
  void setLengths(int32_t a, int32_t b, int32_t c);
  // A second output pair; the switching table becomes (first, second), the first active.
  void secondPair();
  // [audio] Makes pair 0 or 1 active (only with a second pair); when that changes the active
  // pair, the previously active one is copied into it over the current length. Clears unchanged.
  void switchTo(int32_t index);
  // [audio] current = time-domain (0) or frequency-domain (1) length, here and in every child.
  void selectLength(int32_t which);
  // For a non-leaf, recursively: each child's kernel pair becomes that child's output pair and
  // its ready flag the child's settled flag.
  void link();
  // Releases the output pair, the second pair, then the children's, recursively.
  void free();
  // Puts a prepared file kernel pair at the position (left == right for one array) and
  // registers it; the registry may answer another, identical pair, which is stored instead.
  // `release` is the memory the pair was made with.
  void storeFileKernel(int32_t position, void* left, void* right, CoreMemo* release,
                       const CoreStrg& fileName, int32_t longestTail, int32_t rate, int32_t start,
                       int32_t end, int32_t slot, double scale, const void* owner,
                       const CoreKreg::Placement& placement = {});
  // Releases every file kernel of the tree through the registry.
  void releaseFileKernels();
  // The kernel pair of a child (file kernels or the linked output pair).
  void* childLeft(int32_t i) const { return kernelL_[static_cast<size_t>(i)]; }  // [any]
  void* childRight(int32_t i) const { return kernelR_[static_cast<size_t>(i)]; }  // [any]
  bool ready(int32_t i) const { return ready_[static_cast<size_t>(i)] != 0; }  // [any]
  int32_t registryId(int32_t i) const { return ids_[static_cast<size_t>(i)]; }  // [any] -1
  // Per-file values of a leaf from the loader: peak magnitude, start and end in the file.
  double peak(int32_t i) const { return peak_[static_cast<size_t>(i)]; }  // [any]
  int32_t start(int32_t i) const { return start_[static_cast<size_t>(i)]; }  // [any]
  int32_t end(int32_t i) const { return end_[static_cast<size_t>(i)]; }      // [any]
  void setFileValues(int32_t i, double peak, int32_t start, int32_t end);  // [control]

  const std::vector<KeyNode>& keyTree() const { return keys_; }  // [any]
  // [any] The children bracketing a value for the update: lower and upper index (-1 for
  // none) with their weights, from the key tree.
  void bracket(double value, int32_t& lower, int32_t& upper, double& weightLower,
               double& weightUpper) const;
  // [any] LIQUIDFACTOR limited to 0.01 .. 0.99.
  double liquid() const;

  // ---- lengths and output pairs [any] ----
  int32_t currentLength() const { return current_; }
  int32_t timeLength() const { return timeLength_; }
  int32_t frequencyLength() const { return frequencyLength_; }
  int32_t allocatedLength() const { return allocated_; }
  void* outputLeft() const { return active_ == 0 ? outL_ : out2L_; }   // the active pair
  void* outputRight() const { return active_ == 0 ? outR_ : out2R_; }
  void* pairLeft(int32_t i) const { return i == 0 ? outL_ : out2L_; }  // the switching table
  void* pairRight(int32_t i) const { return i == 0 ? outR_ : out2R_; }
  bool hasSecondPair() const { return out2L_ != nullptr; }
  int32_t activePair() const { return active_; }

  // ---- blending [audio] ----
  // The program-tick update of this vector and, first, of its children: controls, bracketing,
  // gain, liquid, pan, the unchanged and settled tests and, when updating, the blend.
  void update(bool updating);
  const BlendState& blendState() const { return blend_; }  // [any]
  bool settled() const { return blend_.settled; }          // [any]
  bool unchanged() const { return blend_.unchanged; }      // [any]
  // The kernel-changed flag: set whenever the output pair is re-made or blended.
  uint8_t& kernelChanged() { return changed_; }  // [any]
  void markChanged() { blend_.unchanged = false; changed_ = 1; }  // [control]

 private:
  void releaseOutputs();

  CoreStrg name_;
  CoreSrct* table_;
  bool leaf_ = false;
  std::vector<Child> children_;
  CoreMctl vectorControl_;
  CoreMctl liquidControl_;
  CoreMctl gainpadControl_;
  CoreMctl gainControl_;
  CoreMctl panControl_;

  // Owners.
  CoreSrct::Entry* bus_ = nullptr;  // the bus entry the vector publishes to, resolved once
  CoreMemo* memory_ = nullptr;
  CoreKreg* registry_ = nullptr;
  CorePool* pool_ = nullptr;

  // Per child.
  std::vector<void*> kernelL_, kernelR_;
  std::vector<uint8_t> ready_;
  std::vector<double> peak_;
  std::vector<int32_t> start_, end_, ids_;
  std::vector<KeyNode> keys_;

  // Lengths and output pairs.
  int32_t current_ = 0, timeLength_ = 0, frequencyLength_ = 0, allocated_ = 0;
  void* outL_ = nullptr;
  void* outR_ = nullptr;
  void* out2L_ = nullptr;
  void* out2R_ = nullptr;
  int32_t active_ = 0;

  BlendState blend_;
  uint8_t changed_ = 0;
};
