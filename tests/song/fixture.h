// A fresh song on an offline context for every test, and small devices registered like any kind.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace qvtest {

// One call of an instrument's trigger.
struct Hit {
  double p, v, t, d;
};

// Everything the global song holds, back to a new song; a new offline context with the master bus.
inline void resetSong(double rate = 48000, int64_t frames = 48000 * 4) {
  using namespace song;
  if (isPlaying) stop();
  hooks = {};
  devices::hooks = {};
  grooveReset();
  sng = {};
  tport = {};
  tline = {};
  chanSt = {};
  sigVersion++;
  startAudio(wa::NewOffline(2, frames, rate));
  // The channel tests measure what reaches the master bus, so the bus's compressor and analyser
  // (which change levels and delay the sound) are left out of their renders.
  song::masterGain->Disconnect();
  song::masterGain->Connect(song::ac->Destination());
}

// A channel in the song (not built), with its empty arrangement row.
inline song::TrackP addTrack(const std::string& name, const std::string& dev = "") {
  auto t = std::make_shared<song::Track>();
  t->name = name;
  t->dev = dev;
  song::tracks.push_back(t);
  song::places.emplace_back();
  song::heardSrc.resize(song::tracks.size());
  return t;
}

inline song::ClipP clipOfLen(double q, std::vector<song::Note> notes = {}) {
  auto c = std::make_shared<song::Clip>();
  c->q = q;
  c->notes = std::move(notes);
  return c;
}

inline song::Note note(double t, double d, double n = 60, double v = 0.8) {
  song::Note x;
  x.t = t;
  x.d = d;
  x.n = n;
  x.v = v;
  return x;
}

// ---- test devices ----

// An instrument that records every trigger into `hits`.
inline std::vector<Hit>& hits() {
  static std::vector<Hit> h;
  return h;
}

// Three kinds: "tr-1" an instrument that records its triggers, "te-1" a pass-through effect (one
// gain node as input and output), "tn-1" a note device that passes notes on a semitone up.
inline void registerTestKinds() {
  using devices::DevDef;
  using devices::Host;
  using devices::Inst;
  devices::registerKind(DevDef{"tr-1", "instrument", "instrument", 900, 600, false, [](Host&) {
                                 auto i = std::make_shared<Inst>();
                                 i->trigger = [](double p, double v, double t, double d) { hits().push_back({p, v, t, d}); };
                                 i->notes = std::make_shared<devices::NoteRange>();
                                 return i;
                               }});
  devices::registerKind(DevDef{"te-1", "effect", "pass", 900, 300, false, [](Host& h) {
                                 auto i = std::make_shared<Inst>();
                                 auto g = h.ac->CreateGain();
                                 i->input = g;
                                 i->output = g;
                                 return i;
                               }});
  devices::registerKind(DevDef{"tn-1", "note", "notes", 900, 300, false, [](Host&) {
                                 auto i = std::make_shared<Inst>();
                                 auto next = std::make_shared<devices::InstP>();
                                 i->setNext = [next](devices::InstP n) { *next = std::move(n); };
                                 i->trigger = [next](double p, double v, double t, double d) {
                                   if (*next && (*next)->trigger) (*next)->trigger(p + 1, v, t, d);
                                 };
                                 return i;
                               }});
}

// A constant 1.0 on both channels from its processor: a source whose level shows the path.
struct DcProc : wa::Proc {
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    for (int c = 0; c < out[0].n; c++)
      for (int i = 0; i < wa::Quantum; i++) out[0][c][i] = 1.0f;
  }
};

inline void registerDc() {
  devices::registerKind(devices::DevDef{"td-1", "instrument", "instrument", 900, 600, false, [](devices::Host& h) {
                                          auto i = std::make_shared<devices::Inst>();
                                          auto p = h.ac->CreateProcessor(std::make_shared<DcProc>(), 0, {2});
                                          p->Connect(h.out);
                                          i->output = p;
                                          return i;
                                        }});
}

// Renders the offline context from frame `from` for n frames and returns the left channel.
inline std::vector<float> renderLeft(int64_t from, int64_t n) {
  auto b = wa::CreateBuffer(2, int(from + n), song::ac->SampleRate);
  song::ac->RenderRange(*b, from, from + n);
  return std::vector<float>(b->Ch[0].begin() + from, b->Ch[0].end());
}

struct SongTest : ::testing::Test {
  void SetUp() override {
    resetSong();
    registerTestKinds();
    hits().clear();
  }
  void TearDown() override { resetSong(); }
};

}  // namespace qvtest
