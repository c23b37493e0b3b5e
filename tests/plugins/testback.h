// An in-process plug-in for the tests: a back-end made of plain fields and functions that records
// what the host asks of it, and a factory that hands it to `plugOpen`.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/host.h"

namespace qvtest {

struct fnBack : plugins::plugBack {
  std::vector<plugins::plugPI> params;
  std::vector<double> vals;  // what `values` answers (the parameters' v when empty)
  bool activateOK = true, infoAnswers = true, valuesAnswers = true;
  bool gui = false, guiOK = true, wantTick = false;
  int lat = 0;
  std::string stateBytes = "state-0";
  bool saveFails = false, saveThrows = false, loadOK = true;
  std::string loaded;
  int why_ = 0;
  std::string relaunchErr;
  // Counters of calls.
  int activates = 0, deactivates = 0, closes = 0, stops = 0, flushes = 0, infos = 0, valueCalls = 0, ticks = 0,
      guiCloses = 0, onMains = 0, offlines = 0;
  // Counts closes where the test can still read it after the host let the back-end go.
  std::shared_ptr<int> closedTo;
  std::vector<std::pair<int, double>> setMains;
  std::vector<std::pair<int, int>> guiRequests;
  // The audio: out = in * gain; the events of each processed block are kept (audio side).
  float gain = 0.5f;
  std::atomic<int> blocks{0};
  std::function<void(plugins::plugProc&, int)> onProcess;
  // Called as a state save or load begins (its thread's call), with "save" or "load".
  std::function<void(const char*)> gate;

  bool activate(double, int) override {
    activates++;
    return activateOK;
  }
  void close() override {
    closes++;
    if (closedTo) ++*closedTo;
  }
  void deactivate() override { deactivates++; }
  void flush(plugins::plugProc& p) override {
    flushes++;
    p.takeParams();
  }
  void guiClose() override { guiCloses++; }
  bool guiOpen(const std::string&) override { return guiOK; }
  void guiRequest(int w, int h) override { guiRequests.push_back({w, h}); }
  void guiResize(int, int) override {}
  bool hasGui() override { return gui; }
  std::optional<std::vector<plugins::plugPI>> info() override {
    infos++;
    if (!infoAnswers) return std::nullopt;
    return params;
  }
  int latency() override { return lat; }
  bool load(const std::string& b) override {
    if (gate) gate("load");
    loaded = b;
    if (loadOK) stateBytes = b;
    return loadOK;
  }
  bool needTick() override { return wantTick; }
  void offline() override { offlines++; }
  void onMain() override { onMains++; }
  void process(plugins::plugProc& p, int n) override {
    if (onProcess) {
      onProcess(p, n);
    } else {
      for (int i = 0; i < 2 * plugins::quantum; i++) p.out[i] = p.in[i] * gain;
    }
    blocks.fetch_add(1);
  }
  std::optional<std::string> save() override {
    if (gate) gate("save");
    if (saveThrows) throw std::runtime_error("save broke");
    if (saveFails) return std::nullopt;
    return stateBytes;
  }
  void setMain(int i, double v) override { setMains.push_back({i, v}); }
  void stop() override { stops++; }
  std::string text(int i, double v) override { return "  V" + std::to_string(i) + "=" + std::to_string(int(v * 100)) + " "; }
  void tick() override { ticks++; }
  std::optional<std::vector<double>> values() override {
    valueCalls++;
    if (!valuesAnswers) return std::nullopt;
    if (!vals.empty()) return vals;
    std::vector<double> r;
    for (auto& p : params) r.push_back(p.v);
    return r;
  }
  std::string relaunch() override { return relaunchErr; }
  int why() override { return why_; }
};

// A parameter list of n continuous parameters named "p1".."pn".
inline std::vector<plugins::plugPI> someParams(int n) {
  std::vector<plugins::plugPI> r;
  for (int i = 0; i < n; i++) {
    plugins::plugPI p;
    p.name = "P" + std::to_string(i + 1);
    p.v = 0.5;
    p.def = 0.25;
    r.push_back(p);
  }
  return r;
}

// The factory hands out the next prepared back-end (or fails when none is left); `made` keeps a
// pointer to each one handed out.
struct testFactory {
  // Devices of a live channel open their plug-ins on threads of their own, at once.
  std::mutex mu;
  std::vector<std::unique_ptr<fnBack>> next;
  std::vector<fnBack*> made;
  std::string err;
  std::function<void()> during;  // runs inside the open, on the plug-in main thread
  std::function<std::unique_ptr<fnBack>()> mk;  // used when next is empty
  void install() {
    plugins::hst.factory = [this](const plugins::plugInfo&, plugins::plugHost&, std::string& e)
        -> std::unique_ptr<plugins::plugBack> {
      if (during) during();
      std::lock_guard<std::mutex> g(mu);
      std::unique_ptr<fnBack> b;
      if (!next.empty()) {
        b = std::move(next.front());
        next.erase(next.begin());
      } else if (mk) {
        b = mk();
      }
      if (!b) {
        e = err;
        return nullptr;
      }
      made.push_back(b.get());
      return b;
    };
  }
};

}  // namespace qvtest
