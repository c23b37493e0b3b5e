// A fresh start leaves nothing of live play behind, for every built-in kind: a device that played
// live (notes struck and held, a bend, its panel asked to draw, the output pulling the sound) and
// then starts fresh renders what a device of the same kind and settings that never played renders
// from its fresh start, sample for sample; a note device hands on the same notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "base/random.h"
#include "devices/contract.h"
#include "devices/devices.h"
#include "shell/wire.h"
#include "song/song.h"
#include "wa/context.h"

namespace {

constexpr double Rate = 48000;
constexpr int64_t FreshAt = 48000 * 90;  // the frame every render starts fresh on

// A note a note device handed on, its time from the fresh start.
struct handed {
  double n, vel, at, dur;
  char how;  // 't' trigger, 'o' on, 'f' off
  bool operator==(const handed&) const = default;
};

double noise(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return double((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
}

// Bursts of a decaying saw chord every quarter second, with a soft noise bed: what the effects
// are fed, the same in every run.
wa::BufferP feed(double secs) {
  const int n = int(secs * Rate);
  auto b = wa::CreateBuffer(2, n, Rate);
  uint64_t s = 99;
  for (int i = 0; i < n; i++) {
    const double t = double(i) / Rate, u = std::fmod(t, 0.25);
    const int k = int(t / 0.25);
    const double f = 110 * std::pow(2.0, double((k * 5) % 12) / 12);
    double x = 0;
    for (double m : {1.0, 1.26, 1.5}) x += 2 * std::fmod(f * m * t, 1.0) - 1;
    x *= 0.2 * std::exp(-u * 14) * (k % 4 == 3 ? 0.3 : 1);
    const double w = 2 * noise(s) - 1;
    b->Ch[0][size_t(i)] = float(x + 0.01 * w);
    b->Ch[1][size_t(i)] = float(0.8 * x - 0.01 * w);
  }
  return b;
}

struct Rig {
  wa::ContextP ac = wa::NewContext(Rate);
  devices::Host h;
  devices::InstP in;
  wa::GainP chIn;
  std::shared_ptr<devices::Inst> next;
  std::vector<handed> notes;
  double t0 = 0;
  bool fresh = false;
  wa::BufferP fed;
  std::vector<float> heard;

  explicit Rig(const devices::DevDefP& kind) {
    ac->Resume();
    chIn = ac->CreateGain();
    chIn->Connect(ac->Destination());
    h.ac = ac;
    if (kind->kind == "instrument") h.out = chIn;
    h.name = "ch";
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.sig = [] { return song::Sig{}; };
    h.playing = [] { return true; };
    h.beat = [this] { return (ac->CurrentTime() - t0) * 2; };
    h.beatHeld = [] { return false; };
    h.clip = [] { return song::ClipP(); };
    h.edited = [] {};
    h.keep = [] {};
    h.pitched = [] { return true; };
    h.edo = [] { return 12; };
    h.multiOn = [] { return false; };
    h.multiSet = [](bool) {};
    h.menu = [](const std::vector<std::string>&, double, double, std::function<void(int)>) {};
    h.exprTo = [] { return devices::InstP(); };
    h.addClip = [](song::ClipP) { return false; };
    h.press = [] { return 0.0; };
    h.sends = [] { return std::array<bool, 2>{}; };
    // The same draws at the making of both devices: only what playing did tells them apart.
    base::rndSeed(7);
    ac->Begin(&h);
    in = kind->create(h);
    ac->End();
    if (!in) return;
    if (in->output && kind->kind != "instrument") in->output->Connect(ac->Destination());
    next = std::make_shared<devices::Inst>();
    next->trigger = [this](double n, double v, double at, double d) { notes.push_back({n, v, at - t0, d, 't'}); };
    next->noteOn = [this](double n, double v) { notes.push_back({n, v, ac->CurrentTime() - t0, 0, 'o'}); };
    next->noteOff = [this](double n) { notes.push_back({n, 0, ac->CurrentTime() - t0, 0, 'f'}); };
    if (in->setNext) in->setNext(next);
    if (in->settle) in->settle();
  }

  // secs of sound, as the output pulls it live or as an export renders it after its fresh start;
  // the page's settle (and, live, its drawing) between the steps of output.
  void run(double secs, bool live) {
    std::vector<float> b(2 * 6 * wa::Quantum);
    for (int64_t f = 0; f < int64_t(secs * Rate); f += 6 * wa::Quantum) {
      if (live) {
        ac->Render(b.data(), b.size());
      } else {
        ac->RenderHere(b.data(), b.size());
        heard.insert(heard.end(), b.begin(), b.end());
      }
      ac->Drain();
      if (live && in->draw) in->draw();
      if (in->settle) in->settle();
    }
  }

  void feedFrom(double at) {
    if (!in->input) return;
    auto s = ac->CreateBufferSource();
    s->SetBuffer(fed ? fed : (fed = feed(6)));
    s->Connect(in->input);
    s->Start(at);
  }

  // Notes over two bars from `at`: a melody with chords; the named notes of a drum grid each
  // struck in turn instead.
  void tune(double at, int shift) {
    if (!in->trigger) return;
    if (in->notes && !in->notes->names.empty()) {
      for (int i = 0; i < 24; i++) {
        const int n = in->notes->lo + (i * 5 + shift) % std::max(1, in->notes->hi - in->notes->lo + 1);
        in->trigger(n, 0.5 + 0.02 * (i % 9), at + 0.125 * i, 0.1);
      }
      return;
    }
    for (int i = 0; i < 16; i++) in->trigger(48 + (i * 7 + shift) % 26, 0.45 + 0.03 * (i % 8), at + 0.25 * i, 0.2);
    for (int b = 0; b < 4; b++)
      for (int k : {0, 4, 7}) in->trigger(55 + b + k + shift % 5, 0.6, at + b, 0.75);
  }

  // Live play: the tune, two keys held through a bend, the effects fed, the output pulling; then
  // the keys let go and the bend back at rest, as a stop leaves things, while tails still sound.
  // Live play: the tune, two keys held through a bend, the effects fed, every number of the
  // settings moved (as automation moves them) and put back, the output pulling; then the keys let
  // go and the bend back at rest, as a stop leaves things, while tails still sound and what
  // glides to the settings is still on its way back.
  void playLive(double secs) {
    const double now = ac->CurrentTime();
    base::ObjP was = in->getParams ? in->getParams() : nullptr;
    feedFrom(now);
    tune(now + 0.02, 3);
    if (in->noteOn) in->noteOn(60, 0.7), in->noteOn(67, 0.6);
    run(secs / 2, true);
    if (in->bend) in->bend(2);
    if (was && in->setParams) {
      auto moved = base::newObj();
      for (const auto& kv : was->kv)
        if (const double* v = kv.V.num()) moved->kv.push_back({kv.K, *v == 0 ? 0.5 : *v * 0.6});
      in->setParams(*moved);
    }
    run(secs / 2, true);
    if (in->noteOff) in->noteOff(60), in->noteOff(67);
    if (in->bend) in->bend(0);
    if (was && in->setParams) in->setParams(*was);
    run(0.05, true);
  }

  // What an export does before it renders: the clock at one frame, the device and the graph fresh.
  void startFresh(uint64_t seed) {
    ac->Do(nullptr);
    ac->Rebase(FreshAt);
    ac->SetWaitForWork(true);
    if (in->settle) in->settle();
    ac->Do(nullptr);
    if (in->fresh) in->fresh(seed);
    ac->Fresh();
    t0 = ac->CurrentTime();
    notes.clear();
  }

  void render(double secs) {
    const double at = ac->CurrentTime() + 0.06;
    feedFrom(at);
    tune(at, 0);
    if (in->noteOn) in->noteOn(62, 0.6);
    run(secs / 2, false);
    if (in->noteOff) in->noteOff(62);
    run(secs / 2, false);
  }

  ~Rig() {
    if (in && in->dispose) in->dispose();
  }

};

// Where two renders part: empty when they are the same bits.
std::string parting(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return "lengths differ";
  size_t first = a.size(), n = 0;
  float worst = 0;
  for (size_t k = 0; k < a.size(); k++)
    if (std::bit_cast<uint32_t>(a[k]) != std::bit_cast<uint32_t>(b[k])) {
      if (first == a.size()) first = k;
      n++;
      worst = std::max(worst, std::fabs(a[k] - b[k]));
    }
  if (!n) return "";
  return "from frame " + std::to_string(first / 2) + ", " + std::to_string(n) + " samples, by up to " +
         std::to_string(worst);
}

struct FreshKinds : ::testing::Test {
  static void SetUpTestSuite() {
    devices::registerAll();
    shell::registerFamilies();
  }
};

TEST_F(FreshKinds, LivePlayLeavesNothingInAFreshStart) {
  int sounded = 0;
  for (const auto& kind : devices::devDefs) {
    SCOPED_TRACE(kind->code);
    const uint64_t seed = 0x5eed0000 + std::hash<std::string>{}(kind->code);
    Rig played(kind), still(kind);
    if (!played.in || !still.in) continue;
    still.run(0.1, true);
    played.playLive(3);
    played.startFresh(seed);
    still.startFresh(seed);
    played.render(4);
    still.render(4);
    EXPECT_EQ(parting(played.heard, still.heard), "");
    EXPECT_TRUE(played.notes == still.notes) << played.notes.size() << " notes against " << still.notes.size();
    float peak = 0;
    for (float x : still.heard) peak = std::max(peak, std::fabs(x));
    sounded += peak > 1e-3f || !still.notes.empty();
  }
  // Not a comparison of silences.
  EXPECT_GT(sounded, int(devices::devDefs.size()) / 2);
}

}  // namespace
