// Tick snapshots of keys, buttons, wheel, text, drops and close requests; the key table; window
// settings in headless mode.
#include <set>
#include <sstream>
#include <tuple>

#include "plat/fixture.h"
#include "plat/internal.h"

using plat::Key;
using plat::Mouse;
namespace hl = plat::headless;

namespace {

// The plat call appends to its argument, so each call starts from an empty vector. Comparing the
// result with a whole vector then checks the order of the keys and the absence of extra ones at
// once.
std::vector<Key> pressed() {
  std::vector<Key> v;
  plat::appendJustPressedKeys(v);
  return v;
}

std::vector<Key> released() {
  std::vector<Key> v;
  plat::appendJustReleasedKeys(v);
  return v;
}

// "Z A" -> {Key::Z, Key::A}; single letters only.
std::vector<Key> keys(const std::string& s) {
  // Anything outside A to Z is skipped, so spaces only separate and an empty string gives an empty
  // list. The arithmetic needs Key::A to Key::Z to be consecutive: 'C' becomes Key::A + 2.
  std::vector<Key> v;
  for (char c : s)
    if (c >= 'A' && c <= 'Z') v.push_back(Key(int(Key::A) + (c - 'A')));
  return v;
}

}  // namespace

using InputTest = HeadlessTest;

// The duration counts ticks and includes the one that saw the press: 1 at first, 35 at the end of
// the loop, and 0 as soon as the release is reported.
TEST_F(InputTest, KeyHeldForManyTicksCountsItsDuration) {
  hl::Input in;
  in.held = {Key::Delete};
  ASSERT_TRUE(step(in));
  EXPECT_EQ(pressed(), std::vector<Key>{Key::Delete});
  EXPECT_TRUE(released().empty());
  EXPECT_TRUE(plat::keyPressed(Key::Delete));
  EXPECT_EQ(plat::keyPressDuration(Key::Delete), 1);
  for (int t = 2; t <= 35; t++) {
    step(in);
    EXPECT_TRUE(pressed().empty()) << "tick " << t;
    EXPECT_EQ(plat::keyPressDuration(Key::Delete), t);
  }
  step({});
  EXPECT_EQ(released(), std::vector<Key>{Key::Delete});
  EXPECT_FALSE(plat::keyPressed(Key::Delete));
  EXPECT_EQ(plat::keyPressDuration(Key::Delete), 0);
  // A release is reported for a single tick, so a second idle tick lists nothing.
  step({});
  EXPECT_TRUE(released().empty());
  EXPECT_EQ(plat::keyPressDuration(Key::A), 0);
}

// Z is given before A although its Key value is higher, so a snapshot built by scanning the keys
// in numeric order would fail here. In the second tick only M is new; Z and A are still held and
// must not be listed again.
TEST_F(InputTest, KeysNewInOneTickKeepTheirOrder) {
  hl::Input in;
  in.held = {Key::Z, Key::A};
  step(in);
  EXPECT_EQ(pressed(), (std::vector<Key>{Key::Z, Key::A}));
  in.held = {Key::Z, Key::A, Key::M};
  step(in);
  EXPECT_EQ(pressed(), std::vector<Key>{Key::M});
  EXPECT_EQ(plat::keyPressDuration(Key::Z), 2);
  EXPECT_EQ(plat::keyPressDuration(Key::M), 1);
}

// A key that goes down and up between two ticks still counts as held for one whole tick. Its
// release is put off to the next tick, so code that only asks keyPressed() does not miss it.
TEST_F(InputTest, TapWithinOneTickIsPressedThenReleasedNextTick) {
  hl::Input in;
  in.taps = {Key::Q};
  step(in);
  EXPECT_EQ(pressed(), std::vector<Key>{Key::Q});
  EXPECT_TRUE(released().empty());
  EXPECT_TRUE(plat::keyPressed(Key::Q));
  EXPECT_EQ(plat::keyPressDuration(Key::Q), 1);
  step({});
  EXPECT_TRUE(pressed().empty());
  EXPECT_EQ(released(), std::vector<Key>{Key::Q});
  EXPECT_FALSE(plat::keyPressed(Key::Q));
  EXPECT_EQ(plat::keyPressDuration(Key::Q), 0);
}

// The window's key changes in event order, tick by tick, as the real loop feeds them.
TEST(InputFreeze, EventSequences) {
  struct Tick {
    std::string events;  // "+A" down, "-A" up
    // Expected state after the tick. The pressed and released lists are compared in order, while
    // held is searched letter by letter, so its order does not matter.
    std::string pressed, released, held;
  };
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
  };
  // A release is put off when a press in the same tick would otherwise be lost, and releases
  // behind it wait too. With A held, "+Q -Q -A" reports only Q pressed, with A and Q held; the
  // next tick releases Q, then A. "-A +Q" has no press before the release, so A is let go at once.
  // When a tap is repeated in the next tick, that tick reports both the old release and the new
  // press.
  const Case cases[] = {
      {"downs keep order", {{"+Z +A", "Z A", "", "A Z"}}},
      {"releases keep order", {{"+A +B", "A B", "", "A B"}, {"-B -A", "", "B A", ""}}},
      {"tap", {{"+Q -Q", "Q", "", "Q"}, {"", "", "Q", ""}}},
      {"tap of two keys", {{"+A +B -B -A", "A B", "", "A B"}, {"", "", "B A", ""}}},
      {"down up down is one press", {{"+Q -Q +Q", "Q", "", "Q"}, {"", "", "", "Q"}}},
      {"release and press again", {{"+A", "A", "", "A"}, {"-A +A", "A", "A", "A"}}},
      {"repeat downs ignored", {{"+A", "A", "", "A"}, {"+A", "", "", "A"}}},
      {"tap twice in a row",
       {{"+Q -Q", "Q", "", "Q"}, {"+Q -Q", "Q", "Q", "Q"}, {"", "", "Q", ""}}},
      {"up never seen down", {{"-A", "", "", ""}}},
      // Alt+Q let go within one slow frame: Alt is still held in the tick that sees Q pressed.
      {"held key let go after a press", {{"+A", "A", "", "A"}, {"+Q -Q -A", "Q", "", "A Q"}, {"", "", "Q A", ""}}},
      {"held key let go before a press", {{"+A", "A", "", "A"}, {"-A +Q", "Q", "A", "Q"}}},
  };
  for (const Case& c : cases) {
    // The input state is global, so keys left down by one case would change the results of the
    // next.
    plat::detail::resetInput();
    int n = 0;
    for (const Tick& t : c.ticks) {
      // Reading with >> splits the events at spaces; in "+Q" the first character gives the
      // direction and the rest the key. An empty string sends no events, but the freeze below
      // still runs and delivers releases put off from the tick before.
      std::istringstream in(t.events);
      std::string ev;
      while (in >> ev) plat::detail::rawKey(keys(ev.substr(1))[0], ev[0] == '+');
      // The queries below read the snapshot made here, so it has to come after all raw events of
      // the tick and before the first check.
      plat::detail::freezeInput();
      SCOPED_TRACE(std::string(c.name) + ", tick " + std::to_string(++n));
      EXPECT_EQ(pressed(), keys(t.pressed));
      EXPECT_EQ(released(), keys(t.released));
      // Every letter is checked, not just those in the case, so a key wrongly left down is caught
      // as well.
      for (int k = int(Key::A); k <= int(Key::Z); k++) {
        bool want = t.held.find(char('A' + k)) != std::string::npos;
        EXPECT_EQ(plat::keyPressed(Key(k)), want) << char('A' + k);
      }
    }
  }
  plat::detail::resetInput();
}

// Each press and release keeps the time the platform stamped it with, so a note played on the
// typing keyboard can be placed where it was struck rather than where the frame saw it.
TEST(InputFreeze, KeysKeepThePlatformsTimes) {
  // The times outlast the tick they belong to: after a tap at 100 and 120, an idle tick still
  // answers 100 and 120. Zero means that no time is known.
  struct Tick {
    std::vector<std::tuple<char, bool, int64_t>> events;  // key, down, time
    int64_t down, up;                                     // keyAt(Q, true / false) after the tick
  };
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
  };
  // A down for a key already held is not a new press, so the 180 is dropped and 100 stays. After a
  // real release at 200, the press at 300 replaces the down time, while the up time remains 200,
  // earlier than the press.
  const Case cases[] = {
      {"press, then release", {{{{'Q', true, 100}}, 100, 0}, {{{'Q', false, 250}}, 100, 250}}},
      {"tap within a tick", {{{{'Q', true, 100}, {'Q', false, 120}}, 100, 120}, {{}, 100, 120}}},
      {"a repeated down keeps the first", {{{{'Q', true, 100}}, 100, 0}, {{{'Q', true, 180}}, 100, 0}}},
      {"a press with no time", {{{{'Q', true, 0}}, 0, 0}}},
      {"pressed again", {{{{'Q', true, 100}}, 100, 0}, {{{'Q', false, 200}, {'Q', true, 300}}, 300, 200}}},
  };
  for (const Case& c : cases) {
    plat::detail::resetInput();
    int n = 0;
    for (const Tick& t : c.ticks) {
      for (auto [k, down, at] : t.events) plat::detail::rawKey(keys(std::string(1, k))[0], down, at);
      plat::detail::freezeInput();
      SCOPED_TRACE(std::string(c.name) + ", tick " + std::to_string(++n));
      EXPECT_EQ(plat::keyAt(Key::Q, true), t.down);
      EXPECT_EQ(plat::keyAt(Key::Q, false), t.up);
    }
  }
  // A key outside the table has no time and answers 0.
  EXPECT_EQ(plat::keyAt(Key(-1), true), 0);
  plat::detail::resetInput();
}

// Indices 0, 1 and 2 of the headless button arrays stand for left, right and middle.
TEST_F(InputTest, ButtonsPressedReleasedAndTapped) {
  hl::Input in;
  in.buttons[0] = true;
  step(in);
  EXPECT_TRUE(plat::mouseJustPressed(Mouse::Left));
  EXPECT_TRUE(plat::mousePressed(Mouse::Left));
  EXPECT_FALSE(plat::mousePressed(Mouse::Right));

  in.buttons[1] = true;  // right goes down while left is held
  step(in);
  EXPECT_FALSE(plat::mouseJustPressed(Mouse::Left));
  EXPECT_TRUE(plat::mouseJustPressed(Mouse::Right));
  EXPECT_TRUE(plat::mousePressed(Mouse::Left));

  in.buttons[0] = false;
  step(in);
  EXPECT_TRUE(plat::mouseJustReleased(Mouse::Left));
  EXPECT_FALSE(plat::mouseJustReleased(Mouse::Right));
  EXPECT_FALSE(plat::mousePressed(Mouse::Left));
  step(in);
  EXPECT_FALSE(plat::mouseJustReleased(Mouse::Left));

  // This is a fresh input with no button held, so the same step that taps the middle button also
  // releases the right one, which was down until now.
  hl::Input tap;
  tap.buttonTaps[2] = true;
  step(tap);
  EXPECT_TRUE(plat::mouseJustPressed(Mouse::Middle));
  EXPECT_TRUE(plat::mousePressed(Mouse::Middle));
  EXPECT_TRUE(plat::mouseJustReleased(Mouse::Right));
  step({});
  EXPECT_TRUE(plat::mouseJustReleased(Mouse::Middle));
  EXPECT_FALSE(plat::mousePressed(Mouse::Middle));
}

TEST_F(InputTest, WheelSumsAreForOneTick) {
  hl::Input in;
  in.wheelX = -0.25;
  in.wheelY = 1.5;
  step(in);
  double x = 0, y = 0;
  plat::wheel(x, y);
  EXPECT_DOUBLE_EQ(x, -0.25);
  EXPECT_DOUBLE_EQ(y, 1.5);
  // Several wheel events before one tick add up.
  plat::detail::raw.wheelY += 0.5;
  // The raw sum becomes 0.5 + 0.25 = 0.75. The step that follows brings no wheel movement of its
  // own and must add to this sum, not overwrite it; taking the snapshot then empties it.
  plat::detail::raw.wheelY += 0.25;
  step({});
  plat::wheel(x, y);
  EXPECT_DOUBLE_EQ(x, 0);
  EXPECT_DOUBLE_EQ(y, 0.75);
  step({});
  plat::wheel(x, y);
  EXPECT_DOUBLE_EQ(y, 0);
}

TEST_F(InputTest, TypedCharsDropsAndCursorLastOneTick) {
  hl::Input in;
  // Three characters that take one, two and four bytes in UTF-8, so the result shows that whole
  // code points arrive, not bytes.
  in.chars = U"a\u00e9\U0001F600";
  in.drops = {"/tmp/one.wav", "/tmp/folder"};
  in.cx = 12;
  in.cy = -3;
  step(in);
  std::vector<char32_t> chars;
  plat::appendInputChars(chars);
  EXPECT_EQ(std::u32string(chars.begin(), chars.end()), U"a\u00e9\U0001F600");
  EXPECT_EQ(plat::droppedFiles(), (std::vector<std::string>{"/tmp/one.wav", "/tmp/folder"}));
  int x = 0, y = 0;
  plat::cursorPosition(x, y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, -3);
  hl::Input next;
  next.cx = 12;
  next.cy = -3;
  step(next);
  // The next call appends, so without this the three characters of the first tick would still be
  // there and the check for emptiness would fail.
  chars.clear();
  plat::appendInputChars(chars);
  EXPECT_TRUE(chars.empty());
  EXPECT_TRUE(plat::droppedFiles().empty());
}

TEST(Utf8, DecodesAndReplacesMalformedBytes) {
  struct Case {
    const char* in;
    std::u32string out;
  };
  // A stray lead byte is replaced alone and the byte after it is kept, so "\xC3(" still yields the
  // bracket. An overlong or surrogate sequence becomes one replacement character as a whole, but a
  // sequence cut short gives one for each byte. The last input is split in two because 'a' is a
  // hex digit and would otherwise become part of the \xFF escape.
  const Case cases[] = {
      {"ab", U"ab"},
      {"\xC3\xA9", U"\u00e9"},
      {"\xF0\x9F\x98\x80!", U"\U0001F600!"},
      {"\xC3(", U"\uFFFD("},
      {"\xC0\xAF", U"\uFFFD"},        // overlong
      {"\xED\xA0\x80", U"\uFFFD"},    // surrogate
      {"\xE2\x82", U"\uFFFD\uFFFD"},  // cut short
      {"\xFF"
       "a",
       U"\uFFFDa"},
  };
  for (const Case& c : cases) {
    std::u32string out;
    plat::detail::decodeUtf8(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST_F(InputTest, CloseRequest) {
  hl::Input in;
  in.close = true;
  // Not handled: the loop would end, so the game is not asked.
  EXPECT_FALSE(step(in));
  EXPECT_EQ(game.updates, 0);

  // Once the game handles closing, the same request no longer ends the loop: the update runs and
  // can read the flag.
  plat::setWindowClosingHandled(true);
  bool seen = false;
  // The flag is read inside the update, and the callback overwrites seen on each step, so the
  // final false shows that the request lasted one tick.
  game.onUpdate = [&] {
    seen = plat::isWindowBeingClosed();
    return true;
  };
  EXPECT_TRUE(step(in));
  EXPECT_TRUE(seen);
  EXPECT_TRUE(step({}));
  EXPECT_FALSE(seen);
}

// The game is told the window size and answers with the screen size: at scale 2, a window of 80 by
// 40 gives a screen of 160 by 80.
TEST_F(InputTest, UpdateFalseSkipsDrawAndLayoutGivesTheScreenSize) {
  game.scale = 2;
  plat::setWindowSize(80, 40);
  EXPECT_TRUE(step());
  EXPECT_EQ(game.lastW, 80);
  EXPECT_EQ(game.lastH, 40);
  ASSERT_NE(hl::screen(), nullptr);
  EXPECT_EQ(hl::screen()->width(), 160);
  EXPECT_EQ(hl::screen()->height(), 80);
  EXPECT_EQ(game.draws, 1);
  game.onUpdate = [] { return false; };
  EXPECT_FALSE(step());
  EXPECT_EQ(game.draws, 1);
}

// An update that resizes the window (as the splash's end does) has its frame laid out and drawn at
// the new size: drawn into the screen of the old size, the window would show only that part.
TEST_F(InputTest, AFrameAfterAResizeInItsUpdateIsDrawnAtTheNewSize) {
  game.scale = 2;
  plat::setWindowSize(80, 40);
  // The counter already includes the running update, so the resize happens in the second step.
  // That same step must then lay out at 120 by 60 and draw at 240 by 120.
  game.onUpdate = [this] {
    if (game.updates == 2) plat::setWindowSize(120, 60);
    return true;
  };
  int drawnW = 0, drawnH = 0;
  game.onDraw = [&](plat::Image& s) {
    drawnW = s.width();
    drawnH = s.height();
  };
  EXPECT_TRUE(step());
  EXPECT_EQ(drawnW, 160);
  EXPECT_TRUE(step());
  EXPECT_EQ(game.lastW, 120);
  EXPECT_EQ(game.lastH, 60);
  EXPECT_EQ(drawnW, 240);
  EXPECT_EQ(drawnH, 120);
}

TEST(KeyTable, EveryKeyHasItsOwnScancode) {
  std::set<int> seen;
  for (int i = 0; i < plat::KeyCount; i++) {
    SDL_Scancode sc = plat::detail::scancodeOf(Key(i));
    EXPECT_NE(sc, SDL_SCANCODE_UNKNOWN) << i;
    // insert() reports false in second when the value is already there, which means an earlier key
    // has the same scancode.
    EXPECT_TRUE(seen.insert(sc).second) << "key " << i << " shares scancode " << sc;
    EXPECT_EQ(plat::detail::keyOfScancode(sc), i);
  }
  // The round trip above would also pass with two keys swapped in the table, so a few pairs are
  // fixed by name.
  EXPECT_EQ(plat::detail::keyOfScancode(SDL_SCANCODE_A), int(Key::A));
  EXPECT_EQ(plat::detail::keyOfScancode(SDL_SCANCODE_0), int(Key::Digit0));
  EXPECT_EQ(plat::detail::keyOfScancode(SDL_SCANCODE_KP_0), int(Key::Numpad0));
  EXPECT_EQ(plat::detail::keyOfScancode(SDL_SCANCODE_F24), int(Key::F24));
  EXPECT_EQ(plat::detail::keyOfScancode(SDL_SCANCODE_APPLICATION), int(Key::ContextMenu));
  EXPECT_EQ(plat::detail::keyOfScancode(SDL_SCANCODE_UNKNOWN), -1);
  // A number past the end of SDL's scancodes must give -1 just like the unknown one, not index
  // beyond the table.
  EXPECT_EQ(plat::detail::keyOfScancode(SDL_Scancode(9999)), -1);
}

TEST(KeyTable, LayoutCharactersOfKeyCodes) {
  struct Case {
    SDL_Keycode kc;
    const char* want;
  };
  // Letters come back in lower case, and other characters as UTF-8: 0x439 splits into 0x10 and
  // 0x39, giving the bytes D0 B9. Return, space and delete have ordinary ASCII codes in SDL but
  // still give an empty string, as does the keypad digit.
  const Case cases[] = {
      {SDLK_a, "a"},         {'A', "a"},
      {SDLK_SEMICOLON, ";"}, {0x439, "\xD0\xB9"},
      {SDLK_RETURN, ""},     {SDLK_SPACE, ""},
      {SDLK_KP_1, ""},       {SDLK_DELETE, ""},
      {SDLK_UNKNOWN, ""},    {0x20AC, "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::detail::layoutCharOf(c.kc), c.want) << c.kc;
}

TEST_F(InputTest, LayoutCharactersDefaultToUsAndCanBeInjected) {
  EXPECT_EQ(plat::keyLayoutName(Key::A), "a");
  EXPECT_EQ(plat::keyLayoutName(Key::Backquote), "`");
  EXPECT_EQ(plat::keyLayoutName(Key::Backslash), "\\");
  EXPECT_EQ(plat::keyLayoutName(Key::F1), "");
  EXPECT_EQ(plat::keyLayoutName(Key::Numpad1), "");
  EXPECT_EQ(plat::keyLayoutName(Key(-1)), "");
  hl::setLayoutChar(Key::Q, "a");  // AZERTY
  EXPECT_EQ(plat::keyLayoutName(Key::Q), "a");
  // Setting an empty character removes the injected one, so Q goes back to its US default and does
  // not become blank.
  hl::setLayoutChar(Key::Q, "");
  EXPECT_EQ(plat::keyLayoutName(Key::Q), "q");
}

TEST_F(InputTest, WindowSettingsAreRecorded) {
  EXPECT_TRUE(hl::decorated());
  plat::setWindowDecorated(false);
  plat::setWindowTitle("quorvane / song *");
  plat::setWindowSize(900, 600);
  plat::setWindowSize(0, 10);  // ignored
  plat::setCursor(plat::CursorShape::EWResize);
  EXPECT_FALSE(hl::decorated());
  EXPECT_EQ(hl::title(), "quorvane / song *");
  EXPECT_EQ(hl::cursor(), plat::CursorShape::EWResize);
  // The call with 0 by 10 is dropped as a whole: the height stays 600 and does not become 10.
  int w = 0, h = 0;
  plat::windowSize(w, h);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 600);

  // The monitor size is unknown until a test sets one, and the call says so by returning false.
  EXPECT_FALSE(plat::monitorSize(w, h));
  hl::setMonitor(1920, 1080);
  ASSERT_TRUE(plat::monitorSize(w, h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_DOUBLE_EQ(plat::deviceScaleFactor(), 1);
  hl::setDeviceScale(1.5);
  EXPECT_DOUBLE_EQ(plat::deviceScaleFactor(), 1.5);

  std::string text = "old";
  // With false the clipboard cannot be read, and the caller's string must keep its old value.
  // Writing text afterwards makes it readable again, with the line ending unchanged.
  hl::setClipboard("x", false);
  EXPECT_FALSE(plat::clipboardText(text));
  EXPECT_EQ(text, "old");
  EXPECT_TRUE(plat::setClipboardText("line\r\n"));
  ASSERT_TRUE(plat::clipboardText(text));
  EXPECT_EQ(text, "line\r\n");

  plat::headless::stop();  // settings do not leak into the next session
  plat::headless::start(10, 10);
  EXPECT_TRUE(hl::decorated());
  EXPECT_EQ(hl::title(), "");
  EXPECT_EQ(hl::cursor(), plat::CursorShape::Default);
}

// No fixture is used, so no headless session is running, and the step must return before it calls
// the game.
TEST(Headless, StepWithoutHeadlessModeDoesNothing) {
  FnGame g;
  EXPECT_FALSE(hl::active());
  EXPECT_FALSE(hl::step(g, {}));
  EXPECT_EQ(g.updates, 0);
}

// run() reports failure through its returned text, so a result that is not empty is the refusal.
TEST_F(InputTest, RunRefusesInHeadlessMode) { EXPECT_FALSE(plat::run(game).empty()); }
