// The additive bass device: settings to processor record, the wiring with the kick sidechain,
// saved settings, notes from keys, MIDI and the song, the level match, the tempo watcher, the
// audition phrase and the visual records. Main thread only; the processor is reached through the
// context's Send.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/mixer.h"
#include "base/random.h"
#include "base/settings.h"
#include "builtin/additive/additive_bass.h"
#include "devices/made.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace additive {

// setParams, randomizeAll and the panel's echo row keep echoDiv between 0 and 5, an index into
// this table. The second field is the length in quarter-note beats, which xrBuild turns into
// seconds.
const std::array<xrDiv, 6> xrDivs = {{{"1/16", 0.25}, {"1/8", 0.5}, {"3/16", 0.75}, {"1/4", 1}, {"3/8", 1.5}, {"1/2", 2}}};

// Entry i here names the field that xrNumField returns for the same i, so both lists must keep one
// order. The loops in vals, getParams and setParams count to 23 as well. "glidet" is the glide
// time as a number, while setParams reads a separate key "glide" as a bool.
const std::array<const char*, 23>& xrNumKeys() {
  static const std::array<const char*, 23> k = {"wave",   "cut",     "pluck",   "drive",  "res",     "fenv",
                                                "fdec",   "attack",  "decay",   "sustain", "release", "detune",
                                                "spread", "sub",     "glidet",  "vlvl",   "vcut",    "accent",
                                                "echo",   "duck",    "duckrel", "pamt",   "samt"};
  return k;
}

// The pointer leads into u itself, so it is good for as long as u lives. An index of 23 or more
// gives nullptr, and the callers dereference without a check because their loops stop at 22.
double* xrNumField(xrUI& u, size_t i) {
  double* f[23] = {&u.wave, &u.cut, &u.pluck, &u.drive, &u.res,  &u.fAmt, &u.fDec, &u.A,       &u.D,
                   &u.S,    &u.R,   &u.det,   &u.spr,   &u.sub,  &u.glide, &u.vLvl, &u.vCut,  &u.acc,
                   &u.echo, &u.duck, &u.duckRel, &u.pAmt, &u.sAmt};
  return i < 23 ? f[i] : nullptr;
}

// xrBuild and xrPower take the pluck line through here, so the processor and the level match work
// from the same levels that getParams writes out.
std::array<double, 24> xrSavedLine(const std::array<double, 24>& dc) {
  std::array<double, 24> out{};
  for (size_t i = 0; i < dc.size(); i++) out[i] = xrSavedLevel(dc[i]);
  return out;
}

// Knobs run from 0 to 1, and times grow exponentially over them: attack 1 ms to 2 s, decay 10 ms
// to 2 s, release 5 ms to 3 s, glide 5 to 500 ms, duck release 40 to 400 ms. The panel repeats
// these formulas in its texts and drawings, and setParams inverts some of them, so a changed curve
// must change there too.
xrP xrBuild(const xrUI& u, double bpm, int edo, bool link, double level) {
  xrP p;
  p.wave = u.wave;
  // Cut 0 gives 30 Hz, 0.5 about 753 Hz and 1 about 18.9 kHz, with every equal step of the knob
  // the same musical interval.
  p.cutHz = 30 * std::exp2(9.3 * u.cut);
  p.pluck = u.pluck;
  p.drive = u.drive;
  p.res = u.res;
  p.slope = u.slope;
  p.fAmt = u.fAmt;
  p.fDec = 0.02 * std::pow(100.0, u.fDec);
  p.A = 0.001 * std::pow(2000.0, u.A);
  p.D = 0.01 * std::pow(200.0, u.D);
  p.S = u.S;
  p.R = 0.005 * std::pow(600.0, u.R);
  p.uni = u.uni;
  p.det = u.det;
  p.spr = u.spr;
  p.sub = u.sub;
  p.subSq = u.subSq;
  p.mode = u.mode;
  p.voices = u.voices;
  p.glide = 0.005 * std::pow(100.0, u.glide);
  p.vLvl = u.vLvl;
  p.vCut = u.vCut;
  p.acc = u.acc;
  p.echo = u.echo;
  // At 120 bpm the 3/16 division gives 60 * 0.75 / 120 = 0.375 s. readBpm hands over a positive
  // tempo, so the division holds.
  p.echoT = 60 * xrDivs[size_t(std::clamp(u.echoDiv, 0, 5))].beats / bpm;
  p.duck = u.duck;
  p.duckRel = 0.04 * std::pow(10.0, u.duckRel);
  p.link = link;
  p.edo = edo;
  p.tuned = u.tuned;
  p.pAmt = u.pAmt;
  p.sAmt = u.sAmt;
  p.dc = xrSavedLine(u.dc);
  p.trim = 1.5 * level;
  return p;
}

// Estimates the mean power of a 110 Hz note by adding up its partials at 50, 200 and 500 ms and
// averaging the three sums. Drive, unison, attack and the filter envelope are left out of the
// estimate.
double xrPower(const xrUI& u, int edo) {
  std::array<double, 65> a{};
  xrAmps(a, u.wave);
  double cut = 30 * std::exp2(9.3 * u.cut), k = 3.9 * u.res;
  xrP tp;
  tp.pluck = u.pluck;
  tp.dc = xrSavedLine(u.dc);
  double total = 0;
  for (double T : {0.05, 0.2, 0.5}) {
    double P = 0;
    for (int j = 1; j <= 64; j++) {
      double f = u.tuned ? 110 * devices::edoTune(j, edo) : 110.0 * j;
      // Leaving the loop here, rather than skipping one partial, counts on the frequencies rising
      // with j. In harmonic tuning the 64th partial is at 7040 Hz, so the limit is not reached.
      if (f > 18000) break;
      double tau = xrTau(tp, f);
      // An infinite time constant means the partial does not fade, so its factor is set to 1
      // directly. A sine of amplitude A has the mean power A * A / 2, which the next line adds.
      double amp = a[size_t(j)] * (std::isinf(tau) ? 1 : std::exp(-T / tau)) * xrLadderMag(u.slope, f, cut, k);
      P += amp * amp / 2;
    }
    P += (0.8 * u.sub) * (0.8 * u.sub) / 2;
    double e = u.S + (1 - u.S) * std::exp(-T / (0.01 * std::pow(200.0, u.D)));
    total += e * e * P;
  }
  return total / 3;
}

std::string xrWaveName(double w) {
  if (w < 0.1) return "sine";
  if (w < 0.4) return "sine>saw";
  if (w < 0.6) return "saw";
  if (w < 0.9) return "saw>sq";
  return "square";
}

std::string xrCutText(double cut) {
  double f = 30 * std::exp2(9.3 * cut);
  if (f < 1000) return std::to_string(int64_t(std::floor(f + 0.5)));
  char b[32];
  std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  return b;
}

std::string xrModeName(int m) { return m == 1 ? "mono" : m == 2 ? "legato" : "poly"; }

// ---- the device ----

namespace {


// NaN fails the first comparison and comes out as 0, so a bad number cannot reach the settings
// through this.
double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }

// A number of the settings, finite; absent or of another type gives nothing.
bool numAt(const base::Obj& s, const char* k, double& out) {
  const base::Value* v = s.find(k);
  if (!v) return false;
  if (auto* d = v->num()) out = *d;
  else if (auto* i = v->integer()) out = double(*i);
  else return false;
  // out may already hold a non-finite number when this returns false, so callers use it only after
  // a true result.
  return std::isfinite(out);
}

// A whole number within lo..hi: the range is checked before the number is truncated.
int wholeIn(double x, int lo, int hi) { return int(std::trunc(std::clamp(x, double(lo) - 0.5, double(hi) + 0.5))); }

// Velocity 0 passes, and values above 1 pass too, to be capped at 1 where the message is built.
bool playable(double n, double v) { return std::isfinite(n) && std::fabs(n) < 1000 && std::isfinite(v) && v >= 0; }

}  // namespace

std::shared_ptr<xr2Dev> xr2Of(const devices::Inst& in) {
  return devices::madeOf<xr2Dev>().of(in);
}

int xr2Dev::readEdo() const {
  int e = edoF ? edoF() : 0;
  return e > 0 ? e : 12;
}

double xr2Dev::readBpm() const {
  double b = bpmF ? bpmF() : 0;
  return b > 0 && std::isfinite(b) ? b : 120;
}

// A link object can outlive the channel it points to, so the weak reference is tested as well.
bool xr2Dev::linked() const { return link && !link->ref.expired(); }

// All messages to the processor leave through here, while pitch bend has its own Send in
// xr2Create. The closure shares ownership of the processor and of a copy of the message, so m may
// be gone by the time it runs, and the time is read at that moment.
void xr2Dev::sendMsg(const xrMsg& m) {
  // The tap comes before the test for audio, so it sees messages even when there is no context or
  // processor.
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  std::shared_ptr<xrProc> pr = proc;
  auto box = std::make_shared<xrMsg>(m);
  ac->Send([c, pr, box] { pr->send(c->CurrentTime(), *box); });
}

// The whole record is rebuilt and sent each time, so no caller has to track which setting changed,
// and the newest tempo, tuning and link state go along.
void xr2Dev::pushParams() {
  xrMsg m;
  m.t = xrKind::p;
  m.p = xrBuild(ui, readBpm(), readEdo(), linked(), level);
  sendMsg(m);
}

// Power grows with the square of amplitude, hence the root: a sound with four times the reference
// power gets level 0.5. One with sixteen times would get 0.25 and is held at 0.3. The small floor
// keeps a silent patch from dividing by zero.
void xr2Dev::matchLevel() { level = std::clamp(std::sqrt(refPower / std::max(1e-6, estimatePower())), 0.3, 3.0); }

// The level has to be matched before the push, because xrBuild puts it into the trim. Drags on the
// stage and in the shift layer call pushParams alone while they move and come here at their end,
// so the trim stays still during the drag.
void xr2Dev::commitEdit() {
  matchLevel();
  pushParams();
  if (editedF) editedF();
}

// Counts the notes on each pitch so overlapping ones do not darken the key early: with two on
// pitch 50, the first off leaves the count at 1 and the key lit. The 13 drawn keys cover 48 to 60,
// and fractional pitches light none. The entry is erased last because n refers into the map.
void xr2Dev::lightKey(bool on, double p) {
  int& n = lights[p];
  if (on) n++;
  else if (n > 0) n--;
  double k = p - 48;
  if (sh && k >= 0 && k <= 12 && k == std::floor(k)) sh->keys->dn[size_t(k)] = n > 0;
  if (n == 0) lights.erase(p);
}

void xr2Dev::startNote(double pitch, double vel) {
  // A pitch already held is ignored, so a repeated key-down neither restarts the note nor raises
  // its light count, and one stopNote is enough to end it.
  if (!playable(pitch, vel) || held.count(pitch)) return;
  if (ac) ac->Resume();
  held.insert(pitch);
  lastPitch = pitch;
  xrMsg m;
  m.t = xrKind::on;
  m.n = pitch;
  m.v = std::min(vel, 1.0);
  sendMsg(m);
  lightKey(true, pitch);
}

void xr2Dev::stopNote(double pitch) {
  if (!std::isfinite(pitch) || !held.count(pitch)) return;
  held.erase(pitch);
  xrMsg m;
  m.t = xrKind::off;
  m.n = pitch;
  sendMsg(m);
  lightKey(false, pitch);
}

// Plays a note of known start and length for the song and the audition. It touches neither held
// nor lastPitch, so such notes do not block a live key on the same pitch.
void xr2Dev::triggerNote(double p, double v, double t, double d) {
  if (!playable(p, v) || !std::isfinite(t) || !std::isfinite(d)) return;
  // The on and the off carry the same fresh id, which ties the pair together when notes of one
  // pitch overlap.
  int64_t id = ++ids;
  double now = ac ? ac->CurrentTime() : 0;
  // A start time already past is moved to now, and the off is counted from the moved start, so a
  // late note keeps its length, with 5 ms as the least.
  double s = std::max(t, now);
  xrMsg a;
  a.t = xrKind::on;
  a.at = s;
  a.id = id;
  a.n = p;
  a.v = std::min(v, 1.0);
  sendMsg(a);
  xrMsg b;
  b.t = xrKind::off;
  b.at = s + std::max(0.005, d);
  b.id = id;
  b.n = p;
  sendMsg(b);
  // The light callbacks wait on a timer, so they hold the device weakly and do nothing once it is
  // gone.
  std::weak_ptr<xr2Dev> w = self;
  ui::kitAt(now, [w, p] { if (auto x = w.lock()) x->lightKey(true, p); }, t);
  ui::kitAt(now, [w, p] { if (auto x = w.lock()) x->lightKey(false, p); }, t + d);
}

void xr2Dev::audition() {
  if (base::settings)
    if (const base::Value* ap = base::settings->find("autoPreview"); ap && ap->boolean() && !*ap->boolean()) return;
  // While a key is down the player already hears the sound, and a phrase on top would mix with it.
  if (!held.empty()) return;
  double s = (ac ? ac->CurrentTime() : 0) + 0.05, b = lastPitch;
  if (ui.mode != 0 || ui.voices < 2) {
    // Offsets in semitones from lastPitch and lengths in seconds. Each note lasts 0.9 of its step,
    // so the first is 0.45 s long in a slot of 0.5 s and no two overlap.
    const double steps[4][2] = {{0, 0.5}, {12, 0.2}, {0, 0.2}, {3, 0.4}};
    for (auto& st : steps) {
      triggerNote(b + st[0], 0.9, s, 0.9 * st[1]);
      s += st[1];
    }
  } else {
    // The starts are 0.12 s apart and each note lasts 0.3 s, so up to three sound together and the
    // polyphony can be heard.
    const double up[4] = {12, 15, 19, 24};
    for (int i = 0; i < 4; i++) triggerNote(b + up[i], 0.8, s + 0.12 * i, 0.3);
  }
}

void xr2Dev::takeVis(const xrVisMsg& m) {
  vis = m;
  hasVis = true;
  hist.push_back({m.t, m.duck, m.ke});
  // Drops the oldest record past 400, which bounds the history that the kick lane draws from.
  if (hist.size() > 400) hist.erase(hist.begin());
}

void xr2Dev::watchTempo() {
  int e = readEdo();
  double b = readBpm();
  if (e == lastEdo && b == lastBpm) return;
  // The new values are stored as the baseline before the push, so the next tick sees no change and
  // sends nothing.
  lastEdo = e;
  lastBpm = b;
  pushParams();
}

void xr2Dev::panic() {
  xrMsg m;
  m.t = xrKind::panic;
  sendMsg(m);
  // Only the lights of held keys are put out here. Those of triggered notes have their own timers,
  // which take their counts back down.
  for (double p : std::vector<double>(held.begin(), held.end())) lightKey(false, p);
  held.clear();
}

// ---- saved settings ----

base::ObjP xr2Dev::vals() const {
  auto o = base::newObj();
  // xrNumField wants a mutable reference and this method is const, so it works on a copy.
  xrUI u = ui;
  for (size_t i = 0; i < 23; i++) o->Set(xrNumKeys()[i], *xrNumField(u, i));
  // Automation moves these two in whole steps; "mode" stays out of the lanes.
  o->Set("unison", double(ui.uni));
  o->Set("echodiv", double(ui.echoDiv));
  return o;
}

base::ObjP xr2Dev::getParams() const {
  auto o = base::newObj();
  xrUI u = ui;
  for (size_t i = 0; i < 23; i++) o->Set(xrNumKeys()[i], *xrNumField(u, i));
  o->Set("slope", double(ui.slope));
  o->Set("unison", double(ui.uni));
  o->Set("subsq", ui.subSq);
  o->Set("mode", double(ui.mode));
  o->Set("voices", double(ui.voices));
  o->Set("echodiv", double(ui.echoDiv));
  o->Set("tuned", ui.tuned);
  auto l = base::newList();
  for (double v : ui.dc) l->push_back(base::Value(xrSavedLevel(v)));
  o->Set("pluckline", base::Value(l));
  if (link) {
    auto s = link->save();
    for (auto& kv : s->kv) o->Set(kv.K, kv.V);
  } else {
    o->Set("sc", std::string());
  }
  return o;
}

// getParams reads ui, so the defaults are put there for the call and the current settings restored
// after it. Nothing is sent in between. The two link keys are then removed, so the result
// describes the sound and not the current kick channel.
base::ObjP xr2Dev::defaults() {
  xrUI keep = ui;
  ui = xrUI{};
  auto o = getParams();
  ui = keep;
  o->Del("sc");
  o->Del("scid");
  return o;
}

// Keys that are absent or of the wrong type leave their setting as it was, so a partial object
// works as a change on top of the current sound. editedF is not called, unlike in commitEdit.
void xr2Dev::setParams(const base::Obj& s) {
  double x = 0;
  for (size_t i = 0; i < 23; i++)
    if (numAt(s, xrNumKeys()[i], x)) *xrNumField(ui, i) = clamp01(x);
  if (numAt(s, "slope", x)) ui.slope = x == 12 ? 12 : 24;
  if (numAt(s, "unison", x)) ui.uni = wholeIn(x, 1, 7);
  if (numAt(s, "mode", x)) ui.mode = wholeIn(x, 0, 2);
  if (numAt(s, "voices", x)) ui.voices = wholeIn(x, 1, 16);
  if (numAt(s, "echodiv", x)) ui.echoDiv = wholeIn(x, 0, 5);
  if (auto [b, ok] = s.Bool("subsq"); ok) ui.subSq = b;
  if (auto [b, ok] = s.Bool("tuned"); ok) ui.tuned = b;
  // The line is taken whole or not at all: a list of any other length than 24 is ignored. Within a
  // list of 24, an entry that is not a finite number becomes 0.
  if (const base::Value* v = s.find("pluckline"); v && v->list() && v->list()->size() == 24) {
    const base::List& l = *v->list();
    for (size_t i = 0; i < 24; i++) {
      double y = 0;
      if (auto* d = l[i].num()) y = *d;
      else if (auto* n = l[i].integer()) y = double(*n);
      ui.dc[i] = std::isfinite(y) ? clamp01(y) : 0;
    }
  }
  // This key follows another curve, 100 * 120^x Hz, and is converted by inverting the cut formula
  // of xrBuild: 0 means 100 Hz and becomes cut 0.187. It is read after "cut", so it wins when both
  // are present.
  if (numAt(s, "filt", x)) ui.cut = clamp01(std::log2(100 * std::pow(120.0, x) / 30) / 9.3);
  // Here x stands for 0.05 * 40^x seconds, turned into the release knob by inverting 0.005 *
  // 600^R. An x of 0 means 50 ms and gives about 0.36.
  if (numAt(s, "rel", x)) ui.R = clamp01(std::log(0.05 * std::pow(40.0, x) / 0.005) / std::log(600.0));
  // This bool overrides "mode": true with a single voice gives legato, anything else gives poly.
  // It must come after "voices", which it tests. A glideMs of 50 becomes ln(10) / ln(100) = 0.5.
  if (auto [g, ok] = s.Bool("glide"); ok) {
    ui.mode = g && !(ui.voices > 1) ? 2 : 0;
    // A glide time of 0 ms or less has no logarithm: it is left as it was.
    if (numAt(s, "glideMs", x) && x > 0) ui.glide = clamp01(std::log(x / 5) / std::log(100.0));
  }
  // wholeIn can land one below its lower bound: unison 0 is clamped to 0.5 and truncated to 0.
  // These clamps raise it to 1 before anything counts voices with it.
  ui.uni = std::clamp(ui.uni, 1, 7);
  ui.mode = std::clamp(ui.mode, 0, 2);
  ui.voices = std::clamp(ui.voices, 1, 16);
  ui.echoDiv = std::clamp(ui.echoDiv, 0, 5);
  // The link is loaded before the push because the record carries whether a channel is linked.
  if (link) link->load(s);
  refreshBar();
  matchLevel();
  pushParams();
}

// ---- randomize and evolve ----

void xr2Dev::randomizeAll() {
  auto r = [] { return base::rnd(); };
  ui.wave = r();
  ui.cut = 0.25 + 0.65 * r();
  ui.pluck = r();
  ui.drive = 0.7 * r();
  ui.res = 0.85 * r();
  ui.slope = r() < 0.3 ? 12 : 24;
  ui.fAmt = 0.7 * r();
  ui.fDec = r();
  ui.A = 0.4 * r();
  ui.D = r();
  ui.S = r();
  ui.R = 0.8 * r();
  ui.uni = 1 + int(base::rndInt(7));
  ui.det = 0.7 * r();
  ui.spr = r();
  ui.sub = 0.6 * r();
  ui.subSq = r() < 0.3;
  ui.mode = int(base::rndInt(3));
  ui.glide = 0.6 * r();
  ui.acc = r();
  ui.echo = 0.5 * r();
  ui.echoDiv = int(base::rndInt(6));
  // The line is a base level plus a tilt plus a gentle sine. With b 0.8, t -0.3 and q 0 it falls
  // evenly from 0.8 to 0.5.
  double b = 0.6 + 0.4 * r(), t = -0.7 + 0.8 * r(), q = -0.2 + 0.4 * r();
  for (int i = 0; i < 24; i++) {
    double u = i / 23.0;
    ui.dc[size_t(i)] = clamp01(b + t * u + q * std::sin(6 * u));
  }
}

void xr2Dev::evolve() {
  double* fs[15] = {&ui.wave, &ui.cut, &ui.pluck, &ui.drive, &ui.res, &ui.fAmt, &ui.fDec, &ui.D,
                    &ui.S,    &ui.R,   &ui.det,   &ui.spr,   &ui.sub, &ui.acc,  &ui.echo};
  for (double* f : fs) {
    // Three random numbers summed and centred give a value that is mostly near 0, so most steps
    // are small and none exceeds 0.07.
    double r1 = base::rnd(), r2 = base::rnd(), r3 = base::rnd();
    *f = clamp01(*f + 0.07 * (r1 + r2 + r3 - 1.5) / 1.5);
  }
  // off is carried from point to point and changes by at most 0.03 at each, so neighbours move
  // together and the line keeps its shape.
  double off = 0;
  for (int i = 0; i < 24; i++) {
    off += 0.06 * (base::rnd() - 0.5);
    ui.dc[size_t(i)] = clamp01(ui.dc[size_t(i)] + off);
  }
}

// ---- creation ----

devices::InstP xr2Create(devices::Host& h) {
  auto D = std::make_shared<xr2Dev>();
  // The instance's callbacks use this raw pointer, which the dispose callback keeps valid by
  // owning D. The mail, link and timer callbacks hold weak pointers instead, since they are kept
  // elsewhere and must not extend the device's life.
  xr2Dev* d = D.get();
  d->self = D;
  d->host = &h;
  d->ac = h.ac;
  d->bpmF = h.bpm;
  d->scaleF = h.scale;
  d->edoF = h.edo;
  d->editedF = h.edited;

  d->sh = devices::newInstShell(h, "du-2",
                                {"wave: sine to saw to square. the comb shows its harmonics",
                                 "cut: where the ladder filter cuts. you can also drag across the comb",
                                 "pluck: how fast the harmonics fade, along the white line",
                                 "drive: saturation after the filter, level matched"},
                                {80, 64, 80, 72},
                                {[] { return ui::pal[0]; }, [] { return ui::pal[1]; }, [] { return ui::pal[2]; },
                                 [] { return ui::pal[3]; }},
                                {"shift"});
  d->sh->base = 48;
  d->sh->rnd->Title = "randomize: new values for every setting and a new pluck line";
  d->shiftBtn = d->sh->extra[0];
  d->shiftBtn->Title =
      "shift: every other control. amp, filter, unison, sub, voice, velocity, accent, echo, kick, tuning, mpe";
  d->sh->stage->Cursor = "pointer";

  if (d->ac) {
    wa::Context& ac = *d->ac;
    uint64_t seed = uint64_t(base::rndInt(int64_t(1) << 62));
    d->proc = std::make_shared<xrProc>(ac.SampleRate, seed);
    d->in = ac.CreateGain();
    d->node = ac.CreateProcessor(d->proc, 1, {2});
    // Its one input is the kick sidechain, quiet unless a drum channel is linked: the graph would
    // stop running it 4 s into that quiet, and a note sent after that would never sound.
    d->node->KeepAlive();
    std::weak_ptr<xr2Dev> W = D;
    d->proc->mail.Init(*d->node, [W](const xrVisMsg& v) {
      if (auto x = W.lock()) x->takeVis(v);
    });
    d->in->Connect(d->node);
    if (h.out) d->node->Connect(h.out);
  }
  // The default sound in 12 steps is the reference for the level match, so this has to be set
  // before the first matchLevel below.
  d->refPower = xrPower(xrUI{}, 12);
  d->lastEdo = d->readEdo();
  d->lastBpm = d->readBpm();
  {
    std::weak_ptr<xr2Dev> W = D;
    d->link = devices::newScLink(h, d->in, [W] {
      if (auto x = W.lock()) x->pushParams();
    });
    d->scBtn = devices::scButton(*d->sh->d, d->link,
                                 "kick: the drum channel this bass listens to. the sub and the low partials duck "
                                 "under each kick",
                                 d->shiftBtn, 96);
  }
  d->matchLevel();
  d->pushParams();
  {
    std::weak_ptr<xr2Dev> W = D;
    h.timers.push_back(ui::setIntervalQuiet([W] {
      if (auto x = W.lock()) x->watchTempo();
    }, 250));
  }
  // The panel binds to the shell and the shift button and reads the host functions, so it is built
  // after all of them are set.
  d->buildPanel();

  devices::InstP in = d->sh->inst();
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{24, 96, {}});
  in->trigger = [d](double p, double v, double t, double dur) { d->triggerNote(p, v, t, dur); };
  in->fresh = [d](uint64_t seed) {
    if (d->proc) d->proc->fresh(seed);
  };
  in->noteOn = [d](double p, double v) { d->startNote(p, v); };
  in->noteOff = [d](double p) { d->stopNote(p); };
  // Gives seconds on the same curve as xrBuild, and 0 in poly mode.
  in->glide = [d] { return d->ui.mode == 0 ? 0.0 : 0.005 * std::pow(100.0, d->ui.glide); };
  in->bend = [d](double semi) {
    if (!std::isfinite(semi) || std::fabs(semi) > 96 || !d->ac || !d->proc) return;
    std::shared_ptr<xrProc> pr = d->proc;
    d->ac->Send([pr, semi] { pr->bend = semi; });
  };
  // The three accepted sources map onto two kinds: 1 from the whole-instrument and per-note forms,
  // and 2 from controller 74, which MPE uses for slide. Other controllers are dropped.
  in->expr = [d](const devices::exprMsg& e) {
    if (!std::isfinite(e.v) || !std::isfinite(e.n)) return;
    xrMsg m;
    if (e.kind == 2) m.t = xrKind::all, m.kind = 1, m.v = e.v;
    else if (e.kind == 3) m.t = xrKind::expr, m.n = e.n, m.kind = 1, m.v = e.v;
    else if (e.kind == 1 && e.cc == 74) m.t = xrKind::all, m.kind = 2, m.v = e.v;
    else return;
    d->sendMsg(m);
  };
  in->noteExpr = [d](double note, int kind, double v) {
    if (!std::isfinite(note) || !std::isfinite(v) || kind < 0 || kind > 2) return;
    if (kind == 0 && std::fabs(v) > 96) return;
    xrMsg m;
    m.t = xrKind::expr;
    m.n = note;
    m.kind = kind;
    m.v = v;
    d->sendMsg(m);
  };
  in->panic = [d] { d->panic(); };
  in->getParams = [d] { return d->getParams(); };
  in->vals = [d] { return d->vals(); };
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  in->settle = [d] {
    d->matchLevel();
    d->pushParams();
  };
  // The stage paints from its canvas's painter; between frames nothing waits to be sent.
  in->draw = [] {};
  // The instance keeps the device alive for as long as its callbacks are held.
  in->dispose = [D] { D->layer.cells.clear(); };
  devices::madeOf<xr2Dev>().add(in.get(), D);

  // The preset goes in last because setParams loads the link, rewrites the bar and sends to the
  // processor, all of which must exist by then.
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  d->refreshBar();
  return in;
}

}  // namespace additive
