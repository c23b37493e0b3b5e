// Seams: what an unfilled member gives, a second fill as a wiring fault, a test's fake.
#include "seam/seam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct tableT {
  base::Seam<int(int)> twiceOf{"test", "t.twiceOf"};
  base::Seam<const std::vector<std::string>&()> names{"test", "t.names"};
  base::Seam<std::string()> label{"test", "t.label"};
};

TEST(Seam, AnUnfilledMemberGivesAnEmptyResultThatStaysValid) {
  tableT t;
  EXPECT_FALSE(t.twiceOf);
  EXPECT_EQ(t.twiceOf(21), 0);
  EXPECT_EQ(t.label(), "");
  // A member handing out a reference hands out one empty value that outlives the call.
  const std::vector<std::string>& a = t.names();
  std::vector<std::string> noise(64, std::string(100, 'x'));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(&a, &t.names());
}

TEST(Seam, ASecondFillIsAWiringFaultAndAFakeIsNot) {
  tableT t;
  size_t before = base::seamFaults().size();
  t.twiceOf = [](int x) { return 2 * x; };
  EXPECT_EQ(t.twiceOf(21), 42);
  EXPECT_EQ(base::seamFaults().size(), before);
  t.twiceOf = [](int x) { return 3 * x; };
  ASSERT_EQ(base::seamFaults().size(), before + 1);
  EXPECT_EQ(base::seamFaults().back(), "t.twiceOf (test)");
  t.twiceOf.replace([](int x) { return x + 1; });
  EXPECT_EQ(t.twiceOf(1), 2);
  EXPECT_EQ(base::seamFaults().size(), before + 1);
  base::seamFaults().resize(before);
}

}  // namespace
