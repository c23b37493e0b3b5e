// The clip's follow-action and groove dialogs and what the clip toolbar shows of them.
#pragma once
#include <string>

#include "song/song.h"

namespace ui {
struct Ctx;
struct Seg;
}  // namespace ui

namespace shell {

// The clips whose dialogs are open (or were last).
extern song::ClipP followClip, grooveClip;

void followRender();
void grooveRender();
// Enters both kinds in the modal kit's table.
void registerClipDialogs();
// The toolbar buttons' clicks: the dialog for the selected clip, when one can open.
void openFollow();
void openGroove();
// The buttons' tooltips and "on" states; the groove button hides on an audio channel.
std::string followTip();
std::string grooveTip();
bool followOn();
bool grooveOn();
bool grooveHidden();
// The two clip tool buttons, "follow" and "groove", added to the clip toolbar, and their states
// (on, hidden, tooltip) for the selected clip.
void clipMoreTools(ui::Seg& seg);
void clipMoreStates();
// The small arrow the clip grid draws on a clip with a follow action.
void followMark(ui::Ctx& c, const song::Clip& clip, const std::string& colour, double x, double y);

}  // namespace shell
