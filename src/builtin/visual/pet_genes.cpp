// The pets' genes: the seeded generator and hash, random genomes and names, crossing, new pets,
// their size and kinship, and the saved form with its repairing reader.
#include <algorithm>
#include <cmath>
#include <limits>

#include "builtin/visual/pet.h"

namespace visual {

// Genes hold positions in this table and are saved that way, so reordering it would change the
// look of saved pets. The drawing compares the names themselves.
const std::array<const char*, 6> xm3Tops{"none", "cat", "bunny", "antenna", "horns", "tuft"};
const std::array<const char*, 4> xm3Pats{"none", "spots", "stripes", "belly"};
const std::array<const char*, 20> xm3Syllables{"bo", "zu", "mi", "ka", "lo", "pi", "nu", "ra", "te", "fu",
                                               "ji", "po", "da", "ki", "mo", "su", "wa", "ye", "bi", "gu"};

// The state sits behind a shared pointer, so copies of the returned function continue one common
// sequence rather than repeating it.
xm3RngFn xm3Rng(uint32_t seed) {
  auto s = std::make_shared<uint32_t>(seed);
  return [s] {
    *s += 1831565813u;
    uint32_t t = *s;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    // Dividing by 2^32 keeps the result in [0, 1), so int64_t(6 * rnd()) stays within 0 to 5.
    return double(t ^ (t >> 14)) / 4294967296.0;
  };
}

// 32-bit FNV-1a: xor first, then multiply, with unsigned wraparound. Reading bytes as unsigned
// keeps the result the same where plain char is signed.
uint32_t xm3Hash(std::string_view text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// The order and number of draws decide the outcome: adding or moving one changes every later gene
// a given seed produces.
xm3Gene xm3Genome(const xm3RngFn& rnd) {
  xm3Gene g;
  g.Hue = 360 * rnd();
  g.Sat = 0.55 + 0.35 * rnd();
  g.BW = 70 + 50 * rnd();
  g.BH = 60 + 40 * rnd();
  g.Sq = 2 + 2.5 * rnd();
  g.Taper = -0.15 + 0.45 * rnd();
  g.Eyes = 1 + int64_t(3 * rnd());
  g.Eye = 7 + 8 * rnd();
  g.Gap = 0.25 + 0.3 * rnd();
  g.Top = int64_t(6 * rnd());
  double r = rnd();
  // One draw decides: 35% get four legs, 45% two and 20% none.
  g.Legs = r < 0.35 ? 4 : r < 0.8 ? 2 : 0;
  g.Leg = 10 + 22 * rnd();
  g.Arms = rnd() < 0.6 ? 1 : 0;
  g.Tail = int64_t(3 * rnd());
  g.Pat = int64_t(4 * rnd());
  g.PSeed = uint32_t(1000000 * rnd());
  g.Energy = rnd();
  g.Social = rnd();
  g.Mouth = 0.2 + 0.5 * rnd();
  return g;
}

std::string xm3Name(const xm3RngFn& rnd) {
  int n = rnd() < 0.3 ? 3 : 2;
  std::string s;
  // The cap at 19 keeps the index in the table even if a generator returns exactly 1.
  for (int i = 0; i < n; i++) s += xm3Syllables[size_t(std::min(19.0, std::floor(rnd() * 20)))];
  return s;
}

// Each gene is first inherited from a and b, then up to two mutations are applied, and the pattern
// seed is drawn afresh.
xm3Gene xm3Cross(const xm3Gene& a, const xm3Gene& b) {
  xm3Gene c = a;
  double xm3Gene::*fl[] = {&xm3Gene::Sat,  &xm3Gene::BW,     &xm3Gene::BH,     &xm3Gene::Sq,
                           &xm3Gene::Taper, &xm3Gene::Eye,   &xm3Gene::Gap,    &xm3Gene::Leg,
                           &xm3Gene::Energy, &xm3Gene::Social, &xm3Gene::Mouth};
  for (auto f : fl) {
    // A decimal gene is the parents' mean 35% of the time, and otherwise either parent's value
    // with equal odds.
    if (xm3U() < 0.35)
      c.*f = (a.*f + b.*f) / 2;
    else
      c.*f = xm3U() < 0.5 ? a.*f : b.*f;
  }
  int64_t xm3Gene::*in[] = {&xm3Gene::Eyes, &xm3Gene::Top, &xm3Gene::Legs, &xm3Gene::Arms, &xm3Gene::Tail, &xm3Gene::Pat};
  // Counts and table positions are taken whole from one parent, since the mean of two positions
  // would name an unrelated shape.
  for (auto f : in) c.*f = xm3U() < 0.5 ? a.*f : b.*f;
  // The signed shorter way round the colour circle, for hues from 0 up to 360. From 350 to 20:
  // -330 + 540 = 210, minus 180 gives 30.
  const double d = std::fmod(b.Hue - a.Hue + 540, 360.0) - 180;
  if (xm3U() < 0.5)
    c.Hue = std::fmod(a.Hue + d * xm3U() + 360, 360.0);
  else
    c.Hue = xm3Below(2) == 0 ? a.Hue : b.Hue;
  xm3Gene m = xm3Genome([] { return xm3U(); });
  // Two rounds at even odds: a quarter of children get no mutation, half get one round and a
  // quarter get two.
  for (int k = 0; k < 2; k++) {
    if (!(xm3U() < 0.5)) continue;
    switch (xm3Below(10)) {
      case 0: c.Hue = m.Hue; break;
      case 1: c.BW = (c.BW + m.BW) / 2; break;
      case 2: c.BH = (c.BH + m.BH) / 2; break;
      case 3: c.Eyes = m.Eyes; break;
      case 4: c.Top = m.Top; break;
      case 5: c.Legs = m.Legs; break;
      case 6: c.Tail = m.Tail; break;
      case 7: c.Pat = m.Pat; break;
      case 8: c.Sq = (c.Sq + m.Sq) / 2; break;
      default: c.Arms = m.Arms; break;
    }
  }
  c.PSeed = xm3U32() % 1000000u;
  return c;
}

// The pet is not added to xm3Pets here; the caller does that. Stage 0 starts as an egg, any other
// stage as idle, and the given room becomes both its home and its present place.
xm3PetP xm3NewPet(const xm3Gene& g, std::string name, const xm3RoomP& room, int64_t stage, std::vector<int64_t> parents) {
  auto p = std::make_shared<xm3Pet>();
  p->uid = xm3Uid();
  p->x = 120 + xm3U() * (xm3W - 240);
  p->dir = xm3U() < 0.5 ? -1 : 1;
  p->g = g;
  p->name = std::move(name);
  p->food = 0.6, p->joy = 0.6, p->en = 0.8, p->loveCd = 20, p->fightCd = 10;
  p->st = stage == 0 ? "egg" : "idle";
  p->home = p->room = room;
  p->stage = stage;
  p->parents = std::move(parents);
  return p;
}

// A baby goes from 0.55 to 0.85 as grow reaches 1, for example 0.7 at 0.5, and an adult is 1.
double xm3Size(const xm3Pet& p) {
  if (p.stage == 0) return 0.5;
  if (p.stage == 1) return 0.55 + 0.3 * std::min(1.0, p.grow);
  return 1;
}

// Counts parent and child, and any two sharing a parent; more distant kin are not related.
bool xm3Related(const xm3Pet& a, const xm3Pet& b) {
  auto has = [](const std::vector<int64_t>& l, int64_t u) { return std::find(l.begin(), l.end(), u) != l.end(); };
  if (has(a.parents, b.uid) || has(b.parents, a.uid)) return true;
  for (auto u : a.parents)
    if (has(b.parents, u)) return true;
  return false;
}

// Draws new uids until no other pet in the list has the same one. The list may already contain p
// itself, and null entries are skipped.
void xm3Fresh(xm3Pet& p, const std::vector<xm3PetP>& list) {
  for (;;) {
    bool clash = false;
    for (const auto& q : list)
      if (q && q.get() != &p && q->uid == p.uid) clash = true;
    if (!clash) return;
    p.uid = xm3Uid();
  }
}

base::ObjP xm3Pet::obj() const {
  auto o = base::newObj();
  o->kv.reserve(10);
  o->kv.push_back({"uid", double(uid)});
  o->kv.push_back({"name", name});
  o->kv.push_back({"stage", double(stage)});
  o->kv.push_back({"grow", grow});
  o->kv.push_back({"food", food});
  o->kv.push_back({"joy", joy});
  o->kv.push_back({"en", en});
  o->kv.push_back({"hatch", hatch});
  auto pl = base::newList();
  for (auto u : parents) pl->push_back(double(u));
  o->kv.push_back({"parents", pl});
  auto gl = base::newList();
  // The order is the saved format: twelve decimals, six whole numbers, then the seed, 19 entries
  // in all. xm3FromObj reads them by position, so both must change together.
  for (double v : {g.Hue, g.Sat, g.BW, g.BH, g.Sq, g.Taper, g.Eye, g.Gap, g.Leg, g.Energy, g.Social, g.Mouth})
    gl->push_back(v);
  for (int64_t v : {g.Eyes, g.Top, g.Legs, g.Arms, g.Tail, g.Pat}) gl->push_back(double(v));
  gl->push_back(double(g.PSeed));
  o->kv.push_back({"gene", gl});
  return o;
}

namespace {

// The integer part of a saved number when an int64 holds it; none otherwise.
bool wholeIn(double v, int64_t& out) {
  // out is left untouched on failure, so callers set their fallback in it beforehand.
  if (!std::isfinite(v)) return false;
  double t = std::trunc(v);
  // Every whole double in [-2^63, 2^63) converts; a saved uid may lie anywhere below 2^63.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  out = int64_t(t);
  return true;
}

// Infinities take the fallback too, not the nearer bound.
double clampOr(double v, double lo, double hi, double bad) {
  if (!std::isfinite(v)) return bad;
  return std::clamp(v, lo, hi);
}

// The first n bytes of a text, shortened to end on a whole UTF-8 character.
std::string cutUtf8(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // s[k] is the first byte dropped. If a two-byte character starts at 31, byte 32 is a
  // continuation byte, k steps back to 31 and the whole character goes.
  size_t k = n;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k--;
  return s.substr(0, k);
}

}  // namespace

// The bounds are wider than what xm3Genome draws. The lower bound on Sq matters most, because the
// body's outline divides by it. Top and Pat are not handled here; the reader wraps them.
xm3Gene xm3SaneGene(xm3Gene g) {
  // The remainder keeps its sign, so -30 stays -30; xm3HSL wraps it when the colour is made.
  g.Hue = std::isfinite(g.Hue) ? std::fmod(g.Hue, 360.0) : 0;
  g.Sat = clampOr(g.Sat, 0, 1, 0.7);
  g.BW = clampOr(g.BW, 1, 400, 90);
  g.BH = clampOr(g.BH, 1, 400, 80);
  g.Sq = clampOr(g.Sq, 0.5, 50, 3);
  g.Taper = clampOr(g.Taper, -1, 1, 0);
  g.Eye = clampOr(g.Eye, 0, 100, 10);
  g.Gap = clampOr(g.Gap, 0, 2, 0.4);
  g.Leg = clampOr(g.Leg, 0, 200, 20);
  g.Energy = clampOr(g.Energy, 0, 1, 0.5);
  g.Social = clampOr(g.Social, 0, 1, 0.5);
  g.Mouth = clampOr(g.Mouth, 0, 2, 0.4);
  g.Eyes = std::clamp<int64_t>(g.Eyes, 0, 16);
  g.Legs = std::clamp<int64_t>(g.Legs, 0, 16);
  g.Arms = std::clamp<int64_t>(g.Arms, 0, 1);
  g.Tail = std::clamp<int64_t>(g.Tail, 0, 2);
  return g;
}

// Without a gene list of at least 19 entries there is no pet and the result is null. Any other
// missing or unusable field is replaced, so the rest of the pet survives.
xm3PetP xm3FromObj(const base::Obj& o, const xm3RoomP& room) {
  const auto* gv = o.find("gene");
  const auto* gl = gv ? gv->list() : nullptr;
  if (!gl || gl->size() < 19) return nullptr;
  auto num = [&](size_t i) {
    // An entry that is not a number reads as 0 and is then clamped as such, so a width given as
    // text becomes 1, not the fallback 90.
    const double* d = (*gl)[i].num();
    return d ? *d : 0.0;
  };
  xm3Gene g;
  double* fl[] = {&g.Hue, &g.Sat, &g.BW, &g.BH, &g.Sq, &g.Taper, &g.Eye, &g.Gap, &g.Leg, &g.Energy, &g.Social, &g.Mouth};
  for (size_t i = 0; i < 12; i++) *fl[i] = num(i);
  auto whole = [&](size_t i) {
    int64_t v = 0;
    return wholeIn(num(i), v) ? v : 0;
  };
  g.Eyes = whole(12);
  // The second remainder handles negatives: -1 gives -1, then 5, then 5, while 7 gives 1.
  g.Top = ((whole(13) % 6) + 6) % 6;
  g.Legs = whole(14);
  g.Arms = whole(15);
  g.Tail = whole(16);
  g.Pat = ((whole(17) % 4) + 4) % 4;
  g.PSeed = uint32_t(uint64_t(whole(18)));
  g = xm3SaneGene(g);
  std::string name;
  if (const auto* n = o.find("name"))
    if (const auto* s = n->str()) name = cutUtf8(*s, 32);
  int64_t stage = 0;
  if (const auto* v = o.find("stage"))
    if (const double* d = v->num()) {
      int64_t s = 0;
      // A stage outside egg, baby and adult counts as an adult, as its size already does.
      if (wholeIn(*d, s)) stage = s >= 0 && s <= 2 ? s : 2;
    }
  // Supplies working values for what is not saved, such as position and state; the saved fields
  // then overwrite their part.
  auto p = xm3NewPet(g, std::move(name), room, stage, {});
  if (const auto* v = o.find("uid"))
    if (const double* d = v->num()) {
      int64_t u = 0;
      // A negative or unusable uid keeps the new one. Clashes with other pets are not looked for
      // here; xm3Fresh resolves them.
      if (wholeIn(*d, u) && u >= 0) p->uid = u;
    }
  auto unit = [&](const char* k, double& f, double otherwise) {
    const auto* v = o.find(k);
    const double* d = v ? v->num() : nullptr;
    f = d && std::isfinite(*d) ? *d : otherwise;
  };
  unit("grow", p->grow, 0);
  unit("hatch", p->hatch, 0);
  unit("food", p->food, 0.6);
  unit("joy", p->joy, 0.6);
  unit("en", p->en, 0.8);
  p->grow = std::clamp(p->grow, -1e6, 1e6);
  p->hatch = std::clamp(p->hatch, -1e6, 1e6);
  for (double* f : {&p->food, &p->joy, &p->en}) *f = std::clamp(*f, 0.0, 1.0);
  if (const auto* v = o.find("parents"))
    if (const auto* l = v->list())
      for (const auto& e : *l)
        if (const double* d = e.num()) {
          int64_t u = 0;
          if (wholeIn(*d, u) && u >= 0 && p->parents.size() < 64) p->parents.push_back(u);
        }
  return p;
}

}  // namespace visual
