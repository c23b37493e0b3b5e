// The per-user file association: the MIME type, the desktop entry, the icon and the default.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/safewrite.h"
#include "icon/icon.h"
#include "song/project.h"

// Registers the running executable as the user's default opener for `*.quorvane` files. initAssoc
// finds the executable and the two base directories and passes them to assocFor, which builds each
// text in memory and hands it to putFile. Files that already match are left alone, so a repeated
// start normally writes nothing. The results of putFile also decide which desktop databases are
// refreshed, so the files have to be written first.
extern char** environ;

namespace song {

namespace {

const char* mimeType = "application/x-quorvane";
// Serves both as the file name under applications/ and as the value in mimeapps.list; the default
// only resolves while the two agree.
const char* entryName = "vexmora-quorvane.desktop";

// Creates each parent in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty
// prefix before the leading slash. Results are ignored, since existing directories fail here too.
void makeDirs(const std::string& d) {
  for (size_t i = 1; i <= d.size(); i++)
    if (i == d.size() || d[i] == '/') ::mkdir(d.substr(0, i).c_str(), 0755);
}

// The flag tells a file that cannot be opened from an empty one, so putFile still creates a
// missing file whose wanted text is empty.
std::pair<std::string, bool> readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {"", false};
  std::ostringstream s;
  s << f.rdbuf();
  return {s.str(), true};
}

// Writes the file only when its content differs; returns whether it wrote.
bool putFile(const std::string& path, const std::string& text) {
  auto [old, ok] = readText(path);
  if (ok && old == text) return false;
  makeDirs(path.substr(0, path.rfind('/')));
  // A failed write also gives false, so the caller does not refresh a database for it.
  return base::writeFileSafe(path, text).empty();
}

// The executable as one quoted argument of a desktop entry's Exec key: inside double quotes
// `"`, `` ` ``, `$` and `\` take a backslash, then the value's own escaping doubles every
// backslash, and "%" is written "%%".
std::string execQuoted(const std::string& exe) {
  std::string q = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  // The second pass must follow the first, as it also doubles the backslashes just added: /a$b%
  // becomes "/a\$b%" and then "/a\\$b%%".
  std::string out;
  for (char c : q) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

std::string mimeXml() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         mimeType +
         "\">\n"
         "    <comment>quorvane project</comment>\n"
         "    <sub-class-of type=\"application/zip\"/>\n"
         "    <glob pattern=\"*.quorvane\" case-sensitive=\"true\"/>\n"
         "    <icon name=\"vexmora-quorvane\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

// The %f stays outside execQuoted, which would turn it into a literal %%f instead of the
// placeholder for the opened file.
std::string desktopEntry(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=quorvane\n"
         "Comment=music workstation\n"
         "Exec=" +
         execQuoted(exe) +
         " %f\n"
         "Icon=vexmora-quorvane\n"
         "MimeType=" +
         mimeType +
         ";\n"
         "Categories=AudioVideo;Audio;\n"
         "Terminal=false\n";
}

// mimeapps.list with our default in [Default Applications]; every other line stays as it was.
std::string withDefault(const std::string& old) {
  std::string want = std::string(mimeType) + "=" + entryName;
  std::vector<std::string> lines;
  std::istringstream in(old);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  bool inSec = false, found = false, placed = false;
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& x = lines[i];
    if (!x.empty() && x[0] == '[') {
      // The section ends at this header without our line, so it goes in just before the header.
      if (inSec && !placed) {
        out.push_back(want);
        placed = true;
      }
      inSec = x == "[Default Applications]";
      found = found || inSec;
      out.push_back(x);
      continue;
    }
    // The first entry for our type is replaced in place and later ones in the section are dropped,
    // so running this on its own output changes nothing.
    if (inSec && x.rfind(std::string(mimeType) + "=", 0) == 0) {
      if (!placed) out.push_back(want);
      placed = true;
      continue;
    }
    out.push_back(x);
  }
  // The section was the last one in the file, so no following header triggered the insertion.
  if (inSec && !placed) {
    out.push_back(want);
    placed = true;
  }
  if (!found) {
    if (!out.empty() && !out.back().empty()) out.push_back("");
    out.push_back("[Default Applications]");
    out.push_back(want);
  }
  std::string text;
  for (auto& x : out) text += x + "\n";
  return text;
}

}  // namespace

// Runs a command found through PATH, silences its output and blocks until it ends. A failed start
// and the exit status are both ignored.
void runWait(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  // These pointers borrow from argv's strings, which outlive the call; the list must end with a
  // null.
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ) == 0) {
    int st;
    // A signal can interrupt the wait, so it is retried; otherwise the child would stay
    // uncollected.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}

namespace {

// A relative or empty variable is ignored. With HOME=/home/u and "/.config" the fallback is
// /home/u/.config.
std::string homeOr(const char* var, const char* under) {
  if (const char* x = std::getenv(var); x && *x == '/') return x;
  const char* h = std::getenv("HOME");
  return std::string(h && *h ? h : "/tmp") + under;
}

}  // namespace


bool assocFor(const std::string& exe, const std::string& dataHome, const std::string& configHome) {
  // A path that would break the desktop entry's lines registers nothing.
  if (exe.empty() || exe[0] != '/' || exe.find_first_of("\n\r") != std::string::npos ||
      exe.find('\0') != std::string::npos)
    return false;
  bool mime = putFile(dataHome + "/mime/packages/vexmora-quorvane.xml", mimeXml());
  bool app = putFile(dataHome + "/applications/" + entryName, desktopEntry(exe));
  bool icon = putFile(dataHome + "/icons/hicolor/scalable/apps/vexmora-quorvane.svg", std::string(icon::logo));
  std::string list = configHome + "/mimeapps.list";
  auto [old, ok] = readText(list);
  bool def = putFile(list, withDefault(ok ? old : ""));
  // Each tool scans its directory, so it runs after the new file is in place and only if that file
  // changed.
  if (mime) sng.assocRun({"update-mime-database", dataHome + "/mime"});
  if (app) sng.assocRun({"update-desktop-database", dataHome + "/applications"});
  return mime || app || icon || def;
}

void initAssoc() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return;
  assocFor(std::string(buf, size_t(n)), homeOr("XDG_DATA_HOME", "/.local/share"), homeOr("XDG_CONFIG_HOME", "/.config"));
}

}  // namespace song
