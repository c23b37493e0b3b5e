// Timers, frame callbacks, the pinned clock and the failure guard.
#include <functional>
#include <new>

#include "alloc_count.h"
#include "fixture.h"

using Timers = UiFixture;

TEST_F(Timers, NothingRunsInsideTheCallThatCreatesIt) {
  int n = 0;
  ui::setTimeout([&] { n++; }, -5);
  EXPECT_EQ(n, 0);
  ui::runTimers();
  EXPECT_EQ(n, 1);
  ui::runTimers();
  EXPECT_EQ(n, 1);
}

TEST_F(Timers, OrderWithinAPass) {
  ui::setInterval([&] { log.push_back("interval"); }, 100);
  ui::setTimeout([&] { log.push_back("t1"); }, 100);
  ui::setTimeout([&] { log.push_back("t2"); }, 100);
  ui::fixedNow += 100;
  ui::runTimers();
  EXPECT_EQ(log, (std::vector<std::string>{"t1", "t2", "interval"}));
}

TEST_F(Timers, IntervalOfZeroRunsOnce) {
  int n = 0;
  ui::setInterval([&] { n++; }, 0);
  for (int i = 0; i < 3; i++) {
    ui::fixedNow += 10;
    ui::runTimers();
  }
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(ui::timers.empty());
}

TEST_F(Timers, ALateIntervalRunsOnceThenAgainAtTheNextPass) {
  std::vector<double> at;
  ui::setInterval([&] { at.push_back(ui::now()); }, 1000);
  double t0 = ui::now();
  ui::fixedNow = t0 + 4500;  // due at t0 + 1000, 3500 ms late
  ui::runTimers();
  ui::runTimers();
  ui::fixedNow = t0 + 5400;
  ui::runTimers();
  ui::fixedNow = t0 + 5500;
  ui::runTimers();
  EXPECT_EQ(at, (std::vector<double>{t0 + 4500, t0 + 4500, t0 + 5500}));
}

TEST_F(Timers, CancelFromAnEarlierCallbackOfThePass) {
  int64_t later = 0, laterOnce = 0;
  int ran = 0;
  ui::setTimeout(
      [&] {
        ui::clearInterval(later);
        ui::clearTimeout(laterOnce);
      },
      10);
  later = ui::setInterval([&] { ran++; }, 10);
  laterOnce = ui::setTimeout([&] { ran++; }, 10);
  ui::fixedNow += 10;
  ui::runTimers();
  EXPECT_EQ(ran, 0);
  ui::clearTimeout(0);
  ui::clearTimeout(999999);
}

TEST_F(Timers, AFailingTimerIsReportedAndOthersGoOn) {
  int n = 0;
  ui::setInterval([] { throw std::runtime_error("timer broke"); }, 10);
  ui::setInterval([&] { n++; }, 10);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; i++) {
    ui::fixedNow += 10;
    ui::runTimers();
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(err.rfind("error: timer broke\n", 0), 0u);
  EXPECT_EQ(err.back(), '\n');
  EXPECT_NE(err.find("error: timer broke\n", 10), std::string::npos);  // the interval repeats
}

TEST_F(Timers, QuietTimersLeaveThePainterAlone) {
  int wakes = 0;
  ui::hooks.calmWake = [&] { wakes++; };
  ui::setIntervalQuiet([] {}, 10);
  ui::fixedNow += 10;
  ui::runTimers();
  EXPECT_EQ(wakes, 0);
  ui::setInterval([] {}, 10);
  ui::fixedNow += 10;
  ui::runTimers();
  EXPECT_EQ(wakes, 1);
}

TEST_F(Timers, PinnedClock) {
  ui::fixedNow = 5000;
  EXPECT_EQ(ui::now(), 5000);
  ui::fixedNow = -1;
  double a = ui::now();
  EXPECT_GE(a, 0);
  EXPECT_LT(a, 3.6e6);
}

TEST_F(Timers, FrameCallbacksRunOnceAndRequeueForTheNextFrame) {
  int n = 0;
  std::function<void()> again = [&] {
    n++;
    ui::raf(again);
  };
  ui::raf(again);
  ui::raf([] { throw std::runtime_error("raf broke"); });
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ui::runRafs());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(ui::rafsQueued());
  ui::runRafs();
  EXPECT_EQ(n, 2);
}

TEST_F(Timers, FailureCarriesTheStackOfWhereItWasRaised) {
  testing::internal::CaptureStderr();
  ui::safely([] { ui::fail("bad index"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("error: bad index\n", 0), 0u);
  EXPECT_NE(err.find('\t'), std::string::npos);  // at least one stack frame
}

// Memory that runs out inside the guard, in the failing call or in the report of its failure,
// leaves the guard no more than any other failure: the report's own texts threw out of the
// handler, and the program ended.
TEST_F(Timers, TheGuardHoldsWhenItsReportRunsOutOfMemory) {
  ui::Failure raised("bad index");
  struct Row {
    const char* what;
    std::function<void()> fn;
    std::string says;
  } rows[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "error: std::bad_alloc\n"},
      {"a failure with its stack", [&] { throw std::move(raised); }, "error: bad index\n"},
      {"a value thrown", [] { throw 5; }, "error: unknown failure\n"},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    bool left = false;
    testing::internal::CaptureStderr();
    try {
      ui::safely([&] {
        qvtest::allocFailFrom = 1;  // every allocation fails from here on
        r.fn();
      });
    } catch (...) {
      left = true;
    }
    qvtest::allocFailFrom = 0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(left);
    EXPECT_EQ(err.rfind(r.says, 0), 0u) << err;
  }
}
