// The export: its dialog as a modal kind, and the painter that pumps it.
#include "shell/wire_parts.h"

namespace shell {

void wireExport() {
  // The export: the painter pumps it, the dialog is a modal kind, the settings feed its options.
  hooks.exporting = [] { return media::exporting; };
  hooks.pumping = [] { return bool(exporter::ex.pump); };
  hooks.exportPump = [] {
    if (exporter::ex.pump) exporter::ex.pump();
  };
  exporter::hooks.repaint = [] { screens::modalStale = true; };
  exporter::hooks.rebuild = [] { screens::modalDirty = true; };
  exporter::hooks.wake = wake;
  exporter::hooks.settle = [] {
    mod::modFrame();
    audio::sendSync();
  };
  exporter::hooks.closeModal = screens::closeModal;
  screens::modalKinds["export"] = screens::modalKindT{
      [] {
        double w = 0, h = 0;
        if (ui::hooks.winSize) ui::hooks.winSize(w, h);
        double z = ui::uiKit.zoom > 0 ? ui::uiKit.zoom : 1;
        screens::modalEl->SetKids({});
        ui::ElP el = exporter::exRender(h / z, song::ac ? song::ac->SampleRate : 48000);
        screens::modalW = exporter::dlgW;
        screens::modalH = el->R.H;
        screens::modalEl->Add(el);
      },
      {}, [] { exporter::closeExport(); }, "close"};
}

}  // namespace shell
