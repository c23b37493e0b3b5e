// The jack client: output and inputs through a jack server, and the sample conversions of outside
// drivers.
#include <jack/jack.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "audio/backend.h"
#include "base/settings.h"
#include "base/toast.h"

namespace audio {

// ---- sample conversion ----

namespace {

int32_t rnd(double x) { return int32_t(std::lround(x)); }
double clamp1(float x) { return std::clamp(double(x), -1.0, 1.0); }

int32_t rd32(const uint8_t* p) {
  uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return int32_t(u);
}
void wr32(uint8_t* p, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int b = 0; b < 4; b++) p[b] = uint8_t(u >> (8 * b));
}

}  // namespace

int asioTypeBytes(int type) {
  switch (type) {
    case 16: return 2;
    case 17: return 3;
    case 18: case 19: case 24: case 25: case 26: case 27: return 4;
    case 20: return 8;
    default: return 0;
  }
}

void asioRead(int type, const void* src, float* dst, int col, int stride, int frames) {
  const uint8_t* p = static_cast<const uint8_t*>(src);
  for (int i = 0; i < frames; i++) {
    float& d = dst[size_t(col) + size_t(i) * size_t(stride)];
    switch (type) {
      case 16: {
        int16_t v = int16_t(uint16_t(p[2 * i]) | uint16_t(p[2 * i + 1]) << 8);
        d = float(v * (1.0 / 32768));
        break;
      }
      case 17: {
        const uint8_t* q = p + 3 * i;
        int32_t v = int32_t(uint32_t(q[0]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 24) >> 8;
        d = float(v * (1.0 / 8388608));
        break;
      }
      case 18: d = float(rd32(p + 4 * i) / 2147483648.0); break;
      case 19: std::memcpy(&d, p + 4 * i, 4); break;
      case 20: {
        double x;
        std::memcpy(&x, p + 8 * i, 8);
        d = float(x);
        break;
      }
      case 24: d = float(rd32(p + 4 * i) / 32768.0); break;
      case 25: d = float(rd32(p + 4 * i) / 131072.0); break;
      case 26: d = float(rd32(p + 4 * i) / 524288.0); break;
      case 27: d = float(rd32(p + 4 * i) / 8388608.0); break;
      default: d = 0; break;
    }
  }
}

void asioWrite(int type, void* dst, const float* src, int ch, int frames) {
  uint8_t* p = static_cast<uint8_t*>(dst);
  for (int i = 0; i < frames; i++) {
    const float x = src[size_t(ch) + 2 * size_t(i)];
    switch (type) {
      case 16: {
        uint16_t u = uint16_t(int16_t(rnd(clamp1(x) * 32767)));
        p[2 * i] = uint8_t(u);
        p[2 * i + 1] = uint8_t(u >> 8);
        break;
      }
      case 17: {
        uint32_t u = uint32_t(rnd(clamp1(x) * 8388607));
        for (int b = 0; b < 3; b++) p[3 * i + b] = uint8_t(u >> (8 * b));
        break;
      }
      case 18: wr32(p + 4 * i, rnd(clamp1(x) * 2147483647.0)); break;
      case 19: std::memcpy(p + 4 * i, &x, 4); break;
      case 20: {
        double y = x;
        std::memcpy(p + 8 * i, &y, 8);
        break;
      }
      case 24: wr32(p + 4 * i, rnd(clamp1(x) * 32767)); break;
      case 25: wr32(p + 4 * i, rnd(clamp1(x) * 131071)); break;
      case 26: wr32(p + 4 * i, rnd(clamp1(x) * 524287)); break;
      case 27: wr32(p + 4 * i, rnd(clamp1(x) * 8388607)); break;
      default: break;
    }
  }
}

int asioPick(int minimum, int maximum, int preferred, int granularity, int wanted) {
  if (minimum < 1 || maximum < minimum) return preferred < 1 ? 1 : preferred;
  if (granularity == 0 || minimum == maximum) return preferred;
  const int f = std::clamp(wanted, minimum, maximum);
  if (granularity > 0) {
    int64_t v = minimum;
    while (v < f) v += granularity;
    while (v > maximum) v -= granularity;
    return int(v);
  }
  int64_t g = 1;
  while (g < f) g *= 2;
  if (g > maximum) g /= 2;
  return g >= minimum ? int(g) : preferred;
}

// ---- the client ----

namespace {

struct asioHost : std::enable_shared_from_this<asioHost> {
  jack_client_t* drv = nullptr;
  std::string name;
  int nin = 0, nout = 0;
  int size = 0;
  double rate = 0;
  std::vector<jack_port_t*> inPorts, outPorts;
  std::vector<std::string> physIn, physOut;
  std::vector<float> in, out;
  int inLat = 0, outLat = 0;
  // live, dead, reset and outD are read by the main thread and written by the jack threads; each
  // is a lone value that publishes nothing else, so relaxed ordering suffices.
  std::atomic<bool> live{false}, dead{false}, panel{false}, reset{false};
  std::atomic<double> outD{0};
  std::vector<std::string> inNames;

  void work(jack_nframes_t n);
  void readLat();
  void release();
};

// The current host; the main thread sets and clears it around the client's life (release/acquire
// so readers see a fully built host).
std::atomic<asioHost*> curHost{nullptr};
// ASIO inputs available: read by monitoring; a lone flag.
std::atomic<bool> asioIn{false};

void silenceOuts(asioHost* h, jack_nframes_t n) {
  for (auto* p : h->outPorts)
    if (void* b = jack_port_get_buffer(p, n)) std::memset(b, 0, sizeof(float) * n);
}

void asioHost::work(jack_nframes_t n) {
  if (nin > 0) {
    for (int i = 0; i < nin; i++) {
      const void* b = jack_port_get_buffer(inPorts[size_t(i)], n);
      if (b)
        asioRead(19, b, in.data(), i, nin, int(n));
      else
        for (jack_nframes_t k = 0; k < n; k++) in[size_t(i) + size_t(k) * size_t(nin)] = 0;
    }
    inPush(in.data(), int(n), nin);
  }
  outRender(out.data(), 2 * size_t(n));
  for (int j = 0; j < nout; j++)
    if (void* b = jack_port_get_buffer(outPorts[size_t(j)], n)) asioWrite(19, b, out.data(), j, int(n));
}

// Process thread.
int asioSwitch(jack_nframes_t n, void* u) {
  auto* h = static_cast<asioHost*>(u);
  if (!h->live.load(std::memory_order_relaxed) || int(n) != h->size) {
    // A changed buffer size is handled by reopening; until then the client plays silence.
    silenceOuts(h, n);
    return 0;
  }
  h->work(n);
  return 0;
}

void asioResetReq(asioHost* h) {
  if (h->panel.load(std::memory_order_relaxed))
    h->reset.store(true, std::memory_order_relaxed);
  else
    h->dead.store(true, std::memory_order_relaxed);
}

int asioRateChanged(jack_nframes_t r, void* u) {
  auto* h = static_cast<asioHost*>(u);
  if (double(r) != h->rate) asioResetReq(h);
  return 0;
}

int asioSizeChanged(jack_nframes_t n, void* u) {
  auto* h = static_cast<asioHost*>(u);
  if (int(n) != h->size) asioResetReq(h);
  return 0;
}

void asioShutdown(jack_status_t, const char*, void* u) {
  auto* h = static_cast<asioHost*>(u);
  h->live.store(false, std::memory_order_relaxed);
  h->dead.store(true, std::memory_order_relaxed);
}

void asioLatency(jack_latency_callback_mode_t, void* u) { static_cast<asioHost*>(u)->readLat(); }

void asioHost::readLat() {
  jack_latency_range_t r{0, 0};
  if (!outPorts.empty()) {
    jack_port_get_latency_range(outPorts[0], JackPlaybackLatency, &r);
    outLat = int(r.max);
  }
  if (nin > 0 && !inPorts.empty()) {
    jack_port_get_latency_range(inPorts[0], JackCaptureLatency, &r);
    inLat = int(r.max);
    inLatency.store(std::max(inLat - size, 0) / rate, std::memory_order_relaxed);
  }
  outD.store((outLat > 0 ? outLat : 2 * size) / rate, std::memory_order_relaxed);
}

void asioHost::release() {
  live.store(false, std::memory_order_relaxed);
  asioHost* me = this;
  curHost.compare_exchange_strong(me, nullptr, std::memory_order_acq_rel);
  asioIn.store(false, std::memory_order_relaxed);
  if (!drv) return;
  jack_client_t* c = drv;
  drv = nullptr;
  // Closing talks to the server; one that hangs (a server stuck while dying) must not hang the
  // program, so the close gets 3 s and is otherwise left to finish on its own.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  std::thread([c, done, keep = shared_from_this()] {
    jack_deactivate(c);
    jack_client_close(c);
    done->set_value();
  }).detach();
  f.wait_for(std::chrono::seconds(3));
}

std::vector<std::string> portList(jack_client_t* c, unsigned long flags) {
  std::vector<std::string> l;
  if (const char** p = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)) {
    for (int i = 0; p[i]; i++) l.push_back(p[i]);
    jack_free(p);
  }
  return l;
}

std::string lowerTrim(std::string s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
  for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Opens and starts the client; "" on success.
std::string asioStart(asioHost& h, const std::string& server, int frames) {
  jack_status_t st{};
  int opts = JackNoStartServer;
  if (server != "default") opts |= JackServerName;
  h.drv = server != "default" ? jack_client_open("quorvane", jack_options_t(opts), &st, server.c_str())
                              : jack_client_open("quorvane", jack_options_t(opts), &st);
  if (!h.drv)
    return st & JackServerFailed ? "driver did not start: no server running" : "driver did not start";
  h.physOut = portList(h.drv, JackPortIsPhysical | JackPortIsInput);
  h.physIn = portList(h.drv, JackPortIsPhysical | JackPortIsOutput);
  if (h.physOut.empty()) return "the driver has no outputs";
  h.nin = std::clamp(int(h.physIn.size()), 0, 32);
  h.nout = std::min(int(h.physOut.size()), 2);
  h.rate = ctxRate();
  if (double(jack_get_sample_rate(h.drv)) != h.rate) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, h.rate);
    return "the driver does not run at " + std::string(b, r.ptr) + " hz";
  }
  // The server's period is shared by every client of it: the client plays at that size.
  const int bs = int(jack_get_buffer_size(h.drv));
  if (bs <= 0) return "the driver has no buffer size";
  h.size = asioPick(bs, bs, bs, 0, frames);
  for (int i = 0; i < h.nin; i++) {
    std::string n = "in_" + std::to_string(i + 1);
    jack_port_t* p = jack_port_register(h.drv, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!p) return "the driver refused the buffers";
    h.inPorts.push_back(p);
    jack_port_t* phys = jack_port_by_name(h.drv, h.physIn[size_t(i)].c_str());
    std::string name = phys ? lowerTrim(jack_port_short_name(phys)) : "";
    h.inNames.push_back(name.empty() ? "in " + std::to_string(i + 1) : name);
  }
  for (int j = 0; j < h.nout; j++) {
    std::string n = "out_" + std::to_string(j + 1);
    jack_port_t* p = jack_port_register(h.drv, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!p) return "the driver refused the buffers";
    h.outPorts.push_back(p);
  }
  if (h.nin > 0) {
    jack_latency_range_t r{0, 0};
    if (jack_port_t* phys = jack_port_by_name(h.drv, h.physIn[0].c_str()))
      jack_port_get_latency_range(phys, JackCaptureLatency, &r);
    h.inLat = int(r.max);
  }
  {
    jack_latency_range_t r{0, 0};
    if (jack_port_t* phys = jack_port_by_name(h.drv, h.physOut[0].c_str()))
      jack_port_get_latency_range(phys, JackPlaybackLatency, &r);
    h.outLat = int(r.max);
  }
  h.outD.store((h.outLat > 0 ? h.outLat : 2 * h.size) / h.rate, std::memory_order_relaxed);
  h.in.assign(size_t(h.size) * size_t(std::max(h.nin, 1)), 0.0f);
  h.out.assign(size_t(h.size) * 2, 0.0f);
  jack_set_process_callback(h.drv, asioSwitch, &h);
  jack_set_sample_rate_callback(h.drv, asioRateChanged, &h);
  jack_set_buffer_size_callback(h.drv, asioSizeChanged, &h);
  jack_set_latency_callback(h.drv, asioLatency, &h);
  jack_on_info_shutdown(h.drv, asioShutdown, &h);
  if (h.nin > 0)
    inSetup(std::max(1, std::min(h.nin, 32)), h.rate, std::max(h.inLat - h.size, 0) / h.rate);
  asioIn.store(h.nin > 0, std::memory_order_relaxed);
  curHost.store(&h, std::memory_order_release);
  h.live.store(true, std::memory_order_relaxed);
  if (jack_activate(h.drv) != 0) {
    h.live.store(false, std::memory_order_relaxed);
    asioHost* me = &h;
    curHost.compare_exchange_strong(me, nullptr, std::memory_order_acq_rel);
    asioIn.store(false, std::memory_order_relaxed);
    return "the driver did not start";
  }
  // Wiring to the hardware ports; a refused connection leaves that port unwired.
  for (int j = 0; j < h.nout; j++)
    jack_connect(h.drv, jack_port_name(h.outPorts[size_t(j)]), h.physOut[size_t(j)].c_str());
  for (int i = 0; i < h.nin; i++)
    jack_connect(h.drv, h.physIn[size_t(i)].c_str(), jack_port_name(h.inPorts[size_t(i)]));
  return "";
}

std::vector<asioDrv> driverCache;
int64_t driverAt = 0;

std::vector<asioDrv> asioScan() {
  // A jack server is reached by name; the default server (the one libjack picks) is the entry.
  return {{"jack", "default"}};
}

std::string hostLabel(const std::string& name) { return name.empty() ? "jack" : name; }

}  // namespace

std::vector<asioDrv> asioDrivers() {
  int64_t now = monoNs();
  if (driverAt == 0 || now - driverAt > 2000000000) {
    driverCache = asioScan();
    driverAt = now;
  }
  return driverCache;
}

std::string asioLabel(const std::string& drv) {
  if (drv.rfind("jack:", 0) == 0)
    for (auto& d : asioDrivers())
      if (drv == "jack:" + d.clsid) return d.name;
  return drv;
}

void asioBoot() {
  if (!base::settings) return;
  std::string drv = base::settings->Str("driver").first;
  if (drv.size() > 5 && drv.rfind("jack:", 0) == 0) {
    for (auto& d : asioDrivers())
      if (drv == "jack:" + d.clsid) return;
    base::notice("jack server not found. using pulse");
  }
}

bool asioInputs(int* nin) {
  asioHost* h = curHost.load(std::memory_order_acquire);
  if (!h || !h->live.load(std::memory_order_relaxed) || h->nin <= 0) return false;
  if (nin) *nin = h->nin;
  return true;
}

std::vector<std::string> asioInNames() {
  asioHost* h = curHost.load(std::memory_order_acquire);
  if (!h || !h->live.load(std::memory_order_relaxed)) return {};
  return h->inNames;
}

std::string asioInText() {
  asioHost* h = curHost.load(std::memory_order_acquire);
  if (!h || !h->live.load(std::memory_order_relaxed) || h->nin <= 0) return "";
  std::string s = hostLabel(h->name) + ": ";
  const size_t k = std::min<size_t>(h->inNames.size(), 6);
  for (size_t i = 0; i < k; i++) s += (i ? ", " : "") + h->inNames[i];
  if (h->inNames.size() > 6) s += " and " + std::to_string(h->inNames.size() - 6) + " more";
  return s;
}

// A jack server has no control panel of its own to open.
void asioPanel() {}

std::pair<outStreamP, std::string> asioOpen(const std::string& server, int frames) {
  inCloseCur();
  auto h = std::make_shared<asioHost>();
  for (auto& d : asioDrivers())
    if (d.clsid == server) h->name = lowerTrim(d.name);
  std::string err = asioStart(*h, server, frames);
  if (!err.empty()) {
    h->release();
    base::notice("jack " + err + ". using pulse");
    return {nullptr, err};
  }
  auto s = std::make_shared<outStream>();
  s->info.driver = hostLabel(h->name);
  s->info.frames = h->size;
  s->info.delay = h->outD.load(std::memory_order_relaxed);
  s->dead = [h] { return h->dead.load(std::memory_order_relaxed); };
  s->busy = [h] { return h->panel.load(std::memory_order_relaxed); };
  s->lat = [h] { return h->outD.load(std::memory_order_relaxed); };
  s->close = [h] { h->release(); };
  return {s, ""};
}

}  // namespace audio
