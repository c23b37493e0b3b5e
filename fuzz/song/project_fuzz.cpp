// Arbitrary bytes as a project archive: the reader, then the whole load (record, channels,
// bounds, packed audio) and a save of what loaded, which must open again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "song/project.h"
#include "song/transport.h"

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
  song::startAudio(wa::NewOffline(2, 4800, 48000));
  song::songTrack = std::make_shared<song::Track>();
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
    song::projInit();
    song::bytes again = song::projectBytes();
    if (!again.empty() && !song::readPack(again)) std::abort();
  }
  song::clearProject();
  return 0;
}
