// A fresh song on an offline context at 120 bpm for the recording tests, and the recorder's own
// state back to its start.
#pragma once
#include "base/settings.h"
#include "edit/edit.h"
#include "media/export.h"
#include "record/recording.h"
#include "song/fixture.h"

namespace qvtest {

struct RecTest : ::testing::Test {
  static constexpr double Rate = 48000;
  wa::BufferP buf;
  int64_t at = 0;
  int64_t frames = 0;

  void SetUp() override { fresh(int64_t(Rate * 20)); }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    record::hooks = {};
    record::audIn = {};
    base::mirror.metro = false;
    base::mirror.countIn = 0;
    resetSong();
  }
  void fresh(int64_t n, double rate = Rate) {
    resetSong(rate, n);
    registerTestKinds();
    hits().clear();
    song::bpm = song::baseBpm = 120;
    song::punchB = -1;
    song::heardHas = false;
    song::heardLog.clear();
    song::pdcTotal = 0;
    record::st = {};
    record::hooks = {};
    base::mirror.metro = false;
    base::mirror.countIn = 0;
    base::mirror.clipEdo = 12;
    edit::edSt = {};
    media::exporting = false;
    // The transport's recording calls, as the shell fills them.
    song::hooks.countIn = record::countIn;
    song::hooks.metroStep = record::metroStep;
    song::hooks.metroStop = record::metroStop;
    song::hooks.audRecStep = record::audRecStep;
    song::hooks.audRecEnd = record::audRecEnd;
    song::hooks.recGrowStep = record::recGrowStep;
    song::hooks.recEnd = record::recEnd;
    song::hooks.recPhase = record::recPhase;
    song::hooks.recPhaseHeld = record::recPhaseHeld;
    frames = n;
    at = 0;
    buf = wa::CreateBuffer(2, int(n), rate);
  }
  // Renders and ticks in 1024-frame blocks, popping the heard steps as the painter does. The
  // context renders whole quanta, so every range starts on a quantum's first frame.
  void run(double secs) {
    int64_t end = at + int64_t(secs * song::ac->SampleRate);
    end = std::min(frames, (end + wa::Quantum - 1) / wa::Quantum * wa::Quantum);
    while (at < end) {
      int64_t to = std::min(end, at + 1024);
      song::ac->RenderRange(*buf, at, to);
      at = to;
      song::hearUpTo(song::acNow());
      song::tick();
    }
  }
  song::TrackP chan(const std::string& name, const std::string& dev = "tr-1") {
    auto t = addTrack(name, dev);
    buildTrack(*t);
    t->slots.resize(8);
    return t;
  }
};

}  // namespace qvtest
