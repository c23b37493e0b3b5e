// The note tools dialog: the tool table with its parameters and display formats, and the dialog
// that previews a tool live on the modal layer.
//
// Design note. Opening takes a snapshot of every note of the edited clip; each value change puts
// the snapshot back and runs the tool again on it (tools.h), so a preview never builds on an
// earlier one and setting a value back gives the same notes again. Accepting keeps the last
// preview and raises the edit mark; every other close puts the snapshot and the selection back.
// The history waits while a dialog is open, so a whole session of previews ends as at most one
// undo step. Main thread only.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "edit/tools.h"

namespace edit {

// One parameter. A parameter with options stores the index of the chosen option; its lo, hi and
// step are 0.
struct ntParam {
  std::string name;
  double lo = 0, hi = 0, step = 0, def = 0;
  std::vector<std::string> opts;
  std::function<std::string(double, const ceRows&)> show;  // numbers only
  std::string tip;
};

// One tool: `init` fills values from the notes at opening and reset.
struct noteTool {
  std::string key, title;
  std::vector<ntParam> params;
  std::function<void(const toolRun&, std::vector<double>&)> init;
  void (*run)(toolRun&) = nullptr;
};

const std::vector<noteTool>& noteTools();
const noteTool* toolByKey(const std::string& key);

extern const char* const gridNames[7];
// The grid choice nearest to the editor's grid.
int gridIdx();

// The display formats.
std::string showInt(double v);
std::string showPct(double v);
std::string showSteps(double v);
std::string showBeat(double v);
std::string showPitch(double v, const ceRows& rows);

// The open dialog (tool null when none).
struct ntStateT {
  const noteTool* tool = nullptr;
  std::vector<ntParam> params;  // the tool's, with the pitch step of "note properties" set
  ClipP clip;
  ceRows rows;                  // the clip's rows at opening, for the display formats
  std::vector<Note> snap;       // every note of the clip at opening, in clip order
  std::vector<size_t> idx;      // positions of the target notes in `snap`
  bool hadSel = false, done = false;
  std::vector<double> opened;
};
// The dialog's state and each tool's last values, by key, for as long as the program runs, as
// one record: a test starts from a started program's in one assignment. The names below are its
// fields under the names the program uses.
struct toolDlgT {
  ntStateT nt;
  std::map<std::string, std::vector<double>> ntVals;
  // Every tool run of the dialog draws from here; each tool seeds it itself.
  seededGen ntGen;
};
extern toolDlgT ntSt;
inline ntStateT& nt = ntSt.nt;
inline std::map<std::string, std::vector<double>>& ntVals = ntSt.ntVals;

bool ntOpen(const std::string& key);
// Puts the snapshot back into the clip and prepares a run of the open tool over it.
toolRun ntMake(const Track* t, Clip& c, std::vector<double> v);
void ntApply();
void ntSet(size_t i, double x);
void ntReset();
void ntAccept();
void ntRender();
void ntClosed();
std::string ntTargetsLine();
// The step per pixel of a parameter's drag field.
double ntDragStep(const ntParam& p);
// Registers the dialog as the modal kind "ntool".
void ntInstall();

}  // namespace edit
