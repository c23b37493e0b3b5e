// Follow actions: what a launched clip does after it has played a while (again, a neighbour of
// its column, one at random, or stop), and the clip's extra saved keys ("fa", "gv").
// Main thread only.
#pragma once
#include <functional>
#include <string>

#include "base/json.h"
#include "song/song.h"

namespace song {

struct followT {
  std::string mode;  // "time", "linked", "end"; empty: never had a follow record
  double bars = 1, beats = 0;
  std::string a = "none", b = "none";
  double pa = 100;  // chance of a, percent
};

// The record a clip gets when its dialog first opens, and that "clear" restores.
followT followDefault();
bool hasFollow(const Clip& c);
// Steps after the launch at which the clip's follow action fires.
int64_t followSteps(const Clip& c);
int64_t followDue(const Launched& l, const Clip& c);
// The slot an action picks in the channel's run of filled slots: a slot, -1 nothing, -2 stop.
int followPick(const Track& t, int cur, const std::string& action);
// The scheduler's step: fires the follow actions that are due.
void followStep();

base::Value followJSON(const Clip& c);
void followFrom(Clip& c, const base::Obj& clipObj);
// The clip's "fa" and "gv" entries (undef where there is nothing to save).
void clipExtra(const Clip& c, base::Obj& out);
void clipExtraFrom(Clip& c, const base::Obj& clipObj);

std::string barsBeats(double bars, double beats);
std::string followTimeText(const Clip& c);
std::string followLine(const Clip& c);
// Clamps the dialog's values the way its editors do.
void followNormalise(followT& f);

}  // namespace song
