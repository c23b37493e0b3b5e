// Stem separation: finding the model and the runtime, the one-time model download, the binding
// to ONNX Runtime and the four-stem separator.
//
// Design note. The runtime library is never linked: `ortLoad` opens it once per process with
// dlopen and binds the version-16 function table, so a build without it still runs (and says so
// when a split is asked for). `stemFiles` looks only in the per-user stems folder and in the
// install's folders next to the executable; never in the working folder, from which a planted
// library would run code. The model (about 169 MB) is fetched once by `stemDownload` into the
// per-user folder after the user's consent (the stem job in src/aclip asks it). `stemSep` runs
// the model over 7.8 s segments: inputs are made on a pool of worker threads, the runtime runs
// with its own threads, the spectrogram outputs are turned back into waveforms on the pool and
// the segments joined with triangular weights. Everything here runs on the stem job's task
// unless its comment says otherwise; nothing touches the song or shows a notice: errors come
// back as short texts, "cancelled" and "download failed" being the two the job tells apart.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace stems {

// ---- model and runtime discovery (files.cpp) ----

// The per-user stems folder: the data folder joined with "stems". Any thread.
std::string stemUserDir();
// The folders searched, in order: the per-user folder, then D/"stems", D/".."/"Resources"/"stems"
// and D/".."/"lib"/"quorvane"/"stems" for the executable's folder D (left out when unknown).
std::vector<std::string> stemDirsFor(const std::string& user, const std::string& exe);
std::vector<std::string> stemDirs();
// The largest model or runtime file taken (the model is about 169 MB).
constexpr uint64_t stemFileMax = uint64_t(2) << 30;
// The path is a regular file (links followed) of at most stemFileMax bytes.
bool isFile(const std::string& path);
struct stemPaths {
  std::string model, rt;  // each empty when not found
};
// The first folder's "htdemucs.onnx"; the runtime, for the first folder that has one, the first of
// F/"libonnxruntime.so", F/"libonnxruntime.so.1" and the same two in F/"linux-x64".
stemPaths stemFilesIn(const std::vector<std::string>& dirs);
stemPaths stemFiles();

// ---- the download (download.cpp) ----

// Where the model comes from. The program's values are build settings (stemSource); tests give
// their own server.
struct dlSource {
  std::string url;     // https address; empty: this install downloads nothing
  std::string sha;     // 64 lower-case hexadecimal characters
  std::string ca;      // certificate file; empty: the system's certificates
  double limit = 1800;  // seconds for the whole transfer
  int64_t guess = 168700000;  // expected size when the server gives none
  std::string maker;   // who made the model, for the consent lines
};
dlSource stemSource();

// Downloads the model into `dir` (made with its parents) as "htdemucs.onnx": the body goes to a
// temporary "htdemucs.onnx.*.part" beside it, checked against the digest and renamed into place.
// `stopped` is asked before every read; progress gets min(1, bytes / expected size). Returns ""
// on success, "cancelled" when stopped, else "download failed"; no file is left at the target
// but a whole, checked one. A body larger than the expected size plus 1 MiB fails. Any thread
// but one download at a time per folder.
std::string stemDownload(const dlSource& src, const std::string& dir, const std::function<bool()>& stopped,
                         const std::function<void(double)>& progress);

// ---- the ONNX Runtime binding (ort.cpp) ----

// The bound runtime: one per process.
struct ortRT {
  const void* const* api = nullptr;  // the version-16 table
  void* env = nullptr;
  void* mem = nullptr;  // CPU memory description of every input tensor
  void* lib = nullptr;  // dlopen handle, never closed
  // Table entry `index` called with plain word arguments; for entries returning a status.
  std::string call(int index, std::initializer_list<uintptr_t> args) const;
  uintptr_t raw(int index, std::initializer_list<uintptr_t> args) const;
};

// What a model's input or output must be: its name and its 32-bit float tensor's shape.
struct ortWant {
  std::string name;
  std::vector<int64_t> shape;
};

// Errors that say the model file itself is bad (broken, or not shaped as the separator needs), as
// against the runtime or the computer.
bool ortBadModel(const std::string& err);

struct ortTensor {
  std::string name;
  const float* data = nullptr;
  size_t n = 0;
  std::vector<int64_t> shape;
};

// One loaded model. A session serves one task at a time; `terminate` may come from any thread.
struct ortSession {
  const ortRT* o = nullptr;
  void* s = nullptr;    // 0 once closed
  void* run = nullptr;  // the run options of every run; 0 once closed
  std::mutex mu;
  bool stop = false;  // terminated; never cleared

  ~ortSession() { close(); }
  // Runs the model; on success every output array (sized to the exact element count expected)
  // holds its output. "cancelled" once terminated.
  // Every output must be a float tensor; with `outShapes`, each of exactly its shape.
  std::string runF32(const std::vector<ortTensor>& in, const std::vector<std::string>& outNames,
                     const std::vector<std::vector<float>*>& out,
                     const std::vector<std::vector<int64_t>>& outShapes = {});
  // Checks the model's declared inputs and outputs: every input is one of `ins`, every one of
  // `ins` and `outs` is there, each a float tensor whose shape fits (a dimension the model leaves
  // open fits any). "" when they do.
  std::string check(const std::vector<ortWant>& ins, const std::vector<ortWant>& outs) const;
  // Any thread: the current and every later run end with "cancelled".
  void terminate();
  // Releases the run options and the session; safe twice; never during a run.
  void close();
};

// Loads and binds the runtime once per process; every later call returns the first call's
// result, whatever path it is given. Any thread.
std::pair<const ortRT*, std::string> ortLoad(const std::string& path);
// One load and bind of a library, without the once-per-process memory (what ortLoad does the
// first time). The returned runtime is never released. Any thread.
std::pair<ortRT, std::string> ortBind(const std::string& path);
// Opens a session for the model with `threads` intra-op threads; the model must be a regular
// file of at most stemFileMax bytes.
std::pair<std::unique_ptr<ortSession>, std::string> ortOpen(const ortRT& rt, const std::string& model, int threads);

// ---- four-stem separation (separate.cpp) ----

constexpr int sepRate = 44100;
constexpr int sepS = 343980;       // segment frames (7.8 s)
constexpr int sepStride = 257985;  // overlap 0.25
constexpr int sepN = 4096;         // FFT size
constexpr int sepHop = 1024;
constexpr int sepBins = 2048;
constexpr int sepFrames = 336;
constexpr int sepEnv = 351232;  // overlap-added window square over 340 frames
constexpr size_t sepMagN = size_t(4) * sepBins * sepFrames;  // one source's four channels
constexpr size_t sepWavN = size_t(2) * sepS;                 // one source's two channels

// The workers of the transforms and the runtime: processors minus one, at least 1.
int stemCores();
// Runs job(worker, item) for items 0 … n−1 on min(workers, n) threads, worker k taking items
// k, k + w, …; returns when all are done.
void par(int workers, int n, const std::function<void(int, int)>& job);

// Four stems in the model's order drums, bass, other, vocals; each a list of channels.
using stem = std::vector<std::vector<float>>;
using stemSet = std::vector<stem>;

struct stemSep {
  std::unique_ptr<ortSession> sess;  // null for the transforms alone (tests, benchmarks)
  std::vector<double> win, env;
  int workers = 1;

  // Builds `win` and `env` (no session).
  explicit stemSep(int workers);
  void close();
  // The spectrogram of one normalised segment (sepS frames each) into `mag` (sepMagN floats).
  void spec(std::vector<float>& mag, const float* left, const float* right) const;
  // Adds one source's inverse spectrogram (sepMagN floats) into its waveform (sepS frames each).
  void ispec(const float* src, float* left, float* right) const;
  // Four stems of left and right at 44100 Hz; progress gets the fraction of segments done.
  std::pair<stemSet, std::string> split(const std::function<void(double)>& progress,
                                        const std::vector<float>& left, const std::vector<float>& right);
  // Four stems with the clip's channel count and length, from channels at `rate`.
  std::pair<stemSet, std::string> splitAny(const std::vector<std::span<const float>>& ch,
                                           const std::function<void(double)>& progress, double rate);
  // What `split` calls for one segment; a test's stand-in may replace the runtime.
  std::function<std::string(const std::vector<float>& mix, const std::vector<float>& mag,
                            std::vector<float>& spec, std::vector<float>& wav)>
      model;
};

// Finds the files, loads the runtime and opens the session with stemCores() threads. "missing"
// when the model or the runtime is not found.
std::pair<std::unique_ptr<stemSep>, std::string> stemOpen();
// The same over given files (tests).
std::pair<std::unique_ptr<stemSep>, std::string> stemOpenAt(const stemPaths& p, int workers);

}  // namespace stems
