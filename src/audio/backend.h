// What the output choice and the input code share with the back-ends inside this subsystem.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio.h"

namespace audio {

// ---- system.cpp ----
// The single entry through which every output opens (Main thread).
std::pair<outStreamP, std::string> outOpen(const std::string& dev, const std::string& drv, int frames);
// The render endpoints: the sound server's sinks, then alsa hardware devices it does not list.
std::vector<outDev> outDevices();
// The real-time context's sample rate (48000 when there is none yet). Any thread.
double ctxRate();
// Asks for real-time scheduling of the calling thread; a refusal is ignored. Any thread.
void rtPrio();
// Monotonic time in ns, for measuring durations. Any thread, audio-thread safe.
int64_t monoNs();

// ---- player.cpp: the engine's player (sdl audio) ----
outStreamP otoOpen(int frames);
// The byte reader of the player: fills p with whole frames, returns the bytes written.
// Player thread (audio thread).
size_t otoRead(uint8_t* p, size_t len);

// ---- pulse.cpp: the sound server ----
// Sinks (flow 0) or sources (flow 1, monitors left out) with names, hardware and channels.
struct paDev {
  std::string name, desc, hw;
  int ch = 0;
};
// false when no server answered.
bool paList(int flow, std::vector<paDev>& out, std::string* defName = nullptr);
std::pair<outStreamP, std::string> paOpenOut(const std::string& sink, int frames, double rate);
std::pair<inStreamP, std::string> paOpenIn(const std::string& source, int frames, double rate);
// Channels of the default source; 0 when unknown.
int inDefCh();
std::vector<inDev> inDevices();
std::pair<inStreamP, std::string> inOpen(const std::string& dev, int frames);

// ---- alsa.cpp: low latency and exclusive output ----
// The alsa playback hardware devices: id "hw:CARD=<card>,DEV=<n>", a readable name.
std::vector<outDev> alsaDevices();
// The alsa card id of a card index; "" when there is none.
std::string alsaCardId(int index);
std::pair<outStreamP, std::string> alsaOpen(const std::string& pcm, bool exclusive, int frames,
                                            double rate);

// A sample layout of a device buffer.
struct sampleFmt {
  int bits = 32;       // container bits per sample: 16, 24 or 32
  int valid = 32;      // significant bits
  bool flt = true;     // 32-bit float samples
  bool low = false;    // integer samples sit in the low bits of the container (alsa S24_LE)
};
// Writes n frames of rendered stereo floats into a device buffer of `channels` interleaved
// channels (extra channels silent). Audio thread.
void putSamples(uint8_t* dst, const float* src, int n, int channels, const sampleFmt& f);

// ---- jack.cpp: the jack client ----
std::pair<outStreamP, std::string> asioOpen(const std::string& server, int frames);
int asioPick(int minimum, int maximum, int preferred, int granularity, int wanted);
// Sample conversion of outside drivers' buffers, by driver sample type. Audio thread.
void asioRead(int type, const void* src, float* dst, int col, int stride, int frames);
void asioWrite(int type, void* dst, const float* src, int ch, int frames);
// The input names of the live jack client; empty when none. Any thread.
std::vector<std::string> asioInNames();
// Bytes per sample of a driver sample type; 0 when the type is not handled.
int asioTypeBytes(int type);

// ---- input.cpp ----
// Closes the capture stream (the jack client takes the inputs over). Main thread.
void inCloseCur();

// ---- output.cpp ----
// Asks the open settings dialog to rebuild (when one is open). Main thread.
void rebuildDialog();

}  // namespace audio
