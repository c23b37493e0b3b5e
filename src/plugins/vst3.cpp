// VST 3 modules: finding a bundle's library, loading it once per process and listing the audio
// classes its factory offers (the scan child's work).
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "plugins/formats.h"
#include "plugins/plugins.h"
#include "plugins/vst3_abi.h"
#include "plugins/vst3_host.h"

namespace plugins {

namespace {

using namespace vst3;

// Stops at the first NUL or at cap, whichever comes first, so a fixed field that a plug-in filled
// to its last byte is not read past its end.
std::string ftext(const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); }

bool isDirPath(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Guards mods(). vstLoad holds it for the whole load, so two threads that ask for one path cannot
// both run its entry function.
std::mutex modMu;
// A std::map keeps its nodes in place, so the pointers vstLoad hands out stay good while more
// modules are added.
std::map<std::string, vstMod>& mods() {
  static auto* m = new std::map<std::string, vstMod>();
  return *m;
}

}  // namespace

// "/a/Foo.vst3/" gives "Foo": trailing slashes go first, or the last path part would be empty.
std::string vst3Base(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t sl = name.rfind('/');
  if (sl != std::string::npos) name = name.substr(sl + 1);
  size_t dot = name.rfind('.');
  // Only the last suffix goes ("My.Synth.vst3" gives "My.Synth"), and a leading dot is kept so the
  // name never becomes empty.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

std::string vst3Binary(const std::string& path) {
  if (!isDirPath(path)) return path;
  // "/p/Foo.vst3" gives "/p/Foo.vst3/Contents/x86_64-linux/Foo.so".
  return path + "/Contents/x86_64-linux/" + vst3Base(path) + ".so";
}

std::string vstKind(const std::string& sub) {
  size_t a = 0;
  // With <=, an empty string or a trailing '|' yields one last empty piece; then a becomes size +
  // 1 and the loop ends.
  while (a <= sub.size()) {
    size_t b = sub.find('|', a);
    if (b == std::string::npos) b = sub.size();
    // The whole piece must match: "Fx|Instrument" is an instrument, "Instruments" is not.
    if (sub.compare(a, b - a, "Instrument") == 0 && b - a == 10) return "instrument";
    a = b + 1;
  }
  return "effect";
}

// The pointer is null exactly when the load failed, and the string then says why. Failures are not
// stored, so a later call tries the path again.
std::pair<const vstMod*, std::string> vstLoad(const std::string& path) {
  std::lock_guard<std::mutex> g(modMu);
  auto& m = mods();
  if (auto it = m.find(path); it != m.end()) return {&it->second, ""};
  std::string file = vst3Binary(path);
  if (std::string e = plugForeign(path, file); !e.empty()) return {nullptr, e};
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail here and not in a later call; RTLD_LOCAL keeps
  // apart modules that export the same entry names.
  void* lib = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    return {nullptr, e ? std::string(e) : "the plugin file did not load"};
  }
  using entryFn = bool (*)(void*);
  using factoryFn = void* (*)();
  // A library without ModuleEntry is accepted; where there is one, it must succeed before the
  // factory is asked for.
  if (auto enter = reinterpret_cast<entryFn>(::dlsym(lib, "ModuleEntry")))
    if (!enter(lib)) return {nullptr, "the plugin did not start"};
  auto get = reinterpret_cast<factoryFn>(::dlsym(lib, "GetPluginFactory"));
  if (!get) return {nullptr, "not a vst3 plugin"};
  void* f = get();
  if (!f || !vt<factoryVt>(f)) return {nullptr, "no plugin factory"};
  vstSetupCbs();
  vstMod mod;
  mod.lib = lib;
  mod.factory = f;
  mod.factory2 = vqi(f, iidPluginFactory2);
  // This interface serves a single call and is let go at once; factory2 stays in the record
  // because vst3Scan reads classes through it.
  if (void* f3 = vqi(f, iidPluginFactory3)) {
    if (auto* t = vt<factory3Vt>(f3); t && t->setHostContext) t->setHostContext(f3, vstHostApplication());
    vrel(f3);
  }
  return {&(m[path] = mod), ""};
}

// Sixteen bytes become 32 digits, high half first: 0x0A gives "0A".
std::string vstHex(const uint8_t* id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 16; i++) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  return s;
}

// A module that loads but offers no audio class gives an empty list with an empty error.
std::pair<std::vector<plugInfo>, std::string> vst3Scan(const std::string& path) {
  auto [mod, err] = vstLoad(path);
  if (!mod) return {{}, err};
  const factoryVt* f = vt<factoryVt>(mod->factory);
  std::string vendor;
  factoryInfo fi{};
  if (f->getFactoryInfo && f->getFactoryInfo(mod->factory, &fi) == kResultOk) vendor = ftext(fi.vendor, sizeof fi.vendor);
  int32_t n = f->countClasses ? f->countClasses(mod->factory) : 0;
  // The count comes from the plug-in: a negative one lists nothing, and a huge one stops at 256.
  n = std::clamp<int32_t>(n, 0, 256);
  const factory2Vt* f2 = vt<factory2Vt>(mod->factory2);
  std::vector<plugInfo> out;
  for (int32_t i = 0; i < n; i++) {
    plugInfo p;
    p.format = "vst3";
    p.path = path;
    if (f2 && f2->getClassInfo2) {
      classInfo2 c{};
      // One unreadable record skips that class only; the others are still listed.
      if (f2->getClassInfo2(mod->factory2, i, &c) != kResultOk) continue;
      if (ftext(c.category, sizeof c.category) != "Audio Module Class") continue;
      p.id = vstHex(c.cid);
      p.name = ftext(c.name, sizeof c.name);
      std::string v = ftext(c.vendor, sizeof c.vendor);
      // A class may leave its vendor blank; the factory's then stands in.
      p.vendor = v.empty() ? vendor : v;
      p.version = ftext(c.version, sizeof c.version);
      p.kind = vstKind(ftext(c.subCategories, sizeof c.subCategories));
    } else {
      classInfo c{};
      if (!f->getClassInfo || f->getClassInfo(mod->factory, i, &c) != kResultOk) continue;
      if (ftext(c.category, sizeof c.category) != "Audio Module Class") continue;
      p.id = vstHex(c.cid);
      p.name = ftext(c.name, sizeof c.name);
      p.vendor = vendor;
      // The older record has no sub-categories to tell an instrument by, and no version, which
      // stays empty.
      p.kind = "effect";
    }
    p.code = std::string("vst3.") + (p.kind == "instrument" ? "i" : "e") + ":" + p.id;
    out.push_back(std::move(p));
  }
  return {out, ""};
}

}  // namespace plugins
