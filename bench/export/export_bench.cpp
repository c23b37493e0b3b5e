// Export speed: a song of 16 channels of built-in nodes (per note a set of three oscillators,
// through the channel's biquad, compressor and panner; four channels send to a convolver return;
// the master bus) exported as mix plus 16 stems to 24-bit FLAC through the real pump, called as the
// painter calls it, with the parallel renderer off and on. Printed: the speed as a multiple of real
// time, the render and encode shares, the pump's time against an offline render of the same song
// in the same run, and the peak memory above the idle program.
// A second song has the same notes played by the program's own instruments: the two synthesisers
// in turn, each channel through a built-in compressor or equaliser (every fourth through an echo
// as well), four channels sending to a return with the built-in reverb.
//
// Usage: export_bench [seconds [folder [off|on|both [rounds [rt|- [voices|instruments|both [load N [quantum]]]]]]]]
// (default 120 s at 48 kHz, files in a temporary folder, the parallel renderer off and on in
// alternate rounds, 5 rounds of each, both songs, no load of its own). "load N" runs N busy
// processes beside the export on the processors it may use, for its figures beside other work
// ("load 0" for none); "quantum" after it keeps the pool's tasks to one quantum at a time, as
// before they rendered the pump's quanta ahead, for the figures to compare. With "rt" the render workers run at the scheduling an open output
// gives them (the program keeps its output open, muted, while it exports), else at normal
// priority as with no output.
//
// Each song's line of targets follows its figures, with the machine's load average before and
// after: on a shared machine the wall-clock speed follows the load, so the main thread's own
// processor time is printed as well (the speed a serial render reaches with a processor to itself).
// The processors counted are those the process may run on: `taskset -c 0-7 export_bench` measures
// the export on 8.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "audio/backend.h"
#include "devices/devices.h"
#include "builtin/dynamics/dynamics.h"
#include "builtin/synths/synths.h"
#include "builtin/time/time.h"
#include "export/export.h"
#include "export/internal.h"
#include "export/kinds.h"
#include "media/codec.h"
#include "media/export.h"
#include "song/bars.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "wa/sched.h"
#include "wa/wa.h"

using clk = std::chrono::steady_clock;

namespace {

constexpr double Rate = 48000;

double since(clk::time_point t) { return std::chrono::duration<double>(clk::now() - t).count(); }

// Processor seconds this thread has used: the render's own cost, however busy the machine is.
double threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Seconds this thread has waited for a processor while it could run (the kernel's schedstat):
// with its processor time, what is left of the wall time is the time it slept, waiting for the
// workers or a lock. -1 where the kernel does not say.
double threadQueued() {
  std::ifstream f("/proc/thread-self/schedstat");
  double run = 0, wait = -1;
  f >> run >> wait;
  return f ? 1e-9 * wait : -1;
}

// Resident and peak resident memory of this process in MB; the peak can be reset.
double statusMB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024;
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The one-minute load average, or -1 where it cannot be read.
double loadAvg() {
  std::ifstream f("/proc/loadavg");
  double l = -1;
  f >> l;
  return f ? l : -1;
}

// The processors this process may run on (a taskset narrows them).
int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return int(std::thread::hardware_concurrency());
}

void registerKinds() {
  using devices::DevDef;
  using devices::Host;
  using devices::Inst;
  devices::registerKind(DevDef{"bv-1", "instrument", "voices", 900, 600, false, [](Host& h) {
    wa::Context* c = h.ac.get();
    auto lp = c->CreateBiquadFilter();
    lp->Frequency.SetValue(2400);
    auto comp = c->CreateDynamicsCompressor();
    comp->Threshold.SetValue(-18);
    auto pan = c->CreateStereoPanner();
    pan->Pan.SetValue(0.3);
    lp->Connect(comp);
    comp->Connect(pan);
    pan->Connect(h.out);
    auto i = std::make_shared<Inst>();
    i->output = pan;
    i->notes = std::make_shared<devices::NoteRange>();
    i->trigger = [c, lp](double p, double v, double t, double d) {
      auto g = c->CreateGain();
      g->Gain.SetValue(0);
      g->Gain.SetValueAtTime(0.15 * v, t);
      g->Gain.SetTargetAtTime(0, t + d, 0.03);
      g->Connect(lp);
      const char* types[] = {"sawtooth", "square", "triangle"};
      for (int k = 0; k < 3; k++) {
        auto o = c->CreateOscillator();
        o->SetType(types[k]);
        o->Frequency.SetValue(440 * std::pow(2.0, (p - 69) / 12) * (1 + 0.003 * (k - 1)));
        o->Connect(g);
        o->Start(t);
        o->Stop(t + d + 0.3);
      }
    };
    return i;
  }});
  xkinds::registerRoom("bv-2", 3, 4);
  synths::registerSynths();
  dyn::registerDynamics();
  timefx::registerTime();
}

bool instruments = false;  // the song of the program's own instruments

void resetSong(wa::ContextP ctx) {
  if (song::isPlaying) song::stop();
  song::tracks.clear();
  song::places.clear();
  song::heardSrc.clear();
  song::visQueue.clear();
  song::bpm = song::baseBpm = 120;
  song::startAudio(std::move(ctx));
}

// 16 channels of 4-bar clips repeated over the song; four send to the convolver return.
void buildSong(double secs) {
  const int bars = std::max(1, int(std::ceil(secs / 2.0)));  // 2 s a bar at 120 bpm
  for (int k = 0; k < 16; k++) {
    auto t = std::make_shared<song::Track>();
    t->name = "voice " + std::to_string(k + 1);
    t->dev = "bv-1";
    if (instruments) {
      t->dev = k % 2 ? "xy-3" : "xz-2";
      t->fxSpecs.push_back({k % 2 ? "xq-1" : "xc-1", nullptr, nullptr, ""});
      if (k % 4 == 1) t->fxSpecs.push_back({"xe-1", nullptr, nullptr, ""});
    }
    song::tracks.push_back(t);
    song::places.emplace_back();
    song::heardSrc.resize(song::tracks.size());
    song::buildTrack(*t);
    auto c = std::make_shared<song::Clip>();
    c->q = 16;
    for (int i = 0; i < 32; i++) {
      song::Note n;
      n.t = i * 0.5;
      n.d = 0.4;
      n.n = 40 + (i * (k + 3)) % 36;
      n.v = 0.7;
      c->notes.push_back(n);
    }
    t->slots[0] = c;
    for (int b = 0; b < bars; b += 4) song::place(k, 0, b);
  }
  auto r = std::make_shared<song::Track>();
  r->name = "room";
  r->fxSpecs.push_back({instruments ? "xv-1" : "bv-2", nullptr, nullptr, ""});
  song::tracks.push_back(r);
  song::places.emplace_back();
  song::heardSrc.resize(song::tracks.size());
  song::buildTrack(*r);
  for (int k = 0; k < 4; k++) {
    song::tracks[size_t(k)]->send[0]->Gain.SetValue(0.4);
    song::tracks[size_t(k)]->send[0]->Connect(r->in);
  }
  exporter::ex.what = "both";
  exporter::ex.fmt = "flac";
  exporter::ex.bits = 24;
  exporter::ex.range = "custom";
  exporter::ex.from = 0;
  exporter::ex.to = bars - 1;
  exporter::ex.tail = 0;
  // Stems of the 16 voices; the return is heard in the mix.
  exporter::ex.chans.emplace();
  for (int k = 0; k < 16; k++) (*exporter::ex.chans)[song::ensureId(*song::tracks[size_t(k)])] = true;
}

// The same song rendered offline with the same taps, driven as the pump drives the live graph:
// 1024 frames a step, the transport ticked and the graph drained after each, the taps' lists
// emptied after each (as the pump hands them to the encoders), so that both keep the same little
// memory and do the same rendering work. The render's seconds of wall time and of this thread's
// processor time, and (when asked: the captures are then kept, which the render's time then
// includes) the seconds one thread takes to encode the captures as the export's files.
struct OfflineRun {
  double render = 0, encode = 0, cpu = 0, queued = 0;
};
OfflineRun offline(double secs, bool parallel, bool encode) {
  using namespace exporter;
  resetSong(wa::NewOffline(2, int64_t((secs + 10) * Rate), Rate));
  if (!parallel) wa::Sched::setSerial(*song::ac, true);
  buildSong(secs);
  constexpr size_t room = 16384;  // as the pump's lists: a few steps' worth
  auto targets = xkinds::armOffline(room);
  std::vector<std::vector<float>> keptL(targets.size()), keptR(targets.size());
  OfflineRun o;
  const auto w0 = clk::now();
  const double c0 = threadCpu(), q0 = threadQueued();
  xkinds::runOffline(targets, [&](size_t i, recTap& t) {
    if (encode) {
      keptL[i].insert(keptL[i].end(), t.L.begin(), t.L.end());
      keptR[i].insert(keptR[i].end(), t.R.begin(), t.R.end());
    }
    t.L.clear();
    t.R.clear();
  });
  o.render = since(w0);
  o.cpu = threadCpu() - c0;
  o.queued = threadQueued() - q0;
  if (encode) {
    const auto e0 = clk::now();
    for (size_t i = 0; i < targets.size(); i++) {
      std::vector<uint8_t> out;
      media::encodeFlac({keptL[i], keptR[i]}, 24, Rate, out);
    }
    o.encode = since(e0);
  }
  return o;
}

struct PumpRun {
  double render = 0, total = 0, peak = 0, cpu = 0, queued = 0;
  wa::PlanJudge judge;  // the quanta the live graph rendered on the pool and here
  std::string status;
};

bool rt = false;  // the export's render workers at an open output's scheduling

PumpRun pumped(double secs, bool parallel, const std::string& dir) {
  // As while an output is open; the offline render keeps normal scheduling either way.
  struct Raised {
    Raised() {
      if (rt) audio::rtRaise(0);
    }
    ~Raised() {
      if (rt) audio::rtDrop();
    }
  } raised;
  resetSong(wa::NewContext(Rate));
  if (!parallel) wa::Sched::setSerial(*song::ac, true);
  buildSong(secs);
  song::ac->Resume();
  exporter::hooks.folder = [dir] { return dir; };
  song::ac->Drain();
  const double idle = statusMB("VmRSS:");
  resetPeak();
  PumpRun r;
  auto t0 = clk::now();
  const double c0 = threadCpu(), q0 = threadQueued();
  exporter::runExport();
  // The painter: one pump call per frame; the main tick runs timers and drains between frames.
  while (exporter::ex.pump) {
    exporter::ex.pump();
    ui::runTimers();
    song::ac->Drain();
  }
  r.render = since(t0);
  r.cpu = threadCpu() - c0;
  r.queued = threadQueued() - q0;
  r.judge = wa::Sched::judgement(*song::ac);  // the pump rendered on this thread and has stopped
  while (media::exporting) {
    ui::runTimers();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  r.total = since(t0);
  r.peak = statusMB("VmHWM:") - idle;
  r.status = exporter::ex.status;
  return r;
}

// Both renderers' rounds of the song that buildSong makes, and their medians printed, then the
// parallel renderer's gain over the serial one. The rounds of the two alternate (serial, parallel,
// parallel, serial, ...): a load that rises or falls during the run then weighs on both alike, and
// the gain compares them at the same moments rather than one minute against the next.
void runSong(double secs, const std::string& dir, const std::string& only, int rounds, int load) {
  const double load0 = loadAvg();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  };
  struct Figures {
    std::vector<double> total, render, cpu, queued, off, offCpu, offQueued, ratio;
    double peak = 0;
    std::string status;
    std::vector<wa::PlanJudge> judge;
  } fig[2];
  std::vector<bool> order;
  if (only != "on") order.push_back(false);
  if (only != "off") order.push_back(true);
  for (int k = 0; k < rounds; k++) {
    for (size_t x = 0; x < order.size(); x++) {
      const bool parallel = order[k % 2 ? order.size() - 1 - x : x];
      Figures& f = fig[parallel];
      OfflineRun o;
      PumpRun p;
      auto pumpOnce = [&] {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(e.path(), ec);
        p = pumped(secs, parallel, dir);
      };
      if (k % 2 == 0) {
        o = offline(secs, parallel, false);
        pumpOnce();
      } else {
        pumpOnce();
        o = offline(secs, parallel, false);
      }
      f.total.push_back(p.total);
      f.render.push_back(p.render);
      f.cpu.push_back(p.cpu);
      f.queued.push_back(p.queued);
      f.offQueued.push_back(o.queued);
      f.off.push_back(o.render);
      f.offCpu.push_back(o.cpu);
      f.ratio.push_back(p.render / o.render);
      f.peak = std::max(f.peak, p.peak);
      f.status = p.status;
      f.judge.push_back(p.judge);
    }
  }
  for (bool parallel : order) {
    const Figures& f = fig[parallel];
    // The encode's share from one more offline render, kept whole this time (its own time is not
    // counted: keeping the captures costs what the rounds above do not).
    const double encode = offline(secs, parallel, true).encode;
    const double T = median(f.total), R = median(f.render), O = median(f.off);
    std::printf("parallel %-3s  %6.1fx real time  pump %5.2f s + finish %4.2f s  pump/offline %.2f (offline %.2f s)  "
                "peak +%.0f MB  [%s]  (medians of %d rounds)\n",
                parallel ? "on" : "off", secs / T, R, T - R, median(f.ratio), O, f.peak, f.status.c_str(), rounds);
    std::printf("              per round: pump/offline");
    for (double x : f.ratio) std::printf(" %.2f", x);
    std::printf(", speed");
    for (double x : f.total) std::printf(" %.1fx", secs / x);
    std::printf("\n");
    std::printf("              main thread: %.2f s of processor time pumping, %.2f s rendering offline\n", median(f.cpu),
                median(f.offCpu));
    // Where the rest of the pump's wall time went: waiting for a processor (the machine's load)
    // or asleep (waiting for workers, locks, the encoders' room).
    if (median(f.queued) >= 0)
      std::printf("              and of the pump's %.2f s, %.2f s waiting for a processor, %.2f s asleep (offline: %.2f s, "
                  "%.2f s)\n",
                  R, median(f.queued), std::max(0.0, R - median(f.cpu) - median(f.queued)), median(f.offQueued),
                  std::max(0.0, O - median(f.offCpu) - median(f.offQueued)));
    // A serial render is the main thread's work: its processor time bounds the speed a quiet
    // machine would give.
    if (!parallel) std::printf("              %.1fx real time on a processor of its own\n", secs / median(f.cpu));
    if (parallel) {
      // How often the pool was judged to pay, and how often a quantum on it stalled: a task held
      // by a thread that lost its processor keeps the whole quantum waiting.
      std::vector<double> share, stalls, poolUs, hereUs;
      for (const wa::PlanJudge& j : f.judge) {
        const double n = double(j.pooledQ + j.hereQ);
        share.push_back(n > 0 ? 100 * double(j.pooledQ) / n : 0);
        stalls.push_back(j.pooledQ > 0 ? 100 * double(j.stalls) / double(j.pooledQ) : 0);
        poolUs.push_back(j.pooledQ > 0 ? 1e-3 * double(j.pooledNs) / double(j.pooledQ) : 0);
        hereUs.push_back(j.hereQ > 0 ? 1e-3 * double(j.hereNs) / double(j.hereQ) : 0);
      }
      std::printf("              the pump's quanta: %.0f%% on the pool (%.0f us each, %.1f%% of them stalled: over four "
                  "quanta here), the rest here (%.0f us each)\n",
                  median(share), median(poolUs), median(stalls), median(hereUs));
    }
    std::printf("              encoding the captures on one thread takes %.2f s (%.0f%% of render + encode, "
                "overlapped with the render on %d encoder threads)\n",
                encode, 100 * encode / (encode + O), exporter::encoderThreads());
  }
  if (order.size() == 2) {
    // By round, the serial export's time over the parallel one's of the same round, and the
    // median of those; the pumps alone (the render, without the encoders' finish) as well.
    std::vector<double> gain, pumpGain;
    for (int k = 0; k < rounds; k++) {
      gain.push_back(fig[0].total[size_t(k)] / fig[1].total[size_t(k)]);
      pumpGain.push_back(fig[0].render[size_t(k)] / fig[1].render[size_t(k)]);
    }
    std::printf("              parallel gain %.2fx over serial (pump alone %.2fx), per round", median(gain),
                median(pumpGain));
    for (double x : gain) std::printf(" %.2fx", x);
    std::printf("%s\n", load > 0 ? "" : "; with no load of the bench's own");
  }
  std::printf("              load average %.1f before, %.1f after, on %d processors", load0, loadAvg(), processors());
  if (load > 0) std::printf(", beside %d busy processes of the bench's own", load);
  std::printf("\n");
  if (instruments)
    std::printf("targets (8 processors, the song of the program's own instruments): parallel on 30x real time or more, "
                "parallel off 10x or more\n");
  if (order.size() == 2)
    std::printf("target (8 processors, normal priority, beside other work): parallel gain 2.5x or more\n");
}

// A load beside the export: busy processes at normal priority on the processors the bench may run
// on (they inherit its set, so `taskset -c 0-7 export_bench ... load 8` keeps one busy process on
// each of the export's 8 processors). Made before any thread of the bench exists, and ended by
// their ids as the bench ends (or with it, should it die first).
std::vector<pid_t> busy;

void startLoad(int n) {
  const pid_t parent = getpid();
  for (int i = 0; i < n; i++) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);  // the bench ended before the line above
      volatile double x = 1;
      for (;;) x = x * 1.0000001 + 1e-9;
    }
    if (pid > 0) busy.push_back(pid);
  }
}

void endLoad() {
  for (pid_t pid : busy) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  busy.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const int load = argc > 8 && std::strcmp(argv[7], "load") == 0 ? std::max(0, std::atoi(argv[8])) : 0;
  startLoad(load);
  const bool quantum = argc > 9 && std::strcmp(argv[9], "quantum") == 0;
  wa::Sched::aheadOff.store(quantum);
  const double secs = argc > 1 ? std::atof(argv[1]) : 120;
  std::string dir = argc > 2 && argv[2][0] ? argv[2] : "";
  bool temp = dir.empty();
  if (temp) {
    std::string t = (std::filesystem::temp_directory_path() / "qv-export-bench-XXXXXX").string();
    dir = mkdtemp(t.data());
  }
  rt = argc > 5 && std::strcmp(argv[5], "rt") == 0;
  if (rt) audio::rtInstall();
  ui::startClock();
  registerKinds();
  song::projectName = "bench";
  std::printf("export of a %.0f s song at %.0f Hz: mix + 16 stems, 24-bit flac, %d processors, %d render workers%s%s\n",
              secs, Rate, processors(), wa::poolWorkers(),
              rt ? ", exporting at the scheduling an open output gives them" : "",
              quantum ? ", tasks a quantum at a time" : "");
  const std::string only = argc > 3 ? argv[3] : "";
  // Rounds of one offline render and one export each, in turns (offline first, then the export
  // first, ...), so that neither always meets the warmer caches or the quieter moment; the
  // medians are printed.
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const std::string songs = argc > 6 ? argv[6] : "both";
  for (bool inst : {false, true}) {
    if (songs == (inst ? "voices" : "instruments")) continue;
    instruments = inst;
    std::printf("%s\n", inst ? "the song of the program's own instruments (two synthesisers, built-in effects, a reverb return):"
                             : "the song of built-in nodes (voice sets, biquads, compressors, a convolver return):");
    runSong(secs, dir, only, rounds, load);
  }
  if (songs != "instruments")
    std::printf("targets (8 cores, parallel on, the song of built-in nodes): 50x real time or more, pump/offline 1.2 or "
                "less, peak +150 MB or less\n");
  if (temp) std::filesystem::remove_all(dir);
  endLoad();
  return 0;
}
