// A test fixture with a pool and a file-system manager; files are handed in as cached items.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/CorePool.h"
#include "docstore/CoreFsys.h"

class PoolFiles : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& bytes) {
    const int32_t id = files_.registerExact(CoreStrg(name.c_str()));
    ASSERT_TRUE(files_.setData(id, bytes.data(), static_cast<int32_t>(bytes.size()), CoreStrg("")));
  }
  int32_t blocksTagged(const char* tag) const {
    int32_t n = 0;
    for (const auto& b : pool_.blocks()) n += std::strcmp(b.tag, tag) == 0;
    return n;
  }

  CorePool pool_;
  CoreFsys files_{&pool_};
};
