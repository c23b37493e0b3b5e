// The tracker: voices and their memory, field texts, row labels, the header, the hit test, the
// pointer, the column menus, and keyboard entry as one table of key and state; plus the point
// lists its effect columns read.
#include <cmath>
#include <map>

#include "devices/devices.h"
#include "edit/fixture.h"
#include "song/bars.h"
#include "ui/ui.h"

using namespace edit;
using namespace qvtest;

namespace {

// The default bindings of the tracker and live scopes, as the key table holds them.
std::string fakeScope(ui::Ev& e, const std::string& scope) {
  std::string k = e.Key;
  // The cast matters because tolower takes an unsigned char value and is undefined for a negative
  // char, which a byte of a non-ASCII key name could be.
  for (char& ch : k) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  // The shift prefix goes on after lowercasing, so "F9" with shift becomes "shift f9". A shifted
  // key with no entry of its own finds nothing: "shift home" does not fall back to "home".
  if (e.Shift) k = "shift " + k;
  static const std::map<std::string, std::string> trkKeys = {
      {"tab", "trkNext"},          {"shift tab", "trkPrev"},       {"enter", "trkEnter"},
      {"`", "trkOff"},             {"capslock", "trkOff"},         {"home", "trkTop"},
      {"end", "trkEnd"},           {"numpaddivide", "trkOctDown"}, {"numpadmultiply", "trkOctUp"},
      {"numpadsubtract", "trkRowDown"}, {"shift f9", "trkRowDown"}, {"numpadadd", "trkRowUp"},
      {"shift f10", "trkRowUp"},   {"f1", "trkOct1"},              {"f2", "trkOct2"},
      {"f3", "trkOct3"},           {"f4", "trkOct4"},              {"f5", "trkOct5"},
      {"f6", "trkOct6"},           {"f7", "trkOct7"},              {"f8", "trkOct8"},
  };
  static const std::map<std::string, std::string> liveKeys = {
      {"z", "liveOctDown"},          {"x", "liveOctUp"},          {"c", "liveVelDown"},
      {"v", "liveVelUp"},            {"numpadsubtract", "liveRowDown"}, {"shift f9", "liveRowDown"},
      {"numpadadd", "liveRowUp"},    {"shift f10", "liveRowUp"},
  };
  // No binding here carries ctrl, meta or alt, so such a press yields no command. That lets "alt
  // 5" reach the digit handling without a command being found for it first.
  if (e.Ctrl || e.Meta || e.Alt) return "";
  // The last branch is a temporary, so the whole conditional yields a map by value, a copy of the
  // chosen table. The const reference keeps that copy alive to the end of the function, which the
  // iterator below depends on. An unknown scope gets an empty map and so no command.
  const auto& m = scope == "tracker" ? trkKeys : scope == "live" ? liveKeys : std::map<std::string, std::string>{};
  auto it = m.find(k);
  return it == m.end() ? "" : it->second;
}

// Fixture for the tests below: a clip of 4 quarters shown in the tracker with rows of 0.25, which
// makes 16 rows, 0 to 15. Row r starts at r * 0.25 quarters, so row 4 is time 1 and row 10 is time
// 2.5. The cursor and typing state live in the global trk, which tests set directly or clear with
// "trk = {}".
struct TrackerTest : EditFixture {
  void SetUp() override {
    // The base set-up runs first so that the view, grid, hook and clip length set here are what
    // the test sees.
    EditFixture::SetUp();
    ce.view = "tracker";
    noteGrid = {0.25, ""};
    hooks.scopeCmd = fakeScope;
    c->q = 4;
  }
  // Sends one key through trkKey and returns whether the tracker took it. Ctrl cannot be given
  // here, so a test that needs it builds its own event.
  bool key(const std::string& k, bool shift = false, bool alt = false, bool repeat = false) {
    ui::Ev e;
    e.Key = k;
    e.Shift = shift;
    e.Alt = alt;
    e.Repeat = repeat;
    return trkKey(e);
  }
  // Sends the characters as separate presses, so "50" is the digit 5 and then 0, with the typed
  // state carried between them. The results are dropped; callers check the clip instead.
  void type(const std::string& keys) {
    for (char ch : keys) key(std::string(1, ch));
  }
  // The voice of each note, in clip order.
  std::vector<int> voices() {
    // Going through trkGeom assigns the columns anew on every call, so calling this before and
    // after an edit shows what the voice memory kept.
    trkGeo g = trkGeom();
    return *g.voice;
  }
  void cursor(int row, int col, int field) {
    trk.row = row;
    trk.col = col;
    trk.field = field;
  }
};

TEST_F(TrackerTest, RowLengthFollowsTheGridWithinASixteenthAndABeat) {
  struct row {
    gridT grid;
    double res;
  };
  // Lengths are in quarters and are held between 0.0625 and 1: 0.03 is raised to 0.0625, and "bar"
  // comes down to 1. "off" falls back to 0.25, and a triplet length of 1/6 passes through
  // unrounded.
  for (const row& r : {row{{0.0625, ""}, 0.0625}, row{{0.03, ""}, 0.0625}, row{{0.5, ""}, 0.5}, row{{0, "bar"}, 1},
                       row{{0, "off"}, 0.25}, row{{1.0 / 6, ""}, 1.0 / 6}}) {
    noteGrid = r.grid;
    EXPECT_DOUBLE_EQ(trkRes(), r.res) << r.grid.q;
  }
}

TEST_F(TrackerTest, VoicesSpreadOverlapsAndReuseColumns) {
  struct row {
    const char* what;
    std::vector<tdp> notes;
    std::vector<int> voice;  // in clip order (ceSort: start, then higher pitch)
    int count;
  };
  // Row numbers decide as well as times. In the third case the note at 1 starts just as the first
  // ends and reuses column 0, while the one at 1.5 falls inside it and moves to column 1. In the
  // fourth, 0.2 is still in row 0, whose cell in column 0 is taken although that note ended at
  // 0.1. A note outside the clip gets -1 and does not count as a voice.
  const row rows[] = {
      {"two on a row, higher first", {{0, 1, 60}, {0, 1, 64}}, {0, 1}, 2},
      {"a start inside a sounding note moves over", {{0, 2, 60}, {1, 1, 62}}, {0, 1}, 2},
      {"a column is free once its note ended", {{0, 1, 60}, {1, 1, 62}, {1.5, 1, 64}}, {0, 0, 1}, 2},
      {"on the same row even after the end", {{0, 0.1, 60}, {0.2, 0.1, 62}}, {0, 1}, 2},
      {"a start between rows keeps its row", {{0.3, 0.2, 60}, {0.5, 0.1, 61}}, {0, 0}, 1},
      {"at or after the clip end: no voice", {{1, 1, 60}, {4, 1, 62}}, {0, -1}, 1},
      {"empty", {}, {}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    setNotes(notesOf(r.notes));
    // The expected voices are listed in sorted order, so the sort has to come before trkVoices: in
    // the first case pitch 64 moves ahead of 60 and takes column 0.
    ceSort(*c);
    trkVoicesT v = trkVoices(*c, 0.25);
    EXPECT_EQ(v.voice, r.voice);
    EXPECT_EQ(v.count, r.count);
  }
  // An empty clip shows one empty note column and the add column.
  setNotes({});
  trkGeo g = trkGeom();
  EXPECT_EQ(g.cols(), 2);
  EXPECT_FALSE(g.col(0).fx);
  EXPECT_TRUE(g.col(1).add);
}

TEST_F(TrackerTest, NotesKeepTheirColumnsAcrossEdits) {
  // The first note sounds through the whole clip, so both later ones are pushed to column 1; they
  // can share it because the second ends at 2, where the third starts.
  setNotes(notesOf({{0, 4, 60}, {1, 1, 62}, {2, 1, 64}}));
  EXPECT_EQ(voices(), (std::vector<int>{0, 1, 1}));
  // The long note goes: the others stay in their column instead of moving left.
  c->notes.erase(c->notes.begin());
  // After the erase the remaining notes have moved from indexes 1 and 2 to 0 and 1, so the memory
  // has to follow the note itself and not its index.
  EXPECT_EQ(voices(), (std::vector<int>{1, 1}));
  // A clip shown for the first time starts from the left.
  auto k = clipOfLen(4, notesOf({{1, 1, 62}}));
  // This clip is built outside the fixture, so its notes are given their ids here before the
  // voices are asked for.
  song::noteIds(k->notes);
  EXPECT_EQ(trkVoices(*k, 0.25).voice, (std::vector<int>{0}));
}

TEST_F(TrackerTest, TheVoiceMemoryIsPrunedPastFourTimesTheClipAndAFewThousand) {
  // Many clips shown one after another fill the memory; past 4n + 4096 it keeps only the last.
  for (int k = 0; k < 30; k++) {
    auto x = clipOfLen(64);
    // 200 notes end to end take 50 quarters, inside the clip's 64, so each one gets a voice and an
    // entry in the memory.
    for (int i = 0; i < 200; i++) x->notes.push_back(note(i * 0.25, 0.25, 60));
    song::noteIds(x->notes);
    trkVoices(*x, 0.25);
    // The pruning limit for 200 notes is 4 * 200 + 4096 = 4896, and the last 200 allow for one
    // more clip on top. Thirty clips would leave 6000 entries without pruning, so the bound fails
    // if it never happens.
    EXPECT_LE(trkMemoSize(), 4 * 200 + 4096 + 200u);
  }
  // A lower bound as well: pruning must not drop the entries of the clip just shown, or its notes
  // would lose their columns on the next edit.
  EXPECT_GE(trkMemoSize(), 200u);
}

TEST_F(TrackerTest, AChordOfAHundredThousandNotesGetsAColumnEach) {
  std::vector<song::Note> ns;
  // Every note starts at 0 and lasts a quarter, so no column can be shared. Pitches repeat every
  // 100 notes, which means equal notes need separate columns too.
  for (int i = 0; i < 100000; i++) ns.push_back(note(0, 1, 20 + (i % 100) * 0.01));
  setNotes(ns);
  ceSort(*c);
  trkGeo g = trkGeom();
  EXPECT_EQ(g.voices, 100000);
  // 100000 voices, one empty note column after them and the add column.
  EXPECT_EQ(g.cols(), 100001 + 1);
  // Every voice holds exactly one note; the hit test and the cells find them by arithmetic.
  trkColT last = g.col(100000);
  EXPECT_FALSE(last.fx);
  EXPECT_EQ(g.colAt(last.x + 1), 100000);
  EXPECT_EQ(g.noteAt(99999, 0) >= 0, true);
  // Column 100000 is the empty one after the last voice, so it has no note in row 0.
  EXPECT_EQ(g.noteAt(100000, 0), -1);
  // The note is one quarter or four rows long, so row 2 is held by the note that starts in row 0.
  EXPECT_EQ(g.heldAt(5, 2), g.noteAt(5, 0));
  trkMemoSize();
}

TEST_F(TrackerTest, FieldTexts) {
  struct row {
    const char* what;
    bool pad;
    song::Note n;
    int field;
    std::string text;
  };
  // Builds a note at 0 with pitch 60 from velocity, length, chance and repeats, in that order.
  auto nt = [](double v, double d, double p, double r) {
    song::Note x = note(0, d, 60, v);
    x.p = p;
    x.r = r;
    return x;
  };
  // Velocity is shown in 99ths, rounded: 0.5 is 49.5 and reads "50", 0.01 is 0.99 and reads "01".
  // Length counts rows of 0.25, so 1 reads "04", and 64, which is 256 rows, stops at "99". A
  // chance of 0 means the note always plays, the same as 1 or more, and one repeat is the same as
  // none.
  const row rows[] = {
      {"velocity 1", false, nt(1, 1, 0, 0), 1, "99"},
      {"velocity 0.5", false, nt(0.5, 1, 0, 0), 1, "50"},
      {"velocity 0.01", false, nt(0.01, 1, 0, 0), 1, "01"},
      {"length in rows", false, nt(1, 1, 0, 0), 2, "04"},
      {"length past 99 rows", false, nt(1, 64, 0, 0), 2, "99"},
      {"always plays", false, nt(1, 1, 0, 0), 3, "--"},
      {"chance a half", false, nt(1, 1, 0.5, 0), 3, "50"},
      {"chance of 1 or more", false, nt(1, 1, 1.5, 0), 3, "--"},
      {"no repeats", false, nt(1, 1, 0, 0), 4, "-"},
      {"one repeat is none", false, nt(1, 1, 0, 1), 4, "-"},
      {"three", false, nt(1, 1, 0, 3), 4, "3"},
      {"at most eight", false, nt(1, 1, 0, 20), 4, "8"},
      {"pitch", false, note(0, 1, 61), 0, "c#4"},
      {"pad cut to 5", true, note(0, 1, 36), 0, "kick "},
      {"pad within half a step", true, note(0, 1, 37.4), 0, "snare"},
      {"a pad name cut by characters", true, note(0, 1, 38), 0, "größe"},
      {"no pad", true, note(0, 1, 40), 0, "?"},
  };
  for (const row& r : rows) {
    // Reset for each row, so that a row with pads does not leave the next one on a pad track.
    t->grid = false;
    if (r.pad) {
      pads(36, 38);
      // Names count from the lowest pad: 36 is "kick drum", and 37.4 rounds to 37, "snare". The
      // cut is by characters, not bytes: "größe" is five characters but seven bytes in UTF-8.
      // Pitch 40 lies past the last pad, 38, and shows "?".
      t->inst->notes->names = {"kick drum", "snare", "größere"};
    }
    EXPECT_EQ(trkFieldText(trkGeom(), r.n, r.field), r.text) << r.what;
  }
  t->grid = false;
  EXPECT_EQ(trkName(trkGeom(), 60), "c-4");
  c->edo = 19;
  // Step 21 with 19 steps to the octave is one octave and 2 steps above the c of octave 4, hence
  // octave 5, step 02.
  EXPECT_EQ(trkName(trkGeom(), edoPitch(21, 19)), "5:02");
}

TEST_F(TrackerTest, RowLabelsAndTheHeader) {
  struct row {
    int i;
    const char* label;
    bool beat, bar;
  };
  const row rows[] = {{0, "1.1", true, true},    {1, "1.1.2", false, false}, {2, "1.1.3", false, false},
                      {3, "1.1.4", false, false}, {4, "1.2", true, false},    {16, "2.1", true, true}};
  // Eight quarters give 32 rows, so row 16, the start of the second bar in 4/4, lies inside the
  // clip.
  c->q = 8;
  trkGeo g = trkGeom();
  for (const row& r : rows) {
    trkRowT info = trkRowInfo(g, r.i);
    EXPECT_EQ(info.label, r.label) << r.i;
    EXPECT_EQ(info.beat, r.beat) << r.i;
    EXPECT_EQ(info.bar, r.bar) << r.i;
  }
  // Rows of a quarter in 7/8: the bar of 3.5 quarters ends inside row 3, which makes it a bar row.
  song::songNum = 7;
  song::songDen = 8;
  noteGrid = {1, ""};
  g = trkGeom();
  // In 7/8 the beat is an eighth, so a row of a quarter spans two: row 1 begins on the third
  // eighth, "1.3". Row 4 begins at 4 quarters, half a quarter past the bar line at 3.5, which is
  // the second eighth of bar 2, "2.2".
  EXPECT_EQ(trkRowInfo(g, 1).label, "1.3");
  EXPECT_FALSE(trkRowInfo(g, 2).bar);
  EXPECT_TRUE(trkRowInfo(g, 3).bar);
  EXPECT_EQ(trkRowInfo(g, 3).label, "1.7");
  EXPECT_EQ(trkRowInfo(g, 4).label, "2.2");
  // The meter is global to the song, so it goes back to 4/4 before the header checks.
  song::songNum = song::songDen = 4;
  noteGrid = {0.25, ""};
  struct head {
    int oct, base, edo;
    const char* text;
  };
  // The key row offset is shown when the clip has its own division and the offset is not 0. With
  // edo 0 an offset of 12 stays hidden.
  for (const head& h : {head{4, 17, 53, "oct 4 +17"}, head{4, 0, 0, "oct 4"}, head{3, 12, 0, "oct 3"},
                        head{9, 5, 19, "oct 9 +5"}}) {
    trk.oct = h.oct;
    trk.keyBase = h.base;
    c->edo = h.edo;
    EXPECT_EQ(trkHeader(trkGeom()), h.text);
  }
  pads(36, 40);
  EXPECT_EQ(trkHeader(trkGeom()), "pads");
}

TEST_F(TrackerTest, ColumnsHitTestAndFields) {
  setNotes(notesOf({{0, 1, 60}, {0, 1, 64}}));
  c->autos.push_back({0, "gain", {}, -1});
  trkGeo g = trkGeom();
  double ch = g.ch;
  // Two voices and the empty note column make three, then one effect column for the lane and the
  // add column.
  ASSERT_EQ(g.cols(), 3 + 1 + 1);
  // The first 72 pixels lie left of the columns. A note column is 18 characters plus 8 pixels
  // wide, an effect column 9 characters plus 8. The height is a header of 24, 16 rows of 18 and 8
  // more at the bottom.
  EXPECT_EQ(g.col(0).x, 72);
  EXPECT_EQ(g.col(1).x, 72 + 18 * ch + 8);
  EXPECT_EQ(g.col(3).x, 72 + 3 * (18 * ch + 8));
  EXPECT_TRUE(g.col(3).fx && !g.col(3).add);
  EXPECT_EQ(g.col(4).x, 72 + 3 * (18 * ch + 8) + 9 * ch + 8);
  EXPECT_TRUE(g.col(4).add);
  EXPECT_EQ(g.W, g.col(4).x + 3 * ch + 16);
  EXPECT_EQ(g.H, 8 + 16 * 18 + 24);
  // Field starts in characters: six for the pitch, then three for each of the others. fieldX adds
  // half a character of padding.
  const int offs[5] = {0, 6, 9, 12, 15};
  for (int f = 0; f < 5; f++) EXPECT_EQ(g.fieldX(g.col(1), f), g.col(1).x + ch / 2 + offs[f] * ch);
  struct row {
    double x, y;
    int row, col, field;
    bool found;
  };
  double x1 = g.col(1).x;
  // Row is (y - 24) / 18 rounded down, so y = 50 is row 1, and a y inside the header gives -1. The
  // first field ends at 6 characters: 0.1 pixel before that is still field 0. A point up to a few
  // pixels left of the first column still hits it, but 12 pixels away does not.
  const row rows[] = {
      {60, 30, 0, -1, 0, false},
      {68, 30, 0, 0, 0, true},                     // 4 pixels left of the first column
      {x1 + ch / 2 + 6 * ch, 24 + 18 * 3 + 1, 3, 1, 1, true},
      {x1 + 6 * ch - 0.1, 50, 1, 1, 0, true},
      {x1 + 16 * ch, 50, 1, 1, 4, true},
      {g.col(3).x + 1, 10, -1, 3, 0, true},
      {g.col(4).x + 3 * ch + 5, 30, 0, -1, 0, false},
  };
  for (const row& r : rows) {
    trkHitT h = trkHit(g, r.x, r.y);
    EXPECT_EQ(h.found, r.found) << r.x;
    // For a miss, the row, column and field in the table are only filler and are not compared.
    if (!r.found) continue;
    EXPECT_EQ(h.row, r.row) << r.x;
    EXPECT_EQ(h.col, r.col) << r.x;
    EXPECT_EQ(h.field, r.field) << r.x;
  }
}

TEST_F(TrackerTest, PressesPlaceTheCursorSelectRowsAndOpenMenus) {
  setNotes(notesOf({{0, 1, 60}, {0.5, 0.5, 62}, {1, 0.5, 64}, {2, 1, 65}}));
  trkGeo g = trkGeom();
  // Aims one pixel into the field and at the middle of the 18 pixel row, so rounding at an edge
  // cannot pick a neighbour.
  auto press = [&](int row, int col, int field, bool shift = false) {
    ui::Ev e = ptrAt(g.fieldX(g.col(col), field) + 1, g.rowY(row) + 9);
    e.Shift = shift;
    trkDown(e);
  };
  trk.typed = "4";
  // Row 2 is time 0.5, where pitch 62 starts. It sits in column 1 because the first note still
  // sounds there. The press also drops the digit typed so far, which belonged to the old cursor
  // place.
  press(2, 1, 2);
  EXPECT_EQ(trk.row, 2);
  EXPECT_EQ(trk.col, 1);
  EXPECT_EQ(trk.field, 2);
  EXPECT_TRUE(trk.typed.empty());
  ASSERT_EQ(ce.sel.size(), 1u);
  EXPECT_TRUE(selected(1));
  // Row 5 is time 1.25, where no note starts, so the press leaves nothing selected.
  press(5, 1, 0);
  EXPECT_TRUE(ce.sel.empty());
  // Shift extends from the cursor row: rows 1..4 hold the notes starting at 0.5 and 1.
  press(1, 0, 0);
  press(4, 0, 0, true);
  EXPECT_TRUE(trk.rowSel);
  EXPECT_EQ(trk.anchor, 1);
  EXPECT_EQ(ce.sel.size(), 2u);
  EXPECT_TRUE(selected(1) && selected(2));
  // The anchor stays at row 1 although the cursor had moved to row 4. The range is now rows 1 to 8
  // inclusive, which adds the note at time 2.
  press(8, 0, 0, true);
  EXPECT_EQ(trk.anchor, 1);
  EXPECT_EQ(ce.sel.size(), 3u);
  press(3, 0, 0);
  EXPECT_FALSE(trk.rowSel);
  // The header of the add column opens the add menu; without parameters it says so.
  std::vector<Hooks::item> shown;
  std::function<void(const std::string&)> act;
  // Keeps the items and the callback instead of drawing a menu, so the test can read the labels
  // and choose an entry itself.
  hooks.openMenu = [&](const std::vector<Hooks::item>& it, std::function<void(const std::string&)> a, double, double) {
    shown = it;
    act = a;
  };
  trkColT add = g.col(g.cols() - 1);
  ui::Ev head = ptrAt(add.x + 2, 10);
  trkDown(head);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].label, "add an effect column");
  EXPECT_TRUE(shown[0].header);
  EXPECT_EQ(shown[1].label, "no parameters left in this rack");
  EXPECT_TRUE(shown[1].disabled);
}

TEST_F(TrackerTest, EffectColumnsFromTheRack) {
  auto a = std::make_shared<devices::Device>();
  a->code = "xd-1";
  auto b = std::make_shared<devices::Device>();
  b->code = "xc-1";
  t->fx = {a, b};
  // A lane names its device by its index in this list, which need not match the index in t->fx, so
  // both devices are looked up by pointer.
  const auto& ds = song::devsOf(*t);
  int ia = -1, ib = -1;
  for (size_t i = 0; i < ds.size(); i++) {
    if (ds[i] == a) ia = int(i);
    if (ds[i] == b) ib = int(i);
  }
  ASSERT_GE(ia, 0);
  ASSERT_GE(ib, 0);
  hooks.rackParams = [&](Track&) {
    return std::vector<laneMode>{{"auto", a, "drive"}, {"auto", a, "tone"}, {"auto", b, "p.0"}};
  };
  hooks.keyName = [](const devices::DeviceP&, const std::string& k) { return k == "p.0" ? "größe" : k; };
  // "tone" now has a lane, so of the three rack parameters the add menu offers the other two,
  // which with the header makes three items.
  c->autos.push_back({ia, "tone", {}, -1});
  std::vector<Hooks::item> shown;
  std::function<void(const std::string&)> act;
  hooks.openMenu = [&](const std::vector<Hooks::item>& it, std::function<void(const std::string&)> f, double, double) {
    shown = it;
    act = f;
  };
  ui::Ev e;
  trkAddMenu(e);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].label, "xd-1 drive");
  EXPECT_EQ(shown[2].label, "xc-1 größe");
  act(shown[2].act);
  ASSERT_EQ(c->autos.size(), 2u);
  EXPECT_EQ(c->autos[1].d, ib);
  EXPECT_EQ(c->autos[1].k, "p.0");
  trkGeo g = trkGeom();
  // The cursor moves onto the new lane: the second lane is the second column after the note
  // columns.
  EXPECT_EQ(trk.col, g.nNote + 1);
  EXPECT_TRUE(g.col(trk.col).fx);
  // Labels are cut to 8 bytes on a character boundary: "xc-1 gr" and the two bytes of "ö" would
  // make 9.
  EXPECT_EQ(trkFxLabel(g, c->autos[1]), "xc-1 gr");
  // "xd-1 tone" is 9 bytes, one too many, so its last letter goes.
  EXPECT_EQ(trkFxLabel(g, c->autos[0]), "xd-1 ton");
  // The column menu removes its own lane; the others keep their order.
  trkFxMenu(e, 0);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].label, "xd-1 ton");
  act("remove");
  ASSERT_EQ(c->autos.size(), 1u);
  EXPECT_EQ(c->autos[0].k, "p.0");
}

TEST_F(TrackerTest, PointListsWithBrokenPoints) {
  const double nan = std::nan(""), inf = INFINITY;
  std::vector<song::AutoPt> pts = {{2, 0.5, false}, {nan, 0.9, false}, {0, 0.1, false}, {1, inf, false}, {3, 0.7, true},
                                   {4, 0.2, false}, {-inf, 0.3, false}};
  // NaN compares false with everything, so a plain "less than" on the times would not be a valid
  // order for sorting. Points without a finite time go to the end, and the finite ones come first
  // in time order.
  song::sortPts(pts);
  ASSERT_EQ(pts.size(), 7u);
  EXPECT_EQ(pts[0].t, 0);
  EXPECT_EQ(pts[1].t, 1);
  EXPECT_EQ(pts[2].t, 2);
  EXPECT_FALSE(std::isfinite(pts[5].t));
  EXPECT_FALSE(std::isfinite(pts[6].t));
  // Values are interpolated between finite points: at 1 the infinite value is skipped, and halfway
  // from 0.1 at 0 to 0.5 at 2 gives 0.3. The point at 3 has its flag set and holds 0.7 until the
  // next point at 4. Before the first point and after the last, the nearest value stays.
  struct row {
    double x, v;
  };
  // The point without a finite value is passed over.
  for (const row& r : {row{-1, 0.1}, row{0, 0.1}, row{1, 0.3}, row{2, 0.5}, row{2.5, 0.6}, row{3.5, 0.7}, row{9, 0.2}})
    EXPECT_NEAR(song::valAt(pts, r.x), r.v, 1e-12) << r.x;
  EXPECT_TRUE(song::hasPts(pts));
  // A point counts when both its time and its value are finite; here one fails on time and the
  // other on value.
  EXPECT_FALSE(song::hasPts({{nan, 0, false}, {1, nan, false}}));
  EXPECT_EQ(song::valAt({{nan, 0, false}}, 1), 0);
  // Equal times keep their order.
  std::vector<song::AutoPt> eq = {{1, 0.1, false}, {0, 0, false}, {1, 0.2, false}, {1, 0.3, false}};
  song::sortPts(eq);
  EXPECT_EQ(eq[1].v, 0.1);
  EXPECT_EQ(eq[2].v, 0.2);
  EXPECT_EQ(eq[3].v, 0.3);
  // In a column the broken points show nothing of their own and break nothing.
  c->autos.push_back({0, "gain", {{0, 0.5, false}, {0.25, nan, false}, {nan, 1, false}}, -1});
  trkGeo g = trkGeom();
  trkColT col = g.col(g.nNote);
  // autoPt gives the index of the point in a row, or -1. The point at 0.25 falls in row 1 but its
  // value is NaN, so that row reads as empty.
  EXPECT_EQ(g.autoPt(col, 0), 0);
  EXPECT_EQ(g.autoPt(col, 1), -1);
  c->autos[0].pts = {{nan, 0.5, false}};
  EXPECT_EQ(trkGeom().autoPt(col, 0), -1);
}

// Keyboard entry: each row is a key pressed on a state, and what it leaves.
TEST_F(TrackerTest, KeysAsOneTable) {
  // One lane for the whole table. The rows share the fixture, and "fresh" leaves the lane's points
  // alone, so a row that depends on them sets them itself.
  c->autos.push_back({0, "gain", {}, -1});
  struct row {
    const char* what;
    std::function<void()> before;
    std::string key;
    bool shift, alt, repeat;
    bool handled;
    std::function<void()> check;
  };
  // Replaces the notes and puts the cursor back on row 0, column 0, pitch field. A row must call
  // it before changing trk, since it clears everything set there.
  auto fresh = [this](std::vector<tdp> ns) {
    setNotes(notesOf(ns));
    ceSort(*c);
    trk = {};
  };
  // The first effect column depends on how many voices the notes need, so ask for it after "fresh"
  // and never keep the number from one row to the next.
  auto fx = [this] { return trkGeom().nNote; };
  const row rows[] = {
      {"z on an empty column writes c4 to the clip end", [&] { fresh({}); }, "z", false, false, false, true, [&] {
         expectNotes(c->notes, {{0, 4, 60}});
         EXPECT_EQ(c->notes[0].v, 0.9);
         EXPECT_EQ(trk.row, 1);
         EXPECT_TRUE(selected(0));
         ASSERT_FALSE(trig.empty());
         EXPECT_EQ(trig.back().p, 60);
       }},
      {"x next ends the first note there", [&] {
         fresh({{0, 4, 60}});
         trk.row = 1;
       }, "x", false, false, false, true, [&] { expectNotes(c->notes, {{0, 0.25, 60}, {0.25, 3.75, 62}}); }},
      {"a key inside a long note cuts it and ends at the next note", [&] {
         // Row 4 is time 1: the first note is cut to length 1, and the new one runs to the next
         // start at 3, so its length is 2 and not the 3 left in the clip.
         fresh({{0, 2, 60}, {3, 1, 67}});
         trk.row = 4;
       }, "c", false, false, false, true, [&] { expectNotes(c->notes, {{0, 1, 60}, {1, 2, 64}, {3, 1, 67}}); }},
      {"on a note the key replaces its pitch", [&] { fresh({{0, 1, 60}}); }, "m", false, false, false, true,
       [&] { expectNotes(c->notes, {{0, 1, 71}}); }},
      {"a held note key does not repeat", [&] { fresh({}); }, "z", false, false, true, true,
       [&] { EXPECT_TRUE(c->notes.empty()); }},
      {"a letter that is no note key is swallowed", [&] { fresh({}); }, "a", false, false, false, true,
       [&] { EXPECT_TRUE(c->notes.empty()); }},
      {"a named key that is no note key goes on", [&] { fresh({}); }, "F12", false, false, false, false, [] {}},
      {"2 plays a note in the note field", [&] { fresh({}); }, "2", false, false, false, true,
       [&] { expectNotes(c->notes, {{0, 4, 73}}); }},
      {"7 5 in the velocity field", [&] {
         // The first digit is only held and the velocity stays as it was. The second one enters
         // 75/99, clears the typing and moves down a row.
         fresh({{0, 1, 60}});
         trk.field = 1;
         key("7");
         EXPECT_EQ(trk.typed, "7");
         EXPECT_EQ(c->notes[0].v, 0.8);
       }, "5", false, false, false, true, [&] {
         EXPECT_DOUBLE_EQ(c->notes[0].v, 75.0 / 99);
         EXPECT_EQ(trk.row, 1);
         EXPECT_TRUE(trk.typed.empty());
       }},
      {"1 clears the repeats at once", [&] {
         // Repeats take a single digit, so no second key is awaited. One repeat is stored as 0,
         // the same as none.
         fresh({{0, 1, 60}});
         c->notes[0].r = 4;
         trk.field = 4;
       }, "1", false, false, false, true, [&] { EXPECT_EQ(c->notes[0].r, 0); }},
      {"9 gives eight repeats", [&] {
         fresh({{0, 1, 60}});
         trk.field = 4;
       }, "9", false, false, false, true, [&] { EXPECT_EQ(c->notes[0].r, 8); }},
      {"a length of 00 is one row", [&] {
         fresh({{0, 1, 60}});
         trk.field = 2;
         key("0");
       }, "0", false, false, false, true, [&] { EXPECT_EQ(c->notes[0].d, 0.25); }},
      {"a length never runs past the clip end", [&] {
         // 99 rows would be 24.75 quarters, but from 3 only 1 quarter is left before the clip ends
         // at 4.
         fresh({{3, 0.5, 60}});
         trk.row = 12;
         trk.field = 2;
         key("9");
       }, "9", false, false, false, true, [&] { EXPECT_EQ(c->notes[0].d, 1); }},
      {"chance 50, and 00 back to always", [&] {
         // Chance is entered in hundredths, unlike velocity in 99ths: 50 gives exactly 0.5.
         // Entering 00 stores 0, which means the note always plays.
         fresh({{0, 1, 60}, {1, 1, 60}});
         trk.field = 3;
         type("50");
         EXPECT_EQ(c->notes[0].p, 0.5);
         trk.row = 4;
         c->notes[1].p = 0.3;
         key("0");
       }, "0", false, false, false, true, [&] { EXPECT_EQ(c->notes[1].p, 0); }},
      {"digits on an empty row do nothing", [&] {
         fresh({});
         trk.field = 1;
       }, "7", false, false, false, true, [&] {
         EXPECT_TRUE(trk.typed.empty());
         EXPECT_EQ(trk.row, 0);
       }},
      {"5 in the note field with alt types", [&] { fresh({{0, 1, 60}}); }, "5", false, true, false, true, [&] {
         // Without alt the 5 would play a note here, as 2 does above. With alt it is held as a
         // typed digit and the note is untouched.
         EXPECT_EQ(trk.typed, "5");
         expectNotes(c->notes, {{0, 1, 60}});
       }},
      {"two digits in an effect column enter n/99, points sorted", [&] {
         // Row 3 is time 0.75, earlier than the point at 2, so the new point has to end up in
         // front of it.
         fresh({});
         c->autos[0].pts = {{2, 0.1, false}};
         trk.col = fx();
         trk.row = 3;
         key("4");
       }, "2", false, false, false, true, [&] {
         ASSERT_EQ(c->autos[0].pts.size(), 2u);
         EXPECT_EQ(c->autos[0].pts[0].t, 0.75);
         EXPECT_DOUBLE_EQ(c->autos[0].pts[0].v, 42.0 / 99);
         EXPECT_EQ(trk.row, 4);
       }},
      {"0 in an effect column types, not a note", [&] {
         fresh({});
         c->autos[0].pts = {};
         trk.col = fx();
       }, "0", false, false, false, true, [&] {
         EXPECT_EQ(trk.typed, "0");
         EXPECT_TRUE(c->notes.empty());
       }},
      {". clears an effect point", [&] {
         fresh({});
         c->autos[0].pts = {{0, 0.4, false}, {1, 0.2, false}};
         trk.col = fx();
       }, ".", false, false, false, true, [&] {
         ASSERT_EQ(c->autos[0].pts.size(), 1u);
         EXPECT_EQ(c->autos[0].pts[0].t, 1);
       }},
      {". in the note field plays a note key", [&] { fresh({}); }, ".", false, false, false, true,
       [&] { expectNotes(c->notes, {{0, 4, 74}}); }},
      {". on the velocity field resets it", [&] {
         fresh({{0, 1, 60}});
         c->notes[0].v = 0.3;
         trk.field = 1;
       }, ".", false, false, false, true, [&] { EXPECT_EQ(c->notes[0].v, 0.9); }},
      {"shift up steps the pitch a row", [&] { fresh({{0, 1, 60}}); }, "ArrowUp", true, false, false, true,
       [&] { expectNotes(c->notes, {{0, 1, 61}}); }},
      {"shift down steps the velocity", [&] {
         // Velocity steps on the 99 scale: 0.5 is 49.5, rounded to 50, less one is 49.
         fresh({{0, 1, 60}});
         c->notes[0].v = 0.5;
         trk.field = 1;
       }, "ArrowDown", true, false, false, true, [&] { EXPECT_DOUBLE_EQ(c->notes[0].v, 49.0 / 99); }},
      {"shift up steps the length by a row", [&] {
         fresh({{0, 1, 60}});
         trk.field = 2;
       }, "ArrowUp", true, false, false, true, [&] { EXPECT_EQ(c->notes[0].d, 1.25); }},
      {"shift down steps the chance", [&] {
         // A stored chance of 0 stands for always, so stepping down starts from 1 and not from 0:
         // 1 - 0.05 = 0.95.
         fresh({{0, 1, 60}});
         trk.field = 3;
       }, "ArrowDown", true, false, false, true, [&] { EXPECT_EQ(c->notes[0].p, 0.95); }},
      {"shift up steps the repeats from none to two", [&] {
         // The step skips 1, since one repeat means the same as none.
         fresh({{0, 1, 60}});
         trk.field = 4;
       }, "ArrowUp", true, false, false, true, [&] { EXPECT_EQ(c->notes[0].r, 2); }},
      {"shift up on an empty effect row starts from the lane's value", [&] {
         fresh({});
         c->autos[0].pts = {{0, 0, false}, {2, 1, false}};
         trk.col = fx();
         trk.row = 2;
       }, "ArrowUp", true, false, false, true, [&] {
         ASSERT_EQ(c->autos[0].pts.size(), 3u);
         EXPECT_EQ(c->autos[0].pts[1].t, 0.5);
         EXPECT_DOUBLE_EQ(c->autos[0].pts[1].v, 26.0 / 99);  // 0.25 is 24.75/99, rounded up to 25, plus one
         EXPECT_EQ(trk.row, 2);
       }},
      {"shift up on an empty lane starts from a half", [&] {
         // With no points to read, the start is 0.5, which is 49.5/99, rounded to 50, plus one.
         fresh({});
         c->autos[0].pts = {};
         trk.col = fx();
       }, "ArrowUp", true, false, false, true, [&] {
         ASSERT_EQ(c->autos[0].pts.size(), 1u);
         EXPECT_DOUBLE_EQ(c->autos[0].pts[0].v, 51.0 / 99);
       }},
      {"alt down moves a beat", [&] { fresh({}); }, "ArrowDown", false, true, false, true,
       [&] { EXPECT_EQ(trk.row, 4); }},
      {"down ends a row selection", [&] {
         fresh({});
         trk.rowSel = true;
       }, "ArrowDown", false, false, false, true, [&] {
         EXPECT_EQ(trk.row, 1);
         EXPECT_FALSE(trk.rowSel);
       }},
      {"right past the repeats goes to the next column", [&] {
         fresh({});
         trk.field = 4;
       }, "ArrowRight", false, false, false, true, [&] {
         EXPECT_EQ(trk.col, 1);
         EXPECT_EQ(trk.field, 0);
       }},
      {"left from an effect column into the repeats", [&] {
         fresh({});
         trk.col = fx();
       }, "ArrowLeft", false, false, false, true, [&] {
         EXPECT_EQ(trk.col, fx() - 1);
         EXPECT_EQ(trk.field, 4);
       }},
      {"escape clears typing, row selection and selection", [&] {
         fresh({{0, 1, 60}});
         select({0});
         trk.typed = "4";
         trk.rowSel = true;
       }, "Escape", false, false, false, true, [&] {
         EXPECT_TRUE(trk.typed.empty());
         EXPECT_FALSE(trk.rowSel);
         EXPECT_TRUE(ce.sel.empty());
       }},
      {"` ends the note above at the row", [&] {
         fresh({{0, 2, 60}});
         trk.row = 3;
       }, "`", false, false, false, true, [&] {
         expectNotes(c->notes, {{0, 0.75, 60}});
         EXPECT_EQ(trk.row, 4);
       }},
      {"a note just before the row keeps a length", [&] {
         // Ending this note at 0.25 would leave a length of 0.00002, so it is held at the minimum
         // of 1e-4 and stays a note of positive length.
         fresh({{0.24998, 1, 60}});
         trk.row = 1;
       }, "`", false, false, false, true, [&] {
         ASSERT_EQ(c->notes.size(), 1u);
         EXPECT_EQ(c->notes[0].d, 1e-4);
       }},
      {"capslock on a note deletes it", [&] { fresh({{0, 1, 60}}); }, "CapsLock", false, false, false, true,
       [&] { EXPECT_TRUE(c->notes.empty()); }},
      {"note off repeated is ignored", [&] { fresh({{0, 1, 60}}); }, "`", false, false, true, true,
       [&] { EXPECT_EQ(c->notes.size(), 1u); }},
      {"note off outside the note field is ignored", [&] {
         fresh({{0, 1, 60}});
         trk.field = 2;
       }, "`", false, false, false, true, [&] { EXPECT_EQ(c->notes.size(), 1u); }},
      {"end goes to the last row", [&] { fresh({}); }, "End", false, false, false, true, [&] { EXPECT_EQ(trk.row, 15); }},
      {"home to the first", [&] {
         fresh({});
         trk.row = 9;
       }, "Home", false, false, false, true, [&] { EXPECT_EQ(trk.row, 0); }},
      {"tab to the next column, typed dropped", [&] {
         fresh({});
         trk.field = 3;
         trk.typed = "1";
       }, "Tab", false, false, false, true, [&] {
         EXPECT_EQ(trk.col, 1);
         EXPECT_EQ(trk.field, 0);
         EXPECT_TRUE(trk.typed.empty());
       }},
      {"enter enters one typed digit", [&] {
         // One digit is enough when enter confirms it: 9 counts as 09, that is 9/99.
         fresh({{0, 1, 60}});
         trk.field = 1;
         key("9");
       }, "Enter", false, false, false, true, [&] { EXPECT_DOUBLE_EQ(c->notes[0].v, 9.0 / 99); }},
      {"f7 sets octave 7", [&] { fresh({}); }, "F7", false, false, false, true, [&] { EXPECT_EQ(trk.oct, 7); }},
      {"octave up stops at 9", [&] {
         fresh({});
         trk.oct = 9;
       }, "NumpadMultiply", false, false, false, true, [&] { EXPECT_EQ(trk.oct, 9); }},
      {"with 12 steps the key rows stay", [&] {
         // With 12 steps the two key rows already reach the whole octave, so there is no other
         // page to go to and the offset falls back to 0.
         fresh({});
         trk.keyBase = 5;
       }, "NumpadAdd", false, false, false, true, [&] { EXPECT_EQ(trk.keyBase, 0); }},
      {"ctrl goes on to the editor", [&] { fresh({}); }, "", false, false, false, false, [] {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    ui::Ev e;
    e.Key = r.key;
    e.Shift = r.shift;
    e.Alt = r.alt;
    e.Repeat = r.repeat;
    // The table has no ctrl column. An empty key marks the one case that needs it, ctrl with z,
    // which must go on unhandled although z alone is a note key.
    if (r.key.empty()) {
      e.Key = "z";
      e.Ctrl = true;
    }
    EXPECT_EQ(trkKey(e), r.handled);
    r.check();
  }
}

// Every note key at octaves 4 and 9 in several divisions and on pads, against the exact pitch.
TEST_F(TrackerTest, EveryNoteKeyPlaysItsStep) {
  // The keys in rising pitch, 17 in the lower row and 20 in the upper, so the position in the
  // string is the step above the row's first key.
  const std::string lower = "zsxdcvgbhnjm,l.;/", upper = "q2w3er5t6y7ui9o0p[=]";
  for (int E : {12, 19, 31, 53}) {
    for (int oct : {4, 9}) {
      for (int base : {0, E - 1}) {
        // A clip stores 0 for the usual 12 steps, so that is set here in place of 12.
        c->edo = E == 12 ? 0 : E;
        for (size_t i = 0; i < lower.size() + upper.size(); i++) {
          // The upper row starts an octave up when the octave has fewer than 17 steps, otherwise
          // at step 17, right after the lower row. With 12 steps "q" therefore plays the same
          // pitch as ",".
          int k = i < lower.size() ? int(i) : std::min(E, 17) + int(i - lower.size());
          std::string key(1, i < lower.size() ? lower[i] : upper[i - lower.size()]);
          setNotes({});
          trk = {};
          trk.oct = oct;
          trk.keyBase = base;
          // The pitch as a fraction: 60 + 12 (b + E (oct - 4) + k) / E, rounded to 1e-4.
          long num = 60L * E + 12L * (base + E * (oct - 4) + k);
          // Integer arithmetic keeps the expected value free of floating error, and adding E
          // before dividing by 2E rounds to the nearest. With 19 steps, octave 4, base 0 and key
          // "s", num is 1152, the division gives 606316 and the pitch is 60.6316.
          double want = double((num * 20000 + E) / (2L * E)) / 10000;
          ui::Ev e;
          e.Key = key;
          EXPECT_TRUE(trkKey(e));
          SCOPED_TRACE(std::to_string(E) + " oct " + std::to_string(oct) + " base " + std::to_string(base) + " " + key);
          // A pitch above 127 writes nothing, yet the key still counts as handled. With 12 steps
          // at octave 9 and base 0, "b" gives 127 and is written, while "h" would give 128.
          if (want > 127) {
            EXPECT_TRUE(c->notes.empty());
          } else {
            ASSERT_EQ(c->notes.size(), 1u);
            EXPECT_EQ(c->notes[0].n, want);
          }
        }
      }
    }
  }
  // Pads: the upper row from the 17th pad; past the last pad nothing.
  pads(36, 60);
  for (size_t i = 0; i < lower.size() + upper.size(); i++) {
    int k = i < lower.size() ? int(i) : 17 + int(i - lower.size());
    std::string key(1, i < lower.size() ? lower[i] : upper[i - lower.size()]);
    setNotes({});
    trk = {};
    ui::Ev e;
    e.Key = key;
    EXPECT_TRUE(trkKey(e));
    // The pads end at 60, so k = 24, the key "t", is the last to write a note; "6" and the keys
    // after it are taken without effect.
    if (36 + k > 60) {
      EXPECT_TRUE(c->notes.empty()) << key;
    } else {
      ASSERT_EQ(c->notes.size(), 1u) << key;
      EXPECT_EQ(c->notes[0].n, 36 + k) << key;
    }
  }
}

TEST_F(TrackerTest, KeyRowsAndLiveCommands) {
  struct row {
    const char* what;
    int E;
    bool drum;
    std::vector<int> bases;  // after each "keys one row up" from 0
  };
  // A page past the last step wraps to 0: 51 + 17 = 68 is beyond 53. The two rows have 17 + 20 =
  // 37 keys, which covers all 31 steps, so that offset never leaves 0.
  const row rows[] = {
      {"53 steps in pages of 17", 53, false, {17, 34, 51, 0}},
      {"31 steps fit the two rows", 31, false, {0, 0}},
      {"pads", 53, true, {0}},
  };
  for (const row& r : rows) {
    trk.keyBase = 0;
    for (int b : r.bases) {
      EXPECT_TRUE(trkOctRow("trkRowUp", r.E, r.drum));
      EXPECT_EQ(trk.keyBase, b) << r.what;
    }
  }
  trk.keyBase = 0;
  EXPECT_TRUE(trkOctRow("trkRowDown", 53, false));
  // Going down from the first page wraps to the last one, which starts at 51.
  EXPECT_EQ(trk.keyBase, 51);
  // An unknown command must return false and not be swallowed, so that it can be handled
  // elsewhere.
  EXPECT_FALSE(trkOctRow("trkOct9", 12, false));
  EXPECT_FALSE(trkOctRow("ceQuantize", 12, false));
  // The live scope: pages of 18, octave, velocity down to 1/127.
  auto live = [](const char* k, int E, bool drum) {
    ui::Ev e;
    e.Key = k;
    return liveMove(e, E, drum);
  };
  trk.keyBase = 0;
  EXPECT_TRUE(live("NumpadAdd", 53, false));
  EXPECT_EQ(trk.keyBase, 18);
  EXPECT_TRUE(live("NumpadAdd", 53, false));
  EXPECT_EQ(trk.keyBase, 36);
  EXPECT_TRUE(live("NumpadAdd", 53, false));
  EXPECT_EQ(trk.keyBase, 0);
  // With 19 steps the last step needs a second page, at 18. With 18 steps one page holds them all,
  // so the offset returns to 0.
  EXPECT_TRUE(live("NumpadSubtract", 19, false));
  EXPECT_EQ(trk.keyBase, 18);
  EXPECT_TRUE(live("NumpadSubtract", 18, false));
  EXPECT_EQ(trk.keyBase, 0);
  trk.oct = 0;
  EXPECT_TRUE(live("z", 12, false));
  EXPECT_EQ(trk.oct, 0);
  EXPECT_TRUE(live("x", 12, false));
  EXPECT_EQ(trk.oct, 1);
  trk.vel = 0.9;
  // Each press takes 20/127 off. Ten of them are more than 0.9 holds, so the value stops at 1/127
  // and not at 0. The next step up from there gives 21/127.
  for (int i = 0; i < 10; i++) EXPECT_TRUE(live("c", 12, false));
  EXPECT_DOUBLE_EQ(trk.vel, 1.0 / 127);
  EXPECT_TRUE(live("v", 12, false));
  EXPECT_DOUBLE_EQ(trk.vel, 21.0 / 127);
  EXPECT_FALSE(live("q", 12, false));
}

TEST_F(TrackerTest, EditCommands) {
  setNotes(notesOf({{0, 1, 60}, {1, 1, 62}, {2, 1, 64}}));
  // Cut and copy are the editor's; they first take the note under the cursor.
  trk.row = 4;
  // False means the editor still has to do the copying, but the call has an effect: it selects the
  // note at time 1, under the cursor on row 4, for the editor to copy.
  EXPECT_FALSE(trkCommand("copy"));
  EXPECT_TRUE(selected(1));
  EXPECT_TRUE(ceCommand("copy"));
  // Paste at the cursor row.
  trk.row = 10;
  // The cursor row sets the time: row 10 is 2.5. The note lands behind the one at 2, hence index
  // 3.
  EXPECT_TRUE(ceCommand("paste"));
  ASSERT_EQ(c->notes.size(), 4u);
  EXPECT_EQ(c->notes[3].t, 2.5);
  EXPECT_EQ(c->notes[3].n, 62);
  // Delete with a row selection deletes the selected notes; without one it clears the field.
  trk.anchor = 0;
  trk.row = 4;
  trk.rowSel = true;
  // Writing trk directly does not change the selection, so it is rebuilt here from the anchor and
  // the cursor. Rows 0 to 4 include both ends and take the notes at 0 and 1.
  trkSelectRows(trkGeom());
  EXPECT_EQ(ce.sel.size(), 2u);
  EXPECT_TRUE(ceCommand("delete"));
  EXPECT_FALSE(trk.rowSel);
  EXPECT_EQ(c->notes.size(), 2u);
  setNotes(notesOf({{0, 1, 60}}));
  trk = {};
  trk.field = 1;
  c->notes[0].v = 0.2;
  // With the cursor on the velocity field and no row selection, delete keeps the note and puts its
  // velocity back to 0.9.
  EXPECT_TRUE(ceCommand("delete"));
  EXPECT_EQ(c->notes[0].v, 0.9);
  EXPECT_FALSE(trkCommand("duplicate"));
}

}  // namespace
