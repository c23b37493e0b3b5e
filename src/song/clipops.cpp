/*
 * Moves, copies, pastes, clears and duplicates clips among the slots, each after a bounds-checked
 * lookup of the channel. Moves and pastes ask placeRule first, so a refusal leaves the song as it
 * was, and then slotAuto trims the clip's automation to devices the target also has. slotLeave
 * ends whatever refers to a slot by its number, so it runs before another clip takes that number.
 * Clips are cloned on the way into clipBoard and again on the way out. The colour functions at the
 * end work on text alone and share no state with the rest.
 */
#include "song/clipops.h"

#include <algorithm>
#include <cctype>

#include "base/jobs.h"
#include "base/toast.h"
#include "devices/contract.h"
#include "song/follow.h"
#include "song/hooks.h"
#include "song/transport.h"

namespace song {

clipBoardT clipBoard;

namespace {

// Null for an index outside the list, so callers may pass a selection of -1 and test the result.
Track* trackAt(int i) {
  if (i < 0 || size_t(i) >= tracks.size()) return nullptr;
  return tracks[size_t(i)].get();
}

void edited() {
  base::changeMark = true;
  base::mainWake();
}

const char* frozenText = "this channel is frozen. unfreeze it first";

// The placement rule with its notice; true when the clip may not go there.
bool refused(const Clip& c, const Track& to) {
  std::string why = placeRule(c, to);
  if (why.empty()) return false;
  base::notice(why);
  return true;
}

}  // namespace

bool foldLead(int i) {
  Track* t = trackAt(i);
  if (!t || !t->grp || !t->grp->fold) return false;
  // Only the channel directly before is compared, so members of a folded group must stand side by
  // side; one cut off by another channel would count as a lead again.
  return i == 0 || tracks[size_t(i) - 1]->grp != t->grp;
}

bool foldHidden(int i) {
  Track* t = trackAt(i);
  if (!t || !t->grp || !t->grp->fold || i == 0) return false;
  return tracks[size_t(i) - 1]->grp == t->grp;
}

void pickTrack(int c) {
  if (!trackAt(c)) return;
  // The grid's presses and arrows keep the selected row; selecting shows the channel's rack.
  selTrack = c;
  selectTrack(c);
}

void selectSlot(int c, int r) {
  if (!trackAt(c)) return;
  selTrack = c;
  selSlot = r;
  pickTrack(c);
  // The channel's own selection may pick its first clip; the pressed slot wins.
  selSlot = r;
}

void stopTrack(Track& t) {
  if (isPlaying) {
    // -2 asks for a stop. It differs from -1, nothing queued, and from the slot rows, which start
    // at 0.
    t.queued = -2;
    return;
  }
  t.launched.reset();
  t.stopped = true;
}

ClipP cloneClip(const Clip& c) {
  // Copying the struct copies its pointers as well, so each record that exists is replaced below
  // by one of the clone's own.
  auto k = std::make_shared<Clip>(c);
  if (c.a) k->a = std::make_shared<AudioEdit>(*c.a);
  if (c.fa) k->fa = std::make_shared<followT>(*c.fa);
  if (c.tk) k->tk = std::make_shared<takeSet>(*c.tk);
  return k;
}

std::string placeRule(const Clip& c, const Track& to) {
  if (to.frozen || to.freezing) return frozenText;
  if (c.isAudio && !to.audio) return "an audio clip goes on an audio channel";
  if (!c.isAudio && (to.audio || !to.inst)) return "a note clip goes on an instrument channel";
  return "";
}

// Edits c in place, so a caller that must keep the source passes a clone. Automation on position 2
// survives only when both channels have a device there with equal codes; a target with two devices
// loses it.
void slotAuto(Clip& c, Track* from, Track& to) {
  if (from == &to || c.autos.empty()) return;
  if (!from) {
    c.autos.clear();
    return;
  }
  const auto& a = devsOf(*from);
  const auto& b = devsOf(to);
  std::erase_if(c.autos, [&](const ClipAuto& e) {
    if (e.d < 0 || size_t(e.d) >= a.size() || size_t(e.d) >= b.size()) return true;
    const auto& da = a[size_t(e.d)];
    const auto& db = b[size_t(e.d)];
    return !da || !db || da->code != db->code;
  });
}

void slotLeave(int c, int s) {
  Track* t = trackAt(c);
  if (!t) return;
  if (size_t(c) < places.size())
    std::erase_if(places[size_t(c)], [s](const PlacementP& p) { return p && p->slot == s; });
  if (t->launched && t->launched->slot == s) {
    t->launched.reset();
    if (hooks.stopAudio) hooks.stopAudio(*t, acNow());
  }
  if (t->queued == s) t->queued = -1;
  if (selPlace.ti == c && selPlace.p && selPlace.p->slot == s) selPlace = {};
}

bool slotMove(int c1, int s1, int c2, int s2, bool copy) {
  Track* a = trackAt(c1);
  Track* b = trackAt(c2);
  if (!a || !b || (c1 == c2 && s1 == s2)) return false;
  ClipP k = slotClip(*a, s1);
  if (!k || s2 < 0 || size_t(s2) >= b->slots.size()) return false;
  if (refused(*k, *b)) return false;
  if (!copy && (a->frozen || a->freezing)) {
    base::notice(frozenText);
    return false;
  }
  // Cloning comes before slotAuto, or a copy to another channel would strip automation from the
  // clip that stays behind.
  if (copy) k = cloneClip(*k);
  slotAuto(*k, a, *b);
  // The displaced clip's blocks must go before the moved clip's blocks are renumbered below. The
  // other way round both sets would carry s2 and be deleted together.
  if (b->slots[size_t(s2)]) slotLeave(c2, s2);
  if (!copy) {
    a->slots[size_t(s1)] = nullptr;
    // Within one channel the blocks, launch and queue follow the clip: moving row 1 to row 4
    // rewrites their 1 to 4. Blocks sit in their channel's own list, so a move to another channel
    // drops them.
    if (c1 == c2) {
      if (size_t(c1) < places.size())
        for (auto& p : places[size_t(c1)])
          if (p && p->slot == s1) p->slot = s2;
      if (a->launched && a->launched->slot == s1) a->launched->slot = s2;
      if (a->queued == s1) a->queued = s2;
    } else {
      slotLeave(c1, s1);
    }
  }
  b->slots[size_t(s2)] = k;
  selectSlot(c2, s2);
  edited();
  return true;
}

bool slotCopy() {
  Track* t = trackAt(selTrack);
  if (!t) return false;
  ClipP k = slotClip(*t, selSlot);
  if (!k) return false;
  clipBoard.clip = cloneClip(*k);
  // The clipboard shares ownership, so the source's device list can still be read at paste time
  // after the channel has left the song.
  clipBoard.from = t->shared_from_this();
  base::changeMark = true;
  return true;
}

bool slotPaste() {
  Track* t = trackAt(selTrack);
  if (!clipBoard.clip || !t || selSlot < 0 || size_t(selSlot) >= t->slots.size()) return false;
  if (refused(*clipBoard.clip, *t)) return false;
  ClipP k = cloneClip(*clipBoard.clip);
  slotAuto(*k, clipBoard.from.get(), *t);
  if (t->slots[size_t(selSlot)]) slotLeave(selTrack, selSlot);
  t->slots[size_t(selSlot)] = k;
  edited();
  return true;
}

bool clearSlot(int c, int r) {
  Track* t = trackAt(c);
  if (!t || !slotClip(*t, r)) return false;
  t->slots[size_t(r)] = nullptr;
  // A queued launch of the row goes too, or the channel would leave the arrangement at the next
  // boundary for a slot that is empty by then.
  slotLeave(c, r);
  return true;
}

bool duplicateClip() {
  Track* t = trackAt(selTrack);
  if (!t) return false;
  ClipP k = slotClip(*t, selSlot);
  if (!k) return false;
  // Only rows below the selection are tried; when they are full the result is false even if a row
  // above is free.
  for (size_t i = size_t(selSlot) + 1; i < t->slots.size(); i++) {
    if (t->slots[i]) continue;
    ClipP d = cloneClip(*k);
    d->name = k->name + " copy";
    t->slots[i] = d;
    selSlot = int(i);
    return true;
  }
  return false;
}

const std::array<clipColor, 14> clipColors = {{
    {"red", "#E5484D"},
    {"tangerine", "#F28C38"},
    {"amber", "#F5A524"},
    {"yellow", "#F2D74C"},
    {"lime", "#8BCB3A"},
    {"mint", "#5CC98A"},
    {"teal", "#14B8A6"},
    {"cyan", "#38BDF8"},
    {"sky", "#7FA8F0"},
    {"indigo", "#6366F1"},
    {"purple", "#9B51E0"},
    {"pink", "#EC4899"},
    {"brown", "#A1785C"},
    {"grey", "#8A8A86"},
}};

std::string colorFix(const std::string& s) {
  std::string t = trimmed(s);
  // Short forms are not expanded here: "#fff" comes back unchanged, while "#ffffff" is
  // upper-cased, matched and returned as "#8A8A86".
  if (t.size() != 7) return s;
  for (char& ch : t) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  static const std::pair<const char*, const char*> reserved[] = {
      {"#2D6FD6", "#7FA8F0"}, {"#2FA86B", "#5CC98A"}, {"#FF5A00", "#F28C38"},
      {"#F2F2F0", "#8A8A86"}, {"#FFFFFF", "#8A8A86"},
  };
  for (auto& [from, to] : reserved)
    if (t == from) return to;
  return s;
}

std::pair<std::string, bool> parseHex(const std::string& s) {
  std::string t = trimmed(s);
  for (char& ch : t) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (!t.empty() && t[0] == '#') t.erase(0, 1);
  // " #1aF " has become "1af" by now, turns into "11aaff" and ends as "#11AAFF". Only one "#" was
  // removed, so "##12345" arrives as "#12345" and fails the digit test.
  if (t.size() == 3) t = {t[0], t[0], t[1], t[1], t[2], t[2]};
  if (t.size() != 6) return {"", false};
  for (char& ch : t) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return {"", false};
    ch = char(std::toupper(static_cast<unsigned char>(ch)));
  }
  return {"#" + t, true};
}

}  // namespace song
