// The lo-fi FM keys' patches, state record and texts, the voice builder, the processor, the
// preview pattern and the random patch.
#include "fmkeys.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "devices/sine_table.h"
#include "song/transport.h"

namespace keyboards {

// ---- patches ----

std::vector<xjPatch> xjPresets() {
  // Each operator row fills xjOp in declaration order: Cr, Mr, Index, IdxS, IdxDec, Level, A, D,
  // S, R, Det. Reordering the struct's fields would silently change these sounds.
  std::vector<xjPatch> v(3);
  v[0].Name = "e.piano";
  v[0].Ops = {{1, 1, 2.2, 0.18, 0.25, 0.32, 0.003, 1.6, 0.35, 0.45, 0}, {1, 1, 1.2, 0.1, 0.3, 0.1, 0.003, 1.2, 0.3, 0.5, 3}};
  v[0].Tine = xjTine{14, 0.12};
  v[0].Sub = 0.55;
  v[1].Name = "bell";
  // The second operator has Mr and Index at 0, so xjBuild leaves its modulator off and it sounds
  // as a plain sine at twice the note's frequency.
  v[1].Ops = {{1, 3.5, 1.6, 0.1, 0.5, 0.3, 0.002, 1.8, 0.15, 1.2, 0}, {2, 0, 0, 0.15, 0.3, 0.08, 0.001, 0.6, 0, 0.6, 0}};
  v[1].Sub = 0.5;
  v[2].Name = "pad";
  // This voice has a pad and no operators, the combination for which xjPattern leaves out the
  // stabs.
  v[2].Pad = xjPad{0.14, 10, 0.9, 6};
  v[2].Sub = 0.5;
  return v;
}

xjS xjDefault() {
  xjS s;
  s.Patch = xjClonePatch(xjPresets()[0]);
  s.Name = "e.piano";
  return s;
}

xjS xjReading() {
  xjS s = xjDefault();
  s.Name.clear();
  return s;
}

namespace {

// Writes one member with its leading comma; first leaves the comma out right after an opening
// brace. whole has no such switch, so it can't write the first member of an object.
void num(std::string& o, const char* k, double v, bool first = false) {
  if (!first) o += ',';
  o += '"';
  o += k;
  o += "\":";
  o += base::jsNum(v);
}
void whole(std::string& o, const char* k, int64_t v) {
  o += ",\"";
  o += k;
  o += "\":";
  o += std::to_string(v);
}

void patchJSON(std::string& o, const xjPatch& p) {
  o += "{\"Name\":";
  base::jsStr(o, p.Name);
  o += ",\"Ops\":[";
  for (size_t i = 0; i < p.Ops.size(); i++) {
    const xjOp& x = p.Ops[i];
    if (i) o += ',';
    o += '{';
    num(o, "Cr", x.Cr, true), num(o, "Mr", x.Mr), num(o, "Index", x.Index), num(o, "IdxS", x.IdxS);
    num(o, "IdxDec", x.IdxDec), num(o, "Level", x.Level), num(o, "A", x.A), num(o, "D", x.D);
    num(o, "S", x.S), num(o, "R", x.R), num(o, "Det", x.Det);
    o += '}';
  }
  // An absent tine or pad is written as null, not left out: rdPatch removes the part on null but
  // keeps the old one when the name is missing.
  o += "],\"Tine\":";
  if (p.Tine) {
    o += '{';
    num(o, "Ratio", p.Tine->Ratio, true), num(o, "Level", p.Tine->Level);
    o += '}';
  } else {
    o += "null";
  }
  o += ",\"Pad\":";
  if (p.Pad) {
    o += '{';
    num(o, "Level", p.Pad->Level, true), num(o, "Det", p.Pad->Det), num(o, "A", p.Pad->A), num(o, "Bright", p.Pad->Bright);
    o += '}';
  } else {
    o += "null";
  }
  num(o, "Sub", p.Sub);
  o += '}';
}

// The casts to unsigned char are needed because tolower is undefined for negative char values,
// which bytes above 127 may be.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}
// When names differ only in case or are repeated, the first one in the object's order wins.
const base::Value* findAny(const base::Obj& o, std::string_view k) {
  for (auto& e : o.kv)
    if (sameName(e.K, k)) return &e.V;
  return nullptr;
}

// A number under k, held to lo..hi (a value past the double range reads as its bound). Absent:
// the value stays. Not a number: false.
bool rdNum(const base::Obj& o, const char* k, double& x, double lo, double hi) {
  const base::Value* e = findAny(o, k);
  if (!e) return true;
  const double* d = e->num();
  if (!d) return false;
  // NaN is tested first because clamp would pass it through: both of its comparisons are false.
  x = std::isnan(*d) ? lo : std::clamp(*d, lo, hi);
  return true;
}
// A whole number under k: a fraction or a non-number is an error; the range is checked on the
// double before the conversion.
bool rdWhole(const base::Obj& o, const char* k, int64_t& x, double lo, double hi) {
  const base::Value* e = findAny(o, k);
  if (!e) return true;
  const double* d = e->num();
  if (!d || !std::isfinite(*d) || std::floor(*d) != *d) return false;
  x = int64_t(std::clamp(*d, lo, hi));
  return true;
}
bool rdText(const base::Obj& o, const char* k, std::string& x) {
  const base::Value* e = findAny(o, k);
  if (!e) return true;
  const std::string* s = e->str();
  if (!s) return false;
  x = *s;
  return true;
}

bool rdOp(const base::Obj& o, xjOp& x) {
  // Reading stops at the first bad field with the earlier ones already written, so callers hand in
  // a working copy.
  return rdNum(o, "Cr", x.Cr, 0, 32) && rdNum(o, "Mr", x.Mr, 0, 32) && rdNum(o, "Index", x.Index, 0, 64) &&
         rdNum(o, "IdxS", x.IdxS, 0, 1) && rdNum(o, "IdxDec", x.IdxDec, 0, 20) && rdNum(o, "Level", x.Level, 0, 1) &&
         rdNum(o, "A", x.A, 0, 20) && rdNum(o, "D", x.D, 0, 20) && rdNum(o, "S", x.S, 0, 1) &&
         rdNum(o, "R", x.R, 0, 20) && rdNum(o, "Det", x.Det, -1200, 1200);
}

bool rdPatch(const base::Obj& o, xjPatch& p) {
  if (!rdText(o, "Name", p.Name)) return false;
  if (const base::Value* e = findAny(o, "Ops")) {
    const base::List* l = e->list();
    if (!l) return false;
    // Ten thousand operators would stall the audio thread: a patch keeps the first eight.
    const size_t n = std::min(l->size(), xjOpMax);
    std::vector<xjOp> ops(n);
    for (size_t i = 0; i < n; i++) {
      // An operator starts from the one already at its place, so missing fields keep their values.
      // With two operators in p and three in the text, the third starts from zeros; with one in
      // the text, the second is dropped.
      if (i < p.Ops.size()) ops[i] = p.Ops[i];
      const base::Obj* oo = (*l)[i].obj();
      if (!oo || !rdOp(*oo, ops[i])) return false;
    }
    p.Ops = std::move(ops);
  }
  if (const base::Value* e = findAny(o, "Tine")) {
    if (e->isNull()) {
      p.Tine.reset();
    } else {
      const base::Obj* t = e->obj();
      if (!t) return false;
      // An object holding only Level keeps the present Ratio; if there was no tine, Ratio starts
      // at 0.
      xjTine x = p.Tine.value_or(xjTine{});
      if (!rdNum(*t, "Ratio", x.Ratio, 0, 32) || !rdNum(*t, "Level", x.Level, 0, 1)) return false;
      p.Tine = x;
    }
  }
  if (const base::Value* e = findAny(o, "Pad")) {
    if (e->isNull()) {
      p.Pad.reset();
    } else {
      const base::Obj* t = e->obj();
      if (!t) return false;
      xjPad x = p.Pad.value_or(xjPad{});
      if (!rdNum(*t, "Level", x.Level, 0, 1) || !rdNum(*t, "Det", x.Det, 0, 100) || !rdNum(*t, "A", x.A, 0, 20) ||
          !rdNum(*t, "Bright", x.Bright, 0, 64))
        return false;
      p.Pad = x;
    }
  }
  return rdNum(o, "Sub", p.Sub, 0, 1);
}

}  // namespace

std::string xjPatchText(const xjPatch& p) {
  std::string o;
  patchJSON(o, p);
  return o;
}

std::string xjStateText(const xjS& s) {
  std::string o = "{\"Patch\":";
  patchJSON(o, s.Patch);
  o += ",\"Name\":";
  base::jsStr(o, s.Name);
  whole(o, "Voice", s.Voice), whole(o, "Prog", s.Prog), whole(o, "Key", s.Key);
  num(o, "Slow", s.Slow), num(o, "Wow", s.Wow), num(o, "Haze", s.Haze), num(o, "Wash", s.Wash);
  whole(o, "Seed", s.Seed);
  o += '}';
  return o;
}

xjPatch xjClonePatch(const xjPatch& p) {
  xjPatch c;
  // The copy goes through rdPatch, so it also comes out with its numbers held to their ranges and
  // at most xjOpMax operators.
  auto [v, ok] = base::parseJSON(xjPatchText(p));
  // The patch's own text always reads back; the fallback only keeps a copy of the values.
  if (!ok || !v.obj() || !rdPatch(*v.obj(), c)) return p;
  return c;
}

bool xjStateRead(const std::string& text, xjS& into) {
  auto [v, ok] = base::parseJSON(text);
  const base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  // All reading is done on a copy that is moved into place at the end, because rdPatch can fail
  // halfway with some fields already changed.
  xjS r = into;
  if (const base::Value* e = findAny(*o, "Patch")) {
    const base::Obj* p = e->obj();
    if (!p || !rdPatch(*p, r.Patch)) return false;
  }
  if (!rdText(*o, "Name", r.Name)) return false;
  // Voice isn't limited to the preset list: xjVoiceText shows a value outside 0..2 as "voice
  // random".
  if (!rdWhole(*o, "Voice", r.Voice, -1e9, 1e9)) return false;
  {
    const base::Value* e = findAny(*o, "Prog");
    if (e) {
      const double* d = e->num();
      if (!d || !std::isfinite(*d) || std::floor(*d) != *d) return false;
      // A whole number outside the table goes to row 0, not to the nearest row: 7 becomes 0, not
      // 4.
      r.Prog = *d >= 0 && *d < double(xjProgs().size()) ? int64_t(*d) : 0;
    }
  }
  if (!rdWhole(*o, "Key", r.Key, -24, 24)) return false;
  if (!rdNum(*o, "Slow", r.Slow, 0, 1) || !rdNum(*o, "Wow", r.Wow, 0, 1) || !rdNum(*o, "Haze", r.Haze, 0, 1) ||
      !rdNum(*o, "Wash", r.Wash, 0, 1))
    return false;
  if (!rdWhole(*o, "Seed", r.Seed, 0, double(xjSeedMax))) return false;
  // Covers a bad Prog that was already in the record when the text has none.
  if (r.Prog < 0 || r.Prog >= int64_t(xjProgs().size())) r.Prog = 0;
  into = std::move(r);
  return true;
}

// ---- tape controls and texts ----

int64_t xjSlowShift(double slow) { return -int64_t(std::round(7 * std::clamp(slow, 0.0, 1.0))); }
// Haze 0 gives 9000 Hz, 0.5 about 3118 Hz (shown as "haze 3.1k") and 1 gives 1080 Hz.
double xjHazeCut(double haze) { return 9000 * std::pow(0.12, haze); }
// Depth and flutter are in seconds, added to the tape delay in render. Wow 0 still leaves 0.5 ms
// of depth, while flutter goes to nothing.
double xjWowDepth(double wow) { return 0.0005 + 0.0045 * wow; }
double xjWowRate(double wow) { return 0.3 + 0.5 * wow; }
double xjFlutter(double wow) { return 0.00035 * wow; }
double xjHiss(double haze) { return 0.012 * haze; }

// The pointer leads into s itself, so it holds only as long as that record does.
double* xjFieldOf(xjS& s, const std::string& key) {
  if (key == "wow") return &s.Wow;
  if (key == "haze") return &s.Haze;
  if (key == "slow") return &s.Slow;
  return &s.Wash;
}

std::string xjText(const std::string& key, const xjS& s) {
  char b[64];
  // The default 0.5 gives 3.5, rounded away from zero to 4, and reads "slow -4 st".
  if (key == "slow") return "slow " + std::to_string(xjSlowShift(s.Slow)) + " st";
  if (key == "wow") return "wow " + std::to_string(int64_t(std::floor(100 * s.Wow + 0.5))) + "%";
  if (key == "haze") {
    std::snprintf(b, sizeof b, "%.1f", xjHazeCut(s.Haze) / 1000);
    return std::string("haze ") + b + "k";
  }
  return "wash " + std::to_string(int64_t(std::floor(100 * s.Wash + 0.5))) + "%";
}

std::string xjVoiceText(const xjS& s) {
  if (s.Voice < 0 || s.Voice >= 3) return "voice random";
  return "voice " + xjPresets()[size_t(s.Voice)].Name;
}

// ---- voices ----

xjEnv xjE(double sr, double a, double peak, double d, double s, double r) {
  // The attack is a straight line of at least one sample: 0.003 s at 48000 Hz takes 144 steps.
  // Decay and release are exponential with d and r as time constants, held to 1 ms or more so that
  // zero doesn't divide. s is a fraction of the peak, not a level.
  xjEnv e;
  e.peak = peak;
  e.ai = peak / std::max(1.0, a * sr);
  e.dk = 1 - std::exp(-1 / (std::max(0.001, d) * sr));
  e.sus = s;
  e.rk = std::exp(-1 / (std::max(0.001, r) * sr));
  return e;
}

std::unique_ptr<xjVoice> xjBuild(const xjPatch& p, double slow, double n, double vel, double dur, double sr) {
  auto v = std::make_unique<xjVoice>();
  // The tape slowdown is built into the pitch here: note 69 with slow 0.5 is shifted by -4
  // semitones to about 349.2 Hz. Changing slow later leaves voices already built as they are.
  const double r = std::pow(2.0, (n + double(xjSlowShift(slow)) - 69) / 12);
  const double m = 440 * r;
  // The unshifted note is kept, because an "off" message finds its voice by comparing this number
  // exactly.
  v->n = n;
  v->vel = vel;
  if (dur > 0) {
    const double e = dur * sr;
    // A length too large for int64_t would make the conversion undefined, so such a note counts as
    // held until released.
    v->end = e < 9.0e18 ? int64_t(e) : xjHeld;
  }
  v->ops.reserve(p.Ops.size());
  for (const xjOp& o : p.Ops) {
    xjOpS s;
    // Det is in cents and moves the carrier only; the modulator stays at its plain ratio of the
    // note.
    s.cf = std::pow(2.0, o.Det / 1200) * (o.Cr * m);
    s.mf = o.Mr * m;
    s.amp = xjE(sr, o.A, o.Level, o.D, o.S, o.R);
    if (o.Mr > 0 && o.Index > 0) {
      s.mod = true;
      // The modulation peak is a frequency swing in Hz, so velocity changes brightness as well as
      // loudness: velocity 0.5, Index 2.2 and a 440 Hz note give 484 Hz.
      s.idx = xjE(sr, 0.002, vel * o.Index * m, o.IdxDec, o.IdxS, o.R);
    }
    v->ops.push_back(s);
  }
  if (p.Tine) {
    v->hasTine = true;
    v->tine.tf = p.Tine->Ratio * m;
    v->tine.cf = m;
    // Both tine envelopes decay to a sustain of 0, so the click dies away even while the note is
    // held.
    v->tine.dev = xjE(sr, 0.001, 3 * m, 0.03, 0, 0.05);
    v->tine.amp = xjE(sr, 0.001, p.Tine->Level, 0.08, 0, 0.05);
  }
  if (p.Pad) {
    v->hasPad = true;
    v->pad.amp = xjE(sr, p.Pad->A, p.Pad->Level, 2, 0.9, 1.4);
    // As m is 440 * r, the cutoff sweep starts at twice the note's frequency and ends at Bright
    // times it. For the "pad" preset that is 2 to 6 times the note over 1.2 s.
    v->pad.fc0 = 440 * r + m;
    v->pad.fc1 = p.Pad->Bright * m;
    v->pad.rmp = (0.3 + p.Pad->A) * sr;
    // Fractions of Det for the four saws: Det 10 gives -10, -3.5, 4 and 10 cents. f[0] is the
    // lowest, and the sub triangle runs at half of it.
    const double k[4] = {-1, -0.35, 0.4, 1};
    for (size_t i = 0; i < 4; i++) v->pad.f[i] = std::pow(2.0, k[i] * p.Pad->Det / 1200) * m;
  }
  return v;
}

// ---- the processor ----

namespace {
// Doubles from floor, which must itself be a power of two, because render wraps its ring positions
// with size - 1 as a bit mask. At 48000 Hz the chorus needs 1442 samples and gets 4096.
size_t pow2AtLeast(double a, size_t floor) {
  size_t n = floor;
  while (double(n) < a) n <<= 1;
  return n;
}
// The stages run one way: 0 attack, 1 decay towards sustain, 2 release. A release may start in any
// stage and falls from the level reached so far, so an early one doesn't jump.
inline void envStep(xjEnv& e, bool rel) {
  if (rel && e.st < 2) e.st = 2;
  if (e.st == 0) {
    e.v += e.ai;
    if (e.v >= e.peak) {
      e.v = e.peak;
      e.st = 1;
    }
  } else if (e.st == 1) {
    e.v += (e.peak * e.sus - e.v) * e.dk;
  } else {
    e.v *= e.rk;
  }
}
// A phase in cycles moved on by inc: less 1 once when it reaches 1, and wrapped whole when a huge
// bend makes the step itself longer than a cycle (which would otherwise let it grow without end).
inline double advance(double p, double inc) {
  p += inc;
  if (p >= 1) {
    p -= 1;
    if (p >= 1) p -= std::floor(p);
  }
  return p;
}
// Unlike advance, this also wraps negative phases (-0.25 becomes 0.75), which carriers need
// because deep modulation can make their step negative.
inline double frac(double x) { return x - std::floor(x); }
}  // namespace

xjProc::xjProc(double sampleRate, uint64_t seed) : sr(sampleRate > 0 ? sampleRate : 48000), rng(seed) {
  cb.assign(pow2AtLeast(0.03 * sr + 2, 4096), 0.0);
  // The longest tape delay with controls in 0..1 is 0.03 + 0.005 + 0.00035 s, which fits in the
  // 0.04 s asked for here.
  const size_t w = pow2AtLeast(0.04 * sr + 2, 8192);
  wb[0].assign(w, 0.0);
  wb[1].assign(w, 0.0);
  // One place above the limit, since "on" appends the new voice before it removes the oldest;
  // without it the audio thread would allocate.
  vs.reserve(xjVoiceMax + 1);
  q.reserve(keysReturn<xjVoice>::Cap + 64);
}

xjProc::~xjProc() {
  // Voices still playing and voices still waiting in messages belong to the processor, so both are
  // freed here.
  for (xjVoice* v : vs) delete v;
  for (auto& m : q) delete m.v;
}

double xjProc::rand01() { return keysRand01(rng); }

void xjProc::send(double now, const xjMsg& m) {
  // A message for later waits in the queue by its time and render handles it; one already due is
  // handled at once. If the queue refuses it, its voice goes to the return ring, as the audio
  // thread must not free it.
  if (now < m.at) {
    if (!song::qPushRT(q, m, [](const xjMsg& x) { return x.at; })) {
      if (m.v) back.give(m.v);
      dropped++;
    }
    return;
  }
  handle(m);
}

void xjProc::handle(const xjMsg& m) {
  switch (m.t) {
    case xjT::b: {
      const double r = std::pow(2.0, m.n / 12);
      // Only the target is set; render glides br towards it. A bend of 12 semitones gives 2. Zero,
      // NaN and huge ratios are ignored, which keeps the last good target and the division by bt
      // in render valid.
      if (r > 0 && r < 1e6) bt = r;
      break;
    }
    case xjT::p:
      cut = m.cut, wd = m.wd, wr = m.wr, fd = m.fd, hiss = m.hiss;
      // Until the first tape settings arrive, render handles due messages but makes no sound, and
      // voices wait without ageing.
      on = true;
      break;
    case xjT::on:
      if (!m.v) break;
      vs.push_back(m.v);
      // New voices are appended and render keeps their order when it closes gaps, so the front one
      // is the oldest.
      while (vs.size() > xjVoiceMax) {
        back.give(vs.front());
        vs.erase(vs.begin());
      }
      break;
    case xjT::off:
      // Only held voices are released; one built with a length keeps its own end. Setting end to
      // the current age starts the release at the next sample.
      for (xjVoice* v : vs)
        if (v->n == m.n && v->end == xjHeld) v->end = v->age;
      break;
    case xjT::panic: {
      for (auto& x : q) back.give(x.v);
      q.clear();
      // A smaller factor fades faster, so min shortens long releases to a 20 ms time constant and
      // leaves quicker ones alone. Fading instead of cutting avoids a click.
      const double rk = std::exp(-1 / (0.02 * sr));
      for (xjVoice* v : vs) {
        // A voice already in release keeps its earlier end; one still to end is released now.
        v->end = std::min(v->end, v->age);
        for (auto& o : v->ops) o.amp.rk = std::min(o.amp.rk, rk);
        if (v->hasTine) v->tine.amp.rk = std::min(v->tine.amp.rk, rk);
        if (v->hasPad) v->pad.amp.rk = std::min(v->pad.amp.rk, rk);
      }
      break;
    }
  }
}

void xjProc::fresh(uint64_t seed) {
  for (auto& x : q) back.give(x.v);
  q.clear();
  for (xjVoice* v : vs) back.give(v);
  vs.clear();
  // Nothing renders during this call, so the voices just given back can be collected at once.
  back.reap();
  std::fill(cb.begin(), cb.end(), 0.0);
  for (auto& w : wb) std::fill(w.begin(), w.end(), 0.0);
  ci = wi = 0;
  ph = {};
  lz = {};
  hz = {};
  nz = {};
  bt = br = 1;
  rng = seed;
}

void xjProc::Process(std::span<const wa::Port>, std::span<const wa::Port> out, double time) {
  // Port 0 takes the tape signal and port 1 the hiss, both in stereo. Without both, nothing runs:
  // the queue isn't read and voices don't age.
  if (out.size() < 2 || out[0].n < 2 || out[1].n < 2) return;
  render(out[0][0], out[0][1], out[1][0], out[1][1], 128, time);
}

void xjProc::render(float* L0, float* R0, float* L1, float* R1, int n, double t) {
  // Messages due anywhere in the block take effect at its start, so at 48000 Hz and 128 frames a
  // note may begin up to about 2.7 ms early.
  const double tEnd = t + double(n) / sr;
  // Due messages are handled in order and leave the queue in one move; a panic among them has
  // emptied it already.
  size_t due = 0;
  while (due < q.size() && q[due].at <= tEnd) {
    // Copied, not referenced, because a panic clears q while it is being handled.
    const xjMsg m = q[due];
    q[due++].v = nullptr;  // the voice is the handler's now, whatever it does to the queue
    handle(m);
    if (q.empty()) due = 0;
  }
  q.erase(q.begin(), q.begin() + ptrdiff_t(due));
  if (!on) return;
  const float* T = devices::sineTable();
  // Upper limit for both filter cutoffs: tan(pi * f / sr) runs off to infinity at half the sample
  // rate.
  const double h = 0.45 * sr;
  double ha1, ha2, ha3;
  {
    const double g = std::tan(std::numbers::pi * std::min(cut, h) / sr), k = 1.6666666666666667;
    // The haze filter's coefficients are worked out once a block, since cut changes only through
    // messages. The pad filter below needs new ones for every sample because its cutoff moves.
    ha1 = 1 / (1 + g * (g + k)), ha2 = g * ha1, ha3 = g * ha2;
  }
  const double lc = std::exp(-439.8229715025711 / sr);
  // Scales the tape curve so that an input of 1 still comes out as 1; quiet signals are raised by
  // about 1.74.
  const double sat = 1 / std::tanh(1.6);
  const double bs = 1 - std::exp(-1 / (0.005 * sr));
  const size_t cm = cb.size() - 1, wm = wb[0].size() - 1;
  const double clen = double(cb.size()), wlen = double(wb[0].size());
  for (int i = 0; i < n; i++) {
    // The bend closes in on its target with a 5 ms time constant, so a jump in the bend message
    // doesn't click.
    br += (bt - br) * bs;
    // Every oscillator step of the voices is multiplied by this, modulators and their swing
    // included, so a bend keeps the FM ratios and the timbre.
    const double bsr = br / sr;
    double s = 0;
    for (xjVoice* vp : vs) {
      xjVoice& v = *vp;
      const bool rel = v.age >= v.end;
      double c = 0;
      for (auto& o : v.ops) {
        envStep(o.amp, rel);
        double mm = 0;
        if (o.mod) {
          envStep(o.idx, rel);
          mm = o.idx.v * devices::tableSin(T, o.mp);
          o.mp = advance(o.mp, o.mf * bsr);
        }
        c += devices::tableSin(T, o.cp) * o.amp.v;
        // mm is in Hz and may be larger than the carrier's own frequency, so the phase can run
        // backwards here.
        o.cp = frac(o.cp + (o.cf + mm) * bsr);
      }
      if (v.hasTine) {
        xjTineS& tn = v.tine;
        envStep(tn.dev, rel);
        const double u = devices::tableSin(T, tn.tp);
        tn.tp = advance(tn.tp, tn.tf * bsr);
        const double w = devices::tableSin(T, tn.cp);
        envStep(tn.amp, rel);
        tn.cp = frac(tn.cp + (tn.cf + tn.dev.v * u) * bsr);
        c += w * tn.amp.v;
      }
      if (v.hasPad) {
        xjPadS& pd = v.pad;
        double x = 0;
        for (size_t l = 0; l < 4; l++) {
          const double inc = pd.f[l] * bsr, p = pd.ph[l];
          double b = 0;
          // Rounds off the saw's jump within one step on either side of the wrap. Just before it
          // the raw value 1 less b = 1 gives 0, and just after it -1 less b = -1 gives 0, so the
          // edge passes through the middle and aliases less. A step of 0 enters neither branch, so
          // nothing divides by it.
          if (p < inc) {
            const double u = p / inc;
            b = 2 * u - u * u - 1;
          } else if (p > 1 - inc) {
            const double u = (p - 1) / inc;
            b = u * u + 2 * u + 1;
          }
          x += (2 * p - 1) - b;
          pd.ph[l] = advance(p, inc);
        }
        // The triangle runs from -1 at phase 0 to 1 at phase 0.5, an octave below the lowest saw
        // and at half weight.
        x += 0.5 * (1 - 4 * std::fabs(pd.sp - 0.5));
        pd.sp = advance(pd.sp, 0.5 * pd.f[0] * bsr);
        const double fc = std::min(h, (pd.fc0 + (pd.fc1 - pd.fc0) * std::min(1.0, double(v.age) / pd.rmp)) * br);
        const double g = std::tan(std::numbers::pi * fc / sr), k = 1.4285714285714286;
        const double a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
        const double v3 = x - pd.z2, v1 = a1 * pd.z1 + a2 * v3, v2 = pd.z2 + a2 * pd.z1 + a3 * v3;
        // z1 and z2 carry the filter's state to the next sample and must be updated from the v1
        // and v2 of this one.
        pd.z1 = 2 * v1 - pd.z1;
        pd.z2 = 2 * v2 - pd.z2;
        envStep(pd.amp, rel);
        c += v2 * pd.amp.v;
      }
      s += v.vel * c;
      // Counted after rel was taken, so with end 100 samples 0 to 99 sound in full and sample 100
      // is the first of the release.
      v.age++;
    }
    // chorus
    cb[ci] = s;
    double y[2];
    for (int k = 0; k < 2; k++) {
      ph[size_t(k)] = advance(ph[size_t(k)], (k == 0 ? 0.4 : 0.63) / sr);
      // The taps sit 14 and 22 ms back and swing by 3 ms, at most 25 ms in all. That is less than
      // the ring, so adding its length once is enough to wrap.
      double d = double(ci) - sr * (0.014 + 0.008 * k + 0.003 * devices::tableSin(T, ph[size_t(k)]));
      if (d < 0) d += clen;
      const double f = std::floor(d);
      // The mask also wraps the neighbour used for interpolation: in a ring of 4096, position
      // 4095.75 reads cells 4095 and 0.
      const size_t i0 = size_t(f) & cm, i1 = (size_t(f) + 1) & cm;
      y[k] = 0.55 * (cb[i0] + (d - f) * (cb[i1] - cb[i0]));
    }
    ci = (ci + 1) & cm;
    const double Lx = s + 0.85 * y[0] + 0.15 * y[1], Rx = s + 0.15 * y[0] + 0.85 * y[1];
    // tape
    wb[0][wi] = Lx;
    wb[1][wi] = Rx;
    ph[2] = advance(ph[2], wr / sr);
    ph[3] = advance(ph[3], 6.3 / sr);
    double e = double(wi) - sr * (0.03 + wd * devices::tableSin(T, ph[2]) + fd * devices::tableSin(T, ph[3]));
    // Settings far out of range (the device holds them to 0..1) could reach back more than a ring:
    // one wrap by a whole number of rings rather than a loop.
    if (e < 0) e += wlen * std::ceil(-e / wlen);
    // Catches NaN, and a tiny negative position that rounds up to exactly one ring length, which
    // is cell 0 again.
    if (!(e >= 0) || e >= wlen) e = 0;
    wi = (wi + 1) & wm;
    const double ef = std::floor(e);
    const size_t j0 = size_t(ef) & wm, j1 = (size_t(ef) + 1) & wm;
    float* o0[2] = {L0, R0};
    float* o1[2] = {L1, R1};
    for (size_t c = 0; c < 2; c++) {
      const auto& B = wb[c];
      const double x = B[j0] + (e - ef) * (B[j1] - B[j0]);
      const double yy = std::tanh(1.6 * x) * sat;
      // Each channel has its own pair of filter states in lz: 0 and 1 for left, 2 and 3 for right.
      const double v3 = yy - lz[2 * c + 1], v1 = ha1 * lz[2 * c] + ha2 * v3,
                   v2 = lz[2 * c + 1] + ha2 * lz[2 * c] + ha3 * v3;
      lz[2 * c] = 2 * v1 - lz[2 * c];
      lz[2 * c + 1] = 2 * v2 - lz[2 * c + 1];
      // hz follows the slow part of the signal, and subtracting it on the next line makes the low
      // cut.
      hz[c] = hz[c] * lc + v2 * (1 - lc);
      o0[c][i] += float(v2 - hz[c]);
      // The two channels draw in turn from one generator, so the seed fixes the whole hiss. Taking
      // away the smoothed noise leaves mostly its high part.
      const double w = 2 * rand01() - 1;
      nz[c] += (w - nz[c]) * 0.5;
      o1[c][i] += float((w - nz[c]) * hiss);
    }
  }
  // Closes the gaps in place, keeping the order. A voice leaves only when it is past its end, its
  // amplitudes are down to 1e-5 and the return ring accepts it; if the ring refuses, it stays and
  // is offered again after the next block.
  size_t w = 0;
  for (size_t i = 0; i < vs.size(); i++) {
    xjVoice* v = vs[i];
    bool done = v->age >= v->end;
    if (done) {
      for (auto& o : v->ops)
        if (o.amp.v > 1e-5) done = false;
      if (v->hasTine && v->tine.amp.v > 1e-5) done = false;
      if (v->hasPad && v->pad.amp.v > 1e-5) done = false;
    }
    if (!done || !back.give(v)) vs[w++] = v;
  }
  vs.resize(w);
  // The glide only approaches its target, so the last tiny difference is closed here.
  if (std::fabs(br / bt - 1) < 1e-6) br = bt;
}

// ---- the preview pattern ----

const std::vector<xjProgRow>& xjProgs() {
  // The first note of each chord is its root, which xjPattern also plays an octave lower as the
  // bass. Saved states hold the row's index, so reordering rows changes what they play.
  static const std::vector<xjProgRow> p = {
      {"fmaj9 em7 dm9 cmaj9", {{{53, 57, 60, 64, 67}, {52, 55, 59, 62}, {50, 53, 57, 60, 64}, {48, 52, 55, 59, 62}}}},
      {"dbmaj7 cm7 bbm9 eb7", {{{49, 53, 56, 60}, {48, 51, 55, 58}, {46, 49, 53, 56, 60}, {51, 55, 58, 61}}}},
      {"am9 dmaj7 gmaj7 cmaj7", {{{45, 48, 52, 55, 59}, {50, 54, 57, 61}, {43, 47, 50, 54}, {48, 52, 55, 59}}}},
      {"ebmaj9 fm9 gm7 abmaj7", {{{51, 55, 58, 62, 65}, {53, 56, 60, 63, 67}, {55, 58, 62, 65}, {56, 60, 63, 67}}}},
      {"emaj7 c#m9 f#m7 b9", {{{52, 56, 59, 63}, {49, 52, 56, 59, 63}, {54, 57, 61, 64}, {47, 51, 54, 57, 61}}}},
  };
  return p;
}

const std::vector<xjNote>& xjMelody() {
  // Pairs of beat and note over four bars of four beats, so beats must stay below 16 for xjPattern
  // to reach them.
  static const std::vector<xjNote> m = {{0, 76},  {1.5, 74}, {2, 72},  {3, 71},  {4, 74},  {6, 72},
                                        {8, 71},  {9.5, 69}, {10, 67}, {12, 69}, {13, 71}, {14, 72}};
  return m;
}

std::vector<xjNote> xjSnapMelody(size_t row) {
  const auto& P = xjProgs()[row < xjProgs().size() ? row : 0];
  std::vector<xjNote> out;
  for (const xjNote& m : xjMelody()) {
    // The beat picks the chord of its bar: 9.5 / 4 rounds down to 2, the third chord.
    const auto& ch = P.chords[size_t(std::floor(m.beat / 4)) % 4];
    double best = m.note, dist = 99;
    for (int c : ch)
      for (int off : {12, 24}) {
        // Candidates are the chord's notes one and two octaves up, and the first found wins a tie.
        // In row 1, note 76 over the first chord moves to 77, which is 53 + 24.
        const double x = c + off;
        if (std::fabs(x - m.note) < dist) best = x, dist = std::fabs(x - m.note);
      }
    out.push_back({m.beat, best});
  }
  return out;
}

std::vector<xjPlayed> xjPattern(const xjS& s, int bars, double bpm) {
  std::vector<xjPlayed> out;
  const double beat = 60 / (bpm > 0 && std::isfinite(bpm) ? bpm : 72);
  const size_t row = s.Prog >= 0 && s.Prog < int64_t(xjProgs().size()) ? size_t(s.Prog) : 0;
  const auto& P = xjProgs()[row];
  // Only the first voice with the first progression gets the melody as written; other combinations
  // get it moved onto chord notes.
  const auto mel = s.Voice == 0 && s.Prog == 0 ? xjMelody() : xjSnapMelody(row);
  const double key = double(s.Key);
  const bool stabs = !(s.Patch.Pad && s.Patch.Ops.empty());
  for (int j = 0; j < bars; j++) {
    const double t = 4 * beat * j;
    const auto& ch = P.chords[size_t(j) % 4];
    // Chord notes start 25 ms apart, lowest first, like a slow strum. Notes are added part by
    // part, so the result isn't sorted by time.
    for (size_t k = 0; k < ch.size(); k++) out.push_back({ch[k] + key, 0.5, t + 0.025 * double(k), 3.8 * beat});
    out.push_back({ch[0] + key - 12, s.Patch.Sub, t, 3.6 * beat});
    if (stabs)
      for (size_t k = 0; k < ch.size(); k++)
        out.push_back({ch[k] + 12 + key, 0.25, t + 2.5 * beat + 0.02 * double(k), 1.2 * beat});
    for (const xjNote& m : mel)
      if (int(std::floor(m.beat / 4)) == j % 4)
        out.push_back({m.note + key, 0.42, t + std::fmod(m.beat, 4) * beat, 1.4 * beat});
  }
  return out;
}

// ---- randomize ----

const std::vector<std::string>& xjNameHeads() {
  static const std::vector<std::string> v = {"plaza",   "lobby", "mall",    "sunset", "teal", "dolphin",
                                             "jacuzzi", "arcade", "marina", "atrium", "skyline", "pool",
                                             "neon",    "hotel", "fountain", "escalator"};
  return v;
}
const std::vector<std::string>& xjNameTails() {
  static const std::vector<std::string> v = {"84",     "86",     "89",     "91",      "95",      "fm",     "vhs",
                                             "tape",   "dreams", "lounge", "deluxe", "forever", "online", "nights"};
  return v;
}

xjPatch xjRandomPatch(const std::function<double()>& u) {
  // Each call takes one draw, so the order of calls below is part of the result: adding or moving
  // one changes the patch a given sequence produces.
  auto U = [&u](double a, double b) { return a + (b - a) * u(); };
  const double pick = u();
  // The chances are 55% for the first voice, 25% for the second and 20% for the third.
  const size_t base = pick < 0.55 ? 0 : pick < 0.8 ? 1 : 2;
  xjPatch p = xjClonePatch(xjPresets()[base]);
  for (size_t i = 0; i < p.Ops.size(); i++) {
    xjOp& o = p.Ops[i];
    // Changes are factors, so a zero stays zero and an operator without modulation doesn't gain
    // any. An Index of 2.2 ends between 1.65 and 2.75.
    o.Index *= 1 + U(-0.25, 0.25);
    o.IdxDec *= 1 + U(-0.3, 0.3);
    o.IdxS = std::min(0.35, o.IdxS * (1 + U(-0.3, 0.3)));
    o.Level *= 1 + U(-0.1, 0.1);
    o.D *= 1 + U(-0.25, 0.25);
    o.S = std::min(0.6, o.S * (1 + U(-0.25, 0.25)));
    o.R *= 1 + U(-0.3, 0.3);
    // The first operator keeps its tuning, so the patch as a whole stays in tune.
    if (i > 0) o.Det = U(-6, 6);
    if (base == 1 && i == 0) {
      static const double mr[4] = {3.5, 3.5, 2.76, 4};
      // 3.5 is listed twice and so comes up half the time. The min keeps the index inside the
      // table should u return 1.
      o.Mr = mr[std::min<size_t>(3, size_t(u() * 4))];
    }
  }
  if (p.Tine) {
    p.Tine->Level *= 1 + U(-0.3, 0.3);
    static const double rt[4] = {14, 14, 11, 17};
    p.Tine->Ratio = rt[std::min<size_t>(3, size_t(u() * 4))];
  }
  if (p.Pad) {
    p.Pad->Det *= 1 + U(-0.3, 0.3);
    p.Pad->A *= 1 + U(-0.3, 0.3);
    p.Pad->Bright *= 1 + U(-0.25, 0.25);
  } else if (u() < 0.25) {
    xjPad n;
    n.Level = U(0.03, 0.06);
    n.Det = U(6, 12);
    n.A = U(0.6, 1.2);
    n.Bright = 3 + 2 * u();
    p.Pad = n;
  }
  p.Sub = U(0.45, 0.6);
  // Name is still that of the starting voice.
  return p;
}

}  // namespace keyboards
