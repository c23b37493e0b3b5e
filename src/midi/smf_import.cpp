// Standard MIDI File import: parts into note clips, their expression into clip automation, and
// the clips into a free slot or new channels.
#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "base/jobs.h"
#include "base/platform.h"
#include "base/toast.h"
#include "devices/contract.h"
#include "midi/smf.h"
#include "song/channels.h"
#include "song/hooks.h"

namespace midi {

namespace {

double round4(double x) { return std::floor(x * 10000 + 0.5) / 10000; }

// The channel strip's index among the channel's devices, -1 without one.
int stripIndex(song::Track& t) {
  if (!t.masterDev) return -1;
  const auto& ds = song::devsOf(t);
  for (size_t i = 0; i < ds.size(); i++)
    if (ds[i] == t.masterDev) return int(i);
  return -1;
}

// The first empty slot of the channel, -1 when every slot is taken.
int freeSlot(const song::Track& t) {
  size_t n = std::max(t.slots.size(), size_t(std::max(0, song::gridRows)));
  for (size_t i = 0; i < n; i++)
    if (i >= t.slots.size() || !t.slots[i]) return int(i);
  return -1;
}

}  // namespace

song::ClipP smfClip(const std::string& name, const std::optional<smfPads>& target, const smfPart& p) {
  const double qpb = 4.0 * song::songNum / std::max(1, song::songDen);
  const double cap = song::Bars * qpb;
  auto c = std::make_shared<song::Clip>();
  double e = 0;
  for (const smfNote& n : p.notes) {
    if (!(n.t < cap)) continue;
    double key = n.n;
    if (target) {
      int k = int(n.n);
      int pad = p.drums ? smfDrumPad(k) : -1;
      key = pad >= 0 ? target->lo + pad : k - 36 + target->lo;
      if (key < target->lo || key > target->hi) continue;
    }
    song::Note o;
    o.t = round4(n.t);
    o.d = round4(std::min(n.d, cap - n.t));
    o.n = key;
    o.v = std::clamp(n.v, 0.01, 1.0);
    e = std::max(e, o.t + o.d);
    c->notes.push_back(o);
  }
  if (c->notes.empty()) return nullptr;
  c->q = std::max(1.0, std::ceil(e / qpb - 0.000001)) * qpb;
  c->name = name;
  return c;
}

void smfLanes(song::Clip& c, song::Track& t, const smfPart& p) {
  int di = stripIndex(t);
  // A channel whose instrument is not part of this build has the strip where the instrument will
  // be once it is: lanes written now would belong to the wrong device then.
  bool missing = !t.dev.empty() && !t.instDev;
  if (di < 0 || t.grid || missing) return;
  for (size_t l = 0; l < p.ex.size(); l++) {
    const smfLane& lane = smfLanes4[l];
    std::vector<song::AutoPt> pts;
    for (const song::AutoPt& x : p.ex[l]) {
      if (!(x.t < c.q)) continue;
      double t1 = std::floor(x.t * 1024 + 0.5) / 1024;
      if (!pts.empty() && t1 - pts.back().t < 1.0 / 256) {
        pts.back().v = x.v;
      } else {
        pts.push_back({t1, x.v, lane.hold});
      }
    }
    if (pts.empty()) continue;
    if (pts.front().t > 0) pts.insert(pts.begin(), song::AutoPt{0, lane.rest, lane.hold});
    auto it = std::find_if(c.autos.begin(), c.autos.end(),
                           [&](const song::ClipAuto& a) { return a.d == di && a.k == lane.key; });
    if (it == c.autos.end()) {
      song::ClipAuto a;
      a.d = di;
      a.k = lane.key;
      c.autos.push_back(a);
      it = c.autos.end() - 1;
    }
    it->pts = std::move(pts);
  }
}

void importMidiData(const std::string& name, std::string_view bytes) {
  uint64_t left = 0;
  std::vector<smfPart> parts = parseSMF(bytes, &left);
  importMidiParts(name, std::move(parts), left);
}

void importMidiParts(const std::string& name, std::vector<smfPart> parts, uint64_t left) {
  const std::string none = "no notes found in that midi file";
  // Said after what was added: the file held more than was read.
  const std::string cut =
      left ? ". " + std::to_string(left) + " notes and values past the first " + std::to_string(smfMaxEvents) + " were left out"
           : "";
  if (parts.empty()) return base::notice(none);

  auto& tracks = song::tracks;
  if (parts.size() == 1 && song::selTrack >= 0 && size_t(song::selTrack) < tracks.size()) {
    song::Track& t = *tracks[size_t(song::selTrack)];
    int slot = freeSlot(t);
    if (!t.audio && t.ret.empty() && !t.frozen && !t.freezing && slot >= 0) {
      std::optional<smfPads> target;
      if (t.grid && t.inst && t.inst->notes) target = smfPads{t.inst->notes->lo, t.inst->notes->hi};
      // A part whose notes all miss the selected channel's pads gets a channel of its own below.
      if (song::ClipP c = smfClip(clipName(parts[0].name, name), target, parts[0])) {
        song::sortNotes(c->notes);
        if (size_t(slot) >= t.slots.size()) t.slots.resize(size_t(slot) + 1);
        t.slots[size_t(slot)] = c;
        smfLanes(*c, t, parts[0]);
        song::selSlot = slot;
        base::changeMark = true;
        if (song::hooks.setView) song::hooks.setView(song::View::clip);
        return base::notice("midi file added to " + t.name + cut);
      }
    }
  }

  const int sel = std::clamp(song::selTrack, -1, int(tracks.size()) - 1);
  int added = 0;
  for (size_t i = 0; i < parts.size() && i < 16; i++) {
    const smfPart& p = parts[i];
    auto t = std::make_shared<song::Track>();
    song::ClipP c;
    if (p.drums) {
      t->dev = "di-8";
      t->name = song::freeName("drums");
      c = smfClip(clipName(p.name, name), smfPads{0, 7}, p);
    } else {
      t->name = song::freeName(clipName(p.name, name + " " + std::to_string(i + 1)));
      c = smfClip(clipName(p.name, name), std::nullopt, p);
    }
    if (!c) continue;
    song::sortNotes(c->notes);
    t->slots = {c};
    song::insertTrack(t, sel + 1 + added, {});
    added++;
    smfLanes(*c, *t, p);
  }
  if (added == 0) return base::notice(none);
  base::changeMark = true;
  base::notice(std::to_string(added) + " channels added from the midi file" + cut);
}

void importMidi() {
  base::openFileDialog(
      "midi",
      [](std::string name, std::string bytes) {
        // The name without its extension names the clips and channels.
        if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
        // Reading the file runs beside the main loop: a large one takes a while and the window
        // stays live meanwhile.
        std::thread([name = std::move(name), bytes = std::move(bytes)] {
          auto left = std::make_shared<uint64_t>(0);
          auto parts = std::make_shared<std::vector<smfPart>>(parseSMF(bytes, left.get()));
          base::postMain([name, parts, left] { importMidiParts(name, std::move(*parts), *left); });
        }).detach();
      },
      smfMaxBytes);
}

}  // namespace midi
