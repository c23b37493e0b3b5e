// SFZ import: a library-shaped instrument picked from disk and dropped as a folder, the edge
// cases of the text and the opcodes, the report and tip texts, and hostile texts and paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "alloc_count.h"
#include "rig.h"

using namespace samplers;
using namespace xmtest;
namespace fs = std::filesystem;

namespace {

std::string dataText(const std::string& name) {
  std::ifstream f(std::string(QV_XM_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

xmIn textIn(const std::string& name, const std::string& text) {
  return inOf(name, std::vector<uint8_t>(text.begin(), text.end()));
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

xmLoad sfzOf(const std::string& text, const std::vector<xmIn>& others = {}, const std::string& name = "t.sfz") {
  xmLoad out;
  xmLoadSfz(out, textIn(name, text), others, "");
  return out;
}

std::vector<uint8_t> tone(int unity = -1, int ls = -1, int le = -1, double hz = 262) {
  return wavBytes(sine(8000, hz, 44100), 44100, unity, ls, le);
}

struct Lib {
  fs::path root = fs::temp_directory_path() / ("qv-sfz-" + std::to_string(getpid()));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"samples/piano c4 soft.wav", tone()},
      {"samples/sub folder/piano c5 soft.wav", tone(-1, -1, -1, 523)},
      {"samples/piano c4 hard 1.wav", tone(-1, 1000, 5000)},
      {"samples/piano c4 hard 2.wav", tone(-1, 1000, 5000, 263)},
      {"samples/sub folder/Piano C5 Hard.WAV", tone(73, -1, -1, 524)},
  };
  Lib() {
    fs::remove_all(root);
    auto t = dataText("grand.sfz");
    writeFile(root / "lib/grand.sfz", std::vector<uint8_t>(t.begin(), t.end()));
    for (auto& [n, b] : files) writeFile(root / "lib" / n, b);
  }
  ~Lib() { fs::remove_all(root); }
};

void expectGrand(const xmLoad& r) {
  ASSERT_EQ(r.zones.size(), 5u);
  EXPECT_EQ(r.smps.size(), 5u);
  EXPECT_EQ(r.report, "sfz grand  6 regions  4 opcodes ignored");
  EXPECT_EQ(r.tip, "read 6 regions from grand.sfz. ignored: #include x1, <curve> x1, sample=*sine x1, xfin_lovel x1");
  const xmZone &a = r.zones[0], &b = r.zones[1], &c = r.zones[2], &d = r.zones[3], &e = r.zones[4];
  EXPECT_EQ(a.Name, "piano c4 soft");
  EXPECT_EQ(std::vector<int>({a.Lo, a.Hi, a.VLo, a.VHi, a.Root, a.Loop}), std::vector<int>({0, 64, 1, 64, 60, 0}));
  EXPECT_EQ(a.Tune, -3);
  EXPECT_EQ(std::vector<int>({b.Lo, b.Hi, b.Root}), std::vector<int>({65, 127, 72}));
  EXPECT_DOUBLE_EQ(b.Pan, -0.2);
  EXPECT_EQ(std::vector<int>({c.Lo, c.Hi, c.Root, c.VLo, c.VHi, c.Seq, c.Pos, c.Loop}),
            std::vector<int>({0, 64, 60, 65, 127, 2, 1, 1}));
  EXPECT_DOUBLE_EQ(c.LS, 1000.0 / 8000);
  EXPECT_DOUBLE_EQ(c.LE, 5001.0 / 8000);
  EXPECT_EQ(d.Pos, 2);
  EXPECT_EQ(d.Loop, 2) << "loop_type=alternate";
  EXPECT_EQ(e.Root, 73) << "pitch_keycenter=sample takes the file's unity note";
  EXPECT_EQ(e.Gain, -6);
  EXPECT_EQ(e.Tune, 97);
  for (auto& z : r.zones) EXPECT_FALSE(z.Smp.empty()) << z.Name;
  ASSERT_TRUE(r.amp);
  EXPECT_EQ(r.amp->at("ampeg_release"), 0.8);
  EXPECT_EQ(r.amp->at("ampeg_attack"), 0.002);
}

TEST(Sfz, ALibraryPickedFromDiskReadsItsSamplesFromItsFolder) {
  Lib lib;
  auto t = dataText("grand.sfz");
  // Picked alone: the samples come from the disk below the sfz's folder, found regardless of case.
  xmLoad r = xmLoadSet({textIn("grand.sfz", t)}, (lib.root / "lib").string());
  expectGrand(r);
}

TEST(Sfz, TheSameLibraryDroppedAsAFolder) {
  Lib lib;
  std::vector<xmIn> in = {textIn("lib/grand.sfz", dataText("grand.sfz"))};
  for (auto& [n, b] : lib.files) in.push_back(inOf("lib/" + n, b));
  expectGrand(xmLoadSet(in, ""));
  // The same samples without the sfz map by their names.
  in.erase(in.begin());
  xmLoad plain = xmLoadSet(in, "");
  EXPECT_EQ(plain.report.substr(0, 7), "5 files");
  // Two sfz files: the first in the list is imported.
  std::vector<xmIn> two = {textIn("b.sfz", "<region> sample=x.wav"), textIn("a.sfz", "<region> sample=y.wav")};
  EXPECT_EQ(xmLoadSet(two, "").report.substr(0, 5), "sfz b");
}

TEST(Sfz, EdgeCasesOfTheText) {
  auto a = inOf("a.wav", tone(62, 1000, 5000));
  struct C {
    const char* what;
    std::string text;
    std::vector<int> want;  // Lo, Hi, VLo, VHi, Root, Loop
  };
  std::vector<C> cases = {
      {"a region alone", "<region> sample=a.wav", {0, 127, 1, 127, 60, 1}},
      {"key then lokey", "<region> sample=a.wav key=c4 lokey=48", {48, 60, 1, 127, 60, 1}},
      {"pitch_keycenter=sample", "<region> sample=a.wav pitch_keycenter=sample", {0, 127, 1, 127, 62, 1}},
      {"a 21-frame loop is none", "<region> sample=a.wav loop_mode=loop_continuous loop_start=100 loop_end=120", {0, 127, 1, 127, 60, 0}},
      {"a define", "#define $KEY 60\n<region> sample=a.wav key=$KEY", {60, 60, 1, 127, 60, 1}},
      {"longest macro first", "#define $A 1\n#define $AB 70\n<region> sample=a.wav key=$AB", {70, 70, 1, 127, 70, 1}},
      {"offsets", "<control> note_offset=2 octave_offset=-1\n<region> sample=a.wav key=60", {50, 50, 1, 127, 50, 1}},
      {"swapped and clamped", "<region> sample=a.wav lokey=200 hikey=-4 lovel=200 hivel=-4", {0, 127, 0, 127, 60, 1}},
      {"huge keys", "<region> sample=a.wav key=99999999999", {127, 127, 1, 127, 127, 1}},
      {"an unterminated comment ends the text", "<region> sample=a.wav key=40 /* key=50", {40, 40, 1, 127, 40, 1}},
      {"CR line ends and a line comment", "<region>\rsample=a.wav // key=50\rkey=41", {41, 41, 1, 127, 41, 1}},
      // A region's own opcodes beat its headers', and key= counts as all three of its keys.
      {"a region's key beats its group's range", "<group> lokey=60 hikey=83 pitch_keycenter=72\n<region> sample=a.wav key=49",
       {49, 49, 1, 127, 49, 1}},
      {"a region's range narrows its group's key", "<group> key=64\n<region> sample=a.wav lokey=62", {62, 64, 1, 127, 64, 1}},
      {"a group's key beats the global range", "<global> lokey=0 hikey=127 pitch_keycenter=30\n<group> key=50\n<region> sample=a.wav",
       {50, 50, 1, 127, 50, 1}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    xmLoad r = sfzOf(c.text, {a});
    ASSERT_EQ(r.zones.size(), 1u);
    const xmZone& z = r.zones[0];
    EXPECT_EQ(std::vector<int>({z.Lo, z.Hi, z.VLo, z.VHi, z.Root, z.Loop}), c.want);
  }
  xmLoad l = sfzOf("<region> sample=a.wav loop_mode=loop_continuous loop_start=100 loop_end=1000", {a});
  EXPECT_EQ(l.zones[0].Loop, 1);
  EXPECT_DOUBLE_EQ(l.zones[0].LE, 1001.0 / 8000);
  xmLoad v = sfzOf("<region> sample=a.wav volume=-60 pan=150 tune=1e308 transpose=1e300 loop_start=1e20 "
                   "seq_length=1e9 volume=nan offset=4000 loop_crossfade=9",
                   {a});
  const xmZone& z = v.zones[0];
  EXPECT_EQ(z.Gain, 0) << "a later volume=nan is no value, and replaces the earlier one";
  EXPECT_EQ(z.Pan, 1);
  EXPECT_EQ(z.Tune, 9600);
  EXPECT_EQ(z.Loop, 0) << "a loop start past the end leaves no loop";
  EXPECT_EQ(z.Seq, 100000);
  EXPECT_EQ(z.Start, 0.5);
  EXPECT_EQ(z.XF, 0.5);
  xmLoad vol = sfzOf("<region> sample=a.wav volume=-60 pan=150", {a});
  EXPECT_EQ(vol.zones[0].Gain, -48);
  // A curve of ten opcodes is one ignored entry; opcodes before any header are dropped.
  xmLoad cu = sfzOf("lokey=3\n<curve> a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10\n<region> sample=a.wav", {a});
  EXPECT_EQ(cu.tip, "read 1 regions from t.sfz. ignored: <curve> x1");
  EXPECT_EQ(cu.zones[0].Lo, 0);
  // One sample named twice decodes once; a missing one is listed once.
  xmLoad tw = sfzOf("<region> sample=a.wav\n<region> sample=A.WAV\n<region> sample=gone.wav\n<region> sample=gone.wav", {a});
  EXPECT_EQ(tw.smps.size(), 1u);
  EXPECT_EQ(tw.zones.size(), 4u);
  EXPECT_EQ(tw.zones[0].Smp, tw.zones[1].Smp);
  EXPECT_TRUE(tw.zones[2].Smp.empty());
  EXPECT_EQ(tw.report, "sfz t  4 regions  1 missing");
  EXPECT_EQ(tw.tip, "read 4 regions from t.sfz. samples not found: gone. drop the sfz together with them, or its whole "
                    "folder. every opcode was read");
  // Nine missing: eight named and "and 1 more".
  std::string nine;
  for (int i = 1; i <= 9; i++) nine += "<region> sample=s" + std::to_string(i) + ".wav\n";
  EXPECT_NE(sfzOf(nine).tip.find("s1, s2, s3, s4, s5, s6, s7, s8, and 1 more."), std::string::npos);
  // A backslash path found by its lower-cased ending among dropped files.
  xmLoad sub = sfzOf("<region> sample=sub\\a.wav", {inOf("kit/sub/A.WAV", tone())}, "kit/t.sfz");
  EXPECT_FALSE(sub.zones[0].Smp.empty());
}

TEST(Sfz, HostileTextsAndPathsGetAReportAndNothingOutsideTheFolder) {
  fs::path root = fs::temp_directory_path() / ("qv-sfz-bad-" + std::to_string(getpid()));
  fs::remove_all(root);
  writeFile(root / "outside.wav", tone());
  writeFile(root / "a/b/kick.wav", tone());
  fs::create_symlink(root / "outside.wav", root / "a/b/link.wav");
  std::string text = dataText("hostile.sfz") + "<region> sample=link.wav\n<region> sample=../b/kick.wav\n";
  xmLoad r = xmLoadSet({textIn("hostile.sfz", text)}, (root / "a/b").string());
  ASSERT_EQ(r.zones.size(), 7u);
  EXPECT_FALSE(r.zones[0].Smp.empty()) << "kick.wav below the folder";
  for (size_t i = 1; i <= 5; i++) EXPECT_TRUE(r.zones[i].Smp.empty()) << i;
  EXPECT_TRUE(r.zones[6].Smp.empty()) << "a path that climbs out, even back in, is refused";
  EXPECT_EQ(r.report, "sfz hostile  7 regions  6 missing");
  fs::remove_all(root);

  // Texts that grow, nest or run long: each ends with a report (one that blew up would run past
  // the test's time limit; the reader's speed is the benchmark's business, not this test's).
  auto quick = [](const std::string& t, const char* what) {
    xmLoad l = sfzOf(t);
    EXPECT_FALSE(l.report.empty()) << what;
    return l;
  };
  // Defined from the top down, so each pass doubles what the one before left.
  std::string dbl;
  for (int i = 30; i >= 1; i--) dbl += "#define $A" + std::to_string(i) + " $A" + std::to_string(i - 1) + "$A" + std::to_string(i - 1) + "\n";
  dbl += "#define $A0 xx\n";
  dbl += "<region> sample=$A30.wav\n";
  xmLoad d = quick(dbl, "doubling macros");
  EXPECT_NE(d.tip.find("ignored:"), std::string::npos);
  std::string big(20 << 20, ' ');
  for (size_t i = 0; i < big.size(); i += 97) big.replace(i, 8, "<region>");
  quick(big, "20 MB of headers");
  std::string many;
  for (int i = 0; i < 100000; i++) many += "<region> sample=x.wav key=" + std::to_string(i % 128) + "\n";
  xmLoad m = quick(many, "100,000 regions");
  EXPECT_EQ(xmLoadSet({textIn("m.sfz", many)}, "").zones.size(), xmMaxZones);
  std::string nul = std::string("<region> sample=a\0b.wav\n<region> sample=\xff\xfe.wav\n", 44);
  quick(nul, "NUL and invalid UTF-8");
}

// Many missing samples beside a full folder: the folder is listed once, not once per name, and
// regions past the instrument's zones are not looked for at all. Counted in allocations (each
// folder entry listed costs some), on disk and among dropped files.
TEST(Sfz, MissingSamplesCostOneListingOfTheFolder) {
  const int files = 1000, regions = 2000;
  fs::path root = fs::temp_directory_path() / ("qv-sfz-many-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  std::vector<xmIn> dropped;
  for (int i = 0; i < files; i++) {
    std::string n = "a sample with a long name " + std::to_string(i) + ".txt";
    std::ofstream(root / n).put('x');
    dropped.push_back(inOf("kit/" + n, {'x'}));
  }
  std::string text;
  for (int i = 0; i < regions; i++) text += "<region> sample=a missing sample called " + std::to_string(i) + ".wav\n";
  for (bool disk : {true, false}) {
    SCOPED_TRACE(disk ? "picked from disk" : "dropped as a folder");
    xmLoad r;
    qvtest::allocCountStart();
    if (disk) xmLoadSfz(r, textIn("kit.sfz", text), {}, root.string());
    else xmLoadSfz(r, textIn("kit/kit.sfz", text), dropped, "");
    long n = qvtest::allocCountStop();
    EXPECT_LT(n, 40L * (files + regions));
    EXPECT_EQ(r.zones.size(), xmMaxZones);
    EXPECT_NE(r.tip.find(". kept the first 128 of 2000"), std::string::npos) << r.tip;
    EXPECT_NE(r.report.find("  128 missing"), std::string::npos) << r.report;
  }
  fs::remove_all(root);
}

// Links to one large folder inside the instrument's folder, and spellings of the same path: the
// case-blind search lists the real folder once, whichever way a region reaches it (counted in
// allocations, as above). A listing reads a bounded number of entries of its own folder, so a
// large folder listed first leaves a small one after it its whole listing.
TEST(Sfz, EachRealFolderIsListedOnceAndTheListingsAreBounded) {
  const int files = 1000, links = 60;
  fs::path root = fs::temp_directory_path() / ("qv-sfz-links-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "big");
  for (int i = 0; i < files; i++) std::ofstream(root / "big" / ("a sample with a long name " + std::to_string(i) + ".txt")).put('x');
  writeFile(root / "big/Kick.wav", tone());
  std::string text;
  for (int i = 0; i < links; i++) {
    fs::create_directory_symlink(root / "big", root / ("link" + std::to_string(i)));
    // A missing sample under each link, and the same folder spelled another way.
    text += "<region> sample=link" + std::to_string(i) + "/gone " + std::to_string(i) + ".wav\n";
  }
  text += "<region> sample=LINK1/gone a.wav\n<region> sample=link2/../big/./gone b.wav\n<region> sample=link3/KICK.WAV\n";
  xmLoad r;
  qvtest::allocCountStart();
  xmLoadSfz(r, textIn("kit.sfz", text), {}, root.string());
  long n = qvtest::allocCountStop();
  EXPECT_LT(n, 40L * (files + links));
  ASSERT_EQ(r.zones.size(), size_t(links + 3));
  EXPECT_FALSE(r.zones.back().Smp.empty()) << "found regardless of case through a link";
  EXPECT_NE(r.report.find("  " + std::to_string(links + 2) + " missing"), std::string::npos) << r.report;

  // Two real folders, the first as large as the bound: both are found regardless of case. With a
  // bound of nothing, no folder is read, and only a name spelled as on disk is found.
  writeFile(root / "other/snare.wav", tone(-1, -1, -1, 330));
  writeFile(root / "other/Hat.wav", tone(-1, -1, -1, 440));
  const std::string two = "<region> sample=big/KICK.WAV\n<region> sample=other/SNARE.WAV\n<region> sample=other/Hat.wav\n";
  const size_t keep = xmDiskNames.load();
  for (size_t bound : {size_t(files + 1), size_t(0)}) {
    SCOPED_TRACE(bound);
    xmDiskNames = bound;
    xmLoad b;
    xmLoadSfz(b, textIn("kit.sfz", two), {}, root.string());
    ASSERT_EQ(b.zones.size(), 3u);
    EXPECT_EQ(b.zones[0].Smp.empty(), bound == 0);
    EXPECT_EQ(b.zones[1].Smp.empty(), bound == 0) << "the first folder's listing left the second its own";
    EXPECT_FALSE(b.zones[2].Smp.empty());
  }
  xmDiskNames = keep;
  fs::remove_all(root);
}

TEST(Sfz, LoadingTextsAndLimits) {
  auto named = [](const std::string& n, double hz) { return inOf(n, tone(-1, -1, -1, hz)); };
  xmLoad r = xmLoadSet({named("p_c4.wav", 262), inOf("bad.wav", {'x', 'y'}), named("p_e4.wav", 330)}, "");
  EXPECT_EQ(r.report, "2 files  1 unreadable");
  EXPECT_EQ(r.tip, "read 2 files into 2 flats. 1 files could not be read");
  xmLoad none = xmLoadSet({textIn("notes.txt", "hello"), textIn("cover.png", "png")}, "");
  EXPECT_EQ(none.report, "no audio or sfz file");
  EXPECT_EQ(none.tip, "load wav, aiff, flac, ogg or mp3 files, or one sfz file");
  EXPECT_TRUE(none.zones.empty());
  std::vector<xmIn> lots;
  for (int i = 0; i < 200; i++) lots.push_back(inOf("n" + std::to_string(i % 100) + "_" + std::to_string(i / 100 + 1) + ".wav",
                                                    wavBytes(sine(64, 100 + i, 44100), 44100)));
  xmLoad l = xmLoadSet(lots, "");
  EXPECT_EQ(l.zones.size(), 128u);
  EXPECT_NE(l.tip.find(". kept the first 128 of 200"), std::string::npos) << l.tip;
  xmLoad nn = xmLoadSet({named("alpha.wav", 200), named("beta.wav", 300)}, "");
  EXPECT_EQ(nn.report, "2 files  2 without a note");
  EXPECT_EQ(nn.tip, "read 2 files into 2 flats. 2 file names have no note, so they sit one key each from c4 up");
}

}  // namespace
