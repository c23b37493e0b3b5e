// Standard MIDI File export: the arrangement or one clip into a file in Downloads.
#include "base/platform.h"
#include "base/toast.h"
#include "devices/contract.h"
#include "midi/smf.h"
#include "song/bars.h"
#include "song/project.h"

namespace midi {

namespace {

// Gathers what song channels sound into export tracks and sends them to one save step. Both
// commands start a track from the channel's name and pad settings, let `smfAdd` append notes and
// expression, then call `smfSave`, which adds the song's tempo and signature.
smfOut outOf(const song::Track& t) {
  smfOut o;
  o.name = t.name;
  o.drums = t.grid;
  // `smfFile` shifts drum keys by `lo - 36`: with `lo` 48, key 50 is written as 38.
  o.lo = t.grid && t.inst && t.inst->notes ? t.inst->notes->lo : 0;
  return o;
}

std::string baseOf(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

}  // namespace

void smfSave(const std::string& base, const std::vector<smfOut>& tracks) {
  bool any = false;
  for (const smfOut& t : tracks) any = any || !t.notes.empty();
  // Expression alone does not count, as `smfFile` skips tracks without notes.
  if (!any) return base::notice("there are no notes to export");
  smfHead h;
  h.name = song::projectName;
  h.bpm = song::bpm;
  h.num = song::songNum;
  h.den = song::songDen;
  std::string path = base::downloadFile(smfFileName(base) + ".mid", smfFile(tracks, h));
  if (path.empty()) return base::notice("the midi file could not be saved");
  base::notice("saved " + baseOf(path) + " in downloads");
}

void exportMidiSong() {
  std::vector<smfOut> out;
  for (size_t i = 0; i < song::tracks.size(); i++) {
    const song::Track& t = *song::tracks[i];
    if (t.audio) continue;
    smfOut o = outOf(t);
    if (i < song::places.size())
      for (const song::PlacementP& p : song::places[i]) {
        if (!p) continue;
        song::ClipP c = song::slotClip(t, p->slot);
        // A null or audio clip adds nothing. With a 4-quarter clip, offset 1 and length 6, a note
        // at clip position 0 sounds once, 3 quarters into the block.
        smfAdd(o, c.get(), song::barQ(p->bar) + p->in, p->off, song::plen(int(i), *p));
      }
    out.push_back(std::move(o));
  }
  smfSave(song::fileBase(), out);
}

void exportMidiClip(int ch, int slot) {
  if (ch < 0 || size_t(ch) >= song::tracks.size()) return;
  const song::Track& t = *song::tracks[size_t(ch)];
  song::ClipP c = song::slotClip(t, slot);
  if (!c || c->isAudio) return;
  smfOut o = outOf(t);
  // Length `q` from position 0 gives exactly one pass, starting at the file's beginning.
  smfAdd(o, c.get(), 0, 0, c->q);
  smfSave(song::fileBase() + " " + c->name, {o});
}

}  // namespace midi
