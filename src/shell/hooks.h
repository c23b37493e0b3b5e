// What the main page asks of the views, editors, mixer, browser, video, recording and mapping
// code that hang their panels and painters on it.
//
// Those subsystems live above or beside the page's own code and land later; each fills its
// members when it starts. An unset member is skipped: the page then shows its containers empty,
// the toolbars keep their last state and the commands that need the owner do nothing. Where a
// piece of state has to exist for the page to work at all (the current view, the note editor's
// view, the toolbar flags), the page keeps a stand-in (`pageState`) that an owner replaces by
// setting the getter. Tests fake the members they need. Main thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shell/menu.h"
#include "ui/widgets.h"

namespace song {
struct Clip;
}

namespace shell {

struct Hooks {
  // ---- views (grid, arranger, clip editor) ----
  std::function<std::string()> view;                 // "arr", "clip" or "mix"
  std::function<void(const std::string&)> setView;   // falls back from "clip" to "arr" itself
  std::function<std::string()> ceView;               // "roll", "steps" or "tracker"
  std::function<void(const std::string&)> setClipView;
  std::function<std::string()> ceTool;               // the piano roll's current tool name
  std::function<std::string()> laneLabel;            // what the lane under the notes edits
  std::function<void(double, double)> toolMenu, laneMenu;  // at a window position
  std::function<void(int)> ceRetune;                 // the selected clip's tuning by +1 or -1
  std::function<bool()> ceEditable;                  // an editable note clip is in the editor
  std::function<void(ui::Ev&)> ceKey;                // the clip editor's key handler
  std::function<bool(const std::string&)> ceCommand; // true when the editor took the command
  std::function<void()> follow;                      // the arranger follows the playhead
  std::function<bool()> drawMode;                    // the arranger's draw mode (read)

  // ---- builders that add their panels and handlers to the page ----
  std::function<void()> bindGrid, bindLower, mixBuild, bindAudEdit, vidBuild, buildBrowser;
  // Widgets other parts put into the transport bar and the toolbars.
  std::function<ui::WdP(const ui::ElP&)> browserBtn, mapPill;
  std::function<void(ui::Seg&)> arrTools, clipMoreTools, audModeTools, audToolsMore;
  // Widgets at the end of the arranger toolbar, after its own lanes, loop and follow buttons.
  std::function<void(ui::Seg&)> arrToolsEnd;
  std::function<void(const song::Clip*)> audModeLayout;

  // ---- placement ----
  std::function<double()> browserW;  // the browser pane's width, 0 when hidden or absent
  std::function<void(double, double, double)> placeBrowser;
  std::function<double(double, double, double)> vidDockCut;  // the width left to the pane
  std::function<void(double, double)> vidPlace;
  std::function<void()> mixPlace, tourPlace;

  // ---- painters of the frame ----
  std::function<void(ui::Ctx&, ui::El&)> drawMeter, drawOutNum;
  std::function<void(ui::Ctx&)> drawLaunch, drawArr, drawClipEditor, drawSticky, drawLane,
      drawLevels, drawMixer, drawMixMeters, blurBack;
  std::function<void()> vidFrameTick, autoFrame, runFreezeJobs, grpSync, outSync;
  // The fast export pump while an export renders faster than real time; null when none.
  // The export's render pump while one is installed (the painter paints every frame meanwhile).
  std::function<bool()> pumping;
  std::function<void()> exportPump;
  std::function<bool()> exporting, modActive, tourOn;
  // The master meter's displayed levels and the output's delay compensation in samples.
  std::function<double()> meterLevel, outLatency;
  // A count-in runs: its text replaces the position.
  std::function<std::string()> countText;

  // ---- commands owned elsewhere ----
  // Runs a named action of another subsystem: "undo", "redo", "copy", "cut", "paste",
  // "selectAll", "duplicate", "delete", "split", "join", "capture", "midiMap", "keyMap",
  // "viewLaunch", "viewClip", "mixer", "browser", "export", "drawMode", "newProject",
  // "openProject", "saveProject", "saveProjectAs", "save", "saveAs", "exportMidi", "importMidi",
  // "renameProject", "tutorial", "about", "record", "metronome", "midiLearn", "mapMenu",
  // "quit", "openDemo".
  std::function<void(const std::string&)> act;
  // Whether a named action can run now ("undo", "redo"); unset: it can.
  std::function<bool(const std::string&)> can;
  // The key mappings take a key press; the capture of mapping learn.
  std::function<bool(ui::Ev&)> mapKeyDown, fxPickKey;
  // The effect and patch pickers close themselves on a press outside them.
  std::function<void(ui::Ev&)> pickDown;
  std::function<bool()> metroOn, recOn, recReplace, learning;
  // Makes a transport button a global mapping target (its tag is in the element's Data): a
  // press while learning picks the target, an over painter marks the mappable zone.
  std::function<void(ui::El&)> gBind;
  std::function<std::string()> recTitle, tempoTitle;
  // Song controls: the context menu of "tempo", "swing" or "level" at a window position.
  std::function<void(const std::string&, double, double)> songMenu;
  // MIDI mapping: the rows that map the song control of a key, and the runner of a chosen row's
  // action ("map:", "unmap:", "hold:", "opt:"), true when it took the action.
  std::function<std::vector<MItem>(const std::string&)> mapItems;
  std::function<bool(const std::string&)> mapAct;
  // Video: the rows of the "file" menu, a separator first.
  std::function<std::vector<MItem>()> vidFileItems;
  // Unsaved changes exist.
  std::function<bool()> unsaved;
};
extern Hooks hooks;

// The page's stand-ins for state whose owners have not landed; the getters above win when set.
struct pageState {
  std::string view = "arr";
  std::string ceView = "roll";
  bool lanes = false, follow = true, fold = false, typing = false;
};
extern pageState ps;

std::string curView();
void setView(const std::string& id);
std::string curCeView();
void act(const std::string& name);
bool can(const std::string& name);

}  // namespace shell
