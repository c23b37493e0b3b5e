// The system's MIDI ports as the MIDI subsystem sees them: a scan of input and output names, opening
// an input by its index in the last scan, opening an output and sending short and long messages.
//
// Design note. The subsystem talks to the system only through `Ports`, so that it does not care
// whether the bytes go to the ALSA sequencer (`seqPorts`, the running program: one client
// "quorvane" with one input and one output port) or to `FakePorts`, an in-process stand-in that
// tests, benchmarks and other subsystems' tests give peers to. Every message crosses as bytes
// (status first); arrivals carry a CLOCK_MONOTONIC instant in nanoseconds.
//
// Threads: `scanIn`, `openIn`, `closeIns`, `scanOut` run on the main thread; `openOut`, `send`
// and `closeOut` on the output scheduler's thread (and the main thread for closing); the input
// callback runs on the port layer's own thread. Implementations lock what they share.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace midi {

// An input message: the source's index in the input scan it was opened from, its bytes (a
// channel or system message of 1 to 3 bytes; long SysEx data never arrives here) and when it
// arrived (monotonic ns).
using inFn = std::function<void(int idx, const uint8_t* b, int n, int64_t ns)>;

struct Ports {
  virtual ~Ports() = default;
  // Whether the system MIDI service is there at all.
  virtual bool ok() = 0;
  // The input sources now present, named as the pickers show them, in client then port order.
  virtual std::vector<std::string> scanIn() = 0;
  // Starts delivering the source of index `idx` of the last `scanIn` to the callback.
  virtual bool openIn(int idx) = 0;
  // Stops every open input.
  virtual void closeIns() = 0;
  // The callback every open input delivers to (set once, before the first open).
  virtual void setIn(inFn fn) = 0;
  // The output destinations now present, with repeated names numbered " 2", " 3"...
  virtual std::vector<std::string> scanOut() = 0;
  // Opens the destination of index `idx` of the last `scanOut`; a handle above 0, or 0.
  virtual int openOut(int idx) = 0;
  // Sends one message at once: up to 3 bytes as a short message, more as one long one.
  virtual bool send(int h, const uint8_t* b, size_t n) = 0;
  virtual void closeOut(int h) = 0;
};

// The ports of the ALSA sequencer; null when it cannot be opened (no /dev/snd/seq).
std::unique_ptr<Ports> seqPorts();

// The port name the pickers show for a sequencer port: its name without padding blanks, after the
// client's name and a blank unless it begins with it; "midi device" when both are empty.
std::string seqName(const std::string& client, const std::string& port);
// Numbers repeated names: the second "x" becomes "x 2", the third "x 3" (the first free one).
std::vector<std::string> numberApart(const std::vector<std::string>& names);

// An in-process stand-in with sources and destinations the test adds and removes. Sent messages
// are kept with the instant they were sent (monotonic ns).
struct FakePorts : Ports {
  struct Sent {
    std::string port;
    std::vector<uint8_t> b;
    int64_t ns = 0;
  };
  std::mutex mu;
  bool up = true;
  std::vector<std::string> ins, outs;
  std::vector<std::string> scannedIn, scannedOut;
  std::vector<int> openedIn;          // indices of open inputs
  std::map<int, std::string> opened;  // output handle to its port
  std::vector<Sent> sent;
  int next = 1, opens = 0, closes = 0;
  bool failOpen = false;
  inFn cb;
  // A clock for the sent stamps; unset: CLOCK_MONOTONIC.
  std::function<int64_t()> clock;
  // How long each send takes after its stamp, in ns (a slow driver, a busy machine).
  int64_t sendCost = 0;

  bool ok() override { return up; }
  std::vector<std::string> scanIn() override;
  bool openIn(int idx) override;
  void closeIns() override;
  void setIn(inFn fn) override;
  std::vector<std::string> scanOut() override;
  int openOut(int idx) override;
  bool send(int h, const uint8_t* b, size_t n) override;
  void closeOut(int h) override;

  // Delivers bytes from the named source as if they arrived at `ns` (0: now) when that source is
  // open; false when it is not.
  bool feed(const std::string& from, std::vector<uint8_t> b, int64_t ns = 0);
  // A copy of what was sent, and clearing it.
  std::vector<Sent> take();
};

}  // namespace midi
