// Hostile and oversized projects: what a file may make the song hold, in memory and on disk.
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <new>
#include <set>

#include "alloc_count.h"
#include "base/safewrite.h"
#include "base/store.h"
#include "base/toast.h"
#include "media/codec.h"
#include "projfix.h"

using namespace song;
using namespace qvtest;

namespace {

struct HostileTest : ProjTest {
  void SetUp() override {
    ProjTest::SetUp();
    base::noticeText.clear();
  }
  std::string load(const std::string& json, const pack& p = {}) {
    std::string f = tmpDir() + "/h.quorvane";
    writeBytes(f, finish(p, json));
    loadProject(f);
    return f;
  }
};

bytesP wav(int frames) {
  bytes out;
  media::encodeWav({std::vector<float>(size_t(frames), 0.25f)}, 16, 48000, out);
  return std::make_shared<const bytes>(std::move(out));
}

uint32_t get32(const bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void set32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void set16(bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Where the central directory of an archive our writer made begins, and its entry count.
size_t centralAt(const bytes& z) { return get32(z, z.size() - 22 + 16); }

std::string repeat(const std::string& item, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? "," : "") + item;
  return s;
}

TEST_F(HostileTest, AnEffectChainIsCappedLikeTheOtherLists) {
  // A thousand reverbs in a 166 KB file took 6 GB; the chain keeps its first 64.
  load(R"({"app":"quorvane","tracks":[{"name":"a","fx":[)" + repeat(R"({"code":"tq-1","name":null,"params":null})", 1000) +
       R"(]}]})");
  ASSERT_TRUE(projRec);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->fxSpecs.size(), 64u);
}

TEST_F(HostileTest, WhatAFileHoldsPastTheCapsIsNamedInTheOpenNotice) {
  std::string name(5000, 'n');
  std::string slots = "[" + repeat(R"({"name":"c","q":4})", 300) + "," + repeat("null", 50) + "]";
  std::string row = "[" + repeat(R"({"bar":1})", 4100) + "]";
  load(R"({"app":"quorvane","tracks":[{"name":")" + name + R"(","slots":)" + slots + R"(},)" + repeat("{}", 1099) +
       R"(],"place":[)" + row + "]}");
  ASSERT_TRUE(projRec);
  ASSERT_EQ(tracks.size(), 1024u);
  EXPECT_EQ(tracks[0]->slots.size(), 256u);
  EXPECT_EQ(tracks[0]->name.size(), projectCaps.name);
  EXPECT_EQ(places[0].size(), 4096u);
  EXPECT_EQ(loaded.partial, "76 channels, 44 clip rows, 4 blocks, 1 long name whole");
  advance(loadNoticeMs + 2);
  EXPECT_EQ(base::noticeText, "this project was opened without 76 channels, 44 clip rows, 4 blocks, 1 long name whole. "
                              "a save goes to a new file, so the original stays whole");
  // What loaded is within the caps, so it saves and opens again whole.
  EXPECT_EQ(songOverCaps(), "");
  std::string err;
  bytes again = projectBytes(&err);
  ASSERT_FALSE(again.empty()) << err;
  clearProject();
  std::string f = tmpDir() + "/again.quorvane";
  writeBytes(f, again);
  loadProject(f);
  ASSERT_TRUE(projRec);
  EXPECT_EQ(tracks.size(), 1024u);
  EXPECT_EQ(loaded.partial, "");
}

TEST_F(HostileTest, WhatWasLeftOutStaysNamedThroughUndoAndGoesWithANewProject) {
  // Undo and redo bring back states of the song that opened without the channels past the cap:
  // a save must still not go over the file. A new project holds nothing of the file.
  std::string f = tmpDir() + "/h.quorvane";
  writeBytes(f, finish({}, R"({"app":"quorvane","tracks":[)" + repeat(R"({"name":"a"})", 1030) + "]}"));
  replaceProject(f);
  ASSERT_TRUE(projRec);
  ASSERT_EQ(tracks.size(), 1024u);
  EXPECT_EQ(loaded.partial, "6 channels");
  double t = 1e6;
  ui::fixedNow = t;
  base::changeMark = true;
  histTick(false);
  tracks[0]->name = "renamed";
  base::changeMark = true;
  for (int i = 0; i < 8 && hist.undo.empty(); i++) {
    t += 250;
    ui::fixedNow = t;
    histTick(false);
  }
  ASSERT_FALSE(hist.undo.empty());
  struct Step {
    const char* what;
    std::function<void()> run;
    std::string name;
  } steps[] = {{"undo", [] { undo(); }, "a"}, {"redo", [] { redo(); }, "renamed"}};
  for (auto& k : steps) {
    SCOPED_TRACE(k.what);
    k.run();
    ASSERT_EQ(tracks.size(), 1024u);
    EXPECT_EQ(tracks[0]->name, k.name);
    EXPECT_EQ(loaded.partial, "6 channels");
    EXPECT_EQ(projPath, realPath(f));
  }
  replaceProject("#new");
  EXPECT_EQ(loaded.partial, "");
  EXPECT_TRUE(projPath.empty());
}

TEST_F(HostileTest, ARestoredCopyOfAPartlyOpenedSongIsPartialToo) {
  // The autosave's copy holds what loaded; restored over the original's path, a save would cut
  // the file short unless the copy says what it left out.
  std::string f = tmpDir() + "/h.quorvane";
  writeBytes(f, finish({}, R"({"app":"quorvane","tracks":[)" + repeat(R"({"name":"a"})", 1030) + "]}"));
  loadProject(f);
  ASSERT_TRUE(projRec);
  ASSERT_EQ(loaded.partial, "6 channels");
  auto [kv, p] = projectPack(true);
  kv.push_back({"recoverOf", base::Value(projPath)});
  auto o = base::newObj();
  o->kv = kv;
  struct Case {
    const char* what;
    std::string partial;
    std::string want;
  } cases[] = {{"partly opened", "6 channels", "6 channels"}, {"opened whole", "", ""}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto rec = base::parseJSON(base::toJSON(o)).first.objP();
    if (k.partial.empty()) rec->Del("partialOf");
    const bytes b = finish(*p, base::toJSON(base::Value(rec)));
    clearProject();
    recoverLoad = [b](const std::string&) { return std::optional<bytes>(b); };
    loadProject("#recover=x");
    recoverLoad = nullptr;
    ASSERT_TRUE(projRec);
    EXPECT_EQ(projPath, realPath(f));
    EXPECT_EQ(tracks.size(), 1024u);
    EXPECT_EQ(loaded.partial, k.want);
    // What the copy said is not written into the song's own saves.
    auto [again, q] = projectPack(false);
    for (auto& e : again) EXPECT_NE(e.K, "partialOf");
  }
}

TEST_F(HostileTest, AnAudioClipKeepsItsLengthPastTheArrangementsAndNumbersStayBounded) {
  // An hour of audio at 120 bpm, auto warped: 7,200 quarters with a marker on every beat, longer
  // than the whole arrangement of 6,656. A note clip is held to the arrangement's length.
  struct Case {
    const char* what;
    std::string clip;
    double q;
  } cases[] = {
      {"an hour of audio", R"({"name":"hour","q":7200,"file":"audio/gone.wav"})", 7200},
      {"audio of a huge length", R"({"name":"far","q":1e12,"file":"audio/gone.wav"})", 131072},
      {"audio of a negative length", R"({"name":"neg","q":-5,"file":"audio/gone.wav"})", 0},
      {"notes", R"({"name":"n","q":7200})", 4.0 * 16 * Bars},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    clearProject();
    load(R"({"app":"quorvane","tracks":[{"name":"a","dev":"audio","slots":[)" + k.clip + "]}]}");
    ASSERT_TRUE(projRec);
    ASSERT_TRUE(tracks[0]->slots[0]);
    EXPECT_EQ(tracks[0]->slots[0]->q, k.q);
  }

  // The warped hour through a save, a load and an undo step.
  std::string marks;
  for (int b = 0; b < 7200; b++)
    marks += (b ? "," : "") + std::string("[") + std::to_string(b * 0.5) + "," + std::to_string(b) + "]";
  load(R"({"app":"quorvane","tracks":[{"name":"a","dev":"audio","slots":[{"name":"hour","q":7200,)"
       R"("file":"audio/gone.wav","a":{"in":0,"out":null,"fi":0,"fo":0,"semi":0,"fit":false,"rev":false,"warp":[)" +
       marks + "]}}]}]}");
  ASSERT_TRUE(projRec);
  std::string err;
  bytes again = projectBytes(&err);
  ASSERT_FALSE(again.empty()) << err;
  std::string f = tmpDir() + "/again.quorvane";
  writeBytes(f, again);
  clearProject();
  loadProject(f);
  ASSERT_TRUE(projRec);
  ClipP c = tracks[0]->slots[0];
  ASSERT_TRUE(c && c->a);
  EXPECT_EQ(c->q, 7200);
  ASSERT_EQ(c->a->warp.size(), 7200u);
  EXPECT_EQ(c->a->warp.back().b, 7199);
  ASSERT_TRUE(restore(snapshot()));
  ASSERT_TRUE(tracks[0]->slots[0]);
  EXPECT_EQ(tracks[0]->slots[0]->q, 7200);
}

TEST_F(HostileTest, NotesPastTheCapsAreNeverBuiltWhileTheFileIsRead) {
  // Three clips over the notes a clip may hold, and together over what a song may hold: the
  // song holds what the caps allow, the record the loader keeps none of them (the clips hold
  // them), and the open notice names the rest.
  size_t over = 1000;
  std::string many = "[" + repeat("{}", int(projectCaps.notes + over)) + "]";
  std::string slots = "[" + std::string(R"({"name":"a","q":4,"notes":)") + many + "}," +
                      R"({"name":"b","q":4,"notes":)" + many + "}," + R"({"name":"c","q":4,"notes":)" + many + "}]";
  load(R"({"app":"quorvane","tracks":[{"name":"a","slots":)" + slots + "}]}");
  ASSERT_TRUE(projRec);
  const base::List& s = *(*projRec->Arr("tracks").first)[0].obj()->Arr("slots").first;
  for (auto& c : s) EXPECT_FALSE(c.obj()->Has("notes"));
  size_t held = 0;
  for (auto& c : tracks[0]->slots) held += c ? c->notes.size() : 0;
  EXPECT_EQ(held, projectCaps.allNotes);
  EXPECT_EQ(tracks[0]->slots[0]->notes.size(), projectCaps.notes);
  EXPECT_EQ(loaded.partial, std::to_string(3 * (projectCaps.notes + over) - projectCaps.allNotes) + " notes");
}

TEST_F(HostileTest, AWholeFileLeavesNothingOut) {
  load(R"({"app":"quorvane","tracks":[{"name":"a","slots":[{"name":"c","q":4,"notes":[{"t":0,"d":1,"n":60,"v":1}]}]}]})");
  ASSERT_TRUE(projRec);
  EXPECT_EQ(loaded.partial, "");
}

TEST_F(HostileTest, ASongPastTheCapsIsNotWrittenSinceItWouldNotOpenWhole) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string over;
  } cases[] = {
      {"notes in all",
       [] {
         auto t = addTrack("a");
         for (int k = 0; k < 3; k++) {
           auto c = clipOfLen(4);
           c->notes.assign(projectCaps.allNotes / 3 + 1, note(0, 1));
           t->slots.push_back(c);
         }
       },
       std::to_string(3 * (projectCaps.allNotes / 3 + 1)) + " notes"},
      {"notes in a clip",
       [] {
         auto c = clipOfLen(4);
         c->notes.assign(projectCaps.notes + 1, note(0, 1));
         addTrack("a")->slots = {c};
       },
       std::to_string(projectCaps.notes + 1) + " notes in a clip"},
      {"a long channel name", [] { addTrack(std::string(projectCaps.name + 1, 'x')); },
       "a channel name of " + std::to_string(projectCaps.name + 1) + " bytes"},
      {"channels",
       [] {
         for (size_t i = 0; i <= projectCaps.channels; i++) addTrack("c");
       },
       std::to_string(projectCaps.channels + 1) + " channels"},
      {"rows in use",
       [] {
         auto t = addTrack("a");
         t->slots.resize(projectCaps.rows);
         t->slots.push_back(clipOfLen(4));
       },
       std::to_string(projectCaps.rows + 1) + " rows on a channel"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetSong();
    c.make();
    EXPECT_EQ(songOverCaps(), c.over);
    std::string err;
    EXPECT_TRUE(projectBytes(&err).empty());
    EXPECT_EQ(err, "the project holds " + c.over + ", more than a file can");
  }
  // Empty rows the grid pads a channel with do not count.
  resetSong();
  auto t = addTrack("a");
  t->slots.resize(projectCaps.rows + 40);
  t->slots[0] = clipOfLen(4);
  EXPECT_EQ(songOverCaps(), "");
}

TEST_F(HostileTest, AnEntryInflatesNoFurtherThanTheSizeItStates) {
  // 4 MB of zeros whose headers claim 1 KB: the body stops counting as the entry at 1 KB.
  pack p;
  p.files.push_back({"audio/01-lie.wav", std::make_shared<const bytes>(4 << 20, 0)});
  p.files.push_back({"audio/02-true.wav", wav(100)});
  bytes z = finish(p, R"({"app":"quorvane"})");
  set32(z, 22, 1024);  // the first local header's size
  set32(z, centralAt(z) + 24, 1024);
  auto got = readPack(z);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->entries.count("audio/01-lie.wav"));
  ASSERT_TRUE(got->entries.count("audio/02-true.wav"));
  EXPECT_EQ(*got->entries["audio/02-true.wav"], *wav(100));
}

TEST_F(HostileTest, CentralEntriesSharingOneBodyAreReadAndCountedOnce) {
  // 300 names for one 1 MB body, under a total of 2 MB: read once, every name has it.
  pack p;
  bytes body(1 << 20);
  for (size_t i = 0; i < body.size(); i++) body[i] = uint8_t(i * 7 / 5);
  p.files.push_back({"audio/01-a.wav", std::make_shared<const bytes>(body)});
  bytes z = finish(p, R"({"app":"quorvane"})");
  const size_t cd = centralAt(z);
  const size_t rec = 46 + std::strlen("audio/01-a.wav");
  bytes first(z.begin() + ptrdiff_t(cd), z.begin() + ptrdiff_t(cd + rec));
  bytes rest(z.begin() + ptrdiff_t(cd + rec), z.end() - 22);  // the head's central record
  bytes out(z.begin(), z.begin() + ptrdiff_t(cd));
  const int names = 300;
  for (int i = 0; i < names; i++) {
    bytes r = first;
    std::string n = "audio/" + std::to_string(1000 + i) + "-a.wav";  // as long as the original
    ASSERT_EQ(n.size(), std::strlen("audio/01-a.wav") + 2);
    r.resize(46);
    set16(r, 28, uint32_t(n.size()));
    r.insert(r.end(), n.begin(), n.end());
    out.insert(out.end(), r.begin(), r.end());
  }
  out.insert(out.end(), rest.begin(), rest.end());
  const size_t cdSize = out.size() - cd;
  bytes end(z.end() - 22, z.end());
  set16(end, 8, uint32_t(names + 1));
  set16(end, 10, uint32_t(names + 1));
  set32(end, 12, uint32_t(cdSize));
  out.insert(out.end(), end.begin(), end.end());
  packLimits.total = 2 << 20;
  auto got = readPack(out);
  packLimits = {};
  ASSERT_TRUE(got);
  ASSERT_EQ(got->entries.size(), size_t(names)) << "every name of the body; the record is read, not kept";
  const bytes* shared = got->entries["audio/1000-a.wav"].get();
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, body);
  for (int i = 0; i < names; i++) EXPECT_EQ(got->entries["audio/" + std::to_string(1000 + i) + "-a.wav"].get(), shared);
}

// Archives of a few MB whose entries inflate a thousand times (three of 1 GB in 3 MB took 3 GB):
// what a project may hold beyond its own size is bounded before anything is inflated, and the
// load says what it left out.
TEST_F(HostileTest, ArchivesThatInflateFarPastTheirSizeAreLeftOutWithANotice) {
  const std::string head = R"(z.writestr('project.json', '{"app":"quorvane","tracks":[{"name":"a","dev":"audio",)"
                           R"("slots":[{"name":"k","q":4,"file":"audio/00-big.wav"}]}]}'))";
  // An entry of 320 MB of zeros after one byte of its own, 320 KB deflated.
  const std::string big = "def big(name, first=0):\n"
                          "  with z.open(name, 'w', force_zip64=True) as f:\n"
                          "    f.write(bytes([first]))\n"
                          "    for _ in range(20): f.write(bytes(1 << 24))\n";
  struct Case {
    const char* what;
    std::string py;
  } cases[] = {
      {"three large entries", big + "for i in range(3): big('audio/0%d-big.wav' % i, i)\n"},
      {"one large entry", big + "big('audio/00-big.wav')\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = tmpDir() + "/bomb.quorvane";
    auto [out, rc] = py("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + c.py + head +
                            "\nz.close()\n",
                        f);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_LT(readBytes(f).size(), size_t(8) << 20);
    base::noticeText.clear();
    loadProject(f);
    ASSERT_EQ(tracks.size(), 1u) << "the project opens";
    std::set<const bytes*> held;
    uint64_t bytesHeld = 0;
    for (auto& [n, b] : entries)
      if (b && held.insert(b.get()).second) bytesHeld += b->size();
    EXPECT_LT(bytesHeld, uint64_t(300) << 20);
    advance(3000);
    EXPECT_NE(base::noticeText.find("opened without"), std::string::npos) << base::noticeText;
    EXPECT_NE(base::noticeText.find("media file"), std::string::npos) << base::noticeText;
  }
}

TEST_F(HostileTest, ClipsShareTheEntryBytesRatherThanCopyThem) {
  pack p;
  p.files.push_back({"audio/01-k.wav", wav(4800)});
  load(R"({"app":"quorvane","tracks":[{"name":"a","dev":"audio","slots":[{"name":"k","q":4,"file":"audio/01-k.wav"},)"
       R"({"name":"k2","q":4,"file":"audio/01-k.wav"}]}]})",
       p);
  ASSERT_TRUE(projRec);
  projInit();
  auto& s = tracks[0]->slots;
  ASSERT_TRUE(s[0]->audio);
  EXPECT_EQ(static_cast<const void*>(s[0]->raw.get()), static_cast<const void*>(entries["audio/01-k.wav"].get()));
  EXPECT_EQ(s[1]->raw, s[0]->raw);
}

TEST_F(HostileTest, RunningOutOfMemoryIsReportedAsThatNotAsDamage) {
  addTrack("demo");
  projHooks.plugEnsure = [](const std::string&) { throw std::bad_alloc(); };
  std::string f = load(R"({"app":"quorvane","tracks":[{"name":"a","dev":"tp-1"}]})");
  projHooks.plugEnsure = nullptr;
  EXPECT_FALSE(projRec);
  EXPECT_TRUE(projPath.empty());  // a save must not go over the file that did not open
  EXPECT_TRUE(claimedPath.empty());
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->name, "demo");
  advance(loadNoticeMs);
  EXPECT_EQ(base::noticeText, "not enough memory to open h.quorvane. this is the demo song");
}

// Memory that runs out while packed clips are decoded (two 93-minute FLAC clips in a 2.3 MB
// project; here every allocation of 64 KB or more fails, and two seconds of sound need more) is
// named as that, not as clips that cannot be read. They stay silent with their bytes kept.
TEST_F(HostileTest, ClipsThatMemoryRunsOutForAreNamedAsThat) {
  auto flac = [](size_t frames) {
    bytes out;
    std::vector<float> ch(frames, 0.25f);
    EXPECT_EQ(media::encodeFlac({ch, ch}, 16, 48000, out), "");
    return std::make_shared<const bytes>(std::move(out));
  };
  pack p;
  p.files.push_back({"audio/01-a.flac", flac(96000)});
  p.files.push_back({"audio/02-b.flac", flac(96000)});
  load(R"({"app":"quorvane","tracks":[{"name":"a","dev":"audio","slots":[)"
       R"({"name":"a","q":4,"file":"audio/01-a.flac"},{"name":"b","q":4,"file":"audio/02-b.flac"}]}]})",
       p);
  ASSERT_TRUE(projRec);
  qvtest::allocFailFrom = size_t(64) << 10;
  projInit();
  qvtest::allocFailFrom = 0;
  auto& s = tracks[0]->slots;
  for (size_t i : {0u, 1u}) {
    EXPECT_FALSE(s[i]->audio) << i;
    EXPECT_TRUE(s[i]->raw) << i;
  }
  advance(audioNoticeMs);
  EXPECT_EQ(base::noticeText, "not enough memory for 2 audio clips. they stay silent, and a save keeps their files");
}

TEST_F(HostileTest, AClaimThatCannotBeWrittenIsNoClaimHeldElsewhere) {
  // The data folder's "open" is a file, so no claim file can be made there: as on a read-only
  // or full data folder, the project opens unclaimed and the notice says why.
  std::filesystem::remove_all(base::dataDir() + "/open");
  std::filesystem::create_directories(base::dataDir());
  writeFile(base::dataDir() + "/open", "not a folder");
  addTrack("demo");
  std::string f = load(R"({"app":"quorvane","name":"mine","tracks":[{"name":"a"}]})");
  ASSERT_TRUE(projRec);
  EXPECT_EQ(projPath, realPath(f));
  EXPECT_TRUE(claimedPath.empty());
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->name, "a");
  advance(loadNoticeMs + 1);
  EXPECT_EQ(base::noticeText, "the data folder " + base::dataDir() +
                                  " cannot be written. another quorvane window could open this project too");
  std::filesystem::remove(base::dataDir() + "/open");
}

TEST_F(HostileTest, AFullDataFolderLeavesNoEmptyClaimAndOpensTheProject) {
  // A real full disk: a tmpfs of a few pages mounted over the data folder in a mount namespace of
  // a child process, filled to the last byte. Writing the claim fails with ENOSPC after its file
  // was made: the claim is not held elsewhere, and no empty claim file is left to be read later.
  std::string f = load(R"({"app":"quorvane","name":"mine","tracks":[{"name":"a"}]})");
  ASSERT_TRUE(projRec);
  releaseClaim();
  const std::string dir = base::dataDir();
  std::filesystem::create_directories(dir);
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFd[0]);
    auto say = [&](const std::string& s) {
      (void)!::write(pipeFd[1], s.data(), s.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) say(std::string("skip: no mount namespace: ") + std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("skip: mounts stay shared");
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0)
      say(std::string("skip: no tmpfs: ") + std::strerror(errno));
    ::mkdir((dir + "/open").c_str(), 0755);
    int fill = ::open((dir + "/fill").c_str(), O_WRONLY | O_CREAT, 0644);
    char page[4096] = {};
    while (fill >= 0 && ::write(fill, page, sizeof page) > 0) {
    }
    while (fill >= 0 && ::write(fill, page, 1) > 0) {
    }
    if (fill >= 0) ::close(fill);
    std::string out;
    claimResult r = claimTry(f);
    out += r == claimResult::unwritable ? "unwritable" : r == claimResult::held ? "held" : "won";
    struct stat st;
    out += ::stat(claimFile(f).c_str(), &st) == 0 ? " left " + std::to_string(st.st_size) + " bytes" : " none left";
    out += heldElsewhere(f) ? " held elsewhere" : " free";
    clearProject();
    loadProject(f);
    out += projRec && projPath == realPath(f) && claimedPath.empty() ? ", opened" : ", not opened";
    say(out);
  }
  ::close(pipeFd[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (got.rfind("skip:", 0) == 0) GTEST_SKIP() << got;
  EXPECT_EQ(got, "unwritable none left free, opened");
}

TEST_F(HostileTest, OpeningSweepsOnlyOurDeadTempFiles) {
  std::string d = tmpDir();
  auto old = [](const std::string& path) {
    struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
    ::lutimes(path.c_str(), tv);
  };
  // Left by a writer killed during a save: old, of our pattern, no lock.
  const std::string dead = d + "/.quorvane-aB3xY9.tmp";
  // Held by a writer still at work (its lock), or only just made.
  const std::string live = d + "/.quorvane-live01.tmp", fresh = d + "/.quorvane-fresh1.tmp";
  // Not ours by name, or not a plain file.
  const std::string others[] = {d + "/.quorvane-ab.tmp", d + "/quorvane-abcdef.tmp", d + "/.quorvane-abc!ef.tmp",
                                d + "/.other-abcdef.tmp", d + "/notes.tmp"};
  const std::string link = d + "/.quorvane-linkto.tmp", target = d + "/kept.wav";
  for (auto& f : {dead, live, fresh, target}) writeFile(f, "x");
  for (auto& f : others) writeFile(f, "x");
  std::filesystem::create_symlink(target, link);
  std::filesystem::create_directories(d + "/.quorvane-folder.tmp");
  for (auto& f : {dead, live, target, link}) old(f);
  for (auto& f : others) old(f);
  int hold = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(hold, 0);
  ASSERT_EQ(flock(hold, LOCK_EX), 0);

  pack p;
  std::string f = d + "/song.quorvane";
  writeBytes(f, finish(p, R"({"app":"quorvane","tracks":[]})"));
  old(f);
  loadProject(f);
  ::close(hold);
  ASSERT_TRUE(projRec);
  EXPECT_FALSE(std::filesystem::exists(dead));
  for (auto& k : {live, fresh, target, f}) EXPECT_TRUE(std::filesystem::exists(k)) << k;
  for (auto& k : others) EXPECT_TRUE(std::filesystem::exists(k)) << k;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_directory(d + "/.quorvane-folder.tmp"));
}

TEST_F(HostileTest, TheSafeWriterLeavesNoTempFileAndNamesItsOwnAsSweepable) {
  EXPECT_TRUE(base::staleTempName(".quorvane-Ab09zZ.tmp"));
  for (const char* n : {".quorvane-Ab09z.tmp", ".quorvane-Ab09zZ1.tmp", ".quorvane-Ab09z/.tmp", "x.quorvane-Ab09zZ.tmp",
                        ".quorvane-Ab09zZ.TMP", "song.quorvane"})
    EXPECT_FALSE(base::staleTempName(n)) << n;
  std::string d = tmpDir();
  ASSERT_EQ(base::writeFileSafe(d + "/a.quorvane", "bytes"), "");
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(d)) n += e.path().filename() != "a.quorvane";
  EXPECT_EQ(n, 0);
}

}  // namespace
