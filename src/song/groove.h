// Grooves: per-sixteenth timing and velocity patterns a note clip plays with in place of the song
// swing. The pool holds the 15 built-in grooves and the ones made from clips; a clip names one by
// id with two amounts (`grooveUse`). The note player moves and shapes notes as they play
// (`grooveNote`) and leaves the stored notes alone; "commit" writes the groove into the notes.
// Main thread only.
#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "song/song.h"

namespace song {

struct grooveT {
  std::string id, name;
  std::vector<double> t;  // timing offsets in steps, one a sixteenth
  std::vector<double> v;  // velocity factors, 1 leaves a note as it is
  bool user = false;
};

// The 15 built-in grooves in pool order.
std::vector<grooveT> grooveBuiltins();

// The groove pool and its index, as one record with its defaults (the built-ins, not yet
// indexed). The names below are its fields under the names the program uses.
struct grooveStateT {
  std::vector<grooveT> groovePool = grooveBuiltins();
  std::unordered_map<std::string, size_t> grooveByID;  // index into the pool
  bool indexed = false;
};
extern grooveStateT grooveSt;
inline std::vector<grooveT>& groovePool = grooveSt.groovePool;
inline std::unordered_map<std::string, size_t>& grooveByID = grooveSt.grooveByID;
// The pool reset to the built-in grooves.
void grooveReset();
void grooveReindex();
// The pool groove a clip uses, or null when its id names none.
const grooveT* grooveOf(const Clip& c);
// A note moved and shaped by the clip's groove: (start, end, velocity).
struct grooveHit {
  double start, end, vel;
};
grooveHit grooveNote(const Clip& c, const grooveT& g, const Note& n, double start, double end, double T, double S);

base::ObjP grooveJSON(const grooveT& g);
std::optional<grooveT> grooveFrom(const base::Obj& o);
// The project's saved grooves replace or join the built-ins.
void grooveLoad(const base::Obj& project);
// The pool grooves that need saving: user grooves and those some clip uses.
base::ListP grooveSave();
void grooveUseFrom(Clip& c, const base::Obj& clipObj);
// {"g", "t", "v"} of the clip's groove, or null without one (freeze signatures).
base::ObjP grooveSig(const Clip& c);
std::string grooveName(const std::string& base);
std::string grooveID();
// A new pool groove from the clip's notes; null with the notice text when there is none.
std::pair<const grooveT*, std::string> grooveExtract(const Clip& c);
bool grooveCommit(Clip& c);
std::string grooveLine(const Clip& c);
// Removes a user groove from the pool; every clip that used it goes back to none.
void grooveDelete(const std::string& id);

}  // namespace song
