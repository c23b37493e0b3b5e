// Four pet rooms of sixteen pets each through music: one world step and the four rooms' paints
// per frame, as a share of a 60 Hz frame.
#include <chrono>
#include <cstdio>

#include "builtin/visual/pet.h"
#include "builtin/visual/visual.h"
#include "devices/devices.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "wa/wa.h"

// Sets up four tracks with one device instance each, fills their rooms with pets, then times a
// frame made of one tick and four separate paints. Simulated time moves a fixed 1/60 s per frame,
// so the work doesn't depend on how fast the machine runs.
int main() {
  visual::registerVisual();
  auto ac = wa::NewContext(48000);
  // Sized up front and never grown, so references to its elements stay valid.
  std::vector<devices::Host> hosts(4);
  std::vector<devices::InstP> ins;
  for (int i = 0; i < 4; i++) {
    hosts[size_t(i)].ac = ac;
    hosts[size_t(i)].scale = [] { return 1.0; };
    auto in = devices::findDef("xm-3")->create(hosts[size_t(i)]);
    auto t = std::make_shared<song::Track>();
    t->dev = i % 2 ? "du-2" : "xz-2";
    t->name = "ch" + std::to_string(i);
    auto d = std::make_shared<devices::Device>();
    d->inst = in;
    t->fx.push_back(d);
    song::tracks.push_back(t);
    ins.push_back(in);
  }
  double now = 1;
  visual::xm3W = 864, visual::xm3H = 224;
  // Nothing here fills the room list by hand, so this tick must come before the loop over it.
  visual::xm3Tick(now);
  for (auto& r : visual::xm3Rooms) {
    r->an.reset();
    for (int k = 0; k < 15; k++) {
      // Seeds run 1, 8, ... 99 and restart for each room, so runs are repeatable.
      auto rnd = visual::xm3Rng(uint32_t(k * 7 + 1));
      auto p = visual::xm3NewPet(visual::xm3Genome(rnd), visual::xm3Name(rnd), r, 2, {});
      visual::xm3Pets.push_back(p);
    }
  }
  auto c = ui::newCtx();
  plat::Image img(900, 300);
  auto frame = [&](int f) {
    // One loud frame in 30, thus ten in the 300 timed.
    for (auto& r : visual::xm3Rooms) std::fill(r->spec.begin(), r->spec.end(), f % 30 == 0 ? -30.f : -70.f);
    visual::xm3Tick(now += 1.0 / 60);
    for (auto& in : ins) {
      c->begin(img);
      for (const auto& p : visual::xm3Pets)
        if (p->room->inst == in.get()) visual::xm3DrawPet(*c, *p, *p->room, now);
      c->flush();
    }
  };
  // Untimed warm-up, covering one full loud and quiet cycle.
  for (int f = 0; f < 30; f++) frame(f);
  const int frames = 300;
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; f++) frame(f);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
  std::printf("4 rooms x 16 pets: %.3f ms a frame, %.1f%% of 60 Hz\n", ms, 100 * ms / (1000.0 / 60));
  return 0;
}
