// Samples of the multisample instrument: ids and "smpl" chunks against Python, paths, the
// overview, what file names say, the automatic layout, and the built-in demo set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "builtin/time/model.h"
#include "rig.h"

using namespace samplers;
using namespace xmtest;

namespace {

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(Samples, IdsAndSmplChunksAgreeWithPython) {
  QV_NEED_MODELS();
  auto dir = qvtest::tmpDir() / "smpl";
  // The script fills the directory with WAV files and a want.json that maps each file name to its
  // root, loop start and loop end, in that order.
  ASSERT_TRUE(qvtest::runModel("smpl_files.py", {dir.string()}));
  auto wj = readFile(dir / "want.json");
  auto [want, ok] = base::parseJSON(std::string(wj.begin(), wj.end()));
  ASSERT_TRUE(ok);
  int n = 0;
  for (auto& e : want.obj()->kv) {
    SCOPED_TRACE(e.K);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(readFile(dir / e.K));
    auto s = xmDecode(e.K, bytes);
    ASSERT_TRUE(s);
    const base::List& w = *e.V.list();
    EXPECT_EQ(s->root, int(*w[0].num()));
    EXPECT_EQ(s->ls, int64_t(*w[1].num()));
    EXPECT_EQ(s->le, int64_t(*w[2].num()));
    EXPECT_EQ(s->name, xmBase(e.K));
    EXPECT_EQ(s->ext, ".wav");
    // The id is checked against the file on disk, so it has to follow from the file's bytes as
    // Python reads them.
    EXPECT_TRUE(qvtest::runModel("ids.py", {(dir / e.K).string(), s->id}));
    n++;
  }
  // Without this count an empty want.json would pass, as the loop would check nothing.
  EXPECT_EQ(n, 7);
  // Outside a RIFF WAVE nothing is read.
  EXPECT_EQ(xmSmpl(std::vector<uint8_t>{'R', 'I', 'F'}), (std::array<int64_t, 3>{-1, -1, -1}));
}

TEST(Samples, PathsNamesAndBadFiles) {
  struct P {
    std::string in, norm, base, ext;
  };
  // Backslashes become slashes, every leading "./" goes, and just the last suffix counts as the
  // extension, in lower case. The empty path is a case of its own: its base is empty, yet its
  // extension is a lone dot.
  for (const P& p : std::vector<P>{{"Samples\\Piano C4.WAV", "Samples/Piano C4.WAV", "Piano C4", ".wav"},
                                  {"./././a/b.flac", "a/b.flac", "b", ".flac"},
                                  {"", "", "", "."},
                                  {"dir/", "dir/", "dir", ""},
                                  {"///", "///", "/", ""},
                                  {"x.tar.gz", "x.tar.gz", "x.tar", ".gz"}}) {
    EXPECT_EQ(xmNorm(p.in), p.norm) << p.in;
    EXPECT_EQ(xmBase(p.in), p.base) << p.in;
    EXPECT_EQ(xmExt(p.in), p.ext) << p.in;
  }
  // Not audio, three frames, and a header claiming 2^31 frames with none behind it.
  auto bytes = [](std::vector<uint8_t> b) { return std::make_shared<const std::vector<uint8_t>>(std::move(b)); };
  EXPECT_FALSE(xmDecode("a.wav", bytes({'h', 'e', 'l', 'l', 'o'})));
  // This file is well formed apart from being so short, so it is the length that gets it refused.
  EXPECT_FALSE(xmDecode("a.wav", bytes(wavBytes({0.1f, 0.2f, 0.3f}, 44100))));
  auto claim = wavBytes(sine(100, 440, 44100), 44100);
  uint32_t big = 0x80000000u;
  // The 100 samples take the last 200 bytes, so the four bytes before them are the data chunk's
  // length field.
  std::memcpy(claim.data() + claim.size() - 200 - 4, &big, 4);
  auto s = xmDecode("a.wav", bytes(claim));
  // Refusing the file and decoding what is there are both accepted; more than the 100 real frames
  // is not.
  if (s) EXPECT_LE(s->frames(), 100);
  // The overview: minima at most 0, maxima at least 0, the peak the largest magnitude.
  auto t = testSample("peaks", 5000, 2, 44100);
  // 1024 columns, each a minimum followed by a maximum, whatever the sample's length.
  ASSERT_EQ(t->pk.size(), 2048u);
  float mx = 0;
  for (auto& c : t->ch)
    for (float x : c) mx = std::max(mx, std::fabs(x));
  // One peak serves both channels. Exact equality holds because it is one of the sample's own
  // floats, not a computed value.
  EXPECT_EQ(t->peak, mx);
  for (size_t i = 0; i < 1024; i++) {
    EXPECT_LE(t->pk[2 * i], 0.f);
    EXPECT_GE(t->pk[2 * i + 1], 0.f);
  }
}

TEST(Samples, FileNamesSayKeysLayersAndTakes) {
  // A root of -1 means no note was found and rr 0 no take number. A vkind of 0 means no velocity,
  // 1 a layer mark such as "ff" or "v3", and 2 a velocity given as a number, as in "vel64" or
  // "v90".
  struct C {
    std::string name;
    int root, vkind;
    double vval;
    int rr;
  };
  // Notes count from c-1 = 0, so c4 is 60 and a2 is 36 + 9 = 45; c10 would be 132, past 127, and
  // is no note. A letter without an octave is not a note either: the f in "f_c4" is a dynamic.
  // Bare numbers are read in turn as root, velocity and take, as "pad_60_100_2" shows, and a
  // number too long for an integer must be ignored rather than overflow.
  for (const C& c : std::vector<C>{{"piano_c#4_ff_rr2", 61, 1, 7, 2},
                                  {"strings a2 vel64", 45, 2, 64, 0},
                                  {"pad_60_100_2", 60, 2, 100, 2},
                                  {"kick 36", 36, 0, 0, 0},
                                  {"cs4", 61, 0, 0, 0},
                                  {"db4", 61, 0, 0, 0},
                                  {"c10", -1, 0, 0, 0},
                                  {"f_c4", 60, 1, 6, 0},
                                  {"bass_e1", 28, 0, 0, 0},
                                  {"x_c4_v3", 60, 1, 103, 0},
                                  {"x_c4_v90", 60, 2, 90, 0},
                                  {"c-1", 0, 0, 0, 0},
                                  {"pad take12", -1, 0, 0, 12},
                                  {"99999999999999999999999", -1, 0, 0, 0}}) {
    xmName n = xmParseName(c.name);
    EXPECT_EQ(n.root, c.root) << c.name;
    EXPECT_EQ(n.vkind, c.vkind) << c.name;
    EXPECT_EQ(n.vval, c.vval) << c.name;
    EXPECT_EQ(n.rr, c.rr) << c.name;
  }
}

// These samples stay out of the table, as the layout works on the list it is handed. Each has 1000
// frames, which makes loop fractions easy to read; a root of -1 leaves the note to the name.
std::vector<xmSmpP> named(const std::vector<std::string>& names, int root = -1) {
  std::vector<xmSmpP> v;
  for (auto& n : names) {
    auto s = std::make_shared<xmSmp>();
    s->id = "auto-" + n;
    s->name = n;
    s->ch = {std::vector<float>(1000, 0.1f)};
    s->root = root;
    v.push_back(s);
  }
  return v;
}

TEST(Samples, TheAutoMapLaysOutKeysLayersAndTakes) {
  struct Z {
    int lo, hi, vlo, vhi, root, seq, pos;
  };
  struct C {
    std::vector<std::string> names;
    int layers, noNote;
    std::vector<Z> zones;
  };
  // In the first case the roots 48 and 52 meet at 50, which goes to the upper one, while the loud
  // layer has a single sample that takes the whole 21..108. Velocities given as numbers are the
  // tops of their layers: 40, 90 and 127 give 0..40, 41..90 and 91..127. Once a dynamic word is
  // mixed in, the numbers no longer set the borders and four layers share the range evenly, 32
  // steps each. Takes are ordered by number, not by place in the list.
  std::vector<C> cases = {
      {{"a_c3_pp", "a_c3_ff", "a_e3_pp"}, 2, 0, {{21, 49, 0, 63, 48, 0, 0}, {50, 108, 0, 63, 52, 0, 0}, {21, 108, 64, 127, 48, 0, 0}}},
      {{"x_c4_v40", "x_c4_v90", "x_c4_v127"}, 3, 0, {{21, 108, 0, 40, 60, 0, 0}, {21, 108, 41, 90, 60, 0, 0}, {21, 108, 91, 127, 60, 0, 0}}},
      {{"x_c4_v40", "x_c4_v90", "x_c4_v127", "x_c4_mf"}, 4, 0,
       {{21, 108, 0, 31, 60, 0, 0}, {21, 108, 32, 63, 60, 0, 0}, {21, 108, 64, 95, 60, 0, 0}, {21, 108, 96, 127, 60, 0, 0}}},
      {{"a_c4_rr3", "a_c4_rr1", "a_c4_rr2"}, 1, 0, {{21, 108, 0, 127, 60, 3, 1}, {21, 108, 0, 127, 60, 3, 2}, {21, 108, 0, 127, 60, 3, 3}}},
      {{"one", "two"}, 1, 2, {{60, 60, 0, 127, 60, 0, 0}, {61, 61, 0, 127, 61, 0, 0}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.names[0]);
    xmAuto m = xmAutoMap(named(c.names));
    EXPECT_EQ(m.layers, c.layers);
    EXPECT_EQ(m.noNote, c.noNote);
    ASSERT_EQ(m.zones.size(), c.zones.size());
    for (size_t i = 0; i < c.zones.size(); i++) {
      const xmZone& z = m.zones[i];
      const Z& w = c.zones[i];
      EXPECT_EQ(std::vector<int>({z.Lo, z.Hi, z.VLo, z.VHi, z.Root, z.Seq, z.Pos}),
                std::vector<int>({w.lo, w.hi, w.vlo, w.vhi, w.root, w.seq, w.pos}))
          << i;
      EXPECT_EQ(z.LS, 0.5);
      EXPECT_EQ(z.LE, 1);
      EXPECT_EQ(z.XF, 0.01);
      // The layout gives out no ids; they are left at 0.
      EXPECT_EQ(z.Id, 0);
    }
  }
  // Takes without numbers go by name; 70 names without notes fill 60..127 and count all 70.
  xmAuto byName = xmAutoMap(named({"k_c4_b", "k_c4_a"}));
  EXPECT_EQ(byName.zones[0].Name, "k_c4_a");
  std::vector<std::string> many;
  // The two letters make 70 distinct names, and with no digit in them none can be read as a note,
  // velocity or take.
  for (int i = 0; i < 70; i++) many.push_back("take" + std::string(1, char('a' + i % 26)) + std::string(1, char('a' + i / 26)));
  xmAuto m = xmAutoMap(named(many));
  // Keys 60..127 are 68 places, so the last two samples get no zone but still count in noNote.
  EXPECT_EQ(m.zones.size(), 68u);
  EXPECT_EQ(m.noNote, 70);
  EXPECT_EQ(m.zones.back().Lo, 127);
  // A file's own root and a usable loop of its "smpl" chunk; one of 64 frames or less is not.
  auto looped = named({"noname"}, 50);
  // The cast reaches the same sample that the list holds, so the later change of le is seen by the
  // second layout without building a new list.
  auto s = std::const_pointer_cast<xmSmp>(looped[0]);
  s->ls = 100, s->le = 900;
  xmAuto l = xmAutoMap(looped);
  EXPECT_EQ(l.zones[0].Root, 50);
  EXPECT_EQ(l.zones[0].Loop, 1);
  EXPECT_DOUBLE_EQ(l.zones[0].LS, 0.1);
  // 164 - 100 leaves exactly 64 frames, the longest loop still turned down; the zone then falls
  // back to no loop and a start of 0.5.
  s->le = 164;
  xmAuto shortLoop = xmAutoMap(looped);
  EXPECT_EQ(shortLoop.zones[0].Loop, 0);
  EXPECT_EQ(shortLoop.zones[0].LS, 0.5);
}

TEST(Samples, TheDemoSet) {
  QV_NEED_MODELS();
  std::vector<xmZone> d = xmDemo();
  ASSERT_EQ(d.size(), 22u);
  // The soft layer comes first in the list, and its nine ranges join without a gap from 21 to 108.
  const int ranges[9][2] = {{21, 39}, {40, 45}, {46, 51}, {52, 57}, {58, 63}, {64, 69}, {70, 75}, {76, 81}, {82, 108}};
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(d[size_t(i)].Lo, ranges[i][0]);
    EXPECT_EQ(d[size_t(i)].Hi, ranges[i][1]);
    EXPECT_EQ(d[size_t(i)].VHi, 79);
  }
  EXPECT_EQ(d[0].Name, "keys c2 soft");
  std::vector<double> table;
  int hard = 0, takes = 0;
  for (size_t i = 0; i < d.size(); i++) {
    const xmZone& z = d[i];
    EXPECT_EQ(z.Id, int64_t(i) + 1);
    EXPECT_EQ(z.Loop, 1);
    EXPECT_EQ(z.XF, 0.03);
    xmSmpP s = xmSampleOf(z);
    ASSERT_TRUE(s) << z.Smp;
    EXPECT_TRUE(s->demo);
    // 1.8 seconds at 44.1 kHz.
    EXPECT_EQ(s->frames(), 79380);
    EXPECT_EQ(s->sr, 44100);
    // The level depends on the layer: hard samples peak at 0.82, soft ones at 0.62.
    EXPECT_NEAR(s->peak, z.VLo >= 80 ? 0.82 : 0.62, 1e-6);
    hard += z.VLo >= 80;
    takes += z.Seq == 2;
    // Three numbers a zone, 66 in all, with the loop points still as fractions of the length.
    table.insert(table.end(), {double(z.Root), z.LS, z.LE});
  }
  EXPECT_EQ(hard, 13);
  EXPECT_EQ(takes, 8);
  EXPECT_EQ(d[12].Smp, "demo-48-hard-2") << "the second take of the hard 48";
  EXPECT_TRUE(qvtest::runModel("demo_loops.py", {qvtest::writeF64(table)}));
  // A copy each time: an edit leaves the template alone.
  d[0].Lo = 5;
  EXPECT_EQ(xmDemo()[0].Lo, 21);
}

}  // namespace
