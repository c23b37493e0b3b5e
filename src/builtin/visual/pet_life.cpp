// The pets' half of the step: needs, sleep, hatching and growing, the one behaviour each pet
// follows (walking out, fighting, feeding, love, eating, visiting, wandering, dancing), the
// social decisions, moving and gaze. Eggs laid in the step join the world at its end.
#include <algorithm>
#include <cmath>

#include "builtin/visual/pet.h"
#include "ui/kit.h"

namespace visual {

namespace {

double sgn(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The drawing uses the same 0.12 limit for dancing, so the two should change together.
bool quietRoom(const xm3Room& r) { return r.lvl <= 0.12; }

// The nearest landed snack not yet taken, or null; on a tie the earlier one stays. The pet must be
// in a room.
xm3SnackP targetSnack(const xm3Pet& p) {
  xm3SnackP best;
  double bd = 0;
  for (const auto& s : p.room->snacks) {
    if (!s->land || s->gone) continue;
    double d = std::fabs(s->x - p.x);
    if (!best || d < bd) best = s, bd = d;
  }
  return best;
}

// An expired link counts as free, so a partner that no longer exists does not tie the pet up.
// Guests qualify, but pets on their way between rooms do not.
bool freeAdult(const xm3Pet& p) {
  return p.stage == 2 && p.fight.expired() && p.mate.expired() && p.feed.expired() && !p.sleep && p.fightCd <= 0 &&
         p.st != "visit" && p.st != "home";
}

bool grumpy(const xm3Pet& p) { return p.joy < 0.35 || p.food < 0.3; }

int wayHome(const xm3Pet& p) {
  const int64_t n = int64_t(xm3Rooms.size());
  if (n <= 0) return 1;
  const int64_t h = int64_t(xm3Index(p.home.get())), c = int64_t(xm3Index(p.room.get()));
  // Steps to the right round the ring of rooms. With five rooms, from 0 to 4 is 4 steps, more than
  // half, so the way is left; an even split goes right.
  const int64_t d = ((h - c) % n + n) % n;
  return d <= n / 2 ? 1 : -1;
}

void endFight(xm3Pet& p) {
  if (auto q = p.fight.lock())
    if (q->fight.lock().get() == &p) q->fight.reset();
  p.fight.reset();
}

void endLove(xm3Pet& p) {
  if (auto m = p.mate.lock())
    if (m->mate.lock().get() == &p) m->mate.reset();
  p.mate.reset();
}

// Both links are needed: xm3Life drops a fight whose opponent does not point back.
void startFight(const xm3PetP& a, const xm3PetP& b) {
  a->fight = b;
  b->fight = a;
}

}  // namespace

// Pets are stepped in list order, and each sees what earlier ones changed in the same step. Eggs
// and sleepers leave the loop early. For the rest, one behaviour sets goal and walk, the social
// decisions set links or states that mostly take effect in the next step, and the moving part
// turns the goal into speed and position.
void xm3Life(double now, double dt) {
  (void)now;
  const double gy = xm3Ground();
  const size_t n = xm3Rooms.size();
  std::vector<xm3PetP> eggs;
  // A copy: links and rooms change while the pets live, the list itself only at the end.
  const std::vector<xm3PetP> pets = xm3Pets;
  for (const auto& P : pets) {
    xm3Pet& p = *P;
    if (!p.room) continue;
    xm3Room& R = *p.room;
    const std::string col = xm3Col(p.g, 0.7);
    // 1. clocks
    p.t += dt;
    p.chomp = std::max(0.0, p.chomp - dt);
    p.loveCd = std::max(0.0, p.loveCd - dt);
    p.fightCd = std::max(0.0, p.fightCd - dt);
    // The pulse jumps up to the beat and falls by 5 a second, so from 1 it is at 0.5 after a tenth
    // of a second without a beat.
    p.pulse = std::max(p.pulse - 5 * dt, R.beat);
    // 2. egg
    if (p.st == "egg") {
      // Silence hatches an egg in 50 seconds; a steady level of 1 takes about 7.
      p.hatch += (0.12 * R.lvl + 0.02) * dt;
      if (p.hatch >= 1) {
        p.st = "idle";
        p.stage = 1;
        p.grow = 0;
        xm3AddFx(R, 1, p.x, gy - 40, col);
      }
      continue;
    }
    const bool quiet = quietRoom(R);
    // 3..5 quiet time, hunger, joy
    p.quiet = quiet ? p.quiet + dt : 0;
    p.food = std::clamp(p.food - 0.006 * dt, 0.0, 1.0);
    double dj = quiet ? -0.01 * dt : 0.4 * dt * R.beat;
    if (p.food < 0.2) dj -= 0.02 * dt;
    p.joy = std::clamp(p.joy + dj, 0.0, 1.0);
    // 6. asleep
    if (p.sleep) {
      p.en = std::min(1.0, p.en + 0.05 * dt);
      // Rest alone does not wake a pet: there must be sound as well, and energy above 0.4 keeps it
      // from dropping straight back to sleep.
      if (!quiet && p.en > 0.4) p.sleep = false;
      // Just the speed fades here; the position is not advanced, so a sleeper stays where it lay
      // down.
      p.vx -= p.vx * std::min(1.0, 4 * dt);
      continue;
    }
    // 7. awake
    p.en = std::clamp(p.en - (quiet ? dt * 0.002 : dt * (0.006 + 0.006 * p.g.Energy)), 0.0, 1.0);
    if (p.quiet > 6 || p.en < 0.1) {
      p.sleep = true;
      // Fights and love link both sides, so the partner is released too. Feeding is a one-way
      // link, and a snack being carried is lost.
      endFight(p);
      endLove(p);
      p.feed.reset();
      p.carry = false;
      continue;
    }
    // 8. blinking
    p.blink -= dt;
    // blink runs on below zero while the eyes are open, so they stay open for 3 to 6 seconds and
    // then close for 0.15.
    if (p.blink < -3 - 3 * xm3U()) p.blink = 0.15;
    // 9. growing
    if (p.stage == 1) {
      p.grow += 0.004 * dt;
      if (p.grow >= 1) {
        p.stage = 2;
        xm3AddFx(R, 2, p.x, gy - 130, col);
      }
    }
    // 10, 11
    const double speed = (30 + 50 * p.g.Energy) * (p.stage == 1 ? 1.2 : 1);
    xm3SnackP w = targetSnack(p);
    if (!w) p.want.reset();
    // 12. one behaviour
    double goal = p.x;
    bool walk = false;
    auto sideOf = [&](const xm3Pet& q) { return p.x < q.x ? -1.0 : 1.0; };
    // Locked once so that the partners stay alive through the branches below. The first branch
    // that applies wins: travel, fight, feeding, love, eating, being a guest, wandering.
    auto mateP = p.mate.lock(), fightP = p.fight.lock(), feedP = p.feed.lock();
    if (p.st == "visit" || p.st == "home") {
      if ((p.dirOut > 0 && p.x > xm3W + 40) || (p.dirOut < 0 && p.x < -40)) {
        if (n > 0) {
          const int64_t ni = int64_t(n);
          // The added ni keeps the remainder from going negative: from room 0 to the left among
          // four, -1 becomes 3.
          auto R2 = xm3Rooms[size_t(((p.dirOut + int64_t(xm3Index(&R))) % ni + ni) % ni)];
          p.room = R2;
          // Leaving on the right means entering from the left, and the other way round.
          p.x = p.dirOut > 0 ? -40 : xm3W + 40;
          // A pet going home through a room that is not its own keeps its state and walks on to
          // the next.
          if (p.st == "home" && R2 == p.home) {
            p.st = "idle";
          } else if (p.st == "visit") {
            p.st = "guest";
            p.visitT = 25 + 20 * xm3U();
            xm3AddFx(*R2, 4, p.dirOut < 0 ? xm3W - 40 : 40, gy - 120, col);
          }
        }
      }
      // The goal lies 40 beyond the point where the room changes, so the pet does not stop short
      // of it.
      goal = p.dirOut > 0 ? xm3W + 80 : -80;
      walk = true;
    } else if (fightP) {
      xm3Pet& q = *fightP;
      if (q.room == p.room && q.fight.lock() == P) {
        p.fightT += dt;
        goal = q.x + sideOf(q) * (q.g.BW + p.g.BW) * 0.32;
        walk = true;
        // A chance of 4 * dt per step averages four effects a second whatever the step length; the
        // other dt chances work the same way.
        if (xm3U() < 4 * dt) {
          int k = xm3U() < 0.5 ? 3 : 1;
          double fx = (q.x + p.x) / 2 + 32 * xm3U() - 16;
          double fy = gy - 40 - 60 * xm3U();
          xm3AddFx(R, k, fx, fy, ui::cWhite());
        }
        // Both fighters reach this code, so comparing uids lets just one of them settle the fight.
        if (p.fightT > 2.6 && p.uid < q.uid) {
          const double sp = p.food + p.en + xm3U(), sq = q.food + q.en + xm3U();
          xm3Pet& win = sp < sq ? q : p;
          xm3Pet& lose = sp < sq ? p : q;
          win.joy = std::min(1.0, win.joy + 0.15);
          xm3AddFx(R, 2, win.x, gy - 130, ui::cA4());
          lose.joy = std::max(0.0, lose.joy - 0.3);
          lose.food = std::max(0.0, lose.food - 0.05);
          // A beaten guest is sent home if there is another room; any other loser retreats to the
          // side it is already on.
          if (lose.st == "guest" && n > 1) {
            lose.st = "home";
            lose.dirOut = wayHome(lose);
          } else {
            lose.wander = lose.x > xm3W / 2 ? xm3W - 60 : 60;
            lose.hasWander = true;
          }
          for (xm3Pet* s : {&p, &q}) s->fight.reset(), s->fightT = 0, s->fightCd = 40;
        }
      } else {
        p.fight.reset();
      }
    } else if (feedP) {
      xm3Pet& b = *feedP;
      if (b.room == p.room && b.stage == 1) {
        // Two stages: without a snack the pet fetches one, and with one it walks to the baby.
        if (p.carry) {
          goal = b.x + sideOf(b) * (0.5 * p.g.BW + 0.3 * b.g.BW);
          walk = true;
          // The reach is a little longer than the goal's distance. For widths 100 and 80 the goal
          // is 74 away and the reach 84, so stopping within 4 of the goal still counts as
          // arriving.
          if (std::fabs(b.x - p.x) < 6 + 0.5 * p.g.BW + 0.35 * b.g.BW) {
            b.food = std::min(1.0, b.food + 0.25);
            b.grow += 0.15;
            b.chomp = 0.5;
            b.joy = std::min(1.0, b.joy + 0.1);
            p.joy = std::min(1.0, p.joy + 0.1);
            p.carry = false;
            p.feed.reset();
            xm3AddFx(R, 0, (p.x + b.x) / 2, gy - 90, ui::cA2());
          }
        } else if (w) {
          goal = w->x;
          walk = true;
          // Marking the snack as gone takes it out of targetSnack for every other pet.
          if (std::fabs(w->x - p.x) < 14) w->gone = true, p.carry = true;
        } else {
          p.feed.reset();
        }
      } else {
        p.feed.reset();
        p.carry = false;
      }
    } else if (mateP) {
      xm3Pet& m = *mateP;
      goal = m.x + sideOf(m) * 0.5 * p.g.BW;
      walk = true;
      if (m.room != p.room || m.mate.lock() != P) {
        p.mate.reset();
      } else if (std::fabs(p.x - m.x) < 0.55 * (m.g.BW + p.g.BW)) {
        p.love += dt;
        if (xm3U() < 3 * dt) xm3AddFx(R, 0, (m.x + p.x) / 2 + 40 * xm3U() - 20, gy - 110, ui::cA4());
        // As with fights, the lower uid acts for the pair, so one egg is laid and not two.
        if (p.love > 3 && p.uid < m.uid) {
          xm3Gene g = xm3Cross(p.g, m.g);
          std::string name = xm3Name([] { return xm3U(); });
          auto egg = xm3NewPet(g, std::move(name), p.room, 0, {p.uid, m.uid});
          // The inner max keeps the upper bound from falling below the lower one in a narrow room,
          // which std::clamp does not allow.
          egg->x = std::clamp((m.x + p.x) / 2, 100.0, std::max(100.0, xm3W - 100));
          // Held back until the loop ends, so xm3Pets does not grow while it is being walked; the
          // egg first lives in the next step.
          eggs.push_back(egg);
          for (xm3Pet* s : {&p, &m}) s->loveCd = 90, s->love = 0, s->mate.reset(), s->joy = 1;
        }
      }
    } else if (w && p.food < 0.95) {
      goal = w->x;
      p.want = w;
      walk = true;
      // Two adults within 70 of the same snack may fight over it.
      if (p.stage == 2 && p.fightCd <= 0 && std::fabs(p.x - w->x) < 70) {
        xm3PetP rival;
        for (const auto& q : xm3Pets)
          if (q != P && q->room == p.room && q->stage == 2 && q->want.lock() == w && q->mate.expired() &&
              q->fight.expired() && q->feed.expired() && q->fightCd <= 0 && std::fabs(q->x - w->x) < 70) {
            rival = q;
            break;
          }
        if (rival && xm3U() < 0.5)
          startFight(P, rival);
        else
          p.fightCd = 6;
      }
      // Checked again because a fight may have begun just above, in which case the snack is left
      // uneaten.
      if (p.fight.expired() && std::fabs(p.x - w->x) < 14) {
        w->gone = true;
        p.food = std::min(1.0, p.food + 0.2);
        p.chomp = 0.5;
        if (p.stage == 1) p.grow += 0.12;
        p.joy = std::min(1.0, p.joy + 0.05);
      }
    } else if (p.st == "guest") {
      p.visitT -= dt;
      if (p.visitT <= 0) p.st = "home", p.dirOut = wayHome(p);
    } else if (quiet || p.stage == 1) {
      // The target is kept between steps and redrawn about every five seconds. Idle adults in a
      // loud room skip this branch and stand still, which lets them be drawn dancing.
      if (!p.hasWander || xm3U() < 0.2 * dt) p.wander = 80 + xm3U() * (xm3W - 160), p.hasWander = true;
      goal = p.wander;
      walk = true;
    }
    // 13. social decisions
    if (n > 1 && p.stage == 2 && p.st == "idle" && !quiet && p.food > 0.4 && p.fight.expired() && p.mate.expired() &&
        p.feed.expired() && xm3U() < dt * (0.03 * p.g.Social + 0.01)) {
      const int d = xm3U() < 0.5 ? -1 : 1;
      const int64_t ni = int64_t(n);
      // T is the neighbouring room on the ring; the visit is dropped if it already holds four.
      const auto& T = xm3Rooms[size_t(((d + int64_t(xm3Index(&R))) % ni + ni) % ni)];
      if (xm3Count(T.get()) < 4) p.st = "visit", p.dirOut = d;
    }
    if (grumpy(p) && freeAdult(p) && xm3U() < 0.3 * dt) {
      for (const auto& q : xm3Pets)
        if (q != P && q->room == p.room && grumpy(*q) && freeAdult(*q)) {
          startFight(P, q);
          break;
        }
    }
    if (freeAdult(p) && p.st == "guest" && xm3U() < 0.03 * dt) {
      for (const auto& q : xm3Pets)
        if (q != P && q->home == p.room && q->room == p.room && freeAdult(*q) && !xm3Related(p, *q)) {
          startFight(P, q);
          break;
        }
    }
    if (p.stage == 2 && p.feed.expired() && p.fight.expired() && p.mate.expired() && p.food > 0.6 && w) {
      xm3PetP pick;
      for (const auto& q : xm3Pets) {
        if (q->room != p.room || q->stage != 1 || !(q->food < 0.8)) continue;
        bool fed = false;
        // A baby that some pet is already feeding is passed over, so each gets one feeder at a
        // time.
        for (const auto& o : xm3Pets) fed = fed || o->feed.lock() == q;
        if (fed) continue;
        // The first hungry baby is taken unless a later one is the pet's own child, which replaces
        // it.
        if (!pick || std::find(q->parents.begin(), q->parents.end(), p.uid) != q->parents.end()) pick = q;
      }
      p.feed = pick;
    }
    if (p.stage == 2 && p.mate.expired() && p.fight.expired() && p.feed.expired() && p.loveCd <= 0 && p.joy > 0.55 &&
        (p.st == "idle" || p.st == "guest") && xm3Count(p.room.get()) < 4 && xm3Pets.size() < 3 * n) {
      for (const auto& q : xm3Pets)
        if (q != P && q->room == p.room && q->stage == 2 && q->mate.expired() && q->fight.expired() && q->loveCd <= 0 &&
            q->joy > 0.55 && !q->sleep && !xm3Related(p, *q) && (q->st == "idle" || q->st == "guest")) {
          p.mate = q;
          // Both ends are set at once, as a one-sided mate link is dropped by the love branch.
          q->mate = P;
          break;
        }
    }
    // 14. moving
    const double target = walk && std::fabs(goal - p.x) > 4 ? speed * sgn(goal - p.x) : 0;
    // Speed closes part of the gap each step, 30% at dt 0.1. The cap of 1 stops a long step from
    // overshooting the target.
    p.vx += std::min(1.0, 3 * dt) * (target - p.vx);
    p.x += p.vx * dt;
    // Travellers are exempt, since they have to walk out past the edge.
    if (p.st != "visit" && p.st != "home") p.x = std::clamp(p.x, 40.0, std::max(40.0, xm3W - 40));
    // Below a speed of 2 the facing is kept, so a pet coming to rest does not flicker from side to
    // side.
    if (std::fabs(p.vx) > 2) p.dir = sgn(p.vx);
    // 15. gaze
    const double gt = w ? std::clamp((w->x - p.x) / 200, -1.0, 1.0) : 0.3 * p.dir;
    p.look += std::min(1.0, 4 * dt) * (gt - p.look);
  }
  for (auto& e : eggs) xm3Pets.push_back(e);
}

}  // namespace visual
