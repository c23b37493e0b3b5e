// The main-thread job queue: order, wake tokens, failures and jobs that post jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/jobs.h"
#include "shell/shell.h"
#include "ui/timers.h"

TEST(Jobs, RunInPostingOrderGuardedAndRecordActivity) {
  std::vector<int> ran;
  shell::installHooks();  // the shell records the activity the queue reports
  base::changeMark = false;
  shell::lastActivity = 0;
  base::drainMain();
  EXPECT_FALSE(base::changeMark);  // an empty drain records nothing
  EXPECT_EQ(shell::lastActivity, 0);

  std::thread t([&] {
    for (int i = 0; i < 3; i++) base::postMain([&ran, i] { ran.push_back(i); });
  });
  t.join();
  base::postMain([] { throw std::runtime_error("job broke"); });
  base::postMain([&] {
    ran.push_back(3);
    base::postMain([&] { ran.push_back(4); });
  });
  ui::fixedNow = 1234;
  testing::internal::CaptureStderr();
  base::drainMain();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));  // a job's own post waits for the next drain
  EXPECT_EQ(err.rfind("error: job broke\n", 0), 0u);
  EXPECT_TRUE(base::changeMark);
  EXPECT_EQ(shell::lastActivity, 1234);
  base::drainMain();
  EXPECT_EQ(ran.back(), 4);
  ui::fixedNow = -1;
}

TEST(Jobs, QuietJobsRunInOrderAndRecordNothingByThemselves) {
  shell::installHooks();
  struct Case {
    const char* what;
    std::vector<bool> quiet;  // the jobs posted, in order
    bool marks;
  } cases[] = {
      {"quiet alone", {true, true}, false},
      {"a quiet one after a loud one", {false, true}, true},
      {"a loud one after a quiet one", {true, false}, true},
  };
  for (const Case& c : cases) {
    std::vector<int> ran;
    base::changeMark = false;
    shell::lastActivity = 0;
    ui::fixedNow = 500;
    for (size_t i = 0; i < c.quiet.size(); i++) {
      auto job = [&ran, i] { ran.push_back(int(i)); };
      if (c.quiet[i])
        base::postMainQuiet(job);
      else
        base::postMain(job);
    }
    base::drainMain();
    EXPECT_EQ(ran, (std::vector<int>{0, 1})) << c.what;
    EXPECT_EQ(base::changeMark, c.marks) << c.what;
    EXPECT_EQ(shell::lastActivity, c.marks ? 500 : 0) << c.what;
  }
  ui::fixedNow = -1;
}

TEST(Jobs, ManyPostersNeverWaitForTheMainThread) {
  // Four threads post while the main thread drains only now and then: every job runs once, and
  // each poster's jobs keep their order.
  constexpr int per = 5000;
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> ts;
  std::atomic<int> done{0};
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < per; i++) base::postMain([&seen, t, i] { seen[size_t(t)].push_back(i); });
      done.fetch_add(1, std::memory_order_release);  // pairs with the acquire load below
    });
  while (done.load(std::memory_order_acquire) < 4) {
    base::drainMain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& t : ts) t.join();
  base::drainMain();
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(per));
    for (int i = 0; i < per; i++) ASSERT_EQ(s[size_t(i)], i);
  }
}
