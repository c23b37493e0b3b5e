// The project claim between processes, the recent list, clearing a project, the file association.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/settings.h"
#include "base/store.h"
#include "projfix.h"
#include "song/transport.h"

using namespace song;
using namespace qvtest;

namespace {

// Tests that a project is open in one process at a time, with forked children as the rivals, then
// the recent list, the file base name, clearing and the desktop association. A claim is a file
// under the data directory whose name comes from the project's real path and whose text is the
// holder's process id. heldElsewhere weighs that id: the process must be alive, be another than
// this one and have started before the file was written. claimedPath is the process's own memory
// of its claim, so children clear it after the fork. loadProject shows through projRec whether it
// got the project.
struct ClaimTest : ProjTest {};

// A child process that claims the path and then waits until killed.
pid_t holder(const std::string& path) {
  int p[2];
  // The pipe makes the parent wait until the child has tried its claim; without it the test could
  // look for the claim file before it exists.
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // The fork copied the parent's memory of its own claim, which is not the child's.
    claimedPath.clear();
    char ok = claimProject(path) ? 'y' : 'n';
    if (write(p[1], &ok, 1) != 1) _exit(1);
    // pause returns after a handled signal, so it is looped; the child must never run on into its
    // copy of the test runner.
    for (;;) pause();
  }
  // While the parent kept its own write end open, a child that died without writing would leave
  // the read below waiting for ever.
  close(p[1]);
  char c = 0;
  if (read(p[0], &c, 1) != 1 || c != 'y') {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  close(p[0]);
  return pid;
}

TEST_F(ClaimTest, AnotherLiveProcessHoldsTheProjectUntilItIsKilled) {
  std::string d = tmpDir();
  std::string p = d + "/song.quorvane";
  addTrack("demo");
  writeBytes(p, finish(pack{}, R"({"app":"quorvane","name":"x"})"));
  pid_t a = holder(p);
  ASSERT_GT(a, 0);
  std::string file = claimFile(p);
  std::string rp = realPath(p);
  // The file name is the SHA-1 of the real path in 40 hex digits. printf adds no newline, which
  // would give another sum.
  EXPECT_EQ(file.substr(file.rfind('/') + 1),
            run("printf %s '" + rp + "' | sha1sum | cut -c1-40").first.substr(0, 40));
  EXPECT_EQ(file.substr(0, file.rfind('/')), base::dataDir() + "/open");
  EXPECT_EQ(readFile(file), std::to_string(a));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(heldElsewhere(p));
  // Through a symbolic link it is the same claim.
  std::string link = d + "/link.quorvane";
  // The claim is named after the resolved path, so both names lead to one file.
  ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
  EXPECT_TRUE(heldElsewhere(link));
  loadProject(p);
  EXPECT_FALSE(projRec);
  // The refusal is told after a delay on the test's clock, so the notice is read once that time
  // has been moved on.
  advance(loadNoticeMs);
  EXPECT_EQ(base::noticeText, "could not open song.quorvane: it is open in another quorvane window. this is the demo song");
  EXPECT_FALSE(claimProject(p));
  kill(a, SIGKILL);
  // Killed but not yet collected by its parent: it holds nothing any more.
  for (int i = 0; i < 200 && heldElsewhere(p); i++) usleep(10000);
  // The loop above polls for up to about two seconds, as the kill takes effect a little later. The
  // child is still a zombie here, which a plain signal test would report as alive.
  EXPECT_FALSE(heldElsewhere(p));
  waitpid(a, nullptr, 0);
  loadProject(p);
  ASSERT_TRUE(projRec);
  // Loading took over the dead holder's claim file and wrote this process's id into it.
  EXPECT_EQ(readFile(file), std::to_string(getpid()));
  EXPECT_EQ(projPath, rp);
  // Releasing deletes only a claim that still names this process.
  releaseClaim();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ClaimTest, ClaimsThatNameNobodyAreFree) {
  std::string p = tmpDir() + "/free.quorvane";
  writeFile(p, "x");
  std::filesystem::create_directories(base::dataDir() + "/open");
  // A child that has exited and been waited for yields a well-formed id whose process is gone.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  // Text that is no number, a finished process, nothing, a negative number and our own id all
  // leave the project free. Process 1 counts as a holder, and the newline after its number does
  // not matter.
  for (std::string content : {std::string("abc"), std::to_string(dead), std::string(""), std::string("-5"),
                              std::to_string(getpid()), std::string("1\n")}) {
    writeFile(claimFile(p), content);
    bool held = content == "1\n";  // init runs, and started before any claim
    EXPECT_EQ(heldElsewhere(p), held) << content;
  }
  // A process that started after the claim was written is not the one that wrote it.
  writeFile(claimFile(p), std::to_string(getpid() == 1 ? 2 : 1));
  // Sets the file's times to 1000 seconds after the epoch, long before any process now running was
  // started, so the id in it must have been used again since.
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, claimFile(p).c_str(), old, 0);
  EXPECT_FALSE(heldElsewhere(p));
}

TEST_F(ClaimTest, OfTwoProcessesOpeningAtOnceOneWins) {
  std::string p = tmpDir() + "/race.quorvane";
  writeBytes(p, finish(pack{}, R"({"app":"quorvane","name":"race"})"));
  for (int round = 0; round < 50; round++) {
    // Each round begins without a claim file; the last winner's would otherwise still be there,
    // naming a dead process.
    std::filesystem::remove(claimFile(p));
    // go is the starting gate, res carries one letter from each child, and hold keeps both
    // children alive until both letters are read.
    int go[2], res[2], hold[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(res), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t kids[2];
    for (auto& k : kids) {
      k = fork();
      if (k == 0) {
        // A child that kept its own copy of go's write end would never see the end of file it
        // waits for; the same holds for hold.
        close(go[1]);
        close(res[0]);
        close(hold[1]);
        claimedPath.clear();
        char c;
        // Nothing is ever written to go: the read returns 0 when the last write end closes, so
        // just a negative result is an error.
        if (read(go[0], &c, 1) < 0) _exit(1);
        loadProject(p);
        char r = projRec ? 'w' : 'l';
        if (write(res[1], &r, 1) != 1) _exit(1);
        // The winner has to stay alive until the other has tried. If it left early, its claim
        // would name a dead process and the second child could win too.
        if (read(hold[0], &c, 1) < 0) _exit(1);
        _exit(0);
      }
    }
    close(go[0]);
    close(res[1]);
    close(hold[0]);
    close(go[1]);  // both start at once
    int wins = 0;
    for (int i = 0; i < 2; i++) {
      char r = 0;
      ASSERT_EQ(read(res[0], &r, 1), 1);
      wins += r == 'w';
    }
    close(hold[1]);
    close(res[0]);
    for (auto k : kids) waitpid(k, nullptr, 0);
    // No winner would mean that each gave way to the other, two that both opened the project.
    ASSERT_EQ(wins, 1) << "round " << round;
  }
  // Of the two, only one claims: the winner also holds the file when both have tried.
  std::filesystem::remove(claimFile(p));
  EXPECT_TRUE(claimProject(p));
  // With the memory gone, claimProject has to go by the file, which names this process.
  claimedPath.clear();
  EXPECT_TRUE(claimProject(p));  // our own claim is ours to take again
}

TEST_F(ClaimTest, NineOpenedProjectsLeaveEightNewestFirst) {
  base::storeDel("recent");
  std::string d = tmpDir();
  std::vector<std::string> files;
  for (int i = 0; i < 9; i++) {
    files.push_back(d + "/p" + std::to_string(i) + ".quorvane");
    // The files must exist, because the list leaves out those that are gone.
    writeFile(files.back(), "x");
    addRecent(files.back());
  }
  auto r = recentFiles();
  ASSERT_EQ(r.size(), 8u);
  // Newest first: r[0] is files[8] and r[7] is files[1], so files[0] has fallen off the end.
  for (int i = 0; i < 8; i++) EXPECT_EQ(r[size_t(i)], files[size_t(8 - i)]);
  // Adding a listed file again moves it to the front and makes no second entry.
  addRecent(files[4]);
  r = recentFiles();
  EXPECT_EQ(r[0], files[4]);
  EXPECT_EQ(std::count(r.begin(), r.end(), files[4]), 1);
  // Gone files drop out of the list.
  std::filesystem::remove(files[8]);
  r = recentFiles();
  EXPECT_EQ(std::count(r.begin(), r.end(), files[8]), 0);
  std::string bare = d + "/.quorvane", other = d + "/notes.txt";
  writeFile(bare, "x");
  writeFile(other, "x");
  addRecent(other);
  addRecent(bare);
  auto rows = recentRows();
  // The bare file was added last, so it is row 0. Its label is empty because the project extension
  // is cut off; another extension, as in row 1, stays.
  EXPECT_EQ(rows[0].first, "");
  EXPECT_EQ(rows[1].first, "notes.txt");
  base::storeDel("recent");
  rows = recentRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "no recent projects");
  EXPECT_EQ(rows[0].second, "");
}

TEST_F(ClaimTest, FileBaseOfTheProjectName) {
  // Outer spaces go and a run of inner ones becomes one dash. Slashes, colons and bytes outside
  // ASCII are dropped, while underscores and dashes stay. A name with nothing left becomes
  // "project".
  struct Case {
    const char* name;
    const char* base;
  } cases[] = {{"  my   song ", "my-song"}, {"a/b:c", "abc"}, {"caf\xc3\xa9 du soir", "caf-du-soir"},
               {"\xc3\xa9\xc3\xa9", "project"}, {"", "project"}, {"x_y-z 2", "x_y-z-2"}};
  for (auto& c : cases) {
    projectName = c.name;
    EXPECT_EQ(fileBase(), c.base) << c.name;
  }
}

TEST_F(ClaimTest, ClearingResetsTheProject) {
  // What follows gives the state values unlike its defaults, so that a reset left out of
  // clearProject shows up below.
  auto t = addTrack("a", "tr-1");
  buildTrack(*t);
  projRec = base::newObj();
  projPath = "/x.quorvane";
  entries["a"] = std::make_shared<const bytes>();
  audStore["a1"] = {};
  loadedVer = {3, 0, 0};
  gridRows = 40;
  loopA = 5;
  loopB = 6;
  swing = 0.5;
  launchQ = "4b";
  base::setMaster(0.2);
  selTrack = 3;
  posText = "9.1.1";
  bool cleared = false;
  projHooks.cleared = [&] { cleared = true; };
  base::changeMark = false;
  clearProject();
  // The conditions are worked out as the table is built, after the clearing; the loop then reports
  // each failure by its label.
  struct Case {
    const char* what;
    bool ok;
  } cases[] = {{"no channels", tracks.empty() && places.empty()},
               {"nothing buried", buried.empty()},
               {"no record", !projRec && projPath.empty()},
               {"empty tables", entries.empty() && audStore.empty() && wavCache.empty()},
               {"version forgotten", loadedVer == semver{}},
               {"16 rows", gridRows == 16},
               {"whole loop", loopA == 0 && loopB == Bars - 1},
               {"swing", swing == 0.2},
               {"launch timing", launchQ == "1b"},
               {"master level", base::masterLevel == 0.7},
               {"selection", selTrack == 0 && selSlot == 0},
               {"position", posText == "1.1.1"},
               {"history", !hist.hasBase && hist.undo.empty() && hist.redo.empty() && base::changeMark},
               {"shell told", cleared}};
  for (auto& c : cases) EXPECT_TRUE(c.ok) << c.what;
}

// ---- the association ----

struct AssocTest : ProjTest {
  std::string home, data, config;
  int runs = 0;
  void SetUp() override {
    ProjTest::SetUp();
    home = tmpDir();
    data = home + "/share";
    config = home + "/config";
    std::filesystem::create_directories(config);
    // The real runner is kept and still called from the wrapper, so the tools do their work while
    // their runs are counted.
    real = sng.assocRun;
    sng.assocRun = [this](const std::vector<std::string>& a) {
      runs++;
      real(a);
    };
  }
  void TearDown() override {
    // sng outlives the fixture, and the wrapper holds a pointer to it, so the real runner must be
    // put back.
    sng.assocRun = real;
    ProjTest::TearDown();
  }
  std::function<void(const std::vector<std::string>&)> real;
  // Points the outside tools at the same temporary folders that assocFor wrote to, so they neither
  // read nor change the user's own settings.
  std::string env() {
    return "env HOME='" + home + "' XDG_DATA_HOME='" + data + "' XDG_CONFIG_HOME='" + config +
           "' XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP= ";
  }
};

TEST_F(AssocTest, RegistersTypeEntryIconAndDefaultOnce) {
  // The list already gives our type to another program and has unrelated lines around it, to show
  // that one line is replaced and the rest kept.
  writeFile(config + "/mimeapps.list", "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n"
                                       "application/x-quorvane=other.desktop\nimage/png=viewer.desktop\n");
  std::string exe = "/opt/my apps/quorvane \"2\"";
  EXPECT_TRUE(assocFor(exe, data, config));
  EXPECT_EQ(runs, 2);
  std::string xml = readFile(data + "/mime/packages/vexmora-quorvane.xml");
  EXPECT_NE(xml.find("type=\"application/x-quorvane\""), std::string::npos);
  EXPECT_NE(xml.find("<comment>quorvane project</comment>"), std::string::npos);
  EXPECT_NE(xml.find("pattern=\"*.quorvane\" case-sensitive=\"true\""), std::string::npos);
  std::string desk = readFile(data + "/applications/vexmora-quorvane.desktop");
  // The file holds two backslashes before each inner quote. The desktop entry format undoes
  // escapes twice: first the string rule makes one backslash of two, then the quoting rule reads
  // backslash and quote as a quote.
  EXPECT_NE(desk.find("Exec=\"/opt/my apps/quorvane \\\\\"2\\\\\"\" %f\n"), std::string::npos) << desk;
  EXPECT_TRUE(std::filesystem::exists(data + "/icons/hicolor/scalable/apps/vexmora-quorvane.svg"));
  std::string list = readFile(config + "/mimeapps.list");
  EXPECT_EQ(list, "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n"
                  "application/x-quorvane=vexmora-quorvane.desktop\nimage/png=viewer.desktop\n");
  // A second start writes nothing and runs no tool.
  auto mt = std::filesystem::last_write_time(data + "/applications/vexmora-quorvane.desktop");
  EXPECT_FALSE(assocFor(exe, data, config));
  EXPECT_EQ(runs, 2);
  // The unchanged time shows that the entry was not even rewritten with the same text.
  EXPECT_EQ(std::filesystem::last_write_time(data + "/applications/vexmora-quorvane.desktop"), mt);
  // A moved program rewrites the entry only.
  EXPECT_TRUE(assocFor("/usr/local/bin/quorvane", data, config));
  // One more run than before, against two for the full registration.
  EXPECT_EQ(runs, 3);
}

TEST_F(AssocTest, OutsideToolsSeeOurType) {
  for (const char* t : {"desktop-file-validate", "xdg-mime", "update-mime-database"})
    if (!have(t)) GTEST_SKIP() << t << " missing";
  ASSERT_TRUE(assocFor("/usr/bin/quorvane", data, config));
  auto [v, rc] = run("desktop-file-validate '" + data + "/applications/vexmora-quorvane.desktop' 2>&1");
  EXPECT_EQ(rc, 0) << v;
  std::string f = home + "/song.quorvane";
  writeBytes(f, finish(pack{}, R"({"app":"quorvane"})"));
  EXPECT_EQ(run(env() + "xdg-mime query filetype '" + f + "' 2>&1").first, "application/x-quorvane\n");
  EXPECT_EQ(run(env() + "xdg-mime query default application/x-quorvane 2>&1").first, "vexmora-quorvane.desktop\n");
}

TEST_F(AssocTest, AnUnsafeProgramPathRegistersNothing) {
  // A newline would let the path add a line of its own to the entry, a relative path depends on
  // the working directory, and an empty one names no program.
  for (const char* exe : {"/opt/q\nExec=evil", "relative/quorvane", ""}) {
    EXPECT_FALSE(assocFor(exe, data, config)) << exe;
    EXPECT_FALSE(std::filesystem::exists(data + "/applications/vexmora-quorvane.desktop"));
  }
  EXPECT_EQ(runs, 0);
}

}  // namespace
