// The clip editor's frame: which clip is edited, the view switch, the shared painting (ruler, key
// column, note colours, repeat marks), the time axis, pointer dispatch and centring.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "edit/edit.h"
#include "song/bars.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace edit {

// Holds the editor's shared state and routes drawing and pointer events to the view named in
// `ce.view`. The piano roll is not in the `views` table, so a null lookup means the roll, and the
// other views are called through their table entries. Drawing or asking for the editable clip
// compares the selected clip with `ce.clip` and resets the selection, range and zoom when they
// differ. The ruler, key column and note colours are painted by helpers that take their geometry
// from the caller. Centring is put off through `ui::raf`, so it works from the state at that later
// moment.
ceStateT ce;
editStateT edSt;
Hooks hooks;
std::vector<std::pair<std::string, viewT>> views = {{"steps", stepsView()}, {"tracker", trkView()}};

const viewT* viewOf(const std::string& name) {
  for (auto& [n, v] : views)
    if (n == name) return &v;
  return nullptr;
}

void trkReset() {
  trk.row = trk.col = trk.field = 0;
  trk.typed.clear();
  trk.anchor = 0;
  trk.rowSel = false;
}

double QPB() { return song::SIG().qpb; }

double snapQ() {
  // Zero means no snapping, and a grid number that is not finite counts as that too. Code that
  // must divide by a step uses ceGrid, which replaces zero or less with 0.25.
  if (noteGrid.word.empty()) return std::isfinite(noteGrid.q) ? noteGrid.q : 0;
  if (noteGrid.word == "bar") return QPB();
  // Beats here are quarter notes, so the beat of a signature over 8 is 4 / 8 = 0.5.
  if (noteGrid.word == "beat") return 4.0 / song::SIG().den;
  return 0;
}

double ceGrid() {
  double s = snapQ();
  return s > 0 ? s : 0.25;
}

Track* ceTrack() {
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(song::selTrack)].get();
}

ClipP selClip() {
  Track* t = ceTrack();
  return t ? song::slotClip(*t, song::selSlot) : nullptr;
}

// Zoom and scroll offset belong to the clip on show and start over with it, while the view, tool
// and vertical zoom carry on.
void ceSync(const ClipP& c) {
  ce.clip = c;
  ce.sel = {};
  ce.rng = false;
  ce.rngA = ce.rngB = 0;
  ce.zoom = 1;
  ce.off = 0;
  trkReset();
}

editable ceEditable() {
  editable e;
  e.t = ceTrack();
  if (!e.t) return e;
  e.c = selClip();
  e.ok = e.c && !e.t->audio && e.t->inst && !e.t->frozen && !e.t->freezing;
  // Syncing only on a change of clip matters: doing it on each call would wipe the selection every
  // time a command asks for the clip.
  if (e.ok && e.c != ce.clip.lock()) ceSync(e.c);
  // Selection and gestures find notes by id, so the ids are filled in before a caller gets the
  // clip.
  if (e.ok) song::noteIds(e.c->notes);
  return e;
}

// A gesture cut short (the view switched, the project cleared) is dropped, not completed: its
// release would act on a view that is no longer shown.
void ceEndGesture() {
  rollDrop();
  stepsDrop();
  laneDrag.reset();
  ce.busy = false;
  ceQuiet();
}

void projectCleared() {
  ceEndGesture();
  // With no clip remembered, the next one shown counts as different and goes through ceSync, which
  // resets the zoom and offset left alone here.
  ce.clip.reset();
  ce.sel.clear();
  ce.rng = false;
  ce.rngA = ce.rngB = 0;
  trkReset();
}

void setClipView(const std::string& name) {
  // An unknown view name falls back to the roll.
  std::string v = name == "steps" || name == "tracker" ? name : "roll";
  if (v == ce.view) return;
  ce.view = v;
  ceEndGesture();
  ceCenter();
}

std::pair<bool, double> cePlayBeat(const Clip* c) {
  int i = song::selTrack;
  if (!c || !song::isPlaying || i < 0 || size_t(i) >= song::heardSrc.size()) return {false, 0};
  const auto& s = song::heardSrc[size_t(i)];
  if (!s || s->slot != song::selSlot || !(c->q > 0)) return {false, 0};
  // The track's beat keeps counting while the clip loops: beat 9.5 in a clip of 4 is 1.5. The
  // length check above keeps `fmod` from dividing by zero.
  return {true, std::fmod(song::trackBeat(i), c->q)};
}

std::pair<double, double> ceTimeAxis() {
  if (const viewT* v = viewOf(ce.view); v && v->axis && ce.view != "roll") return v->axis();
  double cw = rollCW();
  // The pair is the x of beat 0 and the pixels per beat, matching `rollGeo::x`. With 10 pixels per
  // sixteenth and an offset of 2 beats it is -16 and 40, which puts beat 2 at 64, right beside the
  // key column.
  return {64 - 4 * cw * ce.off, 4 * cw};
}

namespace {

void fill(ui::Ctx& x, const std::string& col, double px, double py, double w, double h) {
  x.FillStyle = col;
  x.FillRect(px, py, w, h);
}

}  // namespace

// With bars of 4 quarters at 5 pixels each, one bar is 20 pixels wide, so the step becomes 2. The
// cap at 1024 ends the loop even when the scale is zero.
int rulerStep(double L, double ppb) {
  int g = 1;
  while (L * g * ppb < 36 && g < 1024) g *= 2;
  return g;
}

void ceRuler(ui::Ctx& x, double x0, double ppb, double len, double y, double h) {
  song::clipMeter m = song::ceMeter();
  double g = rulerStep(m.qpb(), ppb);
  double p = 0;
  char buf[32];
  while (p < len - 1e-6) {
    song::clipMeter::atT a = m.at(p);
    if (std::fabs(a.off) < 1e-6) {
      bool bar = a.beat == 1;
      double bw = a.len * ppb;
      // Bar lines are always drawn, beat lines only while a beat is at least 6 pixels wide.
      if (bar || bw >= 6) {
        double lx = std::floor(x0 + p * ppb + 0.5);
        fill(x, ui::pal[bar ? 5 : 8], lx, y, 1, h);
        // Wide beats are all labelled; otherwise only every g-th bar is, counted from the first: a
        // step of 4 labels bars 1, 5 and 9.
        bool label = bw >= 36 || (bar && std::fmod(double(a.bar - 1), g) == 0);
        if (label) {
          std::snprintf(buf, sizeof buf, "%d.%d", a.bar, a.beat);
          ui::kitText(x, buf, ui::pal[bar ? 6 : 5], lx + 4, 16);
        }
      }
    }
    // Stops when the meter gives no end beyond the current position, which would otherwise repeat
    // this beat forever.
    if (!(a.end > p + 1e-9)) break;
    p = a.end;
  }
  fill(x, ui::pal[5], std::floor(x0 + len * ppb + 0.5), y, 1, h);
}

void ceKeys(ui::Ctx& x, const ceRows& rows, const std::vector<char>& hot, double h, double w) {
  ui::Font f = ui::defaultFont;
  for (size_t i = 0; i < rows.list.size(); i++) {
    const ceRow& r = rows.list[i];
    double y = 24 + double(i) * h;
    bool on = i < hot.size() && hot[i];
    if (r.cls == "black") fill(x, ui::pal[10], 64, y, w, h);
    if (r.cls == "micro") fill(x, ui::pal[11], 64, y, w, h);
    fill(x, ui::pal[4], 64, y + h - 1, w, 1);
    // Drawn over the plain separator of the line before, so the octave line has to come second.
    if (r.oct && !rows.drum) fill(x, ui::pal[8], 64, y + h - 1, w, 1);
    if (rows.drum) {
      ui::kitText(x, r.name, ui::pal[on ? 3 : 5], 8, y + h / 2 + 4);
      // Pads show only a name; the key shapes below are for pitched rows.
      continue;
    }
    // The key is painted at full width first, then shorter black or micro keys go on top, leaving
    // the rest of the row visible to their right.
    fill(x, ui::pal[on ? 3 : 5], 0, y, 60, h - 1);
    if (r.cls == "black") fill(x, on ? ui::pal[3] : ui::pal[7], 0, y, 37, h - 1);
    if (r.cls == "micro") fill(x, on ? ui::pal[3] : ui::pal[12], 0, y, 25, h - 1);
    if (h >= 12 || rows.folded || r.oct) ui::kitText(x, r.name, ui::pal[7], 56, y + h / 2 + 4, "right");
  }
  (void)f;
}

void ceHot(const Clip* c, const ceRows& rows, std::vector<char>& hot) {
  hot.assign(rows.list.size(), 0);
  if (!c) return;
  auto [on, beat] = cePlayBeat(c);
  if (on)
    for (const Note& n : c->notes)
      if (n.t <= beat && beat < n.t + n.d)
        if (int i = rows.find(n.n); i >= 0) hot[size_t(i)] = 1;
  if (ce.hearing)
    if (int i = rows.find(ce.hearN); i >= 0) hot[size_t(i)] = 1;
}

std::string ceNoteFill(const Note& n, bool anySel) {
  bool selected = n.id && ce.sel.count(n.id);
  std::string c = selected ? ui::pal[0] : anySel ? ui::pal[5] : ui::pal[6];
  double p = noteChance(n);
  // The lower the chance, the stronger the blend: just under 1 it starts near 0.15, at 0.5 it is
  // 0.425 and at 0 it is 0.7.
  if (p < 1) c = ui::mix(c, ui::pal[7], 0.15 + 0.55 * (1 - p));
  if (n.m > 0) c = ui::mix(c, ui::pal[7], 0.75);
  return c;
}

void ceNoteMarks(ui::Ctx& x, const Note& n, double px, double py, double w, double h) {
  int c = noteReps(n);
  // A note of c repeats gets c - 1 inner lines: 40 pixels wide with 4 repeats, they stand at 10,
  // 20 and 30. A single repeat draws none.
  for (int k = 1; k < c; k++) fill(x, ui::pal[7], std::floor(px + w * k / c + 0.5), py, 1, h);
}

void drawClipEditor(ui::Ctx& x) {
  Track* t = ceTrack();
  if (!t) return;
  ClipP c = selClip();
  // Audio channels are handled before the empty slot check, so the hook can be given a null clip.
  if (t->audio) {
    if (hooks.drawAudEdit) hooks.drawAudEdit(x, c.get());
    return;
  }
  ui::El* cv = hooks.canvas ? hooks.canvas() : nullptr;
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  if (!c) {
    if (cv && sc) {
      // Canvas and content shrink to the scroller's own size, so no scroll range of an earlier
      // clip remains behind the message.
      cv->R.W = sc->R.W;
      cv->R.H = sc->R.H;
      sc->CW = sc->R.W;
      sc->CH = sc->R.H;
      ui::ui.enter(x, *cv);
    }
    ui::kitText(x, "no clip. double click an empty slot to make one", ui::pal[5], 16, 40);
    return;
  }
  // Clips that ceEditable refuses, such as those of a frozen track, are still shown, so the frame
  // has to sync by itself.
  if (c != ce.clip.lock()) ceSync(c);
  const viewT* v = ce.view == "roll" ? nullptr : viewOf(ce.view);
  if (v && v->draw)
    v->draw(x);
  else
    rollDraw(x);
}

void ceDown(ui::Ev& e) {
  if (const viewT* v = ce.view == "roll" ? nullptr : viewOf(ce.view)) {
    // A table view without a handler still swallows the event; it must not reach the roll, which
    // is not on screen.
    if (v->down) v->down(e);
    return;
  }
  rollDown(e);
}

void ceMove(ui::Ev& e) {
  if (const viewT* v = ce.view == "roll" ? nullptr : viewOf(ce.view)) {
    if (v->move) v->move(e);
    return;
  }
  rollMove(e);
}

void ceUp() {
  if (const viewT* v = ce.view == "roll" ? nullptr : viewOf(ce.view)) {
    if (v->up) v->up();
  } else {
    rollUp();
  }
  // Cleared after the handler, so the release action still sees the gesture as busy.
  ce.busy = false;
}

void ceHover(ui::Ev& e) {
  if (ce.view == "tracker") {
    if (ui::El* cv = hooks.canvas ? hooks.canvas() : nullptr) cv->Cursor = "text";
    return;
  }
  if (const viewT* v = ce.view == "roll" ? nullptr : viewOf(ce.view)) {
    if (v->hover) v->hover(e);
    return;
  }
  rollHover(e);
}

void ceCanvas(ui::Ctx& x, double W, double H) {
  ui::El* cv = hooks.canvas ? hooks.canvas() : nullptr;
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  if (cv) {
    cv->R.W = W;
    cv->R.H = H;
    ui::ui.enter(x, *cv);
  }
  if (sc) {
    sc->CW = W;
    sc->CH = H;
  }
}

void ceCenterRows(const ceRows& rows, const Clip& c, double rh, double W, double H) {
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  if (!sc) return;
  // A missing row gives -1, which is raised to the first row.
  double target = rows.drum ? 0 : std::max(0, rows.find(60));
  auto middle = [&rows](const std::vector<Note>& notes) {
    int lo = 1 << 30, hi = -(1 << 30);
    for (const Note& n : notes) {
      int r = rows.find(n.n);
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    // Halfway between the outermost rows, not their average: rows 10, 11 and 20 give 15. The list
    // must not be empty, or the start values cancel out to 0; both callers check this.
    return (lo + hi) / 2.0;
  };
  if (!c.notes.empty()) {
    target = middle(c.notes);
  } else if (!rows.drum) {
    // An empty clip opens where its channel plays: the middle of the notes of the channel's other
    // clips (a bass line's new clip shows the bass's octaves), else middle C.
    std::vector<Note> near;
    if (const Track* t = ceTrack())
      for (const ClipP& k : t->slots)
        if (k && k.get() != &c) near.insert(near.end(), k->notes.begin(), k->notes.end());
    // Notes without a row here would count as row -1 and pull the middle upward.
    std::erase_if(near, [&rows](const Note& n) { return rows.find(n.n) < 0; });
    if (!near.empty()) target = middle(near);
  }
  sc->CW = W;
  sc->CH = H;
  // Row positions begin below the 24 pixel ruler. With rows of 14, target 20 and a pane 300 high,
  // the scroll is 24 + 280 - 150 = 154.
  sc->SetScroll(0, 24 + rh * target - sc->R.H / 2);
}

void ceCenterNow() {
  // The page, channel or clip may have changed since the request was queued, so everything is
  // checked again here.
  if (hooks.mainView && hooks.mainView() != song::View::clip) return;
  Track* t = ceTrack();
  ClipP c = selClip();
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  if (!t || !c || t->audio || !sc) return;
  // Centred on the scroller's height of the view before, the rows would sit off the middle.
  if (hooks.place) hooks.place();
  if (const viewT* v = ce.view != "roll" ? viewOf(ce.view) : nullptr) {  // the other views centre themselves
    if (v->center) v->center();
    return;
  }
  rollGeo g = rollGeom();
  ceCenterRows(g.rows(), *c, g.rh, g.W, g.H);
}

void ceCenter() {
  ui::raf([] { ceCenterNow(); });
}

}  // namespace edit
