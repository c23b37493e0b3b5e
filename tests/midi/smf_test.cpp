// The Standard MIDI File reader and writer as pure functions: hand-made files of every damage the
// reader must survive, the expression and name rules, and the writer's exact bytes and orders.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "midi/smf.h"
#include "smfbytes.h"
#include "song/song.h"

using namespace smft;
using midi::smfPart;

namespace {

// Ten significant digits hide the last bits of a division, so a third prints as 0.3333333333,
// while whole numbers print without a point.
std::string num(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", x);
  return b;
}

// A part as one line: name, "D" for drums, then notes as key@start+length/velocity*127 and the
// expression lanes as lane:time=value.
std::string show(const std::vector<smfPart>& ps) {
  // An empty string means that no part came back, which is how the cases below say that a file
  // gives nothing.
  std::string s;
  for (const smfPart& p : ps) {
    if (!s.empty()) s += " | ";
    s += "[" + p.name + "]" + (p.drums ? "D" : "");
    for (const auto& n : p.notes)
      s += " " + num(n.n) + "@" + num(n.t) + "+" + num(n.d) + "/" + num(std::round(n.v * 127));
    // Lane 0 is pitch bend, 1 the mod wheel, 2 sustain and 3 pressure. Points are printed lane by
    // lane, so the text shows no order in time between two lanes.
    for (size_t l = 0; l < 4; l++)
      for (const auto& x : p.ex[l]) s += " e" + std::to_string(l) + ":" + num(x.t) + "=" + num(x.v);
  }
  return s;
}

// At the default 96 ticks per quarter a delta of 96 lasts one quarter, 48 a half and 24 a quarter
// of one. The caller adds the end-of-track event, since several cases need a track without it.
std::string file1(const std::string& track, int div = 96) { return head(0, 1, div) + trk(track); }

const std::string endTrk = bytes({0, 0xFF, 0x2F, 0});

}  // namespace

TEST(SmfRead, FilesAndTheirParts) {
  struct Case {
    const char* what;
    std::string file;
    std::string want;
  };
  // off60 brings its own delta of 96, so the two joined give 60@0+1/127. An event with a delta put
  // between them makes the note longer.
  const std::string on60 = bytes({0, 0x90, 60, 127}), off60 = bytes({96, 0x80, 60, 0});
  // Some expected lengths need working out. Delta 81 40 is 1 * 128 + 64 = 192 ticks, two quarters.
  // Delta 81 80 80 80 is 2^21 ticks, and over 96 that is 21845.33333 quarters. The cut delta 81
  // adds one tick, 1/96 of a quarter, which the minimum length raises to 1/64, printed as
  // 0.015625.
  std::vector<Case> cases = {
      {"format 0 with channels 1, 2 and 10: three parts in channel order, the track's name on each",
       file1(name("Song") + bytes({0, 0x99, 36, 127, 0, 0x91, 62, 127, 0, 0x90, 60, 127, 96, 0x80, 60, 0, 0, 0x81, 62,
                                   0, 0, 0x89, 36, 0}) +
             endTrk),
       "[Song] 60@0+1/127 | [Song] 62@0+1/127 | [Song]D 36@0+1/127"},
      {"note-on with velocity 0 ends the note",
       file1(on60 + bytes({48, 0x90, 60, 0}) + endTrk), "[] 60@0+0.5/127"},
      {"two note-ons of one key: the first ends at the second's start",
       file1(on60 + bytes({24, 0x90, 60, 64, 24, 0x80, 60, 0}) + endTrk), "[] 60@0+0.25/127 60@0.25+0.25/64"},
      {"a note-on without note-off lasts to the end of its track",
       file1(on60 + bytes({0x81, 0x40, 0xFF, 0x2F, 0})), "[] 60@0+2/127"},
      {"a note shorter than 1/64 quarter lasts 1/64", file1(on60 + bytes({1, 0x80, 60, 0}) + endTrk),
       "[] 60@0+0.015625/127"},
      {"running status goes on across a meta event",
       file1(on60 + bytes({0, 62, 100, 0, 0xFF, 1, 1, 'x', 96, 60, 0, 0, 62, 0}) + endTrk),
       "[] 60@0+1/127 62@0+1/100"},
      {"running status goes on across a SysEx",
       file1(on60 + bytes({0, 0xF0, 2, 1, 0xF7, 96, 60, 0}) + endTrk), "[] 60@0+1/127"},
      {"a data byte before any status ends the track", file1(bytes({0, 60, 100}) + on60 + off60), ""},
      {"a system status inside the track ends it; open notes end at the last tick",
       file1(on60 + bytes({48, 0xF3, 1}) + bytes({0, 0x90, 64, 100, 96, 0x80, 64, 0})), "[] 60@0+0.5/127"},
      {"real-time bytes end the track as well", file1(on60 + bytes({24, 0xF8}) + off60), "[] 60@0+0.25/127"},
      {"a message cut by the chunk end ends the track", file1(on60 + bytes({96, 0x80, 60})), "[] 60@0+1/127"},
      {"a SysEx longer than its chunk ends the track", file1(on60 + bytes({96, 0xF0, 0x7F, 1, 2})), "[] 60@0+1/127"},
      {"a meta event longer than its chunk ends the track and names nothing",
       file1(on60 + bytes({96, 0xFF, 3, 50, 'a', 'b'})), "[] 60@0+1/127"},
      {"a delta cut by the chunk end: the track ends after adding what was read",
       file1(on60 + bytes({0x81})), "[] 60@0+0.015625/127"},
      {"a delta of four bytes that all have the top bit set ends after the fourth",
       file1(on60 + bytes({0x81, 0x80, 0x80, 0x80, 60, 0}) + endTrk), "[] 60@0+21845.33333/127"},
      {"deltas of 2^28 - 1 summing past 2^32 ticks",
       [&] {
         // Twenty empty text events, each 268435455 ticks after the last, add up to 5368709100
         // ticks or 55924053.125 quarters, printed to ten digits. A 32-bit tick count would wrap
         // and end the note far too early.
         std::string t = on60;
         for (int i = 0; i < 20; i++) t += bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 1, 0});
         return file1(t + bytes({0, 0x80, 60, 0}) + endTrk);
       }(),
       "[] 60@0+55924053.12/127"},
      {"notes are ordered by start, equal starts as they closed",
       file1(bytes({0, 0x90, 60, 10, 0, 0x90, 62, 30, 24, 0x90, 64, 20, 24, 0x80, 64, 0, 0, 0x80, 62, 0, 48, 0x80, 60,
                    0}) +
             endTrk),
       "[] 62@0+0.5/30 60@0+1/10 64@0.25+0.25/20"},
      {"expression: bends, mod wheel, sustain, both pressures; other controllers give nothing",
       file1(on60 + bytes({0, 0xE0, 0, 0, 0, 0xE0, 0, 64, 0, 0xE0, 127, 127, 0, 0xB0, 1, 127, 0, 0xB0, 64, 63, 0,
                           0xB0, 64, 64, 0, 0xB0, 7, 100, 0, 0xD0, 127, 0, 0xA0, 60, 0}) +
             off60 + endTrk),
       "[] 60@0+1/127 e0:0=0 e0:0=0.5 e0:0=1 e1:0=1 e2:0=0 e2:0=1 e3:0=1 e3:0=0"},
      {"expression alone makes no part; other channels' notes do",
       file1(bytes({0, 0xE1, 0, 64, 0, 0xB1, 1, 5}) + on60 + off60 + endTrk), "[] 60@0+1/127"},
      {"the last track name wins and is trimmed", file1(name(" a ") + on60 + off60 + name("  Lead  ") + endTrk),
       "[Lead] 60@0+1/127"},
      {"a Latin-1 name is read as Latin-1", file1(name("Caf\xE9") + on60 + off60), "[Caf\xC3\xA9] 60@0+1/127"},
      {"a UTF-8 name stays", file1(name("Caf\xC3\xA9 \xE2\x99\xAA") + on60 + off60),
       "[Caf\xC3\xA9 \xE2\x99\xAA] 60@0+1/127"},
      {"control characters in a name become blanks", file1(name("a\tb\nc\x7F" "d") + on60 + off60),
       "[a b c d] 60@0+1/127"},
      {"division 1", file1(bytes({0, 0x90, 60, 127, 3, 0x80, 60, 0}), 1), "[] 60@0+3/127"},
      {"division 32767", file1(bytes({0, 0x90, 60, 127, 0x81, 0xFF, 0x7F, 0x80, 60, 0}), 32767),
       "[] 60@0+1/127"},
      {"division 0 gives nothing", file1(on60 + off60, 0), ""},
      {"a time-code division gives nothing", file1(on60 + off60, 0xE728), ""},
      {"a header length past the end gives nothing", head(0, 1, 96, 0xFFFFFFFF) + trk(on60 + off60), ""},
      {"header length 0: the chunk walk starts inside the header", head(0, 1, 96, 0) + trk(on60 + off60), ""},
      {"a longer header is skipped", head(0, 1, 96, 10) + "abcd" + trk(on60 + off60), "[] 60@0+1/127"},
      {"not a MIDI file", "RIFF" + std::string(20, '\0'), ""},
      {"too short for a header", std::string("MThd\0\0\0\6\0\0\0\1\0", 13), ""},
      {"other chunks are skipped and every MTrk is read, whatever the header counts",
       head(1, 1, 96) + chunk("XFIH", std::string(5, 'z')) + trk(on60 + off60) + trk(bytes({0, 0x91, 62, 1, 96, 0x81, 62, 0})),
       "[] 60@0+1/127 | [] 62@0+1/1"},
      {"a header counting more tracks than there are", head(1, 5, 96) + trk(on60 + off60), "[] 60@0+1/127"},
      {"a chunk length past the end: the data runs to the end of the file",
       head(1, 1, 96) + "MTrk" + be(0x7FFFFFFF, 4) + on60 + off60, "[] 60@0+1/127"},
      {"a damaged track ends there and the next one is read",
       head(1, 2, 96) + trk(on60 + bytes({48, 0xF4}) + off60) + trk(name("two") + on60 + off60),
       "[] 60@0+0.5/127 | [two] 60@0+1/127"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(midi::parseSMF(c.file)), c.want) << c.what;
}

TEST(SmfRead, EveryPrefixOfAFileReadsWithoutFault) {
  std::string t = name("Prefix");
  // Forty notes go round all sixteen channels, so each of the two full tracks gives sixteen parts
  // and the file 32. The third track has no notes and adds none.
  for (int i = 0; i < 40; i++) t += bytes({0, 0x90 | (i % 16), 40 + i, 100, 10, 0xE0 | (i % 16), i, 64, 10, 0x80 | (i % 16), 40 + i, 0});
  // A SysEx and a tempo event close the track, so that some prefixes also end inside an event that
  // states its own length.
  t += bytes({0, 0xF0, 3, 1, 2, 0xF7, 0, 0xFF, 0x51, 3, 7, 0xA1, 0x20});
  std::string f = head(1, 2, 96) + trk(t) + trk(t) + trk(endTrk);
  size_t full = midi::parseSMF(f).size();
  EXPECT_EQ(full, 32u);
  // The prefixes run from the empty string to the whole file. A cut may lose parts but must not
  // add any.
  for (size_t n = 0; n <= f.size(); n++) {
    auto ps = midi::parseSMF(std::string_view(f).substr(0, n));
    EXPECT_LE(ps.size(), full);
    for (auto& p : ps) {
      EXPECT_FALSE(p.notes.empty());
      // A cut just after a note-on leaves a note that has lasted no time, so the minimum of 1/64
      // must hold for notes closed by the cut as well.
      for (auto& x : p.notes) EXPECT_TRUE(x.d >= 1.0 / 64 && std::isfinite(x.t)) << n;
    }
  }
}

TEST(SmfRead, ExpressionValues) {
  struct Case {
    // st is the status byte with its channel, k and x are the two data bytes. Lane -1 stands for a
    // message that carries no expression, and v is then not compared.
    int st, k, x, lane;
    double v;
  };
  // A bend joins both bytes as x * 128 + k: 0 and 64 give 8192 / 16384 = 0.5. The top value 16383
  // counts as exactly 1, though 16382 is still divided by 16384. Sustain switches between 63 and
  // 64. Channel pressure is read from k, key pressure from x, because its k is the key.
  const Case cases[] = {
      {0xE0, 0, 64, 0, 0.5},       {0xE3, 127, 127, 0, 1},      {0xE0, 126, 127, 0, 16382.0 / 16384},
      {0xE0, 0, 0, 0, 0},          {0xB0, 1, 127, 1, 1},        {0xB5, 1, 0, 1, 0},
      {0xB0, 64, 63, 2, 0},        {0xB0, 64, 64, 2, 1},        {0xB0, 11, 64, -1, 0},
      {0xD0, 64, 0, 3, 64 / 127.0}, {0xA0, 60, 127, 3, 1},       {0x90, 60, 100, -1, 0},
      {0xC0, 5, 0, -1, 0},
  };
  for (const Case& c : cases) {
    midi::smfExprV e = midi::smfExpr(c.st, c.k, c.x);
    EXPECT_EQ(e.lane, c.lane) << std::hex << c.st << " " << c.k;
    if (c.lane >= 0) EXPECT_DOUBLE_EQ(e.v, c.v) << std::hex << c.st << " " << c.k;
  }
}

TEST(SmfRead, DrumPadsAndNames) {
  // The two arrays run in parallel, keys[i] landing on pads[i]. A key added to the map needs an
  // entry in both and a higher count in the checks below.
  const int keys[22] = {35, 36, 38, 40, 39, 42, 44, 46, 49, 51, 52, 55, 57, 59, 41, 43, 45, 47, 48, 50, 37, 56};
  const int pads[22] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 7};
  int mapped = 0;
  // Counting over all 128 keys shows that no key outside the table has a pad, which the loop over
  // the table alone would miss.
  for (int k = 0; k < 128; k++) mapped += midi::smfDrumPad(k) >= 0;
  EXPECT_EQ(mapped, 22);
  for (int i = 0; i < 22; i++) EXPECT_EQ(midi::smfDrumPad(keys[i]), pads[i]) << keys[i];
  EXPECT_EQ(midi::smfDrumPad(53), -1);
  EXPECT_EQ(midi::smfDrumPad(-1), -1);
  EXPECT_EQ(midi::smfDrumPad(200), -1);

  struct Case {
    std::string name, fallback, want;
  };
  // Names are trimmed, lowered and cut to twelve characters, not bytes: twelve of the two-byte
  // letters stay, 24 bytes. An empty or blank name takes the fallback, which is cut to twelve too
  // but keeps its capitals and even a blank at the cut.
  const Case cases[] = {
      {"  Lead Synth Bass  ", "x", "lead synth b"},
      {"", "my song 2", "my song 2"},
      {"   ", "A Long File Name 3", "A Long File "},
      {"\xC3\x89LAN", "x", "\xC3\xA9lan"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "x", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xE2\x99\xAA Bass", "x", "\xE2\x99\xAA bass"},
  };
  for (const Case& c : cases) EXPECT_EQ(midi::clipName(c.name, c.fallback), c.want) << c.name;
}

// ---- writing ----

namespace {

// data begins at the status byte; the delta before it has already gone into tick.
struct Ev {
  int64_t tick;
  std::string data;
};

// The events of every track chunk of a file the writer made, absolute ticks.
std::vector<std::vector<Ev>> events(const std::string& f) {
  std::vector<std::vector<Ev>> out;
  // The header chunk is fourteen bytes, eight of id and length and six of data, so the first track
  // starts here.
  size_t p = 14;
  while (p + 8 <= f.size()) {
    // Each byte goes through uint8_t first: where char is signed, a byte from 0x80 up would
    // otherwise fill the upper bits of the length.
    size_t len = size_t(uint8_t(f[p + 4])) << 24 | size_t(uint8_t(f[p + 5])) << 16 | size_t(uint8_t(f[p + 6])) << 8 |
                 uint8_t(f[p + 7]);
    size_t q = p + 8, end = q + len;
    std::vector<Ev> evs;
    int64_t tick = 0;
    while (q < end) {
      int64_t d = 0;
      uint8_t b;
      // Seven bits come from each byte, the highest first, until one lacks the top bit: 83 60
      // gives 3 * 128 + 96 = 480.
      do {
        b = uint8_t(f[q++]);
        d = d << 7 | (b & 0x7F);
      } while (b & 0x80);
      tick += d;
      uint8_t st = uint8_t(f[q]);
      size_t n;
      if (st == 0xFF) {
        // FF, the type and one length byte precede the data. Taking the length from a single byte
        // holds for up to 127 bytes of data, so names in these tests must stay below that.
        n = 3 + size_t(uint8_t(f[q + 2]));
      } else {
        int hi = st & 0xF0;
        EXPECT_TRUE(st & 0x80) << "no event relies on running status";
        // Program change and channel pressure carry one data byte, the other channel messages two.
        n = hi == 0xC0 || hi == 0xD0 ? 2 : 3;
      }
      evs.push_back({tick, f.substr(q, n)});
      q += n;
    }
    out.push_back(evs);
    p = end;
  }
  return out;
}

std::string hex(const std::string& s) {
  std::string o;
  char b[4];
  // Reading the bytes as unsigned keeps %02X at two digits, so digits, blank and final zero fit
  // the four bytes of b.
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    o += b;
  }
  if (!o.empty()) o.pop_back();
  return o;
}

midi::smfOut melodic(const std::string& name, std::vector<midi::smfNote> notes) {
  midi::smfOut o;
  o.name = name;
  o.notes = std::move(notes);
  return o;
}

song::Clip clipOf(double q, std::vector<song::Note> notes) {
  song::Clip c;
  c.q = q;
  c.notes = std::move(notes);
  return c;
}

// In order: start and length in quarters, key, velocity from 0 to 1, and the number of repeats the
// note is split into.
song::Note note(double t, double d, double n = 60, double v = 0.8, double r = 0) {
  song::Note x;
  x.t = t;
  x.d = d;
  x.n = n;
  x.v = v;
  x.r = r;
  return x;
}

}  // namespace

TEST(SmfWrite, TheConductorTrackAndHeaderBytes) {
  midi::smfHead h{"my song ", 120, 4, 4};
  std::string f = midi::smfFile({melodic("bass", {{0, 1, 60, 1}}), melodic("empty", {})}, h);
  // The part without notes gets no track, so the header counts two, the conductor and the bass. 01
  // E0 is 480 ticks per quarter.
  EXPECT_EQ(hex(f.substr(0, 14)), "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0");
  // The 30 bytes are 4 + 7 for the name, which lost its trailing blank, 7 for the tempo, 8 for the
  // time signature and 4 for the end. 07 A1 20 is 500000 microseconds per quarter, and the
  // denominator 4 is stored as its power of two, 2.
  EXPECT_EQ(hex(f.substr(14, 8 + 30)), hex("MTrk" + be(30, 4) + bytes({0, 0xFF, 3, 7}) + "my song" +
                                           bytes({0, 0xFF, 0x51, 3, 7, 0xA1, 0x20, 0, 0xFF, 0x58, 4, 4, 2, 24, 8, 0,
                                                  0xFF, 0x2F, 0})));
  auto trks = events(f);
  ASSERT_EQ(trks.size(), 2u);
  EXPECT_EQ(hex(f.substr(f.size() - 4)), "00 FF 2F 00");

  struct Sig {
    int num, den, exp;
  };
  // The third number is the expected power of two: 8 is 3 and 16 is 4. In 5/3 the denominator is
  // no power of two and is written as 2, a quarter.
  for (Sig s : {Sig{6, 8, 3}, Sig{3, 4, 2}, Sig{7, 16, 4}, Sig{5, 3, 2}, Sig{2, 2, 1}}) {
    auto t = events(midi::smfFile({}, {"", 90, s.num, s.den}));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(hex(t[0][2].data), hex(bytes({0xFF, 0x58, 4, s.num, s.exp, 24, 8}))) << s.num << "/" << s.den;
    // 60000000 / 90 = 666666.67 rounds to 666667, which is 0A 2C 2B. The tempo is event 1 because
    // the name event is written even when the name is empty.
    EXPECT_EQ(hex(t[0][1].data), hex(bytes({0xFF, 0x51, 3, 0x0A, 0x2C, 0x2B}))) << "90 bpm";
  }
}

TEST(SmfWrite, ChannelsNotesAndTheirOrder) {
  // Sixteen melodic tracks use 0..8 and 10..15, then 0 again; drums use 9; tracks without notes
  // take no channel.
  std::vector<midi::smfOut> ts;
  for (int i = 0; i < 16; i++) {
    ts.push_back(melodic("m" + std::to_string(i), {{0, 1, 60, 1}}));
    if (i == 3) ts.push_back(melodic("none", {}));
    if (i == 5) {
      midi::smfOut d = melodic("drums", {{0, 1, 0, 1}, {1, 1, 2, 0.5}});
      d.drums = true;
      ts.push_back(d);
    }
  }
  auto trks = events(midi::smfFile(ts, {}));
  ASSERT_EQ(trks.size(), 18u);
  std::vector<int> chans;
  // Chunk 0 is the conductor. In the others event 0 is the name and event 1 the first note-on,
  // whose low four bits are the channel.
  for (size_t i = 1; i < trks.size(); i++) chans.push_back(uint8_t(trks[i][1].data[0]) & 0x0F);
  EXPECT_EQ(chans, (std::vector<int>{0, 1, 2, 3, 4, 5, 9, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0}));
  // The drum track is chunk 7, after the conductor and m0 to m5.
  EXPECT_EQ(hex(trks[7][1].data), "99 24 7F") << "pad 0 of a drum channel from 0 is key 36";
  EXPECT_EQ(hex(trks[7][3].data), "99 26 40") << "pad 2 is key 38, velocity 0.5 is 64";

  midi::smfOut d = melodic("drums", {{0, 1, 4, 1}, {0, 1, -40, 1}});
  d.drums = true;
  // lo is the key that plays pad 0: key 4 becomes 36 + 4 - 4 = 36, while -40 becomes -8. The four
  // events left are the name, one note-on, its note-off and the end.
  d.lo = 4;
  auto dt = events(midi::smfFile({d}, {}));
  ASSERT_EQ(dt[1].size(), 4u) << "a key below 0 is left out";
  EXPECT_EQ(hex(dt[1][1].data), "99 24 7F");

  // A zero-length note ends one tick later; at a shared tick the note-off goes first; velocity
  // clamps to 1..127; keys outside 0..127 are left out.
  auto t = events(midi::smfFile({melodic("x", {{0, 0, 60, 0}, {0, 1, 62, 2}, {1, 1, 62, 0.5}, {1, 1, 128, 1},
                                                {2, 1, -1, 1}})},
                                {}));
  // The order at tick 480 matters: were the new note-on of key 62 written before the old note's
  // note-off, that note-off would cut the new note at once.
  std::vector<std::string> got;
  for (auto& e : t[1]) got.push_back(std::to_string(e.tick) + " " + hex(e.data));
  EXPECT_EQ(got, (std::vector<std::string>{"0 FF 03 01 78", "0 90 3C 01", "0 90 3E 7F", "1 80 3C 00", "480 80 3E 00",
                                           "480 90 3E 40", "960 80 3E 00", "960 FF 2F 00"}));

  // An event 2^28 ticks or more after the one before cannot be written and is left out.
  auto far = events(midi::smfFile({melodic("x", {{0, 1, 60, 1}, {600000, 1, 61, 1}})}, {}));
  // 600000 quarters are 288000000 ticks, more than the 268435455 that a four-byte delta can hold.
  // The name, the first note's two events and the end remain.
  ASSERT_EQ(far[1].size(), 4u);
  EXPECT_EQ(far[1][2].tick, 480);
}

TEST(SmfWrite, ClipsOverBlocks) {
  struct Case {
    const char* what;
    song::Clip c;
    // a is where the block starts, b how far into the clip it begins and len how long it lasts. In
    // the first case b is 2, so the clip's note at 2 sounds at 8 and its note at 0 comes round at
    // 10.
    double a, b, len;
    std::vector<std::string> want;  // start+length of each note
  };
  auto show = [](const midi::smfOut& o) {
    std::vector<std::string> s;
    for (auto& n : o.notes) s.push_back(num(n.t) + "+" + num(n.d));
    return s;
  };
  // The note of 0.8 quarters with twenty repeats becomes eight notes of 0.8 / 8 = 0.1. In the last
  // case the block ends at 3.5 and cuts the note at 3 to half a quarter.
  std::vector<Case> cases = {
      {"a block two quarters into a one-bar clip, three bars long",
       clipOf(4, {note(0, 1), note(1, 1.5), note(2, 1), note(3, 1)}), 8, 2, 12,
       {"8+1", "9+1", "10+1", "11+1.5", "12+1", "13+1", "14+1", "15+1.5", "16+1", "17+1", "18+1", "19+1"}},
      {"repeats 3 make three notes, 20 make eight", clipOf(4, {note(0, 1, 60, 1, 3), note(2, 0.8, 60, 1, 20)}), 0, 0,
       4, {"0+0.3333333333", "0.3333333333+0.3333333333", "0.6666666667+0.3333333333", "2+0.1", "2.1+0.1", "2.2+0.1",
           "2.3+0.1", "2.4+0.1", "2.5+0.1", "2.6+0.1", "2.7+0.1"}},
      {"notes at or past the clip length never sound", clipOf(2, {note(0, 1), note(2, 1), note(5, 1)}), 0, 0, 4,
       {"0+1", "2+1"}},
      {"a block shorter than the clip", clipOf(4, {note(0, 1), note(3, 1)}), 0, 0, 3.5, {"0+1", "3+0.5"}},
  };
  for (Case& c : cases) {
    midi::smfOut o;
    midi::smfAdd(o, &c.c, c.a, c.b, c.len);
    EXPECT_EQ(show(o), c.want) << c.what;
  }
  // One part takes all three calls, an audio clip, a null clip and a clip of length 0, so anything
  // that one of them added would show at the end.
  midi::smfOut o;
  song::Clip audio = clipOf(4, {note(0, 1)});
  audio.isAudio = true;
  midi::smfAdd(o, &audio, 0, 0, 4);
  midi::smfAdd(o, nullptr, 0, 0, 4);
  song::Clip empty = clipOf(0, {note(0, 1)});
  midi::smfAdd(o, &empty, 0, 0, 4);
  EXPECT_TRUE(o.notes.empty() && o.ex.empty());
}

TEST(SmfWrite, ExpressionRampsHoldsAndRepeats) {
  song::Clip c = clipOf(4, {note(0, 4)});
  song::ClipAuto bend{0, "pitch bend", {{0, 0.5, false}, {1, 1, false}}, -1};
  song::ClipAuto mod{0, "mod wheel", {{0, 0.25, true}, {2, 0.25, true}}, -1};
  song::ClipAuto sus{0, "sustain", {{0, 0, false}, {1, 1, false}, {1.5, 0.2, false}}, -1};
  song::ClipAuto other{0, "volume", {{0, 1, false}}, -1};
  c.autos = {bend, mod, sus, other};
  midi::smfOut o = melodic("x", {});
  midi::smfAdd(o, &c, 0, 0, 4);
  auto t = events(midi::smfFile({o}, {}));
  std::vector<std::string> bends, rest;
  for (auto& e : t[1]) {
    // Masking off the channel sorts the messages by kind. Name, notes and end-of-track fall
    // through both branches, as this test looks at expression only.
    int hi = uint8_t(e.data[0]) & 0xF0;
    if (hi == 0xE0) bends.push_back(std::to_string(e.tick) + " " + hex(e.data));
    else if (hi == 0xB0 || hi == 0xD0) rest.push_back(std::to_string(e.tick) + " " + hex(e.data));
  }
  // At tick 60 the ramp has reached 0.5625, and 0.5625 * 16384 = 9216 = 72 * 128, sent as 00 48
  // with the low seven bits first. The value 1 is sent as 16383, 7F 7F, since 16384 does not fit
  // fourteen bits.
  EXPECT_EQ(bends, (std::vector<std::string>{"0 E0 00 40", "60 E0 00 48", "120 E0 00 50", "180 E0 00 58",
                                             "240 E0 00 60", "300 E0 00 68", "360 E0 00 70", "420 E0 00 78",
                                             "480 E0 7F 7F"}))
      << "a ramp from 0.5 to 1 over a quarter: bends 60 ticks apart, equal values once";
  // 0.25 * 127 = 31.75 rounds to 32, hex 20. The sustain value 0.2 lies in the lower half and is
  // sent as 0. The volume lane gives no message.
  EXPECT_EQ(rest, (std::vector<std::string>{"0 B0 01 20", "0 B0 40 00", "480 B0 40 7F", "720 B0 40 00"}))
      << "a held mod wheel writes one message; sustain steps at its points";
}

TEST(SmfWrite, HostileSongsEndInBoundedWork) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    song::Clip c;
    double a, b, len;
  };
  // The first block would hold 416 / 1e-9, over four hundred billion, passes of its clip, so the
  // work needs a limit that does not depend on the clip's length.
  std::vector<Case> cases = {
      {"a clip a billionth of a quarter long under a 104-bar block", clipOf(1e-9, {note(0, 1e-9)}), 0, 0, 416},
      {"NaN starts", clipOf(4, {note(nan, 1), note(0, nan), note(1, 1, nan, nan)}), 0, 0, 4},
      {"huge starts", clipOf(4, {note(1e300, 1), note(-1e300, 1)}), 1e300, 0, 4},
      {"a NaN block", clipOf(4, {note(0, 1)}), nan, nan, nan},
      {"repeats 1e9", clipOf(4, {note(0, 1, 60, 1, 1e9)}), 0, 0, 416},
      {"a huge clip offset", clipOf(4, {note(0, 1)}), 0, 1e300, 4},
  };
  // A ramp inside the tiny clip puts the same strain on the expression points as on the notes.
  cases[0].c.autos = {{0, "pitch bend", {{0, 0, false}, {1e-10, 1, false}}, -1}};
  for (Case& c : cases) {
    midi::smfOut o = melodic("x", {});
    midi::smfAdd(o, &c.c, c.a, c.b, c.len);
    // Notes and points together may not pass 2^22 = 4194304.
    EXPECT_LE(o.notes.size() + o.ex.size(), size_t(1) << 22) << c.what;
    // The header is hostile as well, with a NaN tempo and a 0/0 time signature.
    std::string f = midi::smfFile({o}, {"", std::nan(""), 0, 0});
    EXPECT_GE(f.size(), 14u) << c.what;
    // The result is dropped: walking the file is the check, as events() expects a status byte at
    // each channel message.
    events(f);
  }
  // A million notes in one clip.
  song::Clip big;
  big.q = 416;
  // The last start is 999999 * 0.000416 = 415.999584, still inside the clip of 416, so no note may
  // be lost.
  for (int i = 0; i < 1000000; i++) big.notes.push_back(note(i * 0.000416, 0.0001, 40 + i % 60));
  midi::smfOut o = melodic("big", {});
  midi::smfAdd(o, &big, 0, 0, 416);
  EXPECT_EQ(o.notes.size(), 1000000u);
  // A note's two messages take three bytes each even before their deltas, so six bytes a note is a
  // floor.
  EXPECT_GT(midi::smfFile({o}, {}).size(), 6000000u);
}

TEST(SmfWrite, FileNames) {
  struct Case {
    std::string in, want;
  };
  // A run of blanks, tabs and line breaks becomes one dash, but a slash gets its own, hence three
  // dashes in "a / b". The length 6 is given because the text contains a zero byte, at which a
  // plain literal would end.
  const Case cases[] = {
      {"my-song bass line", "my-song-bass-line"},
      {"a / b\\c", "a---b-c"},
      {"x\t \n y", "x-y"},
      {std::string("a\0b\x01" "c\x7F", 6), "a-b-c-"},
      {"end ", "end-"},
  };
  for (const Case& c : cases) EXPECT_EQ(midi::smfFileName(c.in), c.want) << c.in;
  std::string longName;
  for (int i = 0; i < 200; i++) longName += "\xC3\xA9";
  std::string cut = midi::smfFileName(longName);
  // The 400 bytes of input must shrink to 246 at most, which leaves nine of the 255 for what is
  // added to the name. An odd size would mean half of a two-byte letter.
  EXPECT_LE(cut.size() + 5 + 4, 255u);
  EXPECT_EQ(cut.size() % 2, 0u) << "cut at a character";
}

TEST(SmfRoundTrip, PlainNotesComeBackTickAndVelocityExact) {
  // The fixed seed makes each run test the same notes.
  std::mt19937 rng(57);
  for (int round = 0; round < 20; round++) {
    // Plain melodic notes at 480 ticks per quarter: no overlap on a key, at least 8 ticks, inside
    // 104 bars of 4/4.
    std::string t;
    struct N {
      int64_t on, off;
      int key, vel;
    };
    std::vector<N> want;
    int64_t tick = 0, last = 0;
    std::vector<std::pair<int64_t, std::string>> evs;
    for (int i = 0; i < 200; i++) {
      tick += int64_t(rng() % 400);
      // The reader lengthens notes below 1/64 quarter, which is 7.5 ticks here, so 8 is the
      // shortest length that can come back unchanged.
      int64_t len = 8 + int64_t(rng() % 2000);
      if (tick + len > 416 * 480) break;
      // Velocity starts at 1, since a note-on with velocity 0 would end a note.
      int key = 20 + int(rng() % 80), vel = 1 + int(rng() % 127);
      want.push_back({tick, tick + len, key, vel});
      tick += len;  // keeps notes of one key apart
      evs.push_back({want.back().on, bytes({0x90, key, vel})});
      evs.push_back({want.back().off, bytes({0x80, key, 0})});
    }
    // The sort must be stable: when the gap is 0, the note-off of one note and the note-on of the
    // next share a tick, and the note-off was added first.
    std::stable_sort(evs.begin(), evs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [k, d] : evs) {
      t += vlq(uint64_t(k - last)) + d;
      last = k;
    }
    auto parts = midi::parseSMF(head(0, 1, 480) + trk(t + endTrk));
    ASSERT_EQ(parts.size(), 1u);
    // The time signature is global state, so it is set before the clip is made rather than taken
    // from whatever an earlier test left.
    song::songNum = song::songDen = 4;
    song::ClipP c = midi::smfClip("x", std::nullopt, parts[0]);
    ASSERT_TRUE(c);
    midi::smfOut o;
    // The block is exactly one pass of the clip from its start, so no note repeats.
    midi::smfAdd(o, c.get(), 0, 0, c->q);
    auto back = midi::parseSMF(midi::smfFile({o}, {}));
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].notes.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      const auto& n = back[0].notes[i];
      // Times come back as fractions of a quarter; rounding to ticks makes the comparison exact
      // despite the division by 480.
      EXPECT_EQ(std::llround(n.t * 480), want[i].on);
      EXPECT_EQ(std::llround((n.t + n.d) * 480), want[i].off);
      EXPECT_EQ(int(n.n), want[i].key);
      EXPECT_EQ(std::lround(n.v * 127), want[i].vel);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (its header is not on every compiler's include path).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace {
// The counters are atomic because the hooks run on whichever thread allocates.
std::atomic<long long> heapNow{0}, heapPeak{0};
std::atomic<bool> watching{false};
void onMalloc(const volatile void*, size_t n) {
  if (!watching) return;
  long long v = heapNow += (long long)n;
  long long p = heapPeak;
  // When another thread changes the peak first, the failed exchange loads that value into p, and
  // the loop stops once p is no longer below v.
  while (v > p && !heapPeak.compare_exchange_weak(p, v)) {
  }
}
void onFree(const volatile void* ptr) {
  // A free brings only the pointer, so the block's size has to be asked from the allocator.
  if (watching && ptr) heapNow -= (long long)__sanitizer_get_allocated_size(ptr);
}
}  // namespace

TEST(SmfRead, AMillionControllerMessagesTakeMemoryInProportion) {
  // Mod wheel moves with running status, three bytes each, on a track that also has a note.
  std::string t = bytes({0, 0x90, 60, 100, 0, 0xB0, 1, 0});
  // Delta 1, controller 1 and the value; the status byte B0 is left to running status.
  for (int i = 0; i < 1000000; i++) t += bytes({1, 1, i % 128});
  std::string f = file1(t + bytes({0, 0x80, 60, 0}) + endTrk);
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  // Counting starts from zero after the file is built, so the test's own input does not weigh on
  // the peak.
  heapNow = heapPeak = 0;
  watching = true;
  auto parts = midi::parseSMF(f);
  watching = false;
  ASSERT_EQ(parts.size(), 1u);
  // One point more than the loop writes, from the B0 message that sets the running status.
  EXPECT_EQ(parts[0].ex[1].size(), 1000001u);
  // A point is 24 bytes for 3 bytes of file; growing the list doubles it at most.
  EXPECT_LT(double(heapPeak), 20.0 * double(f.size())) << heapPeak << " bytes at most for " << f.size();
  parts.clear();
}

// Millions of notes in a small file: what is kept is bounded whatever the file's size, the first
// notes kept and the rest counted.
TEST(SmfRead, MillionsOfNotesTakeBoundedMemory) {
  const int notes = 5000000;
  std::string t = bytes({0, 0x90, 60, 100});
  t.reserve(size_t(notes) * 6 + 16);
  // 0x90 keeps running, so velocity 0 serves as the note-off. Six bytes make a whole note, which
  // is the size reserved above.
  for (int i = 1; i < notes; i++) t += bytes({1, 61, 100, 0, 61, 0});  // note-on, then its note-off
  std::string f = file1(t + bytes({0, 0x80, 60, 0}) + endTrk);
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  heapNow = heapPeak = 0;
  watching = true;
  uint64_t left = 0;
  auto parts = midi::parseSMF(f, &left);
  watching = false;
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].notes.size(), midi::smfMaxEvents);
  EXPECT_EQ(left, uint64_t(notes) - midi::smfMaxEvents);
  // Key 60 starts first but closes last, after the limit is reached, so it is among the notes left
  // out.
  EXPECT_EQ(parts[0].notes[0].n, 61) << "the first notes closed are kept";
  EXPECT_LT(heapPeak, 200ll << 20) << heapPeak << " bytes at most for " << f.size();
  parts.clear();
}
#endif

// The open notes are shared by a file's tracks (made once, not per chunk): those still sounding
// end with their own track, in channel order, and none reaches the next track.
TEST(SmfRead, NotesStillSoundingEndWithTheirTrack) {
  // The first track ends on a lone delta of 48, which still counts: both open notes last 48 / 96 =
  // 0.5. Had they stayed open, they would turn up in the third track.
  std::string f = head(1, 3, 96) + trk(bytes({0, 0x90, 60, 100, 0, 0x91, 64, 90, 48})) + trk("") +
                  trk(bytes({0, 0x90, 62, 80, 96, 0x90, 62, 0}) + endTrk);
  EXPECT_EQ(show(midi::parseSMF(f)), "[] 60@0+0.5/100 | [] 64@0+0.5/90 | [] 62@0+1/80");
}
