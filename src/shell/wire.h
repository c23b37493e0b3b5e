// The shell's fill of the neighbouring libraries' hooks and its named actions.
#pragma once
#include <functional>

namespace shell {

// Registers the built-in device families after the framework's own kinds (start step 1).
void registerFamilies();
// Pushes the live settings into the libraries above the settings model (the export options).
void applyNeighbours();
// One automation frame: automation on every channel, one modulation pass, then the send levels.
void autoFrame();
// Fills the hooks of projects, devices, export and the clip dialogs; the named actions.
void wireNeighbours();
// Recording: the transport's recording calls, note input, the record, metronome and punch
// buttons, audio arming, takes in projects and undo (wire_record.cpp; called by wireNeighbours).
void wireRecord();
// Fills the MIDI subsystem's hooks and the hooks it owns elsewhere (after wireNeighbours).
void wireMidi();
// Plug-in hosting: the plug-in kinds, the picker section, the settings rows, project loading and
// the scan hooks of the effect picker (wire_plugins.cpp; called by wireNeighbours).
void wirePlugins();
// The export's wait for plug-ins still opening: true when it runs `then` once they all ran or
// failed (handling the export's flag, status and cancel meanwhile).
bool plugExportWait(std::function<void()> then);
// The content browser: its pane, button, command, settings page and the instrument cards
// (wire_browse.cpp; called by wireNeighbours).
void wireBrowse();
// Audio clip editing (wire_aclip.cpp).
void wireAclip();
// Automation, expression and freezing: the frame's pass, the device menus' rows, the lane columns,
// the song controls, the freeze jobs and frozen playback (wire_auto.cpp; called by wireNeighbours).
void wireAuto();

}  // namespace shell
