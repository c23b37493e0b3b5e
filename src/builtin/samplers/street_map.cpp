// The street map: keys across, velocity up, every distinct key-and-velocity rectangle a flat with
// its walls, floors, lamp, takes and name, the keyboard strip below; the hit test, the gestures
// that play, select and drag edges and roots, the cursors and tooltips. Main thread only.
#include <algorithm>
#include <cmath>

#include "builtin/samplers/multisample.h"
#include "ui/kit.h"

namespace samplers {

namespace {

const std::string& P(int i) { return ui::pal[size_t(i)]; }

std::pair<double, double> localOf(const ui::El* box, const ui::Ev& e) {
  if (!box || box->ak == 0) return {0, 0};
  return {(e.X - box->ax) / box->ak, (e.Y - box->ay) / box->ak};
}

// The kinds whose hit carries a zone index in i; "sky", "street" and "report" don't.
bool zonePart(const std::string& k) { return k == "take" || k == "wall" || k == "flat" || k == "lamp" || k == "floor"; }

}  // namespace

// The zones can only widen the key span that sgeo starts with, so an empty list keeps that
// default. Both ends are inclusive, hence the + 1: keys 36 to 83 are 48 keys.
sgeo streetGeo(const std::vector<xmZone>& zones, double w) {
  sgeo g;
  g.x1 = w - 16;
  for (auto& z : zones) {
    g.k0 = std::min(g.k0, z.Lo);
    g.k1 = std::max(g.k1, z.Hi);
  }
  g.kw = (g.x1 - g.x0) / (g.k1 - g.k0 + 1);
  return g;
}

// Packs the four bounds into 7 bits apiece, so they must lie in 0 to 127 or they would run into
// each other. Zones with equal keys are takes of one flat. The result isn't negative, which lets
// paintStreet use -1 for no flat.
int64_t rectKey(const xmZone& z) {
  return int64_t(z.Lo) | (int64_t(z.Hi) << 7) | (int64_t(z.VLo) << 14) | (int64_t(z.VHi) << 21);
}

// Picks one zone index per distinct rectangle, in order of first appearance. The selected zone
// stands for its flat if it is in it, otherwise the lowest Pos does, and the earlier zone wins a
// tie. With Pos 2, 1, 3 on one rectangle and none selected, the second zone is the one returned.
std::vector<int> flatsOf(const std::vector<xmZone>& zones, int64_t sel) {
  std::vector<int> out;
  std::vector<int64_t> keys;
  for (size_t i = 0; i < zones.size(); i++) {
    int64_t k = rectKey(zones[i]);
    auto it = std::find(keys.begin(), keys.end(), k);
    if (it == keys.end()) {
      keys.push_back(k);
      out.push_back(int(i));
      continue;
    }
    // Replaced in place, so selecting another take doesn't change the order in which flats are
    // painted and hit.
    int& cur = out[size_t(it - keys.begin())];
    const xmZone &c = zones[size_t(cur)], &z = zones[i];
    if (c.Id == sel) continue;
    if (z.Id == sel || z.Pos < c.Pos) cur = int(i);
  }
  return out;
}

// i must be a valid index. The zone i matches itself, so the list has at least one entry; equal
// Pos values keep their order in zones.
std::vector<int> takesOf(const std::vector<xmZone>& zones, int i) {
  std::vector<int> t;
  int64_t k = rectKey(zones[size_t(i)]);
  for (size_t j = 0; j < zones.size(); j++)
    if (rectKey(zones[j]) == k) t.push_back(int(j));
  std::stable_sort(t.begin(), t.end(), [&](int a, int b) { return zones[size_t(a)].Pos < zones[size_t(b)].Pos; });
  return t;
}

// The high bounds are inclusive, so the far edges sit at Hi + 1 and VHi + 1. A flat ending on key
// 59 and one starting on key 60 then share the same x.
frect flatRect(const sgeo& g, const xmZone& z) {
  return {g.keyX(z.Lo), g.velY(z.VHi + 1), g.keyX(z.Hi + 1), g.velY(z.VLo)};
}

ui::pt lampPos(const sgeo& g, const xmZone& z) {
  frect r = flatRect(g, z);
  double x = g.x0 + g.kw * (z.Root - g.k0) + g.kw / 2;
  // The root may lie outside the flat, so the lamp is held 3 inside its walls. The inner max keeps
  // the upper limit from falling below the lower one in a flat narrower than 6.
  x = ui::clampF(x, r.x0 + 3, std::max(r.x0 + 3, r.x1 - 3));
  double y = r.y1 - r.y0 < 26 ? (r.y0 + r.y1) / 2 : r.y0 + 11;
  return {x, y};
}

void xmDev::paintStreet(ui::Ctx& c0) {
  ui::Ctx& c = stageS.begin(c0);
  double w = stageS.w;
  if (!(w > 0)) return;
  devices::fxD D{c, w, stageS.h};
  sgeo G = streetGeo(zones, w);
  std::vector<int64_t> sounding;
  for (auto& r : vview)
    if (r[5] == 0 && r[2] > 0.02) sounding.push_back(int64_t(r[0]));
  xmZone* selZ = selected();
  // The hover was taken at an earlier mouse move, and zones may have shrunk since, so its index is
  // checked before use.
  const xmZone* hz = zonePart(shover.k) && shover.i >= 0 && size_t(shover.i) < zones.size() ? &zones[size_t(shover.i)] : nullptr;
  std::string head;
  // The headline shows the edge or root being dragged first, then the hovered zone, then the
  // selected one.
  if (sdrag && sdrag->k == "lamp") head = "root " + ui::noteName(sdrag->val);
  else if (sdrag && sdrag->k == "wall") head = "wall at " + ui::noteName(sdrag->val);
  else if (sdrag && sdrag->k == "floor") head = "floor at velocity " + std::to_string(sdrag->val);
  else if (const xmZone* z = hz ? hz : selZ) {
    head = z->Name + "  " + ui::noteName(z->Lo) + " to " + ui::noteName(z->Hi) + "  root " + ui::noteName(z->Root) +
           "  vel " + std::to_string(z->VLo) + " to " + std::to_string(z->VHi);
    if (z->Seq >= 2) head += "  take " + std::to_string(z->Pos) + " of " + std::to_string(z->Seq);
    if (!xmSampleOf(*z)) head += "  missing";
  }
  ui::kitText(c, fitted(head, 0.55 * w), P(5), 16, 14);
  if (!rep.empty()) ui::kitText(c, fitted(rep, 0.4 * w), shover.k == "report" ? P(6) : P(9), w - 16, 14, "right");
  for (int v : {127, 64, 1})
    ui::kitText(c, std::to_string(v), P(9), G.x0 - 8, G.yb - (G.yb - G.yt) * (v + 0.5) / 128 + 4, "right");
  D.line(G.x0, G.yb + 0.5, G.x1, G.yb + 0.5, P(8), 1);
  if (zones.empty()) ui::kitText(c, "drop recorded notes or an sfz file here", P(5), w / 2, (G.yt + G.yb) / 2 + 4, "center");
  int64_t selKey = selZ ? rectKey(*selZ) : -1, hovKey = hz ? rectKey(*hz) : -1;
  for (int fi : flatsOf(zones, sel)) {
    const xmZone& z = zones[size_t(fi)];
    frect r = flatRect(G, z);
    double W = r.x1 - r.x0, H = r.y1 - r.y0;
    int64_t k = rectKey(z);
    bool missing = !xmSampleOf(z);
    // Missing outranks selected, and selected outranks hovered.
    const std::string& col = missing ? P(8) : k == selKey ? P(6) : k == hovKey ? P(5) : P(9);
    if (W > 3 && H > 3) D.rr(r.x0 + 1, r.y0 + 1, W - 2, H - 2, 2, col, "", 1);
    else D.line(r.x0, r.y1, r.x1, r.y1, col, 1);
    ui::pt lp = lampPos(G, z);
    if (H >= 26) D.line(lp.x, r.y0 + 1, lp.x, lp.y - 3, P(0), 1);
    std::vector<int> tk = takesOf(zones, fi);
    bool snd = false;
    // Only one take stands for the flat, so the lamp has to look for a sounding voice among all of
    // them.
    for (int t : tk)
      snd = snd || std::find(sounding.begin(), sounding.end(), zones[size_t(t)].Id) != sounding.end();
    double lr = H < 12 || W < 8 ? 2 : 3;
    if (snd) D.circF(lp.x, lp.y, lr, P(3), P(3), 1);
    else D.circF(lp.x, lp.y, lr, P(0), P(7), 1);
    if (W >= 44 && H >= 34)
      ui::kitText(c, fitted((missing ? "missing " : "") + z.Name, W - 10), k == selKey ? P(5) : P(9), r.x0 + 5, r.y1 - 5);
    int n = int(tk.size());
    // The dots need 8 + 7 n of width, 29 for three takes. streetHit repeats this test and the dot
    // positions, so change both together or clicks will miss the dots.
    if (z.Seq > 1 && W >= 8 + 7 * n && H >= 16) {
      auto it = takes.find(k);
      int64_t cnt = it == takes.end() ? 0 : it->second;
      for (int i = 0; i < n; i++) {
        const xmZone& t = zones[size_t(tk[size_t(i)])];
        double x = r.x1 - 7 - 7 * (n - 1 - i), y = r.y0 + 7;
        int64_t m = t.Seq < 2 ? 1 : t.Seq;
        // The counter picks the next take by remainder: with Seq 3 and a count of 4 the remainder
        // is 1, so the dot of Pos 2 is filled. A flat with no counter yet starts at Pos 1.
        if (t.Pos - 1 == cnt % m) D.dot(x, y, 2, P(5));
        else D.circ(x, y, 2, P(9), 1);
        if (t.Id == sel) D.circ(x, y, 3.5, P(6), 1);
      }
    }
  }
  for (auto& row : vview)
    if (row[5] == 0) D.dot(G.keyX(row[3]) + G.kw / 2, G.velY(127 * row[4]), 2.5, P(3));
  for (int k = G.k0; k <= G.k1; k++) {
    double x = G.keyX(k), kw = std::max(1.0, G.kw - 1), kh = G.ky1 - G.ky0;
    auto l = lit.find(k);
    int m = ((k % 12) + 12) % 12;
    if (l != lit.end() && l->second > 0) c.box(P(6), "", x, G.ky0, kw, kh, 1);
    else if (m == 1 || m == 3 || m == 6 || m == 8 || m == 10) c.box(P(4), "", x, G.ky0, kw, kh, 1);
    else D.rr(x, G.ky0, kw, kh, 1, P(8), "", 1);
    if (m == 0) ui::kitText(c, ui::noteName(k), P(9), x, G.ky1 + 14);
  }
}

// Tries the small targets before what lies under them: the keyboard strip, then lamps, take dots,
// edges, whole flats, and last the empty sky.
sHit xmDev::streetHit(double x, double y) {
  double w = stageS.w > 0 ? stageS.w : 864;
  sgeo G = streetGeo(zones, w);
  sHit h;
  if (G.x0 <= x && x < G.x1 && G.ky0 <= y && y < G.ky1) {
    h.k = "street";
    h.key = std::floor(G.xKey(x));
    // Lower on a key is louder: .25 at the top of the strip, .625 halfway, 1 at the bottom.
    h.vel = std::clamp(0.25 + 0.75 * (y - G.ky0) / (G.ky1 - G.ky0), 0.05, 1.0);
    return h;
  }
  // The 4 of slack lets the outermost walls and floors be grabbed from just outside the map. The
  // clamps below bring such a point back into range.
  if (x < G.x0 - 4 || x > G.x1 + 4 || y < G.yt - 4 || y > G.yb + 4) {
    if (y < 20 && x > w / 2 && !rep.empty()) h.k = "report";
    return h;
  }
  double k = std::floor(std::clamp(G.xKey(x), double(G.k0), double(G.k1)));
  double v = std::clamp(G.yVel(y), 1.0, 127.0) / 127;
  std::vector<int> fl = flatsOf(zones, sel);
  for (int fi : fl) {
    ui::pt p = lampPos(G, zones[size_t(fi)]);
    if (std::hypot(p.x - x, p.y - y) <= 6) return {"lamp", fi, 0, 0, 0};
  }
  for (int fi : fl) {
    const xmZone& z = zones[size_t(fi)];
    if (z.Seq < 2) continue;
    frect r = flatRect(G, z);
    std::vector<int> tk = takesOf(zones, fi);
    int n = int(tk.size());
    if (r.x1 - r.x0 < 8 + 7 * n || r.y1 - r.y0 < 16) continue;
    for (int i = 0; i < n; i++)
      if (std::hypot(r.x1 - 7 - 7 * (n - 1 - i) - x, r.y0 + 7 - y) <= 4) return {"take", tk[size_t(i)], 0, 0, 0};
  }
  double best = 4;
  sHit e;
  for (int fi : fl) {
    frect r = flatRect(G, zones[size_t(fi)]);
    // The grab reach shrinks to a quarter of a small flat, so its middle half can still be
    // clicked: a flat 8 wide has 2 at either side.
    double W = r.x1 - r.x0, H = r.y1 - r.y0, mx = std::min(4.0, W / 4), my = std::min(4.0, H / 4);
    auto take = [&](double dist, double reach, const char* kind, int side) {
      // The nearest edge wins and a tie keeps the first flat found. On a shared wall either flat
      // will do, because streetDown gathers the zones on both sides.
      if (dist <= reach && dist < best) {
        best = dist;
        e = {kind, fi, side, k, v};
      }
    };
    if (r.y0 <= y && y <= r.y1) {
      take(std::fabs(x - r.x0), mx, "wall", 0);
      take(std::fabs(x - r.x1), mx, "wall", 1);
    }
    if (r.x0 <= x && x <= r.x1) {
      // Side 1 is the high bound, which is the top edge here, and side 0 the low one; streetDown
      // relies on this.
      take(std::fabs(y - r.y0), my, "floor", 1);
      take(std::fabs(y - r.y1), my, "floor", 0);
    }
  }
  if (!e.k.empty()) return e;
  // Runs backwards because later flats are painted over earlier ones, so a click goes to the one
  // on top.
  for (size_t j = fl.size(); j-- > 0;) {
    frect r = flatRect(G, zones[size_t(fl[j])]);
    if (r.x0 <= x && x < r.x1 && r.y0 <= y && y < r.y1) return {"flat", fl[j], 0, k, v};
  }
  return {"sky", -1, 0, k, v};
}

void xmDev::streetDown(ui::Ev& e) {
  if (e.Button != 0) return;
  stageBox->SetCapture();
  auto [x, y] = localOf(stageBox.get(), e);
  sHit h = streetHit(x, y);
  auto selectI = [&](int i) { sel = zones[size_t(i)].Id; };
  if (h.k == "sky" || h.k == "street" || h.k == "flat") {
    if (h.k == "flat") selectI(h.i);
    noteOn(h.key, h.vel);
    sdrag = sDrag{};
    sdrag->k = h.k;
    sdrag->note = h.key;
  } else if (h.k == "lamp") {
    morphDone();
    selectI(h.i);
    sdrag = sDrag{};
    sdrag->k = "lamp";
    sdrag->i = h.i;
    sdrag->val = zones[size_t(h.i)].Root;
  } else if (h.k == "take") {
    selectI(h.i);
    refreshBar();
    // A take plays at once, at its root and the middle of its velocity range: 1 to 127 gives 64 /
    // 127. No drag is set, so streetUp has nothing to end.
    const xmZone& z = zones[size_t(h.i)];
    trigger(z.Root, (z.VLo + z.VHi) / 2.0 / 127, now(), 0.45);
  } else if (h.k == "wall" || h.k == "floor") {
    morphDone();
    selectI(h.i);
    const xmZone z = zones[size_t(h.i)];
    bool wall = h.k == "wall";
    int lo = wall ? z.Lo : z.VLo, hi = wall ? z.Hi : z.VHi;
    // An edge is the boundary between two values: Hi 59 on one side and Lo 60 on the other are
    // both edge 60.
    int edge = h.side == 0 ? lo : hi + 1;
    sDrag d;
    d.k = h.k;
    d.i = h.i;
    d.lo = 0, d.hi = 128, d.val = edge;
    for (size_t j = 0; j < zones.size(); j++) {
      const xmZone& o = zones[j];
      // Zones move with the wall only where their velocities overlap the grabbed zone's; for a
      // floor it is their keys that must overlap.
      bool overlap = wall ? !(z.VHi < o.VLo || o.VHi < z.VLo) : !(z.Hi < o.Lo || o.Hi < z.Lo);
      if (!overlap) continue;
      int olo = wall ? o.Lo : o.VLo, ohi = wall ? o.Hi : o.VHi;
      if (olo == edge) {
        d.mem.push_back(int(j));
        d.loSide.push_back(true);
        // The limits leave every moved zone at least one key or velocity. Flats at 48 to 59 and 60
        // to 71 share edge 60, which may travel from 49, leaving 48 to 48, up to 71, leaving 71 to
        // 71.
        d.hi = std::min(d.hi, ohi);
      } else if (ohi + 1 == edge) {
        d.mem.push_back(int(j));
        d.loSide.push_back(false);
        d.lo = std::max(d.lo, olo + 1);
      }
    }
    sdrag = d;
  }
  refreshBar();
}

void xmDev::streetMove(ui::Ev& e) {
  auto [x, y] = localOf(stageBox.get(), e);
  if (!sdrag) {
    shover = streetHit(x, y);
    const std::string& k = shover.k;
    stageBox->Cursor = k == "sky" ? "crosshair"
                       : k == "take" || k == "flat" || k == "street" ? "pointer"
                       : k == "wall" || k == "lamp"                  ? "ew-resize"
                       : k == "floor"                                ? "ns-resize"
                                                                     : "default";
    return;
  }
  sDrag& d = *sdrag;
  sgeo G = streetGeo(zones, stageS.w > 0 ? stageS.w : 864);
  if (d.k == "lamp") {
    d.val = int(std::clamp(std::floor(G.xKey(x)), 0.0, 127.0));
    // The root is written to the whole set of takes, so the round robin keeps one pitch.
    if (d.i >= 0 && size_t(d.i) < zones.size())
      for (int t : takesOf(zones, d.i)) zones[size_t(t)].Root = d.val;
    zonesDirty = true;
  } else if (d.k == "wall" || d.k == "floor") {
    bool wall = d.k == "wall";
    // Rounds to the nearest boundary, unlike the lamp, which takes the key under the pointer.
    double raw = std::floor((wall ? G.xKey(x) : G.yVel(y)) + 0.5);
    d.val = int(std::clamp(raw, double(d.lo), double(d.hi)));
    for (size_t m = 0; m < d.mem.size(); m++) {
      xmZone& z = zones[size_t(d.mem[m])];
      // The low side starts at the boundary and the high side ends one before it, so zones that
      // met still meet without a gap or an overlap.
      if (wall) (d.loSide[m] ? z.Lo : z.Hi) = d.loSide[m] ? d.val : d.val - 1;
      else (d.loSide[m] ? z.VLo : z.VHi) = d.loSide[m] ? d.val : d.val - 1;
    }
    zonesDirty = true;
  } else {
    sHit h = streetHit(x, y);
    // Sliding to another key releases the old note and plays the new one. A change of velocity
    // alone doesn't retrigger, and crossing a lamp, dot or edge leaves the note held.
    if ((h.k == "sky" || h.k == "street" || h.k == "flat") && h.key != d.note) {
      noteOff(d.note);
      d.note = h.key;
      noteOn(h.key, h.vel);
    }
  }
}

void xmDev::streetUp(ui::Ev&) {
  if (!sdrag) return;
  // Played notes end here. Edits are passed on by sync and preview once, at release, and not at
  // each move.
  std::string k = sdrag->k;
  if (k == "sky" || k == "flat" || k == "street") {
    noteOff(sdrag->note);
  } else {
    sync();
    preview();
  }
  sdrag.reset();
}

std::string xmDev::streetTip() {
  const std::string& k = shover.k;
  if (k == "sky") return "no recording here. click to try this key";
  if (k == "take") return "take: one round robin take of this flat. the filled dot plays next. click to edit this take";
  if (k == "wall") return "wall: the key edge of this flat. drag it. a wall shared with the next flat moves both";
  if (k == "flat") return "flat: one recording, keys across, velocity up. click to pick it and play this key at this velocity";
  if (k == "lamp") return "lamp: the root key of this flat, where the recording plays at its own pitch. drag it sideways";
  if (k == "floor")
    return "floor: the velocity edge of this flat. drag it up or down. a floor shared with the next flat moves both";
  if (k == "report") return tip;
  if (k == "street") return "keys: click to play. lower on a key is louder";
  return "";
}

}  // namespace samplers
