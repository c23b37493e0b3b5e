// Channel expression: the four expression values of a channel (pitch bend, mod wheel, sustain,
// pressure) held by its channel strip, how they reach the instrument and hold notes under the
// pedal; and expression input from MIDI: channel choice, recording into the playing clip's
// automation, MPE keyboards' per-note bend, pressure and timbre, and the rest values when the
// transport stops or an automated clip stops playing. Main thread only.
#pragma once
#include <map>
#include <tuple>
#include <unordered_map>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "audio/mixer.h"
#include "devices/contract.h"
#include "mod/mod.h"
#include "song/song.h"

namespace record {

extern const std::array<const char*, 4> exprKeys;
extern const std::array<double, 4> exprRest;

struct exprState {
  devices::Host* host = nullptr;
  std::array<double, 4> v{0.5, 0, 0, 0};
  double rng = 2;  // bend range in semitones, 0..48
  int ch = 0;      // MIDI channel of the last expression message
  std::array<mod::modSrcP, 2> src;  // "mod wheel" and "pressure"

  devices::InstP to() const;
  void set(int i, double x);
  void send(int i);
  void setRange(double r);
  void poly(double pitch, double x);
  void load(const base::Obj& o);
  // "bend range" and "macro expr" appended to the strip's saved settings.
  void saved(base::Obj& o) const;
};
using exprP = std::shared_ptr<exprState>;

exprP newExpr(devices::Host& h);
// The channel strip's part for its expression state (the strip's "expr" part).
audio::stripPartP exprPart(devices::Host& h, ui::Dev& d);
// The channel's expression state, or null.
exprState* exprOf(song::Track& t);
// A note is struck again on an instrument: its earlier note held by the pedal ends first.
void susDrop(const devices::InstP& inst, double pitch);
void exprSusUp(exprState& s);

// ---- expression input ----

void midiExpr(const std::string& port, int status, int d1, int d2);
void exprPlay(song::Track& t, int i, double x);
void exprTake(song::Track& t, int i, double old, double now);
void recExpr(song::Track& t, int i, double old, double now);
// One recorded change into a clip automation entry; the position written.
double exprPut(song::ClipAuto& e, bool hold, double b, double c, double old, double now);
// Forgets the positions written in this recording (the recording ended).
void exprRecClear();
void exprStop(song::Track& t);
void exprClipSwitch(song::Track& t, const song::ClipP& c);
int exprAutoLen(const song::Clip& c, song::Track& t, int i);
double exprSusEnd(const song::ClipAuto* e, double end, double len);
// Sends the non-rest values to a new instrument.
void exprResend(song::Track& t);
void mpeNote(const std::string& port, int ch);
bool mpeActive(const std::string& port);
bool mpeExpr(const std::string& port, song::Track& t, int status, int d1, int d2);
// Forgets the clip and MPE tables (a new project).
void exprReset();

// Expression input's tables: the clip whose automation each channel followed in the last frame,
// where each recorded entry (clip, device, key) was last written, and when each MIDI channel of a
// port last began a note.
struct exprInputT {
  struct recAt {
    std::weak_ptr<song::Clip> clip;
    double pos = -1;
  };
  std::unordered_map<const song::Track*, song::ClipP> clips;
  std::map<std::tuple<const song::Clip*, int, std::string>, recAt> rec;
  std::map<std::string, std::map<int, double>> mpe;
};
extern exprInputT exprIn;

}  // namespace record
