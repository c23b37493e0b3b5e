// A save writes the song, not the moment: an automated parameter is saved at the value the user
// set, wherever the playhead left the automation, and comes back at that value.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/toast.h"
#include "boot.h"
#include "browse/browse.h"
#include "chan/chan.h"
#include "devices/keys.h"
#include "record/auto.h"
#include "shell/menu.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

struct SaveSong : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    song::releaseClaim();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  // Plays from the bar until the song stands a bar later, as the output renders it, and stops.
  void playBar(int bar) {
    std::vector<float> buf(2 * 768);
    song::play(bar, true);
    double pos = bar;
    for (int i = 0; i < 2000 && pos < bar + 1; i++) {
      pageFrames(g, in, 1);
      audio::outRender(buf.data(), buf.size());
      song::songPosNow(pos);
    }
    song::stop();
    pageFrames(g, in, 2);
  }
  // project.json of the song as a save writes it.
  static std::string saved() {
    auto p = song::readPack(song::projectBytes());
    return p && p->rec ? base::toJSON(base::Value(p->rec)) : "";
  }
};

TEST_F(SaveSong, AnAutomatedValueIsSavedAsTheUserSetItWhereverThePlayheadStands) {
  song::addChannel(0, false);
  song::Track& t = *song::tracks[0];
  chan::pickSource(t, "xz-2");
  chan::fxAdd(t, "xd-1", false);
  pageFrames(g, in, 2);
  ASSERT_EQ(t.fx.size(), 1u);
  devices::Device& d = *t.fx[0];
  std::string k;
  for (const auto& x : devices::autoKeys(d))
    if (k.empty() && !d.ps[x].isBool) k = x;
  ASSERT_FALSE(k.empty());
  // The user sets the key, then draws its automation rising over eight bars.
  devices::setK(d, k, 0.5);
  record::addLane(t, d, k, {{0, 0.1, false}, {8, 0.9, false}});
  pageFrames(g, in, 2);
  auto now = [&] { return devices::getKD(d, *devices::curVals(d), k); };

  playBar(1);
  const double early = now();
  const std::string a = saved();
  playBar(5);
  EXPECT_GT(now(), early + 0.1) << "the automation moved the key on";
  const std::string b = saved();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);

  const std::string path = tempHome() + "/song.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 2);
  ASSERT_EQ(song::tracks.size(), 1u);
  ASSERT_EQ(song::tracks[0]->fx.size(), 1u);
  devices::Device& back = *song::tracks[0]->fx[0];
  EXPECT_NEAR(devices::getKD(back, *devices::curVals(back), k), 0.5, 1e-9) << k;
}

// The demo saved, played, opened again and saved once more: the same song each time. The stabs'
// macro knob is automated and sets the echo's mix and the reverb's size: a save writes the knob
// at the value the user set and those keys where that value puts them, not where the lane left
// the knob at the playhead.
struct SaveDemo : SaveSong {
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
  }
  static std::string differ(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
    const size_t from = at > 200 ? at - 200 : 0;
    return "at " + std::to_string(at) + ": " + a.substr(from, 400) + "\n---\n" + b.substr(from, 400);
  }
};

TEST_F(SaveDemo, AReopenedSongSavesAgainAsItWasSaved) {
  pageFrames(g, in, 3);
  const std::string first = saved();
  ASSERT_FALSE(first.empty());
  playBar(6);  // the knob's lane rises over bars 0 to 8
  const std::string a = saved();
  EXPECT_EQ(first, a) << differ(first, a);
  const std::string path = tempHome() + "/demo.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 30);
  EXPECT_EQ(saved(), a) << differ(a, saved());
  for (int bar : {6, 13}) {
    playBar(bar);
    const std::string b = saved();
    EXPECT_EQ(a, b) << "after playing bar " << bar + 1 << " " << differ(a, b);
  }
}

// The musician's path through the demo: the browser's menu loads the piano on the stabs, whose
// lanes automate the echo's feedback and the channel strip's first macro. Both lanes stay on those
// devices, in the session and in the saved and reopened file.
TEST_F(SaveDemo, ThePianoLoadedFromTheBrowserLeavesTheStabsLanesOnTheirDevices) {
  pageFrames(g, in, 3);
  auto stabs = [] {
    for (size_t i = 0; i < song::tracks.size(); i++)
      if (song::tracks[i]->name == "stabs") return int(i);
    return -1;
  };
  // What each lane's header names: its device's code and its key.
  auto headers = [](song::Track& t) {
    std::vector<std::string> r;
    const auto& devs = song::devsOf(t);
    for (const auto& l : t.lanes)
      r.push_back((l.d >= 0 && size_t(l.d) < devs.size() ? devs[size_t(l.d)]->code : "none") + " " + l.k);
    return r;
  };
  const int si = stabs();
  ASSERT_GE(si, 0);
  song::Track& t = *song::tracks[size_t(si)];
  const std::vector<std::string> drawn = {"xe-1 feedback", "master macro 1"};
  ASSERT_EQ(headers(t), drawn);
  ASSERT_NE(t.dev, "xk-88");

  song::selectTrack(si);
  if (!browse::bs.on) browse::toggleBrowser();
  pageFrames(g, in, 2);
  auto rowOf = [](auto pick) {
    for (size_t i = 0; i < browse::bs.rows.size(); i++)
      if (pick(*browse::bs.rows[i].n)) return int(i);
    return -1;
  };
  int sec = rowOf([](const browse::bNode& n) { return n.kind == "sec" && n.name == "instruments"; });
  ASSERT_GE(sec, 0);
  browse::bToggle(browse::bs.rows[size_t(sec)].n, true);
  int piano = rowOf([](const browse::bNode& n) { return n.kind == "dev" && n.code == "xk-88"; });
  ASSERT_GE(piano, 0);
  browse::bMenu(piano, 100, 100);
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  shell::Menu& m = *shell::mainMenu;
  int row = -1;
  for (size_t i = 0; i < m.items.size(); i++)
    if (m.items[i].label == "load on stabs") row = int(i);
  ASSERT_GE(row, 0);
  ui::ui.layoutDone();
  pointerDown(m.el->ax + 30 * m.el->ak, m.el->ay + m.el->ak * (m.ys[size_t(row)] - m.sy + m.hs[size_t(row)] / 2));
  pointerUp();
  pageFrames(g, in, 3);
  ASSERT_EQ(t.dev, "xk-88") << "the piano plays the stabs";
  EXPECT_EQ(headers(t), drawn);
  EXPECT_EQ(song::devsOf(t)[size_t(t.lanes.at(0).d)].get(), t.fx.at(0).get()) << "the echo's own lane";
  EXPECT_EQ(song::devsOf(t)[size_t(t.lanes.at(1).d)].get(), t.masterDev.get()) << "the channel strip's own lane";

  const std::string path = tempHome() + "/stabs.quorvane";
  ASSERT_TRUE(shell::saveTo(path));
  song::replaceProject(path);
  pageFrames(g, in, 30);
  const int back = stabs();
  ASSERT_GE(back, 0);
  song::Track& u = *song::tracks[size_t(back)];
  EXPECT_EQ(u.dev, "xk-88");
  EXPECT_EQ(headers(u), drawn) << "reopened";
}

// Only the demo's own riser is synthesised. A project's clip that is merely named "riser", its
// media missing or unreadable, had the synthesised riser put in its place, and a save wrote that
// noise over the clip's entry: it stays silent and the save keeps what the file held.
TEST_F(SaveSong, AClipNamedRiserKeepsItsMediaThroughASave) {
  const std::string entry = "audio/01-riser.wav";
  const std::string junk = "these bytes are no sound at all";
  struct Row {
    const char* what;
    bool present;  // the entry is in the archive (as bytes that are not audio)
  } rows[] = {{"missing", false}, {"unreadable", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    song::pack p;
    if (r.present) p.files.push_back({entry, std::make_shared<const song::bytes>(junk.begin(), junk.end())});
    const std::string json = R"({"app":"quorvane","tracks":[{"name":"fx","dev":"audio","slots":[)"
                             R"({"name":"riser","q":8,"file":")" + entry + R"("}]}]})";
    const std::string path = tempHome() + "/riser.quorvane", again = tempHome() + "/riser-saved.quorvane";
    {
      song::bytes b = song::finish(p, json);
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    base::noticeText.clear();
    song::replaceProject(path);
    pageFrames(g, in, 2);
    ASSERT_EQ(song::tracks.size(), 1u);
    song::ClipP c = song::tracks[0]->slots.at(0);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->audio) << "no sound was made up for it";
    ASSERT_TRUE(shell::saveTo(again));
    song::releaseClaim();
    std::ifstream f(again, std::ios::binary);
    song::bytes back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto got = song::readPack(back);
    ASSERT_TRUE(got);
    const std::string text = base::toJSON(base::Value(got->rec));
    EXPECT_NE(text.find(R"("name":"riser")"), std::string::npos) << text;
    if (!r.present) {
      EXPECT_NE(text.find(R"("file":")" + entry + R"(")"), std::string::npos) << "it still names its entry\n" << text;
      EXPECT_TRUE(got->entries.empty());
    } else {
      ASSERT_EQ(got->entries.size(), 1u);
      const auto& [name, bytes] = *got->entries.begin();
      EXPECT_NE(text.find(R"("file":")" + name + R"(")"), std::string::npos) << text;
      ASSERT_TRUE(bytes);
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), junk) << "the entry's own bytes, not a synthesised sound";
    }
  }
}

}  // namespace
