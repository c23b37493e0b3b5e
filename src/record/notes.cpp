// Note recording: notes played while the record mode is on go into the clip the channel plays,
// or a new "take" clip that grows bar by bar, where the player heard them; overwrite clears a
// loop's previous pass; the bar recorder's phase helpers.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "edit/edit.h"
#include "media/export.h"
#include "record/expr.h"
#include "base/jobs.h"
#include "record/recording.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/hooks.h"

namespace record {


namespace {

// Quarters in a bar: 6/8 gives 4 * 6 / 8 = 3. The arrangement's own signature at arrBar counts
// only in song mode.
double barLenNow(int arrBar) {
  song::Sig s = song::songMode ? song::sigAt(arrBar) : song::SIG();
  return 4.0 * s.num / s.den;
}

double songBar() { return 4.0 * song::songNum / std::max(1, song::songDen); }

// Looks for points in the same four expression lanes that recLoopPass erases, so a pass holding
// expression but no notes still counts as something to clear.
bool hasExpr(const song::Clip& c) {
  for (const song::ClipAuto& a : c.autos)
    if ((a.k == "pitch bend" || a.k == "mod wheel" || a.k == "sustain" || a.k == "pressure") && !a.pts.empty())
      return true;
  return false;
}

bool inSlots(const song::Track& t, const song::Clip* c) {
  for (const song::ClipP& s : t.slots)
    if (s.get() == c) return true;
  return false;
}

}  // namespace

std::string recTitle() {
  if (song::recMode == "add")
    return "record: add. notes you play go into the playing clip, or into a new clip. other lanes keep playing, launched clips replace their slots. click for overwrite";
  if (song::recMode == "replace")
    return "record: overwrite. notes you play go into the playing clip, or into a new clip. only launched clips play and replace their slots, silent channels clear theirs. on a loop, the first note of each pass clears the notes of the pass before. click to stop recording";
  return "record: click for add, again for overwrite, again for off";
}

void recClick() {
  if (song::recMode == "replace") {
    song::setRec("");
    return;
  }
  if (song::recMode == "add") {
    song::setRec("replace");
    return;
  }
  song::setRec("add");
  if (!song::isPlaying) {
    // Set before play, because the transport's start runs countIn, which reads the pending bars
    // and zeroes them.
    metro.pend = countBars();
    song::play(song::startBar, true);
  } else if (!song::songMode) {
    song::jumpBar = std::clamp(song::startBar, 0, song::Bars - 1);
    song::songPendingKeep = true;
  }
}

// Finds the clip and the position in quarters that the channel was sounding at heard time x. A
// launched clip wins over the arrangement's source. With neither, found is true but clip is null,
// and pos is only the offset into the step, which recNewClip turns into a clip position.
recPosT recPos(song::Track& t, int index, double x) {
  recPosT r;
  r.st = heardStep(x);
  if (!r.st.found) return r;
  r.found = true;
  // Quarters since the audible step began: 0.1 s at 120 bpm is 0.2. A press matched to a step
  // slightly ahead of it gives 0, not a negative offset.
  const double e = std::max(0.0, (x - r.st.time) * song::safeBpm() / 60);
  if (t.launched) {
    if (song::ClipP c = song::slotClip(t, t.launched->slot)) {
      double pos = std::max(0.0, double(r.st.g - t.launched->start) * 0.25 + e);
      // A step is 0.25 quarters, so 18 steps after the launch plus 0.1 is 4.6, which wraps to 0.6
      // in a clip of 4. The growing take is not wrapped: a note past its present end must keep its
      // place until recGrowStep lengthens it.
      if (c != t.recNew && c->q > 0) pos = std::fmod(pos, c->q);
      r.clip = c;
      r.pos = pos;
      return r;
    }
  }
  if (index >= 0 && size_t(index) < r.st.src.size() && r.st.src[size_t(index)]) {
    const song::srcInfo& s = *r.st.src[size_t(index)];
    if (song::ClipP c = song::slotClip(t, s.slot)) {
      r.clip = c;
      r.pos = c->q > 0 ? std::fmod(s.cpos + e, c->q) : 0;
      return r;
    }
  }
  r.pos = e;
  return r;
}

// Puts an empty take in the first free slot and launches it as if it had started at the bar line,
// so the returned position counts from there. With no free slot it returns a null clip and the
// note is not recorded.
std::pair<song::ClipP, double> recNewClip(song::Track& t, int index, const heard& st, double pos) {
  int slot = -1;
  for (size_t i = 0; i < t.slots.size(); i++)
    if (!t.slots[i]) {
      slot = int(i);
      break;
    }
  if (slot < 0) return {nullptr, 0};
  double L = barLenNow(st.arrBar);
  int64_t S = st.g - st.step;
  int B = st.arrBar;
  // Inside a loop the take starts at the loop's first bar, so later passes line up with it. With a
  // loop from bar 2 and a press in bar 4, the start moves back over bars 2 and 3 and the length
  // covers bars 2 to 4.
  if (song::songMode && song::loopOn && song::loopA <= B && B <= song::loopB && B - song::loopA < 16) {
    for (int b = song::loopA; b < B; b++) S -= int64_t(std::llround(song::sigAt(b).spb));
    L = song::barQ(B + 1) - song::barQ(song::loopA);
    B = song::loopA;
  }
  auto c = std::make_shared<song::Clip>();
  c->name = "take " + std::to_string(slot + 1);
  c->q = L;
  int e = liveEdo(t);
  c->edo = e == 12 ? 0 : e;
  t.slots[size_t(slot)] = c;
  song::Launched l;
  l.slot = slot;
  l.start = S;
  t.launched = l;
  t.stopped = false;
  t.queued = -1;
  t.recNew = c;
  t.recGrow = true;
  t.recPlace = nullptr;
  if (song::songMode) {
    if (song::PlacementP p = song::place(index, slot, B)) {
      p->recd = true;
      t.recPlace = p;
    }
  }
  if (index == song::selTrack) song::selSlot = slot;
  return {c, double(st.g - S) * 0.25 + pos};
}

// Hands the press to capture whatever the record mode, then files a hold under the key. The note
// is written to the clip only by recCommit, at release or in recEnd, since its length is unknown
// until then.
void recNoteOn(const std::string& key, song::Track& t, double n, double v, double at) {
  const double h = at >= 0 ? at : heardNow();
  capNoteOn(key, t, n, v, h);
  if (song::recMode.empty() || !song::isPlaying || media::exporting) return;
  if (t.audio || !t.inst || t.frozen || t.freezing) return;
  const int index = song::indexOf(&t);
  if (index < 0) return;
  recPosT p = recPos(t, index, h);
  if (!p.found) return;
  if (song::songMode && song::punchSet() && !song::punchHas(p.st.arrBar)) return;
  if (!p.clip) {
    auto [c, pos] = recNewClip(t, index, p.st, p.pos);
    p.clip = c;
    p.pos = pos;
  }
  if (!p.clip || p.clip->isAudio) return;
  // Must run before this note is committed, or clearing the previous pass would take the new note
  // with it.
  recLoopPass(*p.clip);
  recHold r;
  r.t = t.weak_from_this();
  r.c = p.clip;
  r.n = n;
  r.v = v;
  r.pos = p.pos;
  r.h = h;
  rec.hold[key] = std::move(r);
}

void recNoteOff(const std::string& key, double at) {
  const double h = at >= 0 ? at : heardNow();
  capNoteOff(key, h);
  auto it = rec.hold.find(key);
  if (it == rec.hold.end()) return;
  recHold r = std::move(it->second);
  rec.hold.erase(it);
  recCommit(r, h);
}

// Writes a held note into its clip, with x as the heard time of the release. The hold has only
// weak references, so a note whose channel or clip has since gone, or whose clip left its slot, is
// dropped.
void recCommit(const recHold& hd, double x) {
  song::TrackP t = hd.t.lock();
  song::ClipP c = hd.c.lock();
  if (!t || !c || song::indexOf(t.get()) < 0 || !inSlots(*t, c.get())) return;
  const double now = song::ac ? song::ac->CurrentTime() : 0;
  std::erase_if(song::liveNoteEnd, [now](const auto& e) { return e.second + 1 < now; });
  const double bpm = song::safeBpm();
  double D = std::max(0.0, (x - hd.h) / (60 / bpm));
  double P = hd.pos;
  const double Q = edit::snapQ();
  // With a snap of 0.25, a start at 1.9 goes to 2.0 and a length of 0.3 to 0.25. The length never
  // falls below one snap unit, so a short tap still leaves a note.
  if (Q > 0) {
    D = std::max(Q, std::round(D / Q) * Q);
    P = std::round(P / Q) * Q;
  } else {
    D = std::max(0.0625, D);
  }
  // In a finished clip of 4 quarters, a start snapped up from 3.95 to 4 belongs to the next round
  // and goes to 0, and the length stops at the clip's end. A take still being recorded is exempt
  // because it can grow.
  if (c != t->recNew) {
    if (P >= c->q - 1e-6) P = 0;
    D = std::min(D, c->q - P);
  }
  const double pitch = t->grid ? std::round(hd.n) : edit::r4(edit::edoSnap(hd.n, edit::clipEdo(c.get())));
  const double T = edit::r4(P);
  // A note at the same start and pitch is replaced, so repeated passes don't stack duplicates.
  std::erase_if(c->notes, [&](const song::Note& o) { return std::fabs(o.t - T) < 1e-4 && std::fabs(o.n - pitch) < 1e-4; });
  song::Note nt;
  nt.t = T;
  nt.d = edit::r4(std::max(0.015625, D));
  nt.n = pitch;
  nt.v = std::min(1.0, std::max(0.01, std::isfinite(hd.v) ? hd.v : 0.8));
  uint64_t id = song::freshId(nt);
  c->notes.push_back(nt);
  edit::ceSort(*c);
  if (T > P - 1e-6) song::liveNoteEnd[id] = hd.h + (T - P) * 60 / bpm + 0.125 * 60 / bpm;
  base::changeMark = true;
}

void recGrowStep() {
  for (song::TrackP& tp : song::tracks) {
    song::Track& t = *tp;
    if (!t.recNew || !t.recGrow) continue;
    song::ClipP c = t.recNew;
    const double bar = songBar();
    double bars = std::max(1.0, std::ceil(c->q / bar - 1e-6));
    // Growth ends for good once recording is off, another clip is launched or the take reaches 16
    // bars; recEnd then leaves its length alone.
    if (song::recMode.empty() || !t.launched || song::slotClip(t, t.launched->slot) != c || bars >= 16) {
      t.recGrow = false;
      continue;
    }
    double at = double(song::globalStep - t.launched->start) * 0.25;
    // A take of 4 quarters reaches its end 16 steps after its start and gains the current bar's
    // length.
    if (at >= c->q - 1e-6) {
      c->q += barLenNow(song::arrBar);
      int i = song::indexOf(&t);
      if (t.recPlace && i >= 0) song::insertPlace(i, t.recPlace);
    }
  }
}

void recEnd() {
  // Expression written in this recording starts afresh in the next.
  exprRecClear();
  const double h = heardNow();
  auto held = std::move(rec.hold);
  rec.hold.clear();
  // Keys still down end now. This comes before recNew is cleared, since recCommit would otherwise
  // wrap and cut these notes as in a finished clip.
  for (auto& [k, r] : held) recCommit(r, h);
  for (song::TrackP& tp : song::tracks) {
    song::Track& t = *tp;
    if (!t.recNew) continue;
    if (t.recGrow) {
      song::Clip& c = *t.recNew;
      double M = 0;
      for (const song::Note& n : c.notes) M = std::max(M, n.t + n.d);
      // Trims unused bars: notes ending at 5 quarters in 4/4 leave 8. The minimum means the take
      // is never lengthened here, and an empty one keeps one bar.
      if (t.recPlace) {
        c.q = std::min(c.q, barsFrom(t.recPlace->bar, M, 1e-6));
      } else {
        const double bar = songBar();
        c.q = std::min(c.q, std::max(1.0, std::ceil(M / bar - 1e-6)) * bar);
      }
    }
    t.recNew = nullptr;
    t.recGrow = false;
    t.recPlace = nullptr;
  }
  song::liveNoteEnd.clear();
  recLoopEnd();
}

// Clears the clip on the first note after jumpCount has changed. A clip not yet seen in this
// recording is only noted, so what it held before survives until the next pass.
void recLoopPass(song::Clip& c) {
  if (song::recMode != "replace" || !loopRecOn()) return;
  auto it = rec.pass.find(&c);
  if (it != rec.pass.end() && it->second != song::jumpCount && (!c.notes.empty() || hasExpr(c))) {
    c.notes.clear();
    std::erase_if(c.autos, [](const song::ClipAuto& a) {
      return a.k == "pitch bend" || a.k == "mod wheel" || a.k == "sustain" || a.k == "pressure";
    });
    base::changeMark = true;
  }
  rec.pass[&c] = song::jumpCount;
}

// The map is keyed by bare clip addresses, so entries must not outlive the recording.
void recLoopEnd() { rec.pass.clear(); }

// Position of the launched clip in quarters, in [0, q). A start 2 steps ahead gives -0.5, which
// becomes 3.5 in a clip of 4; a hair below the end reads as 0.
double recPhase(song::Track& t, const song::Clip& c) {
  if (!t.launched || !(c.q > 0)) return 0;
  double p = std::fmod(double(song::globalStep - t.launched->start) * 0.25, c.q);
  if (p < 0) p += c.q;
  return p > c.q - 1e-6 ? 0 : p;
}

// True when the recorded placement at this bar line would play the same slot at the same phase as
// the launched clip.
bool recPhaseHeld(int index, song::Track& t, const song::Clip& c) {
  if (!t.launched || !(c.q > 0) || index < 0 || size_t(index) >= song::places.size()) return false;
  const double q = song::barQ(song::arrBar);
  song::PlacementP p = song::placeAtQ(index, q);
  if (!p || !p->recd || p->slot != t.launched->slot) return false;
  double at = std::fmod(p->off + q - (p->in + song::barQ(p->bar)), c.q);
  if (at < 0) at += c.q;
  const double ph = recPhase(t, c);
  const double d = std::fabs(at - ph);
  // Phases on either side of the wrap, such as 0 and just under q, count as equal.
  return d < 1e-6 || std::fabs(d - c.q) < 1e-6;
}

}  // namespace record
