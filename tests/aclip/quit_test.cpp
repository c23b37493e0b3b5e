// Quitting with background work under way: a running stem split is cancelled, a render held on
// its task is waited for no longer than the bound, every task is joined once it ends, and nothing
// any of them finishes afterwards reaches the song.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "aclip/aclip.h"
#include "base/toast.h"
#include "shell/drain.h"
#include "song/chanfix.h"
#include "stems/fix.h"

using namespace song;
using namespace qvtest;

namespace {

constexpr double R = 44100;

wa::BufferP noise(double secs, int chans) {
  auto b = wa::CreateBuffer(chans, int(R * secs), R);
  uint32_t s = 7;
  for (auto& ch : b->Ch)
    for (auto& x : ch) {
      s = s * 1664525u + 1013904223u;
      x = float(int(s >> 9) % 2000 - 1000) / 4000.f;
    }
  return b;
}

struct Quit : ChanTest {
  stemfix::tmpDir data;
  void SetUp() override {
    ChanTest::SetUp();
    setenv("XDG_DATA_HOME", data.path.c_str(), 1);
    bpm = baseBpm = 120;
    base::noticeText.clear();
  }
  ClipP audio(const TrackP& t, int slot, double secs) {
    auto c = clipOfLen(4);
    c->isAudio = true;
    c->audio = noise(secs, 2);
    c->a = std::make_shared<AudioEdit>();
    if (int(t->slots.size()) <= slot) t->slots.resize(size_t(slot) + 1);
    t->slots[size_t(slot)] = c;
    return c;
  }
};

}  // namespace

// One case on purpose: quitting is for good.
TEST_F(Quit, TasksRunningAtExitAreCancelledAndWaitedForWithinTheBound) {
  TrackP a = built("aud", "audio");
  a->audio = true;
  // A render held on its task until released.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  aclip::st.renderHold = [&] {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  };
  ClipP fit = audio(a, 0, 2);
  fit->a->fit = fit->a->st = true;
  bpm = 150;
  aclip::stretchWarm(*fit);
  aclip::st.renderHold = nullptr;
  ASSERT_TRUE(aclip::renderBusy());
  // A conversion of a short clip: it ends well within the bound.
  TrackP b = built("conv", "audio");
  b->audio = true;
  audio(b, 0, 1);
  aclip::toMidi(1, 0, nullptr, "melody", true);
  ASSERT_TRUE(aclip::toMidiBusy());
  // A split through the long model, when the runtime is there.
  bool split = false;
  if (!stemfix::ortLib().empty()) {
    TrackP c = built("split", "audio");
    c->audio = true;
    audio(c, 0, 3);
    stemfix::install(stems::stemUserDir(), "c");
    aclip::splitStems(2, 0, nullptr);
    ASSERT_TRUE(aclip::stemBusy());
    split = true;
    // Give the model time to start running, so the cancel lands in the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else if (stemfix::inCI()) {
    FAIL() << "no onnx runtime at " QV_ORT_LIB " (in CI)";
  }
  EXPECT_GE(aclip::taskCount(), split ? 2 : 1);

  // The held render outlasts a short bound; the split stops being the current job at once.
  EXPECT_FALSE(aclip::quitTasks(0.2));
  EXPECT_FALSE(aclip::stemBusy());
  EXPECT_GE(aclip::taskCount(), 1);
  // What was queued before quitting (the conversion may have ended already).
  base::drainMain();
  const std::string before = base::noticeText;
  const size_t chans = tracks.size();
  // Released, the render ends, and a second wait sees every task out, the cancelled split too.
  {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  EXPECT_TRUE(aclip::quitTasks(120));
  EXPECT_EQ(aclip::taskCount(), 0);
  EXPECT_EQ(aclip::stemTasks(), 0);
  // What the tasks posted after the first wait began is dropped: no render installs, no channel
  // comes, no notice.
  base::drainMain();
  EXPECT_EQ(aclip::renderStats().stInstalls, 0);
  EXPECT_EQ(tracks.size(), chans);
  EXPECT_EQ(base::noticeText, before);

  // Nothing starts once quitting.
  bool ran = false;
  aclip::taskRun([&] { ran = true; });
  EXPECT_EQ(aclip::taskCount(), 0);
  EXPECT_TRUE(aclip::quitTasks(0));
  EXPECT_FALSE(ran);
}
