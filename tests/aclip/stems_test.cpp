// The stem split job: a clip's region split through the runtime and the stand-in model into four
// new channels, its refusals and notices, the consent and the first download from a loopback
// server, cancelling during the download and during the model's run, and clips and channels that
// change or go while it runs.
#include <chrono>
#include <thread>

#include "aclip/aclip.h"
#include "base/store.h"
#include "base/toast.h"
#include "screens/ask.h"
#include "shell/drain.h"
#include "song/chanfix.h"
#include "stems/fix.h"

using namespace song;
using namespace qvtest;
using stemfix::install;
using stemfix::list;
using stemfix::model;
using stemfix::ortLib;
using stemfix::server;
using stemfix::inCI;
using stems::isFile;

namespace {

// Sample rate in frames per second, kept as a double so that products such as 9.5 * R are worked
// out in floating point and turned into whole frames last.
constexpr double R = 44100;

// Gives each test one audio channel, "aud", at index 0, a data folder of its own and a cleared job
// state. The stems folder is found through XDG_DATA_HOME, so a test can install, damage or delete
// the model and the runtime without touching the user's own.
struct StemJob : ChanTest {
  TrackP t;
  stemfix::tmpDir data;
  std::string oldXdg;
  bool hadXdg = false;

  void SetUp() override {
    ChanTest::SetUp();
    // The old value is copied into a string before setenv runs, as the pointer from getenv may not
    // outlive the change. hadXdg tells a variable that was unset from one that was set but empty.
    if (const char* x = std::getenv("XDG_DATA_HOME")) hadXdg = true, oldXdg = x;
    setenv("XDG_DATA_HOME", data.path.c_str(), 1);
    bpm = baseBpm = 120;
    t = built("aud", "audio");
    t->audio = true;
    t->color = "#123456";
    base::noticeText.clear();
    screens::askClose();
    // Drops whatever the test before left in the job's state, a stemProbe among it.
    aclip::st = {};
  }
  void TearDown() override {
    // A failed ASSERT leaves a test body early, perhaps with a split still running. The cancel and
    // the wait for the task count to reach 0 come first, so that no task is at work while the
    // state is reset, the variable is put back and the channels are torn down.
    aclip::stemCancel();
    drainUntil([] { return aclip::stemTasks() == 0; });
    screens::askClose();
    aclip::st = {};
    if (hadXdg) setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    ChanTest::TearDown();
  }
  std::string stemsDir() const { return stems::stemUserDir(); }
  // An audio clip of n seconds of noise and tones in slot `slot`, trimmed to [in, out).
  ClipP audioClip(double secs, double in, double out, int chans = 2, int slot = 0) {
    // Frames are seconds times the rate: 60 s gives 2,646,000 frames in each channel.
    auto b = wa::CreateBuffer(chans, int(R * secs), R);
    // The seed is fixed, so each call makes the same noise. The state runs on from one channel
    // into the next, which makes their noise differ.
    uint32_t s = 1;
    for (int c = 0; c < chans; c++)
      for (size_t i = 0; i < b->Ch[size_t(c)].size(); i++) {
        // Unsigned arithmetic wraps at 32 bits by definition. The shift leaves 23 bits, so the
        // cast to int stays positive and the remainder less 1000 lies in -1000 … 999, which is
        // noise of about ±0.1. With the 0.3 tone (220 Hz in channel 0, 330 Hz in channel 1) a
        // sample stays within ±0.4.
        s = s * 1664525u + 1013904223u;
        b->Ch[size_t(c)][i] = float(int(s >> 9) % 2000 - 1000) / 10000.f +
                              0.3f * float(std::sin(2 * M_PI * (220 + 110 * c) * double(i) / R));
      }
    auto c = clipOfLen(4);
    c->isAudio = true;
    c->audio = b;
    // The name, file, id and raw bytes are filled in so that a test can tell whether a stem
    // wrongly takes over the source file's identity.
    c->name = "song";
    c->fileName = "song.wav";
    c->file = "/music/song.wav";
    c->aid = "a1";
    c->raw = std::make_shared<std::vector<uint8_t>>(10, 1);
    c->a = std::make_shared<AudioEdit>();
    // The trim points are in seconds from the start of the audio, not in frames or beats.
    c->a->in = in;
    c->a->out = out;
    c->a->hasOut = true;
    // The slot list grows when needed and is not cut, and a clip already in the slot is replaced.
    // Tests use that to put a fresh clip in slot 0, even in the middle of a split.
    if (int(t->slots.size()) <= slot) t->slots.resize(size_t(slot) + 1);
    t->slots[size_t(slot)] = c;
    return c;
  }
  // Both halves are needed. After a cancel the job is no longer busy though its task may still
  // run, and after a task ends the job stays busy until its result step has run in a drain.
  static bool idle() { return !aclip::stemBusy() && aclip::stemTasks() == 0; }
};

}  // namespace

// Sound is split for half a second more on each side of the trim, so a clip trimmed to 10 … 11 s
// gets stems that sound from 9.5 to 11.5 s and are silent elsewhere. The four channels go in right
// after the source, which moves the two older ones to indices 5 and 6.
TEST_F(StemJob, AClipsRegionBecomesFourChannelsAfterTheSource) {
  NEED_ORT();
  install(stemsDir(), "a");
  // Channels of those names are there already.
  built("vocals", "audio");
  built("drums", "audio");
  ClipP c = audioClip(60, 10, 11);
  // places runs parallel to tracks, so it is sized after all three channels are built.
  places.resize(tracks.size());
  auto b1 = std::make_shared<Placement>(), b2 = std::make_shared<Placement>(), b3 = std::make_shared<Placement>();
  // Two blocks play slot 0 and b3 plays slot 1. Splitting slot 0 must copy the first two and leave
  // b3 out.
  b1->bar = 2, b2->bar = 8, b2->ln = 3, b3->bar = 5, b3->slot = 1;
  places[0] = {b1, b2, b3};
  // Set so that the check below can see the split take the solo off the source as well as mute it.
  t->solo = true;
  aclip::splitStems(0, 0, nullptr);
  EXPECT_TRUE(aclip::stemBusy());
  EXPECT_EQ(base::noticeText, "splitting into stems");
  // A second call during a split changes the notice and starts nothing: seven channels at the end
  // means one set of stems.
  aclip::splitStems(0, 0, nullptr);
  EXPECT_EQ(base::noticeText, "a stem split is running");
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(base::noticeText, "split into stems, the source channel is muted");

  ASSERT_EQ(tracks.size(), 7u);
  const char* names[] = {"aud", "vocals 2", "drums 2", "bass", "other", "vocals", "drums"};
  for (size_t i = 0; i < 7; i++) EXPECT_EQ(tracks[i]->name, names[i]);
  EXPECT_TRUE(t->mute);
  EXPECT_FALSE(t->solo);
  EXPECT_EQ(selTrack, 1);
  EXPECT_EQ(selSlot, 0);

  // The same split of the region 9.5 s … 11.5 s, straight through the separator.
  const int64_t s0 = int64_t(9.5 * R), s1 = int64_t(11.5 * R);
  auto [sep, e] = stems::stemOpenAt({stemsDir() + "/htdemucs.onnx", stemsDir() + "/libonnxruntime.so"}, 2);
  ASSERT_EQ(e, "");
  // The spans look straight into the clip's buffers without copying, so c has to live through the
  // call. They cover frames 418950 up to 507150, which is 88200 frames.
  std::vector<std::span<const float>> region;
  for (auto& ch : c->audio->Ch) region.emplace_back(ch.data() + s0, size_t(s1 - s0));
  auto [want, e2] = sep->splitAny(region, nullptr, R);
  ASSERT_EQ(e2, "");
  // Maps a new channel's place to the separator's output: vocals come first among the channels but
  // are output 3, followed by drums 0, bass 1 and other 2.
  const int src[4] = {3, 0, 1, 2};
  for (int l = 0; l < 4; l++) {
    SCOPED_TRACE(names[l + 1]);
    Track& n = *tracks[size_t(l) + 1];
    EXPECT_EQ(n.dev, "audio");
    EXPECT_EQ(n.color, "#123456");
    ClipP k = slotClip(n, 0);
    ASSERT_TRUE(k && k->audio);
    EXPECT_NE(k, c);
    EXPECT_EQ(k->a->in, 10);  // the edit record is the source's
    // The values are equal but the record is a separate object, so trimming a stem cannot move the
    // source's trim.
    EXPECT_NE(k->a, c->a);
    EXPECT_TRUE(k->fileName.empty() && k->file.empty() && k->aid.empty() && !k->raw && !k->tk && !k->rev);
    EXPECT_EQ(k->peaks.size(), c->peaks.empty() ? k->peaks.size() : c->peaks.size());
    EXPECT_FALSE(k->peaks.empty());
    const wa::AudioBuffer& a = *k->audio;
    ASSERT_EQ(a.NumberOfChannels(), 2);
    // The stem is as long as the whole source, not just the region, which keeps the copied trim
    // points pointing at the same moments.
    ASSERT_EQ(a.Length(), c->audio->Length());
    EXPECT_EQ(a.SampleRate, R);
    for (int ch = 0; ch < 2; ch++) {
      const auto& y = a.Ch[size_t(ch)];
      EXPECT_TRUE(std::all_of(y.begin(), y.begin() + s0, [](float v) { return v == 0; }));
      EXPECT_TRUE(std::all_of(y.begin() + s1, y.end(), [](float v) { return v == 0; }));
      // Every 37th frame is compared, about 2,400 a channel, and for exact equality: the job must
      // feed the separator the very same region. ASSERT stops at the first difference instead of
      // printing thousands.
      for (int64_t i = s0; i < s1; i += 37) ASSERT_EQ(y[size_t(i)], want[size_t(src[l])][size_t(ch)][size_t(i - s0)]);
    }
    // From the grid: every block of the slot, copied.
    ASSERT_EQ(places[size_t(l) + 1].size(), 2u);
    EXPECT_EQ(places[size_t(l) + 1][0]->bar, 2);
    EXPECT_EQ(places[size_t(l) + 1][1]->bar, 8);
    EXPECT_EQ(places[size_t(l) + 1][1]->ln, 3);
    // The blocks are copies too, so moving a stem's block leaves the source's where it is.
    EXPECT_NE(places[size_t(l) + 1][0], b1);
  }
}

TEST_F(StemJob, FromABlockOnlyThatBlockIsCopied) {
  NEED_ORT();
  install(stemsDir(), "a");
  audioClip(3, 0.5, 1.5);
  places.resize(tracks.size());
  auto b1 = std::make_shared<Placement>(), b2 = std::make_shared<Placement>();
  b1->bar = 1, b2->bar = 6;
  places[0] = {b1, b2};
  // Passing a block, not nullptr, narrows the copying to that block: b1 at bar 1 stays with the
  // source alone.
  aclip::splitStems(0, 0, b2);
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(base::noticeText, "split into stems, the source channel is muted");
  ASSERT_EQ(tracks.size(), 5u);
  for (size_t i = 1; i < 5; i++) {
    ASSERT_EQ(places[i].size(), 1u);
    EXPECT_EQ(places[i][0]->bar, 6);
  }
}

// These refusals come from within splitStems itself, before a task starts, so the notice is
// checked without a drain.
TEST_F(StemJob, RefusalsAndTheirNotices) {
  struct Case {
    const char* name;
    std::function<void(StemJob&)> make;  // the clip and the installed files
    const char* notice;
  } cases[] = {
      {"no runtime", [](StemJob& f) { f.audioClip(2, 0, 1); }, "stem split is missing its runtime in this install"},
      {"no model and no address",
       [](StemJob& f) {
         f.audioClip(2, 0, 1);
         if (!ortLib().empty()) install(f.stemsDir(), "");
       },
       "stem split is missing its model in this install"},
      {"20 ms at the start of 40 ms",
       [](StemJob& f) {
         // Half a second of margin is cut off at the clip's ends, so this region can grow to no
         // more than the clip's 40 ms.
         f.audioClip(0.04, 0, 0.02);
         if (!ortLib().empty()) install(f.stemsDir(), "a");
       },
       "this clip is too short to split"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "no runtime" && ortLib().empty()) continue;
    // Wiped before each case, so that files installed for one case cannot satisfy the next.
    stemfix::run("rm -rf '" + stemsDir() + "'");
    c.make(*this);
    base::noticeText.clear();
    aclip::splitStems(0, 0, nullptr);
    EXPECT_EQ(base::noticeText, c.notice);
    EXPECT_FALSE(aclip::stemBusy());
    EXPECT_EQ(screens::ask.kind, "");
    EXPECT_EQ(tracks.size(), 1u);
  }
  // Nothing to split: quietly nothing.
  base::noticeText.clear();
  // Four calls share the one check below: a clip that was given no audio, a channel index past the
  // end, a slot past the end, and a buffer with no channels at all.
  t->slots[0] = clipOfLen(4);
  aclip::splitStems(0, 0, nullptr);
  aclip::splitStems(7, 0, nullptr);
  aclip::splitStems(0, 5, nullptr);
  auto empty = clipOfLen(4);
  empty->isAudio = true;
  empty->audio = wa::CreateBuffer(1, 0, R);
  empty->audio->Ch.clear();
  t->slots[0] = empty;
  aclip::splitStems(0, 0, nullptr);
  EXPECT_EQ(base::noticeText, "");
  // Cancelling with nothing running says nothing.
  aclip::stemCancel();
  EXPECT_EQ(base::noticeText, "");
}

TEST_F(StemJob, TwentyMillisecondsInTheMiddleSplitTheWholeSecond) {
  NEED_ORT();
  install(stemsDir(), "a");
  // With the margins the region would be -0.01 … 1.01 s, which is cut to the clip's 0 … 1 s.
  ClipP c = audioClip(1, 0.49, 0.51);
  aclip::splitStems(0, 0, nullptr);
  ASSERT_TRUE(drainUntil(idle));
  ASSERT_EQ(tracks.size(), 5u);
  const auto& y = slotClip(*tracks[1], 0)->audio->Ch[0];
  // Frames outside the split region are exactly 0, so sound in the first and last frame shows that
  // the region reached both ends.
  EXPECT_NE(y.front(), 0.f);
  EXPECT_NE(y.back(), 0.f);
}

TEST_F(StemJob, ModelsThatFailSayWhatFailed) {
  NEED_ORT();
  // A model of another shape (b, d) or of another element type (e, f, g) is the file's fault, not
  // the computer's.
  for (const char* kind : {"b", "d", "e", "f", "g"}) {
    SCOPED_TRACE(kind);
    stemfix::run("rm -rf '" + stemsDir() + "'");
    install(stemsDir(), kind);
    audioClip(2, 0, 1);
    aclip::splitStems(0, 0, nullptr);
    ASSERT_TRUE(drainUntil(idle));
    EXPECT_EQ(base::noticeText, "the stem model in this install is damaged or of another kind");
    EXPECT_EQ(tracks.size(), 1u);
    // A failed split must leave the source channel audible.
    EXPECT_FALSE(t->mute);
  }
  // A model of random bytes and a folder named like the model.
  stemfix::run("rm -rf '" + stemsDir() + "'");
  install(stemsDir(), "");
  // The file exists, so the job starts and the failure shows up on loading, which is why a drain
  // is needed. The folder further down is no file and is refused at once.
  stemfix::run("head -c 50000 /dev/urandom > '" + stemsDir() + "/htdemucs.onnx'");
  aclip::splitStems(0, 0, nullptr);
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(base::noticeText, "the stem model in this install is damaged or of another kind");
  stemfix::run("rm -rf '" + stemsDir() + "/htdemucs.onnx' && mkdir '" + stemsDir() + "/htdemucs.onnx'");
  aclip::splitStems(0, 0, nullptr);
  EXPECT_EQ(base::noticeText, "stem split is missing its model in this install");
}

// A separator that throws mid-task: the task still closes it and lets go of it, so a cancel that
// comes after the task ended (its result step not yet run) reaches no freed separator.
TEST_F(StemJob, ASeparatorThatThrowsSaysTheSplitCannotRun) {
  NEED_ORT();
  install(stemsDir(), "a");
  audioClip(2, 0, 1);
  for (bool cancelAfter : {false, true}) {
    SCOPED_TRACE(cancelAfter ? "cancelled after the task ended" : "result shown");
    base::noticeText.clear();
    aclip::st.stemProbe = [] { throw std::runtime_error("the separator failed"); };
    aclip::splitStems(0, 0, nullptr);
    aclip::st.stemProbe = nullptr;  // the task holds its own copy
    ASSERT_TRUE(aclip::stemBusy());
    if (cancelAfter) {
      // Sleeps instead of draining, because a drain would also run the result step and close the
      // window this case is about. It gives up after 120000 rounds of 1 ms, about two minutes.
      for (int k = 0; k < 120000 && aclip::stemTasks() > 0; k++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(aclip::stemTasks(), 0);
      ASSERT_TRUE(aclip::stemBusy()) << "the result step has not run yet";
      aclip::stemCancel();
      ASSERT_TRUE(drainUntil(idle));
      // The cancel's notice stands: the failure waiting in the result step must not replace it.
      EXPECT_EQ(base::noticeText, "stem split cancelled");
    } else {
      ASSERT_TRUE(drainUntil(idle));
      EXPECT_EQ(base::noticeText, "stem split cannot run on this computer");
    }
    EXPECT_EQ(tracks.size(), 1u);
    EXPECT_FALSE(t->mute);
  }
}

TEST_F(StemJob, AChangedOrDeletedClipSplitsNothing) {
  NEED_ORT();
  install(stemsDir(), "a");
  struct Case {
    const char* name;
    std::function<void(StemJob&, ClipP&)> meddle;
  } cases[] = {
      {"its audio replaced", [](StemJob&, ClipP& c) { c->audio = wa::CreateBuffer(2, int(R), R); }},
      {"another clip in the slot", [](StemJob& f, ClipP&) { f.audioClip(2, 0, 1); }},
      {"the channel deleted", [](StemJob&, ClipP& c) {
         // Here and at t.reset() below the test lets go of its own pointers to the clip and the
         // channel, so the job has to cope with both being gone.
         tracks.clear();
         places.clear();
         c.reset();
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (tracks.empty()) {
      t = built("aud", "audio");
      t->audio = true;
    }
    ClipP k = audioClip(4, 1, 2);
    aclip::splitStems(int(tracks.size()) - 1, 0, nullptr);
    ASSERT_TRUE(aclip::stemBusy());
    // The result step waits for a drain, so a change made here comes before the job looks at the
    // clip again.
    c.meddle(*this, k);
    if (std::string(c.name) == "the channel deleted") t.reset();
    ASSERT_TRUE(drainUntil(idle));
    EXPECT_EQ(base::noticeText, "the clip changed, nothing split");
    EXPECT_LE(tracks.size(), 1u);
  }
}

TEST_F(StemJob, CancellingARunningModelIsSilentAfterItsNotice) {
  NEED_ORT();
  install(stemsDir(), "c");
  audioClip(3, 0.5, 1.5);
  aclip::splitStems(0, 0, nullptr);
  ASSERT_TRUE(aclip::stemBusy());
  // Loading and starting the long model takes a while; cancel once it is likely under way. The
  // outcome is the same either way: the run ends early and nothing follows the notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto t0 = std::chrono::steady_clock::now();
  aclip::stemCancel();
  EXPECT_EQ(base::noticeText, "stem split cancelled");
  EXPECT_FALSE(aclip::stemBusy());
  // Busy is already false after the cancel, so the wait is on the task count alone.
  ASSERT_TRUE(drainUntil([] { return aclip::stemTasks() == 0; }));
  std::printf("the task ended %.0f ms after the cancel\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_EQ(base::noticeText, "stem split cancelled");
  EXPECT_EQ(tracks.size(), 1u);
  EXPECT_FALSE(t->mute);
}

TEST_F(StemJob, TheModelDownloadsOnceAfterConsent) {
  NEED_ORT();
  server srv(0, model("a"));
  if (srv.port == 0) {
    // On CI a server that does not start is a failure, since a skip there would quietly drop the
    // test.
    if (inCI()) FAIL() << srv.why << " (in CI)";
    GTEST_SKIP() << srv.why;
  }
  install(stemsDir(), "");
  // Clears any consent stored earlier, without which the dialog would not open.
  base::storeDel("stemok");
  aclip::stemSrc = srv.src("/whole");
  aclip::stemSrc.maker = "Example Labs";
  audioClip(2, 0.5, 1.5);

  // Asked first; cancel does nothing.
  aclip::splitStems(0, 0, nullptr);
  EXPECT_EQ(screens::ask.kind, "stems");
  EXPECT_EQ(screens::ask.title, "split into stems");
  ASSERT_EQ(screens::ask.lines.size(), 2u);
  EXPECT_EQ(screens::ask.lines[0], "splitting stems like this needs some extra data: a 169 MB model made by Example Labs.");
  EXPECT_EQ(screens::ask.lines[1], "example labs provides it for personal and research use. it downloads one time, then works offline.");
  ASSERT_EQ(screens::ask.btns.size(), 2u);
  EXPECT_EQ(screens::ask.btns[0].label, "cancel");
  EXPECT_EQ(screens::ask.btns[1].label, "download");
  EXPECT_TRUE(screens::ask.btns[1].primary);
  // The cancel button may carry no action, and calling an empty std::function throws.
  if (screens::ask.btns[0].run) screens::ask.btns[0].run();
  screens::askClose();
  EXPECT_FALSE(aclip::stemBusy());
  EXPECT_FALSE(base::storeGet("stemok").second);

  // Agreed: downloads, then splits.
  aclip::splitStems(0, 0, nullptr);
  // The action is copied out before the dialog closes, so it does not depend on the dialog's
  // buttons. at() throws if the dialog did not open, where [] would read past the end.
  auto go = screens::ask.btns.at(1).run;
  screens::askClose();
  go();
  EXPECT_EQ(base::storeGet("stemok"), std::make_pair(std::string("true"), true));
  EXPECT_TRUE(aclip::stemBusy());
  // Compares the first 26 characters, the length of the text, as a percentage may already follow
  // it.
  EXPECT_EQ(base::noticeText.substr(0, 26), "downloading the stem model");
  std::vector<std::string> seen;
  ASSERT_TRUE(drainUntil([&] {
    // Notes each change of the notice as the polling sees it, for the checks on the steps below.
    if (seen.empty() || seen.back() != base::noticeText) seen.push_back(base::noticeText);
    return idle();
  }));
  EXPECT_EQ(base::noticeText, "split into stems, the source channel is muted");
  EXPECT_TRUE(isFile(stemsDir() + "/htdemucs.onnx"));
  EXPECT_EQ(list(stemsDir()).size(), 2u);  // the model and the runtime, no part left
  // Progress in steps of 5 % while downloading, of 10 % while splitting.
  for (auto& s : seen) {
    const bool dl = s.starts_with("downloading the stem model"), sp = s.starts_with("splitting into stems");
    EXPECT_TRUE(dl || sp || s == "split into stems, the source channel is muted") << s;
    const std::string head = dl ? "downloading the stem model" : "splitting into stems";
    if ((dl || sp) && s.size() > head.size()) {
      // For "splitting into stems 40%" the head is 20 characters, substr(21) is "40%" and stoi
      // stops at the sign with 40. Rebuilding the text from the number then catches anything extra
      // around it.
      const int n = std::stoi(s.substr(head.size() + 1));
      EXPECT_EQ(s, head + " " + std::to_string(n) + "%");
      EXPECT_EQ(n % (dl ? 5 : 10), 0) << s;
    }
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "splitting into stems 100%"), seen.end());
  ASSERT_EQ(tracks.size(), 5u);

  // With "stemok" there, even empty, no dialog opens.
  stemfix::run("rm '" + stemsDir() + "/htdemucs.onnx'");
  base::storeSet("stemok", "");
  aclip::stemSrc = srv.src("/404");
  aclip::splitStems(0, 0, nullptr);
  EXPECT_EQ(screens::ask.kind, "");
  EXPECT_TRUE(aclip::stemBusy());
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(base::noticeText, "the stem model did not download. check the internet connection and try again");
  EXPECT_FALSE(isFile(stemsDir() + "/htdemucs.onnx"));
}

// Where an address is built in, a damaged model is offered again: the fresh copy replaces it and
// the split runs.
TEST_F(StemJob, ADamagedModelIsOfferedAnew) {
  NEED_ORT();
  server srv(0, model("a"));
  if (srv.port == 0) {
    if (inCI()) FAIL() << srv.why << " (in CI)";
    GTEST_SKIP() << srv.why;
  }
  install(stemsDir(), "b");
  // Consent is on record, yet the dialog must open: a damaged model is replaced only after asking
  // again.
  base::storeSet("stemok", "true");
  aclip::stemSrc = srv.src("/whole");
  audioClip(2, 0.5, 1.5);
  aclip::splitStems(0, 0, nullptr);
  // The job counts as finished while the dialog is open. Pressing download starts a new one, hence
  // the second drain.
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(screens::ask.kind, "stems");
  ASSERT_EQ(screens::ask.lines.size(), 2u);
  EXPECT_EQ(screens::ask.lines[0], "the stem model here is damaged or of another kind.");
  ASSERT_EQ(screens::ask.btns.size(), 2u);
  EXPECT_EQ(screens::ask.btns[1].label, "download");
  auto go = screens::ask.btns.at(1).run;
  screens::askClose();
  ASSERT_TRUE(go);
  go();
  ASSERT_TRUE(drainUntil(idle));
  EXPECT_EQ(base::noticeText, "split into stems, the source channel is muted");
  EXPECT_EQ(tracks.size(), 5u);
}

TEST_F(StemJob, CancellingTheDownloadLeavesNoModel) {
  NEED_ORT();
  stemfix::tmpDir big;
  // 20 MB of zeros is enough, as the content is not loaded before the cancel. One step of 5 % is
  // about 1 MB.
  stemfix::run("head -c 20000000 /dev/zero > '" + big / "m" + "'");
  server srv(0, big / "m");
  if (srv.port == 0) {
    if (inCI()) FAIL() << srv.why << " (in CI)";
    GTEST_SKIP() << srv.why;
  }
  install(stemsDir(), "");
  base::storeSet("stemok", "true");
  aclip::stemSrc = srv.src("/slow");
  audioClip(2, 0.5, 1.5);
  aclip::splitStems(0, 0, nullptr);
  // The percent sign right after the 5 keeps 50 % from matching, so the cancel falls early in the
  // download.
  ASSERT_TRUE(drainUntil([] { return base::noticeText.starts_with("downloading the stem model 5%"); }));
  aclip::stemCancel();
  EXPECT_EQ(base::noticeText, "stem split cancelled");
  ASSERT_TRUE(drainUntil([] { return aclip::stemTasks() == 0; }));
  EXPECT_EQ(base::noticeText, "stem split cancelled");
  // Just the runtime is left, so the partly downloaded file must be gone as well.
  EXPECT_EQ(list(stemsDir()), std::vector<std::string>{"libonnxruntime.so"});
  EXPECT_EQ(tracks.size(), 1u);
}
