// Low-latency and exclusive output through alsa, and the list of alsa hardware devices.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "audio/backend.h"

namespace audio {

// Lists alsa playback devices, converts float samples to a device's format and runs an output
// stream on a render thread of its own. alsaOpen starts that thread and blocks on a promise while
// the thread configures, prefills and starts the device, so the pcm handle stays with one thread.
// After that the thread sleeps in poll, on the device and on an eventfd, and fill pulls audio from
// outRender. Closing sets stop, writes the eventfd and joins; a failed device sets dead, which the
// stream's owner can ask for.
std::string alsaCardId(int index) {
  snd_ctl_t* ctl = nullptr;
  std::string hw = "hw:" + std::to_string(index);
  if (snd_ctl_open(&ctl, hw.c_str(), SND_CTL_NONBLOCK) < 0) return "";
  snd_ctl_card_info_t* ci;
  snd_ctl_card_info_alloca(&ci);
  std::string id;
  if (snd_ctl_card_info(ctl, ci) >= 0 && snd_ctl_card_info_get_id(ci))
    id = snd_ctl_card_info_get_id(ci);
  snd_ctl_close(ctl);
  return id;
}

std::vector<outDev> alsaDevices() {
  std::vector<outDev> l;
  // alsa's iterators start from -1 and set the index back to -1 after the last entry, here for
  // cards and below for devices.
  int card = -1;
  while (snd_card_next(&card) >= 0 && card >= 0) {
    snd_ctl_t* ctl = nullptr;
    std::string hw = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, hw.c_str(), SND_CTL_NONBLOCK) < 0) continue;
    snd_ctl_card_info_t* ci;
    snd_ctl_card_info_alloca(&ci);
    if (snd_ctl_card_info(ctl, ci) < 0) {
      snd_ctl_close(ctl);
      continue;
    }
    std::string cid = snd_ctl_card_info_get_id(ci) ? snd_ctl_card_info_get_id(ci) : "";
    std::string cname = snd_ctl_card_info_get_name(ci) ? snd_ctl_card_info_get_name(ci) : cid;
    int dev = -1;
    while (snd_ctl_pcm_next_device(ctl, &dev) >= 0 && dev >= 0) {
      snd_pcm_info_t* pi;
      snd_pcm_info_alloca(&pi);
      snd_pcm_info_set_device(pi, unsigned(dev));
      snd_pcm_info_set_subdevice(pi, 0);
      snd_pcm_info_set_stream(pi, SND_PCM_STREAM_PLAYBACK);
      if (snd_ctl_pcm_info(ctl, pi) < 0) continue;
      // Names the card by its id, not its index, because card indexes can change between boots or
      // replugging.
      std::string id = "hw:CARD=" + cid + ",DEV=" + std::to_string(dev);
      std::string pname = snd_pcm_info_get_name(pi) ? snd_pcm_info_get_name(pi) : "";
      l.push_back({id, pname.empty() ? cname : cname + ", " + pname, "", id});
    }
    snd_ctl_close(ctl);
  }
  return l;
}

// src is interleaved stereo whatever the device has: channels past the second get silence, and a
// mono device gets the left samples alone. n counts frames.
void putSamples(uint8_t* dst, const float* src, int n, int channels, const sampleFmt& f) {
  if (n <= 0) return;
  if (f.flt && channels == 2) {
    std::memcpy(dst, src, size_t(n) * 2 * sizeof(float));
    return;
  }
  const int bytes = f.bits / 8;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < channels; j++) {
      const float s = j < 2 ? src[2 * i + j] : 0.0f;
      uint8_t* d = dst + size_t(j + i * channels) * size_t(bytes);
      if (f.flt) {
        std::memcpy(d, &s, 4);
        continue;
      }
      // Clamping keeps the scaled value inside int32_t: 1.0 gives 2147483647 and -1.0 gives
      // -2147483647. The float paths pass samples through unclamped.
      const double c = std::clamp(double(s), -1.0, 1.0);
      int32_t v = int32_t(std::lround(c * 2147483647.0));
      // The significant bits stay at the top of the container (the low bits zero), or, for the
      // low-justified layout, at the bottom with the sign carried above them.
      v >>= 32 - f.valid;
      uint32_t u = uint32_t(v);
      if (!f.low) u <<= f.bits - f.valid;
      // Lowest byte first. For 24 bits in 32, low-justified, -1.0 becomes 0x80000001, shifts to
      // 0xFF800000 and is stored as 00 00 80 FF; for 16 bits, 0.5 becomes 0x4000, stored as 00 40.
      for (int b = 0; b < bytes; b++) d[b] = uint8_t(u >> (8 * b));
    }
}

namespace {

// Ties an alsa format to the layout putSamples writes for it; the two must agree or the device
// plays noise.
struct candidate {
  snd_pcm_format_t fmt;
  sampleFmt f;
};

// The exclusive formats in the order they are tried: float, 32-bit, 24 bits in 32, packed 24,
// 16-bit.
const candidate candidates[] = {
    {SND_PCM_FORMAT_FLOAT_LE, {32, 32, true, false}},
    {SND_PCM_FORMAT_S32_LE, {32, 32, false, false}},
    {SND_PCM_FORMAT_S24_LE, {32, 24, false, true}},
    {SND_PCM_FORMAT_S24_3LE, {24, 24, false, false}},
    {SND_PCM_FORMAT_S16_LE, {16, 16, false, false}},
};

struct alsaOut {
  snd_pcm_t* pcm = nullptr;
  bool excl = false;
  int channels = 2;
  sampleFmt f;
  snd_pcm_uframes_t size = 0;    // the device buffer in frames
  snd_pcm_uframes_t period = 0;  // frames per wake-up
  snd_pcm_uframes_t target = 0;  // frames kept queued in low-latency mode
  std::vector<float> work;
  std::vector<uint8_t> bytes;
  outInfo info;

  // Writes what the device wants now; false when the device failed.
  bool fill() {
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) return recover(int(avail));
    snd_pcm_uframes_t n;
    if (!excl) {
      // Treats more free space than the buffer holds as an empty queue, since the unsigned
      // subtraction would wrap. With size 1024, target 512 and 768 frames free, 256 are queued and
      // 256 more are written.
      snd_pcm_uframes_t queued = size > snd_pcm_uframes_t(avail) ? size - snd_pcm_uframes_t(avail) : 0;
      if (queued >= target) return true;
      n = std::min(target - queued, snd_pcm_uframes_t(avail));
    } else {
      // Exclusive mode writes whole periods only, so it waits until one fits.
      if (snd_pcm_uframes_t(avail) < period) return true;
      n = period;
    }
    if (n == 0) return true;
    rtFollow();
    outRender(work.data(), 2 * n);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(work.data());
    // A stereo float device takes the rendered buffer as it is; other layouts go through the
    // conversion buffer.
    if (!(f.flt && channels == 2)) {
      putSamples(bytes.data(), work.data(), int(n), channels, f);
      data = bytes.data();
    }
    snd_pcm_sframes_t w = snd_pcm_writei(pcm, data, n);
    if (w == -EAGAIN) return true;
    if (w < 0) return recover(int(w));
    return true;
  }

  // An underrun or a suspend restarts the stream; anything else (an unplugged device) is fatal.
  bool recover(int err) {
    if (err != -EPIPE && err != -ESTRPIPE) return false;
    if (snd_pcm_recover(pcm, err, 1) < 0) return false;
    // Two fills, as at the first start: in exclusive mode each adds one period, which fills the
    // usual two-period buffer before playback resumes.
    for (int i = 0; i < 2; i++)
      if (!fill()) return false;
    // The start threshold set in alsaSetup keeps writes from starting the stream, so it is started
    // here unless it already runs.
    return snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING || snd_pcm_start(pcm) >= 0;
  }

  ~alsaOut() {
    if (pcm) {
      // Drop discards what is queued, so closing does not wait for it to play out.
      snd_pcm_drop(pcm);
      snd_pcm_close(pcm);
    }
  }
};

std::string openErr(int err, bool excl) {
  if (err == -ENOENT || err == -ENODEV || err == -ENXIO) return "device not found";
  if (excl && err == -EBUSY) return "exclusive mode not available";
  return "device did not open";
}

// Opens and configures the device; "" on success. Render thread.
std::string alsaSetup(alsaOut& o, const std::string& name, bool excl, int frames, double rate) {
  o.excl = excl;
  int mode = SND_PCM_NONBLOCK;
  // These flags stop alsa from converting rate, channels or format behind the stream, so the
  // format tests below reflect what the device itself takes.
  if (excl) mode |= SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
  int err = snd_pcm_open(&o.pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, mode);
  if (err < 0) {
    // Keeps the destructor from closing a handle that was not opened.
    o.pcm = nullptr;
    return openErr(err, excl);
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  const char* na = excl ? "exclusive mode not available" : "low latency mode not available";
  if (snd_pcm_hw_params_any(o.pcm, hw) < 0) return "device did not open";
  if (snd_pcm_hw_params_set_access(o.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return na;
  snd_pcm_hw_params_set_rate_resample(o.pcm, hw, 0);
  const unsigned r = unsigned(std::lround(rate));
  if (!excl) {
    if (snd_pcm_hw_params_test_format(o.pcm, hw, SND_PCM_FORMAT_FLOAT_LE) < 0) return na;
    snd_pcm_hw_params_set_format(o.pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
    o.f = {32, 32, true, false};
    if (snd_pcm_hw_params_test_rate(o.pcm, hw, r, 0) < 0) {
      snd_pcm_hw_params_t* probe;
      snd_pcm_hw_params_alloca(&probe);
      // Looks for the nearest rate on a copy, leaving hw as it was. A device fixed at 44100 asked
      // for 48000 yields "device runs at 44100 hz".
      snd_pcm_hw_params_copy(probe, hw);
      unsigned near = r;
      snd_pcm_hw_params_set_rate_near(o.pcm, probe, &near, nullptr);
      char b[64];
      std::snprintf(b, sizeof b, "device runs at %u hz", near);
      return b;
    }
    snd_pcm_hw_params_set_rate(o.pcm, hw, r, 0);
    unsigned ch = 2;
    if (snd_pcm_hw_params_set_channels(o.pcm, hw, 2) < 0) {
      // Without stereo the smallest channel count is used; on an 8-channel device putSamples then
      // silences six of them.
      if (snd_pcm_hw_params_get_channels_min(hw, &ch) < 0 || ch < 1) return na;
      if (snd_pcm_hw_params_set_channels(o.pcm, hw, ch) < 0) return na;
    }
    o.channels = int(ch);
  } else {
    bool found = false;
    // The first format the device accepts wins, so the order of the table is the order of
    // preference.
    for (auto& c : candidates)
      if (snd_pcm_hw_params_test_format(o.pcm, hw, c.fmt) >= 0) {
        snd_pcm_hw_params_set_format(o.pcm, hw, c.fmt);
        o.f = c.f;
        found = true;
        break;
      }
    if (!found) return na;
    if (snd_pcm_hw_params_set_channels(o.pcm, hw, 2) < 0) return na;
    if (snd_pcm_hw_params_set_rate(o.pcm, hw, r, 0) < 0) return na;
    o.channels = 2;
  }
  snd_pcm_uframes_t p = snd_pcm_uframes_t(std::max(frames, 16));
  if (snd_pcm_hw_params_set_period_size_near(o.pcm, hw, &p, nullptr) < 0) return na;
  // If the device grants a period of 256, exclusive mode asks for a buffer of 512 and low-latency
  // mode for 1024, of which fill keeps only 512 queued.
  snd_pcm_uframes_t bs = excl ? 2 * p : 4 * p;
  if (snd_pcm_hw_params_set_buffer_size_near(o.pcm, hw, &bs) < 0) return na;
  if (snd_pcm_hw_params(o.pcm, hw) < 0) return na;
  // The "near" calls may settle on other sizes than requested, so everything below uses the values
  // read back.
  snd_pcm_hw_params_get_period_size(hw, &o.period, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &o.size);
  if (o.size == 0 || o.period == 0) return "device did not open";
  o.target = excl ? o.period : std::min(o.size, 2 * o.period);
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  if (snd_pcm_sw_params_current(o.pcm, sw) < 0) return "device did not open";
  snd_pcm_sw_params_get_boundary(sw, &boundary);
  snd_pcm_sw_params_set_avail_min(o.pcm, sw, o.period);
  // A threshold at the boundary is never reached by queued frames, so playback begins only with an
  // explicit snd_pcm_start, after the prefill.
  snd_pcm_sw_params_set_start_threshold(o.pcm, sw, boundary);
  if (snd_pcm_sw_params(o.pcm, sw) < 0) return "device did not open";
  // Sized for the whole device buffer, the most one fill can write, so rendering needs no
  // allocation here.
  o.work.assign(2 * o.size, 0.0f);
  o.bytes.assign(o.size * size_t(o.channels) * size_t(o.f.bits / 8), 0);
  o.info.driver = excl ? "alsa exclusive" : "alsa";
  o.info.frames = int(excl ? o.period : o.target);
  o.info.delay = double(o.info.frames) / rate;
  return "";
}

// What the render thread shares with the main thread.
struct alsaShared {
  // stop and dead: lone flags read across threads; the eventfd write wakes the thread, so relaxed
  // suffices for both.
  std::atomic<bool> stop{false}, dead{false};
  int wake = -1;
  std::thread th;
  ~alsaShared() {
    // Only the render thread itself can drop the last reference while it runs (a stream thrown
    // away without close); it is on its way out then.
    if (th.joinable()) th.detach();
    if (wake >= 0) close(wake);
  }
};

// Holds its own reference to the shared record, so the flags and the eventfd outlive a stream that
// is dropped early. The promise has to be set on both the error and the success path, because
// alsaOpen waits for it.
void renderThread(std::shared_ptr<alsaShared> sh, std::string name, bool excl, int frames,
                  double rate, std::promise<std::pair<std::string, outInfo>> report) {
  alsaOut o;
  std::string err = alsaSetup(o, name, excl, frames, rate);
  if (err.empty()) {
    bool ok = true;
    for (int i = 0; i < 2 && ok; i++) ok = o.fill();
    if (!ok || snd_pcm_start(o.pcm) < 0) err = "device did not start";
  }
  if (!err.empty()) {
    report.set_value({err, {}});
    // Returning destroys o and closes the device; alsaOpen joins before passing the error on, so
    // the device is released by then.
    return;
  }
  report.set_value({"", o.info});
  int n = snd_pcm_poll_descriptors_count(o.pcm);
  // One slot more than alsa needs, for the eventfd that close writes to.
  std::vector<pollfd> fds(size_t(std::max(n, 0)) + 1);
  for (;;) {
    if (sh->stop.load(std::memory_order_relaxed)) break;
    int k = snd_pcm_poll_descriptors(o.pcm, fds.data(), unsigned(n));
    fds[size_t(k)] = {sh->wake, POLLIN, 0};
    int r = poll(fds.data(), nfds_t(k + 1), 2000);
    // Checked again after the wait so that a wake-up from close renders nothing more.
    if (sh->stop.load(std::memory_order_relaxed)) break;
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      // A device that asks for nothing for 2 s is gone.
      sh->dead.store(true, std::memory_order_relaxed);
      break;
    }
    unsigned short rev = 0;
    // alsa translates the raw poll results, since a descriptor's own events need not match the
    // stream's direction.
    snd_pcm_poll_descriptors_revents(o.pcm, fds.data(), unsigned(k), &rev);
    // An error event is handled as an underrun first; only if the restart fails is the device
    // given up.
    if (rev & POLLERR) {
      if (!o.recover(-EPIPE)) {
        sh->dead.store(true, std::memory_order_relaxed);
        break;
      }
    }
    if ((rev & POLLOUT) && !o.fill()) {
      sh->dead.store(true, std::memory_order_relaxed);
      break;
    }
  }
}

}  // namespace

std::pair<outStreamP, std::string> alsaOpen(const std::string& pcm, bool exclusive, int frames,
                                            double rate) {
  auto sh = std::make_shared<alsaShared>();
  sh->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (sh->wake < 0) return {nullptr, "device did not open"};
  std::promise<std::pair<std::string, outInfo>> pr;
  auto fut = pr.get_future();
  sh->th = std::thread(renderThread, sh, pcm, exclusive, frames, rate, std::move(pr));
  auto [err, info] = fut.get();
  if (!err.empty()) {
    // The failed thread is ending, and joining it here keeps the record's destructor from having
    // to detach it.
    sh->th.join();
    return {nullptr, err};
  }
  auto s = std::make_shared<outStream>();
  s->info = info;
  s->dead = [sh] { return sh->dead.load(std::memory_order_relaxed); };
  s->close = [sh] {
    // The flag is set before the write, so that the woken thread finds it and leaves its loop.
    sh->stop.store(true, std::memory_order_relaxed);
    uint64_t one = 1;
    (void)!write(sh->wake, &one, sizeof one);
    // The joinable test makes a second close harmless.
    if (sh->th.joinable()) sh->th.join();
  };
  return {s, ""};
}

}  // namespace audio
