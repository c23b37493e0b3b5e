// Whole-state undo: the snapshot, the history tick, restore, undo and redo.
#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "base/settings.h"
#include "devices/devices.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/input.h"
#include "ui/timers.h"

namespace song {

using base::KV;
using base::List;
using base::ListP;
using base::newList;
using base::newObj;
using base::Obj;
using base::ObjP;
using base::Value;

// Keeps the song's past as whole snapshots in text form: one base, the undo and redo lists around
// it, and a pending text that has not yet settled into a step. `histTick` takes a snapshot when a
// change is marked or suspected, compares it with the base, and lets `record` turn a settled
// difference into an undo step. `undo` and `redo` go through `step`, which first flushes the
// pending edit and then has `restore` apply a stored text. Changes are found by comparing text, so
// the same song state has to serialise to the same characters each time. Note lists sit in a
// separate store that snapshots name by key, which is why the lists are followed by `sweep`
// whenever they change.
histT hist;

namespace {

Value num(double x) { return Value(x); }

// A whole number of a snapshot within [lo, hi]; `d` when it is not a finite number. The snapshot
// is bounded as a project file is: a bare conversion of a huge or NaN value is undefined.
int intIn(std::pair<double, bool> v, int lo, int hi, int d) {
  // The clamp comes before the cast, so the cast only sees values within range. With 0..255, 300.7
  // gives 255 and -3 gives 0, while a missing number gives `d`.
  if (!v.second || !std::isfinite(v.first)) return d;
  return int(std::clamp(std::trunc(v.first), double(lo), double(hi)));
}

// The hook's answer replaces the record mode when it is set. Without the `busy` hook, `waiting` is
// false and the tick is not held back.
bool recording() { return projHooks.recording ? projHooks.recording() : !recMode.empty(); }
bool waiting() { return projHooks.busy && projHooks.busy(); }

// The stored note lists that no step of the history names any longer go.
void sweep() {
  // These are pointers into the history itself, so they hold only while none of the lists changes.
  // The base and the pending text count as holders too, since either may become a step later.
  std::vector<const std::string*> held{&hist.base, &hist.pending};
  for (const auto& x : hist.undo) held.push_back(&x);
  for (const auto& x : hist.redo) held.push_back(&x);
  notesSweep(held);
}

// Rule R: the base becomes an undo step and x the new base.
void record(const std::string& x) {
  // `x` may be `hist.pending` itself. The pending text therefore has to be cleared after the copy
  // into the base, or an empty base would result.
  hist.undo.push_back(std::move(hist.base));
  // Beyond `undoMax` steps the oldest one is dropped. Its notes go in the `sweep` below unless
  // another held text names them.
  if (hist.undo.size() > undoMax) hist.undo.erase(hist.undo.begin());
  hist.redo.clear();
  hist.base = x;
  hist.hasBase = true;
  hist.pending.clear();
  sweep();
}

void noteSig(const std::string& s) {
  if (projHooks.noteSig) projHooks.noteSig(s);
}

// The lanes of a channel's lane records: each on the device at its "dev" (0 when missing) and
// only for a key that device's lanes may hold. Song lanes all go to the song device.
std::vector<Lane> lanesFrom(const List* l, Track* t) {
  std::vector<Lane> out;
  if (!l) return out;
  devices::DeviceP sd = t ? nullptr : songDev();
  for (const auto& e : *l) {
    const Obj* o = e.obj();
    if (!o) continue;
    std::string k;
    devices::Device* d = nullptr;
    if (t) {
      d = laneDevOf(*t, *o, k);
      if (!d) continue;
    } else {
      k = o->Str("k").first;
      if (!songLaneKey(k)) continue;
      d = sd.get();
    }
    out.push_back(laneRec(*o, t ? laneIdx(*o) : -1, k, d));
  }
  return out;
}

// Drops entries whose value is an empty record, at every depth.
Value prune(const Value& v) {
  // Only entries of a record are dropped; list elements stay so that their positions hold.
  // {"a":{},"b":[{},1]} becomes {"b":[{},1]}.
  if (const Obj* o = v.obj()) {
    auto r = newObj();
    for (const auto& e : o->kv) {
      if (const Obj* x = e.V.obj(); x && x->kv.empty()) continue;
      r->kv.push_back({e.K, prune(e.V)});
    }
    return r;
  }
  if (const List* l = v.list()) {
    auto r = newList();
    for (const auto& e : *l) r->push_back(prune(e));
    return r;
  }
  return v;
}

// A missing list, an index past its end and an element that is no list all give null, so callers
// read a damaged snapshot as having nothing there.
const List* listAt(const List* l, size_t i) { return l && i < l->size() ? (*l)[i].list() : nullptr; }

}  // namespace

// The per-channel lists run in parallel: element i of each belongs to the channel at position i,
// and `restore` pairs them the same way. A new field has to be written here and read there, or
// undo will record a step for it that changes nothing back.
std::string snapshot() {
  auto ids = newList(), nm = newList(), fz = newList(), tc = newList(), s = newList(), dv = newList(),
       au = newList(), io = newList();
  for (auto& t : tracks) {
    ensureId(*t);
    ids->push_back(num(double(t->id)));
    nm->push_back(Value(t->name));
    // A freeze under way and a finished one give the same text, so completing the freeze does not
    // look like a new edit.
    fz->push_back(Value(t->frozen || t->freezing));
    tc->push_back(Value(t->color));
    auto col = newList();
    // An empty slot is written as null, which keeps the later clips at their slot numbers.
    for (auto& c : t->slots) col->push_back(c ? Value(clipSer(*t, *c)) : Value());
    s->push_back(col);
    auto d = newList();
    // The recorder an audio channel plays through keeps no settings of its own; it is named, so
    // that undo can tell an audio channel from an empty one.
    for (auto& x : devsOf(*t)) {
      if (x && t->audio && x == t->instDev) {
        auto a = newObj();
        a->kv = {{"code", Value("audio")}};
        d->push_back(a);
      } else {
        d->push_back(x ? devState(*t, *x) : Value());
      }
    }
    dv->push_back(d);
    auto l = newList();
    for (auto& x : t->lanes) l->push_back(laneSer(x, false));
    au->push_back(l);
    auto o = newObj();
    if (t->audio) {
      // The defaults "1" and "off" are left out, and the fallback in `restore` puts them back when
      // the key is missing.
      if (!t->inCh.empty() && t->inCh != "1") o->kv.push_back({"input", Value(t->inCh)});
      if (!t->mon.empty() && t->mon != "off") o->kv.push_back({"monitor", Value(t->mon)});
    }
    io->push_back(o);
  }
  auto sa = newList();
  if (songTrack)
    for (auto& x : songTrack->lanes) {
      ObjP r = laneSer(x, false);
      r->Set("dev", num(0));
      sa->push_back(r);
    }
  auto [gs, gp] = grpSer();
  auto pu = newList();
  pu->push_back(Value(punchOn));
  pu->push_back(num(punchA));
  pu->push_back(num(punchB));
  Value gv = projHooks.grooves ? projHooks.grooves() : (projRec && projRec->find("grooves") ? *projRec->find("grooves") : Value(newList()));
  auto o = newObj();
  o->kv = {{"n", num(double(tracks.size()))},
           {"ids", ids},
           {"nm", nm},
           {"fz", fz},
           {"gs", gs},
           {"gp", gp},
           {"tc", tc},
           {"s", s},
           {"p", placeJSON()},
           {"la", num(loopA)},
           {"lb", num(loopB)},
           {"pu", pu},
           {"dv", dv},
           {"au", au},
           {"sa", sa},
           {"sg", songState()},
           {"sm", songMapJSON()},
           {"io", io},
           {"gv", gv},
           {"vd", projHooks.vidSnap ? projHooks.vidSnap() : Value()}};
  // The number passed grows with the last base: a base of 80000 characters gives 80000 + 10000 +
  // 1024 = 91024.
  return recordText(o, hist.base.size() + hist.base.size() / 8 + 1024);
}

// Brings the channel's source in line with the first saved device. Equal codes return early,
// because `restore` applies changed settings afterwards through `setParams`.
void restoreInst(Track& t, const List& D) {
  if (t.dev == "return" || D.empty()) return;
  std::string code;
  ObjP kept;
  if (const Obj* o = D[0].obj()) {
    code = o->Str("code").first;
    if (auto [so, ok] = o->Rec("o"); ok) kept = base::cloneObj(so);
  }
  if (code == t.dev) return;
  // Mended: an audio channel made from an empty one stayed an audio channel through undo.
  if (code.empty() && !t.audio && (!t.instDev || devState(t, *t.instDev).isNull())) return;
  if ((t.frozen || t.freezing) && projHooks.unfreeze) projHooks.unfreeze(t);
  // The name was already restored by the caller; it is held here and written back so that the
  // change of source cannot alter it.
  std::string name = t.name;
  devices::DeviceP old = t.instDev;
  if (!code.empty()) {
    setSource(t, code, kept);
  } else {
    t.dev.clear();
    t.audio = false;
    t.instDev = hooks.mkPicker ? hooks.mkPicker(t) : nullptr;
    t.inst = nullptr;
    t.grid = false;
    t.devs.clear();
    noteChain(t);
    if (hooks.renderChain) hooks.renderChain(t);
  }
  t.name = name;
  for (const devices::DeviceP& d : {t.instDev, t.masterDev})
    if (d && d->inst && d->inst->label) ui::followName(d->inst->label.get(), name);
  // The old device is disposed of only if the switch really replaced it, and its output is
  // disconnected first.
  if (old && old != t.instDev) {
    if (old->inst && old->inst->output) old->inst->output->Disconnect();
    disposeDev(old);
  }
}

// Applies one snapshot and makes it the base; false means it was refused. The order matters:
// channels come first, then clips and devices, then the lanes that refer to those devices, and
// freezing after the song data is in place.
bool restore(const std::string& text) {
  auto [v, parsed] = base::parseJSON(text);
  const Obj* S = v.obj();
  if (!parsed || !S) return false;
  // Everything that can refuse the snapshot is checked before anything changes.
  const Value* idsV = S->find("ids");
  const List* ids = idsV ? idsV->list() : nullptr;
  size_t count = tracks.size();
  if (ids) {
    if (ids->empty()) return false;
    std::map<int64_t, bool> live;
    for (auto& t : tracks) live[t->id] = true;
    for (const auto& e : *ids) {
      auto n = e.num();
      if (!n || !std::isfinite(*n)) return false;
      int64_t id = int64_t(*n);
      // A channel can come back only if it is still live or lies in `buried`; one unknown id
      // refuses the whole snapshot.
      if (!live.count(id) && !buried.count(id)) return false;
    }
    count = ids->size();
  }
  auto [n, nok] = S->Num("n");
  // Without an id list, `count` is the present number of channels, so such a snapshot fits only a
  // song with equally many.
  if (!nok || size_t(std::trunc(n)) != count || n < 0) return false;
  // A clip's notes named by a key the store no longer holds would come back empty.
  if (const Value* sv = S->find("s"); sv && sv->list())
    for (const auto& col : *sv->list())
      if (const List* l = col.list())
        for (const auto& e : *l)
          if (const Obj* o = e.obj())
            if (auto [k, ok] = o->Str("nr"); ok && !notesKnown(k)) return false;
  // The loops below match `tracks[i]` with element i of each list, so the set and order of
  // channels must be settled before them.
  if (ids && !reconcileTracks(*ids)) return false;

  auto arr = [&](const char* k) -> const List* {
    const Value* x = S->find(k);
    return x ? x->list() : nullptr;
  };
  if (const List* nm = arr("nm"))
    for (size_t i = 0; i < tracks.size() && i < nm->size(); i++)
      if (auto s = (*nm)[i].str(); s && !s->empty()) tracks[i]->name = *s;
  {
    static const List none;
    const List* gs = arr("gs");
    const List* gp = arr("gp");
    grpLoad(gs ? *gs : none, gp ? *gp : none);
  }
  if (const List* tc = arr("tc"))
    for (size_t i = 0; i < tracks.size() && i < tc->size(); i++) {
      auto s = (*tc)[i].str();
      tracks[i]->color = s ? *s : "";
    }
  if (projHooks.ioRestore)
    projHooks.ioRestore(*S);
  else if (const List* io = arr("io"))
    for (size_t i = 0; i < tracks.size() && i < io->size(); i++)
      if (const Obj* o = (*io)[i].obj(); o && tracks[i]->audio) {
        auto [in, a] = o->Str("input");
        auto [mo, b] = o->Str("monitor");
        tracks[i]->inCh = a && !in.empty() ? in : "1";
        tracks[i]->mon = b && !mo.empty() ? mo : "off";
      }
  if (const List* gv = arr("gv"); gv && projHooks.grooveLoad) {
    auto r = newObj();
    r->kv.push_back({"grooves", *S->find("gv")});
    projHooks.grooveLoad(*r);
  }
  const List* s = arr("s");
  for (size_t i = 0; i < tracks.size(); i++) {
    Track& t = *tracks[i];
    const List* col = listAt(s, i);
    std::vector<ClipP> slots;
    if (col)
      for (const auto& e : *col) {
        const Obj* o = e.obj();
        if (!o) {
          slots.push_back(nullptr);
          continue;
        }
        ClipP c = clipFromJSON(*o);
        if (auto [k, ok] = o->Str("nr"); ok) notesAdopt(*c, k);
        if (auto [aid, ok] = o->Str("aid"); ok && !aid.empty()) {
          c->aid = aid;
          c->isAudio = true;
          // When the store has no entry for the id, the clip still counts as audio and keeps its
          // id, but gets no buffer from here.
          if (auto hit = audStore.find(aid); hit != audStore.end()) {
            c->audio = hit->second.buf;
            c->peaks = hit->second.peaks;
            c->raw = hit->second.raw;
            c->rawName = hit->second.rawName;
          }
          c->file.clear();
        }
        slots.push_back(c);
      }
    // The clips are new objects, so a pointer taken to an old one does not lead to the restored
    // clip. A missing column leaves the channel without slots.
    t.slots = std::move(slots);
  }
  const List* dv = arr("dv");
  const List* au = arr("au");
  for (size_t i = 0; i < tracks.size(); i++) {
    Track& t = *tracks[i];
    static const List none;
    const List* D = listAt(dv, i);
    const List& d = D ? *D : none;
    restoreInst(t, d);
    // Effects stay when the saved chain has the same codes in the same places. The strip is the
    // last element when the channel has one; a device without settings is saved as null and
    // matches a live one without settings.
    size_t tail = 1 + (t.masterDev ? 1 : 0);
    // The source and the strip are not effects. Five saved entries on a channel with a strip give
    // 5 - 2 = 3 effects; a list shorter than the tail gives 0 instead of wrapping round below
    // zero.
    size_t saved = d.size() >= tail ? d.size() - tail : 0;
    bool same = saved == t.fx.size();
    for (size_t k = 0; same && k < saved; k++) {
      const Obj* o = d[k + 1].obj();
      same = t.fx[k] && (o ? o->Str("code").first == t.fx[k]->code : devState(t, *t.fx[k]).isNull());
    }
    if (!same) {
      if ((t.frozen || t.freezing) && projHooks.unfreeze) projHooks.unfreeze(t);
      for (auto& x : t.fx) disposeDev(x);
      t.fx.clear();
      // Element 0 is the source, hence `k + 1`. Null entries carry no code to build from and are
      // passed over.
      for (size_t k = 0; k < saved; k++)
        if (const Obj* o = d[k + 1].obj()) {
          std::string code = o->Str("code").first;
          devices::DeviceP x = mkDev(t, code, nullptr, nullptr);
          if (!x) {
            auto [so, ok] = o->Rec("o");
            x = mkStandIn(t, code, ok ? base::cloneObj(so) : nullptr, nullptr, false);
          }
          if (!x) continue;
          if (auto [nm, ok] = o->Str("name"); ok && !nm.empty()) x->name = nm;
          t.fx.push_back(x);
        }
      t.devs.clear();
      wire(t);
      if (hooks.renderChain) hooks.renderChain(t);
    }
    const auto& devs = devsOf(t);
    for (size_t k = 0; k < devs.size() && k < d.size(); k++) {
      const Obj* o = d[k].obj();
      const auto& x = devs[k];
      if (!o || !x || !x->inst || !x->inst->setParams) continue;
      // Only devices whose settings differ as text are written to, so an undo leaves the other
      // devices undisturbed.
      Value live = devState(t, *x);
      const Obj* lo = live.obj();
      if (!lo) continue;
      const Value* so = o->find("o");
      const Value* lv = lo->find("o");
      std::string a = so ? base::toJSON(*so) : "null", b = lv ? base::toJSON(*lv) : "null";
      if (a == b || !so) continue;
      Value pr = prune(*so);
      if (const Obj* po = pr.obj()) x->inst->setParams(*po);
    }
    // Lanes are resolved against the channel's devices, so they are rebuilt once the chain has its
    // final form.
    t.lanes = lanesFrom(listAt(au, i), &t);
    // The rebuilt clips' automation plays from their channel's devices as a loaded clip's does.
    for (auto& c : t.slots)
      if (c) resolveClipAuto(t, *c);
  }
  if (songTrack) songTrack->lanes = lanesFrom(arr("sa"), nullptr);
  if (const Value* sg = S->find("sg"); sg && sg->obj()) {
    const Obj& g = *sg->obj();
    auto [nu, a] = g.Num("num");
    auto [de, b] = g.Num("den");
    int ni = int(std::trunc(nu)), di = int(de);
    // The numerator may reach twice the denominator: 7/8 passes (7 <= 16), 9/4 does not (9 > 8)
    // and leaves the signature as it was.
    if (a && b && (de == 2 || de == 4 || de == 8 || de == 16) && ni > 0 && ni <= 2 * di) setSig(ni, di);
    if (auto [x, ok] = g.Num("bpm"); ok) setBpm(x);
    if (auto [x, ok] = g.Num("swing"); ok) swing = std::clamp(x, 0.0, 1.0);
    if (auto [x, ok] = g.Num("lvl"); ok) base::setMaster(x);
  }
  const List* p = arr("p");
  // Each channel gets an empty row first, so a snapshot without placements clears the arrangement.
  places.assign(tracks.size(), Row{});
  for (size_t i = 0; i < tracks.size(); i++)
    if (const List* row = listAt(p, i))
      for (const auto& e : *row)
        if (const Obj* o = e.obj()) {
          auto x = std::make_shared<Placement>();
          x->bar = intIn(o->Num("bar"), 0, Bars - 1, 0);
          x->slot = intIn(o->Num("slot"), 0, 255, 0);
          x->ln = o->Num("ln").first;
          x->off = o->Num("off").first;
          x->in = o->Num("in").first;
          x->xf = o->Num("xf").first;
          x->recd = o->Truthy("recd");
          places[i].push_back(x);
        }
  if (const Value* sm = S->find("sm"); sm && sm->obj()) songMapLoad(*sm->obj());
  loopA = intIn(S->Num("la"), 0, Bars - 1, 0);
  loopB = intIn(S->Num("lb"), 0, Bars - 1, 0);
  punchFrom(S->find("pu"));
  // The placements were just rebuilt as new objects, so the old selection is dropped.
  selPlace = {};
  // Freezing waits until the clips, devices and placements are back. Channels already in the
  // wanted state are not touched.
  if (const List* fz = arr("fz"))
    for (size_t i = 0; i < tracks.size() && i < fz->size(); i++) {
      Track& t = *tracks[i];
      const Value& e = (*fz)[i];
      bool want = e.boolean() && *e.boolean();
      if (want && !t.frozen && !t.freezing && projHooks.freeze) projHooks.freeze(t);
      if (!want && (t.frozen || t.freezing) && projHooks.unfreeze) projHooks.unfreeze(t);
    }
  if (projHooks.vidRestore) projHooks.vidRestore(*S);
  // The given text becomes the base as it stands, without a new snapshot. If the restored state
  // serialised differently, the next ticks would take the difference for an edit, record it and
  // clear the redo list.
  hist.base = text;
  hist.hasBase = true;
  hist.pending.clear();
  return true;
}

// Taking a snapshot is costly, so an unmarked tick needs a reason: a nudge, a pending text, a
// recording, no base yet, or the idle check. `force` records what is pending at once, even during
// a recording.
void histTick(bool force) {
  if (waiting()) return;
  double now = ui::now();
  bool mark = base::changeMark;
  if (!mark) {
    bool go = false;
    if (nudgeMark) {
      hist.equal = 0;
      go = true;
    }
    if (!hist.pending.empty() || recording() || !hist.hasBase) go = true;
    // The idle check catches changes nobody marked. It runs at most every 2 s and rests after two
    // snapshots equal to the base, until something resets the count.
    if (hist.equal < 2 && now - hist.lastTick >= 2000) go = true;
    if (!go) return;
  } else {
    hist.equal = 0;
  }
  // The marks are cleared before the snapshot is taken, so one set while it is being built
  // survives for the next tick.
  base::changeMark = false;
  nudgeMark = false;
  hist.lastTick = now;
  if (!hist.hasBase) {
    histStart();
    return;
  }
  std::string s = snapshot();
  noteSig(s);
  bool busy = recording();
  // A further marked change closes the previous one first, so a rename followed 300 ms later by a
  // new colour makes two steps. The start of a recording does the same, which keeps the earlier
  // edit out of the recording's step.
  if (!hist.pending.empty() && hist.pending != s && ((mark && !busy) || (busy && !hist.busyLast))) record(hist.pending);
  hist.busyLast = busy;
  // A value moved and then put back ends equal to the base; the pending text is dropped and no
  // step is made.
  if (s == hist.base) {
    hist.pending.clear();
    hist.equal++;
  } else if (s != hist.pending) {
    // Each different text restarts the 700 ms wait. Unmarked changes seen at 0 and 500 ms become
    // one step at the first tick from 1200 ms on.
    hist.pending = std::move(s);
    hist.pendingAt = now;
    hist.equal = 0;
  }
  if (!hist.pending.empty() && (force || (!busy && now - hist.pendingAt >= 700))) record(hist.pending);
}

void watchHistory() { histTick(false); }

// Begins a new history from the present state: both lists are emptied, so nothing before this
// point can be undone.
void histStart() {
  if (projHooks.modFrame) projHooks.modFrame();
  std::string s = snapshot();
  noteSig(s);
  hist.base = std::move(s);
  hist.hasBase = true;
  hist.undo.clear();
  hist.redo.clear();
  hist.pending.clear();
  sweep();
}

// Runs `fn` without its changes becoming an undo step. The base or the pending text moves along
// only if it matched the state before; an edit not yet seen matches neither, so the next snapshot
// still shows it as a difference.
void histQuiet(const std::function<void()>& fn) {
  if (!hist.hasBase) {
    fn();
    return;
  }
  std::string was = snapshot();
  fn();
  std::string now = snapshot();
  if (now == was) return;
  if (hist.base == was) hist.base = now;
  if (hist.pending == was) hist.pending = now;
  if (projHooks.sigFollow) projHooks.sigFollow(was, now);
}

// Ends the current edit without the 700 ms wait. It does nothing during a recording or while
// `waiting`, and needs a pending text or a nudge to act.
void histClose() {
  if (!hist.hasBase || recording() || waiting()) return;
  if (hist.pending.empty() && !nudgeMark) return;
  nudgeMark = false;
  std::string s = snapshot();
  noteSig(s);
  if (s == hist.base)
    hist.pending.clear();
  else
    record(s);
}

// The mark gets the forced tick past its checks for a reason to run. If `waiting` makes the tick
// return early, the last line still records the text that was pending.
void histFlush() {
  base::changeMark = true;
  histTick(true);
  if (!hist.pending.empty()) record(hist.pending);
}

// Makes a snapshot the caller already holds the new base, with the old base as the undo step. A
// pending text is discarded and does not become a step of its own.
void histPush(const std::string& snap) {
  if (!hist.hasBase || hist.base == snap) return;
  hist.undo.push_back(hist.base);
  if (hist.undo.size() > undoMax) hist.undo.erase(hist.undo.begin());
  hist.redo.clear();
  hist.base = snap;
  hist.pending.clear();
  sweep();
}

namespace {

// One step through the history: the lists move only when the snapshot was applied.
void step(std::vector<std::string>& from, std::vector<std::string>& to) {
  // An unrecorded edit becomes a step first, so undo takes back exactly that edit. Recording it
  // clears the redo list, which is why `from` is tested only afterwards.
  histFlush();
  if (from.empty()) return;
  std::string target = from.back();
  // `restore` overwrites the base, so the present state is copied beforehand. With undo [A, B] and
  // base C, an undo leaves undo [A], base B and redo [C].
  std::string was = hist.base;
  // Taken before the restore, while the old state still exists, and called only after the restore
  // succeeded.
  std::function<void()> keep = projHooks.ceKeep ? projHooks.ceKeep() : nullptr;
  if (!restore(target)) return;
  from.pop_back();
  to.push_back(std::move(was));
  sweep();
  if (keep) keep();
}

}  // namespace

void undo() { step(hist.undo, hist.redo); }
void redo() { step(hist.redo, hist.undo); }
// A pending edit counts, because the flush in `step` turns it into a step before the list is read.
bool canUndo() { return !hist.undo.empty() || !hist.pending.empty(); }
bool canRedo() { return !hist.redo.empty(); }

// The mark makes the next tick look at the song without waiting for an edit. The sweep runs after
// the lists are emptied, so they no longer hold any notes.
void histReset() {
  hist = histT{};
  base::changeMark = true;
  sweep();
}

}  // namespace song
