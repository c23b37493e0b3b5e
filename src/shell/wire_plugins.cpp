// The shell's wiring of plug-in hosting: codes a project names, the known plug-ins and the scan
// for the effect picker, the instrument picker's plug-in section, the plug-in menu, the settings
// rows and the short labels of plug-in devices.
#include <memory>

#include "chan/chan.h"
#include "devices/contract.h"
#include "edit/edit.h"
#include "export/export.h"
#include "media/export.h"
#include "mod/mod.h"
#include "plugins/host.h"
#include "plugins/device.h"
#include "plugins/plugins.h"
#include "record/recording.h"
#include "screens/screens.h"
#include "shell/menu.h"
#include "shell/wire.h"
#include "song/project.h"
#include "ui/timers.h"
#include "views/hooks.h"

namespace shell {

namespace {
int64_t plugWaitTimer = -1;
std::function<void()> plugWaitThen;
}  // namespace

bool plugExportWait(std::function<void()> then) {
  // The export renders the live graph, where a plug-in still opening would be silent or dry.
  if (!plugins::plugOpening()) return false;
  media::exporting = true;
  exporter::ex.cancel = false;
  exporter::ex.status = "starting plug-ins";
  exporter::hooks.repaint();
  if (plugWaitTimer >= 0) ui::clearInterval(plugWaitTimer);
  plugWaitThen = std::move(then);
  plugWaitTimer = ui::setInterval(
      [] {
        if (plugins::plugOpening() && !exporter::ex.cancel) return;
        ui::clearInterval(plugWaitTimer);
        plugWaitTimer = -1;
        media::exporting = false;
        exporter::hooks.repaint();
        auto go = std::move(plugWaitThen);
        plugWaitThen = nullptr;
        if (!exporter::ex.cancel && go) go();
      },
      100);
  return true;
}

void wirePlugins() {
  // Every plug-in instance runs in a host child process of its own.
  plugins::hst.factory = plugins::plugProxyOpen;
  plugins::hst.openApart = true;
  song::projHooks.plugEnsure = [](const std::string& code) { plugins::plugEnsure(code); };
  devices::hooks.plugs = []() -> const std::vector<devices::plugInfo>& { return plugins::reg.list; };
  devices::hooks.scanStatus = plugins::scanStatus;
  record::hooks.opening = [](const devices::Inst* in) { return plugins::isLoading(in); };
  devices::hooks.rescanAll = plugins::plugRescanAll;
  screens::hooks.plugSettingsRows = plugins::plugSettingsRows;
  views::hooks.plugShort = mod::plugShort;
  edit::hooks.plugShort = mod::plugShort;
  chan::hooks.plugSection = []() -> std::pair<bool, int> {
    int n = int(plugins::pickInstruments().size());
    return {n > 0, n};
  };
  chan::hooks.plugBuild = [](song::Track& t, const ui::ElP& body) -> std::function<void(double)> {
    auto s = std::make_shared<plugins::plugPick>(plugins::plugPickSection(t, body));
    return [s](double top) { s->layout(top); };
  };
  plugins::dhooks.openMenu = [](std::vector<plugins::menuItem> items, double x, double y,
                         std::function<void(const std::string&)> act) {
    std::vector<MItem> rows;
    for (auto& i : items) {
      MItem m;
      m.label = i.label;
      m.act = i.act;
      m.right = i.right;
      m.rightMono = i.rightMono;
      m.header = i.header;
      rows.push_back(std::move(m));
    }
    openMenu(std::move(rows), std::move(act), x, y);
  };
}

}  // namespace shell
