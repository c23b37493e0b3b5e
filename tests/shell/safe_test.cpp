// Unsaved changes, the save flows and their failures, the ask dialog, autosave and recovery.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <atomic>
#include <future>
#include <thread>

#include "base/jobs.h"
#include "drain.h"
#include "base/safewrite.h"
#include "base/store.h"
#include "base/toast.h"
#include "boot.h"
#include "media/export.h"
#include "screens/ask.h"
#include "screens/screens.h"
#include "shell/keymap_run.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "song/outside.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "ui/widgets.h"
#include "lone_fork.h"

using namespace shell;
using qvtest::have;
using qvtest::readFile;
using qvtest::writeFile;

namespace {

std::string tmpDir() {
  static int n = 0;
  std::string d = tempHome() + "/s" + std::to_string(getpid()) + "-" + std::to_string(++n);
  std::filesystem::create_directories(d);
  return d;
}

// Runs posted jobs until the flag clears (the writer threads report through postMain).

// A song of one channel with a clip carrying `mb` megabytes of source bytes (stored, not deflated).
void songOf(const std::string& name, double mb, uint32_t seed) {
  song::tracks.clear();
  song::places.clear();
  auto t = std::make_shared<song::Track>();
  t->name = name;
  t->dev = "audio";
  auto c = std::make_shared<song::Clip>();
  c->name = name;
  c->q = 4;
  c->isAudio = true;
  auto raw = std::make_shared<std::vector<uint8_t>>(size_t(mb * 1e6));
  std::mt19937 r(seed);
  for (auto& b : *raw) b = uint8_t(r());
  c->raw = raw;
  c->rawName = name + ".ogg";
  t->slots = {c};
  song::tracks.push_back(t);
  song::places.emplace_back();
  song::nilSrc();
}

struct SafeTest : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_EQ(bootHeadless(), "");
    screens::initModal();
  }
  void SetUp() override {
    song::clearProject();
    song::projHooks = {};
    song::projectName = "quorvane-v2-demo";
    song::projNamed = false;
    safeHooks = {};
    autoInit();
    // No system dialog in tests: a picker a test does not set answers "cancelled".
    safeHooks.pickSave = safeHooks.pickOpen = [](const std::string&) { return std::string(); };
    base::safeFs = base::realFs();
    media::exporting = false;
    ptrHeld = false;
    quitNow = false;
    base::noticeText.clear();
    ui::fixedNow = 1e6;
    songOf("first", 0.01, 1);
    song::histTick(false);  // the first snapshot is the saved state
    ASSERT_TRUE(sigKnown);
  }
  void TearDown() override {
    screens::askClose();
    base::safeFs = base::realFs();
    song::releaseClaim();
    autoStop();
  }
  // A change the history sees at its next tick.
  void change(const std::string& name) {
    song::tracks[0]->name = name;
    base::changeMark = true;
    song::histTick(false);
  }
  ui::Btn* button(const std::string& label) {
    ui::El* root = screens::modalRoot();
    if (!root) return nullptr;
    std::function<ui::Btn*(ui::El*)> find = [&](ui::El* e) -> ui::Btn* {
      if (e->Class.rfind("mbtn", 0) == 0 || e->Class == "mclose")
        if (auto* b = static_cast<ui::Btn*>(e); b->S == label) return b;
      for (auto& k : e->Kids)
        if (auto* x = find(k.get())) return x;
      return nullptr;
    };
    return find(root);
  }
  void click(ui::El* e) {
    ASSERT_TRUE(e);
    ui::Ev ev;
    ev.Name = "click";
    if (auto* l = e->On.find("click"))
      for (auto fn : *l) fn(ev);
  }
};

TEST_F(SafeTest, DirtyFollowsTheSignature) {
  EXPECT_FALSE(dirty());
  song::tracks[0]->mute = true;
  song::histTick(false);
  base::changeMark = true;
  song::histTick(false);
  EXPECT_TRUE(dirty());
  song::tracks[0]->mute = false;
  base::changeMark = true;
  song::histTick(false);
  EXPECT_FALSE(dirty());
  // What the snapshot leaves out still counts.
  song::launchQ = "4b";
  base::changeMark = true;
  song::histTick(false);
  EXPECT_TRUE(dirty());
  song::launchQ = "1b";
  EXPECT_FALSE(dirtyNow());
}

TEST_F(SafeTest, SaveWritesClaimsAndListsTheProject) {
  std::string d = tmpDir();
  std::string p = d + "/a.quorvane";
  change("saved one");
  ASSERT_TRUE(dirty());
  ASSERT_TRUE(saveTo(p));
  EXPECT_EQ(base::noticeText, "saved a.quorvane");
  EXPECT_FALSE(dirty());
  EXPECT_EQ(song::projPath, song::realPath(p));
  EXPECT_EQ(song::claimedPath, song::realPath(p));
  EXPECT_EQ(song::recentFiles().at(0), p);
  EXPECT_TRUE(base::packFileHead(p));
  // A symbolic link stays a link; the file it names is replaced.
  std::string link = d + "/link.quorvane";
  ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
  change("through the link");
  ASSERT_TRUE(saveTo(link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  std::string bytes = readFile(p);
  auto got = song::readPack(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(got);
  EXPECT_NE(base::toJSON(got->rec).find("through the link"), std::string::npos);
}

TEST_F(SafeTest, FailedSavesLeaveTheFileAsItWas) {
  std::string d = tmpDir();
  std::string p = d + "/keep.quorvane";
  ASSERT_TRUE(saveTo(p));
  std::string before = readFile(p);
  change("never written");
  struct Case {
    const char* what;
    std::function<void()> fault;
  } cases[] = {
      {"write", [] { base::safeFs.write = [](int, const void*, size_t) { errno = ENOSPC; return -1; }; }},
      {"sync", [] { base::safeFs.fsync = [](int) { errno = EIO; return -1; }; }},
      {"close", [] { base::safeFs.close = [](int fd) { ::close(fd); errno = EIO; return -1; }; }},
      {"chmod", [] { base::safeFs.fchmod = [](int, unsigned) { errno = EPERM; return -1; }; }},
      {"rename", [] { base::safeFs.rename = [](const char*, const char*) { errno = EXDEV; return -1; }; }},
  };
  for (auto& c : cases) {
    base::safeFs = base::realFs();
    c.fault();
    base::noticeText.clear();
    EXPECT_FALSE(saveTo(p)) << c.what;
    EXPECT_EQ(base::noticeText, "save failed. the file on disk is not changed") << c.what;
    EXPECT_EQ(readFile(p), before) << c.what;
    EXPECT_TRUE(dirty()) << c.what;
  }
  base::safeFs = base::realFs();
  std::filesystem::create_directories(d + "/dir.quorvane");
  base::noticeText.clear();
  EXPECT_FALSE(saveTo(d + "/dir.quorvane"));
  EXPECT_EQ(base::noticeText, "save failed. the file on disk is not changed");
  EXPECT_TRUE(std::filesystem::is_directory(d + "/dir.quorvane"));
  for (auto& e : std::filesystem::directory_iterator(d)) EXPECT_EQ(e.path().extension(), ".quorvane") << e.path();
}

TEST_F(SafeTest, ReadOnlyFolderRefusesTheSave) {
  std::string d = tmpDir() + "/ro";
  std::filesystem::create_directories(d);
  if (geteuid() != 0) {
    chmod(d.c_str(), 0555);
    EXPECT_FALSE(saveTo(d + "/x.quorvane"));
    EXPECT_EQ(base::noticeText, "save failed. the file on disk is not changed");
    chmod(d.c_str(), 0755);
    return;
  }
  // Root writes into folders without write bits: a read-only file system in a mount namespace of
  // the child's own refuses it as it refuses anyone.
  pid_t pid = qvtest::forkAlone();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", d.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
      _exit(77);
    bool refused = !saveTo(d + "/x.quorvane");
    bool told = base::noticeText == "save failed. the file on disk is not changed";
    _exit(refused && told ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no mount namespace for a read-only folder here";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the save into a read-only folder was not refused with its notice";
}

// Root writes into folders without write bits: while this lives, the calling thread (the main
// thread, which writes the project) leaves its override of file permissions aside, as capabilities
// are a thread's own.
struct withoutOverride {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct was[2]{};
  bool dropped = false;
  withoutOverride() {
    if (syscall(SYS_capget, &h, was) != 0) return;
    __user_cap_data_struct now[2] = {was[0], was[1]};
    now[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped = syscall(SYS_capset, &h, now) == 0;
  }
  ~withoutOverride() {
    if (dropped) syscall(SYS_capset, &h, was);
  }
};

// Saving into a folder without write permission, through the program's save commands: a new
// file chosen there ("save as"), and the project's own file in a folder made read-only since. The
// save is refused with its notice, and nothing is written.
TEST_F(SafeTest, ASaveIntoAFolderWithoutWritePermissionIsRefused) {
  const std::string d = tmpDir() + "/locked";
  std::filesystem::create_directories(d);
  const std::string own = d + "/own.quorvane";
  ASSERT_TRUE(saveTo(own));
  const std::string before = readFile(own);
  change("never written");
  ASSERT_EQ(chmod(d.c_str(), 0555), 0);
  struct unlock {
    std::string d;
    ~unlock() { chmod(d.c_str(), 0755); }
  } unlocking{d};
  withoutOverride plain;
  if (faccessat(AT_FDCWD, d.c_str(), W_OK, AT_EACCESS) == 0) GTEST_SKIP() << "this user writes into folders without write bits";
  const std::string want = "save failed. the file on disk is not changed";
  struct Case {
    const char* command;
    std::string picked;  // what the save dialog answers
  } cases[] = {{"saveAs", d + "/new"}, {"save", ""}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.command);
    safeHooks.pickSave = [&](const std::string&) { return c.picked; };
    base::noticeText.clear();
    runGlobal(c.command);
    ASSERT_TRUE(drainUntil([&] { return base::noticeText.rfind("save failed", 0) == 0; })) << base::noticeText;
    EXPECT_EQ(base::noticeText, want);
    EXPECT_TRUE(dirty());
    EXPECT_EQ(song::projPath, song::realPath(own));
  }
  EXPECT_EQ(readFile(own), before);
  EXPECT_FALSE(std::filesystem::exists(d + "/new.quorvane"));
  for (auto& e : std::filesystem::directory_iterator(d)) EXPECT_EQ(e.path().filename(), "own.quorvane") << e.path();
}

// A project the file can't hold whole is not written, and the notice says what is too large, so
// the musician knows what to cut.
TEST_F(SafeTest, ASaveOfMoreThanAFileHoldsSaysWhat) {
  const std::string own = tmpDir() + "/big.quorvane";
  ASSERT_TRUE(saveTo(own));
  const std::string before = readFile(own);
  const size_t n = song::projectCaps.name + 1;
  change(std::string(n, 'n'));
  base::noticeText.clear();
  runGlobal("save");
  EXPECT_EQ(base::noticeText, "save failed: the project holds a channel name of " + std::to_string(n) +
                                  " bytes, more than a file can. the file on disk is not changed");
  EXPECT_TRUE(dirty());
  EXPECT_EQ(readFile(own), before);
}

TEST_F(SafeTest, SaveRefusesAProjectHeldElsewhere) {
  std::string p = tmpDir() + "/held.quorvane";
  writeFile(p, "old");
  std::filesystem::create_directories(base::dataDir() + "/open");
  writeFile(song::claimFile(p), "1");
  EXPECT_FALSE(saveTo(p));
  EXPECT_EQ(base::noticeText, "this project is open in another quorvane window. save it under another name");
  EXPECT_EQ(readFile(p), "old");
  std::filesystem::remove(song::claimFile(p));
}

TEST_F(SafeTest, SaveAsAppendsTheEndingAndNamesTheProject) {
  std::string d = tmpDir();
  struct Case {
    std::string picked, file, name;
  } cases[] = {{d + "/tune", d + "/tune.quorvane", "tune"},
               {d + "/x.QUORVANE", d + "/x.QUORVANE.quorvane", "x.QUORVANE"},
               {d + "/ok.quorvane", d + "/ok.quorvane", "ok"}};
  for (auto& c : cases) {
    safeHooks.pickSave = [&](const std::string& suggested) {
      EXPECT_EQ(suggested, song::fileBase() + ".quorvane");
      return c.picked;
    };
    int result = -1;
    saveAsThen([&](bool ok) { result = ok; });
    drainUntil([&] { return result >= 0; });
    EXPECT_EQ(result, 1) << c.picked;
    EXPECT_TRUE(std::filesystem::exists(c.file)) << c.file;
    EXPECT_EQ(song::projectName, c.name);
    EXPECT_TRUE(savedUnderName());
  }
  // A cancelled dialog ends quietly; a failed save keeps the old name.
  safeHooks.pickSave = [](const std::string&) { return std::string(); };
  int result = -1;
  saveAsThen([&](bool ok) { result = ok; });
  drainUntil([&] { return result >= 0; });
  EXPECT_EQ(result, 0);
  base::safeFs.rename = [](const char*, const char*) { return -1; };
  safeHooks.pickSave = [&](const std::string&) { return d + "/other"; };
  result = -1;
  saveAsThen([&](bool ok) { result = ok; });
  drainUntil([&] { return result >= 0; });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(song::projectName, "ok");
}

// A second save while the file picker is still open (Ctrl+S pressed again from the window) opens
// no second picker: its answer is "not saved" and the first picker's answer is the only one.
TEST_F(SafeTest, ASaveWhileThePickerIsOpenOpensNoSecondOne) {
  std::string d = tmpDir();
  std::atomic<int> asked{0};
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  safeHooks.pickSave = [&, answered](const std::string&) {
    asked++;
    answered.wait();
    return d + "/once";
  };
  int first = -1, second = -1;
  saveAsThen([&](bool ok) { first = ok; });
  saveAsThen([&](bool ok) { second = ok; });
  answer.set_value();
  ASSERT_TRUE(drainUntil([&] { return first >= 0 && second >= 0; }));
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(std::filesystem::exists(d + "/once.quorvane"));
  // Once answered, the next save asks again.
  safeHooks.pickSave = [&](const std::string&) {
    asked++;
    return std::string();
  };
  int third = -1;
  saveAsThen([&](bool ok) { third = ok; });
  ASSERT_TRUE(drainUntil([&] { return third >= 0; }));
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(third, 0);
}

// ---- the ask dialog and quitting ----

TEST_F(SafeTest, TheAskDialogLaysOutAndRunsAfterClosing) {
  std::vector<std::string> ran;
  screens::openAsk("test", "title", {"one", "two", "three"},
                   {{"cancel", false, [&] { ran.push_back("cancel:" + screens::modalKind); }},
                    {"don't save", false, nullptr},
                    {"save", true, [&] { ran.push_back("save:" + screens::modalKind); }}});
  ui::El* root = screens::modalRoot();
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->Hidden);
  ui::El* box = root->Kids[0].get();
  EXPECT_NEAR(box->R.H, 216.2, 1e-9);
  EXPECT_NEAR(box->R.W, 520, 1e-9);
  ui::El* body = box->Kids[1].get();
  EXPECT_EQ(body->Class, "mbody");
  ASSERT_EQ(body->Kids.size(), 3u);
  EXPECT_NEAR(body->Kids[2]->R.Y, 24 + 2 * 23.4, 1e-9);
  ui::El* foot = box->Kids[2].get();
  ASSERT_EQ(foot->Kids.size(), 3u);
  EXPECT_NEAR(foot->Kids[2]->R.X + foot->Kids[2]->R.W, 502, 1e-9);
  EXPECT_NEAR(foot->Kids[1]->R.X + foot->Kids[1]->R.W, foot->Kids[2]->R.X - 8, 1e-9);
  EXPECT_NEAR(foot->Kids[0]->R.X + foot->Kids[0]->R.W, foot->Kids[1]->R.X - 8, 1e-9);
  click(button("save"));
  EXPECT_EQ(ran, std::vector<std::string>{"save:"});  // the dialog was closed before the action ran
  EXPECT_FALSE(screens::modalRoot());
  // Escape closes without running anything.
  screens::openAsk("test", "t", {"x"}, {{"cancel", false, [&] { ran.push_back("cancel"); }}});
  ui::Ev esc;
  esc.Key = "Escape";
  EXPECT_TRUE(screens::askKey(esc));
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_TRUE(screens::modalKind.empty());
}

TEST_F(SafeTest, QuittingAsksOnceAndSavesBeforeQuitting) {
  requestQuit();
  EXPECT_TRUE(quitNow);  // nothing unsaved
  quitNow = false;
  change("unsaved");
  requestQuit();
  EXPECT_EQ(screens::modalKind, "ask");
  EXPECT_EQ(screens::ask.kind, "quit");
  EXPECT_EQ(screens::ask.lines.at(0), "\"quorvane-v2-demo\" has changes that are not saved.");
  auto* first = screens::modalRoot()->Kids[0]->Kids[0].get();
  requestQuit();  // the close button again: the same question stays
  EXPECT_EQ(screens::modalRoot()->Kids[0]->Kids[0].get(), first);
  click(button("cancel"));
  EXPECT_FALSE(quitNow);
  media::exporting = true;
  requestQuit();
  EXPECT_EQ(base::noticeText, "an export is running. stop it first");
  EXPECT_TRUE(screens::modalKind.empty());
  media::exporting = false;
  // "save" with no file asks for a path; a failed save does not quit.
  std::atomic<bool> asked{false};
  safeHooks.pickSave = [&](const std::string&) {
    asked = true;
    return std::string();
  };
  requestQuit();
  click(button("save"));
  drainUntil([&] { return asked.load(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  base::drainMain();
  EXPECT_FALSE(quitNow);
  std::string p = tmpDir() + "/q.quorvane";
  safeHooks.pickSave = [&](const std::string&) { return p; };
  requestQuit();
  click(button("save"));
  drainUntil([] { return quitNow; });
  EXPECT_TRUE(quitNow);
  EXPECT_TRUE(std::filesystem::exists(p));
}

TEST_F(SafeTest, TheQuestionStopsRecordingWhateverTheAnswer) {
  song::recMode = "rec";
  change("recorded");
  bool ran = false;
  askSave("new", [&] { ran = true; });
  EXPECT_TRUE(song::recMode.empty());
  EXPECT_EQ(screens::ask.title, "save changes?");
  click(button("cancel"));
  EXPECT_FALSE(ran);
  askSave("new", [&] { ran = true; });
  click(button("don't save"));
  EXPECT_TRUE(ran);
  // With nothing unsaved the action runs at once, without a question.
  ASSERT_TRUE(saveTo(tmpDir() + "/clean.quorvane"));
  ran = false;
  askSave("new", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(screens::modalKind.empty());
}

TEST_F(SafeTest, OpenRecentChecksTheFileBeforeClearingAnything) {
  std::string p = tmpDir() + "/broken.quorvane";
  writeFile(p, "not a project");
  change("keep me");
  openHere(p);
  EXPECT_EQ(base::noticeText, "that file is not a quorvane project");
  EXPECT_EQ(song::tracks.at(0)->name, "keep me");
  EXPECT_TRUE(screens::modalKind.empty());
  // The project already open is refused before any question.
  std::string q = tmpDir() + "/open.quorvane";
  ASSERT_TRUE(saveTo(q));
  openHere(q);
  EXPECT_EQ(base::noticeText, "this project is already open");
}

// ---- autosave ----

struct AutoTest : SafeTest {
  // One autosave tick at interface time `at`, with the writer waited for.
  void tickAt(double at) {
    ui::fixedNow = at;
    autoSave();
    drainUntil([] { return !autoBusy; });
  }
  bool copy() { return std::filesystem::exists(autoPath); }
};

// The copy is written on another thread; its end reaches the main thread as a quiet job: the
// person did nothing, so the painter must not paint busy frames for it, nor the undo watcher take
// a snapshot (on a loaded disk the end comes late, in the middle of whatever the person does).
TEST_F(AutoTest, ACopysEndIsNoActivity) {
  change("edit 1");
  shell::lastActivity = -1;
  base::changeMark = false;
  tickAt(2e6);
  ASSERT_TRUE(copy());
  EXPECT_TRUE(autoSig == curSig);
  EXPECT_EQ(shell::lastActivity, -1);
  EXPECT_FALSE(base::changeMark);
}

// The exit's clean-up frees what a writer reads (the archive cache and its lock, the autosave
// lock): the program once failed with "free(): corrupted unsorted chunks" when stopped while a
// copy of a large song was being written. Stopped, the autosave has no writer left running.
TEST_F(AutoTest, StoppedNoWriterIsLeftRunning) {
  song::tracks.clear();
  song::places.clear();
  songOf("large", 24, 7);
  change("edit 1");
  ui::fixedNow = 2e6;
  autoSave();
  ASSERT_TRUE(autoBusy) << "a copy is being written";
  autoStop();
  EXPECT_EQ(autoWriters.load(), 0);
  EXPECT_FALSE(copy()) << "nor is a copy written after the stop";
  // Before the writer was waited for, the next test had to wait here for it.
  while (autoWriters.load() > 0) std::this_thread::yield();
  drainUntil([] { return !autoBusy; });
}

TEST_F(AutoTest, CopiesOnThePinnedClock) {
  double t0 = 1e6;
  tickAt(t0);
  EXPECT_FALSE(copy());  // clean: nothing to keep
  change("edit 1");
  tickAt(t0 + 5000);
  ASSERT_TRUE(copy());  // the first copy at the next tick
  EXPECT_TRUE(autoSig == curSig);
  auto head = base::packFileHead(autoPath);
  ASSERT_TRUE(head);
  auto [of, ok] = head->Str("recoverOf");
  EXPECT_TRUE(ok);
  EXPECT_EQ(of, "");
  double end = autoLastEnd;
  autoLastDur = 2000;  // a slow copy holds the next one back 20 times as long
  change("edit 2");
  sigT before = autoSig;
  tickAt(end + 39999);
  EXPECT_TRUE(autoSig == before);
  tickAt(end + 40000);
  EXPECT_TRUE(autoSig == curSig);
  end = autoLastEnd;
  autoLastDur = 10;
  change("edit 3");
  before = autoSig;
  tickAt(end + 29999);
  EXPECT_TRUE(autoSig == before);
  // None while pressed, dragging, exporting or with a dialog's preview on the song (it is no
  // state).
  bool drag = false, preview = false;
  safeHooks.dragging = [&] { return drag; };
  safeHooks.previewing = [&] { return preview; };
  struct Case {
    const char* what;
    std::function<void(bool)> set;
  } cases[] = {{"pressed", [](bool on) { ptrHeld = on; }},
               {"dragging", [&](bool on) { drag = on; }},
               {"exporting", [](bool on) { media::exporting = on; }},
               {"previewing", [&](bool on) {
                  preview = on;
                  screens::modalKind = on ? "ntool" : "";
                }}};
  for (auto& c : cases) {
    c.set(true);
    tickAt(end + 30000);
    EXPECT_TRUE(autoSig == before) << c.what;
    c.set(false);
  }
  // A dialog that shows nothing on the song holds no copy back.
  screens::modalKind = "settings";
  tickAt(end + 30000);
  screens::modalKind.clear();
  EXPECT_TRUE(autoSig == curSig);
  // Back to the saved state: the copy goes at the next tick.
  change("first");
  ASSERT_FALSE(dirty());
  tickAt(end + 35000);
  EXPECT_FALSE(copy());
  EXPECT_TRUE(autoSig.empty());
  // A save deletes the copy at once.
  change("edit 4");
  tickAt(end + 70000);
  ASSERT_TRUE(copy());
  ASSERT_TRUE(saveTo(tmpDir() + "/s.quorvane"));
  EXPECT_FALSE(copy());
}

// ---- recovery ----

struct RecoverTest : SafeTest {
  std::string dir;
  void SetUp() override {
    SafeTest::SetUp();
    dir = recoverDir();
    for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
  }
  // A recovery copy under the name with the project name in its head.
  void copyAs(const std::string& file, const std::string& name) {
    auto b = song::finish(song::pack{}, R"({"app":"quorvane","name":")" + name + R"(","tracks":[{"name":")" + name +
                                            R"("}],"recoverOf":""})");
    std::ofstream(dir + "/" + file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  pid_t deadPid() {
    pid_t p = fork();
    if (p == 0) _exit(0);
    waitpid(p, nullptr, 0);
    return p;
  }
};

TEST_F(RecoverTest, TheScanOffersOnlyCopiesOfEndedProcesses) {
  pid_t dead = deadPid();
  pid_t live = fork();
  if (live == 0) {
    for (;;) pause();
  }
  auto ms = [](double secAgo) {
    return std::to_string(int64_t((double(::time(nullptr)) - secAgo) * 1000));
  };
  struct Case {
    std::string file;
    bool offered, stays;
    bool head = true;
  } cases[] = {
      {std::to_string(dead) + "-" + ms(10) + ".quorvane", true, true},
      {std::to_string(live) + "-" + ms(-5) + ".quorvane", false, true},         // still running
      {"1-0.quorvane", true, true},                                                // an id a newer process took
      {std::to_string(getpid()) + "-1.quorvane", false, true},                     // our own
      {"abc-1.quorvane", false, true},                                             // no number before "-"
      {std::to_string(dead) + "-5.txt", false, true},                              // not a copy
      {std::to_string(dead) + "-6.quorvane", false, false, false},                 // no readable head
  };
  for (auto& c : cases)
    if (c.head)
      copyAs(c.file, "song");
    else
      writeFile(dir + "/" + c.file, "damaged");
  writeFile(dir + "/.quorvane-a.tmp", "x");
  writeFile(dir + "/.quorvane-b.tmp", "x");
  auto setAge = [&](const std::string& f, double sec) {
    struct timespec t[2] = {{::time(nullptr) - time_t(sec), 0}, {::time(nullptr) - time_t(sec), 0}};
    utimensat(AT_FDCWD, (dir + "/" + f).c_str(), t, 0);
  };
  setAge(".quorvane-a.tmp", 59 * 60);
  setAge(".quorvane-b.tmp", 61 * 60);
  auto found = recoverScan();
  for (auto& c : cases) {
    bool offered = false;
    for (auto& f : found) offered = offered || f.path == dir + "/" + c.file;
    EXPECT_EQ(offered, c.offered) << c.file;
    EXPECT_EQ(std::filesystem::exists(dir + "/" + c.file), c.stays) << c.file;
  }
  // A copy without a head is deleted, not kept under another name.
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + std::to_string(dead) + "-6.quorvane.damaged"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/.quorvane-a.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/.quorvane-b.tmp"));
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}

TEST_F(RecoverTest, EightCopiesShowSixNamesAndRestoreStartsTheRest) {
  pid_t dead = deadPid();
  for (int i = 0; i < 8; i++)
    copyAs(std::to_string(dead) + "-" + std::to_string(100 + i) + ".quorvane", i == 0 ? "" : "song " + std::to_string(i));
  std::vector<std::vector<std::string>> spawned;
  safeHooks.spawnSelf = [&](const std::vector<std::string>& a) { spawned.push_back(a); };
  recoverOffer();
  ASSERT_EQ(screens::ask.kind, "recover");
  EXPECT_EQ(screens::ask.title, "restore your work?");
  ASSERT_EQ(screens::ask.lines.size(), 8u);
  EXPECT_EQ(screens::ask.lines[0], "quorvane closed before this work was saved:");
  EXPECT_EQ(screens::ask.lines[1], "project");
  EXPECT_EQ(screens::ask.lines[7], "and 2 more");
  click(button("restore"));
  ASSERT_EQ(spawned.size(), 7u);
  EXPECT_EQ(spawned[0], std::vector<std::string>{"#recover=" + std::to_string(dead) + "-101.quorvane"});
  EXPECT_EQ(song::tracks.at(0)->name, "");  // the first copy's project had no name
  EXPECT_EQ(song::projectName, "project 01");
  EXPECT_TRUE(dirty());
  EXPECT_EQ(readFile(autoPath).empty(), false);  // the restored copy is now this process's own
  ui::fixedNow += 1500;
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "restored. save it to keep it");
}

TEST_F(RecoverTest, RecoverNamesOnlyReadTheRecoveryFolder) {
  std::string outside = base::dataDir() + "/x.quorvane";
  writeFile(outside, "x");
  EXPECT_FALSE(recoverLoad("../x.quorvane"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  copyAs("x.quorvane", "inside");
  auto b = recoverLoad("../x.quorvane");
  ASSERT_TRUE(b);
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(autoPath));
}

// ---- crashes ----

// A child that saves versions of a few megabytes to one path until it is killed.
TEST_F(SafeTest, KilledWhileSavingTheFileIsOldOrNewAndWhole) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  std::string d = tmpDir();
  std::string p = d + "/crash.quorvane";
  songOf("v0", 3, 7);
  ASSERT_TRUE(saveTo(p));
  song::releaseClaim();
  std::mt19937 r(42);
  for (int round = 0; round < 200; round++) {
    pid_t k = qvtest::forkAlone();
    if (k == 0) {
      song::claimedPath.clear();
      for (int i = 1;; i++) {
        songOf("v" + std::to_string(i), 3, uint32_t(i));
        saveTo(p);
      }
    }
    usleep(useconds_t(r() % 60000));
    kill(k, SIGKILL);
    waitpid(k, nullptr, 0);
    std::filesystem::copy_file(p, d + "/round-" + std::to_string(round) + ".quorvane");
  }
  const char* check = R"(
import sys, zipfile, glob, json
bad = 0
for f in glob.glob(sys.argv[1] + '/round-*.quorvane'):
    z = zipfile.ZipFile(f)
    if z.testzip() is not None: bad += 1
    rec = json.loads(z.read('project.json'))
    if not rec['name'].startswith('quorvane') and not rec['tracks'][0]['name'].startswith('v'): bad += 1
print(bad)
)";
  writeFile(d + "/check.py", check);
  auto [out, rc] = qvtest::run("python3 " + d + "/check.py " + d + " 2>&1");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "0\n");
  if (have("unzip")) {
    auto [u, urc] = qvtest::run("for f in " + d + "/round-*.quorvane; do unzip -tq \"$f\" >/dev/null || echo \"$f\"; done");
    EXPECT_EQ(u, "");
  }
}

// A child killed inside its autosave writer leaves the last finished copy, which the next start
// offers and restores.
TEST_F(RecoverTest, KilledInsideTheAutosaveWriterTheLastCopyComesBack) {
  int fin[2];
  ASSERT_EQ(pipe(fin), 0);
  pid_t k = qvtest::forkAlone();
  if (k == 0) {
    close(fin[0]);
    autoInit();
    song::claimedPath.clear();
    change("finished copy");
    ui::fixedNow = 2e6;
    autoSave();
    drainUntil([] { return !autoBusy; });
    if (!std::filesystem::exists(autoPath)) _exit(2);
    std::string snap = song::snapshot();
    if (write(fin[1], snap.data(), snap.size()) != ssize_t(snap.size())) _exit(1);
    close(fin[1]);
    change("never finished");
    if (!dirty()) _exit(3);
    if (curSig == autoSig) _exit(4);
    if (autoBusy) _exit(5);
    base::safeFs.rename = [](const char*, const char*) {
      raise(SIGKILL);
      return -1;
    };
    ui::fixedNow = 3e6;
    autoSave();
    drainUntil([] { return false; });
    _exit(0);
  }
  close(fin[1]);
  std::string snap;
  char buf[4096];
  ssize_t n;
  while ((n = read(fin[0], buf, sizeof buf)) > 0) snap.append(buf, size_t(n));
  close(fin[0]);
  int st = 0;
  waitpid(k, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st)) << "child ended with " << WEXITSTATUS(st);
  auto found = recoverScan();
  ASSERT_EQ(found.size(), 1u);
  recoverOffer();
  click(button("restore"));
  EXPECT_EQ(song::tracks.at(0)->name, "finished copy");
  // The restore rebuilt the channels; their ids and audio ids may differ, the rest is the copy's.
  EXPECT_NE(snap.find("\"finished copy\""), std::string::npos);
  EXPECT_TRUE(dirty());
}

}  // namespace
