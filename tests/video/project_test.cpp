// The video's project entry, its reading cases, the relative path, the undo entry and the
// change signature.
#include <filesystem>

#include "fix.h"
#include "base/json.h"

namespace {

using vt::Video;

// Parses a project's JSON text into its entry object. A parse failure is recorded with the text as
// its message but does not stop the test. Callers keep the returned pointer in a local while they
// hand its raw pointer on.
base::ObjP entriesOf(const std::string& json) {
  auto [v, ok] = base::parseJSON(json);
  EXPECT_TRUE(ok) << json;
  return v.objP();
}

TEST_F(Video, TheSavedEntryInOrder) {
  // Without a video the entry is null, not an object with empty fields.
  EXPECT_TRUE(video::vidSave().isNull());
  std::string p = file("film.mp4");
  mt::writeFile(p, {1, 2, 3});
  video::vidStart(p, 6, -1.5);
  // Halves round away from zero when the position is saved: 500.5 becomes 501 and -80.5 becomes
  // -81, where floor(x + 0.5) would give -80.
  video::win = {true, true, 2, 500.5, -80.5, true};
  // The project lies one folder below the film, so the path relative to the project's folder has
  // to climb: "../film.mp4".
  song::projPath = (dir.path / "songs" / "a.quorvane").string();
  std::string j = base::toJSON(video::vidSave());
  EXPECT_EQ(j, "{\"path\":" + base::toJSON(base::Value(p)) +
                   ",\"bar\":6,\"off\":-1.5,\"show\":true,\"dock\":true,\"size\":2,\"x\":501,\"y\":-81,\"rel\":\"../film.mp4\"}");
  // Not saved yet: no "rel"; no position: no "x" and "y".
  song::projPath.clear();
  // The coordinates stay in the window state; the flag alone decides whether they are written.
  video::win.posSet = false;
  EXPECT_EQ(base::toJSON(video::vidSave()),
            "{\"path\":" + base::toJSON(base::Value(p)) + ",\"bar\":6,\"off\":-1.5,\"show\":true,\"dock\":true,\"size\":2}");
}

TEST_F(Video, ReadingCasesAsATable) {
  std::string p = file("film.mp4");
  mt::writeFile(p, {1, 2, 3});
  std::string q = base::toJSON(base::Value(p));
  // One "video" value and the state expected after reading it. Without a usable path the other
  // keys are ignored: size 2 beside path 5 still gives the default 1. Numbers are cut and clamped:
  // bar 12.9 gives 12, 1e300 gives 103, size 7 gives 2. "dock" goes by truthiness, so "no" and []
  // dock while 0 does not; "show" hides on a literal false but not on 0.
  struct Case {
    std::string video;
    bool has;
    int bar;
    double off;
    bool shown, docked;
    int size;
    // An "x" is enough to set the position; a "y" that is absent or a string reads as 0.
    bool posSet;
    double x, y;
  } cases[] = {
      {"null", false, 0, 0, true, false, 1, false, 0, 0},
      {"7", false, 0, 0, true, false, 1, false, 0, 0},
      {"{\"path\":\"\"}", false, 0, 0, true, false, 1, false, 0, 0},
      {"{\"path\":5,\"size\":2}", false, 0, 0, true, false, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"size\":7}", true, 0, 0, true, false, 2, false, 0, 0},
      {"{\"path\":" + q + ",\"size\":-1}", true, 0, 0, true, false, 0, false, 0, 0},
      {"{\"path\":" + q + ",\"size\":1.9}", true, 0, 0, true, false, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"size\":\"x\"}", true, 0, 0, true, false, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"dock\":0}", true, 0, 0, true, false, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"dock\":\"no\"}", true, 0, 0, true, true, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"dock\":[]}", true, 0, 0, true, true, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"show\":0}", true, 0, 0, true, false, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"show\":false}", true, 0, 0, false, false, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"x\":40}", true, 0, 0, true, false, 1, true, 40, 0},
      {"{\"path\":" + q + ",\"x\":40,\"y\":\"9\"}", true, 0, 0, true, false, 1, true, 40, 0},
      {"{\"path\":" + q + ",\"x\":40,\"y\":9}", true, 0, 0, true, false, 1, true, 40, 9},
      {"{\"path\":" + q + ",\"bar\":1e300,\"off\":2.5}", true, 103, 2.5, true, false, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"bar\":-1e300,\"off\":\"3\"}", true, 0, 0, true, false, 1, false, 0, 0},
      {"{\"path\":" + q + ",\"bar\":12.9,\"size\":1e300}", true, 12, 0, true, false, 2, false, 0, 0},
  };
  for (auto& c : cases) {
    // A size of 0 differs from the default 1, so a reader that left the field alone would fail.
    // The other window fields carry over from the row before: the row after "show":false expects
    // shown again.
    video::win.size = 0;  // reset by the reader
    auto o = entriesOf("{\"video\":" + c.video + "}");
    video::vidLoad(o.get());
    EXPECT_EQ(bool(video::vid), c.has) << c.video;
    if (video::vid) {
      EXPECT_EQ(video::vid->bar, c.bar) << c.video;
      EXPECT_EQ(video::vid->off, c.off) << c.video;
      // Three bytes that are no film still count as a file that is there.
      EXPECT_FALSE(video::vid->missing);
    }
    EXPECT_EQ(video::win.shown, c.shown) << c.video;
    EXPECT_EQ(video::win.docked, c.docked) << c.video;
    EXPECT_EQ(video::win.size, c.size) << c.video;
    EXPECT_EQ(video::win.posSet, c.posSet) << c.video;
    EXPECT_EQ(video::win.x, c.x) << c.video;
    EXPECT_EQ(video::win.y, c.y) << c.video;
  }
  // The last row left a video open, so this shows that null entries close it.
  video::vidLoad(nullptr);
  EXPECT_FALSE(video::vid);
  // A 1 MB path names no file: kept as missing.
  auto o = entriesOf("{\"video\":{\"path\":\"/" + std::string(1 << 20, 'a') + "\"}}");
  // The file system refuses a name this long; loading has to turn that error into the missing flag
  // and go on.
  video::vidLoad(o.get());
  ASSERT_TRUE(video::vid);
  EXPECT_TRUE(video::vid->missing);
}

TEST_F(Video, AMovedProjectFindsItsVideoThroughTheRelativePath) {
  auto old = dir.path / "old";
  std::filesystem::create_directories(old / "media");
  mt::writeFile((old / "media" / "cut.mp4").string(), {1, 2, 3});
  song::projPath = (old / "song.quorvane").string();
  video::vidStart((old / "media" / "cut.mp4").string(), 3, 0);
  // The entry now holds the absolute path under old and the path relative to the project,
  // "media/cut.mp4".
  base::Value saved = video::vidSave();
  auto moved = dir.path / "moved";
  // The rename breaks the absolute path, while the relative one still fits from the new project
  // folder.
  std::filesystem::rename(old, moved);
  song::projPath = (moved / "song.quorvane").string();
  auto e = base::newObj();
  // The reader looks for the "video" key in the project's entries, so the saved value is wrapped
  // first.
  e->kv.push_back({"video", saved});
  video::vidLoad(e.get());
  ASSERT_TRUE(video::vid);
  EXPECT_FALSE(video::vid->missing);
  EXPECT_EQ(video::vid->path, (moved / "media" / "cut.mp4").string());
  EXPECT_EQ(video::vid->bar, 3);
  // The next save writes the new absolute path.
  EXPECT_EQ(video::vidSave().obj()->Str("path").first, (moved / "media" / "cut.mp4").string());
  // Unsaved, the relative path is not used.
  song::projPath.clear();
  // The entry still names the folder old, which is gone, and without a project path there is no
  // folder to start the relative path from.
  std::filesystem::rename(moved, dir.path / "again");
  video::vidLoad(e.get());
  EXPECT_TRUE(video::vid->missing);
}

TEST_F(Video, TheMissingNoticeComesAfterOneAndAHalfSeconds) {
  auto e = entriesOf("{\"video\":{\"path\":\"/nowhere/lost film.mkv\"}}");
  video::vidLoad(e.get());
  ASSERT_TRUE(video::vid);
  // The flag is set at once; the notice alone is delayed.
  EXPECT_TRUE(video::vid->missing);
  EXPECT_EQ(base::noticeText, "");
  ui::fixedNow += 1499;
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "");
  // This makes 1501 ms in total on the pinned clock. The notice names the file without its folder.
  ui::fixedNow += 2;
  ui::runTimers();
  EXPECT_EQ(base::noticeText, "video file not found: lost film.mkv. the rest of the project is loaded");
}

TEST_F(Video, SignaturesAndTheUndoEntry) {
  EXPECT_EQ(video::vidSig(), "");
  EXPECT_TRUE(video::vidSnap().isNull());
  video::vidStart(file("a.mp4"), 2, 0.25);
  EXPECT_EQ(video::vidSig(), "101");
  video::win.posSet = true;
  video::win.x = 500;
  video::win.y = 80;
  EXPECT_EQ(video::vidSig(), "101,500,80");
  // A coordinate too large for an integer enters the signature as 0 instead of overflowing.
  video::win.x = 1e300;
  EXPECT_EQ(video::vidSig(), "101,0,80");
  // The undo entry holds path, bar and offset. The window's position is set here but stays out, so
  // an undo does not move the window.
  EXPECT_EQ(base::toJSON(video::vidSnap()), "{\"path\":" + base::toJSON(base::Value(file("a.mp4"))) + ",\"bar\":2,\"off\":0.25}");
}

TEST_F(Video, RestoringKeepsTheTasksOfTheSameFileAndReopensAnother) {
  // The first file is a real film and gets a player; the second is just a name with no file behind
  // it.
  std::string a = mp4("a.mp4", 1), b = file("b.mp4");
  video::vidStart(a, 2, 0);
  // Holding the old player keeps its address taken, so a new player cannot pass for it in the
  // comparisons below.
  auto pl = video::vid->pl;
  ASSERT_TRUE(pl);
  auto snap = [](const std::string& vd) { return entriesOf("{\"n\":1,\"vd\":" + vd + "}"); };
  video::vidRestore(*snap("{\"path\":" + base::toJSON(base::Value(a)) + ",\"bar\":9,\"off\":-2}"));
  EXPECT_EQ(video::vid->pl, pl) << "the same player";
  EXPECT_EQ(video::vid->bar, 9);
  EXPECT_EQ(video::vid->off, -2);
  // A missing offset reads as 0 and does not keep the -2 from before.
  video::vidRestore(*snap("{\"path\":" + base::toJSON(base::Value(a)) + ",\"bar\":1e300}"));
  EXPECT_EQ(video::vid->bar, 103);
  EXPECT_EQ(video::vid->off, 0);
  video::vidRestore(*snap("{\"path\":" + base::toJSON(base::Value(b)) + ",\"bar\":1}"));
  EXPECT_NE(video::vid->pl, pl);
  EXPECT_EQ(video::vid->path, b);
  EXPECT_TRUE(video::vid->missing);
  EXPECT_EQ(base::noticeText, "") << "no notice on undo";
  for (const char* vd : {"null", "{}", "{\"path\":\"\"}", "3"}) {
    // The video is opened again in each round, so that each unusable value has something to close.
    video::vidStart(a, 0, 0);
    video::vidRestore(*snap(vd));
    EXPECT_FALSE(video::vid) << vd;
  }
  video::vidStart(a, 0, 0);
  // An undo state without the key closes the video too.
  video::vidRestore(*entriesOf("{}"));
  EXPECT_FALSE(video::vid);
}

}  // namespace
