// Joining blocks of one channel into one new clip: notes and clip automation for note channels,
// rendered audio for audio channels.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "base/jobs.h"
#include "base/toast.h"
#include "devices/devices.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"

namespace song {

// Replaces several blocks of one channel with a single block that plays one newly built clip.
// arrJoin takes the blocks from joinSet, sorts them, measures their span in quarters and hands it
// to joinClip, which lets joinNotes copy events or joinAudio render samples, depending on the
// channel. Slots, rows and selection change only after the clip exists, so a failed join leaves
// them as they were.
size_t joinMaxBytes = size_t(1) << 30;

namespace {

const char* const notReady = "the audio is still being prepared. try again in a moment";
const char* const tooLong = "the joined audio is too long to hold in memory. join fewer or shorter blocks";

double round4(double x) { return std::floor(x * 10000 + 0.5) / 10000; }

// A clip shorter than a 64th repeats so often in a block that walking its repetitions would hang.
constexpr double minRep = 1.0 / 64;

ClipP clipAt(int i, const Placement& p) {
  if (i < 0 || i >= int(tracks.size())) return nullptr;
  return slotClip(*tracks[size_t(i)], p.slot);
}

// The joined clip's lane key of a clip lane: device code, parameter key, "|", device index.
std::string laneKey(int i, const ClipAuto& a) {
  std::string code;
  if (a.d >= 0 && i >= 0 && i < int(tracks.size())) {
    const auto& ds = devsOf(*tracks[size_t(i)]);
    if (a.d < int(ds.size()) && ds[size_t(a.d)]) code = ds[size_t(a.d)]->code;
  }
  return code + a.k + "|" + std::to_string(a.d);
}

// Unrolls the looping of each block: every repetition of its clip is copied out at its own time,
// shifted so that song quarter a becomes 0.
void joinNotes(int i, const std::vector<PlacementP>& blocks, Clip& out, double a) {
  std::vector<std::string> keys;
  for (auto& p : blocks) {
    ClipP c = clipAt(i, *p);
    // Written as a negated comparison so that a length that is not a number is skipped too.
    if (!c || !(c->q >= minRep) || !std::isfinite(c->q)) continue;
    const double q = c->q, s = posQ(*p), L = plen(i, *p);
    // The second fmod lifts a negative offset into the clip: -1 in a clip of 4 quarters becomes 3.
    double o = std::isfinite(p->off) ? std::fmod(std::fmod(p->off, q) + q, q) : 0;
    if (o >= q) o = 0;
    // f is where a repetition starts, counted from the block start. With offset 1, clip length 4
    // and block length 6 it takes -1 and 3, so a note at 0 is cut from the first pass and sounds
    // at 3.
    for (double f = -o; f < L - 1e-9; f += q) {
      for (const Note& n : c->notes) {
        // Only the start of a note decides; its length is copied even when it reaches past the
        // block end.
        if (!(n.t < q - 1e-9) || !(n.t + f >= -1e-9 && n.t + f < L - 1e-9)) continue;
        Note x = n;
        x.t = round4(n.t + f + s - a);
        out.notes.push_back(x);
      }
      for (const ClipAuto& ca : c->autos) {
        std::string k = laneKey(i, ca);
        // keys and out.autos grow in step, so one index serves both. That needs out to arrive
        // without lanes, as joinClip's new clip does.
        size_t li = std::find(keys.begin(), keys.end(), k) - keys.begin();
        if (li == keys.size()) {
          keys.push_back(k);
          ClipAuto lane;
          lane.d = ca.d;
          lane.k = ca.k;
          lane.dev = ca.dev;
          out.autos.push_back(lane);
        }
        for (const AutoPt& pt : ca.pts) {
          if (!(pt.t + f >= -1e-9 && pt.t + f < L - 1e-9)) continue;
          out.autos[li].pts.push_back({round4(pt.t + f + s - a), pt.v, false});
        }
      }
    }
  }
  // valAt finds its place by a partition search, which needs the points in time order.
  for (auto& l : out.autos)
    sortPts(l.pts);
  sortNotes(out.notes);
}

// A zeroed buffer, or null when it is over the budget or the allocation fails.
wa::BufferP zeroed(int chans, int64_t n, double rate) {
  // The product is taken in double so that it cannot overflow. At the default budget a stereo
  // buffer may hold 134217728 frames, about 46 minutes at 48 kHz.
  if (n <= 0 || n > INT_MAX || double(n) * chans * sizeof(float) > double(joinMaxBytes)) return nullptr;
  try {
    return wa::CreateBuffer(chans, int(n), rate);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

}  // namespace

// Returns an empty text on success, else the notice to show. The caller must have set out.q, which
// fixes the buffer length. The first pass checks that each clip is ready and gathers channels and
// flags; the second mixes.
std::string joinAudio(int i, const std::vector<PlacementP>& blocks, Clip& out, double a) {
  if (!ac || !hooks.aPlanOf) return notReady;
  const double R = ac->SampleRate, spb = 60 / safeBpm();
  // At 120 bpm and 48 kHz, 8 quarters give 0.5 * 8 * 48000 = 192000 frames.
  const double nf = std::round(spb * out.q * R);
  if (!(nf > 0)) return notReady;
  int chans = 1;
  bool fit = false, st = false;
  for (auto& p : blocks) {
    ClipP c = clipAt(i, *p);
    if (!c || !c->audio) continue;
    const bool warped = c->a && c->a->warp.size() > 1;
    if (warped) {
      // Without a warpReady hook a warped clip counts as not ready, while a missing stretchReady
      // hook lets the others through.
      if (!hooks.warpReady || !hooks.warpReady(*c)) {
        if (hooks.warpWarm) hooks.warpWarm(*c);
        return notReady;
      }
    } else if (hooks.stretchReady && !hooks.stretchReady(*c)) {
      return notReady;
    }
    chans = std::max(chans, c->audio->NumberOfChannels());
    if (c->a) {
      fit = fit || c->a->fit || warped;
      st = st || c->a->st || warped;
    }
  }
  chans = std::min(chans, 2);
  // Must come before the cast: converting a double outside the int64_t range is undefined.
  if (!(nf < 1e15)) return tooLong;
  const int64_t N = int64_t(nf);
  wa::BufferP buf = zeroed(chans, N, R);
  if (!buf) return tooLong;

  for (auto& p : blocks) {
    ClipP c = clipAt(i, *p);
    if (!c || !c->audio || !(c->q > 0) || !std::isfinite(c->q)) continue;
    aPlanT plan;
    // A block skipped here leaves silence, since the buffer starts zeroed.
    if (!hooks.aPlanOf(*c, plan) || !plan.src || plan.src->NumberOfChannels() < 1) continue;
    const auto& src = plan.src->Ch;
    const int64_t srcLen = plan.src->Length();
    const int srcCh = int(src.size());
    const double q = c->q, d = posQ(*p) - a, L = plen(i, *p);
    const double hi = std::min(plan.e, q), off = std::isfinite(p->off) ? p->off : 0;
    const int64_t j0 = std::max<int64_t>(0, std::llround(d * spb * R));
    const int64_t j1 = std::min<int64_t>(N, std::llround((d + L) * spb * R));
    for (int64_t j = j0; j < j1; j++) {
      // The position inside the clip, in quarters. With d = 2, offset 1 and clip length 4, a frame
      // 4 quarters into the joined clip gives 1 + 4 - 2 = 3.
      double l = std::fmod(off + double(j) / R / spb - d, q);
      if (l < 0) l += q;
      if (l < plan.m || l >= hi) continue;
      const double g = hooks.fadeGain ? hooks.fadeGain(*c, l, plan.m, plan.e) : 1.0;
      // The fractional source frame: with t0 and m at 0, sspb 0.5 and rate 44100, l = 3 gives
      // 66150.
      const double x = (plan.t0 + plan.sspb * (l - plan.m)) * plan.rate;
      if (!(x >= 0)) continue;
      const int64_t idx = int64_t(x);
      // The interpolation below also reads the frame after idx.
      if (idx + 1 >= srcLen) continue;
      const double fr = x - double(idx);
      for (int k = 0; k < chans; k++) {
        // A mono source feeds both output channels.
        const auto& s = src[size_t(std::min(k, srcCh - 1))];
        const double v = s[size_t(idx)] + (double(s[size_t(idx) + 1]) - s[size_t(idx)]) * fr;
        // Adds rather than assigns, so overlapping blocks are mixed.
        buf->Ch[size_t(k)][size_t(j)] += float(g) * float(v);
      }
    }
  }
  out.isAudio = true;
  out.audio = buf;
  out.peaks = peaksOf(*buf);
  if (fit || st) {
    if (!out.a) out.a = std::make_shared<AudioEdit>();
    out.a->fit = fit;
    out.a->st = st;
  }
  return "";
}

std::pair<ClipP, std::string> joinClip(int i, const std::vector<PlacementP>& blocks, double a, double b) {
  ClipP tpl;
  for (auto& p : blocks)
    if ((tpl = clipAt(i, *p))) break;
  if (!tpl) return {nullptr, "the blocks have no clip"};
  auto c = std::make_shared<Clip>();
  c->name = tpl->name + " joined";
  c->q = round4(b - a);
  c->edo = tpl->edo;
  c->color = tpl->color;
  c->gv = tpl->gv;
  // Indexing is in range here because clipAt returned a clip for this channel.
  if (tracks[size_t(i)]->audio) {
    std::string err = joinAudio(i, blocks, *c, a);
    if (!err.empty()) return {nullptr, err};
  } else {
    joinNotes(i, blocks, *c, a);
  }
  return {c, ""};
}

// Two sources, in this order: the blocks touching the loop's bars, then the selected block with
// the next one after it. An empty set means there is nothing to join, and then the channel index
// may be out of range.
std::pair<int, std::vector<PlacementP>> joinSet() {
  const int ch = selPlace.p ? selPlace.ti : selTrack;
  if (ch < 0 || ch >= int(tracks.size()) || ch >= int(places.size())) return {ch, {}};
  const int lo = std::clamp(std::min(loopA, loopB), 0, Bars - 1);
  const int hi = std::clamp(std::max(loopA, loopB), 0, Bars - 1);
  const double s = barQ(lo), e = barQ(hi + 1);
  const Row& r = places[size_t(ch)];
  std::vector<PlacementP> cand;
  for (auto& p : r) {
    if (!p) continue;
    const double ps = posQ(*p), pe = ps + plen(ch, *p);
    if (pe > s + Eps && ps < e - Eps) cand.push_back(p);
  }
  const PlacementP& sel = selPlace.p;
  // A selected block outside the loop's set overrules the loop.
  if (cand.size() >= 2 && (!sel || std::find(cand.begin(), cand.end(), sel) != cand.end())) return {ch, cand};
  if (sel && std::find(r.begin(), r.end(), sel) != r.end()) {
    const double se = posQ(*sel) + plen(ch, *sel);
    PlacementP next;
    for (auto& p : r)
      if (p && p != sel && posQ(*p) >= se - Eps && (!next || posQ(*p) < posQ(*next))) next = p;
    // A gap between the two is allowed; it becomes silence inside the joined clip.
    if (next) return {ch, {sel, next}};
  }
  return {ch, {}};
}

void arrJoin() {
  // Not a structured binding: the lambda below captures the set, which clang 14 refuses for one.
  auto joined = joinSet();
  const int i = joined.first;
  std::vector<PlacementP>& set = joined.second;
  // Has to precede the use of tracks below, because of that unchecked index.
  if (set.size() < 2) {
    base::notice("select a block with another after it, or set the loop over the blocks to join");
    return;
  }
  Track& t = *tracks[size_t(i)];
  if (t.frozen || t.freezing) {
    base::notice("unfreeze the channel to join blocks");
    return;
  }
  // Rows are not kept in time order: trimPlaces appends the block it inserts.
  std::stable_sort(set.begin(), set.end(), [](const PlacementP& x, const PlacementP& y) { return posQ(*x) < posQ(*y); });
  const double a = posQ(*set.front());
  double b = a;
  // The last block to start need not end last: blocks at 0 to 8 and 4 to 6 end at 8.
  for (auto& p : set) b = std::max(b, posQ(*p) + plen(i, *p));
  auto [clip, err] = joinClip(i, set, a, b);
  if (!clip) {
    base::notice(err);
    return;
  }
  int row = -1;
  for (size_t k = 0; k < t.slots.size(); k++)
    if (!t.slots[k]) {
      row = int(k);
      break;
    }
  if (row < 0) {
    row = int(t.slots.size());
    t.slots.push_back(nullptr);
  }
  // The slot is filled before insertPlace, because the new block sets no length of its own and
  // plen then reads it from this clip.
  t.slots[size_t(row)] = clip;
  padRows();
  Row& r = places[size_t(i)];
  std::erase_if(r, [&](const PlacementP& p) { return std::find(set.begin(), set.end(), p) != set.end(); });
  auto nb = std::make_shared<Placement>();
  nb->slot = row;
  setPosQ(*nb, a);
  insertPlace(i, nb);
  selPlace = {i, nb};
  selTrack = i;
  selSlot = row;
  base::changeMark = true;
}

}  // namespace song
