// The block synth's pointer editing as a table of gestures injected through the interface tree
// into the stage's listeners: value drags and their bar-slot drops, block moves, tray clicks and
// drags, wires drawn, moved and removed, amounts, steps, the wheel, the keys, cancels, the scroll
// bar, double clicks, and presses on nothing. Each row starts from "string and saw" (or a rack of
// its own), painted; the sent graphs and the host's edit reports are counted.
#include "stage.h"

using namespace blockstage;

namespace {

// Turns named hits of the painted stage into pointer positions and drives press, drag and release
// gestures through them. A row starts from fresh(), or from rackOf() when it needs its own chains,
// then acts and checks the rack state and the counts of sent graphs, parameter messages and edit
// reports. Positions come from the last paint, so a gesture that changes the layout has to paint
// again before it looks up another hit. All rows share one fixture object, and the pointer, clock
// and modifier state in ui are global, so what a row leaves behind has to be undone before the
// next.
struct Editing : Stage {
  // The middle of the first hit of a kind.
  std::pair<double, double> mid(const std::string& kind, const std::string& id = "", const std::string& k = "") {
    const xwHit* x = hit(kind, id, k);
    // An ASSERT_ macro returns void and cannot be used in a function that returns a pair. The miss
    // is recorded here, and the {0, 0} below keeps the row going without reading through a null
    // hit.
    EXPECT_TRUE(x) << kind << " " << id << " " << k;
    if (!x) return {0, 0};
    return {(x->x0 + x->x1) / 2, (x->y0 + x->y1) / 2};
  }
  // A block hit's free spot: on the card's chain line, left of its face.
  std::pair<double, double> grip(const std::string& id) {
    const xwHit* x = hit("block", id);
    EXPECT_TRUE(x) << id;
    return x ? std::pair{x->x0 + 8, x->y0 + 6} : std::pair{0.0, 0.0};
  }
  // The top of a modulator card: its name, above the value rows.
  std::pair<double, double> top(const std::string& id) {
    const xwHit* x = hit("card", id);
    EXPECT_TRUE(x) << id;
    return x ? std::pair{x->x0 + 48, x->y0 + 6} : std::pair{0.0, 0.0};
  }
  // Puts the shared fixture back to the painted first preset. The capture and the drag are dropped
  // directly, not released, so a gesture left open by a failed row cannot edit the new rack.
  void fresh() {
    ui::ui.capture.reset();
    d->drag.reset();
    // Also empties bornAt and the scroll position. Rows that expect one bornAt entry for a block
    // rely on it.
    d->view = xwView{};
    // Has to come before preset(): the rows name blocks by fixed ids such as n6 for the filter and
    // n12 for the lfo.
    d->rack.idCounter = 0;  // ids from n1 again
    d->preset(0);
    d->rack.levels.clear();
    shot();
    // Last, so that whatever the preset and the paint sent is not counted against the row.
    reset();
  }
  std::vector<std::string> types(const std::vector<xwNodeP>& l) {
    std::vector<std::string> v;
    for (auto& b : l) v.push_back(b->T);
    return v;
  }
  // A rack with the given voice chain and modulators, no wires.
  void rackOf(std::vector<std::string> voice, std::vector<std::string> shared, std::vector<std::string> mods) {
    // Blocks are made in the order voice, shared, modulators. Rows that use this look them up by
    // type with idOf(), not by the preset's fixed ids.
    xwState s = d->rack.freshRack();
    for (auto& t : voice) s.Voice.push_back(d->rack.mkBlock(t));
    for (auto& t : shared) s.Shared.push_back(d->rack.mkBlock(t));
    for (auto& t : mods) s.Mods.push_back(d->rack.mkBlock(t));
    // Rows look up hits straight after this call, so useRack() has to leave the new rack painted.
    useRack(std::move(s));
    reset();
  }
  // Gives the first match in allBlocks() order, so with a filter in both chains it names the voice
  // chain's one. An absent type gives an empty id.
  std::string idOf(const std::string& t) {
    for (auto& b : d->rack.allBlocks())
      if (b->T == t) return b->ID;
    return "";
  }
  // Draws a wire as a user would: press on the modulator's name, drag to the socket, release. The
  // final paint lets several calls follow each other, each finding its card and socket in the
  // current layout.
  void wire(const std::string& mod, const std::string& target, const std::string& key) {
    auto [cx, cy] = top(idOf(mod));
    press(cx, cy);
    const xwSock* s = sock(idOf(target), key);
    // Returns from wire() only, not from the row, and leaves the button down. The row's closing
    // drag check can then fail too, and fresh() clears the rest.
    ASSERT_TRUE(s) << target << "." << key;
    // Copied out before the drag and the paint, so nothing reads through the socket pointer
    // afterwards.
    double x = s->cx, y = s->cy;
    dragTo(x, y);
    shot();
    up();
    shot();
  }
};

TEST_F(Editing, GesturesAsATable) {
  struct Row {
    const char* name;
    // May hold expectations itself where a state exists only in mid-gesture, such as a note before
    // its release. A failed ASSERT_ in it leaves this lambda alone, and check still runs.
    std::function<void(Editing&)> act;
    std::function<void(Editing&)> check;
  };
  const std::vector<Row> rows = {
      {"a click on a value sends nothing",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n6", "res");
         t.press(x, y);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.graphs, 0);
         EXPECT_EQ(t.params, 0);
         EXPECT_EQ(t.edits, 0);
         // Compared exactly: without a move no arithmetic may touch the value.
         EXPECT_EQ(t.value("n6", "res"), 0.3);
       }},
      {"a value dragged 100 px right rises by .5",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n6", "res");
         t.press(x, y);
         t.dragTo(x + 100, y);
         t.up();
       },
       [](Editing& t) {
         // 0.3 + 100 px * 0.005 = 0.8, with a tolerance for the rounding of the sum.
         EXPECT_NEAR(t.value("n6", "res"), 0.8, 1e-12);
         EXPECT_GT(t.params, 0);
         // The moves travel as parameter messages; the whole gesture costs one graph and one edit
         // report.
         EXPECT_EQ(t.graphs, 1);
         EXPECT_EQ(t.edits, 1);
       }},
      {"with shift by .125",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n6", "res");
         t.press(x, y);
         // Set after the press, so it acts on the moves: 0.3 + 100 * 0.00125 = 0.425. It is global
         // and fresh() does not touch it, so the row has to clear it itself.
         ui::ui.tmpl.Shift = true;
         t.dragTo(x + 100, y);
         ui::ui.tmpl.Shift = false;
         t.up();
       },
       [](Editing& t) { EXPECT_NEAR(t.value("n6", "res"), 0.425, 1e-12); }},
      {"vertical movement changes nothing",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n6", "res");
         t.press(x, y);
         t.dragTo(x, y + 100);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.value("n6", "res"), 0.3);
         EXPECT_EQ(t.edits, 0);
         EXPECT_EQ(t.graphs, 0);
       }},
      {"a value dropped on bar slot 2 binds it unchanged",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n6", "res");
         t.press(x, y);
         // Moves the value first, by 60 px or about 0.3, so the check for 0.3 shows that the drop
         // on the slot puts the old value back.
         t.dragTo(x + 60, y - 30);
         ui::Txt& s = *t.d->slots[1];
         // move() takes window coordinates, as a slot's ax and ay are, while dragTo() takes stage
         // coordinates.
         t.move(s.ax + s.R.W / 2, s.ay + s.R.H / 2);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.value("n6", "res"), 0.3);
         ASSERT_TRUE(t.d->rack.st.Bar[1]);
         EXPECT_EQ(t.d->rack.st.Bar[1]->ID, "n6");
         EXPECT_EQ(t.d->rack.st.Bar[1]->K, "res");
         EXPECT_EQ(t.graphs, 1) << "the rack text changed";
         EXPECT_EQ(t.edits, 1);
         // The slot's text is compared only after a new paint.
         t.shot();
         EXPECT_EQ(t.d->slotTexts[1], "res " + t.d->rack.xwFmt(*t.d->rack.blockByID("n6"), "res"));
       }},
      {"5 px above the slot binds nothing and keeps the dragged value",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n6", "res");
         t.press(x, y);
         t.dragTo(x + 60, y - 30);
         ui::Txt& s = *t.d->slots[1];
         // Five stage pixels, turned into window units by the scale ak.
         t.move(s.ax + s.R.W / 2, s.ay - 5 * s.ak);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.d->rack.st.Bar[1]->ID, "n4") << "still the wave's shape";
         EXPECT_NE(t.value("n6", "res"), 0.3);
       }},
      {"a block released over the tray is deleted",
       [](Editing& t) {
         auto [x, y] = t.grip("n7");
         t.press(x, y);
         // x 760 lies in the tray, whose tiles are drawn from x 696 on.
         t.dragTo(760, 300);
         t.shot();
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.types(t.d->rack.st.Voice), (std::vector<std::string>{"split", "filter", "amp"}));
         EXPECT_EQ(t.edits, 1);
       }},
      {"one released left of x 80 goes back",
       [](Editing& t) {
         auto [x, y] = t.grip("n7");
         t.press(x, y);
         t.dragTo(40, 300);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.types(t.d->rack.st.Voice), (std::vector<std::string>{"split", "filter", "drive", "amp"}));
         EXPECT_EQ(t.edits, 0);
         EXPECT_EQ(t.graphs, 0);
       }},
      {"one released between two shared cards lands there",
       [](Editing& t) {
         auto [x, y] = t.grip("n7");
         t.press(x, y);
         // A short move lifts the block before the target is measured: n9's rectangle is read from
         // the paint made with n7 in the hand.
         t.dragTo(x + 20, y + 20);
         t.shot();
         const xwHit* dl = t.hit("block", "n9");
         ASSERT_TRUE(dl);
         // Four fifths down the delay's card, past its middle, so the block goes after it and not
         // before. A card from y 200 to 300 would give 280.
         double ty = dl->y0 + (dl->y1 - dl->y0) * 0.8;
         t.dragTo(300, ty);
         t.shot();
         // The same point is sent again after the paint, so that the release follows a move made
         // over the layout with the drag in it.
         t.at(300, ty);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.types(t.d->rack.st.Voice), (std::vector<std::string>{"split", "filter", "amp"}));
         EXPECT_EQ(t.types(t.d->rack.st.Shared), (std::vector<std::string>{"delay", "drive", "verb"}));
         EXPECT_EQ(t.edits, 1);
         EXPECT_EQ(t.d->view.bornAt.count("n7"), 1u);
       }},
      {"a tray click puts a filter just before the amp",
       [](Editing& t) {
         auto [x, y] = t.mid("tile", "", "filter");
         t.press(x, y);
         t.up();
       },
       [](Editing& t) {
         // The new filter is the fourth entry, after the drive and directly before the amp.
         EXPECT_EQ(t.types(t.d->rack.st.Voice),
                   (std::vector<std::string>{"split", "filter", "drive", "filter", "amp"}));
         EXPECT_EQ(t.edits, 1);
         EXPECT_EQ(t.graphs, 1);
       }},
      {"noise goes to the top of the voice chain",
       [](Editing& t) {
         auto [x, y] = t.mid("tile", "", "noise");
         t.press(x, y);
         t.up();
       },
       [](Editing& t) { EXPECT_EQ(t.d->rack.st.Voice.front()->T, "noise"); }},
      {"verb to the end of the shared chain",
       [](Editing& t) {
         auto [x, y] = t.mid("tile", "", "verb");
         t.press(x, y);
         t.up();
       },
       [](Editing& t) { EXPECT_EQ(t.types(t.d->rack.st.Shared), (std::vector<std::string>{"delay", "verb", "verb"})); }},
      {"without an amp a filter goes to the end of the voice chain",
       [](Editing& t) {
         t.rackOf({"wave", "drive"}, {}, {});
         auto [x, y] = t.mid("tile", "", "filter");
         t.press(x, y);
         t.up();
       },
       [](Editing& t) { EXPECT_EQ(t.types(t.d->rack.st.Voice), (std::vector<std::string>{"wave", "drive", "filter"})); }},
      {"a tile dragged into the rack lands at the drop, one dropped on the tray is not added",
       [](Editing& t) {
         auto [x, y] = t.mid("tile", "", "fold");
         t.press(x, y);
         // High enough to be above the first card, so the fold goes in ahead of the split.
         t.dragTo(300, 79);
         t.shot();
         t.at(300, 79);
         t.up();
         // Looked up anew, since the first drop has changed the rack.
         auto [x2, y2] = t.mid("tile", "", "ring");
         t.press(x2, y2);
         t.dragTo(x2 + 10, y2 + 60);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.types(t.d->rack.st.Voice), (std::vector<std::string>{"fold", "split", "filter", "drive", "amp"}));
         // Only the fold's drop counts; the ring's release on the tray reports nothing.
         EXPECT_EQ(t.edits, 1);
       }},
      {"an env wire into the shared chain is refused",
       [](Editing& t) {
         t.rackOf({"wave", "amp"}, {"filter"}, {"env"});
         t.wire("env", "filter", "cut");
       },
       [](Editing& t) {
         EXPECT_TRUE(t.d->rack.st.Plugs.empty());
         // A refused wire must not be reported as an edit either. The lfo row further down draws
         // the same wire and is accepted.
         EXPECT_EQ(t.edits, 0);
       }},
      {"an lfo wire gets 0.35 for cut, 0.02 for pitch, 1 for breath and an amp's amt",
       [](Editing& t) {
         t.rackOf({"wave", "tube", "filter", "amp"}, {"filter"}, {"lfo"});
         t.wire("lfo", "filter", "cut");
         t.wire("lfo", "wave", "pitch");
         t.wire("lfo", "tube", "breath");
         t.wire("lfo", "amp", "amt");
       },
       [](Editing& t) {
         auto& p = t.d->rack.st.Plugs;
         ASSERT_EQ(p.size(), 4u);
         EXPECT_EQ(p[0].K, "cut");
         EXPECT_EQ(p[0].B, t.idOf("filter")) << "the voice chain's filter, the first painted";
         EXPECT_EQ(p[0].Amt, 0.35);
         EXPECT_EQ(p[1].Amt, 0.02);
         EXPECT_EQ(p[2].Amt, 1);
         EXPECT_EQ(p[3].Amt, 1);
         // One report for each of the four wires.
         EXPECT_EQ(t.edits, 4);
       }},
      {"an lfo wire reaches the shared chain",
       [](Editing& t) {
         t.rackOf({"wave", "amp"}, {"filter"}, {"lfo"});
         t.wire("lfo", "filter", "cut");
       },
       [](Editing& t) { EXPECT_EQ(t.d->rack.st.Plugs.size(), 1u); }},
      {"a picked-up wire dropped in space is deleted",
       [](Editing& t) {
         const xwSock* s = t.sock("n6", "cut");
         ASSERT_TRUE(s);
         // Pressing a socket that already holds a wire picks up that wire's end instead of
         // starting a new one.
         t.press(s->cx, s->cy);
         t.dragTo(400, 20);
         t.up();
       },
       [](Editing& t) {
         auto& p = t.d->rack.st.Plugs;
         // The preset's wires come from n11, n12 and n11, in that order. With the middle one gone,
         // two from n11 remain.
         ASSERT_EQ(p.size(), 2u);
         EXPECT_EQ(p[0].M, "n11");
         EXPECT_EQ(p[1].M, "n11") << "the lfo's wire went, the others keep their order";
         EXPECT_EQ(t.edits, 1);
       }},
      {"on a free socket it moves there with its amount",
       [](Editing& t) {
         const xwSock* s = t.sock("n6", "cut");
         ASSERT_TRUE(s);
         t.press(s->cx, s->cy);
         const xwSock* r = t.sock("n6", "res");
         ASSERT_TRUE(r);
         double x = r->cx, y = r->cy;
         // Released 3 px right and 2 px below the socket's centre, so a near miss still has to
         // connect.
         t.dragTo(x + 3, y + 2);
         t.shot();
         t.up();
       },
       [](Editing& t) {
         auto& p = t.d->rack.st.Plugs;
         ASSERT_EQ(p.size(), 3u);
         // The moved wire keeps its place in the list and its amount of 0.05; a new lfo wire to
         // cut would have started at 0.35.
         EXPECT_EQ(p[1].M, "n12");
         EXPECT_EQ(p[1].K, "res");
         EXPECT_EQ(p[1].Amt, 0.05);
       }},
      {"a modulator card dropped on the tray is removed with its wires",
       [](Editing& t) {
         auto [x, y] = t.top("n11");
         t.press(x, y);
         t.dragTo(760, 300);
         t.up();
       },
       [](Editing& t) {
         ASSERT_EQ(t.d->rack.st.Mods.size(), 1u);
         EXPECT_EQ(t.d->rack.st.Mods[0]->ID, "n12");
         // Two of the three wires belonged to n11 and leave with it.
         ASSERT_EQ(t.d->rack.st.Plugs.size(), 1u);
         EXPECT_EQ(t.d->rack.st.Plugs[0].M, "n12");
       }},
      {"a new modulator from the tray, refused at four",
       [](Editing& t) {
         // The rack starts with two modulators; a click adds the third and a drag the fourth. Each
         // pass paints first, so the tile is found in the current tray.
         for (int i = 0; i < 2; i++) {
           t.shot();
           auto [x, y] = t.mid("tile", "", i == 0 ? "random" : "steps");
           t.press(x, y);
           if (i == 1) t.dragTo(400, 300);  // dropped into the stage
           t.up();
         }
         t.shot();
         // Written out as numbers, since at four modulators the tiles have no hits and mid() would
         // fail. The point is x 839, y 380.
         t.press(696 + 98 + 45, 368 + 12);  // where the "lfo" tile is drawn, disabled
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.types(t.d->rack.st.Mods), (std::vector<std::string>{"env", "lfo", "random", "steps"}));
         EXPECT_FALSE(t.hit("tile", "", "env")) << "the modulator tiles take nothing at four";
       }},
      {"an amount rises .5 per 100 px with or without shift and stops at 1",
       [](Editing& t) {
         auto [x, y] = t.mid("pamt", "n12");
         t.press(x, y);
         ui::ui.tmpl.Shift = true;
         t.dragTo(x + 100, y);
         ui::ui.tmpl.Shift = false;
         // 0.05 + 100 * 0.005 = 0.55 although shift is down; the finer rate of a value would give
         // 0.175. It is checked here because the next drag overwrites it.
         EXPECT_NEAR(t.d->rack.st.Plugs[1].Amt, 0.55, 1e-12);
         // Unbounded, this would reach 0.05 + 400 * 0.005 = 2.05, so it has to stop at 1.
         t.dragTo(x + 400, y);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.d->rack.st.Plugs[1].Amt, 1);
         EXPECT_GE(t.graphs, 8) << "every move resends the graph";
         EXPECT_EQ(t.edits, 1);
       }},
      {"a double click on an amount restores its default",
       [](Editing& t) {
         auto [x, y] = t.mid("pamt", "n12");
         t.press(x, y);
         t.up();
         // Presses again at the same spot with no clock step in between, which makes the pair a
         // double click.
         t.down();
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.d->rack.st.Plugs[1].Amt, 0.35);
         // The first click changes nothing and reports nothing; the one edit is the reset.
         EXPECT_EQ(t.edits, 1);
       }},
      {"a double click on a value restores its default",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n6", "cut");
         t.press(x, y);
         t.up();
         t.down();
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.value("n6", "cut"), 0.5);
         EXPECT_EQ(t.edits, 1);
       }},
      {"the wheel steps a modulator value by -0.01 and reports no edit",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n11", "d");
         // Only hovers: the wheel acts on what lies under the pointer, without a press.
         t.at(x, y);
         t.wheel(0, 100);
       },
       [](Editing& t) {
         // The preset's 0.4 less one step of 0.01.
         EXPECT_NEAR(t.value("n11", "d"), 0.39, 1e-12);
         EXPECT_EQ(t.edits, 0);
         EXPECT_EQ(t.graphs, 0);
         EXPECT_EQ(t.params, 1);
       }},
      {"a wheel step of 1e6 px clamps",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n11", "d");
         t.at(x, y);
         // A negative turn raises the value. A hundred huge ones must end at exactly 1.
         for (int i = 0; i < 100; i++) t.wheel(0, -1e6);
       },
       [](Editing& t) { EXPECT_EQ(t.value("n11", "d"), 1); }},
      {"over a block's value the wheel scrolls the rack",
       [](Editing& t) {
         // Fourteen cards are taller than the view, which gives the rack something to scroll.
         std::vector<std::string> many(14, "filter");
         t.rackOf(many, {}, {});
         const xwHit* v = t.hit("val");
         ASSERT_TRUE(v);
         t.at(v->x0 + 4, v->y0 + 4);
         t.wheel(0, 100);
       },
       [](Editing& t) {
         // The goal is checked, not the current scroll position: 100 px of wheel ask for 100 px of
         // scroll.
         EXPECT_EQ(t.d->view.scrollGoal, 100);
         EXPECT_EQ(t.params, 0);
       }},
      {"a key plays at 0.9 until the release, wherever the pointer went",
       [](Editing& t) {
         const xwHit* k = nullptr;
         for (auto& h : t.d->view.hits)
           if (h.kind == "key" && h.note == 60) k = &h;
         ASSERT_TRUE(k);
         t.press(k->x0 + 6, k->y0 + 11);
         t.dragTo(500, 300);
         // Checked before the release: leaving the key with the button down sends neither an "off"
         // nor another "on".
         EXPECT_EQ(t.notes, (std::vector<std::string>{"on 60 0.9"}));
         t.up();
       },
       [](Editing& t) { EXPECT_EQ(t.notes, (std::vector<std::string>{"on 60 0.9", "off 60"})); }},
      {"a cancel during a move over the tray deletes as a release would",
       [](Editing& t) {
         auto [x, y] = t.grip("n7");
         t.press(x, y);
         t.dragTo(760, 300);
         // The cancel itself has to finish the move. The release after it then finds no drag and
         // must not delete a second block.
         ui::ui.cancelPointer();
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.types(t.d->rack.st.Voice), (std::vector<std::string>{"split", "filter", "amp"}));
         EXPECT_FALSE(t.d->drag);
       }},
      {"the thumb's travel spans 0..scrollMax",
       [](Editing& t) {
         std::vector<std::string> many(14, "filter");
         t.rackOf(many, {}, {});
         ASSERT_GT(t.d->view.scrollMax, 0);
         // Marks the scroll bar as just seen, so that the paint below draws it and leaves a "sbar"
         // hit to press.
         t.d->view.scrollSeen = ui::now();
         t.shot();
         auto [x, y] = t.mid("sbar");
         t.press(x, y);
         // Far beyond the end of the track, so the scroll has to stop at exactly scrollMax; going
         // back to the press point has to give exactly 0.
         t.dragTo(x, y + 2000);
         EXPECT_EQ(t.d->view.scrollY, t.d->view.scrollMax);
         t.dragTo(x, y);
         EXPECT_EQ(t.d->view.scrollY, 0);
         t.up();
       },
       [](Editing& t) { EXPECT_EQ(t.edits, 0); }},
      {"steps follow a sweep over the bars",
       [](Editing& t) {
         t.rackOf({"wave", "amp"}, {}, {"steps"});
         const xwHit* b = t.hit("bars");
         ASSERT_TRUE(b);
         // One pixel inside the left edge is the first bar, and the bottom edge means 0. The right
         // end of the sweep at the top edge means 1.
         t.press(b->bbx + 1, b->bby + b->bbh);  // step 0 to 0
         t.dragTo(b->bbx + b->bbw - 1, b->bby, 16);  // a ramp up to step 15 at 1
         t.up();
       },
       [](Editing& t) {
         auto& s = t.d->rack.st.Mods[0]->S;
         ASSERT_EQ(s.size(), 16u);
         EXPECT_EQ(s[0], 0);
         EXPECT_EQ(s[15], 1);
         // A sweep over sixteen bars is still one gesture and one report.
         EXPECT_EQ(t.edits, 1);
       }},
      {"a press on nothing takes no capture, a release without a press does nothing",
       [](Editing& t) {
         t.press(60, 500);
         EXPECT_FALSE(ui::ui.capture);
         t.up();
         // Calls the listener directly, with no press before it, to show that it copes with having
         // no drag.
         t.d->release(300, 300, nullptr);
       },
       [](Editing& t) {
         EXPECT_FALSE(t.d->drag);
         EXPECT_EQ(t.graphs, 0);
         EXPECT_EQ(t.edits, 0);
       }},
      {"events at stage scale 0 find nothing",
       [](Editing& t) {
         auto [x, y] = t.mid("val", "n6", "res");
         // Worked out while the stage still has its scale; the events below then arrive at the
         // window position where the value was painted.
         double wx = t.wx(x), wy = t.wy(y);
         // The row does not put the scale back. The next one relies on the paint in fresh() for
         // that.
         t.d->stage->ak = 0;
         t.move(wx, wy);
         t.down();
         t.move(wx + 100, wy);
         t.up();
       },
       [](Editing& t) {
         EXPECT_EQ(t.value("n6", "res"), 0.3);
         EXPECT_EQ(t.edits, 0);
       }},
      {"the word of a block scrolls to it and outlines it",
       [](Editing& t) {
         auto [x, y] = t.mid("word", "n10");
         t.press(x, y);
         t.up();
       },
       [](Editing& t) {
         // The entry in bornAt is what shows the outline. Since fresh() emptied the view, it can
         // only stem from this row.
         EXPECT_EQ(t.d->view.bornAt.count("n10"), 1u);
         EXPECT_EQ(t.edits, 0);
       }},
  };
  for (auto& r : rows) {
    // Adds the row's name to the failures reported inside it, including those from the shared
    // helpers.
    SCOPED_TRACE(r.name);
    ui::fixedNow += 1000;  // no double click across rows
    fresh();
    r.act(*this);
    r.check(*this);
    // Holds for every row: whatever the gesture, its end must leave no drag open.
    EXPECT_FALSE(d->drag);
  }
}

// Hovers the first painted hit of each kind and compares the stage's cursor. No button is pressed,
// so the rack stays the same and one paint serves all kinds.
TEST_F(Editing, TheCursorFollowsTheHover) {
  struct {
    const char* kind;
    const char* cursor;
  } rows[] = {{"key", "pointer"}, {"word", "pointer"}, {"val", "ew-resize"}, {"pamt", "ew-resize"},
              {"tile", "grab"},   {"plug", "grab"},    {"card", "grab"},     {"block", "grab"}};
  for (auto& r : rows) {
    const xwHit* h = hit(r.kind);
    ASSERT_TRUE(h) << r.kind;
    double x = h->x0 + 1, y = h->y0 + 1;
    // The same offset as grip(), which is on the card but off its face, where other hits may lie.
    if (std::string(r.kind) == "block") x = h->x0 + 8, y = h->y0 + 6;
    at(x, y);
    EXPECT_EQ(d->stage->Cursor, r.cursor) << r.kind;
  }
  // Comes after the "block" row, which left "grab" behind, so it also shows that leaving a hit
  // resets the cursor.
  at(60, 500);
  EXPECT_EQ(d->stage->Cursor, "default");
}

}  // namespace
