// The multisample device "xm-128": its state, the messages to the processor and when they go,
// the saved "state" text, restoring, the recordings packed into a project, the morph, the preview
// and demo chord, randomize, init and bypass, the bar, and the create function. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/random.h"
#include "base/settings.h"
#include "builtin/samplers/multisample.h"
#include "devices/made.h"
#include "media/codec.h"
#include "song/project.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace samplers {

namespace {


// std::clamp lets NaN through, because every comparison with it is false, so each value goes
// through here before it is clamped.
double fin(double v, double def) { return std::isfinite(v) ? v : def; }

// Half up, as every value text of the device rounds.
double hu(double x) { return std::floor(x + 0.5); }

std::string fixed(double x, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", d, x);
  return b;
}

}  // namespace

// ---- value texts ----

std::string secsT(double x) {
  if (x < 1) return std::to_string(int64_t(hu(1000 * x))) + " ms";
  return fixed(x, 2) + " s";
}
std::string freqT(double x) {
  if (x >= 1000) return fixed(x / 1000, 1) + " khz";
  return std::to_string(int64_t(hu(x))) + " hz";
}
std::string pctT(double x) { return std::to_string(int64_t(hu(100 * x))) + "%"; }
std::string signedT(double x, int d) { return std::string(x < 0 ? "-" : "+") + fixed(std::fabs(x), d); }
std::string panT(double x) {
  // Rounding comes before the side is chosen, so a tiny offset reads as centre: 0.004 gives 0.2,
  // rounds to 0 and shows "c", while -0.3 shows "l15".
  int64_t p = int64_t(hu(50 * x));
  if (p < 0) return "l" + std::to_string(-p);
  if (p > 0) return "r" + std::to_string(p);
  return "c";
}
// Shortens by whole UTF-8 code points until the text fits w. Bytes of the form 10xxxxxx continue a
// character, so they are not counted and never left cut off. At least one code point stays, even
// when it is wider than w.
std::string fitted(const std::string& s, double w) {
  std::string t = s;
  auto count = [](const std::string& x) {
    size_t n = 0;
    for (unsigned char c : x) n += (c & 0xC0) != 0x80;
    return n;
  };
  while (count(t) > 1 && ui::textW(t, ui::Font{false, ui::uiKit.fontSize, 0, false}) > w) {
    // One code point off the end.
    size_t e = t.size() - 1;
    while (e > 0 && (static_cast<unsigned char>(t[e]) & 0xC0) == 0x80) e--;
    t.resize(e);
  }
  return t;
}
// Logarithmic axis from 1 ms at x = 0 to 20 s at x = w, hence the ratio 20000. Half the width
// stands for 0.001 * sqrt(20000), about 0.14 s. Only the low end is bounded here, so a time above
// 20 s lands beyond w; xToTime, the inverse, is bounded at both ends.
double timeToX(double t, double w) { return std::log(std::max(t, 0.001) / 0.001) / std::log(20000.0) * w; }
double xToTime(double x, double w) { return std::clamp(0.001 * std::pow(20000.0, x / w), 0.001, 20.0); }

std::string tuneText(const xmZone* z) {
  if (!z) return "tune -";
  double t = hu(z->Tune);
  return "tune " + std::string(t > 0 ? "+" : "") + std::to_string(int64_t(t)) + " ct";
}
std::string xfText(const xmZone* z) { return z ? "xfade " + secsT(z->XF) : "xfade -"; }
std::string gainText(const xmZone* z) { return z ? "gain " + signedT(z->Gain, 1) + " db" : "gain -"; }
std::string startText(const xmZone* z) {
  if (!z) return "start -";
  xmSmpP s = xmSampleOf(*z);
  // Start is a fraction of the sample's length: 0.5 of 88200 frames at 44100 Hz reads "1.00 s". A
  // missing sample reads as 0 ms.
  double secs = s && s->sr > 0 ? z->Start * double(s->frames()) / s->sr : 0;
  return "start " + secsT(secs);
}

// Searches from the back, so where regions overlap the one added last wins. The result points into
// rs and is valid only until that list changes.
const reg* regAt(const std::vector<reg>& rs, double x, double y) {
  for (size_t i = rs.size(); i-- > 0;)
    if (rs[i].r.has(x, y)) return &rs[i];
  return nullptr;
}

// ---- the saved state ----

void xmRepair(xmZone& z) {
  auto key = [](int v) { return std::clamp(v, 0, 127); };
  z.Lo = key(z.Lo), z.Hi = key(z.Hi), z.VLo = key(z.VLo), z.VHi = key(z.VHi), z.Root = key(z.Root);
  // Reversed ends are swapped rather than rejected: Lo 72 with Hi 60 becomes 60 to 72. Both are
  // already clamped, so the swap cannot bring back a value out of range.
  if (z.Hi < z.Lo) std::swap(z.Lo, z.Hi);
  if (z.VHi < z.VLo) std::swap(z.VLo, z.VHi);
  z.Tune = std::clamp(fin(z.Tune, 0), -9600.0, 9600.0);
  z.Gain = std::clamp(fin(z.Gain, 0), -96.0, 24.0);
  z.Pan = std::clamp(fin(z.Pan, 0), -1.0, 1.0);
  z.Start = std::clamp(fin(z.Start, 0), 0.0, 1.0);
  z.LS = std::clamp(fin(z.LS, 0), 0.0, 1.0);
  // A non-finite LE falls back to 1, the sample's end, unlike the other fractions, which fall back
  // to 0.
  z.LE = std::clamp(fin(z.LE, 1), 0.0, 1.0);
  z.XF = std::clamp(fin(z.XF, 0), 0.0, 0.5);
  z.Loop = std::clamp(z.Loop, 0, 2);
  z.Seq = std::clamp(z.Seq, 0, 100000);
  z.Pos = std::clamp(z.Pos, 0, 100000);
}

void xmRepair(xmGlob& g) {
  // A default-built xmGlob supplies the fallbacks, so the defaults stay in one place, the struct's
  // own initialisers.
  const xmGlob d;
  auto r = [](double& v, double def, double lo, double hi) { v = std::clamp(fin(v, def), lo, hi); };
  r(g.A, d.A, 0.001, 20), r(g.D, d.D, 0.001, 20), r(g.S, d.S, 0, 1), r(g.R, d.R, 0.001, 20);
  r(g.FA, d.FA, 0.001, 20), r(g.FD, d.FD, 0.001, 20), r(g.FS, d.FS, 0, 1), r(g.FR, d.FR, 0.001, 20);
  r(g.Cut, d.Cut, 30, 20000), r(g.Res, d.Res, 0, 1), r(g.FEnv, d.FEnv, -1, 1);
  r(g.VAmp, d.VAmp, 0, 1), r(g.VFilt, d.VFilt, 0, 1), r(g.Glide, d.Glide, 0, 2);
  r(g.Voices, d.Voices, 1, 32);
  // Voices is a count kept in a double. Flooring after the clamp keeps it within 1 to 32: 16.7
  // becomes 16.
  g.Voices = std::floor(g.Voices);
  r(g.Bright, d.Bright, 0, 1), r(g.Soft, d.Soft, 0, 1), r(g.Long, d.Long, 0, 1), r(g.Drift, d.Drift, 0, 1);
}

namespace {

using gField = std::pair<const char*, double xmGlob::*>;
// The names and members that both the writer and the reader of the state walk through. A field
// left out here is neither saved nor restored; xmRepair and xmBlend list their fields separately
// and need the same addition.
const std::vector<gField>& globFields() {
  static const std::vector<gField> f = {
      {"A", &xmGlob::A},         {"D", &xmGlob::D},           {"S", &xmGlob::S},           {"R", &xmGlob::R},
      {"FA", &xmGlob::FA},       {"FD", &xmGlob::FD},         {"FS", &xmGlob::FS},         {"FR", &xmGlob::FR},
      {"Cut", &xmGlob::Cut},     {"Res", &xmGlob::Res},       {"FEnv", &xmGlob::FEnv},     {"VAmp", &xmGlob::VAmp},
      {"VFilt", &xmGlob::VFilt}, {"Glide", &xmGlob::Glide},   {"Voices", &xmGlob::Voices}, {"Bright", &xmGlob::Bright},
      {"Soft", &xmGlob::Soft},   {"Long", &xmGlob::Long},     {"Drift", &xmGlob::Drift}};
  return f;
}

// Compares keys without regard to case and returns the first match, so of duplicate keys the
// earliest counts. The pointer leads into o and must not outlive it.
const base::Value* findCI(const base::Obj& o, const std::string& k) {
  std::string lk = lower(k);
  for (auto& e : o.kv)
    if (lower(e.K) == lk) return &e.V;
  return nullptr;
}

// Takes a JSON number stored either as floating point or as integer. Anything else, a non-finite
// number included, counts as missing and gives def.
double numOf(const base::Value* v, double def) {
  if (!v) return def;
  if (auto* d = v->num()) return std::isfinite(*d) ? *d : def;
  if (auto* i = v->integer()) return double(*i);
  return def;
}
int intOf(const base::Value* v, int def) {
  double d = numOf(v, double(def));
  // The bound comes before the cast because converting a double that does not fit an int is
  // undefined behaviour.
  return int(std::clamp(std::trunc(d), -1e9, 1e9));
}
std::string strOf(const base::Value* v) {
  if (!v) return "";
  if (auto* s = v->str()) return *s;
  return "";
}

}  // namespace

std::string xmWriteState(const xmSave& s) {
  auto o = base::newObj();
  auto g = base::newObj();
  for (auto& [k, f] : globFields()) g->kv.push_back({k, base::Value(s.G.*f)});
  o->kv.push_back({"G", base::Value(g)});
  auto zl = base::newList();
  for (auto& z : s.Z) {
    auto e = base::newObj();
    // Whole numbers are stored as integers and the rest as doubles; numOf accepts both when the
    // text is read back.
    auto I = [&](const char* k, int64_t v) { e->kv.push_back({k, base::Value(v)}); };
    auto F = [&](const char* k, double v) { e->kv.push_back({k, base::Value(v)}); };
    I("Id", z.Id);
    e->kv.push_back({"Smp", base::Value(z.Smp)});
    e->kv.push_back({"Name", base::Value(z.Name)});
    I("Lo", z.Lo), I("Hi", z.Hi), I("VLo", z.VLo), I("VHi", z.VHi), I("Root", z.Root);
    F("Tune", z.Tune), F("Gain", z.Gain), F("Pan", z.Pan), F("Start", z.Start), F("LS", z.LS), F("LE", z.LE);
    F("XF", z.XF);
    I("Loop", z.Loop), I("Seq", z.Seq), I("Pos", z.Pos);
    zl->push_back(base::Value(e));
  }
  o->kv.push_back({"Z", base::Value(zl)});
  o->kv.push_back({"Sel", base::Value(s.Sel)});
  o->kv.push_back({"Byp", base::Value(s.Byp)});
  o->kv.push_back({"Rep", base::Value(s.Rep)});
  o->kv.push_back({"Tip", base::Value(s.Tip)});
  return base::toJSON(base::Value(o));
}

// Builds the result in a local xmSave and moves it to out only at the end, so text that does not
// parse or is not an object leaves out untouched. Missing parts are no failure: "{}" is accepted
// and gives default settings with no zones.
bool xmReadState(const std::string& text, xmSave& out) {
  auto [v, ok] = base::parseJSON(text);
  if (!ok) return false;
  const base::Obj* o = v.obj();
  if (!o) return false;
  xmSave s;
  if (const base::Value* g = findCI(*o, "G"); g && g->obj())
    for (auto& [k, f] : globFields()) s.G.*f = numOf(findCI(*g->obj(), k), s.G.*f);
  if (const base::Value* z = findCI(*o, "Z"); z && z->list()) {
    for (auto& e : *z->list()) {
      const base::Obj* zo = e.obj();
      if (!zo) continue;
      // The instrument's limit: a longer list keeps its first zones.
      if (s.Z.size() >= xmMaxZones) break;
      xmZone x;
      // Only an id within 1e15 either way is converted, which keeps the cast to int64_t defined
      // and stays in the range where a double holds every whole number exactly. Anything beyond
      // becomes 0.
      x.Id = int64_t(numOf(findCI(*zo, "Id"), 0) > -1e15 && numOf(findCI(*zo, "Id"), 0) < 1e15
                         ? std::trunc(numOf(findCI(*zo, "Id"), 0))
                         : 0);
      x.Smp = strOf(findCI(*zo, "Smp"));
      x.Name = strOf(findCI(*zo, "Name"));
      // Missing zone numbers read as 0 and are then repaired together: a zone with Lo 60 and no Hi
      // ends up covering 0 to 60.
      x.Lo = intOf(findCI(*zo, "Lo"), 0), x.Hi = intOf(findCI(*zo, "Hi"), 0);
      x.VLo = intOf(findCI(*zo, "VLo"), 0), x.VHi = intOf(findCI(*zo, "VHi"), 0);
      x.Root = intOf(findCI(*zo, "Root"), 0);
      x.Tune = numOf(findCI(*zo, "Tune"), 0), x.Gain = numOf(findCI(*zo, "Gain"), 0);
      x.Pan = numOf(findCI(*zo, "Pan"), 0), x.Start = numOf(findCI(*zo, "Start"), 0);
      x.LS = numOf(findCI(*zo, "LS"), 0), x.LE = numOf(findCI(*zo, "LE"), 0), x.XF = numOf(findCI(*zo, "XF"), 0);
      x.Loop = intOf(findCI(*zo, "Loop"), 0), x.Seq = intOf(findCI(*zo, "Seq"), 0), x.Pos = intOf(findCI(*zo, "Pos"), 0);
      xmRepair(x);
      s.Z.push_back(std::move(x));
    }
  }
  double sel = numOf(findCI(*o, "Sel"), 1);
  s.Sel = sel > -1e15 && sel < 1e15 ? int64_t(std::trunc(sel)) : 1;
  if (const base::Value* b = findCI(*o, "Byp"); b && b->boolean()) s.Byp = *b->boolean();
  s.Rep = strOf(findCI(*o, "Rep"));
  s.Tip = strOf(findCI(*o, "Tip"));
  xmRepair(s.G);
  out = std::move(s);
  return true;
}

// Starts from a copy of b, so whatever is not blended comes straight from the target.
xmGlob xmBlend(const xmGlob& a, const xmGlob& b, double t) {
  xmGlob r = b;
  // Times and the cutoff move by equal ratios: halfway between 0.001 and 0.1 is 0.01, not about
  // 0.05. A ratio needs two positive ends, so otherwise it falls back to a straight line.
  auto geo = [t](double x, double y) { return x > 0 && y > 0 ? x * std::pow(y / x, t) : x + t * (y - x); };
  auto lin = [t](double x, double y) { return x + t * (y - x); };
  r.A = geo(a.A, b.A), r.D = geo(a.D, b.D), r.R = geo(a.R, b.R);
  r.FA = geo(a.FA, b.FA), r.FD = geo(a.FD, b.FD), r.FR = geo(a.FR, b.FR), r.Cut = geo(a.Cut, b.Cut);
  r.S = lin(a.S, b.S), r.FS = lin(a.FS, b.FS), r.Res = lin(a.Res, b.Res), r.FEnv = lin(a.FEnv, b.FEnv);
  r.VAmp = lin(a.VAmp, b.VAmp), r.VFilt = lin(a.VFilt, b.VFilt), r.Glide = lin(a.Glide, b.Glide);
  r.Bright = lin(a.Bright, b.Bright), r.Soft = lin(a.Soft, b.Soft), r.Long = lin(a.Long, b.Long);
  r.Drift = lin(a.Drift, b.Drift);
  // A voice count has no useful in-between values, so it takes the target at once, even at t = 0.
  r.Voices = b.Voices;
  return r;
}

// ---- the device ----

xmZone* xmDev::selected() {
  if (zones.empty()) return nullptr;
  for (auto& z : zones)
    if (z.Id == sel) return &z;
  sel = zones.front().Id;
  return &zones.front();
}

int xmDev::selIndex() {
  xmZone* z = selected();
  return z ? int(z - zones.data()) : -1;
}

double xmDev::now() const { return ac ? ac->CurrentTime() : 0; }

// The tap sees each message even without audio; after that, a device with no context or processor
// drops it. All messages take this one path, so they are handed to the context in the order of the
// calls.
void xmDev::msg(xmMsg m) {
  if (tap) tap(m);
  if (!ac || !proc) return;
  wa::Context* c = ac.get();
  std::shared_ptr<xmProc> pr = proc;
  // send takes a message it may change, and the shared holder allows that from inside a lambda
  // that is not mutable.
  auto box = std::make_shared<xmMsg>(std::move(m));
  // The holder lives in the closure, so whatever the processor hands back in it is freed with
  // the closure, off the audio thread.
  ac->Send([c, pr, box] { pr->send(c->CurrentTime(), *box); });
}

void xmDev::refreshBar() {
  if (bypB) bypB->On = byp;
  xmZone* z = selected();
  if (tuneT) tuneT->S = tuneText(z);
  if (xfT) xfT->S = xfText(z);
  if (gainT) gainT->S = gainText(z);
  if (startT) startT->S = startText(z);
}

// Sends whatever is marked dirty, zones before patch, and clears each flag as it goes, so several
// edits between two calls cost one message of each kind. The bar is refreshed even when nothing
// was dirty.
void xmDev::sync() {
  if (zonesDirty) {
    zonesDirty = false;
    xmMsg m;
    m.t = xmKind::zones;
    m.zones.reserve(std::max(zones.size(), xmMaxZones));
    for (auto& z : zones) {
      xmSmpP s = xmSampleOf(z);
      // The runtime zone gets a plain pointer to the sample, null when the table has none. The
      // table's own reference is what keeps the sample alive after s goes out of scope.
      m.zones.push_back(xmRuntime(z, s.get()));
    }
    msg(std::move(m));
  }
  if (patchDirty) {
    patchDirty = false;
    xmMsg m;
    m.t = xmKind::patch;
    m.pt = eff(g, byp);
    msg(std::move(m));
  }
  refreshBar();
}

// Counts the notes on each key, so two overlapping notes keep it lit until both have ended.
// Fractional pitches round to the nearest key, 60.5 to 61. An entry is removed at zero, so being
// in the map means lit.
void xmDev::light(double n, int by) {
  int k = int(std::floor(n + 0.5));
  int& c = lit[k];
  c += by;
  if (c <= 0) lit.erase(k);
}

void xmDev::noteOn(double n, double v) {
  if (!xmPlayable(n, v)) return;
  // Pending edits go out ahead of the note, so it plays with the current zones and settings.
  sync();
  // A pitch already held is released first. Otherwise its id in held would be overwritten and the
  // older note could no longer be ended by noteOff.
  noteOff(n);
  int64_t id = ++ids;
  held[n] = id;
  if (ac) ac->Resume();
  xmMsg m;
  m.t = xmKind::on;
  m.id = id;
  m.n = n;
  m.vel = std::min(v, 1.0);
  msg(std::move(m));
  light(n, 1);
}

void xmDev::noteOff(double n) {
  // NaN must not reach the map: it compares as neither less nor greater than any key, so find
  // would take it for a match.
  if (!std::isfinite(n)) return;
  auto it = held.find(n);
  if (it == held.end()) return;
  xmMsg m;
  m.t = xmKind::off;
  m.id = it->second;
  held.erase(it);
  msg(std::move(m));
  light(n, -1);
}

// Plays a note of known length by sending its start and end together. It is not entered in held;
// the id pairs the two messages, so overlapping notes of one pitch still end separately.
void xmDev::trigger(double n, double v, double t, double d) {
  if (!xmPlayable(n, v) || !std::isfinite(t) || !std::isfinite(d)) return;
  sync();
  double nw = now();
  // A start in the past moves to now, and the length is at least 5 ms, so the end always follows
  // the start: t = 1, now = 2, d = 0 gives on at 2 and off at 2.005.
  double st = std::max(t, nw);
  double dur = std::max(d, 0.005);
  int64_t id = ++ids;
  xmMsg a;
  a.t = xmKind::on;
  a.at = st;
  a.id = id;
  a.n = n;
  a.vel = std::min(v, 1.0);
  msg(std::move(a));
  xmMsg b;
  b.t = xmKind::off;
  b.at = st + dur;
  b.id = id;
  msg(std::move(b));
  // The lit key follows the audio clock, and only while the device lives.
  std::weak_ptr<xmDev> w = self;
  ui::kitAt(nw, [w, n] {
    if (auto x = w.lock()) x->light(n, 1);
  }, st);
  ui::kitAt(nw, [w, n] {
    if (auto x = w.lock()) x->light(n, -1);
  }, st + dur);
}

void xmDev::panic() {
  xmMsg m;
  m.t = xmKind::panic;
  msg(std::move(m));
  // Only held notes are unlit here. Keys lit by trigger are put out by their own timers, and
  // unlighting them here as well would upset the count.
  for (auto& [n, id] : held) light(n, -1);
  held.clear();
}

void xmDev::poll() {
  if (!proc) return;
  // The audio thread only tries this lock and skips its update when it fails, so keep the work
  // under it short.
  std::lock_guard<std::mutex> lk(proc->mu);
  vview = proc->view;
  if (proc->rrvSet) {
    takes.clear();
    for (int i = 0; i < xmRR::size; i++)
      if (proc->rrv.used[size_t(i)]) takes[proc->rrv.sig[size_t(i)]] = proc->rrv.n[size_t(i)];
  }
}

namespace {
// Previews are on unless the setting is explicitly false; missing settings, a missing entry or a
// value of another type all count as on.
bool autoPreviewOn() {
  if (!base::settings) return true;
  const base::Value* v = base::settings->find("autoPreview");
  return !(v && v->boolean() && !*v->boolean());
}
}  // namespace

void xmDev::preview() {
  if (!autoPreviewOn()) return;
  xmZone* z = selected();
  if (!z || (playingF && playingF())) return;
  double t = ui::now();
  // A preview within 350 of the last one on the ui::now clock is dropped. The flag lets the first
  // one through whatever the clock reads. lastPreview moves only when a preview passes, so a
  // steady stream of edits is still heard at intervals.
  if (previewed && t - lastPreview < 350) return;
  previewed = true;
  lastPreview = t;
  // Plays the root at the middle of the zone's velocity range, scaled to 0 to 1: 0 and 127 give
  // 63.5 / 127 = 0.5.
  trigger(z->Root, (z->VLo + z->VHi) / 2.0 / 127, now(), 0.45);
}

void xmDev::demoChord() {
  if (playingF && playingF()) return;
  const double ns[4] = {60, 64, 67, 72}, vs[4] = {0.45, 0.45, 0.85, 0.85};
  double t0 = now();
  // The notes start 0.17, 0.31, 0.45 and 0.59 s from now and last 0.32 s each, so neighbours
  // overlap by 0.18 s.
  for (int i = 0; i < 4; i++) trigger(ns[i], vs[i], t0 + 0.17 + 0.14 * i, 0.32);
}

void xmDev::morphTo(const xmGlob& g1, const std::vector<xmZone>& z1) {
  // Lands a morph still under way, so the new one starts from its finished target and not from a
  // value in between.
  morphDone();
  morph = xmMorph{g, g1, zones, z1, ui::now()};
}

void xmDev::morphStep() {
  if (!morph) return;
  double b = std::clamp((ui::now() - morph->t0) / 150, 0.0, 1.0);
  if (b >= 1) {
    morphDone();
    return;
  }
  // Each step blends from the stored ends, not from the current g, so rounding does not build up.
  // It also means that edits made to g or zones during a morph are overwritten by the next step.
  g = xmBlend(morph->g0, morph->g1, b);
  // Zones jump to the target at once, and only Pan, Start and XF then slide. Zones are paired by
  // index, so with differing counts nothing slides. Pan from -1 to 1 stands at -0.5 when b is
  // 0.25.
  zones = morph->z1;
  if (morph->z0.size() == morph->z1.size())
    for (size_t i = 0; i < zones.size(); i++) {
      const xmZone &a = morph->z0[i], &c = morph->z1[i];
      zones[i].Pan = a.Pan + b * (c.Pan - a.Pan);
      zones[i].Start = a.Start + b * (c.Start - a.Start);
      zones[i].XF = a.XF + b * (c.XF - a.XF);
    }
  zonesDirty = patchDirty = true;
}

void xmDev::morphDone() {
  if (!morph) return;
  g = morph->g1;
  zones = morph->z1;
  morph.reset();
  zonesDirty = patchDirty = true;
}

void xmDev::randomize() {
  morphDone();
  auto r = [] { return base::rnd(); };
  // Draws evenly by ratio rather than by difference, so short times come up as often as long ones:
  // the middle of 0.001 to 0.35 is about 0.019.
  auto lu = [&](double a, double b) { return a * std::pow(b / a, r()); };
  xmGlob n = g;
  n.A = lu(0.001, 0.35), n.D = lu(0.08, 3), n.S = r(), n.R = lu(0.05, 3);
  n.FA = lu(0.001, 0.6), n.FD = lu(0.05, 2.5), n.FS = r(), n.FR = lu(0.05, 2.5);
  n.Cut = lu(300, 18000), n.Res = 0.7 * r();
  n.FEnv = r() < 0.6 ? 1.1 * r() - 0.3 : 0;
  n.VAmp = 0.2 + 0.8 * r(), n.VFilt = 0.8 * r();
  n.Glide = r() < 0.3 ? lu(0.02, 0.3) : 0;
  n.Drift = r() < 0.4 ? 0.5 * r() : 0;
  n.Bright = 0.3 + 0.4 * r(), n.Soft = 0.3 + 0.4 * r(), n.Long = 0.3 + 0.4 * r();
  double s = 0.8 * r();
  std::vector<xmZone> z = zones;
  for (auto& x : z) {
    // Spreads zones across the stereo field by key, with 64 in the centre and one shared width s.
    // With s = 0.8, a zone centred on key 86 gets 0.8 * 22 / 44 = 0.4, give or take 0.08 of random
    // offset.
    x.Pan = std::clamp(s * (0.2 * r() - 0.1) + s * ((x.Lo + x.Hi) / 2.0 - 64) / 44, -1.0, 1.0);
    x.XF = lu(0.005, 0.12);
    x.Start = r() < 0.25 ? 0.03 * r() : 0;
    // A loop must span more than 2% of the sample to have its mode redrawn; shorter ones keep the
    // mode they have.
    if (x.LE - x.LS > 0.02) {
      double q = r();
      x.Loop = q < 0.55 ? 1 : q < 0.8 ? 2 : 0;
    }
  }
  // Only stores the target; g and zones start to move when morphStep runs.
  morphTo(n, z);
  demoChord();
}

void xmDev::init() {
  morphDone();
  g = xmGlob{};
  zones = xmDemo();
  sel = zones.empty() ? 0 : zones.front().Id;
  byp = false;
  rep.clear();
  tip.clear();
  zonesDirty = patchDirty = true;
  // The chord would sync through trigger, but demoChord returns early while the song plays, so the
  // new state is sent here.
  sync();
  demoChord();
}

void xmDev::toggleBypass() {
  byp = !byp;
  // Bypass reaches the processor through eff as part of the patch, so g keeps its values and the
  // zones need not be sent again.
  patchDirty = true;
  sync();
}

xmSave xmDev::save() const {
  xmSave s;
  s.G = g;
  s.Z = zones;
  s.Sel = sel;
  s.Byp = byp;
  s.Rep = rep;
  s.Tip = tip;
  return s;
}

// Exposes four settings as named values through pointers straight into g. The result holds a plain
// pointer to the device and must not outlive it.
devices::flatT xmDev::flat() {
  devices::flatT f;
  f.keys = devices::fixedKeys({"bright", "soft", "long", "drift"});
  xmDev* d = this;
  devices::flatPtr(f, [d](const std::string& k) -> double* {
    if (k == "bright") return &d->g.Bright;
    if (k == "soft") return &d->g.Soft;
    if (k == "long") return &d->g.Long;
    if (k == "drift") return &d->g.Drift;
    return nullptr;
  });
  // The original setter is copied before it is replaced; the wrapper calls that copy and then
  // marks the patch dirty. Nothing is sent until the next sync.
  auto set = f.set;
  f.set = [d, set](const std::string& k, double v) {
    set(k, v);
    d->patchDirty = true;
  };
  return f;
}

base::ObjP xmDev::getParams(const std::vector<std::string>& heldKeys) const {
  // flat() hands out writable pointers and so is not const; here it serves only to read.
  auto* d = const_cast<xmDev*>(this);
  devices::flatT f = d->flat();
  return f.obj([d] { return xmWriteState(d->save()); }, heldKeys, nullptr);
}

base::ObjP xmDev::defaults() const {
  xmSave s;
  s.Z = xmDemo();
  auto o = base::newObj();
  o->Set("state", xmWriteState(s));
  return o;
}

void xmDev::setParams(const base::Obj& o) {
  if (o.kv.empty()) return;
  // Recordings are entered before the state is read, so that the zones find their samples when
  // sync builds the runtime list.
  if (const base::Value* fl = o.find("files"); fl && fl->list()) {
    for (auto& e : *fl->list()) {
      const base::Obj* fo = e.obj();
      if (!fo) continue;
      auto id = fo->Str("id").first, file = fo->Str("file").first, nm = fo->Str("name").first;
      // A sample already in the table is kept and not decoded again.
      if (id.empty() || xmTable().count(id)) continue;
      auto it = song::entries.find(file);
      if (it == song::entries.end() || !it->second) continue;
      auto bytes = std::make_shared<const std::vector<uint8_t>>(*it->second);
      if (auto s = xmDecode(file, bytes)) {
        // The saved id replaces the one from decoding, because the zones refer to their samples by
        // it.
        s->id = id;
        s->name = nm;
        xmEnter(s);
      }
    }
  }
  devices::flatT f = flat();
  if (auto [text, ok] = o.Str("state"); ok) {
    xmSave s;
    if (xmReadState(text, s)) {
      // keep is called while g still has its old values, and restore runs once the new state is in
      // place. The pointers inside f lead to members of g, so they stay valid across the
      // assignment.
      auto restore = f.keep(o);
      g = s.G;
      zones = std::move(s.Z);
      sel = s.Sel;
      byp = s.Byp;
      rep = s.Rep;
      tip = s.Tip;
      restore();
      // Dropped, not finished: morphDone would put the old morph's target over the state just
      // loaded.
      morph.reset();
      zonesDirty = patchDirty = true;
    }
  }
  // Single values come after the state, so they override what it holds. They are applied even when
  // the state text could not be read.
  if (f.apply(o)) patchDirty = true;
  sync();
}

base::ObjP xmDev::packFiles(song::pack& p, const base::Obj& o) const {
  auto list = base::newList();
  std::vector<std::string> done;
  for (auto& z : zones) {
    xmSmpP s = xmSampleOf(z);
    // A sample shared by several zones is packed once, and built-in ones are left out since xmDemo
    // enters them again.
    if (!s || s->demo || std::find(done.begin(), done.end(), s->id) != done.end()) continue;
    done.push_back(s->id);
    song::bytesP data;
    std::string ext = s->ext;
    // The file's own bytes are packed where they are known, which avoids a re-encode. Otherwise
    // the decoded channels are written as a float WAV; a non-empty result from the encoder is an
    // error and leaves the sample out.
    if (s->raw && !ext.empty()) {
      data = s->raw;
    } else {
      media::bytes w;
      if (!media::encodeWavF32(s->ch, s->sr, w).empty()) continue;
      data = std::make_shared<const song::bytes>(std::move(w));
      ext = ".wav";
    }
    std::string entry = p.add("samples", s->name + ext, data);
    auto e = base::newObj();
    // setParams reads these three back: the id the zones use, the entry name returned by p.add,
    // and the display name.
    e->Set("id", s->id);
    e->Set("file", entry);
    e->Set("name", s->name);
    list->push_back(base::Value(e));
  }
  auto out = base::cloneObj(std::make_shared<base::Obj>(o));
  if (!list->empty()) out->Set("files", base::Value(list));
  return out;
}

xmDevP xmDevOf(const devices::Inst& in) {
  return devices::madeOf<xmDev>().of(in);
}

std::vector<xmDevP> xmLive() {
  return devices::madeOf<xmDev>().live();
}

devices::InstP xm128Create(devices::Host& h) {
  auto D = std::make_shared<xmDev>();
  xmDev* d = D.get();
  d->self = D;
  d->ac = h.ac;
  d->scaleF = h.scale ? h.scale : std::function<double()>([] { return 1.0; });
  d->playingF = h.playing;
  d->name = h.name;
  // Without an audio context proc stays null, and the device still edits, saves and restores; msg,
  // now and poll check for this.
  if (d->ac) {
    wa::Context& ac = *d->ac;
    d->proc = std::make_shared<xmProc>(ac.SampleRate, uint64_t(base::rndInt(int64_t(1) << 62)));
    d->node = ac.CreateProcessor(d->proc, 0, {2});
    d->gain = ac.CreateGain();
    d->gain->Gain.SetValue(0.9);
    d->node->Connect(d->gain);
    if (h.out) d->gain->Connect(h.out);
  }
  d->zones = xmDemo();
  d->sel = 1;
  d->buildFrame();

  auto in = std::make_shared<devices::Inst>();
  in->el = d->frame->el;
  in->trigger = [d](double n, double v, double t, double dur) { d->trigger(n, v, t, dur); };
  in->noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in->noteOff = [d](double n) { d->noteOff(n); };
  in->fresh = [d](uint64_t seed) {
    // The processor is reset first, then a load still under way is waited for and applied, so what
    // plays next uses the new zones.
    if (d->proc) d->proc->fresh(seed);
    d->loadWait();
  };
  in->notes = std::make_shared<devices::NoteRange>(devices::NoteRange{21, 108, {}});
  in->getParams = [d] { return d->getParams({}); };
  in->setParams = [d](const base::Obj& o) { d->setParams(o); };
  in->packFiles = [d](song::pack& p, const base::Obj& o) { return d->packFiles(p, o); };
  in->defaults = [d] { return d->defaults(); };
  in->draw = [d] { d->draw(); };
  in->resize = [] {};
  in->layout = [d] { d->layout(); };
  in->settle = [d] { d->sync(); };
  in->vals = [d] { return d->flat().vals(); };
  in->hold = [d](const std::vector<std::string>& keys) { return d->getParams(keys); };
  in->label = d->nameT;
  in->bar = d->frame;
  in->panic = [d] { d->panic(); };
  // The instance table holds the device: the callbacks above use a plain pointer to it.
  auto keep = D;
  // Unlike the other callbacks this one shares ownership, so the device lives at least as long as
  // this function does.
  in->dispose = [keep] { keep->morph.reset(); };
  devices::madeOf<xmDev>().add(in.get(), D);
  if (h.preset && !h.preset->kv.empty()) d->setParams(*h.preset);
  // The dirty flags start out true, so without a preset this sends the first zones and patch.
  // After a preset setParams has already sent them, and only the bar is refreshed.
  d->sync();
  return in;
}

}  // namespace samplers
