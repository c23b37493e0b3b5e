// The global song state and the helpers that read the song model.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/jobs.h"
#include "devices/devices.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/follow.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/input.h"

namespace song {

songStateT sng;

const char* viewName(View v) {
  switch (v) {
    case View::clip: return "clip";
    case View::mix: return "mix";
    default: return "arr";
  }
}

std::optional<View> viewNamed(std::string_view name) {
  if (name == "arr") return View::arr;
  if (name == "clip") return View::clip;
  if (name == "mix") return View::mix;
  return std::nullopt;
}
wa::ContextP ac;
Hooks hooks;

std::unordered_map<std::string, std::string> nicknames = {
    {"du-2", "synth"},   {"di-8", "drums"},  {"xs-12", "sampler"}, {"ro-6", "pads"},
    {"xh-16", "helix"},  {"xl-3", "orbit"},  {"xb-24", "flock"},   {"xo-3", "aurora"},
    {"xz-2", "table"},   {"xy-3", "stack"},  {"xi-6", "island"},   {"xj-8", "vapor"},
    {"xt-9", "organ"},   {"xe-4", "bowstring"}, {"xk-88", "piano"}, {"xn-2", "chip"},
    {"xm-128", "flats"}, {"vo-24", "modulo"}, {"ru-1", "midi out"}, {"audio", "audio"},
};

std::optional<double> numOf(const base::Value& v) {
  if (auto* d = std::get_if<double>(&v.v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v.v)) return double(*i);
  return std::nullopt;
}

std::string numText(double x) {
  if (x == 0) return "0";  // also -0
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

Sig sigOf(int num, int den) {
  Sig s;
  s.num = num;
  s.den = den;
  s.qpb = 4.0 * num / den;
  s.spb = 16.0 * num / den;
  return s;
}

Sig SIG() { return sigOf(songNum, songDen); }

int indexOf(const Track* t) {
  for (size_t i = 0; i < tracks.size(); i++)
    if (tracks[i].get() == t) return int(i);
  return -1;
}

void renameChannel(int64_t i, const std::string& name) {
  if (i < 0 || i >= int64_t(tracks.size()) || name.empty()) return;
  Track& t = *tracks[size_t(i)];
  if (name == t.name) return;
  t.name = name;
  for (const devices::DeviceP& d : {t.instDev, t.masterDev})
    if (d && d->inst && d->inst->label) ui::followName(d->inst->label.get(), name);
  base::changeMark = true;
}

int64_t ensureId(Track& t) {
  if (t.id <= 0) t.id = ++lastTrackId;
  return t.id;
}

ClipP slotClip(const Track& t, int row) {
  if (row < 0 || row >= int(t.slots.size())) return nullptr;
  return t.slots[size_t(row)];
}

void nilSrc() {
  heardSrc.assign(tracks.size(), std::nullopt);
  visQueue.clear();
}

int clipBars(const Clip& c) {
  double L = 4.0 * songNum / songDen;
  double b = std::ceil(c.q / L - 1e-6);
  // A damaged length (not a number) counts as one bar like a length of 0.
  if (!(b >= 1)) return 1;
  return b > 1e9 ? int(1e9) : int(b);
}

double clipBeats() {
  if (selTrack < 0 || selTrack >= int(tracks.size())) return 0;
  ClipP c = slotClip(*tracks[size_t(selTrack)], selSlot);
  if (!c) return 0;
  return std::floor(c->q * songDen * 0.25 + 0.5);
}

void setClipBeats(double n) {
  if (selTrack < 0 || selTrack >= int(tracks.size())) return;
  ClipP c = slotClip(*tracks[size_t(selTrack)], selSlot);
  if (!c || !std::isfinite(n)) return;
  double k = std::clamp(std::floor(n + 0.5), 1.0, 16.0 * songNum);
  c->q = 4 * k / songDen;
}

double plen(int row, const Placement& p) {
  if (p.ln > 0) return p.ln;
  if (row >= 0 && row < int(tracks.size()))
    if (ClipP c = slotClip(*tracks[size_t(row)], p.slot)) return c->q;
  return sigAt(p.bar).qpb;
}

int spanOf(int row, const Placement& p) {
  double s = barQ(p.bar) + p.in;
  double e = s + plen(row, p) - 1e-6;
  double span = std::floor(1e-9 + qBar(e)) - p.bar + 1;
  if (!(span >= 1)) return 1;
  return span > Bars + 2 ? Bars + 2 : int(span);
}

int songEnd() {
  // The arrangement has Bars bars and plays none past its last: a block that runs over the end
  // ends the song at the last bar, so the export names only bars it can render.
  int last = 0;
  for (size_t r = 0; r < places.size(); r++)
    for (auto& p : places[r])
      if (p) last = std::max(last, std::min(Bars - 1, p->bar + spanOf(int(r), *p) - 1));
  return last;
}

namespace {

double startQ(const Placement& p) { return barQ(p.bar) + p.in; }

// Re-starts block b (which began at s) at q, keeping its end e and what it plays from there on.
// False when the rest would start at bar 104 or later, where nothing plays.
bool restartAt(int row, Placement& b, double s, double q, double e) {
  if (!pieceAt(b, q)) return false;
  double n = startQ(b);
  b.ln = e - n;
  b.off += n - s;
  normOff(row, b);
  return b.ln > Eps;
}

}  // namespace

void normOff(int row, Placement& p) {
  // A damaged offset has no position in the clip to keep; the block plays from the clip start.
  if (!std::isfinite(p.off)) p.off = 0;
  double q = 0;
  if (row >= 0 && row < int(tracks.size()))
    if (ClipP c = slotClip(*tracks[size_t(row)], p.slot)) q = c->q;
  if (!(q > 0) || !std::isfinite(q)) return;
  double o = std::fmod(std::fmod(p.off, q) + q, q);
  if (o < Eps || std::fabs(o - q) < Eps) o = 0;
  p.off = o;
}

void trimPlaces(int row, const PlacementP& p) {
  if (row < 0 || row >= int(places.size()) || !p) return;
  Row& r = places[size_t(row)];
  const double a = startQ(*p), b = a + plen(row, *p);
  Row out;
  out.reserve(r.size() + 2);
  for (auto& B : r) {
    if (!B || B == p) continue;
    const double s = startQ(*B), e = s + plen(row, *B);
    if (a + Eps >= e || b - Eps <= s) {
      out.push_back(B);
      continue;
    }
    const bool before = s < a - Eps, after = e > b + Eps;
    if (before && after) {
      // The tail is a new block: it does not carry the recorded mark of the head.
      auto T = std::make_shared<Placement>();
      T->slot = B->slot;
      T->xf = B->xf;
      T->off = B->off;
      if (restartAt(row, *T, s, b, e)) out.push_back(T);
      B->ln = a - s;
      out.push_back(B);
    } else if (before) {
      B->ln = a - s;
      out.push_back(B);
    } else if (after) {
      if (restartAt(row, *B, s, b, e)) out.push_back(B);
    }
    // else: B lies inside p and goes
  }
  out.push_back(p);
  r = std::move(out);
}

PlacementP insertPlace(int row, PlacementP p) {
  if (!p) return p;
  if (p->bar < 0) {
    p->bar = 0;
    p->in = 0;
  }
  if (p->bar > Bars - 1) p->bar = Bars - 1;
  trimPlaces(row, p);
  return p;
}

PlacementP placeAt(int row, int bar) {
  if (row < 0 || row >= int(places.size())) return nullptr;
  for (auto& p : places[size_t(row)])
    if (p && p->bar <= bar && bar < p->bar + spanOf(row, *p)) return p;
  return nullptr;
}

PlacementP place(int row, int slot, int bar) {
  if (row < 0 || row >= int(tracks.size()) || row >= int(places.size())) return nullptr;
  if (!slotClip(*tracks[size_t(row)], slot)) return nullptr;
  auto p = std::make_shared<Placement>();
  p->bar = std::clamp(bar, 0, Bars - 1);
  p->slot = slot;
  return insertPlace(row, p);
}

std::optional<srcT> arrSrc(Track& t, int row) {
  PlacementP p = arrPlace(row);
  if (!p) return std::nullopt;
  ClipP c = slotClip(t, p->slot);
  if (!c) return std::nullopt;
  const double a = barQ(arrBar) + Step * stepInBar, start = startQ(*p);
  srcT s;
  s.slot = p->slot;
  s.clip = c;
  if (a + Eps < start) {
    s.d = start - a;
    s.pos = p->off;
  } else {
    s.pos = a + p->off - start;
  }
  if (s.pos >= 0 && c->q > 0) s.pos = std::fmod(s.pos, c->q);
  // A damaged block (not a number in its offset) plays from the clip start rather than nowhere.
  if (!std::isfinite(s.pos)) s.pos = 0;
  return s;
}

ClipP clipOf(const Track& t) {
  int i = indexOf(&t);
  if (i >= 0) {
    if (i == selTrack)
      if (ClipP c = slotClip(t, selSlot)) return c;
    if (i < int(heardSrc.size()) && heardSrc[size_t(i)])
      if (ClipP c = slotClip(t, heardSrc[size_t(i)]->slot)) return c;
  }
  for (auto& c : t.slots)
    if (c) return c;
  return nullptr;
}

namespace {

// The channel's play position, and whether it is held at its last step's end.
double beatLook(int index, bool& held) {
  held = false;
  if (index < 0 || !isPlaying) return 0;
  // The last step the audio clock has reached: the heard one, or a later one still queued when
  // the painter has not popped it yet (a main thread held up on a busy machine), so what a
  // channel plays now does not depend on when the page last looked.
  const double now = acNow();
  const SrcList* src = &heardSrc;
  double at = heardTime;
  for (const visEntry& e : visQueue) {
    if (e.time > now) break;
    src = &e.src;
    at = e.time;
  }
  if (index >= int(src->size()) || !(*src)[size_t(index)]) return 0;
  const double since = std::max(0.0, (now - at) * bpm / 60);
  held = since > 0.25;
  return (*src)[size_t(index)]->cpos + std::min(0.25, since);
}

}  // namespace

double trackBeat(int index) {
  bool held;
  return beatLook(index, held);
}

bool trackBeatHeld(int index) {
  bool held;
  beatLook(index, held);
  return held;
}

std::vector<std::string> clipStates(const Track& t, const Clip& c) {
  std::vector<std::string> out;
  if (t.frozen) out.push_back("frozen");
  if (auto& a = c.a) {
    if (a->in > 0 || a->hasOut) out.push_back("trimmed");
    if (a->fi > 0 || a->fo > 0) out.push_back("fades");
    if (a->rev) out.push_back("reversed");
    if (a->semi != 0) out.push_back("pitch " + std::string(a->semi > 0 ? "+" : "") + numText(a->semi));
    if (!a->warp.empty()) out.push_back("warp " + std::to_string(a->warp.size()));
    if (a->st)
      out.push_back("stretch");
    else if (a->fit)
      out.push_back("fit");
  }
  if (c.tk && c.tk->list.size() > 1) out.push_back("takes " + std::to_string(c.tk->list.size()));
  if (hasFollow(c)) out.push_back("follow");
  if (grooveOf(c)) out.push_back("groove");
  if (!c.autos.empty()) out.push_back("automation");
  return out;
}

double dbOf(double x) { return 20 * std::log10(std::max(x, 1e-5)); }

std::string freeName(const std::string& name) {
  auto taken = [](const std::string& n) {
    for (auto& t : tracks)
      if (t && t->name == n) return true;
    return false;
  };
  if (!taken(name)) return name;
  for (int k = 2;; k++) {
    std::string n = name + " " + std::to_string(k);
    if (!taken(n)) return n;
  }
}

}  // namespace song
