// The wavetable synth's panel: controls and their value texts, the layout pass, the painters of
// the oscillator, filter, envelope, LFO, effects and modulation views, and pointer editing.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "devices/helpers.h"
#include "builtin/synths/wavetable_device.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace synths {

namespace {

constexpr double pi = std::numbers::pi;
// Fixed levels stand in for random draws, so the picture stays the same from one repaint to the
// next. The LFO view reads them as the held level of each eighth of the graph, and the reverb icon
// uses them to scale its bars.
const double randRow[8] = {.2, .9, .5, .7, .1, .6, .35, .8};

// The argument order matters for NaN: std::max(lo, x) yields lo when the comparison fails, so a
// NaN comes out as lo and not as NaN.
double clampF(double x, double lo, double hi) { return std::min(hi, std::max(lo, x)); }
// Halves go towards positive infinity, unlike std::round: -2.5 gives -2 here, where std::round
// gives -3.
double jsRound(double x) { return std::floor(x + .5); }
const std::string& P(int i) { return ui::pal[size_t(i)]; }

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}
std::string whole(double v) { return fixed(v, 0); }

// The right and bottom edges are excluded, so of two touching areas, such as the table steppers at
// 48..64 and 64..104, just one claims a point on the shared edge.
bool inR(const ui::Rect& r, double x, double y) { return x >= r.X && x < r.X + r.W && y >= r.Y && y < r.Y + r.H; }

ui::Font kitFont() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }

}  // namespace

// ---- value texts ----

std::string xzFrameText(double v) { return "frame " + whole(1 + jsRound(63 * v)); }
std::string xzOctText(int oct) { return (oct > 0 ? "+" : "") + std::to_string(oct); }
std::string xzVoicesText(int uni) { return uni < 2 ? "1 voice" : std::to_string(uni) + " voices"; }
// The power of 1.5 gives finer control at the low end: .5 reads 21 ct, 1 reads 60 ct. The inner
// max keeps a negative value from turning into NaN in pow.
std::string xzCentsText(double v) { return whole(jsRound(60 * std::pow(std::max(0.0, v), 1.5))) + " ct"; }
std::string xzPctText(double v) { return whole(jsRound(100 * v)) + "%"; }
// Maps 0..1 logarithmically onto 20 Hz to 20 kHz, the same law the filter graph uses for its x
// axis: 0 reads "20", .5 reads "632" and 1 reads "20k".
std::string xzFreqText(double v) {
  double f = 20 * std::pow(1000.0, v);
  if (f >= 10000) return whole(jsRound(f / 1000)) + "k";
  if (f >= 1000) return fixed(f / 1000, 1) + "k";
  return whole(jsRound(f));
}
std::string xzRateText(double v, bool sync) {
  if (sync) return xzSync[xzSyncRow(v)].label;
  double hz = .05 * std::pow(400.0, v);
  return fixed(hz, hz < 1 ? 2 : 1) + " hz";
}

// ---- controls ----

xzCtl* xz2Dev::ctl(const std::string& key) {
  // The result points at the list's own element, and the quick labels and drags hold on to it.
  // Adding controls after buildPanel has handed out these pointers could leave them dangling.
  for (auto& c : ctls)
    if (c.key == key) return &c;
  // buildPanel and layoutPanel dereference the result without a test, so a key they name must have
  // been registered first.
  return nullptr;
}

// Registers the controls first, then ties the quick labels to four of them, then attaches the
// stage's listeners and painter. It needs the shell, at least one preset and self to be in place,
// and a second call would register the controls twice.
void xz2Dev::buildPanel() {
  // Times run logarithmically from .001 to 10 seconds, so the middle of the range is .1 s.
  auto timeT = [](double v) { return devices::secsText(.001 * std::pow(10000.0, v)); };
  auto plain = [this](const std::string& key, const std::string& lab, int col, bool dst,
                      std::function<std::string(double)> fmt) {
    xzCtl c;
    c.key = key, c.lab = lab, c.col = col, c.dst = dst;
    // The field is looked up by key at each call and no pointer is kept, so the control follows
    // whatever cur holds at that moment. The key must name a field, because the result is
    // dereferenced untested.
    c.get = [this, key] { return *xzField(cur, key); };
    c.set = [this, key](double v) { *xzField(cur, key) = clampF(v, 0, 1); };
    c.fmt = std::move(fmt);
    ctls.push_back(std::move(c));
  };
  for (int o = 0; o < 2; o++) {
    std::string p = o ? "b." : "a.";
    int col = o;
    auto osc = [this, o]() -> xzOsc& { return o ? cur.B : cur.A; };
    plain(p + "pos", "pos", col, true, xzFrameText);
    xzCtl oc;
    oc.key = p + "oct", oc.lab = "oct", oc.col = col;
    // Octaves -3..3 sit on sixths of the 0..1 range, and get and set are exact inverses at those
    // steps: octave 1 reads 4/6, and setting 4/6 rounds back to 4 - 3 = 1.
    oc.get = [osc] { return (osc().Oct + 3) / 6.0; };
    oc.set = [osc](double v) { osc().Oct = -3 + int(jsRound(6 * clampF(v, 0, 1))); };
    oc.fmt = [osc](double) { return xzOctText(osc().Oct); };
    ctls.push_back(oc);
    xzCtl uc;
    uc.key = p + "uni", uc.lab = "uni", uc.col = col;
    // One to five voices sit on quarters: 0 is one voice, .25 is two and 1 is five.
    uc.get = [osc] { return (osc().Uni - 1) / 4.0; };
    uc.set = [osc](double v) { osc().Uni = 1 + int(jsRound(4 * clampF(v, 0, 1))); };
    uc.fmt = [osc](double) { return xzVoicesText(osc().Uni); };
    ctls.push_back(uc);
    plain(p + "det", "det", col, true, xzCentsText);
    plain(p + "lvl", "lvl", col, true, xzPctText);
  }
  plain("f.cut", "cut", 2, true, xzFreqText);
  plain("f.res", "res", 2, true, xzPctText);
  plain("f.drv", "drv", 2, true, xzPctText);
  plain("f.key", "key", 2, false, xzPctText);
  for (int e = 0; e < 2; e++) {
    std::string p = e ? "e2." : "e1.";
    int col = e ? 3 : 2;
    plain(p + "a", "a", col, false, timeT);
    plain(p + "d", "d", col, false, timeT);
    plain(p + "s", "s", col, false, xzPctText);
    plain(p + "r", "r", col, false, timeT);
  }
  for (int l = 0; l < 2; l++) {
    std::string p = l ? "l2." : "l1.";
    auto lfo = [this, l]() -> xzLfo& { return l ? cur.L2 : cur.L1; };
    // Sync is read when the text is made, so the rate's label changes between divisions and hz as
    // soon as the sync switch flips.
    plain(p + "rate", "rate", 3, false, [lfo](double v) { return xzRateText(v, lfo().Sync); });
    xzCtl sc;
    sc.key = p + "shape", sc.lab = "shape", sc.col = 3, sc.toggle = true;
    sc.get = [lfo] { return lfo().Shape / 5.0; };
    sc.set = [lfo](double v) { lfo().Shape = int(jsRound(5 * clampF(v, 0, 1))); };
    sc.cycle = [lfo] { lfo().Shape = (lfo().Shape + 1) % 6; };
    sc.fmt = [lfo](double) {
      int s = lfo().Shape;
      // A shape outside 0..5 shows the last name, which keeps the table read in range.
      return std::string(xzShapeNames[s >= 0 && s <= 5 ? s : 5]);
    };
    ctls.push_back(sc);
    // The stored closures copy lfo, f and the two text pointers, since this helper ends with the
    // loop pass. The texts must therefore be literals or otherwise outlive the panel.
    auto sw = [&](const std::string& key, const std::string& lab, bool xzLfo::*f, const char* on, const char* off) {
      xzCtl c;
      c.key = key, c.lab = lab, c.col = 3, c.toggle = true;
      c.get = [lfo, f] { return lfo().*f ? 1.0 : 0.0; };
      c.set = [lfo, f](double v) { lfo().*f = v >= .5; };
      c.cycle = [lfo, f] { lfo().*f = !(lfo().*f); };
      c.fmt = [lfo, f, on, off](double) { return std::string(lfo().*f ? on : off); };
      ctls.push_back(c);
    };
    sw(p + "sync", "sync", &xzLfo::Sync, "beat", "free");
    sw(p + "trig", "start", &xzLfo::Trig, "note", "run");
  }
  plain("fx.drive", "drive", 5, false, xzPctText);
  plain("fx.chorus", "chorus", 5, false, xzPctText);
  plain("fx.delay", "delay", 5, false, xzPctText);
  plain("fx.reverb", "reverb", 5, false, xzPctText);

  // The quick labels of the bar follow four controls; their double-click value is the first
  // built-in sound's.
  const char* quick[4][2] = {{"a.pos", "a pos"}, {"b.pos", "b pos"}, {"f.cut", "cut"}, {"l1.rate", "lfo"}};
  xzS first = presets[0].s;
  for (int i = 0; i < 4 && i < int(sh->vals.size()); i++) {
    std::string key = quick[i][0], name = quick[i][1];
    xzCtl* c = ctl(key);
    sh->vals[size_t(i)]->Fn = [c, name] { return name + " " + c->fmt(c->get()); };
    ui::bindDrag(*sh->vals[size_t(i)], scaleF, [c] { return c->get(); },
                 [this, c](double v) {
                   c->set(v);
                   mark();
                 },
                 *xzField(first, key), .01);
  }

  ui::El* st = sh->stage.get();
  st->Listen("pointerdown", [this](ui::Ev& e) { ui::safely([&] { press(e); }); });
  st->Listen("pointermove", [this](ui::Ev& e) { ui::safely([&] { move(e); }); });
  st->Listen("pointerup", [this](ui::Ev& e) { ui::safely([&] { up(e); }); });
  st->Listen("pointercancel", [this](ui::Ev& e) { ui::safely([&] { up(e); }); });
  st->Listen("wheel", [this](ui::Ev& e) { ui::safely([&] { wheel(e); }); });
  st->Listen("dblclick", [this](ui::Ev& e) { ui::safely([&] { dbl(e); }); });
  // The painter holds a weak pointer, so the canvas does not keep the device alive and paints
  // nothing once it is gone. An empty self at this point would leave the panel blank for good.
  std::weak_ptr<xz2Dev> w = self;
  sh->cv->Paint = [w](ui::Ctx& c, ui::El&) {
    auto d = w.lock();
    if (!d) return;
    d->sh->hero.begin(c);
    d->paintOn(c);
  };
}

// ---- layout ----

void xz2Dev::layoutPanel(double W, double H) {
  // Remembering the size lets paintOn run this pass just when the canvas changes, and lets a tab
  // click run it again at the same size.
  lw = W, lh = H;
  // Controls of the envelope and LFO that are not selected keep an empty rectangle, which makes
  // both the painter and ctlAt skip them. Without this reset, a tab change would leave two sets of
  // controls on the same spots.
  for (auto& c : ctls) c.r.reset();
  hits.clear();
  handles.clear();
  reg.clear();
  double ow = (W - 16) / 2;
  reg["a"] = {0, 0, ow, 184};
  reg["b"] = {ow + 16, 0, ow, 184};
  for (int o = 0; o < 2; o++) {
    std::string n = o ? "b" : "a";
    ui::Rect r = reg[n];
    // The 148 taken off the width is a 12 margin, the 124 that holds the control column with its
    // own margin, and a 12 gap between view and controls.
    reg[n + "v"] = {r.X + 12, r.Y + 32, r.W - 148, r.H - 44};
    const char* ends[5] = {".pos", ".oct", ".uni", ".det", ".lvl"};
    for (int j = 0; j < 5; j++) ctl(n + ends[j])->r = ui::Rect{r.X + r.W - 124, r.Y + 32 + 30.0 * j, 112, 28};
    auto stepT = [this, o](int s) {
      return [this, o, s] {
        pushBack();
        xzOsc& osc = o ? cur.B : cur.A;
        const auto& names = xzTableNames();
        auto it = std::find(names.begin(), names.end(), osc.Tab);
        int i = it == names.end() ? 0 : int(it - names.begin());
        // Adding 8 before the remainder keeps a step back from entry 0 positive: (0 - 1 + 8) % 8
        // is 7, the last table. It relies on the name list having at least eight entries. A table
        // name that is not found counts as entry 0.
        osc.Tab = names[size_t((i + s + 8) % 8)];
        mark();
      };
    };
    hits.push_back({{r.X + 48, r.Y + 6, 16, 20}, stepT(-1)});
    hits.push_back({{r.X + 64, r.Y + 6, 40, 20}, stepT(1)});
    hits.push_back({{r.X + 104, r.Y + 6, 16, 20}, stepT(1)});
  }
  // Four equal sections share the width with three gaps of 16: a width of 1016 gives 242 each,
  // starting at 0, 258, 516 and 774.
  double S = (W - 48) / 4;
  const char* secs[4] = {"f", "e", "l", "x"};
  for (int j = 0; j < 4; j++) reg[secs[j]] = {j * (S + 16), 200, S, 192};
  for (const char* n : {"f", "e", "l"}) {
    ui::Rect r = reg[n];
    reg[std::string(n) + "g"] = {r.X + 12, r.Y + 32, r.W - 24, 64};
  }
  auto grid = [this](const std::string& sec, const std::vector<std::string>& keys) {
    ui::Rect r = reg[sec];
    // Two columns, two 12 margins and a 16 gap fill the section exactly: a width of 242 gives
    // cells of 101. Keys fill row by row, so key 3 lands in the second column of the second row.
    double cw = (r.W - 40) / 2, q = cw + 16;
    for (size_t k = 0; k < keys.size(); k++)
      ctl(keys[k])->r = ui::Rect{r.X + 12 + double(k % 2) * q, r.Y + 108 + 40 * double(k / 2), cw, 28};
  };
  grid("f", {"f.cut", "f.res", "f.drv", "f.key"});
  // The selected prefix decides which envelope's controls get a rectangle, and so which can be
  // seen and edited; the LFO line below works the same way.
  grid("e", {selEnv + ".a", selEnv + ".d", selEnv + ".s", selEnv + ".r"});
  grid("l", {selLfo + ".rate", selLfo + ".shape", selLfo + ".sync", selLfo + ".trig"});
  ui::Rect x = reg["x"];
  const char* fxk[4] = {"fx.drive", "fx.chorus", "fx.delay", "fx.reverb"};
  for (int k = 0; k < 4; k++) ctl(fxk[k])->r = ui::Rect{x.X + 12, x.Y + 32 + 38.0 * k, x.W - 72, 28};
  ui::Rect f = reg["f"], e = reg["e"], l = reg["l"];
  hits.push_back({{f.X + f.W - 52, f.Y + 6, 44, 20}, [this] {
                    pushBack();
                    cur.F.Mode = (cur.F.Mode + 1) % 3;
                    // In C++ the remainder keeps the sign of the dividend, so a stored mode of -5
                    // would give -1; this brings it back to the first mode.
                    if (cur.F.Mode < 0) cur.F.Mode = 0;
                    mark();
                  }});
  // Switching tabs changes the view and not the sound, so there is no pushBack or mark here. The
  // new layout pass is what moves the controls over.
  auto tab = [this](std::string* sel, const char* v) {
    return [this, sel, v] {
      *sel = v;
      layoutPanel(lw, lh);
    };
  };
  hits.push_back({{e.X + 10, e.Y + 6, 38, 20}, tab(&selEnv, "e1")});
  hits.push_back({{e.X + 62, e.Y + 6, 38, 20}, tab(&selEnv, "e2")});
  hits.push_back({{l.X + 10, l.Y + 6, 38, 20}, tab(&selLfo, "l1")});
  hits.push_back({{l.X + 74, l.Y + 6, 38, 20}, tab(&selLfo, "l2")});
  // The dots sit just past the tab areas: a 9 px grab radius around 110 starts at 101, and the
  // second envelope tab ends at 100. Widening a tab or the radius would make the two compete, and
  // press gives dots the first turn.
  handles.push_back({e.X + 110, e.Y + 16, "e2"});
  handles.push_back({l.X + 58, l.Y + 16, "l1"});
  handles.push_back({l.X + 122, l.Y + 16, "l2"});
  // The strip is 40 high; at y 404 it ends on the canvas's last row.
  reg["m"] = {0, 404, W, 40};
}

// ---- live values ----

double xz2Dev::live(const std::string& key) {
  // Computes the value a destination has right now: the stored value plus each matching route's
  // amount times its source's current level. The clamp comes last so that opposite routes can
  // cancel: .8 with +.5 and -.4 at full level gives .9, whereas clamping on the way would give .6.
  double* f = xzField(cur, key);
  double v = f ? *f : 0;
  for (const auto& r : cur.Mods) {
    if (r.D != key) continue;
    // An unknown source has a negative index; raising it to 0 keeps the array read in range.
    int s = std::max(0, xzSrcIndex(r.S));
    v += vis.src[size_t(s)] * r.A;
  }
  return clampF(v, 0, 1);
}

xzCtl* xz2Dev::ctlAt(double x, double y) {
  // The grab area is the rectangle grown by 4 sideways and 2 up and down, the same box paintOn
  // outlines as a drop target. Oscillator rows are 30 apart and 32 high with the margin, so they
  // overlap by 2 px, and there the earlier, upper control wins.
  for (auto& c : ctls) {
    if (!c.r) continue;
    const ui::Rect& r = *c.r;
    if (x >= r.X - 4 && x < r.X + r.W + 4 && y >= r.Y - 2 && y < r.Y + r.H + 2) return &c;
  }
  return nullptr;
}

// ---- painting ----

namespace {

struct pen {
  ui::Ctx& c;
  void fill(double x, double y, double w, double h, const std::string& col) {
    c.FillStyle = col;
    c.FillRect(x, y, w, h);
  }
  void outline(const ui::Rect& r) { c.box("", P(4), r.X, r.Y, r.W, r.H, 2); }
  void line(const std::vector<ui::pt>& p, const std::string& col, double w) {
    c.LineWidth = w;
    c.LineJoin = "round";
    c.LineCap = "butt";
    c.StrokeStyle = col;
    c.strokePoly(p, false, col);
  }
  // Colours come as pointers so that the fill or the ring can be left out by passing null.
  void dot(double x, double y, double r, const std::string* fillC, const std::string* strokeC) {
    if (fillC) c.circleFill(*fillC, x, y, r);
    if (strokeC) c.circleStroke(*strokeC, x, y, r, 1);
  }
  void text(const std::string& s, const std::string& col, double x, double y, const std::string& al = "left") {
    ui::kitText(c, s, col, x, y, al);
  }
  void poly(const std::vector<ui::pt>& p, const std::string& col) {
    ui::rgba k = ui::parseColor(col);
    c.fillPoly(p, k.r, k.g, k.b, k.a);
  }
};

}  // namespace

void xz2Dev::paintOn(ui::Ctx& c) {
  double W = sh->hero.w, H = sh->hero.h;
  // Layout must be current before anything below reads reg or a control's rectangle, so a size
  // change is handled first.
  if (W != lw || H != lh) layoutPanel(W, H);
  pen g{c};
  bool snd = sounding();

  // oscillator views
  for (int o = 0; o < 2; o++) {
    std::string n = o ? "b" : "a";
    const std::string& col = P(o);
    ui::Rect r = reg[n], v = reg[n + "v"];
    xzOsc& osc = o ? cur.B : cur.A;
    g.outline(r);
    g.text("osc " + n, col, r.X + 12, r.Y + 20);
    g.text("<", P(9), r.X + 52, r.Y + 20);
    g.text(osc.Tab, P(6), r.X + 84, r.Y + 20, "center");
    g.text(">", P(9), r.X + 108, r.Y + 20);
    const auto* fr = disp[o];
    // Without a full set of 64 frames just the header is shown, because the code below indexes up
    // to frame 63.
    if (!fr || fr->size() < 64) continue;
    double S = 63 * clampF(osc.Pos, 0, 1);
    if (snd) S = 63 * live(n + ".pos");
    // The number changes colour once modulation has moved it by more than half a frame: a stored
    // .5 is 31.5, and a live .52 is 32.76, so it counts as modulated.
    bool modded = snd && std::fabs(S - 63 * osc.Pos) > .5;
    g.text("frame " + whole(jsRound(S) + 1) + "/64", modded ? P(3) : P(9), v.X + v.W, r.Y + 20, "right");
    // D and R are how far the rearmost frame shifts right and up, A is the wave's height either
    // way and B the front frame's centre line. They are chosen to leave 4 px above and below: at a
    // height of 140, A is 36.6, R 58.8 and B 99.4, so the extremes are 4 and 136.
    double D = std::min(96.0, .3 * v.W), A = .58 * v.H / 2 - 4, B = v.Y + v.H - A - 4, R = .42 * v.H;
    double Lf = v.W - D - 8;
    g.line({{v.X + 2, B + A}, {v.X + 2 + D, B - R + A}}, P(8), 1);
    auto frame = [&](const float* smp, const std::string& k, double lwid, double idx) {
      double ox = v.X + 8 + D * idx / 63, oy = B - R * idx / 63;
      // One buffer for every frame: the 128 points, closed below the wave for the fill that
      // hides the frames behind, then stroked without the closing points.
      pts.clear();
      for (int i = 0; i < 128; i++) pts.push_back({ox + Lf * i / 127, oy - A * smp[i]});
      pts.push_back({ox + Lf, oy + A + 3});
      pts.push_back({ox, oy + A + 3});
      g.poly(pts, P(7));
      pts.resize(128);
      g.line(pts, k, lwid);
    };
    std::array<float, 128> curF{};
    // The shown wave blends the two neighbouring frames: S of 31.5 mixes 31 and 32 half and half.
    // At S of 63 there is no next frame, so f1 stays at 63.
    int f0 = int(std::floor(S)), f1 = std::min(f0 + 1, 63);
    double t = S - f0;
    for (int i = 0; i < 128; i++)
      curF[size_t(i)] = float((*fr)[size_t(f0)][size_t(i)] + t * ((*fr)[size_t(f1)][size_t(i)] - (*fr)[size_t(f0)][size_t(i)]));
    bool done = false;
    // Every third frame is painted from back to front, and the current wave goes in at its own
    // depth so that nearer frames cover it. With S at 31.5 it comes after 33 and before 30.
    for (int k = 63; k >= 0; k -= 3) {
      if (!done && S > k) {
        frame(curF.data(), col, 1.5, S);
        done = true;
      }
      frame((*fr)[size_t(k)].data(), P(8), 1, k);
    }
    // At S of 0 no k is smaller, so the loop has not drawn the wave and it goes on top here.
    if (!done) frame(curF.data(), col, 1.5, S);
    double p = clampF(osc.Pos, 0, 1);
    // The ring marks the stored position and the solid dot the live one, so they part just while
    // modulation moves it.
    g.dot(v.X + 2 + D * p, B - R * p + A, 3, &P(7), &P(9));
    g.dot(v.X + 2 + D * S / 63, B - R * S / 63 + A, 3, &col, nullptr);
  }

  // filter
  {
    ui::Rect r = reg["f"], gr = reg["fg"];
    static const char* modes[3] = {"low", "band", "high"};
    int mode = cur.F.Mode >= 0 && cur.F.Mode <= 2 ? cur.F.Mode : 0;
    g.outline(r);
    g.text("filter", P(2), r.X + 12, r.Y + 20);
    g.text(modes[mode], P(6), r.X + r.W - 12, r.Y + 20, "right");
    for (double f : {100.0, 1000.0, 10000.0})
      g.fill(jsRound(gr.X + gr.W * std::log(f / 20) / std::log(1000.0)), gr.Y, 1, gr.H, P(4));
    g.fill(gr.X, gr.Y + gr.H, gr.W, 1, P(8));
    auto curve = [&](double cut, double res, const std::string& col, double w) {
      // The damping k falls from 2 to .04 as resonance goes from 0 to 1. Since it does not reach
      // 0, neither does d, and the divisions below hold. At the cutoff the low output is 1/k,
      // which is .5 or about -6 dB without resonance.
      double fc = 20 * std::pow(1000.0, cut), k = 2 - 1.96 * res;
      pts.clear();
      for (double px = 0; px <= gr.W; px += 2) {
        double f = 20 * std::pow(1000.0, px / gr.W), u = f / fc;
        double d = std::sqrt((1 - u * u) * (1 - u * u) + (u * k) * (u * k));
        // The band output is v1, whose gain u/d peaks at 1/k: the picture shows what is heard,
        // not the curve normalised to 0 dB.
        double m = mode == 1 ? u / d : mode == 2 ? u * u / d : 1 / d;
        double L = 20 * std::log10(m + 1e-9);
        // The graph spans 54 dB, from +18 at the top to -36 at the bottom, so 0 dB lies a third of
        // the way down. Taller peaks are cut off at the top edge.
        pts.push_back({gr.X + px, gr.Y + gr.H * clampF((18 - L) / 54, 0, 1)});
      }
      g.line(pts, col, w);
    };
    bool modF = false;
    for (auto& m : cur.Mods) modF |= m.D == "f.cut" || m.D == "f.res";
    // The stored curve appears as a faint reference when a route may pull the live one away from
    // it.
    if (snd && modF) curve(cur.F.Cut, cur.F.Res, P(9), 1);
    if (snd) curve(live("f.cut"), live("f.res"), P(6), 1.5);
    else curve(cur.F.Cut, cur.F.Res, P(6), 1.5);
    g.dot(gr.X + gr.W * cur.F.Cut, gr.Y + gr.H * (1 - cur.F.Res), 4, &P(7), &P(6));
  }

  // envelope
  {
    ui::Rect r = reg["e"], gr = reg["eg"];
    bool two = selEnv == "e2";
    const std::string& col = P(two ? 3 : 2);
    xzEnv& e = two ? cur.E2 : cur.E1;
    g.outline(r);
    g.text("env 1", two ? P(9) : col, r.X + 12, r.Y + 20);
    g.text("env 2", two ? col : P(9), r.X + 64, r.Y + 20);
    // Attack, decay and release can each take .27 of the width and the sustain stretch takes .19,
    // which adds up to exactly 1 at the longest settings. envGeom repeats these figures for
    // dragging, so change both together or the corners will not be where the pointer looks for
    // them.
    double U = .27 * gr.W;
    ui::pt p0{gr.X, gr.Y + gr.H}, p1{gr.X + U * e.A, gr.Y};
    ui::pt p2{p1.x + U * e.D, gr.Y + gr.H * (1 - e.S)}, p3{p2.x + .19 * gr.W, p2.y}, p4{p3.x + U * e.R, gr.Y + gr.H};
    g.fill(gr.X, gr.Y + gr.H, gr.W, 1, P(8));
    g.line({p0, p1, p2, p3, p4}, col, 1.5);
    for (auto& q : {p1, p2, p4}) g.dot(q.x, q.y, 3, &P(7), &col);
    for (int i = 0; i < vis.n && i < 20; i++) {
      const auto& vr = vis.vs[size_t(i)];
      int st = int(two ? vr[2] : vr[0]);
      double l = two ? vr[3] : vr[1], x;
      // The dot's x is worked out from the voice's level, not from elapsed time, so it rides on
      // the drawn line. In decay with sustain .5, a level of .75 lies halfway. The small 1e-6 and
      // .05 terms keep the divisions valid when sustain is 1 or 0.
      if (st == 0) x = gr.X + (p1.x - gr.X) * l;
      else if (st == 1) x = p1.x + (p2.x - p1.x) * clampF((1 - l) / (1 - e.S + 1e-6), 0, 1);
      else if (st == 2) x = (p2.x + p3.x) / 2;
      else x = p3.x + (p4.x - p3.x) * (1 - clampF(l / std::max(e.S, .05), 0, 1));
      g.dot(x, gr.Y + gr.H - gr.H * l, 2.5, &col, nullptr);
    }
  }

  // LFO
  {
    ui::Rect r = reg["l"], gr = reg["lg"];
    int i = selLfo == "l2" ? 1 : 0;
    xzLfo& l = i ? cur.L2 : cur.L1;
    g.outline(r);
    g.text("lfo 1", i ? P(9) : P(3), r.X + 12, r.Y + 20);
    g.text("lfo 2", i ? P(3) : P(9), r.X + 76, r.Y + 20);
    g.fill(gr.X, gr.Y + gr.H, gr.W, 1, P(8));
    pts.clear();
    for (double px = 0; px <= gr.W; px += 1) {
      // At the right edge px / gr.W reaches 1, so the phase is held just below a full cycle.
      double ph = std::min(px / gr.W, .9999);
      // The remainder keeps the index in range at the right edge, where 8 * px / gr.W is 8.
      double held = randRow[int(std::floor(8 * px / gr.W)) % 8];
      pts.push_back({gr.X + px, gr.Y + gr.H - gr.H * xzLfoV(l.Shape, ph, held)});
    }
    g.line(pts, P(3), 1.5);
    double x = gr.X + gr.W * vis.ph[size_t(i)];
    g.fill(jsRound(x), gr.Y, 1, gr.H, P(8));
    // The sources' level array has LFO 1 in slot 1 and LFO 2 in slot 2, hence the offset by one.
    g.dot(x, gr.Y + gr.H - gr.H * vis.src[size_t(i) + 1], 3.5, &P(3), nullptr);
  }

  // effects
  {
    ui::Rect r = reg["x"];
    g.outline(r);
    g.text("fx", P(5), r.X + 12, r.Y + 20);
    double am[4] = {cur.Fx.Drive, cur.Fx.Chorus, cur.Fx.Delay, cur.Fx.Reverb};
    for (int k = 0; k < 4; k++) {
      double a = clampF(am[k], 0, 1);
      const std::string& col = a > .01 ? P(5) : P(9);
      double ry = r.Y + 32 + 38 * k, px = r.X + r.W - 44, my = ry + 12, by = ry + 22;
      pts.clear();
      if (k == 0) {
        double gg = 1 + 8 * a;
        // Dividing by tanh(gg) pins both ends at 10 px from the centre, so more drive bends the
        // curve without changing its height.
        for (int s = 0; s <= 32; s += 2) pts.push_back({px + s, my - 10 * std::tanh((s / 16.0 - 1) * gg) / std::tanh(gg)});
        g.line(pts, col, 1);
      } else if (k == 1) {
        for (double o : {0.0, 3 * a}) {
          pts.clear();
          for (int s = 0; s <= 32; s += 2) pts.push_back({px + s, my - 8 * std::sin(2 * pi * s / 32 + o)});
          g.line(pts, col, 1);
        }
      } else if (k == 2) {
        for (int j = 0; j < 5; j++) {
          // Bars shrink by .9 * a: at .5 they are 20, 9, 4.05, 1.82 and .82, and the last is
          // dropped for being under a pixel. At 0 just the first remains, because pow(0, 0) is 1.
          double hj = 20 * std::pow(.9 * a, j);
          if (hj >= 1) g.fill(px + 8 * j, by - hj, 1, hj, col);
        }
      } else {
        double T = 2 + 30 * a;
        for (int j = 0; j <= 30; j += 2) {
          double hj = 20 * std::exp(-j / T) * randRow[(j / 2) % 8];
          if (hj >= 1) g.fill(px + j, by - hj, 1, hj, col);
        }
      }
    }
  }

  // modulation strip
  {
    ui::Rect m = reg["m"];
    g.outline(m);
    g.text("mod", P(3), m.X + 12, m.Y + 24);
    // The chips' click areas are rebuilt at each paint from the current routes, so press and
    // cursorAt work with those of the latest paint.
    chips.clear();
    if (cur.Mods.empty()) g.text("drag an orange dot onto a value", P(9), m.X + 48, m.Y + 24);
    double cx = m.X + 48;
    for (size_t i = 0; i < cur.Mods.size(); i++) {
      const xzRoute& rt = cur.Mods[i];
      int si = xzSrcIndex(rt.S), di = xzDstIndex(rt.D);
      double pc = jsRound(100 * rt.A);
      std::string txt = std::string(si >= 0 ? xzSrcLabels[si] : "") + " > " + (di >= 0 ? xzDstLabels[di] : "") + " " +
                        (rt.A > 0 ? "+" : "") + whole(pc) + "%";
      double cw = 36 + std::ceil(ui::textW(txt, kitFont()));
      // The last 200 px are kept for the scope. Routes that no longer fit get no chip, but they
      // still count in live().
      if (cx + cw > m.X + m.W - 200) break;
      c.box("", long(i) == chip ? P(3) : P(8), cx, m.Y + 8, cw, 24, 2);
      g.text(txt, P(6), cx + 8, m.Y + 24);
      g.text("x", P(9), cx + cw - 10, m.Y + 24, "center");
      // The amount bar grows from the middle of the text, right for positive and left for
      // negative: with a 40 px half width, -.5 covers the 20 px left of the centre.
      double hw = (cw - 36) / 2, mx = cx + 8 + hw, a = std::fabs(rt.A);
      g.fill(rt.A >= 0 ? mx : mx - hw * a, m.Y + 29, std::max(1.0, a * hw), 1, P(3));
      chips.push_back({{cx, m.Y + 8, cw, 24}, {cx + cw - 20, m.Y + 8, 20, 24}, i});
      cx += cw + 8;
    }
    double sx = m.X + m.W - 180;
    g.fill(sx, m.Y + 20, 168, 1, P(4));
    if (an) an->GetFloatTimeDomainData(scope);
    int t = 0;
    // Starting at the first rising zero crossing keeps a steady tone from sliding about; without
    // one the trace starts at 0. The start is at most 1023 and the last point reads 4 * 168
    // further on, so scope needs at least 1696 samples.
    for (int j = 1; j < 1024; j++)
      if (scope[size_t(j - 1)] < 0 && scope[size_t(j)] >= 0) {
        t = j;
        break;
      }
    pts.clear();
    for (int q = 0; q <= 168; q += 2)
      pts.push_back({sx + q, m.Y + 20 - 14 * clampF(1.5 * scope[size_t(t + 4 * q)], -1, 1)});
    g.line(pts, P(5), 1);
  }

  // controls
  for (auto& k : ctls) {
    if (!k.r) continue;
    const ui::Rect& r = *k.r;
    double v = k.get();
    const std::string& col = P(k.col);
    g.text(k.lab, route && k.dst ? P(3) : P(5), r.X, r.Y + 11);
    g.text(k.fmt(v), col, r.X + r.W, r.Y + 11, "right");
    g.fill(r.X, r.Y + 20, r.W, 1, P(8));
    double vb = clampF(v, 0, 1);
    // The bar is at least 2 px wide, so a value of 0 still shows.
    g.fill(r.X, r.Y + 19, std::max(2.0, jsRound(r.W * vb)), 2, col);
    if (k.dst) {
      bool any = false;
      double S = 0;
      for (auto& rt : cur.Mods)
        if (rt.D == k.key) any = true, S += rt.A;
      if (any) {
        // The thin line shows the reach with all sources at 1, from the stored value to that value
        // plus the summed amounts. For .8 with +.5 it runs from .8 to the limit at 1.
        double mm = clampF(vb + S, 0, 1);
        g.fill(r.X + jsRound(r.W * std::min(vb, mm)), r.Y + 24,
               std::max(1.0, jsRound(r.W * (std::max(vb, mm) - std::min(vb, mm)))), 1, P(3));
        // Using the width minus 1 keeps the 1 px tick inside the control at full value.
        if (snd) g.fill(r.X + jsRound(live(k.key) * (r.W - 1)), r.Y + 22, 1, 6, P(3));
      }
      if (route) c.box("", routeTo == &k ? P(3) : P(8), r.X - 4, r.Y - 2, r.W + 8, r.H + 4, 2);
    }
  }

  // handles and the route line
  for (auto& h : handles) {
    g.dot(h.x, h.y, 5, &P(7), &P(3));
    g.dot(h.x, h.y, route && route->src == h.src ? 3 : 2, &P(3), nullptr);
  }
  if (route) {
    g.line({{route->hx, route->hy}, {route->x, route->y}}, P(3), 1);
    g.dot(route->x, route->y, 3, &P(3), nullptr);
  }
}

// ---- pointer editing ----

std::pair<double, double> xz2Dev::local(const ui::Ev& e) const {
  ui::pt p = sh->stage->Local(e);
  return {p.x, p.y};
}

namespace {

struct envPts {
  ui::pt p1, p2, p3, p4;
  double U;
};
envPts envGeom(const xzEnv& e, const ui::Rect& gr) {
  double U = .27 * gr.W;
  ui::pt p1{gr.X + U * e.A, gr.Y}, p2{p1.x + U * e.D, gr.Y + gr.H * (1 - e.S)};
  ui::pt p3{p2.x + .19 * gr.W, p2.y}, p4{p3.x + U * e.R, gr.Y + gr.H};
  return {p1, p2, p3, p4, U};
}
double dist(double x, double y, ui::pt p) { return std::hypot(x - p.x, y - p.y); }

}  // namespace

// Starts at most one gesture, and move and up carry it on from route, chip or drag. Targets are
// tried in a fixed order, with small ones such as dots and chips before controls and graphs, and
// cursorAt follows the same order. Edits call pushBack once here, before the first change, and not
// on each move.
void xz2Dev::press(ui::Ev& e) {
  if (e.Button != 0) return;
  auto [x, y] = local(e);
  sh->stage->SetCapture();
  for (auto& h : handles)
    if (std::hypot(x - h.x, y - h.y) <= 9) {
      route = xzRouteDrag{h.src, h.x, h.y, x, y};
      return;
    }
  for (auto& c : chips) {
    // The cross lies inside the chip's own area, so it has to be tested first or a click on it
    // would start a drag.
    if (inR(c.xr, x, y)) {
      // The index dates from the last paint, and the route list may have become shorter since.
      if (c.i < cur.Mods.size()) {
        pushBack();
        cur.Mods.erase(cur.Mods.begin() + long(c.i));
        mark();
      }
      return;
    }
    if (inR(c.r, x, y)) {
      if (c.i < cur.Mods.size()) {
        pushBack();
        chip = long(c.i);
        chipA0 = cur.Mods[c.i].A;
        chipX0 = x;
      }
      return;
    }
  }
  for (auto& h : hits)
    if (inR(h.r, x, y)) {
      auto fn = h.fn;  // a tab runs the layout pass, which rebuilds the list
      fn();
      return;
    }
  if (xzCtl* c = ctlAt(x, y)) {
    pushBack();
    drag = xzDrag{"ctl", c, 0, "", c->get(), x, y, 0, false};
    return;
  }
  for (int o = 0; o < 2; o++)
    if (inR(reg[o ? "bv" : "av"], x, y)) {
      pushBack();
      drag = xzDrag{"pos", nullptr, o, "", 0, x, y, (o ? cur.B : cur.A).Pos, false};
      return;
    }
  ui::Rect fg = reg["fg"];
  if (x >= fg.X - 6 && x < fg.X + fg.W + 6 && y >= fg.Y - 6 && y < fg.Y + fg.H + 6) {
    pushBack();
    drag = xzDrag{"fdot", nullptr, 0, "", 0, x, y, 0, false};
    // Applying the move at once makes the filter dot jump to the pointer without waiting for
    // motion; drag has to be set before this call.
    move(e);
    return;
  }
  xzEnv& env = selEnv == "e2" ? cur.E2 : cur.E1;
  envPts g = envGeom(env, reg["eg"]);
  // When corners coincide the first in this list wins, so with no decay and full sustain the decay
  // corner is picked over the attack one.
  for (auto [k, p] : {std::pair<const char*, ui::pt>{"r", g.p4}, {"d", g.p2}, {"a", g.p1}})
    if (dist(x, y, p) < 10) {
      pushBack();
      drag = xzDrag{"env", nullptr, 0, k, 0, x, y, 0, false};
      return;
    }
}

void xz2Dev::move(ui::Ev& e) {
  auto [x, y] = local(e);
  if (route) {
    route->x = x, route->y = y;
    xzCtl* c = ctlAt(x, y);
    routeTo = c && c->dst ? c : nullptr;
    return;
  }
  if (chip >= 0) {
    if (size_t(chip) < cur.Mods.size()) {
      // A drag of 150 px covers an amount of 1, rounded to whole percents: starting at .5, 30 px
      // to the right gives .7.
      cur.Mods[size_t(chip)].A = std::floor(100 * clampF(chipA0 + (x - chipX0) / 150, -1, 1) + .5) / 100;
      mark();
    }
    return;
  }
  if (drag) {
    xzDrag& d = *drag;
    if (d.kind == "ctl") {
      // Right and up both raise the value, as y grows downwards.
      double t = (x - d.x0) - (y - d.y0);
      // Once the pointer has gone past 3 px the press counts as a drag for good, even if it comes
      // back. For switches this is what stops up() from cycling them.
      if (std::fabs(t) > 3) d.moved = true;
      if (!d.moved || d.c->toggle) return;
      // Working from the value at the press, not the last one, lets stepped controls move: an
      // octave is 33 px, and adding tiny moves to an already rounded value would snap back each
      // time.
      d.c->set(d.u0 + t / 200);
      mark();
    } else if (d.kind == "pos") {
      (d.o ? cur.B : cur.A).Pos = clampF(d.v0 + ((x - d.x0) - (y - d.y0)) / 160, 0, 1);
      mark();
    } else if (d.kind == "fdot") {
      ui::Rect g = reg["fg"];
      cur.F.Cut = clampF((x - g.X) / g.W, 0, 1);
      cur.F.Res = clampF(1 - (y - g.Y) / g.H, 0, 1);
      mark();
    } else if (d.kind == "env") {
      ui::Rect g = reg["eg"];
      xzEnv& env = selEnv == "e2" ? cur.E2 : cur.E1;
      // The corners are recomputed from the current envelope, but each stage is measured from the
      // corner before it, which its own edit does not move. With U at 60, a pointer 30 px right of
      // p1 sets decay to .5.
      envPts p = envGeom(env, g);
      if (d.k == "a") env.A = clampF((x - g.X) / p.U, 0, 1);
      if (d.k == "d") {
        env.D = clampF((x - p.p1.x) / p.U, 0, 1);
        env.S = clampF(1 - (y - g.Y) / g.H, 0, 1);
      }
      if (d.k == "r") env.R = clampF((x - p.p3.x) / p.U, 0, 1);
      mark();
    }
    return;
  }
  sh->stage->Cursor = cursorAt(x, y);
}

std::string xz2Dev::cursorAt(double x, double y) {
  for (auto& h : handles)
    if (std::hypot(x - h.x, y - h.y) <= 9) return "grab";
  for (auto& c : chips) {
    if (inR(c.xr, x, y)) return "pointer";
    if (inR(c.r, x, y)) return "ew-resize";
  }
  for (auto& h : hits)
    if (inR(h.r, x, y)) return "pointer";
  if (xzCtl* c = ctlAt(x, y)) return c->toggle ? "pointer" : "ns-resize";
  if (inR(reg["av"], x, y) || inR(reg["bv"], x, y)) return "ns-resize";
  if (inR(reg["fg"], x, y)) return "move";
  xzEnv& env = selEnv == "e2" ? cur.E2 : cur.E1;
  envPts g = envGeom(env, reg["eg"]);
  for (auto p : {g.p4, g.p2, g.p1})
    if (dist(x, y, p) < 10) return "move";
  return "default";
}

// Also runs on pointercancel, so every way a gesture ends clears its state. A route is added just
// when it was let go over a destination, starts at .5, and is skipped if the same pair already
// exists.
void xz2Dev::up(ui::Ev&) {
  if (route) {
    if (routeTo) {
      pushBack();
      bool have = false;
      for (auto& r : cur.Mods) have |= r.S == route->src && r.D == routeTo->key;
      if (!have) cur.Mods.push_back({route->src, routeTo->key, .5});
      mark();
    }
    route.reset();
    routeTo = nullptr;
  }
  // A switch changes on release, and just when the pointer stayed within the drag threshold.
  if (drag && drag->kind == "ctl" && drag->c->toggle && !drag->moved) {
    drag->c->cycle();
    mark();
  }
  drag.reset();
  chip = -1;
}

void xz2Dev::wheel(ui::Ev& e) {
  if (e.Step == 0) return;
  auto [x, y] = local(e);
  if (xzCtl* c = ctlAt(x, y)) {
    e.Prevent();
    pushBack();
    if (c->toggle) {
      c->cycle();
    } else {
      double i = .02;
      // Stepped controls need a whole step per notch: the usual .02 is .12 of an octave step and
      // would round back to where it was. With 1/6, octave 0 at .5 goes to .333, which is octave
      // -1.
      if (c->key == "a.oct" || c->key == "b.oct") i = 1.0 / 6;
      if (c->key == "a.uni" || c->key == "b.uni") i = 1.0 / 4;
      c->set(c->get() - i * e.Step);
    }
    mark();
    return;
  }
  for (int o = 0; o < 2; o++)
    if (inR(reg[o ? "bv" : "av"], x, y)) {
      e.Prevent();
      xzOsc& osc = o ? cur.B : cur.A;
      osc.Pos = clampF(osc.Pos - e.Step / 63, 0, 1);
      mark();
      return;
    }
}

void xz2Dev::dbl(ui::Ev& e) {
  auto [x, y] = local(e);
  xzCtl* c = ctlAt(x, y);
  if (!c) return;
  double* f = xzField(cur, c->key);
  // Controls without a plain numeric field have no value to restore, so the double-click does
  // nothing for them and pushBack is not called.
  if (!f) return;
  pushBack();
  *f = *xzField(ref, c->key);
  mark();
}

}  // namespace synths
