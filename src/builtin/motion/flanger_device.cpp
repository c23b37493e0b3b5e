// The flanger "xf-1" as a device: four tiles, the delay set in the comb view, the sync, invert and
// bypass buttons and six shift settings, turned into one settings message for the processor; the
// playback anchor, the tempo and the channel's notes reach the processor as messages.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/motion/motion.h"
#include "devices/helpers.h"
#include "devices/made.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace motion {

// Holds the flanger's settings and controls and keeps the processor in step with them. Tiles,
// buttons, shift cells and the comb view change plain members and then call apply(), which turns
// them into seconds, gains and hertz and posts the lot at once. Notes and panics arrive through
// the instance's callbacks and go out through send(), as do the playback anchors that a 50 ms
// timer takes in anchorLook(). A second timer applies again when the tempo changes under sync. The
// processor mails back its current delay for the comb view.
const std::array<xfDiv, 8> xfDivs = {{{0.0625, "1/16"},
                                      {0.125, "1/8"},
                                      {0.25, "1/4"},
                                      {0.5, "1/2"},
                                      {1, "1 bar"},
                                      {2, "2 bars"},
                                      {4, "4 bars"},
                                      {8, "8 bars"}}};

// Rounds 0..1 to one of the eight entries: the default 0.35 gives floor(2.95) = 2, which is "1/4".
int xfDivAt(double rate) { return int(std::floor(7 * devices::clampUnit(rate) + 0.5)); }

namespace {

// A saved whole number: finite, truncated toward zero, then kept inside lo..hi before it becomes
// an integer.
bool wholeAt(const base::Obj& s, const char* k, int lo, int hi, int& out) {
  double v;
  // A missing key leaves out as it was, so set() keeps the current choice.
  if (!devices::numAt(s, k, v)) return false;
  out = int(std::clamp(std::trunc(v), double(lo), double(hi)));
  return true;
}
}  // namespace

xf1DevP xf1Of(const devices::Inst& in) {
  return devices::madeOf<xf1Dev>().of(in);
}

double xf1Dev::tempo() const {
  double b = bpm ? bpm() : 0;
  // A missing, zero or non-finite tempo becomes 120, so hz() can't yield zero or infinity under
  // sync.
  return b > 0 && std::isfinite(b) ? b : 120;
}

double xf1Dev::hz() const {
  // Divisions are in bars, counted here as four beats: at 120 bpm "1 bar" gives 2 * 0.25 / 1 = 0.5
  // Hz.
  if (sync) return tempo() / 60 * 0.25 / xfDivs[size_t(xfDivAt(ps[0].V))].v;
  // The free range runs from 0.02 to 5 Hz in equal ratios.
  return 0.02 * std::pow(250.0, ps[0].V);
}

// Quarter notes per bar from the host, or 4 where it gives no usable number. apply() needs it for
// the length of a locked sweep.
double xf1Dev::quarters() const {
  if (host && host->sig) {
    double q = host->sig().qpb;
    if (q > 0 && std::isfinite(q)) return q;
  }
  return 4;
}

std::string xf1Dev::tileText(size_t i) const {
  char b[48];
  double v = ps[i].V;
  switch (i) {
    case 0:
      if (sync) return xfDivs[size_t(xfDivAt(v))].s;
      std::snprintf(b, sizeof b, hz() < 1 ? "%.2f hz" : "%.1f hz", hz());
      break;
    case 1: std::snprintf(b, sizeof b, "%d%%", int(std::floor(v * 100 + 0.5))); break;
    case 2: std::snprintf(b, sizeof b, "%s%d%%", invert ? "-" : "", int(std::floor(v * 95 + 0.5))); break;
    default: std::snprintf(b, sizeof b, "%d%%", int(std::floor(100 * v + 0.5))); break;
  }
  return b;
}

// Works out the values here and sends them as one closure, so the processor sees a whole set and
// not a half-changed one. The swing is at most 95% of the centre: with a centre of 2 ms and depth
// 0.7 it is 1.33 ms, which keeps the shortest delay above zero.
void xf1Dev::apply() {
  auto p = proc;
  // A saved delay is kept unbounded, and past about 236 the centre 20^delay overflows: an infinite
  // centre would turn the processor's glides to NaN for good. An hour is past any ring already.
  const double c = std::min(centre(), 3600.0), sw = ps[1].V * c * 0.95;
  const double r = hz(), g = gain(), dr = dryG(), we = wetG(), wd = width;
  const int sp = shape, md = moved, rs = starts;
  // Sync locks the phase to the playback position only with the "on the bar" start. With the other
  // two the sweep still has the tempo's rate but runs on its own phase.
  const bool tzv = tape, fr = hold, sy = sync && starts == 1;
  // Sweep length in quarter notes: "2 bars" in a bar of four is 8. The processor divides the
  // playback position by it to get the phase.
  const double cy = quarters() * xfDivs[size_t(xfDivAt(ps[0].V))].v;
  ac->Send([=] {
    p->rate = r, p->ctr = c, p->swing = sw, p->fb = g, p->dry = dr, p->wet = we;
    p->shape = sp, p->mode = md, p->restart = rs, p->width = wd;
    p->tz = tzv, p->freeze = fr, p->sync = sy, p->cycle = cy;
  });
}

// Pairs a playback position with an audio time, so the processor can work out the position at any
// sample in between. A look that can't give a sound pair sends nothing, and the processor goes on
// from the last anchor.
void xf1Dev::anchorLook() {
  if (!beat || !playing) return;
  const bool play = playing();
  // A position the transport only holds while it catches up is no anchor: locked to it, the sweep
  // would run ahead of the channel once the late step comes.
  if (play && beatHeld && beatHeld()) return;
  // The position belongs to the instant the transport read the clock at: the audio clock that
  // moved on meanwhile (the audio thread rendered while this thread lost its processor) would
  // pair it with a later instant and put the sweep behind the channel. Look again next time.
  const double t = ac->CurrentTime(), b = beat(), q = tempo();
  // The clock is read before and after the position; a difference means the two don't belong
  // together.
  if (ac->CurrentTime() != t) return;
  anchorT& s = sentA;
  // While playback goes on at the same tempo, the old anchor predicts the position. With beat 8 at
  // 10 s and 120 bpm, a look at 10.05 s expects 8.1; a reading of 8.08 is taken as late and
  // skipped. Once kLateLooks of these have been skipped in a row, the reading is believed. A tempo
  // change, a start or stop, a reading ahead, or one half a beat or more behind is sent at once.
  if (s.set && play && s.play && q == s.bpm && s.late < kLateLooks) {
    const double behind = s.beat + (t - s.at) * q / 60 - b;
    if (behind > 1e-6 && behind < 0.5) {
      s.late++;
      return;
    }
  }
  // Remembers what was sent for the next prediction and sets the count of late looks back to zero.
  s = {b, t, q, play, true, 0};
  xfMsg m;
  m.t = xfMsg::anchor;
  m.anchorV = {b, t, q};
  m.play = play;
  send(m);
}

// The message is copied into the closure. arrive() then handles it at once or queues it until its
// time.
void xf1Dev::send(const xfMsg& m) {
  auto p = proc;
  ac->Send([p, m] { p->arrive(m); });
}

// With defs it writes the defaults instead of the current values; delay then comes from delay0,
// which a preset may have set. The keys must match those read in set().
base::ObjP xf1Dev::params(bool defs) const {
  auto o = base::newObj();
  devices::putParams(*o, ps, defs);
  o->Set("delay", defs ? delay0 : delay);
  o->Set("sync", defs ? false : sync);
  o->Set("invert", defs ? false : invert);
  o->Set("bypass", defs ? false : bypass);
  o->Set("shape", defs ? 0.0 : double(shape));
  o->Set("mode", defs ? 0.0 : double(moved));
  o->Set("restart", defs ? 1.0 : double(starts));
  o->Set("width", defs ? 1.0 : width);
  o->Set("tz", defs ? false : tape);
  o->Set("freeze", defs ? false : hold);
  return o;
}

// Keys that are missing leave their setting unchanged, and one apply() at the end sends the
// result. The buttons must exist by now, since their lit state is written along with the flags.
void xf1Dev::set(const base::Obj& s) {
  for (auto& p : ps) devices::unitAt(s, p.Name, p.V);
  // Kept as saved, inside 0..1 or not: the processor's tap clamp bounds what it does.
  devices::numAt(s, "delay", delay);
  if (auto [b, ok] = s.Bool("sync"); ok) sync = syncB->On = b;
  if (auto [b, ok] = s.Bool("invert"); ok) invert = invB->On = b;
  if (auto [b, ok] = s.Bool("bypass"); ok) bypass = bypB->On = b;
  wholeAt(s, "shape", 0, 3, shape);
  wholeAt(s, "mode", 0, 2, moved);
  wholeAt(s, "restart", 0, 2, starts);
  devices::unitAt(s, "width", width);
  if (auto [b, ok] = s.Bool("tz"); ok) tape = b;
  if (auto [b, ok] = s.Bool("freeze"); ok) hold = b;
  apply();
}

// Nudges the four tiles by a random step and leaves the delay and the switches alone.
void xf1Dev::evolve() {
  for (auto& p : ps) {
    double r = base::rnd() + base::rnd() + base::rnd();
    // Summing three draws favours small steps: a sum of 2.1 moves the value by 0.07 * 0.4 = 0.028.
    // The clamp holds values at the ends of the range.
    p.V = devices::clampUnit(p.V + 0.07 * ((r - 1.5) / 1.5));
  }
  apply();
}

// Builds the device in dependent steps: values and preset first, then the audio nodes, the
// controls, the first apply(), and last the instance with its callbacks.
devices::InstP xf1Create(devices::Host& h) {
  auto D = std::make_shared<xf1Dev>();
  std::weak_ptr<xf1Dev> W = D;
  D->host = &h;
  D->ac = h.ac;
  D->bpm = h.bpm;
  D->scale = h.scale;
  D->beat = h.beat;
  D->beatHeld = h.beatHeld;
  D->playing = h.playing;
  D->edited = h.edited;
  D->ps = {devices::mkParam("rate", 0.35, 0), devices::mkParam("depth", 0.7, 1), devices::mkParam("feedback", 0.6, 2),
           devices::mkParam("mix", 0.5, 3)};
  devices::applyPreset(h, D->ps);
  if (h.preset) devices::numAt(*h.preset, "delay", D->delay);
  // Taken after the preset is read, so a double click on the comb returns to the preset's delay.
  D->delay0 = D->delay;
  // Stands in for the processor's delay until its first mail arrives.
  D->shown = D->centre();

  auto& ac = *h.ac;
  D->proc = std::make_shared<xfProc>(ac.SampleRate);
  D->in = ac.CreateGain();
  D->out = ac.CreateGain();
  auto node = ac.CreateProcessor(D->proc, 1, {2});
  D->outA = ac.CreateAnalyser();
  D->outA->SetFftSize(2048);
  D->outA->SetSmoothing(0.7);
  D->in->Connect(node);
  node->Connect(D->out);
  D->out->Connect(D->outA);
  // The processor belongs to the device, so its callback holds a weak pointer; a shared one would
  // form a cycle.
  D->proc->mail.Init(*node, [W](const double& v) {
    if (auto d = W.lock()) d->shown = v;
  });
  h.timers.push_back(ui::setIntervalQuiet([W] {
    if (auto d = W.lock()) d->anchorLook();
  }, 50));

  D->dev = devices::kitFrame("xf-1", "flanger");
  auto reapply = [](xf1Dev& d) { d.apply(); };
  D->syncB = devices::kitButton(*D->dev, "sync", {}, "sync the rate to the tempo",
                                devices::flipSwitch(W, &xf1Dev::sync, &xf1Dev::syncB, reapply));
  D->invB = devices::kitButton(*D->dev, "invert", {}, "invert the feedback: hollow, metallic sound",
                               devices::flipSwitch(W, &xf1Dev::invert, &xf1Dev::invB, reapply));
  D->bypB = devices::kitButton(*D->dev, "bypass", ui::gPower, "bypass",
                               devices::flipSwitch(W, &xf1Dev::bypass, &xf1Dev::bypB, reapply));

  // For closures stored in the device's own parts. A shared pointer in them would keep the device
  // alive through itself, so they rely on the device outliving those parts.
  xf1Dev* me = D.get();
  auto choice = [](const char* label, std::function<std::string()> fmt, std::function<void()> click) {
    devices::shRow r;
    r.label = label;
    r.fmt = std::move(fmt);
    r.click = std::move(click);
    return r;
  };
  // The order is fixed by the numbers the processor tests: shape 1 is the triangle, and restart 2
  // sets the phase back on a note. The remainders in the click handlers must match the lengths of
  // these tables.
  static const char* shapes[] = {"sine", "triangle", "ramp up", "ramp down"};
  static const char* startsT[] = {"free", "on the bar", "on each note"};
  static const char* movedT[] = {"the lfo", "each hit", "the notes"};
  devices::shCell cShape, cSweep, cMode, cTz, cFreeze, cWidth;
  cShape.title = "shape";
  cShape.rows = {choice("lfo", [me] { return std::string(shapes[me->shape]); }, [me] { me->shape = (me->shape + 1) % 4; })};
  cShape.rows[0].color = ui::pal[0];
  cShape.draw = [me](ui::Ctx& c, double x, double y, double w, double h) {
    std::vector<ui::pt> p;
    // Draws two cycles from 41 points with the processor's own shape function, so picture and
    // sound can't differ.
    for (int i = 0; i <= 40; i++) p.push_back({x + w * i / 40, y + h / 2 - 0.5 * h * xfShape(me->shape, i / 20.0)});
    ui::kitLine(c, p, ui::pal[0], 1);
  };
  cSweep.title = "sweep";
  cSweep.rows = {choice("starts", [me] { return std::string(startsT[me->starts]); }, [me] { me->starts = (me->starts + 1) % 3; })};
  cMode.title = "mode";
  cMode.rows = {choice("moved by", [me] { return std::string(movedT[me->moved]); }, [me] { me->moved = (me->moved + 1) % 3; })};
  cTz.title = "through zero";
  cTz.rows = {choice("tape jet", [me] { return std::string(me->tape ? "on" : "off"); }, [me] { me->tape = !me->tape; })};
  cFreeze.title = "freeze";
  cFreeze.rows = {choice("hold sweep", [me] { return std::string(me->hold ? "on" : "off"); }, [me] { me->hold = !me->hold; })};
  cWidth.title = "width";
  devices::shRow wr;
  wr.label = "left to right";
  // Width 1 shifts the right channel by half a cycle, 180 degrees; width 0 moves both channels
  // together.
  wr.fmt = [me] { return std::to_string(int(std::floor(180 * me->width + 0.5))) + " deg"; };
  std::tie(wr.get, wr.set) = devices::shU(me->width);
  wr.def = 1;
  cWidth.rows = {wr};
  cWidth.draw = [me](ui::Ctx& c, double x, double y, double w, double h) {
    std::vector<ui::pt> l, r;
    for (int i = 0; i <= 40; i++) {
      l.push_back({x + w * i / 40, y + h / 2 - 0.5 * h * std::sin(2 * M_PI * i / 40)});
      r.push_back({x + w * i / 40, y + h / 2 - 0.5 * h * std::sin(2 * M_PI * (i / 40.0 + 0.5 * me->width))});
    }
    ui::kitLine(c, l, ui::pal[8], 1);
    ui::kitLine(c, r, ui::pal[6], 1);
  };
  D->sh.cells = {cShape, cSweep, cMode, cTz, cFreeze, cWidth};
  D->sh.cols = 6;
  D->sh.scale = h.scale;
  D->sh.onChange = [me] { me->apply(); };
  // The end of an edit applies once more and then reports it through edited, which may be unset.
  D->sh.onEnd = [me] {
    me->apply();
    if (me->edited) me->edited();
  };
  D->shift = devices::fxShift(*D->dev, D->sh,
                              "shift: lfo shape, where the sweep starts, what moves it, through zero, freeze and width");

  D->comb = ui::mkBox(D->dev->body, "comb");
  D->comb->Cursor = "ew-resize";
  D->comb->Title = "drag left or right to move the delay. double click resets";
  D->cv = ui::mkCanvas(D->comb);
  D->surf.el = D->cv;
  D->cv->Paint = [W](ui::Ctx& c, ui::El&) {
    if (auto d = W.lock()) d->paintComb(c);
  };
  D->comb->Data = ui::ctlTag{[] { return std::string("delay"); }, [me] { return me->delay; },
                             [me](double x) {
                               // std::clamp lets NaN through, so it has to be stopped here.
                               if (!std::isfinite(x)) return;
                               me->delay = std::clamp(x, 0.0, 1.0);
                               me->apply();
                             }};
  ui::El* cb = D->comb.get();
  cb->Listen("pointerdown", [me, cb](ui::Ev& e) {
    if (e.Button != 0) return;
    e.Stop();
    cb->SetCapture();
    // The drag counts from this position and delay, so rounding doesn't build up over many moves.
    me->dragX = e.X, me->dragD = me->delay;
  });
  cb->Listen("pointermove", [me, cb](ui::Ev& e) {
    // Moves count only while the press holds the capture; plain hovering changes nothing.
    if (!cb->HasCapture()) return;
    double s = me->scale ? me->scale() : 1;
    if (!(s > 0)) s = 1;
    // 400 units at scale 1 cover the whole range, and moving right shortens the delay: from 0.5,
    // 100 units right give 0.25.
    me->delay = std::clamp(me->dragD - (e.X - me->dragX) / (400 * s), 0.0, 1.0);
    me->apply();
  });
  cb->Listen("dblclick", [me](ui::Ev&) {
    me->delay = me->delay0;
    me->apply();
  });
  cb->Listen("wheel", [me](ui::Ev& e) {
    e.Prevent();
    if (!std::isfinite(e.Fine)) return;
    me->delay = std::clamp(me->delay + e.Fine, 0.0, 1.0);
    me->apply();
  });

  D->tilesEl = ui::newEl("tiles");
  D->dev->body->Add(D->tilesEl);
  // Room for all four up front, so adding a tile doesn't move those already set up.
  D->tiles.reserve(4);
  for (size_t i = 0; i < 4; i++) {
    D->tiles.push_back(ui::kitTile(D->tilesEl, D->ps[i], h.scale, [W](ui::Param&) {
      if (auto d = W.lock()) d->apply();
    }));
    devices::paintTile(D->tiles[i], [me, i] { return me->tileText(i); }, [me, i](ui::tileArea& a) {
      ui::Ctx& c = *a.c;
      const std::string& col = ui::pal[i];
      const double ym = a.t + a.h / 2;
      if (i == 0) {
        // Under sync the tile spans two bars, so "1/4" shows 8 cycles. Free, it spans four
        // seconds, with at least half a cycle so that a slow rate isn't a flat line.
        double cyc = me->sync ? 2 / xfDivs[size_t(xfDivAt(me->ps[0].V))].v : std::max(0.5, 4 * me->hz());
        std::vector<ui::pt> p;
        for (double x = 0; x <= a.w; x += 2) p.push_back({a.l + x, ym - 0.9 * std::sin(2 * M_PI * cyc * x / a.w) * a.h / 2});
        ui::kitLine(c, p, col, 2);
      } else if (i == 1) {
        ui::kitLine(c, {{a.l, ym}, {a.r, ym}}, ui::pal[4], 1);
        std::vector<ui::pt> p;
        for (double x = 0; x <= a.w; x += 2)
          p.push_back({a.l + x, ym - 0.9 * std::sin(4 * M_PI * x / a.w) * me->ps[1].V * a.h / 2});
        ui::kitLine(c, p, col, 2);
      } else if (i == 2) {
        double g = me->gain();
        c.FillStyle = col;
        for (int k = 0; k < 12; k++) {
          // Bar k is the level after k trips round the feedback: a gain of 0.5 gives 1, 0.5, 0.25.
          // With a negative gain the odd bars hang below the middle line.
          double av = std::pow(g, k), b = 0.5 * a.h * std::fabs(av);
          if (b >= 1) c.FillRect(std::floor(a.w * k / 11 + a.l + 0.5) - 1, av >= 0 ? ym - b : ym, 2, b);
        }
        c.FillStyle = ui::pal[4];
        c.FillRect(a.l, std::floor(0.5 + ym), a.w, 1);
      } else {
        devices::drawMixTile(c, col, a.l, a.b, a.w, a.h, me->ps[3].V);
      }
    });
  }
  D->apply();
  D->shift->mount(D->dev->body);
  D->shift->cv->Paint = [me](ui::Ctx& c, ui::El&) { me->shift->draw(c); };
  // The synced rate is worked out in apply(), so a tempo change has to trigger it again. Without
  // sync the tempo doesn't enter the rate, and the look ends early.
  h.timers.push_back(ui::setIntervalQuiet([W] {
    auto d = W.lock();
    if (!d || !d->sync) return;
    double b = d->bpm ? d->bpm() : 0;
    if (b != d->lastTempo) {
      d->lastTempo = b;
      d->apply();
    }
  }, 50));
  D->dev->evolve = [W] {
    if (auto d = W.lock()) d->evolve();
  };

  auto in = devices::kitInst(D);
  // The empty draw holds the shared pointer, which keeps the device alive as long as the instance
  // has this closure.
  in->draw = [D] {};
  in->listen = [W](double pitch, double, double time, bool on) {
    auto d = W.lock();
    if (!d) return;
    xfMsg m;
    m.t = xfMsg::note;
    m.n = pitch;
    m.on = on;
    // A negative or non-finite time becomes 0, which is due as soon as the processor's clock has
    // reached it.
    m.at = time < 0 || !std::isfinite(time) ? 0 : time;
    d->send(m);
  };
  in->panic = [W] {
    auto d = W.lock();
    if (!d) return;
    xfMsg m;
    m.t = xfMsg::panic;
    d->send(m);
  };
  devices::madeOf<xf1Dev>().add(in.get(), D);
  in->fresh = [p = D->proc](uint64_t) { p->fresh(); };
  return in;
}

}  // namespace motion
