// Saved settings of a plug-in device, from arbitrary JSON text: the placeholder keeps them and
// gives them back; the live device (an in-process back-end) takes what it knows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/json.h"
#include "plugins/device.h"
#include "plugins/plugins.h"

namespace {

// An in-process back-end that renders nothing and has no window; its fixed answers leave the saved
// settings as the varying input.
struct quiet : plugins::plugBack {
  bool activate(double, int) override { return true; }
  void close() override {}
  void deactivate() override {}
  void flush(plugins::plugProc& p) override { p.takeParams(); }
  void guiClose() override {}
  bool guiOpen(const std::string&) override { return false; }
  void guiRequest(int, int) override {}
  void guiResize(int, int) override {}
  bool hasGui() override { return false; }
  std::optional<std::vector<plugins::plugPI>> info() override {
    std::vector<plugins::plugPI> l(3);
    // Three differing parameters: a keeps the defaults, b has 3 steps and c has flags set.
    l[0].name = "a";
    l[1].name = "b";
    l[1].steps = 3;
    l[2].name = "c";
    l[2].flags = 2;
    return l;
  }
  int latency() override { return 0; }
  // The length decides the outcome, so both are reachable: an empty or two-byte state loads, a
  // one-byte state is refused.
  bool load(const std::string& b) override { return b.size() % 2 == 0; }
  bool needTick() override { return false; }
  void offline() override {}
  void onMain() override {}
  void process(plugins::plugProc&, int) override {}
  std::optional<std::string> save() override { return std::string("s"); }
  void setMain(int, double) override {}
  void stop() override {}
  std::string text(int, double) override { return ""; }
  void tick() override {}
  // One value for each of the three parameters info() lists.
  std::optional<std::vector<double>> values() override { return std::vector<double>{0.1, 0.2, 0.3}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static devices::Host h;
  static devices::InstP live, hold;
  // Both devices are built on the first run and kept, so each input is applied over what earlier
  // inputs left. The factory is set before plugOpen, so that opening can get the quiet back-end.
  if (!live) {
    plugins::hst.pumpTask = false;
    plugins::hst.factory = [](const plugins::plugInfo&, plugins::plugHost&, std::string&)
        -> std::unique_ptr<plugins::plugBack> { return std::make_unique<quiet>(); };
    plugins::plugInfo p;
    p.code = "clap.e:f";
    p.format = "clap";
    p.id = "f";
    p.kind = "effect";
    live = plugins::plugDevice(h, p, plugins::plugOpen(p, nullptr).first);
    hold = plugins::plugMissing(h, p, "gone");
  }
  auto [v, ok] = base::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.obj()) return 0;
  live->setParams(*v.obj());
  hold->setParams(*v.obj());
  // What the placeholder returns must survive being set again with the same JSON text. The live
  // device's settings are read without a comparison.
  auto back = hold->getParams();
  hold->setParams(*back);
  if (base::toJSON(base::Value(hold->getParams())) != base::toJSON(base::Value(back))) __builtin_trap();
  live->getParams();
  return 0;
}
