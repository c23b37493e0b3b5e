// The stage's pointer editing: keys of the keys bar, value and amount drags, moving blocks
// between chains and split columns, blocks and modulators from the tray, wires drawn, moved and
// removed, steps drawn, the scroll bar, the wheel, double-click resets and the cursor. Every
// gesture takes the rack text at its press and ends with `commitEdit`. Main thread.
#include <algorithm>
#include <cmath>

#include "builtin/blocks/blocks.h"
#include "ui/timers.h"

namespace blocks {

// The amp test comes first, so "amt" starts at 1 on an amp and at 0.35 on other types. Both a
// newly dropped wire and a double-click reset take their amount from here.
double wireDefault(const xwNode& target, const std::string& key) {
  if (target.T == "amp" && key == "amt") return 1;
  if (key == "breath") return 1;
  if (key == "pitch") return 0.02;
  return 0.35;
}

// An index outside the list is clamped, not refused: 5 into a list of three appends, and -2 goes
// to the front.
void insertAt(std::vector<xwNodeP>& list, int i, const xwNodeP& b) {
  i = std::clamp(i, 0, int(list.size()));
  list.insert(list.begin() + i, b);
}

// Returns null and leaves the list alone when the index is out of range. The pointer is copied
// before the erase, which shifts the next block into that position.
xwNodeP removeAt(std::vector<xwNodeP>& list, int i) {
  if (i < 0 || i >= int(list.size())) return nullptr;
  xwNodeP b = list[size_t(i)];
  list.erase(list.begin() + i);
  return b;
}

// The first visible socket within 16 of the pointer decides. If it refuses the wire, the search
// stops instead of trying a neighbour.
std::optional<xwSock> dropSocket(const xwState& s, const xwView& v, const std::optional<xwDrag>& d) {
  if (!d || !d->live || d->kind != "plug") return std::nullopt;
  auto src = modByID(s, d->mod);
  if (!src) return std::nullopt;
  for (auto& k : v.socks) {
    if (!(k.cy > 32 && k.cy < v.viewH)) continue;
    if (std::hypot(k.cx - v.px, k.cy - v.py) >= 16) continue;
    // A wire's own socket counts as free, so a picked-up wire can go back where it was. An "env"
    // source is accepted only by sockets whose sect is 'v'.
    bool free = k.plug < 0 || k.plug == d->plug;
    if (free && (src->T != "env" || k.sect == 'v')) return k;
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {
// The list a slot names, as a list the editor may change: the slot holds a pointer into the rack.
std::vector<xwNodeP>* mut(const std::vector<xwNodeP>* p) { return const_cast<std::vector<xwNodeP>*>(p); }

// Whether a list still belongs to the rack (a column of a split that was moved out is gone).
bool listInRack(const xwState& s, const std::vector<xwNodeP>* arr) {
  // The list is compared by address and arr is not dereferenced, so callers can test a slot's
  // pointer before using it. Null matches nothing and gives false.
  if (arr == &s.Voice || arr == &s.Shared) return true;
  std::function<bool(const std::vector<xwNodeP>&)> walk = [&](const std::vector<xwNodeP>& l) {
    for (auto& b : l) {
      if (!b) continue;
      for (auto& c : b->Cols) {
        if (&c == arr) return true;
        // Columns may hold further splits, so the search goes down through each one.
        if (walk(c)) return true;
      }
    }
    return false;
  };
  return walk(s.Voice) || walk(s.Shared);
}

// A value stored on the block wins, then the default from its type's definition, then 0 when the
// type or key is unknown.
double valueOf(const xwNode& b, const std::string& k) {
  bool f = false;
  double v = b.get(k, f);
  if (f) return v;
  const xwDef* d = xwFind(b.T);
  int i = d ? d->pm(k) : -1;
  return i >= 0 ? d->ps[size_t(i)].d : 0;
}
}  // namespace

// Takes off the stage's origin and divides by its scale: X 300 with ax 100 and ak 2 gives 100. The
// negated test also catches a NaN scale before the division.
std::pair<double, double> xwDev::stageAt(const ui::Ev& e) const {
  const ui::El& s = *stage;
  if (!(s.ak > 0)) return {0, 0};
  return {(e.X - s.ax) / s.ak, (e.Y - s.ay) / s.ak};
}

// Mirrors the gesture into the view. It clears the view's copy first, so calling it after `drag`
// is reset leaves nothing behind; call it whenever `drag` changes.
void xwDev::syncDrag() {
  view.drag = {};
  if (!drag) return;
  view.drag.live = drag->live;
  view.drag.block = drag->kind == "move";
  view.drag.isNew = drag->isNew;
  view.drag.blk = drag->item;
  view.drag.slot = drag->slot;
}

void xwDev::updateCursor() {
  std::string k = view.hover ? view.hover->kind : "";
  std::string c = "default";
  if (k == "key" || k == "word" || k == "sbar" || k == "bars") c = "pointer";
  else if (k == "val" || k == "pamt") c = "ew-resize";
  else if (k == "tile" || k == "plug" || k == "card" || k == "block") c = "grab";
  cursor = c;
  if (stage) stage->Cursor = c;
}

// Records a gesture that is not yet live; `move` makes it live after enough travel. Keys, step
// bars and the scroll bar go live at once because the press itself already acts.
void xwDev::press(double x, double y, int button) {
  if (button != 0) return;
  view.px = x, view.py = y;
  const xwHit* h = hitAt(view, x, y);
  if (!h) return;
  if (stage) stage->SetCapture();
  xwDrag d;
  d.h = *h;
  d.x0 = x, d.y0 = y;
  // This must be read before `setStep` or `startDrag` changes the rack, since `commitEdit`
  // receives it as the state before the gesture.
  d.s0 = rack.stateText();
  d.kind = h->kind;
  if (d.kind == "key") {
    noteOn(h->note, 0.9);
    d.live = true;
  } else if (d.kind == "val") {
    // The value at the press is kept because `move` works out the new value from it and the total
    // travel, not from the previous move.
    if (auto b = rack.blockByID(h->id)) d.v0 = valueOf(*b, h->k);
    else if (auto m = modByID(rack.st, h->id)) d.v0 = valueOf(*m, h->k);
    else if (rack.st.Keys && rack.st.Keys->ID == h->id) d.v0 = valueOf(*rack.st.Keys, h->k);
  } else if (d.kind == "bars") {
    d.live = true;
  } else if (d.kind == "pamt") {
    if (h->plug >= 0 && size_t(h->plug) < rack.st.Plugs.size()) d.v0 = rack.st.Plugs[size_t(h->plug)].Amt;
  } else if (d.kind == "sbar") {
    d.live = true;
    d.v0 = view.scrollGoal;
  }
  drag = std::move(d);
  // Draws the step under the pointer right away, so a click without movement also sets one.
  if (drag->kind == "bars") setStep(drag->h, x, y);
  syncDrag();
}

namespace {
// The block a value hit names: a chain block, a modulator or a fixed block.
xwNodeP valBlock(const xwRack& r, const std::string& id) {
  for (auto& b : r.allBlocks())
    if (b->ID == id) return b;
  return nullptr;
}
}  // namespace

// Settles what the press becomes: a card starts a new wire with plug -1, a tile becomes "newmod"
// or "move", and a block is lifted out of its list. Needs `drag` to be set.
void xwDev::startDrag() {
  xwDrag& d = *drag;
  d.live = true;
  if (d.kind == "card") {
    d.kind = "plug";
    d.mod = d.h.id;
    d.plug = -1;
  } else if (d.kind == "plug") {
    d.plug = d.h.plug;
    d.mod = d.h.id;
    if (d.plug >= 0 && size_t(d.plug) < rack.st.Plugs.size()) d.mod = rack.st.Plugs[size_t(d.plug)].M;
  } else if (d.kind == "tile") {
    const std::string& t = d.h.k;
    if (xwIsMod(t)) {
      d.kind = "newmod";
      d.t = t;
    } else {
      d.kind = "move";
      d.isNew = true;
      d.w0 = 528;
      d.offX = 24, d.offY = 12;
      // The new block belongs to no list until `release` inserts it, so abandoning the drag leaves
      // the chains as they were.
      d.item = t == "split" ? rack.mkSplit({}, {}) : rack.mkBlock(t);
    }
  } else if (d.kind == "block") {
    auto* arr = mut(d.h.arr);
    // The list is checked before it is touched, as it may have left the rack since the hit was
    // made. From here the rack lacks the block until `release` returns it.
    xwNodeP b = arr && listInRack(rack.st, arr) ? removeAt(*arr, d.h.idx) : nullptr;
    if (!b || b != d.h.it) {
      // A different block now stands at that index, so it goes back in the same place and the
      // gesture turns into "none", which `release` only commits.
      if (b && arr) insertAt(*arr, d.h.idx, b);
      d.kind = "none";
      return;
    }
    d.kind = "move";
    d.item = b;
    d.w0 = d.h.w;
    // The index is valid for the list without the block, so inserting there again restores the old
    // order.
    d.slot = d.from = xwSlot{d.h.arr, d.h.idx, d.h.w};
    d.offX = d.x0 - d.h.bx, d.offY = d.y0 - d.h.by;
  }
  syncDrag();
}

// Horizontal position picks one of 16 steps, height gives the value. In a box 160 wide, x 35 from
// its left is 3.5, hence step 3; a quarter of the way down gives 0.75.
void xwDev::setStep(const xwHit& h, double x, double y) {
  auto m = modByID(rack.st, h.id);
  if (!m || m->S.empty() || !(h.bbw > 0) || !(h.bbh > 0)) return;
  // Clamping lets a stroke that runs past either side go on drawing the first or last step.
  double fi = ui::clampF(std::floor((x - h.bbx) / h.bbw * 16), 0, 15);
  double v = ui::clampF(1 - (y - h.bby) / h.bbh, 0, 1);
  size_t i = size_t(fi);
  if (i >= m->S.size()) return;
  m->S[i] = v;
  rack.sendParams(*m);
}

// The thumb's length shrinks as the content grows. With viewH 432 and scrollMax 400, T is 400, the
// thumb 196 and the travel 196, so dragging 98 scrolls by 200.
void xwDev::dragScrollBar(double y) {
  double T = view.viewH - 32;
  double L = std::max(24.0, (T - 8) * T / (T + view.scrollMax));
  // When nothing scrolls the thumb fills the track, and the minimum of 1 keeps the division below
  // from dividing by zero.
  double travel = std::max(1.0, T - 8 - L);
  double o = ui::clampF(drag->v0 + view.scrollMax * (y - drag->y0) / travel, 0, view.scrollMax);
  // Goal and position are set together here, whereas the wheel changes only the goal.
  view.scrollGoal = view.scrollY = o;
  view.scrollSeen = ui::now();
}

void xwDev::move(double x, double y, bool shift) {
  view.px = x, view.py = y;
  if (!drag) {
    const xwHit* h = hitAt(view, x, y);
    view.hover = h ? std::optional<xwHit>(*h) : std::nullopt;
    updateCursor();
    return;
  }
  if (!drag->live) {
    // Until the pointer is 4 away from the press, the gesture remains a click, which `release`
    // treats separately.
    if (std::hypot(x - drag->x0, y - drag->y0) < 4) return;
    startDrag();
    if (!drag->live) return;
  }
  xwDrag& d = *drag;
  // A travel of 200 covers the whole range, or 800 with shift. From 0.5, moving 50 right gives
  // 0.75, or 0.5625 with shift.
  double s = shift ? 800 : 200;
  if (d.kind == "val") {
    auto b = valBlock(rack, d.h.id);
    if (!b || !xwFind(b->T) || xwFind(b->T)->pm(d.h.k) < 0) return;
    b->put(d.h.k, ui::clampF(d.v0 + (x - d.x0) / s, 0, 1));
    rack.sendParams(*b);
  } else if (d.kind == "pamt") {
    if (d.h.plug < 0 || size_t(d.h.plug) >= rack.st.Plugs.size()) return;
    rack.st.Plugs[size_t(d.h.plug)].Amt = ui::clampF(d.v0 + (x - d.x0) / 200, -1, 1);
    rack.sendGraph();
  } else if (d.kind == "sbar") {
    dragScrollBar(y);
  } else if (d.kind == "bars") {
    setStep(d.h, x, y);
  } else if (d.kind == "move") {
    // Slots are looked up in scrolled content, so the scroll offset is added to the pointer's y.
    d.slot = dropSlot(rack.st, view, x, y + view.scrollY);
  }
  syncDrag();
}

void xwDev::release(double x, double y, const ui::Ev* e) {
  if (!drag) return;
  double now = ui::now();
  // The socket is asked while the gesture is still current.
  std::optional<xwSock> sock = drag->live && drag->kind == "plug" ? dropSocket(rack.st, view, drag) : std::nullopt;
  // The gesture is moved out and `drag` emptied before the rack changes; the code below works from
  // `d`.
  xwDrag d = std::move(*drag);
  drag.reset();
  syncDrag();
  if (d.live) {
    if (d.kind == "key") {
      noteOff(d.h.note);
    } else if (d.kind == "val") {
      // A value let go over bar slots 0 to 3 is assigned to that slot. The drag there altered the
      // value, so the one from the press is restored first.
      int i = e ? barSlotAt(*e) : -1;
      if (i >= 0 && i <= 3) {
        if (auto b = valBlock(rack, d.h.id)) {
          b->put(d.h.k, d.v0);
          rack.sendParams(*b);
          rack.st.Bar[size_t(i)] = xwRack::mkSlotRef(b, d.h.k);
        }
      }
    } else if (d.kind == "move" && d.item) {
      // A split being moved is out of the rack, and so are its columns. This check therefore
      // refuses dropping a split into itself.
      if (d.slot && listInRack(rack.st, d.slot->arr)) {
        insertAt(*mut(d.slot->arr), d.slot->i, d.item);
        view.bornAt[d.item->ID] = now / 1000;
        scrollToBlock(rack.st, view, d.item->ID);
      } else if (d.isNew || x >= 688) {
        // dropped: a new block is not added, a moved one is gone
      } else if (d.from && listInRack(rack.st, d.from->arr)) {
        insertAt(*mut(d.from->arr), d.from->i, d.item);
      }
    } else if (d.kind == "plug") {
      auto& plugs = rack.st.Plugs;
      bool picked = d.plug >= 0 && size_t(d.plug) < plugs.size();
      if (sock && picked) {
        // Only the target changes, so a wire that is moved keeps its amount.
        plugs[size_t(d.plug)].B = sock->n;
        plugs[size_t(d.plug)].K = sock->k;
      } else if (sock) {
        auto tb = rack.blockByID(sock->n);
        if (!tb)
          for (auto& b : rack.allBlocks())
            if (b->ID == sock->n) tb = b;
        if (tb) plugs.push_back({d.mod, sock->n, sock->k, wireDefault(*tb, sock->k)});
      } else if (picked) {
        // A wire let go where `dropSocket` accepts nothing is removed, even over an occupied
        // socket.
        plugs.erase(plugs.begin() + d.plug);
      } else if (x >= 688) {
        auto& mods = rack.st.Mods;
        mods.erase(std::remove_if(mods.begin(), mods.end(), [&](const xwNodeP& m) { return m && m->ID == d.mod; }),
                   mods.end());
      }
    } else if (d.kind == "newmod") {
      if (x < 688 && rack.st.Mods.size() < 4) rack.st.Mods.push_back(rack.mkBlock(d.t));
    }
  } else {
    if (d.kind == "tile") {
      if (xwIsMod(d.h.k)) {
        if (rack.st.Mods.size() < 4) rack.st.Mods.push_back(rack.mkBlock(d.h.k));
      } else {
        addFromTray(d.h.k);
      }
    } else if (d.kind == "word") {
      view.bornAt[d.h.id] = now / 1000;
      scrollToBlock(rack.st, view, d.h.id);
    }
  }
  // Clicks and live gestures both end here, with the text from the press.
  rack.commitEdit(d.s0, edited);
  keysMoved();
  // Hover is not updated during a drag and the rack may have changed, so it is looked up afresh.
  const xwHit* h = hitAt(view, x, y);
  view.hover = h ? std::optional<xwHit>(*h) : std::nullopt;
  updateCursor();
}

void xwDev::leave() {
  if (drag) return;
  view.hover.reset();
  updateCursor();
}

void xwDev::dblclick(double x, double y) {
  const xwHit* hp = hitAt(view, x, y);
  if (!hp || (hp->kind != "val" && hp->kind != "pamt")) return;
  xwHit h = *hp;
  std::string t = rack.stateText();
  if (h.kind == "val") {
    if (auto b = valBlock(rack, h.id)) {
      const xwDef* d = xwFind(b->T);
      int i = d ? d->pm(h.k) : -1;
      if (i >= 0) {
        b->put(h.k, d->ps[size_t(i)].d);
        rack.sendParams(*b);
      }
    }
  } else if (h.plug >= 0 && size_t(h.plug) < rack.st.Plugs.size()) {
    xwPlug& p = rack.st.Plugs[size_t(h.plug)];
    // The amount stays as it is when no block is found for the wire's target.
    if (auto b = rack.blockByID(p.B)) p.Amt = wireDefault(*b, p.K);
  }
  rack.commitEdit(t, edited);
}

void xwDev::wheel(double x, double y, ui::Ev& e) {
  if (inRack(view, x, y)) {
    e.Prevent();
    view.scrollSeen = ui::now();
    double dy = std::isfinite(e.DY) ? e.DY : 0;
    view.scrollGoal = ui::clampF(view.scrollGoal + dy, 0, view.scrollMax);
    // Scrolling shifts the chains under a still pointer, so the slot is found again, using the
    // goal because the position has not caught up.
    if (drag && drag->live && drag->kind == "move") {
      syncDrag();
      drag->slot = dropSlot(rack.st, view, x, y + view.scrollGoal);
      syncDrag();
    }
    return;
  }
  const xwHit* h = hitAt(view, x, y);
  if (!h || h->kind != "val" || !(e.Step != 0) || !std::isfinite(e.Step)) return;
  e.Prevent();
  auto b = valBlock(rack, h->id);
  if (!b) return;
  const xwDef* d = xwFind(b->T);
  if (!d || d->pm(h->k) < 0) return;
  // One wheel step is 0.01 and positive steps lower the value: 0.5 with Step 3 becomes 0.47.
  b->put(h->k, ui::clampF(valueOf(*b, h->k) - 0.01 * e.Step, 0, 1));
  rack.sendParams(*b);
}

// Places the block by type: "gen" and "body" open the voice chain, space types and "width" end the
// shared one, "amp" and "split" end the voice chain. Does nothing without room or at 32 blocks.
void xwDev::addFromTray(const std::string& t) {
  if (!view.roomForBlock || blockCount(rack.st) >= 32) return;
  if (t != "split" && !xwFind(t)) return;
  xwNodeP b = t == "split" ? rack.mkSplit({}, {}) : rack.mkBlock(t);
  auto fam = xwFamily(t);
  std::vector<xwNodeP>* list = &rack.st.Voice;
  int at = 0;
  if (fam == "gen" || fam == "body") {
    at = 0;
  } else if (xwIsSpace(t) || t == "width") {
    list = &rack.st.Shared;
    at = int(list->size());
  } else if (t == "amp" || t == "split") {
    at = int(list->size());
  } else {
    at = int(list->size());
    // Other types go just before the first amp, or at the end without one: in wave, amp, ring the
    // index is 1.
    for (size_t i = 0; i < list->size(); i++)
      if ((*list)[i] && (*list)[i]->T == "amp") {
        at = int(i);
        break;
      }
  }
  insertAt(*list, at, b);
  view.bornAt[b->ID] = ui::now() / 1000;
  scrollToBlock(rack.st, view, b->ID);
}

}  // namespace blocks
