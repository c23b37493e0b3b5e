// Bars, time signatures, locator marks and the tempo map: every conversion between bars, song
// positions in quarters and seconds.
#pragma once
#include <string>
#include <vector>

#include "base/json.h"
#include "song/song.h"

namespace song {

// ---- signatures and marks ----

struct sigMark {
  int bar = 0, num = 4, den = 4;
};
struct locMark {
  int bar = 0;
  std::string name;
};
using locMarkP = std::shared_ptr<locMark>;

// The song's timeline: its signature marks, locators and the tempo's sources, one record with its
// defaults so a new song resets it in one assignment (the names below are its fields).
// `sigVersion` stays outside: it counts changes for caches and only ever grows.
struct timelineStateT {
  std::vector<sigMark> sigMarks;
  std::vector<locMarkP> locMarks;
  double baseBpm = 140;      // the tempo the user set, kept while the tempo lane drives `bpm`
  bool laneDriving = false;  // the tempo lane drives `bpm`
  bool clockFollow = false;  // the tempo follows incoming MIDI clock
  int clockBpm = 0;          // the measured clock tempo
};
extern timelineStateT tline;
inline std::vector<sigMark>& sigMarks = tline.sigMarks;
inline std::vector<locMarkP>& locMarks = tline.locMarks;
extern int sigVersion;

// The 14 signatures offered for a bar, in menu order.
extern const std::vector<std::pair<int, int>> sigChoices;

// Whether den is one of the denominators the song allows (2, 4, 8, 16).
bool denOK(int den);
// The signature in force at bar b.
Sig sigAt(int bar);
// The 106 bar starts in quarters, rebuilt when the song signature or the marks changed.
const std::vector<double>& barTab();
double barQ(int bar);
double barPosQ(double bar);
double qBar(double q);
// Song position at an arranger y in pixels (4 px margin, 28 px per bar).
double qAtY(double y);
// The position snapped to the nearest sixteenth of its bar.
double laneSnap(double bar);
// "bar.beat.sixteenth", each 1-based.
std::string posStr(int bar, int step);
// The position text of a bar's start: "bar.1.1".
std::string barStartText(int bar);
// Sets the song signature and rescales every clip to the same number of bars. Returns "" or why
// it refused (a denominator other than 2, 4, 8, 16).
std::string setSig(int num, int den);
std::string setSigMark(int bar, int num, int den);
void delSigMark(int bar);
void sigClean();
std::string sigText(int num, int den);
// The rows of the "time signature" submenu for a bar: every choice of `sigChoices`, the one in
// force at the bar marked; choosing one calls setSigMark(bar, num, den).
struct sigItem {
  std::string label;
  bool on = false;
  int num = 4, den = 4;
};
std::vector<sigItem> sigItems(int bar);
void markClean();
std::string markFree();
// The bar a locator jump in the direction would go to, -1 when there is none.
int markTarget(int dir);
// Jumps to the previous (-1) or next (+1) locator mark.
void markJump(int dir);
base::ObjP songMapJSON();
void songMapLoad(const base::Obj& o);

// A clip's start in the song for the clip editors' rulers.
struct clipMeter {
  int bar = 0;      // start bar
  double s = 0;     // start position in quarters
  struct atT {
    int bar = 1, beat = 1;
    double len = 1, off = 0, end = 0;
  };
  atT at(double c) const;
  double qpb() const;
};
clipMeter ceMeter();

// ---- tempo ----

inline double& baseBpm = tline.baseBpm;
inline bool& laneDriving = tline.laneDriving;
inline bool& clockFollow = tline.clockFollow;
inline int& clockBpm = tline.clockBpm;

// The tempo lane when it is active (has points, not overridden), else null.
const Lane* tempoLane();
double tempoOf(double v);
double tempoAt(double bar);
// The song tempo made safe to divide by: finite, 20..300 (140 when it is not a number).
double safeBpm();
double liveBPM();
std::string tempoText();
// The typed tempo: applies it and returns the notice to show ("" for none).
std::string tempoTyped(const std::string& text);
// Opens the rename field over the tempo control to type a tempo (a notice instead while the
// tempo follows the MIDI clock); an accepted text goes through `tempoTyped`.
void typeTempo(ui::El& control);
// Sets the base tempo (clamped to 20..300, two decimals); refuses what is not a number.
bool setBpm(double v);
void songStep();
// The song's own tempo back where the tempo lane drove the live one (at the step after song play,
// and when the transport stops: the lane's last tempo must not become the song's). Main thread.
void laneRelease();
double spqAt(double q);
double qSecsMap(bool useLane, double a, double b);
double qSecs(double a, double b);
double qAfterMap(bool useLane, double a, double secs);
double stepSecs(int bar, int step);
double songSecs(int first, int last);
std::string tempoMapSig();
// The polyline of a lane's points, appended to out.
struct ptXY {
  double x = 0, y = 0;
};
void lanePath(std::vector<ptXY>& out, const std::vector<AutoPt>& pts,
              const std::function<double(double)>& xOf, const std::function<double(double)>& yOf,
              double top, double bottom);

}  // namespace song
