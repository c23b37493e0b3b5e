// The mappable targets of a device panel: named zones, element paths and the target under a point.
#include <algorithm>
#include <charconv>

#include "devices/keys.h"

namespace devices {

// Maps points on a device's panel to targets, and elements to paths and back. Devices register
// keyed zones on their host, while elements are addressed by their child indices on the way down
// from d.fr. zonesOf gathers both kinds into one list of rectangles, and targetAt picks the
// smallest one under a point. Zone rectangles come from functions that read the element's size
// when called, so a zone follows a resize but needs its element to stay alive.
void zoneAll(Host& h, ui::El* el, const std::string& key) {
  h.zones.push_back({el, key, [el] { return ui::Rect{0, 0, el->R.W, el->R.H}; }});
}

// For a 200 by 150 element the keyY strip is 32 by 118 at the left edge and the keyX strip 168 by
// 32 at the bottom; the 32 by 32 corner where they would meet belongs to neither.
void zoneXY(Host& h, ui::El* el, const std::string& keyX, const std::string& keyY) {
  h.zones.push_back({el, keyY, [el] { return ui::Rect{0, 0, 32, el->R.H - 32}; }});
  h.zones.push_back({el, keyX, [el] { return ui::Rect{32, el->R.H - 32, el->R.W - 32, 32}; }});
}

std::string elPath(const Device& d, const ui::El* el) {
  const ui::El* fr = d.fr.get();
  if (!fr || !el || el == fr) return "";
  std::vector<long> idx;
  for (const ui::El* e = el; e != fr; e = e->Parent) {
    const ui::El* p = e->Parent;
    if (!p) return "";
    // -1 stays when the parent does not list e; elAt refuses such a path.
    long at = -1;
    for (size_t i = 0; i < p->Kids.size(); i++)
      if (p->Kids[i].get() == e) at = long(i);
    idx.push_back(at);
  }
  std::string s;
  for (auto it = idx.rbegin(); it != idx.rend(); ++it) {
    if (!s.empty()) s += '/';
    s += std::to_string(*it);
  }
  return s;
}

ui::El* elAt(const Device& d, const std::string& path) {
  ui::El* e = d.fr.get();
  if (!e || path.empty()) return nullptr;
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    long n = -1;
    const char* b = path.data() + from;
    const char* end = path.data() + to;
    auto [p, ec] = std::from_chars(b, end, n);
    // An empty part, as in "1/" or "1//2", trailing characters and an index past the children each
    // end the lookup with null.
    if (b == end || ec != std::errc{} || p != end || n < 0 || size_t(n) >= e->Kids.size()) return nullptr;
    e = e->Kids[size_t(n)].get();
    from = to + 1;
  }
  return e;
}

namespace {

bool shownUp(const ui::El* e) {
  for (; e; e = e->Parent)
    if (e->Hidden) return false;
  return true;
}

bool listens(const ui::El& e, const char* name) {
  auto* l = e.On.find(name);
  return l && !l->empty();
}

void walk(Device& d, const ui::El& fr, ui::El& e, std::vector<liveZone>& out) {
  if (e.Hidden) return;
  if (&e != &fr && !e.None) {
    double k = fr.ak;
    ui::Rect r;
    if (k != 0) r = {(e.ax - fr.ax) / k, (e.ay - fr.ay) / k, e.R.W * e.ak / k, e.R.H * e.ak / k};
    // The first match decides, so an element with both click and pointerdown is kind 2 and does
    // not report a position.
    int kind = ui::tagOf(e) ? 1 : listens(e, "click") ? 2 : listens(e, "pointerdown") ? 3 : 0;
    if (kind) {
      liveZone z;
      z.r = r;
      z.el = &e;
      z.b.d = &d;
      z.b.path = elPath(d, &e);
      z.point = z.b.point = kind == 3;
      out.push_back(std::move(z));
    }
  }
  for (auto& c : e.Kids) walk(d, fr, *c, out);
}

}  // namespace

std::vector<liveZone> zonesOf(Device& d) {
  std::vector<liveZone> out;
  if (!d.fr || !d.inst) return out;
  const ui::El& fr = *d.fr;
  walk(d, fr, *d.fr, out);
  if (!d.inst->getParams) return out;
  const auto& keys = autoKeys(d);
  for (auto& z : d.host.zones) {
    // walk does not enter a hidden subtree, but these elements are reached directly, so their
    // ancestors are checked here.
    if (!z.el || !shownUp(z.el) || !z.fn) continue;
    if (std::find(keys.begin(), keys.end(), z.k) == keys.end()) continue;
    ui::Rect in = z.fn();
    double k = fr.ak;
    liveZone lz;
    if (k != 0)
      lz.r = {(z.el->ax + z.el->ak * in.X - fr.ax) / k, (z.el->ay + z.el->ak * in.Y - fr.ay) / k,
              in.W * z.el->ak / k, in.H * z.el->ak / k};
    lz.el = z.el;
    lz.b.d = &d;
    lz.b.k = z.k;
    out.push_back(std::move(lz));
  }
  return out;
}

std::optional<Target> targetAt(Device& d, double X, double Y) {
  if (!d.fr || d.fr->ak == 0) return std::nullopt;
  std::shared_ptr<song::Track> t = hooks.chanOf ? hooks.chanOf(d) : nullptr;
  if (!t) return std::nullopt;
  const ui::El& fr = *d.fr;
  double x = (X - fr.ax) / fr.ak, y = (Y - fr.ay) / fr.ak;
  auto zs = zonesOf(d);
  const liveZone* best = nullptr;
  double area = 0;
  for (auto& z : zs) {
    if (!(x >= z.r.X && x < z.r.X + z.r.W && y >= z.r.Y && y < z.r.Y + z.r.H)) continue;
    double a = z.r.W * z.r.H;
    // On equal areas the later entry wins: walk lists parents before children, and host zones come
    // last.
    if (!best || a <= area) {
      best = &z;
      area = a;
    }
  }
  if (!best) return std::nullopt;
  Target r = best->b;
  r.t = t;
  if (best->point && best->el && best->el->ak != 0) {
    r.lx = (X - best->el->ax) / best->el->ak;
    r.ly = (Y - best->el->ay) / best->el->ak;
  }
  return r;
}

}  // namespace devices
