// Loading browser entries onto the song: samples into slots or sampling instruments, devices
// onto channels, patches into devices, projects into another window; and the drop target under
// the pointer while an entry is dragged.
#include <algorithm>

#include "audio/mixer.h"
#include "base/jobs.h"
#include "base/platform.h"
#include "base/toast.h"
#include "browse/browse.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "devices/patches.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"

namespace browse {

void spawnProcess(const std::string& p) { base::spawnSelf({p}); }

namespace {

// Any index outside the list gives null, so callers can pass -1 for a drop that hit no channel.
// The pointer is borrowed from song::tracks and must not be kept past a change of that list.
song::Track* trackAt(int i) {
  if (i < 0 || size_t(i) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(i)].get();
}

// Besides answering, this shows the notice, so ask it only where a true result ends the drop. A
// channel still being frozen counts as frozen.
bool frozen(const song::Track& t) {
  if (!t.frozen && !t.freezing) return false;
  base::notice("unfreeze the channel first");
  return true;
}

// Clips in the slots play no part here. bPutSample relies on this test alone, while bPutDev also
// asks noteClips before it turns a channel into an audio one.
bool emptyCh(const song::Track& t) { return t.dev.empty() && t.ret.empty(); }

bool noteClips(const song::Track& t) {
  for (auto& c : t.slots)
    if (c && !c->isAudio) return true;
  return false;
}

std::string fileName(const std::string& path) {
  size_t at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The row a sample goes to when the drop named none: the selected row of the selected channel
// unless it holds a clip, else the first empty row, else a new one at the end.
int chooseRow(const song::Track& t, int ch) {
  // A selected row past the end of the slots counts as free. With slots {clip, empty, clip} and
  // row 0 selected the result is 1; with {clip, clip} it is 2, one past the last.
  if (ch == song::selTrack && song::selSlot >= 0 &&
      (size_t(song::selSlot) >= t.slots.size() || !t.slots[size_t(song::selSlot)]))
    return song::selSlot;
  for (size_t i = 0; i < t.slots.size(); i++)
    if (!t.slots[i]) return int(i);
  return int(t.slots.size());
}

// A folded group's first channel stands for the group's column and takes no drop.
bool counts(int ch) {
  song::Track* t = trackAt(ch);
  if (!t) return false;
  // The first channel of a group is the one whose left neighbour has another group. If channels 2,
  // 3 and 4 share a folded group, 2 is refused and 3 and 4 pass. Testing ch == 0 first keeps the
  // index from going below zero.
  if (t->grp && t->grp->fold && (ch == 0 || song::tracks[size_t(ch - 1)]->grp != t->grp)) return false;
  return true;
}

// The element itself counts as inside. A null root matches nothing, so a hook that returns no pane
// gives false.
bool inside(const ui::El* e, const ui::ElP& root) {
  for (const ui::El* p = e; p; p = p->Parent)
    if (p == root.get()) return true;
  return false;
}

// Without the hook the result is empty and equals no view, so bDropAt skips its branches that
// depend on the view.
std::optional<song::View> curView() {
  return views::hooks.view ? std::optional<song::View>(views::hooks.view()) : std::nullopt;
}

}  // namespace

// Directory and last extension go, ASCII capitals become small, and at most 12 bytes stay: "Big
// Room Kick 01.WAV" gives "big room kic".
std::string bStem(const std::string& path) {
  std::string n = fileName(path);
  size_t dot = n.rfind('.');
  if (dot != std::string::npos) n.resize(dot);
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (n.size() > 12) n.resize(12);
  return n;
}

song::Track* bNewChannel(const std::string& code, int index) {
  std::string name = code == "audio" ? "audio" : "";
  if (name.empty()) {
    auto it = song::nicknames.find(code);
    name = it != song::nicknames.end() ? it->second : code;
  }
  auto t = std::make_shared<song::Track>();
  t->name = song::freeName(name);
  t->dev = code;
  int n = int(song::tracks.size());
  // A negative index or one past the end appends: with 4 channels both -1 and 9 insert at 4. The
  // local shared pointer ends with this function, so the returned raw pointer relies on the song
  // holding the track.
  song::insertTrack(t, index < 0 || index > n ? n : index, {});
  return t.get();
}

// A channel whose instrument accepts samples takes the file as its sound, and slot and bar are
// then ignored. Otherwise the file becomes an audio clip, on a new channel if none was hit. The
// channel is checked now and again in the read callback, which may run much later.
void bPutSample(const std::string& path, int ch, int slot, int bar) {
  song::Track* t = trackAt(ch);
  if (!t) {
    t = bNewChannel("audio", -1);
    ch = song::indexOf(t);
  } else {
    if (frozen(*t)) return;
    if (t->inst && t->inst->setSample) {
      // An uncached file is decoded on another thread, and by then the channel may be deleted or
      // moved. The weak pointer detects the first, and looking the index up again handles the
      // second.
      std::weak_ptr<song::Track> w = t->weak_from_this();
      std::string stem = bStem(path);
      bRead(path, false, [w, stem](const bAudP& a) {
        auto tp = w.lock();
        if (!tp || song::indexOf(tp.get()) < 0 || !tp->inst || !tp->inst->setSample || !a->buf) return;
        const auto& ch = a->buf->Ch;
        devices::Sample s;
        s.name = stem;
        s.rate = a->buf->SampleRate;
        if (ch.size() == 1) {
          s.data = ch[0];
        } else {
          // Several channels are mixed to one by averaging, so the sum can't exceed the loudest
          // input: 0.8 and 0.4 with k = 0.5 give 0.6.
          s.data.assign(ch[0].size(), 0.0f);
          float k = 1.0f / float(ch.size());
          for (auto& c : ch)
            for (size_t i = 0; i < s.data.size() && i < c.size(); i++) s.data[i] += c[i] * k;
        }
        tp->inst->setSample(s);
        song::selectTrack(song::indexOf(tp.get()));
        base::changeMark = true;
      });
      return;
    }
    // An empty channel becomes an audio channel even when it still holds note clips; they stay
    // in their slots beside the audio clip.
    if (!t->audio) {
      if (!emptyCh(*t)) {
        base::notice(t->name + " plays midi clips. drop audio on an empty channel");
        return;
      }
      // The switch comes before the read because the callback drops the clip unless the channel is
      // an audio channel by then.
      song::bSwapSource(*t, "audio");
    }
  }
  // The row is settled before the read starts, so moving the selection while the file decodes
  // doesn't redirect the clip.
  int row = slot >= 0 && size_t(slot) < t->slots.size() ? slot : chooseRow(*t, ch);
  std::weak_ptr<song::Track> w = t->weak_from_this();
  std::string name = fileName(path);
  bRead(path, false, [w, name, row, bar](const bAudP& a) {
    auto tp = w.lock();
    int ti = tp ? song::indexOf(tp.get()) : -1;
    if (ti < 0 || !tp->audio) return;
    song::putAudio(name, a->raw, bBuf(a), ti, row);
    // Only a drop that named a bar also places the clip in the arrangement. If a placement
    // results, it becomes the selection and the arranger is shown.
    if (bar >= 0) {
      if (auto p = song::place(ti, row, bar)) {
        song::selPlace = {ti, p};
        if (song::hooks.setView) song::hooks.setView(song::View::arr);
      }
    }
    // bApply has set the mark already, but perhaps before this callback ran, so the finished load
    // sets it again.
    base::changeMark = true;
  });
}

// Returns the device now on the channel, which bPutPatch then loads into, or null when the drop
// was refused. Slot and bar are unnamed because a device belongs to the whole channel.
devices::Device* bPutDev(const std::string& code, int ch, int, int) {
  song::Track* t = trackAt(ch);
  if (code == "audio") {
    if (!t) return bNewChannel("audio", -1)->instDev.get();
    if (frozen(*t)) return nullptr;
    if (t->audio) {
      song::selectTrack(ch);
      return t->instDev.get();
    }
    if (emptyCh(*t) && !noteClips(*t)) {
      song::bSwapSource(*t, "audio");
      song::selectTrack(ch);
      return t->instDev.get();
    }
    base::notice(t->name + " plays midi clips. put clips on an empty channel");
    return nullptr;
  }
  auto def = devices::findDef(code);
  // The hook gets one chance to make an unknown code available, hence the second lookup.
  if (!def && hooks.plugEnsure) {
    hooks.plugEnsure(code);
    def = devices::findDef(code);
  }
  if (!def) return nullptr;
  if (def->kind == "instrument") {
    if (!t) return bNewChannel(code, -1)->instDev.get();
    if (frozen(*t)) return nullptr;
    if (t->dev != code) {
      // An audio channel, or one with a non-empty ret, keeps its source; the instrument gets a new
      // channel just to the right. Other channels swap their instrument in place, and one that
      // already has this code is merely selected.
      if (t->audio || !t->ret.empty()) return bNewChannel(code, ch + 1)->instDev.get();
      song::bSwapSource(*t, code);
    }
    song::selectTrack(ch);
    return t->instDev.get();
  }
  // An effect can't stand alone, so a drop outside the channels goes to the selected one.
  if (!t) {
    ch = song::selTrack;
    t = trackAt(ch);
  }
  if (!t) return nullptr;
  if (frozen(*t)) return nullptr;
  if (def->kind == "note" && !t->inst) {
    base::notice("note effects need a channel with an instrument");
    return nullptr;
  }
  // Comparing the chain's length before and after shows whether the effect was added; only then is
  // the last entry the new device.
  size_t before = t->fx.size();
  chan::fxAdd(*t, code, false);
  if (t->fx.size() == before) return nullptr;
  song::selectTrack(ch);
  return t->fx.back().get();
}

// The first device on the channel with the patch's code is reused, so dropping a second patch
// changes that device instead of adding another. With no channel given there is nothing to search,
// and bPutDev picks or creates the place.
void bPutPatch(const bNodeP& n, int ch, int slot, int bar) {
  devices::Device* d = nullptr;
  if (song::Track* t = trackAt(ch))
    for (auto& x : song::devsOf(*t))
      if (x && x->code == n->code) {
        d = x.get();
        break;
      }
  if (!d) d = bPutDev(n->code, ch, slot, bar);
  if (!d || !d->inst || !d->inst->setParams) return;
  if (n->pi >= 0) devices::loadPatch(*d, n->name, -3, n->pi);
  else devices::loadPatch(*d, n->name, -2, 0);
}

void bApply(const bNodeP& n, int ch, int slot, int bar) {
  if (!n) return;
  if (n->kind == "file") {
    bPutSample(n->path, ch, slot, bar);
  } else if (n->kind == "dev") {
    bPutDev(n->code, ch, slot, bar);
  } else if (n->kind == "patch") {
    bPutPatch(n, ch, slot, bar);
  } else if (n->kind == "proj") {
    song::addRecent(n->path);
    if (bs.spawnProject) bs.spawnProject(n->path);
  }
  base::changeMark = true;
}

// In the result, channel -1 asks for a new channel, and slot or bar -1 means the drop named none.
// Only take marks a result as valid; every plain return of r refuses the drop.
dropT bDropAt(const ui::Ev& e) {
  dropT r;
  ui::ElP hit = ui::ui.target(e.X, e.Y);
  if (!hit) return r;
  const ui::El* el = hit.get();
  auto name = [](int ch) { return song::tracks[size_t(ch)]->name; };
  auto take = [&](int ch, int slot, int bar, std::string label) {
    r = {ch, slot, bar, std::move(label), true};
    return r;
  };
  int n = int(song::tracks.size());
  // Turns the window position into the canvas's own units: pointer 260, origin 20 and scale 1.5
  // give 160. A zero scale yields 0 instead of a division by zero.
  auto canvasX = [&](const ui::ElP& c) { return c->ak ? (e.X - c->ax) / c->ak : 0.0; };
  const std::optional<song::View> view = curView();
  auto& ge = views::ge;
  // The grid's and the arranger's canvases end at their last column: right of it the pointer is on
  // the pane that scrolls them, which is where a new channel is dropped.
  auto pastOn = [&](const ui::ElP& wrap, const ui::ElP& c) {
    return wrap && c && el == wrap.get() && canvasX(c) >= views::colX(n);
  };
  if (pastOn(ge.gridScroll, ge.grid) || pastOn(ge.headWrap, ge.head) || pastOn(ge.footWrap, ge.foot))
    return take(-1, -1, -1, "new channel");
  if (view == song::View::arr && ge.arrScroll && ge.arrC && el == ge.arrScroll.get()) {
    ui::pt p = ge.arrC->Local(e);
    views::arrHitT h = views::arrHit(p.x, p.y);
    if (h.x >= views::colX(n) && h.row >= 0 && h.row < song::Bars)
      return take(-1, -1, h.row, "new channel / bar " + std::to_string(h.row + 1));
    return r;
  }
  if (ge.grid && el == ge.grid.get()) {
    views::hitT h = views::launchHit(*ge.grid, e);
    if (h.col >= 0 && counts(h.col)) {
      if (h.slot) return take(h.col, h.row, -1, name(h.col) + " / slot " + std::to_string(h.row + 1));
      return take(h.col, -1, -1, name(h.col));
    }
    if (canvasX(ge.grid) >= views::colX(n)) return take(-1, -1, -1, "new channel");
    return r;
  }
  if ((ge.head && el == ge.head.get()) || (ge.foot && el == ge.foot.get())) {
    const ui::ElP& c = el == ge.head.get() ? ge.head : ge.foot;
    double x = canvasX(c);
    int col = views::colAt(x);
    if (col >= 0 && counts(col)) return take(col, -1, -1, name(col));
    if (x >= views::colX(n)) return take(-1, -1, -1, "new channel");
    return r;
  }
  if (ge.arrC && el == ge.arrC.get()) {
    if (view == song::View::arr) {
      ui::pt p = ge.arrC->Local(e);
      views::arrHitT h = views::arrHit(p.x, p.y);
      if (h.col >= 0 && counts(h.col))
        return take(h.col, -1, h.row, name(h.col) + " / bar " + std::to_string(h.row + 1));
      if (h.x >= views::colX(n)) return take(-1, -1, h.row, "new channel / bar " + std::to_string(h.row + 1));
      return r;
    }
    // When the arranger canvas is hit outside the arranger view, the pointer's position on it
    // doesn't matter and the selected channel takes the drop.
    if (trackAt(song::selTrack))
      return take(song::selTrack, -1, -1, name(song::selTrack));
  }
  if (view == song::View::mix && ((audio::mixScrollCv && el == audio::mixScrollCv.get()) ||
                        (audio::mixPinCv && el == audio::mixPinCv.get()))) {
    bool pin = audio::mixPinCv && el == audio::mixPinCv.get();
    const ui::ElP& c = pin ? audio::mixPinCv : audio::mixScrollCv;
    ui::pt p = c->Local(e);
    audio::mixHit h = audio::mixHitAt(pin, p.x, p.y, audio::mixScroll ? audio::mixScroll->R.H : 0);
    if (h.ok && h.s.kind == "ch" && counts(h.s.ti)) return take(h.s.ti, -1, -1, name(h.s.ti));
    // Free space in the scrolling part of the mixer offers a new channel; the pinned part never
    // does.
    if (!pin && !h.ok) return take(-1, -1, -1, "new channel");
    return r;
  }
  song::Track* sel = trackAt(song::selTrack);
  if (!sel) return r;
  if (view == song::View::clip && hooks.lowerPane && inside(el, hooks.lowerPane()))
    return take(song::selTrack, -1, -1, sel->name);
  if (hooks.rack && inside(el, hooks.rack())) return take(song::selTrack, -1, -1, sel->name + " / rack");
  return r;
}

}  // namespace browse
