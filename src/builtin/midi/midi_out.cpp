// The MIDI-out instrument "ru-1": its state, the messages it queues, its saved settings and its
// registry row.
#include "builtin/midi/midi_out.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/random.h"
#include "ui/timers.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace midiout {

// Turns note calls, expression and controller changes into MIDI bytes for one port and channel.
// Setters compare with the last value sent (lastCC, lastBend, prog) and pass what differs through
// q, while played notes also go into log, which the panel paints. A change of port or channel
// silences the old target, forgets the sent values and sets resend, which the timer's tick later
// honours through resendAll. The order of this table is shared state: the same index addresses ps,
// act, lastCC and a snapshot's values, and some code uses fixed positions such as 1 for volume.
const std::array<ccRow, 8> ccTable = {{{"mod", 1, 0},
                                       {"volume", 7, 100.0 / 127},
                                       {"pan", 10, 64.0 / 127},
                                       {"expr", 11, 1},
                                       {"cutoff", 74, 64.0 / 127},
                                       {"reso", 71, 64.0 / 127},
                                       {"attack", 73, 64.0 / 127},
                                       {"release", 72, 64.0 / 127}}};
const std::array<int, 8> bendRanges = {1, 2, 3, 4, 7, 12, 24, 48};

namespace {

// Scales 0..1 to a 7-bit data byte, rounding to the nearest step: 0.8 gives 102, and 64.0 / 127
// gives exactly 64. NaN becomes 0, because clamp would pass it through to the integer conversion.
uint8_t b7(double v) { return uint8_t(std::floor(127 * std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) + 0.5)); }
uint8_t key7(double p) {
  if (std::isnan(p)) return 60;
  return uint8_t(std::clamp(std::round(p), 0.0, 127.0));
}
// The whole part of a saved number, within lo..hi; false for one that is not a finite number.
bool wholeIn(const base::Value* v, double lo, double hi, int& out) {
  // Clamping comes before the int conversion, so with the bounds used here the result always fits.
  // On false, out keeps its old value; 2.9 yields 2.
  const double* n = v ? v->num() : nullptr;
  if (!n || !std::isfinite(*n)) return false;
  out = int(std::trunc(std::clamp(*n, lo, hi)));
  return true;
}

// Maps an instance's address to its device for xm1Of. The pointers are weak, so an entry doesn't
// keep a device alive.
std::unordered_map<const devices::Inst*, std::weak_ptr<xm1Dev>>& devs() {
  static std::unordered_map<const devices::Inst*, std::weak_ptr<xm1Dev>> m;
  return m;
}

}  // namespace

double xm1Dev::now() const { return ac ? ac->CurrentTime() : 0; }

bool xm1Dev::gate() const { return !port.empty() && midi::moLive() && midi::realCtx(ac); }

void xm1Dev::q(const std::vector<uint8_t>& b, double t) const {
  if (!gate()) return;
  std::vector<uint8_t> m = b;
  // The channel goes into the low four bits of the status byte, so callers pass a status with
  // those bits clear: 0x90 on ch 2 becomes 0x92.
  m[0] = uint8_t(m[0] | ch);
  midi::moQueue(port, m, t);
}

void xm1Dev::logNote(const xm1Ev& e) {
  // A panic since the display last looked cuts what was logged before it, not this note.
  if (uint64_t ep = midi::moEpoch(); ep != epoch) {
    epoch = ep;
    trim(now());
  }
  log.push_back(e);
  while (log.size() > 256) log.pop_front();
  lastNote = ui::noteName(e.n) + " " + std::to_string(midi::moVel(e.v));
}

// Plays a note of known length by queueing its on and off together. A time that is past or not
// finite becomes now, and the length is at least 5 ms, so the off always follows the on.
void xm1Dev::trigger(double pitch, double v, double time, double dur) {
  if (!std::isfinite(pitch)) return;
  const double t = std::max(std::isfinite(time) ? time : 0, now());
  const double d = std::isfinite(dur) ? std::max(0.005, dur) : 0.005;
  auto [key, bend] = midi::moBendBy(range, pitch, exprBend);
  frac = pitch - key;
  // The bend is queued ahead of the note-on at the same time, so the note starts at its pitch. It
  // is split into two 7-bit halves, low first: 8192, the centre, goes out as 0x00, 0x40.
  if (bend != lastBend) {
    lastBend = bend;
    q({0xE0, uint8_t(bend & 0x7F), uint8_t(bend >> 7)}, t);
  }
  q({0x90, uint8_t(key), uint8_t(midi::moVel(v))}, t);
  q({0x80, uint8_t(key), 0}, t + d);
  logNote({t, d, pitch, v, false});
}

void xm1Dev::noteOn(double pitch, double v) {
  if (!std::isfinite(pitch)) return;
  auto [key, bend] = midi::moBendBy(range, pitch, exprBend);
  frac = pitch - key;
  if (bend != lastBend) {
    lastBend = bend;
    q({0xE0, uint8_t(bend & 0x7F), uint8_t(bend >> 7)}, 0);
  }
  q({0x90, uint8_t(key), uint8_t(midi::moVel(v))}, 0);
  // Logged open with length 0; noteOff fills in the length.
  logNote({now(), 0, pitch, v, true});
}

void xm1Dev::noteOff(double pitch) {
  q({0x80, key7(pitch), 0}, 0);
  const double n = now();
  // Searches from the newest entry, so when a pitch was struck twice the latest open note is
  // closed. The pitch must match exactly, fraction included.
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->open && it->n == pitch) {
      it->open = false;
      it->d = std::max(0.02, n - it->t);
      break;
    }
}

void xm1Dev::expr(const devices::exprMsg& m) {
  switch (m.kind) {
    case 0: {
      exprBend = std::isfinite(m.semi) ? m.semi : 0;
      // Bends the sounding note without a new note-on: the fraction left by the last note is put
      // on a fixed key 60, and just the bend half of the result is used.
      int bend = midi::moBendBy(range, 60 + frac, exprBend).second;
      if (bend != lastBend) {
        lastBend = bend;
        q({0xE0, uint8_t(bend & 0x7F), uint8_t(bend >> 7)}, 0);
      }
      break;
    }
    case 1:
      if (m.cc >= 0 && m.cc <= 127) q({0xB0, uint8_t(m.cc), b7(m.v)}, 0);
      break;
    case 2:
      q({0xD0, b7(m.v)}, 0);
      break;
    case 3:
      q({0xA0, key7(m.n), b7(m.v)}, 0);
      break;
    default:
      break;
  }
}

void xm1Dev::sendCC(int i, bool forced) {
  int x = b7(ps[size_t(i)].V);
  // Compares 7-bit values, so a small move within one step sends nothing: 0.5 and 0.503 both give
  // 64.
  if (!forced && x == lastCC[size_t(i)]) return;
  lastCC[size_t(i)] = x;
  q({0xB0, uint8_t(ccTable[size_t(i)].cc), uint8_t(x)}, 0);
}

void xm1Dev::moved(int i) {
  act[size_t(i)] = true;
  sendCC(i, false);
}

// Programs are 0..127 here and -1 means off, which is stored but sends no message.
void xm1Dev::setProg(int p) {
  p = std::clamp(p, -1, 127);
  if (p == prog) return;
  prog = p;
  if (p >= 0) q({0xC0, uint8_t(p)}, 0);
}

void xm1Dev::setCh(int c) {
  c = std::clamp(c, 0, 15);
  if (c == ch) return;
  // The panic must come before ch changes, so that it reaches the channel where the held notes
  // were started.
  if (!port.empty()) midi::moPanic(port, ch);
  ch = c;
  // -1 equals no 7-bit controller value and no bend, so the next comparison always finds a
  // difference and sends.
  lastCC.fill(-1);
  lastBend = -1;
  resend = true;
}

void xm1Dev::setPort(const std::string& name) {
  if (name == port) return;
  if (!port.empty()) midi::moPanic(port, ch);
  port = name;
  lastCC.fill(-1);
  lastBend = -1;
  connected = !name.empty() && midi::moHas(name);
  resend = true;
}

void xm1Dev::setRange(int semis) {
  if (std::find(bendRanges.begin(), bendRanges.end(), semis) != bendRanges.end()) range = semis;
}

void xm1Dev::tick() {
  midi::moUse(port);
  bool present = !port.empty() && midi::moHas(port);
  // Catches the change from absent to present; a port that stays connected doesn't trigger a
  // re-send.
  if (present && !connected) resend = true;
  connected = present;
  // A re-send waits for the port: sent into the void while it is away, it would leave the bend
  // marked as centred, and the port plugged in later would miss it.
  if (resend && (present || port.empty())) resendAll();
}

void xm1Dev::resendAll() {
  resend = false;
  if (!gate()) return;
  if (prog >= 0) q({0xC0, uint8_t(prog)}, 0);
  // Forced, because lastCC may already hold the same value. Controllers that are not active stay
  // unsent.
  for (int i = 0; i < 8; i++)
    if (act[size_t(i)]) sendCC(i, true);
  if (lastBend != 8192) {
    lastBend = 8192;
    q({0xE0, 0x00, 0x40}, 0);
  }
}

// Ends the log at time t: notes that start later are dropped, and those still sounding are cut.
// With t = 10, a note from 9.5 lasting 1 s is shortened to 0.5 s, and one at 10.2 is removed. A
// cut note keeps at least 20 ms.
void xm1Dev::trim(double t) {
  log.erase(std::remove_if(log.begin(), log.end(), [t](const xm1Ev& e) { return e.t > t; }), log.end());
  for (auto& e : log)
    if (e.open || t < e.t + e.d) {
      e.open = false;
      e.d = std::max(0.02, t - e.t);
    }
}

void xm1Dev::panic() {
  if (!port.empty()) midi::moPanic(port, ch);
  lastBend = 8192;
  q({0xE0, 0x00, 0x40}, 0);
  trim(now());
}

void xm1Dev::randomize() {
  xm1Snap s;
  s.prog = int(base::rnd() * 128);
  s.act.fill(true);
  for (auto& v : s.v) v = base::rnd();
  // Volume, pan and expr are drawn again in narrower bands; for a draw in 0..1 they are 0.5..0.9,
  // 0.3..0.7 and 0.6..1.
  s.v[1] = 0.5 + 0.4 * base::rnd();
  s.v[2] = 0.3 + 0.4 * base::rnd();
  s.v[3] = 0.6 + 0.4 * base::rnd();
  apply(s);
}

void xm1Dev::apply(const xm1Snap& s) {
  act = s.act;
  for (size_t i = 0; i < 8; i++) ps[i].V = std::clamp(s.v[i], 0.0, 1.0);
  for (int i = 0; i < 8; i++)
    if (act[size_t(i)]) sendCC(i, false);
  setProg(s.prog);
}

base::ObjP xm1Dev::params() const {
  auto o = base::newObj();
  for (auto& p : ps) o->Set(p.Name, base::Value(p.V));
  o->Set("port", base::Value(port));
  // Channel and program are saved counting from one, so a saved prog of 0 means off; set subtracts
  // the one again.
  o->Set("ch", base::Value(double(ch + 1)));
  o->Set("prog", base::Value(double(prog + 1)));
  o->Set("bend", base::Value(double(range)));
  auto l = base::newList();
  for (bool a : act) l->push_back(base::Value(a));
  o->Set("act", base::Value(l));
  return o;
}

// Holds neither port nor channel, so passing this object to set leaves the connection as it is.
base::ObjP xm1Dev::defaults() const {
  auto o = base::newObj();
  for (auto& p : ps) o->Set(p.Name, base::Value(p.Def));
  o->Set("prog", base::Value(0.0));
  o->Set("bend", base::Value(2.0));
  auto l = base::newList();
  for (int i = 0; i < 8; i++) l->push_back(base::Value(false));
  o->Set("act", base::Value(l));
  return o;
}

base::ObjP xm1Dev::vals() const {
  auto o = base::newObj();
  for (auto& p : ps) o->Set(p.Name, base::Value(p.V));
  return o;
}

void xm1Dev::set(const base::Obj& o) {
  if (o.kv.empty()) return;
  // Port and channel are set first, so the program and controllers below are addressed to the new
  // target.
  if (const base::Value* v = o.find("port"))
    if (const std::string* s = v->str()) setPort(*s);
  int n = 0;
  // Range-checked before the whole part is taken: a saved 1e300 must not convert undefined.
  if (wholeIn(o.find("ch"), -1e6, 1e6, n)) setCh(n - 1);
  if (wholeIn(o.find("bend"), -1e6, 1e6, n)) setRange(n);
  if (wholeIn(o.find("prog"), -1e6, 1e6, n)) setProg(n - 1);
  const base::Value* a = o.find("act");
  if (a)
    if (base::List* l = a->list())
      for (size_t i = 0; i < 8; i++) {
        // An entry that is missing or not a boolean turns its controller off.
        const bool* b = i < l->size() ? (*l)[i].boolean() : nullptr;
        act[i] = b && *b;
      }
  for (size_t i = 0; i < 8; i++) {
    const base::Value* v = o.find(ps[i].Name);
    const double* x = v ? v->num() : nullptr;
    if (!x || std::isnan(*x)) continue;
    ps[i].V = std::clamp(*x, 0.0, 1.0);
    // Without an act list, naming a controller is enough to activate it, so a partial object such
    // as one with just "cutoff" takes effect at once.
    if (!a) act[i] = true;
    if (act[i]) sendCC(int(i), false);
  }
}

xm1P xm1Of(const devices::Inst& in) {
  auto it = devs().find(&in);
  return it == devs().end() ? nullptr : it->second.lock();
}

devices::InstP xm1Create(devices::Host& h) {
  auto d = std::make_shared<xm1Dev>();
  d->ac = h.ac;
  for (size_t i = 0; i < ccTable.size(); i++) {
    ui::Param p;
    p.Name = ccTable[i].name;
    p.Color = &ui::pal[i % 4];
    p.V = p.Def = ccTable[i].def;
    d->ps.push_back(p);
  }
  devices::applyPreset(h, d->ps);
  d->epoch = midi::moEpoch();
  // The timer and most callbacks hold the device weakly and do nothing once it is gone. The strong
  // reference in getParams ties its life to the instance.
  std::weak_ptr<xm1Dev> w = d;
  h.timers.push_back(ui::setIntervalQuiet(
      [w] {
        if (auto p = w.lock()) p->tick();
      },
      250));
  auto in = std::make_shared<devices::Inst>();
  in->trigger = [w](double p, double v, double t, double len) {
    if (auto s = w.lock()) s->trigger(p, v, t, len);
  };
  in->noteOn = [w](double p, double v) {
    if (auto s = w.lock()) s->noteOn(p, v);
  };
  in->noteOff = [w](double p) {
    if (auto s = w.lock()) s->noteOff(p);
  };
  in->notes = std::make_shared<devices::NoteRange>();
  in->getParams = [d] { return d->params(); };
  in->setParams = [w](const base::Obj& o) {
    if (auto s = w.lock()) s->set(o);
  };
  in->defaults = [w] {
    auto s = w.lock();
    return s ? s->defaults() : base::newObj();
  };
  in->vals = [w] {
    auto s = w.lock();
    return s ? s->vals() : base::newObj();
  };
  in->panic = [w] {
    if (auto s = w.lock()) s->panic();
  };
  in->expr = [w](const devices::exprMsg& m) {
    if (auto s = w.lock()) s->expr(m);
  };
  in->resize = [] {};
  const devices::Inst* key = in.get();
  in->dispose = [key] { devs().erase(key); };
  devs()[key] = d;
  xm1Panel(h, *in, d);
  return in;
}

void registerMidiOut() {
  devices::registerInstrument("ru-1", xm1Create);
}

}  // namespace midiout
