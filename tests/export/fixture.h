// A song of built-in nodes on a real-time or offline context, a temporary target folder, and
// drivers that run an export the way the page painter and the main tick would.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/mixer.h"
#include "base/platform.h"
#include "devices/devices.h"
#include "export/export.h"
#include "export/internal.h"
#include "export/kinds.h"
#include "media/codec.h"
#include "media/export.h"
#include "song/fixture.h"
#include "song/project.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace xtest {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder; removed by the test's tear-down.
// Runs a program found on PATH; whether it ended with status 0, and its output.
inline std::string tool(const std::vector<std::string>& argv, bool& ran) {
  std::vector<std::string> a = argv;
  a[0] = base::findProgram(argv[0]);
  auto [ok, out] = base::runOutput(a);
  ran = ok;
  return out;
}

inline std::string freshDir(const std::string& tag) {
  std::string t = (fs::temp_directory_path() / ("qv-export-" + tag + "-XXXXXX")).string();
  char* d = mkdtemp(t.data());
  return d ? d : "";
}

// Every name in the folder, hidden ones included.
inline std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

inline std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// ---- devices of built-in nodes ----

using xkinds::noise;

// "xo-t": per note an oscillator (saw, or square for odd pitches) through its own envelope gain,
// into one low-pass biquad and a compressor, mono out. "xb-t": per note a looped buffer of
// noise through an envelope, stereo. "xf-t": a band-pass biquad effect. "xr-t": a convolver
// effect with a 6 s stereo response.
inline void registerNodeKinds() {
  using devices::DevDef;
  using devices::Host;
  using devices::Inst;
  devices::registerKind(DevDef{"xo-t", "instrument", "osc", 900, 600, false, [](Host& h) {
    wa::Context* c = h.ac.get();
    auto lp = c->CreateBiquadFilter();
    lp->Frequency.SetValue(1800);
    auto comp = c->CreateDynamicsCompressor();
    comp->Threshold.SetValue(-20);
    lp->Connect(comp);
    comp->Connect(h.out);
    auto i = std::make_shared<Inst>();
    i->output = comp;
    i->notes = std::make_shared<devices::NoteRange>();
    i->trigger = [c, lp](double p, double v, double t, double d) {
      auto o = c->CreateOscillator();
      o->SetType(int(p) % 2 ? "square" : "sawtooth");
      o->Frequency.SetValue(440 * std::pow(2.0, (p - 69) / 12));
      auto g = c->CreateGain();
      g->Gain.SetValue(0);
      g->Gain.SetValueAtTime(0.3 * v, t);
      g->Gain.SetTargetAtTime(0, t + d, 0.02);
      o->Connect(g);
      g->Connect(lp);
      o->Start(t);
      o->Stop(t + d + 0.2);
    };
    return i;
  }});
  devices::registerKind(DevDef{"xb-t", "instrument", "buf", 900, 600, false, [](Host& h) {
    wa::Context* c = h.ac.get();
    auto buf = wa::CreateBuffer(2, 4800, c->SampleRate);
    uint32_t s = 7;
    for (auto& ch : buf->Ch)
      for (auto& x : ch) x = 0.5f * noise(s);
    auto out = c->CreateGain();
    out->Connect(h.out);
    auto i = std::make_shared<Inst>();
    i->output = out;
    i->notes = std::make_shared<devices::NoteRange>();
    i->trigger = [c, buf, out](double p, double v, double t, double d) {
      auto src = c->CreateBufferSource();
      src->SetBuffer(buf);
      src->SetLoop(true);
      src->PlaybackRate.SetValue(std::pow(2.0, (p - 60) / 12));
      auto g = c->CreateGain();
      g->Gain.SetValue(0);
      g->Gain.SetValueAtTime(0.4 * v, t);
      g->Gain.SetValueAtTime(0, t + d);
      src->Connect(g);
      g->Connect(out);
      src->Start(t);
      src->Stop(t + d + 0.01);
    };
    return i;
  }});
  devices::registerKind(DevDef{"xf-t", "effect", "band", 900, 300, false, [](Host& h) {
    auto b = h.ac->CreateBiquadFilter();
    b->SetType("bandpass");
    b->Frequency.SetValue(900);
    auto i = std::make_shared<Inst>();
    i->input = b;
    i->output = b;
    return i;
  }});
  xkinds::registerRoom("xr-t", 6, 3);
}

// ---- the song ----

// Resets the song onto the context, with the master bus whole (compressor and analyser in).
inline void resetOn(wa::ContextP ctx) {
  qvtest::resetSong(ctx->SampleRate, 48000);
  song::pdcTotal = 0;
  song::startAudio(std::move(ctx));
  song::projectName = "demo";
  song::loopA = 0;
  song::loopB = 1;
  exporter::ex = {};
  exporter::hooks = {};
}

struct SongShape {
  bool convolver = false;  // a return with the 6 s convolver, fed by two channels' sends
  int pdc = 0;             // delay compensation total in frames, on channel 2
  int channels = 3;
};

inline song::ClipP pattern(int seed, double q = 4) {
  auto c = qvtest::clipOfLen(q);
  for (int i = 0; i < int(q * 2); i++) c->notes.push_back(qvtest::note(i * 0.5, 0.3, 48 + (i * seed) % 17, 0.6 + 0.05 * (i % 5)));
  return c;
}

// Channels of the node devices, each with a clip placed on bars 0 and 1 (one per arrangement row).
inline void buildSong(const SongShape& s) {
  registerNodeKinds();
  const char* inst[] = {"xo-t", "xb-t", "xo-t", "xb-t"};
  for (int k = 0; k < s.channels; k++) {
    auto t = qvtest::addTrack(k == 0 ? "lead  vox" : "ch " + std::to_string(k + 1), inst[k % 4]);
    if (k == 1) t->fxSpecs.push_back({"xf-t", nullptr, nullptr, ""});
    song::buildTrack(*t);
    t->slots[0] = pattern(k + 3);
    song::place(k, 0, 0);
    song::place(k, 0, 1);
  }
  if (s.convolver) {
    auto r = qvtest::addTrack("room", "");
    r->fxSpecs.push_back({"xr-t", nullptr, nullptr, ""});
    song::buildTrack(*r);
    for (int k = 0; k < 2 && k < s.channels; k++) {
      auto& snd = song::tracks[size_t(k)]->send[0];
      snd->Gain.SetValue(0.5);
      snd->Connect(r->in);
    }
  }
  if (s.pdc > 0) {
    // Every other channel's instrument reports the latency: channel 2, the one without, waits the
    // whole total, as the delay compensation sets it (an export takes the latencies anew).
    for (size_t k = 0; k < song::tracks.size() && k < size_t(s.channels); k++)
      if (k != 1 && song::tracks[k]->instDev && song::tracks[k]->instDev->inst)
        song::tracks[k]->instDev->inst->latency = [n = s.pdc] { return n; };
    audio::pdcSync();
  }
}

// ---- driving an export ----

// Runs the export to its end as the painter and the main tick would: a pump step per frame while
// the pump is installed, then the 100 ms poll on an advancing pinned clock while the writer works.
inline double advanced = 0;  // ms the driver moved the pinned clock on
inline void finishExport(int maxFrames = 200000) {
  for (int i = 0; i < maxFrames && media::exporting; i++) {
    if (exporter::ex.pump) {
      exporter::ex.pump();
    } else {
      ui::fixedNow += 100;
      advanced += 100;
      ui::runTimers();
      if (media::exporting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (song::ac) song::ac->Drain();
  }
}

// A stand-in output device: renders the real-time context through the output callback nonstop,
// as fast as it can, until stopped.
struct FakeOutput {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0};
  std::thread th;
  explicit FakeOutput(wa::ContextP ctx) {
    audio::outSetCtx(ctx);
    th = std::thread([this] {
      std::vector<float> buf(2 * 256);
      while (!stop.load()) {
        audio::outRender(buf.data(), buf.size());
        calls++;
      }
    });
  }
  ~FakeOutput() {
    stop = true;
    th.join();
  }
};

// The captures of the current export options rendered on the song's (offline) context, with the
// file name each would get.
inline std::vector<std::pair<std::string, std::vector<std::vector<float>>>> offlineCaptures() {
  std::vector<std::pair<std::string, std::vector<std::vector<float>>>> out;
  for (auto& t : xkinds::renderOffline())
    out.push_back({exporter::fileNameOf(t.name, exporter::ex.fmt), {t.tap->L, t.tap->R}});
  return out;
}

// A test with a song on a fresh real-time context, a target folder of its own and a pinned clock;
// whatever export is left running is stopped at the end.
struct ExportTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = freshDir("test");
    start(48000);
    ui::fixedNow = 5000;
  }
  void start(double rate) {
    resetOn(wa::NewContext(rate));
    exporter::hooks.folder = [this] { return dir; };
  }
  void TearDown() override {
    if (media::exporting) {
      exporter::ex.cancel = true;
      finishExport();
    }
    qvtest::resetSong();
    ui::fixedNow = -1;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace xtest
