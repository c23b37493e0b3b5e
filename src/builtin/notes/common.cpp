// The helpers every note device shares, the modulator panels' common part and the registry rows.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "builtin/notes/notes.h"
#include "builtin/notes/mods.h"
#include "base/random.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace notes {

// Supplies the clock, tempo, parameter and save helpers for note devices, the list layout and
// cursor of the modulator panels, and the rows that register the devices by code. The globals
// hooks, panels and modPeek are shared state. In a modulator panel begin() refreshes the size and
// only then places the list, so listCursor() tests against the layout of the last begin() that had
// a width.
Hooks hooks;
Panels panels{xk1Panel, xh1Panel, xa1Panel, xc4Panel, xt8Panel};

double clockNow(const devices::Host& h) {
  if (hooks.now) return hooks.now();
  return h.ac ? h.ac->CurrentTime() : 0;
}

double tempoOf(const devices::Host& h) {
  double b = h.bpm ? h.bpm() : 0;
  // A tempo not above 0 exists before a song does; a negative one would run step loops backwards.
  return b > 0 && std::isfinite(b) ? b : 120;
}

// The negated test sends NaN to lo, and both bounds are checked before the cast, which is
// undefined for a double out of range.
int64_t truncTo(double v, int64_t lo, int64_t hi) {
  if (!(v >= double(lo))) return lo;
  if (v >= double(hi)) return hi;
  return int64_t(std::trunc(v));
}

// The first match wins, and the result points into o. Lengths are compared first, as this
// std::equal reads as many characters from k as the key has.
const base::Value* findCI(const base::Obj& o, std::string_view k) {
  auto low = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  for (auto& kv : o.kv)
    if (kv.K.size() == k.size() &&
        std::equal(kv.K.begin(), kv.K.end(), k.begin(), [&](char a, char b) { return low(a) == low(b); }))
      return &kv.V;
  return nullptr;
}

// The min keeps the result below n even if the product rounds up to n.
int pick(int n) { return n <= 0 ? 0 : std::min(n - 1, int(base::rnd() * n)); }

std::vector<devices::Param> makeParams(const std::vector<std::pair<const char*, double>>& defs) {
  std::vector<devices::Param> ps(defs.size());
  for (size_t i = 0; i < defs.size(); i++) {
    ps[i].Name = defs[i].first;
    ps[i].V = ps[i].Def = defs[i].second;
    // A pointer into the palette by position, so defs can't be longer than ui::pal.
    ps[i].Color = &ui::pal[i];
  }
  return ps;
}

base::ObjP savedObj(const std::vector<devices::Param>& ps, bool defs, const std::string* state, bool bypass) {
  auto o = base::newObj();
  devices::putParams(*o, ps, defs);
  if (state) o->Set("state", *state);
  o->Set("bypass", bypass);
  return o;
}

void loadFloats(std::vector<devices::Param>& ps, const base::Obj& o) {
  // NaN is rejected first, since clamp would pass it through; a missing name keeps its present
  // value.
  for (auto& p : ps)
    if (auto [v, ok] = o.Num(p.Name); ok && !std::isnan(v)) p.V = std::clamp(v, 0.0, 1.0);
}

std::function<void()> startClock(devices::Host& h, std::function<void()> run) {
  h.timers.push_back(ui::setIntervalQuiet(run, 25));
  return [run] { ui::setTimeout(run, 0); };
}

// ---- what both modulator panels share ----

ModPeek modPeek;

void modPanel::placeList() {
  list.x = W - 216;
  list.y = 12;
  list.w = 208;
  list.h = H - 12;
}

// Null means the panel has no width, and the caller must then skip its drawing.
ui::Ctx* modPanel::begin(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return nullptr;
  W = fr->hero.w;
  H = fr->hero.h;
  placeList();
  return &c;
}

std::string modPanel::listCursor(double x, double y) {
  if (x < list.x || x >= list.x + list.w || y < list.y || y >= list.y + list.h) return "";
  return list.at(x, y).second == "amt" ? "ew-resize" : "pointer";
}

void registerNotes() {
  auto row = [](const char* code, const char* label, std::function<devices::InstP(devices::Host&)> fn,
                const char* kind = "note", bool moves = false) {
    devices::DevDef d;
    d.code = code;
    d.kind = kind;
    d.label = label;
    d.w = 900;
    d.h = 300;
    d.create = std::move(fn);
    d.moves = moves;
    devices::registerKind(std::move(d));
  };
  row("xa-1", "arpeggiator", xa1Create);
  row("xk-1", "scale", xk1Create);
  row("xh-1", "humanize", xh1Create);
  row("xc-4", "chord", xc4Create, "note", true);
  row("xt-8", "tumble", xt8Create);
  // The modulators sit in the effect chain: their audio passes through, their source moves values.
  row("xl-6", "lfo", xl6Create, "effect", true);
  row("xa-4", "env", xa4Create, "effect");
}

}  // namespace notes
