// The reader and writer against outside models (tests/midi/smf_oracle.py): a seeded mido corpus
// and the pairing rules over what mido reads, damaged files and a byte-by-byte walk, and seeded
// random songs whose files mido and midicsv read as a model of the writer says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "midi/smf.h"

namespace fs = std::filesystem;

namespace {

const std::string script = QV_SMF_ORACLE;

// Gives the command's standard output and the raw status from pclose: 0 is success, but another
// value is a wait status and not the plain exit code. -1 with no output means the command couldn't
// be started.
std::pair<std::string, int> run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", -1};
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  return {out, rc};
}

// Tests skip when either tool is missing, since without them there is nothing to compare with.
bool haveTools() {
  return run("/usr/bin/python3 -c 'import mido' 2>/dev/null").second == 0 &&
         run("command -v midicsv >/dev/null").second == 0;
}

std::string readAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string tempDir() {
  std::string base = fs::temp_directory_path().string() + "/qv-smf-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a zero. A
  // failure gives "".
  std::vector<char> b(base.begin(), base.end());
  b.push_back(0);
  return mkdtemp(b.data()) ? std::string(b.data()) : "";
}

// The value must be a list with more than i entries; neither is checked. An entry that isn't a
// number reads as 0.
double numAt(const base::Value& v, size_t i) {
  const base::Value& x = (*v.list())[i];
  if (const double* d = x.num()) return *d;
  return 0;
}

// The first difference between the model's parts and the reader's, "" when they agree.
std::string differ(const base::Value& want, const std::vector<midi::smfPart>& got) {
  // The model's JSON is taken to have the right shape, and pointers are followed without checks.
  const base::List& w = *want.list();
  if (w.size() != got.size()) return std::to_string(w.size()) + " parts, read " + std::to_string(got.size());
  for (size_t i = 0; i < w.size(); i++) {
    const base::Obj& p = *w[i].obj();
    const midi::smfPart& g = got[i];
    std::string at = "part " + std::to_string(i) + ": ";
    if (p.Str("name").first != g.name) return at + "name \"" + p.Str("name").first + "\", read \"" + g.name + "\"";
    if (p.Bool("drums").first != g.drums) return at + "drums";
    const base::List& ns = *p.Arr("notes").first;
    if (ns.size() != g.notes.size())
      return at + std::to_string(ns.size()) + " notes, read " + std::to_string(g.notes.size());
    for (size_t j = 0; j < ns.size(); j++) {
      const auto& n = g.notes[j];
      // Times and values are compared exactly, with no tolerance, and in order: the model has to
      // reach the same doubles and list the notes in the same sequence. A row is start, length,
      // key, velocity.
      if (numAt(ns[j], 0) != n.t || numAt(ns[j], 1) != n.d || numAt(ns[j], 2) != n.n || numAt(ns[j], 3) != n.v)
        return at + "note " + std::to_string(j) + " differs (read t " + std::to_string(n.t) + " key " +
               std::to_string(n.n) + ")";
    }
    const base::List& ex = *p.Arr("ex").first;
    // Both sides hold four lanes in the same order. A point marked as held counts as a difference,
    // because the reader must not set that flag on any lane.
    for (size_t l = 0; l < 4; l++) {
      const base::List& pts = *ex[l].list();
      if (pts.size() != g.ex[l].size()) return at + "lane " + std::to_string(l) + " length";
      for (size_t j = 0; j < pts.size(); j++)
        if (numAt(pts[j], 0) != g.ex[l][j].t || numAt(pts[j], 1) != g.ex[l][j].v || g.ex[l][j].h)
          return at + "lane " + std::to_string(l) + " value " + std::to_string(j);
    }
  }
  return "";
}

}  // namespace

TEST(SmfOracle, TheReaderAgreesWithMidoOverACorpus) {
  if (!haveTools()) GTEST_SKIP() << "python3-mido or midicsv is missing";
  std::string dir = tempDir();
  // The script fills the folder with files and prints a JSON list with each file's path and the
  // parts it expects.
  auto [out, rc] = run("/usr/bin/python3 " + script + " corpus " + dir + " 57");
  ASSERT_EQ(rc, 0);
  auto [v, ok] = base::parseJSON(out);
  ASSERT_TRUE(ok && v.list());
  // A floor on the file count, so a script that made next to nothing can't pass the loop below.
  ASSERT_GE(v.list()->size(), 30u);
  size_t parts = 0;
  for (const base::Value& e : *v.list()) {
    const base::Obj& o = *e.obj();
    std::string f = o.Str("file").first;
    auto got = midi::parseSMF(readAll(f));
    parts += got.size();
    EXPECT_EQ(differ(*o.find("parts"), got), "") << f;
  }
  EXPECT_GT(parts, 100u) << "the corpus holds parts on many channels";
  fs::remove_all(dir);
}

TEST(SmfOracle, DamagedFilesReadAsTheByteWalkSays) {
  if (!haveTools()) GTEST_SKIP() << "python3-mido or midicsv is missing";
  std::string dir = tempDir();
  auto [out, rc] = run("/usr/bin/python3 " + script + " hostile " + dir + " 56");
  ASSERT_EQ(rc, 0);
  auto [v, ok] = base::parseJSON(out);
  ASSERT_TRUE(ok && v.list());
  std::map<std::string, std::string> files;
  for (const base::Value& e : *v.list()) {
    const base::Obj& o = *e.obj();
    std::string f = o.Str("file").first;
    // One file can appear with many cut lengths, so its bytes are read once and kept.
    if (!files.count(f)) files[f] = readAll(f);
    size_t len = size_t(o.Num("len").first);
    // substr would quietly shorten a length past the end, and the cut tested would not be the one
    // the model describes.
    ASSERT_LE(len, files[f].size());
    auto got = midi::parseSMF(std::string_view(files[f]).substr(0, len));
    EXPECT_EQ(differ(*o.find("parts"), got), "") << f << " cut to " << len;
  }
  fs::remove_all(dir);
}

namespace {

// 17 significant digits bring a double back unchanged, so the model computes with the very numbers
// the writer got.
std::string js(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

// Escapes only quotes and backslashes. Control characters would make invalid JSON, but the names
// and lane keys generated here have none.
std::string jsText(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

// A seeded random song: clips with notes past their ends, zero-length notes, repeats, ramps and
// held points on the four lanes and one other key; channels with blocks that start inside their
// clips, run past them and loop; drum channels whose pads start above 0.
struct Song {
  std::vector<song::Clip> clips;
  // One block: the clip's index, its start in the song, the point in the clip it plays from, and
  // its length, all three in quarters. An index, unlike a pointer, can also be written to the
  // JSON.
  struct Add {
    size_t clip;
    double a, b, c;
  };
  struct Chan {
    std::string name;
    bool drums = false;
    int lo = 0;
    std::vector<Add> adds;
  };
  std::vector<Chan> chans;
  std::string name;
  double bpm = 120;
  int num = 4, den = 4;

  // Each value is drawn from the one generator in turn, so adding or moving a draw changes all
  // that follows, later songs included.
  explicit Song(std::mt19937& rng, int index) {
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    name = "  song " + std::to_string(index) + " ";
    bpm = std::round(uni(40, 240) * 100) / 100;
    const int sigs[][2] = {{4, 4}, {3, 4}, {6, 8}, {7, 8}, {5, 4}, {2, 2}};
    num = sigs[pick(6)][0];
    den = sigs[pick(6)][1];
    const double qs[] = {1, 2, 3, 4, 4, 4.5, 8, 16};
    int nclips = 1 + pick(6);
    for (int i = 0; i < nclips; i++) {
      song::Clip c;
      c.q = qs[pick(8)];
      int nn = pick(30);
      for (int j = 0; j < nn; j++) {
        song::Note n;
        // Starts lie on a 1/64 grid, which doubles hold exactly, and can fall up to a quarter past
        // the clip's end.
        n.t = std::round(uni(0, c.q + 1) * 64) / 64;
        const double ds[] = {0, 0.01, 0.25, 0.5, 1, 1.5, 3};
        n.d = ds[pick(7)];
        // About one note in twelve can fall outside MIDI's 0 to 127. The others stay within 0 to
        // 126, as 7 + 119 is the most the sum gives.
        n.n = pick(12) == 0 ? std::round(uni(-20, 150)) : pick(8) + pick(128) % 120;
        n.v = uni(0, 1.1);
        const double rs[] = {0, 0, 0, 1, 2, 3, 5, 20};
        n.r = rs[pick(8)];
        c.notes.push_back(n);
      }
      // "volume" isn't one of the four expression lanes, so the writer has to deal with a lane of
      // another kind.
      const char* keys[] = {"pitch bend", "mod wheel", "sustain", "pressure", "volume"};
      for (const char* k : keys) {
        if (pick(2)) continue;
        song::ClipAuto a;
        a.k = k;
        int np = 1 + pick(6);
        // Points can lie past the clip's end and values below 0 or above 1; about one in three is
        // held. The times are random, so the list is sorted afterwards.
        for (int j = 0; j < np; j++) a.pts.push_back({std::round(uni(0, c.q * 1.1) * 32) / 32, uni(-0.1, 1.1), pick(3) == 0});
        song::sortPts(a.pts);
        c.autos.push_back(a);
      }
      clips.push_back(c);
    }
    // Up to 18 channels, more than the 16 a MIDI port has.
    int nch = 1 + pick(18);
    for (int i = 0; i < nch; i++) {
      Chan ch;
      ch.name = "chan " + std::to_string(i);
      ch.drums = pick(5) == 0;
      ch.lo = ch.drums ? pick(5) : 0;
      int nb = pick(4);
      double bar = 0;
      for (int j = 0; j < nb; j++) {
        Add a;
        a.clip = size_t(pick(int(clips.size())));
        double q = clips[a.clip].q;
        bar += pick(4);
        // Blocks are laid out on bars of four quarters whatever the signature. One in three may
        // start up to 1.75 quarters into its bar.
        a.a = bar * 4 + (pick(3) == 0 ? 0.25 * pick(8) : 0);
        a.b = pick(2) ? 0 : std::round(uni(0, q) * 16) / 16;
        // One block in three is 1 to 20 whole passes of its clip; the others last from a quarter
        // of a quarter note to about two passes.
        a.c = pick(3) == 0 ? q * (1 + pick(20)) : std::max(0.25, std::round(uni(0.1, 2 * q) * 16) / 16);
        // Rounded up to whole bars: a length of 4.5 moves on by 2. The offset into the bar isn't
        // counted, so a block at 1.75 that lasts 4 can overlap the next.
        bar += std::ceil(a.c / 4);
        ch.adds.push_back(a);
      }
      chans.push_back(ch);
    }
  }

  std::vector<midi::smfOut> tracks() const {
    std::vector<midi::smfOut> out;
    for (const Chan& ch : chans) {
      midi::smfOut o;
      o.name = ch.name;
      o.drums = ch.drums;
      o.lo = ch.lo;
      // The clip is passed by address, so the clips must stay in place during the call; the
      // constructor has already finished the list.
      for (const Add& a : ch.adds) midi::smfAdd(o, &clips[a.clip], a.a, a.b, a.c);
      out.push_back(std::move(o));
    }
    return out;
  }

  // Describes for the model the same song that tracks() hands to the writer. A field added to one
  // has to be added to the other, or the two work from different songs.
  std::string json() const {
    std::string s = "{\"name\":" + jsText(name) + ",\"bpm\":" + js(bpm) + ",\"num\":" + std::to_string(num) +
                    ",\"den\":" + std::to_string(den) + ",\"clips\":[";
    for (size_t i = 0; i < clips.size(); i++) {
      const song::Clip& c = clips[i];
      s += std::string(i ? "," : "") + "{\"q\":" + js(c.q) + ",\"notes\":[";
      for (size_t j = 0; j < c.notes.size(); j++) {
        const song::Note& n = c.notes[j];
        // The row order, start, length, key, velocity, repeats, is what the script relies on, as
        // nothing in the row names the fields.
        s += std::string(j ? "," : "") + "[" + js(n.t) + "," + js(n.d) + "," + js(n.n) + "," + js(n.v) + "," + js(n.r) +
             "]";
      }
      s += "],\"autos\":[";
      for (size_t j = 0; j < c.autos.size(); j++) {
        s += std::string(j ? "," : "") + "{\"k\":" + jsText(c.autos[j].k) + ",\"pts\":[";
        for (size_t k = 0; k < c.autos[j].pts.size(); k++) {
          const song::AutoPt& p = c.autos[j].pts[k];
          s += std::string(k ? "," : "") + "[" + js(p.t) + "," + js(p.v) + "," + (p.h ? "true" : "false") + "]";
        }
        s += "]}";
      }
      s += "]}";
    }
    s += "],\"tracks\":[";
    for (size_t i = 0; i < chans.size(); i++) {
      const Chan& ch = chans[i];
      s += std::string(i ? "," : "") + "{\"name\":" + jsText(ch.name) + ",\"drums\":" + (ch.drums ? "true" : "false") +
           ",\"lo\":" + std::to_string(ch.lo) + ",\"adds\":[";
      for (size_t j = 0; j < ch.adds.size(); j++) {
        const Add& a = ch.adds[j];
        s += std::string(j ? "," : "") + "{\"clip\":" + std::to_string(a.clip) + ",\"a\":" + js(a.a) + ",\"b\":" +
             js(a.b) + ",\"c\":" + js(a.c) + "}";
      }
      s += "]}";
    }
    return s + "]}";
  }
};

}  // namespace

TEST(SmfOracle, WrittenFilesReadInMidoAsTheModelSays) {
  if (!haveTools()) GTEST_SKIP() << "python3-mido or midicsv is missing";
  std::string dir = tempDir();
  // One generator runs through all 60 songs, so a song can't be rebuilt from its index alone.
  std::mt19937 rng(5757);
  int withNotes = 0;
  for (int i = 0; i < 60; i++) {
    Song s(rng, i);
    auto tracks = s.tracks();
    bool any = false;
    for (auto& t : tracks) any = any || !t.notes.empty();
    withNotes += any;
    char nm[32];
    std::snprintf(nm, sizeof nm, "/s%02d", i);
    // Both streams are temporaries that close with their statements, so the files are complete
    // before the script runs.
    std::ofstream(dir + nm + ".json") << s.json();
    std::ofstream(dir + nm + ".mid", std::ios::binary) << midi::smfFile(tracks, {s.name, s.bpm, s.num, s.den});
  }
  // Guards against a generator that mostly makes silent songs, whose files would agree without
  // testing much.
  EXPECT_GT(withNotes, 40);
  auto [out, rc] = run("/usr/bin/python3 " + script + " export " + dir);
  EXPECT_EQ(rc, 0);
  // The script goes through the pairs of .json and .mid itself, and the count in its answer shows
  // that it saw all 60.
  EXPECT_EQ(out, "ok 60\n");
  fs::remove_all(dir);
}
