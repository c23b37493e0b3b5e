// Audio recording: an armed audio channel records its input from the first bar line it hears,
// lined up with what the player heard; over a loop or punch range each pass becomes a take.
#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/audio.h"
#include "base/settings.h"
#include "media/codec.h"
#include "media/export.h"
#include "record/recording.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/hooks.h"

namespace record {


namespace {

void say(const std::string& s) {
  if (hooks.notice) hooks.notice(s);
}

// The input's latency as it was when the first block was marked (released with micSet).
double inLatency() {
  // A source set in audIn takes the place of the audio module's own value.
  double l = audIn.lat ? audIn.lat() : audio::micL.load(std::memory_order_relaxed);
  // An unknown, negative or infinite latency counts as none, so it cannot shift the take.
  return std::isfinite(l) && l > 0 ? l : 0;
}

double ctxNow() { return song::ac ? song::ac->CurrentTime() : 0; }

// Returns -1 when every slot is taken; callers must check that before indexing.
int firstEmpty(const song::Track& t) {
  for (size_t i = 0; i < t.slots.size(); i++)
    if (!t.slots[i]) return int(i);
  return -1;
}

// Puts a finished clip in place: the slot, the arrangement, the selection, an undo step.
void store(song::Track& t, int slot, const song::ClipP& c, bool arrange, int bar) {
  // -1 if the track is no longer part of the song; the clip then goes into the slot but is neither
  // arranged nor selected.
  const int i = song::indexOf(&t);
  t.slots[size_t(slot)] = c;
  if (arrange && i >= 0) song::place(i, slot, bar);
  if (i >= 0 && i == song::selTrack) song::selSlot = slot;
}

// Resamples input frames [from, to) of a channel to the context rate.
std::vector<float> toRate(const std::vector<float>& ch, int64_t from, int64_t to, double rIn, double r) {
  // Both ends are held within the channel, and `to` at or after `from`, so a range outside the
  // recording gives an empty result.
  from = std::clamp<int64_t>(from, 0, int64_t(ch.size()));
  to = std::clamp<int64_t>(to, from, int64_t(ch.size()));
  std::vector<float> part(ch.begin() + from, ch.begin() + to);
  if (std::fabs(rIn - r) < 1e-9) return part;
  return media::resample(std::move(part), rIn, r);
}

void regionTakes(song::Track& t, std::vector<std::vector<float>>& chs, double rIn, double I);

}  // namespace

// An expired track locks to null, which equals no track's address.
bool audRecOn(const song::Track& t) { return aud.on && aud.t.lock().get() == &t; }

// The context time of input frame 0, worked back from one marked block: frame 4800 at 10.0 s and
// 48000 Hz gives 10.0 - 0.1 = 9.9 s.
double micZero(double rIn) {
  if (!(rIn > 0)) return 0;
  return audio::micT.load(std::memory_order_relaxed) - audio::micN.load(std::memory_order_relaxed) / rIn;
}

void recRegReset() {
  aud.decided = aud.region = aud.open = false;
  aud.a = aud.b = 0;
  aud.last = -1;
  aud.cur = {};
  aud.passes.clear();
}

void audRecToggle(song::Track& t) {
  // While a recording runs, the call ends it, whichever track is passed.
  if (aud.on) {
    audRecEnd();
    return;
  }
  if (media::exporting || !t.audio) return;
  if (firstEmpty(t) < 0) {
    say("no empty slot in " + t.name + " for the take");
    return;
  }
  song::resume();
  // The old mark is cleared before the input starts, so that the one read at the end belongs to
  // this recording.
  audio::micReset();
  std::pair<recTakeFn, std::string> r;
  if (audIn.start) {
    r = audIn.start(t);
  } else {
    auto [stop, err] = audio::inRecStart(t.inCh);
    // Wrapped so that both kinds of input are stopped through the same call, giving channels and
    // rate.
    if (stop)
      r.first = [stop = std::move(stop)] {
        audio::recTake k = stop();
        return std::pair{std::move(k.ch), k.rate};
      };
    r.second = err;
  }
  if (!r.first) {
    say("no audio input found");
    return;
  }
  aud = {};
  aud.on = true;
  aud.t = t.weak_from_this();
  aud.stop = std::move(r.first);
  // audRecStep skips bar lines dated before this moment, which were already on their way when
  // recording was armed.
  aud.at = ctxNow();
  recRegReset();
  if (!song::isPlaying) {
    // The count-in has to be set before play starts, and is used only when the song was standing
    // still.
    metro.pend = countBars();
    song::play(song::startBar, true);
  }
}

// Returns true when a punch or loop range governs the recording and the bar line has been dealt
// with here, false when it should run through as one take.
bool recRegStep(double x) {
  // The range is fixed at the first bar line and kept, so moving the loop or punch points later
  // does not affect this recording. Punch points win over the loop.
  if (!aud.decided) {
    aud.decided = true;
    if (song::songMode && song::punchSet()) {
      aud.region = true;
      aud.a = song::punchA;
      aud.b = song::punchB;
    } else if (loopRecOn()) {
      aud.region = true;
      aud.a = song::loopA;
      aud.b = song::loopB;
    }
  }
  if (!aud.region) return false;
  const int bar = song::arrBar;
  const bool in = song::songMode && aud.a <= bar && bar <= aud.b;
  // A bar that does not follow the last one means the song jumped. Over bars 4 to 7, bar 4 after 7
  // is not 8, so the pass ends at x and the next one opens below at the same time.
  if (aud.open && (!in || bar != aud.last + 1)) {
    aud.cur.t1 = x;
    aud.passes.push_back(aud.cur);
    aud.open = false;
  }
  if (in && !aud.open) {
    aud.open = true;
    // Open-ended until the pass is closed. The last field is how far into the range it begins, in
    // quarter notes: entering at bar 6 of a range from bar 4 in 4/4 gives 8.
    aud.cur = {x, std::numeric_limits<double>::infinity(), song::barQ(bar) - song::barQ(aud.a)};
    if (!aud.started) {
      aud.started = true;
      aud.t0 = x;
      aud.bar = aud.a;
      aud.song = true;
    }
  }
  aud.last = bar;
  return true;
}

void audRecStep(double x) {
  if (!aud.on || x < aud.at) return;
  if (recRegStep(x)) return;
  if (!aud.started) {
    aud.started = true;
    aud.t0 = x;
    aud.bar = song::arrBar;
    aud.song = song::songMode;
  }
}

std::pair<std::string, bool> audRecText(const song::Track& t) {
  if (!audRecOn(t)) return {"", false};
  const double now = ctxNow();
  if (aud.region) {
    // Only finished passes are in the list, so the open one is the next number.
    if (aud.open && now >= aud.cur.t0) return {"recording pass " + std::to_string(aud.passes.size() + 1), true};
    return {"waits for bar " + std::to_string(aud.a + 1), true};
  }
  // t0 may lie a little ahead of the clock, since bar lines are announced before they sound.
  if (aud.started && now >= aud.t0) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", now - aud.t0);
    return {"recording " + std::string(b) + " s", true};
  }
  return {"recording starts on the bar", true};
}

// The clip length in quarter notes, rounded up to whole bars with a small tolerance.
double takeLen(bool songPlay, int bar, double secs) {
  if (songPlay) {
    bool lane = song::tempoLane() && !song::clockFollow;
    double q0 = song::barQ(bar);
    double q1 = song::qAfterMap(lane, q0, secs);
    return barsFrom(bar, q1 - q0, 0.02);
  }
  double b = 4.0 * song::songNum / std::max(1, song::songDen);
  // The 0.02 bar of slack keeps a slightly late stop from adding a bar. At 120 bpm in 4/4, 4.02 s
  // is 2.01 bars and gives 2, or 8 quarter notes; 4.1 s is 2.05 bars and gives 3. The least is one
  // bar.
  return std::max(1.0, std::ceil(song::safeBpm() * secs / 60 / b - 0.02)) * b;
}

void audRecEnd() {
  if (!aud.on) return;
  // The state is moved out and reset first, so recording already counts as off while the input is
  // being stopped.
  audRecState s = std::move(aud);
  aud = {};
  auto [chs, rIn] = s.stop ? s.stop() : std::pair<std::vector<std::vector<float>>, double>{};
  const bool marked = audio::micSet.load(std::memory_order_acquire);
  const double I = micZero(rIn);
  song::TrackP t = s.t.lock();
  // The track may have been removed or changed its kind during the recording; the take is then
  // dropped without a notice.
  if (!t || song::indexOf(t.get()) < 0 || !t->audio) return;
  const bool any = !chs.empty() && !chs[0].empty() && rIn > 0;
  if (!any || !marked || !s.started || !song::ac) {
    say("nothing was recorded");
    return;
  }
  if (s.region) {
    // regionTakes reads the range and the passes from aud, so they are put back for that call
    // only. The pass still open goes in with its endless t1.
    aud.a = s.a;
    aud.b = s.b;
    aud.passes = std::move(s.passes);
    if (s.open) aud.passes.push_back(s.cur);
    regionTakes(*t, chs, rIn, I);
    aud = {};
    return;
  }
  const double r = song::ac->SampleRate;
  // The input frame that belongs to the first bar line: the player hears it late by the output
  // delays, and the answer arrives late by the input's. With t0 = 10, delays of 0.05 s in all, I =
  // 9.5 and 48000 Hz this is 0.55 * 48000 = 26400.
  const double m0 = std::round((pdcSecs() + outLat() + s.t0 + inLatency() - I) * rIn);
  if (!std::isfinite(m0) || m0 >= double(chs[0].size())) {
    say("nothing was recorded");
    return;
  }
  const int64_t m = int64_t(m0);
  std::vector<std::vector<float>> out;
  for (auto& ch : chs) {
    std::vector<float> c;
    if (m >= 0) {
      c = toRate(ch, m, int64_t(ch.size()), rIn, r);
    } else {
      // The input began after the bar line; silence fills the gap so that the rest stays in time.
      // A value of -480 puts 480 zeros in front.
      std::vector<float> padded(size_t(-m), 0.0f);
      padded.insert(padded.end(), ch.begin(), ch.end());
      c = toRate(padded, 0, int64_t(padded.size()), rIn, r);
    }
    out.push_back(std::move(c));
  }
  // Looked up again, as the slot that was free at the start may have been filled since.
  const int slot = firstEmpty(*t);
  if (slot < 0 || out.empty() || out[0].empty()) {
    if (slot < 0) say("no empty slot in " + t->name + " for the take");
    return;
  }
  auto b = std::make_shared<wa::AudioBuffer>();
  b->SampleRate = r;
  const size_t n = out[0].size();
  // Resampled channels are brought to the length of the first, which the clip's length is computed
  // from.
  for (auto& c : out) c.resize(n, 0.0f);
  b->Ch = std::move(out);
  auto c = std::make_shared<song::Clip>();
  c->name = "take " + std::to_string(slot + 1);
  c->q = takeLen(s.song, s.bar, double(n) / r);
  c->isAudio = true;
  c->audio = b;
  c->peaks = song::peaksOf(*b);
  store(*t, slot, c, s.song, s.bar);
}

namespace {

// Cuts each pass out of the one long recording and lays it on the range's time line as a take.
// Needs aud.a, aud.b and aud.passes set, and a context.
void regionTakes(song::Track& t, std::vector<std::vector<float>>& chs, double rIn, double I) {
  const double r = song::ac->SampleRate;
  const int A = aud.a, B = aud.b;
  const bool lane = song::tempoLane() && !song::clockFollow;
  const double qA = song::barQ(A);
  const double Lq = song::barQ(B + 1) - qA;
  const double S = song::qSecsMap(lane, qA, song::barQ(B + 1));
  // The range's length in output frames, the limit for every take.
  const int64_t G = int64_t(std::llround(S * r));
  const double lat = pdcSecs() + outLat() + inLatency();
  std::vector<std::shared_ptr<song::takeT>> takes;
  const int64_t len = int64_t(chs[0].size());
  for (const recWin& w : aud.passes) {
    if (G <= 0) break;
    const int64_t s = int64_t(std::llround((w.t0 + lat - I) * rIn));
    const int64_t from = std::max<int64_t>(0, s);
    int64_t to = len;
    if (std::isfinite(w.t1)) to = std::min(to, int64_t(std::llround((w.t1 + lat - I) * rIn)));
    // A pass shorter than 50 ms, 2400 frames at 48000 Hz, makes no take.
    if (to - from < int64_t(std::trunc(0.05 * rIn))) continue;
    const double sOff = song::qSecsMap(lane, qA, qA + w.off);
    // Where the take begins within the range: the pass's own offset plus any start the input
    // missed. With an offset of 2 s, s = -4800 and both rates 48000, that is 96000 + 4800 =
    // 100800.
    const int64_t D = int64_t(std::llround(sOff * r)) + int64_t(std::trunc(r * double(std::max<int64_t>(0, -s)) / rIn));
    if (D >= G) continue;
    // The take holds what the pass recorded, from where it lies on the region's time line.
    std::vector<std::vector<float>> parts;
    // The room left up to the range's end, cut further to the shortest channel so that the copies
    // below stay within bounds.
    int64_t An = G - D;
    for (size_t c = 0; c < chs.size(); c++) {
      parts.push_back(toRate(chs[c], from, std::min<int64_t>(to, int64_t(chs[c].size())), rIn, r));
      An = std::min<int64_t>(An, int64_t(parts.back().size()));
    }
    if (An <= 0) continue;
    wa::BufferP b = wa::CreateBuffer(int(chs.size()), int(An), r);
    for (size_t c = 0; c < chs.size(); c++) std::copy(parts[c].begin(), parts[c].begin() + An, b->Ch[c].begin());
    // All positions are seconds from the start of the range.
    takes.push_back(newTake(b, double(D) / r, double(D + An) / r, double(D) / r));
  }
  const int slot = firstEmpty(t);
  if (takes.empty()) {
    say("nothing was recorded");
    return;
  }
  if (slot < 0) {
    say("no empty slot in " + t.name + " for the take");
    return;
  }
  auto c = std::make_shared<song::Clip>();
  c->name = "take " + std::to_string(slot + 1);
  c->q = Lq;
  c->isAudio = true;
  c->tk = std::make_shared<song::takeSet>();
  c->tk->list = std::move(takes);
  compDefault(*c->tk);
  // Rendered while the take set is still there, as it may be dropped right after.
  compRender(*c);
  // One pass is plain audio on the region's time line.
  if (c->tk->list.size() == 1) c->tk = nullptr;
  store(t, slot, c, true, A);
}

}  // namespace

}  // namespace record
