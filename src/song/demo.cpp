// The built-in demo song: thirteen channels with their instruments, effect chains and clips, the
// arrangement over the 104 bars and the automation rows, as plain song records. The channel
// builder makes the devices later; a code the registry does not know is skipped there.
#include <algorithm>
#include <array>
#include <initializer_list>

#include "devices/keys.h"
#include "song/project.h"
#include "song/song.h"

namespace song {

namespace {

using base::newList;
using base::newObj;
using base::ObjP;
using base::Value;

// Settings in the order the keys are named.
ObjP obj(std::initializer_list<std::pair<const char*, Value>> kv) {
  auto o = newObj();
  for (auto& [k, v] : kv) o->Set(k, v);
  return o;
}

// Several numbers as one list value, for settings such as "p" that hold more than one.
Value nums(std::initializer_list<double> v) {
  auto l = newList();
  for (double x : v) l->push_back(Value(x));
  return Value(l);
}

struct band {
  double f, g, q;
  const char* shape;
};

// An equaliser's "nodes" list.
Value nodes(std::initializer_list<band> bs) {
  auto l = newList();
  for (const band& b : bs) l->push_back(Value(obj({{"f", b.f}, {"g", b.g}, {"q", b.q}, {"shape", b.shape}})));
  return Value(l);
}

fxSpec fx(const char* code, ObjP preset) {
  fxSpec s;
  s.code = code;
  s.preset = std::move(preset);
  return s;
}

// A clip of whole bars at the signature of this moment.
ClipP clip(const char* name, double bars, std::vector<Note> notes) {
  auto c = std::make_shared<Clip>();
  c->name = name;
  // The length is in quarters: two bars of four quarters give 8. Note times are in quarters too
  // but are written out by the callers, so they do not move with the signature.
  c->q = bars * SIG().qpb;
  c->notes = std::move(notes);
  return c;
}

// Start and length count quarters, so a sixteenth is 0.25.
Note note(double t, double d, double n, double v) {
  Note x;
  x.t = t;
  x.d = d;
  x.n = n;
  x.v = v;
  return x;
}

// Step hits: voice n at velocity v on each step (a sixteenth), a sixteenth long.
void hits(std::vector<Note>& out, double n, double v, std::initializer_list<int> steps) {
  // Step 6 starts at 1.5 quarters. The divisor must stay a floating-point 4.0, as integer division
  // would put steps 4 to 7 all on quarter 1.
  for (int s : steps) out.push_back(note(s / 4.0, 0.25, n, v));
}

// The hat pattern of three drum clips.
void hatH(std::vector<Note>& out) {
  // With sixteen steps to the bar, the loudest hits fall on the second and fourth quarters, softer
  // ones half a quarter later and the faintest on the last step of each bar. The steps run up to
  // 31, so the clip needs two bars.
  hits(out, 3, 0.38, {4, 12, 20, 28});
  hits(out, 3, 0.2, {6, 14, 22, 30});
  hits(out, 3, 0.14, {15, 31});
}

using chord = std::initializer_list<double>;
// An initializer list only refers to its numbers. These are named objects at namespace scope, so
// the arrays behind them last as long as the program; a chord returned from a function would point
// at numbers already gone.
const chord Fm7 = {53, 56, 60, 63}, Dbmaj7 = {49, 53, 56, 60}, Eb7 = {51, 55, 58, 61}, Cm = {48, 55, 60, 63};

// Chord hits: every pitch on each step, half a quarter long, velocity 0.8.
void chordHits(std::vector<Note>& out, chord c, std::initializer_list<int> steps) {
  // Step 27 with a four-note chord adds four notes that start together at 6.75 quarters and end at
  // 7.25.
  for (int s : steps)
    for (double n : c) out.push_back(note(s / 4.0, 0.5, n, 0.8));
}

void held(std::vector<Note>& out, chord c, double t, double d, double v) {
  for (double n : c) out.push_back(note(t, d, n, v));
}

// (t, d, n) triples at one velocity.
std::vector<Note> listed(double v, std::initializer_list<std::array<double, 3>> tdn) {
  std::vector<Note> out;
  for (auto& x : tdn) out.push_back(note(x[0], x[1], x[2], v));
  return out;
}

// An octave copy of a bass clip.
std::vector<Note> octaveUp(const Clip& c) {
  // Only start, length and pitch are taken over: 29 becomes 41, and the velocity is 0.8 whatever
  // the source had. The caller gives the new clip its name and bars, which should match the
  // source's length.
  std::vector<Note> out;
  for (const Note& n : c.notes) out.push_back(note(n.t, n.d, n.n + 12, 0.8));
  return out;
}

// The master record starts with the volume alone; a channel that needs more adds it afterwards, as
// stabs does with its macro.
TrackP channel(const char* name, const char* dev, double volume) {
  auto t = std::make_shared<Track>();
  t->name = name;
  t->dev = dev;
  t->master = obj({{"volume", volume}});
  return t;
}

}  // namespace

// Two bars with chords on steps 6 and 14 of each, the first loud and the second soft. The offset
// counts sixteenths: with 32, the last chord starts at (16 + 32 + 14) / 4 = 15.5 quarters and ends
// at 16, the end of a four-bar clip. No pitches give no notes.
std::vector<Note> stabs(const std::vector<double>& pitches, int offset) {
  std::vector<Note> out;
  for (int b = 0; b < 2; b++)
    for (int s : {6, 14})
      for (double n : pitches) out.push_back(note((16.0 * b + offset + s) / 4, 0.5, n, s == 6 ? 0.95 : 0.5));
  return out;
}

// The channel names serve as keys: demoSong and installAuto find channels by them and skip rows
// whose name is unknown, so a renamed channel loses its blocks and automation without a message.
// Clips and settings are built afresh on each call, so two results share no records.
std::vector<TrackP> demoTracks() {
  std::vector<TrackP> ts;

  // 0: drums
  {
    auto t = channel("drums", "di-8", 0.909);
    t->fxSpecs = {fx("xq-1", obj({{"nodes", nodes({{30, 0, 0.7, "ramp up"}, {70, 4, 1.1, "bell"}, {420, -3, 1.4, "bell"},
                                                     {3200, -2, 1, "bell"}, {11000, 0, 0.7, "ramp down"}})}})),
                  fx("xb-3", obj({{"down", 0.4}, {"up", 0.2}, {"time", 0.5}, {"mix", 0.6}})),
                  fx("xv-1", obj({{"mix", 0.16}, {"size", 0.35}, {"decay", 0.3}})),
                  fx("xw-1", obj({{"push", 0.15}, {"ceiling", 0.9}}))};
    std::vector<Note> half, halfB, fill, hats, kick, halfFill;
    hits(half, 0, 1, {0, 16, 26});
    hits(half, 1, 1, {8, 24});
    hatH(half);
    hits(halfB, 0, 1, {0, 11, 16, 27});
    hits(halfB, 1, 1, {8, 24});
    hits(halfB, 2, 0.7, {24});
    hatH(halfB);
    hits(halfB, 4, 0.35, {14});
    // A one-bar clip, so its steps stay below 16; arrTable uses it for the single bars 23 and 71.
    hits(fill, 0, 1, {0, 10});
    hits(fill, 1, 1, {8, 13, 15});
    hits(fill, 5, 0.8, {11, 12});
    hits(hats, 3, 0.4, {4, 12});
    hits(hats, 3, 0.22, {6, 14});
    hits(hats, 4, 0.25, {10});
    hits(kick, 0, 1, {0});
    hits(kick, 3, 0.35, {4, 12});
    // The opening follows "half"; the extra hits on steps 27 to 31 make the turn at the end of the
    // second bar.
    hits(halfFill, 0, 1, {0, 16, 26});
    hits(halfFill, 1, 1, {8, 24, 29, 31});
    hits(halfFill, 5, 0.8, {27, 28});
    hatH(halfFill);
    // arrTable names these clips by their position here: {0, 0, 0, 5} is three rounds of "half"
    // and one of "half fill". A new clip goes at the end, or the numbers in the table must change
    // with it.
    t->slots = {clip("half", 2, half), clip("half b", 2, halfB), clip("fill", 1, fill),
                clip("hats", 1, hats), clip("kick", 1, kick), clip("half fill", 2, halfFill)};
    ts.push_back(t);
  }
  // 1: perc
  {
    auto t = channel("perc", "di-8", 0.788);
    t->fxSpecs = {fx("xf-1", obj({{"rate", 0.4}, {"depth", 0.5}, {"feedback", 0.4}, {"mix", 0.35}, {"delay", 0.35}})),
                  fx("xe-1", obj({{"mix", 0.35}}))};
    std::vector<Note> rim, toms, shaker;
    hits(rim, 6, 0.6, {3, 19, 22});
    hits(toms, 5, 0.7, {14, 30});
    hits(toms, 7, 0.4, {27});
    hits(toms, 6, 0.5, {3, 19});
    // One hit on each sixteenth of the bar, with the even steps louder than the odd ones.
    for (int s = 0; s < 16; s++) shaker.push_back(note(s / 4.0, 0.25, 3, s % 2 == 0 ? 0.26 : 0.16));
    t->slots = {clip("rim", 2, rim), clip("toms", 2, toms), clip("shaker", 1, shaker)};
    ts.push_back(t);
  }
  // 2: sub
  ClipP subA, subB;
  {
    auto t = channel("sub", "du-2", 0.879);
    t->preset = obj({{"wave", 0.0}, {"filt", 0.3}, {"rel", 0.25}, {"echo", 0.0}, {"voices", 1.0}, {"glide", true},
                     {"glideMs", 60.0}});
    t->fxSpecs = {fx("xq-1", obj({{"nodes", nodes({{28, 0, 0.7, "ramp up"}, {55, 2, 1, "bell"}, {180, 0, 0.7, "ramp down"}})}})),
                  fx("xg-1", obj({{"fat", 0.45}, {"color", 0.3}})),
                  fx("xc-1", obj({{"threshold", -30.0}, {"ratio", 6.0}, {"attack", 0.3}, {"release", 0.5}, {"lows", true},
                                  {"sc", "drums"}}))};
    // Both bass clips are held in variables declared outside this block, because the orbit channel
    // below derives its own clips from them.
    subA = clip("sub a", 4,
                listed(1, {{0, 2.5, 29}, {3, 0.75, 32}, {4, 1.5, 29}, {6, 1.5, 27}, {8, 2.5, 29}, {11, 0.5, 36},
                           {12, 1.5, 34}, {14, 1, 32}, {15, 0.75, 31}}));
    subB = clip("sub b", 4,
                listed(1, {{0, 1.5, 29}, {1.5, 0.5, 29}, {2, 1.5, 32}, {4, 1.5, 29}, {5.5, 0.5, 27}, {6, 1.5, 27},
                           {8, 1.5, 29}, {9.5, 0.5, 29}, {10, 1, 36}, {11, 0.75, 34}, {12, 2, 32}, {14, 1.5, 31}}));
    t->slots = {subA, subB, clip("tease", 2, listed(0.7, {{0, 3.5, 29}, {4, 2, 29}}))};
    ts.push_back(t);
  }
  // 3: orbit
  {
    auto t = channel("orbit", "xl-3", 0.818);
    t->instParams = obj({{"size", 0.5}, {"shape", 0.25}, {"drift", 0.5}, {"rel", 0.4}});
    t->fxSpecs = {fx("xq-1", obj({{"nodes", nodes({{70, 0, 0.7, "ramp up"}, {140, 2, 0.9, "bell"}, {320, -3, 1.2, "bell"},
                                                     {2600, -4, 1, "bell"}, {4200, 0, 0.7, "ramp down"}})}})),
                  fx("xc-1", obj({{"threshold", -28.0}, {"ratio", 4.0}, {"attack", 0.3}, {"release", 0.5}, {"lows", true},
                                  {"sc", "drums"}}))};
    // The order differs from the sub channel's: "bass b" is row 2 here while "sub b" is row 1
    // there. The table pairs them by these numbers over bars 72 to 96.
    t->slots = {clip("bass a", 4, octaveUp(*subA)), clip("long", 2, listed(0.7, {{0, 3.5, 41}, {4, 3, 39}})),
                clip("bass b", 4, octaveUp(*subB))};
    ts.push_back(t);
  }
  // 4: flock
  {
    auto t = channel("flock", "xb-24", 0.788);
    t->instParams = obj({{"p", nums({0.2, 0.4, 0.6, 0.25})}, {"kind", 3.0}});
    t->fxSpecs = {fx("xq-1", obj({{"nodes", nodes({{90, 0, 0.7, "ramp up"}, {3000, -3, 1, "bell"}, {5000, 0, 0.7, "ramp down"}})}})),
                  fx("xv-40", obj({{"bands", 0.4}, {"formant", 0.5}, {"unvoiced", 0.3}, {"mix", 0.5},
                                   {"state", R"({"Lo":80,"Hi":8000,"Atk":3,"Rel":40,"Wave":3})"}})),
                  fx("xf-1", obj({{"rate", 0.2}, {"depth", 0.4}, {"feedback", 0.3}, {"mix", 0.2}, {"delay", 0.3}}))};
    std::vector<Note> talk;
    const double pitches[8] = {41, 44, 41, 39, 41, 48, 46, 43};
    // One note on every second quarter, from 1 to 15. The last one ends at 15.75, inside the
    // clip's 16 quarters.
    for (int i = 0; i < 8; i++) talk.push_back(note(1 + 2 * i, 0.75, pitches[i], 1));
    t->slots = {clip("growl", 2, listed(1, {{2.5, 1.25, 41}, {6.5, 1, 39}, {7.5, 0.5, 41}})), clip("talk", 4, talk)};
    ts.push_back(t);
  }
  // 5: stabs
  {
    auto t = channel("stabs", "xh-16", 0.773);
    t->preset = obj({{"code", "1080106040b048210070006058409090"}, {"per", 0.06}});
    // The macro's targets name devices by position, with the instrument at 0: "dev" 1 is xe-1 with
    // its "mix", "dev" 2 is xv-1 with its "size". An effect inserted before them shifts the
    // positions, and the text must be changed to suit.
    t->master->Set("macro 1", 0.3);
    t->master->Set("macros",
                   R"([[{"dev":1,"k":"mix","lo":0.15,"hi":0.55},{"dev":2,"k":"size","lo":0.4,"hi":0.85}]])");
    t->fxSpecs = {fx("xe-1", obj({{"mix", 0.35}, {"feedback", 0.5}})),
                  fx("xv-1", obj({{"mix", 0.3}, {"size", 0.6}, {"decay", 0.55}}))};
    std::vector<Note> fm, dbeb;
    chordHits(fm, Fm7, {6, 22, 27});
    // The rhythm of "fm" with the chord changing at the bar: step 6 lies in the first bar, steps
    // 22 and 27 in the second.
    chordHits(dbeb, Dbmaj7, {6});
    chordHits(dbeb, Eb7, {22, 27});
    t->slots = {clip("fm", 2, fm), clip("db eb", 2, dbeb)};
    ts.push_back(t);
  }
  // 6: lead
  {
    auto t = channel("lead", "xh-16", 0.773);
    t->preset = obj({{"per", 0.06}});
    t->fxSpecs = {fx("xt-53", obj({{"smooth", 0.3}})),
                  fx("xp-24", obj({{"shift", 0.75}, {"mix", 0.2}, {"feedback", 0.3}, {"delayMs", 321.4}})),
                  fx("xt-4", obj({{"feedback", 0.4}, {"tone", 0.4}, {"width", 0.9}, {"mix", 0.4}})),
                  fx("xv-1", obj({{"mix", 0.35}, {"size", 0.7}, {"decay", 0.6}}))};
    t->slots = {clip("hook", 4,
                     listed(1, {{0, 0.75, 72}, {1, 0.5, 75}, {2, 1.5, 77}, {4, 0.75, 75}, {5, 0.5, 72}, {6, 1.5, 70},
                                {8, 0.75, 72}, {9, 0.5, 75}, {10, 1, 79}, {11, 1, 77}, {12, 2, 75}, {14.5, 1, 72}}))};
    ts.push_back(t);
  }
  // 7: aurora
  {
    auto t = channel("aurora", "xo-3", 0.788);
    t->instParams = obj({{"p", nums({0.5, 0.5, 0.7, 0.7})}});
    t->fxSpecs = {fx("xv-1", obj({{"mix", 0.4}, {"size", 0.8}, {"decay", 0.75}})),
                  fx("xn-1", obj({{"dust", 0.3}, {"grit", 0.35}}))};
    std::vector<Note> fmdb, ebcm;
    // Two chords of 8 quarters each, placed end to end, fill the four bars of 16 quarters.
    held(fmdb, {53, 60, 63, 67}, 0, 8, 0.6);
    held(fmdb, {49, 56, 60, 65}, 8, 8, 0.6);
    held(ebcm, {51, 58, 63, 67}, 0, 8, 0.6);
    held(ebcm, Cm, 8, 8, 0.6);
    t->slots = {clip("fm db", 4, fmdb), clip("eb cm", 4, ebcm)};
    ts.push_back(t);
  }
  // 8: pad
  {
    auto t = channel("pad", "ro-6", 0.727);
    t->preset = obj({{"spread", 0.5}, {"swell", 0.6}, {"air", 0.5}, {"drift", 0.45}});
    // The order of this chain matters to its last effect: the target "dev" 2 counts the instrument
    // as 0 and so means xv-4, the device here that has a "cut" setting.
    t->fxSpecs = {fx("xf-1", obj({{"rate", 0.3}, {"depth", 0.8}, {"feedback", 0.5}, {"mix", 0.45}, {"delay", 0.5}})),
                  fx("xv-4", obj({{"cut", 0.5}, {"res", 0.35}, {"drive", 0.15}, {"env", 0.5}, {"state", R"({"Mode":1,"Steps":[]})"}})),
                  fx("xv-1", obj({{"mix", 0.45}, {"size", 0.7}, {"decay", 0.7}})),
                  fx("xl-6", obj({{"rate", 19.0 / 26}, {"depth", 0.8}, {"phase", 0.75}, {"smooth", 0.0},
                                  {"state", R"({"Shape":0,"Sync":true,"Retrig":0})"},
                                  {"targets", R"([{"dev":2,"k":"cut","amt":0.3}])"}}))};
    std::vector<Note> f, eb;
    held(f, {65, 72, 75}, 0, 16, 0.55);
    held(eb, {63, 70, 75}, 0, 16, 0.55);
    t->slots = {clip("high f", 4, f), clip("high eb", 4, eb)};
    ts.push_back(t);
  }
  // 9: arp
  {
    auto t = channel("arp", "du-2", 0.727);
    t->preset = obj({{"wave", 0.35}, {"filt", 0.42}, {"rel", 0.15}, {"echo", 0.2}});
    t->fxSpecs = {fx("xk-1", obj({{"scale", "minor"}, {"root", 5.0}, {"mode", 0.0}})),
                  fx("xa-1", obj({{"rate", 0.6}, {"gate", 0.4}, {"octaves", 0.33}, {"swing", 0.2}, {"mode", 2.0}})),
                  fx("xe-1", obj({{"mix", 0.3}})),
                  // The envelope moves the synth's cutoff. The bass synth names it "cut": "filt"
                  // is only the preset's name for its starting value and no key a modulator can
                  // reach, so a target of "filt" would move nothing. 0.33 on the cutoff is the
                  // sweep 0.45 is on the preset's scale (the cutoff moves 0.743 per unit of it).
                  fx("xa-4", obj({{"attack", 0.88}, {"decay", 0.81}, {"sustain", 0.35}, {"release", 0.5},
                                  {"state", R"({"Mode":0})"}, {"targets", R"([{"dev":0,"k":"cut","amt":0.33}])"}}))};
    std::vector<Note> ch;
    held(ch, Fm7, 0, 8, 0.8);
    held(ch, Dbmaj7, 8, 8, 0.8);
    t->slots = {clip("chords", 4, ch)};
    ts.push_back(t);
  }
  // 10: keys
  {
    auto t = channel("keys", "xm-128", 0.727);
    t->fxSpecs = {fx("xq-1", obj({{"nodes", nodes({{160, 0, 0.7, "ramp up"}, {2400, -2, 1, "bell"}, {9000, 0, 0.7, "ramp down"}})}})),
                  fx("xe-1", obj({{"mix", 0.2}})),
                  fx("xv-1", obj({{"mix", 0.3}, {"size", 0.6}, {"decay", 0.55}}))};
    // Each call gives two bars of four chords, 16 notes. The offset of 32 steps puts the second
    // call in bars three and four, so appending it keeps the clip's 32 notes in time order.
    auto a = stabs({56, 60, 63, 65}, 0), a2 = stabs({53, 56, 60, 61}, 32);
    a.insert(a.end(), a2.begin(), a2.end());
    auto b = stabs({55, 58, 61, 63}, 0), b2 = stabs({55, 60, 63, 67}, 32);
    b.insert(b.end(), b2.begin(), b2.end());
    t->slots = {clip("keys a", 4, a), clip("keys b", 4, b)};
    ts.push_back(t);
  }
  // 11: vox
  {
    auto t = channel("vox", "xs-12", 0.773);
    t->fxSpecs = {fx("xk-7", obj({{"key", 5.0 / 11}, {"speed", 0.0}, {"human", 0.0}, {"state", R"({"Edo":0,"Scale":1})"}})),
                  fx("xs-6", obj({{"thresh", 0.45}, {"range", 0.3}})),
                  fx("xc-60", obj({{"warm", 0.45}, {"age", 0.35}})),
                  fx("xt-4", obj({{"feedback", 0.45}, {"tone", 0.35}, {"width", 0.9}, {"mix", 0.4}})),
                  fx("xv-1", obj({{"mix", 0.35}, {"size", 0.6}, {"decay", 0.6}}))};
    t->slots = {clip("chops", 1, listed(1, {{0, 0.25, 7}, {0.75, 0.25, 11}, {1.5, 0.25, 7}, {2.5, 0.25, 11}, {3.5, 0.25, 7}})),
                clip("hits", 1, listed(1, {{0, 0.25, 1}, {1.5, 0.25, 5}, {2.5, 0.25, 9}})),
                clip("sweep", 1, listed(1, {{0, 0.25, 7}, {3, 0.25, 6}}))};
    ts.push_back(t);
  }
  // 12: riser, the one audio channel; the channel builder renders its clip's sound
  {
    auto t = channel("riser", "audio", 0.758);
    t->fxSpecs = {fx("xf-1", obj({{"rate", 0.55}, {"depth", 0.9}, {"feedback", 0.8}, {"mix", 0.6}, {"delay", 0.4}})),
                  fx("xv-1", obj({{"mix", 0.35}, {"size", 0.6}, {"decay", 0.6}}))};
    // The length is a fixed 8 quarters, not taken from the signature. That is two bars of four
    // quarters, the size of the spans 22 to 24 and 70 to 72 that the table gives this channel.
    auto c = std::make_shared<Clip>();
    c->name = "riser";
    c->q = 8;
    c->isAudio = true;
    c->riser = true;
    t->slots = {c};
    ts.push_back(t);
  }
  return ts;
}

namespace {

// A row works in one of two ways. With bars listed in at, each gets the first slot of pat and the
// span is ignored; otherwise the slots of pat repeat in turn from bar from up to, but not
// including, bar to.
struct arrRow {
  const char* ch;
  std::vector<int> pat, at;
  int from = 0, to = 0;
};

// The rows of any one channel stand in bar order, and demoSong appends them as they come, so its
// blocks end up sorted by bar. A new row belongs at its place in time among that channel's rows.
// The table is built on the first call and kept, so the reference stays valid.
const std::vector<arrRow>& arrTable() {
  static const std::vector<arrRow> rows = {
      {"aurora", {0, 1}, {}, 0, 24},       {"vox", {1}, {3, 7, 11, 15}},      {"drums", {3}, {}, 8, 16},
      {"perc", {0}, {}, 8, 16},            {"stabs", {0}, {}, 12, 24},        {"drums", {4}, {}, 16, 23},
      {"drums", {2}, {}, 23, 24},          {"perc", {2}, {}, 16, 24},         {"orbit", {1}, {}, 20, 24},
      {"riser", {0}, {}, 22, 24},          {"vox", {0}, {16, 18, 20, 22}},    {"drums", {0, 0, 0, 5}, {}, 24, 40},
      {"drums", {1, 1, 1, 5}, {}, 40, 56}, {"perc", {0}, {}, 24, 40},         {"perc", {0, 1}, {}, 40, 56},
      {"sub", {0}, {}, 24, 56},            {"orbit", {0}, {}, 24, 56},        {"flock", {0}, {}, 40, 56},
      {"keys", {0, 1}, {}, 40, 56},        {"stabs", {0, 1}, {}, 32, 40},     {"stabs", {0, 1}, {}, 48, 56},
      {"vox", {1}, {31, 39, 47, 55}},      {"aurora", {0, 1}, {}, 40, 56},    {"aurora", {0, 1}, {}, 56, 72},
      {"keys", {0, 1}, {}, 56, 72},        {"pad", {0, 1}, {}, 56, 72},       {"arp", {0}, {}, 56, 72},
      {"lead", {0}, {}, 60, 72},           {"vox", {0}, {56, 58, 60, 62}},    {"vox", {2}, {64, 66, 68}},
      {"perc", {2}, {}, 64, 72},           {"drums", {3}, {}, 64, 71},        {"drums", {2}, {}, 71, 72},
      {"riser", {0}, {}, 70, 72},          {"sub", {2}, {}, 68, 72},          {"orbit", {1}, {}, 68, 72},
      {"drums", {1, 1, 1, 5}, {}, 72, 96}, {"perc", {0, 1}, {}, 72, 96},      {"sub", {1}, {}, 72, 96},
      {"orbit", {2}, {}, 72, 96},          {"flock", {1}, {}, 72, 96},        {"stabs", {0, 1}, {}, 72, 96},
      {"lead", {0}, {}, 80, 96},           {"aurora", {0, 1}, {}, 72, 96},    {"pad", {0, 1}, {}, 88, 96},
      {"keys", {0, 1}, {}, 88, 96},        {"arp", {0}, {}, 88, 96},          {"vox", {1}, {79, 87, 95}},
      {"drums", {3}, {}, 96, 100},         {"perc", {0}, {}, 96, 102},        {"aurora", {0, 1}, {}, 96, 104},
      {"stabs", {0}, {}, 96, 100},         {"vox", {2}, {100}},               {"sub", {2}, {}, 96, 98},
  };
  return rows;
}

// Makes a new object each time. Blocks are held by shared pointer and slotMove renumbers them in
// place, so an object listed twice would change in both places at once.
PlacementP block(int bar, int slot) {
  auto p = std::make_shared<Placement>();
  p->bar = bar;
  p->slot = slot;
  return p;
}

}  // namespace

// The channels must already be in tracks, with a list in places for each. Blocks are added to what
// is there, so a second run over the same lists doubles them.
void demoSong() {
  for (const arrRow& r : arrTable()) {
    size_t ti = 0;
    while (ti < tracks.size() && tracks[ti]->name != r.ch) ti++;
    // The test for an empty pattern also protects the read of pat[0] and the remainder by
    // pat.size() below.
    if (ti == tracks.size() || ti >= places.size() || r.pat.empty()) continue;
    Track& t = *tracks[ti];
    if (!r.at.empty()) {
      for (int b : r.at) places[ti].push_back(block(b, r.pat[0]));
      continue;
    }
    // k counts blocks while bar counts bars. For {0, 0, 0, 5} from 24 to 40 with two-bar clips,
    // slot 0 lands on 24, 26 and 28 and slot 5 on 30, then the same again from 32.
    for (int bar = r.from, k = 0; bar < r.to; k++) {
      int slot = r.pat[size_t(k) % r.pat.size()];
      places[ti].push_back(block(bar, slot));
      // A missing clip counts as one bar, and the step is at least one, since a length of zero
      // would keep the loop on the same bar for good. Only the start is compared with the end of
      // the span, so a last clip longer than the room left runs past it.
      int len = size_t(slot) < t.slots.size() && t.slots[size_t(slot)] ? clipBars(*t.slots[size_t(slot)]) : 1;
      bar += std::max(1, len);
    }
  }
}

// Ramps from low to high with an instant fall between them: (0, 24, 12, 0.3, 0.9) gives 0.3 at 0,
// 0.9 at 12, 0.3 at 12 and 0.9 at 24. The two points at 12 make the fall, so their order must be
// kept. A start at or after the end gives no points.
std::vector<AutoPt> sawPts(double start, double end, double period, double low, double high) {
  std::vector<AutoPt> out;
  // A period of zero or less would never bring t to the end. Written as a negation, the test turns
  // away a NaN as well.
  if (!(period > 0)) return out;
  for (double t = start; t < end; t += period) {
    out.push_back({t, low, false});
    // The last ramp is cut at the end but still reaches high: from 0 to 10 with period 4, the
    // third ramp climbs from 8 to 10.
    out.push_back({std::min(end, t + period), high, false});
  }
  return out;
}

// Point times are bars of the arrangement. A row names its channel, device code and key as text
// only, and nothing is checked until installAuto looks them up.
std::vector<autoRow> demoAuto() {
  auto pts = [](std::initializer_list<std::pair<double, double>> l) {
    std::vector<AutoPt> v;
    for (auto& [t, x] : l) v.push_back({t, x, false});
    return v;
  };
  // Appends without sorting, so the second list must not begin before the first one ends.
  auto join = [](std::vector<AutoPt> a, const std::vector<AutoPt>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<autoRow> rows;
  rows.push_back({"song", "song", "tempo", pts({{0, 0.5714}, {100, 0.5714}, {104, 0.3}})});
  {
    auto v = pts({{0, 0.16}});
    // Twelve short swells, one in the last bar of each group of eight: from bar 7 the mix rises to
    // 0.6 at 7.5 and is back at 8. The resting 0.16 equals the mix the drums' xv-1 starts with.
    for (int b = 7; b <= 95; b += 8) v = join(v, pts({{b, 0.16}, {b + 0.5, 0.6}, {b + 1, 0.16}}));
    rows.push_back({"drums", "xv-1", "mix", v});
  }
  {
    std::vector<AutoPt> v;
    // Thirteen rises and falls of eight bars each. The last turns at 100, and the closing point at
    // 104 brings it down again.
    for (int b = 0; b <= 96; b += 8) v = join(v, pts({{b, 0.25}, {b + 4, 0.55}}));
    rows.push_back({"drums", "xv-1", "size", join(v, pts({{104, 0.25}}))});
  }
  // The first saw ends high at 56 and the second starts low there, so the join looks like one more
  // fall; from then on the ramps take four bars in place of eight.
  rows.push_back({"sub", "xg-1", "fat", join(sawPts(0, 56, 8, 0.3, 0.62), sawPts(56, 104, 4, 0.3, 0.7))});
  {
    std::vector<AutoPt> v;
    for (int b = 0; b <= 52; b += 4) v = join(v, pts({{b, 0.1}, {b + 2, 0.65}}));
    v = join(v, pts({{56, 0.1}}));
    // From bar 56 the movement is twice as fast, with a peak every two bars, and goes higher. It
    // starts from the same 0.1 that closes the slower part, so the value does not jump.
    for (int b = 56; b <= 102; b += 2) v = join(v, pts({{b, 0.1}, {b + 1, 0.75}}));
    rows.push_back({"orbit", "xl-3", "shape", join(v, pts({{104, 0.1}}))});
  }
  rows.push_back({"stabs", "xe-1", "feedback", join(sawPts(0, 24, 12, 0.3, 0.9), sawPts(24, 104, 8, 0.4, 0.9))});
  {
    std::vector<AutoPt> v;
    // The last round starts at 96 and reaches 1 only at 104, so the closing point on that same bar
    // is a sudden drop to 0 and not a slope like the earlier ones.
    for (int b = 0; b <= 96; b += 16) v = join(v, pts({{b, 0}, {b + 8, 1}}));
    rows.push_back({"stabs", "master", "macro 1", join(v, pts({{104, 0}}))});
  }
  {
    std::vector<AutoPt> v;
    for (int b = 0; b <= 96; b += 8) v = join(v, pts({{b, 0.2}, {b + 4, 0.85}}));
    rows.push_back({"aurora", "xo-3", "p.1", join(v, pts({{104, 0.2}}))});
  }
  // Two points of equal value, such as 0.35 at 24 and 56, mark a level stretch; without the
  // second, the climb to 0.85 would begin at 24.
  rows.push_back({"aurora", "xv-1", "mix",
                  pts({{0, 0.1}, {16, 0.7}, {24, 0.35}, {56, 0.35}, {64, 0.85}, {72, 0.35}, {96, 0.35}, {104, 0.9}})});
  rows.push_back({"aurora", "xn-1", "dust", pts({{0, 0.85}, {16, 0.2}, {96, 0.2}, {104, 0.9}})});
  // 0.727 is the pad's own channel volume. The drop from 87 to 88 falls in the gap between its
  // blocks, which end at 72 and resume at 88, so it is not heard and the second entry fades in
  // like the first.
  rows.push_back({"pad", "master", "volume", pts({{56, 0.3}, {64, 0.727}, {87, 0.727}, {88, 0.3}, {92, 0.727}})});
  // The same plan for the riser: the volume climbs under its blocks at 22 and 70, and the reset
  // from 69 to 70 happens while it has no block.
  rows.push_back({"riser", "master", "volume", pts({{22, 0.4}, {24, 0.758}, {69, 0.758}, {70, 0.4}, {72, 0.758}})});
  rows.push_back({"vox", "xc-60", "age", pts({{0, 0.9}, {24, 0.3}, {96, 0.3}, {104, 0.95}})});
  return rows;
}

// Runs after the channels' devices are built, as device positions are looked up in devsOf. A row
// whose channel, device or key is not found is left out whole and the others still go in. Lanes
// are appended, so a second run adds a second set.
void installAuto(const std::vector<autoRow>& rows) {
  for (const autoRow& r : rows) {
    // Taken before the search by channel name, so a channel that is itself called "song" gets no
    // lane from here. The position is -1 because the lane belongs to no device.
    if (r.name == "song") {
      if (!songTrack) continue;
      Lane l;
      l.d = -1;
      l.k = r.k;
      l.pts = r.pts;
      l.w = 112;
    l.fold = true;
      songTrack->lanes.push_back(std::move(l));
      continue;
    }
    auto it = std::find_if(tracks.begin(), tracks.end(), [&](const TrackP& t) { return t && t->name == r.name; });
    if (it == tracks.end()) continue;
    Track& t = **it;
    const auto& devs = devsOf(t);
    int d = -1;
    // Empty positions are passed over but still counted, so d remains the index in the device
    // list. The first device with the code wins. Rows for "master" go through the same search and
    // need a device of that code in the list.
    for (size_t i = 0; i < devs.size(); i++)
      if (devs[i] && devs[i]->code == r.code) {
        d = int(i);
        break;
      }
    if (d < 0) continue;
    const auto& keys = devices::autoKeys(*devs[size_t(d)]);
    // The device decides which keys can be automated; a lane for any other key would have nothing
    // to move.
    if (std::find(keys.begin(), keys.end(), r.k) == keys.end()) continue;
    Lane l;
    l.d = d;
    l.k = r.k;
    l.pts = r.pts;
    l.w = 112;
    l.fold = true;
    t.lanes.push_back(std::move(l));
  }
}

}  // namespace song
