// Audio-to-MIDI conversion: a clip's sounding region mixed to mono, analysed on a worker as a
// melody, drum hits or chords, mapped back onto the clip's beats and placed in a clip of a new
// channel right after the source channel.
#include <algorithm>
#include <cmath>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "base/toast.h"
#include "song/arrange.h"
#include "stretch/analysis.h"

namespace aclip {

namespace {

// The running conversion; progress texts show only while their run is the current one.
struct tmRun {
  int t = -1;
  // Weak, so a running conversion does not keep a removed channel alive; toMidiOf then simply
  // stops matching.
  std::weak_ptr<song::Track> ch;
};
// Non-null from the moment toMidi starts a task until that task's last posted step clears it.
// Progress steps compare their own run with it, so a late one shows nothing.
std::shared_ptr<tmRun> current;

double round4(double x) { return std::floor(x * 10000 + 0.5) / 10000; }

// The source second at beat x through the markers (15.117's `warpSec`).
double warpSec(const std::vector<song::warpPt>& w, double x) {
  // Needs at least two markers in beat order. The search stops at the last pair, so w[k + 1]
  // exists, and beats outside the markers extend the first or last segment's line.
  size_t k = 0;
  while (k + 2 < w.size() && w[k + 1].b < x) k++;
  const auto &p = w[k], &n = w[k + 1];
  // Two markers on the same beat have no slope, and dividing by their distance would blow up.
  if (std::fabs(n.b - p.b) < 1e-9) return p.s;
  // With markers at beat 0, second 1 and beat 4, second 3, beat 1 gives 1 + 2 * 1 / 4 = 1.5
  // seconds.
  return p.s + (n.s - p.s) * (x - p.b) / (n.b - p.b);
}

std::string kindCode(const std::string& kind) {
  return kind == "drums" ? "di-8" : kind == "harmony" ? "ro-6" : "du-2";
}

// The number may be stored as a double or an integer, and other types count as unset. The range is
// not checked here; tmNotes does that.
double clipEdoSetting() {
  if (!base::settings) return 12;
  const base::Value* v = base::settings->find("clipEdo");
  if (!v) return 12;
  if (const double* d = v->num()) return *d;
  if (const int64_t* i = v->integer()) return double(*i);
  return 12;
}

// Filled on the worker and copied into the step posted to the main thread. Drums fill `hits`, the
// other kinds fill `notes`.
struct tmResult {
  bool failed = false;
  std::vector<stretch::anaNote> notes;
  std::vector<stretch::drumHit> hits;
};

}  // namespace

// The result is in seconds of the source audio, not beats, and stemStart uses it too.
std::pair<double, double> tmRegion(const Clip& c) {
  if (c.a && c.a->warp.size() >= 2 && c.audio) {
    const auto& w = c.a->warp;
    double x0 = std::max(0.0, w.front().b), x1 = std::min(c.q, w.back().b);
    // The clip can end before its first marker: with markers at beats 4 and 8 and a length of 3,
    // x0 is 4 and x1 is 3. The whole marked span is taken then.
    if (!(x0 < x1)) x0 = w.front().b, x1 = w.back().b;
    double s0 = warpSec(w, x0), s1 = warpSec(w, x1);
    // Markers may run backwards through the source, while callers need the earlier second first to
    // work out a length.
    if (s0 > s1) std::swap(s0, s1);
    return {s0, s1};
  }
  const aInfo a = song::aGet(c);
  // A reversed clip counts its in and out points from the end of the source: with dur 10, i 2 and
  // o 5, it sounds seconds 5 to 8.
  if (a.rev) return {a.dur - a.o, a.dur - a.i};
  return {a.i, a.o};
}

// `from` must not be negative, as it indexes the samples directly; toMidi clamps it. A channel
// that ends before `to` adds silence for the rest.
std::vector<float> monoMix(const wa::AudioBuffer& b, int64_t from, int64_t to) {
  std::vector<float> out(size_t(std::max<int64_t>(0, to - from)), 0.f);
  const double n = double(b.Ch.size());
  for (const auto& ch : b.Ch)
    for (int64_t i = from; i < to && i < int64_t(ch.size()); i++) {
      // Dividing before summing keeps the mix within the channels' own range: 0.5 and 1.0 give
      // 0.25 + 0.5 = 0.75. Non-finite samples count as silence, or one would make the sum
      // non-finite too.
      const float v = ch[size_t(i)];
      if (std::isfinite(v)) out[size_t(i - from)] += float(v / n);
    }
  return out;
}

// Sorting by pitch and then start puts notes that can overlap next to each other, so comparing
// with the last kept note is enough. The second sort restores time order.
std::vector<song::Note> tmMerge(std::vector<song::Note> v, bool drums) {
  std::stable_sort(v.begin(), v.end(), [](const song::Note& a, const song::Note& b) {
    return a.n != b.n ? a.n < b.n : a.t < b.t;
  });
  std::vector<song::Note> out;
  for (auto& x : v) {
    // The small tolerance keeps notes that merely touch apart, even when the sum of start and
    // length lands a hair past the next start.
    if (out.empty() || out.back().n != x.n || x.t >= out.back().t + out.back().d - 1e-6) {
      out.push_back(x);
      continue;
    }
    song::Note& l = out.back();
    if (!drums) {
      // Overlapping melodic notes become one that covers both: start 1, length 1 and start 1.5,
      // length 1 give start 1, length 1.5.
      l.d = round4(std::max(l.t + l.d, x.t + x.d) - l.t);
      l.v = std::max(l.v, x.v);
    } else if (x.t - l.t < 1.0 / 64) {
      l.v = std::max(l.v, x.v);
    } else {
      // A separate later hit cuts the earlier one short: hits at 1 and 1.1 leave the first with
      // length 0.1. Hits under 1/64 beat apart were joined above, keeping the louder value.
      l.d = round4(x.t - l.t);
      out.push_back(x);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const song::Note& a, const song::Note& b) { return a.t < b.t; });
  return out;
}

// `offset` is the source second where the analysed audio begins, so adding it to an analysis time
// gives the source second that aBeatOf maps to a beat. `edo` is set even when no notes come back.
std::vector<song::Note> tmNotes(const Clip& c, const std::string& kind, bool snap,
                                const std::vector<stretch::anaNote>& notes, const std::vector<stretch::drumHit>& hits,
                                double offset, int& edo) {
  const bool drums = kind == "drums";
  double E = 12;
  if (!drums) {
    const double s = clipEdoSetting();
    if (s > 0 && s != 12 && std::isfinite(s)) E = s;
  }
  edo = int(E);
  // The analysis hears the source at its own pitch, so the clip's pitch ratio is added in
  // semitones: a ratio of 2 adds 12.
  const double trans = 12 * std::log2(song::aGet(c).pitch);
  const double len = c.q;
  std::vector<song::Note> out;
  if (drums) {
    static const int drumNote[3] = {0, 1, 3};
    for (auto& h : hits) {
      const double b = aBeatOf(c, h.t + offset);
      // The analysed audio reaches past the clip's region, so hits from the margins are dropped
      // here. Written as a negation, the test also refuses NaN.
      if (!(b >= 0 && b < len)) continue;
      song::Note n;
      n.t = round4(b);
      n.d = round4(std::min(0.25, len - b));
      n.n = drumNote[std::clamp(h.k, 0, 2)];
      n.v = round4(h.v);
      out.push_back(n);
    }
  } else {
    for (auto& a : notes) {
      const double x0 = aBeatOf(c, a.t + offset), x1 = aBeatOf(c, a.t + a.d + offset);
      // A clip playing backwards maps the later source time to the earlier beat, so both orders
      // are accepted before trimming to the clip.
      const double lo = std::max(0.0, std::min(x0, x1)), hi = std::min(len, std::max(x0, x1));
      if (!(lo < hi && lo < len) || hi - lo < 1.0 / 64) continue;
      double p = a.n + trans;
      // Rounds to the nearest of E equal steps per octave, counted from 60. With E at 24, 60.6
      // becomes 60.5; with 12, 61.3 becomes 61.
      if (snap) p = 60 + 12 * std::round((p - 60) * E / 12) / E;
      p = round4(p);
      // Checked after snapping, which can itself push a pitch over the edge.
      if (!(p >= 0 && p <= 127)) continue;
      song::Note n;
      n.t = round4(lo);
      n.d = round4(hi - lo);
      n.n = p;
      n.v = round4(a.v);
      out.push_back(n);
    }
  }
  // Merging comes last because snapping can bring two nearby pitches onto the same step.
  return tmMerge(std::move(out), drums);
}

namespace {

void tmFinish(std::weak_ptr<song::Track> wt, int slot, std::weak_ptr<Clip> wc, song::PlacementP block,
              const std::string& kind, bool snap, const tmResult& r, double offset) {
  using namespace song;
  // Time has passed since the start, so the channel is looked up again by identity: it may have
  // moved, and its old index may now name another one.
  TrackP t = wt.lock();
  ClipP c = wc.lock();
  int ti = -1;
  for (size_t i = 0; i < tracks.size(); i++)
    if (t && tracks[i] == t) ti = int(i);
  if (ti < 0 || !c || slotClip(*t, slot) != c) {
    base::notice("the clip is gone, nothing converted");
    return;
  }
  int E = 12;
  std::vector<Note> notes = tmNotes(*c, kind, snap, r.notes, r.hits, offset, E);
  if (notes.empty()) {
    base::notice("no notes found in this clip");
    return;
  }
  Row blocks;
  const Row& row = size_t(ti) < places.size() ? places[size_t(ti)] : Row{};
  // Given a block, only that one is repeated on the new channel, if it is still in the row;
  // otherwise every block of the slot is. Each is a new Placement object.
  if (block) {
    for (auto& p : row)
      if (p == block) blocks.push_back(std::make_shared<Placement>(*p));
  } else {
    for (auto& p : row)
      if (p && p->slot == slot) blocks.push_back(std::make_shared<Placement>(*p));
  }
  auto n = std::make_shared<Track>();
  n->name = freeName(kind);
  n->dev = kindCode(kind);
  n->color = t->color;
  auto k = std::make_shared<Clip>();
  k->name = c->name;
  k->color = c->color;
  k->q = c->q;
  k->notes = std::move(notes);
  if (E != 12) k->edo = E;
  const size_t count = k->notes.size();
  // The clip takes the same slot number as its source, because the copied blocks refer to it by
  // number.
  n->slots.resize(size_t(slot) + 1);
  n->slots[size_t(slot)] = k;
  insertTrack(n, ti + 1, std::move(blocks));
  n->grp = t->grp;
  selSlot = slot;
  base::notice("converted to midi: " + std::to_string(count) + " notes");
}

}  // namespace

bool toMidiBusy() { return current != nullptr; }

// An expired channel locks to null, which never equals the address of a live track.
bool toMidiOf(const song::Track& t) { return current && current->ch.lock().get() == &t; }

void toMidi(int ch, int slot, const song::PlacementP& block, const std::string& kind, bool snap) {
  using namespace song;
  if (ch < 0 || size_t(ch) >= tracks.size() || !tracks[size_t(ch)]) return;
  TrackP t = tracks[size_t(ch)];
  ClipP c = slotClip(*t, slot);
  if (!c || !c->isAudio || !c->audio || c->audio->NumberOfChannels() < 1) return;
  if (current) {
    base::notice("a convert to midi is running");
    return;
  }
  const double rate = c->audio->SampleRate;
  const auto [s0, s1] = tmRegion(*c);
  const int64_t L = c->audio->Length();
  // A quarter second is added on both sides and clamped to the audio: seconds 1 to 3 at 48000 Hz
  // give samples 36000 to 156000.
  const int64_t from = std::max<int64_t>(0, int64_t((s0 - 0.25) * rate));
  const int64_t to = std::min<int64_t>(int64_t((s1 + 0.25) * rate), L);
  if (!(rate > 0) || to - from < int64_t(0.05 * rate)) {
    base::notice("this clip is too short to convert");
    return;
  }
  auto run = std::make_shared<tmRun>();
  run->t = ch;
  run->ch = t;
  current = run;
  base::noticeProgress("converting to midi");
  // Taken from the clamped sample, not from s0, so note times stay right when the margin was cut
  // at the start of the audio.
  const double offset = double(from) / rate;
  std::weak_ptr<Track> wt = t;
  std::weak_ptr<Clip> wc = c;
  // Mixed before the task starts, so the worker reads its own copy and never the clip.
  auto mono = std::make_shared<std::vector<float>>(monoMix(*c->audio, from, to));
  taskRun([=] {
    tmResult r;
    int last = -1;
    auto progress = [&](double x) {
      // Steps of ten keep the main thread from being flooded: 0.37 gives 30, and nothing is posted
      // until 40.
      const int N = 10 * int(10 * std::clamp(std::isfinite(x) ? x : 0.0, 0.0, 1.0));
      if (N == last) return;
      last = N;
      taskPost([run, N] {
        if (current == run) base::noticeProgress("converting to midi " + std::to_string(N) + "%");
      });
    };
    try {
      if (kind == "drums") r.hits = stretch::drumHits(*mono, progress, rate);
      else if (kind == "harmony") r.notes = stretch::polyNotes(*mono, 6, progress, rate, 40, 2100, 0.1, 50);
      else r.notes = stretch::melodyNotes(*mono, progress, rate, 50, 1600, 0.15, 0.3, 40);
    } catch (...) {
      // The failure travels as a flag so that the posted step still runs and clears `current`;
      // otherwise later conversions would be refused.
      r.failed = true;
    }
    taskPost([=] {
      if (current == run) current.reset();
      if (r.failed) {
        base::notice("convert to midi failed");
        return;
      }
      tmFinish(wt, slot, wc, block, kind, snap, r, offset);
    });
  });
}

views::MRows toMidiItems(int ch, int slot, const song::PlacementP& block) {
  struct row {
    const char* label;
    const char* kind;
    bool snap;
  };
  static const row rows[] = {
      {"melody", "melody", true},
      {"melody, exact pitch", "melody", false},
      {"drums", "drums", true},
      {"harmony", "harmony", true},
  };
  views::MRows out;
  for (auto& r : rows) {
    views::MItem it;
    it.label = r.label;
    const std::string kind = r.kind;
    const bool snap = r.snap;
    it.run = [ch, slot, block, kind, snap] { toMidi(ch, slot, block, kind, snap); };
    out.push_back(std::move(it));
  }
  return out;
}

void toMidiMenu(int ch, int slot, double x, double y) {
  if (!views::hooks.openMenu) return;
  views::MRows rows;
  views::MItem head;
  head.label = "convert to midi";
  head.header = true;
  rows.push_back(head);
  for (auto& it : toMidiItems(ch, slot, nullptr)) rows.push_back(it);
  views::MItem sep;
  sep.sep = true;
  rows.push_back(sep);
  views::MItem stem;
  // Read once, so a click does what the label said even if the split ends while the menu is open.
  const bool busy = views::hooks.stemBusy && views::hooks.stemBusy();
  stem.label = busy ? "cancel stem split" : "split into stems";
  stem.disabled = busy ? !views::hooks.stemCancel : !views::hooks.splitStems;
  stem.run = [busy, ch, slot] {
    if (busy) {
      if (views::hooks.stemCancel) views::hooks.stemCancel();
    } else if (views::hooks.splitStems) {
      views::hooks.splitStems(ch, slot, nullptr);
    }
  };
  rows.push_back(stem);
  // A click runs the row of that label.
  auto byLabel = std::make_shared<views::MRows>(rows);
  // The menu hands back a string, so the rows are searched in a copy made before the move. The
  // first match wins, which means labels must stay distinct.
  views::hooks.openMenu(std::move(rows), [byLabel](const std::string& a) {
    for (auto& it : *byLabel)
      if (!it.header && !it.sep && (it.label == a || it.act == a) && it.run) {
        it.run();
        return;
      }
  }, x, y);
}

}  // namespace aclip
