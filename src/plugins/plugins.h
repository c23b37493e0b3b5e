// Plug-in hosting: the scanner and host child roles of the process, and the host children.
//
// Design note. The one executable also runs as a plug-in scanner or a plug-in host child of the
// interface process; the role is told by an environment variable. This first version knows the
// roles and answers that they are not available yet.
#pragma once

namespace plugins {

// When QUORVANE_PLUGSCAN is set, serves the scanner role and returns true; else false at once.
bool plugScanChild();
// When QUORVANE_PLUGHOST is set, serves the host role and returns true; else false at once.
bool plugHostChild();
// Closes every plug-in host child.
void plugQuit();

}  // namespace plugins
