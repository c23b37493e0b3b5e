// Scrolling the panel of a plug-in with 8192 parameters: one refill of the tile grid per scroll
// step, against the budget of 1/20 of a 60 Hz frame.
#include <chrono>
#include <cstdio>
#include <memory>

#include "plugins/device.h"
#include "plugins/plugins.h"
#include "ui/ui.h"

namespace {

// Measures panelView::refill on a plug-in device whose back end does no audio work. The struct
// answers info with the 8192 parameters and gives the rest of the interface trivial replies; main
// installs it through the host's factory, opens a device on it, then alternates between moving the
// list's scroll offset and refilling. The mean time per step decides the exit code.
struct many : plugins::plugBack {
  bool activate(double, int) override { return true; }
  void close() override {}
  void deactivate() override {}
  void flush(plugins::plugProc&) override {}
  void guiClose() override {}
  bool guiOpen(const std::string&) override { return false; }
  void guiRequest(int, int) override {}
  void guiResize(int, int) override {}
  bool hasGui() override { return false; }
  std::optional<std::vector<plugins::plugPI>> info() override {
    std::vector<plugins::plugPI> l(8192);
    for (size_t i = 0; i < l.size(); i++) {
      l[i].name = "Parameter " + std::to_string(i);
      // Groups hold 64 parameters, which makes 128 of them: parameter 130 falls in "Group 2" with
      // the value 0.3.
      l[i].module = "Group " + std::to_string(i / 64);
      l[i].v = double(i % 100) / 100;
    }
    return l;
  }
  int latency() override { return 0; }
  bool load(const std::string&) override { return true; }
  bool needTick() override { return false; }
  void offline() override {}
  void onMain() override {}
  void process(plugins::plugProc&, int) override {}
  std::optional<std::string> save() override { return std::string(); }
  void setMain(int, double) override {}
  void stop() override {}
  std::string text(int, double) override { return ""; }
  void tick() override {}
  std::optional<std::vector<double>> values() override { return std::nullopt; }
};

}  // namespace

int main() {
  plugins::hst.pumpTask = false;
  // Has to be in place before plugOpen below. It ignores its arguments, so whatever plug-in is
  // described, the back end is a many.
  plugins::hst.factory = [](const plugins::plugInfo&, plugins::plugHost&, std::string&)
      -> std::unique_ptr<plugins::plugBack> { return std::make_unique<many>(); };
  plugins::plugInfo p;
  p.code = "clap.i:many";
  p.format = "clap";
  p.id = "many";
  p.kind = "instrument";
  devices::Host h;
  h.scale = [] { return 1.0; };
  auto in = plugins::plugDevice(h, p, plugins::plugOpen(p, nullptr).first);
  plugins::panelView* pv = plugins::panelOf(in.get());
  const int steps = 2000;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; i++) {
    // Sweeps from 0 to 24301.3 in steps of 48.7, then jumps back to the top; 2000 steps make four
    // sweeps, so later ones revisit the same offsets.
    pv->list->SY = double(i % 500) * 48.7;
    pv->refill();
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / steps;
  // In milliseconds, about 0.833; a mean exactly on it counts as over.
  double budget = 1000.0 / 60 / 20;
  std::printf("panel of 8192 parameters: %.4f ms a scroll step (budget %.3f ms): %s\n", ms, budget,
              ms < budget ? "ok" : "over");
  // Comes after the last use of pv, which was obtained from this device.
  in->dispose();
  return ms < budget ? 0 : 1;
}
