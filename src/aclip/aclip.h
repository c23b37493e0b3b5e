// Audio clip editing: the edit record's beat and source-time mapping, warp markers, fades and
// crossfades, the play plan, the waveform colours and the analysis progress panel.
//
// Design: the record (`song::AudioEdit`, the clip's `a`) is the only state an audio edit leaves;
// everything here reads it through `song::aGet`'s resolved values. Controls change the record
// through `aEdit` (the selected slot's clip) or change it directly and announce it with `audTouch`;
// both detach the selected channel's running cursor, so the scheduler's next step starts the clip
// again with the new settings. The player (song/audioclip.cpp) asks `aPlanOf` which buffer to play
// from where and how fast, and shapes the gain with `song::fadeCurve` and `song::xfCurve`. Waveform
// colours are computed once per buffer on a background task and cached by the buffer's process
// id, held weakly, so a dead buffer's entry is dropped and never handed to a new one.
// Everything runs on the main thread unless its comment says otherwise.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "seam/seam.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/song.h"
#include "stretch/analysis.h"
#include "stems/stems.h"
#include "stretch/stretch.h"
#include "ui/widgets.h"
#include "ui/gfx.h"
#include "views/hooks.h"

namespace aclip {

using song::aInfo;
using song::AudioEdit;
using song::Clip;

// ---- mapping (map.cpp) ----

// The source second at beat x of the clip; found is false outside its audio.
std::pair<bool, double> aSrcAt(const Clip& c, double x);
// The beat at which source second s sounds (extrapolated past the ends).
double aBeatOf(const Clip& c, double s);
// The beats the clip's audio spans.
std::pair<double, double> aSpan(const Clip& c);
// A warped clip: audio and two or more markers.
bool warped(const Clip& c);

// Makes two markers at the trim points of an unwarped clip (clears reverse); leaves a warped one.
void warpStart(Clip& c);
// Adds a marker at beat x; returns its index, or -1 when x is outside the audio.
int warpAdd(Clip& c, double x);
// Moves marker k to beat x within 1/64 beat of its neighbours, rounded to 4 decimals.
void warpMove(Clip& c, int k, double x);
// Removes marker k; fewer than two left empties the list.
void warpRemove(Clip& c, int k);

// The gain of the clip's own fades at beat x of it, the audio spanning (s0, s1).
double fadeGain(const Clip& c, const aInfo& a, double x, double s0, double s1);

// The clip in the selected slot of the selected channel, or null.
song::ClipP selClip();
// Applies f to the selected slot's audio clip's record (made when missing); false without one.
bool aEdit(const std::function<void(AudioEdit&, const aInfo&)>& f);
// After a direct change to a clip's record: warms its render and restarts its playback.
void audTouch(Clip& c);

// ---- play plan and renders (plan.cpp, render.cpp) ----

// The plan of a clip: its warp render, its tempo-stretch render or its own audio.
bool aPlanOf(Clip& c, song::aPlanT& p);
// Whether a warped clip's render for its current markers and tempo is in place (true unwarped);
// asks for it when missing.
bool warpReady(Clip& c);
// Makes sure a warped clip's render is cached or under way.
void warpWarm(Clip& c);
// Keeps a playing fitted or warped clip's rate on the tempo.
void fitFollow(song::Track& t, double time);

// The settings of a clip's tempo stretch, and of its warp renders (no slice grid).
void wmSet(stretch::stOpt& o, const AudioEdit* e);
stretch::stOpt stOptOf(const Clip& c);
stretch::stOpt warpOpt(const Clip& c);

// A tempo-stretch render: the buffer, its settings key and the ratio it was rendered for.
struct stretchHit {
  wa::BufferP b;
  std::string key;
  double f = 0;
};
// The best render of the clip's (reversed) audio at ratio x there is now, starting the wanted one
// when it is missing; none while nothing of that source is rendered.
stretchHit stretchOf(Clip& c, bool reversed, double x);
// Whether the clip needs no tempo stretch or its render for the current ratio is in place.
bool stretchReady(Clip& c);
// Makes sure the clip's warp and tempo-stretch renders are cached or under way.
void stretchWarm(Clip& c);
// Drops the idle tempo-stretch renders no clip needs.
void stPrune();
// How far a render's ratio may lie from the wanted one: 0.3 %, 3 % for a fit clip while the tempo
// moves live (an outside clock, or the tempo lane in arrangement play).
double stTol(const Clip& c);

// The text that tells a warp render's inputs apart (source, pitch, settings, markers), and the
// cache key of it at a tempo.
std::string warpBase(const Clip& c);
std::string warpKeyOf(const std::string& base, double bpm);
// One warp segment in frames: the source range D..E, its window F..W and its beats.
struct warpSeg {
  double R = 0;
  int64_t D = 0, E = 0, F = 0, W = 0;
  double b0 = 0, b1 = 0;
};
// The slice cuts and anchors of one segment in beats mode (frames into its window): on the grid
// of gran 1..3, else the source's hits.
stretch::cutList warpCuts(const warpSeg& g, int gran, const stretch::cutList& hits);
// Renders the source so that every marker sounds on its beat at d seconds a beat (empty when
// there is nothing to render). Any thread.
stretch::chans warpRenderOpt(const stretch::chans& x, const std::vector<song::warpPt>& w, const stretch::stOpt& opt,
                             double R, double d);
// Starts the next waiting warp render when none runs; drops renders no clip needs.
void warpNext();
void warpPrune();

// True when renders are running or waiting.
bool renderBusy();
// Before an export: warms every audio clip and, when renders are still running, shows "preparing
// audio" and calls then at the first 100 ms tick after they end (never after a cancel).
bool exportWait(std::function<void()> then);

// Renders started and installed, for tests.
struct renderCounts {
  int stRuns = 0, stInstalls = 0, warpRuns = 0, warpInstalls = 0;
};
renderCounts& renderStats();
// Forgets every render (a test's fresh start); a render still running installs nothing.
void renderReset();
// What audio clip editing keeps between calls on the main thread, as one record a test resets
// in one assignment.
struct State {
  // Tests hold a render on its task with this: each task takes a copy when it starts (main
  // thread) and calls it there before rendering.
  std::function<void()> renderHold;
  // Tests make a stem split fail here: when set as a task starts (main thread), the task calls
  // its copy right before the separation.
  std::function<void()> stemProbe;
  // Where the stem model downloads from: the build's settings (stems::stemSource) unless changed.
  stems::dlSource stemSrc = stems::stemSource();
};
extern State st;
inline stems::dlSource& stemSrc = st.stemSrc;

// ---- crossfades (xfade.cpp) ----

// The crossfade lengths the menu offers, ms.
extern const int xfLengths[6];
views::MRows xfItems(int row, const song::PlacementP& p);
void xfDraw(ui::Ctx& c, int row, const song::Placement& p, double x, double y);

// ---- waveform colours and analysis progress (colors.cpp) ----

struct rgb {
  double r = 0, g = 0, b = 0, a = 1;
};
// Two lower-case hex digits of x in 0..1 (NaN counts as 0).
std::string hexByte(double x);
// Minutes and two-digit seconds of a duration, rounded to whole seconds.
std::string anaClock(double secs);
// The 512 colours of a buffer from its low, middle and high energy. Any thread; it only reads the
// buffer and adds its work units to the progress.
std::vector<std::string> computeWaveColors(const wa::AudioBuffer& b, const std::string& fallback, int64_t units,
                                           const rgb& low, const rgb& mid, const rgb& high);
// The cached colours of a buffer, or null while they are computed (the first ask starts that).
std::shared_ptr<const std::vector<std::string>> waveColors(const wa::BufferP& b);
std::string waveColorAt(const wa::BufferP& b, const std::string& fallback, double pos);
// Stores a list computed elsewhere (the file loading task). Any thread.
void waveColorsPut(const wa::BufferP& b, std::vector<std::string> colors);
// The fallback and band colours of the current palette: what a loading task takes along.
struct wavePal {
  std::string fallback;
  rgb low, mid, high;
};
wavePal wavePalette();
// Computes and stores a decoded file's colours on the calling (loading) thread, with the palette
// of the last `anaAdd` (the file's registration on the main thread). Any thread.
void loadColors(const wa::BufferP& b, int64_t units);
// The progress batch: one job of some work units; one finished job.
void anaAdd(double units);
void anaDone();
// Sets the name of the file being loaded (any thread).
void anaFileSet(const std::string& name);
// Progress for the panel and tests.
struct anaView {
  int jobs = 0, done = 0;
  int64_t units = 0, unitsDone = 0;
  bool finished = true, shown = false;
  std::string file;
};
anaView anaState();
// The panel's painter (w × h) and its tick.
void anaPaint(ui::Ctx& c, double w, double h);
// Forgets cached colours and progress (a test's fresh start).
void waveReset();

// ---- waveform helpers shared with the arranger and the audio device ----

// The wave's colour at song time t seconds into the clip.
std::string aHue(const Clip& c, const std::string& fallback, double t);
// The wave's height 0..1 at song time t seconds into the clip, -1 past its audio.
double aPeak(const Clip& c, double t);


// ---- automatic warp (autowarp.cpp) ----

// Quarters per bar where the clip first plays in the arrangement, else of the base signature.
double clipQpb(const Clip& c);
// The markers of a clip of D seconds from its onsets at the song tempo; empty when no beat is
// found. `heard` is the time of the audio's first sound: sound before the first hit gets beats.
std::vector<song::warpPt> autoMarks(const stretch::onsetList& o, double D, double bpm, double heard = 0);
// The clip length in whole bars of Q quarters that covers the last marker's beat.
double warpLen(double lastBeat, double Q);
// Warp markers on the clip's beats; false (the clip unchanged) when none is found.
bool autoWarp(Clip& c);

// ---- the editor (editor.cpp) ----

struct audGeom {
  double steps = 16, step = 16;  // sixteenths and pixels per sixteenth
  double cw = 0, ch = 0;         // content size
  double top = 40, bottom = 0, mid = 0, half = 0;
};
struct audDragT {
  bool on = false;
  std::string kind;  // "fi", "fo", "warp" or "comp"
  int i = -1;
  double x0 = 0, x1 = 0;
};
struct audEdT {
  audDragT drag;
  int hoverWarp = -1;
  std::string hoverFade;
  std::vector<ui::pt> pts;  // the fade curves' points, reused
};
extern audEdT audEd;

// The geometry for a clip (or none) in a pane of W × H with n take lanes, and for the live pane.
audGeom audGeomOf(const Clip* c, double W, double H, size_t takes);
audGeom audGeomNow(const Clip* c);
int audWarpHit(const Clip& c, const audGeom& g, double x, double y);
std::pair<double, double> audFadeX(const Clip& c, const audGeom& g);
std::string audFadeHit(const Clip& c, const audGeom& g, double x, double y);
std::string audFadeZone(const Clip& c, const audGeom& g, double x, double y);
void audFadesDraw(ui::Ctx& x, const Clip& c, const audGeom& g);
void audShapeMenu(Clip& c, const std::string& which, double x, double y);
void drawAudEdit(ui::Ctx& x, const Clip* c);
// Binds the clip editor canvas's pointer listeners; once, when the page is built.
void bindAudEdit();

// ---- the toolbar (toolbar.cpp) ----

// The stretch mode in force: -1 without audio, 4 (repitch) unless stretching or warped.
int modeOf(const Clip* c);
double wmGrain(const AudioEdit* a);
void audToolsMore(ui::Seg& s);
void audModeTools(ui::Seg& s);
void audModeLayout(const Clip* c);
// The toolbar's controls by name ("warp", "mode", "slices", "loop", "formants"; "grain", "flux").
ui::Btn* toolBtn(const std::string& name);
ui::Txt* toolValue(const std::string& name);

// ---- audio to MIDI (tomidi.cpp) ----

// The source seconds the clip sounds: between its first and last marker's beats within the clip,
// else its trim (mirrored when reversed).
std::pair<double, double> tmRegion(const Clip& c);
// The channels' average over frames [from, to), non-finite samples as 0.
std::vector<float> monoMix(const wa::AudioBuffer& b, int64_t from, int64_t to);
// Same-pitch overlaps joined (drum hits within 1/64 beat kept once, louder), sorted by start.
std::vector<song::Note> tmMerge(std::vector<song::Note> v, bool drums);
// The analysed notes or hits of a clip as notes on its beats (the analysis started `offset`
// seconds into the source), snapped to the tuning when asked; `edo` gets the tuning's steps.
std::vector<song::Note> tmNotes(const Clip& c, const std::string& kind, bool snap,
                                const std::vector<stretch::anaNote>& notes, const std::vector<stretch::drumHit>& hits,
                                double offset, int& edo);
// Whether a conversion runs.
bool toMidiBusy();
// Whether the conversion that runs is of this channel's clip.
bool toMidiOf(const song::Track& t);
// Converts the clip in a channel's slot ("melody", "drums" or "harmony") into a note clip on a
// new channel after it, analysing on a worker; the block, if any, is the arrangement block it
// was asked from.
void toMidi(int ch, int slot, const song::PlacementP& block, const std::string& kind, bool snap);
// The clip menu's four conversion rows, and the editor's menu of them with the stem row.
views::MRows toMidiItems(int ch, int slot, const song::PlacementP& block);
void toMidiMenu(int ch, int slot, double x, double y);

// ---- stem split (stemsplit.cpp) ----

// Whether a split is the current job.
bool stemBusy();
// Stem split tasks not yet ended, cancelled ones included. Any thread.
int stemTasks();
// Cancels the current split with its notice; nothing when none runs.
void stemCancel();
// The menu action: checks, then a split of the clip in a channel's slot (from an arrangement
// block, or the grid when null) into four new channels after it, asking consent and downloading
// the model first when it is missing.
void splitStems(int ch, int slot, const song::PlacementP& block);
// Starts the job for that clip; `download` fetches the model first.
void stemStart(int ch, int slot, const song::PlacementP& block, const song::ClipP& clip, bool download);

// Cancels the current split without a notice (the program is quitting).
void stemQuit();

// ---- background tasks (tasks.cpp) ----

// Main thread: runs `work` on a task of its own that the quit step waits for; nothing once the
// program quits. Whatever `work` throws ends it quietly: it reports through its own steps.
void taskRun(std::function<void()> work);
// Any thread: queues `job` for the main thread (base::postMain) unless the program is quitting.
void taskPost(std::function<void()> job);
// Tasks not yet ended. Any thread.
int taskCount();
// At exit, main thread: cancels the stem split, drops every later main-thread step of the tasks,
// waits at most `secs` for them to end and joins those that did. True when all ended.
bool quitTasks(double secs = 2);

// What the editor calls of the conversions still to come.
struct Hooks {
  // The audio-to-MIDI menu for a channel's slot at a window position.
  base::Seam<void(int, int, double, double)> toMidiMenu{"audioedit", "aclip.hooks.toMidiMenu"};
};
extern Hooks hooks;

}  // namespace aclip
