// Fuzzes the readers of the project's "video" entry and the undo snapshot's "vd" entry: any JSON
// text either holds no video afterwards or a video whose bar lies in 0..103 and whose offset and
// window settings are finite and in range, and saving it again writes a readable entry.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "media/video_player.h"
#include "video/video.h"

namespace {

void check() {
  using video::win;
  if (win.size < 0 || win.size > 2) std::abort();
  if (video::vid) {
    if (video::vid->bar < 0 || video::vid->bar > 103 || !std::isfinite(video::vid->off)) std::abort();
    auto [v, ok] = base::parseJSON(base::toJSON(video::vidSave()));
    if (!ok || !v.obj()) std::abort();
    video::vidSig();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto [v, ok] = base::parseJSON(text);
  const base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return 0;
  video::vidLoad(o);
  check();
  video::vidRestore(*o);
  check();
  // Loading is undone the same way as a project is cleared; the tasks of a real file end alone.
  video::vidClose();
  media::vidWaitTasks(50);
  return 0;
}
