// The time-based effects: echo "xe-1", stereo delay "xt-4", convolution reverb "xv-1" with its
// impulse files, shimmer reverb "xs-1" and pitch-stepping echo "xp-24".
//
// | code | device | files |
// |---|---|---|
// | "xe-1" | echo | echo.cpp |
// | "xt-4" | stereo delay | stereo_delay.cpp |
// | "xv-1" | convolution reverb | reverb.cpp, reverb_impulses.cpp |
// | "xs-1" | shimmer reverb | shimmer.cpp |
// | "xp-24" | pitch-stepping echo (stairs) | pitch_echo.cpp |
//
// Design note. The echo and the stereo delay are built from stock nodes only; the shimmer and the
// pitch-stepping echo each run one processor (`xs1Proc`, `xp24Proc`) that the device feeds with
// one send-queue closure per change, so all of a change lands between two quanta. The reverb plays
// an impulse on one of two convolvers and fades to the other when the impulse changes. Loaded
// impulses live in one process-wide store keyed by a digest of their bytes ("impulses/<sha1>-
// <name>"); the key is also the saved "ir" value and the path of the file inside a project.
//
// Everything here runs on the main thread except `Process` of the processors and `tick` of the
// vocoder, which run on the audio thread and allocate nothing.
#pragma once
#include "seam/seam.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "media/codec.h"
#include "wa/wa.h"

namespace song {
struct pack;
}

namespace wa {
class AnalyserNode;
}

namespace timefx {

// Registers the five kinds with the device registry (registerKind), in the order echo, reverb,
// delay, shimmer, stairs.
void registerTime();

// A song tempo as the effects use it: not finite or not above 0 counts as 120, then at least 20.
double tempoOf(double bpm);

// ---- onset detector (echo, reverb) ----

struct transient {
  bool armed = true;
  double slow = 0;  // slow follower of the window peak
  double hit = -1;  // audio-clock seconds of the last onset, -1 before the first

  // Reads the analyser's newest buf.size() samples and updates the fields.
  void detect(wa::Context& ac, wa::AnalyserNode& an, std::vector<float>& buf);
  // The same on a window already read; the newest sample is at `now`.
  void detectWindow(std::span<const float> x, double now, double rate);
};

// ---- echo ----

struct xe1Div {
  const char* name;
  double beats;
};
extern const std::array<xe1Div, 7> xe1Divs;
// Division index of a "time" value, 0..6.
int xe1Index(double v);
double xe1LP(double tone);
double xe1HP(double tone);
std::string xe1ToneText(double tone);
// Repeat levels for the tone and feedback values at the rate (the taps list, at most 64).
std::vector<double> xe1Taps(double tone, double feedback, double rate);

// ---- stereo delay ----

struct xt4Div {
  double v;
  const char* s;
};
extern const std::array<xt4Div, 11> xt4Divs;  // sorted by length
double xt4LP(double tone);
double xt4HP(double tone);
// Both indices moved together by n steps, kept inside 0..10.
std::pair<int, int> xt4Move(int a, int b, int n);

// ---- shimmer reverb ----

extern const std::array<double, 8> xs1Base;  // line lengths in ms
extern const std::array<int, 6> xs1Steps;    // climb intervals in semitones
int xs1Semi(double step);

// The shimmer view's pitch spiral: octaves above 32.703 Hz wind outwards, whole octaves straight up.
struct xs1Point {
  double x, y;
};
xs1Point xs1Spiral(double f, double cx, double cy, double R, double r);

class xs1Proc final : public wa::Proc {
 public:
  explicit xs1Proc(double sampleRate);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // A fresh start (devices::Inst::fresh): the lines, filters and the climb's shifter as just
  // made; the settings stay.
  void fresh();

  double decay = 0.5, shim = 0.45, semi = 12, mix = 0.45;
  bool on = true;
  // state, public for the tests
  std::array<std::vector<float>, 8> buf;
  int B = 0, w = 0;
  std::array<double, 8> lp{}, y{};
  std::vector<float> ps;
  int PB = 0, pw = 0;
  double ph = 0, hz = 0, hy = 0, sr = 0;
};

// ---- phase vocoder ----

struct xp24Qual {
  const char* name;
  int n, os;
};
extern const std::array<xp24Qual, 3> xp24Quality;
// How late the vocoder of a quality plays its input: one frame (512, 1024, 2048 samples).
int xp24Latency(int q);

// Complex radix-2 transform of one size, 64-bit; neither direction scales.
struct xp24FFT {
  int n = 0;
  std::vector<int> rev;
  std::vector<double> cs, sn;
  // cs and sn again in the order the butterflies read them: stage of half size h at [h, 2h).
  std::vector<double> sc, ss;
  void run(double* re, double* im, bool inverse) const;
};
xp24FFT xp24NewFFT(int n);

struct xp24PV {
  int n = 0, hop = 0, os = 0, lat = 0, rover = 0, rb = 0;
  // The frames are real: their transforms run as complex ones of half the size on the even and
  // odd samples, with the twiddles of the split (cos, sin of -2 pi k / n).
  xp24FFT half;
  std::vector<double> tw, zr, zi;
  void forward();  // re (n real samples) -> re, im bins 0..n/2
  void inverse();  // re, im bins 0..n/2 -> re (n real samples), unscaled as a size-n inverse
  std::vector<double> win, inF, outF, acc, lastPh, sumPh, re, im, aMag, aFrq, sMag, sFrq, lm, sm, env, cum;
  double ratio = 1, fr = 1;

  double tick(double x);
  void frame();
  void box(const double* src, double* dst, int len);
};
std::unique_ptr<xp24PV> xp24NewPV(int q, double sampleRate);

// ---- pitch-stepping echo ----

struct xp24P {
  double Shift = 0, Form = 0, Mix = 0, Fb = 0, Ct = 0, Delay = 250;
  int64_t Q = 1;
};
void xp24Norm(xp24P& p);
// The saved "state" text (the first four fields written as 0) and its reader.
std::string xp24State(const xp24P& p);
bool xp24ReadState(const std::string& text, xp24P& out);
int xp24Semis(double shift);

// The stairs view's geometry for a record, canvas width and sample rate: the item under a point
// ("q", "form", "delay", "shift", "fb", "set" or "").
struct xp24Geo {
  xp24P p;
  double W = 866, sr = 48000;
  double L() const { return xp24Latency(int(p.Q)) / sr; }
  double y(double st) const { return 120 - std::clamp(st, -36.0, 36.0) * 184 / 72; }
  double x(double t) const { return 40 + t * (W - 216) / 2; }
  double T(int k) const { return k == 0 ? 0 : k * L() + (k - 1) * p.Delay / 1000; }
  double G() const { return xp24Semis(p.Shift) + p.Ct / 100; }
  double figS() const { return std::pow(2.0, -(24 * p.Form - 12) / 12); }
  double figX() const { return 16 + x(T(1)); }
  double figY() const { return y(G()) - 1; }
  std::string hit(double px, double py) const;
};

class xp24Proc final : public wa::Proc {
 public:
  explicit xp24Proc(double sampleRate);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  // A fresh start (devices::Inst::fresh): new vocoders of the quality, the lines silent, the
  // delay at its target. Main thread, while nothing renders.
  void fresh();

  xp24P p;
  bool ok = false, on = true;
  double sr = 0;
  std::array<std::unique_ptr<xp24PV>, 2> pv;
  std::array<std::vector<double>, 2> dl;
  int64_t mask = 0, dw = 0;
  double dcur = 0, dtgt = 0;
  std::array<double, 2> lp{}, dcx{}, dcy{};
  double pkI = 0, pkW = 0;
  uint32_t n = 0;  // quanta processed; wraps
  std::array<std::vector<double>, 2> dry;
  uint32_t drw = 0;  // dry write counter; wraps (4096 divides 2^32)
  wa::Mail<std::array<double, 2>> mail;
};

// ---- impulse responses ----

struct xv1IR {
  std::string name;
  media::bytes raw;
  std::vector<std::vector<float>> ch;
  double sr = 0, rt = 0;
};
using xv1IRP = std::shared_ptr<xv1IR>;

// A project entry the writer stores.
struct packEntry {
  std::string path;
  media::bytes data;
};

std::string packName(const std::string& fileName);
std::string xv1IRName(const std::string& key);
// Fails with the decoder's text, "empty audio", "silent audio", "audio too short" or "bad audio".
std::string xv1DecodeIR(media::byteView file, xv1IR& out, bool& cut);
double xv1RT60(const std::vector<std::vector<float>>& ch, double rate);
// The key, or "" with the failure in err.
std::string xv1AddIR(const std::string& name, media::byteView file, std::string& err);
xv1IRP xv1GetIR(const std::string& key);
// Adds the impulse the settings' "ir" names to the entries once.
void impulse(std::vector<packEntry>& files, const base::Obj& settings);
// The reverb's saved settings as a project keeps them: the impulse their "ir" names goes into the
// archive (under its own key when the entry name allows, else the settings name the entry). The
// settings as they are when they name no loaded impulse.
base::ObjP xv1PackFiles(song::pack& p, const base::Obj& settings);
std::vector<std::vector<float>> xv1Render(const xv1IR& ir, bool freeze, double rate, double size, double decay,
                                          double damp);
std::vector<std::vector<float>> xv1Hold(const std::vector<std::vector<float>>& ch, int64_t end, double rate,
                                        double rt);
// The built-in room: two channels. rnd gives uniform numbers in [0, 1).
std::vector<std::vector<float>> xv1Room(double rate, double size, double decay, double damp, bool freeze,
                                        const std::function<double()>& rnd);

// The project media the reader loaded (path to bytes), from the loaded project's entries; null
// when none. Filled when the family registers.
extern base::Seam<const media::bytes*(const std::string&)> projectMedia;
// Empties the impulse store (a cleared project).
void clearImpulses();
size_t impulseCount();

}  // namespace timefx
