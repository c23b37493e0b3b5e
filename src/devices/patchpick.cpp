// The patch picker: a device's patch list in pages of 48, a search and the patch actions.
#include <algorithm>
#include <cmath>

#include "devices/frames.h"
#include "devices/pickers.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace devices {

// Shows one reusable pop-up that lists, filters and loads a device's patches. Opening it fills
// `all`, and filter derives `shown`, a list of indexes into `all`; the selected and hovered cells
// are positions in `shown`. Painting and hit testing must agree on geometry: cells share cellRect,
// and action buttons are hit where paint last put them. The device is held by plain pointer, so
// `life` is checked before the pointer is followed.
patchPicker patchPick;

namespace {

// Only ASCII letters change; the bytes of other UTF-8 characters pass through, so their case still
// matters in a search.
std::string lower(const std::string& s) {
  std::string r = s;
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

double zoom() { return ui::hooks.zoom ? ui::hooks.zoom() : 1.0; }

ui::pt local(const ui::El& e, const ui::Ev& ev) {
  // An element with scale 0 has no usable position, and dividing by it must be avoided.
  if (e.ak == 0) return {0, 0};
  return {(ev.X - e.ax) / e.ak, (ev.Y - e.ay) / e.ak};
}

// Cells run down 12 rows, then into the next of 4 columns: k = 13 is column 1, row 1, at x = 12 +
// 152 = 164 and y = 44 + 20 = 64.
ui::Rect cellRect(int k) { return {12 + 152.0 * (k / 12), 44 + 20.0 * (k % 12), 144, 20}; }

}  // namespace

void patchPicker::init() {
  el = ui::newEl("patchpick");
  el->Hidden = true;
  el->R = {0, 0, 632, 328};
  in = ui::newInput(false, false, 11, 0.02, 8);
  in->Placeholder = "search patches";
  in->Max = 48;
  in->Title = "search: type part of a name. up and down pick, enter loads, esc closes";
  // A plain pointer, because a shared one captured in the input's own closure would keep the input
  // alive for good.
  ui::TextInput* f = in.get();
  in->Border = [f] { return ui::pal[f->focused ? 6 : 4]; };
  in->R = {12, 12, 608, 24};
  in->OnEnter = [this] { load(cur); };
  in->OnEscape = [this] { close(); };
  el->Add(in);
  el->Paint = [this](ui::Ctx& c, ui::El&) { paint(c); };
  in->Listen("textinput", [this](ui::Ev&) { filter(); });
  in->Listen("paste", [this](ui::Ev&) { filter(); });
  in->Listen("keydown", [this](ui::Ev& e) { key(e); });
  el->Listen("pointermove", [this](ui::Ev& e) {
    auto p = local(*el, e);
    hot = cellAt(p.x, p.y);
    hotPage = pageAt(p.x, p.y);
    hotAct = actAt(p.x, p.y);
    el->Cursor = hot >= 0 || hotPage != 0 || hotAct >= 0 ? "pointer" : "default";
  });
  el->Listen("pointerleave", [this](ui::Ev&) {
    hot = -1;
    hotPage = 0;
    hotAct = -1;
  });
  el->Listen("wheel", [this](ui::Ev& e) {
    e.Prevent();
    if (e.Step != 0) flip(e.Step > 0 ? 1 : -1);
  });
  el->Listen("click", [this](ui::Ev& e) {
    auto p = local(*el, e);
    int c = cellAt(p.x, p.y);
    if (c >= 0) {
      load(c);
      return;
    }
    if (int pg = pageAt(p.x, p.y)) {
      flip(pg);
      return;
    }
    int a = actAt(p.x, p.y);
    if (a >= 0) {
      // Copied, so the function outlives any change its own work makes to `acts`.
      auto fn = acts[size_t(a)].fn;
      close();
      if (fn) fn();
    }
  });
}

void patchPicker::show(Device& dev, ui::El* op) {
  if (!el) init();
  // A second press on the same device's button closes the picker. The life test keeps a new device
  // at a reused address from being taken for the old one.
  if (open && d == &dev && !life.expired()) {
    close();
    return;
  }
  d = &dev;
  life = dev.life;
  opener = op ? op->self() : nullptr;
  auto l = patchList(dev);
  all.clear();
  all.push_back(l[0]);
  std::vector<std::pair<std::string, patchEntry>> rest;
  for (size_t i = 1; i < l.size(); i++) rest.push_back({lower(l[i].name), l[i]});
  // Stable, so equal names keep patchList's order: preset, factory, user.
  std::stable_sort(rest.begin(), rest.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& r : rest) all.push_back(r.second);
  in->Text.clear();
  in->caret = in->anchor = 0;
  page = cur = 0;
  // Runs with the search just emptied, so `shown` covers the whole list before the current patch
  // is looked up in it.
  filter();
  for (size_t i = 0; i < shown.size(); i++)
    if (all[size_t(shown[i])].name == dev.patch) {
      cur = int(i);
      page = int(i) / 48;
    }
  acts = patchActs(dev, op);
  double z = zoom(), W = 800, H = 600;
  if (ui::hooks.winSize) ui::hooks.winSize(W, H);
  double ox = op ? op->ax : 0, oy = op ? op->ay : 0, oh = op ? op->R.H * op->ak : 0;
  double x = std::max(8.0, std::min(W / z - 632 - 8, ox / z));
  double y = (oy + oh) / z + 4;
  // Without room below, the picker goes above the opener. With H = 600, zoom 1 and an opener at
  // 480 that is 20 high, y = 504 would end at 832, so y becomes 480 - 4 - 328 = 148.
  if (H / z - 8 < y + 328) y = std::max(8.0, oy / z - 4 - 328);
  el->R = {x, y, 632, 328};
  el->Hidden = false;
  open = true;
  hot = -1;
  hotPage = 0;
  hotAct = -1;
  // Focus moves once the present event is done; `open` is tested again because the picker may have
  // closed by then.
  ui::setTimeout([this] {
    if (open) ui::ui.setFocus(in);
  }, 0);
}

void patchPicker::close() {
  open = false;
  if (el) el->Hidden = true;
  if (in && ui::ui.focus == in) {
    ui::ui.setFocus(nullptr);
    in->focused = false;
  }
}

void patchPicker::filter() {
  std::string q = lower(in ? in->value() : "");
  std::vector<std::string> words;
  size_t i = 0;
  // Each word must occur somewhere in the name, in any order: "ba wa" finds "Warm Bass". The cast
  // to uint8_t keeps bytes above 127 within what isspace accepts.
  while (i < q.size()) {
    while (i < q.size() && std::isspace(uint8_t(q[i]))) i++;
    size_t b = i;
    while (i < q.size() && !std::isspace(uint8_t(q[i]))) i++;
    if (i > b) words.push_back(q.substr(b, i - b));
  }
  shown.clear();
  for (size_t k = 0; k < all.size(); k++) {
    std::string n = lower(all[k].name);
    bool ok = true;
    for (auto& w : words) ok = ok && n.find(w) != std::string::npos;
    if (ok) shown.push_back(int(k));
  }
  if (cur >= int(shown.size())) cur = 0;
  if (!words.empty()) page = cur = 0;
  // pages() is at least 1, even for an empty result, so the page cannot become negative.
  page = std::min(page, pages() - 1);
}

// Rounds up: 48 entries make 1 page, 49 make 2.
int patchPicker::pages() const { return std::max(1, int((shown.size() + 47) / 48)); }

void patchPicker::flip(int dir) {
  int n = pages();
  page = (dir + page + n) % n;
  // An empty list gives -1, which load refuses.
  cur = std::min(page * 48, int(shown.size()) - 1);
}

// Returns a position in `shown`, not in `all`. The right and lower edges are excluded, so touching
// cells never both match.
int patchPicker::cellAt(double x, double y) const {
  for (int k = 0; k < 48; k++) {
    int i = page * 48 + k;
    if (i >= int(shown.size())) break;
    ui::Rect r = cellRect(k);
    if (x >= r.X && x < r.X + r.W && y >= r.Y && y < r.Y + r.H) return i;
  }
  return -1;
}

// Returns the direction to flip, or 0. The numbers repeat the button places in paint and must
// change with them.
int patchPicker::pageAt(double x, double y) const {
  if (pages() < 2) return 0;
  if (y < 292 || y >= 316) return 0;
  if (x >= 528 && x < 552) return -1;
  if (x >= 596 && x < 620) return 1;
  return 0;
}

int patchPicker::actAt(double x, double y) const {
  for (size_t i = 0; i < acts.size(); i++) {
    const ui::Rect& r = acts[i].r;
    if (x >= r.X && x < r.X + r.W && y >= r.Y && y < r.Y + r.H) return int(i);
  }
  return -1;
}

void patchPicker::load(int p) {
  if (p < 0 || p >= int(shown.size()) || !d || life.expired()) return;
  // The entry is copied and the picker closed before loading, so nothing the load triggers finds
  // it open.
  patchEntry e = all[size_t(shown[size_t(p)])];
  Device* dev = d;
  close();
  loadPatch(*dev, e.name, e.factory, e.file);
}

void patchPicker::key(ui::Ev& e) {
  int n = int(shown.size());
  if (e.Key == "ArrowDown" || e.Key == "ArrowUp") {
    if (n > 0) {
      cur = e.Key == "ArrowDown" ? (cur + 1) % n : (cur - 1 + n) % n;
      page = cur / 48;
    }
  } else if (e.Key == "PageDown") {
    flip(1);
  } else if (e.Key == "PageUp") {
    flip(-1);
  } else {
    filter();
    return;
  }
  // Reached only for the keys handled above; others returned early and go on to the text field.
  e.Prevent();
  e.StopNow();
}

void patchPicker::paint(ui::Ctx& c) {
  if (open && life.expired()) {
    // The device went away while the picker was open (undo, a removed channel).
    close();
    d = nullptr;
    return;
  }
  c.pop(0, 0, 632, 328, 4);
  if (shown.empty()) c.domText("no patch has that name", labelFont, ui::pal[9], "left", 12, 44, 608, 20);
  for (int k = 0; k < 48; k++) {
    int i = page * 48 + k;
    if (i >= int(shown.size())) break;
    const patchEntry& e = all[size_t(shown[size_t(i)])];
    ui::Rect r = cellRect(k);
    if (i == cur) c.box("", ui::pal[8], r.X, r.Y, r.W, r.H, 2);
    // The loaded patch's colour wins over hover, and user patches share the hover colour.
    size_t col = d && e.name == d->patch ? 3 : (i == hot || e.factory == -2) ? 6 : 5;
    c.domText(fitName(e.name, labelFont, 128), labelFont, ui::pal[col], "left", r.X + 8, r.Y, 136, 20);
  }
  c.FillStyle = ui::pal[8];
  c.FillRect(12, 286, 608, 1);
  double x = 12;
  for (size_t i = 0; i < acts.size(); i++) {
    double w = ui::textW(acts[i].label, labelFont) + 16;
    // Stored for actAt, since the width follows the label.
    acts[i].r = {x, 292, w, 24};
    c.up(ui::pal[int(i) == hotAct ? 5 : 4], x, 292, w, 24, 2);
    c.domText(acts[i].label, labelFont, ui::pal[6], "center", x, 292, w, 24);
    x += w + 8;
  }
  int n = pages();
  if (n >= 2) {
    // The points lie in a 16 by 16 box, moved by 4 to centre it in the 24 wide button: {10, 3.5}
    // at bx = 528 becomes {542, 299.5}.
    auto btn = [&](double bx, int which, std::vector<ui::pt> p) {
      c.up(ui::pal[hotPage == which ? 5 : 4], bx, 292, 24, 24, 2);
      for (auto& q : p) q = {q.x + bx + 4, q.y + 292 + 4};
      c.LineWidth = 1;
      c.LineCap = "square";
      c.strokePoly(p, false, ui::pal[6]);
    };
    btn(528, -1, {{10, 3.5}, {5.5, 8}, {10, 12.5}});
    btn(596, 1, {{6, 3.5}, {10.5, 8}, {6, 12.5}});
    c.domText(std::to_string(page + 1) + " / " + std::to_string(n), labelFont, ui::pal[5], "center", 552, 292, 44, 24);
  }
}

void patchPickDown(ui::Ev& e) {
  patchPicker& p = patchPick;
  if (!p.open) return;
  ui::El* t = e.Target.get();
  auto op = p.opener.lock();
  // A press on the opener is left alone: closing here would make its own handler open the picker
  // again instead of closing it.
  if (p.el->Contains(t) || (op && op->Contains(t))) return;
  p.close();
}

}  // namespace devices
