// Audio file codecs: the decoded-audio record, the six readers, the four writers and resampling.
//
// Design note. Every codec works on whole files held in memory: readers take the file's bytes
// and fill a `pcm` record at the file's own rate, writers take channels of floats and return the
// complete file; none of them touches the disk or keeps state between calls. `decodePCM` tries
// WAV, AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3 in that order without looking at a file name;
// `decodeAudioData` then brings the record to the audio context's rate through `resample` and
// into a wa::AudioBuffer. WAV, AIFF and FLAC are our own code (wav.cpp, aiff.cpp, flacdec.cpp,
// flacenc.cpp). Vorbis and MP3 decoding go through libvorbisfile and libmpg123, whose stereo
// float output comes back through `f32Stream`; Opus decoding goes through libopusfile (16-bit
// output at 48 kHz). The Opus writer encodes with libopus and writes the Ogg container itself
// (opus.cpp); the resampler is libsoxr.
//
// Errors are short lower-case texts, "" meaning success; a failed call leaves `out` untouched.
// A file too large for the memory at hand gives "out of memory", so no exception leaves these
// functions.
// Every function here may run on any thread at the same time (each works only on its arguments);
// none is meant for the audio thread, since all of them allocate.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "wa/buffer.h"

namespace wa {
class Context;
}

namespace media {

using bytes = std::vector<uint8_t>;
using byteView = std::span<const uint8_t>;

// The decoded audio of one file: its rate and one sample list per channel, all of one length,
// full scale -1..1 (float files pass through unclipped).
struct pcm {
  double sr = 0;
  std::vector<std::vector<float>> ch;
};

// ---- readers ----

// Tries every format in turn. A file that opens with the mark of RIFF, FORM or fLaC gets the
// error of that format's reader; Sun .snd and CAF files are refused by name; anything else that
// no reader takes is "unknown audio format".
std::string decodePCM(byteView file, pcm& out);
std::string decodeWav(byteView file, pcm& out);
std::string decodeAiff(byteView file, pcm& out);
std::string decodeFlac(byteView file, pcm& out);
std::string decodeVorbis(byteView file, pcm& out);
// Takes only a stream whose first frame header stands at byte 0 or right after its ID3v2 tags;
// a WAV of format 0x55 hands its data chunk here.
std::string decodeMp3(byteView file, pcm& out);
std::string decodeOpus(byteView file, pcm& out);

// The largest result of one decode, in samples (frames times channels), whether a reader's or
// one brought to a new rate by decodeAudioData: 2^29 samples, 2 GiB of floats, 93 minutes of
// stereo at 48 kHz. A reader stops at it and fails with "audio too long", so a file whose
// packets expand without bound (a FLAC of constant subframes, a forged MP3) cannot take the
// machine's memory.
constexpr int64_t maxSamples = int64_t(1) << 29;
// The most channels decodeAudioData takes, as many as an audio buffer is required to hold.
constexpr int maxChannels = 32;

// A source of interleaved stereo float frames: writes up to `max` frames to dst and returns how
// many, 0 at the end, or -1 after setting err. `rate` comes in as the rate of the frames before;
// the source sets it where the frames it gives run at another (a chained stream's next link).
using stereoPull = std::function<long(float* dst, long max, long& rate, std::string& err)>;
// Drains the source into one channel, or two when left and right ever differ, at `rate`, the
// rate the stream opened with: frames the source gives at another rate are resampled to it. A
// failure before the first frame is returned; a later one ends the stream and keeps what came.
// Past maxSamples it fails with "audio too long".
std::string f32Stream(const stereoPull& pull, long rate, pcm& out);

// The 80-bit extended float of AIFF headers; reads 10 bytes from p.
double ext80(const uint8_t* p);

// Decodes and resamples every channel to `sampleRate`. Besides the decoders' errors: "empty
// audio", "bad sample rate" (a file rate below 1 Hz or not finite, or a bad target rate), "too
// many channels" (more than maxChannels) and "audio too long" (more than maxSamples at the
// target rate, or more frames than a buffer holds). A refusal is settled from the decoded
// length before any resampling.
std::string decodeAudioData(double sampleRate, byteView file, wa::BufferP& out);
std::string decodeAudioData(const wa::Context& ctx, byteView file, wa::BufferP& out);

// ---- resampling ----

// One channel from rate `from` to rate `to`. Equal rates or an empty list give the list itself;
// the rates are used as whole numbers. A rate below 1 or not finite, or a result longer than
// INT32_MAX samples, gives an empty list.
std::vector<float> resample(std::vector<float> in, double from, double to);
// The length `resample` gives for n samples (0 where it would give an empty list).
int64_t resampledLength(int64_t n, double from, double to);

// ---- writers ----
// Every writer takes at least one channel; the frame count is the length of channel 0, and a
// shorter channel is read as if padded with silence. Each returns "" with the complete file in
// `out`, or an error with `out` untouched: "no channels", "cannot write 8-bit flac" (a bit depth
// the writer has no form for), "too many channels for wav" or "audio too long for wav" (more
// than the header's fields hold), "out of memory".

// A float sample as a `bits`-bit integer: clamped to -1..1, scaled by 2^(bits-1) - 1, rounded
// half up. NaN gives 0.
int32_t encToInt(int bits, float s);
// 16- or 24-bit integer WAV.
std::string encodeWav(const std::vector<std::vector<float>>& ch, int bits, double rate, bytes& out);
// 32-bit float WAV, samples stored as they are; the program's own file form for audio it keeps.
std::string encodeWavF32(const std::vector<std::vector<float>>& ch, double rate, bytes& out);
// 16- or 24-bit AIFF.
std::string encodeAiff(const std::vector<std::vector<float>>& ch, int bits, double rate, bytes& out);
// 16- or 24-bit FLAC of 1 to 8 channels at a rate below 2^20 Hz, fixed predictors only, blocks
// of 4096.
std::string encodeFlac(const std::vector<std::vector<float>>& ch, int bits, double rate, bytes& out);
// Ogg Opus at 48 kHz and 128 kb/s of one or two channels; "opus encoder error" where libopus
// fails.
std::string encodeOpus(const std::vector<std::vector<float>>& ch, double rate, bytes& out);

}  // namespace media
