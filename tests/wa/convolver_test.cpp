// The convolver: stages, exact delays through every stage, channels, normalisation, replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nodes_probe.h"
#include "wa/sched.h"

namespace wa {
namespace {

using namespace wa::test;
constexpr double SR = 48000;

float Noise(int64_t k, int c) {
  uint32_t x = uint32_t(k) * 2654435761u + uint32_t(c) * 40503u + 12345u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return float(x % 20001) / 10000.0f - 1.0f;
}

// A sparse response: taps (position, gain) in a buffer of the given length.
BufferP Taps(int length, std::vector<std::pair<int, float>> taps, int channels = 1) {
  auto b = CreateBuffer(channels, length, SR);
  for (int c = 0; c < channels; c++)
    for (auto [at, g] : taps) b->Ch[size_t(c)][size_t(at)] = g * (c == 0 ? 1.0f : -0.5f);
  return b;
}

struct Conv {
  ContextP c;
  ConvolverP cv;
  std::shared_ptr<AudioBuffer> out;
};

Conv Convolve(BufferP h, int frames, std::function<float(int64_t, int)> in, int inChannels = 1, bool norm = false) {
  Conv r;
  r.c = NewOffline(2, frames, SR);
  r.cv = r.c->CreateConvolver();
  r.cv->Normalize = norm;
  r.cv->SetBuffer(h);
  Source(*r.c, inChannels, std::move(in))->Connect(r.cv);
  r.cv->Connect(r.c->Destination());
  r.out = r.c->StartRendering();
  return r;
}

// Output of the taps applied to the input, frame by frame.
float Expected(const std::vector<std::pair<int, float>>& taps, const std::function<float(int64_t, int)>& in, int64_t k) {
  double s = 0;
  for (auto [at, g] : taps)
    if (k - at >= 0) s += double(g) * in(k - at, 0);
  return float(s);
}

// Block sizes grow by four; a long tail gets larger blocks only where they pay: a 2.8 s response
// keeps 8192-sample blocks to its end, ten seconds and more get larger ones.
TEST(Convolver, StagesByResponseLength) {
  auto c = NewOffline(1, 128, SR);
  struct Case {
    int length;
    size_t stages;
    int last;  // the block size of the last stage
  } cases[] = {{1, 1, 128},           {512, 1, 128},         {513, 2, 512},        {1025, 2, 512},
               {4096, 2, 512},        {4097, 3, 2048},       {5000, 3, 2048},      {16384, 3, 2048},
               {16385, 4, 8192},      {134400, 4, 8192},     {480000, 5, 32768},   {1440000, 6, 131072}};
  for (const Case& k : cases) {
    auto cv = c->CreateConvolver();
    cv->SetBuffer(CreateBuffer(1, k.length, SR));
    ASSERT_NE(NodesProbe::engine(*cv), nullptr);
    const auto& st = NodesProbe::engine(*cv)->ch[0].stages;
    ASSERT_EQ(st.size(), k.stages) << k.length;
    EXPECT_EQ(st.back()->b, k.last) << k.length;
    // The stages tile the response: each starts where the one before ends.
    for (size_t i = 1; i < st.size(); i++)
      EXPECT_EQ(st[i]->off, st[i - 1]->off + st[i - 1]->parts * st[i - 1]->b) << k.length << " stage " << i;
    EXPECT_GE(int64_t(st.back()->off) + int64_t(st.back()->parts) * st.back()->b, k.length);
  }
}

// What every quantum reads of every stage, from the block size to the job slots, lies in one
// cache line: the render touches each of a song's hundreds of stages every quantum, mostly
// from memory.
TEST(Convolver, AStagesPerQuantumFieldsShareOneLine) {
  ConvStage s(128, 0, 4, false);
  const auto at = [&](const void* p) { return static_cast<const char*>(p) - reinterpret_cast<const char*>(&s); };
  EXPECT_EQ(at(&s.b) % 64, 0);
  for (const void* p : {static_cast<const void*>(&s.off), static_cast<const void*>(&s.parts),
                        static_cast<const void*>(&s.stagger), static_cast<const void*>(&s.async),
                        static_cast<const void*>(&s.spread), static_cast<const void*>(&s.fill),
                        static_cast<const void*>(&s.seq), static_cast<const void*>(&s.lead),
                        static_cast<const void*>(&s.got[1])})
    EXPECT_LT(at(p), at(&s.b) + 64);
  EXPECT_LE(at(&s.job[1]) + int(sizeof s.job[1]), at(&s.b) + 64);
}

// The partition products run in a vector form where the processor has one; it must give the
// plain sums' bits for every range of partitions, delay-line position and stage size (bins past
// the last full vector included), since exports compare files byte for byte. A fresh sum must
// not read what the accumulators held (they hold noise here), over one pass or several.
TEST(Convolver, ProductSumsEqualThePlainForm) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  struct Case {
    int b, parts, first, end, head;
    bool fresh;
  } cases[] = {{128, 16, 0, 16, 0, false}, {128, 16, 0, 16, 11, false}, {128, 3, 1, 3, 2, false},
               {1024, 14, 0, 5, 13, false}, {1024, 14, 5, 10, 4, false}, {1024, 14, 10, 14, 7, false},
               {8192, 5, 0, 5, 3, false}, {128, 4, 0, 4, 1, true}, {512, 7, 0, 7, 5, true},
               {128, 16, 0, 16, 9, true}, {1024, 14, 3, 12, 2, true}, {2048, 9, 0, 9, 0, true}};
  for (const Case& k : cases) {
    std::vector<float> h(size_t(k.b * k.parts));
    for (float& v : h) v = u(rng);
    auto a = newStage(h, k.b, 0, int(h.size()), false);
    auto b = newStage(h, k.b, 0, int(h.size()), false);
    ASSERT_EQ(a->parts, k.parts);
    for (size_t i = 0; i < a->fdlRe.size(); i++) {
      a->fdlRe[i] = b->fdlRe[i] = u(rng);
      a->fdlIm[i] = b->fdlIm[i] = u(rng);
    }
    for (size_t i = 0; i < a->accRe.size(); i++) {
      a->accRe[i] = b->accRe[i] = u(rng);
      a->accIm[i] = b->accIm[i] = u(rng);
    }
    a->head = b->head = k.head;
    a->mac(k.first, k.end, k.fresh);
    b->macReference(k.first, k.end, k.fresh);
    for (size_t i = 0; i < a->accRe.size(); i++) {
      ASSERT_EQ(std::bit_cast<uint32_t>(a->accRe[i]), std::bit_cast<uint32_t>(b->accRe[i]))
          << k.b << " bin " << i << (k.fresh ? " fresh" : "");
      ASSERT_EQ(std::bit_cast<uint32_t>(a->accIm[i]), std::bit_cast<uint32_t>(b->accIm[i]))
          << k.b << " bin " << i << (k.fresh ? " fresh" : "");
    }
  }
}

// Windows of silence go into the delay line without a transform and the vector sums leave them
// out; the sums must still be the plain form's bits over the whole line, for every pattern of
// silent and sounding windows (all silent, alternating, a run at either end) and head position.
TEST(Convolver, SilentWindowsAreLeftOutOfTheSumsExactly) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int b : {128, 1024})
    for (const char* pattern : {"ssssss", "nsnsnsns", "nnnsss", "sssnnnnss", "nnnnnnnnnnnnnnnnnns"}) {
      SCOPED_TRACE(std::string(pattern) + " b " + std::to_string(b));
      std::vector<float> h(size_t(b) * 7);
      for (float& v : h) v = u(rng);
      auto a = newStage(h, b, 0, int(h.size()), false);
      auto r = newStage(h, b, 0, int(h.size()), false);
      std::vector<float> win(size_t(2 * b));
      int64_t sounded = 0;
      for (const char* c = pattern; *c; c++) {
        for (float& v : win) v = *c == 'n' ? u(rng) : 0.0f;
        a->push(win.data());
        r->push(win.data());
        sounded += *c == 'n';
      }
      EXPECT_EQ(a->ffts.load(), sounded) << "a silent window took a transform";
      a->mac(0, a->parts);
      r->macReference(0, r->parts);
      for (size_t i = 0; i < a->accRe.size(); i++) {
        ASSERT_EQ(std::bit_cast<uint32_t>(a->accRe[i]), std::bit_cast<uint32_t>(r->accRe[i])) << "bin " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(a->accIm[i]), std::bit_cast<uint32_t>(r->accIm[i])) << "bin " << i;
      }
      // Started fresh over stale sums: an all-silent line must still leave exact zeros.
      for (size_t i = 0; i < a->accRe.size(); i++) a->accRe[i] = a->accIm[i] = u(rng);
      a->mac(0, a->parts, true);
      r->macReference(0, r->parts, true);
      for (size_t i = 0; i < a->accRe.size(); i++) {
        ASSERT_EQ(std::bit_cast<uint32_t>(a->accRe[i]), std::bit_cast<uint32_t>(r->accRe[i])) << "fresh, bin " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(a->accIm[i]), std::bit_cast<uint32_t>(r->accIm[i])) << "fresh, bin " << i;
      }
    }
}

// One tap in each stage, and the boundaries between them: the output is the input delayed to the
// frame, from the first quantum on (nothing waits for the long stage to fill).
TEST(Convolver, TapsInEveryStageLandOnTheirFrames) {
  for (auto taps : std::vector<std::vector<std::pair<int, float>>>{
           {{0, 1}}, {{20000, 1}}, {{127, 1}, {128, 0.5f}, {2047, 0.25f}, {2048, -1}}, {{16383, 1}, {16384, 0.5f}},
           {{5, 0.3f}, {3000, -0.7f}, {17000, 0.5f}, {41000, 0.2f}},
           {{511, 1}, {1023, -0.5f}, {1024, 0.5f}, {4095, -0.25f}, {4096, 0.25f}, {8191, 1}},
           {{65535, 1}, {65536, -0.5f}, {98303, 0.25f}, {98304, 0.5f}}}) {
    const int length = taps.back().first + 1;
    const int frames = length + 9000;
    auto r = Convolve(Taps(length, taps), frames, Noise);
    const auto& y = r.out->Ch[0];
    for (int64_t k = 0; k < frames; k++)
      ASSERT_NEAR(y[size_t(k)], Expected(taps, Noise, k), 2e-5) << "frame " << k << ", response " << length;
  }
}

TEST(Convolver, ChannelLayouts) {
  const std::vector<std::pair<int, float>> taps = {{3, 1}};
  // a stereo response driven by a mono input gives two channels
  auto a = Convolve(Taps(10, taps, 2), 512, Noise);
  EXPECT_NEAR(a.out->Ch[0][100], Noise(97, 0), 1e-6);
  EXPECT_NEAR(a.out->Ch[1][100], -0.5f * Noise(97, 0), 1e-6);
  EXPECT_EQ(Probe::out(*a.cv).N, 2);
  // a stereo input through a mono response: one channel of the averaged input
  auto b = Convolve(Taps(10, taps), 512, Noise, 2);
  EXPECT_EQ(Probe::out(*b.cv).N, 1);
  EXPECT_NEAR(b.out->Ch[0][100], 0.5f * (Noise(97, 0) + Noise(97, 1)), 1e-6);
  // stereo through stereo: each side with its own channel
  auto s = Convolve(Taps(10, taps, 2), 512, Noise, 2);
  EXPECT_NEAR(s.out->Ch[1][100], -0.5f * Noise(97, 1), 1e-6);
  // four channels: the first two are used, and the normalisation is halved
  auto four = Taps(10, taps, 4);
  auto two = Taps(10, taps, 2);
  EXPECT_FLOAT_EQ(normScale(*four), 0.5f * normScale(*two) * std::sqrt(0.5f * (1 + 0.25f)) /
                                        std::sqrt(0.25f * (1 + 0.25f + 0.25f + 0.25f)));
  auto f = Convolve(four, 512, Noise);
  EXPECT_EQ(Probe::out(*f.cv).N, 2);
}

TEST(Convolver, Normalisation) {
  auto zeros = CreateBuffer(1, 1000, SR);
  EXPECT_FLOAT_EQ(normScale(*zeros), float(1 / 0.000125 * 0.00125892541179 * 44100 / SR));
  auto unit = Taps(1, {{0, 1}});
  EXPECT_FLOAT_EQ(normScale(*unit), float(0.00125892541179 * 44100 / SR));
  EXPECT_EQ(normScale(*CreateBuffer(1, 0, SR)), 1);
  auto r = Convolve(unit, 512, Noise, 1, true);
  EXPECT_NEAR(r.out->Ch[0][300], Noise(300, 0) * normScale(*unit), 1e-7);
  // a response of zeros convolves to silence, with any scale
  auto z = Convolve(zeros, 4096, Noise, 1, true);
  for (float v : z.out->Ch[0]) ASSERT_EQ(v, 0);
}

TEST(Convolver, NoneSilencesAndEmptyResponsesAreHarmless) {
  auto c = NewOffline(1, 1024, SR);
  auto cv = c->CreateConvolver();
  cv->SetBuffer(Taps(100, {{0, 1}}));
  cv->SetBuffer(nullptr);
  EXPECT_EQ(cv->Buffer(), nullptr);
  Source(*c, 1, Noise)->Connect(cv);
  cv->Connect(c->Destination());
  for (BufferP b : {BufferP(), CreateBuffer(1, 0, SR), CreateBuffer(0, 100, SR)}) {
    cv->SetBuffer(b);
    auto buf = CreateBuffer(1, 1024, SR);
    c->RenderRange(*buf, 0, 512);
    for (int k = 0; k < 512; k++) ASSERT_EQ(buf->Ch[0][size_t(k)], 0);
  }
}

TEST(Convolver, NonNumbersInTheResponseCountAsSilence) {
  auto h = Taps(20000, {{0, 1}, {17000, 0.5f}});
  h->Ch[0][5] = std::numeric_limits<float>::quiet_NaN();
  h->Ch[0][18000] = std::numeric_limits<float>::infinity();
  auto r = Convolve(h, 40000, Noise);
  for (int64_t k = 0; k < 40000; k++)
    ASSERT_NEAR(r.out->Ch[0][size_t(k)], Expected({{0, 1}, {17000, 0.5f}}, Noise, k), 2e-5) << k;
}

TEST(Convolver, TailRunsOutThenTheNodeGoesSilent) {
  const int length = 30000;
  auto c = NewOffline(1, 200000, SR);
  auto cv = c->CreateConvolver();
  cv->Normalize = false;
  cv->SetBuffer(Taps(length, {{0, 1}, {length - 1, 0.5f}}));
  Source(*c, 1, [](int64_t k, int) { return k < 1000 ? Noise(k, 0) : 0.0f; })->Connect(cv);
  cv->Connect(c->Destination());
  auto buf = CreateBuffer(1, 200000, SR);
  c->RenderRange(*buf, 0, 40000);
  EXPECT_NEAR(buf->Ch[0][size_t(length - 1 + 500)], 0.5f * Noise(500, 0), 1e-5);  // the last tap, late in the tail
  c->RenderRange(*buf, 40064, 200000);
  EXPECT_EQ(Probe::out(*cv).N, 0);
}

// The transforms every stage of a channel has run so far.
int64_t Transforms(const ConvChan& ch) {
  int64_t n = 0;
  for (const auto& st : ch.stages) n += st->ffts.load();
  return n;
}

// After a burst, silence for longer than the response: once the tail is out, the stages run no
// transform and the output is exactly 0; a second burst sounds through every stage again. The
// silence comes as quanta without sound, or as sounded quanta of exact zeros.
TEST(Convolver, SilenceLongerThanTheResponseRunsNoTransforms) {
  // idle: a frame past the response and the stop's margin (three of the longest blocks); loud: a
  // frame past the tail; again: the second burst.
  struct Case {
    int length;
    size_t stages;
    int64_t idle, loud, again, end;
  } cases[] = {{30000, 4, 90112, 60032, 150016, 240000}, {300000, 5, 420096, 400000, 500096, 810112}};
  for (const Case& c : cases)
    for (bool zeros : {false, true}) {
      SCOPED_TRACE(std::string(zeros ? "exact zeros" : "no sound") + ", response " + std::to_string(c.length));
      const int length = c.length;
      const int64_t again = c.again, end = c.end;
      const std::vector<std::pair<int, float>> taps{{0, 1}, {9000, -0.25f}, {length - 1, 0.5f}};
      std::vector<float> h(static_cast<size_t>(length));
      for (auto [at, g] : taps) h[size_t(at)] = g;
      auto input = [=](int64_t k, int) {
        return k < 1000 || (k >= again && k < again + 1000) ? Noise(k, 0) : 0.0f;
      };
      ConvChan ch = newConvChan(h, true);
      EXPECT_EQ(ch.stages.size(), c.stages);
      std::vector<float> out(static_cast<size_t>(end));
      int64_t idle = -1, moved = 0, loud = 0;
      for (int64_t k = 0; k < end; k += Quantum) {
        float in[Quantum];
        bool burst = false;
        for (int j = 0; j < Quantum; j++) burst |= (in[j] = input(k + j, 0)) != 0;
        if (!ch.process(in, zeros || burst, out.data() + k, k)) std::fill_n(out.data() + k, Quantum, 0.0f);
        // Past the response and the stop's margin nothing moves any more. The background blocks
        // handed out before are finished here first: a worker may still be on one of them.
        if (k == c.idle) {
          for (const auto& st : ch.stages)
            if (st->async && st->seq > 0) st->compute(st->seq - 1);
          idle = Transforms(ch);
        }
        if (k > c.idle && k < again) moved += Transforms(ch) != idle;
        if (k >= c.loud && k < again)
          for (int j = 0; j < Quantum; j++) loud += out[size_t(k + j)] != 0.0f;
      }
      EXPECT_GT(idle, 0);
      EXPECT_EQ(moved, 0);
      EXPECT_EQ(loud, 0);
      EXPECT_GT(Transforms(ch), idle);
      for (int64_t k : {int64_t(500), int64_t(9000 + 20), int64_t(length - 1 + 300), again + 500, again + 9000 + 20,
                        again + length - 1 + 700})
        EXPECT_NEAR(out[size_t(k)], Expected(taps, input, k), 1e-5) << k;
    }
}

// Ten seconds of response: the tail rides the workers (or, offline, waits for them) and no block
// is ever missing.
TEST(Convolver, TenSecondResponseHasNoDropouts) {
  const int length = 480000;
  std::vector<std::pair<int, float>> taps;
  std::mt19937 rng(5);
  for (int i = 0; i < 40; i++) taps.push_back({int(rng() % length), 0.05f * float(int(rng() % 21) - 10)});
  taps.push_back({length - 1, 0.3f});
  std::sort(taps.begin(), taps.end());
  const int frames = length + 20000;
  auto r = Convolve(Taps(length, taps), frames, Noise);
  const auto& y = r.out->Ch[0];
  for (int64_t k = 0; k < frames; k += 7) ASSERT_NEAR(y[size_t(k)], Expected(taps, Noise, k), 5e-5) << k;
}

// Offline renders do not depend on the workers' timing: the same graph gives the same bits.
TEST(Convolver, OfflineRendersAreRepeatable) {
  auto once = [] {
    auto h = CreateBuffer(2, 90000, SR);
    for (int c = 0; c < 2; c++)
      for (size_t k = 0; k < h->Ch[size_t(c)].size(); k++) h->Ch[size_t(c)][k] = Noise(int64_t(k), c + 5) * std::exp(-float(k) / 20000);
    return Convolve(h, 150000, Noise, 2, true).out;
  };
  auto a = once(), b = once();
  EXPECT_EQ(a->Ch[0], b->Ch[0]);
  EXPECT_EQ(a->Ch[1], b->Ch[1]);
}

// Rendered on one thread the middle stage rides the workers, on the parallel renderer it stays
// with the render: with many convolvers at once (the workers' queue busy, blocks computed by
// whoever comes first) both give the same bits, from the middle stage's first block (whose sums
// of silence are not exact zeros) to the long stage's.
TEST(Convolver, SerialAndParallelRendersGiveTheSameBits) {
  auto once = [](bool serial) {
    auto c = NewOffline(2, 120000, SR);
    for (int n = 0; n < 8; n++) {
      auto h = CreateBuffer(2, n == 0 ? 16000 : 50000 + 3000 * n, SR);
      for (int ch = 0; ch < 2; ch++)
        for (size_t k = 0; k < h->Ch[size_t(ch)].size(); k++)
          h->Ch[size_t(ch)][k] = Noise(int64_t(k), ch + 2 * n + 7) * std::exp(-float(k) / 15000);
      auto cv = c->CreateConvolver();
      cv->SetBuffer(h);
      Source(*c, 2, [n](int64_t k, int ch) { return Noise(k + 977 * n, ch + 40); })->Connect(cv);
      cv->Connect(c->Destination());
    }
    if (serial) Sched::setSerial(*c, true);
    return c->StartRendering();
  };
  auto s = once(true), p = once(false);
  for (int ch = 0; ch < 2; ch++)
    for (size_t k = 0; k < s->Ch[size_t(ch)].size(); k++)
      ASSERT_EQ(std::bit_cast<uint32_t>(s->Ch[size_t(ch)][k]), std::bit_cast<uint32_t>(p->Ch[size_t(ch)][k]))
          << "channel " << ch << " frame " << k;
}

// A convolver's output depends only on its response and its input: the same response gives the
// same bits whatever convolvers were made before it, and a response that arrives while a
// real-time context plays gives what an offline render with it in place from the start gives.
TEST(Convolver, SameResponseAndInputGiveTheSameBits) {
  auto h = CreateBuffer(2, 40000, SR);
  for (int c = 0; c < 2; c++)
    for (size_t k = 0; k < h->Ch[size_t(c)].size(); k++)
      h->Ch[size_t(c)][k] = Noise(int64_t(k), c + 3) * std::exp(-float(k) / 9000);
  auto start = std::make_shared<std::atomic<int64_t>>(int64_t(3000) * Quantum);
  auto in = [start](int64_t k, int c) { return k < start->load() ? 0.0f : Noise(k, c); };

  // Live: the input sounds (silence) while the response is built; it starts a little after the
  // engine took over, and from then on late blocks are waited for.
  auto rt = NewContext(SR);
  auto cv = rt->CreateConvolver();
  Source(*rt, 2, in)->Connect(cv);
  cv->Connect(rt->Destination());
  rt->Resume();
  std::vector<float> live;
  std::vector<float> q(2 * Quantum);
  auto quantum = [&] {
    rt->Render(q.data(), q.size());
    live.insert(live.end(), q.begin(), q.end());
  };
  for (int i = 0; i < 5; i++) quantum();
  cv->SetBuffer(h);
  while (!NodesProbe::engine(*cv) && live.size() / 2 < size_t(start->load()) - 20 * Quantum) {
    quantum();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ASSERT_NE(NodesProbe::engine(*cv), nullptr) << "the response was not built in time";
  const int64_t installed = int64_t(live.size() / 2);
  EXPECT_GT(installed, 5 * Quantum);
  start->store(installed + 7 * Quantum);
  rt->SetWaitForWork(true);
  const int64_t end = start->load() + 70000;
  while (int64_t(live.size() / 2) < end) quantum();

  auto offline = [&](int strays) {
    auto c = NewOffline(2, end, SR);
    for (int i = 0; i < strays; i++) c->CreateConvolver()->SetBuffer(Taps(20000 + 7000 * i, {{5, 1}}, 2));
    auto v = c->CreateConvolver();
    v->SetBuffer(h);
    Source(*c, 2, in)->Connect(v);
    v->Connect(c->Destination());
    return c->StartRendering();
  };
  auto a = offline(0), b = offline(3);
  for (int c = 0; c < 2; c++) {
    ASSERT_EQ(a->Ch[size_t(c)], b->Ch[size_t(c)]) << "channel " << c << " after other convolvers were made";
    for (int64_t k = start->load(); k < end; k++)
      ASSERT_EQ(std::bit_cast<uint32_t>(live[size_t(2 * k + c)]), std::bit_cast<uint32_t>(a->Ch[size_t(c)][size_t(k)]))
          << "channel " << c << " frame " << k << ", response installed at frame " << installed;
  }
}

// A real-time context rendered in small calls at about the pace of an output: the workers
// compute the blocks of the long stage in time.
void PacedRenderGetsTheLongStageFromTheWorkers() {
  auto c = NewContext(SR);
  auto cv = c->CreateConvolver();
  cv->Normalize = false;
  const std::vector<std::pair<int, float>> taps = {{20000, 1}, {36000, -0.5f}};
  cv->SetBuffer(Taps(36001, taps));
  Source(*c, 1, Noise)->Connect(cv);
  cv->Connect(c->Destination());
  c->Resume();
  // wait until the background build is done: the first render takes it over
  for (int i = 0; i < 5000 && !NodesProbe::pending(*cv); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(NodesProbe::pending(*cv)) << "the response was never built";
  std::vector<float> out(2 * 60160);  // 235 calls of 256 frames
  size_t done = 0;
  while (done < out.size()) {
    c->Render(out.data() + done, 2 * 256);
    done += 2 * 256;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // about 2.7 times real time
  }
  for (int64_t k = 0; k < 60000; k++)
    ASSERT_NEAR(out[size_t(2 * k)], Expected(taps, Noise, k), 2e-5) << k;
}

TEST(Convolver, RealTimeWorkersServeTheLongStage) { PacedRenderGetsTheLongStageFromTheWorkers(); }

// With nothing to convolve for a while the workers' lookout stops polling and sleeps (no thread
// of the program wakes every few milliseconds in a still window); the first job after that wakes
// it from the audio side, and the blocks are served as before. Without that wake the workers
// would all sleep for good and the long stage would be missing from the output.
TEST(Convolver, AfterAStillStretchTheLookoutSleepsAndTheNextJobWakesIt) {
  { auto warm = NewContext(SR); warm->CreateConvolver(); }  // the workers exist from here on
  const int64_t before = convLookoutNaps();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!convLookoutNapping() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(convLookoutNapping()) << "the lookout still polls with nothing to convolve";
  ASSERT_GT(convLookoutNaps(), before);
  PacedRenderGetsTheLongStageFromTheWorkers();
}

// An export drives the real-time context as fast as it can: with the wait switch on, the response
// still being built and every long-stage block the workers have not finished are waited for, so
// nothing is missing from the first frame on, however far ahead of real time the render runs.
TEST(Convolver, WaitSwitchMakesARealTimeContextRenderLikeAnOfflineOne) {
  auto c = NewContext(SR);
  EXPECT_FALSE(c->WaitsForWork());
  auto cv = c->CreateConvolver();
  cv->Normalize = false;
  const std::vector<std::pair<int, float>> taps = {{0, 0.5f}, {20000, 1}, {36000, -0.5f}, {70000, 0.25f}};
  Source(*c, 1, Noise)->Connect(cv);
  cv->Connect(c->Destination());
  c->SetWaitForWork(true);
  EXPECT_TRUE(c->WaitsForWork());
  cv->SetBuffer(Taps(70001, taps));  // built off this thread; the first quantum waits for it
  c->Resume();
  std::vector<float> out(2 * 100352);  // 196 calls of 512 frames
  for (size_t done = 0; done < out.size(); done += 2 * 512) c->Render(out.data() + done, 2 * 512);
  for (int64_t k = 0; k < 100000; k++) ASSERT_NEAR(out[size_t(2 * k)], Expected(taps, Noise, k), 2e-5) << k;
  c->SetWaitForWork(false);
  EXPECT_FALSE(c->WaitsForWork());
}

// The middle stages change hands with the wait switch: the audio side convolves them while the
// render may not wait, the workers while it may (when the context renders on one thread; a
// parallel render keeps them on the audio side). A response without the long stage has nothing
// riding the workers before the switch goes on, so every frame up to the switch going off again
// is the exact convolution whatever the workers' timing; the switch flips in the middle of the
// sound, between block ends, and the render after it goes off stays finite.
TEST(Convolver, MiddleStagesChangeHandsWithTheWaitSwitch) {
  const std::vector<std::pair<int, float>> taps = {{0, 0.5f},     {700, -0.3f},  {1023, 0.2f}, {1024, 1},
                                                   {3000, -0.5f}, {4096, 0.25f}, {16383, 0.7f}};
  const int64_t on = 30208, off = 71168, frames = 100352;  // in 512-frame calls
  for (bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "rendering alone" : "parallel renderer");
    auto c = NewContext(SR);
    Sched::setSerial(*c, alone);
    auto cv = c->CreateConvolver();
    cv->Normalize = false;
    cv->SetBuffer(Taps(taps.back().first + 1, taps));
    Source(*c, 1, Noise)->Connect(cv);
    cv->Connect(c->Destination());
    c->Resume();
    for (int i = 0; i < 5000 && !NodesProbe::pending(*cv); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(NodesProbe::pending(*cv)) << "the response was never built";
    std::vector<float> out(size_t(2 * frames));
    for (int64_t f = 0; f < frames; f += 512) {
      c->SetWaitForWork(f >= on && f < off);
      c->Render(out.data() + 2 * f, 2 * 512);
    }
    c->SetWaitForWork(false);
    for (int64_t f = 0; f < frames; f++) {
      ASSERT_TRUE(std::isfinite(out[size_t(2 * f)])) << f;
      if (f < off) {
        ASSERT_NEAR(out[size_t(2 * f)], Expected(taps, Noise, f), 2e-5) << "frame " << f;
      }
    }
  }
}

// A response replaced after the first was built but before a render took it over: a render that
// waits for work waits for the second, not on with no engine (or an old one) until it lands.
TEST(Convolver, AWaitingRenderWaitsForAReplacementOfADepositedResponse) {
  auto c = NewContext(SR);
  auto cv = c->CreateConvolver();
  cv->Normalize = false;
  Source(*c, 1, Noise)->Connect(cv);
  cv->Connect(c->Destination());
  cv->SetBuffer(Taps(100, {{10, 1}}));
  for (int i = 0; i < 5000 && !NodesProbe::pending(*cv); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(NodesProbe::pending(*cv));
  // Long enough that building it takes a while.
  const std::vector<std::pair<int, float>> taps = {{0, 0.5f}, {300, -1}, {479000, 0.25f}};
  cv->SetBuffer(Taps(480000, taps));
  c->SetWaitForWork(true);
  c->Resume();
  std::vector<float> out(2 * 4096);
  for (size_t done = 0; done < out.size(); done += 2 * 512) c->Render(out.data() + done, 2 * 512);
  for (int64_t k = 0; k < 4096; k++) ASSERT_NEAR(out[size_t(2 * k)], Expected(taps, Noise, k), 2e-5) << k;
  c->SetWaitForWork(false);
}

// A decaying noise response of the given length, seeded: equal seeds give equal samples.
BufferP NoiseResponse(int length, int seed, int channels = 2) {
  auto h = CreateBuffer(channels, length, SR);
  for (int c = 0; c < channels; c++)
    for (size_t k = 0; k < size_t(length); k++)
      h->Ch[size_t(c)][k] = Noise(int64_t(k), c + seed) * std::exp(-float(k) / 12000);
  return h;
}

// Whether each stage of channel `ch` of two convolvers uses the same block of response spectra.
std::vector<bool> SharedStages(ConvolverNode& a, ConvolverNode& b, size_t ch = 0) {
  const auto& x = NodesProbe::engine(a)->ch[ch].stages;
  const auto& y = NodesProbe::engine(b)->ch[ch].stages;
  std::vector<bool> r;
  for (size_t i = 0; i < std::min(x.size(), y.size()); i++) r.push_back(x[i]->spec == y[i]->spec);
  return r;
}

// The hash that keys the response spectra, replaced for one scope.
struct HashSeam {
  decltype(spectraHash) was = spectraHash;
  explicit HashSeam(decltype(spectraHash) h) { spectraHash = h; }
  ~HashSeam() { spectraHash = was; }
};

uint64_t OneHash(const float*, size_t) { return 1; }

// Stages share a response's spectra where their samples and layout are equal, whether the two
// convolvers got one buffer or equal copies; a stage whose samples differ (by one sample, or by
// the response's end) builds its own, and so does everything when all hashes collide and the
// contents differ. Stages 0-2 cover the response's first 16384 samples; stage 3 the rest.
TEST(Convolver, StagesShareTheSpectraOfEqualResponses) {
  const std::vector<bool> all(4, true), early = {true, true, true, false}, none(4, false);
  struct Case {
    const char* what;
    int length;    // of the second response; the first is 40000 long
    int change;    // a sample of the second changed, or −1
    bool same;     // the second is the first's buffer itself
    bool collide;  // every hash the same
    std::vector<bool> shared;
  } cases[] = {
      {"one buffer", 40000, -1, true, false, all},
      {"equal copies", 40000, -1, false, false, all},
      {"equal copies, every hash colliding", 40000, -1, false, true, all},
      {"one sample of the tail differs", 40000, 30000, false, false, early},
      {"one sample of the first block differs", 40000, 5, false, false, {false, true, true, true}},
      {"a longer response", 50000, -1, false, false, early},
      {"one sample differs, every hash colliding", 40000, 30000, false, true, early},
      {"different noise, every hash colliding", 40000, -2, false, true, none},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    HashSeam seam(k.collide ? OneHash : spectraHash);
    auto c = NewOffline(2, 128, SR);
    auto h = NoiseResponse(40000, 3);
    auto g = k.same ? h : k.change == -2 ? NoiseResponse(k.length, 9) : NoiseResponse(k.length, 3);
    if (k.change >= 0) g->Ch[0][size_t(k.change)] += 0.25f;
    auto a = c->CreateConvolver(), b = c->CreateConvolver();
    a->SetBuffer(h);
    b->SetBuffer(g);
    EXPECT_EQ(SharedStages(*a, *b), k.shared);
    // A stage shares only spectra of its own samples: the block's copy of them is the stage's.
    for (ConvolverNode* n : {a.get(), b.get()})
      for (const auto& st : NodesProbe::engine(*n)->ch[0].stages) {
        const auto& src = n == a.get() ? h->Ch[0] : g->Ch[0];
        ASSERT_TRUE(std::equal(st->spec->src.begin(), st->spec->src.end(), src.begin() + st->off));
      }
  }
}

// Responses built on several threads at once (as the synths' output stages of a song being
// loaded are): equal samples end in one block, whoever came first.
TEST(Convolver, BuildersOfOneResponseAtOnceMakeOneBlock) {
  std::vector<float> h(40000);
  for (size_t k = 0; k < h.size(); k++) h[k] = Noise(int64_t(k), 17);
  std::vector<ConvSpectraP> got(8);
  std::atomic<int> ready{0};
  std::vector<std::thread> ts;
  for (size_t i = 0; i < got.size(); i++)
    ts.emplace_back([&, i] {
      Rfft fft(2 * 8192);
      ready++;
      while (ready.load() < int(got.size())) std::this_thread::yield();
      got[i] = stageSpectra(h.data() + 16384, h.size() - 16384, 8192, 16384, fft);
    });
  for (auto& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  auto alone = newStage(h, 8192, 16384, int(h.size()), true);
  EXPECT_EQ(alone->spec, got[0]);
  EXPECT_EQ(got[0]->parts, 3);
}

// The cache keeps a block only while a stage holds it: once both convolvers have let go (a new
// response, or none), their blocks are dropped, and a response made again builds afresh.
TEST(Convolver, SpectraGoWithTheirLastUser) {
  const size_t before = spectraAlive();
  auto c = NewOffline(2, 128, SR);
  auto a = c->CreateConvolver(), b = c->CreateConvolver();
  a->SetBuffer(NoiseResponse(40000, 21));
  b->SetBuffer(NoiseResponse(40000, 21));
  // four stages on each of two channels, the two channels' samples differing
  EXPECT_EQ(spectraAlive(), before + 8);
  a->SetBuffer(Taps(100, {{1, 1}}));
  EXPECT_EQ(spectraAlive(), before + 9);  // b still holds the long response
  b->SetBuffer(nullptr);
  EXPECT_EQ(spectraAlive(), before + 1);
  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(spectraAlive(), before);
}

// One convolver's response replaced while another with an equal one plays on: the other's stages
// keep the shared spectra, and its output stays the exact convolution through the replacement
// (under the address checker, a block freed with the first engine would be caught here).
TEST(Convolver, SharedSpectraOutliveAReplacedEngine) {
  const std::vector<std::pair<int, float>> taps = {{0, 0.5f}, {700, -0.3f}, {5000, 0.4f}, {30000, 1}, {41999, -0.5f}};
  const int frames = 100352;
  auto c = NewOffline(2, frames, SR);
  auto a = c->CreateConvolver(), b = c->CreateConvolver();
  a->Normalize = b->Normalize = false;
  a->SetBuffer(Taps(42000, taps));
  b->SetBuffer(Taps(42000, taps));
  ASSERT_EQ(SharedStages(*a, *b), std::vector<bool>(4, true));
  Source(*c, 1, Noise)->Connect(b);
  Source(*c, 1, [](int64_t k, int) { return Noise(k, 3); })->Connect(a);
  b->Connect(c->Destination());
  auto buf = CreateBuffer(2, frames, SR);
  c->RenderRange(*buf, 0, 40064);
  a->SetBuffer(Taps(3000, {{7, 1}}));
  c->RenderRange(*buf, 40064, 70016);
  a->SetBuffer(nullptr);
  c->RenderRange(*buf, 70016, frames);
  for (int64_t k = 0; k < frames; k++) ASSERT_NEAR(buf->Ch[0][size_t(k)], Expected(taps, Noise, k), 2e-5) << k;
}

// A convolver whose stages took spectra another made gives the bits of one that built its own.
TEST(Convolver, SharedSpectraGiveTheBitsOfUnsharedOnes) {
  const int frames = 120000;
  auto render = [&](int others) {
    auto c = NewOffline(2, frames, SR);
    std::vector<ConvolverP> keep;
    for (int i = 0; i < others; i++) {
      keep.push_back(c->CreateConvolver());
      keep.back()->SetBuffer(NoiseResponse(60000, 5));
    }
    auto v = c->CreateConvolver();
    v->SetBuffer(NoiseResponse(60000, 5));
    if (others > 0) {
      EXPECT_EQ(SharedStages(*keep[0], *v, 1), std::vector<bool>(4, true));
    }
    Source(*c, 2, Noise)->Connect(v);
    v->Connect(c->Destination());
    return c->StartRendering();
  };
  auto alone = render(0), shared = render(3);
  for (int ch = 0; ch < 2; ch++)
    for (int k = 0; k < frames; k++)
      ASSERT_EQ(std::bit_cast<uint32_t>(alone->Ch[size_t(ch)][size_t(k)]),
                std::bit_cast<uint32_t>(shared->Ch[size_t(ch)][size_t(k)]))
          << "channel " << ch << " frame " << k;
}

// With every hash colliding, convolvers of different responses still each convolve their own.
TEST(Convolver, CollidingHashesNeverMixResponses) {
  HashSeam seam(OneHash);
  const std::vector<std::pair<int, float>> ta = {{3, 1}, {20000, -0.5f}}, tb = {{3, -0.25f}, {9000, 0.75f}, {25000, 0.5f}};
  const int frames = 50048;
  auto c = NewOffline(2, frames, SR);
  auto a = c->CreateConvolver(), b = c->CreateConvolver();
  a->Normalize = b->Normalize = false;
  a->SetBuffer(Taps(30000, ta));
  b->SetBuffer(Taps(30000, tb));
  auto m = c->CreateChannelMerger(2);
  Source(*c, 1, Noise)->Connect(a);
  Source(*c, 1, Noise)->Connect(b);
  a->Connect(m, 0, 0);
  b->Connect(m, 0, 1);
  m->Connect(c->Destination());
  auto out = c->StartRendering();
  for (int64_t k = 0; k < frames; k++) {
    ASSERT_NEAR(out->Ch[0][size_t(k)], Expected(ta, Noise, k), 2e-5) << k;
    ASSERT_NEAR(out->Ch[1][size_t(k)], Expected(tb, Noise, k), 2e-5) << k;
  }
}

// A long room (5.5 s of decaying noise, as a keyboard's wash carries) on a real-time context,
// rendered as an export renders it: the clock moved to a fixed frame, the wait switch on, a fresh
// start, then the song (bursts of noise counted from the fresh start) through a pre-delay. Every
// such render gives the same bits: the first, one right after it, one after the context played
// live on an output thread of its own (the input sounding all along, the render stopped mid-sound),
// one rendered in other call sizes, and one on another thread, on one thread or the parallel
// renderer.
TEST(Convolver, AnExportLikeRenderRepeatsAfterLivePlayOnAnyThread) {
  const int L = int(5.5 * SR);
  auto h = CreateBuffer(2, L, SR);
  std::mt19937_64 g(0xf3a5);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& ch : h->Ch) {
    double m = 0;
    for (int j = 0; j < L; j++) {
      const double x = double(j) / L;
      m += (2 * u(g) - 1 - m) * (0.5 - 0.45 * x);
      ch[size_t(j)] = float(std::pow(1 - x, 2.2) * m * std::min(1.0, j / (0.03 * SR)));
    }
  }
  // Whole quanta in every call: a call that ends inside a quantum leaves the rest of it for the
  // next call, which would then start half a quantum late.
  const int64_t frames = 3200 * Quantum;
  for (bool serial : {true, false}) {
    SCOPED_TRACE(serial ? "one thread" : "parallel renderer");
    auto c = NewContext(SR);
    Sched::setSerial(*c, serial);
    auto live = std::make_shared<std::atomic<bool>>(false);
    for (int n = 0; n < 3; n++) {
      auto cv = c->CreateConvolver();
      cv->SetBuffer(h);
      Context* cx = c.get();
      auto p = std::make_shared<FnProc>([cx, live, n](std::span<const Port>, std::span<const Port> out, double t) {
        const int64_t f0 = std::llround(t * SR) - cx->FreshFrame();
        for (int ch = 0; ch < out[0].size(); ch++)
          for (int j = 0; j < Quantum; j++) {
            const int64_t f = f0 + j;
            const bool on = live->load(std::memory_order_relaxed) || (f >= 0 && f < int64_t(4 * SR) && (f / 20000) % 2 == 0);
            out[0][ch][j] = on ? 0.3f * Noise(f + 7919 * n, ch) : 0.0f;
          }
      });
      auto src = c->CreateProcessor(p, 0, {2});
      auto pre = c->CreateDelay(0.2);
      pre->DelayTime.SetValue(0.06);
      src->Connect(pre);
      pre->Connect(cv);
      cv->Connect(c->Destination());
    }
    c->Resume();
    std::vector<float> q(2 * 1024);
    c->Render(q.data(), q.size());
    auto exportOnce = [&](int call) {
      c->SetWaitForWork(true);
      const int64_t was = std::llround(c->CurrentTime() * SR);
      c->Rebase(16384);
      while (std::llround(c->CurrentTime() * SR) < 32768) c->Render(q.data(), 2 * Quantum);
      c->Fresh();
      std::vector<float> out(size_t(2 * frames));
      for (int64_t f = 0; f < frames; f += call)
        c->RenderHere(out.data() + 2 * f, size_t(2 * std::min<int64_t>(call, frames - f)));
      c->SetWaitForWork(false);
      c->Rebase(was + frames + 160 * Quantum);
      return out;
    };
    auto playLive = [&](double secs) {
      *live = true;
      std::thread th([&] {
        std::vector<float> b(2 * 512);
        const auto t0 = std::chrono::steady_clock::now();
        for (int64_t f = 0; f < int64_t(secs * SR); f += 512) {
          c->Render(b.data(), b.size());
          std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(1e6 * double(f + 512) / SR)));
        }
      });
      th.join();
      *live = false;
    };
    const auto first = exportOnce(1024);
    auto same = [&](const std::vector<float>& x, const char* when) {
      int64_t at = -1, last = -1;
      for (size_t k = 0; k < x.size(); k++)
        if (std::bit_cast<uint32_t>(x[k]) != std::bit_cast<uint32_t>(first[k])) {
          if (at < 0) at = int64_t(k / 2);
          last = int64_t(k / 2);
        }
      EXPECT_EQ(at, -1) << when << ": frames " << at << " to " << last << " differ";
    };
    same(exportOnce(1024), "right after");
    playLive(2);
    same(exportOnce(1024), "after live play");
    playLive(1);
    same(exportOnce(384), "in calls of 384 frames");
    std::vector<float> other;
    std::thread([&] { other = exportOnce(1024); }).join();
    same(other, "on another thread");
  }
}

TEST(Convolver, OnlyTheLastOfQuickReplacementsIsInstalled) {
  auto c = NewContext(SR);
  auto cv = c->CreateConvolver();
  cv->Normalize = false;
  Source(*c, 1, [](int64_t k, int) { return k == 0 ? 1.0f : 0.0f; })->Connect(cv);
  cv->Connect(c->Destination());
  for (int i = 0; i < 5; i++) cv->SetBuffer(Taps(100, {{i, 1}}));
  cv->SetBuffer(Taps(100, {{50, 1}}));
  c->Resume();
  std::vector<float> out(2 * Quantum);
  for (int i = 0; i < 5000 && !NodesProbe::pending(*cv); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  c->Render(out.data(), out.size());  // takes the newest response over, then renders with it
  ASSERT_NE(NodesProbe::engine(*cv), nullptr);
  for (int k = 0; k < Quantum; k++) EXPECT_NEAR(out[size_t(2 * k)], k == 50 ? 1.0f : 0.0f, 1e-6) << k;
  EXPECT_EQ(cv->Buffer()->Ch[0][50], 1);
}

}  // namespace
}  // namespace wa
