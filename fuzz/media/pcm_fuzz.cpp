// Fuzzes format detection and every reader behind it, the library decoders included: any bytes
// give an error or well-formed channels within the sample cap, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::pcm p;
  std::string err = media::decodePCM(media::byteView(data, size), p);
  checkPcm(err, p);
  if (err.empty() && double(p.ch[0].size()) * double(p.ch.size()) > double(media::maxSamples)) std::abort();
  return 0;
}
