// The slicing sampler's processor against its sample-by-sample model (every play mode with every
// loop mode, stretch and warp, ratchet, crush, the three filters, velocity amounts, choke and
// overlap, expression, per-pad outputs, the bass-mono finish, the grab ring, messages due inside a
// quantum), its edge cases by count (ratchet spacing, slice bounds, tape stop, grab lengths, the
// voice pool) and an allocation counter around the render.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "../../alloc_count.h"
#include "../time/model.h"
#include "base/json.h"
#include "builtin/samplers/slicer.h"

namespace {

using namespace samplers;

// Renders a processor quantum by quantum into plain arrays.
struct Rig {
  // Shared ownership lets the tests look straight into the processor's voices, ring and counters
  // between renders.
  std::shared_ptr<xsProc> p;
  // Thirteen stereo ports of 128 samples per channel: port i writes left into bufs[2 * i] and
  // right into bufs[2 * i + 1]. Port 0 is the mix, and port i + 1 is pad i's own output.
  std::vector<std::vector<float>> bufs = std::vector<std::vector<float>>(26, std::vector<float>(128));
  std::vector<float> inb = std::vector<float>(128);
  std::vector<wa::Port> outs = std::vector<wa::Port>(13);
  wa::Port in;
  int64_t q = 0;
  // The ports keep raw pointers into bufs and inb, so these vectors must not be resized after
  // construction, and a copied Rig would still render into the arrays of the one it was copied
  // from. The input stays at zero throughout.
  explicit Rig(double sr) : p(std::make_shared<xsProc>(sr)) {
    for (int i = 0; i < 13; i++) outs[size_t(i)] = {{bufs[size_t(2 * i)].data(), bufs[size_t(2 * i + 1)].data()}, 2};
    in = {{inb.data(), nullptr}, 1};
  }
  // The start time of the quantum that the next step renders, in seconds. It is worked out from
  // the count each time, so no rounding error builds up.
  double now() const { return double(q) * 128 / p->sr; }
  // Takes the message by value: whatever the processor hands back inside it is dropped on return.
  // A test that wants to see that has to call p->send itself.
  void send(xsMsg m) { p->send(now(), m); }
  // A message sent before a step is stamped with the start of that step's quantum, because q moves
  // on only after the render.
  void step() {
    p->Process(std::span<const wa::Port>(&in, 1), outs, now());
    q++;
  }
};

// The same sound on each run: two sines plus noise from a 32-bit generator whose unsigned overflow
// is part of its working. The top 24 bits give noise within 0.15 of zero, so the sum never passes
// 0.5 + 0.2 + 0.15 = 0.85.
std::vector<float> testSound(size_t n, double sr) {
  std::vector<float> x(n);
  uint32_t s = 12345;
  for (size_t i = 0; i < n; i++) {
    s = s * 1664525u + 1013904223u;
    double nz = (double(s >> 8) / double(1 << 24) - 0.5) * 0.3;
    x[i] = float(0.5 * std::sin(2 * M_PI * 220 * double(i) / sr) + 0.2 * std::sin(2 * M_PI * 1370 * double(i) / sr) + nz);
  }
  return x;
}

xsMsg bufMsg(std::vector<float> x) {
  xsMsg m;
  m.t = xsKind::buf;
  m.buf = std::make_shared<const std::vector<float>>(std::move(x));
  return m;
}

// A message and the quantum before which runCase sends it. This is apart from the message's own
// at, which is a time in seconds; an at of 0 is already due when it is sent.
struct timedMsg {
  int q;
  xsMsg m;
};

xsMsg on(int64_t id, int pad, double v, double at = 0, double semi = 0) {
  xsMsg m;
  m.t = xsKind::on;
  m.id = id, m.pad = pad, m.v = v, m.at = at, m.semi = semi;
  return m;
}
xsMsg off(int64_t id, double at = 0) {
  xsMsg m;
  m.t = xsKind::off;
  m.id = id, m.at = at;
  return m;
}
// The kind is a plain number that goes to the model as it stands, so both sides must number the
// expressions alike.
xsMsg expr(int64_t id, int kind, double v) {
  xsMsg m;
  m.t = xsKind::expr;
  m.id = id, m.kind = kind, m.v = v;
  return m;
}

// Writes a pad for the model. With 17 digits each double reads back exactly, so both sides start
// from the same numbers. A pad field missing here would never reach the model, and values must be
// finite, since a stream prints inf or nan, which is not JSON.
std::string padJSON(const xsPad& p) {
  std::ostringstream o;
  o.precision(17);
  o << "{\"start\":" << p.start << ",\"end\":" << p.end << ",\"oneshot\":" << (p.oneshot ? "true" : "false")
    << ",\"overlap\":" << (p.overlap ? "true" : "false") << ",\"choke\":" << p.choke << ",\"A\":" << p.A << ",\"H\":" << p.H
    << ",\"R\":" << p.R << ",\"semi\":" << p.semi << ",\"cents\":" << p.cents << ",\"stretch\":" << (p.stretch ? "true" : "false")
    << ",\"ftype\":" << p.ftype << ",\"cut\":" << p.cut << ",\"res\":" << p.res << ",\"fAmt\":" << p.fAmt << ",\"fDec\":" << p.fDec
    << ",\"loop\":" << p.loop << ",\"xfade\":" << p.xfade << ",\"gain\":" << p.gain << ",\"pan\":" << p.pan << ",\"vLvl\":" << p.vLvl
    << ",\"vCut\":" << p.vCut << ",\"vStart\":" << p.vStart << ",\"play\":" << p.play << ",\"ratchet\":" << p.ratchet
    << ",\"crush\":" << p.crush << ",\"tuned\":" << (p.tuned ? "true" : "false") << "}";
  return o.str();
}

// Names the kinds that a case may list among its messages. The sound, the pads and the output mask
// are sent by runCase itself and reach the model through their own keys.
const char* kindName(xsKind k) {
  switch (k) {
    case xsKind::on: return "on";
    case xsKind::off: return "off";
    case xsKind::expr: return "expr";
    case xsKind::panic: return "panic";
    case xsKind::grab: return "grab";
    default: return "other";
  }
}

// One render to compare. Bit i of sep gives pad i its own output, and a negative grab means none
// is asked for, while 0 would be a grab of no samples. The default 60 quanta are 0.16 s at 48 kHz.
struct engineCase {
  std::string name;
  double sr = 48000;
  int quanta = 60;
  std::function<void(xsPads&)> pads;
  std::vector<timedMsg> msgs;
  xsWarp warp{};
  double bpm = 120;
  uint32_t sep = 0;
  double grab = -1;
};

// Pads cut evenly over the test sound: pad i from i/12 to (i+1)/12.
xsPads even() {
  xsPads ps{};
  for (int i = 0; i < 12; i++) ps[size_t(i)].start = i / 12.0, ps[size_t(i)].end = (i + 1) / 12.0;
  return ps;
}

// Renders the case, writes its input and output to a JSON file and has the Python model judge
// them. The sound goes in before the pads, and both before any note.
void runCase(const engineCase& c) {
  SCOPED_TRACE(c.name);
  Rig r(c.sr);
  // At 48 kHz this is 36000 samples, so an even pad holds 3000 of them, about 23 quanta at plain
  // speed.
  auto snd = testSound(size_t(c.sr * 0.75), c.sr);
  r.send(bufMsg(snd));
  xsPads ps = even();
  if (c.pads) c.pads(ps);
  xsMsg pm;
  pm.t = xsKind::pads;
  pm.pads = ps, pm.warp = c.warp, pm.bpm = c.bpm;
  r.send(pm);
  if (c.sep) {
    xsMsg s;
    s.t = xsKind::sep;
    s.sep = c.sep;
    r.send(s);
  }
  // The ports to compare, the mix first and then the separate ones by rising pad. A mask with bits
  // 3 and 9 gives ports 0, 4 and 10, hence six rows.
  std::vector<int> chans = {0};
  for (int i = 0; i < 12; i++)
    if ((c.sep >> i) & 1u) chans.push_back(i + 1);
  std::vector<std::vector<double>> rows(2 * chans.size());
  for (int qn = 0; qn < c.quanta; qn++) {
    // Messages for the same quantum go out in list order, which the model has to follow too.
    for (auto& tm : c.msgs)
      if (tm.q == qn) r.send(tm.m);
    r.step();
    for (size_t i = 0; i < chans.size(); i++)
      for (int ch = 0; ch < 2; ch++)
        rows[2 * i + size_t(ch)].insert(rows[2 * i + size_t(ch)].end(), r.bufs[size_t(2 * chans[i] + ch)].begin(),
                                        r.bufs[size_t(2 * chans[i] + ch)].end());
  }
  // The channels follow one another whole, not interleaved: all of port 0 left, then port 0 right,
  // then the next port. Grabbed samples come after the last row.
  std::vector<double> all;
  for (auto& row : rows) all.insert(all.end(), row.begin(), row.end());
  if (c.grab >= 0) {
    xsMsg g;
    g.t = xsKind::grab;
    g.sec = c.grab;
    r.send(g);
    // The answer is at most the ring and otherwise the whole samples asked for: 0.1 s at 48 kHz
    // gives 4800. Only these first k samples of grabBuf belong to it.
    int64_t k = int64_t(std::min(double(r.p->ring.size()), std::floor(c.grab * c.sr)));
    all.insert(all.end(), r.p->grabBuf.begin(), r.p->grabBuf.begin() + k);
  }
  std::ostringstream j;
  j.precision(17);
  // The name goes in unescaped, so a case name must hold no quote or backslash.
  j << "{\"name\":\"" << c.name << "\",\"sr\":" << c.sr << ",\"quanta\":" << c.quanta << ",\"bpm\":" << c.bpm << ",\"sep\":" << c.sep
    << ",\"warp\":{\"on\":" << (c.warp.on ? "true" : "false") << ",\"ratio\":" << c.warp.ratio << ",\"semi\":" << c.warp.semi << "}"
    << ",\"buf\":\"" << qvtest::writeF64(snd) << "\",\"out\":\"" << qvtest::writeF64(all) << "\"";
  if (c.grab >= 0) j << ",\"grab\":" << c.grab;
  j << ",\"pads\":[";
  for (int i = 0; i < 12; i++) j << (i ? "," : "") << padJSON(ps[size_t(i)]);
  j << "],\"msgs\":[";
  for (size_t i = 0; i < c.msgs.size(); i++) {
    const xsMsg& m = c.msgs[i].m;
    j << (i ? "," : "") << "{\"q\":" << c.msgs[i].q << ",\"t\":\"" << kindName(m.t) << "\",\"at\":" << m.at << ",\"id\":" << m.id
      << ",\"pad\":" << m.pad << ",\"v\":" << m.v << ",\"semi\":" << m.semi << ",\"kind\":" << m.kind << ",\"sec\":" << m.sec << "}";
  }
  j << "]}";
  std::string path = qvtest::tmpFile("case");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the model opens it.
  std::ofstream(path) << j.str();
  EXPECT_TRUE(qvtest::runModel("slicer_engine.py", {path}));
}

TEST(SlicerEngine, RendersMatchTheModel) {
  QV_NEED_MODELS();
  std::vector<engineCase> cases;
  // Every play mode by every loop mode, gated and held past the slice so loops show.
  for (int play = 0; play <= 4; play++)
    for (int loop = 0; loop <= 2; loop++) {
      engineCase c;
      c.name = "play " + std::to_string(play) + " loop " + std::to_string(loop);
      c.quanta = 90;
      c.pads = [play, loop](xsPads& ps) {
        // Looping pads are gated so that the release ends them; without a loop the pad is a
        // one-shot. The ratchet is set for every mode but matters to play 3.
        ps[1].play = play, ps[1].loop = loop, ps[1].oneshot = loop > 0 ? false : true, ps[1].ratchet = 4;
        // 0.02 of 36000 samples is 720. The note is held for 70 quanta, or 8960 samples, so at
        // plain speed a loop goes round about twelve times, and 20 quanta remain for the release.
        ps[1].end = ps[1].start + 0.02;
      };
      c.msgs = {{0, on(1, 1, 0.8)}, {70, off(1)}};
      cases.push_back(c);
    }
  // Adds a case that changes pad 2 alone. The lambda copies f, as the case runs after the argument
  // is gone. An empty message list means one note held for 40 of the 60 quanta.
  auto one = [&](std::string name, std::function<void(xsPad&)> f, std::vector<timedMsg> msgs = {}, xsWarp w = {}) {
    engineCase c;
    c.name = std::move(name);
    c.pads = [f](xsPads& ps) { f(ps[2]); };
    c.msgs = msgs.empty() ? std::vector<timedMsg>{{0, on(1, 2, 0.7)}, {40, off(1)}} : msgs;
    c.warp = w;
    cases.push_back(c);
  };
  one("stretch", [](xsPad& p) { p.stretch = true, p.semi = 5; });
  // A slice of 360 samples, under three quanta, so the loop point is crossed many times while the
  // stretch is running.
  one("stretch loop", [](xsPad& p) { p.stretch = true, p.loop = 1, p.oneshot = false, p.end = p.start + 0.01; });
  one("stretch tape stop", [](xsPad& p) { p.stretch = true, p.play = 4; });
  one("warp", [](xsPad&) {}, {}, xsWarp{true, 1.25, 3});
  one("warp reverse", [](xsPad& p) { p.play = 1; }, {}, xsWarp{true, 0.8, -3});
  one("crush", [](xsPad& p) { p.crush = 0.7; });
  one("band pass", [](xsPad& p) { p.ftype = 1, p.cut = 0.5, p.res = 0.7, p.fAmt = 0.6, p.fDec = 0.05; });
  one("high pass", [](xsPad& p) { p.ftype = 2, p.cut = 0.6, p.res = 0.3; });
  one("low pass env", [](xsPad& p) { p.cut = 0.3, p.fAmt = 1, p.vCut = 1; });
  // The soft hit at 0.2 makes the velocity amounts count; near full velocity they would hardly
  // differ from none.
  one("velocity amounts", [](xsPad& p) { p.vLvl = 1, p.vStart = 1, p.pan = -0.6, p.cents = 30, p.A = 0.02; },
      {{0, on(1, 2, 0.2)}, {40, off(1)}});
  // The last expression comes two quanta after the release, so one sent to a note that has been
  // let go is compared as well.
  one("expression", [](xsPad& p) { p.oneshot = false, p.cut = 0.5, p.end = p.start + 0.08; },
      {{0, on(1, 2, 0.9)}, {10, expr(1, 0, 12)}, {14, expr(1, 1, 0.7)}, {18, expr(1, 2, 0.1)}, {30, off(1)}, {32, expr(1, 0, -12)}});
  {
    engineCase c;
    c.name = "choke and overlap";
    // Pads 2 and 5 share a choke group and pad 5 may also overlap itself. Pad 3 keeps its defaults
    // and is struck twice, which shows what a second hit does without overlap.
    c.pads = [](xsPads& ps) { ps[2].choke = ps[5].choke = 1, ps[5].overlap = true; };
    c.msgs = {{0, on(1, 2, 0.9)}, {6, on(2, 5, 0.9)}, {12, on(3, 5, 0.9)}, {14, on(4, 3, 0.9)}, {16, on(5, 3, 0.9)}};
    cases.push_back(c);
  }
  {
    engineCase c;
    c.name = "inside a quantum";
    c.sr = 44100;
    // The start of quantum 5. The offsets of 0.0001, 0.0002 and 0.001 s are about 4, 9 and 44
    // samples, so two starts and a release fall inside the same 128 samples. Note 3 is sent later
    // but is due first.
    double t = 5 * 128 / 44100.0;
    c.msgs = {{0, on(1, 4, 0.9, t + 0.0001)}, {0, on(2, 6, 0.9, t + 0.0002)}, {0, off(1, t + 0.001)}, {3, on(3, 7, 0.5, 0.0)}};
    cases.push_back(c);
  }
  {
    engineCase c;
    c.name = "own outputs";
    c.sep = (1u << 3) | (1u << 9);
    c.pads = [](xsPads& ps) { ps[3].pan = 0.9, ps[9].pan = -0.9; };
    c.msgs = {{0, on(1, 3, 0.9)}, {0, on(2, 9, 0.9)}, {0, on(3, 0, 0.9)}};
    cases.push_back(c);
  }
  {
    engineCase c;
    c.name = "bass mono and ceiling with the grab ring";
    c.pads = [](xsPads& ps) {
      // Hard left, centre and hard right at a gain above 1, all at full velocity, so that the sum
      // is loud and its low end differs between the sides.
      for (int i : {0, 1, 2}) ps[size_t(i)].gain = 1.2, ps[size_t(i)].pan = i - 1.0, ps[size_t(i)].overlap = true;
    };
    c.msgs = {{0, on(1, 0, 1)}, {0, on(2, 1, 1)}, {0, on(3, 2, 1)}, {2, on(4, 0, 1)}};
    // 4800 samples, fewer than the 7680 rendered, so the grab holds nothing but played sound.
    c.grab = 0.1;
    cases.push_back(c);
  }
  {
    engineCase c;
    c.name = "panic";
    c.msgs = {{0, on(1, 0, 1)}, {0, on(2, 4, 1, 0.2)}, {5, xsMsg{xsKind::panic}}};
    cases.push_back(c);
  }
  for (auto& c : cases) runCase(c);
}

// Counts voices and ratchet hits without the model.
TEST(SlicerEngine, EdgeCases) {
  {
    SCOPED_TRACE("ratchet 4 at 120 bpm and 48 kHz: every 3000 samples, 3 repeats, only while held");
    Rig r(48000);
    r.send(bufMsg(testSound(48000 * 2, 48000)));
    xsMsg pm;
    pm.t = xsKind::pads;
    pm.pads = even();
    // The slice is the whole 96000 samples and the 200 quanta below cover 25600, so the slice
    // cannot run out and a drop in position can only be a repeat.
    pm.pads[0].play = 3, pm.pads[0].ratchet = 4, pm.pads[0].end = 1, pm.pads[0].H = 4;
    pm.bpm = 120;
    r.send(pm);
    r.send(on(1, 0, 1));
    std::vector<double> starts;
    double last = -1;
    for (int i = 0; i < 200; i++) {
      r.step();
      ASSERT_FALSE(r.p->vs.empty());
      double pos = r.p->vs[0]->pos;
      // The position runs forward, so a smaller one means the voice went back to its start.
      // Starting last at -1 keeps the first quantum from counting.
      if (pos < last) starts.push_back(double(i));
      last = pos;
    }
    EXPECT_EQ(r.p->vs[0]->ratN, 3);
    ASSERT_EQ(starts.size(), 3u);
    // Repeats are seen only to the quantum. 3000 samples are 23.4 quanta, so the measured gap is
    // 23 or 24 of them, 2944 or 3072 samples, which the tolerance of one quantum covers.
    EXPECT_NEAR((starts[1] - starts[0]) * 128, 3000, 128);
    // Released before the first repeat: no repeats.
    Rig r2(48000);
    r2.send(bufMsg(testSound(48000 * 2, 48000)));
    pm.pads[0].oneshot = false;
    r2.send(pm);
    r2.send(on(1, 0, 1));
    r2.step();
    r2.send(off(1));
    // 5120 samples, well past the 3000 at which the first repeat would fall. The voice may be gone
    // by then, and if not it must have repeated nothing.
    for (int i = 0; i < 40; i++) r2.step();
    EXPECT_TRUE(r2.p->vs.empty() || r2.p->vs[0]->ratN == 0);
  }
  // start and end are fractions of a sound of n samples; s and e are the bounds the voice should
  // get, in samples.
  struct bound {
    double start, end;
    size_t n;
    double s, e;
  };
  // A slice is at least 64 samples and ends no later than n - 2. An empty one at 5000 grows to
  // 5064; one starting at the very end is pulled back to 9998 - 64 = 9934; an end before the start
  // is moved up behind it.
  for (auto b : std::vector<bound>{{0.5, 0.5, 10000, 5000, 5064},
                                   {0.2, 1.0, 10000, 2000, 9998},
                                   {1.0, 1.0, 10000, 9934, 9998},
                                   {0.9999, 0.2, 10000, 9934, 9998}}) {
    SCOPED_TRACE("slice " + std::to_string(b.start) + ".." + std::to_string(b.end));
    Rig r(48000);
    r.send(bufMsg(testSound(b.n, 48000)));
    xsMsg pm;
    pm.t = xsKind::pads;
    pm.pads = even();
    pm.pads[0].start = b.start, pm.pads[0].end = b.end;
    r.send(pm);
    r.send(on(1, 0, 1));
    // The note is already due, so the voice exists as soon as send returns, without a render.
    ASSERT_EQ(r.p->vs.size(), 1u);
    EXPECT_EQ(r.p->vs[0]->s, b.s);
    EXPECT_EQ(r.p->vs[0]->e, b.e);
    EXPECT_GE(r.p->vs[0]->ln, 64);
  }
  {
    SCOPED_TRACE("tape stop ends before the slice end once the speed is below 0.002");
    Rig r(48000);
    r.send(bufMsg(testSound(48000, 48000)));
    xsMsg pm;
    pm.t = xsKind::pads;
    pm.pads = even();
    pm.pads[0].play = 4, pm.pads[0].H = 4, pm.pads[0].R = 0.003, pm.pads[0].end = 0.5;
    r.send(pm);
    r.send(on(1, 0, 1));
    double lastPos = 0;
    // The limit of 2000 quanta only keeps a voice that never ends from hanging the test. lastPos
    // is read before each step, so it is the position at the start of the voice's last quantum.
    for (int i = 0; i < 2000 && !r.p->vs.empty(); i++) {
      lastPos = r.p->vs[0]->pos;
      r.step();
    }
    EXPECT_TRUE(r.p->vs.empty());
    EXPECT_LT(lastPos, 24000) << "it stopped before the slice end";
  }
  // The ring holds 20 s, 960000 samples at 48 kHz, and longer requests are cut to that. NaN has to
  // be caught before the conversion to an integer, which is undefined for it, and counts as 0.
  for (auto [sec, want] : std::vector<std::pair<double, int64_t>>{{0, 0}, {0.5, 24000}, {24, 960000}, {1e300, 960000}, {NAN, 0}}) {
    SCOPED_TRACE("grab " + std::to_string(sec));
    Rig r(48000);
    xsMsg g;
    g.t = xsKind::grab;
    g.sec = sec;
    r.send(g);
    // Even an answer of no samples is marked busy until it is read.
    EXPECT_TRUE(r.p->grabBusy.load());
    EXPECT_EQ(r.p->grabK, want);
    EXPECT_EQ(r.p->ring.size(), 960000u);
    // Unread, the answer holds: a second grab is dropped rather than overwrite it.
    g.sec = 0.25;
    r.send(g);
    EXPECT_EQ(r.p->grabK, want);
  }
  {
    SCOPED_TRACE("past 128 voices the oldest fade out, and only a flood within the fade cuts one");
    Rig r(48000);
    r.send(bufMsg(testSound(48000, 48000)));
    xsMsg pm;
    pm.t = xsKind::pads;
    pm.pads = even();
    for (auto& p : pm.pads) p.overlap = true, p.H = 4;
    r.send(pm);
    // No render runs between the notes, so no fade can finish: the 72 told to fade still take
    // slots beside the 128 that play on.
    for (int i = 0; i < 200; i++) r.send(on(i + 1, i % 12, 1));
    ASSERT_EQ(r.p->vs.size(), 200u);
    EXPECT_EQ(r.p->stolen.load(), 72);
    for (size_t i = 0; i < r.p->vs.size(); i++) EXPECT_EQ(r.p->vs[i]->kill, i < 72) << i;
    // 2560 samples, enough for the fades but short of the 4000 in each slice, so the other voices
    // are still playing.
    for (int i = 0; i < 20; i++) r.step();
    ASSERT_EQ(r.p->vs.size(), 128u) << "the faded ones are gone";
    EXPECT_EQ(r.p->vs.front()->id, 73);
    // 128 more at once: all 256 slots are taken (128 fading) before the last of them, which
    // takes the place of the quietest.
    for (int i = 0; i < 129; i++) r.send(on(1000 + i, i % 12, 1));
    EXPECT_EQ(r.p->vs.size(), 256u);
    // Each of the 129 notes sends one more voice into its fade, and the last one also cuts a voice
    // to get a slot: 72 + 129 + 1 = 202.
    EXPECT_EQ(r.p->stolen.load(), 72 + 129 + 1);
    EXPECT_EQ(r.p->vs.back()->id, 1128);
    r.step();
  }
  {
    SCOPED_TRACE("pads outside 0..11, short sounds and not-finite values start nothing");
    Rig r(48000);
    r.send(on(1, 0, 1));
    EXPECT_TRUE(r.p->vs.empty()) << "no sound";
    r.send(bufMsg(std::vector<float>(100, 0.5f)));
    r.send(on(1, 0, 1));
    EXPECT_TRUE(r.p->vs.empty()) << "100 samples";
    r.send(bufMsg(testSound(4800, 48000)));
    for (int pad : {-3, 12, 40}) r.send(on(1, pad, 1));
    r.send(on(1, 0, NAN));
    EXPECT_TRUE(r.p->vs.empty());
    r.send(on(2, 0, 1));
    r.send(expr(2, 0, INFINITY));
    // Finite, yet far out of range: turned into a playing speed as it stands, it would overflow to
    // infinity.
    r.send(expr(2, 0, 1e300));
    for (int i = 0; i < 10; i++) r.step();
    for (auto& b : r.bufs)
      for (float v : b) ASSERT_TRUE(std::isfinite(v));
  }
}

// The voice that makes room for the 129th fades out: a steady sum takes no step.
TEST(SlicerEngine, TheVoiceThatMakesRoomFadesOut) {
  // A steady level on every voice, so that any step in the mix is a voice coming or going.
  Rig r(48000);
  r.send(bufMsg(std::vector<float>(48000, 0.5f)));
  xsMsg pm;
  pm.t = xsKind::pads;
  // The gain is tiny so that 128 voices add up to only about 0.23 per side. The slow attack keeps
  // the new voice's own rise from looking like a step.
  for (auto& p : pm.pads) p.start = 0, p.end = 1, p.overlap = true, p.oneshot = false, p.gain = 0.005, p.A = 0.05;
  r.send(pm);
  for (int i = 0; i < xsProc::voiceMax; i++) r.send(on(i + 1, 0, 1));
  // 5120 samples, over twice the attack of 2400, so each voice has reached its level before
  // anything is measured.
  for (int i = 0; i < 40; i++) r.step();
  // The largest step from sample to sample over the next quantum, from the last one before it.
  auto steps = [&] {
    // The last sample must be read before the step overwrites the array; with it, a jump at the
    // joint between two quanta counts too.
    double most = 0, last = r.bufs[0][127];
    r.step();
    for (float x : r.bufs[0]) most = std::max(most, std::fabs(double(x) - last)), last = x;
    return most;
  };
  const double one = 0.5 * 0.005 * std::cos(M_PI / 4);  // a voice's share of the mix
  const double still = steps();
  EXPECT_LT(still, 0.01 * one);
  r.send(on(999, 0, 1));
  // A voice cut off at once would step by all of one, fifty times what is allowed on top of the
  // still level.
  EXPECT_LT(steps(), still + 0.02 * one) << "a voice's level was " << one;
}

// A new sound and its tuned copy wait for their time, as every message does; the sound they
// replace leaves the processor with the next message, whose sender frees it, never in a render.
TEST(SlicerEngine, SoundsWaitForTheirTimeAndWhatTheyReplaceLeavesWithTheNextMessage) {
  Rig r(48000);
  r.send(bufMsg(testSound(48000, 48000)));
  // A weak pointer watches the old sound without keeping it alive, so expiring means that the
  // processor has let go.
  std::weak_ptr<const std::vector<float>> first = r.p->buf;
  xsMsg pm;
  pm.t = xsKind::pads;
  pm.pads = even();
  r.send(pm);
  r.send(on(1, 0, 1));
  const double due = r.now() + 10 * 128 / 48000.0;
  xsMsg b = bufMsg(std::vector<float>(24000, 0.25f));
  b.at = due;
  // The test keeps its own share of the new sound, to compare by identity.
  auto second = b.buf;
  r.send(b);
  xsMsg t = bufMsg(std::vector<float>(24000, 0.125f));
  t.t = xsKind::buf2;
  t.at = due + 5 * 128 / 48000.0;
  auto tuned = t.buf;
  r.send(t);
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(r.p->buf, first.lock()) << "quantum " << i;
    EXPECT_EQ(r.p->vs.size(), 1u) << "the voice plays on";
    r.step();
  }
  // The tenth step renders up to sample 1280, the very time the message is due, so a message due
  // at the end of a quantum is taken by that quantum.
  r.step();
  EXPECT_EQ(r.p->buf, second);
  EXPECT_TRUE(r.p->vs.empty()) << "the new sound drops the voices";
  EXPECT_FALSE(first.expired()) << "the render let go of the old sound";
  EXPECT_FALSE(r.p->buf2);
  for (int i = 0; i < 5; i++) r.step();
  EXPECT_EQ(r.p->buf2, tuned);
  xsMsg next;
  next.t = xsKind::sep;
  // Sent straight to the processor, because the old sound comes back inside this very message;
  // Rig::send would fill a copy and free it on return.
  r.p->send(r.now(), next);
  EXPECT_EQ(next.spent[0], first.lock()) << "it rides back with the next message";
  // Clearing the message drops the last owner, so the old sound is freed here, on the sender's
  // side.
  next = xsMsg{};
  EXPECT_TRUE(first.expired());
}

TEST(SlicerEngine, TheRenderAllocatesNothing) {
  Rig r(48000);
  r.send(bufMsg(testSound(48000, 48000)));
  xsMsg pm;
  pm.t = xsKind::pads;
  pm.pads = even();
  for (int i = 0; i < 12; i++) {
    auto& p = pm.pads[size_t(i)];
    p.overlap = true, p.stretch = i % 2 == 0, p.loop = i % 3, p.oneshot = false, p.ftype = i % 3;
  }
  r.send(pm);
  std::vector<xsMsg> ms;
  // Built before counting starts, as filling the vector allocates. The times spread over 3 s while
  // 400 quanta cover about 1.07 s, so notes start in the middle of the run and many are still
  // queued at its end.
  for (int i = 0; i < 300; i++) ms.push_back(on(i + 1, i % 12, 0.8, 0.01 * i));
  qvtest::allocCountStart();
  for (auto& m : ms) r.send(m);
  for (int i = 0; i < 400; i++) r.step();
  xsMsg g;
  g.t = xsKind::grab;
  // Sending and grabbing are counted along with the render, so the queue, the voices and the grab
  // buffer all need their room beforehand.
  g.sec = 2;
  r.send(g);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
}

}  // namespace
