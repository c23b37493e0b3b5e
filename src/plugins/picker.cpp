// The instrument picker's plug-in section and the plug-in menu.
#include <algorithm>
#include <cctype>
#include <map>

#include "chan/chan.h"
#include "devices/frames.h"
#include "plugins/plugins.h"
#include "song/hooks.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace plugins {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) a++;
  while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}
// Names are grouped trimmed and lower-cased, so " ABC" and "abc" share one group. A blank vendor
// joins "other", together with a vendor really called "Other".
std::string vendorOf(const plugInfo& p) {
  std::string v = lower(trim(p.vendor));
  return v.empty() ? "other" : v;
}

// The click handler passes the element to act, so a caller can read the button's position at the
// time of the click.
ui::ElP pickBtn(const ui::ElP& parent, const std::string& label, const std::string& right, const std::string& tip,
                std::function<void(ui::El&)> act) {
  auto b = ui::newEl("plugbtn");
  b->Cursor = "pointer";
  b->Tab = true;
  b->Button = true;
  b->Title = tip;
  b->Paint = [label, right](ui::Ctx& c, ui::El& e) {
    double W = e.R.W, H = e.R.H;
    c.up(e.Hot ? ui::pal[6] : ui::pal[4], 0, 0, W, H, 4);
    double rw = ui::textW(right, devices::valueFont);
    double y = (H - 15.4) / 2;
    c.domText(right, devices::valueFont, ui::pal[5], "right", 12, y, W - 24, 15.4);
    // The 36 is a margin of 12 on each side plus a gap of 12 before the right text. At W 213 with
    // a right text 40 wide, the label is shortened to fit 137.
    c.domText(plugFit(label, devices::labelFont, W - 36 - rw), devices::labelFont, ui::pal[6], "left", 12, y, W - 24,
              15.4);
  };
  // A raw pointer, because a shared one held by the element's own listener would keep the element
  // alive for good.
  ui::El* me = b.get();
  b->Listen("click", [act, me](ui::Ev&) { act(*me); });
  parent->Add(b);
  return b;
}

}  // namespace

// Reads the last scan's list, not the table, so a record that is only kept for an open project
// isn't offered.
std::vector<plugInfo> pickInstruments() {
  std::vector<plugInfo> r;
  for (auto& p : reg.list)
    if (!p.missing && p.kind == "instrument") r.push_back(p);
  return r;
}

plugPick plugPickSection(song::Track& t, const ui::ElP& parent) {
  plugPick s;
  auto all = pickInstruments();
  // Head stays null here, which layout takes as nothing to place.
  if (all.empty()) return s;
  s.head = ui::newEl("plughead");
  s.head->None = true;
  s.head->Paint = [](ui::Ctx& c, ui::El& e) {
    c.domText("plugins", devices::labelFont, ui::pal[5], "left", 0, 0, e.R.W, e.R.H);
  };
  parent->Add(s.head);
  // The buttons may outlive the track; a click after it has gone then does nothing.
  std::weak_ptr<song::Track> w = t.weak_from_this();
  auto give = [w](const std::string& code) {
    if (auto tp = w.lock()) chan::pickSource(*tp, code);
  };
  // Eight plug-ins get a button each. From nine on, seven do and "all plugins" takes the eighth
  // place, so the grid stays within two rows of four.
  size_t n = all.size() <= 8 ? all.size() : 7;
  for (size_t i = 0; i < n; i++) {
    const plugInfo& p = all[i];
    std::string tip = plugLabel(p) + ": a " + p.format + " instrument";
    if (!trim(p.vendor).empty()) tip += " by " + lower(trim(p.vendor));
    std::string code = p.code;
    s.btns.push_back(pickBtn(parent, plugLabel(p), p.format, tip, [give, code](ui::El&) { give(code); }));
  }
  if (all.size() > 8)
    s.btns.push_back(pickBtn(parent, "all plugins", std::to_string(all.size()),
                             "pick from every instrument plugin that was found", [give, all](ui::El& b) {
                               // The menu opens 4 below the button's scaled height: R.H 32 with ak
                               // 1.5 gives b.ay + 52. An ak of zero or less counts as 1.
                               plugMenu(all, give, b.ax, b.ay + b.R.H * (b.ak > 0 ? b.ak : 1) + 4);
                             }));
  return s;
}

// A column step is 213 plus a gap of 16, so four columns fill the heading's 900. Button 5 lands in
// column 1, row 1, at x 229 and y top + 80.
void plugPick::layout(double top) {
  if (!head) return;
  head->R = {0, top + 16, 900, 16};
  for (size_t i = 0; i < btns.size(); i++)
    btns[i]->R = {double(i % 4) * 229, top + 40 + double(i / 4) * 40, 213, 32};
}

// Tells whether the offered set or its order changed; a new name or vendor under the same code
// leaves the key as it was. The zero byte after each code keeps "ab", "c" apart from "a", "bc".
std::string plugPickKey() {
  std::string k;
  for (auto& p : pickInstruments()) {
    k += p.code;
    k += '\0';
  }
  return k;
}

void plugPickRefresh() {
  for (auto& tp : song::tracks) {
    if (!tp) continue;
    song::Track& t = *tp;
    // A track with anything in dev or ret keeps what it has; only an empty one that already has
    // its instDev, fxbar and masterDev gets a new picker.
    if (!t.dev.empty() || !t.ret.empty() || !t.instDev || !t.fxbar || !t.masterDev) continue;
    if (!song::hooks.mkPicker) continue;
    // The old device is held until the track points at its replacement, and disposed before the
    // chain is drawn again.
    devices::DeviceP old = t.instDev;
    t.instDev = song::hooks.mkPicker(t);
    if (old) song::disposeDev(old);
    if (song::hooks.renderChain) song::hooks.renderChain(t);
  }
}

// Up to 16 plug-ins are listed directly, each row acting with its code. With 17 or more there is
// one row per vendor, sorted by the map, with its count at the right and "plugv:" before the
// vendor as its action.
std::vector<menuItem> plugMenuItems(const std::vector<plugInfo>& list) {
  std::vector<menuItem> r;
  if (list.size() > 16) {
    std::map<std::string, int> count;
    for (auto& p : list) count[vendorOf(p)]++;
    for (auto& [v, n] : count) r.push_back({v, "plugv:" + v, std::to_string(n), true, false});
    return r;
  }
  for (auto& p : list) r.push_back({plugLabel(p), p.code, p.format, true, false});
  return r;
}

void plugMenu(const std::vector<plugInfo>& list, std::function<void(const std::string&)> pick, double x, double y) {
  if (!dhooks.openMenu) return;
  std::vector<menuItem> items;
  items.push_back({"plugins", "", "", false, true});
  for (auto& i : plugMenuItems(list)) items.push_back(i);
  // A vendor row is taken by plugMenuAct and never reaches pick. List and pick are captured by
  // copy, since the choice can come after this function has returned.
  dhooks.openMenu(std::move(items), x, y, [list, pick, x, y](const std::string& act) {
    if (plugMenuAct(act, list, pick, x, y)) return;
    if (pick) pick(act);
  });
}

bool plugMenuAct(const std::string& act, const std::vector<plugInfo>& list,
                 std::function<void(const std::string&)> pick, double x, double y) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // 6 below is the prefix's length.
  if (act.rfind("plugv:", 0) != 0) return false;
  std::string v = act.substr(6);
  std::vector<menuItem> items;
  items.push_back({v, "", "", false, true});
  for (auto& p : list)
    if (vendorOf(p) == v) items.push_back({plugLabel(p), p.code, p.format, true, false});
  // After the current menu's action has finished.
  ui::setTimeout([items, pick, x, y] {
    // These rows carry plug-in codes only, so pick is passed without the vendor check, and a long
    // vendor list isn't split again.
    dhooks.openMenu(items, x, y, pick);
  }, 0);
  return true;
}

}  // namespace plugins
