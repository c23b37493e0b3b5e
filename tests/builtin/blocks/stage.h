// The block synth's panel in the interface tree, headless with the embedded font and the "dark"
// look: the device made on an offline context and laid out at 900 x 600, painted into an image
// on the pinned clock, and driven by pointer events injected through the tree (stage positions
// turned into window positions).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "builtin/blocks/blocks.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace blockstage {

using namespace blocks;

struct Stage : PaintFixture {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xwDevP d;
  int edits = 0, graphs = 0, params = 0;
  std::vector<std::string> notes;  // "on 60 0.9", "off 60"

  void SetUp() override {
    PaintFixture::SetUp();
    plat::headless::stop();
    plat::headless::start(900, 600);
    ui::hooks.winSize = [](double& w, double& hh) {
      w = 900;
      hh = 600;
    };
    ui::ui.init();
    ui::fixedNow = 100000;
    ac = wa::NewOffline(2, 4800, 48000);
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "modulo";
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.edited = [this] { edits++; };
    ac->Begin(&h);
    in = xw24Create(h);
    ac->End();
    d = xwOf(*in);
    d->tap = [this](const xwMsg& m) {
      if (m.t == "graph") graphs++;
      if (m.t == "p") params++;
      if (m.t == "on") notes.push_back("on " + std::to_string(int(m.n)) + " " + std::to_string(m.vel).substr(0, 3));
      if (m.t == "off") notes.push_back("off " + std::to_string(int(m.n)));
    };
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    shot();
  }
  void TearDown() override {
    if (in && in->dispose) in->dispose();
    for (auto id : h.timers) ui::clearInterval(id);
    d.reset();
    in.reset();
    ac.reset();
    PaintFixture::TearDown();
  }
  // Paints the whole tree (the stage's painter among it).
  Pixels shot() { return paint(900, 600); }
  // A rack of our own, sent as the device would send it.
  void useRack(xwState s) {
    d->rack.st = std::move(s);
    d->rack.sendGraph();
    d->view.shownY.clear();
    shot();
  }
  void reset() { edits = graphs = params = 0, notes.clear(); }

  double wx(double x) const { return d->stage->ax + x * d->stage->ak; }
  double wy(double y) const { return d->stage->ay + y * d->stage->ak; }
  // Stage positions of the pixels of the painted image (the stage sits at the frame body).
  int px(double x) const { return int(std::floor(wx(x))); }
  int py(double y) const { return int(std::floor(wy(y))); }
  void at(double x, double y) { move(wx(x), wy(y)); }
  void press(double x, double y) {
    at(x, y);
    down();
  }
  void dragTo(double x, double y, int steps = 4) {
    double x0 = (ui::ui.px - d->stage->ax) / d->stage->ak, y0 = (ui::ui.py - d->stage->ay) / d->stage->ak;
    for (int i = 1; i <= steps; i++) at(x0 + (x - x0) * i / steps, y0 + (y - y0) * i / steps);
  }
  // The first hit of a kind (and block id, key) in the last paint.
  const xwHit* hit(const std::string& kind, const std::string& id = "", const std::string& k = "") const {
    for (auto& x : d->view.hits)
      if (x.kind == kind && (id.empty() || x.id == id) && (k.empty() || x.k == k)) return &x;
    return nullptr;
  }
  const xwSock* sock(const std::string& id, const std::string& k) const {
    for (auto& s : d->view.socks)
      if (s.n == id && s.k == k) return &s;
    return nullptr;
  }
  // The texts the last paint wrote, as "text@x,y".
  const xwView::txt* text(const std::string& s) const {
    for (auto& t : d->view.texts)
      if (t.s == s) return &t;
    return nullptr;
  }
  double value(const std::string& id, const std::string& k) const {
    for (auto& b : d->rack.allBlocks())
      if (b->ID == id) {
        bool f = false;
        return b->get(k, f);
      }
    return -1;
  }
};

}  // namespace blockstage
