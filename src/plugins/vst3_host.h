// The objects a VST 3 plug-in talks back to its host through: the host application, an
// instance's component handler, plug frame and run loop, memory streams for state, event lists,
// parameter changes with their value queues, and messages with attribute lists. Each starts with
// its method table and a reference count; which objects a count may free is said per kind.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/vst3_abi.h"

namespace plugins::vst3 {

enum vstKindId : int32_t {
  kindHostApp = 1,
  kindHandler,
  kindFrame,
  kindRunLoop,
  kindStream,
  kindEvents,
  kindChanges,
  kindQueue,
  kindMsg,
  kindAttrs,
};

// The first word is the method table, as the standard's object layout requires.
struct vstHead {
  const void* vt = nullptr;
  int32_t kind = 0;
  std::atomic<int32_t> ref{1};
};

// What the handler, frame and run loop reach of their instance (vst3_inst.cpp). The handler's
// calls may come from any thread the plug-in uses; the run loop's and the frame's come on the
// plug-in main thread.
struct vstOwner {
  virtual ~vstOwner() = default;
  // performEdit: the plug-in changed a parameter itself.
  virtual void edit(uint32_t id) = 0;
  // endEdit: a gesture ended; the song has a change to keep.
  virtual void endEdit() = 0;
  virtual void restart(int32_t flags) = 0;
  // resizeView: 1 without an editor window, else 0 after the window took the size.
  virtual tresult resize(void* view, const viewRect& r) = 0;
  virtual void addFd(void* handler, int fd) = 0;
  virtual void dropFd(void* handler) = 0;
  virtual void addTimer(void* handler, uint64_t ms) = 0;
  virtual void dropTimer(void* handler) = 0;
};

struct vstHostApp {
  vstHead hd;
};
struct vstHandler {
  vstHead hd;
  vstOwner* v = nullptr;
};
struct vstRunLoop {
  vstHead hd;
  vstOwner* v = nullptr;
};
struct vstFrame {
  vstHead hd;
  vstOwner* v = nullptr;
  vstRunLoop* rl = nullptr;
};

// A stream over one state transfer. Writes that would take it past 1 GiB are refused whole.
struct vstStream {
  vstHead hd;
  std::string data;
  int64_t pos = 0;
};

constexpr int32_t evCap = 512, queueCap = 128, pointCap = 32;

struct vstEvents {
  vstHead hd;
  int32_t n = 0;
  event ev[evCap] = {};
};

struct vstQueue {
  vstHead hd;
  uint32_t id = 0;
  int32_t n = 0;
  int32_t off[pointCap] = {};
  double val[pointCap] = {};
};

struct vstChanges {
  vstHead hd;
  int32_t n = 0;
  vstQueue q[queueCap];
  // The queue of a parameter id, added while fewer than 128 are held; null when full. Its
  // position goes to index when given.
  vstQueue* queue(uint32_t id, int32_t* index);
  void clear() { n = 0; }
};

struct vstAttr {
  int64_t i = 0;
  double f = 0;
  std::u16string s;
  std::string b;
};

struct vstAttrs {
  vstHead hd;
  std::mutex mu;
  std::map<std::string, vstAttr> m;
};

struct vstMsg {
  vstHead hd;
  std::string id;
  bool hasId = false;
  vstAttrs* attrs = nullptr;
};

// A plug-in object's method table, its interface of an identifier (none for a none object or a
// refusal) and its release.
template <class Vt>
const Vt* vt(void* obj) {
  return obj ? *static_cast<const Vt* const*>(obj) : nullptr;
}
inline void* vqi(void* obj, const tuid& id) {
  const unknownVt* u = vt<unknownVt>(obj);
  if (!u || !u->queryInterface) return nullptr;
  void* out = nullptr;
  if (u->queryInterface(obj, id.data(), &out) != kResultOk) return nullptr;
  return out;
}
inline void vrel(void* obj) {
  const unknownVt* u = vt<unknownVt>(obj);
  if (u && u->release) u->release(obj);
}

// The host requests (plugHost::req) a restartComponent raises: 4 values changed; 2 restart for a
// reload, new buses or a new latency (which also raises 32, read the latency); 8 new parameter
// titles. Other flags raise nothing.
uint32_t vstRestartBits(int32_t flags);

// Once per process: the method tables and the host application (first call wins).
void vstSetupCbs();
vstHostApp* vstHostApplication();
// A new message with its own attribute list, or a lone attribute list; one reference each.
vstMsg* vstNewMsg();
vstAttrs* vstNewAttrs();
// Makes an object of a kind that lives inside its owner (handler, frame, run loop, stream, event
// list, parameter changes): its table and kind set, one reference.
void vstInit(vstHead& hd, int32_t kind);
void vstInitChanges(vstChanges& c);
// A point into a queue while it holds fewer than 32 (the host's own filling; the plug-in's
// addPoint is refused).
void vstPut(vstQueue& q, int32_t off, double v);

// The state a VST3 device saves: "VST3", the component's byte count (4 bytes, little-endian) and
// bytes, then the controller's count and bytes (count 0 without a controller of its own).
std::string vstPack(const std::string& comp, const std::string& ctrl);
// Its reader: false, with both parts untouched, for anything shorter than 12 bytes, of another
// magic, or whose counts run past its end. Bytes after the controller's part are ignored.
bool vstUnpack(const std::string& b, std::string& comp, std::string& ctrl);

}  // namespace plugins::vst3
