// The flat editor: the selected flat's name, loop mode buttons, pan and remove, its waveform with
// the start, loop and crossfade markers and the playheads, the loop and sample facts; its hit
// regions and the gestures that edit them. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/samplers/multisample.h"
#include "ui/kit.h"

namespace samplers {

namespace {

const std::string& P(int i) { return ui::pal[size_t(i)]; }

std::pair<double, double> localOf(const ui::El* box, const ui::Ev& e) {
  // A zero scale would divide by zero, so a missing or unscaled box gives the origin.
  if (!box || box->ak == 0) return {0, 0};
  return {(e.X - box->ax) / box->ak, (e.Y - box->ay) / box->ak};
}

std::string fixed(double x, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", d, x);
  return b;
}

}  // namespace

// Besides drawing, this sets up what the pointer code uses: eRegs, rebuilt on each paint, and sx0
// and sw, which editorStep needs to turn a pointer position into a fraction of the recording.
void xmDev::paintEditor(ui::Ctx& c0) {
  ui::Ctx& c = laneS.begin(c0);
  double w = laneS.w, h = laneS.h;
  if (!(w > 0)) return;
  devices::fxD D{c, w, h};
  eRegs.clear();
  xmZone* z = selected();
  if (!z) {
    ui::kitText(c, "no flat. load or drop recordings", P(9), 16, 16);
    return;
  }
  xmSmpP s = xmSampleOf(*z);
  struct btn {
    const char* label;
    int mode;
    double x;
    const char* tip;
  };
  btn bs[3] = {{"ping", 2, w - 56, "loop ping: play the loop forward, then back"},
               {"fwd", 1, w - 100, "loop fwd: repeat from loop start to loop end"},
               {"off", 0, w - 144, "loop off: play once to the end"}};
  for (auto& b : bs) {
    bool on = z->Loop == b.mode;
    const std::string& oc = on ? (b.mode == 0 ? P(6) : P(1)) : P(8);
    const std::string& lc = on ? (b.mode == 0 ? P(6) : P(1)) : P(9);
    D.rr(b.x, 2, 40, 20, 2, oc, "", 1);
    ui::kitText(c, b.label, lc, b.x + 20, 16, "center");
    eRegs.push_back({{b.x, 2, 40, 20}, b.label, b.tip, "pointer"});
  }
  double px = w - 224;
  ui::kitText(c, "pan " + panT(z->Pan), P(6), px + 32, 16, "center");
  eRegs.push_back({{px, 2, 64, 20}, "pan", "pan: drag left or right. double click for center", "ew-resize"});
  double rx = w - 296;
  D.rr(rx, 2, 56, 20, 2, P(8), "", 1);
  ui::kitText(c, "remove", eHover && eHover->k == "remove" ? P(6) : P(9), rx + 28, 16, "center");
  eRegs.push_back({{rx, 2, 56, 20}, "remove", "remove: take this flat out of the block", "pointer"});
  ui::kitText(c, fitted(z->Name, rx - 28), P(6), 16, 16);
  sx0 = 16;
  sw = w - 32;
  double ym = (36 + h - 48) / 2;
  // Leaves after the header regions are registered, so a flat without its recording can still be
  // removed, panned or set to another loop mode, but has no markers to drag.
  if (!s) {
    ui::kitText(c, "missing: " + z->Name + ". drop it together with the sfz", P(9), w / 2, ym + 4, "center");
    return;
  }
  double n = double(s->frames()), sr = s->sr;
  eRegs.push_back({{sx0, 36, sw, h - 84}, "wave", "click to hear this flat", "pointer"});
  D.line(sx0, ym + 0.5, sx0 + sw, ym + 0.5, P(4), 1);
  int cols = int(sw);
  // Scales the loudest peak to half the height. The floor of 0.05 avoids dividing by zero and
  // keeps a nearly silent recording from being blown up to full size.
  double scale = ((h - 84) / 2) / std::max(0.05, double(s->peak));
  double xS = sx0 + sw * z->Start;
  for (int i = 0; i < cols; i++) {
    // Spreads 1024 stored low and high pairs over the columns. When there are more columns than
    // pairs, b would equal a, so it is raised to a + 1 and each column still reads one pair.
    int a = int(int64_t(1024) * i / cols), b = std::max(int(int64_t(1024) * (i + 1) / cols), a + 1);
    float lo = 0, hi = 0;
    for (int k = a; k < b && k < 1024; k++) {
      lo = std::min(lo, s->pk[size_t(2 * k)]);
      hi = std::max(hi, s->pk[size_t(2 * k + 1)]);
    }
    double x = sx0 + i + 0.5;
    // The part before the start marker takes another colour. The extra unit of length keeps
    // silence visible as a dot.
    D.line(x, ym - scale * hi, x, ym - scale * lo + 1, x < xS ? P(9) : P(5), 1);
  }
  // Start, LS and LE are fractions of the whole recording, so they scale straight to the width.
  double xL = sx0 + sw * z->LS, xE = sx0 + sw * z->LE;
  const std::string& lc = z->Loop != 0 ? P(1) : P(8);
  D.line(xL, 44, xL, h - 48, lc, 1);
  D.line(xE, 44, xE, h - 48, lc, 1);
  D.line(xL, 44, xE, 44, lc, 1);
  if (z->Loop > 0) {
    D.line(xL, 44, xL + 5, 41, lc, 1);
    D.line(xL, 44, xL + 5, 47, lc, 1);
  }
  // A second arrowhead, at the loop end, marks the ping mode, which turns round there.
  if (z->Loop == 2) {
    D.line(xE, 44, xE - 5, 41, lc, 1);
    D.line(xE, 44, xE - 5, 47, lc, 1);
  }
  D.circF(xL, h - 48, 3.5, lc, P(7), 1.5);
  D.circF(xE, h - 48, 3.5, lc, P(7), 1.5);
  eRegs.push_back({{xL - 6, 50, 12, h - 92}, "ls", "loop start: drag the green line", "ew-resize"});
  eRegs.push_back({{xE - 6, 50, 12, h - 92}, "le", "loop end: drag the green line", "ew-resize"});
  if (z->Loop == 1) {
    // XF is in seconds, so it is converted to a fraction before scaling: 0.5 s in a recording of 2
    // s puts the handle a quarter of the width left of the loop end. The forward loop alone gets
    // this handle.
    double xX = xE - sw * z->XF * sr / n;
    D.line(xX, 44, xE, h - 48, lc, 1);
    D.circF(xX, 44, 3, lc, P(7), 1.5);
    eRegs.push_back({{xX - 6, 38, 12, 12}, "xf", "xfade: drag along the rail. the loop end blends into the loop start over this time", "ew-resize"});
  }
  D.line(xS, 36, xS, h - 48, P(3), 1);
  D.circF(xS, 36, 3.5, P(3), P(7), 1.5);
  eRegs.push_back({{xS - 6, 30, 12, 18}, "start", "start: where the flat starts to play. drag the orange line", "ew-resize"});
  for (auto& row : vview)
    if (int64_t(row[0]) == z->Id) {
      double x = sx0 + sw * row[1];
      D.line(x, 36, x, h - 48, P(3), 1);
    }
  ui::kitText(c, "0", P(9), sx0, h - 28);
  ui::kitText(c, secsT(n / sr), P(9), sx0 + sw, h - 28, "right");
  std::string lt = "loop off";
  if (z->Loop > 0) {
    // A fraction times frames over rate is seconds: 0.25 of 88200 frames at 44100 reads 0.50.
    lt = "loop " + fixed(z->LS * n / sr, 2) + " to " + fixed(z->LE * n / sr, 2) + " s";
    lt += z->Loop == 1 ? "  xfade " + secsT(z->XF) : "  forward and back";
  }
  ui::kitText(c, lt, lc, w / 2, h - 28, "center");
  std::string info = std::to_string(int64_t(std::floor(sr + 0.5))) + " hz  " + (s->ch.size() > 1 ? "stereo" : "mono") +
                     "  gain " + signedT(z->Gain, 1) + " db  tune " + (z->Tune < 0 ? "-" : "+") +
                     fixed(std::fabs(z->Tune), 0) + " ct";
  ui::kitText(c, info, P(9), 16, h - 10);
}

// Moves the marker under the drag to the pointer's absolute position. Just the zone is changed
// here; sync and preview wait for editorUp.
void xmDev::editorStep(double x, double) {
  if (!edrag) return;
  xmZone* z = selected();
  if (!z) return;
  xmSmpP s = xmSampleOf(*z);
  double n = s ? double(s->frames()) : 1, sr = s ? s->sr : 44100;
  double f = sw > 0 ? std::clamp((x - sx0) / sw, 0.0, 1.0) : 0;
  const std::string& k = edrag->k;
  // The loop keeps at least 128 frames, whichever end is dragged, so the markers can't meet or
  // cross.
  if (k == "ls") z->LS = ui::clampF(f, 0, z->LE - 128 / n);
  else if (k == "le") z->LE = ui::clampF(f, z->LS + 128 / n, 1);
  else if (k == "xf") {
    // The crossfade may be no longer than the stretch before the loop start, nor than half the
    // loop. With LS 0.1 and LE 0.9 the limit is 0.1, which is 0.2 s in a recording of 2 s.
    double m = std::min(z->LS, (z->LE - z->LS) / 2);
    z->XF = ui::clampF((z->LE - f) * n / sr, 0, m * n / sr);
  } else if (k == "start") z->Start = std::clamp(f, 0.0, 0.98);
  zonesDirty = true;
}

void xmDev::editorDown(ui::Ev& e) {
  if (e.Button != 0) return;
  auto [x, y] = localOf(laneBox.get(), e);
  const reg* r = regAt(eRegs, x, y);
  xmZone* z = selected();
  if (!r || !z) return;
  // The name is copied and the flat looked up again after morphDone, so nothing below relies on a
  // pointer taken before that call.
  std::string k = r->k;
  morphDone();
  z = selected();
  if (!z) return;
  if (k == "off" || k == "fwd" || k == "ping") {
    z->Loop = k == "off" ? 0 : k == "fwd" ? 1 : 2;
    zonesDirty = true;
    sync();
    preview();
  } else if (k == "wave") {
    // Plays at the flat's root with the middle of its own velocity range, so the velocity falls
    // inside that range: 64 to 127 gives 95.5 / 127, about 0.75.
    trigger(z->Root, ((z->VLo + z->VHi) * 0.5) / 127, now(), 0.8);
  } else if (k == "remove") {
    // The index comes from z's place in the vector. After the erase z must not be used, and the
    // selection goes back to the first flat.
    zones.erase(zones.begin() + (z - zones.data()));
    sel = 0;
    selected();
    zonesDirty = true;
    sync();
  } else {
    // Capture keeps the moves coming when the pointer leaves the box during a drag.
    laneBox->SetCapture();
    edrag = gDrag{k, x, y, z->Pan};
    if (k == "pan") {
      z->Pan = std::clamp(edrag->v0, -1.0, 1.0);
      zonesDirty = true;
    } else {
      // A marker goes to the pointer on the press itself, while pan stays put until the pointer
      // moves.
      editorStep(x, y);
    }
  }
}

void xmDev::editorMove(ui::Ev& e) {
  auto [x, y] = localOf(laneBox.get(), e);
  if (edrag) {
    if (edrag->k == "pan") {
      if (xmZone* z = selected()) {
        // Right and up both raise the pan, 150 units for a full side: 75 to the right from centre
        // gives 0.5.
        z->Pan = std::clamp(edrag->v0 + ((x - edrag->x0) - (y - edrag->y0)) / 150, -1.0, 1.0);
        zonesDirty = true;
      }
    } else {
      editorStep(x, y);
    }
    return;
  }
  const reg* r = regAt(eRegs, x, y);
  // Stored as a copy, because paintEditor clears the list that r points into.
  if (r) eHover = *r;
  else eHover.reset();
  laneBox->Cursor = r ? r->cur : "default";
}

void xmDev::editorUp(ui::Ev&) {
  // A release without a drag, such as after a click on a button, does nothing here; editorDown has
  // already synced what it changed.
  if (!edrag) return;
  edrag.reset();
  sync();
  preview();
}

void xmDev::editorDbl(ui::Ev& e) {
  auto [x, y] = localOf(laneBox.get(), e);
  const reg* r = regAt(eRegs, x, y);
  xmZone* z = selected();
  if (!r || !z || r->k != "pan") return;
  z->Pan = 0;
  zonesDirty = true;
}

}  // namespace samplers
