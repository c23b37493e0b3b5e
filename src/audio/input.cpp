// Audio input: the monitor and record rings, when the capture stream is open, and recording readers.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "audio/audio.h"
#include "audio/backend.h"
#include "base/jobs.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/toast.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/song.h"
#include "ui/widgets.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace audio {

std::atomic<float*> monRing{nullptr};
std::atomic<float*> recRing{nullptr};
std::atomic<int> inWidth{1};
std::atomic<double> inRate{0};
std::atomic<double> inLatency{0};
std::atomic<int> inBlock{0};
std::atomic<int> inGen{0};
std::atomic<int64_t> monTotal{0};
std::atomic<int64_t> recTotal{0};
std::atomic<int64_t> recClaim{0};
std::atomic<int> recArmed{0};
std::atomic<int> recStarted{0};
std::atomic<int> recL{0}, recR{-1};
std::atomic<int> recGen{0};
std::atomic<double> recLastT{0};
std::atomic<int64_t> gapAt{0}, gapLen{0};
std::atomic<int> micN{0};
std::atomic<double> micT{0};
std::atomic<bool> micSet{false};
std::atomic<double> micL{0};


base::Seam<bool()> inMonNeeded{"shell", "audio.inMonNeeded"};
base::Seam<void()> inMonTick{"shell", "audio.inMonTick"};
base::Seam<std::string()> inMonLine{"shell", "audio.inMonLine"};

namespace {

int pageRun = 0;
std::string lastLine;

std::string numText(double v) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

std::string inDevice() {
  std::string d = base::settings ? base::settings->Str("inDevice").first : "";
  return d.empty() ? "default" : d;
}

bool audioPage() {
  return dlgAudioOpen && dlgAudioOpen();
}

std::pair<inStreamP, std::string> tryOpen(const std::string& dev, int frames) {
  if (st.inOpenHook) return st.inOpenHook(dev, frames);
  return inOpen(dev, frames);
}

// Input thread: records the time of the first recorded block.
void micMark(int n, double now) {
  // micSet is released after the two values, so a reader that sees it also sees them.
  if (n < 1 || micSet.load(std::memory_order_acquire)) return;
  micN.store(n, std::memory_order_relaxed);
  micT.store(now, std::memory_order_relaxed);
  micL.store(inLatency.load(std::memory_order_relaxed), std::memory_order_relaxed);
  micSet.store(true, std::memory_order_release);
}

// The record ring's samples are read while the writer may be overwriting them. As relaxed atomics
// such a read is defined (it may return the newer frame, which the claim check then throws away),
// and the samples become the atomic objects through which the writer's release fence pairs with
// the reader's acquire fence. Relaxed is enough for the samples themselves: the fences order them,
// and on every target we build for they are plain loads and stores.
static_assert(std::atomic_ref<float>::is_always_lock_free);
float ringGet(float& s) { return std::atomic_ref<float>(s).load(std::memory_order_relaxed); }
void ringPut(float& s, float v) { std::atomic_ref<float>(s).store(v, std::memory_order_relaxed); }

int toInt(const std::string& s) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return v;
}

// One recording's reader: it moves frames out of the record ring into growing arrays.
struct recReader {
  int64_t p = 0;
  bool stereo = false;
  double rate = 0;
  std::mutex mu;
  std::vector<float> left, right;
  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stop = false;
  std::thread drain;
  bool done = false;

  // The drain task, or the stop function on the main thread; mu keeps them apart.
  void read() {
    float* ring = recRing.load(std::memory_order_acquire);
    if (!ring) return;
    std::lock_guard<std::mutex> g(mu);
    for (;;) {
      // Acquire pairs with inPush's release of the total: the frames below it are written.
      const int64_t t = recTotal.load(std::memory_order_acquire);
      // Frames more than a ring behind the writer's claim are gone (the reader fell behind):
      // take the oldest the ring still holds. Relaxed: the claim was stored before the total just
      // acquired, so it is at least t; a claim that is already stale only skips less here, and the
      // check after the copy catches what that misses.
      skipTo(recClaim.load(std::memory_order_relaxed) - recFrames);
      int64_t gl = gapLen.load(std::memory_order_acquire);
      // A gap whose place was skipped over (the reader fell behind) still goes in here, so what
      // follows stays in time.
      if (gl > 0 && gapAt.load(std::memory_order_relaxed) <= p) {
        // Clears only the gap taken here: one the capture thread set meanwhile stays for the next
        // pass. Relaxed is enough: nothing is published through the cleared slot.
        int64_t taken = gl;
        gapLen.compare_exchange_strong(taken, 0, std::memory_order_relaxed);
        left.insert(left.end(), size_t(gl), 0.0f);
        if (stereo) right.insert(right.end(), size_t(gl), 0.0f);
        gl = 0;
      }
      if (p >= t) return;
      int64_t end = std::min(t, p + recPiece);
      // A piece stops where a silence is due, so the silence goes in before that frame.
      if (gl > 0) {
        // Relaxed: the acquire of the length above orders it.
        const int64_t at = gapAt.load(std::memory_order_relaxed);
        if (at > p && at < end) end = at;
      }
      if (st.recReadHook) st.recReadHook();
      const size_t base = left.size();
      for (int64_t k = p; k < end; k++) {
        float* f = ring + 2 * (k % recFrames);
        left.push_back(ringGet(f[0]));
        if (stereo) right.push_back(ringGet(f[1]));
      }
      // The acquire fence keeps the sample loads above before the claim load below. When one of
      // them saw a sample of a block that laps this piece, the writer's release fence (after its
      // claim, before its first sample) pairs with this fence, so the claim read here covers that
      // block; a lap that no load saw left the copy intact. The claim, not the total, because
      // the block being written overwrites slots before the total shows it.
      std::atomic_thread_fence(std::memory_order_acquire);
      const int64_t lost = recClaim.load(std::memory_order_relaxed) - recFrames;
      if (lost > p) {
        // The copies of frames below `lost` may be newer frames: drop them and go on from the
        // oldest frame that is surely intact, as when the reader falls behind.
        const auto bad = std::ptrdiff_t(std::min(lost, end) - p);
        left.erase(left.begin() + std::ptrdiff_t(base), left.begin() + std::ptrdiff_t(base) + bad);
        if (stereo)
          right.erase(right.begin() + std::ptrdiff_t(base),
                      right.begin() + std::ptrdiff_t(base) + bad);
      }
      p = end;
      skipTo(lost);
    }
  }

  void skipTo(int64_t q) {
    if (q > p) p = q;
  }
};

}  // namespace

void micReset() { micSet.store(false, std::memory_order_release); }

void inSetup(int ch, double rate, double lat) {
  if (!monRing.load(std::memory_order_acquire)) {
    // Made once and kept for the rest of the program: readers may hold the pointer at any time.
    monRing.store(new float[ringFloats](), std::memory_order_release);
    recRing.store(new float[ringFloats](), std::memory_order_release);
  }
  inWidth.store(std::clamp(ch, 1, 32), std::memory_order_relaxed);
  inRate.store(rate, std::memory_order_relaxed);
  inLatency.store(lat, std::memory_order_relaxed);
  inBlock.store(0, std::memory_order_relaxed);
  // Release: a reader that sees the new generation sees the width and rate above.
  inGen.fetch_add(1, std::memory_order_release);
}

void inPush(const float* block, int n, int c, double at) {
  float* mon = monRing.load(std::memory_order_acquire);
  if (n <= 0 || !mon || !block || c <= 0) return;
  inBlock.store(n, std::memory_order_relaxed);
  const int w = inWidth.load(std::memory_order_relaxed);
  const int k = std::min(w, c);
  // Single writer: the totals are only ever written by this thread.
  const int64_t m = monTotal.load(std::memory_order_relaxed);
  for (int i = 0; i < n; i++) {
    float* d = mon + size_t(w) * size_t((m + i) % monFrames);
    const float* s = block + size_t(i) * size_t(c);
    for (int j = 0; j < k; j++) d[j] = s[j];
  }
  monTotal.store(m + n, std::memory_order_release);
  if (!recArmed.load(std::memory_order_acquire)) return;
  float* rec = recRing.load(std::memory_order_relaxed);
  const int64_t e = recTotal.load(std::memory_order_relaxed);
  const double now = at >= 0 ? at : acAt(wallNs());
  const int gen = inGen.load(std::memory_order_acquire);
  if (gen != recGen.load(std::memory_order_relaxed)) {
    const double r = inRate.load(std::memory_order_relaxed);
    if (recStarted.load(std::memory_order_relaxed) && r > 0) {
      const double last = recLastT.load(std::memory_order_relaxed);
      const int64_t gap = std::llround((now - n / r - last) * r);
      if (gap > 0) {
        gapAt.store(e, std::memory_order_relaxed);
        // Release: the reader that sees the length sees where it goes.
        gapLen.store(std::min<int64_t>(int64_t(std::floor(600 * r)), gap), std::memory_order_release);
      }
    }
    recGen.store(gen, std::memory_order_relaxed);
  }
  recLastT.store(now, std::memory_order_relaxed);
  if (!recStarted.load(std::memory_order_relaxed)) {
    recStarted.store(1, std::memory_order_relaxed);
    micMark(n, now);
  }
  const int l = recL.load(std::memory_order_relaxed), r = recR.load(std::memory_order_relaxed);
  // Claim the block before its first sample lands, so a reader that copied a slot the block
  // overwrites learns of it. The release fence orders this relaxed claim before every sample store
  // below; it pairs with the reader's acquire fence after its copy (see recReader::read).
  recClaim.store(e + n, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (int i = 0; i < n; i++) {
    const float* s = block + size_t(i) * size_t(c);
    const float lv = l >= 0 && l < c ? s[l] : 0.0f;
    const float rv = r >= 0 && r < c ? s[r] : lv;
    float* d = rec + 2 * size_t((e + i) % recFrames);
    ringPut(d[0], lv);
    ringPut(d[1], rv);
  }
  // Release: a reader that acquires the total sees the samples below it (and the claim).
  recTotal.store(e + n, std::memory_order_release);
}

int inChans() {
  int nin = 0;
  if (asioInputs(&nin)) return nin;
  if (inCur) return inCur->ch;
  std::string dev = base::settings ? base::settings->Str("inDevice").first : "";
  if ((dev.empty() || dev == "default") && inDefN > 0) return std::min(inDefN, 32);
  for (auto& d : inDevs)
    if (d.id == dev && d.ch > 0) return std::min(d.ch, 32);
  return 2;
}

std::pair<int, int> inPick(const std::string& chans, int n) {
  size_t slash = chans.find('/');
  if (slash != std::string::npos) {
    int a = toInt(chans.substr(0, slash)), b = toInt(chans.substr(slash + 1));
    if (a > 0) {
      if (b > 0 && b <= n) return {a - 1, b - 1};
      if (a <= n) return {a - 1, -1};
    }
    return {0, -1};
  }
  int a = toInt(chans);
  if (a > 0 && a <= n) return {a - 1, -1};
  return {0, -1};
}

std::string inLabel(const std::string& chans) {
  std::string s = chans.empty() ? "1" : chans;
  return (s.find('/') == std::string::npos ? "mono " : "stereo ") + s;
}

std::string inLabelAt(const std::string& chans) {
  auto [l, r] = inPick(chans, inChans());
  std::vector<std::string> names = asioInNames();
  std::string name;
  if (l >= 0 && size_t(l) < names.size()) name = names[size_t(l)];
  if (name.empty()) return inLabel(chans);
  if (chans.find('/') != std::string::npos && r >= 0 && size_t(r) < names.size() &&
      !names[size_t(r)].empty())
    name += " + " + names[size_t(r)];
  return inLabel(chans) + " \u00b7 " + name;
}

std::vector<std::string> inOpts(int n) {
  std::vector<std::string> o;
  for (int i = 1; i <= n; i++) o.push_back(std::to_string(i));
  for (int k = 1; k + 1 <= n; k += 2) o.push_back(std::to_string(k) + "/" + std::to_string(k + 1));
  return o;
}

void inLoad(std::string& inCh, std::string& mon, const base::Obj& saved) {
  auto [i, oki] = saved.Str("input");
  auto [m, okm] = saved.Str("monitor");
  inCh = oki ? i : "";
  mon = okm ? m : "";
}

void inRestore(const base::Obj& snap) {
  auto [io, ok] = snap.Arr("io");
  if (!ok) return;
  static const base::Obj none;
  for (size_t i = 0; i < io->size() && i < song::tracks.size(); i++) {
    if (!song::tracks[i]) continue;
    const base::Obj* rec = (*io)[i].obj();
    inLoad(song::tracks[i]->inCh, song::tracks[i]->mon, rec ? *rec : none);
  }
}

void inCloseCur() {
  if (!inCur) return;
  auto c = inCur;
  inCur = nullptr;
  if (c->close) c->close();
  rebuildDialog();
}

void inSync() {
  if (asioInputs()) {
    inCloseCur();
    return;
  }
  const std::string dev = inDevice();
  const bool needed =
      inRec || (inMonNeeded && !exportMute.load(std::memory_order_relaxed) && inMonNeeded());
  if (inCur && (!needed || inCurDev != dev)) inCloseCur();
  if (!needed || inCur) return;
  if (inTicks < inRetryAt) return;
  const int frames = outWant().frames;
  auto [s, err] = tryOpen(dev, frames);
  bool fb = false;
  if (!s && dev != "default") {
    auto r = tryOpen("default", frames);
    s = r.first;
    err = r.second;
    fb = true;
  }
  if (fb && !inNoted) base::notice("input device not found. using the system default");
  inNoted = fb;
  inErr.clear();
  if (!s) {
    inErr = err;
    inRetryAt = inTicks + 20;
    return;
  }
  inCur = s;
  inCurDev = dev;
  rebuildDialog();
}

void inApply() {
  if (inCur && inCurDev != inDevice()) {
    inCloseCur();
    inNoted = false;
  }
  inRetryAt = 0;
  inSync();
}

void inScan() {
  inDefN = inDefCh();
  std::vector<inDev> l = inDevices();
  bool same = l.size() == inDevs.size();
  for (size_t i = 0; same && i < l.size(); i++)
    same = l[i].id == inDevs[i].id && l[i].name == inDevs[i].name && l[i].ch == inDevs[i].ch;
  if (same) return;
  inDevs = std::move(l);
  rebuildDialog();
}

void inTick() {
  inTicks++;
  if (inTicks % 10 == 0 && inCur && inCur->dead && inCur->dead()) inCloseCur();
  if (inMonTick) inMonTick();
  inSync();
  if (audioPage()) {
    if (pageRun % 10 == 0) inScan();
    pageRun++;
    std::string line = inLine();
    if (line != lastLine) {
      lastLine = line;
      rebuildDialog();
    }
  } else {
    pageRun = 0;
  }
}

void inInit() {
  asioBoot();
  std::string dev = base::settings ? base::settings->Str("inDevice").first : "";
  if (!dev.empty() && dev != "default") {
    inScan();
    bool found = false;
    for (auto& d : inDevs)
      if (d.id == dev) found = true;
    if (!found) {
      inNoted = true;
      base::notice("input device not found. using the system default");
    }
  }
  ui::setIntervalQuiet(inTick, 100);
}

std::string inLine() {
  std::string mon = inMonLine ? inMonLine() : "";
  char b[256];
  int nin = 0;
  if (asioInputs(&nin)) {
    std::snprintf(b, sizeof b, "jack \u00b7 %d inputs \u00b7 %s hz \u00b7 in %d ms", nin,
                  numText(inRate.load(std::memory_order_relaxed)).c_str(),
                  int(std::lround(inLatency.load(std::memory_order_relaxed) * 1000)));
    return b + mon;
  }
  if (inCur) {
    const double ms = (inLatency.load(std::memory_order_relaxed) + inCur->frames / inCur->rate) * 1000;
    std::snprintf(b, sizeof b, "%s \u00b7 %d inputs \u00b7 %s hz \u00b7 in %d ms",
                  inCur->driver.c_str(), inCur->ch, numText(inCur->rate).c_str(),
                  int(std::lround(ms)));
    return b + mon;
  }
  return inErr.empty() ? "closed until a channel records or monitors" : inErr;
}

void audioQuit() {
  outEnded = true;
  inCloseCur();
  // Every output is closed, not only a jack client: an output thread left running would render
  // from a context that the exit's clean-up is taking apart.
  if (outCur) {
    auto c = outCur;
    if (!(c->busy && c->busy())) {
      outCur = nullptr;
      if (c->close) c->close();
      outUnpull();
    }
  }
  // The sdl player ends for good here (an output still busy kept it open), before the exit frees
  // the buffer and the context it renders from.
  sdlQuit();
}

std::pair<recStop, std::string> inRecStart(const std::string& chans) {
  if (inRec) return {nullptr, "the input is recording"};
  inRec = true;
  inRetryAt = 0;
  inSync();
  if (!inCur && !asioInputs()) {
    inRec = false;
    return {nullptr, "no input"};
  }
  auto [l, r] = inPick(chans, inChans());
  recL.store(l, std::memory_order_relaxed);
  recR.store(r, std::memory_order_relaxed);
  auto rd = std::make_shared<recReader>();
  rd->rate = inRate.load(std::memory_order_relaxed);
  rd->stereo = r >= 0;
  rd->p = recTotal.load(std::memory_order_acquire);
  recStarted.store(0, std::memory_order_relaxed);
  gapLen.store(0, std::memory_order_relaxed);
  recGen.store(inGen.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Release: the input thread that sees the arm flag sees the pair and the reset state above.
  recArmed.store(1, std::memory_order_release);
  rd->drain = std::thread([rd] {
    std::unique_lock<std::mutex> g(rd->stopMu);
    while (!rd->stop) {
      g.unlock();
      rd->read();
      g.lock();
      rd->stopCv.wait_for(g, std::chrono::milliseconds(10), [&] { return rd->stop; });
    }
  });
  recStop stop = [rd]() -> recTake {
    recTake t;
    if (rd->done) return t;
    rd->done = true;
    recArmed.store(0, std::memory_order_release);
    {
      std::lock_guard<std::mutex> g(rd->stopMu);
      rd->stop = true;
    }
    rd->stopCv.notify_all();
    if (rd->drain.joinable()) rd->drain.join();
    rd->read();
    inRec = false;
    inSync();
    std::lock_guard<std::mutex> g(rd->mu);
    t.ch.push_back(std::move(rd->left));
    if (rd->stereo) t.ch.push_back(std::move(rd->right));
    t.rate = rd->rate;
    return t;
  };
  return {stop, ""};
}

std::pair<recStop, std::string> micStart() {
  auto started = inRecStart("");
  if (!started.first) return {nullptr, started.second};
  recStop mono = [stop = started.first]() {
    recTake t = stop();
    if (t.ch.size() > 1) t.ch.resize(1);
    return t;
  };
  return {mono, ""};
}

}  // namespace audio

// ---------------------------------------------------------------------------------------------
// Input monitoring

namespace audio {

monReader monR;
base::Seam<bool(const song::Track&)> monRecording{"record", "audio.monRecording"};

namespace {

// Taken by whichever monitor processor of a quantum comes first; the others wait only while it
// copies one quantum out of the ring (bounded work on another audio thread, never the main
// thread), so a short spin is all they ever do.
std::atomic_flag monLock = ATOMIC_FLAG_INIT;

struct monProc final : wa::Proc {
  std::atomic<bool> on{false};
  std::atomic<int> a{0}, b{-1};
  double sr = 48000;

  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double time) override {
    // Relaxed: each is a lone switch or index that the main thread sets; a quantum late is fine.
    if (!on.load(std::memory_order_relaxed) || exportMute.load(std::memory_order_relaxed)) return;
    while (monLock.test_and_set(std::memory_order_acquire)) {
    }
    if (time != monR.q) {
      monR.q = time;
      monR.have = monR.read(sr, !asioInputs());
    }
    if (monR.have && out.size() > 0 && out[0].n > 0) {
      int l = a.load(std::memory_order_relaxed), r = b.load(std::memory_order_relaxed);
      if (l >= 0 && l < monR.ch) {
        const float* L = monR.buf[l];
        const float* R = r >= 0 && r < monR.ch ? monR.buf[r] : L;
        std::copy(L, L + wa::Quantum, out[0][0]);
        if (out[0].n > 1) std::copy(R, R + wa::Quantum, out[0][1]);
      }
    }
    monLock.clear(std::memory_order_release);
  }
};

struct monNode {
  std::weak_ptr<song::Track> t;
  std::shared_ptr<monProc> p;
  wa::ProcessorP n;
  wa::NodeP dst;
  wa::ContextP ac;
};
std::unordered_map<const song::Track*, monNode> monNodes;

}  // namespace

int monReader::need(double ratio) const { return ratio == 1 ? 128 : int(std::floor(127 * ratio + frac)) + 2; }

int monReader::hold(double ratio, bool capture) const {
  return pad + need(ratio) + (capture ? inBlock.load(std::memory_order_relaxed) : 0);
}

bool monReader::read(double graphRate, bool capture) {
  float* ring = monRing.load(std::memory_order_acquire);
  if (!ring) return false;
  const int g = inGen.load(std::memory_order_acquire);
  if (g != gen) {
    gen = g;
    ch = std::clamp(inWidth.load(std::memory_order_relaxed), 1, 32);
    pos = monTotal.load(std::memory_order_acquire);
    frac = 0;
    prime = true;
    pad = 0;
    ok = 0;
  }
  // The writer's total first: only frames before it are read.
  const int64_t w = monTotal.load(std::memory_order_acquire);
  const double rate = inRate.load(std::memory_order_relaxed);
  if (!(graphRate > 0) || !(rate > 0)) return false;
  const double ratio = rate / graphRate;
  const int nd = need(ratio);
  const int64_t hd = hold(ratio, capture);
  const int64_t block = inBlock.load(std::memory_order_relaxed);
  int64_t avail = w - pos;
  if (uint64_t(avail) > 8192 || avail > hd + 2 * block + 512) {
    if (w < hd) return false;
    pos = w - hd;
    frac = 0;
    avail = hd;
  }
  if (prime) {
    if (avail < hd) return false;
    prime = false;
  }
  if (avail < nd) {
    prime = true;
    ok = 0;
    pad = std::min(pad + 128, 4096);
    return false;
  }
  if (++ok > int(std::floor(10 * graphRate / 128))) {
    ok = 0;
    pad = std::max(pad - 128, 0);
  }
  const int wd = std::clamp(inWidth.load(std::memory_order_relaxed), 1, 32);
  const int c = std::min(ch, wd);
  auto at = [&](int64_t f, int j) { return ring[size_t(wd) * size_t(f % monFrames) + size_t(j)]; };
  if (ratio == 1) {
    for (int i = 0; i < 128; i++)
      for (int j = 0; j < c; j++) buf[j][i] = at(pos + i, j);
    pos += 128;
  } else {
    for (int i = 0; i < 128; i++) {
      double p = frac + i * ratio;
      double fl = std::floor(p);
      int64_t k = pos + int64_t(fl);
      double t = p - fl;
      for (int j = 0; j < c; j++) {
        double x0 = at(k, j), x1 = at(k + 1, j);
        buf[j][i] = float(x0 + t * (x1 - x0));
      }
    }
    double q = 128 * ratio + frac;
    double fl = std::floor(q);
    pos += int64_t(fl);
    frac = q - fl;
  }
  fill.store(0.995 * fill.load(std::memory_order_relaxed) + 0.005 * double(avail), std::memory_order_relaxed);
  return true;
}

bool monNow(const song::Track& t) {
  if (!t.audio || exportMute.load(std::memory_order_relaxed)) return false;
  if (t.mon == "in") return true;
  return t.mon == "auto" && monRecording && monRecording(t);
}

bool monNeeded() {
  for (auto& t : song::tracks)
    if (t && monNow(*t)) return true;
  return false;
}

size_t monCount() { return monNodes.size(); }

void monDrop(const song::Track* t) {
  auto it = monNodes.find(t);
  if (it == monNodes.end()) return;
  monNode& m = it->second;
  m.p->on.store(false, std::memory_order_relaxed);
  if (m.n) m.n->Disconnect();
  if (m.ac) {
    m.ac->Drop(m.p.get());
    m.ac->ForgetOwner(m.p.get());
  }
  monNodes.erase(it);
}

void monTick() {
  int n = -1;
  for (auto& tp : song::tracks) {
    if (!tp) continue;
    song::Track& t = *tp;
    bool want = monNow(t);
    auto it = monNodes.find(&t);
    if (it != monNodes.end() && it->second.t.lock() != tp) {
      // A record that took the address of a removed channel.
      monDrop(&t);
      it = monNodes.end();
    }
    if (it == monNodes.end() && !want) continue;
    if (n < 0) n = inChans();
    if (it == monNodes.end()) {
      if (!song::ac) continue;
      monNode m;
      m.t = tp;
      m.ac = song::ac;
      m.p = std::make_shared<monProc>();
      m.p->sr = song::ac->SampleRate;
      song::ac->Begin(m.p.get());
      m.n = song::ac->CreateProcessor(m.p, 0, {2});
      song::ac->End();
      it = monNodes.emplace(&t, std::move(m)).first;
    }
    monNode& m = it->second;
    if (m.dst != t.in) {
      if (m.dst) m.n->Disconnect(m.dst);
      m.dst = t.in;
      if (t.in) m.n->Connect(t.in);
    }
    auto [l, r] = inPick(t.inCh.empty() ? "1" : t.inCh, n);
    m.p->a.store(l, std::memory_order_relaxed);
    m.p->b.store(r, std::memory_order_relaxed);
    m.p->on.store(want, std::memory_order_relaxed);
  }
  if (monNodes.empty()) return;
  std::vector<const song::Track*> gone;
  for (auto& [k, m] : monNodes) {
    auto tp = m.t.lock();
    if (!tp || song::indexOf(tp.get()) < 0) gone.push_back(k);
  }
  for (auto* k : gone) monDrop(k);
}

std::string monLine() {
  for (auto& t : song::tracks) {
    if (!t || !monNow(*t)) continue;
    const double rate = inRate.load(std::memory_order_relaxed);
    if ((!inCur && !asioInputs()) || !(rate > 0)) return "";
    double d = song::ac && song::ac->SampleRate > 0 ? song::pdcTotal / song::ac->SampleRate : 0;
    double s = d + outNow.delay + (inBlock.load(std::memory_order_relaxed) + monR.fill.load(std::memory_order_relaxed)) / rate +
               inLatency.load(std::memory_order_relaxed);
    return " · round trip " + std::to_string(int(std::lround(s * 1000))) + " ms";
  }
  return "";
}

}  // namespace audio

// ---------------------------------------------------------------------------------------------
// The channel input bar

namespace audio {

std::vector<song::menuRow> inRows(const song::Track& t) {
  std::vector<song::menuRow> rows{{"input", "", "", true}};
  std::string cur = t.inCh.empty() ? "1" : t.inCh;
  for (auto& spec : inOpts(inChans())) {
    song::menuRow r{inLabelAt(spec), spec};
    r.on = spec == cur;
    rows.push_back(r);
  }
  return rows;
}

std::vector<song::menuRow> monRows(const song::Track& t) {
  std::vector<song::menuRow> rows{{"monitor", "", "", true}};
  const std::pair<const char*, const char*> items[] = {{"off", "off"}, {"auto, while recording", "auto"}, {"in, always", "in"}};
  for (auto& [label, act] : items) {
    song::menuRow r{label, act};
    r.on = t.mon == act || (std::string(act) == "off" && t.mon.empty());
    rows.push_back(r);
  }
  return rows;
}

void inChoose(song::Track& t, const std::string& spec) {
  std::string v = spec == "1" ? "" : spec;
  if (v == t.inCh) return;
  t.inCh = v;
  base::changeMark = true;
  monTick();
}

void monChoose(song::Track& t, const std::string& mode) {
  std::string v = mode == "off" ? "" : mode;
  if (v == t.mon) return;
  t.mon = v;
  base::changeMark = true;
  monTick();
  inSync();
}

void audInBar(ui::Dev& d, song::Track& t) {
  const ui::Font f{false, 11, 0, false};
  std::weak_ptr<song::Track> w = t.weak_from_this();
  auto menuUnder = [](ui::Btn& b, std::vector<song::menuRow> rows, std::function<void(const std::string&)> act) {
    if (song::hooks.openRows) song::hooks.openRows(rows, b.ax, b.ay + b.R.H * b.ak + 4, std::move(act));
  };
  auto in = ui::tb(d.bar, "", f, [w, menuUnder](ui::Btn& b) {
    auto tp = w.lock();
    if (!tp) return;
    if (!inCur && !asioInputs()) inScan();
    menuUnder(b, inRows(*tp), [w](const std::string& spec) {
      if (auto t2 = w.lock()) inChoose(*t2, spec);
    });
  });
  in->Fn = [w] {
    auto tp = w.lock();
    return "in " + (tp && !tp->inCh.empty() ? tp->inCh : std::string("1"));
  };
  in->HoverLine = true;
  in->Title = "the input channel this channel records from";
  auto mon = ui::tb(d.bar, "", f, [w, menuUnder](ui::Btn& b) {
    auto tp = w.lock();
    if (!tp) return;
    menuUnder(b, monRows(*tp), [w](const std::string& mode) {
      if (auto t2 = w.lock()) monChoose(*t2, mode);
    });
  });
  mon->Fn = [w] {
    auto tp = w.lock();
    std::string m = tp ? tp->mon : "";
    return m == "in" ? "monitor in" : m == "auto" ? "monitor auto" : "monitor off";
  };
  mon->HoverLine = true;
  mon->Title = "hear the input through this channel and its effects. auto hears it while the channel records";
  d.items.push_back(in);
  d.items.push_back(mon);
}

}  // namespace audio
