// The slicing sampler's main-thread playing: the message poster, the "pads" message with warp and
// tempo, the commit step, note to pad, note on and off, the audition trigger, expression, panic
// and the pattern player. Main thread only.
#include <algorithm>
#include <cmath>

#include "builtin/samplers/slicer.h"
#include "devices/helpers.h"
#include "ui/timers.h"

namespace samplers {

namespace {

inline double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// The one-bar kit-link pattern: (step, role).
const std::pair<int, char> kitPat[11] = {{0, 'k'}, {2, 'h'}, {4, 's'}, {6, 'h'}, {7, 'k'}, {8, 'h'},
                                         {10, 'k'}, {10, 'h'}, {12, 's'}, {14, 'h'}, {15, 'h'}};

}  // namespace

double xsDev::now() const { return ac ? ac->CurrentTime() : 0; }

double xsDev::songBpm() const {
  double b = bpmF ? bpmF() : 120;
  // A missing, zero, negative or non-finite tempo becomes 120, so every division by it holds and
  // tick() moves forward with each step.
  return std::isfinite(b) && b > 0 ? b : 120;
}

int xsDev::edo() const {
  int e = edoF ? edoF() : 12;
  return e > 0 ? e : 12;
}

// One sixteenth note in seconds: at 120 bpm it is 60 / 120 / 4 = 0.125.
double xsDev::stepLen() const { return 60 / songBpm() / 4; }

void xsDev::say(const std::string& text) {
  status = text;
  statusAt = ui::now();
}

xsWarp xsDev::warpRec() const {
  if (!warpOn || !(an.bpm > 0)) return {};
  xsWarp w;
  w.on = true;
  w.ratio = songBpm() / an.bpm;
  // The shortest way round the octave, from -6 to 5 semitones. Sound key 11 to warp key 2 gives (2
  // - 11 + 18) % 12 - 6 = 3 up, not 9 down.
  w.semi = warpKey < 0 ? 0 : double(((warpKey - an.key + 18) % 12 + 12) % 12 - 6);
  return w;
}

void xsDev::post(xsMsg m) {
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  std::shared_ptr<xsProc> pr = proc;
  auto box = std::make_shared<xsMsg>(std::move(m));
  // The box lives in the closure: a sound the processor hands back in it is freed with the
  // closure, off the audio thread.
  ac->Send([c, pr, box] { pr->send(c->CurrentTime(), *box); });
}

void xsDev::sendPads() {
  xsMsg m;
  m.t = xsKind::pads;
  m.pads = pads;
  m.warp = warpRec();
  m.bpm = songBpm();
  m.src = grabSrc == 1 && sc && !sc->ref.expired() ? 1 : 0;
  post(std::move(m));
}

void xsDev::commit() {
  sendPads();
  refreshBar();
  if (editedF) editedF();
}

xsPad& xsDev::selPad() {
  sel = std::clamp(sel, 0, 11);
  return pads[size_t(sel)];
}

// The on and the off share one fresh id, which ties the release to this very strike. The id never
// enters `held`, so noteOff() cannot end an audition; the off posted here does, at least 5 ms
// after the on.
void xsDev::audition(int pad, double vel, double t, double dur, double semi) {
  if (pad < 0 || pad > 11) return;
  int64_t id = ++ids;
  xsMsg a;
  a.t = xsKind::on;
  a.at = t;
  a.id = id;
  a.pad = pad;
  a.v = vel;
  a.semi = semi;
  post(a);
  xsMsg b;
  b.t = xsKind::off;
  b.at = t + std::max(0.005, dur);
  b.id = id;
  post(b);
  // A weak pointer, so a flash still waiting for its time does not keep a disposed device alive.
  std::weak_ptr<xsDev> w = self;
  ui::kitAt(now(), [w, pad] {
    if (auto d = w.lock()) d->flash[size_t(pad)] = ui::now();
  }, t);
}

// Notes 0 to 11 name a pad directly. Others become a role by drum note number, "t" when no list
// has them, and the pads of that role take turns; -1 means no pad plays.
int xsDev::noteToPad(double note) {
  if (!std::isfinite(note)) return -1;
  double n = roundAway(note);
  if (n >= 0 && n <= 11) return int(n);
  char role = 't';
  static const int snares[] = {37, 38, 39, 40};
  static const int hats[] = {42, 44, 46, 49, 51, 52, 53, 55, 57, 59};
  if (n == 35 || n == 36) role = 'k';
  for (int s : snares)
    if (n == s) role = 's';
  for (int h : hats)
    if (n == h) role = 'h';
  std::vector<int> hit;
  for (int i = 0; i < 12; i++)
    if (pads[size_t(i)].role == role) hit.push_back(i);
  if (hit.empty()) return -1;
  // One counter serves all roles and moves before it is used: with rr at 4 and three matching
  // pads, the next note takes hit[5 % 3], the third.
  rr++;
  return hit[size_t(rr % int64_t(hit.size()))];
}

void xsDev::noteOn(double note, double vel) {
  if (!devices::notePlayable(note, vel)) return;
  if (ac) ac->Resume();
  int pad = noteToPad(note);
  if (pad < 0) return;
  // `held` keeps one id per note. Without this release a repeated note would overwrite the id of
  // the sounding one, and its off could never be sent.
  if (held.count(note)) noteOff(note);
  int64_t id = ++ids;
  held[note] = id;
  xsMsg m;
  m.t = xsKind::on;
  m.id = id;
  m.pad = pad;
  m.v = std::clamp(vel, 0.0, 1.0);
  post(m);
  flash[size_t(pad)] = ui::now();
  double n = roundAway(note);
  if (n >= 0 && n <= 11 && int(n) != sel) {
    sel = int(n);
    refreshBar();
  }
}

void xsDev::noteOff(double note) {
  auto it = held.find(note);
  if (it == held.end()) return;
  xsMsg m;
  m.t = xsKind::off;
  m.id = it->second;
  held.erase(it);
  post(m);
}

void xsDev::trigger(double note, double vel, double t, double dur) {
  if (!devices::notePlayable(note, vel) || !std::isfinite(t) || !std::isfinite(dur)) return;
  int pad = noteToPad(note);
  if (pad < 0) return;
  audition(pad, std::clamp(vel, 0.0, 1.0), std::max(t, now()), dur, 0);
}

void xsDev::noteExpr(double note, int kind, double v) {
  auto it = held.find(note);
  if (it == held.end() || !std::isfinite(v)) return;
  xsMsg m;
  m.t = xsKind::expr;
  m.id = it->second;
  m.kind = kind;
  m.v = v;
  post(m);
}

void xsDev::panic() {
  playing = false;
  xsMsg m;
  m.t = xsKind::panic;
  post(m);
  held.clear();
}

void xsDev::playStart() {
  if (ac) ac->Resume();
  playing = true;
  stepIdx = 0;
  stepAt = startAt = now() + 0.06;
}

void xsDev::playStop() {
  if (ac) ac->Resume();
  playing = false;
  xsMsg m;
  m.t = xsKind::panic;
  post(m);
}

void xsDev::tick() {
  if (!playing) return;
  double t = now();
  // A long stall would otherwise play every missed step at once.
  int guard = 0;
  while (stepAt < t + 0.12 && guard++ < 256) {
    playStep(stepIdx, stepAt);
    // The step length is read anew for each step, so a tempo change shifts the steps not yet
    // scheduled and leaves earlier ones where they are.
    stepAt += stepLen();
    stepIdx += 1;
  }
}

void xsDev::playStep(int64_t a, double x) {
  double l = stepLen(), t = now();
  auto offset = [&](int64_t step) {
    const xsGrv& g = groove[size_t(step % 16)];
    // The offset was measured at the sound's own tempo and is scaled to the song's: 0.02 s at 100
    // bpm becomes 0.016 s at 125.
    if (grooveOn && g.has && an.bpm > 0) return g.off * an.bpm / songBpm();
    return 0.0;
  };
  if (patSrc == 0) {
    int64_t ap = a % std::max(1, pat.steps);
    for (auto& n : pat.notes) {
      if (n.s != ap) continue;
      double vel = n.vel;
      const xsGrv& g = groove[size_t(ap % 16)];
      if (grooveOn && g.has) vel = std::clamp(0.4 + 0.6 * g.vel, 0.2, 1.0);
      // A groove offset can be negative and pull a note before the present, hence the max with the
      // current time.
      audition(n.pad, vel, std::max(t, x + offset(ap)), n.ln * l * 0.95, 0);
    }
  } else {
    int64_t b = a % 16, bar = a / 16;
    for (auto& [st, role] : kitPat) {
      if (st != b) continue;
      std::vector<int> hit;
      for (int i = 0; i < 12; i++)
        if (pads[size_t(i)].role == role) hit.push_back(i);
      if (hit.empty()) continue;
      // Picks from step and bar alone, leaving `rr` to the live notes. With two hats, step 2 takes
      // the first in bar 0 and the second in bar 1.
      int pad = hit[size_t((st + bar) % int64_t(hit.size()))];
      double dur = role == 'h' ? 0.9 * l : 2 * l;
      double vel = role == 'h' ? (b % 4 == 0 ? 0.95 : 0.55) : 0.95;
      audition(pad, vel, std::max(t, x + offset(b)), dur, 0);
    }
  }
}

}  // namespace samplers
