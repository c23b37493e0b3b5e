// The booted program on its demo song, for the device families' tests: a channel by name and one
// channel's stem rendered through the export engine's taps.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/json.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "devices/pickers.h"
#include "export/export.h"
#include "export/kinds.h"
#include "media/export.h"
#include "shell/boot.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "shell/safe.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "ui/ui.h"

struct DemoBoot : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    devices::fxPick.close();
    song::releaseClaim();
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  // The index of the demo's channel of that name, -1 when it has none.
  static int channel(const std::string& name) {
    for (size_t i = 0; i < song::tracks.size(); i++)
      if (song::tracks[i]->name == name) return int(i);
    return -1;
  }
  static song::TrackP track(const std::string& name) {
    int k = channel(name);
    return k < 0 ? nullptr : song::tracks[size_t(k)];
  }
  // The left side of one channel's stem over bars [a, b], with `tail` seconds after b.
  static std::vector<float> stem(const song::TrackP& ch, int a, int b, double tail = 0.5) {
    exporter::ex = {};
    exporter::ex.what = "stems";
    exporter::ex.range = "custom";
    exporter::ex.from = a, exporter::ex.to = b;
    exporter::ex.tail = tail;
    std::map<int64_t, bool> pick;
    for (auto& t : song::tracks) pick[t->id] = t == ch;
    exporter::ex.chans = pick;
    for (auto& t : xkinds::renderOffline())
      if (t.name.find(ch->name) != std::string::npos) return t.tap->L;
    return {};
  }
  // One channel's stem over bars [a, b] exported as the export dialog's button exports it, a
  // 24-bit WAV file in the test's home run to its end by the page's frames: the file's bytes, and
  // the status the export ended with. The file is removed, so the next export takes its name.
  std::vector<uint8_t> exported(const song::TrackP& ch, int a, int b, std::string& status, double tail = 0.5) {
    namespace fs = std::filesystem;
    const std::string dir = tempHome() + "/exports";
    exporter::hooks.folder = [dir] { return dir; };
    exporter::ex = {};
    exporter::ex.what = "stems";
    exporter::ex.range = "custom";
    exporter::ex.from = a, exporter::ex.to = b;
    exporter::ex.tail = tail;
    exporter::ex.fmt = "wav";
    exporter::ex.bits = 24;
    std::map<int64_t, bool> pick;
    for (auto& t : song::tracks) pick[t->id] = t == ch;
    exporter::ex.chans = pick;
    exporter::runExport();
    for (int i = 0; i < 20000 && media::exporting; i++) pageFrames(g, in, 1);
    exporter::hooks.folder = nullptr;
    status = exporter::ex.status;
    std::vector<uint8_t> bytes;
    for (auto& f : exporter::ex.files) {
      std::ifstream file(dir + "/" + f.name, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      std::error_code ec;
      fs::remove(dir + "/" + f.name, ec);
    }
    return bytes;
  }
  // Clicks the channel's "add effect" button and picks the code from the picker's section; the
  // device added, or null.
  static devices::DeviceP addFromPicker(song::Track& t, const std::string& code, const std::string& section) {
    if (!t.fxbar || !t.fxbar->add) return nullptr;
    ui::Ev e = ui::ui.ev("click");
    ui::ui.dispatch(e, t.fxbar->add, false);
    EXPECT_TRUE(devices::fxPick.open);
    std::string head;
    int row = -1;
    for (size_t i = 0; i < devices::fxPick.items.size(); i++) {
      auto& it = devices::fxPick.items[i];
      if (!it.head.empty())
        head = it.head;
      else if (it.code == code && head == section)
        row = int(i);
    }
    EXPECT_GE(row, 0) << code << " in the " << section << " section";
    if (row < 0) return nullptr;
    size_t before = t.fx.size();
    devices::fxPick.pick(row, false);
    if (t.fx.size() != before + 1) return nullptr;
    return t.fx.back();
  }
  // Takes the kind out of the registry and rebuilds the channel's instrument, which becomes the
  // stand-in a build without the kind makes; the kind's record, to register again.
  static devices::DevDef withoutKind(int ch, const std::string& code) {
    auto def = devices::devByCode[code];
    devices::devByCode.erase(code);
    auto pos = std::find(devices::devDefs.begin(), devices::devDefs.end(), def);
    if (pos != devices::devDefs.end()) devices::devDefs.erase(pos);
    song::bSwapSource(*song::tracks[size_t(ch)], code);
    return *def;
  }
  // A new project's first channel, its instrument made by a click on the picker's card of the
  // code; null when there is no such card.
  devices::Inst* fromCard(const std::string& code) {
    song::clearProject();
    pageFrames(g, in, 1);
    if (song::tracks.empty()) song::addChannel(0, false);
    pageFrames(g, in, 1);
    auto& t = *song::tracks[0];
    EXPECT_TRUE(t.instDev && t.instDev->code == "pick") << "a new channel shows the picker";
    if (!t.instDev || t.instDev->code != "pick") return nullptr;
    const auto& codes = chan::cardCodes();
    auto at = std::find(codes.begin(), codes.end(), code);
    if (at == codes.end()) return nullptr;
    ui::El& body = *t.instDev->inst->bar->body;
    size_t idx = size_t(at - codes.begin());
    if (idx >= body.Kids.size()) return nullptr;
    ui::Ev click = ui::ui.ev("click");
    ui::ui.dispatch(click, body.Kids[idx], true);
    return t.inst.get();
  }
  static std::vector<float> stem(int ch, int a, int b, double tail = 0.5) {
    return stem(song::tracks[size_t(ch)], a, b, tail);
  }
  // A device's saved settings as text.
  static std::string saved(const devices::Device& d) {
    return d.inst && d.inst->getParams ? base::toJSON(base::Value(d.inst->getParams())) : "";
  }
  // Saves the song as `file` in the test's home and opens it again; the channel of that name
  // after reopening, whose last effect must be `code` with the settings it had. Null on failure.
  static song::TrackP reopened(const std::string& name, const std::string& code, const std::string& file) {
    auto t = track(name);
    if (!t || t->fx.empty()) return nullptr;
    const std::string before = saved(*t->fx.back());
    const std::string path = tempHome() + "/" + file;
    EXPECT_TRUE(shell::saveTo(path));
    song::replaceProject(path);
    t = track(name);
    EXPECT_TRUE(t && !t->fx.empty());
    if (!t || t->fx.empty()) return nullptr;
    EXPECT_EQ(t->fx.back()->code, code);
    EXPECT_EQ(saved(*t->fx.back()), before);
    return t;
  }
  // Adds the effect to the channel and removes it a hundred times: no node and no timer of the
  // removed ones stays behind.
  void addedAndRemovedLeaveNothing(song::Track& t, const std::string& code) {
    pageFrames(g, in, 2);
    song::ac->Drain();
    size_t nodes = song::ac->NodeCount(), timers = ui::timers.size(), n = t.fx.size();
    for (int k = 0; k < 100; k++) {
      chan::fxAdd(t, code, false);
      ASSERT_EQ(t.fx.size(), n + 1);
      chan::fxAct(t, int(n), "del");
      ASSERT_EQ(t.fx.size(), n);
    }
    // The removed devices' nodes go once the audio side has let go of them, a few frames later
    // on a busy machine: nothing of the hundred stays behind.
    for (int k = 0; k < 100; k++) {
      pageFrames(g, in, 2);
      song::ac->Drain();
      if (song::ac->NodeCount() <= nodes) break;
    }
    EXPECT_LE(song::ac->NodeCount(), nodes);
    EXPECT_LE(ui::timers.size(), timers) << "no timer of the removed effects runs on";
  }
};

inline double rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}
// The largest difference between two renders, sample by sample.
inline double maxDiff(const std::vector<float>& a, const std::vector<float>& b) {
  double diff = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) diff = std::max(diff, double(std::fabs(a[i] - b[i])));
  return diff;
}
// A key of the instrument's typing row pressed with the pointer and held: the peak of what the
// live output plays meanwhile, in dBFS (a struck sound decays within the hold); the key is let go
// after.
inline double heldKeyLevel(shell::game& g, plat::headless::Input& in, const std::vector<ui::ElP>& keys, size_t k) {
  ui::Ev down = ui::ui.ev("pointerdown");
  down.Button = 0;
  ui::ui.dispatch(down, keys[k], true);
  std::vector<float> buf(2 * 768);
  double peak = 0;
  for (int i = 0; i < 40; i++) {
    pageFrames(g, in, 1);
    audio::outRender(buf.data(), buf.size());
    for (float v : buf) peak = std::max(peak, double(std::fabs(v)));
  }
  ui::Ev up = ui::ui.ev("pointerup");
  up.Button = 0;
  ui::ui.dispatch(up, keys[k], true);
  return 20 * std::log10(peak + 1e-12);
}

// The largest difference between two renders of the same length (far apart when they are not).
inline double largestGap(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 1e9;
  double m = 0;
  for (size_t i = 0; i < a.size(); i++) m = std::max(m, double(std::fabs(a[i] - b[i])));
  return m;
}

// A note of a test clip: its start and length in beats and its pitch (velocity 0.9).
struct noteAt {
  double t, d, n;
};

// A clip of four-beat bars holding the notes as the channel's one clip, placed at bar 0 (the
// channel first in the song).
inline song::ClipP clipOnFirstSlot(song::Track& t, const std::vector<noteAt>& notes, const char* name = "test") {
  song::ClipP c = std::make_shared<song::Clip>();
  c->name = name;
  c->q = 4;
  for (const noteAt& x : notes) {
    song::Note nt;
    nt.t = x.t, nt.d = x.d, nt.n = x.n, nt.v = 0.9;
    c->notes.push_back(nt);
  }
  t.slots.assign(1, c);
  if (song::places.size() < song::tracks.size()) song::places.resize(song::tracks.size());
  auto blk = std::make_shared<song::Placement>();
  blk->bar = 0;
  blk->slot = 0;
  song::places[0] = {blk};
  return c;
}

// A chord of three notes as the channel's one clip, placed at bar 0.
inline void chordOnFirstSlot(song::Track& t) { clipOnFirstSlot(t, {{0, 3, 48}, {0, 3, 55}, {0, 3, 64}}); }

inline base::Obj objOf(const char* json) { return *base::parseJSON(json).first.objP(); }

inline double dbfs(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return x.empty() ? -400 : 10 * std::log10(s / double(x.size()) + 1e-40);
}
inline double peakOf(const std::vector<float>& x) {
  double p = 0;
  for (float v : x) p = std::max(p, double(std::fabs(v)));
  return p;
}
