// Saves that cannot be completed leave the files they would have replaced exactly as they were:
// documents, archives and unpacked items that do not fit on the disk, and a program whose kernels
// can no longer be read. Nothing half-written is left behind, and the failure is logged.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/CoreLogr.h"
#include "base/CorePool.h"
#include "docstore/CoreFsys.h"
#include "docstore/CoreXmld.h"
#include "library/CoreLibr.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

CoreStrg S(const std::string& t) { return CoreStrg(std::string_view(t)); }

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A small file system of its own (64 KiB), mounted over a temporary folder while it lives.
class SmallDisk {
 public:
  SmallDisk() {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

class SafeSaveTest : public ::testing::Test {
 protected:
  SafeSaveTest() {
    savedLevel_ = CoreLogr::level();
    savedFolder_ = CoreLogr::folder();
    CoreLogr::setFolder(S(logDir_.folder()));
    CoreLogr::setLevel(1);
  }
  ~SafeSaveTest() override {
    CoreLogr::setLevel(savedLevel_);
    CoreLogr::setFolder(savedFolder_);
  }
  std::string log() const {
    return fs::exists(logDir_.path() / "Ostrel3.log") ? logDir_.read("Ostrel3.log") : "";
  }

  TempDir logDir_;
  CorePool pool_;
  int16_t savedLevel_;
  CoreStrg savedFolder_;
};

}  // namespace

// Each writer replaces a small file with one that does not fit on the disk.
TEST_F(SafeSaveTest, FullDiskLeavesTheOldFile) {
  const std::string big(200 * 1024, 'k');  // more than the whole disk
  struct Case {
    const char* what;
    const char* file;
    std::function<bool(const std::string& folder)> save;
  };
  const Case cases[] = {
      {"document", "BANK.XML",
       [&](const std::string& folder) {
         return CoreXmld::saveFile(S(folder + "BANK.XML"), std::string_view(big));
       }},
      {"archive", "V.KRV",
       [&](const std::string& folder) {
         CoreFsys files(&pool_);
         files.setData(files.registerExact(CoreStrg("H1.WAV")), big.data(),
                       static_cast<int32_t>(big.size()), CoreStrg(""));
         return files.saveArchive(S(folder + "V.KRV"));
       }},
      {"unpacked items", "H2.WAV",
       [&](const std::string& folder) {
         CoreFsys files(&pool_);
         files.setBaseFolder(S(folder));
         files.setData(files.registerExact(CoreStrg("H1.WAV")), "small", 5, CoreStrg(""));
         files.setData(files.registerExact(CoreStrg("H2.WAV")), big.data(),
                       static_cast<int32_t>(big.size()), CoreStrg(""));
         return files.unpack(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    const std::string old = std::string("the old ") + c.what + std::string(1, '\0') + "\x01\xff";
    disk.dir().write(c.file, old);
    const std::vector<std::string> before = filesIn(disk.dir().path());
    EXPECT_FALSE(c.save(disk.dir().folder()));
    EXPECT_TRUE(disk.dir().read(c.file) == old) << "the old file was changed";
    EXPECT_EQ(filesIn(disk.dir().path()), before);  // nothing half-written is left
  }
}

// The program's kernels were released after the load and their archive has gone since: the save
// cannot write a complete vector archive, so it writes neither archive and says so.
TEST_F(SafeSaveTest, ProgramWhoseKernelsCannotBeReadAgainWritesNothing) {
  TempDir dir;
  const std::string data = dir.folder() + "data/";
  const std::string source = dir.folder() + "moved/V.KRV";
  fs::create_directories(dir.path() / "data");
  fs::create_directories(dir.path() / "moved");

  // The program archive and the vector archive as they are on disk now.
  const std::string programText =
      "<PROGRAM><NAME> Pack </NAME><VECTORFILENAME> V.KRV </VECTORFILENAME></PROGRAM>";
  {
    CoreFsys a(&pool_);
    a.setData(a.registerExact(CoreStrg("P.XML")), programText.data(),
              static_cast<int32_t>(programText.size()), CoreStrg(""));
    ASSERT_TRUE(a.saveArchive(S(data + "P.KRP")));
    CoreFsys v(&pool_);
    v.setData(v.registerExact(CoreStrg("H1.WAV")), "kernel-one", 10, CoreStrg(""));
    v.setData(v.registerExact(CoreStrg("H2.WAV")), "kernel-two", 10, CoreStrg(""));
    ASSERT_TRUE(v.saveArchive(S(data + "V.KRV")));
    ASSERT_TRUE(v.saveArchive(S(source)));
  }
  const std::string oldProgram = dir.read("data/P.KRP");
  const std::string oldVectors = dir.read("data/V.KRV");

  CoreLibr::Folders folders;
  folders.dataFolder = folders.programFolder = folders.vectorFolder = S(data);
  folders.setupFolder = folders.cacheFolder = S(data);
  CoreLibr lib(&pool_, folders);
  ASSERT_TRUE(lib.readProgramHeader(1, CoreStrg("P.KRP")));

  // The engine's items as a load leaves them: the kernels read from an archive, then released.
  CoreFsys engine(&pool_);
  ASSERT_TRUE(engine.loadArchive(S(source), CoreStrg("0"), false));
  engine.release(CoreStrg(".WAV"));
  const std::string edited =
      "<PROGRAM><NAME> Edited </NAME><VECTORFILENAME> V.KRV </VECTORFILENAME></PROGRAM>";

  fs::remove(source);
  EXPECT_FALSE(lib.saveProgram(1, CoreStrg("0"), S(edited), &engine));
  EXPECT_EQ(dir.read("data/P.KRP"), oldProgram);
  EXPECT_EQ(dir.read("data/V.KRV"), oldVectors);
  EXPECT_EQ(filesIn(dir.path() / "data"), (std::vector<std::string>{"P.KRP", "V.KRV"}));
  EXPECT_NE(log().find(std::string(CoreLogr::kErrorMark) + " program not saved"),
            std::string::npos)
      << log();

  // With the kernels' archive back, the same save writes both archives whole.
  fs::copy_file(dir.path() / "data" / "V.KRV", source);
  ASSERT_TRUE(lib.saveProgram(1, CoreStrg("0"), S(edited), &engine));
  CoreFsys back(&pool_);
  ASSERT_TRUE(back.loadArchive(S(data + "P.KRP"), CoreStrg("0"), false));
  EXPECT_NE(back.textOf(back.findItem(CoreStrg("P.XML"))).str().find("Edited"), std::string::npos);
  CoreFsys kernels(&pool_);
  ASSERT_TRUE(kernels.loadArchive(S(data + "V.KRV"), CoreStrg("0"), false));
  EXPECT_EQ(kernels.textOf(kernels.findItem(CoreStrg("H1.WAV"))).str(), "kernel-one");
  EXPECT_EQ(kernels.textOf(kernels.findItem(CoreStrg("H2.WAV"))).str(), "kernel-two");
}

// The log is added to, never replaced.
TEST_F(SafeSaveTest, LogIsAppended) {
  logDir_.write("Ostrel3.log", "earlier line\n");
  CoreLogr::error(CoreStrg("one"), 1);
  CoreLogr::error(CoreStrg("two"), 1);
  const std::string text = log();
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
  EXPECT_LT(text.find("one"), text.find("two"));
}
