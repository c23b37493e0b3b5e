// The rack wheel and the press arm.
#include "devices/rack.h"

#include <cmath>

#include "devices/keys.h"
#include "devices/patches.h"

namespace devices {

namespace {

// Directs the wheel to the control last pressed in a rack, or else scrolls the rack. A press
// stores the element and its point in one shared record, armHolds tells the caller whether a
// pointer position still counts as on that control, and rackWheel uses the record. rackWheel does
// not test the distance itself, so the caller must drop the arm when armHolds says no.
struct armT {
  bool on = false;
  // Held weakly: the armed control may be rebuilt or removed while the arm waits.
  std::weak_ptr<ui::El> el;
  double x = 0, y = 0;
  // Where the pointer was last released while armed.
  double lx = 0, ly = 0;
} arm;

// Looks at the parents too, as a control inside a hidden panel is not marked hidden itself.
bool hiddenUp(const ui::El* e) {
  for (; e; e = e->Parent)
    if (e->Hidden) return true;
  return false;
}

double zoom() { return ui::hooks.zoom ? ui::hooks.zoom() : 1.0; }

Device* frameDev(ui::El* e) {
  ui::El* fr = e ? e->Closest("frame") : nullptr;
  if (!fr) return nullptr;
  // The pointer form of any_cast gives null, not an exception, when Data holds another type.
  auto* d = std::any_cast<Device*>(&fr->Data);
  return d ? *d : nullptr;
}

}  // namespace

ui::El* rackOf(ui::El* e) {
  if (!e) return nullptr;
  // Searched to the top first, so a frozen ancestor outside the chain counts as well.
  for (ui::El* a = e; a; a = a->Parent)
    if (a->Class == "frozen") return nullptr;
  ui::El* ch = e->Closest("chain");
  if (!ch) return nullptr;
  for (auto& k : ch->Kids)
    if (k->Class == "upper") return k.get();
  return nullptr;
}

void armClear() { arm = {}; }
bool armed() { return arm.on && !arm.el.expired(); }
ui::El* armedEl() { return arm.on ? arm.el.lock().get() : nullptr; }

void armDown(ui::El* e, double x, double y) {
  // Cleared before the rack test, so a press outside a rack also disarms.
  armClear();
  if (!rackOf(e)) return;
  arm.on = true;
  arm.el = e->self();
  arm.x = arm.lx = x;
  arm.y = arm.ly = y;
}

bool armHolds(double x, double y) {
  auto el = arm.on ? arm.el.lock() : nullptr;
  if (!el) return false;
  if (hiddenUp(el.get())) return false;
  // The radius grows with the zoom: 24 at 1, 36 at 1.5.
  if (std::hypot(x - arm.x, y - arm.y) <= 24 * zoom()) return true;
  Device* d = frameDev(el.get());
  if (!d) return false;
  auto a = targetAt(*d, arm.x, arm.y);
  auto b = targetAt(*d, x, y);
  if (!a || !b || a->k != b->k || a->path != b->path) return false;
  // Without a key, the shared target counts only if its control can be both read and set.
  if (!a->k.empty()) return true;
  ui::El* at = elAt(*d, a->path);
  const ui::ctlTag* tag = at ? ui::tagOf(*at) : nullptr;
  return tag && tag->get && tag->set;
}

bool rackWheel(ui::El* e, double dx, double dy) {
  ui::El* rack = rackOf(e);
  if (!rack) return false;
  auto el = arm.on ? arm.el.lock() : nullptr;
  bool use = el && !hiddenUp(el.get()) && rackOf(el.get()) == rack;
  ui::Ev w = ui::ui.ev("wheel");
  w.Step = ui::ui.wheelStep;
  w.Fine = ui::ui.wheelFine;
  w.DX = dx;
  w.DY = dy;
  if (use) {
    // The control gets the press point, not the pointer's present place.
    w.X = arm.x;
    w.Y = arm.y;
  }
  // Keep the element alive through the dispatch: a listener may rebuild the panel.
  ui::ElP keep = use ? el : rack->self();
  ui::ui.dispatch(w, keep, true);
  if (w.prevented) return true;
  ui::El* from = use ? el.get() : e;
  // Inner areas scroll sideways in either case, but up and down only when armed; unarmed, a
  // vertical turn over an inner list moves the rack.
  for (ui::El* a = from; a && a != rack; a = a->Parent) {
    if (!a->Scroll) continue;
    if (std::abs(dx) > std::abs(dy) && a->CW > a->R.W) {
      a->anim.reset();
      a->SetScroll(a->SX + dx, a->SY);
      return true;
    }
    if (use && std::abs(dy) >= std::abs(dx) && a->CH > a->R.H) {
      a->anim.reset();
      a->SetScroll(a->SX, a->SY + dy);
      return true;
    }
  }
  if (dy != 0 && rack->CH > rack->R.H) {
    // Ends a running scroll animation, which could otherwise override the new position.
    rack->anim.reset();
    rack->SetScroll(rack->SX, rack->SY + dy);
  }
  // Any turn inside a rack counts as handled, even if nothing could scroll.
  return true;
}

void installRack() {
  ui::hooks.armDown = armDown;
  ui::hooks.armHolds = armHolds;
  ui::hooks.armDrop = armClear;
  // A release only records its point; the control stays armed for the wheel.
  ui::hooks.armUp = [](double x, double y) {
    if (!arm.on) return;
    arm.lx = x;
    arm.ly = y;
  };
  ui::hooks.rackWheel = rackWheel;
}

void installHooks() {
  installRack();
  hooks.topline = topline;
}

}  // namespace devices
