// The plug-in processor node: pending events into sample-placed blocks, the back-end's process
// call, and the helpers the back-ends share.
#include "plugins/proc.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plugins/host.h"

namespace plugins {

// A parameter event dropped on a full queue still counts in paramsDone; otherwise the count would
// stay behind what the host sent and later state reads would keep looking stale.
void plugProc::queue(const plugEv& e) {
  if (np >= pendCap) {
    if (e.kind == 3) paramsDone.fetch_add(1, std::memory_order_release);
    return;
  }
  pend[np++] = e;
  if (e.kind == 3) pendParams.store(true, std::memory_order_relaxed);
}

// Splits the queue in one pass: events due in this block go to blk, the rest are compacted to the
// front of pend in their old order. At 48000 Hz with time 1.0, an event at 1.001 lands on offset
// 48.
void plugProc::collect(int n, double time) {
  nb = 0;
  double end = time + double(n) / sr;
  int keep = 0;
  bool params = false;
  for (int i = 0; i < np; i++) {
    plugEv e = pend[i];
    // A time meant for a frame (frames / sr) may come back a hair under it from the subtraction:
    // it still lands on that frame, and one meant for the next block's first frame waits for that
    // block (else it would sound a frame early, or not, as the clock's seconds round).
    const double f = e.at > time ? (e.at - time) * sr + 1e-6 : 0;
    // An event that finds blk full stays in pend; its time has passed by the next block, which
    // takes it at offset 0.
    if (e.at < end && f < double(n) && nb < blockCap) {
      int off = f >= double(n - 1) ? n - 1 : int(f);
      if (off < 0) off = 0;
      e.off = off;
      // After every event of a smaller or equal offset: equal offsets keep their arrival order.
      int at = nb;
      while (at > 0 && blk[at - 1].off > off) at--;
      // Opens a gap by shifting later events up: with offsets 0, 5, 5, 9 waiting, a new 5 goes in
      // at index 3, before the 9.
      for (int k = nb; k > at; k--) blk[k] = blk[k - 1];
      blk[at] = e;
      nb++;
      if (e.kind == 3) blkParams++;
    } else {
      if (e.kind == 3) params = true;
      pend[keep++] = e;
    }
  }
  np = keep;
  pendParams.store(params, std::memory_order_relaxed);
}

// Pulls parameter events out whatever their time, for a flush without a running block. Notes and
// the rest keep their order in pend.
void plugProc::takeParams() {
  nb = 0;
  int keep = 0;
  for (int i = 0; i < np; i++) {
    plugEv e = pend[i];
    if (e.kind == 3 && nb < blockCap) {
      e.off = 0;
      blk[nb++] = e;
      blkParams++;
    } else {
      pend[keep++] = e;
    }
  }
  np = keep;
  pendParams.store(false, std::memory_order_relaxed);
}

// Does nothing when blkParams is 0, which is also how the proxy's process takes over the count: it
// zeroes the field first.
void plugProc::settle() {
  if (blkParams == 0) return;
  paramsDone.fetch_add(uint64_t(blkParams), std::memory_order_release);
  blkParams = 0;
}

void plugProc::outParam(int pi, double v) {
  if (outFn) {
    outFn(pi, v);
    return;
  }
  mail.Put(plugOut{pi, v});
}

void plugProc::Process(std::span<const wa::Port> inputs, std::span<const wa::Port> outputs, double time) {
  if (outputs.empty() || outputs[0].n == 0) return;
  const wa::Port& o = outputs[0];
  int n = quantum;
  if (!inputs.empty() && inputs[0].n > 0) {
    const wa::Port& i = inputs[0];
    std::memcpy(in, i[0], sizeof(float) * size_t(n));
    // A mono input feeds both sides.
    std::memcpy(in + quantum, i.n > 1 ? i[1] : i[0], sizeof(float) * size_t(n));
  } else {
    std::memset(in, 0, sizeof(in));
  }
  t = time;
  // Runs even when bypassed or not ready, so events due meanwhile are dropped instead of piling up
  // and bursting out later.
  collect(n, time);
  // Settles on scope exit, after the back-end has seen blk, and also for blocks no back-end
  // processed.
  struct settleAtEnd {
    plugProc* p;
    ~settleAtEnd() { p->settle(); }
  } atEnd{this};
  if (ready && b && !bypass) {
    inProc.store(true, std::memory_order_relaxed);
    b->process(*this, n);
    inProc.store(false, std::memory_order_relaxed);
    steady += n;
    ticks.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(o[0], out, sizeof(float) * size_t(n));
    if (o.n > 1) std::memcpy(o[1], out + quantum, sizeof(float) * size_t(n));
  } else if (fx) {
    // The dry signal passes, to the bit.
    std::memcpy(o[0], in, sizeof(float) * size_t(n));
    if (o.n > 1) std::memcpy(o[1], in + quantum, sizeof(float) * size_t(n));
  }
}

// ---- helpers ----

namespace {
int to127(double v) {
  // Written as a negated test so that NaN becomes 0 too.
  if (!(v >= 0)) v = 0;
  if (v > 1) v = 1;
  return int(v * 127 + 0.5);
}
}  // namespace

midiBytes midi3(const plugEv& e) {
  uint8_t ch = uint8_t(e.ch & 15);
  switch (e.kind) {
    case 4: {
      // Bend as 14 bits, low seven first: 0.5 gives 8192, bytes 0 and 64; 1.0 would round to 16384
      // and is capped at 16383.
      double f = e.val * 16384 + 0.5;
      int c = f >= 16383 ? 16383 : (f > 0 ? int(f) : 0);
      return {uint8_t(0xE0 + ch), uint8_t(c & 127), uint8_t((c >> 7) & 127)};
    }
    case 5:
      // The double modulo keeps a negative key in range: -1 becomes 127, 130 becomes 2.
      return {uint8_t(0xB0 + ch), uint8_t(((e.key % 128) + 128) % 128), uint8_t(to127(e.val))};
    case 6:
      return {uint8_t(0xD0 + ch), uint8_t(to127(e.val)), 0};
    // Any kind other than 4, 5 or 6 ends up here as poly pressure, so callers must filter notes
    // and parameters first.
    default:
      return {uint8_t(0xA0 + ch), uint8_t(((e.key % 128) + 128) % 128), uint8_t(to127(e.val))};
  }
}

void plugMono(std::span<float*> port, const float* src, int n) {
  if (port.empty()) return;
  if (port.size() == 1) {
    // The right channel starts at src + quantum even when n is smaller.
    for (int i = 0; i < n; i++) port[0][i] = (src[i] + src[quantum + i]) * 0.5f;
    return;
  }
  std::memcpy(port[0], src, sizeof(float) * size_t(n));
  std::memcpy(port[1], src + quantum, sizeof(float) * size_t(n));
  // Channels past the second are cleared so the plug-in doesn't read leftovers.
  for (size_t c = 2; c < port.size(); c++) std::memset(port[c], 0, sizeof(float) * size_t(n));
}

void plugStereo(std::span<const std::array<float, quantum>> port, float* out, int n) {
  if (port.empty()) {
    std::memset(out, 0, sizeof(float) * 2 * quantum);
    return;
  }
  const float* l = port[0].data();
  const float* r = port.size() > 1 ? port[1].data() : l;
  std::memcpy(out, l, sizeof(float) * size_t(n));
  std::memcpy(out + quantum, r, sizeof(float) * size_t(n));
}

std::string plugNum(double x) {
  double a = std::fabs(x);
  // Fewer decimals as the size grows: 0.25 gives "0.250", 12.5 "12.50", 440 "440.0".
  int d = a >= 1000 ? 0 : a >= 100 ? 1 : a >= 10 ? 2 : 3;
  char buf[64];
  // A huge value is cut to 63 characters, not written past buf.
  std::snprintf(buf, sizeof buf, "%.*f", d, x);
  return buf;
}

bool plugTimerDue(double& next, double ms) {
  double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (now < next) return false;
  // Counted from now, not from the old deadline, so a late call causes no burst of catch-up ticks.
  next = now + ms;
  return true;
}

std::string u16Str(const uint16_t* s, size_t n) {
  std::string r;
  // Appends one code point as one to four UTF-8 bytes: U+20AC becomes E2 82 AC.
  auto put = [&r](uint32_t c) {
    if (c < 0x80) {
      r += char(c);
    } else if (c < 0x800) {
      r += char(0xC0 | (c >> 6));
      r += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
      r += char(0xE0 | (c >> 12));
      r += char(0x80 | ((c >> 6) & 63));
      r += char(0x80 | (c & 63));
    } else {
      r += char(0xF0 | (c >> 18));
      r += char(0x80 | ((c >> 12) & 63));
      r += char(0x80 | ((c >> 6) & 63));
      r += char(0x80 | (c & 63));
    }
  };
  // Stops at n as well, so an array filled to the end needs no terminator.
  for (size_t i = 0; i < n && s[i]; i++) {
    uint32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
        // i++ then skips the low half, which would otherwise count as a lone one.
        put(0x10000 + ((u - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00));
        i++;
      } else {
        put(0xFFFD);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return r;
}

}  // namespace plugins
