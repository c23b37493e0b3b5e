// The renders audio clips play: tempo-stretched copies of whole clips (one cache keyed by source
// buffer and settings) and warp renders that land every marker on its beat (a second cache keyed
// by source, settings, markers and tempo), the play plan that picks among them, and the export's
// wait for renders still running.
//
// Both caches live on the main thread. A render runs on a task of its own that holds a share of
// the source buffer (so deleting the clip or channel meanwhile frees nothing it reads) and hands
// its channels back through `taskPost`; the install makes the buffer, files it and lets go
// of the playback cursors that should move to it, so the scheduler's next step restarts them.
// The audio thread only ever plays finished buffers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "export/export.h"
#include "media/export.h"
#include "song/bars.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace aclip {

// Serves playback with rendered buffers and starts the renders that are lacking. aPlanOf tries a
// warp render first, then the raw plan, into which it puts a stretched copy if one is needed;
// while the right render is still running, an older or differently set one may be served. Finished
// renders pass through stInstall or warpInstall, which update the cache, release cursors, prune
// and start further work. One stretch render per source buffer and one warp render in total run at
// a time. The busy flags enforce this, and exportWait polls the same flags.
State st;

namespace {

using stretch::chans;
using stretch::stOpt;

// Used to build cache keys: values that agree to the printed digits give the same text, and a
// non-finite value prints as 0.
std::string fmt(const char* f, double x) {
  char b[64];
  std::snprintf(b, sizeof b, f, std::isfinite(x) ? x : 0.0);
  return b;
}

// ---- the tempo-stretch cache ----

struct stEntry {
  // Null until the first install. While a newer render runs, it keeps the previous buffer so that
  // playback has something to use.
  wa::BufferP b;
  // The ratio b was rendered at. It is kept here and compared with a tolerance, so one entry can
  // serve small tempo changes.
  double f = 0;
  bool busy = false;
  std::string key;
  uint64_t src = 0;
};
using stEntryP = std::shared_ptr<stEntry>;

// base names the source, settings and markers, and key adds the tempo. Two entries with equal base
// and different key are the same warp at different tempos.
struct warpEntry {
  wa::BufferP b;
  std::string key, base;
  double bpm = 0, p = 1, b0 = 0, b1 = 0;
};
using warpEntryP = std::shared_ptr<warpEntry>;

// Holds its own copies of the markers and settings and a share of the source, so edits to the clip
// during the render do not reach the task.
struct warpReq {
  std::string key, base;
  wa::BufferP src;
  std::vector<song::warpPt> w;
  double bpm = 0, p = 1;
  stOpt o;
  // Only compared and used as a map key, not dereferenced, so it may outlast the clip.
  const Clip* clip = nullptr;
};

struct exWaitT {
  int64_t timer = -1;
  std::function<void()> then;
};

struct renderState {
  std::map<std::pair<uint64_t, std::string>, stEntryP> st;
  std::map<std::string, warpEntryP> warpCache;
  // The warp render last installed for or served to each clip; warpGetBuf falls back on it while a
  // newer one is made.
  std::map<const Clip*, warpEntryP> warpOf;
  std::map<std::string, warpReq> warpReqs;
  bool warpBusy = false;
  // Bumped by a reset, so a render finishing after it installs nothing.
  uint64_t gen = 0;
  renderCounts n;
  exWaitT ex;
};
renderState rs;

// Every clip in every channel's slots (arrangement blocks share these objects).
template <class F>
void eachClip(F f) {
  for (auto& t : song::tracks)
    if (t)
      for (auto& c : t->slots)
        if (c) f(*t, c);
}

// True while the tempo can move during playback. The tolerances widen then, so that small steps do
// not each start a render.
bool liveTempo() { return song::clockFollow || (song::isPlaying && song::songMode && song::tempoLane()); }

// The tempo warp renders are made for: the incoming clock's while it leads.
double warpTempo() { return song::clockFollow && song::clockBpm > 0 ? double(song::clockBpm) : song::safeBpm(); }

wa::BufferP sourceOf(Clip& c, bool rev) { return rev ? revOf(c) : c.audio; }

// The clip's reversed copy when it exists and still belongs to its audio.
wa::BufferP revIfAny(const Clip& c) { return c.rev && c.revOf == c.audio ? c.rev : nullptr; }

wa::BufferP makeBuffer(chans&& ch, double rate) {
  auto b = std::make_shared<wa::AudioBuffer>();
  b->SampleRate = rate;
  b->Ch = std::move(ch);
  return b;
}

// Runs a render on a task of its own; a render that throws gives no channels, so nothing waits on
// it forever.
void runTask(std::function<chans()> work, std::function<void(chans)> done) {
  // The task holds its own copy of a test's hold, so the test may clear it at any time.
  taskRun([work = std::move(work), done = std::move(done), hold = st.renderHold]() mutable {
    chans out;
    try {
      if (hold) hold();
      out = work();
    } catch (...) {
      out.clear();
    }
    // An empty result is posted too, because the install is what clears the busy flag.
    taskPost([done = std::move(done), out = std::move(out)]() mutable { done(std::move(out)); });
  });
}

bool wholeRender(const chans& c) { return !c.empty() && !c[0].empty(); }

}  // namespace

renderCounts& renderStats() { return rs.n; }

// The interval is cleared before its id is lost with the old state. The generation carries on one
// higher, so tasks started before the reset finish on their own shares and their installs return
// at once.
void renderReset() {
  if (rs.ex.timer >= 0) ui::clearInterval(rs.ex.timer);
  const uint64_t g = rs.gen + 1;
  rs = renderState{};
  rs.gen = g;
}

// ---- stretch settings ----

void wmSet(stOpt& o, const AudioEdit* e) {
  // Fewer than two markers with stretching off, or with mode 4, means repitch. Otherwise the mode
  // is taken as it is, and one outside 0 to 4 becomes 0.
  if (!e || (e->warp.size() < 2 && (!e->st || e->wm == 4))) o.mode = stretch::mRepitch;
  else o.mode = e->wm >= 0 && e->wm <= 4 ? e->wm : 0;
  o.grain = wmGrain(e);
  o.gran = e ? e->wgran : 0;
  o.fade = e && e->wfade;
  o.flux = e ? e->wflux : 0;
  o.fk = e && e->wfk;
}

stOpt stOptOf(const Clip& c) {
  const aInfo a = song::aGet(c);
  stOpt o;
  o.pitch = a.pitch;
  wmSet(o, c.a.get());
  if (o.mode == stretch::mBeats && o.gran >= 1 && o.gran <= 3) {
    double beat = 60 / song::safeBpm();
    // A fitted clip takes its beat length from the audio, not the tempo: a 4 s trim with q of 8
    // gives 0.5 s per beat, and gran 2 then makes gl 0.25 s.
    if (c.a && c.a->fit && c.q > 0 && std::isfinite(c.q)) beat = (a.o - a.i) / c.q;
    static const double beats[4] = {0, 1, 0.5, 0.25};
    o.g0 = a.i;
    o.gl = beat * beats[o.gran];
  }
  return o;
}

stOpt warpOpt(const Clip& c) {
  stOpt o;
  const double semi = c.a && std::isfinite(c.a->semi) ? c.a->semi : 0;
  // Semitones to a frequency ratio: 12 gives 2 and -12 gives 0.5. The beat grid stays unset here,
  // because warpCuts places the cuts for each segment.
  o.pitch = c.a ? std::pow(2.0, semi / 12) : 1;
  wmSet(o, c.a.get());
  return o;
}

// ---- the tempo-stretch cache ----

double stTol(const Clip& c) { return c.a && c.a->fit && liveTempo() ? 0.03 : 0.003; }

namespace {

void stInstall(const stEntryP& e, uint64_t gen, chans out, double rate, double r, const wa::BufferP& src) {
  if (gen != rs.gen) return;
  rs.n.stInstalls++;
  e->busy = false;
  // A failed render leaves the entry's earlier buffer in place. With busy cleared, the prune may
  // now drop the entry if no clip needs it.
  if (!wholeRender(out)) {
    stPrune();
    return;
  }
  e->b = makeBuffer(std::move(out), rate);
  e->f = r;
  const std::string key = e->key;
  for (auto& t : song::tracks) {
    if (!t || !t->cur || !t->cur->clip) continue;
    Clip& c = *t->cur->clip;
    if (!c.audio || (c.audio != src && revIfAny(c) != src)) continue;
    if (stOptOf(c).key() != key) continue;
    const song::audioCur& k = *t->cur;
    // A cursor already playing this key within 4 percent of the new ratio is left alone, which
    // avoids an audible restart: 1.03 against 1 stays, 1.05 against 1 is released.
    if (k.pk == "st|" + key && k.spb > 0 && k.sf > 0 && std::fabs(k.sf / r - 1) <= 0.04) continue;
    t->cur->clip = nullptr;
  }
  stPrune();
  std::vector<song::ClipP> again;
  eachClip([&](song::Track&, const song::ClipP& c) {
    if (c->audio && (c->audio == src || revIfAny(*c) == src)) again.push_back(c);
  });
  // Clips on this source may have been held back by the limit of one render per source, so they
  // ask again now. A clip whose ratio is already covered gets a cache hit and starts nothing,
  // which ends the chain.
  for (auto& c : again) stretchWarm(*c);
}

}  // namespace

// Returns the best buffer available now with its own key and ratio, and starts a render if that
// buffer is outside the tolerance. The ratio is held to 0.25 to 4, and a non-finite one becomes 1.
stretchHit stretchOf(Clip& c, bool reversed, double x) {
  stretchHit none;
  if (!c.audio || c.audio->Length() <= 0) return none;
  const double r = std::isfinite(x) ? std::clamp(x, 0.25, 4.0) : 1;
  wa::BufferP src = sourceOf(c, reversed);
  if (!src) return none;
  const stOpt o = stOptOf(c);
  const std::string key = o.key();
  stEntryP& slot = rs.st[{src->Id, key}];
  if (!slot) {
    slot = std::make_shared<stEntry>();
    slot->key = key;
    slot->src = src->Id;
  }
  stEntryP e = slot;
  if (e->b && std::fabs(e->f / r - 1) < stTol(c)) return {e->b, key, e->f};
  bool sourceBusy = false;
  // Any running render of the same source blocks a new one, whatever its settings. The request is
  // not queued; stInstall asks again for the clips concerned.
  for (auto& [k, v] : rs.st)
    if (k.first == src->Id && v->busy) sourceBusy = true;
  if (!e->busy && !sourceBusy) {
    e->busy = true;
    rs.n.stRuns++;
    const double rate = src->SampleRate;
    const uint64_t gen = rs.gen;
    runTask([src, o, r, rate] { return stretch::stretchMode(src->Ch, o, r, rate); },
            [e, gen, rate, r, src](chans out) { stInstall(e, gen, std::move(out), rate, r, src); });
  }
  if (e->b) return {e->b, key, e->f};
  // The last resort is a render of the same source with other settings. Its own ratio goes back
  // with it, so the caller can still place the audio in time.
  for (auto& [k, v] : rs.st)
    if (k.first == src->Id && v->b) return {v->b, v->key, v->f};
  return none;
}

// Returns true when the clip needs no stretch or its render is finished. Asking also starts a
// missing render, so polling this is enough to get there.
bool stretchReady(Clip& c) {
  if (!c.audio || c.audio->Length() <= 0) return true;
  const aInfo a = song::aGet(c);
  const double r = std::clamp(a.pitch / a.rate, 0.25, 4.0);
  if (!a.st || !(std::fabs(r - 1) > 0.003)) return true;
  stretchOf(c, a.rev, r);
  wa::BufferP src = a.rev ? revIfAny(c) : c.audio;
  if (!src) return false;
  auto it = rs.st.find({src->Id, stOptOf(c).key()});
  if (it == rs.st.end()) return false;
  const stEntry& e = *it->second;
  // The render counts as ready with the tolerance the player serves it with.
  return e.b && !e.busy && std::fabs(e.f / r - 1) < stTol(c);
}

// Asks for the renders the clip needs at the present tempo and ignores the answers. Repeated calls
// with nothing changed end in cache lookups.
void stretchWarm(Clip& c) {
  warpWarm(c);
  if (!c.audio || !c.a) return;
  const aInfo a = song::aGet(c);
  if (!a.st) return;
  const double x = a.pitch / a.rate;
  if (std::fabs(x - 1) > 0.003) stretchOf(c, a.rev, x);
}

void stPrune() {
  std::set<std::pair<uint64_t, std::string>> keep;
  eachClip([&](song::Track&, const song::ClipP& c) {
    if (!c->audio) return;
    const std::string k = stOptOf(*c).key();
    keep.insert({c->audio->Id, k});
    if (auto r = revIfAny(*c)) keep.insert({r->Id, k});
  });
  // Busy entries stay, because otherwise the finished buffer would land in an entry the map no
  // longer holds.
  std::erase_if(rs.st, [&](const auto& kv) { return !kv.second->busy && !keep.count(kv.first); });
}

// ---- warp renders ----

std::string warpBase(const Clip& c) {
  // The tempo is left out, so a render of the same warp at another tempo can be recognised by an
  // equal base.
  std::string s = "b" + std::to_string(c.audio ? c.audio->Id : 0);
  const stOpt o = warpOpt(c);
  s += "|" + fmt("%.5f", o.pitch) + "|" + o.key();
  if (c.a)
    for (auto& w : c.a->warp) s += "|" + fmt("%.5f", w.s) + ":" + fmt("%.5f", w.b);
  return s;
}

// Tempos that agree to two decimals, such as 120.001 and 120.004, share one render.
std::string warpKeyOf(const std::string& base, double bpm) { return base + "|" + fmt("%.2f", bpm); }

// Lists where a segment's window may be cut, in frames from the window's start. The first cut is
// at 0, and later ones keep at least 10 ms from the one before. c and a are filled together, so
// their indices match.
stretch::cutList warpCuts(const warpSeg& g, int gran, const stretch::cutList& hits) {
  stretch::cutList o;
  const int64_t h = int64_t(0.01 * g.R);
  o.c.push_back(0);
  o.a.push_back(0);
  const int64_t len = g.W - g.F;
  if (g.D - g.F >= h && g.D - g.F < len) {
    o.c.push_back(g.D - g.F);
    o.a.push_back(g.D - g.F);
  }
  if (gran >= 1 && gran <= 3) {
    const double step = gran == 1 ? 1 : gran == 2 ? 0.5 : 0.25;
    const double span = g.b1 - g.b0;
    if (!(span >= 1e-6)) return o;
    // The small offset keeps a marker that lies a rounding error past a grid line on that line.
    // The loop goes one step beyond the end marker to cover the crossfade audio. For beats 0 to 2
    // over 88200 frames with gran 2, the cuts fall every 22050 frames.
    for (double x = std::ceil(g.b0 / step - 1e-6) * step; x < g.b1 + step; x += step) {
      const int64_t t = std::llround(double(g.E - g.D) / span * (x - g.b0) + double(g.D - g.F));
      if (t <= g.D - g.F || t - o.c.back() < h || t >= len) continue;
      o.c.push_back(t);
      o.a.push_back(t);
    }
    return o;
  }
  for (size_t i = 0; i < hits.c.size(); i++) {
    const int64_t c = hits.c[i];
    // A hit within 10 ms after the marker is covered by the cut on the marker itself.
    if (!(c > g.D + h && c < g.W)) continue;
    if (c - g.F - o.c.back() < h || c - g.F >= len) continue;
    o.c.push_back(c - g.F);
    o.a.push_back((i < hits.a.size() ? hits.a[i] : c) - g.F);
  }
  return o;
}

// Renders each pair of neighbouring markers to its length in beats and joins the pieces with
// crossfades. Returns no channels for unusable input; d is the seconds per beat.
chans warpRenderOpt(const chans& x, const std::vector<song::warpPt>& w, const stOpt& opt, double R, double d) {
  chans out;
  if (w.size() < 2 || x.empty() || x[0].empty() || !(R > 0) || !(d > 0)) return out;
  const int64_t L = int64_t(x[0].size());
  const double g = std::isfinite(opt.pitch) && opt.pitch > 0 ? opt.pitch : 1;
  stretch::cutList hits;
  if (opt.mode == stretch::mBeats && opt.gran == 0) hits = stretch::onsetCuts(x, R);
  const double b0 = w.front().b;
  // The pitch ratio lengthens the render, since the play plan reads it faster by the same ratio.
  // Four beats of 0.5 s with ratio 2 at 48000 Hz make 192000 frames.
  const double Mf = std::round((w.back().b - b0) * d * g * R);
  if (!(Mf > 0) || Mf > 2e9) return out;
  const int64_t M = int64_t(Mf), r = int64_t(0.004 * R), m = int64_t(0.03 * R);
  out.assign(x.size(), std::vector<float>(size_t(M + r), 0.f));
  stOpt seg = opt;
  // Formants are corrected once on the joined result, so the segments are rendered without it.
  seg.fk = false;
  for (size_t k = 0; k + 1 < w.size(); k++) {
    // Both ends are rounded from the first marker rather than by adding up rounded lengths, so the
    // segments meet exactly and no error builds up.
    const int64_t Q = std::llround((w[k].b - b0) * d * g * R);
    const int64_t n = std::llround((w[k + 1].b - b0) * d * g * R) - Q;
    if (n <= 0) continue;
    const int64_t D = std::clamp<int64_t>(std::llround(w[k].s * R), 0, L);
    const int64_t E = std::clamp<int64_t>(std::llround(w[k + 1].s * R), 0, L);
    if (D >= E) continue;
    // The segment's stretch starts on its marker: with audio before it in the window, the
    // stretcher's search was free to move the marker's frame, and a hit on a marker (each beat
    // of an automatic warp) came up to 12 ms late, all but the first, which had nothing before
    // it. The audio after the next marker stays in the window for the 4 ms crossfade.
    const int64_t F = D, W = std::min(E + m, L);
    chans win(x.size());
    for (size_t ch = 0; ch < x.size(); ch++) {
      const auto& s = x[ch];
      win[ch].assign(size_t(W - F), 0.f);
      for (int64_t j = F; j < W && j < int64_t(s.size()); j++) {
        const float v = s[size_t(j)];
        win[ch][size_t(j - F)] = std::isfinite(v) ? v : 0.f;
      }
    }
    const double G = double(n) / double(E - D);
    double H = 1;
    // Within 0.2 percent of the original length the window is copied unstretched.
    if (std::fabs(G - 1) > 0.002) {
      stOpt so = seg;
      if (opt.mode == stretch::mBeats) {
        const warpSeg sg{R, D, E, F, W, w[k].b, w[k + 1].b};
        auto cl = warpCuts(sg, opt.gran, hits);
        so.cuts = std::move(cl.c);
        so.anch = std::move(cl.a);
      }
      win = stretch::stretchMode(win, so, G, R);
      // Measured from the length that came back, which need not match G to the frame.
      H = win.empty() ? 1 : double(win[0].size()) / double(W - F);
    }
    const int64_t P = std::llround(H * double(D - F));
    const bool first = k == 0, last = k + 2 == w.size();
    // Each segment but the last runs r frames into the next one.
    const int64_t upto = last ? n : n + r;
    for (size_t ch = 0; ch < out.size() && ch < win.size(); ch++) {
      const auto& v = win[ch];
      auto& o = out[ch];
      for (int64_t j = 0; j < upto; j++) {
        const int64_t si = P + j, oi = Q + j;
        if (si < 0 || si >= int64_t(v.size()) || oi < 0 || oi >= M + r) continue;
        double wt = 1;
        // The incoming and outgoing weights add up to 1: a quarter of the way through the
        // crossfade the next segment has 0.25 and the previous one 0.75.
        if (j < r && !first) wt = double(j) / double(r);
        if (j >= n) wt = 1 - double(j - n) / double(r);
        o[size_t(oi)] += float(wt * v[size_t(si)]);
      }
    }
  }
  // The extra r frames only gave the crossfades room to write; the result ends on the last marker.
  for (auto& c : out) c.resize(size_t(M));
  if (opt.fk && (opt.mode == stretch::mTones || opt.mode == stretch::mComplex) && std::fabs(g - 1) > 0.003)
    return stretch::formantKeep(out, R, g);
  return out;
}

namespace {

// The busy flag is cleared and the next request started even when the render failed, so one bad
// clip does not stall the queue.
void warpInstall(const warpReq& q, uint64_t gen, chans out) {
  if (gen != rs.gen) return;
  rs.warpBusy = false;
  rs.n.warpInstalls++;
  if (wholeRender(out)) {
    auto e = std::make_shared<warpEntry>();
    e->b = makeBuffer(std::move(out), q.src->SampleRate);
    e->key = q.key;
    e->base = q.base;
    e->bpm = q.bpm;
    e->p = q.p;
    e->b0 = q.w.front().b;
    e->b1 = q.w.back().b;
    rs.warpCache[q.key] = e;
    if (q.clip) rs.warpOf[q.clip] = e;
    for (auto& t : song::tracks) {
      if (!t || !t->cur || !t->cur->clip) continue;
      Clip& c = *t->cur->clip;
      if (!warped(c) || c.audio != q.src) continue;
      // A cursor with this base is already playing the same warp, perhaps rendered at another
      // tempo, and goes on without a restart.
      if (t->cur->pk == q.base) continue;
      if (warpBase(c) == q.base) t->cur->clip = nullptr;
    }
    warpPrune();
  }
  warpNext();
}

}  // namespace

// Starts one request if none is running. Requests are taken in key order, not in order of arrival,
// and one whose render is already cached is dropped.
void warpNext() {
  if (rs.warpBusy) return;
  while (!rs.warpReqs.empty()) {
    auto it = rs.warpReqs.begin();
    // Moved out before the erase, which destroys the stored request.
    warpReq q = std::move(it->second);
    rs.warpReqs.erase(it);
    if (rs.warpCache.count(q.key) || !q.src) continue;
    rs.warpBusy = true;
    rs.n.warpRuns++;
    const uint64_t gen = rs.gen;
    auto req = std::make_shared<warpReq>(std::move(q));
    runTask([req] { return warpRenderOpt(req->src->Ch, req->w, req->o, req->src->SampleRate, 60 / req->bpm); },
            [req, gen](chans out) { warpInstall(*req, gen, std::move(out)); });
    return;
  }
}

// Returns the buffer to play now and fills the outputs from the render it belongs to. base may
// therefore name an older marker layout than the clip's; callers compare it to tell. Null means no
// render exists for the clip yet.
wa::BufferP warpGetBuf(Clip& c, double& bpm, double& p, double& b0, double& b1, std::string& base) {
  if (!warped(c)) return nullptr;
  base = warpBase(c);
  const double T = warpTempo();
  const double tol = liveTempo() ? 0.03 : 0.003;
  if (auto it = rs.warpOf.find(&c); it != rs.warpOf.end() && it->second->base == base &&
                                     std::fabs(it->second->bpm / T - 1) < tol) {
    const warpEntry& e = *it->second;
    bpm = e.bpm, p = e.p, b0 = e.b0, b1 = e.b1;
    return e.b;
  }
  const std::string key = warpKeyOf(base, T);
  if (auto it = rs.warpCache.find(key); it != rs.warpCache.end()) {
    rs.warpOf[&c] = it->second;
    const warpEntry& e = *it->second;
    bpm = e.bpm, p = e.p, b0 = e.b0, b1 = e.b1;
    base = e.base;
    return e.b;
  }
  if (!rs.warpReqs.count(key)) {
    // A clip keeps at most one waiting request, so dragging a marker does not queue a render for
    // each position it passes.
    std::erase_if(rs.warpReqs, [&](const auto& kv) { return kv.second.clip == &c; });
    warpReq q;
    q.key = key;
    q.base = base;
    q.src = c.audio;
    q.w = c.a->warp;
    q.bpm = T;
    q.o = warpOpt(c);
    q.p = q.o.pitch;
    rs.warpReqs[key] = std::move(q);
  }
  rs.warpReqs[key].clip = &c;
  warpNext();
  // Until the new render is installed, the clip's previous one plays, with the tempo and beat
  // range it was made for.
  if (auto it = rs.warpOf.find(&c); it != rs.warpOf.end()) {
    const warpEntry& e = *it->second;
    bpm = e.bpm, p = e.p, b0 = e.b0, b1 = e.b1;
    base = e.base;
    return e.b;
  }
  return nullptr;
}

void warpPrune() {
  std::set<const Clip*> clips;
  std::set<std::string> keep;
  const double T = warpTempo();
  eachClip([&](song::Track&, const song::ClipP& c) {
    if (!warped(*c)) return;
    clips.insert(c.get());
    keep.insert(warpKeyOf(warpBase(*c), T));
  });
  std::erase_if(rs.warpOf, [&](const auto& kv) { return !clips.count(kv.first); });
  // Runs after clips that are gone have been removed, and keeps the renders still being served
  // even if their tempo or markers are out of date.
  for (auto& [c, e] : rs.warpOf) keep.insert(e->key);
  std::erase_if(rs.warpCache, [&](const auto& kv) { return !keep.count(kv.first); });
}

bool warpReady(Clip& c) {
  if (!warped(c)) return true;
  double bpm = 0, p = 1, b0 = 0, b1 = 0;
  std::string base;
  wa::BufferP b = warpGetBuf(c, bpm, p, b0, b1, base);
  // A fallback from earlier markers or settings comes back with its own base and so does not count
  // as ready.
  return b && base == warpBase(c);
}

void warpWarm(Clip& c) {
  if (!warped(c)) return;
  double bpm = 0, p = 1, b0 = 0, b1 = 0;
  std::string base;
  warpGetBuf(c, bpm, p, b0, b1, base);
}

// ---- the play plan ----

bool aPlanOf(Clip& c, song::aPlanT& p) {
  p = song::aPlanT{};
  if (!c.audio || c.audio->Length() <= 0) return false;
  {
    double bpm = 0, g = 1, b0 = 0, b1 = 0;
    std::string base;
    if (wa::BufferP b = warpGetBuf(c, bpm, g, b0, b1, base)) {
      p.src = b;
      p.rate = b->SampleRate;
      p.m = b0;
      p.e = b1;
      p.t0 = 0;
      // Seconds of the buffer per beat: a render for 120 bpm with pitch ratio 2 uses 1 s per beat,
      // so playing it in time raises the pitch.
      p.sspb = 60 / bpm * g;
      p.fit = true;
      p.key = base;
      p.sf = 0;
      return true;
    }
  }
  // Also reached by a warped clip whose first render is not finished.
  if (!song::aPlanRaw(c, p)) return false;
  const aInfo a = song::aGet(c);
  const double x = a.pitch / a.rate;
  if (a.st && std::fabs(x - 1) > 0.003) {
    stretchHit h = stretchOf(c, a.rev, x);
    if (h.b && h.f > 0) {
      p.src = h.b;
      p.rate = h.b->SampleRate;
      p.key = "st|" + h.key;
      p.sf = h.f;
      // Positions in the copy scale with the ratio it was really rendered at, which may differ
      // from x: a trim start of 2 s lies at 3 s in a copy of ratio 1.5.
      p.t0 = a.i * h.f;
      p.sspb *= h.f;
    }
  }
  return true;
}

// ---- the export's wait ----

bool renderBusy() {
  // Waiting warp requests count as busy. A stretch held back by its source needs no check of its
  // own, since the entry blocking it is busy.
  if (rs.warpBusy || !rs.warpReqs.empty()) return true;
  for (auto& [k, e] : rs.st)
    if (e->busy) return true;
  return false;
}

// Returns false when nothing is rendering; then is not called in that case and the caller goes on
// by itself. On true, then runs later from the interval, unless the export is cancelled.
bool exportWait(std::function<void()> then) {
  for (auto& t : song::tracks)
    if (t && t->audio)
      for (auto& c : t->slots)
        if (c) stretchWarm(*c);
  if (!renderBusy()) return false;
  media::exporting = true;
  exporter::ex.cancel = false;
  exporter::ex.status = "preparing audio";
  exporter::hooks.repaint();
  // A second call while waiting replaces the first one's timer and continuation.
  if (rs.ex.timer >= 0) ui::clearInterval(rs.ex.timer);
  rs.ex.then = std::move(then);
  rs.ex.timer = ui::setInterval(
      [] {
        // A cancel ends the wait at the next tick, while renders already running still finish and
        // install.
        if (renderBusy() && !exporter::ex.cancel) return;
        ui::clearInterval(rs.ex.timer);
        rs.ex.timer = -1;
        media::exporting = false;
        exporter::hooks.repaint();
        // Moved to a local and cleared first, so the continuation may itself call exportWait and
        // store a new one.
        auto then = std::move(rs.ex.then);
        rs.ex.then = nullptr;
        if (!exporter::ex.cancel && then) then();
      },
      100);
  return true;
}

}  // namespace aclip
