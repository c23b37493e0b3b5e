// The convolution reverb "xv-1": a built-in room or a loaded impulse after a short pre-delay,
// crossfaded between two convolvers whenever the impulse changes.
#include <algorithm>
#include <cmath>
#include <random>

#include "base/platform.h"
#include "base/random.h"
#include "base/toast.h"
#include "devices/frames.h"
#include "devices/helpers.h"
#include "devices/shell.h"
#include "builtin/time/time.h"
#include "ui/timers.h"
#include "wa/analyser.h"
#include "wa/convolver.h"
#include "wa/nodes.h"

namespace timefx {

namespace {

// The same curve xv1Room uses for an unfrozen room, so the time shown matches the one rendered:
// decay 0 gives 0.3 s, 0.5 about 1.6 s, 1 gives 9 s. Change both together.
double roomRT(double decay) { return 0.3 * std::pow(30.0, decay); }

std::string rtText(double rt) {
  if (!std::isfinite(rt)) return "inf";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f s", rt);
  return b;
}

// Settings take effect by two routes. gains() moves pre-delay, mix and bypass on the live nodes;
// size, decay, damp, freeze and the impulse need a new response from render(). Tile moves reach
// render() through the timer in later(), while select(), set() and the freeze button call it
// directly.
struct xv1Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<void()> edited;
  // Read by position throughout: 0 size, 1 decay, 2 damp, 3 mix.
  std::vector<ui::Param> ps;
  bool freeze = false, bypass = false, hover = false;
  std::string key, irName;
  xv1IRP ir;
  wa::GainP in, out, dry, wetSum, wetLevel;
  wa::DelayP pre;
  wa::ConvolverP conv[2];
  wa::GainP fade[2];
  // Index of the convolver and fade pair being heard or faded in; the other pair takes the next
  // response.
  int active = 0;
  // Timer ids, -1 when nothing is pending. The callbacks put -1 back themselves, so a spent id is
  // not cleared later.
  int64_t renderT = -1, releaseT = -1;
  // Peak of the left channel for each of 600 display columns, filled by render() and read by
  // paintSpace().
  std::vector<float> env = std::vector<float>(600, 0.f);
  wa::AnalyserP inA, outA;
  transient tr;
  std::vector<float> win = std::vector<float>(1024);
  double hold = 0;
  ui::DevP dev;
  ui::BtnP loadB, clearB, freezeB, bypB;
  ui::ElP box, cv, tilesEl;
  ui::Surface surf;
  std::vector<ui::Tile> tiles;
  int renders = 0;  // for the tests: how many impulses were made
  // Made in this turn of the main loop, nothing played through it yet: a render replaces the
  // response at once, with nothing to fade from, and the settings a device is made with (a loaded
  // song's) are rendered there and then, so that the room they ask for is part of what making
  // the device cost (a room at the largest size and decay takes several times the default one).
  bool young = true;
  // The built-in room's draws: seeded from the process's random source at creation and again by
  // a fresh start, so an export's rooms are the same every time.
  std::mt19937_64 gen{uint64_t(base::rndInt(int64_t(1) << 62))};

  // This factor and the next are 1 at the default settings (0.4 and 0.5), so a loaded impulse
  // starts at its own length. Size spans about 0.57 to 2.3, decay about 0.35 to 2.8.
  double sizeF() const { return std::pow(2.0, 2 * (ps[0].V - 0.4)); }
  double decayF() const { return std::pow(2.0, 3 * (ps[1].V - 0.5)); }
  double dampHz() const { return 1000 * std::pow(16.0, ps[2].V); }
  double preSecs() const { return 0.06 * ps[0].V; }
  // Follows what xv1Render does to an impulse: size stretches its time and decay scales the
  // result, so a 2 s impulse at size 0.4 and decay 1 shows about 5.7 s. Frozen is infinite, which
  // callers must handle before using it as a position or a divisor.
  double rt60() const {
    if (freeze) return INFINITY;
    return ir ? ir->rt * sizeF() * decayF() : roomRT(ps[1].V);
  }

  std::string valText(int i) const {
    double v = ps[size_t(i)].V;
    char b[32];
    switch (i) {
      case 0:
        if (ir) std::snprintf(b, sizeof b, "%.2fx", sizeF());
        else std::snprintf(b, sizeof b, "%d m", int(std::floor(2 + 38 * v + 0.5)));
        return b;
      case 1: return rtText(rt60());
      case 2: std::snprintf(b, sizeof b, "%.1f khz", dampHz() / 1000); return b;
      default: return devices::pctText(v);
    }
  }

  // Dry and wet follow a quarter circle, the wet side raised by 1.4: mix 0.3 gives dry 0.89 and
  // wet 0.64. Unless instant, values glide with a 20 ms time constant to avoid clicks. Bypass
  // closes only the wet level, so the convolvers are still fed.
  void gains(bool instant) {
    double now = ac->CurrentTime();
    auto set = [&](wa::Param& p, double v) {
      if (instant) p.SetValue(v);
      else p.SetTargetAtTime(v, now, 0.02);
    };
    double m = ps[3].V;
    set(pre->DelayTime, preSecs());
    set(dry->Gain, bypass ? 1 : std::cos(M_PI * m / 2));
    set(wetLevel->Gain, bypass ? 0 : 1.4 * std::sin(M_PI * m / 2));
  }

  // Builds the response for the settings and crossfades to it; at once (no crossfade, nothing
  // pending) for a fresh start.
  void render(bool now = false);
  // Seeding must come before the render, since the room draws from `gen` and each room made moves
  // it on.
  void fresh(uint64_t seed) {
    gen.seed(seed);
    render(true);
  }
  // Each call restarts the 60 ms wait, so dragging a tile renders once, after the last move. The
  // weak pointer lets the device be destroyed while the timer is pending.
  void later(const std::shared_ptr<xv1Dev>& self) {
    if (renderT >= 0) ui::clearTimeout(renderT);
    std::weak_ptr<xv1Dev> W = self;
    renderT = ui::setTimeout([W] {
      if (auto d = W.lock()) {
        d->renderT = -1;
        d->render();
      }
    }, 60);
  }
  void tileChanged(const std::shared_ptr<xv1Dev>& self, int i) {
    gains(false);
    // Size also sets the pre-delay, which gains() has already moved; mix (3) needs no new
    // response.
    if (i >= 0 && i <= 2) later(self);
  }
  void layout() { devices::layoutSide(*dev, *box, cv.get(), *tilesEl, tiles); }
  // Writes the same names that set() reads back; xv1PackFiles uses "ir" to find the impulse to
  // store with the song.
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    devices::putParams(*o, ps, defs);
    o->Set("freeze", defs ? false : freeze);
    o->Set("bypass", defs ? false : bypass);
    o->Set("ir", defs ? std::string() : key);
    return o;
  }
  void set(const base::Obj& s);
  // An empty or unknown key falls back to the built-in room and clears the stored key. The pending
  // render is dropped because the one made here already uses the current tile values.
  void select(const std::string& k) {
    if (k == key) return;
    xv1IRP found = xv1GetIR(k);
    if (found) {
      key = k;
      ir = found;
      irName = found->name;
    } else {
      key.clear();
      ir.reset();
      irName.clear();
    }
    clearB->Disabled = !ir;
    if (renderT >= 0) ui::clearTimeout(renderT), renderT = -1;
    render();
    if (edited) edited();
  }
  void load(const std::string& name, media::byteView data) {
    std::string err;
    // The key is built from the file's content and name, so loading the same file again gives the
    // key already selected and select() returns without rendering.
    std::string k = xv1AddIR(name, data, err);
    if (k.empty()) {
      base::notice("xv-1 can not read that file");
      return;
    }
    select(k);
  }
  void paintSpace(ui::Ctx& c0);
  std::weak_ptr<xv1Dev> self;
};

void xv1Dev::render(bool at) {
  double r = ac->SampleRate;
  std::vector<std::vector<float>> ch;
  // An impulse renders alike each time for the same settings; the built-in room takes new random
  // draws, so two renders of it differ in detail.
  if (ir) ch = xv1Render(*ir, freeze, r, sizeF(), decayF(), dampHz());
  else
    ch = xv1Room(r, ps[0].V, ps[1].V, ps[2].V, freeze, [this] { return std::uniform_real_distribution<double>(0, 1)(gen); });
  renders++;
  auto buf = wa::CreateBuffer(2, int(ch[0].size()), r);
  buf->Ch[0] = std::move(ch[0]);
  if (ch.size() > 1)
    buf->Ch[1] = std::move(ch[1]);
  else
    buf->Ch[1] = buf->Ch[0];
  ch.clear();
  // Read from the buffer, as the samples were moved out of `ch` above.
  const auto& c0 = buf->Ch[0];
  // Columns cover 9 s on a squared time scale, giving the early part more room: column 300 starts
  // at 2.25 s, not 4.5 s. The first columns can be shorter than a frame at low rates, so each
  // spans at least one.
  for (int i = 0; i < 600; i++) {
    size_t a = size_t(std::floor(9 * std::pow(i / 600.0, 2) * r));
    size_t b = std::max(a + 1, size_t(std::floor(9 * std::pow((i + 1) / 600.0, 2) * r)));
    float pk = 0;
    for (size_t j = a; j < b && j < c0.size(); j++) pk = std::max(pk, std::fabs(c0[j]));
    env[size_t(i)] = pk;
  }
  // Immediate replacement: both timers are cancelled, the idle convolver is emptied and leftover
  // fade ramps are removed, since a ramp still scheduled would override the gains set here.
  if (at || young) {
    if (renderT >= 0) ui::clearTimeout(renderT), renderT = -1;
    if (releaseT >= 0) ui::clearTimeout(releaseT), releaseT = -1;
    conv[active]->SetBuffer(buf);
    conv[1 - active]->SetBuffer(nullptr);
    for (int j = 0; j < 2; j++) {
      fade[j]->Gain.CancelScheduledValues(0);
      fade[j]->Gain.SetValue(j == active ? 1 : 0);
    }
    return;
  }
  int idle = 1 - active;
  conv[idle]->SetBuffer(buf);
  double now = ac->CurrentTime();
  // Within the first 50 ms of the context's clock the switch is immediate; later it takes 80 ms.
  double e = now < 0.05 ? now : now + 0.08;
  for (int j = 0; j < 2; j++) {
    wa::Param& g = fade[j]->Gain;
    // The current gain is read before cancelling and pinned as the ramp's start, so a render that
    // interrupts a crossfade continues from the level reached instead of jumping.
    double v = g.Value();
    g.CancelScheduledValues(now);
    g.SetValueAtTime(v, now);
    g.LinearRampToValueAtTime(j == idle ? 1 : 0, e);
  }
  int old = active;
  active = idle;
  if (releaseT >= 0) ui::clearTimeout(releaseT);
  auto W = self;
  // The old response is released well after the 80 ms fade has ended. The check on `active` keeps
  // a convolver that is in use from losing its buffer.
  releaseT = ui::setTimeout([W, old] {
    auto d = W.lock();
    if (!d) return;
    d->releaseT = -1;
    if (d->active != old) d->conv[old]->SetBuffer(nullptr);
  }, 400);
}

void xv1Dev::paintSpace(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  double W = surf.w, H = surf.h;
  if (W <= 0) return;
  const auto& pal = ui::pal;
  // The square root undoes the squared time of `env`, so its columns land evenly spaced. With W =
  // 324, 2.25 s falls at x = 162; times beyond 9 s stay at the right edge.
  auto X = [&](double t) { return std::floor(12 + (W - 24) * std::sqrt(std::min(1.0, std::max(0.0, t) / 9)) + 0.5); };
  double P = preSecs();
  ui::kitText(c, ir ? "ir " + irName : "space", pal[2], 12, 20);
  ui::kitText(c, "pre " + std::to_string(int(std::floor(1000 * P + 0.5))) + " ms  rt60 " + rtText(rt60()), pal[5], W - 12,
              20, "right");
  for (double t : {0.01, 0.1, 0.5, 1.0, 2.0, 4.0, 8.0}) {
    c.FillStyle = pal[4];
    c.FillRect(X(t), 36, 1, H - 68);
    std::string l = t < 1 ? std::to_string(int(std::floor(t * 1000 + 0.5))) + "ms" : std::to_string(int(t)) + "s";
    ui::kitText(c, l, pal[5], X(t), H - 18, "center");
  }
  // Same length as the onset and early echoes in xv1Room, 40 ms at size 0.4; columns inside it get
  // their own colour.
  double w = 0.008 + 0.08 * ps[0].V;
  for (int i = 0; i < 600; i++) {
    double t = 9 * std::pow(i / 600.0, 2) + P;
    if (t > 9) break;
    // Maps -60 dB to 0 and 0 dB to 1, so a peak of 0.1 (-20 dB) draws two thirds high. The small
    // offset keeps the logarithm finite for silence.
    double v = std::max(0.0, (20 * std::log10(env[size_t(i)] + 1e-9) + 60) / 60);
    if (v <= 0) continue;
    c.FillStyle = t < P + w ? pal[0] : pal[2];
    c.FillRect(X(t), H - 32 - (H - 68) * v, 1, (H - 68) * v);
  }
  if (!freeze) {
    c.FillStyle = pal[1];
    c.FillRect(X(P + rt60()), 36, 1, H - 68);
  }
  double now = ac->CurrentTime();
  // A line travels along the time axis for 9 s after the last detected hit.
  if (tr.hit >= 0 && now - tr.hit >= 0 && now - tr.hit < 9) {
    c.FillStyle = pal[3];
    c.FillRect(X(now - tr.hit), 32, 1, H - 64);
  }
  devices::outputBar(c, W, H, hold);
}

}  // namespace

void xv1Dev::set(const base::Obj& s) {
  // Kept to tell whether the tiles really changed the room; a pending timer alone does not prove
  // it.
  const double was[3] = {ps[0].V, ps[1].V, ps[2].V};
  devices::setTiles(s, tiles);
  if (young && renderT >= 0) {
    // The room the settings ask for, now (see `young`); the same room again is not made.
    ui::clearTimeout(renderT), renderT = -1;
    if (ps[0].V != was[0] || ps[1].V != was[1] || ps[2].V != was[2]) render();
  }
  // Runs after the tiles, so the impulse is rendered with the new values. A missing field leaves
  // its setting alone, while an empty "ir" returns to the built-in room.
  if (auto [k, ok] = s.Str("ir"); ok) select(k);
  if (auto [b, ok] = s.Bool("freeze"); ok && b != freeze) {
    freeze = freezeB->On = b;
    render();
  }
  if (auto [b, ok] = s.Bool("bypass"); ok) {
    bypass = bypB->On = b;
    gains(false);
  }
}

devices::InstP xv1Create(devices::Host& h) {
  auto D = std::make_shared<xv1Dev>();
  std::weak_ptr<xv1Dev> W = D;
  D->self = W;
  D->host = &h;
  D->ac = h.ac;
  D->edited = h.edited;
  D->ps = {devices::mkParam("size", 0.4, 0), devices::mkParam("decay", 0.5, 1), devices::mkParam("damp", 0.55, 2),
           devices::mkParam("mix", 0.3, 3)};
  devices::applyPreset(h, D->ps);
  D->dev = devices::kitFrame("xv-1", "reverb");
  ui::Dev& dv = *D->dev;
  D->loadB = devices::kitButton(dv, "load", ui::gFolder, "load an impulse file. you can also drop a file on the device", [W] {
    base::openFileDialog("audio", [W](std::string name, std::string bytes) {
      // The view points into `bytes`, which lasts only for this callback; xv1AddIR keeps its own
      // copy of the data.
      if (auto d = W.lock())
        d->load(name, media::byteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    });
  });
  D->clearB = devices::kitButton(dv, "clear", ui::gTrash, "clear: go back to the built in room", [W] {
    if (auto d = W.lock()) d->select("");
  });
  D->clearB->Disabled = true;
  D->freezeB = devices::kitButton(dv, "freeze", ui::gSnow, "freeze",
                                  devices::flipSwitch(W, &xv1Dev::freeze, &xv1Dev::freezeB, [](xv1Dev& d) { d.render(); }));
  D->bypB = devices::kitButton(dv, "bypass", ui::gPower, "bypass",
                               devices::flipSwitch(W, &xv1Dev::bypass, &xv1Dev::bypB, [](xv1Dev& d) { d.gains(false); }));
  D->box = ui::mkBox(D->dev->body, "space");
  D->cv = ui::mkCanvas(D->box);
  D->surf.el = D->cv;
  D->cv->Paint = [W](ui::Ctx& c, ui::El&) {
    if (auto d = W.lock()) d->paintSpace(c);
  };
  D->tilesEl = ui::newEl("tiles");
  D->dev->body->Add(D->tilesEl);
  // Reserved so that adding tiles does not relocate those already made.
  D->tiles.reserve(4);
  for (int i = 0; i < 4; i++)
    D->tiles.push_back(ui::kitTile(D->tilesEl, D->ps[size_t(i)], h.scale, [W, i](ui::Param&) {
      if (auto d = W.lock()) d->tileChanged(d, i);
    }));
  for (int i = 0; i < 4; i++)
    devices::paintTile(D->tiles[size_t(i)], [W, i] { auto d = W.lock(); return d ? d->valText(i) : std::string(); },
                  [W, i](ui::tileArea& a) {
                    auto d = W.lock();
                    if (!d) return;
                    ui::Ctx& c = *a.c;
                    const std::string& col = ui::pal[size_t(i)];
                    c.LineWidth = 2;
                    if (i == 0) {
                      c.StrokeStyle = ui::pal[4];
                      c.StrokeRect(a.l + a.w / 2 - a.h / 2, a.t, a.h, a.h);
                      // The square's side runs from 8 to the tile height: size 0.5 in a 40 high
                      // tile gives 24.
                      double s = 8 + d->ps[0].V * (a.h - 8), cx = a.l + a.w / 2, cy = a.t + a.h / 2;
                      c.StrokeStyle = col;
                      c.StrokeRect(cx - s / 2, cy - s / 2, s, s);
                      c.FillStyle = col;
                      c.FillRect(cx - 2, cy - 2, 4, 4);
                    } else if (i == 1 || i == 2) {
                      std::vector<ui::pt> pts;
                      double rt = d->rt60(), h0 = d->dampHz();
                      for (double x = 0; x <= a.w; x += 2) {
                        double y;
                        if (i == 1) {
                          // Same squared 9 s axis as the large display. The curve is linear
                          // amplitude, down to 0.001 (-60 dB) at t = rt; freeze draws a flat line
                          // instead.
                          double t = 9 * std::pow(x / a.w, 2);
                          y = a.b - a.h * (d->freeze ? 1 : std::pow(10.0, -3 * t / rt));
                        } else {
                          // Frequency runs logarithmically from 20 Hz to 20 kHz, about 632 Hz in
                          // the middle; q is its ratio to the damping frequency.
                          double q = 20 * std::pow(1000.0, x / a.w) / h0;
                          // Level in dB of a second-order low-pass, about -3 at q = 1. The next
                          // line puts +6 dB at the top of the tile and -30 dB at the bottom.
                          double D = -10 * std::log10(std::pow(q / 0.707, 2) + std::pow(1 - q * q, 2));
                          y = std::min(a.b, a.t + a.h * (6 - std::clamp(D, -30.0, 6.0)) / 36);
                        }
                        pts.push_back({a.l + x, y});
                      }
                      ui::kitLine(c, pts, col, 2);
                    } else {
                      devices::drawMixTile(c, col, a.l, a.b, a.w, a.h, d->ps[3].V);
                    }
                  });
  D->dev->el->Listen("dragover", [W](ui::Ev& e) {
    e.Prevent();
    if (auto d = W.lock()) d->hover = true;
  });
  D->dev->el->Listen("dragleave", [W](ui::Ev&) {
    if (auto d = W.lock()) d->hover = false;
  });
  D->dev->el->Listen("drop", [W](ui::Ev& e) {
    e.Prevent();
    auto d = W.lock();
    if (!d) return;
    d->hover = false;
    // Only the first of several dropped files is loaded.
    if (!e.Drops.empty()) d->load(e.Drops[0].Name, e.Drops[0].Data);
  });
  D->dev->el->Over = [W](ui::Ctx& c, ui::El& el) {
    auto d = W.lock();
    if (d && d->hover) c.box("", ui::pal[6], 0, 0, el.R.W, el.R.H, 8);
  };

  auto& ac = *h.ac;
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  D->dry = ac.CreateGain();
  // The 0.2 s maximum leaves room above the 60 ms that preSecs() can reach.
  D->pre = ac.CreateDelay(0.2);
  D->wetSum = ac.CreateGain();
  D->wetLevel = ac.CreateGain();
  D->inA = ac.CreateAnalyser();
  D->outA = ac.CreateAnalyser();
  D->inA->SetFftSize(1024);
  D->outA->SetFftSize(1024);
  D->in->Connect(D->dry);
  D->dry->Connect(D->out);
  D->in->Connect(D->pre);
  D->in->Connect(D->inA);
  // Both branches stay connected for good, with their fades at 0 until the first render opens the
  // active one.
  for (int j = 0; j < 2; j++) {
    D->conv[j] = ac.CreateConvolver();
    D->fade[j] = ac.CreateGain();
    D->fade[j]->Gain.SetValue(0);
    D->pre->Connect(D->conv[j]);
    D->conv[j]->Connect(D->fade[j]);
    D->fade[j]->Connect(D->wetSum);
  }
  D->wetSum->Connect(D->wetLevel);
  D->wetLevel->Connect(D->out);
  D->out->Connect(D->outA);
  D->gains(true);
  if (auto [k, ok] = devices::presetOf(h).Str("ir"); ok)
    if (auto found = xv1GetIR(k)) {
      // Set directly rather than through select(), so creation renders once, below, and does not
      // report an edit.
      D->key = k;
      D->ir = found;
      D->irName = found->name;
      D->clearB->Disabled = false;
    }
  // Needs the convolvers, the fades and any preset impulse in place.
  D->render();
  ui::setTimeout([W] {
    if (auto d = W.lock()) d->young = false;
  }, 0);

  auto in = devices::kitInst(D);
  in->packFiles = xv1PackFiles;
  in->fresh = [W = std::weak_ptr<xv1Dev>(D)](uint64_t seed) {
    if (auto d = W.lock()) d->fresh(seed);
  };
  // Refreshes what paintSpace() shows: hits are detected on the input, ahead of the pre-delay, and
  // the held peak is taken from the mixed output.
  in->draw = [D] {
    D->tr.detect(*D->ac, *D->inA, D->win);
    D->hold = devices::peakHold(*D->outA, D->hold);
  };
  // How many impulses were made (for tests of the re-render timing).
  in->aux = [W](int) {
    auto d = W.lock();
    return d ? double(d->renders) : 0.0;
  };
  return in;
}

}  // namespace timefx
