// The three-curtain synth "xo-3": its processor (eight voices of three wavetable layers, each
// layer's table built from a painted 48-bin curtain by an inverse FFT, a cross-fed soft clip and a
// four-line feedback delay network) and the device with its curtains, drift, morph and panel.
//
// Design note. The device keeps the painted (source) curtains and sends them, with the drift, the
// ratios and the levels, in a "src" message whenever one of them changes. The processor moves
// them itself on the clock of what it has rendered: the drift offsets, the ripple and a morph
// toward new curtains advance with its quanta and start again at a fresh start, so the curtains
// that sound depend on the song and the time alone, never on whether or how often the panel
// paints. The panel shows the processor's drift and clock as mailed back with the activity. An
// "env" message sets the sounding curtains as they are and stops that motion (the engine's own
// tests). The processor rebuilds at most one layer's table a quantum, round robin, and
// crossfades each layer to its new table over 60 ms. Voices, tables, spectra, delay lines and
// message lists are all made with the processor.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "devices/contract.h"
#include "devices/frames.h"
#include "wa/wa.h"

namespace additive {

using curtain = std::array<float, 48>;
using curtains = std::array<curtain, 3>;

enum class xoKind : uint8_t { p, on, off, env, bend, panic, src, none };

struct xoMsg {
  xoKind t = xoKind::none;
  double at = 0, n = 0, v = 0;
  int64_t id = 0;
  curtains e{};
  std::array<double, 3> ratio{}, lvl{};
  double ta = 0, tr = 0, space = 0;
  // "src": the drift control, and whether the curtains morph to `e` over 0.8 s (randomize)
  // rather than taking it at once.
  double drift = 0;
  bool glide = false;
};

// What the processor mails back every 1024 frames: the sum of the voice envelopes, its motion
// clock in seconds and the three drift offsets in bins.
struct xoSeen {
  double act = 0, clk = 0;
  std::array<double, 3> q{};
};

// The drift speeds of the three curtains, in bins a second at full drift (before 3 x drift^2).
inline constexpr std::array<double, 3> xoSpeeds{0.6, -0.35, 0.22};

struct xoLayer {
  std::array<float, 1024> A{}, B{};
  double m = 1, pl = 0, pr = 0;
};

struct xoVoice {
  double n = 0, vel = 0;
  int64_t sid = 0;
  double f = 0, e = 0;
  bool rel = false;
  std::array<xoLayer, 3> layers;
};

struct xoDl {
  std::vector<float> b;
  int64_t w = 0;
  double lp = 0;
};

// The curtains s shifted by the drift offsets q (bins) and rippled at the motion clock c
// (seconds): what sounds and what the panel shows.
void xoDrifted(const curtains& s, const std::array<double, 3>& q, double c, curtains& out);

// The shared tables made once per run: the cosine table and the harmonics' start phases.
const std::array<float, 1024>& xoCos();
const std::array<int, 64>& xoPhases();

// The processor. send and Process run on the audio thread; the constructor on the main thread.
class xoProc final : public wa::Proc {
 public:
  explicit xoProc(double sampleRate, uint64_t seed = 1);
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) override;
  void render(float* l, float* r, int frames, double time);

  void send(double now, const xoMsg& m);
  // A fresh start (devices::Inst::fresh): no voice sounds or waits, the space's delays are
  // silent, the random draws start from `seed`; the curtains stay. While nothing renders.
  void fresh(uint64_t seed);
  void handle(const xoMsg& m);
  void on(int64_t id, double note, double vel);
  void build(const xoVoice& v, int l, std::array<float, 1024>& dst);
  // The sounding curtains E from the source curtains at the motion clock (while moving).
  void curtainsNow();

  std::vector<xoVoice*> voices;
  curtains E{};
  std::array<double, 3> ratio{1, 1, 2}, lvl{1, 0.8, 0.5};
  double ta = 0.25, tr = 0.9, space = 0.5;
  int64_t rr = 0, n = 0;
  double hp = 0, bt = 0, bs = 0, bm = 1;
  std::array<double, 64> amp{};
  std::array<double, 3> dfl{};
  std::array<xoDl, 4> dl;
  std::vector<xoMsg> q, run;
  std::vector<xoVoice*> free;
  std::unique_ptr<wa::RFFT> fft;
  std::vector<float> fre, fim;
  double sr = 48000;
  wa::Mail<xoSeen> mail;
  // The motion of "src": the source curtains S (mid-morph: between mFrom and mTo), the drift,
  // the clock (seconds rendered since made or started fresh) and the drift offsets in bins;
  // `at` is the clock E was last worked out for.
  bool moving = false, morphing = false;
  curtains S{}, mFrom{}, mTo{};
  double drift = 0.5, clk = 0, mT = 0, at = -1;
  std::array<double, 3> dq{};
  // Tables built so far (tests count the inverse transforms a quantum makes).
  int64_t builds = 0;
  std::mt19937_64 rng;

 private:
  std::vector<xoVoice> pool;
};

struct morphT {
  curtains from{}, to{};
  double t = 0;
};

struct xoLayerLook {
  std::string col;
  double base, maxH, wide, speed;
  std::array<std::string, 3> shades;
};

struct xoStar {
  double x = 0, y = 0, p = 0;
  bool big = false;
};

struct xo3Dev {
  std::weak_ptr<xo3Dev> self;
  wa::ContextP ac;
  std::function<double()> scaleF;
  std::shared_ptr<xoProc> proc;
  wa::ProcessorP node;

  // src: the painted curtains, the saved state and what the processor sounds (it morphs to them
  // after randomize); seen: what the panel shows of them, morphing by the panel's clock; shown:
  // seen drifted and rippled by the processor's mailed offsets and clock (sClk).
  curtains src{}, seen{}, shown{}, defs{};
  std::array<double, 3> q{};
  std::array<double, 4> ctl{0.5, 0.5, 0.55, 0.5};
  double farRatio = 2;
  double clock = 0, lastFrame = 0, activity = 0, smooth = 0, sClk = 0;
  // The processor's drift and clock as last mailed, until a frame step takes them, and the
  // panel's seconds since it last took any.
  std::array<double, 3> mq{};
  double mClk = 0, unmailed = 0;
  bool mailed = false;
  bool morphing = false;
  morphT morph;
  std::set<double> live, lit;
  int64_t ids = 0;

  devices::instShellP sh;
  ui::DevP dev;
  std::vector<ui::TxtP> labels;
  ui::BtnP rnd;
  ui::ElP stage, cv;
  ui::KeyRowP keys;
  ui::Surface surf;
  std::array<xoLayerLook, 3> looks;
  std::vector<xoStar> stars;
  int painting = -1;
  // The bands and markers as a picture of the stage's device pixels (pic), drawn as images:
  // some 2600 strips a frame as shapes cost the renderer far more than filling them here. It is
  // cut into chunks, the squares of the screen's grid, each its own image (cutX and cutY their
  // edges), sent again only when its pixels changed (sentPx counts the pixels sent, for tests);
  // `was` is what the images hold, picKey what the picture was filled from, picX and picY where
  // its first pixel stands.
  // Inside the stage's rim and above its axis the picture is solid: it holds the stage's colour
  // under the sky (solidR: its first and past-last column and row) and is drawn replacing what
  // lies under it; solidStage off keeps the whole picture clear, drawn over the stage. A chunk is
  // solid or clear whole. `inked` marks the picture's band pixels.
  struct picChunk {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty = true, solid = false;
    std::unique_ptr<plat::Image> img;
  };
  std::vector<uint8_t> pic, was, chunkPx, inked;
  std::vector<picChunk> chunks;
  std::vector<int> cutX, cutY;
  uint64_t picKey = 0;
  int picX = 0, picY = 0, picWide = 0, picHigh = 0;
  int64_t sentPx = 0;
  std::array<int, 4> solidR{};
  bool solidStage = true;
  int picW() const { return picWide; }
  int picH() const { return picHigh; }
  void sendPicture(ui::Ctx& c);

  std::function<void(const xoMsg&)> tap;

  void msg(const xoMsg& m);
  void sendP();
  // Sends the source curtains, drift, ratios and levels ("src"); glide morphs to them.
  void sendEnv(bool glide = false);
  void computeShown();
  void setCtl(int i, double v);
  void step(double nowMs);
  void randomize();
  void noteOn(double n, double v);
  void noteOff(double n);
  void trigger(double n, double v, double t, double d);
  void light(double n, bool on);
  base::ObjP getParams() const;
  base::ObjP defaults() const;
  void setParams(const base::Obj& s);

  // panel (curtain_synth_panel.cpp)
  void buildPanel(const devices::Host& h);
  void paint(ui::Ctx& c);
  double X(double f) const;
  double baseAt(int i, double x) const;
  double levelAt(int i, double x) const;
  void paintAt(int i, double x, double y);
  void pointer(const std::string& kind, ui::Ev& e);
  void layout();
};

// A curtain of bumps (centre, height, width in bins) around the circle of 48 bins.
curtain xoBumps(const std::vector<std::array<double, 3>>& bumps);
std::string xoCtlText(int i, double v);

devices::InstP xo3Create(devices::Host& h);
std::shared_ptr<xo3Dev> xo3Of(const devices::Inst& in);

}  // namespace additive
