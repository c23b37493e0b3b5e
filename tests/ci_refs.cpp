// Linked into every test binary: under CI=true a test that skips because python3's numpy or scipy
// is missing fails instead. Those tests compare with reference models; on a machine set up by
// `make deps` the modules are there, and a build machine that lost them must not count a pass.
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

}  // namespace
