// Choosing, opening and watching the audio output, and the one render callback.
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "audio/audio.h"
#include "audio/backend.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/store.h"
#include "base/toast.h"
#include "song/song.h"
#include "ui/timers.h"
#include "wa/context.h"

namespace audio {

State st;

std::mutex outLock;
std::atomic<int64_t> outDrops{0};
std::atomic<int> outFadeTo{0};
std::atomic<bool> exportMute{false};
std::atomic<int64_t> outSlowest{0};
std::atomic<outProbeFn> outProbe{nullptr};
std::atomic<int64_t> outStampNs{0};
std::atomic<double> outStampT{0};
std::atomic<uint32_t> outStampSeq{0};

void outStampSet(int64_t wall, double t) {
  // One writer: the odd count is published before either half (the release fence orders the
  // halves after it), the even one after both.
  uint32_t s = outStampSeq.load(std::memory_order_relaxed);
  outStampSeq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  outStampT.store(t, std::memory_order_relaxed);
  outStampNs.store(wall, std::memory_order_relaxed);
  outStampSeq.store(s + 2, std::memory_order_release);
}

bool outStampRead(int64_t& wall, double& t) {
  // Acquire on the first count pairs with the writer's final release; the acquire fence keeps
  // the second count's load after the halves.
  uint32_t a = outStampSeq.load(std::memory_order_acquire);
  if (a & 1) return false;
  double st = outStampT.load(std::memory_order_relaxed);
  int64_t sn = outStampNs.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (outStampSeq.load(std::memory_order_relaxed) != a) return false;
  wall = sn;
  t = st;
  return true;
}

namespace {

// The clock that places wall-clock instants on the context's time line. Each kept callback stamp
// (at least `stampGapNs` after the one before) anchors a stretch of it: the clock's time at the
// stamp (`c`) and its pace from there (`r`, context seconds a wall second) for `stampHoldNs` at
// most and to no more than as far past the context's time at the stamp, after which it stands
// until the next stamp (an output that calls back no more renders nothing; callbacks that stall
// again and again do not take the clock further and further ahead). A callback of a suspended
// context stands the clock at once: its time stays where the last render left it. At a new stamp the clock goes on from where the last stretch brought it,
// so it never steps back: a callback that came late (a busy machine, an output that restarted)
// finds the clock ahead of the context's time, and the pace is eased until the two meet again;
// one that finds it behind speeds it up. The pace follows the context's own over the last second
// of stamps, so callbacks that run slow or fast of the wall are followed without lag. Only the
// stamps decide the clock: one wall instant is one context time whenever it is asked, and the
// time between two instants follows their stamps.
//
// The entries, oldest first in ring order. One writer, the output thread; each entry is guarded as
// the latest pair is (its count odd while it is written), and `stampHead` counts the entries
// written.
struct stampEntry {
  std::atomic<uint32_t> seq{0};
  std::atomic<int64_t> ns{0};
  std::atomic<double> t{0};  // the context's time at the callback
  std::atomic<double> c{0};  // the clock's at the same instant
  std::atomic<double> r{1};
  // Whether the stretch goes on from the one before without a pause (the pace is measured over
  // such a run).
  std::atomic<bool> run{false};
  std::atomic<const wa::Context*> ctx{nullptr};
};
constexpr uint32_t stampRing = 1024;
constexpr int64_t stampGapNs = 4000000;
constexpr int64_t stampHoldNs = 250000000;
// A context this far ahead of the clock has jumped on (a render outside the callbacks): the clock
// follows it at once, forward.
constexpr double clockJump = 0.25;
// The easing: a gap between the clock and the context is closed at gap / clockEase a second, by
// at most clockEaseMax.
constexpr double clockEase = 0.5, clockEaseMax = 0.1;
// The stretch of stamps the context's own pace is measured over, and the least that counts.
constexpr int64_t paceNs = 1000000000, paceMinNs = 100000000;
stampEntry stamps[stampRing];
std::atomic<uint32_t> stampHead{0};
// The last entry as written; relaxed: only the output thread of the moment uses them.
std::atomic<int64_t> stampLast{0};
std::atomic<double> stampLastT{0}, stampLastC{0}, stampLastR{1};

// The clock at `wall` on the stretch of a stamp at ns (the context's time t there, the clock's c,
// its pace r).
double stretchAt(int64_t wall, int64_t ns, double t, double c, double r) {
  const double hold = double(stampHoldNs) * 1e-9;
  return std::min(c + r * double(std::min(wall - ns, stampHoldNs)) * 1e-9, std::max(c, t + hold));
}
std::atomic<const wa::Context*> stampLastCtx{nullptr};

// The context's own pace up to a stamp (wall, t): over the entries of its run within the last
// second; 1 for too short a run. Output thread (the ring's writer reads its own entries).
double paceTo(int64_t wall, double t) {
  const uint32_t h = stampHead.load(std::memory_order_relaxed);
  int64_t ns0 = 0;
  double t0 = 0;
  for (uint32_t k = 0; k < std::min(h, stampRing); k++) {
    const stampEntry& e = stamps[(h - 1 - k) % stampRing];
    const int64_t ns = e.ns.load(std::memory_order_relaxed);
    if (wall - ns > paceNs) break;
    ns0 = ns;
    t0 = e.t.load(std::memory_order_relaxed);
    if (!e.run.load(std::memory_order_relaxed)) break;
  }
  if (ns0 == 0 || wall - ns0 < paceMinNs) return 1;
  return std::clamp((t - t0) / (double(wall - ns0) * 1e-9), 0.1, 2.0);
}

}  // namespace

void outStampKeep(int64_t wall, double t, const wa::Context* ctx, bool running) {
  if (wall == 0) return;
  const int64_t last = stampLast.load(std::memory_order_relaxed);
  const bool same = stampLastCtx.load(std::memory_order_relaxed) == ctx && last != 0 && wall >= last;
  const double lastR = stampLastR.load(std::memory_order_relaxed);
  if (same && (wall - last < stampGapNs || (!running && lastR == 0))) return;
  // Nothing to stand: a context not running before its first stamp keeps its own time.
  if (!running && !same) return;
  // A first stamp of a context, or one far ahead of the clock: the clock starts at its time.
  double c = t, r = 1;
  bool run = false;
  if (same) {
    const double at = stretchAt(wall, last, stampLastT.load(std::memory_order_relaxed),
                                stampLastC.load(std::memory_order_relaxed), lastR);
    const double gap = t - at;
    if (!running) {
      c = at;
      r = 0;
    } else if (gap <= clockJump) {
      c = at;
      // A pause of the callbacks, or a suspended context, ends the run the pace is measured over.
      run = wall - last <= stampHoldNs && lastR > 0;
      const double pace = run ? paceTo(wall, t) : 1;
      r = std::clamp(pace + std::clamp(gap / clockEase, -clockEaseMax, clockEaseMax), 0.05, 4.0);
    }
  }
  stampLast.store(wall, std::memory_order_relaxed);
  stampLastT.store(t, std::memory_order_relaxed);
  stampLastC.store(c, std::memory_order_relaxed);
  stampLastR.store(r, std::memory_order_relaxed);
  stampLastCtx.store(ctx, std::memory_order_relaxed);
  // Relaxed on the head: this thread is its only writer; readers pair with the entry's count.
  const uint32_t h = stampHead.load(std::memory_order_relaxed);
  stampEntry& e = stamps[h % stampRing];
  const uint32_t q = e.seq.load(std::memory_order_relaxed);
  e.seq.store(q + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  e.ns.store(wall, std::memory_order_relaxed);
  e.t.store(t, std::memory_order_relaxed);
  e.c.store(c, std::memory_order_relaxed);
  e.r.store(r, std::memory_order_relaxed);
  e.run.store(run, std::memory_order_relaxed);
  e.ctx.store(ctx, std::memory_order_relaxed);
  e.seq.store(q + 2, std::memory_order_release);
  // Release: a reader that sees the new head sees the entry complete.
  stampHead.store(h + 1, std::memory_order_release);
}

namespace {

// Any thread (audio-thread safe, never waits): the clock's time at `wall`, from the stretch of the
// latest kept stamp of ctx at or before it; before the oldest stamp kept, back from that one at the
// wall's pace. 1 with the time in out; 0 when ctx has no stamps or the newest is another
// context's; -1 when an entry changed while it was read.
int clockAt(int64_t wall, const wa::Context* ctx, double& out) {
  const uint32_t h = stampHead.load(std::memory_order_acquire);
  int64_t newer = INT64_MAX;
  double newerC = 0;
  for (uint32_t k = 0; k < std::min(h, stampRing); k++) {
    const stampEntry& e = stamps[(h - 1 - k) % stampRing];
    const uint32_t a = e.seq.load(std::memory_order_acquire);
    if (a & 1) return -1;
    const int64_t ns = e.ns.load(std::memory_order_relaxed);
    const double t = e.t.load(std::memory_order_relaxed);
    const double c = e.c.load(std::memory_order_relaxed);
    const double r = e.r.load(std::memory_order_relaxed);
    const wa::Context* x = e.ctx.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (e.seq.load(std::memory_order_relaxed) != a) return -1;
    // Contexts are kept for the program's life: another's entry is where this one's stamps end.
    if (x != ctx) break;
    // Already holding a newer stamp: the ring went round under us.
    if (ns > newer) return -1;
    if (ns <= wall) {
      out = stretchAt(wall, ns, t, c, r);
      return 1;
    }
    newer = ns;
    newerC = c;
  }
  if (newer == INT64_MAX) return 0;
  out = std::max(0.0, newerC - double(newer - wall) * 1e-9);
  return 1;
}

}  // namespace

base::Seam<bool()> dlgAudioOpen{"shell", "audio.dlgAudioOpen"};
base::Seam<void()> dlgRebuild{"shell", "audio.dlgRebuild"};
base::Seam<std::shared_ptr<base::Obj>()> dlgSettings{"shell", "audio.dlgSettings"};

namespace {

// outCtx: the context outRender renders. The main thread stores it (release) after the context is
// fully built; the output thread loads it (acquire) so it sees that construction. Contexts once
// published are kept alive for the rest of the program, since an output thread may be inside
// Render of a replaced one.
std::atomic<wa::Context*> outCtx{nullptr};
// Deliberately never destroyed, so no exit-time destructor frees a context under a late callback.
std::vector<std::shared_ptr<wa::Context>>& ctxKeep = *new std::vector<std::shared_ptr<wa::Context>>;

// The fade gain; touched only by the output thread while it holds outLock.
float outFade = 0;

bool audioPageOpen() {
  return dlgAudioOpen && dlgAudioOpen();
}

std::string numText(double v) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

std::pair<outStreamP, std::string> outTry(const std::string& dev, const std::string& drv,
                                          int frames) {
  if (st.outOpenHook) return st.outOpenHook(dev, drv, frames);
  return outOpen(dev, drv, frames);
}

outStreamP playerOpen(int frames) {
  if (st.playerHook) return st.playerHook(frames);
  return sdlOpen(frames);
}

std::string keyOf(const want& w) { return w.dev + "|" + w.drv + "|" + std::to_string(w.frames); }

bool listed(const std::string& id) {
  for (auto& d : outDevs)
    if (d.id == id) return true;
  return false;
}

void restartStep() {
  if (outCur && outCur->busy && outCur->busy()) {
    ui::setTimeout(restartStep, 200);
    return;
  }
  outPending = false;
  outStart();
}

}  // namespace

void rebuildDialog() {
  if (dlgRebuild) dlgRebuild();
}

void outSetCtx(std::shared_ptr<wa::Context> c) {
  if (!c) return;
  // The render workers start with the first plan of any context; their hook must be in place
  // before that.
  rtInstall();
  if (std::find(ctxKeep.begin(), ctxKeep.end(), c) == ctxKeep.end()) ctxKeep.push_back(c);
  wa::Context* old = outCtx.exchange(c.get(), std::memory_order_acq_rel);
  if (old == c.get()) return;
  // The open output pulls the new context now; the old one takes its edits at once again.
  if (old) old->SetPulled(false);
  c->SetPulled(outCur != nullptr);
}

void outUnpull() {
  if (wa::Context* c = outCtx.load(std::memory_order_acquire)) c->SetPulled(false);
}

double ctxRate() {
  wa::Context* c = outCtx.load(std::memory_order_acquire);
  if (c && c->SampleRate > 0) return c->SampleRate;
  if (song::ac && song::ac->SampleRate > 0) return song::ac->SampleRate;
  return 48000;
}

int64_t wallNs() {
  // Monotonic: a step of the system clock must not move the stamps that MIDI output is timed by.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double outClock() {
  wa::Context* c = outCtx.load(std::memory_order_acquire);
  return c ? c->CurrentTime() : -1;
}

double acAt(int64_t wall) {
  wa::Context* c = outCtx.load(std::memory_order_acquire);
  // An entry being written is met at most a few times in a row (one writer, a few stores a
  // callback apart); after that the context's own clock answers.
  double at = 0;
  for (int i = 0; i < 4; i++) {
    const int got = clockAt(wall, c, at);
    if (got > 0) return at;
    if (got == 0) break;
  }
  if (c) return c->CurrentTime();
  // No output has run yet: the engine's own context keeps the time (it is set once at start,
  // before any input thread that asks).
  return song::ac ? song::ac->CurrentTime() : 0;
}

void outRender(float* buf, size_t n) {
  if (!buf || n == 0) return;
  wa::Context* ctx = outCtx.load(std::memory_order_acquire);
  // exportMute: a lone flag; the export pump takes outLock for its own renders, so relaxed is
  // enough to decide to stay silent.
  if (exportMute.load(std::memory_order_relaxed) || !ctx) {
    std::fill(buf, buf + n, 0.0f);
    return;
  }
  const outProbeFn probe = outProbe.load(std::memory_order_relaxed);
  if (probe) probe(false, 0);
  const int64_t t0 = wallNs();
  // The export pump may hold the lock for a whole render: this thread never waits for it, it
  // plays silence for that buffer instead.
  if (!outLock.try_lock()) {
    std::fill(buf, buf + n, 0.0f);
    return;
  }
  // An export may have started between the first look and the lock: once it has held the lock,
  // its flag is visible here, and the live graph is its own until it clears the flag.
  if (exportMute.load(std::memory_order_relaxed)) {
    outLock.unlock();
    std::fill(buf, buf + n, 0.0f);
    return;
  }
  const double rate = ctx->SampleRate;
  // A suspended context's clock stands still while this thread plays silence: its stamp would
  // put an instant after it ahead of that clock, and a note played as it resumes would sound a
  // callback late. Without a stamp the pair's readers take the context's own clock; the clock of
  // `acAt` stands where it was.
  const bool running = ctx->State() == "running";
  const double now = ctx->CurrentTime();
  outStampSet(running ? t0 : 0, now);
  outStampKeep(t0, now, ctx, running);
  ctx->Render(buf, n);
  const size_t frames = n / 2;
  // outFadeTo: a lone value set by the main thread; relaxed is enough.
  const float target = float(outFadeTo.load(std::memory_order_relaxed));
  if (outFade == target) {
    if (target == 0) std::fill(buf, buf + n, 0.0f);
  } else {
    const float step = float(1.0 / (rate * 0.008));
    for (size_t i = 0; i < frames; i++) {
      if (outFade < target)
        outFade = std::min(target, outFade + step);
      else if (outFade > target)
        outFade = std::max(target, outFade - step);
      buf[2 * i] *= outFade;
      buf[2 * i + 1] *= outFade;
    }
  }
  outLock.unlock();
  const int64_t took = wallNs() - t0;
  if (double(frames) / rate < double(took) * 1e-9) outDrops.fetch_add(1, std::memory_order_relaxed);
  // One writer (the output thread); a reader's reset may lose one figure, which the next beats.
  if (took > outSlowest.load(std::memory_order_relaxed)) outSlowest.store(took, std::memory_order_relaxed);
  if (probe) probe(true, took);
}

want outWant() {
  want w;
  w.dev = "default";
  w.drv = "shared";
  w.frames = 512;
  auto& s = base::settings;
  if (!s) return w;
  auto [dev, okd] = s->Str("outDevice");
  if (okd && !dev.empty()) w.dev = dev;
  auto [drv, okr] = s->Str("driver");
  if (okr && drv != "shared") {
    for (auto& m : outModes())
      if (m == drv) w.drv = drv;
  }
  auto [b, okb] = s->Num("buffer");
  if (okb)
    for (int x : bufSizes)
      if (double(x) == b) w.frames = x;
  return w;
}

void outStart() {
  if (outEnded) return;
  // What the dialogs show of the output before this start: a start that ends the same way (the
  // watcher trying again with nothing there) leaves them as they are.
  const outInfo was = outNow;
  const bool wasPlaying = outCur != nullptr, wasMissing = outMissing, wasBroken = outBroken;
  if (song::ac && !song::ac->Offline()) outSetCtx(song::ac);
  if (outCur) {
    auto c = outCur;
    outCur = nullptr;
    if (c->close) c->close();
  }
  // Edits reach a context an output pulls through its render calls (wa::Context::SetPulled): set
  // before any back-end's thread may render, cleared below when none opened.
  wa::Context* pulled = outCtx.load(std::memory_order_acquire);
  if (pulled) pulled->SetPulled(true);
  want w = outWant();
  outKey = keyOf(w);
  auto [s, note] = outTry(w.dev, w.drv, w.frames);
  if (!s && w.drv.rfind("jack:", 0) == 0) {
    // The jack server may have gone (stopped or killed): the watcher takes it back once the
    // settings give it again, so what it compares with is what they give without it now (not
    // the server a list of a moment ago still named, which would restart the stand-in once the
    // list forgets it).
    jackForgetServers();
    outKey = keyOf(outWant());
  }
  outMissing = false;
  outBroken = false;
  bool fb = false;
  const bool plain = w.dev == "default" && w.drv == "shared";
  if (!s && !plain) {
    if (w.dev != "default") {
      // Only a device that is not listed counts as missing: a listed device that refuses to open
      // would otherwise be found again by every watcher tick and restarted each time.
      outScan();
      outMissing = !listed(w.dev);
      outBroken = !outMissing;
    }
    auto r = outTry("default", "shared", w.frames);
    s = r.first;
    fb = s != nullptr;
  }
  if (!s) {
    s = playerOpen(w.frames);
    if (!plain && s) fb = true;
  }
  std::string msg;
  if (!s)
    msg = "no sound output. pick an output in settings, audio";
  else if (fb && outMissing)
    msg = "the audio output is not there. sound plays on the default output";
  else if (fb)
    msg = "the audio output did not open. sound plays on the default output";
  if (!msg.empty() && msg != outNote) ui::setTimeout([msg] { base::notice(msg); }, 300);
  outNote = msg;
  outNow = outInfo{"", 0, 0, "no sound output"};
  if (s) {
    if (!note.empty()) s->info.note = note;
    outNow = s->info;
    // The threads that render keep real-time scheduling while this output plays.
    rtRaise(s->prio);
    s->close = [close = std::move(s->close)] {
      if (close) close();
      rtDrop();
    };
  }
  if (pulled && !s) pulled->SetPulled(false);
  outCur = s;
  outFadeTo.store(1, std::memory_order_relaxed);
  outGrace = 3;
  if (wasPlaying || s || was.driver != outNow.driver || was.frames != outNow.frames || was.note != outNow.note ||
      wasMissing != outMissing || wasBroken != outBroken)
    rebuildDialog();
}

void outRestart() {
  if (outPending) return;
  outPending = true;
  outFadeTo.store(0, std::memory_order_relaxed);
  ui::setTimeout(restartStep, 2000.0 * outNow.frames / ctxRate() + 30);
}

void outApply() {
  if (keyOf(outWant()) != outKey) outRestart();
}

void outRaise() {
  int a = 0;
  for (int x : bufSizes)
    if (x > outNow.frames) {
      a = x;
      break;
    }
  if (a == 0) return;
  if (base::settings) {
    base::settings->Set("buffer", double(a));
    base::storeSettings();
  }
  if (dlgSettings)
    if (auto copy = dlgSettings()) copy->Set("buffer", double(a));
  base::notice("buffer " + std::to_string(a));
  outRestart();
}

void outScan() {
  std::vector<outDev> l = st.outListHook ? st.outListHook() : outDevices();
  bool same = l.size() == outDevs.size();
  for (size_t i = 0; same && i < l.size(); i++)
    same = l[i].id == outDevs[i].id && l[i].name == outDevs[i].name;
  if (same) return;
  outDevs = std::move(l);
  if (outBroken && listed(outWant().dev)) {
    // The device that refused to open came back in a changed list (replugged, or the server
    // restarted): try it again.
    outBroken = false;
    outRestart();
  }
  rebuildDialog();
}

void outTick() {
  if (outPending) return;
  const int64_t d = outDrops.load(std::memory_order_relaxed);
  const bool page = audioPageOpen();
  if (page && d != outSeen) rebuildDialog();
  outSeen = d;
  if (page || outMissing || outBroken) outScan();
  if (outPending) return;
  if (outMissing && listed(outWant().dev)) {
    outRestart();
    return;
  }
  if (outCur && outCur->busy && outCur->busy()) return;
  if (outCur && outCur->lat) {
    double x = outCur->lat();
    if (x != outNow.delay) {
      outNow.delay = x;
      rebuildDialog();
    }
  }
  if (outCur && outCur->dead && outCur->dead()) {
    outStart();
    return;
  }
  // Fault mended: only running jack servers are driver choices, so a server the settings name
  // that ends or starts again changes the wanted output with no change of the settings, and the
  // output stayed off jack until the program was started again. The watcher follows it.
  if (keyOf(outWant()) != outKey) {
    outRestart();
    return;
  }
  // Fault mended: a sound server that went away can take every output with it, the player's
  // too, and nothing was tried again once it was back. With nothing playing the wanted output is
  // tried again, at once and then less and less often (a device that is missing or refused waits
  // for the list instead).
  if (!outCur && !outMissing && !outBroken) {
    if (st.outAgain > 0) {
      st.outAgain--;
      return;
    }
    st.outAgainGap = st.outAgainGap == 0 ? 1 : std::min(2 * st.outAgainGap, 8);
    st.outAgain = st.outAgainGap - 1;
    outStart();
    return;
  }
  st.outAgain = st.outAgainGap = 0;
  if (outGrace > 0) {
    outGrace--;
    std::fill(std::begin(outHist), std::end(outHist), d);
  } else if (exportMute.load(std::memory_order_relaxed) || !outCur) {
    // With no output open no callback plays late: a render called by other means (a tool, the
    // tests) raises no buffer, and restarting would only fade out whatever that render plays.
    std::fill(std::begin(outHist), std::end(outHist), d);
  } else {
    int64_t prev = outHist[0];
    std::copy(outHist + 1, outHist + 10, outHist);
    outHist[9] = d;
    int count = 0;
    for (int i = 0; i < 10; i++) {
      if (outHist[i] > prev) count++;
      prev = outHist[i];
    }
    if (count >= 3) outRaise();
  }
}

std::string outLine() {
  if (!outCur) return outNow.note;
  char b[256];
  std::snprintf(b, sizeof b, "%s hz \u00b7 %d samples \u00b7 %d ms \u00b7 %s \u00b7 %lld dropouts",
                numText(ctxRate()).c_str(), outNow.frames, int(std::lround(outNow.delay * 1000)),
                outNow.driver.c_str(), (long long)outDrops.load(std::memory_order_relaxed));
  const std::string prio = rtLine();
  return prio.empty() ? std::string(b) : b + (" \u00b7 " + prio);
}

std::string outModeLabel(const std::string& drv) {
  if (drv == "shared") return "pulse";
  if (drv == "low") return "alsa";
  if (drv == "exclusive") return "alsa exclusive";
  return asioLabel(drv);
}

}  // namespace audio
