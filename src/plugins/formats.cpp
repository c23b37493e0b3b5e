// The table of hosted formats: what a child role looks a plug-in's format up in.
#include "plugins/formats.h"
#include "plugins/plugins.h"

namespace plugins {

void plugFormats() {
  // What a test put in place first stays.
  hst.formats.try_emplace("clap", clapOpen);
  scn.scanners.try_emplace("clap", clapScan);
  hst.formats.try_emplace("vst3", vst3Open);
  scn.scanners.try_emplace("vst3", vst3Scan);
}

}  // namespace plugins
