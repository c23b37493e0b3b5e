// The lumen's picture step at two stage sizes for looks that stress each part (plain feedback,
// the kaleidoscope, 16,000 vertices of the chaos game, the halftone display), as a share of a
// 60 Hz frame of wall time: the passes share their rows over the platform's crew. Each figure is
// followed by its stages: the feedback pass, the shapes and the display pass, each timed alone
// on the device's own frames and uniforms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "builtin/visual/lumen.h"
#include "devices/devices.h"
#include "wa/wa.h"

namespace {

template <class F>
double msPer(int frames, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; i++) f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
  visual::registerVisual();
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{864, 224}, {1728, 448}};
  const char* looks[] = {"drift", "mandala", "gold dust", "halftone"};
  std::printf("%-10s %-10s %10s %10s %10s %10s %10s\n", "look", "size", "ms/frame", "of 60 Hz", "feedback", "shapes",
              "display");
  for (const char* name : looks)
    for (const auto& s : sizes) {
      // A look's name as the argument runs only that look.
      if (argc > 1 && std::string(argv[1]) != name) continue;
      auto ac = wa::NewOffline(2, 128, 48000);
      devices::Host h;
      h.ac = ac;
      h.scale = [] { return 1.0; };
      auto in = devices::findDef("xm-2")->create(h);
      auto d = visual::xm2Of(*in);
      auto names = in->presets();
      for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name) in->preset(int(i));
      d->an = nullptr;
      // A loud, busy spectrum and wave, so every shape has something to draw.
      std::fill(d->audio.spec.begin(), d->audio.spec.end(), -40.f);
      for (size_t i = 0; i < d->audio.wave.size(); i++) d->audio.wave[i] = float((i * 37 % 200) / 100.0 - 1) * 0.5f;
      double now = 1;
      for (int f = 0; f < 10; f++) d->frame(now += 1.0 / 60, s.w, s.h);
      const int frames = 120;
      const double ms = msPer(frames, [&] { d->frame(now += 1.0 / 60, s.w, s.h); });
      // The stages alone, on the frames the steps above left.
      auto& x = *d;
      const double fbMs = msPer(frames, [&] { visual::xm2Feedback(x.fb[0].data(), x.fb[1].data(), s.w, s.h, x.lastFb); });
      visual::xm2Shapes shapes = x.shapes;
      double tm = x.time;
      const double shMs = msPer(frames, [&] {
        x.batch.target(x.fb[1].data(), s.w, s.h);
        tm += 1.0 / 60;
        for (size_t i = 0; i < x.look.seeds.size(); i++)
          shapes.draw(x.batch, x.look.seeds[i], x.hue, tm, 1.0 / 60, double(s.w) / s.h, x.look, x.audio, x.react(),
                      x.rnd);
      });
      const double dpMs = msPer(frames, [&] { visual::xm2Display(x.fb[1].data(), x.shown.data(), s.w, s.h, x.lastDisp); });
      std::printf("%-10s %4dx%-5d %10.2f %9.0f%% %10.2f %10.2f %10.2f\n", name, s.w, s.h, ms, 100 * ms / (1000.0 / 60),
                  fbMs, shMs, dpMs);
    }
  return 0;
}
