// Waveform colours from each buffer's low, middle and high energy, their cache, the background
// analyses that fill it and the progress panel shown while they run.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "aclip/aclip.h"
#include "song/bars.h"
#include "base/jobs.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace aclip {

namespace {

using colorsP = std::shared_ptr<const std::vector<std::string>>;

struct entry {
  std::weak_ptr<wa::AudioBuffer> b;
  // The list is shared and const, so a caller may keep its pointer after the lock is released,
  // even when the entry is swept or replaced.
  colorsP c;
};

// Keyed by the buffer's process id and holding it weakly: a freed buffer's entry is dropped on
// the next store and can never serve a new buffer.
struct waveT {
  std::mutex lock;
  std::unordered_map<uint64_t, entry> cache;
  // Ids that waveColors has handed to a thread. They are tested and set under the same lock as the
  // cache look-up, so repeated paints start one analysis per buffer, not one per paint.
  std::unordered_set<uint64_t> pending;
};
waveT& wave() {
  static waveT w;
  return w;
}

// At most `anaSlots` analyses at once; a task waits for a place off the main thread.
struct slotsT {
  std::mutex m;
  std::condition_variable cv;
  // Below 0 means not sized yet; the first take() counts the cores.
  int free = -1;
  void take() {
    std::unique_lock l(m);
    if (free < 0) {
      unsigned n = std::thread::hardware_concurrency();
      // Leaves one hardware thread for the rest of the program: 8 give 7 places, while 1, 2 or an
      // unknown count (0) give 1.
      free = n < 3 ? 1 : int(n) - 1;
    }
    cv.wait(l, [this] { return free > 0; });
    free--;
  }
  void give() {
    {
      std::lock_guard l(m);
      free++;
    }
    // Notified after the lock is dropped, so the woken thread does not at once block on it.
    cv.notify_one();
  }
};
slotsT anaSlots;

struct anaT {
  // Plain ints without a lock: an analysis thread does not touch them but posts anaDone to the
  // main thread.
  int jobs = 0, done = 0;
  int64_t units = 0;
  std::atomic<int64_t> unitsDone{0};  // relaxed: a progress count, read only for display
  double start = 0, end = 0;
  std::mutex fileLock;  // the file name is replaced whole by the loading task
  std::string file;
  ui::ElP panel;
  // True while a panelTick timer is outstanding, so anaAdd does not start a second chain of
  // timers.
  bool ticking = false;
  // The palette a loading task colours with, taken on the main thread at its registration.
  std::mutex palLock;
  wavePal pal;
};
anaT ana;

// The caller holds w.lock. Erasing yields the next valid iterator, so the walk goes on past a
// dropped entry.
void sweep(waveT& w) {
  for (auto it = w.cache.begin(); it != w.cache.end();)
    it = it->second.b.expired() ? w.cache.erase(it) : std::next(it);
}

void store(waveT& w, const wa::BufferP& b, colorsP c) {
  sweep(w);
  w.cache[b->Id] = {b, std::move(c)};
}

rgb toRgb(const std::string& s) {
  ui::rgba c = ui::parseColor(s);
  return {c.r, c.g, c.b, c.a};
}

double secsNow() { return ui::now() / 1000; }

void panelTick();

void placePanel() {
  if (!ana.panel || !ui::ui.window) return;
  const ui::Rect& win = ui::ui.window->R;
  // Centres the panel on whole pixels: in a window 1001 wide, 270.5 becomes x = 271.
  ana.panel->R = {std::floor((win.W - 460) * 0.5 + 0.5), std::floor((win.H - 148) * 0.5 + 0.5), 460, 148};
}

// Runs every 100 ms by re-arming itself. The flag is cleared first, so both early returns leave it
// false and the next anaAdd can start the chain again.
void panelTick() {
  ana.ticking = false;
  if (!ana.panel) return;
  // The finished panel stays for 1.2 s. A job added in that time starts a new batch, so this test
  // fails and the same chain carries on.
  if (ana.done >= ana.jobs && secsNow() - ana.end > 1.2) {
    ana.panel->Hidden = true;
    ana.panel->R = {};
    return;
  }
  ana.panel->Hidden = false;
  placePanel();
  ana.ticking = true;
  ui::setTimeout(panelTick, 100);
}

}  // namespace

// NaN is replaced first because clamp would let it through. 0.5 gives 127.5, rounded to 128, so
// "80".
std::string hexByte(double x) {
  if (std::isnan(x)) x = 0;
  int v = int(std::lround(std::clamp(x, 0.0, 1.0) * 255));
  char s[3];
  std::snprintf(s, sizeof s, "%02x", v);
  return s;
}

// Minutes are not folded into hours: 75.4 gives "1:15" and 3600 gives "60:00". The cap keeps
// llround within 64 bits.
std::string anaClock(double secs) {
  if (!std::isfinite(secs) || secs < 0) secs = 0;
  int64_t t = std::llround(std::min(secs, 1e12));
  char s[32];
  std::snprintf(s, sizeof s, "%lld:%02lld", (long long)(t / 60), (long long)(t % 60));
  return s;
}

// One pass over the channels' average splits it with two one-pole low-passes and sums each band's
// energy in 512 equal slices. Each slice then mixes the three band colours by weighted energy. The
// units are this buffer's share of the progress total and should match what was given to anaAdd.
std::vector<std::string> computeWaveColors(const wa::AudioBuffer& b, const std::string& fallback, int64_t units,
                                           const rgb& low, const rgb& mid, const rgb& high) {
  // Slices with no energy keep the fallback: silence, or the gaps when there are fewer than 512
  // samples.
  std::vector<std::string> out(512, fallback);
  if (b.Ch.empty()) return out;
  const double rate = b.SampleRate > 0 ? b.SampleRate : 44100;
  // One-pole coefficients for 250 and 2500 Hz; at 44100 Hz they are about 0.035 and 0.30.
  const double aLow = 1 - std::exp(-2 * M_PI * 250 / rate), aHigh = 1 - std::exp(-2 * M_PI * 2500 / rate);
  const int64_t N = int64_t(b.Ch[0].size());
  const double nch = double(b.Ch.size());
  std::vector<std::array<double, 3>> bins(512, {0, 0, 0});
  double lp250 = 0, lp2500 = 0;
  for (int64_t i = 0; i < N; i++) {
    double x = 0;
    for (const auto& ch : b.Ch)
      if (int64_t(ch.size()) > i) x += ch[size_t(i)];
    x /= nch;
    // A damaged sample counts as silence rather than spreading NaN through the filters.
    if (!std::isfinite(x)) x = 0;
    lp2500 += (x - lp2500) * aHigh;
    lp250 += (x - lp250) * aLow;
    // The three bands add up to x again, so no part of the signal is left out or counted twice.
    const double lo = lp250, mi = lp2500 - lp250, hi = x - lp2500;
    // Multiplying before dividing spreads the samples evenly and keeps the index below 512: with N
    // = 1024, samples 0 and 1 fall in slice 0 and sample 1023 in slice 511.
    auto& bin = bins[size_t(i * 512 / N)];
    bin[0] += lo * lo;
    bin[1] += mi * mi;
    bin[2] += hi * hi;
    // 64-bit: units of a long file times 65536 do not fit in 32 bits.
    if (i % 65536 == 65535) ana.unitsDone.fetch_add(units * 65536 / N, std::memory_order_relaxed);
  }
  if (N > 0) ana.unitsDone.fetch_add(units * (N % 65536) / N, std::memory_order_relaxed);
  // The weights are squared along with the amplitude below, so in energy they count as 1, 3.24 and
  // 16. They lift the upper bands against the low one.
  const double wt[3] = {1, 1.8, 4};
  const rgb* band[3] = {&low, &mid, &high};
  for (size_t k = 0; k < 512; k++) {
    double e[3], S = 0;
    for (int j = 0; j < 3; j++) {
      double v = std::sqrt(bins[k][size_t(j)]) * wt[j];
      e[j] = v * v;
      S += e[j];
    }
    if (!(S > 0)) continue;
    double r = 0, g = 0, bl = 0;
    for (int j = 0; j < 3; j++) {
      r += e[j] * band[j]->r;
      g += e[j] * band[j]->g;
      bl += e[j] * band[j]->b;
    }
    r /= S, g /= S, bl /= S;
    // Scales the strongest channel to full, so a quiet slice is as bright as a loud one and only
    // the mix shows: 0.2, 0.1, 0.4 becomes 0.5, 0.25, 1, or "#8040ff".
    double m = std::max({r, g, bl});
    if (m > 0) r /= m, g /= m, bl /= m;
    out[k] = "#" + hexByte(r) + hexByte(g) + hexByte(bl);
  }
  return out;
}

wavePal wavePalette() { return {ui::pal[2], toRgb(ui::pal[3]), toRgb(ui::pal[1]), toRgb(ui::pal[0])}; }

// Never waits for an analysis: it returns the cached list, or null after starting one if none is
// running. Callers ask again on a later paint and use their fallback until then.
std::shared_ptr<const std::vector<std::string>> waveColors(const wa::BufferP& b) {
  if (!b || b->Ch.empty() || b->Ch[0].empty()) return nullptr;
  waveT& w = wave();
  {
    std::lock_guard l(w.lock);
    if (auto it = w.cache.find(b->Id); it != w.cache.end()) return it->second.c;
    if (w.pending.count(b->Id)) return nullptr;
    w.pending.insert(b->Id);
  }
  // Read here, on the calling thread, and copied into the task, so the analysis does not touch the
  // live palette.
  const wavePal p = wavePalette();
  const int64_t units = int64_t(b->Ch[0].size());
  anaAdd(double(units));
  // The thread is detached, so it holds its own reference to the buffer; the samples stay alive
  // until the colours are stored.
  std::thread([b, p, units] {
    anaSlots.take();
    auto c = std::make_shared<const std::vector<std::string>>(computeWaveColors(*b, p.fallback, units, p.low, p.mid, p.high));
    anaSlots.give();
    waveT& w = wave();
    {
      std::lock_guard l(w.lock);
      // Stored and unmarked under one lock; otherwise a caller could find the id in neither place
      // and start a second analysis.
      store(w, b, c);
      w.pending.erase(b->Id);
    }
    base::postMain(anaDone);
  }).detach();
  return nullptr;
}

// pos is a fraction of the buffer: 0.5 picks slice 256, and 1 gives 512, which is clamped to 511.
std::string waveColorAt(const wa::BufferP& b, const std::string& fallback, double pos) {
  auto c = waveColors(b);
  if (!c || c->empty()) return fallback;
  double k = std::isnan(pos) ? 0 : std::floor(std::clamp(pos, -1.0, 2.0) * 512);
  return (*c)[size_t(std::clamp(k, 0.0, 511.0))];
}

void waveColorsPut(const wa::BufferP& b, std::vector<std::string> colors) {
  if (!b) return;
  waveT& w = wave();
  std::lock_guard l(w.lock);
  store(w, b, std::make_shared<const std::vector<std::string>>(std::move(colors)));
  w.pending.erase(b->Id);
}

// Uses the palette copy that anaAdd took, so the job must be registered first. It advances the
// units but does not count the job as done.
void loadColors(const wa::BufferP& b, int64_t units) {
  if (!b || b->Ch.empty() || b->Ch[0].empty()) return;
  wavePal p;
  {
    std::lock_guard l(ana.palLock);
    p = ana.pal;
  }
  waveColorsPut(b, computeWaveColors(*b, p.fallback, units, p.low, p.mid, p.high));
}

void anaFileSet(const std::string& name) {
  std::lock_guard l(ana.fileLock);
  ana.file = name.size() > 40 ? name.substr(0, 40) + "..." : name;
}

void anaAdd(double units) {
  // Nothing is left running, so this job opens a new batch with fresh counts and clock. Otherwise
  // it joins the current batch, whose total grows.
  if (ana.done >= ana.jobs) {
    ana.jobs = ana.done = 0;
    ana.units = 0;
    ana.unitsDone.store(0, std::memory_order_relaxed);
    ana.start = secsNow();
    std::lock_guard l(ana.fileLock);
    ana.file.clear();
  }
  {
    wavePal p = wavePalette();
    std::lock_guard l(ana.palLock);
    ana.pal = std::move(p);
  }
  ana.jobs++;
  // A zero, negative or non-finite size counts as one unit, so the total stays above 0 for the
  // division in anaPaint. The cap fits in 64 bits.
  ana.units += units > 0 && std::isfinite(units) ? int64_t(std::min(units, 4e18)) : 1;
  // Without a root element the job is still counted; only the panel is left out.
  if (!ui::ui.top) return;
  if (!ana.panel) {
    ana.panel = ui::newEl("analyze");
    ana.panel->Scale = 1;
    ana.panel->None = true;
    ana.panel->Paint = [](ui::Ctx& c, ui::El& e) { anaPaint(c, e.R.W, e.R.H); };
  }
  if (ana.panel->Parent != ui::ui.top.get()) ui::ui.top->Add(ana.panel);
  ana.panel->Hidden = false;
  placePanel();
  if (!ana.ticking) panelTick();
}

void anaDone() {
  ana.done++;
  if (ana.done == ana.jobs) ana.end = secsNow();
}

anaView anaState() {
  anaView v;
  v.jobs = ana.jobs;
  v.done = ana.done;
  v.units = ana.units;
  v.unitsDone = ana.unitsDone.load(std::memory_order_relaxed);
  v.finished = ana.done >= ana.jobs;
  v.shown = ana.panel && !ana.panel->Hidden;
  std::lock_guard l(ana.fileLock);
  v.file = ana.file;
  return v;
}

void anaPaint(ui::Ctx& c, double w, double h) {
  const bool finished = ana.done >= ana.jobs;
  double frac = ana.units > 0 ? std::min(1.0, double(ana.unitsDone.load(std::memory_order_relaxed)) / double(ana.units)) : 0;
  if (finished) frac = 1;
  c.shade(0, 0, w, h);
  c.plate("bar", 0, 0, w, h, 8);
  const double x0 = 24, x1 = w - 24;
  c.Font = ui::Font{false, 14, 0};
  ui::kitText(c, finished ? "audio analyzed" : "analyzing audio...", ui::pal[6], x0, 20 + 14);
  ui::kitText(c, std::to_string(int(std::floor(frac * 100))) + "%", ui::pal[6], x1, 20 + 14, "right");
  c.box(ui::pal[4], "", x0, 56, w - 48, 6, 3);
  if (frac > 0) c.box(ui::pal[3], "", x0, 56, std::max(6.0, std::floor((w - 48) * frac + 0.5)), 6, 3);
  const double now = secsNow();
  const double elapsed = finished ? ana.end - ana.start : now - ana.start;
  std::string left = "0:00";
  // Estimates from the average speed so far: a quarter done after 10 s leaves 0.75 * 10 / 0.25 =
  // 30 s. In the first 3 % or 0.3 s that would jump about, so dots are shown.
  if (!finished) left = frac > 0.03 && elapsed > 0.3 ? anaClock((1 - frac) * elapsed / frac) : "...";
  c.Font = ui::Font{true, 11, 0.02};
  ui::kitText(c, std::to_string(ana.done) + " of " + std::to_string(ana.jobs) + " files", ui::pal[5], x0, 78 + 11);
  ui::kitText(c, anaClock(elapsed) + " elapsed   " + left + " left", ui::pal[5], x1, 78 + 11, "right");
  if (!finished) {
    std::string f;
    {
      std::lock_guard l(ana.fileLock);
      f = ana.file;
    }
    if (!f.empty()) {
      c.Font = ui::Font{false, 11, 0.02};
      ui::kitText(c, f, ui::pal[9], x0, 106 + 11);
    }
  }
  (void)h;
}

void waveReset() {
  waveT& w = wave();
  {
    std::lock_guard l(w.lock);
    // Pending ids stay, since their threads still run and each erases its own id on storing.
    w.cache.clear();
  }
  ana.jobs = ana.done = 0;
  ana.units = 0;
  ana.unitsDone.store(0, std::memory_order_relaxed);
}

// t is in seconds of the clip. It becomes beats (1.5 s at 120 bpm is 3), which aSrcAt maps to a
// source time, and then a fraction of the buffer.
std::string aHue(const Clip& c, const std::string& fallback, double t) {
  auto [found, s] = aSrcAt(c, t * song::safeBpm() / 60);
  if (!found || !c.audio || !(c.audio->Duration() > 0)) return fallback;
  return waveColorAt(c.audio, fallback, s / c.audio->Duration());
}

// -1 means past the end of the clip's span, which drawAudEdit takes as the sign to stop; 0 means
// nothing to show at this point.
double aPeak(const Clip& c, double t) {
  const double x = t * song::safeBpm() / 60;
  auto [s0, s1] = aSpan(c);
  if (x >= s1) return -1;
  auto [found, s] = aSrcAt(c, x);
  if (!found || c.peaks.empty() || !c.audio || !(c.audio->Duration() > 0)) return 0;
  double k = std::floor(s / c.audio->Duration() * double(c.peaks.size()));
  size_t i = size_t(std::clamp(std::isnan(k) ? 0.0 : k, 0.0, double(c.peaks.size() - 1)));
  return c.peaks[i] * fadeGain(c, song::aGet(c), x, s0, s1);
}

}  // namespace aclip
