// The per-channel MIDI-out tee: a channel's notes also go to a MIDI port and channel, pitches
// between the keys carried by pitch bend; its button, menu and saved keys on the channel strip.
#include <cmath>

#include "audio/mixer.h"
#include "base/jobs.h"
#include "midi/midi.h"
#include "song/hooks.h"
#include "song/song.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/widgets.h"

namespace midi {

namespace {

// Strict "1".."16": anything else leaves the channel as it was.
int chanOf(const std::string& s) {
  // Two digits at most keep v from overflowing. A leading zero passes, so "07" gives 7, while "0"
  // and "17" fail the range test at the end.
  if (s.empty() || s.size() > 2) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 16 ? v : -1;
}

}  // namespace

// A tee sends only when it was made on the song's own audio context. A null context on either side
// gives false, so two missing contexts do not count as equal.
bool realCtx(const wa::ContextP& ac) { return ac && song::ac && ac.get() == song::ac.get(); }

base::ObjP moTeeCfg::obj() const {
  auto o = base::newObj();
  o->Set("outPort", base::Value(port));
  // The channel is 0 to 15 in memory and "1" to "16" in the saved keys; load takes the 1 off
  // again.
  o->Set("outCh", base::Value(std::to_string(ch + 1)));
  return o;
}

// A key that is absent or not a string leaves its part unchanged. teePick relies on this when it
// passes an object holding just the port or just the channel.
void moTeeCfg::load(const base::Obj& o) {
  if (const base::Value* v = o.find("outPort"))
    if (const std::string* s = v->str(); s && *s != port) {
      // moPanic gets the old port and channel before they are replaced, because later note-offs go
      // to the new destination and would not end notes sounding on the old one.
      if (!port.empty()) moPanic(port, ch);
      port = *s;
    }
  if (const base::Value* v = o.find("outCh"))
    if (const std::string* s = v->str()) {
      int c = chanOf(*s);
      if (c > 0 && c != ch + 1) {
        if (!port.empty()) moPanic(port, ch);
        ch = c - 1;
        // The remembered bend belonged to the old channel, so it returns to 8192, the centre of
        // the 14-bit bend range.
        bend = 8192;
      }
    }
  // load can run on a tee whose button has not been made.
  if (btn) btn->On = !port.empty();
}

void moTeeCfg::send(const std::vector<uint8_t>& b, double t) {
  // All sending passes through here, so an unset port, MIDI output that is not live or a foreign
  // context silences notes and bends alike.
  if (port.empty() || !moLive() || !realCtx(ac)) return;
  moQueue(port, b, t);
}

void moTeeCfg::bendTo(int b, double t) {
  if (b == bend) return;
  bend = b;
  // The 14-bit value leaves as two 7-bit bytes, low part first: 8192 becomes 0x00, 0x40. b must
  // lie within 0 to 16383, as the high byte is not masked.
  send({uint8_t(0xE0 | ch), uint8_t(b & 0x7F), uint8_t(b >> 7)}, t);
}

std::string teeLabel(const moTeeCfg& c) {
  return c.port.empty() ? "midi out" : "midi out ch " + std::to_string(c.ch + 1);
}

std::string teeTitle(const moTeeCfg& c) {
  std::string t =
      "midi out: also send the notes of this channel to a midi port, next to its own instrument. click to pick the "
      "port and channel";
  if (!c.port.empty()) t += ". now " + lowName(c.port, 1 << 20) + ", channel " + std::to_string(c.ch + 1);
  return t;
}

// The second text of a row is the action teePick decodes: "-" for off, "p" with an index into
// ports, "c" with a channel from 0. Both functions must therefore be given the same port list.
std::vector<song::menuRow> teeItems(const moTeeCfg& c, const std::vector<std::string>& ports) {
  std::vector<song::menuRow> rows;
  song::menuRow h = song::mRow("send notes to midi out");
  h.header = true;
  rows.push_back(h);
  song::menuRow off = song::mRow("off", "-");
  if (c.port.empty()) off.right = "on";
  rows.push_back(off);
  bool present = false;
  for (size_t i = 0; i < ports.size(); i++) {
    song::menuRow r = song::mRow(lowName(ports[i], 32), "p" + std::to_string(i));
    if (ports[i] == c.port) {
      r.right = "on";
      present = true;
    }
    rows.push_back(r);
  }
  if (ports.empty()) rows.push_back(song::mRow("no midi outputs found", "", true));
  // A chosen port that is not in the list still gets a row, so the user can see where the tee
  // points; its action is empty and picks nothing.
  if (!c.port.empty() && !present) rows.push_back(song::mRow(lowName(c.port, 24) + " (not connected)", "", true));
  song::menuRow sep;
  sep.sep = true;
  rows.push_back(sep);
  song::menuRow ch = song::mRow("channel");
  ch.header = true;
  rows.push_back(ch);
  for (int j = 0; j < 16; j++) {
    song::menuRow r = song::mRow("channel " + std::to_string(j + 1), "c" + std::to_string(j));
    if (j == c.ch) r.right = "on";
    rows.push_back(r);
  }
  return rows;
}

void teePick(moTeeCfg& c, const std::vector<std::string>& ports, const std::string& act) {
  auto o = base::newObj();
  auto index = [&](size_t lim) -> int {
    // One letter and at most five digits keep v below 100000, so it cannot overflow. "p12" gives
    // 12 if there are more than 12 ports, and "c16" gives -1 because channels end at 15.
    if (act.size() < 2 || act.size() > 6) return -1;
    int v = 0;
    for (size_t i = 1; i < act.size(); i++) {
      if (act[i] < '0' || act[i] > '9') return -1;
      v = v * 10 + (act[i] - '0');
    }
    return size_t(v) < lim ? v : -1;
  };
  if (act == "-") {
    o->Set("outPort", base::Value(std::string()));
  } else if (!act.empty() && act[0] == 'p') {
    int i = index(ports.size());
    if (i < 0) return;
    o->Set("outPort", base::Value(ports[size_t(i)]));
  } else if (!act.empty() && act[0] == 'c') {
    int j = index(16);
    if (j < 0) return;
    o->Set("outCh", base::Value(std::to_string(j + 1)));
  } else {
    return;
  }
  // Going through load gives a menu choice the same moPanic call, bend reset and button update as
  // loading a saved song.
  c.load(*o);
}

void moTeeMenu(const moTeeP& c, double x, double y) {
  if (!c || !song::hooks.openRows) return;
  // The list is copied and shared with the callback, so "p2" still means the port shown in that
  // row if ports come or go while the menu is open.
  auto ports = std::make_shared<std::vector<std::string>>(moPorts());
  // The weak pointer keeps an open menu from holding a deleted tee alive; a late choice then does
  // nothing.
  std::weak_ptr<moTeeCfg> w = c;
  song::hooks.openRows(teeItems(*c, *ports), x, y, [w, ports](const std::string& act) {
    if (auto p = w.lock()) {
      teePick(*p, *ports, act);
      base::changeMark = true;
    }
  });
}

std::shared_ptr<audio::stripPart> moTeeNew(devices::Host& h, ui::Dev& d, moTeeP* made) {
  auto c = std::make_shared<moTeeCfg>();
  c->ac = h.ac;
  // The tee owns its button, and the button's callbacks refer back to the tee, so a strong pointer
  // in them would form a cycle that is not freed.
  std::weak_ptr<moTeeCfg> w = c;
  c->btn = ui::tb(d.bar, "midi out", ui::Font{false, 11, 0.02}, [w](ui::Btn& b) {
    auto p = w.lock();
    if (!p) return;
    double z = b.ak > 0 ? b.ak : 1;
    // The menu opens 4 units below the button, scaled by z: with ay 100, height 20 and z 1.5 it
    // lands at 100 + 30 + 6 = 136.
    moTeeMenu(p, b.ax, b.ay + b.R.H * z + 4 * z);
  });
  c->btn->Fn = [w] {
    auto p = w.lock();
    return p ? teeLabel(*p) : std::string("midi out");
  };
  c->btn->TitleFn = [w] {
    auto p = w.lock();
    return p ? teeTitle(*p) : std::string();
  };
  // An idle tee port is never closed, and the button follows the port.
  h.timers.push_back(ui::setIntervalQuiet(
      [w] {
        if (auto p = w.lock()) {
          if (p->btn) p->btn->On = !p->port.empty();
          moUse(p->port);
        }
      },
      500));
  auto part = std::make_shared<audio::stripPart>();
  part->keys = [w](base::Obj& o) {
    if (auto p = w.lock()) {
      base::ObjP k = p->obj();
      for (auto& kv : k->kv) o.Set(kv.K, kv.V);
    }
  };
  part->load = [w](const base::Obj& o) {
    if (auto p = w.lock()) p->load(o);
  };
  part->has = [w] {
    auto p = w.lock();
    return p && p->has;
  };
  part->bar.push_back(c->btn);
  // The part owns the tee from here on, unless the caller also keeps the pointer from made. teeOf
  // gets it back from self.
  part->self = c;
  if (made) *made = c;
  return part;
}

moTeeP teeOf(song::Track& t) {
  audio::stripT* s = audio::stripOf(t.masterDev.get());
  if (!s || !s->tee || !s->tee->self) return nullptr;
  // The static cast relies on moTeeNew having put a moTeeCfg into self; another type there would
  // be undefined behaviour.
  return std::static_pointer_cast<moTeeCfg>(s->tee->self);
}

devices::InstP moTee(song::Track& t) { return teeWrap(teeOf(t), t); }

devices::InstP teeWrap(const moTeeP& c, song::Track& t) {
  if (!c) return t.inst;
  c->has = t.inst != nullptr;
  if (!t.inst) return nullptr;
  // A frozen track gets an empty instrument, so its own sound is not triggered again while its
  // notes still go out. The choice is made once, so the wrapper must be built anew when the
  // instrument or the frozen state changes.
  devices::InstP target = t.frozen ? std::make_shared<devices::Inst>() : t.inst;
  auto x = std::make_shared<devices::Inst>();
  std::weak_ptr<moTeeCfg> w = c;
  x->trigger = [w, target](double pitch, double v, double time, double len) {
    if (target->trigger) target->trigger(pitch, v, time, len);
    auto p = w.lock();
    if (!p || p->port.empty()) return;
    double now = p->ac ? p->ac->CurrentTime() : 0;
    // A time already past is moved up to now, and the note-off is counted from t0, so a late note
    // keeps its length.
    double t0 = std::max(time, now);
    auto [key, bend] = moBendBy(2, pitch, 0);
    // The bend goes out before the note-on, so the note starts at its pitch and does not slide to
    // it.
    p->bendTo(bend, t0);
    p->send({uint8_t(0x90 | p->ch), uint8_t(key), uint8_t(moVel(v))}, t0);
    // A length that is not finite, or is under 0.005, becomes 0.005, which keeps the note-off
    // after its note-on.
    double d = std::isfinite(len) ? std::max(0.005, len) : 0.005;
    p->send({uint8_t(0x80 | p->ch), uint8_t(key), 0}, t0 + d);
  };
  x->noteOn = [w, target](double pitch, double v) {
    if (target->noteOn) target->noteOn(pitch, v);
    auto p = w.lock();
    if (!p || p->port.empty()) return;
    auto [key, bend] = moBendBy(2, pitch, 0);
    p->bendTo(bend, 0);
    p->send({uint8_t(0x90 | p->ch), uint8_t(key), uint8_t(moVel(v))}, 0);
  };
  x->noteOff = [w, target](double pitch) {
    if (target->noteOff) target->noteOff(pitch);
    auto p = w.lock();
    if (!p || p->port.empty()) return;
    // The same moBendBy arguments as in noteOn give the same key for the same pitch, so the
    // note-off finds its note. The bend is left alone.
    auto kb = moBendBy(2, pitch, 0);
    p->send({uint8_t(0x80 | p->ch), uint8_t(kb.first), 0}, 0);
  };
  return x;
}

void moTeeOff(song::Track& t) {
  moTeeP c = teeOf(t);
  if (c && !c->port.empty()) moPanic(c->port, c->ch);
}

}  // namespace midi
