// The effect picker: its rows, cursor, keys, placement, pointer and painting.
#include "devices/catalog.h"
#include "devices/pickers.h"
#include "ui/paint.h"

using namespace devices;

namespace {

// Fixture around the global picker. Its hooks read and write these members, so a test may change
// plugs or scan while the picker is open and the next rebuild sees it. Each choice lands in added,
// settings or rescans.
struct FxPick : PaintFixture {
  std::vector<plugInfo> plugs;
  std::string scan;
  int rescans = 0;
  std::vector<std::string> settings, added;
  std::shared_ptr<song::Track> chA = fakeTrack(), chB = fakeTrack();
  ui::ElP opener;

  // A track that is one byte behind a cast pointer: good for holding and comparing, but reading a
  // Track member through it would run past the allocation. The deleter casts back to char so that
  // delete matches the new.
  static std::shared_ptr<song::Track> fakeTrack() {
    return std::shared_ptr<song::Track>(reinterpret_cast<song::Track*>(new char(0)),
                                        [](song::Track* p) { delete reinterpret_cast<char*>(p); });
  }
  void SetUp() override {
    PaintFixture::SetUp();
    // Both registries are global, so they are emptied before the fixture's own kinds go in. The
    // row lists expected below hold exactly these kinds; the fixed one, "master", gives no row.
    devDefs.clear();
    devByCode.clear();
    auto kind = [](const char* code, const char* k, const char* label, bool fixed = false) {
      registerKind(DevDef{code, k, label, 900, 300, fixed, [](Host&) { return std::make_shared<Inst>(); }});
    };
    kind("xe-1", "effect", "echo");
    kind("xa-1", "note", "arpeggiator");
    kind("xm-3", "effect", "pet");
    kind("xv-1", "effect", "reverb");
    kind("xp-24", "effect", "stairs");
    kind("xs-6", "effect", "hush");
    kind("xz-7", "effect", "strange");
    kind("xt-8", "note", "tumble");
    kind("master", "effect", "master", true);
    devices::hooks = {};
    devices::hooks.plugs = [this]() -> const std::vector<plugInfo>& { return plugs; };
    devices::hooks.scanStatus = [this] { return scan; };
    devices::hooks.rescanAll = [this] { rescans++; };
    devices::hooks.openSettings = [this](const std::string& p) { settings.push_back(p); };
    // The picker is a global too. It is replaced and initialised first, because the element added
    // to the top layer next is its own.
    fxPick = fxPicker{};
    fxPick.init();
    ui::ui.top->Add(fxPick.el);
    opener = box(ui::ui.body, 600, 40, 60, 24, "tb");
    ui::ui.layoutDone();
  }
  void TearDown() override {
    // These hooks capture the fixture, so they are dropped before it goes away.
    devices::hooks = {};
    ui::hooks.zoom = nullptr;
    devDefs.clear();
    devByCode.clear();
    PaintFixture::TearDown();
  }
  void open(bool inst, std::shared_ptr<song::Track> ch = nullptr) {
    // Records the choice as code plus the end it goes to, as in "xp-24@start". With no channel
    // given, chA is used, and showing the same channel twice closes the picker.
    fxPick.show(ch ? ch : chA, inst, opener, [this](const std::string& code, bool start) {
      added.push_back(code + (start ? "@start" : "@end"));
    });
  }
  // The list as text, headings marked with "#", so that one comparison checks grouping, order and
  // names.
  std::vector<std::string> rows() {
    std::vector<std::string> r;
    for (auto& it : fxPick.items)
      r.push_back(!it.head.empty() ? "#" + it.head : fxPick.name(it));
    return r;
  }
  std::string curName() { return fxPick.cur < 0 ? "" : fxPick.name(fxPick.items[size_t(fxPick.cur)]); }
  // Returns what fxPickKey returns: whether the picker consumed the key.
  bool key(const std::string& k, bool ctrl = false, bool meta = false, bool shift = false) {
    ui::Ev e;
    e.Name = "keydown";
    e.Key = k;
    e.Ctrl = ctrl;
    e.Meta = meta;
    e.Shift = shift;
    return fxPickKey(e);
  }
};

// Of the four plug-ins two get a row. "  Big Verb " is trimmed and put in lower case, the
// instrument is left out, and of the two nameless effects, which differ in the last flag, one
// shows as "plugin".
TEST_F(FxPick, RowsWithAndWithoutAnInstrument) {
  plugs = {{"clap:a", "clap", "a", "  Big Verb ", "Acme ", "1.2B", "/p", "effect", false},
           {"clap:b", "clap", "b", "synth", "", "", "/p", "instrument", false},
           {"vst3:c", "vst3", "c", "", "", "", "/p", "effect", true},
           {"vst3:d", "vst3", "d", "", "", "", "/p", "effect", false}};
  open(false);
  EXPECT_EQ(rows(), (std::vector<std::string>{"#space", "echo", "reverb", "#dynamics", "hush", "#pitch", "stairs",
                                              "#look", "pet", "#other", "strange", "#plugins", "big verb", "plugin",
                                              "scan for plugins", "plugin folders"}));
  // Row 0 is a heading, so the cursor starts on row 1.
  EXPECT_EQ(fxPick.cur, 1);
  // One position more than there are rows: the extra one is the end of the last row. The list
  // starts at 4, a heading takes 24 (4 to 28) and an entry 22 (28 to 50).
  ASSERT_EQ(fxPick.ys.size(), fxPick.items.size() + 1);
  EXPECT_EQ(fxPick.ys[0], 4);
  EXPECT_EQ(fxPick.ys[1], 28);
  EXPECT_EQ(fxPick.ys[2], 50);
  fxPick.close();
  open(true);
  auto r = rows();
  // The note effects appear when show is told there is an instrument; they sit just before
  // "#other".
  auto at = std::find(r.begin(), r.end(), "#note effects");
  ASSERT_NE(at, r.end());
  EXPECT_EQ(*(at + 1), "arpeggiator");
  EXPECT_EQ(*(at + 2), "tumble");
  EXPECT_EQ(*(at + 3), "#other");
}

// The cursor must follow its entry and not its index, since a scan can insert rows above it while
// the picker is open.
TEST_F(FxPick, RebuildKeepsTheCursorByCodeAndAct) {
  open(false);
  int scanRow = -1;
  for (size_t i = 0; i < fxPick.items.size(); i++)
    if (fxPick.items[i].act == "scan") scanRow = int(i);
  fxPick.cur = scanRow;
  // Scanning is an action that leaves the picker open, unlike adding an effect or opening the
  // folders.
  fxPick.pick(scanRow, false);
  EXPECT_EQ(rescans, 1);
  EXPECT_TRUE(fxPick.open);
  for (auto s : {"scanning", "scanning 1 of 3", "scanning 2 of 3", ""}) {
    scan = s;
    if (std::string(s) == "scanning 2 of 3") plugs.push_back({"clap:x", "clap", "x", "new", "", "", "/p", "effect", false});
    // Painting is what notices the new status or plug-in list and rebuilds; nothing here calls
    // build directly.
    paint(800, 600);
    EXPECT_EQ(fxPick.plugKey, fpPlugKey());
    EXPECT_EQ(fxPick.items[size_t(fxPick.cur)].act, "scan") << s;
  }
  // The new plug-in took the place just above the scan row, so that row's index grew by one and
  // the cursor moved with it.
  EXPECT_EQ(rows()[size_t(fxPick.cur) - 1], "new");
  // A vanished current row: the cursor moves to the first entry.
  fxPick.cur = 2;  // reverb
  devDefs.erase(std::find_if(devDefs.begin(), devDefs.end(), [](const DevDefP& d) { return d->code == "xv-1"; }));
  fxPick.build();
  EXPECT_EQ(curName(), "echo");
}

TEST_F(FxPick, PlacementAtZoomOneAndAHalf) {
  ui::hooks.zoom = [] { return 1.5; };
  open(false);
  // Six headings and eight entries: 4 + 6 * 24 + 8 * 22 + 4 = 328. The rows are built by show, so
  // the height is read while the picker is open.
  double m = fxPick.contentH();  // 328: inside 280..400
  fxPick.close();
  ASSERT_EQ(m, 328);
  struct {
    double top, h;   // the opener in window pixels (600 high window)
    double wantTop;  // in popup units
    double wantH;
  } cases[] = {
      // Room below 400 - 64 / 1.5 - 12 = 345.3: below, at full height.
      {40, 24, 64 / 1.5 + 4, m},
      // Below 400 - 300 - 12 = 88, above 284 - 12 = 272: above, as high as the room there.
      {426, 24, 8, 272},
      // Below too short (128) but above shorter still (114.7): stays below, cut to the room.
      {190, 200, 390 / 1.5 + 4, 128},
  };
  for (auto& c : cases) {
    // Window pixels become popup units by dividing by the zoom, so the 800 x 600 window is 533.3 x
    // 400 here. The 12 taken from the room is a gap of 4 at the opener and a margin of 8 at the
    // window's edge.
    opener->R = {600 / 1.5, c.top / 1.5, 60 / 1.5, c.h / 1.5};
    ui::ui.window->Scale = 1.5;
    ui::ui.layoutDone();
    // Placement happens in show, so the opener's new rectangle must be laid out before this call.
    open(false);
    EXPECT_NEAR(fxPick.el->R.Y, c.wantTop, 1e-9) << c.top;
    EXPECT_NEAR(fxPick.el->R.H, c.wantH, 1e-9) << c.top;
    // The popup is 560 wide and lines up with the opener's right edge: 440 - 560 = -120. The
    // window is narrower than the popup at this zoom, so the left margin of 8 wins.
    EXPECT_NEAR(fxPick.el->R.X, std::max(8.0, std::min(800 / 1.5 - 568, 660 / 1.5 - 560)), 1e-9);
    fxPick.close();
  }
}

// An open picker consumes plain keys, even those that do nothing such as F5 or Tab, but lets Ctrl
// and Meta combinations through. A page is eight entries, headings not counted: up from "plugin
// folders" lands on "reverb". Letters look for the next entry with that initial, in either case,
// and wrap from "scan for plugins" to "stairs"; without a match the cursor stays.
TEST_F(FxPick, TheKeyTable) {
  EXPECT_FALSE(key("ArrowDown"));  // closed: nothing consumed
  open(true);
  EXPECT_FALSE(key("a", true));
  EXPECT_FALSE(key("Enter", false, true));
  struct {
    const char* k;
    bool shift;
    const char* cur;  // the current row's name after the key
  } cases[] = {
      {"ArrowUp", false, "echo"},  {"ArrowDown", false, "reverb"}, {"ArrowDown", false, "hush"},
      {"PageDown", false, "plugin folders"}, {"PageUp", false, "reverb"}, {"s", false, "stairs"},
      {"S", false, "strange"},     {"s", false, "scan for plugins"}, {"s", false, "stairs"},
      {"q", false, "stairs"},         {"F5", false, "stairs"},
      {"1", false, "stairs"},      {"Tab", false, "stairs"},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(key(c.k, false, false, c.shift)) << c.k;
    EXPECT_EQ(curName(), c.cur) << c.k;
  }
  // Shift with Enter asks for the start of the chain instead of the end.
  EXPECT_TRUE(key("Enter", false, false, true));
  EXPECT_EQ(added, (std::vector<std::string>{"xp-24@start"}));
  EXPECT_FALSE(fxPick.open);
  open(true);
  EXPECT_TRUE(key("Escape"));
  EXPECT_FALSE(fxPick.open);
  EXPECT_EQ(fxPick.hotBtn, -1);
}

TEST_F(FxPick, PickingActionsTogglingAndOutsidePresses) {
  open(false);
  int dirs = int(fxPick.items.size()) - 1;
  fxPick.pick(dirs, false);
  EXPECT_EQ(settings, (std::vector<std::string>{"plugins"}));
  EXPECT_FALSE(fxPick.open);
  open(false);
  fxPick.pick(0, false);  // a heading: nothing
  // An index past the last row is ignored like a heading, and so is Enter with no current row.
  fxPick.pick(99, false);
  fxPick.cur = -1;
  key("Enter");
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(fxPick.open);
  open(false);  // the same channel again: closes
  EXPECT_FALSE(fxPick.open);
  open(false);
  open(true, chB);  // another channel: rebuilds there
  EXPECT_TRUE(fxPick.open);
  auto r = rows();
  EXPECT_NE(std::find(r.begin(), r.end(), "#note effects"), r.end());
  ui::Ev e;
  e.Target = opener;
  // A press on the opener must not close the picker: the show that follows for the same channel
  // would then open it again instead of closing it.
  fxPickDown(e);
  EXPECT_TRUE(fxPick.open);
  e.Target = fxPick.el;
  fxPickDown(e);
  EXPECT_TRUE(fxPick.open);
  e.Target = ui::ui.body;
  fxPickDown(e);
  EXPECT_FALSE(fxPick.open);
}

TEST_F(FxPick, PointerRowsButtonsAndWheel) {
  open(false);
  ui::ui.layoutDone();
  double X = fxPick.el->R.X, Y = fxPick.el->R.Y, H = fxPick.el->R.H;
  // Y + 55 lies in the row from 50 to 72, the third row counting the heading.
  ui::ui.pointerMove(X + 50, Y + 50 + 5);  // the second entry row: reverb
  EXPECT_EQ(curName(), "reverb");
  ui::ui.pointerMove(X + 50, Y + 4 + 5);  // a heading does not become current
  EXPECT_EQ(curName(), "reverb");
  // btnAt takes positions relative to the popup. The second button starts at exactly x = 392; 391
  // belongs to no button.
  EXPECT_EQ(fxPick.btnAt(232, H - 44), 0);
  EXPECT_EQ(fxPick.btnAt(391, H - 30), -1);
  EXPECT_EQ(fxPick.btnAt(392, H - 30), 1);
  EXPECT_EQ(fxPick.btnAt(200, H - 30), -1);
  ui::ui.pointerMove(X + 400, Y + H - 30);
  EXPECT_EQ(fxPick.hotBtn, 1);
  // The press acts on the current row, still reverb, and the second button adds at the start.
  ui::ui.pointerDown(0);
  ui::ui.pointerUp(0);
  EXPECT_EQ(added, (std::vector<std::string>{"xv-1@start"}));
  open(false);
  ui::ui.layoutDone();
  fxPick.cur = int(fxPick.items.size()) - 2;  // scan: one button only
  EXPECT_EQ(fxPick.btnAt(400, H - 30), -1);
  // The wheel scrolls the list only over it, clamped to the content.
  ui::ui.pointerMove(X + 50, Y + 100);
  ui::ui.wheel(0, 1000);
  // When the content fits, the limit is 0, not a negative number.
  EXPECT_EQ(fxPick.sy, std::max(0.0, fxPick.contentH() - H));
  ui::ui.wheel(0, -5000);
  EXPECT_EQ(fxPick.sy, 0);
}

TEST_F(FxPick, DetailPanePixels) {
  plugs = {{"clap:a", "clap", "a", "Verb", "Acme", "1.0", "/p", "effect", false}};
  open(false);
  struct {
    double h;
    double glyphBox;
  } sizes[] = {{300, 120}, {200, 48}};
  for (auto& s : sizes) {
    // The height is forced after show to reach both glyph box sizes. With 300 the box ends at 56 +
    // 120 = 176, so 173 is inside and 179 outside.
    fxPick.el->R.H = s.h;
    ui::ui.layoutDone();
    auto px = paint(800, 600);
    int X = int(fxPick.el->R.X), Y = int(fxPick.el->R.Y);
    // The glyph box: slot 10 inside, outlined in slot 4, g high from y 56.
    EXPECT_TRUE(px.is(X + 240, Y + 60, ui::pal[10]));
    EXPECT_TRUE(px.is(X + 240, Y + 56 + int(s.glyphBox) - 3, ui::pal[10])) << s.h;
    EXPECT_FALSE(px.is(X + 240, Y + 56 + int(s.glyphBox) + 3, ui::pal[10])) << s.h;
    // The glyph of "xe-1" in slot 6 inside the box; the current row's box in slot 8.
    EXPECT_GT(px.count(X + 232, Y + 56, X + 548, Y + 56 + int(s.glyphBox), ui::pal[6], 12), 10);
    // The first entry is current and its row starts at 28, so this probes two pixels into it.
    EXPECT_TRUE(px.is(X + 8, Y + 28 + 2, ui::pal[8]));
    // The separator in slot 4 at x 216.
    EXPECT_TRUE(px.is(X + 216, Y + 20, ui::pal[4]));
  }
  EXPECT_TRUE(hasGlyph("xe-1"));
}

}  // namespace
