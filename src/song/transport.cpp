// The transport: play and stop, the 25 ms tick, the step scheduler, launches and the heard step.
#include "song/transport.h"

#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "devices/devices.h"
#include "song/bars.h"
#include "song/follow.h"
#include "song/hooks.h"
#include "ui/timers.h"

namespace song {

transportStateT tport;
int64_t transportTimer = 0;

namespace {

constexpr double LookAhead = 0.1;
constexpr double FirstStep = 0.06;

int clampBar(int b) { return std::clamp(b, 0, Bars - 1); }

void clearLaunches() {
  for (auto& t : tracks) {
    if (!t) continue;
    t->launched.reset();
    t->stopped = false;
    t->queued = -1;
    t->leftAt = -1;
  }
}

// Steps the audio clock has passed are only needed for the newest one (the heard position), so
// the queue stays a few entries long even when no painter pops it. The older ones are heard on
// the way out: dropped unheard (a painter that a busy machine held back), they would leave a gap
// in the heard steps, which starts their log afresh, and a press stamped before it would have no
// step to be placed by.
void pruneVis(double clock) {
  size_t passed = 0;
  while (passed < visQueue.size() && visQueue[passed].time <= clock) passed++;
  if (passed <= 1) return;
  for (size_t i = 0; i + 1 < passed; i++) hearEntry(std::move(visQueue[i]));
  visQueue.erase(visQueue.begin(), visQueue.begin() + long(passed - 1));
}

double recPhaseOf(Track& t, const Clip& c) {
  if (hooks.recPhase) return hooks.recPhase(t, c);
  if (!t.launched || !(c.q > 0)) return 0;
  double p = std::fmod((globalStep - t.launched->start) * 0.25, c.q);
  return std::fabs(p - c.q) < 1e-6 ? 0 : p;
}

}  // namespace

double acNow() { return ac ? ac->CurrentTime() : 0; }

int stepsThisBar() {
  int n;
  if (songMode) {
    Sig s = sigAt(arrBar);
    n = 16 * s.num / s.den;
  } else {
    n = int(16.0 * songNum / songDen);
  }
  return n < 1 ? 1 : n;
}

void play(int bar, bool song, bool countIn) {
  resume();
  if (isPlaying) return;
  songMode = song;
  isPlaying = true;
  barCount = 0;
  globalStep = 0;
  stepInBar = std::max(0, extStartStep);
  arrBar = clampBar(bar >= 0 ? bar : jumpBar >= 0 ? jumpBar : loopA);
  jumpBar = -1;
  heardAny = false;
  heardHas = false;
  double f = extFirstTime > 0 ? extFirstTime : acNow() + FirstStep;
  nextStepTime = f + (countIn && hooks.countIn ? hooks.countIn(f) : 0);
  tick();
  transportTimer = ui::setInterval(tick, 25);
}

void tick() {
  if (!isPlaying) return;
  double ms = ui::now();
  if (ms > lastAutoFrame + 80 && hooks.autoFrame) hooks.autoFrame();
  for (;;) {
    double c = acNow();
    if (!(nextStepTime < c + LookAhead)) return;
    if (exportEnd != 0 && nextStepTime >= exportEnd - 0.0001) {
      ui::clearInterval(transportTimer);
      transportTimer = 0;
      return;
    }
    // After a stall of the main thread the due steps would all sound at once with times already
    // past; they start afresh just ahead of the clock instead. Exports drive the clock
    // themselves and keep every step on its own time.
    if (exportEnd == 0 && nextStepTime < c - LookAhead) nextStepTime = c + FirstStep;
    scheduleStep(nextStepTime);
    nextStepTime += 0.25 * 60 / safeBpm();
    if (extNextTime > 0) {
      nextStepTime = extNextTime;
      extNextTime = 0;
    }
  }
}

bool launchBoundary() {
  int den = songMode ? sigAt(arrBar).den : songDen;
  int beat = std::max(1, den > 0 ? 16 / den : 1);
  const std::string& q = launchQ;
  if (q == "off" || q == "16") return true;
  if (q == "4") return stepInBar % beat == 0;
  if (q == "2") return stepInBar % (2 * beat) == 0;
  if (q == "2b") return stepInBar == 0 && barCount % 2 == 0;
  if (q == "4b") return stepInBar == 0 && barCount % 4 == 0;
  return stepInBar == 0;
}

std::optional<srcT> source(Track& t, int i) {
  if (t.launched) {
    ClipP c = slotClip(t, t.launched->slot);
    if (!c) return std::nullopt;
    srcT s;
    s.slot = t.launched->slot;
    s.clip = c;
    double pos = (globalStep - t.launched->start) * 0.25;
    // A clip of no length (or a damaged one) has one position only.
    s.pos = c->q > 0 && std::isfinite(c->q) ? std::fmod(pos, c->q) : 0;
    return s;
  }
  if (t.stopped || !songMode) return std::nullopt;
  if (recMode == "replace") {
    bool outside = punchSet() && !punchHas(arrBar);
    if (!outside) return std::nullopt;
  }
  return arrSrc(t, i);
}

void barRec() {
  if (recMode.empty() || !songMode) return;
  if (punchSet() && !punchHas(arrBar)) return;
  for (size_t i = 0; i < tracks.size(); i++) {
    Track& t = *tracks[i];
    if (!t.launched) continue;
    ClipP c = slotClip(t, t.launched->slot);
    if (!c) continue;
    if (hooks.recPhaseHeld && hooks.recPhaseHeld(int(i), t, *c)) continue;
    PlacementP p = place(int(i), t.launched->slot, arrBar);
    if (!p) continue;
    p->recd = true;
    p->off = recPhaseOf(t, *c);
    normOff(int(i), *p);
  }
  if (recMode != "replace") return;
  for (size_t i = 0; i < tracks.size() && i < places.size(); i++) {
    if (tracks[i]->launched) continue;
    Row& r = places[i];
    std::erase_if(r, [&](const PlacementP& p) {
      return p && p->bar <= arrBar && arrBar < p->bar + spanOf(int(i), *p);
    });
  }
}

void scheduleStep(double t) {
  if (stepInBar == 0) {
    if (songPending) {
      clearLaunches();
      songPending = false;
      songMode = true;
    }
    if (songPendingKeep) {
      songPendingKeep = false;
      songMode = true;
    }
  }
  songStep();
  if (stepInBar == 0 && hooks.audRecStep) hooks.audRecStep(t);
  if (hooks.metroStep) hooks.metroStep(t);
  if (hooks.clockStep) hooks.clockStep(t);

  const double s = 60 / safeBpm();
  const double stepLen = 0.25 * s;

  if (launchBoundary())
    for (auto& tp : tracks) {
      Track& ch = *tp;
      bool was = ch.launched.has_value() || ch.stopped;
      if (ch.queued == -2) {
        ch.launched.reset();
        ch.stopped = true;
      } else if (ch.queued != -1) {
        Launched l;
        l.slot = ch.queued;
        l.start = globalStep;
        ch.launched = l;
        ch.stopped = false;
      }
      if (ch.queued != -1 && !was) ch.leftAt = arrBar;
      ch.queued = -1;
    }

  followStep();
  if (stepInBar == 0) {
    if (hooks.recGrowStep) hooks.recGrowStep();
    barRec();
  }

  SrcList srcs(tracks.size());
  const bool odd = stepInBar % 2 == 1;
  for (size_t i = 0; i < tracks.size(); i++) {
    Track& ch = *tracks[i];
    // One channel's failing device must not stop the step for the others, nor leave the
    // scheduler repeating this step on every tick.
    ui::safely([&] {
      std::optional<srcT> src = source(ch, int(i));
      if (ch.audio) {
        if (hooks.audioStep) hooks.audioStep(ch, src ? &*src : nullptr, t);
      } else if (ch.frozen) {
        if (hooks.frozenStep) hooks.frozenStep(ch, int(i), src ? &*src : nullptr, t);
      }
      if (!src) return;
      if (ch.inst && ch.head && src->clip) {
        if (src->d > 0) playFrom = src->pos;
        struct Back {
          ~Back() { playFrom = -std::numeric_limits<double>::infinity(); }
        } back;
        playStepNotes(ch.head, *src->clip, odd, src->pos - src->d, t, s, 0.33 * swing * stepLen);
      }
      srcs[i] = srcInfo{src->slot, src->pos - src->d};
    });
  }

  pruneVis(acNow());
  visQueue.push_back({t, barCount, stepInBar, arrBar, std::move(srcs), globalStep});

  stepInBar++;
  globalStep++;
  if (stepInBar < stepsThisBar()) return;

  stepInBar = 0;
  barCount++;
  int old = arrBar, next;
  if (jumpBar >= 0)
    next = jumpBar;
  else if (loopOn)
    next = (loopB < arrBar + 1 || arrBar < loopA) ? loopA : arrBar + 1;
  else
    next = arrBar + 1 < Bars ? arrBar + 1 : 0;
  arrBar = clampBar(next);
  jumpBar = -1;
  if (songMode && arrBar != old + 1) {
    jumpCount++;
    for (auto& tp : tracks) tp->recGrow = false;
  }
}

void launch(int ti, int row) {
  if (ti < 0 || ti >= int(tracks.size())) return;
  Track& t = *tracks[size_t(ti)];
  if (isPlaying) {
    t.queued = row;
    return;
  }
  Launched l;
  l.slot = row;
  l.start = 0;
  t.launched = l;
  t.stopped = false;
  t.leftAt = -1;
  play(-1, false);
}

void launchScene(int row) {
  for (size_t i = 0; i < tracks.size(); i++) {
    Track& t = *tracks[i];
    if (row >= 0 && slotClip(t, row)) {
      launch(int(i), row);
    } else if (isPlaying) {
      t.queued = -2;
    } else {
      t.launched.reset();
      t.stopped = true;
    }
  }
}

void resumeAt(int bar) {
  if (isPlaying) {
    jumpBar = clampBar(bar);
    songPending = true;
    return;
  }
  clearLaunches();
  play(bar, true);
}

void playClick() {
  if (!isPlaying)
    play(startBar, true);
  else if (!songMode)
    resumeAt(startBar);
}

void setRec(const std::string& mode) {
  if (mode.empty() && !recMode.empty() && hooks.recEnd) hooks.recEnd();
  recMode = mode;
  if (mode.empty())
    for (auto& r : places)
      for (auto& p : r)
        if (p) p->recd = false;
}

void stop() {
  if (hooks.moStop) hooks.moStop();
  if (hooks.audRecEnd) hooks.audRecEnd();
  if (hooks.metroStop) hooks.metroStop();
  heardAny = false;
  heardHas = false;
  if (!isPlaying) {
    startBar = 0;
    posText = "1.1.1";
    return;
  }
  if (songMode) startBar = heardBar;
  isPlaying = false;
  ui::clearInterval(transportTimer);
  transportTimer = 0;
  visQueue.clear();
  jumpBar = -1;
  songPending = songMode = songPendingKeep = false;
  laneRelease();
  setRec("");
  double now = acNow();
  for (auto& tp : tracks) {
    Track& t = *tp;
    t.launched.reset();
    t.stopped = false;
    t.queued = -1;
    t.leftAt = -1;
    if (hooks.stopAudio) hooks.stopAudio(t, now);
    panicTrack(t);
    if (hooks.exprStop) hooks.exprStop(t);
  }
  nilSrc();
  posText = barStartText(startBar);
  if (masterGain) {
    masterGain->Gain.SetTargetAtTime(0, now, 0.03);
    masterGain->Gain.SetTargetAtTime(base::masterLevel, now + 0.25, 0.01);
  }
}

bool songPosNow(double& pos) {
  pos = 0;
  if (!isPlaying || !heardAny) return false;
  // The part of the sounding sixteenth already played, from the audio clock.
  double f = std::min(1.0, std::max(0.0, safeBpm() * (acNow() - heardTime) / 15));
  double S;
  if (songMode) {
    Sig s = sigAt(heardBar);
    S = double(16 * s.num / std::max(1, s.den));
  } else {
    S = 16.0 * songNum / std::max(1, songDen);
  }
  if (!(S > 0)) S = 16;
  pos = heardBar + std::min(1.0, (heardStep + f) / S);
  return true;
}

void hearEntry(visEntry&& e) {
  if (!heardLog.empty() && heardLog.back().g + 1 != e.g) heardLog.clear();
  heardLog.push_back(e);
  if (heardLog.size() >= 97) heardLog.erase(heardLog.begin(), heardLog.end() - 48);
  heardCur = std::move(e);
  heardHas = true;
  heardBar = heardCur.arrBar;
  heardStep = heardCur.step;
  heardSrc = heardCur.src;
  heardTime = heardCur.time;
  heardAny = true;
}

bool hearUpTo(double clock) {
  size_t n = 0;
  while (n < visQueue.size() && visQueue[n].time <= clock) hearEntry(std::move(visQueue[n++]));
  if (n == 0) return false;
  if (isPlaying) posText = posStr(heardCur.arrBar, heardCur.step);
  visQueue.erase(visQueue.begin(), visQueue.begin() + long(n));
  return true;
}

bool punchSet() { return punchOn && punchA <= punchB; }
bool punchHas(int bar) { return punchA <= bar && bar <= punchB; }

void punchFrom(const base::Value* v) {
  punchOn = false;
  punchA = 0;
  punchB = -1;
  const base::List* l = v ? v->list() : nullptr;
  if (!l || l->size() != 3) return;
  punchOn = (*l)[0].boolean() && *(*l)[0].boolean();
  // A bar outside the arrangement (or not a number at all) would make the range cover nothing
  // the user can see, or everything: it is kept to the bars there are.
  auto bar = [](const base::Value& x, int lo) {
    auto n = numOf(x);
    if (!n || !std::isfinite(*n)) return lo;
    return int(std::clamp(std::trunc(*n), double(lo), double(Bars - 1)));
  };
  punchA = bar((*l)[1], 0);
  punchB = bar((*l)[2], -1);
}

}  // namespace song
