// Loading a sample set: the files sorted into one SFZ or plain recordings, decoded and mapped on
// a background thread (`xmLoadSet`, any thread), and the result applied on the main thread.
#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/jobs.h"
#include "base/platform.h"
#include "builtin/samplers/multisample.h"

namespace samplers {

namespace {

bool audioExt(const std::string& e) {
  for (const char* x : {".wav", ".wave", ".aif", ".aiff", ".flac", ".ogg", ".oga", ".opus", ".mp3"})
    if (e == x) return true;
  return false;
}

}  // namespace

// An SFZ among the files decides the mapping, and the audio files then serve as places to find its
// samples; without one, xmAutoMap lays them out. Neither the device nor the shared table is
// touched here, which lets the call run off the main thread.
xmLoad xmLoadSet(const std::vector<xmIn>& files, const std::string& baseDir) {
  xmLoad out;
  const xmIn* sfz = nullptr;
  std::vector<xmIn> audio;
  for (auto& f : files) {
    std::string e = xmExt(f.name);
    if (e == ".sfz") {
      // The first SFZ in the given order wins; later ones are left out.
      if (!sfz) sfz = &f;
    } else if (audioExt(e)) {
      audio.push_back(f);
    }
  }
  if (sfz) {
    xmLoadSfz(out, *sfz, audio, baseDir);
  } else if (!audio.empty()) {
    int bad = 0;
    for (auto& f : audio) {
      if (auto s = xmDecode(f.name, f.data)) {
        // Ids come from the file's bytes, so a file given twice under two names is kept once. It
        // still counts as read: five files with one unreadable and two alike report "4 files" but
        // yield three samples.
        bool have = false;
        for (auto& x : out.smps) have = have || x->id == s->id;
        if (!have) out.smps.push_back(s);
      } else {
        bad++;
      }
    }
    int ok = int(audio.size()) - bad;
    xmAuto m = xmAutoMap(out.smps);
    out.zones = std::move(m.zones);
    out.report = std::to_string(ok) + " files";
    if (m.layers > 1) out.report += "  " + std::to_string(m.layers) + " layers";
    if (m.noNote > 0) out.report += "  " + std::to_string(m.noNote) + " without a note";
    if (bad > 0) out.report += "  " + std::to_string(bad) + " unreadable";
    out.tip = "read " + std::to_string(ok) + " files into " + std::to_string(out.zones.size()) + " flats";
    if (m.noNote > 0)
      out.tip += ". " + std::to_string(m.noNote) + " file names have no note, so they sit one key each from c4 up";
    if (bad > 0) out.tip += ". " + std::to_string(bad) + " files could not be read";
  } else {
    out.report = "no audio or sfz file";
    out.tip = "load wav, aiff, flac, ogg or mp3 files, or one sfz file";
  }
  // The tip has to take the full count before resize cuts the list. xmLoadSfz stops at the same
  // limit by itself, so this cut concerns the automatic mapping.
  if (out.zones.size() > xmMaxZones) {
    out.tip += ". kept the first " + std::to_string(xmMaxZones) + " of " + std::to_string(out.zones.size());
    out.zones.resize(xmMaxZones);
  }
  return out;
}

void xmDev::loadStart(std::vector<xmIn> files, const std::string& baseDir) {
  if (loading || files.empty()) return;
  loading = true;
  rep = "loading " + std::to_string(files.size()) + " files";
  tip.clear();
  // The result comes back to the device only while it lives.
  std::weak_ptr<xmDev> w = self;
  // The box has two uses: it carries the result to a waiting loadWait, and its identity tells the
  // posted task whether this load is still the pending one.
  auto box = std::make_shared<loadBox>();
  pending = box;
  auto job = [w, box, files = std::move(files), baseDir] {
    auto r = std::make_shared<xmLoad>(xmLoadSet(files, baseDir));
    {
      std::lock_guard<std::mutex> l(box->mu);
      box->r = r;
    }
    box->cv.notify_all();
    base::postMain([w, box, r] {
      auto d = w.lock();
      // pending differs from box once loadWait has taken the load over; applying here too would
      // use the result twice.
      if (!d || d->pending != box) return;
      d->pending.reset();
      d->loadApply(std::move(*r));
    });
  };
  if (runLoad) runLoad(std::move(job));
  else std::thread(std::move(job)).detach();
}

// Blocks the caller until the job has stored its result, then applies it without the demo chord.
// pending is emptied first, which turns the task the job posts into a no-op.
void xmDev::loadWait() {
  if (!pending) return;
  const std::shared_ptr<loadBox> box = std::move(pending);
  pending.reset();
  std::shared_ptr<xmLoad> r;
  {
    std::unique_lock<std::mutex> l(box->mu);
    box->cv.wait(l, [&box] { return bool(box->r); });
    r = box->r;
  }
  loadApply(std::move(*r), false);
}

void xmDev::loadApply(xmLoad&& r, bool chord) {
  loading = false;
  // A load without zones replaces the texts and leaves the present zones and sound as they were.
  if (r.zones.empty()) {
    rep = r.report;
    tip = r.tip;
    return;
  }
  morphDone();
  for (auto& s : r.smps) xmEnter(s);
  for (size_t i = 0; i < r.zones.size(); i++) {
    r.zones[i].Id = int64_t(i) + 1;
    // A sample whose id the table had already is the table's: the zone names it all the same.
    xmRepair(r.zones[i]);
  }
  zones = std::move(r.zones);
  sel = zones.front().Id;
  if (r.amp) {
    auto& a = *r.amp;
    if (auto it = a.find("ampeg_attack"); it != a.end()) g.A = std::clamp(it->second, 0.001, 10.0);
    if (auto it = a.find("ampeg_decay"); it != a.end()) g.D = std::clamp(it->second, 0.01, 20.0);
    // SFZ gives sustain in percent, so 50 becomes 0.5.
    if (auto it = a.find("ampeg_sustain"); it != a.end()) g.S = std::clamp(it->second / 100, 0.0, 1.0);
    if (auto it = a.find("ampeg_release"); it != a.end()) g.R = std::clamp(it->second, 0.01, 20.0);
  }
  rep = r.report;
  tip = r.tip;
  zonesDirty = patchDirty = true;
  sync();
  if (chord) demoChord();
}

void xmDev::pickFiles() {
  std::weak_ptr<xmDev> w = self;
  base::openFilesDialog([w](std::vector<base::pickedFile> picked) {
    auto d = w.lock();
    if (!d) return;
    std::vector<xmIn> in;
    std::string baseDir;
    for (auto& p : picked) {
      xmIn f;
      f.name = p.name;
      f.path = p.path;
      f.data = std::make_shared<const std::vector<uint8_t>>(p.data.begin(), p.data.end());
      // The folder of the first SFZ that has a path becomes the root for samples not among the
      // picked files; while it is empty, the disk is not searched.
      if (baseDir.empty() && xmExt(p.name) == ".sfz" && !p.path.empty())
        baseDir = std::filesystem::path(p.path).parent_path().string();
      in.push_back(std::move(f));
    }
    d->loadStart(std::move(in), baseDir);
  });
}

}  // namespace samplers
