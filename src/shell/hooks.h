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
#include "seam/seam.h"
#include <functional>
#include <string>
#include <vector>

#include "shell/menu.h"
#include "song/song.h"
#include "ui/widgets.h"

namespace song {
struct Clip;
}

namespace shell {

struct Hooks {
  // ---- views (grid, arranger, clip editor) ----
  base::Seam<song::View()> view{"tests", "shell.hooks.view"};
  base::Seam<void(song::View)> setView{"shell", "shell.hooks.setView"};   // falls back from "clip" to "arr" itself
  base::Seam<std::string()> ceView{"tests", "shell.hooks.ceView"};               // "roll", "steps" or "tracker"
  base::Seam<void(const std::string&)> setClipView{"shell", "shell.hooks.setClipView"};
  base::Seam<std::string()> ceTool{"shell", "shell.hooks.ceTool"};               // the piano roll's current tool name
  base::Seam<std::string()> laneLabel{"shell", "shell.hooks.laneLabel"};            // what the lane under the notes edits
  base::Seam<void(double, double)> toolMenu{"shell", "shell.hooks.toolMenu"}, laneMenu{"shell", "shell.hooks.laneMenu"};  // at a window position
  base::Seam<void(int)> ceRetune{"shell", "shell.hooks.ceRetune"};                 // the selected clip's tuning by +1 or -1
  base::Seam<bool()> ceEditable{"shell", "shell.hooks.ceEditable"};                  // an editable note clip is in the editor
  base::Seam<void(ui::Ev&)> ceKey{"shell", "shell.hooks.ceKey"};                // the clip editor's key handler
  base::Seam<bool(const std::string&)> ceCommand{"shell", "shell.hooks.ceCommand"}; // true when the editor took the command
  base::Seam<void()> follow{"shell", "shell.hooks.follow"};                      // the arranger follows the playhead

  // ---- builders that add their panels and handlers to the page ----
  base::Seam<void()> bindGrid{"shell", "shell.hooks.bindGrid"}, bindLower{"shell", "shell.hooks.bindLower"}, mixBuild{"shell", "shell.hooks.mixBuild"}, bindAudEdit{"audioedit", "shell.hooks.bindAudEdit"}, vidBuild{"video", "shell.hooks.vidBuild"}, buildBrowser{"browser", "shell.hooks.buildBrowser"};
  // Widgets other parts put into the transport bar and the toolbars.
  base::Seam<ui::WdP(const ui::ElP&)> browserBtn{"browser", "shell.hooks.browserBtn"}, mapPill{"midi", "shell.hooks.mapPill"};
  base::Seam<void(ui::Seg&)> arrTools{"shell", "shell.hooks.arrTools"}, clipMoreTools{"shell", "shell.hooks.clipMoreTools"}, audModeTools{"audioedit", "shell.hooks.audModeTools"}, audToolsMore{"audioedit", "shell.hooks.audToolsMore"}, audTakesTool{"record", "shell.hooks.audTakesTool"};
  // Widgets at the end of the arranger toolbar, after its own lanes, loop and follow buttons.
  base::Seam<void(ui::Seg&)> arrToolsEnd{"record", "shell.hooks.arrToolsEnd"};
  base::Seam<void(const song::Clip*)> audModeLayout{"audioedit", "shell.hooks.audModeLayout"};

  // ---- placement ----
  base::Seam<double()> browserW{"browser", "shell.hooks.browserW"};  // the browser pane's width, 0 when hidden or absent
  base::Seam<void(double, double, double)> placeBrowser{"browser", "shell.hooks.placeBrowser"};
  base::Seam<double(double, double, double)> vidDockCut{"video", "shell.hooks.vidDockCut"};  // the width left to the pane
  base::Seam<void(double, double)> vidPlace{"video", "shell.hooks.vidPlace"};
  base::Seam<void()> mixPlace{"shell", "shell.hooks.mixPlace"}, tourPlace{"shell", "shell.hooks.tourPlace"};

  // ---- painters of the frame ----
  base::Seam<void(ui::Ctx&, ui::El&)> drawMeter{"shell", "shell.hooks.drawMeter"}, drawOutNum{"shell", "shell.hooks.drawOutNum"};
  base::Seam<void(ui::Ctx&)> drawLaunch{"shell", "shell.hooks.drawLaunch"}, drawArr{"shell", "shell.hooks.drawArr"}, drawClipEditor{"shell", "shell.hooks.drawClipEditor"}, drawSticky{"shell", "shell.hooks.drawSticky"}, drawLane{"shell", "shell.hooks.drawLane"}, drawLevels{"shell", "shell.hooks.drawLevels"}, drawMixer{"shell", "shell.hooks.drawMixer"}, drawMixMeters{"shell", "shell.hooks.drawMixMeters"};
  // blurBack: the backdrop of the setup and the tour; the flag says that what lies under it is the
  // same as on the last signing frame.
  base::Seam<void(ui::Ctx&, bool)> blurBack{"shell", "shell.hooks.blurBack"};
  base::Seam<void()> vidFrameTick{"video", "shell.hooks.vidFrameTick"}, runFreezeJobs{"record", "shell.hooks.runFreezeJobs"}, grpSync{"shell", "shell.hooks.grpSync"}, outSync{"shell", "shell.hooks.outSync"};
  // The fast export pump while an export renders faster than real time; null when none.
  // The export's render pump while one is installed (the painter paints every frame meanwhile).
  base::Seam<bool()> pumping{"shell", "shell.hooks.pumping"};
  base::Seam<void()> exportPump{"shell", "shell.hooks.exportPump"};
  // tourOn: the tour moves by itself (screens::tourMoving), so every frame is a busy one; a tour
  // standing still paints as a still page. modActive: a map button drags (every frame busy);
  // modWrote: the last modulation pass moved a value (the layers that may show it stay signed).
  base::Seam<bool()> exporting{"shell", "shell.hooks.exporting"}, modActive{"shell", "shell.hooks.modActive"}, tourOn{"shell", "shell.hooks.tourOn"};
  base::Seam<bool()> modWrote{"shell", "shell.hooks.modWrote"};
  // The master meter's displayed levels and the output's delay compensation in samples.
  base::Seam<double()> meterLevel{"shell", "shell.hooks.meterLevel"}, outLatency{"song", "shell.hooks.outLatency"};
  // A count-in runs: its text replaces the position.
  base::Seam<std::string()> countText{"record", "shell.hooks.countText"};

  // ---- commands owned elsewhere ----
  // Runs a named action of another subsystem: "undo", "redo", "copy", "cut", "paste",
  // "selectAll", "duplicate", "delete", "split", "join", "capture", "midiMap", "keyMap",
  // "viewLaunch", "viewClip", "mixer", "browser", "export", "drawMode", "newProject",
  // "openProject", "saveProject", "saveProjectAs", "save", "saveAs", "exportMidi", "importMidi",
  // "renameProject", "tutorial", "about", "record", "metronome", "midiLearn", "mapMenu",
  // "quit", "openDemo".
  base::Seam<void(const std::string&)> act{"shell", "shell.hooks.act"};
  // Whether a named action can run now ("undo", "redo"); unset: it can.
  base::Seam<bool(const std::string&)> can{"shell", "shell.hooks.can"};
  // The key mappings take a key press; the capture of mapping learn.
  base::Seam<bool(ui::Ev&)> mapKeyDown{"midi", "shell.hooks.mapKeyDown"}, fxPickKey{"shell", "shell.hooks.fxPickKey"};
  // The effect and patch pickers close themselves on a press outside them.
  base::Seam<void(ui::Ev&)> pickDown{"shell", "shell.hooks.pickDown"};
  base::Seam<bool()> metroOn{"shell", "shell.hooks.metroOn"}, recOn{"record", "shell.hooks.recOn"}, recReplace{"record", "shell.hooks.recReplace"}, learning{"midi", "shell.hooks.learning"};
  // Makes a transport button a global mapping target (its tag is in the element's Data): a
  // press while learning picks the target, an over painter marks the mappable zone.
  base::Seam<void(ui::El&)> gBind{"midi", "shell.hooks.gBind"};
  base::Seam<std::string()> recTitle{"record", "shell.hooks.recTitle"}, tempoTitle{"midi", "shell.hooks.tempoTitle"};
  // Song controls: the context menu of "tempo", "swing" or "level" at a window position.
  base::Seam<void(const std::string&, double, double)> songMenu{"record", "shell.hooks.songMenu"};
  // MIDI mapping: the rows that map the song control of a key, and the runner of a chosen row's
  // action ("map:", "unmap:", "hold:", "opt:"), true when it took the action.
  base::Seam<std::vector<MItem>(const std::string&)> mapItems{"midi", "shell.hooks.mapItems"};
  base::Seam<bool(const std::string&)> mapAct{"midi", "shell.hooks.mapAct"};
  // Video: the rows of the "file" menu, a separator first.
  base::Seam<std::vector<MItem>()> vidFileItems{"video", "shell.hooks.vidFileItems"};
  // Unsaved changes exist.
  base::Seam<bool()> unsaved{"tests", "shell.hooks.unsaved"};
};
extern Hooks hooks;

// The named actions behind `act`: one handler a name, registered by the subject that owns it
// (projects, mixer, views, editor, help). A name registered twice is a wiring fault.
extern base::Registry actions;

// The page's stand-ins for state whose owners have not landed; the getters above win when set.
struct pageState {
  song::View view = song::View::arr;
  bool lanes = false, follow = true;
};
extern pageState ps;

song::View curView();
void setView(song::View v);
std::string curCeView();
void act(const std::string& name);
bool can(const std::string& name);

}  // namespace shell
