// The device "xn-2": assembly, the bar tiles, the saved settings, settle and the message path to
// the processor, and the note input. Main thread only.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "builtin/chip/device.h"
#include "devices/devices.h"
#include "devices/made.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/context.h"

namespace chip {

// Frames before Len read their own cell, later ones cycle between Loop and the last cell, and a
// negative f reads cell 0. With Len 4 and Loop 2 the cells run 0 1 2 3 2 3, so f = 5 gives 2 + (5
// - 4) % 2 = 3.
int64_t tblPos(const xnTable& t, int64_t f) {
  int64_t len = std::clamp<int64_t>(t.Len, 1, 32), lp = std::clamp<int64_t>(t.Loop, 0, len - 1);
  if (f < len) return std::max<int64_t>(f, 0);
  if (len - lp < 1) return len - 1;
  return lp + (f - len) % (len - lp);
}

// A huge n overflows the power to infinity and a very low one underflows it to 0, so the two
// comparisons reject both. The upper bound falls between notes 202 and 203. Velocities above 1
// pass here; the driver's tick limits the volume they give.
bool notePlayable(double n, double v) {
  if (!std::isfinite(n) || !std::isfinite(v) || v < 0) return false;
  double f = 440 * std::pow(2.0, (n - 69) / 12);
  return f > 0 && f < 1e6;
}

// Rounds below 1000 and keeps one decimal above it: 440.4 gives "440" and 1500 gives "1.5k". The
// text carries no unit.
std::string xnKhz(double f) {
  if (f < 1000) return std::to_string(int64_t(std::floor(f + 0.5)));
  char b[32];
  std::snprintf(b, sizeof b, "%.1fk", f / 1000);
  return b;
}

// The one Tone value means something different on each chip, so the text is chosen by chip name; a
// name without a branch of its own gets the noise period text at the end.
std::string toneText(const xnPatch& p) {
  std::string_view c = p.Chip.sv();
  double T = p.Tone;
  auto r = [&](double k) { return int64_t(std::floor(T * k + 0.5)); };
  if (c == "nes") {
    // Tone 0.5 is the neutral middle, with seven steps to each side. Tone 0.25 gives floor(-3.5 +
    // 0.5) = -3, shown as "sweep dn 3".
    int64_t s = int64_t(std::floor((T - 0.5) * 14 + 0.5));
    if (s == 0) return "sweep off";
    return s < 0 ? "sweep dn " + std::to_string(-s) : "sweep up " + std::to_string(s);
  }
  if (c == "gb") {
    static const char* n[4] = {"pan l", "pan lr", "pan r", "pan split"};
    // The clamp keeps the index inside the four names even for a Tone outside 0..1.
    return n[std::clamp<int64_t>(r(3), 0, 3)];
  }
  if (c == "6581" || c == "8580") {
    if (T >= 0.99) return "filter off";
    double t = std::clamp(T, 0.0, 1.0);
    return "cutoff " + xnKhz(std::max(30.0, xnSidF0(c == "6581" ? 6581 : 8580, std::floor(2047 * t + 0.5))));
  }
  if (c == "sms") return T < 0.5 ? "lfsr sega 16" : "lfsr ti 15";
  if (c == "tia") return T >= 0.5 ? "mix tia" : "mix linear";
  if (c == "pce") {
    static const char* hex = "0123456789abcdef";
    // Each side stays at full level until Tone passes the middle away from it. Tone 0.5 gives "pan
    // ff"; Tone 0.25 keeps the left at 15 and puts the right at floor(7.5 + 0.5) = 8, so "pan f8".
    int l = int(std::floor(15 * std::min(1.0, 2 * (1 - T)) + 0.5)), rr = int(std::floor(15 * std::min(1.0, 2 * T) + 0.5));
    return std::string("pan ") + hex[std::clamp(l, 0, 15)] + hex[std::clamp(rr, 0, 15)];
  }
  if (c == "gen") return "lfo pms " + std::to_string(std::clamp<int64_t>(r(7), 0, 7));
  // Tone 0.5 gives r(5) = 3 and so 16 * 4 = 64 ms; the longest, at Tone 1, is 96 ms.
  if (c == "snes") return T < 0.02 ? "echo off" : "echo " + std::to_string(16 * (r(5) + 1)) + " ms";
  return "noise " + std::to_string(int64_t(std::floor(31 * std::clamp(T, 0.0, 1.0) + 0.5)));
}

// ---- the record and its derived values ----

const xnMeta& xnDev::curMeta() const {
  // An unknown chip name falls back to the first entry of the table, so callers get a usable
  // reference without a check of their own.
  const xnMeta* m = metaOf(p.Chip.sv());
  return m ? *m : chipTable()[0];
}
const xnKind& xnDev::curKind() const { return kindOf(curMeta(), p.Kind); }
bool xnDev::isSid() const { return p.Chip.sv() == "6581" || p.Chip.sv() == "8580"; }
int xnDev::sidModel() const { return p.Chip.sv() == "6581" ? 6581 : 8580; }
double xnDev::baseNote() const { return curKind().low || curKind().noise ? 48 : 60; }
// Only raises the flag and tells the host. Nothing reaches the processor until the next settle, so
// several edits in between travel as one message.
void xnDev::markDirty() {
  dirty = true;
  if (edited) edited();
}

double xnDev::now() const { return ac ? ac->CurrentTime() : 0; }

// An at of 0 means at once, because the processor queues only messages stamped later than its
// current time. The tap runs before the audio check, so it sees messages even on a device without
// a context.
void xnDev::toProc(std::string_view t, std::shared_ptr<const xnPatch> pc, std::shared_ptr<xn2Proc> c, double at,
                   double n, double v) {
  if (tap) tap({std::string(t), at, n, v, pc, bool(c)});
  if (!ac || !proc) return;
  // The closure owns the record copy and the prepared processor; the context destroys run
  // closures on the main thread, so the chip a prepared processor takes back leaves with it.
  wa::Context* ctx = ac.get();
  // A copy of the shared pointer, so the processor outlives the device for as long as the closure
  // is pending.
  std::shared_ptr<xn2Proc> pr = proc;
  ac->Send([ctx, pr, pc, c, t, at, n, v] {
    xnMsg m;
    m.t = t;
    m.at = at, m.n = n, m.v = v;
    // Borrowed pointers, valid only while the closure lives. That holds because send acts on "p"
    // and "fresh" at once and never queues them, while note messages carry null here.
    m.p = pc.get();
    m.c = c.get();
    pr->send(m, ctx->CurrentTime());
  });
}

void xnDev::refreshTiles() {
  if (!sh) return;
  for (size_t i = 0; i < tiles.size() && i < sh->vals.size(); i++)
    if (tiles[i].fmt) sh->vals[i]->S = tiles[i].fmt();
}

// Carries edits to the processor: it sends one copy of the record if something changed, together
// with a prepared processor if the chip did. Calling it with nothing changed only refreshes the
// tile texts, so it can run on every draw.
void xnDev::settle() {
  refreshTiles();
  // The exchange reads and clears the request in one step, so one request leads to one prepared
  // chip and a request raised meanwhile is not lost.
  if (proc && proc->lacking.exchange(false, std::memory_order_acq_rel)) {
    // The processor met a chip it had no prepared processor for: prepare one now.
    lastChip.clear();
    dirty = true;
  }
  if (!dirty) return;
  dirty = false;
  // The audio thread reads this copy, while p stays free to change on the main thread.
  auto copy = std::make_shared<xnPatch>(p);
  std::shared_ptr<xn2Proc> prep;
  if (std::string(copy->Chip.sv()) != lastChip) {
    lastChip = std::string(copy->Chip.sv());
    prep = std::make_shared<xn2Proc>(ac ? ac->SampleRate : 48000);
    // Building allocates and runs the warm-up blocks, which is why it happens here and not when
    // the audio thread receives the message.
    prep->setPatch(*copy, true);
  }
  toProc("p", copy, prep, 0, 0, 0);
}

// Tone and out are inside the state text too. They are repeated as plain numbers so that they can
// be set on their own, and setParams lets them override the text.
base::ObjP xnDev::getParams() const {
  auto o = base::newObj();
  o->kv.push_back({"state", xnStateText(p)});
  o->kv.push_back({"tone", p.Tone});
  o->kv.push_back({"out", p.Out});
  return o;
}

base::ObjP xnDev::defaults() const {
  auto o = base::newObj();
  o->kv.push_back({"state", xnStateText(xnDefault())});
  return o;
}

// Applies the state text first and the plain numbers after it. An empty object changes nothing and
// does not mark the record edited.
void xnDev::setParams(const base::Obj& s) {
  if (s.kv.empty()) return;
  if (const base::Value* st = s.find("state"))
    if (const std::string* text = st->str()) {
      // Read into a separate record, so a text that fails to parse leaves the playing sound as it
      // was.
      xnPatch np;
      if (xnReadState(*text, np).empty()) {
        auto restore = flat.keep(s);
        p = np;
        if (restore) restore();
      }
    }
  // Runs after the state text, so an explicit tone or out wins over the value stored there.
  // Integers are accepted like doubles; other types and non-finite numbers are passed over.
  for (auto& kv : s.kv) {
    double x;
    if (const double* d = kv.V.num())
      x = *d;
    else if (const int64_t* i = kv.V.integer())
      x = double(*i);
    else
      continue;
    if (!std::isfinite(x)) continue;
    if (kv.K == "tone") p.Tone = std::clamp(x, 0.0, 1.0);
    if (kv.K == "out") p.Out = std::clamp(x, 0.0, 1.0);
  }
  markDirty();
  settle();
}

// ---- notes ----

void xnDev::resume() {
  if (ac && ac->State() == "suspended") ac->Resume();
}

namespace {
// Rounds a fractional pitch to its key, 60.4 to 60. Several held pitches can therefore share one
// key, which is why heldKeys keeps counts while heldNotes keeps exact pitches.
int64_t keyOf(double n) { return int64_t(std::round(n)); }
}  // namespace

void xnDev::startNote(double n, double v) {
  if (!notePlayable(n, v)) return;
  resume();
  // Before the note-on, so the note starts with the latest edits and, after a chip change, on the
  // new chip.
  settle();
  // A pitch already held sends nothing. Each note-on from here is thus matched by a single
  // note-off from stopNote.
  if (heldNotes.count(n)) return;
  heldNotes.insert(n);
  toProc("on", nullptr, nullptr, 0, n, v);
  heldKeys[keyOf(n)]++;
}

// Ignores a pitch that is not held, such as a late key release after panic. n must equal the
// started value exactly, since the set compares doubles.
void xnDev::stopNote(double n) {
  if (!heldNotes.count(n)) return;
  heldNotes.erase(n);
  toProc("off", nullptr, nullptr, 0, n, 0);
  auto it = heldKeys.find(keyOf(n));
  if (it != heldKeys.end() && --it->second <= 0) heldKeys.erase(it);
}

// Sends both ends of the note now, stamped with context times, so their timing does not depend on
// main thread timers. Only the lit keys follow kitAt. heldNotes is left alone, so a scheduled note
// never blocks a played one of the same pitch.
void xnDev::playAt(double n, double v, double at, double dur) {
  resume();
  toProc("on", nullptr, nullptr, at, n, v);
  toProc("off", nullptr, nullptr, at + dur, n, 0);
  // Weak, so callbacks still waiting do not keep a removed device alive.
  std::weak_ptr<xnDev> w = self;
  int64_t k = keyOf(n);
  double t0 = now();
  ui::kitAt(t0, [w, k] {
    if (auto d = w.lock()) d->heldKeys[k]++;
  }, at);
  ui::kitAt(t0, [w, k] {
    if (auto d = w.lock()) {
      auto it = d->heldKeys.find(k);
      // The key may already be gone, because panic empties the map while this callback is pending.
      if (it != d->heldKeys.end() && --it->second <= 0) d->heldKeys.erase(it);
    }
  }, at + dur);
}

void xnDev::trigger(double n, double v, double at, double dur) {
  if (!notePlayable(n, v) || !std::isfinite(at) || !std::isfinite(dur)) return;
  settle();
  // A start time in the past becomes now, which also moves the end so the note keeps its full
  // duration. A negative duration counts as 0.
  at = std::max(at, now());
  playAt(n, v, at, std::max(0.0, dur));
}

// The processor clears its queue as well as its voices on this message, so notes scheduled ahead
// by playAt are dropped too.
void xnDev::panic() {
  toProc("panic", nullptr, nullptr, 0, 0, 0);
  // A lost note-off would otherwise keep its pitch held, and the next press of it would send
  // nothing.
  heldNotes.clear();
  heldKeys.clear();
}

// x is in semitones, as the driver adds it to the note number. It stays in force until the next
// bend.
void xnDev::bend(double x) {
  if (!std::isfinite(x)) return;
  toProc("bend", nullptr, nullptr, 0, 0, std::clamp(x, -96.0, 96.0));
}

namespace {
// Previews are on unless the setting is an explicit false; missing settings, a missing key or a
// value of another type all count as on.
bool previewsOn() {
  if (!base::settings) return true;
  const base::Value* v = base::settings->find("autoPreview");
  return !(v && v->boolean() && !*v->boolean());
}
}  // namespace

// Does nothing while the song plays or a note is held, so it does not sound over either.
void xnDev::audition() {
  if ((playingF && playingF()) || !heldNotes.empty()) return;
  settle();
  double oct = sh ? sh->oct : 0;
  // A fifth above the base note: at octave 0 a kind with base 60 plays 67. The drag keeps the
  // number because stopNote needs the same pitch to end the note.
  int n = int(7 + 12 * oct + baseNote());
  startNote(n, 1);
  if (drag) drag->aud = n;
}

void xnDev::previewNote() {
  if (!previewsOn()) return;
  settle();
  double oct = sh ? sh->oct : 0;
  double n = double(int(7 + 12 * oct + baseNote()));
  startNote(n, 1);
  std::weak_ptr<xnDev> w = self;
  if (previewTimer) ui::clearTimeout(previewTimer);
  previewTimer = ui::setTimeout([w, n] {
    if (auto d = w.lock()) {
      // Cleared once the timer has fired, so dispose does not cancel an id that is no longer
      // pending.
      d->previewTimer = 0;
      d->stopNote(n);
    }
  }, 260);
}

namespace {
// One phrase note: its start step, its offset in semitones from the root, and its length in steps.
// A step is a sixteenth note.
struct noteE {
  int s, semi, len;
};
// Fills 64 steps: the last note starts at 62 and lasts 2. Cycle in playDemo must match the length
// of each phrase.
const noteE melody[] = {{0, 0, 2},   {2, 3, 2},   {4, 7, 4},   {8, 5, 2},   {10, 3, 2},  {12, 2, 4},
                        {16, 0, 2},  {18, 3, 2},  {20, 7, 2},  {22, 12, 6}, {28, 10, 4}, {32, 8, 2},
                        {34, 7, 2},  {36, 5, 4},  {40, 3, 2},  {42, 2, 2},  {44, 0, 4},  {48, -2, 2},
                        {50, 2, 2},  {52, 5, 2},  {54, 7, 6},  {60, -5, 2}, {62, -1, 2}};
const noteE noise[] = {{0, 0, 2}, {4, 9, 1}, {6, 12, 1}, {8, 2, 2}, {10, 0, 1}, {12, 9, 1}, {14, 12, 1}};
const noteE low[] = {{0, 0, 2},   {2, 0, 1},   {3, 12, 1},  {4, 0, 2},   {6, 7, 2},   {8, -2, 2},  {10, -2, 1},
                     {11, 10, 1}, {12, -2, 2}, {14, 5, 2},  {16, -4, 2}, {18, -4, 1}, {19, 8, 1},  {20, -4, 2},
                     {22, 3, 2},  {24, -5, 2}, {26, -5, 1}, {27, 7, 1},  {28, -5, 2}, {30, 2, 2}};
// Notes with the same start step sound together, three at a time, so this phrase needs three
// voices.
const noteE chord[] = {{0, 0, 7},   {0, 3, 7},  {0, 7, 7},   {8, -2, 7},  {8, 2, 7},   {8, 5, 7},
                       {16, -4, 7}, {16, 0, 7}, {16, 3, 7},  {24, -5, 7}, {24, -1, 7}, {24, 2, 7}};
}  // namespace

// Schedules count steps of a phrase in one go, repeating it as needed. Each note is two messages,
// so a very large count can fill the processor's queue, which then drops note-ons.
void xnDev::playDemo(int count) {
  settle();
  // Cuts a demo still running, whose remaining notes wait in the processor's queue and would
  // otherwise mix with the new one.
  toProc("panic", nullptr, nullptr, 0, 0, 0);
  const xnKind& k = curKind();
  std::span<const noteE> ph;
  int cycle;
  bool isNoise = false;
  if (k.noise) {
    ph = noise, cycle = 16, isNoise = true;
  } else if (k.low) {
    ph = low, cycle = 32;
  } else if (p.Voices > 2 && p.T.Arp.Len == 1) {
    ph = chord, cycle = 32;
  } else {
    ph = melody, cycle = 64;
  }
  // Seconds per sixteenth: at 120 bpm this is 0.25 * 60 / 120 = 0.125.
  double d = 0.25 * 60 / curMeta().bpm;
  // A short lead, so the first notes are stamped ahead of the clock and keep their spacing.
  double t0 = now() + 0.08;
  double oct = sh ? sh->oct : 0;
  int root = int(baseNote() + 12 * oct);
  for (int i = 0; i < count; i++) {
    int s = i % cycle;
    // On a noise kind only steps 0 and 8 of each cycle are at full velocity. Notes last 0.9 of
    // their length, leaving a gap before the next: 2 steps at 0.125 s sound for 0.225 s.
    for (auto& e : ph)
      if (e.s == s) playAt(root + e.semi, isNoise && s % 8 != 0 ? 0.8 : 1, t0 + i * d, e.len * d * 0.9);
  }
}

// ---- assembly ----

namespace {

void bindTile(xnDev* d, ui::Txt& t, int i) {
  struct start {
    double c = 0, u = 0;
  };
  // Shared by the press and move handlers, which outlive this call.
  auto st = std::make_shared<start>();
  t.Listen("pointerdown", [d, i, st, &t](ui::Ev& e) {
    ui::safely([&] {
      if (e.Button != 0) return;
      t.SetCapture();
      // Right and up both raise the value, since y grows downwards.
      st->c = e.X - e.Y;
      st->u = d->tiles[size_t(i)].get();
    });
  });
  t.Listen("pointermove", [d, i, st, &t](ui::Ev& e) {
    ui::safely([&] {
      if (!t.HasCapture()) return;
      double s = d->scaleF ? d->scaleF() : 1;
      // Written as a negation so that NaN is caught along with zero and negative scales, before
      // the division.
      if (!(s > 0)) s = 1;
      // Measured from the press rather than from the last move, so setters that round or snap do
      // not swallow slow drags. At scale 1 a move of 40 adds 0.2, and 200 covers the whole range.
      d->tiles[size_t(i)].set(st->u + ((e.X - e.Y) - st->c) / 200 / s);
      d->markDirty();
    });
  });
  t.Listen("wheel", [d, i](ui::Ev& e) {
    ui::safely([&] {
      e.Prevent();
      if (e.Step == 0) return;
      auto& b = d->tiles[size_t(i)];
      b.set(b.get() - b.step() * e.Step);
      d->markDirty();
    });
  });
  t.Listen("dblclick", [d, i](ui::Ev&) {
    ui::safely([&] {
      d->tiles[size_t(i)].def();
      d->markDirty();
    });
  });
}

// The order of the four entries must match the captions and widths given to the shell in
// xn2Create, since texts and handlers are paired by index.
void makeTiles(xnDev* d) {
  auto n = [d] { return int64_t(d->curKind().ch.size()); };
  // The position is logarithmic over 12..240, so equal drags multiply the rate equally.
  d->tiles[0] = {[d] { return std::log(d->p.Rate / 12) / std::log(20.0); },
                 [d](double x) {
                   // Rates within 2.5 of 50 or 60 snap to it, so 58 becomes 60. A wheel step of
                   // 0.02 changes the rate by about 6 percent, 60 to 57 or 64, which is enough to
                   // leave the snap again.
                   double r = 12 * std::pow(20.0, std::clamp(std::isfinite(x) ? x : 0.0, 0.0, 1.0));
                   if (std::fabs(r - 50) < 2.5)
                     r = 50;
                   else if (std::fabs(r - 60) < 2.5)
                     r = 60;
                   d->p.Rate = std::floor(r + 0.5);
                 },
                 [d] {
                   std::string s = "tick " + std::to_string(int64_t(d->p.Rate)) + " hz";
                   if (d->p.Rate == 60) s += " ntsc";
                   if (d->p.Rate == 50) s += " pal";
                   return s;
                 },
                 [d] { d->p.Rate = d->curMeta().rate; }, [] { return 0.02; }};
  d->tiles[1] = {[d] { return d->p.Tone; },
                 [d](double x) { d->p.Tone = std::clamp(std::isfinite(x) ? x : 0.0, 0.0, 1.0); },
                 [d] { return toneText(d->p); }, [d] { d->p.Tone = d->curMeta().toneDef; },
                 [d] { return d->curMeta().toneSt; }};
  d->tiles[2] = {[d] { return d->p.Out; },
                 [d](double x) { d->p.Out = std::clamp(std::isfinite(x) ? x : 0.0, 0.0, 1.0); },
                 [d] {
                   // The ends show a name instead of a number, as soon as the percentage would
                   // round to 100 or 0.
                   if (d->p.Out >= 0.995) return "out " + std::string(d->curMeta().out.name);
                   if (d->p.Out <= 0.005) return std::string("out raw");
                   return "out " + std::to_string(int64_t(std::floor(100 * d->p.Out + 0.5))) + "%";
                 },
                 [d] { d->p.Out = 1; }, [] { return 0.02; }};
  // The channel count is read on each call because it changes with the kind. The max avoids
  // dividing by zero on a kind with one channel.
  d->tiles[3] = {[d, n] { return double(d->p.Voices - 1) / double(std::max<int64_t>(1, n() - 1)); },
                 [d, n](double x) {
                   x = std::clamp(std::isfinite(x) ? x : 0.0, 0.0, 1.0);
                   // With 4 channels, x = 0.5 gives floor(1.5 + 0.5) + 1 = 3 voices.
                   d->p.Voices = int64_t(std::floor(double(n() - 1) * x + 0.5)) + 1;
                 },
                 [d, n] { return "voices " + std::to_string(std::min(n(), d->p.Voices)); },
                 [d, n] { d->p.Voices = n(); }, [n] { return 1.0 / double(std::max<int64_t>(1, n() - 1)); }};
}

}  // namespace

devices::InstP xn2Create(devices::Host& h) {
  auto D = std::make_shared<xnDev>();
  xnDev* d = D.get();
  // Set before anything can schedule a callback, because playAt and previewNote lock this pointer.
  d->self = D;
  d->ac = h.ac;
  d->scaleF = h.scale;
  d->playingF = h.playing;
  d->edited = h.edited;
  d->sh = devices::newInstShell(
      h, "xn-2",
      {"tick: how often the driver writes the frame tables into the chip. 60 is ntsc, 50 is pal",
       "tone: the chip's own color register. nes sweep, snes echo, genesis lfo vibrato, game boy pan, c64 filter "
       "cutoff, 2600 mixing, turbografx pan, intellivision noise period, colecovision noise lfsr",
       "out: the console's analog output stage after the chip. full is the real console, raw is the bare dac",
       "voices: how many of the chip's real channels this instrument may use"},
      {104, 112, 88, 72}, {}, {});
  devices::instShell& sh = *d->sh;
  sh.rnd->Title = "randomize: new console chip, new channel, new frame tables written for that chip";

  if (d->ac) {
    wa::Context& ac = *d->ac;
    // Starts without a chip and stays silent until the first settle delivers a prepared one.
    d->proc = std::make_shared<xn2Proc>(ac.SampleRate);
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    d->gain = ac.CreateGain();
    d->gain->Gain.SetValue(0.9);
    d->node->Connect(d->gain);
    if (h.out) d->gain->Connect(h.out);
  }

  makeTiles(d);
  for (int i = 0; i < 4 && size_t(i) < sh.vals.size(); i++) bindTile(d, *sh.vals[size_t(i)], i);
  d->flat.keys = devices::fixedKeys({"tone", "out"});
  devices::flatPtr(d->flat, [d](const std::string& k) -> double* {
    if (k == "tone") return &d->p.Tone;
    if (k == "out") return &d->p.Out;
    return nullptr;
  });

  sh.rnd->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->randomize(); }); });
  sh.press = [d](double n) { d->startNote(n, 1); };
  sh.release = [d](double n) { d->stopNote(n); };
  ui::El* st = sh.stage.get();
  auto local = [st](ui::Ev& e, double& x, double& y) {
    // Takes pointer positions into stage units: with origin 100 and scale 2, X = 300 becomes 100.
    // A stage with scale 0 yields 0 instead of a division by zero.
    double k = st->ak;
    x = k != 0 ? (e.X - st->ax) / k : 0;
    y = k != 0 ? (e.Y - st->ay) / k : 0;
  };
  st->Listen("pointerdown", [d, st, local](ui::Ev& e) {
    ui::safely([&] {
      if (e.Button != 0) return;
      st->SetCapture();
      double x, y;
      local(e, x, y);
      d->down(x, y);
    });
  });
  st->Listen("pointermove", [d, st, local](ui::Ev& e) {
    ui::safely([&] {
      double x, y;
      local(e, x, y);
      // The same event edits during a drag and only picks the cursor otherwise.
      if (d->drag)
        d->dragMove(x, y);
      else
        st->Cursor = d->cursorAt(x, y);
    });
  });
  // A cancelled pointer ends the drag like a release, so no drag is left active.
  auto up = [d](ui::Ev&) { ui::safely([d] { d->up(); }); };
  st->Listen("pointerup", up);
  st->Listen("pointercancel", up);
  st->Listen("dblclick", [d, local](ui::Ev& e) {
    ui::safely([&] {
      double x, y;
      local(e, x, y);
      d->dblclick(x, y);
    });
  });
  sh.cv->Paint = [d](ui::Ctx& c, ui::El&) {
    ui::safely([&] {
      d->sh->hero.begin(c);
      d->paint(c, d->sh->hero.w, d->sh->hero.h);
    });
  };

  devices::InstP in = sh.inst();
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{24, 108, {}});
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->noteOn = [d](double n, double v) { d->startNote(n, v); };
  in->noteOff = [d](double n) { d->stopNote(n); };
  in->panic = [d] { d->panic(); };
  in->bend = [d](double x) { d->bend(x); };
  d->flat.bind(*in, [d] { return xnStateText(d->p); });
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  in->settle = [d] { d->settle(); };
  in->draw = [d] { d->settle(); };
  in->fresh = [d](uint64_t) {
    // A fresh chip, built and warmed the same way every time, in place of the one playing even
    // when it is the same model.
    d->toProc("panic", nullptr, nullptr, 0, 0, 0);
    auto copy = std::make_shared<xnPatch>(d->p);
    auto prep = std::make_shared<xn2Proc>(d->ac ? d->ac->SampleRate : 48000);
    prep->setPatch(*copy, true);
    // Records what the fresh message already carries; otherwise the next settle would send the
    // record again and build a second chip.
    d->lastChip = std::string(copy->Chip.sv());
    d->dirty = false;
    d->toProc("fresh", copy, prep, 0, 0, 0);
  };
  // Holds the owning pointer, where the other closures hold only the raw d.
  in->dispose = [D] {
    if (D->previewTimer) ui::clearTimeout(D->previewTimer);
    D->previewTimer = 0;
  };
  // Comes after the shell, tiles and flat keys exist, because setParams uses them. Without a
  // preset the settle below sends the default record, as dirty starts true.
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  d->refreshTiles();
  d->settle();
  devices::madeOf<xnDev>().add(in.get(), D);
  return in;
}

xnDevP xnDevOf(const devices::Inst& in) { return devices::madeOf<xnDev>().of(in); }

void registerDevice() {
  devices::registerInstrument("xn-2", xn2Create, true);
}

}  // namespace chip
