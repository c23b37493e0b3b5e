// The child roles of the process.
#include <cstdio>
#include <cstdlib>

#include "plugins/plugins.h"

namespace plugins {

// The scanner answers after this sentinel on standard output.
static const char* sentinel = "\nDADIRARIZEZU";

bool plugScanChild() {
  const char* v = std::getenv("QUORVANE_PLUGSCAN");
  if (!v) return false;
  std::printf("%s{\"err\":\"plug-in scanning is not available\"}\n", sentinel);
  std::fflush(stdout);
  return true;
}

bool plugHostChild() {
  const char* v = std::getenv("QUORVANE_PLUGHOST");
  if (!v) return false;
  std::fprintf(stderr, "plug-in hosting is not available\n");
  return true;
}

void plugQuit() {}

}  // namespace plugins
