// Return channels and the sends that feed them; the return device's panel.
#include <cmath>

#include "audio/mixer.h"
#include "base/toast.h"
#include "song/hooks.h"
#include "ui/kit.h"

namespace audio {

song::Track* returnOf(char letter) {
  for (auto& t : song::tracks)
    if (t && t->ret.size() == 1 && t->ret[0] == letter) return t.get();
  return nullptr;
}

void addReturn(int index) {
  char l = !returnOf('a') ? 'a' : !returnOf('b') ? 'b' : 0;
  if (!l) {
    base::notice("there are 2 return channels already");
    return;
  }
  auto t = std::make_shared<song::Track>();
  t->name = song::freeName(std::string("return ") + l);
  t->dev = "return";
  t->ret.assign(1, l);
  if (mixHooks.insertTrack) mixHooks.insertTrack(index, t);
}

void sendSync() {
  if (!song::ac) return;
  std::array<song::Track*, 2> rets{returnOf('a'), returnOf('b')};
  double now = -1;
  for (auto& tp : song::tracks) {
    if (!tp) continue;
    song::Track& t = *tp;
    for (int l = 0; l < 2; l++) {
      auto& g = t.send[size_t(l)];
      if (!g) continue;
      song::Track* target = nullptr;
      if (t.ret.empty() && rets[size_t(l)] && rets[size_t(l)]->in) target = rets[size_t(l)];
      auto& to = t.sendTo[size_t(l)];
      auto old = to.lock();
      // An entry that was set once but whose channel record is freed by now.
      bool lost = !old && (to.owner_before(std::weak_ptr<song::Track>{}) || std::weak_ptr<song::Track>{}.owner_before(to));
      if (old.get() != target || lost) {
        if (old && old->in) g->Disconnect(old->in);
        // The send gains feed nothing but returns: a freed return's input is cut with them all.
        if (lost) g->Disconnect();
        if (target) g->Connect(target->in);
        to = target ? target->weak_from_this() : std::weak_ptr<song::Track>();
      }
      double x = 0;
      if (target && t.masterDev && t.masterDev->inst && t.masterDev->inst->aux) {
        x = t.masterDev->inst->aux(l);
        if (!std::isfinite(x)) x = 0;
        x = std::clamp(x, 0.0, 1.0);
      }
      if (x != t.sendLv[size_t(l)]) {
        t.sendLv[size_t(l)] = x;
        if (now < 0) now = song::ac->CurrentTime();
        g->Gain.SetTargetAtTime(x * x, now, 0.02);
      }
    }
  }
}

namespace {

void paintReturn(char l, ui::Ctx& c, double w, double h) {
  if (w <= 0) return;
  const auto& pal = ui::pal;
  const std::string& col = l == 'a' ? pal[2] : pal[3];
  double y = 28;
  int counted = 0;
  for (auto& tp : song::tracks) {
    if (!tp || !tp->ret.empty() || !tp->masterDev || !tp->masterDev->inst || !tp->masterDev->inst->aux) continue;
    double v = tp->masterDev->inst->aux(l - 'a');
    if (!(v > 0)) continue;
    counted++;
    if (y > h - 12) continue;
    ui::kitText(c, tp->name, pal[6], 16, y);
    double g = w - 248;
    c.FillStyle = pal[4];
    c.FillRect(176, y - 5, g, 2);
    c.FillStyle = col;
    c.FillRect(176, y - 5, std::floor(g * v + 0.5), 2);
    ui::kitText(c, std::to_string(int(std::floor(100 * v + 0.5))) + "%", pal[5], w - 16, y, "right");
    y += 24;
  }
  if (!counted)
    ui::kitText(c, std::string("no channel sends to return ") + l, pal[5], w / 2, h / 2, "center");
}

}  // namespace

devices::DeviceP mkReturnDev(song::Track& t) {
  char l = t.ret.empty() ? 'a' : t.ret[0];
  auto dv = std::make_shared<devices::Device>();
  dv->h = 300;
  dv->code = "return";
  dv->inst = channelPanel(t, "return", std::string("return ") + l,
                          [l](ui::Ctx& c, double w, double h) { paintReturn(l, c, w, h); });
  dv->name = std::string("return ") + l;
  song::frameOf(dv);
  return dv;
}

}  // namespace audio
