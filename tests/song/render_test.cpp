// End to end: a launched clip through the transport, the note path, a small instrument and the
// channel's audio path, rendered offline; the onsets in the audio fall on the scheduled step times.
#include <array>
#include <functional>
#include <cmath>

#include "song/fixture.h"
#include "song/groove.h"

using namespace song;
using namespace qvtest;

namespace {

// A sine voice per note, keyed sample-accurately to the note's start and end.
struct SineMsg {
  double at, end, pitch, vel;
};

class SineProc final : public wa::Proc {
 public:
  explicit SineProc(double rate) : sr(rate) { q.reserve(256); }

  // Audio side: the message joins the time-ordered queue (dropped when the queue is full).
  void send(const SineMsg& m) { qPushRT(q, m, [](const SineMsg& x) { return x.at; }); }

  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double time) override {
    const int64_t f0 = std::llround(time * sr);
    size_t due = 0;
    while (due < q.size() && frameOf(q[due].at) < f0 + wa::Quantum) {
      const SineMsg& m = q[due++];
      for (auto& v : voices)
        if (!v.on || v.end <= f0) {
          v = {true, std::max(frameOf(m.at), f0), frameOf(m.end), 440 * std::pow(2.0, (m.pitch - 69) / 12),
               0.5 * m.vel};
          break;
        }
    }
    q.erase(q.begin(), q.begin() + long(due));
    for (int i = 0; i < wa::Quantum; i++) {
      const int64_t f = f0 + i;
      double s = 0;
      for (auto& v : voices)
        if (v.on && f >= v.start && f < v.end) s += v.amp * std::cos(2 * M_PI * v.freq * double(f - v.start) / sr);
      for (int c = 0; c < out[0].n; c++) out[0][c][i] = float(s);
    }
  }

 private:
  struct Voice {
    bool on = false;
    int64_t start = 0, end = 0;
    double freq = 0, amp = 0;
  };
  int64_t frameOf(double t) const { return int64_t(std::ceil(t * sr - 1e-9)); }
  double sr;
  std::vector<SineMsg> q;
  std::array<Voice, 16> voices{};
};

void registerSine() {
  devices::registerKind(devices::DevDef{"ts-1", "instrument", "instrument", 900, 600, false, [](devices::Host& h) {
                                          auto proc = std::make_shared<SineProc>(h.ac->SampleRate);
                                          auto node = h.ac->CreateProcessor(proc, 0, {2});
                                          node->Connect(h.out);
                                          auto i = std::make_shared<devices::Inst>();
                                          i->output = node;
                                          i->notes = std::make_shared<devices::NoteRange>();
                                          wa::Context* ctx = h.ac.get();
                                          i->trigger = [proc, ctx](double p, double v, double t, double d) {
                                            SineMsg m{t, t + d, p, v};
                                            ctx->Send([proc, m] { proc->send(m); });
                                          };
                                          return i;
                                        }});
}

// Sample indices where sound starts after at least `gap` silent samples.
std::vector<int64_t> onsets(const std::vector<float>& s, int gap = 64) {
  std::vector<int64_t> out;
  int quiet = gap;
  for (size_t i = 0; i < s.size(); i++) {
    bool loud = std::fabs(s[i]) > 1e-4f;
    if (loud && quiet >= gap) out.push_back(int64_t(i));
    quiet = std::fabs(s[i]) < 1e-6f ? quiet + 1 : 0;
  }
  return out;
}

// A channel of the sine voice playing a one-bar clip of sixteenths (pitches 60..64, velocity 0.9)
// shaped by `edit`, launched half a second into an offline render of `frames`: the rendered
// buffer and the audio clock at the launch.
std::pair<wa::BufferP, double> playSixteenths(double rate, int64_t frames, const std::function<void(Clip&)>& edit) {
  auto t = addTrack("sine", "ts-1");
  buildTrack(*t);
  auto c = clipOfLen(4);
  for (int i = 0; i < 16; i++) c->notes.push_back(note(i * 0.25, 0.125, 60 + i % 5, 0.9));
  if (edit) edit(*c);
  t->slots[0] = c;
  auto buf = wa::CreateBuffer(2, int(frames), rate);
  int64_t at = 0;
  auto render = [&](int64_t until) {
    for (; at < until; at += 1024) {
      ac->RenderRange(*buf, at, at + 1024);
      tick();
    }
  };
  render(int64_t(0.5 * rate) / 1024 * 1024);  // the clock is not at zero when the clip launches
  const double clock = acNow();
  launch(0, 0);
  render(frames);
  return {buf, clock};
}

struct RenderCase {
  double rate, swing;
};
std::ostream& operator<<(std::ostream& o, const RenderCase& c) { return o << c.rate << " Hz, swing " << c.swing; }

class OnsetTest : public ::testing::TestWithParam<RenderCase> {
 protected:
  void TearDown() override { resetSong(); }
};

TEST_P(OnsetTest, NoteOnsetsFallOnTheStepTimes) {
  const auto [rate, sw] = GetParam();
  const int64_t frames = int64_t(rate * 3.5) / 1024 * 1024;
  resetSong(rate, frames);
  registerSine();
  swing = sw;
  auto [buf, clock] = playSixteenths(rate, frames, nullptr);
  ASSERT_GT(clock, 0.4);

  const double step = 15 / 140.0;
  std::vector<double> want;
  for (int k = 0;; k++) {
    double tk = clock + 0.06 + k * step + (k % 2 ? 0.33 * sw * step : 0);
    if (tk > double(frames) / rate - 0.1) break;
    want.push_back(tk);
  }
  auto got = onsets(buf->Ch[0]);
  ASSERT_GE(got.size(), want.size());
  ASSERT_GT(want.size(), 20u);
  for (size_t k = 0; k < want.size(); k++)
    EXPECT_LE(std::fabs(double(got[k]) / rate - want[k]), 1 / rate) << "step " << k << " at " << rate << " Hz";
  // The first note sounds at full level: the path from the instrument to the destination is whole.
  EXPECT_NEAR(buf->Ch[0][size_t(got[0])], 0.5 * 0.9 * 0.7, 1e-4);
}

TEST(GrooveRender, OnsetsAndLevelsMoveByTheGrooveButNeverFarAheadOfTheStep) {
  // The clip's groove through the note player at 140 bpm: each note sounds at its step time T plus
  // S * timing amount * t[i] (S the sixteenth's length), never before T - 0.06 s, at its
  // velocity scaled by 1 + velocity amount * (v[i] - 1).
  struct Case {
    const char* id;
    double ta, va;
  };
  const Case cases[] = {{"drunk", 1, 1}, {"sw16-62", 0.5, 1}, {"mine", 1, 0.5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    const double rate = 48000;
    const int64_t frames = int64_t(rate * 3.5) / 1024 * 1024;
    resetSong(rate, frames);
    registerSine();
    swing = 0;
    // A groove of the user's: step 0 a whole step early (held at 0.06 s ahead), the rest moved a
    // little either way.
    grooveT mine{"mine", "mine", std::vector<double>(16, 0.0), std::vector<double>(16, 1.0), true};
    for (int i = 1; i < 16; i++) {
      mine.t[size_t(i)] = (i % 3 - 1) * 0.15;
      mine.v[size_t(i)] = 0.4 + 0.05 * i;
    }
    mine.t[0] = -1;
    groovePool.push_back(mine);
    grooveByID["mine"] = groovePool.size() - 1;
    const grooveT& g = groovePool[grooveByID.at(k.id)];

    auto [buf, clock] = playSixteenths(rate, frames, [&](Clip& c) { c.gv = {k.id, k.ta, k.va}; });

    const double S = 15 / 140.0;
    auto got = onsets(buf->Ch[0]);
    size_t n = 0;
    for (int s = 0;; s++) {
      const double T = clock + 0.06 + s * S;
      if (T > double(frames) / rate - 0.2) break;
      const size_t i = size_t(s % 16) % g.t.size();
      const double want = std::max(T - 0.06, T + S * k.ta * g.t[i]);
      const double vel = std::clamp((1 + k.va * (g.v[i] - 1)) * 0.9, 0.01, 1.0);
      ASSERT_LT(size_t(s), got.size());
      EXPECT_LE(std::fabs(double(got[size_t(s)]) / rate - want), 1 / rate) << "step " << s;
      EXPECT_NEAR(buf->Ch[0][size_t(got[size_t(s)])], 0.5 * vel * 0.7, 1e-4) << "step " << s;
      n++;
    }
    EXPECT_GT(n, 20u);
    resetSong();
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, OnsetTest,
                         ::testing::Values(RenderCase{48000, 0.2}, RenderCase{44100, 0.5}, RenderCase{96000, 0}));

}  // namespace
