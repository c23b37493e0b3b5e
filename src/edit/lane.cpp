// The lane under the notes: one value per note (velocity, chance, repeats) or a clip automation
// curve, on the notes' time axis.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/jobs.h"
#include "devices/devices.h"
#include "devices/keys.h"
#include "edit/edit.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace edit {

namespace {

// What each kind of lane shows and writes; the automation kind adds itself here when it lands.
struct laneKind {
  // The name that laneMode::kind holds and kindOf looks up; the menu also sends it back as its
  // action.
  const char* kind;
  const char* label;
  // Index into ui::pal for the lane's colour.
  int slot;
  // Gives the lane height of a note, where 1 is the top of the lane and 0 the bottom.
  double (*val)(const Note&);
  void (*set)(Note&, double);
};

// The first entry doubles as the fallback in kindOf. Velocity is rounded to thousandths and held
// at 0.05 or more, so a drag to the bottom does not silence the note.
const laneKind kinds[] = {
    {"vel", "velocity", 6, [](const Note& n) { return n.v; },
     [](Note& n, double x) { n.v = std::max(0.05, std::round(1000 * x) / 1000); }},
    {"chance", "chance", 1, [](const Note& n) { return noteChance(n); }, [](Note& n, double x) { song::setChance(n, x); }},
    {"reps", "repeats", 0, [](const Note& n) { return n.r < 2 ? 0.0 : (std::min(8.0, std::round(n.r)) - 1) / 7; },
     [](Note& n, double x) {
       // Seven intervals cover 1 to 8 repeats. A height of 0.5 gives round(3.5) = 4 and stores 5,
       // which reads back as 4/7. One repeat is stored as 0.
       double k = std::round(7 * x);
       n.r = k < 1 ? 0 : std::min(8.0, k + 1);
     }},
};

// A name outside the table, "auto" included, gets the velocity entry, so callers test isAuto first
// where it matters.
const laneKind& kindOf(const std::string& k) {
  for (const laneKind& x : kinds)
    if (k == x.kind) return x;
  return kinds[0];
}

bool isAuto() { return ce.lane.kind == "auto"; }

// The device index of the lane's device on the selected channel, -1 when it left.
int laneDev(Track& t) {
  // The lane remembers the device itself while a clip's automation stores its index, so this
  // search links the two and follows a reordered rack.
  const auto& ds = song::devsOf(t);
  for (size_t i = 0; i < ds.size(); i++)
    if (ds[i] == ce.lane.d) return int(i);
  return -1;
}

// Maps beats to lane pixels. With x0 64, ppb 20 and sx 30, beat 4 lands at 64 + 80 - 30 = 114.
struct laneAxis {
  double x0 = 64, ppb = 1, sx = 0;
  double x(double b) const { return x0 + b * ppb - sx; }
};

// Scroll and zoom are read at the time of the call, so an axis should not be kept from one event
// to the next.
laneAxis axisNow() {
  laneAxis a;
  auto [x0, ppb] = ceTimeAxis();
  a.x0 = x0;
  a.ppb = ppb;
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  a.sx = sc ? sc->SX : 0;
  return a;
}

// Value 1 sits at y 10 and value 0 at y 86, so 0.5 is at 48. lanePos holds the inverse, and the
// two must change together.
double yOf(double v) { return 10 + 76 * (1 - v); }

void fill(ui::Ctx& x, const std::string& col, double px, double py, double w, double h) {
  x.FillStyle = col;
  x.FillRect(px, py, w, h);
}

// devRect gets device coordinates, so both corners go through the context's scale k and offset tx,
// ty.
void rect(ui::Ctx& x, ui::rgba c, double px, double py, double w, double h) {
  x.devRect(x.k * px + x.tx, x.k * py + x.ty, x.k * (px + w) + x.tx, x.k * (py + h) + x.ty, c);
}

// Stems and heads that later notes paint over exactly are left out; the pixels come out the same
// as long as the colours are opaque and the lane lies on whole pixels. A later stem in the same
// column reaching at least as high hides a stem; a later head on the same spot hides a head.
// Worked from the last note back; bit 1 hides the stem, bit 2 the head.
std::vector<char> hidden;
// For each column, the smallest top among the later notes, which is the highest stem seen so far.
std::vector<double> minTop;
// One flag per spot, 100 rows to a column, set once a later note has its head there.
std::vector<uint8_t> headSeen;

// place returns false for a note that is not drawn; such a note hides nothing and gets no bits.
template <class F>
void markHidden(const ui::Ctx& x, const std::vector<Note>& notes, size_t cols, F&& place, bool opaque) {
  hidden.clear();
  auto whole = [](double v) { return v == std::floor(v); };
  // Leaving hidden empty tells drawLane to paint everything. The column limit also bounds the two
  // buffers.
  if (!opaque || x.k != 1 || !whole(x.tx) || !whole(x.ty) || cols > 100000) return;
  hidden.assign(notes.size(), 0);
  minTop.assign(cols, 1e300);
  headSeen.assign(cols * 100, 0);
  for (size_t i = notes.size(); i-- > 0;) {
    double left, top;
    if (!place(notes[i], left, top)) continue;
    // The shift by 8 leaves room for heads that start left of zero, and the caller's column count
    // includes it.
    long col = long(left) + 8;
    if (col < 0 || size_t(col) >= cols || top < 0 || top >= 100) continue;
    double& m = minTop[size_t(col)];
    // If a later stem in this column starts at 20 and this one at 50, the later one covers 20 down
    // to 86 and this stem can go.
    if (m <= top) hidden[i] |= 1;
    m = std::min(m, top);
    uint8_t& seen = headSeen[size_t(col) * 100 + size_t(top)];
    if (seen) hidden[i] |= 2;
    seen = 1;
  }
}

// A step of 0 turns snapping off. With 0.25, beat 1.3 becomes 0.25 * floor(5.7) = 1.25.
double snapTo(double b, double s) { return s != 0 ? s * std::floor(b / s + 0.5) : b; }

// Kept between draws to reuse its memory; drawLane clears it before filling.
std::vector<ui::pt> curve;

}  // namespace

double laneVal(const laneMode& m, const Note& n) { return kindOf(m.kind).val(n); }
void laneSet(const laneMode& m, Note& n, double x) { kindOf(m.kind).set(n, x); }

namespace {

// A rack parameter as the lane and its menu name it: the device's short name and the key's name.
std::string paramName(const devices::DeviceP& d, const std::string& k) {
  std::string code = d ? d->code : std::string();
  return (hooks.plugShort ? hooks.plugShort(code) : code) + " " + (hooks.keyName ? hooks.keyName(d, k) : k);
}

}  // namespace

std::string ceLaneColor() {
  if (!isAuto()) return ui::pal[size_t(kindOf(ce.lane.kind).slot)];
  // One of the first four slots by the key's place in the device's keys, read fresh; slot 0 when
  // the device holds no state for it.
  int i = -1;
  if (hooks.keySlot) {
    i = hooks.keySlot(ce.lane.d, ce.lane.k);
  } else if (ce.lane.d) {
    // autoKeys runs before the lookup because the slot comes from the state found in ps
    // afterwards.
    devices::autoKeys(*ce.lane.d);
    auto it = ce.lane.d->ps.find(ce.lane.k);
    if (it != ce.lane.d->ps.end()) i = it->second.i;
  }
  return ui::pal[i >= 0 ? size_t(i % 4) : 0];
}

std::string laneLabel() {
  if (isAuto()) return paramName(ce.lane.d, ce.lane.k);
  return kindOf(ce.lane.kind).label;
}

// Rounds to a whole percent, so 0.736 shows as 74%. Note lanes have no single value and give an
// empty text.
std::string laneValText() {
  if (!isAuto() || !ce.lane.d) return "";
  const devices::Device& d = *ce.lane.d;
  double v = devices::getKD(d, *devices::curVals(d), ce.lane.k);
  return std::to_string(int64_t(std::floor(v * 100 + 0.5))) + "%";
}

// Once the lane's device has left the channel, the lane falls back to the default mode. drawLane
// calls this before it asks for colour, label or curve.
void laneCheck(Track& t) {
  if (isAuto() && laneDev(t) < 0) ce.lane = laneMode{};
}

std::vector<laneMode> rackParams(Track& t) { return hooks.rackParams ? hooks.rackParams(t) : std::vector<laneMode>{}; }

// Both device index and key must match. The result is a position in c.autos and goes stale when an
// entry is erased, so callers look it up again for each event.
int laneAuto(const Clip& c) {
  Track* t = ceTrack();
  if (!isAuto() || !t) return -1;
  int d = laneDev(*t);
  for (size_t i = 0; i < c.autos.size(); i++)
    if (c.autos[i].d == d && c.autos[i].k == ce.lane.k) return int(i);
  return -1;
}

// An action is a note lane's kind, "clear", or a decimal index into rack, as laneMenu wrote them.
void laneAction(const std::string& act, const std::vector<laneMode>& rack) {
  if (act == "vel" || act == "chance" || act == "reps") {
    ce.lane = laneMode{act, nullptr, ""};
  } else if (act == "clear") {
    ClipP c = selClip();
    if (int i = c ? laneAuto(*c) : -1; i >= 0) {
      c->autos.erase(c->autos.begin() + i);
      base::changeMark = true;
    }
  } else {
    char* end = nullptr;
    long i = std::strtol(act.c_str(), &end, 10);
    // The whole text must be a number within the list, so "2x" or an index past the end leaves the
    // lane as it was.
    if (end && *end == 0 && i >= 0 && size_t(i) < rack.size()) ce.lane = rack[size_t(i)];
  }
}

void laneMenu(double x, double y) {
  Track* t = ceTrack();
  if (!hooks.openMenu || !t) return;
  std::vector<laneMode> rack = rackParams(*t);
  ClipP c = selClip();
  std::vector<Hooks::item> it;
  for (const laneKind& k : kinds) it.push_back({k.label, k.kind, ce.lane.kind == k.kind ? "on" : ""});
  if (!rack.empty()) {
    it.push_back({"", "", "", false, false, true});
    it.push_back({"rack automation", "", "", true});
    const auto& ds = song::devsOf(*t);
    for (size_t i = 0; i < rack.size(); i++) {
      bool on = false;
      // A parameter is marked when this clip has points for it. The stored device index is checked
      // against the rack before use because the rack may have shrunk.
      if (c)
        for (auto& a : c->autos)
          if (a.k == rack[i].k && a.d >= 0 && size_t(a.d) < ds.size() && ds[size_t(a.d)] == rack[i].d && !a.pts.empty()) on = true;
      it.push_back({paramName(rack[i].d, rack[i].k), std::to_string(i), on ? "on" : ""});
    }
  }
  if (isAuto() && c && laneAuto(*c) >= 0) {
    it.push_back({"", "", "", false, false, true});
    it.push_back({"clear this automation", "clear", ""});
  }
  // The callback keeps its own copy of rack, so an index chosen later still means the entry the
  // menu showed.
  hooks.openMenu(it, [rack](const std::string& a) { laneAction(a, rack); }, x, y);
}

// Sets the value on the nearest note start under 8 pixels away, along with its chord. laneMove
// calls it for each move, so one drag can paint across many notes.
void laneNotes(Clip& c, double px, double v) {
  laneAxis ax = axisNow();
  int best = -1;
  double bd = 8;
  for (size_t i = 0; i < c.notes.size(); i++) {
    const Note& n = c.notes[i];
    if (!(n.t < c.q)) continue;
    // The head is 5 pixels wide from the note's x, so adding 2 measures from its middle.
    double d = std::fabs(ax.x(n.t) + 2 - px);
    if (d < bd) {
      bd = d;
      best = int(i);
    }
  }
  if (best < 0) return;
  double t0 = c.notes[size_t(best)].t;
  bool anySel = false;
  // The chord is every note starting with the nearest one, wherever it stands in the list: a
  // clip read from a file keeps its notes in the file's order.
  auto inChord = [&](const Note& n) { return std::fabs(n.t - t0) <= 1e-4; };
  // If part of the chord is selected, the edit is limited to that part; otherwise the whole chord
  // takes the value.
  for (const Note& n : c.notes)
    if (inChord(n) && n.id && ce.sel.count(n.id)) anySel = true;
  for (Note& n : c.notes)
    if (inChord(n) && (!anySel || (n.id && ce.sel.count(n.id)))) laneSet(ce.lane, n, v);
  base::changeMark = true;
}

// Moves the point named by laneDrag, which must be set first. The indices are checked because the
// clip may have changed since the press.
void ceLanePlace(Clip& c, double beat, double v) {
  if (!laneDrag || laneDrag->a < 0 || size_t(laneDrag->a) >= c.autos.size()) return;
  auto& pts = c.autos[size_t(laneDrag->a)].pts;
  int i = laneDrag->pt;
  if (i < 0 || size_t(i) >= pts.size()) return;
  song::AutoPt p = pts[size_t(i)];
  // Clamping comes after snapping, since snapping can overshoot: in a clip of 3.9 beats, 3.9 snaps
  // to 4.0 on a 0.25 grid and is brought back.
  p.t = std::clamp(snapTo(beat, snapQ()), 0.0, c.q);
  p.v = v;
  // The stable time order with only this point moved: it goes after equal times that came before it.
  pts.erase(pts.begin() + i);
  // Points at 0, 1, 2 with the first moved to 1.5 leave 1, 2 after the erase; at becomes 1, giving
  // 1, 1.5, 2.
  size_t at = 0;
  for (size_t j = 0; j < pts.size(); j++)
    if (pts[j].t < p.t || (pts[j].t == p.t && int(j) < i)) at = j + 1;
  pts.insert(pts.begin() + long(at), p);
  // The drag follows the point to its new index, or the next move would pull a neighbour.
  laneDrag->pt = int(at);
  base::changeMark = true;
}

void drawLane(ui::Ctx& x) {
  if (hooks.mainView && hooks.mainView() != song::View::clip) return;
  Track* t = ceTrack();
  ClipP c = selClip();
  ui::El* cv = hooks.laneCanvas ? hooks.laneCanvas() : nullptr;
  ui::El* sc = hooks.scroller ? hooks.scroller() : nullptr;
  if (!t || !c || t->audio || ce.view == "tracker" || !cv) return;
  laneCheck(*t);
  // The lane takes the scroller's width so that its beats line up with the notes above.
  cv->R.W = sc ? sc->R.W : cv->R.W;
  cv->R.H = 96;
  ui::ui.enter(x, *cv);
  laneAxis ax = axisNow();
  std::string col = ceLaneColor();
  double W = cv->R.W;
  x.Save();
  x.ClipRect(64, 0, std::max(0.0, W - 64), 96);
  double beat = 4.0 / song::SIG().den, qpb = QPB();
  for (double b = 0; b <= c->q + 1e-6; b += beat) {
    // The small offset lets a beat just short of a bar still count: 3.9999999 in a bar of 4 leaves
    // a remainder of about 0.0000009.
    bool bar = std::fabs(std::fmod(b + 1e-6, qpb)) < 2e-6;
    fill(x, ui::pal[bar ? 8 : 4], std::floor(ax.x(b) + 0.5), 0, 1, 96);
  }
  if (isAuto()) {
    int ai = laneAuto(*c);
    if (ai >= 0 && !c->autos[size_t(ai)].pts.empty()) {
      const auto& pts = c->autos[size_t(ai)].pts;
      curve.clear();
      // The first and last values are held flat out to beat 0 and to the clip's end.
      curve.push_back({ax.x(0), yOf(pts.front().v)});
      for (auto& p : pts) curve.push_back({ax.x(p.t), yOf(p.v)});
      curve.push_back({ax.x(c->q), yOf(pts.back().v)});
      x.fillBand(curve, false, ui::mix(col, ui::pal[7], 0.84), 0, 86);
      x.LineWidth = 1.5;
      x.strokePoly(curve, false, col);
      x.LineWidth = 1;
      for (size_t i = 0; i < pts.size(); i++) {
        bool drag = laneDrag && laneDrag->a == ai && laneDrag->pt == int(i);
        fill(x, drag ? ui::pal[6] : col, ax.x(pts[i].t) - 3, yOf(pts[i].v) - 3, 6, 6);
      }
    }
  } else {
    bool anySel = !ce.sel.empty();
    const laneKind& k = kindOf(ce.lane.kind);
    // Colours parsed once: the lane draws two rectangles a note.
    ui::rgba s4 = ui::parseColor(ui::pal[4]), s5 = ui::parseColor(ui::pal[5]), cc = ui::parseColor(col);
    double W1 = W + 8;
    auto place = [&](const Note& n, double& left, double& top) {
      if (!(n.t < c->q)) return false;
      left = std::floor(ax.x(n.t) + 0.5);
      // Drops notes that lie outside the visible strip with a small margin on both sides; 5 is the
      // head's width.
      if (left > W1 || left + 5 < 56) return false;
      top = std::floor(10.5 + 76 * (1 - k.val(n)));
      return true;
    };
    markHidden(x, c->notes, size_t(W1 + 16), place, s4.a == 1 && s5.a == 1 && cc.a == 1);
    for (size_t i = 0; i < c->notes.size(); i++) {
      const Note& n = c->notes[i];
      double left, top;
      if (!place(n, left, top)) continue;
      char h = hidden.empty() ? 0 : hidden[i];
      if (h == 3) continue;
      bool dim = anySel && !(n.id && ce.sel.count(n.id));
      if (!(h & 1)) rect(x, dim ? s4 : s5, left + 2, top, 1, 86 - top);
      if (!(h & 2)) rect(x, dim ? s5 : cc, left, top - 2, 5, 5);
    }
  }
  if (auto [on, b] = cePlayBeat(c.get()); on) fill(x, ui::pal[3], std::floor(ax.x(b) + 0.5), 0, 1, 96);
  // The clip region starts at x 64 and the labels sit at x 8, so it has to be lifted before they
  // are drawn.
  x.Restore();
  ui::kitText(x, laneLabel(), col, 8, 20);
  if (isAuto()) ui::kitText(x, laneValText(), col, 8, 36);
}

namespace {

struct lanePosT {
  ClipP c;
  double x = 0, y = 0, beat = 0, v = 0;
};

lanePosT lanePos(ui::Ev& e) {
  lanePosT p;
  p.c = selClip();
  ui::El* cv = hooks.laneCanvas ? hooks.laneCanvas() : nullptr;
  ui::pt l = cv ? cv->Local(e) : ui::pt{e.X, e.Y};
  p.x = l.x;
  p.y = l.y;
  laneAxis ax = axisNow();
  // The inverse of laneAxis::x, with a guard against dividing by a zero scale.
  p.beat = ax.ppb > 0 ? (p.x + ax.sx - ax.x0) / ax.ppb : 0;
  // The inverse of yOf: y 48 gives 0.5. A pointer dragged above or below the lane holds at 1 or 0.
  p.v = std::clamp(1 - (p.y - 10) / 76, 0.0, 1.0);
  return p;
}

}  // namespace

void laneDown(ui::Ev& e) {
  if (e.Button != 0) return;
  editable ed = ceEditable();
  if (!ed.ok) return;
  lanePosT p = lanePos(e);
  // The strip left of 64 belongs to the labels, so a press there starts no drag.
  if (!p.c || p.x < 64) return;
  // Capture keeps moves and the release coming here after the pointer leaves the canvas.
  if (ui::El* cv = hooks.laneCanvas ? hooks.laneCanvas() : nullptr) cv->SetCapture();
  ce.busy = true;
  Clip& c = *p.c;
  if (isAuto()) {
    int ai = laneAuto(c);
    if (ai < 0) {
      song::ClipAuto a;
      a.d = laneDev(*ed.t);
      a.k = ce.lane.k;
      c.autos.push_back(a);
      ai = int(c.autos.size()) - 1;
    }
    // Taken after the push_back above, which may move the entries of c.autos.
    auto& pts = c.autos[size_t(ai)].pts;
    laneAxis ax = axisNow();
    int near = -1;
    double bd = 9;
    for (size_t i = 0; i < pts.size(); i++) {
      double d = std::hypot(ax.x(pts[i].t) - p.x, yOf(pts[i].v) - p.y);
      if (d < bd) {
        bd = d;
        near = int(i);
      }
    }
    bool fresh = near < 0;
    if (fresh) {
      pts.push_back({p.beat, p.v, false});
      near = int(pts.size()) - 1;
    }
    // ceLanePlace reads its indices from laneDrag, so this comes before the call. A new point was
    // appended at the end and is sorted into place there; an existing one stays put until the
    // pointer moves.
    laneDrag = laneDragT{false, ai, near};
    if (fresh) ceLanePlace(c, p.beat, p.v);
    base::changeMark = true;
    return;
  }
  laneDrag = laneDragT{true, -1, -1};
  laneNotes(c, p.x, p.v);
}

void laneMove(ui::Ev& e) {
  if (!laneDrag) return;
  lanePosT p = lanePos(e);
  if (!p.c) return;
  if (laneDrag->notes)
    laneNotes(*p.c, p.x, p.v);
  else
    ceLanePlace(*p.c, p.beat, p.v);
}

void laneUp() {
  laneDrag.reset();
  ce.busy = false;
}

void laneDbl(ui::Ev& e) {
  editable ed = ceEditable();
  if (!ed.ok) return;
  lanePosT p = lanePos(e);
  if (!p.c) return;
  Clip& c = *p.c;
  if (isAuto()) {
    int ai = laneAuto(c);
    if (ai < 0) return;
    auto& pts = c.autos[size_t(ai)].pts;
    laneAxis ax = axisNow();
    for (size_t i = 0; i < pts.size(); i++)
      if (std::hypot(ax.x(pts[i].t) - p.x, yOf(pts[i].v) - p.y) < 9) {
        pts.erase(pts.begin() + long(i));
        // Removing the last point removes its automation too. pts is then dangling, which is why
        // the function returns at once.
        if (pts.empty()) c.autos.erase(c.autos.begin() + ai);
        base::changeMark = true;
        return;
      }
    return;
  }
  // On a note lane a double click resets: repeats go to none, velocity and chance to full.
  laneNotes(c, p.x, ce.lane.kind == "reps" ? 0 : 1);
}

}  // namespace edit

namespace edit {

void bindLane(ui::El& lane) {
  lane.Cursor = "crosshair";
  lane.Listen("pointerdown", [](ui::Ev& e) { laneDown(e); });
  lane.Listen("pointermove", [](ui::Ev& e) { laneMove(e); });
  lane.Listen("pointerup", [](ui::Ev&) { laneUp(); });
  // A cancelled pointer must end the drag like a release, or laneDrag and ce.busy would stay set.
  lane.Listen("pointercancel", [](ui::Ev&) { laneUp(); });
  lane.Listen("dblclick", [](ui::Ev& e) { laneDbl(e); });
}

}  // namespace edit
