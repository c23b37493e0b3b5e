// The project's video: opening, the player's news and dropped video files.
#pragma once
#include <functional>
#include <string>

#include "seam/seam.h"

namespace media {

// Whether the extension of the name's last path element is a video extension.
bool vidIsFile(const std::string& name);
// The absolute path of a dropped file; "" when none can be found.
std::string dropPath(const std::string& path);
// Opens the video file; a missing file gives a notice.
void vidOpen(const std::string& path);
// Takes the video workers' news once.
void vidTick();
// The video library's side of the two calls above, which it fills at start; unset, they do
// nothing. Main thread.
struct Hooks {
  base::Seam<void(const std::string&)> vidOpen{"video", "media.hooks.vidOpen"};
  base::Seam<void()> vidTick{"video", "media.hooks.vidTick"};
};
extern Hooks hooks;

}  // namespace media
