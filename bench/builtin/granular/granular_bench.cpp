// The granular synth: the processor at its 96-grain cap (8 voices, grain 0.4 s, each new note
// pushing out the oldest so the grains pile up), as grains per core in real time (target: at
// least 384, the cap in a quarter of a core); a built-in source as a multiple of real time
// (target 50); a step of the flock as the processor flies it, once every 512 frames rendered
// (target: under 1/20 of a 128-frame render quantum at 48 kHz), and a paint of the flock view from
// the processor's mailed reports (target: under 1/20 of a 60 Hz frame).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "builtin/granular/granular.h"
#include "ui/ui.h"
#include "wa/wa.h"

using namespace granular;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double oneRun(double sr, double& meanGrainsOut) {
  xbProc p(sr);
  auto s = xbSource(3, defaultSeq(), "reese");
  xbMsg b;
  b.t = xbKind::buf;
  b.data = s->data;
  b.sr = 48000, b.per = 734, b.root = 36;
  p.send(b, 0);
  xbMsg m;
  m.t = xbKind::b;
  for (int k = 0; k < 24; k++) m.b[size_t(2 * k)] = float(k / 24.0), m.b[size_t(2 * k + 1)] = float(k % 3 - 1);
  m.grain = 0.4, m.drive = 0.5;
  p.send(m, 0);
  std::vector<float> L(128), R(128);
  const double audio = 20;
  const int quanta = int(audio * sr / 128);
  double busy = 0, grainQuanta = 0;
  for (int q = 0; q < quanta; q++) {
    if (q % 8 == 0) {
      xbMsg on;
      on.t = xbKind::on;
      on.n = 36 + (q / 8) % 30;
      on.v = 0.8;
      p.send(on, 0);
    }
    auto t0 = Clock::now();
    p.render(L.data(), R.data(), 128, q * 128 / sr);
    busy += secs(t0);
    grainQuanta += double(p.gr.size());
  }
  double meanGrains = grainQuanta / quanta;
  meanGrainsOut = meanGrains;
  return meanGrains * audio / busy;
}

// The fastest of three runs counts, so a busy moment of the machine does not count against it.
double grainsPerCore(double sr) {
  double best = 0, mean = 0;
  for (int run = 0; run < 3; run++) best = std::max(best, oneRun(sr, mean));
  std::printf("  %6.0f Hz  mean %.1f grains sounding\n", sr, mean);
  return best;
}

}  // namespace

int main() {
  for (double sr : {44100.0, 48000.0, 96000.0})
    std::printf("  %6.0f Hz  %7.0f grains per core in real time (target 384)\n", sr, grainsPerCore(sr));
  auto t0 = Clock::now();
  for (int k = 0; k < 4; k++) xbSource(k, defaultSeq(), kindNames[k]);
  std::printf("a built-in source: %.0fx real time (target 50)\n", 4 * 4.0 / secs(t0));
  auto ac = wa::NewOffline(2, 128, 48000);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.preset = base::newObj();
  h.scale = [] { return 1.0; };
  auto in = xb24Create(h);
  auto d = xbOf(*in);
  d->p[1] = 1;
  d->scatterFlock();

  // The processor flies what the device scattered and sent: a "fly" message with the whole flock,
  // then a step every 512 frames it renders.
  xbProc fp(48000);
  {
    xbMsg fly;
    fly.t = xbKind::fly;
    fly.fl = d->fl;
    fly.fl.speed = 1;
    fly.whole = true;
    fp.send(fly, 0);
    std::vector<float> L(128), R(128);
    for (int q = 0; q < 8; q++) fp.render(L.data(), R.data(), 128, q * 128 / 48000.0);
  }
  if (!fp.flying) {
    std::printf("the processor does not fly the flock it was sent\n");
    return 1;
  }
  const double stepDt = double(xbProc::flyStep) / fp.sr, quantum = 128 / 48000.0;
  double step = 1e9;
  for (int run = 0; run < 3; run++) {
    const int steps = 20000;
    t0 = Clock::now();
    for (int i = 0; i < steps; i++) fp.fl.step(stepDt);
    step = std::min(step, secs(t0) / steps);
  }
  std::printf("a flock step in the processor: %.4f ms, every %d frames (1/20 of a render quantum: %.4f ms)%s\n",
              1000 * step, int(xbProc::flyStep), 1000 * quantum / 20, step < quantum / 20 ? "" : "  BELOW TARGET");

  // The reports the processor mails (every 1,024 frames), as the view takes them: enough of them
  // for every bird's trail to be full.
  auto report = [&] {
    xbSeen v;
    for (size_t k = 0; k < 24; k++) {
      const xbFlyer& b = fp.fl.b[k];
      v.v[4 * k] = float(b.x), v.v[4 * k + 1] = float(b.y), v.v[4 * k + 2] = float(b.vx), v.v[4 * k + 3] = float(b.vy);
    }
    v.T = fp.fl.T;
    return v;
  };
  for (int k = 0; k < 20; k++) {
    fp.fl.step(stepDt);
    fp.fl.step(stepDt);
    d->onSeen(report());
  }

  // The view at the instrument frame's size: the overview, the birds and their trails, the texts.
  if (!ui::loadFonts().empty()) return 2;
  ui::uiKit.theme("dark", 1);
  in->el->R = {0, 0, 900, 600};
  in->layout();
  d->drawHook(1000);
  d->drawHook(1000 + 1000 / 60.0);
  auto ctx = ui::newCtx();
  double paint = 1e9;
  for (int run = 0; run < 3; run++) {
    const int frames = 300;
    t0 = Clock::now();
    for (int i = 0; i < frames; i++) {
      ctx->beginSize(900, 600);
      d->sh->cv->Paint(*ctx, *d->sh->cv);
      ctx->flush();
    }
    paint = std::min(paint, secs(t0) / frames);
  }
  if (!(d->sh->hero.w > 0) || d->columns != 408) {
    std::printf("the flock view was not laid out at the frame's size\n");
    return 1;
  }
  std::printf("a paint of the flock view: %.3f ms (1/20 of a 60 Hz frame: 0.833 ms)%s\n", 1000 * paint,
              paint < 1 / 1200.0 ? "" : "  BELOW TARGET");
  return step < quantum / 20 && paint < 1 / 1200.0 ? 0 : 1;
}
