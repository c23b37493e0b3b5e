// Frozen playback: the renders started at the steps of the transport, and the frozen panel.
#include <algorithm>
#include <cmath>
#include <limits>

#include "record/freeze.h"
#include "song/arrange.h"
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

double renderSecs(const frozenPlace& f, double q) {
  const auto& at = f.at;
  if (at.empty()) return f.bpm > 0 ? q * 60 / f.bpm : 0;
  const double i = std::floor(4 * q);
  if (i < 0) return 0;
  if (i >= double(at.size() - 1)) return at.back();
  const size_t k = size_t(i);
  return at[k] + (at[k + 1] - at[k]) * (4 * q - i);
}

double nextLaunch(double L, double q) {
  if (song::songMode) return song::qBar(song::barPosQ(L) + q);
  const double qpb = 4.0 * song::songNum / std::max(1, song::songDen);
  return L + q / (qpb > 0 ? qpb : 4);
}

void frozenStep(song::Track& t, int row, const song::srcT* src, double x) {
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
  double p = std::max(0.0, src->pos);
  bool fresh = src->d > 0 || p < 0.249999;
  frzState& S = frzOf(t);
  // The render for this pass: the block's own render in the arrangement, the launched pass's own
  // render on a channel whose lanes the renders follow, else the slot's renders below.
  const frozenPlace* place = nullptr;
  std::string key = cur ? cur->key : std::string();
  if (!t.launched) {
    key.clear();
    if (song::PlacementP b = song::arrPlace(row)) {
      key = pfKey(row, *b);
      auto it = S.frzP.find(placeKey(*b));
      if (it != S.frzP.end() && it->second.key == key && it->second.buf) {
        place = &it->second;
        key += "|f";
        const double in = std::isfinite(b->in) ? b->in : 0;
        p = std::max(0.0, c - (song::barQ(b->bar) + in));
        fresh = p < 0.249999;
      }
    }
  } else if (fresh && hasLanes(t)) {
    int spBar;
    if (song::songMode) {
      const song::Sig g = song::sigAt(song::arrBar);
      spBar = std::max(1, int(std::floor(16.0 * g.num / std::max(1, g.den))));
    } else {
      spBar = std::max(1, int(16 * song::songNum / std::max(1, song::songDen)));
    }
    const double L = song::arrBar + double(song::stepInBar) / spBar;
    key = launchKey(src->slot, L);
    auto it = S.frzL.find(key);
    if (it != S.frzL.end() && it->second.buf) place = &it->second;
    queueLaunch(t, src->slot, L);
    const double q = src->clip && src->clip->q > 0 ? src->clip->q : 4;
    queueLaunch(t, src->slot, nextLaunch(L, q));
  }
  const bool same = cur && cur->slot == src->slot && cur->clip == src->clip && (t.launched || cur->key == key);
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
    if (place && x >= cur->end - 0.001) {
      // A pass that reached its end rings on under the next one.
      t.ring.push_back(cur->src);
      cur->src = nullptr;
    } else {
      // The old pass is faded at the seam, a loop pass's too: a stop there, unfaded, clicked
      // wherever the loop render did not take up the old pass's sound to the sample.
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
  nc->end = x + (q - std::max(0.0, src->pos)) * 60 / song::safeBpm();
  cur = nc;
  if (!song::ac) return;
  frozenPlace r;
  if (place) {
    r = *place;
  } else {
    auto it = S.frz.find(src->slot);
    if (it == S.frz.end()) return;
    const frozenClip& f = it->second;
    r.buf = useLoop ? f.loop : f.head;
    r.bpm = f.bpm;
  }
  const double ln = r.ln > 0 ? r.ln : q;
  // A render that followed the tempo lane plays at its own pace.
  if (!r.buf || !(r.bpm > 0 || r.at.size() >= 2)) return;
  wa::NodeP dest = t.masterDev && t.masterDev->inst && t.masterDev->inst->input ? t.masterDev->inst->input
                                                                                   : wa::NodeP(t.gain);
  if (!dest) return;
  auto s = song::ac->CreateBufferSource();
  auto g = song::ac->CreateGain();
  s->SetBuffer(r.buf);
  const double rate = r.bpm > 0 ? song::safeBpm() / r.bpm : 1;
  s->PlaybackRate.SetValue(float(rate));
  s->Connect(g);
  g->Connect(dest);
  // A pass whose step lies into the clip (a clip that is no whole number of steps long) starts
  // its render, the loop render too, as far in.
  const double offset = renderSecs(r, p);
  s->Start(x, offset);
  nc->src = s;
  // The pass's own gain is what a stop fades.
  nc->x = std::make_shared<song::audX>();
  nc->x->k = g;
  nc->x->stop = std::numeric_limits<double>::infinity();
  // Pass timing: the render's end, and its tempo for following changes (none for a render that
  // followed the tempo lane).
  nc->rate = rate;
  nc->spb = r.bpm > 0 ? 60 / r.bpm : 0;
  nc->end = x + (renderSecs(r, ln) - offset) / rate;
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
