// The MIDI subsystem's start, its port layer and its reset.
#include "midi/midi.h"

#include "midi/maps.h"
#include "midi/surface.h"
#include "ui/timers.h"

namespace midi {

// Holds the one port layer that input and output share, and returns the subsystem to its unstarted
// state. The reset stops timers and threads first, then clears the state, and gives up the port
// layer last.
void stopOutput();

namespace {
// Never destroyed: its threads may still deliver while the program ends.
Ports* thePorts = nullptr;
}  // namespace

// Takes ownership and deletes the previous layer, so a pointer from ports() must not be kept
// across this call.
void usePorts(std::unique_ptr<Ports> p) {
  if (thePorts) {
    thePorts->setIn(nullptr);
    delete thePorts;
  }
  thePorts = p.release();
}

Ports* ports() { return thePorts; }

void midiReset() {
  surfReset();
  fbReset();
  // Joins the scheduler thread and closes the output handles through ports(), so the layer must
  // still exist here.
  stopOutput();
  if (in.timer) ui::clearInterval(in.timer);
  if (clk.pollTimer) ui::clearInterval(clk.pollTimer);
  if (clk.keepTimer) ui::clearInterval(clk.keepTimer);
  if (thePorts) thePorts->setIn(nullptr);
  {
    std::lock_guard<std::mutex> l(in.mu);
    in.names.clear();
  }
  in.open.clear();
  in.scanSeen.clear();
  in.scanned = false;
  in.label = "midi off";
  heldSt = {};
  in.lastDev.clear();
  in.lastCh = 0;
  in.timer = 0;
  in.pending = 0;
  in.dropped = 0;
  // Also wipes both timer ids, hence the clearInterval calls above.
  clk = {};
  {
    std::lock_guard<std::mutex> l(cin.mu);
    cin.portCb.clear();
    cin.times.clear();
    cin.last = 0;
    cin.run = false;
    cin.count = 0;
    cin.ticks.clear();
    cin.spp = 0;
    cin.armed = false;
  }
  cin.port.clear();
  cin.leads = false;
  cin.bpm = cin.restore = cin.shown = cin.phase = 0;
  cin.steps.clear();
  cin.skip = 0;
  cin.firstT = 0;
  usePorts(nullptr);
}

}  // namespace midi
