// A host for the dynamics effects on an offline context, with a fake sidechain of key channels
// whose compensating tap is a plain connection.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "builtin/dynamics/dynamics.h"
#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "song/song.h"
#include "wa/wa.h"

namespace dyntest {

struct Feed final : wa::Proc {
  std::function<float(int64_t, int)> fn;
  int64_t pos = 0;
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    for (int i = 0; i < wa::Quantum; i++, pos++)
      for (int c = 0; c < out[0].n; c++) out[0][c][i] = fn(pos, c);
  }
};

struct Rig {
  wa::ContextP ac;
  devices::Host h;
  std::vector<std::shared_ptr<song::Track>> keys;  // channels that can feed a sidechain
  std::vector<wa::NodeP> keySrc;
  int hooked = 0;
  wa::BufferP buf;
  int64_t at = 0;

  explicit Rig(double rate = 48000, int64_t frames = 48000 * 4) {
    ac = wa::NewOffline(2, frames, rate);
    buf = wa::CreateBuffer(2, int(frames), rate);
    h.ac = ac;
    // Sidechain links look after themselves only on the song's own context (a render's copy of a
    // device binds its key itself), so the rig's context stands for it.
    song::ac = ac;
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.playing = [] { return false; };
    h.beat = [] { return 0.0; };
    h.sidechain.list = [this] {
      std::vector<devices::scItem> l;
      for (auto& t : keys) l.push_back({t, t->name});
      return l;
    };
    h.sidechain.connect = [this](song::Track& t, wa::NodeP dst) -> std::function<void()> {
      for (size_t i = 0; i < keys.size(); i++)
        if (keys[i].get() == &t) {
          auto src = keySrc[i];
          src->Connect(dst);
          hooked++;
          return [this, src, dst] {
            src->Disconnect(dst);
            hooked--;
          };
        }
      return {};
    };
    h.sidechain.alive = [this](const song::Track& t) {
      for (auto& k : keys)
        if (k.get() == &t) return true;
      return false;
    };
  }
  // A key channel of the given name playing fn.
  std::shared_ptr<song::Track> key(const std::string& name, std::function<float(int64_t, int)> fn, int64_t id = 0) {
    auto t = std::make_shared<song::Track>();
    t->name = name;
    t->id = id;
    keys.push_back(t);
    keySrc.push_back(source(std::move(fn)));
    return t;
  }
  wa::ProcessorP source(std::function<float(int64_t, int)> fn, int ch = 2) {
    auto f = std::make_shared<Feed>();
    f->fn = std::move(fn);
    auto n = ac->CreateProcessor(f, 0, {ch});
    n->KeepAlive();
    return n;
  }
  devices::InstP make(const std::string& code, base::ObjP preset = nullptr) {
    h.preset = preset ? preset : base::newObj();
    static const std::map<std::string, devices::InstP (*)(devices::Host&)> fns = {
        {"xc-1", dyn::xc1Create}, {"xq-1", dyn::xq1Create}, {"xw-1", dyn::xw1Create}, {"xv-4", dyn::xv4Create},
        {"xg-2", dyn::xg2Create}, {"xb-3", dyn::xb3Create}, {"xs-6", dyn::xs6Create}, {"xw-2", dyn::xw2Create}};
    return fns.at(code)(h);
  }
  // Plays fn into the device and the device into the destination.
  void play(const devices::InstP& in, std::function<float(int64_t, int)> fn) {
    source(std::move(fn))->Connect(in->input);
    in->output->Connect(ac->Destination());
  }
  // Renders the next n frames into buf.
  void render(int64_t n) {
    ac->RenderRange(*buf, at, at + n);
    at += n;
  }
  float peak(int64_t from, int64_t to) const {
    float m = 0;
    for (int c = 0; c < 2; c++)
      for (int64_t i = from; i < to; i++) m = std::max(m, std::abs(buf->Ch[size_t(c)][size_t(i)]));
    return m;
  }
  bool finite(int64_t from, int64_t to) const {
    for (int c = 0; c < 2; c++)
      for (int64_t i = from; i < to; i++)
        if (!std::isfinite(buf->Ch[size_t(c)][size_t(i)])) return false;
    return true;
  }
};

inline base::ObjP parse(const std::string& s) {
  auto [v, ok] = base::parseJSON(s);
  EXPECT_TRUE(ok) << s;
  return v.objP() ? v.objP() : base::newObj();
}

inline std::vector<std::string> keysOf(const base::Obj& o) {
  std::vector<std::string> k;
  for (auto& kv : o.kv) k.push_back(kv.K);
  return k;
}

const std::vector<std::string> codes = {"xc-1", "xq-1", "xw-1", "xv-4", "xg-2", "xb-3", "xs-6", "xw-2"};

}  // namespace dyntest
