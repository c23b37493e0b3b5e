// The host's VST 3 objects: their method tables, reference counting and every method a plug-in
// may call on them. Methods run on whatever thread the plug-in calls from.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "plugins/vst3_host.h"

namespace plugins::vst3 {

namespace {

// Three limits in different units: streamCap is in bytes, textCap in bytes of an id, unitCap in
// 16-bit units of a string attribute.
constexpr int64_t streamCap = int64_t(1) << 30;
constexpr size_t textCap = 4096, unitCap = 65536;

// Compares the raw 16 bytes; a null identifier matches nothing, so callers need no check of their
// own.
bool same(const uint8_t* a, const tuid& b) { return a && std::memcmp(a, b.data(), 16) == 0; }

// Works because each object type declares its vstHead as the first member, so a pointer to the
// object is also a pointer to its head. Putting a field before hd would break every method here.
vstHead* headOf(void* self) { return static_cast<vstHead*>(self); }

// Indexed by vstKindId, so the order must follow that enum: 1 is the host application, 10 the
// attribute list. Slot 0 holds the base interface, and clamping keeps an odd kind inside the
// array.
const tuid& kindIID(int32_t kind) {
  static const std::array<tuid, 11> ids = {
      iidFUnknown,        iidHostApplication, iidComponentHandler, iidPlugFrame,     iidRunLoop,       iidBStream,
      iidEventList,       iidParameterChanges, iidParamValueQueue,  iidMessage,       iidAttributeList,
  };
  return ids[size_t(std::clamp(kind, 0, 10))];
}

// Declared early because release needs it, while its body calls release in turn for a message's
// list.
void destroy(vstHead* h);

// One implementation serves all kinds: the kind in the head tells which single interface, besides
// the base one, the object answers to.
tresult qi(void* self, const uint8_t* id, void** obj) {
  vstHead* h = headOf(self);
  void* answer = nullptr;
  // A frame also answers for the run loop, which is a separate object with its own count. The
  // reference is therefore added to the answer and not to self, and a frame whose rl is null ends
  // in the refusal below.
  if (same(id, iidFUnknown) || same(id, kindIID(h->kind)))
    answer = self;
  else if (h->kind == kindFrame && same(id, iidRunLoop))
    answer = reinterpret_cast<vstFrame*>(self)->rl;
  if (!answer) {
    if (obj) *obj = nullptr;
    return kNoInterface;
  }
  // Relaxed: a count only has to be exact, not ordered with other memory.
  headOf(answer)->ref.fetch_add(1, std::memory_order_relaxed);
  if (obj) *obj = answer;
  return kResultOk;
}

uint32_t addRef(void* self) { return uint32_t(headOf(self)->ref.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32_t release(void* self) {
  vstHead* h = headOf(self);
  // Only messages and attribute lists are made with new for the plug-in, so only they are freed by
  // their count.
  bool owned = h->kind == kindMsg || h->kind == kindAttrs;
  if (!owned) {
    // Objects inside an instance (and the host application) outlive every count.
    int32_t c = h->ref.load(std::memory_order_relaxed);
    // A failed exchange reloads c, so the loop retries with the current count and stops at 0. With
    // a count of 1, the first release stores 0 and returns 0; a second finds c at 0, skips the
    // exchange and returns 0 again, so surplus releases never drive the count negative.
    while (c > 0 && !h->ref.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
    }
    return uint32_t(std::max(0, c - 1));
  }
  // Acq_rel: the release that frees sees every write the other holders made before theirs.
  int32_t c = h->ref.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (c > 0) return uint32_t(c);
  destroy(h);
  return 0;
}

// The common first three entries of every table below; they can be shared because they find the
// kind through the head.
constexpr unknownVt unk{qi, addRef, release};

// A null id becomes the empty string, and a long one is cut at 4096 bytes, so two ids that agree
// up to there name the same attribute.
std::string idText(const char* s) { return s ? std::string(s, strnlen(s, textCap)) : std::string(); }

// ---- host application ----

const hostApplicationVt appVt{
    unk,
    [](void*, char16_t* name) -> tresult {
      if (!name) return kInvalidArgument;
      const char* n = "quorvane";
      size_t i = 0;
      // Widening byte by byte is enough for plain ASCII. The caller's buffer must hold 9 units: 8
      // letters and the zero.
      for (; n[i]; i++) name[i] = char16_t(n[i]);
      name[i] = 0;
      return kResultOk;
    },
    [](void*, const uint8_t* cid, const uint8_t*, void** obj) -> tresult {
      // The class id alone picks the object. It arrives with one reference, which passes to the
      // caller through obj without a further addRef.
      void* made = nullptr;
      if (same(cid, iidMessage))
        made = vstNewMsg();
      else if (same(cid, iidAttributeList))
        made = vstNewAttrs();
      if (!made) {
        if (obj) *obj = nullptr;
        return kNoInterface;
      }
      // Nobody to hand it to: the reference it was made with goes again.
      if (!obj) {
        release(made);
        return kResultOk;
      }
      *obj = made;
      return kResultOk;
    }};

// ---- component handler ----

const componentHandlerVt handlerVt{
    unk, [](void*, uint32_t) -> tresult { return kResultOk; },
    [](void* self, uint32_t id, double) -> tresult {
      // Only the parameter id is passed on; the value argument is dropped. Without an owner, the
      // handler's calls still answer kResultOk and do nothing.
      if (auto* v = static_cast<vstHandler*>(self)->v) v->edit(id);
      return kResultOk;
    },
    [](void* self, uint32_t) -> tresult {
      if (auto* v = static_cast<vstHandler*>(self)->v) v->endEdit();
      return kResultOk;
    },
    [](void* self, int32_t flags) -> tresult {
      if (auto* v = static_cast<vstHandler*>(self)->v) v->restart(flags);
      return kResultOk;
    }};

// ---- plug frame and run loop ----

const plugFrameVt frameVt{unk, [](void* self, void* view, viewRect* r) -> tresult {
                            auto* f = static_cast<vstFrame*>(self);
                            // The owner is reached only with a rectangle present, since it is
                            // passed on by reference.
                            if (!r || !f->v) return kResultFalse;
                            return f->v->resize(view, *r);
                          }};

const runLoopVt loopVt{
    unk,
    [](void* self, void* handler, int fd) -> tresult {
      auto* l = static_cast<vstRunLoop*>(self);
      // Registering needs both a handler and an owner, whereas the two unregister calls answer
      // kResultOk even with no owner. The handler goes on as a bare pointer; no reference is added
      // here.
      if (!handler || !l->v) return kInvalidArgument;
      l->v->addFd(handler, fd);
      return kResultOk;
    },
    [](void* self, void* handler) -> tresult {
      auto* l = static_cast<vstRunLoop*>(self);
      if (l->v) l->v->dropFd(handler);
      return kResultOk;
    },
    [](void* self, void* handler, uint64_t ms) -> tresult {
      auto* l = static_cast<vstRunLoop*>(self);
      if (!handler || !l->v) return kInvalidArgument;
      l->v->addTimer(handler, ms);
      return kResultOk;
    },
    [](void* self, void* handler) -> tresult {
      auto* l = static_cast<vstRunLoop*>(self);
      if (l->v) l->v->dropTimer(handler);
      return kResultOk;
    }};

// ---- memory stream ----

const bstreamVt streamVt{
    unk,
    [](void* self, void* buf, int32_t n, int32_t* got) -> tresult {
      auto* s = static_cast<vstStream*>(self);
      int64_t size = int64_t(s->data.size());
      // A short read is a success with a smaller count: with 10 bytes held, position 8 and n 4, k
      // is 2. At or past the end, or for a negative n, k is 0 and the position stays.
      int64_t k = n > 0 && s->pos < size ? std::min<int64_t>(n, size - s->pos) : 0;
      if (k > 0 && !buf) {
        if (got) *got = 0;
        return kInvalidArgument;
      }
      if (k > 0) std::memcpy(buf, s->data.data() + s->pos, size_t(k));
      s->pos += k;
      if (got) *got = int32_t(k);
      return kResultOk;
    },
    [](void* self, const void* buf, int32_t n, int32_t* put) -> tresult {
      auto* s = static_cast<vstStream*>(self);
      if (n < 0) return kInvalidArgument;
      if (n > 0 && !buf) return kInvalidArgument;
      // A state past 1 GiB would only exhaust the child's memory: refused as a whole.
      if (s->pos > streamCap - int64_t(n)) {
        if (put) *put = 0;
        return kResultFalse;
      }
      int64_t end = s->pos + n;
      // A position past the end is allowed, and the gap is filled with zeros: 4 bytes held,
      // position 10 and a write of 2 give 12 bytes, with 4 to 9 zero. Overwriting inside the data
      // leaves the size alone.
      if (int64_t(s->data.size()) < end) s->data.resize(size_t(end), '\0');
      if (n > 0) std::memcpy(s->data.data() + s->pos, buf, size_t(n));
      s->pos = end;
      if (put) *put = n;
      return kResultOk;
    },
    [](void* self, int64_t pos, int32_t mode, int64_t* result) -> tresult {
      auto* s = static_cast<vstStream*>(self);
      // Mode 1 counts from the current position, 2 from the end, and any other value from the
      // start.
      int64_t base = mode == 1 ? s->pos : mode == 2 ? int64_t(s->data.size()) : 0;
      // Saturating: a plug-in's absurd offset ends at an edge, never wraps.
      int64_t p = pos > 0 && base > INT64_MAX - pos ? INT64_MAX : base + pos;
      // A result before the start becomes 0: 10 bytes held, mode 2 and an offset of -20 give -10,
      // stored as 0. There is no upper limit here; read and write each cope with a position past
      // the end.
      s->pos = std::max<int64_t>(0, p);
      if (result) *result = s->pos;
      return kResultOk;
    },
    [](void* self, int64_t* pos) -> tresult {
      if (pos) *pos = static_cast<vstStream*>(self)->pos;
      return kResultOk;
    }};

// ---- event list ----

const eventListVt eventsVt{
    unk, [](void* self) -> int32_t { return static_cast<vstEvents*>(self)->n; },
    [](void* self, int32_t i, event* e) -> tresult {
      auto* l = static_cast<vstEvents*>(self);
      if (!e || i < 0 || i >= l->n) return kInvalidArgument;
      *e = l->ev[i];
      return kResultOk;
    },
    [](void* self, event* e) -> tresult {
      auto* l = static_cast<vstEvents*>(self);
      // A full list of 512 refuses the event and keeps those it has.
      if (!e || l->n >= evCap) return kResultFalse;
      l->ev[l->n++] = *e;
      return kResultOk;
    }};

// ---- parameter changes and value queues ----

const paramChangesVt changesVt{
    unk, [](void* self) -> int32_t { return static_cast<vstChanges*>(self)->n; },
    [](void* self, int32_t i) -> void* {
      auto* c = static_cast<vstChanges*>(self);
      // The pointer leads into the list's own array and carries no added reference; the queue
      // lives as long as the list.
      return i >= 0 && i < c->n ? &c->q[i] : nullptr;
    },
    [](void* self, const uint32_t* id, int32_t* index) -> void* {
      if (!id) return nullptr;
      return static_cast<vstChanges*>(self)->queue(*id, index);
    }};

const paramValueQueueVt queueVt{
    unk, [](void* self) -> uint32_t { return static_cast<vstQueue*>(self)->id; },
    [](void* self) -> int32_t { return static_cast<vstQueue*>(self)->n; },
    [](void* self, int32_t i, int32_t* off, double* v) -> tresult {
      auto* q = static_cast<vstQueue*>(self);
      if (i < 0 || i >= q->n) return kInvalidArgument;
      if (off) *off = q->off[i];
      if (v) *v = q->val[i];
      return kResultOk;
    },
    // Taken while there is room: the host reads no plug-in's output points, but a plug-in whose
    // writes are refused may complain of it on every block.
    [](void* self, int32_t off, double v, int32_t* index) -> tresult {
      auto* q = static_cast<vstQueue*>(self);
      // Checked here as well as in vstPut, because vstPut drops a point silently and the plug-in
      // has to be told. The index is taken before the append, while n is still the new point's
      // slot. Points stay in call order; they are not sorted by offset.
      if (q->n >= pointCap) return kResultFalse;
      if (index) *index = q->n;
      vstPut(*q, off, v);
      return kResultOk;
    }};

// ---- messages and attribute lists ----

const messageVt msgVt{unk,
                      [](void* self) -> const char* {
                        auto* m = static_cast<vstMsg*>(self);
                        // hasId separates an id never set, which reads as null, from one set to
                        // null, which reads as an empty string. The text belongs to the message
                        // and changes with the next set.
                        return m->hasId ? m->id.c_str() : nullptr;
                      },
                      [](void* self, const char* id) {
                        auto* m = static_cast<vstMsg*>(self);
                        m->id = idText(id);
                        m->hasId = true;
                      },
                      [](void* self) -> void* { return static_cast<vstMsg*>(self)->attrs; }};

// The returned pointer stays good after the lock is dropped, because std::map does not move its
// nodes on insertion and nothing here erases an entry. Setters pass make as true; getters pass
// false, so asking for an unknown id adds nothing.
vstAttr* find(vstAttrs* a, const char* id, bool make) {
  std::string k = idText(id);
  std::lock_guard<std::mutex> g(a->mu);
  auto it = a->m.find(k);
  if (it != a->m.end()) return &it->second;
  if (!make) return nullptr;
  return &a->m[k];
}

const attributeListVt attrsVt{
    unk,
    [](void* self, const char* id, int64_t v) -> tresult {
      // An entry holds an integer, a float, a text and a blob side by side. Setting one leaves the
      // others, and reading one never set under a known id gives its default with kResultOk.
      find(static_cast<vstAttrs*>(self), id, true)->i = v;
      return kResultOk;
    },
    [](void* self, const char* id, int64_t* v) -> tresult {
      vstAttr* a = find(static_cast<vstAttrs*>(self), id, false);
      if (!a || !v) return kResultFalse;
      *v = a->i;
      return kResultOk;
    },
    // Floats are kept: a separate controller sends its parameter values to the component as
    // float attributes, and a refused one would arrive as 0.
    [](void* self, const char* id, double v) -> tresult {
      find(static_cast<vstAttrs*>(self), id, true)->f = v;
      return kResultOk;
    },
    [](void* self, const char* id, double* v) -> tresult {
      vstAttr* a = find(static_cast<vstAttrs*>(self), id, false);
      if (!a || !v) return kResultFalse;
      *v = a->f;
      return kResultOk;
    },
    [](void* self, const char* id, const char16_t* s) -> tresult {
      vstAttr* a = find(static_cast<vstAttrs*>(self), id, true);
      a->s.clear();
      if (s) {
        // The scan stops at 65536 units even if no zero is found. For "ab", n is 2 and three units
        // are stored, the zero included.
        size_t n = 0;
        while (n < unitCap && s[n]) n++;
        // The zero unit is kept with the text when it came within the limit.
        a->s.assign(s, n < unitCap ? n + 1 : n);
      }
      return kResultOk;
    },
    [](void* self, const char* id, char16_t* s, uint32_t bytes) -> tresult {
      vstAttr* a = find(static_cast<vstAttrs*>(self), id, false);
      // The size comes in bytes, but the copy counts 16-bit units. Refusing a cap of 0 also keeps
      // the n - 1 below from going under 0.
      size_t cap = bytes / 2;
      if (!a || !s || cap == 0) return kResultFalse;
      size_t n = std::min(a->s.size(), cap);
      std::memcpy(s, a->s.data(), n * sizeof(char16_t));
      // A filled buffer gets its last unit zeroed: "ab" is stored as 3 units, so 4 bytes give a
      // cap of 2 and the reader sees "a"; with 6 bytes the whole text fits and the zero merely
      // overwrites a zero.
      if (n == cap) s[n - 1] = 0;
      return kResultOk;
    },
    [](void* self, const char* id, const void* data, uint32_t size) -> tresult {
      vstAttr* a = find(static_cast<vstAttrs*>(self), id, true);
      if (data && size)
        a->b.assign(static_cast<const char*>(data), size);
      else
        a->b.clear();
      return kResultOk;
    },
    [](void* self, const char* id, const void** data, uint32_t* size) -> tresult {
      vstAttr* a = find(static_cast<vstAttrs*>(self), id, false);
      if (!a) return kResultFalse;
      // The caller gets a view into the list's storage, not a copy: it holds until the blob is set
      // again or the list is freed. A cleared blob reads as null with size 0 and still kResultOk.
      if (data) *data = a->b.empty() ? nullptr : a->b.data();
      if (size) *size = uint32_t(a->b.size());
      return kResultOk;
    }};

// A new kind needs a case here, an entry in kindIID and a place in the enum; without the case its
// objects get a null table.
const void* tableOf(int32_t kind) {
  switch (kind) {
    case kindHostApp: return &appVt;
    case kindHandler: return &handlerVt;
    case kindFrame: return &frameVt;
    case kindRunLoop: return &loopVt;
    case kindStream: return &streamVt;
    case kindEvents: return &eventsVt;
    case kindChanges: return &changesVt;
    case kindQueue: return &queueVt;
    case kindMsg: return &msgVt;
    case kindAttrs: return &attrsVt;
    default: return nullptr;
  }
}

void destroy(vstHead* h) {
  if (h->kind == kindMsg) {
    auto* m = reinterpret_cast<vstMsg*>(h);
    // Gives up only the message's own reference. If the plug-in added one to the list, the list
    // outlives the message.
    if (m->attrs) release(m->attrs);
    delete m;
  } else if (h->kind == kindAttrs) {
    delete reinterpret_cast<vstAttrs*>(h);
  }
}

std::once_flag setupOnce;
vstHostApp* theApp = nullptr;

}  // namespace

// Several flags may come together and their bits add up: a latency change alone gives 2 + 32 = 34,
// while values and titles together give 4 + 8 = 12.
uint32_t vstRestartBits(int32_t flags) {
  uint32_t bits = 0;
  if (flags & kParamValuesChanged) bits |= 4;
  if (flags & (kReloadComponent | kIoChanged | kLatencyChanged)) bits |= 2;
  // The latency is read again even where no restart happens (an offline render skips it).
  if (flags & kLatencyChanged) bits |= 32;
  if (flags & kParamTitlesChanged) bits |= 8;
  return bits;
}

void vstSetupCbs() {
  std::call_once(setupOnce, [] {
    theApp = new vstHostApp();
    vstInit(theApp->hd, kindHostApp);
  });
}

vstHostApp* vstHostApplication() {
  // Setup runs first on each call, so the pointer is set on return; call_once makes concurrent
  // first callers wait for the one that builds it. No reference is added for the caller.
  vstSetupCbs();
  return theApp;
}

// Must run before the object's pointer reaches a plug-in, as the table is null until then. It sets
// the count to 1 whatever it was.
void vstInit(vstHead& hd, int32_t kind) {
  hd.vt = tableOf(kind);
  hd.kind = kind;
  hd.ref.store(1, std::memory_order_relaxed);
}

void vstInitChanges(vstChanges& c) {
  vstInit(c.hd, kindChanges);
  c.n = 0;
  // Every queue is itself an object with a head, so all 128 are prepared up front; queue() and
  // clear() then only touch ids and counts.
  for (auto& q : c.q) vstInit(q.hd, kindQueue);
}

vstAttrs* vstNewAttrs() {
  auto* a = new vstAttrs();
  vstInit(a->hd, kindAttrs);
  return a;
}

vstMsg* vstNewMsg() {
  auto* m = new vstMsg();
  vstInit(m->hd, kindMsg);
  // The list's first reference belongs to the message and is given back in destroy.
  m->attrs = vstNewAttrs();
  return m;
}

vstQueue* vstChanges::queue(uint32_t id, int32_t* index) {
  for (int32_t i = 0; i < n; i++)
    if (q[i].id == id) {
      if (index) *index = i;
      return &q[i];
    }
  // When full, index is left as it was, so the null return is the only sign.
  if (n >= queueCap) return nullptr;
  vstQueue& x = q[n];
  x.id = id;
  // Slots are reused after clear(), which resets only the list's count, so the points of an
  // earlier use are dropped here. With ids 7 and 9 held, asking for 7 gives index 0, and asking
  // for 12 takes slot 2 and makes n 3.
  x.n = 0;
  if (index) *index = n;
  n++;
  return &x;
}

void vstPut(vstQueue& q, int32_t off, double v) {
  if (q.n >= pointCap) return;
  q.off[q.n] = off;
  q.val[q.n] = v;
  q.n++;
}

}  // namespace plugins::vst3
