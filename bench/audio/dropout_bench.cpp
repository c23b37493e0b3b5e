// Dropouts of the real output under load: a jack server with its dummy driver, the program's own
// jack output on it, a song-sized graph, the main thread painting a dense frame every 16 ms and
// another process keeping the processors busy. Prints jack's xrun count, the output's own
// dropout count and the slowest render callback as a share of the period.
//
// Usage: bench_audio_dropout [--seconds S] [--frames N] [--channels C] [--busy P] [--no-rt] [--serial]
//                            [--trace] [--find] [--refuse-rt] [--kill-server S] [--no-drain] [--no-edits]
//   --seconds S   how long to play (default 60)
//   --frames N    the server's period in frames (default 128)
//   --channels C  channels of the graph (default 64)
//   --busy P      spinning threads of the other process (default: one per processor)
//   --no-rt       run the server without real-time scheduling
//   --serial      render the graph on the output's thread alone (no parallel regions)
//   --trace       print where the slowest callbacks' time went, the callbacks before each xrun and
//                 how late the machine woke real-time threads of its own meanwhile (those threads
//                 wake every processor each millisecond, which costs the callbacks time too: take
//                 the run's figures from a run without it)
//   --find        look for the largest graph that holds at these frames (S seconds a size)
//   --refuse-rt   give up the rights to real-time and raised priority before the output opens
//   --kill-server kill the jack server S seconds into the run: the output falls back and the
//                 benchmark says so
//   --no-drain    the main thread paints but does not drain the graph's queues
//   --no-edits    the main thread does not edit the graph while it plays (by default it moves a
//                 channel's level every frame and moves a meter tap to another channel every
//                 eighth frame, a structural edit the render side takes up through its queue)
// Every run also splits the slowest callback into its thread's processor time, its time waiting
// to run and the time the machine held the processor from it, and says how far into its period
// a callback began at the latest.
// Target at 128 frames: 0 xruns, 0 dropouts, slowest callback under 50% of the period.
#include <fcntl.h>
#include <jack/jack.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/backend.h"
#include "base/json.h"
#include "base/settings.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "wa/wa.h"

extern char** environ;

namespace {

using clk = std::chrono::steady_clock;
constexpr double SR = 48000;

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; i++) {
    int st;
    if (waitpid(pid, &st, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The other process: spinning threads at normal priority until it is stopped. Started as a fresh
// program (this one again, with --spin), not forked: a fork would mark every page of this process
// copy-on-write, and the render threads' next writes to their buffers would fault, which no
// other program starting beside a real one causes.
void spin(int threads) {
  std::vector<std::thread> ts;
  for (int i = 0; i < threads; i++)
    ts.emplace_back([] {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    });
  for (auto& t : ts) t.join();
}

pid_t busyProcess(int threads) {
  if (threads <= 0) return -1;
  return spawn({"/proc/self/exe", "--spin", std::to_string(threads)}, "/dev/null");
}

// A channel as the song builds it: a source through a biquad, a compressor, a stereo panner and a
// gain into the master bus (gain, the bus compressor at -14 dB and ratio 3, the meter's analyser).
void buildSong(wa::Context& c, int channels, std::vector<wa::NodeP>& keep, std::vector<wa::GainP>& levels) {
  auto master = c.CreateGain();
  master->Gain.SetValue(0.05);
  auto busComp = c.CreateDynamicsCompressor();
  busComp->Threshold.SetValue(-14);
  busComp->Ratio.SetValue(3);
  auto meter = c.CreateAnalyser();
  master->Connect(busComp);
  busComp->Connect(meter);
  meter->Connect(c.Destination());
  keep.insert(keep.end(), {master, busComp, meter});
  auto loop = wa::CreateBuffer(2, int(SR / 2), SR);
  for (int ch = 0; ch < 2; ch++)
    for (size_t i = 0; i < loop->Ch[size_t(ch)].size(); i++)
      loop->Ch[size_t(ch)][i] = float(std::sin(0.01 * double(i) * (ch + 1)) * std::exp(-double(i) / 6000));
  for (int i = 0; i < channels; i++) {
    wa::NodeP src;
    if (i % 2 == 0) {
      auto o = c.CreateOscillator();
      o->SetType(i % 4 == 0 ? "sawtooth" : "square");
      o->Frequency.SetValue(55 * std::pow(2.0, (i % 36) / 12.0));
      o->Start();
      src = o;
    } else {
      auto b = c.CreateBufferSource();
      b->SetBuffer(loop);
      b->SetLoop(true);
      b->Start();
      src = b;
    }
    auto f = c.CreateBiquadFilter();
    f->Frequency.SetValue(300 + 60 * i);
    f->Q.SetValue(2);
    auto comp = c.CreateDynamicsCompressor();
    auto pan = c.CreateStereoPanner();
    pan->Pan.SetValue(std::sin(i));
    auto g = c.CreateGain();
    g->Gain.SetValue(0.5);
    src->Connect(f);
    f->Connect(comp);
    comp->Connect(pan);
    pan->Connect(g);
    g->Connect(master);
    keep.insert(keep.end(), {src, f, comp, pan, g});
    levels.push_back(g);
  }
}

// A mixer page of 64 strips: plates, faders, meters, labels and a curve each.
void paintFrame(ui::Ctx& c, int frame) {
  c.beginSize(1440, 900);
  c.FillStyle = ui::pal[17];
  c.FillRect(0, 0, 1440, 900);
  const ui::Font label{false, 10, 0, false}, value{true, 10, 0, true};
  for (int s = 0; s < 64; s++) {
    const double x = (s % 32) * 45.0, y = (s / 32) * 450.0;
    c.plate("pane", x + 1, y + 1, 43, 448, 6);
    for (int k = 0; k < 24; k++) {
      const bool lit = k < (frame + s * 7) % 24;
      c.box(ui::pal[size_t(lit ? (k > 20 ? 3 : 1) : 10)], "", x + 6, y + 420 - 12 * k, 12, 9, 2);
      c.box(ui::pal[size_t(lit ? 2 : 10)], "", x + 24, y + 420 - 12 * k, 12, 9, 2);
    }
    c.box(ui::pal[13], ui::pal[5], x + 8, y + 120 + (frame + s) % 200, 28, 14, 4);
    std::vector<ui::pt> curve;
    for (int k = 0; k < 16; k++) curve.push_back({x + 4 + 2.3 * k, y + 60 + 10 * std::sin(0.4 * k + frame * 0.1 + s)});
    c.LineWidth = 1;
    c.strokePoly(curve, false, ui::pal[0]);
    c.drawText("ch " + std::to_string(s + 1), label, ui::pal[5], "center", x + 22, y + 16);
    c.drawText(std::to_string(-((frame + s) % 60)) + ".0", value, ui::pal[9], "center", x + 22, y + 32);
  }
  c.flush();
}

void quiet(const char*) {}
void toStderr(const char* m) { std::fprintf(stderr, "jack: %s\n", m); }

std::atomic<int64_t> xruns{0};
// When each xrun was reported (monotonic ns), for --trace.
constexpr int maxXrunTimes = 256;
int64_t xrunAt[maxXrunTimes];
int onXrun(void*) {
  const int64_t i = xruns.fetch_add(1, std::memory_order_relaxed);
  if (i < maxXrunTimes) xrunAt[i] = audio::wallNs();
  return 0;
}

// What each render callback cost the output thread, in every run: its length as the output
// measures it, split into the thread's processor time, its time waiting to run and the rest (the
// processor held from it under the guest's feet: a virtual machine's host, interrupts), and how
// far into the server's period it began. With --trace also its page faults and context
// switches, which tell a callback that waited or was preempted from one that worked.
struct callRec {
  int64_t at = 0, took = 0, cpu = 0;
  long minflt = 0, majflt = 0, nvcsw = 0, nivcsw = 0;
  int64_t rqWait = 0;  // time spent runnable but not running, by the guest kernel's account
  int64_t rqAt = 0;    // the thread's whole such time as the callback began
  int64_t into = 0;    // how long after its period began the callback began (ns)
  bool pooled = false;  // its last quantum handed regions to the pool
  int64_t held() const { return std::max<int64_t>(0, took - cpu - rqWait); }
};
constexpr size_t maxCalls = 1 << 17;
std::vector<callRec> calls(maxCalls);
std::atomic<size_t> ncalls{0};
std::atomic<bool> tracing{false};
bool detail = false;  // --trace: faults and switches as well
// When the main thread moved the meter tap (monotonic ns), for --trace; room made up front.
std::vector<int64_t> tapMoves;
wa::Context* traced = nullptr;  // the context the output plays, set before tracing starts
jack_client_t* watchClient = nullptr;  // a client of the same server, for the period's start
rusage ruStart;
int64_t callStart = 0, cpuStart = 0, intoStart = 0;

// The kernel's per-thread figures: time run, time waited on a run queue (ns). A descriptor kept
// open on the output thread's own file, read again from the start each time.
int schedFd = -1;
int64_t rqStart = 0;
int64_t runQueueWait() {
  if (schedFd < 0) schedFd = open("/proc/thread-self/schedstat", O_RDONLY);
  char b[128];
  const ssize_t k = schedFd < 0 ? -1 : pread(schedFd, b, sizeof b - 1, 0);
  if (k <= 0) return 0;
  b[k] = 0;
  unsigned long long run = 0, wait = 0;
  std::sscanf(b, "%llu %llu", &run, &wait);
  return int64_t(wait);
}

int64_t threadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The server's clock is in microseconds; its period began at the cycle's start.
int64_t intoPeriod() {
  if (!watchClient) return 0;
  jack_nframes_t frames = 0;
  jack_time_t cur = 0, next = 0;
  float period = 0;
  if (jack_get_cycle_times(watchClient, &frames, &cur, &next, &period) != 0) return 0;
  const jack_time_t now = jack_get_time();
  return now > cur ? int64_t(now - cur) * 1000 : 0;
}

void traceCall(bool end, int64_t took) {
  if (!tracing.load(std::memory_order_relaxed)) return;
  if (!end) {
    if (detail) getrusage(RUSAGE_THREAD, &ruStart);
    intoStart = intoPeriod();
    rqStart = runQueueWait();
    cpuStart = threadCpu();
    callStart = audio::wallNs();
    return;
  }
  const int64_t cpu = threadCpu();
  const int64_t rq = runQueueWait();
  rusage r{};
  if (detail) getrusage(RUSAGE_THREAD, &r);
  const size_t i = ncalls.load(std::memory_order_relaxed);
  if (i >= maxCalls || callStart == 0) return;
  callRec& c = calls[i];
  c.at = callStart;
  c.took = took;
  c.cpu = cpu - cpuStart;
  c.rqWait = rq - rqStart;
  c.rqAt = rqStart;
  c.into = intoStart;
  c.minflt = r.ru_minflt - ruStart.ru_minflt;
  c.majflt = r.ru_majflt - ruStart.ru_majflt;
  c.nvcsw = r.ru_nvcsw - ruStart.ru_nvcsw;
  c.nivcsw = r.ru_nivcsw - ruStart.ru_nivcsw;
  c.pooled = traced && wa::Sched::onPool(*traced);
  callStart = 0;
  ncalls.store(i + 1, std::memory_order_release);
}

// The split of the run's callbacks: the slowest one's parts, the most processor time one took,
// and the latest start into a period. The slowest callback is the figure the target is about;
// the parts say how much of it was this program's work and how much the machine's.
void printSplit(double budgetMs) {
  const size_t n = ncalls.load(std::memory_order_acquire);
  if (n == 0) return;
  size_t slow = 0, busy = 0, late = 0;
  for (size_t i = 1; i < n; i++) {
    if (calls[i].took > calls[slow].took) slow = i;
    if (calls[i].cpu > calls[busy].cpu) busy = i;
    if (calls[i].into > calls[late].into) late = i;
  }
  const callRec& s = calls[slow];
  auto ms = [](int64_t ns) { return 1e-6 * double(ns); };
  std::printf("the slowest callback measured: %.3f ms, of which its thread ran %.3f, waited to run %.3f, was held "
              "from running by the machine %.3f\n",
              ms(s.took), ms(s.cpu), ms(s.rqWait), ms(s.held()));
  std::printf("the most processor time a callback took: %.3f ms = %.1f%% of the period; callbacks began up to %.3f ms "
              "into their period (%zu callbacks)\n",
              ms(calls[busy].cpu), 100 * ms(calls[busy].cpu) / budgetMs, ms(calls[late].into), n);
}

// --trace: the machine's own wake-up latency beside the output. One thread per processor, pinned
// there, at a real-time priority above every thread of the output and the server, wakes every
// millisecond at an absolute time and notes how late it woke. A wake-up late by more than a
// period on some processor means no thread could have run there on time, whatever its
// priority: the machine (or the host of a virtual machine) held the processor.
struct latencyProbe {
  static constexpr int prio = 90;
  static constexpr size_t maxLate = 4096;
  struct lateRec {
    int64_t at, late;
    int cpu;
  };
  std::vector<std::thread> ts;
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int64_t>> worst;
  std::vector<lateRec> lates = std::vector<lateRec>(maxLate);
  std::atomic<size_t> nlate{0};
  int64_t noteFrom = 0;  // lateness worth noting (ns)
  std::atomic<int> bad{0};

  latencyProbe(int cpus, int64_t noteNs) : worst(size_t(cpus)), noteFrom(noteNs) {
    for (int c = 0; c < cpus; c++)
      ts.emplace_back([this, c] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(c, &set);
        sched_param sp{};
        sp.sched_priority = prio;
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0)
          bad.fetch_add(1);
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop.load(std::memory_order_relaxed)) {
          next.tv_nsec += 1000000;
          if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            next.tv_sec++;
          }
          clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
          const int64_t now = audio::wallNs();
          const int64_t late = now - (int64_t(next.tv_sec) * 1000000000 + next.tv_nsec);
          if (late > worst[size_t(c)].load(std::memory_order_relaxed)) worst[size_t(c)].store(late);
          if (late > noteFrom) {
            const size_t i = nlate.fetch_add(1);
            if (i < maxLate) lates[i] = {now, late, c};
          }
          if (late > 100000000) clock_gettime(CLOCK_MONOTONIC, &next);  // far behind: start again
        }
      });
  }
  ~latencyProbe() {
    stop.store(true);
    for (auto& t : ts) t.join();
  }
  void reset() {
    for (auto& w : worst) w.store(0);
    nlate.store(0);
  }
  // The latest wake-up whose late span meets [from, to], and on which processor.
  std::pair<int64_t, int> worstIn(int64_t from, int64_t to) const {
    std::pair<int64_t, int> r{0, -1};
    const size_t n = std::min(nlate.load(), maxLate);
    for (size_t i = 0; i < n; i++) {
      // A wake-up noted at `at` was due at at - late: the processor was held over that span.
      const int64_t due = lates[i].at - lates[i].late;
      if (lates[i].at >= from && due <= to && lates[i].late > r.first) r = {lates[i].late, lates[i].cpu};
    }
    return r;
  }
};

void printTrace(int64_t t0, double budgetMs, const latencyProbe* probe) {
  const size_t n = ncalls.load(std::memory_order_acquire);
  if (n == 0) return;
  std::vector<int64_t> took(n);
  for (size_t i = 0; i < n; i++) took[i] = calls[i].took;
  std::sort(took.begin(), took.end());
  auto q = [&](double f) { return 1e-6 * double(took[std::min(n - 1, size_t(f * double(n)))]); };
  std::printf("callbacks %zu: median %.3f ms, 99%% %.3f, 99.9%% %.3f, 99.99%% %.3f, slowest %.3f\n", n, q(0.5),
              q(0.99), q(0.999), q(0.9999), 1e-6 * double(took[n - 1]));
  const int64_t period = int64_t(budgetMs * 1e6);
  auto machine = [&](int64_t from, int64_t to) -> std::string {
    if (!probe) return "";
    auto [late, cpu] = probe->worstIn(from, to);
    if (cpu < 0) return "";
    char b[96];
    std::snprintf(b, sizeof b, "  (processor %d woke %.3f ms late)", cpu, 1e-6 * double(late));
    return b;
  };
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; i++) idx[i] = i;
  std::partial_sort(idx.begin(), idx.begin() + std::min<size_t>(12, n), idx.end(),
                    [](size_t a, size_t b) { return calls[a].took > calls[b].took; });
  // What is left of a callback's length once its thread's processor time and its time queued
  // are taken away: time the processor was held from it under the guest's feet (a virtual
  // machine's host running something else, interrupts).
  auto list = [&](const char* title) {
    std::printf("%s (at s, took ms, processor ms, queued ms, held by the machine ms, gap to the previous ms, "
                "faults, switches voluntary/preempted, pool or here, ms since the last meter tap moved):\n",
                title);
    for (size_t k = 0; k < std::min<size_t>(12, n); k++) {
      const callRec& c = calls[idx[k]];
      const double gap = idx[k] ? 1e-6 * double(c.at - calls[idx[k] - 1].at) : 0;
      // The main thread's last structural edit before the callback began.
      const auto moved = std::upper_bound(tapMoves.begin(), tapMoves.end(), c.at);
      const double since = moved == tapMoves.begin() ? -1 : 1e-6 * double(c.at - *(moved - 1));
      std::printf("  %8.3f  %.3f  %.3f  %.3f  %.3f  %.3f  %ld/%ld  %ld/%ld  %s  %.1f%s\n", 1e-9 * double(c.at - t0),
                  1e-6 * double(c.took), 1e-6 * double(c.cpu), 1e-6 * double(c.rqWait),
                  1e-6 * double(std::max<int64_t>(0, c.took - c.cpu - c.rqWait)), gap, c.minflt, c.majflt, c.nvcsw,
                  c.nivcsw, c.pooled ? "pool" : "here", since, machine(c.at, c.at + c.took).c_str());
    }
  };
  list("slowest callbacks");
  std::partial_sort(idx.begin(), idx.begin() + std::min<size_t>(12, n), idx.end(),
                    [](size_t a, size_t b) { return calls[a].cpu > calls[b].cpu; });
  list("callbacks that took the most processor time");
  size_t pooled = 0;
  for (size_t i = 0; i < n; i++) pooled += calls[i].pooled;
  std::printf("callbacks whose quantum used the pool: %zu of %zu\n", pooled, n);
  int late = 0;
  for (size_t i = 1; i < n; i++)
    if (1e-6 * double(calls[i].at - calls[i - 1].at) > 1.5 * budgetMs) late++;
  std::printf("callbacks that began more than 1.5 periods after the one before: %d\n", late);
  // A render thread kept from running inside a callback, with every processor serving real-time
  // wake-ups on time meanwhile: something of equal or higher priority held its processor.
  int held = 0, heldMachine = 0;
  for (size_t i = 0; i < n; i++)
    if (calls[i].rqWait > period / 5) {
      held++;
      if (probe && probe->worstIn(calls[i].at, calls[i].at + calls[i].took).second >= 0) heldMachine++;
    }
  std::printf("callbacks whose thread waited to run more than a fifth of a period inside them: %d (%d while the "
              "machine woke real-time threads late)\n",
              held, heldMachine);
  const int64_t nx = std::min<int64_t>(xruns.load(), maxXrunTimes);
  int64_t shown = -1;
  for (int64_t i = 0; i < nx; i++) {
    // The callbacks before the xrun: the gap before each (and how much of it the output thread
    // was kept waiting to run), their length and processor time, their context switches.
    const int64_t at = xrunAt[i];
    if (shown >= 0 && at - shown < 4 * period) continue;  // one report of the same spell
    shown = at;
    size_t j = 0;
    while (j < n && calls[j].at < at) j++;
    std::printf("xrun at %.3f s:", 1e-9 * double(at - t0));
    for (size_t k = j >= 4 ? j - 4 : 0; k < std::min(n, j + 1); k++)
      std::printf(" [+%.3f (queued %.3f) took %.3f cpu %.3f sw %ld/%ld]",
                  k ? 1e-6 * double(calls[k].at - calls[k - 1].at) : 0.0,
                  k ? 1e-6 * double(calls[k].rqAt - calls[k - 1].rqAt - calls[k - 1].rqWait) : 0.0,
                  1e-6 * double(calls[k].took), 1e-6 * double(calls[k].cpu), calls[k].nvcsw, calls[k].nivcsw);
    std::printf("%s\n", machine(at - 3 * period, at).c_str());
  }
  if (probe) {
    int64_t w = 0;
    int wc = 0;
    for (size_t c = 0; c < probe->worst.size(); c++)
      if (probe->worst[c].load() > w) w = probe->worst[c].load(), wc = int(c);
    std::printf("the machine: worst real-time wake-up %.3f ms late (processor %d); %zu wake-ups later than "
                "half a period%s\n",
                1e-6 * double(w), wc, probe->nlate.load(),
                probe->bad.load() ? " (the probe was refused its priority)" : "");
  }
}

struct options {
  double seconds = 60;
  int frames = 128, channels = 64, busy = int(std::thread::hardware_concurrency());
  bool rt = true, drain = true, edits = true, serial = false, trace = false, find = false, refuse = false;
  double killAt = -1;
};

struct result {
  int64_t xruns = 0, drops = 0;
  // Before the measured run: from the output's start through the settling second.
  int64_t startXruns = 0, startDrops = 0;
  double startWorstMs = 0;
  uint64_t late = 0;
  double worstMs = 0, paintWorst = 0, played = 0;
  // The slowest callback less the time the machine held the processor from it: what its thread
  // ran and waited to run.
  double ownWorstMs = 0;
  int frames = 0;
  bool died = false, opened = false, locked = false;
  std::string line, fallback;
  bool holds(double budgetMs) const {
    return opened && !died && xruns == 0 && drops == 0 && worstMs < 0.5 * budgetMs;
  }
};

// One run: a fresh graph of the given size on the output, played under load for the given time.
result trial(const options& o, int channels, double seconds, ui::Ctx* page, pid_t server, latencyProbe* probe) {
  result r;
  auto ctx = wa::NewContext(SR);
  std::vector<wa::NodeP> keep;
  std::vector<wa::GainP> levels;
  buildSong(*ctx, channels, keep, levels);
  if (o.serial) wa::Sched::setSerial(*ctx, true);
  ctx->Resume();
  audio::outSetCtx(ctx);
  traced = ctx.get();
  detail = o.trace;
  audio::outProbe.store(traceCall);
  audio::outSlowest.store(0);
  xruns.store(0);
  const int64_t opened0 = audio::outDrops.load();
  audio::outStart();
  r.line = audio::outLine();
  if (audio::outNow.driver != "jack") {
    r.fallback = audio::outNow.note;
    if (audio::outCur) {
      audio::outCur->close();
      audio::outCur = nullptr;
    }
    return r;
  }
  r.opened = true;
  // A second to settle (the first plan, the workers' start), then the measured run.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t load = busyProcess(o.busy);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r.startDrops = audio::outDrops.load() - opened0;
  r.startWorstMs = double(audio::outSlowest.load()) * 1e-6;
  r.startXruns = xruns.load();
  xruns.store(0);
  ncalls.store(0);
  tapMoves.clear();
  tapMoves.reserve(1 << 14);
  if (probe) probe->reset();
  const int64_t drops0 = audio::outDrops.load();
  const uint64_t late0 = ctx->LateQuanta();
  audio::outSlowest.store(0);
  wa::AnalyserP tap;
  const auto t0 = clk::now();
  const int64_t t0ns = audio::wallNs();
  tracing.store(true);
  auto next = t0;
  int frame = 0;
  bool killed = false;
  while (clk::now() - t0 < std::chrono::duration<double>(seconds)) {
    next += std::chrono::milliseconds(16);
    const auto p0 = clk::now();
    if (page) paintFrame(*page, frame);
    if (o.edits && !levels.empty()) {
      auto& g = levels[size_t(frame) % levels.size()];
      g->Gain.SetTargetAtTime(0.4 + 0.1 * std::sin(frame), ctx->CurrentTime(), 0.02);
      if (frame % 8 == 0) {
        // A meter tap moves, as the mixer's taps follow the strips shown.
        if (tapMoves.size() < tapMoves.capacity()) tapMoves.push_back(audio::wallNs());
        static int tapOwner;
        ctx->Drop(&tapOwner);
        ctx->ForgetOwner(&tapOwner);
        if (tap) tap->Disconnect();
        ctx->Begin(&tapOwner);
        tap = ctx->CreateAnalyser();
        ctx->End();
        g->Connect(tap);
      }
    }
    frame++;
    if (o.drain) ctx->Drain();
    r.paintWorst = std::max(r.paintWorst, std::chrono::duration<double, std::milli>(clk::now() - p0).count());
    if (!killed && o.killAt >= 0 && clk::now() - t0 >= std::chrono::duration<double>(o.killAt)) {
      kill(server, SIGKILL);
      killed = true;
    }
    if (audio::outCur && audio::outCur->dead && audio::outCur->dead()) {
      r.died = true;
      break;
    }
    std::this_thread::sleep_until(next);
  }
  tracing.store(false);
  r.played = std::chrono::duration<double>(clk::now() - t0).count();
  r.frames = frame;
  r.drops = audio::outDrops.load() - drops0;
  // Render calls that found the graph's lock taken and waited: none may, while an output plays.
  r.late = ctx->LateQuanta() - late0;
  r.worstMs = double(audio::outSlowest.load()) * 1e-6;
  for (size_t i = 0, n = ncalls.load(std::memory_order_acquire); i < n; i++)
    r.ownWorstMs = std::max(r.ownWorstMs, 1e-6 * double(calls[i].took - calls[i].held()));
  r.xruns = xruns.load();
  r.locked = audio::rtMemoryLocked();
  stopChild(load);
  r.line = audio::outLine();
  if (r.died) {
    // What the output's watcher does with a dead output: start it again at once, which falls
    // back to the default output when the server is gone.
    audio::outStart();
    r.fallback = audio::outLine();
  }
  if (o.trace && !r.died) printTrace(t0ns, 1000.0 * o.frames / SR, probe);
  if (audio::outCur) {
    audio::outCur->close();
    audio::outCur = nullptr;
  }
  return r;
}

void report(const options& o, int channels, const result& r) {
  const double budgetMs = 1000.0 * o.frames / SR;
  std::printf("jack dummy %d frames at 48000 Hz (%s), %d channels, %.0f s, %d busy threads, %d frames painted%s%s\n",
              o.frames, o.rt ? "real-time server" : "server without real-time", channels, r.played, o.busy, r.frames,
              o.drain ? "" : ", queues not drained", o.edits ? "" : ", no edits");
  if (o.serial) std::printf("rendered serially\n");
  std::printf("output: %s%s\n", r.line.c_str(), r.opened && !r.locked ? " (memory not locked)" : "");
  if (!r.opened) {
    std::printf("the jack output did not open: %s\n", r.fallback.c_str());
    return;
  }
  std::printf("before the run (opening, a second to settle, the load starting): xruns %lld  dropouts %lld  "
              "slowest callback %.3f ms\n",
              (long long)r.startXruns, (long long)r.startDrops, r.startWorstMs);
  if (r.died)
    std::printf("the jack server died after %.1f s; the output fell back: %s\n", r.played, r.fallback.c_str());
  std::printf("xruns %lld  dropouts %lld  slowest callback %.3f ms = %.1f%% of %.3f ms  slowest frame %.1f ms"
              "  late quanta %llu\n",
              (long long)r.xruns, (long long)r.drops, r.worstMs, 100 * r.worstMs / budgetMs, budgetMs, r.paintWorst,
              (unsigned long long)r.late);
  printSplit(budgetMs);
  std::printf("the slowest callback less the machine's hold on its processor: %.3f ms = %.1f%% of the period\n",
              r.ownWorstMs, 100 * r.ownWorstMs / budgetMs);
  std::fflush(stdout);
}

// The rest of the run as a user without real-time rights: no CAP_SYS_NICE, no real-time or nice
// limit. Capabilities belong to each thread; the threads made later inherit the calling one's.
bool refuseRealTime() {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2] = {};
  if (syscall(SYS_capget, &h, d) != 0) return false;
  d[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  d[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
  if (syscall(SYS_capset, &h, d) != 0) return false;
  rlimit zero{0, 0};
  return setrlimit(RLIMIT_RTPRIO, &zero) == 0 && setrlimit(RLIMIT_NICE, &zero) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--spin") {
    spin(std::atoi(argv[2]));
    return 0;
  }
  options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
    if (a == "--seconds") o.seconds = next();
    else if (a == "--frames") o.frames = int(next());
    else if (a == "--channels") o.channels = int(next());
    else if (a == "--busy") o.busy = int(next());
    else if (a == "--no-rt") o.rt = false;
    else if (a == "--no-drain") o.drain = false;
    else if (a == "--no-edits") o.edits = false;
    else if (a == "--serial") o.serial = true;
    else if (a == "--trace") o.trace = true;
    else if (a == "--find") o.find = true;
    else if (a == "--refuse-rt") o.refuse = true;
    else if (a == "--kill-server") o.killAt = next();
    else {
      std::fprintf(stderr,
                   "usage: %s [--seconds S] [--frames N] [--channels C] [--busy P] [--no-rt] [--serial] "
                   "[--trace] [--find] [--refuse-rt] [--kill-server S] [--no-drain] [--no-edits]\n",
                   argv[0]);
      return 2;
    }
  }
  const std::string name = "qvbench" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  const std::string log = "/tmp/" + name + ".log";
  pid_t server = spawn({"jackd", o.rt ? "-R" : "-r", "-n", name, "-d", "dummy", "-r", "48000", "-p",
                        std::to_string(o.frames), "-C", "0", "-P", "2"},
                       log);
  if (server <= 0) {
    std::fprintf(stderr, "jackd could not be started\n");
    return 1;
  }
  jack_client_t* watch = nullptr;
  jack_set_error_function(quiet);  // the server is not up at the first tries
  for (int i = 0; i < 1000 && !watch; i++) {
    jack_status_t st;
    watch = jack_client_open("xrunwatch", JackNoStartServer, &st);
    if (!watch) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!watch) {
    std::fprintf(stderr, "the jack server did not start (see %s)\n", log.c_str());
    stopChild(server);
    return 1;
  }
  jack_set_error_function(toStderr);
  jack_set_xrun_callback(watch, onXrun, nullptr);
  watchClient = watch;
  jack_activate(watch);
  // After the server and the watcher started: they keep the rights they were started with.
  if (o.refuse && !refuseRealTime()) std::printf("real-time rights could not be given up\n");

  std::string fontErr = ui::loadFonts();
  std::unique_ptr<ui::Ctx> page;
  if (fontErr.empty()) {
    ui::uiKit.skin = "rack";
    ui::uiKit.theme("nord", 1);
    page = ui::newCtx();
  } else {
    std::printf("no fonts (%s): the main thread does not paint\n", fontErr.c_str());
  }
  base::settings = base::newObj();
  base::settings->Set("outDevice", "default");
  base::settings->Set("driver", "jack:default");
  base::settings->Set("buffer", double(o.frames));
  const double budgetMs = 1000.0 * o.frames / SR;
  std::unique_ptr<latencyProbe> probe;
  if (o.trace)
    probe = std::make_unique<latencyProbe>(int(std::thread::hardware_concurrency()), int64_t(budgetMs * 5e5));
  int code = 0;
  if (!o.find) {
    const result r = trial(o, o.channels, o.seconds, page.get(), server, probe.get());
    report(o, o.channels, r);
    code = r.opened && !r.died ? 0 : 1;
  } else {
    // The largest graph that holds: doubling from 8 channels until a size fails, then halving the
    // step between the last size that held and the first that failed, down to 4 channels. The
    // search follows what the callbacks' own threads took (the slowest callback less the time
    // the machine held the processor from it, under half the period): a machine that holds a
    // processor for a millisecond now and then fails every size by the measured figure, at
    // random. The sizes that held as measured (0 dropouts, the slowest callback under half the
    // period) and with 0 xruns as well are counted beside, from the same runs.
    int good = 0, bad = 0, measured = 0, strict = 0;
    auto holdsAt = [&](int c) {
      const result r = trial(o, c, o.seconds, page.get(), server, probe.get());
      report(o, c, r);
      if (!r.opened || r.died) code = 1;
      const bool ran = code == 0 && r.opened && !r.died;
      if (ran && r.drops == 0 && r.worstMs < 0.5 * budgetMs) measured = std::max(measured, c);
      if (ran && r.holds(budgetMs)) strict = std::max(strict, c);
      return ran && r.ownWorstMs < 0.5 * budgetMs;
    };
    for (int c = 8; c <= 1024 && code == 0; c *= 2) {
      if (!holdsAt(c)) {
        bad = c;
        break;
      }
      good = c;
    }
    while (code == 0 && bad > 0 && bad - good > 4) {
      const int c = (good + bad) / 2;
      if (holdsAt(c))
        good = c;
      else
        bad = c;
    }
    if (code == 0) {
      std::printf("largest graph whose callbacks' own threads hold at %d frames (the slowest callback less the "
                  "machine's hold on its processor under half the period, %.0f s a size): %d channels\n",
                  o.frames, o.seconds, good);
      std::printf("largest graph tried that held as measured (0 dropouts, the slowest callback under half the "
                  "period): %d channels; with 0 xruns as well: %d channels\n",
                  measured, strict);
    }
  }
  probe.reset();
  jack_deactivate(watch);
  jack_client_close(watch);
  stopChild(server);
  return code;
}
