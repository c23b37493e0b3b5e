// Dropouts of the real output under load: a jack server with its dummy driver, the program's own
// jack output on it, a song-sized graph, the main thread painting a dense frame every 16 ms and
// another process keeping the processors busy. Prints jack's xrun count, the output's own
// dropout count and the slowest render callback as a share of the period.
//
// Usage: bench_audio_dropout [--seconds S] [--frames N] [--channels C] [--busy P] [--no-rt] [--serial]
//   --seconds S   how long to play (default 60)
//   --frames N    the server's period in frames (default 128)
//   --channels C  channels of the graph (default 64)
//   --busy P      spinning threads of the other process (default: one per processor)
//   --no-rt       run the server without real-time scheduling
//   --serial      render the graph on the output's thread alone (no parallel regions)
//   --no-drain    the main thread paints but does not drain the graph's queues
//   --no-edits    the main thread does not edit the graph while it plays (by default it moves a
//                 channel's level every frame and moves a meter tap to another channel every
//                 eighth frame, a structural edit the render side takes up through its queue)
// Target at 128 frames: 0 xruns, 0 dropouts, slowest callback under 50% of the period.
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/backend.h"
#include "base/json.h"
#include "base/settings.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "wa/wa.h"

extern char** environ;

namespace {

using clk = std::chrono::steady_clock;
constexpr double SR = 48000;

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; i++) {
    int st;
    if (waitpid(pid, &st, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The other process: spinning threads at normal priority until it is stopped.
pid_t busyProcess(int threads) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<std::thread> ts;
  for (int i = 0; i < threads; i++)
    ts.emplace_back([] {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    });
  for (auto& t : ts) t.join();
  _exit(0);
}

// A channel as the song builds it: a source through a biquad, a compressor, a stereo panner and a
// gain into the master bus (gain, the bus compressor at -14 dB and ratio 3, the meter's analyser).
void buildSong(wa::Context& c, int channels, std::vector<wa::NodeP>& keep, std::vector<wa::GainP>& levels) {
  auto master = c.CreateGain();
  master->Gain.SetValue(0.05);
  auto busComp = c.CreateDynamicsCompressor();
  busComp->Threshold.SetValue(-14);
  busComp->Ratio.SetValue(3);
  auto meter = c.CreateAnalyser();
  master->Connect(busComp);
  busComp->Connect(meter);
  meter->Connect(c.Destination());
  keep.insert(keep.end(), {master, busComp, meter});
  auto loop = wa::CreateBuffer(2, int(SR / 2), SR);
  for (int ch = 0; ch < 2; ch++)
    for (size_t i = 0; i < loop->Ch[size_t(ch)].size(); i++)
      loop->Ch[size_t(ch)][i] = float(std::sin(0.01 * double(i) * (ch + 1)) * std::exp(-double(i) / 6000));
  for (int i = 0; i < channels; i++) {
    wa::NodeP src;
    if (i % 2 == 0) {
      auto o = c.CreateOscillator();
      o->SetType(i % 4 == 0 ? "sawtooth" : "square");
      o->Frequency.SetValue(55 * std::pow(2.0, (i % 36) / 12.0));
      o->Start();
      src = o;
    } else {
      auto b = c.CreateBufferSource();
      b->SetBuffer(loop);
      b->SetLoop(true);
      b->Start();
      src = b;
    }
    auto f = c.CreateBiquadFilter();
    f->Frequency.SetValue(300 + 60 * i);
    f->Q.SetValue(2);
    auto comp = c.CreateDynamicsCompressor();
    auto pan = c.CreateStereoPanner();
    pan->Pan.SetValue(std::sin(i));
    auto g = c.CreateGain();
    g->Gain.SetValue(0.5);
    src->Connect(f);
    f->Connect(comp);
    comp->Connect(pan);
    pan->Connect(g);
    g->Connect(master);
    keep.insert(keep.end(), {src, f, comp, pan, g});
    levels.push_back(g);
  }
}

// A mixer page of 64 strips: plates, faders, meters, labels and a curve each.
void paintFrame(ui::Ctx& c, int frame) {
  c.beginSize(1440, 900);
  c.FillStyle = ui::pal[17];
  c.FillRect(0, 0, 1440, 900);
  const ui::Font label{false, 10, 0, false}, value{true, 10, 0, true};
  for (int s = 0; s < 64; s++) {
    const double x = (s % 32) * 45.0, y = (s / 32) * 450.0;
    c.plate("pane", x + 1, y + 1, 43, 448, 6);
    for (int k = 0; k < 24; k++) {
      const bool lit = k < (frame + s * 7) % 24;
      c.box(ui::pal[size_t(lit ? (k > 20 ? 3 : 1) : 10)], "", x + 6, y + 420 - 12 * k, 12, 9, 2);
      c.box(ui::pal[size_t(lit ? 2 : 10)], "", x + 24, y + 420 - 12 * k, 12, 9, 2);
    }
    c.box(ui::pal[13], ui::pal[5], x + 8, y + 120 + (frame + s) % 200, 28, 14, 4);
    std::vector<ui::pt> curve;
    for (int k = 0; k < 16; k++) curve.push_back({x + 4 + 2.3 * k, y + 60 + 10 * std::sin(0.4 * k + frame * 0.1 + s)});
    c.LineWidth = 1;
    c.strokePoly(curve, false, ui::pal[0]);
    c.drawText("ch " + std::to_string(s + 1), label, ui::pal[5], "center", x + 22, y + 16);
    c.drawText(std::to_string(-((frame + s) % 60)) + ".0", value, ui::pal[9], "center", x + 22, y + 32);
  }
  c.flush();
}

void quiet(const char*) {}
void toStderr(const char* m) { std::fprintf(stderr, "jack: %s\n", m); }

std::atomic<int64_t> xruns{0};
int onXrun(void*) {
  xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  int frames = 128, channels = 64, busy = int(std::thread::hardware_concurrency());
  bool rt = true, drain = true, edits = true, serial = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
    if (a == "--seconds") seconds = next();
    else if (a == "--frames") frames = int(next());
    else if (a == "--channels") channels = int(next());
    else if (a == "--busy") busy = int(next());
    else if (a == "--no-rt") rt = false;
    else if (a == "--no-drain") drain = false;
    else if (a == "--no-edits") edits = false;
    else if (a == "--serial") serial = true;
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--frames N] [--channels C] [--busy P] [--no-rt] [--serial] [--no-drain] [--no-edits]\n", argv[0]);
      return 2;
    }
  }
  const std::string name = "qvbench" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  const std::string log = "/tmp/" + name + ".log";
  pid_t server = spawn({"jackd", rt ? "-R" : "-r", "-n", name, "-d", "dummy", "-r", "48000", "-p",
                        std::to_string(frames), "-C", "0", "-P", "2"},
                       log);
  if (server <= 0) {
    std::fprintf(stderr, "jackd could not be started\n");
    return 1;
  }
  jack_client_t* watch = nullptr;
  jack_set_error_function(quiet);  // the server is not up at the first tries
  for (int i = 0; i < 1000 && !watch; i++) {
    jack_status_t st;
    watch = jack_client_open("xrunwatch", JackNoStartServer, &st);
    if (!watch) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!watch) {
    std::fprintf(stderr, "the jack server did not start (see %s)\n", log.c_str());
    stopChild(server);
    return 1;
  }
  jack_set_error_function(toStderr);
  jack_set_xrun_callback(watch, onXrun, nullptr);
  jack_activate(watch);

  auto ctx = wa::NewContext(SR);
  std::vector<wa::NodeP> keep;
  std::vector<wa::GainP> levels;
  buildSong(*ctx, channels, keep, levels);
  if (serial) wa::Sched::setSerial(*ctx, true);
  ctx->Resume();
  base::settings = base::newObj();
  base::settings->Set("outDevice", "default");
  base::settings->Set("driver", "jack:default");
  base::settings->Set("buffer", double(frames));
  audio::outSetCtx(ctx);
  audio::outStart();
  if (audio::outNow.driver != "jack") {
    std::fprintf(stderr, "the jack output did not open: %s\n", audio::outNow.note.c_str());
    stopChild(server);
    return 1;
  }
  std::string fontErr = ui::loadFonts();
  std::unique_ptr<ui::Ctx> page;
  if (fontErr.empty()) {
    ui::uiKit.skin = "rack";
    ui::uiKit.theme("nord", 1);
    page = ui::newCtx();
  } else {
    std::printf("no fonts (%s): the main thread does not paint\n", fontErr.c_str());
  }
  // A second to settle (the first plan, the workers' start), then the measured run.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t load = busyProcess(busy);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xruns.store(0);
  const int64_t drops0 = audio::outDrops.load();
  const uint64_t late0 = ctx->LateQuanta();
  audio::outSlowest.store(0);
  double paintWorst = 0;
  int frame = 0;
  wa::AnalyserP tap;
  const auto t0 = clk::now();
  auto next = t0;
  bool died = false;
  while (clk::now() - t0 < std::chrono::duration<double>(seconds)) {
    next += std::chrono::milliseconds(16);
    const auto p0 = clk::now();
    if (page) paintFrame(*page, frame);
    if (edits && !levels.empty()) {
      auto& g = levels[size_t(frame) % levels.size()];
      g->Gain.SetTargetAtTime(0.4 + 0.1 * std::sin(frame), ctx->CurrentTime(), 0.02);
      if (frame % 8 == 0) {
        // A meter tap moves, as the mixer's taps follow the strips shown.
        static int tapOwner;
        ctx->Drop(&tapOwner);
        ctx->ForgetOwner(&tapOwner);
        if (tap) tap->Disconnect();
        ctx->Begin(&tapOwner);
        tap = ctx->CreateAnalyser();
        ctx->End();
        g->Connect(tap);
      }
    }
    frame++;
    if (drain) ctx->Drain();
    paintWorst = std::max(paintWorst, std::chrono::duration<double, std::milli>(clk::now() - p0).count());
    if (audio::outCur && audio::outCur->dead && audio::outCur->dead()) {
      died = true;
      break;
    }
    std::this_thread::sleep_until(next);
  }
  const double played = std::chrono::duration<double>(clk::now() - t0).count();
  const int64_t drops = audio::outDrops.load() - drops0;
  // Render calls that found the graph's lock taken and waited: none may, while an output plays.
  const uint64_t late = ctx->LateQuanta() - late0;
  const double worstMs = double(audio::outSlowest.load()) * 1e-6;
  const double budgetMs = 1000.0 * frames / SR;
  stopChild(load);
  const std::string line = audio::outLine();
  audio::outCur->close();
  audio::outCur = nullptr;
  jack_deactivate(watch);
  jack_client_close(watch);
  stopChild(server);
  std::printf("jack dummy %d frames at 48000 Hz (%s), %d channels, %.0f s, %d busy threads, %d frames painted%s%s\n",
              frames, rt ? "real-time server" : "server without real-time", channels, played, busy, frame,
              drain ? "" : ", queues not drained", edits ? "" : ", no edits");
  if (serial) std::printf("rendered serially\n");
  std::printf("output: %s\n", line.c_str());
  if (died) std::printf("the jack server died during the run\n");
  std::printf("xruns %lld  dropouts %lld  slowest callback %.3f ms = %.1f%% of %.3f ms  slowest frame %.1f ms"
              "  late quanta %llu\n",
              (long long)xruns.load(), (long long)drops, worstMs, 100 * worstMs / budgetMs, budgetMs, paintWorst,
              (unsigned long long)late);
  return died ? 1 : 0;
}
