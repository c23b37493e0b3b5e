// The mixer's whole graph offline: 64 channels with their strips, two sends, delay compensation
// and meter taps, two returns and four group buses, as a multiple of real time; and the cost of
// one meter pass over 64 visible strips and the master meter, as a share of a 60 Hz frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio/mixer.h"
#include "base/settings.h"
#include "devices/devices.h"
#include "plat/plat.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/kit.h"

using clk = std::chrono::steady_clock;

namespace {

// This thread's processor time in seconds: on a shared machine the wall clock also counts the
// time the thread waited for a processor.
double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A sine by rotation: the source costs next to nothing beside the mixer it feeds. Four phases a
// frame apart turn by four frames at a time, so the four lanes are independent and vectorise
// (one lane turning frame by frame waits on its own last result every frame).
struct Tone final : wa::Proc {
  double re[4], im[4], cr, ci;
  explicit Tone(double f) {
    const double w = 2 * M_PI * f / 48000;
    for (int l = 0; l < 4; l++) re[l] = 0.1 * std::cos(w * l), im[l] = 0.1 * std::sin(w * l);
    cr = std::cos(4 * w);
    ci = std::sin(4 * w);
  }
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    if (out[0].n == 0) return;
    float* y = out[0][0];
    // The phases in locals: the output cannot alias them, so the lanes stay in registers.
    double a[4], b[4];
    std::memcpy(a, re, sizeof a);
    std::memcpy(b, im, sizeof b);
    for (int i = 0; i < wa::Quantum; i += 4)
      for (int l = 0; l < 4; l++) {
        y[i + l] = float(b[l]);
        const double r = a[l] * cr - b[l] * ci;
        b[l] = a[l] * ci + b[l] * cr;
        a[l] = r;
      }
    std::memcpy(re, a, sizeof a);
    std::memcpy(im, b, sizeof b);
    for (int c = 1; c < out[0].n; c++) std::memcpy(out[0][c], y, wa::Quantum * sizeof(float));
  }
};

void kinds() {
  devices::registerKind(devices::DevDef{"bt-1", "instrument", "tone", 900, 600, false, [](devices::Host& h) {
                                          static int k = 0;
                                          auto n = h.ac->CreateProcessor(std::make_shared<Tone>(110 + 7 * (k++)), 0, {2});
                                          n->Connect(h.out);
                                          auto i = std::make_shared<devices::Inst>();
                                          i->output = n;
                                          return i;
                                        }});
  devices::registerKind(devices::DevDef{"bl-1", "effect", "latent", 900, 300, false, [](devices::Host& h) {
                                          auto [n, ok] = h.preset->Num("n");
                                          int f = ok ? int(n) : 0;
                                          auto d = h.ac->CreateDelay(0.1);
                                          d->DelayTime.SetValue(f / 48000.0);
                                          auto i = std::make_shared<devices::Inst>();
                                          i->input = i->output = d;
                                          i->latency = [f] { return f; };
                                          return i;
                                        }});
}

song::TrackP channel(const std::string& name, const std::string& dev, int lat) {
  auto t = std::make_shared<song::Track>();
  t->name = name;
  t->dev = dev;
  if (lat) {
    song::fxSpec f;
    f.code = "bl-1";
    f.preset = base::newObj();
    f.preset->Set("n", double(lat));
    t->fxSpecs.push_back(f);
  }
  song::tracks.push_back(t);
  song::places.emplace_back();
  song::buildTrack(*t);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // Seconds of audio: 10, or the first argument (shorter runs for a cache simulator).
  const double secs = argc > 1 ? std::clamp(std::atof(argv[1]), 0.1, 600.0) : 10;
  const int64_t frames = int64_t(48000 * secs);
  audio::registerMixer();
  kinds();
  song::startAudio(wa::NewOffline(2, frames, 48000));
  std::vector<song::GroupP> groups;
  for (int g = 0; g < 4; g++) {
    auto gr = std::make_shared<song::Group>();
    gr->name = "g" + std::to_string(g);
    gr->bus = song::ac->CreateGain();
    gr->bus->Connect(song::masterGain);
    groups.push_back(gr);
  }
  for (int i = 0; i < 64; i++) {
    auto t = channel("c" + std::to_string(i), "bt-1", i % 4 == 0 ? 64 * (i % 3 + 1) : 0);
    base::Obj s;
    s.Set("sendA", 0.3);
    s.Set("sendB", 0.2);
    t->masterDev->inst->setParams(s);
    if (i < 32) {
      // Group routing moves the compensation output onto the group's bus.
      t->grp = groups[size_t(i / 8)];
      t->pdc->pdo->Disconnect();
      t->pdc->pdo->Connect(t->grp->bus);
    }
  }
  channel("return a", "return", 128)->ret = "a";
  channel("return b", "return", 0)->ret = "b";
  audio::sendSync();
  audio::pdcSync();

  plat::headless::start(1400, 800);
  ui::loadFonts();
  ui::uiKit.theme("dark", 1);
  auto root = ui::newEl("lower");
  audio::mixBuild(root);
  audio::mixPlace(0, 0, 64 * 112 + 400, 600, true);
  auto c = ui::newCtx();
  plat::Image img(1400, 800);
  c->begin(img);
  audio::drawMixMeters(*c);  // the taps, made once

  auto b = wa::CreateBuffer(2, int(frames), 48000);
  const int64_t chunk = 800 / wa::Quantum * wa::Quantum + wa::Quantum;  // ≥ 1/60 s
  double renderS = 0, meterS = 0, renderCpu = 0, meterCpu = 0;
  int passes = 0;
  for (int64_t f = 0; f < frames; f += chunk) {
    auto t0 = clk::now();
    const double c0 = cpuNow();
    song::ac->RenderRange(*b, f, std::min(frames, f + chunk));
    auto t1 = clk::now();
    const double c1 = cpuNow();
    audio::meterPass(double(f) / 48, true);
    audio::drawMixMeters(*c);
    c->reset();
    auto t2 = clk::now();
    const double c2 = cpuNow();
    renderCpu += c1 - c0;
    meterCpu += c2 - c1;
    renderS += std::chrono::duration<double>(t1 - t0).count();
    meterS += std::chrono::duration<double>(t2 - t1).count();
    passes++;
  }
  double perPass = meterS / passes * 1000;
  std::printf("mixer render: 64 channels, 2 returns, 4 groups, sends, compensation, taps: %.1fx real time (target 20x)"
              " [processor time: %.1fx]\n",
              secs / renderS, secs / renderCpu);
  std::printf("meter pass: 64 strips + master: %.3f ms = %.1f%% of a 60 Hz frame (target 5%%)"
              " [processor time: %.1f%%]\n",
              perPass, perPass / (1000.0 / 60) * 100, meterCpu / passes * 1000 / (1000.0 / 60) * 100);
  plat::headless::stop();
  return 0;
}
