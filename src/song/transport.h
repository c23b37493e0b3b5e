// The transport and the step scheduler, and the note player of one step.
//
// While the transport runs, a 25 ms main-thread timer calls `tick`; `tick` schedules every
// sixteenth step whose time lies less than 0.1 s ahead of the audio clock, and `scheduleStep`
// settles that one step: pending mode switches, tempo, recording, metronome, MIDI clock, launches
// at launch boundaries, follow actions, arrangement recording, then each channel's source (its
// launched clip or the arrangement), whose notes `playStepNotes` hands to the channel's `head`.
// Everything runs on the main thread; the only value shared with the audio thread is the audio
// clock (an atomic frame counter), and notes reach the instruments through the graph's queues.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "song/song.h"

namespace song {

// One scheduled step, kept until the audio clock reaches it (the heard position).
struct visEntry {
  double time = 0;
  int bar = 0, step = 0, arrBar = 0;
  SrcList src;
  int64_t g = 0;
};

// ---- transport state (main thread) ----

// Everything the transport keeps between its steps, as one record with its defaults: a new song
// (or a test) resets it in one assignment. The names below are its fields under the names the
// program uses; the running timer's id stays outside (`transportTimer`).
struct transportStateT {
  bool songMode = false, songPending = false, songPendingKeep = false;
  int stepInBar = 0, arrBar = 0, barCount = 0;
  int64_t globalStep = 0;
  int jumpBar = -1;
  bool loopOn = true;
  int loopA = 0, loopB = Bars - 1, startBar = 0;
  double nextStepTime = 0, exportEnd = 0;
  int extStartStep = 0;
  double extFirstTime = 0, extNextTime = 0;
  double lastAutoFrame = -1e18;
  double playFrom = -std::numeric_limits<double>::infinity();
  std::vector<visEntry> visQueue;
  std::string recMode;
  bool punchOn = false;
  int punchA = 0, punchB = -1;
  std::string launchQ = "1b";
  int jumpCount = 0;
  std::string posText = "1.1.1";
  double swing = 0.2;
  bool heardAny = false;
  visEntry heardCur;
  bool heardHas = false;
  std::vector<visEntry> heardLog;
  int stepEdo = 0;
  std::unordered_map<uint64_t, double> liveNoteEnd;
};
extern transportStateT tport;
inline bool& songMode = tport.songMode;
inline bool& songPending = tport.songPending;
inline bool& songPendingKeep = tport.songPendingKeep;
inline int& stepInBar = tport.stepInBar;
inline int& arrBar = tport.arrBar;
inline int& barCount = tport.barCount;
inline int64_t& globalStep = tport.globalStep;
inline int& jumpBar = tport.jumpBar;
inline bool& loopOn = tport.loopOn;
inline int& loopA = tport.loopA;
inline int& loopB = tport.loopB;
inline int& startBar = tport.startBar;
inline double& nextStepTime = tport.nextStepTime;
inline double& exportEnd = tport.exportEnd;
inline int& extStartStep = tport.extStartStep;
inline double& extFirstTime = tport.extFirstTime;
inline double& extNextTime = tport.extNextTime;
extern int64_t transportTimer;
inline double& lastAutoFrame = tport.lastAutoFrame;
inline double& playFrom = tport.playFrom;
inline std::vector<visEntry>& visQueue = tport.visQueue;
inline std::string& recMode = tport.recMode;
inline bool& punchOn = tport.punchOn;
inline int& punchA = tport.punchA;
inline int& punchB = tport.punchB;
inline std::string& launchQ = tport.launchQ;
inline int& jumpCount = tport.jumpCount;
inline std::string& posText = tport.posText;
inline double& swing = tport.swing;
inline bool& heardAny = tport.heardAny;

// The audio clock in seconds (frames rendered by `ac` over its rate; 0 without a context).
double acNow();

// Starts the transport at `bar` (-1: the jump bar, else the loop start); `song` plays the
// arrangement. `countIn` false starts without the recording's count-in (an export).
void play(int bar, bool song, bool countIn = true);
void stop();
void tick();
void scheduleStep(double t);
void launch(int ti, int row);
void launchScene(int row);
void resumeAt(int bar);
void playClick();
void setRec(const std::string& mode);
bool launchBoundary();
std::optional<srcT> source(Track& t, int i);
void barRec();
// Steps in the bar being scheduled (song play: the signature at `arrBar`).
int stepsThisBar();
// Pops every scheduled step the clock has reached and keeps the last as the heard position
// (`heardBar`, `heardSrc`, `heardTime`); returns whether one was popped. The page painter calls
// it every frame; headless renders call it themselves.
bool hearUpTo(double clock);
// The step the listener hears now (valid while `heardHas`) and the unbroken run of steps before
// it (cleared when `g` skips; at 97 entries the newest 48 are kept). Recording looks a key press
// up in them; the painter and `hearUpTo` fill them through `hearEntry`. Main thread.
inline visEntry& heardCur = tport.heardCur;
inline bool& heardHas = tport.heardHas;
inline std::vector<visEntry>& heardLog = tport.heardLog;
// Makes a popped step the heard one: the log, the current step and the heard globals.
void hearEntry(visEntry&& e);
// The punch range: on, and in <= out.
bool punchSet();
bool punchHas(int bar);
// Reads the range from a saved [on, in, out]: anything else is off, 0, -1; bars truncated and
// kept inside the arrangement.
void punchFrom(const base::Value* v);
// The song position in bars with the fraction of the bar heard (the sounding sixteenth and how
// far the audio clock is into it); false, with 0, while stopped or before the first step sounds.
bool songPosNow(double& pos);

// ---- the notes of a step ----

inline int& stepEdo = tport.stepEdo;
// Notes just committed from live input, with the time their live performance covers them.
inline std::unordered_map<uint64_t, double>& liveNoteEnd = tport.liveNoteEnd;

void playStepNotes(const devices::InstP& head, const Clip& clip, bool odd, double s0, double T,
                   double spq, double swingSecs);
// Stores a chance: 0.05..0.99, or 0 for always.
void setChance(Note& n, double x);
int inEdo(const Track& t);
// The tuning for new clips: the "clipEdo" setting cut to a whole number when 5 or more (up to
// 1000), else 12.
int edoSetting();
std::string edoName(int e, double x);
// The song's own random source, which the chance draws and the follow actions' picks take by
// default: seeded from the process's source at start and again by an export's fresh start
// (seedSongDraws), so an export plays the same notes and clips every time. Main thread.
double songDraw();
void seedSongDraws(uint64_t seed);

// Inserts a message into a time-ordered list; equal times keep their order of arrival. May grow
// the list: not for the audio thread.
template <class T, class F>
std::vector<T>& qPush(std::vector<T>& list, T msg, F at) {
  list.push_back(std::move(msg));
  for (size_t i = list.size() - 1; i > 0 && at(list[i]) < at(list[i - 1]); i--) std::swap(list[i], list[i - 1]);
  return list;
}

// The same for an audio thread: never grows the list; a message that finds it full is dropped
// (false). Keep the capacity reserved on the main thread.
template <class T, class F>
bool qPushRT(std::vector<T>& list, T msg, F at) {
  if (list.size() >= list.capacity()) return false;
  qPush(list, std::move(msg), at);
  return true;
}

}  // namespace song
