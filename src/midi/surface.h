// Control surfaces: at most one surface (a Mackie Control, a HUI or a Launchpad) mirrors and
// drives the mixer and the clip grid.
//
// Design note. The kind chosen in the settings ("surface") builds one `surface` object; the
// framework finds its input and output ports by their names (or takes the ports the user picked),
// starts it as soon as its output port is present (every cached LED, fader and display value is
// forgotten, so the next tick sends everything), gives it every message from its input port and
// ticks it every 40 ms; a kind sends only what changed. Bytes leave through `moRaw` on the
// surface's output port; a port that vanishes drops them there. The strip helpers below are the
// shared view of the mixer the kinds use. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/mixer.h"
#include "base/json.h"

namespace ui {
struct El;
}

namespace midi {

struct surface {
  virtual ~surface() = default;
  virtual std::string hint() = 0;
  virtual void in(int st, int d1, int d2) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool talking() = 0;
  virtual void tick() = 0;
};
using surfaceP = std::shared_ptr<surface>;

struct surfKind {
  std::string id, label;
  std::vector<std::string> want, bonus, avoid;
  std::function<surfaceP()> mk;
};
const std::vector<surfKind>& surfKinds();
const surfKind* surfKindOf(const std::string& id);

struct surfState {
  std::string kindID = "none";
  surfaceP cur;
  bool on = false;
  std::string in, out, pickIn, pickOut;
  double heardAt = 0, startAt = 0, portsAt = 0, movedAt = 0;
  int touches = 0;
  bool unhold = false;
  std::string statusText;
  // The tick's timer, running only while a surface is chosen (or a release is pending), once
  // initSurface has run.
  int64_t timer = 0;
  bool ticks = false;
};
extern surfState surf;

void initSurface();
void surfSync();
void surfQuit();
int surfScore(const surfKind& k, const std::string& port);
std::string surfPick(const surfKind& k, const std::string& setting, const std::vector<std::string>& ports);
std::pair<std::string, std::string> surfPortSet(const surfKind& k, const base::Obj& settings);
void surfPorts();
void surfTick();
bool surfMessage(const std::string& port, int st, int d1, int d2);
bool surfHeard();
void surfMoved();
void surfSend(const std::vector<uint8_t>& bytes);
bool surfBusy();
std::string surfStatus();
// The same into a text kept by the caller (its room is reused).
void surfStatusInto(std::string& s);
// Forgets the surface and its state (tests; the end of the program).
void surfReset();

// ---- strips: the mixer as the surfaces see it ----

std::vector<int> surfTracks();
// The same into a list kept by the caller (its room is reused).
void surfTracksInto(std::vector<int>& r);
std::vector<audio::mixS> surfStrips();
// The same into a list kept by the caller (its room and kind texts are reused).
void surfStripsInto(std::vector<audio::mixS>& r);
std::string stripDb(const std::string& kind, int ti);
std::string stripPan(const std::string& kind, int ti);
void stripPanBy(const std::string& kind, int ti, double delta);
double stripPeak(const std::string& kind, int ti);
int stripMeter(const std::string& kind, int ti);
int meterOf(double level);
std::string panText(double pan);
void headMove(int bars);
// The strip's display name (channel, group or "master"); whether it counts as armed for
// recording (an audio channel armed, or the selected instrument channel that can play).
std::string stripName(const std::string& kind, int ti);
bool stripArmed(const std::string& kind, int ti);
// A display text: printable ASCII kept, any other character (not byte) "?", at most n, padded
// with spaces to n.
std::string lcdText(const std::string& s, size_t n);
// The song loop on or off (as the "loop" command), with a repaint.
void loopToggle();
std::pair<int, int> fader14(double x);

// The settings rows of the surface (after "clock offset" on the MIDI page).
void surfRows(ui::El& page, double& y, double rowW);
std::vector<std::pair<base::Value, std::string>> surfPortOpts(const surfKind& k, const std::string& cur,
                                                               const std::vector<std::string>& ports);

}  // namespace midi
