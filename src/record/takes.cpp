// Audio takes and their comp: the segments that pick one take a span, the comp rendered with
// 5 ms equal-power seams into the clip's audio, the "tk" record in projects and undo snapshots,
// and the take lanes under an audio clip.
#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "media/codec.h"
#include "record/recording.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace record {

using song::compSeg;
using song::takeSet;
using song::takeT;

// An `at` that is negative or not finite becomes 0, so the buffer then starts at the beginning of
// the time line. `a0` and `a1` are stored as given.
std::shared_ptr<takeT> newTake(wa::BufferP b, double a0, double a1, double at) {
  auto t = std::make_shared<takeT>();
  // The peaks are read here because the next line moves the buffer out of `b`.
  if (b) t->peaks = song::peaksOf(*b);
  t->b = std::move(b);
  t->a0 = a0;
  t->a1 = a1;
  t->at = std::isfinite(at) && at > 0 ? at : 0;
  return t;
}

namespace {

// The frame of the time line where a take's buffer starts.
int64_t startFrame(const takeT& t, double r) { return int64_t(std::llround(t.at * r)); }

}  // namespace

// Gives the span from `a` to `b` to take `k` by cutting it out of the segments already there, so
// the comp never holds two segments over the same time. With take 0 on 0 to 4, setting take 1 on 1
// to 2 leaves take 0 on 0 to 1, take 1 on 1 to 2 and take 0 on 2 to 4.
void compSet(takeSet& s, int k, double a, double b) {
  if (k < 0 || size_t(k) >= s.list.size() || !s.list[size_t(k)]) return;
  const takeT& t = *s.list[size_t(k)];
  // A take can only be picked where it was recorded, so the span is cut to `a0` and `a1` first.
  a = std::max(a, t.a0);
  b = std::min(b, t.a1);
  // Written as a negated test so that a NaN bound is turned away too, along with spans under 1 ms.
  if (!(b - a >= 0.001)) return;
  std::vector<std::shared_ptr<compSeg>> out;
  for (const auto& g : s.comp) {
    if (!g) continue;
    if (g->b <= a || g->a >= b) {
      out.push_back(g);
      continue;
    }
    // A segment that reaches past both ends of the new span leaves two pieces, hence two separate
    // tests and no else.
    if (g->a < a) out.push_back(std::make_shared<compSeg>(compSeg{g->k, g->a, a}));
    if (g->b > b) out.push_back(std::make_shared<compSeg>(compSeg{g->k, b, g->b}));
  }
  out.push_back(std::make_shared<compSeg>(compSeg{k, a, b}));
  // The merge below looks only at neighbours, so the segments must be in time order first; the new
  // one was appended last.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x->a < y->a; });
  std::vector<std::shared_ptr<compSeg>> merged;
  for (auto& g : out) {
    // Pieces of one take that touch become one segment, since a boundary left between them would
    // be rendered as a seam.
    if (!merged.empty() && merged.back()->k == g->k && std::fabs(merged.back()->b - g->a) <= 1e-6) {
      // Segments are shared with copies of the clip: a merge makes a new one.
      merged.back() = std::make_shared<compSeg>(compSeg{g->k, merged.back()->a, g->b});
      continue;
    }
    merged.push_back(g);
  }
  s.comp = std::move(merged);
}

// Lays the takes down in list order, each over the ones before, so the latest take wins wherever
// it was recorded. With take 0 on 0 to 4 and take 1 on 0 to 2, take 1 plays to 2 and take 0 from
// there on.
void compDefault(takeSet& s) {
  s.comp.clear();
  for (size_t i = 0; i < s.list.size(); i++)
    if (s.list[i]) compSet(s, int(i), s.list[i]->a0, s.list[i]->a1);
}

// The end of a segment is exclusive, so a time right on a seam belongs to the take that begins
// there. A time no segment covers gives -1.
int compAt(const takeSet& s, double t) {
  for (const auto& g : s.comp)
    if (g && g->a <= t && t < g->b) return g->k;
  return -1;
}

namespace {

// The span of the time line where a take holds what was recorded: its recorded span, within the
// frames its buffer covers.
std::pair<double, double> heldSpan(const takeT& t, double r) {
  // A take without a buffer gets a length of 0 and so holds nothing.
  const double from = double(startFrame(t, r)) / r, to = from + double(t.b ? t.b->Length() : 0) / r;
  return {std::max(t.a0, from), std::min(t.a1, to)};
}

}  // namespace

// Sums the picked segments into a new buffer long enough for the take that ends last. The first
// take with audio sets the sample rate, and the result is stereo as soon as one take has two
// channels. Returns null when no take has audio; time without a segment stays silent.
wa::BufferP compMix(const takeSet& s) {
  int chans = 1;
  int64_t N = 0;
  double r = 0;
  for (const auto& t : s.list) {
    if (!t || !t->b) continue;
    if (r == 0) r = t->b->SampleRate;
    chans = std::max(chans, std::min(2, t->b->NumberOfChannels()));
    N = std::max<int64_t>(N, startFrame(*t, r) + t->b->Length());
  }
  if (!(r > 0)) return nullptr;
  wa::BufferP out = wa::CreateBuffer(chans, int(N), r);
  // `E` is the end of the mix less a microsecond, so a segment that runs to the end is recognised
  // despite rounding and gets no fade out. `H` is half of the 5 ms seam.
  const double E = double(N) / r - 1e-6;
  constexpr double H = 0.0025;
  auto usable = [&](const std::shared_ptr<compSeg>& g) {
    return g && g->k >= 0 && size_t(g->k) < s.list.size() && s.list[size_t(g->k)] && s.list[size_t(g->k)]->b;
  };
  // Where the seam at t is centred. A seam's crossfade is centred on it when both sides hold
  // audio there; a take that ends at the seam (the pass the stop cut short) or begins at it (a
  // pass that began late) would be cut off halfway through its fade, a click of up to 0.7 of its
  // level, so the fade moves to the side where both hold audio.
  auto seamAt = [&](double t) {
    const takeT *out = nullptr, *in = nullptr;
    for (const auto& g : s.comp) {
      if (!usable(g)) continue;
      if (std::fabs(g->b - t) <= 1e-9) out = s.list[size_t(g->k)].get();
      if (std::fabs(g->a - t) <= 1e-9) in = s.list[size_t(g->k)].get();
    }
    // At the edge of a gap only one take is found; the infinite bound for the other side keeps it
    // from limiting where the fade goes.
    const double end = out ? heldSpan(*out, r).second : INFINITY, start = in ? heldSpan(*in, r).first : -INFINITY;
    // One frame of tolerance, because a buffer's start is rounded to a whole frame.
    const double eps = 1.0 / r;
    // For a seam at 2 s the centred fade runs from 1.9975 to 2.0025. If the outgoing take ends at
    // 2, the centre moves to 1.9975 and the fade ends at 2; if the incoming one starts at 2, the
    // centre moves to 2.0025 and the fade starts there. When neither side has room, the seam stays
    // put.
    if (end >= t + H - eps && start <= t - H + eps) return t;
    if (end < t + H - eps && start <= t - 2 * H + eps) return std::max(0.0, t - H);
    if (start > t - H + eps && end >= t + 2 * H - eps) return t + H;
    return t;
  };
  for (const auto& g : s.comp) {
    if (!usable(g)) continue;
    const wa::AudioBuffer& tb = *s.list[size_t(g->k)]->b;
    const int64_t o = startFrame(*s.list[size_t(g->k)], r);
    const int tc = tb.NumberOfChannels();
    if (tc == 0) continue;
    const double a = g->a, b = g->b;
    // Both segments at a seam call seamAt with the same time and get the same centre, which keeps
    // fade out and fade in aligned. The very start and end of the mix are not seams and stay as
    // they are.
    const double ca = a > 1e-6 ? seamAt(a) : a, cb = b < E ? seamAt(b) : b;
    const int64_t j0 = a <= 1e-6 ? 0 : std::max<int64_t>(0, int64_t(std::trunc((ca - H) * r)));
    const int64_t j1 = std::min<int64_t>(N, int64_t(std::ceil((b >= E ? double(N) / r : cb + H) * r)));
    for (int64_t j = j0; j < j1; j++) {
      const double t = double(j) / r;
      double gain = 1;
      // Sine in and cosine out keep the summed power constant: at the centre each side is at about
      // 0.707. The fade out multiplies the gain, so a segment shorter than the seam gets both
      // fades.
      if (a > 1e-6 && t < ca + H) gain = std::sin(M_PI / 2 * std::clamp((t - (ca - H)) / (2 * H), 0.0, 1.0));
      if (b < E && t > cb - H) gain *= std::cos(M_PI / 2 * std::clamp((t - (cb - H)) / (2 * H), 0.0, 1.0));
      for (int c = 0; c < chans; c++) {
        // A mono take in a stereo mix feeds its one channel to both sides.
        const std::vector<float>& src = tb.Ch[size_t(std::min(c, tc - 1))];
        // Added, not assigned, because neighbouring segments overlap inside a seam. Frames outside
        // the take's buffer contribute nothing.
        if (j >= o && j - o < int64_t(src.size())) out->Ch[size_t(c)][size_t(j)] += float(gain * src[size_t(j - o)]);
      }
    }
  }
  return out;
}

// Must follow a change to the comp for it to be heard, since the clip plays `audio` and not the
// segments. When the mix yields nothing, the clip keeps the audio it had.
void compRender(song::Clip& c) {
  if (!c.tk) return;
  wa::BufferP b = compMix(*c.tk);
  if (!b) return;
  c.audio = b;
  c.peaks = song::peaksOf(*b);
  // The clip's other audio fields are cleared with the swap, so none stays set from the previous
  // buffer.
  c.rev = nullptr;
  c.revOf = nullptr;
  c.aid.clear();
  c.raw = nullptr;
  c.rawName.clear();
  const double now = song::ac ? song::ac->CurrentTime() : 0;
  // A channel playing this very clip object is stopped, through the hook when one is installed,
  // else by dropping its current entry.
  for (song::TrackP& t : song::tracks)
    if (t->cur && t->cur->clip.get() == &c) {
      if (song::hooks.stopAudio)
        song::hooks.stopAudio(*t, now);
      else
        t->cur.reset();
    }
}

// Only the takes go; the clip keeps the audio last rendered from them.
void flattenComp(song::Clip& c) { c.tk = nullptr; }

int takeCount(const song::Clip& c) { return c.tk ? int(c.tk->list.size()) : 0; }

// With a pack, each take's audio goes into it and the record holds the resulting file value.
// Without one, the audio is put in `song::audStore` and the record holds its key. A clip without
// takes gives an empty value.
base::Value takesSer(song::Clip& c, song::pack* p) {
  if (!c.tk || c.tk->list.empty()) return base::Value();
  auto list = base::newList();
  for (size_t i = 0; i < c.tk->list.size(); i++) {
    const auto& t = c.tk->list[i];
    if (!t) continue;
    auto o = base::newObj();
    o->kv.push_back({"a0", base::Value(t->a0)});
    o->kv.push_back({"a1", base::Value(t->a1)});
    // Left out when 0, which is what takesFrom assumes for a missing entry.
    if (t->at > 0) o->kv.push_back({"at", base::Value(t->at)});
    if (p) {
      o->kv.push_back({"file", base::Value(p->buf(t->b, c.name + " take " + std::to_string(i + 1)))});
    } else {
      // The key stays on the take, so later snapshots reuse it instead of adding the same audio
      // again.
      if (t->aid.empty()) t->aid = song::newAudId();
      song::audStore[t->aid] = {t->b, t->peaks, nullptr, ""};
      o->kv.push_back({"aid", base::Value(t->aid)});
    }
    list->push_back(base::Value(o));
  }
  auto comp = base::newList();
  for (const auto& g : c.tk->comp) {
    if (!g) continue;
    auto e = base::newList();
    // A segment is stored by position as take index, start and end; takesFrom skips entries of
    // another length.
    e->push_back(base::Value(double(g->k)));
    e->push_back(base::Value(g->a));
    e->push_back(base::Value(g->b));
    comp->push_back(base::Value(e));
  }
  auto o = base::newObj();
  o->kv.push_back({"list", base::Value(list)});
  o->kv.push_back({"comp", base::Value(comp)});
  return base::Value(o);
}

namespace {

double numOr(const base::Value* v, double d) {
  if (!v) return d;
  auto n = song::numOf(*v);
  return n && std::isfinite(*n) ? *n : d;
}

}  // namespace

// Restores all takes or none: the first take that can't be read ends the load with `tk` null,
// because segments name takes by index and a dropped take would shift the rest.
void takesFrom(song::Clip& c, const base::Obj& o) {
  c.tk = nullptr;
  const base::Value* tv = o.find("tk");
  const base::Obj* tk = tv ? tv->obj() : nullptr;
  if (!tk) return;
  const base::Value* lv = tk->find("list");
  const base::List* list = lv ? lv->list() : nullptr;
  auto set = std::make_shared<takeSet>();
  if (list) {
    // A damaged file could claim any number of takes; each must name audio that is there, so
    // the count is bounded by the media entries and the snapshot's audio table.
    for (const base::Value& e : *list) {
      const base::Obj* x = e.obj();
      if (!x) return;
      auto t = std::make_shared<takeT>();
      t->a0 = numOr(x->find("a0"), 0);
      t->a1 = numOr(x->find("a1"), 0);
      t->at = std::max(0.0, numOr(x->find("at"), 0));
      bool got = false;
      // Audio still in the store is shared without decoding; the file entry is tried only when the
      // key finds no buffer.
      if (const base::Value* a = x->find("aid"); a && a->str()) {
        auto hit = song::audStore.find(*a->str());
        if (hit != song::audStore.end() && hit->second.buf) {
          t->b = hit->second.buf;
          t->peaks = hit->second.peaks;
          t->aid = *a->str();
          got = true;
        }
      }
      if (!got) {
        const base::Value* f = x->find("file");
        if (!f || !f->str()) return;
        auto hit = song::entries.find(*f->str());
        if (hit == song::entries.end() || !hit->second || hit->second->empty() || !song::ac) return;
        wa::BufferP b;
        std::string err = media::decodeAudioData(*song::ac, *hit->second, b);
        if (!err.empty() || !b || b->Length() == 0) return;
        t->b = b;
        t->peaks = song::peaksOf(*b);
      }
      set->list.push_back(t);
    }
  }
  if (set->list.empty()) return;
  if (const base::Value* cv = tk->find("comp"); cv && cv->list()) {
    for (const base::Value& e : *cv->list()) {
      const base::List* g = e.list();
      // Unlike a bad take, a bad segment is just skipped, as nothing refers to it by index.
      if (!g || g->size() != 3) continue;
      double k = numOr(&(*g)[0], 0), a = numOr(&(*g)[1], 0), b = numOr(&(*g)[2], 0);
      k = std::trunc(k);
      // The range is checked while `k` is still a double, so a huge number never reaches the cast
      // to int.
      if (!(k >= 0 && k < double(set->list.size())) || !(a < b)) continue;
      set->comp.push_back(std::make_shared<compSeg>(compSeg{int(k), a, b}));
    }
  }
  c.tk = set;
}

namespace {

// Maps a clip position in beats to seconds on the takes' time line; the editor's mapping may have
// no answer. Without it, beat 4 at 120 bpm is 2 s.
std::optional<double> srcOf(const takeGeom& g, double q) {
  if (g.srcAt) return g.srcAt(q);
  // Without the editor's warp the time line runs at the song tempo from the clip start, as the
  // recording laid it down.
  return q * 60 / song::safeBpm();
}

const std::string& pal(int i) { return ui::pal[size_t(i)]; }

}  // namespace

double audSec(const song::Clip& c, double q, const takeGeom& g) {
  auto [s0, s1] = g.span.value_or(std::pair<double, double>{0, c.q});
  // The position stays just short of the span's end. The inner max keeps the clamp's bounds in
  // order when the span is empty.
  q = std::clamp(q, s0, std::max(s0, s1 - 1e-6));
  return srcOf(g, q).value_or(0);
}

// Lanes are 40 high and repeat every 48, starting 16 below `g.y`. With `g.y` at 100, lane 0 covers
// 116 to 156 and lane 1 begins at 164; the gap between them gives -1.
int takeLaneAt(const song::Clip& clip, const takeGeom& g, double y) {
  for (int i = 0; i < takeCount(clip); i++) {
    double top = g.y + 16 + 48.0 * i;
    if (y >= top && y < top + 40) return i;
  }
  return -1;
}

void audTakesDraw(ui::Ctx& c, const song::Clip& clip, const takeGeom& g, const compDrag* drag) {
  if (!clip.tk) return;
  const double W = std::floor(clip.q * 4 * g.pps);
  const takeSet& s = *clip.tk;
  for (size_t i = 0; i < s.list.size(); i++) {
    const takeT* t = s.list[i].get();
    if (!t) continue;
    // The same lane layout as in takeLaneAt, so the two must change together.
    const double y = g.y + 16 + 48.0 * double(i);
    c.FillStyle = pal(8);
    c.FillRect(64, y - 4, W, 1);
    const double m = y + 20;
    bool used = false;
    for (const auto& seg : s.comp)
      if (seg && seg->k == int(i)) used = true;
    ui::kitText(c, "take " + std::to_string(i + 1), used ? pal(6) : pal(5), 8, m + 4);
    if (!t->b || t->peaks.empty()) continue;
    const double dur = t->b->Length() / t->b->SampleRate;
    for (int x = 0; x < int(W); x++) {
      auto sx = srcOf(g, clip.q * x / W);
      if (!sx || *sx < t->a0 || *sx >= t->a1 || !(dur > 0)) continue;
      // The buffer starts at `at`, not at 0: with `at` 1 and a duration of 4, second 2 lies at
      // 0.25, which is peak 250 of 1000.
      const double f = (*sx - t->at) / dur;
      const size_t n = t->peaks.size();
      const double p = t->peaks[size_t(std::clamp<long>(long(std::trunc(f * double(n))), 0, long(n) - 1))];
      // The part of the take the comp plays shows the take's own colours.
      c.FillStyle = compAt(s, *sx) != int(i) ? pal(9) : hooks.waveColor ? hooks.waveColor(t->b, pal(6), f) : pal(6);
      c.FillRect(64 + x, std::floor(0.5 + m - 18 * p), 1, std::max(1.0, 36 * p));
    }
    // The outline needs the same 3 pixels of travel as audCompUp, so it shows only when letting go
    // would pick a span and not the whole take.
    if (drag && drag->k == int(i) && std::fabs(drag->x1 - drag->x0) >= 3) {
      double a = std::min(drag->x0, drag->x1), b = std::max(drag->x0, drag->x1);
      c.FillStyle = pal(6);
      c.FillRect(a, y - 2, b - a, 1);
      c.FillRect(a, y + 41, b - a, 1);
      c.FillRect(a, y - 2, 1, 44);
      c.FillRect(b - 1, y - 2, 1, 44);
    }
  }
}

// Ends a drag on a take lane: under 3 pixels counts as a click and picks all of the take, anything
// longer picks the dragged span.
void audCompUp(song::Clip& clip, const compDrag& d, const takeGeom& g) {
  if (!clip.tk || d.k < 0 || size_t(d.k) >= clip.tk->list.size() || !clip.tk->list[size_t(d.k)]) return;
  const takeT& t = *clip.tk->list[size_t(d.k)];
  if (std::fabs(d.x1 - d.x0) < 3) {
    compSet(*clip.tk, d.k, t.a0, t.a1);
  } else {
    // Undoes the drawing's scale, where the lanes start at 64. With `pps` at 20, x 144 is beat 1.
    auto sec = [&](double x) { return audSec(clip, (x - 64) / (g.pps * 4), g); };
    double a = sec(d.x0), b = sec(d.x1);
    // A drag to the left gives its ends in reverse, so they are ordered here.
    compSet(*clip.tk, d.k, std::min(a, b), std::max(a, b));
  }
  compRender(clip);
  if (hooks.audTouch) hooks.audTouch(clip);
}

}  // namespace record
