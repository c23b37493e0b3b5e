// Mapping by pointer: texts, finding parameters in a frame, adding targets, picking, the map
// button and the marks and overlay painted over device frames.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "base/toast.h"
#include "devices/keys.h"
#include "mod/mod.h"
#include "song/song.h"
#include "ui/kit.h"

namespace mod {

namespace {

// Turns positions on device frames into parameter keys, adds them as targets and paints the marks
// over the frames. A click on a map button starts picking, and the next press on a frame arrives
// in modPickDown; a drag from the button ends in its pointerup handler. Both paths lead through
// modTry, which checks the channel and the key, to modAdd. The source being mapped is held weakly
// in the shared state, which modOver reads to decide which frames to dim. The text font is
// refreshed on every call, so it follows the kit's current size.
const ui::Font& textFont() {
  static ui::Font f;
  f = ui::Font{false, ui::uiKit.fontSize, 0, false};
  return f;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The end of the text without its last character (a lone continuation byte counts as one).
size_t lastCharStart(const std::string& s) {
  size_t i = s.size();
  if (i == 0) return 0;
  i--;
  // A UTF-8 character has at most four bytes, so the search steps back over three at most. For "a"
  // followed by a three-byte character it goes from index 3 to 1.
  size_t stop = i >= 3 ? i - 3 : 0;
  while (i > stop && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i--;
  // Still on a continuation byte means malformed text; giving up a single byte keeps the callers'
  // cutting loops moving towards the end.
  if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) return s.size() - 1;
  return i;
}

// Converts a rectangle from one element's units to the frame's by way of page coordinates. With
// both scales 2, the element at 110 and the frame at 10, x = 5 becomes (110 + 10 - 10) / 2 = 55. A
// frame with no scale gives an empty rectangle.
ui::Rect inFrame(const ui::El& e, const ui::Rect& r, const ui::El& f) {
  if (f.ak == 0) return {};
  return {(e.ax + e.ak * r.X - f.ax) / f.ak, (e.ay + e.ak * r.Y - f.ay) / f.ak, r.W * e.ak / f.ak,
          r.H * e.ak / f.ak};
}

// Searches depth first and returns the first match, which may be the starting element itself.
// Hidden elements are searched too, so callers that need a visible one must check.
const ui::El* findTag(const ui::El& e, const std::string& name) {
  if (auto* t = ui::tagOf(e); t && t->name && trim(t->name()) == name) return &e;
  for (auto& k : e.Kids)
    if (auto* r = findTag(*k, name)) return r;
  return nullptr;
}

// Collects the visible tagged controls. A tagged element ends the descent, so controls nested in
// it make no zones of their own; the frame is exempt, or its own tag would hide everything inside.
void zoneWalk(const ui::El& fr, const ui::El& e, std::vector<modZone>& out) {
  if (e.Hidden) return;
  if (&e != &fr)
    if (auto* t = ui::tagOf(e)) {
      out.push_back({inFrame(e, {0, 0, e.R.W, e.R.H}, fr), t->name ? trim(t->name()) : ""});
      return;
    }
  for (auto& k : e.Kids) zoneWalk(fr, *k, out);
}

bool hasKey(Device& d, const std::string& k) {
  const auto& ks = devices::autoKeys(d);
  return std::find(ks.begin(), ks.end(), k) != ks.end();
}

// The channel of the channel list that holds the device first.
song::TrackP chanOf(const Device& d) {
  for (auto& t : song::tracks) {
    if (!t) continue;
    for (auto& x : song::devsOf(*t))
      if (x.get() == &d) return t;
  }
  return nullptr;
}

}  // namespace

const ui::Font tagFont{true, 11, 0.02, false};

void mapTag(ui::Ctx& c, const std::string& text, const std::string& fill, const std::string& ink, double cx,
            double cy, double cw, double ch, const ui::Font& f) {
  double tw = ui::textW(text, f) + 12;
  // The outer max wins when the bounds are too narrow, so the tag then overruns on the right and
  // its start stays readable. With cw = 100, a text 40 wide and cx = 90, the tag is 52 wide and
  // moves left to 46, ending at 98.
  double left = std::max(2.0, std::min(cw - tw - 2, cx - tw / 2));
  double top = std::max(2.0, std::min(ch - 20, cy - 9));
  c.box(fill, "", left, top, tw, 18, 4);
  c.domText(text, f, ink, "center", left, top, tw, 18);
}

// ---- texts ----

std::string plugShort(const std::string& code) {
  devices::DevDefP d = devices::findDef(code);
  if (!d) return code;
  // Plug-in kinds live in the code map only; the built-in ones are also in the kinds list.
  for (auto& x : devices::devDefs)
    if (x == d) return code;
  const std::string& s = d->label;
  if (ui::utf8Count(s) <= 12) return s;
  std::string cut = s;
  while (ui::utf8Count(cut) > 11) cut.resize(lastCharStart(cut));
  return cut + "\xE2\x80\xA6";
}

std::string cutToWidth(const std::string& s, double w) {
  std::string r = s;
  while (ui::utf8Count(r) > 1 && ui::textW(r, textFont()) > w) r.resize(lastCharStart(r));
  return r;
}

std::string modTgtName(const modTgt& g) {
  Device* d = g.dev();
  // Without a live device there is nothing to look the display name up on, so the bare key is
  // shown.
  if (!d) return g.k;
  return plugShort(d->code) + " " + devices::keyName(*d, g.k);
}

std::string modAmtText(const modSrc& s, const modTgt& g) {
  // Rounds to whole percent: an amount of 0.5 reads "+50%", -0.25 reads "-25%" and zero has no
  // sign, while a macro range of 0.2 to 1 reads "20..100".
  auto pc = [](double x) { return int64_t(std::floor(x * 100 + 0.5)); };
  if (s.kind == "macro") return std::to_string(pc(g.lo)) + ".." + std::to_string(pc(g.hi));
  int64_t a = pc(g.amt);
  return (a > 0 ? "+" : "") + std::to_string(a) + "%";
}

// Compares the stored pointer and not dev(), so targets are found even if the old device's life
// token has expired. The token must be replaced with the pointer, since dev() judges the new
// device by it.
void modRepoint(const Device& from, Device& to) {
  for (auto& t : song::tracks) {
    if (!t) continue;
    for (modSrc* s : modSources(*t))
      for (auto& g : s->tg)
        if (g.d == &from) {
          g.d = &to;
          g.life = to.life;
        }
  }
}

// ---- finding parameters ----

std::string modPathOf(Device& d, const std::string& key) {
  if (!d.fr) return "";
  const ui::El* e = findTag(*d.fr, devices::keyName(d, key));
  // The frame itself is refused as a match, because the path has to lead to a control inside it.
  return e && e != d.fr.get() ? devices::elPath(d, e) : "";
}

std::string modTagKey(Device& d, const ui::ctlTag& tag) {
  std::string name = tag.name ? trim(tag.name()) : "";
  // A copy, so the list stays intact while tag.set below runs the control's code.
  const auto keys = devices::autoKeys(d);
  for (auto& k : keys)
    if (k == name || devices::keyName(d, k) == name) return k;
  if (!tag.get || !tag.set) return "";
  // The tag names no key: the key is the one that moves when the control moves.
  base::ObjP a = modRaw(d);
  double c = tag.get();
  // Nudges the control by 0.05 towards the side with room, so 0.98 goes to 0.93 and 0.2 to 0.25,
  // and neither is lost at a limit.
  tag.set(c > 0.5 ? c - 0.05 : c + 0.05);
  base::ObjP b = modRaw(d);
  // The old value is put back before the comparison, so every return below leaves the control
  // where it was.
  tag.set(c);
  for (auto& k : keys)
    if (std::abs(devices::getK(*a, k) - devices::getK(*b, k)) > 1e-6) return k;
  return "";
}

// Returns the key and the control's path; an empty key means that nothing at this point can be
// mapped, and callers test for that.
std::pair<std::string, std::string> modKeyAt(Device& d, double X, double Y) {
  auto t = devices::targetAt(d, X, Y);
  if (!t || !t->g.empty()) return {"", ""};
  if (!t->k.empty()) return {t->k, modPathOf(d, t->k)};
  if (ui::El* e = devices::elAt(d, t->path))
    if (auto* tag = ui::tagOf(*e)) return {modTagKey(d, *tag), t->path};
  return {"", ""};
}

std::vector<modZone> modZones(Device& d) {
  std::vector<modZone> out;
  if (!d.fr) return out;
  // Tagged controls come first and the host's zones after them. The order matters to modOver,
  // where the later of two equally large zones wins.
  zoneWalk(*d.fr, *d.fr, out);
  if (!d.inst || !d.inst->getParams) return out;
  for (auto& z : d.host.zones) {
    if (!z.el || !z.el->Shown() || !z.fn || !hasKey(d, z.k)) continue;
    out.push_back({inFrame(*z.el, z.fn(), *d.fr), devices::keyName(d, z.k)});
  }
  return out;
}

bool modTgtRect(Device& d, modTgt& g, ui::Rect& r) {
  if (!d.fr) return false;
  // Found afresh, not kept in the target: a path is part of the saved target, and one that drawing
  // added would read as an edit nobody made (and undo would record it again at every step).
  const std::string path = g.path.empty() ? modPathOf(d, g.k) : g.path;
  // A path whose element is gone, hidden or untagged is not an error: the search goes on in the
  // host's zones. On failure r is left as it was.
  if (ui::El* e = devices::elAt(d, path); e && e->Shown() && ui::tagOf(*e)) {
    r = inFrame(*e, {0, 0, e->R.W, e->R.H}, *d.fr);
    return true;
  }
  for (auto& z : d.host.zones)
    if (z.k == g.k && z.el && z.el->Shown() && z.fn) {
      r = inFrame(*z.el, z.fn(), *d.fr);
      return true;
    }
  return false;
}

// ---- adding targets ----

modTgt* modAdd(modSrc& s, Device& d, const std::string& key, const std::string& path) {
  // Mapping the same key again returns the existing target with its amount untouched. This comes
  // before the limit check, so it works on a full list too.
  for (auto& g : s.tg)
    if (g.dev() == &d && g.k == key) return &g;
  if (s.max > 0 && int(s.tg.size()) >= s.max) {
    base::notice(s.label() + " has " + std::to_string(s.max) + " targets, remove one first");
    return nullptr;
  }
  modTgt g;
  g.d = &d;
  g.life = d.life;
  g.k = key;
  g.path = path;
  g.amt = 0.5;
  // Stays -1 when the source has no channel or the device is not in that channel's list.
  g.di = -1;
  if (auto t = s.t.lock()) {
    const auto& ds = song::devsOf(*t);
    for (size_t i = 0; i < ds.size(); i++)
      if (ds[i].get() == &d) {
        g.di = int64_t(i);
        break;
      }
  }
  if (s.kind == "macro") {
    // A macro's range begins at the parameter's present base, so 0.3 gives 0.3..1. Above 0.95 that
    // would leave hardly any travel, so the base becomes the top instead: 0.97 gives 0..0.97.
    double b = modBase(d, key);
    g.lo = b;
    g.hi = 1;
    if (b > 0.95) {
      g.lo = 0;
      g.hi = b;
    }
  }
  s.tg.push_back(std::move(g));
  base::changeMark = true;
  // The pointer leads into the vector, so it holds only until the target list next changes.
  return &s.tg.back();
}

bool modTry(modSrc& s, Device* d, double X, double Y) {
  auto t = s.t.lock();
  if (!t) return false;
  // The device is null when a drag ends off every frame; that case and a device on another channel
  // both get the notice at the end.
  if (d && chanOf(*d) == t) {
    auto [key, path] = modKeyAt(*d, X, Y);
    if (key.empty()) {
      base::notice("no parameter there to move");
      return false;
    }
    if (d == s.dev() && !selfOK(s, key)) {
      base::notice(s.label() + " can't move itself");
      return false;
    }
    // modAdd has already told the user that the list is full, so no second notice is given.
    if (!modAdd(s, *d, key, path)) return false;
    base::notice(s.label() + " moves " + plugShort(d->code) + " " + devices::keyName(*d, key));
    return true;
  }
  base::notice("pick a parameter on the " + t->name + " channel");
  return false;
}

void modPickStart(modSrc& s) {
  // Starting a pick on the source that is already picking switches it off, which is how a second
  // click on the map button cancels.
  if (state.picking.lock().get() == &s) {
    state.picking.reset();
    return;
  }
  // Ends the other mapping mode first, so that the two do not both wait for a click.
  if (hooks.learnOff) hooks.learnOff();
  state.picking = s.weak_from_this();
  base::notice(s.label() + ": click a parameter on this channel, or map again to stop");
}

bool modPickDown(Device& d, ui::Ev& e) {
  modSrcP s = state.picking.lock();
  if (!s || e.Button != 0) return false;
  e.StopNow();
  e.Prevent();
  // No click may follow a press that picked.
  ui::ui.press.reset();
  // Cleared before the attempt, so one press ends the picking whether or not it finds a parameter.
  state.picking.reset();
  // A press on an empty spot of the source's own device just cancels without a notice. On any
  // other device modTry runs and reports what went wrong.
  if (&d != s->dev() || !modKeyAt(d, e.X, e.Y).first.empty()) modTry(*s, &d, e.X, e.Y);
  return true;
}

// ---- the map button ----

void modMapBtn(ui::Btn& b, const modSrcP& src) {
  // The button may outlive its source, so the handlers lock it on each use. The button pointer can
  // be raw because the handlers belong to that button.
  std::weak_ptr<modSrc> ws = src;
  ui::Btn* bp = &b;
  auto active = [ws] {
    auto s = ws.lock();
    return s && (state.picking.lock() == s || state.dragging.lock() == s);
  };
  b.Title = "map: click, then click a parameter of any device on this channel. or drag from here onto it";
  b.Col = [active] { return active() ? ui::pal[1] : ui::pal[6]; };
  b.Border = [active, bp] { return active() ? ui::pal[1] : bp->Hot ? ui::pal[5] : ui::pal[4]; };
  struct press {
    double x = 0, y = 0;
    bool dragged = false, releasing = false;
  };
  auto st = std::make_shared<press>();
  b.Listen("pointerdown", [bp, st](ui::Ev& e) {
    if (e.Button != 0) return;
    e.Stop();
    bp->SetCapture();
    st->x = e.X;
    st->y = e.Y;
    st->dragged = false;
  });
  b.Listen("pointermove", [bp, st, ws](ui::Ev& e) {
    if (!bp->HasCapture()) return;
    // A movement of up to 6 units still counts as a click: 4 across and 4 down is about 5.7, while
    // 5 and 5 is about 7.1 and starts a drag. Moving back afterwards does not undo it.
    if (std::hypot(e.X - st->x, e.Y - st->y) > 6)
      if (auto s = ws.lock()) {
        state.dragging = s;
        st->dragged = true;
      }
  });
  b.Listen("pointerup", [bp, st, ws](ui::Ev& e) {
    if (!bp->HasCapture()) return;
    auto s = ws.lock();
    // Read before the capture is released, because the press record is reset just below.
    bool dragged = st->dragged && s && state.dragging.lock() == s;
    // Giving up the capture can call the lostpointercapture handler, which would clear the drag as
    // if it had been aborted; this flag makes it stand aside.
    st->releasing = true;
    bp->ReleaseCapture();
    st->releasing = false;
    st->dragged = false;
    if (!s) return;
    if (!dragged) {
      modPickStart(*s);
      return;
    }
    state.dragging.reset();
    Device* dev = nullptr;
    // Climbs from the element under the pointer to the nearest frame that carries a device. The
    // pointer form of any_cast gives null for other contents where the reference form would throw.
    for (ui::El* el = ui::ui.target(e.X, e.Y).get(); el; el = el->Parent)
      if (el->Class == "frame")
        if (auto* p = std::any_cast<Device*>(&el->Data)) {
          dev = *p;
          break;
        }
    modTry(*s, dev, e.X, e.Y);
  });
  b.Listen("lostpointercapture", [st, ws](ui::Ev&) {
    // Past this check the capture was lost for another reason, so the drag is dropped without
    // adding a target.
    if (st->releasing) return;
    st->dragged = false;
    auto s = ws.lock();
    if (s && state.dragging.lock() == s) state.dragging.reset();
  });
}

// ---- painting over a frame ----

void modOver(ui::Ctx& c, Device& d, double w, double h) {
  if (!d.fr) return;
  const ui::El& fr = *d.fr;
  song::TrackP t;
  if (modDev* md = wrapped(d); md && fr.ak != 0 && (t = chanOf(d))) {
    std::vector<std::string> done;
    for (modSrc* s : modSources(*t))
      for (auto& g : s->tg) {
        // Several sources can move one key but share its slot, so each key is marked once.
        if (g.dev() != &d || std::find(done.begin(), done.end(), g.k) != done.end()) continue;
        done.push_back(g.k);
        modSlot* x = md->slot(g.k);
        ui::Rect r;
        if (!x || !modTgtRect(d, g, r) || r.W < 16) continue;
        double y = std::floor(r.Y + r.H - 3), x0 = r.X + 4, sw = r.W - 8;
        c.FillStyle = ui::pal[4];
        c.FillRect(x0, y, sw, 1);
        c.FillStyle = ui::pal[5];
        // At least one unit wide, so a range with equal ends stays visible. In a zone 108 wide the
        // strip is 100, and a range of 0.2..0.7 starts 20 in and is 50 wide.
        c.FillRect(x0 + sw * x->lo, y, std::max(1.0, sw * (x->hi - x->lo)), 1);
        c.FillStyle = ui::pal[6];
        c.FillRect(std::floor(x0 + sw * x->base), y - 2, 1, 5);
        c.FillStyle = ui::pal[1];
        c.FillRect(std::floor(x0 + sw * x->live) - 1, y - 2, 2, 5);
      }
  }
  modSrcP a = state.picking.lock();
  if (!a) a = state.dragging.lock();
  if (!a) return;
  auto at = a->t.lock();
  if (!at) return;
  bool on = false;
  // Only devices on the source's own channel can be targets, so the frames of other channels are
  // left undimmed.
  for (auto& x : song::devsOf(*at))
    if (x.get() == &d) on = true;
  if (!on) return;
  c.FillStyle = "rgba(0,0,0,.5)";
  c.FillRect(0, 0, w, h);
  double px = -1, py = -1;
  if (fr.ak != 0) {
    px = (ui::ui.px - fr.ax) / fr.ak;
    py = (ui::ui.py - fr.ay) / fr.ak;
  }
  auto zs = modZones(d);
  int hot = -1;
  double area = 0;
  for (size_t i = 0; i < zs.size(); i++) {
    if (!zs[i].r.has(px, py)) continue;
    double ar = zs[i].r.W * zs[i].r.H;
    // The smallest zone under the pointer wins, so a control lying over a larger one can still be
    // reached.
    if (hot < 0 || ar <= area) {
      hot = int(i);
      area = ar;
    }
  }
  for (size_t i = 0; i < zs.size(); i++) {
    auto& r = zs[i].r;
    c.box("", int(i) == hot ? ui::pal[1] : ui::pal[9], r.X + 1, r.Y + 1, r.W - 2, r.H - 2, 3);
  }
  for (auto& g : a->tg) {
    ui::Rect r;
    if (g.dev() != &d || !modTgtRect(d, g, r)) continue;
    c.box("", ui::pal[1], r.X + 1, r.Y + 1, r.W - 2, r.H - 2, 3);
    mapTag(c, modAmtText(*a, g), ui::pal[1], ui::pal[7], r.X + r.W / 2, r.Y + r.H / 2, w, h, textFont());
  }
  // Painted last so that the name lies over the outlines and amount tags. It is centred 12 units
  // above the zone, and mapTag moves it down when the zone is close to the frame's top.
  if (hot >= 0) {
    auto& z = zs[size_t(hot)];
    mapTag(c, z.k, ui::pal[7], ui::pal[1], z.r.X + z.r.W / 2, z.r.Y - 12, w, h, textFont());
  }
}

}  // namespace mod
