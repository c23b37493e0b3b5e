// Loading a project: "#new", "#recover=<file>" and project files; the packed audio after building.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/safewrite.h"
#include "base/settings.h"
#include "base/store.h"
#include "base/toast.h"
#include "media/codec.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/clipops.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace song {

using base::List;
using base::ListP;
using base::Obj;
using base::ObjP;
using base::Value;

ProjState projSt;
projHooksT projHooks;
base::Seam<std::optional<bytes>(const std::string&)> recoverLoad{"shell", "song.recoverLoad"};
base::Seam<void()> markRestored{"shell", "song.markRestored"};

namespace {

// What a file may make the song hold: the caps every writer also keeps to (projectCaps).
constexpr size_t maxChannels = projectCaps.channels, maxRows = projectCaps.rows, maxNotes = projectCaps.notes,
                 maxBlocks = projectCaps.blocks, maxFx = projectCaps.fx;
constexpr double maxQ = 4.0 * 16 * Bars;  // the longest bar (16/2) over the whole arrangement
// An audio clip is as long as its audio: the longest a decoder gives (3 hours of mono at 48 kHz)
// at the fastest tempo is about 75,000 quarters.
constexpr double maxAudioQ = 131072;

// What the file held past the caps, counted while reading it, for the open notice.
struct leftOut {
  size_t channels = 0, rows = 0, notes = 0, blocks = 0, fx = 0, names = 0;
};
leftOut dropped;

// A name past the cap, cut at a letter's boundary.
std::string capName(std::string s) {
  if (s.size() <= projectCaps.name) return s;
  size_t at = projectCaps.name;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) at--;
  s.resize(at);
  dropped.names++;
  return s;
}

std::string leftOutText(const leftOut& d) {
  std::string out;
  auto add = [&](size_t n, const char* one, const char* many) {
    if (!n) return;
    out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(d.channels, "channel", "channels");
  add(d.rows, "clip row", "clip rows");
  add(d.fx, "effect", "effects");
  add(d.notes, "note", "notes");
  add(d.blocks, "block", "blocks");
  add(d.names, "long name whole", "long names whole");
  return out;
}

double finiteOr(const Obj& o, const char* k, double d = 0) {
  auto [x, ok] = o.Num(k);
  return ok && std::isfinite(x) ? x : d;
}

double clampQ(double x) { return std::clamp(std::isfinite(x) ? x : 0.0, 0.0, maxQ); }

int64_t truncI(double x, double lo, double hi) {
  if (!std::isfinite(x)) return int64_t(lo);
  return int64_t(std::clamp(std::trunc(x), lo, hi));
}

std::string baseName(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Reads the whole file; "" on success, else the reason of the load notice.
std::string readAll(const std::string& path, bytes& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? "the file is not there" : "the file cannot be read";
  struct stat st;
  std::string err;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) err = "the file cannot be read";
  char buf[1 << 16];
  while (err.empty()) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = "the file cannot be read";
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return err;
}

void laterNotice(const std::string& text, double ms) {
  ui::setTimeout([text] { base::notice(text); }, ms);
}

Placement placeFrom(const Obj& o, int rows) {
  Placement p;
  p.bar = int(truncI(finiteOr(o, "bar"), 0, Bars - 1));
  p.slot = int(truncI(finiteOr(o, "slot"), 0, std::max(0, rows - 1)));
  p.ln = clampQ(finiteOr(o, "ln"));
  p.off = clampQ(finiteOr(o, "off"));
  p.in = clampQ(finiteOr(o, "in"));
  p.xf = std::clamp(finiteOr(o, "xf"), 0.0, 10000.0);
  return p;
}

}  // namespace

void outRead(Track& t, const Obj& r) {
  auto [rec, ok] = r.Rec("out");
  if (!ok || !rec) return;
  const Obj& o = *rec;
  auto whole = [&o](const char* k) -> int64_t {
    double n = finiteOr(o, k);
    // Beyond these no channel id can exist, and the number would not fit the integer: none.
    if (n > 9.0e15 || n < -9.0e15) return 0;
    return int64_t(std::trunc(n));
  };
  t.outSrc = whole("src");
  int64_t v = whole("voice");
  // A voice the channel's integer cannot hold is no voice of any instrument.
  t.outV = v < INT32_MIN || v > INT32_MAX ? -1 : int(v);
}

namespace {

TrackP trackFrom(const Obj& r, std::vector<std::vector<Note>>* notes) {
  auto t = std::make_shared<Track>();
  t->name = capName(r.Str("name").first);
  t->dev = r.Str("dev").first;
  if (!t->dev.empty() && projHooks.plugEnsure) projHooks.plugEnsure(t->dev);
  t->ret = r.Str("ret").first;
  t->color = colorFix(r.Str("color").first);
  if (auto [id, ok] = r.Num("id"); ok && std::isfinite(id)) t->id = truncI(id, -1, 9e15);
  t->wantFreeze = r.Truthy("frozen");
  outRead(*t, r);
  if (auto [s, ok] = r.Str("input"); ok) t->inCh = s;
  if (auto [s, ok] = r.Str("monitor"); ok) t->mon = s;
  if (auto [fx, ok] = r.Arr("fx"); ok)
    for (const auto& e : *fx)
      if (const Obj* o = e.obj()) {
        if (t->fxSpecs.size() >= maxFx) {
          dropped.fx++;
          continue;
        }
        fxSpec f;
        f.code = o->Str("code").first;
        if (!f.code.empty() && projHooks.plugEnsure) projHooks.plugEnsure(f.code);
        f.name = capName(o->Str("name").first);
        if (auto [p, pk] = o->Rec("params"); pk) f.params = p;
        if (auto [p, pk] = o->Rec("preset"); pk) f.preset = p;
        t->fxSpecs.push_back(std::move(f));
      }
  if (auto [o, ok] = r.Rec("inst"); ok) t->instParams = o;
  if (auto [o, ok] = r.Rec("master"); ok) t->masterSet = o;
  t->loadMute = r.Truthy("mute");
  t->loadSolo = r.Truthy("solo");
  if (auto [o, ok] = r.Rec("sample"); ok) {
    t->sampleFile = o->Str("file").first;
    t->sampleName = o->Str("name").first;
  }
  if (auto [a, ok] = r.Arr("auto"); ok)
    for (const auto& e : *a)
      if (e.obj()) t->autoSpec.push_back(e.objP());
  if (auto [s, ok] = r.Arr("slots"); ok)
    for (size_t i = 0; i < s->size(); i++) {
      Obj* o = (*s)[i].obj();
      if (i >= maxRows) {
        dropped.rows += o != nullptr;  // empty rows past the cap lose nothing
        continue;
      }
      t->slots.push_back(o ? clipFromJSON(*o) : nullptr);
      if (auto& c = t->slots.back()) {
        c->name = capName(std::move(c->name));
        if (const Value* nl = o->find("notes"); nl && nl->integer() && notes && size_t(*nl->integer()) < notes->size())
          c->notes = std::move((*notes)[size_t(*nl->integer())]);
        if (auto [nl, ok] = o->Arr("notes"); ok && nl->size() > maxNotes) dropped.notes += nl->size() - maxNotes;
        // The clip holds its notes now; as records they cost several times as much, and the
        // loaded record is kept for the keys this build does not write, never for its notes.
        o->Del("notes");
      }
    }
  return t;
}

// The record of "#new" from the settings.
ObjP newRecord() {
  ObjP s = base::settings ? base::settings : base::newObj();
  auto ch = base::newObj();
  ch->kv = {{"name", Value("channel")}, {"dev", Value()}, {"fx", base::newList()}, {"slots", base::newList()}};
  auto tr = base::newList();
  tr->push_back(ch);
  auto pl = base::newList();
  pl->push_back(base::newList());
  auto r = base::newObj();
  r->kv = {{"name", Value("project 01")}, {"bpm", Value(base::newTempo(*s))}, {"num", Value(base::newNum(*s))},
           {"den", Value(base::newDen(*s))}, {"tracks", tr}, {"place", pl}};
  return r;
}

void applyRecord(ObjP rec, std::vector<std::vector<Note>>* notes = nullptr) {
  rec->Del("recoverOf");
  rec->Del("partialOf");
  rec = migrateProject(rec);
  projRec = rec;
  loaded.fromFile = true;
  auto [m, hasM] = rec->Num("master");
  loaded.hasMaster = hasM && std::isfinite(m);
  loaded.master = loaded.hasMaster ? m : 0;
  if (projHooks.grooveLoad) projHooks.grooveLoad(*rec);

  tracks.clear();
  dropped = {};
  if (auto [tl, ok] = rec->Arr("tracks"); ok)
    for (const auto& e : *tl)
      if (const Obj* o = e.obj()) {
        if (tracks.size() >= maxChannels) {
          dropped.channels++;
          continue;
        }
        tracks.push_back(trackFrom(*o, notes));
      }
  // Notes of all clips together: past the cap, the later clips lose their notes from the end.
  {
    size_t all = 0;
    for (auto& t : tracks)
      for (auto& c : t->slots)
        if (c) {
          size_t keep = std::min(c->notes.size(), projectCaps.allNotes - std::min(all, projectCaps.allNotes));
          if (keep < c->notes.size()) {
            dropped.notes += c->notes.size() - keep;
            c->notes.resize(keep);
          }
          all += c->notes.size();
        }
  }
  // Ids: below 1 or taken by an earlier channel becomes 0 (a new one is given when needed).
  std::set<int64_t> seen;
  for (auto& t : tracks) {
    if (t->id < 1 || seen.count(t->id)) {
      t->id = 0;
      continue;
    }
    seen.insert(t->id);
    lastTrackId = std::max(lastTrackId, t->id);
  }
  {
    auto [g, gok] = rec->Arr("groups");
    auto [tg, tok] = rec->Arr("trackGroups");
    grpLoad(*g, *tg);
  }
  places.assign(tracks.size(), Row{});
  if (auto [pl, ok] = rec->Arr("place"); ok)
    for (size_t i = 0; i < tracks.size() && i < pl->size(); i++)
      if (const List* row = (*pl)[i].list()) {
        int rows = int(std::max<size_t>(tracks[i]->slots.size(), size_t(gridRows)));
        for (const auto& e : *row)
          if (const Obj* o = e.obj()) {
            if (places[i].size() >= maxBlocks) {
              dropped.blocks++;
              continue;
            }
            places[i].push_back(std::make_shared<Placement>(placeFrom(*o, rows)));
          }
      }
  if (auto [b, ok] = rec->Num("bpm"); ok && b != 0 && std::isfinite(b)) {
    bpm = std::clamp(b, 20.0, 999.0);
    baseBpm = bpm;
    if (clockFollow) clockBpm = int(bpm);
  }
  if (auto [s, ok] = rec->Num("swing"); ok && std::isfinite(s)) swing = std::clamp(s, 0.0, 1.0);
  if (auto [n, ok] = rec->Num("num"); ok && n != 0) {
    double d = finiteOr(*rec, "den");
    int64_t ni = truncI(n, -1e9, 1e9), di = truncI(d, -1e9, 1e9);
    if ((di == 2 || di == 4 || di == 8 || di == 16) && ni >= 1 && ni <= 2 * di)
      setSig(int(ni), int(di));
    else
      setSig(4, 4);
  }
  if (auto [q, ok] = rec->Str("launchQ"); ok && !q.empty()) launchQ = q;
  if (auto [a, ok] = rec->Num("loopA"); ok) {
    loopA = int(truncI(a, 0, Bars - 1));
    // Without an end the range would run backwards; it ends at least where it starts.
    loopB = int(truncI(finiteOr(*rec, "loopB"), 0, Bars - 1));
    if (loopB < loopA) loopB = loopA;
  }
  songLoad(*rec);
  if (projHooks.songLoad) projHooks.songLoad(*rec);
  punchFrom(rec->find("punch"));
}

}  // namespace

void aExtraFrom(AudioEdit& a, const Obj& o) {
  // A shape keeps the low two bits of its whole part, whatever the number's size.
  auto shape = [&o](const char* k) {
    auto [x, ok] = o.Num(k);
    if (!ok || !std::isfinite(x)) return 0;
    double t = std::fmod(std::trunc(x), 4.0);
    return (int(t) + 4) & 3;
  };
  a.fic = shape("fic");
  a.foc = shape("foc");
  a.wm = 0;
  if (auto [m, ok] = o.Str("wm"); ok)
    for (int k = 1; k < 5; k++)
      if (m == stretchModes[k]) a.wm = k;
  if (auto [g, ok] = o.Num("wgran"); ok && g >= 0 && g < 4) a.wgran = int(g);
  a.wfade = o.Truthy("wfade");
  if (auto [g, ok] = o.Num("wgrain"); ok && std::isfinite(g)) a.wgrain = std::clamp(g, 0.0, 400.0);
  if (auto [f, ok] = o.Num("wflux"); ok && std::isfinite(f)) a.wflux = std::clamp(f, 0.0, 1.0);
  a.wfk = o.Truthy("wfk");
  a.warp.clear();
  if (auto [w, ok] = o.Arr("warp"); ok) {
    a.warp.reserve(std::min(w->size(), maxWarp));
    for (const auto& e : *w) {
      if (a.warp.size() >= maxWarp) break;
      const List* p = e.list();
      if (!p || p->size() != 2) continue;
      auto at = [p](size_t k) {
        auto x = (*p)[k].num();
        return x ? *x : 0.0;
      };
      warpPt m{at(0), at(1)};
      // A marker off the number line cannot be placed; it is dropped rather than read as 0.
      if (!std::isfinite(m.s) || !std::isfinite(m.b)) continue;
      a.warp.push_back(m);
    }
    std::stable_sort(a.warp.begin(), a.warp.end(), [](const warpPt& x, const warpPt& y) { return x.s < y.s; });
    // Beats must rise with the seconds for the mapping's searches and the marker moves' bounds:
    // a marker whose beat falls below the last kept one's is dropped.
    std::vector<warpPt> kept;
    kept.reserve(a.warp.size());
    for (const auto& m : a.warp)
      if (kept.empty() || m.b >= kept.back().b) kept.push_back(m);
    a.warp = std::move(kept);
    if (a.warp.size() < 2) a.warp.clear();
  }
}

std::shared_ptr<AudioEdit> audioEditFrom(const Obj& o) {
  auto a = std::make_shared<AudioEdit>();
  a->in = finiteOr(o, "in");
  if (auto [x, ok] = o.Num("out"); ok && std::isfinite(x)) {
    a->out = x;
    a->hasOut = true;
  }
  a->fi = finiteOr(o, "fi");
  a->fo = finiteOr(o, "fo");
  a->semi = std::clamp(finiteOr(o, "semi"), -96.0, 96.0);
  a->fit = o.Truthy("fit");
  a->rev = o.Truthy("rev");
  a->st = o.Truthy("st");
  aExtraFrom(*a, o);
  return a;
}

bool noteFrom(const Obj& n, Note& x) {
  // A value that is there but not a finite number reads as NaN, which the check drops.
  auto val = [&n](const char* k) {
    const base::Value* v = n.find(k);
    if (!v) return 0.0;
    auto d = v->num();
    return d && std::isfinite(*d) ? *d : std::nan("");
  };
  x = Note{};
  x.t = val("t");
  x.d = val("d");
  x.n = val("n");
  x.v = val("v");
  x.p = val("p");
  x.r = val("r");
  x.m = val("m");
  return noteCheck(x);
}

ClipP clipFromJSON(const Obj& o) {
  auto c = std::make_shared<Clip>();
  c->name = o.Str("name").first;
  c->color = colorFix(o.Str("color").first);
  // An audio clip (a file entry, or the audio of an undo step) may be longer than the arrangement.
  const auto [aid, hasAid] = o.Str("aid");
  const bool audio = o.Str("file").second || (hasAid && !aid.empty());
  c->q = std::clamp(finiteOr(o, "q"), 0.0, audio ? maxAudioQ : maxQ);
  if (auto [e, ok] = o.Num("edo"); ok) c->edo = int(truncI(e, 0, 1000));
  if (auto [nl, ok] = o.Arr("notes"); ok) {
    c->notes.reserve(std::min(nl->size(), maxNotes));
    for (const auto& e : *nl) {
      if (c->notes.size() >= maxNotes) break;
      const Obj* n = e.obj();
      Note x;
      if (n && noteFrom(*n, x)) c->notes.push_back(x);
    }
  }
  if (auto [a, ok] = o.Rec("a"); ok) c->a = audioEditFrom(*a);
  if (auto [al, ok] = o.Arr("auto"); ok)
    for (const auto& e : *al)
      if (e.obj()) c->autoSpec.push_back(e.objP());
  // Follow actions and takes belong to their owners; without them the records are kept as read.
  auto kept = base::newObj();
  if (projHooks.takesFrom)
    projHooks.takesFrom(*c, o);
  else if (auto [tk, ok] = o.Rec("tk"); ok)
    kept->kv.push_back({"tk", tk});
  if (projHooks.followFrom)
    projHooks.followFrom(*c, o);
  else if (const Value* fa = o.find("fa"))
    kept->kv.push_back({"fa", *fa});
  setClipKept(*c, kept);
  if (auto [g, ok] = o.Rec("gv"); ok) {
    c->gv.id = g->Str("id").first;
    c->gv.t = std::clamp(finiteOr(*g, "t", 1), 0.0, 1.3);
    c->gv.v = std::clamp(finiteOr(*g, "v", 1), 0.0, 1.3);
  }
  if (auto [f, ok] = o.Str("file"); ok) {
    c->file = f;
    std::string s = f;
    while (!s.empty() && s.back() == '/') s.pop_back();
    size_t sep = s.rfind('/');
    c->fileName = f.empty() ? "." : s.empty() ? "/" : sep == std::string::npos ? s : s.substr(sep + 1);
    c->isAudio = true;
  }
  return c;
}

std::string cut40(const std::string& s) {
  // Counted in code points: a cut inside a multi-byte letter would leave broken text.
  size_t cps = 0, at = s.size();
  for (size_t i = 0; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (cps == 40) {
      at = i;
      break;
    }
    cps++;
  }
  return at < s.size() ? s.substr(0, at) + "..." : s;
}

namespace {

void loadGuarded(const std::string& what);

}  // namespace

void loadProject(const std::string& what) {
  // A file that trips the reader must not end the program (it would at every start): the song
  // before the load comes back and the file counts as damaged.
  std::vector<TrackP> keepT = tracks;
  std::vector<Row> keepP = places;
  const std::string keepPath = projPath;
  bool memory = false;
  try {
    loadGuarded(what);
    return;
  } catch (const std::bad_alloc&) {
    memory = true;
  } catch (...) {
  }
  // What the failed load made is let go first: the notice below needs a little memory itself.
  entries.clear();
  projRec = nullptr;
  tracks = std::move(keepT);
  places = std::move(keepP);
  loaded = {};
  // Nor does it keep the file: a save must not go over a file that did not open.
  if (projPath != keepPath && !claimedPath.empty() && claimedPath == projPath) releaseClaim();
  projPath = keepPath;
  std::string name = what.substr(what.rfind('/') == std::string::npos ? 0 : what.rfind('/') + 1);
  std::string tail = tracks.empty() ? ". a new project is open instead" : ". this is the demo song";
  // Running out of memory is no fault of the file: it says so, and the file may open elsewhere.
  laterNotice(memory ? "not enough memory to open " + cut40(name) + tail
                     : "could not open " + cut40(name) + ": the file is damaged or is not a project" + tail,
              loadNoticeMs);
}

namespace {

void loadGuarded(const std::string& what) {
  std::optional<packRead> got;
  bool recovered = false;
  if (what == "#new") {
    projRec = nullptr;
    applyRecord(newRecord());
    loaded.fromFile = false;
    return;
  }
  if (what.size() > 8 && what.rfind("#recover=", 0) == 0) {
    std::optional<bytes> b = recoverLoad ? recoverLoad(what.substr(9)) : std::nullopt;
    if (b) got = readPack(*b);
    if (!got) {
      laterNotice("the restore failed. its file is missing or damaged. this is the demo song", loadNoticeMs);
      return;
    }
    entries = std::move(got->entries);
    auto [of, isText] = got->rec->Str("recoverOf");
    projPath = isText ? of : "";
    if (!projPath.empty() && !heldElsewhere(projPath)) claimProject(projPath);
    if (markRestored) markRestored();
    laterNotice("restored. save it to keep it", loadNoticeMs);
    recovered = true;
  } else if (what.size() > 8 && what[0] != '#' && what.size() >= 9 &&
             what.compare(what.size() - 9, 9, ".quorvane") == 0) {
    std::string reason;
    bytes data;
    if (heldElsewhere(what))
      reason = "it is open in another quorvane window";
    else
      reason = readAll(what, data);
    if (reason.empty()) {
      std::string why;
      got = readPack(data, &why);
      if (!got) reason = why.empty() ? "the file is damaged or is not a project" : why;
    }
    if (!reason.empty()) {
      std::string text = "could not open " + cut40(baseName(what)) + ": " + reason +
                         (tracks.empty() ? ". a new project is open instead" : ". this is the demo song");
      laterNotice(text, loadNoticeMs);
      return;
    }
    // The claim is taken under its lock: of two processes opening the file at once, one loads it.
    claimResult claim = claimTry(realPath(what));
    if (claim == claimResult::held) {
      laterNotice("could not open " + cut40(baseName(what)) + ": it is open in another quorvane window" +
                      (tracks.empty() ? ". a new project is open instead" : ". this is the demo song"),
                  loadNoticeMs);
      return;
    }
    // A data folder that cannot be written holds no claim: the project opens unclaimed, and the
    // person learns why another window could open it too.
    if (claim == claimResult::unwritable)
      laterNotice("the data folder " + base::dataDir() + " cannot be written. another quorvane window could open this project too",
                  loadNoticeMs + 1);
    entries = std::move(got->entries);
    projPath = realPath(what);
    addRecent(what);
    // A save killed half way leaves its temporary file, the size of the project, beside it.
    base::sweepTemps(projPath.substr(0, std::max<size_t>(projPath.rfind('/'), 1)));
  } else {
    return;
  }
  // A restored copy of a song that opened without part of its file is as partial as that song.
  std::string partialOf = recovered ? got->rec->Str("partialOf").first : "";
  applyRecord(got->rec, &got->notes);
  dropped.channels += got->cut.channels;
  dropped.rows += got->cut.rows;
  dropped.notes += got->cut.notes;
  dropped.blocks += got->cut.blocks;
  dropped.fx += got->cut.fx;
  loaded.partial = leftOutText(dropped);
  if (got->over) {
    const std::string files = std::to_string(got->over) + (got->over == 1 ? " media file" : " media files");
    loaded.partial = loaded.partial.empty() ? files : loaded.partial + ", " + files;
  }
  if (!partialOf.empty()) loaded.partial = loaded.partial.empty() ? partialOf : partialOf + ", " + loaded.partial;
  if (!loaded.partial.empty())
    laterNotice("this project was opened without " + loaded.partial + ". a save goes to a new file, so the original stays whole",
                loadNoticeMs + 2);
}

}  // namespace

void leftUnmade(size_t n) {
  if (n == 0) return;
  auto text = [](size_t k) { return std::to_string(k) + (k == 1 ? " device" : " devices"); };
  std::string& p = loaded.partial;
  // The count is the last part of the text: nothing adds to it once the channels are built.
  if (loaded.unmade > 0) {
    const std::string was = text(loaded.unmade);
    if (p.size() >= was.size() && p.compare(p.size() - was.size(), was.size(), was) == 0)
      p.resize(p.size() - was.size());
    while (!p.empty() && (p.back() == ' ' || p.back() == ',')) p.pop_back();
  }
  loaded.unmade += n;
  p += (p.empty() ? "" : ", ") + text(loaded.unmade);
  static bool pending = false;
  if (pending) return;
  pending = true;
  ui::setTimeout(
      [] {
        pending = false;
        if (!loaded.partial.empty())
          base::notice("this project was opened without " + loaded.partial +
                       ". a save goes to a new file, so the original stays whole");
      },
      loadNoticeMs + 3);
}

void projInit() {
  if (projHooks.vidLoad) projHooks.vidLoad(projRec ? *projRec : base::Obj{});
  if (!projRec) return;
  auto [n, ok] = projRec->Str("name");
  projectName = ok && !n.empty() ? n : "project 01";
  if (projHooks.setTitle) projHooks.setTitle();
  int unreadable = 0, noMemory = 0;
  double decoded = 0;
  std::map<const bytes*, Clip*> done;
  std::set<const bytes*> memoryFor;
  for (auto& t : tracks)
    for (auto& c : t->slots) {
      if (!c || c->file.empty()) continue;
      auto hit = entries.find(c->file);
      if (hit == entries.end() || !hit->second) {
        // The entry is gone: the clip stays an audio clip naming it, silent, and is counted.
        unreadable++;
        continue;
      }
      c->file.clear();
      const bytes* key = hit->second.get();
      if (auto d = done.find(key); d != done.end()) {
        Clip& o = *d->second;
        c->audio = o.audio;
        c->peaks = o.peaks;
        c->raw = o.raw;
        c->rawName = o.rawName;
        if (!o.audio) (memoryFor.count(key) ? noMemory : unreadable)++;
        continue;
      }
      wa::BufferP buf;
      std::string err;
      // Past the audio the project may hold in all (entries it shares counted once), or where
      // memory runs out, a clip stays silent with its bytes kept; the load goes on.
      if (decoded >= double(media::maxSamples)) {
        err = "memory";
      } else {
        try {
          err = ac ? media::decodeAudioData(*ac, *hit->second, buf) : "no audio";
          // Fault mended: the codecs say "out of memory", and a clip that memory ran out for was
          // counted among those that cannot be read.
          if (err == "out of memory") err = "memory";
          if (err.empty() && buf) {
            decoded += double(buf->Length()) * double(buf->NumberOfChannels());
            if (decoded > double(media::maxSamples)) err = "memory";
            else c->peaks = peaksOf(*buf);
          }
        } catch (const std::bad_alloc&) {
          err = "memory";
        }
      }
      if (err.empty() && buf) {
        c->audio = buf;
      } else {
        if (err == "memory") noMemory++;
        else unreadable++;
      }
      // The entry's bytes are shared, not copied (a 1 GB entry would take 2 GB): nothing writes
      // a clip's source bytes in place.
      c->raw = std::const_pointer_cast<std::vector<uint8_t>>(hit->second);
      c->rawName = rawNameOf(c->fileName);
      done[key] = c.get();
      if (err == "memory") memoryFor.insert(key);
    }
  if (projHooks.stretchWarm)
    for (auto& t : tracks)
      for (auto& c : t->slots)
        if (c) projHooks.stretchWarm(*c);
  if (noMemory == 1)
    laterNotice("not enough memory for 1 audio clip. it stays silent, and a save keeps its file", audioNoticeMs);
  else if (noMemory > 1)
    laterNotice("not enough memory for " + std::to_string(noMemory) +
                    " audio clips. they stay silent, and a save keeps their files",
                audioNoticeMs);
  if (unreadable == 1)
    laterNotice("1 audio clip cannot be read. it stays silent, and a save keeps its file", audioNoticeMs);
  else if (unreadable > 1)
    laterNotice(std::to_string(unreadable) + " audio clips cannot be read. they stay silent, and a save keeps their files",
                audioNoticeMs);
}

bool sampleFor(const std::string& file, std::vector<float>& data, double& rate) {
  auto hit = entries.find(file);
  if (hit == entries.end() || !hit->second) return false;
  media::pcm p;
  if (!media::decodeWav(*hit->second, p).empty() || p.ch.empty()) return false;
  data = std::move(p.ch[0]);
  rate = p.sr;
  return true;
}

std::string firstOpen(const std::string& arg) { return arg; }
void drainOpen() {}

}  // namespace song
