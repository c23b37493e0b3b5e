// The export engine: options, targets, the capture processor, starting and finishing an export.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "base/platform.h"
#include "base/toast.h"
#include "devices/contract.h"
#include "export/internal.h"
#include "media/export.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "ui/widgets.h"

namespace exporter {

exState ex;
Hooks hooks;
double lastStart = 0;
int64_t liveAhead = 0;

namespace {

// One running export: what it made in the graph and the times it works with.
struct Run {
  wa::ContextP ctx;
  std::vector<exTarget> targets;
  wa::GainP sink;
  double start = 0, lat = 0, secs = 0, tail = 0;
  double lag = 0;  // the latest capture's lag behind the channels' (seconds)
  int a = 0, b = 0;
  int startBar = 0;  // the transport's start bar before the export played its range
  int64_t poll = 0;
  bool rendering = true;  // false once the captures went to the writer
  std::string dir;        // the target folder
  // Per target: where its samples go (the encoders while it renders, else a spill), and the
  // spare lists swapped with the tap's on each drain.
  std::vector<streamP> streams;
  std::vector<std::shared_ptr<spill>> spills;
  std::vector<std::vector<float>> spareL, spareR;
  size_t room = 0;  // frames a tap may write between two drains
  bool short_ = false;  // memory ran out while draining
};
std::unique_ptr<Run> run;
// The owner tag of the sink and the capture processors, so they leave the always-run list at the
// end and the graph is as it was before the export.
const char exportOwner = 0;

void repaint() {
  if (hooks.repaint) hooks.repaint();
}

// SplitMix64's finaliser: neighbouring channels and places get unrelated seeds.
uint64_t mixSeed(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}


bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of white space as one "-".
std::string dashed(const std::string& s) {
  std::string out;
  bool gap = false;
  for (unsigned char c : s) {
    if (blank(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += char(c);
  }
  if (gap && !out.empty()) out += '-';
  return out;
}

std::string plural(size_t n) { return "saved " + std::to_string(n) + (n == 1 ? " file" : " files"); }

// Leaves the graph, the flags, the clock pin and the transport as they were before the export.
void undoGraph(Run& r) {
  for (auto& t : r.targets) {
    if (t.node && t.proc) t.node->Disconnect(t.proc);
    if (t.proc) t.proc->Disconnect();
  }
  if (r.sink) r.sink->Disconnect();
  if (r.ctx) {
    r.ctx->Drop(&exportOwner);
    r.ctx->ForgetOwner(&exportOwner);
  }
}

void endRun(const std::string& status, double progress) {
  if (run && run->poll) ui::clearInterval(run->poll);
  if (run)
    for (auto& st : run->streams)
      if (st) streamDrop(*st);
  run.reset();
  media::exporting = false;
  ex.status = status;
  ex.progress = progress;
  repaint();
}

void savePoll() {
  if (!run) return;
  if (ex.cancel) saveCancel();
  std::vector<exFile> written;
  std::string fail, failName;
  bool cancelled = false;
  if (!saveFinish(written, fail, failName, cancelled)) return;
  if (cancelled) {
    endRun("cancelled", 0);
    return;
  }
  ex.files = written;
  std::string st = written.empty() && !fail.empty() ? "" : plural(written.size());
  if (!fail.empty()) {
    st += (st.empty() ? "" : ", ") + std::string("not saved: ") + fail;
    base::notice("could not save " + failName + ": " + fail);
  }
  endRun(st, 1);
}

// Every 100 ms of interface time while the captures run, then every 10 ms while the writer works.
void poll() {
  if (!run) return;
  if (!run->rendering) {
    savePoll();
    return;
  }
  Run& r = *run;
  const double total = r.secs + r.lat + r.lag + r.tail;
  ex.progress = total > 0 ? std::clamp((r.ctx->CurrentTime() - r.start) / total, 0.0, 1.0) : 1;
  bool all = true;
  r.ctx->Do([&] {
    for (auto& t : r.targets) all = all && t.tap->done;
  });
  if (!ex.cancel && !all) return;

  stopPump();
  waitForWork(*r.ctx, false);
  song::exportEnd = 0;
  song::stop();
  // The stop leaves the playhead where the song stopped, the range's end: the export is not the
  // musician's playing, so the playhead goes back to where it stood.
  song::startBar = r.startBar;
  song::posText = song::barStartText(r.startBar);
  {
    // What the stop scheduled moves with the clock, before the output renders again.
    std::lock_guard<std::mutex> hold(audio::outLock);
    backToLive(*r.ctx);
  }
  audio::exportMute.store(false, std::memory_order_relaxed);

  r.ctx->Do([&] {
    for (auto& t : r.targets) t.tap->on = false;
  });
  drainCaptures(true);
  int64_t lost = 0;
  std::vector<saveJob> jobs;
  for (size_t i = 0; i < r.targets.size(); i++) {
    lost += r.targets[i].tap->lost;
    const std::string name = fileNameOf(r.targets[i].name, ex.fmt);
    if (r.streams[i]) {
      streamEnd(*r.streams[i]);
      if (streamFrames(*r.streams[i]) > 0) jobs.push_back({name, nullptr, r.streams[i]});
      continue;
    }
    spill& sp = *r.spills[i];
    if (sp.frames + int64_t(sp.L.size()) > 0) jobs.push_back({name, r.spills[i], nullptr});
  }
  undoGraph(r);
  if (ex.cancel) {
    endRun("cancelled", 0);
    return;
  }
  if (r.short_ || lost > 0) {
    endRun(r.short_ ? "not saved: out of memory" : "not saved: the render outran its capture", 0);
    return;
  }
  r.rendering = false;
  saveStart(std::move(jobs), r.dir, ex.fmt, ex.bits, r.ctx->SampleRate);
  // The writer ends on its own time: looked for every 10 ms, so that the result shows as soon as
  // the files are whole rather than up to 100 ms later.
  ui::clearInterval(r.poll);
  r.poll = ui::setInterval(poll, 10);
  repaint();
}

}  // namespace

void drainCaptures(bool last) {
  if (!run || !run->rendering) return;
  Run& r = *run;
  const size_t P = streamPieceFrames();
  r.ctx->Do([&] {
    for (size_t i = 0; i < r.targets.size(); i++) {
      recTap& t = *r.targets[i].tap;
      if (r.streams[i] && !last) {
        // A capture encoded while it renders fills its tap's lists up to a whole piece (they have
        // room for one and the frames of a drain), which then goes to the encoders as it is, so
        // its frames are not copied here; what the tap wrote past the piece begins the next.
        if (t.L.size() < P) continue;
        std::swap(t.L, r.spareL[i]);
        std::swap(t.R, r.spareR[i]);
        t.L.assign(r.spareL[i].begin() + ptrdiff_t(P), r.spareL[i].end());
        t.R.assign(r.spareR[i].begin() + ptrdiff_t(P), r.spareR[i].end());
        r.spareL[i].resize(P);
        r.spareR[i].resize(P);
        continue;
      }
      std::swap(t.L, r.spareL[i]);
      std::swap(t.R, r.spareR[i]);
    }
  });
  for (size_t i = 0; i < r.targets.size(); i++) {
    std::vector<float>& L = r.spareL[i];
    std::vector<float>& R = r.spareR[i];
    if (r.streams[i] && !last) {
      if (L.empty()) continue;  // no whole piece yet: the lists stayed with the tap
      bool ok = streamPiece(*r.streams[i], L, R);
      try {
        L.reserve(P + r.room);
        R.reserve(P + r.room);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
      if (!ok) r.short_ = true;
      continue;
    }
    if (!(r.streams[i] ? streamPut(*r.streams[i], L.data(), R.data(), L.size()) : r.spills[i]->put(L.data(), R.data(), L.size())))
      r.short_ = true;
    L.clear();
    R.clear();
  }
}

void recTap::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) {
  if (!on) return;
  (void)out;
  const int n = wa::Quantum;
  // In whole frames: a capture whose start or end falls on a quantum's edge would otherwise begin
  // or end a quantum early or late depending on how the clock's seconds round there, and the
  // same song would give files of different lengths.
  // The length counts from the start frame, so that it is the range's and the tail's frames
  // wherever the clock stands, and the capture ends inside the quantum that holds its last frame.
  const int64_t at = std::llround(t * sr), from = std::llround(t0 * sr), end = from + std::llround((t1 - t0) * sr);
  if (from < at + n && at < end) {
    const int k = int(std::clamp<int64_t>(from - at, 0, n)), e = int(std::clamp<int64_t>(end - at, k, n));
    const size_t m = size_t(e - k);
    if (L.size() + m > L.capacity() || R.size() + m > R.capacity()) {
      lost += int64_t(m);
    } else {
      const wa::Port* p = in.empty() ? nullptr : &in[0];
      const float* l = p && p->n > 0 ? p->ch[0] : nullptr;
      const float* rr = p && p->n > 1 ? p->ch[1] : l;
      if (l) {
        L.insert(L.end(), l + k, l + e);
        R.insert(R.end(), rr + k, rr + e);
      } else {
        L.resize(L.size() + m, 0.f);
        R.resize(R.size() + m, 0.f);
      }
    }
  }
  if (at + n >= end) {
    done = true;
    on = false;
  }
}

size_t recTap::reserveFor(double t0, double t1, double sr) {
  double f = std::ceil((t1 - t0) * sr);
  if (!(f >= 0)) f = 0;
  return size_t(f) + 2 * wa::Quantum + 1;
}

namespace {

// Every device of the song that `which` picks starts fresh, with a seed from its channel and its
// place in the chain.
template <class Pick>
void freshDevices(const Pick& which) {
  for (auto& t : song::tracks) {
    const uint64_t ch = uint64_t(song::ensureId(*t));
    const auto devs = song::devsOf(*t);
    for (size_t k = 0; k < devs.size(); k++)
      if (devs[k] && devs[k]->inst && devs[k]->inst->fresh && which(*devs[k]))
        ui::safely([&] { devs[k]->inst->fresh(mixSeed(ch << 8 ^ k)); });
  }
  if (auto d = song::songDev(); d && d->inst && d->inst->fresh && which(*d))
    ui::safely([&] { d->inst->fresh(mixSeed(~uint64_t(0))); });
}

}  // namespace

void freshStart(wa::Context& c) {
  // What was sent before (the stop's note-offs) reaches the processors first.
  c.Do(nullptr);
  freshDevices([](const devices::Device&) { return true; });
  // The notes' chance and the clips' follow picks.
  song::seedSongDraws(mixSeed(~uint64_t(1)));
  c.Fresh();
}

double startOnGrid(wa::Context& c, int a) {
  // The song's times are seconds on the context's clock, and how their sums and differences
  // round depends on how large they are: an export made after the program had run a while
  // rendered other last bits than one made at once (an LFO's sync, a filter's cutoff, a reverb's
  // crossfade: a step of the 24-bit output from some second on), and which ones depended on how
  // long the user took between two exports. So the clock moves to one fixed frame first, with what
  // the graph holds scheduled on it, and the graph renders on, unheard, for one step of the start
  // grid; there every device and node starts fresh, so the render starts from the song alone, not
  // from what playing left in the devices, on the same clock every time. What reacts to the move
  // in the graph has settled by then (moved at the fresh start itself, the first export after the
  // song opened still differed from the next). The live clock comes back by the same distance
  // when the export ends (backToLive). An offline context keeps its clock (it indexes its buffer
  // by frame) and starts on the next frame of the grid.
  int64_t f = std::llround(c.CurrentTime() * c.SampleRate);
  if (!c.Offline()) {
    liveAhead = f - (FreshAt - StartGrid);
    c.Rebase(FreshAt - StartGrid);
    f = std::llround(c.CurrentTime() * c.SampleRate);
  }
  const int64_t grid = c.Offline() ? freshFrame(f) : FreshAt;
  // It waits for background work as the export does: a plug-in's host child still on a block
  // that live play gave up on would otherwise miss the blocks after it, and take the notes sent
  // meanwhile into the render.
  std::vector<float> unheard(2 * wa::Quantum);
  const bool waited = waitsForWork(c);
  waitForWork(c, true);
  for (int64_t k = (grid - f) / wa::Quantum + 2; f < grid && k > 0; k--) {
    c.Render(unheard.data(), unheard.size());
    f = std::llround(c.CurrentTime() * c.SampleRate);
  }
  waitForWork(c, waited);
  // The devices take the automation's values at the first bar, and what modulation makes of them,
  // before they start fresh, so that what they build from their settings (a reverb's room) is
  // what the song has there. The modulators start fresh first: what they make of those values
  // then comes from the wave's start, not from where the last playing left a free-running LFO
  // (a pad's filter took its cutoff from there, held it through the first quanta, and the next
  // export's tail differed in its last bits).
  if (devices::hooks.modulator) freshDevices([](const devices::Device& d) { return devices::hooks.modulator(d); });
  if (song::hooks.autoRun) ui::safely([&] { song::hooks.autoRun(true, double(a), ui::now()); });
  if (hooks.settle) ui::safely([] { hooks.settle(); });
  freshStart(c);
  return c.CurrentTime() + 0.06;
}

void backToLive(wa::Context& c) {
  if (liveAhead != 0) c.Rebase(std::llround(c.CurrentTime() * c.SampleRate) + liveAhead);
  liveAhead = 0;
}

std::pair<int, int> exRange() {
  if (ex.range == "loop") return {std::min(song::loopA, song::loopB), std::max(song::loopA, song::loopB)};
  if (ex.range == "song") return {0, song::songEnd()};
  int a = std::clamp(ex.from, 0, song::Bars - 1), b = std::clamp(ex.to, 0, song::Bars - 1);
  return {std::min(a, b), std::max(a, b)};
}

double exSecs() {
  auto [a, b] = exRange();
  return song::songSecs(a, b) + std::max(0.0, ex.tail);
}

// The project's own file-name base, the one save as and the MIDI export use: a project exports
// under one name whatever it exports.
std::string fileBase() { return song::fileBase(); }

std::string fileNameOf(const std::string& target, const std::string& fmt) {
  std::string n = dashed(target);
  // Channel names are the user's text: a "/" would make the name a path, a NUL would cut it.
  for (char& c : n)
    if (c == '/' || c == '\0') c = '-';
  if (n.empty() || n == "." || n == "..") n = "export";
  return n + "." + fmt;
}

std::vector<exTarget> exTargets() {
  std::vector<exTarget> out;
  const std::string base = fileBase();
  if (ex.what != "stems") {
    exTarget t;
    t.name = base + " mix";
    t.node = song::busComp ? song::busComp : wa::NodeP(song::masterGain);
    if (song::busComp) t.lag = song::masterLat();
    out.push_back(std::move(t));
  }
  if (ex.what == "mix") return out;
  for (size_t j = 0; j < song::tracks.size(); j++) {
    song::Track& tr = *song::tracks[j];
    if (ex.chans) {
      auto it = ex.chans->find(song::ensureId(tr));
      if (it == ex.chans->end() || !it->second) continue;
    }
    exTarget t;
    t.name = base + " " + ui::pad2(int64_t(j + 1)) + " " + tr.name;
    if (tr.pdc && tr.pdc->pdo)
      t.node = tr.pdc->pdo;
    else
      t.node = tr.gain;
    out.push_back(std::move(t));
  }
  return out;
}

void exApplySettings(const base::Obj& s) {
  auto str = [&](const char* k, const char* def) {
    const base::Value* v = s.find(k);
    return v && v->str() ? *v->str() : std::string(def);
  };
  auto num = [&](const char* k, double def) {
    const base::Value* v = s.find(k);
    auto n = v ? song::numOf(*v) : std::nullopt;
    return n && std::isfinite(*n) ? *n : def;
  };
  ex.what = str("exWhat", "mix");
  ex.fmt = str("exFmt", "wav");
  ex.bits = int(num("exBits", 24));
  ex.tail = num("exTail", 2);
}

bool saving() { return run && !run->rendering; }

void runExport() {
  if (media::exporting || run) return;
  if (!song::ac) return;
  std::vector<exTarget> targets = exTargets();
  if (targets.empty()) return;
  if (hooks.exportWait && hooks.exportWait(runExport)) return;

  media::exporting = true;
  // The interface clock stands still while the export starts: the timers set meanwhile (a
  // reverb's rebuild after the first bar's automation) keep their distance from the render's
  // first sample.
  holdClock();
  ex.files.clear();
  ex.progress = 0;
  ex.cancel = false;
  song::resume();
  if (song::isPlaying) song::stop();

  auto r = std::make_unique<Run>();
  r->startBar = song::startBar;
  r->ctx = song::ac;
  wa::Context& c = *r->ctx;
  std::tie(r->a, r->b) = exRange();
  r->secs = song::songSecs(r->a, r->b);
  r->tail = std::max(0.0, ex.tail);
  // The delay compensation follows the devices' latencies on a timer: a device added or changed
  // just before would otherwise render with the old delays, then change them in mid-export.
  audio::pdcSync();
  r->lat = std::max(0, song::pdcTotal) / c.SampleRate;

  c.Begin(&exportOwner);
  r->sink = c.CreateGain();
  r->sink->Gain.SetValue(0);
  r->sink->Connect(c.Destination());
  for (auto& t : targets) {
    if (!t.node) continue;
    t.tap = std::make_shared<recTap>();
    t.tap->sr = c.SampleRate;
    t.proc = c.CreateProcessor(t.tap, 1, {1});
    t.proc->KeepAlive();
  }
  c.End();
  std::erase_if(targets, [](const exTarget& t) { return !t.tap; });
  r->targets = std::move(targets);
  for (auto& t : r->targets) r->lag = std::max(r->lag, t.lag / c.SampleRate);
  // The captures wait in the target folder, not in memory; a folder that takes no file leaves
  // them in memory, and the writing later says why the folder failed.
  r->dir = targetDir();
  if (r->dir.empty()) r->dir = base::downloadsDir();
  for (size_t i = 0; i < r->targets.size(); i++) {
    r->streams.push_back(streams(ex.fmt) ? streamOpen(r->dir, ex.bits == 16 ? 16 : 24, c.SampleRate) : nullptr);
    r->spills.push_back(std::make_shared<spill>());
    if (!r->streams.back()) spillOpen(*r->spills.back(), r->dir);
  }

  // The output thread stays silent from here on, and the one clock read below is taken while it
  // cannot be inside a render, so the captures and the transport's first step start together.
  audio::exportMute.store(true, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(audio::outLock);
    r->start = lastStart = startOnGrid(c, r->a);
    const double t0 = r->start + r->lat, t1 = t0 + r->secs + r->tail;
    // The pump drains the taps after every render of at most nine quanta; the lists only need
    // room for a few renders (and a capture encoded while it renders, for a piece besides).
    const size_t whole = recTap::reserveFor(t0, t1, c.SampleRate);
    const size_t room = std::min<size_t>(whole, 16384);
    r->room = room;
    try {
      for (size_t i = 0; i < r->targets.size(); i++) {
        // A capture encoded while it renders keeps a piece in its tap (see drainCaptures).
        const size_t want = r->streams[i] ? std::min(streamPieceFrames() + room, whole) : room;
        recTap& t = *r->targets[i].tap;
        t.L.reserve(want);
        t.R.reserve(want);
        r->spareL.emplace_back().reserve(want);
        r->spareR.emplace_back().reserve(want);
      }
    } catch (const std::bad_alloc&) {
      releaseClock();
      backToLive(c);
      audio::exportMute.store(false, std::memory_order_relaxed);
      undoGraph(*r);
      run = std::move(r);
      endRun("not saved: out of memory", 0);
      return;
    }
    for (auto& t : r->targets) {
      t.node->Connect(t.proc);
      t.proc->Connect(r->sink);
    }
    c.Do([&] {
      for (auto& t : r->targets) {
        t.tap->t0 = t0 + t.lag / c.SampleRate;
        t.tap->t1 = t1 + t.lag / c.SampleRate;
        t.tap->on = true;
      }
    });
    waitForWork(c, true);
    // The transport's first step at the same start; no count-in while exporting.
    const double first = song::extFirstTime;
    song::extFirstTime = r->start;
    song::play(r->a, true, false);
    song::extFirstTime = first;
    song::exportEnd = r->start + r->secs;
  }
  startPump(r->start + r->lat + r->lag + r->secs + r->tail, r->start + r->lat);
  ex.status = "rendering bars " + std::to_string(r->a + 1) + "-" + std::to_string(r->b + 1);
  r->poll = ui::setInterval(poll, 100);
  run = std::move(r);
  repaint();
}

}  // namespace exporter
