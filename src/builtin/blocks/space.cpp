// The stereo blocks "mix", "out", "delay", "verb", "chorus" and "width", each taking a left and
// a right signal at once. Audio thread; the lines were made by the compile, nothing allocates.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/blocks/procs.h"

namespace blocks {

namespace {
// Positions in a ring of a power-of-two length n.
inline int64_t md(int64_t i, int64_t n) { return i & (n - 1); }
}  // namespace

// Runs one frame of a stereo block, chosen by n.ty. The cases share the fields of s but give them
// their own use, so a state must stay with one node. sharedStep passes separate sides; voiceStep
// passes the same input twice and keeps the left output.
void xwEng::proc2(xwN& n, xwSt& s, const double* IL, const double* IR, double& oL, double& oR) {
  double L = IL[0], R = IR[0];
  switch (n.ty) {
    case tMix: {
      // Dividing by the root of nc keeps unrelated signals at about the same power: four get a
      // factor of 0.5. The floor of 1 avoids dividing by zero.
      double gain = 1.25 * n.p[0] / std::sqrt(std::max(1, n.nc));
      oL = (IL[0] + IL[1] + IL[2] + IL[3]) * gain;
      oR = (IR[0] + IR[1] + IR[2] + IR[3]) * gain;
      return;
    }
    case tOut: {
      double in[2] = {L, R}, o[2];
      for (int k = 0; k < 2; k++) {
        // Removes constant offset before the tanh, which would otherwise clip lopsidedly; s.x must
        // still hold the previous input.
        s.y[k] = 0.998 * s.y[k] + in[k] - s.x[k];
        s.x[k] = in[k];
        o[k] = tanhE(1.6 * n.p[0] * s.y[k]);
      }
      oL = o[0];
      oR = o[1];
      return;
    }
    case tDelay: {
      double Q = xwDelayDivs[xwIdx(6, P(n, IL, 0))].q;
      // Q beats in frames: one beat at 120 bpm and 48000 is 24000. The cap keeps the read inside
      // the ring of 131072.
      double D = std::min(60 * Q / bpm * sr, 131067.0);
      // A zero marks a fresh state, which takes the target at once; later changes ease in, so the
      // echo bends in pitch rather than clicking.
      if (s.dt == 0) s.dt = D;
      s.dt += 0.0003 * (D - s.dt);
      double aL = ringRead(s.L.data(), 131072, s.w, s.dt), aR = ringRead(s.R.data(), 131072, s.w, s.dt);
      double t = 0.1 + 0.85 * n.p[3];
      s.lpL += t * (aL - s.lpL);
      s.lpR += t * (aR - s.lpR);
      double g = 0.92 * n.p[1];
      // The input enters the left line alone and the feedback crosses sides, so echoes alternate
      // left, right, left. The gain g stays at or below 0.92, so they die away.
      s.L[size_t(s.w)] = float(g * s.lpR + (L + R) / 2);
      s.R[size_t(s.w)] = float(g * s.lpL);
      s.w = (s.w + 1) % 131072;
      double p2 = n.p[2];
      oL = L * (1 - 0.5 * p2) + p2 * aL;
      oR = R * (1 - 0.5 * p2) + p2 * aR;
      return;
    }
    case tVerb: {
      static const double lens[8] = {1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116};
      double p0 = n.p[0];
      double fb = std::min(0.985, 0.72 + 0.27 * p0);
      // Line lengths scale with size and rate: p0 = 0.5 at 48000 turns 1557 into 1695 frames.
      double sc = (0.5 + p0) * sr / 44100;
      double c = 1 - 0.85 * n.p[1];
      double m = 0.3 * (L + R) / 2;
      int64_t aN = s.aN, vN = s.vbN, w = s.w;
      float* a1 = s.a1.data();
      float* a2 = s.a2.data();
      if (s.vkey != p0) {
        s.vkey = p0;
        s.voff[0] = int64_t(xwNear(225 * sc));
        s.voff[1] = int64_t(xwNear(556 * sc));
        for (int i = 0; i < 8; i++) s.voff[2 + i] = int64_t(xwNear(sc * lens[i]));
      }
      // Two allpass stages in series smear the input before the tank; each reads its delayed value
      // before writing the new one.
      double e = a1[md(w - s.voff[0], aN)];
      double o1 = e - 0.5 * m;
      a1[md(w, aN)] = float(m + 0.5 * e);
      double h = a2[md(w - s.voff[1], aN)];
      a2[md(w, aN)] = float(o1 + 0.5 * h);
      double o2 = h - 0.5 * o1;
      double S = 0;
      // This loop must finish before the next one writes, since the feedback needs the sum S of
      // all eight lines.
      for (int i = 0; i < 8; i++) {
        float* line = s.vb.data() + vN * i;
        s.vlp[i] += c * (double(line[md(w - s.voff[2 + i], vN)]) - s.vlp[i]);
        S += s.vlp[i];
      }
      double ev = 0, od = 0;
      for (int i = 0; i < 8; i++) {
        float* line = s.vb.data() + vN * i;
        // Subtracting 2 / 8 of the sum is a Householder reflection: it mixes the lines without
        // changing their total energy, leaving the decay to fb and the damping.
        line[md(w, vN)] = float(fb * (s.vlp[i] - 0.25 * S) + (i % 2 == 0 ? o2 : -o2));
        (i % 2 == 0 ? ev : od) += s.vlp[i];
      }
      // w wraps at vN but also indexes the allpass rings, which stays continuous only while aN
      // divides vN.
      s.w = md(w + 1, vN);
      double p2 = n.p[2];
      oL = L * (1 - 0.5 * p2) + 0.5 * p2 * ev;
      oR = R * (1 - 0.5 * p2) + 0.5 * p2 * od;
      return;
    }
    case tChorus: {
      s.ph[0] = wrap(s.ph[0] + (0.1 + 2.9 * n.p[0] * n.p[0]) / sr);
      s.L[size_t(s.w)] = float(L);
      s.R[size_t(s.w)] = float(R);
      // Full depth sweeps the delay from 7 to 19 ms, 336 to 912 frames at 48000; the right side
      // runs half a cycle apart.
      double dl = 0.007 * sr + 0.006 * sr * n.p[1] * (1 + std::sin(2 * std::numbers::pi * s.ph[0]));
      double dr = 0.007 * sr + 0.006 * sr * n.p[1] * (1 + std::sin(2 * std::numbers::pi * s.ph[0] + std::numbers::pi));
      double aL = ringRead(s.L.data(), 4096, s.w, dl), aR = ringRead(s.R.data(), 4096, s.w, dr);
      s.w = (s.w + 1) % 4096;
      double p2 = n.p[2];
      oL = (1 - 0.5 * p2) * L + p2 * aL;
      oR = (1 - 0.5 * p2) * R + p2 * aR;
      return;
    }
    case tWidth: {
      // At p[0] = 0.5 the input comes back unchanged, at 0 both sides are mono, and at 1 the
      // difference is doubled.
      double mid = (L + R) / 2, side = (L - R) / 2;
      oL = mid + 2 * n.p[0] * side;
      oR = mid - 2 * n.p[0] * side;
      return;
    }
    default:
      oL = oR = 0;
      return;
  }
}

// Gives a stereo block the mono signature the run templates take, keeping the left side as
// voiceStep does.
double pStereo(xwEng& e, xwN& n, xwSt& s, xwV&, const double* I) {
  double l, r;
  e.proc2(n, s, I, I, l, r);
  return l;
}

// The runs over frames, with the processing above inlined.
template void xwRunOf<pStereo>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pStereo, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pStereo, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);

}  // namespace blocks
