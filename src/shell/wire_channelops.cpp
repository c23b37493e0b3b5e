// Neighbours wired to each other: the grid and the mixer reach the channel operations, groups
// and audio loading; the song position; the clip editor's keys from the grid.
#include "shell/wire_parts.h"

namespace shell {

namespace {

song::Track* chanAt(int i) {
  return i >= 0 && size_t(i) < song::tracks.size() ? song::tracks[size_t(i)].get() : nullptr;
}

// The channel menu from the grid or the mixer: its colour rows open the hex entry where the menu
// opened.
void chanMenu(int i, double x, double y) {
  views::colorAtX = x;
  views::colorAtY = y;
  song::channelMenu(i, x, y);
}

// The group menu, with its colour sub-menu for that group.
void grpMenu(int i, double x, double y) {
  song::Track* t = chanAt(i);
  if (!t || !t->grp) return;
  views::colorAtX = x;
  views::colorAtY = y;
  std::weak_ptr<song::Group> w = t->grp;
  subMenus["gcolor"] = itemsOf(views::colorItems(t->grp->color, [w](const std::string& col) {
    if (auto g = w.lock()) {
      g->color = col;
      base::changeMark = true;
    }
  }));
  song::groupMenu(i, x, y);
}

using views::groupDrag;

// F7: the clip editor on the selected channel's clip (its first when the selected row is empty),
// or back to the arranger from it.
void showClip() {
  if (curView() == song::View::clip) return setView(song::View::arr);
  song::Track* t = chanAt(song::selTrack);
  if (!t) return;
  if (!song::slotClip(*t, song::selSlot)) {
    int k = song::firstClip(*t);
    if (k < 0) return base::notice("this channel has no clip to edit");
    song::selSlot = k;
  }
  setView(song::View::clip);
}

// F6: out of the mixer to the view it was opened from, then the grid shows the selected channel.
void showLaunch() {
  if (curView() == song::View::mix) audio::toggleMixer();
  ui::raf(views::gridReveal);
}

}  // namespace

void wireChannelOps() {
  // ---- neighbours wired to each other: the grid and the mixer reach the channel operations,
  // groups and audio loading; the song position; the clip editor's keys ----
  {
    // The channel operations and the channel clipboard, for the grid's keys and menus.
    views::hooks.channelMenu = chanMenu;
    views::hooks.groupMenu = grpMenu;
    views::hooks.copyChannel = song::copyChannel;
    views::hooks.pasteChannel = song::pasteChannel;
    views::hooks.deleteChannel = song::deleteChannel;
    views::hooks.shiftSelect = song::shiftSelect;
    views::hooks.selectGroup = song::selectGroup;
    views::hooks.chanBoard = [] { return song::chanBoard ? std::any(*song::chanBoard) : std::any(); };
    views::hooks.chanBoardSet = [](std::any a) {
      if (auto* b = std::any_cast<song::boardT>(&a))
        song::chanBoard = *b;
      else
        song::chanBoard.reset();
    };
    views::hooks.sizeFrames = chan::sizeFrames;
    song::hooks.startRename = views::startRename;
    song::hooks.channelColorSubs = [](int i) { views::channelColorSubs(i, views::colorAtX, views::colorAtY); };
    song::hooks.dropOuts = audio::dropOuts;
    // The add-channel rows insert after the channel whose menu opened last.
    auto addAt = [] {
      int at = (chanAt(song::menuChannel) ? song::menuChannel : song::selTrack) + 1;
      return std::clamp(at, 0, int(song::tracks.size()));
    };
    actions.add("addChannel", "channels", [addAt] { song::addChannel(addAt(), false); });
    actions.add("addReturn", "channels", [addAt] { audio::addReturn(addAt()); });
    actions.add("viewClip", "channels", showClip);
    actions.add("viewLaunch", "channels", showLaunch);

    // Groups: the song's columns are the views' columns (lanes and the video column included),
    // the group views paint the band, rails and folded columns, and the header's presses reach
    // the group model.
    song::hooks.gridLeft = [] { return views::colX(0); };
    song::hooks.lanesW = views::lanesW;
    chan::hooks.blink = views::blink;
    chan::hooks.preview = [](ui::Ctx& c, const song::Track& t, const song::Clip& k, const std::string& col, double x,
                             double y, double w, double h) { views::preview(c, t, &k, col, x, y, w, h); };
    views::hooks.drawGrpBand = chan::drawGrpBand;
    views::hooks.drawGrpRails = chan::drawGrpRails;
    views::hooks.drawGrpHead = chan::drawGrpHead;
    views::hooks.drawGrpFoot = [](ui::Ctx& c, int i, double x) { chan::drawGrpFoot(c, i, x, 4); };
    views::hooks.drawGrpSlots = [](ui::Ctx& c, int i, double x, int) { chan::drawGrpSlots(c, i, x); };
    views::hooks.grpFootDown = chan::grpFootDown;
    views::hooks.grpRow = [](int i, int r) { return !chan::grpRow(i, r).empty(); };
    views::hooks.grpLaunchRow = chan::grpLaunchRow;
    views::hooks.grpUnfold = [](int i, int) {
      song::Track* t = chanAt(i);
      if (!t || !t->grp || !t->grp->fold) return;
      t->grp->fold = false;
      base::changeMark = true;
    };
    views::hooks.bandAt = chan::bandAt;
    views::hooks.bandDbl = chan::bandDbl;
    views::hooks.bandDown = [](ui::Ev&, double x) {
      song::hdrDrag.reset();
      if (!chan::bandDown(x) || !views::ge.head) return;
      // A group drag from the band runs as the header's own drag, whose moves and release the
      // views already handle.
      if (const auto& d = song::hdrDrag) views::hdrDrag = views::hdrDragT{d->ti, d->a, d->b, d->x0, d->x, false};
      views::ge.head->SetCapture();
    };
    views::hooks.bandScrubMove = [](double x) {
      if (!chan::bandScrub) return false;
      chan::bandScrubMove(x);
      return true;
    };
    views::hooks.bandScrubEnd = [] { chan::bandScrub.reset(); };
    views::hooks.hdrDragName = [](int a, int b) {
      return song::hdrDragName(groupDrag(a, b, views::hdrDrag ? views::hdrDrag->x : 0));
    };
    views::hooks.hdrDrop = [](int a, int b, double x) {
      song::hdrDragT d = groupDrag(a, b, x);
      song::hdrDrag.reset();
      auto [to, g] = song::dropFor(d);
      song::moveRange(d.a, d.b, to, g);
    };
    // A band pressed without a drag selects its group's channels.
    views::hooks.hdrTap = [](int a, int b) {
      song::hdrDragT d = groupDrag(a, b, 0);
      song::hdrDrag.reset();
      if (d.band) song::selectGroup(d.ti);
    };
    chan::hooks.modRebase = [](const base::ObjP& s, const std::vector<devices::DeviceP>& from,
                               const std::vector<devices::DeviceP>& to) {
      return s ? mod::modRebase(*s, from, to) : s;
    };
    chan::hooks.scRebase = [](const base::ObjP& s, const std::shared_ptr<song::Track>& r, song::Track& t) {
      return s ? devices::scRebase(*s, r, t) : s;
    };
    chan::hooks.scSource = [](devices::Device& d) -> std::shared_ptr<song::Track> {
      return d.host.scs.empty() || !d.host.scs[0] ? nullptr : d.host.scs[0]->ref.lock();
    };

    // Audio files from the grid's dialog and drops.
    views::hooks.loadAudio = [](std::string name, std::string bytes, int c, int r) {
      song::loadAudio(name, song::byteList(bytes.begin(), bytes.end()), c, r);
    };
    views::hooks.loadAudios = [](std::vector<ui::Drop> drops, int c, int r) {
      std::vector<song::audDrop> in;
      in.reserve(drops.size());
      for (auto& d : drops)
        in.push_back({std::move(d.Name), std::make_shared<const song::byteList>(std::move(d.Data))});
      song::loadAudios(std::move(in), c, r);
    };

    // The mixer's channel operations, selection and menus.
    audio::mixHooks.insertTrack = [](int i, song::TrackP t) {
      if (t) song::insertTrack(t, std::clamp(i, 0, int(song::tracks.size())), {});
    };
    audio::mixHooks.deleteChannel = song::deleteChannel;
    audio::mixHooks.selectTrack = song::selectTrack;
    audio::mixHooks.selectGroup = song::selectGroup;
    audio::mixHooks.chSelected = [](const song::Track& t) {
      int i = song::indexOf(&t);
      return i >= 0 && (i == song::selTrack || song::chSelected(i));
    };
    audio::mixHooks.grpApply = [](song::Group&) { song::grpSync(); };
    audio::mixHooks.channelMenu = chanMenu;
    audio::mixHooks.groupMenu = grpMenu;
    audio::mixHooks.fxMenu = [](int ti, int fx, double x, double y) {
      song::Track* t = chanAt(ti);
      if (!t || fx < 0 || size_t(fx) >= t->fx.size()) return;
      if (chan::hooks.mapClear) chan::hooks.mapClear();
      chan::fxMenu(*t, fx, {}, x, y);
    };
    audio::mixHooks.rename = [](int ti, const std::string& kind, double x, double) {
      song::Track* t = chanAt(ti);
      if (!t || kind == "master") return;
      bool pinned = std::any_of(audio::mixPins.begin(), audio::mixPins.end(),
                                [&](const audio::mixS& s) { return s.kind == kind && s.ti == ti; });
      const ui::ElP& cv = pinned ? audio::mixPinCv : audio::mixScrollCv;
      if (!cv) return;
      double z = views::zoom(), X = x + cv->ax / z + 4, Y = cv->ay / z + 4;
      if (kind == "grp") {
        if (!t->grp) return;
        std::weak_ptr<song::Group> w = t->grp;
        ui::showRename(t->grp->name, [w](bool ok, const std::string& text) {
          auto g = w.lock();
          if (!g || !ok || text.empty()) return;
          g->name = text;
          base::changeMark = true;
        }, X, Y, 96);
        return;
      }
      ui::renameTrack = ti;
      ui::showRename(t->name, nullptr, X, Y, 96);
    };

    // The song position of the transport, for the LFO's song lock, the lane strips and the tempo
    // map.
    song::hooks.songPos = record::songPosAt;

    // The clip editor's keys and commands from the typing keyboard's handler and the grid's edit
    // routing: plain keys reach the editor on the clip page unless a dialog is open or the grid's
    // slots have the keyboard.
    views::hooks.ceKey = [](ui::Ev& e) {
      if (!screens::modalKind.empty() || views::slotOwns()) return false;
      if (hooks.ceKey) hooks.ceKey(e);  // the editor block's entry: it syncs and stops a key it takes
      return e.stoppedNow;
    };
    views::hooks.ceCommand = [](const std::string& cmd) {
      editSync();
      return edit::ceCommand(cmd);
    };
  }
}

}  // namespace shell
