// Reading video files: the decoder contract the player, thumbnail and extraction tasks use, its
// FFmpeg implementation, the picture shrinker and the reading of a file's whole audio track.
//
// Design note. A decoder is made, used and closed on one thread (a task bound to one system
// thread); nothing here runs on the main thread. Only local regular files open: the FFmpeg
// protocol whitelist is "file" and the demuxers are those of the video extensions plus wav, mp3
// and flac, so a path such as "concat:a|b" or "http://h/x.mp4" names a file on disk and nothing
// else. Pictures are converted to BGRA at the file's own size (with the file's colour matrix and
// range) and shrunk with the arithmetic of `vidScale`, which is exact and shared with the tests; a
// shrunk picture is converted a band of rows at a time, each band shrunk while it is in cache.
// Frames are shared, complete and never changed once handed out.
//
// Errors are short lower-case texts, "" meaning success. The text `vidNothing` is recognised by
// the callers, who word their own message for a file without the wanted stream.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/codec.h"

namespace media {

// The picture size as the file shows it (turned by the stream's display rotation), the length in
// seconds and the frame rate; dur and fps are 0 when unknown.
struct vidInfo {
  int w = 0, h = 0;
  double dur = 0, fps = 0;
};

// One decoded frame: its time from the start of the file (the start of its earliest stream, the
// clock the file's sound keeps too) and its picture, w × h × 4 bytes of red, green, blue and 255,
// rows top to bottom, turned upright; pix is empty for a frame read without a picture.
struct vidFrame {
  double t = 0;
  int w = 0, h = 0;
  bytes pix;
};
using vidFrameP = std::shared_ptr<const vidFrame>;

// The fixed failure texts.
extern const char* const vidNothing;    // "nothing to play in this file"
extern const char* const vidUndecoded;  // "the file can not be decoded"
extern const char* const vidNoSeek;     // "the video can not seek"
extern const char* const vidStopped;    // "the video stopped decoding"
extern const char* const vidEnded;      // "the video ended" (end of stream)
extern const char* const vidMissing;    // "file not found" (no regular file at the path)
extern const char* const vidTooLarge;   // "the picture is too large"

// The largest picture a file may declare: 16384 pixels a side and 64 Mpx.
constexpr int vidMaxSide = 16384;
constexpr int64_t vidMaxPixels = int64_t(64) << 20;

// The decoder interface.
class vidDec {
 public:
  virtual ~vidDec() = default;
  // Releases the file; the decoder is unusable afterwards.
  virtual void close() = 0;
  virtual vidInfo info() = 0;
  // Decodes the next frame; x is the time the caller heads for. A frame that ends before x
  // comes back without its picture.
  virtual std::string next(double x, vidFrameP& out) = 0;
  // Moves the read position to the last key frame at or before t seconds.
  virtual std::string seek(double t) = 0;
  // Whether frames were passed over between the frame `next` last gave and the one before it (a
  // jump to a later key frame, frames left undecoded), so that the two do not follow each other.
  virtual bool gap() { return false; }
};

// 1 / fps when 1 < fps < 400, else 1/30 second.
double vidPeriod(double fps);

// A vidInfo whose dur or fps is not finite or is negative gets 0 there.
vidInfo vidClean(vidInfo i);

// Wraps a decoder, passing its info through vidClean.
std::unique_ptr<vidDec> vidSafe(std::unique_ptr<vidDec> d);

// Opens a video file with pictures shrunk to at most maxW wide; threads is FFmpeg's decoding
// thread count (0 lets FFmpeg choose).
std::string vidOpenSys(const std::string& path, int maxW, std::unique_ptr<vidDec>& out, int threads = 1);

// The decoding threads of the player's decoder. Frame threads: a 1080p frame takes several times
// longer to decode than to convert, and the player shows every frame while playing.
constexpr int vidPlayThreads = 4;

// Reading on towards a later time (`next` with x past the frames at hand) never decodes a frame
// that can not be shown at x and that no other frame is predicted from, and goes on from a key
// frame of the container's index when one lies between the frames read and x. The jumps are
// counted here for the tests.
extern std::atomic<int> vidJumps;

// Kept for the callers' start and end of work on a thread; FFmpeg needs neither.
inline bool vidThreadEnter() { return true; }
inline void vidThreadLeave() {}

// A shrunk picture: ow × oh × 4 bytes.
struct vidPic {
  int w = 0, h = 0;
  bytes pix;
};
// Shrinks a w × h picture of 4-byte pixels whose rows lie stride bytes apart (negative for
// bottom-up storage, data still pointing at the top row) to at most maxW wide; each output byte
// is the rounded mean of four taps; swap turns blue, green, red into red, green, blue.
vidPic vidScale(const uint8_t* data, int w, int h, std::ptrdiff_t stride, bool swap, int maxW);

// The whole audio track of a file as floats at its own rate, one list per channel, placed on the
// file's timeline: sample 0 is the video's time 0, so a sound that starts after the picture comes
// with that much silence before it (the encoder's priming and end padding are left out). With `fold`,
// a track of three or more channels is folded down to stereo as it is read (`vidFold`), so only
// two channels are ever held; the limit of maxSamples then counts the folded samples.
std::string vidAudioSys(const std::string& path, pcm& out, bool fold = false);

// The stereo fold-down of one frame of n channels: left = c0 + 0.7 c2 + 0.7 c4 and right = c1 +
// 0.7 c2 + 0.7 c5 in 32-bit floats (c4 only with more than 4 channels, c5 with more than 5); the
// low-frequency channel 3 and channels from 6 on are left out. n is at least 3.
inline void vidFold(const float* c, int n, float& l, float& r) {
  float c2 = c[2];
  l = __builtin_fmaf(c2, 0.7f, c[0]);
  r = __builtin_fmaf(c2, 0.7f, c[1]);
  if (n > 4) l = __builtin_fmaf(0.7f, c[4], l);
  if (n > 5) r = __builtin_fmaf(0.7f, c[5], r);
}

}  // namespace media
