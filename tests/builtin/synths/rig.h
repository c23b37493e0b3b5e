// The synthesisers made through their create functions on their own offline contexts at 48 kHz, with
// what their tests share: sound edits that settle at once, notes, renders read quantum by quantum,
// the measures read off them, processors run alone, and the state and host checks of both.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "alloc_count.h"
#include "devices/contract.h"

#include "base/random.h"
#include "builtin/synths/wavetable_device.h"
#include "builtin/synths/sweep.h"
#include "builtin/time/model.h"
#include "wa/wa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qvtest {

// Notes nothing may play: pitches NaN, infinite or far off, velocities below 0 or NaN.
struct noteV {
  double n, v;
};
inline const noteV badNotes[] = {{NAN, 1}, {INFINITY, 1}, {-INFINITY, 1}, {1e9, 1}, {60, -1}, {60, NAN}, {-1e9, 1}};

// Envelope cases in seconds (and the sustain level), the last ended by a panic.
struct envCase {
  double a, d, s, r;
  bool panic;
};
inline const envCase envCases[] = {{.01, .1, .5, .08, false}, {.0002, .03, .2, .2, false}, {.05, .5, .9, .02, false},
                                   {.002, .05, .6, 1, true}};
// The envelope setting 0..1 of a time in seconds (times run .001 * 10000^x).
inline double envX(double secs) { return std::log10(secs / .001) / 4; }

// A synthesiser made through its create function on its own offline context at 48 kHz, with
// every message its device sends recorded in `sent`.
template <class D, class M>
struct SynthRig {
  static constexpr double sr = 48000;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  std::shared_ptr<D> d;
  wa::BufferP buf;
  int64_t pos = 0;
  double bpmV = 120;
  bool play = false;
  std::vector<M> sent;

  // procOut: the processor's output goes straight to the destination, past the effects.
  SynthRig(double secs, bool procOut, base::ObjP preset, devices::InstP (*create)(devices::Host&),
           std::shared_ptr<D> (*of)(const devices::Inst&)) {
    int64_t frames = int64_t(secs * sr);
    ac = wa::NewOffline(2, frames, sr);
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpmV; };
    h.playing = [this] { return play; };
    h.preset = std::move(preset);
    ac->Begin(&h);
    in = create(h);
    ac->End();
    d = of(*in);
    d->tap = [this](const M& m) { sent.push_back(m); };
    if (procOut) {
      d->node->Disconnect();
      d->node->Connect(ac->Destination());
    }
    buf = wa::CreateBuffer(2, int(frames), sr);
  }
  SynthRig(const SynthRig&) = delete;
  SynthRig& operator=(const SynthRig&) = delete;

  double now() const { return double(pos) / sr; }
  void render(double secs) { renderTo(pos + int64_t(secs * sr + .5)); }
  void renderTo(int64_t frame) {
    frame = (frame + 127) / 128 * 128;
    ac->RenderRange(*buf, pos, frame);
    pos = std::min<int64_t>(frame, buf->Length());
  }
  // Note n at velocity 1 for `held` seconds, its note-off (and a panic when asked), then `after`
  // seconds more; the frame it started at.
  int64_t note(double n, double held, double after, bool panic = false) {
    int64_t at = pos;
    in->noteOn(n, 1);
    render(held);
    in->noteOff(n);
    if (panic) d->panic();
    render(after);
    return at;
  }
  // Note 57 at velocity 1 for .3 s, then ended by a note-off or a panic (or, kept, not at all),
  // and .5 s more: the left channel and the frame where it ended.
  std::pair<std::vector<double>, int64_t> envelope(bool panic, bool kept) {
    in->noteOn(57, 1);
    render(.3);
    int64_t off = pos;
    if (!kept) {
      if (panic) in->panic();
      else in->noteOff(57);
    }
    render(.5);
    return {std::vector<double>(L().begin(), L().end()), off};
  }
  // The allocations while `secs` more render, after what is queued was drained (the test binary
  // links alloc_count.cpp).
  long allocsRendering(double secs) {
    ac->Drain();
    qvtest::allocNew = 0;
    qvtest::countRendering = true;
    render(secs);
    qvtest::countRendering = false;
    return long(qvtest::allocNew.load());
  }
  // Thirty notes on and off a quantum apart, each with a long release: the voice list never
  // passes `most` and ends there.
  void releasesCapped(size_t most) {
    for (int i = 0; i < 30; i++) {
      in->noteOn(40 + i, 1);
      in->noteOff(40 + i);
      renderTo(pos + 128);
      EXPECT_LE(voices().size(), most);
    }
    EXPECT_EQ(voices().size(), most);
  }
  // Every bad note as a live note and as a timed one.
  void playBad() {
    for (auto& c : badNotes) in->noteOn(c.n, c.v);
    for (auto& c : badNotes) in->trigger(c.n, c.v, 0, .1);
  }
  const auto& voices() const { return d->proc->voices(); }
  const std::vector<float>& L() const { return buf->Ch[0]; }
  const std::vector<float>& R() const { return buf->Ch[1]; }
  std::vector<float> part(int ch, int64_t from, int64_t to) const {
    const auto& c = buf->Ch[size_t(ch)];
    return {c.begin() + from, c.begin() + std::min<int64_t>(to, int64_t(c.size()))};
  }
};

struct XzRig : SynthRig<synths::xz2Dev, synths::xzMsg> {
  explicit XzRig(double secs, bool procOut = true, base::ObjP preset = nullptr)
      : SynthRig(secs, procOut, std::move(preset), synths::xz2Create, synths::xzDevOf) {}

  // Replaces the sound by the default one changed by fn, settled at once.
  void sound(const std::function<void(synths::xzS&)>& fn) {
    d->cur = synths::xzInit();
    fn(d->cur);
    d->mark();
    d->settle();
  }
};

// A sine note: the first frame of "basic" on oscillator A at a low level, B off, the filter open.
inline void sineSound(synths::xzS& s, double lvl = .01) {
  s.A.Tab = "basic", s.A.Pos = 0, s.A.Lvl = lvl;
  s.B.Lvl = 0;
  s.F.Mode = 0, s.F.Cut = 1, s.F.Res = 0, s.F.Key = 0, s.F.Drv = 0;
  s.E1 = {0, 0, 1, 0};
}

inline double noteOf(double hz) { return 69 + 12 * std::log2(hz / 440); }

// ---- what the checks read off a render ----

inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}
// The numbers of a reference segment, joined by ":".
inline std::string seg(std::initializer_list<double> v) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : ":") + num(x);
  return s;
}
inline double rms(const std::vector<float>& y, int64_t from, int64_t to) {
  double s = 0;
  for (int64_t i = from; i < to; i++) s += double(y[size_t(i)]) * y[size_t(i)];
  return std::sqrt(s / double(std::max<int64_t>(1, to - from)));
}
// The first frame from `from` on that is not silent, -1 when none.
inline int64_t firstSound(const std::vector<float>& y, int64_t from = 0) {
  for (int64_t i = from; i < int64_t(y.size()); i++)
    if (y[size_t(i)] != 0) return i;
  return -1;
}

// ---- processors alone ----

// Hands a processor P (messages M) its compiled sound pp at time 0.
template <class M, class P, class PP>
void procSound(P& p, PP pp) {
  M m;
  m.t = synths::msgT::sound, m.p = std::move(pp);
  p.send(m, 0);
}
// A note on at time 0.
template <class M, class P>
void procOn(P& p, double n, double v) {
  M on;
  on.t = synths::msgT::on, on.n = n, on.v = v;
  p.send(on, 0);
}

// `quanta` quanta of a processor's left channel.
template <class P>
std::vector<float> procLeft(P& p, int quanta) {
  std::vector<float> y;
  float L[128], R[128];
  wa::Port out{{L, R}, 2};
  for (int q = 0; q < quanta; q++) {
    std::fill(L, L + 128, 0.f), std::fill(R, R + 128, 0.f);
    p.Process({}, std::span<const wa::Port>(&out, 1), 0);
    y.insert(y.end(), L, L + 128);
  }
  return y;
}

// render(seed) draws from its processor's own source: the process's source is left as it was,
// the same seed renders the same, another seed does not.
template <class F>
void expectOwnSource(F render) {
  base::rndSeed(11);
  double before = base::rnd();
  base::rndSeed(11);
  auto a = render(7);
  EXPECT_EQ(base::rnd(), before) << "the processor drew from the process's source";
  EXPECT_EQ(a, render(7));
  EXPECT_NE(a, render(8));
}

// What a processor plays before its fresh start: three notes held, the pitch bent by `bend`, a
// note queued for 0.5 s, and 300 quanta rendered.
template <class M, class P>
void playHeldBentQueued(P& p, M bend) {
  for (double n : {48, 55, 60}) procOn<M>(p, n, .8);
  p.send(bend, 0);
  M later;
  later.t = synths::msgT::on, later.at = .5, later.n = 72, later.v = 1;
  p.send(later, 0);
  procLeft(p, 300);
}

// After a fresh start with a seed, a processor that played (voices held, a note queued for
// later, modulators running, the pitch bent) renders what a new one with that seed renders, on the
// same clock: make(seed) gives a processor with its sound, play(p) plays it a while.
template <class M, class Make, class Play>
void expectFreshAsNew(Make make, Play play) {
  auto used = make(3);
  play(*used);
  used->fresh(9);
  auto made = make(9);
  std::vector<float> y[2];
  float L[128], R[128];
  wa::Port out{{L, R}, 2};
  int k = 0;
  for (auto* p : {used.get(), made.get()}) {
    procOn<M>(*p, 64, .9);
    for (int q = 0; q < 400; q++) {
      std::fill(L, L + 128, 0.f), std::fill(R, R + 128, 0.f);
      p->Process({}, std::span<const wa::Port>(&out, 1), q * 128 / 48000.0);
      y[k].insert(y[k].end(), L, L + 128);
    }
    k++;
  }
  EXPECT_GT(rms(y[1], 0, int64_t(y[1].size())), 1e-3);
  EXPECT_TRUE(y[0] == y[1]) << "the used processor differs from frame "
                            << std::mismatch(y[0].begin(), y[0].end(), y[1].begin()).first - y[0].begin();
}

// ---- saved states and hosts ----

// Runs the fuzz target over `runs` mutations of the seeds (one to three insertions of one of the
// bits, cuts and digit changes each), drawn from g; the count of those `reads` accepts.
template <class Read>
int fuzzMutations(std::mt19937& g, const std::vector<std::string>& seeds, const std::vector<const char*>& bits,
                  int runs, Read reads) {
  int read = 0;
  for (int it = 0; it < runs; it++) {
    std::string s = seeds[g() % seeds.size()];
    for (int m = 1 + int(g() % 3); m > 0; m--) {
      size_t at = g() % (s.size() + 1);
      switch (g() % 3) {
        case 0: s.insert(at, bits[g() % bits.size()]); break;
        case 1:
          if (at < s.size()) s.erase(at, 1 + g() % 3);
          break;
        default:
          if (at < s.size()) s[at] = char('0' + g() % 10);
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    read += reads(s);
  }
  return read;
}

// The registry row of an instrument of 900 x 600 and its device on a host with nothing set but
// perhaps a context (every host function may be missing): the note range 12..108, notes, a timed
// note, `more`, a panic, a preset, a paint, a settings round trip, one timer, the disposal.
inline void bareHost(const std::string& code, const std::function<void(devices::Inst&)>& more) {
  auto def = devices::findDef(code);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->kind, "instrument");
  EXPECT_EQ(def->label, "instrument");
  EXPECT_EQ(def->w, 900);
  EXPECT_EQ(def->h, 600);
  for (bool withContext : {true, false}) {
    SCOPED_TRACE(withContext ? "with a context" : "without a context");
    devices::Host h;
    if (withContext) h.ac = wa::NewOffline(2, 128, 44100);
    auto in = def->create(h);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->notes->lo, 12);
    EXPECT_EQ(in->notes->hi, 108);
    in->noteOn(60, 1);
    in->trigger(62, 1, 0, .1);
    more(*in);
    in->panic();
    in->preset(3);
    in->draw();
    auto p = in->getParams();
    in->setParams(*p);
    EXPECT_EQ(h.timers.size(), 1u);
    if (in->dispose) in->dispose();
  }
}

}  // namespace qvtest
