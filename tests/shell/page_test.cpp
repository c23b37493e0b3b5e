// The main page: its tree, the transport bar's controls, the lower pane's toolbars and placement.
#include "edit/edit.h"
#include "page_fixture.h"

#include <cmath>

#include "alloc_count.h"
#include "browse/browse.h"
#include "base/settings.h"
#include "base/toast.h"
#include "song/bars.h"
#include "song/project.h"
#include "shell/safe.h"
#include "ui/input.h"

using shell::pg;

namespace {

song::TrackP addTrack(const std::string& name, bool audio = false, bool grid = false) {
  auto t = std::make_shared<song::Track>();
  t->name = name;
  t->audio = audio;
  t->grid = grid;
  t->slots.resize(16);
  song::tracks.push_back(t);
  song::places.resize(song::tracks.size());
  return t;
}

song::ClipP noteClip(double q) {
  auto c = std::make_shared<song::Clip>();
  c->name = "riff";
  c->q = q;
  return c;
}

song::ClipP audioClip(double secs) {
  auto c = std::make_shared<song::Clip>();
  c->name = "take";
  c->isAudio = true;
  c->audio = std::make_shared<wa::AudioBuffer>();
  c->audio->SampleRate = 1000;
  c->audio->Ch.assign(1, std::vector<float>(size_t(secs * 1000)));
  return c;
}

}  // namespace

struct Page : PageTest {
  void SetUp() override {
    PageTest::SetUp();
    song::tracks.clear();
    song::places.clear();
    song::selTrack = 0;
    song::selSlot = -1;
    song::loopA = 0;
    song::loopB = song::Bars - 1;
    place();
  }
};

TEST_F(Page, TheTreeIsBuiltOnceInItsOrder) {
  ASSERT_TRUE(pg.app);
  EXPECT_EQ(pg.app->Parent, ui::ui.body.get());
  std::vector<std::string> classes;
  for (auto& k : pg.app->Kids) classes.push_back(k->Class);
  // The docked video window comes last (hidden without a video).
  EXPECT_EQ(classes, (std::vector<std::string>{"transport", "devs", "browser", "pane", "pane", "video"}));
  EXPECT_EQ(pg.app->Kids[2], browse::bs.pane);
  EXPECT_EQ(pg.app->Kids[3], pg.gridPane);
  EXPECT_EQ(pg.app->Kids[4], pg.lowerPane);
  struct Want {
    ui::ElP e;
    const char* cls;
    ui::El* parent;
    bool clip;
  };
  for (auto& w : std::vector<Want>{{pg.transport, "transport", pg.app.get(), false},
                                   {pg.devs, "devs", pg.app.get(), true},
                                   {pg.gridHead, "hwrap", pg.gridPane.get(), true},
                                   {pg.gridScroll, "scroll", pg.gridPane.get(), true},
                                   {pg.gridFoot, "hwrap", pg.gridPane.get(), true},
                                   {pg.paneHead, "ph", pg.lowerPane.get(), false},
                                   {pg.lowerScroll, "scroll", pg.lowerPane.get(), true},
                                   {pg.laneStrip, "strip", pg.lowerPane.get(), true}}) {
    EXPECT_EQ(w.e->Class, w.cls);
    EXPECT_EQ(w.e->Parent, w.parent) << w.cls;
    EXPECT_EQ(w.e->Clip, w.clip) << w.cls;
  }
  EXPECT_EQ(pg.gridScroll->Kids.size(), 2u);
  EXPECT_EQ(pg.lowerScroll->Kids.size(), 2u);

  // The transport items in their order.
  // The mapping pill stands between the browser button and the first spacer.
  ASSERT_GE(pg.transportItems.size(), 4u);
  EXPECT_EQ(pg.transportItems[3]->el().Class, "mappill");
  std::vector<ui::El*> want = {pg.appBtn.get(),   pg.nameBtn.get(),  browse::bs.btn.get(), &pg.transportItems[3]->el(), nullptr,
                               pg.recBtn.get(),   pg.playBtn.get(),  pg.stopBtn.get(),
                               pg.metroBtn.get(), pg.posTxt.get(),   pg.tempoTxt.get(),
                               pg.swingTxt.get(), &pg.sigGroup->el(), nullptr,
                               pg.midiTxt.get(),  pg.outTxt.get(),   pg.meterBox->E.get(),
                               pg.outBox->E.get()};
  ASSERT_EQ(pg.transportItems.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    if (want[i])
      EXPECT_EQ(&pg.transportItems[i]->el(), want[i]) << i;
    else
      EXPECT_EQ(pg.transportItems[i]->el().Class, "sp") << i;
  }
  size_t kids = pg.app->Kids.size(), bar = pg.transport->Kids.size();
  for (int i = 0; i < 5; i++) tick();
  EXPECT_EQ(pg.app->Kids.size(), kids);
  EXPECT_EQ(pg.transport->Kids.size(), bar);
  EXPECT_EQ(pg.appBtn->R.W, 18 + ui::textW("quorvane", shell::titleFont) + 38.4 + 6);
}

TEST_F(Page, ControlsReadTheirStateWhenPainted) {
  EXPECT_EQ(pg.posTxt->text(), "1.1.1");
  song::bpm = 92.5;
  EXPECT_EQ(pg.tempoTxt->text(), "92.5 bpm");
  song::swing = 0.125;
  EXPECT_EQ(pg.swingTxt->text(), "swing 13%");
  song::projectName = "tune";
  shell::hooks.unsaved = [] { return true; };
  EXPECT_EQ(pg.nameBtn->text(), "tune *");
  shell::hooks.unsaved = [] { return false; };
  EXPECT_EQ(pg.nameBtn->text(), "tune");
  base::notice("saved tune");
  EXPECT_EQ(pg.midiTxt->text(), "saved tune");
  EXPECT_EQ(pg.midiTxt->Col(), ui::pal[3]);
  base::noticeText.clear();
  EXPECT_EQ(pg.midiTxt->text(), base::midiStatus);
  EXPECT_EQ(pg.midiTxt->Col(), ui::pal[5]);
}

TEST_F(Page, NumberFieldsStepByPixelWheelAndArrow) {
  struct Case {
    const char* what;
    std::function<void()> act;
    double want;
  };
  ui::pt c = centre(*pg.tempoTxt);
  auto dragUp = [&](double px, bool shift) {
    ui::ui.tmpl.Shift = shift;
    down(c.x, c.y);
    ui::ui.pointerMove(c.x, c.y - px);
    up();
    ui::ui.tmpl.Shift = false;
  };
  std::vector<Case> cases = {
      {"10 px up", [&] { dragUp(10, false); }, 145},
      {"10 px up with shift", [&] { dragUp(10, true); }, 140.5},
      {"a wheel step", [&] { wheelOn(pg.tempoTxt, 1); }, 139},
      {"arrow up", [&] {
         ui::ui.setFocus(pg.tempoTxt);
         key("ArrowUp");
       }, 141},
      {"arrow down with shift", [&] {
         ui::ui.setFocus(pg.tempoTxt);
         key("ArrowDown", true);
       }, 139.9},
  };
  for (auto& k : cases) {
    song::bpm = 140;
    k.act();
    EXPECT_NEAR(song::bpm, k.want, 1e-9) << k.what;
  }
  song::swing = 0.5;
  wheelOn(pg.swingTxt, -1);
  EXPECT_NEAR(song::swing, 0.51, 1e-12);
  song::swing = 0.5;
  ui::pt s = centre(*pg.swingTxt);
  down(s.x, s.y);
  ui::ui.pointerMove(s.x, s.y + 400);  // the setter clamps
  up();
  EXPECT_EQ(song::swing, 0);
}

TEST_F(Page, TimeSignatureClicksAndWheel) {
  struct Case {
    int num, den;
    const char* what;  // "n", "N" (shift), "d", "D", or a wheel "wn", "wd" with step
    double step;
    int wantNum, wantDen;
  };
  std::vector<Case> cases = {
      {8, 4, "n", 0, 1, 4},   {1, 4, "N", 0, 8, 4},   {3, 4, "n", 0, 4, 4},
      {3, 16, "d", 0, 3, 2},  {4, 2, "D", 0, 4, 16}, {4, 16, "D", 0, 4, 8},
      {4, 4, "wd", 5, 4, 2},  {4, 4, "wd", -5, 4, 16}, {4, 4, "wn", 1, 3, 4},
      {4, 8, "wn", -2.7, 6, 8},
  };
  for (auto& k : cases) {
    song::setSig(k.num, k.den);
    std::string w = k.what;
    if (w == "n" || w == "N") click(*pg.numBtn, w == "N");
    if (w == "d" || w == "D") click(*pg.denBtn, w == "D");
    if (w == "wn") wheelOn(pg.numBtn, k.step);
    if (w == "wd") wheelOn(pg.denBtn, k.step);
    EXPECT_EQ(song::songNum, k.wantNum) << k.num << "/" << k.den << " " << w << " " << k.step;
    EXPECT_EQ(song::songDen, k.wantDen) << k.num << "/" << k.den << " " << w << " " << k.step;
  }
  // A denominator outside the list counts as its first position.
  EXPECT_EQ(shell::sigDenClick(3, false), 4);
  EXPECT_EQ(shell::sigDenClick(3, true), 16);
}

TEST_F(Page, TheBarGivesWayWhenTooNarrow) {
  auto need = shell::transportNeed;
  base::midiStatus = "midi: a long list of connected ports and their names";
  const std::string keepName = song::projectName;
  song::projectName = "a project name far longer than any narrow window has room for";
  shell::fitTransport(1e9);
  double full = need();
  struct Case {
    double over;
    double meter;
    bool out, outTxt, metro;
    double midiMin;  // the MIDI text's fixed width, or 0 for its natural width
  };
  std::vector<Case> cases = {
      {-5, 220, true, true, true, 0},
      {100, 120, true, true, true, 0},
      {140, 80, true, true, true, 0},
      {200, 80, false, true, true, 0},
      {2000, shell::minMeterW, false, false, false, 48},
  };
  for (auto& k : cases) {
    shell::fitTransport(full - k.over);
    EXPECT_EQ(pg.meterBox->W, k.meter) << k.over;
    EXPECT_EQ(!pg.outBox->E->Hidden, k.out) << k.over;
    EXPECT_EQ(!pg.outTxt->Hidden, k.outTxt) << k.over;
    EXPECT_EQ(!pg.metroBtn->Hidden, k.metro) << k.over;
    if (k.midiMin > 0)
      EXPECT_EQ(pg.midiTxt->W, k.midiMin) << k.over;
    else
      EXPECT_EQ(pg.midiTxt->W, 0) << k.over;
  }
  // Past that the meter shrinks to its stub and the project name to its least width.
  shell::fitTransport(1e9);
  const double natName = pg.nameBtn->nat().w;
  shell::fitTransport(0);
  EXPECT_EQ(pg.meterBox->W, shell::minMeterW);
  EXPECT_EQ(pg.nameBtn->W, shell::minNameW);
  // All hidden, the MIDI text at its least, the meter at 80 and the name whole.
  const double stage = need() + (80 - shell::minMeterW) + (natName - shell::minNameW);
  shell::fitTransport(stage - 30);
  EXPECT_EQ(pg.meterBox->W, 50);
  EXPECT_EQ(pg.nameBtn->W, 0);
  shell::fitTransport(stage - 40 - 100);
  EXPECT_EQ(pg.meterBox->W, shell::minMeterW);
  EXPECT_NEAR(pg.nameBtn->W, natName - 100, 0.5);
  EXPECT_NEAR(need(), stage - 140, 0.5);
  shell::fitTransport(1e9);
  EXPECT_EQ(pg.meterBox->W, 220);
  EXPECT_EQ(pg.nameBtn->W, 0);
  EXPECT_FALSE(pg.outBox->E->Hidden);
  base::midiStatus = "midi off";
  song::projectName = keepName;
}

// Every transport widget lies inside the bar, at a narrow, a small and a wide window.
TEST_F(Page, TheBarsWidgetsStayInsideItAtEveryWindowSize) {
  for (auto [w, h] : std::vector<std::pair<double, double>>{{1100, 700}, {960, 600}, {1920, 1080}}) {
    shell::winW = w;
    shell::winH = h;
    place();
    const ui::El& bar = *pg.transport;
    for (auto& it : pg.transportItems) {
      const ui::El& e = it->el();
      if (e.Hidden) continue;
      EXPECT_GE(e.R.X, 0) << w << " " << e.Class;
      EXPECT_LE(e.R.X + e.R.W, bar.R.W + 0.5) << w << " " << e.Class;
    }
  }
  // The clip toolbar of an audio clip, the widest, inside the lower pane's header.
  auto t = addTrack("vox", true);
  t->slots[0] = audioClip(4);
  song::selTrack = int(song::tracks.size()) - 1;
  song::selSlot = 0;
  shell::ps.view = song::View::clip;
  for (auto [w, h] : std::vector<std::pair<double, double>>{{1100, 700}, {1920, 1080}}) {
    shell::winW = w;
    shell::winH = h;
    place();
    ui::Seg& ct = *pg.clipTools;
    std::function<double(const ui::El&)> right = [&](const ui::El& e) {
      double r = e.R.X + e.R.W;
      for (auto& k : e.Kids)
        if (!k->Hidden) r = std::max(r, e.R.X + right(*k));
      return r;
    };
    // Whatever does not fit is clipped by the pane and reached by scrolling the header: the wheel
    // over a tab moves it, and scrolled to its end the last control shows.
    ui::El& ph = *pg.paneHead;
    EXPECT_TRUE(pg.lowerPane->Clip);
    EXPECT_GE(ph.CW + 0.5, right(ct) + 16) << w;
    ui::ui.layoutDone();
    ui::pt c = centre(*pg.tabs[0]);
    ui::ui.pointerMove(c.x, c.y);
    ui::ui.wheel(0, 100);
    EXPECT_EQ(ph.SX, std::min(100.0, ph.MaxSX())) << w;
    ph.SetScroll(1e9, 0);
    EXPECT_LE(right(ct) - ph.SX, ph.R.W + 0.5) << w;
    ph.SetScroll(0, 0);
  }
  shell::ps.view = song::View::arr;
  shell::winW = 1440;
  shell::winH = 900;
  place();
}

TEST_F(Page, TheMasterLevelFollowsThePointerAndTheWheel) {
  place();
  ui::El& m = *pg.meterBox->E;
  ui::ui.layoutDone();
  down(m.ax + 0.25 * m.R.W * m.ak, m.ay + 4);
  EXPECT_NEAR(base::masterLevel, 0.25, 1e-9);
  ui::ui.pointerMove(m.ax + 2 * m.R.W * m.ak, m.ay + 4);
  EXPECT_EQ(base::masterLevel, 1);
  up();
  wheelOn(pg.meterBox->E, 1, 0.1);
  EXPECT_NEAR(base::masterLevel, 0.9, 1e-9);
  EXPECT_NE(m.TitleFn().find("master level 90%"), std::string::npos);
}

TEST_F(Page, SongControlsOfferAutomationAndYieldToLearning) {
  place();
  ui::ui.layoutDone();
  ui::pt c = centre(*pg.tempoTxt);
  down(c.x, c.y, 2);
  up(2);
  ASSERT_TRUE(shell::mainMenu->open);
  EXPECT_EQ(shell::mainMenu->items.back().label, "automate tempo");
  shell::mainMenu->close();
  song::songTrack->lanes.push_back(song::Lane{.d = -1, .k = "tempo", .pts = {}});
  down(c.x, c.y, 2);
  up(2);
  EXPECT_EQ(shell::mainMenu->items.back().label, "remove automation: tempo");
  shell::mainMenu->close();
  song::songTrack->lanes.clear();

  // The mapping rows sit between the header and the separator; the mapping code sees a chosen
  // action first and the rest goes on as a named action.
  shell::hooks.mapItems = [](const std::string& k) {
    shell::MItem m;
    m.label = "map " + k;
    m.act = "map:" + k;
    shell::MItem o;
    o.label = "options";
    o.act = "opt:" + k;
    return std::vector<shell::MItem>{m, o};
  };
  std::vector<std::string> mapped;
  shell::hooks.mapAct = [&](const std::string& a) {
    mapped.push_back(a);
    return a.rfind("auto:", 0) != 0;
  };
  down(c.x, c.y, 2);
  up(2);
  ASSERT_TRUE(shell::mainMenu->open);
  std::vector<std::string> labels;
  for (auto& r : shell::mainMenu->items) labels.push_back(r.sep ? "-" : r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"song", "map tempo", "options", "-", "automate tempo"}));
  acts.clear();
  shell::mainMenu->act("map:tempo");
  shell::mainMenu->act("auto:tempo");
  EXPECT_EQ(mapped, (std::vector<std::string>{"map:tempo", "auto:tempo"}));
  // What the mapping code leaves is the automation's: the song gets its tempo lane.
  bool lane = false;
  for (auto& l : song::songTrack->lanes) lane = lane || (l.d == -1 && l.k == "tempo");
  EXPECT_TRUE(lane);
  song::songTrack->lanes.clear();
  shell::mainMenu->close();
  shell::hooks.mapItems = nullptr;
  shell::hooks.mapAct = nullptr;

  shell::hooks.learning = [] { return true; };
  song::swing = 0.2;
  ui::pt s = centre(*pg.swingTxt);
  down(s.x, s.y);
  ui::ui.pointerMove(s.x, s.y - 30);
  up();
  EXPECT_EQ(song::swing, 0.2);
  EXPECT_EQ(count("learn:swing"), 1u);
}

TEST_F(Page, LowerPaneTitleAndTabs) {
  EXPECT_EQ(pg.paneTitle->text(), "loop 1-104");
  auto t = addTrack("bass");
  t->slots[2] = noteClip(4);
  song::selSlot = 2;
  click(*pg.tabs[1]);
  EXPECT_EQ(shell::curView(), song::View::clip);
  EXPECT_EQ(pg.paneTitle->text(), "bass / riff");
  song::selSlot = 3;  // an empty slot: the clip tab falls back to the arranger
  click(*pg.tabs[1]);
  EXPECT_EQ(shell::curView(), song::View::arr);
  click(*pg.tabs[2]);
  EXPECT_EQ(shell::curView(), song::View::mix);
}

TEST_F(Page, ClipToolbarStatesByChannelAndView) {
  struct Case {
    const char* kind;  // "note", "pads", "audio"
    const char* ceView;
    bool tuneInvis, snap, clr, viewSeg, lane, fold, audio, tool, typing;
  };
  std::vector<Case> cases = {
      {"note", "roll", false, true, true, true, true, true, false, true, true},
      {"note", "steps", false, true, true, true, true, true, false, false, false},
      {"note", "tracker", false, true, true, true, false, false, false, false, false},
      {"pads", "roll", true, true, true, true, true, true, false, true, true},
      {"pads", "tracker", true, true, true, true, false, false, false, false, false},
      {"audio", "roll", true, false, false, false, false, false, true, false, false},
      {"audio", "tracker", true, false, false, false, false, false, true, false, false},
  };
  for (auto& k : cases) {
    song::tracks.clear();
    std::string kind = k.kind;
    auto t = addTrack("ch", kind == "audio", kind == "pads");
    t->slots[0] = kind == "audio" ? audioClip(2) : noteClip(4);
    song::selSlot = 0;
    shell::ps.view = song::View::clip;
    edit::setClipView(k.ceView);
    place();
    std::string at = std::string(k.kind) + " " + k.ceView;
    EXPECT_EQ(pg.tuneTxt->Invis, k.tuneInvis) << at;
    EXPECT_EQ(!pg.snapBtn->Hidden, k.snap) << at;
    EXPECT_EQ(!pg.clrBtn->Hidden, k.clr) << at;
    EXPECT_EQ(!pg.viewSeg->Hidden, k.viewSeg) << at;
    EXPECT_EQ(!pg.laneBtn->Hidden, k.lane) << at;
    EXPECT_EQ(!pg.foldBtn->Hidden, k.fold) << at;
    EXPECT_EQ(!pg.audioTools->Hidden, k.audio) << at;
    EXPECT_EQ(!pg.toolBtn->Hidden, k.tool) << at;
    EXPECT_EQ(!pg.typingBtn->Hidden, k.typing) << at;
    EXPECT_FALSE(pg.clipTools->Hidden) << at;
    EXPECT_TRUE(pg.arrTools->Hidden) << at;
  }
  // A warped clip disables fit and reverse; they show off.
  auto& c = *song::tracks[0]->slots[0];
  c.a = std::make_shared<song::AudioEdit>();
  c.a->fit = true;
  place();
  EXPECT_TRUE(pg.fitBtn->On);
  EXPECT_FALSE(pg.fitBtn->Disabled);
  c.a->warp = {{0, 0}, {1, 2}};
  place();
  EXPECT_FALSE(pg.fitBtn->On);
  EXPECT_TRUE(pg.fitBtn->Disabled);
  EXPECT_TRUE(pg.revBtn->Disabled);
}

TEST_F(Page, AudioFields) {
  auto t = addTrack("vox", true);
  t->slots[0] = audioClip(4);
  song::selSlot = 0;
  shell::ps.view = song::View::clip;
  place();
  ui::ui.layoutDone();
  EXPECT_EQ(pg.startTxt->text(), "in 0.00");
  EXPECT_EQ(pg.endTxt->text(), "out 4.00");
  EXPECT_EQ(pg.pitchTxt->text(), "pitch 0");
  auto dragUp = [&](ui::TxtP f, double px) {
    ui::pt c = centre(*f);
    down(c.x, c.y);
    ui::ui.pointerMove(c.x, c.y - px);
    up();
  };
  dragUp(pg.startTxt, 100);
  EXPECT_EQ(pg.startTxt->text(), "in 0.50");
  dragUp(pg.startTxt, 1000);  // held 0.01 s before the out point
  EXPECT_EQ(pg.startTxt->text(), "in 3.99");
  dragUp(pg.pitchTxt, 20);
  EXPECT_EQ(pg.pitchTxt->text(), "pitch +3");
  dragUp(pg.pitchTxt, 1000);
  EXPECT_EQ(pg.pitchTxt->text(), "pitch +24");
  auto& a = *t->slots[0]->a;
  a.fit = true;
  shell::audPitchSet(-100);
  EXPECT_EQ(a.semi, -24);
  EXPECT_FALSE(a.fit);
  a.fit = true;
  EXPECT_EQ(pg.pitchTxt->text(), "pitch fit");
  a.warp = {{0, 0}, {1, 2}};
  double in = a.in;
  dragUp(pg.startTxt, -50);
  EXPECT_EQ(a.in, in);  // a warped clip keeps its in point
  EXPECT_EQ(pg.startTxt->Col(), ui::pal[4]);
  // The fields restart the clip and mark the change themselves; nothing owns "audioPrepare".
  EXPECT_EQ(count("audioPrepare"), 0u);
}

// The fades are seconds of playback: a clip pitched an octave up plays its four seconds in two,
// and a fade reaches no further than that. The fields show what the clip plays with.
TEST_F(Page, AudioFadesStayWithinWhatTheClipPlays) {
  struct Case {
    double semi;
    const char* fadeIn;
    const char* fadeOut;
  };
  const Case cases[] = {
      {0, "fade in 4.00", "fade out 4.00"},
      {12, "fade in 2.00", "fade out 2.00"},
      {-12, "fade in 8.00", "fade out 8.00"},
  };
  for (const Case& k : cases) {
    song::tracks.clear();
    auto t = addTrack("vox", true);
    t->slots[0] = audioClip(4);
    t->slots[0]->a = std::make_shared<song::AudioEdit>();
    t->slots[0]->a->semi = k.semi;
    song::selSlot = 0;
    shell::ps.view = song::View::clip;
    place();
    ui::ui.layoutDone();
    for (ui::TxtP f : {pg.fadeInTxt, pg.fadeOutTxt}) {
      ui::pt c = centre(*f);
      down(c.x, c.y);
      ui::ui.pointerMove(c.x, c.y - 4000);  // 20 s asked for
      up();
    }
    EXPECT_EQ(pg.fadeInTxt->text(), k.fadeIn) << k.semi;
    EXPECT_EQ(pg.fadeOutTxt->text(), k.fadeOut) << k.semi;
  }
  // A damaged trim start reads as the point the clip plays from.
  song::tracks[0]->slots[0]->a->in = -3;
  EXPECT_EQ(pg.startTxt->text(), "in 0.00");
}

TEST_F(Page, SnapBeatsAndBars) {
  song::setSig(3, 8);
  shell::noteSnap = shell::snapChoices()[0];
  EXPECT_EQ(shell::snapMenuRows()[0].first, "beat (1/8)");
  EXPECT_EQ(shell::snapBtnText(), "snap 1/8");
  shell::noteSnap = shell::snapChoices()[6];
  EXPECT_EQ(shell::snapBtnText(), "snap 1/8 t");
  EXPECT_EQ(shell::snapMenuRows()[6].second, "on");
  shell::noteSnap = {"", 0.3, ""};
  EXPECT_EQ(shell::snapBtnText(), "snap ?");
  shell::noteSnap = {"", 0.25, "1/16"};

  auto t = addTrack("keys");
  t->slots[0] = noteClip(6);
  song::selSlot = 0;
  struct Case {
    int num, den;
    const char* beats;
  };
  for (auto& k : std::vector<Case>{{4, 4, "6 beats"}, {6, 8, "12 beats"}}) {
    song::songNum = k.num;
    song::songDen = k.den;
    t->slots[0]->q = 6;
    EXPECT_EQ(pg.beatsTxt->text(), k.beats) << k.num << "/" << k.den;
  }
  song::songNum = song::songDen = 4;
  t->slots[0]->q = 1;
  EXPECT_EQ(pg.beatsTxt->text(), "1 beat");
  ui::Ev plus = ui::ui.ev("click");  // the toolbar runs past a 792-wide pane: no pointer here
  ui::ui.dispatch(plus, pg.plusBtn, true);
  EXPECT_EQ(t->slots[0]->q, 2);
  EXPECT_EQ(pg.barsTxt->text(), "1 bar");
}

TEST_F(Page, GridAndArrangerScrollTogetherOnlyInTheArranger) {
  for (auto& e : {pg.gridScroll, pg.lowerScroll}) {
    e->CW = 5000;
    e->CH = 5000;
  }
  place();
  pg.gridScroll->SetScroll(300, 10);
  EXPECT_EQ(pg.lowerScroll->SX, 300);
  EXPECT_EQ(pg.gridHead->SX, 300);
  pg.lowerScroll->SetScroll(120, 0);
  EXPECT_EQ(pg.gridScroll->SX, 120);
  shell::ps.view = song::View::mix;
  pg.gridScroll->SetScroll(500, 0);
  EXPECT_EQ(pg.lowerScroll->SX, 120);
}

TEST_F(Page, PlacementCases) {
  struct R {
    double x, y, w, h;
  };
  auto is = [](const ui::El& e, R r) {
    return e.R.X == r.x && e.R.Y == r.y && e.R.W == r.w && e.R.H == r.h;
  };
  auto show = [](const ui::El& e) {
    return "(" + std::to_string(e.R.X) + ", " + std::to_string(e.R.Y) + ", " +
           std::to_string(e.R.W) + ", " + std::to_string(e.R.H) + ")";
  };
  struct Case {
    const char* what;
    double zoom;
    std::string view;
    bool group;
    R transport, devs, grid, lower, gridScroll;
    bool gridHidden;
  };
  std::vector<Case> cases = {
      {"1440 x 900", 1, "arr", false, {16, 16, 1408, 40}, {16, 72, 600, 812}, {632, 72, 792, 400},
       {632, 488, 792, 396}, {9, 61, 774, 302}, false},
      {"zoom 2", 2, "arr", false, {16, 16, 688, 40}, {16, 72, 600, 362}, {632, 72, 72, 362},
       {632, 450, 72, 0}, {9, 61, 54, 264}, false},
      {"mixer", 1, "mix", false, {16, 16, 1408, 40}, {16, 72, 600, 812}, {632, 72, 792, 400},
       {632, 72, 792, 812}, {9, 61, 774, 302}, true},
      {"a group", 1, "arr", true, {16, 16, 1408, 40}, {16, 72, 600, 812}, {632, 72, 792, 400},
       {632, 488, 792, 396}, {9, 83, 774, 280}, false},
  };
  for (auto& k : cases) {
    ui::uiKit.zoom = k.zoom;
    shell::ps.view = song::viewNamed(k.view).value();
    song::tracks.clear();
    auto t = addTrack("a");
    if (k.group) t->grp = std::make_shared<song::Group>();
    place();
    EXPECT_TRUE(is(*pg.transport, k.transport)) << k.what << " transport " << show(*pg.transport);
    EXPECT_TRUE(is(*pg.devs, k.devs)) << k.what << " devs " << show(*pg.devs);
    if (!k.gridHidden) {
      EXPECT_TRUE(is(*pg.gridPane, k.grid)) << k.what << " grid " << show(*pg.gridPane);
    }
    EXPECT_EQ(pg.gridPane->Hidden, k.gridHidden) << k.what;
    EXPECT_TRUE(is(*pg.lowerPane, k.lower)) << k.what << " lower " << show(*pg.lowerPane);
    if (!k.gridHidden) {
      EXPECT_TRUE(is(*pg.gridScroll, k.gridScroll)) << k.what << " scroll " << show(*pg.gridScroll);
    }
    EXPECT_EQ(pg.gridHead->R.H, k.group ? 74 : 52) << k.what;
  }
  ui::uiKit.zoom = 1;
  shell::ps.view = song::View::arr;

  // The lane strip: shown in the clip view for a note clip, not in the tracker.
  song::tracks.clear();
  auto t = addTrack("n");
  t->slots[0] = noteClip(4);
  song::selSlot = 0;
  shell::ps.view = song::View::clip;
  place();
  EXPECT_FALSE(pg.laneStrip->Hidden);
  EXPECT_EQ(pg.laneStrip->R.H, 97);
  // Its canvas and the notes' scroller, both in the lower pane, start at one x: they share the
  // time axis, so a velocity stem stands under its note rather than beside it.
  EXPECT_EQ(pg.laneStrip->R.X + pg.stripC->R.X, pg.lowerScroll->R.X);
  double withStrip = pg.lowerScroll->R.H;
  edit::setClipView("tracker");
  place();
  EXPECT_TRUE(pg.laneStrip->Hidden);
  EXPECT_EQ(pg.lowerScroll->R.H, withStrip + 97);
}

TEST_F(Page, TheTitleGivesWayBeforeTheToolbarRunsPastThePane) {
  addTrack("a");
  shell::ps.view = song::View::arr;
  // The right end of the toolbar's last button, in the pane header's coordinates.
  auto toolsEnd = [] {
    const ui::El& last = pg.arrTools->Items.back()->el();
    return pg.arrTools->R.X + last.R.X + last.R.W;
  };
  struct Case {
    double devW;
    bool titleShown;
  };
  for (Case k : {Case{600, true}, Case{780, false}}) {
    shell::devW = k.devW;
    place();
    EXPECT_EQ(!pg.paneTitle->Hidden, k.titleShown) << k.devW;
    EXPECT_LE(toolsEnd(), pg.paneHead->R.W - 16) << k.devW << ": the toolbar stays inside the pane";
  }
  shell::devW = 600;
  place();
}

TEST_F(Page, PlacementAllocatesNothingAndStaysPositiveWhenTiny) {
  addTrack("a");
  // The name button's text is built at each placement: a name of a new project's length fits
  // the string's own buffer (the demo's longer name does not).
  song::projectName = "project 01";
  place();
  place();
  qvtest::allocCountStart();
  for (int i = 0; i < 10; i++) shell::placeAll();
  EXPECT_EQ(qvtest::allocCountStop(), 0);

  plat::setWindowSize(960, 600);
  tick();
  ui::uiKit.zoom = 3;
  place();
  std::function<void(const ui::El&)> check = [&](const ui::El& e) {
    EXPECT_GE(e.R.W, 0) << e.Class;
    EXPECT_GE(e.R.H, 0) << e.Class;
    for (auto& k : e.Kids) check(*k);
  };
  check(*pg.app);
}

TEST_F(Page, HitTestsAtEveryTransportWidgetsCentre) {
  place();
  ui::ui.layoutDone();
  for (auto& it : pg.transportItems) {
    ui::El& e = it->el();
    // Spacers, and the mapping pill, which takes no room while map mode is off.
    if (e.Class == "sp" || e.Hidden || e.R.W <= 0) continue;
    ui::pt c = centre(e);
    ui::ElP hit = ui::ui.target(c.x, c.y);
    ASSERT_TRUE(hit) << e.Class;
    bool within = hit.get() == &e || e.Contains(hit.get());
    EXPECT_TRUE(within) << e.Class << " hit " << hit->Class;
  }
}

TEST_F(Page, TheProjectNameIsRenamedInPlace) {
  ASSERT_TRUE(pg.nameBtn);
  song::projectName = "sketch";
  tick();
  struct Case {
    const char* typed;
    bool commit;
    const char* name;
  } cases[] = {
      {"  night drive  ", true, "night drive"},
      {"   ", true, "sketch"},       // nothing left once trimmed: the name stays
      {"", true, "sketch"},
      {"other", false, "sketch"},   // cancelled
      {"\tdemo two\n", true, "demo two"},
  };
  for (auto& c : cases) {
    song::projectName = "sketch";
    shell::renameProject();
    ASSERT_TRUE(ui::renameOpen) << c.typed;
    EXPECT_EQ(ui::renameIn->value(), "sketch");
    // Over the name, two units lower, at least 160 wide.
    EXPECT_EQ(ui::renameIn->R.X, pg.nameBtn->ax);
    EXPECT_EQ(ui::renameIn->R.Y, pg.nameBtn->ay + 2);
    EXPECT_EQ(ui::renameIn->R.W, std::max(160.0, 32 + pg.nameBtn->R.W));
    ui::renameIn->setValue(c.typed);
    ui::endRename(c.commit);
    EXPECT_EQ(song::projectName, c.name) << '"' << c.typed << '"';
  }
  // The click on the name runs the named action.
  acts.clear();
  click(*pg.nameBtn);
  EXPECT_EQ(acts, (std::vector<std::string>{"renameProject"}));
}

// A focused song lane flashes its control in the transport bar: the tempo, the swing and the
// master level, each in its own place, fading out within 1.1 s.
TEST_F(Page, AFocusedSongLaneFlashesItsControl) {
  struct Case {
    const char* key;
    ui::El* el;
  } cases[] = {{"tempo", pg.tempoTxt.get()}, {"swing", pg.swingTxt.get()}, {"level", pg.meterBox->E.get()}};
  // The sum of the element's pixels on screen.
  auto sum = [&](const ui::El& e) {
    Pixels px = shot();
    int64_t s = 0;
    for (int y = int(e.ay) + 1; y < int(e.ay + e.ak * e.R.H) - 1; y++)
      for (int x = int(e.ax) + 1; x < int(e.ax + e.ak * e.R.W) - 1; x++)
        for (int c = 0; c < 3; c++) s += px.at(x, y)[c];
    return s;
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.key);
    ASSERT_TRUE(k.el);
    song::songTrack->lanes.push_back({-1, k.key, {{0, 0.5, false}}});
    tick(2000);
    const int64_t calm = sum(*k.el);
    record::focusLane(*song::songTrack, song::songTrack->lanes.back());
    tick(16);
    const int64_t lit = std::llabs(sum(*k.el) - calm);
    EXPECT_GT(lit, 1000) << "the control flashes";
    tick(1200);
    tick(16);
    // Gone, to the rounding of a repainted region.
    EXPECT_LT(std::llabs(sum(*k.el) - calm), lit / 100 + 1) << "and the flash is gone";
    song::songTrack->lanes.clear();
  }
}
