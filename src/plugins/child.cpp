// The child roles of the process: the scan child that inspects one plug-in file, and the host child
// that runs one plug-in instance for one proxy of the main process.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "base/json.h"
#include "audio/backend.h"
#include "plugins/exchange.h"
#include "plugins/formats.h"
#include "plugins/plugins.h"
#include "plat/embed.h"

namespace plugins {

namespace {
// Whether this process was started in a child role, read before main: the host child clears its
// variable once taken, and a process whose main never took the role must not pass for a parent.
const bool bornChild = std::getenv("QUORVANE_PLUGSCAN") || std::getenv("QUORVANE_PLUGHOST");
// Whether this process's main asked for the child roles: only then is its own executable a child
// that does its work, instead of running that main's program again, which would scan and start
// children of its own.
bool answered = false;
}  // namespace

std::string plugSpawnRefusal() {
  if (bornChild) return "a plugin child starts no children";
  if (!answered) return "this program does not take the plugin child roles";
  return "";
}

bool plugIsChild() { return bornChild; }

bool plugScanChild() {
  answered = true;
  const char* v = std::getenv("QUORVANE_PLUGSCAN");
  if (!v || !*v) return false;
  plugFormats();
  std::string s = v;
  size_t nl = s.find('\n');
  std::string format = nl == std::string::npos ? s : s.substr(0, nl);
  std::string path = nl == std::string::npos ? "" : s.substr(nl + 1);
  std::vector<plugInfo> list;
  std::string err;
  // What a plug-in prints while it loads goes to the error output: the answer has a descriptor
  // of its own, so no junk can land inside it.
  int answer = ::dup(1);
  if (answer >= 0) ::dup2(2, 1);
  else answer = 1;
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
  std::fflush(stdout);
  for (size_t at = 0; at < out.size();) {
    ssize_t n = ::write(answer, out.data() + at, out.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += size_t(n);
  }
  std::_Exit(0);
}

// ---- the host child ----

std::unique_ptr<plugBack> plugNewBack(const plugInfo& info, plugHost& h, std::string& err) {
  if (info.format == "au") {
    err = "audio units only run on macos";
    return nullptr;
  }
  auto it = hst.formats.find(info.format);
  if (it == hst.formats.end() || !it->second) {
    err = "unknown plugin format";
    return nullptr;
  }
  return it->second(info, h, err);
}

namespace {

constexpr size_t outCap = 4096, jobCap = 256;
// The audio thread watches for a block from this long before it is due to this long after. The
// lead is spent on every block; the tail only on a late one, and a block later than the tail
// costs a wake-up, so it covers the usual lateness of a busy output's thread.
constexpr int64_t watchLeadNs = 60000, watchTailNs = 500000;

struct phJob {
  uint8_t kind = 0;
  int32_t id = 0;
  std::string payload;
};

// The one instance this process hosts. Requests run one at a time on the main loop's thread
// (the plug-in main thread); the audio thread serves the shared block under the offline
// context's graph lock, which `stop` and `flush` take too.
struct phChild {
  int fd = -1;
  std::mutex wmu;
  plugHostP h;
  std::unique_ptr<plugBack> b;
  std::shared_ptr<plugProc> p;
  phShm shm;
  phShared* sh = nullptr;
  int ppid = 0;
  int efd = -1;
  std::mutex qmu;
  std::condition_variable room;
  std::deque<phJob> q;
  bool gui = false;
  int n = quantum;
  std::function<void()> run;
  std::mutex outMu;
  std::vector<plugOut> outs, spare;

  void reply(int32_t id, const std::string& payload) {
    if (id == 0) return;
    if (!phSend(fd, wmu, phReply, id, payload).empty()) std::_Exit(0);
  }

  // Audio thread: a value the plug-in reported; the room is reserved, so nothing allocates.
  void out(int pi, double v) {
    std::lock_guard<std::mutex> g(outMu);
    if (outs.size() < outCap) outs.push_back(plugOut{int32_t(pi), v});
  }

  void audioDo(const std::function<void()>& fn) {
    h->ac->Do([&] {
      h->audioNow.store(true, std::memory_order_release);
      fn();
      h->audioNow.store(false, std::memory_order_release);
    });
  }

  void open(phR& r, int32_t id) {
    plugInfo info;
    info.format = r.text();
    info.id = r.text();
    info.path = r.text();
    info.name = r.text();
    info.kind = r.text();
    info.code = r.text();
    double rate = r.f64();
    bool offline = r.u8() != 0;
    phBuf out;
    if (b) {
      out.u8(0);
      out.text("the plugin is already open");
      reply(id, out.b);
      return;
    }
    if (!(rate >= 1000 && rate <= 1536000)) {
      out.u8(0);
      out.text("the sample rate is not usable");
      reply(id, out.b);
      return;
    }
    auto host = std::make_shared<plugHost>();
    host->info = info;
    host->sr = rate;
    host->off = offline;
    host->inst = info.kind == "instrument";
    host->ac = wa::NewOffline(2, 1, rate);
    auto proc = std::make_shared<plugProc>();
    proc->h = host.get();
    proc->sr = rate;
    proc->fx = !host->inst;
    proc->outFn = [this](int i, double v) { this->out(i, v); };
    host->proc = proc;
    h = host;
    p = proc;
    std::string err;
    std::unique_ptr<plugBack> back = plugNewBack(info, *host, err);
    if (!back) {
      out.u8(0);
      out.text(err);
      reply(id, out.b);
      return;
    }
    if (offline) back->offline();
    b = std::move(back);
    run = [this] { block(); };
    std::thread([this] { audio(); }).detach();
    out.u8(1);
    out.text("");
    out.u8(b->hasGui() ? 1 : 0);
    reply(id, out.b);
  }

  void handle(uint8_t kind, int32_t id, const std::string& payload) {
    phR r(payload);
    if (kind == phOpen) {
      open(r, id);
      return;
    }
    if (!b || kind < phOpen || kind > phTexts) {
      reply(id, "");
      return;
    }
    phBuf o;
    switch (kind) {
      case phInfo:
        phPutPIs(o, b->info().value_or(std::vector<plugPI>{}));
        break;
      case phValues: {
        std::vector<double> v = b->values().value_or(std::vector<double>{});
        o.u32(uint32_t(v.size()));
        for (double x : v) o.f64(x);
        break;
      }
      case phText: {
        int32_t i = r.i32();
        double v = r.f64();
        o.text(b->text(i, v));
        break;
      }
      case phActivate: {
        double rate = r.f64();
        int32_t frames = r.i32();
        o.u8(b->activate(rate, frames) ? 1 : 0);
        break;
      }
      case phDeactivate:
        b->deactivate();
        break;
      case phStop:
        audioDo([this] { b->stop(); });
        return;
      case phSave: {
        // Values queued for the processor (a flush the plug-in cannot take between blocks) are not
        // in the state yet: the other side is told, so it asks again after the next block.
        bool behind = false;
        audioDo([&] { behind = p->pendParams.load(std::memory_order_relaxed); });
        // The bytes go with the plug-in's answer, also when it said no.
        std::string s;
        bool ok = b->saveBytes(s);
        // A state too big for one frame would read as a broken stream on the other side and
        // cost a healthy child its life: it is refused instead.
        if (s.size() > phMaxFrame - 64) {
          s.clear();
          ok = false;
        }
        o.bytes(s);
        o.u8(ok ? 1 : 0);
        o.u8(behind ? 1 : 0);
        break;
      }
      case phLoad:
        o.u8(b->load(r.bytes()) ? 1 : 0);
        break;
      case phLatency:
        o.i32(b->latency());
        break;
      case phSetMain: {
        int32_t i = r.i32();
        double v = r.f64();
        b->setMain(i, v);
        return;
      }
      case phFlush: {
        std::vector<plugEv> evs = r.evs();
        audioDo([&] {
          for (auto& e : evs) p->queue(e);
          b->flush(*p);
        });
        return;
      }
      case phGuiOpen: {
        std::string title = r.text();
        // Where the window goes; a request without it (short) reads as none.
        plat::embedAt at;
        at.owner = static_cast<unsigned long>(r.i64());
        at.x = r.i32();
        at.y = r.i32();
        at.w = r.i32();
        at.h = r.i32();
        h->guiAt = r.bad ? plat::embedAt{} : at;
        bool ok = b->guiOpen(title);
        if (ok) gui = true;
        o.u8(ok ? 1 : 0);
        break;
      }
      case phGuiClose:
        if (gui) b->guiClose();
        gui = false;
        break;
      case phGuiResize: {
        int32_t w = r.i32(), ht = r.i32();
        b->guiResize(w, ht);
        return;
      }
      case phGuiRequest: {
        int32_t w = r.i32(), ht = r.i32();
        b->guiRequest(w, ht);
        return;
      }
      case phClose:
        if (gui) b->guiClose();
        b->close();
        std::_Exit(0);
      case phTexts: {
        uint32_t c = r.u32();
        std::vector<std::string> t;
        for (uint32_t k = 0; k < c && !r.bad; k++) {
          int32_t i = r.i32();
          double v = r.f64();
          if (r.bad) break;
          t.push_back(b->text(i, v));
        }
        for (auto& s : t) o.text(s);
        break;
      }
      default:
        break;
    }
    reply(id, o.b);
  }

  void guarded(const phJob& j) {
    try {
      handle(j.kind, j.id, j.payload);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "plugin error: %s\n", e.what());
      reply(j.id, "");
    } catch (...) {
      std::fprintf(stderr, "plugin error: unknown failure\n");
      reply(j.id, "");
    }
  }

  void read() {
    phReader r(fd);
    for (;;) {
      phJob j;
      // The parent closed the socket or went away: nothing else ends a child.
      if (!r.recv(j.kind, j.id, j.payload).empty()) std::_Exit(0);
      {
        std::unique_lock<std::mutex> g(qmu);
        room.wait(g, [this] { return q.size() < jobCap; });
        q.push_back(std::move(j));
      }
      uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(efd, &one, sizeof one);
    }
  }

  void drain() {
    for (;;) {
      phJob j;
      {
        std::lock_guard<std::mutex> g(qmu);
        if (q.empty()) return;
        j = std::move(q.front());
        q.pop_front();
      }
      room.notify_one();
      guarded(j);
      tellX();
    }
  }

  // An editor's failed X requests are the plug-in's faults, told as its other faults are, right
  // after the request or the events they came with.
  static void tellX() {
    for (const std::string& e : plat::embedXErrors()) std::fprintf(stderr, "plugin error: x error: %s\n", e.c_str());
  }

  void pump() {
    if (!b) return;
    uint32_t f = h->flags.exchange(0, std::memory_order_acq_rel);
    if (f & 1) plugSafe([this] { b->onMain(); });
    bool d = h->dirty.exchange(false, std::memory_order_acq_rel);
    uint32_t rest = f & ~1u;
    if (rest || d) {
      phBuf o;
      o.u32(rest);
      o.i32(h->reqW.load(std::memory_order_relaxed));
      o.i32(h->reqH.load(std::memory_order_relaxed));
      o.u8(d ? 1 : 0);
      if (!phSend(fd, wmu, phBits, 0, o.b).empty()) std::_Exit(0);
    }
    {
      std::lock_guard<std::mutex> g(outMu);
      spare.swap(outs);
    }
    if (!spare.empty()) {
      phBuf o;
      o.u32(uint32_t(spare.size()));
      for (auto& x : spare) {
        o.i32(x.pi);
        o.f64(x.v);
      }
      spare.clear();
      if (!phSend(fd, wmu, phOuts, 0, o.b).empty()) std::_Exit(0);
    }
    if (gui || b->needTick()) plugSafe([this] { b->tick(); });
  }

  std::vector<pollfd> pfs;

  [[noreturn]] void loop() {
    for (;;) {
      int ms = b && (gui || b->needTick()) ? 8 : 50;
      // The plug-in's own descriptors wake the loop too: its handler runs in the pump's tick as
      // soon as one is ready, not a timer period later.
      pfs.assign(1, pollfd{efd, POLLIN, 0});
      if (b)
        for (const plugFd& f : b->fds()) {
          short ev = short(((f.flags & 1) ? POLLIN : 0) | ((f.flags & 2) ? POLLOUT : 0));
          if (f.fd >= 0) pfs.push_back(pollfd{f.fd, ev, 0});
        }
      // An open editor's display connection too: its events are pumped at once.
      if (int xfd = plat::embedFd(); xfd >= 0) pfs.push_back(pollfd{xfd, POLLIN, 0});
      int r = ::poll(pfs.data(), nfds_t(pfs.size()), ms);
      if (r > 0 && (pfs[0].revents & POLLIN)) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(efd, &v, sizeof v);
      }
      drain();
      plat::embedPump();
      tellX();
      pump();
    }
  }

  // The scheduling the program's render threads would get; what the system refuses stays as is.
  static void raise() {
    rlimit rt{}, ni{};
    long long rtl = ::getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur != RLIM_INFINITY ? (long long)rt.rlim_cur : -1;
    long long nil = ::getrlimit(RLIMIT_NICE, &ni) == 0 && ni.rlim_cur != RLIM_INFINITY ? (long long)ni.rlim_cur : -1;
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, 0);
    audio::rtWant w = audio::rtWanted(0, ::geteuid() == 0, rtl, nil, errno ? 0 : base);
    if (w.fifo > 0) {
      sched_param sp{};
      sp.sched_priority = w.fifo;
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return;
    }
    if (w.nice < base) ::setpriority(PRIO_PROCESS, 0, w.nice);
  }

  void audio() {
    raise();
    // What was served last, not what was asked last: a block the parent handed over before this
    // thread ran (a restarted device keeps playing while its child opens) is still served.
    uint32_t last = phGet(sh->done);
    phPace pace;
    for (;;) {
      // Asleep until shortly before the next block is due, then watching the word for it: the
      // hand-over costs no wake-up. A block that does not come in its window ends the watch.
      bool lateWake = false;
      if (int64_t due = pace.due(); due > 0) {
        if (audio::wallNs() < due - watchLeadNs) phAwait(sh->req, sh->cwait, last, due - watchLeadNs, 0);
        lateWake = audio::wallNs() > due && phGet(sh->req) != last;
        int64_t end = due + watchTailNs;
        if (!phAwait(sh->req, sh->cwait, last, end, end - audio::wallNs())) pace.missed();
      }
      phAwait(sh->req, sh->cwait, last, audio::wallNs() + 1000000000, 0);
      if (phGet(sh->quit)) return;
      uint32_t r = phGet(sh->req);
      if (r == last) continue;
      if (lateWake)
        pace.kept();
      else
        pace.arrived(audio::wallNs());
      int k = sh->n;
      n = k >= 1 && k <= quantum ? k : quantum;
      std::memcpy(p->in, sh->in[0], sizeof(float) * size_t(n));
      std::memcpy(p->in + quantum, sh->in[1], sizeof(float) * size_t(n));
      p->t = sh->t;
      p->steady = sh->steady;
      p->tr = sh->tr;
      h->ac->Do(run);
      std::memcpy(sh->out[0], p->out, sizeof(float) * size_t(n));
      std::memcpy(sh->out[1], p->out + quantum, sizeof(float) * size_t(n));
      phSet(sh->done, r);
      if (phGet(sh->pwait) != 0) phWake(sh->done);
      last = r;
    }
  }

  // Under the audio lock.
  void block() {
    p->collect(n, p->t);
    int nb = sh->nb;
    if (nb < 0) nb = 0;
    if (nb > phMaxEv) nb = phMaxEv;
    for (int i = 0; i < nb && p->nb < blockCap; i++) {
      plugEv e = sh->ev[i];
      if (e.off < 0 || e.off >= n) e.off = 0;
      int at = p->nb;
      while (at > 0 && p->blk[at - 1].off > e.off) at--;
      for (int j = p->nb; j > at; j--) p->blk[j] = p->blk[j - 1];
      p->blk[at] = e;
      p->nb++;
    }
    p->inProc.store(true, std::memory_order_relaxed);
    b->process(*p, n);
    p->inProc.store(false, std::memory_order_relaxed);
    p->ticks.fetch_add(1, std::memory_order_relaxed);
  }
};

}  // namespace

bool plugHostChild() {
  answered = true;
  const char* v = std::getenv("QUORVANE_PLUGHOST");
  if (!v || !*v) return false;
  plugFormats();
  std::string s = v;
  ::unsetenv("QUORVANE_PLUGHOST");
  std::string dir, base;
  int ppid = 0;
  if (!phEnvParse(s, dir, base, ppid)) std::_Exit(2);
  plugBecomeMain();
  auto* c = new phChild();
  c->ppid = ppid;
  c->outs.reserve(outCap);
  c->spare.reserve(outCap);
  c->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string sock = dir + "/c";
  if (c->fd < 0 || sock.size() >= sizeof sa.sun_path) std::_Exit(2);
  std::memcpy(sa.sun_path, sock.c_str(), sock.size() + 1);
  if (::connect(c->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::_Exit(2);
  if (!phMap(dir + "/m", false, c->shm).empty()) std::_Exit(2);
  c->sh = c->shm.sh();
  c->efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (c->efd < 0) std::_Exit(2);
  plugWakeFd(c->efd);
  // The child ends with the program, whatever the plug-in is doing: the closed connection may not
  // be read while requests wait for a stuck plug-in.
  if (ppid > 0) {
    int pf = int(::syscall(SYS_pidfd_open, ppid, 0));
    if (pf < 0 || ::getppid() != ppid) std::_Exit(0);
    std::thread([pf] {
      pollfd p{pf, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      std::_Exit(0);
    }).detach();
  }
  std::thread([c] { c->read(); }).detach();
  c->loop();
}

}  // namespace plugins
