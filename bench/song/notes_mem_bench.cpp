// What a song of many notes costs the booted program: ten clips of a million notes (the song
// keeps what the note caps allow) opened, one note edited, undone, redone and the song saved.
// Prints the heap in use and the peak resident size over the start after each step, and the
// step's own resident peak over what was resident as it began (freed memory handed back first,
// so that the figure is what the step itself took at most). The notes
// are empty records, or with "varied" ten clips of 150,000 notes of their own values (a record of
// more such notes would be larger than a file's record may be).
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

int main(int argc, char** argv) {
  const bool varied = argc > 1 && std::string(argv[1]) == "varied";
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  const std::string dir = std::filesystem::temp_directory_path().string() + "/qv-notemem-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string f = dir + "/many.quorvane";
  {
    std::string slots;
    for (int k = 0; k < 10; k++) {
      std::string clip = R"({"name":"n","q":400,"notes":[)";
      for (int i = 0; i < (varied ? 150000 : 1000000); i++) {
        if (i) clip += ",";
        if (!varied) {
          clip += "{}";
          continue;
        }
        clip += R"({"t":)" + base::jsNum((i % 1600) * 0.25) + R"(,"d":0.25,"n":)" + std::to_string(36 + (i + k) % 60) +
                R"(,"v":)" + base::jsNum(0.5 + (i % 50) / 100.0) + "}";
      }
      slots += (k ? "," : "") + clip + "]}";
    }
    std::string json = R"({"app":"quorvane","tracks":[{"name":"a","slots":[)" + slots + "]}]}";
    song::bytes b = song::finish({}, json);
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  malloc_trim(0);
  const double base = double(devices::heapInUse()) / (1 << 20);
  resetPeak();
  const double rss0 = peakMB();
  auto count = [] {
    size_t notes = 0;
    for (auto& t : song::tracks)
      for (auto& c : t->slots) notes += c ? c->notes.size() : 0;
    return notes;
  };
  double top = rss0, stepAt = rss0;
  auto say = [&](const char* what) {
    const double peak = peakMB();
    top = std::max(top, peak);
    std::printf("%-8s %zu notes, heap %6.0f MB over the start, resident peak %6.0f MB over it, the step's %6.0f MB\n",
                what, count(), double(devices::heapInUse()) / (1 << 20) - base, top - rss0, peak - stepAt);
    std::fflush(stdout);
    malloc_trim(0);
    resetPeak();
    stepAt = peakMB();
  };
  song::replaceProject(f);
  pageFrames(g, in, 3);
  say("open");
  song::ClipP c = song::slotClip(*song::tracks[0], 0);
  c->notes[0].v = 0.125;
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
