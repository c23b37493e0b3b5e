// The sdl player: sdl audio pulling 32-bit float stereo, the default output and last resort.
#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/backend.h"

namespace audio {

namespace {

// The open player device, 0 while none is. Closing the output closes it: a device only paused
// keeps its stream on the sound server's default output (silent, but open until the program ends)
// after the output it stood in for is back.
SDL_AudioDeviceID player = 0;
// Counts the players opened: sdl hands a closed device's id to the next one.
uint64_t playerGen = 0;
bool playerEnded = false;
int playerN = 0;
double playerRate = 0;

// The reader's float array, sized at opening (while the device is still paused) for the length
// sdl asks for. sdl asks for exactly that length on every call; should a device ever ask for more,
// the callback renders in pieces of this size rather than grow it on the audio thread.
std::vector<float> sdlBuf;

void playerCallback(void*, Uint8* stream, int len) {
  rtFollow();
  sdlRead(stream, size_t(std::max(len, 0)));
}

}  // namespace

size_t sdlRead(uint8_t* p, size_t len) {
  const size_t frames = len / 8;
  const size_t piece = sdlBuf.size() / 2;
  if (piece == 0) {
    std::memset(p, 0, 8 * frames);
    return 8 * frames;
  }
  for (size_t at = 0; at < frames; at += piece) {
    const size_t floats = 2 * std::min(piece, frames - at);
    uint8_t* dst = p + 8 * at;
    outRender(sdlBuf.data(), floats);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(dst, sdlBuf.data(), floats * sizeof(float));
    } else {
      for (size_t i = 0; i < floats; i++) {
        uint32_t u;
        std::memcpy(&u, &sdlBuf[i], 4);
        for (int b = 0; b < 4; b++) dst[4 * i + size_t(b)] = uint8_t(u >> (8 * b));
      }
    }
  }
  return 8 * frames;
}

void sdlSizeBuffer(size_t floats) { sdlBuf.assign(floats, 0.0f); }

// Closes the open player. sdl's audio stays set up (with the sound server, a connection that
// holds no stream): its ending leaves the server's pending replies to a device watch unfreed.
// Main thread; once it returns the callback is not running.
void playerClose() {
  if (!player) return;
  SDL_CloseAudioDevice(player);
  player = 0;
}

void sdlReset() {
  playerClose();
  if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

outStreamP sdlOpen(int frames) {
  if (playerEnded) return nullptr;
  // One player at a time: a second open stands in for the first.
  playerClose();
  const double rate = ctxRate();
  const int n = std::max(2 * frames, int(std::floor(0.04 * rate)));
  // The sound server sees one program under one name, whichever back-end plays: its
  // per-program routing and volume then carry over between them.
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "quorvane");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "output");
  const bool wasUp = SDL_WasInit(SDL_INIT_AUDIO) != 0;
  if (!wasUp && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  SDL_AudioSpec want{}, have{};
  want.freq = int(rate);
  want.format = AUDIO_F32LSB;
  want.channels = 2;
  want.samples = Uint16(std::min(n / 2, 32768));
  want.callback = playerCallback;
  // No changes allowed: sdl converts to whatever the device plays. The device opens paused, so
  // the buffer below is in place before the first callback.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  // Fault mended: sdl's driver keeps the one connection to the sound server it made when it
  // started, and a server that went away (killed, restarted) leaves it dead for good, so no
  // player opened again until the program ended. A failed open starts sdl's audio afresh (once
  // now, should the server be back already) and leaves it ended, for the next open to start it.
  if (id == 0 && wasUp) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  sdlSizeBuffer(std::max<size_t>(size_t(have.size) / 4, size_t(n)));
  player = id;
  const uint64_t gen = ++playerGen;
  // Whatever ends the process (a tool that returns from main without the shell's clean-up, a
  // display library that calls exit on a lost server), the player's thread is ended before the
  // objects it renders from are destroyed: this runs ahead of every destructor of a static made
  // before it, the buffer and the contexts among them.
  static const bool atEnd = std::atexit([] { sdlQuit(); }) == 0;
  (void)atEnd;
  playerN = n;
  playerRate = rate;
  SDL_PauseAudioDevice(player, 0);
  auto s = std::make_shared<outStream>();
  s->info.driver = "system";
  s->info.frames = playerN;
  s->info.delay = 1.5 * playerN / playerRate;
  // sdl plays on into nothing once its driver lost the device (the sound server went away); the
  // watcher then opens the output anew.
  s->dead = [gen] { return gen == playerGen && player && SDL_GetAudioDeviceStatus(player) == SDL_AUDIO_STOPPED; };
  // Closing the device joins its thread, so once it returns the callback is not running. A stream
  // closed after another player took its place leaves that one alone.
  s->close = [gen] {
    if (gen == playerGen) playerClose();
  };
  return s;
}

void sdlQuit() {
  playerEnded = true;
  playerClose();
}

}  // namespace audio
