// The channel's own interface: the effect chain bar and the rack, the instrument picker, the audio
// channel device and the group views of the grid and the arranger.
//
// Design note. A channel's rack is its `upper` element (the first device's frame, then one frame
// per effect) over its `dock` (the effect bar and the channel strip's frame). The effect bar
// (`FxBar`) shows one pill per effect; dragging a pill changes only the display order until the
// release, which reorders the effects and rewires the channel. A channel without a source shows
// the instrument picker (code "pick"), an audio channel the audio channel device (code "audio");
// both are devices made here and handed to the song through its hooks (`install`). The group
// views paint what the song's group model holds and turn presses into its operations; they keep
// no state of their own beyond a level scrub in progress.
//
// Services of other subsystems (modulation rebasing, sidechain rebasing, mapping and automation
// menus, the effect picker, recording, clip colours) are reached through `chan::hooks`; an unset
// hook is skipped. Main thread only.
#pragma once
#include "seam/seam.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/devices.h"
#include "song/channels.h"
#include "song/song.h"
#include "ui/widgets.h"

namespace chan {

// ---- the effect bar and the rack (chan/fxbar.cpp) ----

struct fxDrag {
  int i = -1;
  double x0 = 0;
  bool on = false;
};

struct FxBar {
  ui::ElP el;
  std::weak_ptr<song::Track> t;
  ui::TxtP title;
  std::vector<ui::BtnP> pills;
  std::vector<int> order;
  ui::SpP sp;
  ui::BtnP add;
  std::optional<fxDrag> drag;
  void layout();
};

struct fxBoardT {
  std::string code;
  base::ObjP params;
  std::vector<devices::DeviceP> devs;
  std::weak_ptr<song::Track> ref;
};

std::shared_ptr<FxBar> mkFxBar(song::Track& t);
void renderFxBar(song::Track& t);
// The display order while pill i is dragged to the absolute pointer x.
std::vector<int> dragOrder(const FxBar& b, int i, double x);
void pillDown(song::Track& t, int i, double x);
void pillMove(song::Track& t, int i, double x);
void pillUp(song::Track& t, int i);
std::vector<song::menuRow> fxRows(song::Track& t, int i, const std::vector<song::menuRow>& extra);
void fxAct(song::Track& t, int i, const std::string& act);
void fxMenu(song::Track& t, int i, const std::vector<song::menuRow>& extra, double x, double y);
// Adds the effect the picker chose, first with the front flag.
void fxAdd(song::Track& t, const std::string& code, bool front);
void renameFx(song::Track& t, int i);
bool fxBypassed(const devices::Device* d);
void renderChain(song::Track& t);
// Sizes the channel's frames to the device scale, places the effect bar at the top of its dock,
// as wide as the dock, and lays it out.
void placeBar(song::Track& t);
void sizeFrames(song::Track& t);
double frameTop(song::Track& t, const devices::Device& d);
void scrollIntoView(song::Track& t, const devices::Device& d);
// The song's focus request: the device's frame scrolled into the rack's view two frames later.
void focusDev(song::Track& t, devices::Device& d);

// ---- the instrument picker (chan/picker.cpp) ----

// The cards in order: 19 instruments and "audio".
const std::vector<std::string>& cardCodes();
// The plug-in section's height for n known plug-in instruments (0 without a header).
double plugH(bool header, int n);
// The height the picker takes for the available height.
double pickFit(double x, double P);
struct cardBox {
  double x, y, w, h;
};
struct pickLayout {
  double c = 0;  // card height
  double text = 82;
  std::vector<cardBox> cards;
  double plugY = 0;
};
pickLayout pickPlace(double h, double P);
// The texts of a card W x H with a text area T as painted, each fitted to its box with "…": the
// title, the code at the right of the title line, and on tall cards the card text lines.
struct cardText {
  std::string text;
  const ui::Font* f = nullptr;
  int slot = 5;
  const char* align = "left";
  double x = 0, y = 0, w = 0, h = 0;
};
std::vector<cardText> cardTexts(const std::string& code, double W, double H, double T);
devices::DeviceP mkPicker(song::Track& t);
// The card click: the source for the channel (or the notice for "audio" on a note channel).
void pickSource(song::Track& t, const std::string& code);

// ---- the audio channel device (chan/audiodev.cpp) ----

struct rowHit {
  int slot = 0;
  double y = 0, playX = 28;
};
struct clipList {
  double scroll = 0, maxScroll = 0, lastScroll = -1e18;
  bool over = false;
  std::vector<rowHit> hits;
};
devices::DeviceP mkAudioDev(song::Track& t);
// The list state of a channel's audio device (null when its first device is another).
clipList* listOf(song::Track& t);
// Paints the clip list into a canvas of W x H.
void drawClips(ui::Ctx& c, song::Track& t, clipList& L, double W, double H);
// The presses, keys and wheel of the list; y is local to the box (unscaled).
void clipsDown(song::Track& t, clipList& L, double x, double y);
bool clipsKey(song::Track& t, clipList& L, const std::string& key, double boxH);
bool clipsWheel(clipList& L, double dy);
void clipsDrop(song::Track& t, const std::vector<ui::Drop>& drops);
int firstEmpty(const song::Track& t);

// ---- group views (chan/grpview.cpp) ----

struct bandScrubT {
  int ti = -1;
  double x0 = 0, db0 = 0;
};

// What the channel views keep between gestures, as one record with its defaults: a test starts
// from a started program's in one assignment. The names below are its fields under the names the
// program uses.
struct State {
  std::optional<fxBoardT> fxBoard;
  std::optional<bandScrubT> bandScrub;
  // The list state of every audio device, by its channel (until the device is disposed).
  std::unordered_map<const song::Track*, std::shared_ptr<clipList>> lists;
};
extern State st;
inline std::optional<fxBoardT>& fxBoard = st.fxBoard;
inline std::optional<bandScrubT>& bandScrub = st.bandScrub;
bool grpAll(int i, const std::function<bool(const song::Track&)>& test);
std::vector<int> grpRow(int i, int row);
void grpLaunchRow(int i, int row);
void drawGrpSlots(ui::Ctx& c, int i, double x);
void drawGrpHead(ui::Ctx& c, int i, double x);
void drawGrpFoot(ui::Ctx& c, int i, double x, double y);
void grpFootDown(int i, double x);
void drawGrpArr(ui::Ctx& c, int i, double x);
void drawGrpBand(ui::Ctx& c);
void drawGrpRails(ui::Ctx& c, double h);
int bandAt(double x);
// A press on the band row; returns whether it started a capture (a scrub or a group drag).
bool bandDown(double x);
void bandScrubMove(double x);
void bandDbl(double x);
// The band's level text.
std::string dbText(double db);
// The preview width of n clips in a folded cell.
double previewW(int n);

// ---- services of other subsystems ----

struct Hooks {
  // Modulation: saved settings rebased from one device list to another.
  base::Seam<base::ObjP(const base::ObjP&, const std::vector<devices::DeviceP>&,
                           const std::vector<devices::DeviceP>&)> modRebase{"shell", "chan.hooks.modRebase"};
  // Sidechain references of settings moved from one channel to another.
  base::Seam<base::ObjP(const base::ObjP&, const std::shared_ptr<song::Track>&, song::Track&)> scRebase{"shell", "chan.hooks.scRebase"};
  // The channel a device's first sidechain link listens to (bound, or none).
  base::Seam<std::shared_ptr<song::Track>(devices::Device&)> scSource{"shell", "chan.hooks.scSource"};
  // Mapping: the rows for the control under the pointer, its action (true when taken), and the
  // pending target cleared.
  base::Seam<std::vector<song::menuRow>(devices::Device&, double, double)> mapItems{"midi", "chan.hooks.mapItems"};
  base::Seam<bool(const std::string&)> mapAct{"midi", "chan.hooks.mapAct"};
  base::Seam<void()> mapClear{"midi", "chan.hooks.mapClear"};
  // Automation of a device: its keys, its rows, and an "auto:" action.
  base::Seam<std::vector<std::string>(devices::Device&)> autoKeys{"record", "chan.hooks.autoKeys"};
  base::Seam<std::vector<song::menuRow>(devices::Device&)> autoItems{"record", "chan.hooks.autoItems"};
  base::Seam<void(song::Track&, devices::Device&, const std::string&)> autoAct{"record", "chan.hooks.autoAct"};
  // The effect picker next to an anchor; answers with a code and the front flag.
  base::Seam<void(song::Track&, ui::El&, std::function<void(const std::string&, bool)>)> fxPick{"shell", "chan.hooks.fxPick"};
  // Recording: start or stop into the channel, and its status text.
  base::Seam<void(song::Track&)> audRecToggle{"record", "chan.hooks.audRecToggle"};
  base::Seam<std::pair<std::string, bool>(song::Track&)> audRecText{"record", "chan.hooks.audRecText"};
  // The input bar of an audio channel's device frame.
  base::Seam<void(ui::Dev&, song::Track&)> audInBar{"shell", "chan.hooks.audInBar"};
  // Pictures and texts of instrument cards; the plug-in section's header and buttons.
  base::Seam<void(ui::Ctx&, const std::string&, double, double)> instArt{"browser", "chan.hooks.instArt"};
  base::Seam<std::vector<std::string>(const std::string&)> cardText{"browser", "chan.hooks.cardText"};
  base::Seam<std::pair<bool, int>()> plugSection{"plugins", "chan.hooks.plugSection"};
  // Builds the plug-in section into a picker's body; the result places it below a top.
  base::Seam<std::function<void(double)>(song::Track&, const ui::ElP&)> plugBuild{"plugins", "chan.hooks.plugBuild"};
  // The waveform of an audio clip at a time, and its colour.
  base::Seam<double(const song::Clip&, double)> aPeak{"audioedit", "chan.hooks.aPeak"};
  base::Seam<std::string(const song::Clip&, const std::string&, double)> aHue{"audioedit", "chan.hooks.aHue"};
  // A clip's preview in the grid.
  base::Seam<void(ui::Ctx&, const song::Track&, const song::Clip&, const std::string&, double, double, double,
                     double)> preview{"shell", "chan.hooks.preview"};
  // An arranger block's vertical position and height.
  base::Seam<std::pair<double, double>(int, const song::Placement&)> blockGeo{"views", "chan.hooks.blockGeo"};
  // Whether the grid blinks on now.
  base::Seam<bool()> blink{"shell", "chan.hooks.blink"};
};
extern Hooks hooks;

// Fills the song hooks this library serves (picker, audio device, effect bar, rack menu).
void install();

}  // namespace chan
