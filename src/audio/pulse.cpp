// The sound server (pulse, or pipewire speaking its protocol): endpoint lists, shared-mode output
// and capture streams.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/backend.h"

namespace audio {

namespace {

constexpr int connectMs = 2000;
// A stream the server asks nothing of for this long counts as dead.
constexpr int64_t silentNs = 2000000000;
// A capture stream gets longer, and three of its longest waits between deliveries: a source may
// deliver in long blocks (pulse's sine source posts two seconds at a time). Held to two
// seconds, such a stream was taken for dead between two blocks and opened anew in the middle of
// a take, whose audio lost what the old stream still held, a hole of silence.
constexpr int64_t captureSilentNs = 5000000000;

const char* clientName = "quorvane";

// The alsa hardware device behind a server device, from its properties; "" when none.
std::string hwOf(pa_proplist* p) {
  if (!p) return "";
  const char* card = pa_proplist_gets(p, "alsa.card");
  const char* dev = pa_proplist_gets(p, "alsa.device");
  if (!card) card = pa_proplist_gets(p, "api.alsa.pcm.card");
  if (!dev) dev = pa_proplist_gets(p, "api.alsa.pcm.device");
  if (!card || !*card) return "";
  char* end = nullptr;
  long idx = std::strtol(card, &end, 10);
  if (end == card || idx < 0) return "";
  std::string id = alsaCardId(int(idx));
  std::string d = dev && *dev ? dev : "0";
  return id.empty() ? "hw:" + std::to_string(idx) + "," + d : "hw:CARD=" + id + ",DEV=" + d;
}

// A query session on the calling thread: a plain main loop iterated until a deadline.
struct paSync {
  pa_mainloop* ml = nullptr;
  pa_context* c = nullptr;

  template <class F>
  bool waitFor(F done, int ms) {
    const int64_t end = wallNs() + int64_t(ms) * 1000000;
    while (!done()) {
      int64_t left = end - wallNs();
      if (left <= 0) return false;
      if (pa_mainloop_prepare(ml, int(std::min<int64_t>(left / 1000, 50000))) < 0) return false;
      if (pa_mainloop_poll(ml) < 0) return false;
      if (pa_mainloop_dispatch(ml) < 0) return false;
    }
    return true;
  }
  bool open() {
    ml = pa_mainloop_new();
    if (!ml) return false;
    c = pa_context_new(pa_mainloop_get_api(ml), clientName);
    if (!c) return false;
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    bool bad = false;
    bool ok = waitFor(
        [&] {
          pa_context_state_t s = pa_context_get_state(c);
          if (!PA_CONTEXT_IS_GOOD(s)) bad = true;
          return bad || s == PA_CONTEXT_READY;
        },
        connectMs);
    return ok && !bad;
  }
  bool run(pa_operation* op) {
    if (!op) return false;
    bool ok = waitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, connectMs);
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
  }
  ~paSync() {
    if (c) {
      pa_context_disconnect(c);
      pa_context_unref(c);
    }
    if (ml) pa_mainloop_free(ml);
  }
};

struct listCtx {
  std::vector<paDev>* out;
};

void sinkCb(pa_context*, const pa_sink_info* i, int eol, void* u) {
  if (eol || !i) return;
  auto* l = static_cast<listCtx*>(u);
  l->out->push_back({i->name ? i->name : "", i->description ? i->description : "",
                     hwOf(i->proplist), int(i->channel_map.channels)});
}

void sourceCb(pa_context*, const pa_source_info* i, int eol, void* u) {
  if (eol || !i) return;
  // Monitors of outputs are not inputs a musician records from.
  if (i->monitor_of_sink != PA_INVALID_INDEX) return;
  auto* l = static_cast<listCtx*>(u);
  l->out->push_back({i->name ? i->name : "", i->description ? i->description : "",
                     hwOf(i->proplist), int(i->channel_map.channels)});
}

struct serverNames {
  std::string sink, source;
};

void serverCb(pa_context*, const pa_server_info* i, void* u) {
  auto* s = static_cast<serverNames*>(u);
  if (!i) return;
  s->sink = i->default_sink_name ? i->default_sink_name : "";
  s->source = i->default_source_name ? i->default_source_name : "";
}

// ---- streams ----

// The state a stream's server thread shares with the main thread.
struct paStream {
  pa_threaded_mainloop* ml = nullptr;
  pa_context* c = nullptr;
  pa_stream* s = nullptr;
  pa_time_event* watch = nullptr;
  bool capture = false;
  int ch = 2;
  // dead: set by the server thread, read by the main thread; a lone flag, relaxed suffices.
  std::atomic<bool> dead{false};
  // last: monotonic time of the latest data request; read only by the server thread's watchdog,
  // but written from its callbacks: relaxed.
  std::atomic<int64_t> last{0};
  std::atomic<bool> prio{false};
  // span: a capture stream's longest wait between two deliveries (ns); server thread only.
  std::atomic<int64_t> span{0};
  std::vector<float> silence;

  // Main thread, without the loop lock: polls with short sleeps so every wait is bounded.
  template <class F>
  bool waitFor(F done, int ms) {
    const int64_t end = wallNs() + int64_t(ms) * 1000000;
    for (;;) {
      pa_threaded_mainloop_lock(ml);
      bool d = done();
      pa_threaded_mainloop_unlock(ml);
      if (d) return true;
      if (wallNs() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void shut() {
    if (!ml) return;
    pa_threaded_mainloop_lock(ml);
    if (watch) pa_threaded_mainloop_get_api(ml)->time_free(watch);
    watch = nullptr;
    if (s) {
      pa_stream_set_write_callback(s, nullptr, nullptr);
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_disconnect(s);
      pa_stream_unref(s);
      s = nullptr;
    }
    if (c) {
      pa_context_set_state_callback(c, nullptr, nullptr);
      pa_context_disconnect(c);
      pa_context_unref(c);
      c = nullptr;
    }
    pa_threaded_mainloop_unlock(ml);
    pa_threaded_mainloop_stop(ml);
    pa_threaded_mainloop_free(ml);
    ml = nullptr;
  }
  ~paStream() { shut(); }
};

void ctxState(pa_context* c, void* u) {
  auto* p = static_cast<paStream*>(u);
  pa_context_state_t s = pa_context_get_state(c);
  if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED)
    p->dead.store(true, std::memory_order_relaxed);
}

void streamState(pa_stream* s, void* u) {
  auto* p = static_cast<paStream*>(u);
  pa_stream_state_t st = pa_stream_get_state(s);
  if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
    p->dead.store(true, std::memory_order_relaxed);
}

// The capture stream's thread: it delivers input as promptly as the output's threads render.
void firstCall(paStream* p) {
  if (!p->prio.exchange(true, std::memory_order_relaxed)) rtSelf();
  p->last.store(wallNs(), std::memory_order_relaxed);
}

// Server thread: render exactly what the server asks for, straight into its memory.
void writeCb(pa_stream* s, size_t nbytes, void* u) {
  auto* p = static_cast<paStream*>(u);
  p->last.store(wallNs(), std::memory_order_relaxed);
  rtFollow();
  while (nbytes >= 8) {
    void* data = nullptr;
    size_t n = nbytes;
    if (pa_stream_begin_write(s, &data, &n) < 0 || !data) {
      p->dead.store(true, std::memory_order_relaxed);
      return;
    }
    n = std::min(n, nbytes);
    n -= n % 8;
    if (n == 0) {
      pa_stream_cancel_write(s);
      return;
    }
    outRender(static_cast<float*>(data), n / 4);
    if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      p->dead.store(true, std::memory_order_relaxed);
      return;
    }
    nbytes -= n;
  }
}

// Server thread: every waiting fragment goes to the input rings; holes become silence.
void readCb(pa_stream* s, size_t, void* u) {
  auto* p = static_cast<paStream*>(u);
  if (const int64_t was = p->last.load(std::memory_order_relaxed); was != 0) {
    const int64_t wait = wallNs() - was;
    if (wait > p->span.load(std::memory_order_relaxed)) p->span.store(wait, std::memory_order_relaxed);
  }
  firstCall(p);
  const size_t frameBytes = size_t(4 * p->ch);
  for (;;) {
    const void* data = nullptr;
    size_t n = 0;
    if (pa_stream_peek(s, &data, &n) < 0) {
      p->dead.store(true, std::memory_order_relaxed);
      return;
    }
    if (n == 0) return;
    int frames = int(n / frameBytes);
    // The server adapts the capture latency while the stream runs; the timing it keeps up to date
    // (auto timing updates, interpolated) answers without a round trip, so each block's mark
    // carries the latency it arrived with.
    pa_usec_t us = 0;
    int neg = 0;
    if (pa_stream_get_latency(s, &us, &neg) == 0 && !neg) inLatency.store(double(us) / 1e6, std::memory_order_relaxed);
    if (!data) {
      while (frames > 0) {
        int k = std::min(frames, 1024);
        inPush(p->silence.data(), k, p->ch);
        frames -= k;
      }
    } else if (frames > 0) {
      inPush(static_cast<const float*>(data), frames, p->ch);
    }
    pa_stream_drop(s);
  }
}

void watchCb(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* u) {
  auto* p = static_cast<paStream*>(u);
  int64_t last = p->last.load(std::memory_order_relaxed);
  const int64_t limit =
      p->capture ? std::max(captureSilentNs, 3 * p->span.load(std::memory_order_relaxed)) : silentNs;
  if (last != 0 && wallNs() - last > limit) p->dead.store(true, std::memory_order_relaxed);
  if (p->c) pa_context_rttime_restart(p->c, e, pa_rtclock_now() + 500000);
}

// Connects a stream's own server loop; "" on success.
std::string connectLoop(paStream& p) {
  p.ml = pa_threaded_mainloop_new();
  if (!p.ml) return "no pulse";
  p.c = pa_context_new(pa_threaded_mainloop_get_api(p.ml), clientName);
  if (!p.c) return "no pulse";
  pa_context_set_state_callback(p.c, ctxState, &p);
  if (pa_context_connect(p.c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return "no pulse";
  if (pa_threaded_mainloop_start(p.ml) < 0) return "no pulse";
  bool ok = p.waitFor(
      [&] {
        pa_context_state_t s = pa_context_get_state(p.c);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      connectMs);
  pa_threaded_mainloop_lock(p.ml);
  bool ready = ok && pa_context_get_state(p.c) == PA_CONTEXT_READY;
  pa_threaded_mainloop_unlock(p.ml);
  p.dead.store(false, std::memory_order_relaxed);
  return ready ? "" : "no pulse";
}

// Waits for the stream to become ready; "" on success, else the open failure.
std::string waitReady(paStream& p, const char* notFound) {
  pa_stream_state_t st = PA_STREAM_UNCONNECTED;
  p.waitFor(
      [&] {
        st = pa_stream_get_state(p.s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      connectMs);
  if (st == PA_STREAM_READY) return "";
  pa_threaded_mainloop_lock(p.ml);
  int err = pa_context_errno(p.c);
  pa_threaded_mainloop_unlock(p.ml);
  return err == PA_ERR_NOENTITY ? notFound : "device did not open";
}

// The stream's latency as the server measures it, in seconds; 0 when it has no answer soon.
double streamLatency(paStream& p) {
  pa_usec_t us = 0;
  int neg = 0;
  bool got = p.waitFor([&] { return pa_stream_get_latency(p.s, &us, &neg) == 0; }, 200);
  return got && !neg ? double(us) / 1e6 : 0;
}

void startWatch(paStream& p) {
  pa_threaded_mainloop_lock(p.ml);
  p.last.store(wallNs(), std::memory_order_relaxed);
  p.watch = pa_context_rttime_new(p.c, pa_rtclock_now() + 500000, watchCb, &p);
  pa_threaded_mainloop_unlock(p.ml);
}

}  // namespace

bool paList(int flow, std::vector<paDev>& out, std::string* defName) {
  paSync s;
  if (!s.open()) return false;
  listCtx l{&out};
  bool ok = flow == 0 ? s.run(pa_context_get_sink_info_list(s.c, sinkCb, &l))
                      : s.run(pa_context_get_source_info_list(s.c, sourceCb, &l));
  if (defName) {
    serverNames n;
    if (s.run(pa_context_get_server_info(s.c, serverCb, &n))) *defName = flow == 0 ? n.sink : n.source;
  }
  return ok;
}

std::pair<outStreamP, std::string> paOpenOut(const std::string& sink, int frames, double rate) {
  auto p = std::make_shared<paStream>();
  std::string err = connectLoop(*p);
  if (!err.empty()) return {nullptr, err};
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, uint32_t(rate), 2};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  pa_threaded_mainloop_lock(p->ml);
  p->s = pa_stream_new(p->c, "output", &ss, &map);
  if (!p->s) {
    pa_threaded_mainloop_unlock(p->ml);
    return {nullptr, "device did not open"};
  }
  pa_stream_set_state_callback(p->s, streamState, p.get());
  pa_stream_set_write_callback(p->s, writeCb, p.get());
  pa_buffer_attr a;
  a.maxlength = uint32_t(-1);
  a.tlength = uint32_t(frames) * 8;
  a.prebuf = uint32_t(-1);
  a.minreq = uint32_t(-1);
  a.fragsize = uint32_t(-1);
  auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                 PA_STREAM_INTERPOLATE_TIMING);
  // A chosen sink is held: were the server to move the stream when the sink goes, the output
  // watcher would never learn of the loss, nor go back to the sink when it returns. The stream
  // dies with its sink instead.
  if (!sink.empty()) flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
  int rc = pa_stream_connect_playback(p->s, sink.empty() ? nullptr : sink.c_str(), &a, flags,
                                      nullptr, nullptr);
  pa_threaded_mainloop_unlock(p->ml);
  if (rc < 0) return {nullptr, "device did not open"};
  err = waitReady(*p, "device not found");
  if (!err.empty()) return {nullptr, err};
  pa_threaded_mainloop_lock(p->ml);
  const pa_buffer_attr* got = pa_stream_get_buffer_attr(p->s);
  int target = got ? int(got->tlength / 8) : frames;
  pa_threaded_mainloop_unlock(p->ml);
  if (target <= 0) return {nullptr, "device did not open"};
  double lat = streamLatency(*p);
  startWatch(*p);
  auto o = std::make_shared<outStream>();
  o->info.driver = "pulse";
  o->info.frames = target;
  o->info.delay = std::max(double(target) / rate, lat);
  o->dead = [p] { return p->dead.load(std::memory_order_relaxed); };
  o->close = [p] { p->shut(); };
  return {o, ""};
}

std::pair<inStreamP, std::string> paOpenIn(const std::string& source, int frames, double rate) {
  std::string name = source;
  int n = 0;
  pa_channel_map srcMap;
  pa_channel_map_init(&srcMap);
  {
    paSync q;
    if (!q.open()) return {nullptr, "no pulse"};
    if (name.empty()) {
      serverNames sn;
      if (!q.run(pa_context_get_server_info(q.c, serverCb, &sn)) || sn.source.empty())
        return {nullptr, "input device not found"};
      name = sn.source;
    }
    struct info {
      bool found = false;
      pa_channel_map map;
    } inf;
    auto cb = [](pa_context*, const pa_source_info* i, int eol, void* u) {
      if (eol || !i) return;
      auto* f = static_cast<info*>(u);
      f->found = true;
      f->map = i->channel_map;
    };
    q.run(pa_context_get_source_info_by_name(q.c, name.c_str(), cb, &inf));
    if (!inf.found) return {nullptr, "input device not found"};
    n = inf.map.channels;
    srcMap = inf.map;
  }
  if (n <= 0) return {nullptr, "the device has no inputs"};
  const int ch = std::min(n, 32);
  pa_channel_map map = srcMap;
  if (map.channels != ch) pa_channel_map_init_extend(&map, unsigned(ch), PA_CHANNEL_MAP_DEFAULT);
  auto p = std::make_shared<paStream>();
  p->capture = true;
  p->ch = ch;
  p->silence.assign(size_t(ch) * 1024, 0.0f);
  std::string err = connectLoop(*p);
  if (!err.empty()) return {nullptr, err};
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, uint32_t(rate), uint8_t(ch)};
  pa_threaded_mainloop_lock(p->ml);
  p->s = pa_stream_new(p->c, "input", &ss, &map);
  if (!p->s) {
    pa_threaded_mainloop_unlock(p->ml);
    return {nullptr, "device did not open"};
  }
  pa_stream_set_state_callback(p->s, streamState, p.get());
  pa_stream_set_read_callback(p->s, readCb, p.get());
  pa_buffer_attr a;
  a.maxlength = uint32_t(-1);
  a.tlength = uint32_t(-1);
  a.prebuf = uint32_t(-1);
  a.minreq = uint32_t(-1);
  a.fragsize = uint32_t(frames) * 4 * uint32_t(ch);
  // Corked until the rings announce the new input, so no block arrives before it.
  auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                 PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_START_CORKED);
  int rc = pa_stream_connect_record(p->s, name.c_str(), &a, flags);
  pa_threaded_mainloop_unlock(p->ml);
  if (rc < 0) return {nullptr, "device did not open"};
  err = waitReady(*p, "input device not found");
  if (!err.empty()) return {nullptr, err};
  pa_threaded_mainloop_lock(p->ml);
  const pa_buffer_attr* got = pa_stream_get_buffer_attr(p->s);
  int bufFrames = got ? int(got->fragsize / (4 * uint32_t(ch))) : frames;
  pa_threaded_mainloop_unlock(p->ml);
  double lat = streamLatency(*p);
  inSetup(ch, rate, lat);
  bool started = false;
  pa_threaded_mainloop_lock(p->ml);
  if (pa_operation* op = pa_stream_cork(p->s, 0, nullptr, nullptr)) {
    pa_operation_unref(op);
    started = true;
  }
  pa_threaded_mainloop_unlock(p->ml);
  if (!started) return {nullptr, "device did not start"};
  startWatch(*p);
  auto s = std::make_shared<inStream>();
  s->driver = "pulse";
  s->ch = ch;
  s->rate = rate;
  s->frames = bufFrames;
  s->lat = lat;
  s->dead = [p] { return p->dead.load(std::memory_order_relaxed); };
  s->close = [p] { p->shut(); };
  return {s, ""};
}

int inDefCh() {
  paSync q;
  if (!q.open()) return 0;
  serverNames sn;
  if (!q.run(pa_context_get_server_info(q.c, serverCb, &sn)) || sn.source.empty()) return 0;
  int ch = 0;
  auto cb = [](pa_context*, const pa_source_info* i, int eol, void* u) {
    if (!eol && i) *static_cast<int*>(u) = i->channel_map.channels;
  };
  q.run(pa_context_get_source_info_by_name(q.c, sn.source.c_str(), cb, &ch));
  return ch;
}

std::vector<inDev> inDevices() {
  std::vector<paDev> l;
  std::vector<inDev> out;
  if (!paList(1, l)) return out;
  for (auto& d : l) out.push_back({d.name, d.desc.empty() ? "input device" : d.desc, d.ch});
  return out;
}

std::pair<inStreamP, std::string> inOpen(const std::string& dev, int frames) {
  return paOpenIn(dev == "default" ? "" : dev, frames, ctxRate());
}

}  // namespace audio
