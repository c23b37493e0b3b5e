// The control-surface framework: the kinds, finding their ports by name, start and stop, routing
// the surface's messages, the 40 ms tick, the status line and settings rows, and the strip
// helpers the kinds share.
#include "midi/surface.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/settings.h"
#include "devices/contract.h"
#include "media/export.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "screens/screens.h"
#include "song/clipops.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace midi {

// The three factories are stored in the surfKinds table and called by surfSync, which handles the
// result through the base class alone.
surfaceP newLaunchpad();
surfaceP newMackie();
surfaceP newHui();

surfState surf;

namespace {

std::string lower(const std::string& s) {
  std::string r = s;
  // tolower is undefined for negative values, so the cast to unsigned char is needed for bytes of
  // 0x80 and above.
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

const base::Obj* applied() { return base::settings.get(); }

// A missing object, a missing key and a value that is not a string all give "". surfPick reads
// that as "auto", and surfSync reads it as no surface.
std::string textAt(const base::Obj* o, const std::string& key) {
  if (!o) return "";
  const base::Value* v = o->find(key);
  const std::string* s = v ? v->str() : nullptr;
  return s ? *s : std::string();
}

// stop() is called just while surf.on is set, so calling this twice in a row is harmless. The
// object stays in surf.cur, and surfPorts can start it again on another output port.
void stopCur() {
  if (surf.on && surf.cur) surf.cur->stop();
  surf.on = false;
}

}  // namespace

const std::vector<surfKind>& surfKinds() {
  // The table is static because surfKindOf hands out pointers into it. The id is also the prefix
  // of the settings keys, as in "mackieIn", so changing an id would lose the saved ports.
  static const std::vector<surfKind> k = {
      {"launchpad", "launchpad", {"launchpad", "lpminimk3", "lpx", "lppromk3"}, {"midiin2", "midiout2", "midi"}, {"daw", "din"}, newLaunchpad},
      {"mackie", "mackie control", {"mcu", "mackie", "x-touch", "xtouch", "x touch"}, {}, {"ext", "hui"}, newMackie},
      {"hui", "hui", {"hui"}, {}, {}, newHui},
  };
  return k;
}

const surfKind* surfKindOf(const std::string& id) {
  for (auto& k : surfKinds())
    if (k.id == id) return &k;
  return nullptr;
}

void surfSync() {
  const std::string want = textAt(applied(), "surface");
  const surfKind* k = surfKindOf(want);
  const std::string id = k ? k->id : "none";
  // The kind is unchanged but its port settings may not be, so the surface keeps running and
  // portsAt goes to 0, which ends the 500 ms wait before the next port search.
  if (id == surf.kindID) {
    surf.portsAt = 0;
    return;
  }
  // Stopping comes before the ports are cleared, since surfSend drops everything once surf.out is
  // empty.
  stopCur();
  surf.kindID = id;
  surf.cur = nullptr;
  surf.on = false;
  surf.in.clear();
  surf.out.clear();
  surf.pickIn.clear();
  surf.pickOut.clear();
  // Touches counted for the old surface would keep surfBusy true, as their releases can no longer
  // arrive.
  surf.touches = 0;
  surf.portsAt = 0;
  if (k && k->mk) surf.cur = k->mk();
  // surf.ticks is false until initSurface has run, so an earlier sync builds the surface without
  // starting a timer.
  if (surf.cur && surf.ticks && !surf.timer) surf.timer = ui::setIntervalQuiet(surfTick, 40);
}

void initSurface() {
  surf.ticks = true;
  surfSync();
  // surfSync may just have started a timer, which has to go first or two would tick side by side.
  if (surf.timer) ui::clearInterval(surf.timer);
  // With no surface the first tick settles the status and stops the timer.
  surf.timer = ui::setIntervalQuiet(surfTick, 40);
}

void surfQuit() {
  if (surf.on && surf.cur) {
    surf.cur->stop();
    surf.on = false;
  }
  // The flush follows stop(), so that messages queued while stopping are covered too.
  moFlush(200);
}

// A port needs at least one "want" word, and several of them still count as one point. Each
// "bonus" word adds 1 and each "avoid" word takes 3. For the launchpad kind, "Launchpad X MIDI"
// scores 2, "Launchpad X MIDIIN2" scores 3 as it holds both "midiin2" and "midi", and "Launchpad X
// DAW" scores -2.
int surfScore(const surfKind& k, const std::string& port) {
  const std::string s = lower(port);
  bool any = false;
  for (auto& w : k.want) any = any || s.find(w) != std::string::npos;
  if (!any) return 0;
  int n = 1;
  for (auto& w : k.bonus)
    if (s.find(w) != std::string::npos) n++;
  for (auto& w : k.avoid)
    if (s.find(w) != std::string::npos) n -= 3;
  return n;
}

std::string surfPick(const surfKind& k, const std::string& setting, const std::vector<std::string>& ports) {
  if (setting.empty() || setting == "auto") {
    std::string best;
    int top = 0;
    for (auto& p : ports) {
      int s = surfScore(k, p);
      // top starts at 0 and the comparison is strict, so ports scoring 0 or less are not picked,
      // and the first of equal ports wins.
      if (s > top) {
        top = s;
        best = p;
      }
    }
    return best;
  }
  // A port picked by the user must match exactly, including case. If it is absent the result is
  // "", with no fall back to the automatic choice, so the surface waits for that port.
  for (auto& p : ports)
    if (p == setting) return p;
  return "";
}

std::pair<std::string, std::string> surfPortSet(const surfKind& k, const base::Obj& settings) {
  return {textAt(&settings, k.id + "In"), textAt(&settings, k.id + "Out")};
}

// Running this repeatedly from surfTick is what notices ports that come and go. With an unknown
// kind both picks stay empty, which stops whatever was running.
void surfPorts() {
  const surfKind* k = surfKindOf(surf.kindID);
  std::string pin, pout;
  if (k) {
    static const base::Obj none;
    auto [sin, sout] = surfPortSet(*k, applied() ? *applied() : none);
    pin = surfPick(*k, sin, midiNames());
    pout = surfPick(*k, sout, moPorts());
  }
  surf.pickIn = pin;
  surf.pickOut = pout;
  // A new input only forgets when the surface was last heard. The surface is not restarted,
  // because starting depends on the output alone.
  if (pin != surf.in) {
    surf.in = pin;
    surf.heardAt = 0;
  }
  if (pout != surf.out) {
    // stopCur runs while surf.out still names the old port, so anything the surface sends on
    // stopping goes there and not to the new one.
    stopCur();
    surf.out = pout;
    surf.on = false;
  }
  if (!surf.on && !surf.out.empty() && surf.cur) {
    surf.on = true;
    surf.heardAt = 0;
    // heardAt is cleared and startAt set before start(), so surfHeard stays false until a message
    // arrives after this point.
    surf.startAt = ui::now();
    surf.cur->start();
  }
}

void surfTick() {
  if (media::exporting) return;
  const double now = ui::now();
  // The port search is limited to once in more than 500 ms: with ticks 40 ms apart, that is about
  // every 13th tick (13 * 40 = 520).
  if (now - surf.portsAt > 500) {
    surf.portsAt = now;
    surfPorts();
  }
  if (surf.on && surf.cur) surf.cur->tick();
  // The release asked for by surfMessage waits until no control is touched, nothing has moved for
  // 500 ms and no mouse button is down, so a gesture in progress is not cut short. The flag is
  // cleared first and unholdAll runs once.
  if (surf.unhold && !surfBusy() && ui::ui.buttons == 0) {
    surf.unhold = false;
    devices::unholdAll();
  }
  static std::string st;  // kept between ticks, so that an unchanged text takes no new room
  surfStatusInto(st);
  if (st != surf.statusText) {
    surf.statusText = st;
    if (screens::modalKind == "settings") {
      screens::modalDirty = true;
      if (hooks.calmWake) hooks.calmWake();
    }
  }
  // Without a surface nothing changes until one is chosen (surfSync starts the timer again).
  if (!surf.cur && !surf.unhold && surf.timer) {
    ui::clearInterval(surf.timer);
    surf.timer = 0;
  }
}

bool surfMessage(const std::string& port, int st, int d1, int d2) {
  // The test for an empty port matters: surf.in is empty while no input is found, and two empty
  // names would match. A false result tells the caller that the message was not taken.
  if (!surf.cur || port.empty() || port != surf.in) return false;
  // The time is noted before in() runs, so a kind that asks surfHeard while handling its first
  // message already gets true.
  surf.heardAt = ui::now();
  surf.cur->in(st, d1, d2);
  surf.unhold = true;
  return true;
}

// Before any start both times are 0, and the second comparison alone would be true, hence the
// first one.
bool surfHeard() { return surf.heardAt > 0 && surf.heardAt >= surf.startAt; }

void surfMoved() { surf.movedAt = ui::now(); }

void surfSend(const std::vector<uint8_t>& bytes) {
  if (surf.out.empty()) return;
  moRaw(surf.out, bytes);
}

bool surfBusy() {
  // A held control counts as busy however long it rests; a movement without touch counts for 500
  // ms after the last surfMoved.
  if (surf.touches > 0) return true;
  return surf.movedAt > 0 && ui::now() - surf.movedAt < 500;
}

void surfStatusInto(std::string& s) {
  const surfKind* k = surfKindOf(surf.kindID);
  if (!k || !surf.cur)
    s.clear();
  else if (surf.in.empty() && surf.out.empty())
    s = "no " + k->label + " found. connect it, or pick its ports";
  else if (surf.in.empty())
    s.assign("output found, input not found");
  else if (surf.out.empty())
    s.assign("input found, output not found");
  else if (surf.cur->talking())
    s.assign("found and talking");  // into the room the text already has
  else
    s = surf.cur->hint();
}

std::string surfStatus() {
  std::string s;
  surfStatusInto(s);
  return s;
}

void surfReset() {
  // The timer's id lives in surf, so it must be cleared before the state is overwritten. ticks
  // also returns to false, and a later surfSync starts no timer until initSurface runs again.
  if (surf.timer) ui::clearInterval(surf.timer);
  surf = {};
}

// ---- strips ----

void surfTracksInto(std::vector<int>& r) {
  r.clear();
  // The values are indices into song::tracks, so they may have gaps: with track 1 hidden in a
  // fold, the list reads 0, 2, 3.
  for (size_t i = 0; i < song::tracks.size(); i++)
    if (!song::foldLead(int(i)) && !song::foldHidden(int(i))) r.push_back(int(i));
}

std::vector<int> surfTracks() {
  std::vector<int> r;
  surfTracksInto(r);
  return r;
}

void surfStripsInto(std::vector<audio::mixS>& r) {
  // n counts the strips written in this pass. Existing entries are overwritten, new ones are added
  // only past the old end, and the resize below drops leftovers from a longer earlier list.
  size_t n = 0;
  auto put = [&r, &n](const char* kind, int ti) {
    if (n == r.size()) r.emplace_back();
    audio::mixS& s = r[n++];
    s.kind = kind;
    s.ti = ti;
    s.x = 0;
  };
  audio::mixWalk([&put](const std::string& kind, int ti) { put(kind.c_str(), ti); });
  // The return channels follow the walk, "a" before "b". The break takes just the first track for
  // each, so a return adds at most one strip.
  for (const char* ret : {"a", "b"})
    for (size_t i = 0; i < song::tracks.size(); i++)
      if (song::tracks[i] && song::tracks[i]->ret == ret) {
        put("ch", int(i));
        break;
      }
  r.resize(n);
}

std::vector<audio::mixS> surfStrips() {
  std::vector<audio::mixS> r;
  surfStripsInto(r);
  return r;
}

std::string stripDb(const std::string& kind, int ti) {
  std::string s = audio::mixDbText(kind, ti);
  // "-6.0 db" becomes "-6.0"; a text without that ending passes unchanged.
  if (s.size() >= 3 && s.compare(s.size() - 3, 3, " db") == 0) s.resize(s.size() - 3);
  return s;
}

std::string panText(double pan) {
  if (!std::isfinite(pan)) pan = 0.5;
  // Pan runs from 0 to 1 with 0.5 in the middle: 0.25 gives -50 and "l50", 1 gives "r100", and
  // 0.502 rounds to 0 and shows "c".
  const int p = int(std::round((pan - 0.5) * 200));
  if (p == 0) return "c";
  return p < 0 ? "l" + std::to_string(-p) : "r" + std::to_string(p);
}

std::string stripPan(const std::string& kind, int ti) { return panText(audio::mixGet(kind, ti, "pan")); }

void stripPanBy(const std::string& kind, int ti, double delta) {
  if (kind != "ch") return;
  audio::mixSet(kind, ti, "pan", std::clamp(audio::mixGet(kind, ti, "pan") + delta, 0.0, 1.0));
  surfMoved();
}

double stripPeak(const std::string& kind, int ti) {
  if (kind == "master") return 0;
  // ti is checked for being negative before the cast, which would turn -1 into a huge index.
  if (ti < 0 || size_t(ti) >= song::tracks.size() || !song::tracks[size_t(ti)]) return 0;
  song::Track& t = *song::tracks[size_t(ti)];
  if (kind == "grp") return t.grp ? t.grp->level : 0;
  return t.level;
}

int meterOf(double level) {
  // The negated test also catches NaN. Above it, each step is 5 dB up from -60 dB: a level of 1
  // gives 60 / 5 = 12, and 0.1 (-20 dB) gives 8. An infinite level shows as 12.
  if (!(level > 0)) return 0;
  const double x = std::round((20 * std::log10(level) + 60) / 5);
  if (!std::isfinite(x)) return 12;
  return int(std::clamp(x, 0.0, 12.0));
}

int stripMeter(const std::string& kind, int ti) { return meterOf(stripPeak(kind, ti)); }

void headMove(int bars) {
  int cur = song::startBar;
  // A jumpBar of 0 or more takes the place of arrBar, so a further move counts from the bar being
  // jumped to.
  if (song::isPlaying) cur = song::jumpBar >= 0 ? song::jumpBar : song::arrBar;
  const int to = std::clamp(cur + bars, 0, song::Bars - 1);
  if (to == cur) return;
  if (song::isPlaying) {
    song::resumeAt(to);
    return;
  }
  song::startBar = to;
  // Bars count from 0 inside and from 1 in the text: bar 4 reads "5.1.1".
  song::posText = std::to_string(to + 1) + ".1.1";
}

std::string stripName(const std::string& kind, int ti) {
  if (kind == "master") return "master";
  if (ti < 0 || size_t(ti) >= song::tracks.size() || !song::tracks[size_t(ti)]) return "";
  song::Track& t = *song::tracks[size_t(ti)];
  if (kind == "grp") return t.grp ? t.grp->name : "";
  return t.name;
}

bool stripArmed(const std::string& kind, int ti) {
  if (kind != "ch" || ti < 0 || size_t(ti) >= song::tracks.size() || !song::tracks[size_t(ti)]) return false;
  song::Track& t = *song::tracks[size_t(ti)];
  // An unset hook counts as not armed.
  if (t.audio) return audio::mixHooks.audRecOn && audio::mixHooks.audRecOn(t);
  return t.inst && !t.frozen && !t.freezing && song::selTrack == ti;
}

std::string lcdText(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < s.size() && out.size() < n;) {
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c >= 32 && c <= 126) {
      out += char(c);
      continue;
    }
    out += '?';
    // The rest of a multi-byte character belongs to the same "?".
    if (c >= 0xC0)
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
  }
  out.resize(n, ' ');
  return out;
}

void loopToggle() {
  song::loopOn = !song::loopOn;
  if (mapHooks.repaint) mapHooks.repaint();
}

std::pair<int, int> fader14(double x) {
  if (!std::isfinite(x)) x = 0;
  // The pair is the low 7 bits, then the high 7: 0.5 gives 8192 and so {0, 64}, and 1 gives {127,
  // 127}.
  const int v = int(std::round(std::clamp(x, 0.0, 1.0) * 16383));
  return {v & 0x7F, (v >> 7) & 0x7F};
}

// ---- settings rows ----

std::vector<std::pair<base::Value, std::string>> surfPortOpts(const surfKind& k, const std::string& cur,
                                                               const std::vector<std::string>& ports) {
  std::vector<std::pair<base::Value, std::string>> r;
  const std::string a = surfPick(k, "auto", ports);
  r.push_back({base::Value("auto"), a.empty() ? "auto: not found" : "auto: " + lowName(a, 28)});
  bool known = cur == "auto";
  for (auto& p : ports) {
    // The value keeps the exact port name, because surfPick compares it exactly; only the label is
    // lowered.
    r.push_back({base::Value(p), lower(p)});
    known = known || p == cur;
  }
  if (!known) r.push_back({base::Value(cur), lower(cur) + " (not connected)"});
  return r;
}

void surfRows(ui::El& page, double& y, double rowW) {
  const base::Obj* draft = screens::draftSET.get();
  if (!draft) return;
  auto row = [&](const std::string& label, const screens::Control& c) { screens::addRow(page, y, rowW, label, c, 200); };
  auto opts = [](const std::vector<std::pair<base::Value, std::string>>& v) {
    std::vector<screens::optT> o;
    for (auto& [val, label] : v) o.push_back({val, label});
    return o;
  };
  std::vector<screens::optT> kinds{{base::Value("none"), "none"}};
  for (auto& k : surfKinds()) kinds.push_back({base::Value(k.id), k.label});
  row("control surface", screens::selCtl(page, "surface", kinds));
  const surfKind* k = surfKindOf(textAt(draft, "surface"));
  if (!k) return;
  auto [cin, cout] = surfPortSet(*k, *draft);
  row("surface input", screens::selCtl(page, k->id + "In", opts(surfPortOpts(*k, cin, midiNames()))));
  row("surface output", screens::selCtl(page, k->id + "Out", opts(surfPortOpts(*k, cout, moPorts()))));
  static const base::Obj none;
  const base::Obj& live = applied() ? *applied() : none;
  auto [ain, aout] = surfPortSet(*k, live);
  // The rows show the draft while the surface runs on the applied settings. The live status is
  // shown only when kind and ports agree in both, since otherwise it would describe another
  // choice.
  const bool pending = k->id != surf.kindID || cin != ain || cout != aout;
  const std::string text = pending ? "starts when you save" : surf.statusText;
  row("surface status", screens::textCtl(page, text, screens::uiFont, [] { return ui::pal[5]; }));
}

}  // namespace midi
