// Loading projects: the failure table and its notices, "#new", bounds, and save-load round trips.
#include <sys/stat.h>

#include "base/settings.h"
#include "base/store.h"
#include "media/codec.h"
#include "one_spot.h"
#include "projfix.h"
#include "song/bars.h"
#include "song/transport.h"

using namespace song;
using namespace qvtest;

namespace {

// Feeds hand-made archives and "#" arguments to loadProject and replaceProject, then checks the
// song globals they fill, such as tracks, places, bpm and the loop. projRec serves as the sign of
// a load: set after a project was read, null after a refusal. Notices arrive through timers on the
// pinned clock, so a test has to advance that clock before it reads noticeText. The later tests go
// on through projInit, projectPack and projectBytes, to see what a save makes of the loaded state.
struct ProjectLoadTest : ProjTest {
  void SetUp() override {
    ProjTest::SetUp();
    // expectNoticeAt demands an empty text before the deadline, so a notice left by an earlier
    // test would fail it.
    base::noticeText.clear();
  }
  // The demo song stands in as one unbuilt channel.
  void demo() {
    addTrack("demo");
    projectName = "quorvane-v2-demo";
  }
  // The notice that shows by `ms`, nothing before it.
  void expectNoticeAt(double ms, const std::string& text) {
    // The time counts from the current pinned clock, so call this straight after the load, with no
    // advance between. Stopping 1 ms short proves the notice is not early, and the last
    // millisecond proves it is not late.
    advance(ms - 1);
    EXPECT_EQ(base::noticeText, "") << text;
    advance(1);
    EXPECT_EQ(base::noticeText, text);
  }
};

TEST_F(ProjectLoadTest, EachFailureGivesItsNoticeAndKeepsTheSong) {
  std::string d = tmpDir();
  writeFile(d + "/junk.quorvane", "this is not a zip archive");
  std::filesystem::create_directories(d + "/folder.quorvane");
  writeFile(d + "/held.quorvane", "x");
  std::filesystem::create_directories(base::dataDir() + "/open");
  writeFile(claimFile(d + "/held.quorvane"), "1");  // init is alive and older than any claim
  // A project whose record is a byte longer than a record may be.
  auto [out, rc] = py("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                      "z.writestr('project.json', '{\"app\":\"quorvane\",\"x\":\"' + 'a' * ((64 << 20) - 24) + '\"}')\n"
                      "z.close()\n",
                      d + "/big.quorvane");
  // The record is 23 bytes of opening text, (64 << 20) - 24 letters and 2 closing bytes: 67108865,
  // one more than 64 << 20. The letters deflate well, so the archive itself stays small and only
  // the unpacked size is over the limit.
  ASSERT_EQ(rc, 0) << out;
  struct Case {
    std::string file, reason;
  } cases[] = {{d + "/gone.quorvane", "the file is not there"},
               {d + "/folder.quorvane", "the file cannot be read"},
               {d + "/junk.quorvane", "the file is damaged or is not a project"},
               {d + "/held.quorvane", "it is open in another quorvane window"},
               {d + "/big.quorvane", "the project is too large to open"}};
  for (auto& c : cases) {
    resetSong();
    registerTestKinds();
    // A timer left from the previous case could put up its notice during this one.
    ui::timers.clear();
    base::noticeText.clear();
    demo();
    loadProject(c.file);
    EXPECT_FALSE(projRec);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->name, "demo");
    // The notice names only the last part of the path, so the temporary folder must not show in
    // it.
    std::string base = c.file.substr(c.file.rfind('/') + 1);
    expectNoticeAt(loadNoticeMs, "could not open " + base + ": " + c.reason + ". this is the demo song");
  }
  // Replacing the project: the notice says a new project took its place.
  resetSong();
  ui::timers.clear();
  base::noticeText.clear();
  // The song is empty here, so the single "channel" found below comes from the new project that
  // replaceProject falls back to.
  replaceProject(d + "/gone.quorvane");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->name, "channel");
  expectNoticeAt(loadNoticeMs, "could not open gone.quorvane: the file is not there. a new project is open instead");
}

TEST_F(ProjectLoadTest, AFailedRestoreSaysSoAndKeepsTheDemo) {
  demo();
  // The hook does find something, but 100 letters are no archive, so the restore fails on the
  // content and not on a missing file.
  recoverLoad = [](const std::string&) { return std::optional<bytes>(bytes(100, 'x')); };
  loadProject("#recover=1-2.quorvane");
  // The hook is global. It is cleared before the checks because tracks.at(0) throws on an empty
  // song, which would leave it set for later tests.
  recoverLoad = nullptr;
  EXPECT_FALSE(projRec);
  EXPECT_EQ(tracks.at(0)->name, "demo");
  expectNoticeAt(loadNoticeMs, "the restore failed. its file is missing or damaged. this is the demo song");
}

TEST_F(ProjectLoadTest, OtherArgumentsLoadNothingAndSayNothing) {
  demo();
  // The near misses matter here: the extension counts only in lower case, and "#recover" without
  // "=" and a name is no restore.
  for (const char* a : {"", "song.QUORVANE", "x.txt", "#nothing", "#recover"}) {
    loadProject(a);
    EXPECT_FALSE(projRec) << a;
  }
  // Notices come by timer, so silence means something only after the clock has moved.
  advance(3000);
  EXPECT_EQ(base::noticeText, "");
}

TEST_F(ProjectLoadTest, LongNamesAreCutInNotices) {
  EXPECT_EQ(cut40(std::string(41, 'a')), std::string(40, 'a') + "...");
  EXPECT_EQ(cut40(std::string(40, 'a')), std::string(40, 'a'));
  std::string u;
  // Each character takes two bytes in UTF-8. The limit counts characters: 41 of them are 82 bytes,
  // and the cut keeps 40, which is 80 bytes. Counting bytes would keep only 20 characters.
  for (int i = 0; i < 41; i++) u += "\xc3\xa9";
  EXPECT_EQ(cut40(u), u.substr(0, 80) + "...");
}

TEST_F(ProjectLoadTest, NewProjectFromSettings) {
  struct Case {
    double tempo, num, den;
    double bpm;
    int wantNum, wantDen;
  } cases[] = {{0, 4, 4, 120, 4, 4}, {90, 7, 8, 90, 7, 8}, {120, 20, 8, 120, 4, 4},
               // A denominator that no signature has gives 4 on its own; so do a tempo at or
               // below 0 and a numerator that is no whole number.
               {120, 3, 3, 120, 3, 4}, {-5, 2.5, 8, 120, 4, 8}};
  // A numerator that is too large resets the whole signature, so 20/8 gives 4/4 and not 4/8. The
  // other bad values are replaced one by one: 3/3 keeps its 3, and 2.5/8 keeps its 8.
  for (auto& c : cases) {
    base::settings = base::newObj();
    base::settings->Set("tempo", c.tempo);
    base::settings->Set("num", c.num);
    base::settings->Set("den", c.den);
    // Nothing is reset between the cases, so the count of one channel below also shows that "#new"
    // replaces the song and does not add to it.
    loadProject("#new");
    EXPECT_EQ(bpm, c.bpm);
    EXPECT_EQ(songNum, c.wantNum) << c.num << "/" << c.den;
    EXPECT_EQ(songDen, c.wantDen);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->name, "channel");
    EXPECT_EQ(loadedVer, semver{});
  }
  // The settings are global, and later tests must not start from the last case's values.
  base::settings = nullptr;
}

// A record written as text into an archive, then loaded.
void loadRecord(const std::string& json, const entryMap& media = {}) {
  // The JSON goes in as plain text, so a test can store values that a save would not write.
  // Entries in `media` are packed under the paths the record refers to.
  pack p;
  for (auto& [k, v] : media) p.files.push_back({k, v});
  // tmpDir makes a new folder at each call, so repeated loads in one test never share a path.
  std::string f = tmpDir() + "/r.quorvane";
  writeBytes(f, finish(p, json));
  loadProject(f);
}

TEST_F(ProjectLoadTest, ValuesAreBoundedAtLoad) {
  std::string slots = "[";
  // A million empty slots make a short text but a huge channel unless the count is bounded at
  // load.
  for (int i = 0; i < 1000000; i++) slots += i ? ",null" : "null";
  slots += "]";
  loadRecord(R"({"app":"quorvane","version":{},"bpm":1e9,"loopA":50,"tracks":[{"name":"a","slots":)" + slots +
             R"(},7,{"name":"b","id":-3,"slots":[{"q":1e300,"notes":[{"t":1}]}]}],)"
             R"("place":[[{"bar":-5,"slot":1e9},{"bar":500,"ln":-2}],[{"bar":3}],[{"bar":4}]]})");
  ASSERT_TRUE(projRec);
  ASSERT_EQ(tracks.size(), 2u);  // a channel element that is not a record is skipped
  EXPECT_LE(tracks[0]->slots.size(), 256u);
  EXPECT_EQ(tracks[1]->id, 0);
  EXPECT_LE(tracks[1]->slots[0]->q, 4.0 * 16 * Bars);
  EXPECT_LE(bpm, 999);
  // "loopA" without "loopB" does not run backwards.
  EXPECT_EQ(loopA, 50);
  EXPECT_GE(loopB, loopA);
  ASSERT_EQ(places.size(), 2u);
  ASSERT_EQ(places[0].size(), 2u);
  EXPECT_EQ(places[0][0]->bar, 0);
  EXPECT_LT(places[0][0]->slot, 256);
  EXPECT_EQ(places[0][1]->bar, Bars - 1);
  EXPECT_EQ(places[0][1]->ln, 0);
  // Rows belong to the channels that were kept, not to their stored positions. "b" was the third
  // element, after the skipped 7, yet it gets the second row with bar 3. The row with bar 4 has no
  // channel left and is dropped.
  EXPECT_EQ(places[1][0]->bar, 3);
}

TEST_F(ProjectLoadTest, SignatureIdsAndRecordsAsThePartSays) {
  loadRecord(R"({"app":"quorvane","num":7,"den":8,"bpm":0,"swing":0,"loopB":5,"tracks":[)"
             R"({"name":"a","id":4,"frozen":1,"mute":"y","dev":"tr-1"},{"name":"b","id":4},{"name":"c","id":9}],)"
             R"("place":[[{"bar":2,"slot":1,"recd":true}]]})");
  EXPECT_EQ(songNum, 7);
  EXPECT_EQ(songDen, 8);
  EXPECT_EQ(bpm, 140);  // 0 counts as missing
  // Unlike the tempo, a swing of 0 is a real value and must not fall back to a default.
  EXPECT_EQ(swing, 0);
  EXPECT_EQ(loopB, Bars - 1);  // "loopB" alone leaves the loop
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0]->id, 4);
  // Ids must be unique, so the first channel with id 4 keeps it and the second goes to 0, which
  // stands for no id of its own.
  EXPECT_EQ(tracks[1]->id, 0);
  EXPECT_EQ(tracks[2]->id, 9);
  // The counter has to reach the highest loaded id, or a channel added later could be given an id
  // already in use.
  EXPECT_GE(lastTrackId, 9);
  // Flags go by truthiness: the number 1 and the text "y" both count as set.
  EXPECT_TRUE(tracks[0]->wantFreeze);
  EXPECT_TRUE(tracks[0]->loadMute);
  // The mark belongs to a recording in progress, so a stored one is not taken over.
  EXPECT_FALSE(places[0][0]->recd);
  // The record has one row for three channels, and the others must still get a row, an empty one.
  EXPECT_TRUE(places[1].empty());
  loadRecord(R"({"app":"quorvane","num":17,"den":8})");
  EXPECT_EQ(songNum, 4);
  EXPECT_EQ(songDen, 4);
}

// Colours of channels, clips and groups come in as they were stored, except the interface's
// own accents, which become the nearby list colours.
TEST_F(ProjectLoadTest, LoadedColoursKeepTheirTextButNotTheAccents) {
  struct Case {
    std::string in, out;
  } cases[] = {{"#2d6fd6", "#7FA8F0"}, {" #FF5A00", "#F28C38"}, {"#ffffff", "#8A8A86"},
               {"#e5484d", "#e5484d"}, {"#abc", "#abc"},       {"teal", "teal"}};
  // An accent is recognised even behind a leading space, as " #FF5A00" shows. Text that is no
  // accent stays as it is, including short and named colours.
  for (auto& c : cases) {
    std::string col = base::toJSON(base::Value(c.in));
    loadRecord(R"({"app":"quorvane","tracks":[{"name":"a","color":)" + col + R"(,"slots":[{"name":"k","q":4,"color":)" +
               col + R"(}]}],"groups":[{"name":"g","color":)" + col + R"(}],"trackGroups":[0]})");
    ASSERT_TRUE(projRec) << c.in;
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->color, c.out) << "channel " << c.in;
    ASSERT_TRUE(tracks[0]->slots[0]) << c.in;
    EXPECT_EQ(tracks[0]->slots[0]->color, c.out) << "clip " << c.in;
    ASSERT_TRUE(tracks[0]->grp) << c.in;
    EXPECT_EQ(tracks[0]->grp->color, c.out) << "group " << c.in;
  }
}

// A multi-output channel's source and voice are the whole parts of what was stored: a voice the
// source does not have stays that voice (it plays nothing) and is saved back as it came.
TEST_F(ProjectLoadTest, OutputChannelsKeepTheirStoredVoice) {
  struct Case {
    std::string out;
    int64_t src;
    int voice;
  } cases[] = {{R"({"src":5.9,"voice":2.7})", 5, 2},    {R"({"src":5,"voice":-1})", 5, -1},
               {R"({"src":5,"voice":-3.9})", 5, -3},   {R"({"src":5,"voice":5000000})", 5, 5000000},
               {R"({"src":-2,"voice":1e12})", -2, -1}, {R"({"src":1e300,"voice":"x"})", 0, 0},
               {R"({})", 0, 0}};
  // Fractions are cut toward zero, so 5.9 gives 5 and -3.9 gives -3, not -4. A voice of 1e12 does
  // not fit an int and becomes -1, while a source of 1e300, a text or a missing key gives 0.
  for (auto& c : cases) {
    loadRecord(R"({"app":"quorvane","tracks":[{"name":"o","dev":"out","out":)" + c.out + "}]}");
    ASSERT_TRUE(projRec) << c.out;
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->outSrc, c.src) << c.out;
    EXPECT_EQ(tracks[0]->outV, c.voice) << c.out;
  }
}

wa::BufferP toneBuf(int frames) {
  auto b = wa::CreateBuffer(1, frames, 48000);
  for (int i = 0; i < frames; i++) b->Ch[0][size_t(i)] = float(std::sin(i * 0.05) * 0.3);
  return b;
}

bytesP wavBytes(int frames) {
  bytes out;
  // ASSERT macros return without a value and cannot stand in a function that returns one, hence
  // EXPECT.
  EXPECT_EQ(media::encodeWavF32(toneBuf(frames)->Ch, 48000, out), "");
  return std::make_shared<const bytes>(std::move(out));
}

TEST_F(ProjectLoadTest, PackedAudioDecodesSharesAndCountsWhatIsMissing) {
  entryMap media{{"audio/03-kick.wav", wavBytes(4800)}, {"audio/04-bad.wav", std::make_shared<const bytes>(50, 1)}};
  loadRecord(R"({"app":"quorvane","tracks":[{"name":"a","dev":"audio","slots":[)"
             R"({"name":"k","q":4,"file":"audio/03-kick.wav"},{"name":"k2","q":4,"file":"audio/03-kick.wav"},)"
             R"({"name":"x","q":4,"file":"audio/04-bad.wav"},{"name":"y","q":4,"file":"audio/09-gone.wav"}]}]})",
             media);
  ASSERT_TRUE(projRec);
  projInit();
  auto& s = tracks[0]->slots;
  ASSERT_TRUE(s[0]->audio);
  // Two clips naming one entry share one decoded buffer, so this compares pointers, not samples.
  EXPECT_EQ(s[0]->audio, s[1]->audio);
  EXPECT_EQ(s[0]->rawName, "kick.wav");
  EXPECT_EQ(s[0]->peaks.size(), 512u);
  EXPECT_FALSE(s[2]->audio);
  // The undecodable bytes stay with the clip, because the save below has to write them out again.
  EXPECT_TRUE(s[2]->raw);
  EXPECT_TRUE(s[3]->isAudio);
  expectNoticeAt(audioNoticeMs, "2 audio clips cannot be read. they stay silent, and a save keeps their files");
  // A save keeps all four audio clips; the stored name does not grow the old counter.
  auto [kv, p] = projectPack(true);
  // Four clips give two entries: the first two share one, the damaged one keeps its bytes, and the
  // last has no bytes to pack, only its name in the record. Numbers start again at 01 whatever the
  // stored names said.
  ASSERT_EQ(p->files.size(), 2u);
  EXPECT_EQ(p->files[0].path, "audio/01-kick.wav");
  EXPECT_EQ(p->files[1].path, "audio/02-bad.wav");
  auto o = base::newObj();
  o->kv = kv;
  std::string t = base::toJSON(o);
  EXPECT_NE(t.find(R"("file":"audio/09-gone.wav")"), std::string::npos) << t;
}

// Keys this build cannot edit go out as they came in.
TEST_F(ProjectLoadTest, KeysWithoutTheirOwnersAreWrittenBackAsLoaded) {
  entryMap media{{"samples/02-Snare.wav", wavBytes(100)}, {"audio/05-t1.wav", wavBytes(200)}};
  loadRecord(R"({"app":"quorvane","tracks":[{"name":"a","dev":"tr-1","sample":{"file":"samples/02-Snare.wav","name":"Snare"},)"
             R"("auto":[{"dev":0,"k":"cut","pts":[{"t":0,"v":1}],"w":0,"fold":false}],"slots":[{"name":"c","q":4,)"
             R"("auto":[{"dev":0,"k":"x","pts":[]}],"fa":{"t":"next"},"file":"audio/05-t1.wav",)"
             R"("tk":{"list":[{"a0":0,"a1":1,"file":"audio/05-t1.wav"}],"comp":[]}}]}],)"
             R"("songAuto":[{"k":"tempo","pts":[],"w":0,"fold":false}],"midi":[{"cc":7}],"keys":[{"key":"q"}],)"
             R"("grooves":[{"id":"g1"}],"video":{"path":"/v.mp4"},"arrSnap":"beat"})",
             media);
  ASSERT_TRUE(projRec);
  projInit();
  // One counter runs through both folders. The clip's audio becomes 01, its take 02 although both
  // named the same stored entry, and the channel's sample 03.
  auto [kv, p] = projectPack(true);
  auto o = base::newObj();
  o->kv = kv;
  std::string t = base::toJSON(o);
  for (const char* want :
       {R"("sample":{"file":"samples/03-Snare.wav","name":"Snare"})", R"("auto":[{"dev":0,"k":"cut")",
        R"("auto":[{"dev":0,"k":"x","pts":[]}],"fa":{"t":"next"},"file":"audio/01-t1.wav","tk":{"list":[{"a0":0,"a1":1,"file":"audio/02-t1.wav"}])",
        R"("songAuto":[{"k":"tempo")", R"("arrSnap":"beat")", R"("midi":[{"cc":7}],"keys":[{"key":"q"}],"grooves":[{"id":"g1"}],"video":{"path":"/v.mp4"})"})
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
}

// A clip made where a freed one lay has none of the keys the freed one kept: they belong to the
// clip, not to its address.
TEST_F(ProjectLoadTest, KeptKeysGoWithTheirClip) {
  auto make = [] { return std::allocate_shared<Clip>(oneSpot<Clip>{}); };
  // The spot has to be free now, or the second clip would prove nothing about a reused address.
  ASSERT_FALSE(oneSpotMem::busy);
  {
    // This must stay the only owner. allocate_shared keeps the clip and its counts in one block,
    // so even a weak pointer left over would hold the spot past the end of this scope.
    ClipP gone = make();
    auto kept = base::newObj();
    kept->Set("fa", base::Value("next"));
    setClipKept(*gone, kept);
    ASSERT_TRUE(clipKept(*gone));
  }
  ClipP next = make();
  EXPECT_FALSE(clipKept(*next)) << "a clip at the freed clip's place";
}

TEST_F(ProjectLoadTest, AnInstrumentGetsItsSampleFromTheEntries) {
  // The entry is put in place directly, so this covers the lookup and decoding without loading a
  // project.
  entries["samples/01-s.wav"] = wavBytes(300);
  std::vector<float> d;
  double rate = 0;
  ASSERT_TRUE(sampleFor("samples/01-s.wav", d, rate));
  EXPECT_EQ(d.size(), 300u);
  EXPECT_EQ(rate, 48000);
  EXPECT_FALSE(sampleFor("samples/02-gone.wav", d, rate));
}

// Save, load, save: the record and every entry stay the same bytes.
TEST_F(ProjectLoadTest, SaveLoadSaveKeepsTheBytes) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  auto t = addTrack("synth", "tp-1");
  t->preset = base::newObj();
  t->preset->Set("cut", 0.5);
  auto c = clipOfLen(4, {note(0, 1), note(1, 0.5, 67)});
  t->slots = {c};
  auto a = addTrack("vox", "audio");
  auto ac = clipOfLen(8);
  ac->isAudio = true;
  ac->name = "voice take";
  ac->audio = toneBuf(9600);
  a->slots = {ac};
  a->color = "#112233";
  auto pl = std::make_shared<Placement>();
  pl->bar = 2;
  places[0].push_back(pl);
  for (auto& x : tracks) buildTrack(*x);
  projectName = "round trip";
  std::string d = tmpDir();
  std::vector<std::string> files;
  // Round 0 saves the song built by hand, and rounds 1 and 2 save what was loaded from the file
  // before. Anything a load drops or changes shows up as a difference from the first file.
  for (int round = 0; round < 3; round++) {
    std::string f = d + "/p" + std::to_string(round) + ".quorvane";
    writeBytes(f, projectBytes());
    files.push_back(f);
    replaceProject(f);
    ASSERT_TRUE(projRec) << round;
  }
  // Compares entry names, order, checksums, compression and the record text, not the raw archive,
  // so differing time stamps in the headers would not be noticed.
  const char* dump = R"(
import sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, i.CRC, i.compress_type)
print(z.read('project.json').decode())
)";
  std::string first = py(dump, files[0]).first;
  // py also returns error output, and two failed dumps might look alike. Finding a known entry
  // first shows that the dump is a real one.
  EXPECT_NE(first.find("audio/01-voice-take.wav"), std::string::npos) << first;
  for (size_t i = 1; i < files.size(); i++) EXPECT_EQ(py(dump, files[i]).first, first) << i;
}

}  // namespace
