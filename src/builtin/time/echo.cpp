// The echo "xe-1": repeats on the song tempo through a tone filter, optionally bouncing between
// the sides, built from stock nodes.
#include <algorithm>
#include <cmath>

#include "devices/frames.h"
#include "devices/helpers.h"
#include "devices/shell.h"
#include "builtin/time/time.h"
#include "ui/timers.h"
#include "wa/analyser.h"
#include "wa/biquad.h"
#include "wa/nodes.h"

namespace timefx {

// Ordered from shortest to longest, with lengths in quarter-note beats. xe1Index turns the time
// knob into a position here, so its factor of 6 has to stay one less than the number of entries.
const std::array<xe1Div, 7> xe1Divs = {{{"1/16", 0.25},
                                        {"1/8t", 1.0 / 3},
                                        {"1/8", 0.5},
                                        {"1/8d", 0.75},
                                        {"1/4", 1},
                                        {"1/4d", 1.5},
                                        {"1/2", 2}}};

// Rounds to the nearest of seven equal steps: the default 0.6667 gives floor(4.0 + 0.5) = 4, the
// "1/4" entry.
int xe1Index(double v) { return int(std::floor(6 * devices::clampUnit(v) + 0.5)); }
// The lower half of the knob sweeps the lowpass exponentially from 800 Hz to 20 kHz (0.25 gives
// 800 * 5 = 4000) while the highpass rests at 10 Hz. The upper half parks the lowpass at 20 kHz
// and sweeps the highpass from 20 Hz to 2 kHz (0.75 gives 200), so only one filter is at work at a
// time.
double xe1LP(double v) { return v < 0.5 ? 800 * std::pow(25.0, 2 * v) : 20000; }
double xe1HP(double v) { return v <= 0.5 ? 10 : 20 * std::pow(100.0, 2 * (v - 0.5)); }

namespace {
std::string freqText(double f) {
  char b[32];
  if (f >= 1000) std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  else std::snprintf(b, sizeof b, "%d", int(std::floor(f + 0.5)));
  return b;
}
}  // namespace

// "flat" covers a small band around the middle, but only in the text: at 0.49 the lowpass already
// sits near 18.8 kHz.
std::string xe1ToneText(double v) {
  if (std::fabs(v - 0.5) < 0.02) return "flat";
  return v < 0.5 ? "lp " + freqText(xe1LP(v)) : "hp " + freqText(xe1HP(v));
}

namespace {
// The combined tone response at the 64 probe frequencies, from the values the filter nodes hold
// (their parameters are single precision).
std::array<double, 64> toneResponse(double tone, double rate) {
  // For these two filter types Q is in decibels; -3.01 is the Butterworth value, which has no
  // resonant peak, so the tone filters never lift the loop gain.
  auto lp = wa::biquadCoef(wa::FilterType::Lowpass, float(xe1LP(tone)), float(-3.01), 0, rate);
  auto hp = wa::biquadCoef(wa::FilterType::Highpass, float(xe1HP(tone)), float(-3.01), 0, rate);
  std::array<double, 64> R{};
  for (int i = 0; i < 64; i++) {
    // The probes are spaced evenly in pitch from 20 Hz to 20 kHz, so the averages in xe1Taps weigh
    // each octave alike.
    double f = float(20 * std::pow(1000.0, i / 63.0));
    auto a = wa::biquadResponse(lp, f, rate), b = wa::biquadResponse(hp, f, rate);
    R[size_t(i)] = std::hypot(a.re, a.im) * std::hypot(b.re, b.im);
  }
  return R;
}
}  // namespace

// Estimates the level of each repeat. Repeat n has passed the tone filters n times, n - 1 times in
// the loop and once on the way out, but the feedback gain only n - 1 times. With a flat tone and
// feedback 0.4 the gain is 0.38; 0.38^7 is about 0.0011 and 0.38^8 about 0.0004, so eight repeats
// are listed.
std::vector<double> xe1Taps(double tone, double feedback, double rate) {
  auto R = toneResponse(tone, rate);
  double g = 0.95 * devices::clampUnit(feedback);
  std::vector<double> taps;
  // The limit of 64 matters at high feedback: 0.95^63 is still about 0.04.
  for (int n = 1; n <= 64; n++) {
    double s = 0;
    // R holds magnitudes, so the power 2n sums energy after n passes, and the root below turns the
    // mean back into a level.
    for (double r : R) s += std::pow(r, 2 * n);
    double lv = std::sqrt(s / 64) * std::pow(g, n - 1);
    // Stops at -60 dB; the negated test also ends the list on a NaN. With no feedback the first
    // repeat still counts, since pow(0, 0) is 1.
    if (!(lv >= 0.001)) break;
    taps.push_back(lv);
  }
  return taps;
}

namespace {

struct lineT {
  wa::DelayP d;
  wa::BiquadP lp, hp;
  // The same tone filters again on the way out, so the wet path never taps the feedback cycle and
  // the delay stays its only way in.
  wa::BiquadP olp, ohp;
  wa::GainP fbg;
  wa::StereoPannerP tap;
};

// The input goes straight to the output through dry, and as mono through send into the first delay
// line. Without ping pong that line feeds itself through self and its tap sits in the middle. With
// ping pong self closes and cross opens: the first line, now hard left, feeds the second, hard
// right, which feeds the first again. Either way one repeat leaves per delay time, so the same
// taps list describes both modes. The knobs and switches reach the nodes through apply, the tempo
// through checkTime.
struct xe1Dev {
  devices::Host* host = nullptr;
  wa::ContextP ac;
  std::function<double()> bpm;
  // Addressed by position throughout: 0 time, 1 feedback, 2 tone, 3 mix.
  std::vector<ui::Param> ps;
  bool ping = false, bypass = false;
  lineT L[2];
  wa::GainP in, out, dry, wet, send, self, cross;
  wa::AnalyserP inA, outA;
  // Refilled by apply and only read while painting, so the filter sums are not redone every frame.
  std::vector<double> taps;
  // No real delay time is negative, so -1 makes the first checkTime write the delays.
  double lastT = -1, hold = 0;
  transient tr;
  std::vector<float> win = std::vector<float>(1024);
  ui::DevP dev;
  ui::BtnP pingB, bypB;
  ui::ElP box, cv, tilesEl;
  ui::Surface surf;
  std::vector<ui::Tile> tiles;

  double tempo() const { return tempoOf(bpm ? bpm() : 0); }
  // A dotted quarter at 120 bpm is 1.5 * 60 / 120 = 0.75 s.
  double delaySecs() const { return xe1Divs[size_t(xe1Index(ps[0].V))].beats * 60 / tempo(); }

  // A glide closes about 63% of the gap in each tc seconds, which keeps knob moves from clicking;
  // instant is for setting up.
  void set(wa::Param& p, double v, bool instant, double tc = 0.02) {
    if (instant) p.SetValue(v);
    else p.SetTargetAtTime(v, ac->CurrentTime(), tc);
  }

  // Run by apply, the timer and each draw. The early return keeps an unchanged time from
  // scheduling a new glide on every call; exact comparison is enough because equal inputs give the
  // same double.
  void checkTime(bool instant) {
    double t = delaySecs();
    if (t == lastT) return;
    lastT = t;
    for (auto& l : L) set(l.d->DelayTime, t, instant, 0.05);
  }

  void apply(bool instant) {
    checkTime(instant);
    // Capped below one so the loop dies away even at full feedback. The same 0.95 stands in
    // xe1Taps, valText and the feedback tile, and they must change together.
    double g = 0.95 * ps[1].V;
    for (auto& l : L) set(l.fbg->Gain, g, instant);
    set(self->Gain, ping ? 0 : 1, instant);
    set(cross->Gain, ping ? 1 : 0, instant);
    set(L[0].tap->Pan, ping ? -1 : 0, instant);
    set(L[1].tap->Pan, 1, instant);
    // The loop pair and the output pair need the same cutoffs, or xe1Taps no longer matches what
    // is heard.
    for (auto& l : L) {
      for (auto& f : {l.lp, l.olp}) set(f->Frequency, xe1LP(ps[2].V), instant);
      for (auto& f : {l.hp, l.ohp}) set(f->Frequency, xe1HP(ps[2].V), instant);
    }
    // Equal-power mix: the squares of dry and wet add up to one, so 0.3 gives about 0.89 dry and
    // 0.45 wet. Bypass closes both send and wet, so nothing new enters the lines and what is left
    // in them decays unheard.
    double m = ps[3].V;
    set(send->Gain, bypass ? 0 : 1, instant);
    set(dry->Gain, bypass ? 1 : std::cos(M_PI * m / 2), instant);
    set(wet->Gain, bypass ? 0 : std::sin(M_PI * m / 2), instant);
    taps = xe1Taps(ps[2].V, ps[1].V, ac->SampleRate);
  }

  std::string valText(int i) const {
    double v = ps[size_t(i)].V;
    switch (i) {
      case 0: return xe1Divs[size_t(xe1Index(v))].name;
      case 1: return devices::pctText(0.95 * v);
      case 2: return xe1ToneText(v);
      default: return devices::pctText(v);
    }
  }

  void paintTaps(ui::Ctx& c0);
  void layout() { devices::layoutSide(*dev, *box, cv.get(), *tilesEl, tiles); }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    devices::putParams(*o, ps, defs);
    o->Set("pingpong", defs ? false : ping);
    o->Set("bypass", defs ? false : bypass);
    return o;
  }
  // Switches missing from the state keep their setting. The field and its button are written
  // together so they cannot disagree, and apply then carries everything to the nodes.
  void set(const base::Obj& s) {
    devices::setTiles(s, tiles);
    if (auto [b, ok] = s.Bool("pingpong"); ok) ping = pingB->On = b;
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = bypB->On = b;
    apply(false);
  }
};

void xe1Dev::paintTaps(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  double W = surf.w, H = surf.h;
  if (W <= 0) return;
  const auto& pal = ui::pal;
  ui::kitText(c, "taps", pal[2], 12, 20);
  double t = delaySecs();
  char info[128];
  std::snprintf(info, sizeof info, "%s  %d ms  %s%d rep", xe1Divs[size_t(xe1Index(ps[0].V))].name,
                int(std::floor(1000 * t + 0.5)), ping ? "ping pong  " : "", int(taps.size()));
  ui::kitText(c, info, pal[5], W - 12, 20, "right");
  // Eight beats span the box: at W = 426, beat 4 falls on 12 + 400 * 4 / 8 = 212. Rounding keeps
  // the lines on whole pixels.
  auto X = [&](double beat) { return std::floor(12 + (W - 26) * beat / 8 + 0.5); };
  for (int j = 0; j <= 8; j++) {
    c.FillStyle = pal[4];
    c.FillRect(X(j), 36, 1, H - 68);
    if (j < 8) ui::kitText(c, std::to_string(j), pal[5], X(j), H - 18, j == 0 ? "left" : "center");
  }
  c.FillStyle = pal[5];
  c.FillRect(12, 36, 2, H - 68);
  double b = xe1Divs[size_t(xe1Index(ps[0].V))].beats;
  for (size_t n = 1; n <= taps.size(); n++) {
    double p = double(n) * b;
    if (p > 8) continue;
    // The bar height covers 48 dB: level 1 fills it and 0.1 reaches (48 - 20) / 48, about 58%.
    // Repeats between -48 and -60 dB get no bar yet still count in the "rep" text.
    double h = std::floor((H - 68) * std::max(0.0, (20 * std::log10(taps[n - 1] + 1e-9) + 48) / 48) + 0.5);
    if (h <= 0) continue;
    double x = X(p);
    // Even repeats come from the second line, on the right, and are drawn hollow to tell the sides
    // apart.
    if (ping && n % 2 == 0) {
      c.LineWidth = 1;
      c.StrokeStyle = pal[2];
      c.StrokeRect(x - 1.5, H - 32 - h + 0.5, 3, h - 1);
    } else {
      c.FillStyle = pal[2];
      c.FillRect(x - 1, H - 32 - h, 3, h);
    }
  }
  if (tr.hit >= 0) {
    // Beats since the last detected input hit; the marker runs along the same axis and vanishes
    // after beat 8.
    double e = (ac->CurrentTime() - tr.hit) * tempo() / 60;
    if (e >= 0 && e < 8) {
      c.FillStyle = pal[3];
      c.FillRect(X(e), 32, 1, H - 64);
    }
  }
  devices::outputBar(c, W, H, hold);
}

}  // namespace

devices::InstP xe1Create(devices::Host& h) {
  auto D = std::make_shared<xe1Dev>();
  // The callbacks kept by widgets and the timer hold the device weakly; strong pointers in its own
  // widgets would form a cycle and it would never be freed.
  std::weak_ptr<xe1Dev> W = D;
  D->host = &h;
  D->ac = h.ac;
  D->bpm = h.bpm;
  D->ps = {devices::mkParam("time", 0.6666666666666666, 0), devices::mkParam("feedback", 0.4, 1),
           devices::mkParam("tone", 0.5, 2), devices::mkParam("mix", 0.3, 3)};
  devices::applyPreset(h, D->ps);
  D->dev = devices::kitFrame("xe-1", "echo");
  auto reapply = [](xe1Dev& d) { d.apply(false); };
  D->pingB = devices::kitButton(*D->dev, "ping pong", {}, "ping pong",
                                devices::flipSwitch(W, &xe1Dev::ping, &xe1Dev::pingB, reapply));
  D->bypB = devices::kitButton(*D->dev, "bypass", ui::gPower, "bypass",
                               devices::flipSwitch(W, &xe1Dev::bypass, &xe1Dev::bypB, reapply));
  D->box = ui::mkBox(D->dev->body, "taps");
  D->cv = ui::mkCanvas(D->box);
  D->surf.el = D->cv;
  D->cv->Paint = [W](ui::Ctx& c, ui::El&) {
    if (auto d = W.lock()) d->paintTaps(c);
  };
  D->tilesEl = ui::newEl("tiles");
  D->dev->body->Add(D->tilesEl);
  D->tiles.reserve(4);
  for (auto& p : D->ps)
    D->tiles.push_back(ui::kitTile(D->tilesEl, p, h.scale, [W](ui::Param&) {
      if (auto d = W.lock()) d->apply(false);
    }));
  for (int i = 0; i < 4; i++)
    devices::paintTile(D->tiles[size_t(i)], [W, i] { auto d = W.lock(); return d ? d->valText(i) : std::string(); },
                  [W, i](ui::tileArea& a) {
                    auto d = W.lock();
                    if (!d) return;
                    ui::Ctx& c = *a.c;
                    const std::string& col = ui::pal[size_t(i)];
                    if (i == 0) {
                      for (int j = 0; j <= 4; j++) {
                        c.FillStyle = ui::pal[4];
                        c.FillRect(std::floor(a.l + (a.w - 2) * j / 4 + 0.5), a.t, 1, a.h);
                      }
                      double b = xe1Divs[size_t(xe1Index(d->ps[0].V))].beats;
                      c.FillStyle = col;
                      // The small excess over 4 lets the mark on beat 4 be drawn even when adding
                      // thirds has rounded slightly upward.
                      for (double s = 0; s <= 4.000001; s += b)
                        c.FillRect(std::floor(a.l + (a.w - 2) * s / 4 + 0.5), a.t + a.h / 4, 2, 0.75 * a.h);
                    } else if (i == 1) {
                      double g = 0.95 * d->ps[1].V;
                      std::vector<ui::pt> pts;
                      // Each step is one more pass of the feedback gain: at 0.4 the heights are 1,
                      // 0.38, 0.144 and so on.
                      for (int s = 0; s < 8; s++) {
                        double y = a.b - a.h * std::pow(g, s);
                        pts.push_back({a.l + a.w * s / 8, y});
                        pts.push_back({a.l + a.w * (s + 1) / 8, y});
                      }
                      ui::kitLine(c, pts, col, 2);
                    } else if (i == 2) {
                      auto R = toneResponse(d->ps[2].V, d->ac->SampleRate);
                      std::vector<ui::pt> pts;
                      for (int k = 0; k < 64; k++) {
                        // The tile spans +6 to -30 dB, so a flat response lies a sixth of the way
                        // down.
                        double D = std::clamp(20 * std::log10(R[size_t(k)] + 1e-9), -30.0, 6.0);
                        pts.push_back({a.l + a.w * k / 63, std::min(a.b, a.t + a.h * (6 - D) / 36)});
                      }
                      ui::kitLine(c, pts, col, 2);
                    } else {
                      devices::drawMixTile(c, col, a.l, a.b, a.w, a.h, d->ps[3].V);
                    }
                  });

  auto& ac = *h.ac;
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  D->dry = ac.CreateGain();
  D->wet = ac.CreateGain();
  D->send = ac.CreateGain();
  D->send->ForceMono();
  D->inA = ac.CreateAnalyser();
  D->outA = ac.CreateAnalyser();
  D->inA->SetFftSize(1024);
  D->outA->SetFftSize(1024);
  for (auto& l : D->L) {
    // The buffer holds 4 s, which the longest division, two beats, fills at 30 bpm.
    l.d = ac.CreateDelay(4);
    l.lp = devices::flatFilter(ac, "lowpass");
    l.hp = devices::flatFilter(ac, "highpass");
    l.fbg = ac.CreateGain();
    l.tap = ac.CreateStereoPanner();
    l.d->Connect(l.lp);
    l.lp->Connect(l.hp);
    l.olp = devices::flatFilter(ac, "lowpass");
    l.ohp = devices::flatFilter(ac, "highpass");
    l.d->Connect(l.olp);
    l.olp->Connect(l.ohp);
    l.ohp->Connect(l.tap);
    l.tap->Connect(D->wet);
    l.hp->Connect(l.fbg);
  }
  D->self = ac.CreateGain();
  D->cross = ac.CreateGain();
  D->in->Connect(D->dry);
  D->dry->Connect(D->out);
  D->in->Connect(D->send);
  D->send->Connect(D->L[0].d);
  D->in->Connect(D->inA);
  D->wet->Connect(D->out);
  D->out->Connect(D->outA);
  // Every feedback path here passes through a delay, which an audio graph needs to allow a cycle.
  D->L[0].fbg->Connect(D->self);
  D->self->Connect(D->L[0].d);
  D->L[0].fbg->Connect(D->cross);
  D->cross->Connect(D->L[1].d);
  D->L[1].fbg->Connect(D->L[0].d);
  // Must follow the creation of all the nodes, since it writes to them; instant, so the device
  // starts on its settings instead of gliding to them.
  D->apply(true);
  // Follows tempo changes even while nothing is being drawn.
  h.timers.push_back(ui::setIntervalQuiet([W] {
    if (auto d = W.lock()) d->checkTime(false);
  }, 50));

  auto in = devices::kitInst(D);
  // Holds the device strongly, so it lives as long as this callback does. The hit and the peak are
  // refreshed here, and paintTaps only shows them.
  in->draw = [D] {
    D->checkTime(false);
    D->tr.detect(*D->ac, *D->inA, D->win);
    D->hold = devices::peakHold(*D->outA, D->hold);
  };
  return in;
}

}  // namespace timefx
