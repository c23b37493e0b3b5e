// Timers, frame callbacks, the interface clock and the failure guard.
#include "ui/timers.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/ui.h"

namespace ui {

double fixedNow = -1;
std::vector<jsTimer> timers;

namespace {
using clock = std::chrono::steady_clock;
clock::time_point startTime = clock::now();
int64_t timerSeq = 0;
std::vector<std::function<void()>> rafs;
// The timers due in the running pass; cancelling marks them here too.
std::vector<jsTimer> passDue;

int64_t addTimer(std::function<void()> fn, double at, double every, bool quiet) {
  jsTimer t;
  t.id = ++timerSeq;
  t.at = at;
  t.every = every;
  t.fn = std::move(fn);
  t.quiet = quiet;
  timers.push_back(std::move(t));
  return timerSeq;
}

void kill(int64_t id) {
  if (id == 0) return;
  for (auto& t : timers)
    if (t.id == id) t.dead = true;
  for (auto& t : passDue)
    if (t.id == id) t.dead = true;
}
}  // namespace

void startClock() { startTime = clock::now(); }

double now() {
  if (fixedNow >= 0) return fixedNow;
  return std::chrono::duration<double, std::milli>(clock::now() - startTime).count();
}

int64_t setTimeout(std::function<void()> fn, double ms) {
  return addTimer(std::move(fn), now() + std::max(0.0, ms), 0, false);
}
int64_t setInterval(std::function<void()> fn, double ms) {
  return addTimer(std::move(fn), now() + ms, ms, false);
}
int64_t setIntervalQuiet(std::function<void()> fn, double ms) {
  return addTimer(std::move(fn), now() + ms, ms, true);
}
void clearTimeout(int64_t id) { kill(id); }
void clearInterval(int64_t id) { kill(id); }

void runTimers() {
  double t = now();
  // Due timers are copied out: callbacks may add timers, which moves the list's storage.
  std::vector<jsTimer>& due = passDue;
  due.clear();
  size_t keep = 0;
  for (size_t i = 0; i < timers.size(); i++) {
    jsTimer& tm = timers[i];
    if (tm.dead) continue;
    if (tm.at <= t) {
      if (tm.every > 0) {
        tm.at = std::max(tm.at + tm.every, t);
        due.push_back(tm);
      } else {
        due.push_back(std::move(tm));
        continue;
      }
    }
    if (keep != i) timers[keep] = std::move(tm);
    keep++;
  }
  timers.resize(keep);
  std::stable_sort(due.begin(), due.end(),
                   [](const jsTimer& a, const jsTimer& b) { return a.at < b.at; });
  // Indexed: the list cannot grow during the pass, but a callback's cancel writes into it.
  for (size_t i = 0; i < due.size(); i++) {
    if (due[i].dead) continue;  // an earlier callback of this pass cancelled it
    if (!due[i].quiet && hooks.calmWake) hooks.calmWake();
    std::function<void()> fn = due[i].fn;
    perfCall("timer", fn, true);
  }
  due.clear();
}

void raf(std::function<void()> fn) { rafs.push_back(std::move(fn)); }
bool rafsQueued() { return !rafs.empty(); }
void swapRafs(std::vector<std::function<void()>>& other) { std::swap(rafs, other); }

bool runRafs() {
  if (rafs.empty()) return false;
  std::vector<std::function<void()>> list;
  std::swap(list, rafs);
  for (auto& fn : list) safely(fn);
  return true;
}

std::string stackText(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  // Freed however the texts below end (they may run out of memory).
  std::unique_ptr<char*, void (*)(void*)> held(backtrace_symbols(frames, n), std::free);
  char** syms = held.get();
  std::string out;
  for (int i = 1 + skip; i < n; i++) {
    std::string line = syms ? syms[i] : "?";
    // "binary(mangled+0x1f) [0x...]": demangle the name between '(' and '+'.
    size_t a = line.find('('), b = line.find('+', a == std::string::npos ? 0 : a);
    if (a != std::string::npos && b != std::string::npos && b > a + 1) {
      std::string m = line.substr(a + 1, b - a - 1);
      int st = 0;
      std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(m.c_str(), nullptr, nullptr, &st), std::free);
      if (st == 0 && d) line = std::string(d.get()) + "  " + line.substr(0, a);
    }
    out += "\t" + line + "\n";
  }
  return out;
}

Failure::Failure(const std::string& what) : std::runtime_error(what), stack(stackText(1)) {}

void fail(const std::string& what) { throw Failure(what); }

namespace {

void writeAll(const char* s, size_t n) {
  size_t off = 0;
  while (off < n) {
    ssize_t w = ::write(2, s + off, n - off);
    if (w <= 0) return;  // errors of the report itself are ignored
    off += size_t(w);
  }
}

void writeText(const char* s) { writeAll(s, std::strlen(s)); }

void report(const std::string& value, const std::string& stack) {
  std::string s = "error: " + value + "\n" + stack + "\n";
  writeAll(s.data(), s.size());
}

// The report of a failure when making the full one fails too (memory has run out, and the texts
// of the report need some): the failure's own text and the stack, written as they are, without
// allocating.
void reportBare(const char* value) {
  writeText("error: ");
  writeText(value ? value : "unknown failure");
  writeText("\n");
  void* frames[64];
  const int n = backtrace(frames, 64);
  if (n > 1) backtrace_symbols_fd(frames + 1, n - 1, 2);
  writeText("\n");
}

// The report of a caught failure; it never throws, whatever the report itself runs into.
template <class Full>
void reportSafely(const char* value, Full full) noexcept {
  try {
    full();
  } catch (...) {
    reportBare(value);
  }
}

}  // namespace

void safely(const std::function<void()>& fn) {
  // A failure in the report itself (memory has run out, and its texts need some) falls back to
  // the bare report: nothing leaves the guard, where it would end the program.
  try {
    fn();
  } catch (const Failure& f) {
    reportSafely(f.what(), [&] { report(f.what(), f.stack); });
  } catch (const std::exception& e) {
    reportSafely(e.what(), [&] { report(e.what(), stackText(1)); });
  } catch (...) {
    reportSafely("unknown failure", [] { report("unknown failure", stackText(1)); });
  }
}

void perfCall(const char*, const std::function<void()>& fn, bool guarded) {
  if (guarded)
    safely(fn);
  else
    fn();
}

}  // namespace ui
