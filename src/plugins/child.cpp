// The child roles of the process: the scan child that inspects one plug-in file, and the host child
// (which the sandbox brings).
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/json.h"
#include "plugins/plugins.h"

namespace plugins {

bool plugScanChild() {
  const char* v = std::getenv("QUORVANE_PLUGSCAN");
  if (!v || !*v) return false;
  std::string s = v;
  size_t nl = s.find('\n');
  std::string format = nl == std::string::npos ? s : s.substr(0, nl);
  std::string path = nl == std::string::npos ? "" : s.substr(nl + 1);
  std::vector<plugInfo> list;
  std::string err;
  auto it = scn.scanners.find(format);
  if (it != scn.scanners.end() && it->second) {
    try {
      auto r = it->second(path);
      list = std::move(r.first);
      err = std::move(r.second);
    } catch (...) {
      err = "unexpected EOF";
      list.clear();
    }
  }
  for (char& c : err) c = char(std::tolower((unsigned char)c));
  auto o = base::newObj();
  o->Set("err", base::Value(err));
  auto l = base::newList();
  if (err.empty())
    for (auto& p : list) {
      auto e = base::newObj();
      e->Set("id", base::Value(p.id));
      e->Set("name", base::Value(p.name));
      e->Set("vendor", base::Value(p.vendor));
      e->Set("version", base::Value(p.version));
      e->Set("kind", base::Value(p.kind));
      l->push_back(base::Value(e));
    }
  o->Set("list", base::Value(l));
  std::string out = "\nDADIRARIZEZU" + base::toJSON(base::Value(o)) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  ::fsync(1);
  std::_Exit(0);
}

bool plugHostChild() {
  const char* v = std::getenv("QUORVANE_PLUGHOST");
  if (!v) return false;
  std::fprintf(stderr, "plug-in hosting is not available\n");
  return true;
}

}  // namespace plugins
