// The wave-terrain synth device "xl-3": the panel values and the engine record they become, the
// two lands and their builds, notes, expression, the level trim, the bar values, randomize and
// evolve, and the saved settings. Main thread only; the processor is reached through Send.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"
#include "builtin/terrain/terrain.h"
#include "devices/devices.h"
#include "devices/helpers.h"
#include "devices/made.h"
#include "devices/shift.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace terrain {

namespace {
constexpr double pi = std::numbers::pi;


// A finite number under a value (numbers and whole numbers alike).
bool numOf(const base::Value* v, double& out) {
  // A missing value or a wrong type leaves out untouched. A NaN or infinity is written to out
  // before the false comes back, so out may be used only after a true.
  if (!v) return false;
  if (auto* d = v->num()) out = *d;
  else if (auto* i = v->integer()) out = double(*i);
  else return false;
  return std::isfinite(out);
}

// Rounds to thousandths with halves going up: 0.1236 gives floor(124.1) / 1000 = 0.124.
double round3(double v) { return std::floor(1000 * v + 0.5) / 1000; }

const uniform rnd = [] { return base::rnd(); };
}  // namespace

// The saved names of the 18 knob values, in the order of xlField: entry i here names field i
// there, so both lists must change together. Renaming a key makes setParams miss it in older
// settings and keep the present value.
const char* const xlKeys[18] = {"size", "shape", "morph", "drift", "rel",     "attack", "decay", "sustain", "cut",
                                "res",  "fenv",  "fdec",  "mspread", "mdet", "weather", "vsize", "pamt",    "samt"};
// Sine cycles of X and Y per turn for path 1: {2, 3} swings X twice while Y swings three times.
// The ratio limit 0..4 in setParams and the % 5 wraps depend on there being five rows.
const int xlRatios[5][2] = {{1, 2}, {1, 3}, {2, 3}, {3, 4}, {1, 4}};

// Gives a pointer into u, so the caller can read or write through it while u lives. An index
// outside 0..17 gives null; the loops in this file stay inside and dereference without a test.
double* xlField(xlUI& u, int i) {
  double* f[18] = {&u.size, &u.shape, &u.morph, &u.drift, &u.R,       &u.A,     &u.D,    &u.S,    &u.cut,
                   &u.res,  &u.fAmt,  &u.fDec,  &u.mSpread, &u.mDet, &u.weather, &u.vSize, &u.pAmt, &u.sAmt};
  return i >= 0 && i < 18 ? f[i] : nullptr;
}

// Start shape of the drawn path: 32 points around the unit circle, stored x then y. Point 8 is a
// quarter turn, about (0, 1), at d[16] and d[17].
std::array<double, 64> xlUI::circle() {
  std::array<double, 64> d{};
  for (int i = 0; i < 32; i++) {
    d[size_t(2 * i)] = std::cos(2 * pi * i / 32);
    d[size_t(2 * i + 1)] = std::sin(2 * pi * i / 32);
  }
  return d;
}

// Where the dot is at phase ph, counted in turns, on a path of radius r around (cx, cy). The
// flattening k and the tilt e use the same formulas as k and tilt in xlParams and must stay equal
// to them, or the level estimate would follow another curve than the one described to the engine.
// Shape 0.35 gives k = 0.72 and e = 1.2.
std::array<double, 2> xlPathPoint(const xlUI& u, double ph, double r, double cx, double cy) {
  double k = 1 - 0.8 * u.shape, e = u.shape * 2 + 0.5, th = 2 * pi * ph, X, Y;
  if (u.path == 0) {
    X = r * std::cos(th);
    Y = r * k * std::sin(th);
  } else if (u.path == 1) {
    // C++ keeps the sign in %, so 5 is added before the second wrap: -1 becomes 4, not a negative
    // index.
    int ri = ((u.ratio % 5) + 5) % 5;
    X = r * std::sin(xlRatios[ri][0] * th);
    Y = r * std::sin(xlRatios[ri][1] * th + k * pi / 2);
  } else {
    // Walks the 32 drawn points with straight lines between them. Phase 0.99 gives 31.68: i = 31,
    // f = 0.68, and j wraps to 0, which closes the loop.
    double fl = std::floor(32 * ph);
    int i = int(std::fmod(fl, 32.0));
    // fmod keeps the sign too: phase -0.01 floors to -1 and lands on point 31, still with f =
    // 0.68.
    if (i < 0) i += 32;
    int j = (i + 1) % 32;
    double f = 32 * ph - fl;
    const auto& d = u.dpath;
    X = r * (d[size_t(2 * i)] + (d[size_t(2 * j)] - d[size_t(2 * i)]) * f);
    Y = r * (d[size_t(2 * i + 1)] + (d[size_t(2 * j + 1)] - d[size_t(2 * i + 1)]) * f);
  }
  double x = cx + std::cos(e) * X - std::sin(e) * Y, y = cy + std::sin(e) * X + std::cos(e) * Y;
  // The land spans -1..1 on both axes, so a path that reaches past the edge is pressed flat
  // against it.
  return {std::clamp(x, -1.0, 1.0), std::clamp(y, -1.0, 1.0)};
}

// Turns the 0..1 panel values into the engine's ranges. Times and cutoff are exponential, so equal
// knob steps multiply by equal amounts: A runs from 0.002 through about 0.063 at the middle to 2,
// and cutHz covers nine octaves from 40 to 20480. The trim is passed in, so it has to be worked
// out beforehand.
xlP xlParams(const xlUI& u, int edo, double bpm, double trim) {
  xlP p;
  p.R0 = float(0.15 + 0.6 * u.size);
  p.k = float(1 - 0.8 * u.shape);
  p.tilt = float(0.5 + 2 * u.shape);
  p.morph = float(u.morph);
  p.moons = u.moons;
  p.A = float(0.002 * std::pow(1000.0, u.A));
  p.D = float(0.02 * std::pow(150.0, u.D));
  p.S = float(u.S);
  p.R = float(0.03 * std::pow(100.0, u.R));
  p.cutHz = float(40 * std::exp2(9 * u.cut));
  p.res = float(u.res);
  p.fAmt = float(u.fAmt);
  p.fDec = float(0.02 * std::pow(100.0, u.fDec));
  p.path = u.path;
  int ri = ((u.ratio % 5) + 5) % 5;
  p.lp = xlRatios[ri][0];
  p.lq = xlRatios[ri][1];
  for (size_t i = 0; i < 64; i++) p.dpath[i] = float(u.dpath[i]);
  p.drift = float(u.drift);
  p.mSpread = float(u.mSpread);
  p.mDet = float(u.mDet);
  p.weather = float(u.weather);
  p.wMode = u.wMode;
  p.wBars = u.wBars;
  p.vSize = float(u.vSize);
  p.pAmt = float(u.pAmt);
  p.sAmt = float(u.sAmt);
  p.voices = u.voices;
  p.edo = edo;
  p.tuned = u.tuned;
  p.bpm = float(bpm);
  p.trim = float(trim);
  return p;
}

// The six keys written here are the ones loadLand looks up by name.
base::Value hillsValue(const hills& hs) {
  auto l = base::newList();
  for (const xlHill& h : hs) {
    auto o = base::newObj();
    o->Set("x", h.x);
    o->Set("y", h.y);
    o->Set("h", h.h);
    o->Set("w", h.w);
    o->Set("c", h.c);
    o->Set("a", h.a);
    l->push_back(base::Value(o));
  }
  return base::Value(l);
}

// Fills L from a saved record. A 4096-cell image wins over hills; with neither in the right size
// it returns false and leaves L as it was.
bool loadLand(const base::Value& v, xlLand& L) {
  const base::Obj* o = v.obj();
  if (!o) return false;
  // 4096 is the 64 by 64 grid, row after row; another length is not taken as an image. The hills
  // of L stay in place under the new image.
  if (const base::Value* im = o->find("img"); im && im->list() && im->list()->size() == 4096) {
    std::vector<float> g(4096, 0.f);
    // Cells that are not finite numbers keep the 0 set here instead of failing the whole land.
    const base::List& l = *im->list();
    for (size_t i = 0; i < 4096; i++) {
      double x = 0;
      // Saved heights lie in -1..1; anything else (1e300, a text) would only poison the raster.
      if (numOf(&l[i], x)) g[i] = float(std::clamp(x, -1.0, 1.0));
    }
    L.img = std::move(g);
    const base::Value* nm = o->find("name");
    L.name = nm && nm->str() ? *nm->str() : std::string();
    return true;
  }
  if (const base::Value* hv = o->find("hills"); hv && hv->list() && hv->list()->size() == 8) {
    hills hs;
    for (const base::Value& e : *hv->list()) {
      xlHill h;
      if (const base::Obj* ho = e.obj()) {
        double* f[6] = {&h.x, &h.y, &h.h, &h.w, &h.c, &h.a};
        const char* k[6] = {"x", "y", "h", "w", "c", "a"};
        for (int i = 0; i < 6; i++) {
          double x = 0;
          // A field that is missing or not a number keeps the xlHill start value, and an entry
          // that is no object still adds a hill, so the count stays eight.
          if (numOf(ho->find(k[i]), x)) *f[i] = x;
        }
      }
      hs.push_back(xlSaneHill(h));
    }
    L.H = hs;
    // H holds the hills as set and D the ones buildLand rasters. Both are filled so the loaded
    // land is there at once, and the image is dropped because it would otherwise take part in the
    // raster.
    L.D = xlCopy(hs);
    L.img.reset();
    L.name.clear();
    return true;
  }
  return false;
}

std::shared_ptr<xl3Dev> xl3Of(const devices::Inst& in) {
  return devices::madeOf<xl3Dev>().of(in);
}

// The one way for an xlMsg to reach the processor. The tap sees each message even with no audio
// context. A level pack is also kept in sent, so the main thread holds a reference until the audio
// side has let go; a use count of 1 means sent is the last owner.
void xl3Dev::sendMsg(const xlMsg& m) {
  if (tap) tap(m);
  // Packs the processor let go of are dropped here, on the main thread, never on the audio one.
  sent.erase(std::remove_if(sent.begin(), sent.end(), [](const levelsP& p) { return p.use_count() == 1; }),
             sent.end());
  if (m.lv) sent.push_back(m.lv);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  // The closure owns its own reference to the processor and its own copy of the message, so
  // neither depends on this call's locals when it runs. The time is read at that moment, not here.
  xlProcP pr = proc;
  auto box = std::make_shared<xlMsg>(m);
  ac->Send([c, pr, box] { pr->send(c->CurrentTime(), *box); });
}

// Without a callback, or below 1, the tuning falls back to 12 steps; larger values stop at 10000.
int xl3Dev::readEdo() const {
  int e = edoF ? edoF() : 12;
  return e < 1 ? 12 : std::min(e, 10000);
}

// NaN fails b > 0, so it falls back to 120 along with zero, negative and infinite tempos.
double xl3Dev::readBpm() const {
  double b = bpmF ? bpmF() : 120;
  return b > 0 && std::isfinite(b) ? b : 120;
}

// Sends the whole record, not the changed field, with the trim as it stands. Call matchLevel first
// when the change affects loudness.
void xl3Dev::pushParams() {
  xlMsg m;
  m.t = xlKind::p;
  m.p = xlParams(ui, readEdo(), readBpm(), trim);
  sendMsg(m);
}

// Samples one turn of the path over the blended lands, centred at 0, 0 with 0.8 of the engine's
// radius R0, and returns the RMS and the peak of the heights around their mean. Taking out the
// mean keeps a high but flat land from counting as loud.
std::pair<double, double> xl3Dev::estimateLevel() const {
  // Until both lands are rastered a fixed guess stands in; matchLevel turns it into a trim of 0.7.
  if (!rasters[0] || !rasters[1]) return {0.3, 1};
  std::array<double, 128> z{};
  double mean = 0;
  for (int i = 0; i < 128; i++) {
    auto pt = xlPathPoint(ui, i / 128.0, 0.8 * (0.15 + 0.6 * ui.size), 0, 0);
    double a = xlLook(*rasters[0], pt[0], pt[1]), b = xlLook(*rasters[1], pt[0], pt[1]);
    z[size_t(i)] = a + ui.morph * (b - a);
    mean += z[size_t(i)];
  }
  mean /= 128;
  // The small floor keeps the division by peak in matchLevel finite on a flat land.
  double peak = 0.001, ss = 0;
  for (double v : z) {
    peak = std::max(peak, std::fabs(v - mean));
    ss += (v - mean) * (v - mean);
  }
  double rms = std::sqrt(ss / 128);
  // More moons lower the estimate: with 0 the factor is 1, with 4 it is sqrt(3) / sqrt(5), about
  // 0.77.
  return {rms * std::sqrt(1 + 0.5 * ui.moons) / std::sqrt(1.0 + ui.moons), peak};
}

void xl3Dev::matchLevel() {
  auto [spread, peak] = estimateLevel();
  // Takes the smaller of the gains that bring the RMS to 0.32 and the peak to 0.7. Spread 0.2 and
  // peak 0.5 give min(1.6, 1.4) = 1.4. A flat land would ask for 16 and is held at 2.5.
  trim = std::clamp(std::min(0.32 / std::max(0.02, spread), 0.7 / peak), 0.4, 2.5);
}

// For changes made by the user: the trim goes first because pushParams sends it, and the host
// hears of the edit last. It does not rebuild the lands.
void xl3Dev::commitEdit() {
  matchLevel();
  pushParams();
  if (edited) edited();
}

// Rasters land i and sends its blurred levels to the engine, unless D and the image equal those of
// the last build; force skips that comparison. The result stays in rasters, which estimateLevel
// reads, so build before calling matchLevel.
void xl3Dev::buildLand(int i, bool force) {
  xlLand& L = land[size_t(i)];
  auto& b = built[size_t(i)];
  // The grids of the same hills and image are the same grids: a hidden device settles every
  // painted frame, and a one-key automation change touches no land.
  if (!force && b && b->first.size() == L.D.size() && b->second == L.img &&
      std::equal(L.D.begin(), L.D.end(), b->first.begin(), [](const xlHill& p, const xlHill& q) {
        return p.x == q.x && p.y == q.y && p.h == q.h && p.w == q.w && p.c == q.c && p.a == q.a;
      }))
    return;
  // This is the key the next call compares with. Leaving it stale would either repeat the work or
  // miss a change.
  b = std::make_pair(L.D, L.img);
  gridP g = xlRaster(L.D, L.img ? &*L.img : nullptr);
  rasters[size_t(i)] = g;
  auto lv = std::make_shared<levels>(xlBlurLevels(g));
  xlMsg m;
  m.t = xlKind::land;
  m.which = i;
  m.lv = lv;
  landsSent++;
  sendMsg(m);
}

// Jumps D straight to the target hills H, then builds, levels and sends in that order, since each
// step reads the result of the one before.
void xl3Dev::settle() {
  for (auto& L : land) L.D = xlCopy(L.H);
  buildLand(0);
  buildLand(1);
  matchLevel();
  pushParams();
}

// The panel has 13 keys, notes 48 to 60. Other notes, and fractional ones such as 50.5, have no
// key and are ignored.
void xl3Dev::light(double n, bool on) {
  double i = n - 48;
  if (sh && sh->keys && i >= 0 && i <= 12 && i == std::floor(i)) sh->keys->dn[size_t(i)] = on;
}

// A note already held is refused, so a repeated press does not start a second voice that one
// release could not answer. The finite checks come before the lookup because NaN does not work as
// a key in held.
void xl3Dev::startNote(double n, double v) {
  if (!std::isfinite(n) || std::fabs(n) > 1000 || !std::isfinite(v) || held.count(n)) return;
  held.insert(n);
  lastNote = n;
  voiceOn(n, std::clamp(v, 0.0, 1.0));
}

void xl3Dev::stopNote(double n) {
  if (!std::isfinite(n) || !held.count(n)) return;
  held.erase(n);
  voiceOff(n);
  // A trigger() on the same note may still have the key lit, so the light is put back after the
  // voice is released.
  if (lit.count(n)) light(n, true);
}

void xl3Dev::panic() {
  xlMsg m;
  m.t = xlKind::panic;
  sendMsg(m);
  // A lost note-off is what a panic answers: held keys are forgotten and go dark, so their next
  // press plays again.
  for (double n : held) light(n, false);
  held.clear();
  endPreview();
}

// Plays a note of length d at context time t. A start in the past moves up to now and the end
// moves with it: now 10, t 9.9 and d 0.5 sound from 10 to 10.5. It does not enter held, so a later
// stopNote does not end it.
void xl3Dev::trigger(double n, double v, double t, double d) {
  if (!std::isfinite(n) || std::fabs(n) > 1000 || !std::isfinite(v) || !std::isfinite(t) || !std::isfinite(d))
    return;
  double now = ac ? ac->CurrentTime() : 0;
  double t0 = std::max(t, now);
  // The on and the off carry the same id, which tells this note from another trigger of the same
  // pitch.
  int64_t id = ++ids;
  xlMsg a;
  a.t = xlKind::on;
  a.at = t0;
  a.n = n;
  a.v = std::clamp(v, 0.0, 1.0);
  a.id = id;
  sendMsg(a);
  xlMsg b;
  b.t = xlKind::off;
  b.at = t0 + d;
  b.n = n;
  b.id = id;
  sendMsg(b);
  // The light callbacks hold the device weakly, so a note scheduled far ahead does not keep it
  // alive.
  std::weak_ptr<xl3Dev> w = self;
  ui::kitAt(now, [w, n] {
    if (auto x = w.lock()) {
      x->lit.insert(n);
      x->light(n, true);
    }
  }, t);
  ui::kitAt(now, [w, n] {
    if (auto x = w.lock()) {
      x->lit.erase(n);
      // The key stays lit while it is also held by hand.
      if (!x->held.count(n)) x->light(n, false);
    }
  }, t + d);
}

void xl3Dev::refreshBar() {
  if (labels.size() < 4) return;
  labels[0]->S = "size " + devices::shPct(ui.size);
  labels[1]->S = "shape " + devices::shPct(ui.shape);
  labels[2]->S = "morph " + devices::shPct(ui.morph);
  labels[3]->S = "moons " + std::to_string(ui.moons);
  if (sh && !sh->extra.empty()) sh->extra[0]->On = shiftOn;
}

// Takes 0..1 for each of the four bar controls. The first three round to whole percents; any other
// index sets the moons in quarters, so 0.7 gives floor(3.3) = 3.
void xl3Dev::setBarValue(int i, double v) {
  if (!std::isfinite(v)) return;
  v = std::clamp(v, 0.0, 1.0);
  if (i == 0) ui.size = std::floor(100 * v + 0.5) / 100;
  else if (i == 1) ui.shape = std::floor(100 * v + 0.5) / 100;
  else if (i == 2) ui.morph = std::floor(100 * v + 0.5) / 100;
  else ui.moons = int(std::floor(4 * v + 0.5));
  refreshBar();
  commitEdit();
}

void xl3Dev::randomizeAll() {
  auto r = [] { return base::rnd(); };
  // A whole number in 0..n-1; the min covers a draw that would round up to n.
  auto whole = [&](int n) { return std::min(n - 1, int(std::floor(n * r()))); };
  ui.size = 0.2 + 0.7 * r();
  ui.shape = r();
  ui.morph = r();
  ui.moons = whole(5);
  ui.A = 0.5 * r();
  ui.D = r();
  ui.S = r();
  ui.R = 0.8 * r();
  ui.cut = 0.4 + 0.6 * r();
  ui.res = 0.7 * r();
  ui.fAmt = 0.6 * r();
  ui.fDec = r();
  // Draws 0 or 1 only, so the drawn path is not picked. The drawn points, bar count, voices,
  // tuning switch, vSize, pAmt and sAmt also keep their values.
  ui.path = whole(2);
  ui.ratio = whole(5);
  ui.drift = 0.6 * r();
  ui.mSpread = r();
  ui.mDet = 0.6 * r();
  ui.weather = r() < 0.5 ? 0 : r();
  ui.wMode = whole(3);
  // Only H changes. The raster follows D, which still has the old hills until something moves it,
  // as settle() does.
  for (auto& L : land) {
    L.H = xlRandomHills(rnd);
    L.img.reset();
    L.name.clear();
  }
  spin = 2.2;
  refreshBar();
  commitEdit();
  if (audition) audition();
}

// Nudges the sound instead of replacing it: twelve knob values, then the hills of lands without an
// image. As in randomizeAll, the hills move in H and not in D.
void xl3Dev::evolve() {
  double* f[12] = {&ui.size, &ui.shape, &ui.morph, &ui.D, &ui.S, &ui.R,
                   &ui.cut,  &ui.res,   &ui.fAmt,  &ui.drift, &ui.mSpread, &ui.mDet};
  // The sum of three draws, centred and scaled, moves a value by at most 0.07, with small steps
  // more likely than large ones.
  for (double* v : f) {
    double a = base::rnd(), b = base::rnd(), c = base::rnd();
    *v = std::clamp(*v + 0.07 * (a + b + c - 1.5) / 1.5, 0.0, 1.0);
  }
  for (auto& L : land) {
    if (L.img) continue;
    for (auto& h : L.H) {
      h.x = std::clamp(h.x + 0.12 * (base::rnd() - 0.5), -0.9, 0.9);
      h.y = std::clamp(h.y + 0.12 * (base::rnd() - 0.5), -0.9, 0.9);
      // Scaled by 0.85 to 1.15, so a hill stays a hill, a hollow a hollow, and a zero height stays
      // zero.
      h.h = h.h * (1 + 0.3 * (base::rnd() - 0.5));
    }
  }
  spin = 1;
  refreshBar();
  commitEdit();
  if (audition) audition();
}

// Writes what setParams reads back. Image cells and drawn points are rounded to thousandths, so
// they return within about 0.0005.
base::ObjP xl3Dev::getParams() const {
  auto o = base::newObj();
  auto landRec = [](const xlLand& L) {
    auto r = base::newObj();
    if (L.img) {
      auto l = base::newList();
      for (float v : *L.img) l->push_back(base::Value(round3(v)));
      r->Set("img", base::Value(l));
      r->Set("name", L.name);
    } else {
      r->Set("hills", hillsValue(L.H));
    }
    return r;
  };
  o->Set("hills", hillsValue(land[0].H));
  o->Set("landB", base::Value(landRec(land[1])));
  // Land A sits under the plain hills key; landA is added only for an image, and setParams looks
  // at it first.
  if (land[0].img) o->Set("landA", base::Value(landRec(land[0])));
  // xlField needs an xlUI it could write to, which this const method does not have, so it works on
  // a copy.
  xlUI u = ui;
  for (int i = 0; i < 18; i++) o->Set(xlKeys[i], *xlField(u, i));
  o->Set("moons", double(ui.moons));
  o->Set("path", double(ui.path));
  o->Set("ratio", double(ui.ratio));
  o->Set("wmode", double(ui.wMode));
  o->Set("wbars", double(ui.wBars));
  o->Set("voices", double(ui.voices));
  o->Set("tuned", ui.tuned);
  auto dp = base::newList();
  for (double v : ui.dpath) dp->push_back(base::Value(round3(v)));
  o->Set("dpath", base::Value(dp));
  return o;
}

base::ObjP xl3Dev::defaults() const {
  auto o = base::newObj();
  o->Set("hills", hillsValue(xlHillsA));
  auto b = base::newObj();
  b->Set("hills", hillsValue(xlHillsB));
  o->Set("landB", base::Value(b));
  xlUI u;
  for (int i = 0; i < 18; i++) o->Set(xlKeys[i], *xlField(u, i));
  // The knob values come from a fresh xlUI, but these are literals: a changed start value has to
  // be entered here too.
  o->Set("moons", 0.0);
  o->Set("path", 0.0);
  o->Set("ratio", 0.0);
  o->Set("wmode", 0.0);
  o->Set("wbars", 2.0);
  o->Set("voices", 8.0);
  o->Set("tuned", false);
  auto dp = base::newList();
  for (double v : xlUI::circle()) dp->push_back(base::Value(v));
  o->Set("dpath", base::Value(dp));
  return o;
}

// Accepts partial settings: a key that is absent or of the wrong type keeps the present value. It
// does not call edited, so loading is not reported as a user's edit.
void xl3Dev::setParams(const base::Obj& s) {
  if (const base::Value* a = s.find("landA"); a && a->obj()) {
    loadLand(*a, land[0]);
  } else if (const base::Value* h = s.find("hills"); h && h->list()) {
    // The bare list is wrapped in an object so that loadLand can apply its own checks.
    auto r = base::newObj();
    r->Set("hills", *h);
    loadLand(base::Value(r), land[0]);
  }
  if (const base::Value* b = s.find("landB"); b && b->obj()) loadLand(*b, land[1]);
  for (int i = 0; i < 18; i++) {
    double x = 0;
    if (numOf(s.find(xlKeys[i]), x)) *xlField(ui, i) = std::clamp(x, 0.0, 1.0);
  }
  int* ints[6] = {&ui.moons, &ui.path, &ui.ratio, &ui.wMode, &ui.wBars, &ui.voices};
  const char* ik[6] = {"moons", "path", "ratio", "wmode", "wbars", "voices"};
  // The limits follow ik by position. They are applied even when the key is absent, so the fields
  // are in range afterwards whatever they held.
  const int lo[6] = {0, 0, 0, 0, 1, 1}, hi[6] = {4, 2, 4, 2, 8, 16};
  for (int i = 0; i < 6; i++) {
    double x = 0;
    // Range-checked before truncating: 1e300 does not fit an int.
    if (numOf(s.find(ik[i]), x)) *ints[i] = int(std::trunc(std::clamp(x, -1e6, 1e6)));
    *ints[i] = std::clamp(*ints[i], lo[i], hi[i]);
  }
  if (const base::Value* t = s.find("tuned"); t && t->boolean()) ui.tuned = *t->boolean();
  if (const base::Value* d = s.find("dpath"); d && d->list() && d->list()->size() == 64) {
    const base::List& l = *d->list();
    for (size_t i = 0; i < 64; i++) {
      double x = 0;
      // Unlike the other settings, a bad entry here becomes 0, not the old coordinate.
      ui.dpath[i] = numOf(&l[i], x) ? std::clamp(x, -1.0, 1.0) : 0;
    }
  }
  // Lands first, because matchLevel measures the rasters; parameters last, because they carry the
  // trim.
  buildLand(0);
  buildLand(1);
  refreshBar();
  matchLevel();
  pushParams();
}

// Builds the device, its panel and the instrument record the host calls. Without an audio context
// the panel and lands still work and no processor is made.
devices::InstP xl3Create(devices::Host& h) {
  auto D = std::make_shared<xl3Dev>();
  xl3Dev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->edoF = h.edo;
  d->bpmF = h.bpm;
  d->scaleF = h.scale;
  d->edited = h.edited;
  d->sh = devices::newInstShell(h, "xl-3",
                                {"size: how wide the dot flies. wider reads more hills, so it is brighter",
                                 "shape: from a circle to a thin, turned ellipse", "morph: from land a to land b",
                                 "moons: small orbits around the dot. they make it wide, like unison"},
                                {72, 80, 80, 64}, {}, {"shift"});
  d->sh->base = 48;
  d->sh->rnd->Title = "randomize: new lands and new values for every setting";
  if (!d->sh->extra.empty())
    d->sh->extra[0]->Title = "shift: every other control. amp, filter, path, moons, weather, lands, drift, velocity, mpe, tuning";
  d->labels = d->sh->vals;
  for (auto& l : d->labels) l->Align = "left";
  d->sh->stage->Cursor = "pointer";
  d->land[0].H = xlCopy(xlHillsA);
  d->land[0].D = xlCopy(xlHillsA);
  d->land[1].H = xlCopy(xlHillsB);
  d->land[1].D = xlCopy(xlHillsB);
  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->proc = std::make_shared<xlProc>(ac.SampleRate, uint64_t(base::rndInt(int64_t(1) << 62)));
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    // The device owns the processor, so a strong reference in its mail callback would be a cycle
    // that keeps both alive.
    std::weak_ptr<xl3Dev> W = D;
    d->proc->mail.Init(*d->node, [W](const xlVisMsg& v) {
      if (auto x = W.lock()) x->visual = v;
    });
    if (h.out) d->node->Connect(h.out);
  }
  d->buildLand(0);
  d->buildLand(1);
  d->matchLevel();
  // Remembered before the first push, so the timer below does not send the same values again.
  d->lastEdo = d->readEdo();
  d->lastBpm = d->readBpm();
  d->pushParams();
  std::weak_ptr<xl3Dev> W = D;
  // Tuning and tempo are polled four times a second and sent only when they differ. The weak
  // pointer lets the timer outlast the device.
  h.timers.push_back(ui::setIntervalQuiet([W] {
    auto x = W.lock();
    if (!x) return;
    int e = x->readEdo();
    double b = x->readBpm();
    if (e != x->lastEdo || b != x->lastBpm) {
      x->lastEdo = e;
      x->lastBpm = b;
      x->pushParams();
    }
  }, 250));
  const double defs[4] = {0.6, 0.35, 0, 0};
  for (int i = 0; i < 4; i++) {
    // Moons are shown to the drag as quarters, the inverse of setBarValue: 3 gives 0.75, which
    // rounds back to 3.
    ui::bindDrag(
        *d->labels[size_t(i)], d->scaleF ? d->scaleF : [] { return 1.0; },
        [d, i] { return i == 0 ? d->ui.size : i == 1 ? d->ui.shape : i == 2 ? d->ui.morph : d->ui.moons / 4.0; },
        [d, i](double v) { d->setBarValue(i, v); }, defs[i], 0.02);
  }
  if (!d->sh->extra.empty())
    d->sh->extra[0]->Listen("click", [d](ui::Ev&) {
      ui::safely([d] {
        d->shiftOn = !d->shiftOn;
        d->refreshBar();
      });
    });
  d->sh->rnd->Listen("click", [d](ui::Ev&) { ui::safely([d] { d->randomizeAll(); }); });
  d->sh->d->evolve = [d] { d->evolve(); };
  d->audition = [d] { d->previewChord(); };
  d->view.last = ui::now();
  d->buildShift();
  d->bindStage();
  d->bindKeys();
  d->sh->press = [d](double n) { d->startNote(n, 0.8); };
  d->sh->release = [d](double n) { d->stopNote(n); };

  devices::InstP in = d->sh->inst();
  // The range told to the host, 24 to 96, is narrower than what startNote accepts.
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{24, 96, {}});
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->noteOn = [d](double n, double v) { d->startNote(n, v); };
  in->noteOff = [d](double n) { d->stopNote(n); };
  in->panic = [d] { d->panic(); };
  in->fresh = [d](uint64_t seed) {
    if (d->proc) d->proc->fresh(seed);
  };
  // Goes to the processor directly and not as an xlMsg, so the tap does not see it. Bends beyond
  // 96 semitones are dropped, not clamped.
  in->bend = [d](double semi) {
    if (!std::isfinite(semi) || std::fabs(semi) > 96 || !d->ac || !d->proc) return;
    xlProcP pr = d->proc;
    d->ac->Send([pr, semi] { pr->setBend(semi); });
  };
  // Kind 2 and controller 74 become messages for all notes, kind 3 for the single note e.n;
  // anything else is ignored. The finite check sits after the choice so that it covers every
  // branch.
  in->expr = [d](const devices::exprMsg& e) {
    xlMsg m;
    if (e.kind == 2) {
      m.t = xlKind::all, m.kind = 1, m.v = e.v;
    } else if (e.kind == 1 && e.cc == 74) {
      m.t = xlKind::all, m.kind = 2, m.v = e.v;
    } else if (e.kind == 3) {
      m.t = xlKind::expr, m.n = e.n, m.kind = 1, m.v = e.v;
    } else {
      return;
    }
    if (!std::isfinite(m.v)) return;
    d->sendMsg(m);
  };
  in->noteExpr = [d](double n, int kind, double v) {
    if (!std::isfinite(n) || !std::isfinite(v)) return;
    xlMsg m;
    m.t = xlKind::expr;
    m.n = n;
    m.kind = kind;
    m.v = v;
    d->sendMsg(m);
  };
  in->settle = [d] { d->settle(); };
  in->getParams = [d] { return d->getParams(); };
  in->setParams = [d](const base::Obj& s) { d->setParams(s); };
  in->defaults = [d] { return d->defaults(); };
  in->vals = [d] {
    auto o = base::newObj();
    for (int i = 0; i < 18; i++) o->Set(xlKeys[i], *xlField(d->ui, i));
    return o;
  };
  in->draw = [] {};
  in->resize = [] {};
  // The other callbacks use the bare pointer d. The shared D captured here keeps the device alive
  // for as long as this callback exists.
  in->dispose = [D] { D->tap = nullptr; };
  devices::madeOf<xl3Dev>().add(in.get(), D);
  d->refreshBar();
  // Applied last, when the labels, lands and processor that setParams touches are in place. An
  // empty preset leaves the start values.
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  return in;
}

void registerTerrain() {
  devices::registerInstrument("xl-3", xl3Create, true);
}

}  // namespace terrain
