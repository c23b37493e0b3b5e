// Codec speed: our FLAC encoder and decoder next to the flac tool, the WAV and AIFF writers next
// to the disk, and resampling, on 10 minutes of generated stereo 48 kHz music.
//
// Usage: codec_bench [minutes [folder]]   (default 10 minutes; the files stay in the folder when given)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "media/codec.h"

using namespace media;
using clk = std::chrono::steady_clock;

namespace {

// Every encoder call is told this rate and music() counts its samples by it, so file length, pitch
// and the real-time figures agree only while they share it.
constexpr double rate = 48000;

// Music-like stereo: a chord progression of harmonic voices with envelopes, a bass line, kick
// and hi-hat, panned apart and slightly reverberant, quantised to 16-bit steps by the writers.
std::vector<std::vector<float>> music(double minutes) {
  const size_t n = size_t(minutes * 60 * rate);
  std::vector<std::vector<float>> ch(2, std::vector<float>(n));
  // One entry more than the 4096 steps, so that interpolation can read table[i + 1] at i = 4095.
  std::vector<float> table(4097);
  for (size_t i = 0; i <= 4096; i++) table[i] = float(std::sin(2 * M_PI * double(i) / 4096));
  auto sine = [&](double ph) {
    // Phases count cycles, not radians, and the whole cycles are dropped: 2.25 gives x = 1024, a
    // quarter of the table, where the sine is 1.
    double x = (ph - std::floor(ph)) * 4096;
    auto i = size_t(x);
    float f = float(x - double(i));
    return table[i] + f * (table[i + 1] - table[i]);
  };
  const double chords[4][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66}, {174.61, 220.0, 261.63}, {196.0, 246.94, 311.13}};
  const double beat = 0.5;  // 120 bpm
  uint32_t seed = 1;
  // Phases are carried from sample to sample rather than computed from t, so a chord change or the
  // kick's falling pitch bends the wave without a jump in it.
  double ph[3][6] = {}, bassPh = 0, kickPh = 0;
  float hatLp = 0, echoL = 0, echoR = 0;
  // 14400 samples are 0.3 s at 48 kHz. The lines start out as zeros, so the first 0.3 s has no
  // echo.
  std::vector<float> delayL(14400), delayR(14400);
  for (size_t i = 0; i < n; i++) {
    double t = double(i) / rate;
    // A bar is four beats or 2 s, so the four chords come round every 8 s.
    int bar = int(t / (4 * beat));
    const double* chord = chords[bar % 4];
    double inBeat = std::fmod(t, beat) / beat;
    double pad = 0, padR = 0;
    // Falls from 1 at the start of each bar to about 0.5 at its end, so the pad swells again with
    // every chord.
    double env = 0.5 + 0.5 * std::exp(-3 * std::fmod(t, 4 * beat));
    for (int v = 0; v < 3; v++)
      for (int h = 0; h < 6; h++) {
        // Harmonics 1 to 6 of each chord note. Voices 1 and 2 are tuned 0.07 % and 0.14 % sharp,
        // which makes them beat slowly against the first.
        ph[v][h] += chord[v] * (h + 1) * (1 + 0.0007 * v) / rate;
        float s = sine(ph[v][h]) / float(h + 1) / float(h + 1);
        // Voice 0 is louder on the left and voice 2 on the right, so the two channels differ and a
        // stereo encoder can't treat them as one.
        pad += s * (v == 0 ? 0.8 : 0.5);
        padR += s * (v == 2 ? 0.8 : 0.5);
      }
    bassPh += chord[0] / 4 / rate;
    double bass = sine(bassPh) * std::exp(-4 * inBeat) * 0.9;
    double kt = std::fmod(t, beat);
    // The pitch drops from 200 Hz at the beat towards 50 Hz.
    kickPh += (50 + 150 * std::exp(-kt * 30)) / rate;
    double kick = sine(kickPh) * std::exp(-kt * 12);
    // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run, so sizes can be
    // compared between runs.
    seed = seed * 1664525u + 1013904223u;
    // The shift keeps the top 24 bits with their sign, and dividing by 2^23 brings them into -1 up
    // to just below 1.
    float noise = float(int32_t(seed) >> 8) / 8388608.0f;
    // Shifted by half a beat, so the hat strikes at 0.25 s, 0.75 s and so on, between the kicks.
    double ht = std::fmod(t + beat / 2, beat);
    // A one-pole low-pass follows the noise; subtracting it below leaves the high part.
    hatLp += 0.3f * (noise - hatLp);
    double hat = (noise - hatLp) * std::exp(-ht * 60) * 0.4;
    size_t d = i % delayL.size();
    // The echoes are crossed, right into left and left into right, at a gain of 0.3 so that they
    // die away. They hold what the previous pass of the loop read.
    double l = 0.12 * pad * env + 0.3 * bass + 0.45 * kick + 0.6 * hat + 0.3 * echoR;
    double r = 0.12 * padR * env + 0.3 * bass + 0.45 * kick + 0.4 * hat + 0.3 * echoL;
    // The old value has to be read before the slot is overwritten below, or the delay would be
    // lost.
    echoL = delayL[d];
    echoR = delayR[d];
    delayL[d] = float(l);
    delayR[d] = float(r);
    // tanh keeps the sum within full scale without hard clipping. The delay lines hold the value
    // before it.
    ch[0][i] = float(std::tanh(l));
    ch[1][i] = float(std::tanh(r));
  }
  return ch;
}

// Returns the fastest of the runs, the one least disturbed by other load. Results that f leaves in
// captured variables are those of the last run.
double seconds(const std::function<void()>& f, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    auto t0 = clk::now();
    f();
    best = std::min(best, std::chrono::duration<double>(clk::now() - t0).count());
  }
  return best;
}

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Returns -1 when a run fails, which line() prints as "failed"; after a failure the remaining runs
// start nothing. The time includes starting the shell and the tool.
double runTool(const std::string& cmd, int runs = 3) {
  bool ok = true;
  double s = seconds([&] { ok = ok && std::system(cmd.c_str()) == 0; }, runs);
  return ok ? s : -1;
}

void writeFile(const std::string& path, const bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// A file that can't be opened gives an empty list, which main tests before it prints the flac -5
// size.
bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

// Writing to the disk with a flush, the bar the WAV and AIFF writers should clear.
double diskSeconds(const std::string& path, const bytes& b) {
  return seconds([&] {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t at = 0;
    while (at < b.size()) {
      // write may take fewer bytes than asked, so the loop goes on from where it stopped.
      ssize_t w = write(fd, b.data() + at, b.size() - at);
      if (w <= 0) break;
      at += size_t(w);
    }
    // Inside the timing, since without it the figure could be little more than a copy into the
    // page cache.
    fsync(fd);
    close(fd);
  });
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = argc > 1 ? std::atof(argv[1]) : 10;
  // atof gives 0 for text that is no number. Written as a negation, the test catches NaN too.
  if (!(minutes > 0)) minutes = 10;
  bool keep = argc > 2;
  // The process id keeps runs at the same time out of each other's folder. Only this temporary
  // folder is removed at the end.
  auto dir = keep ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / ("qv-codec-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string wav = (dir / "in.wav").string(), ours = (dir / "ours.flac").string(), ref5 = (dir / "flac5.flac").string();

  std::printf("generating %.1f min of stereo %.0f Hz music...\n", minutes, rate);
  auto ch = music(minutes);
  const double audio = minutes * 60;
  // The 16-bit file everyone encodes, and the same samples back as floats for our encoder.
  bytes wav16;
  encodeWav(ch, 16, rate, wav16);
  writeFile(wav, wav16);
  pcm src;
  decodeWav(wav16, src);
  // The samples without the 44 header bytes: 10 minutes make 28,800,000 x 2 x 2 bytes = 115.2 MB.
  // The FLAC rates are measured against this, not against the compressed size.
  const double pcmMB = double(wav16.size() - 44) / 1e6;
  // For 10 minutes of audio and 115.2 MB, a time of 0.5 s prints as 1200x real time and 230 MB/s.
  auto line = [&](const char* what, double s, double mb) {
    if (s < 0) {
      std::printf("  %-34s failed\n", what);
      return;
    }
    std::printf("  %-34s %8.3f s  %7.0fx real time  %7.0f MB/s\n", what, s, audio / s, mb / s);
  };

  std::printf("\nFLAC, 16-bit stereo (%.0f MB of samples)\n", pcmMB);
  bytes enc;
  line("our encoder", seconds([&] { encodeFlac(src.ch, 16, rate, enc); }), pcmMB);
  writeFile(ours, enc);
  pcm back;
  line("our decoder (our file)", seconds([&] { decodeFlac(enc, back); }), pcmMB);
  bool tool = haveTool("flac");
  double t5 = -1, td = -1, tdOurs = -1;
  bytes flac5;
  if (tool) {
    // The tool's time covers reading and writing files, while our encoder works from memory to
    // memory.
    t5 = runTool("flac -s -f -5 -o '" + ref5 + "' '" + wav + "'");
    line("flac -5", t5, pcmMB);
    line("flac -8", runTool("flac -s -f -8 -o '" + (dir / "flac8.flac").string() + "' '" + wav + "'", 1), pcmMB);
    flac5 = readFile(ref5);
    pcm b5;
    double ourDec5 = seconds([&] { decodeFlac(flac5, b5); });
    line("our decoder (flac -5 file)", ourDec5, pcmMB);
    td = runTool("flac -s -d -c '" + ref5 + "' > /dev/null");
    line("flac -d (flac -5 file, to null)", td, pcmMB);
    line("flac -d (flac -5 file, to disk)", runTool("flac -s -f -d -o '" + (dir / "out.wav").string() + "' '" + ref5 + "'"), pcmMB);
    tdOurs = runTool("flac -s -d -c '" + ours + "' > /dev/null");
    line("flac -d (our file, to null)", tdOurs, pcmMB);
    double ourEnc = seconds([&] { encodeFlac(src.ch, 16, rate, enc); }, 1);
    double ourDecOurs = seconds([&] { decodeFlac(enc, back); });
    // The ratios run opposite ways: above 1 our encoder is the faster, but in the next line below
    // 1 means our decoder is.
    std::printf("  our encoder runs at %.2fx the speed of flac -5\n", t5 / ourEnc);
    std::printf("  our decoder takes %.2fx the time of flac -d on the flac -5 file, %.2fx on our file\n", ourDec5 / td,
                ourDecOurs / tdOurs);
  } else {
    std::printf("  flac is not installed: no comparison\n");
  }
  std::printf("\nsizes\n  WAV 16-bit       %10zu bytes\n  our FLAC         %10zu bytes (%.1f%%)\n", wav16.size(), enc.size(),
              100.0 * double(enc.size()) / double(wav16.size()));
  if (!flac5.empty())
    std::printf("  flac -5          %10zu bytes (%.1f%%)\n", flac5.size(), 100.0 * double(flac5.size()) / double(wav16.size()));
  if (tool) {
    auto f8 = readFile((dir / "flac8.flac").string());
    std::printf("  flac -8          %10zu bytes (%.1f%%)\n", f8.size(), 100.0 * double(f8.size()) / double(wav16.size()));
  }

  std::printf("\nFLAC, 24-bit stereo\n");
  bytes enc24;
  // Takes the generated floats, as src holds only 16-bit steps. Three bytes a sample instead of
  // two make the factor 1.5.
  line("our encoder", seconds([&] { encodeFlac(ch, 24, rate, enc24); }), pcmMB * 1.5);
  line("our decoder", seconds([&] { decodeFlac(enc24, back); }), pcmMB * 1.5);

  std::printf("\nWAV and AIFF writers (MB/s of file written)\n");
  // Shared by the steps below: each writer leaves its result here, and the disk and decode steps
  // use whatever the last one left, so their order matters.
  bytes out;
  // Each timing runs before the size it is divided by is read.
  auto writer = [&](const char* what, const std::function<void()>& f) {
    double s = seconds(f);
    line(what, s, double(out.size()) / 1e6);
  };
  auto disk = [&](const char* what) {
    double s = diskSeconds((dir / "disk.wav").string(), out);
    line(what, s, double(out.size()) / 1e6);
  };
  writer("encodeWav 16", [&] { encodeWav(ch, 16, rate, out); });
  // The floor for any writer that returns a new list: the first touch of that much fresh memory.
  writer("allocating a list of that size", [&] { out = bytes(out.size()); });
  // Writes the fresh list from the step before, which has the length of the 16-bit WAV.
  disk("disk write 16-bit file + fsync");
  writer("encodeWav 24", [&] { encodeWav(ch, 24, rate, out); });
  writer("encodeAiff 16", [&] { encodeAiff(ch, 16, rate, out); });
  writer("encodeAiff 24", [&] { encodeAiff(ch, 24, rate, out); });
  disk("disk write 24-bit file + fsync");
  writer("encodeWavF32", [&] { encodeWavF32(ch, rate, out); });
  disk("disk write float file + fsync");
  pcm w;
  // out still holds the float WAV from encodeWavF32.
  double dw = seconds([&] { decodeWav(out, w); });
  line("decodeWav float", dw, double(out.size()) / 1e6);

  std::printf("\nresampling one channel\n");
  line("48000 -> 44100", seconds([&] { resample(ch[0], 48000, 44100); }, 1), pcmMB / 2);
  // Reads the same samples as if they were at 44.1 kHz, so both directions take equal input.
  line("44100 -> 48000", seconds([&] { resample(ch[0], 44100, 48000); }, 1), pcmMB / 2);

  std::printf("\nOgg Opus\n");
  bytes opus;
  line("encodeOpus (stereo, 128 kb/s)", seconds([&] { encodeOpus(ch, rate, opus); }, 1), pcmMB);
  line("decodeOpus", seconds([&] { decodeOpus(opus, w); }, 1), pcmMB);
  std::printf("  size %zu bytes\n", opus.size());

  std::error_code ec;
  // With an error code the call reports a failed removal there instead of throwing, and the exit
  // status stays 0.
  if (!keep) std::filesystem::remove_all(dir, ec);
  return 0;
}
