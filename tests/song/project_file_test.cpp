// The project archive: entry names, the record's bytes and key orders, packing, reading back.
#include <zip.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "base/settings.h"

#include "projfix.h"
#include "song/transport.h"

using namespace song;
using namespace qvtest;

namespace {

// Entry names, methods and the record's key orders as Python's zipfile and json see them.
const char* zipCheck = R"(
import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.compress_type)
def keys(pairs):
    return {'__order__': [k for k, v in pairs], **dict(pairs)}
rec = json.loads(z.read('project.json'), object_pairs_hook=keys)
print('top', ','.join(rec['__order__']))
for t in rec.get('tracks', []):
    print('track', ','.join(t['__order__']))
    for c in t['slots']:
        if c: print('clip', ','.join(c['__order__']))
)";

// Both channels hold the same sine at half of full scale, one cycle taking about 628 frames.
wa::BufferP tone(int frames, double rate = 48000) {
  auto b = wa::CreateBuffer(2, frames, rate);
  for (int i = 0; i < frames; i++) b->Ch[0][size_t(i)] = b->Ch[1][size_t(i)] = float(std::sin(i * 0.01) * 0.5);
  return b;
}

// The record as a silent save writes it: the true passed to projectPack keeps the newer-version
// warning from showing. song:: is needed because the plain name would find this helper itself.
std::string recordText() {
  auto [kv, p] = projectPack(true);
  auto o = base::newObj();
  o->kv = std::move(kv);
  return song::recordText(o, 0);
}

struct ProjectFileTest : ProjTest {};

TEST_F(ProjectFileTest, CleanNamesAndStoredNames) {
  // The part after the last dot is the extension and is lowercased; slashes and other dots vanish,
  // so "x/y.Tar.GZ" gives "xyTar.gz". Spaces become dashes, and a stem with nothing left becomes
  // "audio".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" My Kick!.WAV", "My-Kick.wav"}, {"???.mp3", "audio.mp3"}, {"noext", "noext"},
               {"a.b/c", "abc"},                {"x/y.Tar.GZ", "xyTar.gz"}, {"../../etc/passwd", "etcpasswd"},
               {"caf\xc3\xa9 au lait.ogg", "caf-au-lait.ogg"}, {"", "audio"}};
  for (auto& c : cases) EXPECT_EQ(packName(c.in), c.out) << c.in;
  // The archive's counter is not part of the name it is stored under next time.
  EXPECT_EQ(rawNameOf("audio/03-kick.wav"), "kick.wav");
  // One counter is taken off, not two, so a file whose own name starts with digits and a dash
  // keeps them.
  EXPECT_EQ(rawNameOf("audio/03-03-kick.wav"), "03-kick.wav");
  EXPECT_EQ(rawNameOf("audio/kick.wav"), "kick.wav");
  // Digits without a dash after them are no counter. In the next case the dash is there, but
  // cutting would leave no name at all.
  EXPECT_EQ(rawNameOf("audio/2024.wav"), "2024.wav");
  EXPECT_EQ(rawNameOf("audio/12-"), "12-");
}

TEST_F(ProjectFileTest, EntriesNumberedAcrossFoldersAndCompressedByExtension) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  pack p;
  auto b = [](const char* s) { return std::make_shared<const bytes>(s, s + std::strlen(s)); };
  std::vector<std::string> names;
  // Nine equal names take the counters 01 to 09, which also keeps them apart. The sample that
  // follows gets 10, as the count does not start again in another folder.
  for (int i = 0; i < 9; i++) names.push_back(p.add("audio", "c.wav", b("x")));
  names.push_back(p.add("samples", "S.OGG", b("y")));
  names.push_back(p.add("audio", "d.mp3", b("z")));
  names.push_back(p.add("audio", "e.Flac", b("z")));
  names.push_back(p.add("audio", "f.opus", b("z")));
  EXPECT_EQ(names[8], "audio/09-c.wav");
  EXPECT_EQ(names[9], "samples/10-S.ogg");
  // The same impulse goes in once, under a clean name.
  EXPECT_EQ(p.impulse("../../x.wav", b("i")), "impulses/x.wav");
  EXPECT_EQ(p.impulse("../../x.wav", b("i")), "impulses/x.wav");
  bytes z = finish(p, R"({"app":"quorvane"})");
  ASSERT_FALSE(z.empty());
  std::string f = tmpDir() + "/a.quorvane";
  writeBytes(f, z);
  auto [out, rc] = py(zipCheck, f);
  ASSERT_EQ(rc, 0) << out;
  // In zipfile's numbers 8 is deflated and 0 is stored. Ogg, mp3 and flac are stored; wav, opus,
  // impulses and the record are deflated. The run of lines also proves the order, with the impulse
  // in there once and project.json last.
  EXPECT_NE(out.find("audio/09-c.wav 8\nsamples/10-S.ogg 0\naudio/11-d.mp3 0\naudio/12-e.flac 0\naudio/13-f.opus 8\n"
                     "impulses/x.wav 8\nproject.json 8\n"),
            std::string::npos)
      << out;
  // A second independent reader, where there is one, has to find the archive whole too.
  if (have("unzip")) {
    EXPECT_EQ(run("unzip -tq " + f + " >/dev/null").second, 0);
  }
}

// A project of every record kind, written byte for byte.
TEST_F(ProjectFileTest, EveryRecordKindGivesTheGoldenText) {
  // The outer spaces do not reach the record, whose name is "golden song".
  projectName = "  golden song ";
  bpm = 128;
  swing = 0.25;
  loopA = 2;
  loopB = 9;
  base::setMaster(0.5);
  auto a = addTrack("keys", "");
  a->id = 5;
  a->color = "#A0B0C0";
  a->mute = true;
  a->instParams = base::newObj();
  a->instParams->Set("cut", 0.25);
  fxSpec fx;
  fx.code = "te-1";
  a->fxSpecs.push_back(fx);
  auto c = clipOfLen(4, {note(0, 1, 60, 0.5)});
  c->name = "riff";
  c->edo = 19;
  Note n2 = note(1, 0.5, 62);
  n2.p = 0.5;
  // Repeats are written rounded: 2.5 gives 3.
  n2.r = 2.5;
  n2.m = 1;
  c->notes.push_back(n2);
  Note n3 = note(2, 0.5, 64);
  n3.p = 1;
  // Repeats are capped when written: 12 gives 8.
  n3.r = 12;
  c->notes.push_back(n3);
  Note n4 = note(3, 0.5, 65);
  // 1.6 writes no "r" at all, although rounding alone would make it 2.
  n4.r = 1.6;
  c->notes.push_back(n4);
  // The empty slot is written as null, so the slots after one keep their positions.
  a->slots = {c, nullptr};
  auto pl = std::make_shared<Placement>();
  pl->bar = 1;
  pl->ln = 8;
  // "place" has one list for each of the four channels, so the other three show up as empty lists.
  places[0].push_back(pl);
  auto r = addTrack("verb", "return");
  r->ret = "a";
  auto o = addTrack("outs", "out");
  o->outSrc = 5;
  o->outV = 2;
  auto au = addTrack("vox", "audio");
  au->audio = true;
  au->inCh = "2";
  au->mon = "in";
  auto ac = clipOfLen(8);
  ac->name = "take";
  ac->isAudio = true;
  // The buffer goes into the archive as a wav named after the clip, and the record holds the
  // entry's path under "file".
  ac->audio = tone(64);
  ac->a = std::make_shared<AudioEdit>();
  // One field is changed; the golden text shows the others at their defaults, with "out" as null.
  ac->a->semi = -2;
  au->slots = {ac};
  auto g = std::make_shared<Group>();
  g->name = "band";
  g->db = -3;
  au->grp = g;
  // A group shared by two channels is written once. "trackGroups" then holds its index, 0, for
  // both, and null for the channels without a group.
  o->grp = g;
  std::string text = recordText();
  const char* golden =
      R"({"app":"quorvane","version":"2.1.3","name":"golden song","master":0.5,"bpm":128,"swing":0.25,"num":4,"den":4,)"
      R"("loopA":2,"loopB":9,"punch":[false,0,-1],"tracks":[)"
      R"({"name":"keys","id":5,"color":"#A0B0C0","frozen":false,"mute":true,"solo":false,"dev":null,"inst":{"cut":0.25},)"
      R"("fx":[{"code":"te-1","name":null,"params":null}],"slots":[{"name":"riff","color":"","q":4,"edo":19,"notes":[)"
      R"({"t":0,"d":1,"n":60,"v":0.5},{"t":1,"d":0.5,"n":62,"v":0.8,"p":0.5,"r":3,"m":1},{"t":2,"d":0.5,"n":64,"v":0.8,"r":8},)"
      R"({"t":3,"d":0.5,"n":65,"v":0.8}],"auto":[]},null],"auto":[]},)"
      R"({"name":"verb","id":1,"color":"","frozen":false,"mute":false,"solo":false,"dev":"return","ret":"a","inst":null,)"
      R"("fx":[],"slots":[],"auto":[]},)"
      R"({"name":"outs","id":2,"color":"","frozen":false,"mute":false,"solo":false,"dev":"out","out":{"src":5,"voice":2},)"
      R"("inst":null,"fx":[],"slots":[],"auto":[]},)"
      R"({"name":"vox","id":3,"color":"","frozen":false,"mute":false,"solo":false,"dev":"audio","inst":null,"fx":[],)"
      R"("slots":[{"name":"take","color":"","q":8,"notes":[],"a":{"in":0,"out":null,"fi":0,"fo":0,"semi":-2,"fit":false,)"
      R"("rev":false},"auto":[],"file":"audio/01-take.wav"}],"auto":[],"input":"2","monitor":"in"}],)"
      R"("place":[[{"bar":1,"slot":0,"ln":8}],[],[],[]],"songAuto":[],"songMap":{"sigs":[],"marks":[]},"arrSnap":"bar",)"
      R"("launchQ":"1b","groups":[{"name":"band","fold":false,"db":-3,"color":""}],"trackGroups":[null,null,0,0],)"
      R"("midi":[],"keys":[],"grooves":[],"video":null})";
  // Compared as one string, so the order of keys and the form of numbers count as well as the
  // values. Some keys appear just where they apply: "edo" for the tuned clip, "a" and "file" for
  // the audio clip, "input" and "monitor" for the audio channel.
  EXPECT_EQ(text, golden);
}

TEST_F(ProjectFileTest, NoChannelsWritesEmptyLists) {
  // The lists are there as [] and are neither null nor left out.
  std::string t = recordText();
  EXPECT_NE(t.find(R"("tracks":[],"place":[])"), std::string::npos) << t;
  EXPECT_NE(t.find(R"("trackGroups":[])"), std::string::npos) << t;
}

TEST_F(ProjectFileTest, SharedBuffersAndSourceBytesMakeOneEntry) {
  auto t = addTrack("a", "audio");
  auto buf = tone(32);
  auto raw = std::make_shared<std::vector<uint8_t>>(10, 7);
  auto mk = [&](wa::BufferP b, std::shared_ptr<std::vector<uint8_t>> r) {
    auto c = clipOfLen(4);
    c->isAudio = true;
    c->audio = b;
    c->raw = r;
    c->rawName = "03-Loop 1.OGG";
    c->name = "n";
    return c;
  };
  // Two clips share a buffer and three share source bytes. The last also has a buffer of its own,
  // but its source bytes are used instead, so five clips make two entries.
  t->slots = {mk(buf, nullptr), mk(buf, nullptr), mk(nullptr, raw), mk(nullptr, raw), mk(tone(8), raw)};
  auto [kv, p] = projectPack(true);
  ASSERT_EQ(p->files.size(), 2u);
  EXPECT_EQ(p->files[0].path, "audio/01-n.wav");
  // An entry from source bytes takes the cleaned source name, not the clip's. The 03- is part of
  // that name here, and the archive's own counter goes in front.
  EXPECT_EQ(p->files[1].path, "audio/02-03-Loop-1.ogg");
  // Source bytes are stored as they are.
  EXPECT_EQ(p->files[1].data.get(), raw.get());
}

TEST_F(ProjectFileTest, SecondSaveReusesTheWavEncodings) {
  auto t = addTrack("a", "audio");
  auto c = clipOfLen(4);
  c->isAudio = true;
  c->audio = tone(480);
  t->slots = {c};
  auto [k1, p1] = projectPack(true);
  auto [k2, p2] = projectPack(true);
  // Comparing addresses, not contents, shows that the second save took the finished encoding
  // instead of making an equal one.
  EXPECT_EQ(p1->files[0].data.get(), p2->files[0].data.get());
}

// An archive of one "project.json" (and more entries) made by Python's zipfile.
std::string pyZip(const std::string& dir, const std::string& entriesPy) {
  // Each call writes over the same file, so the caller reads the archive before asking for the
  // next one.
  std::string f = dir + "/x.quorvane";
  std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + entriesPy +
                       "\nz.close()\n";
  auto [out, rc] = py(script, f);
  // An ASSERT would not compile in a function that returns a value, so a failed script is reported
  // here and the path still returned.
  EXPECT_EQ(rc, 0) << out;
  return f;
}

TEST_F(ProjectFileTest, ReadPackRefusesWhatIsNotAProject) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  std::string d = tmpDir();
  // Each row is Python that fills the archive. With "app" given twice in one record the first
  // value counts, so "other" is refused in spite of the "quorvane" after it. With two records the
  // first again decides, whether it is good or bad.
  struct Case {
    const char* what;
    const char* py;
    bool ok;
  } cases[] = {
      {"good", "z.writestr('project.json', '{\"app\":\"quorvane\"}')", true},
      {"no head", "z.writestr('a.json', '{\"app\":\"quorvane\"}')", false},
      {"bad json", "z.writestr('project.json', '{\"app\":')", false},
      {"a list", "z.writestr('project.json', '[1]')", false},
      {"wrong app", "z.writestr('project.json', '{\"app\":\"other\",\"app\":\"quorvane\"}')", false},
      {"app number", "z.writestr('project.json', '{\"app\":3}')", false},
      {"first head decides", "z.writestr('project.json', '{\"app\":\"quorvane\"}')\nz.writestr('project.json', '[]')", true},
      {"first head decides 2", "z.writestr('project.json', '[]')\nz.writestr('project.json', '{\"app\":\"quorvane\"}')", false},
  };
  for (auto& c : cases) {
    auto got = readPack(readBytes(pyZip(d, c.py)));
    EXPECT_EQ(got.has_value(), c.ok) << c.what;
  }
  // No bytes at all, and bytes that are no archive, are refused as well.
  EXPECT_FALSE(readPack({}));
  EXPECT_FALSE(readPack(bytes(1000, 'x')));
}

// Of two media entries with one name the later is the one kept; of two "project.json" the first,
// which the recent list and the recovery scan read too.
TEST_F(ProjectFileTest, ReadPackKeepsTheLaterMediaEntryAndLeavesOutUnsafeNames) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  std::string f = pyZip(tmpDir(),
                        "z.writestr('audio/01-a.wav', 'first')\nz.writestr('audio/01-a.wav', 'second')\n"
                        "z.writestr('../../x', 'up')\nz.writestr('/etc/x', 'abs')\nz.writestr('a\\nb', 'nl')\n"
                        "z.writestr('project.json', '{\"app\":\"quorvane\",\"name\":\"one\"}')\n"
                        "z.writestr('project.json', '{\"app\":\"quorvane\",\"name\":\"two\"}')");
  auto got = readPack(readBytes(f));
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->entries.count("audio/01-a.wav"));
  // Both entries are in the archive under one name, and the map keeps the bytes of the later one.
  EXPECT_EQ(std::string(got->entries["audio/01-a.wav"]->begin(), got->entries["audio/01-a.wav"]->end()), "second");
  ASSERT_TRUE(got->rec);
  EXPECT_EQ(got->rec->Str("name").first, "one");
  // A name that climbs out of the folder, is absolute or holds a newline costs just that entry;
  // the project around it opened.
  EXPECT_FALSE(got->entries.count("../../x"));
  EXPECT_FALSE(got->entries.count("/etc/x"));
  EXPECT_FALSE(got->entries.count("a\nb"));
}

TEST_F(ProjectFileTest, ReadPackCapsEntriesAndSizes) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  std::string d = tmpDir();
  // The cap is 1 MiB and the entry below inflates to 4 MiB. Zeros deflate to very little, so the
  // size of the archive alone gives no hint of it.
  packLimits.entry = 1 << 20;
  // An entry inflating past its cap is skipped like a damaged one; the project still opens.
  std::string big = pyZip(d, "z.writestr('audio/01-big.wav', b'\\0' * (4 << 20))\n"
                             "z.writestr('project.json', '{\"app\":\"quorvane\"}')");
  auto got = readPack(readBytes(big));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->entries.count("audio/01-big.wav"));
  // The limits are shared state and go back to their defaults before the next one is set, so that
  // each check tests one cap.
  packLimits = {};
  packLimits.entries = 1000;
  std::string many = pyZip(d, "for i in range(100000): z.writestr('e%d' % i, '')\n"
                              "z.writestr('project.json', '{\"app\":\"quorvane\"}')");
  // Too many entries refuse the whole archive, unlike one entry that is too large.
  EXPECT_FALSE(readPack(readBytes(many)));
  packLimits = {};
}

TEST_F(ProjectFileTest, VersionsParseAsThreeIntegers) {
  // A small "v" in front and outer spaces are allowed, a capital "V" is not. Missing parts are 0,
  // and so is a third part that is no integer, such as "x" or "3.4". Values that are neither text
  // nor number give 0.0.0.
  struct Case {
    base::Value v;
    semver want;
  } cases[] = {{base::Value("v2.1"), {2, 1, 0}},   {base::Value("2"), {2, 0, 0}},
               {base::Value(3.0), {3, 0, 0}},      {base::Value("2.1.x"), {2, 1, 0}},
               {base::Value("2.1.3.4"), {2, 1, 0}}, {base::Value("V2"), {0, 0, 0}},
               {base::Value(" 1.9.9 "), {1, 9, 9}}, {base::Value(true), {0, 0, 0}},
               {base::Value(), {0, 0, 0}},          {base::Value(base::newObj()), {0, 0, 0}}};
  for (auto& c : cases) EXPECT_EQ(parseVer(c.v), c.want) << base::toJSON(c.v);
  EXPECT_EQ((semver{2, 10, 0}).String(), "2.10.0");
  // A number past any integer is a version far ahead (or behind), never a wrapped one.
  EXPECT_GT(parseVer(base::Value(1e300)), parseVer(base::Value("2.1.3")));
  EXPECT_LT(parseVer(base::Value(-1e300)), semver{});
}

TEST_F(ProjectFileTest, NewerFilesWarnAndKeepTheirKeys) {
  auto rec = base::newObj();
  rec->kv = {{"app", base::Value("quorvane")}, {"version", base::Value("3.0.0")}, {"foo", base::Value(1.0)}};
  // The record of a newer file keeps its version, and projRec holds it so that a later save can
  // find the keys this program does not know.
  projRec = migrateProject(rec);
  EXPECT_EQ(base::toJSON(*projRec->find("version")), "\"3.0.0\"");
  base::noticeText.clear();
  // The warning comes 1500 ms after the load: still nothing at 1499, and there with one more.
  advance(1499);
  EXPECT_EQ(base::noticeText, "");
  advance(1);
  EXPECT_EQ(base::noticeText, "made with quorvane 3.0.0. this is 2.1.3. some parts may not load");
  // The autosave says nothing; a save warns, writes this version and keeps "foo" after "video".
  base::noticeText.clear();
  std::string t = recordText();
  EXPECT_EQ(base::noticeText, "");
  EXPECT_NE(t.find(R"("version":"2.1.3")"), std::string::npos);
  // Unknown keys follow the last known one, so they do not disturb the usual order.
  EXPECT_NE(t.find(R"("video":null,"foo":1})"), std::string::npos) << t;
  // The bytes are not needed here; the call is made for the notice a real save gives.
  projectBytes();
  EXPECT_EQ(base::noticeText, "saved as quorvane 2.1.3. parts from 3.0.0 may be lost");
  // An older file runs the steps and takes this version.
  auto old = base::newObj();
  old->kv = {{"app", base::Value("quorvane")}, {"version", base::Value("1.9.9")}};
  EXPECT_EQ(base::toJSON(*migrateProject(old)->find("version")), "\"2.1.3\"");
  auto none = base::newObj();
  none->kv = {{"app", base::Value("quorvane")}};
  // A record without a version is treated as an old one and gets the key added at its end.
  EXPECT_EQ(base::toJSON(migrateProject(none)), R"({"app":"quorvane","version":"2.1.3"})");
}

}  // namespace

namespace {

// The file's note text is written from the clip's kept list, not from records: it is what the
// generic writer makes of the note records, whatever the fields hold.
TEST_F(ProjectFileTest, NoteTextIsTheRecordsText) {
  auto t = addTrack("a");
  // Values that are hard to print: a third, a very small length, a pitch between two keys. Two
  // writers would differ first in how they form such numbers.
  song::Note odd = note(1.0 / 3, 1e-7, 61.5, 0.3);
  odd.p = 0.25;
  odd.r = 3.4;
  odd.m = 1;
  // Numbers large enough for an exponent, and a negative zero.
  song::Note huge = note(1e21, 1.5e22, -0.0, 1);
  huge.p = 1;  // always: not written
  huge.r = 100;
  const std::vector<std::vector<song::Note>> lists = {{}, {note(0, 1)}, {odd, huge, note(2, 0.25)}};
  for (const auto& l : lists) {
    t->slots = {clipOfLen(4, l)};
    const std::string text = recordText();
    // The comma pins the end of the list, since another key follows the notes in a clip.
    const std::string want = "\"notes\":" + base::toJSON(song::notesJSON(l)) + ",";
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

// The snapshot names a clip's notes by a key of their values: every edit gives another key and
// an edit taken back the same one again (the saved signature compares them), a note's id counts
// for nothing, and a restore brings the notes back exactly.
TEST_F(ProjectFileTest, TheSnapshotsNoteKeyFollowsEveryEdit) {
  auto t = addTrack("a");
  auto c = clipOfLen(4, {note(0, 1), note(1, 0.5, 61.5, 0.3)});
  // The second clip stays as it is through all the edits and is replaced at the end.
  t->slots = {c, clipOfLen(2, {note(0, 0.25)})};
  const std::string before = snapshot();
  // A copy, because the edits change the clip's own list.
  const std::vector<song::Note> was = c->notes;
  struct Row {
    const char* what;
    std::function<void()> edit;
  } rows[] = {
      {"velocity", [&] { c->notes[1].v = 0.9; }},
      {"start", [&] { c->notes[0].t = 0.5; }},
      {"length", [&] { c->notes[0].d = 2; }},
      {"pitch", [&] { c->notes[1].n = 61.25; }},
      {"chance", [&] { c->notes[1].p = 0.5; }},
      {"repeats", [&] { c->notes[1].r = 3; }},
      {"mute", [&] { c->notes[0].m = 1; }},
      {"a note more", [&] { c->notes.push_back(note(3, 1)); }},
      {"a note less", [&] { c->notes.pop_back(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.edit();
    const std::string after = snapshot();
    EXPECT_NE(after, before);
    ASSERT_TRUE(restore(before));
    // The restore may have put a new clip in the slot, so c is fetched again. The edits hold c by
    // reference and so reach the clip that is there now.
    c = slotClip(*t, 0);
    ASSERT_EQ(c->notes.size(), was.size());
    for (size_t i = 0; i < was.size(); i++)
      EXPECT_EQ(std::memcmp(&c->notes[i], &was[i], offsetof(song::Note, id)), 0) << i;
    // The way back must give the same text, or a restored project would look changed.
    EXPECT_EQ(snapshot(), before);
    // Edited back by hand, the state is the one it was.
    r.edit();
    // Puts the old values back directly, without a restore, so the key has to come from the values
    // and not from the steps that led to them.
    c->notes = was;
    EXPECT_EQ(snapshot(), before);
  }
  song::noteIds(c->notes);
  EXPECT_EQ(snapshot(), before) << "ids are not saved";
  // A clip freed and another made in its place with other notes gets its own key.
  t->slots[1] = nullptr;
  snapshot();
  // The new clip may get the address of the freed one, so a key remembered by address alone would
  // bring back the old notes.
  t->slots[1] = clipOfLen(2, {note(0.5, 0.25, 40)});
  const std::string other = snapshot();
  EXPECT_NE(other, before);
  ASSERT_TRUE(restore(other));
  ASSERT_EQ(slotClip(*t, 1)->notes.size(), 1u);
  // The restored pitch is that of the new clip; the freed one had a different note.
  EXPECT_EQ(slotClip(*t, 1)->notes[0].n, 40);
}

// A snapshot naming notes the store no longer holds is refused whole, so that a clip never comes
// back empty.
TEST_F(ProjectFileTest, ASnapshotOfUnknownNotesIsRefused) {
  auto t = addTrack("a");
  t->slots = {clipOfLen(4, {note(0, 1)})};
  std::string snap = snapshot();
  // Finds where the first note key starts; the pattern is six characters long, so at + 6 is the
  // key's first character.
  const size_t at = snap.find("\"nr\":\"");
  ASSERT_NE(at, std::string::npos);
  // The longer key names no stored notes, while the snapshot is still well-formed JSON.
  snap.insert(at + 6, "gone");
  EXPECT_FALSE(restore(snap));
  // The refused restore has left the clip with the note it had.
  ASSERT_EQ(slotClip(*t, 0)->notes.size(), 1u);
}

}  // namespace
