// The sound panel: the amplitude and filter envelopes with the macros' effective curves behind
// them, the low-pass response with its cutoff, resonance and envelope handles, the velocity,
// glide and voice controls and the four macros; its hit regions and drags. Main thread only.
#include <algorithm>
#include <cmath>

#include "builtin/samplers/multisample.h"
#include "ui/kit.h"

namespace samplers {

namespace {

const std::string& P(int i) { return ui::pal[size_t(i)]; }

// Subtracts the box's origin and divides by its scale. A null box or a zero scale gives 0, 0
// instead of a division by zero.
std::pair<double, double> localOf(const ui::El* box, const ui::Ev& e) {
  if (!box || box->ak == 0) return {0, 0};
  return {(e.X - box->ax) / box->ak, (e.Y - box->ay) / box->ak};
}

// Log scale: 1 ms is 0 wide and 20 s is one seg, so .1 s takes ln 100 / ln 20000, about .47 of it.
// Times under 1 ms count as 1 ms, which keeps the log finite at 0.
double widthOf(const envG& e, double t) { return e.seg * std::log(std::max(t, 0.001) / 0.001) / std::log(20000.0); }
double timeOf(const envG& e, double x) { return std::clamp(0.001 * std::pow(20000.0, x / e.seg), 0.001, 20.0); }

// Start, peak, end of decay, end of sustain, end of release. The sustain has no length of its own
// and gets half a seg, so the widest envelope is 3.5 seg. paintGlob puts handles on points 1, 2
// and 4; globStep undoes the same sums.
std::vector<ui::pt> envPts(const envG& e, double a, double d, double s, double r) {
  double xa = e.x0 + widthOf(e, a), xd = xa + widthOf(e, d), ys = e.bot - s * (e.bot - e.top), xs = xd + e.seg / 2;
  return {{e.x0, e.bot}, {xa, e.top}, {xd, ys}, {xs, ys}, {xs + widthOf(e, r), e.bot}};
}

// +18 dB is y 100, -30 dB is y 146 and 0 dB is 117.25. The "cut" branch of globStep inverts this
// by hand, so the two must change together.
double levelY(double db) { return 100 + 46 * (18 - std::clamp(db, -30.0, 18.0)) / 48; }

std::string octT(double fenv) {
  double o = 6 * fenv;
  char b[32];
  std::snprintf(b, sizeof b, "%s%.1f", o < 0 ? "-" : "+", std::fabs(o));
  return b;
}

const char* const macroNames[4] = {"bright", "soft", "long", "drift"};
const char* const macroHelp[4] = {"bright: opens the filter and the filter env", "soft: slower attack, more velocity to level",
                                  "long: longer decay and release, more sustain",
                                  "drift: each note a little off in pitch, pan and start"};

// Points into the caller's g; i must be 0 to 3. The order has to match macroNames, macroHelp and
// the digit in the region keys m0 to m3.
double* macroOf(xmGlob& g, int i) {
  double* m[4] = {&g.Bright, &g.Soft, &g.Long, &g.Drift};
  return m[i];
}

}  // namespace

// Besides painting, this rebuilds gRegs and the geometry (ampG, filtG, fx0, fx1, mx0, mw) that the
// mouse handlers read, so hits and drags follow the last painted layout.
void xmDev::paintGlob(ui::Ctx& c0) {
  ui::Ctx& c = globS.begin(c0);
  double w = globS.w;
  if (!(w > 0)) return;
  devices::fxD D{c, w, globS.h};
  gRegs.clear();
  xmPatch e = eff(g, false);
  // At w 468 a seg is 60: amp runs from 16 to 226 and the filter from 242 to 452, with 16 at the
  // sides and between.
  ampG = {16, (w - 48) / 7, 28, 72};
  filtG = {32 + (w - 48) / 2, (w - 48) / 7, 28, 72};
  // The dragged control wins over the hovered one, so the readout stays put while the pointer
  // crosses other regions.
  std::string key = gdrag ? gdrag->k : gHover ? gHover->k : "";
  std::string ro;
  if (key == "aA") ro = "attack " + secsT(g.A);
  else if (key == "fA") ro = "attack " + secsT(g.FA);
  else if (key == "aD") ro = "decay " + secsT(g.D) + "  sustain " + pctT(g.S);
  else if (key == "fD") ro = "decay " + secsT(g.FD) + "  sustain " + pctT(g.FS);
  else if (key == "aR") ro = "release " + secsT(g.R);
  else if (key == "fR") ro = "release " + secsT(g.FR);
  else if (key.size() == 2 && key[0] == 'm' && key[1] >= '0' && key[1] <= '3')
    ro = std::string(macroNames[key[1] - '0']) + " " + pctT(*macroOf(g, key[1] - '0'));
  ui::kitText(c, "amp", P(6), 16, 14);
  ui::kitText(c, "filter env", P(5), filtG.x0, 14);
  if (!ro.empty()) ui::kitText(c, ro, P(6), w - 16, 14, "right");
  struct envRow {
    envG* G;
    double a, d, s, r, ea, ed, es, er;
    int col;
    const char* pre;
    const char* label;
  };
  envRow rows[2] = {{&ampG, g.A, g.D, g.S, g.R, e.A, e.D, e.S, e.R, 6, "a", "amp"},
                    {&filtG, g.FA, g.FD, g.FS, g.FR, e.FA, e.FD, e.FS, e.FR, 5, "f", "filter env"}};
  for (auto& row : rows) {
    envG& G = *row.G;
    D.line(G.x0, G.bot + 0.5, G.x0 + 3.5 * G.seg, G.bot + 0.5, P(4), 1);
    if (std::fabs(row.ea - row.a) + std::fabs(row.ed - row.d) + std::fabs(row.es - row.s) + std::fabs(row.er - row.r) > 1e-6)
      D.pts(envPts(G, row.ea, row.ed, row.es, row.er), P(9), 1);
    auto p = envPts(G, row.a, row.d, row.s, row.r);
    D.pts(p, P(row.col), 1.5);
    const std::string after = ". the gray line is the envelope after the macros";
    std::string L = row.label, pre = row.pre;
    struct hd {
      int i;
      const char* k;
      std::string tip;
      const char* cur;
    };
    hd hs[3] = {{1, "A", L + " attack: drag sideways" + after, "ew-resize"},
                {2, "D", L + " decay and sustain: sideways for decay, up and down for sustain" + after, "move"},
                {4, "R", L + " release: drag sideways" + after, "ew-resize"}};
    for (auto& h : hs) {
      ui::pt q = p[size_t(h.i)];
      D.circF(q.x, q.y, 3.5, P(row.col), P(7), 1.5);
      gRegs.push_back({{q.x - 7, q.y - 7, 14, 14}, pre + h.k, h.tip, h.cur});
    }
  }
  fx0 = 16, fx1 = w - 16;
  auto xf = [&](double f) { return fx0 + (fx1 - fx0) * std::log(std::clamp(f, 20.0, 20000.0) / 20) / std::log(1000.0); };
  auto fx = [&](double x) { return 20 * std::pow(1000.0, std::clamp((x - fx0) / (fx1 - fx0), 0.0, 1.0)); };
  ui::kitText(c, "filter " + freqT(g.Cut) + "  res " + pctT(g.Res) + "  env " + octT(g.FEnv) + " oct", P(6), 16, 92);
  D.line(fx0, levelY(0) + 0.5, fx1, levelY(0) + 0.5, P(4), 1);
  auto curve = [&](double cut, double q) {
    std::vector<ui::pt> pts;
    // The damping runs from 2 at no resonance to .06 at full. At the cutoff r is 1 and the gain is
    // 1 / dd: -6 dB at the low end, about +24 dB at the high end, which levelY cuts off at +18.
    double dd = 2 - 1.94 * q;
    for (int i = 0; i <= 72; i++) {
      double x = fx0 + (i / 72.0) * (fx1 - fx0), r = fx(x) / cut;
      double m = 1 / std::sqrt((1 - r * r) * (1 - r * r) + (r * dd) * (r * dd));
      pts.push_back({x, levelY(20 * std::log10(m + 1e-9))});
    }
    return pts;
  };
  if (std::fabs(e.Cut - g.Cut) > 1) D.pts(curve(e.Cut, e.Res), P(9), 1);
  D.pts(curve(g.Cut, g.Res), P(6), 1.5);
  D.circF(xf(g.Cut), levelY(20 * std::log10(1 / (2 - 1.94 * g.Res))), 3.5, P(6), P(7), 1.5);
  gRegs.push_back({{fx0, 96, fx1 - fx0, 50}, "cut", "filter: drag sideways for cutoff, up and down for resonance. double click to reset", "move"});
  // Full depth is 6 octaves either way: a cutoff of 500 Hz with FEnv .5 puts the handle at 4000
  // Hz. xf clamps, so it stays on the axis.
  double xe = xf(g.Cut * std::exp2(6 * g.FEnv));
  D.line(xf(g.Cut), 150, xe, 150, P(5), 1);
  D.line(xf(g.Cut), 147, xf(g.Cut), 153, P(5), 1);
  D.circF(xe, 150, 3, P(5), P(7), 1.5);
  gRegs.push_back({{xe - 7, 143, 14, 14}, "fenv", "filter env: drag sideways. how far the filter envelope opens the filter, in octaves", "ew-resize"});
  double cw = (w - 32) / 4;
  struct ctl {
    const char* k;
    std::string text;
    int col;
    const char* tip;
  };
  ctl cs[4] = {{"vamp", "vel amp " + pctT(g.VAmp), 6, "vel amp: how much louder a harder note is. drag"},
               {"vfilt", "vel filt " + pctT(g.VFilt), 6, "vel filt: how much brighter a harder note is. drag"},
               {"glide", g.Glide <= 0 ? "glide off" : "glide " + secsT(g.Glide), 0,
                "glide: each note slides from the pitch of the note before. drag. double click for off"},
               {"voices", "voices " + std::to_string(int64_t(g.Voices)), 6, "voices: how many notes sound at once. drag"}};
  for (int i = 0; i < 4; i++) {
    double xi = 16 + i * cw;
    ui::kitText(c, cs[i].text, P(cs[i].col), xi, 172);
    gRegs.push_back({{xi, 160, cw - 4, 16}, cs[i].k, cs[i].tip, "ew-resize"});
  }
  mw = (w - 80) / 4;
  mx0 = 16;
  for (int i = 0; i < 4; i++) {
    double xi = 16 + i * (mw + 16), v = *macroOf(g, i);
    ui::kitText(c, macroNames[i], P(5), xi, 186);
    D.line(xi, 194.5, xi + mw, 194.5, P(8), 1);
    if (i < 3) D.line(xi + mw / 2, 192, xi + mw / 2, 197, P(8), 1);
    D.circF(xi + mw * v, 194.5, 4, P(6), P(7), 1.5);
    // The region reaches 4 past both ends of the track so a knob at 0 or 1 can still be grabbed;
    // globStep clamps the excess.
    gRegs.push_back({{xi - 4, 178, mw + 8, 24}, "m" + std::to_string(i), std::string(macroHelp[i]) + ". double click to reset", "ew-resize"});
  }
}

// Graph handles and macros take their value from where the pointer is. The velocity, glide and
// voice controls move relative to v0, the value at the press.
void xmDev::globStep(double x, double y) {
  if (!gdrag) return;
  const std::string& k = gdrag->k;
  // Right and up both count as more: 20 right and 10 up make 30, which is +.15 on a velocity
  // control.
  double h = (x - gdrag->x0) - (y - gdrag->y0);
  auto f = [&](double px) { return 20 * std::pow(1000.0, std::clamp((px - fx0) / (fx1 - fx0), 0.0, 1.0)); };
  if (k == "aA") g.A = timeOf(ampG, x - ampG.x0);
  else if (k == "fA") g.FA = timeOf(filtG, x - filtG.x0);
  else if (k == "aD" || k == "fD") {
    envG& G = k == "aD" ? ampG : filtG;
    double a = k == "aD" ? g.A : g.FA;
    (k == "aD" ? g.D : g.FD) = timeOf(G, x - G.x0 - widthOf(G, a));
    (k == "aD" ? g.S : g.FS) = std::clamp((G.bot - y) / (G.bot - G.top), 0.0, 1.0);
  } else if (k == "aR" || k == "fR") {
    envG& G = k == "aR" ? ampG : filtG;
    // The release starts after the attack, the decay and the half seg of sustain, as envPts lays
    // them out.
    double a = k == "aR" ? g.A : g.FA, d = k == "aR" ? g.D : g.FD;
    (k == "aR" ? g.R : g.FR) = timeOf(G, x - G.x0 - widthOf(G, a) - widthOf(G, d) - G.seg / 2);
  } else if (k.size() == 2 && k[0] == 'm' && k[1] >= '0' && k[1] <= '3') {
    int i = k[1] - '0';
    double xi = mx0 + i * (mw + 16);
    *macroOf(g, i) = mw > 0 ? std::clamp((x - xi) / mw, 0.0, 1.0) : 0;
  } else if (k == "cut") {
    g.Cut = std::clamp(f(x), 30.0, 20000.0);
    // Turns y back into dB, then solves peak = 1 / (2 - 1.94 res) for res. At y 117.25 that is 0
    // dB and res .515; full resonance needs a drag to about y 94, above the graph.
    g.Res = std::clamp((2 - std::pow(10.0, -(18 - 48 * (y - 100) / (146 - 100)) / 20)) / 1.94, 0.0, 1.0);
  } else if (k == "fenv") {
    // f stops at 20 kHz, so the reach depends on the cutoff: from 5000 Hz there are 2 octaves
    // left, a depth of .33.
    g.FEnv = std::clamp(std::log2(f(x) / g.Cut) / 6, -1.0, 1.0);
  } else if (k == "vamp") {
    g.VAmp = std::clamp(gdrag->v0 + h / 200, 0.0, 1.0);
  } else if (k == "vfilt") {
    g.VFilt = std::clamp(gdrag->v0 + h / 200, 0.0, 1.0);
  } else if (k == "glide") {
    // q is the slider position and the time is its square, up to 2 s: q .5 gives .5 s. Under 4 ms
    // it snaps to 0, which the label shows as off.
    double q = std::clamp(gdrag->v0 + h / 200, 0.0, 1.0);
    g.Glide = 2 * q * q;
    if (g.Glide < 0.004) g.Glide = 0;
  } else if (k == "voices") {
    g.Voices = std::clamp(std::floor(gdrag->v0 + h / 10 + 0.5), 1.0, 32.0);
  }
  patchDirty = true;
}

void xmDev::globDown(ui::Ev& e) {
  if (e.Button != 0) return;
  auto [x, y] = localOf(globBox.get(), e);
  const reg* r = regAt(gRegs, x, y);
  if (!r) return;
  morphDone();
  globBox->SetCapture();
  // Glide starts from its slider position, the inverse of 2 q q in globStep. Keys that globStep
  // sets from the pointer's position need no start value and get 0.
  double v0 = r->k == "vamp" ? g.VAmp : r->k == "glide" ? std::sqrt(g.Glide / 2) : r->k == "vfilt" ? g.VFilt
              : r->k == "voices" ? g.Voices : 0;
  gdrag = gDrag{r->k, x, y, v0};
  // A macro jumps to the pointer at the press. The others wait for a move, so a plain click
  // doesn't shift them.
  if (!r->k.empty() && r->k[0] == 'm') globStep(x, y);
}

void xmDev::globMove(ui::Ev& e) {
  auto [x, y] = localOf(globBox.get(), e);
  if (gdrag) {
    globStep(x, y);
    return;
  }
  const reg* r = regAt(gRegs, x, y);
  // Holds the region itself, since the next paint clears gRegs and r would no longer be valid.
  if (r) gHover = *r;
  else gHover.reset();
  globBox->Cursor = r ? r->cur : "default";
}

// sync and preview run once at the end of a drag; the steps before it just set patchDirty.
void xmDev::globUp(ui::Ev&) {
  if (!gdrag) return;
  gdrag.reset();
  sync();
  preview();
}

void xmDev::globDbl(ui::Ev& e) {
  auto [x, y] = localOf(globBox.get(), e);
  const reg* r = regAt(gRegs, x, y);
  if (!r) return;
  // A default xmGlob supplies the reset values. The envelope handles have no branch here, so a
  // double click leaves their times alone.
  xmGlob d;
  const std::string& k = r->k;
  if (k == "cut") g.Cut = d.Cut, g.Res = d.Res;
  else if (k == "fenv") g.FEnv = d.FEnv;
  else if (k == "vamp") g.VAmp = d.VAmp;
  else if (k == "vfilt") g.VFilt = d.VFilt;
  else if (k == "glide") g.Glide = 0;
  else if (k == "voices") g.Voices = d.Voices;
  else if (k.size() == 2 && k[0] == 'm' && k[1] >= '0' && k[1] <= '3') *macroOf(g, k[1] - '0') = *macroOf(d, k[1] - '0');
  patchDirty = true;
}

}  // namespace samplers
