// What the devices of both synthesisers share: the effects after the processor (a ping-pong echo
// of three sixteenths and the reverb, bus compressor, output gain and analyser), and the key lights
// of the one-octave key row. Main thread only.
#pragma once
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/frames.h"
#include "ui/widgets.h"
#include "wa/wa.h"

namespace synths {

struct echoNodes {
  wa::DelayP l, r;
  wa::GainP ret;  // the echo level, which the device sets
};
// The ping-pong echo: from -> high-pass 150 Hz -> left delay -> right delay -> low-pass 3500 Hz ->
// back to the left, each pass at .45; both delays `secs` long, merged left and right into the
// level gain, which feeds `to`.
echoNodes pingPong(wa::Context& ac, const wa::NodeP& from, const wa::NodeP& to, double secs);

struct outNodes {
  wa::GainP bus;  // dry plus reverb
  wa::ConvolverP conv;
  wa::GainP rev;  // the reverb level, which the device sets
  wa::CompressorP comp;
  wa::GainP out;
  wa::AnalyserP an;
};
// in -> bus and in -> convolver (the generated 2.8 s impulse) -> reverb level -> bus; then the bus
// compressor (-10 dB, knee 8, ratio 4, 4 ms, 180 ms), a gain of .85 and the analyser (2048), which
// feeds dest when there is one.
outNodes verbOut(wa::Context& ac, const wa::NodeP& in, const wa::NodeP& dest);

// Counts a note's light up (on) or down, never below 0, and sets the pressed flag of its key when
// the note falls on the row starting at base.
void keyLight(std::map<double, int>& lights, devices::instShell* sh, double base, bool on, double n);
// After a panic: no note is held and no key is lit.
void keysForget(std::set<double>& held, std::map<double, int>& lights, devices::instShell* sh);
// Lights a note's key at audio time `at` for `len` seconds, while the device lives.
template <class D>
void lightLater(const std::weak_ptr<D>& w, double now, double n, double at, double len) {
  ui::kitAt(now, [w, n] { if (auto x = w.lock()) x->light(true, n); }, at);
  ui::kitAt(now, [w, n] { if (auto x = w.lock()) x->light(false, n); }, at + len);
}

// Whether a note can sound: a frequency 0 < f < 1,000,000 Hz and a velocity of 0 or more. Pure.
bool notePlayable(double note, double vel);

// The note plumbing of a synthesiser device D, which has `ac`, `self` (a weak pointer to itself),
// `msg` (hands a message M to its processor) and `light` (one key light up or down). Live notes
// are held until their note-off; timed ones light their keys on the audio clock.
template <class D, class M>
struct synthNotes {
  std::set<double> held;
  std::map<double, int> lights;

  void noteOn(double n, double v) {
    // A note that cannot sound is not held either: NaN would break the held set's order, and a
    // held note that never played would swallow the next real press of its key.
    if (!notePlayable(n, v) || held.count(n)) return;
    held.insert(n);
    if (me().ac) me().ac->Resume();
    M m;
    m.t = "on", m.n = n, m.v = v;
    me().msg(m);
    me().light(true, n);
  }
  void noteOff(double n) {
    if (!std::isfinite(n) || !held.count(n)) return;
    held.erase(n);
    M m;
    m.t = "off", m.n = n;
    me().msg(m);
    me().light(false, n);
  }
  void panic() {
    M m;
    m.t = "panic";
    me().msg(m);
    // A panic is what a lost note-off is answered with: the notes it silenced are no longer held,
    // so their next press plays, and no key stays lit.
    keysForget(held, lights, me().sh.get());
  }
  // A note on at `on` and off len later, its key lit from lightAt for len.
  void timed(double n, double v, double on, double len, double lightAt) {
    M a;
    a.t = "on", a.at = on, a.n = n, a.v = v;
    me().msg(a);
    M b;
    b.t = "off", b.at = on + len, b.n = n;
    me().msg(b);
    lightLater(me().self, me().ac ? me().ac->CurrentTime() : 0, n, lightAt, len);
  }
  void trigger(double p, double v, double t, double d) {
    if (!notePlayable(p, v) || !std::isfinite(t) || !std::isfinite(d)) return;
    // A start already past plays now with its full length; the key lights keep the times given.
    double now = me().ac ? me().ac->CurrentTime() : 0;
    timed(p, v, std::max(t, now), d, t);
  }

 private:
  D& me() { return static_cast<D&>(*this); }
};

// The instances one create function made, found again by their Inst (tests and the panel).
template <class D>
struct madeList {
  std::vector<std::pair<const devices::Inst*, std::weak_ptr<D>>> m;
  std::shared_ptr<D> of(const devices::Inst& in) const {
    for (auto& [i, w] : m)
      if (i == &in) return w.lock();
    return nullptr;
  }
  void add(const devices::Inst* in, const std::shared_ptr<D>& d) {
    std::erase_if(m, [](auto& e) { return e.second.expired(); });
    m.push_back({in, d});
  }
};

// The host services a synthesiser device D keeps (`ac`, `bpmF`, `scaleF`, `playingF`).
template <class D>
void keepHost(D& d, const devices::Host& h) {
  d.ac = h.ac;
  d.bpmF = h.bpm;
  d.scaleF = h.scale;
  d.playingF = h.playing;
}

// The Inst members both synthesisers fill alike: the note range 12..108, the built-in presets
// (D's `presets` of named records, `loadPreset`), notes and panic, settle and settings loads.
template <class D>
void bindPlay(devices::Inst& in, D* d) {
  in.notes = std::make_shared<devices::NoteRange>(devices::NoteRange{12, 108, {}});
  in.presets = [d] {
    std::vector<std::string> n;
    for (auto& p : d->presets) n.push_back(p.name);
    return n;
  };
  in.preset = [d](int i) { d->loadPreset(i); };
  in.trigger = [d](double p, double v, double t, double dur) { d->trigger(p, v, t, dur); };
  in.noteOn = [d](double n, double v) { d->noteOn(n, v); };
  in.noteOff = [d](double n) { d->noteOff(n); };
  in.panic = [d] { d->panic(); };
  in.settle = [d] { d->settle(); };
  in.setParams = [d](const base::Obj& e) { d->setParams(e); };
}

}  // namespace synths
