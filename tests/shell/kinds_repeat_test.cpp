// Exports repeat for every kind of device: a song with a channel of each built-in kind, exported
// through the page's pump, writes the same bytes again after playing live, the mix and every
// stem. The same for a song with plug-ins of our own in its chains.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "base/random.h"
#include "boot.h"
#include "chan/chan.h"
#include "devices/contract.h"
#include "export/export.h"
#include "media/export.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "shell/safe.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Where two 24-bit stereo WAV files part: the first frame, how many samples differ, by how much.
std::string parting(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  const size_t head = 44;
  size_t first = 0, n = 0;
  int32_t worst = 0;
  for (size_t k = head; k + 2 < a.size(); k += 3) {
    auto s = [](const std::vector<uint8_t>& x, size_t at) {
      return int32_t(uint32_t(x[at]) << 8 | uint32_t(x[at + 1]) << 16 | uint32_t(x[at + 2]) << 24) >> 8;
    };
    const int32_t d = std::abs(s(a, k) - s(b, k));
    if (d && !n++) first = (k - head) / 6;
    worst = std::max(worst, d);
  }
  if (!n) return a == b ? "" : "the headers differ";
  return "from frame " + std::to_string(first) + ", " + std::to_string(n) + " samples, by up to " +
         std::to_string(worst);
}

// A melody over two bars with three-note chords on the beats, from the drum pads up to the
// middle of the keyboard, for the instruments, the note devices and the effects after them.
song::ClipP tune() {
  auto c = std::make_shared<song::Clip>();
  c->q = 8;
  for (int i = 0; i < 16; i++) {
    song::Note n;
    n.t = i * 0.5;
    n.d = 0.4;
    n.n = 36 + (i * 7) % 30;
    n.v = 0.5 + 0.03 * (i % 8);
    c->notes.push_back(n);
  }
  for (int b = 0; b < 8; b += 2)
    for (int k : {0, 4, 7}) {
      song::Note n;
      n.t = b;
      n.d = 1.5;
      n.n = 55 + b + k;
      n.v = 0.7;
      c->notes.push_back(n);
    }
  return c;
}

struct KindsRepeat : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string dir, home;
  int bars = 2;  // the export's length; the tune plays every two bars
  int from = 0;  // the export's first bar
  bool demo = false;  // the program's demo song rather than an empty one
  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, demo);
    home = tempHome();
    std::string t = (fs::temp_directory_path() / "qv-kinds-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    exporter::hooks.folder = [this] { return dir; };
  }
  void TearDown() override {
    if (song::isPlaying) song::stop();
    exporter::hooks.folder = nullptr;
    plugins::plugQuit();
    plugins::scn.stdDirs.clear();
    song::releaseClaim();
    plat::headless::stop();
    ui::fixedNow = -1;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A channel named after what it tries, playing the tune every two bars.
  song::Track& channel(const std::string& name) {
    const int i = int(song::tracks.size());
    song::addChannel(i, false);
    song::Track& t = *song::tracks[size_t(i)];
    t.name = name;
    return t;
  }
  // A channel for every built-in kind; the effects and note devices play behind the wavetable
  // synth. Gives how many there are.
  int everyKind() {
    int kinds = 0;
    for (const auto& d : devices::devDefs) {
      if (d->code == "master") continue;
      song::Track& t = channel(d->code);
      if (d->kind == "instrument") {
        chan::pickSource(t, d->code);
      } else {
        chan::pickSource(t, "xz-2");
        chan::fxAdd(t, d->code, false);
      }
      kinds++;
    }
    return kinds;
  }
  // The 19 instruments on a channel each, the effects and note devices dealt out over their
  // chains in turn, as a musician puts every kind into one song.
  int everyKindInChains() {
    std::vector<const devices::DevDef*> fx;
    for (const auto& d : devices::devDefs)
      if (d->code != "master") {
        if (d->kind == "instrument")
          chan::pickSource(channel(d->code), d->code);
        else
          fx.push_back(d.get());
      }
    const size_t n = song::tracks.size();
    for (size_t k = 0; k < fx.size(); k++) chan::fxAdd(*song::tracks[k % n], fx[k]->code, false);
    return int(n + fx.size());
  }
  // Plays the song live from its start for `ms` of the wall clock as the output thread renders it,
  // the page painting meanwhile, and stops while notes, tails and echoes still sound (unless
  // `stop` is false: it plays on).
  void playOnOutput(int ms, bool stop = true) {
    song::play(0, true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      pageFrames(g, in, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    if (!stop) return;
    song::stop();
    pageFrames(g, in, 2);
  }
  void placeTune() {
    for (size_t i = 0; i < song::tracks.size(); i++) {
      song::tracks[i]->slots[0] = tune();
      for (int b = 0; b < bars; b += 2) ASSERT_TRUE(song::place(int(i), 0, b));
    }
    pageFrames(g, in, 3);
  }
  // The output idles a moment, as it does before any export.
  void idle(int quanta) {
    std::vector<float> buf(2 * 768);
    for (int i = 0; i < quanta; i++) {
      pageFrames(g, in, 1);
      audio::outRender(buf.data(), buf.size());
    }
  }
  // The mix and every stem of the song's bars, through the page's pump; each file is moved out of
  // the folder so that the next export takes the same names.
  Files exportOnce() {
    exporter::ex.what = "both";
    exporter::ex.range = "custom";
    exporter::ex.from = from, exporter::ex.to = from + bars - 1;
    exporter::ex.fmt = "wav";
    exporter::ex.bits = 24;
    exporter::ex.tail = 0.5;
    exporter::ex.chans.reset();
    exporter::runExport();
    EXPECT_TRUE(media::exporting);
    exportFrames(g, in, 100000 * bars);
    EXPECT_FALSE(media::exporting);
    Files out;
    for (auto& f : exporter::ex.files) {
      out[f.name] = readAll(dir + "/" + f.name);
      fs::remove(dir + "/" + f.name);
    }
    EXPECT_EQ(out.size(), song::tracks.size() + 1) << exporter::ex.status;
    return out;
  }
  // Plays the song live from its start for about three seconds (or `quanta` steps of 16 ms of
  // output), as the output renders it, and stops while notes, tails and echoes still sound.
  void playLive(int quanta = 200) {
    song::play(0, true);
    idle(quanta);
    song::stop();
    pageFrames(g, in, 2);
  }
  static void same(const Files& a, const Files& b, const std::string& when, int quiet = 2) {
    ASSERT_EQ(a.size(), b.size()) << when;
    int silent = 0;
    for (auto& [name, bytes] : a) {
      auto it = b.find(name);
      ASSERT_NE(it, b.end()) << name << " " << when;
      EXPECT_TRUE(bytes == it->second) << name << " " << when << ": " << parting(bytes, it->second);
      bool sound = false;
      for (size_t k = 44; k < bytes.size() && !sound; k++) sound = bytes[k] != 0;
      silent += !sound;
    }
    // Not a comparison of silences: nearly every stem sounds.
    EXPECT_LE(silent, quiet) << when;
  }
  // Exports with live playback before each, compared with one before any: after about one second,
  // three and six (what playing leaves in a device differs with how long it played: the slicer's
  // pads of a role take notes in turn, and only some counts of live notes showed).
  void twice() {
    idle(20);
    const Files first = exportOnce();
    ASSERT_FALSE(first.empty());
    for (int quanta : {62, 200, 375}) {
      playLive(quanta);
      same(first, exportOnce(), "after playing live for " + std::to_string(quanta * 16) + " ms");
    }
  }
  // Two exports in a row, then one after live playback, compared with the first.
  void thrice() {
    idle(20);
    const Files first = exportOnce();
    ASSERT_FALSE(first.empty());
    same(first, exportOnce(), "in a row");
    playLive();
    same(first, exportOnce(), "after playing live");
  }
  // An export, then the song saved, opened again and exported: every file must hold the same
  // bytes, so whatever a device sounds by is kept by its saved settings.
  void reopened() {
    idle(20);
    const Files first = exportOnce();
    ASSERT_FALSE(first.empty());
    const std::string path = home + "/kinds.quorvane";
    ASSERT_TRUE(shell::saveTo(path));
    const size_t n = song::tracks.size();
    song::replaceProject(path);
    // The frames the program runs after an open before anyone can ask for an export: soon after
    // an open the clock stood elsewhere than after a while, and an event on a quantum's edge fell
    // into the quantum before (nearly every stem parted at the tune's fourth beat).
    pageFrames(g, in, 3);
    ASSERT_EQ(song::tracks.size(), n);
    idle(20);
    same(first, exportOnce(), "after a save and a reopen");
  }
  // Scans the CLAP files copied into the user's folder, as the program's settings name it, and
  // gives the codes of the named plug-ins ("" where one was not found).
  std::vector<std::string> scanClaps(const std::vector<std::string>& files, const std::vector<std::string>& names) {
    fs::create_directories(home + "/clap");
    for (auto& f : files)
      fs::copy(f, home + "/clap/" + fs::path(f).filename().string(), fs::copy_options::overwrite_existing);
    plugins::scn.stdDirs["clap"] = {home + "/clap"};
    plugins::scn.stdDirs["vst3"] = {home + "/vst3"};
    plugins::plugRescan();
    auto codes = [&names] {
      std::vector<std::string> r;
      for (auto& n : names) {
        r.emplace_back();
        for (auto& p : plugins::reg.list)
          if (p.name == n && p.format == "clap") r.back() = p.code;
      }
      return r;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto got = codes();
    while (std::find(got.begin(), got.end(), "") != got.end() && std::chrono::steady_clock::now() < until) {
      pageFrames(g, in, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      got = codes();
    }
    return got;
  }
};

TEST_F(KindsRepeat, EveryBuiltInKindExportsTheSameBytesAfterPlayingLive) {
  base::rndSeed(11);
  EXPECT_EQ(everyKind(), 54);
  placeTune();
  twice();
}

TEST_F(KindsRepeat, EveryBuiltInKindInNineteenChainsExportsTheSameBytesAfterPlayingOnTheOutput) {
  base::rndSeed(17);
  EXPECT_EQ(everyKindInChains(), 54);
  bars = 6;
  placeTune();
  idle(20);
  const Files first = exportOnce();
  ASSERT_FALSE(first.empty());
  same(first, exportOnce(), "in a row");
  playOnOutput(6000);
  same(first, exportOnce(), "after playing on the output");
  playOnOutput(3000);
  same(first, exportOnce(), "after playing on the output again");
  // Started while the song plays on the output: the export stops it first, with every note,
  // tail and echo sounding.
  playOnOutput(2500, false);
  ASSERT_TRUE(song::isPlaying);
  same(first, exportOnce(), "started while playing on the output");
}

TEST_F(KindsRepeat, EveryBuiltInKindExportsTheSameBytesAfterASaveAndAReopen) {
  base::rndSeed(14);
  EXPECT_EQ(everyKind(), 54);
  placeTune();
  reopened();
}

// Notes played on the keyboard with the transport standing, on every channel, and an export
// started while some of them are still held and the others ring out: nothing stops them (no
// transport plays), so each device's fresh start alone must take them out of the render (the
// pad's held chord sounded through its stem and the mix from the first frame).
TEST_F(KindsRepeat, NotesHeldOnTheKeyboardWhenAnExportStartsStayOutOfIt) {
  base::rndSeed(19);
  EXPECT_EQ(everyKind(), 54);
  placeTune();
  idle(20);
  const Files first = exportOnce();
  ASSERT_FALSE(first.empty());
  auto keys = [](size_t from, bool on) {
    for (size_t k = from; k < song::tracks.size(); k += 2) {
      // Through the channel's note path, as the keyboard plays it: the note devices in front.
      const song::Track& t = *song::tracks[k];
      const devices::InstP& i = t.head ? t.head : t.inst;
      const double n = 48 + double(k % 24);
      if (i && on && i->noteOn) ui::safely([&] { i->noteOn(n, 0.8); });
      if (i && !on && i->noteOff) ui::safely([&] { i->noteOff(n); });
    }
  };
  keys(0, true);
  keys(1, true);
  idle(60);
  keys(0, false);
  idle(10);
  same(first, exportOnce(), "with notes held on the keyboard");
  keys(1, false);
  same(first, exportOnce(), "with the keyboard's notes ringing out");
}

// The effects that take the channel's notes as timed messages, after a silence longer than the
// graph's tail rule waits (four seconds), in which it stopped running them: the clock they last saw
// stood seconds past the export's start, and the export's first notes counted as already due when
// they arrived, so they sounded ahead of their time (the fattener's harmonics from another phase).
// The flanger's comb, tuned by the notes, began the export where the last notes had left it.
TEST_F(KindsRepeat, EffectsThatTakeNotesExportTheSameAfterALongSilence) {
  base::rndSeed(15);
  for (const char* code : {"xg-1", "xf-1", "xv-40"}) {
    song::Track& t = channel(code);
    chan::pickSource(t, "xz-2");
    chan::fxAdd(t, code, false);
  }
  pageFrames(g, in, 2);
  // The flanger's comb follows the notes and its sweep starts on each, so that it hears them.
  auto onNotes = base::newObj();
  onNotes->Set("mode", base::Value(2.0));
  onNotes->Set("restart", base::Value(2.0));
  ASSERT_EQ(song::tracks[1]->fx.size(), 1u);
  song::tracks[1]->fx[0]->inst->setParams(*onNotes);
  placeTune();
  playLive();
  idle(20);
  const Files first = exportOnce();
  ASSERT_FALSE(first.empty());
  // Six seconds of quiet output: the effects' processors rest under the tail rule.
  idle(400);
  same(first, exportOnce(), "after a long silence");
}

// A song with plug-ins over twenty bars (34 s): along a song, now and then a note's time falls on
// the edge of a quantum, and it must sound on the same frame in every export (there the FM synth
// and the plug-in's events had parted by a quantum or by a frame).
TEST_F(KindsRepeat, PlugInsThatRepeatKeepTheExportRepeating) {
  // The test plug-ins of our own as CLAP plug-ins in the user's folder: "qv synth" rings with a
  // long decay, "qv gain" after the drums.
  const std::string at = std::string(QV_TESTPLUGS) + "/clap/";
  const auto codes = scanClaps({at + "qv_synth.clap", at + "qv_gain.clap"}, {"qv synth", "qv gain"});
  const std::string synth = codes[0], gain = codes[1];
  ASSERT_FALSE(synth.empty() || gain.empty()) << plugins::scanStatus();

  base::rndSeed(12);
  song::Track& drums = channel("drums");
  chan::pickSource(drums, "di-8");
  chan::fxAdd(drums, gain, false);
  song::Track& fm = channel("fm");
  chan::pickSource(fm, "xh-16");
  song::Track& ring = channel("ring");
  chan::pickSource(ring, synth);
  chan::fxAdd(ring, "xe-1", false);
  pageFrames(g, in, 2);
  auto decay = base::newObj();
  decay->Set("decay", base::Value(0.6));
  ASSERT_TRUE(ring.inst && ring.inst->setParams);
  ring.inst->setParams(*decay);
  auto loud = base::newObj();
  loud->Set("gain", base::Value(0.9));
  ASSERT_EQ(drums.fx.size(), 1u);
  drums.fx[0]->inst->setParams(*loud);
  bars = 20;
  placeTune();
  thrice();
}

// A compressor of Debian's zam-plugins on the drums, squeezing them hard, and the FM synth on
// another channel, as in a song whose exports parted. `make deps` installs the plug-ins; the
// folders of CLAP_PATH are looked in too.
TEST_F(KindsRepeat, ARealCompressorOnTheDrumsKeepsTheExportRepeating) {
  std::vector<std::string> dirs = {"/usr/lib/clap", "/usr/local/lib/clap"};
  if (const char* cp = std::getenv("CLAP_PATH"))
    for (std::string s = cp; !s.empty();) {
      const size_t k = s.find(':');
      dirs.push_back(s.substr(0, k));
      s = k == std::string::npos ? "" : s.substr(k + 1);
    }
  std::string file;
  for (auto& d : dirs)
    if (file.empty() && fs::exists(d + "/ZamComp.clap")) file = d + "/ZamComp.clap";
  if (file.empty()) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      FAIL() << "ZamComp.clap (zam-plugins) is missing: make deps installs it";
    GTEST_SKIP() << "ZamComp.clap (zam-plugins) is not installed here, nor in CLAP_PATH";
  }
  const std::string comp = scanClaps({file}, {"ZamComp"})[0];
  ASSERT_FALSE(comp.empty()) << plugins::scanStatus();

  base::rndSeed(13);
  song::Track& drums = channel("drums");
  chan::pickSource(drums, "di-8");
  chan::fxAdd(drums, comp, false);
  song::Track& fm = channel("fm");
  chan::pickSource(fm, "xh-16");
  // The plug-in opens on a thread of its own: its values are there once it runs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    pageFrames(g, in, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (plugins::plugOpening() && std::chrono::steady_clock::now() < until);
  ASSERT_FALSE(plugins::plugOpening());
  pageFrames(g, in, 2);
  ASSERT_EQ(drums.fx.size(), 1u);
  ASSERT_TRUE(drums.fx[0]->inst && drums.fx[0]->inst->vals);
  const base::ObjP vals = drums.fx[0]->inst->vals();
  // Its threshold down and its ratio up, so that it works on every hit.
  auto hard = base::newObj();
  for (const auto& e : vals->kv) {
    if (e.K.find("threshold") != std::string::npos) hard->Set(e.K, base::Value(0.2));
    if (e.K.find("ratio") != std::string::npos) hard->Set(e.K, base::Value(0.8));
  }
  ASSERT_EQ(hard->kv.size(), 2u) << base::toJSON(base::Value(vals));
  drums.fx[0]->inst->setParams(*hard);
  bars = 20;
  placeTune();
  thrice();
}

// One run of the program in a process of its own, started by TwoRunsExportTheSameBytes (main
// leaves it out otherwise): it exports its song once into the folder QV_RUN_OUT names.
// QV_RUN_SONG picks the song: "demo" for the demo's bars around its riser, "opened" for the project
// QV_RUN_OPEN names, "chains" for every built-in kind in the instruments' nineteen chains over six
// bars, else a channel of every built-in kind (either saved where QV_RUN_SAVE says, if set).
struct OneRun : KindsRepeat {
  void SetUp() override {
    const char* song = std::getenv("QV_RUN_SONG");
    demo = song && std::string(song) == "demo";
    KindsRepeat::SetUp();
  }
};

TEST_F(OneRun, ExportsItsSongOnce) {
  const char* to = std::getenv("QV_RUN_OUT");
  ASSERT_TRUE(to) << "run by TwoRunsExportTheSameBytes";
  const std::string out = to;
  const char* open = std::getenv("QV_RUN_OPEN");
  const char* which = std::getenv("QV_RUN_SONG");
  const bool chains = which && std::string(which) == "chains";
  if (demo) {
    from = 21, bars = 4;
  } else if (open) {
    // Nothing seeds the process's own random source here, as in a started program.
    song::replaceProject(open);
    pageFrames(g, in, 3);
    ASSERT_EQ(song::tracks.size(), 54u);
  } else if (chains) {
    base::rndSeed(18);
    EXPECT_EQ(everyKindInChains(), 54);
    bars = 6;
    placeTune();
  } else {
    base::rndSeed(16);
    EXPECT_EQ(everyKind(), 54);
    placeTune();
  }
  if (const char* save = std::getenv("QV_RUN_SAVE")) {
    ASSERT_TRUE(shell::saveTo(save));
  }
  idle(20);
  for (auto& [name, bytes] : exportOnce()) {
    std::ofstream f(out + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << name;
  }
}

// Exports the song saved in the test's data twice, bars 1 to 8, with nothing played between: the
// files of each export go into the folder QV_RUN_OUT names, their names led by "0-" and "1-". Run
// by TheSavedSongOfEveryKindExportsTheSameBytesTwiceInFourRuns.
TEST_F(OneRun, ExportsTheSavedSongTwice) {
  const char* to = std::getenv("QV_RUN_OUT");
  const char* open = std::getenv("QV_RUN_OPEN");
  if (!to || !std::getenv("QV_RUN_TWICE")) GTEST_SKIP() << "run by TheSavedSongOfEveryKindExportsTheSameBytesTwiceInFourRuns";
  ASSERT_TRUE(open);
  song::replaceProject(open);
  pageFrames(g, in, 3);
  ASSERT_EQ(song::tracks.size(), 19u);
  from = 0, bars = 8;
  for (int k = 0; k < 2; k++) {
    idle(20);
    for (auto& [name, bytes] : exportOnce()) {
      std::ofstream f(std::string(to) + "/" + std::to_string(k) + "-" + name, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      ASSERT_TRUE(f.good()) << name;
    }
  }
}

// Runs of the program, each a process of its own started at once with the other runs (its own
// addresses, seeds from the system, threads that start when they start), with the given
// variables besides the parent's and the test filter; gives each run's files by name.
std::vector<Files> runs(const std::vector<std::vector<std::string>>& vars, const std::string& filter) {
  std::vector<std::string> dirs;
  std::vector<pid_t> kids;
  for (const auto& v : vars) {
    std::string t = (fs::temp_directory_path() / "qv-run-XXXXXX").string();
    if (!mkdtemp(t.data())) {
      ADD_FAILURE() << "no folder for a run";
      break;
    }
    dirs.push_back(t);
    std::vector<std::string> env = v;
    env.push_back("QV_RUN_OUT=" + t);
    // Not the parent's shard, nor its report file.
    for (char** e = environ; *e; e++)
      if (std::strncmp(*e, "QV_RUN_", 7) != 0 && std::strncmp(*e, "GTEST_", 6) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string(), f = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), f.data(), nullptr};
    const pid_t parent = getpid();
    const pid_t kid = fork();
    if (kid < 0) {
      ADD_FAILURE() << "no fork";
      break;
    }
    if (kid == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    kids.push_back(kid);
  }
  std::vector<Files> got(kids.size());
  for (size_t k = 0; k < kids.size(); k++) {
    int st = 0;
    EXPECT_EQ(waitpid(kids[k], &st, 0), kids[k]);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "run " << k << " ended with " << st;
    for (auto& e : fs::directory_iterator(dirs[k])) got[k][e.path().filename().string()] = readAll(e.path().string());
  }
  for (auto& d : dirs) fs::remove_all(d);
  return got;
}

// Two runs of the program, each a process started anew, export the same song to the same bytes:
// the demo, a song built alike in both, that song saved by the first and opened by two more, and
// every kind in the instruments' chains.
TEST(KindsRepeatRuns, TwoRunsExportTheSameBytes) {
  std::string keep = (fs::temp_directory_path() / "qv-runs-XXXXXX").string();
  ASSERT_NE(mkdtemp(keep.data()), nullptr);
  const std::string project = keep + "/kinds.quorvane";
  struct Case {
    const char* song;
    int quiet;  // stems that may be silent: five of the demo's channels rest around the riser
  };
  for (const Case& c : {Case{"demo", 5}, Case{"kinds", 2}, Case{"opened", 2}, Case{"chains", 2}}) {
    SCOPED_TRACE(c.song);
    const std::string song = c.song;
    std::vector<std::vector<std::string>> vars(2, {"QV_RUN_SONG=" + song});
    if (song == "kinds") vars[0].push_back("QV_RUN_SAVE=" + project);
    if (song == "opened")
      for (auto& v : vars) v.push_back("QV_RUN_OPEN=" + project);
    const std::vector<Files> got = runs(vars, "OneRun.ExportsItsSongOnce");
    ASSERT_EQ(got.size(), 2u);
    ASSERT_FALSE(got[0].empty());
    KindsRepeat::same(got[0], got[1], "in another run", c.quiet);
  }
  fs::remove_all(keep);
}

// A saved song with every built-in kind (nineteen instruments, the other kinds in their chains),
// exported twice in each of four runs at once with nothing played between: all eight exports
// write the same bytes, the mix and every stem. (A gate's rhythm on the lo-fi keys moved to the
// stopped channel's grid at the first look after its clip ended, a pump run later in some second
// exports, and its stem and the mix parted for 75 ms.)
TEST(KindsRepeatRuns, TheSavedSongOfEveryKindExportsTheSameBytesTwiceInFourRuns) {
  const std::string song = std::string(QV_SHELL_DATA) + "/kinds54.quorvane";
  ASSERT_TRUE(fs::exists(song)) << song;
  const std::vector<Files> got =
      runs(std::vector<std::vector<std::string>>(4, {"QV_RUN_TWICE=1", "QV_RUN_OPEN=" + song}), "OneRun.ExportsTheSavedSongTwice");
  ASSERT_EQ(got.size(), 4u);
  // Each export by itself, named as the export names its files.
  auto exportOf = [](const Files& all, char k) {
    Files one;
    for (auto& [name, bytes] : all)
      if (name.size() > 2 && name[0] == k && name[1] == '-') one[name.substr(2)] = bytes;
    return one;
  };
  const Files first = exportOf(got[0], '0');
  ASSERT_EQ(first.size(), 20u) << "the mix and nineteen stems";
  for (size_t r = 0; r < got.size(); r++)
    for (char k : {'0', '1'}) {
      if (r == 0 && k == '0') continue;
      KindsRepeat::same(first, exportOf(got[r], k), "run " + std::to_string(r + 1) + ", export " + std::string(1, char(k + 1)));
    }
}

}  // namespace

// The binary is its own plug-in scan child and host child, as the program is.
int main(int argc, char** argv) {
  if (plugins::plugScanChild() || plugins::plugHostChild()) return 0;
  testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QV_RUN_OUT")) {
    std::string f = GTEST_FLAG_GET(filter);
    GTEST_FLAG_SET(filter, f + (f.find('-') == std::string::npos ? "-" : ":") + "OneRun.*");
  }
  return RUN_ALL_TESTS();
}
