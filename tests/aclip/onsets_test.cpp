// Onsets and the beat period against a numpy port on seeded signals, and the automatic warp's
// tempo folding, gaps and clip lengths.
#include <fstream>

#include "aclip/aclip.h"
#include "song/projfix.h"
#include "stretch/stretch.h"

using namespace song;
using namespace qvtest;

namespace {

const char* port = R"PY(
import sys, math, numpy as np
d = sys.argv[1]
def onsets(x, R):
    N = x.shape[1]
    H = N // 256
    if H < 8: return [], [], 0.0, False
    e = np.zeros(H)
    for i in range(H):
        s = 0.0
        for c in x:
            seg = c[256 * i: min(N, 256 * i + 512)].astype(np.float64)
            prev = np.concatenate(([c[256 * i - 1] if i > 0 else 0.0], seg[:-1]))
            s += float(np.sum((seg - prev) ** 2))
        e[i] = math.sqrt(s / 512)
    f = np.zeros(H)
    f[1:] = np.maximum(0, e[1:] - e[:-1])
    A = f.max()
    if not A > 0: return [], [], 0.0, False
    # Whether the program's floor on the divisor binds (see the steady tone below).
    floor = A < 0.25 * e.max()
    f = f / A
    g = int(0.04 * R / 256)
    ts, ss, last = [], [], -1
    for i in range(3, H - 3):
        v = f[i]
        if any(v < f[k] for k in range(i - 3, i + 4)): continue
        a, b = max(0, i - 16), min(H - 1, i + 16)
        if v < 1.5 * f[a:b + 1].mean() + 0.06: continue
        if last >= 0 and i - last < g: continue
        ts.append(256 * i / R); ss.append(v); last = i
    c = R / 256
    def ac(L): return float(np.dot(f[:H - L], f[L:]))
    best, bestR = 0, -math.inf
    for L in range(int(60 * c / 200), int(c) + 1):
        if not (0 < L < H): continue
        w = math.log2(60 * c / L / 120) / 0.9
        r = ac(L) / (H - L) * math.exp(-0.5 * w * w)
        if r > bestR: bestR, best = r, L
    if best == 0: return ts, ss, 0.0, floor
    lag = float(best)
    if 1 < best and best + 1 < H:
        u = ac(best - 1) / (H - best + 1); w = ac(best); v = ac(best + 1) / (H - best - 1)
        k = u - 2 * w / (H - best) + v
        if k < 0: lag = best + 0.5 * (u - v) / k
    return ts, ss, lag / c, floor
R = 48000
rng = np.random.default_rng(3)
def hit(n, f, decay):
    t = np.arange(n) / R
    return np.sin(2 * np.pi * f * t) * np.exp(-t * decay)
def kick(n):
    # A pitch drop from 150 to 50 Hz under a 4 ms beater click: a bare low sine has almost no
    # first-difference energy, and no drum machine's kick starts without the click.
    t = np.arange(n) / R
    f = 50 + 100 * np.exp(-t * 25)
    body = np.sin(2 * np.pi * np.cumsum(f) / R) * np.exp(-t * 30)
    click = (rng.random(n) - 0.5) * 1.6 * (t < 0.004)
    return body + click
def snare(n):
    t = np.arange(n) / R
    return (rng.random(n) - 0.5) * np.exp(-t * 40) + 0.3 * hit(n, 180, 50)
def hat(n):
    t = np.arange(n) / R
    return 0.3 * np.diff(rng.random(n + 1) - 0.5) * np.exp(-t * 150)
def loop(bpm, jitter, gap):
    beat = 60 / bpm
    # The loop starts 0.1 s in: a hit in the first three hops is never an onset.
    lead = 0.1
    x = np.zeros(int(R * (lead + beat * 16)) + R // 2)
    hits = []
    def put(k, src): x[k:k + len(src)] += src[:len(x) - k]
    for b in range(16):
        if b in gap: continue
        # A hit moved before the loop's start would start at a negative frame.
        at = max(0.0, lead + b * beat + (rng.uniform(-jitter, jitter) if jitter else 0))
        put(int(at * R), kick(6000) if b % 2 == 0 else snare(6000))
        put(int((lead + (b + 0.5) * beat) * R), hat(1500))
        hits.append(at)
    return x, hits
sigs = {}
sigs['noise'] = (rng.random((2, R)) - 0.5) * np.repeat(np.exp(-np.arange(R) / R * 3)[None, :], 2, 0)
x, h = loop(97, 0.015, {9, 10}); sigs['loop97'] = x[None, :]
x, h2 = loop(120, 0, set()); sigs['loop120'] = np.stack([x, x * 0.5])
sigs['short'] = (rng.random((1, 2047)) - 0.5)
sigs['tone'] = 0.5 * np.sin(2 * np.pi * 440 * np.arange(2 * R) / R)[None, :]
for name, x in sigs.items():
    x = x.astype(np.float32)
    x.astype('<f4').tofile(d + '/' + name + '.f32')
    ts, ss, p, fl = onsets(x, R)
    with open(d + '/' + name + '.txt', 'w') as o:
        o.write('%d %d %.17g %d\n' % (x.shape[0], len(ts), p, fl))
        for t, s in zip(ts, ss): o.write('%.17g %.17g\n' % (t, s))
with open(d + '/hits97.txt', 'w') as o: o.write(' '.join('%.17g' % t for t in h))
print('ok')
)PY";

bool havePy() { return run("/usr/bin/python3 -c 'import numpy' 2>/dev/null").second == 0; }

std::vector<std::vector<float>> load(const std::string& f, int ch) {
  std::string raw = readFile(f);
  size_t n = raw.size() / 4 / size_t(ch);
  std::vector<std::vector<float>> x(static_cast<size_t>(ch), std::vector<float>(n));
  for (int c = 0; c < ch; c++) std::memcpy(x[size_t(c)].data(), raw.data() + 4 * n * size_t(c), 4 * n);
  return x;
}

}  // namespace

TEST(Onsets, MatchTheNumpyPort) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  std::string dir = tmpDir();
  writeFile(dir + "/p.py", port);
  auto [out, rc] = run("/usr/bin/python3 " + dir + "/p.py " + dir + " 2>&1");
  ASSERT_EQ(rc, 0) << out;
  // Where the envelope rises by a quarter of its loudest at least, the program divides the flux
  // as the port does and must agree with it to the last digit. On signals without hits (a steady
  // tone, decaying noise) the port's flux, divided by its own largest rise, turns the envelope's
  // ripple into hits; the program's floor of a quarter of the loudest envelope finds none there.
  struct Sig {
    const char* name;
    bool hits;
  } sigs[] = {{"noise", false}, {"tone", false}, {"loop97", true}, {"loop120", true}, {"short", true}};
  for (auto [name, hits] : sigs) {
    SCOPED_TRACE(name);
    std::istringstream want(readFile(dir + "/" + name + ".txt"));
    int ch = 0, floor = 0;
    size_t n = 0;
    double period = 0;
    want >> ch >> n >> period >> floor;
    auto got = stretch::onsets(load(dir + "/" + name + ".f32", ch), 48000);
    if (!hits) {
      EXPECT_EQ(floor, 1);
      EXPECT_GT(n, 5u) << "the port's false hits";
      EXPECT_TRUE(got.t.empty());
      continue;
    }
    EXPECT_EQ(floor, 0);
    ASSERT_EQ(got.t.size(), n);
    EXPECT_NEAR(got.period, period, 1e-9);
    for (size_t k = 0; k < n; k++) {
      double t = 0, s = 0;
      want >> t >> s;
      EXPECT_NEAR(got.t[k], t, 1e-9) << k;
      EXPECT_NEAR(got.s[k], s, 1e-9) << k;
    }
  }
  // The loop at 97 bpm with hits moved by up to 15 ms and beats 9 and 10 left out: every hit is
  // found within two hops, and the automatic warp marks every beat that has a hit, from the first
  // on, none in the gap, the beats after the gap keeping their numbers.
  std::istringstream hs(readFile(dir + "/hits97.txt"));
  std::vector<double> hits;
  for (double t; hs >> t;) hits.push_back(t);
  ASSERT_EQ(hits.size(), 14u);
  auto beatOf = [](size_t i) { return double(i < 9 ? i : i + 2); };
  const double two = 512.0 / 48000;
  auto hitAt = [&](double t) {
    for (size_t i = 0; i < hits.size(); i++)
      if (std::fabs(t - hits[i]) <= two) return int(i);
    return -1;
  };
  auto x = load(dir + "/loop97.f32", 1);
  auto o = stretch::onsets(x, 48000);
  for (double h : hits) {
    bool near = false;
    for (double t : o.t) near = near || std::fabs(t - h) <= two;
    EXPECT_TRUE(near) << h;
  }
  const double D = double(x[0].size()) / 48000;
  auto w = aclip::autoMarks(o, D, 97);
  ASSERT_GE(w.size(), 3u);
  const int first = hitAt(w[0].s);
  ASSERT_GE(first, 0) << "the first marker is on no hit: " << w[0].s;
  EXPECT_EQ(first, 0) << "a hit before the downbeat keeps its beat";
  EXPECT_EQ(w[0].b, 0);
  EXPECT_EQ(w.size() - 1, hits.size() - size_t(first)) << "a beat with a hit has no marker";
  for (size_t k = 0; k + 1 < w.size(); k++) {
    const int i = hitAt(w[k].s);
    ASSERT_GE(i, 0) << "a marker on no hit: " << w[k].s;
    EXPECT_EQ(w[k].b, beatOf(size_t(i)) - beatOf(size_t(first))) << w[k].s;
  }
  EXPECT_EQ(w.back().s, D);
}

TEST(Onsets, TooShortOrSilentFindsNothing) {
  for (size_t n : {size_t(0), size_t(1), size_t(2047), size_t(48000)}) {
    auto o = stretch::onsets({std::vector<float>(n, 0.f)}, 48000);
    EXPECT_TRUE(o.t.empty()) << n;
    EXPECT_EQ(o.period, 0) << n;
  }
  EXPECT_TRUE(stretch::onsets({}, 48000).t.empty());
  // A steady tone has no hits, though its envelope ripples as its periods slide through the window.
  for (double hz : {440.0, 1000.0, 3000.0}) {
    std::vector<float> x(96000);
    for (size_t j = 0; j < x.size(); j++) x[j] = float(0.5 * std::sin(2 * M_PI * hz * double(j) / 48000));
    EXPECT_TRUE(stretch::onsets({x}, 48000).t.empty()) << hz;
  }
}

TEST(AutoWarp, TempoFoldingAndLengths) {
  struct Fold {
    double period, bpm, want;
  } folds[] = {{1.0, 120, 0.5}, {0.6, 120, 0.6}, {0.2, 120, 0.4}, {2.0, 60, 1.0}};
  for (auto& f : folds) {
    // Onsets on the folded beat: the first gap of the markers is one folded period.
    stretch::onsetList o;
    for (int k = 0; k < 20; k++) {
      o.t.push_back(0.1 + k * f.want);
      o.s.push_back(1);
    }
    o.period = f.period;
    auto w = aclip::autoMarks(o, 0.1 + 20 * f.want, f.bpm);
    ASSERT_GE(w.size(), 3u) << f.period;
    EXPECT_NEAR(w[1].s - w[0].s, f.want, 1e-12) << f.period;
    EXPECT_EQ(w[1].b, 1);
    // The last marker sits at the audio's end with a fractional beat to 4 decimals.
    EXPECT_EQ(w.back().s, 0.1 + 20 * f.want);
  }
  struct Len {
    double last, Q, want;
  } lens[] = {{15.95, 4, 16}, {16.05, 4, 16}, {16.2, 4, 20}, {0.5, 4, 4}, {7, 3, 9}};
  for (auto& l : lens) EXPECT_EQ(aclip::warpLen(l.last, l.Q), l.want) << l.last;
  // Fewer than two onsets or no period: nothing.
  stretch::onsetList one;
  one.t = {0.5};
  one.s = {1};
  one.period = 0.5;
  EXPECT_TRUE(aclip::autoMarks(one, 4, 120).empty());
}

TEST(AutoWarp, ASilentClipIsLeftAlone) {
  auto c = std::make_shared<Clip>();
  c->isAudio = true;
  c->q = 4;
  c->audio = wa::CreateBuffer(1, 48000, 48000);
  EXPECT_FALSE(aclip::autoWarp(*c));
  EXPECT_FALSE(c->a);
  EXPECT_EQ(c->q, 4);
}

// A loop of eight hits, one a beat: every hit keeps its beat, however the loop starts. A hit at the
// audio's very first frame is no onset to the detector; its beat still plays, from the audio's
// start, and the clip's bars hold all eight beats, not seven and a gap.
TEST(AutoWarp, EveryHitOfALoopKeepsItsBeat) {
  struct Case {
    const char* name;
    double lead;  // seconds before the first hit
  } cases[] = {{"first hit at the first frame", 0}, {"first hit in the first hops", 0.003},
               {"a short silence first", 0.1}, {"a beat of silence first", 0.5}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    const int R = 48000;
    const double beat = 0.5, D = k.lead + 8 * beat;
    std::vector<float> x(size_t(std::llround(D * R)));
    uint32_t seed = 7;
    for (int h = 0; h < 8; h++) {
      const size_t at = size_t(std::llround((k.lead + h * beat) * R));
      for (size_t j = 0; j < 4800 && at + j < x.size(); j++) {
        seed = seed * 1664525u + 1013904223u;
        x[at + j] += float((double(seed >> 8) / 16777216.0 - 0.5) * std::exp(-double(j) / 600));
      }
    }
    auto c = std::make_shared<Clip>();
    c->isAudio = true;
    c->q = 8;
    c->audio = wa::CreateBuffer(1, int(x.size()), R);
    c->audio->Ch[0] = x;
    ASSERT_TRUE(aclip::autoWarp(*c));
    const auto& w = c->a->warp;
    const double two = 512.0 / R;
    // A marker on each hit, numbered by its beat, then the end.
    int on = 0;
    for (int h = 0; h < 8; h++) {
      const double t = k.lead + h * beat;
      for (auto& m : w)
        if (std::fabs(m.s - t) <= two) {
          on++;
          EXPECT_EQ(m.b, h) << t;
        }
    }
    EXPECT_EQ(on, 8);
    EXPECT_EQ(w.front().b, 0);
    EXPECT_NEAR(w.front().s, k.lead, two) << "the clip starts on its first hit";
    EXPECT_EQ(w.back().s, D);
    EXPECT_NEAR(w.back().b, 8, 0.05);
    EXPECT_EQ(c->q, 8);
    // Played back, every beat of the clip has audio, the first hit's beat included.
    for (double b = 0; b < 8; b += 0.25) {
      auto [found, s] = aclip::aSrcAt(*c, b);
      EXPECT_TRUE(found) << b;
    }
  }
}
