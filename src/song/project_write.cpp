// Writing the project record and the records it shares with the undo snapshot.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/safewrite.h"
#include "base/settings.h"
#include "base/toast.h"
#include "devices/devices.h"
#include "media/codec.h"
#include "ui/timers.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/clipops.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/userval.h"
#include "song/transport.h"

namespace song {

using base::KV;
using base::List;
using base::ListP;
using base::newList;
using base::newObj;
using base::Obj;
using base::ObjP;
using base::Value;

namespace {

// The note lists of clips, kept between passes: most clips do not change from one history tick
// to the next, and a song's notes are most of what it costs. A clip's notes are held once more,
// as an immutable list in the note store under a key made from their values; the undo snapshot
// names that key instead of writing the notes out, so every step of the history, every saved
// signature and the clip itself share one copy of a clip's unchanged notes. A list is made of
// runs of notes that end after a note of certain values (or at a length), so that an edit of a
// long clip makes new runs only around what it changed, wherever notes came in or went, and the
// list of the step before shares the rest. The file's text of the notes is made from the list
// when a file is first written and kept with it.
struct noteRun {
  std::vector<Note> notes;  // ids cleared
  uint64_t h = 0;
};
using runP = std::shared_ptr<const noteRun>;
struct noteList {
  std::vector<runP> runs;
  size_t size = 0;
};
using listP = std::shared_ptr<const noteList>;

struct notesCache {
  listP notes;
  std::string key;
  ListP list;        // what the file record holds in the notes' place; its text is `text`
  std::shared_ptr<const std::string> text;  // never changed once made: an archive may be reading it
  uint64_t pass = 0;
};
std::unordered_map<const Clip*, notesCache> notesByClip;
std::unordered_map<const List*, notesCache*> notesByList;
std::unordered_map<std::string, listP> noteStore;
uint64_t notesPass = 1;

// The values a note is saved and restored by: everything before its id.
constexpr size_t noteBytes = offsetof(Note, id);
// Runs of at least runMin notes end after a note whose value hash has no bit of runMask set, and
// at runMax notes in any case (a run of equal notes).
constexpr size_t runMin = 32, runMax = 2048;
constexpr uint64_t runMask = 255;

uint64_t mix(uint64_t h, uint64_t x) {
  h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdull;
}

uint64_t noteHash(const Note& n) {
  uint64_t w[noteBytes / 8];
  std::memcpy(w, &n, noteBytes);
  uint64_t h = 0x2545f4914f6cdd1dull;
  for (uint64_t x : w) h = mix(h, x);
  return h ^ (h >> 29);
}

bool sameRun(const Note* live, size_t n, const noteRun& r) {
  if (r.notes.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::memcmp(&r.notes[i], &live[i], noteBytes) != 0) return false;
  return true;
}

bool sameNotes(const noteList& kept, const std::vector<Note>& live) {
  if (kept.size != live.size()) return false;
  size_t at = 0;
  for (const runP& r : kept.runs) {
    if (!sameRun(live.data() + at, r->notes.size(), *r)) return false;
    at += r->notes.size();
  }
  return true;
}

bool sameList(const noteList& a, const noteList& b) {
  if (a.size != b.size || a.runs.size() != b.runs.size()) return false;
  for (size_t i = 0; i < a.runs.size(); i++)
    if (a.runs[i] != b.runs[i] && !sameRun(b.runs[i]->notes.data(), b.runs[i]->notes.size(), *a.runs[i])) return false;
  return true;
}

// The list of the live notes, sharing the runs that `was` (the clip's list before) holds.
std::shared_ptr<noteList> listOf(const std::vector<Note>& live, const noteList* was) {
  std::unordered_map<uint64_t, runP> old;
  if (was)
    for (const runP& r : was->runs) old.emplace(r->h, r);
  auto out = std::make_shared<noteList>();
  out->size = live.size();
  for (size_t a = 0; a < live.size();) {
    size_t b = a;
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (;;) {
      const uint64_t x = noteHash(live[b]);
      h = mix(h, x);
      b++;
      if (b == live.size() || b - a >= runMax || (b - a >= runMin && (x & runMask) == 0)) break;
    }
    auto hit = old.find(h);
    if (hit != old.end() && sameRun(live.data() + a, b - a, *hit->second)) {
      out->runs.push_back(hit->second);
    } else {
      auto r = std::make_shared<noteRun>();
      r->notes.assign(live.begin() + std::ptrdiff_t(a), live.begin() + std::ptrdiff_t(b));
      for (Note& n : r->notes) n.id = 0;
      r->h = h;
      out->runs.push_back(std::move(r));
    }
    a = b;
  }
  return out;
}

std::string listKey(const noteList& l) {
  uint64_t h = mix(0x9e3779b97f4a7c15ull, l.size);
  for (const runP& r : l.runs) h = mix(h, r->h);
  char b[24];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
  return b;
}

notesCache& cacheOf(const Clip& c) {
  notesCache& e = notesByClip[&c];
  if (!e.notes || !sameNotes(*e.notes, c.notes)) {
    if (e.list) notesByList.erase(e.list.get());
    e.list = nullptr;
    e.text = nullptr;
    std::shared_ptr<noteList> made = listOf(c.notes, e.notes.get());
    // Equal notes share one list; another list whose values give the same key moves on.
    std::string key = listKey(*made);
    for (;;) {
      auto hit = noteStore.find(key);
      if (hit == noteStore.end()) {
        noteStore.emplace(key, made);
        e.notes = made;
        break;
      }
      if (sameList(*hit->second, *made)) {
        e.notes = hit->second;
        break;
      }
      key += "x";
    }
    e.key = key;
  }
  e.pass = notesPass;
  return e;
}

// The file's text of a note list: what base::toJSON writes for `notesJSON`, without the records.
void notesText(std::string& out, const noteList& notes) {
  out += '[';
  auto put = [&out](const char* k, double x) {
    out += k;
    base::writeJSON(out, Value(x));
  };
  bool first = true;
  for (const runP& run : notes.runs)
    for (const Note& n : run->notes) {
      if (!first) out += ',';
      first = false;
      put("{\"t\":", n.t);
      put(",\"d\":", n.d);
      put(",\"n\":", n.n);
      put(",\"v\":", n.v);
      if (n.p > 0 && n.p < 1) put(",\"p\":", n.p);
      if (n.r >= 2) put(",\"r\":", std::min(8.0, std::round(n.r)));
      if (n.m > 0) out += ",\"m\":1";
      out += '}';
    }
  out += ']';
}

// The note list of a clip in a file record: a stand-in list that `recordText` writes as the notes.
ListP notesOf(const Clip& c) {
  notesCache& e = cacheOf(c);
  if (!e.list) {
    e.list = newList();
    notesByList[e.list.get()] = &e;
  }
  return e.list;
}

Value num(double x) { return Value(x); }
Value textOrNull(const std::string& s) { return s.empty() ? Value() : Value(s); }

ObjP rec(std::vector<KV> kv) {
  auto o = newObj();
  o->kv = std::move(kv);
  return o;
}

ListP ptsJSON(const std::vector<AutoPt>& pts) {
  auto l = newList();
  l->reserve(pts.size());
  for (const auto& p : pts) {
    auto o = rec({{"t", num(p.t)}, {"v", num(p.v)}});
    if (p.h) o->kv.push_back({"s", Value(true)});
    l->push_back(o);
  }
  return l;
}

// The value the loaded record held under a key this build does not write itself.
Value keptTop(const char* k, Value fallback) {
  if (projRec)
    if (const Value* v = projRec->find(k)) return *v;
  return fallback;
}

Value clipAutos(Track& t, Clip& c) {
  if (projHooks.clipAuto) return projHooks.clipAuto(t, c);
  auto l = newList();
  if (!c.autos.empty()) {
    for (const auto& a : c.autos) l->push_back(rec({{"dev", num(a.d)}, {"k", Value(a.k)}, {"pts", ptsJSON(a.pts)}}));
  } else {
    for (const auto& a : c.autoSpec) l->push_back(a);
  }
  return l;
}

Value chanLanes(Track& t) {
  if (projHooks.lanes) return projHooks.lanes(t);
  auto l = newList();
  if (!t.lanes.empty()) {
    for (const auto& x : t.lanes) l->push_back(laneSer(x, false));
  } else {
    for (const auto& a : t.autoSpec) l->push_back(a);
  }
  return l;
}

// "fa" and "gv" of a clip, each only when it has one.
void clipExtra(Clip& c, std::vector<KV>& kv, const ObjP& kept) {
  if (projHooks.follow) {
    Value v = projHooks.follow(c);
    if (!v.isNull() && !v.isUndef()) kv.push_back({"fa", v});
  } else if (kept) {
    if (const Value* v = kept->find("fa")) kv.push_back({"fa", *v});
  }
  if (grooveOf(c))
    kv.push_back({"gv", rec({{"id", Value(c.gv.id)}, {"t", num(c.gv.t)}, {"v", num(c.gv.v)}})});
}

// The kept takes of a clip with their audio packed again, in the order of the list.
Value packKeptTakes(const ObjP& tk, pack& p) {
  auto out = base::cloneObj(tk);
  auto [list, ok] = out->Arr("list");
  if (ok)
    for (auto& e : *list)
      if (Obj* o = e.obj()) {
        auto [f, isText] = o->Str("file");
        auto hit = isText ? entries.find(f) : entries.end();
        if (hit != entries.end())
          o->Set("file", p.add("audio", rawNameOf(f), hit->second));
        else if (isText)
          o->Set("file", Value(f));
      }
  return out;
}

ObjP clipRecord(Track& t, Clip& c, pack& p) {
  std::vector<KV> kv{{"name", Value(c.name)}, {"color", Value(c.color)}, {"q", num(c.q)}};
  if (c.edo != 0) kv.push_back({"edo", num(c.edo)});
  kv.push_back({"notes", notesOf(c)});
  Value a = audioEditJSON(c.a.get());
  if (!a.isUndef()) kv.push_back({"a", a});
  kv.push_back({"auto", clipAutos(t, c)});
  ObjP kept = clipKept(c);
  clipExtra(c, kv, kept);
  std::string file;
  if (c.audio)
    file = p.audio(c);
  else if (c.raw && !c.raw->empty())
    file = p.rawOnly(c);
  else if (c.isAudio && !c.file.empty())
    // The entry was missing when the project loaded: the clip stays an audio clip that names it.
    file = c.file;
  if (!file.empty()) {
    kv.push_back({"file", Value(file)});
    if (projHooks.takes) {
      Value tk = projHooks.takes(c, &p);
      if (!tk.isNull() && !tk.isUndef()) kv.push_back({"tk", tk});
    } else if (kept) {
      if (const Value* tk = kept->find("tk"); tk && tk->obj()) kv.push_back({"tk", packKeptTakes(tk->objP(), p)});
    }
  }
  return rec(std::move(kv));
}

ObjP getParamsOf(const devices::DeviceP& d) {
  if (!d || !d->inst || !d->inst->getParams) return nullptr;
  return d->inst->getParams();
}

// A device's settings as the song holds them: what the user set for the keys automation holds.
ObjP songParamsOf(Track& t, const devices::DeviceP& d) {
  ObjP s = getParamsOf(d);
  if (s) userValues(t, *d, *s);
  if (s && projHooks.macroSaved) projHooks.macroSaved(t, *d, *s);
  return s;
}

ObjP trackRecord(Track& t, pack& p) {
  std::vector<KV> kv{{"name", Value(t.name)}};
  // The id is taken before the media: it names the channel, and the counter is shared.
  ensureId(t);
  kv.push_back({"id", num(double(t.id))});
  kv.push_back({"color", Value(t.color)});
  kv.push_back({"frozen", Value(t.frozen || t.freezing)});
  kv.push_back({"mute", Value(t.mute)});
  kv.push_back({"solo", Value(t.solo)});
  kv.push_back({"dev", textOrNull(t.dev)});
  if (t.dev == "return") kv.push_back({"ret", Value(t.ret)});
  if (t.dev == "out") kv.push_back({"out", rec({{"src", num(double(t.outSrc))}, {"voice", num(t.outV)}})});

  auto slots = newList();
  for (auto& c : t.slots) slots->push_back(c ? Value(clipRecord(t, *c, p)) : Value());

  // The instrument's settings: from the live device, or as loaded while the channel is unbuilt.
  Value inst;
  devices::InstP ii = t.instDev ? t.instDev->inst : nullptr;
  if (ii) {
    ObjP s = ii->getParams ? ii->getParams() : nullptr;
    if (s) userValues(t, *t.instDev, *s);
    if (s && projHooks.macroSaved) projHooks.macroSaved(t, *t.instDev, *s);
    if (s && ii->packFiles) s = ii->packFiles(p, *s);
    if (s) inst = s;
  } else if (t.instParams) {
    inst = t.instParams;
  }
  kv.push_back({"inst", inst});

  auto fx = newList();
  if (t.instDev || t.masterDev || !t.fx.empty()) {
    for (auto& d : t.fx) {
      ObjP s = songParamsOf(t, d);
      if (s && d->inst && d->inst->packFiles) s = d->inst->packFiles(p, *s);
      fx->push_back(rec({{"code", Value(d->code)}, {"name", textOrNull(d->name)}, {"params", s ? Value(s) : Value()}}));
    }
  } else {
    for (auto& f : t.fxSpecs)
      fx->push_back(rec({{"code", Value(f.code)}, {"name", textOrNull(f.name)}, {"params", f.params ? Value(f.params) : Value()}}));
  }
  Value lanes = chanLanes(t);

  if (ii && ii->getSample) {
    if (auto s = ii->getSample(); s && !s->name.empty() && !s->data.empty()) {
      std::vector<std::vector<float>> ch{s->data};
      bytes out;
      if (!media::encodeWavF32(ch, s->rate, out).empty()) out.clear();
      auto w = std::make_shared<const bytes>(std::move(out));
      std::string e = p.add("samples", s->name + ".wav", w);
      kv.push_back({"sample", rec({{"file", Value(e)}, {"name", Value(s->name)}})});
    }
  } else if (!t.sampleFile.empty()) {
    // Not handed to an instrument (none built, or one that takes no sample): kept as loaded.
    auto hit = entries.find(t.sampleFile);
    if (hit != entries.end()) {
      std::string e = p.add("samples", rawNameOf(t.sampleFile), hit->second);
      kv.push_back({"sample", rec({{"file", Value(e)}, {"name", Value(t.sampleName)}})});
    }
  }
  if (ObjP m = songParamsOf(t, t.masterDev))
    kv.push_back({"master", m});
  else if (!t.masterDev && t.masterSet)
    kv.push_back({"master", t.masterSet});
  kv.push_back({"fx", fx});
  kv.push_back({"slots", slots});
  kv.push_back({"auto", lanes});
  if (t.audio || t.dev == "audio") {
    if (!t.inCh.empty() && t.inCh != "1") kv.push_back({"input", Value(t.inCh)});
    if (!t.mon.empty() && t.mon != "off") kv.push_back({"monitor", Value(t.mon)});
  }
  return rec(std::move(kv));
}

// The base tempo: the one the user set while a clock or the tempo lane drives the tempo.
double baseTempo() {
  if ((clockFollow || laneDriving) && baseBpm > 0) return baseBpm;
  baseBpm = bpm;
  return bpm;
}

bool songLaneOn(const char* k) {
  if (!songTrack) return false;
  for (const auto& l : songTrack->lanes)
    if (l.k == k) return true;
  return false;
}

}  // namespace

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

ObjP clipKept(const Clip& c) { return c.kept; }

void setClipKept(Clip& c, ObjP kept) { c.kept = kept && !kept->kv.empty() ? std::move(kept) : nullptr; }

namespace {

// With `pieces`, the clips' note texts are not copied into `out` but go into the pieces as they
// are, between pieces of what `out` held before them.
void writeRecord(std::string& out, const Value& v, textPieces* pieces) {
  if (const List* l = v.list()) {
    if (auto hit = notesByList.find(l); hit != notesByList.end()) {
      notesCache& e = *hit->second;
      if (!e.text) {
        auto t = std::make_shared<std::string>();
        notesText(*t, *e.notes);
        e.text = std::move(t);
      }
      if (!pieces) {
        out += *e.text;
        return;
      }
      if (!out.empty()) pieces->push_back(std::make_shared<const std::string>(std::move(out)));
      out.clear();
      pieces->push_back(e.text);
      return;
    }
    out += '[';
    for (size_t i = 0; i < l->size(); i++) {
      if (i) out += ',';
      writeRecord(out, (*l)[i], pieces);
    }
    out += ']';
    return;
  }
  if (const Obj* o = v.obj()) {
    out += '{';
    bool first = true;
    for (const auto& e : o->kv) {
      if (e.V.isUndef()) continue;
      if (!first) out += ',';
      first = false;
      base::jsStr(out, e.K);
      out += ':';
      writeRecord(out, e.V, pieces);
    }
    out += '}';
    return;
  }
  base::writeJSON(out, v);
}

// Clips gone since two passes ago take their cached notes with them.
void passEnds() {
  notesPass++;
  for (auto it = notesByClip.begin(); it != notesByClip.end();) {
    if (it->second.pass + 2 < notesPass) {
      notesByList.erase(it->second.list.get());
      it = notesByClip.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::string recordText(const Value& v, size_t hint) {
  std::string out;
  out.reserve(hint);
  writeRecord(out, v, nullptr);
  passEnds();
  return out;
}

textPieces recordPieces(const Value& v) {
  textPieces pieces;
  std::string out;
  writeRecord(out, v, &pieces);
  if (!out.empty()) pieces.push_back(std::make_shared<const std::string>(std::move(out)));
  passEnds();
  return pieces;
}

size_t piecesSize(const textPieces& t) {
  size_t n = 0;
  for (const auto& p : t) n += p->size();
  return n;
}

bool notesKnown(const std::string& key) { return noteStore.count(key) > 0; }

bool notesAdopt(Clip& c, const std::string& key) {
  auto hit = noteStore.find(key);
  if (hit == noteStore.end()) return false;
  const noteList& kept = *hit->second;
  c.notes.clear();
  c.notes.reserve(kept.size);
  bool whole = true;
  for (const runP& run : kept.runs)
    for (Note n : run->notes) {
      if (noteCheck(n))
        c.notes.push_back(n);
      else
        whole = false;
    }
  // The clip starts out holding the store's list, so the next snapshot need not compare it.
  if (whole) {
    notesCache& e = notesByClip[&c];
    if (e.list) notesByList.erase(e.list.get());
    e = {hit->second, key, nullptr, {}, notesPass};
  }
  return true;
}

void notesSweep(const std::vector<const std::string*>& held) {
  std::unordered_map<std::string, bool> keep;
  for (const auto& [c, e] : notesByClip) keep[e.key] = true;
  static const std::string mark = "\"nr\":\"";
  for (const std::string* s : held) {
    if (!s) continue;
    for (size_t at = s->find(mark); at != std::string::npos; at = s->find(mark, at + 1)) {
      size_t a = at + mark.size(), b = s->find('"', a);
      if (b == std::string::npos) break;
      keep[s->substr(a, b - a)] = true;
    }
  }
  for (auto it = noteStore.begin(); it != noteStore.end();) {
    if (keep.count(it->first))
      ++it;
    else
      it = noteStore.erase(it);
  }
}

ListP notesJSON(const std::vector<Note>& notes) {
  auto l = newList();
  l->reserve(notes.size());
  for (const auto& n : notes) {
    auto o = rec({{"t", num(n.t)}, {"d", num(n.d)}, {"n", num(n.n)}, {"v", num(n.v)}});
    if (n.p > 0 && n.p < 1) o->kv.push_back({"p", num(n.p)});
    if (n.r >= 2) o->kv.push_back({"r", num(std::min(8.0, std::round(n.r)))});
    if (n.m > 0) o->kv.push_back({"m", num(1)});
    l->push_back(o);
  }
  return l;
}

namespace {

double roundTo(double x, double k) { return std::floor(x * k + 0.5) / k; }

}  // namespace

const char* const stretchModes[5] = {"tones", "beats", "texture", "complex", "repitch"};

void aExtraJSON(const AudioEdit& a, std::vector<KV>& kv) {
  if (a.fic != 0) kv.push_back({"fic", num(a.fic)});
  if (a.foc != 0) kv.push_back({"foc", num(a.foc)});
  if (a.wm > 0 && a.wm < 5) kv.push_back({"wm", Value(std::string(stretchModes[a.wm]))});
  if (a.wgran != 0) kv.push_back({"wgran", num(a.wgran)});
  if (a.wfade) kv.push_back({"wfade", Value(true)});
  if (a.wgrain != 0) kv.push_back({"wgrain", num(roundTo(a.wgrain, 1e4))});
  if (a.wflux != 0) kv.push_back({"wflux", num(roundTo(a.wflux, 1e4))});
  if (a.wfk) kv.push_back({"wfk", Value(true)});
  if (!a.warp.empty()) {
    auto w = newList();
    w->reserve(a.warp.size());
    for (const auto& p : a.warp) {
      auto pair = newList();
      pair->push_back(num(std::round(p.s * 1e5) / 1e5));
      pair->push_back(num(std::round(p.b * 1e4) / 1e4));
      w->push_back(pair);
    }
    kv.push_back({"warp", w});
  }
}

Value audioEditJSON(const AudioEdit* a) {
  if (!a) return Value(base::Undef{});
  std::vector<KV> kv{{"in", num(a->in)}, {"out", a->hasOut ? num(a->out) : Value()}, {"fi", num(a->fi)},
                     {"fo", num(a->fo)}, {"semi", num(a->semi)}, {"fit", Value(a->fit)}, {"rev", Value(a->rev)}};
  if (a->st) kv.push_back({"st", Value(true)});
  aExtraJSON(*a, kv);
  return rec(std::move(kv));
}

std::string newAudId() {
  static int64_t next = 0;
  return "a" + std::to_string(++next);
}

std::string audId(Clip& c) {
  if (c.aid.empty()) c.aid = newAudId();
  return c.aid;
}

ObjP clipSer(Track& t, Clip& c) {
  std::vector<KV> kv{{"name", Value(c.name)}, {"color", Value(c.color)}, {"q", num(c.q)}};
  if (c.edo != 0) kv.push_back({"edo", num(c.edo)});
  kv.push_back({"nr", Value(cacheOf(c).key)});
  if (c.audio || (c.raw && !c.raw->empty())) {
    std::string id = audId(c);
    audStore[id] = {c.audio, c.peaks, c.raw, c.rawName};
    kv.push_back({"aid", Value(id)});
  } else {
    kv.push_back({"aid", Value()});
  }
  Value a = audioEditJSON(c.a.get());
  if (!a.isUndef()) kv.push_back({"a", a});
  kv.push_back({"auto", clipAutos(t, c)});
  ObjP kept = clipKept(c);
  if (projHooks.takes) {
    Value tk = projHooks.takes(c, nullptr);
    if (!tk.isNull() && !tk.isUndef()) kv.push_back({"tk", tk});
  } else if (kept) {
    if (const Value* tk = kept->find("tk")) kv.push_back({"tk", *tk});
  }
  clipExtra(c, kv, kept);
  // A clip whose entry was missing keeps the name it had, so undo does not turn it into a note clip.
  if (!c.audio && !(c.raw && !c.raw->empty()) && c.isAudio && !c.file.empty()) kv.push_back({"file", Value(c.file)});
  return rec(std::move(kv));
}

ObjP laneSer(const Lane& l, bool song) {
  std::vector<KV> kv;
  if (!song) kv.push_back({"dev", num(l.d)});
  kv.push_back({"k", Value(l.k)});
  kv.push_back({"pts", ptsJSON(l.pts)});
  kv.push_back({"w", num(l.w)});
  kv.push_back({"fold", Value(l.fold)});
  return rec(std::move(kv));
}

Value devState(Track& t, devices::Device& d) {
  if (d.code.empty() || !d.inst || !d.inst->getParams) return Value();
  int idx = -1;
  const auto& devs = devsOf(t);
  for (size_t i = 0; i < devs.size(); i++)
    if (devs[i].get() == &d) idx = int(i);
  std::vector<std::string> autoKeys;
  auto addKey = [&](const std::string& k) {
    for (auto& x : autoKeys)
      if (x == k) return;
    autoKeys.push_back(k);
  };
  for (const auto& l : t.lanes)
    if (l.d == idx) addKey(l.k);
  for (const auto& c : t.slots)
    if (c)
      for (const auto& a : c->autos)
        if (a.d == idx) addKey(a.k);
  // A key a macro sets moves whenever the knob does, and the knob may be automated: playing the
  // song must not read as an edit, nor fill the history with the knob's positions.
  if (projHooks.macroKeys)
    for (const auto& k : projHooks.macroKeys(d)) addKey(k);
  // `hold` gives the settings as the history keeps them, with the held keys named; a device whose
  // saved state also turns by itself (the random sequencer's register) leaves that turning out.
  ObjP o = d.inst->hold ? d.inst->hold(autoKeys) : d.inst->getParams();
  // The pet room changes with every snapshot while its pets live: its undo state is always the
  // empty room, so living never reads as an edit.
  if (d.code == "xm-3") o = rec({{"pets", newList()}});
  if (o && !autoKeys.empty()) {
    o = base::cloneObj(o);
    for (const auto& k : autoKeys) {
      if (k.rfind("p.", 0) == 0) {
        char* end = nullptr;
        long i = std::strtol(k.c_str() + 2, &end, 10);
        auto [pl, ok] = o->Arr("p");
        if (ok && end && *end == 0 && i >= 0 && size_t(i) < pl->size()) (*pl)[size_t(i)] = Value();
      } else {
        o->Del(k);
      }
    }
  }
  return rec({{"code", Value(d.code)}, {"name", textOrNull(d.name)}, {"o", o ? Value(o) : Value()}});
}

ObjP songState() {
  std::vector<KV> kv{{"num", num(songNum)}, {"den", num(songDen)}};
  if (!songLaneOn("tempo")) kv.push_back({"bpm", num(baseTempo())});
  if (!songLaneOn("swing")) kv.push_back({"swing", num(swing)});
  if (!songLaneOn("level")) kv.push_back({"lvl", num(base::masterLevel)});
  return rec(std::move(kv));
}

ListP placeJSON() {
  auto all = newList();
  for (size_t i = 0; i < tracks.size(); i++) {
    auto row = newList();
    if (i < places.size())
      for (const auto& p : places[i]) {
        if (!p) continue;
        std::vector<KV> kv{{"bar", num(p->bar)}, {"slot", num(p->slot)}};
        if (p->ln > 0) kv.push_back({"ln", num(p->ln)});
        if (p->off > 0) kv.push_back({"off", num(p->off)});
        if (p->in > 0) kv.push_back({"in", num(p->in)});
        if (p->recd) kv.push_back({"recd", Value(true)});
        if (p->xf > 0) kv.push_back({"xf", num(p->xf)});
        row->push_back(rec(std::move(kv)));
      }
    all->push_back(row);
  }
  return all;
}

std::pair<ListP, ListP> grpSer() {
  auto groups = newList();
  auto per = newList();
  std::vector<const Group*> order;
  for (const auto& t : tracks) {
    if (!t->grp) {
      per->push_back(Value());
      continue;
    }
    size_t i = 0;
    while (i < order.size() && order[i] != t->grp.get()) i++;
    if (i == order.size()) {
      order.push_back(t->grp.get());
      const Group& g = *t->grp;
      groups->push_back(rec({{"name", Value(g.name)}, {"fold", Value(g.fold)}, {"db", num(g.db)}, {"color", Value(g.color)}}));
    }
    per->push_back(num(double(i)));
  }
  return {groups, per};
}

void grpLoad(const List& groups, const List& trackGroups) {
  std::vector<GroupP> made;
  for (const auto& g : groups) {
    auto x = std::make_shared<Group>();
    if (const Obj* o = g.obj()) {
      x->name = o->Str("name").first;
      x->fold = o->Truthy("fold");
      x->db = o->Num("db").first;
      x->color = colorFix(o->Str("color").first);
    }
    made.push_back(x);
  }
  for (size_t i = 0; i < tracks.size(); i++) {
    tracks[i]->grp = nullptr;
    if (i >= trackGroups.size()) continue;
    // The integer part, truncated toward zero: -0.5 is group 0 like 0.5.
    if (auto n = numOf(trackGroups[i]); n && std::isfinite(*n)) {
      double k = std::trunc(*n);
      if (k >= 0 && k < double(made.size())) tracks[i]->grp = made[size_t(k)];
    }
  }
}

std::pair<std::vector<KV>, std::shared_ptr<pack>> projectPack(bool quiet) {
  auto p = std::make_shared<pack>();
  auto tr = newList();
  for (auto& t : tracks) tr->push_back(trackRecord(*t, *p));
  Value songAuto;
  if (projHooks.songAuto) {
    songAuto = projHooks.songAuto();
  } else if (songTrack && !songTrack->lanes.empty()) {
    auto l = newList();
    for (const auto& x : songTrack->lanes) l->push_back(laneSer(x, true));
    songAuto = l;
  } else {
    songAuto = keptTop("songAuto", newList());
  }
  auto [groups, per] = grpSer();
  auto punch = newList();
  punch->push_back(Value(punchOn));
  punch->push_back(num(punchA));
  punch->push_back(num(punchB));
  std::string name = trimmed(projectName);
  std::vector<KV> kv{
      {"app", Value("quorvane")},
      {"version", Value(appVersion)},
      {"name", Value(name)},
      {"master", num(base::masterLevel)},
      {"bpm", num(baseTempo())},
      {"swing", num(swing)},
      {"num", num(songNum)},
      {"den", num(songDen)},
      {"loopA", num(loopA)},
      {"loopB", num(loopB)},
      {"punch", punch},
      {"tracks", tr},
      {"place", placeJSON()},
      {"songAuto", songAuto},
      {"songMap", songMapJSON()},
      {"arrSnap", Value(arrSnap)},
      {"launchQ", Value(launchQ)},
      {"groups", groups},
      {"trackGroups", per},
      {"midi", projHooks.midi ? projHooks.midi() : keptTop("midi", newList())},
      {"keys", projHooks.keys ? projHooks.keys() : keptTop("keys", newList())},
      {"grooves", projHooks.grooves ? projHooks.grooves() : keptTop("grooves", newList())},
      {"video", projHooks.video ? projHooks.video() : keptTop("video", Value())},
  };
  keepUnknown(kv, quiet);
  // The recovery copy (the quiet pack the autosave writes) says what the file held past the caps,
  // so that a restored song is not saved over that file unasked either.
  if (quiet && !loaded.partial.empty()) kv.push_back({"partialOf", Value(loaded.partial)});
  // The encodings this archive used are the ones the next save can reuse.
  wavCache.clear();
  for (auto& [k, v] : p->wavs) wavCache[k] = {v.first, v.second};
  return {std::move(kv), p};
}

std::string songOverCaps() {
  const projectCapsT& c = projectCaps;
  auto over = [](size_t n, const char* what) { return std::to_string(n) + " " + what; };
  if (tracks.size() > c.channels) return over(tracks.size(), "channels");
  size_t all = 0;
  for (const auto& t : tracks) {
    // Empty rows past the last clip are padding the grid adds; only rows in use count.
    size_t used = t->slots.size();
    while (used > 0 && !t->slots[used - 1]) used--;
    if (used > c.rows) return over(used, "rows on a channel");
    // As the writer picks them: the built chain, or the loaded list of a channel never built.
    const bool built = t->instDev || t->masterDev || !t->fx.empty();
    const size_t fx = built ? t->fx.size() : t->fxSpecs.size();
    if (fx > c.fx) return over(fx, "effects on a channel");
    if (t->name.size() > c.name) return "a channel name of " + over(t->name.size(), "bytes");
    for (const auto& k : t->slots) {
      if (!k) continue;
      if (k->notes.size() > c.notes) return over(k->notes.size(), "notes in a clip");
      if (k->name.size() > c.name) return "a clip name of " + over(k->name.size(), "bytes");
      all += k->notes.size();
    }
  }
  if (all > c.allNotes) return over(all, "notes");
  for (const auto& r : places)
    if (r.size() > c.blocks) return over(r.size(), "blocks on a channel");
  return "";
}

bytes projectBytes(std::string* err) {
  auto fail = [&](const std::string& why) {
    if (err) *err = why;
    return bytes{};
  };
  if (std::string o = songOverCaps(); !o.empty()) return fail("the project holds " + o + ", more than a file can");
  auto [kv, p] = projectPack(false);
  auto o = newObj();
  o->kv = std::move(kv);
  // In pieces: the clips' note texts, most of the record, go into the archive as they are kept.
  textPieces text = recordPieces(o);
  // Our own reader refuses a longer head as damaged: such a file would never open again.
  if (piecesSize(text) > base::packHeadMax) return fail("the project's description is larger than a file can hold");
  return finish(*p, text, err);
}

// ---- versions ----

std::string semver::String() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

semver parseVer(const Value& v) {
  semver s;
  if (auto* d = v.num()) {
    // A number past the integer's range has no defined conversion: it is held to the range, so
    // a version far in the future still counts as newer than this one.
    if (std::isfinite(*d)) s.major = int64_t(std::clamp(std::trunc(*d), -9.0e18, 9.0e18));
    return s;
  }
  const std::string* t = v.str();
  if (!t) return s;
  std::string x = trimmed(*t);
  if (!x.empty() && x[0] == 'v') x = x.substr(1);
  auto part = [](const std::string& p) -> int64_t {
    if (p.empty()) return 0;
    size_t i = 0;
    if (p[0] == '+' || p[0] == '-') i = 1;
    if (i == p.size()) return 0;
    for (size_t k = i; k < p.size(); k++)
      if (p[k] < '0' || p[k] > '9') return 0;
    if (p.size() - i > 18) return 0;
    return std::stoll(p);
  };
  size_t a = x.find('.');
  if (a == std::string::npos) {
    s.major = part(x);
    return s;
  }
  s.major = part(x.substr(0, a));
  size_t b = x.find('.', a + 1);
  if (b == std::string::npos) {
    s.minor = part(x.substr(a + 1));
    return s;
  }
  s.minor = part(x.substr(a + 1, b - a - 1));
  s.patch = part(x.substr(b + 1));
  return s;
}

semver fileVer(const Obj& rec) {
  const Value* v = rec.find("version");
  return v ? parseVer(*v) : semver{};
}

namespace {

struct migStep {
  const char* ver;
  std::function<ObjP(ObjP)> fn;
};
const std::vector<migStep>& migrations() {
  static const std::vector<migStep> steps{{"2.0.0", [](ObjP r) { return r; }}};
  return steps;
}

}  // namespace

ObjP migrateProject(ObjP rec) {
  semver f = fileVer(*rec);
  loadedVer = f;
  semver app = parseVer(Value(appVersion));
  if (f > app) {
    std::string text = "made with quorvane " + f.String() + ". this is " + app.String() + ". some parts may not load";
    ui::setTimeout([text] { base::notice(text); }, loadNoticeMs);
    return rec;
  }
  for (const auto& s : migrations())
    if (parseVer(Value(s.ver)) > f) rec = s.fn(rec);
  rec->Set("version", Value(appVersion));
  return rec;
}

void keepUnknown(std::vector<KV>& kv, bool quiet) {
  semver app = parseVer(Value(appVersion));
  if (!quiet && app < loadedVer)
    base::notice(std::string("saved as quorvane ") + appVersion + ". parts from " + loadedVer.String() + " may be lost");
  if (!projRec) return;
  std::vector<std::string> have;
  for (const auto& e : kv) have.push_back(e.K);
  for (const auto& e : projRec->kv) {
    if (e.K == "recoverOf" || e.K == "partialOf") continue;
    bool seen = false;
    for (const auto& h : have)
      if (h == e.K) seen = true;
    if (!seen) kv.push_back(e);
  }
}

}  // namespace song
