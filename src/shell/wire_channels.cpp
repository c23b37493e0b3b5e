// Channels: channel operations, audio clips, groups, the channel interface and monitoring.
#include "shell/wire_parts.h"

namespace shell {

void wireChannels() {
  // Channels: channel operations, audio clips, groups, the channel interface and monitoring.
  song::chanHooks();
  chan::install();
  // Once a painted frame: group routing and levels, and the shown rack's effect bar in its dock.
  hooks.grpSync = [] {
    song::grpSync();
    if (song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size())
      chan::placeBar(*song::tracks[size_t(song::selTrack)]);
  };
  song::hooks.devArea = [] { return pg.devs; };
  song::hooks.openRows = [](const std::vector<song::menuRow>& rows, double x, double y,
                            std::function<void(const std::string&)> act) {
    openMenu(itemsOf(rows), std::move(act), x, y);
  };
  song::hooks.showRename = [](const std::string& text, double x, double y, double w,
                              std::function<void(bool, const std::string&)> done) {
    ui::showRename(text, std::move(done), x, y, w);
  };
  // The song asks for a view to be shown, never for a toggle.
  song::hooks.setView = [](song::View v) {
    if (v != song::View::mix)
      setView(v);
    else if (curView() != song::View::mix)
      audio::toggleMixer();
  };
  song::hooks.freezeTrack = [](song::Track& t) {
    if (song::projHooks.freeze) song::projHooks.freeze(t);
  };
  song::hooks.unfreezeTrack = [](song::Track& t) {
    if (song::projHooks.unfreeze) song::projHooks.unfreeze(t);
  };
  chan::hooks.fxPick = [](song::Track& t, ui::El& anchor, std::function<void(const std::string&, bool)> add) {
    devices::fxPick.show(t.shared_from_this(), bool(t.inst), anchor.self(), std::move(add));
  };
  audio::inMonNeeded = audio::monNeeded;
  audio::inMonTick = audio::monTick;
  audio::inMonLine = audio::monLine;
  chan::hooks.audInBar = audio::audInBar;
}

}  // namespace shell
