// Seams: the functions a lower library calls and the library above it fills.
//
// A seam is a member of a hook table. It knows the subsystem that fills it and what a call does
// while it is unfilled (its default, or nothing and a value-initialised result), so a caller
// needs no guard; `if (hooks.x)` still reads whether the owner filled it. Each seam has one
// owner that fills it once: a second fill is a wiring fault (two owners racing for one member, or
// one function wrapped again at every boot), recorded in `seamFaults` and printed at once, and
// the test through the real wiring fails on it. A test that fakes a member over the real wiring
// says so with `replace`; `resetSeams` empties every table before a test boots the program again.
//
// Notifications that several owners join (the project was cleared, the frame's tasks) are a
// `Chain`: an ordered list each owner adds to under its name, never a function wrapped again.
//
// Header only: ui, below base, declares seams too. Main thread only, like
// every table: tables are filled at start and read where the main thread calls them.
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

struct SeamBase;

namespace seamDetail {
// The listed seams: every table member constructed with its owner and name (copies are not
// listed). Constant-initialised, so tables built during static initialisation find it ready.
inline constinit SeamBase* head = nullptr;
}  // namespace seamDetail

// A seam filled twice, and where: "table.member (owner)".
inline std::vector<std::string>& seamFaults() {
  static std::vector<std::string> f;
  return f;
}

struct SeamBase {
  const char* own = "";  // the subsystem that fills it
  const char* nm = "";   // "table.member"

  SeamBase(const char* owner, const char* name) : own(owner), nm(name), listed(true) {
    next = seamDetail::head;
    if (next) next->prev = this;
    seamDetail::head = this;
  }
  SeamBase(const SeamBase& o) : own(o.own), nm(o.nm) {}
  SeamBase& operator=(const SeamBase&) { return *this; }
  virtual ~SeamBase() {
    if (!listed) return;
    if (prev) prev->next = next;
    else seamDetail::head = next;
    if (next) next->prev = prev;
  }
  virtual bool filled() const = 0;
  virtual void clear() = 0;

  template <class F>
  friend void eachSeam(F&& f);

 protected:
  void twice() const {
    std::string s = std::string(nm) + " (" + own + ")";
    std::fprintf(stderr, "seam filled twice: %s\n", s.c_str());
    seamFaults().push_back(std::move(s));
  }

 private:
  bool listed = false;
  SeamBase* next = nullptr;
  SeamBase* prev = nullptr;
};

template <class F>
void eachSeam(F&& f) {
  for (SeamBase* s = seamDetail::head; s; s = s->next) f(*s);
}

// Every listed seam nobody filled, as {owner, "table.member"}.
inline std::vector<std::pair<std::string, std::string>> openSeams() {
  std::vector<std::pair<std::string, std::string>> r;
  eachSeam([&](SeamBase& s) {
    if (!s.filled()) r.push_back({s.own, s.nm});
  });
  return r;
}

// Empties every listed seam and forgets the faults: a test that boots the program again starts
// from unfilled tables, as a process does.
inline void resetSeams() {
  eachSeam([](SeamBase& s) { s.clear(); });
  seamFaults().clear();
}

template <class Sig>
class Seam;

template <class R, class... A>
class Seam<R(A...)> final : public SeamBase {
 public:
  using Fn = std::function<R(A...)>;

  Seam(const char* owner, const char* name, Fn dflt = {}) : SeamBase(owner, name), def(std::move(dflt)) {}
  Seam(const Seam&) = default;
  // A whole table assigned (a test's `hooks = {}` or a saved copy put back) takes the functions
  // as they are: that is a reset, not a fill.
  Seam& operator=(const Seam& o) {
    fn = o.fn;
    def = o.def;
    return *this;
  }

  // The owner's fill. A filled seam stays as it is filled: the second fill is recorded as a fault
  // and then takes effect, so the program behaves as before while the test names the fault.
  template <class G>
    requires(!std::is_same_v<std::decay_t<G>, Seam> && std::is_constructible_v<Fn, G &&>)
  Seam& operator=(G&& g) {
    Fn f(std::forward<G>(g));
    if (f && fn) twice();
    fn = std::move(f);
    return *this;
  }
  Seam& operator=(std::nullptr_t) {
    fn = nullptr;
    return *this;
  }
  // A test's fake over a filled member (or the filled member put back).
  void replace(Fn f) { fn = std::move(f); }

  explicit operator bool() const { return bool(fn); }
  bool operator==(std::nullptr_t) const { return !fn; }
  operator const Fn&() const { return fn; }
  const Fn& get() const { return fn; }

  R operator()(A... a) const {
    if (fn) return fn(std::forward<A>(a)...);
    if (def) return def(std::forward<A>(a)...);
    if constexpr (std::is_reference_v<R>) {
      // An unfilled seam that hands out a reference hands out one empty value that lives on.
      static std::remove_cvref_t<R> none{};
      return none;
    } else if constexpr (!std::is_void_v<R>) {
      return R{};
    }
  }

  bool filled() const override { return bool(fn); }
  void clear() override { fn = nullptr; }

 private:
  Fn fn;
  Fn def;
};

// An ordered list of handlers for a notification several owners join. Each owner adds one handler
// under its own name; adding a name twice is a wiring fault (as a seam filled twice). Handlers run
// in the order they were added.
template <class... A>
class Chain final : public SeamBase {
 public:
  using Fn = std::function<void(A...)>;
  Chain(const char* owner, const char* name) : SeamBase(owner, name) {}
  Chain(const Chain&) = default;
  Chain& operator=(const Chain& o) {
    items = o.items;
    return *this;
  }

  void add(const char* who, Fn f) {
    for (auto& [n, g] : items)
      if (n == who) {
        std::string s = std::string(nm) + " from " + who;
        std::fprintf(stderr, "handler added twice: %s\n", s.c_str());
        seamFaults().push_back(std::move(s));
        g = std::move(f);
        return;
      }
    items.emplace_back(who, std::move(f));
  }
  void operator()(A... a) const {
    for (auto& [n, f] : items)
      if (f) f(a...);
  }
  explicit operator bool() const { return !items.empty(); }
  size_t size() const { return items.size(); }
  // Who joined, in order (for the tests that check the order).
  std::vector<std::string> names() const {
    std::vector<std::string> r;
    for (auto& [n, f] : items) r.push_back(n);
    return r;
  }

  bool filled() const override { return !items.empty(); }
  void clear() override { items.clear(); }

 private:
  std::vector<std::pair<std::string, Fn>> items;
};

// Named actions (menu rows, key commands): one handler a name, from one owner. Registering a name
// twice is a wiring fault, so no handler can shadow another.
class Registry final : public SeamBase {
 public:
  using Fn = std::function<void()>;
  struct entry {
    std::string owner;
    Fn run;
  };
  Registry(const char* owner, const char* name) : SeamBase(owner, name) {}
  Registry(const Registry&) = default;
  Registry& operator=(const Registry& o) {
    items = o.items;
    return *this;
  }

  void add(const std::string& id, const char* who, Fn f) {
    auto [it, fresh] = items.try_emplace(id, entry{who, f});
    if (fresh) return;
    std::string s = std::string(nm) + " \"" + id + "\" from " + who + " over " + it->second.owner;
    std::fprintf(stderr, "action registered twice: %s\n", s.c_str());
    seamFaults().push_back(std::move(s));
    it->second = entry{who, std::move(f)};
  }
  // Runs the action; false when no owner registered it.
  bool run(const std::string& id) const {
    auto it = items.find(id);
    if (it == items.end() || !it->second.run) return false;
    it->second.run();
    return true;
  }
  bool has(const std::string& id) const { return items.count(id) > 0; }
  const entry* find(const std::string& id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> r;
    for (auto& [k, e] : items) r.push_back(k);
    return r;
  }

  bool filled() const override { return !items.empty(); }
  void clear() override { items.clear(); }

 private:
  std::map<std::string, entry> items;
};

}  // namespace base
