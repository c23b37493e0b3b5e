// The frame painter and redraw avoidance.
#include "shell/painter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "audio/audio.h"
#include "base/jobs.h"
#include "devices/devices.h"
#include "midi/held.h"
#include "plugins/host.h"
#include "record/auto.h"
#include "record/freeze.h"
#include "screens/screens.h"
#include "shell/hooks.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/hooks.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"
#include "views/keys.h"
#include "wa/analyser.h"
#include "wa/context.h"

namespace shell {

painterState paint;

namespace {

char meterKey, levelsKey, topKey;  // their addresses key the marks
std::vector<ui::El*> savedOvers;

bool modalOpen() { return !screens::modalKind.empty(); }

bool acRunning() { return song::ac && song::ac->State() == "running"; }

// How long the window stays quiet before the output is hushed: the song stopped, its tails rung
// out, no input for as long.
constexpr double hushMs = 2000;

// Whether a device's panel moves by itself with the song stopped and nothing sounding, as its kind
// was registered.
bool movesByItself(const devices::Device& d) { return d.D && d.D->moves; }

// Mended: the hush stopped views that move by themselves. Many of them run on the audio clock (a
// free-running LFO's wave, a spinning helix, a flock) and stand while the context is suspended, so
// two seconds after the last touch they froze. The hush waits while a shown panel of a kind that
// moves by itself is moving (the page paints it apart as it keeps changing) and its motion may
// come from the audio clock: a panel whose drawing read the clock within the last second (a
// modulator needs no wait: the modulation pass runs it on the interface clock while the context
// is suspended), one painted within the page, whose reads are not told apart, and one that stood
// under a hush it moved into (what moves it was reported by its processors, or read elsewhere):
// that hush ends at once. A panel on a clock of its own moves on under the hush, which keeps its
// saving there as on a page where nothing moves.
bool movesOnTheClock() {
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return false;
  for (auto& d : song::devsOf(*song::tracks[size_t(song::selTrack)])) {
    if (!d || !d->fr || !movesByItself(*d)) continue;
    auto it = calmMarks.find(d->fr.get());
    if (it == calmMarks.end() || !it->second.apart) continue;
    const bool alone = std::find(paint.apart.begin(), paint.apart.end(), d->fr.get()) != paint.apart.end();
    if (!alone || it->second.onClock || paint.painted - it->second.clockAt < 60) return true;
  }
  return false;
}

// Whether the output may be hushed: the context suspended, so the output thread plays silence
// without rendering the graph. Only what the main thread starts can sound then, and it resumes
// the context first (rouse on any input, song::resume, an instrument's key). A note held on the
// keyboard keeps it rendering, however quiet the note (a slow attack), and so does what sounds
// from elsewhere: an open input (monitoring, a recording) and a plug-in's own window (its keyboard
// plays the plug-in directly). Keys held on a MIDI keyboard and notes its pedal holds count as
// the computer keyboard's do.
bool mayHush(bool exporting) {
  if (movesOnTheClock()) return false;
  if (song::isPlaying || exporting || (hooks.pumping && hooks.pumping()) || ptrHeld) return false;
  if (views::heldKeys() != 0) return false;
  if (!midi::midiHeld.empty() || !midi::sustained.empty()) return false;
  if (!record::jobs.empty()) return false;
  if (hooks.meterLevel && hooks.meterLevel() > 0.0001) return false;
  if (audio::inCur) return false;
  for (auto& h : plugins::openHosts())
    if (h && h->guiOn.load()) return false;
  return true;
}

}  // namespace

plat::Image& calmMark::layer(const plat::Image& screen) {
  if (!img || img->width() != screen.width() || img->height() != screen.height())
    img = std::make_unique<plat::Image>(screen.width(), screen.height());
  return *img;
}

namespace {

void noteSig(calmMark& m, uint64_t s, bool live) {
  if (live) s = m.sig + 1;
  if (s == m.sig) {
    m.same++;
    m.run = 0;
  } else {
    m.chg++;
    m.same = 0;
    m.run++;
    paint.frameChanged = true;
  }
  m.sig = s;
}

}  // namespace

void note(ui::Ctx& c, calmMark& m) {
  c.flush();
  noteSig(m, c.sig, c.live);
  c.sig = 0;
  c.live = false;
}

void markAs(ui::Ctx& c, const void* key, const std::string& name) {
  if (!c.sigOn) return;
  auto [it, made] = calmMarks.try_emplace(key);
  if (made) it->second.name = name;
  note(c, it->second);
}

bool calmLayer(ui::Ctx& c, calmMark& m, bool busy, const std::function<void()>& painter) {
  if (busy) {
    painter();
    m.same = 0;
    m.fresh = false;
    if (song::isPlaying && m.img) m.img.reset();
    return true;
  }
  plat::Image* screen = c.screen;
  bool fits = m.img && screen && m.img->width() == screen->width() &&
              m.img->height() == screen->height();
  if ((!c.sigOn || !paint.cacheOK) && m.same >= 4 && m.fresh && fits) {
    c.flush();
    c.sig = 0;
    c.live = false;
    c.setClip(0, 0, screen->width(), screen->height());
    c.drawImage(*m.img, 0, 0, {1, 1, 1, 1}, plat::Blend::Premultiplied);
    return false;
  }
  if (c.sigOn && paint.cacheOK && m.same >= 2 && screen) {
    // A fresh cache is only signed again (the layer painted into nothing) and kept as it is when
    // the layer signs the same: the screen then draws the same image as on the frame before,
    // which it takes as unchanged, and nothing is rasterised. Only a changed layer is painted
    // into its cache again; a cache drawn anew would have every tile under the layer drawn and
    // shown again.
    bool fill = true;
    if (m.fresh && fits) {
      const uint64_t was = m.sig;
      // The clip a fill starts with (its image's whole).
      c.setClip(0, 0, screen->width(), screen->height());
      c.flush();
      c.screen = nullptr;
      painter();
      note(c, m);
      c.screen = screen;
      fill = m.sig != was;
    }
    if (fill) {
      plat::Image& img = m.layer(*screen);
      c.flush();
      img.clear();
      c.retarget(img);
      painter();
      if (m.fresh && fits) {
        c.flush();
        c.sig = 0;
        c.live = false;
      } else {
        note(c, m);
      }
      c.retarget(*screen);
    }
    c.setClip(0, 0, screen->width(), screen->height());
    c.drawImage(*m.img, 0, 0, {1, 1, 1, 1}, plat::Blend::Premultiplied);
    m.fresh = true;
    return true;
  }
  painter();
  m.fresh = false;
  quietFrames = 0;
  if (c.sigOn) note(c, m);
  return true;
}

void hearSteps(double clock) {
  size_t n = 0;
  auto& q = song::visQueue;
  while (n < q.size() && clock >= q[n].time) {
    song::visEntry& e = q[n++];
    if (e.g == 0) {
      showQueue.clear();
      showValid = false;
    }
    showQueue.push_back({e.time, e.bar, e.step, e.arrBar, e.g});
    song::hearEntry(std::move(e));
  }
  if (n) q.erase(q.begin(), q.begin() + long(n));
}

void showSteps(double clock, double lat) {
  if (!song::isPlaying) {
    showQueue.clear();
    showValid = false;
    return;
  }
  size_t n = 0;
  while (n < showQueue.size() && clock - lat >= showQueue[n].time) showNow = showQueue[n++];
  if (n) {
    showValid = true;
    showQueue.erase(showQueue.begin(), showQueue.begin() + long(n));
  }
}

void positionText() {
  std::string count = hooks.countText ? hooks.countText() : "";
  if (!count.empty() && song::isPlaying) {
    song::posText = count;
  } else if (song::isPlaying && (showValid || song::heardHas)) {
    const song::visEntry& h = song::heardCur;
    int bar = showValid ? (song::songMode ? showNow.arrBar : showNow.bar) : (song::songMode ? h.arrBar : h.bar);
    int step = showValid ? showNow.step : h.step;
    song::posText = song::posStr(bar, step);
  }
}

void growGridRows() { song::padRowsQuiet(); }

void rouse() {
  double t = ui::now();
  paint.awakeAt = t;
  paint.soundAt = t;
  quietFrames = 0;
  asleep = false;
  if (paint.idleSuspended) {
    paint.idleSuspended = false;
    if (song::ac) song::ac->Resume();
  }
}

void wake() {
  lastActivity = ui::now();
  base::changeMark = true;
  rouse();
}

void calmWake() { quietFrames = 0; }

namespace {

// The mark of one of the selected channel's panels, made under its device's code.
calmMark& panelMark(ui::El& fr) {
  auto [it, made] = calmMarks.try_emplace(&fr);
  if (made)
    for (size_t i = 0; i < paint.panels.size(); i++)
      if (paint.panels[i] == &fr) it->second.name = paint.panelCodes[i];
  return it->second;
}

// A panel signed within the page: its own mark notes it too, once a frame (a layer painted into
// its cache after signing runs the page painter twice).
void tellPanel(ui::El& fr, uint64_t sig, bool live) {
  calmMark& m = panelMark(fr);
  if (m.notedAt == paint.painted) return;
  m.notedAt = paint.painted;
  noteSig(m, sig, live);
}

void pagePainter(ui::Ctx& c) {
  if (c.screen) c.setClip(0, 0, c.screen->width(), c.screen->height());
  c.setTransform(1, 0, 0);
  c.FillStyle = ui::pal[17];
  c.FillRect(0, 0, 1e6, 1e6);
  ui::ui.overs.clear();
  struct Apart {
    ui::Ctx& c;
    explicit Apart(ui::Ctx& k) : c(k) {
      ui::ui.apart = paint.apart;
      ui::ui.told = paint.panels;
      ui::ui.tell = tellPanel;
      c.watch = {};
      c.reached = false;
    }
    ~Apart() {
      c.watchBatch();
      paint.reached = paint.reached || c.reached;
      c.watch = {};
      c.reached = false;
      ui::ui.apart.clear();
      ui::ui.told.clear();
      ui::ui.tell = nullptr;
    }
  } apart(c);
  ui::ui.paint(c, *ui::ui.body);
}

// Which of the selected channel's panels the page layer leaves out this frame: those that kept
// changing, while the frame is not busy and each can be painted after the page with the same
// picture. A new set paints the page afresh: its cache holds the page without the old set.
void choosePanels(bool busy) {
  paint.panels.clear();
  paint.panelCodes.clear();
  paint.panelMoves.clear();
  static std::vector<ui::El*> now;
  now.clear();
  if (song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size()) {
    song::Track& t = *song::tracks[size_t(song::selTrack)];
    for (auto& d : song::devsOf(t)) {
      if (!d || !d->fr) continue;
      paint.panels.push_back(d->fr.get());
      paint.panelCodes.push_back(d->code);
      paint.panelMoves.push_back(movesByItself(*d));
      if (busy) continue;
      auto it = calmMarks.find(d->fr.get());
      if (it != calmMarks.end() && it->second.apart && it->second.covered == 0 && ui::ui.paintsApart(*d->fr))
        now.push_back(d->fr.get());
    }
  }
  if (now != paint.apart) {
    paint.apart = now;
    pageMark.same = 0;
    pageMark.fresh = false;
  }
}

// After a signing frame: a panel that changed on two of them in a row moves by itself and is
// painted apart from now on; one that has stood for four goes back into the page.
void settlePanels() {
  // The first signing frames of a hush: a moving panel that stands now waits for the audio clock
  // (see movesOnTheClock).
  const bool trying = paint.idleSuspended && paint.painted - paint.hushAt < 32;
  for (size_t i = 0; i < paint.panels.size(); i++) {
    ui::El* fr = paint.panels[i];
    auto it = calmMarks.find(fr);
    if (it == calmMarks.end()) continue;
    calmMark& m = it->second;
    const bool moving = i < paint.panelMoves.size() && paint.panelMoves[i];
    if (trying && moving && m.apart && m.same > 0) {
      m.onClock = true;
      rouse();
    }
    if (m.covered > 0) m.covered--;
    if (!m.apart && m.run >= 2) {
      m.apart = true;
    } else if (m.apart && m.same >= 4) {
      m.apart = false;
      m.covered = 0;
    }
  }
}

void frozenNotice(ui::Ctx& c) {
  ui::El& e = *pg.lowerC[0];
  ui::ui.enter(c, e);
  double sx = pg.lowerScroll->SX, sy = pg.lowerScroll->SY;
  const std::string t = "frozen. unfreeze the channel to edit notes.";
  double w = ui::textW(t, ui::Font{true, ui::uiKit.fontSize, 0, false});
  c.box(ui::pal[7], ui::pal[0], 8 + sx, 8 + sy, 20 + w, 24, 2);
  ui::kitText(c, t, ui::pal[0], 18 + sx, 24 + sy);
}

void frontPainter(ui::Ctx& c) {
  auto call = [&c](const std::function<void(ui::Ctx&)>& f) {
    if (f) f(c);
  };
  song::View v = curView();
  if (v == song::View::mix) {
    call(hooks.drawMixer);
    return;
  }
  call(hooks.drawLaunch);
  if (v == song::View::arr) call(hooks.drawArr);
  if (v == song::View::clip) {
    call(hooks.drawClipEditor);
    if (song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size()) {
      song::Track& t = *song::tracks[size_t(song::selTrack)];
      if ((t.frozen || t.freezing) && !t.audio) frozenNotice(c);
    }
  }
  call(hooks.drawSticky);
  call(hooks.drawLane);
}

void levels() { song::readMeters(); }

void devicePanels(ui::Ctx& c) {
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return;
  // While an export pumps, the panels under its dialog neither move nor settle: some devices
  // (the flock, the curtains) take their motion from painted frames, which would fall wherever
  // the pump's steps happened to stop, and the file would differ from one export to the next.
  if (hooks.pumping && hooks.pumping()) return;
  song::Track& t = *song::tracks[size_t(song::selTrack)];
  double off = t.upper ? t.upper->SY : 0, hv = t.upper ? t.upper->R.H : 0;
  for (auto& d : song::devsOf(t)) {
    if (!d || !d->inst) continue;
    bool strip = d == t.masterDev;
    bool inView = !d->fr || t.frozen || t.freezing ||
                  (d->fr->R.Y - off + d->fr->R.H > 0 && d->fr->R.Y - off < hv);
    if (strip || inView) {
      const uint64_t reads = wa::clockReads;
      if (d->inst->draw) d->inst->draw();
      if (wa::clockReads != reads && d->fr) panelMark(*d->fr).clockAt = paint.painted;
      markAs(c, d.get(), d->code);
    } else if (d->inst->settle) {
      d->inst->settle();
    }
  }
}

// What makes a frame busy now (painterState::busyWhy).
int busyReasons(double t, bool exporting) {
  const bool why[] = {song::isPlaying,
                      exporting,
                      hooks.pumping && hooks.pumping(),
                      ptrHeld,
                      modalOpen() && (screens::modalDirty || screens::modalStale),
                      ui::rafsQueued(),
                      t - lastActivity < 500,
                      hooks.modActive && hooks.modActive(),
                      hooks.tourOn && hooks.tourOn(),
                      !record::jobs.empty()};
  int w = 0;
  for (size_t i = 0; i < std::size(why); i++) w |= int(why[i]) << i;
  return w;
}

}  // namespace

double restMs() {
  if (screens::splashOn) return 0;
  const double t = ui::now();
  if (asleep) return 1000;
  // A calm painter paints nothing before its next signing frame: the window has no reason to
  // tick until then, unless input or something the ticker ran makes it busy.
  if (!paint.calm || busyReasons(t, hooks.exporting && hooks.exporting()) != 0) return 0;
  return paint.lastCalm + 250 - t;
}

bool frame() {
  ui::Ctx& c = *ctx;
  double t = ui::now();
  double fps = screens::fpsCap;
  if (fps > 0) {
    double iv = 1000 / fps;
    if (t - paint.lastFrame < iv - 1) return false;
    if (t - paint.lastFrame > 4 * iv)
      paint.lastFrame = t;
    else
      paint.lastFrame = t - std::fmod(t - paint.lastFrame, iv);
  }
  bool exporting = hooks.exporting && hooks.exporting();
  if (song::isPlaying || exporting || (hooks.meterLevel && hooks.meterLevel() > 0.0001))
    paint.awakeAt = t;
  if (!asleep && t - paint.awakeAt > 30000) {
    asleep = true;
    if (acRunning()) {
      paint.idleSuspended = true;
      song::ac->Suspend();
    }
  }
  if (asleep) return false;
  if (!mayHush(exporting)) {
    paint.soundAt = t;
    if (paint.idleSuspended) rouse();
  } else if (t - std::max(paint.soundAt, lastActivity) > hushMs && acRunning()) {
    paint.idleSuspended = true;
    paint.hushAt = paint.painted;
    song::ac->Suspend();
  }

  paint.busyWhy = busyReasons(t, exporting);
  bool busy = paint.busyWhy != 0;
  bool sigFrame = false;
  if (busy) {
    paint.calm = false;
    paint.calmRun = paint.sigSkip = 0;
    quietFrames = 0;
  } else if (!paint.calm) {
    paint.sigSkip++;
    sigFrame = paint.sigSkip % 8 == 0;
  } else {
    if (t - paint.lastCalm < 250) return false;
    sigFrame = true;
  }
  if (paint.calm) {
    paint.fpsCount = 0;
    paint.fpsAt = t;
  } else {
    paint.fpsCount++;
    if (t - paint.fpsAt >= 500) {
      paint.fpsText =
          std::to_string(int64_t(std::floor(1000.0 * double(paint.fpsCount) / (t - paint.fpsAt) + 0.5))) +
          " fps";
      paint.fpsCount = 0;
      paint.fpsAt = t;
    }
  }
  paint.sigFrame = sigFrame;
  paint.cacheOK = sigFrame && quietFrames < 16;
  c.sigOn = sigFrame;
  c.sig = 0;
  c.live = false;
  if (song::selTrack != paint.marksOf) {
    paint.marksOf = song::selTrack;
    calmMarks.clear();
  } else if (calmMarks.size() > 64) {
    calmMarks.clear();
  }
  paint.frameChanged = false;
  choosePanels(busy);

  ui::ui.tick();
  for (auto& s : pg.snaps) s->tick();
  if (hooks.follow) hooks.follow();
  double clock = song::acNow();
  hearSteps(clock);
  double lat = 0;
  if (song::ac && hooks.outLatency) lat = hooks.outLatency() / song::ac->SampleRate;
  showSteps(clock, lat);
  if (hooks.vidFrameTick) hooks.vidFrameTick();
  positionText();
  if (hooks.exportPump && hooks.pumping && hooks.pumping()) hooks.exportPump();
  for (auto* f : {&hooks.runFreezeJobs, &hooks.grpSync, &hooks.outSync})
    if (*f) (*f)();
  levels();
  // While an export pumps, the pump runs automation and modulation itself, on the rendered
  // audio's clock: a pass here would fall wherever the pump's step happened to stop.
  // A frame nothing touched spares the automation's reads of the selected channel's values.
  record::au.spare = !busy;
  if (!(hooks.pumping && hooks.pumping())) song::hooks.autoFrame();
  record::au.spare = false;
  // A modulator runs on while the song stands (a free LFO), so its writes do not make the frame
  // busy: the panels that show them sign themselves on every signing frame and keep the page
  // painting while they move. The mixer's strips, which may show a modulated level or pan, are
  // in a cached layer: there the layers stay signed while modulation writes.
  if (hooks.modWrote && hooks.modWrote() && curView() == song::View::mix) quietFrames = 0;
  growGridRows();
  placeAll();

  paint.reached = false;
  if (calmLayer(c, pageMark, busy, [&c] { pagePainter(c); }))
    savedOvers = ui::ui.overs;
  else
    ui::ui.overs = savedOvers;
  if (paint.reached) {
    // The page paints over a panel it left out (an element after it reaches into it): painted
    // over the page, the panel would cover that. It goes back into the page, painted whole here
    // over what this frame drew so far, and stays there for a while.
    for (ui::El* fr : paint.apart) panelMark(*fr).covered = 16;
    paint.apart.clear();
    pageMark.same = 0;
    pageMark.fresh = false;
    pagePainter(c);
    savedOvers = ui::ui.overs;
    c.flush();
    c.sig = 0;
    c.live = false;
  }
  // The moving panels, where the page would have painted them: nothing after them reaches them.
  for (ui::El* fr : paint.apart) {
    const uint64_t reads = wa::clockReads;
    ui::ui.paint(c, *fr);
    if (wa::clockReads != reads) panelMark(*fr).clockAt = paint.painted;
    if (c.sigOn) {
      c.flush();
      calmMark& m = panelMark(*fr);
      m.notedAt = paint.painted;
      noteSig(m, c.sig, c.live);
      c.sig = 0;
      c.live = false;
    }
  }
  // A box the bar hid to make room keeps its last place: painted there, it would cover another.
  if (hooks.drawMeter && pg.meterCanvas && !pg.meterCanvas->Parent->Hidden) {
    ui::ui.enter(c, *pg.meterCanvas);
    hooks.drawMeter(c, *pg.meterCanvas);
  }
  if (hooks.drawOutNum && pg.outCanvas && !pg.outCanvas->Parent->Hidden) {
    ui::ui.enter(c, *pg.outCanvas);
    hooks.drawOutNum(c, *pg.outCanvas);
  }
  markAs(c, &meterKey, "meter");
  devicePanels(c);
  calmLayer(c, frontMark, busy, [&c] { frontPainter(c); });
  if (curView() == song::View::mix) {
    if (hooks.drawMixMeters) hooks.drawMixMeters(c);
  } else if (hooks.drawLevels) {
    hooks.drawLevels(c);
  }
  markAs(c, &levelsKey, "levels");
  ui::ui.paintOvers(c);
  if (!modalOpen()) ui::ui.paintRing(c);
  if (hooks.blurBack) {
    // On a signing frame the marks so far and what was drawn since the last of them tell whether
    // the page under the backdrop is the one it was made of on the last signing frame.
    bool same = false;
    if (sigFrame) {
      c.flush();
      same = !paint.frameChanged && !c.live && c.sig == paint.underBlur;
      paint.underBlur = c.sig;
    }
    hooks.blurBack(c, same);
  }
  ui::ui.paint(c, *ui::ui.top);
  ui::ui.paintOvers(c);
  if (modalOpen()) ui::ui.paintRing(c);
  ui::ui.enter(c, *ui::ui.top);
  ui::paintGhost(c);
  ui::paintTip(c);
  c.flush();

  if (sigFrame) {
    markAs(c, &topKey, "top");
    settlePanels();
    if (paint.cacheOK) {
      if (pageMark.same > 0 && frontMark.same > 0)
        quietFrames++;
      else
        quietFrames = 0;
    }
    if (paint.frameChanged) {
      paint.calm = false;
      paint.calmRun = 0;
    } else {
      paint.calmRun++;
      if (paint.calmRun >= 4) paint.calm = true;
    }
    paint.lastCalm = t;
  }
  c.sigOn = false;
  paint.painted++;
  paint.busyFrames += busy;
  return true;
}

}  // namespace shell
