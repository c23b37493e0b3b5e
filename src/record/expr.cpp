// The channel expression state and expression input.
#include "record/expr.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "base/jobs.h"
#include "base/json.h"
#include "media/export.h"
#include "midi/held.h"
#include "record/auto.h"
#include "record/recording.h"
#include "song/channels.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace record {

// Keeps the four expression values of a channel strip, passes changes on to its instrument and
// records them as clip automation. midiExpr picks a channel for an incoming message and offers it
// to mpeExpr first; what that declines mostly goes through exprPlay, which stores and sends the
// value with exprState::set and hands a real change to exprTake for recording. One index runs
// through exprKeys, exprRest and exprState::v, so their order must stay the same. Notes under the
// pedal sit in midi::sustained, and exprIn remembers where each recorded entry was last written.
const std::array<const char*, 4> exprKeys{"pitch bend", "mod wheel", "sustain", "pressure"};
// Bend rests at 0.5 because send maps 0..1 onto -rng..+rng: (2 * 0.5 - 1) * rng is 0 semitones.
const std::array<double, 4> exprRest{0.5, 0, 0, 0};

exprInputT exprIn;

namespace {

// Holds keep weak references, and one that still locks may belong to a channel already taken out
// of the song, so membership is checked by address.
bool inSong(const song::Track* t) {
  if (!t) return false;
  for (auto& x : song::tracks)
    if (x.get() == t) return true;
  return false;
}

// The channel whose held note came from this port and MIDI channel (the latest pressed among
// them; for poly pressure the note of that number when there is one).
song::Track* heldChannel(const std::string& port, int c, int polyKey, const midi::midiHold** hold) {
  song::Track* best = nullptr;
  double bestAt = -1e300;
  for (auto& [k, h] : midi::midiHeld) {
    if (k.dev != port || k.ch != c) continue;
    auto t = h.t.lock();
    if (!inSong(t.get())) continue;
    // An exact key match wins at once and is the one case that fills *hold; otherwise the caller's
    // null stays.
    if (polyKey >= 0 && k.key == polyKey) {
      *hold = &h;
      return t.get();
    }
    if (h.at >= bestAt) {
      bestAt = h.at;
      best = t.get();
    }
  }
  return best;
}

// The channel whose pedal holds the latest sustained note from this port and MIDI channel.
song::Track* pedalChannel(const std::string& port, int c) {
  song::Track* best = nullptr;
  double bestAt = -1e300;
  for (auto& h : midi::sustained) {
    if (h.dev != port || h.ch != c) continue;
    auto t = h.t.lock();
    if (!inSong(t.get()) || h.at < bestAt) continue;
    bestAt = h.at;
    best = t.get();
  }
  return best;
}

// Looks at pressed keys alone; notes kept just by the pedal are in midi::sustained and do not
// count.
bool keysHeld(const song::Track& t) {
  for (auto& [k, h] : midi::midiHeld)
    if (h.t.lock().get() == &t) return true;
  return false;
}

// Joins two 7-bit halves, low one first. The centre (0, 64) gives 8192 / 16384 = 0.5 exactly, and
// the top value 16383 is lifted to 1.0 so that a full bend reaches the whole range.
double bendValue(int d1, int d2) {
  const int n = std::clamp(d1, 0, 127) + 128 * std::clamp(d2, 0, 127);
  return n < 16383 ? n / 16384.0 : 1.0;
}

// The pointer goes into c.autos and is good only until that vector changes.
song::ClipAuto* entryOf(song::Clip& c, int d, const std::string& k) {
  for (auto& a : c.autos)
    if (a.d == d && a.k == k) return &a;
  return nullptr;
}

// Clip automation names a device by its place in devsOf, so this is the number under which
// expression entries are stored; -1 when there is no strip.
int stripIdx(song::Track& t) {
  if (!t.masterDev) return -1;
  const auto& ds = song::devsOf(t);
  for (size_t i = 0; i < ds.size(); i++)
    if (ds[i] == t.masterDev) return int(i);
  return -1;
}

}  // namespace

devices::InstP exprState::to() const { return host && host->exprTo ? host->exprTo() : nullptr; }

void exprState::set(int i, double x) {
  if (i < 0 || i > 3 || !std::isfinite(x)) return;
  x = std::clamp(x, 0.0, 1.0);
  // The pedal is only up or down: 64 / 127 = 0.504 becomes 1 and 63 / 127 = 0.496 becomes 0.
  if (i == 2) x = x >= 0.5 ? 1 : 0;
  if (x == v[size_t(i)]) return;
  // Read before the store, as the old pedal state decides below whether this is a release. The
  // instrument hears of the pedal first and gets the note-offs after it.
  const bool wasDown = v[2] >= 0.5;
  v[size_t(i)] = x;
  send(i);
  if (i == 2 && wasDown && x < 0.5) exprSusUp(*this);
}

void exprState::send(int i) {
  devices::InstP in = to();
  if (!in) return;
  devices::exprMsg m;
  m.ch = ch;
  switch (i) {
    case 0: {
      // With a range of 2 semitones, a value of 0.75 gives (1.5 - 1) * 2 = 1 semitone up.
      const double s = (2 * v[0] - 1) * rng;
      if (in->bend) in->bend(s);
      m.kind = 0;
      m.v = v[0];
      m.semi = s;
      break;
    }
    case 1:
      m.kind = 1;
      m.cc = 1;
      m.v = v[1];
      break;
    case 2:
      m.kind = 1;
      m.cc = 64;
      m.v = v[2];
      break;
    case 3:
      m.kind = 2;
      m.v = v[3];
      break;
    default:
      return;
  }
  if (in->expr) in->expr(m);
}

void exprState::setRange(double r) {
  if (!std::isfinite(r)) return;
  r = std::clamp(r, 0.0, 48.0);
  if (r == rng) return;
  rng = r;
  // A centred bend is 0 semitones at any range, so only a bend in progress has to be sent again.
  if (v[0] != 0.5) send(0);
}

// Writes v[3] directly instead of through set, so the "pressure" modulation source follows poly
// pressure too. An equal value is still sent, because it may be for another note.
void exprState::poly(double pitch, double x) {
  if (!std::isfinite(x)) return;
  v[3] = std::clamp(x, 0.0, 1.0);
  devices::InstP in = to();
  if (!in || !in->expr) return;
  devices::exprMsg m;
  m.kind = 3;
  m.n = pitch;
  m.v = v[3];
  m.ch = ch;
  in->expr(m);
}

void exprState::load(const base::Obj& o) {
  // The range comes before the values, so a loaded bend is sent with its own range. Keys that are
  // absent leave the present values alone.
  if (auto [r, ok] = o.Num("bend range"); ok) setRange(r);
  for (int i = 0; i < 4; i++)
    if (auto [x, ok] = o.Num(exprKeys[size_t(i)]); ok) set(i, x);
  auto [text, ok] = o.Str("macro expr");
  if (!ok) return;
  auto [val, parsed] = base::parseJSON(text);
  if (!parsed) return;
  const base::List* l = val.list();
  for (size_t j = 0; j < src.size(); j++) {
    if (!src[j]) continue;
    // When the setting exists but its list is too short or not a list, the source is loaded with
    // an empty target list rather than keeping its old targets.
    std::string one = "[]";
    if (l && j < l->size()) one = base::toJSON((*l)[j]);
    mod::modTgtLoad(*src[j], one);
  }
}

void exprState::saved(base::Obj& o) const {
  o.Set("bend range", rng);
  std::string s = "[";
  for (size_t j = 0; j < src.size(); j++) {
    if (j) s += ",";
    // An empty source still writes its brackets, since load finds the targets by position.
    s += src[j] ? mod::modTgtJSON(*src[j]) : "[]";
  }
  o.Set("macro expr", base::Value(s + "]"));
}

exprP newExpr(devices::Host& h) {
  auto e = std::make_shared<exprState>();
  e->host = &h;
  const char* names[2] = {"mod wheel", "pressure"};
  for (int j = 0; j < 2; j++) {
    auto s = std::make_shared<mod::modSrc>();
    s->kind = "expr";
    std::string n = names[j];
    s->name = [n] { return n; };
    s->span = {0, 1};
    // The state owns the source, so a strong pointer in the source's tick would form a cycle and
    // neither would be freed.
    std::weak_ptr<exprState> w = e;
    // Source 0 reads the mod wheel at v[1], source 1 the pressure at v[3].
    const int i = j == 0 ? 1 : 3;
    s->tick = [w, i, sp = s.get()](double, double) {
      if (auto x = w.lock()) sp->val = x->v[size_t(i)];
    };
    e->src[size_t(j)] = s;
  }
  return e;
}

audio::stripPartP exprPart(devices::Host& h, ui::Dev&) {
  exprP e = newExpr(h);
  auto p = std::make_shared<audio::stripPart>();
  // The part owns the state through self; the callbacks below that capture the bare pointer x rely
  // on this.
  p->self = e;
  exprState* x = e.get();
  p->keys = [x](base::Obj& o) { x->saved(o); };
  p->defaults = [](base::Obj& o) { o.Set("bend range", 2.0); };
  p->vals = [x](base::Obj& o) {
    for (int i = 0; i < 4; i++) o.Set(exprKeys[size_t(i)], x->v[size_t(i)]);
  };
  p->load = [x](const base::Obj& o) { x->load(o); };
  p->setRange = [x](double r) { x->setRange(r); };
  p->range = [x] { return x->rng; };
  std::weak_ptr<exprState> w = e;
  p->attach = [w](devices::Inst* in) {
    auto x = w.lock();
    if (!x || !in) return;
    // This link is what exprOf follows to get from a channel to its state.
    in->ex = x;
    for (auto& s : x->src) mod::modRegister(in, s);
  };
  return p;
}

exprState* exprOf(song::Track& t) {
  if (!t.masterDev || !t.masterDev->inst) return nullptr;
  return t.masterDev->inst->ex.get();
}

// Matching entries leave midi::sustained before the note-offs run, so a note-off that touches that
// list cannot disturb the walk over it.
void susDrop(const devices::InstP& inst, double pitch) {
  std::vector<midi::midiHold> gone;
  std::erase_if(midi::sustained, [&](const midi::midiHold& h) {
    if (h.h != inst || h.k != pitch) return false;
    gone.push_back(h);
    return true;
  });
  for (auto& h : gone)
    if (h.h && h.h->noteOff) h.h->noteOff(h.k);
}

void exprSusUp(exprState& s) {
  std::vector<midi::midiHold> gone;
  std::erase_if(midi::sustained, [&](const midi::midiHold& h) {
    auto t = h.t.lock();
    // Another strip's notes stay. Notes whose channel is gone or out of the song are released here
    // as well, whichever pedal went up, as their own can no longer do it.
    if (t && inSong(t.get()) && exprOf(*t) != &s) return false;
    gone.push_back(h);
    return true;
  });
  for (auto& h : gone)
    if (h.h && h.h->noteOff) h.h->noteOff(h.k);
}

void midiExpr(const std::string& port, int status, int d1, int d2) {
  d1 = std::clamp(d1, 0, 127);
  d2 = std::clamp(d2, 0, 127);
  // The status byte holds both parts: 0xe3 is kind 0xe0 on channel 3.
  const int c = status & 0x0f, kind = status & 0xf0;
  const midi::midiHold* hold = nullptr;
  song::Track* t = heldChannel(port, c, kind == 0xa0 ? d1 : -1, &hold);
  // With no key down, the pedal going up is the channel's whose notes it still holds, though
  // another channel was picked meanwhile: those would ring on.
  if (!t && kind == 0xb0 && d1 == 64 && d2 < 64) t = pedalChannel(port, c);
  if (!t && song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size())
    t = song::tracks[size_t(song::selTrack)].get();
  if (!t || !t->inst || t->frozen || t->freezing) return;
  // Per-note messages end here, so they change neither the channel's own values nor its
  // automation.
  if (mpeExpr(port, *t, status, d1, d2)) return;
  exprState* e = exprOf(*t);
  if (!e) return;
  // Set before anything is sent, because send and poly copy it into their messages.
  e->ch = c;
  switch (kind) {
    case 0xa0: {
      // The held note's pitch is preferred, then the one the hook works out, and the bare key
      // number is the last resort.
      double pitch = d1;
      if (hold) {
        pitch = hold->k;
      } else if (double p = 0; hooks.notePitch && hooks.notePitch(*t, d1, p)) {
        pitch = p;
      }
      // Must be read before poly, which overwrites v[3].
      const double old = e->v[3];
      e->poly(pitch, d2 / 127.0);
      exprTake(*t, 3, old, d2 / 127.0);
      break;
    }
    case 0xb0:
      // Only controllers 1 and 64 are stored and recorded; other numbers go straight to the
      // instrument without leaving a value behind.
      if (d1 == 1) {
        exprPlay(*t, 1, d2 / 127.0);
      } else if (d1 == 64) {
        exprPlay(*t, 2, d2 / 127.0);
      } else if (devices::InstP in = e->to(); in && in->expr) {
        devices::exprMsg m;
        m.kind = 1;
        m.cc = d1;
        m.ch = c;
        m.v = d2 / 127.0;
        in->expr(m);
      }
      break;
    case 0xd0:
      exprPlay(*t, 3, d1 / 127.0);
      break;
    case 0xe0:
      exprPlay(*t, 0, bendValue(d1, d2));
      break;
    default:
      break;
  }
}

void exprPlay(song::Track& t, int i, double x) {
  exprState* e = exprOf(t);
  if (!e || i < 0 || i > 3) return;
  const double old = e->v[size_t(i)];
  e->set(i, x);
  // Compares what set really stored. A pedal moving from 70 to 100 stays at 1, so nothing is
  // recorded.
  if (e->v[size_t(i)] != old) exprTake(t, i, old, e->v[size_t(i)]);
}

// An open modal stops recording and capture only; the sound has already changed by now.
void exprTake(song::Track& t, int i, double old, double now) {
  if (hooks.modalOpen && hooks.modalOpen()) return;
  recExpr(t, i, old, now);
  capExpr(t, i, now, heardNow());
}

void recExpr(song::Track& t, int i, double old, double now) {
  if (song::recMode.empty() || !song::isPlaying || media::exporting) return;
  if (t.audio || !t.inst || !t.masterDev || t.frozen || t.freezing) return;
  int index = -1;
  for (size_t k = 0; k < song::tracks.size(); k++)
    if (song::tracks[k].get() == &t) index = int(k);
  if (index < 0) return;
  recPosT at = recPos(t, index, heardNow());
  if (!at.found) return;
  if (song::songMode && song::punchSet() && !song::punchHas(at.st.arrBar)) return;
  song::ClipP clip = at.clip;
  double pos = at.pos;
  if (!clip) {
    std::tie(clip, pos) = recNewClip(t, index, at.st, at.pos);
    if (!clip || clip->isAudio) return;
  }
  recLoopPass(*clip);
  const int d = stripIdx(t);
  song::ClipAuto* e = entryOf(*clip, d, exprKeys[size_t(i)]);
  if (!e) {
    clip->autos.push_back({d, exprKeys[size_t(i)], {}, -1});
    e = &clip->autos.back();
  }
  // The entry is known by its clip, device and key: a new entry of the clip moves the others in
  // memory, and a freed clip's place may hold a new one.
  auto& last = exprIn.rec[{clip.get(), d, exprKeys[size_t(i)]}];
  // -1 tells exprPut that this recording has not written to the entry yet, so it erases nothing.
  const double b = last.clip.lock() == clip ? last.pos : -1;
  last = {clip, exprPut(*e, i == 2, b, pos, old, now)};
  base::changeMark = true;
}

double exprPut(song::ClipAuto& e, bool hold, double b, double c, double old, double now) {
  // Positions snap to 1/1024: 1.3004 becomes 1332 / 1024 = 1.30078125.
  const double d = std::round(c * 1024) / 1024;
  auto& pts = e.pts;
  // Old points passed since the last write give way to the new take. If the clip wrapped, say from
  // b = 3.9 to d = 0.1, those after 3.9 and those up to 0.1 go.
  if (b >= 0) {
    if (b <= d)
      std::erase_if(pts, [&](const song::AutoPt& p) { return p.t > b && p.t <= d; });
    else
      std::erase_if(pts, [&](const song::AutoPt& p) { return p.t > b || p.t <= d; });
  }
  bool added = false;
  // With no earlier point in the entry, the value before the change would be lost, so it is put
  // down 1/128 ahead: for d = 1 at 0.9921875.
  if (b < 0 && d > 0 && std::none_of(pts.begin(), pts.end(), [&](const song::AutoPt& p) { return p.t < d; })) {
    pts.push_back({std::max(0.0, d - 1.0 / 128), old, hold});
    added = true;
  }
  // A point within 1/256 is overwritten, which keeps a dense stream of messages from piling up
  // points.
  auto near = std::find_if(pts.begin(), pts.end(), [&](const song::AutoPt& p) { return std::fabs(p.t - d) <= 1.0 / 256; });
  if (near != pts.end()) {
    near->v = now;
    near->h = hold;
  } else {
    pts.push_back({d, now, hold});
    added = true;
  }
  if (added) song::sortPts(pts);
  return d;
}

void exprRecClear() { exprIn.rec.clear(); }

void exprStop(song::Track& t) {
  // A player still holding keys keeps the current expression; otherwise setting sustain to rest
  // also releases the pedal's notes.
  if (keysHeld(t)) return;
  exprState* e = exprOf(t);
  if (!e) return;
  for (int i = 0; i < 4; i++) e->set(i, exprRest[size_t(i)]);
  for (const char* k : exprKeys) {
    auto it = t.masterDev->ps.find(k);
    // The values were just moved to rest, so what automation applied earlier no longer counts as
    // in force.
    if (it != t.masterDev->ps.end()) it->second.hasApplied = false;
  }
}

void exprClipSwitch(song::Track& t, const song::ClipP& c) {
  auto& clips = exprIn.clips;
  auto it = clips.find(&t);
  song::ClipP prev = it != clips.end() ? it->second : nullptr;
  if (prev == c) return;
  if (c)
    clips[&t] = c;
  else
    clips.erase(&t);
  // The table is already updated at this point, so the switch is not looked at again once the keys
  // are released.
  if (!prev || keysHeld(t)) return;
  exprState* e = exprOf(t);
  if (!e) return;
  for (int i = 0; i < 4; i++) {
    if (exprAutoLen(*prev, t, i) == 0) continue;
    // Only a value that the old clip automated and the new one does not goes back to rest; others
    // were set by hand or are taken over.
    if (!c || exprAutoLen(*c, t, i) == 0) e->set(i, exprRest[size_t(i)]);
  }
}

int exprAutoLen(const song::Clip& c, song::Track& t, int i) {
  const int d = stripIdx(t);
  if (d < 0 || i < 0 || i > 3) return 0;
  for (auto& a : c.autos)
    if (a.d == d && a.k == exprKeys[size_t(i)]) return int(a.pts.size());
  return 0;
}

// Stretches a note's end to the next pedal release. With the pedal down at 0 and up at 3, an end
// of 2 in a clip of length 4 becomes 3; with no release it becomes 4. Points must be in time
// order, as the first match is taken.
double exprSusEnd(const song::ClipAuto* e, double end, double len) {
  if (!e || e->pts.empty() || song::valAt(e->pts, end) < 0.5) return end;
  for (auto& p : e->pts)
    if (p.t > end && p.v < 0.5) return std::min(p.t, len);
  return std::max(end, len);
}

void exprResend(song::Track& t) {
  exprState* e = exprOf(t);
  if (!e) return;
  for (int i = 0; i < 4; i++)
    if (e->v[size_t(i)] != exprRest[size_t(i)]) e->send(i);
}

void mpeNote(const std::string& port, int ch) { exprIn.mpe[port][ch] = ui::now(); }

bool mpeActive(const std::string& port) {
  auto it = exprIn.mpe.find(port);
  if (it == exprIn.mpe.end()) return false;
  const double now = ui::now();
  int n = 0;
  for (auto& [ch, at] : it->second)
    if (now - at < 30000) n++;
  // Times are in milliseconds: two channels of the port must have begun notes within 30 seconds,
  // so a keyboard playing on one channel never counts.
  return n >= 2;
}

bool mpeExpr(const std::string& port, song::Track& t, int status, int d1, int d2) {
  if (!t.inst || !t.inst->noteExpr) return false;
  const int c = status & 0x0f, kind = status & 0xf0;
  if (c == 0 || kind == 0xa0 || !mpeActive(port)) return false;
  int k;
  double v;
  if (kind == 0xe0) {
    k = 0;
    // Per-note bend spans 48 semitones each way whatever the strip's range: bytes 0 and 65 give 48
    // * 0.015625 = 0.75 semitones.
    v = 48 * (2 * bendValue(d1, d2) - 1);
  } else if (kind == 0xd0) {
    k = 1;
    v = std::clamp(d1, 0, 127) / 127.0;
  } else if (kind == 0xb0 && d1 == 74) {
    k = 2;
    v = std::clamp(d2, 0, 127) / 127.0;
  } else {
    return false;
  }
  for (auto& [key, h] : midi::midiHeld)
    if (key.dev == port && key.ch == c && h.t.lock().get() == &t) t.inst->noteExpr(h.k, k, v);
  // The message counts as handled even when no held note matched, so the caller does not apply it
  // to the whole channel.
  return true;
}

void exprReset() { exprIn = {}; }

}  // namespace record
