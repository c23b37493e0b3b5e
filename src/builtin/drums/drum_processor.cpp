// The drum synth's processor: the queue of timed hits, choking, the 40-hit cap, the mix into the
// main and per-voice outputs, and the view of sounding hits for the panel.
#include <cmath>

#include "builtin/drums/drums.h"

namespace drums {

namespace {

// "hat" and "open" choke each other; every other voice is in no group.
int chokeOf(int v) { return v == 3 || v == 4 ? 1 : 0; }

}  // namespace

xd8Proc::xd8Proc(double rate) : sr(rate) {
  hs.reserve(kMaxHits + 1);
  q.reserve(kQueueCap);
  view.reserve(kMaxHits + 1);
  smp.reserve(256);
  // Any fixed start serves: the seeds only need to differ from hit to hit.
  rng = 0x9E3779B97F4A7C15ull ^ uint64_t(rate);
}

int32_t xd8Proc::nextSeed() {
  // splitmix64: lock-free and private to the audio thread, so drawing a seed never waits.
  uint64_t z = (rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return int32_t(z & 0x7FFFFFFF);
}

void xd8Proc::send(double now, const hitMsg& m) {
  if (now < m.at) {
    if (q.size() >= q.capacity()) {
      dropped++;
      return;
    }
    // qPush: appended, then moved back past every later-timed entry; equal times keep arrival order.
    q.push_back(m);
    size_t k = q.size() - 1;
    while (k > 0 && q[k - 1].at > m.at) {
      q[k] = q[k - 1];
      k--;
    }
    q[k] = m;
    return;
  }
  hit(m);
}

void xd8Proc::hit(const hitMsg& m) {
  if (!hasKit || m.i < 0 || m.i >= kVoices) return;
  const xd8V& kv = kit[size_t(m.i)];
  xd8Snd v = soundOf(kv);
  if (m.tune != 0) v.F *= std::exp2(m.tune / 12);
  int g = chokeOf(m.i);
  if (g != 0)
    for (auto& h : hs)
      if (h.vi != m.i && chokeOf(h.vi) == g && h.kill == 0) h.kill = 200;
  const xd8Smp* s = nullptr;
  if (!kv.Smp.empty()) {
    auto it = smp.find(kv.Smp);
    if (it != smp.end()) s = it->second;
  }
  if (hs.size() >= kMaxHits) hs.erase(hs.begin());
  hs.emplace_back();
  xd8NewHit(hs.back(), v, m.i, m.v, sr, nextSeed(), s);
}

void xd8Proc::panic() {
  q.clear();
  for (auto& h : hs)
    if (h.kill == 0) h.kill = 200;
}

void xd8Proc::fresh(uint64_t seed) {
  q.clear();
  hs.clear();
  rng = seed;
}

void xd8Proc::takeKit(xd8Kit& k) {
  std::swap(kit, k);
  hasKit = true;
}

void xd8Proc::takeSmp(std::unordered_map<std::string, const xd8Smp*>::node_type& node) {
  if (node.empty()) return;
  auto it = smp.find(node.key());
  if (it != smp.end()) {
    it->second = node.mapped();
    return;
  }
  smp.insert(std::move(node));
}

void xd8Proc::Process(std::span<const wa::Port>, std::span<const wa::Port> outputs, double time) {
  if (outputs.empty() || outputs[0].n == 0) return;
  const int N = 128;
  while (!q.empty() && q.front().at <= time + N / sr) {
    hitMsg m = q.front();
    q.erase(q.begin());
    hit(m);
  }
  float* o0 = outputs[0][0];
  float* o1 = outputs[0].n > 1 ? outputs[0][1] : nullptr;
  // Hit by hit over the quantum, each one's state staying in registers; the sums still take the
  // hits newest to oldest, frame by frame, so they add in the same order as sample by sample.
  double main[N] = {}, x[N];
  double bus[kVoices][N];
  if (sep)
    for (auto& b : bus) std::fill(b, b + N, 0.0);
  for (size_t k = hs.size(); k-- > 0;) {
    xd8Hit& h = hs[k];
    int m = h.run(x, N);
    double* to = sep >> h.vi & 1 ? bus[h.vi] : main;
    for (int f = 0; f < m; f++) to[f] += x[f];
    // Done within the quantum: it leaves without moving the order of the others. One that ends
    // on the quantum's last frame leaves with the next quantum, as the view shows it until then.
    if (m < N) hs.erase(hs.begin() + long(k));
  }
  for (int f = 0; f < N; f++) {
    float y = float(std::tanh(0.9 * main[f]));
    o0[f] = y;
    if (o1) o1[f] = y;
  }
  if (sep)
    for (int k = 0; k < kVoices && size_t(k + 1) < outputs.size(); k++)
      if (sep >> k & 1 && outputs[size_t(k) + 1].n > 0)
        for (int f = 0; f < N; f++) outputs[size_t(k) + 1][0][f] = float(std::tanh(0.9 * bus[k][f]));
  // The panel copies this list under the same lock; when it is busy this quantum's view is skipped.
  std::unique_lock<std::mutex> g(mu, std::try_to_lock);
  if (!g.owns_lock()) return;
  view.clear();
  for (auto& h : hs) view.push_back({double(h.vi), double(h.i) / double(h.n), h.kill > 0 ? h.kill / 200.0 : 1.0});
}

bool xd8Proc::viewCopy(std::vector<std::array<double, 3>>& out) {
  std::lock_guard<std::mutex> g(mu);
  out.assign(view.begin(), view.end());
  return true;
}

}  // namespace drums
