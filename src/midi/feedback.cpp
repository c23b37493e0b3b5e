// Controller feedback: every 50 ms each MIDI link's value goes back to the controller's paired
// output (changes only), so motor faders, LED rings and button lights follow the program.
#include <cctype>
#include <cmath>

#include "base/settings.h"
#include "base/store.h"
#include "media/export.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "midi/surface.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace midi {

// Compares each link's value with the one last sent and sends the differences to the chosen
// output. The shared state is fb: fbTick works through it on a timer, while fbHeard adjusts it for
// a link that was just moved on the controller, so the program does not answer a knob with its own
// value. A tick settles the port first, then works out values, sends changes and drops the records
// of links that had no value this time. slotState and gState turn the song's play state into small
// numbers that other surfaces read too. fbTick does nothing until initFeedback has run.
fbState fb;

namespace {

song::Track* chanAt(int i) {
  if (i < 0 || size_t(i) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(i)].get();
}

std::string setting(const char* key) {
  if (!base::settings) return "";
  return base::settings->Str(key).first;
}

std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

void fbFrom(const std::string& port) {
  // An unchanged port returns early, so a stream of knob messages does not write the store again
  // and again.
  if (port.empty() || port == fb.src) return;
  fb.src = port;
  base::storeSet("fbsrc", base::toJSON(base::Value(port)));
}

void fbHeard(midiBind& b) {
  fbFrom(in.lastDev);
  b.ch = in.lastCh & 15;
  if (!fb.init) return;
  // A note link loses its record instead, so the next tick sends its light again even if the value
  // is the same as before.
  if (b.note) {
    fb.sent.erase(b.id);
    return;
  }
  // The link's present value counts as already sent. The next tick then stays quiet unless the
  // program has changed the value in the meantime.
  if (auto v = fbValue(b)) fb.sent[b.id] = {*v, fb.tick};
}

namespace {

// A link's feedback value from its current value (none without one).
std::optional<int> fbOf(const midiBind& b, std::optional<double> cur) {
  if (!cur) return std::nullopt;
  auto [lo, hi] = bindRange(b);
  // Equal bounds would divide by zero, so they give 0. With a range of 0 to 2, a value of 0.5
  // gives 0.25 and is sent as 32; inverted it is 0.75 and is sent as 95. A note link turns the
  // same 0.25 into 0, or 127 when inverted.
  double r = lo == hi ? 0 : (*cur - lo) / (hi - lo);
  if (!std::isfinite(r)) r = 0;
  r = std::clamp(r, 0.0, 1.0);
  if (b.inv) r = 1 - r;
  if (b.note) return r >= 0.5 ? 127 : 0;
  return int(std::round(r * 127));
}

// The values object of a link's device for this tick: read once per device and tick.
const base::Obj* tickVals(const midiBind& b) {
  // Song-wide links and links without a parameter key have no device values to share. The pointer
  // returned further down must not be kept past the tick, because fbTick clears fb.vals.
  if (!b.g.empty() || b.k.empty()) return nullptr;
  devices::Device* d = bindDev(b);
  if (!d || !d->inst || !d->inst->getParams) return nullptr;
  for (auto& [dev, o] : fb.vals)
    if (dev == d) return o.get();
  fb.vals.emplace_back(d, devices::curVals(*d));
  return fb.vals.back().second.get();
}

const std::string* textSetting(const char* key) {
  if (!base::settings) return nullptr;
  const base::Value* v = base::settings->find(key);
  return v ? v->str() : nullptr;
}

}  // namespace

// A link to a song-wide target has feedback only as a note; as a control change it gives no value
// and fbTick passes over it.
std::optional<int> fbValue(const midiBind& b) {
  if (b.g.empty()) return fbOf(b, bindGet(b));
  if (b.note) return gState(b.g);
  return std::nullopt;
}

void fbSend(const std::string& port, const midiBind& b, int v) {
  // The masks keep channel, number and value inside their MIDI ranges. A note link sends note-on
  // even for 0, which MIDI reads as note-off.
  moRaw(port, {uint8_t((b.note ? 0x90 : 0xB0) | (b.ch & 15)), uint8_t(b.cc & 127), uint8_t(v & 127)});
}

// Reduces a port name to words that the two directions of one device share. "MIDIIN2 (Foo)" and
// "MIDIOUT2 (Foo)" both become "midi2 foo", and "Foo In" and "Foo Out" both become "foo".
std::string portKey(const std::string& name) {
  std::string s = lower(name);
  for (const char* w : {"midiin", "midiout"}) {
    size_t at;
    while ((at = s.find(w)) != std::string::npos) s.replace(at, std::string(w).size(), "midi");
  }
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (word != "in" && word != "out" && word != "port" && word != "input" && word != "output") {
      if (!out.empty()) out += ' ';
      out += word;
    }
    word.clear();
  };
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
      word += c;
    else
      flush();
  }
  // The last word has no separator after it, so it has to be flushed by hand.
  flush();
  return out;
}

std::string pairPort(const std::string& in, const std::vector<std::string>& outs, const std::vector<std::string>& excluded) {
  if (in.empty()) return "";
  auto ex = [&](const std::string& o) {
    for (auto& e : excluded)
      if (!e.empty() && e == o) return true;
    return false;
  };
  // An identical name wins over a similar one, so this pass over the outputs has to finish before
  // the keys are compared.
  for (auto& o : outs)
    if (o == in && !ex(o)) return o;
  const std::string k = portKey(in);
  // A name made up of direction words, such as "Port In", has an empty key and would match any
  // other such name.
  if (k.empty()) return "";
  for (auto& o : outs)
    if (!ex(o) && portKey(o) == k) return o;
  return "";
}

namespace {

std::string portFor(const std::string& fbOut) {
  if (fbOut.empty() || fbOut == "auto") {
    std::string src = base::mirror.midiIn;
    // Without one fixed input, the port a link was last heard on decides. The surface's own ports
    // are ruled out on both sides, since the surface drives its lights itself.
    if (src == "all" || src.empty()) src = fb.src;
    if (src.empty() || src == surf.in) return "";
    return pairPort(src, moPorts(), {surf.out});
  }
  if (fbOut == "none") return "";
  if (moHas(fbOut) && fbOut != surf.out) return fbOut;
  return "";
}

// The feedback output, worked out again only when something it depends on changed.
const std::string& fbPortNow() {
  static const std::string none;
  const std::string* o = textSetting("fbOut");
  const std::string& fbOut = o ? *o : none;
  fbPortMemo& m = fb.memo;
  const uint64_t rev = moPortsRev();
  // Whatever portFor reads must be compared here and stored below, or a stale port stays in use.
  // The memo spares the 50 ms tick from listing ports and building keys each time.
  if (!m.ok || m.rev != rev || m.fbOut != fbOut || m.midiIn != base::mirror.midiIn || m.src != fb.src ||
      m.surfIn != surf.in || m.surfOut != surf.out) {
    m.port = portFor(fbOut);
    m.fbOut = fbOut;
    m.midiIn = base::mirror.midiIn;
    m.src = fb.src;
    m.surfIn = surf.in;
    m.surfOut = surf.out;
    m.rev = rev;
    m.ok = true;
  }
  return m.port;
}

}  // namespace

std::string fbPort() { return fbPortNow(); }

// Returns 0 for nothing to show, 1 for a clip at rest, 2 for playing, 3 for waiting to start and 4
// for playing with a stop queued. A slot counts as playing if it was launched or is the one heard
// now.
int slotState(int ti, int slot) {
  song::Track* t = chanAt(ti);
  if (!t) return 0;
  const bool has = slot >= 0 && song::slotClip(*t, slot) != nullptr;
  bool plays = t->launched && t->launched->slot == slot;
  if (song::isPlaying && size_t(ti) < song::heardSrc.size() && song::heardSrc[size_t(ti)] &&
      song::heardSrc[size_t(ti)]->slot == slot)
    plays = true;
  // Waiting comes before playing, so a slot that sounds and is queued again reports 3.
  if (slot >= 0 && t->queued == slot) return 3;
  if (plays) return t->queued == -2 ? 4 : has ? 2 : 0;
  return has ? 1 : 0;
}

std::optional<int> gState(const std::string& id) {
  // This check is what allows t to be used without a null test for solo, mute and stoptrack. For a
  // scene p.a is a row, so t means nothing there.
  if (!gOK(id)) return std::nullopt;
  gIdParts p = gParts(id);
  song::Track* t = chanAt(p.a);
  if (p.name == "rec") return song::recMode.empty() ? 0 : 127;
  if (p.name == "play") return song::isPlaying ? 127 : 0;
  if (p.name == "stop") return song::isPlaying ? 0 : 127;
  if (p.name == "solo") return t->solo ? 127 : 0;
  if (p.name == "mute") return t->mute ? 127 : 0;
  if (p.name == "clip") {
    int s = slotState(p.a, p.b);
    return s == 2 ? 127 : (s == 3 || s == 4) ? 64 : 0;
  }
  if (p.name == "scene") {
    bool on = false, q = false;
    for (size_t i = 0; i < song::tracks.size(); i++) {
      int s = slotState(int(i), p.a);
      on = on || s == 2 || s == 4;
      q = q || s == 3;
    }
    // One playing clip outweighs any number of waiting ones, and a clip about to stop still counts
    // as playing.
    return on ? 127 : q ? 64 : 0;
  }
  if (p.name == "stoptrack") {
    if (t->queued == -2) return 64;
    if (t->launched) return 127;
    if (!song::isPlaying) return 0;
    bool src = size_t(p.a) < song::heardSrc.size() && song::heardSrc[size_t(p.a)].has_value();
    return src ? 127 : 0;
  }
  return 0;
}

std::vector<std::pair<base::Value, std::string>> fbOpts() {
  std::vector<std::pair<base::Value, std::string>> r;
  r.push_back({base::Value("auto"), "same device as the input"});
  r.push_back({base::Value("none"), "off"});
  const std::vector<std::string> ports = moPorts();
  for (auto& p : ports) r.push_back({base::Value(p), lower(p)});
  const std::string cur = setting("fbOut");
  bool known = cur == "auto" || cur == "none";
  for (auto& p : ports) known = known || p == cur;
  // A stored port that is not present is still listed, so the current choice does not vanish from
  // the menu when the device is unplugged.
  if (!known) r.push_back({base::Value(cur), lower(cur) + " (not connected)"});
  return r;
}

void fbTick() {
  if (media::exporting || !fb.init) return;
  const std::string& port = fbPortNow();
  // A new port knows none of the values sent before, so forgetting them makes this tick send
  // everything again.
  if (port != fb.lastPort) {
    fb.lastPort = port;
    fb.sent.clear();
  }
  // With no links left but records remaining, the tick still runs so that the sweep at the end can
  // empty them.
  if (port.empty() || (maps.midi.empty() && fb.sent.empty())) return;
  const uint64_t now = ++fb.tick;
  fb.vals.clear();
  for (auto& b : maps.midi) {
    if (!b || !bindOK(*b)) continue;
    std::optional<int> v = b->g.empty() ? fbOf(*b, bindGet(*b, tickVals(*b))) : fbValue(*b);
    // Without a value the record is not stamped, so the sweep removes it and the link is sent
    // afresh once it has a value again.
    if (!v) continue;
    auto it = fb.sent.find(b->id);
    if (it != fb.sent.end() && it->second.v == *v) {
      it->second.tick = now;
      continue;
    }
    fb.sent[b->id] = {*v, now};
    fbSend(port, *b, *v);
  }
  fb.vals.clear();
  // A record not stamped in this tick belongs to a link that is gone, invalid or without a value.
  for (auto it = fb.sent.begin(); it != fb.sent.end();)
    it = it->second.tick == now ? std::next(it) : fb.sent.erase(it);
}

void initFeedback() {
  fb.sent.clear();
  fb.init = true;
  auto [text, ok] = base::storeGet("fbsrc");
  if (ok) {
    auto [v, good] = base::parseJSON(text);
    if (good && v.str()) fb.src = *v.str();
  }
  // A second call replaces the timer; otherwise two would run side by side.
  if (fb.timer) ui::clearInterval(fb.timer);
  fb.timer = ui::setIntervalQuiet(fbTick, 50);
}

void fbReset() {
  // The timer must be cleared first, because the assignment below wipes its handle.
  if (fb.timer) ui::clearInterval(fb.timer);
  fb = {};
}

}  // namespace midi
