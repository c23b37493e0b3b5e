// The stereo delay "xt-4": a delay line per side with its own time, shared feedback through a
// tone filter, note lengths on the tempo or free times, link and ping pong.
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

// Lengths in beats, where 1 is a quarter note: at 120 bpm the entry 0.75 lasts 0.375 s. They run
// from short to long, so moving the index up lengthens the echo, and the limit of 10 used
// elsewhere is the last index.
const std::array<xt4Div, 11> xt4Divs = {{{0.125, "1/32"},
                                         {0.25, "1/16"},
                                         {1.0 / 3, "1/8 t"},
                                         {0.375, "1/16 d"},
                                         {0.5, "1/8"},
                                         {2.0 / 3, "1/4 t"},
                                         {0.75, "1/8 d"},
                                         {1, "1/4"},
                                         {1.5, "1/4 d"},
                                         {2, "1/2"},
                                         {4, "1 bar"}}};

// Below the middle the lowpass rises from 600 Hz, through about 3447 Hz at 0.25, to nearly 19800
// Hz. From 0.5 on it stays open at 20 kHz.
double xt4LP(double v) { return v < 0.5 ? 600 * std::pow(33.0, 2 * v) : 20000; }
// The mirror of the lowpass: at rest at 10 Hz up to the middle, then 200 Hz at 0.75 and 2 kHz at
// 1. So one value darkens on one side and thins on the other.
double xt4HP(double v) { return v <= 0.5 ? 10 : 20 * std::pow(100.0, 2 * (v - 0.5)); }

// Moves both indices by the same amount and stops when either reaches an end, so their distance
// survives. From (6, 7), a move of +5 gives (9, 10) and a move of -9 gives (0, 1).
std::pair<int, int> xt4Move(int a, int b, int n) {
  int d = std::min(10 - std::max(a, b), n);
  d = std::max(-std::min(a, b), d);
  return {a + d, b + d};
}

namespace {

struct stT {
  int L = 6, R = 7;
  double msL = 300, msR = 450, fb = 0.45;
};

// Snapshot at the start of a drag. It holds both indices because a synced drag moves the two sides
// together.
struct dgT {
  double x = 0, y = 0;
  int iL = 0, iR = 0;
  double ms = 0, fb = 0;
};

struct lineT {
  wa::DelayP d;
  wa::BiquadP lp, hp;
  // The same tone filters again on the way out, so the wet path never taps the feedback cycle and
  // the delay stays its only way in.
  wa::BiquadP olp, ohp;
  wa::GainP g;
};

struct xt4Dev {
  wa::ContextP ac;
  std::function<double()> bpm, scale;
  std::vector<ui::Param> ps;
  stT st, def;
  bool sync = true, link = false, ping = false, bypass = false;
  // It lets route skip the rewiring on the many apply calls that leave ping unchanged.
  int routed = -1;  // ping state of the last routing, -1 before the first
  double seenBpm = 0;
  lineT L[2];
  wa::GainP in, out, dry, wet, send;
  wa::ChannelMergerP merger;
  wa::AnalyserP inA;
  // Context time of the last detected attack, negative before the first one. armed stops one long
  // sound from setting it again and again.
  double onset = -1;
  bool armed = true;
  std::vector<float> win = std::vector<float>(512);
  ui::DevP dev;
  ui::BtnP syncB, linkB, pingB, bypB;
  struct ripT {
    bool right;
    ui::Surface s;
    ui::ElP box, cv;
    std::optional<dgT> dg;
  } rip[2];
  ui::ElP side;
  std::vector<ui::Tile> tiles;

  // A missing, zero, negative, infinite or NaN tempo becomes 120, so the divisions by it stay
  // finite.
  double tempo() const {
    double b = bpm ? bpm() : 0;
    return (b > 0 && std::isfinite(b)) ? b : 120;
  }
  // Only the right side can be locked. Bouncing needs equal times, so ping locks it just as link
  // does.
  bool locked(int s) const { return s == 1 && (link || ping); }
  // Side time in seconds; the right side follows the left one while linked or bouncing.
  double t(int s) const {
    int e = locked(1) && s == 1 ? 0 : s;
    if (sync) return xt4Divs[size_t(e == 0 ? st.L : st.R)].v * 60 / tempo();
    return (e == 0 ? st.msL : st.msR) / 1000;
  }
  std::string timeText(int s) const {
    char b[64];
    int e = locked(1) && s == 1 ? 0 : s;
    int ms = int(std::floor(1000 * t(s) + 0.5));
    if (sync) std::snprintf(b, sizeof b, "%s  %d ms", xt4Divs[size_t(e == 0 ? st.L : st.R)].s, ms);
    else std::snprintf(b, sizeof b, "%d ms", ms);
    return b;
  }
  // Stays at or below 0.92, so each echo is quieter than the one before and the loop dies away.
  double fbGain() const { return 0.92 * std::clamp(st.fb, 0.0, 1.0); }

  void route() {
    int want = ping ? 1 : 0;
    if (want == routed) return;
    routed = want;
    // send and the two g gains connect only to the delays, so dropping all their outputs removes
    // the old routing and leaves the rest of the graph alone.
    send->Disconnect();
    L[0].g->Disconnect();
    L[1].g->Disconnect();
    // The input enters on the left only, and each side feeds the other. Echo n then comes at n
    // times the left time, odd ones left and even ones right.
    if (ping) {
      send->Connect(L[0].d);
      L[0].g->Connect(L[1].d);
      L[1].g->Connect(L[0].d);
    } else {
      send->Connect(L[0].d);
      send->Connect(L[1].d);
      L[0].g->Connect(L[0].d);
      L[1].g->Connect(L[1].d);
    }
  }

  // Smooth everywhere but at creation: a render that starts at once must not hear the delay
  // times glide up from 0.
  void apply(bool instant = false) {
    // The routing goes first, so the values set below act on the current connections.
    route();
    double now = ac->CurrentTime();
    auto set = [&](wa::Param& p, double v, double tc) {
      if (instant) p.SetValue(v);
      else p.SetTargetAtTime(v, now, tc);
    };
    for (int s = 0; s < 2; s++) {
      set(L[s].d->DelayTime, t(s), 0.03);
      set(L[s].g->Gain, bypass ? 0 : fbGain(), 0.02);
      // Both filter pairs get the same frequency; otherwise the echo heard and the echo fed back
      // would differ in tone.
      for (auto& f : {L[s].lp, L[s].olp}) set(f->Frequency, xt4LP(ps[0].V), 0.03);
      for (auto& f : {L[s].hp, L[s].ohp}) set(f->Frequency, xt4HP(ps[0].V), 0.03);
    }
    // Dry and wet follow a cosine and a sine, which avoids a dip in the middle of the range. Mix
    // 0.35 gives about 0.85 dry and 0.68 wet. Bypass also shuts the send and the feedback, so no
    // old echoes wait in the loop.
    double m = ps[1].V;
    set(send->Gain, bypass ? 0 : 1, 0.02);
    set(dry->Gain, bypass ? 1 : std::cos(M_PI * m / 2), 0.02);
    set(wet->Gain, bypass ? 0 : 1.3 * std::sin(M_PI * m / 2), 0.02);
  }

  void paintSide(ui::Ctx& c0, int s);
  void layout() {
    ui::flexRow(dev->items, 16, 0, 866, 39, 16);
    // Each side is 337 wide with a gap of 16, hence the pitch of 353, and the column of tiles
    // starts at 16 + 2 * 353 = 722.
    double a = dev->body->R.H - 32;
    for (int i = 0; i < 2; i++) {
      rip[i].box->R = {16 + 353.0 * i, 16, 337, a};
      rip[i].cv->R = {1, 1, 335, a - 2};
    }
    side->R = {722, 16, 160, a};
    for (size_t i = 0; i < tiles.size(); i++) tiles[i].box->R = {0, (16 + (a - 16) / 2) * double(i), 160, (a - 16) / 2};
  }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    devices::putParams(*o, ps, defs);
    const stT& s = defs ? def : st;
    o->Set("L", double(s.L));
    o->Set("R", double(s.R));
    o->Set("msL", s.msL);
    o->Set("msR", s.msR);
    o->Set("fb", s.fb);
    // "feedback" is read at creation only; the defaults leave it out.
    if (!defs) o->Set("feedback", st.fb);
    o->Set("sync", defs ? true : sync);
    o->Set("link", defs ? false : link);
    o->Set("ping", defs ? false : ping);
    o->Set("bypass", defs ? false : bypass);
    return o;
  }
  // Every field is optional, and a missing one keeps its present value. Each switch sets its flag
  // and its button light together, and a single apply at the end covers all the changes.
  void set(const base::Obj& s) {
    devices::setTiles(s, tiles);
    double v;
    // Clamped before the conversion: a number past the int range has no integer.
    if (devices::numAt(s, "L", v)) st.L = int(std::clamp(v, 0.0, 10.0));
    if (devices::numAt(s, "R", v)) st.R = int(std::clamp(v, 0.0, 10.0));
    if (devices::numAt(s, "msL", v)) st.msL = std::clamp(v, 1.0, 4000.0);
    if (devices::numAt(s, "msR", v)) st.msR = std::clamp(v, 1.0, 4000.0);
    if (devices::numAt(s, "fb", v)) st.fb = devices::clampUnit(v);
    if (auto [b, ok] = s.Bool("sync"); ok) sync = syncB->On = b;
    if (auto [b, ok] = s.Bool("link"); ok) link = linkB->On = b;
    if (auto [b, ok] = s.Bool("ping"); ok) ping = pingB->On = b;
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = bypB->On = b;
    apply();
  }
};

void xt4Dev::paintSide(ui::Ctx& c0, int s) {
  auto& r = rip[size_t(s)];
  ui::Ctx& c = r.s.begin(c0);
  double W = r.s.w, H = r.s.h;
  if (W <= 0) return;
  const auto& pal = ui::pal;
  bool lk = locked(s);
  r.box->Cursor = lk ? "default" : "move";
  // The radius R stands for eight beats, so the rings keep their places when the tempo changes in
  // sync mode.
  double R = std::min(W, H) / 2 - 18, cx = W / 2, cy = H / 2 + 4, beat = 60 / tempo(), g = fbGain();
  for (int n = 1; n <= 24; n++) {
    // Leaves out the echoes that sound on the other side while bouncing.
    if (ping && (n % 2 == 1) != (s == 0)) continue;
    double rt = n * (ping ? t(0) : t(s));
    // The first echo has full level and later ones fall by g. At 120 bpm, 0.375 s and feedback
    // 0.45, rings lie 0.094 R apart with levels 1, 0.41, 0.17 and 0.07; the fifth is under 0.03
    // and ends the loop.
    double rr = rt / (8 * beat) * R, lv = std::pow(g, n - 1);
    if (rr > R || lv < 0.03) break;
    c.circleStroke(ui::mix(pal[4], pal[6], lv), cx, cy, rr, lv > 0.5 ? 2 : 1);
  }
  c.FillStyle = pal[2];
  c.FillRect(cx - 2, cy - 2, 4, 4);
  if (onset >= 0) {
    // The attack ring grows on the same time scale, so it crosses each echo ring at the moment
    // that echo is due.
    double rr = (ac->CurrentTime() - onset) / (8 * beat) * R;
    if (rr <= R) c.circleStroke(pal[3], cx, cy, std::max(0.5, rr), 1);
  }
  ui::kitText(c, s == 0 ? "left" : "right", pal[2], 12, 20);
  if (lk) ui::kitText(c, ping ? "ping pong" : "linked", pal[5], W - 12, 20, "right");
  ui::kitText(c, timeText(s), lk ? pal[4] : pal[0], 12, H - 12);
  // Shows the gain really used: 92 here matches the 0.92 in fbGain, so a setting of 0.45 reads
  // 41%.
  ui::kitText(c, "fb " + std::to_string(int(std::floor(92 * st.fb + 0.5))) + "%", pal[1], W - 12, H - 12, "right");
}

}  // namespace

devices::InstP xt4Create(devices::Host& h) {
  auto D = std::make_shared<xt4Dev>();
  // The interface callbacks and the timer take this weak pointer. The device owns its elements,
  // and a strong pointer in their listeners would form a cycle that never frees it.
  std::weak_ptr<xt4Dev> W = D;
  D->ac = h.ac;
  D->bpm = h.bpm;
  D->scale = h.scale;
  D->ps = {devices::mkParam("tone", 0.4, 2), devices::mkParam("mix", 0.35, 3)};
  devices::applyPreset(h, D->ps);
  // Also written to the defaults, so a double click returns to the preset's feedback.
  if (double v; devices::numAt(devices::presetOf(h), "feedback", v)) D->st.fb = D->def.fb = devices::clampUnit(v);
  auto& ac = *h.ac;
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  D->dry = ac.CreateGain();
  D->wet = ac.CreateGain();
  D->send = ac.CreateGain();
  D->merger = ac.CreateChannelMerger(2);
  D->inA = ac.CreateAnalyser();
  // win holds 512 samples to match.
  D->inA->SetFftSize(512);
  D->in->Connect(D->dry);
  D->dry->Connect(D->out);
  D->in->Connect(D->send);
  D->in->Connect(D->inA);
  for (int s = 0; s < 2; s++) {
    auto& l = D->L[s];
    l.d = ac.CreateDelay(4.1);
    l.lp = devices::flatFilter(ac, "lowpass");
    l.hp = devices::flatFilter(ac, "highpass");
    l.g = ac.CreateGain();
    // The delay feeds two branches: lp, hp and g lead back into a delay through route, while olp
    // and ohp lead out to this side's merger input.
    l.d->Connect(l.lp);
    l.lp->Connect(l.hp);
    l.hp->Connect(l.g);
    l.olp = devices::flatFilter(ac, "lowpass");
    l.ohp = devices::flatFilter(ac, "highpass");
    l.d->Connect(l.olp);
    l.olp->Connect(l.ohp);
    l.ohp->Connect(D->merger, 0, s);
  }
  D->merger->Connect(D->wet);
  D->wet->Connect(D->out);

  D->dev = devices::kitFrame("xt-4", "delay");
  auto flip = [W](bool xt4Dev::*sw, ui::BtnP xt4Dev::*btn) {
    return devices::flipSwitch(W, sw, btn, [](xt4Dev& d) { d.apply(); });
  };
  ui::Dev& dv = *D->dev;
  D->syncB = devices::kitButton(dv, "sync", {},
                                "sync: both sides follow the tempo as note lengths and move together. off: free "
                                "times in ms, each side on its own",
                                flip(&xt4Dev::sync, &xt4Dev::syncB));
  D->linkB = devices::kitButton(dv, "link", {}, "link: the right side uses the left time",
                                flip(&xt4Dev::link, &xt4Dev::linkB));
  D->pingB = devices::kitButton(dv, "ping pong", {}, "ping pong: echoes bounce left, right, left",
                                flip(&xt4Dev::ping, &xt4Dev::pingB));
  D->bypB = devices::kitButton(dv, "bypass", ui::gPower, "bypass", flip(&xt4Dev::bypass, &xt4Dev::bypB));
  // sync starts true, so its button has to be lit by hand.
  D->syncB->On = true;
  for (auto& b : {D->syncB, D->linkB, D->pingB, D->bypB}) b->MinW = 56;
  for (int s = 0; s < 2; s++) {
    auto& r = D->rip[s];
    r.right = s == 1;
    r.box = ui::mkBox(D->dev->body, "box rip");
    r.box->Title = "drag left or right for time, up or down for feedback. double click resets";
    r.cv = ui::mkCanvas(r.box);
    r.s.el = r.cv;
    r.cv->Paint = [W, s](ui::Ctx& c, ui::El&) {
      if (auto d = W.lock()) d->paintSide(c, s);
    };
    ui::El* me = r.box.get();
    r.box->Listen("pointerdown", [W, s, me](ui::Ev& e) {
      auto d = W.lock();
      if (!d || e.Button != 0) return;
      e.Stop();
      // Capture keeps the moves coming when the pointer leaves the box, and losing it ends the
      // drag.
      me->SetCapture();
      d->rip[s].dg = dgT{e.X, e.Y, d->st.L, d->st.R, s == 0 ? d->st.msL : d->st.msR, d->st.fb};
    });
    r.box->Listen("pointermove", [W, s, me](ui::Ev& e) {
      auto d = W.lock();
      if (!d || !d->rip[s].dg || !me->HasCapture()) return;
      const dgT& g = *d->rip[s].dg;
      double sc = d->scale ? d->scale() : 1;
      double dx = (e.X - g.x) / sc, dy = (e.Y - g.y) / sc;
      if (!d->locked(s)) {
        if (d->sync) {
          // Works from the indices at the press, so partial steps are not lost between moves. A
          // step takes 24 units and is rounded: dx = 40 gives 2.
          auto [a, b] = xt4Move(g.iL, g.iR, int(std::floor(dx / 24 + 0.5)));
          d->st.L = a, d->st.R = b;
        } else {
          (s == 0 ? d->st.msL : d->st.msR) = std::clamp(g.ms * std::pow(2.0, dx / 120), 1.0, 4000.0);
        }
      }
      // Outside the lock test, so a drag on the locked right side still changes the shared
      // feedback. Up raises it, with 160 units for the full range.
      d->st.fb = std::clamp(g.fb - dy / 160, 0.0, 1.0);
      d->apply();
    });
    r.box->Listen("lostpointercapture", [W, s](ui::Ev&) {
      if (auto d = W.lock()) d->rip[s].dg.reset();
    });
    r.box->Listen("wheel", [W, s](ui::Ev& e) {
      auto d = W.lock();
      if (!d) return;
      // Comes before the lock test, so the wheel does nothing else over a locked side either.
      e.Prevent();
      if (d->locked(s)) return;
      if (d->sync) {
        if (e.Step == 0) return;
        auto [a, b] = xt4Move(d->st.L, d->st.R, e.Step < 0 ? 1 : -1);
        d->st.L = a, d->st.R = b;
      } else {
        double& ms = s == 0 ? d->st.msL : d->st.msR;
        // Scales by ratio, so a notch feels alike at short and long times: Fine = -0.01 multiplies
        // by 1.06 and takes 300 ms to 318.
        ms = std::clamp(ms * std::pow(1.06, -100 * e.Fine), 1.0, 4000.0);
      }
      d->apply();
    });
    r.box->Listen("dblclick", [W](ui::Ev&) {
      if (auto d = W.lock()) {
        // Resets the times and feedback of both sides, and leaves the switches, tone and mix as
        // they are.
        d->st = d->def;
        d->apply();
      }
    });
  }
  D->side = ui::newEl("side");
  D->dev->body->Add(D->side);
  D->tiles.reserve(2);
  for (auto& p : D->ps)
    D->tiles.push_back(ui::kitTile(D->side, p, h.scale, [W](ui::Param&) {
      if (auto d = W.lock()) d->apply();
    }));
  devices::paintTile(D->tiles[0], [W] {
    auto d = W.lock();
    if (!d) return std::string();
    double v = d->ps[0].V;
    return std::string(std::fabs(v - 0.5) < 0.02 ? "flat" : v < 0.5 ? "dark" : "thin");
  }, [W](ui::tileArea& a) {
    auto d = W.lock();
    if (!d) return;
    double lp = xt4LP(d->ps[0].V), hp = xt4HP(d->ps[0].V);
    std::vector<ui::pt> pts;
    for (double x = 0; x <= a.w; x += 2) {
      double f = 20 * std::pow(1000.0, x / a.w);
      // Level in dB of second order slopes at the two corners, about -3 dB at each. The drawing
      // runs from +3 dB at the top to -30 dB at the bottom.
      double D = -10 * std::log10((1 + std::pow(hp / f, 4)) * (1 + std::pow(f / lp, 4)));
      pts.push_back({a.l + x, std::min(a.b, a.t + a.h * (3 - std::max(-30.0, D)) / 33)});
    }
    ui::kitLine(*a.c, pts, ui::pal[2], 2);
  });
  devices::paintTile(D->tiles[1], [W] { auto d = W.lock(); return d ? devices::pctText(d->ps[1].V) : std::string(); },
                [W](ui::tileArea& a) {
                  if (auto d = W.lock()) devices::drawMixTile(*a.c, ui::pal[3], a.l, a.b, a.w, a.h, d->ps[1].V);
                });
  // The one instant call, made once the graph and buttons exist.
  D->apply(true);
  // The tempo is only a function to ask, so it is polled every 50 ms and the times are set again
  // when it changes.
  h.timers.push_back(ui::setIntervalQuiet([W] {
    auto d = W.lock();
    if (!d) return;
    double b = d->bpm ? d->bpm() : 0;
    if (b != d->seenBpm) {
      d->seenBpm = b;
      d->apply();
    }
  }, 50));

  auto in = devices::kitInst(D);
  // Watches the input peak for attacks. Above 0.08 it notes the time and disarms; it arms again
  // below 0.02, so a level wavering between the two triggers nothing. Holding D here keeps the
  // device alive as long as this callback exists.
  in->draw = [D] {
    D->inA->GetFloatTimeDomainData(D->win);
    double pk = 0;
    for (float v : D->win) pk = std::max(pk, double(std::fabs(v)));
    if (pk > 0.08 && D->armed) D->onset = D->ac->CurrentTime(), D->armed = false;
    if (pk < 0.02) D->armed = true;
  };
  return in;
}

}  // namespace timefx
