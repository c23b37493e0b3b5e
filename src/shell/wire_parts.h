// The shell's wiring, one file a subject: each fills the hooks of that subject's neighbours and
// registers its named actions. wire.cpp's `wireNeighbours` is the index that calls them in order.
#pragma once

#include <algorithm>
#include <any>
#include <map>
#include "audio/audio.h"
#include "audio/mixer.h"
#include "base/hooks.h"
#include "base/jobs.h"
#include "base/platform.h"
#include "chan/chan.h"
#include "base/settings.h"
#include "base/toast.h"
#include "devices/keys.h"
#include "devices/pickers.h"
#include "edit/edit.h"
#include "edit/tooldlg.h"
#include "devices/rack.h"
#include "export/dialog.h"
#include "export/export.h"
#include "media/export.h"
#include "midi/midi.h"
#include "midi/smf.h"
#include "mod/mod.h"
#include "record/freeze.h"
#include "screens/ask.h"
#include "screens/screens.h"
#include "shell/clipdlg.h"
#include "shell/hooks.h"
#include "shell/keymap.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/painter.h"
#include "shell/safe.h"
#include "shell/shell.h"
#include "shell/wire.h"
#include "record/record.h"
#include "song/arrange.h"
#include "song/channels.h"
#include "song/clipops.h"
#include "song/follow.h"
#include "song/groove.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/scroll.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "views/actions.h"
#include "views/arr.h"
#include "views/geom.h"
#include "views/grid.h"
#include "views/hooks.h"
#include "views/keys.h"
#include "shell/menu.h"
#include "shell/page.h"

namespace shell {

void wireProjects();    // wire_projects.cpp: project actions, project hooks, what clearing ends
void wireDevices();     // wire_devices.cpp: the device framework, its pickers and question box
void wireModulation();  // wire_devices.cpp: modulation's pass and repaint
void wireExport();      // wire_export.cpp: the export dialog and its pump
void wireMixer();       // wire_mixer.cpp: the mixer view, the strip's macros, the meters
void wireChannels();    // wire_channels.cpp: channel operations, the channel interface, monitoring
void wireViews();       // wire_views.cpp: the clip grid, the view switch, the edit commands
void wireSettings();    // wire_settings.cpp: the settings model's neighbours and dialog owners
void wireEditor();      // wire_editor.cpp: the note clip editor, its dialogs and tools
void wireArranger();    // wire_arranger.cpp: the arranger view, its commands and toolbar
void wireChannelOps();  // wire_channelops.cpp: the grid's and the mixer's reach into the channels
void wireTour();        // wire_tour.cpp: the parts the tour frames and its steps' choices
void wireVideo();       // wire_video.cpp

// The editor's listeners on the lower canvas, which the arranger's binding adds after its own.
void bindEditorLower();
// The page keeps the grid snap (its menu's choice); the editor follows it before anything of it
// runs. The editor's view, fold and typing are the editor's own.
void editSync();

}  // namespace shell
