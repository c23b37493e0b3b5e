// Each dynamics effect alone on 60 s of stereo noise at 48 kHz, as a multiple of real time, and
// 1 s of noise followed by 4 s of silence, whose silent part must not run slower (denormals).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "builtin/dynamics/dynamics.h"
#include "builtin/dynamics/kinds.h"
#include "song/song.h"
#include "wa/wa.h"

namespace {

constexpr double Rate = 48000;

struct Noise final : wa::Proc {
  const std::vector<float>* data;
  int64_t pos = 0, loud = 0;  // frames of noise, then silence
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    // The source is kept cheap (no division a sample), so the times are the device's.
    const int64_t n = int64_t(data->size() / 2);
    const float* d = data->data();
    int64_t at = pos % n;
    for (int i = 0; i < wa::Quantum; i++, pos++) {
      bool on = pos < loud;
      out[0][0][i] = on ? d[at * 2] : 0.f;
      out[0][1][i] = on ? d[at * 2 + 1] : 0.f;
      if (++at == n) at = 0;
    }
  }
};

struct Case {
  std::string name, code, preset;
  bool key = false;
};

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Renders `loud` noise frames then silence up to `frames`; returns the seconds of the loud part
// and of the rest.
std::pair<double, double> run(const Case& k, const std::vector<float>& noise, int64_t frames, int64_t loud) {
  auto ac = wa::NewOffline(2, frames, Rate);
  auto mk = [&](int64_t n) {
    auto p = std::make_shared<Noise>();
    p->data = &noise;
    p->loud = n;
    auto node = ac->CreateProcessor(p, 0, {2});
    node->KeepAlive();
    return node;
  };
  auto keyTrack = std::make_shared<song::Track>();
  keyTrack->name = "key";
  auto keySrc = mk(loud);
  devices::Host h;
  h.ac = ac;
  h.bpm = [] { return 120.0; };
  h.playing = [] { return false; };
  h.beat = [] { return 0.0; };
  h.scale = [] { return 1.0; };
  h.sidechain.list = [&] { return std::vector<devices::scItem>{{keyTrack, "key"}}; };
  h.sidechain.connect = [&](song::Track&, wa::NodeP dst) -> std::function<void()> {
    keySrc->Connect(dst);
    return [] {};
  };
  h.sidechain.alive = [](const song::Track&) { return true; };
  auto [v, ok] = base::parseJSON(k.preset.empty() ? "{}" : k.preset);
  h.preset = v.objP() ? v.objP() : base::newObj();
  static const std::map<std::string, devices::InstP (*)(devices::Host&)> fns = {
      {"xc-1", dyn::xc1Create}, {"xq-1", dyn::xq1Create}, {"xw-1", dyn::xw1Create}, {"xv-4", dyn::xv4Create},
      {"xg-2", dyn::xg2Create}, {"xb-3", dyn::xb3Create}, {"xs-6", dyn::xs6Create}, {"xw-2", dyn::xw2Create}};
  auto in = fns.at(k.code)(h);
  if (in->draw) in->draw();  // lets the press link its remembered key channel
  mk(loud)->Connect(in->input);
  in->output->Connect(ac->Destination());
  auto buf = wa::CreateBuffer(2, int(frames), Rate);
  auto t0 = std::chrono::steady_clock::now();
  ac->RenderRange(*buf, 0, loud);
  double a = seconds(t0);
  auto t1 = std::chrono::steady_clock::now();
  ac->RenderRange(*buf, loud, frames);
  return {a, seconds(t1)};
}

}  // namespace

// With arguments, only the cases whose names start with one of them run (for profiling one).
int main(int argc, char** argv) {
  std::vector<float> noise(size_t(Rate) * 2 * 2);
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (float& x : noise) x = u(g);
  std::string bells = R"({"nodes":[)";
  for (int i = 0; i < 8; i++)
    bells += std::string(i ? "," : "") + R"({"f":)" + std::to_string(60 * (i + 1) * (i + 1)) + R"(,"g":6,"q":2,"shape":"bell"})";
  bells += "]}";
  std::vector<Case> cases = {
      {"xc-1", "xc-1", ""},      {"xw-1", "xw-1", ""},
      {"xq-1 default", "xq-1", ""}, {"xq-1 8 bells", "xq-1", bells},
      {"xb-3 sidechain", "xb-3", R"({"sc":"key"})", true},
      {"xg-2", "xg-2", ""},      {"xs-6", "xs-6", ""},
      {"xv-4", "xv-4", R"({"res":0.9})"}, {"xw-2", "xw-2", ""},
  };
  const int64_t minute = int64_t(60 * Rate);
  std::printf("%-16s %12s %14s\n", "case", "x real time", "silence/noise");
  bool slow = false;
  for (auto& k : cases) {
    bool pick = argc < 2;
    for (int i = 1; i < argc; i++) pick |= k.name.rfind(argv[i], 0) == 0;
    if (!pick) continue;
    auto [a, b] = run(k, noise, minute, minute);
    double x = 60 / (a + b);
    // 1 s of noise, 4 s of silence: compare the speed of the silent part with the noisy one.
    // These parts last milliseconds, so one preemption on a busy machine can halve either: the
    // fastest of three runs stands for each.
    double n1 = 1e9, s4 = 1e9;
    for (int r = 0; r < 3; r++) {
      auto [a1, b4] = run(k, noise, int64_t(5 * Rate), int64_t(Rate));
      n1 = std::min(n1, a1);
      s4 = std::min(s4, b4);
    }
    double ratio = (4 / s4) / (1 / n1);
    std::printf("%-16s %11.0fx %13.2fx%s\n", k.name.c_str(), x, ratio, x < 200 || ratio < 0.9 ? "  SLOW" : "");
    slow |= x < 200 || ratio < 0.9;
  }
  return slow ? 1 : 0;
}
