// The program's plug-in back-end: each instance runs in a host child process (a run of our own
// executable), reached through a control socket for calls and a shared block for audio. A child
// that dies or stops answering is given up: its device goes silent (an effect passes dry), the
// user gets a notice, and the device's restart button starts a fresh child.
//
// Threads around one proxy: the plug-in main thread (calls, launches), the audio thread
// (`process`, which only tries `amu` and waits at most a block's time for the child), the writer
// (every frame goes out through it in order, so nothing on the audio side or under the graph lock
// waits on a socket or on a call), the watcher (turns a failure into the notice), and per child
// the waiter (reaps it) and the reader (replies and the child's events). A close adds a task that
// gives a stuck child 3 s.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "audio/backend.h"
#include "base/jobs.h"
#include "base/toast.h"
#include "plugins/exchange.h"
#include "plugins/plugins.h"

extern char** environ;

namespace plugins {

namespace {

std::atomic<int> launches{0};

constexpr int64_t callMs = 8000, connectMs = 15000, closeMs = 3000;
constexpr int64_t lateNs = 500000000, lateFirstNs = 3000000000, offlineNs = 20000000000;
// The wait for the child's answer spins: a child that watches for its blocks answers a gain's
// block in a few microseconds, and a sleeping audio thread's own wake-up costs more than that, on
// a virtual machine whose idle processor must be resumed first up to several milliseconds, which
// misses the block even when the child answered in time. So a real-time block's whole wait (one
// block's time at most) spins, giving way to threads of its priority; an offline block spins
// this long and then sleeps, since it may wait for seconds.
constexpr int64_t spinNs = 200000, sliceNs = 20000000;
constexpr int carryCap = 512;

// A process-local word to wait on; futex calls never allocate, so the audio thread may wake it.
void wordWait(std::atomic<uint32_t>& w, uint32_t seen, int64_t ns) {
  timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}
void wordWake(std::atomic<uint32_t>& w) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

struct pxConn {
  int fd = -1;
  explicit pxConn(int f) : fd(f) {}
  ~pxConn() {
    if (fd >= 0) ::close(fd);
  }
  // Ends the reader's read and any write in progress; the descriptor closes with the last owner.
  void shut() { ::shutdown(fd, SHUT_RDWR); }
};
using connP = std::shared_ptr<pxConn>;

// A started child, killed only through its pidfd, so a reaped child's recycled pid is never hit.
struct pxChild {
  pid_t pid = -1;
  int pidfd = -1;
  ~pxChild() {
    if (pidfd >= 0) ::close(pidfd);
  }
  void kill() const {
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  }
};
using childP = std::shared_ptr<pxChild>;

// What a child writes (the plug-in's prints, the child's own failures), passed on to the
// program's error output up to a rate. A plug-in that prints without end neither fills the
// program's log nor, where that output is a pipe nobody reads, blocks in its write: its audio and
// its open go on, since the program reads the child's output all the time and drops what is
// past the rate or what its own output does not take at once.
struct pxOutput {
  static constexpr double rate = 16384, burst = 65536;  // bytes a second, bytes at once
  std::string who;
  double room = burst;
  int64_t at = 0;
  bool cut = false;

  void pass(const char* b, size_t n) {
    int64_t now = audio::wallNs();
    if (at) room = std::min(burst, room + double(now - at) * 1e-9 * rate);
    at = now;
    if (double(n) > room) {
      if (!cut) {
        std::string l = "\n" + who + ": output cut\n";
        put(l.data(), l.size());
      }
      cut = true;
      return;
    }
    room -= double(n);
    cut = false;
    put(b, n);
  }
  // In pieces a pipe takes whole once it has room at all: a full one drops them, never waits.
  static void put(const char* b, size_t n) {
    for (size_t at = 0; at < n;) {
      pollfd p{2, POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
      ssize_t k = ::write(2, b + at, std::min(n - at, size_t(PIPE_BUF)));
      if (k <= 0) return;
      at += size_t(k);
    }
  }
};

struct pxFrame {
  uint32_t gen = 0;
  connP c;
  uint8_t kind = 0;
  int32_t id = 0;
  std::string payload;
};

struct pxCore : std::enable_shared_from_this<pxCore> {
  std::weak_ptr<plugHost> wh;
  plugInfo pinfo;
  wa::Context* ac = nullptr;
  double sr = 48000;
  std::atomic<bool> off{false};
  bool gui = false;
  // Read and switched by many tasks without a lock. `dead` goes on only by compare-and-swap (or
  // by a launch that failed) and off only by a launch; seq_cst keeps gen, dead and why in one
  // order for every task that tests them together.
  std::atomic<uint32_t> gen{0};
  std::atomic<bool> dead{true};
  std::atomic<int> why{0};
  std::atomic<bool> closed{false};
  // The generation whose child came up (its `open` succeeded): only such a child's end is
  // reported as a crash; a failed start answers its own text.
  std::atomic<uint32_t> upGen{0};
  std::atomic<plugProc*> proc{nullptr};

  // failC: four slots (0 is free; generations start at 1), taken without waiting, and a word
  // the watcher waits on.
  std::atomic<uint32_t> fails[4] = {};
  std::atomic<uint32_t> failWord{0};
  std::atomic<bool> quit{false};
  // The audio thread found a sample that is not a number (or infinite) in the child's answer; the
  // watcher tells the user once. Each is a flag on its own: relaxed would do, seq_cst costs nothing
  // on a path taken once.
  std::atomic<bool> badOut{false}, badTold{false};

  // The child and its socket; connMu is only ever held for a copy or a store.
  std::mutex connMu;
  childP cmd;
  connP conn;

  std::mutex callMu;
  uint32_t nextID = 0;
  std::atomic<uint32_t> waitID{0};
  std::mutex rmu;
  std::condition_variable rcv;
  bool hasReply = false;
  std::optional<std::string> reply;

  std::mutex wqMu;
  std::condition_variable wqCv;
  std::deque<pxFrame> wq;
  std::mutex wmu;

  // The exchange; `process` only tries amu.
  std::mutex amu;
  std::string dir;
  phShm shm;
  phShared* sh = nullptr;
  uint32_t seq = 0;
  int64_t sentAt = 0;
  bool firstQ = true;
  plugEv carry[carryCap];
  int nc = 0;
  // Parameter events handed to the child that it may not have applied yet: carried to the next
  // block, or in the block it is still on. They count as taken once the child served that block.
  int carryP = 0, flightP = 0;

  // Any thread, the audio thread too: the first failure of the current generation is recorded
  // and handed to the watcher; anything later or older does nothing.
  void fail(uint32_t g, int r) {
    if (gen.load() != g) return;
    bool was = false;
    if (!dead.compare_exchange_strong(was, true)) return;
    why.store(r);
    for (auto& s : fails) {
      uint32_t free = 0;
      if (s.compare_exchange_strong(free, g)) break;
    }
    failWord.fetch_add(1);
    wordWake(failWord);
  }

  void kill() {
    childP c;
    connP k;
    {
      std::lock_guard<std::mutex> g(connMu);
      c = cmd;
      k = conn;
    }
    if (c) c->kill();
    if (k) k->shut();
  }

  void release() {
    std::string d;
    {
      std::lock_guard<std::mutex> g(amu);
      if (sh) {
        phSet(sh->quit, 1);
        phWake(sh->req);
      }
      shm.close();
      sh = nullptr;
      d.swap(dir);
    }
    phRemoveDir(d);
  }

  // Gives up the exchange of generation g unless a newer launch owns it by now.
  void releaseOf(uint32_t g) {
    std::string d;
    {
      std::lock_guard<std::mutex> l(amu);
      if (gen.load() != g) return;
      if (sh) {
        phSet(sh->quit, 1);
        phWake(sh->req);
      }
      shm.close();
      sh = nullptr;
      d.swap(dir);
    }
    phRemoveDir(d);
  }

  void stopTasks() {
    quit.store(true);
    failWord.fetch_add(1);
    wordWake(failWord);
    {
      std::lock_guard<std::mutex> g(wqMu);
    }
    wqCv.notify_all();
  }

  void giveUpCall() {
    {
      std::lock_guard<std::mutex> g(rmu);
      if (!hasReply) {
        hasReply = true;
        reply.reset();
      }
    }
    rcv.notify_all();
  }

  // Queues a frame for the writer. Never waits on the socket or on a call.
  void post(uint8_t kind, int32_t id, std::string payload, uint32_t g, connP c) {
    {
      std::lock_guard<std::mutex> l(wqMu);
      wq.push_back(pxFrame{g, std::move(c), kind, id, std::move(payload)});
    }
    wqCv.notify_one();
  }

  void send(uint8_t kind, std::string payload = {}) {
    if (dead.load()) return;
    connP c;
    {
      std::lock_guard<std::mutex> g(connMu);
      c = conn;
    }
    if (!c) return;
    post(kind, 0, std::move(payload), gen.load(), std::move(c));
  }

  // The reply's payload, or nothing when the call failed.
  std::optional<std::string> call(uint8_t kind, std::string payload, int64_t ms) {
    if (dead.load()) return std::nullopt;
    std::unique_lock<std::mutex> cl(callMu);
    connP c;
    {
      std::lock_guard<std::mutex> g(connMu);
      c = conn;
    }
    if (!c) return std::nullopt;
    uint32_t id = ++nextID;
    if (id == 0) id = ++nextID;
    {
      std::lock_guard<std::mutex> g(rmu);
      waitID.store(id);
      hasReply = false;
      reply.reset();
    }
    if (dead.load()) return std::nullopt;
    uint32_t g = gen.load();
    post(kind, int32_t(id), std::move(payload), g, std::move(c));
    std::unique_lock<std::mutex> rl(rmu);
    if (!rcv.wait_for(rl, std::chrono::milliseconds(ms), [this] { return hasReply; })) {
      waitID.store(0);
      rl.unlock();
      fail(g, 2);
      return std::nullopt;
    }
    waitID.store(0);
    std::optional<std::string> r = std::move(reply);
    reply.reset();
    return r;
  }

  void writer() {
    for (;;) {
      pxFrame f;
      {
        std::unique_lock<std::mutex> l(wqMu);
        wqCv.wait(l, [this] { return quit.load() || !wq.empty(); });
        if (quit.load()) return;
        f = std::move(wq.front());
        wq.pop_front();
      }
      if (f.gen != gen.load() || !f.c) continue;
      if (!phSend(f.c->fd, wmu, f.kind, f.id, f.payload).empty()) fail(f.gen, 1);
    }
  }

  void watch() {
    for (;;) {
      uint32_t seen = failWord.load();
      for (auto& s : fails) {
        uint32_t g = s.exchange(0);
        if (g == 0 || g != gen.load()) continue;
        giveUpCall();
        kill();
        releaseOf(g);
        if (closed.load()) continue;
        std::shared_ptr<pxCore> me = shared_from_this();
        base::postMain([me, g] {
          if (me->closed.load() || me->gen.load() != g || !me->dead.load() || me->upGen.load() != g) return;
          if (auto h = me->wh.lock()) h->crashed(me->why.load());
        });
      }
      if (badOut.load() && !closed.load() && !badTold.exchange(true)) {
        std::string text = plugLabel(pinfo) + " gives sound that is not a number. it is silenced where it does";
        base::postMain([text] { base::notice(text); });
      }
      if (quit.load()) return;
      wordWait(failWord, seen, 1000000000);
    }
  }

  void read(uint32_t g, connP c) {
    phReader r(c->fd);
    uint8_t kind = 0;
    int32_t id = 0;
    std::string payload;
    while (r.recv(kind, id, payload).empty()) {
      if (kind == phReply) {
        std::lock_guard<std::mutex> l(rmu);
        if (id != 0 && uint32_t(id) == waitID.load() && !hasReply) {
          hasReply = true;
          reply = std::move(payload);
          rcv.notify_all();
        }
        continue;
      }
      if (kind != phBits && kind != phOuts) continue;
      if (gen.load() != g) continue;
      std::shared_ptr<plugHost> h = wh.lock();
      if (!h) continue;
      phR q(payload);
      if (kind == phBits) {
        uint32_t bits = q.u32();
        int32_t w = q.i32(), ht = q.i32();
        uint8_t changed = q.u8();
        if (q.bad) continue;
        if (changed) h->dirty.store(true, std::memory_order_release);
        if (bits & 128) {
          h->reqW.store(w, std::memory_order_relaxed);
          h->reqH.store(ht, std::memory_order_relaxed);
        }
        // The child serves its own main-thread callbacks.
        bits &= ~1u;
        if (bits) h->req(bits);
      } else {
        uint32_t n = q.u32();
        plugProc* p = proc.load(std::memory_order_acquire);
        if (!p || p != h->proc.get()) continue;
        for (uint32_t i = 0; i < n && !q.bad; i++) {
          int32_t pi = q.i32();
          double v = q.f64();
          if (!q.bad && std::isfinite(v)) p->outParam(pi, v);
        }
      }
    }
    fail(g, 1);
  }

  std::string launch();

  // ---- the audio side ----

  static void dry(plugProc& p, int n) {
    if (p.fx) {
      std::memcpy(p.out, p.in, sizeof(float) * size_t(n));
      std::memcpy(p.out + quantum, p.in + quantum, sizeof(float) * size_t(n));
    } else {
      std::memset(p.out, 0, sizeof(float) * size_t(n));
      std::memset(p.out + quantum, 0, sizeof(float) * size_t(n));
    }
  }

  void process(plugProc& p, int n) {
    if (n < 1) return;
    if (n > quantum) n = quantum;
    std::unique_lock<std::mutex> l(amu, std::try_to_lock);
    if (!l.owns_lock()) {
      dry(p, n);
      return;
    }
    if (proc.load(std::memory_order_relaxed) != &p) proc.store(&p, std::memory_order_release);
    phShared* s = sh;
    if (!s || dead.load()) {
      dry(p, n);
      return;
    }
    uint32_t g = gen.load();
    int64_t now = audio::wallNs();
    // An export that drives a real-time context faster than real time waits as offline does.
    bool offl = off.load(std::memory_order_relaxed) || (ac && ac->WaitsForWork());
    // From here on the parameter events of this block are this exchange's to count.
    p.blkParams = 0;
    // Read once: the child may finish the block in flight any moment.
    const uint32_t done = phGet(s->done);
    if (done == seq) {
      if (flightP > 0) p.paramsDone.fetch_add(uint64_t(flightP), std::memory_order_release);
      flightP = carryP;
      carryP = 0;
      for (int i = 0; i < p.nb; i++)
        if (p.blk[i].kind == 3) flightP++;
      s->n = n;
      std::memcpy(s->in[0], p.in, sizeof(float) * size_t(n));
      std::memcpy(s->in[1], p.in + quantum, sizeof(float) * size_t(n));
      s->t = p.t;
      s->steady = p.steady;
      s->tr = p.tr;
      int k = 0;
      for (int i = 0; i < nc && k < phMaxEv; i++) s->ev[k++] = carry[i];
      nc = 0;
      for (int i = 0; i < p.nb && k < phMaxEv; i++) s->ev[k++] = p.blk[i];
      s->nb = k;
      seq++;
      sentAt = now;
      phSet(s->req, seq);
      if (phGet(s->cwait) != 0) phWake(s->req);
      int64_t allow = offlineNs;
      if (!offl) {
        int64_t rate = int64_t(sr);
        allow = rate > 0 ? int64_t(n) * 1000000000 / rate : 2666666;
        if (firstQ) allow *= 4;
      }
      // Waited in slices, so a child found dead meanwhile ends an offline block's wait at once.
      int64_t end = now + allow;
      bool got = false;
      for (int64_t from = now, spin = offl ? spinNs : allow;; spin = 0) {
        int64_t slice = std::min(end, from + sliceNs);
        got = phAwait(s->done, s->pwait, seq - 1, slice, spin);
        if (got || slice >= end || dead.load()) break;
        from = audio::wallNs();
      }
      // A done word past the block just handed over is a broken child, not an answer.
      if (got && phGet(s->done) != seq) {
        fail(g, 2);
        dry(p, n);
        return;
      }
      if (got) {
        firstQ = false;
        if (flightP > 0) p.paramsDone.fetch_add(uint64_t(flightP), std::memory_order_release);
        flightP = 0;
        // A broken plug-in's NaN or infinity must not reach the filters after it.
        bool bad = false;
        for (int c = 0; c < 2; c++)
          for (int i = 0; i < n; i++) {
            float v = s->out[c][i];
            bool ok = std::isfinite(v);
            bad = bad || !ok;
            p.out[c * quantum + i] = ok ? v : 0.f;
          }
        // The watcher says so, once; a futex wake neither allocates nor waits.
        if (bad && !badOut.load(std::memory_order_relaxed) && !badOut.exchange(true)) {
          failWord.fetch_add(1);
          wordWake(failWord);
        }
        return;
      }
      if (offl) fail(g, 2);
      dry(p, n);
      return;
    }
    if (done != seq - 1) {
      fail(g, 2);
      dry(p, n);
      return;
    }
    // The child is still on an earlier block: this block's events reach it with the next one.
    int lost = 0;
    for (int i = 0; i < p.nb; i++) {
      if (nc == carryCap) {
        lost += p.blk[i].kind == 3;
        continue;
      }
      carry[nc] = p.blk[i];
      carry[nc].off = 0;
      if (carry[nc].kind == 3) carryP++;
      nc++;
    }
    if (lost > 0) p.paramsDone.fetch_add(uint64_t(lost), std::memory_order_release);
    int64_t limit = offl ? offlineNs : firstQ ? lateFirstNs : lateNs;
    if (now - sentAt > limit) fail(g, 2);
    dry(p, n);
  }
};

std::string pxCore::launch() {
  const std::string noStart = "could not start the plugin process";
  if (!plugSpawnRefusal().empty()) return noStart;
  int n = ++launches;
  std::string d = phMakeDir(n);
  if (d.empty()) return noStart;
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string sock = d + "/c";
  bool listening = false;
  if (lfd >= 0 && sock.size() < sizeof sa.sun_path) {
    std::memcpy(sa.sun_path, sock.c_str(), sock.size() + 1);
    listening = ::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(lfd, 1) == 0;
  }
  struct closer {
    int fd;
    ~closer() {
      if (fd >= 0) ::close(fd);
    }
  } lc{lfd};
  if (!listening) {
    phRemoveDir(d);
    return noStart;
  }
  phShm m;
  if (!phMap(d + "/m", true, m).empty()) {
    phRemoveDir(d);
    return noStart;
  }
  auto cleanup = [&] {
    m.close();
    phRemoveDir(d);
  };
  const char* exe = "/proc/self/exe";
  if (::access(exe, X_OK) != 0) {
    cleanup();
    return noStart;
  }
  std::string base = "zqh" + std::to_string(::getpid()) + "-" + std::to_string(n);
  std::string var = "QUORVANE_PLUGHOST=" + d + "\n" + base + "\n" + std::to_string(::getpid());
  std::vector<std::string> envs;
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, "QUORVANE_PLUGHOST=", 18) != 0 && std::strncmp(*e, "QUORVANE_PLUGSCAN=", 18) != 0)
      envs.push_back(*e);
  envs.push_back(var);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  char arg0[] = "quorvane";
  char* argv[] = {arg0, nullptr};

  uint32_t g = gen.fetch_add(1) + 1;
  why.store(0);
  dead.store(false);

  // The child's output and errors come to us (see pxOutput); only the read end waits for nothing.
  int outp[2] = {-1, -1};
  if (::pipe2(outp, O_CLOEXEC) != 0 || ::fcntl(outp[0], F_SETFL, O_NONBLOCK) != 0) {
    for (int fd : outp)
      if (fd >= 0) ::close(fd);
    cleanup();
    return noStart;
  }
  // Only fds 0-2 go across: no audio device, and no socket end of a sibling child, which would
  // keep that sibling from seeing us end.
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_init(&at);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  // The child starts at normal scheduling whatever thread launches it (a launch from a real-time
  // thread would hand its class to the child's every thread, the plug-in's main and editor threads
  // too); its audio thread asks for real-time scheduling itself.
  sched_param normal{};
  posix_spawnattr_setschedpolicy(&at, SCHED_OTHER);
  posix_spawnattr_setschedparam(&at, &normal);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSCHEDULER);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe, &fa, &at, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  ::close(outp[1]);
  if (rc != 0) {
    ::close(outp[0]);
    dead.store(true);
    cleanup();
    return noStart;
  }
  auto child = std::make_shared<pxChild>();
  child->pid = pid;
  child->pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (child->pidfd < 0) {
    // Not reaped yet, so the pid is still ours.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(outp[0]);
    dead.store(true);
    cleanup();
    return noStart;
  }
  std::shared_ptr<pxCore> me = shared_from_this();
  const int ofd = outp[0];
  std::string who = pinfo.name.empty() ? pinfo.code : pinfo.name;
  std::thread([me, child, g, ofd, who] {
    pxOutput o;
    o.who = who;
    char buf[PIPE_BUF];
    bool open = true;
    for (;;) {
      pollfd p[2] = {{child->pidfd, POLLIN, 0}, {open ? ofd : -1, POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[0].revents & POLLIN)) break;
      if (p[1].revents) {
        ssize_t n = ::read(ofd, buf, sizeof buf);
        if (n > 0)
          o.pass(buf, size_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
          open = false;
      }
    }
    // What it wrote before it ended (bounded: something it left behind may write on).
    for (int k = 0; open && k < 64; k++) {
      ssize_t n = ::read(ofd, buf, sizeof buf);
      if (n <= 0) break;
      o.pass(buf, size_t(n));
    }
    ::close(ofd);
    while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    me->fail(g, 1);
  }).detach();

  int cfd = -1;
  int64_t until = audio::wallNs() + connectMs * 1000000;
  for (;;) {
    int64_t left = (until - audio::wallNs()) / 1000000;
    if (left <= 0) break;
    pollfd ps[2] = {{lfd, POLLIN, 0}, {child->pidfd, POLLIN, 0}};
    int r = ::poll(ps, 2, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (ps[1].revents & POLLIN)) break;
    if (ps[0].revents & POLLIN) {
      int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      // Only our own child may take the exchange.
      ucred cr{};
      socklen_t cl = sizeof cr;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cr, &cl) == 0 && cr.pid == pid) {
        cfd = c;
        break;
      }
      ::close(c);
    }
  }
  if (cfd < 0) {
    child->kill();
    dead.store(true);
    cleanup();
    return "the plugin process did not start";
  }
  auto c = std::make_shared<pxConn>(cfd);
  {
    std::lock_guard<std::mutex> a(amu);
    std::lock_guard<std::mutex> k(connMu);
    cmd = child;
    conn = c;
    dir = d;
    shm = m;
    sh = m.sh();
    seq = 0;
    nc = 0;
    firstQ = true;
  }
  std::thread([me, g, c] { me->read(g, c); }).detach();

  phBuf b;
  b.text(pinfo.format);
  b.text(pinfo.id);
  b.text(pinfo.path);
  b.text(pinfo.name);
  b.text(pinfo.kind);
  b.text(pinfo.code);
  b.f64(sr);
  b.u8(off.load() ? 1 : 0);
  auto r = call(phOpen, std::move(b.b), int64_t(hst.openMs));
  std::string err;
  if (r) {
    phR q(*r);
    uint8_t ok = q.u8();
    std::string e = q.text();
    uint8_t ed = q.u8();
    if (ok && !q.bad) {
      gui = ed != 0;
      upGen.store(g);
      return "";
    }
    err = e.empty() ? "the plugin did not load" : e;
  } else {
    err = why.load() == 2 ? "the plugin did not answer while loading" : "the plugin crashed while loading";
  }
  // A child that refused stays no longer: it is given up without a notice.
  bool was = false;
  dead.compare_exchange_strong(was, true);
  kill();
  return err;
}

struct plugProxy final : plugBack {
  std::shared_ptr<pxCore> c;
  bool staleSave = false;  // plug-in main thread

  ~plugProxy() override { close(); }

  bool activate(double rate, int frames) override {
    phBuf b;
    b.f64(rate);
    b.i32(frames);
    auto r = c->call(phActivate, std::move(b.b), int64_t(hst.slowMs));
    if (!r) return false;
    phR q(*r);
    uint8_t ok = q.u8();
    if (q.bad) return false;
    {
      std::lock_guard<std::mutex> g(c->amu);
      c->firstQ = true;
    }
    return ok != 0;
  }
  void close() override {
    if (c->closed.exchange(true)) return;
    c->send(phClose);
    childP ch;
    {
      std::lock_guard<std::mutex> g(c->connMu);
      ch = c->cmd;
    }
    std::shared_ptr<pxCore> core = c;
    std::thread([core, ch] {
      int64_t until = audio::wallNs() + closeMs * 1000000;
      while (!core->dead.load() && audio::wallNs() < until) {
        uint32_t seen = core->failWord.load();
        if (core->dead.load()) break;
        wordWait(core->failWord, seen, 20000000);
      }
      if (ch) ch->kill();
      core->fail(core->gen.load(), 1);
      core->kill();
      core->release();
      core->stopTasks();
    }).detach();
  }
  void deactivate() override { c->call(phDeactivate, {}, callMs); }
  void flush(plugProc& p) override {
    c->proc.store(&p, std::memory_order_release);
    p.takeParams();
    phBuf b;
    b.bytes(std::string(reinterpret_cast<const char*>(p.blk), size_t(p.nb) * sizeof(plugEv)));
    p.nb = 0;
    c->send(phFlush, std::move(b.b));
  }
  void guiClose() override { c->call(phGuiClose, {}, callMs); }
  bool guiOpen(const std::string& title) override {
    phBuf b;
    b.text(title);
    // Where the child puts the window, after the title: the owner and the toggle's rectangle.
    plat::embedAt at;
    if (auto h = c->wh.lock()) at = h->guiAt;
    b.i64(int64_t(at.owner));
    for (int v : {at.x, at.y, at.w, at.h}) b.i32(v);
    auto r = c->call(phGuiOpen, std::move(b.b), int64_t(hst.slowMs));
    if (!r) return false;
    phR q(*r);
    uint8_t ok = q.u8();
    return ok && !q.bad;
  }
  void guiRequest(int w, int h) override {
    phBuf b;
    b.i32(w);
    b.i32(h);
    c->send(phGuiRequest, std::move(b.b));
  }
  void guiResize(int w, int h) override {
    phBuf b;
    b.i32(w);
    b.i32(h);
    c->send(phGuiResize, std::move(b.b));
  }
  bool hasGui() override { return c->gui; }
  std::optional<std::vector<plugPI>> info() override {
    auto r = c->call(phInfo, {}, callMs);
    if (!r) return std::nullopt;
    phR q(*r);
    std::vector<plugPI> l = phGetPIs(q);
    if (q.bad) return std::nullopt;
    return l;
  }
  int latency() override {
    auto r = c->call(phLatency, {}, callMs);
    if (!r) return 0;
    phR q(*r);
    int32_t v = q.i32();
    return q.bad || v < 0 ? 0 : v;
  }
  bool load(const std::string& bytes) override {
    phBuf b;
    b.bytes(bytes);
    auto r = c->call(phLoad, std::move(b.b), int64_t(hst.slowMs));
    if (!r) return false;
    phR q(*r);
    uint8_t ok = q.u8();
    return ok && !q.bad;
  }
  bool needTick() override { return false; }
  void offline() override { c->off.store(true); }
  void onMain() override {}
  void process(plugProc& p, int n) override { c->process(p, n); }
  std::optional<std::string> save() override {
    staleSave = false;
    auto r = c->call(phSave, {}, int64_t(hst.slowMs));
    if (!r) return std::nullopt;
    phR q(*r);
    std::string s = q.bytes();
    uint8_t ok = q.u8();
    // Whether the child still held parameter events its plug-in had not applied.
    uint8_t behind = q.u8();
    if (!ok || q.bad) return std::nullopt;
    staleSave = behind != 0;
    return s;
  }
  bool saveStale() override { return staleSave; }
  void setMain(int i, double v) override {
    phBuf b;
    b.i32(i);
    b.f64(v);
    c->send(phSetMain, std::move(b.b));
  }
  void stop() override { c->send(phStop); }
  std::string text(int i, double v) override {
    phBuf b;
    b.i32(i);
    b.f64(v);
    auto r = c->call(phText, std::move(b.b), callMs);
    if (!r) return "";
    phR q(*r);
    std::string s = q.text();
    return q.bad ? "" : s;
  }
  void tick() override {}
  std::optional<std::vector<double>> values() override {
    auto r = c->call(phValues, {}, callMs);
    if (!r) return std::nullopt;
    phR q(*r);
    uint32_t n = q.u32();
    if (q.bad) return std::nullopt;
    std::vector<double> v;
    if (n > phMaxList) return v;
    for (uint32_t i = 0; i < n && !q.bad; i++) v.push_back(q.f64());
    if (q.bad) return std::nullopt;
    return v;
  }
  std::vector<std::string> texts(const std::vector<std::pair<int, double>>& q) override {
    std::vector<std::string> out(q.size());
    phBuf b;
    b.u32(uint32_t(q.size()));
    for (auto& [i, v] : q) {
      b.i32(i);
      b.f64(v);
    }
    auto r = c->call(phTexts, std::move(b.b), callMs);
    if (!r) return out;
    phR rd(*r);
    for (auto& s : out) {
      std::string t = rd.text();
      if (rd.bad) break;
      s = std::move(t);
    }
    return out;
  }
  std::string relaunch() override {
    if (c->closed.load()) return "the plugin did not load";
    c->kill();
    {
      // A send made while the new child starts must not go to the old one's socket, whose failure
      // would count against the new child.
      std::lock_guard<std::mutex> g(c->connMu);
      c->conn.reset();
    }
    c->release();
    std::string e = c->launch();
    if (!e.empty()) c->release();
    return e;
  }
  int why() override {
    if (!c->dead.load()) return 0;
    int w = c->why.load();
    return w == 2 ? 2 : 1;
  }
  void setProc(plugProc* p) override { c->proc.store(p, std::memory_order_release); }
};

}  // namespace

std::pair<int, std::string> plugProxyChild(plugBack* b) {
  auto* p = dynamic_cast<plugProxy*>(b);
  if (!p) return {0, ""};
  std::lock_guard<std::mutex> a(p->c->amu);
  std::lock_guard<std::mutex> k(p->c->connMu);
  return {p->c->cmd ? int(p->c->cmd->pid) : 0, p->c->dir};
}

std::unique_ptr<plugBack> plugProxyOpen(const plugInfo& info, plugHost& h, std::string& err) {
  auto core = std::make_shared<pxCore>();
  core->wh = h.weak_from_this();
  core->pinfo = info;
  core->ac = h.ac.get();
  core->sr = h.sr;
  core->off.store(h.off);
  std::thread([core] { core->watch(); }).detach();
  std::thread([core] { core->writer(); }).detach();
  auto p = std::make_unique<plugProxy>();
  p->c = core;
  std::string e = core->launch();
  if (e.empty()) return p;
  core->closed.store(true);
  core->kill();
  core->release();
  core->stopTasks();
  err = e;
  return nullptr;
}

}  // namespace plugins
