// Linked into every test binary (through qv_gtest), two listeners:
// - a binary is a skip only when nothing in it failed and nothing passed: it then ends with 77,
//   which ctest takes as a skip (SKIP_RETURN_CODE); any failed case fails the binary, whatever
//   else skipped beside it;
// - under CI=true a test that skips because python3's numpy or scipy is missing fails instead.
//   Those tests compare with reference models; on a machine set up by `make deps` the modules are
//   there, and a build machine that lost them must not count a pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool onCi() {
  const char* v = std::getenv("CI");
  return v && std::strcmp(v, "true") == 0;
}

struct RefsMissing : ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& t) override {
    const ::testing::TestResult* r = t.result();
    if (!r) return;
    for (int i = 0; i < r->total_part_count(); i++) {
      const ::testing::TestPartResult& p = r->GetTestPartResult(i);
      if (!p.skipped()) continue;
      const std::string m = p.message();
      if (m.find("numpy") == std::string::npos && m.find("scipy") == std::string::npos) continue;
      ADD_FAILURE() << "a reference test skipped under CI=true: " << m << " (make deps installs them)";
      return;
    }
  }
};

// Google Test tells the end of a test to its listeners last-added first: appended after the
// result printer, this one runs before it, and the printer shows the test as failed.
const bool installed = onCi() && (::testing::UnitTest::GetInstance()->listeners().Append(new RefsMissing), true);

constexpr int skipCode = 77;  // ctest's SKIP_RETURN_CODE of every test binary

[[noreturn]] void endSkipped() { std::_Exit(skipCode); }

// At the program's end the result printer and the XML writer still have to run (they are told
// after this listener), so the skip code is set by an exit handler: registered last, it runs
// first when main returns. Only a binary with no failure and no pass gets it.
struct AllSkipped : ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& u) override {
    if (u.Passed() && u.successful_test_count() == 0 && u.skipped_test_count() > 0) std::atexit(endSkipped);
  }
};

const bool skipsInstalled = (::testing::UnitTest::GetInstance()->listeners().Append(new AllSkipped), true);

}  // namespace
