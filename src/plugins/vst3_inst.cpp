// One VST 3 instance behind `plugBack`: component and processor, its controller (the component
// itself or a separate object joined through connection points), buses, the audio block with its
// events, parameter changes and transport, the saved state and the run loop's handlers.
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <unordered_map>

#include "plugins/formats.h"
#include "plugins/plugins.h"
#include "plat/embed.h"
#include "plugins/vst3_host.h"

namespace plugins {

namespace {

using namespace vst3;

// buses() sizes its arrangement arrays by busCap, so bus counts are clamped to it. ccCount is 130
// because VST 3 numbers two more controllers after MIDI's 0 to 127: 128 for channel pressure and
// 129 for pitch bend.
constexpr int busCap = 16, chanCap = 64, paramCap = 8192, ccCount = 130;

// NaN fails the first comparison and comes out as 0, so a broken value from a plug-in goes no
// further.
double clamp01(double v) { return v >= 0 ? (v > 1 ? 1 : v) : 0; }

// A monotonic clock, so that a change of the system time neither stalls the timers nor fires them
// in a burst.
double steadyMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads 32 hex digits of either case, high digit first: "1F" gives 31. On false, out may already
// be partly written and must not be used.
bool hexId(const std::string& s, uint8_t* out) {
  if (s.size() != 32) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 16; i++) {
    int a = nib(s[2 * i]), b = nib(s[2 * i + 1]);
    if (a < 0 || b < 0) return false;
    out[i] = uint8_t(a * 16 + b);
  }
  return true;
}

// Low byte first whatever the machine's order: 258 is written as 02 01 00 00.
void putU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += char((v >> (8 * i)) & 0xFF);
}
// Does not check the range: the caller must know that four bytes exist at `at`. The cast through
// uint8_t keeps bytes above 127 from being sign-extended into the higher bits.
uint32_t getU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(s[at + size_t(i)])) << (8 * i);
  return v;
}

}  // namespace

// Layout: the tag, a four-byte length, the component's bytes, a second length, the controller's
// bytes. With 3 and 2 bytes of state the result is 4 + 4 + 3 + 4 + 2 = 17 bytes long.
std::string vst3::vstPack(const std::string& comp, const std::string& ctrl) {
  std::string out = "VST3";
  putU32(out, uint32_t(comp.size()));
  out += comp;
  putU32(out, uint32_t(ctrl.size()));
  out += ctrl;
  return out;
}

// The reverse of vstPack. Both outputs are left untouched unless each length fits the data; bytes
// after the controller's part are ignored.
bool vst3::vstUnpack(const std::string& b, std::string& comp, std::string& ctrl) {
  // 12 bytes is the smallest valid form: the tag and two zero lengths.
  if (b.size() < 12 || b.compare(0, 4, "VST3") != 0) return false;
  // Held in 64 bits so that the sums below cannot wrap when a damaged length lies near the 32-bit
  // limit.
  uint64_t nc = getU32(b, 4);
  if (8 + nc + 4 > b.size()) return false;
  uint64_t nk = getU32(b, size_t(8 + nc));
  if (12 + nc + nk > b.size()) return false;
  comp = b.substr(8, size_t(nc));
  ctrl = b.substr(size_t(12 + nc), size_t(nk));
  return true;
}

namespace {

using stateFn = tresult (*)(void*, void*);

// A getState-like call into a fresh stream: what it wrote, and whether it returned 0.
std::pair<std::string, bool> streamOut(void* obj, stateFn fn) {
  // The stream lives on the stack, so its pointer is good only during the call.
  vstStream s;
  vstInit(s.hd, kindStream);
  bool ok = obj && fn && fn(obj, &s) == kResultOk;
  return {std::move(s.data), ok};
}

// A setState-like call over the bytes from position 0.
bool streamIn(void* obj, stateFn fn, std::string bytes) {
  vstStream s;
  vstInit(s.hd, kindStream);
  s.data = std::move(bytes);
  return obj && fn && fn(obj, &s) == kResultOk;
}

// ptrs points into bufs, so bufs must not change size once buses() has filled both.
struct vstPort {
  std::vector<float*> ptrs;  // one a channel and a spare null
  std::vector<std::array<float, quantum>> bufs;
};

// The parameter ids, replaced as a whole so that a block never sees half of a new list.
struct vstTab {
  // A parameter's index here is the position the host knows it by; byID is the way back from the
  // plug-in's id.
  std::vector<uint32_t> ids;
  std::unordered_map<uint32_t, int> byID;
};

// Each entry holds one reference to its handler, taken in addFd and given back in dropFd or close.
struct vstFdH {
  void* h = nullptr;
  int fd = -1;
};
struct vstTimerH {
  // A reference is held here too, from addTimer until dropTimer or close.
  void* h = nullptr;
  uint32_t ms = 10;
  double at = 0;
};

// vst3Open fills the object in; activate then prepares processing, the first process call switches
// it on, and stop and deactivate undo these two steps. process, fill, transport and takeOuts form
// the audio side, while the controller's values, the editor and the tables are handled on the main
// thread. The plug-in gets pointers to members of this object, so it has to stay at one address.
struct vst3Inst final : plugBack, vstOwner {
  plugHost& h;
  const vstMod* mod = nullptr;
  void* comp = nullptr;
  void* proc = nullptr;
  void* ctrl = nullptr;
  // True only for a controller created as an object of its own. Such a controller is terminated
  // here and has its state passed separately; one that is the component itself only has its extra
  // reference released.
  bool ctrlOwn = false;
  void* compCP = nullptr;
  void* ctrlCP = nullptr;
  vstHandler handler;
  vstFrame frame;
  vstRunLoop runloop;
  // active mirrors setActive on the component, processing mirrors setProcessing on the processor;
  // they are switched at different moments.
  bool active = false, processing = false;
  // Taken once in vst3Open, which refuses a plug-in lacking either, so process and stop call them
  // without a check.
  tresult (*fnProcess)(void*, processData*) = nullptr;
  tresult (*fnSetProc)(void*, uint8_t) = nullptr;
  std::unique_ptr<vstTab> tab = std::make_unique<vstTab>();
  paramInfo pinfo{};
  // The bus records point into the ports and data points at the bus records, so none of these
  // vectors may be resized after wire().
  std::vector<vstPort> inPorts, outPorts;
  std::vector<audioBusBuffers> inBus, outBus;
  processData data{};
  processContext ctx{};
  vstEvents inEv, outEv;
  vstChanges inCh, outCh;
  processSetup setup{};
  // Read only by activate, so offline() has no effect on an instance that is already active.
  bool isOff = false;
  void* view = nullptr;
  std::unique_ptr<plat::embedWin> win;
  viewRect rect{};
  bool canResize = false;
  bool attached = false;  // removed pairs with an attached that succeeded, never with none
  std::vector<vstFdH> fdHandlers;
  std::vector<vstTimerH> timerHandlers;
  char16_t tbuf[128] = {};
  // Values the processor reported, for the controller on the main thread: single producer (the
  // block), single consumer (onMain); acquire/release hand each slot over whole.
  struct outPt {
    uint32_t id = 0;
    double v = 0;
  };
  static constexpr uint32_t outRing = 256;
  std::array<outPt, outRing> outQ{};
  // Both counters run on without being reduced, and the slot is the counter modulo 256. Unsigned
  // subtraction gives the fill level even after they wrap, as 2^32 is a multiple of 256.
  std::atomic<uint32_t> outHead{0}, outTail{0};
  // The parameter id for each controller number, or -1 where the plug-in assigned none.
  int32_t midiMap[ccCount] = {};

  // Gives each host object its way back to this instance before the plug-in can see any of them,
  // and marks all controllers as unassigned.
  explicit vst3Inst(plugHost& host) : h(host) {
    vstInit(handler.hd, kindHandler);
    handler.v = this;
    vstInit(runloop.hd, kindRunLoop);
    runloop.v = this;
    vstInit(frame.hd, kindFrame);
    frame.v = this;
    frame.rl = &runloop;
    vstInit(inEv.hd, kindEvents);
    vstInit(outEv.hd, kindEvents);
    vstInitChanges(inCh);
    vstInitChanges(outCh);
    std::fill(std::begin(midiMap), std::end(midiMap), -1);
  }

  const componentVt* cv() const { return vt<componentVt>(comp); }
  const audioProcessorVt* pv() const { return vt<audioProcessorVt>(proc); }
  const editControllerVt* ev() const { return vt<editControllerVt>(ctrl); }
  // True when no running audio can be using the tables, so the caller may change them on the spot
  // instead of through h.ac.
  bool direct() const { return !h.proc || h.off || !h.ac; }

  // Without a controller every parameter reads as 0.
  double norm(uint32_t id) const {
    auto* e = ev();
    return e && e->getParamNormalized ? clamp01(e->getParamNormalized(ctrl, id)) : 0;
  }

  // ---- opening ----

  void readMidiMap() {
    // The query yields a reference of its own, which the vrel at the end gives back. Only bus 0
    // and channel 0 are asked about.
    void* mm = vqi(ctrl, iidMidiMapping);
    auto* m = vt<midiMappingVt>(mm);
    if (m && m->getMidiControllerAssignment)
      for (int cc = 0; cc < ccCount; cc++) {
        uint32_t id = 0;
        if (m->getMidiControllerAssignment(mm, 0, 0, int16_t(cc), &id) == kResultOk) midiMap[cc] = int32_t(id);
      }
    vrel(mm);
  }

  // Has to run while the component is still inactive, and before wire(), which takes the addresses
  // and counts set up here.
  void buses() {
    auto* c = cv();
    int32_t nIn = 0, nOut = 0;
    if (c->getBusCount) {
      // The clamp also turns a negative count into 0, which would otherwise become a huge vector
      // size below.
      nIn = std::clamp(c->getBusCount(comp, kAudio, kInput), 0, busCap);
      nOut = std::clamp(c->getBusCount(comp, kAudio, kOutput), 0, busCap);
    }
    // The arrangement is proposed before getBusInfo is asked, so the channel counts read below are
    // those in force after the plug-in's answer.
    if ((nIn > 0 || nOut > 0) && pv()->setBusArrangements) {
      std::array<uint64_t, busCap> ins{}, outs{};
      ins.fill(kStereo);
      outs.fill(kStereo);
      // A refusal leaves the buses as the plug-in describes them.
      pv()->setBusArrangements(proc, ins.data(), nIn, outs.data(), nOut);
    }
    auto make = [&](int32_t dir, int32_t n, std::vector<vstPort>& ports, std::vector<audioBusBuffers>& bufs) {
      ports.assign(size_t(n), vstPort{});
      bufs.assign(size_t(n), audioBusBuffers{});
      for (int32_t i = 0; i < n; i++) {
        busInfo bi{};
        // A bus that cannot be described is taken as stereo.
        int32_t ch = c->getBusInfo && c->getBusInfo(comp, kAudio, dir, i, &bi) == kResultOk ? bi.channelCount : 2;
        // The first bus is always switched on, the others only if the plug-in marks them as active
        // by default. Inactive buses still get buffers, since the block passes every bus.
        bool on = i == 0 || (bi.flags & kDefaultActive);
        if (c->activateBus) c->activateBus(comp, kAudio, dir, i, on ? 1 : 0);
        ch = std::clamp(ch, 0, chanCap);
        vstPort& p = ports[size_t(i)];
        p.bufs.assign(size_t(ch), {});
        for (auto& b : p.bufs) {
          b.fill(0.f);
          p.ptrs.push_back(b.data());
        }
        // With the spare null even a bus of 0 channels has a pointer array to hand over.
        p.ptrs.push_back(nullptr);
        bufs[size_t(i)].ch = ch;
        bufs[size_t(i)].silence = 0;
        bufs[size_t(i)].bufs = p.ptrs.data();
      }
    };
    make(kInput, nIn, inPorts, inBus);
    make(kOutput, nOut, outPorts, outBus);
    if (c->getBusCount && c->getBusCount(comp, kEvent, kInput) > 0 && c->activateBus)
      c->activateBus(comp, kEvent, kInput, 0, 1);
  }

  // Everything in the block that stays the same between calls; process then sets only the frame
  // count, and activate the mode.
  void wire() {
    data.inEv = &inEv;
    data.outEv = &outEv;
    data.inCh = &inCh;
    data.outCh = &outCh;
    data.ctx = &ctx;
    data.size = kSample32;
    data.nIn = int32_t(inBus.size());
    data.nOut = int32_t(outBus.size());
    // An empty side is passed as null rather than as whatever data() returns for an empty vector.
    data.ins = inBus.empty() ? nullptr : inBus.data();
    data.outs = outBus.empty() ? nullptr : outBus.data();
  }

  // ---- what the host objects hand on ----

  void edit(uint32_t id) override {
    // Ids missing from the current table are ignored, such as those of parameters info() skipped.
    auto it = tab->byID.find(id);
    if (it == tab->byID.end() || !h.proc) return;
    int pos = it->second;
    // The value is read back from the controller, so it must have taken the edit before this is
    // called.
    double v = norm(id);
    // Release: the pump that sees the mark also sees what came before it.
    h.dirty.store(true, std::memory_order_release);
    // The block takes the edit from its pending events; never queued from the audio side.
    if (h.ac && !h.isAudio()) {
      // The copied shared_ptr keeps the processor alive until the message has run, even if the
      // host lets go of it meanwhile.
      std::shared_ptr<plugProc> p = h.proc;
      h.ac->Send([p, pos, v] {
        plugEv e;
        // Kind 3 is what fill() turns into a parameter point, with pi as the position in the
        // table.
        e.kind = 3;
        e.pi = pos;
        e.val = v;
        p->queue(e);
      });
    }
    h.proc->outParam(pos, v);
  }

  void endEdit() override { h.dirty.store(true, std::memory_order_release); }

  // Flags that translate to no request bits are dropped without waking the host.
  void restart(int32_t flags) override {
    if (uint32_t bits = vstRestartBits(flags)) h.req(bits);
  }

  // The view asked for a new size through its frame.
  tresult resize(void* v, const viewRect& r) override {
    if (!win) return kResultFalse;
    // The order matters to the view: its window already has the new size when onSize tells it so.
    rect = r;
    win->resize(r.right - r.left, r.bottom - r.top);
    if (auto* pv = vt<plugViewVt>(v); pv && pv->onSize) pv->onSize(v, &rect);
    return kResultOk;
  }

  void addFd(void* handler_, int fd) override {
    auto* u = vt<unknownVt>(handler_);
    // A handler that could never be called is turned down before a reference is taken, so nothing
    // is left to release.
    if (!u || !u->addRef || !vt<eventHandlerVt>(handler_)->onFDIsSet) return;
    u->addRef(handler_);
    fdHandlers.push_back({handler_, fd});
  }
  void dropFd(void* handler_) override {
    // Runs backwards so that erasing does not skip an entry. A handler registered for several
    // descriptors loses them all, with one release for each. The entry goes before the release,
    // which may destroy the handler.
    for (size_t i = fdHandlers.size(); i-- > 0;)
      if (fdHandlers[i].h == handler_) {
        fdHandlers.erase(fdHandlers.begin() + long(i));
        vrel(handler_);
      }
  }
  void addTimer(void* handler_, uint64_t ms) override {
    auto* u = vt<unknownVt>(handler_);
    if (!u || !u->addRef || !vt<timerHandlerVt>(handler_)->onTimer) return;
    u->addRef(handler_);
    vstTimerH t;
    t.h = handler_;
    // At least 10 ms, so an interval of 0 cannot keep the loop busy; the upper limit makes the
    // value fit 32 bits.
    t.ms = uint32_t(std::clamp<uint64_t>(ms, 10, 1u << 30));
    t.at = steadyMs() + t.ms;
    timerHandlers.push_back(t);
  }
  void dropTimer(void* handler_) override {
    // Same scheme as dropFd: backwards, entry first, then its reference.
    for (size_t i = timerHandlers.size(); i-- > 0;)
      if (timerHandlers[i].h == handler_) {
        timerHandlers.erase(timerHandlers.begin() + long(i));
        vrel(handler_);
      }
  }

  // ---- the block ----

  void fill(const plugProc& p) {
    inEv.n = 0;
    inCh.clear();
    const vstTab& t = *tab;
    int nb = std::min(p.nb, blockCap);
    for (int i = 0; i < nb; i++) {
      const plugEv& e = p.blk[i];
      // An event dated before the block is moved to its first frame.
      int32_t off = std::max(0, e.off);
      // Once evCap events are in, further notes of the block are dropped; the list never grows on
      // the audio side.
      auto note = [&](uint16_t type) -> event* {
        if (inEv.n >= evCap) return nullptr;
        event& x = inEv.ev[inEv.n++];
        x = event{};
        x.busIndex = 0;
        x.sampleOffset = off;
        x.type = type;
        return &x;
      };
      auto point = [&](uint32_t id) {
        if (vstQueue* q = inCh.queue(id, nullptr)) vstPut(*q, off, e.val);
      };
      int16_t key = int16_t(std::clamp<int>(e.key, 0, 127));
      switch (e.kind) {
        case 1:
          if (event* x = note(kNoteOnEvent)) {
            x->noteOn.channel = 0;
            x->noteOn.pitch = key;
            // VST 3 counts detuning in cents, so a tune of 0.25 becomes 25.
            x->noteOn.tuning = e.tune * 100;
            x->noteOn.velocity = float(e.vel);
            x->noteOn.length = 0;
            // -1 says the note has no id, which leaves the plug-in to pair the note-off by channel
            // and pitch.
            x->noteOn.noteId = -1;
          }
          break;
        case 2:
          if (event* x = note(kNoteOffEvent)) {
            x->noteOff.channel = 0;
            x->noteOff.pitch = key;
            x->noteOff.velocity = 0;
            x->noteOff.noteId = -1;
            x->noteOff.tuning = 0;
          }
          break;
        case 7:
          if (event* x = note(kPolyPressureEvent)) {
            x->polyPressure.channel = int16_t(e.ch);
            x->polyPressure.pitch = key;
            x->polyPressure.pressure = float(e.val);
            x->polyPressure.noteId = -1;
          }
          break;
        case 3:
          // An edit queued before the list was replaced may carry a position that no longer
          // exists; it is skipped.
          if (e.pi >= 0 && size_t(e.pi) < t.ids.size()) point(t.ids[size_t(e.pi)]);
          break;
        case 4:
        case 5:
        case 6: {
          // Kind 5 carries its controller number in key, kind 6 is channel pressure and kind 4
          // pitch bend. VST 3 has no events for these on input, so they travel as changes of the
          // mapped parameter, or not at all without a mapping.
          int cc = e.kind == 5 ? e.key : e.kind == 6 ? 128 : 129;
          if (cc >= 0 && cc < ccCount && midiMap[cc] != -1) point(uint32_t(midiMap[cc]));
          break;
        }
        default:
          break;
      }
    }
  }

  void transport(const plugProc& p) {
    // The context is cleared for each block, but the rate is set only in activate and has to
    // survive that.
    double sr = ctx.sampleRate;
    ctx = processContext{};
    ctx.sampleRate = sr;
    ctx.state = kProjectTimeMusicValid | kTempoValid | kBarPositionValid | kTimeSigValid | kContTimeValid;
    double bpm = p.tr.bpm > 0 ? p.tr.bpm : 120;
    int64_t num = p.tr.num, den = p.tr.den;
    // A signature without beats, or one that divides by nothing, is read as 4/4.
    if (num <= 0 || den <= 0) num = den = 4;
    ctx.tempo = bpm;
    ctx.timeSigNumerator = int32_t(std::min<int64_t>(num, 1 << 20));
    ctx.timeSigDenominator = int32_t(std::min<int64_t>(den, 1 << 20));
    double beat = p.tr.beat0;
    if (p.tr.play) {
      ctx.state |= kPlaying;
      // Moves on from the last known point at the current tempo: at 120 bpm, 2 s after t0 gives
      // 120 * 2 / 60 = 4 quarter notes. While stopped the position stays at beat0.
      beat = p.tr.beat0 + bpm * (p.t - p.tr.t0) / 60;
    }
    if (!std::isfinite(beat)) beat = 0;
    // The bar's length in quarter notes: 6/8 gives 3. Position 7.5 then lies in the bar starting
    // at floor(2.5) * 3 = 6.
    double bar = 4.0 * double(ctx.timeSigNumerator) / double(ctx.timeSigDenominator);
    ctx.projectTimeMusic = beat;
    ctx.barPositionMusic = std::floor(beat / bar) * bar;
    ctx.projectTimeSamples = p.steady;
    ctx.continousTimeSamples = p.steady;
  }

  // The last value of each parameter the processor reported in this block: to the host as the
  // parameter's value, and queued for the controller, which learns of meters and latency changes
  // only this way. Audio side; allocates nothing.
  void takeOuts(plugProc& p) {
    bool any = false;
    for (int32_t k = 0; k < outCh.n; k++) {
      const vstQueue& q = outCh.q[k];
      if (q.n <= 0) continue;
      // A queue may hold several points; only the last one says where the parameter stands after
      // the block.
      double v = clamp01(q.val[q.n - 1]);
      auto it = tab->byID.find(q.id);
      if (it != tab->byID.end()) p.outParam(it->second, v);
      // Only this side writes outHead, so a relaxed read is enough. The acquire on outTail makes
      // sure onMain has finished with a slot before it is written again.
      uint32_t head = outHead.load(std::memory_order_relaxed);
      // With the ring full the value is lost to the controller, though the host has already
      // received it above.
      if (head - outTail.load(std::memory_order_acquire) < outRing) {
        outQ[head % outRing] = outPt{q.id, v};
        outHead.store(head + 1, std::memory_order_release);
        any = true;
      }
    }
    outCh.clear();
    // One request for the whole block, however many values were queued.
    if (any) h.req(1);
  }

  // ---- plugBack ----

  bool activate(double sr, int maxFrames) override {
    // An active instance keeps its setup: a new rate or block size needs deactivate first.
    if (active) return true;
    if (!comp) return false;
    int32_t mode = isOff ? kOffline : kRealtime;
    setup = processSetup{mode, kSample32, std::max(1, maxFrames), sr};
    auto* a = pv();
    if (!a->canProcessSampleSize || a->canProcessSampleSize(proc, kSample32) != kResultOk) return false;
    // VST 3 accepts a setup only while the component is inactive, hence before setActive.
    if (!a->setupProcessing || a->setupProcessing(proc, &setup) != kResultOk) return false;
    if (!cv()->setActive || cv()->setActive(comp, 1) != kResultOk) return false;
    data.mode = mode;
    ctx.sampleRate = sr;
    active = true;
    return true;
  }

  void close() override {
    // A null comp marks an instance that is closed or was never filled in, so the destructor may
    // call this again.
    if (!comp) return;
    // The view belongs to the controller and has to go while that still exists.
    guiClose();
    // Handlers the plug-in left registered still hold references taken here.
    for (auto& f : fdHandlers) vrel(f.h);
    for (auto& t : timerHandlers) vrel(t.h);
    fdHandlers.clear();
    timerHandlers.clear();
    if (compCP && ctrlCP) {
      // The two halves are parted while both are still alive and before either is terminated.
      if (auto* a = vt<connectionPointVt>(compCP); a->disconnect) a->disconnect(compCP, ctrlCP);
      if (auto* b = vt<connectionPointVt>(ctrlCP); b->disconnect) b->disconnect(ctrlCP, compCP);
    }
    vrel(compCP);
    vrel(ctrlCP);
    compCP = ctrlCP = nullptr;
    if (ctrl) {
      // Taken back first, since the plug-in may keep its reference to the controller and must not
      // call into this object later.
      if (ev()->setComponentHandler) ev()->setComponentHandler(ctrl, nullptr);
      if (ctrlOwn && ev()->b.terminate) ev()->b.terminate(ctrl);
      vrel(ctrl);
    }
    vrel(proc);
    // The component ends last, after the controller and the processor interface have been
    // released.
    if (cv()->b.terminate) cv()->b.terminate(comp);
    vrel(comp);
    ctrl = proc = comp = nullptr;
    active = processing = false;
  }

  void deactivate() override {
    // Does nothing on an instance that is not active, so it may be called twice.
    if (!active || !comp) return;
    if (cv()->setActive) cv()->setActive(comp, 0);
    active = false;
  }

  void flush(plugProc&) override {}

  // ---- the editor ----

  void guiClose() override {
    if (auto* v = vt<plugViewVt>(view)) {
      // The view leaves the window and loses its frame before it is released, and the window
      // itself goes only after that, as the view draws inside it.
      if (attached && v->removed) v->removed(view);
      attached = false;
      if (v->setFrame) v->setFrame(view, nullptr);
      vrel(view);
      view = nullptr;
    }
    win.reset();
  }

  bool guiOpen(const std::string& title) override {
    auto* e = ev();
    // One editor at a time: a second open is refused while a view exists.
    if (!e || view || !e->createView) return false;
    void* v = e->createView(ctrl, "editor");
    auto* vv = vt<plugViewVt>(v);
    if (!vv) return false;
    if (!vv->isPlatformTypeSupported || vv->isPlatformTypeSupported(v, platformX11) != kResultOk) {
      vrel(v);
      return false;
    }
    // Stored before the window is opened, so that guiClose can clean up a failure at any later
    // step.
    view = v;
    rect = viewRect{};
    if (vv->getSize) vv->getSize(v, &rect);
    int w = rect.right - rect.left, hh = rect.bottom - rect.top;
    // A view that reports no usable size gets a default one; a window without area could not be
    // opened.
    if (w <= 0 || hh <= 0) {
      w = 640;
      hh = 400;
    }
    canResize = vv->canResize && vv->canResize(v) == kResultOk;
    // Both callbacks capture this instance, so the window must not outlive it; guiClose drops it.
    win = plat::embedOpen(title, w, hh, canResize, [this] { h.req(64); }, [this](int nw, int nh) { guiResize(nw, nh); },
                          h.guiAt);
    bool ok = win != nullptr;
    if (ok) {
      // The frame comes first because a view may ask for another size from within attached.
      if (vv->setFrame) vv->setFrame(v, &frame);
      ok = vv->attached && vv->attached(v, reinterpret_cast<void*>(win->xid), platformX11) == kResultOk;
      attached = ok;
    }
    if (!ok) guiClose();
    return ok;
  }

  void guiRequest(int, int) override {}

  void guiResize(int w, int hh) override {
    auto* vv = vt<plugViewVt>(view);
    if (!vv || !canResize || w <= 0 || hh <= 0) return;
    // The plug-in may change rect here, for instance to keep its proportions, and onSize then
    // reports the adjusted size.
    rect = viewRect{0, 0, w, hh};
    if (vv->checkSizeConstraint) vv->checkSizeConstraint(view, &rect);
    if (vv->onSize) vv->onSize(view, &rect);
    // The window follows the size the plug-in accepted.
    if (win) win->resize(rect.right - rect.left, rect.bottom - rect.top);
  }

  bool hasGui() override { return ctrl != nullptr; }

  std::optional<std::vector<plugPI>> info() override {
    std::vector<plugPI> list;
    auto* e = ev();
    // Without a controller the answer is an empty list, not a missing one.
    if (!e || !e->getParameterCount || !e->getParameterInfo) return list;
    auto t = std::make_unique<vstTab>();
    int32_t n = std::clamp(e->getParameterCount(ctrl), 0, paramCap);
    for (int32_t i = 0; i < n; i++) {
      pinfo = paramInfo{};
      // A parameter that cannot be read leaves no gap: if index 1 of three fails, index 2 gets
      // position 1 in both the table and the list.
      if (e->getParameterInfo(ctrl, i, &pinfo) != kResultOk) continue;
      plugPI p;
      p.name = u16Str(reinterpret_cast<const uint16_t*>(pinfo.title), 128);
      p.v = norm(pinfo.id);
      p.def = clamp01(pinfo.defaultNormalizedValue);
      // A step count outside 1 to 4096 is reported as 0, the same as a continuous parameter.
      p.steps = pinfo.stepCount >= 1 && pinfo.stepCount <= 4096 ? pinfo.stepCount : 0;
      if (pinfo.flags & kIsHidden) p.flags |= 1;
      if (pinfo.flags & kIsReadOnly) p.flags |= 2;
      if (pinfo.flags & kIsBypass) p.flags |= 4;
      // Reversed against the plug-in's flag: bit 8 marks a parameter that can not be automated.
      if (!(pinfo.flags & kCanAutomate)) p.flags |= 8;
      t->byID[pinfo.id] = int(t->ids.size());
      t->ids.push_back(pinfo.id);
      list.push_back(std::move(p));
    }
    // The old table goes after the swap, here on the main thread, never on the audio side.
    if (direct())
      tab.swap(t);
    else
      h.ac->Do([&] { tab.swap(t); });
    return list;
  }

  int latency() override {
    auto* a = pv();
    if (!a || !a->getLatencySamples) return 0;
    // Capped before the conversion, because a large unsigned count would turn negative as an int.
    return int(std::min<uint32_t>(a->getLatencySamples(proc), 1u << 30));
  }

  bool load(const std::string& b) override {
    std::string cs, ks;
    if (!comp || !vstUnpack(b, cs, ks)) return false;
    // Component first, then the controller's view of that state, then the controller's own. Only
    // the component's answer decides the result.
    bool ok = streamIn(comp, cv()->setState, cs);
    if (ctrl && ctrlOwn) {
      streamIn(ctrl, ev()->setComponentState, cs);
      if (!ks.empty()) streamIn(ctrl, ev()->setState, ks);
    }
    return ok;
  }

  bool needTick() override { return !fdHandlers.empty() || !timerHandlers.empty(); }

  std::vector<plugFd> fds() override {
    std::vector<plugFd> out;
    for (auto& f : fdHandlers) out.push_back(plugFd{f.fd, 1});
    return out;
  }

  void offline() override { isOff = true; }

  void onMain() override {
    // Only this side writes outTail, so relaxed is enough; the acquire on outHead makes the slots
    // filled before it visible.
    uint32_t tail = outTail.load(std::memory_order_relaxed);
    uint32_t head = outHead.load(std::memory_order_acquire);
    auto* e = ev();
    // Compared with != because the counters wrap. Without a controller the ring is emptied all the
    // same, so it does not stay full.
    for (; tail != head; tail++) {
      outPt o = outQ[tail % outRing];
      if (e && e->setParamNormalized) e->setParamNormalized(ctrl, o.id, o.v);
    }
    // Gives the slots back only after all of them have been read.
    outTail.store(tail, std::memory_order_release);
  }

  void process(plugProc& p, int n) override {
    // Every channel buffer holds exactly quantum frames.
    n = std::clamp(n, 0, quantum);
    if (!comp) return;
    // Switched on here, so the call comes just before the first block and again after a stop.
    if (!processing) {
      fnSetProc(proc, 1);
      processing = true;
    }
    fill(p);
    transport(p);
    // Only the first input bus gets a signal; the others must be silent instead of holding what
    // the plug-in may have left there.
    for (auto& port : inPorts)
      for (auto& b : port.bufs) std::memset(b.data(), 0, sizeof(float) * size_t(n));
    // The span's length comes from bufs and so leaves out the spare null at the end of ptrs.
    if (!inPorts.empty() && !inPorts[0].bufs.empty())
      plugMono(std::span<float*>(inPorts[0].ptrs.data(), inPorts[0].bufs.size()), p.in, n);
    for (size_t k = 0; k < outPorts.size(); k++) {
      // A plug-in that leaves a channel unwritten then yields silence, not the previous block
      // again.
      for (auto& b : outPorts[k].bufs) std::memset(b.data(), 0, sizeof(float) * size_t(n));
      outBus[k].silence = 0;
    }
    for (auto& b : inBus) b.silence = 0;
    outEv.n = 0;
    outCh.clear();
    data.n = n;
    fnProcess(proc, &data);
    inEv.n = 0;
    inCh.clear();
    takeOuts(p);
    static_assert(sizeof p.out == sizeof(float) * 2 * quantum);
    // Only the first output bus is heard; without one, an empty span is passed.
    plugStereo(outPorts.empty() ? std::span<const std::array<float, quantum>>{} : outPorts[0].bufs, p.out, n);
  }

  std::optional<std::string> save() override {
    if (!comp) return std::nullopt;
    // No answer from the component means no saved state at all, while a controller that fails is
    // tolerated.
    auto [cs, ok] = streamOut(comp, cv()->getState);
    if (!ok) return std::nullopt;
    std::string ks;
    if (ctrl && ctrlOwn) ks = streamOut(ctrl, ev()->getState).first;
    return vstPack(cs, ks);
  }

  void setMain(int i, double v) override {
    auto* e = ev();
    if (!e || !e->setParamNormalized || i < 0 || size_t(i) >= tab->ids.size()) return;
    e->setParamNormalized(ctrl, tab->ids[size_t(i)], clamp01(v));
  }

  void stop() override {
    if (!comp || !processing) return;
    fnSetProc(proc, 0);
    processing = false;
  }

  std::string text(int i, double v) override {
    auto* e = ev();
    if (!e || i < 0 || size_t(i) >= tab->ids.size()) return "";
    // Cleared so that text of the previous call cannot show through when the plug-in writes less
    // or nothing.
    std::memset(tbuf, 0, sizeof tbuf);
    if (e->getParamStringByValue && e->getParamStringByValue(ctrl, tab->ids[size_t(i)], v, tbuf) == kResultOk &&
        tbuf[0])
      return u16Str(reinterpret_cast<const uint16_t*>(tbuf), 128);
    return plugNum(v);
  }

  void tick() override {
    if (!comp) return;
    std::vector<void*> due;
    // Due handlers are collected first, because onTimer may add or drop timers and so invalidate
    // an iterator over the list.
    for (auto& t : timerHandlers)
      if (plugTimerDue(t.at, t.ms)) due.push_back(t.h);
    // A handler an earlier call of this pass took away no longer runs.
    auto still = [](const auto& list, void* x) {
      return std::any_of(list.begin(), list.end(), [x](const auto& e) { return e.h == x; });
    };
    for (void* x : due)
      if (still(timerHandlers, x)) vt<timerHandlerVt>(x)->onTimer(x);
    if (fdHandlers.empty()) return;
    // Only a descriptor with something to read is handed on: a handler called on an idle one would
    // block in its read or spin the loop.
    std::vector<vstFdH> ready;
    for (auto& f : fdHandlers) {
      pollfd pf{f.fd, POLLIN, 0};
      // A timeout of 0 makes this a mere question that never waits. Hang-up and error count as
      // ready too, so the handler can notice them.
      if (f.fd >= 0 && ::poll(&pf, 1, 0) > 0 && (pf.revents & (POLLIN | POLLHUP | POLLERR))) ready.push_back(f);
    }
    for (auto& f : ready)
      if (still(fdHandlers, f.h)) vt<eventHandlerVt>(f.h)->onFDIsSet(f.h, f.fd);
  }

  std::optional<std::vector<double>> values() override {
    std::vector<double> v;
    // In the order of the table, so the positions match those from info().
    for (uint32_t id : tab->ids) v.push_back(norm(id));
    return v;
  }

  // A back-end let go without its close still ends its plug-in.
  ~vst3Inst() override { close(); }
};

}  // namespace

// Returns null with err set on failure. Until comp is stored in the instance each exit has to
// release by hand what it made; from then on the destructor's close does it.
std::unique_ptr<plugBack> vst3Open(const plugInfo& info, plugHost& h, std::string& err) {
  auto [mod, lerr] = vstLoad(info.path);
  if (!mod) {
    err = lerr;
    return nullptr;
  }
  uint8_t cid[16];
  if (!hexId(info.id, cid)) {
    err = "bad plugin id";
    return nullptr;
  }
  auto v = std::make_unique<vst3Inst>(h);
  v->mod = mod;
  auto* f = vt<factoryVt>(mod->factory);
  void* comp = nullptr;
  if (!f->createInstance ||
      f->createInstance(mod->factory, reinterpret_cast<const char*>(cid), reinterpret_cast<const char*>(iidComponent.data()),
                        &comp) != kResultOk ||
      !comp || !vt<componentVt>(comp)) {
    err = "the plugin could not be created";
    return nullptr;
  }
  auto* cv = vt<componentVt>(comp);
  // A component that failed to initialize is only released, not terminated.
  if (!cv->b.initialize || cv->b.initialize(comp, vstHostApplication()) != kResultOk) {
    vrel(comp);
    err = "the plugin did not start";
    return nullptr;
  }
  void* proc = vqi(comp, iidAudioProcessor);
  auto* pv = vt<audioProcessorVt>(proc);
  // Without both entries no block can run: refused here rather than crashing at the first one.
  if (!pv || !pv->process || !pv->setProcessing) {
    vrel(proc);
    if (cv->b.terminate) cv->b.terminate(comp);
    vrel(comp);
    err = "the plugin has no audio processor";
    return nullptr;
  }
  v->comp = comp;
  v->proc = proc;
  // A component that is its own controller is preferred; a separate class is tried only when this
  // query finds none.
  v->ctrl = vqi(comp, iidEditController);
  if (!v->ctrl) {
    uint8_t kid[16] = {};
    // A class id of nothing but zeros is taken to mean that there is no controller.
    if (cv->getControllerClassId && cv->getControllerClassId(comp, kid) == kResultOk &&
        std::any_of(std::begin(kid), std::end(kid), [](uint8_t b) { return b != 0; })) {
      void* k = nullptr;
      if (f->createInstance(mod->factory, reinterpret_cast<const char*>(kid),
                            reinterpret_cast<const char*>(iidEditController.data()), &k) == kResultOk &&
          k && vt<editControllerVt>(k)) {
        auto* kv = vt<editControllerVt>(k);
        if (kv->b.initialize && kv->b.initialize(k, vstHostApplication()) == kResultOk) {
          // Kept only once it has been initialized. Otherwise ctrl stays null and the plug-in
          // still runs, without parameters or editor.
          v->ctrl = k;
          v->ctrlOwn = true;
        } else {
          vrel(k);
        }
      }
    }
  }
  if (v->ctrlOwn) {
    v->compCP = vqi(comp, iidConnectionPoint);
    v->ctrlCP = vqi(v->ctrl, iidConnectionPoint);
    if (v->compCP && v->ctrlCP) {
      // Each side is told of the other, as a connection works in one direction only.
      if (auto* a = vt<connectionPointVt>(v->compCP); a->connect) a->connect(v->compCP, v->ctrlCP);
      if (auto* b = vt<connectionPointVt>(v->ctrlCP); b->connect) b->connect(v->ctrlCP, v->compCP);
    }
  }
  if (v->ctrl) {
    auto* kv = vt<editControllerVt>(v->ctrl);
    if (kv->setComponentHandler) kv->setComponentHandler(v->ctrl, &v->handler);
    // A separate controller does not know the component's values, so it is given the current state
    // to start from.
    auto [cs, ok] = streamOut(comp, cv->getState);
    if (ok && v->ctrlOwn) streamIn(v->ctrl, kv->setComponentState, cs);
    v->readMidiMap();
  }
  v->fnProcess = pv->process;
  v->fnSetProc = pv->setProcessing;
  // buses() before wire(), which records the sizes and addresses that buses() creates.
  v->buses();
  v->wire();
  return v;
}

}  // namespace plugins
