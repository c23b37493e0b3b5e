// The safe writer (failures, modes, a writer killed mid-write) and the project head of archives
// that are broken, foreign or built to exhaust memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/safewrite.h"
#include "lone_fork.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qv-safe-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string readAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> temps(const std::string& dir) {
  std::vector<std::string> r;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind(".quorvane-", 0) == 0 && e.path().extension() == ".tmp") r.push_back(n);
  }
  return r;
}

}  // namespace

TEST(SafeWrite, NothingToWriteTouchesNothing) {
  TempDir d;
  std::string t = d.path + "/song.quorvane";
  EXPECT_EQ(base::writeFileSafe(t, ""), "nothing to write");
  EXPECT_FALSE(fs::exists(t));
  std::ofstream(t) << "old";
  EXPECT_EQ(base::writeFileSafe(t, ""), "nothing to write");
  EXPECT_EQ(readAll(t), "old");
  EXPECT_TRUE(temps(d.path).empty());
}

TEST(SafeWrite, SuccessGivesMode0644AndNoLeftovers) {
  TempDir d;
  std::string t = d.path + "/song.quorvane";
  mode_t old = umask(077);  // the mode must not depend on the user's mask
  EXPECT_EQ(base::writeFileSafe(t, "new bytes"), "");
  umask(old);
  EXPECT_EQ(readAll(t), "new bytes");
  struct stat st{};
  ASSERT_EQ(stat(t.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(temps(d.path).empty());
  // A relative path writes next to itself too.
  std::string cwd = fs::current_path().string();
  fs::current_path(d.path);
  EXPECT_EQ(base::writeFileSafe("rel.quorvane", "r"), "");
  fs::current_path(cwd);
  EXPECT_EQ(readAll(d.path + "/rel.quorvane"), "r");
}

TEST(SafeWrite, EachFailingStepKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDir d;
  std::string t = d.path + "/song.quorvane";
  std::ofstream(t) << "old";
  using F = base::safeFsT;
  struct Case {
    const char* prefix;
    void (*inject)(F&);
  };
  std::vector<Case> cases = {
      {"write ", [](F& f) { f.write = [](int, const void*, size_t) { errno = ENOSPC; return -1; }; }},
      {"write ", [](F& f) { f.write = [](int, const void*, size_t) { return 0; }; }},
      {"sync ", [](F& f) { f.fsync = [](int) { errno = EIO; return -1; }; }},
      {"chmod ", [](F& f) { f.fchmod = [](int, unsigned) { errno = EPERM; return -1; }; }},
      {"close ", [](F& f) { f.close = [](int fd) { ::close(fd); errno = EIO; return -1; }; }},
      {"rename ", [](F& f) { f.rename = [](const char*, const char*) { errno = EXDEV; return -1; }; }},
  };
  for (auto& c : cases) {
    c.inject(base::safeFs);
    std::string err = base::writeFileSafe(t, "new");
    base::safeFs = base::realFs();
    EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
    EXPECT_EQ(readAll(t), "old") << c.prefix;
    EXPECT_TRUE(temps(d.path).empty()) << c.prefix;
  }
  // The error text reads like the program's other texts.
  base::safeFs.write = [](int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
  };
  std::string err = base::writeFileSafe(t, "new");
  base::safeFs = base::realFs();
  EXPECT_NE(err.find(": no space left on device"), std::string::npos) << err;
}

TEST(SafeWrite, FolderThatCannotTakeFilesFailsAtCreation) {
  TempDir d;
  std::string err = base::writeFileSafe(d.path + "/missing/song.quorvane", "x");
  EXPECT_EQ(err.rfind("create ", 0), 0u) << err;
  EXPECT_FALSE(fs::exists(d.path + "/missing"));

  // A folder without write permission; root passes every permission check, so the check runs as
  // an unprivileged user in a child process.
  fs::create_directories(d.path + "/ro");
  std::ofstream(d.path + "/ro/song.quorvane") << "old";
  chmod((d.path + "/ro").c_str(), 0555);
  chmod(d.path.c_str(), 0755);
  pid_t pid = qvtest::forkAlone();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string e = base::writeFileSafe(d.path + "/ro/song.quorvane", "new");
    _exit(e.rfind("create ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readAll(d.path + "/ro/song.quorvane"), "old");
  EXPECT_TRUE(temps(d.path + "/ro").empty());
  chmod((d.path + "/ro").c_str(), 0755);
}

TEST(SafeWrite, AWriterKilledAnywhereLeavesTheOldOrTheNewFileWhole) {
  TempDir d;
  std::string t = d.path + "/song.quorvane";
  const size_t n = size_t(3) << 20;
  std::string a(n, 0), b(n, 0);
  for (size_t i = 0; i < n; i++) {
    a[i] = char(i * 7 + 1);
    b[i] = char(i * 13 + 5);
  }
  ASSERT_EQ(base::writeFileSafe(t, a), "");
  // How long one write takes here, so the kills spread over the whole of it.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(base::writeFileSafe(d.path + "/probe", b), "");
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  fs::remove(d.path + "/probe");

  // Kills land at random times over about one write. A busy machine may start or run the child
  // later than the probe suggests; the window then widens until kills have landed both in the
  // middle of a write (its temporary file is left) and after its rename, or the rounds run out.
  std::mt19937 rng(7);
  double span = us + 200;
  int before = 0, during = 0, after = 0;
  int i = 0;
  for (; i < 3000 && (i < 200 || during == 0 || after == 0); i++) {
    if (i > 0 && i % 25 == 0 && after == 0) span *= 2;
    bool holdsA = readAll(t) == a;
    const std::string& next = holdsA ? b : a;
    pid_t pid = qvtest::forkAlone();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      base::writeFileSafe(t, next);
      _exit(0);
    }
    usleep(useconds_t(std::uniform_real_distribution<double>(0, span)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string now = readAll(t);
    ASSERT_TRUE(now == a || now == b) << "round " << i << ": the target holds " << now.size() << " other bytes";
    const auto left = temps(d.path);
    if (now == next)
      after++;
    else
      (left.empty() ? before : during)++;
    for (auto& x : left) fs::remove(d.path + "/" + x);  // what a crash may leave
  }
  std::printf("%d kills: %d before the write began, %d during it, %d after its rename\n", i, before,
              during, after);
  EXPECT_GT(during, 0) << "no kill landed in the middle of a write";
  EXPECT_GT(after, 0) << "no kill came after a rename";
}

// ---- project heads ----

namespace {

struct Entry {
  std::string name, data;
  bool deflate = false;
  int64_t statedSize = -1;  // the uncompressed size the headers claim; -1: the true one
};

void le(std::string& o, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) o += char((v >> (8 * i)) & 0xFF);
}

std::string rawDeflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(in.size())), 0);
  z.next_in = (Bytef*)in.data();
  z.avail_in = uInt(in.size());
  z.next_out = (Bytef*)out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP archive written by hand, so that it can hold what archive libraries refuse to write:
// duplicate names and sizes that lie.
std::string makeZip(const std::vector<Entry>& es) {
  std::string out, cd;
  for (auto& e : es) {
    std::string body = e.deflate ? rawDeflate(e.data) : e.data;
    uint32_t crc = uint32_t(crc32(0, (const Bytef*)e.data.data(), uInt(e.data.size())));
    uint64_t usize = e.statedSize >= 0 ? uint64_t(e.statedSize) : e.data.size();
    uint64_t off = out.size();
    auto common = [&](std::string& o) {
      le(o, 20, 2);  // version needed
      le(o, 0, 2);   // flags
      le(o, e.deflate ? 8 : 0, 2);
      le(o, 0, 2);     // time
      le(o, 0x21, 2);  // date: 1980-01-01
      le(o, crc, 4);
      le(o, body.size(), 4);
      le(o, usize, 4);
      le(o, e.name.size(), 2);
      le(o, 0, 2);  // extra
    };
    le(out, 0x04034b50, 4);
    common(out);
    out += e.name;
    out += body;
    le(cd, 0x02014b50, 4);
    le(cd, 20, 2);  // made by
    common(cd);
    le(cd, 0, 2);  // comment
    le(cd, 0, 2);  // disk
    le(cd, 0, 2);  // internal attributes
    le(cd, 0, 4);  // external attributes
    le(cd, off, 4);
    cd += e.name;
  }
  uint64_t cdOff = out.size();
  out += cd;
  le(out, 0x06054b50, 4);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, es.size(), 2);
  le(out, es.size(), 2);
  le(out, cd.size(), 4);
  le(out, cdOff, 4);
  le(out, 0, 2);
  return out;
}

int openFds() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) n++;
  return n;
}

}  // namespace

TEST(PackHead, OnlyArchivesOfThisProgramHaveAHead) {
  TempDir d;
  const std::string good = R"({"app":"quorvane","version":"2.1.3","name":"tune"})";
  struct Case {
    const char* what;
    std::string file;
    bool head;
  };
  std::vector<Case> cases = {
      {"not a zip", "just some text, not an archive", false},
      {"empty file", "", false},
      {"stored head", makeZip({{"project.json", good}}), true},
      {"deflated head", makeZip({{"audio/a.wav", "RIFF"}, {"project.json", good, true}}), true},
      {"no project.json", makeZip({{"audio/a.wav", "RIFF"}}), false},
      {"head in a folder", makeZip({{"x/project.json", good}}), false},
      {"other case", makeZip({{"Project.json", good}}), false},
      {"another program", makeZip({{"project.json", R"({"app":"other"})"}}), false},
      {"app is a number", makeZip({{"project.json", R"({"app":5})"}}), false},
      {"app missing", makeZip({{"project.json", R"({"name":"quorvane"})"}}), false},
      {"app padded", makeZip({{"project.json", R"({"app":"quorvane "})"}}), false},
      {"first app decides", makeZip({{"project.json", R"({"app":"x","app":"quorvane"})"}}), false},
      {"broken json", makeZip({{"project.json", R"({"app":"quorvane")"}}), false},
      {"a list", makeZip({{"project.json", R"(["quorvane"])"}}), false},
      {"first of two decides (bad)", makeZip({{"project.json", "{}"}, {"project.json", good}}), false},
      {"first of two decides (good)", makeZip({{"project.json", good}, {"project.json", "{}"}}), true},
      {"large but fine", makeZip({{"project.json", std::string(3 << 20, ' ') + good, true}}), true},
  };
  int fds = openFds();
  for (auto& c : cases) {
    std::string p = d.path + "/t.quorvane";
    std::ofstream(p, std::ios::binary) << c.file;
    base::ObjP h = base::packFileHead(p);
    EXPECT_EQ(h != nullptr, c.head) << c.what;
    if (h) {
      EXPECT_EQ(h->Str("name").first, "tune") << c.what;
    }
  }
  EXPECT_EQ(base::packFileHead(d.path + "/absent.quorvane"), nullptr);
  EXPECT_EQ(openFds(), fds);  // every archive was closed again
}

TEST(PackHead, AnEntryThatInflatesPastTheCapIsRefused) {
  TempDir d;
  std::string p = d.path + "/bomb.quorvane";
  // Honest sizes: refused from the size alone.
  std::string big = R"({"app":"quorvane","x":")" + std::string(base::packHeadMax, 'a') + "\"}";
  std::ofstream(p, std::ios::binary) << makeZip({{"project.json", big, true}});
  EXPECT_LT(fs::file_size(p), size_t(1) << 20);
  EXPECT_EQ(base::packFileHead(p), nullptr);
  // Lying sizes: the reading stops at the cap.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << makeZip({{"project.json", big, true, 60}});
  EXPECT_EQ(base::packFileHead(p), nullptr);
}

TEST(PackHead, ReadsAnOpenArchive) {
  std::string bytes = makeZip({{"project.json", R"({"app":"quorvane"})"}});
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
  ASSERT_NE(z, nullptr);
  EXPECT_NE(base::packHead(z), nullptr);
  zip_discard(z);
  EXPECT_EQ(base::packHead(nullptr), nullptr);
}
