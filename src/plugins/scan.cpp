// Finding plug-ins: the folder walk, one scan child per new or changed file, the scan cache under
// the store key "plugins", the crash marker "plugload", the folder watch and the scan job.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "base/hooks.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "base/store.h"
#include "base/toast.h"
#include "plugins/exchange.h"
#include "plugins/formats.h"
#include "plugins/plugins.h"
#include "screens/screens.h"
#include "ui/timers.h"

// The program's own environment, which plugScanFile copies for its scan child.
extern char** environ;

namespace plugins {

// Belongs to the main thread. scanJob works on copies and hands its results back through postMain,
// so no lock guards it.
scanState scn;

namespace fs = std::filesystem;

namespace {

// The scan under way on its thread of its own. The exit cuts it off and waits for it: its scan
// child is ended, and nothing it posts is taken once the run it belongs to is over.
struct scanRun {
  // Set by plugScanQuit and read by the scan thread, hence atomic. Both sides share ownership, so
  // the mark outlives whichever lets go first.
  std::shared_ptr<std::atomic<bool>> cut;
  std::thread t;
  // A program left without its exit's clean-up (a test's process) leaves the thread be.
  ~scanRun() {
    // Destroying a thread that is still joinable would end the program through std::terminate.
    if (t.joinable()) t.detach();
  }
};
scanRun run;
// Main thread: the run a posted result belongs to; the exit moves it on.
uint64_t scanGen = 0;
// The scan thread's cut mark (null on any other thread).
thread_local const std::atomic<bool>* cutMark = nullptr;
// The scan thread's copy of scn.timeoutMs (negative on any other thread, which reads scn's).
thread_local double scanTimeoutMs = -1;

// On a thread other than the scan's the mark is null, so a file scanned there can only end by
// itself or by its time limit.
bool cutOff() { return cutMark && cutMark->load(); }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

std::string home() {
  const char* h = std::getenv("HOME");
  // An unset HOME and an empty one give the same result, and plugStdDirs then leaves out the home
  // folder.
  return h && *h ? h : "";
}

int64_t mtimeOf(const std::string& p) {
  struct stat st{};
  // Nanoseconds, so two writes within one second still differ: 5 s and 20 ns give 5000000020. A
  // path that cannot be read gives 0.
  if (::stat(p.c_str(), &st) != 0) return 0;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
}

bool isDir(const std::string& p) {
  struct stat st{};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string baseNoExt(const std::string& p) {
  std::string b = fs::path(p).filename().string();
  // Only the last extension goes: "A.B.vst3" becomes "A.B".
  size_t dot = b.rfind('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

base::Value infoJSON(const plugInfo& p) {
  // Leaves out format, path and code, because plugInfoFrom rebuilds them from the file's record on
  // reading.
  auto o = base::newObj();
  o->Set("id", base::Value(p.id));
  o->Set("name", base::Value(p.name));
  o->Set("vendor", base::Value(p.vendor));
  o->Set("version", base::Value(p.version));
  o->Set("kind", base::Value(p.kind));
  return o;
}

void walk(const std::string& dir, const std::string& ext, int depth, std::set<std::string>& out,
          std::set<std::pair<dev_t, ino_t>>& seen) {
  // Needs the extension with its dot. Depth is 0 for a listed folder and reading stops below depth
  // 4, so dir/a/b/c/d/x.clap is found but not one folder deeper.
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return;
  // A folder met twice (a link loop, or a folder listed twice) is walked once.
  if (!seen.insert({st.st_dev, st.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::string full = it->path().string();
    size_t dot = name.rfind('.');
    std::string e = dot == std::string::npos ? "" : lower(name.substr(dot));
    // A match may be a file or a bundle folder. Either way it is taken whole and not entered, so
    // nothing inside a bundle is listed as a plug-in of its own.
    if (e == lower(ext)) {
      out.insert(full);
      continue;
    }
    if (depth >= 4) continue;
    std::error_code e2;
    // Looks at the entry itself without following links; isDir below then decides where a link
    // leads. Plain files are spared that second look.
    auto s = it->symlink_status(e2);
    if (e2) continue;
    if (fs::is_directory(s) || fs::is_symlink(s))
      if (isDir(full)) walk(full, ext, depth + 1, out, seen);
  }
}

// Collects the skipped map and the records to adopt, as start-up and a finished scan do.
void rebuild() {
  scn.skipped.clear();
  std::vector<plugInfo> list;
  // When two files hold the same code the first one met wins. The cache is ordered by path, so
  // "/a/x.clap" goes before "/b/x.clap", and the au records come last.
  std::set<std::string> codes;
  for (auto& [path, f] : scn.cache) {
    if (!f.fail.empty()) {
      // A file marked by plugMarkCrash still has its list, so its plug-ins get the reason here and
      // stay out of the adopted records.
      for (auto& p : f.list) scn.skipped[p.code] = f.fail;
      continue;
    }
    for (auto& p : f.list)
      if (codes.insert(p.code).second) list.push_back(p);
  }
  for (auto& p : scn.au)
    if (codes.insert(p.code).second) list.push_back(p);
  plugAdopt(std::move(list));
}

int realCount() {
  int n = 0;
  for (auto& p : reg.list)
    if (!p.missing) n++;
  return n;
}

std::string selfExe() {
  std::error_code ec;
  // The scan child is this same program started again. An empty result makes plugScanFile report
  // that the scan could not start.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? "" : p.string();
}

// The background scan: its own copy of the cache, results only through postMain.
void scanJob(std::shared_ptr<std::atomic<bool>> cut, uint64_t gen, std::vector<std::string> user,
             std::map<std::string, plugFile> old, std::map<std::string, std::vector<std::string>> stdOver,
             std::vector<std::string> formats, double timeoutMs) {
  // Set before any file is scanned, as plugScanFile reads both values from this thread's own
  // copies. The cut parameter keeps the mark alive until the job returns.
  cutMark = cut.get();
  scanTimeoutMs = timeoutMs;
  // Holds only files found on this walk, so a deleted file leaves the cache when scanDone swaps
  // this map in.
  std::map<std::string, plugFile> fresh;
  std::vector<std::string> queue;
  for (const std::string& fmt : {std::string("clap"), std::string("vst3")}) {
    if (std::find(formats.begin(), formats.end(), fmt) == formats.end()) continue;
    std::vector<std::string> dirs;
    auto so = stdOver.find(fmt);
    dirs = so != stdOver.end() ? so->second : plugStdDirs(fmt);
    // The user's folders are searched for each format, as they are not tied to one.
    dirs.insert(dirs.end(), user.begin(), user.end());
    for (const std::string& p : plugFind(dirs, "." + fmt)) {
      if (fresh.count(p)) continue;
      int64_t mt = plugMtime(p, fmt);
      auto it = old.find(p);
      // An unchanged file keeps its old record, failure included, so a plug-in that crashed is not
      // opened at each scan. A mark of -1 in the old record forces a new one.
      if (it != old.end() && it->second.mt == mt && it->second.format == fmt) {
        fresh[p] = it->second;
      } else {
        fresh[p] = plugFile{p, fmt, mt, "", {}};
        queue.push_back(p);
      }
    }
  }
  for (size_t k = 0; k < queue.size(); k++) {
    if (cut->load()) return;
    std::string text = "scanning " + std::to_string(k + 1) + " of " + std::to_string(queue.size());
    base::postMainQuiet([text, gen] {
      // plugScanQuit moves scanGen on, so a message still in the queue after it changes nothing.
      if (gen != scanGen) return;
      scn.status = text;
      screens::modalStale = true;
    });
    // References into a std::map stay valid, and the map does not change during this loop beyond
    // the record itself.
    plugFile& f = fresh[queue[k]];
    auto [list, fail] = plugScanFile(f.format, f.path);
    f.list = std::move(list);
    f.fail = std::move(fail);
  }
  // A cut can end plugScanFile early with a failure text. Returning here keeps that text out of
  // the cache.
  if (cut->load()) return;
  base::postMain([gen, fresh = std::move(fresh)]() mutable {
    if (gen == scanGen) scanDone(std::move(fresh));
  });
}

}  // namespace

std::vector<std::string> plugStdDirs(const std::string& format) {
  std::string h = home();
  if (format == "clap") {
    std::vector<std::string> r;
    if (!h.empty()) r.push_back(h + "/.clap");
    r.push_back("/usr/lib/clap");
    if (const char* cp = std::getenv("CLAP_PATH")) {
      std::string s = cp;
      size_t i = 0;
      // Splits at colons and skips empty parts: "/a::/b" gives "/a" and "/b". At the last part j
      // is the length, so i goes one past it and the loop ends.
      while (i <= s.size()) {
        size_t j = s.find(':', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) r.push_back(s.substr(i, j - i));
        i = j + 1;
      }
    }
    return r;
  }
  std::vector<std::string> r;
  if (!h.empty()) r.push_back(h + "/.vst3");
  r.push_back("/usr/lib/vst3");
  r.push_back("/usr/local/lib/vst3");
  return r;
}

std::vector<std::string> plugUserDirs(const base::Obj& settings) {
  std::vector<std::string> r;
  auto [l, ok] = settings.Arr("plugDirs");
  if (!ok || !l) return r;
  // Entries that are not text, or are empty, are passed over.
  for (auto& v : *l)
    if (auto s = v.str(); s && !s->empty()) r.push_back(*s);
  return r;
}

std::vector<std::string> plugFind(const std::vector<std::string>& dirs, const std::string& ext) {
  std::set<std::string> out;
  // Shared by all the folders, so one that lies inside another is not walked again. The set of
  // paths makes the result sorted and free of duplicates.
  std::set<std::pair<dev_t, ino_t>> seen;
  for (auto& d : dirs) walk(d, ext, 0, out, seen);
  return {out.begin(), out.end()};
}

int64_t plugMtime(const std::string& path, const std::string& format) {
  int64_t t = mtimeOf(path);
  if (isDir(path)) {
    // A bundle: its library may change without the folder's own time moving.
    std::string lib = path + "/Contents/x86_64-linux/" + baseNoExt(path) + ".so";
    (void)format;
    // The later time counts. A bundle without that library gives 0 here, so the folder's own time
    // stands.
    t = std::max(t, mtimeOf(lib));
  }
  return t;
}

bool plugInfoFrom(const base::Obj& o, const std::string& format, const std::string& path, plugInfo& out) {
  auto text = [&o](const char* k) {
    const base::Value* v = o.find(k);
    const std::string* s = v ? v->str() : nullptr;
    return s ? *s : std::string();
  };
  // Filled apart from out, which stays untouched when the record is refused.
  plugInfo p;
  p.id = text("id");
  p.name = text("name");
  p.vendor = text("vendor");
  p.version = text("version");
  p.kind = text("kind");
  // Both the scan child's answers and the stored cache pass through here, so no record from either
  // gets by without an id and a known kind.
  if (p.id.empty() || (p.kind != "instrument" && p.kind != "effect")) return false;
  p.format = format;
  p.path = path;
  // Builds the form plugParse takes apart: format vst3, kind effect and id abc give "vst3.e:abc".
  p.code = format + "." + (p.kind == "instrument" ? "i" : "e") + ":" + p.id;
  out = std::move(p);
  return true;
}

std::pair<std::vector<plugInfo>, std::string> plugReadAnswer(const std::string& out, bool exitedOK,
                                                             const std::string& format, const std::string& path) {
  static const std::string sentinel = "\nDADIRARIZEZU";
  // The plug-in may print to the same output, so the last marker counts, and only the rest of its
  // line is read as the answer.
  size_t at = out.rfind(sentinel);
  // How the child ended matters only when there is no marker. A full answer is used even if the
  // child failed afterwards.
  if (at == std::string::npos) return {{}, exitedOK ? "the scan gave no answer" : "crashed while scanning"};
  size_t from = at + sentinel.size();
  size_t end = out.find('\n', from);
  std::string line = out.substr(from, end == std::string::npos ? std::string::npos : end - from);
  auto [v, ok] = base::parseJSON(line);
  if (!ok) return {{}, "the scan gave no answer"};
  base::Obj* o = v.obj();
  // Valid JSON that is not an object gives an empty list without a failure, so the file is not
  // shown as skipped.
  if (!o) return {{}, ""};
  if (auto [err, has] = o->Str("err"); has && !err.empty()) return {{}, lower(err)};
  std::vector<plugInfo> list;
  if (auto [l, has] = o->Arr("list"); has && l)
    for (auto& e : *l)
      if (base::Obj* eo = e.obj()) {
        plugInfo p;
        if (plugInfoFrom(*eo, format, path, p)) list.push_back(std::move(p));
      }
  return {list, ""};
}

std::pair<std::vector<plugInfo>, std::string> plugScanFile(const std::string& format, const std::string& path) {
  // A refusal comes back as the file's failure text, before any process or pipe is made.
  if (std::string no = plugSpawnRefusal(); !no.empty()) return {{}, no};
  std::string exe = selfExe();
  int pipefd[2];
  // Close-on-exec keeps the pipe out of other programs started meanwhile. A write end left open
  // there would hold back the end of output awaited below. The child's dup2 onto descriptor 1
  // makes a copy without that flag.
  if (exe.empty() || ::pipe2(pipefd, O_CLOEXEC) != 0) return {{}, "could not start the scan"};
  std::string env = "QUORVANE_PLUGSCAN=" + format + "\n" + path;
  std::vector<std::string> envs;
  // Drops both variables, each 18 characters with its equals sign, so the child sees exactly one
  // scan request and no host request.
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, "QUORVANE_PLUGSCAN=", 18) != 0 && std::strncmp(*e, "QUORVANE_PLUGHOST=", 18) != 0)
      envs.push_back(*e);
  envs.push_back(env);
  std::vector<char*> envp;
  // These point into the strings of envs, which must not change from here on. All of it is built
  // before the fork, because a child forked from a program with several threads should not
  // allocate memory.
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {exe.data(), nullptr};
  // Taken before the fork so that the child can tell whether its parent has already gone.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return {{}, "could not start the scan"};
  }
  if (pid == 0) {
    // The child ends with the program (a plug-in stuck in its scan would stay on under init). The
    // signal follows this thread, which waits for the child; a program gone before it was asked
    // for shows in the parent id.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    ::dup2(pipefd[1], 1);
    // Error output is thrown away; only standard output goes into the pipe.
    int nul = ::open("/dev/null", O_WRONLY);
    if (nul >= 0) ::dup2(nul, 2);
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  std::string out;
  auto start = std::chrono::steady_clock::now();
  bool timedOut = false;
  char buf[4096];
  // scanTimeoutMs is negative except on the scan thread, which therefore never reads scn here.
  const double limit = scanTimeoutMs >= 0 ? scanTimeoutMs : scn.timeoutMs;
  bool cut = false;
  for (;;) {
    // Measured from the start and not from the last read, so a child that prints slowly cannot
    // stretch its time.
    double left = limit - std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    if (cutOff()) {
      cut = true;
      break;
    }
    struct pollfd p{pipefd[0], POLLIN, 0};
    // Short steps on the scan thread, so the exit's cut is seen soon.
    int r = ::poll(&p, 1, int(std::min(left, cutMark ? 20.0 : 1000.0)) + 1);
    if (r < 0 && errno == EINTR) continue;
    // Nothing arrived in this step; the loop goes back to check the time and the cut mark.
    if (r <= 0) continue;
    // Reading goes on past the size limit below, with the bytes dropped, because a full pipe would
    // block the child.
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means that no process holds the write end any more.
    if (n <= 0) break;
    // A child that floods its output cannot make the scan grow without bound.
    if (out.size() < (8u << 20)) out.append(buf, size_t(n));
  }
  ::close(pipefd[0]);
  int status = 0;
  if (timedOut || cut) {
    ::kill(pid, SIGKILL);
    // The killed child must still be waited for, or it would stay behind as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {{}, cut ? "the scan was cut off" : "the scan timed out"};
  }
  // The output closed: the child ends soon; it still gets the rest of its time.
  for (;;) {
    // Asks without blocking, every 5 ms, since a child can close its output and still hang.
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    double left = limit - std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (left <= 0 || cutOff()) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return {{}, "the scan timed out"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal, or with a code other than 0, counts as failed; plugReadAnswer uses
  // this when no answer came.
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return plugReadAnswer(out, ok, format, path);
}

// ---- the cache ----

void plugCacheRead(const std::string& text) {
  // Cleared before parsing, so unreadable text leaves an empty cache and not the previous one.
  scn.cache.clear();
  scn.au.clear();
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return;
  auto str = [](const base::Obj& x, const char* k) {
    const base::Value* v = x.find(k);
    const std::string* s = v ? v->str() : nullptr;
    return s ? *s : std::string();
  };
  if (auto [files, has] = o->Arr("files"); has && files)
    for (auto& fv : *files) {
      base::Obj* fo = fv.obj();
      if (!fo) continue;
      plugFile f;
      f.path = str(*fo, "path");
      if (f.path.empty()) continue;
      f.format = str(*fo, "format");
      std::string mt = str(*fo, "mt");
      char* end = nullptr;
      errno = 0;
      long long n = mt.empty() ? 0 : std::strtoll(mt.c_str(), &end, 10);
      // Only a whole number in range is taken. "12x" leaves end at the x and gives 0, which makes
      // the next scan open the file unless its real time is 0 too.
      f.mt = (!mt.empty() && end && *end == 0 && errno == 0) ? int64_t(n) : 0;
      f.fail = str(*fo, "fail");
      if (auto [l, hl] = fo->Arr("list"); hl && l)
        for (auto& e : *l)
          if (base::Obj* eo = e.obj()) {
            plugInfo p;
            if (plugInfoFrom(*eo, f.format, f.path, p)) f.list.push_back(std::move(p));
          }
      scn.cache[f.path] = std::move(f);
    }
  if (auto [au, has] = o->Arr("au"); has && au)
    for (auto& e : *au)
      if (base::Obj* eo = e.obj()) {
        plugInfo p;
        // These records belong to no file, so they are kept apart with an empty path and get codes
        // such as "au.i:abc".
        if (plugInfoFrom(*eo, "au", "", p)) scn.au.push_back(std::move(p));
      }
}

void plugCacheLoad() {
  auto [text, ok] = base::storeGet("plugins");
  if (ok)
    plugCacheRead(text);
  else
    plugCacheRead("");
}

void plugCacheSave() {
  auto o = base::newObj();
  o->Set("v", base::Value(1.0));
  auto files = base::newList();
  for (auto& [path, f] : scn.cache) {
    auto fo = base::newObj();
    fo->Set("path", base::Value(f.path));
    fo->Set("format", base::Value(f.format));
    // Written as text because a double is exact only up to 2^53, about 9 * 10^15, while present
    // times in nanoseconds are near 10^18.
    fo->Set("mt", base::Value(std::to_string(f.mt)));
    fo->Set("fail", base::Value(f.fail));
    auto l = base::newList();
    for (auto& p : f.list) l->push_back(infoJSON(p));
    fo->Set("list", base::Value(l));
    files->push_back(base::Value(fo));
  }
  o->Set("files", base::Value(files));
  auto au = base::newList();
  for (auto& p : scn.au) au->push_back(infoJSON(p));
  o->Set("au", base::Value(au));
  base::storeSet("plugins", base::toJSON(base::Value(o)));
}

void plugMarkCrash(const std::string& code) {
  for (auto& [path, f] : scn.cache)
    for (auto& p : f.list)
      if (p.code == code) {
        // The failure belongs to the file, so every plug-in in it is skipped. Its time stays as it
        // was, and later scans keep the mark until a retry or a full rescan.
        f.fail = "crashed while loading";
        plugCacheSave();
        std::string label = plugLabel(p);
        // The label is copied, as the cache may be replaced before the delay of 2.5 seconds is
        // over.
        ui::setTimeout([label] { base::notice(label + " crashed last time. it is skipped until you retry it in settings"); },
                       2500);
        return;
      }
}

void plugInit() {
  plugFormats();
  // Exchange folders of an earlier run that was killed.
  phSweep();
  plugCacheLoad();
  if (auto [text, ok] = base::storeGet("plugload"); ok) {
    // Deleted before it is used, so one marker is handled at one start only.
    base::storeDel("plugload");
    auto [v, pok] = base::parseJSON(text);
    if (pok)
      if (auto s = v.str()) plugMarkCrash(*s);
  }
  // Must follow the crash mark, or the plug-in that crashed would be registered as available.
  rebuild();
  // A second call would otherwise leave two timers running.
  if (scn.watchTimer) ui::clearInterval(scn.watchTimer);
  scn.watchTimer = ui::setIntervalQuiet(plugWatch, 2000);
}

void plugWatch() {
  if (!base::settings) return;
  auto l = base::newList();
  for (auto& d : plugUserDirs(*base::settings)) l->push_back(base::Value(d));
  std::string text = base::toJSON(base::Value(l));
  // During a scan lastDirs is left alone, so a change made meanwhile is still seen as one at the
  // first tick afterwards.
  if (text == scn.lastDirs || scn.scanning) return;
  scn.lastDirs = text;
  plugRescan();
}

void plugRescan() {
  // A child that ran its main's program would scan again, and its scan children too.
  if (plugIsChild()) return;
  if (scn.scanning) {
    // Any number of requests during a scan lead to one further scan, which scanDone starts.
    scn.pending = true;
    return;
  }
  scn.scanning = true;
  scn.status = "scanning";
  screens::modalStale = true;
  std::vector<std::string> user = base::settings ? plugUserDirs(*base::settings) : std::vector<std::string>{};
  std::vector<std::string> formats;
  for (auto& [f, fn] : scn.scanners) formats.push_back(f);
  // The last scan posted its result before it ended: its thread is done or about to be.
  if (run.t.joinable()) run.t.join();
  // A new mark for each run, so an earlier cut cannot stop this one.
  run.cut = std::make_shared<std::atomic<bool>>(false);
  // The thread gets its own copies of the cache and the folders, so the main thread may change scn
  // while it runs.
  run.t = std::thread(scanJob, run.cut, scanGen, std::move(user), scn.cache, scn.stdDirs, std::move(formats),
                      scn.timeoutMs);
}

void plugScanQuit() {
  // The order counts: the cut comes first so that the join is short, and scanGen moves on after
  // it, which turns away whatever the thread had already posted.
  if (run.cut) run.cut->store(true);
  if (run.t.joinable()) run.t.join();
  run.cut.reset();
  scanGen++;
  scn.scanning = scn.pending = false;
  scn.status.clear();
  scn.forced.clear();
}

void plugRescanAll() {
  for (auto& [p, f] : scn.cache) {
    // No unreadable file matches -1, as mtimeOf gives 0 for those, so each file still found is
    // opened again. With a scan running, the path is also noted for scanDone.
    f.mt = -1;
    if (scn.scanning) scn.forced.insert(p);
  }
  plugRescan();
}

void plugRetry(const std::string& path) {
  auto it = scn.cache.find(path);
  if (it != scn.cache.end()) {
    it->second.mt = -1;
    // Clearing the failure takes the file off the skipped list at once, before the new scan has an
    // answer.
    it->second.fail.clear();
    if (scn.scanning) scn.forced.insert(path);
  }
  plugRescan();
}

void scanDone(std::map<std::string, plugFile> fresh) {
  // Files forced while this scan ran ("scan now", "retry") stay forced for the queued scan: this
  // scan's result would otherwise write their old times back over the marks.
  for (auto& path : scn.forced) {
    auto it = fresh.find(path);
    if (it != fresh.end()) {
      it->second.mt = -1;
      it->second.fail.clear();
    }
  }
  scn.forced.clear();
  // Follows the loop above, so the forced marks reach both the cache and the store and would
  // survive a restart.
  scn.cache = std::move(fresh);
  plugCacheSave();
  // The key and the count are taken before rebuild replaces the list, to compare with afterwards.
  std::string key = plugPickKey();
  int before = realCount();
  rebuild();
  int now = realCount();
  // Going from 3 to 5 plug-ins gives "2 new plugins found". Starting from none stays silent, so a
  // first scan does not announce everything.
  if (before > 0 && now > before)
    base::notice(now - before == 1 ? "1 new plugin found" : std::to_string(now - before) + " new plugins found");
  if (plugPickKey() != key) plugPickRefresh();
  // Comes after rebuild, because a placeholder is swapped only once plugFind gives a record for
  // its code that is not missing.
  plugRevive();
  // Must be false before the plugRescan below, which would otherwise only set pending again and
  // start nothing.
  scn.scanning = false;
  scn.status.clear();
  screens::modalStale = true;
  base::repaint();
  if (scn.pending) {
    scn.pending = false;
    plugRescan();
  }
}

std::vector<plugFile> plugFailList() {
  // Returns copies, so a caller can go on using them after a scan replaces the cache.
  std::vector<plugFile> r;
  for (auto& [p, f] : scn.cache)
    if (!f.fail.empty()) r.push_back(f);
  std::sort(r.begin(), r.end(), [](const plugFile& a, const plugFile& b) { return a.path < b.path; });
  return r;
}

std::string scanStatus() { return scn.status; }

}  // namespace plugins
