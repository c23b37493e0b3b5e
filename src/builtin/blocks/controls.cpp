// The control blocks "keys", "env", "lfo", "random", "steps", and the dispatch of a block's
// processing by type. Audio thread; nothing allocates.
#include <algorithm>
#include <cmath>

#include "builtin/blocks/procs.h"

namespace blocks {

// Computes control signals one sample at a time: the gate, an envelope, an lfo, a random level and
// a step pattern. The envelope, the random level and the free lfo carry their state from call to
// call, while the steps and the synced lfo work out their place from the frame count e.gt and the
// tempo. xwEng::proc picks the function by type for one frame. xwRunner and xwRunnerN choose the
// same processing as runs over many frames.
double pKeys(xwEng&, xwN&, xwSt&, xwV& v, const double*) { return v.gate ? 1 : 0; }

// Stage 1 rises, 2 falls to the sustain level and holds there, 4 releases and 0 is idle. The level
// s.v carries over between stages, so a new trigger in mid-release climbs from where it is instead
// of jumping to 0.
double pEnv(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  double r = e.sr;
  // A wired gate input replaces the voice's own gate and counts as open above 0.5.
  bool g = n.has[0] ? I[0] > 0.5 : v.gate;
  if (v.trig || (g && !s.gate)) s.stage = 1;
  else if (!g && s.gate) s.stage = 4;
  s.gate = g;
  if (s.stage == 1) {
    // A straight ramp: at 48000 Hz the shortest attack, 1 ms, adds 1/48 per sample.
    s.v += memo(s, 1, n.p[0], [&] { return 1 / (0.001 * std::pow(4000.0, n.p[0]) * r); });
    if (s.v >= 1) {
      s.v = 1;
      s.stage = 2;
    }
  } else if (s.stage == 2) {
    // exp(-4.6) is about 0.01, so after the time set only 1% of the distance to the sustain level
    // is left.
    s.v += (n.p[2] - s.v) * memo(s, 2, n.p[1], [&] { return 1 - std::exp(-4.6 / (0.001 * std::pow(4000.0, n.p[1]) * r)); });
  } else if (s.stage == 4) {
    s.v -= s.v * memo(s, 3, n.p[3], [&] { return 1 - std::exp(-4.6 / (0.001 * std::pow(4000.0, n.p[3]) * r)); });
    // The release only approaches 0, so it needs this cut to end.
    if (s.v < 0.00001) {
      s.v = 0;
      s.stage = 0;
    }
  }
  return s.v;
}

double pLfo(xwEng& e, xwN& n, xwSt& s, xwV&, const double* I) {
  double c = e.P(n, I, 0);
  if (n.p[2] > 0.5) {
    double Q = xwLfoDivs[xwIdx(7, c)].q;
    // Beats since frame 0, divided by the cycle length. At 120 bpm and 48000 Hz, frame 48000 is 2
    // beats; with Q = 4 that is phase 0.5. Lfos on the same division stay in step because none
    // keeps its own count.
    double x = e.bpm * (double(e.gt) / e.sr) / 60 / Q;
    s.ph[0] = x - std::floor(x);
  } else {
    // Free running adds to the stored phase, which the synced branch also writes, so switching
    // sync off goes on from the current place.
    s.ph[0] = wrap(s.ph[0] + memo(s, 1, c, [&] { return 0.05 * std::pow(400.0, c); }) / e.sr);
  }
  n.gph = s.ph[0];
  return xwWv(s.ph[0], 0, 3 * n.p[1]);
}

double pRandom(xwEng& e, xwN& n, xwSt& s, xwV&, const double* I) {
  double r = e.sr;
  double c = e.P(n, I, 0);
  double f = memo(s, 1, c, [&] { return 0.05 * std::pow(400.0, c); });
  s.ph[0] += f / r;
  if (s.ph[0] >= 1) {
    // A new target is drawn only when the phase wraps, so the rate sets how often the level
    // changes.
    s.ph[0] = wrap(s.ph[0]);
    s.tg = 2 * e.rng.u() - 1;
  }
  // Near zero the level jumps straight to the target, which also keeps the division below away
  // from a zero p[1].
  if (n.p[1] < 0.02) s.v = s.tg;
  else {
    // k depends on both f and p[1], so both are compared before the stored value is used again.
    // The smoothing time is half of p[1] in periods: 0.5 gives a quarter period.
    double k = s.mk[2] == f && s.mk[3] == n.p[1] ? s.mv[2] : 1 - std::exp(-f / (r * 0.5 * n.p[1]));
    s.mk[2] = f, s.mk[3] = n.p[1], s.mv[2] = k;
    s.v += (s.tg - s.v) * k;
  }
  n.gph = s.ph[0];
  return s.v;
}

// Counts steps from frame 0: at 120 bpm a 1/16 step lasts 0.125 s, so 2.5 s is step 20, which is
// pattern place 4.
double pSteps(xwEng& e, xwN& n, xwSt&, xwV&, const double*) {
  double Q = xwStepDivs[xwIdx(4, n.p[0])].q;
  double x = std::floor(e.bpm * (double(e.gt) / e.sr) / 60 / Q);
  // The remainder is taken before the cast, so a large count can't overflow int.
  int k = int(std::fmod(x, 16.0));
  if (k < 0) k += 16;
  n.gph = k / 16.0;
  // A pattern without exactly 16 steps gives 0, though its position still moves.
  return n.ns == 16 ? n.s[size_t(k)] : 0;
}

double xwEng::proc(xwN& n, xwSt& s, xwV& v, const double* I) {
  switch (n.ty) {
    case tKeys: return pKeys(*this, n, s, v, I);
    case tEnv: return pEnv(*this, n, s, v, I);
    case tLfo: return pLfo(*this, n, s, v, I);
    case tRandom: return pRandom(*this, n, s, v, I);
    case tSteps: return pSteps(*this, n, s, v, I);
    case tWave: return pWave(*this, n, s, v, I);
    case tPartials: return pPartials(*this, n, s, v, I);
    case tNoise: return pNoise(*this, n, s, v, I);
    case tSample: return pSample(*this, n, s, v, I);
    case tString: return pString(*this, n, s, v, I);
    case tTube: return pTube(*this, n, s, v, I);
    case tPlate: return pPlate(*this, n, s, v, I);
    case tComb: return pComb(*this, n, s, v, I);
    case tFilter: return pFilter(*this, n, s, v, I);
    case tFold: return pFold(*this, n, s, v, I);
    case tDrive: return pDrive(*this, n, s, v, I);
    case tRing: return pRing(*this, n, s, v, I);
    case tAmp: return pAmp(*this, n, s, v, I);
    default: {
      double l, r;
      proc2(n, s, I, I, l, r);
      return l;
    }
  }
}

// The runs over frames, with the processing above inlined.
template void xwRunOf<pKeys>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pKeys, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pKeys, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pEnv>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pEnv, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pEnv, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pLfo>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pLfo, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pLfo, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pRandom>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pRandom, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pRandom, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pSteps>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pSteps, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pSteps, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);

// A new block type needs a case here, in xwRunnerN and in proc; without one it falls through to
// the stereo processing.
xwRunFn xwRunner(const xwN& n) {
  if (n.stereo) return &xwRunOf<pStereo>;
  switch (n.ty) {
    case tKeys: return &xwRunOf<pKeys>;
    case tEnv: return &xwRunOf<pEnv>;
    case tLfo: return &xwRunOf<pLfo>;
    case tRandom: return &xwRunOf<pRandom>;
    case tSteps: return &xwRunOf<pSteps>;
    case tWave: return &xwRunOf<pWave>;
    case tPartials: return &xwRunOf<pPartials>;
    case tNoise: return &xwRunOf<pNoise>;
    case tSample: return &xwRunOf<pSample>;
    case tString: return &xwRunOf<pString>;
    case tTube: return &xwRunOf<pTube>;
    case tPlate: return &xwRunOf<pPlate>;
    case tComb: return &xwRunOf<pComb>;
    case tFilter: return &xwRunOf<pFilter>;
    case tFold: return &xwRunOf<pFold>;
    case tDrive: return &xwRunOf<pDrive>;
    case tRing: return &xwRunOf<pRing>;
    case tAmp: return &xwRunOf<pAmp>;
    default: return &xwRunOf<pStereo>;
  }
}

// Any M other than 4 gets the version for two, so callers must pass 2 or 4.
xwRunFnN xwRunnerN(const xwN& n, int M) {
  if (n.stereo) return M == 4 ? &xwRunOfN<pStereo, 4> : &xwRunOfN<pStereo, 2>;
  switch (n.ty) {
    case tKeys: return M == 4 ? &xwRunOfN<pKeys, 4> : &xwRunOfN<pKeys, 2>;
    case tEnv: return M == 4 ? &xwRunOfN<pEnv, 4> : &xwRunOfN<pEnv, 2>;
    case tLfo: return M == 4 ? &xwRunOfN<pLfo, 4> : &xwRunOfN<pLfo, 2>;
    case tRandom: return M == 4 ? &xwRunOfN<pRandom, 4> : &xwRunOfN<pRandom, 2>;
    case tSteps: return M == 4 ? &xwRunOfN<pSteps, 4> : &xwRunOfN<pSteps, 2>;
    case tWave: return M == 4 ? &xwRunOfN<pWave, 4> : &xwRunOfN<pWave, 2>;
    case tPartials: return M == 4 ? &xwRunOfN<pPartials, 4> : &xwRunOfN<pPartials, 2>;
    case tNoise: return M == 4 ? &xwRunOfN<pNoise, 4> : &xwRunOfN<pNoise, 2>;
    case tSample: return M == 4 ? &xwRunOfN<pSample, 4> : &xwRunOfN<pSample, 2>;
    case tString: return M == 4 ? &xwRunOfN<pString, 4> : &xwRunOfN<pString, 2>;
    case tTube: return M == 4 ? &xwRunOfN<pTube, 4> : &xwRunOfN<pTube, 2>;
    case tPlate: return M == 4 ? &xwRunOfN<pPlate, 4> : &xwRunOfN<pPlate, 2>;
    case tComb: return M == 4 ? &xwRunOfN<pComb, 4> : &xwRunOfN<pComb, 2>;
    case tFilter: return M == 4 ? &xwRunOfN<pFilter, 4> : &xwRunOfN<pFilter, 2>;
    case tFold: return M == 4 ? &xwRunOfN<pFold, 4> : &xwRunOfN<pFold, 2>;
    case tDrive: return M == 4 ? &xwRunOfN<pDrive, 4> : &xwRunOfN<pDrive, 2>;
    case tRing: return M == 4 ? &xwRunOfN<pRing, 4> : &xwRunOfN<pRing, 2>;
    case tAmp: return M == 4 ? &xwRunOfN<pAmp, 4> : &xwRunOfN<pAmp, 2>;
    default: return M == 4 ? &xwRunOfN<pStereo, 4> : &xwRunOfN<pStereo, 2>;
  }
}

}  // namespace blocks
