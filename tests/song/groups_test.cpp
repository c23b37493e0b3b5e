// Channel groups: membership through moves and drops, splitting runs, the saved lists read back by
// Python's json, and the group bus rendered.
#include <cmath>

#include "song/chanfix.h"

using namespace song;
using namespace qvtest;

namespace {

struct Groups : ChanTest {
  // n built channels named c0, c1, ...
  std::vector<TrackP> chans(int n) {
    std::vector<TrackP> out;
    for (int i = 0; i < n; i++) out.push_back(built("c" + std::to_string(i)));
    return out;
  }
  // The group letters of the channels in order: '.' for none, 'A' for the first group met, ...
  static std::string shape() {
    std::string s;
    std::vector<Group*> seen;
    for (auto& t : tracks) {
      if (!t->grp) {
        s += '.';
        continue;
      }
      size_t k = 0;
      while (k < seen.size() && seen[k] != t->grp.get()) k++;
      if (k == seen.size()) seen.push_back(t->grp.get());
      s += char('A' + k);
    }
    return s;
  }
  static std::string names() {
    std::string s;
    for (auto& t : tracks) s += t->name.substr(1);
    return s;
  }
  // A new song of channels grouped after the shape.
  void fresh(const std::string& shape) {
    resetSong();
    registerTestKinds();
    chans(int(shape.size()));
    group(shape);
  }
  // Groups the channels after a shape: equal letters share a group.
  static void group(const std::string& shape) {
    std::map<char, GroupP> by;
    for (size_t i = 0; i < shape.size(); i++) {
      if (shape[i] == '.') continue;
      auto& g = by[shape[i]];
      if (!g) {
        g = std::make_shared<Group>();
        g->name = std::string("g") + shape[i];
      }
      tracks[i]->grp = g;
    }
  }
};

TEST_F(Groups, MovesDecideMembership) {
  struct Case {
    const char* name;
    const char* before;
    int first, last, to;
    char join;  // a group letter of `before` to join, or 0
    const char* order;
    const char* after;
  };
  const Case cases[] = {
      {"out of the middle leaves", ".AAA.", 2, 2, 5, 0, "01342", ".AA.."},
      {"next to its own group stays", ".AAA.", 3, 3, 1, 0, "03124", ".AAA."},
      {"dropped inside a group joins", "AA..", 3, 3, 1, 0, "0312", "AAA."},
      {"an ungrouped range dropped between groups", "A.B", 1, 1, 3, 0, "021", "AB."},
      {"a range of members moved away stays a group", "AAAA.", 2, 3, 5, 0, "01423", "AA.BB"},
      {"a given group is joined", "A...", 3, 3, 1, 'A', "0312", "AA.."},
      {"joining its own group changes nothing", "AA..", 1, 1, 4, 'A', "0123", "AA.."},
      {"a target inside the range changes nothing", "....", 1, 2, 2, 0, "0123", "...."},
      {"just after the range changes nothing", "....", 1, 2, 3, 0, "0123", "...."},
      {"a group's edge moved off leaves", "AAA..", 0, 0, 5, 0, "12340", "AA..."},
      {"out of range", "....", 2, 9, 0, 0, "0123", "...."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.before);
    GroupP g = c.join ? tracks[std::string(c.before).find(c.join)]->grp : nullptr;
    TrackP sel = tracks[1];
    selTrack = 1;
    moveRange(c.first, c.last, c.to, g);
    EXPECT_EQ(names(), c.order);
    EXPECT_EQ(shape(), c.after);
    EXPECT_EQ(tracks[size_t(selTrack)], sel);
    EXPECT_EQ(places.size(), tracks.size());
  }
}

TEST_F(Groups, NormalizeGivesEveryRunItsOwnRecord) {
  chans(5);
  group("AA.AA");
  auto g = tracks[0]->grp;
  g->name = "group";
  g->fold = true;
  g->db = -3;
  g->color = "#FF0000";
  grpNormalize();
  EXPECT_EQ(shape(), "AA.BB");
  auto n = tracks[3]->grp;
  EXPECT_EQ(tracks[0]->grp, g);
  EXPECT_EQ(n->name, "group 2");
  EXPECT_TRUE(n->fold);
  EXPECT_EQ(n->db, -3);
  EXPECT_EQ(n->color, "");
}

TEST_F(Groups, GroupNextCases) {
  struct Case {
    const char* name;
    const char* before;
    int at;
    const char* after;
  };
  const Case cases[] = {
      {"two ungrouped", "...", 0, "AA."},
      {"only the next grouped", ".AA", 0, "AAA"},
      {"only this grouped", "AA.", 1, "AAA"},
      {"two groups merge", "AABB", 1, "AAAA"},
      {"the same group", "AA.", 0, "AA."},
      {"the last channel", "...", 2, "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.before);
    GroupP keep = tracks[size_t(c.at)]->grp;
    groupNext(c.at);
    EXPECT_EQ(shape(), c.after);
    if (keep && c.at + 1 < int(tracks.size())) { EXPECT_EQ(tracks[size_t(c.at + 1)]->grp, keep); }
  }
  // A new group takes a free name.
  resetSong();
  registerTestKinds();
  chans(4);
  groupNext(0);
  EXPECT_EQ(tracks[0]->grp->name, "group");
  groupNext(2);
  EXPECT_EQ(tracks[2]->grp->name, "group 2");
}

TEST_F(Groups, SelectedChannelsBecomeOneGroup) {
  chans(5);
  chanSel = {tracks[1].get(), tracks[3].get(), tracks[4].get()};
  groupSelected();
  EXPECT_EQ(names(), "01342");
  EXPECT_EQ(shape(), ".AAA.");
  EXPECT_TRUE(chanSel.empty());
  // Leaving from the middle moves the channel behind the run.
  leaveGroup(2);
  EXPECT_EQ(names(), "01432");
  EXPECT_EQ(shape(), ".AA..");
}

TEST_F(Groups, SelectionFollowsFoldedGroups) {
  chans(6);
  group(".AAA..");
  tracks[1]->grp->fold = true;
  selTrack = 5;
  shiftSelect(1);  // the folded column: lo moves to the group's first channel
  EXPECT_EQ(chanSel.size(), 5u);
  EXPECT_TRUE(chanSel.count(tracks[1].get()));
  selTrack = 0;
  shiftSelect(1);  // hi on a folded column takes the whole group
  EXPECT_EQ(chanSel.size(), 4u);
  EXPECT_TRUE(chanSel.count(tracks[3].get()));
  chanSel = {tracks[2].get(), tracks[5].get()};
  EXPECT_TRUE(chSelected(1));  // the column counts through any member
  EXPECT_TRUE(chSelected(5));
  EXPECT_FALSE(chSelected(0));
  chanSel = {tracks[2].get()};
  EXPECT_FALSE(chSelected(2));  // fewer than two
  selectGroup(2);
  EXPECT_EQ(chanSel.size(), 3u);
  EXPECT_EQ(selTrack, 2);
}

TEST_F(Groups, DropsOnColumns) {
  // Columns: 36 + 124 k. Channels 2..4 are a folded group shown in column 2.
  chans(6);
  group("..AAA.");
  GroupP g = tracks[2]->grp;
  g->fold = true;
  struct Case {
    double x;
    int to;
    bool joins;
  };
  const double c2 = 36 + 2 * 124, c3 = c2 + 124;
  const Case cases[] = {
      {0, 0, false},          {36 + 59, 0, false},    {36 + 61, 1, false},  {c2 + 29, 2, false},
      {c2 + 30, 5, true},     {c2 + 90, 5, true},     {c2 + 91, 5, false},  {c2 + 10, 2, false},
      {c3 + 10, 5, false},    {c3 + 70, 6, false},    {5000, 6, false},
  };
  for (auto& c : cases) {
    auto [to, grp] = dropAt(c.x);
    EXPECT_EQ(to, c.to) << c.x;
    EXPECT_EQ(grp == g, c.joins) << c.x;
    EXPECT_TRUE(!grp || grp == g) << c.x;
  }
  // A whole group dropped into the folded group's middle lands after it instead.
  built("c6");
  group("..AAABB");
  tracks[2]->grp->fold = true;
  hdrDragT d{5, 5, 6, 0, c2 + 60, true, true};
  EXPECT_TRUE(wholeGroup(d));
  auto [to, grp] = dropFor(d);
  EXPECT_EQ(to, 5);
  EXPECT_FALSE(grp);
  // Open groups: a drop between two members of another group moves past that group.
  tracks[2]->grp->fold = false;
  d.x = colX(3) + 70;  // between channels 3 and 4
  EXPECT_EQ(dropAt(d.x).first, 4);
  EXPECT_EQ(dropFor(d).first, 5);
  EXPECT_EQ(hdrDragName(d), "gB  2 ch");
  // A single channel of a group: whole only as a folded column.
  hdrDragT one{0, 0, 0, 0, 0, true, false};
  EXPECT_FALSE(wholeGroup(one));
  EXPECT_EQ(hdrDragName(one), "c0");
}

TEST_F(Groups, SavedListsReadBackInPython) {
  if (run("/usr/bin/python3 -c 'import json'").second != 0) GTEST_SKIP() << "no python3";
  chans(4);
  group("AA.B");
  tracks[0]->grp->name = "drums \"x\"";
  tracks[0]->grp->fold = true;
  tracks[0]->grp->db = -4.5;
  tracks[3]->grp->color = "#00FF00";
  auto [gs, per] = grpSer();
  base::ObjP o = base::newObj();
  o->Set("groups", base::Value(gs));
  o->Set("trackGroups", base::Value(per));
  std::string f = tmpDir() + "/g.json";
  writeFile(f, base::toJSON(base::Value(o)));
  auto [out, rc] = run("/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                       "print(\"|\".join(\"%s,%s,%s,%s\" % (g[\"name\"], g[\"fold\"], g[\"db\"], g[\"color\"]) for g in "
                       "d[\"groups\"])); print(d[\"trackGroups\"])' " +
                       f);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "drums \"x\",True,-4.5,|gB,False,0,#00FF00\n[0, 0, None, 1]\n");
  // And back: the same groups.
  grpLoad(*gs, *per);
  EXPECT_EQ(shape(), "AA.B");
  EXPECT_EQ(tracks[0]->grp->name, "drums \"x\"");
  EXPECT_TRUE(tracks[0]->grp->fold);
  EXPECT_EQ(tracks[0]->grp->db, -4.5);
  EXPECT_EQ(tracks[3]->grp->color, "#00FF00");
}

TEST_F(Groups, DamagedListsLeaveChannelsUngrouped) {
  chans(6);
  auto [v, ok] = base::parseJSON(R"({"groups": [{"name": 5, "fold": "yes", "db": "loud"}, 7],
    "trackGroups": ["0", null, -1, 2, 1.9, 0]})");
  ASSERT_TRUE(ok);
  auto [gs, gok] = v.obj()->Arr("groups");
  auto [tg, tok] = v.obj()->Arr("trackGroups");
  grpLoad(*gs, *tg);
  EXPECT_EQ(shape(), "....AB");
  EXPECT_EQ(tracks[5]->grp->name, "");
  EXPECT_TRUE(tracks[5]->grp->fold);
  EXPECT_EQ(tracks[5]->grp->db, 0);
  EXPECT_EQ(tracks[4]->grp->name, "");
  // Not-a-number indexes nothing.
  base::List nan{base::Value(NAN)}, one{base::Value(base::newObj())};
  grpLoad(one, nan);
  EXPECT_FALSE(tracks[0]->grp);
}

TEST_F(Groups, TheBusSumsItsChannelsAtItsLevel) {
  auto a = built("a", "td-1"), b = built("b", "td-1");
  updateGains();
  groupNext(0);
  GroupP g = a->grp;
  g->db = -6;
  grpSync();
  ASSERT_TRUE(g->bus);
  ASSERT_EQ(liveGroups.size(), 1u);
  // Tapped before the master bus.
  masterGain->Disconnect();
  g->bus->Disconnect();
  g->bus->Connect(ac->Destination());
  g->bus->Connect(g->meter);
  auto out = renderLeft(0, 4800);
  EXPECT_NEAR(out.back(), 2 * std::pow(10.0, -6 / 20.0), 1e-4);
  // A change ramps with a 10 ms time constant.
  g->db = 0;
  double at = ac->CurrentTime();
  grpSync();
  const double sr = ac->SampleRate;
  auto ramp = renderLeft(int64_t(at * sr), int64_t(0.1 * sr));
  double from = 2 * std::pow(10.0, -6 / 20.0), to = 2;
  EXPECT_NEAR(ramp[size_t(0.01 * sr)], to + (from - to) * std::exp(-1.0), 0.01);
  EXPECT_NEAR(ramp.back(), 2, 1e-3);
  EXPECT_GT(g->level, 0.9);
  g->db = -48;
  grpSync();
  int64_t now = int64_t(ac->CurrentTime() * sr);
  auto quiet = renderLeft(now, int64_t(0.3 * sr));
  EXPECT_LT(std::fabs(quiet.back()), 1e-6);
  // Ungrouped again: the bus dies and the channels go to the master bus.
  a->grp = b->grp = nullptr;
  grpSync();
  EXPECT_TRUE(liveGroups.empty());
  EXPECT_FALSE(g->bus);
  EXPECT_EQ(a->routed, wa::NodeP(masterGain));
}

TEST_F(Groups, ScrubStepsAndDeadZone) {
  const std::pair<double, double> cases[] = {{10, 2.5}, {40, 6}, {1, 0}, {-3, -0.8}, {-1000, -48}, {2, 0.5}};
  for (auto& [dx, want] : cases) EXPECT_DOUBLE_EQ(scrubDb(0, dx), want) << dx;
}

TEST_F(Groups, MenuRowsAndActions) {
  chans(3);
  group("AAA");
  auto rows = groupRows(0);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].label, "gA  3 ch");
  EXPECT_EQ(rows[1].label, "fold");
  EXPECT_EQ(rows[4].label, "freeze group");
  EXPECT_TRUE(rows[7].disabled);  // the group holds every channel
  deleteGroup(0);
  EXPECT_EQ(tracks.size(), 3u);
  built("c3");
  EXPECT_FALSE(groupRows(0)[7].disabled);
  tracks[1]->frozen = true;
  EXPECT_EQ(groupRows(0)[4].label, "unfreeze group");
  tracks[1]->frozen = false;
  groupAct(0, "fold");
  EXPECT_TRUE(tracks[0]->grp->fold);
  EXPECT_EQ(groupRows(0)[1].label, "unfold");
  groupAct(0, "del");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->name, "c3");
  EXPECT_TRUE(groupRows(0).empty());
}

}  // namespace
