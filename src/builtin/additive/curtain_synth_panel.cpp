// The three-curtain synth panel: stars, the three glowing bands far first with the harmonic
// markers of the sounding notes, the frequency axis, and painting a curtain with the pointer.
// Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "base/random.h"
#include "builtin/additive/curtain_synth.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace additive {

namespace {
const std::string& P(int i) { return ui::pal[size_t(i)]; }
}  // namespace

double xo3Dev::X(double f) const { return 16 + (surf.w - 32) * std::log(f / 60) / std::log(200.0); }

double xo3Dev::baseAt(int i, double x) const {
  return looks[size_t(i)].base * surf.h + 12 * std::sin(0.3 * clock + 0.012 * x + 1.7 * i) +
         7 * std::sin(0.031 * x - 0.21 * clock + i);
}

double xo3Dev::levelAt(int i, double x) const {
  double a = std::clamp((x - 16) / (surf.w - 32), 0.0, 1.0);
  int k = std::min(46, int(std::floor(47 * a)));
  const curtain& s = shown[size_t(i)];
  return s[size_t(k)] + (47 * a - k) * (s[size_t(k) + 1] - s[size_t(k)]);
}

namespace {
std::array<uint8_t, 4> bytes(const std::string& s) {
  const ui::rgba c = ui::parseColor(s);
  auto b = [](float v) { return uint8_t(std::clamp(std::lround(255.0 * v), 0l, 255l)); };
  return std::array<uint8_t, 4>{b(c.r), b(c.g), b(c.b), b(c.a)};
}
}  // namespace

void xo3Dev::sendPicture(ui::Ctx& c) {
  const int W = picW(), H = picH();
  // The chunks are the squares of a grid of the screen (its damage tiles), so a chunk's change
  // redraws its own tiles and no others; the solid part's edges cut them too, so a chunk is solid
  // or clear. At a step the curtains' edges move by a pixel or two here and there all over the
  // stage while most of it stays as it was: the chunks that hold no change are neither sent nor
  // shown again.
  constexpr int S = 32;
  const int gx = ((picX % S) + S) % S, gy = ((picY % S) + S) % S;
  std::vector<int> xs{0, W}, ys{0, H};
  for (int x = S - gx; x < W; x += S) xs.push_back(x);
  for (int y = S - gy; y < H; y += S) ys.push_back(y);
  if (solidR[2] > solidR[0] && solidR[3] > solidR[1]) {
    xs.push_back(solidR[0]), xs.push_back(solidR[2]);
    ys.push_back(solidR[1]), ys.push_back(solidR[3]);
  }
  for (std::vector<int>* v : {&xs, &ys}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
    std::erase_if(*v, [&](int e) { return e < 0 || e > (v == &xs ? W : H); });
  }
  const size_t n = (xs.size() - 1) * (ys.size() - 1);
  const bool laid = chunks.size() == n && was.size() == pic.size() && !chunks.empty() && xs == cutX && ys == cutY;
  if (!laid) {
    cutX = xs, cutY = ys;
    chunks.clear();
    chunks.resize(n);
    size_t i = 0;
    for (size_t r = 0; r + 1 < ys.size(); r++)
      for (size_t q = 0; q + 1 < xs.size(); q++, i++) {
        picChunk& k = chunks[i];
        k.x = xs[q], k.y = ys[r], k.w = xs[q + 1] - xs[q], k.h = ys[r + 1] - ys[r];
        k.solid = k.x >= solidR[0] && k.y >= solidR[1] && k.x + k.w <= solidR[2] && k.y + k.h <= solidR[3];
      }
  }
  // Only a changed chunk is sent again and marks the frame as changed, and a clear one with
  // nothing in it is not drawn: a still stage leaves the page at rest, and the sky over the
  // curtains leaves its tiles alone while they move.
  for (picChunk& q : chunks) {
    bool changed = !laid, any = q.solid;
    for (int y = q.y; y < q.y + q.h; y++) {
      const size_t at = (size_t(y) * size_t(W) + size_t(q.x)) * 4, len = size_t(q.w) * 4;
      if (!changed && std::memcmp(pic.data() + at, was.data() + at, len) != 0) changed = true;
      if (!any)
        for (size_t j = 3; j < len; j += 4)
          if (pic[at + j]) {
            any = true;
            break;
          }
      if (changed && any) break;
    }
    if (!changed) continue;
    c.live = true;
    sentPx += int64_t(q.w) * q.h;
    q.empty = !any;
    if (q.empty) continue;
    chunkPx.resize(size_t(q.w) * size_t(q.h) * 4);
    for (int y = 0; y < q.h; y++)
      std::memcpy(chunkPx.data() + size_t(y) * size_t(q.w) * 4, pic.data() + (size_t(q.y + y) * size_t(W) + size_t(q.x)) * 4,
                  size_t(q.w) * 4);
    if (!q.img || q.img->width() != q.w || q.img->height() != q.h) q.img = std::make_unique<plat::Image>(q.w, q.h);
    // A solid chunk replaces the screen's pixels: kept, it lands there as a copy of its pixels.
    q.img->setKept(q.solid);
    q.img->writePixels(chunkPx.data());
  }
  was = pic;
}

void xo3Dev::paint(ui::Ctx& c) {
  double w = surf.w, h = surf.h;
  double K = 1 + 0.12 * std::min(1.5, smooth);
  std::set<double> notes = live;
  notes.insert(lit.begin(), lit.end());
  // The bands, far first, each layer's note markers over it, filled into the picture in the
  // stage's device pixels. The picture is filled again only when what it shows changed: the
  // stage moves 30 times a second while the page paints every frame.
  const double k = c.k;
  const int W = int(std::round(w * k)), H = int(std::round(h * k));
  const int ox = int(std::round(c.tx)), oy = int(std::round(c.ty));
  const auto mark = bytes(P(6));
  std::array<std::array<std::array<uint8_t, 4>, 3>, 3> shades;
  for (size_t i = 0; i < 3; i++)
    for (size_t j = 0; j < 3; j++) shades[i][j] = bytes(looks[i].shades[j]);
  // Inside its rim and above the axis every skin shows the stage's own colour under the sky: there
  // the picture holds it too and replaces the pixels, so the draws under it (the page, the panel,
  // the stage box) are left out where it changes. The rim (a skin's shading and edges) and a
  // stage colour that lets the panel through keep the clear picture over them.
  const auto back = bytes(P(7));
  std::array<int, 4> solid{0, 0, 0, 0};
  if (solidStage && back[3] == 255) {
    solid = {int(std::ceil(c.tx + 4 * k)) - ox, int(std::ceil(c.ty + 8 * k)) - oy,
             int(std::floor(c.tx + (w - 4) * k)) - ox, int(std::floor(c.ty + (h - 26) * k)) - oy - 1};
    solid = {std::clamp(solid[0], 0, W), std::clamp(solid[1], 0, H), std::clamp(solid[2], 0, W),
             std::clamp(solid[3], 0, H)};
    if (solid[2] <= solid[0] || solid[3] <= solid[1]) solid = {0, 0, 0, 0};
  }
  uint64_t key = 1469598103934665603ull;
  auto fold = [&key](const void* p, size_t n) {
    for (size_t i = 0; i < n; i++) key = (key ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  };
  fold(&W, sizeof W), fold(&H, sizeof H), fold(&k, sizeof k), fold(&clock, sizeof clock), fold(&K, sizeof K);
  fold(&w, sizeof w), fold(&h, sizeof h), fold(shown.data(), sizeof shown), fold(mark.data(), 4);
  fold(shades.data(), sizeof shades), fold(back.data(), 4), fold(solid.data(), sizeof solid);
  for (const xoLayerLook& L : looks) fold(&L.base, sizeof L.base), fold(&L.maxH, sizeof L.maxH), fold(&L.wide, sizeof L.wide);
  for (double n : notes) fold(&n, sizeof n);
  const bool moved = ox != picX || oy != picY;
  picX = ox, picY = oy;
  if (W > 0 && H > 0 && key != picKey) {
    picKey = key;
    picWide = W, picHigh = H;
    solidR = solid;
    pic.assign(size_t(W) * size_t(H) * 4, 0);
    for (int y = solid[1]; y < solid[3]; y++) {
      uint8_t* row = pic.data() + (size_t(y) * size_t(W) + size_t(solid[0])) * 4;
      for (int x = solid[0]; x < solid[2]; x++, row += 4) std::memcpy(row, back.data(), 4);
    }
    inked.assign(size_t(W) * size_t(H), 0);
    auto fill = [&](double x, double top, double wide, double bottom, const std::array<uint8_t, 4>& col) {
      const int x0 = std::clamp(int(std::lround(x * k)), 0, W), x1 = std::clamp(int(std::lround((x + wide) * k)), 0, W);
      const int y0 = std::clamp(int(std::lround(top * k)), 0, H), y1 = std::clamp(int(std::lround(bottom * k)), 0, H);
      for (int y = y0; y < y1; y++) {
        uint8_t* row = pic.data() + (size_t(y) * size_t(W) + size_t(x0)) * 4;
        if (x1 > x0) std::memset(inked.data() + size_t(y) * size_t(W) + size_t(x0), 1, size_t(x1 - x0));
        for (int i = x0; i < x1; i++, row += 4) std::memcpy(row, col.data(), 4);
      }
    };
    for (int i = 2; i >= 0; i--) {
      const xoLayerLook& L = looks[size_t(i)];
      const std::array<std::array<uint8_t, 4>, 3>& sh = shades[size_t(i)];
      for (double x = 16; x <= w - 16; x += 3) {
        double f = levelAt(i, x) * (0.85 + 0.15 * std::sin(2 * i + 3.1 * clock + 0.37 * x)) * K;
        double g = f * L.maxH;
        if (g < 2) continue;
        double b = baseAt(i, x);
        fill(x, b - 0.4 * g, L.wide, b, sh[0]);
        fill(x, b - 0.75 * g, L.wide, b - 0.4 * g, sh[1]);
        fill(x, b - g, L.wide, b - 0.75 * g, sh[2]);
      }
      if (i == 2) continue;
      for (double n : notes) {
        double f0 = 440 * std::exp2((n - 69) / 12);
        for (int m = 1; m <= 16; m++) {
          double fm = m * f0;
          if (fm < 60 || fm > 12000) continue;
          double x = std::floor(X(fm) + 0.5), l = levelAt(i, x) * L.maxH;
          if (l * K < 2) continue;
          double b = baseAt(i, x);
          fill(x, b - l * K, 1, b, mark);
        }
      }
    }
    sendPicture(c);
  } else if (W > 0 && H > 0 && moved) {
    sendPicture(c);
  }
  if (W > 0 && H > 0) {
    c.flush();
    for (const picChunk& q : chunks)
      if (!q.empty)
        c.drawImage(*q.img, ox + q.x, oy + q.y, {1, 1, 1, 1}, q.solid ? plat::Blend::Copy : plat::Blend::SourceOver);
  }
  // The stars lie under the bands: drawn after the picture, the band pixels within a pixel of a
  // star are drawn again over it, each run of one colour as one whole-pixel rectangle.
  const bool laid = W > 0 && H > 0 && picWide == W && picHigh == H && inked.size() == size_t(W) * size_t(H);
  for (auto& s : stars) {
    c.FillStyle = std::sin(0.8 * clock + s.p) > 0.6 ? P(5) : P(9);
    double side = s.big ? 2 : 1;
    c.FillRect(std::floor(s.x * w + 0.5), std::floor(s.y * h + 0.5), side, side);
  }
  if (laid) {
    char hex[8];
    for (auto& s : stars) {
      const double side = s.big ? 2 : 1, sx = std::floor(s.x * w + 0.5), sy = std::floor(s.y * h + 0.5);
      const int x0 = std::max(0, int(std::floor(k * sx + c.tx)) - 1 - ox);
      const int x1 = std::min(W, int(std::ceil(k * (sx + side) + c.tx)) + 1 - ox);
      const int y0 = std::max(0, int(std::floor(k * sy + c.ty)) - 1 - oy);
      const int y1 = std::min(H, int(std::ceil(k * (sy + side) + c.ty)) + 1 - oy);
      for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1;) {
          const size_t at = size_t(y) * size_t(W) + size_t(x);
          if (!inked[at]) {
            x++;
            continue;
          }
          const uint8_t* px = pic.data() + at * 4;
          int e = x + 1;
          while (e < x1 && inked[at + size_t(e - x)] && std::memcmp(pic.data() + (at + size_t(e - x)) * 4, px, 4) == 0)
            e++;
          std::snprintf(hex, sizeof hex, "#%02x%02x%02x", px[0], px[1], px[2]);
          c.FillStyle = hex;
          c.FillRect((ox + x - c.tx) / k, (oy + y - c.ty) / k, (e - x) / k, 1 / k);
          x = e;
        }
    }
  }
  c.FillStyle = P(7);
  c.FillRect(0, h - 26, w, 26);
  c.FillStyle = P(8);
  c.FillRect(0, h - 26, w, 1);
  for (double f : {100.0, 1000.0, 10000.0}) {
    double x = std::floor(X(f) + 0.5);
    c.FillStyle = P(8);
    c.FillRect(x, h - 26, 1, 6);
    ui::kitText(c, f < 1000 ? std::to_string(int(f)) : std::to_string(int(f / 1000)) + "k", P(9), x, h - 8, "center");
  }
}

void xo3Dev::paintAt(int i, double x, double y) {
  const xoLayerLook& L = looks[size_t(i)];
  float e = float(std::clamp((baseAt(i, x) - y) / L.maxH, 0.0, 1.0));
  double ph = std::clamp((x - 16) / (surf.w - 32), 0.0, 1.0);
  int j = int(std::fmod(std::floor(0.5 + 47 * ph + q[size_t(i)]), 48.0));
  if (j < 0) j += 48;
  curtain& s = src[size_t(i)];
  s[size_t(j)] = e;
  for (int nb : {(j + 47) % 48, (j + 1) % 48}) s[size_t(nb)] += 0.5f * (e - s[size_t(nb)]);
  seen = src;
  sendEnv();
}

void xo3Dev::pointer(const std::string& kind, ui::Ev& e) {
  ui::El& st = *stage;
  double x = st.ak != 0 ? (e.X - st.ax) / st.ak : 0, y = st.ak != 0 ? (e.Y - st.ay) / st.ak : 0;
  if (kind == "down") {
    if (e.Button != 0) return;
    int best = 0;
    double bd = 1e300;
    for (int i = 0; i < 3; i++) {
      double b = baseAt(i, x), top = b - looks[size_t(i)].maxH;
      double d = y > b ? y - b : y < top ? top - y : 0;
      if (d < bd) {
        bd = d;
        best = i;
      }
    }
    morphing = false;
    st.SetCapture();
    painting = best;
    paintAt(best, x, y);
  } else if (kind == "move") {
    if (painting >= 0) paintAt(painting, x, y);
  } else {
    painting = -1;
  }
}

void xo3Dev::buildPanel(const devices::Host&) {
  const int slots[3] = {1, 0, 5};
  const double bases[3] = {0.86, 0.68, 0.5}, maxH[3] = {190, 170, 150}, wide[3] = {2, 1, 1};
  for (int i = 0; i < 3; i++) {
    xoLayerLook& L = looks[size_t(i)];
    L.col = ui::pal[size_t(slots[i])];
    L.base = bases[i];
    L.maxH = maxH[i];
    L.wide = wide[i];
    L.shades = {L.col, ui::mix(L.col, ui::pal[7], 0.45), ui::mix(L.col, ui::pal[7], 0.72)};
  }
  for (int i = 0; i < 90; i++) {
    xoStar s;
    s.x = base::rnd();
    s.y = 0.8 * base::rnd();
    s.p = 2 * std::numbers::pi * base::rnd();
    s.big = base::rnd() < 0.25;
    stars.push_back(s);
  }
  surf.el = cv;
  cv->Paint = [this](ui::Ctx& c, ui::El&) {
    ui::safely([&] {
      surf.begin(c);
      if (surf.w <= 0) return;
      // The stage moves 30 times a second: between its steps a frame shows the same picture,
      // which the screen takes as unchanged.
      const double now = ui::now();
      if (!(now - lastFrame < 1000.0 / 30 - 1 && now >= lastFrame)) step(now);
      paint(c);
    });
  };
  ui::El* st = stage.get();
  const char* evs[4][2] = {{"pointerdown", "down"}, {"pointermove", "move"}, {"pointerup", "up"}, {"pointercancel", "up"}};
  for (auto& ev : evs) {
    std::string kind = ev[1];
    st->Listen(ev[0], [this, kind](ui::Ev& e) { ui::safely([&] { pointer(kind, e); }); });
  }
  sh->rnd->Listen("click", [this](ui::Ev&) { ui::safely([this] { randomize(); }); });
  sh->press = [this](double n) { noteOn(n, 0.8); };
  sh->release = [this](double n) { noteOff(n); };
}

}  // namespace additive
