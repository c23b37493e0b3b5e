// The drum voice editor: the painted canvas of the selected voice (waveform, curves, length,
// playheads, morph, model, first 30 ms, pitch and noise filter) and its pointer gestures.
#include <cmath>

#include "builtin/drums/drum_panel.h"
#include "devices/frames.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace drums {

namespace {

// Paints the selected voice and lets the pointer reshape it. drawEditor shows mostly the live
// voice and records the hit boxes and the time scale in editorT; editorDown tests those boxes,
// then either changes a setting at once or starts a drag, which dragMove applies until editorUp
// ends it. Edits go to the voice that editVoice returns, not to the live one, and are followed by
// markDirty. Painting and gestures share the same coordinate functions and constants, so a change
// to one side has to be made in the other.
const laneT lanes[4] = {
    {24, 36, -1, "hit", "wave"},
    {66, 52, 0, "pitch", "pe"},
    {124, 32, 5, "tone", "ae"},
    {162, 32, 6, "noise", "ne"},
};
// The time lanes run from x 64 to 580; LW must stay L1 - L0, since timeX and the length drag scale
// by it.
constexpr double L0 = 64, L1 = 580, LW = 516;
// Kept ascending: viewStep and dragMove both take the first entry that is large enough.
const double viewSteps[6] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2};

const std::string& slot(int k) { return ui::pal[size_t(k)]; }

double endX(const editorT& e, const xd8V& v) { return timeX(e.viewLen, v.Len); }

}  // namespace

const laneT& laneOf(const std::string& key) {
  for (auto& l : lanes)
    if (key == l.key) return l;
  // An unknown key gives the noise lane, in step with curveOf, which falls back to Ne.
  return lanes[3];
}

xd8Curve& curveOf(xd8V& v, const std::string& key) { return key == "ae" ? v.Ae : key == "pe" ? v.Pe : v.Ne; }
const xd8Curve& curveOf(const xd8V& v, const std::string& key) {
  return key == "ae" ? v.Ae : key == "pe" ? v.Pe : v.Ne;
}

// Picks the shortest view that leaves 12% of room after the voice: 0.22 needs 0.246 and gets 1/4,
// 0.23 needs 0.258 and gets 1/2. Lengths whose need exceeds 2 still get 2.
double viewStep(double len) {
  for (double s : viewSteps)
    if (s >= 1.12 * len) return s;
  return 2;
}

double timeX(double viewLen, double t) { return L0 + LW * t / viewLen; }

// Log scale of 222 pixels from 20 Hz at x 620 to 16000 Hz at 842, a ratio of 800; 1000 Hz lands
// near 750. Non-finite input counts as 20.
double hzX(double f) {
  double c = std::clamp(std::isfinite(f) ? f : 20, 20.0, 16000.0);
  return 620 + 222 * std::log(c / 20) / std::log(800.0);
}

// Inverse of hzX with x held to the scale: the middle, 731, gives 20 * sqrt(800), about 566 Hz.
double xHz(double x) { return 20 * std::pow(800.0, std::clamp((x - 620) / 222, 0.0, 1.0)); }

std::optional<std::string> laneAt(double x, double y) {
  // Starts at 1 because the hit lane has no curve to draw. Lanes reach 4 pixels past their top and
  // bottom, so neighbours overlap by 2, as at y 120 to 122, and the upper lane wins there.
  for (int k = 1; k < 4; k++) {
    const laneT& l = lanes[k];
    if (60 <= x && x < L1 && l.y - 4 <= y && y < l.y + l.h + 4) return std::string(l.key);
  }
  return std::nullopt;
}

// Each snapshot entry holds the voice index first and the position, as a fraction of the voice's
// length, second.
bool sounding(const editorT& e, int i) {
  for (auto& s : e.snap)
    if (int(s[0]) == i) return true;
  return false;
}

// ---- painting ----

namespace {

// Chains onto the given hash so that two voices can go into one key. A voice field that the
// painting starts to use has to be added here, or its change won't alter the key.
uint64_t voiceKey(uint64_t h, const xd8V& v) {
  h = ui::sigMix(h, uint64_t(uint32_t(v.Model)) | uint64_t(uint32_t(v.Wave)) << 16 | uint64_t(uint32_t(v.Sq)) << 32 |
                        uint64_t(uint32_t(v.Nmode)) << 48);
  for (double x : {v.F, v.Len, v.Nf, v.Nq, v.Lvl, v.Slen}) h = ui::keyNum(h, x);
  for (const xd8Curve* cv : {&v.Pe, &v.Ae, &v.Ne}) h = ui::keyBytes(h, cv->data(), cv->size() * sizeof(double));
  return ui::keyStr(ui::keyStr(h, v.Smp), v.Name);
}

// Every input the editor paints from but the playheads and the pointer's hint: the voice live
// and as edited, the morph, the preview, the view's length and size, the palette and the skin.
uint64_t editorKey(const editorT& E, xd8Dev& d, int sel) {
  uint64_t h = 0x13198a2e03707344ull;
  for (const auto& col : ui::pal) h = ui::keyStr(h, col);
  h = ui::keyStr(h, ui::uiKit.skin);
  h = ui::keyNum(ui::keyNum(ui::keyNum(ui::keyNum(h, E.surf.w), E.surf.h), E.viewLen), d.state.M);
  // Whether the voice sounds is part of the key because it picks the colour of the first 30 ms
  // trace.
  h = ui::sigMix(h, uint64_t(uint32_t(sel)) | uint64_t(sounding(E, sel)) << 32);
  h = voiceKey(voiceKey(h, d.live[size_t(sel)]), d.editVoice());
  const auto& pv = d.previews[size_t(sel)];
  return ui::keyBytes(h, pv.data(), pv.size() * sizeof(float));
}

}  // namespace

// Paints in three layers: a kept part, the moving playheads, and a second kept part over them.
// Both kept parts go by one key.
void drawEditor(ui::Ctx& c, panelT& p, xd8Dev& d) {
  editorT& E = p.ed;
  // Both calls come before the live and edited voices are read below.
  d.morphTick();
  d.settle();
  ui::Ctx& cx = E.surf.begin(c);
  if (E.surf.w == 0) return;
  devices::fxD D{cx, E.surf.w, E.surf.h};
  // Refreshes the snapshot that sounding reads, here and for the strip's row lights.
  d.proc->viewCopy(E.snap);
  int sel = std::clamp(d.state.Sel, 0, kVoices - 1);
  const xd8V& v = d.live[size_t(sel)];
  const xd8V& e = d.editVoice();
  // The scale is frozen during a length drag, so it doesn't shift under the pointer; dragMove
  // widens it instead.
  if (!E.lenDrag) E.viewLen = viewStep(v.Len);
  double ex = endX(E, v);
  // Taken after viewLen is settled, since the key includes it.
  const uint64_t key = editorKey(E, d, sel);
  const auto& pv = d.previews[size_t(sel)];
  // Under the playheads: the header, the morph, the lanes, the axis and the length. The boxes the
  // gestures read are set where they are painted; a part sent again left them as they are.
  ui::keepPart(cx, E.kept[0], key, [&] {

  // header
  std::string model = modelNames[std::clamp(v.Model, 0, 4)];
  if (v.Model == 2) model += " x" + std::to_string(v.Sq);
  if (v.Model == 3) model += std::string(" ") + waveNames[std::clamp(v.Wave, 0, 2)];
  if (v.Model == 4 && !v.Name.empty()) model += " " + v.Name;
  ui::kitText(cx, std::string(voiceNames[sel]) + "  " + model + "  editing " + (d.state.M < 0.5 ? "a" : "b") +
                      "  drop an audio file on a row to load it",
              slot(5), 16, 14);

  // morph slider
  E.morphBox = rectT{612, 0, 238, 20};
  bool ea = d.state.M < 0.5;
  ui::kitText(cx, "a", slot(ea ? 6 : 9), 612, 14);
  ui::kitText(cx, "b", slot(ea ? 9 : 6), 850, 14, "right");
  D.line(626, 10, 836, 10, slot(1), 1);
  D.line(731, 7, 731, 13, slot(1), 1);
  D.circF(626 + 210 * d.state.M, 10, 4, slot(1), slot(7), 1.5);

  // hit lane
  ui::kitText(cx, "hit", slot(5), 16, 38);
  D.line(L0, 42, L1, 42, slot(4), 1);
  if (!pv.empty()) {
    int64_t N = int64_t(pv.size());
    // One column per pixel up to the voice's end, from 1 to 4096 columns.
    int64_t n = std::max<int64_t>(1, int64_t(std::floor(ex - L0 + 0.5)));
    n = std::min<int64_t>(n, 4096);
    for (int64_t i = 0; i < n; i++) {
      // Column i spans samples a to b: 1000 samples over 100 columns give column 3 samples 30 to
      // 39. The a + 1 gives a column at least one sample when there are fewer samples than
      // columns.
      int64_t a = N * i / n, b = std::min(N, std::max(a + 1, N * (i + 1) / n));
      // Starting at 0 makes each column touch the centre line, so the waveform has no breaks.
      double lo = 0, hi = 0;
      for (int64_t k = a; k < b; k++) lo = std::min(lo, double(pv[size_t(k)])), hi = std::max(hi, double(pv[size_t(k)]));
      D.line(L0 + i + 0.5, 42 - hi * 16, L0 + i + 0.5, 42 - lo * 16 + 0.5, slot(5), 1);
    }
  }

  // curve lanes
  auto curvePts = [&](const xd8Curve& cv, const laneT& l) {
    std::vector<ui::pt> pts(kPts);
    // The 47 matches the one in drawCurve, so a point is painted where drawing sets it.
    for (int j = 0; j < kPts; j++) pts[size_t(j)] = {L0 + (j / 47.0) * (ex - L0), l.y + l.h - l.h * cv[size_t(j)]};
    return pts;
  };
  for (int k = 1; k < 4; k++) {
    const laneT& l = lanes[k];
    ui::kitText(cx, l.label, slot(l.col), 16, l.y + 14);
    D.line(L0, l.y + l.h, L1, l.y + l.h, slot(8), 1);
    D.line(L0, l.y, L0, l.y + l.h, slot(8), 1);
    if (k == 1) {
      // The range's text ends at the lane's left edge; where it would run into the label beside
      // it (they share 42 pixels) it goes a line below the label.
      const ui::Font f{false, ui::uiKit.fontSize, 0, false};
      const bool beside = 16 + ui::textW(l.label, f) + 6 <= 58 - ui::textW("+36 st", f);
      ui::kitText(cx, "+36 st", slot(9), 58, beside ? l.y + 14 : l.y + 14 + std::ceil(1.3 * f.Size), "right");
      // Full lane height stands for 36 semitones, which is the 3 octaves used for the pitch sweep
      // below.
      for (int st : {12, 24}) D.line(L0, l.y + l.h - l.h * st / 36, L1, l.y + l.h - l.h * st / 36, slot(4), 1);
    }
    // Strictly between the ends of the morph, the curve being edited shows beneath the live one,
    // which is drawn after it.
    if (d.state.M > 0 && d.state.M < 1) D.pts(curvePts(curveOf(e, l.key), l), slot(9), 1);
    D.pts(curvePts(curveOf(v, l.key), l), slot(l.col), 1.5);
  }

  // time axis
  for (int i = 0; i <= 8; i++) {
    double t = E.viewLen * i / 8, x = timeX(E.viewLen, t);
    D.line(x, 194, x, 197, slot(9), 1);
    // Every other tick is labelled, and the outer two labels align inward to stay within the lane.
    if (i % 2 == 0) ui::kitText(cx, fmtTime(t), slot(9), x, 208, i == 0 ? "left" : i == 8 ? "right" : "center");
  }

  // length
  D.line(ex, 66, ex, 196, slot(3), 1);
  D.circF(ex, 196, 3.5, slot(3), slot(7), 1.5);
  // Seven pixels to either side of the line, and low enough to take in the round handle at its
  // foot.
  E.lenBox = rectT{ex - 7, 66, 14, 136};
  });

  // playheads
  for (auto& s : E.snap) {
    if (int(s[0]) != sel) continue;
    double x = L0 + s[1] * (ex - L0);
    D.line(x, 26, x, 194, slot(3), 1);
    for (int k = 1; k < 4; k++) {
      const laneT& l = lanes[k];
      D.dot(x, l.y + l.h - l.h * curveAt(curveOf(v, l.key), std::clamp(s[1], 0.0, 1.0)), 3, slot(3));
    }
  }

  // Over them: the model, its details, the first 30 ms and the pitch and noise box.
  ui::keepPart(cx, E.kept[1], key, [&] {
  // model cells
  E.modelBoxes.clear();
  for (int j = 0; j < 5; j++) {
    // The sample cell appears once the edited voice has a sample, so the list holds 4 or 5 boxes.
    if (j == 4 && e.Smp.empty()) continue;
    E.modelBoxes.push_back(rectT{612.0 + 48 * j, 24, 44, 20});
    // The lit cell follows the edited voice, while the details below describe the live one.
    bool on = e.Model == j;
    D.rr(612 + 48 * j, 24, 44, 20, 2, slot(on ? 6 : 8), "", 1);
    ui::kitText(cx, modelNames[j], slot(on ? 6 : 9), 634 + 48 * j, 38, "center");
  }

  // model details
  E.oscBox.reset();
  E.oscKind.clear();
  switch (v.Model) {
    case 0:
      ui::kitText(cx, "bridged-t ping", slot(5), 612, 60);
      ui::kitText(cx, "impulse > resonator", slot(9), 612, 74);
      // The Q comes from pitch and length: 50 Hz over 0.5 s gives 0.45 * pi * 25, shown as 35. It
      // is held to 1.5 to 300.
      ui::kitText(cx, "q " + std::to_string(int64_t(std::floor(std::min(300.0, std::max(1.5, 0.45 * M_PI * v.F * v.Len)) + 0.5))),
                  slot(9), 612, 88);
      break;
    case 1:
      ui::kitText(cx, "two resonators", slot(5), 612, 60);
      ui::kitText(cx, fmtHzShort(v.F) + " + " + fmtHzShort(1.83 * v.F) + " hz", slot(0), 612, 74);
      ui::kitText(cx, "+ filtered noise", slot(9), 612, 88);
      break;
    case 2: {
      ui::kitText(cx, std::to_string(v.Sq) + " squares", slot(5), 612, 60);
      // The pressable area is the line with the count, not the six small squares under it.
      E.oscBox = rectT{612, 50, 80, 14};
      E.oscKind = "sq";
      for (int k = 0; k < 6; k++) {
        double X = 612 + 80 * (k % 3), Y = 64 + 16 * (k / 3);
        bool use = k < v.Sq;
        D.pts({{X, Y + 10}, {X, Y + 2}, {X + 3.5, Y + 2}, {X + 3.5, Y + 10}, {X + 7, Y + 10}, {X + 7, Y + 2},
               {X + 10.5, Y + 2}, {X + 10.5, Y + 10}, {X + 14, Y + 10}},
              slot(use ? 0 : 8), 1);
        ui::kitText(cx, fmtHzShort(metalRatios[k] * v.F), slot(use ? 5 : 8), X + 18, Y + 10);
      }
      break;
    }
    case 4:
      ui::kitText(cx, "sample", slot(5), 612, 60);
      ui::kitText(cx, v.Name.empty() ? "file" : v.Name, slot(0), 612, 74);
      ui::kitText(cx, fmtTime(v.Slen) + " file", slot(9), 612, 88);
      break;
    default: {
      ui::kitText(cx, "osc", slot(5), 612, 60);
      E.oscBox = rectT{612, 62, 238, 32};
      E.oscKind = "wave";
      for (int k = 0; k < 3; k++) {
        double F = 612 + 60 * k;
        std::vector<ui::pt> pts;
        for (int l = 0; l <= 24; l++) {
          // One cycle per picture. The third shape falls from 0 to -1, jumps to 1 at half the
          // cycle and falls back to 0.
          double u = l / 24.0, w;
          if (k == 0)
            w = std::sin(2 * M_PI * u);
          else if (k == 1)
            w = u < 0.25 ? 4 * u : u < 0.75 ? 2 - 4 * u : 4 * u - 4;
          else
            w = 1 - 2 * std::fmod(u + 0.5, 1.0);
          pts.push_back({F + 40 * u, 74 - 7 * w});
        }
        bool on = v.Wave == k;
        D.pts(pts, slot(on ? 0 : 8), 1);
        ui::kitText(cx, waveNames[k], slot(on ? 5 : 9), F, 94);
      }
    }
  }

  // first 30 ms
  ui::kitText(cx, "first 30 ms", slot(9), 612, 100);
  D.rr(612, 104, 238, 30, 2, slot(8), "", 1);
  if (!pv.empty()) {
    size_t n = std::min<size_t>(pv.size(), 480);
    std::vector<ui::pt> pts(n);
    // Divides by 480, not n, so a shorter preview ends early and isn't stretched. 480 samples for
    // 30 ms means 16000 a second.
    for (size_t k = 0; k < n; k++) pts[k] = {616 + 230.0 * double(k) / 480, 119 - 11 * std::clamp(double(pv[k]), -1.0, 1.0)};
    D.pts(pts, slot(sounding(E, sel) ? 6 : 5), 1);
  }

  // pitch and noise box
  E.noiseBox = rectT{612, 142, 238, 72};
  D.rr(612, 142, 238, 72, 2, slot(8), "", 1);
  for (double f : {100.0, 1000.0, 10000.0}) {
    double x = hzX(f);
    D.line(x, 210, x, 214, slot(9), 1);
    ui::kitText(cx, fmtHzShort(f), slot(9), x, 208, "center");
  }
  double px = hzX(v.F);
  D.line(px, 146, px, 200, slot(0), 1.5);
  E.pitchBox = rectT{px - 6, 146, 12, 54};
  if (v.Model == 2)
    for (int k = 1; k < std::clamp(v.Sq, 1, 6); k++) D.line(hzX(v.F * metalRatios[k]), 178, hzX(v.F * metalRatios[k]), 200, slot(0), 1);
  if (v.Model == 1) D.line(hzX(1.83 * v.F), 178, hzX(1.83 * v.F), 200, slot(0), 1);
  double topPe = *std::max_element(v.Pe.begin(), v.Pe.end());
  // Marks how far the pitch curve lifts the voice, if by more than 2%: a peak of 0.5 on 50 Hz
  // gives 50 * 2^1.5, about 141 Hz.
  if (v.F * std::exp2(3 * topPe) > 1.02 * v.F) {
    double x2 = hzX(v.F * std::exp2(3 * topPe));
    D.line(px, 152, x2, 152, slot(0), 1);
    D.line(x2, 149, x2, 155, slot(0), 1);
  }
  ui::kitText(cx, fmtHzShort(v.F), slot(0), px + 4, 166);
  // Damping of the filter, from 2 at Nq 0 down to 0.1 at Nq 1; a smaller value makes a sharper
  // peak.
  double Ed = 2 - 1.9 * v.Nq;
  int mode = std::clamp(v.Nmode, 0, 2);
  std::vector<ui::pt> resp(81);
  for (int l = 0; l <= 80; l++) {
    double x = 620 + 222.0 * l / 80, r = xHz(x) / v.Nf;
    // Second-order response at r, the frequency relative to Nf. At r = 1 the root equals Ed, so
    // band-pass gives 1 and the other two modes 1 / Ed.
    double den = std::sqrt((1 - r * r) * (1 - r * r) + (r * Ed) * (r * Ed));
    double a = mode == 0 ? 1 / den : mode == 1 ? r * Ed / den : r * r / den;
    // The tiny addend keeps the logarithm finite at zero gain. 0 dB sits at y 184 with 0.9 pixels
    // per dB, so the trace stays between 173.2 and 205.6.
    double db = std::clamp(20 * std::log10(0.000000001 + a), -24.0, 12.0);
    resp[size_t(l)] = {x, 184 - 0.9 * db};
  }
  D.pts(resp, slot(6), 1);
  // The response at r = 1 in closed form, which puts the dot on the trace at Nf.
  double db0 = std::clamp(20 * std::log10(mode == 1 ? 1 : 1 / Ed), -24.0, 12.0);
  double dx = hzX(v.Nf), dy = 184 - 0.9 * db0;
  D.circF(dx, dy, 4, slot(6), slot(7), 1.5);
  E.dotBox = rectT{dx - 8, dy - 8, 16, 16};
  E.modeBox = rectT{780, 146, 66, 14};
  for (int i = 0; i < 3; i++) ui::kitText(cx, modeNames[i], slot(i == mode ? 6 : 9), 796 + 22 * i, 156, "center");
  });

  // hint
  if (E.hover && !E.drag)
    if (auto k = laneAt(E.px, E.py))
      D.tag(E.px + 12, E.py - 14, std::string("draw the ") + laneOf(*k).label + " curve  double click: reset", slot(5));
  if (!E.snap.empty()) cx.live = true;
}

// ---- gestures ----

void drawCurve(editorT& E, xd8Dev& d, const std::string& key, double x, double y) {
  xd8Curve& cv = curveOf(d.editVoice(), key);
  const xd8V& v = d.live[size_t(std::clamp(d.state.Sel, 0, kVoices - 1))];
  const laneT& l = laneOf(key);
  // x is measured along the live voice's length, as the curves are painted; at least 4 pixels, so
  // a very short voice doesn't divide by almost nothing.
  double u = std::clamp((x - L0) / std::max(4.0, timeX(E.viewLen, v.Len) - L0), 0.0, 1.0);
  double val = std::clamp((l.y + l.h - y) / l.h, 0.0, 1.0);
  int i = int(std::floor(47 * u + 0.5));
  dragT& g = *E.drag;
  int start = g.last == -1 ? i : g.last;
  double lv = g.last == -1 ? val : g.lv;
  for (int j = std::min(i, start); j <= std::max(i, start); j++) {
    // Linear from the last point: from index 10 at 0.2 to 14 at 0.6, index 12 gets 0.4. The first
    // point of a drag has i == start and would otherwise divide 0 by 0.
    double t = i == start ? 1 : double(j - start) / double(i - start);
    cv[size_t(j)] = lv + (val - lv) * t;
  }
  g.last = i;
  g.lv = val;
}

void dragMove(editorT& E, xd8Dev& d, double x, double y) {
  if (!E.drag) return;
  xd8V& e = d.editVoice();
  const std::string& k = E.drag->kind;
  if (k == "len") {
    e.Len = std::clamp(E.viewLen * (x - L0) / LW, 0.02, 2.0);
    // Near the right edge the view grows to the next step, one step a move, so dragging on can
    // reach 2 seconds. It shrinks again only after release, when drawEditor picks the view anew.
    if (e.Len > 0.98 * E.viewLen && E.viewLen < 2)
      for (double s : viewSteps)
        if (s > E.viewLen) {
          E.viewLen = s;
          break;
        }
    d.markDirty(false);
    d.previewEdit();
  } else if (k == "noise") {
    e.Nf = std::clamp(xHz(x), 100.0, 16000.0);
    if (E.noiseBox) {
      // The y where Nq is 0, near the box's lower edge: 202, with 1 at 154, so y 178 gives 0.5.
      double top = E.noiseBox->y + E.noiseBox->h - 12;
      e.Nq = std::clamp((top - y) / (top - (E.noiseBox->y + 12)), 0.0, 1.0);
    }
    d.markDirty(false);
    d.previewEdit();
  } else if (k == "pitch") {
    // Narrower than the scale on screen: dragging past 2000 Hz holds the pitch there.
    e.F = std::clamp(xHz(x), 25.0, 2000.0);
    d.markDirty(false);
    d.previewEdit();
  } else if (k == "curve") {
    drawCurve(E, d, E.drag->k, x, y);
    d.markDirty(false);
    d.previewEdit();
  } else if (k == "morph") {
    double m = std::clamp((x - 626) / 210, 0.0, 1.0);
    // Snaps to the middle from about 4 pixels on either side. At exactly 0.5 the header counts as
    // editing b.
    if (std::fabs(m - 0.5) <= 0.02) m = 0.5;
    d.state.M = m;
    d.markDirty(true);
  }
}

namespace {

void capture(editorT& E) {
  if (E.box) E.box->SetCapture();
}

void startDrag(editorT& E, const std::string& kind, const std::string& k = "") {
  // A last index of -1 tells drawCurve that no point has been set yet.
  E.drag = dragT{kind, k, -1, 0};
  capture(E);
}

}  // namespace

// The first box that holds the point wins, so the order is the priority: small boxes before the
// noise box around them, the length line before the lanes it crosses. Each branch that edits calls
// finishMorph before it touches the voice. The boxes are those of the last paint.
void editorDown(editorT& E, xd8Dev& d, double x, double y) {
  auto in = [&](const std::optional<rectT>& r) { return r && r->has(x, y); };
  if (in(E.morphBox)) {
    d.finishMorph();
    startDrag(E, "morph");
    dragMove(E, d, x, y);
    return;
  }
  for (auto& b : E.modelBoxes)
    if (b.has(x, y)) {
      d.finishMorph();
      // The model is read from the box's position, so 708 gives 96 / 48 = 2; adding 0.5 before
      // floor rounds to the nearest cell.
      d.editVoice().Model = int(std::floor(0.5 + (b.x - 612) / 48));
      d.markDirty(false);
      d.sendHit(d.state.Sel, 0.9, 0, 0);
      return;
    }
  if (in(E.oscBox)) {
    d.finishMorph();
    xd8V& e = d.editVoice();
    if (E.oscKind == "wave")
      e.Wave = std::clamp(int(std::floor((x - 612) / 60)), 0, 2);
    else
      e.Sq = e.Sq + 1 > 6 ? 2 : e.Sq + 1;
    d.markDirty(false);
    d.sendHit(d.state.Sel, 0.9, 0, 0);
    return;
  }
  if (in(E.modeBox)) {
    d.finishMorph();
    xd8V& e = d.editVoice();
    // Steps to the next mode wherever in the box the press falls; clamping first keeps the
    // remainder in range.
    e.Nmode = (std::clamp(e.Nmode, 0, 2) + 1) % 3;
    d.markDirty(false);
    d.sendHit(d.state.Sel, 0.9, 0, 0);
    return;
  }
  if (in(E.dotBox)) {
    d.finishMorph();
    // No dragMove here, so taking hold of the dot off its centre doesn't move it until the pointer
    // moves.
    startDrag(E, "noise");
    return;
  }
  if (in(E.pitchBox)) {
    d.finishMorph();
    startDrag(E, "pitch");
    return;
  }
  if (in(E.noiseBox)) {
    d.finishMorph();
    startDrag(E, "noise");
    // Away from the dot, the press itself moves the filter to the pointer.
    dragMove(E, d, x, y);
    return;
  }
  if (in(E.lenBox)) {
    d.finishMorph();
    startDrag(E, "len");
    E.lenDrag = true;
    return;
  }
  if (auto k = laneAt(x, y)) {
    d.finishMorph();
    startDrag(E, "curve", *k);
    dragMove(E, d, x, y);
    return;
  }
  // A press in the hit lane that no box claimed plays the voice, with no edit and no drag.
  if (L0 <= x && x < L1 && 24 <= y && y < 60) d.sendHit(d.state.Sel, 1, 0, 0);
}

void editorMove(editorT& E, xd8Dev& d, double x, double y) {
  // Kept for the hint, which drawEditor places beside the pointer.
  E.px = x, E.py = y;
  E.hover = true;
  // During a drag the cursor stays as it was at the press, whatever lies beneath.
  if (E.drag) {
    dragMove(E, d, x, y);
    return;
  }
  auto in = [&](const std::optional<rectT>& r) { return r && r->has(x, y); };
  std::string cur = "default";
  bool cell = false;
  for (auto& b : E.modelBoxes) cell = cell || b.has(x, y);
  if (in(E.morphBox) || in(E.pitchBox) || in(E.lenBox))
    cur = "ew-resize";
  else if (in(E.dotBox) || in(E.noiseBox))
    cur = "move";
  else if (laneAt(x, y))
    cur = "crosshair";
  else if (in(E.oscBox) || in(E.modeBox) || cell)
    cur = "pointer";
  if (E.box) E.box->Cursor = cur;
}

void editorUp(editorT& E) {
  // Lets the next paint choose the view from the voice's length again.
  if (E.drag && E.drag->kind == "len") E.lenDrag = false;
  E.drag.reset();
}

void editorDbl(editorT& E, xd8Dev& d, double x, double y) {
  auto k = laneAt(x, y);
  (void)E;
  if (!k) return;
  d.finishMorph();
  // Builds a fresh kit for the side being edited, a below 0.5 and b from there up, and copies just
  // this lane's curve from it.
  xd8Kit fresh = d.state.M < 0.5 ? xd8KitA() : xd8KitB();
  curveOf(d.editVoice(), *k) = curveOf(fresh[size_t(std::clamp(d.state.Sel, 0, kVoices - 1))], *k);
  d.markDirty(false);
}

void buildEditor(panelT& p, const xd8DevP& d) {
  std::weak_ptr<xd8Dev> w = d;
  panelT* pp = &p;
  editorT& E = p.ed;
  E.box = ui::mkBox(p.frame->body, "editor");
  E.box->Tab = true;
  E.cv = ui::mkCanvas(E.box);
  E.cv->None = true;
  E.surf.el = E.cv;
  E.cv->Paint = [w, pp](ui::Ctx& c, ui::El&) {
    if (auto s = w.lock()) drawEditor(c, *pp, *s);
  };
  ui::El* box = E.box.get();
  auto local = [box](const ui::Ev& e) -> std::pair<double, double> {
    // A zero scale can't be divided by; {0, 0} lies outside the lanes and the boxes.
    if (box->ak == 0) return {0, 0};
    // Canvas coordinates: the canvas sits one pixel inside the box.
    return {(e.X - box->ax) / box->ak - 1, (e.Y - box->ay) / box->ak - 1};
  };
  box->Listen("pointerdown", [w, pp, local](ui::Ev& e) {
    auto s = w.lock();
    if (!s || e.Button != 0) return;
    auto [x, y] = local(e);
    editorDown(pp->ed, *s, x, y);
  });
  box->Listen("pointermove", [w, pp, local](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    auto [x, y] = local(e);
    editorMove(pp->ed, *s, x, y);
  });
  // A cancelled pointer ends the drag just as a release does; otherwise later moves would go on
  // editing.
  for (const char* n : {"pointerup", "pointercancel"})
    box->Listen(n, [pp](ui::Ev&) { editorUp(pp->ed); });
  // Leaving hides the hint but does not end a drag.
  box->Listen("pointerleave", [pp](ui::Ev&) { pp->ed.hover = false; });
  box->Listen("dblclick", [w, pp, local](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    auto [x, y] = local(e);
    editorDbl(pp->ed, *s, x, y);
  });
  box->Listen("drop", [w](ui::Ev& e) {
    auto s = w.lock();
    if (!s) return;
    e.Prevent();
    // Takes the first dropped file for the selected voice, wherever on the editor it lands.
    if (!e.Drops.empty()) s->loadSample(s->state.Sel, e.Drops[0].Name, e.Drops[0].Data);
  });
}

}  // namespace drums
