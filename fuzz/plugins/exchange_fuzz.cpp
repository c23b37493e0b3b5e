// The host exchange on arbitrary bytes: frames read through the socket reader (in small and
// large pieces), every payload read of the vocabulary, and parameter lists.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "plugins/exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  // Frames from memory: a frame read is one the length allows, never past the bytes.
  size_t at = 0;
  while (at < in.size()) {
    uint8_t kind = 0;
    int32_t id = 0;
    std::string payload;
    size_t used = 0;
    if (!plugins::phParse(in.data() + at, in.size() - at, kind, id, payload, used).empty()) break;
    if (used < 9 || used > in.size() - at) __builtin_trap();
    at += used;
  }
  // The same bytes through a socket, as the peer would send them.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
    std::thread w([&] {
      [[maybe_unused]] ssize_t n = ::write(sv[0], in.data(), in.size());
      ::close(sv[0]);
    });
    plugins::phReader r(sv[1]);
    uint8_t kind = 0;
    int32_t id = 0;
    std::string payload;
    while (r.recv(kind, id, payload).empty())
      if (payload.size() > in.size()) __builtin_trap();
    w.join();
    ::close(sv[1]);
  }
  // Every read over the whole input, in an order the first byte picks.
  plugins::phR r(in);
  unsigned pick = size ? data[0] : 0;
  for (int k = 0; k < 64 && !r.bad; k++) {
    switch ((pick + unsigned(k)) % 7) {
      case 0: r.u8(); break;
      case 1: r.u32(); break;
      case 2: r.i64(); break;
      case 3: r.f64(); break;
      case 4: if (r.text().size() > in.size()) __builtin_trap(); break;
      case 5: if (r.evs().size() * sizeof(plugins::plugEv) > in.size()) __builtin_trap(); break;
      default: {
        auto l = plugins::phGetPIs(r);
        if (l.size() > plugins::phMaxList) __builtin_trap();
        break;
      }
    }
  }
  plugins::phR whole(in);
  auto l = plugins::phGetPIs(whole);
  if (!whole.bad) {
    plugins::phBuf b;
    plugins::phPutPIs(b, l);
    plugins::phR back(b.b);
    if (plugins::phGetPIs(back).size() != l.size() || back.bad) __builtin_trap();
  }
  return 0;
}
