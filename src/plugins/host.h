// One open plug-in instance (`plugHost`), the back-end interface it drives (`plugBack`), the
// plug-in main thread every back-end call runs on, and the pump that answers what back-ends ask.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/contract.h"
#include "plat/embed.h"
#include "plugins/proc.h"
#include "wa/wa.h"

namespace plugins {

using devices::plugInfo;

// One parameter as a back-end reports it. Flags: 1 hidden, 2 read-only, 4 the plug-in's own
// bypass, 8 not automatable.
struct plugPI {
  std::string name, module;
  double v = 0, def = 0;
  int steps = 0;
  int flags = 0;
};

// A parameter as the host keeps it: with its saved key and the plug-in's text of its value.
struct plugParam : plugPI {
  std::string key;
  std::string text;
  double textOf = 0;
  bool hasTxt = false;
  // The number of the host's last `set` of it: a report read before that set is older than the
  // value on hand and leaves it.
  uint64_t setAt = 0;
};

// A descriptor a plug-in asked the host to watch (flags 1 readable, 2 writable, 4 error).
struct plugFd {
  int fd = -1;
  uint32_t flags = 0;
};

// A plug-in back-end. Every operation but process, stop and flush runs on the plug-in main thread;
// those three run on the audio side or under the graph lock. `info` and `values` give nothing when
// the plug-in did not answer, which is not the same as an empty list.
struct plugBack {
  virtual ~plugBack() = default;
  virtual bool activate(double sr, int maxFrames) = 0;
  virtual void close() = 0;
  virtual void deactivate() = 0;
  virtual void flush(plugProc& p) = 0;
  virtual void guiClose() = 0;
  virtual bool guiOpen(const std::string& title) = 0;
  virtual void guiRequest(int w, int h) = 0;
  virtual void guiResize(int w, int h) = 0;
  virtual bool hasGui() = 0;
  virtual std::optional<std::vector<plugPI>> info() = 0;
  virtual int latency() = 0;
  virtual bool load(const std::string& bytes) = 0;
  virtual bool needTick() = 0;
  virtual void offline() = 0;
  virtual void onMain() = 0;
  virtual void process(plugProc& p, int n) = 0;
  virtual std::optional<std::string> save() = 0;
  virtual void setMain(int i, double v) = 0;
  virtual void stop() = 0;
  virtual std::string text(int i, double v) = 0;
  virtual void tick() = 0;
  virtual std::optional<std::vector<double>> values() = 0;

  // What a back-end that runs the plug-in elsewhere adds. Texts of many values in one go (by
  // default one `text` after another).
  virtual std::vector<std::string> texts(const std::vector<std::pair<int, double>>& q);
  // `save` with what a plug-in wrote before it answered that it failed: the bytes, and whether it
  // gave them (by default `save`'s answer, and no bytes when it failed).
  virtual bool saveBytes(std::string& out) {
    std::optional<std::string> s = save();
    out = s ? std::move(*s) : std::string();
    return s.has_value();
  }
  // After `save`: whether values sent to the plug-in may be missing from what it saved.
  virtual bool saveStale() { return false; }
  // Starts the plug-in afresh after it died; "" on success, else why not.
  virtual std::string relaunch() { return "the plugin cannot be restarted"; }
  // 0 while it runs, 1 when it crashed, 2 when it stopped answering.
  virtual int why() { return 0; }
  // The processor whose values the plug-in reports.
  virtual void setProc(plugProc*) {}
  // The descriptors the plug-in watches: a host child's loop wakes when one is ready, and the
  // next `tick` hands it on (plug-in main thread).
  virtual std::vector<plugFd> fds() { return {}; }
};

struct plugHost;
using plugHostP = std::shared_ptr<plugHost>;
// A host's own queue of calls the window makes into its back-end (thread.cpp).
struct plugLane;
// One fetch of a host's saved state, shared by the window and the call that makes it.
struct stateFetch;

// The one place back-ends come from: the sandbox's proxy in the program, an in-process back-end
// in tests. Runs on the plug-in main thread; on failure gives null and may set the error text.
using backFactory = std::function<std::unique_ptr<plugBack>(const plugInfo&, plugHost&, std::string& err)>;

struct plugHost : std::enable_shared_from_this<plugHost> {
  plugInfo info;
  std::unique_ptr<plugBack> b;
  std::shared_ptr<plugProc> proc;
  wa::ContextP ac;
  double sr = 48000;
  bool off = false;
  bool inst = false, gui = false;
  std::vector<plugParam> ps;
  int keyRev = 0;
  // Raised from any thread (the plug-in's own, the audio thread, the exchange's reader); each is a
  // word on its own whose readers act on what they see, so the orders below say what is enough.
  std::atomic<uint32_t> flags{0};
  std::atomic<int32_t> lat{0};
  std::atomic<bool> dirty{false};
  std::atomic<bool> guiOn{false};
  std::atomic<int32_t> reqW{0}, reqH{0};
  // Where the editor opens: beside its toggle on the screen, owned by the program's window. The
  // panel sets it before `openGui`; in a host child it comes with the open. None (0 x 0): where
  // the window system puts it.
  plat::embedAt guiAt;
  std::atomic<bool> audioNow{false};
  bool dead = false;
  int64_t ticks = 0;
  double tickAt = 0;
  std::mutex setMu;
  std::map<int, double> sets;
  uint64_t setSeq = 0;  // under setMu
  // The last of those sets the pump has handed to the plug-in's main side.
  std::atomic<uint64_t> setsIn{0};
  uint64_t paramsSent = 0;  // main thread: parameter events sent to the processor
  std::string state;
  double stateAt = 0;
  // Main thread: the state fetch under way (null when none), and whether the last `saveState`
  // gave the state on hand because the plug-in did not answer within its wait.
  std::shared_ptr<stateFetch> fetching;
  bool stateLate = false;
  // Main thread: the first state read is on its way into the song (see takeFetch).
  bool firstOut = false;
  // Main thread: a call whose answer the window stopped waiting for is still under way (value
  // texts, the editor's opening), so no second one is queued behind it.
  bool textsOut = false, guiOut = false;
  std::shared_ptr<plugLane> lane;
  std::function<void()> onInfo;
  std::function<void(bool)> onGui;
  std::function<void()> onCrash;

  // Main thread.
  void set(int i, double v);
  void note(int kind, double pitch, double vel, double time);
  void expr(int kind, int cc, int ch, double note, double v, double semi);
  void onOut(int i, double v);
  // A report of the plug-in's parameters or values, read after the sets up to `seq` reached it.
  void adopt(const std::vector<plugPI>& list, uint64_t seq = UINT64_MAX);
  void adoptVals(const std::vector<double>& vals, uint64_t seq = UINT64_MAX);
  void changed();
  // The state, fetched first when it may have changed; a plug-in that does not answer within
  // `waitMs` (hst.waitMs when negative) leaves the state on hand, and `stateLate` set.
  std::string saveState(double waitMs = -1);
  // Starts a state fetch when one is due and none is under way (no wait); `stateWait` then waits
  // for it until the steady-clock time `untilMs` and takes its answer when it came (`again`: also
  // when the plug-in was waited out before, as a save does).
  void stateStart();
  void stateWait(double untilMs, bool again = false);
  void loadState(const std::string& text);
  bool refreshText(const std::vector<int>& idx);
  bool openGui(const std::string& title);
  void closeGui();
  void close();
  // The back-end died: the editor is gone and the panel shows it; with a reason (1 crashed, 2
  // stopped answering) the notice tells the user (main thread).
  void crashed(int why = 0);
  // Starts a crashed plug-in again with its last state: "" on success, else why not (main thread).
  std::string revive();
  // The same without holding the window: `done` gets the answer on the main thread (at once where
  // calls are not made apart).
  void reviveThen(std::function<void(const std::string&)> done);
  // Whether the plug-in died without being closed.
  bool isCrashed() const;
  // Main thread: runs fn on the plug-in's own lane (the plug-in main thread where calls are not
  // made apart) and waits at most `ms` for it; false when it is still running then. fn must hold
  // what it uses (the host through shared_from_this), as it may run on after the caller left.
  bool within(std::function<void()> fn, double ms);
  // Main thread: whether the lane's job under way was waited out and has not ended yet; and the
  // mark of that, for a wait made apart from `within`.
  bool stuck() const;
  void markStuck();

  // Any thread: raises request bits and wakes the pump.
  void req(uint32_t bits);
  bool isAudio() const;
  // Plug-in main thread.
  bool pump();
  void restart();
  // A fresh start (devices::Inst::fresh): the plug-in deactivated and activated again, which is
  // how a plug-in forgets its voices, tails and meters; the notes still to come go, the values
  // stay, and its block clock counts from 0 again. Main thread, while nothing renders.
  void fresh();
};

// Main thread: opens the plug-in in the context; the host, or null and the error text.
std::pair<plugHostP, std::string> plugOpen(const plugInfo& info, const wa::ContextP& ac);
// Main thread: the same on a thread of its own; `done` gets the host, or null and the error text,
// on the main thread. The caller's window goes on meanwhile.
void plugOpenApart(const plugInfo& info, const wa::ContextP& ac,
                   std::function<void(const plugHostP&, const std::string&)> done);
// Main thread: whether some open on a thread of its own has not handed over its result yet.
bool plugOpening();
// The parameters with their keys: unique within the list and apart from the reserved keys.
std::vector<plugParam> plugKeys(const std::vector<plugPI>& list);
// Closes every open host and cuts off a scan under way (process exit).
void plugQuit();
// The program's back-end: the plug-in runs in a host child process of its own (proxy.cpp).
// Plug-in main thread; null and the error text when the child did not come up.
std::unique_ptr<plugBack> plugProxyOpen(const plugInfo& info, plugHost& h, std::string& err);
// The host child of a proxy: its process id and exchange folder (0 and "" for another back-end,
// "" once given up). Tests.
std::pair<int, std::string> plugProxyChild(plugBack* b);
// Inside a host child: the back-end of the plug-in's format, or null and the error text.
std::unique_ptr<plugBack> plugNewBack(const plugInfo& info, plugHost& h, std::string& err);

// ---- the plug-in main thread and the pump ----

// Runs fn on the plug-in main thread and returns once it ran (inline when called there). Never
// under a graph lock: the plug-in main thread may itself wait for that lock.
void plugCall(const std::function<void()>& fn);
bool plugOnMain();
// Makes the calling thread the plug-in main thread for good (a host child's main loop).
void plugBecomeMain();
// A host child's loop wake: the pump's wake also writes to this eventfd (-1: none). Any thread.
void plugWakeFd(int fd);
// Runs fn; a failure prints one "plugin error: " line and the caller carries on.
void plugSafe(const std::function<void()>& fn);
// The pump's clock in milliseconds (hostState::clock when set). Any thread.
double plugNowMs();
// One pump pass over all open hosts; true when some host wants ticks.
bool plugPumpAll();
// Runs fn under the context's graph lock, marked so that plugCall inside it is refused.
void underLock(wa::Context& ac, const std::function<void()>& fn);

// The state of hosting on the interface side (main thread) and what other threads share.
struct hostState {
  backFactory factory;
  // The host child of a proxy: its process id and exchange folder (0 and "" for another back-end,
// "" once given up). Tests.
std::pair<int, std::string> plugProxyChild(plugBack* b);
// Inside a host child: the back-ends by plug-in format (the formats work fills "clap" and
  // "vst3"; tests add their own).
  std::map<std::string, backFactory> formats;
  // The two longest waits of a call into a host child, milliseconds: `open`, and `activate`,
  // `save`, `load` and `guiOpen` (tests shorten them).
  double openMs = 60000, slowMs = 30000;
  // Milliseconds of a steady clock; tests set a fake one.
  std::function<double()> clock;
  // Whether a device opens its plug-in on a thread of its own and shows it loading meanwhile, with
  // the factory called there (the sandbox's proxy may be called from any thread), so a plug-in
  // that hangs as it starts holds up neither the window nor the other plug-ins; an offline
  // render's devices too, the render beginning once none loads.
  bool openApart = false;
  // Whether the first open starts the pump task (tests drive the pump themselves).
  bool pumpTask = true;
  // Where calls are made apart (openApart): how long the window waits for one call into a plug-in
  // before it goes on without the answer, and for the states of all plug-ins before a save,
  // milliseconds. What answers later is taken then; a call the plug-in never answers ends in the
  // child's time-out and its notice.
  double waitMs = 20, saveWaitMs = 50;
  // How long an export's fresh start on the live graph waits for a plug-in to be reset: the
  // render's first block must hear it reset, or two exports part by how long a busy machine took
  // to reset it. A plug-in already stuck is not waited for (its call ends in the child's time-out);
  // an offline render's copies wait as other window calls do (the render waits for their opens).
  double freshWaitMs = 2000;
  // The interface clock for state times, milliseconds.
  std::function<double()> uiNow;
};
extern hostState hst;

// The open hosts (copied under their lock).
std::vector<plugHostP> openHosts();
// Main thread, before a save: starts the state fetch of every open host that needs one and waits
// for them together at most `ms`.
void plugFetchStates(double ms);
// Main thread: the labels of the open hosts whose last state given was the one on hand because
// they did not answer in time.
std::vector<std::string> plugStatesBehind();

// Standard base64, strict: padding required, nothing else allowed.
std::string b64enc(const std::string& bytes);
bool b64dec(const std::string& text, std::string& out);

}  // namespace plugins
