// Frozen playback: the renders started at the steps of the transport, and the frozen panel.
#include <algorithm>
#include <cmath>

#include "record/freeze.h"
#include "song/bars.h"
#include "song/channels.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace record {

namespace {

// Keeps the playback rate in step with the song tempo.
void frzFollow(song::Track& t, double x) {
  auto& cur = t.cur;
  if (!cur || !cur->src || !(cur->spb > 0) || !(cur->rate > 0)) return;
  const double r = cur->spb / (60 / song::safeBpm());
  if (std::fabs(r - cur->rate) <= 1e-9) return;
  cur->src->PlaybackRate.SetValueAtTime(float(r), x);
  if (x < cur->end) cur->end = x + (cur->end - x) * cur->rate / r;
  cur->rate = r;
}

}  // namespace

void frozenStep(song::Track& t, int, const song::srcT* src, double x) {
  auto& cur = t.cur;
  if (!src) {
    if (cur && cur->slot >= 0) {
      if (x < cur->end - 0.001)
        song::stopAudio(t, x);
      else
        cur->slot = -99;
    }
    return;
  }
  double c = song::barQ(song::arrBar) + song::stepInBar / 4.0;
  if (src->d > 0) {
    x += song::qSecs(c, c + src->d);
    c += src->d;
  }
  const double p = std::max(0.0, src->pos);
  const bool fresh = src->d > 0 || p < 0.249999;
  const std::string key = cur ? cur->key : std::string();
  const bool same = cur && cur->slot == src->slot && cur->clip == src->clip;
  if (!fresh && same) {
    frzFollow(t, x);
    return;
  }
  const bool useLoop = fresh && same;
  if (cur && cur->slot == -99 && cur->src) {
    t.ring.push_back(cur->src);
    cur->src = nullptr;
  }
  if (cur && cur->src) {
    if (useLoop && std::fabs(cur->rate - 1) < 1e-9) {
      // The loop render already holds what the previous pass left ringing: the old pass stops at
      // the seam, unfaded, so nothing sounds twice.
      cur->src->Stop(x);
      cur->src = nullptr;
      song::stopAudio(t, x);
    } else {
      song::stopAudio(t, x);
    }
  } else if (cur) {
    song::stopAudio(t, x);
  }
  if (t.ring.size() > 8) t.ring.erase(t.ring.begin(), t.ring.end() - 8);
  const double q = src->clip && src->clip->q > 0 ? src->clip->q : 4;
  auto nc = std::make_shared<song::audioCur>();
  nc->slot = src->slot;
  nc->clip = src->clip;
  nc->key = key;
  nc->end = x + (q - p) * 60 / song::safeBpm();
  cur = nc;
  frzState& S = frzOf(t);
  auto it = S.frz.find(src->slot);
  if (it == S.frz.end() || !song::ac) return;
  const frozenClip& f = it->second;
  wa::BufferP buf = useLoop ? f.loop : f.head;
  if (!buf || !(f.bpm > 0)) return;
  wa::NodeP dest = t.masterDev && t.masterDev->inst && t.masterDev->inst->input ? t.masterDev->inst->input
                                                                                   : wa::NodeP(t.gain);
  if (!dest) return;
  auto s = song::ac->CreateBufferSource();
  auto g = song::ac->CreateGain();
  s->SetBuffer(buf);
  const double rate = song::safeBpm() / f.bpm;
  s->PlaybackRate.SetValue(float(rate));
  s->Connect(g);
  g->Connect(dest);
  const double offset = useLoop ? 0 : p * 60 / f.bpm;
  s->Start(x, offset);
  nc->src = s;
  // Pass timing: the render's end, and its tempo for following changes.
  nc->rate = rate;
  nc->spb = 60 / f.bpm;
  nc->end = x + (q * 60 / f.bpm - offset) / rate;
}

bool panelButtonAt(double W, double H, double x, double y) {
  return x >= W / 2 - 60 && x <= W / 2 + 60 && y >= H / 2 + 20 && y <= H / 2 + 48;
}

ui::ElP frozenPanel(song::Track& t) {
  ui::ElP el = ui::newEl("frozen");
  el->Scale = 1;
  el->Hidden = true;
  std::weak_ptr<song::Track> wt = t.shared_from_this();
  el->Paint = [wt](ui::Ctx& c, ui::El& e) {
    auto tp = wt.lock();
    if (!tp) return;
    const double W = e.R.W, H = e.R.H;
    c.box(ui::pal[7], ui::pal[0], 0, 0, W, H, 2);
    ui::kitText(c, frzLabel(*tp), ui::pal[0], W / 2, H / 2 - 40, "center");
    std::string chain = tp->dev;
    for (auto& d : tp->fx)
      if (d) chain += "  " + (!d->name.empty() ? d->name : d->D ? d->D->label : d->code);
    ui::kitText(c, chain, ui::pal[5], W / 2, H / 2 - 16, "center");
    if (tp->freezing && tp->frzTotal > 0) {
      c.FillStyle = ui::pal[4];
      c.FillRect(W / 2 - 90, H / 2 + 10, 180, 2);
      c.FillStyle = ui::pal[0];
      c.FillRect(W / 2 - 90, H / 2 + 10, 180.0 * tp->frzDone / tp->frzTotal, 2);
    }
    ui::kitText(c, tp->freezing ? "rendering clips to audio." : "clips play as audio. the rack is off.", ui::pal[5],
                W / 2, H / 2 + 2, "center");
    c.box("", ui::pal[6], W / 2 - 60, H / 2 + 20, 120, 28, 2);
    ui::kitText(c, tp->freezing ? "cancel" : "unfreeze", ui::pal[6], W / 2, H / 2 + 38, "center");
  };
  ui::El* self = el.get();
  el->Listen("pointerdown", [wt, self](ui::Ev& ev) {
    ev.Prevent();
    ev.StopNow();
    auto tp = wt.lock();
    if (!tp) return;
    const double k = self->ak > 0 ? self->ak : 1;
    if (panelButtonAt(self->R.W, self->R.H, (ev.X - self->ax) / k, (ev.Y - self->ay) / k)) unfreezeTrack(*tp);
  });
  for (const char* name : {"pointermove", "pointerup", "wheel", "dblclick", "contextmenu"})
    el->Listen(name, [](ui::Ev& ev) {
      ev.Prevent();
      ev.StopNow();
    });
  return el;
}

}  // namespace record
