// The conversion analyses against an independent numpy port (pitch frames, onsets, melody notes,
// drum features and hits, polyphonic frames) on seeded signals, and on a small synth's melody,
// drum loop and chords against what was played.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drums.h"
#include "stretch/analysis.h"
#include "wa/fft.h"

using namespace stretch;

namespace {

// mkdtemp writes the chosen suffix over the X's in place, so the template has to be a writable
// array and not a string literal. The returned pointer leads into that local array, and the
// std::string copies it before the array goes out of scope.
std::string tmp() {
  char t[] = "/tmp/qv-analysis-XXXXXX";
  const char* d = mkdtemp(t);
  return d ? d : "/tmp";
}

// Gives what the command wrote to stdout, with its exit code. The code is -1 when the pipe can't
// be opened or the shell was ended by a signal. Stderr isn't captured, so a caller that wants it
// in the text adds 2>&1 to the command.
std::pair<std::string, int> run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", -1};
  char b[4096];
  // The count from fread is used for the append, so a short last block adds only the bytes really
  // read. A count of 0 ends the loop, at end of file or on a read error.
  for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  // pclose waits for the child and returns a wait status, which has to be unpacked with WIFEXITED
  // and WEXITSTATUS before it can be compared with 0.
  const int rc = pclose(p);
  return {out, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
}

// Probes the same interpreter path that Py::run starts, so a python3 found elsewhere on PATH can't
// make the check pass and the run then fail.
bool havePy() { return run("/usr/bin/python3 -c 'import numpy' 2>/dev/null").second == 0; }

// The reference: every analysis written out from the descriptions, in numpy.
const char* model = R"PY(
import sys, numpy as np
from numpy.lib.stride_tricks import sliding_window_view as win

def pow2(x):
    p = 1
    while p < x: p *= 2
    return p
def hann(n): return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
def note(hz): return 12 * np.log2(hz / 440) + 69
def median(v): return float(np.median(v)) if len(v) else 0.0
def veldb(l, r, rng):
    if l <= 0 or r <= 0: return 0.15
    return float(np.clip(1 + 20 * np.log10(l / r) / rng, 0.15, 1))

def decimate(x, rate, target):
    c = int(rate / target)
    if c < 2: return x.astype(np.float32), rate
    taps = 16 * c + 1; fc = 0.45 / c
    i = np.arange(taps); g = i - 8 * c
    h = np.where(g == 0, 2 * fc, np.sin(2 * np.pi * fc * g) / (np.pi * np.where(g == 0, 1, g)))
    h = h * (0.5 - 0.5 * np.cos(2 * np.pi * i / (16 * c)))
    h = h / h.sum()
    n = len(x) // c
    pad = np.concatenate([np.zeros(8 * c), x.astype(np.float64), np.zeros(taps + c)])
    out = win(pad, taps)[::c][:n] @ h
    return out.astype(np.float32), rate / c

def track(x, rate, lo, hi, thr, maxd, sil):
    y, R = decimate(x, rate, 11000)
    y = y.astype(np.float64)
    L0 = max(2, int(R / hi)); L1 = int(R / lo); W = int(0.04 * R)
    if W < L1 + 2: W = L1 + 2
    H = max(1, int(0.01 * R))
    fr = []
    if len(y) < L1 + W + 3: return fr, H / R, W / R
    for i in range((len(y) - L1 - W - 2) // H + 1):
        s = y[i * H:i * H + L1 + W + 2]
        f = dict(t=(i * H + W / 2) / R, rms=float(np.sqrt(np.mean(s[:W] ** 2))), v=False, n=0.0, hz=0.0, conf=0.0)
        fr.append(f)
        if f['rms'] < 1e-5: continue
        d = np.zeros(L1 + 3)
        d[1:] = ((win(s, W)[1:L1 + 3] - s[:W]) ** 2).sum(1)
        cum = np.cumsum(d)
        k_ = np.arange(L1 + 3)
        dn = np.where(cum > 0, d * k_ / np.where(cum > 0, cum, 1), 1.0)
        k = -1
        for q in range(L0, L1 + 2):
            if dn[q] < thr:
                k = q
                while k + 1 <= L1 + 2 and dn[k + 1] < dn[k]: k += 1
                break
        if k < 0: k = L0 + int(np.argmin(dn[L0:L1 + 2]))
        if k > L1 or dn[k] > maxd: continue
        E, D, F = dn[k - 1], dn[k], dn[k + 1]
        lag = float(k)
        if E - 2 * D + F > 0: lag += float(np.clip((E - F) / (2 * (E - 2 * D + F)), -1, 1))
        f.update(hz=R / lag, n=note(R / lag), conf=1 - D, v=True)
    top = max(f['rms'] for f in fr)
    for f in fr:
        if f['rms'] < top * 10 ** (-sil / 20): f['v'] = False
    raw = [f['n'] for f in fr]
    for j, f in enumerate(fr):
        if not f['v']: continue
        f['n'] = median([raw[q] for q in range(max(0, j - 2), min(len(fr), j + 3)) if fr[q]['v']])
        f['hz'] = 440 * 2 ** ((f['n'] - 69) / 12)
    return fr, H / R, W / R

def flux_onsets(x, rate):
    N = pow2(int(0.04 * rate)); hop = N // 4
    if len(x) < 2 * N: return []
    edges = []
    e = 2.0
    while True:
        ie = int(round(e, 9))
        if ie >= N // 2: break
        if not edges or ie != edges[-1]: edges.append(ie)
        e *= np.sqrt(2)
    edges.append(N // 2)
    fr = win(x.astype(np.float64), N)[::hop] * hann(N)
    S = np.fft.fft(fr, axis=1)
    P = S.real ** 2 + S.imag ** 2
    E = np.stack([P[:, edges[b]:edges[b + 1]].sum(1) for b in range(len(edges) - 1)], 1)
    if E.max() <= 0: return []
    lev = np.maximum(-60, 10 * np.log10(E / E.max() + 1e-12))
    flux = np.zeros(len(E))
    flux[1:] = np.maximum(0, lev[1:] - lev[:-1]).sum(1)
    if flux.max() <= 0: return []
    flux /= flux.max()
    G = max(1, int(0.03 * rate / hop)); last = -1; out = []
    for k in range(1, len(flux)):
        if flux[k] < flux[max(0, k - 2):k + 3].max(): continue
        if flux[k] < 1.3 * flux[max(0, k - 8):k + 9].mean() + 0.08: continue
        if last >= 0 and k - last < G: continue
        last = k
        out.append((k * hop + 0.85 * N) / rate)
    return out

def refine(x, rate, T):
    B = max(1, int(0.001 * rate))
    s0 = max(0, int((T - 0.03) * rate)); s1 = min(len(x), int((T + 0.03) * rate))
    nb = (s1 - s0) // B if s1 > s0 else 0
    if nb < 8: return T
    env = np.abs(x[s0:s0 + nb * B].astype(np.float64)).reshape(nb, B).max(1)
    env2 = np.array([env[max(0, j - 7):j + 1].max() for j in range(nb)])
    st = min(max(int(((T - 0.012) * rate - s0) / B), 0), nb - 1)
    pk = st + int(np.argmax(env2[st:]))
    low = env2[:pk + 1].min(); high = env2[pk]
    if 1.5 * low >= high: return T
    m = low + 0.25 * (high - low)
    b = pk
    while b > 0 and env2[b - 1] >= m: b -= 1
    return (s0 + b * B) / rate

def note_onsets(x, rate): return sorted(refine(x, rate, t) for t in flux_onsets(x, rate))

def snap(notes, ons, before, after):
    for n in notes:
        end = n[0] + n[1]
        c = [o for o in ons if n[0] - before <= o <= n[0] + after]
        if c:
            o = min(c, key=lambda o: abs(o - n[0]))
            if o < end - 0.02: n[0] = o; n[1] = end - o
    return sorted(notes, key=lambda n: n[0])

def segment(fr, ons, hop):
    P = max((f['rms'] for f in fr), default=0)
    notes = []
    if P <= 0: return notes
    seg = None
    def emit():
        st = fr[seg['a']]['t']; d = fr[seg['z']]['t'] + hop - st
        if d >= 0.05: notes.append([st, d, median(seg['ns']), veldb(seg['pk'], P, 36)])
    passed = False; dev = 0; unv = 0; c = 0; oi = 0
    for i, f in enumerate(fr):
        while oi < len(ons) and ons[oi] <= f['t']: oi += 1; passed = True
        if f['v']:
            unv = 0
            if seg and passed and i > seg['a'] + 2: emit(); seg = None
            passed = False
            if seg is None: seg = dict(a=i, z=i, ns=[f['n']], pk=f['rms']); dev = 0
            elif abs(f['n'] - median(seg['ns'])) <= 0.6:
                seg['ns'].append(f['n']); seg['z'] = i; seg['pk'] = max(seg['pk'], f['rms']); dev = 0
            else:
                if dev == 0: c = i
                dev += 1
                if dev > 2:
                    vs = [fr[q] for q in range(c, i + 1) if fr[q]['v']]
                    ns = [v['n'] for v in vs]
                    if max(ns) - min(ns) < 0.6:
                        emit(); seg = dict(a=c, z=i, ns=ns, pk=max(v['rms'] for v in vs)); dev = 0
                    else: c = i; dev = 1
        elif seg is not None:
            unv += 1
            if unv > 2: emit(); seg = None
    if seg is not None: emit()
    return snap(notes, ons, 0.05, 0.03)

def melody(x, rate):
    fr, hop, w = track(x, rate, 50, 1600, 0.15, 0.3, 40)
    notes = segment(fr, note_onsets(x, rate), hop)
    for i in range(len(notes) - 1):
        a, b = notes[i], notes[i + 1]
        if a[0] + a[1] > b[0] and b[0] - a[0] > 0.02: a[1] = b[0] - a[0]
    return fr, notes

def drum_feats(x, rate):
    A = pow2(int(0.04 * rate)); w = hann(A)
    xx = x.astype(np.float64); out = []
    def seg(a):
        s = np.zeros(A)
        for i in range(A):
            if 0 <= a + i < len(xx): s[i] = xx[a + i]
        return s
    for T in note_onsets(x, rate):
        j = int((T - 0.002) * rate)
        pa = np.abs(np.fft.fft(seg(j) * w)) ** 2
        pb = np.abs(np.fft.fft(seg(j - A) * w)) ** 2
        k = np.arange(1, A // 2); f = k * rate / A
        r = np.maximum(0, pa[1:A // 2] - pb[1:A // 2])
        tot = r.sum()
        if tot <= 0: continue
        pk = np.abs(xx[max(0, j):min(len(xx), j + int(0.03 * rate))]).max()
        out.append([T, pk, r[f < 150].sum() / tot, r[(f >= 150) & (f < 5000)].sum() / tot, r[f >= 5000].sum() / tot, (f * r).sum() / tot])
    return out

def drum_hits(x, rate):
    fs = drum_feats(x, rate)
    P = max((h[1] for h in fs), default=0); out = []
    for t, pk, lo, mi, h, cent in fs:
        v = veldb(pk, P, 30)
        if lo >= 0.35:
            out.append([t, 0, v])
            if mi >= 0.5: out.append([t, 1, v])
            if h >= 0.3: out.append([t, 2, v])
        else: out.append([t, 2 if h >= 0.45 or cent >= 5000 else 1, v])
    return fs, out

def poly(x, rate, most, lo, hi, fl):
    y, R = decimate(x, rate, 11000)
    y = y.astype(np.float64)
    X = pow2(int(0.17 * R)); N2 = 2 * X; H = max(1, int(0.01 * R))
    if len(y) < X: return []
    frames = win(y, X)[::H] * hann(X)
    M = np.abs(np.fft.fft(frames, N2, axis=1))[:, :X + 1]
    wmax = M.max(1); V = wmax.max()
    j0 = max(2, int(lo * N2 / R - 1)); j1 = min(int(0.48 * N2), X - 2)
    peaks = []
    for i in range(len(M)):
        m = M[i]; w = wmax[i]; ps = []
        if w > 0:
            for j in range(j0, j1 + 1):
                v = m[j]
                if v >= w / 100 and v > m[j - 1] and v >= m[j + 1] and v > m[j - 2] and v >= m[j + 2]:
                    Lm = np.log(1e-12 + m[j - 1]); Mm = np.log(v); Lp = np.log(m[j + 1] + 1e-12)
                    E = Lm - 2 * Mm + Lp
                    p = float(np.clip(0.5 * (Lm - Lp) / E, -0.5, 0.5)) if E < 0 else 0.0
                    a = float(np.exp(Mm - 0.25 * (Lm - Lp) * p))
                    ps.append([(j + p) * R / N2, a, a])
            if len(ps) > 40:
                keep = sorted(sorted(range(len(ps)), key=lambda q: -ps[q][1])[:40])
                ps = [ps[q] for q in keep]
        peaks.append(ps)
    out = []
    for i in range(len(M)):
        t = (i * H + X / 2) / R
        cand = [list(p) for p in peaks[i] if p[1] >= V * 10 ** (-fl / 20)]
        w = wmax[i]; chosen = []; got = []; first = 0
        while len(got) < most:
            best = -1; bs = 0
            for q, c in enumerate(cand):
                if c[0] < lo or c[0] > hi or c[1] < 10 ** -1.3 * w: continue
                if any(round(c[0] / F0) >= 2 and abs(c[0] / (round(c[0] / F0) * F0) - 1) < 0.03 and c[1] < 0.6 * c[2] for F0 in chosen): continue
                S = 0
                for h in range(1, 11):
                    mm = max([o[1] for o in cand if abs(o[0] / (h * c[0]) - 1) < 0.03], default=0)
                    S += 0.86 ** (h - 1) * mm
                if best < 0 or S > bs: best = q; bs = S
            if best < 0 or (got and bs < 0.12 * first): break
            F = cand[best][0]
            if not got: first = bs
            got.append([note(F), bs]); chosen.append(F)
            amt = cand[best][1]
            for h in range(1, 11):
                for o in cand:
                    if abs(o[0] / (h * F) - 1) < 0.03: o[1] = max(0, o[1] - amt)
                amt *= 0.9
        out.append([t] + [v for g in got for v in g])
    return out

x = np.fromfile(sys.argv[1], dtype='<f4')
rate = float(sys.argv[2]); what = sys.argv[3]
o = open(sys.argv[4], 'w')
if what == 'melody':
    fr, notes = melody(x, rate)
    o.write('%d\n' % len(fr))
    for f in fr: o.write('%.12g %.12g %.12g %d\n' % (f['t'], f['n'], f['rms'], 1 if f['v'] else 0))
    ons = flux_onsets(x, rate)
    o.write('%d\n' % len(ons))
    for t in ons: o.write('%.12g %.12g\n' % (t, refine(x, rate, t)))
    o.write('%d\n' % len(notes))
    for n in notes: o.write('%.12g %.12g %.12g %.12g\n' % tuple(n))
elif what == 'drums':
    fs, hits = drum_hits(x, rate)
    o.write('%d\n' % len(fs))
    for f in fs: o.write(' '.join('%.12g' % v for v in f) + '\n')
    o.write('%d\n' % len(hits))
    for h in hits: o.write('%.12g %d %.12g\n' % tuple(h))
elif what == 'poly':
    fr = poly(x, rate, 6, 40, 2100, 50)
    o.write('%d\n' % len(fr))
    for f in fr: o.write('%d ' % ((len(f) - 1) // 2) + ' '.join('%.12g' % v for v in f) + '\n')
print('ok')
)PY";

// Runs one analysis of the model and leaves its answer open in `in`. The text is a series of
// blocks, a count and then that many rows, and must be read in the order written. "melody" gives
// frames, coarse onsets with their refined times, then notes; "drums" gives features, then hits;
// "poly" gives frames, where each row starts with its own number of pitch and strength pairs.
struct Py {
  std::string dir = tmp();
  std::ifstream in;
  bool ok = false;
  // The samples travel as raw 32-bit floats that the model reads as little-endian, so the host
  // must be little-endian too. std::to_string keeps six decimals of the rate, which is exact for
  // 48000 and 44100.
  void run(const std::vector<float>& x, double rate, const std::string& what) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python opens it. The block below does the same for the samples.
    std::ofstream(dir + "/m.py") << model;
    {
      std::ofstream o(dir + "/x.f32", std::ios::binary);
      o.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
    }
    // The leading :: is needed because the member run hides the free function. With 2>&1 a python
    // traceback ends up in r.first, where the assertion below prints it.
    auto r = ::run("/usr/bin/python3 " + dir + "/m.py " + dir + "/x.f32 " + std::to_string(rate) + " " + what + " " +
                   dir + "/out.txt 2>&1");
    // A failing ASSERT returns only from this method and the calling test carries on. That is why
    // ok starts false and the callers assert it before they read from in.
    ASSERT_EQ(r.second, 0) << r.first;
    in.open(dir + "/out.txt");
    ok = bool(in);
  }
  ~Py() { ::run("rm -rf " + dir); }
};

// A harmonic tone of the note with a 10 ms attack and a 30 ms release inside [t, t + d).
void tone(std::vector<float>& x, double R, double t, double d, double n, double amp) {
  // Note 69 is 440 Hz and 12 notes are a factor of two, so 57 gives 440 * 2^(-1) = 220 Hz.
  const double hz = 440 * std::pow(2.0, (n - 69) / 12);
  // The second bound cuts off a tone that would run past the end of the buffer.
  for (int64_t i = int64_t(t * R); i < int64_t((t + d) * R) && i < int64_t(x.size()); i++) {
    const double u = double(i) / R - t;
    // The smallest of the three wins: 5 ms after the start it is 0.005 / 0.01 = 0.5, in the middle
    // 1, and 15 ms before the end 0.015 / 0.03 = 0.5. Without the ramps the edges would click and
    // add broadband energy at the note's ends.
    const double env = std::min({1.0, u / 0.01, (d - u) / 0.03});
    double v = 0;
    // Four partials at 1, 1/2, 1/3 and 1/4 can't sum to more than about 2.08, so an amp of 0.4
    // stays below 0.84.
    for (int h = 1; h <= 4; h++) v += std::sin(2 * M_PI * hz * h * u) / h;
    // Adds to what is there, so calls with the same start build a chord and the caller must pass a
    // zeroed buffer.
    x[size_t(i)] += float(amp * env * v);
  }
}

using testdrums::drum;
using testdrums::noise;
using testdrums::seed;

// A melody with a quiet note, a glide, noise and silences: what the port and ours must agree on.
std::vector<float> seededMelody(double R) {
  std::vector<float> x(size_t(R * 3.2), 0.f);
  // The seed is a variable shared by the whole test program. Setting it before the first noise()
  // call keeps the signal from depending on which tests ran earlier.
  seed = 11;
  const double ns[] = {57, 60, 64, 62, 67, 55};
  // Each note sounds for 0.38 s of its 0.5 s slot, which leaves 0.12 s with no tone before the
  // next. The fourth is at 0.1 against 0.4, about 12 dB down, well inside the 40 dB below the
  // loudest frame at which the tracker calls a frame silent.
  for (int k = 0; k < 6; k++) tone(x, R, 0.1 + 0.5 * k, 0.38, ns[k], k == 3 ? 0.1 : 0.4);
  for (auto& v : x) v += float(0.002 * noise());
  return x;
}

}  // namespace

TEST(Analysis, Helpers) {
  // An empty list has the median 0, and an even count takes the mean of the middle two: 1, 2, 3, 4
  // gives 2.5.
  EXPECT_EQ(median({}), 0);
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  // Level, reference, range in dB and the expected velocity, which is 1 + 20 * log10(l / r) / rng
  // held between 0.15 and 1. At 12 dB down over 36 dB that is 1 - 12 / 36 = 2/3; at 36 dB down it
  // would be 0 and the floor lifts it to 0.15. A zero on either side or a NaN level must give the
  // floor as well.
  struct Case {
    double l, r, rng, want;
  } cases[] = {{1, 1, 36, 1}, {std::pow(10, -36 / 20.0), 1, 36, 0.15}, {std::pow(10, -12 / 20.0), 1, 36, 2 / 3.0},
               {0, 1, 36, 0.15}, {1, 0, 36, 0.15}, {NAN, 1, 36, 0.15}};
  for (auto& k : cases) EXPECT_NEAR(velDb(k.l, k.r, k.rng), k.want, 1e-12) << k.l;
  // The window is the periodic kind, divided by n and not n - 1, so for n = 4 the peak of 1 falls
  // exactly on index 2.
  auto w = hann(4);
  EXPECT_EQ(w[0], 0);
  EXPECT_NEAR(w[2], 1, 1e-15);
  // Rounds up to a power of two, never below 1, and leaves exact powers alone. 1920 is 40 ms at 48
  // kHz, which makes the onset window 2048 samples.
  EXPECT_EQ(pow2(1), 1);
  EXPECT_EQ(pow2(0.3), 1);
  EXPECT_EQ(pow2(1920), 2048);
  EXPECT_EQ(pow2(2048), 2048);
  // The transform works in place. By hand, bin 0 is 1 + 2 + 3 + 4 = 10, bin 4 is 1 - 2 + 3 - 4 =
  // -2, and bin 2 is (1 - 3) + (4 - 2)i. The +2 in the imaginary part pins the sign of the
  // exponent: the opposite direction would give -2.
  std::vector<double> re = {1, 2, 3, 4, 0, 0, 0, 0}, im(8, 0.0);
  wa::fftRadix2(re, im);
  EXPECT_NEAR(re[0], 10, 1e-12);
  EXPECT_NEAR(re[4], -2, 1e-12);
  EXPECT_NEAR(im[2], 2, 1e-12);
}

TEST(Analysis, MelodyAgreesWithTheNumpyPort) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  // Both rates are decimated by 4, to 12000 and 11025 Hz. The first gives a hop of exactly 120
  // samples; the second gives 110.25, cut to 110, so frame times there differ from multiples of 10
  // ms and show whether both sides truncate alike.
  for (double R : {48000.0, 44100.0}) {
    SCOPED_TRACE(R);
    auto x = seededMelody(R);
    Py py;
    py.run(x, R, "melody");
    ASSERT_TRUE(py.ok);
    // These numbers repeat the track() call in the model's melody(): 50 to 1600 Hz, 0.15 for the
    // first dip taken, 0.3 for the worst dip accepted, 40 dB to silence. Change one side and the
    // other must follow.
    auto tr = trackPitch(x, nullptr, R, 50, 1600, 0.15, 0.3, 40);
    size_t n = 0;
    py.in >> n;
    // Stops here if the counts differ, since the loop indexes tr.f by the model's count and every
    // later read would start at the wrong place in the stream.
    ASSERT_EQ(tr.f.size(), n);
    int voiced = 0;
    for (size_t i = 0; i < n; i++) {
      double t, nn, rms;
      int v;
      py.in >> t >> nn >> rms >> v;
      const auto& f = tr.f[i];
      ASSERT_EQ(f.voiced, v == 1) << "frame " << i;
      EXPECT_NEAR(f.t, t, 1e-9);
      EXPECT_NEAR(f.rms, rms, 1e-6);
      // Pitch is compared in voiced frames only. In the port an unvoiced frame holds 0 or, if it
      // was ruled out for being quiet, its raw unsmoothed pitch.
      if (v) EXPECT_NEAR(f.n, nn, 1e-6) << "frame " << i;
      voiced += v;
    }
    // Keeps the test from passing on two trackers that both find nothing. Six notes of 0.38 s at a
    // 10 ms hop make about 228 frames, so 100 is a loose floor.
    EXPECT_GT(voiced, 100);
    auto on = fluxOnsets(x, R);
    py.in >> n;
    ASSERT_EQ(on.size(), n);
    for (size_t i = 0; i < n; i++) {
      double t, r;
      py.in >> t >> r;
      EXPECT_NEAR(on[i], t, 1e-9);
      // The refinement starts from our own coarse time, while the port starts from its own. It
      // works on 1 ms blocks and walks back from the peak to a quarter of the rise, so a coarse
      // time that shifts the block edges can shift the result.
      EXPECT_NEAR(refineOnset(x, R, on[i]), r, 1e-9);
    }
    // Starts again from the samples, so this covers the steps after tracking: splitting at onsets
    // and pitch jumps, moving starts to nearby onsets, and cutting a note that overlaps the next.
    auto notes = melodyNotes(x, nullptr, R);
    py.in >> n;
    ASSERT_EQ(notes.size(), n);
    for (size_t i = 0; i < n; i++) {
      double t, d, nn, v;
      py.in >> t >> d >> nn >> v;
      EXPECT_NEAR(notes[i].t, t, 1e-6);
      EXPECT_NEAR(notes[i].d, d, 1e-6);
      EXPECT_NEAR(notes[i].n, nn, 1e-6);
      EXPECT_NEAR(notes[i].v, v, 1e-6);
    }
  }
}

TEST(Analysis, DrumsAndChordsAgreeWithTheNumpyPort) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  const double R = 48000;
  std::vector<float> x(size_t(R * 2.2), 0.f);
  seed = 5;
  const int pat[] = {0, 2, 1, 2, 0, 0, 1, 2};
  // The eight hits are a quarter second apart with a few milliseconds of jitter, which keeps them
  // off a regular grid. Their levels cycle through 0.3, 0.55 and 0.8, so velocities differ too.
  for (int k = 0; k < 8; k++) drum(x, R, 0.1 + 0.25 * k + 0.004 * noise(), pat[k], 0.3 + 0.5 * (k % 3) / 2);
  {
    Py py;
    py.run(x, R, "drums");
    ASSERT_TRUE(py.ok);
    // The features are rebuilt from the onsets and compared before the hits, so a wrong band share
    // shows up apart from a wrong choice of drum.
    auto on = noteOnsets(x, R);
    auto win = hann(pow2(double(int(0.04 * R))));
    std::vector<hitF> fs;
    for (double t : on) {
      hitF h;
      // An onset that yields no features is left out, as the port leaves out one whose spectrum
      // rises in no bin. The two lists can only line up if both drop the same ones.
      if (hitFeatures(x, R, t, win, h)) fs.push_back(h);
    }
    size_t n = 0;
    py.in >> n;
    ASSERT_EQ(fs.size(), n);
    for (auto& f : fs) {
      double t, pk, lo, mi, h, cent;
      py.in >> t >> pk >> lo >> mi >> h >> cent;
      EXPECT_NEAR(f.t, t, 1e-9);
      EXPECT_NEAR(f.pk, pk, 1e-6);
      EXPECT_NEAR(f.lo, lo, 1e-6);
      EXPECT_NEAR(f.mi, mi, 1e-6);
      EXPECT_NEAR(f.h, h, 1e-6);
      // The centroid is in Hz and can run to thousands, so its tolerance grows with the value; the
      // band shares above lie between 0 and 1 and take a fixed one.
      EXPECT_NEAR(f.cent, cent, 1e-6 * std::max(1.0, cent));
    }
    auto hits = drumHits(x, nullptr, R);
    py.in >> n;
    // There can be more hits than feature rows. An onset with a low share of 0.4 and a middle
    // share of 0.55 gives both drum 0 and drum 1 at the same time.
    ASSERT_EQ(hits.size(), n);
    for (auto& h : hits) {
      double t, v;
      int k;
      py.in >> t >> k >> v;
      EXPECT_NEAR(h.t, t, 1e-9);
      EXPECT_EQ(h.k, k);
      EXPECT_NEAR(h.v, v, 1e-6);
    }
  }
  std::vector<float> c(size_t(R * 1.0), 0.f);
  for (double n : {60, 64, 67}) tone(c, R, 0.05, 0.5, n, 0.2);
  // The second chord starts where the first one ends. The analysis window is 2048 samples at 12
  // kHz, about 171 ms, so frames near 0.55 s contain both chords and test the picking with up to
  // six pitches at once.
  for (double n : {62, 65, 69}) tone(c, R, 0.55, 0.4, n, 0.2);
  Py py;
  py.run(c, R, "poly");
  ASSERT_TRUE(py.ok);
  // Six pitches at most, 40 to 2100 Hz and a 50 dB floor, the same values as in the model's "poly"
  // branch.
  auto fr = polyFrames(c, 6, nullptr, R, 40, 2100, 50);
  size_t n = 0;
  py.in >> n;
  ASSERT_EQ(fr.f.size(), n);
  for (size_t i = 0; i < n; i++) {
    size_t k = 0;
    double t;
    py.in >> k >> t;
    // The number of pitches changes from frame to frame, and a mismatch would leave the stream in
    // the middle of a row, so it ends the test.
    ASSERT_EQ(fr.f[i].ps.size(), k) << "frame " << i;
    EXPECT_NEAR(fr.f[i].t, t, 1e-9);
    for (auto& p : fr.f[i].ps) {
      double nn, a;
      py.in >> nn >> a;
      EXPECT_NEAR(p.n, nn, 1e-6);
      // The strength is a weighted sum of spectral peak heights with no upper limit, so above 1
      // the tolerance is relative.
      EXPECT_NEAR(p.a, a, 1e-6 * std::max(1.0, a));
    }
  }
}

// What the synth played comes back: 12 notes C3..C6 at 120 bpm, one of them 12 dB down.
TEST(Analysis, AMelodyOfTwelveNotesComesBack) {
  const double R = 48000;
  const double ns[12] = {48, 51, 55, 58, 60, 63, 67, 70, 72, 75, 79, 84};
  std::vector<float> x(size_t(R * 6.3), 0.f);
  for (int k = 0; k < 12; k++) tone(x, R, 0.1 + 0.5 * k, 0.45, ns[k], k == 5 ? 0.4 * std::pow(10, -12 / 20.0) : 0.4);
  auto notes = melodyNotes(x, nullptr, R);
  // The loop below indexes twelve notes, so any other count has to end the test here.
  ASSERT_EQ(notes.size(), 12u);
  for (int k = 0; k < 12; k++) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(notes[size_t(k)].n, ns[k], 0.1);
    EXPECT_NEAR(notes[size_t(k)].t, 0.1 + 0.5 * k, 0.02);
    // The end gets 40 ms where the start gets 20. The tone fades over its last 30 ms, and the end
    // is set by the last voiced frame in steps of about 10 ms, with no onset to sharpen it.
    EXPECT_NEAR(notes[size_t(k)].t + notes[size_t(k)].d, 0.1 + 0.5 * k + 0.45, 0.04);
    // Velocity is measured against the loudest frame of the whole take over 36 dB, so the note 12
    // dB down comes to 1 - 12 / 36 = 0.667 and the others to about 1.
    EXPECT_NEAR(notes[size_t(k)].v, k == 5 ? 0.667 : 1, 0.05);
  }
}

// aubio's yin pitch tracker on the same twelve notes: our exact pitches within 10 cents of the
// median of its frames in the middle of each note.
TEST(Analysis, TheMelodysPitchesAgreeWithAubio) {
  if (run("command -v aubiopitch >/dev/null && command -v sox >/dev/null").second != 0) {
    // With CI set to "true" a missing tool is a failure, so the comparison can't silently drop out
    // there; elsewhere the test is skipped.
    if (const char* c = std::getenv("CI"); c && std::string(c) == "true") FAIL() << "aubiopitch or sox is missing (scripts/deps.sh)";
    GTEST_SKIP() << "no aubiopitch or sox";
  }
  const double R = 48000;
  const double ns[12] = {48, 51, 55, 58, 60, 63, 67, 70, 72, 75, 79, 84};
  std::vector<float> x(size_t(R * 6.3), 0.f);
  for (int k = 0; k < 12; k++) tone(x, R, 0.1 + 0.5 * k, 0.45, ns[k], 0.4);
  auto notes = melodyNotes(x, nullptr, R);
  ASSERT_EQ(notes.size(), 12u);
  const std::string dir = tmp();
  {
    std::ofstream o(dir + "/m.f32", std::ios::binary);
    o.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
  }
  // sox wraps the raw floats in a WAV file for aubiopitch to read. The && makes a failed
  // conversion show in the exit code, and -u midi gives pitches in the same unit as our notes.
  auto [out, rc] = run("sox -q -t f32 -r 48000 -c 1 " + dir + "/m.f32 " + dir + "/m.wav && aubiopitch -i " + dir +
                       "/m.wav -p yin -u midi");
  ::run("rm -rf " + dir);
  ASSERT_EQ(rc, 0) << out;
  std::vector<std::pair<double, double>> frames;
  std::istringstream in(out);
  // Reads pairs of time and pitch until one fails to parse, which also ends the loop at the end of
  // the text.
  for (double t, m; in >> t >> m;) frames.push_back({t, m});
  for (int k = 0; k < 12; k++) {
    SCOPED_TRACE(k);
    std::vector<double> mid;
    // Takes the frames from 0.1 s after the note starts to 0.1 s before it ends: the first note
    // sounds from 0.1 to 0.55 s and the frames come from 0.2 to 0.45 s. That avoids the ramps and
    // windows that reach into a neighbour. Frames with a pitch of 0 or less are dropped.
    for (auto [t, m] : frames)
      if (t > 0.2 + 0.5 * k && t < 0.45 + 0.5 * k && m > 0) mid.push_back(m);
    // The median of an empty list is 0, which would look like a huge pitch error instead of a note
    // with no usable frames.
    ASSERT_FALSE(mid.empty());
    const double theirs = median(mid);
    std::printf("note %2d: ours %.4f, aubio yin %.4f\n", k, notes[size_t(k)].n, theirs);
    EXPECT_NEAR(notes[size_t(k)].n, theirs, 0.1);
  }
}

TEST(Analysis, KickSnareHatAndTwoChordsComeBack) {
  const double R = 48000;
  std::vector<float> x(size_t(R * 1.2), 0.f);
  seed = 3;
  drum(x, R, 0.1, 0, 0.8);
  drum(x, R, 0.4, 1, 0.6);
  drum(x, R, 0.7, 2, 0.4);
  auto hits = drumHits(x, nullptr, R);
  // Exactly three, so a hit reported as two drums at once fails just as a missed one does.
  ASSERT_EQ(hits.size(), 3u);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(hits[size_t(k)].k, k);
    EXPECT_NEAR(hits[size_t(k)].t, 0.1 + 0.3 * k, 0.01);
  }
  std::vector<float> c(size_t(R * 1.1), 0.f);
  for (double n : {60, 64, 67}) tone(c, R, 0.05, 0.5, n, 0.2);
  for (double n : {62, 65, 69}) tone(c, R, 0.55, 0.45, n, 0.2);
  auto ch = polyNotes(c, 6, nullptr, R, 40, 2100, 0.1, 50);
  std::vector<int> got;
  // Rounds to the nearest whole note, so this checks which notes were found and not how finely
  // they were tuned.
  for (auto& n : ch) got.push_back(int(std::lround(n.n)));
  EXPECT_EQ(got.size(), 6u);
  // Notes of a chord start almost together, so their order isn't part of the check. Sorting still
  // keeps duplicates, and a note split in two would fail the comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{60, 62, 64, 65, 67, 69}));
}

// Broken input gives finite results or none, never a hang.
TEST(Analysis, BrokenInput) {
  const double R = 48000;
  // No samples, a single one, silence, all NaN and all infinite. The last block, added below, is a
  // real melody with NaNs in it.
  std::vector<std::vector<float>> blocks = {{}, {0.5f}, std::vector<float>(size_t(R), 0.f),
                                            std::vector<float>(size_t(R), NAN), std::vector<float>(size_t(R), INFINITY)};
  auto mixed = seededMelody(R);
  // One sample in 97 is NaN, so a 40 ms window of 1920 samples holds about twenty of them while
  // most of the signal is still good.
  for (size_t i = 0; i < mixed.size(); i += 97) mixed[i] = NAN;
  blocks.push_back(mixed);
  for (auto& b : blocks) {
    SCOPED_TRACE(b.size());
    // One NaN or infinite field makes the whole sum non-finite, so a single check covers all four.
    // A block that gives no notes passes too.
    for (auto& n : melodyNotes(b, nullptr, R)) EXPECT_TRUE(std::isfinite(n.t + n.d + n.n + n.v));
    for (auto& h : drumHits(b, nullptr, R)) EXPECT_TRUE(std::isfinite(h.t + h.v));
    for (auto& n : polyNotes(b, 6, nullptr, R, 40, 2100, 0.1, 50)) EXPECT_TRUE(std::isfinite(n.t + n.d + n.n + n.v));
  }
  EXPECT_TRUE(melodyNotes(std::vector<float>(size_t(R), 0.f), nullptr, R).empty()) << "silence has no notes";
  // At 48 kHz N is 2048, so the shortest input that is analysed has 4096 samples.
  EXPECT_TRUE(fluxOnsets(std::vector<float>(1000, 0.1f), R).empty()) << "fewer than 2N samples";
  // Each of these rates must give an empty result. Turning 0.04 * 1e300 into an integer is
  // undefined in C++, and a NaN fails every comparison, so a plain test for rate <= 0 wouldn't
  // catch either of them.
  for (double bad : {0.0, -1.0, double(NAN), 1e300}) {
    EXPECT_TRUE(melodyNotes(mixed, nullptr, bad).empty()) << bad;
    EXPECT_TRUE(drumHits(mixed, nullptr, bad).empty()) << bad;
    EXPECT_TRUE(polyNotes(mixed, 6, nullptr, bad, 40, 2100, 0.1, 50).empty()) << bad;
  }
}
