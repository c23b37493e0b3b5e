// MIDI input: the port scan, the port thread's hand-over, and the routing of channel messages to
// surfaces, mappings, expression, held notes and the selected channel's instrument.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "base/settings.h"
#include "base/toast.h"
#include "midi/midi.h"
#include "song/song.h"
#include "ui/timers.h"

namespace midi {

// Brings MIDI from the port thread to the main thread and decides there who gets each message.
// midiScan opens the ports and publishes their names under in.mu; midiIn looks the name up under
// the same lock and posts the message; midiMessage then offers it to the surface, the mappings,
// expression and finally the selected channel's instrument. The first taker ends the path, so the
// order of these steps decides what a key does. A sounding note stays in midiHeld until
// midiRelease takes it out.
inState& in = *new inState;  // never destroyed: the port thread may deliver while the program ends
Hooks hooks;

namespace {

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through unharmed.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The first n characters (not bytes) of a text.
std::string firstChars(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along with its first
  // byte and a cut never splits one.
  while (i < s.size() && count < n) {
    i++;
    while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) i++;
    count++;
  }
  return s.substr(0, i);
}

song::Track* selected() {
  int i = song::selTrack;
  if (i < 0 || i >= int(song::tracks.size())) return nullptr;
  return song::tracks[size_t(i)].get();
}

// The tuning of the clip in the selected slot counts first, and then the mirrored setting, cut to
// a whole number of at most 1000. Anything below 5 or not finite falls back to 12.
int liveEdo(song::Track& t) {
  if (selected() == &t)
    if (song::ClipP c = song::slotClip(t, song::selSlot)) return c->edo > 0 ? c->edo : 12;
  double e = base::mirror.clipEdo;
  return std::isfinite(e) && e >= 5 ? int(std::min(e, 1000.0)) : 12;
}

}  // namespace

std::vector<std::string> midiNames() {
  std::lock_guard<std::mutex> l(in.mu);
  return in.names;
}

void midiShow(const std::vector<std::string>& names) {
  std::string label = names.empty() ? "midi none" : "midi " + firstChars(lower(names[0]), 16);
  if (label == in.label) return;
  in.label = label;
  base::setMidiStatus(label);
  if (hooks.calmWake) hooks.calmWake();
}

void midiScan() {
  Ports* p = ports();
  if (!p || !p->ok()) return;
  std::vector<std::string> names = p->scanIn();
  std::string joined;
  for (auto& n : names) joined += n + "\n";
  // The flag tells a first scan without ports from a later unchanged one. An unchanged list
  // returns here, so open ports are not interrupted every two seconds.
  if (in.scanned && joined == in.scanSeen) return;
  in.scanned = true;
  in.scanSeen = joined;
  // The inputs are closed before the names are replaced, because midiIn finds a port's name by its
  // index.
  p->closeIns();
  {
    std::lock_guard<std::mutex> l(in.mu);
    in.names = names;
  }
  in.open.assign(names.size(), false);
  for (size_t k = 0; k < names.size(); k++) in.open[k] = p->openIn(int(k));
  midiShow(names);
}

void midiIn(int idx, const uint8_t* b, int n, int64_t ns) {
  if (n < 1) return;
  int st = b[0], d1 = n > 1 ? b[1] & 0x7F : 0, d2 = n > 2 ? b[2] & 0x7F : 0;
  std::string port;
  {
    std::lock_guard<std::mutex> l(in.mu);
    if (idx >= 0 && idx < int(in.names.size())) port = in.names[size_t(idx)];
  }
  // Clock and transport bytes and the song position are handled at once on the calling thread, as
  // they would lose their timing in the queue.
  if (st >= 0xF8 || st == 0xF2) {
    midiSys(port, st, d1, d2, ns);
    return;
  }
  if (st < 0x80 || st > 0xEF) return;
  // Relaxed: a counter that only bounds the backlog; the job itself is ordered by the queue lock.
  if (in.pending.load(std::memory_order_relaxed) >= InPendingMax) {
    in.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Counted before posting, so the job cannot subtract itself before it has been added.
  in.pending.fetch_add(1, std::memory_order_relaxed);
  base::postMain([port, st, d1, d2, ns] {
    in.pending.fetch_sub(1, std::memory_order_relaxed);
    midiMessage(port, st, d1, d2, ns);
  });
}

// Key 60 stays fixed and other keys spread around it: with 24 steps key 61 becomes 60.5, and with
// 19 it becomes 60.6316 after rounding to four decimals.
double edoPitch(int key, int edo) {
  if (edo <= 0) edo = 12;
  double x = 60 + 12.0 * (key - 60) / edo;
  return std::floor(x * 10000 + 0.5) / 10000;
}

bool midiPitch(song::Track& t, int key, double& pitch) {
  if (t.grid) {
    int lo = 0, hi = 127;
    if (t.inst && t.inst->notes) {
      lo = t.inst->notes->lo;
      hi = t.inst->notes->hi;
    }
    // Key 36 plays the lowest note of a grid instrument. The result is false when the key lands
    // outside its range.
    pitch = key + lo - 36;
    return lo <= pitch && pitch <= hi;
  }
  pitch = edoPitch(key, liveEdo(t));
  return true;
}

std::string recKey(const std::string& port, int ch, int key) {
  return "m" + port + "/" + std::to_string(ch) + "/" + std::to_string(key);
}

bool midiRelease(const std::string& port, int ch, int key, int64_t arrival) {
  auto it = midiHeld.find({port, ch, key});
  if (it == midiHeld.end()) return false;
  // The record is copied because the erase destroys it. It names the instrument and pitch of the
  // press, so the right note ends even if the selection or tuning changed since.
  midiHold h = it->second;
  midiHeld.erase(it);
  // The recorded note ends with the key, even if the pedal keeps the sound going below.
  if (hooks.recNoteOff) hooks.recNoteOff(recKey(port, ch, key), arrival);
  song::TrackP t = h.t.lock();
  if (t && hooks.pedalDown && hooks.pedalDown(*t) && hooks.susKeep) {
    hooks.susKeep(h);
    return true;
  }
  if (h.h && h.h->noteOff) h.h->noteOff(h.k);
  return true;
}

void midiMessage(const std::string& port, int st, int d1, int d2, int64_t arrival) {
  if (hooks.wake) hooks.wake();
  // The surface is asked before the input filter, so it works whichever port is chosen for
  // playing.
  if (hooks.surfMessage && hooks.surfMessage(port, st, d1, d2)) return;
  const std::string& filter = base::mirror.midiIn;
  if (filter != "all" && filter != port) return;
  const int ch = st & 0x0F, kind = st & 0xF0;
  // Set before the mapping hooks run, because fbHeard reads both to learn where a link was heard.
  in.lastDev = port;
  in.lastCh = ch;
  if (kind == 0xB0 && hooks.mapCC && hooks.mapCC(d1, d2)) return;
  if (kind == 0xB0 || kind == 0xA0 || kind == 0xD0 || kind == 0xE0) {
    if (hooks.midiExpr) hooks.midiExpr(port, st, d1, d2);
    return;
  }
  const bool on = kind == 0x90 && d2 > 0;
  const bool off = kind == 0x80 || (kind == 0x90 && d2 == 0);
  if (on && hooks.mpeNote) hooks.mpeNote(port, ch);
  // A held key is released before mappings see it; a link learned while the key was down would
  // otherwise swallow the release and leave the note hanging.
  if (off && midiRelease(port, ch, d1, arrival)) return;
  if ((on || off) && hooks.mapNote && hooks.mapNote(d1, on)) return;
  if (off) return;
  song::Track* t = selected();
  if (!t || !t->inst || !t->head) return;
  double pitch = 0;
  // Messages that are neither note-on nor handled above, such as program changes, end here.
  if (!midiPitch(*t, d1, pitch) || !on) return;
  if (song::ac && song::ac->State() != "running") song::resume();
  double v = d2 / 127.0;
  const std::string& curve = base::mirror.velocity;
  // Velocity 64 is about 0.5; hard makes it about 0.25, soft about 0.71 and fixed 1.
  if (curve == "hard")
    v = v * v;
  else if (curve == "soft")
    v = std::sqrt(v);
  else if (curve == "fixed")
    v = 1;
  if (hooks.locked && hooks.locked(*t)) return;
  // A second press without a release ends the first note, as its record is about to be
  // overwritten.
  midiRelease(port, ch, d1, arrival);
  devices::InstP head = t->head;
  if (hooks.susDrop) hooks.susDrop(head, pitch);
  midiHeld[{port, ch, d1}] = {pitch, head, t->weak_from_this(), ui::now(), port, ch};
  if (head->noteOn) head->noteOn(pitch, v);
  // With a modal window open the note still sounds but is not recorded.
  if (!(hooks.modalOpen && hooks.modalOpen()) && hooks.recNoteOn) hooks.recNoteOn(recKey(port, ch, d1), *t, pitch, v, arrival);
}

void midiClearHeld() {
  // Drops the records without sending note-offs, so ending the sound is up to the caller.
  midiHeld.clear();
  sustained.clear();
}

void initMidi() {
  Ports* p = ports();
  if (!p || !p->ok()) return;
  // The callback is set before the scan opens ports, so it is in place when the first message
  // arrives.
  p->setIn(midiIn);
  midiScan();
  in.timer = ui::setIntervalQuiet(midiScan, 2000);
}

}  // namespace midi
