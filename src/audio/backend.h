// What the output choice and the input code share with the back-ends inside this subsystem.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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
// After the output's thread has ended for good (exit): the context takes its edits at once again.
void outUnpull();

// ---- prio.cpp: scheduling of the threads that render ----
// Installs the render workers' start hook (once; before anything renders). Main thread.
void rtInstall();
// An output opened: the render workers, and the back-end's thread at its next callback, take
// real-time scheduling (at `backendPrio` when the back-end's thread has that priority), else the
// best nice value allowed. Main thread.
void rtRaise(int backendPrio);
// What to ask for: a SCHED_FIFO priority (0: none allowed) and, should that be refused, a nice
// value (base when none lower is allowed), given the back-end thread's priority, whether the
// process is privileged, RLIMIT_RTPRIO and RLIMIT_NICE (-1 for no limit) and the nice value now.
struct rtWant {
  int fifo = 0, nice = 0;
  bool operator==(const rtWant&) const = default;
};
rtWant rtWanted(int backendPrio, bool priv, long long rtLimit, long long niceLimit, int base);
// The output stopped: the workers get their normal scheduling back. Main thread.
void rtDrop();
// Whether rtRaise locked the process's memory (where no lock limit applies), until rtDrop. Tests.
bool rtMemoryLocked();
// The calling back-end thread takes the scheduling of the open output, when that changed since
// its last call: one atomic load otherwise. Output threads, before each render (audio thread).
void rtFollow();
// The calling thread (a capture thread) takes the scheduling of the open output now. Any thread.
void rtSelf();
// Which scheduling holds: "real-time priority N", "nice N", "normal priority"; "" when no output
// has raised it. Main thread.
std::string rtLine();
// The thread ids of the render workers that started, and of the thread that last followed (0 when
// none has). Tests.
std::vector<int> rtWorkerTids();
int rtRenderTid();

// ---- player.cpp: the sdl player ----
// Opens sdl's default device (closing a player still open first); the stream's close closes it.
outStreamP sdlOpen(int frames);
// Closes the player and ends sdl's audio: the next open starts its driver afresh, connected to the
// sound server as it is then. Main thread.
void sdlReset();
// Closes the player for good (its thread is joined when this returns); later opens fail. For the
// program's end: the player's thread would otherwise go on rendering while the exit takes apart
// what it renders from.
void sdlQuit();
// The byte reader of the player: fills p with whole frames, returns the bytes written.
// Player thread (audio thread).
size_t sdlRead(uint8_t* p, size_t len);
// Gives the reader a float array of this size; done at opening, before the device runs (tests
// call it to make a small one). Main thread, while no player device runs.
void sdlSizeBuffer(size_t floats);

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
// The sample formats of outside drivers' buffers, by their type numbers.
enum sampleType : int {
  Int16LSB = 16,
  Int24LSB = 17,
  Int32LSB = 18,
  Float32LSB = 19,
  Float64LSB = 20,
  Int32LSB16 = 24,  // 16 significant bits in a 32-bit word, and so on
  Int32LSB18 = 25,
  Int32LSB20 = 26,
  Int32LSB24 = 27,
};
std::pair<outStreamP, std::string> asioOpen(const std::string& server, int frames);
int asioPick(int minimum, int maximum, int preferred, int granularity, int wanted);
// Sample conversion of outside drivers' buffers, by driver sample type. Audio thread.
void asioRead(int type, const void* src, float* dst, int col, int stride, int frames);
void asioWrite(int type, void* dst, const float* src, int ch, int frames);
// The input names of the live jack client; empty when none. Any thread.
std::vector<std::string> asioInNames();
// Bytes per sample of a driver sample type; 0 when the type is not handled.
int asioTypeBytes(int type);
// Forgets the cached list of jack servers, so the next asioDrivers looks again. Main thread.
void jackForgetServers();

// ---- input.cpp ----
// Closes the capture stream (the jack client takes the inputs over). Main thread.
void inCloseCur();

// ---- output.cpp ----
// Asks the open settings dialog to rebuild (when one is open). Main thread.
void rebuildDialog();
// The longest render callback (lock wait, render and fade) since it was last set to 0, in ns.
// Written by the output thread, read and reset anywhere (benchmarks).
extern std::atomic<int64_t> outSlowest;
// A benchmark's look into every render callback that renders: called on the output thread as the
// callback begins (end false, took 0) and as it ends (end true, took its length in ns). None in
// the program; set it before the output opens.
using outProbeFn = void (*)(bool end, int64_t took);
extern std::atomic<outProbeFn> outProbe;

}  // namespace audio
