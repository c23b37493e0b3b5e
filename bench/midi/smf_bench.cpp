// Standard MIDI Files: reading files of 1 and 10 MB against mido reading the same file (when
// python3-mido is there), and exporting songs of 16 and 64 channels with notes and ramps on every
// expression lane, as a share of a 60 Hz frame (the export runs on the main thread).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "midi/smf.h"

using clk = std::chrono::steady_clock;

namespace {

double since(clk::time_point t) { return std::chrono::duration<double>(clk::now() - t).count(); }

void vlq(std::string& s, uint32_t v) {
  char b[4];
  int n = 0;
  do {
    b[n++] = char(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n--) s += char(b[n] | (n ? 0x80 : 0));
}

// A format-1 file of about the size: 16 tracks of notes, controllers, bends and pressure, with
// running status as most programs write it.
std::string file(size_t bytes, std::mt19937& rng) {
  std::string out = std::string("MThd\0\0\0\6\0\1\0\x10\x01\xE0", 14);
  for (int t = 0; t < 16; t++) {
    std::string d;
    int run = -1;
    while (d.size() < bytes / 16) {
      vlq(d, rng() % 60);
      int kind = int(rng() % 4), c = t;
      int st = kind == 0 ? 0x90 | c : kind == 1 ? 0xB0 | c : kind == 2 ? 0xE0 | c : 0xD0 | c;
      if (st != run) d += char(st);
      run = st;
      d += char(rng() % 128);
      if (kind != 3) d += char(rng() % 128);
    }
    d += std::string("\0\xFF\x2F\0", 4);
    out += "MTrk";
    for (int i = 3; i >= 0; i--) out += char((d.size() >> (8 * i)) & 0xFF);
    out += d;
  }
  return out;
}

double midoSeconds(const std::string& path) {
  std::string cmd = "/usr/bin/python3 -c 'import mido,sys,time; t=time.perf_counter(); mido.MidiFile(sys.argv[1]); "
                    "print(time.perf_counter()-t)' " + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double s = -1;
  if (std::fscanf(p, "%lf", &s) != 1) s = -1;
  pclose(p);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 rng(57);
  // "export" alone skips the reading, and mido with it.
  const bool reading = argc < 2 || std::string(argv[1]) != "export";
  if (reading) std::printf("reading\n");
  for (size_t mb : {1, 10}) {
    if (!reading) break;
    std::string f = file(mb << 20, rng);
    double best = 1e9;
    size_t notes = 0;
    for (int i = 0; i < 5; i++) {
      auto t = clk::now();
      auto parts = midi::parseSMF(f);
      best = std::min(best, since(t));
      notes = 0;
      for (auto& p : parts) notes += p.notes.size();
    }
    std::string path = "/tmp/qv-smf-bench.mid";
    std::ofstream(path, std::ios::binary) << f;
    double mido = midoSeconds(path);
    std::remove(path.c_str());
    std::printf("  %2zu MB, %zu notes: %.1f ms", mb, notes, best * 1000);
    if (mido > 0)
      std::printf(", mido %.0f ms, %.0fx faster (target 50x)\n", mido * 1000, mido / best);
    else
      std::printf(" (no mido to compare with)\n");
  }
  if (reading) {
    // The largest file taken, all empty track chunks: as fast per byte as a file of notes.
    std::string f = std::string("MThd\0\0\0\6\0\1\0\x10\x01\xE0", 14);
    while (f.size() + 8 <= midi::smfMaxBytes) f += std::string("MTrk\0\0\0\0", 8);
    auto t = clk::now();
    auto parts = midi::parseSMF(f);
    std::printf("  %zu MB of %zu empty tracks: %.1f ms\n", f.size() >> 20, (f.size() - 14) / 8, since(t) * 1000);
  }

  std::printf("exporting, 60 Hz frames of 16.7 ms\n");
  for (int channels : {16, 64}) {
    const int notes = 50000;
    std::vector<song::Clip> clips(static_cast<size_t>(channels));
    for (auto& c : clips) {
      c.q = 16;
      for (int i = 0; i < notes / channels / 26; i++) {
        song::Note n;
        n.t = double(rng() % 64) / 4;
        n.d = 0.25 + double(rng() % 8) / 4;
        n.n = 30 + rng() % 60;
        n.v = 0.5;
        c.notes.push_back(n);
      }
      for (const char* k : {"pitch bend", "mod wheel", "sustain", "pressure"}) {
        song::ClipAuto a;
        a.k = k;
        for (int i = 0; i < 8; i++) a.pts.push_back({i * 2.0, double(rng() % 100) / 100, false});
        c.autos.push_back(a);
      }
    }
    double best = 1e9;
    size_t bytes = 0, written = 0;
    for (int r = 0; r < 5; r++) {
      auto t = clk::now();
      std::vector<midi::smfOut> out(static_cast<size_t>(channels));
      written = 0;
      // 26 blocks of the clip a channel cover the 104 bars.
      for (int i = 0; i < channels; i++) {
        for (int b = 0; b < 26; b++) midi::smfAdd(out[size_t(i)], &clips[size_t(i)], b * 16.0, 0, 16);
        written += out[size_t(i)].notes.size();
      }
      bytes = midi::smfFile(out, {"bench", 120, 4, 4}).size();
      best = std::min(best, since(t));
    }
    std::printf("  %2d channels, %zu notes, %zu KB: %.1f ms, %.2f frames (target under 6)\n", channels, written,
                bytes / 1024, best * 1000, best / (1.0 / 60));
  }
}
