// The MIDI ports on the ALSA sequencer: one client "quorvane" with an input port that every opened
// source is connected to and an output port that is connected to a destination while it is open,
// each event addressed to its destination alone.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <thread>

#include "midi/ports.h"

namespace midi {

namespace {

int64_t monoNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Addr {
  int client = 0, port = 0;
  bool operator==(const Addr& o) const { return client == o.client && port == o.port; }
};

// Long messages go to the kernel in pieces of this size: a whole megabyte in one event would not
// fit the client's pool, and a receiver joins consecutive SysEx events.
constexpr size_t SysexPiece = 256;

struct SeqPorts : Ports {
  snd_seq_t* seq = nullptr;
  int self = 0, inPort = -1, outPort = -1;
  // Guards the sequencer handle for everything but reading input (which has its own buffer and
  // only the reader touches it), and the tables below.
  std::mutex mu;
  std::vector<Addr> inScan, outScan;
  std::vector<Addr> inOpen;  // connected sources; an arrival's index is its place in inScan then
  std::vector<int> inIdx;
  std::map<int, Addr> outOpen;
  int nextH = 1;
  snd_midi_event_t* enc = nullptr;  // output encoder (sender thread, under mu)
  inFn cb;
  std::mutex cbMu;
  std::thread reader;
  int stopFd[2] = {-1, -1};

  ~SeqPorts() override {
    if (stopFd[1] >= 0) {
      char c = 1;
      (void)!write(stopFd[1], &c, 1);
    }
    if (reader.joinable()) reader.join();
    for (int fd : stopFd)
      if (fd >= 0) close(fd);
    if (enc) snd_midi_event_free(enc);
    if (seq) snd_seq_close(seq);
  }

  bool start() {
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      seq = nullptr;
      return false;
    }
    snd_seq_set_client_name(seq, "quorvane");
    // The kernel keeps 200 events for a client that has not read them yet by default, and when
    // one more comes it throws away all it held: a port thread held back by a busy machine for a
    // moment would lose a whole burst (a surface's faders, a run of clocks). This is the most it
    // keeps, and room for as many in the library's buffer.
    snd_seq_set_client_pool_input(seq, 2000);
    snd_seq_set_input_buffer_size(seq, 2000 * sizeof(snd_seq_event_t));
    self = snd_seq_client_id(seq);
    inPort = snd_seq_create_simple_port(seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    outPort = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (inPort < 0 || outPort < 0 || snd_midi_event_new(16, &enc) < 0) return false;
    snd_midi_event_no_status(enc, 1);
    if (pipe(stopFd) != 0) return false;
    reader = std::thread([this] { readLoop(); });
    return true;
  }

  bool ok() override { return seq != nullptr; }

  // Every port of every other client except System, with the capability bits it needs.
  void list(unsigned caps, std::vector<Addr>& at, std::vector<std::string>& names) {
    snd_seq_client_info_t* ci;
    snd_seq_port_info_t* pi;
    snd_seq_client_info_alloca(&ci);
    snd_seq_port_info_alloca(&pi);
    snd_seq_client_info_set_client(ci, -1);
    while (snd_seq_query_next_client(seq, ci) >= 0) {
      int c = snd_seq_client_info_get_client(ci);
      if (c == SND_SEQ_CLIENT_SYSTEM || c == self) continue;
      std::string cname = snd_seq_client_info_get_name(ci) ? snd_seq_client_info_get_name(ci) : "";
      snd_seq_port_info_set_client(pi, c);
      snd_seq_port_info_set_port(pi, -1);
      while (snd_seq_query_next_port(seq, pi) >= 0) {
        unsigned cap = snd_seq_port_info_get_capability(pi);
        if ((cap & caps) != caps || (cap & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
        const char* pn = snd_seq_port_info_get_name(pi);
        at.push_back({c, snd_seq_port_info_get_port(pi)});
        names.push_back(seqName(cname, pn ? pn : ""));
      }
    }
  }

  std::vector<std::string> scanIn() override {
    std::lock_guard<std::mutex> l(mu);
    std::vector<Addr> at;
    std::vector<std::string> names;
    list(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, at, names);
    inScan = at;
    return names;
  }

  bool openIn(int idx) override {
    std::lock_guard<std::mutex> l(mu);
    if (idx < 0 || idx >= int(inScan.size())) return false;
    Addr a = inScan[size_t(idx)];
    if (snd_seq_connect_from(seq, inPort, a.client, a.port) < 0) return false;
    inOpen.push_back(a);
    inIdx.push_back(idx);
    return true;
  }

  void closeIns() override {
    std::lock_guard<std::mutex> l(mu);
    for (auto& a : inOpen) snd_seq_disconnect_from(seq, inPort, a.client, a.port);
    inOpen.clear();
    inIdx.clear();
  }

  void setIn(inFn fn) override {
    std::lock_guard<std::mutex> l(cbMu);
    cb = std::move(fn);
  }

  std::vector<std::string> scanOut() override {
    std::lock_guard<std::mutex> l(mu);
    std::vector<Addr> at;
    std::vector<std::string> names;
    list(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, at, names);
    outScan = at;
    return numberApart(names);
  }

  int openOut(int idx) override {
    std::lock_guard<std::mutex> l(mu);
    if (idx < 0 || idx >= int(outScan.size())) return 0;
    Addr a = outScan[size_t(idx)];
    // A connection shows in the port lists which destination the program plays; the events are
    // addressed to it all the same, so two open destinations never hear each other's bytes.
    if (snd_seq_connect_to(seq, outPort, a.client, a.port) < 0) return 0;
    int h = nextH++;
    outOpen[h] = a;
    return h;
  }

  bool send(int h, const uint8_t* b, size_t n) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = outOpen.find(h);
    if (it == outOpen.end() || n == 0) return false;
    snd_seq_event_t ev;
    auto address = [&] {
      snd_seq_ev_set_source(&ev, outPort);
      snd_seq_ev_set_dest(&ev, it->second.client, it->second.port);
      snd_seq_ev_set_direct(&ev);
    };
    if (b[0] == 0xF0 || n > 3) {
      for (size_t at = 0; at < n; at += SysexPiece) {
        snd_seq_ev_clear(&ev);
        address();
        snd_seq_ev_set_sysex(&ev, unsigned(std::min(SysexPiece, n - at)), const_cast<uint8_t*>(b + at));
        if (!put(ev)) return false;
      }
      return true;
    }
    snd_seq_ev_clear(&ev);
    snd_midi_event_reset_encode(enc);
    long used = snd_midi_event_encode(enc, b, long(n), &ev);
    if (used <= 0 || ev.type == SND_SEQ_EVENT_NONE) return false;
    address();
    return put(ev);
  }

  // A full pool means the kernel is still passing earlier bytes on: wait for it a little, as a
  // long message may, rather than drop the message.
  bool put(snd_seq_event_t& ev) {
    for (int tries = 0; tries < 200; tries++) {
      int r = snd_seq_event_output_direct(seq, &ev);
      if (r >= 0) return true;
      if (r != -EAGAIN) return false;
      usleep(1000);
    }
    return false;
  }

  void closeOut(int h) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = outOpen.find(h);
    if (it == outOpen.end()) return;
    Addr a = it->second;
    outOpen.erase(it);
    for (auto& [k, v] : outOpen)
      if (v == a) return;  // another handle still plays it
    snd_seq_disconnect_to(seq, outPort, a.client, a.port);
  }

  void readLoop() {
    snd_midi_event_t* dec = nullptr;
    if (snd_midi_event_new(64, &dec) < 0) return;
    snd_midi_event_no_status(dec, 1);
    int nfd = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(size_t(nfd) + 1);
    snd_seq_poll_descriptors(seq, fds.data(), unsigned(nfd), POLLIN);
    fds[size_t(nfd)] = {stopFd[0], POLLIN, 0};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[size_t(nfd)].revents) break;
      for (;;) {
        snd_seq_event_t* ev = nullptr;
        int r = snd_seq_event_input(seq, &ev);
        if (r == -ENOSPC) continue;  // the kernel dropped events for us: go on with the rest
        if (r < 0 || !ev) break;
        const int64_t at = monoNow();
        if (ev->type == SND_SEQ_EVENT_SYSEX) continue;  // long data is not taken
        uint8_t buf[16];
        snd_midi_event_reset_decode(dec);
        long n = snd_midi_event_decode(dec, buf, sizeof buf, ev);
        if (n <= 0 || n > 3) continue;
        int idx = -1;
        {
          std::lock_guard<std::mutex> l(mu);
          Addr a{ev->source.client, ev->source.port};
          for (size_t i = 0; i < inOpen.size(); i++)
            if (inOpen[i] == a) idx = inIdx[i];
        }
        std::lock_guard<std::mutex> l(cbMu);
        if (cb) cb(idx, buf, int(n), at);
      }
    }
    snd_midi_event_free(dec);
  }
};

}  // namespace

std::unique_ptr<Ports> seqPorts() {
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) return nullptr;
  // alsa-lib reports a missing device on standard error; the check above keeps that quiet.
  auto p = std::make_unique<SeqPorts>();
  if (!p->start()) return nullptr;
  return p;
}

}  // namespace midi
