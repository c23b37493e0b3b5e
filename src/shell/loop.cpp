// The frame loop: engine input into interface events, the main tick, drawing and layout.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "base/jobs.h"
#include "base/platform.h"
#include "media/video.h"
#include "midi/midi.h"
#include "plat/utf8.h"
#include "screens/screens.h"
#include "shell/keymap_run.h"
#include "shell/notice.h"
#include "shell/page.h"
#include "shell/painter.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace shell {

using plat::Key;


namespace {

// Runs the window's main cycle: update turns polled mouse, key, text and drop state into events,
// then lets queued work and timers run, and draw paints the result. Modifier state is read first,
// because key names and events depend on it; pointer events come before keys, and typed text
// follows the key presses. The game methods that enter from outside share uiMu, which is not
// recursive, so code called under it must not call them again. While the splash is on, update and
// draw take a short path and the normal event and timer work does not run.
const std::unordered_map<int, std::string>& keyNames() {
  static const std::unordered_map<int, std::string> t = [] {
    std::unordered_map<int, std::string> m = {
        {int(Key::Space), " "},
        {int(Key::Enter), "Enter"},
        {int(Key::NumpadEnter), "Enter"},
        {int(Key::Escape), "Escape"},
        {int(Key::Backspace), "Backspace"},
        {int(Key::Delete), "Delete"},
        {int(Key::Insert), "Insert"},
        {int(Key::ArrowUp), "ArrowUp"},
        {int(Key::ArrowDown), "ArrowDown"},
        {int(Key::ArrowLeft), "ArrowLeft"},
        {int(Key::ArrowRight), "ArrowRight"},
        {int(Key::Tab), "Tab"},
        {int(Key::Home), "Home"},
        {int(Key::End), "End"},
        {int(Key::Comma), ","},
        {int(Key::Period), "."},
        {int(Key::Minus), "-"},
        {int(Key::Equal), "="},
        {int(Key::Slash), "/"},
        {int(Key::Semicolon), ";"},
        {int(Key::Quote), "'"},
        {int(Key::BracketLeft), "["},
        {int(Key::BracketRight), "]"},
        {int(Key::Backslash), "\\"},
        {int(Key::Backquote), "`"},
        {int(Key::ShiftLeft), "Shift"},
        {int(Key::ShiftRight), "Shift"},
        {int(Key::ControlLeft), "Control"},
        {int(Key::ControlRight), "Control"},
        {int(Key::AltLeft), "Alt"},
        {int(Key::AltRight), "Alt"},
        {int(Key::MetaLeft), "Meta"},
        {int(Key::MetaRight), "Meta"},
        {int(Key::CapsLock), "CapsLock"},
        {int(Key::NumpadDivide), "NumpadDivide"},
        {int(Key::NumpadMultiply), "NumpadMultiply"},
        {int(Key::NumpadSubtract), "NumpadSubtract"},
        {int(Key::NumpadAdd), "NumpadAdd"},
    };
    for (int i = 0; i < 10; i++) {
      std::string f = "F";
      // Relies on the codes of F1 to F10 being consecutive: i = 0 gives "F1" and i = 9 gives
      // "F10".
      f += std::to_string(i + 1);
      m[int(Key::F1) + i] = f;
    }
    return m;
  }();
  return t;
}

// Letters and punctuation, whose printed character keyString looks up in the layout; digits are
// left out and keep the name of their position.
bool layoutPos(Key k) {
  if (k >= Key::A && k <= Key::Z) return true;
  switch (k) {
    case Key::Backquote: case Key::Backslash: case Key::BracketLeft: case Key::BracketRight:
    case Key::Comma: case Key::Equal: case Key::Minus: case Key::Period: case Key::Quote:
    case Key::Semicolon: case Key::Slash:
      return true;
    default:
      return false;
  }
}

// The key a layout prints, when it prints exactly one visible character (any script): upper case
// with Shift for the Latin letters that have one.
std::string layoutKey(const std::string& printed, bool shift) {
  char32_t c = 0;
  size_t n = 0;
  for (size_t i = 0; i < printed.size();) {
    unsigned char b = static_cast<unsigned char>(printed[i]);
    // The lead byte gives the length of the UTF-8 sequence, with 0 for an invalid one. For the
    // bytes C3 A9, C3 >> 5 is 6, so the length is 2; the mask 1F leaves 3, and (3 << 6) | 29 hex
    // gives E9, the letter é.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the string yields no name, which also keeps the inner loop
    // within bounds.
    if (len == 0 || i + size_t(len) > printed.size()) return "";
    c = len == 1 ? b : char32_t(b & (0x7F >> len));
    for (int j = 1; j < len; j++) {
      unsigned char x = static_cast<unsigned char>(printed[i + size_t(j)]);
      if ((x >> 6) != 2) return "";
      c = (c << 6) | (x & 0x3F);
    }
    i += size_t(len);
    n++;
  }
  // Rejects empty and multi-character results, the space and the control ranges, so the caller
  // falls back to its name table.
  if (n != 1 || c <= 32 || c == 127 || (c >= 0x80 && c < 0xA0)) return "";
  if (shift) {
    // Both ranges have their capitals 32 lower: E9 (é) becomes C9 (É). F7 is the division sign,
    // which has no capital.
    if (c >= 'a' && c <= 'z') c -= 32;
    else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 32;
  }
  std::string s;
  plat::appendUtf8(s, c);
  return s;
}

std::string utf8(const std::vector<char32_t>& cs) {
  std::string s;
  // Values beyond the last Unicode code point are dropped.
  for (char32_t c : cs)
    if (c < 0x110000) plat::appendUtf8(s, c);
  return s;
}

// Looks at bubble and capture listeners from the focused element up to the root. A list can exist
// and be empty, hence both tests.
bool wantsPaste() {
  for (ui::El* e = ui::ui.focus.get(); e; e = e->Parent) {
    auto* a = e->On.find("paste");
    auto* b = e->Cap.find("paste");
    if ((a && !a->empty()) || (b && !b->empty())) return true;
  }
  return false;
}

// An empty file counts as read, with no data; a file that cannot be opened does not.
bool readWhole(const std::filesystem::path& p, std::vector<uint8_t>& out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Limits how many files one drop event carries; videos are sorted out before the count.
constexpr size_t maxDrops = 2048;

// Walks the dropped files and folders: the first video is opened, every other readable file
// becomes a drop named by its path inside the dropped tree.
void takeDrops(const std::vector<std::string>& roots) {
  namespace fs = std::filesystem;
  std::vector<ui::Drop> drops;
  std::string video;
  bool full = false;
  auto visit = [&](const fs::path& p, const std::string& name) {
    // Only the first video goes to the video panel; later ones are left out (never read whole).
    if (media::vidIsFile(name)) {
      if (video.empty()) {
        video = media::dropPath(p.string());
        // The video stays empty on failure, so the next one in the drop gets its chance.
        if (video.empty()) base::notice("could not open the dropped video");
      }
      return;
    }
    if (drops.size() >= maxDrops) {
      full = true;
      return;
    }
    ui::Drop d;
    d.Name = name;
    if (readWhole(p, d.Data)) drops.push_back(std::move(d));
  };
  for (const auto& r : roots) {
    if (full) break;
    // The error-code forms keep an unreadable folder from throwing; the walk of that folder just
    // ends with the files found so far.
    std::error_code ec;
    fs::path root(r);
    if (fs::is_directory(root, ec)) {
      std::vector<fs::path> files;
      for (auto it = fs::recursive_directory_iterator(root, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
      // Directory iteration has no defined order, so sorting makes the order of the drops
      // repeatable.
      std::sort(files.begin(), files.end());
      for (auto& f : files) {
        if (full) break;
        // The dropped folder's own name stays in front: file x/1.wav in a dropped folder kit is
        // named "kit/x/1.wav", with forward slashes on every platform.
        visit(f, (root.filename() / fs::relative(f, root, ec)).generic_string());
      }
    } else if (fs::exists(root, ec)) {
      visit(root, root.filename().string());
    }
  }
  if (!video.empty()) {
    stir();
    media::vidOpen(video);
  }
  if (!drops.empty()) {
    stir();
    // One event carries all files, so the element under the pointer sees the drop as a whole.
    ui::Ev e = ui::ui.ev("drop");
    e.Drops = std::move(drops);
    ui::ui.dispatch(e, ui::ui.target(ui::ui.px, ui::ui.py), true);
  }
}

plat::CursorShape lastShape = plat::CursorShape::Default;

}  // namespace

// With Ctrl, Alt or Meta held, the character printed by the layout comes first, so a shortcut
// follows the key's label. On a French layout the key at position A gives "q" with Ctrl but "a"
// without. Otherwise the name comes from the position. An empty result means the key has no name,
// and update skips it.
std::string keyString(Key k, bool shift) {
  const ui::Ev& t = ui::ui.tmpl;
  if ((t.Meta || t.Ctrl || t.Alt) && layoutPos(k)) {
    std::string c = plat::keyLayoutName(k);
    if (std::string l = layoutKey(c, shift); !l.empty()) return l;
  }
  auto& names = keyNames();
  if (auto it = names.find(int(k)); it != names.end()) return it->second;
  if (k >= Key::A && k <= Key::Z) return std::string(1, char((shift ? 'A' : 'a') + (int(k) - int(Key::A))));
  if (k >= Key::Digit0 && k <= Key::Digit9) return std::string(1, char('0' + int(k) - int(Key::Digit0)));
  if (k >= Key::Numpad0 && k <= Key::Numpad9) return std::string(1, char('0' + int(k) - int(Key::Numpad0)));
  return "";
}

// Must run before keys are handled: keyString reads these flags from the event template, and both
// Left and Right keys count.
void game::mods() {
  auto& t = ui::ui.tmpl;
  t.Shift = plat::keyPressed(Key::ShiftLeft) || plat::keyPressed(Key::ShiftRight);
  t.Alt = plat::keyPressed(Key::AltLeft) || plat::keyPressed(Key::AltRight);
  t.Ctrl = plat::keyPressed(Key::ControlLeft) || plat::keyPressed(Key::ControlRight);
  t.Meta = plat::keyPressed(Key::MetaLeft) || plat::keyPressed(Key::MetaRight);
}

bool game::update() {
  std::lock_guard<std::mutex> g(uiMu);
  // Checked before anything else, so that no further input is handled once quitting is settled;
  // returning false ends the loop.
  if (quitNow) {
    winKeep();
    song::releaseClaim();
    midi::surfQuit();
    return false;
  }
  if (plat::isWindowBeingClosed()) {
    // During the splash the window closes at once; later, a close request goes through requestQuit
    // and this update carries on.
    if (screens::splashOn) return false;
    requestQuit();
  }
  mods();
  int cx = 0, cy = 0;
  plat::cursorPosition(cx, cy);
  // The cursor is in device pixels and the interface in scaled units: 300 at a scale of 1.5 is
  // 200.
  double x = cx / dpr, y = cy / dpr;
  if (screens::splashOn) {
    double wx = 0, wy = 0;
    plat::wheel(wx, wy);
    screens::splashInput(plat::mouseJustPressed(plat::Mouse::Left),
                         plat::mouseJustReleased(plat::Mouse::Left), x, y, wy * -wheelPx);
    screens::splashStep();
    return true;
  }
  auto& u = ui::ui;
  // The first position is just recorded, so the pointer's arrival does not count as a move.
  if (!started) {
    started = true;
    lastX = x;
    lastY = y;
    u.px = x;
    u.py = y;
  }
  auto moveTo = [&](double px, double py) {
    if (px == lastX && py == lastY) return;
    bool was = inside;
    inside = px >= 0 && py >= 0 && px < winW && py < winH;
    lastX = px;
    lastY = py;
    // The move that leaves the window is still sent, so the hovered element can learn of it, and
    // with a button held moves go on outside, so a drag is not cut off.
    if (inside || was || u.buttons != 0) u.pointerMove(px, py);
  };
  struct Btn {
    plat::Mouse m;
    int b, mask;
  };
  // Button numbers and mask bits as in web pointer events: left is 0 with bit 1, right is 2 with
  // bit 2.
  const Btn btns[] = {Btn{plat::Mouse::Left, 0, 1}, Btn{plat::Mouse::Right, 2, 2}};
  // A press is handed over where it was made: within one slow tick the pointer can go on from
  // there (a quick drag), and pressed at its end the drag would start on something else.
  for (Btn b : btns)
    if (int dx = 0, dy = 0; plat::pressPosition(b.m, dx, dy)) {
      moveTo(dx / dpr, dy / dpr);
      break;
    }
  for (Btn b : btns)
    if (plat::mouseJustPressed(b.m)) {
      // The mask changes before the handler runs, so it already sees the button as down; on
      // release the bit is cleared first in the same way.
      u.buttons |= b.mask;
      u.pointerDown(b.b);
    }
  // The move to the current position comes between press and release, so a drag made within one
  // tick still passes through press, move and release in order.
  moveTo(x, y);
  for (Btn b : btns)
    if (plat::mouseJustReleased(b.m)) {
      u.buttons &= ~b.mask;
      u.pointerUp(b.b);
    }
  double wx = 0, wy = 0;
  plat::wheel(wx, wy);
  // The platform's horizontal delta is positive to the right, its vertical one away from the
  // user; the interface scrolls content right and down for positive deltas.
  if (wx != 0 || wy != 0) u.wheel(wx * wheelPx, -wy * wheelPx);

  bool cmd = u.tmpl.Ctrl || u.tmpl.Meta;
  // The platform call appends, so the reused buffer has to be emptied first.
  keys.clear();
  plat::appendJustPressedKeys(keys);
  for (Key k : keys) {
    std::string name = keyString(k, u.tmpl.Shift);
    if (name.empty()) continue;
    pasteDeferred = false;
    u.tmpl.At = plat::keyAt(k, true);
    u.key("keydown", name, false);
    // Cleared right after the event, so that events not tied to this key do not carry its value.
    u.tmpl.At = 0;
    // The dispatcher may have set the flag during the keydown above. It is copied and cleared
    // before the paste event goes out, so it cannot leak into the next key.
    bool owed = pasteDeferred;
    pasteDeferred = false;
    bool taken = false;
    // Works without the flag too: in a text field the dispatcher returns early and defers nothing,
    // yet the field still gets its paste event.
    if (cmd && (name == "v" || name == "V") && wantsPaste()) {
      auto [text, ok] = base::clipboardRead();
      if (ok) {
        ui::Ev p = u.ev("paste");
        p.Text = text;
        u.dispatch(p, u.focus, true);
        taken = p.prevented;
      }
    }
    // A focused element that pastes for itself (a device's code) keeps the notes and clips
    // where they are; one that let the text pass leaves the global paste its turn.
    if (owed && !taken) runGlobal("paste");
  }
  for (int i = 0; i < plat::KeyCount; i++) {
    Key k = Key(i);
    int d = plat::keyPressDuration(k);
    // Repeats begin at a duration of 30 and come at every second count: 30, 32, 34. Keys that are
    // up fall below 30.
    if (d < 30 || d % 2 != 0) continue;
    std::string name = keyString(k, u.tmpl.Shift);
    // Held modifiers do not repeat; they merely accompany other keys.
    if (name.empty() || name == "Shift" || name == "Meta" || name == "Control" || name == "Alt")
      continue;
    u.key("keydown", name, true);
  }
  keys.clear();
  plat::appendJustReleasedKeys(keys);
  for (Key k : keys) {
    std::string name = keyString(k, u.tmpl.Shift);
    if (name.empty()) continue;
    u.tmpl.At = plat::keyAt(k, false);
    u.key("keyup", name, false);
    u.tmpl.At = 0;
  }
  chars.clear();
  plat::appendInputChars(chars);
  // Skipped with Ctrl or Meta held, so a shortcut does not also type its letter. It goes to the
  // element focused now, which a keydown of this same tick may have changed.
  if (!chars.empty() && !cmd && u.focus && u.focus->Class == "input") {
    ui::Ev t = u.ev("textinput");
    t.Text = utf8(chars);
    u.dispatch(t, u.focus, false);
  }
  // The desktop tells a drop's start and end, not where it passes: the element under the pointer
  // hears "dragover" when files arrive and "dragleave" when the drop is over, for its outline.
  if (plat::dropBegan()) {
    ui::Ev e = u.ev("dragover");
    u.dispatch(e, u.target(u.px, u.py), true);
  }
  auto dropped = plat::droppedFiles();
  if (!dropped.empty()) takeDrops(dropped);
  if (plat::dropEnded()) {
    ui::Ev e = u.ev("dragleave");
    u.dispatch(e, u.target(u.px, u.py), true);
  }
  // Comes after the input, so work queued by the handlers above can run within the same update.
  tickMain();
  setCursor();
  return true;
}

void game::draw(plat::Image& screen) {
  std::lock_guard<std::mutex> g(uiMu);
  ctx->begin(screen);
  if (screens::splashOn) {
    screens::splashDraw(*ctx);
    ctx->flush();
    return;
  }
  // Queued callbacks run before frame, so what they change is drawn in this same pass.
  if (ui::rafsQueued()) {
    stir();
    ui::runRafs();
  }
  ui::safely([] {
    // The frame object's lifetime encloses frame(), so it is closed before the flush below.
    ui::screenFrame f(*ctx);
    frame();
  });
  ctx->flush();
  // The title waits for the window to reach the expected size, or for 1000 on the ui::now clock if
  // it never does.
  if (titleDue && ((winW == titleW && winH == titleH) || ui::now() - titleSince > 1000)) {
    // Has to be cleared first, because setTitle returns at once while it is set.
    titleDue = false;
    setTitle();
  }
}

void game::layout(double w, double h, double& sw, double& sh) {
  std::lock_guard<std::mutex> g(uiMu);
  double s = plat::deviceScaleFactor();
  // Written as a negation so that NaN is replaced by 1 as well as zero and negative scales.
  if (!(s > 0)) s = 1;
  if (screens::splashOn) {
    // Leaves winW and winH alone, so a size change made during the splash is noticed by the first
    // layout after it.
    dpr = s;
  } else if (s != dpr || w != winW || h != winH) {
    dpr = s;
    winW = w;
    winH = h;
    stir();
    rouse();  // a window that fell asleep must still show its new size
    if (pageBuilt) {
      song::relayout();
    }
  }
  // The result is in device pixels: 800 by 600 at a scale of 2 gives 1600 by 1200.
  sw = w * s;
  sh = h * s;
}

double game::restMs() {
  std::lock_guard<std::mutex> g(uiMu);
  // The qualified name picks the free function; a bare call would find this method again and lock
  // uiMu a second time.
  return shell::restMs();
}

// Runs with uiMu held when called from update. Timers come last, so their callbacks see what the
// queues before them delivered.
void tickMain() {
  ui::safely(drainAudio);
  ui::safely(base::drainMain);
  media::vidTick();
  song::drainOpen();
  ui::runTimers();
}

// Time to wait until the next live timer, kept between 1 and 50: a timer due in 7 gives 7, one due
// in 200 gives 50, and an overdue one gives 1.
double timerWait() {
  double w = 50, t = ui::now();
  for (auto& tm : ui::timers)
    if (!tm.dead) w = std::min(w, tm.at - t);
  return std::max(w, 1.0);
}

void drainAudio() {
  if (!song::ac) return;
  // Wakes the interface just when something was drained, so a silent audio side does not keep it
  // busy.
  if (song::ac->Drain() > 0) calmWake();
}

// The capturing element goes before the hovered one, so a drag keeps its cursor while passing over
// others. The nearest ancestor with a cursor name decides; a name missing from the table gives the
// default shape.
void setCursor() {
  ui::El* e = ui::ui.capture ? ui::ui.capture.get() : ui::ui.hover.get();
  while (e && e->Cursor.empty()) e = e->Parent;
  static const std::unordered_map<std::string, plat::CursorShape> shapes = {
      {"text", plat::CursorShape::Text},       {"crosshair", plat::CursorShape::Crosshair},
      {"pointer", plat::CursorShape::Pointer}, {"ew-resize", plat::CursorShape::EWResize},
      {"ns-resize", plat::CursorShape::NSResize}, {"move", plat::CursorShape::Move},
      {"not-allowed", plat::CursorShape::NotAllowed}, {"grab", plat::CursorShape::Pointer}};
  plat::CursorShape s = plat::CursorShape::Default;
  if (e)
    if (auto it = shapes.find(e->Cursor); it != shapes.end()) s = it->second;
  // The platform is called on a change alone, not at every update.
  if (s == lastShape) return;
  lastShape = s;
  plat::setCursor(s);
}

void setTitle() {
  // The splash keeps the plain name (a project opened behind it is not shown yet), and once it has
  // ended the page's first frame at its size sets the title.
  if (titleDue || screens::splashOn) return;
  std::string t = "quorvane";
  const std::string& n = song::projectName;
  // The demo's name is shown once it belongs to a file or was saved under that name. An unsaved
  // change adds a star, so project song1 ends the title with " / song1 *".
  if (!n.empty() && (song::loaded.fromFile || n != "quorvane-v2-demo" || savedUnderName()))
    t += " / " + n;
  if (dirty()) t += " *";
  plat::setWindowTitle(t);
}

void stir() { lastActivity = ui::now(); }

}  // namespace shell
