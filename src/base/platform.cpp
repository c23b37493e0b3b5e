// Platform services on a Linux desktop: the clipboard through the platform layer, dialogs through
// zenity or kdialog, opening through xdg-open, the Downloads folder through xdg-user-dir.
#include "base/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/jobs.h"
#include "base/toast.h"
#include "plat/plat.h"

extern char** environ;

namespace base {

namespace {

std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  return a;
}

// Starts the program with standard input from /dev/null. `out` receives the write end of a pipe
// for standard output, or -1 to discard it; `quiet` discards standard error (dialog programs
// chatter there), else it is shared with this process. Returns the child's id or -1.
pid_t start(const std::string& path, const std::vector<std::string>& argv, int out, bool quiet = true) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&fa, out, 1);
  else if (quiet)
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto a = cArgs(argv);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Starts a program that outlives the call: a thread of its own waits for it so no zombie stays.
void startDetached(const std::string& path, const std::vector<std::string>& argv, bool quiet) {
  pid_t pid = start(path, argv, -1, quiet);
  if (pid <= 0) return;
  std::thread([pid] {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (a < b && ws(s[a])) a++;
  while (b > a && ws(s[b - 1])) b--;
  return s.substr(a, b - a);
}

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  return ".";
}

std::string baseName(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

bool readFile(const std::string& path, std::string& out, uint64_t cap = UINT64_MAX) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || uint64_t(st.st_size) > cap) {
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    // A file that grows while it is read (a pipe, a device) is held to the cap as well.
    if (out.size() + size_t(r) > cap) {
      ::close(fd);
      out.clear();
      return false;
    }
    out.append(buf, size_t(r));
  }
  ::close(fd);
  return true;
}

// zenity's start folder: a file name ending in a slash opens that folder with nothing picked.
std::string startIn() {
  std::string h = homeDir();
  if (h.empty() || h.back() != '/') h += '/';
  return "--filename=" + h;
}

const char* videoPatterns =
    "*.mp4 *.m4v *.mov *.mkv *.avi *.wmv *.webm *.mpg *.mpeg *.mts *.m2ts *.ts *.3gp *.ogv *.flv *.mxf *.dv";

enum class dlg { open, multi, save };

// The dialog command for the first dialog program found, or an empty vector (with a notice) when
// there is none.
std::vector<std::string> dialogArgs(dlg kind, const std::string& video, const std::string& name) {
  bool isVideo = video == "video";
  bool isProject = video == "project";
  if (std::string z = findProgram("zenity"); !z.empty()) {
    // zenity starts in the working folder unless told: the home folder, as kdialog does. A name
    // with a slash in it would move the start elsewhere, so it keeps only its last part.
    std::vector<std::string> a = {z, "--file-selection"};
    if (kind != dlg::save) a.push_back(startIn());
    if (kind == dlg::multi) {
      a.push_back("--multiple");
      a.push_back("--separator=\n");
    }
    if (kind == dlg::save) {
      a.push_back("--save");
      a.push_back("--confirm-overwrite");
      a.push_back("--filename=" + homeDir() + "/" + baseName(name));
      a.push_back("--file-filter=project | *.quorvane");
    }
    if (kind == dlg::open && isVideo) {
      a.push_back(std::string("--file-filter=video | ") + videoPatterns);
      a.push_back("--file-filter=all files | *");
    }
    if (kind == dlg::open && isProject) {
      a.push_back("--file-filter=project | *.quorvane");
      a.push_back("--file-filter=all files | *");
    }
    return a;
  }
  if (std::string k = findProgram("kdialog"); !k.empty()) {
    std::string home = homeDir();
    if (kind == dlg::save) return {k, "--getsavefilename", home + "/" + baseName(name), "*.quorvane|project"};
    if (kind == dlg::multi) return {k, "--getopenfilename", home, "--multiple", "--separate-output"};
    if (isVideo) return {k, "--getopenfilename", home, std::string(videoPatterns) + "|video\n*|all files"};
    if (isProject) return {k, "--getopenfilename", home, "*.quorvane|project\n*|all files"};
    return {k, "--getopenfilename", home};
  }
  postMain([] { notice("no file dialog: install zenity or kdialog"); });
  return {};
}

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    // An empty PATH element means the current folder.
    std::string full = j > i ? path.substr(i, j - i) : std::string(1, '.');
    full += '/';
    full += name;
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    i = j + 1;
  }
  return "";
}

std::string folderAnswer(const std::string& out) {
  size_t a = out.find_first_not_of(" \t\r\n\f\v"), b = out.find_last_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  std::string s = out.substr(a, b - a + 1);
  if (s.size() < 2) return s;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::pair<bool, std::string> runOutput(const std::vector<std::string>& argv) {
  if (argv.empty()) return {false, ""};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {false, ""};
  pid_t pid = start(argv[0], argv, fds[1]);
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    return {false, ""};
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, size_t(r));
  }
  ::close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  return {ok, out};
}

void clipboardWrite(const std::string& text) { plat::setClipboardText(text); }

std::pair<std::string, bool> clipboardRead() {
  std::string s;
  if (!plat::clipboardText(s)) return {"", false};
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
  return {s, true};
}

std::string pickPath(const std::string& kind) {
  auto a = dialogArgs(dlg::open, kind, "");
  if (a.empty()) return "";
  auto [ok, out] = runOutput(a);
  return ok ? trim(out) : "";
}

std::string pickFolder() {
  std::vector<std::string> a;
  if (std::string z = findProgram("zenity"); !z.empty())
    a = {z, "--file-selection", "--directory", startIn()};
  else if (std::string k = findProgram("kdialog"); !k.empty())
    a = {k, "--getexistingdirectory", homeDir()};
  if (a.empty()) return "";
  auto [ok, out] = runOutput(a);
  if (!ok) return "";
  return folderAnswer(out);
}

std::string pickSavePath(const std::string& suggested) {
  auto a = dialogArgs(dlg::save, "", suggested);
  if (a.empty()) return "";
  auto [ok, out] = runOutput(a);
  if (!ok) return "";
  std::string p = trim(out);
  // The dialogs keep the name as typed; a project name without an extension gets the project's.
  if (!p.empty() && baseName(p).find('.') == std::string::npos) p += ".quorvane";
  return p;
}

std::vector<std::string> pickPaths() {
  std::vector<std::string> r;
  auto a = dialogArgs(dlg::multi, "", "");
  if (a.empty()) return r;
  auto [ok, out] = runOutput(a);
  if (!ok) return r;
  std::string s;
  for (char c : out)
    if (c != '\r') s += c;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('\n', i);
    if (j == std::string::npos) j = s.size();
    std::string piece = trim(s.substr(i, j - i));
    if (!piece.empty()) r.push_back(piece);
    i = j + 1;
  }
  return r;
}

std::string noticeName(const std::string& name) {
  size_t i = 0;
  int n = 0;
  while (i < name.size() && n < 40) {
    unsigned char c = (unsigned char)name[i++];
    if (c >= 0xC0)
      while (i < name.size() && ((unsigned char)name[i] & 0xC0) == 0x80) i++;
    n++;
  }
  return i < name.size() ? name.substr(0, i) + "..." : name;
}

void openFileDialog(const std::string& kind, std::function<void(std::string, std::string)> fn, uint64_t cap) {
  std::thread([kind, fn = std::move(fn), cap]() mutable {
    std::string path = pickPath(kind);
    if (path.empty()) return;
    std::string name = baseName(path), data;
    if (!readFile(path, data, cap)) {
      postMain([name] { notice("could not read " + noticeName(name)); });
      return;
    }
    postMain([fn = std::move(fn), name, data = std::move(data)]() mutable { fn(name, std::move(data)); });
  }).detach();
}

void openFilesDialog(std::function<void(std::vector<pickedFile>)> fn) {
  std::thread([fn = std::move(fn)]() mutable {
    std::vector<pickedFile> files;
    for (auto& p : pickPaths()) {
      pickedFile f{p, baseName(p), ""};
      if (readFile(p, f.data)) files.push_back(std::move(f));
    }
    if (files.empty()) return;
    postMain([fn = std::move(fn), files = std::move(files)]() mutable { fn(std::move(files)); });
  }).detach();
}

std::string downloadsDir() {
  std::string home = homeDir();
  if (std::string x = findProgram("xdg-user-dir"); !x.empty()) {
    auto [ok, out] = runOutput({x, "DOWNLOAD"});
    std::string d = trim(out);
    // Without a setting of its own the tool answers with the home folder itself.
    if (ok && !d.empty() && d[0] == '/' && d != home && d != home + "/") return d;
  }
  return home + "/Downloads";
}

std::string downloadFile(const std::string& name, const std::string& bytes) {
  // Only the base name: a name is never a way out of the Downloads folder.
  std::string base = baseName(name);
  if (base.empty() || base == "." || base == "..") return "";
  std::string dir = downloadsDir();
  for (size_t i = 1; i <= dir.size(); i++)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
  std::string ext, stem = base;
  if (size_t dot = base.rfind('.'); dot != std::string::npos && base.find('\\', dot) == std::string::npos) {
    ext = base.substr(dot);
    stem = base.substr(0, dot);
  }
  // Creating exclusively settles "is the name free" and "take it" in one step.
  std::string cand = dir + "/" + base;
  int fd = -1;
  for (int n = 1; n < 100000; n++) {
    fd = ::open(cand.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) break;
    cand = dir + "/" + stem + " (" + std::to_string(n) + ")" + ext;
  }
  if (fd < 0) return "";
  bool ok = fchmod(fd, 0644) == 0;
  size_t off = 0;
  while (ok && off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else off += size_t(w);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(cand.c_str());
    return "";
  }
  return cand;
}

void openPath(const std::string& target) {
  std::string x = findProgram("xdg-open");
  if (x.empty() || target.empty()) return;
  // A path that starts with "-" would read as an option.
  std::string t = target[0] == '-' ? "./" + target : target;
  startDetached(x, {x, t}, true);
}

void spawnSelf(const std::vector<std::string>& args) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return;
  std::string exe(buf, size_t(n));
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  startDetached(exe, argv, false);  // its failure reports belong on our standard error
}

}  // namespace base
