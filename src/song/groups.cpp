// Channel groups: buses and their sync, membership, moving channel ranges, the multi-selection,
// header drags and drops, and the group items of the menus.
#include <algorithm>
#include <cmath>
#include <set>

#include "base/jobs.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace song {

namespace {

// Keeps each channel group as a run of neighbouring channels whose `grp` points to one shared
// `Group`; there is no separate member list, so `runOf` finds the members by scanning outward from
// a channel. Regrouping and moves change these pointers and the channel order, and `grpNormalize`
// splits a group whose channels have come apart. The sound follows separately: `grpSync` compares
// the pointers with the current routing, builds missing buses, reconnects channels and drops buses
// nobody uses. Drags pass through `dropAt` and `dropFor` to get a target index and group in the
// form `moveRange` takes, and menu actions arrive at `groupAct`.
constexpr double Silent = -48;

bool inRange(int i) { return i >= 0 && i < int(tracks.size()); }

// At -48 dB and below the gain is exactly 0 rather than about 0.004, so the bottom of the range is
// true silence; -6 dB gives about 0.5.
double gainOf(double db) { return db <= Silent ? 0 : std::pow(10.0, db / 20); }

GroupP grpAt(int i) { return inRange(i) ? tracks[size_t(i)]->grp : nullptr; }

GroupP newGroup(const std::string& name) {
  auto g = std::make_shared<Group>();
  g->name = name;
  return g;
}

// The output node of a channel: the compensation delay behind its gain when it has one.
wa::NodeP outNode(Track& t) {
  if (t.pdc && t.pdc->pdo) return t.pdc->pdo;
  return t.gain;
}

// Clearing `bus` matters as much as disconnecting it: `grpBus` builds a bus only while the pointer
// is null, so a group that gets channels again later is given a new one.
void releaseBus(Group& g) {
  if (g.bus) g.bus->Disconnect();
  if (ac) {
    ac->Drop(&g);
    ac->ForgetOwner(&g);
  }
  g.bus = nullptr;
  g.meter = nullptr;
}

}  // namespace

// First and last index of the channel's group. An ungrouped channel is a run of its own, and an
// index out of range comes back as {i, i}, so callers that index `tracks` with the result must
// check it first.
std::pair<int, int> runOf(int i) {
  if (!inRange(i)) return {i, i};
  GroupP g = grpAt(i);
  if (!g) return {i, i};
  int s = i, e = i;
  while (s > 0 && grpAt(s - 1) == g) s--;
  while (e + 1 < int(tracks.size()) && grpAt(e + 1) == g) e++;
  return {s, e};
}

// Does nothing when the bus exists or the audio context or master is not there yet, so `grpSync`
// can call it for every grouped channel on each pass. The group must be owned by a shared_ptr
// because of `shared_from_this`.
void grpBus(Group& g) {
  if (g.bus || !ac || !masterGain) return;
  // The bus and meter belong to the group, so that the group's end takes them off the audio
  // thread's always-run list.
  ac->Begin(&g);
  g.bus = ac->CreateGain();
  auto an = ac->CreateAnalyser(256);
  ac->End();
  an->SetFftSize(256);
  g.meter = an;
  g.bus->Gain.SetValue(gainOf(g.db));
  g.td.assign(256, 0.f);
  g.bus->Connect(g.meter);
  g.bus->Connect(masterGain);
  g.applied = g.db;
  liveGroups.push_back(g.shared_from_this());
}

// Mark and sweep over `liveGroups`: all marks are cleared, each group found on a channel is
// marked, and the unmarked ones lose their bus. Channels are rerouted before the sweep, so a bus
// is released after its former channels have been moved to their new target.
void grpSync() {
  for (auto& g : liveGroups) g->live = false;
  for (auto& tp : tracks) {
    Track& t = *tp;
    wa::NodeP target = masterGain;
    if (t.grp) {
      grpBus(*t.grp);
      t.grp->live = true;
      if (t.grp->bus) target = t.grp->bus;
    }
    // An empty `routed` stands for a channel still connected to the master, so its first move into
    // a group disconnects it from there.
    wa::NodeP cur = t.routed ? t.routed : wa::NodeP(masterGain);
    wa::NodeP out = outNode(t);
    if (!out || !target || cur == target) continue;
    if (cur) out->Disconnect(cur);
    out->Connect(target);
    t.routed = target;
  }
  double now = acNow();
  std::vector<GroupP> keep;
  for (auto& g : liveGroups) {
    if (!g->live) {
      releaseBus(*g);
      continue;
    }
    // `applied` is the level last sent to the bus; comparing it with `db` starts one short glide
    // per change instead of one on each pass.
    if (g->applied != g->db && g->bus) {
      g->bus->Gain.SetTargetAtTime(gainOf(g->db), now, 0.01);
      g->applied = g->db;
    }
    if (auto an = std::dynamic_pointer_cast<wa::AnalyserNode>(g->meter)) {
      g->td.resize(256);
      an->GetFloatTimeDomainData(g->td);
      float p = 0;
      for (float s : g->td) p = std::max(p, std::abs(s));
      // The meter jumps up to a new peak at once and falls by a tenth per call, so its decay speed
      // depends on how often `grpSync` runs.
      g->level = std::max(double(p), 0.9 * g->level);
    }
    keep.push_back(g);
  }
  liveGroups = std::move(keep);
}

// Left edge of a channel's column. A folded group takes up just its first channel's column: with a
// left margin of 36 and no lanes, channel 2 starts at 284, or at 160 when channels 0 and 1 are
// folded together.
double colX(int i) {
  double x = hooks.gridLeft ? hooks.gridLeft() : 36;
  for (int k = 0; k < i && k < int(tracks.size()); k++) {
    GroupP g = grpAt(k);
    if (g && g->fold && runOf(k).first != k) continue;
    x += 124 + (hooks.lanesW ? hooks.lanesW(*tracks[size_t(k)]) : 0);
  }
  return x;
}

std::pair<double, double> grpSpan(int i) {
  auto [s, e] = runOf(i);
  GroupP g = grpAt(i);
  double l = colX(s);
  if (g && g->fold) return {l, l + 120};
  return {l, colX(e) + 120};
}

std::string freeGroupName() {
  std::set<std::string> used;
  for (auto& t : tracks)
    if (t->grp) used.insert(t->grp->name);
  if (!used.count("group")) return "group";
  for (int k = 2;; k++) {
    std::string n = "group " + std::to_string(k);
    if (!used.count(n)) return n;
  }
}

// Joins the channel with its right neighbour. When both are in different groups, the neighbour's
// whole group goes over to the left one, whose name, level and fold state remain.
void groupNext(int i) {
  if (!inRange(i) || i + 1 >= int(tracks.size())) return;
  Track& A = *tracks[size_t(i)];
  Track& B = *tracks[size_t(i + 1)];
  if (!A.grp && !B.grp) {
    auto g = newGroup(freeGroupName());
    A.grp = B.grp = g;
  } else if (!A.grp) {
    A.grp = B.grp;
  } else if (!B.grp) {
    B.grp = A.grp;
  } else if (A.grp != B.grp) {
    GroupP from = B.grp;
    for (auto& t : tracks)
      if (t->grp == from) t->grp = A.grp;
  } else {
    return;
  }
  base::changeMark = true;
}

void groupSelected() {
  std::vector<TrackP> sel;
  for (auto& t : tracks)
    if (chanSel.count(t.get())) sel.push_back(t);
  if (sel.size() < 2) return;
  int a = indexOf(sel[0].get());
  // `sel` is in channel order, so each later channel moves left to its place behind the first one
  // and index `a` stays valid throughout.
  for (size_t k = 0; k < sel.size(); k++) {
    int at = indexOf(sel[k].get());
    if (at != a + int(k)) moveRange(at, at, a + int(k), nullptr);
  }
  auto g = newGroup(freeGroupName());
  for (auto& t : sel) t->grp = g;
  // Taking channels out of the middle of a group can leave its remaining ones on both sides of the
  // new group.
  grpNormalize();
  chanSel.clear();
  base::changeMark = true;
}

// The first run of a group keeps the `Group` object; each later run gets a new one with a free
// name and the same fold state and level. Channels grouped A A B A end with the last one in a
// group of its own.
void grpNormalize() {
  std::set<const Group*> seen;
  for (int i = 0; i < int(tracks.size());) {
    auto [s, e] = runOf(i);
    GroupP g = grpAt(i);
    if (g) {
      if (seen.count(g.get())) {
        auto n = newGroup(freeGroupName());
        n->fold = g->fold;
        n->db = g->db;
        for (int k = s; k <= e; k++) tracks[size_t(k)]->grp = n;
        seen.insert(n.get());
      } else {
        seen.insert(g.get());
      }
    }
    i = e + 1;
  }
}

void leaveGroup(int i) {
  if (!grpAt(i)) return;
  auto [s, e] = runOf(i);
  TrackP t = tracks[size_t(i)];
  // A channel in the middle first moves behind the run, since clearing its group in place would
  // split the group in two. `t` is held because index `i` then names another channel.
  if (s < i && i < e) moveRange(i, i, e + 1, nullptr);
  t->grp = nullptr;
  base::changeMark = true;
}

void deleteGroup(int i) {
  if (!inRange(i)) return;
  auto [s, e] = runOf(i);
  // Refuses when the run is the whole song, so at least one channel remains.
  if (s == 0 && e == int(tracks.size()) - 1) return;
  std::vector<TrackP> run(tracks.begin() + s, tracks.begin() + e + 1);
  // Looks each channel up again by pointer, because every deletion shifts indices, and skips one
  // that is already gone.
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    int k = indexOf(it->get());
    if (k >= 0) deleteChannel(k);
  }
}

void selectGroup(int i) {
  if (!inRange(i)) return;
  auto [s, e] = runOf(i);
  chanSel.clear();
  for (int k = s; k <= e; k++) chanSel.insert(tracks[size_t(k)].get());
  selectTrack(i);
}

void shiftSelect(int i) {
  if (!inRange(i)) return;
  int c = std::clamp(selTrack, 0, int(tracks.size()) - 1);
  int lo = std::min(c, i), hi = std::max(c, i);
  // A folded group at either end is taken whole: with channels 2 to 4 folded and the cursor on 0,
  // a click on 2 selects 0 to 4.
  if (GroupP g = grpAt(hi); g && g->fold && runOf(hi).first == hi) hi = runOf(hi).second;
  if (GroupP g = grpAt(lo); g && g->fold) lo = runOf(lo).first;
  chanSel.clear();
  for (int k = lo; k <= hi; k++) chanSel.insert(tracks[size_t(k)].get());
}

bool chSelected(int i) {
  if (chanSel.size() < 2 || !inRange(i)) return false;
  GroupP g = grpAt(i);
  // The visible header of a folded group stands for its hidden channels too, so one selected
  // member is enough.
  if (g && g->fold && runOf(i).first == i) {
    auto [s, e] = runOf(i);
    for (int k = s; k <= e; k++)
      if (chanSel.count(tracks[size_t(k)].get())) return true;
    return false;
  }
  return chanSel.count(tracks[size_t(i)].get()) > 0;
}

// `to` is an insertion index counted before the range is taken out. With `g` the range joins that
// group, even without changing place; without it, a drop at the range's own position does nothing.
void moveRange(int first, int last, int to, const GroupP& g) {
  int n = int(tracks.size());
  if (first < 0 || last < first || last >= n || to < 0 || to > n) return;
  GroupP grp = grpAt(first);
  if (g) {
    if (g == grp) return;
  } else if (first <= to && to <= last + 1) {
    return;
  }
  if (places.size() < tracks.size()) places.resize(tracks.size());
  // The cursor and the selected block are remembered by channel, not by index, so they can be
  // found again after the reordering.
  TrackP selT = inRange(selTrack) ? tracks[size_t(selTrack)] : nullptr;
  TrackP placeT = inRange(selPlace.ti) ? tracks[size_t(selPlace.ti)] : nullptr;
  std::vector<int> others;
  for (int k = 0; k < n; k++)
    if (k < first || k > last) others.push_back(k);
  // Removing the range shifts everything behind it: channel 1 of five moved to 3 is inserted at 2,
  // giving the order 0, 2, 1, 3, 4.
  if (to > last) to -= last - first + 1;
  std::vector<int> order(others.begin(), others.begin() + to);
  for (int k = first; k <= last; k++) order.push_back(k);
  order.insert(order.end(), others.begin() + to, others.end());
  std::vector<TrackP> nt;
  std::vector<Row> np;
  for (int k : order) {
    nt.push_back(tracks[size_t(k)]);
    np.push_back(std::move(places[size_t(k)]));
  }
  tracks = std::move(nt);
  places = std::move(np);
  if (selT) selTrack = indexOf(selT.get());
  if (placeT) selPlace.ti = indexOf(placeT.get());
  nilSrc();

  int a = to, b = to + last - first;
  GroupP before = grpAt(a - 1), after = grpAt(b + 1);
  // Without an explicit group the new neighbours decide. Between two channels of one group the
  // range joins it; a single channel that no longer touches its group leaves it; a longer range
  // keeps its group.
  GroupP become = grp;
  if (g)
    become = g;
  else if (before && before == after)
    become = before;
  else if ((!grp || (grp != before && grp != after)) && (a == b || !grp))
    become = nullptr;
  for (int k = a; k <= b; k++) tracks[size_t(k)]->grp = become;
  grpNormalize();
  relayout();
  int focus = to;
  ui::raf([focus] { focusChannel(focus); });
  base::changeMark = true;
}

// Tells a drag of the entire group from a drag of one channel. For a group of one channel the two
// cover the same range, so it counts as the group only when dragged by its band or while folded.
bool wholeGroup(const hdrDragT& d) {
  GroupP g = grpAt(d.a);
  if (!g) return false;
  auto [s, e] = runOf(d.a);
  if (s != d.a || e != d.b) return false;
  if (d.band || d.b > d.a) return true;
  return g->fold && runOf(d.ti).first == d.ti && grpAt(d.ti) == g;
}

// The halves of a 120-wide column mean before and after the channel. On a folded group the middle,
// 30 to 90, drops into the group at its end, and the outer parts drop beside it.
std::pair<int, GroupP> dropAt(double x) {
  int n = int(tracks.size());
  for (int i = 0; i < n; i++) {
    GroupP g = grpAt(i);
    auto [s, e] = runOf(i);
    bool folded = g && g->fold;
    if (folded && s != i) continue;
    double c = colX(i);
    if (x >= c + 124) {
      if (folded) i = e;
      continue;
    }
    if (!folded) return {x < c + 60 ? i : i + 1, nullptr};
    if (x >= c + 30 && x <= c + 90) return {e + 1, g};
    return {x < c + 60 ? s : e + 1, nullptr};
  }
  return {n, nullptr};
}

std::pair<int, GroupP> dropFor(const hdrDragT& d) {
  auto [to, g] = dropAt(d.x);
  if (!wholeGroup(d)) return {to, g};
  GroupP G = grpAt(d.a);
  GroupP inside = grpAt(to - 1);
  // A whole group must not land inside another, where `moveRange` would merge it. With another
  // group on channels 2 to 4, a drop at 3 becomes 5.
  if (to > 0 && inside && inside != G && grpAt(to) == inside) to = runOf(to - 1).second + 1;
  return {to, nullptr};
}

std::string hdrDragName(const hdrDragT& d) {
  if (wholeGroup(d)) {
    GroupP g = grpAt(d.a);
    return g->name + "  " + std::to_string(d.b - d.a + 1) + " ch";
  }
  return inRange(d.ti) ? tracks[size_t(d.ti)]->name : "";
}

std::vector<menuRow> chanGrpItems(int i) {
  std::vector<menuRow> rows;
  if (!inRange(i)) return rows;
  if (chSelected(i)) {
    rows.push_back({"group " + std::to_string(chanSel.size()) + " channels", "gsel"});
  } else {
    bool last = i + 1 >= int(tracks.size());
    bool same = !last && grpAt(i) && grpAt(i) == grpAt(i + 1);
    // The last flag is set in the two cases where `groupNext` would change nothing.
    rows.push_back({"group with next", "gnext", "", false, false, last || same});
  }
  if (grpAt(i)) rows.push_back({"remove from group", "gleave"});
  return rows;
}

bool grpCanFreeze(const Track& t) { return canFreeze(t); }

// Returns whether some and whether all channels are frozen, counting a freeze in progress as
// frozen. Channels that cannot freeze are left out: one frozen, one freezable and one unfreezable
// give {true, false}.
std::pair<bool, bool> grpFrozen(int i) {
  if (!inRange(i)) return {false, false};
  auto [s, e] = runOf(i);
  int can = 0, done = 0;
  for (int k = s; k <= e; k++) {
    const Track& t = *tracks[size_t(k)];
    if (!grpCanFreeze(t) && !t.frozen && !t.freezing) continue;
    can++;
    if (t.frozen || t.freezing) done++;
  }
  return {done > 0, can > 0 && done == can};
}

std::vector<menuRow> groupRows(int i) {
  std::vector<menuRow> rows;
  GroupP g = grpAt(i);
  if (!g) return rows;
  auto [s, e] = runOf(i);
  bool anyCan = false;
  for (int k = s; k <= e; k++) anyCan = anyCan || grpCanFreeze(*tracks[size_t(k)]);
  bool some = grpFrozen(i).first;
  rows.push_back({g->name + "  " + std::to_string(e - s + 1) + " ch", "", "", true});
  rows.push_back({g->fold ? "unfold" : "fold", "fold"});
  rows.push_back({"rename", "ren"});
  rows.push_back({"color", "", "gcolor"});
  rows.push_back({some ? "unfreeze group" : "freeze group", "frz", "", false, false, !anyCan && !some});
  rows.push_back({"", "", "", false, true});
  rows.push_back({"ungroup", "un"});
  rows.push_back({"delete group and channels", "del", "", false, false, s == 0 && e == int(tracks.size()) - 1});
  return rows;
}

void groupAct(int i, const std::string& act) {
  GroupP g = grpAt(i);
  if (!g) return;
  auto [s, e] = runOf(i);
  if (act == "fold") {
    g->fold = !g->fold;
    ui::raf([i] { focusChannel(i); });
  } else if (act == "ren") {
    if (hooks.showRename) {
      const auto [hx, hy] = hooks.gridHeadAt();
      const double x = hx + grpSpan(i).first + 18;
      // The rename answer comes later, when the group may be gone, so the callback holds it
      // weakly; an empty name is ignored.
      std::weak_ptr<Group> w = g;
      hooks.showRename(g->name, x, hy, 94, [w](bool ok, const std::string& text) {
        if (auto gp = w.lock(); gp && ok && !text.empty()) {
          gp->name = text;
          base::changeMark = true;
        }
      });
    }
  } else if (act == "frz") {
    // Read once before the loop, so that the first channel to start freezing does not turn the
    // action into an unfreeze for the rest.
    bool some = grpFrozen(i).first;
    for (int k = s; k <= e; k++) {
      Track& t = *tracks[size_t(k)];
      if (!some && grpCanFreeze(t) && hooks.freezeTrack) hooks.freezeTrack(t);
      if (some && (t.frozen || t.freezing) && hooks.unfreezeTrack) hooks.unfreezeTrack(t);
    }
  } else if (act == "un") {
    for (int k = s; k <= e; k++) tracks[size_t(k)]->grp = nullptr;
  } else if (act == "del") {
    deleteGroup(i);
    return;
  } else {
    return;
  }
  base::changeMark = true;
}

void groupMenu(int i, double x, double y) {
  if (!grpAt(i)) return;
  // Channels can move or vanish while the menu is open, so the choice is applied at the channel's
  // index at that time.
  std::weak_ptr<Track> w = tracks[size_t(i)];
  if (hooks.openRows)
    hooks.openRows(groupRows(i), x, y, [w](const std::string& act) {
      auto t = w.lock();
      int k = t ? indexOf(t.get()) : -1;
      if (k >= 0) groupAct(k, act);
    });
}

// A quarter dB per unit of drag, kept within -48 to 6 and rounded to tenths. Values within half a
// dB of 0 snap to it: from -6, a drag of 10 gives -3.5 and one of 23 gives 0.
double scrubDb(double db0, double dx) {
  double v = std::clamp(db0 + dx * 0.25, Silent, 6.0);
  if (std::fabs(v) < 0.5) v = 0;
  return std::round(v * 10) / 10;
}

}  // namespace song
