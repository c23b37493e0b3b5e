// The convolver: stages and their block convolution, the job queue and workers, and the node.
#include "wa/convolver.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "wa/hooks.h"
#include "wa/rt.h"

namespace wa {

namespace {


// Output ring: the smallest power of two above the farthest a stage that adds into it writes
// ahead of the quantum being read, 512 + 128 frames (the 512-sample stage; the stages after it
// hand their blocks out through their job slots).
constexpr int kRing = 1024;
constexpr int kLongest = 131072;  // the largest block of a background stage

// The scratch of the `local` stages, one per thread: their transforms' working arrays and the
// result a stage adds into the output ring at once. Sixteen synthesiser channels' stages in one
// shared set stay in the processor's nearest caches, where a set of their own each is fetched
// from memory every time. Plain arrays, so nothing is made on the audio thread.
constexpr int kLocalMax = 512;  // the largest block of a local stage
// The product sums too: a local stage starts them fresh and transforms them back in the same call,
// so they need not outlive it.
struct LocalScratch {
  alignas(64) float fft[4 * (kLocalMax + 16)];
  alignas(64) float out[2 * kLocalMax];
  alignas(64) float accRe[kLocalMax + 16];
  alignas(64) float accIm[kLocalMax + 16];
};
thread_local LocalScratch localScratch;

// ---- the job queue: bounded, many producers (audio threads) and many consumers (workers) ----

struct Job {
  ConvStageP st;
  int64_t k = 0;
};

struct JobQueue {
  static constexpr size_t Cap = 256;
  struct Cell {
    // seq: a cell's turn. The producer's release store after writing the job and the consumer's
    // acquire load hand the job over; the consumer's release store after moving it out gives the
    // cell back.
    std::atomic<size_t> seq;
    Job job;
  };
  Cell cells[Cap];
  alignas(64) std::atomic<size_t> enq{0};  // relaxed: positions are claimed by compare-and-set
  alignas(64) std::atomic<size_t> deq{0};
  // events: counts pushed jobs; the idle workers wait on it (see workerLoop). Release by the
  // producer after the job is in its cell; the consumer's acquire on the cell does the rest.
  alignas(64) std::atomic<uint32_t> events{0};
  // sleepers: workers in (or about to enter) wait; relaxed: a worker reads `events` before its
  // last look at the queue, so a job pushed while it goes to sleep makes the wait return at once.
  std::atomic<int> sleepers{0};
  // waking: a render has woken a worker that has not got up yet, so the jobs it pushes meanwhile
  // need no wake of their own (the woken worker takes them all, waking more while jobs remain).
  // Relaxed: it only saves wake calls; a job missed by it is found by the lookout's poll.
  std::atomic<bool> waking{false};
  // nap: 1 while the lookout sleeps without a timeout (no job for a long while, see workerLoop);
  // the next push wakes it. Sequentially consistent with `events`: the lookout sets nap and then
  // reads events, a producer adds to events and then reads nap, so at least one of them sees the
  // other's write and no job is pushed unseen by a lookout going to sleep for good.
  alignas(64) std::atomic<uint32_t> nap{0};
  std::atomic<int64_t> naps{0};  // naps begun, for tests; relaxed

  JobQueue() {
    for (size_t i = 0; i < Cap; i++) cells[i].seq.store(i, std::memory_order_relaxed);
  }

  // Audio side: never waits; false when the queue is full.
  bool push(const ConvStageP& st, int64_t k) {
    size_t pos = enq.load(std::memory_order_relaxed);
    Cell* c;
    for (;;) {
      c = &cells[pos & (Cap - 1)];
      const size_t s = c->seq.load(std::memory_order_acquire);
      const intptr_t dif = intptr_t(s) - intptr_t(pos);
      if (dif == 0) {
        if (enq.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (dif < 0) {
        return false;
      } else {
        pos = enq.load(std::memory_order_relaxed);
      }
    }
    c->job.st = st;  // the cell's pointer was moved out: nothing is released here
    c->job.k = k;
    c->seq.store(pos + 1, std::memory_order_release);
    // No wake-up call from here while the lookout polls: waking a thread from the rendering thread
    // can cost it its processor for milliseconds. The lookout worker finds the job within its poll
    // interval. Only the first job after a long stretch without any finds it napping and wakes it
    // (a call that never blocks), so a still program costs no processor time at all.
    events.fetch_add(1, std::memory_order_seq_cst);
    if (nap.load(std::memory_order_seq_cst) != 0 && nap.exchange(0, std::memory_order_relaxed) != 0)
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&nap), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    return true;
  }

  bool pop(Job& out) {
    size_t pos = deq.load(std::memory_order_relaxed);
    Cell* c;
    for (;;) {
      c = &cells[pos & (Cap - 1)];
      const size_t s = c->seq.load(std::memory_order_acquire);
      const intptr_t dif = intptr_t(s) - intptr_t(pos + 1);
      if (dif == 0) {
        if (deq.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (dif < 0) {
        return false;
      } else {
        pos = deq.load(std::memory_order_relaxed);
      }
    }
    out.st = std::move(c->job.st);
    out.k = c->job.k;
    c->seq.store(pos + Cap, std::memory_order_release);
    return true;
  }

  bool pending() const {
    return enq.load(std::memory_order_relaxed) != deq.load(std::memory_order_relaxed);
  }

  // Sleeps while `events` still reads `seen`: for ever, or up to the timeout when one is given.
  void wait(uint32_t seen, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&events), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
  }
  void wakeOne() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&events), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
};

// jobs: set once inside call_once by the first CreateConvolver; the audio side reads it only in
// a convolver's render, which the graph lock orders after that creation.
JobQueue* jobs = nullptr;
// workerN: release after the queue and the workers exist, acquire by readers of the count.
std::atomic<int> workerN{0};

// The audio side never wakes a worker while convolvers run. Worker 0 is the lookout: it polls the
// queue every 2 ms (a block has at least 8192 frames, over 40 ms, before its result is due). Any
// worker that takes a job while more are waiting wakes one sleeping worker, so a burst spreads
// over the pool. After a stretch without any job longer than the gap between two blocks of a
// running convolver (8192 frames, under 3 s down to 3 kHz) the lookout naps until the next push
// wakes it: a program that convolves nothing then has no thread waking every 2 ms.
constexpr int kIdlePolls = 1500;  // 3 s of polls

void workerLoop(JobQueue& q, bool lookout) {
  static const timespec poll = {0, 2000000};
  uint32_t seen = 0;
  int idle = 0;  // the lookout's polls in a row that found no new job
#if defined(__x86_64__) || defined(__i386__)
  // The same arithmetic as the rendering threads (denormals flushed): a block comes out the same
  // whether a worker or a waiting offline render computed it, and decaying tails stay fast.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
  unsigned long fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  asm volatile("msr fpcr, %0" : : "r"(fpcr | (1ul << 24)));
#endif
  Job j;
  for (;;) {
    // Read the count before the last look: a job pushed after it changes the count, so the
    // wait returns at once.
    const uint32_t e = q.events.load(std::memory_order_acquire);
    if (q.pop(j)) {
      if (q.pending()) q.wakeOne();
      j.st->compute(j.k);
      j.st.reset();  // a replaced engine's last stage may go here, off the audio thread
      continue;
    }
    if (lookout) {
      if (e != seen) {
        seen = e;
        idle = 0;
      } else if (++idle >= kIdlePolls) {
        idle = 0;
        q.naps.fetch_add(1, std::memory_order_relaxed);
        q.nap.store(1, std::memory_order_seq_cst);
        // A job pushed since `e` was read has seen nap 0 and not woken anyone: look again.
        if (q.events.load(std::memory_order_seq_cst) == e)
          syscall(SYS_futex, reinterpret_cast<uint32_t*>(&q.nap), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
        q.nap.store(0, std::memory_order_relaxed);
        continue;
      }
    }
    q.sleepers.fetch_add(1, std::memory_order_relaxed);
    q.wait(e, lookout ? &poll : nullptr);
    q.sleepers.fetch_sub(1, std::memory_order_relaxed);
    q.waking.store(false, std::memory_order_relaxed);
  }
}

int cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return int(std::thread::hardware_concurrency());
}

void startWorkers() {
  static std::once_flag once;
  std::call_once(once, [] {
    jobs = new JobQueue;  // lives as long as the workers, that is, the program
    const int n = std::min(std::max(cpus() - 2, 1), 6);
    for (int i = 0; i < n; i++) std::thread([i] { workerLoop(*jobs, i == 0); }).detach();
    workerN.store(n, std::memory_order_release);
  });
}

}  // namespace

int convWorkers() { return workerN.load(std::memory_order_acquire); }

bool convLookoutNapping() { return jobs && jobs->nap.load(std::memory_order_relaxed) != 0; }

int64_t convLookoutNaps() { return jobs ? jobs->naps.load(std::memory_order_relaxed) : 0; }

// ---- stages ----

ConvStage::ConvStage(int b_, int off_, int parts_, bool async_)
    : b(b_),
      off(off_),
      parts(parts_),
      async(async_),
      fdlRe(size_t(parts_) * size_t(b_ + 1)),
      fdlIm(size_t(parts_) * size_t(b_ + 1)),
      fft(2 * b_),
      accRe(size_t(b_ + 1)),
      accIm(size_t(b_ + 1)),
      tmp(size_t(2 * b_)) {
  quiet.assign(size_t(parts_), 0);
  for (int s = 0; s < 2; s++) {
    ready[s].store(-1, std::memory_order_relaxed);
    want[s].store(-1, std::memory_order_relaxed);
    claim[s].store(0, std::memory_order_relaxed);
    if (async) {
      inCopy[s].assign(size_t(2 * b), 0.0f);
      res[s].assign(size_t(b), 0.0f);
    }
  }
  if (async) wwin.assign(size_t(2 * b), 0.0f);
}

namespace {

// Whether every value is ±0 (a value that is not a number counts as sound): the bits without the
// sign, or-ed together, which runs in vector lanes where a float compare does not.
bool allZero(const float* x, int n) {
  uint32_t any = 0;
  for (int i = 0; i < n; i++) any |= std::bit_cast<uint32_t>(x[i]) & 0x7fffffffu;
  return any == 0;
}

}  // namespace

void ConvStage::push(const float* window) { push(window, allZero(window, 2 * b)); }

void ConvStage::push(const float* window, bool zero) {
  take(window, zero);
  std::fill(accRe.begin(), accRe.end(), 0.0f);
  std::fill(accIm.begin(), accIm.end(), 0.0f);
}

void ConvStage::take(const float* window, bool zero) { take(window, window ? window + b : nullptr, zero); }

void ConvStage::take(const float* lo, const float* hi, bool zero) {
  if (local) fft.scratchAt(localScratch.fft);
  if (zero) {
    // The transform of silence is silence: no transform, and the sums will leave it out.
    pushSilence();
  } else {
    head = head == 0 ? parts - 1 : head - 1;
    const size_t o = size_t(head) * size_t(b + 1);
    fft.forward(lo, hi, fdlRe.data() + o, fdlIm.data() + o);
    ffts.fetch_add(1, std::memory_order_relaxed);
    quiet[size_t(head)] = 0;
  }
}

void ConvStage::pushSilence() {
  head = head == 0 ? parts - 1 : head - 1;
  const size_t o = size_t(head) * size_t(b + 1);
  if (!quiet[size_t(head)]) {
    std::fill(fdlRe.begin() + ptrdiff_t(o), fdlRe.begin() + ptrdiff_t(o + size_t(b + 1)), 0.0f);
    std::fill(fdlIm.begin() + ptrdiff_t(o), fdlIm.begin() + ptrdiff_t(o + size_t(b + 1)), 0.0f);
    quiet[size_t(head)] = 1;
  }
}

namespace {

// The product sum over partitions, one partition at a time: the plain form, and the reference
// every faster one must equal bit for bit. `fresh`: the sums start from +0 rather than from what
// the accumulators hold.
// The sums go into ar and ai (b + 1 each).
void macPlain(ConvStage& S, int first, int end, bool fresh, float* __restrict ar, float* __restrict ai) {
  const int n = S.b + 1;
  if (fresh) {
    std::fill(ar, ar + n, 0.0f);
    std::fill(ai, ai + n, 0.0f);
  }
  for (int p = first; p < end; p++) {
    int d = S.head + p;
    if (d >= S.parts) d -= S.parts;
    const float* __restrict xr = S.fdlRe.data() + size_t(d) * size_t(n);
    const float* __restrict xi = S.fdlIm.data() + size_t(d) * size_t(n);
    const float* __restrict hr = S.hRe + size_t(p) * size_t(n);
    const float* __restrict hi = S.hIm + size_t(p) * size_t(n);
    for (int i = 0; i < n; i++) {
      ar[i] += xr[i] * hr[i] - xi[i] * hi[i];
      ai[i] += xr[i] * hi[i] + xi[i] * hr[i];
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_MAC_AVX2 1
// One pass of G partitions over every bin; the partitions' spectra lie at offsets ox (input) and
// oh (response) from the stage's arrays, the real and imaginary parts at the same offset.
template <int G, bool Fresh>
__attribute__((target("avx2"))) inline void macPass(ConvStage& S, const size_t* ox, const size_t* oh, float* ar,
                                                    float* ai) {
  const int n = S.b + 1;
  const float* XR = S.fdlRe.data();
  const float* XI = S.fdlIm.data();
  const float* HR = S.hRe;
  const float* HI = S.hIm;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 r = Fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(ar + i);
    __m256 m = Fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(ai + i);
    for (int j = 0; j < G; j++) {
      const __m256 a = _mm256_loadu_ps(XR + ox[j] + i), b = _mm256_loadu_ps(XI + ox[j] + i);
      const __m256 c = _mm256_loadu_ps(HR + oh[j] + i), e = _mm256_loadu_ps(HI + oh[j] + i);
      r = _mm256_add_ps(r, _mm256_sub_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(b, e)));
      m = _mm256_add_ps(m, _mm256_add_ps(_mm256_mul_ps(a, e), _mm256_mul_ps(b, c)));
    }
    _mm256_storeu_ps(ar + i, r);
    _mm256_storeu_ps(ai + i, m);
  }
  for (; i < n; i++) {
    float r = Fresh ? 0.0f : ar[i], m = Fresh ? 0.0f : ai[i];
    for (int j = 0; j < G; j++) {
      const size_t x = ox[j] + size_t(i), h = oh[j] + size_t(i);
      r += XR[x] * HR[h] - XI[x] * HI[h];
      m += XR[x] * HI[h] + XI[x] * HR[h];
    }
    ar[i] = r;
    ai[i] = m;
  }
}

template <bool Fresh>
__attribute__((target("avx2"))) void macGroup(ConvStage& S, int g, const size_t* ox, const size_t* oh, float* ar,
                                              float* ai) {
  switch (g) {
    case 1: return macPass<1, Fresh>(S, ox, oh, ar, ai);
    case 2: return macPass<2, Fresh>(S, ox, oh, ar, ai);
    case 3: return macPass<3, Fresh>(S, ox, oh, ar, ai);
    default: return macPass<4, Fresh>(S, ox, oh, ar, ai);
  }
}

// Eight bins at a time, and up to four partitions per pass over the sums, which stay in
// registers meanwhile (more streams at once measured slower: the sums wait on memory, not on
// arithmetic). A fresh sum's first pass writes the accumulators without reading them. Each bin
// still takes the partitions in order with the same roundings as macPlain (a multiply, then a
// subtract or add, then the add to the sum; no fused operations, which AVX2 alone does not
// enable), so the two give the same bits: a fresh sum starts from a register of +0 just as the
// plain form starts from a zeroed accumulator.
__attribute__((target("avx2"))) void macAvx2(ConvStage& S, int first, int end, bool fresh, float* ar, float* ai) {
  constexpr int G = 4;
  const size_t n = size_t(S.b + 1);
  // Partitions whose input spectrum is silence are left out: the remaining ones still come in
  // order, so each sum takes the same non-zero terms in the same order (see `quiet`).
  int p = first;
  for (;;) {
    int g = 0;
    size_t ox[G], oh[G];
    for (; p < end && g < G; p++) {
      int d = S.head + p;
      if (d >= S.parts) d -= S.parts;
      if (S.quiet[size_t(d)]) continue;
      ox[g] = size_t(d) * n;
      oh[g] = size_t(p) * n;
      g++;
    }
    if (g == 0) {
      if (fresh) {
        std::fill(ar, ar + n, 0.0f);
        std::fill(ai, ai + n, 0.0f);
      }
      break;
    }
    if (fresh)
      macGroup<true>(S, g, ox, oh, ar, ai);
    else
      macGroup<false>(S, g, ox, oh, ar, ai);
    fresh = false;
    if (p >= end) break;
  }
}
#endif

using MacFn = void (*)(ConvStage&, int, int, bool, float*, float*);
const MacFn macBest = [] {
#if defined(QV_MAC_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return MacFn(macAvx2);
#endif
  return MacFn(macPlain);
}();

}  // namespace

void ConvStage::mac(int first, int end, bool fresh) { macBest(*this, first, end, fresh, accRe.data(), accIm.data()); }

void ConvStage::macReference(int first, int end, bool fresh) {
  macPlain(*this, first, end, fresh, accRe.data(), accIm.data());
}

void ConvStage::run(const float* window, float* dst) {
  if (!runInto(window, allZero(window, 2 * b), dst)) std::memset(dst, 0, size_t(b) * sizeof(float));
}

const float* ConvStage::runIn(const float* window, bool zero) {
  float* dst = local ? localScratch.out : tmp.data();
  return runInto(window, zero, dst) ? dst : nullptr;
}

bool ConvStage::runInto(const float* window, bool zero, float* dst) {
  return runInto(window, window ? window + b : nullptr, zero, dst);
}

bool ConvStage::runInto(const float* lo, const float* hi, bool zero, float* dst) {
  take(lo, hi, zero);
  // A delay line of silence gives silence: no sums, no transform. This is what lets the blocks a
  // worker takes in after the channel stopped cost nothing.
  if (std::all_of(quiet.begin(), quiet.end(), [](uint8_t q) { return q != 0; })) return false;
  // A local stage's sums are the thread's (see LocalScratch): one set in the nearest cache for
  // every such stage, where sums of their own would each be fetched from memory.
  float* ar = local ? localScratch.accRe : accRe.data();
  float* ai = local ? localScratch.accIm : accIm.data();
  macBest(*this, 0, parts, true, ar, ai);
  if (local) fft.scratchAt(localScratch.fft);
  fft.inverseHigh(ar, ai, dst);
  ffts.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool ConvStage::toWorkers(bool late) {
  const bool want = late && jobs != nullptr;
  if (want == onWorkers) return onWorkers;
  if (want) {
    // The delay line holds every block before this one; a worker with a stale job holds the lock
    // only to find nothing left to do.
    std::unique_lock<std::mutex> g(mu, std::try_to_lock);
    if (!g.owns_lock()) {
      BackgroundWait w;
      g.lock();
    }
    pushed = seq;
    onWorkers = true;
  } else {
    // Back only once the workers have put every handed-out block into the delay line; until then
    // the blocks go on being handed out (a late result is left out, as for the long stage).
    std::unique_lock<std::mutex> g(mu, std::try_to_lock);
    if (g.owns_lock() && pushed == seq) onWorkers = false;
  }
  return onWorkers;
}

void ConvStage::compute(int64_t k) {
  std::lock_guard<std::mutex> g(mu);
  computeHeld(k);
}

void ConvStage::computeHeld(int64_t k) {
  while (pushed <= k) {
    const int64_t j = pushed;
    const int s = int(j & 1);
    bool have = false;
    for (;;) {
      int none = 0;
      // acquire: the audio side's window copy (released with the claim) is visible
      if (claim[s].compare_exchange_weak(none, 1, std::memory_order_acquire)) break;
      relax();
    }
    bool zero = false;
    if (want[s].load(std::memory_order_acquire) == j) {
      zero = inZero[s];
      const size_t B = size_t(b);
      if (!zero && inHalf[s]) {
        // The block before's frames become the window's first half where they lie; this block's
        // go into the other half.
        const size_t was = wlo;
        wlo = B - wlo;
        std::memcpy(wwin.data() + was, inCopy[s].data(), B * sizeof(float));
      } else if (!zero) {
        std::memcpy(wwin.data(), inCopy[s].data(), 2 * B * sizeof(float));
        wlo = 0;
      }
      have = true;
    }
    claim[s].store(0, std::memory_order_release);
    if (have && !zero) taken.store(j, std::memory_order_relaxed);
    if (have) {
      const float* lo = wwin.data() + wlo;
      const float* hi = wwin.data() + (size_t(b) - wlo);
      if (!runInto(lo, hi, zero, res[s].data())) std::memset(res[s].data(), 0, size_t(b) * sizeof(float));
      ready[s].store(j, std::memory_order_release);  // the result is complete before this
    } else {
      pushSilence();  // the window is gone; the delay line keeps its place
    }
    pushed++;
  }
}

// ---- response spectra, shared between stages of equal responses ----

namespace {

uint64_t fnv64(const float* x, size_t n) {
  uint64_t v = 14695981039346656037ull ^ uint64_t(n);
  for (size_t i = 0; i < n; i++) v = (v ^ std::bit_cast<uint32_t>(x[i])) * 1099511628211ull;
  return v;
}

struct SpectraEntry {
  uint64_t key;
  int b, start, parts;
  std::weak_ptr<const ConvSpectra> blk;
  bool done;  // its spectra are complete (until then its builder holds it)
};

// The cache: a few entries per distinct response channel. Blocks are allocated apart from their
// counts (not make_shared), so a block's memory goes with its last user and only the small
// count stays until the next look-up drops the entry. A block being built is in the cache with
// its samples already, so that builders of the same response (the synths' output stages build
// theirs on threads of their own at once) wait for the first rather than each build a copy.
// Never destroyed: a builder or a block's last user may still be at work while the program exits.
std::mutex& spectraMu = *new std::mutex;
std::condition_variable& spectraDone = *new std::condition_variable;  // an entry became complete or went
std::vector<SpectraEntry>& spectraCache = *new std::vector<SpectraEntry>;  // under spectraMu

struct Found {
  ConvSpectraP blk;
  bool done = false;
};

// A live block for these samples and layout; under spectraMu. Drops entries whose blocks are gone.
Found findSpectra(uint64_t key, const float* x, size_t n, int b, int start, int parts) {
  Found hit;
  std::erase_if(spectraCache, [&](const SpectraEntry& e) {
    if (hit.blk || e.key != key || e.b != b || e.start != start || e.parts != parts) return e.blk.expired();
    ConvSpectraP p = e.blk.lock();
    if (!p) return true;
    if (p->src.size() == n && std::memcmp(p->src.data(), x, n * sizeof(float)) == 0) {
      hit.blk = std::move(p);
      hit.done = e.done;
    }
    return false;
  });
  return hit;
}

// Marks the entry of `blk` complete, or with `drop` takes it out (its build failed); under spectraMu.
void settleSpectra(const ConvSpectra* blk, bool drop) {
  for (size_t i = 0; i < spectraCache.size(); i++) {
    if (spectraCache[i].blk.lock().get() != blk) continue;
    if (drop)
      spectraCache.erase(spectraCache.begin() + ptrdiff_t(i));
    else
      spectraCache[i].done = true;
    break;
  }
  spectraDone.notify_all();
}

}  // namespace

uint64_t (*spectraHash)(const float* x, size_t n) = fnv64;

size_t spectraAlive() {
  std::lock_guard<std::mutex> g(spectraMu);
  return size_t(std::count_if(spectraCache.begin(), spectraCache.end(),
                              [](const SpectraEntry& e) { return !e.blk.expired(); }));
}

ConvSpectraP stageSpectra(const float* x, size_t n, int b, int start, Rfft& fft) {
  const int parts = int((n + size_t(b) - 1) / size_t(b));
  const uint64_t key = spectraHash(x, n);
  std::unique_lock<std::mutex> g(spectraMu);
  for (;;) {
    Found f = findSpectra(key, x, n, b, start, parts);
    if (!f.blk) break;
    if (f.done) return f.blk;
    // Another thread builds this one; it waits for nothing while it does, so this ends.
    spectraDone.wait(g);
  }
  auto blk = std::shared_ptr<ConvSpectra>(new ConvSpectra);
  blk->b = b;
  blk->start = start;
  blk->parts = parts;
  blk->src.assign(x, x + n);
  spectraCache.push_back({key, b, start, parts, blk, false});
  g.unlock();
  // Built outside the lock: other responses build meanwhile.
  try {
    blk->re.resize(size_t(parts) * size_t(b + 1));
    blk->im.resize(size_t(parts) * size_t(b + 1));
    std::vector<float> pad(size_t(2 * b));
    for (int p = 0; p < parts; p++) {
      std::fill(pad.begin(), pad.end(), 0.0f);
      const size_t from = size_t(p) * size_t(b);
      const size_t m = std::min(size_t(b), n - from);
      // Samples that are not numbers (a broken file) count as silence rather than poison the
      // output.
      for (size_t i = 0; i < m; i++) {
        const float v = x[from + i];
        pad[i] = std::isfinite(v) ? v : 0.0f;
      }
      const size_t o = size_t(p) * size_t(b + 1);
      fft.forward(pad.data(), blk->re.data() + o, blk->im.data() + o);
    }
  } catch (...) {
    g.lock();
    settleSpectra(blk.get(), true);
    throw;
  }
  g.lock();
  settleSpectra(blk.get(), false);
  return blk;
}

ConvStageP newStage(const std::vector<float>& h, int b, int start, int end, bool async) {
  const int64_t L = int64_t(h.size());
  const int64_t covered = std::min<int64_t>(L, end) - start;
  if (covered <= 0) return nullptr;
  const int parts = int((covered + b - 1) / b);
  auto st = std::make_shared<ConvStage>(b, start, parts, async);
  st->spec = stageSpectra(h.data() + start, size_t(covered), b, start, st->fft);
  st->hRe = st->spec->re.data();
  st->hIm = st->spec->im.data();
  if (!async && b / Quantum >= 8 && start >= 2 * b) {
    st->spread = true;
    st->per = (parts + 2) / 3;
    for (auto& v : st->res) v.assign(size_t(b), 0.0f);
  }
  st->local = !async && !st->spread && b <= kLocalMax;
  // A 512-sample block is due 512 frames after its end, about a millisecond of an export's time:
  // the render would mostly find it not ready, or wait for a worker busy with it, which on a busy
  // machine may not have a processor. So only the 2048-sample stage changes hands.
  if (!async && start >= 2 * b && b >= 2048) {
    st->handoff = true;
    for (auto& v : st->inCopy) v.assign(size_t(2 * b), 0.0f);
    for (auto& v : st->res) v.assign(size_t(b), 0.0f);
    st->wwin.assign(size_t(2 * b), 0.0f);
  }
  return st;
}

void ConvStage::align(int64_t pos, int64_t now) {
  // Frames of the current block already in: the window holds silence, so only the count moves.
  int64_t f = (now + stagger) % b;
  if (f < 0) f += b;
  fill = int(f);
  // The next block handed out, number seq, ends in the quantum at pos + b − fill − 128.
  lead = seq * b + fill - pos;
}

namespace {

// A number of the response's samples, the same for the same response in any program run.
uint32_t responseMark(const std::vector<float>& h) {
  uint32_t x = 2166136261u ^ uint32_t(h.size());
  for (float v : h) x = (x ^ std::bit_cast<uint32_t>(v)) * 16777619u;
  return x;
}

}  // namespace

// The work per frame of a uniform stage of block b over n samples of response: one complex
// multiply-add per bin per partition, each streaming an input and a response spectrum from memory,
// and a forward and an inverse transform of 2b points per block, about log2(b) + 2 passes over b
// bins whose butterflies, in cache, cost three quarters of a streamed multiply-add (measured on
// the convolver's own loops).
namespace {
double tailCost(int64_t n, int b) { return double((n + b - 1) / b) + 0.75 * (std::log2(double(b)) + 2); }
}  // namespace

ConvChan newConvChan(const std::vector<float>& h, bool offline, int index) {
  ConvChan c;
  c.length = int64_t(h.size());
  c.offline = offline;
  c.out.assign(size_t(kRing), 0.0f);
  c.mask = kRing - 1;
  const int64_t L = c.length;
  // Four 128-sample partitions cost the render thread four times what one of 512 does, so the
  // 512-sample stage starts as early as its output allows.
  if (auto s = newStage(h, 128, 0, 512, false)) c.stages.push_back(std::move(s));
  if (auto s = newStage(h, 512, 512, 4096, false)) c.stages.push_back(std::move(s));
  if (auto s = newStage(h, 2048, 4096, 16384, false)) c.stages.push_back(std::move(s));
  // The tail rides the workers in 8192-sample blocks, and from twice a four times larger block on
  // in those, as long as counting says the larger block pays for its longer transforms.
  const int64_t end = std::min<int64_t>(L, INT32_MAX);
  for (int b = 8192, from = 16384; end > from; from = 8 * b, b *= 4) {
    const bool grow = 4 * b <= kLongest && 8 * int64_t(b) < end &&
                      tailCost(8 * b - from, b) + tailCost(end - 8 * b, 4 * b) < tailCost(end - from, b);
    if (auto s = newStage(h, b, from, grow ? 8 * b : int(end), true)) c.stages.push_back(std::move(s));
    c.stopAfter = 3 * int64_t(b);
    if (!grow) break;
  }
  int longest = Quantum;
  for (const ConvStageP& s : c.stages) longest = std::max(longest, s->b);
  c.hist.assign(size_t(2 * longest), 0.0f);
  c.hmask = 2 * longest - 1;
  // The staggers: steps of 3, 5 and 7 quanta per channel apart, from a start the response picks.
  const uint32_t m = responseMark(h) >> 8;
  for (size_t i = 1; i < c.stages.size(); i++) {
    ConvStage& s = *c.stages[i];
    const uint32_t slots = uint32_t(s.b / Quantum);
    s.stagger = int((m + uint32_t(2 * i + 1) * uint32_t(index + 1)) % slots) * Quantum;
  }
  return c;
}

float normScale(const AudioBuffer& b) {
  const int h = b.NumberOfChannels();
  const int64_t n = h > 0 ? int64_t(b.Ch[0].size()) : 0;
  if (n == 0) return 1;
  double sum = 0;
  for (const auto& ch : b.Ch)
    for (float v : ch) sum += double(v) * double(v);
  double power = std::sqrt(sum / (double(h) * double(n)));
  if (!std::isfinite(power) || power < 0.000125) power = 0.000125;
  double scale = (1 / power) * 0.00125892541179;
  if (b.SampleRate > 0) scale *= 44100 / b.SampleRate;
  if (h == 4) scale *= 0.5;
  return float(scale);
}

// ---- one response channel per quantum ----

namespace {

// ring[(at + i) & mask] += src[i] for i < n, as the one or two straight runs the ring holds them
// in, so that the adds go in vector lanes.
inline void ringAdd(float* ring, int64_t mask, int64_t at, const float* __restrict src, int n) {
  const int64_t start = at & mask;
  const int first = int(std::min<int64_t>(n, mask + 1 - start));
  float* __restrict d = ring + start;
  for (int i = 0; i < first; i++) d[i] += src[i];
  for (int i = first; i < n; i++) ring[i - first] += src[i];
}

// The n frames of the ring that end at frame `end` (exclusive): straight from the ring where they
// lie in one run, else copied into `scratch` (n floats), or always copied when `copy` is set.
inline const float* ringWindow(const float* ring, int64_t mask, int64_t end, int n, float* scratch, bool copy) {
  const int64_t start = (end - n) & mask;
  const int first = int(std::min<int64_t>(n, mask + 1 - start));
  if (first == n && !copy) return ring + start;
  std::memcpy(scratch, ring + start, sizeof(float) * size_t(first));
  std::memcpy(scratch + first, ring, sizeof(float) * size_t(n - first));
  return scratch;
}

// The block of a background stage whose result the quantum starting at pos reads first, or −1
// when none is due yet.
inline int64_t dueBlock(const ConvStage& S, int64_t pos) {
  const int c = int(std::max<int64_t>(0, S.off - S.lead - pos));
  if (c >= Quantum) return -1;
  return (pos + c + S.lead - S.off) >> std::countr_zero(unsigned(S.b));
}

// What a channel's quantum reads of every stage (its bookkeeping, the results' places, the slots'
// atomics), the parts of the output ring it adds into and reads, and the delay lines of the stages
// it convolves whole: the rest of the graph has run since the last quantum and pushed most of it
// out of the caches. Asked for all at once, the fetches overlap instead of coming one by one.
// `first`: the first stage's delay line too, which the channel's quantum reads first; worth it
// only when asked for while something else runs (the other channel, see ConvolverNode::process).
// A channel that has stopped reads none of it. Audio side.
void fetchAhead(const ConvChan& C, bool first) {
  if (C.silent > C.length + C.stopAfter) return;
  for (const ConvStageP& sp : C.stages) {
    const char* s = reinterpret_cast<const char*>(sp.get());
    __builtin_prefetch(s);
    __builtin_prefetch(s + 64);
  }
  // The slots' atomics only of the blocks whose results come due and have not been seen ready.
  for (const ConvStageP& sp : C.stages) {
    const ConvStage& S = *sp;
    if (!S.async && !S.handoff && !S.spread) continue;
    const int64_t k = dueBlock(S, C.pos);
    if (k >= 0 && S.job[k & 1] == k && !S.got[k & 1]) __builtin_prefetch(&S.ready[k & 1]);
  }
  const float* out = C.out.data();
  for (const ConvStageP& sp : C.stages) {
    const ConvStage& S = *sp;
    if (S.async || S.handoff || S.spread || S.fill + Quantum < S.b) continue;
    // A block ending in this quantum is added into a part of the ring last used some blocks ago.
    const int64_t at = C.pos + S.off - S.b + Quantum;
    for (int x = 0; x < S.b; x += 16) __builtin_prefetch(out + ((at + x) & C.mask), 1);
    // Its sums read the delay line whole, out of use for as many quanta as the block is long.
    if (!first && &S == C.stages.front().get()) continue;
    const size_t n = S.fdlRe.size();
    for (size_t x = 0; x < n; x += 16) {
      __builtin_prefetch(S.fdlRe.data() + x, 0, 2);
      __builtin_prefetch(S.fdlIm.data() + x, 0, 2);
    }
  }
  for (int x = 0; x < Quantum; x += 16) {
    __builtin_prefetch(out + (C.pos & C.mask) + x);
    __builtin_prefetch(C.hist.data() + (C.pos & C.hmask) + x, 1);
  }
}

}  // namespace

bool ConvChan::process(const float* in, bool sounded, float* outp, int64_t now, bool wait, bool hand) {
  // Waiting for late background blocks as an offline render does: computed here, never dropped.
  const bool late = offline || wait;
  static const float zeros[Quantum] = {};
  if (sounded) {
    // A quantum of exact zeros is silence: the stages would take the same window either way.
    sounded = !allZero(in, Quantum);
  }
  if (sounded) {
    // Starting, or starting again after a stop: every stage holds silence (the stop comes only
    // after the response's length and three long blocks of it), so the block boundaries can move.
    if (silent > length + stopAfter)
      for (const ConvStageP& sp : stages) sp->align(pos, now);
    silent = 0;
  } else {
    if (silent > length + stopAfter) return false;
    silent += Quantum;
    in = zeros;
  }
  fetchAhead(*this, false);
  // The first part of the results due in this quantum: the last quantum asked for them, but the
  // rest of the graph has run since and may have pushed them out again.
  for (const ConvStageP& sp : stages) {
    const ConvStage& S = *sp;
    if (!S.async && !S.handoff && !S.spread) continue;
    const int c = int(std::max<int64_t>(0, S.off - S.lead - pos));
    if (c >= Quantum) continue;
    const int64_t d = pos + c + S.lead - S.off;
    const int64_t k = d >> std::countr_zero(unsigned(S.b));
    if (S.job[k & 1] != k) continue;
    const float* r = S.res[size_t(k & 1)].data() + (d & (S.b - 1));
    const int run = int(std::min<int64_t>(Quantum - c, S.b - (d & (S.b - 1))));
    for (int x = 0; x < run; x += 16) __builtin_prefetch(r + x);
  }
  std::memcpy(hist.data() + (pos & hmask), in, sizeof(float) * Quantum);
  float sum[Quantum] = {};
  // finished background blocks due in this quantum
  for (const ConvStageP& sp : stages) {
    ConvStage& S = *sp;
    if (!S.async && !S.handoff && !S.spread) continue;
    int c = int(std::max<int64_t>(0, S.off - S.lead - pos));
    while (c < Quantum) {
      const int64_t d = pos + c + S.lead - S.off;
      // d ≥ 0 from c's start, and every block is a power of two: a shift and a mask, not a division
      const int64_t k = d >> std::countr_zero(unsigned(S.b));
      const int i = int(d & (S.b - 1));
      const int run = std::min(Quantum - c, S.b - i);
      const int slot = int(k & 1);
      if (S.job[slot] != k) {  // convolved on the audio side, or never handed out
        c += run;
        continue;
      }
      // acquire: the worker's result is complete when `ready` names its block (once seen, the
      // block's later frames read it on that acquire)
      if (!S.got[slot] && S.ready[slot].load(std::memory_order_acquire) != k && k < S.seq && (late || S.handoff)) {
        std::unique_lock<std::mutex> g(S.mu, std::try_to_lock);
        if (!g.owns_lock() && late) {
          // A worker computing the block holds the stage: the wait is for it.
          BackgroundWait w;
          g.lock();
        }
        // A middle stage's block costs the audio side what convolving it there would: when the
        // wait switch went off with blocks still out, those the lock is free for are not lost.
        if (g.owns_lock()) S.computeHeld(k);
      }
      if (!S.got[slot]) S.got[slot] = S.ready[slot].load(std::memory_order_acquire) == k;
      if (S.got[slot]) {
        const float* r = S.res[slot].data() + i;
        for (int x = 0; x < run; x++) sum[c + x] += r[x];
        // The result was written on another processor: ask for the next quantum's part now, so
        // that it is near when it is due rather than fetched across the cores then.
        if (i + run + Quantum <= S.b)
          for (int x = 0; x < Quantum; x += 16) __builtin_prefetch(r + run + x);
      }
      c += run;
    }
  }
  const int64_t end = pos + Quantum;
  for (const ConvStageP& sp : stages) {
    ConvStage& S = *sp;
    S.fill += Quantum;
    if (S.fill >= S.b) {
      S.fill = 0;
      // Every frame of the window is an exact zero exactly when no quantum in it sounded.
      const bool zero = silent >= 2 * int64_t(S.b);
      if (S.async || (S.handoff && S.toWorkers(late && hand))) {
        const int slot = int(S.seq & 1);
        S.job[slot] = S.seq;
        S.got[slot] = false;
        int none = 0;
        bool got = S.claim[slot].compare_exchange_strong(none, 2, std::memory_order_acquire);
        // A waiting render may wait for a worker that is copying the slot's old window.
        while (!got && late) {
          relax();
          none = 0;
          got = S.claim[slot].compare_exchange_strong(none, 2, std::memory_order_acquire);
        }
        if (got) {
          S.ready[slot].store(-1, std::memory_order_relaxed);
          // A window of silence is not copied: the flag says what it holds.
          S.inZero[slot] = zero;
          // Where the worker has the block before, its frames are the window's first half: only
          // the block's own go over.
          const bool half = S.taken.load(std::memory_order_relaxed) == S.seq - 1;
          S.inHalf[slot] = half;
          if (!zero) ringWindow(hist.data(), hmask, end, half ? S.b : 2 * S.b, S.inCopy[slot].data(), true);
          S.want[slot].store(S.seq, std::memory_order_release);
          S.claim[slot].store(0, std::memory_order_release);
          // A job that does not fit is dropped. A render that may wait wakes a worker when every
          // one sleeps and none is being woken: its middle blocks come due within a millisecond
          // or two, sooner than the lookout's next look; while any worker is awake (or getting
          // up) it takes the jobs as they come.
          if (jobs && jobs->push(sp, S.seq) && late &&
              jobs->sleepers.load(std::memory_order_relaxed) >= workerN.load(std::memory_order_relaxed) &&
              !jobs->waking.exchange(true, std::memory_order_relaxed))
            jobs->wakeOne();
        }
      } else if (S.spread) {
        S.winQuiet = zero;
        if (!S.winQuiet) {
          S.fft.forwardA(ringWindow(hist.data(), hmask, end, 2 * S.b, S.tmp.data(), false));
          S.ffts.fetch_add(1, std::memory_order_relaxed);
        }
        S.step = 0;
        S.at = pos + S.off - S.b + Quantum;
        S.busy = true;
        // The result goes out through the job slot as a worker's would, so the output sums the
        // stage's blocks in the same order whoever computes them.
        const int slot = int(S.seq & 1);
        S.job[slot] = S.seq;
        S.got[slot] = false;
        S.ready[slot].store(-1, std::memory_order_relaxed);
      } else {
        const float* w = zero ? nullptr : ringWindow(hist.data(), hmask, end, 2 * S.b, S.tmp.data(), false);
        if (const float* r = S.runIn(w, zero)) ringAdd(out.data(), mask, pos + S.off - S.b + Quantum, r, S.b);
      }
      S.seq++;
    } else if (S.spread && S.busy) {
      switch (S.step) {
        case 0: {
          if (S.winQuiet) {
            S.pushSilence();
          } else {
            S.head = S.head == 0 ? S.parts - 1 : S.head - 1;
            const size_t o = size_t(S.head) * size_t(S.b + 1);
            S.fft.forwardB(S.fdlRe.data() + o, S.fdlIm.data() + o);
            S.quiet[size_t(S.head)] = 0;
          }
          S.next = 0;
          break;
        }
        case 1:
        case 2:
        case 3: {
          const int e = std::min(S.parts, S.next + S.per);
          S.mac(S.next, e, S.next == 0);
          S.next = e;
          break;
        }
        case 4:
          S.fft.inverseA(S.accRe.data(), S.accIm.data());
          S.ffts.fetch_add(1, std::memory_order_relaxed);
          break;
        default: {
          // The block that ended six quanta ago (seq counts it already); the block before it in
          // the same slot has been read out since.
          const int64_t k = S.seq - 1;
          S.fft.inverseHighB(S.res[size_t(k & 1)].data());
          S.ready[k & 1].store(k, std::memory_order_relaxed);  // read by this thread only
          S.busy = false;
          break;
        }
      }
      S.step++;
    }
  }
  // pos moves in whole quanta and the ring holds a whole number of them: one straight run.
  float* __restrict r = out.data() + (pos & mask);
  for (int i = 0; i < Quantum; i++) outp[i] = sum[i] + r[i];
  std::memset(r, 0, sizeof(float) * Quantum);
  pos += Quantum;
  return true;
}

// ---- the node ----

ConvolverNode::ConvolverNode(Context& c) : AudioNode(c, Kind::Convolver, 1, 1) { tailQ = -1; }

ConvolverNode::~ConvolverNode() {
  std::lock_guard<std::mutex> g(box->mu);
  box->alive = false;
  box->slot.reset();
}

ConvolverP Context::CreateConvolver() {
  startWorkers();
  EditLock g(*this);
  auto n = std::shared_ptr<ConvolverNode>(new ConvolverNode(*this));
  adopt(n, false);
  return n;
}

BufferP ConvolverNode::Buffer() {
  if (!ctx) return buf;
  auto g = edit();
  return buf;
}

namespace {

// Responses being built off the audio thread, for convSettle.
struct buildCount {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
};
buildCount& builds() {
  static buildCount* c = new buildCount;  // never freed: detached builders may outlive statics
  return *c;
}

void buildBegun() {
  std::lock_guard<std::mutex> l(builds().mu);
  builds().n++;
}

void buildEnded() {
  buildCount& c = builds();
  {
    std::lock_guard<std::mutex> l(c.mu);
    c.n--;
  }
  c.cv.notify_all();
}

struct buildMark {
  buildMark() = default;
  buildMark(const buildMark&) = delete;
  buildMark& operator=(const buildMark&) = delete;
  ~buildMark() { buildEnded(); }
};

ConvEngineP buildEngine(const AudioBuffer& b, bool norm, bool offline) {
  auto e = std::make_shared<ConvEngine>();
  e->scale = norm ? normScale(b) : 1.0f;
  const int n = std::min(b.NumberOfChannels(), 2);
  for (int i = 0; i < n; i++) e->ch.push_back(newConvChan(b.Ch[size_t(i)], offline, i));
  return e;
}

int64_t tailFor(const ConvEngine& e) { return e.ch.empty() ? -1 : e.ch[0].length / Quantum + 8; }

// The engine of a response, or a silent one (with a notice) when there is not the memory for it:
// a long response at a high rate takes hundreds of megabytes, and the builder is a thread body
// that must not end the process. Any thread but the audio thread.
ConvEngineP buildOrSilent(const AudioBuffer& b, bool norm, bool offline, ConvEngineP silent) {
  try {
    return buildEngine(b, norm, offline);
  } catch (const std::bad_alloc&) {
    trouble("not enough memory for an impulse response. its effect stays silent");
  } catch (...) {
    trouble("an impulse response could not be prepared. its effect stays silent");
  }
  return silent ? silent : std::make_shared<ConvEngine>();
}

}  // namespace

int convBuilding() {
  std::lock_guard<std::mutex> l(builds().mu);
  return builds().n;
}

bool convSettle(double ms) {
  buildCount& c = builds();
  std::unique_lock<std::mutex> l(c.mu);
  return c.cv.wait_for(l, std::chrono::duration<double, std::milli>(std::max(0.0, ms)), [&] { return c.n == 0; });
}

void ConvolverNode::SetBuffer(BufferP b) {
  if (!ctx) return;
  ConvEngineP old, stale;
  uint64_t g;
  bool norm, off;
  {
    auto gl = edit();
    buf = b;
    norm = Normalize;
    off = ctx->Offline();
    std::lock_guard<std::mutex> gb(box->mu);
    g = ++box->gen;
    box->want.store(b && !off ? g : 0, std::memory_order_release);
    // What the box holds goes: an old engine the audio side left behind, or a response of an
    // earlier call it has not taken yet, which this call supersedes (the audio side installs only
    // the newest, so while it waited for this one it would render on with the engine before).
    stale = std::move(box->slot);
    box->full.store(false, std::memory_order_relaxed);
    if (!b) {
      // The engine goes back with the operation and is freed on the main thread.
      auto hold = std::make_shared<ConvEngineP>();
      gl.run([this, hold] {
        *hold = std::move(eng);
        tailQ = -1;
      });
    }
  }
  if (!b) return;  // stale is freed here, on the main thread
  if (off) {
    ConvEngineP e = buildOrSilent(*b, norm, true, nullptr);
    auto gl = edit();  // offline: the edit applies at once
    if (box->gen == g) {
      old = std::move(eng);
      eng = std::move(e);
      tailQ = tailFor(*eng);
    }
    return;
  }
  // The silent engine is made here, where running out of memory still reaches the caller, so
  // the builder always has something to deposit: a render waiting for this response must not
  // wait for ever.
  auto silent = std::make_shared<ConvEngine>();
  buildBegun();
  try {
    std::thread([bx = box, b, norm, g, silent] {
      ConvEngineP drop;
      {
        // Counted as a build until its engine is deposited (and what it replaced is freed) or
        // dropped, so that a caller weighing what the response costs waits for all of it.
        buildMark mark;
        ConvEngineP e = buildOrSilent(*b, norm, false, silent);
        {
          std::lock_guard<std::mutex> l(bx->mu);
          if (!bx->alive || bx->gen != g) return;  // a later call won; e goes here
          drop = std::move(bx->slot);
          bx->slot = std::move(e);
          bx->slotGen = g;
          bx->full.store(true, std::memory_order_release);
        }
        drop.reset();
      }
      // The audio side swaps the engine in at its next quantum and leaves the old one in the box;
      // free it here rather than keep it until the next SetBuffer. A context that does not render
      // leaves it to SetBuffer or the node's end.
      for (int i = 0; i < 500; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> l(bx->mu);
        if (!bx->alive || bx->gen != g) return;
        if (!bx->full.load(std::memory_order_relaxed)) {
          drop = std::move(bx->slot);
          break;
        }
      }
    }).detach();
  } catch (...) {
    buildEnded();
    throw;
  }
}

void ConvolverNode::process() {
  const bool wait = waitForWork();
  if (wait) {
    // A response still being built is waited for too: an export must not render its start with
    // the previous one. The builder deposits it (or a newer call supersedes it) in bounded time.
    const auto building = [&] {
      return box->want.load(std::memory_order_acquire) > have && !box->full.load(std::memory_order_acquire);
    };
    if (building()) {
      BackgroundWait w;
      while (building()) std::this_thread::yield();
    }
  }
  if (box->full.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> l(box->mu, std::defer_lock);
    if (wait)
      l.lock();  // the builder holds it only to deposit
    else
      (void)l.try_lock();
    if (l.owns_lock() && box->full.load(std::memory_order_relaxed) && box->slotGen == box->gen) {
      eng.swap(box->slot);  // the old engine goes back into the box: freed by the builder
      box->full.store(false, std::memory_order_relaxed);
      have = box->slotGen;
      tailQ = tailFor(*eng);
    }
  }
  Buf& o = out[0];
  ConvEngine* E = eng.get();
  if (!E || E->ch.empty()) {
    o.N = 0;
    return;
  }
  const Buf& m = mix(0);
  const int en = int(E->ch.size());
  const float* inL = m.C[0];
  const float* inR = m.C[1];
  if (m.N == 2 && en == 1) {
    for (int j = 0; j < Quantum; j++) fold[j] = 0.5f * (m.C[0][j] + m.C[1][j]);
    inL = fold;
  }
  const bool sounded = m.N > 0;
  // Frames since the last fresh start: a long block's boundaries then fall where they fell in
  // the last render started fresh, wherever the clock stands.
  const int64_t now = std::llround(quantumTime() * ctx->SampleRate) - ctx->FreshFrame();
  bool any = false;
  // The second channel's data comes in while the first renders.
  if (en == 2) fetchAhead(E->ch[1], true);
  for (int i = 0; i < en; i++) {
    const float* src = (m.N == 2 && en == 2 && i == 1) ? inR : inL;
    if (E->ch[size_t(i)].process(src, sounded, o.C[i], now, wait, rendersAlone()))
      any = true;
    else
      std::memset(o.C[i], 0, sizeof o.C[i]);
  }
  if (!any) {
    o.N = 0;
    return;
  }
  o.N = en;
  if (E->scale != 1)
    for (int i = 0; i < en; i++)
      for (int j = 0; j < Quantum; j++) o.C[i][j] *= E->scale;
}

}  // namespace wa

namespace wa {

// The engine's tails go with the engine: Context::Fresh sets the response again, and the next
// engine starts silent.
void ConvolverNode::fresh() { std::memset(fold, 0, sizeof fold); }

}  // namespace wa
