// The tumble panel: the register as a ring of bits around the change knob, the pitch curve, the
// pitch lane with the note range, the four rows and a tape of the latest steps, each editable with
// the pointer and the wheel. Its painter also turns the silent clock.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "devices/keys.h"
#include "builtin/notes/notes.h"
#include "builtin/notes/shellnotes.h"
#include "devices/shell.h"
#include "ui/kit.h"

namespace notes {

namespace {

// Draws the register's recent steps and turns pointer and wheel into edits of the engine. paint
// first lets the silent clock catch up, then picks the step due now from hist and draws the ring,
// curve, lane, rows and tape from that record. hit maps a point to a part of the stage, and press,
// moveDrag, wheel, cursorAt and the tips all go by its answer, so its regions must match what
// paint draws. The four parameters change through set, which also updates the frame's texts, while
// bits, length, range and row switches are written directly to the engine's state.
constexpr double pi = std::numbers::pi;

// Register positions feeding each row, its source text and its key in `On`.
struct rowT {
  const char* name;
  std::vector<int> bits;
  const char* src;
};
// The positions count from 0 and the texts from 1, and the positions must match the bits step
// reads. The order matters too: hit returns a row's index, and paint chooses each row's drawing by
// it.
const rowT rows[4] = {{"vel", {8, 9, 10}, "b9-11"},
                      {"len", {11, 12}, "b12-13"},
                      {"time", {13, 14, 15}, "b14-16"},
                      {"oct", {2, 6, 10}, "b3 7 11"}};

// Puts pitches 36..96 on heights 204..28, so 60 lies at 133.6. pitchAt is the inverse, rounded to
// the nearest whole pitch.
double yOf(double p) { return 204 - 176 * (p - 36) / 60; }
int pitchAt(double y) { return int(std::floor(0.5 + 36 + 60 * (204 - y) / 176)); }
// Angle of ring position i of n, with 0 at the top; i may be a fraction, which lets the bits
// glide.
double theta(double i, int n) { return 2 * pi * i / n - pi / 2; }
std::string num(double v) { return std::to_string(int64_t(std::floor(v + 0.5))); }

struct xt8View : devices::stageState {
  std::shared_ptr<xt8Dev> d;
  devices::fxShellP fr;
  devices::Host* host = nullptr;
  struct hitT {
    std::string kind;
    int i = 0;
  };
  // Holds the values at the moment of the press. Drags of values, length and range are worked out
  // from these and the total travel, so rounding does not add up from move to move.
  struct dragT {
    std::string kind;
    double x0 = 0, y0 = 0;
    double v0[4] = {};
    int l0 = 0, last = 0, val = 0;
    std::string end;
    int n0 = 0, lo0 = 0, hi0 = 0;
  };
  std::optional<dragT> drag;

  void set(size_t i, double v) {
    d->ps[i].V = std::clamp(v, 0.0, 1.0);
    shellTexts(*this);
  }
  void randomize() {
    d->randomize();
    shellTexts(*this);
  }
  // noteShell calls this after switching bypass. Nothing is needed here, since the engine's clock
  // reads the flag itself.
  void bypassed() {}

  // The step record shown now: the newest one due, or null.
  const xt8Ev* current(double now) const {
    // Steps are recorded ahead of time, so the newest entries may still be to come; the search
    // runs back to the first one due. The pointer goes into hist and holds only until the next
    // step is added.
    for (size_t i = d->hist.size(); i-- > 0;)
      if (d->hist[i].T <= now) return &d->hist[i];
    return nullptr;
  }
  bool isRandom(const char* row) const {
    auto it = d->S.On.find(row);
    return it != d->S.On.end() && it->second == 1;
  }

  // The tests overlap and their order decides: the knob within 36 of the centre, the bits between
  // 55 and 77, then whatever is left within 98 as the ring.
  std::optional<hitT> hit(double x, double y) const {
    const double dist = std::hypot(x - 108, y - 120);
    const int L = d->S.Len;
    if (dist < 36) return hitT{"knob", 0};
    if (std::abs(dist - 66) <= 11) {
      // Turns the angle so that 0 is at the top; the added 4 pi keeps it positive for fmod. With 8
      // bits, a point right of the centre has a quarter turn and gives bit 2. The remainder after
      // it catches a result rounded up to L.
      const double a = std::fmod(std::atan2(y - 120, x - 108) + pi / 2 + 4 * pi, 2 * pi);
      return hitT{"bit", int(std::floor(a / (2 * pi) * L)) % L};
    }
    if (dist < 98 && x < 224) return hitT{"ring", 0};
    if (x >= 232 && x < 408 && y >= 28 && y < 204) return hitT{"box", 0};
    if (x >= 416 && x < 472 && y >= 20 && y < 212) return hitT{"range", 0};
    if (x >= 488 && x < 632 && y >= 28 && y < 204) return hitT{"row", std::clamp(int(std::floor((y - 28) / 44)), 0, 3)};
    if (x >= 648 && x < W - 16 && y >= 28 && y < 204) return hitT{"roll", 0};
    return std::nullopt;
  }

  // Ring position i as shown goes to the register position it has moved to since.
  void write(int i, int v) {
    const double now = clockNow(*host);
    int c = 0;
    // Each step recorded but not yet due has already moved the register one place past what the
    // ring shows. With a loop of 8 and one such step, shown bit 7 is now at place 0.
    for (auto& e : d->hist) c += e.T > now;
    const int L = d->S.Len;
    d->S.Bits[((i + c) % L + L) % L] = v;
    // The shown record is changed as well, so the ring displays the edit at once instead of at the
    // next step.
    for (size_t k = d->hist.size(); k-- > 0;)
      if (d->hist[k].T <= now) {
        if (i >= 0 && i < 16) d->hist[k].bits[i] = v;
        break;
      }
  }

  std::pair<std::string, std::string> tip(const hitT& h) const {
    const auto& pal = ui::pal;
    // Cuts off the leading words of the engine's texts, leaving "flip 8%" from "change flip 8%".
    const std::string change = d->text(0).substr(7), spread = d->text(1).substr(7), bias = d->text(2).substr(5);
    if (h.kind == "bit") return {"bit " + std::to_string(h.i + 1) + "  click: write it  drag: paint", pal[5]};
    if (h.kind == "box") return {"spread " + spread + "  left/right   bias " + bias + "  up/down", pal[1]};
    if (h.kind == "row") {
      const rowT& r = rows[h.i];
      return {std::string(r.name) + " from " + r.src + (isRandom(r.name) ? "  click: fixed" : "  click: random"), pal[5]};
    }
    if (h.kind == "knob")
      return {"change " + change + "  up/down   length " + std::to_string(d->S.Len) + "  left/right", pal[0]};
    if (h.kind == "ring") return {"length " + std::to_string(d->S.Len) + "  scroll", pal[5]};
    if (h.kind == "roll") return {"chance " + num(100 * d->ps[3].V) + "%  drag up/down", pal[5]};
    if (h.kind == "range")
      return {"range " + xt8Name(d->S.Lo) + " to " + xt8Name(d->S.Hi) + "  drag an end, or the middle to move", pal[5]};
    return {"", ""};
  }

  void press(double x, double y) {
    auto h = hit(x, y);
    if (!h) return;
    dragT g;
    g.kind = h->kind;
    g.x0 = x, g.y0 = y;
    for (int i = 0; i < 4; i++) g.v0[i] = d->ps[size_t(i)].V;
    g.l0 = d->S.Len;
    g.last = h->i;
    if (h->kind == "bit") {
      const xt8Ev* cur = current(clockNow(*host));
      // The bit is flipped from what the ring shows, not from the register, which may be ahead.
      // The new value is kept for the whole drag, so bits passed over are all set to it rather
      // than flipped one by one.
      const int b = cur ? cur->bits[h->i] : d->S.Bits[h->i];
      g.val = 1 - b;
      write(h->i, 1 - b);
    } else if (h->kind == "row") {
      // A row missing from the map is created as 0 here and so becomes 1. Rows and the ring return
      // before a drag is stored, so moving on from them does nothing.
      int& v = d->S.On[rows[h->i].name];
      v = v == 1 ? 0 : 1;
      return;
    } else if (h->kind == "ring") {
      return;
    } else if (h->kind == "range") {
      const double yHi = yOf(d->S.Hi), yLo = yOf(d->S.Lo);
      // The middle is taken only more than 10 pixels from both ends and between them. Anywhere
      // else the nearer end is grabbed, the low one on a tie.
      if (std::abs(y - yHi) > 10 && std::abs(y - yLo) > 10 && y > yHi && y < yLo)
        g.end = "mid";
      else
        g.end = std::abs(y - yHi) < std::abs(y - yLo) ? "hi" : "lo";
      g.n0 = pitchAt(y), g.lo0 = d->S.Lo, g.hi0 = d->S.Hi;
    }
    drag = g;
    // A grabbed end jumps to the pointer at the press itself; the middle moves only with the drag.
    if (g.kind == "range" && g.end != "mid") moveDrag(x, y);
  }

  // Needs a drag in progress, as it reads the stored start without checking.
  void moveDrag(double x, double y) {
    const dragT& g = *drag;
    // Travel is divided by the host's scale so that a drag has the same effect at any size; a
    // scale that is not positive counts as 1.
    double s = host->scale ? host->scale() : 1;
    if (!(s > 0)) s = 1;
    const double dx = x - g.x0, dy = g.y0 - y;
    if (g.kind == "bit") {
      auto h = hit(x, y);
      // Writes only on reaching another bit, so holding still over one does not write it again and
      // again.
      if (h && h->kind == "bit" && h->i != g.last) {
        drag->last = h->i;
        write(h->i, g.val);
      }
    } else if (g.kind == "box") {
      set(1, g.v0[1] + dx / 220 / s);
      set(2, g.v0[2] + dy / 180 / s);
    } else if (g.kind == "knob") {
      set(0, g.v0[0] + dy / 140 / s);
      // One bit for every 16 pixels at scale 1: 40 pixels give floor(0.5 + 2.5) = 3 more, within
      // 2..16.
      d->S.Len = std::clamp(int(std::floor(0.5 + dx * 0.0625 / s)) + g.l0, 2, 16);
    } else if (g.kind == "roll") {
      set(3, g.v0[3] + dy / 140 / s);
    } else if (g.kind == "range") {
      // A loaded range may lie outside 36..96 or span more than 60: the bounds stay ordered, so
      // such a range moves without crossing its ends.
      auto within = [](int v, int lo, int hi) { return std::clamp(v, lo, std::max(lo, hi)); };
      const int p = pitchAt(y);
      auto& S = d->S;
      if (g.end == "hi")
        S.Hi = within(p, S.Lo + 1, 96);
      else if (g.end == "lo")
        S.Lo = std::clamp(p, std::min(36, S.Hi - 1), S.Hi - 1);
      else {
        // Lo follows the pointer, and its upper bound is where Hi would reach 96: for 48 to 72
        // that is 72. Hi is then set from Lo, so the width stays the same.
        S.Lo = within(p + g.lo0 - g.n0, 36, g.lo0 - g.hi0 + 96);
        S.Hi = g.hi0 + (S.Lo - g.lo0);
      }
    }
  }

  // Taken (the page does not scroll) over any part, even where it changes nothing.
  bool wheel(double x, double y, double step) {
    auto h = hit(x, y);
    if (!h) return false;
    if (step == 0) return true;
    // A positive step lowers the value, a negative one raises it. The range moves a semitone as a
    // whole, and only if both ends stay within 36..96.
    const int q = step > 0 ? -1 : 1;
    auto& S = d->S;
    if (h->kind == "bit" || h->kind == "ring")
      S.Len = std::clamp(S.Len + q, 2, 16);
    else if (h->kind == "box")
      set(2, d->ps[2].V + 0.02 * q);
    else if (h->kind == "knob")
      set(0, d->ps[0].V + 0.02 * q);
    else if (h->kind == "roll")
      set(3, d->ps[3].V + 0.02 * q);
    else if (h->kind == "range" && S.Lo + q >= 36 && S.Hi + q <= 96)
      S.Lo += q, S.Hi += q;
    return true;
  }

  std::string cursorAt(double x, double y) const {
    auto h = hit(x, y);
    if (!h) return "default";
    static const std::pair<const char*, const char*> cs[] = {{"knob", "move"}, {"ring", "ns-resize"},
                                                             {"bit", "pointer"}, {"box", "move"},
                                                             {"range", "ns-resize"}, {"row", "pointer"},
                                                             {"roll", "ns-resize"}};
    for (auto& [k, c] : cs)
      if (h->kind == k) return c;
    return "default";
  }

  void paint(ui::Ctx& c0);
};

void xt8View::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  // Kept for hit, whose tape region ends 16 pixels before the right edge.
  W = fr->hero.w;
  const double H = fr->hero.h;
  devices::fxD k{c, W, H};
  const auto& pal = ui::pal;
  // Must run before any record is picked: it may add to hist and drop the oldest entry, which
  // would leave cur and snd pointing at moved records.
  d->silent();
  const double now = clockNow(*host), dur = d->stepDur();
  const xt8Ev* cur = current(now);
  if (!cur) {
    ui::kitText(c, "waiting", pal[9], 16, 16);
    return;
  }
  // Runs from 0 to 1 in the first 0.12 seconds of a step and drives the gliding bits and the
  // climbing dot.
  const double g = std::clamp((now - cur->T) / 0.12, 0.0, 1.0);
  const xt8Ev* snd = nullptr;
  for (size_t i = d->hist.size(); i-- > 0;) {
    const xt8Ev& e = d->hist[i];
    // The sounding step is found by its own start and length, so it can differ from cur: a note
    // may start late or last up to three steps. The newest one wins.
    if (e.play && e.gate && e.t0 <= now && now < e.t0 + e.dur) {
      snd = &e;
      break;
    }
  }
  const auto& S = d->S;
  const double change = d->ps[0].V, spread = d->ps[1].V, bias = d->ps[2].V, chance = d->ps[3].V;

  // The status line and the range.
  std::string st = d->bypass ? "bypassed  " : !d->running ? "silent clock  " : "";
  st += "reg ";
  for (int i = 0; i < 8; i++) st += char('0' + (cur->bits[i] ? 1 : 0));
  int flips = 0;
  // Counts over the loop length stored with the step, since the length set now may have changed
  // after it.
  for (int i = 0; i < cur->ln && i < 16; i++) flips += cur->fl[i] != 0;
  st += " = " + std::to_string(cur->byte) + "   len " + std::to_string(S.Len) + "   flips " + std::to_string(flips) +
        "/" + std::to_string(cur->ln) + "   gate " + std::to_string(cur->r4) + " < " + std::to_string(cur->thr) + " " +
        (cur->gate ? "play" : "rest");
  ui::kitText(c, st, pal[5], 16, 16);
  ui::kitText(c, "range " + xt8Name(S.Lo) + "-" + xt8Name(S.Hi), pal[5], W - 16, 16, "right");

  // The ring.
  const int n = std::max(1, cur->ln);
  const double cx = 108, cy = 120;
  auto at = [&](double i, double r) { return ui::pt{cx + r * std::cos(theta(i, n)), cy + r * std::sin(theta(i, n))}; };
  k.circ(cx, cy, 66, pal[4], 1);
  // A flip lights the line at the top of the ring, where the last bit wraps to the first, for a
  // quarter of a second.
  const bool flipNow = cur->flip && now - cur->T < 0.25;
  {
    ui::pt a = at(0, 52), b = at(0, 76);
    k.line(a.x, a.y, b.x, b.y, flipNow ? pal[0] : pal[9], flipNow ? 2 : 1);
  }
  auto arc = [&](double a, double b, double R, const std::string& col, double lw) {
    // More points for longer arcs, at least 4, so that large ones look round.
    const int segs = std::max(4, int(48 * std::abs(theta(b, n) - theta(a, n))));
    std::vector<ui::pt> p;
    for (int j = 0; j <= segs; j++) p.push_back(at(a + (b - a) * j / segs, R));
    k.pts(p, col, lw);
    for (double e : {a, b}) {
      ui::pt o = at(e, R), i = at(e, R - 3);
      k.line(o.x, o.y, i.x, i.y, col, 1);
    }
  };
  auto label = [&](const std::string& t, double pos, double R, const std::string& col) {
    ui::pt p = at(pos, R);
    ui::kitText(c, t, col, std::clamp(p.x, 32.0, 208.0), std::clamp(p.y, 24.0, 214.0) + 4, "center");
  };
  // The gate reads bits 4 to 7. In a loop too short to hold them the arc wraps: with 5 bits it
  // starts at 4 and runs over the top, with 4 it starts at 0 and covers the whole ring.
  const int top = std::min(8, n), g0 = 4 % n, gl = std::min(4, n);
  arc(0, top, 80, pal[9], 1);
  const std::string gateCol = cur == snd ? pal[3] : pal[9];
  arc(g0, g0 + gl, 87, gateCol, cur == snd ? 2 : 1);
  // The fourth row is left out because its bits 2, 6 and 10 are not neighbours. A row's arc is
  // drawn only if its last bit lies inside the loop.
  for (int r = 0; r < 3; r++) {
    const auto& b = rows[r].bits;
    if (b.back() < n) arc(b.front(), b.back() + 1, 80, isRandom(rows[r].name) ? pal[9] : pal[8], 1);
  }
  if (n > 4) label("pitch", top / 2.0, 98, pal[9]);
  label("gate", g0 + gl / 2.0, 102, gateCol);
  for (int j = 0; j < n && j < 16; j++) {
    // Bit j starts at j - 0.5, the middle of the cell it had before the step, and ends at j + 0.5,
    // the middle of its own. That is the cell hit gives for it.
    ui::pt p = at(j - 0.5 + g, 66);
    if (cur->bits[j])
      k.dot(p.x, p.y, 5, j < 8 ? pal[5] : pal[9]);
    else
      k.circ(p.x, p.y, 4.5, pal[8], 1);
    if (cur->fl[j]) k.circ(p.x, p.y, 8, pal[0], 1);
  }

  // The knob.
  k.circ(cx, cy, 26, pal[8], 1);
  if (change > 0.005) {
    std::vector<ui::pt> p;
    const int segs = std::max(4, int(48 * 2 * pi * change));
    for (int j = 0; j <= segs; j++) {
      const double a = -pi / 2 + 2 * pi * change * j / segs;
      p.push_back({cx + 26 * std::cos(a), cy + 26 * std::sin(a)});
    }
    k.pts(p, pal[0], 2);
  }
  {
    const std::string word = d->text(0).substr(7);
    // A value of two words, such as "flip 8%", is split over two lines; "locked" and "random" stay
    // on one.
    const size_t sp = word.find(' ');
    if (sp == std::string::npos) {
      ui::kitText(c, word, pal[0], 108, 124, "center");
    } else {
      ui::kitText(c, word.substr(0, sp), pal[0], 108, 118, "center");
      ui::kitText(c, word.substr(sp + 1), pal[0], 108, 132, "center");
    }
  }

  // The shape box: the curve, the density of what it draws, the bias mark and the latest steps.
  k.rr(232, 28, 176, 176, 2, pal[4], "", 1);
  {
    std::vector<ui::pt> p;
    for (int j = 0; j <= 96; j++) p.push_back({232 + 176.0 * j / 96, 204 - 176 * xt8Shape(j / 96.0, spread, bias)});
    k.pts(p, pal[1], 2);
    int bins[44] = {};
    // Feeds 2000 evenly spaced draws through the curve and counts where they land in 44 bands,
    // which shows how often each height is played. A result of exactly 1 would give band 44, so it
    // is held to 43.
    for (int l = 0; l < 2000; l++) bins[std::min(43, int(std::floor(44 * xt8Shape((l + 0.5) / 2000, spread, bias))))]++;
    const int mx = std::max(1, *std::max_element(bins, bins + 44));
    std::vector<ui::pt> q;
    // Scaled to the fullest band, which reaches 56 pixels whatever the shape.
    for (int b = 0; b < 44; b++) q.push_back({234 + 56.0 * bins[b] / mx, 204 - 176 * (b + 0.5) / 44});
    k.pts(q, pal[1], 1);
    // The middle draw lands on the clamped bias, so this mark shows the bias at any spread.
    const double yb = 204 - 176 * xt8Shape(0.5, spread, bias);
    k.line(224, yb, 231, yb, pal[2], 2);
    int shown = 0;
    for (size_t i = d->hist.size(); i-- > 0 && shown < 24;) {
      const xt8Ev& e = d->hist[i];
      // Skips steps still to come and the current one, which has its own larger dot; up to 24
      // older ones are drawn.
      if (e.T > now || &e == cur) continue;
      k.dot(232 + 176 * e.u, 204 - 176 * e.v, 1.5, pal[9]);
      shown++;
    }
  }
  // The current step climbing to the curve and across to the lane.
  const double L = 432;
  {
    const double X = 232 + 176 * cur->u, Y = 204 - 176 * cur->v;
    // The first half of g climbs to the curve and the second crosses to the box's edge: g = 0.25
    // is half way up, g = 0.75 half way across. The link to the lane appears only once the
    // crossing is done.
    const double a = std::clamp(2 * g, 0.0, 1.0), b = std::clamp(2 * g - 1, 0.0, 1.0);
    k.line(X, 204, X, 204 + (Y - 204) * a, pal[9], 1);
    if (b > 0) k.line(X, Y, X + (408 - X) * b, Y, pal[9], 1);
    if (b >= 1) {
      // Slanted because the scales differ: the box's height spans Lo to Hi, while the lane spans
      // 36 to 96. An octave jump then shows as an upright stroke from n0 to the note played.
      k.line(408, Y, L - 4, yOf(cur->n0), pal[5], 1);
      if (cur->jump) k.line(L - 4, yOf(cur->n0), L - 4, yOf(cur->n), pal[5], 2);
    }
    const ui::pt e = b > 0 ? ui::pt{X + (408 - X) * b, Y} : ui::pt{X, 204 + (Y - 204) * a};
    k.dot(e.x, e.y, 3, cur == snd ? pal[3] : pal[5]);
  }

  // The pitch lane.
  for (int p = 36; p <= 96; p++) {
    if (p % 12 == 0)
      k.line(L, yOf(p), L + 12, yOf(p), pal[9], 1);
    else
      k.line(L, yOf(p), L + 4, yOf(p), pal[8], 1);
  }
  for (int p : {48, 60, 72, 84, 96}) ui::kitText(c, xt8Name(p), pal[8], L + 16, yOf(p) + 4);
  // These two lines tie the box's top and bottom to the ends of the range.
  k.line(408, 28, L - 6, yOf(S.Hi), pal[8], 1);
  k.line(408, 204, L - 6, yOf(S.Lo), pal[8], 1);
  k.line(L - 4, yOf(S.Hi), L - 4, yOf(S.Lo), pal[5], 2);
  k.line(L - 10, yOf(S.Hi), L + 2, yOf(S.Hi), pal[5], 2);
  k.line(L - 10, yOf(S.Lo), L + 2, yOf(S.Lo), pal[5], 2);
  if (snd) k.line(L, yOf(snd->n), L + 14, yOf(snd->n), pal[3], 2);

  // The rows.
  for (int r = 0; r < 4; r++) {
    const double Sy = 28 + 44.0 * r, U = Sy + 20, V = 560;
    const bool rnd = isRandom(rows[r].name);
    k.line(488, Sy + 42, 632, Sy + 42, pal[4], 1);
    ui::kitText(c, rows[r].name, rnd ? pal[5] : pal[9], 488, Sy + 16);
    ui::kitText(c, rnd ? rows[r].src : "fixed", pal[8], 488, Sy + 32);
    for (size_t b = 0; b < rows[r].bits.size(); b++) {
      const double bx = 536 + 8.0 * double(b), by = Sy + 12;
      if (!rnd)
        k.circ(bx, by, 2.5, pal[4], 1);
      else if (cur->bits[rows[r].bits[b]])
        k.dot(bx, by, 3, pal[5]);
      else
        k.circ(bx, by, 2.5, pal[9], 1);
    }
    // The rows show the current step, so they take the sounding colour only when that step is the
    // one sounding, not while an older long note rings on.
    const std::string vc = cur == snd ? pal[3] : rnd ? pal[5] : pal[8];
    if (r == 0) {
      k.line(V, U, V + 72, U, pal[4], 1);
      k.line(V, U, V + 72 * cur->vel, U, vc, 2);
    } else if (r == 1) {
      for (int t = 0; t < 4; t++) k.line(V + 18 * t, U - 4, V + 18 * t, U + 4, pal[8], 1);
      // 18 pixels a step, so the longest length of 3 ends on the last tick.
      k.line(V, U, V + 18 * cur->steps, U, vc, 2);
    } else if (r == 2) {
      k.line(V + 4, U, V + 68, U, pal[4], 1);
      k.line(V + 36, U - 6, V + 36, U + 6, pal[8], 1);
      // The offset is at most a quarter step either way, which makes 30 pixels left for early and
      // right for late.
      k.line(V + 36 + 4 * cur->m * 30, U - 8, V + 36 + 4 * cur->m * 30, U + 8, vc, 2);
    } else {
      k.line(V, U + 6, V + 20, U + 6, pal[8], 1);
      if (cur->jump) {
        k.line(V + 32, U + 6, V + 32, U - 8, vc, 2);
        k.pts({{V + 28, U - 4}, {V + 32, U - 8}, {V + 36, U - 4}}, vc, 2);
        ui::kitText(c, "+12", vc, V + 42, U + 4);
      }
    }
  }

  // The tape: the present at its left edge, 12 pixels a step.
  const double t0 = 648, t1 = W - 16;
  if (t1 > t0) {
    k.rr(t0, 28, t1 - t0, 176, 2, pal[4], "", 1);
    // The part of the current step that has passed. It slides the tape smoothly between steps: one
    // from 3 steps ago, half way through the current one, is at 648 + 12 * 3.5 = 690.
    const double ph = dur > 0 ? (now - cur->T) / dur : 0;
    // Marks every step whose number is a multiple of the loop length, over the last 24 steps.
    for (int64_t cc = cur->k; cc > cur->k - 24; cc--) {
      if (S.Len <= 0 || cc % S.Len != 0) continue;
      const double x = t0 + 12 * (double(cur->k - cc) + ph);
      if (x >= t0 && x <= t1) k.line(x, 28, x, 204, pal[4], 1);
    }
    for (auto& e : d->hist) {
      if (e.T > now) continue;
      const double base = t0 + 12 * (double(cur->k - e.k) + ph);
      // Time runs to the right into the past, so a late note lies further left. It stays off the
      // tape until its own start has come.
      const double x = base - 12 * e.m;
      if (e.gate) {
        if (!(x >= t0 && x <= t1)) continue;
        const std::string col = &e == snd ? pal[3] : !e.play ? pal[8] : &e == cur ? pal[5] : pal[9];
        // The note reaches left toward the present and is cut at the edge, so a long one seems to
        // grow while it sounds. The 2 pixels leave a gap before a note that follows directly.
        k.line(std::max(t0, x - 12 * e.steps + 2), yOf(e.n), x, yOf(e.n), col, 2);
        k.line(x, yOf(e.n) - 2 - 8 * e.vel, x, yOf(e.n), col, 1);
      } else if (base >= t0 && base <= t1) {
        k.dot(base, yOf(e.n), 1, pal[8]);
      }
    }
  }

  ui::kitText(c, "spread", pal[1], 232, 220);
  ui::kitText(c, "bias", pal[2], 408, 220, "right");
  ui::kitText(c, "chance " + num(100 * chance) + "%", pal[9], 648, 220);
  // Drawn last so that it lies over everything else, and left out during a drag.
  if (hover && !drag)
    if (auto h = hit(hx, hy)) {
      auto [t, col] = tip(*h);
      if (!t.empty()) k.tag(hx + 12, hy - 14, t, col);
    }
}

}  // namespace

void xt8Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xt8Dev> d) {
  auto p = std::make_shared<xt8View>();
  p->d = std::move(d);
  p->host = &h;
  devices::fxShellCfg cf;
  cf.code = "xt-8";
  cf.label = "tumble";
  // The tips and the widths go by position, in the order the engine lists its parameters: change,
  // spread, bias, chance.
  cf.tips.assign(xt8Tips, xt8Tips + 4);
  cf.widths = {120, 104, 72, 96};
  cf.bypTip = "bypass: play the incoming notes straight";
  noteShell(h, in, p, cf);
  devices::stageEvents(p);
  // Does nothing when called; like the layout function from noteShell, it holds a share of the
  // view.
  in.draw = [p] {};
}

}  // namespace notes
