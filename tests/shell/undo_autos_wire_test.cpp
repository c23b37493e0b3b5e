// Undo and redo through the booted program: the automation a song plays before an undo step plays
// the same after undo and after redo (the demo's lanes and a clip's own automation, sampled
// where the export's render reads them), and a song nobody edits records no undo step. Also the
// audio editor's take lanes, whose comp drags follow the clip's warp as its waveform does.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "builtin/notes/notes.h"
#include "aclip/aclip.h"
#include "chan/chan.h"
#include "edit/edit.h"
#include "record/recording.h"
#include "shell/hooks.h"
#include "shell/page.h"
#include "demo_boot.h"
#include "devices/keys.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"

namespace {

using song::tracks;

// A parameter that automation moves: the channel, its device, the key.
struct probe {
  song::TrackP t;
  devices::DeviceP d;
  std::string k;
};

// The song position and the probed values at every automation frame of an export of bars [a, b]:
// what the render hears the devices set to.
std::vector<std::vector<double>> heard(const std::vector<probe>& ps, int a, int b) {
  std::vector<std::vector<double>> out;
  auto run = song::hooks.autoRun.get();
  song::hooks.autoRun.replace([&](bool playing, double c, double now) {
    run(playing, c, now);
    if (!playing) return;
    std::vector<double> row{c};
    for (const probe& p : ps) {
      base::ObjP v = devices::curVals(*p.d);
      row.push_back(devices::getKD(*p.d, *v, p.k));
    }
    out.push_back(std::move(row));
  });
  exporter::ex = {};
  exporter::ex.what = "stems";
  exporter::ex.range = "custom";
  exporter::ex.from = a, exporter::ex.to = b;
  exporter::ex.tail = 0;
  std::map<int64_t, bool> pick;
  for (auto& t : tracks) pick[t->id] = t == ps[0].t;
  exporter::ex.chans = pick;
  xkinds::renderOffline();
  song::hooks.autoRun.replace(run);
  return out;
}

// Whether some probed value moves over the samples.
bool moves(const std::vector<std::vector<double>>& s, size_t i) {
  for (const auto& r : s)
    if (r[i + 1] != s.front()[i + 1]) return true;
  return false;
}

// "" when both renders heard the same values at the same positions (to rounding: the position
// comes from the audio clock), else the first difference. The first sixteenth is left out: until
// the scheduler names the channel's clip, a key holds what the last render left in it.
std::string differs(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return false;
    for (size_t k = 0; k < x.size(); k++)
      if (!(std::fabs(x[k] - y[k]) <= 1e-6)) return false;
    return true;
  };
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i][0] >= std::floor(a.front()[0]) + 1.0 / 16 && !same(a[i], b[i])) {
      std::string s = "frame " + std::to_string(i) + ":";
      for (size_t k = 0; k < a[i].size() && k < b[i].size(); k++)
        s += " " + std::to_string(a[i][k]) + "/" + std::to_string(b[i][k]);
      return s;
    }
  // A render may end a frame later than another; the heard range is the same. Frames the render
  // runs once it stands at its end (as many as its last slices take, which the machine's speed
  // decides) repeat the last position: they count once.
  auto heardFrames = [](const std::vector<std::vector<double>>& r) {
    size_t n = r.size();
    while (n >= 2 && r[n - 1][0] == r[n - 2][0]) n--;
    return n;
  };
  if (std::max(heardFrames(a), heardFrames(b)) > std::min(heardFrames(a), heardFrames(b)) + 2)
    return "frames " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", last at " +
           std::to_string(a.back()[0]) + "/" + std::to_string(b.back()[0]);
  return "";
}

struct UndoAutos : DemoBoot {
  // An edit nobody's automation touches, recorded as one undo step.
  void edit() {
    const size_t n = song::hist.undo.size();
    tracks.back()->color = tracks.back()->color == "#123456" ? "#654321" : "#123456";
    song::histFlush();
    ASSERT_EQ(song::hist.undo.size(), n + 1) << "the history was held back: modal \"" << screens::modalKind
                                             << "\", exporting " << media::exporting << ", busy "
                                             << (song::projHooks.busy && song::projHooks.busy());
  }
  // The probed values before an undo, after it and after the redo are the same and move.
  void sameAcrossUndo(const std::vector<probe>& ps, int a, int b) {
    edit();
    const std::string color = tracks.back()->color;
    auto before = heard(ps, a, b);
    ASSERT_FALSE(before.empty());
    for (size_t i = 0; i < ps.size(); i++) EXPECT_TRUE(moves(before, i)) << ps[i].k << " is automated";
    song::undo();
    ASSERT_NE(tracks.back()->color, color);
    EXPECT_EQ(differs(heard(ps, a, b), before), "") << "after undo";
    song::redo();
    ASSERT_EQ(tracks.back()->color, color);
    EXPECT_EQ(differs(heard(ps, a, b), before), "") << "after redo";
    EXPECT_EQ(song::snapshot(), song::hist.base) << "playing back made no edit";
  }
  // Frames of the page on the pinned clock over `ms`, each woken as the user's activity would.
  void idle(double ms) { pageFrames(g, in, int(ms / 16)); }
};

TEST_F(UndoAutos, TheDemosLanesPlayTheSameAfterUndoAndRedo) {
  std::vector<probe> ps;
  for (auto [name, code, k] : {std::tuple{"sub", "xg-1", "fat"}, std::tuple{"stabs", "xe-1", "feedback"}}) {
    auto t = track(name);
    ASSERT_TRUE(t) << name;
    for (auto& d : song::devsOf(*t))
      if (d && d->code == code) ps.push_back({t, d, k});
    ASSERT_EQ(ps.size() > 0 && ps.back().t == t, true) << code;
  }
  sameAcrossUndo(ps, 8, 9);
}

TEST_F(UndoAutos, AClipsOwnAutomationPlaysTheSameAfterUndoAndRedo) {
  auto t = track("sub");
  ASSERT_TRUE(t && t->instDev);
  const auto& keys = devices::autoKeys(*t->instDev);
  ASSERT_FALSE(keys.empty());
  // The channel's first arranged clip gets a ramp over its length on the instrument's first key.
  const int row = channel("sub");
  song::PlacementP at;
  for (auto& p : song::places[size_t(row)])
    if (p && (!at || p->bar < at->bar)) at = p;
  ASSERT_TRUE(at && size_t(at->slot) < t->slots.size() && t->slots[size_t(at->slot)]);
  song::Clip& c = *t->slots[size_t(at->slot)];
  song::ClipAuto a;
  a.d = 0;
  a.k = keys[0];
  a.pts = {{0, 0, false}, {c.q, 1, false}};
  c.autos = {a};
  song::histFlush();
  sameAcrossUndo({{t, t->instDev, keys[0]}}, at->bar, at->bar + 1);
  EXPECT_EQ(t->slots[size_t(at->slot)]->autos.size(), 1u);
}

// What a channel plays (nothing yet, an instrument, recorded audio) comes back with undo and goes
// again with redo, as the picker changed it.
TEST_F(UndoAutos, TheChannelsSourceComesBackWithUndo) {
  for (auto [from, to] : {std::pair{"", "audio"}, std::pair{"", "xt-9"}, std::pair{"xt-9", "audio"},
                          std::pair{"xt-9", "xk-88"}, std::pair{"audio", "xt-9"}}) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    const int i = int(tracks.size());
    song::addChannel(i, false);
    song::TrackP t = tracks[size_t(i)];
    if (*from) chan::pickSource(*t, from);
    song::histFlush();
    idle(100);
    chan::pickSource(*t, to);
    song::histFlush();
    ASSERT_EQ(t->dev, to);
    song::undo();
    idle(100);
    EXPECT_EQ(t->dev, from);
    EXPECT_EQ(t->audio, std::string(from) == "audio");
    EXPECT_EQ(t->instDev && t->instDev->code == "pick", !*from) << "an empty channel offers its picker";
    song::redo();
    idle(100);
    EXPECT_EQ(t->dev, to);
    EXPECT_EQ(t->audio, std::string(to) == "audio");
    EXPECT_EQ(song::snapshot(), song::hist.base);
  }
}

TEST_F(UndoAutos, ASongLeftStoppedAddsNoUndoStep) {
  edit();
  song::undo();
  const size_t undos = song::hist.undo.size(), redos = song::hist.redo.size();
  ASSERT_EQ(redos, 1u);
  // Every channel selected in turn shows its devices, which paint meanwhile.
  for (size_t i = 0; i < tracks.size(); i++) {
    song::selTrack = int(i);
    idle(10000.0 / double(tracks.size()));
  }
  idle(2000);
  EXPECT_EQ(song::hist.undo.size(), undos);
  EXPECT_EQ(song::hist.redo.size(), redos) << "redo is still there";
  EXPECT_TRUE(song::hist.pending.empty());
}

// Every built-in kind on one song: stopped with its panels painted, and playing, nothing it does by
// itself reads as an edit.
TEST_F(UndoAutos, NoDeviceKindChangesTheSnapshotByItself) {
  song::clearProject();
  pageFrames(g, in, 2);
  // The note devices' clock follows the pinned one, so that the sequencer's panel turns its
  // register as it does in a running program.
  notes::hooks.now.replace([] { return ui::now() / 1000; });
  std::vector<std::string> inst, rest;
  for (auto& d : devices::devDefs)
    if (d && d->create && d->code != "master") (d->kind == "instrument" ? inst : rest).push_back(d->code);
  ASSERT_FALSE(inst.empty());
  for (size_t i = 0; i < inst.size(); i++) {
    song::addChannel(int(i), false);
    song::bSwapSource(*tracks[i], inst[i]);
  }
  for (size_t i = 0; i < rest.size(); i++) chan::fxAdd(*tracks[i % tracks.size()], rest[i], false);
  pageFrames(g, in, 3);
  song::histFlush();
  const size_t undos = song::hist.undo.size();
  // What changed, by channel and device, for the message.
  auto changed = [](const std::string& a, const std::string& b) {
    std::string out;
    auto [x, ok1] = base::parseJSON(a);
    auto [y, ok2] = base::parseJSON(b);
    if (!ok1 || !ok2) return std::string("unreadable");
    for (const auto& e : x.obj()->kv) {
      const base::Value* o = y.obj()->find(e.K);
      if (!o || base::toJSON(e.V) != base::toJSON(*o)) {
        out += " " + e.K;
        if (e.K == "dv")
          for (size_t i = 0; i < e.V.list()->size() && i < o->list()->size(); i++) {
            const base::List& p = *(*e.V.list())[i].list();
            const base::List& q = *(*o->list())[i].list();
            for (size_t k = 0; k < p.size() && k < q.size(); k++)
              if (base::toJSON(p[k]) != base::toJSON(q[k]))
                out += " " + std::string(p[k].obj() ? p[k].obj()->Str("code").first : "?");
          }
      }
    }
    return out;
  };
  for (size_t i = 0; i < tracks.size(); i++) {
    song::selTrack = int(i);
    const std::string was = song::snapshot();
    idle(800);
    EXPECT_EQ(changed(was, song::snapshot()), "") << "stopped, channel " << inst[i];
  }
  EXPECT_EQ(song::hist.undo.size(), undos);
  // Playing: every channel plays a clip of notes over two bars, rendered as an export plays it.
  song::places.resize(tracks.size());
  for (size_t i = 0; i < tracks.size(); i++) {
    auto c = std::make_shared<song::Clip>();
    c->name = "notes";
    c->q = 8;
    for (int k = 0; k < 8; k++) c->notes.push_back({double(k), 0.5, 60.0 + k, 0.8});
    song::noteIds(c->notes);
    if (tracks[i]->slots.empty()) tracks[i]->slots.resize(1);
    tracks[i]->slots[0] = c;
    auto p = std::make_shared<song::Placement>();
    p->bar = 0;
    p->slot = 0;
    song::places[i] = {p};
  }
  song::histFlush();
  const size_t played = song::hist.undo.size();
  const std::string was = song::snapshot();
  exporter::ex = {};
  exporter::ex.what = "mix";
  exporter::ex.range = "custom";
  exporter::ex.from = 0, exporter::ex.to = 2;
  exporter::ex.tail = 0;
  xkinds::renderOffline();
  EXPECT_EQ(changed(was, song::snapshot()), "") << "played";
  idle(3000);
  EXPECT_EQ(song::hist.undo.size(), played);
  notes::hooks.now.replace(nullptr);
}

// A press on a take lane of the audio editor and a drag across it, on a clip whose warp plays its
// first two seconds of audio over eight beats (a beat is a quarter second of audio).
TEST(TakeLanes, ACompDragTakesTheSpanTheWarpPlays) {
  shell::game g;
  plat::headless::Input in;
  shell::hooks = {};
  shell::ps = {};
  ASSERT_EQ(bootHeadless(), "");
  passSplash(g, in);
  const int i = int(tracks.size());
  song::addChannel(i, false);
  song::TrackP t = tracks[size_t(i)];
  song::bSwapSource(*t, "audio");
  auto buf = [] {
    auto b = wa::CreateBuffer(1, 48000 * 4, 48000);
    for (size_t k = 0; k < b->Ch[0].size(); k++) b->Ch[0][k] = float(0.5 * std::sin(double(k) * 0.013));
    return b;
  };
  auto c = std::make_shared<song::Clip>();
  c->q = 8;
  c->isAudio = true;
  c->tk = std::make_shared<song::takeSet>();
  c->tk->list = {record::newTake(buf(), 0, 4), record::newTake(buf(), 0, 4)};
  record::compSet(*c->tk, 0, 0, 4);
  record::compRender(*c);
  c->a = std::make_shared<song::AudioEdit>();
  c->a->warp = {{0, 0}, {2, 8}};
  if (t->slots.empty()) t->slots.resize(1);
  t->slots[0] = c;
  song::selectTrack(i);
  song::selSlot = 0;
  shell::setView(song::View::clip);
  pageFrames(g, in, 3);
  ASSERT_TRUE(aclip::warped(*c));
  const aclip::audGeom geo = aclip::audGeomNow(c.get());
  ui::ui.layoutDone();
  ui::El* cv = edit::hooks.canvas();
  ASSERT_TRUE(cv);
  auto at = [&](double beat, double y) { return std::pair{cv->ax + (64 + 4 * geo.step * beat) * cv->ak, cv->ay + y * cv->ak}; };
  // The second take's lane, from beat 2 to beat 4: half a second to one second of the take.
  const double lane = geo.bottom + 16 + 48 + 20;
  auto [x0, y0] = at(2, lane);
  pointerDown(x0, y0);
  ASSERT_EQ(aclip::audEd.drag.kind, "comp");
  auto [x1, y1] = at(4, lane);
  ui::ui.pointerMove(x1, y1);
  pointerUp();
  ASSERT_EQ(c->tk->comp.size(), 3u);
  EXPECT_EQ(c->tk->comp[1]->k, 1);
  EXPECT_NEAR(c->tk->comp[1]->a, 0.5, 1e-3);
  EXPECT_NEAR(c->tk->comp[1]->b, 1.0, 1e-3);
  // A drag that starts before the audio's first marker begins where its audio does.
  c->a->warp = {{0, 1}, {2, 8}};
  record::compSet(*c->tk, 0, 0, 4);
  std::tie(x0, y0) = at(0, lane);
  pointerDown(x0, y0);
  std::tie(x1, y1) = at(4.5, lane);
  ui::ui.pointerMove(x1, y1);
  pointerUp();
  ASSERT_GE(c->tk->comp.size(), 2u);
  EXPECT_EQ(c->tk->comp[0]->k, 1);
  EXPECT_NEAR(c->tk->comp[0]->a, 0, 1e-3);
  EXPECT_NEAR(c->tk->comp[0]->b, 1.0, 1e-3);
  shell::closeSub();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
