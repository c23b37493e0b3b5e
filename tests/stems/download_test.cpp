// The model download against a loopback HTTPS server with its own certificate: a whole file, no
// length, a wrong digest, not found, a cut connection, a stall past the time limit, a body past its
// size, cancelling mid-body, and that no file is ever left at the target but a whole, checked one.
#include <atomic>

#include "stems/fix.h"
#include "stems/stems.h"

using namespace stems;
using namespace stemfix;

namespace {

// 3,158,073 bytes, no whole number of MiB, so the last piece of the body is a short one whatever
// power-of-two buffer it goes through.
constexpr int bodySize = 3 * 1048576 + 12345;

// Byte i is (7i + 3) mod 251: 3, 10, 17 and so on, repeating only after 251 bytes. As 251 is
// prime, a block of 4096 bytes lost, doubled or moved shows up in the comparison.
std::string bodyBytes() {
  std::string b(bodySize, '\0');
  for (int i = 0; i < bodySize; i++) b[size_t(i)] = char((int64_t(i) * 7 + 3) % 251);
  return b;
}

// Started once for the whole binary, stopped at its end.
server& srv() {
  static server s(bodySize);
  return s;
}

// A macro and not a function because FAIL and GTEST_SKIP return from the function they stand in,
// which must be the test itself. Port 0 means that the server did not start.
#define NEED_SERVER()                                          \
  do {                                                         \
    if (srv().port == 0) {                                     \
      if (inCI()) FAIL() << srv().why << " (in CI)";           \
      GTEST_SKIP() << srv().why;                               \
    }                                                          \
  } while (0)

struct got {
  std::string err;
  std::vector<double> prog;
  std::vector<std::string> files;
};

// Lists the folder only after stemDownload has returned, so a temporary file left behind shows up
// in files next to the target.
got fetch(const dlSource& s, const std::string& dir, std::function<bool()> stopped = [] { return false; }) {
  got g;
  g.err = stemDownload(s, dir, stopped, [&](double x) { g.prog.push_back(x); });
  g.files = list(dir);
  return g;
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(StemDownload, AWholeFileLandsAtTheTargetWithItsProgress) {
  NEED_SERVER();
  tmpDir d;
  const std::string dir = d / "data/stems";  // made with its parents
  got g = fetch(srv().src("/whole"), dir);
  EXPECT_EQ(g.err, "");
  EXPECT_EQ(g.files, std::vector<std::string>{"htdemucs.onnx"});
  EXPECT_TRUE(slurp(dir + "/htdemucs.onnx") == bodyBytes());
  ASSERT_FALSE(g.prog.empty());
  EXPECT_DOUBLE_EQ(g.prog.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(g.prog.begin(), g.prog.end()));
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(StemDownload, WithoutALengthProgressCountsAgainstTheExpectedSizeAndStopsAtOne) {
  NEED_SERVER();
  tmpDir d;
  got g = fetch(srv().src("/nolen"), d.path);
  EXPECT_EQ(g.err, "");
  ASSERT_FALSE(g.prog.empty());
  // With no length sent, progress is bytes over the default expected size: 3158073 / 168700000,
  // about 0.0187, even though the file is complete.
  EXPECT_NEAR(g.prog.back(), double(bodySize) / 168700000, 1e-12);
  EXPECT_TRUE(slurp(d / "htdemucs.onnx") == bodyBytes());
  // An expected size a little under the body: progress holds at 1.
  dlSource s = srv().src("/nolen");
  // 1000 bytes over the guess is inside the 1 MiB that a body may run past it, so the download
  // succeeds; the raw ratio would be about 1.0003.
  s.guess = bodySize - 1000;
  tmpDir e;
  g = fetch(s, e.path);
  EXPECT_EQ(g.err, "");
  EXPECT_DOUBLE_EQ(g.prog.back(), 1.0);
  EXPECT_LE(*std::max_element(g.prog.begin(), g.prog.end()), 1.0);
}

TEST(StemDownload, FailuresLeaveNoFile) {
  NEED_SERVER();
  struct Case {
    const char* name;
    std::function<void(dlSource&)> edit;
  } cases[] = {
      {"wrong digest", [](dlSource& s) { s.sha[0] = s.sha[0] == '0' ? '1' : '0'; }},
      {"upper-case digest", [](dlSource& s) {
         for (auto& c : s.sha) c = char(std::toupper(c));
       }},
      {"not found", [](dlSource& s) { s.url = srv().src("/404").url; }},
      {"cut connection", [](dlSource& s) { s.url = srv().src("/cut").url; }},
      {"stalled past the time limit", [](dlSource& s) {
         s.url = srv().src("/stall").url;
         s.limit = 1;
       }},
      {"past the expected size and 1 MiB", [](dlSource& s) {
         s.url = srv().src("/nolen").url;
         // The guess is 2105401, so the most allowed is 2105401 + 1048576 = 3153977 bytes, and the
         // body passes that by 4096. No length is announced, so only counting the bytes as they
         // come can catch it.
         s.guess = bodySize - 1048576 - 4096;
       }},
      {"the certificate not trusted", [](dlSource& s) { s.ca.clear(); }},
      {"plain http", [](dlSource& s) { s.url = "http://127.0.0.1:" + std::to_string(srv().port) + "/whole"; }},
      {"no address", [](dlSource& s) { s.url.clear(); }},
      {"nothing listening", [](dlSource& s) { s.url = "https://127.0.0.1:1/whole"; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tmpDir d;
    dlSource s = srv().src("/whole");
    c.edit(s);
    got g = fetch(s, d.path);
    EXPECT_EQ(g.err, "download failed");
    // files[0] is evaluated only when the expectation fails, so an empty list is never indexed.
    EXPECT_TRUE(g.files.empty()) << g.files.size() << " files left, the first " << g.files[0];
  }
  // A folder that cannot be made.
  tmpDir d;
  // A regular file where a parent folder is needed stops the mkdir even for root, which
  // permissions would not.
  run(": > '" + d / "file" + "'");
  EXPECT_EQ(fetch(srv().src("/whole"), d / "file/stems").err, "download failed");
}

TEST(StemDownload, StoppingMidBodyCancelsAndDeletesThePart) {
  NEED_SERVER();
  tmpDir d;
  std::atomic<int> asked{0};
  std::atomic<bool> started{false};
  got g;
  // Stops only when a .part file has been seen, and never at the first question, so the cancel
  // falls within the body.
  g.err = stemDownload(srv().src("/slow"), d.path, [&] { return asked++ > 0 && started.load(); },
                       [&](double x) {
                         g.prog.push_back(x);
                         // Some of the body is in the temporary file by now.
                         if (list(d.path).size() == 1 && list(d.path)[0].ends_with(".part")) started = true;
                       });
  EXPECT_EQ(g.err, "cancelled");
  EXPECT_TRUE(started.load());
  ASSERT_FALSE(g.prog.empty());
  EXPECT_LT(g.prog.back(), 1.0);
  EXPECT_TRUE(list(d.path).empty());
  // Stopped before anything arrives.
  tmpDir e;
  EXPECT_EQ(fetch(srv().src("/whole"), e.path, [] { return true; }).err, "cancelled");
  EXPECT_TRUE(list(e.path).empty());
}

TEST(StemDownload, AnExistingModelIsReplacedOnlyByAWholeOne) {
  NEED_SERVER();
  tmpDir d;
  // The old content survives the cut download only if the new bytes are written elsewhere and take
  // the target's name at the end.
  run("printf old > '" + d / "htdemucs.onnx" + "'");
  dlSource s = srv().src("/cut");
  EXPECT_EQ(fetch(s, d.path).err, "download failed");
  EXPECT_EQ(slurp(d / "htdemucs.onnx"), "old");
  EXPECT_EQ(fetch(srv().src("/whole"), d.path).err, "");
  EXPECT_TRUE(slurp(d / "htdemucs.onnx") == bodyBytes());
  EXPECT_EQ(list(d.path).size(), 1u);
}
