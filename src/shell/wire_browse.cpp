// The shell's wiring of the content browser: the pane, its transport-bar button and command, the
// settings page and what applying settings tells it, its drop targets on the page, and the
// instrument cards of the picker.
#include "browse/browse.h"
#include "browse/cards.h"
#include "chan/chan.h"
#include "plugins/plugins.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/page.h"
#include "shell/wire.h"

namespace shell {

void wireBrowse() {
  chan::hooks.instArt = browse::instArt;
  chan::hooks.cardText = browse::cardLines;

  hooks.buildBrowser = [] { browse::buildBrowser(pg.app); };
  hooks.placeBrowser = browse::placeBrowser;
  hooks.browserBtn = browse::browserBtn;
  hooks.browserW = browse::browserW;
  actions.add("browser", "browser", browse::toggleBrowser);
  browse::hooks.lowerPane = [] { return pg.lowerPane; };
  browse::hooks.rack = [] { return pg.devs; };

  screens::hooks.browserSettings = browse::browserSettings;
  screens::hooks.browserMark = [] { browse::bs.dirty = true; };
  screens::hooks.previewStop = [] {
    browse::bs.token++;
    browse::bPrevStop();
  };
  screens::hooks.browserApply = browse::bApplySettings;

  // The plug-in section: the host's list, its kinds registered on demand, a new list put in.
  browse::hooks.plugins = [] {
    std::vector<browse::plugEntry> out;
    for (auto& p : plugins::reg.list) out.push_back({p.code, p.name, p.vendor, p.format, p.missing});
    return out;
  };
  browse::hooks.plugEnsure = [](const std::string& code) { plugins::plugEnsure(code); };
  plugins::reg.browserList = [](const std::vector<devices::plugInfo>&) { browse::plugsChanged(); };
}

}  // namespace shell
