// The jack client: output and inputs through a jack server, and the sample conversions of outside
// drivers.
#include <jack/jack.h>
#include <jack/thread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    case Int16LSB: return 2;
    case Int24LSB: return 3;
    case Int32LSB: case Float32LSB: case Int32LSB16: case Int32LSB18: case Int32LSB20: case Int32LSB24:
      return 4;
    case Float64LSB: return 8;
    default: return 0;
  }
}

void asioRead(int type, const void* src, float* dst, int col, int stride, int frames) {
  const uint8_t* p = static_cast<const uint8_t*>(src);
  for (int i = 0; i < frames; i++) {
    float& d = dst[size_t(col) + size_t(i) * size_t(stride)];
    switch (type) {
      case Int16LSB: {
        int16_t v = int16_t(uint16_t(p[2 * i]) | uint16_t(p[2 * i + 1]) << 8);
        d = float(v * (1.0 / 32768));
        break;
      }
      case Int24LSB: {
        const uint8_t* q = p + 3 * i;
        int32_t v = int32_t(uint32_t(q[0]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 24) >> 8;
        d = float(v * (1.0 / 8388608));
        break;
      }
      case Int32LSB: d = float(rd32(p + 4 * i) / 2147483648.0); break;
      case Float32LSB: std::memcpy(&d, p + 4 * i, 4); break;
      case Float64LSB: {
        double x;
        std::memcpy(&x, p + 8 * i, 8);
        d = float(x);
        break;
      }
      case Int32LSB16: d = float(rd32(p + 4 * i) / 32768.0); break;
      case Int32LSB18: d = float(rd32(p + 4 * i) / 131072.0); break;
      case Int32LSB20: d = float(rd32(p + 4 * i) / 524288.0); break;
      case Int32LSB24: d = float(rd32(p + 4 * i) / 8388608.0); break;
      default: d = 0; break;
    }
  }
}

void asioWrite(int type, void* dst, const float* src, int ch, int frames) {
  uint8_t* p = static_cast<uint8_t*>(dst);
  for (int i = 0; i < frames; i++) {
    const float x = src[size_t(ch) + 2 * size_t(i)];
    switch (type) {
      case Int16LSB: {
        uint16_t u = uint16_t(int16_t(rnd(clamp1(x) * 32767)));
        p[2 * i] = uint8_t(u);
        p[2 * i + 1] = uint8_t(u >> 8);
        break;
      }
      case Int24LSB: {
        uint32_t u = uint32_t(rnd(clamp1(x) * 8388607));
        for (int b = 0; b < 3; b++) p[3 * i + b] = uint8_t(u >> (8 * b));
        break;
      }
      case Int32LSB: wr32(p + 4 * i, rnd(clamp1(x) * 2147483647.0)); break;
      case Float32LSB: std::memcpy(p + 4 * i, &x, 4); break;
      case Float64LSB: {
        double y = x;
        std::memcpy(p + 8 * i, &y, 8);
        break;
      }
      case Int32LSB16: wr32(p + 4 * i, rnd(clamp1(x) * 32767)); break;
      case Int32LSB18: wr32(p + 4 * i, rnd(clamp1(x) * 131071)); break;
      case Int32LSB20: wr32(p + 4 * i, rnd(clamp1(x) * 524287)); break;
      case Int32LSB24: wr32(p + 4 * i, rnd(clamp1(x) * 8388607)); break;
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

// One jack client of this program: its ports, the buffers of one period, and what the main thread
// reads about it.
struct jackClient : std::enable_shared_from_this<jackClient> {
  jack_client_t* client = nullptr;
  std::string name;  // the server as the user sees it: "jack" or "jack <server>"
  int nin = 0, nout = 0;  // capture ports used (0..32) and playback ports used (1 or 2)
  int size = 0;           // the server's period in frames
  double rate = 0;
  int prio = 0;  // the real-time priority of the client's process thread; 0 without one
  std::vector<jack_port_t*> inPorts, outPorts;
  std::vector<std::string> physIn, physOut;  // the server's capture and playback ports
  std::vector<float> in, out;                // one period: the inputs interleaved, stereo out
  int inLat = 0, outLat = 0;                 // latencies in frames
  // live, dead, reset and outD are read by the main thread and written by the jack threads; each
  // is a lone value that publishes nothing else, so relaxed ordering suffices.
  std::atomic<bool> live{false}, dead{false}, panel{false}, reset{false};
  std::atomic<double> outD{0};
  std::vector<std::string> inNames;

  void process(jack_nframes_t n);
  void readLatency();
  void release();
};

// The client that plays now; the main thread sets and clears it around the client's life
// (release/acquire so readers see a fully built client).
std::atomic<jackClient*> liveClient{nullptr};
// Whether the live client provides inputs: read by monitoring; a lone flag.
std::atomic<bool> jackInputs{false};

// A jack port buffer holds one channel of 32-bit floats; the input rings and the render callback
// take interleaved frames.
void portToColumn(const float* port, float* dst, int col, int stride, jack_nframes_t n) {
  for (jack_nframes_t k = 0; k < n; k++) dst[size_t(col) + size_t(k) * size_t(stride)] = port[k];
}
void stereoToPort(const float* src, int ch, float* port, jack_nframes_t n) {
  for (jack_nframes_t k = 0; k < n; k++) port[k] = src[size_t(ch) + 2 * size_t(k)];
}

void silenceOuts(jackClient* c, jack_nframes_t n) {
  for (auto* p : c->outPorts)
    if (void* b = jack_port_get_buffer(p, n)) std::memset(b, 0, sizeof(float) * n);
}

void jackClient::process(jack_nframes_t n) {
  if (nin > 0) {
    for (int i = 0; i < nin; i++) {
      if (auto* b = static_cast<const float*>(jack_port_get_buffer(inPorts[size_t(i)], n)))
        portToColumn(b, in.data(), i, nin, n);
      else
        for (jack_nframes_t k = 0; k < n; k++) in[size_t(i) + size_t(k) * size_t(nin)] = 0;
    }
    inPush(in.data(), int(n), nin, outClock());
  }
  outRender(out.data(), 2 * size_t(n));
  for (int j = 0; j < nout; j++)
    if (auto* b = static_cast<float*>(jack_port_get_buffer(outPorts[size_t(j)], n)))
      stereoToPort(out.data(), j, b, n);
}

// Process thread.
int jackProcess(jack_nframes_t n, void* u) {
  auto* c = static_cast<jackClient*>(u);
  if (!c->live.load(std::memory_order_relaxed) || int(n) != c->size) {
    // A changed period is handled by reopening; until then the client plays silence.
    silenceOuts(c, n);
    return 0;
  }
  rtFollow();
  c->process(n);
  return 0;
}

void askReset(jackClient* c) {
  if (c->panel.load(std::memory_order_relaxed))
    c->reset.store(true, std::memory_order_relaxed);
  else
    c->dead.store(true, std::memory_order_relaxed);
}

int jackRateChanged(jack_nframes_t r, void* u) {
  auto* c = static_cast<jackClient*>(u);
  if (double(r) != c->rate) askReset(c);
  return 0;
}

int jackPeriodChanged(jack_nframes_t n, void* u) {
  auto* c = static_cast<jackClient*>(u);
  if (int(n) != c->size) askReset(c);
  return 0;
}

void jackShutdown(jack_status_t, const char*, void* u) {
  auto* c = static_cast<jackClient*>(u);
  c->live.store(false, std::memory_order_relaxed);
  c->dead.store(true, std::memory_order_relaxed);
}

void jackLatency(jack_latency_callback_mode_t, void* u) { static_cast<jackClient*>(u)->readLatency(); }

void jackClient::readLatency() {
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

void jackClient::release() {
  live.store(false, std::memory_order_relaxed);
  jackClient* me = this;
  liveClient.compare_exchange_strong(me, nullptr, std::memory_order_acq_rel);
  jackInputs.store(false, std::memory_order_relaxed);
  if (!client) return;
  jack_client_t* c = client;
  client = nullptr;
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

int portLatency(jack_client_t* c, const std::string& port, jack_latency_callback_mode_t mode) {
  jack_latency_range_t r{0, 0};
  if (jack_port_t* p = jack_port_by_name(c, port.c_str())) jack_port_get_latency_range(p, mode, &r);
  return int(r.max);
}

// Opens the client on the server and starts it; "" on success.
std::string clientStart(jackClient& c, const std::string& server) {
  jack_status_t st{};
  int opts = JackNoStartServer;
  if (server != "default") opts |= JackServerName;
  c.client = server != "default"
                 ? jack_client_open("quorvane", jack_options_t(opts), &st, server.c_str())
                 : jack_client_open("quorvane", jack_options_t(opts), &st);
  if (!c.client)
    return st & JackServerFailed ? "driver did not start: no server running" : "driver did not start";
  c.physOut = portList(c.client, JackPortIsPhysical | JackPortIsInput);
  c.physIn = portList(c.client, JackPortIsPhysical | JackPortIsOutput);
  if (c.physOut.empty()) return "the driver has no outputs";
  c.nin = std::clamp(int(c.physIn.size()), 0, 32);
  c.nout = std::min(int(c.physOut.size()), 2);
  c.rate = ctxRate();
  if (double(jack_get_sample_rate(c.client)) != c.rate) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, c.rate);
    return "the driver does not run at " + std::string(b, r.ptr) + " hz";
  }
  // The server's period is shared by every client of it: the client plays at that size, whatever
  // the "buffer" setting asks for.
  const int period = int(jack_get_buffer_size(c.client));
  if (period <= 0) return "the driver has no buffer size";
  c.size = period;
  for (int i = 0; i < c.nin; i++) {
    std::string n = "in_" + std::to_string(i + 1);
    jack_port_t* p = jack_port_register(c.client, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!p) return "the driver refused the buffers";
    c.inPorts.push_back(p);
    jack_port_t* phys = jack_port_by_name(c.client, c.physIn[size_t(i)].c_str());
    std::string name = phys ? lowerTrim(jack_port_short_name(phys)) : "";
    c.inNames.push_back(name.empty() ? "in " + std::to_string(i + 1) : name);
  }
  for (int j = 0; j < c.nout; j++) {
    std::string n = "out_" + std::to_string(j + 1);
    jack_port_t* p = jack_port_register(c.client, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!p) return "the driver refused the buffers";
    c.outPorts.push_back(p);
  }
  if (c.nin > 0) c.inLat = portLatency(c.client, c.physIn[0], JackCaptureLatency);
  c.outLat = portLatency(c.client, c.physOut[0], JackPlaybackLatency);
  c.outD.store((c.outLat > 0 ? c.outLat : 2 * c.size) / c.rate, std::memory_order_relaxed);
  c.in.assign(size_t(c.size) * size_t(std::max(c.nin, 1)), 0.0f);
  c.out.assign(size_t(c.size) * 2, 0.0f);
  jack_set_process_callback(c.client, jackProcess, &c);
  jack_set_sample_rate_callback(c.client, jackRateChanged, &c);
  jack_set_buffer_size_callback(c.client, jackPeriodChanged, &c);
  jack_set_latency_callback(c.client, jackLatency, &c);
  jack_on_info_shutdown(c.client, jackShutdown, &c);
  if (c.nin > 0)
    inSetup(std::max(1, std::min(c.nin, 32)), c.rate, std::max(c.inLat - c.size, 0) / c.rate);
  jackInputs.store(c.nin > 0, std::memory_order_relaxed);
  liveClient.store(&c, std::memory_order_release);
  c.live.store(true, std::memory_order_relaxed);
  if (jack_activate(c.client) != 0) {
    c.live.store(false, std::memory_order_relaxed);
    jackClient* me = &c;
    liveClient.compare_exchange_strong(me, nullptr, std::memory_order_acq_rel);
    jackInputs.store(false, std::memory_order_relaxed);
    return "the driver did not start";
  }
  // A server running real-time gives its clients' process threads this priority.
  if (jack_is_realtime(c.client)) c.prio = std::max(jack_client_real_time_priority(c.client), 0);
  // Wiring to the hardware ports; a refused connection leaves that port unwired.
  for (int j = 0; j < c.nout; j++)
    jack_connect(c.client, jack_port_name(c.outPorts[size_t(j)]), c.physOut[size_t(j)].c_str());
  for (int i = 0; i < c.nin; i++)
    jack_connect(c.client, c.physIn[size_t(i)].c_str(), jack_port_name(c.inPorts[size_t(i)]));
  return "";
}

std::vector<asioDrv> driverCache;
int64_t driverAt = 0;

// Where jack servers put their sockets (the libjack of jackd2 on Linux).
constexpr const char* jackSocketDir = "/dev/shm";

// The server libjack picks when no name is given.
std::string defaultServer() {
  const char* e = std::getenv("JACK_DEFAULT_SERVER");
  return e && *e ? e : "default";
}

// Whether a server answers on its socket. A server that was killed leaves the socket file behind,
// and connecting to it is refused.
bool answers(const std::string& path) {
  sockaddr_un a{};
  if (path.size() >= sizeof a.sun_path) return false;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The jack servers of this user that run now, by name. A jack server listens on the socket
// "jack_<name>_<uid>_0" in the shared-memory folder.
std::vector<std::string> runningServers() {
  if (st.jackServersHook) return st.jackServersHook();
  std::vector<std::string> names;
  const std::string tail = "_" + std::to_string(getuid()) + "_0";
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(jackSocketDir, ec)) {
    const std::string f = e.path().filename().string();
    if (f.size() <= 5 + tail.size() || f.rfind("jack_", 0) != 0 ||
        f.compare(f.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    if (!e.is_socket(ec) || !answers(e.path().string())) continue;
    names.push_back(f.substr(5, f.size() - 5 - tail.size()));
  }
  return names;
}

// One entry per running server: the default server as "jack" (opened without a name, so libjack
// picks it as every other jack program does), each other server as "jack <name>".
std::vector<asioDrv> serverList() {
  std::vector<asioDrv> l;
  const std::string def = defaultServer();
  for (auto& n : runningServers()) {
    if (n == def)
      l.push_back({"jack", "default"});
    else
      l.push_back({"jack " + n, n});
  }
  std::sort(l.begin(), l.end(), [](const asioDrv& a, const asioDrv& b) {
    return lowerTrim(a.name) < lowerTrim(b.name);
  });
  return l;
}

std::string clientLabel(const std::string& name) { return name.empty() ? "jack" : name; }

}  // namespace

void jackForgetServers() { driverAt = 0; }

std::vector<asioDrv> asioDrivers() {
  int64_t now = wallNs();
  if (driverAt == 0 || now - driverAt > 2000000000) {
    driverCache = serverList();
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
  jackClient* c = liveClient.load(std::memory_order_acquire);
  if (!c || !c->live.load(std::memory_order_relaxed) || c->nin <= 0) return false;
  if (nin) *nin = c->nin;
  return true;
}

std::vector<std::string> asioInNames() {
  jackClient* c = liveClient.load(std::memory_order_acquire);
  if (!c || !c->live.load(std::memory_order_relaxed)) return {};
  return c->inNames;
}

std::string asioInText() {
  jackClient* c = liveClient.load(std::memory_order_acquire);
  if (!c || !c->live.load(std::memory_order_relaxed) || c->nin <= 0) return "";
  std::string s = clientLabel(c->name) + ": ";
  const size_t k = std::min<size_t>(c->inNames.size(), 6);
  for (size_t i = 0; i < k; i++) s += (i ? ", " : "") + c->inNames[i];
  if (c->inNames.size() > 6) s += " and " + std::to_string(c->inNames.size() - 6) + " more";
  return s;
}

// A jack server has no control panel of its own to open.
void asioPanel() {}

std::pair<outStreamP, std::string> asioOpen(const std::string& server, int /*frames*/) {
  inCloseCur();
  auto c = std::make_shared<jackClient>();
  for (auto& d : asioDrivers())
    if (d.clsid == server) c->name = lowerTrim(d.name);
  std::string err = clientStart(*c, server);
  if (!err.empty()) {
    c->release();
    base::notice("jack " + err + ". using pulse");
    return {nullptr, err};
  }
  auto s = std::make_shared<outStream>();
  s->info.driver = clientLabel(c->name);
  s->info.frames = c->size;
  s->info.delay = c->outD.load(std::memory_order_relaxed);
  s->prio = c->prio;
  s->dead = [c] { return c->dead.load(std::memory_order_relaxed); };
  s->busy = [c] { return c->panel.load(std::memory_order_relaxed); };
  s->lat = [c] { return c->outD.load(std::memory_order_relaxed); };
  s->close = [c] { c->release(); };
  return {s, ""};
}

}  // namespace audio
