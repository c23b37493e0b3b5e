// The stem split job: the menu action's checks, the consent and first download, the separation on
// a background task with its progress lines and cancelling, and the four new channels.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <span>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "base/store.h"
#include "base/toast.h"
#include "screens/ask.h"
#include "song/channels.h"
#include "stems/stems.h"

namespace aclip {

namespace {

// The current job. `mu` guards `sp` and `stop` between the task and the main thread's cancel.
struct stemRun {
  std::mutex mu;
  stems::stemSep* sp = nullptr;  // while the separator is open
  bool stop = false;             // never cleared

  void cancel() {
    std::lock_guard<std::mutex> g(mu);
    stop = true;
    if (sp && sp->sess) sp->sess->terminate();
  }
  bool stopped() {
    std::lock_guard<std::mutex> g(mu);
    return stop;
  }
};
std::shared_ptr<stemRun> current;
// Tasks not yet ended, a cancelled one included. Incremented on the main thread before a task
// starts and decremented by the task as its last step; relaxed, since it only counts and
// everything the task made reaches the main thread through taskPost.
std::atomic<int> tasks{0};

struct stemIn {
  std::weak_ptr<song::Track> t;
  int slot = 0;
  song::PlacementP block;
  std::weak_ptr<Clip> c;
  wa::BufferP src;
  int64_t start = 0;
};

// Which model source each new channel takes, in the order of the new channels.
struct stemRole {
  const char* name;
  int src;
};
constexpr stemRole roles[4] = {{"vocals", 3}, {"drums", 0}, {"bass", 1}, {"other", 2}};

void stemFinish(const stemIn& in, const stems::stemSet& st) {
  using namespace song;
  TrackP t = in.t.lock();
  ClipP c = in.c.lock();
  int ti = -1;
  for (size_t i = 0; i < tracks.size(); i++)
    if (t && tracks[i] == t) ti = int(i);
  if (ti < 0 || !c || slotClip(*t, in.slot) != c || c->audio != in.src || st.size() != 4) {
    base::notice("the clip changed, nothing split");
    return;
  }
  const Row& row = size_t(ti) < places.size() ? places[size_t(ti)] : Row{};
  std::vector<PlacementP> from;
  for (auto& p : row)
    if (p && (in.block ? p == in.block : p->slot == in.slot)) from.push_back(p);
  const wa::AudioBuffer& s = *in.src;
  const int chans = s.NumberOfChannels(), len = s.Length();
  TrackP first;
  for (int l = 0; l < 4; l++) {
    const stems::stem& one = st[size_t(roles[l].src)];
    auto b = wa::CreateBuffer(chans, len, s.SampleRate);
    for (int ch = 0; ch < chans && size_t(ch) < one.size(); ch++) {
      const auto& x = one[size_t(ch)];
      auto& y = b->Ch[size_t(ch)];
      for (size_t i = 0; i < x.size() && in.start + int64_t(i) < int64_t(y.size()); i++)
        y[size_t(in.start) + i] = x[i];
    }
    auto n = std::make_shared<Track>();
    n->name = freeName(roles[l].name);
    n->dev = "audio";
    n->color = t->color;
    Row blocks;
    for (auto& p : from) blocks.push_back(std::make_shared<Placement>(*p));
    insertTrack(n, ti + 1 + l, std::move(blocks));
    n->grp = t->grp;
    ClipP k = copyClip(c);
    k->audio = b;
    k->peaks = peaksOf(*b);
    k->raw.reset();
    k->rawName.clear();
    k->fileName.clear();
    k->file.clear();
    k->rev.reset();
    k->revOf.reset();
    k->aid.clear();
    k->tk.reset();
    if (int(n->slots.size()) <= in.slot) n->slots.resize(size_t(in.slot) + 1);
    n->slots[size_t(in.slot)] = k;
    if (!first) first = n;
  }
  t->mute = true;
  t->solo = false;
  updateGains();
  for (size_t i = 0; i < tracks.size(); i++)
    if (tracks[i] == first) {
      selSlot = in.slot;
      selectTrack(int(i));
      selSlot = in.slot;
    }
  base::notice("split into stems, the source channel is muted");
}

// A model that is damaged or of another kind: the computer is not at fault, the file is. Where an
// address is built in, a fresh copy is offered (the download replaces the file in the user's
// folder); else the notice names the model.
void stemBadModel(const stemIn& in);

void stemResult(const std::shared_ptr<stemRun>& run, const stemIn& in, const std::string& err,
                const stems::stemSet& st) {
  if (current == run) {
    current.reset();
    base::noticeProgress("");
  }
  if (run->stopped() || err == "cancelled") return;
  if (err == "download failed")
    base::notice("the stem model did not download. check the internet connection and try again");
  else if (err == "missing")
    base::notice("stem split is missing its model in this install");
  else if (stems::ortBadModel(err))
    stemBadModel(in);
  else if (!err.empty())
    base::notice("stem split cannot run on this computer");
  else
    stemFinish(in, st);
}

// A progress reporter that shows `text` and a step of `step` % on every change, while its job is
// the current one. Called on the task; shows through taskPost.
std::function<void(double)> stepper(const std::shared_ptr<stemRun>& run, const std::string& text, int step) {
  auto last = std::make_shared<int>(-1);
  return [run, text, step, last](double x) {
    const int n = step * int(std::clamp(std::isfinite(x) ? x : 0.0, 0.0, 1.0) * (100 / step));
    if (n == *last) return;
    *last = n;
    taskPost([run, text, n] {
      if (current == run) base::noticeProgress(text + " " + std::to_string(n) + "%");
    });
  };
}

void stemTask(std::shared_ptr<stemRun> run, stemIn in, int64_t end, bool download, stems::dlSource src,
              std::function<void()> probe) {
  std::string err;
  stems::stemSet st;
  try {
    if (download) {
      err = stems::stemDownload(src, stems::stemUserDir(), [run] { return run->stopped(); },
                                stepper(run, "downloading the stem model", 5));
      if (err.empty())
        taskPost([run] {
          if (current == run) base::noticeProgress("splitting into stems");
        });
    }
    if (err.empty()) {
      auto [sep, e] = stems::stemOpen();
      err = e;
      if (sep) {
        // Whatever happens below, the job forgets the separator before it closes.
        struct release {
          stemRun& r;
          stems::stemSep& s;
          ~release() {
            {
              std::lock_guard<std::mutex> g(r.mu);
              r.sp = nullptr;
            }
            s.close();
          }
        };
        bool stop;
        {
          std::lock_guard<std::mutex> g(run->mu);
          run->sp = sep.get();
          stop = run->stop;
        }
        release rel{*run, *sep};
        if (stop) {
          err = "cancelled";
        } else {
          if (probe) probe();
          std::vector<std::span<const float>> ch;
          for (auto& c : in.src->Ch)
            ch.emplace_back(c.data() + in.start, size_t(std::min<int64_t>(end, int64_t(c.size())) - in.start));
          auto [out, e2] = sep->splitAny(ch, stepper(run, "splitting into stems", 10), in.src->SampleRate);
          err = e2;
          st = std::move(out);
        }
      }
    }
  } catch (...) {
    err = "crashed";
    st.clear();
  }
  taskPost([run, in, err, st = std::move(st)] { stemResult(run, in, err, st); });
  tasks.fetch_sub(1, std::memory_order_relaxed);
}

// Runs the action once the user has agreed to the download (at once when agreed before).
void stemAsk(std::function<void()> action) {
  if (base::storeGet("stemok").second) {
    action();
    return;
  }
  const std::string maker = stemSrc.maker.empty() ? "its makers" : stemSrc.maker;
  std::string who = stemSrc.maker.empty() ? "they provide" : maker + " provides";
  std::transform(who.begin(), who.end(), who.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  screens::openAsk("stems", "split into stems",
                   {"splitting stems like this needs some extra data: a 169 MB model made by " + maker + ".",
                    who + " it for personal and research use. it downloads one time, then works offline."},
                   {{"cancel", false, nullptr},
                    {"download", true, [action] {
                       base::storeSet("stemok", "true");
                       action();
                     }}});
}

void stemBadModel(const stemIn& in) {
  if (stemSrc.url.empty()) {
    base::notice("the stem model in this install is damaged or of another kind");
    return;
  }
  std::weak_ptr<song::Track> wt = in.t;
  std::weak_ptr<song::Clip> wc = in.c;
  const int slot = in.slot;
  const song::PlacementP block = in.block;
  screens::openAsk("stems", "split into stems",
                   {"the stem model here is damaged or of another kind.", "download a fresh copy of it?"},
                   {{"cancel", false, nullptr},
                    {"download", true, [wt, wc, slot, block] {
                       song::TrackP t = wt.lock();
                       song::ClipP c = wc.lock();
                       for (size_t i = 0; t && c && i < song::tracks.size(); i++)
                         if (song::tracks[i] == t) stemStart(int(i), slot, block, c, true);
                     }}});
}

}  // namespace

bool stemBusy() { return current != nullptr; }
int stemTasks() { return tasks.load(std::memory_order_relaxed); }

void stemQuit() {
  if (current) current->cancel();
  current.reset();
}

void stemCancel() {
  if (!current) return;
  current->cancel();
  current.reset();
  base::noticeProgress("");
  base::notice("stem split cancelled");
}

void stemStart(int ch, int slot, const song::PlacementP& block, const song::ClipP& clip, bool download) {
  using namespace song;
  if (current || !clip || ch < 0 || size_t(ch) >= tracks.size() || !tracks[size_t(ch)]) return;
  TrackP t = tracks[size_t(ch)];
  if (slotClip(*t, slot) != clip || !clip->isAudio || !clip->audio || clip->audio->NumberOfChannels() < 1) return;
  const wa::BufferP src = clip->audio;
  const double sr = src->SampleRate;
  const auto [s0, s1] = tmRegion(*clip);
  const int64_t L = src->Length();
  const int64_t start = std::clamp<int64_t>(int64_t(std::max(0.0, (s0 - 0.5) * sr)), 0, L);
  const double e = (s1 + 0.5) * sr;
  const int64_t end = std::isfinite(e) ? std::min<int64_t>(int64_t(std::clamp(e, 0.0, 9e18)), L) : 0;
  if (!(sr > 0) || end - start < int64_t(0.05 * sr)) {
    base::notice("this clip is too short to split");
    return;
  }
  auto run = std::make_shared<stemRun>();
  current = run;
  base::noticeProgress(download ? "downloading the stem model" : "splitting into stems");
  stemIn in{t, slot, block, clip, src, start};
  tasks.fetch_add(1, std::memory_order_relaxed);
  taskRun([run, in, end, download, src = stemSrc, probe = st.stemProbe] { stemTask(run, in, end, download, src, probe); });
}

void splitStems(int ch, int slot, const song::PlacementP& block) {
  using namespace song;
  if (ch < 0 || size_t(ch) >= tracks.size() || !tracks[size_t(ch)]) return;
  TrackP t = tracks[size_t(ch)];
  ClipP c = slotClip(*t, slot);
  if (!c || !c->isAudio || !c->audio || c->audio->NumberOfChannels() < 1) return;
  if (current) {
    base::notice("a stem split is running");
    return;
  }
  const stems::stemPaths f = stems::stemFiles();
  if (f.rt.empty()) {
    base::notice("stem split is missing its runtime in this install");
    return;
  }
  if (!f.model.empty()) {
    stemStart(ch, slot, block, c, false);
    return;
  }
  // With no address built in there is nothing to ask consent for.
  if (stemSrc.url.empty()) {
    base::notice("stem split is missing its model in this install");
    return;
  }
  std::weak_ptr<Track> wt = t;
  std::weak_ptr<Clip> wc = c;
  stemAsk([wt, wc, slot, block] {
    TrackP t = wt.lock();
    ClipP c = wc.lock();
    for (size_t i = 0; t && c && i < tracks.size(); i++)
      if (tracks[i] == t) stemStart(int(i), slot, block, c, true);
  });
}

}  // namespace aclip
