// The plug-in instance host: opening, parameter keys and values, notes and expression, the saved
// state, value texts, the editor and closing.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "base/hooks.h"
#include "base/jobs.h"
#include "base/store.h"
#include "base/toast.h"
#include "devices/keys.h"
#include "plugins/host.h"
#include "plugins/plugins.h"
#include "song/project.h"
#include "ui/timers.h"

namespace plugins {

// thread.cpp
void joinHosts(const plugHostP& h);
void leaveHosts(const plugHost* h);
void startLoop();
void tickOn();
void wake();

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) a++;
  while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

double uiMs() { return hst.uiNow ? hst.uiNow() : ui::now(); }

double clamp01(double v) {
  if (!(v >= 0)) return 0;  // NaN too
  return v > 1 ? 1 : v;
}

// Queues an event for the processor at the start of the next quantum.
void sendEv(plugHost& h, const plugEv& e) {
  if (!h.proc || !h.ac) return;
  std::shared_ptr<plugProc> p = h.proc;
  h.ac->Send([p, e] { p->queue(e); });
}

// The real steady clock in milliseconds: how long the window waits for a plug-in (tests may fake
// the pump's clock, never this).
double steadyMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// One state fetch: what the plug-in answered (under mu, from the call's thread) and what the main
// thread noted when it started the fetch and while it waited.
struct stateFetch {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> got;
  bool stale = false;
  // Main thread.
  bool was = false, behind = false, late = false;
  // The host's latest set as the fetch started, and the latest the plug-in's main side had been
  // handed as it saved (under mu): without a processor, which takes each set as an event, a save
  // taken before the pump handed the plug-in a set does not hold that set.
  uint64_t seq = 0, in = 0;
  bool viaProc = false;
  // The first read of a plug-in's state (none on hand: it started without one); what the
  // plug-in changes meanwhile reaches the song through its values.
  bool first = false;
};

namespace {

// Main thread: the answer of the fetch under way becomes the state on hand.
void takeFetch(plugHost& h) {
  std::shared_ptr<stateFetch> f = std::move(h.fetching);
  h.fetching = nullptr;
  if (!f) return;
  std::optional<std::string> got;
  bool stale = false;
  {
    std::lock_guard<std::mutex> g(f->mu);
    got = f->got;
    // Mended: where calls are made apart the save runs on the host's own lane and the sets reach
    // a plug-in with no processor by the pump alone, so a save could overtake a set made before
    // it; the state then lacked the value and was never asked again. Such a state is stale like
    // one behind the processor.
    stale = f->stale || (!f->viaProc && f->in < f->seq);
  }
  h.stateAt = uiMs();
  if (got && f->first && f->late) {
    // The state a plug-in starts with is learnt, not edited. Come in time, it is in the snapshot
    // that asked for it (the one of the plug-in's start, which is no step); come later, it joins
    // the song after this frame, outside any snapshot, so that the history takes it as no step
    // either (a project just opened stays unchanged however late its plug-ins answer).
    h.firstOut = true;
    h.stateLate = false;
    if (f->behind || stale) h.dirty.store(true, std::memory_order_release);
    base::postMainQuiet([self = h.shared_from_this(), text = b64enc(*got)] {
      if (!self->dead && self->state.empty()) song::histQuiet([&] { self->state = text; });
      self->firstOut = false;
    });
  } else if (got) {
    h.state = b64enc(*got);
    h.stateLate = false;
    // Values still on their way to the plug-in are not in what it saved.
    if (f->behind || stale) h.dirty.store(true, std::memory_order_release);
  } else if (f->was) {
    // The save failed: the state on hand is stale, so the next save asks again.
    h.dirty.store(true, std::memory_order_release);
  }
}

void putTexts(plugHost& h, const std::vector<std::pair<int, double>>& q, const std::vector<std::string>& got) {
  if (h.dead) return;
  for (size_t k = 0; k < q.size() && k < got.size(); k++) {
    if (q[k].first < 0 || size_t(q[k].first) >= h.ps.size()) continue;
    plugParam& p = h.ps[size_t(q[k].first)];
    p.text = lower(trim(got[k]));
    p.textOf = q[k].second;
    p.hasTxt = p.v == q[k].second;
  }
}

}  // namespace

std::vector<std::string> plugBack::texts(const std::vector<std::pair<int, double>>& q) {
  std::vector<std::string> r;
  for (auto& [i, v] : q) r.push_back(text(i, v));
  return r;
}

std::vector<plugParam> plugKeys(const std::vector<plugPI>& list) {
  std::vector<std::string> taken = {"plugin", "name", "state"};
  for (auto& k : devices::neverAutoKeys()) taken.push_back(lower(k));
  auto isTaken = [&taken](const std::string& k) { return std::find(taken.begin(), taken.end(), k) != taken.end(); };
  std::vector<plugParam> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    std::string base = lower(trim(list[i].name));
    if (base.empty()) base = "param " + std::to_string(i + 1);
    std::string key = base;
    for (int n = 2; isTaken(key); n++) key = base + " " + std::to_string(n);
    taken.push_back(key);
    plugParam p;
    static_cast<plugPI&>(p) = list[i];
    p.key = key;
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

plugHostP newHost(const plugInfo& info, const wa::ContextP& ac) {
  auto h = std::make_shared<plugHost>();
  h->info = info;
  h->ac = ac;
  h->sr = ac ? ac->SampleRate : 48000;
  h->off = ac && ac->Offline();
  h->inst = info.kind == "instrument";
  return h;
}

// Makes the back-end and starts it; "" when it runs, else why not, with the plug-in's parameter
// list. Only the host's own fields and what it is handed are used, so it may run on a thread of
// its own (the process may even be ending around it) before the host is shared; `apart` calls the
// factory right there instead of on the plug-in main thread.
std::string openBack(plugHost& h, const backFactory& factory, bool apart, std::vector<plugPI>& list) {
  std::string err = "the plugin did not load";
  plugHost* hp = &h;
  auto body = [&] {
    if (!factory) return;
    std::string e;
    std::unique_ptr<plugBack> b = factory(hp->info, *hp, e);
    if (!b) {
      if (!e.empty()) err = e;
      return;
    }
    if (hp->off) b->offline();
    if (auto l = b->info()) list = *l;
    if (b->activate(hp->sr, quantum)) {
      hp->lat.store(b->latency(), std::memory_order_relaxed);
      hp->gui = b->hasGui();
      hp->b = std::move(b);
    } else {
      b->close();
      err = "the plugin did not start";
    }
  };
  if (apart)
    plugSafe(body);
  else
    plugCall(body);
  return h.b ? "" : err;
}

// The crash marker names a plug-in being opened while any open is under way (main thread).
std::vector<std::string>& opening() {
  static std::vector<std::string> v;
  return v;
}
void markOpen(const std::string& code) {
  opening().push_back(code);
  base::storeSet("plugload", base::toJSON(base::Value(code)));
}
void unmarkOpen(const std::string& code) {
  auto& v = opening();
  if (auto it = std::find(v.begin(), v.end(), code); it != v.end()) v.erase(it);
  if (v.empty())
    base::storeDel("plugload");
  else
    base::storeSet("plugload", base::toJSON(base::Value(v.back())));
}

// Counts `plugQuit`s: an open still under way at one gives up what it opened instead of handing it
// to a main thread that may be ending.
std::atomic<uint32_t> quits{0};
// Opens on threads of their own whose result the main thread has still to take.
int pendingOpens = 0;

void joinOpened(const plugHostP& h, const std::vector<plugPI>& list) {
  h->ps = plugKeys(list);
  // The stall watch of the pump counts from the open.
  h->tickAt = plugNowMs();
  joinHosts(h);
}

}  // namespace

std::pair<plugHostP, std::string> plugOpen(const plugInfo& info, const wa::ContextP& ac) {
  plugHostP h = newHost(info, ac);
  startLoop();
  markOpen(info.code);
  std::vector<plugPI> list;
  std::string err = openBack(*h, hst.factory, false, list);
  unmarkOpen(info.code);
  if (!err.empty()) return {nullptr, err};
  joinOpened(h, list);
  return {h, ""};
}

void plugOpenApart(const plugInfo& info, const wa::ContextP& ac,
                   std::function<void(const plugHostP&, const std::string&)> done) {
  plugHostP h = newHost(info, ac);
  startLoop();
  markOpen(info.code);
  pendingOpens++;
  uint32_t q = quits.load();
  std::thread([h, q, factory = hst.factory, apart = hst.openApart, done = std::move(done)]() mutable {
    std::vector<plugPI> list;
    std::string err = openBack(*h, factory, apart, list);
    if (quits.load() != q) {
      if (plugBack* b = h->b.get()) {
        auto end = [b] {
          b->deactivate();
          b->close();
        };
        if (apart)
          plugSafe(end);
        else
          plugCall(end);
      }
      return;
    }
    base::postMain([h, q, err, list = std::move(list), done = std::move(done)] {
      // One counted before a quit was forgotten by it.
      if (quits.load() == q) pendingOpens--;
      unmarkOpen(h->info.code);
      if (!err.empty()) {
        done(nullptr, err);
        return;
      }
      joinOpened(h, list);
      done(h, "");
    });
  }).detach();
}

void plugHost::set(int i, double v) {
  if (dead || i < 0 || size_t(i) >= ps.size()) return;
  plugParam& p = ps[size_t(i)];
  if (p.flags & 2) return;
  v = clamp01(v);
  if (p.steps > 0) {
    double x = v * p.steps;
    v = (x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)) / p.steps;
  }
  if (v == p.v) return;
  p.v = v;
  p.hasTxt = false;
  dirty.store(true, std::memory_order_release);
  if (proc && ac) {
    plugEv e;
    e.kind = 3;
    e.pi = i;
    e.val = v;
    paramsSent++;
    sendEv(*this, e);
  }
  {
    std::lock_guard<std::mutex> g(setMu);
    sets[i] = v;
    p.setAt = ++setSeq;
  }
  // Where calls are made apart, an offline render's value reaches the plug-in with its block's
  // events, and its main side by the pump task as a live one's does: the window never waits on the
  // plug-in main thread, which another plug-in's call may hold.
  if (off && !hst.openApart)
    plugCall([this] { pump(); });
  else
    wake();
}

void plugHost::note(int kind, double pitch, double vel, double time) {
  if (dead || !proc || !std::isfinite(pitch)) return;
  double k = std::floor(pitch + 0.5);
  if (k < 0 || k > 127) return;
  plugEv e;
  e.kind = uint8_t(kind);
  e.key = int16_t(k);
  e.vel = clamp01(vel);
  e.tune = float(pitch - k);
  e.at = std::isfinite(time) && time > 0 ? time : 0;
  sendEv(*this, e);
}

void plugHost::expr(int kind, int cc, int ch, double note, double v, double semi) {
  if (dead || !proc) return;
  plugEv e;
  e.val = clamp01(v);
  e.ch = uint8_t(((ch % 16) + 16) % 16);
  switch (kind) {
    case 0:
      e.kind = 4;
      e.tune = std::isfinite(semi) ? float(semi) : 0.f;
      break;
    case 1:
      if (cc < 0 || cc > 127) return;
      e.kind = 5;
      e.key = int16_t(cc);
      break;
    case 2:
      e.kind = 6;
      break;
    case 3: {
      if (!std::isfinite(note)) return;
      double k = std::floor(note + 0.5);
      if (k < 0 || k > 127) return;
      e.kind = 7;
      e.key = int16_t(k);
      break;
    }
    default:
      return;
  }
  sendEv(*this, e);
}

void plugHost::onOut(int i, double v) {
  if (dead || i < 0 || size_t(i) >= ps.size() || !std::isfinite(v)) return;
  plugParam& p = ps[size_t(i)];
  if (v == p.v) return;
  p.v = v;
  p.hasTxt = false;
  changed();
}

void plugHost::adopt(const std::vector<plugPI>& list, uint64_t seq) {
  if (dead) return;
  bool same = list.size() == ps.size();
  for (size_t i = 0; same && i < list.size(); i++) same = list[i].name == ps[i].name;
  if (same) {
    for (size_t i = 0; i < list.size(); i++) {
      double keep = ps[i].v;
      static_cast<plugPI&>(ps[i]) = list[i];
      if (ps[i].setAt > seq) ps[i].v = keep;
      ps[i].hasTxt = false;
    }
  } else {
    ps = plugKeys(list);
    keyRev++;
    if (onInfo) onInfo();
  }
  changed();
}

void plugHost::adoptVals(const std::vector<double>& vals, uint64_t seq) {
  if (dead || vals.size() != ps.size()) return;
  for (size_t i = 0; i < vals.size(); i++)
    if (vals[i] != ps[i].v && std::isfinite(vals[i]) && ps[i].setAt <= seq) {
      ps[i].v = vals[i];
      ps[i].hasTxt = false;
    }
  changed();
}

void plugHost::changed() {
  dirty.store(true, std::memory_order_release);
  base::changeMark = true;
  base::repaint();
}

std::string plugHost::saveState(double waitMs) {
  if (dead) return state;
  stateStart();
  if (fetching) stateWait(steadyMs() + (waitMs < 0 ? hst.waitMs : waitMs));
  return state;
}

void plugHost::stateStart() {
  if (dead || fetching) return;
  if (firstOut) {
    stateLate = false;
    return;
  }
  // A plug-in given up answers nothing until it is restarted: its state is the one last known.
  if (isCrashed()) {
    stateLate = true;
    return;
  }
  bool open = guiOn.load(std::memory_order_acquire);
  if (!(state.empty() || dirty.load(std::memory_order_acquire) || (open && uiMs() - stateAt > 250))) {
    stateLate = false;
    return;
  }
  auto f = std::make_shared<stateFetch>();
  f->was = dirty.exchange(false, std::memory_order_acq_rel);
  f->first = state.empty();
  // Values still on their way to the processor are not in what the plug-in saves now.
  f->behind = proc && proc->paramsDone.load(std::memory_order_acquire) < paramsSent;
  f->viaProc = proc && ac;
  {
    std::lock_guard<std::mutex> g(setMu);
    f->seq = setSeq;
  }
  fetching = f;
  plugHostP self = shared_from_this();
  within(
      [self, f] {
        std::optional<std::string> got;
        bool stale = false;
        // A plug-in's failure still ends the fetch, with nothing got.
        const uint64_t in = self->setsIn.load(std::memory_order_acquire);
        plugSafe([&] {
          if (!self->b) return;
          got = self->b->save();
          stale = self->b->saveStale();
        });
        {
          std::lock_guard<std::mutex> g(f->mu);
          f->got = std::move(got);
          f->stale = stale;
          f->in = in;
          f->done = true;
        }
        f->cv.notify_all();
        // An answer that came after the window stopped waiting is taken when it comes.
        base::postMainQuiet([self, f] {
          if (self->fetching == f) takeFetch(*self);
        });
      },
      0);
}

void plugHost::stateWait(double untilMs, bool again) {
  std::shared_ptr<stateFetch> f = fetching;
  if (!f) return;
  bool done = false;
  {
    std::unique_lock<std::mutex> g(f->mu);
    // A fetch already waited out once is not waited for again, nor one behind a call waited out:
    // the plug-in is slow or stuck.
    if (!f->late && (!stuck() || again))
      f->cv.wait_for(g, std::chrono::duration<double, std::milli>(std::max(0.0, untilMs - steadyMs())),
                     [&f] { return f->done; });
    done = f->done;
  }
  if (done) {
    takeFetch(*this);
  } else {
    if (!f->late) markStuck();
    f->late = true;
    stateLate = true;
  }
}

void plugHost::loadState(const std::string& text) {
  // The text on hand is not loaded again, also when the plug-in changed since it was taken: a
  // restored snapshot that holds it (an undo of another edit) leaves the plug-in as it is, and
  // whatever changed it is in the state fetched for the next snapshot.
  if (dead || text.empty() || text == state) return;
  std::string bytes;
  if (!b64dec(text, bytes)) return;
  // A fetch still under way would bring back the state from before this one.
  fetching = nullptr;
  stateLate = false;
  state = text;
  dirty.store(false, std::memory_order_release);
  stateAt = uiMs();
  // The values the plug-in has after the load; taken once, in time or when they come.
  struct loaded {
    std::vector<double> vals;
    bool taken = false;  // main thread
  };
  auto got = std::make_shared<loaded>();
  plugHostP self = shared_from_this();
  bool inTime = within(
      [self, bytes, got] {
        std::vector<double> vals;
        plugSafe([&] {
          if (self->b && self->b->load(bytes))
            if (auto v = self->b->values()) vals = *v;
        });
        got->vals = vals;
        base::postMainQuiet([self, got, vals] {
          if (got->taken) return;
          got->taken = true;
          // The values follow the state that was loaded, as they do when they come in time: no
          // edit of their own (a project just opened stays unchanged, with nothing to undo).
          song::histQuiet([&] { self->adoptVals(vals); });
          self->dirty.store(false, std::memory_order_release);
        });
      },
      hst.waitMs);
  if (inTime && !got->taken) {
    got->taken = true;
    adoptVals(got->vals);
  }
  dirty.store(false, std::memory_order_release);
}

bool plugHost::refreshText(const std::vector<int>& idx) {
  if (dead || textsOut) return false;
  std::vector<std::pair<int, double>> q;
  for (int i : idx)
    if (i >= 0 && size_t(i) < ps.size() && !ps[size_t(i)].hasTxt) q.push_back({i, ps[size_t(i)].v});
  if (q.empty()) return false;
  struct texts {
    std::vector<std::string> got;
    bool taken = false;  // main thread
  };
  auto res = std::make_shared<texts>();
  plugHostP self = shared_from_this();
  textsOut = true;
  bool inTime = within(
      [self, q, res] {
        std::vector<std::string> got;
        plugSafe([&] {
          if (self->b) got = self->b->texts(q);
        });
        res->got = got;
        base::postMainQuiet([self, q, res, got] {
          if (res->taken) return;
          res->taken = true;
          self->textsOut = false;
          putTexts(*self, q, got);
          base::repaint();
        });
      },
      hst.waitMs);
  if (!inTime) return false;
  res->taken = true;
  textsOut = false;
  putTexts(*this, q, res->got);
  return true;
}

bool plugHost::openGui(const std::string& title) {
  if (dead || off || guiOn.load(std::memory_order_acquire)) return guiOn.load(std::memory_order_acquire);
  if (guiOut) return false;
  struct opened {
    bool ok = false;
    bool taken = false;  // main thread
  };
  auto res = std::make_shared<opened>();
  plugHostP self = shared_from_this();
  guiOut = true;
  bool inTime = within(
      [self, title, res] {
        bool ok = false;
        plugSafe([&] { ok = self->b && self->b->guiOpen(title); });
        res->ok = ok;
        // A window that opened after the click stopped waiting shows on the editor button then.
        base::postMain([self, res, ok] {
          if (res->taken) return;
          res->taken = true;
          self->guiOut = false;
          if (self->dead) return;
          self->guiOn.store(ok, std::memory_order_release);
          if (ok)
            tickOn();
          else if (!self->isCrashed())  // a child given up has its own notice
            base::notice("the plugin window did not open");
          if (self->onGui) self->onGui(ok);
        });
      },
      hst.waitMs);
  if (!inTime) return false;
  res->taken = true;
  guiOut = false;
  guiOn.store(res->ok, std::memory_order_release);
  if (res->ok) tickOn();
  return res->ok;
}

void plugHost::closeGui() {
  if (dead || !guiOn.load(std::memory_order_acquire)) return;
  plugHostP self = shared_from_this();
  within(
      [self] {
        if (self->b) self->b->guiClose();
      },
      hst.waitMs);
  guiOn.store(false, std::memory_order_release);
  dirty.store(true, std::memory_order_release);
}

void plugHost::close() {
  if (dead) return;
  leaveHosts(this);
  plugBack* back = b.get();
  if (proc && ac && back) {
    plugProc* p = proc.get();
    underLock(*ac, [this, p, back] {
      p->ready = false;
      p->b = nullptr;
      audioNow.store(true, std::memory_order_release);
      back->stop();
      audioNow.store(false, std::memory_order_release);
    });
  } else if (back) {
    back->stop();
  }
  bool gui = guiOn.load(std::memory_order_acquire);
  plugHostP self = shared_from_this();
  // A plug-in that does not answer ends with its child's time-out; the window does not wait.
  within(
      [self, back, gui] {
        if (!back) return;
        if (gui) back->guiClose();
        back->deactivate();
        back->close();
      },
      hst.waitMs);
  guiOn.store(false, std::memory_order_release);
  dead = true;
}

bool plugHost::isCrashed() const { return !dead && b && b->why() != 0; }

void plugHost::crashed(int why) {
  if (dead) return;
  if (guiOn.exchange(false, std::memory_order_acq_rel) || why == 0)
    if (onGui) onGui(false);
  if (why > 0)
    base::notice(plugLabel(info) + (why == 2 ? " stopped answering. " : " crashed. ") +
                 (inst ? "its sound is off until you restart it on its device"
                       : "the sound passes through it dry until you restart it on its device"));
  if (onCrash) onCrash();
  base::repaint();
}

namespace {

// What a restart brought back from the plug-in's side.
struct revived {
  std::string err;
  std::vector<plugPI> list;
  bool have = false, gui = false;
};

// The plug-in side of a restart: a fresh child, started, given the state on hand.
revived reviveBody(plugHost& h, const std::string& state) {
  revived r;
  std::string e = h.b->relaunch();
  if (!e.empty()) {
    r.err = e;
    return r;
  }
  if (!h.b->activate(h.sr, quantum)) {
    r.err = "the plugin did not start";
    return r;
  }
  std::string bytes;
  if (!state.empty() && b64dec(state, bytes)) h.b->load(bytes);
  if (auto l = h.b->info()) {
    r.list = *l;
    r.have = true;
  }
  h.lat.store(h.b->latency(), std::memory_order_relaxed);
  r.gui = h.b->hasGui();
  return r;
}

// The main side: the processor takes the plug-in again and the host its parameter list.
std::string reviveEnd(plugHost& h, const revived& r) {
  if (!r.err.empty()) return r.err;
  h.gui = r.gui;
  if (h.b->why() != 0) return "the plugin crashed again";
  if (h.proc && h.ac) {
    plugProc* p = h.proc.get();
    plugBack* back = h.b.get();
    underLock(*h.ac, [p, back] {
      p->b = back;
      p->ready = true;
    });
  }
  if (r.have) h.adopt(r.list);
  h.dirty.store(false, std::memory_order_release);
  return "";
}

}  // namespace

std::string plugHost::revive() {
  if (dead || !b) return "the plugin did not load";
  revived r;
  std::string st = state;
  plugCall([&] { r = reviveBody(*this, st); });
  return reviveEnd(*this, r);
}

void plugHost::reviveThen(std::function<void(const std::string&)> done) {
  if (!hst.openApart) {
    done(revive());
    return;
  }
  if (dead || !b) {
    done("the plugin did not load");
    return;
  }
  plugHostP self = shared_from_this();
  std::string st = state;
  // A child that hangs as it starts again holds only its own lane; its time-out ends the restart.
  within(
      [self, st, done] {
        revived r;
        r.err = "the plugin did not start";
        plugSafe([&] { r = reviveBody(*self, st); });
        base::postMain([self, r, done] {
          if (self->dead) return;
          done(reviveEnd(*self, r));
        });
      },
      0);
}

void plugFetchStates(double ms) {
  auto hosts = openHosts();
  for (auto& h : hosts) h->stateStart();
  double until = steadyMs() + ms;
  for (auto& h : hosts) {
    // A fetch waited out before gets this wait too: a save is worth one more look.
    if (h->fetching) h->fetching->late = false;
    h->stateWait(until, true);
  }
}

std::vector<std::string> plugStatesBehind() {
  std::vector<std::string> r;
  for (auto& h : openHosts())
    if (!h->dead && h->stateLate) r.push_back(plugLabel(h->info));
  return r;
}

bool plugOpening() { return pendingOpens > 0; }

void plugQuit() {
  plugScanQuit();
  quits.fetch_add(1);
  pendingOpens = 0;
  // An open given up this way did not take the program down.
  if (!opening().empty()) {
    opening().clear();
    base::storeDel("plugload");
  }
  for (auto& h : openHosts()) h->close();
}

// ---- base64 ----

namespace {
const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int b64val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string b64enc(const std::string& bytes) {
  std::string r;
  r.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = uint32_t((unsigned char)bytes[i]) << 16 | uint32_t((unsigned char)bytes[i + 1]) << 8 |
                 uint32_t((unsigned char)bytes[i + 2]);
    r += b64[v >> 18];
    r += b64[(v >> 12) & 63];
    r += b64[(v >> 6) & 63];
    r += b64[v & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint32_t((unsigned char)bytes[i]) << 16;
    r += b64[v >> 18];
    r += b64[(v >> 12) & 63];
    r += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = uint32_t((unsigned char)bytes[i]) << 16 | uint32_t((unsigned char)bytes[i + 1]) << 8;
    r += b64[v >> 18];
    r += b64[(v >> 12) & 63];
    r += b64[(v >> 6) & 63];
    r += '=';
  }
  return r;
}

bool b64dec(const std::string& text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int a = b64val(text[i]), b = b64val(text[i + 1]);
    bool last = i + 4 == text.size();
    int c = text[i + 2] == '=' && last ? -2 : b64val(text[i + 2]);
    int d = text[i + 3] == '=' && last ? -2 : b64val(text[i + 3]);
    if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2)) return false;
    uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c < 0 ? 0 : c) << 6 | uint32_t(d < 0 ? 0 : d);
    out += char(v >> 16);
    if (c >= 0) out += char((v >> 8) & 255);
    if (d >= 0) out += char(v & 255);
  }
  return true;
}

}  // namespace plugins
