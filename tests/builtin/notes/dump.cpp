// Drives one note device for the reference models: a JSON script on stdin (host values, saved
// settings, a list of calls on a fake audio clock), the calls that reach the next member, the
// uniform numbers the run may consume and the saved settings on stdout as one JSON record.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "base/json.h"
#include "base/random.h"
#include "builtin/notes/notes.h"
#include "song/groove.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"

using base::Obj;

namespace {

// The fake audio clock in seconds. It is global because the clock hook set below is a lambda
// without captures; one() puts it back to 0, so each script of a list starts at the same time.
double clk = 0;
// A key that is missing or holds no number gives d, so callers pass the present value to keep it.
double num(const Obj& o, const char* k, double d) {
  auto [v, ok] = o.Num(k);
  return ok ? v : d;
}
// A missing or non-numeric argument reads as 0: ["on", 60] plays pitch 60 at velocity 0.
double at(const base::List& l, size_t i) { return i < l.size() && l[i].num() ? *l[i].num() : 0; }

// The host values the device reads through its Host callbacks. read() overwrites just the keys it
// finds, so a later "host" call with {"bpm":90} leaves the meter, tuning and position as they
// were.
struct Fake {
  double bpm = 120, beat = 0, beatAt = 0, press = 0;
  int edo = 12, qpb = 4;
  bool pitched = true, playing = false, hasPress = false;
  void read(const Obj& o) {
    bpm = num(o, "bpm", bpm);
    edo = int(num(o, "edo", edo));
    qpb = int(num(o, "qpb", qpb));
    beat = num(o, "beat", beat);
    beatAt = num(o, "beatAt", beatAt);
    if (auto [p, ok] = o.Num("press"); ok) press = p, hasPress = true;
    if (auto [b, ok] = o.Bool("pitched"); ok) pitched = b;
    if (auto [b, ok] = o.Bool("playing"); ok) playing = b;
  }
};

}  // namespace

// Runs one script from a clean start and returns its record, or null when the script is no object
// or names an unknown device. The scripts of a list share one process, so global state has to be
// reset here before the device is made.
base::ObjP one(Obj* s) {
  if (!s) return nullptr;
  // The timer list is global and may still hold entries of the script before, so they are marked
  // dead and the list is run once before the clock goes back.
  for (auto& t : ui::timers) t.dead = true;
  ui::runTimers();
  clk = 0;
  song::stepInBar = 0;
  song::globalStep = 0;
  song::grooveReset();
  // A groove of the script joins the pool, so a model knows its numbers without the table.
  if (auto [g, gok] = s->Rec("groove"); gok)
    if (auto x = song::grooveFrom(*g)) {
      song::groovePool.push_back(*x);
      song::grooveReindex();
    }
  base::rndSeed(uint64_t(num(*s, "seed", 1)));
  auto rands = base::newList();
  for (int i = 0; i < int(num(*s, "nrand", 0)); i++) rands->push_back(base::rnd());
  // What a device with a source of its own draws: seeded by the process's first number.
  base::rndSeed(uint64_t(num(*s, "seed", 1)));
  auto owns = base::newList();
  notes::ownDraws own;
  own.seedFromProcess();
  for (int i = 0; i < int(num(*s, "nrand", 0)); i++) owns->push_back(own());
  // Both listings above used the source up. Seeding it again, before the device exists, makes a
  // draw from the process's source start at rands[0].
  base::rndSeed(uint64_t(num(*s, "seed", 1)));

  ui::fixedNow = 0;
  notes::hooks.now = [] { return clk; };
  Fake f;
  if (auto [h, hok] = s->Rec("host"); hok) f.read(*h);
  auto clip = std::make_shared<song::Clip>();
  devices::Host h;
  h.bpm = [&] { return f.bpm; };
  h.clip = [&] {
    // The clip carries 12 divisions as 0 and other tunings as they are (19 stays 19), while h.edo
    // reports the plain number.
    clip->edo = f.edo == 12 ? 0 : f.edo;
    return clip;
  };
  h.pitched = [&] { return f.pitched; };
  h.edo = [&] { return f.edo; };
  h.playing = [&] { return f.playing; };
  // Beats since beatAt are added to the given beat. With beat 4, beatAt 1 and 120 bpm, clock 1.5
  // gives 4 + 0.5 * 120 / 60 = 5; stopped, it is 0.
  h.beat = [&] { return f.playing ? f.beat + (clk - f.beatAt) * f.bpm / 60 : 0.0; };
  h.press = [&] { return f.press; };
  h.sig = [&] {
    song::Sig g;
    g.qpb = f.qpb;
    return g;
  };
  // Settings can arrive by two ways: "preset" is on the host when the device is created, "set"
  // goes through setParams afterwards.
  h.preset = s->Rec("preset").first;
  // Clips the device hands over are recorded as note events; "full" makes every slot taken.
  auto clips = base::newList();
  h.addClip = [&](song::ClipP c) {
    if (s->Truthy("full")) return false;
    // One clip becomes [name, q, [t, d, n, v], ...], with its notes in their order.
    auto l = base::newList();
    l->push_back(c->name);
    l->push_back(c->q);
    for (auto& n : c->notes) {
      auto e = base::newList();
      for (double x : {n.t, n.d, n.n, n.v}) e->push_back(x);
      l->push_back(e);
    }
    clips->push_back(l);
    return true;
  };
  std::shared_ptr<notes::xa1Dev> arp;
  std::shared_ptr<notes::xh1Dev> hum;
  // The panel hooks are global but capture locals of this call, so each run sets them again before
  // it creates a device. The pointer a hook fills tells the code below which kind of device is
  // running.
  notes::panels.xh1 = [&](devices::Host&, devices::Inst&, std::shared_ptr<notes::xh1Dev> d) { hum = d; };
  notes::panels.xa1 = [&](devices::Host&, devices::Inst&, std::shared_ptr<notes::xa1Dev> d) { arp = d; };
  std::string code = s->Str("dev").first;
  std::shared_ptr<notes::xc4Dev> chord;
  std::shared_ptr<notes::xt8Dev> tumble;
  notes::panels.xt8 = [&](devices::Host&, devices::Inst&, std::shared_ptr<notes::xt8Dev> d) { tumble = d; };
  notes::panels.xc4 = [&](devices::Host&, devices::Inst&, std::shared_ptr<notes::xc4Dev> d) { chord = d; };
  devices::InstP in = code == "xk-1" ? notes::xk1Create(h)
                      : code == "xh-1" ? notes::xh1Create(h)
                      : code == "xa-1" ? notes::xa1Create(h)
                      : code == "xc-4" ? notes::xc4Create(h)
                      : code == "xt-8" ? notes::xt8Create(h)
                                       : nullptr;
  if (!in) return nullptr;

  auto out = base::newList();
  // Each event carries the clock at which it was sent last, so a model can check the look-ahead.
  auto rec = [&](const char* k, double p, double vel, double t, double d) {
    auto e = base::newList();
    // The order is kind, pitch, velocity, time, duration, clock. A trigger for 1.1 s sent at clock
    // 1 ends in 1.1, d, 1, which shows 0.1 s of look-ahead; noteOn and noteOff carry no time, so
    // they record the clock and duration 0.
    for (base::Value x : {base::Value(k), base::Value(p), base::Value(vel), base::Value(t), base::Value(d), base::Value(clk)})
      e->push_back(x);
    out->push_back(e);
  };
  auto next = std::make_shared<devices::Inst>();
  next->trigger = [&](double p, double vel, double t, double d) { rec("t", p, vel, t, d); };
  next->noteOn = [&](double p, double vel) { rec("on", p, vel, clk, 0); };
  next->noteOff = [&](double p) { rec("off", p, 0, clk, 0); };
  if (!s->Truthy("nonext")) in->setNext(next);
  if (auto [p, pok] = s->Rec("set"); pok) in->setParams(*p);
  auto got = base::newList();

  // Both clocks move before the timers run, so that their callbacks see the new time. The
  // interface clock counts milliseconds: 0.025 s is 25.
  auto tick = [&](double t) {
    clk = t;
    ui::fixedNow = t * 1000;
    ui::runTimers();
  };
  auto ops = s->Arr("ops").first;
  for (auto& opv : *ops) {
    auto* op = opv.list();
    // Entries that are not lists, or do not start with a name, are skipped, and an unknown name
    // does nothing.
    if (!op || op->empty() || !(*op)[0].str()) continue;
    const std::string& k = *(*op)[0].str();
    if (k == "t") in->trigger(at(*op, 1), at(*op, 2), at(*op, 3), at(*op, 4));
    else if (k == "on") in->noteOn(at(*op, 1), at(*op, 2));
    else if (k == "off") in->noteOff(at(*op, 1));
    else if (k == "now") tick(at(*op, 1));
    else if (k == "run") {
      // The 25 ms timers run on time up to the given clock, the run after each note at once.
      double to = at(*op, 1);
      while (clk + 0.025 <= to + 1e-12) tick(clk + 0.025);
      // Lands on the exact time when it is no multiple of 25 ms: from 0 to 0.06 the passes are at
      // 0.025, 0.05 and 0.06. The 1e-12 in the loop keeps rounding in the repeated sums from
      // dropping a step that ends right at the target.
      tick(to);
    } else if (k == "step") {
      song::stepInBar = int(at(*op, 1));
      song::globalStep = int64_t(at(*op, 2));
    } else if (k == "host" && op->size() > 1 && (*op)[1].obj()) f.read(*(*op)[1].obj());
    else if (k == "set" && op->size() > 1 && (*op)[1].obj()) in->setParams(*(*op)[1].obj());
    else if (k == "panic" && in->panic) in->panic();
    else if (k == "get") got->push_back(in->getParams());
    else if (k == "silent" && tumble) tumble->silent();
    else if (k == "make" && arp) arp->makeClip();
    else if (k == "randomize" && hum) hum->randomize();
    else if (k == "evolve" && arp) arp->evolve();
    else if (k == "randomize" && tumble) tumble->randomize();
  }
  auto r = base::newObj();
  r->Set("rand", rands);
  r->Set("own", owns);
  r->Set("out", out);
  // The settings after the last call; "got" holds the snapshots taken by "get" on the way.
  r->Set("params", in->getParams());
  r->Set("defaults", in->defaults());
  r->Set("got", got);
  r->Set("clips", clips);
  // The value texts of the parameters, as the bar shows them.
  auto texts = base::newList();
  // "xk-1" sets none of these pointers, so its list of texts stays empty. A parameter without a
  // text function adds an empty string, which keeps the texts in step with the parameters.
  auto pv = arp ? &arp->ps : hum ? &hum->ps : chord ? &chord->ps : tumble ? &tumble->ps : nullptr;
  if (pv)
    for (auto& p : *pv) texts->push_back(p.Txt ? p.Txt() : std::string());
  r->Set("texts", texts);
  if (tumble) {
    auto evs = base::newList();
    for (auto& e : tumble->hist) {
      auto o = base::newObj();
      auto bits = base::newList();
      for (int b : e.bits) bits->push_back(double(b));
      o->Set("k", double(e.k));
      o->Set("T", e.T);
      o->Set("bits", bits);
      o->Set("flip", e.flip);
      o->Set("byte", double(e.byte));
      o->Set("n0", e.n0);
      o->Set("n", e.n);
      o->Set("v", e.v);
      o->Set("gate", e.gate);
      o->Set("play", e.play);
      o->Set("vel", e.vel);
      o->Set("dur", e.dur);
      o->Set("m", e.m);
      evs->push_back(o);
    }
    r->Set("evs", evs);
    r->Set("counter", double(tumble->counter));
  }
  if (chord) {
    // Turns a list of integers into JSON numbers, which are doubles here.
    auto ints = [](const auto& v) {
      auto l = base::newList();
      for (auto x : v) l->push_back(double(x));
      return l;
    };
    auto evs = base::newList();
    for (auto& e : chord->evs) {
      auto o = base::newObj();
      o->Set("root", double(e.root));
      o->Set("ivs", ints(e.ivs));
      auto sn = base::newList();
      for (auto [a, b] : e.snaps) sn->push_back(ints(std::vector<int>{a, b}));
      o->Set("snaps", sn);
      o->Set("v", ints(e.v));
      o->Set("from", ints(e.from));
      o->Set("offs", ints(e.offs));
      o->Set("moved", double(e.moved));
      o->Set("down", e.down);
      o->Set("name", e.name);
      evs->push_back(o);
    }
    r->Set("evs", evs);
    r->Set("key", chord->key().name);
  }
  return r;
}

// Takes one script or a list of them and prints one record or a list to match. A list is printed
// after its last script has run, so one bad script gives exit code 2 and no output at all.
int main() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto [v, ok] = base::parseJSON(text);
  if (!ok) return 2;
  if (auto* l = v.list()) {
    auto res = base::newList();
    for (auto& x : *l) {
      auto r = one(x.obj());
      if (!r) return 2;
      res->push_back(r);
    }
    std::cout << base::toJSON(res) << "\n";
    return 0;
  }
  auto r = one(v.obj());
  if (!r) return 2;
  std::cout << base::toJSON(r) << "\n";
  return 0;
}
