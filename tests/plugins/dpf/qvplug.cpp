// The test plug-ins built with DPF: "qv gain" (an effect) and "qv synth" (sine voices on MIDI),
// and their misbehaving variants. Each logs what the host asks of it, with the calling thread, and
// the notes it gets, to the file QV_PLUG_LOG names (one line a call; none without the variable).
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DistrhoPlugin.hpp"

#ifndef QV_CRASH
#define QV_CRASH 0  // 1 in run once gain passes 6 dB, 2 in the constructor, 3 in activate, 4 saving state
#endif
#ifndef QV_HANG
#define QV_HANG 0  // the same places, hanging instead
#endif
#ifndef QV_ALLOC
#define QV_ALLOC 0  // allocates in every run
#endif
#ifndef QV_LATENCY
#define QV_LATENCY 0  // reports 64 frames of latency, 256 once gain passes 6 dB
#endif

START_NAMESPACE_DISTRHO

namespace {

// The format attribute lets the compiler check each call's arguments against its format string, as
// it does for printf.
void qvlog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens, appends and closes the file for each line, so a line logged just before a crash or hang
// is already in the file. An unset or empty variable, or a file that won't open, drops the line
// silently.
void qvlog(const char* fmt, ...) {
  const char* path = std::getenv("QV_PLUG_LOG");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(f, "%s\t%lu\t%s\t", QV_NAME, (unsigned long)pthread_self(), name);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

[[noreturn]] void misbehave(bool crash) {
  if (crash) {
    // The volatile pointer keeps the compiler from dropping the null write, which is what raises
    // the fault.
    volatile int* p = nullptr;
    *p = 1;
  }
  // pause returns after a handled signal, so the loop goes back to waiting.
  for (;;) ::pause();
}

// The places are numbered from 1, so the default 0 matches none. If both settings name the same
// place, the crash wins.
void maybe(int where) {
  if (QV_CRASH == where) misbehave(true);
  if (QV_HANG == where) misbehave(false);
}

}  // namespace

class QvPlug : public Plugin {
 public:
#if QV_PLUG == 1
  // The order here is the parameter index the host uses and the index into values, so
  // initParameter must follow it.
  enum { pGain, pMode, pMeter, pBypass, pCount };
#else
  enum { pLevel, pDecay, pCount };
#endif

  // The base class is told pCount parameters, no programs and one state, the "note" that initState
  // describes.
  QvPlug() : Plugin(pCount, 0, 1) {
    qvlog("construct");
    maybe(2);
#if QV_PLUG == 1
    values[pGain] = 0;
    values[pMode] = 0;
    values[pMeter] = 0;
    values[pBypass] = 0;
#else
    // These must equal the defaults given in initParameter, or the plug-in would start out of step
    // with what the host is told.
    values[pLevel] = 0.5f;
    values[pDecay] = 1.0f;
#endif
#if QV_LATENCY
    setLatency(64);
#endif
  }

 protected:
  const char* getLabel() const override { return QV_ID; }
  const char* getMaker() const override { return "vexmora tests"; }
  const char* getLicense() const override { return "ISC"; }
  uint32_t getVersion() const override { return d_version(1, 2, 3); }
  int64_t getUniqueId() const override { return d_cconst('Q', 'v', QV_UID1, QV_UID2); }

  void initParameter(uint32_t i, Parameter& p) override {
#if QV_PLUG == 1
    switch (i) {
      case pGain:
        p.hints = kParameterIsAutomatable;
        p.name = "Gain";
        p.symbol = "gain";
        p.unit = "dB";
        p.ranges = ParameterRanges(0, -60, 12);
        break;
      case pMode:
        p.hints = kParameterIsAutomatable | kParameterIsInteger;
        p.name = "Mode";
        p.symbol = "mode";
        p.ranges = ParameterRanges(0, 0, 2);
        p.enumValues.count = 3;
        p.enumValues.restrictedMode = true;
        // The parameter takes ownership of this array and frees it with delete[], so it must come
        // from new[].
        p.enumValues.values = new ParameterEnumerationValue[3];
        p.enumValues.values[0].label = "Clean";
        p.enumValues.values[0].value = 0;
        p.enumValues.values[1].label = "Invert";
        p.enumValues.values[1].value = 1;
        p.enumValues.values[2].label = "Clip";
        p.enumValues.values[2].value = 2;
        break;
      case pMeter:
        // An output: run writes it and the host only reads it.
        p.hints = kParameterIsOutput;
        p.name = "Meter";
        p.symbol = "meter";
        p.ranges = ParameterRanges(0, 0, 1);
        break;
      case pBypass:
        p.initDesignation(kParameterDesignationBypass);
        break;
    }
#else
    switch (i) {
      case pLevel:
        p.hints = kParameterIsAutomatable;
        p.name = "Level";
        p.symbol = "level";
        p.ranges = ParameterRanges(0.5f, 0, 1);
        break;
      case pDecay:
        p.hints = kParameterIsAutomatable;
        p.name = "Decay";
        p.symbol = "decay";
        p.unit = "s";
        p.ranges = ParameterRanges(1, 0.01f, 10);
        break;
    }
#endif
  }

  void initState(uint32_t, State& s) override {
    s.key = "note";
    s.label = "Note";
    s.defaultValue = "";
    s.hints = kStateIsHostReadable;
  }


  float getParameterValue(uint32_t i) const override { return i < pCount ? values[i] : 0; }

  void setParameterValue(uint32_t i, float v) override {
    if (i >= pCount) return;
    qvlog("param %u %.6f", i, v);
    values[i] = v;
#if QV_PLUG == 1 && QV_LATENCY
    // The switch is strictly above 6, so 6.0 dB still reports 64 frames and 6.1 reports 256.
    if (i == pGain) setLatency(v > 6 ? 256 : 64);
#endif
  }

  // Ignores the key, as there is only one state.
  String getState(const char*) const override {
    qvlog("getstate");
    maybe(4);
    return note;
  }
  void setState(const char* key, const char* value) override {
    qvlog("setstate %s %s", key, value);
    if (std::strcmp(key, "note") == 0) note = value;
  }

  void activate() override {
    qvlog("activate %.1f %u", getSampleRate(), getBufferSize());
    maybe(3);
#if QV_PLUG == 2
    // Silences voices left from an earlier activation, so old notes don't sound on.
    for (auto& v : voices) v = Voice{};
#endif
  }
  void deactivate() override { qvlog("deactivate"); }

#if QV_PLUG == 1
  void run(const float** in, float** out, uint32_t n) override {
    // Decibels to a linear factor: 0 dB gives 1, 6 dB about 2, -60 dB 0.001.
    float g = std::pow(10.f, values[pGain] / 20.f);
    // Tested before bypass is looked at, so a bypassed plug-in misbehaves too.
    if (values[pGain] > 6) maybe(1);
#if QV_ALLOC
    std::vector<float>* junk = new std::vector<float>(n);
    delete junk;
#endif
    if (values[pBypass] > 0.5f) g = 1;
    float peak = 0;
    for (int c = 0; c < 2; c++)
      for (uint32_t i = 0; i < n; i++) {
        float x = in[c][i] * g;
        if (values[pBypass] <= 0.5f) {
          if (values[pMode] > 0.5f && values[pMode] < 1.5f) x = -x;
          // Clips after the gain: an input of 0.4 at 6 dB becomes about 0.8 and leaves as 0.5.
          if (values[pMode] > 1.5f) x = std::fmax(-0.5f, std::fmin(0.5f, x));
        }
        out[c][i] = x;
        peak = std::fmax(peak, std::fabs(x));
      }
    // The peak is taken after processing over both channels, then held to the meter's range of 0
    // to 1.
    values[pMeter] = std::fmin(1.f, peak);
  }
#else
  void run(const float**, float** out, uint32_t n, const MidiEvent* ev, uint32_t nev) override {
    uint32_t k = 0;
    double sr = getSampleRate();
    for (uint32_t i = 0; i < n; i++) {
      // Events take effect at their own frame. k carries on through the block, which relies on
      // events arriving in frame order.
      for (; k < nev && ev[k].frame <= i; k++) {
        // Messages too long for the inline buffer are reached through dataExt.
        const uint8_t* d = ev[k].size > MidiEvent::kDataSize ? ev[k].dataExt : ev[k].data;
        qvlog("midi %u %02x %u %u", ev[k].frame, d[0], d[1], ev[k].size > 2 ? d[2] : 0);
        uint8_t st = d[0] & 0xF0;
        if (st == 0x90 && d[2] > 0) {
          Voice& v = voices[d[1] & 127];
          v.on = true;
          v.amp = d[2] / 127.f;
          v.phase = 0;
          // Phase advance per sample in radians. Note 69 is 440 Hz, about 0.0576 at 48000 Hz; note
          // 81 doubles it.
          v.step = 2 * M_PI * 440 * std::pow(2.0, (d[1] - 69) / 12.0) / sr;
        } else if (st == 0x80 || (st == 0x90 && d[2] == 0)) {
          // Only marks the release; amp stays, so the voice fades instead of clicking off. A
          // note-on with velocity 0 counts as a note-off.
          voices[d[1] & 127].on = false;
        }
      }
      float s = 0;
      // Per-sample release factor: after the decay time, amp has fallen to 1/e, about 0.37.
      float fall = float(std::exp(-1.0 / (sr * std::fmax(0.01f, values[pDecay]))));
      for (auto& v : voices) {
        // Amplitude, not the on flag, decides whether a voice sounds, so released voices are heard
        // until they fade below this.
        if (v.amp < 1e-5f) continue;
        s += v.amp * float(std::sin(v.phase));
        v.phase += v.step;
        if (v.phase > 2 * M_PI) v.phase -= 2 * M_PI;
        if (!v.on) v.amp *= fall;
      }
      out[0][i] = out[1][i] = s * values[pLevel];
    }
  }
#endif

 private:
  float values[pCount] = {};
  String note;
#if QV_PLUG == 2
  struct Voice {
    bool on = false;
    float amp = 0;
    double phase = 0, step = 0;
  };
  // One voice per note number, whatever the MIDI channel; striking a sounding note restarts it.
  Voice voices[128];
#endif

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QvPlug)
};

Plugin* createPlugin() { return new QvPlug(); }

END_NAMESPACE_DISTRHO
