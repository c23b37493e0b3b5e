// Capture after the fact: every note played into a channel while nothing records is kept for ten
// minutes with its expression moves, and the capture command turns the last phrase into a clip,
// at its song positions or timed by a tempo estimated from the notes.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "edit/edit.h"
#include "media/export.h"
#include "record/recording.h"
#include "song/bars.h"

namespace record {


namespace {

// The position in this table is the expression number that `capExpr` takes and `capX` stores as
// `i`; `exprRest` and the start values in `capLanes` follow the same order.
const char* exprKey[4] = {"pitch bend", "mod wheel", "sustain", "pressure"};
const double exprRest[4] = {0.5, 0, 0, 0};

void say(const std::string& s) {
  if (hooks.notice) hooks.notice(s);
}

bool recording() { return !song::recMode.empty() && song::isPlaying; }

// Null means the channel takes no capture now: audio, no instrument, an export or a running
// recording. Otherwise the buffer is made on first use.
capBuf* bufOf(song::Track& t) {
  if (song::indexOf(&t) < 0 || t.audio || !t.inst || media::exporting || recording()) return nullptr;
  return &cap.bufs[&t];
}

int emptySlot(const song::Track& t) {
  for (size_t i = 0; i < t.slots.size(); i++)
    if (!t.slots[i]) return int(i);
  return -1;
}

// A bar's length in quarters: 6/8 gives 4 * 6 / 8 = 3.
double songBar() { return 4.0 * song::songNum / std::max(1, song::songDen); }

}  // namespace

void capReset() { cap = {}; }

// `ep` counts changes of the play state as seen from one call to the next. Song positions are
// compared only between entries with equal `ep`, since a position from before a stop says nothing
// about one after it.
capNowT capNow(double h) {
  capNowT n;
  if (song::isPlaying != cap.lastPlay) {
    cap.ep++;
    cap.lastPlay = song::isPlaying;
  }
  n.ep = cap.ep;
  n.h = h;
  if (!song::isPlaying) return n;
  heard st = heardStep(h);
  if (!st.found) return n;
  n.play = true;
  n.arr = song::songMode;
  // Quarters gone since the heard step began: 0.1 s at 120 bpm is 0.2. A time before the step
  // counts as 0.
  const double e = std::max(0.0, song::safeBpm() * (h - st.time) / 60);
  if (n.arr) {
    n.bar = st.arrBar;
    n.bar0 = song::barQ(st.arrBar);
    n.g = n.bar0 + 0.25 * st.step + e;
  } else {
    // `st.g` counts sixteenths: 37 with step 5 gives a position of 9.25 quarters plus `e`, and a
    // `bar0` of 32 / 4 = 8.
    n.g = 0.25 * double(st.g) + e;
    n.bar0 = 0.25 * double(st.g - st.step);
  }
  return n;
}

// Drops from the front what is older than 600 s or beyond the newest 2000 notes. `held` stores
// indices into `notes`, so it must shift along: after dropping 3, index 5 becomes 2, while index 2
// leaves the map and its later release is ignored.
void capBuf::trim(double now) {
  size_t drop = 0;
  while (drop < notes.size() && (now - notes[drop].on > 600 || notes.size() - drop > 2000)) drop++;
  if (drop) {
    notes.erase(notes.begin(), notes.begin() + long(drop));
    for (auto it = held.begin(); it != held.end();) {
      if (it->second < drop) {
        it = held.erase(it);
      } else {
        it->second -= drop;
        ++it;
      }
    }
  }
  size_t dx = 0;
  while (dx < ex.size() && (now - ex[dx].at > 600 || ex.size() - dx > 16000)) dx++;
  if (dx) ex.erase(ex.begin(), ex.begin() + long(dx));
}

// Walks back from the newest note until a break: another `ep`, more than 8 s of silence, or a song
// position that jumps back, as when playback loops.
std::vector<capNote> capBuf::phrase(double now) const {
  if (notes.empty()) return {};
  std::vector<double> end(notes.size());
  for (size_t i = 0; i < notes.size(); i++) {
    double e = notes[i].off > 0 ? notes[i].off : now;
    // The latest release so far, not this note's own, so that a long held note bridges the gap
    // between short ones played over it. A note without a release sounds until `now`.
    end[i] = i ? std::max(end[i - 1], e) : e;
  }
  const capNote& last = notes.back();
  size_t i = notes.size() - 1;
  while (i > 0) {
    const capNote& prev = notes[i - 1];
    const capNote& cur = notes[i];
    if (prev.ep != last.ep) break;
    if (cur.on - end[i - 1] > 8) break;
    if (last.play && prev.g0 > cur.g0 + 1e-6) break;
    i--;
  }
  return {notes.begin() + long(i), notes.end()};
}

void capNoteOn(const std::string& key, song::Track& t, double n, double v, double h) {
  capBuf* b = bufOf(t);
  if (!b) return;
  capNowT w = capNow(h);
  capNote c;
  c.on = h;
  c.n = n;
  c.v = v;
  c.ep = w.ep;
  c.play = w.play;
  c.arr = w.arr;
  c.g0 = w.g;
  c.bar0 = w.bar0;
  c.bar = w.bar;
  b->notes.push_back(c);
  // The index is stored before `trim` runs, which then corrects it if older notes go.
  b->held[key] = b->notes.size() - 1;
  b->trim(h);
}

void capNoteOff(const std::string& key, double h) {
  capNowT w = capNow(h);
  // The release names no channel, so every buffer is searched. It skips the checks of `bufOf`: a
  // note pressed before a recording began still gets its end.
  for (auto& [t, b] : cap.bufs) {
    auto it = b.held.find(key);
    if (it == b.held.end()) continue;
    capNote& n = b.notes[it->second];
    b.held.erase(it);
    n.off = h;
    if (w.play && n.ep == w.ep) n.g1 = w.g;
  }
}

void capExpr(song::Track& t, int i, double v, double h) {
  if (i < 0 || i > 3) return;
  capBuf* b = bufOf(t);
  if (!b) return;
  capNowT w = capNow(h);
  b->ex.push_back({h, w.play ? w.g : 0, v, i, w.ep});
  b->trim(h);
}

// Tries 60 to 180 bpm in steps of 0.5 and measures how far the onsets lie from a grid of eighths.
// Onsets within 60 ms of the last one kept count as one chord; fewer than four left give no
// estimate, and `ref` comes back.
std::pair<bool, double> capTempo(const std::vector<double>& onsets, double ref) {
  std::vector<double> k;
  for (double o : onsets)
    if (std::isfinite(o) && (k.empty() || o - k.back() > 0.06)) k.push_back(o);
  if (k.size() < 4) return {false, ref};
  double best = 0, bestScore = INFINITY, bestRms = 0;
  for (int s = 0; s <= 240; s++) {
    const double b = 60 + 0.5 * s;
    const double u = 60 / b * 0.5;
    double sum = 0;
    for (size_t j = 1; j < k.size(); j++) {
      double x = (k[j] - k[0]) / u;
      double e = x - std::round(x);
      sum += e * e;
    }
    const double rms = std::sqrt(sum / double(k.size() - 1));
    // Halves and doubles of a tempo can fit equally well, so distance from 110 costs a little and
    // closeness to `ref` earns a little. Onsets at 0, 0.5, 1 and 1.5 s fit 60, 120 and 180
    // exactly; 120 wins with a penalty of about 0.006 against 0.044 and 0.036.
    double score = rms + 0.05 * std::fabs(std::log2(b / 110));
    if (std::fabs(b - ref) < 0.75) score -= 0.02;
    if (score < bestScore) {
      bestScore = score;
      best = b;
      bestRms = rms;
    }
  }
  // The fit is judged by the bare deviation, in eighths, without the preferences in the score.
  return {bestRms < 0.12, best};
}

namespace {

bool songEmpty() {
  for (const song::TrackP& t : song::tracks)
    for (const song::ClipP& c : t->slots)
      if (c) return false;
  return true;
}

std::string truncText(double x) { return std::to_string(long(std::trunc(x))); }

// The expression moves of the phrase as clip automation of the channel strip.
void capLanes(song::Clip& clip, song::Track& t, const capBuf& b, const capNote& F, double T, double L) {
  if (!t.masterDev) return;
  int dev = -1;
  const auto& ds = song::devsOf(t);
  for (size_t i = 0; i < ds.size(); i++)
    if (ds[i] == t.masterDev) dev = int(i);
  if (dev < 0) return;
  double start[4] = {0.5, 0, 0, 0};
  std::vector<song::AutoPt> pts[4];
  for (const capX& x : b.ex) {
    if (x.ep != F.ep) continue;
    // Moves before the first note make no points; the last of them is the value the clip starts
    // with.
    if (x.at < F.on) {
      start[x.i] = x.v;
      continue;
    }
    // Must match the note positions in `capMake`: from the start of the first note's bar when the
    // transport ran, else from the first note, where 1.5 s at 120 bpm is 3 quarters.
    double p = F.play ? x.g - F.bar0 : (x.at - F.on) * T / 60;
    if (p < 0 || p >= L) continue;
    p = std::round(1024 * p) / 1024;
    auto& l = pts[x.i];
    // A move less than 1/256 quarter after the last point replaces its value, which thins out
    // dense controller streams.
    if (!l.empty() && p - l.back().t < 1.0 / 256)
      l.back().v = x.v;
    else
      l.push_back({p, x.v, x.i == 2});
  }
  for (int i = 0; i < 4; i++) {
    // An expression that never moved and started at rest gets no automation.
    if (pts[i].empty() && start[i] == exprRest[i]) continue;
    std::vector<song::AutoPt> out;
    if (pts[i].empty() || pts[i].front().t >= 1.0 / 256) out.push_back({0, start[i], i == 2});
    out.insert(out.end(), pts[i].begin(), pts[i].end());
    song::sortPts(out);
    song::ClipAuto* a = nullptr;
    for (auto& e : clip.autos)
      if (e.d == dev && e.k == exprKey[i]) a = &e;
    if (!a) {
      clip.autos.push_back({dev, exprKey[i], {}, dev});
      a = &clip.autos.back();
    }
    a->pts = std::move(out);
  }
}

}  // namespace

// `T` times only phrases played without the transport; the others use their song positions. `ph`
// must not be `b.notes` itself, because `F` is still read after those are replaced. The early
// returns leave the buffer as it was.
void capMake(song::Track& t, capBuf& b, const std::vector<capNote>& ph, double now, double T) {
  const int ti = song::indexOf(&t);
  const int slot = emptySlot(t);
  if (ti < 0 || slot < 0 || ph.empty()) return;
  if (!(T > 0) || !std::isfinite(T)) T = song::safeBpm();
  const capNote& F = ph.front();
  struct span {
    double t, d;
    const capNote* n;
  };
  std::vector<span> sp;
  double f = 0;
  for (const capNote& n : ph) {
    double a, u;
    const double rel = n.off > 0 ? n.off : now;
    if (F.play) {
      a = n.g0 - F.bar0;
      // A release position of 0 is one never taken (the transport stopped, or another epoch):
      // read as a position, a note pressed at the song's start would shrink to nothing.
      u = (n.off > 0 && n.g1 >= n.g0 && n.g1 != 0 ? n.g1 : n.g0 + song::safeBpm() * (rel - n.on) / 60) - F.bar0;
    } else {
      a = (n.on - F.on) * T / 60;
      u = (rel - F.on) * T / 60;
    }
    // At least 1/64 quarter, so no note is empty.
    const double d = std::max(0.015625, u - a);
    sp.push_back({a, d, &n});
    f = std::max(f, a + d);
  }
  const double B = songBar();
  // A free phrase may overhang its last bar by a tenth: 4.3 quarters in 4/4 stay one bar, where a
  // phrase played with the transport gets two.
  double len;
  if (F.play && F.arr)
    len = barsFrom(F.bar, std::max(f, 0.001), 1e-6);
  else if (!F.play)
    len = B * std::max(1.0, std::ceil(f / B - 0.1));
  else
    len = B * std::max(1.0, std::ceil(f / B - 1e-6));
  len = std::min(len, 64 * B);
  auto c = std::make_shared<song::Clip>();
  c->name = "capture " + std::to_string(slot + 1);
  c->q = len;
  int e = liveEdo(t);
  c->edo = e == 12 ? 0 : e;
  const double Q = edit::snapQ();
  for (span s : sp) {
    if (Q > 0) {
      s.d = std::max(Q, std::round(s.d / Q) * Q);
      s.t = std::round(s.t / Q) * Q;
    }
    // Rounding can push a start onto the clip's end: 3.9 with a snap of 0.25 becomes 4 and is left
    // out of a clip of 4 quarters.
    if (s.t < 0 || s.t >= len - 1e-6) continue;
    s.d = std::max(0.015625, std::min(s.d, len - s.t));
    song::Note n;
    n.t = edit::r4(s.t);
    n.d = edit::r4(s.d);
    n.n = t.grid ? std::round(s.n->n) : edit::r4(edit::edoSnap(s.n->n, edit::clipEdo(c.get())));
    n.v = std::clamp(std::isfinite(s.n->v) ? s.n->v : 0.8, 0.01, 1.0);
    c->notes.push_back(n);
  }
  if (c->notes.empty()) {
    say("nothing played into " + t.name + " to capture");
    return;
  }
  edit::ceSort(*c);
  capLanes(*c, t, b, F, T, len);
  t.slots[size_t(slot)] = c;
  if (hooks.view && hooks.view() == song::View::arr) {
    int bar;
    if (F.play && F.arr)
      bar = F.bar;
    else if (song::isPlaying && song::songMode)
      bar = int(std::floor(song::heardBar + 1e-9));
    else
      bar = song::startBar;
    song::place(ti, slot, bar);
  }
  song::selTrack = ti;
  song::selSlot = slot;
  base::changeMark = true;
  const size_t count = c->notes.size();
  // Only the held notes stay; the next capture starts from the present expression.
  std::vector<capNote> kept;
  std::unordered_map<std::string, size_t> held;
  // `held` is rebuilt with the new indices, so that `capNoteOff` still finds these notes.
  for (auto& [k, i] : b.held) {
    held[k] = kept.size();
    kept.push_back(b.notes[i]);
  }
  b.notes = std::move(kept);
  b.held = std::move(held);
  b.ex.clear();
  for (int i = 0; i < 4; i++) {
    double v = hooks.exprNow ? hooks.exprNow(t, i) : exprRest[i];
    // Stamped `now`, these become the start values in `capLanes` for a phrase that begins later
    // under the same `ep`.
    if (v != exprRest[i]) b.ex.push_back({now, 0, v, i, F.ep});
  }
  say("captured " + std::to_string(count) + " notes into " + t.name);
}

void captureMidi() {
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return;
  song::TrackP t = song::tracks[size_t(song::selTrack)];
  if (t->audio || !t->inst) {
    say("capture needs a channel with an instrument");
    return;
  }
  if (t->frozen || t->freezing) {
    say("unfreeze " + t->name + " to capture into it");
    return;
  }
  const double now = heardNow();
  // Looked up with `find`, so asking for a capture makes no empty buffer.
  auto it = cap.bufs.find(t.get());
  std::vector<capNote> ph = it == cap.bufs.end() ? std::vector<capNote>{} : it->second.phrase(now);
  if (ph.empty()) {
    say("nothing played into " + t->name + " to capture");
    return;
  }
  if (emptySlot(*t) < 0) {
    say(t->name + " has no empty slot for the capture");
    return;
  }
  capBuf& b = it->second;
  // Notes played with the transport already have song positions and need no tempo estimate.
  if (ph.front().play) {
    capMake(*t, b, ph, now, song::safeBpm());
    return;
  }
  const double clock = hooks.clockBpm ? hooks.clockBpm() : 0;
  const song::Lane* lane = song::tempoLane();
  // The tempo to compare with: a running clock first, then the present tempo while the song plays
  // under a tempo lane, else the song's own, which is also written back.
  double R;
  if (clock > 0)
    R = clock;
  else if (song::isPlaying && song::songMode && lane && song::bpm > 0)
    R = song::bpm;
  else
    R = song::bpm = song::safeBpm();
  std::vector<double> on;
  for (const capNote& n : ph) on.push_back(n.on);
  const auto fit = capTempo(on, R);
  const bool ok = fit.first;
  const double T = fit.second;
  // The tempo is changed or offered only on a good fit at least 1 bpm away, and not while a lane
  // or a clock sets it. An empty song takes it unasked.
  if (ok && std::fabs(T - R) >= 1 && !lane && !(clock > 0)) {
    if (!songEmpty() && hooks.menu) {
      // The answer comes later: the phrase is copied and the channel held weakly, then channel,
      // slot and buffer are looked up again.
      std::weak_ptr<song::Track> w = t;
      auto keep = ph;
      hooks.menu("capture",
                 {{"set the tempo to " + truncText(T) + " bpm", "set"},
                  {"keep " + std::to_string(std::lround(R)) + " bpm", "keep"}},
                 [w, keep, T, R](const std::string& act) {
                   song::TrackP tp = w.lock();
                   if (!tp || song::indexOf(tp.get()) < 0 || emptySlot(*tp) < 0) return;
                   auto bit = cap.bufs.find(tp.get());
                   if (bit == cap.bufs.end()) return;
                   if (act == "set") {
                     if (hooks.setBpm) hooks.setBpm(T);
                     capMake(*tp, bit->second, keep, heardNow(), T);
                   } else if (act == "keep") {
                     capMake(*tp, bit->second, keep, heardNow(), R);
                   }
                 });
      return;
    }
    if (hooks.setBpm) hooks.setBpm(T);
    capMake(*t, b, ph, now, T);
    say("tempo set to " + truncText(T) + " bpm from the notes");
    return;
  }
  capMake(*t, b, ph, now, R);
}

}  // namespace record
