// Fuzzes opening a video file and reading from it: the bytes are written to a file whose name
// the first byte picks among the video extensions, then opened with the player's and the
// thumbnails' widths, read, seeked and read again, read on towards a later time, and its audio
// read whole. Any bytes give an error or frames whose pictures have the size they claim, never a
// crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "media/video_decode.h"

namespace {

const char* exts[] = {".mp4", ".mov", ".mkv", ".avi", ".webm", ".wmv", ".mpg", ".ts", ".3gp", ".ogv", ".flv", ".dv", ".mxf"};

void checkFrame(const media::vidFrameP& f, int maxW) {
  if (!f) std::abort();
  if (f->pix.empty()) return;
  if (f->w <= 0 || f->h <= 0 || f->w > maxW || f->pix.size() != size_t(f->w) * size_t(f->h) * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string dir = [] {
    char t[] = "/tmp/qv-vfuzz-XXXXXX";
    return std::string(mkdtemp(t) ? t : "/tmp");
  }();
  std::string path = dir + "/in" + exts[data[0] % (sizeof exts / sizeof *exts)];
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  for (int maxW : {960, 128}) {
    std::unique_ptr<media::vidDec> d;
    if (!media::vidOpenSys(path, maxW, d).empty()) continue;
    auto dec = media::vidSafe(std::move(d));
    media::vidInfo i = dec->info();
    if (i.w < 0 || i.h < 0 || i.w > media::vidMaxSide || i.h > media::vidMaxSide) std::abort();
    media::vidFrameP f;
    for (int k = 0; k < 8 && dec->next(0, f).empty(); k++) checkFrame(f, maxW);
    if (dec->seek(0.5).empty())
      for (int k = 0; k < 4 && dec->next(0.5, f).empty(); k++) checkFrame(f, maxW);
    // Reading on towards a later time: frames left out, jumps to indexed key frames.
    if (dec->seek(0).empty())
      for (int k = 0; k < 12 && dec->next(1.5, f).empty(); k++) checkFrame(f, maxW);
    dec->close();
  }
  media::pcm p;
  if (media::vidAudioSys(path, p, true).empty()) {
    if (p.ch.empty() || p.ch.size() > 2) std::abort();
    for (auto& c : p.ch)
      if (c.size() != p.ch[0].size()) std::abort();
  }
  unlink(path.c_str());
  return 0;
}
