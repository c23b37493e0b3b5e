// The browser's model: listing a generated folder tree, sections, search over the index walked
// in the background (with a file system that can be slowed, denied or made huge), rescans, the
// stored state read back by Python's json, and the folder dialog's answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/home.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/settings.h"
#include "base/store.h"
#include "browse/browse.h"
#include "devices/devices.h"
#include "shell/drain.h"
#include "screens/screens.h"
#include "song/project.h"

namespace fs = std::filesystem;
using browse::bs;

namespace {

const std::vector<std::string> exts = {".wav", ".WAVE", ".aif", ".AIFF", ".aifc", ".Flac", ".ogg", ".oga", ".OPUS", ".mp3"};

void touch(const fs::path& p) { std::ofstream(p).put('x'); }

struct Tree : ::testing::Test {
  static inline std::string root;
  static inline size_t audioCount = 0;
  // Static: a walk the test has dropped may still be reading through them after it ended.
  static inline std::function<std::pair<std::vector<browse::fsEntry>, bool>(const std::string&)> real;
  static inline std::set<std::string> denied;

  // 10,000 audio files in nested folders of every listed extension in mixed case, beside hidden
  // folders, other files, links, a dangling link and UTF-8 names.
  static void SetUpTestSuite() {
    tempHome();
    root = (fs::path(tempHome()) / "samples").string();
    fs::create_directories(root);
    for (int d = 0; d < 20; d++) {
      fs::path dir = fs::path(root) / ("Kit " + std::to_string(d)) / (d % 2 ? "deep" : "Deeper");
      fs::create_directories(dir);
      for (int f = 0; f < 500; f++) touch(dir / ("hit" + std::to_string(f) + exts[size_t(f) % exts.size()]));
    }
    audioCount = 10000;
    fs::create_directories(fs::path(root) / ".hidden");
    touch(fs::path(root) / ".hidden" / "secret.wav");
    touch(fs::path(root) / ".dot.wav");
    touch(fs::path(root) / "notes.txt");
    touch(fs::path(root) / "Zeta.wav");
    touch(fs::path(root) / "alpha.MP3");
    touch(fs::path(root) / "Ünïcode kick.wav");
    fs::create_symlink(fs::path(root) / "Zeta.wav", fs::path(root) / "link.wav");
    fs::create_symlink(fs::path(root) / "gone.wav", fs::path(root) / "dangling.wav");
    fs::create_directories(fs::path(root) / "locked");
    touch(fs::path(root) / "locked" / "in.wav");
    audioCount += 5;  // Zeta, alpha, unicode, the link, locked/in
  }

  void SetUp() override {
    bs = browse::bState{};
    if (!real) real = bs.fsList;
    bs.fsList = [](const std::string& p) -> std::pair<std::vector<browse::fsEntry>, bool> {
      if (denied.count(p)) return {{}, false};
      return real(p);
    };
    base::settings = base::newObj();
    auto l = base::newList();
    l->push_back(base::Value(root));
    base::settings->Set("sampleDirs", base::Value(l));
  }
  void TearDown() override {
    // Walks still running finish into jobs that find their generation gone.
    drainUntil([] {
      for (auto& [k, b] : bs.idxBusy)
        if (b) return false;
      return true;
    });
    bs = browse::bState{};
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& r : bs.rows) out.push_back(std::string(size_t(r.depth) * 2, ' ') + r.n->name);
    return out;
  }
  browse::bNodeP rootNode() { return bs.dirs[root]; }
  void listOpen(const std::string& key) {
    bs.open.insert(key);
    browse::bFlatten();
    ASSERT_TRUE(drainUntil([&] {
      for (auto& [p, n] : bs.dirs)
        if (n->busy) return false;
      return true;
    }));
    browse::bFlatten();
  }
  void search(const std::string& q) {
    bs.query = q;
    browse::bFlatten();
    ASSERT_TRUE(drainUntil([] { return !bs.idxBusy[root]; }));
    browse::bFlatten();
  }
};

TEST_F(Tree, AFolderListsItsFoldersThenItsAudioFilesByLowerCaseName) {
  denied.insert(root + "/locked");
  browse::bRefresh();
  ASSERT_TRUE(rootNode());
  EXPECT_TRUE(rootNode()->root);
  EXPECT_EQ(rootNode()->name, "samples");
  listOpen("d:" + root);
  auto n = names();
  auto at = std::find(n.begin(), n.end(), "  samples");
  ASSERT_NE(at, n.end());
  std::vector<std::string> kids(at + 1, at + 1 + 27);
  std::vector<std::string> want = {"    Kit 0", "    Kit 1", "    Kit 10", "    Kit 11"};
  EXPECT_EQ(std::vector<std::string>(kids.begin(), kids.begin() + 4), want);
  // Folders first (20 kits and "locked"), then the audio files; hidden, other and dangling ones go.
  EXPECT_EQ(kids[20], "    locked");
  EXPECT_EQ(std::vector<std::string>(kids.begin() + 21, kids.begin() + 25),
            (std::vector<std::string>{"    alpha.MP3", "    link.wav", "    Zeta.wav", "    Ünïcode kick.wav"}));
  for (auto& s : n) {
    EXPECT_EQ(s.find("secret"), std::string::npos);
    EXPECT_EQ(s.find("notes.txt"), std::string::npos);
    EXPECT_EQ(s.find("dangling"), std::string::npos);
    EXPECT_EQ(s.find(".dot"), std::string::npos);
  }
  // A folder that cannot be read says so and shows "empty" when open.
  listOpen("d:" + root + "/locked");
  auto locked = bs.dirs[root + "/locked"];
  EXPECT_EQ(locked->hint, "can't read");
  EXPECT_TRUE(locked->loaded);
  n = names();
  auto l = std::find(n.begin(), n.end(), "    locked");
  ASSERT_NE(l, n.end());
  EXPECT_EQ(*(l + 1), "      empty");
  denied.clear();  // no walk reads it yet: this test walks nothing
}

TEST_F(Tree, FolderNodesOutliveRefreshesAndRescans) {
  browse::bRefresh();
  listOpen("d:" + root);
  auto kit = bs.dirs[root + "/Kit 3"];
  ASSERT_TRUE(kit);
  listOpen("d:" + root + "/Kit 3");
  ASSERT_TRUE(kit->loaded);
  browse::bRefresh();
  EXPECT_EQ(bs.dirs[root + "/Kit 3"], kit);
  EXPECT_TRUE(kit->loaded) << "a refresh keeps what was listed";
  browse::bRescan(root);
  EXPECT_FALSE(kit->loaded);
  EXPECT_FALSE(rootNode()->loaded);
  listOpen("d:" + root);
  auto& kids = rootNode()->kids;
  EXPECT_NE(std::find(kids.begin(), kids.end(), kit), kids.end()) << "the listing again reuses the known folder";
  // The open sub-folder lists again.
  EXPECT_TRUE(drainUntil([&] {
    browse::bFlatten();
    return kit->loaded;
  }));
  EXPECT_EQ(kit->kids.size(), 1u);
}

TEST_F(Tree, SamplesAloneWithNoFoldersShowEmptyAndTheSectionsFollowTheHiddenList) {
  base::settings->Del("sampleDirs");
  browse::bRefresh();
  browse::bFlatten();
  ASSERT_GE(bs.rows.size(), 2u);
  EXPECT_EQ(bs.rows[0].n->key, "s:samples");
  EXPECT_EQ(bs.rows[1].n, browse::emptyNode);
  auto hide = base::newList();
  hide->push_back(base::Value("samples"));
  hide->push_back(base::Value(3.0));
  hide->push_back(base::Value("projects"));
  base::settings->Set("browseHide", base::Value(hide));
  EXPECT_EQ(browse::bShown(), (std::vector<std::string>{"instruments", "effects", "plugins"}));
  browse::bFlatten();
  for (auto& r : bs.rows) EXPECT_NE(r.n->key, "s:samples");
}

TEST_F(Tree, RecentProjectsLoseTheProjectExtensionOnlyInItsOwnCase) {
  // The recent list keeps only files that exist.
  std::string h = tempHome();
  fs::create_directories(h + "/music/songs");
  fs::create_directories(h + "/x");
  for (auto p : {"/music/LOUD.QUORVANE", "/music/songs/My Song.quorvane", "/x/.quorvane"}) touch(h + p);
  song::addRecent(h + "/music/LOUD.QUORVANE");
  song::addRecent(h + "/music/songs/My Song.quorvane");
  song::addRecent(h + "/x/.quorvane");
  browse::bRefresh();
  auto& p = bs.roots[3]->kids;
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p[0]->name, ".quorvane");
  EXPECT_EQ(p[1]->name, "My Song");
  EXPECT_EQ(p[1]->hint, "songs");
  EXPECT_EQ(p[1]->key, "j:" + h + "/music/songs/My Song.quorvane");
  EXPECT_EQ(p[2]->name, "LOUD.QUORVANE");
}

TEST_F(Tree, SearchFindsEveryWordAndPutsDevicesFirst) {
  browse::bRefresh();
  // A device section of our own: "kick drum" with a patch named "punchy" and one named "808".
  auto dev = browse::bDev("zz-1", "kick drum");
  auto patch = std::make_shared<browse::bNode>();
  patch->kind = "patch";
  patch->name = patch->low = "punchy";
  patch->code = "zz-1";
  patch->key = "p:zz-1:0";
  dev->kids.push_back(patch);
  bs.roots[1]->kids.push_back(dev);
  search("KIT hit1 .wav");
  ASSERT_FALSE(bs.rows.empty());
  for (auto& r : bs.rows) {
    EXPECT_EQ(r.depth, 0);
    if (r.n->kind != "file") continue;
    EXPECT_NE(r.n->low.find("hit1"), std::string::npos);
  }
  // Every word in any order: "hit1" and ".wav" in the name; "kit" matches no file name.
  EXPECT_EQ(bs.rows.size(), 1u);
  EXPECT_EQ(bs.rows[0].n->name, "nothing found");
  search("hit12 wav");
  ASSERT_FALSE(bs.rows.empty());
  for (auto& r : bs.rows) EXPECT_NE(r.n->low.find("hit12"), std::string::npos);
  EXPECT_TRUE(bs.rows[0].n->hint == "deep" || bs.rows[0].n->hint == "Deeper") << "the folder holding the file";
  // A device by its code, a patch by its name only.
  search("zz-1");
  ASSERT_EQ(bs.rows.size(), 1u);
  EXPECT_EQ(bs.rows[0].n, dev);
  search("punchy");
  ASSERT_EQ(bs.rows.size(), 1u);
  EXPECT_EQ(bs.rows[0].n, patch);
  // Files stop at 2000 rows; devices still come first.
  search("hit");
  EXPECT_EQ(bs.rows.size(), 2000u);
  search("i");
  EXPECT_EQ(bs.rows.size(), 2000u);
  bool files = false;
  for (auto& r : bs.rows) {
    if (r.n->kind == "file") files = true;
    else EXPECT_FALSE(files) << r.n->name << " after the files";
  }
  EXPECT_NE(std::find_if(bs.rows.begin(), bs.rows.end(), [&](const browse::bRow& r) { return r.n == dev; }), bs.rows.end());
  EXPECT_EQ(bs.index[root].size(), audioCount) << "hidden folders and other files stay out";
  // Spaces only hold no word: the tree, and nothing can be opened meanwhile.
  bs.query = "   ";
  browse::bFlatten();
  EXPECT_EQ(bs.rows[0].n->key, "s:samples");
  browse::bToggle(bs.roots[2], true);
  EXPECT_FALSE(bs.open.count("s:effects"));
}

TEST_F(Tree, AWalkStillRunningEndsTheResultsWithScanningAndARescanDropsIt) {
  // Shared with the walk, which may outlive the test body.
  static std::atomic<bool> hold;
  static std::atomic<int> inside;
  hold = true;
  inside = 0;
  auto slow = bs.fsList;
  bs.fsList = [slow](const std::string& p) {
    if (p.find("Kit 5") != std::string::npos) {
      inside++;
      while (hold) std::this_thread::yield();
    }
    return slow(p);
  };
  browse::bRefresh();
  bs.query = "hit";
  browse::bFlatten();
  ASSERT_TRUE(drainUntil([&] { return inside > 0; }));
  browse::bFlatten();
  EXPECT_EQ(bs.rows.back().n, browse::scanningNode) << "the main thread never waits for the walk";
  uint64_t gen = bs.idxGen[root];
  browse::bRescan(root + "/Kit 2");
  EXPECT_FALSE(bs.index.count(root)) << "a rescan under a root drops the root's index";
  EXPECT_GT(bs.idxGen[root], gen);
  hold = false;
  base::drainMain();
  EXPECT_FALSE(bs.index.count(root));
  // The stale walk's batches are dropped however late they come; the next search walks again.
  bs.fsList = slow;
  search("hit");
  EXPECT_EQ(bs.index[root].size(), audioCount);
}

TEST_F(Tree, BatchesComeEvery4000FilesOrEvery300Milliseconds) {
  browse::bRefresh();
  bs.walkNow = [] { return 5.0; };  // the clock stands still
  bs.batches = 0;
  search("hit");
  EXPECT_EQ(bs.batches, audioCount / 4000 + 1);
  // A clock that moves 1 ms at each look: a batch every 301 files.
  browse::bRescan(root);
  static std::atomic<double> t;
  t = 0;
  bs.walkNow = [] { return t = t + 1; };
  bs.batches = 0;
  search("hit");
  EXPECT_GE(bs.batches, audioCount / 302);
  EXPECT_LE(bs.batches, audioCount / 300 + 2);
  EXPECT_EQ(bs.index[root].size(), audioCount);
}

TEST_F(Tree, AWalkStopsAt200000FilesAndALinkCycleEnds) {
  // A file system of one huge folder and a folder linked to its own parent.
  bs.fsList = [](const std::string& p) -> std::pair<std::vector<browse::fsEntry>, bool> {
    std::vector<browse::fsEntry> v;
    if (p == "/big") {
      for (int i = 0; i < 250000; i++) v.push_back({"s" + std::to_string(i) + ".wav", false, true, 1, uint64_t(10 + i)});
      v.push_back({"loop", true, false, 1, 2});
    } else if (p.find("/loop") != std::string::npos) {
      v.push_back({"again", true, false, 1, 2});  // the same folder as "loop"
      v.push_back({"x.wav", false, true, 1, 3});
    }
    return {v, true};
  };
  base::settings->Set("sampleDirs", base::Value([] {
    auto l = base::newList();
    l->push_back(base::Value("/big"));
    return l;
  }()));
  browse::bRefresh();
  bs.query = "s1";
  browse::bFlatten();
  ASSERT_TRUE(drainUntil([] { return !bs.idxBusy["/big"]; }));
  EXPECT_EQ(bs.index["/big"].size(), 200000u);

  bs.fsList = [](const std::string& p) -> std::pair<std::vector<browse::fsEntry>, bool> {
    std::vector<browse::fsEntry> v;
    v.push_back({"loop", true, false, 1, 2});  // every folder holds a link back to the same one
    v.push_back({"x.wav", false, true, 1, 3});
    (void)p;
    return {v, true};
  };
  browse::bRescan("/big");
  browse::bFlatten();
  ASSERT_TRUE(drainUntil([] { return !bs.idxBusy["/big"]; }));
  EXPECT_EQ(bs.index["/big"].size(), 2u) << "the root's file and the one inside the linked folder";
}

TEST_F(Tree, HiddenSamplesStartNoWalk) {
  auto hide = base::newList();
  hide->push_back(base::Value("samples"));
  base::settings->Set("browseHide", base::Value(hide));
  browse::bRefresh();
  bs.query = "hit";
  browse::bFlatten();
  EXPECT_TRUE(bs.index.empty());
  EXPECT_TRUE(bs.idxBusy.empty());
}

TEST_F(Tree, TheStateIsStoredAsJsonAndReadBackKeyByKey) {
  bs.on = true;
  bs.w = 333;
  bs.open = {"s:samples", "d:/b", "d:/a", "c:ZZ"};
  bs.sel = "f:/a/kick.wav";
  browse::bSaveState();
  std::string file = base::dataDir() + "/browser.json";
  std::string cmd = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                    "print(list(d.keys()), d['on'], d['w'], d['open'], d['sel'])\" '" + file + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int rc = pclose(p);
  if (rc != 0) GTEST_SKIP() << "python3 is missing";
  EXPECT_EQ(std::string(buf, n),
            "['on', 'w', 'open', 'sel'] True 333 ['c:ZZ', 'd:/a', 'd:/b', 's:samples'] f:/a/kick.wav\n");

  struct loadCase {
    const char* text;
    bool on;
    double w;
    std::set<std::string> open;
    std::string sel;
  } table[] = {
      {R"({"on":true,"w":500,"open":["x"],"sel":"k"})", true, 480, {"x"}, "k"},
      {R"({"on":1,"w":150})", true, 200, {"s:samples"}, ""},
      {R"({"on":"yes","w":"wide","open":"x","sel":5})", true, 280, {"s:samples"}, ""},
      {R"({"on":0,"w":300,"open":[1,"a",null]})", false, 300, {"a"}, ""},
      {R"({"on":[],"open":[]})", true, 280, {}, ""},
      {R"({"on":null})", false, 280, {"s:samples"}, ""},
      {R"({"on":"","w":1e999})", false, 280, {"s:samples"}, ""},
      {"{not json", false, 280, {"s:samples"}, ""},
      {"[true]", false, 280, {"s:samples"}, ""},
  };
  for (auto& c : table) {
    base::storeSet("browser", c.text);
    browse::bLoadState();
    EXPECT_EQ(bs.on, c.on) << c.text;
    EXPECT_EQ(bs.w, c.w) << c.text;
    EXPECT_EQ(bs.open, c.open) << c.text;
    EXPECT_EQ(bs.sel, c.sel) << c.text;
  }
  base::storeDel("browser");
  browse::bLoadState();
  EXPECT_FALSE(bs.on);
  // 100,000 open keys load in bounded time and come back whole.
  std::string big = R"({"on":true,"open":[)";
  for (int i = 0; i < 100000; i++) big += (i ? ",\"d:/" : "\"d:/") + std::to_string(i) + "\"";
  big += "]}";
  base::storeSet("browser", big);
  browse::bLoadState();
  EXPECT_EQ(bs.open.size(), 100000u);
}

TEST_F(Tree, SampleFolderListsKeepOneOfEachPath) {
  auto s = base::newObj();
  s->Set("theme", base::Value("dark"));
  browse::bDirAdd(*s, "/a");
  browse::bDirAdd(*s, "/A");
  browse::bDirAdd(*s, "/a");
  EXPECT_EQ(browse::bDirsOf(*s), (std::vector<std::string>{"/a", "/A"}));
  EXPECT_EQ(s->kv.back().K, "sampleDirs");
  browse::bDirDrop(*s, "/a");
  EXPECT_EQ(browse::bDirsOf(*s), (std::vector<std::string>{"/A"}));
  EXPECT_EQ(s->kv.size(), 2u) << "replaced in place";
  auto l = base::newList();
  l->push_back(base::Value(2.0));
  l->push_back(base::Value(""));
  l->push_back(base::Value("/x"));
  s->Set("sampleDirs", base::Value(l));
  EXPECT_EQ(browse::bDirsOf(*s), (std::vector<std::string>{"/x"}));
}

// A folder picked from the browser while the settings dialog is open reaches the dialog's working
// copy as well, so saving the dialog keeps it.
TEST_F(Tree, AFolderAddedWhileTheSettingsAreOpenSurvivesTheirSave) {
  screens::draftSET = base::cloneObj(base::settings);
  screens::modalKind = "settings";
  browse::bAddDir("/picked/while/open");
  auto inDraft = browse::bDirsOf(*screens::draftSET);
  screens::modalKind.clear();
  screens::draftSET = nullptr;
  EXPECT_NE(std::find(inDraft.begin(), inDraft.end(), "/picked/while/open"), inDraft.end());
  browse::bDirDrop(*base::settings, "/picked/while/open");
}

TEST(FolderDialog, TheAnswerLosesTrailingSlashesButTheRootStays) {
  struct c {
    const char* out;
    const char* want;
  } table[] = {{"/home/me/Music/\n", "/home/me/Music"}, {"/\n", "/"}, {"  /data//  \n", "/data"},
               {"", ""}, {"\n", ""}, {"//", "/"}, {"a", "a"}, {"/a b/c", "/a b/c"}};
  for (auto& t : table) EXPECT_EQ(base::folderAnswer(t.out), t.want) << t.out;
}

}  // namespace
