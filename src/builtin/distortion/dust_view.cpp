// The dust "xn-1" as a device: its processor and click-count mail, and the turntable view, a
// record turning under a tonearm with dust on it and specks flying up the arm when pops play.
// Main thread.
#include <algorithm>
#include <cmath>

#include "builtin/distortion/distortion.h"
#include "devices/frames.h"
#include "devices/made.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace distortion {

// Builds the dust device and paints its turntable. Settings travel to the processor as closures
// sent through the audio context, and click counts come back by mail into popCount. Each paint
// advances the record, the arm and the flying specks by the time since the last one, turns the
// waiting count into new specks and clears it. The static speck tables are shared by all devices
// of this type.
std::shared_ptr<xn1Dev> xn1Of(const devices::Inst& in) { return devices::madeOf<xn1Dev>().of(in); }

void xn1Dev::pushParams() {
  // The closure owns a share of the processor and copies of the values, so it reads nothing from
  // the device when it runs later.
  auto p = proc;
  const double d = ps[0].V, g = ps[1].V;
  const bool o = !bypass;
  pushes++;
  ac->Send([p, d, g, o] {
    p->dust = d, p->grit = g, p->on = o;
  });
}

devices::InstP xn1Create(devices::Host& h) {
  auto D = std::make_shared<xn1Dev>();
  D->host = &h;
  D->ac = h.ac;
  D->scale = h.scale;
  D->ps = {devices::mkParam("dust", 0.4, 0), devices::mkParam("grit", 0.4, 1)};
  devices::applyPreset(h, D->ps);
  // The preset's value, clamped, becomes the default too, so a reset returns to the preset and not
  // to 0.4. The clamp also matters to paint(), whose speck tables are sized for dust up to 1.
  for (auto& p : D->ps) p.V = p.Def = devices::clampUnit(p.V);
  D->g = rng(newSeed());

  auto& ac = *h.ac;
  D->proc = std::make_shared<xnProc>(ac.SampleRate, newSeed());
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->in->Connect(node);
  node->Connect(D->out);
  // The callbacks hold the device weakly: a strong pointer would form a cycle through the
  // processor and the button that the device itself owns.
  std::weak_ptr<xn1Dev> W = D;
  D->proc->mail.Init(*node, [W](const int& n) {
    // popCount is emptied by each paint, while mailed keeps the running total.
    if (auto d = W.lock()) d->popCount += std::max(0, n), d->mailed += std::max(0, n);
  });
  D->pushParams();

  D->dev = devices::kitFrame("xn-1", "dust");
  D->bypB = devices::kitButton(*D->dev, "bypass", ui::gPower, "bypass", [W] {
    if (auto d = W.lock()) d->flipBypass();
  });
  D->buildView("box table", 'h', "dust", "grit");

  auto in = devices::kitInst(D);
  // Captures the processor alone, so the instance's hook does not hold the device.
  in->fresh = [p = D->proc](uint64_t seed) { p->fresh(seed); };
  devices::madeOf<xn1Dev>().add(in.get(), D);
  return in;
}

void xn1Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  const double W = surf.w, H = surf.h;
  if (W <= 0) return;
  // The view draws past its canvas (the record above it, the valves beside a narrow deck).
  canvasClip clip(c, W, H);
  const auto& pal = ui::pal;
  const double now = ui::now();
  // The first paint advances nothing, and a long pause between paints counts as 0.05 seconds at
  // most, so the record does not leap.
  const double dt = lastPaint == 0 ? 0 : std::clamp((now - lastPaint) / 1000, 0.0, 0.05);
  lastPaint = now;
  const double dust = ps[0].V, grit = ps[1].V;
  const bool byp = bypass;
  // The record turns on the panel clock whenever the dust is on, silent or not.
  if (!byp) spin += 2 * M_PI * 0.11 * dt;
  // The arm settles where it rests instead of creeping on in ever smaller steps.
  const double rest = byp ? 1.0 : 0.0;
  lift += std::min(1.0, dt * (byp ? 4 : 8)) * (rest - lift);
  if (std::fabs(lift - rest) < 1e-3) lift = rest;
  const std::string& Ec = byp ? pal[9] : pal[6];
  const std::string& Lc = byp ? pal[9] : pal[5];
  // The centre lies above the canvas and the rim reaches 0.92 * H, so only the lower part of the
  // record shows.
  const double cx = W / 2, cy = -0.28 * H, R = 1.2 * H;

  c.circleFill(pal[7], cx, cy, R);
  c.circleStroke(Ec, cx, cy, R, 2);
  auto arc = [&](double r, double a0, double a1, const std::string& col, double lw) {
    c.BeginPath();
    c.Arc(cx, cy, r, a0, a1);
    c.StrokeStyle = col;
    c.LineWidth = lw;
    c.Stroke();
  };
  for (double r = 0.34 * R; r < R - 4; r += 6)
    arc(r, 0.15, M_PI - 0.15, int64_t(std::floor(r / 6 + 0.5)) % 5 == 0 ? pal[9] : pal[8], 1);
  for (int k = 0; k < 5; k++) {
    const double a = spin + 2 * M_PI * k / 5;
    arc((0.45 + 0.09 * k) * R, a, a + 0.22, Lc, 1);
  }
  c.circleStroke(Lc, cx, cy, 0.3 * R, 1.5);
  ui::kitLine(c, {{cx + 0.2 * R * std::cos(spin), cy + 0.2 * R * std::sin(spin)},
                  {cx + 0.28 * R * std::cos(spin), cy + 0.28 * R * std::sin(spin)}},
              Lc, 1.5);

  // Gives 1 cluster at dust 0, 3 at 0.4 and 6 at 1, which is the number of 170-speck blocks in the
  // table below.
  const int nc = int(std::floor(5 * dust + 0.5)) + 1;
  const double spread = 0.12 + 0.3 * dust, scatter = 3 + 7 * grit, range = 0.5 + 2.2 * grit;
  // The specks' draws of the hash are the same in every frame (only the turn moves them): taken
  // once, they leave the turning record a sine and a cosine a speck.
  struct speckT {
    double h, skip, bump, rad, size;
    bool light;
  };
  static const auto specks = [] {
    std::vector<speckT> v;
    v.reserve(6 * 170);
    for (int j = 0; j < 6; j++)
      for (int e = 0; e < 170; e++) {
        const double h = hashOf(127.1 * (1.37 * e + 11.1 * j));
        v.push_back({h, hashOf(127.1 * (5.1 * e + j)), std::sin(M_PI * std::clamp(h, 0.08, 1.0)),
                     hashOf(127.1 * (2.9 * e + 3.3 * j)) - 0.5, hashOf(127.1 * (3.7 * e + j)),
                     hashOf(127.1 * (9.9 * e + j)) < 0.7});
      }
    return v;
  }();
  struct fineT {
    double a, r, size;
  };
  static const auto fines = [] {
    std::vector<fineT> v;
    for (int d = 0; d < 70; d++)
      v.push_back({2 * M_PI * hashOf(6.1 * 127.1 * d), 0.34 + 0.62 * hashOf(2.3 * 127.1 * d), hashOf(4.7 * 127.1 * d)});
    return v;
  }();
  under = 0;
  for (int j = 0; j < nc; j++) {
    const double L = 2 * M_PI * j / nc;
    for (int e = 0; e < 170; e++) {
      const speckT& k = specks[size_t(j) * 170 + size_t(e)];
      // The second fmod brings a negative angle into 0 to 2 pi. Drawing subtracts pi / 2, so a =
      // pi points straight down, where the arm rests.
      const double a = std::fmod(std::fmod(k.h * spread + L + spin + M_PI / 2, 2 * M_PI) + 2 * M_PI, 2 * M_PI);
      if (a > M_PI + 0.02) {
        // Past the arm only specks with a low draw remain, so the record looks swept until the
        // angle wraps to 0.
        if (k.skip > 0.06) continue;
      } else if (a > M_PI - 0.05) {
        // Specks within this narrow band about the arm feed the spawning further down.
        under++;
      }
      const double rad = 0.74 * R + k.bump * 2 * scatter * k.rad;
      const double size = 0.7 + range * k.size;
      c.FillStyle = byp ? pal[9] : k.light ? pal[6] : pal[5];
      c.FillRect(cx + rad * std::cos(a - M_PI / 2), cy + rad * std::sin(a - M_PI / 2), size, size);
    }
  }
  clusters = nc;
  // At most 70, the length of the fines table.
  fine = int(std::floor(70 * dust + 0.5));
  c.FillStyle = pal[9];
  for (int d = 0; d < fine; d++) {
    const fineT& k = fines[size_t(d)];
    const double a = k.a + spin, r = k.r * R;
    const double size = 0.7 + 2 * grit * k.size;
    c.FillRect(cx + r * std::cos(a), cy + r * std::sin(a), size, size);
  }

  // Uses the same 0.74 * R as the clusters, so the arm meets the ring of dust; lifting shifts it
  // by up to 18 pixels.
  const double sy = cy + 0.74 * R + 3 + 18 * lift;
  const double ax = 0.22 * H, ay = 0.975 * H;
  {
    // The arm runs along (0.22, 0.975), nearly a unit vector. Its corners lie 9 pixels to either
    // side across that direction: 9 * 0.975 = 8.775 and 9 * 0.22 = 1.98.
    const std::vector<ui::pt> body = {{cx - 8.775, sy + 1.98}, {cx + ax - 8.775, sy + ay + 1.98},
                                      {cx + ax + 8.775, sy + ay - 1.98}, {cx + 8.775, sy - 1.98}};
    const ui::rgba k = ui::parseColor(pal[7]);
    c.fillPoly(body, k.r, k.g, k.b, k.a);
    // This corner order leaves the far end of the arm without an outline.
    ui::kitLine(c, {body[1], body[0], body[3], body[2]}, Ec, 1.5);
    for (int k2 = 1; k2 <= 7; k2++) {
      const double d1 = 0.125 * k2 * H, d2 = (0.125 * k2 + 0.05) * H;
      ui::kitLine(c, {{cx + 0.22 * d1 - 8.775, sy + 0.975 * d1 + 1.98}, {cx + 0.22 * d2 + 8.775, sy + 0.975 * d2 - 1.98}},
                  pal[8], 1);
    }
  }

  // At most 8 specks a paint come from the mailed clicks, and the rest are dropped. Dust under the
  // arm adds up to 3 more, so specks fly even when no click was reported.
  int n = std::min(popCount, 8);
  if (!byp && under > 0) n += under < 4 ? under : 3;
  // Cleared when bypassed as well, or the clicks would burst out together once the dust is
  // switched on again.
  popCount = 0;
  spawned = 0;
  if (!byp) {
    for (int k = 0; k < n; k++) {
      flyT f;
      f.o = (g.U() - 0.5) * 9 * 1.4;
      f.v = 1.6 + 2.2 * g.U();
      f.r = 1 + g.U() * (1 + 2 * grit);
      flies.push_back(f);
    }
    spawned = n;
  }
  // Runs backwards because an erase moves only the later elements, which have been visited
  // already.
  for (size_t k = flies.size(); k-- > 0;) {
    flyT& f = flies[k];
    // u is the share of the arm travelled, v the share per second: at 1.6 the full length takes
    // 0.625 seconds.
    f.u += f.v * dt;
    if (f.u >= 1) {
      flies.erase(flies.begin() + std::ptrdiff_t(k));
      continue;
    }
    c.FillStyle = f.u <= 0.6 ? pal[6] : pal[5];
    // The offset o is laid across the arm, at right angles to the direction of flight.
    c.FillRect(cx + 0.22 * f.u * H + 0.975 * f.o, sy + 0.975 * f.u * H - 0.22 * f.o, f.r, f.r);
  }

  ui::kitText(c, "dust " + std::to_string(int64_t(std::floor(100 * dust + 0.5))) + "%", pal[0], 12, 20);
  ui::kitText(c, "grit " + std::to_string(int64_t(std::floor(100 * grit + 0.5))) + "%", pal[1], W - 12, 20, "right");
}

}  // namespace distortion
