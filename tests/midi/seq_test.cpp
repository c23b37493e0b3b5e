// The port layer and the output scheduler on the kernel's ALSA sequencer, against the test's own
// clients: names, connections as aconnect lists them, bytes both ways, a VirMIDI port unplugged
// and plugged again, and the timing of sends against a reference sender in the same machine, with
// the wall clock stepped an hour in the middle. Skipped where the machine has no sequencer device;
// the cases that unload modules or set the date run only inside the test machine
// (scripts/vm/seqvm.sh, which sets QV_SEQ_VM).
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/audio.h"
#include "base/jobs.h"
#include "base/settings.h"
#include "base/store.h"
#include "builtin/midi/midi_out.h"
#include "midi/callbacks.h"
#include "midi/maps.h"
#include "midi/midi.h"
#include "midi/ports.h"
#include "midi/surface.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "ui/widgets.h"
#include "song/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

int64_t mono() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool inVm() { return std::getenv("QV_SEQ_VM") != nullptr; }

// The margin over the reference sender that timing is judged by: 1 ms, and 1 ms more in an
// address-sanitized build, whose instrumented scheduler path (allocation, locks, maps) costs about
// 0.7 ms per send under the test machine's software emulation and more in the tail on a loaded
// host: there the timed sends' median and 99th percentile are printed, not judged (a build
// without the sanitizer judges them: scripts/vm/seqvm.sh CACHE that build's midi_seq_test).
#if defined(__SANITIZE_ADDRESS__)
constexpr double Margin = 2.0;
constexpr bool Sanitized = true;
#else
constexpr double Margin = 1.0;
constexpr bool Sanitized = false;
#endif

// A client of the test with one port both ways. With `stamped` it owns a queue running in real
// time, and every event reaching its port carries the queue's time of arrival, turned here into
// the monotonic clock.
struct Peer {
  snd_seq_t* seq = nullptr;
  snd_midi_event_t* dec = nullptr;
  int id = 0, port = -1, queue = -1;
  int64_t base = 0;  // monotonic ns at queue time 0
  struct Got {
    Bytes b;
    int64_t ns = 0;
    int src = 0;
  };

  bool open(const char* client, const char* name, bool stamped = false) {
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_set_client_name(seq, client);
    snd_seq_set_input_buffer_size(seq, 1 << 18);
    // The kernel keeps 200 events for a client that has not read them yet by default: a test
    // thread held back by a busy machine for a second or two would lose the rest of a clock run.
    snd_seq_set_client_pool_input(seq, 2000);
    id = snd_seq_client_id(seq);
    snd_seq_port_info_t* pi;
    snd_seq_port_info_alloca(&pi);
    snd_seq_port_info_set_name(pi, name);
    snd_seq_port_info_set_capability(pi, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                                             SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(pi, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (stamped) {
      queue = snd_seq_alloc_named_queue(seq, "qv stamps");
      if (queue < 0) return false;
      snd_seq_port_info_set_timestamping(pi, 1);
      snd_seq_port_info_set_timestamp_real(pi, 1);
      snd_seq_port_info_set_timestamp_queue(pi, queue);
    }
    if (snd_seq_create_port(seq, pi) < 0) return false;
    port = snd_seq_port_info_get_port(pi);
    snd_midi_event_new(1 << 20, &dec);
    snd_midi_event_no_status(dec, 1);
    if (stamped) {
      snd_seq_start_queue(seq, queue, nullptr);
      snd_seq_drain_output(seq);
      // The queue's time 0 on the monotonic clock: read both as close together as we can.
      snd_seq_queue_status_t* qs;
      snd_seq_queue_status_alloca(&qs);
      int64_t best = INT64_MAX;
      for (int i = 0; i < 20; i++) {
        const int64_t a = mono();
        snd_seq_get_queue_status(seq, queue, qs);
        const int64_t b = mono();
        const snd_seq_real_time_t* rt = snd_seq_queue_status_get_real_time(qs);
        if (b - a < best) {
          best = b - a;
          base = (a + b) / 2 - (int64_t(rt->tv_sec) * 1'000'000'000 + rt->tv_nsec);
        }
      }
    }
    return true;
  }
  ~Peer() {
    if (dec) snd_midi_event_free(dec);
    if (seq) snd_seq_close(seq);
  }
  // Waits up to `ms` for `count` messages (or for the timeout alone with count 0).
  std::vector<Got> take(size_t count, int ms) {
    std::vector<Got> r;
    const int64_t end = mono() + int64_t(ms) * 1'000'000;
    int nfd = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(size_t(std::max(nfd, 1)));
    snd_seq_poll_descriptors(seq, fds.data(), unsigned(nfd), POLLIN);
    Bytes buf(1 << 20);
    // Long messages come in pieces that are joined here; a message counts once it is whole.
    auto whole = [&] { return r.size() - (!r.empty() && r.back().b.front() == 0xF0 && r.back().b.back() != 0xF7); };
    while ((count == 0 || whole() < count) && mono() < end) {
      snd_seq_event_t* ev = nullptr;
      int e = snd_seq_event_input(seq, &ev);
      if (e < 0 || !ev) {
        poll(fds.data(), nfd_t(nfd), 20);
        continue;
      }
      if (ev->type == SND_SEQ_EVENT_PORT_SUBSCRIBED || ev->type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED) continue;
      long n = snd_midi_event_decode(dec, buf.data(), long(buf.size()), ev);
      if (n <= 0) continue;
      Got g;
      g.b.assign(buf.begin(), buf.begin() + n);
      g.src = ev->source.client;
      g.ns = queue >= 0 ? base + int64_t(ev->time.time.tv_sec) * 1'000'000'000 + ev->time.time.tv_nsec : mono();
      if (ev->type == SND_SEQ_EVENT_SYSEX && !r.empty() && r.back().b.front() == 0xF0 && r.back().b.back() != 0xF7 &&
          r.back().src == g.src) {
        r.back().b.insert(r.back().b.end(), g.b.begin(), g.b.end());
        continue;
      }
      r.push_back(std::move(g));
    }
    return r;
  }
  using nfd_t = nfds_t;
  bool sendDirect(const Bytes& b) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_midi_event_t* enc = nullptr;
    snd_midi_event_new(16, &enc);
    snd_midi_event_encode(enc, b.data(), long(b.size()), &ev);
    snd_midi_event_free(enc);
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq, &ev) >= 0;
  }
};

std::string sh(const std::string& cmd) {
  std::string r;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char b[512];
    while (fgets(b, sizeof b, f)) r += b;
    pclose(f);
  }
  return r;
}

// The block of `aconnect -l` that lists the named client.
std::string aconnectOf(const std::string& client) {
  const std::string all = sh("aconnect -l 2>&1");
  const size_t at = all.find("'" + client + "'");
  if (at == std::string::npos) return "";
  const size_t next = all.find("\nclient ", at);
  return all.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

struct Seq : ::testing::Test {
  void SetUp() override {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) GTEST_SKIP() << "no sequencer device on this machine";
  }
  void vmOnly() {
    if (!inVm()) GTEST_SKIP() << "unloads modules or sets the date: runs inside scripts/vm/seqvm.sh";
  }
};

TEST_F(Seq, BytesBothWaysBetweenTheProgramAndAPeer) {
  auto ports = midi::seqPorts();
  ASSERT_TRUE(ports);
  Peer peer;
  ASSERT_TRUE(peer.open("qv peer", "qv peer port"));
  auto ins = ports->scanIn();
  auto it = std::find(ins.begin(), ins.end(), "qv peer port");
  ASSERT_NE(it, ins.end());
  std::atomic<int> got{0};
  std::vector<uint8_t> bytes;
  std::mutex mu;
  ports->setIn([&](int, const uint8_t* b, int n, int64_t) {
    std::lock_guard<std::mutex> l(mu);
    bytes.insert(bytes.end(), b, b + n);
    got++;
  });
  ASSERT_TRUE(ports->openIn(int(it - ins.begin())));
  ASSERT_TRUE(peer.sendDirect({0x90, 60, 0}));
  auto t0 = std::chrono::steady_clock::now();
  while (got < 1 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x90, 60, 0})) << "a note-on of velocity 0 stays one";
  }
  auto outs = ports->scanOut();
  auto o = std::find(outs.begin(), outs.end(), "qv peer port");
  ASSERT_NE(o, outs.end());
  int h = ports->openOut(int(o - outs.begin()));
  ASSERT_GT(h, 0);
  std::vector<uint8_t> sx(3000, 0x22);
  sx.front() = 0xF0;
  sx.back() = 0xF7;
  EXPECT_TRUE(ports->send(h, std::vector<uint8_t>{0xB0, 7, 100}.data(), 3));
  EXPECT_TRUE(ports->send(h, sx.data(), sx.size()));
  auto log = peer.take(2, 10000);
  ASSERT_EQ(log.size(), 2u) << (log.empty() ? 0 : log[0].b.size());
  EXPECT_EQ(log[0].b, (Bytes{0xB0, 7, 100}));
  EXPECT_EQ(log[1].b, sx) << "a long message arrives whole and in order";
  ports->closeOut(h);
  ports->closeIns();
}

// A burst from a peer while the port thread is held back (here by the callback itself, on a busy
// machine by the scheduler): the kernel keeps all of it for the thread, which reads every message
// in order once it goes on; none is refused to the sender.
TEST_F(Seq, ABurstWhileThePortThreadIsHeldBackIsKeptWhole) {
  auto ports = midi::seqPorts();
  ASSERT_TRUE(ports);
  Peer peer;
  ASSERT_TRUE(peer.open("qv burst", "qv burst port"));
  auto ins = ports->scanIn();
  auto it = std::find(ins.begin(), ins.end(), "qv burst port");
  ASSERT_NE(it, ins.end());
  std::atomic<bool> held{false}, go{false};
  std::mutex mu;
  std::vector<int> got;
  ports->setIn([&](int, const uint8_t* b, int n, int64_t) {
    if (n == 3 && b[0] == 0xB0 && b[1] == 0 && b[2] == 0) {
      held = true;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> l(mu);
    got.push_back(n == 3 ? b[1] << 7 | b[2] : -1);
  });
  ASSERT_TRUE(ports->openIn(int(it - ins.begin())));
  ASSERT_TRUE(peer.sendDirect({0xB0, 0, 0}));
  for (int i = 0; i < 2000 && !held; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(held) << "the first message reached the port thread";
  constexpr int N = 1000;  // within what the kernel keeps for a client
  int refused = 0;
  for (int i = 1; i <= N; i++)
    if (!peer.sendDirect({0xB0, uint8_t(i >> 7), uint8_t(i & 127)})) refused++;
  go = true;
  const int64_t end = mono() + 20'000'000'000;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu);
      if (int(got.size()) >= N + 1 - refused || mono() > end) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ports->closeIns();
  EXPECT_EQ(refused, 0) << "the kernel refused the sender";
  std::lock_guard<std::mutex> l(mu);
  std::vector<int> want(N + 1);
  for (int i = 0; i <= N; i++) want[size_t(i)] = i;
  EXPECT_EQ(got, want) << "every message, in order";
}

// Names as the pickers show them: kernel clients' padding gone, the client's name before a port
// name that does not begin with it, no numbers, our client and System left out, client order;
// repeated outputs numbered, repeated inputs sharing their name; a nameless port.
TEST_F(Seq, PortNamesAndTheConnectionsAconnectLists) {
  Peer a, b, anon;
  ASSERT_TRUE(a.open("twin", "twin port"));
  ASSERT_TRUE(b.open("twin", "twin port"));
  ASSERT_TRUE(anon.open("   ", "   "));
  auto ports = midi::seqPorts();
  ASSERT_TRUE(ports);
  const auto ins = ports->scanIn(), outs = ports->scanOut();
  for (auto& n : ins) {
    EXPECT_EQ(n.find("quorvane"), std::string::npos) << n;
    EXPECT_EQ(n.rfind("System", 0), std::string::npos) << n;
    EXPECT_TRUE(n.empty() || (n.back() != ' ' && n.front() != ' ')) << "'" << n << "'";
  }
  if (inVm()) {
    // The test machine's kernel clients: Midi Through (14), VirMIDI 0-0 and 0-1 (padded names).
    const std::vector<std::string> kernel = {"Midi Through Port-0", "Virtual Raw MIDI 0-0 VirMIDI 0-0",
                                             "Virtual Raw MIDI 0-1 VirMIDI 0-1"};
    ASSERT_GE(ins.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ins.begin(), ins.begin() + 3), kernel);
    EXPECT_EQ(std::vector<std::string>(outs.begin(), outs.begin() + 3), kernel);
  }
  // The test's clients come after the kernel's, in the order they were made.
  auto mine = [](const std::vector<std::string>& v) {
    std::vector<std::string> r;
    for (auto& n : v)
      if (n.rfind("twin", 0) == 0 || n == "midi device") r.push_back(n);
    return r;
  };
  EXPECT_EQ(mine(ins), (std::vector<std::string>{"twin port", "twin port", "midi device"}));
  EXPECT_EQ(mine(outs), (std::vector<std::string>{"twin port", "twin port 2", "midi device"}));

  // Every input opened: our client's input is connected from each of them, as aconnect shows.
  for (size_t i = 0; i < ins.size(); i++) EXPECT_TRUE(ports->openIn(int(i))) << ins[i];
  std::string ours = aconnectOf("quorvane");
  ASSERT_FALSE(ours.empty()) << sh("aconnect -l");
  for (int c : {a.id, b.id, anon.id})
    EXPECT_NE(ours.find(std::to_string(c) + ":0"), std::string::npos) << c << " in\n" << ours;
  if (inVm()) {
    for (const char* k : {"14:0", "16:0", "17:0"}) EXPECT_NE(ours.find(k), std::string::npos) << k << "\n" << ours;
  }
  EXPECT_EQ(ours.find("Connecting To"), std::string::npos) << "no output connection before a send\n" << ours;
  ports->closeIns();
  EXPECT_EQ(aconnectOf("quorvane").find("Connected From"), std::string::npos) << aconnectOf("quorvane");
}

// The program's output end to end: the scheduler thread, a destination connected from its first
// send, closed again after 6 s without one, a panic and overlapping notes at the peer.
struct SeqOut : Seq {
  void SetUp() override {
    Seq::SetUp();
    if (IsSkipped()) return;
    qvtest::resetSong();
    base::settings = base::defaults();
    base::syncSET();
    midi::midiReset();
    midi::hooks = {};
    midi::out.clock = nullptr;
    qvtest::endCallbacks(mono());
    audio::outNow = {};
    auto p = midi::seqPorts();
    ASSERT_TRUE(p);
    midi::usePorts(std::move(p));
  }
  void TearDown() override {
    midi::midiReset();
  }
  static std::vector<Bytes> bytes(const std::vector<Peer::Got>& g) {
    std::vector<Bytes> r;
    for (auto& x : g) r.push_back(x.b);
    return r;
  }
};

TEST_F(SeqOut, PanicAndRepeatedNotesReachThePeerAsTheyShould) {
  Peer peer;
  ASSERT_TRUE(peer.open("qv peer", "qv peer port"));
  midi::initMidiOut();
  ASSERT_TRUE(midi::moThreaded());
  const std::string name = "qv peer port";
  ASSERT_TRUE(midi::moHas(name));
  EXPECT_EQ(aconnectOf("quorvane").find("Connecting To"), std::string::npos);
  // One key struck twice, then released twice: on; off, on; nothing; off.
  struct Step {
    Bytes send;
    std::vector<Bytes> want;
  };
  const std::vector<Step> steps = {{{0x90, 60, 100}, {{0x90, 60, 100}}},
                                   {{0x90, 60, 90}, {{0x80, 60, 0}, {0x90, 60, 90}}},
                                   {{0x80, 60, 0}, {}},
                                   {{0x80, 60, 0}, {{0x80, 60, 0}}}};
  for (size_t i = 0; i < steps.size(); i++) {
    midi::moQueue(name, steps[i].send, 0);
    auto g = peer.take(steps[i].want.empty() ? 0 : steps[i].want.size(), steps[i].want.empty() ? 300 : 5000);
    EXPECT_EQ(bytes(g), steps[i].want) << "step " << i;
  }
  const std::string conn = aconnectOf("quorvane");
  EXPECT_NE(conn.find("Connecting To: " + std::to_string(peer.id) + ":0"), std::string::npos) << conn;
  // Panic: the sounding notes' offs in key order, then All Notes Off on each channel that sounded.
  midi::moQueue(name, {0x90, 64, 100}, 0);
  midi::moQueue(name, {0x90, 62, 100}, 0);
  midi::moQueue(name, {0x93, 50, 100}, 0);
  EXPECT_EQ(peer.take(3, 5000).size(), 3u);
  midi::moPanic(name, -1);
  EXPECT_EQ(bytes(peer.take(0, 1500)), (std::vector<Bytes>{{0x80, 62, 0},
                                                            {0x80, 64, 0},
                                                            {0x83, 50, 0},
                                                            {0xB0, 0x7B, 0},
                                                            {0xB3, 0x7B, 0}}));
  // Six seconds without a send: the scan closes the connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(6300));
  midi::moScan();
  EXPECT_EQ(aconnectOf("quorvane").find("Connecting To"), std::string::npos) << aconnectOf("quorvane");
  // A peer vanishing with messages on their way: the rest is dropped, nothing hangs.
  for (int i = 0; i < 50; i++) midi::moQueue(name, {0xB0, 1, uint8_t(i)}, 0.002 * i);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  snd_seq_close(peer.seq);
  peer.seq = nullptr;
  midi::moFlush(200);
  midi::moScan();
  EXPECT_FALSE(midi::moHas(name));
}

// Kernel-side timing: the scheduler's sends stamped on arrival by the peer's real-time queue,
// beside a reference sender (a thread sleeping to the same instants), with the wall clock set an
// hour ahead half way through each round. The scheduler's median and 99th-percentile errors stay
// within the reference's and 1 ms; none is sent early or held.
TEST_F(SeqOut, TimedSendsKeepToTheirInstantsLikeAReferenceThroughAWallClockStep) {
  vmOnly();
  Peer peer, ref;
  ASSERT_TRUE(peer.open("qv peer", "qv peer port", true));
  ASSERT_TRUE(ref.open("qv ref", "qv ref port"));
  ASSERT_GE(snd_seq_connect_to(ref.seq, ref.port, peer.id, peer.port), 0);
  midi::initMidiOut();
  ASSERT_TRUE(midi::moThreaded());
  const std::string name = "qv peer port";
  ASSERT_TRUE(midi::moHas(name));
  constexpr int Warm = 40, N = 400, Rounds = 3;
  constexpr int64_t Gap = 5'000'000;
  auto pct = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
  };
  // A machine under load favours one sender or the other for a while: each statistic is judged on
  // its median over three rounds, each round with its own step of the wall clock.
  std::vector<double> dMed, dP99, early, refMed, refP99;
  for (int round = 0; round < Rounds; round++) {
    const int64_t t0 = mono() + 200'000'000;
    std::vector<int64_t> at(Warm + N);
    for (int i = 0; i < Warm + N; i++) at[size_t(i)] = t0 + i * Gap;
    for (int i = 0; i < Warm + N; i++) {
      midi::moEv e;
      e.wall = at[size_t(i)];
      e.port = name;
      e.b = {0xB0, uint8_t(i >> 7), uint8_t(i & 127)};
      e.n = 3;
      midi::moPush(e);
    }
    std::thread refTh([&] {
      for (int i = 0; i < Warm + N; i++) {
        timespec ts{time_t(at[size_t(i)] / 1'000'000'000), long(at[size_t(i)] % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        ref.sendDirect({0xB1, uint8_t(i >> 7), uint8_t(i & 127)});
      }
    });
    std::thread stepTh([&] {
      const int64_t when = at[Warm + N / 2] + Gap / 2;
      timespec ts{time_t(when / 1'000'000'000), long(when % 1'000'000'000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      std::system("date -s @$(( $(date +%s) + 3600 )) >/dev/null");
    });
    auto got = peer.take(2 * (Warm + N), 30000);
    refTh.join();
    stepTh.join();
    std::vector<double> ours, theirs;
    int lastOurs = -1;
    for (auto& g : got) {
      ASSERT_EQ(g.b.size(), 3u);
      const int i = g.b[1] * 128 + g.b[2];
      if (g.b[0] == 0xB0) {
        EXPECT_EQ(i, lastOurs + 1) << "in order, none lost";
        lastOurs = i;
      }
      if (i < Warm) continue;
      (g.b[0] == 0xB0 ? ours : theirs).push_back(double(g.ns - at[size_t(i)]) / 1e6);
    }
    ASSERT_EQ(ours.size(), size_t(N)) << "none held by the step";
    ASSERT_EQ(theirs.size(), size_t(N));
    std::printf("timing (ms) median/p99/min: ours %.3f %.3f %.3f, reference %.3f %.3f %.3f\n", pct(ours, 0.5),
                pct(ours, 0.99), pct(ours, 0), pct(theirs, 0.5), pct(theirs, 0.99), pct(theirs, 0));
    dMed.push_back(pct(ours, 0.5) - pct(theirs, 0.5));
    refMed.push_back(pct(theirs, 0.5));
    refP99.push_back(pct(theirs, 0.99));
    dP99.push_back(pct(ours, 0.99) - pct(theirs, 0.99));
    // A step read as time passing would send everything still queued at once, up to a second
    // early; the arrival stamps' own spread is the reference's.
    early.push_back(pct(theirs, 0) - (pct(theirs, 0.99) - pct(theirs, 0.5)) - pct(ours, 0));
  }
  // What the reference itself moves from round to round is what this machine can tell apart.
  auto range = [&](const std::vector<double>& v) { return pct(v, 1) - pct(v, 0); };
  if (!Sanitized) {
    EXPECT_LE(pct(dMed, 0.5), Margin + range(refMed));
    EXPECT_LE(pct(dP99, 0.5), Margin + range(refP99));
  }
  EXPECT_LE(pct(early, 1), Margin) << "nothing leaves before its instant";
}

// Least-squares line through (i, y_i): its slope and the rms of what is left.
std::pair<double, double> fitLine(const std::vector<double>& y) {
  const double n = double(y.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < y.size(); i++) {
    sx += double(i);
    sy += y[i];
    sxx += double(i) * double(i);
    sxy += double(i) * y[i];
  }
  const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx), a = (sy - b * sx) / n;
  double r = 0;
  for (size_t i = 0; i < y.size(); i++) r += (y[i] - a - b * double(i)) * (y[i] - a - b * double(i));
  return {b, std::sqrt(r / n)};
}

// The median of the slopes between every two points (i, y_i), robust to a run of outliers, and
// the half width of the interval of three standard deviations its ranks give.
std::pair<double, double> medianSlope(const std::vector<double>& y) {
  std::vector<double> s;
  for (size_t i = 0; i < y.size(); i++)
    for (size_t j = i + 1; j < y.size(); j++) s.push_back((y[j] - y[i]) / double(j - i));
  std::sort(s.begin(), s.end());
  const double n = double(y.size()), m = double(s.size());
  const double c = 3 * std::sqrt(n * (n - 1) * (2 * n + 5) / 18);
  auto at = [&](double r) { return s[size_t(std::clamp(r, 0.0, m - 1))]; };
  return {at(m / 2), (at((m + c) / 2) - at((m - c) / 2)) / 2};
}

// Clock out at 120 bpm for 10 s, the transport's steps played by the test as the step scheduler
// would, a little ahead of time, on an output stamp kept fresh: 24 clocks a quarter, the mean
// interval 20.833 ms, jitter within a reference sender's and 0.5 ms; song position and continue
// 2 and 1 ms before the first clock. Each round starts the transport again.
TEST_F(SeqOut, ClockOutAtAPeerKeepsItsIntervals) {
  vmOnly();
  Peer peer, ref;
  ASSERT_TRUE(peer.open("qv peer", "qv peer port", true));
  ASSERT_TRUE(ref.open("qv ref", "qv ref port"));
  ASSERT_GE(snd_seq_connect_to(ref.seq, ref.port, peer.id, peer.port), 0);
  midi::initMidiOut();
  const std::string name = "qv peer port";
  auto l = base::newList();
  l->push_back(base::Value(name));
  base::settings->Set("clockOut", base::Value(l));
  base::syncSET();
  midi::clockSync();
  song::bpm = song::baseBpm = 120;
  song::songMode = true;
  const double sd = 0.125, lead = 0.3;
  const int steps = 80;  // 10 s
  // As with the timed sends, the jitter is judged on its median over three rounds, within what
  // the reference's own jitter moves between rounds.
  std::vector<double> dRms, refJit, ivOver, posOver, startOver;
  for (int round = 0; round < 3; round++) {
    song::globalStep = 0;
    const int64_t t0 = mono();
    std::vector<int64_t> refAt;
    for (int k = 0; k < steps * 6; k++) refAt.push_back(t0 + int64_t((lead + k * sd / 6) * 1e9) + 3'000'000);
    // The output calls back all along, time 0 at t0.
    qvtest::LiveCallbacks live(t0, 0, mono);
    std::thread refTh([&] {
      for (int64_t w : refAt) {
        timespec ts{time_t(w / 1'000'000'000), long(w % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        ref.sendDirect({0xF8});
      }
    });
    std::vector<Peer::Got> got;
    for (int k = 0; k < steps; k++) {
      const double t = lead + k * sd;
      // The step is scheduled 100 ms ahead, as the transport's look-ahead does.
      const int64_t at = t0 + int64_t((t - 0.1) * 1e9);
      while (mono() < at) {
        auto g = peer.take(0, int(std::max<int64_t>(1, (at - mono()) / 1'000'000)));
        got.insert(got.end(), g.begin(), g.end());
      }
      song::globalStep = k;
      song::arrBar = 2 + k / 16;
      song::stepInBar = k % 16;
      midi::clockStep(t);
    }
    const size_t want = 2 + 2 * size_t(steps * 6);
    auto g = peer.take(want > got.size() ? want - got.size() : 1, 20000);
    got.insert(got.end(), g.begin(), g.end());
    refTh.join();
    std::vector<double> ours, theirs;
    std::vector<std::pair<std::string, double>> marks;
    for (auto& x : got) {
      const double ms = double(x.ns - t0) / 1e6;
      if (x.src == ref.id)
        theirs.push_back(ms);
      else if (x.b == Bytes{0xF8})
        ours.push_back(ms);
      else
        marks.push_back({x.b.size() == 3 ? "f2 " + std::to_string(x.b[1] | x.b[2] << 7) : "fb", ms});
    }
    ASSERT_EQ(ours.size(), size_t(steps * 6)) << "24 clocks a quarter";
    ASSERT_EQ(theirs.size(), size_t(steps * 6));
    auto [ourIv, ourRms] = fitLine(ours);
    auto [refIv, refRms] = fitLine(theirs);
    dRms.push_back(ourRms - refRms);
    refJit.push_back(refRms);
    std::printf("clock: interval %.4f ms rms %.3f ms; reference %.4f ms rms %.3f ms\n", ourIv, ourRms, refIv, refRms);
    // Both measured by the peer queue's clock, which may run a little apart from the monotonic
    // one the senders sleep on: the reference's interval is the measure's 20.833 ms, and a clock
    // whose mean interval is that leaves its difference to the reference without a trend. A busy
    // machine holds a sender back in bursts (a run of late clocks, never an early one), which a
    // least-squares line follows and its standard error does not allow for; the trend is judged
    // by the median of the pairwise slopes and the interval its ranks give.
    std::vector<double> diff;
    for (size_t i = 0; i < ours.size(); i++) diff.push_back(ours[i] - theirs[i]);
    auto [trend, within] = medianSlope(diff);
    std::printf("trend %.4f ms a clock against the reference, within %.4f\n", trend, within);
    ivOver.push_back(std::fabs(trend) - (0.01 + within));
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].first, "f2 32") << "bar 3 of four quarters";
    EXPECT_EQ(marks[1].first, "fb");
    // Each mark's place before the first clock, against what the reference's own spread allows.
    std::vector<double> refErr;
    for (size_t i = 0; i < theirs.size(); i++) refErr.push_back(theirs[i] - double(refAt[i] - t0) / 1e6);
    std::sort(refErr.begin(), refErr.end());
    const double spread = refErr[refErr.size() * 99 / 100] - refErr[refErr.size() / 2] + 0.5;
    std::printf("marks: %.3f %.3f ms before the first clock (spread %.3f)\n", ours[0] - marks[0].second,
                ours[0] - marks[1].second, spread);
    posOver.push_back(std::fabs(marks[0].second - ours[0] + 2) - spread);
    startOver.push_back(std::fabs(marks[1].second - ours[0] + 1) - spread);
  }
  std::sort(posOver.begin(), posOver.end());
  std::sort(startOver.begin(), startOver.end());
  EXPECT_LE(posOver[1], 0) << "song position 2 ms before the first clock";
  EXPECT_LE(startOver[1], 0) << "continue 1 ms before the first clock";
  std::sort(dRms.begin(), dRms.end());
  std::sort(refJit.begin(), refJit.end());
  std::sort(ivOver.begin(), ivOver.end());
  EXPECT_LE(ivOver[1], 0) << "the mean interval is 20.833 ms";
  EXPECT_LE(dRms[1], Margin / 2 + refJit[2] - refJit[0]);
}

// Clock in from a peer: a drum machine's clock at 125 bpm through the sequencer leads the song's
// tempo once twelve clocks have come, the tempo title names the port, a gap ends following.
TEST_F(SeqOut, AnOutsideClockFromAPeerLeadsTheTempo) {
  vmOnly();
  Peer peer;
  ASSERT_TRUE(peer.open("drum box", "drum box out"));
  base::settings->Set("clockIn", base::Value("drum box out"));
  base::syncSET();
  midi::clockSync();
  song::bpm = song::baseBpm = 100;
  midi::initMidi();
  ASSERT_EQ(midi::midiNames().empty(), false);
  const int64_t t0 = mono() + 100'000'000, iv = int64_t(60.0 / 125 / 24 * 1e9);
  constexpr int N = 96;  // four quarters
  // The instants the clocks really left the peer: the reference the tempo is judged by, since a
  // sender on a loaded machine keeps its times only on average.
  std::vector<int64_t> sentAt(N);
  std::thread th([&] {
    for (int i = 0; i < N; i++) {
      const int64_t w = t0 + i * iv;
      timespec ts{time_t(w / 1'000'000'000), long(w % 1'000'000'000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      peer.sendDirect({0xF8});
      sentAt[size_t(i)] = mono();
    }
  });
  bool earlyFollow = false;
  const int64_t end = t0 + N * iv + 50'000'000;
  while (mono() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    base::drainMain();
    midi::clockInPoll();
    if (mono() < t0 + 8 * iv && midi::clockFollowing()) earlyFollow = true;
  }
  th.join();
  EXPECT_FALSE(earlyFollow) << "not before the twelfth clock";
  ASSERT_TRUE(midi::clockFollowing());
  // The tempo of the last quarter as sent, and how much the sender's own quarters differ.
  auto quarterBpm = [&](int last) { return 60e9 / double(sentAt[size_t(last)] - sentAt[size_t(last - 24)]); };
  const double sentBpm = quarterBpm(N - 1), wobble = std::fabs(sentBpm - quarterBpm(N - 25));
  EXPECT_NEAR(midi::cin.bpm, 125, 1.0 + std::fabs(sentBpm - 125) + wobble)
      << "sent at " << sentBpm << " bpm over the last quarter, " << wobble << " from the one before";
  EXPECT_NEAR(song::bpm, midi::cin.bpm, 0.005) << "the song's tempo, to a hundredth";
  EXPECT_EQ(midi::tempoTitle().rfind("tempo from the midi clock of drum box out: ", 0), 0u) << midi::tempoTitle();
  EXPECT_EQ(midi::cin.restore, 100);
  // The clock stops: after the gap the song plays on at the outside tempo it had taken (one
  // within 60..200 bpm is kept).
  const int64_t quiet = mono() + 1'500'000'000;
  double had = midi::cin.bpm;  // the outside tempo while it still led
  while (mono() < quiet && midi::clockFollowing()) {
    had = midi::cin.bpm;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    base::drainMain();
    midi::clockInPoll();
  }
  EXPECT_FALSE(midi::clockFollowing());
  EXPECT_FALSE(song::clockFollow);
  EXPECT_NEAR(song::bpm, had, 1.0) << "the tempo it had";
  EXPECT_NEAR(song::bpm, 125, 1.0 + std::fabs(sentBpm - 125) + wobble);
}

// Bytes written to a VirMIDI device reach the program from its sequencer port; unloading the
// module takes its ports out of the next scan and loading it again brings them back.
TEST_F(Seq, AVirmidiPortDeliversGoesAwayAndComesBack) {
  vmOnly();
  auto ports = midi::seqPorts();
  ASSERT_TRUE(ports);
  std::mutex mu;
  std::vector<std::pair<int, Bytes>> got;
  ports->setIn([&](int idx, const uint8_t* b, int n, int64_t) {
    std::lock_guard<std::mutex> l(mu);
    got.push_back({idx, Bytes(b, b + n)});
  });
  const std::string vm0 = "Virtual Raw MIDI 0-0 VirMIDI 0-0";
  auto ins = ports->scanIn();
  auto it = std::find(ins.begin(), ins.end(), vm0);
  ASSERT_NE(it, ins.end());
  const int idx = int(it - ins.begin());
  ASSERT_TRUE(ports->openIn(idx));
  const int fd = ::open("/dev/snd/midiC0D0", O_WRONLY);
  ASSERT_GE(fd, 0);
  auto put = [&](const Bytes& all) {
    size_t off = 0;
    while (off < all.size()) {
      const ssize_t w = ::write(fd, all.data() + off, all.size() - off);
      ASSERT_GT(w, 0);
      off += size_t(w);
    }
  };
  // A megabyte of SysEx, then a note with running status: the long message never reaches the
  // callback. On a loaded machine the kernel may drop events of the flood for a reader that falls
  // behind, the note among them: the note is played again until it comes, and nothing else may.
  Bytes sx(1 << 20, 0x11);
  sx.front() = 0xF0;
  sx.back() = 0xF7;
  put(sx);
  const Bytes note = {0x90, 0x40, 0x50, 0x40, 0x00};
  const int64_t start = mono();
  for (int tries = 0; tries < 12; tries++) {
    put(note);
    const int64_t end = mono() + 5'000'000'000;
    bool in = false;
    while (!in && mono() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard<std::mutex> l(mu);
      in = got.size() >= 2;
    }
    if (in) break;
  }
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> l(mu);
    std::printf("a megabyte through VirMIDI in %.1f s\n", double(mono() - start) / 1e9);
    ASSERT_GE(got.size(), 2u);
    for (size_t i = 0; i < got.size(); i++) {
      const Bytes want = i % 2 ? Bytes{0x90, 0x40, 0x00} : Bytes{0x90, 0x40, 0x50};
      EXPECT_EQ(got[i], (std::pair<int, Bytes>{idx, want})) << i << ": running status is undone";
    }
  }
  // The kernel refuses to unload a module whose port is connected: let go of it first, as a
  // keyboard's cable is pulled with nobody listening.
  ports->closeIns();
  ASSERT_EQ(std::system("rmmod snd_virmidi"), 0);
  auto gone = ports->scanIn();
  EXPECT_EQ(std::find(gone.begin(), gone.end(), vm0), gone.end());
  EXPECT_EQ(gone.size(), ins.size() - 2);
  ASSERT_EQ(std::system("insmod /modules/snd-virmidi.ko midi_devs=2"), 0);
  auto back = ports->scanIn();
  EXPECT_EQ(back, ins);
}

// Controller feedback and a control surface against peers: a knob moved at the controller moves
// its control and is not sent back; a change made in the program reaches the controller's output of
// the same name within a tick and what the scheduler takes for any send; a Mackie Control's start,
// first and unchanged ticks and its stop arrive byte for byte as the model below says; a HUI is
// pinged and its answer makes it talk; a Launchpad enters and leaves programmer mode around its grid.
TEST_F(SeqOut, FeedbackAndSurfacesAtPeers) {
  vmOnly();
  Peer pad, xt, hui, lp;
  ASSERT_TRUE(pad.open("Pad", "Pad MIDI"));
  ASSERT_TRUE(xt.open("X-Touch", "X-Touch"));
  ASSERT_TRUE(hui.open("HUI", "HUI"));
  ASSERT_TRUE(lp.open("Launchpad X", "Launchpad X MIDI"));
  midi::hooks.mapCC = midi::mapCC;
  midi::hooks.mapNote = midi::mapNote;
  midi::hooks.surfMessage = midi::surfMessage;
  midi::initMidi();
  midi::initMidiOut();
  midi::moScan();
  auto drain = [] {
    for (int i = 0; i < 5; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      base::drainMain();
    }
  };

  // A control of a device in a channel, reached through its element.
  auto t = std::make_shared<song::Track>();
  t->name = "keys";
  auto d = std::make_shared<devices::Device>();
  d->inst = std::make_shared<devices::Inst>();
  d->fr = ui::newEl("frame");
  auto knob = ui::newEl("knob");
  double value = 0.25;
  knob->Data = ui::ctlTag{[] { return std::string("cutoff"); }, [&] { return value; }, [&](double v) { value = v; }};
  d->fr->Add(knob);
  t->instDev = d;
  song::tracks.push_back(t);
  midi::midiBind b;
  midi::setDev(b, d.get());
  b.t = t;
  b.path = "0";
  b.cc = 20;
  midi::maps.midi = {midi::newBind(b)};
  midi::fb = {};
  midi::fb.init = true;

  ASSERT_TRUE(pad.sendDirect({0xB3, 20, 100}));
  const int64_t until = mono() + 30'000'000'000;
  while (value == 0.25 && mono() < until) drain();
  EXPECT_NEAR(value, 100 / 127.0, 1e-9) << "the knob moved the control";
  EXPECT_EQ(midi::fb.src, "Pad MIDI");
  EXPECT_EQ(midi::fbPort(), "Pad MIDI") << "the output of the input's name";
  midi::fbTick();
  EXPECT_EQ(bytes(pad.take(1, 2000)), (std::vector<Bytes>{{0xB3, 20, 100}})) << "a new output gets every value";
  ASSERT_TRUE(pad.sendDirect({0xB3, 20, 90}));
  const int64_t until2 = mono() + 30'000'000'000;
  while (value != 90 / 127.0 && mono() < until2) drain();
  midi::fbTick();
  EXPECT_TRUE(pad.take(0, 300).empty()) << "a moved knob is not echoed";
  // The scheduler's own delay to the peer, then a change in the program: it waits at most one
  // 50 ms tick and then takes that delay.
  // A change made just before a tick reaches the peer within the tick's 50 ms period plus what
  // the scheduler takes for any send to the peer (the slowest of five plain sends, measured here).
  int64_t ref = 0;
  for (int i = 0; i < 5; i++) {
    const int64_t s0 = mono();
    midi::moRaw("Pad MIDI", {0xB3, 21, uint8_t(i)});
    auto g = pad.take(1, 2000);
    ASSERT_EQ(g.size(), 1u);
    ref = std::max(ref, g[0].ns - s0);
  }
  value = 1;
  const int64_t c0 = mono();
  midi::fbTick();
  auto got = pad.take(1, 2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].b, (Bytes{0xB3, 20, 0x7F})) << "on the channel the knob spoke on";
  EXPECT_LE(double(got[0].ns - c0) / 1e6, 50 + double(ref) / 1e6 + 5 * Margin)
      << "reference delay " << double(ref) / 1e6 << " ms";
  midi::fbTick();
  EXPECT_TRUE(pad.take(0, 200).empty()) << "an unchanged tick sends nothing";

  // A Mackie Control with no channel to show: the start, then the first tick in the same pass.
  song::tracks.clear();
  midi::maps.midi.clear();
  ui::fixedNow = 1'000'000;
  base::settings->Set("surface", base::Value("mackie"));
  base::syncSET();
  midi::surfSync();
  midi::surf.portsAt = -1e9;
  midi::surfTick();
  ASSERT_TRUE(midi::surf.on);
  EXPECT_EQ(midi::surf.in, "X-Touch");
  EXPECT_EQ(midi::surf.out, "X-Touch");
  std::vector<Bytes> want;
  for (int n = 0; n <= 118; n++) want.push_back({0x90, uint8_t(n), 0x00});
  auto cell = [](int off) {
    Bytes m = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, uint8_t(off)};
    m.insert(m.end(), 7, ' ');
    m.push_back(0xF7);
    return m;
  };
  for (int i = 0; i < 8; i++) {
    want.push_back({uint8_t(0xE0 + i), 0, 0});
    want.push_back({0xB0, uint8_t(0x30 + i), 0});
    want.push_back(cell(i * 7));
    want.push_back(cell(56 + i * 7));
  }
  const size_t before = want.size();
  auto log = bytes(xt.take(before + 1, 5000));
  ASSERT_GE(log.size(), before + 1);
  EXPECT_EQ(std::vector<Bytes>(log.begin(), log.begin() + long(before)), want);
  EXPECT_EQ(log[before][0], 0xE8) << "the master fader";
  // The transport lights that are on: play, stop, record, loop.
  const std::pair<int, bool> lights[] = {
      {0x5E, song::isPlaying}, {0x5D, !song::isPlaying}, {0x5F, !song::recMode.empty()}, {0x56, song::loopOn}};
  std::vector<Bytes> lit;
  std::vector<int> litNotes;
  for (auto [n, on] : lights)
    if (on) {
      lit.push_back({0x90, uint8_t(n), 0x7F});
      litNotes.push_back(n);
    }
  std::sort(litNotes.begin(), litNotes.end());
  if (log.size() < before + 1 + lit.size()) {
    auto rest = bytes(xt.take(before + 1 + lit.size() - log.size(), 2000));
    log.insert(log.end(), rest.begin(), rest.end());
  }
  ASSERT_EQ(log.size(), before + 1 + lit.size());
  EXPECT_EQ(std::vector<Bytes>(log.begin() + long(before) + 1, log.end()), lit);
  ui::fixedNow += 40;
  midi::surfTick();
  EXPECT_TRUE(xt.take(0, 300).empty()) << "an unchanged tick sends nothing";
  // Quitting stops it and flushes: the faders down, the rings and meters off, the lit stop light
  // dark, the display cleared, before the program would end.
  midi::surfQuit();
  log = bytes(xt.take(0, 500));
  std::vector<Bytes> stop;
  for (int i = 0; i <= 8; i++) stop.push_back({uint8_t(0xE0 + i), 0, 0});
  for (int i = 0; i < 8; i++) {
    stop.push_back({0xB0, uint8_t(0x30 + i), 0});
    stop.push_back({0xD0, uint8_t(i * 16)});
  }
  for (int n : litNotes) stop.push_back({0x90, uint8_t(n), 0x00});
  Bytes clear = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00};
  clear.insert(clear.end(), 112, ' ');
  clear.push_back(0xF7);
  stop.push_back(clear);
  EXPECT_EQ(log, stop);

  // A HUI: pinged at start; its answer makes it talk.
  base::settings->Set("surface", base::Value("hui"));
  base::syncSET();
  midi::surfSync();
  midi::surf.portsAt = -1e9;
  midi::surfTick();
  ASSERT_TRUE(midi::surf.on);
  EXPECT_EQ(midi::surf.out, "HUI");
  auto h = bytes(hui.take(1, 2000));
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h[0], (Bytes{0x90, 0x00, 0x00}));
  EXPECT_EQ(midi::surfStatus(), "found, waiting for the answer to the ping");
  ASSERT_TRUE(hui.sendDirect({0x90, 0x00, 0x7F}));
  const int64_t hu = mono() + 30'000'000'000;
  while (midi::surfStatus() != "found and talking" && mono() < hu) drain();
  EXPECT_EQ(midi::surfStatus(), "found and talking");
  midi::surfQuit();

  // A Launchpad X: programmer mode on, then the first tick's grid (no channel: every pad and row
  // button dark, in the grid's order); an unchanged tick sends nothing; at the stop, every lit
  // button is put out and programmer mode is left last.
  base::settings->Set("surface", base::Value("launchpad"));
  base::syncSET();
  midi::surfSync();
  midi::surf.portsAt = -1e9;
  midi::surfTick();
  ASSERT_TRUE(midi::surf.on);
  EXPECT_EQ(midi::surf.out, "Launchpad X MIDI");
  std::vector<Bytes> lpWant = {{0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x01, 0xF7}};
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) lpWant.push_back({0x90, uint8_t(81 + j - 10 * i), 0});
  for (int i = 0; i < 8; i++) lpWant.push_back({0xB0, uint8_t(89 - 10 * i), 0});
  auto lpLog = bytes(lp.take(0, 800));
  ASSERT_GE(lpLog.size(), lpWant.size());
  EXPECT_EQ(std::vector<Bytes>(lpLog.begin(), lpLog.begin() + long(lpWant.size())), lpWant);
  std::vector<int> lpLit;  // controller numbers the rest of the first tick lpLit
  for (size_t i = lpWant.size(); i < lpLog.size(); i++) {
    ASSERT_EQ(lpLog[i].size(), 3u);
    EXPECT_EQ(lpLog[i][0], 0xB0) << "only buttons beyond the grid";
    if (lpLog[i][2]) lpLit.push_back(lpLog[i][1]);
  }
  EXPECT_FALSE(lpLit.empty()) << "the arrows and mode buttons show";
  ui::fixedNow += 40;
  midi::surfTick();
  EXPECT_TRUE(lp.take(0, 300).empty()) << "an unchanged tick sends nothing";
  midi::surfQuit();
  std::vector<Bytes> lpStop;
  std::sort(lpLit.begin(), lpLit.end());
  for (int n : lpLit) lpStop.push_back({0xB0, uint8_t(n), 0});
  lpStop.push_back({0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x00, 0xF7});
  EXPECT_EQ(bytes(lp.take(0, 500)), lpStop);
  midi::surfReset();
  midi::mapsClear();
  midi::fbReset();
  song::tracks.clear();
  ui::fixedNow = -1;
}

// A MIDI-out instrument set to a port that is not there yet: once a peer of that name appears and
// the port scan finds it, the instrument's own timer sends its program, its active controllers and
// a centred bend within its 250 ms period (and the scheduler's delay to the peer).
TEST_F(SeqOut, AnOutputPluggedInLaterGetsTheInstrumentsState) {
  vmOnly();
  ui::fixedNow = -1;
  ui::timers.clear();
  midi::initMidiOut();
  devices::Host h;
  h.ac = song::ac;
  h.scale = [] { return 1.0; };
  h.name = "keys";
  devices::InstP in = midiout::xm1Create(h);
  midiout::xm1P d = midiout::xm1Of(*in);
  ASSERT_TRUE(d);
  auto o = base::newObj();
  o->Set("volume", base::Value(0.25));
  o->Set("prog", base::Value(10.0));
  o->Set("port", base::Value("late synth"));
  in->setParams(*o);
  for (int i = 0; i < 30; i++) {
    ui::runTimers();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(d->connected);
  // Arrivals stamped by the peer's own real-time queue: when the bytes reached it, not when this
  // loop came round to read them.
  Peer late;
  ASSERT_TRUE(late.open("late synth", "late synth", true));
  midi::moScan();
  const int64_t t0 = mono();  // the program knows the port from here
  std::vector<Peer::Got> got;
  int64_t gap = 0, last = t0;  // the longest wait between two passes of this loop (its own lateness)
  // The bound only ends a broken run: a starved guest can take seconds; the timing is judged below.
  while (got.size() < 3 && mono() < t0 + 30'000'000'000) {
    const int64_t now = mono();
    gap = std::max(gap, now - last);
    last = now;
    ui::runTimers();
    auto g = late.take(0, 5);
    got.insert(got.end(), g.begin(), g.end());
  }
  EXPECT_TRUE(d->connected);
  ASSERT_EQ(bytes(got), (std::vector<Bytes>{{0xC0, 9}, {0xB0, 7, 0x20}, {0xE0, 0x00, 0x40}}));
  // The reference: the scheduler's first send to another port that has just appeared (the
  // connection to a new destination is made by that send).
  Peer fresh;
  ASSERT_TRUE(fresh.open("fresh ref", "fresh ref", true));
  midi::moScan();
  const int64_t s0 = mono();
  midi::moRaw("fresh ref", {0xB0, 21, 0});
  auto rg = fresh.take(1, 3000);
  ASSERT_EQ(rg.size(), 1u);
  const int64_t ref = rg[0].ns - s0;
  std::printf("plugged in later: state after %.1f ms (first send to a fresh port %.1f ms, loop lateness %.1f ms)\n",
              double(got.back().ns - t0) / 1e6, double(ref) / 1e6, double(gap) / 1e6);
  EXPECT_LE(double(got.back().ns - t0) / 1e6, 250 + double(ref + gap) / 1e6 + 5 * Margin)
      << "reference first send " << double(ref) / 1e6 << " ms, loop lateness " << double(gap) / 1e6 << " ms";
  // Nothing more while nothing changes.
  std::vector<Peer::Got> more;
  for (int i = 0; i < 60; i++) {
    ui::runTimers();
    auto g = late.take(0, 5);
    more.insert(more.end(), g.begin(), g.end());
  }
  EXPECT_TRUE(more.empty());
  for (auto id : h.timers) ui::clearInterval(id);
  if (in->dispose) in->dispose();
}

}  // namespace

namespace {

// A byte script a peer plays from a thread: each message at its monotonic instant, with the
// instant it really left the peer kept for judging (a loaded machine keeps times only on average).
struct Script {
  struct Line {
    Bytes b;
    int64_t at = 0;
  };
  std::vector<Line> lines;
  std::vector<std::atomic<int64_t>> sent;
  std::atomic<size_t> done{0};
  std::thread th;
  explicit Script(std::vector<Line> l) : lines(std::move(l)), sent(lines.size()) {}
  void play(Peer& p) {
    th = std::thread([this, &p] {
      for (size_t i = 0; i < lines.size(); i++) {
        const int64_t w = lines[i].at;
        timespec ts{time_t(w / 1'000'000'000), long(w % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        // Stamped just before the send: the message cannot arrive before it.
        sent[i].store(mono());
        p.sendDirect(lines[i].b);
        done.store(i + 1);
      }
    });
  }
  ~Script() {
    if (th.joinable()) th.join();
  }
};

// The audio-clock time the transport hears a wall instant at, with an output calling back all
// along: 1 s at its first callback's instant (no output latency, no delay compensation).
struct ClockAtPeer : SeqOut {
  Peer peer;
  int64_t stamp = 0;
  std::unique_ptr<qvtest::LiveCallbacks> live;
  void SetUp() override {
    SeqOut::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!inVm()) GTEST_SKIP() << "runs inside scripts/vm/seqvm.sh";
    ASSERT_TRUE(peer.open("drum box", "drum box out"));
    base::settings->Set("clockIn", base::Value("drum box out"));
    base::syncSET();
    midi::clockSync();
    song::bpm = song::baseBpm = 120;
    midi::initMidi();
    stamp = mono();
    live = std::make_unique<qvtest::LiveCallbacks>(stamp, 1.0, mono);
  }
  void TearDown() override {
    live.reset();
    SeqOut::TearDown();
  }
  double heard(int64_t wall) const { return 1.0 + double(wall - stamp) / 1e9; }
  // Runs posted jobs until `done` holds or 5 s pass; the instant the last drain ended (a message
  // it handled had arrived before).
  template <class F>
  int64_t until(F done) {
    const int64_t end = mono() + 5'000'000'000;
    int64_t at = mono();
    while (!done() && mono() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      base::drainMain();
      at = mono();
    }
    return at;
  }
};

// Song position, Start, Continue and Stop from a peer, one after another as a drum machine's
// transport sends them. A move while stopped shows the position; Continue plays from the last
// position and Start from the top, each first step at the instant the message was heard (between
// its sending and the main thread taking it); a move while both run places the next step; a
// position past the song's end lands on its last bar.
TEST_F(ClockAtPeer, SongPositionStartContinueAndStop) {
  struct Case {
    Bytes msg;
    bool plays;
    const char* text;  // the position text while stopped ("" when it plays)
    int bar, step;     // stopped: the start bar; playing: the next step to schedule
    bool timed;        // the first step of a fresh start, judged against the send
  } cases[] = {
      {{0xF2, 5, 0}, false, "1.2.2", 0, 0, false},
      {{0xF2, 20, 0}, false, "2.2.1", 1, 0, false},
      {{0xF2, 0x7F, 0x7F}, false, "104.4.4", 103, 0, false},
      {{0xF2, 64, 0}, false, "5.1.1", 4, 0, false},
      {{0xFB}, true, "", 4, 0, true},
      {{0xFC}, false, "", -1, 0, false},
      {{0xFA}, true, "", 0, 0, true},
      {{0xF2, 32, 0}, true, "", 2, 0, false},
      {{0xF2, 0x7F, 0x7F}, true, "", 103, 15, false},
      {{0xFC}, false, "", -1, 0, false},
  };
  for (auto& c : cases) {
    const std::string what = std::to_string(c.msg[0]) + (c.msg.size() > 1 ? " " + std::to_string(c.msg[1] | c.msg[2] << 7) : "");
    song::posText.clear();
    const int jumps = song::jumpCount;
    const bool was = song::isPlaying;
    Script s({{c.msg, mono() + 20'000'000}});
    s.play(peer);
    s.th.join();
    const int64_t sent = s.sent[0].load();
    int64_t handled = 0;
    if (c.plays != was)
      handled = until([&] { return song::isPlaying == c.plays; });
    else if (!c.plays && c.text[0])
      handled = until([&] { return !song::posText.empty(); });
    else
      handled = until([&] { return song::arrBar == c.bar && song::stepInBar == c.step; });
    ASSERT_EQ(song::isPlaying, c.plays) << what;
    if (!c.plays) {
      if (c.text[0]) {
        EXPECT_EQ(song::posText, c.text) << what;
        EXPECT_EQ(song::startBar, c.bar) << what;
      }
      continue;
    }
    EXPECT_EQ(song::arrBar, c.bar) << what;
    EXPECT_EQ(song::stepInBar, c.step) << what;
    EXPECT_TRUE(song::songMode) << what;
    if (c.timed) {
      // Nothing is scheduled yet (the audio clock stands at 0): the next step is the first.
      EXPECT_GE(song::nextStepTime, heard(sent) - 1e-6) << what;
      EXPECT_LE(song::nextStepTime, heard(handled) + 1e-6) << what;
    } else {
      EXPECT_EQ(song::jumpCount, jumps + 1) << what << ": a move to another bar is a jump";
    }
  }
}

// The outside clock leads while the song plays from its Start; the song's own steps are placed
// against the instants the peer really sent its clocks, late or early by a table's offset. A late
// own clock plays faster and an early one slower, by at most 5 %; errors of half a second or more
// are not folded in and leave the tempo at the outside one. A clock arrives some time after it
// was sent, which makes a late own clock look less late and an early one earlier: only a late one
// has a known bound (its offset), so only there is a small error shown to stay below the 5 %.
// The own clocks between two own steps are placed by the song's step length, which the tempo fit
// of a loaded machine's late arrivals can make a little longer than the peer's: a late own clock
// may then look up to 0.01 s later than its offset (the phase bound below allows that much), so
// the small late error sits that far under the cap's 0.1 s.
// Half a second without a clock ends the clock's lead, as it should: a run in which the machine
// stood still for nearly that long (the peer's sends, or the rounds of this test, 0.4 s or more
// apart: a loaded host stops the emulated machine at times) is run again rather than judged.
TEST_F(ClockAtPeer, PhaseNudgesTheTempoTowardsTheOutsideClock) {
  enum Cap { Below, At, Either };
  struct Case {
    double offset;  // own step time minus the peer's send instant, seconds
    int sign;       // of the correction: +1 faster, -1 slower, 0 none
    Cap cap;        // whether the correction reaches its 5 % bound
  } cases[] = {{0.08, 1, Below}, {0.3, 1, At}, {-0.1, -1, Either}, {-0.3, -1, At}, {0.8, 0, Below}, {-0.7, 0, Below}};
  const int64_t iv = int64_t(60.0 / 125 / 24 * 1e9);
  constexpr int N = 72;  // three quarters
  constexpr int64_t stood = 400'000'000;  // a stall the clock's end could follow
  auto stopClock = [&] {
    Script stop({{{0xFC}, mono()}});
    stop.play(peer);
    stop.th.join();
    until([] { return !song::isPlaying; });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    midi::clockInPoll();
  };
  for (auto& c : cases) {
    for (int attempt = 1;; attempt++) {
      // Start, then the clocks: the first one on the downbeat the Start named.
      const int64_t t0 = mono() + 50'000'000;
      std::vector<Script::Line> lines = {{{0xFA}, t0 - 5'000'000}};
      for (int i = 0; i < N; i++) lines.push_back({{0xF8}, t0 + i * iv});
      Script s(std::move(lines));
      s.play(peer);
      int recorded = 0;  // own steps placed so far
      std::vector<double> cs;
      const int64_t end = t0 + N * iv + 40'000'000;
      int64_t round = mono(), still = 0;
      while (mono() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        still = std::max(still, mono() - round);
        round = mono();
        base::drainMain();
        if (!song::isPlaying) continue;
        if (recorded == 0) midi::cin.steps.clear();  // the transport's own records, if any
        // A step of the song for every sixth clock the peer has sent, at its send instant + offset.
        const size_t sentN = s.done.load();
        while (sentN > 0 && size_t(6 * recorded + 1) < sentN) {
          song::globalStep = recorded;
          midi::cinStep(heard(s.sent[size_t(6 * recorded + 1)].load()) + c.offset);
          recorded++;
        }
        midi::clockInPoll();
        if (midi::clockFollowing() && mono() < end - 60'000'000) cs.push_back(song::bpm / midi::cin.bpm - 1);
      }
      s.th.join();
      const std::string what = "offset " + std::to_string(c.offset);
      for (size_t i = 1; i < s.sent.size(); i++) still = std::max(still, s.sent[i].load() - s.sent[i - 1].load());
      if (still > stood && attempt < 4) {
        std::printf("%s: the machine stood still for %.0f ms; run again\n", what.c_str(), double(still) / 1e6);
        stopClock();
        continue;
      }
      ASSERT_TRUE(midi::clockFollowing()) << what;
      ASSERT_FALSE(cs.empty()) << what;
      const double last = cs.back();
      for (double x : cs) EXPECT_LE(std::fabs(x), 0.05 + 1e-9) << what;
      if (c.sign == 0) {
        EXPECT_EQ(last, 0) << what << ": not folded in";
        EXPECT_EQ(midi::cin.phase, 0) << what;
      } else {
        EXPECT_GT(last * c.sign, 0) << what;
        // Each own clock is at most its offset after the peer's send (it arrives after it).
        if (c.sign > 0) {
          EXPECT_LE(midi::cin.phase, c.offset + 0.01) << what;
        }
        if (c.cap == At) {
          EXPECT_NEAR(last, 0.05 * c.sign, 1e-9) << what;
        } else if (c.cap == Below) {
          EXPECT_LT(std::fabs(last), 0.05) << what;
        }
      }
      // The clock stops: the next case starts afresh.
      stopClock();
      EXPECT_FALSE(midi::clockFollowing()) << what;
      break;
    }
  }
}

// A peer sending note-ons as fast as it can while the main thread takes none: the messages waiting
// for the main thread stay at their bound, the rest are dropped and counted, memory stops growing
// once the bound is reached, and every message the port thread read is either delivered or counted.
TEST_F(SeqOut, AFloodingPeerIsBoundedAndCounted) {
  vmOnly();
  Peer flood;
  ASSERT_TRUE(flood.open("flood box", "flood box"));
  std::atomic<int64_t> read{0};
  int64_t delivered = 0;
  midi::hooks.surfMessage = [&](const std::string& port, int st, int, int) {
    if (port == "flood box" && (st & 0xF0) == 0x90) delivered++;
    return true;
  };
  midi::initMidi();
  ASSERT_TRUE(midi::ports());
  midi::ports()->setIn([&](int idx, const uint8_t* b, int n, int64_t ns) {
    read++;
    midi::midiIn(idx, b, n, ns);
  });
  auto rss = [] {
    long pages = 0, res = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &res) != 2) res = 0;
      std::fclose(f);
    }
    return int64_t(res) * sysconf(_SC_PAGESIZE);
  };
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0};
  std::thread th([&] {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_noteon(&ev, 0, 60, 100);
    snd_seq_ev_set_source(&ev, flood.port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    while (!stop.load()) {
      ev.data.note.note = uint8_t(sent.load() & 0x7F);
      if (snd_seq_event_output_direct(flood.seq, &ev) >= 0)
        sent++;
      else
        std::this_thread::yield();
    }
  });
  const int64_t r0 = rss(), t0 = mono();
  int64_t r1 = 0, t1 = 0, peak = 0;
  int most = 0;
  // Until the bound holds and fifty times its size were dropped: some four seconds in an idle test
  // machine, many times that in a busy one, whose port thread reads at a fraction of the pace; a
  // minute at most.
  while (mono() < t0 + 60'000'000'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    most = std::max(most, midi::in.pending.load());
    if (!t1 && midi::in.pending.load() >= midi::InPendingMax) {
      t1 = mono();
      r1 = rss();
    }
    if (t1) peak = std::max(peak, rss());
    if (t1 && midi::in.dropped.load() >= 50 * midi::InPendingMax) break;
  }
  stop = true;
  th.join();
  // The port thread reads what the kernel still holds for it.
  for (int64_t last = -1; last != read.load();) {
    last = read.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const int64_t dropped = midi::in.dropped.load();
  std::printf("flood: %lld sent, %lld read in %.1f s; %lld dropped; memory %+.1f MB to the bound, %+.1f MB after it\n",
              (long long)sent.load(), (long long)read.load(), double(mono() - t0) / 1e9, (long long)dropped,
              double(r1 - r0) / 1e6, double(peak - r1) / 1e6);
  ASSERT_GT(t1, 0) << "the bound was never reached";
  EXPECT_LE(most, midi::InPendingMax);
  EXPECT_GT(dropped, 0);
  // Had the dropped messages been kept, each would have cost its job on the queue (a function
  // and its port name, some 200 bytes in this build: 40 MB for fifty times the bound). What the
  // resident set still moves by without a single job more (allocator and thread caches) stayed
  // within 3.2 MB here.
  EXPECT_LT(peak - r1, int64_t(8) << 20) << "dropped " << dropped;
  EXPECT_LE(read.load(), sent.load());
  base::drainMain();
  EXPECT_EQ(midi::in.pending.load(), 0);
  EXPECT_EQ(delivered + dropped, read.load()) << "each message read is delivered or counted";
  midi::hooks.surfMessage = nullptr;
}

}  // namespace

namespace {

// One LED as the Launchpad takes it: static, flashing (off, then the colour on status + 1) or
// pulsing (status + 2); a pad is a note, a button a controller.
std::vector<Bytes> lpLedBytes(int num, int mode, int col) {
  const uint8_t st = num >= 256 ? 0xB0 : 0x90, n = uint8_t(num >= 256 ? num - 256 : num), k = uint8_t(col);
  if (mode == 1) return {{st, n, 0}, {uint8_t(st + 1), n, k}};
  if (mode == 2) return {{uint8_t(st + 2), n, k}};
  return {{st, n, k}};
}

// A Launchpad X at a peer over five channels with clips in every play state: the first tick's
// grid, row buttons and button lights arrive byte for byte as a model of the device's messages
// says (the three right columns dark); a release (velocity 0) changes nothing and sends nothing;
// a press of a playing clip's pad stops it and the next tick shows it stopped.
TEST_F(SeqOut, ALaunchpadAtAPeerShowsClipsByTheirState) {
  vmOnly();
  Peer lp;
  ASSERT_TRUE(lp.open("Launchpad X", "Launchpad X MIDI"));
  midi::hooks.surfMessage = midi::surfMessage;
  midi::initMidi();
  midi::initMidiOut();
  midi::moScan();
  // Per channel: its colour, clips by row with their colours, the launched row and the queued one.
  struct Chan {
    const char* colour;
    std::vector<std::pair<int, const char*>> clips;
    int launched, queued;  // -1 none; queued -2 a stop
  } chans[] = {
      {"", {{0, "#ff0000"}, {1, "#00ff00"}}, 1, -1},
      {"#ffffff", {{0, ""}, {2, "#7f7f7f"}}, -1, 2},
      {"", {{0, "#ffff00"}}, 0, 0},
      {"", {{0, "rgba(255,0,0,0.5)"}, {1, "#000000"}, {3, "#0000ff"}}, 3, -2},
      {"", {{0, "#ff0000"}}, 0, 1},
  };
  for (auto& c : chans) {
    auto t = qvtest::addTrack("ch");
    t->color = c.colour;
    t->slots.resize(16);
    for (auto [row, col] : c.clips) {
      t->slots[size_t(row)] = qvtest::clipOfLen(4);
      t->slots[size_t(row)]->color = col;
    }
    if (c.launched >= 0) t->launched = song::Launched{c.launched};
    t->queued = c.queued;
  }
  // What each lit pad shows (channel, row): stopped clips static in their nearest palette colour
  // (red is 5, not the equal 72; grey 2; white 3; black 0; an rgba text 2), playing ones pulsing,
  // queued ones (also while playing) and stopping ones flashing; an empty slot queued flashes green.
  struct Lit {
    int ch, row, mode, col;
  } lit[] = {{0, 0, 0, 5}, {0, 1, 2, 21}, {1, 0, 0, 3}, {1, 2, 1, 2}, {2, 0, 1, 13},
             {3, 0, 0, 2}, {3, 1, 0, 0},  {3, 3, 1, 45}, {4, 0, 2, 5}, {4, 1, 1, 21}};
  // Row buttons by row: one playing (or stopping) pulses green, one only queued flashes green, a
  // row of stopped clips is grey, an empty one dark.
  const std::pair<int, int> scenes[8] = {{2, 21}, {2, 21}, {1, 21}, {2, 21}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  std::vector<Bytes> want = {{0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x01, 0xF7}};
  auto put = [&](int num, int mode, int col) {
    for (auto& m : lpLedBytes(num, mode, col)) want.push_back(m);
  };
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) {
      int mode = 0, col = 0;
      for (auto& l : lit)
        if (l.ch == j && l.row == i) mode = l.mode, col = l.col;
      put(81 + j - 10 * i, mode, col);
    }
  for (int i = 0; i < 8; i++) put(256 + 89 - 10 * i, scenes[i].first, scenes[i].second);
  // Up dark (at the top), down lit, left and right dark (five channels fit), grid mode lit, the
  // three mode buttons in their dim colours, the logo white.
  const std::pair<int, int> buttons[] = {{91, 1}, {92, 3}, {93, 1}, {94, 1}, {95, 3}, {96, 7}, {97, 11}, {98, 47}, {99, 3}};
  for (auto [cc, col] : buttons) put(256 + cc, 0, col);

  ui::fixedNow = 1'000'000;
  base::settings->Set("surface", base::Value("launchpad"));
  base::syncSET();
  midi::surfSync();
  midi::surf.portsAt = -1e9;
  midi::surfTick();
  ASSERT_TRUE(midi::surf.on);
  EXPECT_EQ(midi::surf.in, "Launchpad X MIDI");
  EXPECT_EQ(bytes(lp.take(want.size(), 5000)), want);
  EXPECT_TRUE(lp.take(0, 200).empty()) << "nothing beyond the model";
  auto drain = [] {
    for (int i = 0; i < 5; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      base::drainMain();
    }
  };
  // A release on the playing clip of the last channel: nothing happens.
  song::Track& last = *song::tracks[4];
  ASSERT_TRUE(lp.sendDirect({0x90, 85, 0}));
  drain();
  ui::fixedNow += 40;
  midi::surfTick();
  EXPECT_TRUE(last.launched.has_value());
  EXPECT_TRUE(lp.take(0, 300).empty()) << "velocity 0 does nothing";
  // A press stops it (the transport is stopped: at once); its pad turns static.
  ASSERT_TRUE(lp.sendDirect({0x90, 85, 100}));
  const int64_t end = mono() + 3'000'000'000;
  while (last.launched && mono() < end) drain();
  EXPECT_FALSE(last.launched.has_value());
  ui::fixedNow += 40;
  midi::surfTick();
  std::vector<Bytes> pad;
  for (auto& m : bytes(lp.take(0, 500)))
    if (m.size() == 3 && m[1] == 85 && (m[0] & 0xF0) == 0x90) pad.push_back(m);
  EXPECT_EQ(pad, (std::vector<Bytes>{{0x90, 85, 5}}));
  midi::surfQuit();
  midi::surfReset();
  song::tracks.clear();
  ui::fixedNow = -1;
}

// Controller feedback at a peer: a note toggle the controller lit itself is sent again on the next
// tick, and after a restart of the MIDI side the source port comes back from the store, so the
// paired output gets every value again.
TEST_F(SeqOut, FeedbackResendsAToggleAndComesBackAfterARestart) {
  vmOnly();
  Peer pad;
  ASSERT_TRUE(pad.open("Pad", "Pad MIDI"));
  auto start = [] {
    midi::hooks = {};
    midi::hooks.mapCC = midi::mapCC;
    midi::hooks.mapNote = midi::mapNote;
    midi::initMidi();
    midi::initMidiOut();
    midi::moScan();
    midi::initFeedback();
  };
  base::storeSet("fbsrc", "\"nobody\"");
  start();
  EXPECT_EQ(midi::fb.src, "nobody") << "the source port of the last run";
  auto drain = [] {
    for (int i = 0; i < 5; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      base::drainMain();
    }
  };
  // A knob of a device, and the transport's play on a note.
  auto t = qvtest::addTrack("keys");
  auto d = std::make_shared<devices::Device>();
  d->inst = std::make_shared<devices::Inst>();
  d->fr = ui::newEl("frame");
  auto knob = ui::newEl("knob");
  double value = 0.25;
  knob->Data = ui::ctlTag{[] { return std::string("cutoff"); }, [&] { return value; }, [&](double v) { value = v; }};
  d->fr->Add(knob);
  t->instDev = d;
  midi::midiBind b;
  midi::setDev(b, d.get());
  b.t = t;
  b.path = "0";
  b.cc = 20;
  midi::midiBind play;
  play.g = "play";
  play.note = true;
  play.cc = 40;
  midi::midiBind stop = play;
  stop.g = "stop";
  stop.cc = 41;
  midi::maps.midi = {midi::newBind(b), midi::newBind(play), midi::newBind(stop)};

  ASSERT_TRUE(pad.sendDirect({0xB3, 20, 100}));
  const int64_t until = mono() + 3'000'000'000;
  while (value == 0.25 && mono() < until) drain();
  ASSERT_EQ(midi::fb.src, "Pad MIDI");
  midi::fbTick();
  const std::vector<Bytes> all = {{0xB3, 20, 100}, {0x90, 40, 0}, {0x90, 41, 0x7F}};
  EXPECT_EQ(bytes(pad.take(all.size(), 2000)), all) << "a new output gets every value";
  // A controller toggles its own pad's light when pressed: stop pressed while stopped changes
  // nothing in the program, and its state is sent again on the next tick all the same.
  ASSERT_TRUE(pad.sendDirect({0x90, 41, 127}));
  drain();
  drain();
  EXPECT_FALSE(song::isPlaying);
  midi::fbTick();
  EXPECT_EQ(bytes(pad.take(1, 2000)), (std::vector<Bytes>{{0x90, 41, 0x7F}})) << "a toggle is resent next tick";
  ASSERT_TRUE(pad.sendDirect({0x90, 40, 127}));
  const int64_t until2 = mono() + 3'000'000'000;
  while (!song::isPlaying && mono() < until2) drain();
  ASSERT_TRUE(song::isPlaying);
  midi::fbTick();
  EXPECT_EQ(bytes(pad.take(2, 2000)), (std::vector<Bytes>{{0x90, 40, 0x7F}, {0x90, 41, 0}})) << "play on, stop off";
  midi::fbTick();
  EXPECT_TRUE(pad.take(0, 200).empty());
  song::stop();

  // A restart: everything MIDI stops and starts again on a new sequencer client; the links stay
  // (they belong to the project), the source port is read back.
  auto links = midi::maps.midi;
  midi::midiReset();
  EXPECT_TRUE(midi::fb.src.empty());
  midi::usePorts(midi::seqPorts());
  ASSERT_TRUE(midi::ports());
  midi::maps.midi = links;
  start();
  EXPECT_EQ(midi::fb.src, "Pad MIDI");
  midi::fbTick();
  EXPECT_EQ(bytes(pad.take(all.size(), 2000)), all) << "the paired output gets the values again";
  midi::mapsClear();
  song::tracks.clear();
}

}  // namespace
