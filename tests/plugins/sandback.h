// Plug-ins of a test format ("test") for the sandbox tests, run in a host child or in-process:
// the plug-in id picks what it does. "gain" makes a sound from its input, its notes, its gain
// parameter and the tempo, so a block's events and transport show in every sample; the others
// fail the way real plug-ins do.
//
//   gain          the working plug-in
//   crash:N       aborts in process after N blocks
//   hang:N        never returns from process after N blocks
//   lathang       never returns from latency after the first time (the open's)
//   hangstart     never returns from its activation
//   exitopen      the process ends while opening
//   refuse        refuses to open, with a text
//   nan:N         gives NaN and infinity after N blocks
//   crashload     aborts when a state is loaded
//   slow:MS       takes MS milliseconds a block and reports each block's event count (value 99)
//                 and the sum of its event offsets (value 98)
//   outs          reports its gain as a value of its own every block
//   crashhang:N   aborts in process after N blocks, leaving the file QV_SAND_MARK names; once
//                 that file is there, never returns from its activation
//   savehang      never returns from a state save while the file QV_SAND_MARK names is there
//   loadhang      never returns from a state load
//   guihang       has an editor and never returns from opening it
//   throws        fails its latency and its state save with an exception
#pragma once
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "plugins/host.h"

namespace qvtest {

struct sandBack : plugins::plugBack {
  plugins::plugHost* h = nullptr;
  std::string mode;
  int after = 0;
  double gain = 0.5, mix = 0.25;
  int key = -1;
  double vel = 0;
  int64_t blocks = 0;
  bool active = false;
  int latCalls = 0;

  static void hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  static std::string mark() {
    const char* m = std::getenv("QV_SAND_MARK");
    return m ? m : "";
  }

  bool activate(double, int) override {
    if (mode == "hangstart") hang();
    if (mode == "crashhang" && !mark().empty() && ::access(mark().c_str(), F_OK) == 0) hang();
    active = true;
    return true;
  }
  void close() override {}
  void deactivate() override { active = false; }
  void flush(plugins::plugProc& p) override {
    p.takeParams();
    for (int i = 0; i < p.nb; i++) apply(p.blk[i]);
    p.nb = 0;
  }
  void guiClose() override {}
  bool guiOpen(const std::string&) override {
    if (mode == "guihang") hang();
    return false;
  }
  void guiRequest(int, int) override {}
  void guiResize(int, int) override {}
  bool hasGui() override { return mode == "gain" || mode == "guihang"; }
  std::optional<std::vector<plugins::plugPI>> info() override {
    plugins::plugPI g, m;
    g.name = "Gain";
    g.v = gain;
    g.def = 0.5;
    m.name = "Mix";
    m.module = "Out";
    m.v = mix;
    m.def = 0.25;
    m.steps = 4;
    m.flags = 8;
    return std::vector<plugins::plugPI>{g, m};
  }
  int latency() override {
    if (mode == "throws") throw std::runtime_error("the latency broke");
    if (mode == "lathang" && latCalls++ > 0) {
      std::fprintf(stderr, "latency hangs\n");
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 64;
  }
  bool load(const std::string& b) override {
    if (mode == "crashload") std::abort();
    if (mode == "loadhang") hang();
    if (b.rfind("gain=", 0) != 0) return false;
    gain = std::atof(b.c_str() + 5);
    return true;
  }
  bool needTick() override { return false; }
  void offline() override {}
  void onMain() override {}
  void apply(const plugins::plugEv& e) {
    if (e.kind == 3 && e.pi == 0) gain = e.val;
    if (e.kind == 3 && e.pi == 1) mix = e.val;
    if (e.kind == 1) {
      key = e.key;
      vel = e.vel;
    }
    if (e.kind == 2 && e.key == key) key = -1;
  }
  void process(plugins::plugProc& p, int n) override {
    if (blocks >= after && (mode == "crash" || mode == "hang" || mode == "crashhang")) {
      if (mode == "crashhang" && !mark().empty())
        if (FILE* f = std::fopen(mark().c_str(), "w")) std::fclose(f);
      if (mode == "crash" || mode == "crashhang") std::abort();
      if (mode == "hang")
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    blocks++;
    if (mode == "slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      int sum = 0;
      for (int i = 0; i < p.nb; i++) sum += p.blk[i].off;
      p.outParam(99, p.nb);
      p.outParam(98, sum);
    }
    int k = 0;
    for (int i = 0; i < n; i++) {
      while (k < p.nb && p.blk[k].off <= i) apply(p.blk[k++]);
      float tone = key < 0 ? 0.f : float(vel) * float((p.steady + i) % (key + 8)) / float(key + 8);
      float tempo = float(p.tr.bpm / 120.0);
      for (int c = 0; c < 2; c++)
        p.out[c * plugins::quantum + i] = p.in[c * plugins::quantum + i] * float(gain) + tone * tempo;
    }
    while (k < p.nb) apply(p.blk[k++]);
    if (mode == "nan" && blocks > after) {
      p.out[0] = NAN;
      p.out[1] = INFINITY;
      p.out[plugins::quantum] = -INFINITY;
    }
    if (mode == "outs") p.outParam(0, gain);
    if (mode == "chatty") chat(4096);
  }
  // Prints as a plug-in may, to both outputs.
  static void chat(size_t n) {
    std::string line(99, 'x');
    line += '\n';
    for (size_t at = 0; at < n; at += line.size()) {
      std::fputs(line.c_str(), stderr);
      std::fputs(line.c_str(), stdout);
    }
    std::fflush(stdout);
  }
  std::optional<std::string> save() override {
    if (mode == "throws") throw std::runtime_error("the save broke");
    if (mode == "savehang" && !mark().empty() && ::access(mark().c_str(), F_OK) == 0) hang();
    return "gain=" + std::to_string(gain);
  }
  void setMain(int i, double v) override {
    if (i == 0) gain = v;
  }
  void stop() override {}
  std::string text(int i, double v) override { return (i == 0 ? "g " : "m ") + std::to_string(int(v * 100)); }
  void tick() override {}
  std::optional<std::vector<double>> values() override { return std::vector<double>{gain, mix}; }
};

// The test format's opener (in the child through hst.formats, in-process through hst.factory).
inline std::unique_ptr<plugins::plugBack> sandOpen(const plugins::plugInfo& info, plugins::plugHost& h,
                                                   std::string& err) {
  std::string id = info.id, mode = id;
  int after = 0;
  if (size_t c = id.find(':'); c != std::string::npos) {
    mode = id.substr(0, c);
    after = std::atoi(id.c_str() + c + 1);
  }
  if (mode == "exitopen") _exit(3);
  if (mode == "chatty") sandBack::chat(4u << 20);
  if (mode == "refuse") {
    err = "no such plugin here";
    return nullptr;
  }
  auto b = std::make_unique<sandBack>();
  b->h = &h;
  b->mode = mode;
  b->after = after;
  return b;
}

inline plugins::plugInfo sandInfo(const std::string& id, const std::string& kind = "effect") {
  plugins::plugInfo p;
  p.format = "test";
  p.id = id;
  p.name = "Sand " + id;
  p.kind = kind;
  p.path = "/nowhere/" + id;
  p.code = "test." + std::string(kind == "instrument" ? "i" : "e") + ":" + id;
  return p;
}

}  // namespace qvtest
