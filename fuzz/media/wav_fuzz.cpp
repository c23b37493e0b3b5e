// Fuzzes the WAV reader: any bytes give an error or well-formed channels, never a crash.
#include <cstddef>
#include <cstdint>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::pcm p;
  checkPcm(media::decodeWav(media::byteView(data, size), p), p);
  return 0;
}
