// The humanize panel: the last 32 steps' notes with their moves and velocities in the lane, the
// swing marks and the drift curve in the band above; a drag edits two values at once.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "devices/keys.h"
#include "builtin/notes/notes.h"
#include "builtin/notes/shellnotes.h"
#include "devices/shell.h"
#include "song/transport.h"
#include "ui/kit.h"

namespace notes {

namespace {

// Shows the notes of the last 32 step slots and turns drags, wheel steps and double clicks into
// knob values. Edits go through set(), which lets the engine clamp the value and then renews the
// texts. The top 64 px act on swing and drift, the lane below on time and velocity. paint() reads
// the engine without changing it: slot m is drawn in column m, so notes stay put while the
// playhead wraps around.
struct xh1View : devices::stageState {
  std::shared_ptr<xh1Dev> d;
  devices::fxShellP fr;
  devices::Host* host = nullptr;
  double H = 226;
  struct dragT {
    bool top = false;
    double x0 = 0, y0 = 0, v0[4] = {};
  };
  std::optional<dragT> drag;

  void set(size_t i, double v) {
    d->set(int(i), v);
    shellTexts(*this);
  }
  void randomize() {
    d->randomize();
    shellTexts(*this);
  }
  void bypassed() {}

  static bool inBand(double y) { return y < 64; }
  // Keeps the start values and the half that was pressed, so a drag that crosses the border goes
  // on editing the same two knobs.
  void press(double x, double y) {
    dragT g;
    g.top = inBand(y);
    g.x0 = x, g.y0 = y;
    for (int i = 0; i < 4; i++) g.v0[i] = d->ps[size_t(i)].V;
    drag = g;
  }
  void moveDrag(double x, double y) {
    // Reads drag unchecked, so press() must have come first.
    const dragT& g = *drag;
    double k = host->scale ? host->scale() : 1;
    if (!(k > 0)) k = 1;
    // Full range is 300 px across or 140 px up at scale 1; 30 px to the right adds 0.1.
    const double dx = (x - g.x0) / 300 / k, dy = (g.y0 - y) / 140 / k;
    if (g.top) {
      set(2, g.v0[2] + dx);
      set(3, g.v0[3] + dy);
    } else {
      set(0, g.v0[0] + dx);
      set(1, g.v0[1] + dy);
    }
  }
  std::string cursorAt(double, double) const { return "move"; }
  void wheel(double, double y, double step) {
    const size_t i = inBand(y) ? 2 : 0;
    set(i, d->ps[i].V - 0.02 * step);
  }
  void dbl(double, double y) {
    // Puts both knobs of the clicked half back to their defaults.
    for (size_t i : inBand(y) ? std::array<size_t, 2>{2, 3} : std::array<size_t, 2>{0, 1}) set(i, d->ps[i].Def);
  }
  void paint(ui::Ctx& c0);
};

void xh1View::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  devices::fxD k{c, W, H};
  const auto& pal = ui::pal;
  const std::string cT = d->bypass ? pal[9] : pal[0], cV = d->bypass ? pal[9] : pal[1],
                    cS = d->bypass ? pal[9] : pal[2], cD = d->bypass ? pal[9] : pal[3];
  const double x0 = 64, w = W - 80, lh = H - 88, u = w / 32;
  const double now = host->ac ? host->ac->CurrentTime() : clockNow(*host);
  // The current slot: the latest time not after now.
  int cur = -1;
  // Slots timed ahead of now are passed over, since notes may be scheduled early; a negative stamp
  // is skipped too.
  for (int m = 0; m < 32; m++) {
    const auto& s = d->slots[m];
    if (s.stamp >= 0 && s.t <= now && (cur < 0 || s.t > d->slots[cur].t)) cur = m;
  }
  // Sorted downwards so the highest pitch gets the top row; repeated pitches share one.
  std::set<double, std::greater<double>> pitches;
  for (auto& s : d->slots)
    for (auto& e : s.evs) pitches.insert(e.n);
  std::vector<double> rows(pitches.begin(), pitches.end());
  // Keeps the twelve highest pitches; notes without a row are skipped when drawing.
  if (rows.size() > 12) rows.resize(12);
  const double K = lh / double(std::max<size_t>(1, rows.size()));
  for (int j = 0; j <= 32; j++) {
    const std::string& col = j % 16 == 0 ? pal[8] : j % 4 == 0 ? pal[4] : pal[7];
    if (col != pal[7]) k.line(x0 + u * j, 72, x0 + u * j, 72 + lh, col, 1);
  }
  if (rows.empty()) ui::kitText(c, "play notes into this device", pal[9], x0 + w / 2, 72 + lh / 2 + 4, "center");
  for (size_t r = 0; r < rows.size(); r++) {
    const double yk = 72 + K * double(r);
    if (r > 0) k.line(x0, yk, x0 + w, yk, pal[4], 1);
    ui::kitText(c, ui::noteName(rows[r]), pal[9], x0 - 8, yk + K / 2 + 4, "right");
  }
  // The band: drift over the steps, swing marks on the odd sixteenths.
  const double ym = 36, drift = d->ps[3].V, swing = d->ps[2].V;
  k.line(x0, ym, x0 + w, ym, pal[4], 1);
  // The first step of the running block of 32, so step 70 gives 64 and the curve lines up with the
  // slot columns.
  const double b = std::floor(double(song::globalStep) / 32) * 32;
  std::vector<ui::pt> dp;
  for (int j = 0; j <= 32; j++) dp.push_back({x0 + j * u, ym - 18 * drift * xh1Drift(b + j)});
  k.pts(dp, cD, 1.5);
  ui::kitText(c, "drift", cD, x0 - 8, ym + 4, "right");
  // Rounds as trigger() does, so the mark sits at the delay really played: a knob of 0.2 gives
  // 55%, a tenth of a column.
  const double f = (std::floor(50 + 25 * swing + 0.5) / 100 - 0.5) * 2;
  for (int m = 1; m < 32; m += 2) {
    const double xm = x0 + u * m + u * f;
    k.pts({{xm - 3, 16}, {xm + 3, 16}, {xm, 21}, {xm - 3, 16}}, cS, 1);
  }
  ui::kitText(c, "swing", cS, x0 - 8, 22, "right");
  // The notes.
  const double bh = std::max(6.0, K - 6), bw = std::max(4.0, u - 4), six = 60 / tempoOf(*host) * 0.25;
  for (int m = 0; m < 32; m++) {
    const auto& s = d->slots[m];
    for (auto& e : s.evs) {
      auto it = std::find(rows.begin(), rows.end(), e.n);
      if (it == rows.end()) continue;
      // An offset in seconds over a sixteenth's length gives columns: 31.25 ms at 120 bpm is a
      // quarter of one.
      const double Q = 72 + K * double(it - rows.begin()), P = x0 + u * m, O = P + e.off * u / six;
      k.line(P, Q + 2, P, Q + K - 2, pal[9], 1);
      if (std::abs(O - P) > 0.5) k.line(P, Q + K / 2, O, Q + K / 2, cT, 2);
      c.FillStyle = cV;
      // The velocity bar grows up from the bottom of the block.
      c.FillRect(O + 1, Q + 3 + bh - e.vel * bh, 3, e.vel * bh);
      // Blocks of the current slot light up for 0.15 s after its time.
      c.box("", m == cur && now - s.t < 0.15 ? pal[6] : pal[5], O, Q + 3, bw, bh, 2);
    }
  }
  if (host->playing && host->playing() && cur >= 0) {
    // A step without notes fills no slot, so the clamp holds the playhead at the right edge of the
    // last filled column until another note comes.
    const double x = x0 + u * (cur + std::clamp((now - d->slots[cur].t) / six, 0.0, 1.0));
    k.line(x, 68, x, 72 + lh, pal[6], 1);
  }
  if (hover && !drag) {
    const std::string t = inBand(hy) ? d->text(2) + "  " + d->text(3) : d->text(0) + "  " + d->text(1);
    const double tw = ui::textW(t, ui::Font{false, ui::uiKit.fontSize, 0, false});  // the font kitText draws in
    // Keeps the tip 4 px inside the panel near its edges.
    const double bx = std::clamp(hx + 14, 4.0, W - (12 + tw) - 4), by = std::clamp(hy - 22, 4.0, H - 22);
    c.box(pal[7], pal[5], bx, by, 12 + tw, 18, 2);
    ui::kitText(c, t, pal[6], bx + 6, by + 13);
  }
}

}  // namespace

void xh1Panel(devices::Host& h, devices::Inst& in, std::shared_ptr<xh1Dev> d) {
  auto p = std::make_shared<xh1View>();
  p->d = std::move(d);
  // A bare pointer: the host has to outlive the view.
  p->host = &h;
  devices::fxShellCfg cf;
  cf.code = "xh-1";
  cf.label = "humanize";
  cf.tips = {"time: how far each note can land early or late. drag the notes left or right",
             "vel: how much each hit can change in strength. drag the notes up or down",
             "swing: push every second 16th late. drag the top band left or right",
             "drift: the player slowly rushes and drags. drag the top band up or down"};
  cf.widths = {96, 80, 80, 72};
  cf.bypTip = "bypass: play the notes straight";
  // Has to come before the lines below, which use p->fr.
  noteShell(h, in, p, cf);
  devices::stageEvents(p);
  // The handlers sit on the view's own stage, so they take a weak pointer and don't keep the view
  // alive.
  std::weak_ptr<xh1View> w = p;
  ui::padKeys(
      p->fr->stage, 1, 0,
      [w](int i, double v) {
        if (auto s = w.lock()) s->set(size_t(i), v);
      },
      [w](int i) {
        auto s = w.lock();
        return s ? s->d->ps[size_t(i)].V : 0.0;
      });
  devices::zoneXY(h, p->fr->stage.get(), "time", "vel");
  // Draws nothing; its capture keeps the view alive as long as the instance holds this function.
  in.draw = [p] {};
}

}  // namespace notes
