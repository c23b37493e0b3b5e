// The files an export writes: every format and depth at 44.1 and 48 kHz, mix and stems, checked
// for their length to the sample and by the standard tools; full disks and unwritable folders.
#include <sys/mount.h>
#include <sys/resource.h>
#include <signal.h>

#include "base/platform.h"
#include "base/toast.h"
#include "export/fixture.h"

using namespace xtest;
using exporter::ex;

namespace {

struct FilesTest : ExportTest {
  void start(double rate) {
    ExportTest::start(rate);
    song::ac->Resume();
  }
};

struct FormatCase {
  std::string fmt;
  int bits;
  double rate;
};
std::ostream& operator<<(std::ostream& o, const FormatCase& c) { return o << c.fmt << c.bits << "@" << c.rate; }

struct FormatTest : FilesTest, ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, MixAndStemsHoldTheRangeToTheSampleAndPassTheTools) {
  const FormatCase fc = GetParam();
  start(fc.rate);
  buildSong({.convolver = false, .pdc = 256, .channels = 2});
  ex.what = "both";
  ex.fmt = fc.fmt;
  ex.bits = fc.bits;
  ex.range = "custom";
  ex.from = ex.to = 0;
  ex.tail = 0.5;
  // The clock is on a quantum boundary when the export reads it.
  for (int i = 0; i < 20; i++) {
    std::vector<float> b(256);
    song::ac->Render(b.data(), b.size());
  }
  // The export starts fresh on its fixed frame, wherever the clock stood.
  const double sr = fc.rate, T = double(exporter::FreshAt) / sr;
  const double t0 = T + 0.06 + 256 / sr, t1 = t0 + song::songSecs(0, 0) + 0.5;
  // Exactly the range and the tail: not rounded up to the render's quanta.
  const int64_t want = std::llround((t1 - t0) * sr);

  exporter::runExport();
  finishExport();
  ASSERT_EQ(ex.status, "saved 3 files");
  ASSERT_EQ(ex.files.size(), 3u);
  EXPECT_EQ(ex.files[0].name, "demo-mix." + fc.fmt);
  EXPECT_EQ(ex.files[1].name, "demo-01-lead-vox." + fc.fmt);
  EXPECT_EQ(listing(dir).size(), 3u);

  const bool flac = !base::findProgram("flac").empty(), sox = !base::findProgram("sox").empty(),
             ffprobe = !base::findProgram("ffprobe").empty(), opusinfo = !base::findProgram("opusinfo").empty();
  std::vector<std::string> missing;
  for (auto& f : ex.files) {
    SCOPED_TRACE(f.name);
    const std::string path = dir + "/" + f.name;
    auto bytes = readAll(path);
    EXPECT_EQ(int64_t(bytes.size()), f.size);
    media::pcm p;
    ASSERT_EQ(media::decodePCM(bytes, p), "");
    ASSERT_EQ(p.ch.size(), 2u) << "every export file has two channels";
    bool ran = false;
    if (fc.fmt == "ogg") {
      // Opus runs at 48 kHz: the capture comes back at that rate.
      EXPECT_NEAR(double(p.ch[0].size()), double(want) * 48000 / sr, 2);
      if (opusinfo) {
        tool({"opusinfo", path}, ran);
        EXPECT_TRUE(ran) << "opusinfo refuses the file";
      } else {
        missing.push_back("opusinfo");
      }
    } else {
      EXPECT_EQ(int64_t(p.ch[0].size()), want);
      EXPECT_EQ(p.sr, sr);
      if (fc.fmt == "flac") {
        if (flac) {
          tool({"flac", "-t", "-s", path}, ran);
          EXPECT_TRUE(ran) << "flac -t refuses the file";
          // With the samples' MD5 in the header the tool checks them against it, and says so
          // when it cannot.
          std::string said = tool({"bash", "-c", "flac -t \"$0\" 2>&1", path}, ran);
          EXPECT_EQ(said.find("MD5"), std::string::npos) << said;
        } else {
          missing.push_back("flac");
        }
      }
      if (sox) {
        std::string out = tool({"sox", "--i", "-r", path}, ran) + tool({"sox", "--i", "-c", path}, ran) +
                          tool({"sox", "--i", "-b", path}, ran) + tool({"sox", "--i", "-s", path}, ran);
        EXPECT_TRUE(ran);
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", sr);
        EXPECT_EQ(out, std::string(rate) + "\n2\n" + std::to_string(fc.bits) + "\n" + std::to_string(want) + "\n");
      } else {
        missing.push_back("sox");
      }
    }
    if (ffprobe) {
      std::string out = tool({"ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_rate", "-of",
                              "default=nw=1", path},
                             ran);
      EXPECT_TRUE(ran) << "ffprobe refuses the file";
      EXPECT_NE(out.find("channels=2"), std::string::npos) << out;
    } else {
      missing.push_back("ffprobe");
    }
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing[0] << " (Debian: flac, sox, ffmpeg, opus-tools)";
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(FormatCase{"wav", 16, 48000}, FormatCase{"wav", 24, 44100},
                                           FormatCase{"aif", 16, 44100}, FormatCase{"aif", 24, 48000},
                                           FormatCase{"flac", 16, 48000}, FormatCase{"flac", 24, 44100},
                                           FormatCase{"flac", 24, 48000}, FormatCase{"ogg", 24, 48000},
                                           FormatCase{"ogg", 16, 44100}, FormatCase{"wav", 24, 48000}));

// A mono channel is captured into both sides; a name taken on disk gets " (1)", listed as written.
TEST_F(FilesTest, ClashesGetAFreeNameAndAreListedAsWritten) {
  start(48000);
  buildSong({.channels = 1});
  ex.range = "custom";
  ex.from = ex.to = 0;
  ex.tail = 0;
  { std::ofstream(dir + "/demo-mix.wav") << "keep"; }
  exporter::runExport();
  finishExport();
  ASSERT_EQ(ex.status, "saved 1 file");
  ASSERT_EQ(ex.files.size(), 1u);
  EXPECT_EQ(ex.files[0].name, "demo-mix (1).wav");
  EXPECT_EQ(readAll(dir + "/demo-mix.wav").size(), 4u);
  EXPECT_EQ(listing(dir), (std::set<std::string>{"demo-mix.wav", "demo-mix (1).wav"}));
}

// A small file system of its own for the failure cases: a tmpfs when this runs as root, else the
// process's file size limit.
struct Limit {
  bool mounted = false, limited = false;
  rlimit old{};
  Limit(const std::string& dir, const std::string& opts, int64_t bytes) {
    if (geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0) {
      mounted = true;
      return;
    }
    if (bytes <= 0) return;
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit r = old;
    r.rlim_cur = rlim_t(bytes);
    limited = setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~Limit() {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    if (limited) setrlimit(RLIMIT_FSIZE, &old);
  }
  std::string dir;
};

TEST_F(FilesTest, AFullDiskSavesWhatFitsAndSaysSo) {
  start(48000);
  buildSong({.channels = 2});
  ex.what = "both";
  ex.range = "custom";
  ex.from = ex.to = 0;
  ex.tail = 0;
  // Each file is about 1.7 s x 48000 x 6 bytes; two fit in 1200 kB, the third does not.
  Limit lim(dir, "size=1200k", 300000);
  lim.dir = dir;
  if (!lim.mounted && !lim.limited) GTEST_SKIP() << "neither a tmpfs mount nor a file size limit is possible here";
  exporter::runExport();
  finishExport();
  auto disk = listing(dir);
  std::set<std::string> listed;
  for (auto& f : ex.files) listed.insert(f.name);
  EXPECT_EQ(listed, disk) << "the list holds only what is on disk";
  if (lim.mounted) {
    EXPECT_EQ(ex.status, "saved 2 files, not saved: disk full");
    EXPECT_EQ(disk.size(), 2u);
    EXPECT_NE(base::noticeText.find("demo-02-ch-2.wav"), std::string::npos) << base::noticeText;
  } else {
    EXPECT_EQ(ex.status, "not saved: disk full");
    EXPECT_TRUE(disk.empty());
    EXPECT_NE(base::noticeText.find("demo-mix.wav"), std::string::npos) << base::noticeText;
  }
  for (auto& f : ex.files) EXPECT_EQ(int64_t(readAll(dir + "/" + f.name).size()), f.size);
}

// FLAC is written while it renders: the disk fills under the encoders, and still only whole files
// remain, each listed as it is on disk.
TEST_F(FilesTest, AFullDiskWhileEncodingLeavesOnlyWholeFiles) {
  start(48000);
  buildSong({.channels = 3});
  ex.what = "both";
  ex.fmt = "flac";
  ex.range = "custom";
  ex.from = 0;
  ex.to = 3;
  ex.tail = 0;
  Limit lim(dir, "size=600k", 200000);
  lim.dir = dir;
  if (!lim.mounted && !lim.limited) GTEST_SKIP() << "neither a tmpfs mount nor a file size limit is possible here";
  exporter::runExport();
  finishExport();
  EXPECT_NE(ex.status.find("not saved: disk full"), std::string::npos) << ex.status;
  EXPECT_NE(base::noticeText.find(".flac: disk full"), std::string::npos) << base::noticeText;
  auto disk = listing(dir);
  std::set<std::string> listed;
  for (auto& f : ex.files) listed.insert(f.name);
  EXPECT_EQ(listed, disk) << "the list holds only what is on disk";
  EXPECT_LT(disk.size(), 5u);
  for (auto& f : ex.files) {
    auto bytes = readAll(dir + "/" + f.name);
    EXPECT_EQ(int64_t(bytes.size()), f.size);
    media::pcm p;
    EXPECT_EQ(media::decodePCM(media::byteView(bytes.data(), bytes.size()), p), "") << f.name;
  }
}

TEST_F(FilesTest, AnUnwritableOrUncreatableFolderSaysPermissionDenied) {
  for (bool below : {false, true}) {
    SCOPED_TRACE(below ? "Downloads to be made under it" : "Downloads itself");
    start(48000);
    buildSong({.channels = 1});
    ex.range = "custom";
    ex.from = ex.to = 0;
    ex.tail = 0;
    const std::string target = below ? dir + "/Downloads" : dir;
    exporter::hooks.folder = [target] { return target; };
    Limit lim(dir, "ro", 0);
    lim.dir = dir;
    if (!lim.mounted) {
      if (geteuid() == 0) GTEST_SKIP() << "root passes every permission and no read-only tmpfs could be mounted";
      chmod(dir.c_str(), 0500);
    }
    exporter::runExport();
    finishExport();
    if (!lim.mounted) chmod(dir.c_str(), 0700);
    EXPECT_EQ(ex.status, "not saved: permission denied");
    EXPECT_TRUE(ex.files.empty());
    EXPECT_NE(base::noticeText.find("demo-mix.wav"), std::string::npos) << base::noticeText;
    EXPECT_TRUE(listing(dir).empty());
  }
}

TEST_F(FilesTest, EdgeSongs) {
  // "song" on an empty arrangement exports bar 1 only.
  start(48000);
  ex.range = "song";
  ex.tail = 0;
  exporter::runExport();
  finishExport();
  ASSERT_EQ(ex.status, "saved 1 file");
  media::pcm p;
  ASSERT_EQ(media::decodePCM(readAll(dir + "/" + ex.files[0].name), p), "");
  EXPECT_EQ(int64_t(p.ch[0].size()), std::llround(song::songSecs(0, 0) * 48000));
  // Stems with no channel at all: nothing to do.
  ex.what = "stems";
  ex.files.clear();
  exporter::runExport();
  EXPECT_FALSE(media::exporting);
}

}  // namespace
