// Arbitrary bytes as a project archive: the reader, then the whole load (record, channels,
// bounds, packed audio, the time effects with their settings) and a save of what loaded, which
// must open again. Seeds in seeds/.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builtin/time/time.h"
#include "devices/budget.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace {

std::string file;

void once() {
  static bool done = false;
  if (done) return;
  done = true;
  // Every load writes the claim and the recent list through the safe writer, whose flushes to a
  // disk cost more than the reading under test: the data folder and the file live in memory.
  char shm[] = "/dev/shm/qv-fuzz-XXXXXX", tmp[] = "/tmp/qv-fuzz-XXXXXX";
  char* dir = mkdtemp(shm);
  if (!dir) dir = mkdtemp(tmp);
  if (!dir) std::abort();
  setenv("XDG_DATA_HOME", dir, 1);
  file = std::string(dir) + "/in.quorvane";
  // A real-time context, never rendered: only its drain frees the nodes of a cleared song.
  song::startAudio(wa::NewContext(48000));
  song::songTrack = std::make_shared<song::Track>();
  // The time effects are made from the file (the reverb's room is the heaviest device there is),
  // so the devices' memory budget is under test too: a file of a thousand reverbs must stop at
  // it. The budget is lowered to leave the sanitizer's own memory room under the fuzzer's limit.
  timefx::registerTime();
  devices::budget.limit = uint64_t(256) << 20;
  // A build whose budget cannot see the heap (clang's sanitizer hides it from mallinfo2) weighs
  // every device at nothing and lets such a file take gigabytes: it is stopped here, at once.
  const uint64_t before = devices::heapInUse();
  auto* probe = new std::vector<uint8_t>(size_t(16) << 20, 1);
  const uint64_t seen = devices::heapInUse();
  volatile uint8_t used = (*probe)[probe->size() / 2];
  (void)used;
  delete probe;
  if (seen < before + (uint64_t(8) << 20)) {
    std::fprintf(stderr, "the devices' budget does not see the heap in this build\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  once();
  song::bytes b(data, data + size);
  auto got = song::readPack(b);
  if (!got) return 0;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  song::clearProject();
  song::loadProject(file);
  if (song::projRec) {
    // The channels' devices are made as an open makes them.
    song::nilSrc();
    for (auto& t : song::tracks) song::buildTrack(*t);
    song::projInit();
    song::bytes again = song::projectBytes();
    if (!again.empty() && !song::readPack(again)) std::abort();
  }
  song::clearProject();
  // A cleared channel is cut off from the graph a moment later, and the nodes nothing reaches are
  // freed by the main thread's drain: both as the program's frames run them.
  ui::fixedNow = ui::now() + 1000;
  ui::runTimers();
  song::ac->Drain();
  return 0;
}
