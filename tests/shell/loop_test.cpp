// The frame loop: engine input into interface events, key names, repeat, paste, text and drops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "boot.h"
#include "plat/plat.h"
#include "screens/screens.h"
#include "shell/shell.h"
#include "ui/timers.h"
#include "ui/ui.h"

using plat::Key;

// Each test drives the loop one frame at a time: it edits the pending input, calls tick, then
// compares the log with the events that frame should have produced. SetUp boots the program
// without a window, gets past the splash and puts listeners on the interface window that turn
// events into short strings. The log keeps growing across ticks, so a test clears it or counts
// single entries when earlier events don't matter.
struct Loop : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::vector<std::string> log;
  ui::ElP field;

  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    ui::fixedNow = -1;
    ASSERT_FALSE(screens::splashOn);
    field = ui::newEl("input");
    field->R = {10, 10, 200, 30};
    field->Tab = true;
    // The field is on the page but not focused; tests that need a focused input call setFocus
    // themselves.
    ui::ui.body->Add(field);
    // First among the window's capture listeners, so the global key dispatch, which stops the
    // keys it runs commands for, cannot hide them from the log.
    for (const char* n : {"keydown", "keyup", "textinput", "drop", "pointermove"}) {
      auto& list = ui::ui.window->Cap.at(n);
      list.insert(list.begin(), [this](ui::Ev& e) {
        // A held Delete logs "keydown Delete repeat". Text, drops and moves replace this form
        // below: the text itself, the number of files, or the coordinates cut to whole numbers.
        std::string s = e.Name + " " + e.Key + (e.Repeat ? " repeat" : "");
        if (e.Name == "textinput" || e.Name == "paste") s = e.Name + " " + e.Text;
        if (e.Name == "drop") s = "drop " + std::to_string(e.Drops.size());
        if (e.Name == "pointermove") s = "move " + std::to_string(int(e.X)) + "," + std::to_string(int(e.Y));
        log.push_back(s);
      });
    }
    tick();
    ui::ui.layoutDone();
  }
  void TearDown() override {
    plat::headless::stop();
    for (auto k : {Key::Z, Key::W, Key::V})
      plat::headless::setLayoutChar(k, "");
  }
  // Runs one frame, then empties what counts for one frame only: characters, drops and wheel. Held
  // keys, buttons and the cursor stay as they are until the test changes them.
  bool tick() {
    bool r = plat::headless::step(g, in);
    in.chars.clear();
    in.drops.clear();
    in.wheelX = in.wheelY = 0;
    return r;
  }
  void hold(Key k) { in.held.push_back(k); }
  // Removes every entry of the key and does nothing if it isn't held, so a test may release Shift
  // without having pressed it.
  void release(Key k) { in.held.erase(std::remove(in.held.begin(), in.held.end(), k), in.held.end()); }
  size_t count(const std::string& s) const { return size_t(std::count(log.begin(), log.end(), s)); }
};

TEST_F(Loop, HeldKeysRepeatFromTheThirtiethTickOnEverySecond) {
  hold(Key::Delete);
  // 35 ticks leave room for three repeats; the next would come at 36.
  for (int i = 0; i < 35; i++) tick();
  release(Key::Delete);
  tick();
  std::vector<std::string> want = {"keydown Delete", "keydown Delete repeat",
                                   "keydown Delete repeat", "keydown Delete repeat",
                                   "keyup Delete"};
  EXPECT_EQ(log, want);  // repeats at 30, 32 and 34 ticks
  log.clear();
  hold(Key::ShiftLeft);
  // 40 ticks is well past the first repeat at 30, so a single keydown shows that Shift does not
  // repeat.
  for (int i = 0; i < 40; i++) tick();
  release(Key::ShiftLeft);
  tick();
  EXPECT_EQ(log, (std::vector<std::string>{"keydown Shift", "keyup Shift"}));
}

TEST_F(Loop, KeyNames) {
  struct Case {
    Key k;
    bool shift;
    std::string name;
  };
  // Shift changes the letter, "a" to "A", but not the digit: Digit7 stays "7". Keys expected to
  // give an empty string have no name here.
  std::vector<Case> cases = {
      {Key::Space, false, " "},         {Key::NumpadEnter, false, "Enter"},
      {Key::A, false, "a"},             {Key::A, true, "A"},
      {Key::Digit7, true, "7"},         {Key::Numpad3, false, "3"},
      {Key::Backquote, false, "`"},     {Key::Backslash, false, "\\"},
      {Key::F10, false, "F10"},         {Key::F11, false, ""},
      {Key::F12, false, ""},            {Key::PageUp, false, ""},
      {Key::PageDown, false, ""},       {Key::NumpadDecimal, false, ""},
      {Key::NumpadAdd, false, "NumpadAdd"}, {Key::MetaRight, false, "Meta"},
  };
  for (auto& c : cases) EXPECT_EQ(shell::keyString(c.k, c.shift), c.name) << c.name;
}

TEST_F(Loop, ShortcutsFollowTheKeyboardLayout) {
  // On AZERTY the key in the place of W prints "z".
  plat::headless::setLayoutChar(Key::W, "z");
  // Control goes down a tick before the letter, so the letter already arrives as a shortcut.
  hold(Key::ControlLeft);
  tick();
  hold(Key::W);
  tick();
  release(Key::W);
  tick();
  hold(Key::ShiftLeft);
  hold(Key::W);
  tick();
  // Counts are used because the log also holds the events of Control and Shift.
  EXPECT_EQ(count("keydown z"), 1u) << testing::PrintToString(log);
  EXPECT_EQ(count("keydown Z"), 1u);
  EXPECT_EQ(count("keydown w"), 0u);
}

TEST_F(Loop, PasteOnlyWhereSomeoneListens) {
  plat::headless::setClipboard("from the clipboard");
  ui::ui.setFocus(field);
  hold(Key::ControlLeft);
  tick();
  hold(Key::V);
  tick();
  release(Key::V);
  tick();
  EXPECT_EQ(count("paste from the clipboard"), 0u);
  EXPECT_EQ(count("keydown v"), 1u) << testing::PrintToString(log);
  // The fixture has no window listener for paste, so this one both makes the field accept it and
  // writes the log entry.
  field->Listen("paste", [this](ui::Ev& e) { log.push_back("paste " + e.Text); });
  log.clear();
  hold(Key::V);
  tick();
  // The key event comes first and the paste follows in the same tick. Control is still held from
  // before the clear, so it adds no entry.
  EXPECT_EQ(log, (std::vector<std::string>{"keydown v", "paste from the clipboard"}));
}

TEST_F(Loop, TypedTextGoesToAFocusedInputWithoutTheCommandKey) {
  in.chars = U"hé";
  tick();
  EXPECT_EQ(count("textinput hé"), 0u);  // nothing focused
  ui::ui.setFocus(field);
  // The characters are set again because the tick above emptied them. Both arrive together as one
  // event.
  in.chars = U"hé";
  tick();
  EXPECT_EQ(count("textinput hé"), 1u);
  hold(Key::ControlLeft);
  tick();
  in.chars = U"x";
  tick();
  EXPECT_EQ(count("textinput x"), 0u);
}

TEST_F(Loop, DropsAreCappedAndVideosOpenApart) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(tempHome()) / "drops";
  fs::create_directories(dir);
  std::vector<std::string> many;
  // The files really exist on disk, since a path with no file is left out of a drop, as the second
  // half shows.
  for (int i = 0; i < 3000; i++) {
    std::string name = "s";
    name += std::to_string(i);
    fs::path p = dir / (name + ".wav");
    std::ofstream(p) << "x";
    many.push_back(p.string());
  }
  in.drops = many;
  tick();
  EXPECT_EQ(count("drop 2048"), 1u);
  log.clear();
  std::ofstream(dir / "clip.mp4") << "v";
  in.drops = {(dir / "clip.mp4").string(), many[0], many[1], (dir / "missing.wav").string()};
  tick();
  // Of four paths the video and the missing file fall away, which leaves the two sounds.
  EXPECT_EQ(log, std::vector<std::string>{"drop 2"});
}

TEST_F(Loop, MovesLeavingTheWindowReportOnceUnlessAButtonIsHeld) {
  in.cx = 100;
  in.cy = 100;
  tick();
  int out = int(shell::winW) + 100;  // right of the window
  in.cx = out;
  tick();
  in.cx = out + 100;
  tick();
  // The first position outside is reported, so listeners learn that the pointer left; the next
  // one, 100 further right, is not.
  EXPECT_EQ(log, (std::vector<std::string>{"move 100,100", "move " + std::to_string(out) + ",100"}));
  in.cx = 100;
  tick();
  // The button goes down while the pointer is back inside, so what follows is a drag that began in
  // the window.
  in.buttons[0] = true;
  tick();
  in.cx = out + 200;
  tick();
  in.cx = out + 300;
  tick();
  EXPECT_EQ(count("move " + std::to_string(out + 300) + ",100"), 1u);
}

TEST_F(Loop, ADeviceScaleChangeGivesALargerScreen) {
  double sw = 0, sh = 0;
  plat::headless::setDeviceScale(1.5);
  g.layout(900, 600, sw, sh);
  // The screen grows with the scale: 900 * 1.5 = 1350 and 600 * 1.5 = 900.
  EXPECT_DOUBLE_EQ(sw, 1350);
  EXPECT_DOUBLE_EQ(sh, 900);
  EXPECT_DOUBLE_EQ(shell::dpr, 1.5);
  plat::headless::setDeviceScale(1);
}

TEST_F(Loop, TimerWaitIsClampedToOneToFiftyMilliseconds) {
  // Timers left from booting could shorten the wait; with none pending it is the upper limit of
  // 50.
  ui::timers.clear();
  EXPECT_EQ(shell::timerWait(), 50);
  // With the clock pinned, no time passes between setting a timer and asking for the wait, so
  // exactly 20 can be expected.
  ui::fixedNow = 1000;
  ui::setTimeout([] {}, 20);
  EXPECT_DOUBLE_EQ(shell::timerWait(), 20);
  // This timer is already due, and the wait is raised to 1 instead of being zero or negative. The
  // 20 ms timer is still pending, but the nearest one decides.
  ui::setTimeout([] {}, -100);
  EXPECT_DOUBLE_EQ(shell::timerWait(), 1);
  ui::timers.clear();
  ui::fixedNow = -1;
}

// The first video of a drop goes to the video panel, later ones are ignored, and no video joins
// the drop's files.
TEST_F(Loop, OnlyTheFilesThatAreNoVideoAreDelivered) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(tempHome()) / "videos";
  fs::create_directories(dir);
  for (const char* n : {"a.mp4", "b.mp4", "c.wav"}) std::ofstream(dir / n) << "x";
  in.drops = {(dir / "a.mp4").string(), (dir / "b.mp4").string(), (dir / "c.wav").string()};
  tick();
  // Three files less two videos leave only c.wav.
  EXPECT_EQ(log, std::vector<std::string>{"drop 1"});
}

TEST_F(Loop, LayoutShortcutsAcceptKeysOutsideASCII) {
  struct Case {
    Key k;
    const char* printed;
    bool shift;
    const char* want;
  };
  std::vector<Case> cases = {
      {Key::W, "\xc3\xb6", false, "keydown \xc3\xb6"},       // ö
      {Key::W, "\xc3\xb6", true, "keydown \xc3\x96"},        // Ö
      {Key::Semicolon, "\xd0\xb6", false, "keydown \xd0\xb6"},  // Cyrillic zhe
      {Key::Z, "ab", false, "keydown z"},                     // two characters: the key's own name
  };
  // Each case presses the modifiers first, then the key, and lets go of everything in a last tick,
  // so the next case starts with no key held.
  for (auto& c : cases) {
    log.clear();
    plat::headless::setLayoutChar(c.k, c.printed);
    hold(Key::ControlLeft);
    if (c.shift) hold(Key::ShiftLeft);
    tick();
    hold(c.k);
    tick();
    release(c.k);
    release(Key::ShiftLeft);
    release(Key::ControlLeft);
    tick();
    size_t n = size_t(std::count(log.begin(), log.end(), std::string(c.want)));
    std::string alt = c.want;
    EXPECT_EQ(n, 1u) << c.printed << " " << testing::PrintToString(log);
    // TearDown does not reset Semicolon, so each case removes its own layout character.
    plat::headless::setLayoutChar(c.k, "");
  }
}
