// The browser in the booted program at 1440 x 900: placement beside the rack, painting read back
// from the headless screen, keys and pointer through the interface's own input calls, dragging
// onto the grid, loading every kind of entry onto every kind of channel, the settings page and
// the instrument picker's cards.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "audio/mixer.h"
#include "base/jobs.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/store.h"
#include "base/toast.h"
#include "browse/browse.h"
#include "browse/cards.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "shell/boot.h"
#include "shell/drain.h"
#include "shell/keymap_run.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/fit.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"

namespace fs = std::filesystem;
using browse::bs;
using song::tracks;

namespace {

// A 16-bit PCM WAV of a decaying tone.
void writeWav(const fs::path& p, int channels, double rate, int frames) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  uint32_t data = uint32_t(frames * channels * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(uint16_t(channels));
  u32(uint32_t(rate));
  u32(uint32_t(rate * channels * 2));
  u16(uint16_t(channels * 2));
  u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(data);
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      u16(uint16_t(int16_t(12000 * std::sin(0.05 * i * (c + 1)) * std::exp(-i / rate * 3))));
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

struct Browser : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string dir;
  std::vector<std::string> spawned, shown;

  void SetUp() override {
    std::string home = tempHome();
    dir = home + "/kits";
    fs::create_directories(dir + "/drums");
    writeWav(dir + "/drums/kick.wav", 2, 44100, 143325);  // 3.25 s
    writeWav(dir + "/drums/snare.wav", 1, 48000, 4800);
    std::ofstream(dir + "/drums/damaged.wav") << "RIFF....WAVEjunk";
    base::storeDel("browser");
    base::storeSet("settings", R"({"setupDone":true,"tourDone":true,"sampleDirs":[")" + dir + R"("]})");
    bs = browse::bState{};
    shell::hooks = {};
    shell::ps = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    plat::setWindowSize(1440, 900);
    for (int i = int(tracks.size()); i < 3; i++) song::addChannel(i, false);
    const char* names[] = {"bass", "keys", "pad"};
    for (int i = 0; i < 3; i++) tracks[size_t(i)]->name = names[i];
    song::bSwapSource(*tracks[0], "xz-2");
    frames();
    bs.spawnProject = [this](const std::string& p) { spawned.push_back(p); };
    bs.showFolder = [this](const std::string& p) { shown.push_back(p); };
  }
  void TearDown() override {
    drainUntil([] { return true; });
    bs.token++;
    browse::bPrevStop();
    screens::modalKind.clear();
    // A scroll still gliding (a new channel scrolled into view) belongs to this boot's page.
    ui::ui.anims.clear();
    if (shell::mainMenu) shell::mainMenu->close();
    plat::headless::stop();
    ui::fixedNow = -1;
    ui::ghostOn = false;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  void show() {
    if (!bs.on) shell::runGlobal("browser");
    frames();
  }
  int rowOf(const std::string& key) {
    for (size_t i = 0; i < bs.rows.size(); i++)
      if (bs.rows[i].n->key == key) return int(i);
    return -1;
  }
  // Opens the sample folder and its "drums" folder and waits for their listings.
  void openDrums() {
    show();
    bs.open.insert("d:" + dir);
    bs.open.insert("d:" + dir + "/drums");
    bs.dirty = true;
    ASSERT_TRUE(drainUntil([&] {
      frames(1);
      return rowOf("f:" + dir + "/drums/kick.wav") >= 0;
    }));
  }
  // A window point on a row of the list canvas.
  ui::pt rowPt(int i, double x = 120) {
    ui::ui.layoutDone();
    return {bs.canvas->ax + x * bs.canvas->ak, bs.canvas->ay + (24.0 * i + 12) * bs.canvas->ak};
  }
  bool key(const std::string& k, bool ctrl = false) {
    ui::ui.tmpl.Ctrl = ctrl;
    ui::Ev e = ui::ui.key("keydown", k, false);
    ui::ui.tmpl.Ctrl = false;
    return e.prevented;
  }
  std::vector<uint8_t> grab() {
    frames(2);
    plat::Image* s = plat::headless::screen();
    std::vector<uint8_t> px(size_t(s->width()) * size_t(s->height()) * 4);
    s->readPixels(px.data());
    w = s->width();
    return px;
  }
  int w = 0;
  bool isSlot(const std::vector<uint8_t>& px, double x, double y, int slot) {
    const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
    ui::rgb3 c = ui::hexRGB(ui::pal[size_t(slot)]);
    return std::abs(p[0] - c.r) <= 2 && std::abs(p[1] - c.g) <= 2 && std::abs(p[2] - c.b) <= 2;
  }
  void waitReads() {
    // The decode of a file takes its own thread; its result comes back as a posted job.
    drainUntil([] { return false; }, std::chrono::seconds(0));
  }
};

TEST_F(Browser, ThePaneSitsLeftOfTheRackAndMakesRoomForIt) {
  double rackHidden = shell::pg.devs->R.X;
  EXPECT_FALSE(bs.on);
  EXPECT_TRUE(bs.pane->Hidden);
  EXPECT_EQ(browse::browserW(), 0);
  shell::runGlobal("browser");
  frames();
  ASSERT_TRUE(bs.on);
  EXPECT_FALSE(bs.pane->Hidden);
  auto R = [](const ui::ElP& e) { return std::vector<double>{e->R.X, e->R.Y, e->R.W, e->R.H}; };
  EXPECT_EQ(R(bs.pane), (std::vector<double>{16, 72, 280, 812}));
  EXPECT_EQ(R(bs.search), (std::vector<double>{9, 49, 262, 24}));
  EXPECT_EQ(R(bs.list), (std::vector<double>{9, 81, 262, 722}));
  EXPECT_TRUE(bs.info->Hidden);
  EXPECT_EQ(shell::pg.devs->R.X, rackHidden + 296) << "the rack moves by the width and its margin";
  EXPECT_TRUE(bs.btn->On);
  openDrums();
  browse::bSelect(rowOf("f:" + dir + "/drums/kick.wav"), false);
  frames();
  EXPECT_EQ(R(bs.list), (std::vector<double>{9, 81, 262, 578}));
  EXPECT_EQ(R(bs.info), (std::vector<double>{9, 667, 262, 136}));
  EXPECT_EQ(R(bs.grip), (std::vector<double>{274, 0, 6, 812}));
  struct hc {
    double h;
    bool info;
    double list;
  } table[] = {{359, false, 269}, {360, true, 126}, {100, false, 24}};
  for (auto& c : table) {
    browse::placeBrowser(16, 72, c.h);
    EXPECT_EQ(!bs.info->Hidden, c.info) << c.h;
    EXPECT_EQ(bs.list->R.H, c.list) << c.h;
  }
  // The state is saved when the pane hides; the next boot reads it.
  shell::runGlobal("browser");
  frames();
  EXPECT_TRUE(bs.pane->Hidden);
  auto [text, ok] = base::storeGet("browser");
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("\"on\":false"), std::string::npos) << text;
}

TEST_F(Browser, TheGripResizesWithinItsBoundsAndSavesOnRelease) {
  show();
  ui::ui.layoutDone();
  double gx = bs.grip->ax + 3, gy = bs.grip->ay + 100;
  pointerDown(gx, gy);
  ui::ui.pointerMove(gx + 400, gy);
  frames(1);
  EXPECT_EQ(bs.w, 480);
  ui::ui.pointerMove(gx - 200, gy);
  EXPECT_EQ(bs.w, 200);
  ui::ui.pointerMove(gx + 20.4, gy);
  EXPECT_EQ(bs.w, 300);
  EXPECT_EQ(base::storeGet("browser").first.find("\"w\":300"), std::string::npos) << "not before the release";
  pointerUp();
  EXPECT_NE(base::storeGet("browser").first.find("\"w\":300"), std::string::npos);
}

TEST_F(Browser, RowsPaintTheirMarkersSelectionAndPreviewSquare) {
  openDrums();
  int kick = rowOf("f:" + dir + "/drums/kick.wav");
  ASSERT_GT(kick, 0);
  browse::bSelect(kick, false);
  ui::ui.setFocus(bs.list);
  frames();
  ui::ui.layoutDone();
  double ox = bs.canvas->ax, oy = bs.canvas->ay - bs.list->SY;
  auto px = grab();
  double y = oy + 24.0 * kick, x0 = ox + 8 + 12.0 * bs.rows[size_t(kick)].depth;
  EXPECT_TRUE(isSlot(px, ox + 200, y + 3, 8)) << "filled while the list has the focus";
  EXPECT_TRUE(isSlot(px, x0 + 4, y + 12, 9)) << "the middle of the three bars";
  EXPECT_FALSE(isSlot(px, x0 + 5, y + 12, 9));
  // The open section's marker points down.
  EXPECT_TRUE(isSlot(px, ox + 8 + 5, oy + 11, 5));
  ui::ui.setFocus(bs.search);
  bs.heard = "f:" + dir + "/drums/kick.wav";
  px = grab();
  EXPECT_FALSE(isSlot(px, ox + 200, y + 3, 8)) << "only outlined without the focus";
  {
    const uint8_t* a = &px[(size_t(y) * size_t(w) + size_t(ox + 200)) * 4];
    const uint8_t* b = &px[(size_t(y + 3) * size_t(w) + size_t(ox + 200)) * 4];
    EXPECT_NE(a[0] + a[1] + a[2], b[0] + b[1] + b[2]) << "the outline differs from the inside";
  }
  EXPECT_TRUE(isSlot(px, x0 + 5, y + 12, 3)) << "the square of the preview";
  bs.heard.clear();
}

TEST_F(Browser, TheInformationPanelDescribesTheSelection) {
  openDrums();
  double a = 0;
  browse::bSelect(rowOf("f:" + dir + "/drums/kick.wav"), false);
  auto lines = browse::infoLines(262, 136, a);
  ASSERT_EQ(lines.size(), 2u) << "no length before the file is decoded";
  EXPECT_EQ(lines[0].text, "kick.wav");
  EXPECT_EQ(lines[1].text, "drums");
  bool done = false;
  browse::bRead(dir + "/drums/kick.wav", true, [&](const browse::bAudP&) { done = true; });
  ASSERT_TRUE(drainUntil([&] { return done; }));
  lines = browse::infoLines(262, 136, a);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].text, "3.25 s  stereo");
  EXPECT_EQ(lines[2].y, 46);
  bool mono = false;
  browse::bRead(dir + "/drums/snare.wav", true, [&](const browse::bAudP&) { mono = true; });
  ASSERT_TRUE(drainUntil([&] { return mono; }));
  browse::bSelect(rowOf("f:" + dir + "/drums/snare.wav"), false);
  EXPECT_EQ(browse::infoLines(262, 136, a).back().text, "0.10 s  mono");
  // Devices: an instrument gets the picture box and its card lines; effects say what they are.
  bs.open.insert("s:instruments");
  bs.open.insert("s:effects");
  browse::bFlatten();
  browse::bSelect(rowOf("c:xz-2"), false);
  lines = browse::infoLines(600, 136, a);
  EXPECT_EQ(a, std::min(0.45 * 600, 160.0));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "table");
  EXPECT_EQ(lines[0].x, a + 20);
  EXPECT_EQ(lines[1].text, "xz-2");
  EXPECT_EQ(lines[2].text, browse::cardLines("xz-2")[0]);
  EXPECT_EQ(lines[3].y, 70);
  // In the pane's own width the card's lines stay whole and the paint clips them at the inner
  // edge: no ellipsis, no word dropped.
  lines = browse::infoLines(262, 136, a);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].text, browse::cardLines("xz-2")[0]);
  EXPECT_EQ(lines[3].text, browse::cardLines("xz-2")[1]);
  EXPECT_GT(ui::textW(lines[2].text, ui::Font{false, 11, 0.02, false}), 262 - lines[2].x - 12)
      << "a line longer than the room, so the clip is what is checked";
  for (auto& d : devices::devDefs)
    if (d->kind == "note" && !d->fixed) {
      browse::bSelect(rowOf("c:" + d->code), false);
      lines = browse::infoLines(262, 136, a);
      EXPECT_EQ(a, 0);
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[2].text, "note effect");
      break;
    }
}

// Every card line of every instrument fits a card at the widths the instrument picker's cards
// take: whole, or cut after a word (or, for a word longer than the room, inside it) and ended
// with an ellipsis.
TEST(BrowserCards, LinesFitWithAnEllipsisAtAWordEnd) {
  const ui::Font f{false, 11, 0.02, false};
  const std::string dots = "\u2026";
  struct Case {
    std::string in;
    double w;
    std::string want;
  } cases[] = {
      {"kick, snare, clap, hats, toms.", 1000, "kick, snare, clap, hats, toms."},
      {"kick, snare, clap, hats, toms.", ui::textW("kick, snare, clap, h" + dots, f), "kick, snare, clap\u2026"},
      {"supercalifragilistic", ui::textW("supercali" + dots, f), "supercali\u2026"},
      {"a supercalifragilistic", ui::textW("a supercali" + dots, f), "a supercali\u2026"},
      {"abc", ui::textW(dots, f) - 1, ""},
  };
  for (auto& c : cases) EXPECT_EQ(ui::fitLine(c.in, f, c.w), c.want) << c.in << " in " << c.w;
  for (auto& code : chan::cardCodes())
    for (const std::string& line : browse::cardLines(code))
      for (double w : {60.0, 112.0, 150.0, 220.0}) {
        const std::string got = ui::fitLine(line, f, w);
        EXPECT_LE(ui::textW(got, f), w) << line;
        if (got == line) continue;
        ASSERT_GE(got.size(), dots.size());
        ASSERT_EQ(got.compare(got.size() - dots.size(), dots.size(), dots), 0) << got;
        const std::string kept = got.substr(0, got.size() - dots.size());
        EXPECT_EQ(line.compare(0, kept.size(), kept), 0) << got << " starts " << line;
        // Cut inside a word only when no word ends late enough to keep most of the room.
        const bool wordEnd = std::string(" ,.;:-").find(line[kept.size()]) != std::string::npos;
        const size_t sp = kept.empty() ? std::string::npos : line.find_last_of(' ', kept.size());
        const size_t end = sp == std::string::npos ? std::string::npos : line.find_last_not_of(" ,;:-", sp);
        const bool noWord = end == std::string::npos || ui::textW(line.substr(0, end + 1), f) < 0.6 * w;
        EXPECT_TRUE(wordEnd || noWord) << "\"" << got << "\" of \"" << line << "\" at " << w;
      }
}

TEST_F(Browser, InstrumentsAndEffectsListPatchesFirstThenByName) {
  show();
  auto& inst = bs.roots[1]->kids;
  ASSERT_GE(inst.size(), 3u);
  std::vector<std::string> order;
  for (auto& n : inst) order.push_back(n->name);
  // Instruments with factory patches first (the modular and wavetable synths among them), then
  // the others by name, "clips" among them.
  EXPECT_FALSE(inst[0]->kids.empty());
  EXPECT_TRUE(inst.back()->kids.empty());
  EXPECT_NE(std::find(order.begin(), order.end(), "stack"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "clips"), order.end());
  for (size_t i = 0; i + 1 < inst.size(); i++)
    if (inst[i]->kids.empty() == inst[i + 1]->kids.empty()) EXPECT_LE(inst[i]->low, inst[i + 1]->low);
  for (auto& n : bs.roots[2]->kids) {
    auto d = devices::findDef(n->code);
    ASSERT_TRUE(d) << n->code;
    EXPECT_TRUE(d->kind == "effect" || d->kind == "note");
    EXPECT_FALSE(d->fixed);
  }
}

TEST_F(Browser, KeysMoveTheSelectionOpenFoldersAndLoad) {
  openDrums();
  ui::ui.setFocus(bs.list);
  bs.sel.clear();
  struct step {
    const char* key;
    bool ctrl;
    bool handled;
    std::string sel;  // the selected key after it ("" leaves it unchecked)
  };
  std::string kick = "f:" + dir + "/drums/kick.wav", drums = "d:" + dir + "/drums";
  std::vector<step> table = {
      {"ArrowDown", false, true, "s:samples"},
      {"ArrowDown", false, true, "d:" + dir},
      {"ArrowDown", false, true, drums},
      {"ArrowDown", false, true, "f:" + dir + "/drums/damaged.wav"},
      {"ArrowDown", false, true, kick},
      {"ArrowLeft", false, true, drums},   // a file moves to its folder
      {"ArrowLeft", false, true, drums},   // an open folder closes
      {"ArrowLeft", false, true, "d:" + dir},
      {"ArrowRight", false, true, "d:" + dir + "/drums"},  // open: the next deeper row
      {"ArrowRight", false, true, drums},  // closed: it opens
      {"Home", false, true, "s:samples"},
      {"Enter", true, false, "s:samples"},  // with Ctrl nothing
      {"x", false, false, "s:samples"},
      {"ArrowUp", false, true, "s:samples"},  // nothing above
  };
  for (size_t i = 0; i < table.size(); i++) {
    auto& s = table[i];
    if (std::string(s.key) == "ArrowRight" && i == 9) {
      ASSERT_FALSE(bs.open.count(drums));
      browse::bSelect(rowOf(drums), false);
    }
    EXPECT_EQ(key(s.key, s.ctrl), s.handled) << i << " " << s.key;
    drainUntil([&] { return true; });
    frames(1);
    if (!s.sel.empty()) EXPECT_EQ(bs.sel, s.sel) << i << " " << s.key;
  }
  EXPECT_TRUE(bs.open.count(drums));
  // End picks the last selectable row, below the placeholders of empty sections.
  EXPECT_TRUE(key("End"));
  EXPECT_FALSE(bs.sel.empty());
  // Enter on a file loads it onto the selected channel: the empty "pad" becomes an audio channel.
  song::selectTrack(2);
  ASSERT_TRUE(drainUntil([&] {
    frames(1);
    return rowOf(kick) >= 0;
  }));
  browse::bSelect(rowOf(kick), false);
  EXPECT_TRUE(key("Enter"));
  ASSERT_TRUE(drainUntil([&] { return tracks[2]->audio && !tracks[2]->slots.empty() && tracks[2]->slots[0]; }));
  EXPECT_EQ(tracks[2]->slots[0]->name, "kick");
}

TEST_F(Browser, TheSearchFieldKeepsItsCaretKeysAndEscapeClearsThenStops) {
  openDrums();
  ui::ui.setFocus(bs.search);
  ASSERT_EQ(ui::ui.focus, bs.search);
  ui::Ev e = ui::ui.ev("textinput");
  e.Text = "kick";
  ui::ui.dispatch(e, bs.search, true);
  ASSERT_EQ(bs.query, "kick") << "typing in the field searches";
  auto kickRow = [&] { return rowOf("f:" + dir + "/drums/kick.wav"); };
  ASSERT_TRUE(drainUntil([&] {
    frames(1);
    return kickRow() >= 0;
  }, std::chrono::seconds(30)));
  for (int i = 0; i < kickRow(); i++) ASSERT_NE(bs.rows[size_t(i)].n->kind, "file") << "devices and patches first";
  EXPECT_FALSE(key("ArrowLeft")) << "the caret moves";
  EXPECT_FALSE(key("Home"));
  for (int i = 0; i <= kickRow(); i++) EXPECT_TRUE(key("ArrowDown"));
  EXPECT_EQ(bs.sel, "f:" + dir + "/drums/kick.wav");
  EXPECT_TRUE(key("Escape"));
  EXPECT_TRUE(bs.query.empty());
  EXPECT_TRUE(bs.search->Text.empty());
  uint64_t t = bs.token;
  EXPECT_TRUE(key("Escape"));
  EXPECT_GT(bs.token, t) << "the second Escape stops the preview";
  // A long paste keeps 64 characters.
  bs.search->insert(std::string(1000, 'a'));
  EXPECT_EQ(bs.search->Text.size(), 64u);
}

TEST_F(Browser, DraggingAFileOntoASlotNamesTheTargetAndLoadsOnRelease) {
  openDrums();
  views::setView(song::View::arr);
  frames();
  int kick = rowOf("f:" + dir + "/drums/kick.wav");
  ui::pt p = rowPt(kick);
  pointerDown(p.x, p.y);
  ui::ui.pointerMove(p.x + 3, p.y);
  EXPECT_FALSE(ui::ghostOn) << "not before 4 pixels";
  ui::ui.layoutDone();
  // Slot 3 of the first channel on the grid canvas.
  views::hitT want;
  double gx = 0, gy = 0;
  bool found = false;
  for (double y = 0; y < 400 && !found; y += 4)
    for (double x = 40; x < 300 && !found; x += 8) {
      views::hitT h = views::hitAt(x, y);
      if (h.col == 0 && h.slot && h.row == 2) {
        gx = views::ge.grid->ax + x * views::ge.grid->ak;
        gy = views::ge.grid->ay + y * views::ge.grid->ak;
        found = true;
      }
    }
  ASSERT_TRUE(found);
  // The first channel plays an instrument: take an audio channel instead.
  tracks[0]->name = "bass";
  song::bSwapSource(*tracks[0], "audio");
  frames();
  ui::ui.pointerMove(gx, gy);
  ASSERT_TRUE(ui::ghostOn);
  EXPECT_EQ(ui::ghostText, "kick.wav  >  bass / slot 3");
  EXPECT_DOUBLE_EQ(ui::ghostX, gx / ui::uiKit.zoom + 12);
  EXPECT_DOUBLE_EQ(ui::ghostY, gy / ui::uiKit.zoom + 12);
  pointerUp();
  EXPECT_FALSE(ui::ghostOn);
  ASSERT_TRUE(drainUntil([&] { return tracks[0]->slots.size() > 2 && tracks[0]->slots[2]; }));
  EXPECT_TRUE(tracks[0]->slots[2]->isAudio);
  EXPECT_TRUE(base::changeMark);
  // Hiding the pane during a drag drops nothing.
  p = rowPt(rowOf("f:" + dir + "/drums/snare.wav"));
  pointerDown(p.x, p.y);
  ui::ui.pointerMove(gx, gy + 30);
  ASSERT_TRUE(ui::ghostOn);
  shell::runGlobal("browser");
  EXPECT_FALSE(ui::ghostOn);
  size_t n = tracks[0]->slots.size();
  pointerUp();
  drainUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(tracks[0]->slots.size(), n);
}

// Every drop target of the page, reached by a real drag from the list: the ghost names the target
// the pointer is over and the release loads the file there. Points are found from each view's own
// geometry, not from the drop code. The grid's and the arranger's canvases end at their last
// column: right of it lies the pane that scrolls them.
TEST_F(Browser, EveryDropTargetTakesADragFromTheList) {
  openDrums();
  // 0 "bass" an instrument, 1 "keys" audio, 2 "pad" empty; 3 and 4 a folded group.
  song::bSwapSource(*tracks[1], "audio");
  song::addChannel(3, false);
  song::addChannel(4, false);
  song::groupNext(3);
  ASSERT_TRUE(tracks[3]->grp);
  tracks[3]->grp->fold = true;
  song::selectTrack(1);
  // Wide enough that the grid and the mixer keep room past their columns for the new channels.
  plat::setWindowSize(2560, 1000);
  frames();
  auto local = [](const ui::ElP& el, double X, double Y) {
    ui::Ev e = ui::ui.ev("pointermove");
    e.X = X;
    e.Y = Y;
    return el->Local(e);
  };
  // The first window point of the element (every 3 pixels) that is the element's own and whose
  // local point satisfies `want`.
  bool deep = false;
  auto pointOn = [&](const ui::ElP& el, const std::function<bool(ui::pt, ui::pt)>& want) -> std::optional<ui::pt> {
    ui::ui.layoutDone();
    if (!el) return std::nullopt;
    for (double Y = el->ay + 1; Y < el->ay + el->R.H * el->ak - 1; Y += 3)
      for (double X = el->ax + 1; X < el->ax + el->R.W * el->ak - 1; X += 3) {
        ui::ElP hit = ui::ui.target(X, Y);
        if (!hit) continue;
        bool own = false;
        for (const ui::El* q = hit.get(); q && !own; q = q->Parent) own = q == el.get();
        // A canvas or pane must be the element hit itself; the rack and the lower pane hold others.
        if (own && (deep || hit.get() == el.get()) && want(local(el, X, Y), ui::pt{X, Y})) return ui::pt{X, Y};
      }
    return std::nullopt;
  };
  int n = int(tracks.size());
  using where = std::function<bool(ui::pt, ui::pt)>;
  // Right of a canvas's last column, on the pane that scrolls it: by window x through the canvas.
  auto pastOf = [&n](ui::ElP (*canvas)()) -> where {
    return [&n, canvas](ui::pt, ui::pt w) {
      ui::ElP c = canvas();
      return (w.x - c->ax) / c->ak >= views::colX(n) + 4;
    };
  };
  auto arrPastPane = [&n](int bar) -> where {
    return [&n, bar](ui::pt, ui::pt w) {
      ui::ElP c = views::ge.arrC;
      ui::Ev e = ui::ui.ev("pointermove");
      e.X = w.x;
      e.Y = w.y;
      ui::pt p = c->Local(e);
      views::arrHitT h = views::arrHit(p.x, p.y);
      return h.x >= views::colX(n) + 4 && h.row == bar;
    };
  };
  auto gridSlot = [](int col, int row) -> where {
    return [=](ui::pt p, ui::pt) {
      views::hitT h = views::hitAt(p.x, p.y);
      return h.col == col && h.slot && h.row == row;
    };
  };
  auto column = [](int col) -> where {
    return [=](ui::pt p, ui::pt) { return p.x > views::colX(col) + 8 && p.x < views::colX(col) + 110; };
  };
  auto arrCell = [](int col, int bar) -> where {
    return [=](ui::pt p, ui::pt) {
      views::arrHitT h = views::arrHit(p.x, p.y);
      return h.col == col && h.row == bar;
    };
  };
  auto mixOf = [](bool pin, int ti) -> where {
    return [=](ui::pt p, ui::pt) {
      audio::mixHit h = audio::mixHitAt(pin, p.x, p.y, audio::mixScroll ? audio::mixScroll->R.H : 0);
      return ti >= 0 ? h.ok && h.s.kind == "ch" && h.s.ti == ti : !h.ok;
    };
  };
  where any = [](ui::pt, ui::pt) { return true; };
  auto clips = [](int ti) {
    int c = 0;
    for (auto& s : tracks[size_t(ti)]->slots) c += s && s->isAudio;
    return c;
  };
  struct dropCase {
    std::string view;
    std::function<ui::ElP()> el;
    where at;
    std::string label;  // "" for no target
    std::function<bool()> loaded;
    bool deep = false;  // any point inside the element, not only the element itself
  };
  int keys0 = 0;
  size_t n0 = 0;
  auto keysGained = [&] { return clips(1) > keys0; };
  auto newChannel = [&] { return tracks.size() > n0 && tracks.back()->audio && clips(int(tracks.size()) - 1) > 0; };
  std::vector<dropCase> table = {
      {"arr", [] { return views::ge.grid; }, gridSlot(1, 3), "keys / slot 4",
       [] { return tracks[1]->slots.size() > 3 && tracks[1]->slots[3] && tracks[1]->slots[3]->isAudio; }},
      {"arr", [] { return views::ge.head; }, column(1), "keys", keysGained},
      {"arr", [] { return views::ge.foot; }, column(1), "keys", keysGained},
      {"arr", [] { return views::ge.head; }, column(3), "", nullptr},
      {"arr", [] { return views::ge.arrC; }, arrCell(1, 5), "keys / bar 6", [] { return song::placeAt(1, 5) != nullptr; }},
      {"arr", [] { return views::ge.arrScroll; }, arrPastPane(5), "new channel / bar 6",
       [&] { return newChannel() && song::placeAt(int(tracks.size()) - 1, 5) != nullptr; }},
      {"arr", [] { return views::ge.gridScroll; }, pastOf([] { return views::ge.grid; }), "new channel", newChannel},
      {"arr", [] { return views::ge.headWrap; }, pastOf([] { return views::ge.head; }), "new channel", newChannel},
      {"mix", [] { return audio::mixScrollCv; }, mixOf(false, 1), "keys", keysGained},
      {"mix", [] { return audio::mixScrollCv; }, mixOf(false, -1), "new channel", newChannel},
      {"clip", [] { return browse::hooks.lowerPane(); }, any, "keys", keysGained, true},
      {"arr", [] { return browse::hooks.rack(); }, any, "keys / rack", keysGained, true},
  };
  int kickRow = rowOf("f:" + dir + "/drums/kick.wav");
  ASSERT_GE(kickRow, 0);
  for (auto& c : table) {
    SCOPED_TRACE(c.view + " " + (c.label.empty() ? "no target" : c.label));
    views::setView(song::viewNamed(c.view).value());
    song::selectTrack(1);
    frames();
    n = int(tracks.size());
    deep = c.deep;
    std::optional<ui::pt> at = pointOn(c.el(), c.at);
    ASSERT_TRUE(at) << "no such point on the page";
    keys0 = clips(1);
    n0 = tracks.size();
    ui::pt p = rowPt(rowOf("f:" + dir + "/drums/kick.wav"));
    pointerDown(p.x, p.y);
    ui::ui.pointerMove(p.x + 6, p.y);
    ui::ui.pointerMove(at->x, at->y);
    ASSERT_TRUE(ui::ghostOn);
    EXPECT_EQ(ui::ghostText, c.label.empty() ? "kick.wav" : "kick.wav  >  " + c.label);
    pointerUp();
    EXPECT_FALSE(ui::ghostOn);
    if (c.loaded) {
      EXPECT_TRUE(drainUntil([&] {
        frames(1);
        return c.loaded();
      }, std::chrono::seconds(30)));
    } else {
      drainUntil([] { return false; }, std::chrono::seconds(1));
      EXPECT_EQ(tracks.size(), n0) << "nothing loads";
    }
  }
}

TEST_F(Browser, EachKindOfEntryLoadsOntoEachKindOfChannel) {
  show();
  std::string kick = dir + "/drums/kick.wav";
  // A sampling instrument of our own: it takes the sample it is given.
  static devices::Sample got;
  devices::DevDef d;
  d.code = "zs-1";
  d.kind = "instrument";
  d.label = "sampler test";
  d.create = [](devices::Host&) {
    auto i = std::make_shared<devices::Inst>();
    i->setSample = [](const devices::Sample& s) { got = s; };
    return i;
  };
  devices::registerKind(d);
  auto file = std::make_shared<browse::bNode>();
  file->kind = "file";
  file->name = "kick.wav";
  file->path = kick;
  file->key = "f:" + kick;
  auto dev = [](const std::string& code) {
    auto n = std::make_shared<browse::bNode>();
    n->kind = "dev";
    n->code = code;
    return n;
  };
  // Channel 0 an instrument, 1 empty with a note clip, 2 empty; then an audio channel and a
  // frozen one.
  auto notes = std::make_shared<song::Clip>();
  tracks[1]->slots.resize(1);
  tracks[1]->slots[0] = notes;
  song::addChannel(3, true);
  song::addChannel(4, false);
  song::bSwapSource(*tracks[4], "xz-2");
  tracks[4]->frozen = true;
  song::addChannel(5, false);
  song::bSwapSource(*tracks[5], "zs-1");
  frames();
  struct loadCase {
    std::string what;
    browse::bNodeP n;
    int ch;
    std::string notice;
    std::function<bool()> done;
  };
  size_t n0 = tracks.size();
  std::vector<loadCase> table = {
      {"file on an instrument", file, 0, "bass plays midi clips. drop audio on an empty channel", nullptr},
      {"file on frozen", file, 4, "unfreeze the channel first", nullptr},
      {"clips on empty with note clips", dev("audio"), 1, "keys plays midi clips. put clips on an empty channel", nullptr},
      // It turns into an audio channel; its note clip stays where it was.
      {"file on empty with note clips", file, 1, "", [notes] {
         bool audio = false;
         for (auto& c : tracks[1]->slots) audio = audio || (c && c->isAudio);
         return tracks[1]->audio && !tracks[1]->slots.empty() && tracks[1]->slots[0] == notes && audio;
       }},
      {"note effect on audio", nullptr, 3, "note effects need a channel with an instrument", nullptr},
      {"file on empty", file, 2, "", [] { return tracks[2]->audio && !tracks[2]->slots.empty() && tracks[2]->slots[0]; }},
      {"file on audio", file, 3, "", [] { return !tracks[3]->slots.empty() && tracks[3]->slots[0]; }},
      {"file on a sampling instrument", file, 5, "", [] { return !got.data.empty(); }},
  };
  for (auto& dd : devices::devDefs)
    if (dd->kind == "note" && !dd->fixed) {
      table[4].n = dev(dd->code);
      break;
    }
  ASSERT_TRUE(table[4].n);
  for (auto& c : table) {
    base::noticeText.clear();
    browse::bApply(c.n, c.ch, -1, -1);
    if (c.done) {
      EXPECT_TRUE(drainUntil(c.done)) << c.what;
    } else {
      drainUntil([] { return true; });
      EXPECT_EQ(base::noticeText, c.notice) << c.what;
    }
  }
  EXPECT_EQ(tracks.size(), n0) << "nothing here makes a channel";
  EXPECT_EQ(got.name, "kick");
  EXPECT_NEAR(double(got.data.size()), 3.25 * song::ac->SampleRate, 2) << "one mono list as long as the file";
  // An instrument on the audio channel comes in a new channel right after it; the same
  // instrument again only selects; "clips" on nothing makes a new audio channel.
  browse::bApply(dev("xz-2"), 3, -1, -1);
  ASSERT_EQ(tracks.size(), n0 + 1);
  EXPECT_EQ(tracks[4]->dev, "xz-2");
  EXPECT_TRUE(tracks[3]->audio);
  browse::bApply(dev("xz-2"), 0, -1, -1);
  EXPECT_EQ(tracks.size(), n0 + 1);
  EXPECT_EQ(song::selTrack, 0);
  browse::bApply(dev("audio"), -1, -1, -1);
  ASSERT_EQ(tracks.size(), n0 + 2);
  EXPECT_TRUE(tracks.back()->audio);
  // A file on no channel makes a new audio channel.
  browse::bApply(file, -1, -1, -1);
  ASSERT_EQ(tracks.size(), n0 + 3);
  EXPECT_TRUE(drainUntil([] { return !tracks.back()->slots.empty() && tracks.back()->slots[0]; }));
  // A damaged file says so.
  base::noticeText.clear();
  auto bad = std::make_shared<browse::bNode>(*file);
  bad->path = dir + "/drums/damaged.wav";
  browse::bApply(bad, 3, -1, -1);
  EXPECT_TRUE(drainUntil([] { return base::noticeText == "can't read damaged.wav"; }));
  // A project opens in another process and leaves the song as it is.
  auto proj = std::make_shared<browse::bNode>();
  proj->kind = "proj";
  proj->path = dir + "/song.quorvane";
  std::ofstream(proj->path) << "x";
  size_t n1 = tracks.size();
  browse::bApply(proj, 0, -1, -1);
  EXPECT_EQ(spawned, (std::vector<std::string>{proj->path}));
  EXPECT_EQ(song::recentFiles().at(0), proj->path);
  EXPECT_EQ(tracks.size(), n1);
}

TEST_F(Browser, RowMenusOfferTheirKindsActions) {
  openDrums();
  int kick = rowOf("f:" + dir + "/drums/kick.wav");
  ui::pt p = rowPt(kick);
  ui::ui.pointerMove(p.x, p.y);
  pointerDown(p.x, p.y, 2);
  pointerUp(2);
  frames(1);
  EXPECT_EQ(bs.sel, "f:" + dir + "/drums/kick.wav");
  ASSERT_TRUE(shell::mainMenu && shell::mainMenu->open);
  std::vector<std::string> labels;
  for (auto& it : shell::mainMenu->items) labels.push_back(it.sep ? "-" : it.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"kick.wav", "preview", "load on " + tracks[size_t(song::selTrack)]->name,
                                              "new channel", "-", "show in folder"}));
  shell::mainMenu->act("show");
  EXPECT_EQ(shown, (std::vector<std::string>{dir + "/drums"}));
  shell::mainMenu->close();
}

// The empty "samples" section's "add a folder" does what it says: a press on it asks for a folder
// (the folder chooser, here a stand-in on PATH that answers with one) and adds it to the
// browser and the settings; a press elsewhere on the section's row still opens and closes it.
TEST_F(Browser, AddAFolderOnTheEmptySamplesSectionAsksForAFolderAndAddsIt) {
  const std::string bin = tempHome() + "/bin", picked = tempHome() + "/picked";
  fs::create_directories(bin);
  fs::create_directories(picked);
  std::ofstream(bin + "/zenity") << "#!/bin/sh\necho '" << picked << "'\n";
  fs::permissions(bin + "/zenity", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  base::settings->Set("sampleDirs", base::Value(base::newList()));
  show();
  browse::bRefresh();
  frames();
  int sec = rowOf("s:samples");
  ASSERT_GE(sec, 0);
  if (!bs.rows[size_t(sec)].n->kids.empty()) GTEST_SKIP() << "the machine's music folder fills the section";
  const double W = bs.canvas->R.W;
  EXPECT_FALSE(browse::onAddFolder(sec, 20, W)) << "the section's name is not the link";
  EXPECT_TRUE(browse::onAddFolder(sec, W - 12, W));
  // The name: opens or closes as before, asks nothing.
  bool open = bs.open.count("s:samples") > 0;
  ui::pt p = rowPt(sec, 40);
  pointerDown(p.x, p.y);
  pointerUp();
  frames(1);
  EXPECT_NE(bs.open.count("s:samples") > 0, open);
  // The hint: the cursor says it can be pressed, and a press adds the folder chosen.
  p = rowPt(sec, W - 14);
  ui::ui.pointerMove(p.x, p.y);
  EXPECT_EQ(bs.canvas->Cursor, "pointer");
  pointerDown(p.x, p.y);
  pointerUp();
  bool added = drainUntil([&] {
    frames(1);
    return rowOf("d:" + picked) >= 0;
  });
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(added) << "the chosen folder is listed under samples";
  const base::List* dirs = base::settings->find("sampleDirs")->list();
  ASSERT_TRUE(dirs && dirs->size() == 1u);
  EXPECT_EQ(*(*dirs)[0].str(), picked);
  EXPECT_TRUE(bs.open.count("s:samples"));
  p = rowPt(rowOf("s:samples"), W - 14);
  ui::ui.pointerMove(p.x, p.y);
  EXPECT_EQ(bs.canvas->Cursor, "") << "a section with folders shows no link";
}

TEST_F(Browser, TheSettingsPageWritesHiddenSectionsInTheirOwnOrder) {
  show();
  screens::openSettings("browser");
  frames();
  ASSERT_EQ(screens::modalKind, "settings");
  ASSERT_TRUE(screens::draftSET);
  EXPECT_EQ(screens::draftSET->find("autoPreview")->boolean() ? *screens::draftSET->find("autoPreview")->boolean() : false, true);
  EXPECT_EQ(*screens::draftSET->find("previewLvl")->num(), 0.5);
  auto chips = [] {
    std::vector<ui::El*> out;
    std::function<void(ui::El&)> walk = [&](ui::El& e) {
      if (e.Class == "chip") out.push_back(&e);
      for (auto& k : e.Kids) walk(*k);
    };
    walk(*screens::modalEl);
    return out;
  };
  auto click = [&](size_t i) {
    ui::ui.layoutDone();
    auto c = chips();
    ASSERT_GT(c.size(), i);
    ui::El* e = c[i];
    pointerDown(e->ax + 5, e->ay + 5);
    pointerUp();
    frames();
  };
  auto hide = [] {
    std::vector<std::string> out;
    if (auto* v = screens::draftSET->find("browseHide"))
      if (auto* l = v->list())
        for (auto& x : *l) out.push_back(*x.str());
    return out;
  };
  click(3);  // projects
  click(1);  // instruments
  EXPECT_EQ(hide(), (std::vector<std::string>{"instruments", "projects"}));
  click(1);
  EXPECT_EQ(hide(), (std::vector<std::string>{"projects"}));
  // The folder row: "remove" takes it from the working copy only.
  click(5);
  EXPECT_TRUE(browse::bDirsOf(*screens::draftSET).empty());
  EXPECT_FALSE(browse::bDirsOf(*base::settings).empty());
  screens::draftSET->Set("autoPreview", base::Value(false));
  screens::settingsSave();
  frames();
  EXPECT_TRUE(browse::bDirsOf(*base::settings).empty());
  EXPECT_FALSE(browse::autoPreview());
  EXPECT_EQ(browse::bShown(), (std::vector<std::string>{"samples", "instruments", "effects", "plugins"}));
}

TEST_F(Browser, TheSettingsDefaultsActionResetsTheBrowsersKeys) {
  show();
  base::settings->Set("autoPreview", base::Value(false));
  base::settings->Set("previewLvl", base::Value(1.5));
  auto hidden = base::newList();
  hidden->push_back(base::Value(std::string("projects")));
  base::settings->Set("browseHide", base::Value(hidden));
  screens::openSettings("browser");
  frames();
  ASSERT_EQ(screens::modalKind, "settings");
  ASSERT_FALSE(browse::bDirsOf(*screens::draftSET).empty());
  ui::El* def = nullptr;
  std::function<void(ui::El&)> walk = [&](ui::El& e) {
    if (e.Title == "reset this page to its defaults") def = &e;
    for (auto& k : e.Kids) walk(*k);
  };
  walk(*screens::modalEl);
  ASSERT_TRUE(def);
  ui::ui.layoutDone();
  pointerDown(def->ax + 5, def->ay + 5);
  pointerUp();
  frames();
  const base::Value* h = screens::draftSET->find("browseHide");
  ASSERT_TRUE(h && h->list());
  EXPECT_TRUE(h->list()->empty()) << "the sections' default: all shown";
  EXPECT_TRUE(browse::bDirsOf(*screens::draftSET).empty()) << "no folders";
  // The section's render puts the two values without a stored default back.
  ASSERT_TRUE(screens::draftSET->find("autoPreview") && screens::draftSET->find("autoPreview")->boolean());
  EXPECT_TRUE(*screens::draftSET->find("autoPreview")->boolean());
  ASSERT_TRUE(screens::draftSET->find("previewLvl") && screens::draftSET->find("previewLvl")->num());
  EXPECT_EQ(*screens::draftSET->find("previewLvl")->num(), 0.5);
  screens::settingsSave();
  frames();
  EXPECT_TRUE(browse::autoPreview());
  EXPECT_EQ(browse::bShown().size(), 5u);
  EXPECT_TRUE(browse::bDirsOf(*base::settings).empty());
}

TEST_F(Browser, ThePickersCardsShowTheirPictures) {
  song::selectTrack(2);  // "pad" has no instrument: the picker fills its rack
  frames();
  ASSERT_TRUE(chan::hooks.instArt);
  ASSERT_TRUE(chan::hooks.cardText);
  std::vector<ui::El*> cards;
  std::function<void(ui::El&)> walk = [&](ui::El& e) {
    if (e.Class == "card" && e.Shown()) cards.push_back(&e);
    for (auto& k : e.Kids) walk(*k);
  };
  walk(*ui::ui.body);
  ASSERT_EQ(cards.size(), chan::cardCodes().size());
  auto px = grab();
  ui::ui.layoutDone();
  // The drum grid's first cell is the card's accent; the card's art starts 1 inside it.
  ui::El* di8 = cards[1];
  double k = di8->ak;
  double G = di8->R.H - (di8->R.H >= 0 ? 0 : 0);
  (void)G;
  double x = di8->ax + k * (1 + 14 + 2), y = di8->ay + k * (1 + 14 + 2);
  ASSERT_GT(di8->vis.W, 0);
  EXPECT_TRUE(isSlot(px, x, y, 3));
}

}  // namespace
