// The effect chain bar (pills, drag to reorder, the effect menu) and the rack it sits under.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "chan/chan.h"
#include "song/hooks.h"
#include "song/project.h"
#include "ui/glyphs.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace chan {

Hooks hooks;
// The header's fxBoard and bandScrub are references into this object, so assigning a whole State
// resets what those names show as well.
State st;

namespace {

const ui::Font barFont{false, 11, 0, false};

// A name given to the device wins, then the label of its definition, then its bare code, so a pill
// or menu heading has text even for a device without a definition.
std::string fxName(const devices::Device& d) {
  if (!d.name.empty()) return d.name;
  return d.D ? d.D->label : d.code;
}

// An index can outlive a change to the chain inside a handler or a menu, so range and null entry
// are both tested before t.fx is read.
bool validFx(const song::Track& t, int i) { return i >= 0 && i < int(t.fx.size()) && t.fx[size_t(i)]; }

// The channel owns the bar; this pointer is borrowed for the current call, and it is null for a
// channel without one.
FxBar* barOf(song::Track& t) { return t.fxbar.get(); }

void openRows(const std::vector<song::menuRow>& rows, double x, double y, std::function<void(const std::string&)> f) {
  if (song::hooks.openRows) song::hooks.openRows(rows, x, y, std::move(f));
}

// Scrolls the rack to the device on a following frame, once its frame has a place.
void focusLater(song::Track& t, const devices::DeviceP& d) {
  std::weak_ptr<song::Track> w = t.weak_from_this();
  std::weak_ptr<devices::Device> wd = d;
  ui::raf([w, wd] {
    auto tp = w.lock();
    auto dp = wd.lock();
    if (tp && dp) song::focusDev(*tp, *dp);
  });
}

}  // namespace

// Places title, pills, spacer and add button in one row. The pills follow order, not their index,
// which is how a drag shows its result before t.fx changes. The row leaves 9 units at each side
// and 1 above and below, taken from el's current size, so el->R must be set first.
void FxBar::layout() {
  if (!el) return;
  std::vector<ui::WdP> ws;
  if (title) {
    title->W = ui::textW("fx", barFont) + 8;
    ws.push_back(title);
  }
  for (int i : order)
    if (i >= 0 && i < int(pills.size())) ws.push_back(pills[size_t(i)]);
  if (sp) ws.push_back(sp);
  if (add) ws.push_back(add);
  ui::flexRow(ws, 9, 1, el->R.W - 18, el->R.H - 2, 8);
}

// Builds the fixed parts of the bar; the pills come later from renderFxBar. The channel holds the
// bar, so the bar and its callbacks hold the channel weakly, otherwise each would keep the other
// alive.
std::shared_ptr<FxBar> mkFxBar(song::Track& t) {
  auto b = std::make_shared<FxBar>();
  b->t = t.weak_from_this();
  b->el = ui::newEl("fxbar");
  b->el->Scale = 1;
  b->el->Paint = [](ui::Ctx& c, ui::El& e) { c.plate("bar", 0, 0, e.R.W, e.R.H, 8); };
  b->title = ui::span(b->el, "fx", barFont, [] { return ui::cLine(); });
  b->title->Align = "center";
  b->sp = ui::spacer(b->el);
  std::weak_ptr<song::Track> w = b->t;
  b->add = ui::tb(b->el, "add effect", barFont, [w](ui::Btn& me) {
    auto tp = w.lock();
    if (!tp || !hooks.fxPick) return;
    // The picker answers later, so the channel is looked up again at that moment and the choice is
    // dropped if it has gone.
    std::weak_ptr<song::Track> w2 = tp;
    hooks.fxPick(*tp, me, [w2](const std::string& code, bool front) {
      if (auto t2 = w2.lock()) fxAdd(*t2, code, front);
    });
  });
  // The colour functions are stored in the button itself, so they take a plain pointer; a shared
  // one would make the button own itself.
  ui::Btn* add = b->add.get();
  b->add->Col = [add] { return add->Hot ? ui::pal[6] : ui::pal[5]; };
  b->add->Border = [add] { return add->Hot ? ui::pal[6] : ui::pal[4]; };
  b->el->Data = b.get();
  return b;
}

void fxAdd(song::Track& t, const std::string& code, bool front) {
  auto d = song::mkDev(t, code, nullptr, nullptr);
  if (!d) return;
  // Lanes name their device by its place in the chain: the devices behind the new one move.
  std::vector<devices::DeviceP> before = song::devsOf(t);
  if (front)
    t.fx.insert(t.fx.begin(), d);
  else
    t.fx.push_back(d);
  song::followDevs(t, before);
  song::wire(t);
  renderChain(t);
  focusLater(t, d);
  base::changeMark = true;
}

// Rebuilds all the pills from t.fx and ends a drag in progress. Each pill's callbacks capture its
// index, so this must run after every insert, removal or reorder. It sets no positions; that is
// left to layout().
void renderFxBar(song::Track& t) {
  FxBar* b = barOf(t);
  if (!b) return;
  // The pills are children of the bar element too, so they leave it first; clearing the vector
  // alone would keep the old ones on screen.
  for (auto& p : b->pills)
    if (p && p->Parent) p->Parent->Remove(p.get());
  b->pills.clear();
  b->order.clear();
  b->drag.reset();
  std::weak_ptr<song::Track> w = t.weak_from_this();
  for (int i = 0; i < int(t.fx.size()); i++) {
    auto p = ui::tb(nullptr, "", barFont);
    // The text is worked out on demand, so a renamed effect shows its new name without a rebuild
    // of the bar.
    p->Fn = [w, i] {
      auto tp = w.lock();
      return tp && validFx(*tp, i) ? fxName(*tp->fx[size_t(i)]) : std::string();
    };
    p->Cursor = "pointer";
    ui::Btn* me = p.get();
    auto dragged = [w, i] {
      auto tp = w.lock();
      FxBar* bb = tp ? barOf(*tp) : nullptr;
      return bb && bb->drag && bb->drag->on && bb->drag->i == i;
    };
    auto bypassed = [w, i] {
      auto tp = w.lock();
      return tp && validFx(*tp, i) && fxBypassed(tp->fx[size_t(i)].get());
    };
    // Hover or drag takes precedence over the bypass colour. The state is asked again on each
    // call, so a bypass switched in the device's frame needs no message to the bar.
    p->Col = [me, dragged, bypassed] { return me->Hot || dragged() ? ui::pal[6] : bypassed() ? ui::pal[9] : ui::pal[5]; };
    p->Border = [me, dragged] { return me->Hot || dragged() ? ui::pal[6] : ui::pal[4]; };
    // The button's own painter is kept and runs first, so the line struck through a bypassed pill
    // lies over its text. The line stops 8 units short of both ends.
    ui::Painter own = p->Paint;
    p->Paint = [own, bypassed](ui::Ctx& c, ui::El& e) {
      if (own) own(c, e);
      if (!bypassed()) return;
      c.FillStyle = ui::pal[9];
      c.FillRect(8, std::floor(e.R.H / 2 + 0.5), e.R.W - 16, 1);
    };
    p->Listen("pointerdown", [w, i, me](ui::Ev& e) {
      auto tp = w.lock();
      if (!tp || e.Button != 0) return;
      pillDown(*tp, i, e.X);
      // With the capture the pill goes on getting moves and the release when the pointer leaves
      // it, which a drag along the bar depends on.
      me->SetCapture();
    });
    p->Listen("pointermove", [w, i](ui::Ev& e) {
      if (auto tp = w.lock()) pillMove(*tp, i, e.X);
    });
    auto up = [w, i](ui::Ev&) {
      if (auto tp = w.lock()) pillUp(*tp, i);
    };
    p->Listen("pointerup", up);
    p->Listen("pointercancel", up);
    p->Listen("contextmenu", [w, i](ui::Ev& e) {
      e.Prevent();
      e.Stop();
      auto tp = w.lock();
      if (!tp) return;
      // This menu carries no mapping rows, so a target still pending from elsewhere is cleared
      // before fxAct offers the chosen action to mapAct.
      if (hooks.mapClear) hooks.mapClear();
      fxMenu(*tp, i, {}, e.X, e.Y);
    });
    // Pills stand between the title and the spacer.
    b->el->Add(p);
    b->pills.push_back(p);
    b->order.push_back(i);
  }
}

// Takes pill i out and puts it back before the first remaining pill whose centre lies right of x,
// or last if there is none. With centres at 50, 150 and 250, pill 0 dragged to 160 passes pill 1
// but not pill 2, giving 1, 0, 2.
std::vector<int> dragOrder(const FxBar& b, int i, double x) {
  std::vector<int> rest;
  for (int k : b.order)
    if (k != i) rest.push_back(k);
  size_t at = rest.size();
  for (size_t k = 0; k < rest.size(); k++) {
    const ui::Btn& p = *b.pills[size_t(rest[k])];
    // ax is absolute while R.W is in the pill's own units, so the width is multiplied by the scale
    // ak to compare with the pointer.
    double centre = p.ax + p.R.W * p.ak / 2;
    if (centre > x) {
      at = k;
      break;
    }
  }
  rest.insert(rest.begin() + long(at), i);
  return rest;
}

void pillDown(song::Track& t, int i, double x) {
  if (FxBar* b = barOf(t)) b->drag = fxDrag{i, x, false};
}

void pillMove(song::Track& t, int i, double x) {
  FxBar* b = barOf(t);
  if (!b || !b->drag || b->drag->i != i) return;
  // Up to 4 units of travel still count as a click: pressed at 100, 104 does nothing and 105
  // starts the drag. Once on, it stays on even if the pointer returns to its start.
  if (std::fabs(x - b->drag->x0) > 4) b->drag->on = true;
  if (b->drag->on) {
    b->order = dragOrder(*b, i, x);
    b->layout();
  }
}

// A release after a drag makes the displayed order the real one; a release without a drag is a
// click and scrolls to the effect's frame.
void pillUp(song::Track& t, int i) {
  FxBar* b = barOf(t);
  if (!b || !b->drag || b->drag->i != i) return;
  bool on = b->drag->on;
  b->drag.reset();
  if (on) {
    std::vector<devices::DeviceP> next;
    for (int k : b->order)
      if (validFx(t, k)) next.push_back(t.fx[size_t(k)]);
    // The lanes and clip automation of the moved effects go with them.
    std::vector<devices::DeviceP> before = song::devsOf(t);
    // The new order is taken only if it accounts for every effect; with an index that no longer
    // fits, the list would be shorter and an effect would be lost, so the old chain stays.
    if (next.size() == t.fx.size()) t.fx = std::move(next);
    song::followDevs(t, before);
    song::wire(t);
    renderChain(t);
    base::changeMark = true;
  } else if (validFx(t, i)) {
    scrollIntoView(t, *t.fx[size_t(i)]);
  }
}

std::vector<song::menuRow> fxRows(song::Track& t, int i, const std::vector<song::menuRow>& extra) {
  std::vector<song::menuRow> rows;
  if (!validFx(t, i)) return rows;
  devices::Device& d = *t.fx[size_t(i)];
  rows.push_back({fxName(d), "", "", true});
  if (!extra.empty()) {
    for (auto& r : extra) rows.push_back(r);
    rows.push_back({"", "", "", false, true});
  }
  rows.push_back({"rename effect", "ren"});
  rows.push_back({"reset parameters", "reset"});
  rows.push_back({"copy parameters", "copy"});
  // The last flag is set when the board is empty, has no settings or was filled from another
  // effect code, the same test fxAct makes before pasting.
  rows.push_back({"paste parameters", "paste", "", false, false, !fxBoard || !fxBoard->params || fxBoard->code != d.code});
  rows.push_back({"duplicate effect", "dup"});
  rows.push_back({"", "", "", false, true});
  rows.push_back({"delete effect", "del"});
  if (hooks.autoKeys && !hooks.autoKeys(d).empty() && hooks.autoItems) {
    rows.push_back({"", "", "", false, true});
    for (auto& r : hooks.autoItems(d)) rows.push_back(r);
  }
  return rows;
}

// Runs one menu action on effect i. Delete, duplicate, paste and reset reach the change mark at
// the end; the other branches return before it.
void fxAct(song::Track& t, int i, const std::string& act) {
  // Mapping actions are offered first, before the index is checked, because they need no valid
  // effect.
  if (hooks.mapAct && hooks.mapAct(act)) return;
  if (!validFx(t, i)) return;
  // This shared copy keeps the device alive after it is erased from t.fx, until disposeDev has
  // run.
  devices::DeviceP d = t.fx[size_t(i)];
  if (act.rfind("auto:", 0) == 0) {
    if (hooks.autoAct) hooks.autoAct(t, *d, act);
    return;
  }
  if (act == "del") {
    // The lanes and clip automation of the device go with it; later devices move up one place.
    const auto& devs = song::devsOf(t);
    // Lanes count places in the whole device list, not in t.fx, so the place is looked up there,
    // before the erase. With di 2, lanes of device 2 go, those of 3 become 2 and those of 1 stay.
    int di = int(std::find(devs.begin(), devs.end(), d) - devs.begin());
    auto drop = [di](auto& list) {
      std::erase_if(list, [di](const auto& l) { return l.d == di; });
      for (auto& l : list)
        if (l.d > di) l.d--;
    };
    drop(t.lanes);
    for (auto& c : t.slots)
      if (c) drop(c->autos);
    t.fx.erase(t.fx.begin() + i);
    song::disposeDev(d);
    song::wire(t);
    renderChain(t);
  } else if (act == "dup") {
    std::vector<devices::DeviceP> before = song::devsOf(t);
    // Settings are read before the chain changes and applied only after the insert, since
    // modRebase needs the device lists from both sides of it.
    base::ObjP s = d->inst && d->inst->getParams ? d->inst->getParams() : nullptr;
    auto k = song::mkDev(t, d->code, nullptr, nullptr);
    if (!k) return;
    if (!d->name.empty()) {
      k->name = d->name + " copy";
      if (k->inst && k->inst->label) {
        // The label's text function is dropped so that the label takes the fixed name set next.
        k->inst->label->Fn = nullptr;
        k->inst->label->S = k->name;
      }
    }
    t.fx.insert(t.fx.begin() + i + 1, k);
    song::followDevs(t, before);
    std::vector<devices::DeviceP> after = song::devsOf(t);
    if (s && hooks.modRebase) s = hooks.modRebase(s, before, after);
    if (s && k->inst && k->inst->setParams) k->inst->setParams(*s);
    focusLater(t, k);
    song::wire(t);
    renderChain(t);
  } else if (act == "ren") {
    renameFx(t, i);
    return;
  } else if (act == "copy") {
    fxBoardT b;
    b.code = d->code;
    b.params = d->inst && d->inst->getParams ? d->inst->getParams() : nullptr;
    // The device list as it is now is stored with the settings, so that a later paste can
    // translate modulation references from it even if this chain has changed.
    b.devs = song::devsOf(t);
    // The key channel goes with the settings: pasted on another channel they listen to it too.
    if (hooks.scSource) b.ref = hooks.scSource(*d);
    fxBoard = std::move(b);
    return;
  } else if (act == "paste") {
    if (!fxBoard || !fxBoard->params || fxBoard->code != d->code) return;
    // A clone is rebased and applied, so the board's own settings stay as copied and can be pasted
    // again elsewhere.
    base::ObjP s = base::cloneObj(fxBoard->params);
    if (hooks.modRebase) s = hooks.modRebase(s, fxBoard->devs, song::devsOf(t));
    if (hooks.scRebase) s = hooks.scRebase(s, fxBoard->ref.lock(), t);
    if (s && d->inst && d->inst->setParams) d->inst->setParams(*s);
  } else if (act == "reset") {
    if (d->inst && d->inst->defaults && d->inst->setParams)
      if (base::ObjP s = d->inst->defaults()) d->inst->setParams(*s);
  } else {
    return;
  }
  base::changeMark = true;
}

void fxMenu(song::Track& t, int i, const std::vector<song::menuRow>& extra, double x, double y) {
  if (!validFx(t, i)) return;
  std::weak_ptr<song::Track> w = t.weak_from_this();
  std::weak_ptr<devices::Device> wd = t.fx[size_t(i)];
  openRows(fxRows(t, i, extra), x, y, [w, wd](const std::string& act) {
    auto tp = w.lock();
    auto dp = wd.lock();
    if (!tp || !dp) return;
    // The effect itself, wherever it stands now.
    auto it = std::find(tp->fx.begin(), tp->fx.end(), dp);
    if (it != tp->fx.end()) fxAct(*tp, int(it - tp->fx.begin()), act);
  });
}

void renameFx(song::Track& t, int i) {
  FxBar* b = barOf(t);
  if (!b || i < 0 || i >= int(b->pills.size()) || !validFx(t, i) || !song::hooks.showRename) return;
  // The pill's absolute position and width are divided by the body's scale to place the edit box,
  // which is at least 96 wide. At scale 2, a pill at 300 that is 160 wide on screen gives 150 and
  // 80, raised to 96.
  const ui::Btn& p = *b->pills[size_t(i)];
  double k = ui::ui.body ? ui::ui.body->Scale : 1;
  if (!(k > 0)) k = 1;
  std::weak_ptr<devices::Device> wd = t.fx[size_t(i)];
  song::hooks.showRename(fxName(*t.fx[size_t(i)]), p.ax / k, p.ay / k + 1, std::max(96.0, p.R.W * p.ak / k),
                         [wd](bool ok, const std::string& text) {
                           auto d = wd.lock();
                           if (!d || !ok || text.empty()) return;
                           d->name = text;
                           if (d->inst && d->inst->label) {
                             d->inst->label->Fn = nullptr;
                             d->inst->label->S = text;
                           }
                           base::changeMark = true;
                         });
}

// The "bypass" button in the device's bar decides if there is one; otherwise the saved settings
// are asked. With neither, the effect counts as active.
bool fxBypassed(const devices::Device* d) {
  if (!d || !d->inst) return false;
  if (auto& bar = d->inst->bar; bar)
    for (auto& w : bar->items)
      if (auto* b = dynamic_cast<ui::Btn*>(w.get()); b && b->text() == "bypass") return b->On;
  if (d->inst->getParams)
    if (base::ObjP s = d->inst->getParams())
      if (const base::Value* v = s->find("bypass"))
        if (const bool* on = v->boolean()) return *on;
  return false;
}

// Sizes come from the fixed width 900 and the device's unscaled height, never from the present
// frame, so repeated calls do not add up. At scale 1.5 a device of height 200 becomes 1350 x 300.
void sizeFrames(song::Track& t) {
  double k = song::devScale > 0 ? song::devScale : 1;
  for (auto& d : song::devsOf(t)) {
    if (!d || !d->fr) continue;
    d->fr->R.W = 900 * k;
    d->fr->R.H = d->h * k;
    if (d->inst && d->inst->el) d->inst->el->Scale = k;
  }
}

// Brings the display in line with t.fx after a change: new pills, the frames in chain order with
// the first device on top, then their sizes. The devices' resize calls wait one frame and look the
// channel up again.
void renderChain(song::Track& t) {
  renderFxBar(t);
  if (t.upper) {
    std::vector<ui::ElP> kids;
    if (t.instDev && t.instDev->fr) kids.push_back(t.instDev->fr);
    for (auto& d : t.fx)
      if (d && d->fr) kids.push_back(d->fr);
    t.upper->SetKids(kids);
  }
  if (t.dock) {
    std::vector<ui::ElP> kids;
    if (t.fxbar && t.fxbar->el) kids.push_back(t.fxbar->el);
    if (t.masterDev && t.masterDev->fr) kids.push_back(t.masterDev->fr);
    t.dock->SetKids(kids);
  }
  sizeFrames(t);
  std::weak_ptr<song::Track> w = t.weak_from_this();
  ui::raf([w] {
    auto tp = w.lock();
    if (!tp) return;
    for (auto& d : song::devsOf(*tp))
      if (d && d->inst && d->inst->resize) d->inst->resize();
  });
}

void placeBar(song::Track& t) {
  sizeFrames(t);
  FxBar* b = barOf(t);
  if (!b || !b->el || !t.dock) return;
  // The rectangle must be set before layout(), which spreads the row over this width.
  b->el->R = {0, 16, t.dock->R.W, 40};
  b->layout();
}

// Adds up the frames above d with 16 between them, so the frames must already be sized. After
// frames of 200 and 300 the third starts at 532. A frame that is not in the rack yields the
// position after the last one.
double frameTop(song::Track& t, const devices::Device& d) {
  double y = 0;
  if (!t.upper) return 0;
  for (auto& k : t.upper->Kids) {
    if (k == d.fr) return y;
    y += k->R.H + 16;
  }
  return y;
}

// Scrolls no further than needed and not at all if the frame is in view. With a view of 400 at
// scroll 0, a frame at 316 of height 200 scrolls to 116.
void scrollIntoView(song::Track& t, const devices::Device& d) {
  if (!t.upper || !d.fr) return;
  double top = frameTop(t, d), sy = t.upper->SY, h = t.upper->R.H, fh = d.fr->R.H;
  double to = sy;
  if (top < sy)
    to = top;
  else if (top + fh > sy + h)
    to = top + fh - h;
  if (to != sy) t.upper->ScrollTo(true, t.upper->SX, to);
}

// Two frames later, when the rack has placed a frame just added: the device's frame into view, the
// rack at its left edge.
void focusDev(song::Track& t, devices::Device& d) {
  std::weak_ptr<song::Track> wt = t.weak_from_this();
  // This pointer is only compared with the channel's current devices, never followed; the device
  // used below comes from that list.
  const devices::Device* want = &d;
  ui::raf([wt, want] {
    ui::raf([wt, want] {
      auto tp = wt.lock();
      if (!tp || !tp->upper) return;
      // The device may have left the channel meanwhile.
      devices::DeviceP dp;
      for (auto& x : song::devsOf(*tp))
        if (x.get() == want) dp = x;
      if (!dp || !dp->fr) return;
      ui::El& u = *tp->upper;
      const double top = frameTop(*tp, *dp), bottom = top + dp->fr->R.H, view = u.R.H, s = u.SY;
      double to = s;
      if (bottom > s + view)
        to = std::min(top, bottom - view);
      else if (top < s)
        to = top;
      u.ScrollTo(true, 0, to);
    });
  });
}

}  // namespace chan
