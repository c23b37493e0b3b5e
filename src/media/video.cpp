// The project's video.
#include "media/video.h"

#include <algorithm>
#include <filesystem>

namespace media {

// Kept in lower case without the dot, because vidIsFile compares them exactly with a lowercased
// extension.
static const char* videoExts[] = {"mp4", "m4v", "mov", "mkv", "avi",  "webm", "wmv", "mpg", "mpeg",
                                  "mts", "m2ts", "ts", "3gp", "ogv", "flv", "mxf", "dv"};

bool vidIsFile(const std::string& name) {
  std::string base = name.substr(name.find_last_of("/\\") == std::string::npos
                                     ? 0
                                     : name.find_last_of("/\\") + 1);
  // Searched in the last path element only, so "clips.mp4/notes" has no extension, while "a.b.MP4"
  // gives "mp4".
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = base.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto* e : videoExts)
    if (ext == e) return true;
  return false;
}

std::string dropPath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  // Making a path absolute does not require it to exist, hence this second test; a failed lookup
  // also gives "".
  if (ec || !std::filesystem::exists(p, ec)) return "";
  return p.string();
}

Hooks hooks;

void vidOpen(const std::string& path) { hooks.vidOpen(path); }
void vidTick() { hooks.vidTick(); }

}  // namespace media
