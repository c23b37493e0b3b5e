// A fresh song, fresh settings and MIDI on a fake port layer with a clock the test moves.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "media/export.h"
#include "midi/callbacks.h"
#include "midi/midi.h"
#include "song/fixture.h"

namespace qvtest {

struct MidiFix : ::testing::Test {
  midi::FakePorts* fp = nullptr;
  int64_t clock = 1'000'000'000'000;

  void SetUp() override {
    resetSong();
    base::settings = base::defaults();
    base::syncSET();
    midi::midiReset();
    midi::hooks = {};
    midi::out.clock = [this] { return clock; };
    auto p = std::make_unique<midi::FakePorts>();
    fp = p.get();
    fp->clock = [this] { return clock; };
    midi::usePorts(std::move(p));
    endCallbacks(clock);
    audio::outNow = {};
    media::exporting = false;
    ui::fixedNow = -1;
  }
  void TearDown() override {
    base::drainMain();
    midi::midiReset();
    midi::out.clock = nullptr;
    media::exporting = false;
    ui::fixedNow = -1;
  }
  // Outputs "a" and "b", output started.
  void outputs(std::vector<std::string> names = {"a", "b"}) {
    fp->outs = std::move(names);
    midi::initMidiOut();
  }
  void setting(const std::string& k, base::Value v) {
    base::settings->Set(k, std::move(v));
    base::syncSET();
    midi::clockSync();
  }
  // Moves the clock and lets the scheduler send what is due.
  void advance(double secs) {
    clock += int64_t(secs * 1e9);
    midi::moPass(clock);
  }
  // What was sent since the last call, as hex texts ("90 3c 64").
  std::vector<std::string> sent() {
    std::vector<std::string> r;
    for (auto& s : fp->take()) r.push_back(hex(s.b));
    return r;
  }
  std::vector<midi::FakePorts::Sent> sentFull() { return fp->take(); }
  static std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size() && i < 8; i++) {
      std::snprintf(t, sizeof t, "%02x", b[i]);
      s += (i ? " " : "") + std::string(t);
    }
    return s;
  }
  // The queued messages' offsets from now in ms and bytes.
  std::vector<std::pair<double, std::string>> queued() {
    std::lock_guard<std::mutex> l(midi::out.mu);
    std::vector<std::pair<double, std::string>> r;
    for (auto& e : midi::out.q)
      r.push_back({double(e.wall - clock) / 1e6, hex(std::vector<uint8_t>(e.b.begin(), e.b.begin() + e.n))});
    return r;
  }
};

}  // namespace qvtest
