// Popup menus: measuring, placing, painting, scrolling, the pointer rules and the submenu table.
#include "shell/menu.h"

#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/keymap.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "shell/safe.h"
#include "shell/shortcuts.h"
#include "song/bars.h"
#include "song/project.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace shell {

// Measures, places, paints and drives the two popup menus, whose state sits in one record that the
// header's references alias. Opening stores the rows, measures them, keeps the box inside the
// window and shows it; a main row that names a submenu fills the second menu from a freshly built
// table when hovered or clicked. Measuring leaves row offsets and heights that painting and hit
// testing both read, so rows and offsets have to change together. Window positions are divided by
// the zoom to give the interface units that menu boxes use.
menuStateT menuSt;

namespace {

constexpr double topPad = 8, rowGap = 4, botPad = 8, minW = 144, widthPad = 16, edge = 8,
                 overlap = 4;

double zoomK() {
  double z = ui::uiKit.zoom;
  return z > 0 ? z : 1;
}

void paintMenu(Menu& m, ui::Ctx& c, ui::El& e) {
  double W = e.R.W, H = e.R.H;
  c.pop(0, 0, W, H, 4);
  c.Save();
  c.ClipRect(0, 4, W, H - 8);
  if (m.full > H) {
    // The thumb's share of the track is the visible share of the content, but at least 16. With H
    // 400 and full 800 it is 400 * 384 / 800 = 192 long and moves from 8 to 200, so at full scroll
    // it ends 8 above the bottom.
    double t = std::max(16.0, H * (H - 16) / m.full);
    c.FillStyle = ui::pal[8];
    c.FillRect(W - 6, 8 + (H - 16 - t) * m.sy / std::max(1.0, m.full - H), 2, t);
  }
  bool sub = &m == subMenu.get();
  // Rows are in content order, so only the visible run is visited.
  size_t first = size_t(std::lower_bound(m.ys.begin(), m.ys.end(), m.sy - 24) - m.ys.begin());
  // The search begins 24 above the scroll position, the height of the tallest row, so a row cut by
  // the top edge is still painted.
  for (size_t i = first; i < m.items.size() && i < m.ys.size(); i++) {
    const MItem& it = m.items[i];
    double top = m.ys[i] - m.sy, f = m.hs[i];
    if (top > H) break;
    if (top + f < 0) continue;
    if (it.header) {
      c.domText(it.label, uiFont, ui::pal[5], "left", 16, top, W - 32, 16);
      continue;
    }
    if (it.sep) {
      c.FillStyle = ui::pal[8];
      c.FillRect(8, top + 4, W - 16, 1);
      continue;
    }
    std::string lab = ui::pal[6], rc = ui::pal[5];
    if (m.isOff(it)) {
      lab = rc = ui::pal[9];
    } else if (int64_t(i) == m.hover ||
               (!sub && int64_t(i) == subOf && subMenu && subMenu->open && &m == mainMenu.get())) {
      // A main row also stays lit while its submenu is open, even after the pointer has moved into
      // the submenu.
      c.box(ui::pal[8], "", 8, top, W - 16, f, 2);
      rc = ui::pal[6];
    }
    double x = 16;
    if (!it.swatch.empty()) {
      if (it.swatch == "none")
        c.box("", ui::pal[5], 16, top + 6, 12, 12, 2);
      else
        c.box(it.swatch, "", 16, top + 6, 12, 12, 2);
      x = 36;
    }
    c.domText(it.label, uiFont, lab, "left", x, top, W - x - 16, f);
    auto [r, has] = m.rightText(it);
    if (has && !r.empty())
      c.domText(r, it.sub.empty() ? monoFont : uiFont, rc, "right", 16, top, W - 32, f);
  }
  c.Restore();
}

// A row opens its submenu if it has one, else runs its own function, else hands its act text to
// the menu's.
void menuClick(Menu& m, ui::Ev& e) {
  int64_t i = m.at(m.contentY(e));
  if (i < 0 || size_t(i) >= m.items.size() || m.isOff(m.items[size_t(i)])) return;
  MItem it = m.items[size_t(i)];  // the action may reopen the menu with other rows
  if (!it.sub.empty()) {
    openSub(it.sub, i);
    return;
  }
  if (&m == subMenu.get()) {
    // Both menus close before the action runs, since a menu opened by the action would otherwise
    // be closed again.
    subMenu->close();
    if (mainMenu) mainMenu->close();
    appMenuOpen = false;
    if (it.run) it.run();
    return;
  }
  m.close();
  if (it.run)
    it.run();
  else if (m.act)
    m.act(it.act);
}

}  // namespace

double maxMenuH() { return winH / zoomK() - 16; }

// Stacks the rows with rowGap between them. Two plain rows start at 8 and 36, and the height is 36
// + 24 + 8 = 68. An empty list gives 16.
std::pair<double, double> Menu::measure() {
  ys.clear();
  hs.clear();
  double y = topPad, w = minW;
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) y += rowGap;
    double h = itemH(items[i]);
    ys.push_back(y);
    hs.push_back(h);
    w = std::max(w, itemW(items[i]));
    y += h;
  }
  double width = 4 * std::ceil((w + widthPad) / 4);
  // A runaway label must not push the menu out of the window: it is clipped instead.
  double room = winW / zoomK() - 2 * edge;
  // A window with room for less than the minimum width of 160 leaves the width uncut.
  if (room >= minW + widthPad) width = std::min(width, 4 * std::floor(room / 4));
  return {width, y + botPad};
}

double Menu::itemW(const MItem& it) const {
  if (it.sep) return 0;
  double w = 16 + ui::textW(it.label, uiFont);
  if (!it.swatch.empty()) w += 20;
  auto [r, has] = rightText(it);
  if (has) w += ui::textW(r, monoFont) + 16;
  return w;
}

// The first match wins: a submenu arrow, then the word "on", then the row's own text. A row marked
// two reports a right side even when its text is empty, so itemW adds the 16 gap for it.
std::pair<std::string, bool> Menu::rightText(const MItem& it) const {
  if (!it.sub.empty()) return {"\u203a", true};
  if (it.on && it.on()) return {"on", true};
  if (!it.right.empty() || it.two) return {it.right, true};
  return {"", false};
}

// paintMenu steps back by the 24 used here, so a taller kind of row needs that number raised too.
double Menu::itemH(const MItem& it) const { return it.header ? 20 : it.sep ? 8 : 24; }

void Menu::show(std::vector<MItem> rows, double x, double y) {
  items = std::move(rows);
  auto [w, h] = measure();
  sy = 0;
  full = h;
  // The box is capped while full keeps the height of the content; the difference is the scroll
  // range.
  el->R = {x, y, w, std::min(h, maxMenuH())};
  el->Hidden = false;
  open = true;
  hover = -1;
}

void Menu::close() {
  open = false;
  if (el) el->Hidden = true;
  hover = -1;
  if (this == subMenu.get()) subOf = -1;
}

// A row covers its top edge but not its bottom edge. With plain rows at 8 and 36, 31.9 hits the
// first, while 32 falls in the gap and gives -1.
int64_t Menu::at(double y) const {
  for (size_t i = 0; i < ys.size() && i < items.size(); i++) {
    if (ys[i] > y) break;
    if (y < ys[i] + hs[i]) return items[i].header || items[i].sep ? -1 : int64_t(i);
  }
  return -1;
}

bool Menu::isOff(const MItem& it) const { return it.disabled || (it.enabled && !it.enabled()); }

void Menu::scrollBy(double d) { sy = std::max(0.0, std::min(full - el->R.H, sy + d)); }

// Undoes the element's window offset and scale, then adds the scroll: Y 120 with ay 100, ak 2 and
// sy 30 gives 10 + 30 = 40. A scale of zero is not divided by.
double Menu::contentY(const ui::Ev& e) const {
  return (el->ak != 0 ? (e.Y - el->ay) / el->ak : 0) + sy;
}

MenuP newMenu() {
  auto m = std::make_shared<Menu>();
  m->el = ui::newEl("menu");
  m->el->Hidden = true;
  // The element may outlive its menu (the interface holds hovered and pressed elements).
  std::weak_ptr<Menu> wm = m;
  // Wraps a handler so that it locks the menu for the length of the call and does nothing once the
  // menu is gone. A shared pointer here would make menu and element keep each other alive.
  auto with = [wm](auto fn) {
    return [wm, fn](auto&... args) {
      if (auto me = wm.lock()) fn(*me, args...);
    };
  };
  m->el->Paint = with([](Menu& me, ui::Ctx& c, ui::El& e) { paintMenu(me, c, e); });
  m->el->Listen("pointermove", with([](Menu& me, ui::Ev& e) {
    int64_t i = me.at(me.contentY(e));
    if (i == me.hover) return;
    me.hover = i;
    if (i >= 0 && !me.items[size_t(i)].sub.empty() && &me == mainMenu.get())
      openSub(me.items[size_t(i)].sub, i);
  }));
  m->el->Listen("pointerleave", with([](Menu& me, ui::Ev&) { me.hover = -1; }));
  m->el->Listen("wheel", with([](Menu& me, ui::Ev& e) {
    e.Prevent();
    if (me.full > me.el->R.H) {
      me.scrollBy(e.DY);
      // The rows have moved under a pointer that has not, so the hovered row is looked up again.
      me.hover = me.at(me.contentY(e));
    }
  }));
  m->el->Listen("click", with([](Menu& me, ui::Ev& e) { menuClick(me, e); }));
  return m;
}

void openMenu(std::vector<MItem> rows, std::function<void(const std::string&)> act, double x,
              double y) {
  if (!mainMenu) return;
  double z = zoomK();
  mainMenu->items = std::move(rows);
  auto [w, h] = mainMenu->measure();
  double hv = std::min(h, maxMenuH());
  // The outer max wins in a window too narrow for the menu, so its left edge stays in view. With
  // winW 1000, zoom 1, w 160 and x 950, the menu opens at 832.
  double nx = std::max(edge, std::min(winW / z - w - edge, x / z));
  double ny = std::max(edge, std::min(winH / z - hv - edge, y / z));
  mainMenu->show(std::move(mainMenu->items), nx, ny);
  mainMenu->act = std::move(act);
  // toggleAppMenu sets kind again after this call, so a plain menu is not taken for the
  // application menu.
  mainMenu->kind.clear();
  subOf = -1;
}

void openSub(const std::string& name, int64_t row) {
  if (!subMenu || !mainMenu) return;
  double z = zoomK();
  auto table = menus();
  auto it = table.find(name);
  subMenu->items = it == table.end() ? std::vector<MItem>{} : std::move(it->second);
  auto [w, h] = subMenu->measure();
  double hv = std::min(h, maxMenuH());
  ui::El& p = *mainMenu->el;
  double x = (p.ax + p.ak * p.R.W) / z - overlap;
  if (x + w > winW / z - edge) x = std::max(edge, p.ax / z + overlap - w);
  double rowTop = row >= 0 && size_t(row) < mainMenu->ys.size() ? mainMenu->ys[size_t(row)] : 0;
  double top = p.ay + z * (rowTop - mainMenu->sy);
  // Taking 8, the top padding, off the parent row's top puts the submenu's first row level with it
  // unless the window edge gets in the way.
  double y = std::max(edge, std::min(winH / z - hv - edge, top / z - 8));
  subMenu->show(std::move(subMenu->items), x, y);
  subOf = row;
}

void closeSub() {
  if (subMenu) subMenu->close();
  subOf = -1;
}

void toggleAppMenu(ui::El& b) {
  if (!mainMenu) return;
  if (mainMenu->open && mainMenu->kind == "app") {
    mainMenu->close();
    closeSub();
    appMenuOpen = false;
    return;
  }
  std::vector<MItem> rows;
  for (const char* n : {"file", "edit", "help"}) {
    MItem it;
    it.label = n;
    it.sub = n;
    rows.push_back(std::move(it));
  }
  openMenu(std::move(rows), {}, b.ax, b.ay + b.ak * b.R.H + 4);
  mainMenu->kind = "app";
  appMenuOpen = true;
}

void menuPointerDown(ui::Ev& e) {
  if (hooks.pickDown) hooks.pickDown(e);
  auto inside = [&](const MenuP& m) {
    if (!m || !m->el) return false;
    for (ui::El* p = e.Target.get(); p; p = p->Parent)
      if (p == m->el.get()) return true;
    return false;
  };
  bool inMain = inside(mainMenu), inSub = inside(subMenu);
  // A press in the submenu closes the main menu but leaves the submenu up, so the click that
  // follows still finds its row.
  if (!inMain && mainMenu) mainMenu->close();
  if (!inMain && !inSub) {
    closeSub();
    appMenuOpen = false;
    if (mainMenu && mainMenu->kind == "app") mainMenu->kind.clear();
  }
}

std::string keyLabel(const std::string& id) {
  auto keys = keysOf(base::settings.get(), id);
  return keys.empty() ? "" : keyText(keys[0]);
}

std::map<std::string, std::vector<MItem>> menus() {
  auto row = [](const std::string& label, const std::string& cmd, std::function<void()> run) {
    MItem it;
    it.label = label;
    it.two = true;
    if (!cmd.empty()) it.right = keyLabel(cmd);
    it.run = std::move(run);
    return it;
  };
  auto sep = [] {
    MItem it;
    it.sep = true;
    return it;
  };
  auto actRow = [&](const std::string& label, const std::string& cmd, const std::string& name) {
    return row(label, cmd, [name] { act(name); });
  };
  std::map<std::string, std::vector<MItem>> t;
  auto& file = t["file"];
  file.push_back(actRow("new project", "", "newProject"));
  file.push_back(actRow("open...", "", "openProject"));
  file.push_back(actRow("open demo song", "", "openDemo"));
  file.push_back(actRow("save", "save", "saveProject"));
  file.push_back(actRow("save as...", "saveAs", "saveProjectAs"));
  file.push_back(sep());
  file.push_back(actRow("export audio...", "export", "export"));
  file.push_back(actRow("export midi file", "", "exportMidi"));
  file.push_back(actRow("import midi file...", "", "importMidi"));
  if (hooks.vidFileItems)
    for (auto& r : hooks.vidFileItems()) file.push_back(std::move(r));
  file.push_back(sep());
  file.push_back(actRow("rename project", "", "renameProject"));
  // The recent projects, read at every opening of the menu.
  file.push_back(sep());
  MItem head;
  head.label = "open recent";
  head.header = true;
  file.push_back(head);
  for (auto& [label, path] : song::recentRows()) {
    MItem it;
    it.label = label;
    it.two = true;
    if (path.empty()) {
      it.disabled = true;
    } else {
      it.run = [p = path] { openHere(p); };
    }
    file.push_back(std::move(it));
  }
  file.push_back(sep());
  file.push_back(actRow("exit", "", "quit"));

  auto& edit = t["edit"];
  auto en = [](std::function<bool()> f, MItem it) {
    it.enabled = std::move(f);
    return it;
  };
  auto arrOrClip = [] {
    return curView() != song::View::mix;
  };
  edit.push_back(en([] { return can("undo"); }, actRow("undo", "undo", "undo")));
  edit.push_back(en([] { return can("redo"); }, actRow("redo", "redo", "redo")));
  edit.push_back(sep());
  edit.push_back(en(arrOrClip, actRow("split", "split", "split")));
  edit.push_back(en(arrOrClip, actRow("join", "join", "join")));
  edit.push_back(sep());
  edit.push_back(actRow("capture midi", "capture", "capture"));
  edit.push_back(sep());
  edit.push_back(row("settings...", "settings", [] { screens::openSettings(""); }));
  edit.push_back(row("keybindings...", "keyEditor", [] { screens::openSettings("keys"); }));

  auto& help = t["help"];
  help.push_back(row("keyboard shortcuts", "shortcuts", openShortcuts));
  help.push_back(actRow("tutorial", "", "tutorial"));
  help.push_back(actRow("about quorvane", "", "about"));

  auto& addch = t["addch"];
  MItem nc, rc;
  nc.label = "new channel";
  nc.run = [] { act("addChannel"); };
  rc.label = "return channel";
  rc.run = [] { act("addReturn"); };
  addch = {nc, rc};

  // These lists are copied, not moved, so they stay in subMenus for the next opening; a missing
  // one becomes an empty list.
  for (const char* n : {"sig", "color", "gcolor", "xfade", "xfade2", "tomidi"}) {
    auto it = subMenus.find(n);
    t[n] = it == subMenus.end() ? std::vector<MItem>{} : it->second;
  }
  return t;
}

void openPick(const std::vector<std::string>& labels, int cur, double x, double y, std::function<void(int)> pick) {
  std::vector<MItem> rows;
  for (size_t i = 0; i < labels.size(); i++) {
    MItem it;
    it.label = labels[i];
    // The index travels as text through act and is read back with atoi below. A cur of -1 matches
    // no row.
    it.act = std::to_string(i);
    if (int(i) == cur) it.on = [] { return true; };
    rows.push_back(std::move(it));
  }
  openMenu(std::move(rows), [pick = std::move(pick)](const std::string& a) {
    if (pick) pick(std::atoi(a.c_str()));
  }, x, y);
}

}  // namespace shell
