// The block rack: blocks and their ids, the text form and its reading, repair after loading, the
// derivation of the engine graph with the messages that carry it, and the visual values kept
// from the engine's records. Main thread only.
#include <algorithm>
#include <cmath>
#include <set>

#include "builtin/blocks/blocks.h"

namespace blocks {

// ---- blocks ----

double xwNode::get(std::string_view k, bool& found) const {
  for (auto& [kk, v] : P)
    if (kk == k) {
      found = true;
      return v;
    }
  found = false;
  return 0;
}

// The pointer leads into P itself, so a write through it changes the block at once; an absent key
// gives null and adds nothing.
double* xwNode::val(std::string_view k) {
  for (auto& [kk, v] : P)
    if (kk == k) return &v;
  return nullptr;
}

// P stays sorted by key with each key once, so equal values give equal text whatever order they
// were put in. With keys a and c present, putting b inserts it between them; putting c overwrites.
void xwNode::put(const std::string& k, double v) {
  auto it = std::lower_bound(P.begin(), P.end(), k, [](const auto& a, const std::string& b) { return a.first < b; });
  if (it != P.end() && it->first == k) it->second = v;
  else P.insert(it, {k, v});
}

// Bar k is (k + 1)^-0.8: the first is 1, the second about 0.574, the last 32^-0.8 = 2^-4 = 0.0625.
std::vector<double> xwDefaultBars() {
  std::vector<double> b(32);
  for (int k = 0; k < 32; k++) b[size_t(k)] = std::pow(double(k + 1), -0.8);
  return b;
}

// Sixteen values, the length complete() demands of a step list.
std::vector<double> xwDefaultSteps() { return {1, 0.2, 0.6, 0.2, 0.8, 0.2, 0.4, 0, 1, 0.3, 0.7, 0.1, 0.9, 0.5, 0.3, 0.1}; }

// Values come in the catalogue's parameter order, with the default where the block lacks a key, so
// position i belongs to d->ps[i]; xwFmt and the graph's nodes rely on that. An unknown type gives
// an empty list.
std::vector<double> xwValues(const xwNode& b) {
  const xwDef* d = xwFind(b.T);
  std::vector<double> v;
  if (!d) return v;
  for (auto& p : d->ps) {
    bool f = false;
    double x = b.get(p.k, f);
    v.push_back(f ? x : p.d);
  }
  return v;
}

namespace {
// Depth first, the columns of a split in order and before whatever follows the split. With
// `splits` set the split itself comes ahead of its columns; without it only its contents appear.
void walkBlocks(const std::vector<xwNodeP>& list, std::vector<xwNodeP>& out, bool splits) {
  for (auto& b : list) {
    if (!b) continue;
    if (b->T == "split") {
      if (splits) out.push_back(b);
      for (auto& c : b->Cols) walkBlocks(c, out, splits);
    } else {
      out.push_back(b);
    }
  }
}
}  // namespace

// A list A, split(B | C), D comes back as A, B, C, D.
std::vector<xwNodeP> xwBlocksIn(const std::vector<xwNodeP>& list) {
  std::vector<xwNodeP> out;
  walkBlocks(list, out, false);
  return out;
}

// Defaults go in first and `vals` over them, so a caller names only what differs. The id takes the
// next number of the rack's counter, which repairRack lifts past the numbers already in a loaded
// rack.
xwNodeP xwRack::mkBlock(const std::string& t, const std::vector<std::pair<std::string, double>>& vals) {
  auto b = std::make_shared<xwNode>();
  b->ID = "n" + std::to_string(++idCounter);
  b->T = t;
  if (const xwDef* d = xwFind(t))
    for (auto& p : d->ps) b->put(p.k, p.d);
  for (auto& [k, v] : vals) b->put(k, v);
  if (t == "partials") b->Bars = xwDefaultBars();
  if (t == "steps") b->S = xwDefaultSteps();
  return b;
}

xwNodeP xwRack::mkSplit(std::vector<xwNodeP> a, std::vector<xwNodeP> b) {
  auto s = std::make_shared<xwNode>();
  s->ID = "n" + std::to_string(++idCounter);
  s->T = "split";
  s->Cols = {std::move(a), std::move(b)};
  return s;
}

// Only the id counter of the rack moves; `st` stays as it is until a caller assigns the result.
xwState xwRack::freshRack() {
  xwState s;
  s.Keys = mkBlock("keys");
  s.Mix = mkBlock("mix");
  s.Out = mkBlock("out");
  return s;
}

// A plug holds ids, not pointers, so it does not keep its blocks alive; buildGraph drops it once
// either id names no block. Both blocks must be non-null here.
xwPlug xwRack::mkPlug(const xwNodeP& m, const xwNodeP& b, const std::string& k, double amt) {
  return {m->ID, b->ID, k, amt};
}

xwSlotRef xwRack::mkSlotRef(const xwNodeP& b, const std::string& k) { return {b->ID, k}; }

// This order becomes the order of the graph's nodes and of graphIDs, by which onVis finds its
// values.
std::vector<xwNodeP> xwRack::allBlocks() const {
  std::vector<xwNodeP> v;
  if (st.Keys) v.push_back(st.Keys);
  walkBlocks(st.Voice, v, false);
  if (st.Mix) v.push_back(st.Mix);
  walkBlocks(st.Shared, v, false);
  if (st.Out) v.push_back(st.Out);
  for (auto& m : st.Mods)
    if (m) v.push_back(m);
  return v;
}

// The search runs over the blocks of the last buildGraph, so a block put into `st` since then is
// not found until the graph is derived again.
xwNodeP xwRack::blockByID(const std::string& id) const {
  for (auto& b : graphBlocks)
    if (b->ID == id) return b;
  return nullptr;
}

int xwRack::slotOf(const std::string& id, const std::string& k) const {
  for (int i = 0; i < 4; i++)
    if (st.Bar[size_t(i)] && st.Bar[size_t(i)]->ID == id && st.Bar[size_t(i)]->K == k) return i;
  return -1;
}

std::string xwRack::xwFmt(const xwNode& b, const std::string& k) const {
  const xwDef* d = xwFind(b.T);
  if (!d) return "";
  int i = d->pm(k);
  if (i < 0) return "";
  return xwShow(*d, size_t(i), xwValues(b));
}

// ---- the text form ----

namespace {

// Declared ahead because listVal and nodeVal call each other through the columns of a split.
base::Value nodeVal(const xwNode& b);

base::Value listVal(const std::vector<xwNodeP>& l) {
  auto v = base::newList();
  for (auto& b : l)
    if (b) v->push_back(nodeVal(*b));
  return v;
}

base::Value numsVal(const std::vector<double>& l) {
  auto v = base::newList();
  for (double x : l) v->push_back(x);
  return v;
}

// Empty parts are left out of the text; readNode reads an absent part as empty, so nothing is
// lost.
base::Value nodeVal(const xwNode& b) {
  auto o = base::newObj();
  o->Set("id", b.ID);
  o->Set("t", b.T);
  if (!b.P.empty()) {
    auto p = base::newObj();
    for (auto& [k, v] : b.P) p->kv.push_back({k, v});
    o->Set("p", p);
  }
  if (!b.Bars.empty()) o->Set("bars", numsVal(b.Bars));
  if (!b.S.empty()) o->Set("s", numsVal(b.S));
  if (!b.Cols.empty()) {
    auto c = base::newList();
    for (auto& col : b.Cols) c->push_back(listVal(col));
    o->Set("cols", c);
  }
  return o;
}

// An entry that is no number becomes NaN instead of being dropped, so the later ones keep their
// positions: 1, null, 0.5 reads as 1, NaN, 0.5, and complete() then fills only the second from its
// default.
std::vector<double> readNums(const base::Value* v) {
  std::vector<double> out;
  if (!v || !v->list()) return out;
  for (auto& x : *v->list())
    if (auto* d = x.num()) out.push_back(*d);
    else out.push_back(std::nan(""));
  return out;
}

xwNodeP readNode(const base::Value& v);

// Entries that do not read as blocks are dropped, so the result holds no null pointer; dropFixed
// and the modulator test depend on that.
std::vector<xwNodeP> readList(const base::Value* v) {
  std::vector<xwNodeP> out;
  if (!v || !v->list()) return out;
  for (auto& x : *v->list())
    if (auto b = readNode(x)) out.push_back(std::move(b));
  return out;
}

// A block of a catalogue type or a split; anything else reads as nothing.
xwNodeP readNode(const base::Value& v) {
  const base::Obj* o = v.obj();
  if (!o) return nullptr;
  auto b = std::make_shared<xwNode>();
  if (auto [s, ok] = o->Str("id"); ok) b->ID = s;
  if (auto [s, ok] = o->Str("t"); ok) b->T = s;
  if (b->T != "split" && !xwFind(b->T)) return nullptr;
  if (const base::Value* p = o->find("p"); p && p->obj()) {
    for (auto& kv : p->obj()->kv) {
      // put() would overwrite, so a key already taken is skipped: of repeated keys in the text the
      // first one counts.
      bool seen = false;
      for (auto& e : b->P) seen = seen || e.first == kv.K;
      if (seen) continue;
      b->put(kv.K, kv.V.num() ? *kv.V.num() : std::nan(""));
    }
  }
  b->Bars = readNums(o->find("bars"));
  b->S = readNums(o->find("s"));
  if (b->T == "split") {
    if (const base::Value* c = o->find("cols"); c && c->list())
      for (auto& col : *c->list()) b->Cols.push_back(readList(&col));
  } else {
    b->Cols.clear();
  }
  return b;
}

bool fixedType(const std::string& t) { return t == "keys" || t == "mix" || t == "out"; }

// Fixed types belong to the fixed blocks alone.
void dropFixed(std::vector<xwNodeP>& l) {
  l.erase(std::remove_if(l.begin(), l.end(), [](const xwNodeP& b) { return fixedType(b->T); }), l.end());
  for (auto& b : l)
    for (auto& c : b->Cols) dropFixed(c);
}

}  // namespace

// A missing fixed block is written as an empty value, and xwReadRack refuses such a text.
std::string xwRackText(const xwState& s) {
  auto o = base::newObj();
  o->Set("keys", s.Keys ? nodeVal(*s.Keys) : base::Value());
  o->Set("mix", s.Mix ? nodeVal(*s.Mix) : base::Value());
  o->Set("out", s.Out ? nodeVal(*s.Out) : base::Value());
  o->Set("voice", listVal(s.Voice));
  o->Set("shared", listVal(s.Shared));
  o->Set("mods", listVal(s.Mods));
  auto pl = base::newList();
  for (auto& p : s.Plugs) {
    auto w = base::newObj();
    w->Set("m", p.M);
    w->Set("b", p.B);
    w->Set("k", p.K);
    w->Set("amt", p.Amt);
    pl->push_back(w);
  }
  o->Set("plugs", pl);
  auto bar = base::newList();
  for (auto& b : s.Bar) {
    if (!b) {
      // The empty slot still takes its place in the list, since the reader tells slots apart by
      // position alone.
      bar->push_back(base::Value());
      continue;
    }
    auto r = base::newObj();
    r->Set("id", b->ID);
    r->Set("key", b->K);
    bar->push_back(r);
  }
  o->Set("bar", bar);
  return base::toJSON(base::Value(o));
}

// Only a text that does not parse, is no object, or lacks one of the three fixed blocks gives
// nothing; smaller errors cost just the entry concerned. The result can still hold NaN values and
// lack parameters until xwTidy has run.
std::optional<xwState> xwReadRack(std::string_view text) {
  auto [v, ok] = base::parseJSON(text);
  if (!ok || !v.obj()) return std::nullopt;
  const base::Obj& o = *v.obj();
  xwState s;
  // The block under the key must also be of the matching type, so a mix stored under "out" counts
  // as missing.
  auto fixed = [&](const char* k, const char* t) -> xwNodeP {
    const base::Value* x = o.find(k);
    if (!x) return nullptr;
    auto b = readNode(*x);
    return b && b->T == t ? b : nullptr;
  };
  s.Keys = fixed("keys", "keys");
  s.Mix = fixed("mix", "mix");
  s.Out = fixed("out", "out");
  if (!s.Keys || !s.Mix || !s.Out) return std::nullopt;
  s.Voice = readList(o.find("voice"));
  s.Shared = readList(o.find("shared"));
  dropFixed(s.Voice);
  dropFixed(s.Shared);
  for (auto& m : readList(o.find("mods")))
    if (xwIsMod(m->T)) s.Mods.push_back(m);
  if (const base::Value* pl = o.find("plugs"); pl && pl->list())
    for (auto& x : *pl->list()) {
      const base::Obj* w = x.obj();
      if (!w) continue;
      xwPlug p;
      p.M = w->Str("m").first;
      p.B = w->Str("b").first;
      p.K = w->Str("k").first;
      // NaN marks an amount that was no number; xwTidy turns it into 0.
      auto [a, isNum] = w->Num("amt");
      p.Amt = isNum ? a : std::nan("");
      s.Plugs.push_back(std::move(p));
    }
  if (const base::Value* bar = o.find("bar"); bar && bar->list()) {
    size_t i = 0;
    for (auto& x : *bar->list()) {
      if (i >= 4) break;
      if (const base::Obj* r = x.obj()) {
        auto [id, a] = r->Str("id");
        auto [key, b] = r->Str("key");
        if (a && b) s.Bar[i] = xwSlotRef{id, key};
      }
      // The count moves on for an unreadable entry too, so the slots after it stay where they were
      // saved.
      i++;
    }
  }
  return s;
}

// commitEdit compares this text to tell whether an edit changed anything.
std::string xwRack::stateText() const { return xwRackText(st); }

// ---- repair ----

namespace {

// A value read as no number (null, a text) counts as missing; a number stays as it was saved,
// also outside 0..1: the engine holds what it plays to 0..1 itself.
double present(double v, double def) { return std::isfinite(v) ? v : def; }

void complete(xwNode& b) {
  // A split ends up with exactly two columns: missing ones are added empty, further ones are cut
  // with their blocks. Blocks inside are completed in turn, nested splits included.
  if (b.T == "split") {
    while (b.Cols.size() < 2) b.Cols.emplace_back();
    if (b.Cols.size() > 2) b.Cols.resize(2);
    for (auto& c : b.Cols)
      for (auto& x : c)
        if (x) complete(*x);
    return;
  }
  const xwDef* d = xwFind(b.T);
  if (!d) return;
  for (auto& p : d->ps) {
    bool f = false;
    double v = b.get(p.k, f);
    b.put(p.k, f ? present(v, p.d) : p.d);
  }
  // Keys outside the catalogue stay, and their values.
  for (auto& [k, v] : b.P) v = present(v, 0);
  if (b.T == "partials") {
    auto def = xwDefaultBars();
    // A list of the wrong length is replaced whole; one of the right length loses only its
    // non-finite entries, each to the default of the same position.
    if (b.Bars.size() != 32) b.Bars = def;
    for (size_t i = 0; i < 32; i++) b.Bars[i] = present(b.Bars[i], def[i]);
  } else if (b.T == "steps") {
    auto def = xwDefaultSteps();
    if (b.S.size() != 16) b.S = def;
    for (size_t i = 0; i < 16; i++) b.S[i] = present(b.S[i], def[i]);
  }
}

// The first `left` chain blocks stay (splits not counted); later ones go.
void limit(std::vector<xwNodeP>& l, int& left) {
  // `left` is shared by reference through nested columns, so blocks count in playing order across
  // the whole tree. A split costs nothing and stays even when its columns come out empty.
  std::vector<xwNodeP> kept;
  for (auto& b : l) {
    if (!b) continue;
    if (b->T == "split") {
      for (auto& c : b->Cols) limit(c, left);
      kept.push_back(b);
    } else if (left > 0) {
      left--;
      kept.push_back(b);
    }
  }
  l = std::move(kept);
}

// The number of an id "n<digits>", or -1 when it is not one (or past 2^53).
int64_t idNum(const std::string& id) {
  // At most 17 characters means at most 16 digits, so n stays below 10^16 and cannot overflow.
  // "n12" gives 12; "n" and "n1x" give -1.
  if (id.size() < 2 || id[0] != 'n' || id.size() > 17) return -1;
  int64_t n = 0;
  for (size_t i = 1; i < id.size(); i++) {
    if (id[i] < '0' || id[i] > '9') return -1;
    n = n * 10 + (id[i] - '0');
  }
  return n <= (int64_t(1) << 53) ? n : -1;
}

}  // namespace

void xwTidy(xwState& s) {
  for (auto* b : {&s.Keys, &s.Mix, &s.Out})
    if (*b) complete(**b);
  for (auto* l : {&s.Voice, &s.Shared, &s.Mods})
    for (auto& b : *l)
      if (b) complete(*b);
  // The editor's limits hold for a loaded rack too: every block of the chains and every
  // modulator runs in every voice each quantum, so a file with thousands of them would take the
  // audio thread past its quantum for good.
  int left = 32;
  // Both chains draw on the same count, the voice chain first: 30 blocks there leave room for 2 in
  // the shared one.
  limit(s.Voice, left);
  limit(s.Shared, left);
  if (s.Mods.size() > 4) s.Mods.resize(4);
  // An amount read as no number is an amount left empty.
  for (auto& p : s.Plugs)
    if (!std::isfinite(p.Amt)) p.Amt = 0;
}

void xwRack::repairRack() {
  xwTidy(st);
  // The fixed blocks come first, so they keep their ids when a chain block repeats one. Splits are
  // gathered too, since their ids come from the same counter.
  std::vector<xwNodeP> every;
  for (auto* b : {&st.Keys, &st.Mix, &st.Out})
    if (*b) every.push_back(*b);
  walkBlocks(st.Voice, every, true);
  walkBlocks(st.Shared, every, true);
  for (auto& m : st.Mods)
    if (m) every.push_back(m);
  // The counter passes every numbered id before any renumbering, or a new id could meet one
  // further down the list. With n3, n3, n7 it rises to 7 and the second n3 becomes n8.
  for (auto& b : every) idCounter = std::max(idCounter, idNum(b->ID));
  // A repeated id (or an empty one) is renumbered, the first holder keeping it: the engine knows
  // one block by each id, so a second holder would play nothing and take the first one's edits.
  std::set<std::string> seen;
  for (auto& b : every) {
    if (b->ID.empty() || seen.count(b->ID)) b->ID = "n" + std::to_string(++idCounter);
    seen.insert(b->ID);
  }
}

// ---- graph derivation ----

namespace {

// Turns a chain into wires. `ends` holds the blocks whose outputs are still open at a point of the
// chain; the next processing block takes all of them as its input.
struct walker {
  std::vector<xwGWire>& wires;
  std::vector<std::string>& unfed;

  void wire(const xwNodeP& from, const xwNodeP& to, const char* key) {
    const xwDef* d = xwFind(to->T);
    // A target without an input of that name simply gets no wire.
    int i = d ? d->in(key) : -1;
    if (i < 0) return;
    wires.push_back({from->ID, to->ID, i, 1});
  }

  // `ends` comes by value, so the caller's list stays untouched and each column of a split can
  // start from the same one.
  std::vector<xwNodeP> walk(const std::vector<xwNodeP>& list, std::vector<xwNodeP> ends) {
    for (auto& b : list) {
      if (!b) continue;
      if (b->T == "split") {
        // The open ends after a split are the union of its columns' ends. From end A, an empty
        // column and a column with filter F leave A and F open, so A also passes dry. Each block
        // enters once, or the next one would receive its signal twice.
        std::vector<xwNodeP> u;
        for (auto& col : b->Cols) {
          auto r = walk(col, ends);
          for (auto& e : r)
            if (std::find(u.begin(), u.end(), e) == u.end()) u.push_back(e);
        }
        ends = std::move(u);
        continue;
      }
      std::string_view fam = xwFamily(b->T);
      if (fam == "gen") {
        // A generator joins the ends already open, so generators in a row sound together.
        ends.push_back(b);
      } else if (fam == "body") {
        // A body takes the open ends as excitation but also stands without them; after it, it is
        // the only open end.
        for (auto& e : ends) wire(e, b, "exc");
        ends = {b};
      } else if (!ends.empty()) {
        for (auto& e : ends) wire(e, b, "in");
        ends = {b};
      } else {
        // Nothing reaches this block, so it is noted and opens no end; blocks after it stay unfed
        // too until a generator or a body comes.
        unfed.push_back(b->ID);
      }
    }
    return ends;
  }
};

}  // namespace

// Besides returning the graph this rewrites the rack: plugs and bar slots that no longer resolve
// are removed, and the id lists and the version are renewed. Mix and Out must be present.
xwGraph xwRack::buildGraph() {
  xwGraph g;
  std::vector<std::string> nu;
  walker w{g.wires, nu};
  auto vEnds = w.walk(st.Voice, {});
  for (auto& e : vEnds) w.wire(e, st.Mix, "in1");
  if (vEnds.empty()) nu.push_back(st.Mix->ID);
  // The mix feeds the shared chain only when something in the voice chain reaches the mix.
  auto sEnds = w.walk(st.Shared, vEnds.empty() ? std::vector<xwNodeP>{} : std::vector<xwNodeP>{st.Mix});
  for (auto& e : sEnds) w.wire(e, st.Out, "in");
  if (sEnds.empty()) nu.push_back(st.Out->ID);
  auto all = allBlocks();
  std::map<std::string, xwNodeP> by;
  for (auto& b : all) by.emplace(b->ID, b);
  voiceIDs.clear();
  for (auto& b : xwBlocksIn(st.Voice)) voiceIDs.push_back(b->ID);
  std::vector<xwPlug> kept;
  for (auto& p : st.Plugs) {
    auto m = by.find(p.M), b = by.find(p.B);
    if (m == by.end() || b == by.end()) continue;
    // An envelope may move only blocks of the voice chain, so voiceIDs has to be rebuilt before
    // this loop.
    if (m->second->T == "env" && std::find(voiceIDs.begin(), voiceIDs.end(), p.B) == voiceIDs.end()) continue;
    const xwDef* d = xwFind(b->second->T);
    int i = d ? d->in(p.K) : -1;
    if (i < 0) continue;
    kept.push_back(p);
    g.wires.push_back({p.M, p.B, i, p.Amt});
  }
  st.Plugs = std::move(kept);
  for (auto& s : st.Bar) {
    if (!s) continue;
    auto b = by.find(s->ID);
    const xwDef* d = b == by.end() ? nullptr : xwFind(b->second->T);
    if (!d || d->pm(s->K) < 0) s.reset();
  }
  unfed = std::move(nu);
  graphBlocks = all;
  g.ver = ++graphVer;
  graphIDs.clear();
  // graphIDs and the nodes grow together, so index i means the same block in both.
  for (auto& b : all) {
    graphIDs.push_back(b->ID);
    g.nodes.push_back({b->ID, b->T, xwValues(*b), b->S});
  }
  return g;
}

void xwRack::sendGraph() {
  // The derivation comes first because the loop below reads graphBlocks. Tables and sample data go
  // out ahead of the graph message that names their blocks.
  auto g = std::make_shared<xwGraph>(buildGraph());
  for (auto& b : graphBlocks) {
    if (b->T == "partials") sendTable(*b);
    // Sample data goes out once per block id, remembered in sentBufs, while a partials table is
    // sent again with each graph.
    if (b->T == "sample" && sample && std::find(sentBufs.begin(), sentBufs.end(), b->ID) == sentBufs.end()) {
      sentBufs.push_back(b->ID);
      xwMsg m;
      m.t = "buf";
      m.id = b->ID;
      m.d = *sample;
      m.sr = rate;
      if (out) out(std::move(m));
    }
  }
  xwMsg m;
  m.t = "graph";
  m.g = g;
  if (out) out(std::move(m));
}

// Changes values without a new graph or version. A partials block also needs a new table, as its
// bars and tilt are worked into it.
void xwRack::sendParams(const xwNode& b) {
  xwMsg m;
  m.t = "p";
  m.id = b.ID;
  m.p = xwValues(b);
  m.s = b.S;
  if (out) out(std::move(m));
  if (b.T == "partials") sendTable(b);
}

void xwRack::sendTable(const xwNode& b) {
  bool f = false;
  double tilt = b.get("tilt", f);
  xwMsg m;
  m.t = "tab";
  m.id = b.ID;
  // A saved tilt outside 0..1 plays at its edge, as the engine plays every value.
  m.d = xwTabs(b.Bars, f && std::isfinite(tilt) ? std::clamp(tilt, 0.0, 1.0) : 0.5, rate);
  if (out) out(std::move(m));
}

// `before` is stateText() from ahead of the edit; equal text sends nothing and skips the callback.
// The callback runs after sendGraph, so it sees the rack with dead plugs and slots already
// removed.
void xwRack::commitEdit(const std::string& before, const std::function<void()>& edited) {
  if (stateText() == before) return;
  sendGraph();
  if (edited) edited();
}

void xwRack::onVis(const xwVis& v) {
  // Values are matched by position, so a record made for another graph would land on the wrong
  // blocks.
  if (v.ver != graphVer) return;
  for (size_t i = 0; i < graphIDs.size() && int(i) < v.n; i++) {
    vz& z = levels[graphIDs[i]];
    z.lv = v.pk[i];
    z.cv = v.cv[i];
    z.ph = v.ph[i];
  }
  // The clamp keeps the copied range within 0..kVoices notes whatever count the record carries.
  heldNotes.assign(v.held.begin(), v.held.begin() + std::clamp(v.nh, 0, kVoices));
  voiceCount = v.nv;
}

double xwRack::levelOf(const std::string& id) const {
  // find() adds no entry for an unknown id, which reads as level 0.
  auto it = levels.find(id);
  return it == levels.end() ? 0 : it->second.lv;
}

}  // namespace blocks
