// The audio channel device: the input bar, record and load buttons, and the scrolling clip list.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "chan/chan.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/transport.h"
#include "ui/glyphs.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace chan {

namespace {

// Each audio track has a clipList, shared by the lists map and the panel's callbacks, that holds
// the scroll position, the drag state and the rows last drawn. Drawing lists the filled slots as
// rows of 64, clamps the scroll and records where each visible row landed. Clicks are matched
// against those records, so they follow what was last painted, while keys work from the slots
// themselves. Wheel and arrow keys change the scroll and stamp its time, which the fading scroll
// bar reads.
const ui::Font titleFont{false, 14, 0, true};
const ui::Font textFont{false, 11, 0, false};
const ui::Font monoFont{true, 11, 0, false};

auto& lists = st.lists;

// Row numbers are positions in this list, not slot numbers: with slots 0 and 3 filled, row 1 is
// slot 3.
std::vector<int> clipSlots(const song::Track& t) {
  std::vector<int> s;
  for (size_t i = 0; i < t.slots.size(); i++)
    if (t.slots[i]) s.push_back(int(i));
  return s;
}

std::string fixed2(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// The scroll bar's opacity: invisible before the first scroll, full for 2 s after the last one,
// then fading out over 600 ms.
double barAlpha(double last) {
  double d = ui::now() - last;
  // A hugely negative time marks a list that has never scrolled.
  if (d < 0 || last < -1e17) return 0;
  if (d <= 2000) return 1;
  // 2300 ms after the last scroll the bar is at 0.5.
  return std::max(0.0, 1 - (d - 2000) / 600);
}

// Until audio clip editing gives the waveform, the clip's own overview at the time (no fades).
double overviewAt(const song::Clip& k, double t) {
  double dur = k.audio ? k.audio->Duration() : 0;
  // A negative result means there is no sound at t, and the drawing loop stops there. The negated
  // test also catches a NaN duration.
  if (!(dur > 0) || t >= dur) return -1;
  // Needs at least one peak, which drawClips checks first. Halfway through a clip with 400 peaks
  // this reads number 200; the min guards the last index.
  size_t i = std::min(k.peaks.size() - 1, size_t(std::max(0.0, t / dur) * double(k.peaks.size())));
  return std::clamp(double(k.peaks[i]), 0.0, 1.0);
}

}  // namespace

// -1 means every slot is taken; the load calls receive that value as it is.
int firstEmpty(const song::Track& t) {
  for (size_t i = 0; i < t.slots.size(); i++)
    if (!t.slots[i]) return int(i);
  return -1;
}

clipList* listOf(song::Track& t) {
  auto it = lists.find(&t);
  return it == lists.end() ? nullptr : it->second.get();
}

void drawClips(ui::Ctx& c, song::Track& t, clipList& L, double W, double H) {
  if (W <= 0) return;
  auto slots = clipSlots(t);
  size_t n = slots.size();
  c.drawText(n == 1 ? "1 clip" : std::to_string(n) + " clips", textFont, ui::pal[5], "left", 16, 24);
  std::pair<std::string, bool> rec = hooks.audRecText ? hooks.audRecText(t) : std::pair<std::string, bool>{"", false};
  if (rec.second)
    c.drawText(rec.first, textFont, ui::pal[3], "center", W / 2, 24);
  else
    c.drawText("drop a file to add a clip", textFont, ui::pal[9], "right", W - 16, 24);
  // Cleared before the empty-list return, so a click can't hit a row that is no longer drawn.
  L.hits.clear();
  if (n == 0) {
    c.drawText("drop an audio file here", textFont, ui::pal[5], "center", W / 2, H / 2);
    return;
  }
  double LH = H - 48;
  // Ten rows in a height of 400 leave a view of 352 and a scroll range of 640 - 352 = 288.
  L.maxScroll = std::max(0.0, 64.0 * double(n) - LH);
  // The list may have shrunk, or a key may have scrolled past the end, since the last frame.
  L.scroll = std::clamp(L.scroll, 0.0, L.maxScroll);
  c.Save();  // without it the Restore below would pop the caller's state
  c.ClipRect(0, 40, W, LH);
  int ti = song::indexOf(&t);
  for (size_t l = 0; l < n; l++) {
    int s = slots[l];
    const song::Clip& k = *t.slots[size_t(s)];
    double E = 40 + 64 * double(l) - L.scroll;
    // Rows wholly out of view are neither drawn nor recorded as clickable.
    if (E + 64 < 40 || E > H - 8) continue;
    double O = E + 28;
    bool playing = song::isPlaying && ti >= 0 && size_t(ti) < song::heardSrc.size() && song::heardSrc[size_t(ti)] &&
                   song::heardSrc[size_t(ti)]->slot == s;
    bool sel = ti == song::selTrack && s == song::selSlot;
    c.box("", sel ? ui::pal[6] : ui::pal[4], 16, E, W - 32, 56, 2);
    // Playing has one steady colour; a queued clip switches between two every 250 ms.
    std::string play = playing ? ui::pal[3]
                       : t.queued == s ? (int64_t(std::floor(ui::now() / 250)) % 2 == 0 ? ui::pal[3] : ui::pal[5])
                                       : ui::pal[5];
    ui::rgba pc = ui::parseColor(play);
    c.fillPoly({{32, O - 8}, {46, O}, {32, O + 8}}, pc.r, pc.g, pc.b, pc.a);
    c.drawText(song::slotLetter(s), textFont, ui::pal[9], "left", 60, O + 4);
    c.FillStyle = ui::pal[4];
    c.FillRect(80, O, 200, 1);
    // The clip's length in seconds from its beats: 16 beats at 120 bpm is 8 s. The 200 pixels span
    // this length, so audio shorter than the clip ends partway along.
    double secs = k.q * 60 / song::safeBpm();
    if (k.isAudio && k.audio && !k.peaks.empty()) {
      for (int x = 0; x < 200; x += 2) {
        double tt = secs * x / 200;
        double p = hooks.aPeak ? hooks.aPeak(k, tt) : overviewAt(k, tt);
        if (p < 0) break;
        c.FillStyle = hooks.aHue ? hooks.aHue(k, ui::pal[2], tt) : ui::pal[2];
        // Centred on the middle line: a peak of 0.5 is 20 tall and starts 10 above it. Silence
        // still draws one pixel.
        c.FillRect(80 + x, std::floor(O - 20 * p + 0.5), 1, std::max(1.0, 40 * p));
      }
    }
    if (playing && k.q > 0) {
      double beat = song::trackBeat(ti);
      c.FillStyle = ui::pal[3];
      // The track's beat wraps at the clip's length: beat 18 of a 16-beat clip is 2/16 of the way,
      // so the line stands at x 105.
      c.FillRect(std::floor(80 + 200 * (std::fmod(beat, k.q) / k.q) + 0.5), E + 4, 1, 48);
    }
    c.drawText(k.name, textFont, sel ? ui::pal[2] : ui::pal[5], "left", 300, O - 4);
    std::string len = fixed2(k.q / 4) + " bars";
    if (k.audio) len += "  " + fixed2(k.audio->Duration()) + " s";
    c.drawText(len, textFont, ui::pal[9], "left", 300, O + 14);
    // The tags are laid out from the right edge inwards, each moving the edge left by its width
    // and a gap of 6.
    double right = W - 28;
    for (const auto& tag : song::clipStates(t, k)) {
      double w = ui::textW(tag, monoFont) + 14;
      c.box("", ui::pal[4], right - w, O - 11, w, 22, 2);
      c.drawText(tag, monoFont, tag == "frozen" ? ui::pal[0] : ui::pal[5], "center", right - w / 2, O + 4);
      right -= w + 6;
    }
    L.hits.push_back({s, E, 28});
  }
  c.Restore();
  // A fade at an edge shows only when more than a pixel of the list is hidden beyond it.
  if (L.scroll > 1) c.fillGrad("rgba(0,0,0,1)", "rgba(0,0,0,0)", 0, 40, W, 24, 0);
  if (L.scroll < L.maxScroll - 1) c.fillGrad("rgba(0,0,0,0)", "rgba(0,0,0,1)", 0, H - 32, W, 24, 0);
  if (L.maxScroll > 0) {
    double T = LH - 8;
    // The thumb's share of the track is the view's share of the list: view 352 and range 288 give
    // 344 * 352 / 640, about 189. It never goes below 24, so it stays visible in long lists.
    double thumb = std::max(24.0, (LH - 8) * LH / (LH + L.maxScroll));
    double a = barAlpha(L.lastScroll);
    if (a > 0) {
      ui::rgba k = ui::parseColor(ui::pal[6]);
      char col[64];
      std::snprintf(col, sizeof col, "rgba(%d,%d,%d,%g)", int(k.r * 255), int(k.g * 255), int(k.b * 255), a);
      c.box(col, "", W - 8, 44 + (L.scroll / L.maxScroll) * (T - thumb), 4, thumb, 2);
    }
  }
}

void clipsDown(song::Track& t, clipList& L, double x, double y) {
  const rowHit* hit = nullptr;
  for (auto& h : L.hits)
    if (h.y <= y && y < h.y + 56) {
      hit = &h;
      break;
    }
  if (!hit) return;
  int ti = song::indexOf(&t);
  if (ti < 0) return;
  // A band around the play triangle; a click there launches the clip without changing the
  // selection.
  if (x >= 24 && x <= 56) {
    song::launch(ti, hit->slot);
    return;
  }
  song::selectTrack(ti);
  song::selSlot = hit->slot;
  if (song::hooks.setView) song::hooks.setView(song::View::clip);
}

bool clipsKey(song::Track& t, clipList& L, const std::string& key, double boxH) {
  auto slots = clipSlots(t);
  if (slots.empty()) return false;
  int ti = song::indexOf(&t);
  // -1 when the selected clip is not in this list; either arrow then goes to the first row, and
  // Enter is taken but launches nothing.
  int b = -1;
  if (ti == song::selTrack)
    for (size_t l = 0; l < slots.size(); l++)
      if (slots[l] == song::selSlot) b = int(l);
  if (key == "Enter") {
    if (b >= 0 && ti >= 0) song::launch(ti, slots[size_t(b)]);
    return true;
  }
  int target;
  if (key == "ArrowUp")
    target = std::max(0, b - 1);
  else if (key == "ArrowDown")
    target = std::min(int(slots.size()) - 1, b + 1);
  else
    return false;
  if (ti >= 0) {
    song::selectTrack(ti);
    song::selSlot = slots[size_t(target)];
  }
  double top = 64.0 * target;
  // Scrolls only as far as needed to show the whole row: in a box of 400, row 7 starts at 448 and
  // needs 448 + 64 - 352 = 160.
  if (L.scroll > top)
    L.scroll = top;
  else if (L.scroll + (boxH - 48) < top + 64)
    L.scroll = top + 64 - (boxH - 48);
  L.lastScroll = ui::now();
  return true;
}

bool clipsWheel(clipList& L, double dy) {
  // False when everything fits, so the caller leaves the event unhandled.
  if (L.maxScroll <= 0) return false;
  L.scroll = std::clamp(L.scroll + dy, 0.0, L.maxScroll);
  L.lastScroll = ui::now();
  return true;
}

void clipsDrop(song::Track& t, const std::vector<ui::Drop>& drops) {
  int ti = song::indexOf(&t);
  if (ti < 0 || drops.empty()) return;
  std::vector<song::audDrop> list;
  // The bytes are copied into a shared buffer of their own, so the load does not depend on the
  // event's drops.
  for (auto& d : drops) list.push_back({d.Name, std::make_shared<const song::byteList>(d.Data)});
  song::loadAudios(std::move(list), ti, firstEmpty(t));
}

devices::DeviceP mkAudioDev(song::Track& t) {
  auto dev = std::make_shared<devices::Device>();
  dev->code = "audio";
  dev->h = 600;
  auto in = std::make_shared<devices::Inst>();
  auto frame = ui::newDev("audio", false);
  in->bar = frame;
  in->el = frame->el;
  auto L = std::make_shared<clipList>();
  lists[&t] = L;
  // The callbacks hold the track weakly and do nothing once it is gone.
  std::weak_ptr<song::Track> w = t.weak_from_this();
  auto title = ui::span(frame->bar, "clips", titleFont);
  auto name = ui::span(frame->bar, "", textFont, [] { return ui::cLine(); });
  name->Fn = [w] {
    auto tp = w.lock();
    return tp ? tp->name : std::string();
  };
  in->label = name;
  frame->items.push_back(title);
  frame->items.push_back(name);
  frame->items.push_back(ui::spacer(frame->bar));
  // The order of pushes is the order in the bar, so whatever the hook adds sits between the spacer
  // and the record button.
  if (hooks.audInBar) hooks.audInBar(*frame, t);
  auto recBtn = ui::ib(
      frame->bar,
      [w](ui::Ctx& c, ui::Ib&) {
        auto tp = w.lock();
        bool on = tp && hooks.audRecText && hooks.audRecText(*tp).second;
        if (on) c.circleFill(ui::pal[3], 8, 8, 4);
        c.circleStroke(ui::pal[3], 8, 8, 4, 1);
      },
      [w](ui::Ib&) {
        if (auto tp = w.lock(); tp && hooks.audRecToggle) hooks.audRecToggle(*tp);
      });
  recBtn->Title = "record the input into a new clip. it starts on the next bar";
  frame->items.push_back(recBtn);
  auto load = ui::tb(frame->bar, "load", textFont, [w](ui::Btn&) {
    auto tp = w.lock();
    if (tp) song::pickAudioFile(song::indexOf(tp.get()), firstEmpty(*tp));
  });
  load->Title = "load";
  frame->items.push_back(load);

  auto box = ui::mkBox(frame->body, "box clips");
  box->Tab = true;
  box->Paint = [L](ui::Ctx& c, ui::El& e) { c.down(L->over ? ui::pal[6] : ui::pal[4], 0, 0, e.R.W, e.R.H, 2); };
  auto canvas = ui::mkCanvas(box);
  canvas->None = true;
  canvas->Paint = [w, L](ui::Ctx& c, ui::El& e) {
    if (auto tp = w.lock()) drawClips(c, *tp, *L, e.R.W, e.R.H);
  };
  // A raw pointer, because the box owns these listeners and a shared one would keep it alive for
  // ever.
  ui::El* bx = box.get();
  box->Listen("pointerdown", [w, L, bx](ui::Ev& e) {
    auto tp = w.lock();
    if (!tp || e.Button != 0) return;
    ui::ui.setFocus(bx->self());
    ui::pt p = bx->Local(e);
    // Undoes the page's scale so that the position matches the row coordinates; a scale of zero
    // counts as 1.
    double k = bx->ak > 0 ? bx->ak : 1;
    clipsDown(*tp, *L, p.x / k, p.y / k);
  });
  box->Listen("keydown", [w, L, bx](ui::Ev& e) {
    auto tp = w.lock();
    // Key combinations with a modifier are left for other handlers.
    if (!tp || e.Meta || e.Ctrl || e.Alt) return;
    bool arrow = e.Key == "ArrowUp" || e.Key == "ArrowDown";
    if (clipsKey(*tp, *L, e.Key, bx->R.H)) {
      e.Prevent();
      // A used arrow key goes no further, while Enter still travels on.
      if (arrow) e.Stop();
    }
  });
  box->Listen("wheel", [L](ui::Ev& e) {
    if (clipsWheel(*L, e.DY)) e.Prevent();
  });
  box->Listen("dragover", [L](ui::Ev& e) {
    e.Prevent();
    L->over = true;
  });
  box->Listen("dragleave", [L](ui::Ev&) { L->over = false; });
  box->Listen("drop", [w, L](ui::Ev& e) {
    e.Prevent();
    e.Stop();
    L->over = false;
    if (auto tp = w.lock()) clipsDrop(*tp, e.Drops);
  });
  ui::Dev* fr = frame.get();
  in->layout = [fr, box, canvas] {
    ui::flexRow(fr->items, 16, 0, 866, 39, 16);
    box->R = {16, 16, 866, fr->body->R.H - 32};
    canvas->R = {1, 1, box->R.W - 2, box->R.H - 2};
  };
  in->draw = [fr] {
    if (fr->el) fr->el->Invis = false;
  };
  in->resize = [] {};
  // The address serves only as the map's key and is not followed, so this works even if the track
  // is already gone.
  in->dispose = [tp = &t] { lists.erase(tp); };
  dev->inst = in;
  // Run once here so the boxes have their sizes before the first paint.
  in->layout();
  song::frameOf(dev);
  return dev;
}

}  // namespace chan
