// The plug-in devices inside: the live device around an open host, the placeholder, the panel's
// tile grid. Main thread.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/contract.h"
#include "plugins/host.h"
#include "ui/input.h"
#include "ui/widgets.h"

namespace plugins {

// A bar widget of a fixed natural size around an element.
struct plugWd : ui::Wd {
  ui::ElP e;
  double w = 0, h = 0;
  ui::El& el() override { return *e; }
  ui::natSize nat() override { return {w, h, 0}; }
};

// The tile grid's geometry for a list of count parameters in a list box.
struct gridGeo {
  double contentH = 0;
  double scroll = 0;  // pulled back within the content
  size_t pool = 0;    // tiles the pool holds at least
  double colW = 0;
  int row0 = 0;
};
gridGeo tileGrid(size_t count, double listW, double listH, double scroll);

// The value text of a tile: the plug-in's text when it has one, else the percentage.
std::string tileValue(const plugParam& p);

// The transport follow, every 60 ms: the transport to hand the plug-in now (from the song position
// at now), or none while the one sent at sentAt (< 0: none yet) still holds: the same tempo,
// playing state and time signature, a prediction within 0.02 beats of the song position, and
// sent at most 2 s ago.
std::optional<plugTr> followStep(const plugTr& sent, double sentAt, double bpm, bool play, int64_t num, int64_t den,
                                 double beat, double now);

devices::InstP plugDevice(devices::Host& h, const plugInfo& info, const plugHostP& host);
devices::InstP plugMissing(devices::Host& h, const plugInfo& info, const std::string& reason);

// A plug-in device whose plug-in is still opening: a placeholder that says so and keeps the
// settings it is given, until the live device takes its place or `fail` makes it the missing one.
struct plugWait {
  std::function<void(const std::string& reason)> fail;
  bool gone = false;  // the placeholder was disposed meanwhile
};
devices::InstP plugLoading(devices::Host& h, const plugInfo& info, std::shared_ptr<plugWait>& wait);
// Whether an instance is such a placeholder still waiting.
bool isLoading(const devices::Inst* in);
// Puts the live device of an opened host in the place of the loading placeholder `in` (on whatever
// channel holds it), carrying its settings over, without opening the plug-in again; false when no
// channel holds it.
bool plugSwapIn(const devices::InstP& in, const plugHostP& host);
ui::TxtP plugBar(ui::Dev& d, const plugInfo& info, const std::string& label);

// The live panel of an instance, for tests and the benchmark: its host, list and tiles.
struct panelView {
  plugHostP host;
  ui::ElP list;
  std::vector<ui::ElP> tiles;
  std::vector<int> shown;  // per tile, the parameter index (-1 none)
  std::vector<int> listed;
  std::shared_ptr<ui::TextInput> search;
  ui::BtnP editor, bypass, restart;
  std::function<void()> refill;
};
// The panel of a live plug-in instance, or null.
panelView* panelOf(const devices::Inst* in);

}  // namespace plugins
