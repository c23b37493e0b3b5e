// The port layer on the kernel's ALSA sequencer, against a second client of the test: names,
// connections, bytes both ways. Skipped where the machine has no sequencer device.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "midi/ports.h"

namespace {

struct Peer {
  snd_seq_t* seq = nullptr;
  int id = 0, port = -1;
  bool open() {
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_set_client_name(seq, "qv peer");
    id = snd_seq_client_id(seq);
    port = snd_seq_create_simple_port(seq, "qv peer port",
                                      SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                                          SND_SEQ_PORT_CAP_SUBS_WRITE,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    return port >= 0;
  }
  ~Peer() {
    if (seq) snd_seq_close(seq);
  }
};

TEST(Seq, BytesBothWaysBetweenTheProgramAndAPeer) {
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) GTEST_SKIP() << "no sequencer device on this machine";
  auto ports = midi::seqPorts();
  ASSERT_TRUE(ports);
  Peer peer;
  ASSERT_TRUE(peer.open());
  auto ins = ports->scanIn();
  auto it = std::find(ins.begin(), ins.end(), "qv peer qv peer port");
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
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_source(&ev, peer.port);
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  snd_seq_ev_set_noteon(&ev, 0, 60, 0);
  ASSERT_GE(snd_seq_event_output_direct(peer.seq, &ev), 0);
  auto t0 = std::chrono::steady_clock::now();
  while (got < 1 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x90, 60, 0})) << "a note-on of velocity 0 stays one";
  }
  auto outs = ports->scanOut();
  auto o = std::find(outs.begin(), outs.end(), "qv peer qv peer port");
  ASSERT_NE(o, outs.end());
  int h = ports->openOut(int(o - outs.begin()));
  ASSERT_GT(h, 0);
  std::vector<uint8_t> sx(3000, 0x22);
  sx.front() = 0xF0;
  sx.back() = 0xF7;
  EXPECT_TRUE(ports->send(h, std::vector<uint8_t>{0xB0, 7, 100}.data(), 3));
  EXPECT_TRUE(ports->send(h, sx.data(), sx.size()));
  size_t sysex = 0;
  bool cc = false;
  t0 = std::chrono::steady_clock::now();
  while ((!cc || sysex < sx.size()) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
    snd_seq_event_t* in = nullptr;
    if (snd_seq_event_input(peer.seq, &in) >= 0 && in) {
      if (in->type == SND_SEQ_EVENT_CONTROLLER) cc = in->data.control.param == 7 && in->data.control.value == 100;
      if (in->type == SND_SEQ_EVENT_SYSEX) sysex += in->data.ext.len;
    } else {
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(cc);
  EXPECT_EQ(sysex, sx.size());
  ports->closeOut(h);
  ports->closeIns();
}

}  // namespace
