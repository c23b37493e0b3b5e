// The clip menu, the slot menu and the colour rows, read and chosen without painting.
#include "fix.h"

using namespace vtest;

namespace {

// The fixture turns menus into strings that tests can compare and choose from. SetUp binds the
// grid after the base fixture is ready and answers keyLabel for four ids, which is where bracketed
// texts such as "[cmd x]" in the expected lists come from; other ids give an empty string and so
// no bracket. The rows are built when a menu is opened, so tests change hooks, clipboard or flags
// first and then open the menu again to see the effect.
struct Menus : GridPane {
  void SetUp() override {
    GridPane::SetUp();
    views::bindGrid();
    views::hooks.keyLabel = [](const std::string& id) {
      if (id == "cut") return std::string("cmd x");
      if (id == "copy") return std::string("cmd c");
      if (id == "paste") return std::string("cmd v");
      if (id == "delete") return std::string("del");
      return std::string();
    };
  }
  // Flattens a row into its label, then "[right]", "(off)" and ">sub", in that fixed order, with
  // "--" for a separator. A disabled paste row with a shortcut thus reads "paste clip [cmd v]
  // (off)". The expected lists depend on this order and on the single spaces.
  std::vector<std::string> labels(const views::MRows& rows) {
    std::vector<std::string> v;
    for (auto& r : rows) {
      std::string s = r.sep ? "--" : r.label;
      if (!r.right.empty()) s += " [" + r.right + "]";
      if (r.disabled) s += " (off)";
      if (!r.sub.empty()) s += " >" + r.sub;
      v.push_back(s);
    }
    return v;
  }
};

TEST_F(Menus, ColourRowsMarkTheCurrentColour) {
  std::string got = "unset";
  auto set = [&](const std::string& c) { got = c; };
  // The 17 rows are "none" at 0, fourteen listed colours at 1 to 14, a separator at 15 and the hex
  // entry at 16. The colour is given in lower case and still marks the red row, whose stored value
  // is "#E5484D", so the match ignores case.
  auto rows = views::colorItems("#e5484d", set);
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows[0].label, "none");
  EXPECT_EQ(rows[0].swatch, "none");
  EXPECT_EQ(rows[1].label, "red");
  EXPECT_EQ(rows[1].right, "on");
  EXPECT_EQ(rows[2].right, "");
  EXPECT_TRUE(rows[15].sep);
  EXPECT_EQ(rows[16].label, "custom hex...");
  EXPECT_EQ(rows[16].right, "#e5484d");
  EXPECT_TRUE(rows[16].rightMono);
  EXPECT_EQ(rows[16].swatch, "") << "a listed colour shows no swatch of its own";
  rows[9].run();
  EXPECT_EQ(got, "#7FA8F0");
  // Choosing "none" passes an empty string, the same value that stands for a clip or channel
  // without a colour.
  rows[0].run();
  EXPECT_EQ(got, "");

  rows = views::colorItems("#123456", set);
  EXPECT_EQ(rows[16].right, "#123456");
  EXPECT_EQ(rows[16].swatch, "#123456");
  // A colour outside the list turns none of the listed rows on; it shows up just in the hex row,
  // text and swatch.
  for (size_t i = 1; i < 15; i++) EXPECT_EQ(rows[i].right, "");
  rows = views::colorItems("", set);
  EXPECT_EQ(rows[16].right, "");
}

TEST_F(Menus, TheClipMenuOfASlot) {
  auto a = instTrack("a");
  auto k = clip("beat");
  a->slots[1] = k;
  settle();
  // Grid rows are 44 high, so y = 64 falls into row 1 (44 to 88), where the clip lies. The press
  // selects that slot as well as opening the menu.
  press(views::ge.grid, views::colX(0) + 60, 44 + 20, 2);
  release(2);
  EXPECT_EQ(song::selSlot, 1);
  EXPECT_EQ(labels(menu), (std::vector<std::string>{
                              "beat", "rename clip", "color >color", "--", "cut clip [cmd x]",
                              "copy clip [cmd c]", "paste clip [cmd v] (off)", "--",
                              "export as midi file (off)", "bounce to audio (off)",
                              "freeze channel (off)"}))
      << "rows without an owner yet are inactive";
  // The submenu is collected under the name shown after ">" in the parent row. Its rows are the
  // colour rows, so index 3 is the third listed colour.
  ASSERT_TRUE(subs.count("color"));
  subs["color"][3].run();
  EXPECT_EQ(k->color, "#F5A524");
  EXPECT_TRUE(base::changeMark);

  // Once a hook is assigned, its row becomes active the next time the menu is built. The log
  // proves which channel and row reach the hook: "mid 01" is channel 0, row 1.
  std::vector<std::string> log;
  views::hooks.freezeTrack = [&](song::Track& t) { log.push_back("freeze " + t.name); };
  views::hooks.unfreezeTrack = [&](song::Track& t) { log.push_back("unfreeze " + t.name); };
  views::hooks.exportMidiClip = [&](int c, int r) { log.push_back("mid " + std::to_string(c) + std::to_string(r)); };
  views::hooks.bounceClip = [&](int, int) { log.push_back("bounce"); };
  views::clipMenu(0, 1, 5, 5);
  EXPECT_TRUE(choose("export as midi file"));
  EXPECT_TRUE(choose("freeze channel"));
  // The two flags change the text of the same row: frozen gives "unfreeze channel", freezing gives
  // "cancel freeze". The cancel row is looked up but not chosen, which is why the log ends with
  // three entries.
  a->frozen = true;
  views::clipMenu(0, 1, 5, 5);
  ASSERT_TRUE(row("unfreeze channel"));
  EXPECT_TRUE(choose("unfreeze channel"));
  a->frozen = false;
  a->freezing = true;
  views::clipMenu(0, 1, 5, 5);
  EXPECT_TRUE(row("cancel freeze"));
  a->freezing = false;
  EXPECT_EQ(log, (std::vector<std::string>{"mid 01", "freeze a", "unfreeze a"}));

  EXPECT_TRUE(choose("copy clip"));
  // Paste depends on the clipboard at the time of building, so the menu is opened again after the
  // copy.
  views::clipMenu(0, 1, 5, 5);
  EXPECT_FALSE(row("paste clip")->disabled);
  EXPECT_TRUE(choose("cut clip"));
  EXPECT_FALSE(a->slots[1]);
}

TEST_F(Menus, NoFreezeForAChannelFeedingAnOutputOrForAudio) {
  auto a = instTrack("a");
  // An output channel names its source by id, not by index, so the channel needs a known id for
  // outSrc to point at.
  a->id = 7;
  a->slots[0] = clip("k");
  views::hooks.freezeTrack = [](song::Track&) {};
  views::hooks.bounceClip = [](int, int) {};
  views::hooks.exportMidiClip = [](int, int) {};
  EXPECT_TRUE(views::canFreeze(*a));
  auto o = qvtest::addTrack("out", "out");
  o->outSrc = 7;
  EXPECT_FALSE(views::canFreeze(*a));
  auto rows = views::clipRows(0, 0);
  EXPECT_EQ(labels(rows).back(), "freeze channel (off)");
  EXPECT_EQ(labels(rows)[labels(rows).size() - 2], "bounce to audio (off)");
  // Pointing the output at another id frees channel "a" again. Without this the last check below
  // would be false because of the output and would not test the dev value.
  o->outSrc = 8;
  auto au = audioTrack("au");
  auto w = clip("wave");
  w->isAudio = true;
  au->slots[0] = w;
  // Channels were added in the order a, out, au, so the audio channel is index 2.
  rows = views::clipRows(2, 0);
  auto l = labels(rows);
  EXPECT_EQ(l[l.size() - 3], "export as midi file (off)");
  EXPECT_EQ(l.back(), "freeze channel (off)");
  // With no output feeding from it any more, a filled dev alone is enough to refuse the freeze.
  a->dev = "ru-1";
  EXPECT_FALSE(views::canFreeze(*a));
}

TEST_F(Menus, TheClipMenuOfAnArrangementBlock) {
  auto a = instTrack("a");
  a->slots[0] = clip("k", 8);
  auto p = std::make_shared<song::Placement>();
  p->bar = 2;
  song::places[0].push_back(p);
  std::vector<std::string> split;
  views::hooks.splitPlace = [&](int ti, song::PlacementP b, double q) {
    split.push_back(std::to_string(ti) + " " + song::numText(q) + (b == p ? " same" : ""));
  };
  views::hooks.qLabel = [](double q) { return "q" + song::numText(q); };
  // The last value is the pointer's position in quarters. With 4 to a bar, a block in bar 2 starts
  // at 8, and a cut there would leave nothing before it, so the split row is off. With a block in
  // the context, the split, reset and delete rows replace cut, copy and paste.
  views::arrCtx = {0, p, 2, 8};  // exactly at the block's start
  views::clipMenu(0, 0, 10, 10);
  EXPECT_EQ(labels(menu), (std::vector<std::string>{
                              "k", "rename clip", "color >color", "--", "split at q8 (off)",
                              "reset length (off)", "delete block [del]", "--",
                              "export as midi file (off)", "bounce to audio (off)",
                              "freeze channel (off)"}));
  // Position 10 lies inside the block, which runs from 8 to 16, so the split is offered; the
  // changed off value is what activates "reset length".
  views::arrCtx = {0, p, 2, 10};
  p->off = 1;
  views::clipMenu(0, 0, 10, 10);
  // The context is emptied before any row is chosen. The rows must therefore hold the block and
  // position they were built with, not read arrCtx when they run.
  views::arrCtx = {};
  EXPECT_TRUE(choose("split at q10"));
  EXPECT_EQ(split, std::vector<std::string>{"0 10 same"});
  // The split hook merely logs, so the block is still whole here. Resetting puts off back to 0 and
  // keeps the block in its list.
  EXPECT_TRUE(choose("reset length"));
  EXPECT_EQ(p->off, 0);
  EXPECT_EQ(song::places[0].size(), 1u);
  EXPECT_TRUE(choose("delete block"));
  EXPECT_TRUE(song::places[0].empty());
  EXPECT_FALSE(song::selPlace.p);
  EXPECT_TRUE(base::changeMark);
}

TEST_F(Menus, AnEmptySlotOffersOnlyTheSlotRows) {
  auto a = instTrack("a");
  settle();
  // y = 152 lies in row 3 (132 to 176). An empty slot is selected by the press too, so a later
  // paste knows its target.
  press(views::ge.grid, views::colX(0) + 60, 44 * 3 + 20, 2);
  release(2);
  EXPECT_EQ(song::selSlot, 3);
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"cut clip [cmd x] (off)", "copy clip [cmd c] (off)",
                                                    "paste clip [cmd v] (off)"}));
  // The clipboard is filled directly, without a copy command, and the second press rebuilds the
  // rows so that paste is active.
  song::clipBoard.clip = clip("copied");
  press(views::ge.grid, views::colX(0) + 60, 44 * 3 + 20, 2);
  release(2);
  EXPECT_TRUE(choose("paste clip"));
  ASSERT_TRUE(a->slots[3]);
  EXPECT_EQ(a->slots[3]->name, "copied");
}

TEST_F(Menus, RenamingAClipOpensTheFieldOverItsSlot) {
  auto a = instTrack("a");
  a->slots[2] = clip("old");
  settle();
  song::selTrack = 0;
  song::selSlot = 2;
  ui::initRename();
  views::renameClip();
  ASSERT_TRUE(ui::renameOpen);
  EXPECT_EQ(ui::renameIn->value(), "old");
  // The field sits at a fixed inset in the cell: 20 right of the column's start and 4 below the
  // top of row 2, which is at 88. The grid's own position is added because the field is placed in
  // page coordinates.
  EXPECT_DOUBLE_EQ(ui::renameIn->R.X, views::ge.grid->ax + views::colX(0) + 20);
  EXPECT_DOUBLE_EQ(ui::renameIn->R.Y, views::ge.grid->ay + 44 * 2 + 4);
  // The text is trimmed before it is judged: two blanks become empty and the old name stays, while
  // " verse " is stored as "verse".
  ui::renameIn->setValue("  ");
  ui::endRename(true);
  EXPECT_EQ(a->slots[2]->name, "old") << "an empty name is not taken";
  views::renameClip();
  ui::renameIn->setValue(" verse ");
  ui::endRename(true);
  EXPECT_EQ(a->slots[2]->name, "verse");
}

TEST_F(Menus, ColouringOneOfAMultiSelectionColoursThemAll) {
  auto a = instTrack("a");
  auto b = instTrack("b");
  auto c = instTrack("c");
  song::chanSel = {a.get(), b.get()};
  // The first argument is the channel, the other two the place of the popup; colorAtX keeps the 3.
  // Channel 0 belongs to the selection, so its colour also goes to b, but not to c.
  views::channelColorSubs(0, 3, 4);
  subs["color"][1].run();
  EXPECT_EQ(a->color, "#E5484D");
  EXPECT_EQ(b->color, "#E5484D");
  EXPECT_EQ(c->color, "");
  // Channel 2 is outside the selection, so it is coloured alone and the selected channels keep
  // theirs.
  views::channelColorSubs(2, 3, 4);
  subs["color"][2].run();
  EXPECT_EQ(c->color, "#F28C38");
  EXPECT_EQ(a->color, "#E5484D");
  EXPECT_DOUBLE_EQ(views::colorAtX, 3);
  // A folded group's column stands for its channels: colouring it while one of them is in the
  // selection colours the whole selection.
  auto g = std::make_shared<song::Group>();
  g->fold = true;
  a->grp = b->grp = g;
  // Channel 0 itself is not selected, but b, in the same folded group, is. That is enough for the
  // colour to reach c, which is selected and lies outside the group.
  song::chanSel = {b.get(), c.get()};
  views::channelColorSubs(0, 3, 4);
  subs["color"][3].run();
  EXPECT_EQ(b->color, "#F5A524");
  EXPECT_EQ(c->color, "#F5A524");
}

}  // namespace
