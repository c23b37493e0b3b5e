// The MIDI family: the MIDI-out instrument "ru-1", which turns a channel's notes, expression and
// controller moves into MIDI messages queued on one output port, for a hardware synthesizer or
// another program.
//
// | code | device | files |
// |---|---|---|
// | "ru-1" | midi out | midi_out.cpp, midi_out_panel.cpp |
//
// Design note. `xm1Dev` is the device's whole state (main thread only); every message goes through
// `q`, the sending gate (a port, no export, no pinned clock, the real-time context), to the output
// scheduler of src/midi with an audio-clock time. The panel (midi_out_panel.cpp) only calls the
// operations below and paints the state; a 250 ms timer keeps the port open and sends the
// device's state again when the port (re)appears.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "midi/midi.h"

namespace midiout {

struct ccRow {
  const char* name;
  int cc;
  double def;
};
extern const std::array<ccRow, 8> ccTable;
extern const std::array<int, 8> bendRanges;
extern const std::array<const char*, 128> programNames;

struct xm1Ev {
  double t = 0, d = 0, n = 0, v = 0;
  bool open = false;
};
struct xm1Snap {
  std::array<double, 8> v{};
  std::array<bool, 8> act{};
  int prog = -1;
};

struct xm1Dev {
  wa::ContextP ac;
  std::vector<ui::Param> ps;
  std::string port;
  int ch = 0, prog = -1, range = 2;
  std::array<bool, 8> act{};
  std::array<int, 8> lastCC{-1, -1, -1, -1, -1, -1, -1, -1};
  int lastBend = 8192;
  double frac = 0, exprBend = 0;
  bool connected = false, resend = false;
  std::deque<xm1Ev> log;
  std::string lastNote;
  uint64_t epoch = 0;

  double now() const;
  bool gate() const;
  // Queues a message through the sending gate: time 0 sends at once.
  void q(const std::vector<uint8_t>& b, double t) const;
  void trigger(double pitch, double v, double time, double dur);
  void noteOn(double pitch, double v);
  void noteOff(double pitch);
  void expr(const devices::exprMsg& m);
  void sendCC(int i, bool forced);
  // A controller moved on the panel or by a mapping: it becomes active and is sent.
  void moved(int i);
  void setProg(int p);
  void setCh(int c);
  void setPort(const std::string& name);
  void setRange(int semis);
  void tick();
  void resendAll();
  void panic();
  void trim(double t);
  void randomize();
  void apply(const xm1Snap& s);
  void logNote(const xm1Ev& e);

  base::ObjP params() const;
  base::ObjP defaults() const;
  base::ObjP vals() const;
  void set(const base::Obj& o);
};
using xm1P = std::shared_ptr<xm1Dev>;

devices::InstP xm1Create(devices::Host& h);
// The device's state behind an instance made by xm1Create (tests and the panel).
xm1P xm1Of(const devices::Inst& in);
void registerMidiOut();

// ---- the panel (midi_out_panel.cpp) ----

// Builds the panel into the instance: frame, bar, displays, tiles, key strip.
void xm1Panel(devices::Host& h, devices::Inst& in, const xm1P& d);
// The port menu: header, "none", the present ports, and a chosen port that is absent.
std::vector<song::menuRow> portItems(const std::string& header, const std::string& cur,
                                     const std::vector<std::string>& ports);
std::string tileText(int i, double v, bool active);
std::string portLabel(const xm1Dev& d);
std::string portTitle(const xm1Dev& d);
// The key strip: the key at a point of the strip's inner area (w by h), -1 for none.
int keyAt(double x, double y, double w, double h);
// The pitch rows the out display shows at a time: lo..hi.
std::pair<int, int> pitchSpan(const xm1Dev& d, double now);
// The cutoff and resonance glyph's gain in dB at a fraction of the tile's width.
double filterGain(double cutoff, double reso, double x);

}  // namespace midiout
