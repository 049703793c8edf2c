// The batch mailbox: keys compared trimmed and upper-cased, replaced texts, strict numbers.
#include <gtest/gtest.h>

#include "library/CoreBmbx.h"

TEST(BmbxTest, KeysAndNumbers) {
  CoreBmbx box;
  box.set(CoreStrg(" newprogram "), CoreStrg(" 42 "));
  box.set(CoreStrg("NEWPROGRAM"), 43);  // replaces
  int32_t v = 0;
  EXPECT_TRUE(box.integer(CoreStrg("NewProgram"), v));
  EXPECT_EQ(v, 43);
  EXPECT_EQ(box.size(), 1);
  box.set(CoreStrg("BANK"), CoreStrg("1.5"));
  EXPECT_FALSE(box.integer(CoreStrg("BANK"), v));
  EXPECT_FALSE(box.integer(CoreStrg("NONE"), v));
  EXPECT_EQ(v, 43);
  EXPECT_EQ(box.get(CoreStrg("NONE")), "");
  box.clear();
  EXPECT_FALSE(box.has(CoreStrg("BANK")));
}
