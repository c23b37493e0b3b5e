// The sound record's reader on arbitrary texts: a text it accepts is cleaned, written, and reads
// back to the very same text; nothing it refuses changes the record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "builtin/chip/device.h"

using namespace chip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (initTables(), true);
  (void)init;
  std::string text(reinterpret_cast<const char*>(data), size);
  xnPatch p = xnDefault();
  const std::string before = xnStateText(p);
  if (!xnReadState(text, p).empty()) {
    if (xnStateText(p) != before) std::abort();
    return 0;
  }
  std::string w = xnStateText(p);
  xnPatch q;
  if (!xnReadState(w, q).empty()) std::abort();
  if (xnStateText(q) != w) std::abort();
  return 0;
}
