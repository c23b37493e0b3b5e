// MIDI output at a heavy load: 16 channel tees and 4 "ru-1" each playing 32nds with bends between
// keys at 300 bpm, MIDI clock going out to two ports, into the fake port layer on one core. The
// song's time runs on a fake clock with the output stamp kept fresh every 128 frames, as the
// output callback would; the scheduler is passed after every step as its thread would wake.
// Prints the multiple of real time (at least 100 wanted) and the messages sent.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/settings.h"
#include "builtin/midi/midi_out.h"
#include "midi/midi.h"
#include "song/fixture.h"

using clk = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const double secs = argc > 1 ? std::atof(argv[1]) : 120;
  qvtest::resetSong();
  base::settings = base::defaults();
  base::syncSET();
  midi::midiReset();
  int64_t clock = 1'000'000'000'000;
  midi::out.clock = [&] { return clock; };
  auto p = std::make_unique<midi::FakePorts>();
  midi::FakePorts* fp = p.get();
  fp->clock = [&] { return clock; };
  for (int i = 0; i < 8; i++) fp->outs.push_back("synth " + std::to_string(i));
  fp->outs.push_back("drums");
  fp->outs.push_back("sync box");
  midi::usePorts(std::move(p));
  midi::initMidiOut();
  {
    auto l = std::make_shared<base::List>();
    l->push_back(base::Value("drums"));
    l->push_back(base::Value("sync box"));
    base::settings->Set("clockOut", base::Value(l));
    base::syncSET();
    midi::clockSync();
  }
  song::bpm = song::baseBpm = 300;
  song::songMode = true;

  // The 16 tees, two channels to a port, each wrapping a silent instrument.
  std::vector<song::TrackP> tracks;
  std::vector<devices::InstP> voices;
  std::vector<midi::moTeeP> tees;  // the strips keep their tee records; the wrappers hold them weakly
  for (int i = 0; i < 16; i++) {
    auto t = std::make_shared<song::Track>();
    t->inst = std::make_shared<devices::Inst>();
    t->inst->trigger = [](double, double, double, double) {};
    auto c = std::make_shared<midi::moTeeCfg>();
    c->ac = song::ac;
    c->port = "synth " + std::to_string(i / 2);
    c->ch = i % 16;
    voices.push_back(midi::teeWrap(c, *t));
    tees.push_back(c);
    tracks.push_back(t);
  }
  // The four "ru-1", on the last ports.
  std::vector<devices::Host> hosts(4);
  for (int i = 0; i < 4; i++) {
    hosts[size_t(i)].ac = song::ac;
    hosts[size_t(i)].scale = [] { return 1.0; };
    hosts[size_t(i)].name = "ru " + std::to_string(i);
    auto in = midiout::xm1Create(hosts[size_t(i)]);
    auto o = base::newObj();
    o->Set("port", base::Value("synth " + std::to_string(4 + i)));
    o->Set("ch", base::Value(double(10 + i)));
    in->setParams(*o);
    voices.push_back(in);
  }

  const double sd = 15.0 / 300;  // a 16th
  const int steps = int(secs / sd);
  size_t sent = 0;
  std::map<std::string, size_t> perPort;
  const auto t0 = clk::now();
  for (int k = 0; k < steps; k++) {
    const double t = 0.5 + k * sd;
    // The output stamp of the block playing now, every 128 frames of 48 kHz.
    for (double s = t - sd; s < t; s += 128.0 / 48000) audio::outStampSet(clock + int64_t((s - (t - sd)) * 1e9), s);
    song::globalStep = k;
    song::arrBar = k / 16;
    song::stepInBar = k % 16;
    midi::clockStep(t);
    for (size_t v = 0; v < voices.size(); v++)
      for (int j = 0; j < 2; j++) {
        const double pitch = 40 + double((k * 7 + int(v) * 5 + j * 3) % 36) + 0.25 * double((k + int(v) + j) % 4);
        voices[v]->trigger(pitch, 0.5 + 0.4 * double((k + j) % 3) / 2, t + j * sd / 2, sd / 2 * 0.8);
      }
    clock += int64_t(sd * 1e9);
    midi::moPass(clock);
    for (auto& m : fp->take()) {
      sent++;
      perPort[m.port]++;
    }
  }
  const double took = std::chrono::duration<double>(clk::now() - t0).count();
  const double played = steps * sd;
  std::printf("midi out: %.0f s of 16 tees, 4 ru-1 and clock out in %.3f s: %.0fx real time, %zu messages\n", played,
              took, played / took, sent);
  for (auto& [port, n] : perPort) std::printf("  %s: %zu\n", port.c_str(), n);
  for (auto& v : voices)
    if (v->dispose) v->dispose();
  for (auto& h : hosts)
    for (auto id : h.timers) ui::clearInterval(id);
  midi::midiReset();
  return played / took >= 100 ? 0 : 1;
}
