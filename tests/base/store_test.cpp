// The data folder and the key-value store: where files go, byte-exact values, failed and broken
// writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/home.h"
#include "base/json.h"
#include "base/safewrite.h"
#include "base/store.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> tmpFiles(const std::string& dir) {
  std::vector<std::string> r;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".tmp") r.push_back(e.path().filename().string());
  return r;
}

}  // namespace

TEST(Store, DataFolderFollowsTheBaseDirectoryRules) {
  std::string home = tempHome();
  EXPECT_EQ(base::dataDir(), home + "/data/vexmora/quorvane");
  struct stat st{};
  ASSERT_EQ(stat(base::dataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A relative XDG_DATA_HOME is ignored; an unset one means ~/.local/share.
  setenv("XDG_DATA_HOME", "rel/data", 1);
  EXPECT_EQ(base::dataDir(), home + "/.local/share/vexmora/quorvane");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(base::dataDir(), home + "/.local/share/vexmora/quorvane");
  EXPECT_TRUE(fs::is_directory(home + "/.local/share/vexmora/quorvane"));
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
}

TEST(Store, ValuesComeBackByteForByte) {
  tempHome();
  EXPECT_EQ(base::storeGet("never"), std::make_pair(std::string(""), false));
  std::vector<std::string> values = {"1300 700", "true", R"({"a":[1,2]})", "", std::string("a\0\xFF\n", 4),
                                     std::string(200000, 'x')};
  for (auto& v : values) {
    base::storeSet("val", v);
    EXPECT_EQ(base::storeGet("val"), std::make_pair(v, true)) << v.size();
  }
  base::storeSet("val", "first");
  base::storeSet("val", "second");
  EXPECT_EQ(base::storeGet("val").first, "second");

  struct stat st{};
  ASSERT_EQ(stat((base::dataDir() + "/val.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(tmpFiles(base::dataDir()).empty());

  base::storeDel("val");
  EXPECT_FALSE(base::storeGet("val").second);
  base::storeDel("val");  // a missing key: nothing happens
  EXPECT_FALSE(base::storeGet("val").second);
}

TEST(Store, FailedWritesLeaveTheOldValueAndNoTemporaryFile) {
  tempHome();
  std::string dir = base::dataDir();
  base::storeSet("keep", "old");

  // Failures injected at each step after the temporary file exists.
  using F = base::safeFsT;
  std::vector<std::pair<const char*, void (*)(F&)>> faults = {
      {"write", [](F& f) { f.write = [](int, const void*, size_t) { errno = ENOSPC; return -1; }; }},
      {"sync", [](F& f) { f.fsync = [](int) { errno = EIO; return -1; }; }},
      {"chmod", [](F& f) { f.fchmod = [](int, unsigned) { errno = EPERM; return -1; }; }},
      {"close", [](F& f) { f.close = [](int fd) { ::close(fd); errno = EIO; return -1; }; }},
      {"rename", [](F& f) { f.rename = [](const char*, const char*) { errno = EXDEV; return -1; }; }},
  };
  for (auto& [name, inject] : faults) {
    inject(base::safeFs);
    base::storeSet("keep", "new value");
    base::safeFs = base::realFs();
    EXPECT_EQ(base::storeGet("keep").first, "old") << name;
    EXPECT_TRUE(tmpFiles(dir).empty()) << name;
  }

  // A folder in the key's place cannot be replaced by a file, and does not read as a value.
  fs::create_directories(dir + "/blocked.json/inside");
  base::storeSet("blocked", "x");
  EXPECT_TRUE(fs::is_directory(dir + "/blocked.json"));
  EXPECT_EQ(base::storeGet("blocked"), std::make_pair(std::string(""), false));
  EXPECT_TRUE(tmpFiles(dir).empty());

  // A value cut short by some other writer reads back as it is; its owner's parse refuses it.
  std::ofstream(dir + "/cut.json") << R"({"keys":{"save":["cmd)";
  auto [text, ok] = base::storeGet("cut");
  EXPECT_TRUE(ok);
  EXPECT_FALSE(base::parseJSON(text).second);
}
