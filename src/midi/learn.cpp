// Mapping learn and dispatch: map mode, the pick, learning a controller or key, and applying an
// incoming value or press to a link (value pair, synthetic pointer events or a global action).
#include <algorithm>
#include <cmath>

#include "base/toast.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace midi {

namespace {

// Hidden on a parent hides what lies inside it, so the whole Parent chain is walked. A null
// element counts as shown, which is why pressDown tests for null first.
bool shownUp(const ui::El* e) {
  for (; e; e = e->Parent)
    if (e->Hidden) return false;
  return true;
}

// A clicked pick wins over the control under the pointer, so the pointer may wander off before the
// controller is moved.
std::optional<midiBind> learnTarget() {
  if (maps.pick) return maps.pick;
  return hoverBind();
}

void dropIf(std::vector<bindP>& list, const std::function<bool(const midiBind&)>& f) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const bindP& b) { return !b || f(*b); }), list.end());
}

// In a combo such as "shift a" this gives "a"; text without a space comes back whole.
std::string lastWord(const std::string& s) {
  size_t at = s.find_last_of(' ');
  return at == std::string::npos ? s : s.substr(at + 1);
}

// The press position of a link's element in window units.
void pressAt(const midiBind& b, const ui::El& el, double& X, double& Y) {
  // lx and ly are offsets in the element's own units, so the scale ak applies to them: ax 100, ak
  // 2 and lx 10 press at 120. A link without a point aims at the middle.
  if (b.point) {
    X = el.ax + el.ak * b.lx;
    Y = el.ay + el.ak * b.ly;
  } else {
    X = el.ax + el.ak * el.R.W / 2;
    Y = el.ay + el.ak * el.R.H / 2;
  }
}

void repaint() {
  if (mapHooks.repaint) mapHooks.repaint();
}

}  // namespace

void clearPick() {
  maps.pick.reset();
  maps.once = false;
  maps.status.clear();
}

void mapMode(const std::string& kind) {
  // Asking for the kind that is already on switches map mode off; asking for the other kind swaps
  // over without leaving the mode.
  if (maps.on && maps.kind == kind)
    maps.on = false;
  else {
    maps.on = true;
    maps.kind = kind;
  }
  clearPick();
  repaint();
}

void mapOff() {
  if (!maps.on && !maps.pick && maps.status.empty()) return;
  maps.on = false;
  clearPick();
  repaint();
}

void mapsClear() {
  maps.midi.clear();
  maps.keys.clear();
  maps.lastLearned.reset();
  maps.menuTarget.reset();
  mapOff();
  fb.sent.clear();
}

// The press is swallowed here so that it selects a control instead of operating it. A miss drops
// the earlier pick and leaves a status text, and clearing once keeps map mode on after the next
// learn.
void learnPick(devices::Device& d, ui::Ev& e) {
  e.Prevent();
  e.StopNow();
  ui::ui.press = nullptr;
  auto t = devices::targetAt(d, e.X, e.Y);
  maps.pick = t ? std::optional<midiBind>(fromTarget(*t)) : std::nullopt;
  maps.once = false;
  maps.status = t ? "" : "nothing to map there";
  repaint();
}

void learnDone(const bindP& b, const std::string& text) {
  maps.lastLearned = b;
  maps.learnedAt = ui::now();
  maps.pick.reset();
  maps.status = text;
  // A learn started from a control's menu ends map mode at once. clearPick wipes the status just
  // set, so the text is shown as a notice instead.
  if (maps.once) {
    maps.on = false;
    clearPick();
    base::notice(text);
  }
  repaint();
}

// Returns true when the message was used up by learning, and the callers then skip dispatch, so
// the learned movement does not also change the control.
bool mapLearn(int number, bool isNote) {
  if (!maps.on || maps.kind != "midi") return false;
  std::optional<midiBind> t = learnTarget();
  if (!t) return false;
  // Keeps one link per controller and one per target. With 7 on A and 9 on B, learning 7 for B
  // removes both and leaves 7 on B. The channel plays no part in the match.
  dropIf(maps.midi, [&](const midiBind& b) { return (b.cc == number && b.note == isNote) || sameTarget(b, *t); });
  midiBind n = *t;
  n.cc = number;
  n.note = isNote;
  n.key.clear();
  n.ch = in.lastCh;
  // The target may carry state from elsewhere, so the new link starts released, without a capture,
  // and with pickup still to be won.
  n.down = false;
  n.cap = nullptr;
  n.got = n.seen = false;
  fbFrom(in.lastDev);
  bindP b = newBind(n);
  maps.midi.push_back(b);
  learnDone(b, mapLabel(*b) + " = " + bindName(*b));
  return true;
}

bool mapCC(int cc, int v) {
  if (mapLearn(cc, false)) return true;
  bool took = false;
  // A copy: a link's action may change the list (a press that clears the project).
  std::vector<bindP> list = maps.midi;
  for (auto& b : list) {
    if (!b || b->cc != cc || b->note) continue;
    // Set before the bindOK test, so a controller linked to a target that is not usable now is
    // still reported as taken. mapNote does it the other way round.
    took = true;
    if (!bindOK(*b)) continue;
    bindCC(*b, v / 127.0);
    fbHeard(*b);
  }
  return took;
}

bool mapNote(int key, bool on) {
  // Just the press learns. The matching release falls through to the loop, where pressUp ignores a
  // link that is not down.
  if (on && mapLearn(key, true)) return true;
  bool took = false;
  std::vector<bindP> list = maps.midi;
  for (auto& b : list) {
    if (!b || !b->note || b->cc != key || !bindOK(*b)) continue;
    took = true;
    bindKey(*b, on);
    fbHeard(*b);
  }
  return took;
}

bool mapKeyDown(ui::Ev& e) {
  if (e.Key == "Shift" || e.Key == "Meta" || e.Key == "Control" || e.Key == "Alt") return false;
  const std::string combo = mapHooks.combo ? mapHooks.combo(e) : e.Key;
  if (combo.empty()) return false;
  if (maps.on && maps.kind == "key") {
    // A combo that already runs a global command cannot be learned; false leaves the key to the
    // caller.
    if (mapHooks.globalCmd && !mapHooks.globalCmd(combo).empty()) return false;
    std::optional<midiBind> t = learnTarget();
    // In map mode the key counts as taken even with nothing to learn. Auto-repeat is ignored so
    // that a held key does not learn again and again.
    if (!t || e.Repeat) return true;
    // The padding lets " cmd " match as a whole word wherever it stands: "cmd a" becomes " cmd a
    // ".
    const std::string words = " " + combo + " ";
    if (words.find(" cmd ") != std::string::npos) {
      base::notice("use a key without ctrl");
      return true;
    }
    dropIf(maps.keys, [&](const midiBind& b) { return b.key == combo || sameTarget(b, *t); });
    midiBind n = *t;
    n.key = combo;
    n.cc = 0;
    n.note = false;
    n.down = false;
    n.cap = nullptr;
    bindP b = newBind(n);
    maps.keys.push_back(b);
    learnDone(b, "key " + combo + " = " + bindName(*b));
    return true;
  }
  bool took = false;
  std::vector<bindP> list = maps.keys;
  for (auto& b : list) {
    if (!b || b->key != combo || !bindOK(*b)) continue;
    took = true;
    // A repeat is taken but not passed on; otherwise a held key would flip a toggled value back
    // and forth.
    if (!e.Repeat) bindKey(*b, true);
  }
  return took;
}

void mapKeyUp(ui::Ev& e) {
  const std::string combo = mapHooks.combo ? mapHooks.combo(e) : e.Key;
  if (combo.empty()) return;
  const std::string word = lastWord(combo);
  std::vector<bindP> list = maps.keys;
  // Compares the last words alone because a modifier may be let go before the key: a link on
  // "shift a" must still be released by a plain "a".
  for (auto& b : list)
    if (b && !b->key.empty() && lastWord(b->key) == word && bindOK(*b)) bindKey(*b, false);
}

void bindCC(midiBind& b, double x) {
  std::optional<getSet> gs = bindValue(b);
  if (!gs) {
    // Without a value to set, the controller acts as a switch at the middle: 64 / 127 is 0.504 and
    // presses, 63 / 127 is 0.496 and releases.
    if (x >= 0.5)
      pressDown(b);
    else
      pressUp(b);
    return;
  }
  auto [lo, hi] = bindRange(b);
  // Inverting flips the position inside the range, not the range itself: 0.2 to 0.8 with x 0.25
  // inverted gives 0.2 + 0.6 * 0.75 = 0.65.
  const double v = lo + (hi - lo) * (b.inv ? 1 - x : x);
  if (b.pickup) {
    const double c = gs->get();
    // A value more than 0.02 away from what this link last left was changed by something else, so
    // the controller has to catch it again.
    if (b.got && std::abs(c - b.last) > 0.02) b.got = false;
    if (!b.got) {
      // A fast move can jump past the value without landing near it. With c 0.5, prev 0.4 and v
      // 0.6 the product is negative, so the link takes hold although v is 0.1 away.
      const bool crossed = b.seen && (b.prev - c) * (v - c) <= 0;
      b.prev = v;
      b.seen = true;
      if (std::abs(v - c) > 0.05 && !crossed) return;
      b.got = true;
    }
  }
  gs->set(v);
  // Read back instead of storing v, so a setter that rounds or limits does not look like an
  // outside change on the next message.
  b.last = gs->get();
}

void bindKey(midiBind& b, bool down) {
  std::optional<getSet> gs = bindValue(b);
  if (gs) {
    auto [lo, hi] = bindRange(b);
    // A hold link follows the key, hi while down and lo after. Otherwise a press jumps to the end
    // farther from the present value: in 0 to 1, 0.7 goes to 0 and 0.3 to 1.
    if (b.hold)
      gs->set(down ? hi : lo);
    else if (down)
      gs->set(gs->get() > (lo + hi) / 2 ? lo : hi);
    return;
  }
  if (down)
    pressDown(b);
  else
    pressUp(b);
}

void pressSend(ui::El& el, const std::string& name, double X, double Y) {
  ui::Ev ev = ui::ui.tmpl;
  ev.Name = name;
  ev.Buttons = ui::ui.buttons;
  if (name == "wheel") {
    ev.Step = ui::ui.wheelStep;
    ev.Fine = ui::ui.wheelFine;
  }
  // The template is a copy of an earlier event's state, so its stop flags and targets are cleared
  // before dispatch fills them anew.
  ev.stopped = ev.stoppedNow = ev.prevented = false;
  ev.Target = nullptr;
  ev.Cur = nullptr;
  ev.X = X;
  ev.Y = Y;
  ev.Button = 0;
  ev.Buttons = 1;
  ui::ui.dispatch(ev, el.self(), true);
}

namespace {

// The press code clears ui.capture by hand, so the element that held it has to be told with this
// event.
void lostCapture(const ui::ElP& el) {
  ui::Ev ev = ui::ui.tmpl;
  ev.Name = "lostpointercapture";
  ev.stopped = ev.stoppedNow = ev.prevented = false;
  ev.Target = nullptr;
  ev.Cur = nullptr;
  ui::ui.dispatch(ev, el, false);
}

}  // namespace

void pressDown(midiBind& b) {
  // A global action runs on the press and leaves down unset, so the release finds nothing to do.
  if (!b.g.empty()) {
    gRun(b.g);
    return;
  }
  devices::Device* d = bindDev(b);
  if (b.down || !d) return;
  ui::El* el = devices::elAt(*d, b.path);
  if (!el || !shownUp(el)) return;
  // Holds the element through the dispatches below, since a handler may remove it from the tree.
  ui::ElP keep = el->self();
  double X = 0, Y = 0;
  pressAt(b, *el, X, Y);
  // The capture in force is set aside for the synthetic events and put back at the end, so a drag
  // under way with the real pointer keeps its element.
  ui::ElP saved = ui::ui.capture;
  ui::ui.capture = nullptr;
  maps.pressing = true;
  pressSend(*el, "pointermove", X, Y);
  pressSend(*el, "pointerdown", X, Y);
  // A point link stays down until pressUp and remembers the capture its handler took. Any other
  // link plays the whole click now: the release goes to the capturing element if there is one, the
  // click to the linked element.
  if (b.point) {
    b.down = true;
    b.cap = ui::ui.capture;
  } else {
    ui::ElP cap = ui::ui.capture;
    pressSend(cap ? *cap : *el, "pointerup", X, Y);
    if (cap) {
      ui::ui.capture = nullptr;
      lostCapture(cap);
    }
    pressSend(*el, "click", X, Y);
  }
  maps.pressing = false;
  ui::ui.capture = saved;
  if (mapHooks.ptrRelease) mapHooks.ptrRelease();
}

void pressUp(midiBind& b) {
  if (!b.down) return;
  // Cleared before any event goes out, so a handler that leads back here returns at once instead
  // of releasing twice.
  b.down = false;
  devices::Device* d = bindDev(b);
  ui::El* el = d ? devices::elAt(*d, b.path) : nullptr;
  if (!el) {
    b.cap = nullptr;
    return;
  }
  ui::ElP keep = el->self();
  double X = 0, Y = 0;
  pressAt(b, *el, X, Y);
  ui::ElP saved = ui::ui.capture;
  ui::ui.capture = b.cap;
  maps.pressing = true;
  pressSend(b.cap ? *b.cap : *el, "pointerup", X, Y);
  maps.pressing = false;
  // If the handler gave up the capture itself, or another element took it, nothing is sent. The
  // local copy keeps the element alive while it is told.
  if (ui::ui.capture && ui::ui.capture == b.cap) {
    ui::ElP cap = b.cap;
    ui::ui.capture = nullptr;
    lostCapture(cap);
  }
  b.cap = nullptr;
  ui::ui.capture = saved;
}

}  // namespace midi
