// The browser's model: the five sections, folder listing and sample-root indexing on background
// threads, rescans, the flattening into rows and the state kept in the store.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/jobs.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/settings.h"
#include "base/store.h"
#include "browse/browse.h"
#include "chan/chan.h"
#include "devices/devices.h"
#include "devices/patches.h"
#include "screens/screens.h"
#include "song/project.h"
#include "song/song.h"

namespace browse {

// Holds the browser's tree and turns it into the flat rows in bs.rows. bRefresh builds the section
// roots; bFlatten then walks the open nodes, or searches them when there is a query, so roots must
// exist before rows can. Both listing one folder (bList) and indexing a whole sample root (bIndex)
// run on detached threads, which work on copies of the path and the reader and hand their results
// back through base::postMain. Those closures update bs and set bs.dirty when the rows need
// building again. Folder nodes live in bs.dirs by path, so a rebuild keeps what was already
// listed.
bState bs;
Hooks hooks;

namespace {

// A note gets no key, so it can't be stored as open or found as the selection.
bNodeP note(const std::string& name) {
  auto n = std::make_shared<bNode>();
  n->kind = "note";
  n->name = n->low = name;
  return n;
}

// Only ASCII letters change; the bytes of UTF-8 letters pass through, so an accented capital and
// its small form stay different in sorting and search.
std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

std::string lastPart(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t at = p.rfind('/');
  return at == std::string::npos ? p : p.substr(at + 1);
}

// "/songs/a.x" gives "songs", "/a.x" gives "/", and a bare "a.x" gives an empty string.
std::string parentName(const std::string& path) {
  size_t at = path.rfind('/');
  if (at == std::string::npos || at == 0) return at == 0 ? "/" : "";
  return lastPart(path.substr(0, at));
}

std::string join(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Stable, so names that differ only in case keep the order they came in; readFolder sorts by exact
// name first, which puts "Kick" before "kick" each time.
void sortByLow(std::vector<bNodeP>& v) {
  std::stable_sort(v.begin(), v.end(), [](const bNodeP& a, const bNodeP& b) { return a->low < b->low; });
}

bNodeP fileNode(const std::string& path, const std::string& name, const std::string& hint) {
  auto n = std::make_shared<bNode>();
  n->kind = "file";
  n->name = name;
  n->low = lower(name);
  n->path = path;
  n->key = "f:" + path;
  n->hint = hint;
  return n;
}

bNodeP section(const std::string& name) {
  auto n = std::make_shared<bNode>();
  n->kind = "sec";
  n->name = n->low = name;
  n->key = "s:" + name;
  return n;
}

std::vector<std::string> words(const std::string& q) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : lower(q)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!cur.empty()) w.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is cleared before the next word is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) w.push_back(std::move(cur));
  return w;
}

// Each word may stand anywhere and in any order: "kick 80" finds "80s_kick.wav". Text must already
// be lower case, as words() makes the query so.
bool matches(const std::string& text, const std::vector<std::string>& ws) {
  for (auto& w : ws)
    if (text.find(w) == std::string::npos) return false;
  return true;
}

bool hidden(const std::string& section) {
  for (auto& s : bShown())
    if (s == section) return false;
  return true;
}

}  // namespace

// The flag tells a folder that can't be opened (false) from one that is empty (true with no
// entries).
std::pair<std::vector<fsEntry>, bool> listPosix(const std::string& path) {
  std::vector<fsEntry> out;
  DIR* d = opendir(path.c_str());
  if (!d) return {out, false};
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    fsEntry f;
    f.name = name;
    struct stat st;
    // stat follows links, so a linked folder counts as a folder and carries its target's device
    // and inode, which walk needs to recognise it. An entry whose stat fails is still returned,
    // with the fields as fsEntry sets them.
    if (stat(join(path, name).c_str(), &st) == 0) {
      f.dir = S_ISDIR(st.st_mode);
      f.file = S_ISREG(st.st_mode);
      f.dev = uint64_t(st.st_dev);
      f.ino = uint64_t(st.st_ino);
    }
    out.push_back(std::move(f));
  }
  closedir(d);
  return {out, true};
}

// The steady clock doesn't jump when the system time is changed; its values are good for
// differences, not as a time of day.
double steadyMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

void saveSettings() { base::storeSettings(); }

}  // namespace

// One shared node serves every row that shows this text, so it must not be changed for a single
// row.
const bNodeP scanningNode = note("scanning...");
const bNodeP emptyNode = note("empty");
// This order is the order of the sections in the tree and of the chips in the settings, and
// bRefresh finds its match through these names.
const char* const sectionNames[5] = {"samples", "instruments", "effects", "projects", "plugins"};

bool isAudioName(const std::string& name) {
  // The last dot counts: "a.b.WAV" is tested as ".wav" and accepted, while a name without a dot is
  // refused.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  static const std::set<std::string> ext = {".wav", ".wave", ".aif", ".aiff", ".aifc",
                                            ".flac", ".ogg", ".oga", ".opus", ".mp3"};
  return ext.count(lower(name.substr(dot))) > 0;
}

// ---- stored state ----

void bLoadState() {
  // Defaults come first, so each early return below leaves a usable state when nothing is stored
  // or it can't be parsed.
  bs.open = {"s:samples"};
  bs.w = 280;
  bs.on = false;
  bs.sel.clear();
  auto [text, ok] = base::storeGet("browser");
  if (!ok) return;
  auto [v, parsed] = base::parseJSON(text);
  base::Obj* o = parsed ? v.obj() : nullptr;
  if (!o) return;
  if (const base::Value* on = o->find("on")) {
    // Other types than a boolean are accepted too: 0, NaN and an empty string mean off, other
    // numbers and strings, lists and objects mean on.
    if (auto* b = on->boolean()) bs.on = *b;
    else if (auto* d = on->num()) bs.on = *d != 0 && !std::isnan(*d);
    else if (auto* s = on->str()) bs.on = !s->empty();
    else bs.on = on->list() || on->obj();
  }
  if (const base::Value* w = o->find("w"))
    if (auto* d = w->num(); d && std::isfinite(*d)) bs.w = std::clamp(*d, 200.0, 480.0);
  if (const base::Value* op = o->find("open"))
    if (base::List* l = op->list()) {
      // The default is dropped only when a list is stored, so an empty list restores a tree with
      // everything closed.
      bs.open.clear();
      for (auto& e : *l)
        if (auto* s = e.str()) bs.open.insert(*s);
    }
  if (const base::Value* s = o->find("sel"))
    if (auto* t = s->str()) bs.sel = *t;
}

void bSaveState() {
  auto o = base::newObj();
  o->Set("on", base::Value(bs.on));
  o->Set("w", base::Value(bs.w));
  auto l = base::newList();
  for (auto& k : bs.open) l->push_back(base::Value(k));  // a std::set runs in byte order
  o->Set("open", base::Value(l));
  o->Set("sel", base::Value(bs.sel));
  std::string out;
  base::writeJSON(out, base::Value(o));
  base::storeSet("browser", out);
}

// ---- sections ----

bNodeP bRoot(const std::string& path, const std::string& name, bool root) {
  // The node for a path is made once and then reused, so its children and its loaded mark outlive
  // a refresh. Name and root flag are written again on each call, since the same folder may turn
  // from a plain child into a root.
  bNodeP& n = bs.dirs[path];
  if (!n) {
    n = std::make_shared<bNode>();
    n->kind = "dir";
    n->path = path;
    n->key = "d:" + path;
    n->loaded = false;
  }
  n->name = name;
  n->low = lower(name);
  n->root = root;
  return n;
}

std::vector<std::string> bUserPatches(const std::string& code) {
  std::vector<std::string> names;
  if (base::Obj* o = devices::codeRec(code))
    for (auto& e : o->kv) names.push_back(e.K);
  std::sort(names.begin(), names.end());
  return names;
}

bNodeP bDev(const std::string& code, const std::string& name) {
  auto n = std::make_shared<bNode>();
  n->kind = "dev";
  n->name = name;
  n->low = lower(name);
  n->code = code;
  n->key = "c:" + code;
  n->hint = code;
  const auto& f = devices::factoryPatches(code);
  for (size_t i = 0; i < f.size(); i++) {
    auto p = std::make_shared<bNode>();
    p->kind = "patch";
    p->name = f[i].name;
    p->low = lower(p->name);
    p->code = code;
    p->pi = int(i);
    // Factory patches are keyed by index and the user's by name after "u:", so a user patch named
    // "0" ("p:code:u:0") can't clash with factory patch 0 ("p:code:0"). An index pi of -1 marks
    // the user's own.
    p->key = "p:" + code + ":" + std::to_string(i);
    n->kids.push_back(p);
  }
  for (auto& u : bUserPatches(code)) {
    auto p = std::make_shared<bNode>();
    p->kind = "patch";
    p->name = u;
    p->low = lower(u);
    p->code = code;
    p->pi = -1;
    p->hint = "yours";
    p->key = "p:" + code + ":u:" + u;
    n->kids.push_back(p);
  }
  return n;
}

std::vector<bNodeP> browserPlugins() {
  std::vector<bNodeP> out;
  if (!hooks.plugins) return out;
  for (auto& p : hooks.plugins()) {
    if (p.missing) continue;
    auto n = bDev(p.code, p.name);
    std::string h = p.vendor + " " + p.format;
    // Trims the blank left when vendor or format is empty; if both are, the hint is empty.
    size_t a = h.find_first_not_of(' '), b = h.find_last_not_of(' ');
    n->hint = a == std::string::npos ? "" : h.substr(a, b - a + 1);
    out.push_back(n);
  }
  sortByLow(out);
  return out;
}

// Swaps the children of the plug-in section alone and leaves the other roots as they are.
void plugsChanged() {
  for (auto& r : bs.roots)
    if (r->key == "s:plugins") r->kids = browserPlugins();
  bs.dirty = true;
}

// Without HOME the folder is looked for as "./Music". An empty result means there is none, and
// callers test for that.
std::string bMusicDir() {
  const char* home = std::getenv("HOME");
  std::string dir = join(home && *home ? home : ".", "Music");
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return "";
}

std::vector<std::string> bDirsOf(const base::Obj& s) {
  std::vector<std::string> out;
  if (const base::Value* v = s.find("sampleDirs"))
    if (base::List* l = v->list())
      for (auto& e : *l)
        if (auto* t = e.str(); t && !t->empty()) out.push_back(*t);
  return out;
}

namespace {
void putDirs(base::Obj& s, const std::vector<std::string>& dirs) {
  auto l = base::newList();
  for (auto& d : dirs) l->push_back(base::Value(d));
  s.Set("sampleDirs", base::Value(l));
}
}  // namespace

// Paths are compared as plain text, so the same path isn't added twice, but "/a" and "/a/" count
// as two.
void bDirAdd(base::Obj& s, const std::string& path) {
  auto dirs = bDirsOf(s);
  if (std::find(dirs.begin(), dirs.end(), path) == dirs.end()) dirs.push_back(path);
  putDirs(s, dirs);
}

void bDirDrop(base::Obj& s, const std::string& path) {
  auto dirs = bDirsOf(s);
  dirs.erase(std::remove(dirs.begin(), dirs.end(), path), dirs.end());
  putDirs(s, dirs);
}

void bAddDir(const std::string& path) {
  if (!base::settings) return;
  bDirAdd(*base::settings, path);
  // An open settings dialog saves its working copy over the live settings: without the folder in
  // that copy too, saving the dialog would drop it again.
  if (screens::modalKind == "settings" && screens::draftSET) bDirAdd(*screens::draftSET, path);
  saveSettings();
  // The section and the new folder are both marked open and the query is emptied; otherwise the
  // folder would be in the tree but out of sight. The settings are changed before bRefresh, which
  // reads the folder list from them.
  bs.open.insert("s:samples");
  bs.open.insert("d:" + path);
  bs.query.clear();
  if (bs.search) bs.search->setValue("");
  bRefresh();
  bSaveState();
}

void bAskAdd() {
  std::thread([] {
    std::string dir = base::pickFolder();
    if (dir.empty()) return;
    base::postMain([dir] { bAddDir(dir); });
  }).detach();
}

// Reads the live settings, not the dialog's working copy, so chips switched in an open dialog
// don't yet change the tree.
std::vector<std::string> bShown() {
  std::set<std::string> hide;
  if (base::settings)
    if (const base::Value* v = base::settings->find("browseHide"))
      if (base::List* l = v->list())
        for (auto& e : *l)
          if (auto* s = e.str()) hide.insert(*s);
  std::vector<std::string> out;
  for (const char* s : sectionNames)
    if (!hide.count(s)) out.push_back(s);
  return out;
}

void bRefresh() {
  // 1. samples
  auto samples = section("samples");
  std::set<std::string> taken;
  if (base::settings)
    for (auto& d : bDirsOf(*base::settings)) {
      // A path listed twice would put the same bs.dirs node into the section twice.
      if (!taken.insert(d).second) continue;
      samples->kids.push_back(bRoot(d, lastPart(d), true));
    }
  std::string music = bMusicDir();
  // The music folder joins only if the user hasn't listed it; otherwise bRoot would overwrite that
  // node's name and root flag.
  if (!music.empty() && !taken.count(music)) samples->kids.push_back(bRoot(music, "music", false));
  // 2, 3. instruments, effects and note devices
  auto inst = section("instruments");
  for (auto& code : chan::cardCodes()) {
    auto d = devices::findDef(code);
    if (!d || d->kind != "instrument") continue;
    auto nick = song::nicknames.find(code);
    inst->kids.push_back(bDev(code, nick != song::nicknames.end() ? nick->second : d->label));
  }
  auto clips = bDev("audio", "clips");
  // bDev sets the hint to the code, which would show "audio" beside this entry.
  clips->hint.clear();
  inst->kids.push_back(clips);
  auto fx = section("effects");
  for (const char* kind : {"effect", "note"})
    for (auto& d : devices::devDefs)
      if (d && d->kind == kind && !d->fixed) fx->kids.push_back(bDev(d->code, d->label));
  // 4. nodes with patches first, then by name
  for (auto* s : {inst.get(), fx.get()})
    std::stable_sort(s->kids.begin(), s->kids.end(), [](const bNodeP& a, const bNodeP& b) {
      bool ka = !a->kids.empty(), kb = !b->kids.empty();
      if (ka != kb) return ka;
      return a->low < b->low;
    });
  // 5. projects
  auto proj = section("projects");
  for (auto& p : song::recentFiles()) {
    auto n = std::make_shared<bNode>();
    n->kind = "proj";
    std::string name = lastPart(p);
    const std::string ext = ".quorvane";
    // "tune.quorvane" becomes "tune"; the strict comparison keeps a file named just ".quorvane"
    // from ending up with no name.
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
      name.resize(name.size() - ext.size());
    n->name = name;
    n->low = lower(name);
    n->path = p;
    n->key = "j:" + p;
    n->hint = parentName(p);
    proj->kids.push_back(n);
  }
  // 6. plug-ins
  auto plugs = section("plugins");
  plugs->kids = browserPlugins();
  bs.roots = {samples, inst, fx, proj, plugs};
  bs.dirty = true;
}

// ---- listing ----

namespace {
struct listed {
  std::vector<bNodeP> dirs, files;
  bool failed = false;
};

// Runs on the listing thread, so it builds new nodes and leaves bs alone. Dot names and files that
// aren't audio are left out.
listed readFolder(const std::string& path, const decltype(bs.fsList)& list) {
  listed r;
  auto [entries, ok] = list(path);
  r.failed = !ok;
  std::sort(entries.begin(), entries.end(), [](const fsEntry& a, const fsEntry& b) { return a.name < b.name; });
  for (auto& e : entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    std::string full = join(path, e.name);
    if (e.dir) {
      auto n = std::make_shared<bNode>();
      n->kind = "dir";
      n->name = e.name;
      n->low = lower(e.name);
      n->path = full;
      n->key = "d:" + full;
      n->loaded = false;
      r.dirs.push_back(n);
    } else if (e.file && isAudioName(e.name)) {
      r.files.push_back(fileNode(full, e.name, ""));
    }
  }
  sortByLow(r.dirs);
  sortByLow(r.files);
  return r;
}
}  // namespace

void bList(const bNodeP& n) {
  // bFlatten asks again on every pass while a folder is unloaded; the busy mark keeps that from
  // starting a second thread.
  if (!n || n->loaded || n->busy) return;
  n->busy = true;
  std::string path = n->path;
  // The weak pointer doesn't keep the node alive: if it is gone when the listing is done, the
  // result is dropped.
  std::weak_ptr<bNode> w = n;
  // The thread keeps its own reader: the main thread may replace the shared one meanwhile.
  std::thread([path, w, list = bs.fsList] {
    auto r = std::make_shared<listed>(readFolder(path, list));
    base::postMain([r, w] {
      bNodeP n = w.lock();
      if (!n) return;
      // An unreadable folder is marked loaded too, or each flattening would try it again; the hint
      // tells the user why it is empty.
      n->loaded = true;
      n->busy = false;
      n->hint = r->failed ? "can't read" : "";
      std::vector<bNodeP> kids;
      for (auto& d : r->dirs) {
        // A subfolder already known keeps its old node, and with it the children listed below it;
        // the new node is used only for a path seen for the first time.
        bNodeP& known = bs.dirs[d->path];
        if (!known) known = d;
        kids.push_back(known);
      }
      kids.insert(kids.end(), r->files.begin(), r->files.end());
      n->kids = std::move(kids);
      bs.dirty = true;
    });
  }).detach();
}

// ---- indexing ----

namespace {
// A batch goes out at 4000 files or once more than 300 ms have passed since the last one, so early
// hits appear while the walk goes on. A root stops at 200000 files.
constexpr size_t batchN = 4000;
constexpr double batchMs = 300;
constexpr size_t rootCap = 200000;

void post(const std::string& root, uint64_t gen, std::vector<bNodeP> batch, bool done) {
  base::postMain([root, gen, batch = std::move(batch), done] {
    auto g = bs.idxGen.find(root);
    // bRescan raises the generation, so batches of an older walk are dropped here: one posted as 1
    // is ignored once the count stands at 2.
    if (g == bs.idxGen.end() || g->second != gen) return;
    auto& list = bs.index[root];
    list.insert(list.end(), batch.begin(), batch.end());
    bs.batches++;
    if (done) bs.idxBusy[root] = false;
    // Index contents show only in search results, so without a query the rows needn't be rebuilt.
    if (!bs.query.empty()) bs.dirty = true;
  });
}

// Depth first in name order, with an explicit stack: links are followed, so every folder is
// entered once by its device and inode, which ends a link cycle instead of walking it forever.
void walk(const std::string& root, uint64_t gen, const decltype(bs.fsList)& fsList, const decltype(bs.walkNow)& walkNow) {
  std::vector<bNodeP> batch;
  double last = walkNow();
  size_t found = 0;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  struct frame {
    std::string path;
    std::vector<fsEntry> entries;
    size_t next = 0;
  };
  std::vector<frame> stack;
  auto enter = [&](const std::string& path) {
    auto [entries, ok] = fsList(path);
    // A folder that can't be read pushes no frame, and the walk goes on with the next entry.
    if (!ok) return;
    std::sort(entries.begin(), entries.end(), [](const fsEntry& a, const fsEntry& b) { return a.name < b.name; });
    stack.push_back({path, std::move(entries), 0});
  };
  enter(root);
  while (!stack.empty() && found < rootCap) {
    frame& f = stack.back();
    if (f.next >= f.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Copied, not referenced: entering a folder can move the frames in memory.
    fsEntry e = f.entries[f.next++];
    if (e.name.empty() || e.name[0] == '.') continue;
    std::string full = join(f.path, e.name);
    if (e.dir) {
      // A device and inode of zero mean the reader gave no identity, so such a folder is entered
      // without the repeat test.
      if (e.dev || e.ino)
        if (!seen.insert({e.dev, e.ino}).second) continue;
      enter(full);  // may grow the stack: f is not used after this
    } else if (e.file && isAudioName(e.name)) {
      batch.push_back(fileNode(full, e.name, lastPart(f.path)));
      found++;
      double now = walkNow();
      if (batch.size() >= batchN || now - last > batchMs) {
        post(root, gen, std::move(batch), false);
        batch.clear();
        last = now;
      }
    }
  }
  // Sent even when empty, as after an unreadable root, because the done flag is what ends the busy
  // state.
  post(root, gen, std::move(batch), true);
}
}  // namespace

void bIndex(const std::string& path) {
  if (bs.index.count(path) || bs.idxBusy[path]) return;
  // The entry is made before the walk starts and marks the root as taken, so bFlatten can call
  // this on every pass. Only bRescan removes it.
  bs.index[path] = {};
  bs.idxBusy[path] = true;
  uint64_t gen = ++bs.idxGen[path];
  std::thread([path, gen, list = bs.fsList, clock = bs.walkNow] { walk(path, gen, list, clock); }).detach();
}

void bRescan(const std::string& path) {
  // The closing slash keeps "/s/kit" from also matching "/s/kit2".
  std::string pre = path.size() > 1 && path.back() == '/' ? path : path + "/";
  auto under = [&](const std::string& p) { return p == path || p.compare(0, pre.size(), pre) == 0; };
  for (auto& [p, n] : bs.dirs)
    if (under(p)) {
      // The nodes stay, so rows and parents still point at them; they are listed again when next
      // shown open.
      n->loaded = false;
      n->busy = false;
      n->kids.clear();
    }
  for (auto it = bs.index.begin(); it != bs.index.end();) {
    const std::string& root = it->first;
    std::string rpre = root.size() > 1 && root.back() == '/' ? root : root + "/";
    // An index goes if its root lies under the path or holds it: a rescan of "/s/drums" drops the
    // index of "/s" as well, since its list contains those files.
    bool hit = under(root) || path.compare(0, rpre.size(), rpre) == 0;
    if (hit) {
      bs.idxGen[root]++;
      bs.idxBusy[root] = false;
      // Erased last, because root refers to the key inside this entry.
      it = bs.index.erase(it);
    } else {
      ++it;
    }
  }
  bs.dirty = true;
}

// ---- rows ----

bool expandable(const bNode& n) {
  // Sections and folders can open even when empty and then show a note; a device needs at least
  // one patch.
  return n.kind == "sec" || n.kind == "dir" || (n.kind == "dev" && !n.kids.empty());
}

namespace {
void addTree(const bNodeP& n, int depth) {
  bs.rows.push_back({n, depth});
  if (!expandable(*n) || !bs.open.count(n->key)) return;
  // The first showing of an open folder starts its listing and puts a placeholder below it; the
  // finished listing sets bs.dirty, and the next flattening shows the children.
  if (n->kind == "dir" && !n->loaded) {
    bList(n);
    bs.rows.push_back({scanningNode, depth + 1});
    return;
  }
  if (n->kids.empty()) {
    bs.rows.push_back({emptyNode, depth + 1});
    return;
  }
  for (auto& k : n->kids) addTree(k, depth + 1);
}

void searchIn(const bNodeP& n, const std::vector<std::string>& ws) {
  bool hit = (n->kind == "dev" || n->kind == "patch" || n->kind == "proj") && matches(n->low, ws);
  if (!hit && n->kind == "dev") hit = matches(lower(n->code), ws);
  if (hit) bs.rows.push_back({n, 0});
  // Children are searched whether or not the parent matched or is open, so a patch is found by its
  // own name under a closed device.
  for (auto& k : n->kids) searchIn(k, ws);
}
}  // namespace

void bFlatten() {
  bs.rows.clear();
  bs.dirty = false;
  auto ws = words(bs.query);
  auto shown = bShown();
  auto root = [&](const std::string& name) -> bNodeP {
    for (auto& r : bs.roots)
      if (r->name == name) return r;
    return nullptr;
  };
  if (ws.empty()) {
    for (auto& s : shown)
      if (auto r = root(s)) addTree(r, 0);
  } else {
    for (auto& s : shown)
      if (s != "samples")
        if (auto r = root(s))
          for (auto& k : r->kids) searchIn(k, ws);
    bool incomplete = false;
    if (!hidden("samples"))
      if (auto sam = root("samples"))
        for (auto& dir : sam->kids) {
          bIndex(dir->path);
          if (bs.idxBusy[dir->path]) incomplete = true;
          for (auto& f : bs.index[dir->path]) {
            // The limit of 2000 counts all rows, earlier sections included. It ends this root's
            // list but not the outer loop, so the remaining roots still get their index started.
            if (bs.rows.size() >= 2000) break;
            if (matches(f->low, ws)) bs.rows.push_back({f, 0});
          }
        }
    // Added before the test for no rows, so "nothing found" can't appear while a root is still
    // being walked.
    if (incomplete) bs.rows.push_back({scanningNode, 0});
    if (bs.rows.empty()) bs.rows.push_back({note("nothing found"), 0});
  }
  listHeight();
}

void bToggle(const bNodeP& n, bool open) {
  if (!n || !expandable(*n) || !bs.query.empty()) return;
  if (open) {
    bs.open.insert(n->key);
    // Reads the recent files again when the section is opened; it must come before bFlatten, which
    // builds rows from the new roots.
    if (n->key == "s:projects") bRefresh();
  } else {
    bs.open.erase(n->key);
  }
  bFlatten();
  bSaveState();
}

void bApplySettings() {
  if (!bs.built) return;
  bRefresh();
  if (bs.bus) bs.bus->Gain.SetValue(bLevel());
}

// Gives -1 also when the selected node exists but has no row, for example inside a closed folder.
int selRow() {
  if (bs.sel.empty()) return -1;
  for (size_t i = 0; i < bs.rows.size(); i++)
    if (bs.rows[i].n->key == bs.sel) return int(i);
  return -1;
}

bool autoPreview() {
  if (!base::settings) return true;
  const base::Value* v = base::settings->find("autoPreview");
  // Only a stored false turns it off; a missing or mistyped value counts as on, the same default
  // the settings page writes.
  return !(v && v->boolean() && !*v->boolean());
}

}  // namespace browse
