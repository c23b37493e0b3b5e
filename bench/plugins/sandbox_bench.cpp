// The sandbox's cost: 1, 4 and 16 instances of a gain plug-in, each block handed to its host
// child the way an output thread pulls a 128-frame 48 kHz stream, in turns with the same plug-in
// in-process. Per turn: the block's round trip (hand-over to the answer seen) at p50, p99, p99.9
// and max, the CPU of the main process and of the children per instance, and blocks missed
// (answered too late, so passed dry). The pulling thread takes an output thread's scheduling.
// Targets: p99.9 under 0.2 ms, under 5% of one core per instance over in-process, no missed
// block, the output the same to the bit.
// Usage: bench_plugins_sandbox [seconds per turn, 60 by default] [instances, else 1, 4 and 16].
// QV_BENCH_TRACE=1 also lists the children's threads: faults and context switches.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "plugins/sandback.h"

namespace {

using namespace plugins;

double cpuSelf() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpuOf(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(f, s);
  size_t p = s.rfind(')');
  if (p == std::string::npos) return 0;
  std::vector<std::string> w;
  std::string cur;
  for (size_t i = p + 2; i <= s.size(); i++) {
    if (i == s.size() || s[i] == ' ') {
      w.push_back(cur);
      cur.clear();
    } else {
      cur += s[i];
    }
  }
  // utime and stime are the 14th and 15th fields; w starts at the 3rd.
  if (w.size() < 13) return 0;
  return double(std::atoll(w[11].c_str()) + std::atoll(w[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// Per thread of a child: name, minor and major faults, voluntary and involuntary switches.
std::string threadsOf(int pid) {
  std::string r;
  std::string d = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(d.c_str());
  if (!dir) return r;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string t = d + "/" + e->d_name;
    std::ifstream st(t + "/stat");
    std::string s;
    std::getline(st, s);
    size_t p = s.rfind(')');
    std::vector<std::string> w;
    std::string cur;
    for (size_t i = p + 2; p != std::string::npos && i <= s.size(); i++) {
      if (i == s.size() || s[i] == ' ') {
        w.push_back(cur);
        cur.clear();
      } else {
        cur += s[i];
      }
    }
    std::ifstream ss(t + "/status");
    std::string line, vol, inv;
    while (std::getline(ss, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) vol = line.substr(24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) inv = line.substr(27);
    }
    if (w.size() > 10)
      r += "  pid " + std::to_string(pid) + " tid " + e->d_name + " prio " + (w.size() > 15 ? w[15] : "") + " minflt " + w[7] +
           " majflt " + w[9] + " vol" + vol + " invol" + inv + "\n";
  }
  closedir(dir);
  return r;
}

struct turn {
  std::vector<int64_t> ns;
  int missed = 0;
  double cpu = 0;
  // Where the missed blocks fell: block, instance, the call's time.
  std::vector<std::array<int64_t, 3>> where;
  std::string faults;
  std::vector<float> out;
};

turn run(int count, bool child, double seconds) {
  hst.factory = child ? backFactory(plugProxyOpen) : backFactory(qvtest::sandOpen);
  auto ac = wa::NewContext(48000);
  std::vector<plugHostP> hosts;
  std::vector<std::unique_ptr<plugProc>> procs;
  std::vector<int> pids;
  for (int i = 0; i < count; i++) {
    auto [h, err] = plugOpen(qvtest::sandInfo("gain"), ac);
    if (!h) {
      std::fprintf(stderr, "open failed: %s\n", err.c_str());
      std::exit(1);
    }
    auto p = std::make_unique<plugProc>();
    p->h = h.get();
    p->fx = true;
    h->b->setProc(p.get());
    pids.push_back(plugProxyChild(h->b.get()).first);
    hosts.push_back(h);
    procs.push_back(std::move(p));
  }
  turn t;
  int blocks = int(seconds * 48000 / 128);
  t.ns.reserve(size_t(blocks) * size_t(count));
  t.out.reserve(size_t(blocks) * 128);
  double c0 = cpuSelf(), k0 = 0;
  for (int pid : pids) k0 += cpuOf(pid);
  auto next = std::chrono::steady_clock::now();
  for (int b = 0; b < blocks; b++) {
    next += std::chrono::nanoseconds(2666667);
    std::this_thread::sleep_until(next);
    for (int i = 0; i < count; i++) {
      plugProc& p = *procs[size_t(i)];
      for (int s = 0; s < 2 * quantum; s++) p.in[s] = float((b * 131 + s * 7 + i) % 97) / 97.f;
      int64_t t0 = audio::wallNs();
      hosts[size_t(i)]->b->process(p, quantum);
      t.ns.push_back(audio::wallNs() - t0);
      p.steady += quantum;
      bool wet = true;
      for (int s = 0; s < 2 * quantum && wet; s++) wet = p.out[s] == p.in[s] * 0.5f;
      if (!wet) {
        t.missed++;
        if (t.where.size() < 64) t.where.push_back({b, i, audio::wallNs() - t0});
      }
      if (i == 0)
        for (int s = 0; s < quantum; s++) t.out.push_back(p.out[s]);
    }
  }
  double k1 = 0;
  for (int pid : pids) k1 += cpuOf(pid);
  if (std::getenv("QV_BENCH_TRACE"))
    for (int pid : pids) t.faults += threadsOf(pid);
  t.cpu = (cpuSelf() - c0 + (k1 - k0)) / seconds / count;
  for (auto& h : hosts) h->close();
  return t;
}

double pct(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
  return double(v[i]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  hst.formats["test"] = qvtest::sandOpen;
  if (plugScanChild() || plugHostChild()) return 0;
  hst.pumpTask = false;
  // The pulling thread is scheduled as an output's thread is (real-time where the system allows).
  audio::rtRaise(0);
  audio::rtFollow();
  double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  if (!(seconds > 0)) seconds = 60;
  std::printf("%-10s %-10s %9s %9s %9s %9s %9s %7s %s\n", "instances", "where", "p50 ms", "p99 ms", "p99.9 ms",
              "max ms", "cpu/inst", "missed", "equal");
  bool ok = true;
  std::vector<int> counts = {1, 4, 16};
  if (argc > 2 && std::atoi(argv[2]) > 0) counts = {std::atoi(argv[2])};
  for (int count : counts) {
    turn in = run(count, false, seconds);
    turn ch = run(count, true, seconds);
    bool same = in.out == ch.out;
    for (auto* t : {&in, &ch})
      std::printf("%-10d %-10s %9.4f %9.4f %9.4f %9.4f %8.2f%% %7d %s\n", count, t == &in ? "in-process" : "child",
                  pct(t->ns, 0.5), pct(t->ns, 0.99), pct(t->ns, 0.999), pct(t->ns, 1), t->cpu * 100, t->missed,
                  t == &in ? "" : same ? "yes" : "no");
    for (auto& w : ch.where)
      std::printf("  missed: block %lld instance %lld after %.4f ms\n", (long long)w[0], (long long)w[1], double(w[2]) / 1e6);
    std::fputs(ch.faults.c_str(), stdout);
    double over = (ch.cpu - in.cpu) * 100;
    bool fine = pct(ch.ns, 0.999) < 0.2 && over < 5 && ch.missed == 0 && same;
    std::printf("  %d: %.2f%% of a core per instance over in-process: %s\n", count, over, fine ? "within the targets" : "OUTSIDE the targets");
    ok = ok && fine;
  }
  return ok ? 0 : 1;
}
