// A song on an offline context with the mixer's hooks, test channel operations and small devices:
// sources (constant, impulse, sine), effects that delay by N and report it, a two-voice instrument.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "base/settings.h"
#include "base/toast.h"
#include "song/fixture.h"
#include "song/hooks.h"
#include "wa/probe.h"

namespace mixtest {

// A source whose every sample comes from a function of the absolute frame.
struct FnProc final : wa::Proc {
  std::function<float(int64_t, int)> fn;
  int chans = 2;
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double time) override {
    int64_t f0 = std::llround(time * (song::ac ? song::ac->SampleRate : 48000));
    for (int c = 0; c < out[0].n; c++)
      for (int i = 0; i < wa::Quantum; i++) out[0][c][i] = fn(f0 + i, c);
  }
};

// What the next instrument of kind "tf-1" plays (read when it is created), and its mono flag.
inline std::function<float(int64_t, int)>& nextFn() {
  static std::function<float(int64_t, int)> f = [](int64_t, int) { return 1.0f; };
  return f;
}
inline bool& nextMono() {
  static bool m = false;
  return m;
}

// The sep masks a two-voice instrument got, in order.
inline std::vector<uint32_t>& seps() {
  static std::vector<uint32_t> s;
  return s;
}

// Voices of the next "tv-2": kick, snare, then "v2", "v3" ...
inline int& voices() {
  static int n = 2;
  return n;
}

inline void registerKinds() {
  using devices::DevDef;
  using devices::Host;
  using devices::Inst;
  devices::registerKind(DevDef{"tf-1", "instrument", "instrument", 900, 600, false, [](Host& h) {
                                 auto p = std::make_shared<FnProc>();
                                 p->fn = nextFn();
                                 auto n = h.ac->CreateProcessor(p, 0, {nextMono() ? 1 : 2});
                                 n->Connect(h.out);
                                 auto i = std::make_shared<Inst>();
                                 i->output = n;
                                 i->notes = std::make_shared<devices::NoteRange>();
                                 return i;
                               }});
  // Delays by "n" frames (preset) and says so; "lat" overrides the reported number.
  devices::registerKind(DevDef{"tl-1", "effect", "latent", 900, 300, false, [](Host& h) {
                                 auto [n, ok] = h.preset->Num("n");
                                 int frames = ok ? int(n) : 0;
                                 auto [l, lok] = h.preset->Num("lat");
                                 int lat = lok ? int(std::clamp(l, -2147483648.0, 2147483647.0)) : frames;
                                 auto d = h.ac->CreateDelay(1);
                                 d->DelayTime.SetValue(frames / h.ac->SampleRate);
                                 auto i = std::make_shared<Inst>();
                                 i->input = d;
                                 i->output = d;
                                 i->latency = [lat] { return lat; };
                                 return i;
                               }});
  devices::registerKind(DevDef{"tln", "note", "latent notes", 900, 300, false, [](Host&) {
                                 auto i = std::make_shared<Inst>();
                                 i->latency = [] { return 999; };
                                 i->setNext = [](devices::InstP) {};
                                 return i;
                               }});
  // Two voices: voice 0 a constant 0.25, voice 1 a constant 0.5; each leaves the main output
  // while its bit of the mask is set.
  devices::registerKind(DevDef{"tv-2", "instrument", "instrument", 900, 600, false, [](Host& h) {
                                 auto i = std::make_shared<Inst>();
                                 auto m = std::make_shared<devices::MultiOut>();
                                 m->names = {"kick", "snare"};
                                 for (int v = 2; v < voices(); v++) m->names.push_back("v" + std::to_string(v));
                                 std::vector<wa::GainP> main, own;
                                 for (int v = 0; v < 2; v++) {
                                   auto p = std::make_shared<FnProc>();
                                   float a = v == 0 ? 0.25f : 0.5f;
                                   p->fn = [a](int64_t, int) { return a; };
                                   auto n = h.ac->CreateProcessor(p, 0, {2});
                                   auto gm = h.ac->CreateGain();
                                   auto go = h.ac->CreateGain();
                                   go->Gain.SetValue(0);
                                   n->Connect(gm);
                                   n->Connect(go);
                                   gm->Connect(h.out);
                                   main.push_back(gm);
                                   own.push_back(go);
                                 }
                                 m->node = [own](int v) -> wa::NodeP { return v >= 0 ? wa::NodeP(own[size_t(v % 2)]) : nullptr; };
                                 m->sep = [main, own](uint32_t mask) {
                                   seps().push_back(mask);
                                   for (int v = 0; v < 2; v++) {
                                     bool alone = mask >> v & 1;
                                     main[size_t(v)]->Gain.SetValue(alone ? 0 : 1);
                                     own[size_t(v)]->Gain.SetValue(1);
                                   }
                                 };
                                 for (auto& g : own) g->Gain.SetValue(1);
                                 i->multi = m;
                                 i->output = main[0];
                                 i->notes = std::make_shared<devices::NoteRange>();
                                 return i;
                               }});
}

// Inserts a channel at the index and builds it, as the channel operations do.
inline void insertTrack(int i, song::TrackP t) {
  i = std::clamp(i, 0, int(song::tracks.size()));
  song::tracks.insert(song::tracks.begin() + i, t);
  song::places.insert(song::places.begin() + i, song::Row{});
  song::heardSrc.resize(song::tracks.size());
  song::buildTrack(*t);
}

inline void deleteChannel(int i) {
  if (i < 0 || size_t(i) >= song::tracks.size()) return;
  song::tracks.erase(song::tracks.begin() + i);
  song::places.erase(song::places.begin() + i);
  song::heardSrc.resize(song::tracks.size());
}

// A built channel at the end of the song.
inline song::TrackP add(const std::string& name, const std::string& dev, std::vector<song::fxSpec> fx = {}) {
  auto t = std::make_shared<song::Track>();
  t->name = name;
  t->dev = dev;
  t->fxSpecs = std::move(fx);
  insertTrack(int(song::tracks.size()), t);
  return t;
}

inline song::fxSpec latent(int n, std::optional<double> lat = std::nullopt) {
  song::fxSpec f;
  f.code = "tl-1";
  f.preset = base::newObj();
  f.preset->Set("n", double(n));
  if (lat) f.preset->Set("lat", *lat);
  return f;
}

inline audio::stripT& strip(const song::TrackP& t) { return *audio::stripOf(t->masterDev.get()); }

// A new song on a new offline context with the mixer's hooks and the test kinds. With the full
// master bus (compressor, analyser, phone check, meter) when asked; otherwise the master gain feeds
// the destination directly, at unity.
inline void startSong(double rate, int64_t frames, bool fullBus) {
    qvtest::resetSong(rate, frames);
    audio::mixReset();
    audio::mixHooks = {};
    audio::mixHooks.insertTrack = insertTrack;
    audio::mixHooks.deleteChannel = deleteChannel;
    audio::mixHooks.selectTrack = [](int i) { song::selTrack = i; };
    base::masterLevel = fullBus ? 0.7 : 1;
    audio::registerMixer();
    qvtest::registerTestKinds();
    registerKinds();
    nextFn() = [](int64_t, int) { return 1.0f; };
    nextMono() = false;
    voices() = 2;
    seps().clear();
    song::startAudio(wa::NewOffline(2, frames, rate));
    if (!fullBus) {
      song::masterGain->Disconnect();
      song::masterGain->Connect(song::ac->Destination());
    }
  }

inline void endSong() {
  audio::mixReset();
  audio::mixHooks = {};
  qvtest::resetSong();
  base::masterLevel = 0.7;
}

struct MixTest : ::testing::Test {
  double rate = 48000;
  int64_t frames = 48000 * 2;
  bool fullBus = false;

  void SetUp() override { start(); }
  void start() { startSong(rate, frames, fullBus); }
  void TearDown() override { endSong(); }
  // Both channels of the whole render.
  wa::BufferP render(int64_t n = -1) {
    if (n < 0) n = frames;
    auto b = wa::CreateBuffer(2, int(n), song::ac->SampleRate);
    song::ac->RenderRange(*b, 0, n);
    return b;
  }
};

}  // namespace mixtest
