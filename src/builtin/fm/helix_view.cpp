// The FM synth's stage: the gene code as a turning double helix over a scope of the output,
// swelling with the level, bulging where notes travel through it, scrambling the digits an
// action changed and flashing the genes a note's mutation moved. Main thread only.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "builtin/fm/fm.h"
#include "ui/kit.h"
#include "wa/analyser.h"

namespace fm {

namespace {

constexpr double pi = std::numbers::pi;
const std::string& P(int i) { return ui::pal[size_t(i)]; }
const std::string& depthCol(double z) { return z > 0.35 ? P(6) : z > -0.35 ? P(5) : P(9); }
double rnd0(double x) { return std::floor(x + 0.5); }

std::string hex2(int v) {
  static const char* h = "0123456789abcdef";
  return {h[(v >> 4) & 15], h[v & 15]};
}

struct helixNode {
  double x, y, z;
  int digit, k;
  bool flash;
};

}  // namespace

double xhDev::radius(double x, double W) const {
  double r = 1 + 0.1 * std::min(1.5, levelS);
  for (const xhPulse& p : pulses) {
    double d = (x - 1500 * (clock - p.t)) / 64;
    r += 0.2 * p.a * std::exp(-d * d);
  }
  double u = 1.8 * (clock - lastRnd) - 0.9 * x / W;
  if (u > 0 && u < 0.6) r += 0.45 * (1 - std::fabs(u - 0.3) / 0.3);
  return 88 * r;
}

int xhDev::shownValue(int k) {
  if (clock < reveal[size_t(k)]) return std::min(255, int(std::floor(256 * base::rnd())));
  return g[size_t(k)];
}

std::string xhDev::statusText() const {
  if (sel < 0) {
    std::string s;
    for (int i = 0; i < 16; i++) s += (i ? " " : "") + hex2(g[size_t(i)]);
    return s;
  }
  return "gene " + hex2(sel) + "   " + geneNames[sel] + "   " + hex2(g[size_t(sel)]) + "   " + xhDescribe(sel, g);
}

bool xhDev::busy() const {
  constexpr double quiet = 1e-3;
  if (level > quiet || levelS > quiet || energy > quiet || !pulses.empty()) return true;
  // the sweep after a randomize or a paste crosses the stage within 1.5/1.8 s
  if (clock - lastRnd < 1.5 / 1.8) return true;
  for (size_t k = 0; k < 16; k++)
    if (clock < reveal[k] || (fl[k].on && clock - fl[k].t < 0.4)) return true;
  return false;
}

// The view steps 30 times a second: a frame between two steps paints what the last one left. The
// helix turns at 0.35 rad/s whether or not the synth sounds (a fault mended: a silent one stood
// still). The scope and the scrambled digits are read here, not in the painter, so that a repaint
// shows the same.
void xhDev::frame(double nowMs) {
  if (lastFrame != 0 && nowMs >= lastFrame && nowMs - lastFrame < 1000.0 / 30 - 1) return;
  double dt = lastFrame == 0 ? 0 : std::min(0.05, (nowMs - lastFrame) / 1000);
  if (!(dt >= 0)) dt = 0;
  lastFrame = nowMs;
  clock += dt;
  energy *= std::exp(-2.5 * dt);
  spin += dt * (0.35 + energy);
  levelS += (level - levelS) * std::min(1.0, 10 * dt);
  pulses.erase(std::remove_if(pulses.begin(), pulses.end(), [this](const xhPulse& p) { return clock - p.t >= 1; }),
               pulses.end());
  // the first 1024 of the newest 2048 samples are drawn
  if (an) an->GetFloatTimeDomainData(scope);
  for (int k = 0; k < 16; k++) scrambled[size_t(k)] = shownValue(k);
}

void xhDev::paint(ui::Ctx& c) {
  double W = sh ? sh->hero.w : 0, H = sh ? sh->hero.h : 0;
  if (!(W > 0)) return;
  double cw = (W - 36) / 16;
  auto X = [&](int k) { return 18 + (k + 0.5) * cw; };
  double y0 = std::floor(0.5 * H + 0.5) - 36;
  // Turning at rest a strand moves by a pixel in about a thirtieth of a second at full size, and
  // more slowly on a smaller panel: with nothing else changing, the helix is painted at a new turn
  // once a strand would move by a device pixel, so a smaller panel redraws it less often. The
  // turn keeps its rate and the picture never lags it by a pixel.
  const double reach = 88 * (1 + 0.1 * std::min(1.5, levelS)) * c.k;
  if (busy() || !(std::fabs(spin - shownSpin) * reach < 1)) shownSpin = spin;
  const double turn = shownSpin;
  auto phi = [&](double x) { return turn + (x - W / 2) * (2 * pi / 7) / cw; };

  // guide lines
  for (auto [k, slot] : {std::pair{hover, 4}, std::pair{sel, 8}})
    if (k >= 0 && k < 16) {
      c.FillStyle = P(slot);
      c.FillRect(rnd0(X(k)), 40, 1, H - 108);
    }

  // scope, as read at the last step
  {
    std::vector<ui::pt> pts;
    for (double x = 0; x <= W; x += 2) {
      size_t i = size_t(std::clamp(std::floor(x / W * 1023), 0.0, 1023.0));
      double s = i < scope.size() ? scope[i] : 0;
      pts.push_back({x, y0 - 56 * std::clamp(2 * s, -1.0, 1.0)});
    }
    c.LineWidth = 1;
    c.LineCap = "round";
    c.strokePoly(pts, false, P(9));
  }

  auto strand = [&](bool front) {
    for (int s = 0; s < 2; s++) {
      for (double x = 0; x < W; x += 4) {
        double p1 = phi(x) + s * pi, p2 = phi(x + 4) + s * pi, z = std::cos((p1 + p2) / 2);
        if ((z >= 0) != front) continue;
        c.LineWidth = 1 + 0.75 * (1 + z);
        c.LineCap = "round";
        c.strokePoly({{x, y0 + radius(x, W) * std::sin(p1)}, {x + 4, y0 + radius(x + 4, W) * std::sin(p2)}}, false,
                     depthCol(z));
      }
      for (double x = 18 + cw / 4; x < W - 18; x += cw / 4) {
        double fr = (x - 18) / cw;
        fr -= std::floor(fr);
        if (std::fabs(fr - 0.5) <= 0.01) continue;
        double p = phi(x) + s * pi, z = std::cos(p);
        if ((z >= 0) != front) continue;
        c.circleFill(depthCol(z), x, y0 + radius(x, W) * std::sin(p), 1.5 + 0.75 * (z + 1));
      }
      if (!(cw > 0)) break;
    }
  };
  strand(false);

  std::vector<helixNode> nodes;
  std::array<int, 16> shown{};
  for (size_t k = 0; k < 16; k++) shown[k] = clock < reveal[k] ? scrambled[k] : g[k];
  for (int k = 0; k < 16; k++) {
    double x = rnd0(X(k)), p = phi(x), r = radius(x, W);
    double top = y0 + r * std::sin(p), bot = y0 - r * std::sin(p);
    bool f = fl[size_t(k)].on && clock - fl[size_t(k)].t < 0.4;
    int v = f ? fl[size_t(k)].b : shown[size_t(k)];
    c.FillStyle = P(8);
    c.FillRect(x - 1, std::min(top, bot), 2, std::fabs(bot - top));
    c.FillStyle = f ? P(3) : P(k / 4);
    double end = top + (bot - top) * v / 255.0;
    c.FillRect(x - 1, std::min(top, end), 2, std::fabs(end - top));
    nodes.push_back({x, top, std::cos(p), (v >> 4) & 15, k, f});
    nodes.push_back({x, bot, -std::cos(p), v & 15, k, f});
  }
  strand(true);
  std::stable_sort(nodes.begin(), nodes.end(), [](const helixNode& a, const helixNode& b) { return a.z < b.z; });
  static const char* hx = "0123456789abcdef";
  for (const helixNode& n : nodes) {
    double r = 8 + 2.5 * n.z;
    std::string fill = P(7), line = depthCol(n.z), dig = n.z > -0.35 ? P(n.k / 4) : P(9);
    if (n.k == sel) fill = P(6), line = P(6), dig = P(7);
    if (n.flash) fill = P(3), line = P(3), dig = P(7);
    c.circleFill(fill, n.x, n.y, r);
    c.circleStroke(line, n.x, n.y, r - 0.5, 1);
    ui::kitText(c, std::string(1, hx[n.digit]), dig, n.x, n.y + 4, "center");
  }

  for (int l = 0; l < 16; l++) {
    double D = rnd0(X(l));
    if (l == sel) {
      c.StrokeStyle = P(6);
      c.LineWidth = 1;
      c.BeginPath();
      c.RoundRect(2.5 + rnd0(D - cw / 2), H - 67.5, rnd0(cw) - 5, 39, 2);
      c.Stroke();
    }
    ui::kitText(c, hex2(shown[size_t(l)]), l == sel && half ? P(3) : P(l / 4), D, H - 52, "center");
    ui::kitText(c, geneNames[l], l == sel || l == hover ? P(6) : P(5), D, H - 36, "center");
  }
  for (int gi = 0; gi < 4; gi++) {
    double x0 = 6 + rnd0(X(4 * gi) - cw / 2), x1 = rnd0(X(4 * gi + 3) + cw / 2) - 6;
    c.FillStyle = P(gi);
    c.FillRect(x0, H - 22, std::max(0.0, x1 - x0), 1);
    ui::kitText(c, groupNames[gi], P(gi), x0, H - 8, "left");
  }
  ui::kitText(c, statusText(), sel < 0 ? P(5) : P(6), 16, 24, "left");
}

}  // namespace fm
