// The main page's element tree and the transport bar.
#include "shell/page.h"

#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "base/toast.h"
#include "edit/edit.h"
#include "record/auto.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/notice.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/bars.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/input.h"
#include "ui/kit.h"

namespace shell {

// Builds the main page's element tree and its transport bar, and fits the bar to the width it is
// given. buildPage starts from an empty page record, makes the bar, then the panes, and runs the
// binding hooks last; fitTransport can then be called again for a new width. Widgets mostly read
// song state through functions when asked for their text, colour or title, and clicks go to named
// actions or straight to the song. Optional hooks stand in front of local defaults, so an unset
// hook means the default or nothing.
const ui::Font titleFont{false, 14, 0, false};
const ui::Font uiFont{false, 11, 0.02, false};
const ui::Font monoFont{true, 11, 0.02, false};

Hooks hooks;
base::Registry actions{"shell", "shell.actions"};
pageState ps;
Page pg;
pageStT pgSt;

song::View curView() { return hooks.view ? hooks.view() : ps.view; }
std::string curCeView() { return hooks.ceView ? hooks.ceView() : edit::ce.view; }
void act(const std::string& name) {
  if (hooks.act) hooks.act(name);
}
// Without a hook the answer is yes for every name, while act without one does nothing.
bool can(const std::string& name) { return !hooks.can || hooks.can(name); }

// A setView hook takes over completely. Otherwise a request for the clip view falls back to arr
// when the selected track index is out of range or the selected slot holds no clip.
void setView(song::View v) {
  if (hooks.setView) {
    hooks.setView(v);
    return;
  }
  if (v == song::View::clip) {
    bool has = song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size() &&
               song::slotClip(*song::tracks[size_t(song::selTrack)], song::selSlot);
    if (!has) v = song::View::arr;
  }
  ps.view = v;
  quietFrames = 0;
}

// Centres the group in the fixed width: W 64 around a group 50 wide moves each item right by 7.
// The shift is added to R.X, so it relies on S->nat() placing the items anew on every call;
// otherwise they would drift.
ui::natSize fixedW::nat() {
  ui::natSize n = S->nat();
  double d = (W - n.w) / 2;
  for (auto& it : S->Items) it->el().R.X += d;
  return {W, n.h, 0};
}

ui::BtnP textBtn(const ui::ElP& parent, const ui::Font& f, ui::TextFn text, ui::ColorFn col,
                 std::function<bool(ui::El&)> hot, double h, double padX) {
  auto b = std::make_shared<ui::Btn>();
  b->Class = "btn";
  b->F = f;
  b->Fn = std::move(text);
  b->H = h;
  b->PadX = padX;
  b->Col = col;
  // A raw pointer, because the closure is stored in the button itself and a shared one would keep
  // it alive for ever.
  ui::Btn* me = b.get();
  b->Paint = [me, hot = std::move(hot)](ui::Ctx& c, ui::El& e) {
    if (hot && hot(e)) c.up("", 0, 0, e.R.W, e.R.H, 2);
    // A button held narrower than its text shows as much as fits, with an ellipsis.
    std::string t = me->text();
    if (me->W > 0) t = fitText(t, me->F, std::max(0.0, me->W - 2 * me->PadX));
    c.domText(t, me->F, me->Col ? me->Col() : ui::cWhite(), "center", 0, 0, e.R.W,
              e.R.H);
  };
  if (parent) parent->Add(b);
  return b;
}

void drawLogo(ui::Ctx& c, const std::string& color, double x, double y, double size) {
  std::string keep = c.FillStyle;
  // At size 16 the unit d is 0.8 and the drawing ends 47.5 * 0.8 = 38 to the right of x; the logo
  // button's fixed offsets allow 38.4 for it.
  double d = 0.7 * size / 14, cy = y + size / 2;
  c.circleFill("#FF5A00", x + 6.5 * d, cy, 6.5 * d);
  c.FillStyle = color;
  c.BeginPath();
  c.MoveTo(x + 18.5 * d, cy - 7 * d);
  c.LineTo(x + 30.5 * d, cy);
  c.LineTo(x + 18.5 * d, cy + 7 * d);
  c.ClosePath();
  c.Fill();
  c.BeginPath();
  c.RoundRect(x + 34.5 * d, cy - 7 * d, 13 * d, 14 * d, 3 * d);
  c.Fill();
  c.FillStyle = keep;
}

namespace {

// val is the running value of a drag before the setter's limits or rounding, so small moves add up
// instead of being lost.
struct numDrag {
  double lastY = 0, val = 0;
};

}  // namespace

// step is the change per pixel of upward drag; a wheel step or an arrow key counts double. With
// step 0.5, ten pixels up add 5 when fineK gives 1.
void dragNum(ui::El& e, std::function<double()> get, std::function<void(double)> set,
             double step) {
  e.Tab = true;
  e.Cursor = "ns-resize";
  auto st = std::make_shared<numDrag>();
  ui::El* me = &e;
  e.Listen("pointerdown", [me, st, get](ui::Ev& ev) {
    if (ev.Button != 0) return;
    me->SetCapture();
    st->lastY = ev.Y;
    st->val = get();
  });
  e.Listen("pointermove", [me, st, set, step](ui::Ev& ev) {
    if (!me->HasCapture()) return;
    st->val += (st->lastY - ev.Y) * step * ui::fineK(ev);
    st->lastY = ev.Y;
    set(st->val);
  });
  e.Listen("wheel", [get, set, step](ui::Ev& ev) {
    ev.Prevent();
    if (ev.Step != 0) set(get() - 2 * step * ev.Step * ui::fineK(ev));
  });
  e.Listen("keydown", [get, set, step](ui::Ev& ev) {
    if (ev.Key == "ArrowUp") set(get() + 2 * step * ui::fineK(ev));
    if (ev.Key == "ArrowDown") set(get() - 2 * step * ui::fineK(ev));
  });
}

namespace {

bool hasSongLane(const std::string& key) {
  if (!song::songTrack) return false;
  for (auto& l : song::songTrack->lanes)
    if (l.d == -1 && l.k == key) return true;
  return false;
}

}  // namespace

// Adds the automation and mapping gestures of one song key to a control. It wraps the Over painter
// the element has at this moment, so set that first; one assigned later would replace the flash.
void songCtx(ui::El& e, const std::string& key) {
  // A focused automation lane of the key flashes the control, over what the element paints itself.
  e.Over = [below = std::move(e.Over), key](ui::Ctx& c, ui::El& el) {
    if (below) below(c, el);
    auto it = record::au.flash.find(key);
    if (it != record::au.flash.end()) record::drawFlash(c, it->second.c, el.R.W, el.R.H, 0, it->second.at);
  };
  // Runs in the capture phase, so while learning a primary press names the control and stops
  // before the drag handlers see it.
  e.Capture("pointerdown", [key](ui::Ev& ev) {
    if (!(hooks.learning && hooks.learning()) || ev.Button != 0) return;
    ev.Prevent();
    ev.StopNow();
    ui::ui.press = nullptr;
    act("learn:" + key);
  });
  e.Listen("pointerdown", [key](ui::Ev&) { act("hold:" + key); });
  e.Listen("contextmenu", [key](ui::Ev& ev) {
    ev.Prevent();
    if (hooks.songMenu) {
      hooks.songMenu(key, ev.X, ev.Y);
      return;
    }
    std::vector<MItem> rows(1);
    rows[0].label = "song";
    rows[0].header = true;
    if (hooks.mapItems)
      for (auto& r : hooks.mapItems(key)) rows.push_back(std::move(r));
    rows.emplace_back().sep = true;
    // The reference is taken after the last row is added, as a further insertion could move the
    // rows and leave it dangling.
    MItem& a = rows.emplace_back();
    a.label = hasSongLane(key) ? "remove automation: " + key : "automate " + key;
    a.act = "auto:" + key;
    // The mapping code sees a chosen action first; what it leaves is the automation's.
    openMenu(std::move(rows), [](const std::string& a) {
      if (hooks.mapAct && hooks.mapAct(a)) return;
      act(a);
    }, ev.X, ev.Y);
  });
}

// Wraps within 1 to 2 * den: with den 4, a click on 8 gives 1 and a step back from 1 gives 8.
int sigNumClick(int num, int den, bool back) {
  int n = num + (back ? -1 : 1);
  if (n <= 0)
    n = 2 * den;
  else if (n > 2 * den)
    n = 1;
  return n;
}

namespace {
constexpr int dens[4] = {2, 4, 8, 16};
// A denominator outside the table counts as the first entry, 2.
int denPos(int den) {
  for (int i = 0; i < 4; i++)
    if (dens[i] == den) return i;
  return 0;
}
}  // namespace

// Adding 3 modulo 4 is one step back without a negative index: 2 goes back to 16, and 16 goes on
// to 2.
int sigDenClick(int den, bool back) { return dens[(denPos(den) + (back ? 3 : 1)) % 4]; }

// Unlike a click, the wheel stops at 2 and 16. A positive step lowers the denominator, 8 to 4 for
// a step of 1, and a fraction below one does nothing.
int sigDenWheel(int den, double step) {
  int i = denPos(den) - int(std::trunc(step));
  return dens[std::clamp(i, 0, 3)];
}

std::string shownTempo() {
  if (song::isPlaying || song::clockFollow) return song::tempoText();
  // Stopped, the song's tempo where play starts: a play or an export leaves `bpm` at the tempo
  // the lane had where it stopped (at the end of the song, after an export).
  double v = song::tempoLane()                            ? song::tempoAt(double(song::startBar))
             : song::laneDriving && song::baseBpm > 0 ? song::baseBpm
                                                      : song::bpm;
  // Rounded to two decimals: 128.126 becomes 12812.6, then 12813, and is passed on as 128.13.
  return song::numText(std::round(v * 100) / 100) + " bpm";
}

// The widest texts: bar 104, beat 16 of a bar in sixteenths, the eighth sixteenth of a half
// note; a tempo of three digits and two decimals.
static double posTextW() { return std::ceil(ui::textW("000.00.0", monoFont)) + 2; }
// The 2 * 4 is the padding on both sides and has to match the PadX of tempoTxt.
static double tempoTextW() { return std::ceil(ui::textW("000.00 bpm", monoFont)) + 2 + 2 * 4; }

namespace {

// Creates the controls from left to right. They go into the bar's element tree and, through add,
// into transportItems, whose widths and gaps transportNeed adds up.
void buildTransport() {
  ui::ElP bar = pg.transport;
  auto& items = pg.transportItems;
  auto add = [&](ui::WdP w) { items.push_back(std::move(w)); };

  // 1: the application menu behind the logo.
  pg.appBtn = textBtn(
      bar, titleFont, [] { return std::string("quorvane"); }, [] { return ui::pal[6]; },
      [](ui::El& e) { return e.Hot || appMenuOpen; }, 32, 8);
  // Left margin 8, logo 38.4 and gap 6 put the name at 52.4; with 8 on the right, the sum leaves
  // the text 2 units to spare.
  pg.appBtn->W = 18 + ui::textW("quorvane", titleFont) + 38.4 + 6;
  pg.appBtn->Paint = [](ui::Ctx& c, ui::El& e) {
    double w = e.R.W, h = e.R.H;
    if (appMenuOpen) {
      if (ui::uiKit.skin == "flat")
        c.box(ui::pal[8], "", 0, 0, w, h, 2);
      else
        c.pad("", 0, 0, w, h, 2);
    } else if (e.Hot) {
      c.up("", 0, 0, w, h, 2);
    }
    drawLogo(c, ui::pal[6], 8, (h - 16) / 2, 16);
    c.domText("quorvane", titleFont, ui::pal[6], "center", 52.4, 0, w - 60.4, h);
  };
  pg.appBtn->Listen("click", [](ui::Ev&) { toggleAppMenu(*pg.appBtn); });
  add(pg.appBtn);

  // 2: the project name.
  pg.nameBtn = textBtn(
      bar, uiFont,
      [] {
        bool unsaved = hooks.unsaved ? hooks.unsaved() : dirty();
        return song::projectName + (unsaved ? " *" : "");
      },
      {}, {}, 24, 4);
  ui::Btn* nb = pg.nameBtn.get();
  pg.nameBtn->Col = [nb] { return nb->Hot ? ui::pal[6] : ui::pal[5]; };
  pg.nameBtn->Title = "click to rename";
  pg.nameBtn->Listen("click", [](ui::Ev&) { act("renameProject"); });
  add(pg.nameBtn);

  // 3, 4: the browser button and the mapping pill, when their owners give them.
  if (hooks.browserBtn)
    if (auto w = hooks.browserBtn(bar)) add(w);
  // An owner may give no widget, and a null one must not reach transportItems, whose entries are
  // used without a test.
  if (hooks.mapPill)
    if (auto w = hooks.mapPill(bar)) add(w);
  add(ui::spacer(bar));

  // 6, 7, 8: record, play, stop.
  pg.recBtn = ui::ib(
      bar,
      [](ui::Ctx& c, ui::Ib&) {
        // Without hooks any non-empty recMode counts as recording and fills the dot, and "replace"
        // adds the outer ring.
        bool on = hooks.recOn ? hooks.recOn() : !song::recMode.empty();
        bool rep = hooks.recReplace ? hooks.recReplace() : song::recMode == "replace";
        if (on) c.circleFill(ui::pal[3], 8, 8, 4);
        c.circleStroke(ui::pal[3], 8, 8, 4, 1);
        if (rep) c.circleStroke(ui::pal[3], 8, 8, 7, 1);
      },
      [](ui::Ib&) { act("record"); });
  pg.recBtn->TitleFn = [] { return hooks.recTitle ? hooks.recTitle() : std::string(); };
  pg.playBtn = ui::ib(
      bar,
      [](ui::Ctx& c, ui::Ib&) {
        c.BeginPath();
        c.MoveTo(5, 3.5);
        c.LineTo(12, 8);
        c.LineTo(5, 12.5);
        c.ClosePath();
        if (song::isPlaying) {
          c.FillStyle = ui::pal[6];
          c.Fill();
        }
        c.LineWidth = 1;
        c.StrokeStyle = ui::pal[6];
        c.Stroke();
      },
      [](ui::Ib&) { song::playClick(); });
  pg.stopBtn = ui::ib(
      bar,
      [](ui::Ctx& c, ui::Ib&) {
        c.BeginPath();
        c.RoundRect(4, 4, 8, 8, 1);
        c.LineWidth = 1;
        c.StrokeStyle = ui::pal[6];
        c.Stroke();
      },
      [](ui::Ib&) { song::stop(); });
  // The tags are set before gBind, so the hook finds them on the buttons it is given.
  pg.recBtn->Data = gTag{"rec"};
  pg.playBtn->Data = gTag{"play"};
  pg.stopBtn->Data = gTag{"stop"};
  if (hooks.gBind)
    for (ui::El* b : {static_cast<ui::El*>(pg.recBtn.get()), static_cast<ui::El*>(pg.playBtn.get()),
                      static_cast<ui::El*>(pg.stopBtn.get())})
      hooks.gBind(*b);
  add(pg.recBtn);
  add(pg.playBtn);
  add(pg.stopBtn);

  // 9: the metronome.
  pg.metroBtn = ui::tb(bar, "metronome", uiFont, [](ui::Btn&) { act("metronome"); });
  pg.metroBtn->Glyph = ui::gMetro;
  pg.metroBtn->Title = "metronome: a click on every beat while the song plays";
  add(pg.metroBtn);

  // 10: the position.
  pg.posTxt = ui::span(bar, "1.1.1", monoFont);
  pg.posTxt->Fn = [] { return song::posText.empty() ? std::string("1.1.1") : song::posText; };
  // Both texts are as wide as their widest values, so they never run into each other.
  pg.posTxt->W = posTextW();
  pg.posTxt->Align = "right";
  add(pg.posTxt);

  // 11: the tempo.
  pg.tempoTxt = ui::span(bar, "", monoFont);
  pg.tempoTxt->Fn = shownTempo;
  pg.tempoTxt->PadX = 4;
  pg.tempoTxt->W = tempoTextW();
  pg.tempoTxt->Align = "right";
  pg.tempoTxt->TitleFn = [] { return hooks.tempoTitle ? hooks.tempoTitle() : std::string(); };
  dragNum(
      *pg.tempoTxt, [] { return song::bpm; }, [](double v) { song::setBpm(v); }, 0.5);
  ui::El* tempoEl = pg.tempoTxt.get();
  pg.tempoTxt->Listen("dblclick", [tempoEl](ui::Ev&) { song::typeTempo(*tempoEl); });
  pg.tempoTxt->Listen("keydown", [tempoEl](ui::Ev& e) {
    if (e.Key != "Enter") return;
    e.Prevent();
    song::typeTempo(*tempoEl);
  });
  songCtx(*pg.tempoTxt, "tempo");
  add(pg.tempoTxt);

  // 12: the swing.
  pg.swingTxt = ui::span(bar, "", monoFont);
  pg.swingTxt->Fn = [] {
    return "swing " + std::to_string(int64_t(std::floor(100 * song::swing + 0.5))) + "%";
  };
  pg.swingTxt->W = 80;
  pg.swingTxt->Align = "right";
  pg.swingTxt->PadX = 4;
  // Swing is assigned directly, so the limits 0 to 1 are applied here. One pixel is half a percent
  // and 200 pixels cover the range.
  dragNum(
      *pg.swingTxt, [] { return song::swing; }, [](double v) { song::swing = ui::clampF(v, 0, 1); }, 0.005);
  songCtx(*pg.swingTxt, "swing");
  add(pg.swingTxt);

  // 13: the time signature.
  auto sg = ui::seg(bar, 0);
  sg->Class = "sig";
  auto hot = [](ui::El& e) { return e.Hot; };
  auto slot6 = [] { return ui::pal[6]; };
  pg.numBtn = textBtn(
      sg, monoFont, [] { return std::to_string(song::songNum); }, slot6, hot, 24, 4);
  pg.numBtn->Listen("click", [](ui::Ev& e) {
    song::setSig(sigNumClick(song::songNum, song::songDen, e.Shift), song::songDen);
  });
  pg.numBtn->Listen("wheel", [](ui::Ev& e) {
    e.Prevent();
    if (e.Step != 0) song::setSig(song::songNum - int(std::trunc(e.Step)), song::songDen);
  });
  auto slash = ui::span(sg, "/", monoFont, [] { return ui::cLine(); });
  pg.denBtn = textBtn(
      sg, monoFont, [] { return std::to_string(song::songDen); }, slot6, hot, 24, 4);
  pg.denBtn->Listen("click", [](ui::Ev& e) {
    song::setSig(song::songNum, sigDenClick(song::songDen, e.Shift));
  });
  pg.denBtn->Listen("wheel", [](ui::Ev& e) {
    e.Prevent();
    if (e.Step != 0) song::setSig(song::songNum, sigDenWheel(song::songDen, e.Step));
  });
  sg->Items = {pg.numBtn, slash, pg.denBtn};
  // A fixed 64 keeps the controls beside the signature from shifting when a number gains or loses
  // a digit.
  pg.sigGroup = std::make_shared<fixedW>();
  pg.sigGroup->S = sg;
  pg.sigGroup->W = 64;
  add(pg.sigGroup);
  add(ui::spacer(bar));

  // 15: the notice or the MIDI status.
  pg.midiTxt = ui::span(bar, "", monoFont);
  ui::Txt* mt = pg.midiTxt.get();
  pg.midiTxt->Fn = [mt] {
    const std::string& t = base::midiTxtText();
    return mt->W > 0 ? fitText(t, monoFont, mt->W) : t;
  };
  pg.midiTxt->Col = [] { return ui::pal[size_t(base::midiTxtSlot())]; };
  pg.midiTxt->Cursor = "pointer";
  pg.midiTxt->Listen("click", [](ui::Ev&) { act("midiLearn"); });
  pg.midiTxt->Listen("contextmenu", [](ui::Ev& e) {
    e.Prevent();
    act("mapMenu");
  });
  add(pg.midiTxt);

  // 16: "out".
  pg.outTxt = ui::span(bar, "out", uiFont, [] { return ui::cLine(); });
  add(pg.outTxt);

  // 17: the master meter and level.
  auto meter = ui::newEl("meter");
  // The meter paints at its full length; a bar short of room shortens its box and the box clips
  // it, or it would run over the controls beside it and past the bar's end.
  meter->Clip = true;
  bar->Add(meter);
  pg.meterCanvas = ui::mkCanvas(meter);
  pg.meterCanvas->None = true;
  meter->Cursor = "ew-resize";
  meter->TitleFn = [] {
    std::string t = "master level " +
                    std::to_string(int64_t(std::floor(100 * base::masterLevel + 0.5))) +
                    "%. drag left or right";
    double lat = hooks.outLatency ? hooks.outLatency() : 0;
    if (lat != 0 && song::ac) {
      char b[32];
      // The latency is in samples: 480 at a rate of 48000 gives 10.0 ms. Without song::ac there is
      // no rate, so this part of the title is left out.
      std::snprintf(b, sizeof b, "%.1f ms", 1000 * lat / song::ac->SampleRate);
      t += ". delay compensation ";
      t += b;
    }
    return t;
  };
  ui::El* me = meter.get();
  // The pointer as a fraction of the meter's current width, so a shortened meter still spans the
  // full level: X 210 with ax 100, R.W 220 and ak 1 gives 0.5. A captured drag can yield values
  // below 0 or above 1.
  auto levelAt = [me](const ui::Ev& e) {
    double k = me->R.W * me->ak;
    return k > 0 ? (e.X - me->ax) / k : 0;
  };
  meter->Listen("pointerdown", [me, levelAt](ui::Ev& e) {
    if (e.Button != 0) return;
    me->SetCapture();
    song::setMaster(levelAt(e));
    pg.meterDrag = true;
  });
  meter->Listen("pointermove", [me, levelAt](ui::Ev& e) {
    if (pg.meterDrag && me->HasCapture()) song::setMaster(levelAt(e));
  });
  meter->Listen("lostpointercapture", [](ui::Ev&) { pg.meterDrag = false; });
  meter->Listen("wheel", [](ui::Ev& e) {
    e.Prevent();
    song::setMaster(base::masterLevel - e.Fine);
  });
  // Set before songCtx below, which wraps this level line under its flash.
  meter->Over = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[0];
    c.FillRect(base::masterLevel * e.R.W, 0, 1, e.R.H);
  };
  songCtx(*meter, "level");
  pg.meterBox = std::make_shared<boxW>();
  pg.meterBox->E = meter;
  pg.meterBox->W = 220;
  pg.meterBox->H = 24;
  add(pg.meterBox);

  // 18: the output numbers.
  auto outn = ui::newEl("outnum");
  bar->Add(outn);
  pg.outCanvas = ui::mkCanvas(outn);
  pg.outCanvas->None = true;
  outn->Cursor = "pointer";
  outn->Listen("click", [](ui::Ev&) { act("meterReset"); });
  pg.outBox = std::make_shared<boxW>();
  pg.outBox->E = outn;
  pg.outBox->W = 88;
  pg.outBox->H = 26;
  add(pg.outBox);

  // Both canvases are painted by the frame painter (drawMeter, drawOutNum), not by the tree.
}

void pair(const ui::ElP& parent, ui::ElP (&c)[2]) {
  c[0] = ui::mkCanvas(parent);
  c[1] = ui::mkCanvas(parent);
}

}  // namespace

void buildTools();

// Hidden controls take neither width nor gap. A spacer adds no width but still counts for the gaps
// of 16: 100, a spacer and 50 need 150 + 32 = 182.
double transportNeed() {
  double w = 0;
  int n = 0;
  for (auto& it : pg.transportItems) {
    if (it->el().Hidden) continue;
    ui::natSize s = it->nat();
    if (!(s.grow > 0 && s.w == 0)) w += s.w;
    n++;
  }
  return w + (n > 1 ? 16.0 * (n - 1) : 0);
}

void fitTransport(double a) {
  if (!pg.meterBox) return;
  // Everything goes back to full size first; without that, a bar once narrowed would stay so after
  // the window grows.
  pg.meterBox->W = 220;
  pg.midiTxt->W = 0;
  pg.nameBtn->W = 0;
  pg.outBox->E->Hidden = false;
  pg.outTxt->Hidden = false;
  pg.metroBtn->Hidden = false;
  auto need = transportNeed;
  double over = need() - a;
  if (over <= 0) return;
  // The meter gives up to 140 first, from 220 to 80. Short by 200, the bar still lacks 60 after
  // this and goes on to hide controls.
  double cut = std::min(over, 140.0);
  pg.meterBox->W -= cut;
  over -= cut;
  for (ui::El* e : {pg.outBox->E.get(), static_cast<ui::El*>(pg.outTxt.get()),
                    static_cast<ui::El*>(pg.metroBtn.get())}) {
    if (over <= 0) return;
    e->Hidden = true;
    // Measured again, as hiding a control frees its gap along with its width.
    over = need() - a;
  }
  if (over > 0) {
    double natural = ui::textW(base::midiTxtText(), monoFont);
    pg.midiTxt->W = std::max(48.0, natural - over);
    over = need() - a;
  }
  // Still too wide (a narrow window): the meter gives up the rest of its length down to a stub,
  // then the project name shortens with an ellipsis.
  if (over > 0) {
    // No more than the excess is taken, and the stub stays at minMeterW or more.
    double m = std::min(over, pg.meterBox->W - minMeterW);
    if (m > 0) pg.meterBox->W -= m;
    over = need() - a;
  }
  if (over > 0) {
    double natural = pg.nameBtn->nat().w;
    pg.nameBtn->W = std::max(minNameW, natural - over);
  }
}

void buildPage() {
  // Clearing the record also empties transportItems, so building again does not double the
  // controls in it.
  pg = Page{};
  pg.app = ui::newEl("app");
  ui::ui.body->Add(pg.app);
  pg.transport = ui::newEl("transport");
  pg.transport->Paint = [](ui::Ctx& c, ui::El& e) { c.plate("bar", 0, 0, e.R.W, e.R.H, 8); };
  pg.app->Add(pg.transport);
  buildTransport();

  pg.devs = ui::newEl("devs");
  pg.devs->Clip = true;
  pg.app->Add(pg.devs);
  if (hooks.buildBrowser) hooks.buildBrowser();

  pg.gridPane = ui::newEl("pane");
  pg.gridPane->Clip = true;
  pg.gridPane->Paint = [](ui::Ctx& c, ui::El& e) { c.plate("pane", 0, 0, e.R.W, e.R.H, 8); };
  pg.gridHead = ui::newEl("hwrap");
  pg.gridScroll = ui::newEl("scroll");
  pg.gridFoot = ui::newEl("hwrap");
  for (auto& e : {pg.gridHead, pg.gridScroll, pg.gridFoot}) {
    e->Clip = true;
    pg.gridPane->Add(e);
  }
  pg.gridScroll->Scroll = true;
  pair(pg.gridHead, pg.headC);
  pair(pg.gridScroll, pg.scrollC);
  pair(pg.gridFoot, pg.footC);
  pg.app->Add(pg.gridPane);

  pg.lowerPane = ui::newEl("pane");
  pg.lowerPane->Clip = true;
  pg.lowerPane->Paint = [](ui::Ctx& c, ui::El& e) { c.plate("pane", 0, 0, e.R.W, e.R.H, 8); };
  pg.paneHead = ui::newEl("ph");
  pg.paneHead->Paint = [](ui::Ctx& c, ui::El& e) { c.rule(0, e.R.H - 1, e.R.W); };
  pg.paneHead->Scroll = true;
  // Turns a vertical wheel into sideways scrolling of the header. Events already handled, with a
  // horizontal part of their own, or with nothing to scroll are left alone for others to use.
  pg.paneHead->Listen("wheel", [](ui::Ev& e) {
    ui::El& h = *pg.paneHead;
    if (e.prevented || e.DX != 0 || h.MaxSX() <= 0) return;
    h.SetScroll(h.SX + e.DY, 0);
    e.Prevent();
  });
  pg.lowerScroll = ui::newEl("scroll");
  pg.lowerScroll->Clip = true;
  pg.lowerScroll->Scroll = true;
  pg.laneStrip = ui::newEl("strip");
  pg.laneStrip->Clip = true;
  pg.lowerPane->Add(pg.paneHead, pg.lowerScroll, pg.laneStrip);
  pair(pg.lowerScroll, pg.lowerC);
  pg.stripC = ui::mkCanvas(pg.laneStrip);
  pg.app->Add(pg.lowerPane);

  buildTools();

  // The binding hooks run in this order with panes and canvases in place; an unset one is skipped.
  for (auto* f : {&hooks.bindGrid, &hooks.bindLower, &hooks.mixBuild, &hooks.bindAudEdit,
                  &hooks.vidBuild})
    if (*f) (*f)();
  // Set last, so a first build does not count as done before its hooks have run.
  pageBuilt = true;
}

}  // namespace shell
