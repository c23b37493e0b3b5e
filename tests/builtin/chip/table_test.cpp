// The chip table typed from the consoles' documentation: each chip's record, its channel names and
// its kinds, in the order the table is filled.
#include "rig.h"

using namespace chiptest;

namespace {

// An empty list gives an empty string, and no separator trails.
std::string join(const std::vector<std::string>& v, const char* sep = ",") {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) s += (i ? sep : "") + v[i];
  return s;
}

// A kind as one line: id | channels | selector name, highest value and labels | description |
// volume quantising | volume label | flags.
std::string kindLine(const xnKind& k) {
  // The NES pulse, for example, becomes "pulse|0,1|duty 3 12.5 25 50 75|4 duties|||". The closing
  // bars stay when the last fields are empty, so a value that moves to another field changes the
  // line.
  std::vector<std::string> ch;
  for (int c : k.ch) ch.push_back(std::to_string(c));
  // The selector is optional. A kind with a null l2 reads "none".
  std::string l2 = "none";
  if (k.l2) {
    l2 = std::string(k.l2->n) + " " + std::to_string(k.l2->hi);
    // The labels follow the highest value, and there may be none: "width 15" has a range but no
    // names.
    for (const char* n : k.l2->names) l2 += std::string(" ") + n;
  }
  // Flags are added in this fixed order, so a row that has several must spell them the same way
  // round.
  std::vector<std::string> fl;
  if (k.low) fl.push_back("low");
  if (k.noise) fl.push_back("noise");
  if (k.draw) fl.push_back("draw");
  return std::string(k.id) + "|" + join(ch) + "|" + l2 + "|" + k.spec + "|" + k.vq + "|" + k.vtxt + "|" + join(fl, " ");
}

// The expected record of one chip. Rows are filled by position, so reordering fields of the same
// type would shift the values without a compile error. The key serves both as the lookup key and
// as the factory's key.
struct Row {
  const char *key, *label, *chip, *where, *mhz;
  double gain, bpm;
  const char* pit;
  bool stereo, adsr;
  double toneDef, toneSt;
  // Name of the output stage, followed by its filter corner lists, either of which may be empty,
  // and cap, which is nonzero only in the Game Boy's row.
  const char* out;
  std::vector<double> hp, lp;
  double cap;
  std::vector<std::string> chans, kinds;
};

// The shared lists must stay above the rows. Objects in one source file are initialised in the
// order of their definitions, and the rows copy these lists while they are being built.
const std::vector<std::string> snesCh = {"voice 1", "voice 2", "voice 3", "voice 4",
                                         "voice 5", "voice 6", "voice 7", "voice 8"};
const std::vector<std::string> sidCh = {"voice 1", "voice 2", "voice 3"};
// Used by both SID rows, so a change here alters what is expected of the 6581 and of the 8580.
const std::vector<std::string> sidKinds = {
    "pulse|0,1,2|width 15|12 bit pw|||",
    "saw|0,1,2|mix 3 saw +tri +pul +p+t|combined|||",
    "tri|0,1,2|mix 3 tri +pul +saw +all|combined|||",
    "noise|0,1,2|wave 3 noise pulse saw tri|wave table|||noise",
    "ring|0|ratio 15|by voice 3|||",
    "sync|0|ratio 15|to voice 3|||",
};

// Rows are matched to the chip table by position, so a chip added to the table needs its row at
// the same index. Fractions such as 1.0 / 14 are written as expressions because the doubles are
// compared for exact equality.
const Row rows[] = {
    {"nes", "nes", "2a03", "nes ntsc", "1.789773", 3.2, 150, "period", false, false, 0.5, 1.0 / 14, "nes", {90, 440}, {14000}, 0,
     {"pulse 1", "pulse 2", "triangle", "noise"},
     {"pulse|0,1|duty 3 12.5 25 50 75|4 duties|||", "triangle|2|none|32 steps|on/off||low",
      "noise|3|mode 1 long 93|15 bit|||noise"}},
    {"snes", "snes", "s-dsp", "snes", "1.024000", 1.6, 120, "pitch", false, false, 0.5, 0.05, "snes", {16}, {16000}, 0, snesCh,
     {"wave|0,1,2,3,4,5,6,7|echo 1 dry echo on|brr sample||vol x8|draw",
      "saw|0,1,2,3,4,5,6,7|echo 1 dry echo on|brr 64||vol x8|",
      "organ|0,1,2,3,4,5,6,7|echo 1 dry echo on|brr 64||vol x8|",
      "noise|0,1,2,3,4,5,6,7|none|15 bit lfsr||vol x8|noise"}},
    {"gen", "genesis", "ym2612 + sn76489", "genesis", "7.670454", 2.2, 140, "fnum", false, false, 0, 1.0 / 7, "model 1", {5},
     {3390}, 0,
     {"fm 1", "fm 2", "fm 3", "fm 4", "fm 5", "fm 6", "psg 1", "psg 2", "psg 3", "noise"},
     {"fm bass|0,1,2,3,4,5|bright 15|alg 4||carrier tl|low", "fm brass|0,1,2,3,4,5|bright 15|alg 3||carrier tl|",
      "fm piano|0,1,2,3,4,5|bright 15|alg 4||carrier tl|", "fm bell|0,1,2,3,4,5|bright 15|alg 4||carrier tl|",
      "psg|6,7,8|none|sn76489|||", "psg noise|9|none|lfsr|||noise"}},
    {"gb", "game boy", "dmg", "game boy", "4.194304", 0.95, 132, "freq", true, false, 1.0 / 3, 1.0 / 3, "dmg", {}, {}, 0.999958,
     {"pulse 1", "pulse 2", "wave", "noise"},
     {"pulse|0,1|duty 3 12.5 25 50 75|4 duties|||", "wave|2|none|32 x 4 bit|4 levels||draw",
      "noise|3|width 1 15 7|15 bit|||noise"}},
    {"6581", "c64", "sid 6581", "c64 ntsc", "1.022727", 1.6, 125, "freq x16", false, true, 0.45, 0.02, "c64", {16}, {16000}, 0,
     sidCh, sidKinds},
    {"8580", "c64c", "sid 8580", "c64c ntsc", "1.022727", 1.15, 125, "freq x16", false, true, 0.45, 0.02, "c64c", {16}, {16000},
     0, sidCh, sidKinds},
    {"tia", "atari 2600", "tia", "atari 2600", "0.031400", 0.95, 130, "audf", false, false, 1, 1, "tv rf", {20}, {9000}, 0,
     {"audio 0", "audio 1"},
     {"pure|0,1|audc 3 c div6 4 div2 6 div31 e div93|square|||", "buzz|0,1|audc 3 1 poly4 2 div31 3 p5p4 f p5d6|poly|||low",
      "noise|0,1|audc 2 8 poly9 7 poly5 9 poly5|9 bit lfsr|||noise"}},
    {"pce", "turbografx", "huc6280", "turbografx-16", "3.579545", 1.4, 136, "period", true, false, 0.5, 1.0 / 14, "tg-16", {15},
     {18000}, 0, {"ch 1", "ch 2", "ch 3", "ch 4", "ch 5", "ch 6"},
     {"wave|0,1,2,3,4,5|none|32 x 5 bit||5 bit log|draw", "noise|4,5|none|ch 5 6|||noise",
      "lfo fm|0|depth 3 off x1 x16 x256|ch 2 mods ch 1|||"}},
    {"ay", "intellivision", "ay-3-8914", "intellivision", "0.894886", 1.5, 136, "period", false, false, 0.25, 1.0 / 31, "intv",
     {15}, {}, 0, {"tone a", "tone b", "tone c"},
     {"tone|0,1,2|mixer 2 t t+n n|12 bit|||", "noise|0|mixer 2 t t+n n|17 bit lfsr|||noise",
      "buzzer|0|shape 3 8 a c e|env as wave|on/off||low", "buzz+tone|0|shape 3 8 a c e|env + tone|on/off||low"}},
    {"sms", "colecovision", "sn76489a", "colecovision", "3.579545", 1.8, 140, "period", false, false, 1, 1, "coleco", {15}, {}, 0,
     {"tone 1", "tone 2", "tone 3", "noise"},
     {"square|0,1,2|none|10 bit|||", "white|3|clock 3 512 1k 2k ch3|lfsr|||noise",
      "periodic|3|clock 3 512 1k 2k ch3|16 step|||low"}},
};

TEST(ChipTable, RowsChannelsAndKinds) {
  tables();
  const auto& t = chipTable();
  // Fatal on a mismatch, because the loop indexes the rows with the table's length.
  ASSERT_EQ(t.size(), std::size(rows));
  for (size_t i = 0; i < t.size(); i++) {
    const xnMeta& m = t[i];
    const Row& w = rows[i];
    SCOPED_TRACE(w.key);
    EXPECT_STREQ(m.key, w.key);
    EXPECT_STREQ(m.label, w.label);
    EXPECT_STREQ(m.chip, w.chip);
    EXPECT_STREQ(m.where, w.where);
    EXPECT_STREQ(m.mhz, w.mhz);
    // The same for every chip, so it has no column in the rows.
    EXPECT_EQ(m.rate, 60);
    EXPECT_EQ(m.gain, w.gain);
    EXPECT_EQ(m.bpm, w.bpm);
    EXPECT_STREQ(m.pit, w.pit);
    EXPECT_EQ(m.stereo, w.stereo);
    EXPECT_EQ(m.adsr, w.adsr);
    EXPECT_EQ(m.toneDef, w.toneDef);
    EXPECT_EQ(m.toneSt, w.toneSt);
    EXPECT_STREQ(m.out.name, w.out);
    EXPECT_EQ(m.out.hp, w.hp);
    EXPECT_EQ(m.out.lp, w.lp);
    EXPECT_EQ(m.out.cap, w.cap);
    // Copied into strings so that the comparison goes by content and not by pointer.
    std::vector<std::string> chans(m.chans.begin(), m.chans.end());
    EXPECT_EQ(chans, w.chans);
    std::vector<std::string> kinds;
    for (auto& k : m.kinds) kinds.push_back(kindLine(k));
    EXPECT_EQ(kinds, w.kinds);
    // The address is compared: the lookup must return the table's own entry, not a copy.
    EXPECT_EQ(metaOf(w.key), &m) << "looked up by key";
    // The built model must agree with its record about stereo, since the two state it separately.
    EXPECT_EQ(xnMakeChip(w.key, 48000)->isStereo(), w.stereo);
  }
  // An unknown key gives null, and patchOf in the rig relies on this to leave the tone alone.
  EXPECT_EQ(metaOf("c65"), nullptr);
  {
    SCOPED_TRACE("a kind past the end selects the last, a negative one the first");
    const xnMeta& nes = *metaOf("nes");
    // The NES has three kinds, so 7 is brought down to index 2 and -3 up to index 0.
    EXPECT_STREQ(kindOf(nes, 7).id, "noise");
    EXPECT_STREQ(kindOf(nes, -3).id, "pulse");
  }
  {
    SCOPED_TRACE("the factory's clocks; any other key builds the AY");
    // These are the rates the models tick at, which can be a fraction of the clock in the record:
    // 3579545 / 16 = 223721.5625 for the sms key, 7670454 / 144 for the Genesis and 894886 / 8 =
    // 111860.75 for the AY.
    const std::pair<const char*, double> clocks[] = {
        {"nes", 1789773},  {"gb", 4194304},   {"sms", 223721.5625}, {"tia", 31399.51754385965}, {"pce", 3579545},
        {"gen", 53267.041666666664}, {"snes", 32000}, {"6581", 1022727}, {"8580", 1022727}, {"ay", 111860.75},
        {"what", 111860.75}};
    // Exact equality again, so a divider applied in a different way would show here.
    for (auto [key, hz] : clocks) EXPECT_EQ(xnMakeChip(key, 48000)->clockHz(), hz) << key;
  }
}

}  // namespace
