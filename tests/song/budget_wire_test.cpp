// The devices' memory budget on the booted program: a small file of many heavy effects opens in
// bounded memory with what did not fit kept as stand-ins and named in a notice, an effect added
// past it is refused with the notice, and the demo and a song of every kind open whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "alloc_count.h"
#include "base/toast.h"
#include "devices/budget.h"
#include "devices/contract.h"
#include "devices/devices.h"
#include "shell/boot.h"
#include "shell/page.h"
#include "shell/safe.h"
#include "song/project.h"
#include "song/song.h"
#include "ui/timers.h"
#include "wa/convolver.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using song::tracks;

namespace {

std::string repeat(const std::string& item, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? "," : "") + item;
  return s;
}

int standIns(const std::string& why) {
  int n = 0;
  for (auto& t : tracks) {
    for (auto& d : t->fx) n += d && d->absent == why;
    n += t->instDev && t->instDev->absent == why;
  }
  return n;
}

const std::string noRoom = "the song's devices take all the memory a project may use";

struct Budget : ::testing::Test {
  shell::game g;
  plat::headless::Input in;
  std::string dir = std::filesystem::temp_directory_path().string() + "/qv-budget-" + std::to_string(getpid());

  void SetUp() override {
    ASSERT_EQ(bootHeadless(), "");
    passSplash(g, in, true);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    devices::budget.limit = devices::memBudget{}.limit;
    plat::headless::stop();
    ui::fixedNow = -1;
    std::filesystem::remove_all(dir);
  }
  std::string file(const std::string& json) {
    std::string f = dir + "/p.quorvane";
    song::bytes b = song::finish({}, json);
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return f;
  }
};

// The reverbs in a project's record and their settings, as the saved file holds them.
struct savedFx {
  size_t reverbs = 0, largest = 0;
};
savedFx savedReverbs(const song::bytes& b) {
  savedFx out;
  auto got = song::readPack(b);
  if (!got || !got->rec) return out;
  auto [ts, ok] = got->rec->Arr("tracks");
  if (!ok) return out;
  for (const auto& tv : *ts) {
    const base::Obj* t = tv.obj();
    if (!t) continue;
    auto [fx, fok] = t->Arr("fx");
    if (!fok) continue;
    for (const auto& fv : *fx) {
      const base::Obj* f = fv.obj();
      if (!f || f->Str("code").first != "xv-1") continue;
      out.reverbs++;
      auto [p, pok] = f->Rec("params");
      out.largest += pok && p->Num("size").first == 1 && p->Num("decay").first == 1;
    }
  }
  return out;
}

// 16 channels of 64 reverbs, 800 bytes of file, took 6 GB; at their largest size and decay (a few
// bytes more of file) they made rooms five times the default after the budget had weighed them
// at it, the room of their settings and its convolver's engine (built on a thread of its own),
// and the program ran out of memory. Under a limit the test sets low, the reverbs past it are
// stand-ins that keep their settings, the heap grows by about the limit once every room is
// built, a notice names what was left out, a save keeps every reverb with its settings, and the
// song closes giving the memory back.
TEST_F(Budget, ManyHeavyEffectsOpenWithinTheLimit) {
  struct Row {
    const char* what;
    std::string params;
  } rows[] = {{"at their largest size and decay", R"(,"params":{"size":1,"decay":1})"}, {"at their defaults", ""}};
  const int channels = 16;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string ch = R"({"name":"r","fx":[)" + repeat(R"({"code":"xv-1")" + r.params + "}", 64) + "]}";
    std::string f = file(R"({"app":"quorvane","tracks":[)" + repeat(ch, channels) + "]}");
    song::clearProject();
    pageFrames(g, in, 2);
    wa::convSettle(60000);
    const uint64_t limit = uint64_t(256) << 20;
    devices::budget.limit = devices::budget.used + limit;
    const uint64_t before = devices::heapInUse();
    uint64_t peak = before;
    base::noticeText.clear();
    song::replaceProject(f);
    peak = std::max(peak, devices::heapInUse());
    // The rooms a settings change asks for are made a little later, and their engines later
    // still on other threads: all of them count.
    for (int i = 0; i < 6; i++) {
      ui::fixedNow = ui::now() + 100;
      pageFrames(g, in, 1);
      wa::convSettle(60000);
      peak = std::max(peak, devices::heapInUse());
    }
    const uint64_t grew = peak - std::min(peak, before);
    ASSERT_EQ(tracks.size(), size_t(channels));
    for (auto& t : tracks) EXPECT_EQ(t->fx.size(), 64u) << "every effect is there, made or kept";
    EXPECT_GT(standIns(noRoom), 0);
    EXPECT_LT(grew, 2 * limit) << grew << " bytes";
    // A channel's strip is part of the channel and made whatever the budget holds (each channel's
    // after its effects, so past the limit once the first channel's reverbs filled it): what may
    // be refused stays within the limit.
    uint64_t strips = 0;
    for (auto& t : tracks)
      if (t->masterDev) strips += t->masterDev->cost;
    EXPECT_LE(devices::budget.used - std::min(strips, devices::budget.used), devices::budget.limit) << strips << " bytes of strips";
    std::printf("%s: %d of %d reverbs made, the heap grew %.0f MB\n", r.what, channels * 64 - standIns(noRoom),
                channels * 64, double(grew) / (1 << 20));
    EXPECT_NE(base::noticeText.find("left out"), std::string::npos) << base::noticeText;
    EXPECT_NE(base::noticeText.find("reverb"), std::string::npos) << base::noticeText;
    // Saving keeps every reverb with its settings.
    std::string err;
    const savedFx saved = savedReverbs(song::projectBytes(&err));
    ASSERT_EQ(err, "");
    EXPECT_EQ(saved.reverbs, size_t(channels) * 64);
    EXPECT_EQ(saved.largest, r.params.empty() ? 0 : size_t(channels) * 64);

    // One more added by hand is refused with the notice, and nothing is added.
    base::noticeText.clear();
    song::Track& t0 = *tracks[0];
    devices::DeviceP d = song::mkDev(t0, "xv-1", nullptr, nullptr);
    EXPECT_EQ(d, nullptr);
    pageFrames(g, in, 2);
    EXPECT_NE(base::noticeText.find("left out 1 reverb:"), std::string::npos) << base::noticeText;

    // Closed, the song gives back what its devices took.
    song::clearProject();
    for (int i = 0; i < 3; i++) {
      ui::fixedNow = ui::now() + 500;
      pageFrames(g, in, 1);
    }
    wa::convSettle(60000);
    const uint64_t after = devices::heapInUse();
    EXPECT_LT(after, before + limit / 4) << "the heap holds " << (after - std::min(after, before)) << " bytes more";
    EXPECT_LT(devices::budget.used, limit / 8);
  }
}

// Memory that runs out while a song's devices are made (here every allocation of a megabyte or
// more fails: a reverb's room at its largest settings is two such) ended the open: the room the
// settings asked for was made outside the guard around the device's making, and the exception
// left the open half done. Each such device is a stand-in that keeps its settings, the open
// completes with the notice, and a save keeps every device of the file.
TEST_F(Budget, MemoryRunningOutWhileDevicesAreMadeLosesNoDevice) {
  const int channels = 4;
  std::string ch = R"({"name":"r","fx":[)" + repeat(R"({"code":"xv-1","params":{"size":1,"decay":1,"freeze":true}})", 64) + "]}";
  std::string f = file(R"({"app":"quorvane","tracks":[)" + repeat(ch, channels) + "]}");
  song::clearProject();
  pageFrames(g, in, 2);
  wa::convSettle(60000);
  base::noticeText.clear();
  bool threw = false;
  qvtest::allocFailFrom = size_t(1) << 20;
  try {
    song::replaceProject(f);
  } catch (...) {
    threw = true;
  }
  qvtest::allocFailFrom = 0;
  ASSERT_FALSE(threw) << "the open let an exception out";
  pageFrames(g, in, 3);
  ASSERT_EQ(tracks.size(), size_t(channels));
  for (auto& t : tracks) EXPECT_EQ(t->fx.size(), 64u) << "every effect is there, made or kept";
  EXPECT_GT(standIns(noRoom), 0);
  EXPECT_NE(base::noticeText.find("left out"), std::string::npos) << base::noticeText;
  const std::string saved = dir + "/saved.quorvane";
  ASSERT_TRUE(shell::saveTo(saved));
  std::ifstream in(saved, std::ios::binary);
  song::bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const savedFx back = savedReverbs(b);
  EXPECT_EQ(back.reverbs, size_t(channels) * 64);
  EXPECT_EQ(back.largest, size_t(channels) * 64);
  song::releaseClaim();
}

// An empty channel's nodes hold what their reads need: a meter that reads 256 frames held a ring
// of 32768, the strip's scope and level taps as much, and the two compensation lines, at no delay
// in most songs, a second of rings between them: about a megabyte a channel, 1,024 of them a
// gigabyte. Measured as the heap's growth over 64 channels opened from a file.
TEST_F(Budget, AnEmptyChannelCostsLittle) {
  auto open = [&](int channels) {
    song::clearProject();
    pageFrames(g, in, 2);
    song::replaceProject(file(R"({"app":"quorvane","tracks":[)" + repeat("{}", channels) + "]}"));
    pageFrames(g, in, 3);
    EXPECT_EQ(tracks.size(), size_t(channels));
    return devices::heapInUse();
  };
  // The first opens let go of the demo and settle what any song holds.
  open(65);
  const uint64_t one = open(1), many = open(65);
  const double per = double(many - std::min(many, one)) / 64;
  ASSERT_GT(many, one);
  std::printf("an empty channel costs %.0f KB\n", per / 1024);
  EXPECT_LT(per, 320.0 * 1024);
}

// What a project may cost beyond its media is bounded: 10,000 empty channels (a few KB of file)
// took 1.2 GB. They open within a few hundred MB, with what was left out named in the open notice.
TEST_F(Budget, ManyEmptyChannelsOpenInBoundedMemory) {
  struct Row {
    const char* what;
    std::string json;
    std::string partial;
  } rows[] = {
      {"channels", R"({"app":"quorvane","tracks":[)" + repeat("{}", 10000) + "]}",
       std::to_string(10000 - song::projectCaps.channels) + " channels"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    song::clearProject();
    pageFrames(g, in, 2);
    std::string f = file(r.json);
    const uint64_t before = devices::heapInUse();
    uint64_t peak = before;
    song::replaceProject(f);
    peak = std::max(peak, devices::heapInUse());
    for (int i = 0; i < 4; i++) {
      pageFrames(g, in, 1);
      peak = std::max(peak, devices::heapInUse());
    }
    const double grew = double(peak - before) / (1 << 20);
    std::printf("%s: the heap grew %.0f MB\n", r.what, grew);
    EXPECT_LT(grew, 400);
    EXPECT_EQ(song::loaded.partial, r.partial);
  }
}

// Ten clips of a million empty notes (a file of a few MB; the song keeps what the note caps
// allow) took 1.6 GB once opened and more with every step of the history: the loaded record kept
// every note as a record, and the history and the saved signature each a text of them all. Open,
// one note edited, undone and redone, the heap stays within a few hundred MB, and the steps come
// back exactly.
TEST_F(Budget, ManyNotesOpenAndUndoInBoundedMemory) {
  std::string clip = R"({"name":"n","q":4,"notes":[)" + repeat("{}", 1000000) + "]}";
  std::string f = file(R"({"app":"quorvane","tracks":[{"name":"a","slots":[)" + repeat(clip, 10) + "]}]}");
  clip.clear();
  clip.shrink_to_fit();
  song::clearProject();
  pageFrames(g, in, 2);
  const uint64_t before = devices::heapInUse();
  uint64_t peak = before;
  auto frames = [&](int n) {
    for (int i = 0; i < n; i++) {
      pageFrames(g, in, 1);
      peak = std::max(peak, devices::heapInUse());
    }
  };
  song::replaceProject(f);
  peak = std::max(peak, devices::heapInUse());
  frames(3);
  size_t notes = 0;
  for (auto& t : tracks)
    for (auto& c : t->slots) notes += c ? c->notes.size() : 0;
  ASSERT_EQ(notes, song::projectCaps.allNotes);
  const double opened = double(peak - before) / (1 << 20);

  // The grid's first frames fill its empty rows: that change settles before the edit.
  song::histFlush();
  frames(2);
  auto first = [] { return song::slotClip(*tracks[0], 0); };
  ASSERT_TRUE(first());
  const song::Note was = first()->notes[5];
  first()->notes[5].v = 0.25;
  first()->notes[5].t = 1.5;
  song::histFlush();
  frames(2);
  ASSERT_TRUE(song::canUndo());
  song::undo();
  frames(2);
  EXPECT_EQ(first()->notes[5].v, was.v);
  EXPECT_EQ(first()->notes[5].t, was.t);
  EXPECT_EQ(first()->notes.size(), size_t(1000000));
  song::redo();
  frames(2);
  EXPECT_EQ(first()->notes[5].v, 0.25);
  EXPECT_EQ(first()->notes[5].t, 1.5);
  notes = 0;
  for (auto& t : tracks)
    for (auto& c : t->slots) notes += c ? c->notes.size() : 0;
  EXPECT_EQ(notes, song::projectCaps.allNotes);
  const double grew = double(peak - before) / (1 << 20);
  std::printf("%zu notes: the heap grew %.0f MB to open, %.0f MB at most through an edit, undo and redo\n", notes,
              opened, grew);
  EXPECT_LT(grew, 500);
  // The save reads its file back before it replaces the one on disk; as records, the notes took
  // several times what the song does. It makes no record of a note (nor anything else a note).
  qvtest::allocCountStart();
  const bool saved = shell::saveTo(dir + "/saved.quorvane");
  const int made = qvtest::allocCountStop();
  EXPECT_TRUE(saved);
  EXPECT_LT(size_t(made), notes / 100) << made << " allocations";
}

// Notes of their own values took their file's record ten times over while a song opened (every
// note was a record of four keys before it became a note) and the save held the record's text
// three times at once (written whole, copied into the archive, deflated into room for all of it)
// besides the text its check read back. At their peaks, the open and the save each take little
// beyond what they leave held, and the notes come back exactly from the saved file.
TEST_F(Budget, ManyValuedNotesOpenAndSaveWithLowPeaks) {
  const int clips = 10, each = 150000;
  auto value = [](int k, int i) {
    song::Note n;
    n.t = (i % 1600) * 0.25;
    n.d = 0.25;
    n.n = 36 + (i + k) % 60;
    n.v = 0.5 + (i % 50) / 100.0;
    return n;
  };
  std::string f;
  size_t textSize = 0;
  {
    std::string slots;
    for (int k = 0; k < clips; k++) {
      slots += std::string(k ? "," : "") + R"({"name":"n","q":400,"notes":[)";
      for (int i = 0; i < each; i++) {
        const song::Note n = value(k, i);
        slots += std::string(i ? "," : "") + R"({"t":)" + base::jsNum(n.t) + R"(,"d":)" + base::jsNum(n.d) +
                 R"(,"n":)" + base::jsNum(n.n) + R"(,"v":)" + base::jsNum(n.v) + "}";
      }
      slots += "]}";
    }
    const std::string json = R"({"app":"quorvane","tracks":[{"name":"a","slots":[)" + slots + "]}]}";
    textSize = json.size();
    f = file(json);
  }
  song::clearProject();
  pageFrames(g, in, 2);
  const double mb = 1 << 20;
  auto measure = [&](const char* what, const std::function<void()>& step) {
    const uint64_t before = devices::heapInUse();
    qvtest::heapPeakStart();
    step();
    const double peak = double(qvtest::heapPeakStop()) / mb;
    const double kept = (double(devices::heapInUse()) - double(before)) / mb;
    std::printf("%s: at most %.0f MB over the start, %.0f MB kept (the record's text is %.0f MB)\n", what, peak, kept,
                double(textSize) / mb);
    // What is kept counts once; the text of the record (the file's, or the one written and read
    // back) may be held once and a half beside it, and a few MB more.
    EXPECT_LT(peak, std::max(kept, 0.0) + 1.5 * double(textSize) / mb + 16) << what;
  };
  auto notesOf = [](int k) -> const std::vector<song::Note>& { return song::slotClip(*tracks[0], k)->notes; };
  auto same = [&](const char* when) {
    ASSERT_EQ(tracks.size(), 1u) << when;
    for (int k = 0; k < clips; k++) {
      ASSERT_TRUE(song::slotClip(*tracks[0], k)) << when;
      ASSERT_EQ(notesOf(k).size(), size_t(each)) << when;
      for (int i : {0, 1, 777, each / 2, each - 1}) {
        const song::Note w = value(k, i), &n = notesOf(k)[size_t(i)];
        EXPECT_EQ(n.t, w.t) << when << " clip " << k << " note " << i;
        EXPECT_EQ(n.n, w.n) << when << " clip " << k << " note " << i;
        EXPECT_EQ(n.v, w.v) << when << " clip " << k << " note " << i;
        EXPECT_EQ(n.d, w.d) << when << " clip " << k << " note " << i;
      }
    }
  };
  measure("open", [&] { song::replaceProject(f); });
  pageFrames(g, in, 3);
  EXPECT_EQ(song::loaded.partial, "");
  same("opened");
  song::histFlush();
  pageFrames(g, in, 2);
  // Unchanged since it opened, so no copy of the autosave's runs beside the save.
  ASSERT_FALSE(shell::dirty());
  const std::string saved = dir + "/saved.quorvane";
  bool ok = false;
  measure("save", [&] { ok = shell::saveTo(saved); });
  ASSERT_TRUE(ok);
  pageFrames(g, in, 2);
  song::clearProject();
  pageFrames(g, in, 2);
  song::replaceProject(saved);
  pageFrames(g, in, 3);
  same("saved and opened again");
}

// Far above any real song: the demo and a song of every kind open with every device made.
TEST_F(Budget, TheDemoAndEveryKindOpenWhole) {
  ASSERT_GT(tracks.size(), 10u) << "the demo";
  EXPECT_EQ(standIns(noRoom), 0);
  std::string inst, fx;
  int nfx = 0;
  for (auto& d : devices::devDefs) {
    if (d->code == "master" || d->code == "audio" || d->code == "out") continue;
    if (d->kind == "instrument") inst += std::string(inst.empty() ? "" : ",") + R"({"name":"i","dev":")" + d->code + R"("})";
    else
      fx += (nfx++ % 32 ? std::string(",") : std::string(fx.empty() ? "" : "]},") + R"({"name":"f","fx":[)") +
            R"({"code":")" + d->code + R"("})";
  }
  if (!fx.empty()) fx += "]}";
  song::replaceProject(file(R"({"app":"quorvane","tracks":[)" + inst + "," + fx + "]}"));
  pageFrames(g, in, 2);
  EXPECT_GT(tracks.size(), 20u);
  EXPECT_EQ(standIns(noRoom), 0);
  EXPECT_LT(devices::budget.used, devices::budget.limit / 4) << devices::budget.used;
  std::printf("%zu channels of every kind: %.0f MB of devices\n", tracks.size(), double(devices::budget.used) / (1 << 20));
  for (auto& t : tracks)
    for (auto& d : t->fx) EXPECT_TRUE(d && d->absent.empty()) << (d ? d->code + ": " + d->absent : "");
}

}  // namespace
