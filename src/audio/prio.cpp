// Real-time scheduling of the threads that render while an output plays: the render workers of
// the graph engine and the back-end's own thread.
//
// A jack server that runs real-time gives its clients' process threads a priority; the workers
// take the same, so a region's tasks are not preempted by what the server's own thread preempts.
// Otherwise the threads take SCHED_FIFO just below the highest priority RLIMIT_RTPRIO allows (a
// privileged process is not bound by the limit). Where the system refuses real-time scheduling,
// they take the lowest nice value RLIMIT_NICE allows, and where that gains nothing they stay as
// they are. While an output plays, the process's memory is locked where no limit applies and
// the render threads' stacks are touched beforehand. Workers get their normal scheduling back
// when the output stops; the back-end's thread
// ends with its output (the sdl player's sleeps while paused and takes the next choice when it
// resumes).
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "audio/backend.h"
#include "wa/sched.h"

namespace audio {

namespace {

enum holdKind : int { holdNone, holdFifo, holdNice, holdNormal };

struct worker {
  pid_t tid = 0;
  int nice = 0;  // its nice value when it started
};

// The pool never has more than 12 workers; the room is for a pool that grows one day.
constexpr int maxWorkers = 64;

// regMu guards the worker list and the hold's kind and value against the workers' start hook;
// the main thread changes them, each worker reads them once as it starts.
std::mutex regMu;
worker workers[maxWorkers];
int nworkers = 0;
// The hold. Written by the main thread under regMu; the back-end's thread reads kind and value
// after acquiring holdGen, which the main thread bumps with release after writing them.
std::atomic<int> holdKindNow{holdNone}, holdValue{0};
std::atomic<unsigned> holdGen{0};
std::atomic<int> renderTid{0};

pid_t tidSelf() { return pid_t(syscall(SYS_gettid)); }

// CAP_SYS_NICE lifts both limits.
bool privileged() {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2] = {};
  if (syscall(SYS_capget, &h, d) != 0) return false;
  return (d[CAP_SYS_NICE / 32].effective >> (CAP_SYS_NICE % 32)) & 1;
}

// The limits in force for the calling thread; -1 for no limit.
void limits(bool& priv, long long& rt, long long& nice) {
  priv = privileged();
  rlimit rl{};
  rt = getrlimit(RLIMIT_RTPRIO, &rl) != 0 ? 0 : rl.rlim_cur == RLIM_INFINITY ? -1 : (long long)rl.rlim_cur;
  nice = getrlimit(RLIMIT_NICE, &rl) != 0 ? 0 : rl.rlim_cur == RLIM_INFINITY ? -1 : (long long)rl.rlim_cur;
}

bool setFifo(pid_t tid, int prio) {
  sched_param p{};
  p.sched_priority = prio;
  return sched_setscheduler(tid, SCHED_FIFO, &p) == 0;
}

bool setNice(pid_t tid, int nice) {
  sched_param p{};
  p.sched_priority = 0;
  if (sched_getscheduler(tid) != SCHED_OTHER && sched_setscheduler(tid, SCHED_OTHER, &p) != 0) return false;
  return setpriority(PRIO_PROCESS, id_t(tid), nice) == 0;
}

void apply(pid_t tid, int kind, int value, int base) {
  // A refusal leaves the thread as it is; rtRaise tried the choice first.
  if (kind == holdFifo)
    setFifo(tid, value);
  else if (kind == holdNice)
    setNice(tid, value);
  else
    setNice(tid, base);
}

// Tries the choice on a thread of its own, so no thread that matters is changed by a refusal.
bool allowed(int kind, int value) {
  bool ok = false;
  std::thread([&] { ok = kind == holdFifo ? setFifo(tidSelf(), value) : setNice(tidSelf(), value); }).join();
  return ok;
}

// Touches the pages of stack a render may reach, so that the first callbacks do not fault them in
// (and, with the memory locked, they stay). The render path's deepest use is a few quantum-sized
// scratch arrays a level of the graph.
[[gnu::noinline]] void touchStack() {
  volatile char pad[64 * 1024];
  for (size_t i = 0; i < sizeof pad; i += 4096) pad[i] = 0;
}

// Memory stays in RAM while an output plays: a page the kernel took away (the program's code, a
// node's buffers) would be read back from disk inside a callback. Pages are locked as they are
// first touched (MCL_ONFAULT), so reserved but unused memory is not filled in. Only where no
// limit applies (CAP_IPC_LOCK or an unlimited RLIMIT_MEMLOCK): under a limit, locking future
// memory would make later allocations fail once it is reached.
bool memLocked = false;

bool mayLockAll() {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2] = {};
  if (syscall(SYS_capget, &h, d) == 0 && ((d[CAP_IPC_LOCK / 32].effective >> (CAP_IPC_LOCK % 32)) & 1)) return true;
  rlimit rl{};
  return getrlimit(RLIMIT_MEMLOCK, &rl) == 0 && rl.rlim_cur == RLIM_INFINITY;
}

void lockMemory() {
  if (memLocked || !mayLockAll()) return;
  memLocked = mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0;
}

void unlockMemory() {
  if (!memLocked) return;
  munlockall();
  memLocked = false;
}

void setHold(int kind, int value) {
  holdKindNow.store(kind, std::memory_order_relaxed);
  holdValue.store(value, std::memory_order_relaxed);
  holdGen.fetch_add(1, std::memory_order_release);
}

// The workers' start hook: each worker calls it once on its own thread.
void workerStarted() {
  std::lock_guard<std::mutex> g(regMu);
  const pid_t tid = tidSelf();
  // A worker reached both as it started and as one already running (a hook set while the pool
  // was being made) counts once.
  for (int i = 0; i < nworkers; i++)
    if (workers[i].tid == tid) return;
  if (nworkers >= maxWorkers) return;
  worker& w = workers[nworkers++];
  w.tid = tid;
  errno = 0;
  w.nice = getpriority(PRIO_PROCESS, id_t(w.tid));
  if (errno != 0) w.nice = 0;
  const int kind = holdKindNow.load(std::memory_order_relaxed);
  if (kind == holdFifo || kind == holdNice) apply(w.tid, kind, holdValue.load(std::memory_order_relaxed), w.nice);
  touchStack();
}

}  // namespace

void rtInstall() {
  static const bool once = (wa::SetWorkerStartHook(workerStarted), true);
  (void)once;
}

rtWant rtWanted(int backendPrio, bool priv, long long rtLimit, long long niceLimit, int base) {
  const int top = sched_get_priority_max(SCHED_FIFO);
  rtWant w;
  if (backendPrio > 0) {
    w.fifo = std::min(backendPrio, top);
  } else {
    const long long lim = priv || rtLimit < 0 ? top : std::min<long long>(rtLimit, top);
    // Just below the limit, so what must preempt the audio (the sound server, the kernel's
    // threads at the top priority) still can.
    w.fifo = int(lim >= 2 ? lim - 1 : lim);
  }
  // RLIMIT_NICE allows nice values down to 20 minus the limit.
  const long long floor = priv || niceLimit < 0 ? -20 : 20 - std::min<long long>(niceLimit, 40);
  w.nice = int(std::clamp<long long>(std::min<long long>(floor, base), -20, 19));
  return w;
}

void rtRaise(int backendPrio) {
  std::lock_guard<std::mutex> g(regMu);
  int kind = holdNormal, value = 0;
  errno = 0;
  int base = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) base = 0;
  bool priv = false;
  long long rt = 0, niceLim = 0;
  limits(priv, rt, niceLim);
  const auto [fifo, nice] = rtWanted(backendPrio, priv, rt, niceLim, base);
  if (fifo > 0 && allowed(holdFifo, fifo)) {
    kind = holdFifo;
    value = fifo;
  } else if (nice < base && allowed(holdNice, nice)) {
    kind = holdNice;
    value = nice;
  }
  for (int i = 0; i < nworkers; i++) apply(workers[i].tid, kind, value, workers[i].nice);
  setHold(kind, value);
  lockMemory();
}

void rtDrop() {
  std::lock_guard<std::mutex> g(regMu);
  for (int i = 0; i < nworkers; i++) apply(workers[i].tid, holdNormal, 0, workers[i].nice);
  setHold(holdNone, 0);
  unlockMemory();
}

bool rtMemoryLocked() {
  std::lock_guard<std::mutex> g(regMu);
  return memLocked;
}

void rtFollow() {
  // Each thread remembers the choice it last took; a new one is a system call, once.
  thread_local unsigned seen = 0;
  const unsigned gen = holdGen.load(std::memory_order_acquire);
  if (gen == seen) return;
  seen = gen;
  const pid_t tid = tidSelf();
  renderTid.store(tid, std::memory_order_relaxed);
  const int kind = holdKindNow.load(std::memory_order_relaxed);
  const int value = holdValue.load(std::memory_order_relaxed);
  if (kind == holdFifo) {
    sched_param p{};
    p.sched_priority = value;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  } else if (kind == holdNice) {
    setNice(tid, value);
  }
  touchStack();
}

void rtSelf() {
  const int kind = holdKindNow.load(std::memory_order_relaxed);
  if (kind == holdFifo || kind == holdNice) apply(tidSelf(), kind, holdValue.load(std::memory_order_relaxed), 0);
}

std::string rtLine() {
  switch (holdKindNow.load(std::memory_order_relaxed)) {
    case holdFifo: return "real-time priority " + std::to_string(holdValue.load(std::memory_order_relaxed));
    case holdNice: return "nice " + std::to_string(holdValue.load(std::memory_order_relaxed));
    case holdNormal: return "normal priority";
    default: return "";
  }
}

std::vector<int> rtWorkerTids() {
  std::lock_guard<std::mutex> g(regMu);
  std::vector<int> l;
  for (int i = 0; i < nworkers; i++) l.push_back(int(workers[i].tid));
  return l;
}

int rtRenderTid() { return renderTid.load(std::memory_order_relaxed); }

}  // namespace audio
