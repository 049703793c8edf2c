// The kernel store: slot dimensions, fade windows, the vector tree's lengths, pairs, switching and
// key tree, and the sharing registry.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "KernelHelp.h"

using kernels::Bench;

namespace {

struct DimCase {
  int32_t offset, fadeIn, fadeOut, fadeOutExt, tail, limit, limitExt, minBlock, maxBlock;
  int32_t n2, n3, block, pad, maxdim;
};

}  // namespace

TEST(KernelStoreTest, DimensionsFollowTheComputeRule) {
  const DimCase cases[] = {
      // fade-out 100, offset 50, fade-in 20, limit 10: 151 rounded up to 152.
      {50, 20, 100, 1, 1000, 10, 10, 128, 8192, 152, 152, 128, 512, 1000},
      // iVirn3dim 3000: b = 750 -> 1024, padded 1024 + 2999 -> 4096.
      {1, 1, 1, 1, 3000, 3000, 3000, 128, 8192, 3000, 3000, 1024, 4096, 4096},
      // iVirn3dim 20: the granularity 128 wins, padded 147 -> 256.
      {1, 1, 1, 1, 20, 20, 20, 128, 8192, 20, 20, 128, 256, 256},
      // maxblock limits the block.
      {1, 1, 1, 1, 100000, 100000, 100000, 128, 2048, 100000, 100000, 2048, 131072, 131072},
      // A frequency-domain limit above the time-domain one; a tail above every length.
      {10, 5, 20, 40, 50000, 100, 4000, 2, 8192, 100, 4000, 1024, 8192, 50000},
  };
  for (const DimCase& c : cases) {
    CoreSlot s;
    s.iVtoffset = c.offset;
    s.iVtfadein = c.fadeIn;
    s.iVtfadeout = c.fadeOut;
    s.iVtfadeoutext = c.fadeOutExt;
    s.longestTail = c.tail;
    s.minBlock = c.minBlock;
    s.maxBlock = c.maxBlock;
    EXPECT_TRUE(s.computeDimensions(c.limit, c.limitExt));
    EXPECT_EQ(s.iVirn2dim, c.n2) << c.tail;
    EXPECT_EQ(s.iVirn3dim, c.n3) << c.tail;
    EXPECT_EQ(s.iVirn3blockdim, c.block) << c.tail;
    EXPECT_EQ(s.iVirn3paddim, c.pad) << c.tail;
    EXPECT_EQ(s.iVirmaxdim, c.maxdim) << c.tail;
    EXPECT_EQ(s.minimalTime, c.fadeOut + std::max(c.offset, c.fadeIn) + 1);
    EXPECT_FALSE(s.computeDimensions(c.limit, c.limitExt));  // nothing differs the second time
  }
  EXPECT_EQ(CoreSlot::powerOfTwo(5), 8);
  EXPECT_EQ(CoreSlot::powerOfTwo(1), 2);
  EXPECT_EQ(CoreSlot::powerOfTwo(0), 1);
  EXPECT_EQ(CoreSlot::powerOfTwo(2), 2);
  EXPECT_EQ(CoreSlot::powerOfTwo(750), 1024);
  EXPECT_EQ(CoreSlot::powerOfTwo(1024), 1024);
}

TEST(KernelStoreTest, FadeWindows) {
  double w[5];
  CoreSlot::windowValues(w, 1, true);
  EXPECT_EQ(w[0], 0.0);
  CoreSlot::windowValues(w, 1, false);
  EXPECT_EQ(w[0], 1.0);
  CoreSlot::windowValues(w, 5, true);
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(w[i], i / 4.0);
  CoreSlot::windowValues(w, 5, false);
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(w[i], 1.0 - i / 4.0);
  EXPECT_EQ(w[4], 0.0);
  EXPECT_FALSE(std::signbit(w[4]));

  CorePool pool;
  CoreMcpu memory(&pool);
  {
    CoreSlot s;
    s.memory = &memory;
    s.makeFadeWindows(3, 2, 1);
    const double* in = static_cast<const double*>(s.fadeInWindow());
    const double* out = static_cast<const double*>(s.fadeOutWindow());
    const double* ext = static_cast<const double*>(s.fadeOutExtWindow());
    EXPECT_DOUBLE_EQ(in[1], 0.5);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 0.0);
    EXPECT_DOUBLE_EQ(ext[0], 1.0);
    EXPECT_EQ(pool.blockCount(), 3);
  }
  EXPECT_EQ(pool.blockCount(), 0);
}

TEST(KernelStoreTest, KeyTreeKeepsTheFirstOfEqualKeys) {
  Bench b;
  auto v = b.leaf("V", {{"A", 0.0}, {"B", 0.5}, {"C", 0.5}, {"D", 1.0}});
  ASSERT_EQ(v->keyTree().size(), 3u);
  EXPECT_EQ(v->keyTree()[1].index, 1);  // the third child is never selected
  EXPECT_EQ(v->keyTree()[2].index, 3);
  // Out of document order, with a key that is no number: sorted by key, the first child of
  // equal keys kept, the odd key last.
  auto u = b.leaf("U", {{"A", 1.0}, {"B", std::nan("")}, {"C", 0.5}, {"D", 1.0}, {"E", 0.5}});
  ASSERT_EQ(u->keyTree().size(), 3u);
  EXPECT_EQ(u->keyTree()[0].index, 2);
  EXPECT_EQ(u->keyTree()[1].index, 0);
  EXPECT_EQ(u->keyTree()[2].index, 1);

  struct Case {
    double value;
    bool switchMode;
    int32_t lower, upper;
    double wl, wu;
  };
  auto w = b.leaf("W", {{"A", 0.0}, {"B", 0.5}, {"C", 1.0}});
  const Case cases[] = {
      {0.25, false, 0, 1, 0.5, 0.5}, {0.5, false, 1, -1, 1.0, 0.0},  {-1.0, false, 0, -1, 1.0, 0.0},
      {2.0, false, 2, -1, 1.0, 0.0}, {0.25, true, -1, 1, 0.0, 1.0},  {0.2, true, 0, -1, 1.0, 0.0},
      {0.875, false, 1, 2, 0.25, 0.75},
  };
  for (const Case& c : cases) {
    w->switchMode = c.switchMode;
    int32_t lo, hi;
    double wl, wu;
    w->bracket(c.value, lo, hi, wl, wu);
    EXPECT_EQ(lo, c.lower) << c.value;
    EXPECT_EQ(hi, c.upper) << c.value;
    EXPECT_DOUBLE_EQ(wl, c.wl) << c.value;
    EXPECT_DOUBLE_EQ(wu, c.wu) << c.value;
  }
}

TEST(KernelStoreTest, LengthsPairsSwitchingAndFree) {
  Bench b;
  auto root = std::make_unique<CoreVect>(CoreStrg("VECTOR0"), b.table);
  for (int i = 0; i < 2; ++i) {
    CoreVect::Child c;
    c.vector = b.leaf("VECTOR0_" + std::to_string(i), {{"X", 0.0}});
    c.weight = i;
    root->addChild(std::move(c));
  }
  root->finishChildren();
  root->fadeSets[0] = {100, -1};
  root->child(1).vector->fadeSets[0] = {300, 20};
  EXPECT_EQ(root->fadeOutOf(0), 300);  // a negative length takes the children's values
  EXPECT_EQ(root->lengthOf(0), 20);
  root->fadeSets[0].length = 5;
  EXPECT_EQ(root->fadeOutOf(0), 100);

  const int32_t before = b.pool.blockCount();
  root->setOwners(&b.memory, b.registry, &b.pool);
  root->setLengths(8, 16, 32);
  EXPECT_EQ(root->currentLength(), 8);
  EXPECT_EQ(root->frequencyLength(), 16);
  EXPECT_EQ(root->allocatedLength(), 32);
  CoreVect& c0 = *root->child(0).vector;
  EXPECT_EQ(c0.allocatedLength(), 16);  // children take (a, b, -1)
  EXPECT_EQ(b.pool.blockCount(), before + 6);
  root->link();
  EXPECT_EQ(root->childLeft(0), c0.outputLeft());
  root->selectLength(1);
  EXPECT_EQ(c0.currentLength(), 16);
  root->selectLength(0);

  root->secondPair();
  EXPECT_TRUE(root->hasSecondPair());
  double* first = static_cast<double*>(root->pairLeft(0));
  for (int i = 0; i < 8; ++i) first[i] = i + 1;
  root->switchTo(1);
  EXPECT_EQ(root->activePair(), 1);
  const double* second = static_cast<const double*>(root->outputLeft());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(second[i], i + 1);  // blending goes on from the same kernel
  EXPECT_FALSE(root->unchanged());
  root->free();
  EXPECT_EQ(b.pool.blockCount(), before);
}

TEST(KernelStoreTest, RegistrySharesBetweenOwnersOnly) {
  CorePool pool;
  CoreMcpu mem(&pool);  // outlives the registry, which releases what is left through it
  CoreKreg reg(&pool);
  const CoreKreg::Key key{CoreStrg("H1.WAV"), 100, 44100, 3, 90, 0, 1.0, {}};
  int ownerA = 0, ownerB = 0;
  auto pair = [&](void*& l, void*& r) {
    l = mem.allocate(4);
    r = mem.allocate(4);
  };
  void *al, *ar, *bl, *br, *cl, *cr;
  pair(al, ar);
  reg.openGroup(CoreStrg("V.KRV"), true);
  const int32_t a = reg.add(&mem, al, ar, key, &ownerA);
  reg.closeGroup();

  // Another owner with the same key receives the first pair; its own is released.
  pair(bl, br);
  const int32_t blocks = pool.blockCount();
  void* const firstLeft = al;
  reg.openGroup(CoreStrg("V.KRV"), true);
  const int32_t b = reg.add(&mem, bl, br, key, &ownerB);
  // The same owner again, and a different key, get entries of their own.
  pair(cl, cr);
  const int32_t c = reg.add(&mem, cl, cr, key, &ownerA);
  CoreKreg::Key other = key;
  other.end = 91;
  void *dl, *dr;
  pair(dl, dr);
  const int32_t d = reg.add(&mem, dl, dr, other, &ownerB);
  reg.closeGroup();
  EXPECT_EQ(b, a);
  EXPECT_EQ(bl, firstLeft);
  EXPECT_EQ(pool.blockCount(), blocks - 2 + 4);
  EXPECT_NE(c, a);
  EXPECT_NE(cl, firstLeft);
  EXPECT_NE(d, a);
  EXPECT_EQ(reg.references(a), 2);
  EXPECT_EQ(reg.entryCount(), 3);
  EXPECT_EQ(reg.groupCount(), 1);

  // Without sharing nothing is shared.
  void *el, *er;
  pair(el, er);
  reg.openGroup(CoreStrg("V.KRV"), false);
  EXPECT_NE(reg.add(&mem, el, er, key, &ownerB), a);
  reg.closeGroup();

  reg.release(a);
  EXPECT_EQ(reg.references(a), 1);  // kept for the other owner
  EXPECT_TRUE(pool.owns(firstLeft));
  reg.release(a);
  EXPECT_EQ(reg.references(a), 0);
  EXPECT_FALSE(pool.owns(firstLeft));
  reg.release(c, true);
  EXPECT_EQ(reg.entryCount(), 2);
  // The destructor releases what is left.
}

TEST(KernelStoreTest, RegistryGroupHoldsTheLockAgainstOtherThreads) {
  CorePool pool;
  CoreMcpu mem(&pool);
  CoreKreg reg(&pool);
  reg.openGroup(CoreStrg("V.KRV"), true);
  std::atomic<bool> done{false};
  std::thread other([&] {
    void* l = mem.allocate(2);
    void* r = l;
    reg.add(&mem, l, r, CoreKreg::Key{}, &done);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());  // waits for the group to close
  EXPECT_EQ(reg.entryCount(), 0);
  reg.closeGroup();
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(reg.entryCount(), 1);
}
