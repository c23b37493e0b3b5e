// MIDI output: the ports, the time map from audio-clock time to send instants, the send queue
// and the scheduler thread with its note bookkeeping, panics and the idle closing of ports.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "audio/audio.h"
#include "media/export.h"
#include "midi/midi.h"
#include "song/song.h"
#include "ui/timers.h"

namespace midi {

outState& outRef() {
  // Never destroyed: the scheduler thread may still be sending while the program exits.
  static outState* s = new outState;
  return *s;
}
outState& out = outRef();

namespace {

constexpr int64_t IdleNs = 6'000'000'000;
constexpr int64_t StaleNs = 250'000'000;
constexpr int64_t JumpNs = 20'000'000;
constexpr int64_t FarNs = 3600'000'000'000;

// The wake signal of the scheduler: at most one pending.
struct Sched {
  std::mutex mu;
  std::condition_variable cv;
  bool wake = false, quit = false;
  std::thread* th = nullptr;
};
Sched& sched() {
  static Sched* s = new Sched;
  return *s;
}

void signal() {
  auto& s = sched();
  {
    std::lock_guard<std::mutex> l(s.mu);
    s.wake = true;
  }
  s.cv.notify_one();
}

// A time in ns as a double, made safe to convert: NaN and values beyond a century are taken
// to the nearest end instead of an undefined conversion.
int64_t nsOf(double x, int64_t fallback) {
  if (std::isnan(x)) return fallback;
  constexpr double Lim = 4e18;
  return int64_t(std::clamp(x, -Lim, Lim));
}

bool isSys(const moEv& e) { return e.n > 0 && e.b[0] >= 0xF0; }
int chOf(const moEv& e) { return e.b[0] & 0x0F; }

// Whether the message is sent; keeps the note counts (scheduler thread, under out.mu).
bool track(const moEv& e) {
  if (e.raw || e.n <= 2 || isSys(e)) return true;
  int st = e.b[0] & 0xF0;
  moKey k{e.port, chOf(e), e.b[1]};
  if (st == 0x90 && e.b[2] > 0) {
    out.sounded.insert({e.port, chOf(e)});
    out.held[k]++;
    return true;
  }
  if (st == 0x80 || st == 0x90) {
    auto it = out.held.find(k);
    if (it != out.held.end() && it->second > 1) {
      it->second--;
      return false;
    }
    if (it != out.held.end()) out.held.erase(it);
    return true;
  }
  return true;
}

// The system side: sends at once through the port's open handle, opening it on first use.
bool sendOS(const std::string& port, const uint8_t* b, size_t n) {
  Ports* p = ports();
  if (!p) return false;
  int h = 0;
  {
    std::lock_guard<std::mutex> l(out.osMu);
    auto it = out.open.find(port);
    if (it != out.open.end()) {
      h = it->second;
    } else {
      auto ix = out.idx.find(port);
      if (ix == out.idx.end()) return false;
      h = p->openOut(ix->second);
      if (h <= 0) return false;
      out.open[port] = h;
    }
  }
  return p->send(h, b, n);
}

void closeOS(const std::string& port) {
  int h = 0;
  {
    std::lock_guard<std::mutex> l(out.osMu);
    auto it = out.open.find(port);
    if (it == out.open.end()) return;
    h = it->second;
    out.open.erase(it);
  }
  if (Ports* p = ports()) p->closeOut(h);
}

std::vector<std::string> scanOS() {
  Ports* p = ports();
  if (!p || !p->ok()) return {};
  std::vector<std::string> names = p->scanOut();
  std::vector<int> gone;
  {
    std::lock_guard<std::mutex> l(out.osMu);
    out.idx.clear();
    for (size_t i = 0; i < names.size(); i++) out.idx[names[i]] = int(i);
    for (auto it = out.open.begin(); it != out.open.end();) {
      if (!out.idx.count(it->first)) {
        gone.push_back(it->second);
        it = out.open.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (int h : gone) p->closeOut(h);
  return names;
}

void runLoop() {
  // Real-time priority where the system allows it, so that clocks keep their spacing on a busy
  // machine; without it the thread runs at normal priority.
  sched_param sp{};
  sp.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO) + 10);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
  auto& s = sched();
  for (;;) {
    // The wait is counted from the pass's start: the next instant is slept to as an instant, not
    // as a wait begun after the sends, or each send's time (long on a busy machine) would make
    // the next message that much late.
    const int64_t now = moNow(), wait = moPass(now);
    const auto until =
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now + (wait < 0 ? FarNs : wait)));
    std::unique_lock<std::mutex> l(s.mu);
    if (s.quit) return;
    if (!s.wake) s.cv.wait_until(l, until, [&] { return s.wake || s.quit; });
    s.wake = false;
    if (s.quit) return;
  }
}

}  // namespace

int64_t moNow() {
  if (out.clock) return out.clock();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool moThreaded() { return sched().th != nullptr; }

std::vector<std::string> moPorts() {
  std::lock_guard<std::mutex> l(out.mu);
  return out.names;
}

uint64_t moPortsRev() {
  std::lock_guard<std::mutex> l(out.mu);
  return out.namesRev;
}

bool moHas(const std::string& name) {
  std::lock_guard<std::mutex> l(out.mu);
  return std::find(out.names.begin(), out.names.end(), name) != out.names.end();
}

void moUse(const std::string& port) {
  if (port.empty()) return;
  int64_t now = moNow();
  std::lock_guard<std::mutex> l(out.mu);
  if (out.on) out.used[port] = now;
}

int64_t moWall(double t) {
  const int64_t now = moNow();
  if (!(t > 0)) return now;
  const double rate = song::ac ? song::ac->SampleRate : 0;
  const double d = audio::outNow.delay + (rate > 0 ? song::pdcTotal / rate : 0) + out.offset;
  // One callback's pair; a store under way reads as no stamp (the next call has it).
  int64_t sn = 0;
  double st = 0;
  if (!audio::outStampRead(sn, st)) sn = 0;
  // Stopped or suspended audio: the context's own clock places the time from now.
  if (sn == 0 || now - sn > StaleNs) {
    const double cur = song::ac ? song::ac->CurrentTime() : 0;
    return nsOf(double(now) + 1e9 * (t - cur + d), now);
  }
  // Playing: each new stamp moves the map 5 % of the way to where it puts context time 0, so a
  // jittering callback barely moves a send; a stamp more than 20 ms off is a jump of the audio
  // (a render outside the callbacks, a restarted output) and is taken at once, where easing
  // towards it would send notes and clock that much early or late for seconds.
  if (sn != out.stampSeen) {
    out.stampSeen = sn;
    const double cand = double(sn) - 1e9 * st;
    if (out.baseOK && std::fabs(cand - out.base) <= double(JumpNs)) {
      out.base += 0.05 * (cand - out.base);
    } else {
      out.base = cand;
      out.baseOK = true;
    }
  }
  return nsOf(out.base + 1e9 * (t + d), now);
}

void moPush(moEv e) {
  bool first = false;
  {
    std::lock_guard<std::mutex> l(out.mu);
    e.seq = ++out.seq;
    out.used[e.port] = moNow();
    auto at = std::upper_bound(out.q.begin(), out.q.end(), e.wall,
                               [](int64_t w, const moEv& x) { return w < x.wall; });
    first = at == out.q.begin();
    out.q.insert(at, std::move(e));
  }
  if (first) signal();
}

void moQueue(const std::string& port, const std::vector<uint8_t>& b, double t) {
  if (port.empty() || b.empty() || b.size() > 3) return;
  {
    std::lock_guard<std::mutex> l(out.mu);
    if (!out.on) return;
  }
  moEv e;
  e.wall = moWall(t);
  e.port = port;
  std::copy(b.begin(), b.end(), e.b.begin());
  e.n = int(b.size());
  moPush(std::move(e));
}

void moRaw(const std::string& port, const std::vector<uint8_t>& b) {
  if (port.empty() || b.empty()) return;
  {
    std::lock_guard<std::mutex> l(out.mu);
    if (!out.on) return;
  }
  moEv e;
  e.wall = moNow();
  e.port = port;
  e.raw = true;
  if (b.size() <= 3) {
    std::copy(b.begin(), b.end(), e.b.begin());
    e.n = int(b.size());
  } else {
    e.x = b;
  }
  moPush(std::move(e));
}

int64_t moPass(int64_t now) {
  std::vector<moEv> send;
  int64_t wait = -1;
  {
    std::lock_guard<std::mutex> l(out.mu);
    auto end = std::upper_bound(out.q.begin(), out.q.end(), now, [](int64_t w, const moEv& x) { return w < x.wall; });
    for (auto it = out.q.begin(); it != end; ++it) {
      moEv& e = *it;
      bool repeat = !e.raw && e.n == 3 && (e.b[0] & 0xF0) == 0x90 && e.b[2] > 0 &&
                    out.held.count({e.port, chOf(e), e.b[1]}) && out.held[{e.port, chOf(e), e.b[1]}] > 0;
      if (!track(e)) continue;
      if (repeat) {
        moEv off;
        off.port = e.port;
        off.b = {uint8_t(0x80 | chOf(e)), e.b[1], 0};
        off.n = 3;
        send.push_back(std::move(off));
      }
      send.push_back(std::move(e));
    }
    out.q.erase(out.q.begin(), end);
    if (!out.q.empty()) wait = std::max<int64_t>(0, out.q.front().wall - now);
  }
  for (auto& e : send) {
    if (!e.x.empty())
      sendOS(e.port, e.x.data(), e.x.size());
    else
      sendOS(e.port, e.b.data(), size_t(e.n));
  }
  return wait;
}

void moFlush(int ms) {
  {
    std::lock_guard<std::mutex> l(out.mu);
    if (!out.on) return;
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (!moThreaded()) moPass(moNow());
    bool left = false;
    {
      std::lock_guard<std::mutex> l(out.mu);
      for (auto& e : out.q)
        if (e.raw) left = true;
    }
    if (!left || std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The last bytes still have to reach the driver.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void moDrop(const std::function<bool(const moEv&)>& keep) {
  std::lock_guard<std::mutex> l(out.mu);
  out.q.erase(std::remove_if(out.q.begin(), out.q.end(), [&](const moEv& e) { return !keep(e); }), out.q.end());
}

void moPanic(const std::string& port, int ch) {
  {
    std::lock_guard<std::mutex> l(out.mu);
    if (!out.on) return;
  }
  moDrop([&](const moEv& e) {
    if (e.raw || (!port.empty() && e.port != port) || e.x.size() || isSys(e) || e.n == 0) return true;
    if (ch >= 0 && chOf(e) != ch) return true;
    return false;
  });
  std::vector<moKey> keys;
  std::vector<moChan> chans;
  {
    std::lock_guard<std::mutex> l(out.mu);
    for (auto it = out.held.begin(); it != out.held.end();) {
      if (it->second >= 1 && (port.empty() || it->first.port == port) && (ch < 0 || it->first.ch == ch)) {
        keys.push_back(it->first);
        it = out.held.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& c : out.sounded)
      if ((port.empty() || c.port == port) && (ch < 0 || c.ch == ch)) chans.push_back(c);
    out.panicN++;
  }
  // The maps are ordered by port, channel and key already. The silencing goes out as raw
  // messages: a second panic right after this one (a stop, then each instrument's own panic)
  // would otherwise drop these note-offs from the queue after their counts were taken, and the
  // notes would hang.
  for (auto& k : keys) moRaw(k.port, {uint8_t(0x80 | k.ch), uint8_t(k.key), 0});
  for (auto& c : chans) moRaw(c.port, {uint8_t(0xB0 | c.ch), 123, 0});
}

void moStop() {
  clockHalt(song::isPlaying);
  moPanic("", -1);
}

uint64_t moEpoch() {
  std::lock_guard<std::mutex> l(out.mu);
  return out.panicN;
}

bool moLive() { return !media::exporting && ui::fixedNow < 0; }

bool moQueued(const std::string& port) {
  std::lock_guard<std::mutex> l(out.mu);
  for (auto& e : out.q)
    if (e.port == port) return true;
  return false;
}

void moScan() {
  std::vector<std::string> names = scanOS();
  std::vector<std::string> idle;
  bool changed = false;
  {
    std::lock_guard<std::mutex> l(out.mu);
    changed = names != out.names;
    if (changed) {
      out.names = names;
      out.namesRev++;
    }
    const int64_t now = moNow();
    for (auto it = out.used.begin(); it != out.used.end();) {
      bool queued = false;
      for (auto& e : out.q)
        if (e.port == it->first) queued = true;
      if (now - it->second > IdleNs && !queued) {
        idle.push_back(it->first);
        it = out.used.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& p : idle) closeOS(p);
  if (changed && hooks.calmWake) hooks.calmWake();
}

void initMidiOut() {
  {
    std::lock_guard<std::mutex> l(out.mu);
    if (out.on) return;
    out.on = true;
  }
  auto& s = sched();
  if (!out.clock && !s.th) {
    s.quit = false;
    s.th = new std::thread(runLoop);
  }
  moScan();
  out.scanTimer = ui::setIntervalQuiet(moScan, 2000);
  clockInit();
}

void stopOutput() {
  auto& s = sched();
  if (s.th) {
    {
      std::lock_guard<std::mutex> l(s.mu);
      s.quit = true;
    }
    s.cv.notify_one();
    s.th->join();
    delete s.th;
    s.th = nullptr;
    s.quit = false;
    s.wake = false;
  }
  if (out.scanTimer) ui::clearInterval(out.scanTimer);
  std::vector<int> hs;
  {
    std::lock_guard<std::mutex> l(out.osMu);
    for (auto& [k, h] : out.open) hs.push_back(h);
    out.open.clear();
    out.idx.clear();
  }
  if (Ports* p = ports())
    for (int h : hs) p->closeOut(h);
  std::lock_guard<std::mutex> l(out.mu);
  out.q.clear();
  out.seq = out.panicN = 0;
  out.held.clear();
  out.sounded.clear();
  out.used.clear();
  out.names.clear();
  out.namesRev++;  // a cached pairing made from the old list is stale
  out.on = false;
  out.base = 0;
  out.baseOK = false;
  out.stampSeen = 0;
  out.offset = 0;
  out.scanTimer = 0;
}

std::pair<int, int> moBendBy(double range, double pitch, double extra) {
  if (!std::isfinite(pitch)) pitch = 60;
  if (!std::isfinite(extra)) extra = 0;
  double k = std::clamp(std::round(pitch), 0.0, 127.0);
  double r = range > 0 && std::isfinite(range) ? range : 2;
  double b = std::round((pitch - k + extra) / r * 8192) + 8192;
  return {int(k), int(std::clamp(b, 0.0, 16383.0))};
}

int moVel(double v) {
  if (std::isnan(v)) return 1;
  return int(std::clamp(std::round(127 * v), 1.0, 127.0));
}

std::string lowName(const std::string& name, int n) {
  // Lower case and a length in characters: a cut never splits a UTF-8 sequence.
  std::string low;
  for (char c : name) low += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  std::vector<size_t> starts;
  for (size_t i = 0; i < low.size(); i++)
    if ((uint8_t(low[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (int(starts.size()) <= n) return low;
  size_t keep = n >= 1 ? starts[size_t(n - 1)] : 0;
  return low.substr(0, keep) + ".";
}

}  // namespace midi
