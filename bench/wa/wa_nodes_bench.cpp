// Offline renders of the filter, source, shaper, convolver and compressor nodes, serial and on the
// parallel renderer, printing each case's speed as a multiple of real time; and the real FFT
// against FFTW's (when the build found FFTW).
//
// Usage: wa_nodes_bench [--cpus N] [--seconds S] [--paced S] [--rt] [--only WORD]
//   --cpus N     processors the process may use (default 8; 0 keeps the machine's); the render
//                pool is sized from it, processors − 2 workers.
//   --seconds S  audio seconds per case (default 60; the one-convolver case always renders 120 s).
//   --paced S    seconds of each paced case (default 5; 0 skips them): a real-time context
//                driven as an output drives it, one 128-frame render call every 2.67 ms, so
//                that the workers park between calls and each call pays for their wake-up. A
//                graph that renders on one thread in a quarter of the period stays there in real
//                time (the renderer weighs an output's worst callbacks), so both columns then
//                show that thread's figures.
//   --rt         real-time scheduling for the rendering thread and the render workers, as the
//                platform layer sets it up for an output (through the worker start hook); on a
//                busy machine the parallel figures depend on it.
//   --only WORD  only the cases whose name holds WORD (and no FFT), for a profile of one;
//                --only fft runs the FFT sizes alone.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "wa/wa.h"

#if defined(QV_HAVE_FFTW)
#include <fftw3.h>
#endif

namespace {

constexpr double SR = 48000;
using clk = std::chrono::steady_clock;

void realTime() {
  sched_param sp{};
  sp.sched_priority = 10;
  if (sched_setscheduler(0, SCHED_FIFO, &sp) != 0) std::printf("real-time scheduling refused\n");
}

double secondsSince(clk::time_point t) { return std::chrono::duration<double>(clk::now() - t).count(); }

struct Result {
  double speed;  // audio seconds per wall second
  double peak;
};

// Builds a graph into a fresh offline context, renders it and reports its speed.
Result render(double seconds, bool serial, const std::function<void(wa::Context&, std::vector<wa::NodeP>&)>& build) {
  auto c = wa::NewOffline(2, int64_t(seconds * SR), SR);
  std::vector<wa::NodeP> keep;
  build(*c, keep);
  if (serial) wa::Sched::setSerial(*c, true);
  auto buf = wa::CreateBuffer(2, int(seconds * SR), SR);
  c->RenderRange(*buf, 0, wa::Quantum);  // plans, takes its first quantum
  const auto t = clk::now();
  c->RenderRange(*buf, wa::Quantum, int64_t(seconds * SR));
  const double wall = secondsSince(t);
  double pk = 0;
  for (auto& ch : buf->Ch)
    for (float v : ch) pk = std::max(pk, double(std::fabs(v)));
  return {(seconds - wa::Quantum / SR) / wall, pk};
}

struct Calls {
  double median, worst;  // microseconds per render call
};

// A real-time context rendered one quantum per period, as an output's thread calls it, with the
// main thread's Drain every 64 calls (it builds the plan after a change).
Calls paced(double seconds, bool serial, const std::function<void(wa::Context&, std::vector<wa::NodeP>&)>& build) {
  auto c = wa::NewContext(SR);
  std::vector<wa::NodeP> keep;
  build(*c, keep);
  if (serial) wa::Sched::setSerial(*c, true);
  c->Resume();
  float out[2 * wa::Quantum];
  c->Render(out, 2 * wa::Quantum);
  c->Drain();  // the plan, taken up by the next call
  c->Render(out, 2 * wa::Quantum);
  const int n = std::max(1, int(seconds * SR / wa::Quantum));
  std::vector<double> t(static_cast<size_t>(n));
  const auto period = std::chrono::nanoseconds(int64_t(1e9 * wa::Quantum / SR));
  auto next = clk::now();
  for (int i = 0; i < n; i++) {
    next += period;
    std::this_thread::sleep_until(next);
    const auto t0 = clk::now();
    c->Render(out, 2 * wa::Quantum);
    t[size_t(i)] = secondsSince(t0) * 1e6;
    if (i % 64 == 63) c->Drain();
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.back()};
}

// The graphs' mix: a gain of `level` into the destination, kept alive with the graph.
wa::GainP masterBus(wa::Context& c, std::vector<wa::NodeP>& keep, double level) {
  auto master = c.CreateGain();
  master->Gain.SetValue(level);
  master->Connect(c.Destination());
  keep.push_back(master);
  return master;
}

// Voice i of the sixteen-voice graphs: a sawtooth or square, started.
wa::NodeP voice(wa::Context& c, int i) {
  auto o = c.CreateOscillator();
  o->SetType(i % 2 ? "square" : "sawtooth");
  o->Frequency.SetValue(80 + 37 * i);
  o->Start();
  return o;
}

void oscillatorsThroughFilters(wa::Context& c, std::vector<wa::NodeP>& keep) {
  auto master = masterBus(c, keep, 0.01);
  for (int i = 0; i < 100; i++) {
    auto o = c.CreateOscillator();
    o->SetType("sawtooth");
    o->Frequency.SetValue(55 * std::pow(2.0, (i % 48) / 12.0) * (1 + 0.001 * i));
    o->Start();
    auto f = c.CreateBiquadFilter();
    f->Frequency.SetValue(400 + 40 * i);
    f->Q.SetValue(3);
    auto g = c.CreateGain();
    g->Gain.SetValue(0.5 + 0.005 * i);
    o->Connect(f);
    f->Connect(g);
    g->Connect(master);
    keep.insert(keep.end(), {o, f, g});
  }
}

wa::BufferP stereoResponse(double seconds, uint32_t seed = 1) {
  auto b = wa::CreateBuffer(2, int(seconds * SR), SR);
  uint32_t x = seed;
  for (int c = 0; c < 2; c++)
    for (size_t k = 0; k < b->Ch[size_t(c)].size(); k++) {
      x = x * 1664525u + 1013904223u;
      b->Ch[size_t(c)][k] = (float(x >> 8) / float(1 << 24) - 0.5f) * std::exp(-3.0f * float(k) / float(b->Ch[0].size()));
    }
  return b;
}

wa::ProcessorP noise(wa::Context& c, int channels, uint32_t seed) {
  struct Noise : wa::Proc {
    uint32_t x;
    explicit Noise(uint32_t s) : x(s) {}
    void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
      for (int ch = 0; ch < out[0].size(); ch++)
        for (int j = 0; j < wa::Quantum; j++) {
          x = x * 1664525u + 1013904223u;
          out[0][ch][j] = 0.5f * (float(x >> 8) / float(1 << 24) - 0.5f);
        }
    }
  };
  return c.CreateProcessor(std::make_shared<Noise>(seed), 0, {channels});
}

void longConvolver(wa::Context& c, std::vector<wa::NodeP>& keep) {
  auto cv = c.CreateConvolver();
  cv->SetBuffer(stereoResponse(4));
  auto src = noise(c, 2, 7);
  src->Connect(cv);
  cv->Connect(c.Destination());
  keep.insert(keep.end(), {cv, src});
}

// As the song of the program's own instruments has them: sixteen channels, each through its own
// 2.8 s stereo response, mixed.
void longConvolvers(wa::Context& c, std::vector<wa::NodeP>& keep) {
  auto master = masterBus(c, keep, 0.1);
  for (uint32_t i = 0; i < 16; i++) {
    auto cv = c.CreateConvolver();
    cv->SetBuffer(stereoResponse(2.8, 11 + i));
    auto src = noise(c, 2, 100 + i);
    src->Connect(cv);
    cv->Connect(master);
    keep.insert(keep.end(), {cv, src});
  }
}

// The same with one response in every channel, as the synthesisers' output stages have it: equal
// copies, whose spectra the convolvers share.
void equalConvolvers(wa::Context& c, std::vector<wa::NodeP>& keep) {
  auto master = masterBus(c, keep, 0.1);
  for (uint32_t i = 0; i < 16; i++) {
    auto cv = c.CreateConvolver();
    cv->SetBuffer(stereoResponse(2.8, 11));
    auto src = noise(c, 2, 100 + i);
    src->Connect(cv);
    cv->Connect(master);
    keep.insert(keep.end(), {cv, src});
  }
}

void compressors(wa::Context& c, std::vector<wa::NodeP>& keep) {
  auto master = masterBus(c, keep, 0.1);
  for (int i = 0; i < 16; i++) {
    auto o = voice(c, i);
    auto comp = c.CreateDynamicsCompressor();
    comp->Threshold.SetValue(-30);
    comp->Ratio.SetValue(6);
    o->Connect(comp);
    comp->Connect(master);
    keep.insert(keep.end(), {o, comp});
  }
}

// The same under a soft signal (-34 dB against a -24 dB threshold): the compressors at rest, as
// most of a song's are most of the time.
void softCompressors(wa::Context& c, std::vector<wa::NodeP>& keep) {
  auto master = masterBus(c, keep, 1);
  for (int i = 0; i < 16; i++) {
    auto o = voice(c, i);
    auto soft = c.CreateGain();
    soft->Gain.SetValue(0.02);
    auto comp = c.CreateDynamicsCompressor();
    o->Connect(soft);
    soft->Connect(comp);
    comp->Connect(master);
    keep.insert(keep.end(), {o, soft, comp});
  }
}

// Each of 16 stereo voices through the two kinds of delay line a song has many of: a
// compensation delay of no frames (0.5 s ring) and a 2 s echo line with its feedback gain.
void delayLines(wa::Context& c, std::vector<wa::NodeP>& keep) {
  auto master = masterBus(c, keep, 0.1);
  for (int i = 0; i < 16; i++) {
    auto o = voice(c, i);
    auto pan = c.CreateStereoPanner();
    pan->Pan.SetValue(-0.8 + 0.1 * i);
    auto comp = c.CreateDelay(0.5);
    auto echo = c.CreateDelay(2);
    echo->DelayTime.SetValue(0.25 + 0.01 * i);
    auto fb = c.CreateGain();
    fb->Gain.SetValue(0.45);
    o->Connect(pan);
    pan->Connect(comp);
    comp->Connect(master);
    pan->Connect(echo);
    echo->Connect(fb);
    fb->Connect(echo);
    echo->Connect(master);
    keep.insert(keep.end(), {o, pan, comp, echo, fb});
  }
}

void shaper(wa::Context& c, std::vector<wa::NodeP>& keep) {
  auto o = c.CreateOscillator();
  o->SetType("sawtooth");
  o->Frequency.SetValue(220);
  o->Start();
  auto ws = c.CreateWaveShaper();
  std::vector<float> curve(1024);
  for (size_t i = 0; i < curve.size(); i++) curve[i] = float(std::tanh(3 * (2.0 * double(i) / 1023 - 1)));
  ws->SetCurve(std::make_shared<const std::vector<float>>(std::move(curve)));
  ws->SetOversample("4x");
  auto src = noise(c, 2, 3);
  o->Connect(ws);
  src->Connect(ws);
  ws->Connect(c.Destination());
  keep.insert(keep.end(), {o, ws, src});
}

double fftMicros(const std::function<void()>& f) {
  // the best of many short runs: the machine may be shared
  double best = 1e30;
  for (int rep = 0; rep < 300; rep++) {
    const auto t = clk::now();
    for (int i = 0; i < 20; i++) f();
    best = std::min(best, secondsSince(t) * 1e6 / 20);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int cpus = 8;
  double seconds = 60, pacedSeconds = 5;
  bool rt = false;
  std::string only;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--rt")) rt = true;
    else if (i + 1 < argc && !std::strcmp(argv[i], "--cpus")) cpus = std::atoi(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--paced")) pacedSeconds = std::atof(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--only")) only = argv[++i];
  }
  if (cpus > 0) {
    // Restrict the process before the render pool is made, so that it is sized for `cpus`.
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cpus && i < CPU_SETSIZE; i++) CPU_SET(i, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::printf("could not limit to %d processors\n", cpus);
  }
  if (rt) {
    wa::SetWorkerStartHook(realTime);
    realTime();
  }
  std::printf("render pool: %d workers%s; %g s of audio per case\n", wa::poolWorkers(), rt ? ", real-time" : "",
              seconds);

  // Every case serial (one core) and on the parallel renderer, in turns: the parallel renderer
  // must never be slower than serial by more than the machine's noise.
  std::printf("%-48s %12s %12s %9s\n", "case (x real time)", "one core", "parallel", "par/ser");
  struct Case {
    const char* name;
    double seconds;
    void (*build)(wa::Context&, std::vector<wa::NodeP>&);
  } cases[] = {
      {"100 sawtooth oscillators, low-pass, gain", seconds, oscillatorsThroughFilters},
      {"convolver, 4 s stereo response, 120 s input", 120, longConvolver},
      {"16 convolvers, 2.8 s stereo responses", seconds, longConvolvers},
      {"16 convolvers, one 2.8 s stereo response", seconds, equalConvolvers},
      {"16 dynamics compressors", seconds, compressors},
      {"16 dynamics compressors under a soft signal", seconds, softCompressors},
      {"16 stereo voices, a 0 s and a 2 s echo delay each", seconds, delayLines},
      {"wave shaper, 4x oversampling, stereo", seconds, shaper},
  };
  for (const Case& k : cases) {
    if (!only.empty() && !std::strstr(k.name, only.c_str())) continue;
    const Result s = render(k.seconds, true, k.build);
    const Result p = render(k.seconds, false, k.build);
    std::printf("%-48s %11.1fx %11.1fx %8.2fx%s\n", k.name, s.speed, p.speed, p.speed / s.speed,
                s.peak == p.peak ? "" : "  (outputs differ!)");
  }

  // The graphs with regions again, paced like an output: the render call's time, serial and
  // parallel (its share of the 2667 us a call may take at 128 frames).
  if (pacedSeconds > 0) {
    std::printf("%-48s %12s %12s %9s\n", "paced, us per render call (median / worst)", "one core", "parallel",
                "par/ser");
    for (const Case& k : cases) {
      if (k.build != oscillatorsThroughFilters && k.build != compressors) continue;
      if (!only.empty() && !std::strstr(k.name, only.c_str())) continue;
      const Calls s = paced(pacedSeconds, true, k.build);
      const Calls p = paced(pacedSeconds, false, k.build);
      std::printf("%-48s %5.0f / %4.0f  %5.0f / %4.0f %8.2fx\n", k.name, s.median, s.worst, p.median, p.worst,
                  s.median / p.median);
    }
  }

  if (!only.empty() && only != "fft") return 0;
  // The real transforms at the convolver's sizes, each direction alone.
  std::printf("%-58s %10s %10s\n", "real FFT, us per transform", "forward", "inverse");
  for (const int m : {256, 1024, 4096, 16384, 65536}) {
    std::vector<float> x(static_cast<size_t>(m)), y(x.size()), re(x.size() / 2 + 1), im(re.size());
    for (int i = 0; i < m; i++) x[size_t(i)] = float(std::sin(i * 0.37) + 0.1 * std::cos(i * 2.1));
    wa::Rfft r(m);
    const double fwd = fftMicros([&] { r.forward(x.data(), re.data(), im.data()); });
    const double inv = fftMicros([&] { r.inverse(re.data(), im.data(), y.data()); });
    char name[64];
    std::snprintf(name, sizeof name, "real FFT, %d points", m);
    std::printf("%-58s %10.2f %10.2f\n", name, fwd, inv);
  }
  // The same in turns over 64 transforms with their own buffers, as a song's convolvers call them:
  // each transform finds its data out of the nearest caches.
  for (const int m : {1024, 4096, 16384}) {
    constexpr int K = 64;
    std::vector<wa::Rfft> rs;
    std::vector<std::vector<float>> xs(K), ys(K), res(K), ims(K);
    for (int j = 0; j < K; j++) {
      rs.emplace_back(m);
      xs[size_t(j)].resize(size_t(m));
      for (int i = 0; i < m; i++) xs[size_t(j)][size_t(i)] = float(std::sin(i * 0.37 + j));
      ys[size_t(j)].resize(size_t(m));
      res[size_t(j)].resize(size_t(m / 2 + 1));
      ims[size_t(j)].resize(size_t(m / 2 + 1));
    }
    double fwd = 1e30, inv = 1e30;
    for (int rep = 0; rep < 30; rep++) {
      auto t = clk::now();
      for (int j = 0; j < K; j++) rs[size_t(j)].forward(xs[size_t(j)].data(), res[size_t(j)].data(), ims[size_t(j)].data());
      fwd = std::min(fwd, secondsSince(t) * 1e6 / K);
      t = clk::now();
      for (int j = 0; j < K; j++) rs[size_t(j)].inverse(res[size_t(j)].data(), ims[size_t(j)].data(), ys[size_t(j)].data());
      inv = std::min(inv, secondsSince(t) * 1e6 / K);
    }
    char name[64];
    std::snprintf(name, sizeof name, "real FFT, %d points, 64 in turn", m);
    std::printf("%-58s %10.2f %10.2f\n", name, fwd, inv);
  }
  const int n = 4096;
  std::vector<float> x(n), re(n / 2 + 1), im(n / 2 + 1);
  for (int i = 0; i < n; i++) x[size_t(i)] = float(std::sin(i * 0.37) + 0.1 * std::cos(i * 2.1));
  wa::Rfft r(n);
  const double ours = fftMicros([&] { r.forward(x.data(), re.data(), im.data()); });
#if defined(QV_HAVE_FFTW)
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  std::copy(x.begin(), x.end(), in);
  const double theirs = fftMicros([&] { fftwf_execute(plan); });
  std::printf("%-58s %8.2f us (FFTW %.2f us, %.2fx)\n", "real FFT, 4096 points", ours, theirs, ours / theirs);
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
#else
  std::printf("%-58s %8.2f us (FFTW not found at build time)\n", "real FFT, 4096 points", ours);
#endif
  return 0;
}
