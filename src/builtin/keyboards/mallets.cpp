// The modal mallets' model table, state record and texts, the note builder and the processor.
#include "mallets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "devices/helpers.h"
#include "song/transport.h"

namespace keyboards {

// A note becomes sound in two stages: the settings record and a row of the model table are turned
// into a voice of ready-made modes, then the processor spins those modes sample by sample. The
// record's `Inst` indexes the table by position, so reordering rows changes what saved records
// play. Everything derived from the record goes through `xiHeld` first, while the record itself
// keeps the loaded floats. In the processor, messages wait in `q` until due, sounding voices sit
// in `vs`, and both hand finished voices to `back`, where the main thread reaps them.
const std::vector<xiModel>& xiModels() {
  static const std::vector<xiModel> m = {
      {"marimba", 48, {1, 3.99, 10.65}, {1, 0.32, 0.1}, {1, 0.3, 0.12}, 1.3, 0},
      {"xylophone", 60, {1, 3, 6.25, 9.8}, {1, 0.45, 0.2, 0.08}, {1, 0.5, 0.3, 0.2}, 0.55, 0},
      {"glock", 72, {1, 2.76, 5.4, 8.93}, {1, 0.4, 0.25, 0.12}, {1, 0.7, 0.5, 0.35}, 2.6, 0},
      {"kalimba", 60, {1, 6.27, 17.55}, {1, 0.25, 0.08}, {1, 0.25, 0.1}, 1.7, 0},
      {"steel pan", 60, {1, 2, 3, 4.02}, {1, 0.55, 0.3, 0.16}, {1, 0.7, 0.5, 0.35}, 1.6, 4},
      {"vibes", 60, {1, 4, 10}, {1, 0.22, 0.06}, {1, 0.4, 0.2}, 3.2, 0},
      {"bonang", 60, {1, 1.52, 2.66, 3.1}, {1, 0.5, 0.3, 0.15}, {1, 0.6, 0.4, 0.3}, 1.8, 9},
      {"bell", 60, {0.5, 1, 1.19, 1.5, 2, 2.5}, {0.5, 1, 0.6, 0.3, 0.5, 0.2}, {1.6, 1, 0.8, 0.6, 0.5, 0.3}, 3.5, 0},
      {"bowl", 60, {1, 2.71, 5.15}, {1, 0.3, 0.12}, {1, 0.6, 0.4}, 6, 2},
      {"bottles", 72, {1, 2.32, 4.25}, {1, 0.4, 0.2}, {1, 0.5, 0.3}, 1.4, 0},
      {"tongue", 48, {1, 2.4, 4.1}, {1, 0.12, 0.04}, {1, 0.4, 0.2}, 1.8, 0},
      {"slit drum", 48, {1, 2.2, 3.7}, {1, 0.4, 0.15}, {1, 0.5, 0.3}, 0.28, 0},
  };
  return m;
}

// ---- state ----

std::string xiStateText(const xiS& s) {
  std::string o = "{\"Inst\":" + std::to_string(s.Inst);
  o += ",\"Mal\":" + base::jsNum(s.Mal);
  o += ",\"Ring\":" + base::jsNum(s.Ring);
  o += ",\"Sun\":" + base::jsNum(s.Sun);
  o += ",\"Wind\":" + base::jsNum(s.Wind);
  o += ",\"Spread\":" + base::jsNum(s.Spread);
  o += ",\"Trees\":" + std::to_string(s.Trees);
  o += ",\"Chicks\":" + std::to_string(s.Chicks) + "}";
  return o;
}

namespace {

// The casts matter: `tolower` is undefined for negative values other than EOF, which a signed char
// gives for bytes above 127.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// The first entry whose name matches in any case, or null.
const base::Value* findAny(const base::Obj& o, std::string_view k) {
  for (auto& e : o.kv)
    if (sameName(e.K, k)) return &e.V;
  return nullptr;
}

// A JSON number into a whole count: the range check comes before the conversion, so 1e300 never
// reaches an integer cast; a fraction or a non-number is an error.
bool wholeOf(const base::Value& v, double lo, double hi, double fallback, int64_t& out) {
  const double* d = v.num();
  if (!d || !std::isfinite(*d) || std::floor(*d) != *d) return false;
  double x = *d;
  if (x < lo || x > hi) x = fallback < 0 ? std::clamp(x, lo, hi) : fallback;
  out = int64_t(x);
  return true;
}

}  // namespace

bool xiStateRead(const std::string& text, xiS& into) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  // Fields are read into this copy and `into` is assigned only at the end, so a bad Spread after a
  // good Inst changes nothing.
  xiS r = into;
  if (auto* e = findAny(*o, "Inst"))
    if (!wholeOf(*e, 0, 11, 0, r.Inst)) return false;
  // A count out of range clamps (fallback -1); an instrument row out of range falls back to 0.
  if (auto* e = findAny(*o, "Trees"))
    if (!wholeOf(*e, 1, 5, -1, r.Trees)) return false;
  if (auto* e = findAny(*o, "Chicks"))
    if (!wholeOf(*e, 0, 6, -1, r.Chicks)) return false;
  struct F {
    const char* k;
    double* p;
  } fs[] = {{"Mal", &r.Mal}, {"Ring", &r.Ring}, {"Sun", &r.Sun}, {"Wind", &r.Wind}, {"Spread", &r.Spread}};
  for (auto& f : fs) {
    const base::Value* e = findAny(*o, f.k);
    if (!e) continue;
    const double* d = e->num();
    if (!d) return false;
    if (std::isfinite(*d)) *f.p = *d;
  }
  into = r;
  return true;
}

// Mended: a float the record keeps out of 0..1 went into the sound as it stood: past a Mal of 1.4
// the mallet noise's time constant turned negative and its burst grew without end, and far out
// (1e308) the powers overflowed and the picture's counts with them. The record keeps what was
// loaded; what is made from it takes the floats held.
xiS xiHeld(const xiS& s) {
  xiS h = s;
  for (double* x : {&h.Mal, &h.Ring, &h.Sun, &h.Wind, &h.Spread}) *x = std::isfinite(*x) ? std::clamp(*x, 0.0, 1.0) : 0.5;
  return h;
}

// From 800 Hz at Sun 0 to 16000 Hz at 1; the default 0.6 gives about 4827 Hz.
double xiCut(const xiS& s) { return 800 * std::pow(20.0, xiHeld(s).Sun); }
double xiTremRate(const xiS& s) { return 0.6 + 6.5 * xiHeld(s).Wind; }
double xiTremDepth(const xiS& s) { return 0.55 * xiHeld(s).Wind; }
// Ring 0.5 gives exactly 1, the table's own ring time; the ends are a quarter and four times it.
double xiRingFactor(const xiS& s) { return 0.25 * std::pow(16.0, xiHeld(s).Ring); }
// 120 bpm gives 0.375 s. The negated comparison also catches NaN.
double xiEchoTime(double bpm) {
  if (!(bpm > 0) || !std::isfinite(bpm)) bpm = 100;
  return 60 / bpm * 0.25 * 3;
}
// One gives 0.33, three 0.5 and six 0.75. `xiHeld` does not hold the counts, so staying below 1
// relies on the 0..6 clamp in `xiStateRead`.
double xiFeedback(const xiS& s) { return s.Chicks > 0 ? 0.25 + 0.5 * double(s.Chicks) / 6 : 0; }
double xiEchoOut(const xiS& s) { return s.Chicks >= 1 ? 0.55 : 0; }

namespace {
std::string oneDecimal(double x) {
  char b[64];
  std::snprintf(b, sizeof b, "%.1f", x);
  return b;
}
const xiModel& modelOf(const xiS& s) {
  const auto& m = xiModels();
  return m[s.Inst >= 0 && s.Inst < int64_t(m.size()) ? size_t(s.Inst) : 0];
}
}  // namespace

std::string xiText(const std::string& key, const xiS& loaded) {
  const xiS s = xiHeld(loaded);
  if (key == "mal") return s.Mal < 0.33 ? "mallet soft" : s.Mal < 0.66 ? "mallet medium" : "mallet hard";
  // This is the time before the pitch scaling in `xiBuild`, so high notes ring shorter than the
  // text says and low ones longer.
  if (key == "ring") return "ring " + devices::secsText(modelOf(s).ring * xiRingFactor(s));
  if (key == "sun") {
    const double c = xiCut(s);
    if (c >= 1000) return "sun " + oneDecimal(c / 1000) + "k";
    return "sun " + std::to_string(int64_t(std::floor(c + 0.5)));
  }
  if (key == "wind") return s.Wind < 0.03 ? "wind calm" : "wind " + oneDecimal(xiTremRate(s)) + " hz";
  if (key == "trees") return "trees " + std::to_string(s.Trees);
  if (key == "spread") return "spread " + std::to_string(int64_t(std::floor(22 * s.Spread + 0.5))) + " ct";
  if (key == "chicks") return "echo " + std::to_string(s.Chicks);
  return "";
}

// ---- the note builder ----

std::unique_ptr<xiVoice> xiBuild(const xiS& loaded, double note, double vel, double sr) {
  const xiS s = xiHeld(loaded);
  auto v = std::make_unique<xiVoice>();
  const xiModel& M = modelOf(s);
  const double f0 = 440 * std::pow(2.0, (note - 69) / 12);
  v->gain = 0.22 * vel;
  const double b = 0.25 + 1.6 * s.Mal;
  const double rf = xiRingFactor(s);
  // The counts are not covered by `xiHeld`; this bounds the strands per mode and the reserve
  // below.
  const int64_t trees = std::clamp<int64_t>(s.Trees, 1, 5);
  // An upper bound: the first two modes may each have `trees` strands, doubled again by beating,
  // and the others add one each.
  v->modes.reserve(2 * 2 * size_t(trees) + M.ratios.size());
  for (size_t i = 0; i < M.ratios.size(); i++) {
    const double r = M.ratios[i];
    // Partials above 17 kHz are left out: a glock loses its 8.93 ratio once f0 passes about 1904
    // Hz.
    if (r * f0 > 17000) continue;
    double a = M.amps[i] / (1 + 0.3 * double(i));
    // Mallet hardness tilts the upper partials by b^i. A fully hard mallet has b = 1.85, so the
    // third mode would get 3.42 and is capped at 2; a fully soft one gives it 0.0625. Ratios up to
    // 1 are untouched, which spares the bell's 0.5 partial as well as its fundamental.
    if (r > 1) a *= std::min(2.0, std::pow(b, double(i)));
    // The pitch factor is 1 at 261 Hz and about 0.78 an octave higher. The 50 ms floor keeps the
    // division below finite.
    const double T = std::max(0.05, std::pow(261 / f0, 0.35) * rf * M.decays[i] * M.ring);
    // Per-sample decay: after T seconds a mode is down to e^-5, about -43 dB.
    const double k = std::exp(-5 / (T * sr));
    const int64_t n = i < 2 ? trees : 1;
    std::vector<double> cents;
    for (int64_t j = 0; j < n; j++) {
      // Strands spread evenly around the centre: three at Spread 0.35 sit at -7.7, 0 and 7.7
      // cents. A single strand takes the 0 branch, which avoids dividing by n - 1 = 0.
      const double d = n >= 2 ? 22 * s.Spread * (2 * double(j) / double(n - 1) - 1) : 0;
      if (M.beat > 0 && i < 2) {
        cents.push_back(d - M.beat);
        cents.push_back(d + M.beat);
      } else {
        cents.push_back(d);
      }
    }
    // Dividing by the root of the strand count keeps the power about level as strands are added;
    // three beating strands make six modes, each at a / 2.45.
    const double amp = a / std::sqrt(double(cents.size()));
    for (double c : cents) {
      xiMode m;
      m.w = std::pow(2.0, c / 1200) * r * f0 * 2 * std::numbers::pi / sr;
      // The phasor starts on x while the output is read from y, so a mode begins near zero instead
      // of with a click.
      m.x = amp;
      m.c = std::cos(m.w);
      m.s = std::sin(m.w);
      m.k = k;
      v->modes.push_back(m);
    }
  }
  v->nzA = vel * 0.5 * s.Mal;
  // The contact noise fades with a time constant from 14 ms (soft) down to 4 ms (hard).
  const double tau = 0.004 + 0.01 * (1 - s.Mal);
  v->nzK = std::exp(-1 / (tau * sr));
  // The 0.45 sr limit keeps the tangent below its pole at half the sample rate.
  const double fc = std::min({16000.0, (2 + 8 * s.Mal) * f0, 0.45 * sr});
  const double g = std::tan(std::numbers::pi * fc / sr);
  v->ba1 = 1 / (1 + g * (1 / 1.2 + g));
  v->ba2 = g * v->ba1;
  v->ba3 = g * v->ba2;
  return v;
}

// ---- the processor ----

xiProc::xiProc(double sampleRate, uint64_t seed) : sr(sampleRate > 0 ? sampleRate : 48000), rng(seed) {
  // One spare place, because an "on" message adds its voice before the oldest is evicted; the
  // audio thread must not trigger a reallocation.
  vs.reserve(xiVoiceMax + 1);
  // Room for every voice that can be out at once, plus 64 messages that carry none.
  q.reserve(keysReturn<xiVoice>::Cap + 64);
}

xiProc::~xiProc() {
  for (xiVoice* v : vs) delete v;
  for (auto& m : q) delete m.v;
}

double xiProc::rand01() { return keysRand01(rng); }

void xiProc::send(double now, const xiMsg& m) {
  if (now < m.at) {
    if (!song::qPushRT(q, m, [](const xiMsg& x) { return x.at; })) {
      // Cannot happen while the device keeps its bound; the voice still goes home.
      if (m.v) back.give(m.v);
      dropped++;
    }
    return;
  }
  handle(m);
}

void xiProc::handle(const xiMsg& m) {
  switch (m.t) {
    case xiT::p:
      cut = m.cut;
      trR = m.tr[0];
      trD = m.tr[1];
      break;
    case xiT::on: {
      xiVoice* v = m.v;
      if (!v) break;
      // Voices are built unbent, so one arriving during a bend is turned to the current bend here.
      // `w` itself stays unbent, as later glides start from it.
      if (bm != 1)
        for (auto& md : v->modes) {
          const double th = std::min(md.w * bm, 0.9 * std::numbers::pi);
          md.c = std::cos(th);
          md.s = std::sin(th);
        }
      vs.push_back(v);
      while (vs.size() > xiVoiceMax) {
        back.give(vs.front());
        vs.erase(vs.begin());
      }
      break;
    }
    case xiT::bend:
      // Only the target is set; `render` moves `bs` towards it block by block.
      bt = m.bend;
      break;
    case xiT::panic:
      // Waiting voices go straight home, but sounding ones are only damped: at 0.995 per sample
      // they fall by e^-5 in about 1000 samples, and `render` collects them once quiet.
      for (auto& x : q) back.give(x.v);
      q.clear();
      for (xiVoice* v : vs)
        for (auto& md : v->modes) md.k = std::min(md.k, 0.995);
      break;
  }
}

void xiProc::fresh(uint64_t seed) {
  for (auto& x : q) back.give(x.v);
  q.clear();
  for (xiVoice* v : vs) back.give(v);
  vs.clear();
  back.reap();
  lfo = 0;
  z = {};
  bt = bs = 0;
  bm = 1;
  rng = seed;
}

void xiProc::Process(std::span<const wa::Port>, std::span<const wa::Port> out, double time) {
  if (out.empty() || out[0].n < 1) return;
  float* L = out[0][0];
  float* R = out[0].n > 1 ? out[0][1] : nullptr;
  render(L, R, 128, time);
}

void xiProc::render(float* L, float* R, int n, double t) {
  // Messages due by the block's end take effect at its start, so timing is rounded to a block.
  const double tEnd = t + double(n) / sr;
  // Due messages are handled in order and leave the queue in one move; a panic among them has
  // emptied it already.
  size_t k = 0;
  while (k < q.size() && q[k].at <= tEnd) {
    const xiMsg m = q[k];
    q[k++].v = nullptr;  // the voice is the handler's now, whatever it does to the queue
    handle(m);
    // After a panic the queue is empty; a stale k would send the erase below past its end.
    if (q.empty()) k = 0;
  }
  q.erase(q.begin(), q.begin() + ptrdiff_t(k));
  // Until the first "p" message sets a cutoff nothing sounds, though due messages are still
  // handled.
  if (cut == 0) return;
  const double g = std::tan(std::numbers::pi * std::min(cut, 0.45 * sr) / sr);
  const double a1 = 1 / (1 + g * (1.7 + g)), a2 = g * a1, a3 = g * a2;
  bool glide = false;
  if (bt != bs) {
    const double old = bm;
    // A 6 ms approach: a 128-frame block at 48 kHz covers about 36% of the remaining distance.
    bs += (bt - bs) * (1 - std::exp(-double(n) / (0.006 * sr)));
    // Snapping ends the approach, so later blocks can take the cheaper loop without gliding.
    if (std::fabs(bt - bs) < 1e-5) bs = bt;
    bm = std::pow(2.0, bs / 12);
    if (bm != old) {
      glide = true;
      for (xiVoice* v : vs)
        for (auto& md : v->modes) {
          const double th1 = std::min(bm * md.w, 0.9 * std::numbers::pi);
          md.tc = std::cos(th1);
          md.ts = std::sin(th1);
          const double d = (th1 - std::min(md.w * old, 0.9 * std::numbers::pi)) / double(n);
          // Short series for the cosine and sine of the small per-sample angle step, with which
          // the loop turns each mode's rotation gradually.
          md.cd = 1 - d * d / 2;
          md.sd = d - d * d * d / 6;
        }
    }
  }
  for (int i = 0; i < n; i++) {
    double e = 0;
    // All voices draw from one noise generator, so this newest-to-oldest order decides who gets
    // which value; changing it changes a seeded render.
    for (size_t vi = vs.size(); vi-- > 0;) {
      xiVoice& v = *vs[vi];
      double sum = 0;
      if (glide) {
        for (auto& md : v.modes) {
          const double o = md.s * md.x + md.c * md.y;
          const double nx = md.k * (md.c * md.x - md.s * md.y);
          md.y = md.k * o;
          md.x = nx;
          sum += md.y;
          // The old cosine is saved because the sine update needs it after `md.c` is overwritten.
          const double c = md.c;
          md.c = c * md.cd - md.s * md.sd;
          md.s = md.s * md.cd + c * md.sd;
        }
      } else {
        for (auto& md : v.modes) {
          const double o = md.s * md.x + md.c * md.y;
          const double nx = md.k * (md.c * md.x - md.s * md.y);
          md.y = md.k * o;
          md.x = nx;
          sum += md.y;
        }
      }
      if (v.nzA > 1e-5) {
        const double r = rand01();
        const double v3 = v.nzA * (2 * r - 1) - v.bz2;
        v.nzA *= v.nzK;
        const double v1 = v.ba1 * v.bz1 + v.ba2 * v3;
        const double v2 = v.bz2 + v.ba2 * v.bz1 + v.ba3 * v3;
        v.bz1 = 2 * v1 - v.bz1;
        v.bz2 = 2 * v2 - v.bz2;
        sum += v1;
      }
      e += v.gain * sum;
    }
    lfo += trR / sr;
    if (lfo >= 1) lfo -= 1;
    // The tremolo only lowers the level: at depth 0.55 it swings between 0.45 and 1.
    const double amp = 1 - trD / 2 + (trD / 2) * std::sin(2 * std::numbers::pi * lfo);
    const double v3 = amp * e - z[1];
    const double v1 = a1 * z[0] + a2 * v3;
    const double v2 = z[1] + a2 * z[0] + a3 * v3;
    z[0] = 2 * v1 - z[0];
    z[1] = 2 * v2 - z[1];
    L[i] += float(v2);
    if (R) R[i] += float(v2);
  }
  // The exact targets replace the stepped values, so the series' error does not build up over
  // successive glides.
  if (glide)
    for (xiVoice* v : vs)
      for (auto& md : v->modes) {
        md.c = md.tc;
        md.s = md.ts;
      }
  // Rung-out voices leave (the order of the rest kept) and go home to be freed.
  size_t w = 0;
  for (size_t i = 0; i < vs.size(); i++) {
    xiVoice* v = vs[i];
    bool live = false;
    for (auto& md : v->modes)
      if (std::fabs(md.x) + std::fabs(md.y) > 1e-5) {
        live = true;
        break;
      }
    if (!live) live = v->nzA > 1e-5;
    // If the return ring is full the voice stays in the list and is offered again next block, so
    // it is not lost.
    if (live || !back.give(v))
      vs[w++] = v;
  }
  vs.resize(w);
}

}  // namespace keyboards
