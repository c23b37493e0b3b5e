// The frame painter: whether a frame is painted at all, the per-frame work of the interface, and
// the layer caches that keep a still window cheap.
//
// Design note. Most of the time the window shows a song that is not playing and a pointer that
// does not move. The painter then paints rarely: every 8th still frame "signs" each layer (the
// drawing context folds what was drawn into a signature), a layer whose signature stays the same
// is painted into a cached image and later drawn from it, and after 4 unchanged signature frames
// at most one frame per 250 ms is painted. A device panel of the selected channel that keeps
// changing (it moves by itself) is painted apart: left out of the page layer, which is then cached
// as if the panel were still, and painted over the page on every frame, so a moving panel costs its
// own painting and redraws its own pixels; once it has stood for 4 signing frames it goes back into
// the page. Once the song is stopped and nothing has sounded for
// 2 s the audio context is suspended (the output plays silence without rendering the graph) until
// input or a sound the main thread starts resumes it. After 30 s without activity nothing is
// painted either until something wakes the window. Code that changes what the page
// shows without user input sets `quietFrames` to 0 or calls `wake`. Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/plat.h"
#include "song/transport.h"

namespace ui {
struct Ctx;
struct El;
}

namespace shell {

struct calmMark {
  std::string name;
  uint64_t sig = 0;
  int64_t chg = 0, same = 0;
  std::unique_ptr<plat::Image> img;
  bool fresh = false;
  // A device panel's mark: the signing frames in a row on which it changed, whether it is painted
  // apart from the page, and the frame it was last noted in (a frame signs it once).
  int64_t run = 0;
  bool apart = false;
  int64_t notedAt = -1;
  // The page painted over it where it stands (a notice over the panel): it is painted in the
  // page for this many signing frames, then tried apart again.
  int covered = 0;
  // The last frame whose drawing of the panel read the audio clock, and whether it stood under a
  // hush it moved into (see the hush in frame).
  int64_t clockAt = -1000;
  bool onClock = false;
  // The cached image, reallocated when the screen's bounds differ.
  plat::Image& layer(const plat::Image& screen);
};

// A heard step without its per-channel sources, for the delayed position text.
struct shownStep {
  double time = 0;
  int bar = 0, step = 0, arrBar = 0;
  int64_t g = 0;
};

struct painterState {
  double lastFrame = -1e18, awakeAt = 0;
  // soundAt: when something last sounded or could have (see the hush in frame); idleSuspended:
  // the painter suspended the context (hushed or asleep) and resumes it on rouse.
  double soundAt = 0;
  bool idleSuspended = false;
  int64_t hushAt = -1000;  // the frame the last hush began on
  bool calm = false;
  int64_t calmRun = 0, sigSkip = 0;
  bool frameChanged = false;
  double lastCalm = -1e18;
  bool cacheOK = false, sigFrame = false;
  double fpsAt = 0;
  int64_t fpsCount = 0;
  std::string fpsText;
  int marksOf = -2;  // the selected channel the marks belong to
  int64_t painted = 0;  // frames painted since start, for tests and benchmarks
  int64_t busyFrames = 0;  // of them, those painted busy (whole, every layer run)
  // What made the last frame busy, a bit each: playing, exporting, an export pumping, a pointer
  // held, a dialog to rebuild, animation callbacks queued, recent activity, modulation writing,
  // the tour moving, freeze jobs.
  int busyWhy = 0;
  uint64_t underBlur = 0;  // the signature drawn over the last mark before the backdrop
  calmMark pageMark{.name = "page", .img = {}}, frontMark{.name = "front", .img = {}};
  std::map<const void*, calmMark> calmMarks;
  // The selected channel's panels (their frames) signed on their own within the page, their codes,
  // whether each moves by itself, and those the page layer is painted without (its cache holds the
  // page without them).
  std::vector<ui::El*> panels;
  std::vector<std::string> panelCodes;
  std::vector<bool> panelMoves;
  std::vector<ui::El*> apart;
  bool reached = false;  // this frame's page painted into a panel it left out
  // The heard steps waiting for the delayed position text, and the one it shows.
  std::vector<shownStep> showQueue;
  shownStep showNow;
  bool showValid = false;
};
extern painterState paint;
inline calmMark& pageMark = paint.pageMark;
inline calmMark& frontMark = paint.frontMark;
inline std::map<const void*, calmMark>& calmMarks = paint.calmMarks;
inline std::vector<shownStep>& showQueue = paint.showQueue;
inline shownStep& showNow = paint.showNow;
inline bool& showValid = paint.showValid;
// Takes every queued step the audio clock has reached (heard log, delayed display queue).
void hearSteps(double clock);

// Closes the signature of one mark: counts it as the same or changed.
void note(ui::Ctx& c, calmMark& m);
// Notes the signature of what was drawn since the last note under the mark of the key.
void markAs(ui::Ctx& c, const void* key, const std::string& name);
// Paints one layer directly, through its cache or from it; true when the painter ran.
bool calmLayer(ui::Ctx& c, calmMark& m, bool busy, const std::function<void()>& painter);
// Moves the delayed display on: the steps the output has played by now (clock less the output's
// delay compensation in seconds); empties it while stopped.
void showSteps(double clock, double lat);
// The position text while playing: the count-in, else the delayed step, else the heard one.
void positionText();
// The grid's empty rows below its lowest used slot (song::padRowsQuiet).
void growGridRows();
// Ends the idle sleep without counting as user activity (a resize, posted jobs, a notice).
void rouse();
// How long the window loop may wait for input before its next tick (plat::Game::restMs).
double restMs();

}  // namespace shell
