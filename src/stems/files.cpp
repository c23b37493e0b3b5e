// Where the stem model and the runtime library are looked for.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/store.h"
#include "stems/stems.h"

namespace stems {

namespace {

// The folder of the running executable, symbolic links resolved; "" when unknown.
std::string exeDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, size_t(n));
  const size_t cut = p.rfind('/');
  return cut == std::string::npos ? "" : p.substr(0, cut == 0 ? 1 : cut);
}

// "a/./b/../c" → "a/c"; the path as it would be opened, for notices and logs.
std::string clean(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  const bool abs = !p.empty() && p[0] == '/';
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string s = p.substr(i, j - i);
    if (s == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back(s);
    } else if (!s.empty() && s != ".") {
      parts.push_back(s);
    }
    i = j + 1;
  }
  std::string out = abs ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

}  // namespace

std::string stemUserDir() { return base::dataDir() + "/stems"; }

std::vector<std::string> stemDirsFor(const std::string& user, const std::string& exe) {
  std::vector<std::string> d{user};
  if (!exe.empty()) {
    d.push_back(exe + "/stems");
    d.push_back(exe + "/../Resources/stems");
    d.push_back(exe + "/../lib/quorvane/stems");
  }
  return d;
}

std::vector<std::string> stemDirs() { return stemDirsFor(stemUserDir(), exeDir()); }

bool isFile(const std::string& path) {
  // Only a regular file: opening a pipe or a device named like the model waits for a writer that
  // never comes.
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= stemFileMax;
}

stemPaths stemFilesIn(const std::vector<std::string>& dirs) {
  stemPaths p;
  for (auto& f : dirs) {
    if (p.model.empty() && isFile(f + "/htdemucs.onnx")) p.model = clean(f + "/htdemucs.onnx");
    if (p.rt.empty())
      for (const char* n : {"/libonnxruntime.so", "/libonnxruntime.so.1", "/linux-x64/libonnxruntime.so",
                            "/linux-x64/libonnxruntime.so.1"})
        if (isFile(f + n)) {
          p.rt = clean(f + n);
          break;
        }
  }
  return p;
}

stemPaths stemFiles() { return stemFilesIn(stemDirs()); }

}  // namespace stems
