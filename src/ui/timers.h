// Main-thread timers, frame callbacks, the interface clock and the failure guard.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ui {

struct jsTimer {
  int64_t id = 0;
  double at = 0;     // due time, interface ms
  double every = 0;  // period in ms; 0 or less: one-shot
  std::function<void()> fn;
  bool dead = false;
  bool quiet = false;  // running it is no change for the frame painter
};

// The pinned interface time in ms; negative: not pinned.
extern double fixedNow;
// The live timers in creation order.
extern std::vector<jsTimer> timers;

// Interface time in ms since start (or the pinned time).
double now();
// Restarts the unpinned clock at this instant; the package initialiser calls it once.
void startClock();

int64_t setTimeout(std::function<void()> fn, double ms);
int64_t setInterval(std::function<void()> fn, double ms);
int64_t setIntervalQuiet(std::function<void()> fn, double ms);
void clearTimeout(int64_t id);
void clearInterval(int64_t id);
void runTimers();

void raf(std::function<void()> fn);
// Runs and empties the frame-callback queue; returns whether it held any.
bool runRafs();
bool rafsQueued();
// Exchanges the frame-callback queue with another list (an offline render runs its own).
void swapRafs(std::vector<std::function<void()>>& other);

// Runs fn; a failure inside it is written to standard error as "error: <value>\n<stack>\n" and
// the caller goes on.
void safely(const std::function<void()>& fn);
void perfCall(const char* name, const std::function<void()>& fn, bool guarded);
inline void perfFrame() {}

// A run-time failure that carries the call stack of the place that raised it.
struct Failure : std::runtime_error {
  explicit Failure(const std::string& what);
  std::string stack;
};
[[noreturn]] void fail(const std::string& what);

// The current call stack as text, one frame a line.
std::string stackText(int skip = 0);

}  // namespace ui
