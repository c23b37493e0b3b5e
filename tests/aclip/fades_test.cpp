// Audio block playback rendered offline and compared with a numpy model of the gain breakpoints:
// the de-click ends of a launched clip, the clip's fade shapes, crossfades between blocks of one
// slot and of two, audio that ends inside the crossfade, parts shorter than their fades, a jump
// back and a rung-out tail faded by a stop.
#include <fstream>

#include "aclip/aclip.h"
#include "song/arrange.h"
#include "song/chanfix.h"

using namespace song;
using namespace qvtest;

namespace {

// The reference: every case's envelope from the breakpoints the player is meant to schedule
// (12 linear pieces for a curve, 4 for a line), sampled at the frame times.
const char* model = R"PY(
import sys, numpy as np
R = 48000.0
def curve(shape, x):
    x = np.clip(x, 0.0, 1.0)
    if shape == 1: return np.sin(np.pi * x / 2)
    if shape == 2: return x * x
    if shape == 3: return 1 - (1 - x) ** 2
    return x

def env(t0, tEnd, fin, fout, d, inEq=False, outEq=False, fi=0, fo=0, fic=0, foc=0, f0=None, f1=None):
    f0 = t0 if f0 is None else f0
    f1 = tEnd if f1 is None else f1
    half = (tEnd - t0) / 2
    fin = min(fin, half)
    if d == 0: fout = min(fout, half)
    def g(t):
        v = 1.0
        if fi > 0 and (t - f0) / fi < 1: v *= curve(fic, (t - f0) / fi)
        if fo > 0 and (f1 - t) / fo < 1: v *= curve(foc, (f1 - t) / fo)
        if (t - t0) / fin < 1: v *= curve(1 if inEq else 0, (t - t0) / fin)
        if d > 0:
            if t > tEnd: v *= curve(1 if outEq else 0, 1 - (t - tEnd) / d)
        elif (tEnd - t) / fout < 1: v *= curve(1 if outEq else 0, (tEnd - t) / fout)
        return v
    pts = [t0, tEnd + d]
    def ramp(a, ln, curved):
        n = 12 if curved else 4
        pts.extend(a + ln * j / n for j in range(n + 1))
    ramp(t0, fin, inEq)
    if fi > 0: ramp(f0, fi, fic != 0)
    if fo > 0: ramp(f1 - fo, fo, foc != 0)
    if d > 0: ramp(tEnd, d, outEq)
    else: ramp(tEnd - fout, fout, outEq)
    used = []
    for t in sorted(pts):
        if t < t0 or t > tEnd + d: continue
        if used and t - used[-1] < 1e-5: continue
        used.append(t)
    return np.array(used), np.array([g(t) for t in used])

def render(parts, n, cut=None):
    t = np.arange(n) / R
    out = np.zeros(n)
    for p in parts:
        xs, ys = p
        v = np.interp(t, xs, ys)
        v[(t < xs[0]) | (t > xs[-1])] = 0
        out += v
    return out

def fade(out, at, n):
    # A stop at `at`: the outer gain ramps 1 -> 0 over 3 ms and the source ends there.
    t = np.arange(n) / R
    k = np.clip(1 - (t - at) / 0.003, 0, 1)
    return out * k

case = sys.argv[2]
N = int(sys.argv[3])
if case == 'launched':
    o = render([env(0.1, 1.1, 0.003, 0.003, 0)], N)
elif case.startswith('shapes'):
    k = int(case[-1])
    o = render([env(0.1, 1.1, 0.003, 0.003, 0, fi=0.2, fo=0.3, fic=k, foc=3 - k)], N)
elif case == 'short':
    o = render([env(0.1, 0.104, 0.003, 0.003, 0)], N)
elif case == 'tiny':
    o = np.zeros(N)
elif case == 'oneslot':
    o = render([env(0.1, 1.1, 0.003, 0.003, 0.01), env(1.1, 2.1, 0.01, 0.003, 0)], N)
elif case == 'twoslots':
    o = render([env(0.1, 1.1, 0.003, 0.003, 0.05, outEq=True), env(1.1, 2.1, 0.05, 0.003, 0, inEq=True)], N)
elif case == 'endsinside':
    o = render([env(0.1, 1.1, 0.003, 0.05, 0, outEq=True, f1=1.11), env(1.1, 2.1, 0.05, 0.003, 0, inEq=True)], N)
elif case == 'jumpback':
    o = fade(render([env(0.1, 1.1, 0.003, 0.003, 0.01)], N), 0.6, N)
elif case == 'tailstop':
    o = fade(render([env(0.1, 1.1, 0.003, 0.003, 0.01)], N), 1.105, N)
o.astype('<f8').tofile(sys.argv[1] + '/' + case + '.f64')
print('ok')
)PY";

bool havePy() { return run("/usr/bin/python3 -c 'import numpy' 2>/dev/null").second == 0; }

wa::BufferP dc(double secs) {
  auto b = wa::CreateBuffer(1, int(std::llround(secs * 48000)), 48000);
  for (auto& v : b->Ch[0]) v = 1;
  return b;
}

ClipP audioClip(wa::BufferP b, double q) {
  auto c = clipOfLen(q);
  c->isAudio = true;
  c->audio = std::move(b);
  return c;
}

struct Fades : ChanTest {
  TrackP t;
  void SetUp() override {
    ChanTest::SetUp();
    bpm = baseBpm = 120;
    hooks.aPlanOf = aclip::aPlanOf;
    t = built("aud", "audio");
    masterGain->Disconnect();
    t->pdc->pdo->Disconnect();
    t->pdc->pdo->Connect(ac->Destination());
  }
  void TearDown() override {
    songMode = false;
    ChanTest::TearDown();
  }
  // Two blocks of two beats on the channel: slot 0 from beat 0, slot s with crossfade xf from
  // beat 2 (clips are two beats long).
  void blocks(int s, double xf) {
    places.resize(tracks.size());
    auto a = std::make_shared<Placement>();
    auto b = std::make_shared<Placement>();
    b->in = 2, b->slot = s, b->xf = xf;
    places[0] = {a, b};
  }
  // The step scheduler's moves at a block's start: the first at 0.1 s, the next at 1.1 s.
  void startAt(double q, double when) {
    songMode = true;
    arrBar = 0;
    stepInBar = int(q * 4);
    ClipP c = slotClip(*t, arrPlace(0)->slot);
    audCut(*t, when, q);
    auto cur = std::make_shared<audioCur>();
    cur->slot = arrPlace(0)->slot;
    cur->clip = c;
    t->cur = cur;
    audStart(*t, c, 0, when, q);
  }
  void compare(const std::string& name, int64_t n) {
    std::string dir = tmpDir();
    writeFile(dir + "/m.py", model);
    auto r = run("/usr/bin/python3 " + dir + "/m.py " + dir + " " + name + " " + std::to_string(n) + " 2>&1");
    ASSERT_EQ(r.second, 0) << r.first;
    std::ifstream f(dir + "/" + name + ".f64", std::ios::binary);
    std::vector<double> want(static_cast<size_t>(n));
    f.read(reinterpret_cast<char*>(want.data()), std::streamsize(n * 8));
    ASSERT_TRUE(f) << name;
    auto got = renderLeft(0, n);
    double worst = 0;
    int64_t at = 0;
    for (int64_t k = 0; k < n; k++) {
      double e = std::fabs(got[size_t(k)] - want[size_t(k)]);
      if (e > worst) worst = e, at = k;
    }
    EXPECT_LE(worst, 1e-5) << name << " worst at frame " << at << ": " << got[size_t(at)] << " vs " << want[size_t(at)];
  }
};

}  // namespace

TEST_F(Fades, LaunchedClipsAndTheirFadeShapes) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  struct Case {
    std::string name;
    double secs;
    std::function<void(AudioEdit&)> edit;
  } cases[] = {
      {"launched", 1.0, nullptr},
      {"short", 0.004, nullptr},
      {"tiny", 4.0 / 48000, nullptr},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int k = 0; k < 4; k++)
    all.push_back({"shapes" + std::to_string(k), 1.0, [k](AudioEdit& a) {
                     a.fi = 0.2, a.fo = 0.3, a.fic = k, a.foc = 3 - k;
                   }});
  for (auto& k : all) {
    SCOPED_TRACE(k.name);
    resetSong();
    SetUp();
    auto c = audioClip(dc(k.secs), 4);
    if (k.edit) {
      c->a = std::make_shared<AudioEdit>();
      k.edit(*c->a);
    }
    t->slots[0] = c;
    auto cur = std::make_shared<audioCur>();
    cur->slot = 0;
    cur->clip = c;
    t->cur = cur;
    audStart(*t, c, 0, 0.1, 0);
    if (k.name == "tiny") EXPECT_FALSE(t->cur->src) << "a part of 0.1 ms or less does not start";
    compare(k.name, 48000 * 3 / 2);
  }
}

TEST_F(Fades, CrossfadesBetweenBlocks) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  struct Case {
    const char* name;
    int slot;
    double xf, secs;
  } cases[] = {
      {"oneslot", 0, 0, 4},
      {"twoslots", 1, 50, 4},
      {"endsinside", 1, 50, 1.01},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    resetSong();
    SetUp();
    t->slots[0] = audioClip(dc(k.secs), 2);
    t->slots[1] = audioClip(dc(4), 2);
    blocks(k.slot, k.xf);
    startAt(0, 0.1);
    startAt(2, 1.1);
    // The first block's source rings out past its end as a tail, not faded.
    EXPECT_EQ(audTails[t.get()].size(), k.secs > 2 ? 1u : 0u);
    compare(k.name, int64_t(48000 * 2.5));
  }
}

TEST_F(Fades, AJumpBackFadesAndAStopFadesTheTail) {
  if (!havePy()) GTEST_SKIP() << "no python3 with numpy";
  t->slots[0] = audioClip(dc(4), 2);
  blocks(0, 0);
  startAt(0, 0.1);
  // Back before the block's start: faded over 3 ms, no tail.
  audCut(*t, 0.6, -1);
  EXPECT_TRUE(audTails[t.get()].empty());
  compare("jumpback", 48000 * 3);

  resetSong();
  SetUp();
  t->slots[0] = audioClip(dc(4), 2);
  blocks(0, 0);
  startAt(0, 0.1);
  // The block's end: the source finishes its crossfade as a tail, until a stop fades it.
  audCut(*t, 1.1, 2);
  ASSERT_EQ(audTails[t.get()].size(), 1u);
  stopAudio(*t, 1.105);
  EXPECT_TRUE(audTails[t.get()].empty());
  compare("tailstop", 48000 * 3);
}
