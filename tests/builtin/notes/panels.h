// The fixture of the panel tests: a device of the note family made through the registry on a
// host with a fake clock and tempo, placed at the window's top left and painted headless.
#pragma once
#include "base/random.h"
#include "builtin/notes/notes.h"
#include "ui/kit.h"
#include "ui/paint.h"
#include "ui/timers.h"

struct NotePanels : PaintFixture {
  devices::Host h;
  devices::InstP in;
  double clock = 10, bpm = 120;
  int edits = 0;

  void SetUp() override {
    PaintFixture::SetUp();
    ui::hooks.winSize = [](double& w, double& hh) { w = 1000, hh = 600; };
    ui::ui.body->R = {0, 0, 1000, 600};
    notes::registerNotes();
    notes::hooks.now = [this] { return clock; };
    ui::fixedNow = 5000;
    h.scale = [] { return 1.0; };
    h.bpm = [this] { return bpm; };
    h.playing = [] { return false; };
    h.edited = [this] { edits++; };
    base::rndSeed(3);
  }
  void TearDown() override {
    in.reset();
    notes::hooks = {};
    for (auto& t : ui::timers) t.dead = true;
    ui::runTimers();
    ui::fixedNow = -1;
    PaintFixture::TearDown();
  }
  void place(const std::string& code) {
    in = devices::findDef(code)->create(h);
    ASSERT_TRUE(in->el);
    in->el->R = {0, 0, 900, 300};
    ui::ui.body->Add(in->el);
    in->layout();
    paint(1000, 300);
  }
  double num(const char* k) { return *in->getParams()->find(k)->num(); }
  // The element of the body whose class is cls.
  ui::El* part(const std::string& cls) {
    for (auto& k : in->bar->body->Kids)
      if (k->Class == cls) return k.get();
    return nullptr;
  }
  std::string stateOf() { return *in->getParams()->find("state")->str(); }
};

