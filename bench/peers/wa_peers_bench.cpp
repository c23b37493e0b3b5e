// The graphs of the Web Audio comparison, rendered offline by this engine (on one core, and on
// the parallel renderer) and by the Web Audio engine for Node (bench/peers/graphs.mjs), in turns;
// prints the median of the turns and the speed ratio against the peer.
//
// Usage: wa_peers_bench [--peer DIR] [--seconds S] [--turns N] [--cpus N] [--graph NAME]
//   --peer DIR   where install.sh put node-web-audio-api (default: build/peers of the source
//                tree); without it only this engine's figures are printed.
//   --seconds S  audio seconds per render (default 60).
//   --turns N    renders per engine and graph, alternating (default 3).
//   --cpus N     processors the process may use (default: the machine's).
//   --graph NAME only this graph (saws, loops, shapers or synth), for a profile of one.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "wa/wa.h"

#ifndef QV_PEERS_DIR
#define QV_PEERS_DIR ""
#endif
#ifndef QV_PEERS_SCRIPT
#define QV_PEERS_SCRIPT ""
#endif

namespace {

constexpr double SR = 48000;
using clk = std::chrono::steady_clock;

// 100 sawtooth oscillators, each through a low-pass biquad and a gain (as graphs.mjs "saws").
void saws(wa::Context& c, std::vector<wa::NodeP>& keep, double) {
  for (int i = 0; i < 100; i++) {
    auto o = c.CreateOscillator();
    o->SetType("sawtooth");
    o->Frequency.SetValue(55 * std::pow(2.0, (i % 48) / 12.0) * (1 + 0.001 * i));
    auto f = c.CreateBiquadFilter();
    f->SetType("lowpass");
    f->Frequency.SetValue(400 + 40 * i);
    f->Q.SetValue(3);
    auto g = c.CreateGain();
    g->Gain.SetValue(0.005);
    o->Connect(f);
    f->Connect(g);
    g->Connect(c.Destination());
    o->Start();
    keep.insert(keep.end(), {o, f, g});
  }
}

// 32 looped buffer sources, each through a peaking biquad, a stereo panner and a gain (as
// graphs.mjs "loops").
void loops(wa::Context& c, std::vector<wa::NodeP>& keep, double) {
  for (int i = 0; i < 32; i++) {
    const int len = 24000 + 517 * i;
    auto b = wa::CreateBuffer(1, len, SR);
    for (int k = 0; k < len; k++)
      b->Ch[0][size_t(k)] = float(0.5 * std::sin(2 * M_PI * (110 + 13 * i) * k / SR) + 0.25 * std::sin(2 * M_PI * 1733 * k / SR));
    auto s = c.CreateBufferSource();
    s->SetBuffer(b);
    s->SetLoop(true);
    s->PlaybackRate.SetValue(1 + 0.01 * i);
    auto f = c.CreateBiquadFilter();
    f->SetType("peaking");
    f->Frequency.SetValue(500 + 100 * i);
    f->Q.SetValue(1);
    f->Gain.SetValue(6);
    auto p = c.CreateStereoPanner();
    p->Pan.SetValue(-1 + 2.0 * i / 31);
    auto g = c.CreateGain();
    g->Gain.SetValue(0.03);
    s->Connect(f);
    f->Connect(p);
    p->Connect(g);
    g->Connect(c.Destination());
    s->Start();
    keep.insert(keep.end(), {s, f, p, g});
  }
}

// 24 sawtooth oscillators, each through a wave shaper with a 4096-point tanh curve at "4x" and
// a gain (as graphs.mjs "shapers").
void shapers(wa::Context& c, std::vector<wa::NodeP>& keep, double) {
  std::vector<float> t(4096);
  for (size_t i = 0; i < t.size(); i++) t[i] = float(std::tanh(3 * (2.0 * double(i) / 4095 - 1)));
  auto curve = std::make_shared<const std::vector<float>>(std::move(t));
  for (int i = 0; i < 24; i++) {
    auto o = c.CreateOscillator();
    o->SetType("sawtooth");
    o->Frequency.SetValue(55 * std::pow(2.0, (i % 36) / 12.0) * (1 + 0.001 * i));
    auto s = c.CreateWaveShaper();
    s->SetCurve(curve);
    s->SetOversample("4x");
    auto g = c.CreateGain();
    g->Gain.SetValue(0.04);
    o->Connect(s);
    s->Connect(g);
    g->Connect(c.Destination());
    o->Start();
    keep.insert(keep.end(), {o, s, g});
  }
}

// A synthesiser patch (as graphs.mjs "synth"): 48 oscillators on one custom wave, each with a
// vibrato from one of 4 low-frequency oscillators through a depth gain into its frequency, an
// envelope gain retriggered every 0.5 s (a set value and two approaches, all scheduled before the
// render) and a stereo panner whose pan an oscillator drives; the voices summed through a
// splitter and a merger, a low-pass and a peaking biquad and a compressor.
void synth(wa::Context& c, std::vector<wa::NodeP>& keep, double seconds) {
  std::vector<float> re(33, 0.0f), im(33, 0.0f);
  for (int h = 1; h <= 32; h++) {
    im[size_t(h)] = float(1.0 / h);
    re[size_t(h)] = h % 3 == 0 ? float(0.5 / h) : 0.0f;
  }
  auto wave = c.CreatePeriodicWave(re, im);
  std::vector<wa::OscillatorP> lfos;
  for (int k = 0; k < 4; k++) {
    auto l = c.CreateOscillator();
    l->Frequency.SetValue(4.1 + 0.9 * k);
    l->Start();
    lfos.push_back(l);
    keep.push_back(l);
  }
  auto panLfo = c.CreateOscillator();
  panLfo->Frequency.SetValue(0.37);
  panLfo->Start();
  keep.push_back(panLfo);
  auto split = c.CreateChannelSplitter(2);
  auto merge = c.CreateChannelMerger(2);
  for (int i = 0; i < 48; i++) {
    const double f = 55 * std::pow(2.0, (i % 36) / 12.0) * (1 + 0.001 * i);
    auto o = c.CreateOscillator();
    o->SetPeriodicWave(wave);
    o->Frequency.SetValue(f);
    auto depth = c.CreateGain();
    depth->Gain.SetValue(0.01 * f);
    lfos[size_t(i % 4)]->Connect(depth);
    depth->ConnectParam(o->Frequency);
    auto env = c.CreateGain();
    env->Gain.SetValue(0);
    for (double t = 0.005 * i; t < seconds; t += 0.5) {
      env->Gain.SetValueAtTime(0, t);
      env->Gain.SetTargetAtTime(0.02, t, 0.01);
      env->Gain.SetTargetAtTime(0, t + 0.25, 0.08);
    }
    auto p = c.CreateStereoPanner();
    p->Pan.SetValue(-0.5 + i / 47.0);
    panLfo->ConnectParam(p->Pan);
    o->Connect(env);
    env->Connect(p);
    p->Connect(split);
    o->Start();
    keep.insert(keep.end(), {o, depth, env, p});
  }
  split->Connect(merge, 0, 0);
  split->Connect(merge, 1, 1);
  auto lp = c.CreateBiquadFilter();
  lp->SetType("lowpass");
  lp->Frequency.SetValue(5000);
  lp->Q.SetValue(0.7);
  auto pk = c.CreateBiquadFilter();
  pk->SetType("peaking");
  pk->Frequency.SetValue(900);
  pk->Q.SetValue(1);
  pk->Gain.SetValue(4);
  auto comp = c.CreateDynamicsCompressor();
  merge->Connect(lp);
  lp->Connect(pk);
  pk->Connect(comp);
  comp->Connect(c.Destination());
  keep.insert(keep.end(), {split, merge, lp, pk, comp});
}

struct Run {
  double wall = 0, peak = 0;
};

using Build = void (*)(wa::Context&, std::vector<wa::NodeP>&, double);

Run ours(double seconds, bool serial, Build build) {
  const int64_t frames = int64_t(seconds * SR);
  auto c = wa::NewOffline(2, frames, SR);
  std::vector<wa::NodeP> keep;
  build(*c, keep, seconds);
  if (serial) wa::Sched::setSerial(*c, true);
  // Timed like the peer's startRendering: the whole render, its first quantum included.
  const auto t = clk::now();
  auto b = c->StartRendering();
  Run r;
  r.wall = std::chrono::duration<double>(clk::now() - t).count();
  for (auto& ch : b->Ch)
    for (float v : ch) r.peak = std::max(r.peak, double(std::fabs(v)));
  return r;
}

bool peer(const std::string& dir, const char* graph, double seconds, Run& r) {
  const std::string cmd = "node '" + std::string(QV_PEERS_SCRIPT) + "' '" + dir + "' " + graph + " " +
                          std::to_string(seconds) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[512] = {};
  bool got = false;
  while (std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "%lf %lf", &r.wall, &r.peak) == 2) got = true;
  return pclose(p) == 0 && got;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = QV_PEERS_DIR;
  double seconds = 60;
  int turns = 3, cpus = 0;
  std::string only;
  for (int i = 1; i < argc; i++) {
    if (i + 1 < argc && !std::strcmp(argv[i], "--peer")) dir = argv[++i];
    else if (i + 1 < argc && !std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--turns")) turns = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && !std::strcmp(argv[i], "--cpus")) cpus = std::atoi(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--graph")) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--peer DIR] [--seconds S] [--turns N] [--cpus N] [--graph NAME]\n", argv[0]);
      return 2;
    }
  }
  if (cpus > 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cpus && i < CPU_SETSIZE; i++) CPU_SET(i, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::printf("could not limit to %d processors\n", cpus);
  }
  Run probe;
  const bool havePeer = !dir.empty() && peer(dir, "saws", 0.1, probe);
  if (!havePeer)
    std::printf("peer engine not found in '%s' (bench/peers/install.sh installs it): this engine only\n", dir.c_str());
  // The figures swing with the machine's load (a busy core gives this engine and the peer unequal
  // shares), so the load they were taken beside is printed with them.
  double load[2] = {};
  char loadText[32] = "unknown";
  if (getloadavg(load, 2) == 2) std::snprintf(loadText, sizeof loadText, "%.1f %.1f", load[0], load[1]);
  std::printf("render pool: %d workers; %g s of audio, median of %d turns; load average %s\n", wa::poolWorkers(),
              seconds, turns, loadText);
  std::printf("%-44s %10s %10s %10s %9s %9s\n", "graph (48 kHz stereo, offline)", "one core", "parallel", "peer",
              "vs peer", "par/ser");
  struct G {
    const char* name;
    const char* peerName;
    Build build;
    double target;  // one core here against the peer, 0 for none
    // Why the peaks differ where the engines are known to part, else null.
    const char* peaks;
  } graphs[] = {
      {"100 saws > low-pass > gain", "saws", saws, 4, nullptr},
      {"32 looped buffers > peaking > panner > gain", "loops", loops, 4, nullptr},
      {"24 saws > shaper 4096 \"4x\" > gain", "shapers", shapers, 4, nullptr},
      {"48 modulated voices > envelopes > panners", "synth", synth, 4,
       "the peer's envelopes rise above their targets where an approach follows another"},
  };
  for (const G& g : graphs) {
    if (!only.empty() && only != g.peerName) continue;
    std::vector<double> ser, par, oth;
    double pkOurs = 0, pkPeer = 0;
    for (int t = 0; t < turns; t++) {
      const Run s = ours(seconds, true, g.build);
      ser.push_back(seconds / s.wall);
      pkOurs = s.peak;
      par.push_back(seconds / ours(seconds, false, g.build).wall);
      Run r;
      if (havePeer && peer(dir, g.peerName, seconds, r)) {
        oth.push_back(seconds / r.wall);
        pkPeer = r.peak;
      }
    }
    const double s = median(ser), p = median(par), o = median(oth);
    if (o > 0)
      std::printf("%-44s %9.1fx %9.1fx %9.1fx %8.2fx %8.2fx\n", g.name, s, p, o, s / o, p / s);
    else
      std::printf("%-44s %9.1fx %9.1fx %10s %9s %8.2fx\n", g.name, s, p, "-", "-", p / s);
    if (o > 0 && g.target > 0)
      std::printf("  target: one core at least %.0fx the peer: %.2fx, %s\n", g.target, s / o,
                  s / o >= g.target ? "met" : "short");
    if (o > 0 && std::fabs(pkOurs - pkPeer) > 0.05 * std::max(pkOurs, pkPeer))
      std::printf("  note: peaks differ (%.3f here, %.3f in the peer): %s\n", pkOurs, pkPeer,
                  g.peaks ? g.peaks : "the graphs may not match");
  }
  std::printf("(speeds as multiples of real time; \"vs peer\" is one core here against the peer)\n");
  return 0;
}
