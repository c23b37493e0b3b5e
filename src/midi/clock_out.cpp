// MIDI clock out: 24 clocks a quarter, song position, Start, Continue and Stop from the step
// scheduler, the count-in's lead-in clocks, and the settings rows for the ports and the offset.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "midi/midi.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace midi {

// Turns scheduler steps into timed MIDI messages queued for each chosen port. clockSync loads the
// ports and offset from the settings, clockPorts filters them, and clockLead and clockStep queue
// clocks ahead of time. Both note the ports they started in `clk.running`, which clockHalt uses to
// withdraw what is pending and send Stop. The drop-down at the end edits the port list in the
// settings draft.
clockOutState clk;

namespace {

void send(const std::vector<std::string>& ports, const std::vector<uint8_t>& b, double t) {
  for (auto& p : ports) moQueue(p, b, t);
}

std::vector<std::string> textList(const base::Value* v) {
  std::vector<std::string> r;
  if (!v || !v->list()) return r;
  for (auto& x : *v->list())
    if (auto s = x.str(); s && !s->empty()) r.push_back(*s);
  return r;
}

}  // namespace

std::vector<std::string> clockPorts() {
  std::vector<std::string> r;
  // The port the clock is followed from gets no clock back, even when it is also chosen as an
  // output.
  for (auto& p : clk.list)
    if (p != cin.port) r.push_back(p);
  return r;
}

int songSPP(int bar, int step) {
  // Song position counts sixteenths, four to a quarter: a bar starting at quarter 16, step 3,
  // gives 67. The result is capped at 16383, the most that two 7-bit bytes hold, and the negated
  // test below also turns NaN into 0.
  double x = std::round(step + 4 * song::barQ(bar));
  if (!(x >= 1)) return 0;
  return int(std::min(x, 16383.0));
}

void clockStep(double t) {
  // This comes before the early return because following an outside clock needs the step times
  // even when no output is chosen.
  if (!cin.port.empty()) cinStep(t);
  std::vector<std::string> ports = clockPorts();
  if (ports.empty() || !moLive()) return;
  const bool first = song::globalStep == 0;
  const int bar = song::arrBar, step = song::stepInBar;
  if (first) {
    int pos = song::songMode ? songSPP(bar, step) : 0;
    // The low 7 bits go first: position 200 is sent as 72, 1. The 2 ms and 1 ms leads put
    // position, then Start or Continue, ahead of the first clock at `t`.
    send(ports, {0xF2, uint8_t(pos & 0x7F), uint8_t(pos >> 7)}, t - 0.002);
    // Start means from the top, so a position above 0 needs Continue to be honoured.
    send(ports, {uint8_t(pos > 0 ? 0xFB : 0xFA)}, t - 0.001);
    clk.running = ports;
  } else if (step == 0 && song::songMode && bar != clk.lastBar + 1) {
    // The song jumped or repeated a bar, so receivers get the new position just before this step's
    // first clock, without a Stop.
    int pos = songSPP(bar, 0);
    send(ports, {0xF2, uint8_t(pos & 0x7F), uint8_t(pos >> 7)}, t - 0.001);
  }
  // The first step counts too, even in mid-bar: starting inside bar 4 stores 4, so bar 5 is then
  // seen as following on.
  if (step == 0 || first) clk.lastBar = bar;
  // A step is a sixteenth and carries 6 clocks: at 120 bpm it lasts 0.125 s, with a clock about
  // every 20.8 ms.
  const double sd = 15 / song::safeBpm();
  for (int j = 0; j < 6; j++) send(ports, {0xF8}, t + j * sd / 6);
}

void clockLead(double from, double to) {
  std::vector<std::string> ports = clockPorts();
  if (ports.empty() || !moLive() || !(from < to)) return;
  const double iv = 60 / song::safeBpm() / 24;
  // A count-in is a few bars: the bound only keeps a broken time from queueing without end.
  const double n = std::min(std::round((to - from) / iv), 24.0 * 64);
  // Clocks are laid out backwards from `to`, so they run evenly into the first step. None falls on
  // `to` itself, as clockStep sends that one. Two seconds at 120 bpm give 96.
  for (int k = int(n); k >= 1; k--) send(ports, {0xF8}, to - k * iv);
  clk.running = ports;
}

void clockHalt(bool sendStop) {
  if (clk.running.empty()) return;
  // The ports that were started are used, not the current choice, so a port deselected during play
  // still gets its Stop.
  std::vector<std::string> run = clk.running;
  moDrop([&](const moEv& e) {
    bool sys = e.n > 0 && e.b[0] >= 0xF0 && !e.raw;
    return !(sys && std::find(run.begin(), run.end(), e.port) != run.end());
  });
  // Stop is queued after the drop, since 0xFC would itself match the filter above.
  if (sendStop) send(run, {0xFC}, 0);
  clk.running.clear();
}

void clockSync() {
  const base::Obj& s = *base::settings;
  clk.list = textList(s.find("clockOut"));
  double ms = 0;
  // The settings keep the offset as stored; a second either way is past any useful one, and a
  // corrupt file's -1e9 would hold every clock message back (or send it ahead) for days.
  if (const base::Value* v = s.find("clockOffset"))
    if (const double* n = v->num(); n && std::isfinite(*n)) ms = std::clamp(*n, -1000.0, 1000.0);
  // Stored in milliseconds, used in seconds: 250 becomes 0.25. A missing or unusable setting
  // leaves 0.
  out.offset = ms / 1000;
  clockInSync();
}

void clockInit() {
  // The clock input's poll starts with the first clock that comes (clockInArm).
  clk.keepTimer = ui::setIntervalQuiet(
      [] {
        // The list is read anew on each tick, so a changed choice is picked up within about a
        // second.
        for (auto& p : clockPorts()) moUse(p);
      },
      1000);
}

std::string clockOffsetLabel(double ms) {
  if (!std::isfinite(ms) || ms == 0) return "0 ms";
  // The cap keeps the conversion to a 64-bit integer in range.
  double a = std::min(std::fabs(ms), 1e9);
  return std::to_string(int64_t(std::round(a))) + " ms " + (ms < 0 ? "earlier" : "later");
}

std::string clockOutText(const std::vector<std::string>& chosen) {
  if (chosen.empty()) return "off";
  if (chosen.size() == 1) return lowName(chosen[0], 28);
  return std::to_string(chosen.size()) + " ports";
}

std::vector<song::menuRow> clockOutItems(const std::vector<std::string>& chosen, std::vector<std::string>& order) {
  std::vector<std::string> ports = moPorts();
  // Connected ports come first, then chosen ones that are absent, so an unplugged port can still
  // be turned off. The `present` test below relies on this order, and each row's action is an
  // index into `order`.
  order = ports;
  for (auto& c : chosen)
    if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
  std::vector<song::menuRow> rows;
  song::menuRow off = song::mRow("off", "-");
  off.on = chosen.empty();
  rows.push_back(off);
  for (size_t i = 0; i < order.size(); i++) {
    bool present = i < ports.size();
    song::menuRow r = song::mRow(present ? lowName(order[i], 32) : lowName(order[i], 24) + " (not connected)",
                                 std::to_string(i));
    r.on = std::find(chosen.begin(), chosen.end(), order[i]) != chosen.end();
    rows.push_back(r);
  }
  if (ports.empty()) rows.push_back(song::mRow("no midi outputs found", "", true));
  return rows;
}

std::vector<std::string> clockOutPick(const std::vector<std::string>& chosen, const std::vector<std::string>& order,
                                      const std::string& act) {
  if (act == "-") return {};
  size_t i = 0;
  try {
    size_t used = 0;
    i = size_t(std::stoul(act, &used));
    // stoul would read "2x" as 2; requiring the whole text to be used leaves the choice unchanged
    // instead.
    if (used != act.size()) return chosen;
  } catch (...) {
    return chosen;
  }
  if (i >= order.size()) return chosen;
  auto on = [&](const std::string& n) { return std::find(chosen.begin(), chosen.end(), n) != chosen.end(); };
  std::vector<std::string> r;
  for (size_t k = 0; k < order.size(); k++) {
    bool was = on(order[k]);
    // Just the picked entry flips: with A and B listed and B chosen, "0" gives A and B, while "1"
    // gives an empty list.
    if (k == i ? !was : was) r.push_back(order[k]);
  }
  return r;
}

ui::ElP clockOutDrop(ui::El& page) {
  auto el = ui::newEl("drop");
  el->R.W = 240;
  el->R.H = 28;
  el->Cursor = "pointer";
  el->Tab = true;
  el->Button = true;
  el->Title = "clock out: the midi outputs that get 24 clocks per beat, song position, start, continue and stop. "
              "pick a port to turn it on or off";
  auto chosen = [] {
    base::Obj* d = hooks.draft ? hooks.draft() : nullptr;
    return textList(d ? d->find("clockOut") : base::settings->find("clockOut"));
  };
  el->Paint = [chosen](ui::Ctx& c, ui::El& e) {
    const double W = e.R.W, H = e.R.H;
    c.up(e.Hot ? ui::pal[5] : ui::pal[4], 0, 0, W, H, 2);
    c.domText(clockOutText(chosen()), ui::Font{false, 11, 0.02}, ui::pal[6], "left", 11, 0, W - 42, H);
    ui::rgba k = ui::parseColor(ui::pal[5]);
    c.fillPoly({{W - 20, H / 2 - 2}, {W - 12, H / 2 - 2}, {W - 16, H / 2 + 3}}, k.r, k.g, k.b, k.a);
  };
  // The element owns its click listener, so a strong pointer captured there would keep the element
  // alive for good.
  std::weak_ptr<ui::El> w = el;
  auto open = [w, chosen](ui::Ev& ev) {
    ev.Stop();
    auto e = w.lock();
    if (!e || !song::hooks.openRows) return;
    // Shared because the row callback runs after this handler has returned and must read indexes
    // against the order that was shown.
    auto order = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> cur = chosen();
    auto rows = clockOutItems(cur, *order);
    song::hooks.openRows(rows, e->ax, e->ay + e->ak * e->R.H,
                         [order, chosen](const std::string& act) {
                           base::Obj* d = hooks.draft ? hooks.draft() : nullptr;
                           if (!d) return;
                           base::ListP list = base::newList();
                           // The choice is read again at pick time, so the toggle applies to the
                           // draft as it is then.
                           for (auto& n : clockOutPick(chosen(), *order, act)) list->push_back(base::Value(n));
                           d->Set("clockOut", base::Value(list));
                           if (hooks.draftChanged) hooks.draftChanged();
                         });
  };
  el->Listen("click", open);
  (void)page;
  return el;
}

}  // namespace midi
