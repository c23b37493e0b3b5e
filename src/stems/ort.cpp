// The ONNX Runtime binding: the library loaded once with dlopen, its version-16 function table,
// sessions over model files and runs on 32-bit float tensors.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "stems/stems.h"

namespace stems {

namespace {

// Entries of the version-16 table (the runtime's published order).
enum : int {
  GetErrorMessage = 2,
  CreateEnv = 3,
  CreateSession = 7,
  Run = 9,
  CreateSessionOptions = 10,
  SetSessionGraphOptimizationLevel = 23,
  SetIntraOpNumThreads = 24,
  SetInterOpNumThreads = 25,
  SessionGetInputCount = 30,
  SessionGetOutputCount = 31,
  SessionGetInputTypeInfo = 33,
  SessionGetOutputTypeInfo = 34,
  SessionGetInputName = 36,
  SessionGetOutputName = 37,
  CreateRunOptions = 39,
  RunOptionsSetTerminate = 46,
  CreateTensorWithDataAsOrtValue = 49,
  GetTensorMutableData = 51,
  CastTypeInfoToTensorInfo = 55,
  GetTensorElementType = 60,
  GetDimensionsCount = 61,
  GetDimensions = 62,
  GetTensorShapeElementCount = 64,
  GetTensorTypeAndShape = 65,
  CreateCpuMemoryInfo = 69,
  AllocatorFree = 76,
  GetAllocatorWithDefaultOptions = 78,
  ReleaseStatus = 93,
  ReleaseSession = 95,
  ReleaseValue = 96,
  ReleaseRunOptions = 97,
  ReleaseTypeInfo = 98,
  ReleaseTensorTypeAndShapeInfo = 99,
  ReleaseSessionOptions = 100,
  AddSessionConfigEntry = 130,
};
constexpr uint32_t apiVersion = 16;
constexpr int tensorFloat = 1;

struct apiBase {
  const void* const* (*getApi)(uint32_t);
  const char* (*version)();
};

using w = uintptr_t;
template <class P>
w word(P p) {
  return reinterpret_cast<w>(p);
}

// The element type and dimensions of a tensor's type-and-shape info; type 0 when unreadable.
std::pair<int, std::vector<int64_t>> typeShape(const ortRT& rt, const void* info) {
  int type = 0;
  size_t n = 0;
  if (!rt.call(GetTensorElementType, {word(info), word(&type)}).empty()) return {0, {}};
  if (!rt.call(GetDimensionsCount, {word(info), word(&n)}).empty() || n > 16) return {0, {}};
  std::vector<int64_t> d(n);
  if (n && !rt.call(GetDimensions, {word(info), word(d.data()), w(n)}).empty()) return {0, {}};
  return {type, d};
}

bool fits(const std::vector<int64_t>& declared, const std::vector<int64_t>& want) {
  if (declared.size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); i++)
    if (declared[i] >= 0 && declared[i] != want[i]) return false;
  return true;
}

}  // namespace

bool ortBadModel(const std::string& err) { return err.rfind("the model", 0) == 0; }

// Every entry the program uses takes pointers, sizes and enumerations only, which the platform's
// calling convention passes as words in the same places, so one call shape per argument count
// serves them all.
uintptr_t ortRT::raw(int index, std::initializer_list<uintptr_t> args) const {
  // Not const: clang takes no cast from a pointer to const data to one to a function.
  void* f = const_cast<void*>(api[index]);
  const w* a = args.begin();
  switch (args.size()) {
    case 1: return reinterpret_cast<w (*)(w)>(f)(a[0]);
    case 2: return reinterpret_cast<w (*)(w, w)>(f)(a[0], a[1]);
    case 3: return reinterpret_cast<w (*)(w, w, w)>(f)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<w (*)(w, w, w, w)>(f)(a[0], a[1], a[2], a[3]);
    case 5: return reinterpret_cast<w (*)(w, w, w, w, w)>(f)(a[0], a[1], a[2], a[3], a[4]);
    case 6: return reinterpret_cast<w (*)(w, w, w, w, w, w)>(f)(a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7: return reinterpret_cast<w (*)(w, w, w, w, w, w, w)>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case 8:
      return reinterpret_cast<w (*)(w, w, w, w, w, w, w, w)>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    default: return 0;
  }
}

std::string ortRT::call(int index, std::initializer_list<uintptr_t> args) const {
  const w st = raw(index, args);
  if (!st) return "";
  const char* m = reinterpret_cast<const char*>(raw(GetErrorMessage, {st}));
  std::string e = m ? m : "";
  raw(ReleaseStatus, {st});
  return e.empty() ? "onnx runtime error" : e;
}

std::pair<ortRT, std::string> ortBind(const std::string& path) {
  ortRT o;
  // RTLD_LOCAL keeps its symbols to itself; its own dependencies come through its RUNPATH.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    return {o, e && *e ? e : "the onnx runtime library did not load"};
  }
  auto get = reinterpret_cast<const apiBase* (*)()>(::dlsym(lib, "OrtGetApiBase"));
  if (!get) return {o, "not an onnx runtime library"};
  const apiBase* b = get();
  if (!b) return {o, "onnx runtime has no api"};
  const void* const* api = b->getApi ? b->getApi(apiVersion) : nullptr;
  if (!api) return {o, "onnx runtime is too old"};
  o.api = api;
  o.lib = lib;
  void* env = nullptr;
  if (auto e = o.call(CreateEnv, {3, word("quorvane"), word(&env)}); !e.empty()) return {ortRT{}, e};
  o.env = env;
  void* mem = nullptr;
  if (auto e = o.call(CreateCpuMemoryInfo, {0, 0, word(&mem)}); !e.empty()) return {ortRT{}, e};
  o.mem = mem;
  return {o, ""};
}

std::pair<const ortRT*, std::string> ortLoad(const std::string& path) {
  static std::once_flag once;
  static ortRT rt;
  static std::string err;
  std::call_once(once, [&] {
    auto [o, e] = ortBind(path);
    rt = o;
    err = e;
  });
  if (!err.empty()) return {nullptr, err};
  return {&rt, ""};
}

std::pair<std::unique_ptr<ortSession>, std::string> ortOpen(const ortRT& rt, const std::string& model, int threads) {
  void* opt = nullptr;
  if (auto e = rt.call(CreateSessionOptions, {word(&opt)}); !e.empty()) return {nullptr, e};
  struct release {
    const ortRT& rt;
    void* opt;
    ~release() { rt.raw(ReleaseSessionOptions, {word(opt)}); }
  } rel{rt, opt};
  // Failures of the tuning below leave the runtime's defaults, which work too.
  rt.call(SetSessionGraphOptimizationLevel, {word(opt), 99});
  rt.call(SetIntraOpNumThreads, {word(opt), w(std::max(1, threads))});
  rt.call(SetInterOpNumThreads, {word(opt), 1});
  // Idle workers sleep instead of spinning: the transforms between runs need those cores.
  rt.call(AddSessionConfigEntry, {word(opt), word("session.intra_op.allow_spinning"), word("0")});
  // The runtime reads the file it is given through the descriptor checked here: a pipe or a
  // device put in the model's place between a look and the open would block the read for ever.
  const int fd = ::open(model.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {nullptr, "the model file does not open"};
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } cl{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {nullptr, "the model is not a regular file"};
  if (uint64_t(st.st_size) > stemFileMax) return {nullptr, "the model file is too large"};
  const std::string at = "/proc/self/fd/" + std::to_string(fd);
  void* s = nullptr;
  // The path is given as the runtime takes it here: UTF-8 bytes.
  if (auto e = rt.call(CreateSession, {word(rt.env), word(at.c_str()), word(opt), word(&s)}); !e.empty())
    return {nullptr, "the model did not load: " + e};
  auto out = std::make_unique<ortSession>();
  out->o = &rt;
  out->s = s;
  void* run = nullptr;
  if (auto e = rt.call(CreateRunOptions, {word(&run)}); !e.empty()) {
    rt.raw(ReleaseSession, {word(s)});
    out->s = nullptr;
    return {nullptr, e};
  }
  out->run = run;
  return {std::move(out), ""};
}

std::string ortSession::check(const std::vector<ortWant>& ins, const std::vector<ortWant>& outs) const {
  if (!o || !s) return "cancelled";
  const ortRT& rt = *o;
  void* alloc = nullptr;
  if (auto e = rt.call(GetAllocatorWithDefaultOptions, {word(&alloc)}); !e.empty()) return e;
  for (int side = 0; side < 2; side++) {
    const std::vector<ortWant>& want = side ? outs : ins;
    const char* what = side ? "output" : "input";
    size_t n = 0;
    if (auto e = rt.call(side ? SessionGetOutputCount : SessionGetInputCount, {word(s), word(&n)}); !e.empty())
      return e;
    std::vector<bool> seen(want.size(), false);
    for (size_t i = 0; i < n; i++) {
      char* nm = nullptr;
      if (auto e = rt.call(side ? SessionGetOutputName : SessionGetInputName, {word(s), w(i), word(alloc), word(&nm)});
          !e.empty())
        return e;
      const std::string name = nm ? nm : "";
      if (nm) rt.call(AllocatorFree, {word(alloc), word(nm)});
      size_t k = 0;
      while (k < want.size() && want[k].name != name) k++;
      // An output nobody asks for is never read; an input nobody gives fails every run.
      if (k == want.size()) {
        if (side) continue;
        return "the model has an input \"" + name + "\" the separator does not give";
      }
      void* type = nullptr;
      if (auto e = rt.call(side ? SessionGetOutputTypeInfo : SessionGetInputTypeInfo, {word(s), w(i), word(&type)});
          !e.empty())
        return e;
      const void* info = nullptr;
      std::pair<int, std::vector<int64_t>> ts{0, {}};
      if (rt.call(CastTypeInfoToTensorInfo, {word(type), word(&info)}).empty() && info) ts = typeShape(rt, info);
      rt.raw(ReleaseTypeInfo, {word(type)});
      if (ts.first != tensorFloat) return std::string("the model's ") + what + " \"" + name + "\" is not of 32-bit floats";
      if (!fits(ts.second, want[k].shape)) return std::string("the model's ") + what + " \"" + name + "\" has another shape";
      seen[k] = true;
    }
    for (size_t k = 0; k < want.size(); k++)
      if (!seen[k]) return std::string("the model has no ") + what + " \"" + want[k].name + "\"";
  }
  return "";
}

std::string ortSession::runF32(const std::vector<ortTensor>& in, const std::vector<std::string>& outNames,
                               const std::vector<std::vector<float>*>& out,
                               const std::vector<std::vector<int64_t>>& outShapes) {
  if (in.empty() || outNames.empty() || outNames.size() != out.size()) return "onnx runtime error";
  if (!outShapes.empty() && outShapes.size() != out.size()) return "onnx runtime error";
  if (!o) return "cancelled";
  const ortRT& rt = *o;
  std::vector<void*> ins(in.size(), nullptr), outs(outNames.size(), nullptr);
  struct release {
    const ortRT& rt;
    std::vector<void*>& a;
    std::vector<void*>& b;
    ~release() {
      for (void* v : a)
        if (v) rt.raw(ReleaseValue, {word(v)});
      for (void* v : b)
        if (v) rt.raw(ReleaseValue, {word(v)});
    }
  } rel{rt, ins, outs};
  for (size_t i = 0; i < in.size(); i++) {
    const ortTensor& t = in[i];
    size_t count = t.shape.empty() ? 0 : 1;
    for (int64_t d : t.shape) count *= d > 0 ? size_t(d) : 0;
    if (!t.data || t.shape.empty() || count != t.n) return "onnx runtime error";
    // The tensor reads the caller's array in place; the array outlives the run.
    if (auto e = rt.call(CreateTensorWithDataAsOrtValue,
                         {word(rt.mem), word(t.data), w(t.n * sizeof(float)), word(t.shape.data()),
                          w(t.shape.size()), w(tensorFloat), word(&ins[i])});
        !e.empty())
      return e;
  }
  std::vector<const char*> inN, outN;
  for (auto& t : in) inN.push_back(t.name.c_str());
  for (auto& n : outNames) outN.push_back(n.c_str());
  void* s = nullptr;
  void* ro = nullptr;
  {
    std::lock_guard<std::mutex> g(mu);
    if (stop || !this->s) return "cancelled";
    s = this->s;
    ro = run;
  }
  // Outside the lock, so that terminate can reach the run options while this runs.
  if (auto e = rt.call(Run, {word(s), word(ro), word(inN.data()), word(ins.data()), w(ins.size()),
                             word(outN.data()), w(outN.size()), word(outs.data())});
      !e.empty()) {
    std::lock_guard<std::mutex> g(mu);
    return stop ? "cancelled" : e;
  }
  for (size_t i = 0; i < outs.size(); i++) {
    void* info = nullptr;
    if (auto e = rt.call(GetTensorTypeAndShape, {word(outs[i]), word(&info)}); !e.empty()) return e;
    size_t count = 0;
    std::string e = rt.call(GetTensorShapeElementCount, {word(info), word(&count)});
    // The copy below is of 4-byte floats: an output of bytes or doubles with the same element
    // count would be read past its end or as garbage.
    auto [type, dims] = typeShape(rt, info);
    rt.raw(ReleaseTensorTypeAndShapeInfo, {word(info)});
    if (!e.empty()) return e;
    if (type != tensorFloat) return "the model gave an output that is not of 32-bit floats";
    if (count != out[i]->size() || (!outShapes.empty() && dims != outShapes[i]))
      return "the model gave an output of an unexpected size";
    void* p = nullptr;
    if (auto e2 = rt.call(GetTensorMutableData, {word(outs[i]), word(&p)}); !e2.empty()) return e2;
    if (count) std::memcpy(out[i]->data(), p, count * sizeof(float));
  }
  return "";
}

void ortSession::terminate() {
  std::lock_guard<std::mutex> g(mu);
  stop = true;
  if (run && o) o->call(RunOptionsSetTerminate, {word(run)});
}

void ortSession::close() {
  std::lock_guard<std::mutex> g(mu);
  if (!s || !o) return;
  o->raw(ReleaseRunOptions, {word(run)});
  o->raw(ReleaseSession, {word(s)});
  run = nullptr;
  s = nullptr;
}

}  // namespace stems
