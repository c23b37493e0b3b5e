// The ticker: its first wait, wake tokens from other threads, and the waits it asks for.
#include <thread>

#include "plat/fixture.h"
#include "plat/internal.h"

namespace dt = plat::detail;

namespace {

// Stands still unless a test sets it, so a run on this clock gives exact due times: 1000 from
// SetUp plus the wait.
double fakeNow = 0;
double fakeClock() { return fakeNow; }

}  // namespace

struct TickerTest : HeadlessTest {
  int runs = 0;
  double wait = 20;
  void SetUp() override {
    HeadlessTest::SetUp();
    fakeNow = 1000;
  }
  void install() {
    plat::setTicker([this] {
      runs++;
      return wait;
    });
  }
};

TEST_F(TickerTest, InstallingArmsItForFourMilliseconds) {
  double before = dt::nowMs();
  install();
  double after = dt::nowMs();
  // The ticker was armed somewhere between the two clock readings, so its due time must lie
  // between each of them plus 4.
  double due = dt::tickerDueTime();
  EXPECT_GE(due, before + 4);
  EXPECT_LE(due, after + 4);
  EXPECT_FALSE(dt::tickerDueAt(due - 0.5));
  EXPECT_TRUE(dt::tickerDueAt(due));
}

TEST_F(TickerTest, ReturnedWaitIsHonoured) {
  install();
  dt::runTickerWith(fakeClock);
  EXPECT_EQ(runs, 1);
  EXPECT_DOUBLE_EQ(dt::tickerDueTime(), 1020);
  EXPECT_FALSE(dt::tickerDueAt(1019.9));
  EXPECT_TRUE(dt::tickerDueAt(1020));

  struct Case {
    double returned, due;
  };
  // A negative wait counts as zero, so -5 gives 1000 and not 995; NAN falls back to the 4 ms of a
  // fresh install.
  const Case cases[] = {{1, 1001}, {50, 1050}, {0, 1000}, {-5, 1000}, {NAN, 1004}};
  for (const Case& c : cases) {
    wait = c.returned;
    dt::runTickerWith(fakeClock);
    EXPECT_DOUBLE_EQ(dt::tickerDueTime(), c.due) << c.returned;
  }
}

TEST_F(TickerTest, WakeFromAnotherThreadMakesItRunOnce) {
  install();
  dt::runTickerWith(fakeClock);  // now due in 20 ms of the fake clock
  // With the timer this far off, only a wake token can make the ticker due at 1000.
  wait = 1e6;                    // and then far away on the real one
  dt::runTickerWith(dt::nowMs);
  EXPECT_FALSE(dt::tickerDueAt(fakeNow));
  std::thread t([] {
    plat::wake();
    plat::wake();  // a second token is not kept
  });
  t.join();
  EXPECT_TRUE(dt::tickerDueAt(fakeNow));
  plat::headless::runTicker();
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(dt::tickerDueAt(fakeNow));
  plat::headless::runTicker();
  EXPECT_EQ(runs, 3);
}

TEST_F(TickerTest, ManyThreadsWakingAtOnce) {
  install();
  wait = 1e6;
  dt::runTickerWith(dt::nowMs);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++)
    ts.emplace_back([] {
      for (int j = 0; j < 2000; j++) plat::wake();
    });
  // Join before running: a wake that came after the run would leave a new token and cause a third
  // run.
  for (auto& t : ts) t.join();
  plat::headless::runTicker();
  EXPECT_EQ(runs, 2);
  plat::headless::runTicker();
  EXPECT_EQ(runs, 2);
}

TEST_F(TickerTest, ReplacedFromInsideItselfAndRemoved) {
  std::string log;
  plat::setTicker([&] {
    log += "a";
    plat::setTicker([&] {
      log += "b";
      return 7.0;
    });
    // Dropped, because this callback was replaced while it ran: the due time becomes 1004, not
    // 1030.
    return 30.0;
  });
  dt::runTickerWith(fakeClock);
  EXPECT_DOUBLE_EQ(dt::tickerDueTime(), 1004);  // the new one is armed afresh
  dt::runTickerWith(fakeClock);
  // runTickerWith does not wait for the due time: the clock still reads 1000, yet "b" is logged
  // twice.
  dt::runTickerWith(fakeClock);
  EXPECT_EQ(log, "abb");
  EXPECT_DOUBLE_EQ(dt::tickerDueTime(), 1007);

  plat::setTicker(nullptr);
  // With no ticker set, even a wake leaves nothing due.
  plat::wake();
  EXPECT_FALSE(dt::tickerDueAt(1e12));
  plat::headless::runTicker();
  EXPECT_EQ(log, "abb");
}

TEST_F(TickerTest, RunsWithoutSteppingTheGame) {
  install();
  // Makes the ticker due at once, without waiting out the first 4 ms.
  plat::wake();
  plat::headless::runTicker();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(game.updates, 0);
  EXPECT_EQ(game.draws, 0);
}
