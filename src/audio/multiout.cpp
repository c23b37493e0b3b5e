// Multi-output channels: an instrument's voices on channels of their own.
#include <cmath>
#include <map>

#include "audio/mixer.h"
#include "base/toast.h"
#include "song/project.h"
#include "ui/kit.h"

namespace audio {

namespace {

// The voice node connected to each multi-output channel's `in`, and the last mask handed to each
// instrument. Channels and instruments are held weakly: a deleted one is noticed and cut loose.
struct conn {
  // Weak, so an entry does not keep a deleted track alive; outSync sees it expired and drops the
  // entry.
  std::weak_ptr<song::Track> t;
  // Kept beside the node because Disconnect needs the same input that was connected, even after
  // the track has been given another one.
  wa::GainP in;
  wa::NodeP node;
};
std::map<const song::Track*, conn> conns;
struct sent {
  std::weak_ptr<devices::Inst> inst;
  // One bit per voice: channels for voices 0 and 3 give 1 | 8 = 9.
  uint32_t mask = 0;
};
std::map<const devices::Inst*, sent> masks;

// Ids of 0 or less match nothing. The pointer is borrowed from song::tracks, so it must not
// outlive the track's place there.
song::Track* byId(int64_t id) {
  if (id <= 0) return nullptr;
  for (auto& t : song::tracks)
    if (t && t->id == id) return t.get();
  return nullptr;
}

bool hasMulti(const song::Track& t) { return t.inst && t.inst->multi; }

}  // namespace

// Cuts the connections and forgets the masks without calling sep, so the next outSync connects
// afresh and sends each nonzero mask again.
void outReset() {
  for (auto& [t, c] : conns)
    if (c.node && c.in) c.node->Disconnect(c.in);
  conns.clear();
  masks.clear();
}

// Switching on inserts one "out" channel per voice name, tied to the source by id; switching off
// removes them through dropOuts. The audio connections are left to outSync.
void multiSet(song::Track& t, bool on) {
  int i = song::indexOf(&t);
  if (i < 0 || !hasMulti(t)) return;
  bool has = false;
  if (t.id > 0)
    for (auto& x : song::tracks)
      if (x && x->dev == "out" && x->outSrc == t.id) has = true;
  // One remaining channel counts as on, so switching on again does not bring back single channels
  // that were deleted.
  if (has == on) return;
  if (t.frozen || t.freezing) {
    base::notice("unfreeze the channel first");
    return;
  }
  if (!on) {
    dropOuts(t);
    // The index is looked up again because the deletions may have moved the track.
    if (mixHooks.selectTrack) mixHooks.selectTrack(song::indexOf(&t));
    return;
  }
  auto names = t.inst->multi->names;
  int64_t id = song::ensureId(t);
  for (size_t j = 0; j < names.size(); j++) {
    auto c = std::make_shared<song::Track>();
    c->name = song::freeName(t.name + " " + names[j]);
    c->dev = "out";
    c->outSrc = id;
    c->outV = int(j);
    c->color = t.color;
    c->grp = t.grp;
    // Voices land in order right after the source: with it at index 2, voices 0, 1 and 2 go to 3,
    // 4 and 5.
    if (mixHooks.insertTrack) mixHooks.insertTrack(song::indexOf(&t) + 1 + int(j), c);
  }
  song::chanSel.clear();
  int ti = song::indexOf(&t);
  song::selTrack = ti;
  song::selSlot = -1;
  // Selects the first filled slot, or leaves -1 when all are empty.
  for (size_t r = 0; r < t.slots.size(); r++)
    if (t.slots[r]) {
      song::selSlot = int(r);
      break;
    }
  if (mixHooks.selectTrack) mixHooks.selectTrack(ti);
  song::focusChannel(ti);
}

void dropOuts(song::Track& t) {
  if (t.id <= 0) return;
  // Gathered before anything is deleted, since deleting changes the list being walked. Each index
  // is then looked up just before its own deletion.
  std::vector<std::weak_ptr<song::Track>> outs;
  for (auto& x : song::tracks)
    if (x && x->dev == "out" && x->outSrc == t.id) outs.push_back(x);
  for (auto& w : outs) {
    auto x = w.lock();
    int i = x ? song::indexOf(x.get()) : -1;
    if (i >= 0 && song::tracks.size() > 1 && mixHooks.deleteChannel) mixHooks.deleteChannel(i);
  }
}

// Brings connections and masks in line with the current tracks; a repeat call with nothing changed
// connects nothing and sends no mask. It works in order: connect each out channel, cut stale
// entries, send changed masks, then release instruments no track holds.
void outSync() {
  std::map<const song::Track*, bool> seen;
  std::map<const devices::Inst*, uint32_t> want;
  for (auto& cp : song::tracks) {
    if (!cp || cp->dev != "out" || !cp->in) continue;
    song::Track& c = *cp;
    seen[&c] = true;
    song::Track* src = byId(c.outSrc);
    wa::NodeP node;
    // With a frozen or missing source, or a voice out of range, node stays null: the channel is
    // disconnected below and adds no bit to the mask.
    if (src && hasMulti(*src) && !src->frozen && !src->freezing && c.outV >= 0 &&
        size_t(c.outV) < src->inst->multi->names.size() && src->inst->multi->node) {
      node = src->inst->multi->node(c.outV);
      uint32_t& m = want[src->inst.get()];
      // Shifting a 32-bit value by 32 or more is undefined, so voices from 32 up set no bit,
      // though their node is still connected.
      if (c.outV < 32) m |= uint32_t(1) << c.outV;
    }
    auto it = conns.find(&c);
    wa::NodeP old = it == conns.end() ? nullptr : it->second.node;
    // The input is compared too: a channel with a new input needs reconnecting even when its voice
    // node is the same.
    if (node == old && (it == conns.end() || it->second.in == c.in)) continue;
    if (old && it->second.in) old->Disconnect(it->second.in);
    if (node) {
      node->Connect(c.in);
      conns[&c] = conn{cp, c.in, node};
    } else if (it != conns.end()) {
      conns.erase(it);
    }
  }
  for (auto it = conns.begin(); it != conns.end();) {
    // Also catches channels the loop above skipped, such as one that has lost its input.
    bool gone = !seen.count(it->first) || it->second.t.expired();
    if (gone) {
      if (it->second.node && it->second.in) it->second.node->Disconnect(it->second.in);
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
  std::map<const devices::Inst*, bool> given;
  for (auto& t : song::tracks) {
    if (!t || !hasMulti(*t)) continue;
    const devices::Inst* k = t->inst.get();
    // Tracks that share an instrument share one mask, so it is handled once.
    if (given.count(k)) continue;
    given[k] = true;
    uint32_t m = want.count(k) ? want[k] : 0;
    auto it = masks.find(k);
    uint32_t was = it == masks.end() ? 0 : it->second.mask;
    bool known = it != masks.end();
    if (!known || m != was) {
      // An instrument met for the first time with no out channels is only recorded; sep is not
      // called for it.
      if (known || m != 0)
        if (t->inst->multi->sep) t->inst->multi->sep(m);
      masks[k] = sent{t->inst, m};
    }
  }
  for (auto it = masks.begin(); it != masks.end();) {
    if (given.count(it->first)) {
      ++it;
      continue;
    }
    // No track holds this instrument now, but something else may still keep it alive, so its
    // voices are put back to mask 0.
    if (it->second.mask != 0)
      if (auto in = it->second.inst.lock(); in && in->multi && in->multi->sep) in->multi->sep(0);
    it = masks.erase(it);
  }
}

void outLoad(song::Track& t, const base::Obj& r) { song::outRead(t, r); }

// Falls back to plain "out" when the source, the voice or its name cannot be found.
std::string outLabel(const song::Track& t) {
  if (t.dev == "out" && t.outSrc > 0)
    if (song::Track* s = byId(t.outSrc); s && hasMulti(*s) && t.outV >= 0 &&
                                         size_t(t.outV) < s->inst->multi->names.size() &&
                                         !s->inst->multi->names[size_t(t.outV)].empty())
      return "out " + s->inst->multi->names[size_t(t.outV)];
  return "out";
}

namespace {

// Looks up the source and voice on each paint, so a renamed or deleted source shows at the next
// one.
void paintOut(const std::weak_ptr<song::Track>& wt, ui::Ctx& c, double w, double h) {
  auto t = wt.lock();
  song::Track* s = t ? byId(t->outSrc) : nullptr;
  std::string voice;
  if (s && hasMulti(*s) && t->outV >= 0 && size_t(t->outV) < s->inst->multi->names.size())
    voice = s->inst->multi->names[size_t(t->outV)];
  if (!voice.empty()) {
    ui::kitText(c, voice, ui::cWhite(), 16, 28);
    ui::kitText(c, "from " + s->name, ui::cLine(), 16, 48);
    ui::kitText(c, "this voice plays here and not in the main output of " + s->name, ui::cMute(), 16, h - 20);
    if (s->frozen || s->freezing) ui::kitText(c, "frozen", ui::cA1(), w - 16, 28, "right");
  } else {
    ui::kitText(c, "the source channel is gone. this channel gets no sound", ui::cLine(), w / 2, h / 2, "center");
  }
}

}  // namespace

devices::DeviceP mkOutDev(song::Track& t) {
  // The paint closure holds the track weakly and so does not extend its life.
  std::weak_ptr<song::Track> wt = t.weak_from_this();
  auto dv = std::make_shared<devices::Device>();
  dv->h = 300;
  dv->inst = channelPanel(t, "out", "out", [wt](ui::Ctx& c, double w, double h) { paintOut(wt, c, w, h); });
  song::frameOf(dv);
  return dv;
}

}  // namespace audio
