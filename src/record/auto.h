// Automation lanes and clip automation: playback into the devices, touch and takeover, touch
// recording into lanes, the device menus' automation rows and the lane columns' services.
//
// Once per automation frame `autoAll` plays the song's lanes into the song device and, for every
// channel, the playing clip's automation and the channel's lanes into its devices. The song
// device and the selected channel get a full pass, which reads every value to notice the user's
// changes (touch: 350 ms after a change, or while the device is held); every other device gets a
// light pass that only pushes values automation holds. A lane's `d` is its device's index in
// `devsOf` (-1 for the song's lanes, whose device is `song::songDev`). Main thread only.
#pragma once
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devices/contract.h"
#include "song/menurow.h"
#include "song/song.h"

namespace record {

// A highlight of one song key in the song header.
struct flashT {
  double at = 0;
  std::string c;
};

// What the clip a channel plays contributes this frame.
struct clipAutoState {
  const std::vector<song::ClipAuto>* list = nullptr;
  double beat = 0;
};

struct autoStateT {
  int64_t frames = 0;      // automation frames so far
  double lastT = -1e18;    // interface ms of the last frame
  // Set by the painter for a frame that nothing touched: no input for a while, the song stopped.
  // The full passes then read their devices' values on every eighth such frame only (see autoRun).
  bool spare = false;
  std::unordered_map<const song::Track*, clipAutoState> ca;
  std::unordered_map<std::string, flashT> flash;  // song keys
  // The focused lane: its owner and its device and key (lanes move in their list).
  const song::Track* focusT = nullptr;
  int focusD = -2;
  std::string focusK;
};
extern autoStateT au;

// The four channel-strip keys that expression input records into clip automation instead.
bool isExprKey(const std::string& k);

// The device a lane automates on its track, or null.
devices::Device* laneDev(song::Track& t, const song::Lane& l);
// The device's index on the track (-1 for the song device, -2 when the track does not hold it).
int devIdx(song::Track& t, const devices::Device& d);
// The lane of a device's key on a track, or null.
song::Lane* laneOf(song::Track& t, int d, const std::string& k);
// The track holding a lane (by address), or null.
song::Track* laneOwner(const song::Lane& l);

// The playing clip's automation value of a key, when it holds one.
std::pair<bool, double> clipVal(const song::Track& t, int d, const std::string& k);
// One recording write of a touched key into its lane.
void writeAuto(devices::keyState& P, song::Lane& L, bool force, bool changing, double c, double v);
// One automation pass over one device of a track.
void autoRun(song::Track& t, devices::Device& d, bool full, bool playing, double c, double now);
// The automation of the frame: the song device, then every channel's devices.
void autoAll(bool playing, double c, double now);

song::Lane& addLane(song::Track& t, devices::Device& d, const std::string& k, std::vector<song::AutoPt> pts);
std::string laneText(const song::Lane& l);
std::vector<song::menuRow> autoItems(devices::Device& d);
void autoAct(song::Track& t, devices::Device& d, const std::string& action);
// The fading highlight of a focused lane's device or song value, in the element's coordinates
// (nothing without a colour or once 1.1 s have passed since `at`).
void drawFlash(ui::Ctx& c, const std::string& colour, double w, double h, double r, double at);
void focusLane(song::Track& t, song::Lane& l);
// The lane's header was pressed: it plays again, and its value is pushed at the next frame.
void laneResume(song::Track& t, song::Lane& l);
// A lane is about to be removed by the lane column: its key forgets its recording pass.
void laneForget(song::Track& t, song::Lane& l);
// Whether a recording pass writes into the lane.
bool laneLive(song::Track& t, song::Lane& l);
// Removes the lane of a key that vanished from its device.
void keyGone(devices::Device& d, const std::string& k);
// Removes the lanes and the clip automation of the channel's instrument; the others stay as they
// are, naming their devices' places in the chain as it stands.
void dropInstLanes(song::Track& t);
// The automatable parameters of a channel's rack as the lane under the notes lists them.
struct rackParam {
  devices::DeviceP d;
  std::string k;
};
std::vector<rackParam> rackParams(song::Track& t);
// The song header menu's automation row of a song key.
song::menuRow songRow(const std::string& key);
// A clip's automation as a project saves it: device index, key and its usable points.
base::Value clipAutoJSON(song::Track& t, song::Clip& c);
// The lanes read from a project (or the demo song) once its channels are built.
void loadAuto();
// Forgets the focused lane, the highlights and the clip automation state (a new project).
void autoReset();
// Sawtooth points for the demo song's automation rows.
std::vector<std::pair<double, double>> sawPts(double from, double to, double period, double v0, double v1);

}  // namespace record
