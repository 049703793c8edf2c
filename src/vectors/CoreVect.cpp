/*
 * Builds and runs one node of a kernel tree. Children are added in document order; finishChildren
 * then sizes the per-child arrays and builds a sorted key list. setOwners and setLengths give the
 * node and its subtree memory and output pairs, and link wires each vector child's output pair in
 * as its parent's kernel. On every tick, update recurses to the children first, brackets the
 * vector control's value between two keys, derives the gain, liquid and pan factors, and tracks
 * whether the result has stood still long enough to count as settled. It then hands the block to
 * the memory's blend.
 */
#include "vectors/CoreVect.h"

#include <algorithm>
#include <cmath>

#include "modulation/CoreFlsh.h"
#include "vectors/CoreKreg.h"

CoreVect::CoreVect(const CoreStrg& name, CoreSrct& table)
    : name_(name),
      table_(&table),
      vectorControl_(CoreStrg("Vector Control"), CoreStrg("Vector Control"), CoreStrg(""), -1.0, 1.0, table),
      liquidControl_(CoreStrg("Liquid Control"), CoreStrg("Liquid Control"), CoreStrg(""), -1.0, 1.0, table),
      gainpadControl_(CoreStrg("Gainpad Control"), CoreStrg("Gainpad Control"), CoreStrg(""), -1.0, 1.0, table),
      gainControl_(CoreStrg("Gain Control"), CoreStrg("Gain Control"), CoreStrg(""), -1.0, 1.0, table),
      panControl_(CoreStrg("Pan Control"), CoreStrg("Pan Control"), CoreStrg(""), -1.0, 1.0, table) {}

CoreVect::~CoreVect() {
  releaseOutputs();
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] >= 0 && registry_) registry_->release(ids_[i]);
    ids_[i] = -1;
  }
}

void CoreVect::addChild(Child child) { children_.push_back(std::move(child)); }

void CoreVect::finishChildren() {
  // A vector counts as a leaf only when it has at least one child and every child is a file. An
  // empty vector is never a leaf, so the count and fade walks recurse into it and find nothing.
  leaf_ = !children_.empty();
  for (const Child& c : children_)
    if (!c.leaf) leaf_ = false;
  const size_t n = children_.size();
  kernelL_.assign(n, nullptr);
  kernelR_.assign(n, nullptr);
  ready_.assign(n, 0);
  peak_.assign(n, 1.0);
  start_.assign(n, 0);
  end_.assign(n, 0);
  ids_.assign(n, -1);
  // The key tree: children sorted by key; of equal keys the first in document order stays.
  keys_.clear();
  for (size_t i = 0; i < n; ++i)
    keys_.push_back(KeyNode{children_[i].weight, children_[i].busWeight, static_cast<int32_t>(i)});
  // By key, and among equal keys in document order, so that the first child of a key stays. A
  // key that is no number (a WEIGHT of "nan") sorts last, keeping the order strict.
  std::sort(keys_.begin(), keys_.end(), [](const KeyNode& a, const KeyNode& b) {
    const bool na = std::isnan(a.key), nb = std::isnan(b.key);
    if (na != nb) return nb;
    if (!na && a.key != b.key) return a.key < b.key;
    return a.index < b.index;
  });
  keys_.erase(std::unique(keys_.begin(), keys_.end(),
                          [](const KeyNode& a, const KeyNode& b) { return a.key == b.key; }),
              keys_.end());
}

int32_t CoreVect::treeSize() const {
  int32_t n = 1;
  for (const Child& c : children_)
    if (c.vector) n += c.vector->treeSize();
  return n;
}

int32_t CoreVect::leafCount() const {
  if (leaf_) return 1;
  int32_t n = 0;
  for (const Child& c : children_)
    if (c.vector) n += c.vector->leafCount();
  return n;
}

int32_t CoreVect::fileCount() const {
  if (leaf_) return childCount();
  int32_t n = 0;
  for (const Child& c : children_)
    if (c.vector) n += c.vector->fileCount();
  return n;
}

void CoreVect::collectLeaves(std::vector<CoreVect*>& out) {
  if (leaf_) {
    out.push_back(this);
    return;
  }
  for (Child& c : children_)
    if (c.vector) c.vector->collectLeaves(out);
}

int32_t CoreVect::largestOffset() const {
  int32_t v = offset;
  for (const Child& c : children_)
    if (c.vector) v = std::max(v, c.vector->largestOffset());
  return v;
}

int32_t CoreVect::largestFadeIn() const {
  int32_t v = fadeIn;
  for (const Child& c : children_)
    if (c.vector) v = std::max(v, c.vector->largestFadeIn());
  return v;
}

int32_t CoreVect::fadeOutOf(int set) const {
  // Only the lowest bit of set is used, so any even value picks set 0 and any odd value set 1.
  // When this vector's length in that set is negative and it is not a leaf, each vector child's
  // value of the same set is taken recursively and the largest wins.
  const FadeSet& s = fadeSets[static_cast<size_t>(set & 1)];
  int32_t v = s.fadeOut;
  if (s.length < 0 && !leaf_)
    for (const Child& c : children_)
      if (c.vector) v = std::max(v, c.vector->fadeOutOf(set));
  return v;
}

// Example: a length of -1 here with children answering 300 and 500 gives 500. A non-negative
// length is returned as it stands.
int32_t CoreVect::lengthOf(int set) const {
  const FadeSet& s = fadeSets[static_cast<size_t>(set & 1)];
  int32_t v = s.length;
  if (s.length < 0 && !leaf_)
    for (const Child& c : children_)
      if (c.vector) v = std::max(v, c.vector->lengthOf(set));
  return v;
}

void CoreVect::setOwners(CoreMemo* memory, CoreKreg* registry, CorePool* pool) {
  memory_ = memory;
  registry_ = registry;
  pool_ = pool;
  bus_ = nullptr;
  // The bus is reset and resolved again on every call, so turning busOn off and calling again
  // drops it. A source that the table resolves to its off entry leaves no bus, and update then
  // publishes nothing.
  if (control.busOn) {
    CoreSrct::Entry& entry = table_->find(control.busSource);
    if (&entry != &table_->entry(CoreSrct::kOff)) bus_ = &entry;
  }
  for (Child& c : children_)
    if (c.vector) c.vector->setOwners(memory, registry, pool);
}

void CoreVect::releaseOutputs() {
  if (memory_) {
    memory_->release(outL_);
    memory_->release(outR_);
    memory_->release(out2L_);
    memory_->release(out2R_);
  }
  outL_ = outR_ = out2L_ = out2R_ = nullptr;
  active_ = 0;
}

void CoreVect::setLengths(int32_t a, int32_t b, int32_t c) {
  // Children get c = -1, so each allocates exactly its own frequency-domain length. Example: (256,
  // -1, -1) makes current, time, frequency and allocated all 256; (256, 512, 1024) gives current
  // 256, frequency 512 and allocated 1024. Any second pair is released too, so secondPair must
  // follow if two pairs are wanted.
  for (Child& ch : children_)
    if (ch.vector) ch.vector->setLengths(a, b, -1);
  current_ = timeLength_ = a;
  frequencyLength_ = b >= 0 ? b : a;
  allocated_ = c >= 0 ? c : frequencyLength_;
  releaseOutputs();
  if (memory_) {
    outL_ = memory_->allocate(allocated_);
    outR_ = memory_->allocate(allocated_);
  }
  blend_ = BlendState{};
  markChanged();
}

void CoreVect::secondPair() {
  if (!memory_) return;
  memory_->release(out2L_);
  memory_->release(out2R_);
  out2L_ = out2R_ = nullptr;
  out2L_ = memory_->allocate(allocated_);
  out2R_ = memory_->allocate(allocated_);
  active_ = 0;
}

void CoreVect::switchTo(int32_t index) {
  blend_.unchanged = false;
  if (!out2L_ || (index != 0 && index != 1)) return;
  // The unchanged flag was cleared before the checks, so even an ignored call makes the next
  // update restart settling. Copying the previously active pair into the new one over the current
  // length lets the switch start from the same kernel.
  if (index != active_ && memory_) {
    memory_->copy(pairLeft(index), 0, pairLeft(active_), current_, false);
    memory_->copy(pairRight(index), 0, pairRight(active_), current_, false);
  }
  active_ = index;
}

void CoreVect::selectLength(int32_t which) {
  current_ = which == 0 ? timeLength_ : frequencyLength_;
  if (current_ > allocated_) current_ = allocated_;
  for (Child& c : children_)
    if (c.vector) c.vector->selectLength(which);
}

void CoreVect::link() {
  // Leaves keep their file kernels. Each vector child is linked before its output is read, so one
  // call from the root wires the tree bottom-up; ready copies the child's settled state at this
  // moment only.
  if (leaf_) return;
  for (size_t i = 0; i < children_.size(); ++i) {
    CoreVect* v = children_[i].vector.get();
    if (!v) continue;
    v->link();
    kernelL_[i] = v->outputLeft();
    kernelR_[i] = v->outputRight();
    ready_[i] = v->settled() ? 1 : 0;
  }
}

void CoreVect::free() {
  releaseOutputs();
  for (size_t i = 0; i < children_.size(); ++i) {
    if (CoreVect* v = children_[i].vector.get()) {
      v->free();
      kernelL_[i] = kernelR_[i] = nullptr;
    }
  }
}

void CoreVect::storeFileKernel(int32_t position, void* left, void* right, CoreMemo* release,
                               const CoreStrg& fileName, int32_t longestTail, int32_t rate,
                               int32_t start, int32_t end, int32_t slot, double scale,
                               const void* owner, const CoreKreg::Placement& placement) {
  if (position < 0 || position >= childCount()) {
    if (release) {
      if (left != right) release->release(left);
      release->release(right);
    }
    return;
  }
  const size_t p = static_cast<size_t>(position);
  if (ids_[p] >= 0 && registry_) registry_->release(ids_[p]);
  ids_[p] = -1;
  if (registry_) {
    CoreKreg::Key key{fileName, longestTail, rate, start, end, slot, scale, placement};
    ids_[p] = registry_->add(release, left, right, key, owner);
  }
  kernelL_[p] = left;
  kernelR_[p] = right;
  ready_[p] = 1;
}

void CoreVect::releaseFileKernels() {
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] >= 0 && registry_) {
      registry_->release(ids_[i]);
      kernelL_[i] = kernelR_[i] = nullptr;
      ready_[i] = 0;
    }
    ids_[i] = -1;
  }
  for (Child& c : children_)
    if (c.vector) c.vector->releaseFileKernels();
}

void CoreVect::setFileValues(int32_t i, double peak, int32_t start, int32_t end) {
  if (i < 0 || i >= childCount()) return;
  peak_[static_cast<size_t>(i)] = peak;
  start_[static_cast<size_t>(i)] = start;
  end_[static_cast<size_t>(i)] = end;
}

double CoreVect::liquid() const { return CoreFlsh::limit(liquidFactor, 0.01, 0.99); }

void CoreVect::bracket(double value, int32_t& lower, int32_t& upper, double& weightLower,
                       double& weightUpper) const {
  lower = upper = -1;
  weightLower = weightUpper = 0.0;
  if (keys_.empty()) return;
  // First key not below the value.
  auto it = std::lower_bound(keys_.begin(), keys_.end(), value,
                             [](const KeyNode& k, double v) { return k.key < v; });
  if (it != keys_.end() && it->key == value) {
    lower = it->index;
    weightLower = 1.0;
    return;
  }
  if (it == keys_.begin()) {
    lower = keys_.front().index;
    weightLower = 1.0;
    return;
  }
  if (it == keys_.end()) {
    lower = keys_.back().index;
    weightLower = 1.0;
    return;
  }
  const KeyNode& lo = *(it - 1);
  const KeyNode& hi = *it;
  // In switch mode only the nearer neighbour is taken, with full weight. A value exactly halfway
  // goes to the upper one, and the other index stays -1.
  if (switchMode) {
    if (value - lo.key < hi.key - value) {
      lower = lo.index;
      weightLower = 1.0;
    } else {
      upper = hi.index;
      weightUpper = 1.0;
    }
    return;
  }
  // Linear interpolation between the two neighbouring keys; the weights sum to 1. Example: keys
  // 0.0 and 1.0 with value 0.25 give 0.75 to the lower child and 0.25 to the upper.
  const double span = hi.key - lo.key;
  lower = lo.index;
  upper = hi.index;
  weightLower = (hi.key - value) / span;
  weightUpper = (value - lo.key) / span;
}

void CoreVect::update(bool updating) {
  using F = CoreFlsh;
  for (Child& c : children_)
    if (c.vector) c.vector->update(updating);

  // Example: pad 0.5 gives w = 1 at control 0, 0.5 at control 1 and 1.5 at control -1. With liquid
  // 0.5, a liquid control of 1 and w = 1, B is 0.5 and D is 0.5.
  double w = F::flush(1.0 - (1.0 - control.padFactor) * gainpadControl_.evaluate());
  if (control.gainSourceOn) w = F::flush(w * gainControl_.evaluate());
  const double B = F::flush(liquid() * liquidControl_.evaluate());
  const double D = F::flush(w * (1.0 - B));
  const bool vc = control.sourceOn;
  CoreMemo::Blend& block = blend_.block;
  block.gain = D;
  block.liquid = B;
  if (vc) {
    const double value = vectorControl_.evaluate();
    if (!blend_.valueTaken || value != blend_.lastValue) {
      bracket(value, blend_.lower, blend_.upper, blend_.weightLower, blend_.weightUpper);
      blend_.valueTaken = true;
      blend_.lastValue = value;
      if (bus_) {
        auto busOf = [&](int32_t child) {
          return child >= 0 ? children_[static_cast<size_t>(child)].busWeight : 0.0;
        };
        // The bracketed children's bus weights are mixed with the unscaled weights, and the sum is
        // mapped from the bus range to -1 .. 1. With a bus range of 0 .. 10, a sum of 5 publishes
        // 0 and 10 publishes 1. A side of -1 contributes 0.
        const double sum = blend_.weightUpper * busOf(blend_.upper) +
                           blend_.weightLower * busOf(blend_.lower);
        bus_->publish((sum - busMinValue) * 2.0 / (busMaxValue - busMinValue) - 1.0);
      }
    }
    block.lower = blend_.lower;
    block.upper = blend_.upper;
    block.weightLower = F::flush(blend_.weightLower * D);
    block.weightUpper = F::flush(blend_.weightUpper * D);
  } else {
    block.lower = block.upper = -1;
    block.weightLower = block.weightUpper = 0.0;
  }
  // When not updating, the block's gain and bracket are refreshed, but pan, the settle tracking
  // and the blend are skipped, and unchanged is left as it was.
  if (!updating) return;

  bool same = blend_.unchanged;
  const bool pan = control.panFactor > 0.0;
  if (pan) {
    const double E = F::flush(panControl_.evaluate() * control.panFactor);
    // Example: E = 0.5 gives theta pi/4, so ll and rl are both about 0.707 with lr 0 and rr 1. E =
    // -0.5 instead sets lr and rr to about 0.707; cos is even, so cos(theta) equals cos(-theta).
    const double theta = E * 3.14159265358979323846 / 2.0;
    if (theta >= 0.0) {
      block.ll = F::flush(std::cos(theta));
      block.rl = F::flush(std::sin(theta));
      block.lr = 0.0;
      block.rr = 1.0;
    } else {
      block.ll = 1.0;
      block.rl = 0.0;
      block.lr = F::flush(std::sin(-theta));
      block.rr = F::flush(std::cos(theta));
    }
    if (E != blend_.lastPan) same = false;
    blend_.lastPan = E;
  } else {
    block.ll = 1.0;
    block.rl = 0.0;
    block.lr = 0.0;
    block.rr = 1.0;
  }
  auto childSettled = [&](int32_t i) {
    if (i < 0) return true;
    const Child& c = children_[static_cast<size_t>(i)];
    return c.vector ? c.vector->settled() : ready_[static_cast<size_t>(i)] != 0;
  };
  if (vc) {
    if (block.lower != blend_.lastLower || block.upper != blend_.lastUpper ||
        block.weightLower != blend_.lastWeightLower ||
        block.weightUpper != blend_.lastWeightUpper || !childSettled(block.lower) ||
        !childSettled(block.upper))
      same = false;
  } else {
    if (D != blend_.lastGain) same = false;
    for (int32_t i = 0; i < childCount() && same; ++i)
      if (!childSettled(i)) same = false;
  }
  // Any change, including an earlier markChanged, switchTo or setLengths through the unchanged
  // flag, restarts the decay at 1. While nothing changes, the product is multiplied by B each tick
  // until its size falls below 1e-20. With B = 0.5 that takes 67 still ticks (0.5^66 is about
  // 1.4e-20, 0.5^67 about 6.8e-21); B = 0 settles after one.
  if (!same) {
    blend_.settled = false;
    blend_.accumulated = 1.0;
  } else if (!blend_.settled) {
    blend_.accumulated = F::flush(blend_.accumulated * B);
    // A liquid control below the middle gives a negative factor: the remaining difference then
    // alternates in sign, so its size decides.
    if (std::fabs(blend_.accumulated) < 1e-20) blend_.settled = true;
  }
  blend_.lastLower = block.lower;
  blend_.lastUpper = block.upper;
  blend_.lastWeightLower = block.weightLower;
  blend_.lastWeightUpper = block.weightUpper;
  blend_.lastGain = D;
  // Blending needs memory and an allocated output pair. While not settled, the kernel-changed flag
  // is raised; once settled, it is left as it stands.
  if (memory_ && outL_) {
    if (!blend_.settled) changed_ = 1;
    memory_->blend(blend_.settled, vc, pan, block, current_, childCount(), outputLeft(),
                   outputRight(), kernelL_.data(), kernelR_.data());
  }
  blend_.unchanged = true;
}
