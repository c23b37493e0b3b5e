// Renders fixed graphs offline and prints, per case, the speed as a multiple of real time, a
// checksum of the output and the allocations made while rendering; --wav DIR also writes each
// case's output as a 32-bit float WAV file.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "wa/wa.h"

// ---- counting allocations on the rendering thread ----
namespace {
// The counter is shared by threads, but the flag that enables it is per thread. Only allocations
// made by the thread that raised the flag are counted, so allocations on other threads during a
// render don't appear in the total.
std::atomic<long> gAllocs{0};
thread_local bool gCount = false;
// Backs every replaced operator new below. An align of 0 means an ordinary request and goes to
// malloc.
void* take(size_t n, size_t align) {
  if (gCount) gAllocs.fetch_add(1, std::memory_order_relaxed);
  // A request for zero bytes must still yield a distinct non-null pointer, so it becomes one byte.
  if (n == 0) n = 1;
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
  // bytes at alignment 64 become (163 / 64) * 64 = 128.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace
void* operator new(size_t n) { return take(n, 0); }
void* operator new[](size_t n) { return take(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return take(n, size_t(a)); }
void* operator new[](size_t n, std::align_val_t a) { return take(n, size_t(a)); }
// Memory from malloc and from aligned_alloc is both released with free, so all the delete forms
// can be alike. A change of allocator in take must be matched in each of them.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

constexpr double SR = 48000;
constexpr double Seconds = 120;

// A naive (aliasing) sawtooth, standing in for an oscillator.
struct Saw : wa::Proc {
  double phase, inc;
  float level;
  // inc is the fraction of a cycle per frame. One subtraction per frame keeps phase in [0, 1) only
  // while inc is below 1 and start is already in that range.
  Saw(double freq, float lvl, double start) : phase(start), inc(freq / SR), level(lvl) {}
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    float* o = out[0][0];
    for (int j = 0; j < wa::Quantum; j++) {
      o[j] = level * float(2 * phase - 1);
      phase += inc;
      if (phase >= 1) phase -= 1;
    }
  }
};

// Sawtooth bursts of 50 ms every 500 ms: something for a feedback delay to repeat.
struct Bursts : wa::Proc {
  // Frames since the start, kept across calls so that bursts run on over quantum boundaries.
  int64_t k = 0;
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    float* o = out[0][0];
    for (int j = 0; j < wa::Quantum; j++, k++) {
      const int64_t in = k % 24000;
      // The phase comes from the absolute frame, yet each burst starts alike: 24000 frames at 330
      // Hz are exactly 165 cycles.
      o[j] = in < 2400 ? 0.5f * float(2 * std::fmod(double(k) * 330 / SR, 1.0) - 1) : 0.0f;
    }
  }
};

wa::ProcessorP saw(wa::Context& c, int i, float level) {
  // Semitone steps from 55 Hz that wrap after four octaves. The 0.1 % detune per index keeps
  // wrapped voices apart: index 0 is 55 Hz, index 48 is 57.64 Hz. The start phase is the fraction
  // of 0.37 * i, so index 3 starts at 0.11.
  return c.CreateProcessor(std::make_shared<Saw>(55.0 * std::pow(2.0, (i % 48) / 12.0) * (1 + 0.001 * i), level, 0.37 * i - std::floor(0.37 * i)), 0, {1});
}

void sawsThroughGains(wa::Context& c) {
  for (int i = 0; i < 100; i++) {
    auto g = c.CreateGain();
    g->Gain.SetValue(0.01);
    saw(c, i, 1)->Connect(g);
    g->Connect(c.Destination());
  }
}

void sawsThroughRampedGains(wa::Context& c) {
  for (int i = 0; i < 100; i++) {
    auto g = c.CreateGain();
    // Gives the first ramp a defined point to start from, value 0 at time 0.
    g->Gain.SetValueAtTime(0, 0);
    // A new ramp every second, up and down, offset per voice.
    for (int k = 1; k <= int(Seconds); k++) g->Gain.LinearRampToValueAtTime((k + i) % 2 ? 0.012 : 0.002, k + 0.01 * (i % 50));
    saw(c, i, 1)->Connect(g);
    g->Connect(c.Destination());
  }
}

void chainOfGains(wa::Context& c) {
  wa::NodeP last = saw(c, 7, 0.5f);
  for (int i = 0; i < 20; i++) {
    auto g = c.CreateGain();
    // Each pair multiplies to 0.9996, so after ten pairs the level is still about 0.498 of the
    // initial 0.5.
    g->Gain.SetValue(i % 2 ? 1.02 : 0.98);
    last->Connect(g);
    last = g;
  }
  last->Connect(c.Destination());
}

void feedbackDelay(wa::Context& c) {
  auto src = c.CreateProcessor(std::make_shared<Bursts>(), 0, {1});
  auto d = c.CreateDelay(1);
  d->DelayTime.SetValue(0.3);
  auto fb = c.CreateGain();
  fb->Gain.SetValue(0.6);
  src->Connect(d);
  d->Connect(fb);
  // Closes the loop. The 0.3 s delay lies inside it, and the gain below 1 makes the repeats die
  // away: 1, 0.6, 0.36 and so on.
  fb->Connect(d);
  src->Connect(c.Destination());
  d->Connect(c.Destination());
}

void pannedSources(wa::Context& c) {
  for (int i = 0; i < 32; i++) {
    auto p = c.CreateStereoPanner();
    p->Pan.SetValueAtTime(-1, 0);
    // Each sweep from side to side takes two seconds, and voice i turns 0.05 * i seconds late, so
    // the pans move at staggered times.
    for (int k = 1; k <= int(Seconds / 2); k++) p->Pan.LinearRampToValueAtTime(k % 2 ? 1 : -1, 2.0 * k + 0.05 * i);
    auto g = c.CreateGain();
    g->Gain.SetValue(0.03);
    saw(c, i * 3, 1)->Connect(g);
    g->Connect(p);
    p->Connect(c.Destination());
  }
}

struct Case {
  const char* name;
  std::function<void(wa::Context&)> build;
};

uint64_t checksum(const wa::AudioBuffer& b) {
  // FNV-1a over the interleaved samples' bits.
  uint64_t h = 1469598103934665603ull;
  const int n = b.Length();
  for (int k = 0; k < n; k++)
    for (const auto& ch : b.Ch) {
      uint32_t u;
      // Works on the bits, not the values, so even 0.0 and -0.0 give different sums.
      std::memcpy(&u, &ch[size_t(k)], 4);
      for (int i = 0; i < 4; i++) {
        h ^= (u >> (8 * i)) & 0xff;
        h *= 1099511628211ull;
      }
    }
  return h;
}

bool writeWav(const std::string& path, const wa::AudioBuffer& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t ch = uint32_t(b.NumberOfChannels()), n = uint32_t(b.Length()), rate = uint32_t(b.SampleRate);
  const uint32_t data = n * ch * 4;
  auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own eight-byte header: "WAVE", the fmt chunk (8 + 18), the fact
  // chunk (8 + 4), the data chunk's header, then the samples.
  u32(4 + 26 + 12 + 8 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(18);
  u16(3);  // IEEE float
  u16(uint16_t(ch));
  u32(rate);
  u32(rate * ch * 4);
  u16(uint16_t(ch * 4));
  u16(32);
  // Size of the format extension, none here; this field makes the fmt chunk 18 bytes instead of
  // 16.
  u16(0);
  std::fwrite("fact", 1, 4, f);
  u32(4);
  // The fact chunk holds frames per channel, not the total number of samples.
  u32(n);
  std::fwrite("data", 1, 4, f);
  u32(data);
  std::vector<float> row(ch);
  for (uint32_t k = 0; k < n; k++) {
    for (uint32_t c = 0; c < ch; c++) row[c] = b.Ch[c][k];
    std::fwrite(row.data(), 4, ch, f);
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string wavDir;
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) == "--wav" && i + 1 < argc) {
      wavDir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--wav DIR]\n", argv[0]);
      return 2;
    }
  }
  const Case cases[] = {
      {"100 saws through gains", sawsThroughGains},
      {"100 saws through ramped gains", sawsThroughRampedGains},
      {"chain of 20 gains", chainOfGains},
      {"delay with feedback", feedbackDelay},
      {"32 panners with automated pan", pannedSources},
  };
  const int64_t frames = int64_t(Seconds * SR);
  std::printf("%-32s %10s %10s %8s %18s %8s\n", "case (48 kHz, stereo, 120 s)", "one core", "parallel", "par/ser",
              "checksum", "allocs");
  int failed = 0;
  for (const Case& k : cases) {
    // Serial first, then on the parallel renderer; both must give the same bits.
    double speed[2];
    uint64_t sum[2];
    long allocs = 0;
    wa::BufferP buf;
    for (int mode = 0; mode < 2; mode++) {
      // Context and graph are built anew for each mode because the processors carry state, such as
      // a saw's phase. Reusing them would start the second render elsewhere and change its
      // checksum.
      auto c = wa::NewOffline(2, frames, SR);
      k.build(*c);
      if (mode == 0) wa::Sched::setSerial(*c, true);
      buf = wa::CreateBuffer(2, int(frames), SR);
      // The clock starts before the first quantum, so the speed includes setup, while the
      // allocation count below leaves it out.
      const auto t0 = std::chrono::steady_clock::now();
      c->RenderRange(*buf, 0, wa::Quantum);  // the first quantum may set things up
      gAllocs = 0;
      gCount = true;
      c->RenderRange(*buf, wa::Quantum, frames);
      gCount = false;
      // Summed over both modes, so the printed figure covers the serial and the parallel render
      // together.
      allocs += gAllocs.load();
      speed[mode] = Seconds / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      sum[mode] = checksum(*buf);
    }
    std::printf("%-32s %9.1fx %9.1fx %7.2fx %18llx %8ld%s\n", k.name, speed[0], speed[1], speed[1] / speed[0],
                (unsigned long long)sum[0], allocs, sum[0] == sum[1] ? "" : "  (parallel output differs!)");
    // Only differing output or an unwritable file makes the exit status 1; allocations and speed
    // are just reported.
    if (sum[0] != sum[1]) failed = 1;
    if (!wavDir.empty()) {
      std::string name = k.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      const std::string path = wavDir + "/" + name + ".wav";
      // buf still holds the last render here, the parallel one, whereas the printed checksum is
      // the serial one's.
      if (!writeWav(path, *buf)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        failed = 1;
      }
    }
  }
  return failed;
}
