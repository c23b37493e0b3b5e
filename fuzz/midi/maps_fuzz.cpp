// Arbitrary bytes as a saved link list and as a global target id: the loader keeps only links
// whose fields are in range, and the id helpers give a name for anything.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "midi/maps.h"
#include "song/song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    for (int i = 0; i < 3; i++) {
      auto t = std::make_shared<song::Track>();
      t->name = "ch" + std::to_string(i);
      t->slots.resize(4);
      song::tracks.push_back(t);
    }
    song::gridRows = 4;
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  midi::gIdParts p = midi::gParts(text);
  (void)p;
  const bool ok = midi::gOK(text);
  const std::string name = midi::gName(text);
  if (ok && name.empty()) std::abort();
  auto [v, good] = base::parseJSON(text);
  if (good && v.list()) {
    for (auto& b : midi::bindsLoad(*v.list())) {
      if (b->cc < 0 || b->cc > 127 || b->ch < 0 || b->ch > 15) std::abort();
      if (b->g.empty() && !b->d) std::abort();
    }
  }
  return 0;
}
