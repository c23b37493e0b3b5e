// The project's one video: its record and tasks, where it sits in the song and the time it
// shows, the window that plays it, its lane in the arranger, the extraction of its sound to a new
// channel, and its share of the project file and of undo.
//
// Design note. A project holds at most one video (`vid`), anchored to an arrangement bar: its
// time 0 plays `off` seconds after that bar's line. The decoding runs in two tasks per open video
// (src/media's player and thumbnail tasks); this library owns the main thread's side of them:
// it asks the player for the frame at the video position on every painted frame, takes the
// tasks' news in the main tick's video step, and turns their frames into images, which are made,
// drawn and disposed only here. Closing a video closes the tasks' quit signals and waits for
// nothing: the tasks hold their own share of their records. The shell fills the hooks below and
// hands the library the current visual step; everything here runs on the main thread, except the
// file dialog and the extraction, which run on short tasks and come back through `postMain`.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "seam/seam.h"
#include "media/video_player.h"
#include "ui/gfx.h"
#include "ui/ui.h"

namespace video {

// ---- the video in the song ----

struct vidT {
  std::string path, name;
  int bar = 0;       // 0..103
  double off = 0;    // seconds after the anchor bar's line where the video's time 0 plays
  bool missing = false;
  media::vidPlayerP pl;
  media::vidThumbsP th;
  std::unique_ptr<plat::Image> img;  // the window's picture
  int64_t imgN = 0;
  double imgT = 0;
  // The lane's thumbnails by key (twice the time in seconds); a null entry is a known miss.
  std::map<int64_t, std::unique_ptr<plat::Image>> thImg;
  media::vidInfo inf;  // from the player once it is ready
  bool told = false;
};


// The window settings, saved with the project.
struct winT {
  bool shown = true, docked = false;
  int size = 1;  // 0 small, 1 medium, 2 large
  double x = 0, y = 0;
  bool posSet = false;
};
void winReset();

// The video extensions, lower case with the dot.
extern const std::vector<std::string> vidExts;
bool vidIsFile(const std::string& path);

void vidStart(const std::string& path, int bar, double off);
void vidOpen(const std::string& path);
void vidClose();
void vidRemove();
void pickVideo();

double vidTAt(double q);
double vidQAt(double t);
double vidEndQ();
bool vidInBlock(double q);

// The step the listener hears (time in audio-clock seconds, sixteenth in its bar, arrangement
// bar); `has` false when none is known yet.
struct visStep {
  bool has = false;
  double time = 0;
  int step = 0, arrBar = 0;
};
// The video position from the transport or the scrub position, once per painted frame: `now`
// is the audio clock and `lat` the output's delay compensation, both in seconds.
void vidFrameTick(const visStep& s, double now, double lat);
void vidScrubQ(double q);
void vidScrubT(bool jump, double t);
// The main tick's video step: takes the tasks' news.
void vidTick();

// ---- images ----

plat::Image* vidImage();
plat::Image* vidThumb(int64_t key);
// Draws the image fitted and centred in the box, smoothly scaled, above what was painted before.
void vidBlit(ui::Ctx& c, const plat::Image* img, int64_t gen, double x, double y, double w, double h);
// The signature step of a drawn picture.
uint64_t vidSigOf(uint64_t sig, int iw, int64_t gen);

// ---- the window ----

struct vidBtn {
  std::string id, label;
  double x = 0, w = 0;
};
struct rectT {
  double x = 0, y = 0, w = 0, h = 0;
};
extern const int sizeW[3];
// The pane pointer state shared by both elements.
struct paneT {
  double x = -1, y = -1;
  bool drag = false, scrub = false;
  double gx = 0, gy = 0;
};

void vidBuild(const ui::ElP& app);
double vidDockCut(double x, double w, double h);
void vidPlace(double W, double H);
rectT vidFloatR(double W, double H);
double vidAspect();
std::vector<vidBtn> vidBtns(bool docked, double W);
std::string vidBtnAt(const ui::El& e, double x, double y);
void vidPaint(ui::Ctx& c, ui::El& e, bool docked);
std::string vidPaneTip(const ui::El& e, bool docked);
void vidPaneDown(ui::El& e, ui::Ev& ev, bool docked);
void vidPaneMove(ui::El& e, ui::Ev& ev);
double vidBarT(const ui::El& e, double x);
std::string vidClock(double t);
// The message the window shows instead of the picture, "" when the picture shows.
std::string vidMessage();

// A menu row as the shell's menus show it.
struct vRow {
  std::string label, act, sub;
  bool header = false, sep = false, disabled = false, two = false, on = false;
  std::function<void()> run;
};
std::vector<vRow> vidFileItems();

// ---- the lane ----

struct dragT {
  double q0 = 0;
  int bar0 = 0;
  double off0 = 0;
  bool scrub = false, moved = false;
};

double vidYAt(double q);
std::string fitLbl(const std::string& text, double width);
void drawVidLane(ui::Ctx& c);
bool vidLaneDown(ui::Ev& ev, double x, double y);
bool vidLaneMove(ui::Ev& ev, double x, double y);
bool vidLaneHover(ui::Ev& ev, double x, double y);
// The release: drops the drag; true when it moved the video.
bool vidLaneUp();
std::string vidLaneTip();
std::vector<vRow> vidMenuRows();
void vidMenu(double x, double y);
void vidMenuAct(const std::string& act);
// The typed start bar and offset (the menu's rename field): true when they changed the video.
bool vidTypedBar(const std::string& text);
bool vidTypedOff(const std::string& text);
// A number in the shortest decimal form without exponent.
std::string shortNum(double v);

// ---- audio extraction ----


// What the video keeps on the main thread, as one record with its defaults: a test resets it in
// one assignment (after vidClose, which lets the player go). The names below are its fields under
// the names the program uses.
struct State {
  std::unique_ptr<vidT> vid;
  // The scrub position in quarters while stopped (-1: none), the song position the video follows
  // and the video time there, set on every painted frame.
  double scrubQ = -1, vidPosQ = 0, vidTime = 0;
  winT win;
  ui::ElP floatEl, dockEl;
  paneT pane;
  std::unique_ptr<dragT> laneDrag;
  bool laneHover = false;
  // An audio extraction runs (its task posts the result to the main thread).
  bool extracting = false;
  // The pointer position and the interface zoom when the video menu opened: its rename fields
  // open there.
  double menuX = 0, menuY = 0, menuZ = 1;
};
extern State st;
inline std::unique_ptr<vidT>& vid = st.vid;
inline double& scrubQ = st.scrubQ;
inline double& vidPosQ = st.vidPosQ;
inline double& vidTime = st.vidTime;
inline winT& win = st.win;
inline ui::ElP& floatEl = st.floatEl;
inline ui::ElP& dockEl = st.dockEl;
inline paneT& pane = st.pane;
inline std::unique_ptr<dragT>& laneDrag = st.laneDrag;
inline bool& laneHover = st.laneHover;
inline bool& extracting = st.extracting;
std::vector<std::vector<float>> vidStereo(std::vector<std::vector<float>> ch);
void vidExtractAudio();
// The result of the task on the main thread.
void vidAudioDone(const std::string& err, std::vector<std::vector<float>> ch, double rate, const std::string& path);
void vidPutAudio(std::vector<std::vector<float>> ch, const std::string& path, double rate);
// The clip name of a path: its last element without the extension, lower case, 12 characters.
std::string clipNameOf(const std::string& path);

// ---- project and undo ----

base::Value vidSave();
void vidLoad(const base::Obj* entries);
void vidRestore(const base::Obj& entries);
base::Value vidSnap();
std::string vidSig();

// ---- what the shell and the views provide ----

struct Hooks {
  // Opens the shared menu with the rows at a window position.
  using menuFn = void(std::vector<vRow>, std::function<void(const std::string&)>, double, double);
  base::Seam<menuFn> openMenu{"shell", "video.hooks.openMenu"};
  // Activity: the following frames are painted.
  base::Seam<void()> wake{"shell", "video.hooks.wake"};
  // The file dialog for a video file (runs on a task of its own); unset, base::pickPath.
  base::Seam<std::string(const std::string&)> pickPath{"tests", "video.hooks.pickPath"};
  // The extraction's task body, for tests; unset, the media framework reads the file.
  base::Seam<std::string(const std::string&, media::pcm&)> readAudio{"tests", "video.hooks.readAudio"};
};
extern Hooks hooks;

// Sets the media layer's wake and the shell's calls into this library.
void init();

}  // namespace video
