// The sound record's saved form: its JSON text, and reading a text back with the cleaning rules.
#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "builtin/chip/device.h"

namespace chip {

namespace {

// Writes a sound patch as compact JSON and reads such text back into a patch. Reading starts from
// xnDefault, overlays the keys it finds by way of the typed helpers, and hands the result to
// xnClean, which pulls the rate, the levels, the wave and the tables into range. A value of the
// wrong type ends the read with a message.
void putInt(std::string& o, int64_t v) { o += std::to_string(v); }

void putCells(std::string& o, const std::array<int64_t, 32>& d) {
  o += '[';
  for (size_t i = 0; i < 32; i++) {
    if (i) o += ',';
    putInt(o, d[i]);
  }
  o += ']';
}

// An integer read from a JSON number: refused when it has a fraction or lies past ±2^31.
bool intOf(const base::Value& v, int64_t& out) {
  double d;
  if (const double* p = v.num())
    d = *p;
  else if (const int64_t* i = v.integer())
    d = double(*i);
  else
    return false;
  // The range test has to come before the cast, since converting an oversized double to int64_t is
  // undefined. 2.5 is refused, while 3.0 passes as 3.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 2147483648.0) return false;
  out = int64_t(d);
  return true;
}

bool numOf(const base::Value& v, double& out) {
  if (const double* p = v.num())
    out = *p;
  else if (const int64_t* i = v.integer())
    out = double(*i);
  else
    return false;
  return std::isfinite(out);
}

// Cells of a list: each an integer, clamped to lo..hi; fewer than 32 are filled with the last,
// more are cut; an empty list keeps the cells it had.
bool cellsOf(const base::Value& v, std::array<int64_t, 32>& d, int64_t lo, int64_t hi) {
  const base::List* l = v.list();
  if (!l) return false;
  if (l->empty()) return true;
  int64_t last = 0;
  for (size_t i = 0; i < 32; i++) {
    if (i < l->size()) {
      if (!intOf((*l)[i], last)) return false;
      // Clamping last itself makes the filler obey the limits too: [3, 20] with limits 0..15 gives
      // one 3 and then 31 cells of 15.
      last = std::clamp(last, lo, hi);
    }
    d[i] = last;
  }
  // Cells past the 32nd are dropped but must still be integers; a bad one fails the whole list.
  for (size_t i = 32; i < l->size(); i++) {
    int64_t x;
    if (!intOf((*l)[i], x)) return false;
  }
  return true;
}

bool tableOf(const base::Value& v, xnTable& t, int64_t lo, int64_t hi) {
  const base::Obj* o = v.obj();
  if (!o) return false;
  if (const base::Value* d = o->find("D"))
    if (!cellsOf(*d, t.D, lo, hi)) return false;
  if (const base::Value* n = o->find("Len"))
    if (!intOf(*n, t.Len)) return false;
  if (const base::Value* n = o->find("Loop"))
    if (!intOf(*n, t.Loop)) return false;
  return true;
}

}  // namespace

// These three arrays share one index with p.T.at(i), so writing, reading and cleaning depend on
// the same lane order.
const int64_t laneLo[4] = {0, 0, -12, -8};
const int64_t laneHi[4] = {15, 15, 12, 8};
const char* const laneNames[4] = {"Vol", "Duty", "Arp", "Pit"};

std::string xnStateText(const xnPatch& p) {
  std::string o;
  o.reserve(1200);
  o += "{\"Chip\":";
  base::jsStr(o, p.Chip.sv());
  o += ",\"Kind\":";
  putInt(o, p.Kind);
  o += ",\"Rate\":" + base::jsNum(p.Rate);
  o += ",\"Tone\":" + base::jsNum(p.Tone);
  o += ",\"Out\":" + base::jsNum(p.Out);
  o += ",\"Voices\":";
  putInt(o, p.Voices);
  o += ",\"Wave\":";
  putCells(o, p.Wave);
  o += ",\"T\":{";
  for (int i = 0; i < 4; i++) {
    const xnTable& t = p.T.at(i);
    if (i) o += ',';
    o += '"';
    o += laneNames[i];
    o += "\":{\"D\":";
    putCells(o, t.D);
    o += ",\"Len\":";
    putInt(o, t.Len);
    o += ",\"Loop\":";
    putInt(o, t.Loop);
    o += '}';
  }
  o += "}}";
  return o;
}

// Returns empty text on success, otherwise the reason for the refusal.
std::string xnReadState(std::string_view text, xnPatch& out) {
  if (text.size() > 65536) return "state too long";
  auto [v, ok] = base::parseJSON(text);
  if (!ok) return "state is not json";
  const base::Obj* o = v.obj();
  if (!o) return "state is not an object";
  // Work goes into a local patch, so a failure halfway, even inside a partly filled table, leaves
  // out untouched. Keys absent from the text keep their defaults.
  xnPatch p = xnDefault();
  const base::Value* chip = o->find("Chip");
  if (chip) {
    const std::string* s = chip->str();
    if (!s) return "chip is not text";
    if (!metaOf(*s) || s->size() > 4) return "unknown chip";
    p.Chip = xnKey(*s);
  }
  if (const base::Value* x = o->find("Kind"))
    if (!intOf(*x, p.Kind)) return "kind is not an integer";
  if (const base::Value* x = o->find("Voices"))
    if (!intOf(*x, p.Voices)) return "voices is not an integer";
  struct {
    const char* k;
    double* f;
  } nums[] = {{"Rate", &p.Rate}, {"Tone", &p.Tone}, {"Out", &p.Out}};
  for (auto& n : nums)
    if (const base::Value* x = o->find(n.k))
      if (!numOf(*x, *n.f)) return std::string(n.k) + " is not a number";
  if (const base::Value* x = o->find("Wave"))
    if (!cellsOf(*x, p.Wave, 0, 15)) return "wave is not a list of integers";
  if (const base::Value* x = o->find("T")) {
    const base::Obj* t = x->obj();
    if (!t) return "tables are not an object";
    for (int i = 0; i < 4; i++)
      if (const base::Value* tv = t->find(laneNames[i]))
        if (!tableOf(*tv, p.T.at(i), laneLo[i], laneHi[i])) return std::string(laneNames[i]) + " is not a table";
  }
  xnClean(p);
  out = p;
  return "";
}

void xnClean(xnPatch& p) {
  // The negated test also catches NaN, which a plain p.Rate < 12 would let through.
  if (!(p.Rate >= 12)) p.Rate = 12;
  if (p.Rate > 240) p.Rate = 240;
  // std::clamp would hand NaN back unchanged, so non-finite values get a fixed fallback first.
  p.Tone = std::isfinite(p.Tone) ? std::clamp(p.Tone, 0.0, 1.0) : 0.5;
  p.Out = std::isfinite(p.Out) ? std::clamp(p.Out, 0.0, 1.0) : 1;
  for (auto& w : p.Wave) w = std::clamp<int64_t>(w, 0, 15);
  for (int i = 0; i < 4; i++) {
    xnTable& t = p.T.at(i);
    // Len is settled before Loop because Loop's upper limit is Len - 1, which must not fall below
    // 0. Len 40 with Loop 50 becomes 32 and 31.
    t.Len = std::clamp<int64_t>(t.Len, 1, 32);
    t.Loop = std::clamp<int64_t>(t.Loop, 0, t.Len - 1);
    for (auto& c : t.D) c = std::clamp(c, laneLo[i], laneHi[i]);
  }
}

}  // namespace chip
