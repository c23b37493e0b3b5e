// The supersaw pad's panel: the bar, the cloud view of the output spectrum with its voice marks,
// the four parameter tiles with their pictures, and the typing keys.
#include <algorithm>
#include <cmath>

#include "devices/frames.h"
#include "keyboards.h"
#include "ui/kit.h"
#include "wa/analyser.h"

namespace keyboards {

namespace {

// Indexed like `ps`: `buildPanel` gives `tips[i]` to the value text of `ps[i]`, so both must stay
// in the same order.
const char* const tips[4] = {"spread: how far apart the 5 waves are tuned, and how wide",
                             "swell: how slowly each note fades in and out",
                             "air: how open the filter is, and the breath noise",
                             "drift: how much the pitch and filter wander"};

// x of a frequency on the cloud's axis: 40 Hz at the left margin, 12 kHz at the right.
double cloudX(double f, double W) { return 12 + (W - 24) * std::log(f / 40) / std::log(300.0); }

}  // namespace

// Needs `self` to be set first. The callbacks hold only the weak pointer, because `dev` belongs to
// the device and a strong one would keep both alive for ever.
void xp6Dev::buildPanel(const devices::Host& h) {
  std::weak_ptr<xp6Dev> W = self;
  dev = ui::newDev("ro-6", false);
  ui::Dev& d = *dev;
  d.items.push_back(ui::span(d.bar, "ro-6", devices::codeFont));
  label = ui::span(d.bar, h.name, devices::labelFont, [] { return ui::cLine(); });
  d.items.push_back(label);
  d.items.push_back(ui::spacer(d.bar));
  devices::kitButton(d, "randomize", ui::gShuffle, "randomize: new spread, swell, air and drift", [W] {
    if (auto s = W.lock()) s->randomize();
  });
  auto sc = scale ? scale : [] { return 1.0; };
  for (size_t i = 0; i < 4; i++) {
    const std::string* col = ps[i].Color;
    vals[i] = ui::dragVal(d.bar, [col] { return col ? *col : ui::cWhite(); }, tips[i], 88);
    vals[i]->F = devices::valueFont;
    d.items.push_back(vals[i]);
    ui::bindDrag(
        *vals[i], sc,
        [W, i] {
          auto s = W.lock();
          return s ? s->ps[i].V : 0.0;
        },
        [W, i](double x) {
          auto s = W.lock();
          // `std::clamp` lets NaN through, so values that are not finite are dropped before they
          // can reach the parameters.
          if (!s || !std::isfinite(x)) return;
          s->ps[i].V = std::clamp(x, 0.0, 1.0);
          s->applyParams();
        },
        ps[i].Def, 0.01);
  }
  holdB = devices::kitButton(d, "hold", {}, "hold: keep notes sounding after the keys are let go", [W] {
    if (auto s = W.lock()) s->setHold(!s->hold);
  });
  // `1 - oct` flips between 0 and 1, so the button switches the higher octave on and off.
  octB = devices::kitButton(d, "oct +1", {}, "oct +1: play the keys an octave higher", [W] {
    if (auto s = W.lock()) s->setOct(1 - s->oct);
  });
  d.items.push_back(ui::spacer(d.bar));

  cloudBox = ui::mkBox(d.body, "box cloud");
  cloudCv = ui::mkCanvas(cloudBox);
  cloud.el = cloudCv;
  cloudCv->Paint = [W](ui::Ctx& c, ui::El&) {
    if (auto s = W.lock()) s->paintCloud(c);
  };
  tilesEl = ui::newEl("tiles");
  tilesEl->Scale = 1;
  d.body->Add(tilesEl);
  // The paint closures below keep pointers into this vector. Without the reserve, a later
  // `push_back` could move the tiles and leave those pointers dangling.
  tiles.reserve(4);
  for (size_t i = 0; i < 4; i++) {
    tiles.push_back(ui::kitTile(tilesEl, ps[i], h.scale, [W](ui::Param&) {
      if (auto s = W.lock()) s->applyParams();
    }));
    ui::Tile* t = &tiles.back();
    t->box->Paint = [W, t, i](ui::Ctx& c, ui::El&) {
      auto s = W.lock();
      if (!s) return;
      ui::tileArea a = ui::tileFrame(c, *t, s->ps[i].Name, *s->ps[i].Color, padValText(i, s->ps[i].V), s->ps[i].V);
      if (a.w > 0) s->paintTile(i, a);
    };
  }
  keys = ui::mkKeys(d.body);
  for (size_t i = 0; i < keys->keys.size(); i++) {
    // The note this key started, or -1 for none, shared by the press and release handlers. Release
    // uses it rather than working out the pitch again, so an octave change while the key is down
    // still ends the right note.
    auto held = std::make_shared<double>(-1);
    ui::El* ke = keys->keys[i].get();
    ke->Listen("pointerdown", [W, ke, held, i](ui::Ev& e) {
      auto s = W.lock();
      if (!s || e.Button != 0) return;
      e.Stop();
      ke->SetCapture();
      // The first key is note 60. With `oct` at 1, the third key gives 60 + 2 + 12 = 74.
      const double n = 60 + double(i) + 12 * s->oct;
      *held = n;
      // While hold is on, letting go releases nothing, so a second press on a held note is what
      // ends it.
      if (s->hold && s->held.count(n))
        s->releaseNote(true, n);
      else
        s->noteOn(n, 0.9);
    });
    auto up = [W, held](ui::Ev&) {
      auto s = W.lock();
      if (s && *held >= 0 && !s->hold) s->releaseNote(false, *held);
      *held = -1;
    };
    ke->Listen("pointerup", up);
    ke->Listen("pointercancel", up);
  }
}

// The rows stack up from the bottom with gaps of 16: keys from H - 80 to H - 16, tiles from H -
// 256 to H - 96, and the cloud takes the height left over. Four tiles of 204.5 and three gaps of
// 16 fill the 866 width, hence the step of 220.5.
void xp6Dev::layout() {
  if (!dev) return;
  const double H = dev->body->R.H;
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  cloudBox->R = {16, 16, 866, H - 288};
  cloudCv->R = {1, 1, 864, std::max(0.0, H - 290)};
  tilesEl->R = {16, H - 256, 866, 160};
  for (size_t i = 0; i < tiles.size(); i++) tiles[i].box->R = {220.5 * double(i), 0, 204.5, 160};
  keys->layout(16, H - 80, 866, 64);
}

void xp6Dev::draw() {
  for (size_t i = 0; i < 4; i++)
    if (vals[i]) vals[i]->S = ps[i].Name + " " + padValText(i, ps[i].V);
}

void xp6Dev::paintCloud(ui::Ctx& c0) {
  ui::Ctx& c = cloud.begin(c0);
  const double W = cloud.w, H = cloud.h;
  if (W <= 0) return;
  const auto& pal = ui::pal;
  const double B = H - 28, S = B - 32;
  ui::kitText(c, "cloud", pal[2], 12, 20);
  const size_t k = sounding();
  ui::kitText(c, std::to_string(k) + (k == 1 ? " voice" : " voices"), pal[5], W - 12, 20, "right");
  for (double f : {100.0, 1000.0, 10000.0}) {
    const double X = std::floor(cloudX(f, W) + 0.5);
    c.FillStyle = pal[4];
    c.FillRect(X, 32, 1, S);
    ui::kitText(c, f < 1000 ? std::to_string(int(f)) : std::to_string(int(f / 1000)) + "k", pal[5], X, B + 16,
                "center");
  }
  // One column for every 2 pixels between the margins: a width of 864 gives 420. A change of width
  // clears the kept levels.
  const size_t N = size_t(std::max(0.0, std::floor((W - 24) / 2)));
  if (cols.size() != N) cols.assign(N, 0.0);
  if (an && ac) {
    const size_t K = size_t(an->FrequencyBinCount());
    bins.resize(K);
    an->GetFloatFrequencyData(bins);
    const double nyq = ac->SampleRate / 2;
    c.FillStyle = pal[2];
    for (size_t j = 0; j < N; j++) {
      // The inverse of `cloudX`, so that the columns line up with the frequency grid and the voice
      // marks.
      const double f0 = 40 * std::pow(300.0, double(j) / double(N));
      const double f1 = 40 * std::pow(300.0, double(j + 1) / double(N));
      const size_t a = size_t(std::floor(f0 / nyq * double(K)));
      // Low columns can be narrower than one bin; each still reads at least one, or gaps would
      // show in the bass.
      const size_t b = std::max(a + 1, size_t(std::floor(f1 / nyq * double(K))));
      double g = -140;
      for (size_t q = a; q < b && q < K; q++) g = std::max(g, double(bins[q]));
      // -100 dB and below gives 0, -60 dB gives 0.5, -20 dB and above gives 1.
      const double lv = std::clamp((g + 100) / 80, 0.0, 1.0);
      // Rises at once and falls by 4% a paint, so the speed of the fall follows the paint rate.
      cols[j] = std::max(lv, 0.96 * cols[j]);
      const double kept = cols[j];
      if (S * kept >= 1) c.FillRect(12 + 2 * double(j), std::floor(B - kept * S + 0.5), 1, std::floor(kept * S + 0.5));
    }
  }
  const double T = now();
  c.FillStyle = pal[3];
  // Marks only voices that have started and not yet ended, at their nominal pitch: note 69 is 440
  // Hz, note 81 is 880 Hz.
  for (auto& vc : voices)
    if (vc->t0 <= T && vc->end > T)
      c.FillRect(std::floor(cloudX(440 * std::pow(2.0, (vc->n - 69) / 12), W) + 0.5) - 2, B + 2, 4, 2);
}

void xp6Dev::paintTile(size_t i, ui::tileArea& a) {
  ui::Ctx& c = *a.c;
  const std::string& col = *ps[i].Color;
  const double L = a.l, T = a.t, M = a.w, G = a.h, mid = T + G / 2;
  if (i == 0) {
    const double det = padSpreadCents(v(0));
    c.FillStyle = col;
    // One stroke per wave, offset in proportion to its detuning; the wave at step 0 stands 12
    // pixels taller.
    for (double r : padSteps) {
      const double x = std::floor(0.5 + L + M / 2 + (r * det / 40) * (M / 2 - 4)) - 1;
      const double top = r == 0 ? T : T + 12;
      c.FillRect(x, top, 2, T + G - top);
    }
  } else if (i == 1) {
    const double A = padAttack(v(1)), R = padRelease(v(1));
    // The level stretch fills what attack and release leave of a 14-unit axis: attack 2 and
    // release 5 leave 14 - 2 - 6 = 6. Long times leave the minimum 0.5, and the `std::min` calls
    // then stop the curve at the right edge.
    const double P = std::max(0.5, 14 - A - 1.2 * R);
    std::vector<ui::pt> p = {{L, T + G}, {L + A * M / 14, T + 4}, {L + std::min(M, (A + P) * M / 14), T + 4}};
    for (int k = 1; k <= 20; k++) {
      const double vv = R * k / 20;
      p.push_back({L + std::min(M, (A + P + 1.2 * vv) * M / 14), (T + G) - (G - 4) * std::exp(-3.6 * k / 20)});
    }
    ui::kitLine(c, p, col, 2);
  } else if (i == 2) {
    const double cut = padCutoff(v(2));
    std::vector<ui::pt> p;
    for (double u = 0; u <= M; u += 2) {
      const double vv = 20 * std::pow(1000.0, u / M) / cut;
      // The response of a second-order low-pass in dB, with `vv` as frequency over cutoff: at the
      // cutoff it is -10 log10(4), about -6 dB. The next line puts 6 dB at the top and -36 dB at
      // the bottom.
      const double d = std::clamp(-10 * std::log10(std::pow(2 * vv, 2) + std::pow(1 - vv * vv, 2)), -36.0, 6.0);
      p.push_back({L + u, std::min(T + G, T + (6 - d) / 42 * G)});
    }
    ui::kitLine(c, p, col, 2);
    const int dots = int(std::floor(24 * v(2) + 0.5));
    c.FillStyle = col;
    // Positions come from `j` alone, so the dots stay put between paints, and more air adds dots
    // without moving the earlier ones.
    for (int j = 0; j < dots; j++)
      c.FillRect(std::floor(L + 0.55 * M + 0.45 * M * ((37 * j % 100) / 100.0) + 0.5),
                 std::floor(mid + 0.45 * G * ((53 * j % 100) / 100.0) + 0.5), 1, 1);
  } else {
    // The tile's width spans 20 periods of 1 Hz: a rate of 0.1 draws two waves. At drift 0 the
    // line is flat.
    const double rate = padDriftHz(v(3)), dr = v(3);
    std::vector<ui::pt> p;
    for (double u = 0; u <= M; u += 2)
      p.push_back({L + u, mid - 0.9 * std::sin(2 * M_PI * rate * 20 * u / M) * dr * G / 2});
    ui::kitLine(c, p, col, 2);
  }
}

}  // namespace keyboards
