// The video's sound on a new audio channel: read on a task, folded down to stereo and resampled
// to the engine's rate, then placed where the video's time 0 lies in the song.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "base/jobs.h"
#include "base/toast.h"
#include "media/codec.h"
#include "media/video_decode.h"
#include "media/video_player.h"
#include "song/arrange.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/song.h"
#include "video/video.h"
#include "wa/buffer.h"
#include "wa/context.h"

namespace video {


// Brings the video's sound onto a new channel. vidExtractAudio starts a thread that reads the
// file, folds more than two channels down to stereo and resamples them; vidAudioDone then reports
// a failure or hands the samples to vidPutAudio on the main thread. The extracting flag spans that
// whole trip, so a second request meanwhile is ignored. Path and rate travel with the result,
// because the open video or the engine's rate may have changed by the time it arrives.
std::vector<std::vector<float>> vidStereo(std::vector<std::vector<float>> ch) {
  if (ch.size() < 3) return ch;
  const int n = int(std::min<size_t>(ch.size(), media::maxChannels));
  const size_t len = ch[0].size();
  std::vector<std::vector<float>> out(2, std::vector<float>(len));
  float fr[media::maxChannels] = {};
  for (size_t i = 0; i < len; i++) {
    // A channel shorter than the first is filled up with silence.
    for (int c = 0; c < n && c < 6; c++) fr[c] = i < ch[size_t(c)].size() ? ch[size_t(c)][i] : 0.f;
    media::vidFold(fr, n, out[0][i], out[1][i]);
  }
  return out;
}

static double engineRate() { return song::ac ? song::ac->SampleRate : 0; }

void vidExtractAudio() {
  if (!vid || vid->missing) {
    base::notice("there is no video to take audio from");
    return;
  }
  if (extracting) return;
  extracting = true;
  std::string path = vid->path;
  double rate = engineRate();
  base::notice("reading the audio of the video");
  std::function<std::string(const std::string&, media::pcm&)> read;
  if (hooks.readAudio)
    read = [h = hooks.readAudio](const std::string& p, media::pcm& o) { return h(p, o); };
  else
    read = [](const std::string& p, media::pcm& o) { return media::vidAudioSys(p, o, true); };
  auto hold = std::make_shared<media::vidTaskHold>();  // waited for at quit
  std::thread([path, rate, read, hold] {
    media::pcm p;
    std::string err;
    std::vector<std::vector<float>> ch;
    try {
      err = read(path, p);
      if (err.empty()) {
        ch = vidStereo(std::move(p.ch));
        for (auto& c : ch) {
          size_t n = c.size();
          c = media::resample(std::move(c), p.sr, rate);
          // Only samples lost in resampling are an error; a channel that was empty before is left
          // to the check in vidAudioDone.
          if (n && c.empty()) err = "bad sample rate";
        }
      }
    } catch (const std::bad_alloc&) {
      // The result is posted after this failure too, which is what clears the extracting flag.
      err = "out of memory";
      ch.clear();
    }
    base::postMain([err, ch = std::move(ch), rate, path]() mutable { vidAudioDone(err, std::move(ch), rate, path); });
  }).detach();
}

void vidAudioDone(const std::string& err, std::vector<std::vector<float>> ch, double rate, const std::string& path) {
  extracting = false;
  if (err == media::vidNothing) {
    base::notice("the video has no audio");
    return;
  }
  if (!err.empty()) {
    base::notice("could not read the audio. " + err);
    return;
  }
  if (ch.empty() || ch[0].empty()) {
    base::notice("the video has no audio");
    return;
  }
  vidPutAudio(std::move(ch), path, rate);
}

std::string clipNameOf(const std::string& path) {
  size_t s = path.find_last_of("/\\");
  std::string n = s == std::string::npos ? path : path.substr(s + 1);
  size_t d = n.rfind('.');
  // A leading dot is not taken for an extension, so ".mp4" keeps its name while "Trip.Day1.MP4"
  // becomes "trip.day1".
  if (d != std::string::npos && d > 0) n = n.substr(0, d);
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // Twelve characters, not bytes.
  size_t count = 0, i = 0;
  // UTF-8 continuation bytes are not counted, so the cut falls before the thirteenth character and
  // does not split one.
  for (; i < n.size(); i++)
    if ((uint8_t(n[i]) & 0xC0) != 0x80 && count++ == 12) break;
  return n.substr(0, i);
}

void vidPutAudio(std::vector<std::vector<float>> ch, const std::string& path, double rate) {
  // The samples are already at the old rate and would play at the wrong speed and pitch.
  if (std::fabs(rate - engineRate()) > 0.5) {
    base::notice("the sample rate changed, try again");
    return;
  }
  if (ch.empty() || !(rate > 0)) return;
  double skip = 0, q0 = 0;
  if (vid && vid->path == path) {
    q0 = vidQAt(0);
    if (q0 < 0) {
      // Time 0 lies before the song, so the part up to quarter 0 is cut: 2 seconds early at 48000
      // Hz drops 96000 samples.
      skip = vidTAt(0);
      q0 = 0;
    }
  }
  double sf = std::trunc(rate * skip);
  if (!(sf < double(ch[0].size()))) {
    base::notice("the audio of the video ends before bar 1");
    return;
  }
  size_t skipped = sf > 0 ? size_t(sf) : 0;
  for (auto& c : ch) c.erase(c.begin(), c.begin() + long(std::min(c.size(), skipped)));
  int len = int(std::min<size_t>(ch[0].size(), size_t(INT32_MAX)));
  wa::BufferP buf = wa::CreateBuffer(int(ch.size()), len, rate);
  for (size_t i = 0; i < ch.size(); i++) buf->CopyToChannel(ch[i], int(i));
  // Rounds the clip length up to whole sixteenths, at least one: 2.1 quarters become 2.25. The
  // small subtraction keeps a rounding error from adding another sixteenth.
  double q = std::max(0.25, 0.25 * std::ceil(4 * (song::qAfterMap(true, q0, len / rate) - q0) - 0.000001));
  auto clip = std::make_shared<song::Clip>();
  clip->name = clipNameOf(path);
  clip->q = q;
  clip->isAudio = true;
  clip->audio = buf;
  clip->peaks = song::peaksOf(*buf);
  clip->fileName = clip->name + ".wav";
  auto t = std::make_shared<song::Track>();
  t->name = song::freeName("video audio");
  t->dev = "audio";
  t->slots.push_back(clip);
  auto p = std::make_shared<song::Placement>();
  p->slot = 0;
  song::setPosQ(*p, q0);
  // Taken before the insertion, the old count is the new track's index.
  int at = int(song::tracks.size());
  song::insertTrack(t, at, {p});
  song::selTrack = at;
  song::selSlot = 0;
  base::changeMark = true;
  base::notice("the audio of the video is on a new channel");
}

}  // namespace video
