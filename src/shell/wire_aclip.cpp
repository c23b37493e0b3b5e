// The shell's wiring of audio clip editing: the play plan and its stretch and warp renders (and
// the export's wait for them), fades and tempo following for the player and the join, waveform
// heights and colours for every painter of audio, the crossfade items and marks of the arranger,
// the colour analyses of loaded files and their progress, the clip menus' audio-to-MIDI rows
// and the stem split.
#include "aclip/aclip.h"
#include "chan/chan.h"
#include "edit/edit.h"
#include "export/export.h"
#include "record/recording.h"
#include "shell/hooks.h"
#include "shell/wire.h"
#include "song/hooks.h"
#include "song/project.h"
#include "views/hooks.h"

namespace shell {

void wireAclip() {
  song::hooks.aPlanOf = aclip::aPlanOf;
  song::hooks.fadeGain = [](song::Clip& c, double x, double s0, double s1) {
    return aclip::fadeGain(c, song::aGet(c), x, s0, s1);
  };
  song::hooks.warpReady = aclip::warpReady;
  song::hooks.warpWarm = aclip::warpWarm;
  song::hooks.stretchReady = aclip::stretchReady;
  song::hooks.stretchWarm = aclip::stretchWarm;
  song::projHooks.stretchWarm = aclip::stretchWarm;
  exporter::hooks.exportWait = [](std::function<void()> then) {
    return plugExportWait(then) || aclip::exportWait(then);
  };
  song::hooks.fitFollow = aclip::fitFollow;
  record::hooks.audTouch = aclip::audTouch;
  record::hooks.toMidiOf = aclip::toMidiOf;

  views::hooks.aPeak = aclip::aPeak;
  views::hooks.aHue = aclip::aHue;
  chan::hooks.aPeak = aclip::aPeak;
  chan::hooks.aHue = aclip::aHue;
  views::hooks.toMidiItems = [](int c, int r, song::PlacementP p) { return aclip::toMidiItems(c, r, p); };
  aclip::hooks.toMidiMenu = aclip::toMidiMenu;
  views::hooks.splitStems = [](int c, int r, song::PlacementP p) { aclip::splitStems(c, r, p); };
  views::hooks.stemBusy = aclip::stemBusy;
  views::hooks.stemCancel = aclip::stemCancel;
  views::hooks.xfItems = [](int row, song::PlacementP p) { return aclip::xfItems(row, p); };
  views::hooks.xfDraw = [](ui::Ctx& c, int row, const song::Placement& p, double x, double y, double, double) {
    aclip::xfDraw(c, row, p, x, y);
  };

  // The clip editor's audio page and the clip toolbar's warp and stretch-mode controls.
  edit::hooks.drawAudEdit = aclip::drawAudEdit;
  hooks.bindAudEdit = aclip::bindAudEdit;
  hooks.audToolsMore = aclip::audToolsMore;
  hooks.audModeTools = aclip::audModeTools;
  hooks.audModeLayout = aclip::audModeLayout;

  // Dropped files: registered on the main thread before decoding, coloured on their loading task.
  song::hooks.anaAdd = [](double, double units) { aclip::anaAdd(units); };
  song::hooks.anaDone = aclip::anaDone;
  song::hooks.anaFile = aclip::anaFileSet;
  song::hooks.waveColors = [](const wa::BufferP& b, double units) {
    aclip::loadColors(b, units > 0 && units < 9e18 ? int64_t(units) : 1);
  };
}

}  // namespace shell
