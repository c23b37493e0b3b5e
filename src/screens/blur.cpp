// The blurred backdrop behind the first-run setup and the guided tour: the screen is halved three
// times and doubled back twice with linear filtering, then drawn over itself; the tour's hole is
// put back sharp.
//
// On the software renderer the screen's pixels sit in memory, and the renderer's filtered and
// faded stretches are its slow paths (a faded full-screen draw takes tens of milliseconds), so
// there the chain runs in memory: the screen is halved on its way out and the last level laid
// back over it on its way in, a band of rows at a time, and the levels between are stretched in
// memory. Each step gives the renderer's own bytes for the same draw. Where the screen's pixels are
// held in memory (headless) both passes work on them in place, with no copy out and back in. OpenGL
// rasterised by the processor (as under Xvfb) counts as memory too: its filtered draws of a large
// screen take more than twice as long as the read back, the chain in memory and the upload. On a
// graphics card the renderer draws the chain itself: there the draws cost next to nothing and a
// read back waits for the card.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "screens/screens.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace screens {

int blurMade = 0;
bool blurOnRenderer = false;
bool blurInMemory = false;

namespace {

std::unique_ptr<plat::Image> sharp, down[3], up[2];

// The image when it has exactly that size, else a new one.
plat::Image& blurFit(std::unique_ptr<plat::Image>& img, int w, int h) {
  if (!img || img->width() != w || img->height() != h) {
    img = std::make_unique<plat::Image>(w, h);
    img->setSmooth(true);
    blurMade++;
  }
  return *img;
}

// Draws the whole of src into dst scaled to dst's size; a copy replaces every pixel of dst.
void scaled(const plat::Image& src, plat::Image& dst, plat::Color col, plat::Blend blend) {
  dst.drawScaled(src, 0, 0, dst.width(), dst.height(), col, blend);
}

// The same chain in memory: the three down and the two up levels. The screen itself is read
// and written a band of rows at a time, and the hole is left where it is rather than copied.
struct Level {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
};
Level mdown[3], mup[2];
// The screen's own pixels, kept from the way out for the fade's blend on the way in, so the screen
// is read once.
Level page;

Level& blurFit(Level& l, int w, int h) {
  if (l.w != w || l.h != h || l.px.empty()) {
    l.px.assign(size_t(w) * size_t(h) * 4, 0);
    l.w = w;
    l.h = h;
    blurMade++;
  }
  return l;
}

void stretch(const Level& from, Level& to) {
  plat::stretchPixels(from.px.data(), from.w, from.h, to.px.data(), to.w, to.h);
}

// The screen's pixels halved on the way out, blurred, and laid back over the screen at opacity f
// with the hole kept: the renderer's own bytes for the same chain of draws.
void blurPixels(plat::Image& scr, float f, plat::ClipRect hole) {
  int W = scr.width(), H = scr.height();
  for (int i = 0; i < 3; i++) blurFit(mdown[i], std::max(1, W >> (i + 1)), std::max(1, H >> (i + 1)));
  for (int i = 0; i < 2; i++) blurFit(mup[i], mdown[i].w, mdown[i].h);
  // A screen held in memory is blended where it is; otherwise its pixels are kept on the way out.
  uint8_t* under = f < 1 && !scr.direct() ? blurFit(page, W, H).px.data() : nullptr;
  scr.readPixelsScaled(mdown[0].px.data(), mdown[0].w, mdown[0].h, under);
  stretch(mdown[0], mdown[1]);
  stretch(mdown[1], mdown[2]);
  stretch(mdown[2], mup[1]);
  stretch(mup[1], mup[0]);
  scr.writePixelsScaled(mup[0].px.data(), mup[0].w, mup[0].h, f, hole, under);
}

// The last backdrop blurred on a signing frame, and what it was made for (the screen's size, the
// hole, whether it was the setup's). A still window under the setup or the tour would otherwise
// read, blur and write the whole screen on every frame, and every one of those frames would reach
// the window whole.
std::unique_ptr<plat::Image> kept;
uint64_t keptKey = 0;

}  // namespace

void blurBack(ui::Ctx& c, double dpr, bool same) {
  bool setup = modalKind == "setup";
  if (!setup && !tourOn && !tourFading) return;
  c.flush();
  plat::Image* scr = c.screen;
  if (!scr) return;
  int W = scr->width(), H = scr->height();
  if (W < 8 || H < 8) return;
  int hx0 = 0, hy0 = 0, hx1 = 0, hy1 = 0;
  if (!setup && tourHole.W > 0) {
    double r = dpr * (ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1);
    hx0 = std::max(0, int(std::floor(r * tourHole.X)));
    hy0 = std::max(0, int(std::floor(r * tourHole.Y)));
    hx1 = std::min(W, int(std::ceil(r * (tourHole.X + tourHole.W))));
    hy1 = std::min(H, int(std::ceil(r * (tourHole.Y + tourHole.H))));
  }
  bool hole = hx1 > hx0 && hy1 > hy0;
  // Straight alpha: the fade scales the opacity only, so the page shows through, never darkened.
  float f = setup ? 1.f : float(tourFade());
  // A fading backdrop changes by itself on every frame: it is never kept.
  uint64_t key = 0;
  if (f >= 1)
    for (int64_t v : {int64_t(setup), int64_t(W), int64_t(H), int64_t(hx0), int64_t(hy0), int64_t(hx1), int64_t(hy1)})
      key = ui::sigMix(key, uint64_t(v) + 0x51ED);
  if (same && key && key == keptKey && kept && kept->width() == W && kept->height() == H) {
    c.setClip(0, 0, W, H);
    c.drawImage(*kept, 0, 0, {1, 1, 1, 1}, plat::Blend::Copy);
    if (c.sigOn) c.sig = ui::sigMix(c.sig, key);
    return;
  }
  // Made afresh: kept when the frame signs (so the next signing frame can tell that the page under
  // it is the same), told to the signature as the key it was made for; else a change the
  // signature cannot see.
  auto made = [&c, key, scr, W, H] {
    if (!c.sigOn || !key) {
      c.live = true;
      return;
    }
    if (!kept || kept->width() != W || kept->height() != H) kept = std::make_unique<plat::Image>(W, H);
    kept->drawImage(*scr, 0, 0, {1, 1, 1, 1}, plat::Blend::Copy);
    keptKey = key;
    c.sig = ui::sigMix(c.sig, key);
  };
  if ((plat::pixelsInMemory() || blurInMemory) && !blurOnRenderer) {
    plat::ClipRect keep;
    if (hole) keep = {hx0, hy0, hx1 - hx0, hy1 - hy0};
    blurPixels(*scr, f, keep);
    made();
    return;
  }
  if (hole) {
    // Only the hole comes back sharp, so only the hole is kept.
    plat::Image& s = blurFit(sharp, W, H);
    auto from = scr->sub(hx0, hy0, hx1 - hx0, hy1 - hy0);
    auto into = s.sub(hx0, hy0, hx1 - hx0, hy1 - hy0);
    into->drawImage(*from, 0, 0, {1, 1, 1, 1}, plat::Blend::Copy);
  }
  const plat::Image* prev = scr;
  // The screen itself is sampled nearest elsewhere; its halving filters like every other step.
  bool wasSmooth = scr->smooth();
  scr->setSmooth(true);
  for (int i = 0; i < 3; i++) {
    plat::Image& d = blurFit(down[i], std::max(1, W >> (i + 1)), std::max(1, H >> (i + 1)));
    scaled(*prev, d, {1, 1, 1, 1}, plat::Blend::Copy);
    prev = &d;
  }
  scr->setSmooth(wasSmooth);
  for (int i = 1; i >= 0; i--) {
    plat::Image& u = blurFit(up[i], down[i]->width(), down[i]->height());
    scaled(*prev, u, {1, 1, 1, 1}, plat::Blend::Copy);
    prev = &u;
  }
  // Fully faded in, the blurred copy of an opaque page is opaque: copying it is the same picture
  // without the blend.
  scaled(*prev, *scr, {1, 1, 1, f}, f >= 1 ? plat::Blend::Copy : plat::Blend::SourceOver);
  if (hole) {
    auto part = sharp->sub(hx0, hy0, hx1 - hx0, hy1 - hy0);
    scr->drawImage(*part, hx0, hy0, {1, 1, 1, 1}, plat::Blend::Copy);
  }
  made();
}

}  // namespace screens
