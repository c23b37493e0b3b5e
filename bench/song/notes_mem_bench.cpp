// What a song of many notes costs the booted program: ten clips of a million empty notes (the
// file keeps what the note caps allow) opened, one note edited, undone, redone and the song saved.
// Prints the heap in use and the peak resident size over the start after each step.
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "devices/budget.h"
#include "shell/boot.h"

namespace {

// The resident peak in MB since the last reset.
double peakMB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  const std::string dir = std::filesystem::temp_directory_path().string() + "/qv-notemem-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string f = dir + "/many.quorvane";
  {
    std::string clip = R"({"name":"n","q":4,"notes":[)";
    for (int i = 0; i < 1000000; i++) clip += i ? ",{}" : "{}";
    clip += "]}";
    std::string slots;
    for (int i = 0; i < 10; i++) slots += (i ? "," : "") + clip;
    std::string json = R"({"app":"quorvane","tracks":[{"name":"a","slots":[)" + slots + "]}]}";
    song::bytes b = song::finish({}, json);
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  malloc_trim(0);
  const double base = double(devices::heapInUse()) / (1 << 20);
  resetPeak();
  const double rss0 = peakMB();
  auto say = [&](const char* what) {
    std::printf("%-8s heap %6.0f MB over the start, resident peak %6.0f MB over it\n", what,
                double(devices::heapInUse()) / (1 << 20) - base, peakMB() - rss0);
    std::fflush(stdout);
  };
  song::replaceProject(f);
  pageFrames(g, in, 3);
  size_t notes = 0;
  for (auto& t : song::tracks)
    for (auto& c : t->slots) notes += c ? c->notes.size() : 0;
  std::printf("%zu notes open\n", notes);
  say("open");
  song::ClipP c = song::slotClip(*song::tracks[0], 0);
  c->notes[0].v = 0.5;
  song::histFlush();
  pageFrames(g, in, 3);
  say("edit");
  song::undo();
  pageFrames(g, in, 3);
  say("undo");
  song::redo();
  pageFrames(g, in, 3);
  say("redo");
  bool ok = shell::saveTo(dir + "/saved.quorvane");
  pageFrames(g, in, 3);
  say(ok ? "save" : "no save");
  std::filesystem::remove_all(dir);
  plat::headless::stop();
  return 0;
}
