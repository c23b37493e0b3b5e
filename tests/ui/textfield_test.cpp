// The text field and the rename field: keys, typing, the limit, the clipboard, the caret and
// what is painted, and renames that commit or cancel.
#include "paint.h"
#include "ui/input.h"
#include "ui/widgets.h"

namespace {

std::string clip() {
  std::string s;
  plat::clipboardText(s);
  return s;
}

}  // namespace

struct Field : PaintFixture {
  ui::TextInputP f;
  std::vector<std::string> bodyKeys;
  void SetUp() override {
    PaintFixture::SetUp();
    ui::fieldHook = {};
    f = ui::newInput(true, false, 11, 0, 4);
    f->R = {10, 10, 300, 24};
    ui::ui.body->Add(f);
    ui::ui.body->Listen("keydown", [this](ui::Ev& e) { bodyKeys.push_back(e.Key); });
    ui::ui.layoutDone();
  }
  void TearDown() override {
    ui::fieldHook = {};
    PaintFixture::TearDown();
  }
  void type(const std::string& s) {
    ui::Ev t = ui::ui.ev("textinput");
    t.Text = s;
    ui::ui.dispatch(t, ui::ui.focus, false);
  }
  ui::Ev paste(const std::string& s) {
    ui::Ev p = ui::ui.ev("paste");
    p.Text = s;
    ui::ui.dispatch(p, ui::ui.focus, true);
    return p;
  }
  void set(const std::string& text, int64_t caret, int64_t anchor) {
    f->setValue(text);
    f->caret = caret;
    f->anchor = anchor;
  }
  // The window x of the text position of the first i code points.
  double xAt(size_t i) {
    return 10 + f->PadX + 1 + ui::textW(ui::utf8(f->Text.substr(0, i)), f->F);
  }
};

TEST_F(Field, ANewFieldIsAFocusableClippedInput) {
  EXPECT_EQ(f->Class, "input");
  EXPECT_TRUE(f->Tab);
  EXPECT_TRUE(f->Clip);
  EXPECT_EQ(f->Cursor, "text");
  EXPECT_EQ(f->F, (ui::Font{true, 11, 0, false}));
  EXPECT_EQ(f->PadX, 4);
  EXPECT_EQ(f->Max, 0);
  EXPECT_TRUE(f->Text.empty());
}

TEST_F(Field, KeysMoveSelectAndDelete) {
  f->Focus();
  struct Case {
    std::string text;
    int64_t caret, anchor;
    std::string key;
    bool shift, ctrl;
    std::string wantText;
    int64_t wantCaret, wantAnchor;
  };
  const std::vector<Case> cases = {
      {"abcdef", 5, 2, "ArrowLeft", false, false, "abcdef", 4, 4},
      {"abcdef", 5, 2, "ArrowLeft", true, false, "abcdef", 4, 2},
      {"abc", 0, 0, "ArrowLeft", true, false, "abc", 0, 0},
      {"abc", 3, 3, "ArrowRight", false, false, "abc", 3, 3},
      {"abc", 1, 1, "ArrowRight", true, false, "abc", 2, 1},
      {"abc", 1, 1, "Home", true, false, "abc", 0, 1},
      {"abc", 1, 2, "End", false, false, "abc", 3, 3},
      {"abc", 1, 1, "a", false, true, "abc", 3, 0},
      {"abc", 1, 1, "A", true, true, "abc", 1, 1},  // ctrl+shift+a selects nothing
      {"abc", 1, 1, "a", false, false, "abc", 1, 1},  // letters come as typed text
      {"abc", 0, 0, "Backspace", false, false, "abc", 0, 0},
      {"abc", 2, 2, "Backspace", false, false, "ac", 1, 1},
      {"abcdef", 4, 1, "Backspace", false, false, "aef", 1, 1},
      {"abc", 3, 3, "Delete", false, false, "abc", 3, 3},
      {"abc", 1, 1, "Delete", false, false, "ac", 1, 1},
      {"abcdef", 1, 4, "Delete", false, false, "aef", 1, 1},
      // Ctrl does not change the arrows: one code point at a time, also across blanks.
      {"one two  three", 14, 14, "ArrowLeft", false, true, "one two  three", 13, 13},
      {"one two  three", 9, 9, "ArrowLeft", false, true, "one two  three", 8, 8},
      {"one two  three", 0, 0, "ArrowRight", true, true, "one two  three", 1, 0},
      {"one two  three", 3, 3, "ArrowRight", false, true, "one two  three", 4, 4},
      {"one two  three", 14, 14, "ArrowRight", false, true, "one two  three", 14, 14},
  };
  for (auto& c : cases) {
    set(c.text, c.caret, c.anchor);
    key(c.key, c.shift, c.ctrl);
    EXPECT_EQ(f->value(), c.wantText) << c.text << " " << c.key;
    EXPECT_EQ(f->caret, c.wantCaret) << c.text << " " << c.key;
    EXPECT_EQ(f->anchor, c.wantAnchor) << c.text << " " << c.key;
  }
  // The field keeps every key from the page's own key handlers.
  EXPECT_TRUE(bodyKeys.empty());
}

TEST_F(Field, TypingReplacesTheSelectionWithinTheLimit) {
  f->Focus();
  type("héllo");
  EXPECT_EQ(f->value(), "héllo");
  EXPECT_EQ(f->caret, 5);
  f->Max = 5;
  ui::fixedNow += 1000;
  type("x");
  EXPECT_EQ(f->value(), "héllo");
  EXPECT_EQ(f->fullAt, ui::fixedNow);
  // A selection makes room even at the limit.
  f->caret = 2;
  f->anchor = 1;
  type("xy");
  EXPECT_EQ(f->value(), "hxllo");
  EXPECT_EQ(f->caret, 2);
  // Five pasted code points with room for two: the first two, the caret after them.
  f->Max = 7;
  f->caret = f->anchor = 5;
  paste("😀€abc");
  EXPECT_EQ(f->value(), "hxllo😀€");
  EXPECT_EQ(f->caret, 7);
  EXPECT_EQ(f->anchor, 7);
}

TEST_F(Field, PastedLineBreaksBecomeSingleSpaces) {
  int parent = 0;
  ui::ui.body->Listen("paste", [&](ui::Ev&) { parent++; });
  f->Focus();
  ui::Ev e = paste("a\nb\r\nc\rd\n\ne");
  EXPECT_EQ(f->value(), "a b c d  e");
  EXPECT_TRUE(e.prevented);
  EXPECT_EQ(parent, 0);
  // Owners listen on the field itself and see the edited text.
  std::string seen;
  f->Listen("paste", [&](ui::Ev&) { seen = f->value(); });
  paste("!");
  EXPECT_EQ(seen, "a b c d  e!");
}

TEST_F(Field, CopyAndCutThroughTheClipboard) {
  f->Focus();
  plat::headless::setClipboard("keep");
  set("hello world", 5, 5);
  key("c", false, true);
  EXPECT_EQ(clip(), "keep");
  key("x", false, true);
  EXPECT_EQ(clip(), "keep");
  EXPECT_EQ(f->value(), "hello world");
  set("hello world", 6, 11);
  key("c", false, true);
  EXPECT_EQ(clip(), "world");
  EXPECT_EQ(f->value(), "hello world");
  set("hello world", 0, 6);
  key("x", false, true);
  EXPECT_EQ(clip(), "hello ");
  EXPECT_EQ(f->value(), "world");
  EXPECT_EQ(f->caret, 0);
}

TEST_F(Field, EnterEscapeBlurAndKeyRelease) {
  int enter = 0, escape = 0, blur = 0, released = 0;
  f->OnEnter = [&] { enter++; };
  f->OnEscape = [&] { escape++; };
  f->OnBlur = [&] { blur++; };
  ui::fieldHook.dawKeyUp = [&](ui::Ev& e) {
    EXPECT_EQ(e.Name, "keyup");
    released++;
  };
  int bodyUps = 0;
  ui::ui.body->Listen("keyup", [&](ui::Ev&) { bodyUps++; });
  f->Focus();
  EXPECT_TRUE(f->focused);
  key("Enter");
  key("Escape");
  EXPECT_EQ(enter, 1);
  EXPECT_EQ(escape, 1);
  EXPECT_EQ(released, 2);
  EXPECT_EQ(bodyUps, 0);
  ui::ui.setFocus(nullptr);
  EXPECT_FALSE(f->focused);
  EXPECT_EQ(blur, 1);
  // Owners' texts that run past the caret are taken back inside before any key uses them.
  f->Text = U"ab";
  f->caret = 9;
  f->anchor = -3;
  f->Focus();
  key("Backspace");
  EXPECT_EQ(f->value(), "");
}

TEST_F(Field, APressPlacesTheCaretAtTheNearestPosition) {
  int below = 0;
  ui::ui.body->Listen("pointerdown", [&](ui::Ev&) { below++; });
  f->setValue("abcd");
  struct Case {
    double x;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {xAt(4) + 40, 4},                 // right of the text: the end
      {12, 0},                          // left of it: the start
      {(xAt(1) + xAt(2)) / 2, 1},       // exactly half-way: the lower index
      {(xAt(1) + xAt(2)) / 2 + 0.1, 2},
      {xAt(3) - 0.5, 3},
  };
  for (auto& c : cases) {
    f->anchor = 0;
    ui::fixedNow += 1000;
    click(c.x, 20);
    EXPECT_EQ(f->caret, c.want) << c.x;
    EXPECT_EQ(f->anchor, c.want) << c.x;
    EXPECT_EQ(f->blinkAt, ui::fixedNow);
  }
  EXPECT_EQ(ui::ui.focus, f);
  EXPECT_EQ(below, 0);
}

TEST_F(Field, PaintsPlaceholderSelectionCounterAndCaret) {
  auto bright = [](const Pixels& p, int x0, int x1) {
    int n = 0;
    for (int y = 12; y < 32; y++)
      for (int x = x0; x < x1; x++) n += p.at(x, y)[0] > 150;
    return n;
  };
  f->Placeholder = "search";
  Pixels p = paint(320, 40);
  EXPECT_GT(p.inked(15, 14, 60, 30), 0);  // in the muted colour
  EXPECT_EQ(bright(p, 15, 60), 0);
  EXPECT_TRUE(p.is(100, 20, ui::pal[7]));  // the flat skin fills the field
  EXPECT_GT(p.at(10, 20)[0], 60);          // and outlines it in slot 6
  f->Border = [] { return std::string("#ff0000"); };
  p = paint(320, 40);
  EXPECT_GT(p.at(10, 20)[0], 60);
  EXPECT_LT(p.at(10, 20)[1], 30);
  f->Border = nullptr;

  // Text in slot 6; the selection in slot 0 only while focused.
  f->setValue("abcdef");
  f->anchor = 1;
  f->caret = 4;
  p = paint(320, 40);
  EXPECT_GT(bright(p, 15, 60), 0);
  EXPECT_EQ(p.count(15, 13, 60, 31, ui::pal[0]), 0);
  f->Focus();
  p = paint(320, 40);
  EXPECT_GT(p.count(15, 13, 60, 31, ui::pal[0]), 10);

  // The counter from 28 of 32 code points, while focused; orange for 1.2 s after a cut-short
  // insertion at the limit.
  auto orange = [](const Pixels& p) {
    int n = 0;
    for (int y = 12; y < 32; y++)
      for (int x = 260; x < 306; x++) {
        auto c = p.at(x, y);
        n += c[0] > 120 && c[1] < 60;
      }
    return n;
  };
  // The field's black fill covers everything: look for ink brighter than it.
  auto lit = [](const Pixels& p) {
    int n = 0;
    for (int y = 14; y < 30; y++)
      for (int x = 270; x < 306; x++) n += p.at(x, y)[0] > 20;
    return n;
  };
  f->Max = 32;
  f->setValue(std::string(27, 'x'));
  p = paint(320, 40);
  EXPECT_EQ(lit(p), 0);
  f->setValue(std::string(28, 'x'));
  p = paint(320, 40);
  EXPECT_GT(lit(p), 0);
  EXPECT_EQ(orange(p), 0);
  ui::ui.setFocus(nullptr);
  p = paint(320, 40);
  EXPECT_EQ(lit(p), 0);
  f->Focus();
  f->setValue(std::string(32, 'x'));
  type("y");
  p = paint(320, 40);
  EXPECT_GT(orange(p), 0);
  ui::fixedNow += 1200;
  p = paint(320, 40);
  EXPECT_EQ(orange(p), 0);
  EXPECT_GT(lit(p), 0);
}

TEST_F(Field, TheCaretBlinksAfterHalfASecond) {
  f->Focus();
  EXPECT_EQ(f->blinkAt, ui::fixedNow);
  struct Case {
    double after;
    bool shown;
  };
  double t0 = ui::fixedNow;
  for (auto c : std::vector<Case>{{0, true}, {499, true}, {500, false}, {999, false}, {1000, true}}) {
    ui::fixedNow = t0 + c.after;
    Pixels p = paint(320, 40);
    EXPECT_EQ(p.is(15, 20, ui::pal[6]), c.shown) << c.after;
  }
  // A key restarts the blink; a selection hides the caret.
  key("End");
  Pixels p = paint(320, 40);
  EXPECT_TRUE(p.is(15, 20, ui::pal[6]));
  f->setValue("ab");
  f->anchor = 0;
  f->caret = 2;
  ui::fixedNow = f->blinkAt;
  p = paint(320, 40);
  EXPECT_FALSE(p.is(int(xAt(2)), 20, ui::pal[6]));
}

struct Rename : Field {
  std::vector<std::pair<bool, std::string>> done;
  ui::TextInputP& r = ui::renameIn;
  void SetUp() override {
    Field::SetUp();
    ui::initRename();
    ui::renameTrack = -1;
  }
  void TearDown() override {
    ui::ren = {};
    Field::TearDown();
  }
  void open(const std::string& text, bool withCallback = true) {
    std::function<void(bool, const std::string&)> cb;
    if (withCallback) cb = [this](bool commit, const std::string& t) { done.push_back({commit, t}); };
    ui::showRename(text, cb, 100, 50, 120);
    ui::runTimers();
  }
};

TEST_F(Rename, OpensOverTheNameWithEverythingSelected) {
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Hidden);
  EXPECT_EQ(r->Max, 32);
  EXPECT_EQ(r->Parent, ui::ui.top.get());
  EXPECT_EQ(r->F, (ui::Font{true, 11, 0, false}));
  ui::showRename("bass", nullptr, 100, 50, 120);
  EXPECT_TRUE(ui::renameOpen);
  EXPECT_FALSE(r->Hidden);
  EXPECT_EQ(r->R.X, 100);
  EXPECT_EQ(r->R.H, 20);
  EXPECT_EQ(r->caret, 4);
  EXPECT_EQ(r->anchor, 4);
  EXPECT_NE(ui::ui.focus, r);  // the focus moves on the next timer pass
  ui::runTimers();
  EXPECT_EQ(ui::ui.focus, r);
  EXPECT_EQ(r->anchor, 0);
  EXPECT_EQ(r->caret, 4);
  type("lead");
  EXPECT_EQ(r->value(), "lead");
}

TEST_F(Rename, EnterCommitsTrimmedEscapeCancelsOnce) {
  open("bass");
  type("  lead synth ");
  key("Enter");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (std::pair<bool, std::string>{true, "lead synth"}));
  EXPECT_TRUE(r->Hidden);
  EXPECT_FALSE(ui::renameOpen);
  EXPECT_FALSE(ui::ui.focus);
  EXPECT_FALSE(r->focused);
  open("pad");
  key("End");
  type(" 2");
  key("Escape");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1], (std::pair<bool, std::string>{false, "pad 2"}));
  ui::endRename(true);  // closed already
  EXPECT_EQ(done.size(), 2u);
}

TEST_F(Rename, AClickElsewhereCommits) {
  open("bass");
  type("sub");
  ui::fixedNow += 1000;
  click(390, 190);  // on the page, away from everything focusable
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (std::pair<bool, std::string>{true, "sub"}));
}

TEST_F(Rename, ReopeningDropsTheEarlierCallback) {
  std::vector<std::string> first;
  ui::showRename("a", [&](bool, const std::string& t) { first.push_back(t); }, 0, 0, 50);
  open("b");
  key("Enter");
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(done.size(), 1u);
  // Closed before its timer ran: the field does not take the focus afterwards.
  ui::showRename("c", nullptr, 0, 0, 50);
  ui::endRename(false);
  ui::runTimers();
  EXPECT_NE(ui::ui.focus, r);
}

TEST_F(Rename, TabCommitsByMovingTheFocusOnTheElementsOfThePage) {
  open("bass");
  type("drums");
  key("Tab");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].second, "drums");
  EXPECT_EQ(ui::ui.focus, f);
  // With nothing focusable on the page, Tab does nothing.
  f->Tab = false;
  open("keys");
  key("Tab");
  EXPECT_EQ(done.size(), 1u);
  EXPECT_EQ(ui::ui.focus, r);
}

TEST_F(Rename, ChannelRenamesGoToTheSongModel) {
  std::vector<std::pair<int64_t, std::string>> renamed;
  ui::fieldHook.renameChannel = [&](int64_t i, const std::string& t) { renamed.push_back({i, t}); };
  struct Case {
    std::string typed;
    std::string key;
    bool called;
  };
  for (auto& c : std::vector<Case>{{"  keys ", "Enter", true},
                                   {"   ", "Enter", false},
                                   {"bass", "Escape", false}}) {
    renamed.clear();
    ui::renameTrack = 2;
    open("old", false);
    type(c.typed);
    key(c.key);
    EXPECT_EQ(renamed.size(), c.called ? 1u : 0u) << c.typed;
    if (c.called) {
      EXPECT_EQ(renamed[0], (std::pair<int64_t, std::string>{2, "keys"}));
    }
    EXPECT_EQ(ui::renameTrack, -1) << c.typed;
  }
  // A device label with a fixed text follows the name; one with a text function does not.
  auto fixedLabel = ui::span(nullptr, "old", ui::Font{});
  auto live = ui::span(nullptr, "old", ui::Font{});
  live->Fn = [] { return std::string("computed"); };
  ui::followName(fixedLabel.get(), "keys");
  ui::followName(live.get(), "keys");
  ui::followName(nullptr, "keys");
  EXPECT_EQ(fixedLabel->S, "keys");
  EXPECT_EQ(live->S, "old");
}
