// What the devices of both synthesisers share: the effects after the processor (a ping-pong echo
// of three sixteenths and the reverb, bus compressor, output gain and analyser), and the key lights
// of the one-octave key row. Main thread only.
#pragma once
#include <map>
#include <memory>
#include <set>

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

}  // namespace synths
