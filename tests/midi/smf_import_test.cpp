// Standard MIDI File import and export on the booted program: real channels with their channel
// strips, the grid's slots, the clip editor, the undo history and the Downloads folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/jobs.h"
#include "base/toast.h"
#include "devices/contract.h"
#include "midi/smf.h"
#include "shell/boot.h"
#include "shell/hooks.h"
#include "shell/page.h"
#include "smfbytes.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/project.h"
#include "song/song.h"

namespace fs = std::filesystem;
using namespace smft;
using song::tracks;

namespace {

// The drum synth's shape as the import sees it: an instrument with eight named pads.
devices::InstP drumInst(devices::Host&) {
  // Note numbers 0 to 7 are the pads themselves, so a file's key 36 has to come out as 0 here. The
  // trigger is an empty function because the tests look at notes and never at sound.
  auto i = std::make_shared<devices::Inst>();
  i->notes = std::make_shared<devices::NoteRange>(
      devices::NoteRange{0, 7, {"kick", "snare", "clap", "closed hat", "open hat", "tom", "side stick", "cowbell"}});
  i->trigger = [](double, double, double, double) {};
  return i;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string instead of an error, so callers notice it by the parts they then miss.
std::string readAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Delta 0, then the end-of-track meta event with length 0. Each track built here closes with it.
const std::string endTrk = bytes({0, 0xFF, 0x2F, 0});

// One note a track at 96 ticks per quarter on a channel, a quarter long.
std::string noteTrk(int ch, int key, const std::string& nm = "") {
  // The channel is counted from 0 and ORed into the status byte, so it must stay within 0 to 15: 9
  // gives 0x99, the drum channel that musicians call 10. The note-off comes 96 ticks after the
  // note-on, and an empty name leaves the name event out.
  return trk((nm.empty() ? "" : name(nm)) + bytes({0, 0x90 | ch, key, 100, 96, 0x80 | ch, key, 0}) + endTrk);
}

struct Imported : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  devices::DevDefP realDrums;

  void SetUp() override {
    // Hooks, page state and the loaded project are globals that outlive a test, so they are reset
    // before the boot reads them.
    shell::hooks = {};
    shell::ps = {};
    // A test that opened a project file must not leave the next boot thinking it opened one.
    song::loaded = {};
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in);
    // The definition in place is kept before the stub takes over its code, so that TearDown can
    // put it back. The other order would save the stub.
    realDrums = devices::findDef("di-8");
    devices::registerKind(devices::DevDef{"di-8", "instrument", "drums", 900, 600, false, drumInst});
    // Tops the song up to two channels, whatever number the boot left, so that the new ones can be
    // seen landing between "bass" and "keys".
    for (int i = int(tracks.size()); i < 2; i++) song::addChannel(i, false);
    tracks[0]->name = "bass";
    tracks[1]->name = "keys";
    song::bSwapSource(*tracks[0], "xz-2");
    song::selTrack = 0;
    song::songNum = song::songDen = 4;
    // The signature is assigned directly here instead of through setSig, so its version is raised
    // by hand.
    song::sigVersion++;
    frames();
    // Cleared after the frames have run, so a notice from the boot can't be taken for the
    // import's.
    base::noticeText.clear();
  }
  void TearDown() override {
    // The device registry is shared by the whole process. With no earlier definition to restore,
    // the stub's entry is erased so that it doesn't leak into the next test.
    if (realDrums) devices::registerKind(*realDrums);
    else devices::devByCode.erase("di-8");
    song::songNum = song::songDen = 4;
    song::sigVersion++;
    plat::headless::stop();
    ui::fixedNow = -1;
  }
  void frames(int n = 3) { pageFrames(g, in, n); }
  // Names in channel order, so one comparison checks the naming and the place of insertion
  // together.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& t : tracks) out.push_back(t->name);
    return out;
  }
  // Points into the clip's own list, so the result holds only while that list is unchanged. Null
  // means the clip has no such lane, which is why callers assert it before use.
  static const song::ClipAuto* lane(const song::Clip& c, const std::string& k) {
    for (auto& a : c.autos)
      if (a.k == k) return &a;
    return nullptr;
  }
};

}  // namespace

TEST_F(Imported, AFormatZeroFileBecomesChannelsAfterTheSelectedOne) {
  // Channels 1, 2 and 10 of one unnamed track: two melodic channels named after the file, and the
  // drums with their keys on the pads; key 53 has no pad.
  std::string t = bytes({0, 0x90, 60, 100, 0, 0x91, 64, 90, 0, 0x99, 36, 127, 0, 0x99, 38, 127, 0, 0x99, 42, 127, 0,
                         0x99, 53, 127, 96, 0x80, 60, 0, 0, 0x81, 64, 0, 0, 0x89, 36, 0, 0, 0x89, 38, 0, 0, 0x89, 42, 0,
                         0, 0x89, 53, 0});
  // Three parts come out of one track because the events are split by channel. "bass" is selected,
  // so they go in after it and push "keys" to the end.
  midi::importMidiData("groove", head(0, 1, 96) + trk(t + endTrk));
  EXPECT_EQ(base::noticeText, "3 channels added from the midi file");
  EXPECT_EQ(names(), (std::vector<std::string>{"bass", "groove 1", "groove 2", "drums", "keys"}));
  song::Track& d = *tracks[3];
  EXPECT_EQ(d.dev, "di-8");
  EXPECT_TRUE(d.grid) << "the drum synth's pads make it a drum-pad channel";
  ASSERT_TRUE(d.slots[0]);
  // Keys 36, 38 and 42 become pads 0, 1 and 3. They start on the same tick, so they are sorted
  // first and the check doesn't depend on their order in the clip.
  std::vector<double> keys;
  for (auto& n : d.slots[0]->notes) keys.push_back(n.n);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<double>{0, 1, 3}));
  EXPECT_EQ(d.slots[0]->name, "groove");
  EXPECT_EQ(tracks[1]->slots[0]->q, 4) << "one bar of the song's signature";
  EXPECT_TRUE(song::places[1].empty()) << "the import makes no arrangement blocks";

  // A named track: both melodic channels take its name, the second with " 2".
  midi::importMidiData("x", head(0, 1, 96) + trk(name("Lead") + bytes({0, 0x90, 60, 100, 0, 0x91, 64, 90, 96, 0x80, 60, 0,
                                                                      0, 0x81, 64, 0}) +
                                                 endTrk));
  EXPECT_EQ(base::noticeText, "2 channels added from the midi file");
  // The import leaves the last channel it added selected; the next import would go in after that
  // one.
  EXPECT_EQ(tracks[size_t(song::selTrack)]->name, "lead 2");
}

TEST_F(Imported, EveryDrumKeyLandsOnItsPad) {
  // Keys and pads are matched by index: key 35 and key 36 both go to pad 0, key 56 to pad 7.
  const int keys[22] = {35, 36, 38, 40, 39, 42, 44, 46, 49, 51, 52, 55, 57, 59, 41, 43, 45, 47, 48, 50, 37, 56};
  const int pads[22] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 7};
  std::string t;
  // Each note waits 24 ticks and lasts 24, so none overlap and the clip's notes can be compared
  // with the table in file order.
  for (int k : keys) t += bytes({24, 0x99, k, 100, 24, 0x89, k, 0});
  // Key 60 on the drum channel has no pad and must vanish. The same key on channel 1 adds a second
  // part; with one part alone the import would try the selected channel first.
  t += bytes({0, 0x99, 60, 100, 24, 0x89, 60, 0, 0, 0x90, 60, 100, 24, 0x80, 60, 0});
  midi::importMidiData("kit", head(0, 1, 96) + trk(t + endTrk));
  int at = -1;
  for (size_t i = 0; i < tracks.size(); i++)
    if (tracks[i]->name == "drums") at = int(i);
  ASSERT_GE(at, 0);
  const auto& notes = tracks[size_t(at)]->slots[0]->notes;
  ASSERT_EQ(notes.size(), 22u) << "a key without a pad is dropped";
  for (size_t i = 0; i < 22; i++) EXPECT_EQ(notes[i].n, pads[i]) << keys[i];
  EXPECT_TRUE(tracks[size_t(at)]->slots[0]->autos.empty());
}

TEST_F(Imported, ASinglePartGoesIntoTheSelectedChannel) {
  std::string f = head(0, 1, 96) + noteTrk(0, 60, "  My Lead Line Long  ");
  midi::importMidiData("song", f);
  EXPECT_EQ(base::noticeText, "midi file added to bass");
  ASSERT_TRUE(tracks[0]->slots[0]);
  // The track name is trimmed, put in lower case and shortened, here to twelve characters.
  EXPECT_EQ(tracks[0]->slots[0]->name, "my lead line");
  EXPECT_EQ(song::selSlot, 0);
  EXPECT_EQ(shell::curView(), song::View::clip) << "the clip editor opens on it";
  EXPECT_EQ(tracks.size(), 2u);

  // The next free slot, then a new channel once every slot is full.
  midi::importMidiData("song", f);
  EXPECT_EQ(song::selSlot, 1);
  // A clip without notes still occupies its slot, so filling the gaps leaves the import no free
  // one.
  for (auto& s : tracks[0]->slots)
    if (!s) s = std::make_shared<song::Clip>();
  midi::importMidiData("song", f);
  EXPECT_EQ(base::noticeText, "1 channels added from the midi file");
  EXPECT_EQ(names(), (std::vector<std::string>{"bass", "my lead line", "keys"}));

  // An audio channel never takes notes.
  song::addChannel(0, true);
  song::selTrack = 0;
  midi::importMidiData("song", f);
  EXPECT_EQ(tracks[1]->name, "my lead line 2");
}

TEST_F(Imported, ASinglePartThatMissesTheSelectedPadsGetsAChannel) {
  // Channels 1 and 10 make a drum channel to select.
  midi::importMidiData("kit", head(0, 1, 96) + trk(bytes({0, 0x90, 60, 100, 0, 0x99, 36, 100, 96, 0x80, 60, 0, 0, 0x89,
                                                          36, 0}) +
                                                   endTrk));
  int at = -1;
  for (size_t i = 0; i < tracks.size(); i++)
    if (tracks[i]->name == "drums") at = int(i);
  ASSERT_GE(at, 0);
  ASSERT_TRUE(tracks[size_t(at)]->grid);
  // With the drum channel selected and slots still free, only the missing pad can send the part
  // elsewhere.
  song::selTrack = at;
  const size_t before = tracks.size();
  // Key 60 lands 24 above the first pad, past the eight pads: the part becomes a channel of its own.
  midi::importMidiData("tune", head(0, 1, 96) + noteTrk(0, 60));
  EXPECT_EQ(base::noticeText, "1 channels added from the midi file");
  ASSERT_EQ(tracks.size(), before + 1);
  EXPECT_EQ(tracks[size_t(at) + 1]->name, "tune 1");
  ASSERT_TRUE(tracks[size_t(at) + 1]->slots[0]);
  EXPECT_EQ(tracks[size_t(at) + 1]->slots[0]->notes.at(0).n, 60);
}

TEST_F(Imported, TheCapSeventeenPartsAndEmptyFiles) {
  struct Sig {
    int num, den;
    double qpb;
  };
  for (Sig s : {Sig{4, 4, 4}, Sig{6, 8, 3}}) {
    // A bar of 6/8 holds 3 quarters, so the cap of 104 bars is quarter 312 there and quarter 416
    // in 4/4.
    ASSERT_EQ(song::setSig(s.num, s.den), "");
    // One note at bar 105 (dropped), one four quarters long starting two quarters before the cap.
    double cap = 104 * s.qpb;
    auto at = [](double q) { return vlq(uint64_t(q * 96)); };
    // Times in a track are deltas: the note-off is written one quarter after the note-on, not at
    // an absolute time.
    std::string t = at(cap) + bytes({0x90, 60, 100}) + at(1) + bytes({0x80, 60, 0});
    std::string t2 = at(cap - 2) + bytes({0x90, 62, 100}) + at(4) + bytes({0x80, 62, 0});
    midi::importMidiData("cap", head(1, 2, 96) + trk(t + endTrk) + trk(t2 + endTrk));
    // The file has two parts, so neither goes into the selected channel. The first loses its only
    // note to the cap and makes no channel.
    EXPECT_EQ(base::noticeText, "1 channels added from the midi file") << s.num;
    const song::Clip& c = *tracks[size_t(song::selTrack)]->slots[0];
    ASSERT_EQ(c.notes.size(), 1u);
    EXPECT_DOUBLE_EQ(c.notes[0].d, 2) << "cut at the cap";
    EXPECT_DOUBLE_EQ(c.q, cap) << "104 bars";
  }
  ASSERT_EQ(song::setSig(4, 4), "");

  size_t before = tracks.size();
  std::string f = head(1, 17, 96);
  // The seventeenth part is on channel 0 again but in its own track, so it counts as a part of its
  // own. Part 9 falls on the drum channel with key 49, which has a pad, so it isn't lost for want
  // of one.
  for (int i = 0; i < 17; i++) f += noteTrk(i % 16, 40 + i, "p" + std::to_string(i));
  midi::importMidiData("many", f);
  EXPECT_EQ(base::noticeText, "16 channels added from the midi file");
  EXPECT_EQ(tracks.size(), before + 16);

  before = tracks.size();
  // No bytes, a bare magic, a header without a track, a track without events, one with only a
  // controller, and a division with its top bit set, which means SMPTE time instead of ticks per
  // quarter.
  const std::string empty[] = {"", "MThd", head(0, 1, 96), head(0, 1, 96) + trk(endTrk),
                               head(0, 1, 96) + trk(bytes({0, 0xB0, 1, 5}) + endTrk), head(0, 1, 0xE728) + noteTrk(0, 60)};
  for (const auto& e : empty) {
    // Cleared on each pass, or the message from the file before would satisfy the check.
    base::noticeText.clear();
    midi::importMidiData("bad", e);
    EXPECT_EQ(base::noticeText, "no notes found in that midi file");
  }
  EXPECT_EQ(tracks.size(), before);
}

TEST_F(Imported, ExpressionBecomesClipAutomationOfTheStrip) {
  // Bends 8192 and 16383, the sustain pedal, a mod wheel run closer than 1/256 quarter, pressure.
  std::string t = bytes({0, 0x90, 60, 100, 48, 0xE0, 0, 64, 48, 0xE0, 127, 127, 0, 0xB0, 64, 127, 96, 0xB0, 64, 0, 0,
                         0xB0, 1, 10, 0, 0xB0, 1, 20, 0, 0xB0, 1, 127, 0, 0xD0, 64, 96, 0x80, 60, 0});
  midi::importMidiData("ex", head(0, 1, 96) + trk(t + endTrk));
  song::Track& tr = *tracks[0];
  const song::Clip& c = *tr.slots[0];
  const auto& ds = song::devsOf(tr);
  ASSERT_TRUE(tr.masterDev);
  // Bend data comes low seven bits first: 0, 64 is 64 * 128 = 8192, and 127, 127 is 16383.
  const song::ClipAuto* bend = lane(c, "pitch bend");
  ASSERT_TRUE(bend);
  // A lane names its device by index into devsOf, so the index is resolved before it is compared
  // with the strip.
  EXPECT_EQ(ds[size_t(bend->d)], tr.masterDev) << "on the channel strip";
  ASSERT_EQ(bend->pts.size(), 3u);
  EXPECT_EQ(bend->pts[0].t, 0);
  EXPECT_EQ(bend->pts[0].v, 0.5) << "the rest value in front";
  EXPECT_EQ(bend->pts[1].v, 0.5) << "8192 is the middle";
  EXPECT_EQ(bend->pts[2].v, 1) << "16383 is the top";
  const song::ClipAuto* sus = lane(c, "sustain");
  ASSERT_TRUE(sus);
  ASSERT_EQ(sus->pts.size(), 3u);
  for (auto& p : sus->pts) EXPECT_TRUE(p.h) << "the pedal steps";
  EXPECT_EQ(sus->pts[1].v, 1);
  EXPECT_EQ(sus->pts[2].v, 0);
  const song::ClipAuto* mod = lane(c, "mod wheel");
  ASSERT_TRUE(mod);
  // One point is the rest value at 0; the three values on the same tick leave only the last, 127 /
  // 127 = 1.
  ASSERT_EQ(mod->pts.size(), 2u) << "values within 1/256 quarter overwrite";
  EXPECT_EQ(mod->pts[1].v, 1);
  ASSERT_TRUE(lane(c, "pressure"));
  EXPECT_NEAR(lane(c, "pressure")->pts.back().v, 64 / 127.0, 1e-12);
}

TEST_F(Imported, OneUndoTakesTheImportBack) {
  // The state before the import is put into the history first, so that the undo has something to
  // return to.
  base::changeMark = true;
  song::histTick(true);
  auto was = names();
  base::changeMark = true;
  song::histTick(true);
  midi::importMidiData("u", head(1, 2, 96) + noteTrk(0, 60) + noteTrk(9, 36));
  ASSERT_EQ(tracks.size(), was.size() + 2);
  // The import only raises the mark. The tick after it makes the history entry, and one undo then
  // has to remove both channels.
  EXPECT_TRUE(base::changeMark);
  song::histTick(true);
  song::undo();
  EXPECT_EQ(names(), was);
}

TEST_F(Imported, ADrumChannelWithoutItsSynthKeepsItsKindThroughSaveAndOpen) {
  // With the code unregistered, the channel can only carry the device's code, which has to survive
  // the save.
  devices::devByCode.erase("di-8");
  midi::importMidiData("d", head(1, 2, 96) + noteTrk(0, 60) + noteTrk(9, 38));
  int at = song::selTrack;
  ASSERT_EQ(tracks[size_t(at)]->name, "drums");
  ASSERT_EQ(tracks[size_t(at)]->dev, "di-8");
  EXPECT_TRUE(tracks[size_t(at)]->slots[0]->autos.empty());
  std::string path = std::string(getenv("HOME")) + "/drums.quorvane";
  {
    auto b = song::projectBytes();
    // The stream is a temporary that closes at the end of this statement, so loadProject finds the
    // whole file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  song::loadProject(path);
  frames();
  // Without the flag, a load that lost the channel would skip the checks in the loop and pass.
  bool found = false;
  for (auto& t : tracks)
    if (t->name == "drums") {
      found = true;
      EXPECT_EQ(t->dev, "di-8");
      ASSERT_TRUE(t->slots[0]);
      EXPECT_EQ(t->slots[0]->notes.size(), 1u);
    }
  EXPECT_TRUE(found);
}

TEST_F(Imported, ExportWritesIntoDownloads) {
  song::projectName = "my song";
  std::string dl = std::string(getenv("HOME")) + "/Downloads";
  fs::remove_all(dl);
  midi::exportMidiSong();
  EXPECT_EQ(base::noticeText, "there are no notes to export");
  EXPECT_FALSE(fs::exists(dl + "/my-song.mid"));

  auto c = std::make_shared<song::Clip>();
  c->name = "bass line";
  c->q = 4;
  song::Note n;
  n.t = 1;
  n.d = 1;
  c->notes = {n};
  tracks[0]->slots[0] = c;
  // A block starting a quarter into bar 2, playing from the clip's second quarter for two.
  auto p = std::make_shared<song::Placement>();
  p->bar = 2;
  p->in = 1;
  p->off = 1;
  p->ln = 2;
  song::places[0] = {p};
  midi::exportMidiSong();
  EXPECT_EQ(base::noticeText, "saved my-song.mid in downloads");
  auto ps = midi::parseSMF(readAll(dl + "/my-song.mid"));
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].name, "bass");
  ASSERT_EQ(ps[0].notes.size(), 1u);
  // Bars count from 0: bar 2 starts at quarter 8 and the block at 9. It plays from the clip's
  // quarter 1, where the note is, so the note sounds at 9 + (1 - 1) = 9.
  EXPECT_DOUBLE_EQ(ps[0].notes[0].t, 9);

  midi::exportMidiClip(0, 0);
  EXPECT_EQ(base::noticeText, "saved my-song-bass-line.mid in downloads");
  // The same clip again takes a numbered name; the first file isn't overwritten.
  midi::exportMidiClip(0, 0);
  EXPECT_EQ(base::noticeText, "saved my-song-bass-line (1).mid in downloads");
  base::noticeText.clear();
  midi::exportMidiClip(0, 5);
  midi::exportMidiClip(9, 0);
  EXPECT_EQ(base::noticeText, "") << "an empty slot or a missing channel writes nothing";
  // The slot shares this clip, so the rename reaches the export. A slash kept in the name would
  // point into another folder.
  c->name = "a/b";
  midi::exportMidiClip(0, 0);
  EXPECT_EQ(base::noticeText, "saved my-song-a-b.mid in downloads");
}

TEST_F(Imported, AnUnwritableDownloadsFolderLeavesNoFile) {
  song::projectName = "full";
  auto c = std::make_shared<song::Clip>();
  c->q = 4;
  // Even at three bytes an event, 400 note-ons and 400 note-offs take 2400 bytes, well past the
  // 1024-byte limit used for root below.
  for (int i = 0; i < 400; i++) {
    song::Note n;
    n.t = i * 0.01;
    n.d = 0.01;
    n.n = 30 + i % 60;
    c->notes.push_back(n);
  }
  tracks[0]->slots[0] = c;
  std::string dl = std::string(getenv("HOME")) + "/Downloads";
  fs::remove_all(dl);
  fs::create_directories(dl);
  if (geteuid() != 0) {
    // Read and enter, but not write. The mode is put back straight after the export, so the folder
    // can be cleaned up later.
    chmod(dl.c_str(), 0500);
    midi::exportMidiClip(0, 0);
    chmod(dl.c_str(), 0755);
  } else {
    // Root writes anywhere: a file size limit makes the write fail part-way instead.
    struct rlimit was {};
    getrlimit(RLIMIT_FSIZE, &was);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // export can report.
    auto old = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    // Only the soft limit is lowered, so it can be raised back to its old value afterwards.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    midi::exportMidiClip(0, 0);
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, old);
  }
  EXPECT_EQ(base::noticeText, "the midi file could not be saved");
  EXPECT_TRUE(fs::is_empty(dl)) << "no partial file";
}

// A mido corpus imported beside three channels, one block a new channel at bar 0, exported: mido
// reads the file back as the outside models of the import and the export, chained, say.
TEST_F(Imported, ACorpusImportedAndExportedReadsBackAsTheModelsSay) {
  if (std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") != 0) GTEST_SKIP() << "python3-mido is missing";
  const std::string home = std::getenv("HOME"), corpus = home + "/corpus", dl = home + "/Downloads";
  fs::create_directories(corpus);
  const std::string oracle = QV_SMF_ORACLE;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + oracle + " corpus " + corpus + " 91 > /dev/null").c_str()), 0);
  // An audio channel in front and selected takes no notes, so imported parts get channels of their
  // own from index 1 on.
  song::addChannel(0, true);
  ASSERT_EQ(names(), (std::vector<std::string>{"audio", "bass", "keys"}));
  song::projectName = "chain";
  char bpm[40];
  // 17 significant digits carry a double through text unchanged, so the script works with the same
  // tempo as the program.
  std::snprintf(bpm, sizeof bpm, "%.17g", song::bpm);
  int files = 0;
  for (auto& e : fs::directory_iterator(corpus)) {
    if (e.path().extension() != ".mid") continue;
    files++;
    song::selTrack = 0;
    midi::importMidiData(e.path().stem().string(), readAll(e.path().string()));
    // New channels sit between "audio" at 0 and the last two, "bass" and "keys". With five
    // channels the loop covers 1 and 2.
    for (size_t i = 1; i + 2 < tracks.size(); i++) {
      auto p = std::make_shared<song::Placement>();
      song::places[i] = {p};
    }
    // A chain.mid left from the file before would push this export to a numbered name, and the
    // script would read the old one.
    fs::remove_all(dl);
    midi::exportMidiSong();
    std::string cmd = "/usr/bin/python3 " + oracle + " chain " + e.path().string() + " " + dl + "/chain.mid " + bpm +
                      " chain audio bass keys";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[4096] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    // The script's whole output is compared, so a failure prints the difference it found.
    EXPECT_EQ(std::string(buf, n), "ok\n") << e.path();
    while (tracks.size() > 3) song::deleteChannel(1);
  }
  // An empty corpus folder would pass the loop without one check.
  EXPECT_GE(files, 30);
}
