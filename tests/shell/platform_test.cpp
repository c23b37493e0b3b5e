// Platform services with stand-in dialog and opener programs: the arguments they get, how their
// answers are read, the Downloads naming rule, and the toast notice's timing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/home.h"
#include "base/jobs.h"
#include "drain.h"
#include "base/platform.h"
#include "base/toast.h"
#include "plat/plat.h"
#include "shell/notice.h"
#include "shell/shell.h"
#include "ui/gfx.h"
#include "ui/timers.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps NUL bytes and line ends as they are. A file that does not exist reads as an
// empty string, so callers can poll a path before it appears.
std::string readAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A folder of stand-in programs that record their arguments and give a set answer; PATH points
// at it alone while a test runs.
struct FakeTools {
  std::string dir, argsFile, oldPath;
  FakeTools() {
    // The counter gives each instance a folder of its own, so programs and recorded arguments of
    // an earlier instance cannot be found by a later one.
    dir = tempHome() + "/bin-" + std::to_string(counter()++);
    fs::create_directories(dir);
    argsFile = dir + "/args";
    const char* p = std::getenv("PATH");
    oldPath = p ? p : "";
    setenv("PATH", dir.c_str(), 1);
    setenv("QV_ARGS", argsFile.c_str(), 1);
    answer("", 0);
  }
  // Only PATH is put back. The QV_ variables stay set until the next instance overwrites them.
  ~FakeTools() { setenv("PATH", oldPath.c_str(), 1); }
  static int& counter() {
    static int n = 0;
    return n;
  }
  // Only shell built-ins, since PATH holds nothing else.
  void add(const std::string& name) {
    std::string p = dir + "/" + name;
    // The script writes each argument followed by a line holding just "--", and creates the
    // ".done" file after that, so whoever sees ".done" can read a full list. printf '%b' expands
    // backslash escapes, so "\\n" in a C++ answer reaches the caller as a line end. The temporary
    // stream closes at the end of the statement, before anything can run the script.
    std::ofstream(p) << "#!/bin/sh\n"
                        "for a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$QV_ARGS\"\n"
                        ": > \"$QV_ARGS.done\"\n"
                        "printf '%b' \"$QV_ANSWER\"\n"
                        "exit $QV_EXIT\n";
    chmod(p.c_str(), 0755);
  }
  void answer(const std::string& out, int status) {
    setenv("QV_ANSWER", out.c_str(), 1);
    setenv("QV_EXIT", std::to_string(status).c_str(), 1);
  }
  std::vector<std::string> args() {
    std::string s = readAll(argsFile);
    std::vector<std::string> r;
    size_t i = 0;
    // For "--file-selection\n--\n" the first mark is found at 16, the argument is characters 0 to
    // 15 and the search goes on at 20. An argument that itself ends in a line end, like
    // "--separator=\n", keeps it, because the mark begins at the second of the two line ends. A
    // tail without a mark is dropped.
    while (i < s.size()) {
      size_t j = s.find("\n--\n", i);
      if (j == std::string::npos) break;
      r.push_back(s.substr(i, j - i));
      i = j + 4;
    }
    return r;
  }
  // Meant for programs that are started without waiting for them to end. The ".done" file stays
  // after a run, so a test that waits a second time must remove it first.
  bool waitArgs(double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(argsFile + ".done")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};


}  // namespace

TEST(Clipboard, OneTrailingLineEndIsDropped) {
  plat::headless::start(900, 600);
  struct Case {
    std::string in, out;
  };
  // Just one "\r\n" goes: "a\r\n\r\n" keeps its first pair. A bare "\n" at the end is text and
  // stays.
  std::vector<Case> cases = {
      {"a\r\n", "a"}, {"a\r\n\r\n", "a\r\n"}, {"a\n", "a\n"}, {"\r\n", ""}, {"a b", "a b"}, {"\n", "\n"},
  };
  for (auto& c : cases) {
    plat::headless::setClipboard(c.in);
    EXPECT_EQ(base::clipboardRead(), std::make_pair(c.out, true)) << c.in;
  }
  // The false makes the read itself fail, which the second half of the pair tells apart from an
  // empty clipboard.
  plat::headless::setClipboard("", false);
  EXPECT_EQ(base::clipboardRead(), std::make_pair(std::string(""), false));
  base::clipboardWrite("written");
  EXPECT_EQ(base::clipboardRead().first, "written");
  plat::headless::stop();
}

TEST(Dialogs, ZenityGetsItsArgumentsAsTheyAre) {
  FakeTools t;
  t.add("zenity");
  t.add("kdialog");  // zenity is preferred
  // Every dialog opens in the home folder, not in the folder the program was started from.
  const std::string home = "--filename=" + tempHome() + "/";
  // The blanks around the path are trimmed from the answer, while the one inside "a b.wav" stays.
  t.answer("  /music/a b.wav \\n", 0);
  EXPECT_EQ(base::pickPath("audio"), "/music/a b.wav");
  // The audio kind passes no filter at all, unlike video and project below.
  EXPECT_EQ(t.args(), (std::vector<std::string>{"--file-selection", home}));

  EXPECT_EQ(base::pickPath("video"), "/music/a b.wav");
  auto a = t.args();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1], home);
  EXPECT_EQ(a[2], "--file-filter=video | *.mp4 *.m4v *.mov *.mkv *.avi *.wmv *.webm *.mpg *.mpeg *.mts *.m2ts *.ts "
                  "*.3gp *.ogv *.flv *.mxf *.dv");
  EXPECT_EQ(a[3], "--file-filter=all files | *");

  // A project is picked among projects, as it is saved.
  t.answer("/songs/a.quorvane\\n", 0);
  EXPECT_EQ(base::pickPath("project"), "/songs/a.quorvane");
  EXPECT_EQ(t.args(), (std::vector<std::string>{"--file-selection", home, "--file-filter=project | *.quorvane",
                                                "--file-filter=all files | *"}));

  t.answer("", 1);  // cancelled
  EXPECT_EQ(base::pickPath("project"), "");
  // The program prints a path and still fails: the exit status decides, not the output.
  t.answer("/x/y.wav", 5);  // any failure counts as a cancel
  EXPECT_EQ(base::pickPath(""), "");

  // Quotes, a semicolon, a variable, backticks and wildcards would all be changed or run if the
  // command line went through a shell. Found unchanged in the argument list, the name shows that
  // it did not.
  const std::string name = "it's; $HOME `rm -rf x` \"q\" \\ | * ?";
  t.answer("/songs/it's.quorvane\\n", 0);
  EXPECT_EQ(base::pickSavePath(name), "/songs/it's.quorvane");
  a = t.args();
  // The suggested name is one argument, in the home folder, whatever it holds.
  EXPECT_NE(std::find(a.begin(), a.end(), home + name), a.end());
  // A second --filename would compete with the first, so folder and name have to travel together
  // in one.
  EXPECT_EQ(std::count_if(a.begin(), a.end(), [](const std::string& s) { return s.rfind("--filename=", 0) == 0; }), 1);
  t.answer("", 1);
  // Only the part after the last slash is used: "../../etc/x" is offered as "x" in the home
  // folder.
  EXPECT_EQ(base::pickSavePath("../../etc/x"), "");
  a = t.args();
  EXPECT_NE(std::find(a.begin(), a.end(), home + "x"), a.end()) << "a slash in the name moves no folder";
  EXPECT_NE(std::find(a.begin(), a.end(), "--save"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "--file-filter=project | *.quorvane"), a.end());
  // The answer has no extension, so the project's own is added to it.
  t.answer("/songs/tune\\n", 0);
  EXPECT_EQ(base::pickSavePath("tune"), "/songs/tune.quorvane");
  t.answer("", 1);
  EXPECT_EQ(base::pickSavePath("tune"), "");

  // Four lines come back, of which one holds only blanks and one is empty. Both are skipped and
  // the "\r" is taken off the others, which leaves two paths.
  t.answer("/a/one.wav\\r\\n/b c/two.wav\\r\\n  \\r\\n\\r\\n", 0);
  EXPECT_EQ(base::pickPaths(), (std::vector<std::string>{"/a/one.wav", "/b c/two.wav"}));
  a = t.args();
  EXPECT_NE(std::find(a.begin(), a.end(), home), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "--multiple"), a.end());
  // The argument holds a real line end, not a backslash and an n. Zenity's own default is "|",
  // which may also occur in a file name.
  EXPECT_NE(std::find(a.begin(), a.end(), "--separator=\n"), a.end());
  t.answer("", 1);
  EXPECT_TRUE(base::pickPaths().empty());
}

TEST(Dialogs, KdialogWhenZenityIsMissingAndANoticeWhenNeitherIs) {
  {
    FakeTools t;
    t.add("kdialog");
    t.answer("/m/v.mkv\\n", 0);
    EXPECT_EQ(base::pickPath("video"), "/m/v.mkv");
    auto a = t.args();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], "--getopenfilename");
    // Only the part from the first "|" on is compared, so the video patterns before it are not
    // checked here. kdialog takes pattern and label split by "|", with one filter a line.
    EXPECT_EQ(a[2].substr(a[2].find('|')), "|video\n*|all files");
    t.answer("/p/o.quorvane\\n", 0);
    EXPECT_EQ(base::pickPath("project"), "/p/o.quorvane");
    EXPECT_EQ(t.args()[2], "*.quorvane|project\n*|all files");
    t.answer("/p/s.quorvane\\n", 0);
    EXPECT_EQ(base::pickSavePath("my song"), "/p/s.quorvane");
    a = t.args();
    EXPECT_EQ(a[0], "--getsavefilename");
    // kdialog gets the start folder and the suggested name as one plain path, with no option in
    // front.
    EXPECT_EQ(a[1], tempHome() + "/my song");
    EXPECT_EQ(a[2], "*.quorvane|project");
    t.answer("/a\\n/b\\n", 0);
    EXPECT_EQ(base::pickPaths(), (std::vector<std::string>{"/a", "/b"}));
  }
  // An instance with no program added: PATH leads to an empty folder, so neither dialog can be
  // found.
  FakeTools none;
  base::noticeText.clear();
  EXPECT_EQ(base::pickPath("audio"), "");
  // The notice is looked at after the main queue is drained, so one that was posted there has
  // arrived by then.
  base::drainMain();
  EXPECT_EQ(base::noticeText, "no file dialog: install zenity or kdialog");
}

TEST(Dialogs, TheFolderDialogIsZenitysElseKdialogsAndItsAnswerLosesTrailingSlashes) {
  // The last slashes go, but "/" alone must stay, since an empty string means a cancel. A failing
  // status gives an empty string even when a path was printed.
  struct Case {
    std::string tool, out;
    int status;
    std::string want;
  } table[] = {
      {"zenity", "/home/me/Music/\n", 0, "/home/me/Music"},
      {"zenity", "/\n", 0, "/"},
      {"zenity", "", 1, ""},  // cancelled
      {"kdialog", "/data/kits//\n", 0, "/data/kits"},
      {"kdialog", "/x\n", 3, ""},
  };
  for (auto& c : table) {
    // Made anew for each row, so that the row's tool is the only one on PATH and the choice
    // between the two is forced.
    FakeTools t;
    t.add(c.tool);
    t.answer(c.out, c.status);
    EXPECT_EQ(base::pickFolder(), c.want) << c.tool << " " << c.out;
    if (c.tool == "zenity") {
      EXPECT_EQ(t.args(), (std::vector<std::string>{"--file-selection", "--directory", "--filename=" + tempHome() + "/"}));
    } else {
      // kdialog opens on the home folder.
      EXPECT_EQ(t.args(), (std::vector<std::string>{"--getexistingdirectory", tempHome()}));
    }
  }
  FakeTools none;
  EXPECT_EQ(base::pickFolder(), "");
}

TEST(Dialogs, OpenDialogsReadTheFilesOffTheMainThread) {
  FakeTools t;
  t.add("zenity");
  std::string file = tempHome() + "/take one.wav";
  // The explicit length of 9 keeps the NUL and the "data" after it; built from the plain literal
  // the string would end at "RIFF". The test thus also shows that the contents are not cut at a
  // NUL.
  std::ofstream(file, std::ios::binary) << std::string("RIFF\0data", 9);
  t.answer(file + "\\n", 0);
  std::string gotName, gotData;
  bool called = false;
  base::openFileDialog("audio", [&](std::string n, std::string d) {
    called = true;
    gotName = n;
    gotData = d;
  });
  // The callback writes to locals by reference, so the test must not go on before it has run.
  ASSERT_TRUE(drainUntil([&] { return called; }));
  EXPECT_EQ(gotName, "take one.wav");
  EXPECT_EQ(gotData, std::string("RIFF\0data", 9));

  // A file that is gone by the time it is read.
  std::string gone = std::string(45, 'n') + ".wav";
  t.answer(tempHome() + "/" + gone + "\\n", 0);
  base::noticeText.clear();
  called = false;
  base::openFileDialog("", [&](std::string, std::string) { called = true; });
  ASSERT_TRUE(drainUntil([&] { return !base::noticeText.empty(); }));
  EXPECT_EQ(base::noticeText, "could not read " + std::string(40, 'n') + "...");
  EXPECT_FALSE(called);

  // Several files: the unreadable one is left out without a word.
  std::string second = tempHome() + "/two.wav";
  std::ofstream(second) << "2";
  // The middle path does not exist. The other two arrive in the order they were picked, in a
  // single call.
  t.answer(file + "\\n" + tempHome() + "/missing.wav\\n" + second + "\\n", 0);
  std::vector<base::pickedFile> files;
  base::openFilesDialog([&](std::vector<base::pickedFile> f) { files = std::move(f); });
  ASSERT_TRUE(drainUntil([&] { return !files.empty(); }));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, file);
  EXPECT_EQ(files[0].name, "take one.wav");
  EXPECT_EQ(files[1].name, "two.wav");
  EXPECT_EQ(files[1].data, "2");
}

TEST(Downloads, NamesAreNumberedBeforeTheExtension) {
  std::string home = tempHome();
  // Files left from before would shift every number below, so the folder is removed first. The
  // first download has to make it again.
  fs::remove_all(home + "/Downloads");
  std::string dl = home + "/Downloads";
  struct Case {
    std::string name, want;
  };
  // The rows run in order in one folder, so a repeated name meets the file of the row before. The
  // number goes before the last dot: "x.y.wav" becomes "x.y (1).wav". In ".hidden" that dot is the
  // first character, which leaves nothing before the number. A backslash is an ordinary character
  // here, and "b\c" after the dot does not count as an extension, so the number goes at the end.
  std::vector<Case> cases = {
      {"song.mid", "song.mid"},
      {"song.mid", "song (1).mid"},
      {"song.mid", "song (2).mid"},
      {"notes", "notes"},
      {"notes", "notes (1)"},
      {"a.b\\c", "a.b\\c"},
      {"a.b\\c", "a.b\\c (1)"},
      {"../../escape.wav", "escape.wav"},  // only the base name counts
      {"dir/x.y.wav", "x.y.wav"},
      {"dir/x.y.wav", "x.y (1).wav"},
      {".hidden", ".hidden"},
      {".hidden", " (1).hidden"},
  };
  for (auto& c : cases) EXPECT_EQ(base::downloadFile(c.name, "bytes"), dl + "/" + c.want) << c.name;
  EXPECT_EQ(readAll(dl + "/song (2).mid"), "bytes");
  struct stat st{};
  ASSERT_EQ(stat((dl + "/notes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(home + "/escape.wav"));
  // Neither name has a usable last part, so nothing is written and the returned path is empty.
  EXPECT_EQ(base::downloadFile("..", "x"), "");
  EXPECT_EQ(base::downloadFile("dir/", "x"), "");
  // A folder in the way counts as taken.
  fs::create_directories(dl + "/taken.wav");
  EXPECT_EQ(base::downloadFile("taken.wav", "x"), dl + "/taken (1).wav");
  // The desktop's own Downloads setting wins when there is one.
  if (!base::findProgram("xdg-user-dir").empty()) {
    fs::create_directories(home + "/cfg");
    std::ofstream(home + "/cfg/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    // xdg-user-dir reads its settings from this folder. The variable is unset again below, or
    // later tests would download to "Fetched" too.
    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    EXPECT_EQ(base::downloadFile("e.wav", "x"), home + "/Fetched/e.wav");
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(Opening, PathsAndAnotherInstanceGetOneArgumentEach) {
  FakeTools t;
  t.add("xdg-open");
  base::openPath("/songs/my \"best\" song.quorvane");
  ASSERT_TRUE(t.waitArgs());
  EXPECT_EQ(t.args(), (std::vector<std::string>{"/songs/my \"best\" song.quorvane"}));
  // The first run's ".done" is still there; left in place, the next wait would return at once with
  // the old arguments.
  fs::remove(t.argsFile + ".done");
  // A path that begins with a dash would be read as an option. With "./" in front it names the
  // same file and cannot be.
  base::openPath("-rf");
  ASSERT_TRUE(t.waitArgs());
  EXPECT_EQ(t.args(), (std::vector<std::string>{"./-rf"}));

  // This test binary is "the program": the copy runs only the marker test below.
  std::string mark = tempHome() + "/spawned";
  // The copy inherits the variable and learns from it where to write. The gtest filter in its
  // arguments keeps it from running this test again and starting further copies.
  setenv("QV_SPAWN_MARK", mark.c_str(), 1);
  base::spawnSelf({"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_SpawnedCopy.*", "an argument with spaces"});
  unsetenv("QV_SPAWN_MARK");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The file exists before it is fully written, so the loop also waits for "done", which the copy
  // writes last.
  while (!(fs::exists(mark) && readAll(mark).find("done") != std::string::npos) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string cmd = readAll(mark);
  // /proc/self/cmdline ends each argument with a NUL. The text is 23 characters, so a length of 24
  // includes that NUL, and a match shows that the blanks did not split the argument.
  EXPECT_NE(cmd.find(std::string("an argument with spaces\0", 24)), std::string::npos);
}

// Disabled in a normal run: only the copy that the spawn test starts runs it, by name.
TEST(DISABLED_SpawnedCopy, WritesItsCommandLine) {
  const char* mark = std::getenv("QV_SPAWN_MARK");
  ASSERT_TRUE(mark) << "runs only in the copy that the spawn test starts";
  std::string cmd = readAll("/proc/self/cmdline");
  // A run that enables all disabled tests would otherwise get here as well; only the exact filter
  // of the spawn test is let through.
  ASSERT_NE(cmd.find("--gtest_filter=DISABLED_SpawnedCopy.*"), std::string::npos) << "not started as the spawn test's copy";
  std::ofstream out(mark, std::ios::binary);
  out << cmd << "done";
  // The flush brings a write error to light here, where the test can still report it.
  ASSERT_TRUE(out.flush()) << "the mark " << mark << " could not be written";
}

TEST(Notice, OneAtATimeForSixSeconds) {
  shell::installHooks();  // the shell's frame painter hears of each change
  // The clock is pinned, in milliseconds, and moves only when the test sets it. A notice given at
  // 1000 is due at 7000, and the one given at 3000 at 9000.
  ui::fixedNow = 1000;
  base::noticeText.clear();
  base::midiStatus = "midi off";
  // Any value but 0 would do: the notice must set it back to 0, which asks for a repaint.
  shell::quietFrames = 9;
  base::notice("saved tune");
  EXPECT_EQ(shell::quietFrames, 0);
  EXPECT_EQ(base::midiTxtText(), "saved tune");
  EXPECT_EQ(base::midiTxtSlot(), 3);
  // The number goes up by one with each notice. A timer whose number is no longer the current one
  // leaves the text alone.
  int64_t seq = base::noticeSeq;

  ui::fixedNow = 3000;
  base::notice("exported");
  EXPECT_EQ(base::noticeSeq, seq + 1);
  ui::fixedNow = 7000;  // the first notice's timer: not its slot any more
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "exported");
  // One millisecond before the second notice is due it still stands, and at 9000 exactly it goes.
  ui::fixedNow = 8999;
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "exported");
  ui::fixedNow = 9000;
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "");
  EXPECT_EQ(base::midiTxtText(), "midi off");
  EXPECT_EQ(base::midiTxtSlot(), 5);

  // A progress line outlives the notice before it.
  base::notice("working");
  // "working" was given at 9000 and its timer is due at 15000. At 20000 the progress text is still
  // there, so neither that timer nor one of its own has cleared it.
  base::noticeProgress("converting 10%");
  ui::fixedNow = 20000;
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "converting 10%");

  // An empty notice shows the status and still takes the slot from older timers.
  base::notice("a");
  ui::fixedNow = 21000;
  base::notice("");
  EXPECT_EQ(base::midiTxtText(), "midi off");
  // Written directly, the text takes no new number. The empty notice of 21000 therefore still owns
  // the slot, and its timer clears this text at 27000.
  base::noticeText = "rewritten by a job";
  ui::fixedNow = 26000;  // the timer of "a"
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "rewritten by a job");
  ui::fixedNow = 27000;  // the timer of ""
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "");

  shell::quietFrames = 5;
  base::setMidiStatus("midi off");
  EXPECT_EQ(shell::quietFrames, 5);  // no change, no repaint
  base::setMidiStatus("midi launchkey mk3");
  EXPECT_EQ(shell::quietFrames, 0);
  // The clock is shared by the whole program, so the pinned 27000 must not stay for the tests that
  // follow.
  ui::fixedNow = -1;
}

TEST(Notice, Layout) {
  // The second width is taken off the first, with a floor of 48: 200 - 50 gives 150, while 60 - 50
  // would give 10 and is raised.
  EXPECT_EQ(shell::midiTxtFitW(200, 50), 150);
  EXPECT_EQ(shell::midiTxtFitW(60, 50), 48);
  // Each character of the mono face is 6.6 wide. Characters are counted, not bytes: "café" has
  // five bytes and measures 4 * 6.6.
  EXPECT_NEAR(shell::midiTxtNaturalW("midi off"), 8 * 6.6, 1e-3);
  EXPECT_NEAR(shell::midiTxtNaturalW("caf\xC3\xA9"), 4 * 6.6, 1e-3);

  ui::Font mono;
  mono.Mono = true;
  // A text that fits exactly is left whole. One that is cut gives a character's room to the
  // ellipsis: a width of six leaves "could" and the mark. Where not even the mark fits, the result
  // is empty.
  struct Case {
    std::string text;
    double w;
    std::string want;
  } cases[] = {
      {"midi off", 100, "midi off"},
      {"midi off", 8 * 6.6, "midi off"},
      {"could not read the file", 6 * 6.6, "could\u2026"},
      {"caf\xC3\xA9 noir", 5 * 6.6, "caf\xC3\xA9\u2026"},  // never cut inside a character
      {"saved", 0.5 * 6.6, ""},
  };
  for (auto& c : cases) EXPECT_EQ(shell::fitText(c.text, mono, c.w), c.want) << c.text;

  // Wrapped whole: at spaces, a word longer than a line in pieces, never inside a character.
  struct Wrap {
    std::string text;
    int chars;  // the line's width in characters of the mono face
    std::vector<std::string> want;
  } wraps[] = {
      {"save failed. the file on disk is not changed", 20, {"save failed. the", "file on disk is not", "changed"}},
      {"midi off", 8, {"midi off"}},
      {"the folder /home/someone/.local/share cannot", 10,
       {"the folder", "/home/some", "one/.local", "/share", "cannot"}},
      {"caf\xC3\xA9 noir", 4, {"caf\xC3\xA9", "noir"}},
      {"", 10, {}},
  };
  // The extra 0.01 keeps rounding from pushing out a line that fills the width exactly, such as
  // "the folder" at ten characters. The long path there is cut into pieces of ten, and "cannot"
  // starts a new line because "/share cannot" would need 13.
  for (auto& c : wraps) EXPECT_EQ(shell::wrapText(c.text, mono, c.chars * 6.6 + 0.01), c.want) << c.text;
}
