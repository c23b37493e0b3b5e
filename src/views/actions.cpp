/*
 * Sends the general edit commands to whatever the user is working on, and builds and runs the clip
 * menu. Cut, copy, paste, duplicate and delete look at the mixer first, then at a clip slot that
 * owns the keys, then at the current view. Work done elsewhere is reached through hooks, which may
 * be unset and are tested before they are called. Menu rows either run their own function or carry
 * an act string that clipMenu hands to clipAct together with the place the menu was opened on.
 * Project changes are flagged through base::changeMark, here or by the code that is called.
 */
#include "views/actions.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/jobs.h"
#include "base/toast.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/clipops.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "views/geom.h"
#include "views/grid.h"

namespace views {


namespace {


// The cast matters because tolower is undefined for negative values, which a plain char can hold
// for bytes above 127.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool sameColour(const std::string& a, const std::string& b) { return lower(a) == lower(b); }


std::string keyOf(const std::string& id) { return hooks.keyLabel ? hooks.keyLabel(id) : ""; }

bool modal() { return hooks.modalOpen && hooks.modalOpen(); }

}  // namespace

// True when edit commands belong to the selected clip slot: it has the focus, no dialog is open,
// the mixer is not shown and the channel exists. The lead of a folded group does not count, as its
// column stands for several channels.
bool slotOwns() {
  if (!hooks.slotFocus || !hooks.slotFocus() || modal() || curView() == song::View::mix) return false;
  return trackAt(song::selTrack) && !song::foldLead(song::selTrack);
}

namespace {

bool slotF() { return hooks.slotFocus && hooks.slotFocus(); }
bool headF() { return hooks.headFocus && hooks.headFocus(); }
void focusTo(bool slot, bool head) {
  if (hooks.setFocus) hooks.setFocus(slot, head);
}

// The channel reached by one arrow step, skipping the hidden members of folded groups; -1 past
// either end.
int stepFrom(int sel, int dir) {
  int i = sel;
  // A step right from a folded group starts at the group's last member. With channels 0 to 2
  // folded under 0, right from 0 lands on 3, and left from 3 skips the hidden 2 and 1 and lands on
  // 0.
  if (dir > 0 && song::foldLead(i)) {
    auto g = song::tracks[size_t(i)]->grp;
    while (size_t(i + 1) < song::tracks.size() && song::tracks[size_t(i + 1)]->grp == g) i++;
  }
  i += dir;
  while (i >= 0 && size_t(i) < song::tracks.size() && song::foldHidden(i)) i += dir;
  return i >= 0 && size_t(i) < song::tracks.size() ? i : -1;
}

}  // namespace

// Moves the selection with the arrow keys and returns true when the key is used up, which includes
// steps that have nowhere to go. With a modifier, without focus or for another key it returns
// false so that others can handle it.
bool gridKey(ui::Ev& e) {
  bool slot = slotF(), head = headF();
  if ((!slot && !head) || modal() || curView() == song::View::mix || e.Meta || e.Ctrl || e.Alt) return false;
  int sel = song::selTrack;
  if (!trackAt(sel)) return false;
  const std::string& k = e.Key;
  if (k == "ArrowUp") {
    if (head || song::foldLead(sel)) return true;
    // Up from the top slot moves the focus to the channel head. Down from the head gives it back
    // to the slots without changing the row.
    if (song::selSlot <= 0)
      focusTo(false, true);
    else
      song::selSlot--;
  } else if (k == "ArrowDown") {
    if (song::foldLead(sel)) return true;
    if (head)
      focusTo(true, false);
    else if (song::selSlot < song::gridRows - 1)
      song::selSlot++;
  } else if (k == "ArrowLeft" || k == "ArrowRight") {
    int i = stepFrom(sel, k == "ArrowLeft" ? -1 : 1);
    if (i < 0) return true;
    // The row is read before pickTrack and written back after it, so a sideways step stays on the
    // same row whatever pickTrack does to the slot.
    int row = song::selSlot;
    song::chanSel.clear();
    song::pickTrack(i);
    if (slot && !song::foldLead(i)) song::selSlot = row;
  } else {
    return false;
  }
  gridReveal();
  e.Prevent();
  return true;
}

// Scrolls the grid just far enough to show the selected channel, and the selected row when a slot
// has the focus.
void gridReveal() {
  auto& sc = ge.gridScroll;
  song::Track* t = trackAt(song::selTrack);
  if (!sc || !t) return;
  double x = colX(song::selTrack), w = lanesW(*t);
  double sx = sc->SX, sy = sc->SY, vw = sc->R.W, vh = sc->R.H;
  // Keeps 36 pixels free on the left and 120 on the right. A column at 700 that is 100 wide needs
  // 920, so a view of 800 scrolls to 120. The left edge is tested first and wins when both do not
  // fit.
  if (x - 36 < sx)
    sx = x - 36;
  else if (x + w + 120 > sx + vw)
    sx = x + w + 120 - vw;
  if (slotF() && song::selSlot >= 0) {
    double top = rowH * song::selSlot;
    if (sy > top)
      sy = top;
    else if (top + 40 > sy + vh)
      sy = top + 40 - vh;
  }
  sc->SetScroll(sx, sy);
}

void renameClip() {
  song::Track* t = trackAt(song::selTrack);
  song::ClipP k = t ? song::slotClip(*t, song::selSlot) : nullptr;
  if (!k) return;
  double z = zoom();
  double ax = ge.grid ? ge.grid->ax : 0, ay = ge.grid ? ge.grid->ay : 0;
  // The box stays open while other things happen, so the clip is held weakly and a commit after it
  // is gone does nothing.
  std::weak_ptr<song::Clip> w = k;
  ui::showRename(k->name, [w](bool commit, const std::string& text) {
    auto k = w.lock();
    // Empty or unchanged text is dropped, so it does not mark the project as changed.
    if (!k || !commit || text.empty() || text == k->name) return;
    k->name = text;
    // The box takes unzoomed coordinates: the grid's page origin is divided by the zoom, while the
    // column and row offsets are unzoomed already.
    base::changeMark = true;
  }, ax / z + colX(song::selTrack) + 20, ay / z + rowH * song::selSlot + 4, 96);
}

bool deleteClip() {
  if (!song::clearSlot(song::selTrack, song::selSlot)) return false;
  // The clip view would be left showing a clip that is no longer in its slot, so the arranger is
  // opened instead.
  if (curView() == song::View::clip) setView(song::View::arr);
  return true;
}

// Copies by way of the channel clipboard and puts its former content back afterwards, so a channel
// the user copied earlier can still be pasted.
void duplicateChannel() {
  int s = song::selTrack;
  if (!trackAt(s) || !hooks.copyChannel || !hooks.pasteChannel) return;
  std::any kept = hooks.chanBoard ? hooks.chanBoard() : std::any{};
  hooks.copyChannel(s);
  hooks.pasteChannel(s + 1);
  if (hooks.chanBoardSet) hooks.chanBoardSet(kept);
}

void duplicateAny() {
  if (curView() == song::View::mix) {
    if (trackAt(song::selTrack)) {
      duplicateChannel();
      base::changeMark = true;
    }
    return;
  }
  if (slotOwns()) {
    if (song::duplicateClip()) base::changeMark = true;
    return;
  }
  // In the arranger a selected block is duplicated; without one the command falls through to the
  // clip.
  if (curView() == song::View::arr && song::selPlace.p) {
    if (song::dupBlock()) base::changeMark = true;
    return;
  }
  if (song::duplicateClip()) base::changeMark = true;
}

// With the clip view open and no slot in focus this does nothing.
void deleteAny() {
  if (curView() == song::View::mix) {
    mixDelete();
    return;
  }
  if (slotOwns()) {
    if (deleteClip()) base::changeMark = true;
    return;
  }
  if (curView() == song::View::arr) song::delBlock();
}

// Deletes the selected channels when there are at least two and the current one is among them,
// otherwise just the current one.
void mixDelete() {
  int s = song::selTrack;
  song::Track* t = trackAt(s);
  std::vector<int> del;
  if (t) {
    if (song::chanSel.count(t) && song::chanSel.size() >= 2) {
      for (size_t i = 0; i < song::tracks.size(); i++)
        if (song::chanSel.count(song::tracks[i].get())) del.push_back(int(i));
    } else {
      del.push_back(s);
    }
  }
  // Refuses a selection that would remove every channel, instead of deleting part of it.
  if (del.empty() || del.size() >= song::tracks.size()) {
    base::notice("a project keeps at least one channel");
    return;
  }
  if (!hooks.deleteChannel) return;
  // Goes from the highest index down, because a removal shifts the channels after it. Deleting 1
  // and then 3 would hit the channel that was at 4.
  for (auto it = del.rbegin(); it != del.rend(); ++it) hooks.deleteChannel(*it);
  // The selection holds plain pointers to channels that have just been deleted, so it has to be
  // emptied.
  song::chanSel.clear();
  base::changeMark = true;
}

// The clip is removed after the copy has succeeded, so a cut that could not copy loses nothing.
void slotCopy(bool cut) {
  if (!song::slotCopy()) return;
  if (cut) deleteClip();
}

void slotPaste() { song::slotPaste(); }

void copyAny(bool cut) {
  if (curView() == song::View::mix) {
    if (!trackAt(song::selTrack)) return;
    if (hooks.copyChannel) hooks.copyChannel(song::selTrack);
    if (cut) mixDelete();
    return;
  }
  if (slotOwns()) {
    slotCopy(cut);
    return;
  }
  if (curView() == song::View::clip) {
    if (hooks.ceCommand) hooks.ceCommand(cut ? "cut" : "copy");
    return;
  }
  if (curView() != song::View::arr) return;
  if (hooks.copyRange)
    hooks.copyRange(cut);
  else
    song::copyRange(cut);
}

void pasteAny() {
  if (curView() == song::View::mix) {
    // Needs something on the channel clipboard and a selected channel, and pastes to the right of
    // that channel.
    if (hooks.pasteChannel && hooks.chanBoard && hooks.chanBoard().has_value() && trackAt(song::selTrack)) {
      hooks.pasteChannel(song::selTrack + 1);
      base::changeMark = true;
    }
    return;
  }
  if (slotOwns()) {
    slotPaste();
    return;
  }
  if (curView() == song::View::clip) {
    if (hooks.ceCommand) hooks.ceCommand("paste");
    return;
  }
  if (curView() != song::View::arr) return;
  if (hooks.pasteRange)
    hooks.pasteRange();
  else
    song::pasteRange();
}

// The clip passed in decides just whether cut and copy are enabled. The rows act on the selected
// slot, so the caller must select it first, as clipMenu does.
MRows slotItems(const song::Clip* k) {
  MRows rows(3);
  rows[0].label = "cut clip";
  rows[0].right = keyOf("cut");
  rows[0].disabled = !k;
  rows[0].run = [] { slotCopy(true); };
  rows[1].label = "copy clip";
  rows[1].right = keyOf("copy");
  rows[1].disabled = !k;
  rows[1].run = [] { slotCopy(false); };
  rows[2].label = "paste clip";
  rows[2].right = keyOf("paste");
  rows[2].disabled = !song::clipBoard.clip;
  rows[2].run = [] { slotPaste(); };
  return rows;
}

MRows colorItems(const std::string& cur, std::function<void(const std::string&)> set) {
  MRows rows;
  MItem none;
  none.label = "none";
  none.swatch = "none";
  none.run = [set] { set(""); };
  rows.push_back(none);
  // Remembers whether the current color is one of the listed ones. If not, the custom row at the
  // end shows it as its swatch.
  bool listed = false;
  for (const auto& c : song::clipColors) {
    MItem it;
    it.label = c.name;
    it.swatch = c.hex;
    if (sameColour(cur, c.hex)) {
      it.right = "on";
      listed = true;
    }
    std::string hex = c.hex;
    it.run = [set, hex] { set(hex); };
    rows.push_back(it);
  }
  MItem sep;
  sep.sep = true;
  rows.push_back(sep);
  MItem hex;
  hex.label = "custom hex...";
  hex.run = [cur, set] { askHex(cur, set); };
  if (!cur.empty()) {
    hex.right = lower(cur);
    hex.rightMono = true;
    if (!listed) hex.swatch = cur;
  }
  rows.push_back(hex);
  return rows;
}

// Text that is not a hex color changes nothing. colorFix may return another color than the one
// typed, and the notice then tells which one is used.
void hexCommit(const std::string& text, const std::function<void(const std::string&)>& set) {
  auto [hex, ok] = song::parseHex(text);
  if (!ok) return;
  std::string f = song::colorFix(hex);
  if (f != hex) base::notice("that is an accent color. the track gets " + lower(f) + " instead");
  set(f);
}

// Opens the box at colorAtX and colorAtY, which the function that opens the menu has to set
// beforehand.
void askHex(const std::string& cur, std::function<void(const std::string&)> set) {
  double z = zoom();
  ui::showRename(cur.empty() ? "#" : lower(cur), [set](bool commit, const std::string& text) {
    if (commit) hexCommit(text, set);
  }, colorAtX / z, colorAtY / z, 96);
}

void channelColorSubs(int c, double x, double y) {
  song::Track* t = trackAt(c);
  if (!t) return;
  colorAtX = x;
  colorAtY = y;
  // The channel may be deleted while the menu is open, so it is held weakly.
  std::weak_ptr<song::Track> w = t->shared_from_this();
  auto set = [w](const std::string& col) {
    auto t = w.lock();
    if (!t) return;
    // The index is looked up when a color is picked, since channels may have moved after the menu
    // was built. If the channel is part of the selection, the whole selection gets the color.
    int i = -1;
    for (size_t k = 0; k < song::tracks.size(); k++)
      if (song::tracks[k] == t) i = int(k);
    // A folded group's column counts as selected when any of its channels is.
    if (song::chSelected(i))
      for (auto* s : song::chanSel) s->color = col;
    else
      t->color = col;
    base::changeMark = true;
  };
  if (hooks.setSub) hooks.setSub("color", colorItems(t->color, set));
}

bool canFreeze(const song::Track& t) {
  if (!t.inst || t.audio || t.dev == "ru-1") return false;
  // A channel that an "out" channel takes as its source can not be frozen. An id of 0 is left out
  // of the comparison, so it does not match an outSrc of 0.
  for (auto& o : song::tracks)
    if (o->dev == "out" && t.id != 0 && o->outSrc == t.id) return false;
  return true;
}

// The first two labels lead to the same call: clipAct uses unfreezeTrack both to cancel a running
// freeze and to undo a finished one.
std::string freezeLabel(const song::Track& t) {
  if (t.freezing) return "cancel freeze";
  if (t.frozen) return "unfreeze channel";
  return "freeze channel";
}

// Builds the menu for one slot; an empty slot gives no rows. Opened on an arranger block it offers
// the block's actions, otherwise cut, copy and paste for the slot.
MRows clipRows(int c, int r) {
  MRows rows;
  song::Track* t = trackAt(c);
  song::ClipP k = t ? song::slotClip(*t, r) : nullptr;
  if (!k) return rows;
  auto add = [&rows](const std::string& label, const std::string& act, bool off = false) {
    MItem it;
    it.label = label;
    it.act = act;
    it.disabled = off;
    rows.push_back(it);
    // Points into the vector, so it is valid just until the next row is added. Use it at once and
    // do not keep it.
    return &rows.back();
  };
  auto sep = [&rows] {
    MItem s;
    s.sep = true;
    rows.push_back(s);
  };
  MItem head;
  head.label = k->name;
  head.header = true;
  rows.push_back(head);
  add("rename clip", "ren");
  add("color", "")->sub = "color";
  sep();
  if (arrCtx.ti >= 0 && arrCtx.p) {
    song::arrCtxT bc{arrCtx.ti, arrCtx.p, arrCtx.row, arrCtx.q};
    for (auto& r : song::blockRows(bc)) {
      MItem* it = add(r.label, r.act, r.disabled);
      // The plain label is replaced by one that names the position where the split would happen.
      if (r.act == "split" && hooks.qLabel) it->label = "split at " + hooks.qLabel(arrCtx.q);
      if (r.act == "delblock") it->right = keyOf("delete");
    }
    if (hooks.xfItems)
      for (auto& it : hooks.xfItems(arrCtx.ti, arrCtx.p)) rows.push_back(it);
  } else {
    for (auto& it : slotItems(k.get())) rows.push_back(it);
  }
  sep();
  if (k->isAudio && k->audio) {
    if (hooks.toMidiItems && hooks.setSub) hooks.setSub("tomidi", hooks.toMidiItems(c, r, arrCtx.p));
    add("convert to midi", "", !hooks.toMidiItems)->sub = "tomidi";
    if (hooks.stemBusy && hooks.stemBusy()) {
      add("cancel stem split", "")->run = [] {
        if (hooks.stemCancel) hooks.stemCancel();
      };
    } else {
      // The place is copied for the handler, because arrCtx may describe another block by the time
      // the row is chosen.
      auto p = arrCtx.p;
      add("split into stems", "", !hooks.splitStems)->run = [c, r, p] {
        if (hooks.splitStems) hooks.splitStems(c, r, p);
      };
    }
  }
  add("export as midi file", "mid", k->isAudio || !hooks.exportMidiClip);
  bool fr = views::canFreeze(*t);
  add("bounce to audio", "bounce", !fr || k->isAudio || !hooks.bounceClip);
  add(freezeLabel(*t), "frz", !fr || !hooks.freezeTrack);
  return rows;
}

// Runs a row's act string. The context is the one from when the menu was opened, and whatever is
// not handled by name here goes to blockAct if there is a block.
void clipAct(int c, int r, const arrCtxT& ctx, const std::string& act) {
  song::Track* t = trackAt(c);
  if (!t) return;
  if (act == "ren") {
    renameClip();
  } else if (act == "frz") {
    if (t->frozen || t->freezing) {
      if (hooks.unfreezeTrack) hooks.unfreezeTrack(*t);
    } else if (hooks.freezeTrack) {
      hooks.freezeTrack(*t);
    }
  } else if (act == "mid") {
    if (hooks.exportMidiClip) hooks.exportMidiClip(c, r);
  } else if (act == "bounce") {
    if (hooks.bounceClip) hooks.bounceClip(c, r);
  } else if (act == "split" && ctx.p && hooks.splitPlace) {
    hooks.splitPlace(ctx.ti, ctx.p, ctx.q);
  } else if (ctx.p && song::blockAct(song::arrCtxT{ctx.ti, ctx.p, ctx.row, ctx.q}, act)) {
    if (act == "reset") base::changeMark = true;
  }
}

void clipMenu(int c, int r, double x, double y) {
  song::Track* t = trackAt(c);
  song::ClipP k = t ? song::slotClip(*t, r) : nullptr;
  if (!k) return;
  // The slot is selected before the rows are built, because renaming, cut, copy and paste work on
  // the selection and not on c and r.
  song::selectSlot(c, r);
  colorAtX = x;
  colorAtY = y;
  std::weak_ptr<song::Clip> w = k;
  if (hooks.setSub)
    hooks.setSub("color", colorItems(k->color, [w](const std::string& col) {
      if (auto k = w.lock()) {
        k->color = col;
        base::changeMark = true;
      }
    }));
  MRows rows = clipRows(c, r);
  // A copy for the callback, so that a later change to arrCtx does not redirect the chosen action.
  arrCtxT ctx = arrCtx;
  if (hooks.openMenu)
    hooks.openMenu(std::move(rows), [c, r, ctx](const std::string& a) { clipAct(c, r, ctx, a); }, x, y);
}

}  // namespace views
