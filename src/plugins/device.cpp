// The plug-in device: creating it from a code, the live panel (bar, search, editor, bypass and
// restart, the tile grid, the key row), its audio nodes and its saved settings.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include "base/hooks.h"
#include "base/jobs.h"
#include "base/toast.h"
#include "devices/frames.h"
#include "plat/plat.h"
#include "plugins/device.h"
#include "plugins/plugins.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace plugins {

namespace {

// Builds a channel device around a hosted plug-in and keeps its panel, audio processor and saved
// settings in step with it. plugCreate picks the way in: a host handed over by a swap, a device
// showing why it is missing, a plug-in opened on the spot, or one opened apart behind a loading
// device. plugDevice then wires a panel to the host, and refill lays a pool of reused tiles over
// the parameters that pass the filter. Callbacks hold the panel or the host weakly; the Inst's
// dispose holds the panel strongly and closes the host. A live plug-in opened apart comes back
// through plugSwapIn, which runs the ordinary device creation again with the host waiting in
// handed.
const ui::Font headFont{false, 14, 0, true};

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which bytes above 127 would
  // give where char is signed.
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) a++;
  while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

// Accepts both kinds of number a saved value can hold, since a setting such as 1 may be stored as
// an integer. Infinity and NaN are refused, so they never reach the host's parameters.
bool isNum(const base::Value& v, double& out) {
  if (auto d = v.num()) {
    out = *d;
    return std::isfinite(out);
  }
  if (auto i = v.integer()) {
    out = double(*i);
    return true;
  }
  return false;
}

// One live panel; the Inst's members and the host's callbacks reach it weakly.
struct panel : panelView {
  devices::Host* h = nullptr;
  bool fx = false;
  std::string label, title;
  std::string filter;
  int mapRev = -1;
  std::map<std::string, int> keyMap;
  std::vector<double> drag;  // per tile: the value being dragged
  std::vector<ui::pt> last;  // per tile: the last pointer position
  ui::KeyRowP keys;
  // The note the key row is sounding, or -1 for none; the release uses it to end that same note.
  int held = -1;
  plugTr sent;
  // Negative until the first transport has been sent, which makes followStep send without
  // comparing.
  double sentAt = -1;
  bool bypassOn = false;
  ui::DevP dev;
  // Points at the device host's own zone list. refill empties and rebuilds it, because its entries
  // point into the tiles.
  std::vector<devices::Zone>* zones = nullptr;

  // Returns the parameter's index for a saved key, or -1 when the plug-in has no such key. The map
  // is rebuilt when the host's keyRev has moved, as old indexes may then name other parameters.
  // With duplicate keys the last one wins.
  int indexOf(const std::string& key) {
    if (mapRev != host->keyRev) {
      keyMap.clear();
      for (size_t i = 0; i < host->ps.size(); i++) keyMap[host->ps[i].key] = int(i);
      mapRev = host->keyRev;
    }
    auto it = keyMap.find(key);
    return it == keyMap.end() ? -1 : it->second;
  }

  // The path for changes made by hand: it also reports an edit. setParams calls host->set
  // directly, so restoring settings does not count as an edit.
  void setFromTile(int pi, double v) {
    host->set(pi, v);
    if (h && h->edited) h->edited();
  }
};

std::map<const devices::Inst*, std::weak_ptr<panel>>& panels() {
  static std::map<const devices::Inst*, std::weak_ptr<panel>> m;
  return m;
}

// Draws whichever parameter tile j shows at the moment. Both indexes are checked, since a paint
// can come after the list has shrunk and before the next refill.
void paintTile(ui::Ctx& c, ui::El& e, panel& P, int j) {
  if (j < 0 || size_t(j) >= P.shown.size()) return;
  int pi = P.shown[size_t(j)];
  if (pi < 0 || size_t(pi) >= P.host->ps.size()) return;
  const plugParam& p = P.host->ps[size_t(pi)];
  double W = e.R.W, H = e.R.H;
  const std::string& accent = ui::pal[size_t(pi % 4)];
  bool hot = e.Hot || e.HasCapture();
  c.down(hot ? accent : ui::pal[4], 0, 0, W, H, 3);
  const std::string& vc = (p.flags & 2) ? ui::pal[9] : accent;
  std::string val = tileValue(p);
  double b = W - 24;
  // The value takes at most half of the inner width and the name gets the rest less a gap of 8.
  // For a tile 210.5 wide, b is 186.5; a value 40 wide leaves 138.5 for the name.
  double d = std::min(ui::textW(val, devices::valueFont), b / 2);
  std::string name = plugFit(lower(p.name), devices::labelFont, b - d - 8);
  c.domText(name, devices::labelFont, ui::pal[6], "left", 12, 5, b - d - 8, 15.4);
  c.domText(plugFit(val, devices::valueFont, d), devices::valueFont, vc, "right", 12, 5, b, 15.4);
  c.FillStyle = ui::pal[4];
  c.FillRect(12, H - 10, b, 2);
  c.FillStyle = vc;
  c.FillRect(12, H - 10, std::max(2.0, b * p.v), 2);
}

// Adds one tile to the pool. A tile stands for a place in the visible grid, not for a parameter:
// its handlers keep j and look up shown[j] when they run, so scrolling can give the tile another
// parameter without new listeners.
void addTile(const std::shared_ptr<panel>& P) {
  auto t = ui::newEl("tile");
  t->Tab = true;
  t->Cursor = "move";
  int j = int(P->tiles.size());
  std::weak_ptr<panel> w = P;
  t->Paint = [w, j](ui::Ctx& c, ui::El& e) {
    if (auto p = w.lock()) paintTile(c, e, *p, j);
  };
  t->TitleFn = [w, j]() -> std::string {
    auto p = w.lock();
    if (!p || size_t(j) >= p->shown.size()) return "";
    int pi = p->shown[size_t(j)];
    if (pi < 0 || size_t(pi) >= p->host->ps.size()) return "";
    return p->host->ps[size_t(pi)].key + ": drag to change, double-click for the default";
  };
  // Resolves the tile to a parameter index, or -1 when the panel is gone, the tile is unused or
  // the parameter no longer exists. The handlers below rely on that check before they index ps.
  auto pi = [w, j]() -> int {
    auto p = w.lock();
    if (!p || size_t(j) >= p->shown.size()) return -1;
    int i = p->shown[size_t(j)];
    return i >= 0 && size_t(i) < p->host->ps.size() ? i : -1;
  };
  ui::El* te = t.get();
  t->Listen("pointerdown", [w, j, pi, te](ui::Ev& e) {
    auto p = w.lock();
    int i = pi();
    if (!p || i < 0 || e.Button != 0) return;
    te->SetCapture();
    p->last[size_t(j)] = {e.X, e.Y};
    p->drag[size_t(j)] = p->host->ps[size_t(i)].v;
    e.Stop();
  });
  t->Listen("pointermove", [w, j, pi, te](ui::Ev& e) {
    auto p = w.lock();
    int i = pi();
    if (!p || i < 0 || !te->HasCapture()) return;
    ui::pt& l = p->last[size_t(j)];
    double scale = p->h && p->h->scale ? p->h->scale() : 1;
    if (!(scale > 0)) scale = 1;
    // Right and up both raise the value: 24 pixels at scale 1 add 0.1, or 0.01 with Shift. The sum
    // is kept in drag and not read back from the host, so small moves add up whatever the host
    // makes of each set.
    p->drag[size_t(j)] += ((e.X - l.x) - (e.Y - l.y)) * (e.Shift ? 0.1 : 1) / (240 * scale);
    l = {e.X, e.Y};
    p->setFromTile(i, p->drag[size_t(j)]);
  });
  t->Listen("pointerup", [te](ui::Ev&) {
    if (te->HasCapture()) te->ReleaseCapture();
  });
  t->Listen("wheel", [w, pi](ui::Ev& e) {
    auto p = w.lock();
    int i = pi();
    e.Prevent();
    if (!p || i < 0) return;
    p->setFromTile(i, p->host->ps[size_t(i)].v - e.Fine);
  });
  t->Listen("dblclick", [w, pi](ui::Ev&) {
    auto p = w.lock();
    int i = pi();
    if (p && i >= 0) p->setFromTile(i, p->host->ps[size_t(i)].def);
  });
  t->Listen("keydown", [w, pi](ui::Ev& e) {
    auto p = w.lock();
    int i = pi();
    if (!p || i < 0) return;
    const plugParam& q = p->host->ps[size_t(i)];
    // A stepped parameter moves by one whole step, so 4 steps give 0.25 per key press and Shift
    // changes nothing. Others move by 0.02, or 0.002 with Shift.
    double step = q.steps > 0 ? 1.0 / q.steps : (e.Shift ? 0.002 : 0.02);
    double dir = 0;
    if (e.Key == "ArrowUp" || e.Key == "ArrowRight") dir = 1;
    if (e.Key == "ArrowDown" || e.Key == "ArrowLeft") dir = -1;
    if (dir == 0) return;
    e.Prevent();
    e.Stop();
    p->setFromTile(i, q.v + dir * step);
  });
  // tiles, shown, drag and last are indexed by the same j and must grow together. j was taken from
  // tiles.size() before this push.
  P->list->Add(t);
  P->tiles.push_back(t);
  P->shown.push_back(-1);
  P->drag.push_back(0);
  P->last.push_back({0, 0});
}

// Rebuilds the list of matching parameters, then gives the visible ones to the tiles. It runs
// after a change of filter, scroll position, layout or parameters, and after a crash, when the
// list stays empty and paintList shows its message instead.
void refill(const std::shared_ptr<panel>& P) {
  plugHost& H = *P->host;
  P->listed.clear();
  std::string f = lower(trim(P->filter));
  bool crashed = H.isCrashed();
  for (size_t i = 0; i < H.ps.size() && !crashed; i++) {
    const plugParam& p = H.ps[i];
    // Parameters with bit 1 set get no tile, whatever the filter says.
    if (p.flags & 1) continue;
    if (!f.empty() && p.key.find(f) == std::string::npos && lower(p.module).find(f) == std::string::npos) continue;
    P->listed.push_back(int(i));
  }
  ui::El& L = *P->list;
  gridGeo g = tileGrid(P->listed.size(), L.R.W, L.R.H, L.SY);
  L.CW = L.R.W;
  L.CH = g.contentH;
  // A shorter list may end above the old scroll position; tileGrid has clamped it, and the clamped
  // value goes back to the element.
  if (L.SY != g.scroll) L.SY = g.scroll;
  while (P->tiles.size() < g.pool) addTile(P);
  if (P->zones) P->zones->clear();
  size_t need = g.pool;
  for (size_t j = 0; j < P->tiles.size(); j++) {
    // Tile j shows list entry row0 * 4 + j. Scrolled down by 100, row0 is 2, so tile 0 takes entry
    // 8 and sits at y = 96 in content coordinates.
    size_t pos = size_t(g.row0) * 4 + j;
    ui::El& t = *P->tiles[j];
    if (j < need && pos < P->listed.size()) {
      int pi = P->listed[pos];
      P->shown[j] = pi;
      t.R = {double(j % 4) * (g.colW + 8), 48.0 * double(pos / 4), g.colW, 40};
      t.Hidden = false;
      if (P->zones) {
        std::weak_ptr<ui::El> wt = P->tiles[j];
        P->zones->push_back({&t, H.ps[size_t(pi)].key, [wt]() -> ui::Rect {
                               auto e = wt.lock();
                               return e ? ui::Rect{0, 0, e->R.W, e->R.H} : ui::Rect{};
                             }});
      }
    } else {
      // The pool never shrinks. Spare tiles are hidden and lose their parameter, so the handlers
      // and the text refresh pass over them.
      P->shown[j] = -1;
      t.Hidden = true;
    }
  }
}

// The toggle's rectangle on the screen (window pixels) and the program's window, for the editor
// to open beside it; none without a window or before the toggle was laid out.
plat::embedAt editorAt(const ui::El& b) {
  plat::embedAt at;
  int ox = 0, oy = 0;
  ui::Rect r = b.Bounds();
  if (!(r.W > 0) || !(r.H > 0) || !plat::windowOrigin(ox, oy)) return at;
  double s = plat::deviceScaleFactor();
  if (!(s > 0)) s = 1;
  at.owner = plat::windowHandle();
  // Positions round down and sizes round up, so the result covers the whole toggle: at a factor of
  // 2, x = 101 becomes 50 and a width of 49 becomes 25.
  at.x = ox + int(std::floor(r.X / s));
  at.y = oy + int(std::floor(r.Y / s));
  at.w = std::max(1, int(std::ceil(r.W / s)));
  at.h = std::max(1, int(std::ceil(r.H / s)));
  return at;
}

}  // namespace

// Returns the transport to send, or nothing while the plug-in can still work out the right beat
// from the last one. Sent beat 8 at time 10 and 120 bpm predicts beat 9 at 10.5: a real beat of
// 9.01 passes, 9.05 is over the 0.02 allowed and sends again. A change of tempo, play state or
// signature, or an age above 2 seconds, also sends.
std::optional<plugTr> followStep(const plugTr& sent, double sentAt, double bpm, bool play, int64_t num, int64_t den,
                                 double beat, double now) {
  if (sentAt >= 0) {
    double pred = sent.play ? sent.beat0 + (now - sent.t0) * sent.bpm / 60 : sent.beat0;
    if (sent.bpm == bpm && bool(sent.play) == play && sent.num == num && sent.den == den &&
        std::fabs(pred - beat) <= 0.02 && now - sentAt <= 2)
      return std::nullopt;
  }
  plugTr t;
  t.bpm = bpm;
  t.beat0 = beat;
  t.t0 = now;
  t.play = play ? 1 : 0;
  t.num = num;
  t.den = den;
  return t;
}

namespace {

// The transport the plug-in follows: sent when it changes, drifts or is old.
void follow(panel& P) {
  devices::Host& h = *P.h;
  // Offline contexts are left out here; plugDevice sends them their transport once.
  if (!h.ac || h.ac->Offline() || !P.host->proc) return;
  song::Sig s = h.sig ? h.sig() : song::Sig{};
  double bpm = h.bpm ? h.bpm() : 120;
  bool play = h.playing && h.playing();
  double beat = h.beat ? h.beat() : 0;
  double now = h.ac->CurrentTime();
  std::optional<plugTr> t = followStep(P.sent, P.sentAt, bpm, play, s.num, s.den, beat, now);
  if (!t) return;
  // The copy kept here is what the next prediction starts from, so it must be the same record that
  // goes to the processor.
  P.sent = *t;
  P.sentAt = now;
  std::shared_ptr<plugProc> proc = P.host->proc;
  h.ac->Send([proc, t = *t] { proc->tr = t; });
}

void paintList(ui::Ctx& c, ui::El& e, panel& P) {
  plugHost& H = *P.host;
  if (H.isCrashed()) {
    std::string why = H.b && H.b->why() == 2 ? "stopped answering" : "crashed";
    c.domText("the plugin " + why, headFont, ui::pal[3], "left", 0, 0, e.R.W, 19.6);
    c.domText(std::string(P.fx ? "the sound passes through it dry until you restart it"
                               : "it makes no sound until you restart it") +
                  ". restart loads it again with its last saved state",
              devices::labelFont, ui::pal[5], "left", 0, 28, e.R.W, 15.4);
  } else if (H.ps.empty()) {
    c.domText("this plugin shows no parameters. open the editor to change its sound", devices::labelFont, ui::pal[5],
              "left", 0, 0, e.R.W, 15.4);
  }
}

}  // namespace

// Works out the grid of four columns with rows 48 apart, 40 for the tile and 8 for the gap. For 40
// parameters in a list 866 by 200 scrolled to 100: 10 rows, contentH 472, scroll at most 272, colW
// 210.5, row0 2 and a pool of 28.
gridGeo tileGrid(size_t count, double listW, double listH, double scroll) {
  gridGeo g;
  double rows = std::ceil(double(count) / 4);
  g.contentH = std::max(0.0, rows * 48 - 8);
  double maxS = std::max(0.0, g.contentH - listH);
  // A scroll that is not finite counts as 0, because std::clamp would let NaN through and the
  // conversion of row0 to int would be undefined.
  g.scroll = std::clamp(std::isfinite(scroll) ? scroll : 0.0, 0.0, maxS);
  // Two rows more than the height needs, because a scroll between rows shows part of a row at both
  // ends.
  g.pool = size_t(std::max(0.0, std::ceil(std::max(0.0, listH) / 48) + 2)) * 4;
  g.colW = (listW - 24) / 4;
  g.row0 = int(std::floor(g.scroll / 48));
  return g;
}

// The plug-in's own text wins; without one the value becomes a rounded percentage, so 0.256 reads
// 26%.
std::string tileValue(const plugParam& p) {
  if (!p.text.empty()) return p.text;
  return std::to_string(int64_t(std::floor(p.v * 100 + 0.5))) + "%";
}

// The pointer returned does not keep the panel alive. It is good until the Inst that owns it is
// disposed of or destroyed, so callers should not store it.
panelView* panelOf(const devices::Inst* in) {
  auto it = panels().find(in);
  if (it == panels().end()) return nullptr;
  auto p = it->second.lock();
  return p.get();
}

devices::InstP plugDevice(devices::Host& h, const plugInfo& info, const plugHostP& host) {
  bool inst = info.kind == "instrument";
  auto P = std::make_shared<panel>();
  P->host = host;
  P->h = &h;
  P->fx = !inst;
  P->label = plugLabel(info);
  P->title = P->label + " / " + lower(h.name);
  P->zones = &h.zones;
  ui::DevP d = ui::newDev(info.code, !inst);
  P->dev = d;
  ui::TxtP label = plugBar(*d, info, P->label);
  std::weak_ptr<panel> w = P;

  // Bar controls after the spacer.
  auto search = ui::newInput(false, false, 11, 0.02, 6);
  search->R = {0, 0, 136, 24};
  search->Max = 32;
  search->Placeholder = "search";
  search->Title = "search: show only the parameters whose name has this text";
  d->bar->Add(search);
  auto sw = std::make_shared<plugWd>();
  sw->e = search;
  sw->w = 136;
  sw->h = 24;
  d->items.push_back(sw);
  P->search = search;
  auto onText = [w](ui::Ev&) {
    auto p = w.lock();
    if (!p) return;
    std::string t = p->search->value();
    // Keys that just move the caret arrive here too. Without this test they would throw the list
    // back to its top.
    if (t == p->filter) return;
    p->filter = t;
    p->list->SY = 0;
    refill(p);
  };
  for (const char* ev : {"keydown", "textinput", "paste"}) search->Listen(ev, onText);
  search->OnEscape = [w] {
    auto p = w.lock();
    if (!p) return;
    p->search->setValue("");
    p->search->caret = p->search->anchor = 0;
    p->filter.clear();
    refill(p);
  };

  P->editor = devices::kitButton(*d, "editor", nullptr, "editor: open the plugin's own window", [w] {
    auto p = w.lock();
    if (!p || p->editor->Disabled) return;
    if (p->host->guiOn.load()) {
      p->host->closeGui();
    } else {
      // Beside the toggle, so that the toggle stays there to close it.
      p->host->guiAt = editorAt(*p->editor);
      // guiAt has to be set before openGui, which is called without a position of its own.
      if (!p->host->openGui(p->title) && !p->host->guiOut) base::notice("the plugin window did not open");
    }
    p->editor->On = p->host->guiOn.load();
  });
  if (!host->gui) {
    P->editor->Disabled = true;
    P->editor->Title = "this plugin has no window of its own";
  }
  if (!inst) {
    P->bypass = devices::kitButton(*d, "bypass", ui::gPower, "bypass: hear the sound without the effect", [w] {
      auto p = w.lock();
      if (!p) return;
      p->bypassOn = !p->bypassOn;
      p->bypass->On = p->bypassOn;
      if (p->host->proc && p->h->ac) {
        // The closure owns a reference to the processor, so it stays valid even if the device goes
        // before the message is run. Changes to a running processor go through Send throughout
        // this device.
        std::shared_ptr<plugProc> proc = p->host->proc;
        bool on = p->bypassOn;
        p->h->ac->Send([proc, on] { proc->bypass = on; });
      }
    });
  }
  P->restart = devices::kitButton(*d, "restart", nullptr, "restart: start the plugin again with its last saved state", [w] {
    auto p = w.lock();
    if (!p || p->restart->Disabled) return;
    // The plug-in starts again on its own lane; the button waits for the answer meanwhile.
    p->restart->Disabled = true;
    p->host->reviveThen([w](const std::string& err) {
      // The answer comes later, when the device may have been removed, so the panel is looked up
      // again. On an error the button is enabled again and stays visible for another try.
      auto p = w.lock();
      if (!p) return;
      p->restart->Disabled = false;
      if (!err.empty()) {
        base::notice(p->label + ": " + err);
        base::repaint();
        return;
      }
      p->restart->Hidden = true;
      p->editor->Disabled = !p->host->gui;
      p->editor->Title =
          p->host->gui ? "editor: open the plugin's own window" : "this plugin has no window of its own";
      // Hiding or showing a button changes the widths in the bar, so the row has to be laid out
      // again.
      ui::flexRow(p->dev->items, 16, 0, 866, 39, 16);
      refill(p);
      base::notice(p->label + " is running again");
      base::repaint();
    });
  });
  P->restart->Go = true;
  P->restart->Hidden = true;

  // Audio around the processor.
  auto proc = std::make_shared<plugProc>();
  // These fields are set directly because no audio node uses the processor yet; once the node
  // exists, changes go by message.
  proc->h = host.get();
  proc->sr = h.ac ? h.ac->SampleRate : 48000;
  proc->fx = !inst;
  host->proc = proc;
  auto in = std::make_shared<devices::Inst>();
  if (h.ac) {
    wa::ProcessorP node;
    if (inst) {
      node = h.ac->CreateProcessor(proc, 0, {2});
      if (h.out) node->Connect(h.out);
    } else {
      // An effect sits between two gains, which give the channel fixed ends to connect to. An
      // instrument has no input and connects straight to the channel's output.
      auto gi = h.ac->CreateGain();
      node = h.ac->CreateProcessor(proc, 1, {2});
      node->KeepAlive();
      auto go = h.ac->CreateGain();
      gi->Connect(node);
      node->Connect(go);
      in->input = gi;
      in->output = go;
    }
    std::weak_ptr<plugHost> wh = host;
    proc->mail.Init(*node, [wh](const plugOut& o) {
      if (auto x = wh.lock()) x->onOut(o.pi, o.v);
    });
    plugBack* back = host->b.get();
    back->setProc(proc.get());
    // The processor gets its back end and the ready mark in one message, with ready written last,
    // so it is not marked ready without a back end.
    h.ac->Send([proc, back] {
      proc->b = back;
      proc->ready = true;
    });
    // The timer's follow skips offline contexts, so tempo and signature are sent once here.
    if (h.ac->Offline()) {
      plugTr t;
      t.bpm = h.bpm ? h.bpm() : 120;
      song::Sig s = h.sig ? h.sig() : song::Sig{};
      t.num = s.num;
      t.den = s.den;
      h.ac->Send([proc, t] { proc->tr = t; });
    }
  }

  // Body: the list and the key row.
  P->list = ui::newEl("list");
  P->list->Clip = true;
  P->list->Scroll = true;
  P->list->Paint = [w](ui::Ctx& c, ui::El& e) {
    if (auto p = w.lock()) paintList(c, e, *p);
  };
  P->list->Listen("scroll", [w](ui::Ev&) {
    if (auto p = w.lock()) refill(p);
  });
  d->body->Add(P->list);
  if (inst) {
    P->keys = ui::mkKeys(d->body);
    for (size_t i = 0; i < P->keys->keys.size() && i < 13; i++) {
      ui::El* k = P->keys->keys[i].get();
      // Thirteen keys at most, from note 60 to note 72.
      int n = 60 + int(i);
      k->Listen("pointerdown", [w, k, i, n](ui::Ev& e) {
        auto p = w.lock();
        if (!p || e.Button != 0) return;
        k->SetCapture();
        p->keys->dn[i] = true;
        p->held = n;
        p->host->note(1, n, 0.8, 0);
      });
      auto up = [w, i](ui::Ev&) {
        auto p = w.lock();
        // A key release without a held note sends nothing, so a pointercancel after a pointerup
        // does not end the note twice.
        if (!p || p->held < 0) return;
        p->host->note(2, p->held, 0, 0);
        p->keys->dn[i] = false;
        p->held = -1;
      };
      k->Listen("pointerup", up);
      k->Listen("pointercancel", up);
    }
  }
  P->refill = [w] {
    if (auto p = w.lock()) refill(p);
  };

  // The host's callbacks catch the panel weakly; the panel owns the host, so a strong reference
  // here would be a cycle that keeps both alive.
  host->onInfo = [w] {
    if (auto p = w.lock()) refill(p);
  };
  host->onGui = [w](bool on) {
    if (auto p = w.lock()) p->editor->On = on;
  };
  host->onCrash = [w] {
    auto p = w.lock();
    if (!p) return;
    p->restart->Hidden = false;
    p->editor->On = false;
    p->editor->Disabled = true;
    ui::flexRow(p->dev->items, 16, 0, 866, 39, 16);
    refill(p);
  };

  // Asks for new texts just for the parameters now on screen, and repaints when one of them
  // differs, so an idle panel costs little. The same tick keeps the transport in step.
  h.timers.push_back(ui::setIntervalQuiet(
      [w] {
        auto p = w.lock();
        if (!p || p->host->dead) return;
        std::vector<int> idx;
        for (size_t j = 0; j < p->tiles.size(); j++)
          if (p->shown[j] >= 0 && !p->tiles[j]->Hidden) idx.push_back(p->shown[j]);
        std::vector<std::string> before;
        for (int i : idx) before.push_back(p->host->ps[size_t(i)].text);
        if (p->host->refreshText(idx)) {
          for (size_t k = 0; k < idx.size(); k++)
            if (p->host->ps[size_t(idx[k])].text != before[k]) {
              base::repaint();
              break;
            }
        }
        follow(*p);
      },
      60));

  in->el = d->el;
  in->label = label;
  in->bar = d;
  in->draw = [] {};
  in->resize = [] {};
  std::weak_ptr<plugHost> wh = host;
  if (inst) {
    in->trigger = [wh](double pitch, double vel, double start, double dur) {
      auto x = wh.lock();
      if (!x) return;
      x->note(1, pitch, vel, start);
      // The note ends at least 0.001 after it starts: with start 2 and a duration of 0 the off
      // comes at 2.001. A duration that is NaN or infinite is treated as 0.
      x->note(2, pitch, 0, start + std::max(std::isfinite(dur) ? dur : 0.0, 0.001));
    };
    in->noteOn = [wh](double pitch, double vel) {
      if (auto x = wh.lock()) x->note(1, pitch, vel, 0);
    };
    in->noteOff = [wh](double pitch) {
      if (auto x = wh.lock()) x->note(2, pitch, 0, 0);
    };
    in->expr = [wh](const devices::exprMsg& m) {
      if (auto x = wh.lock()) x->expr(m.kind, m.cc, m.ch, m.n, m.v, m.semi);
    };
    auto r = std::make_shared<devices::NoteRange>();
    r->lo = 24;
    r->hi = 96;
    in->notes = r;
  }
  in->layout = [w] {
    auto p = w.lock();
    if (!p) return;
    ui::flexRow(p->dev->items, 16, 0, 866, 39, 16);
    // The body has a margin of 16 above and below. With a body height of 312, hh is 280: the list
    // of an instrument runs from 16 to 216 and the keys from 232 to 296.
    double hh = p->dev->body->R.H - 32;
    if (p->keys) {
      p->list->R = {16, 16, 866, hh - 80};
      p->keys->layout(16, hh - 48, 866, 64);
    } else {
      p->list->R = {16, 16, 866, hh};
    }
    refill(p);
  };
  auto vals = [w](bool defs) -> base::ObjP {
    auto o = base::newObj();
    auto p = w.lock();
    if (!p) return o;
    for (const auto& q : p->host->ps)
      if (!(q.flags & 11)) o->kv.push_back({q.key, base::Value(defs ? q.def : q.v)});
    return o;
  };
  in->vals = [vals] { return vals(false); };
  in->defaults = [vals] { return vals(true); };
  std::string code = info.code, pname = info.name;
  in->getParams = [w, vals, code, pname]() -> base::ObjP {
    auto o = base::newObj();
    auto p = w.lock();
    o->Set("plugin", base::Value(code));
    o->Set("name", base::Value(pname));
    // The plug-in's own state is saved beside the plain parameter values; setParams falls back on
    // the values when the state is empty.
    o->Set("state", base::Value(p ? p->host->saveState() : std::string()));
    o->Set("params", base::Value(vals(false)));
    if (p && p->fx) o->Set("bypass", base::Value(p->bypassOn));
    return o;
  };
  // Order matters: first bypass, then the state or else the params object, and last the numeric
  // keys at the top level, which therefore override both. Unknown keys are skipped, so settings
  // from another version of the plug-in still load.
  in->setParams = [w](const base::Obj& s) {
    auto p = w.lock();
    if (!p) return;
    if (auto [b, ok] = s.Bool("bypass"); ok && p->bypass && b != p->bypassOn) {
      p->bypassOn = b;
      p->bypass->On = b;
      if (p->host->proc && p->h->ac) {
        std::shared_ptr<plugProc> proc = p->host->proc;
        p->h->ac->Send([proc, on = b] { proc->bypass = on; });
      }
    }
    auto [st, hasSt] = s.Str("state");
    if (hasSt && !st.empty()) {
      p->host->loadState(st);
    } else if (const base::Value* pv = s.find("params")) {
      if (const base::Obj* po = pv->obj())
        for (const auto& e : po->kv) {
          double v = 0;
          if (!isNum(e.V, v)) continue;
          int i = p->indexOf(e.K);
          if (i >= 0) p->host->set(i, v);
        }
    }
    for (const auto& e : s.kv) {
      double v = 0;
      if (!isNum(e.V, v)) continue;
      int i = p->indexOf(e.K);
      if (i >= 0) p->host->set(i, v);
    }
  };
  in->fresh = [wh](uint64_t) {
    if (auto x = wh.lock()) x->fresh();
  };
  in->keyRev = [wh] {
    auto x = wh.lock();
    return x ? x->keyRev : 0;
  };
  in->latency = [wh] {
    auto x = wh.lock();
    return x ? int(x->lat.load()) : 0;
  };
  // dispose keeps a plain pointer as the map key; capturing the Inst itself would make it own
  // itself and never be freed.
  const devices::Inst* key = in.get();
  // The panel lives as long as the Inst's members that hold it.
  auto keep = P;
  in->dispose = [keep, key] {
    keep->host->close();
    panels().erase(key);
  };
  panels()[key] = P;
  // The first layout comes last because it calls refill, which needs the list, the keys and the
  // zones in place.
  in->layout();
  return in;
}

namespace {

// The host an open on a thread of its own brought up, for the device made in its place next.
struct handOff {
  std::string code;
  plugHostP host;
};
handOff handed;

// Hosts opened apart for an offline render, by context and plug-in, and the opens that failed:
// the render's next start of its devices takes them. An entry whose context has gone is closed.
struct offOpened {
  std::weak_ptr<wa::Context> ctx;
  std::vector<plugHostP> hosts;
  std::vector<std::string> fails;
};
using offKey = std::pair<const wa::Context*, std::string>;
// Keyed by context address and plug-in code. An address can be used again by a later context, so
// the weak ctx in the entry tells whether it still means the same one.
std::map<offKey, offOpened>& offReady() {
  static std::map<offKey, offOpened> m;
  return m;
}
// Closes hosts that a finished or abandoned render never took. It has to run before a lookup, or a
// new context at an old address could find hosts opened for the previous one.
void offSweep() {
  auto& m = offReady();
  for (auto it = m.begin(); it != m.end();) {
    if (!it->second.ctx.expired()) {
      ++it;
      continue;
    }
    for (auto& h : it->second.hosts) h->close();
    it = m.erase(it);
  }
}

}  // namespace

// Puts a started plug-in in the place of its loading device, searching the live tracks and then
// the buried ones. Returns false when no channel holds the device or the swap failed; the caller
// then still has to deal with the host.
bool plugSwapIn(const devices::InstP& in, const plugHostP& host) {
  // A deleted channel keeps its devices for undo, asleep as a frozen channel's are: the live one
  // joins them so.
  auto swapOn = [&](song::Track& t, bool asleep) -> std::optional<bool> {
    // Three answers: nothing when this track does not hold the device, so the search goes on, and
    // otherwise true or false for how the swap went, which ends it.
    devices::DeviceP* at = nullptr;
    bool isInst = t.instDev && t.instDev->inst == in;
    if (isInst) at = &t.instDev;
    for (auto& f : t.fx)
      if (!at && f && f->inst == in) at = &f;
    if (!at) return std::nullopt;
    bool done = false;
    // The plug-in starting is no edit: a project just opened stays unchanged, with nothing to undo.
    song::histQuiet([&] {
      // plugSwap has no parameter for a host, so it waits in handed, where plugCreate moves it out
      // if the code matches. An empty handed.host afterwards proves that it was taken. The slot is
      // cleared either way, so a later device cannot pick it up by mistake.
      handed = {(*at)->code, host};
      devices::DeviceP nd = plugSwap(t, *at, isInst ? t.in : nullptr);
      bool taken = !handed.host;
      handed = {};
      if (!nd || !taken) return;
      *at = nd;
      // An instrument is referenced twice in the track, through instDev and inst, and both must
      // name the new device before the track is wired again.
      if (isInst) t.inst = nd->inst;
      if (asleep && nd->host.ac) nd->host.ac->Sleep(nd.get(), true);
      song::wire(t);
      if (song::hooks.renderChain) song::hooks.renderChain(t);
      done = true;
    });
    base::repaint();
    return done;
  };
  for (auto& tp : song::tracks)
    if (tp)
      if (auto r = swapOn(*tp, tp->frozen)) return *r;
  for (auto& [id, tp] : song::buried)
    if (tp)
      if (auto r = swapOn(*tp, true)) return *r;
  return false;
}

devices::InstP plugCreate(devices::Host& h, const std::string& code) {
  if (!plugFind(code)) plugEnsure(code);
  const plugInfo* found = plugFind(code);
  if (!found) return nullptr;
  // Copied, so that the description does not depend on the table behind the pointer, which the
  // opening and the later steps might change.
  plugInfo info = *found;
  // Comes before the missing and opening branches: a swap must use the running host and not start
  // the plug-in a second time.
  if (handed.host && handed.code == code) {
    plugHostP host = std::move(handed.host);
    handed = {};
    return plugDevice(h, info, host);
  }
  if (info.missing) {
    auto it = scn.skipped.find(code);
    std::string reason = it != scn.skipped.end()
                             ? "this plugin is skipped: " + it->second + ". retry it in settings > plugins"
                             : "this plugin is not installed or was not found by the last scan";
    return plugMissing(h, info, reason);
  }
  if (!hst.openApart || !h.ac) {
    auto [host, err] = plugOpen(info, h.ac);
    if (!host) return plugMissing(h, info, err);
    return plugDevice(h, info, host);
  }
  std::shared_ptr<plugWait> wait;
  std::string label = plugLabel(info);
  // An offline render needs its devices running before its first block: the plug-in opens apart
  // while the device shows it loading, and the render starts its devices again once none loads,
  // taking the host opened for it here (or the device saying why it did not start). A live
  // channel shows the device loading and goes on (also when a scan brought the plug-in).
  if (h.ac->Offline()) {
    offSweep();
    offKey key{h.ac.get(), code};
    auto it = offReady().find(key);
    if (it != offReady().end()) {
      offOpened& o = it->second;
      devices::InstP in;
      // One host or failure is used up per device. With the same plug-in twice in a render, two
      // opens leave two results, and the two devices take one each. The entry goes once both lists
      // are empty.
      if (!o.hosts.empty()) {
        in = plugDevice(h, info, o.hosts.front());
        o.hosts.erase(o.hosts.begin());
      } else if (!o.fails.empty()) {
        in = plugMissing(h, info, o.fails.front());
        o.fails.erase(o.fails.begin());
      }
      if (o.hosts.empty() && o.fails.empty()) offReady().erase(it);
      if (in) return in;
    }
    devices::InstP in = plugLoading(h, info, wait);
    std::weak_ptr<wa::Context> wc = h.ac;
    plugOpenApart(info, h.ac, [wait, wc, key, label](const plugHostP& host, const std::string& err) {
      // The render can be over before the plug-in answers; its host is then closed at once, as
      // nobody will come for it.
      if (wc.expired()) {
        if (host) host->close();
        return;
      }
      offOpened& o = offReady()[key];
      o.ctx = wc;
      if (host) {
        o.hosts.push_back(host);
        wait->fail("the plugin started for the render");
        return;
      }
      o.fails.push_back(err);
      wait->fail(err);
      base::notice(label + ": " + err);
      base::repaint();
    });
    return in;
  }
  devices::InstP in = plugLoading(h, info, wait);
  std::weak_ptr<devices::Inst> wi = in;
  plugOpenApart(info, h.ac, [wi, wait, label](const plugHostP& host, const std::string& err) {
    devices::InstP at = wi.lock();
    // The device may have been removed while the plug-in was starting. The answer then has no
    // place to go, and closing the host ends what was opened for it.
    if (wait->gone || !at) {
      if (host) host->close();
      return;
    }
    if (!host) {
      wait->fail(err);
      base::notice(label + ": " + err);
      base::repaint();
      return;
    }
    if (plugSwapIn(at, host)) return;
    // No channel took it: the device stops saying it loads.
    host->close();
    wait->fail("the plugin did not start");
    base::repaint();
  });
  return in;
}

}  // namespace plugins
