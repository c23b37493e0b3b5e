// Unsaved changes, saving, the save question, quitting, autosave and crash recovery.
#include "shell/safe.h"
#include "midi/surface.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/jobs.h"
#include "base/platform.h"
#include "base/safewrite.h"
#include "base/store.h"
#include "base/toast.h"
#include "media/export.h"
#include "plugins/host.h"
#include "screens/ask.h"
#include "screens/screens.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace shell {

sigStateT sigs;
safeHooksT safeHooks;

namespace {

bool isDirty = false;
// A save's file picker is open: it runs on a thread of its own, so the window still takes keys.
bool savePicking = false;

std::string baseName(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

bool endsWith(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

sigT freshSig() { return {song::snapshot(), sigExtra()}; }

// Whether the archive bytes open again as a project: a file that would not is never written.
bool opensAgain(const std::vector<uint8_t>& b) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(b.data(), b.size(), 0, &ze);
  if (!src) return false;
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  if (!z) {
    zip_source_free(src);
    return false;
  }
  // Every byte of the record is read, but its notes are not built: as records, the two million
  // notes a song may hold would take several times what the song itself does.
  std::vector<base::listCap> caps{{{"tracks", "*", "slots", "*", "notes"}, 0, 0}};
  bool ok = base::packHead(z, &caps) != nullptr;
  zip_discard(z);
  return ok;
}

bool recording() { return song::projHooks.recording ? song::projHooks.recording() : !song::recMode.empty(); }

}  // namespace

// ---- unsaved changes ----

bool dirty() { return isDirty; }
bool savedUnderName() { return song::projNamed; }

void setDirty(bool d) {
  if (isDirty == d) return;
  isDirty = d;
  quietFrames = 0;
  setTitle();
}

std::string sigExtra() {
  std::string s = song::projectName;
  s += '\0';
  s += song::launchQ;
  s += '\0';
  s += std::to_string(song::songNum) + "/" + std::to_string(song::songDen);
  s += '\0';
  if (safeHooks.vidSig) s += safeHooks.vidSig();
  s += '\0';
  for (auto& t : song::tracks) {
    if (t->mute) s += 'm';
    if (t->solo) s += 's';
    s += '.';
  }
  for (auto& t : song::tracks)
    if (t->audio) s += t->inCh + "," + t->mon + ".";
  auto& h = song::projHooks;
  if (h.midi) base::writeJSON(s, h.midi());
  if (h.keys) base::writeJSON(s, h.keys());
  return s;
}

void noteSig(const std::string& snap) {
  curSig = {snap, sigExtra()};
  if (!sigKnown) {
    savedSig = curSig;
    sigKnown = true;
  }
  setDirty(!(curSig == savedSig));
}

void markSaved() {
  curSig = savedSig = freshSig();
  sigKnown = true;
  setDirty(false);
  autoSig = {};
  autoDrop();
}

bool dirtyNow() {
  if (!sigKnown) return false;
  return !(freshSig() == savedSig);
}

// ---- saving ----

bool saveTo(const std::string& path) {
  if (song::heldElsewhere(path)) {
    base::notice("this project is open in another quorvane window. save it under another name");
    return false;
  }
  // A link stays a link: the file it points at is the one replaced.
  std::string target = song::realPath(path);
  std::string why;
  // The plug-ins' states are asked for together, for a bounded while: one that does not answer
  // in it keeps the state last known of it in the file, and the notice names it.
  plugins::plugFetchStates(plugins::hst.saveWaitMs);
  // Fault mended: the record was packed before the project took its new path, and what it holds
  // relative to the project's folder (the video's path) was made from the old one: a first save
  // wrote none, a save as into another folder one that led nowhere from there, so a project moved
  // with its media lost its video. The pack sees the path it is written to; a failed save leaves
  // the old one.
  const std::string wasPath = song::projPath;
  song::projPath = target;
  std::vector<uint8_t> bytes = song::projectBytes(&why);
  song::projPath = wasPath;
  std::vector<std::string> behind = plugins::plugStatesBehind();
  if (bytes.empty() && !why.empty()) {
    // Written, the file would not open whole again (or could not be made): the person learns why.
    base::notice("save failed: " + why + ". the file on disk is not changed");
    return false;
  }
  std::string err = bytes.empty() ? "no archive" : !opensAgain(bytes) ? "archive does not open" : "";
  if (err.empty()) err = base::writeFileSafe(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!err.empty()) {
    base::notice("save failed. the file on disk is not changed");
    return false;
  }
  song::loaded.partial.clear();  // the new file holds the whole song
  song::loaded.unmade = 0;
  song::projPath = target;
  song::claimProject(target);
  song::addRecent(path);
  markSaved();
  if (behind.empty()) {
    base::notice("saved " + baseName(target));
  } else {
    std::string who;
    for (size_t i = 0; i < behind.size(); i++)
      who += (i == 0 ? "" : i + 1 == behind.size() ? " and " : ", ") + behind[i];
    // Short, so the reason fits the notice's place.
    base::notice(who + " did not answer: saved with " + (behind.size() == 1 ? "its" : "their") + " last known state");
  }
  return true;
}

void saveThen(std::function<void(bool)> then) {
  // A project opened without what its file held past the caps is not saved over that file
  // unasked: the save goes through the file picker, which names the original only if chosen.
  if (!song::projPath.empty() && !song::loaded.partial.empty()) {
    base::notice("this project was opened without " + song::loaded.partial + ". save it as a new file");
    saveAsThen(std::move(then));
    return;
  }
  if (!song::projPath.empty()) {
    bool ok = saveTo(song::projPath);
    if (then) then(ok);
    return;
  }
  saveAsThen(std::move(then));
}

void saveAsThen(std::function<void(bool)> then) {
  // Ctrl+S again while the picker is open would open a second one, and each would save on its
  // own answer: the second save is not made, and the open picker stays the only one.
  if (savePicking) {
    base::notice("the save dialog is already open");
    if (then) then(false);
    return;
  }
  savePicking = true;
  std::string suggested = song::fileBase() + ".quorvane";
  auto pick = safeHooks.pickSave;
  std::thread([pick, suggested, then] {
    std::string path = pick ? pick(suggested) : "";
    base::postMain([path, then] {
      savePicking = false;
      if (path.empty()) {
        if (then) then(false);
        return;
      }
      std::string p = endsWith(path, ".quorvane") ? path : path + ".quorvane";
      std::string oldName = song::projectName;
      bool oldNamed = song::projNamed;
      std::string b = baseName(p);
      song::projectName = b.substr(0, b.size() - 9);
      song::projNamed = true;
      bool ok = saveTo(p);
      if (!ok) {
        song::projectName = oldName;
        song::projNamed = oldNamed;
      }
      setTitle();
      if (then) then(ok);
    });
  }).detach();
}

void saveProject() { saveThen(nullptr); }
void saveProjectAs() { saveAsThen(nullptr); }

void askSave(const std::string& kind, std::function<void()> action) {
  if (recording()) {
    if (song::isPlaying) song::stop();
    song::setRec("");
    base::changeMark = true;
  }
  // The question is about the project as it stands once the open dialog is gone, as the question
  // itself would close it: a dialog's live preview (the note tools) is not a change to save.
  screens::closeModal();
  if (!dirtyNow()) {
    if (action) action();
    return;
  }
  std::string line = "\"" + song::cut40(song::projectName) + "\" has changes that are not saved.";
  screens::openAsk(kind, "save changes?", {line},
                   {{"cancel", false, nullptr},
                    {"don't save", false, action},
                    {"save", true, [action] {
                       saveThen([action](bool ok) {
                         if (ok && action) action();
                       });
                     }}});
}

void newProject() {
  if (media::exporting) {
    base::notice("an export is running. stop it first");
    return;
  }
  askSave("new", [] { song::replaceProject("#new"); });
}

void openHere(const std::string& path) {
  if (!song::projPath.empty() && song::realPath(path) == song::projPath) {
    base::notice("this project is already open");
    return;
  }
  if (song::heldElsewhere(path)) {
    base::notice("this project is open in another quorvane window");
    return;
  }
  if (media::exporting) {
    base::notice("an export is running. stop it first");
    return;
  }
  // A recent entry may have been replaced by something else since: look before clearing anything.
  if (!base::packFileHead(path)) {
    base::notice("that file is not a quorvane project");
    return;
  }
  askSave("open", [path] {
    if (song::heldElsewhere(path)) {
      base::notice("this project is open in another quorvane window");
      return;
    }
    song::addRecent(path);
    song::replaceProject(path);
  });
}

bool setProjectName(const std::string& text) {
  const char* ws = " \t\r\n";
  const size_t a = text.find_first_not_of(ws);
  if (a == std::string::npos) return false;
  const size_t b = text.find_last_not_of(ws);
  song::projectName = text.substr(a, b - a + 1);
  setTitle();
  return true;
}

void renameProject() {
  ui::El* el = pg.nameBtn.get();
  if (!el) return;
  const double k = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
  ui::showRename(
      song::projectName, [](bool commit, const std::string& text) {
        if (commit) setProjectName(text);
      },
      el->ax / k, el->ay / k + 2, std::max(160.0, 32 + el->R.W * el->ak / k));
}

void openProjectFile() {
  auto pick = safeHooks.pickOpen;
  std::thread([pick] {
    std::string path = pick ? pick("project") : "";
    if (path.empty()) return;
    bool ok = base::packFileHead(path) != nullptr;
    base::postMain([path, ok] {
      if (ok)
        openHere(path);
      else
        base::notice("that file is not a quorvane project");
    });
  }).detach();
}

void requestQuit() {
  if (quitNow) return;
  if (media::exporting) {
    base::notice("an export is running. stop it first");
    return;
  }
  if (screens::modalKind == "ask" && screens::ask.kind == "quit") return;
  askSave("quit", [] { quitNow = true; });
}

// ---- autosave ----

std::string autoPath;
std::mutex autoLock;
bool autoStopped = false, autoBusy = false;
double autoLastDur = 0, autoLastEnd = 0;
std::atomic<int> autoWriters{0};

namespace {
// Results of writers started before the last autoInit belong to another autosave path.
uint64_t autoGen = 0;
// The last writer's thread. Never left to itself: the exit's clean-up frees what it reads. The
// exit waits for it in autoStop; a process that ends otherwise (a test binary) waits here.
struct writerT {
  std::thread t;
  ~writerT() {
    if (t.joinable()) t.join();
  }
} writer;
void autoJoin() {
  if (writer.t.joinable()) writer.t.join();
}
}  // namespace

std::string recoverDir() {
  std::string d = base::dataDir() + "/recover";
  ::mkdir(d.c_str(), 0755);
  return d;
}

void autoInit() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  autoPath = recoverDir() + "/" + std::to_string(getpid()) + "-" + std::to_string(ms) + ".quorvane";
  autoStopped = autoBusy = false;
  autoSig = {};
  autoGen++;
  song::projHooks.noteSig = noteSig;
  song::projHooks.sigFollow = [](const std::string& was, const std::string& now) {
    for (sigT* s : {&curSig, &savedSig, &autoSig})
      if (s->js == was) s->js = now;
    if (sigKnown) setDirty(!(curSig == savedSig));
  };
  song::recoverLoad = recoverLoad;
  // A restored copy counts as changed until it is saved: no real state has this signature.
  song::markRestored = [] {
    savedSig = {"\x01restored", ""};
    sigKnown = true;
    setDirty(true);
  };
  song::projHooks.cleared = [] {
    curSig = savedSig = autoSig = autoRefused = {};
    sigKnown = false;
    setDirty(false);
    autoDrop();
  };
  song::projHooks.setTitle = [] { setTitle(); };
  song::hooks.sampleFor = song::sampleFor;
  // The history waits for gestures, dialogs, exports and sleep.
  song::projHooks.busy = [] {
    return asleep || ptrHeld || media::exporting || !screens::modalKind.empty() ||
           (safeHooks.dragging && safeHooks.dragging()) || midi::surfBusy();
  };
  safeHooks.pickSave = base::pickSavePath;
  safeHooks.pickOpen = base::pickPath;
  // The one autosave tick. It only acts once the first snapshot made the state known, so it can
  // start now; a second start (a test booting again) replaces it.
  static int64_t tick = 0;
  if (tick) ui::clearInterval(tick);
  tick = ui::setIntervalQuiet(autoSave, 5000);
  song::projHooks.wake = [] { wake(); };
  screens::askHooks.wake = [] { wake(); };
}

void autoDrop() {
  if (autoPath.empty()) return;
  std::lock_guard<std::mutex> g(autoLock);
  ::unlink(autoPath.c_str());
}

void autoStop() {
  if (!autoPath.empty()) {
    std::lock_guard<std::mutex> g(autoLock);
    autoStopped = true;
    ::unlink(autoPath.c_str());
  }
  // Outside the lock, which the writer takes to write: stopped, it writes nothing and ends.
  autoJoin();
}

void autoSave() {
  // Fault mended: the copies waited under every dialog, so a settings dialog left open stopped
  // them. Only a dialog's live preview on the song (the note tools) is waited for: the signature
  // is not taken while a dialog is open, so a copy made then would hold the preview under the
  // signature of the state before it, and a cancelled preview would stay the copy's.
  if (autoStopped || autoBusy || !sigKnown || media::exporting || ptrHeld) return;
  if (safeHooks.dragging && safeHooks.dragging()) return;
  if (safeHooks.previewing && safeHooks.previewing()) return;
  if (!dirty()) {
    if (autoSig.empty()) return;
    autoSig = {};
    autoDrop();
    return;
  }
  if (curSig == autoSig || curSig == autoRefused) return;
  double now = ui::now();
  if (!autoSig.empty() && now - autoLastEnd < std::max(30000.0, 20 * autoLastDur)) return;
  // The copy keeps the rule the save keeps: a song past the caps would not open again, and its
  // copy, written safely over the last good one, would leave nothing that restores. It is not
  // written, and the state it would have held is not tried again until the song changes.
  if (!song::songOverCaps().empty()) {
    autoRefused = curSig;
    return;
  }
  // As the save does: a plug-in that does not answer in time gives the state last known of it.
  plugins::plugFetchStates(plugins::hst.waitMs);
  auto [kv, p] = song::projectPack(true);
  kv.push_back({"recoverOf", base::Value(song::projPath)});
  auto o = base::newObj();
  o->kv = std::move(kv);
  auto text = std::make_shared<const song::textPieces>(song::recordPieces(o));
  if (song::piecesSize(*text) > base::packHeadMax) {
    autoRefused = curSig;
    return;
  }
  sigT sig = curSig;
  std::string path = autoPath;
  auto start = std::chrono::steady_clock::now();
  autoBusy = true;
  uint64_t gen = autoGen;
  // The last writer has ended (its end cleared autoBusy): this only collects its thread.
  autoJoin();
  autoWriters++;
  writer.t = std::thread([p = p, text, sig, path, start, gen] {
    bool ok = false;
    // A copy that cannot get its memory is a copy not made; it must not end the program.
    try {
      std::vector<uint8_t> bytes = song::finish(*p, *text);
      std::lock_guard<std::mutex> g(autoLock);
      if (!autoStopped && !bytes.empty())
        ok = base::writeFileSafe(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).empty();
    } catch (...) {
      ok = false;
    }
    double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Quiet: the copy's end is no activity of the person's and changes nothing on the page.
    base::postMainQuiet([ok, ms, sig, gen] {
      if (gen != autoGen) return;
      autoBusy = false;
      autoLastDur = ms;
      autoLastEnd = ui::now();
      if (ok) autoSig = sig;
    });
    autoWriters--;
  });
}

// ---- recovery ----

std::vector<lostFile> recoverScan() {
  std::vector<lostFile> out;
  std::string dir = recoverDir();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  time_t nowS = ::time(nullptr);
  for (const auto& n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (endsWith(n, ".tmp")) {
      if (S_ISREG(st.st_mode) && nowS - st.st_mtime > 3600) ::unlink(path.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode) || !endsWith(n, ".quorvane")) continue;
    size_t dash = n.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 18) continue;
    bool digits = true;
    for (size_t i = 0; i < dash; i++) digits = digits && n[i] >= '0' && n[i] <= '9';
    if (!digits) continue;
    int64_t pid = std::stoll(n.substr(0, dash));
    if (pid == int64_t(getpid())) continue;
    if (song::pidAlive(pid)) {
      // The id may have been given to a newer process: the copy's name says when its writer
      // started, and a process that started later is not that writer.
      std::string rest = n.substr(dash + 1, n.size() - dash - 1 - 9);
      bool num = !rest.empty() && rest.size() < 19;
      for (char c : rest) num = num && c >= '0' && c <= '9';
      double started = song::pidStart(pid);
      if (!num || started <= 0 || started * 1000 <= double(std::stoll(rest)) + 1000) continue;
    }
    base::ObjP head = base::packFileHead(path);
    if (!head) {
      // Not a copy of ours, or one cut short: nothing could restore it.
      ::unlink(path.c_str());
      continue;
    }
    auto [name, ok] = head->Str("name");
    out.push_back({path, ok && !name.empty() ? name : "project"});
  }
  return out;
}

void recoverOffer() {
  if (autoStopped) return;
  std::vector<lostFile> found = recoverScan();
  if (found.empty()) return;
  std::vector<std::string> lines{"quorvane closed before this work was saved:"};
  for (size_t i = 0; i < found.size() && i < 6; i++) lines.push_back(song::cut40(found[i].name));
  if (found.size() > 6) lines.push_back("and " + std::to_string(found.size() - 6) + " more");
  screens::openAsk("recover", "restore your work?", lines,
                   {{"discard", false,
                     [found] {
                       for (auto& f : found) ::unlink(f.path.c_str());
                     }},
                    {"restore", true, [found] {
                       std::function<void(const std::vector<std::string>&)> spawn = safeHooks.spawnSelf.get();
                       if (!spawn) spawn = base::spawnSelf;
                       for (size_t i = 1; i < found.size(); i++) spawn({"#recover=" + baseName(found[i].path)});
                       song::replaceProject("#recover=" + baseName(found[0].path));
                     }}});
}

std::optional<std::vector<uint8_t>> recoverLoad(const std::string& name) {
  std::string src = recoverDir() + "/" + baseName(name);
  if (autoPath.empty() || baseName(name).empty()) return std::nullopt;
  std::lock_guard<std::mutex> g(autoLock);
  if (::rename(src.c_str(), autoPath.c_str()) != 0) return std::nullopt;
  std::ifstream f(autoPath, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  return std::vector<uint8_t>(t.begin(), t.end());
}

}  // namespace shell
