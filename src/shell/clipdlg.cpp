// The clip's follow-action and groove dialogs, and their two toolbar buttons.
#include "shell/clipdlg.h"

#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "base/toast.h"
#include "screens/screens.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "song/follow.h"
#include "song/groove.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace shell {

// Each open function stores the selected clip here before it opens its modal, and the matching
// render function takes it from here on every rebuild, so the dialog stays with that clip when the
// selection moves. The callbacks capture the clip pointer itself, so a control keeps editing the
// clip it was built for.
song::ClipP followClip, grooveClip;

namespace {

const ui::Font uiF{false, 11, 0, false};
const ui::Font titleF{false, 14, 0, false};

// The first column is the value stored in the clip's `mode`, the second is the chip's text.
// followRender tests for "time" literally, so renaming that value here alone would hide the bars
// and beats rows.
const char* const modes[3][2] = {{"time", "bars + beats"}, {"linked", "linked"}, {"end", "clip end"}};
// Each string is both the chip's text and the value stored for action a or b. The strings are
// stored, not their positions, so reordering the list leaves existing choices intact.
const char* const actions[9] = {"none", "stop", "again", "previous", "next", "first", "last", "any", "other"};

// A label in the dialog's label column with its help text.
void label(const ui::ElP& body, const std::string& text, const std::string& help, double y) {
  ui::ElP l = screens::mText(body, text, uiF, [] { return ui::pal[5]; }, "left", 24, y, 120, 28);
  l->Title = text + ": " + help;
}

// Chips from x 144 to the dialog's width less 24, 4 apart, each line that wraps 32 pixels lower;
// returns the height of the chips (28, and 32 more for every wrapped line).
double chipRow(const ui::ElP& body, const std::vector<std::pair<std::string, bool>>& chips,
               const std::function<void(size_t)>& pick, double y) {
  // The wrap width comes from `modalW`, which the render function has to set first: at 560 the
  // chips get 560 - 24 - 144 = 392 pixels.
  std::vector<screens::flowItem> items;
  for (size_t i = 0; i < chips.size(); i++) {
    // The callback outlives this call, so it takes its own copies of `pick` and of the index. The
    // choice is stored before the dialog is marked dirty.
    screens::chipT* ch = screens::mChip(body, chips[i].first, uiF, chips[i].second, [pick, i] {
      pick(i);
      base::changeMark = true;
      screens::modalDirty = true;
    });
    items.push_back({ch->el->self(), ch->el->R.W, 28, 0});
  }
  // Mended: the kit's flow gives the height already; taking y off it again put every row after
  // the first chips back above the ones before, the rows drawn over each other and a click on a
  // chip landing on the one drawn over it.
  return screens::flow(items, 144, y, screens::modalW - 24 - 144, 4, 28);
}

// "-" chip, a value box that drags, "+" chip.
void stepper(const ui::ElP& body, double y, double boxW, std::function<std::string()> text,
             std::function<bool()> dim, std::function<double()> get, std::function<void(double)> set,
             double chipStep, double dragStep) {
  // Reads the value at the time of the click and sends the sum through `set`, so the caller's
  // limits apply: a chance of 98 stepped by 5 asks for 103 and is stored as 100.
  auto bump = [get, set](double d) {
    set(get() + d);
    base::changeMark = true;
    screens::modalDirty = true;
  };
  screens::chipT* minus = screens::mChip(body, "-", uiF, false, [bump, chipStep] { bump(-chipStep); });
  minus->el->R.X = 144;
  minus->el->R.Y = y;
  auto box = ui::newEl("numbox");
  box->R = {144 + minus->el->R.W + 4, y, boxW, 28};
  // The text and colour are asked for at every paint, so the box follows a drag without a rebuild.
  // `dim` changes the colour alone; the value can still be stepped and dragged.
  box->Paint = [text, dim](ui::Ctx& c, ui::El& e) {
    c.down(ui::pal[4], 0, 0, e.R.W, e.R.H, 2);
    c.domText(text(), uiF, dim() ? ui::pal[5] : ui::pal[6], "center", 0, 0, e.R.W, e.R.H);
  };
  // Unlike the chips, a drag leaves `modalDirty` alone: a rebuild empties the body and would
  // replace the box that is being dragged.
  dragNum(*box, get, [set](double v) {
    set(v);
    base::changeMark = true;
  }, dragStep);
  body->Add(box);
  screens::chipT* plus = screens::mChip(body, "+", uiF, false, [bump, chipStep] { bump(chipStep); });
  plus->el->R.X = box->R.X + boxW + 4;
  plus->el->R.Y = y;
}

// Places buttons from right to left, with `right` as the running edge, so the first call gives the
// rightmost button. From 536, a text 26 wide makes a width of 60, puts the button at 476 and
// leaves 468 for the next.
void closeBtn(const ui::ElP& foot, const std::string& text, bool primary, double& right, std::function<void()> fn,
              bool disabled = false, const std::string& help = "") {
  double w = ui::textW(text, uiF) + 34;
  right -= w;
  ui::ElP b = screens::mBtn(foot, text, primary, disabled, std::move(fn), right, 12);
  if (!help.empty()) b->Title = text + ": " + help;
  right -= 8;
}

}  // namespace

// Builds the whole dialog anew from the clip's current values. `y` runs down the body as rows are
// added, and the modal's height follows from where it ends. Without a clip there is just the
// heading and "done".
void followRender() {
  screens::modalW = 560;
  auto body = screens::modalEl;
  body->SetKids({});
  song::ClipP c = followClip;
  std::string name = c ? c->name : "";
  screens::mHead(screens::headTitle("follow actions", name), screens::closeModal, false);
  double y = 48 + 20;
  if (c) {
    // The rows below and their callbacks read through `c->fa`, so it has to exist before any is
    // built. Filling it in does not count as a change.
    if (!c->fa) c->fa = std::make_shared<song::followT>(song::followDefault());
    // This reference serves the build alone. The callbacks go through `c->fa` instead, because
    // openFollow may put another record in its place.
    song::followT& f = *c->fa;
    label(body, "time",
          "bars + beats: a set time after the launch. linked: the clip length, and it follows the length. clip "
          "end: where the notes or the audio end",
          y);
    std::vector<std::pair<std::string, bool>> chips;
    for (auto& m : modes) chips.push_back({m[1], f.mode == m[0]});
    // One line of chips advances `y` by 28 + 8 = 36, the same as the fixed rows; two lines advance
    // it by 68.
    y += chipRow(body, chips, [c](size_t i) { c->fa->mode = modes[i][0]; }, y) + 8;
    if (f.mode == "time") {
      label(body, "bars", "whole bars after the launch", y);
      stepper(
          body, y, 200, [c] { return song::barsBeats(c->fa->bars, 0); }, [] { return false; },
          [c] { return c->fa->bars; },
          [c](double v) {
            // No range is applied here: the value goes in as it comes, and followNormalise then
            // gets the whole record.
            c->fa->bars = v;
            song::followNormalise(*c->fa);
          },
          1, 0.25);
      y += 36;
      label(body, "beats", "beats on top of the bars", y);
      stepper(
          body, y, 200, [c] { return song::barsBeats(0, c->fa->beats); }, [] { return false; },
          [c] { return c->fa->beats; },
          [c](double v) {
            c->fa->beats = v;
            song::followNormalise(*c->fa);
          },
          1, 0.25);
      y += 36;
    } else {
      label(body, "time", "the time this mode gives", y);
      screens::mText(body, song::followTimeText(*c), uiF, [] { return ui::pal[6]; }, "left", 144, y, 300, 28);
      y += 36;
    }
    // Both action rows come from one loop; `which` is captured by value, so each row's callback
    // writes its own field, 0 to `a` and 1 to `b`.
    for (int which = 0; which < 2; which++) {
      label(body, which == 0 ? "action a" : "action b",
            "previous, next, first, last, any and other pick from the clips next to this one with no empty slot "
            "between",
            y);
      std::vector<std::pair<std::string, bool>> acts;
      for (auto* a : actions) acts.push_back({a, (which == 0 ? f.a : f.b) == a});
      y += chipRow(body, acts, [c, which](size_t i) { (which == 0 ? c->fa->a : c->fa->b) = actions[i]; }, y) + 8;
    }
    label(body, "chance", "how often a runs. b runs the rest of the time", y);
    stepper(
        body, y, 200,
        [c] {
          // Only a's chance is stored, and b is shown as what is left: 70 reads "a 70%   b 30%".
          // The setter keeps whole numbers from 0 to 100 and takes a value that is not finite as
          // 100.
          return "a " + std::to_string(std::lround(c->fa->pa)) + "%   b " + std::to_string(std::lround(100 - c->fa->pa)) +
                 "%";
        },
        [] { return false; }, [c] { return c->fa->pa; },
        [c](double v) { c->fa->pa = std::clamp(std::round(std::isfinite(v) ? v : 100), 0.0, 100.0); }, 5, 1.25);
    y += 36;
    // This summary is a fixed string made during the build, so it changes when the dialog is next
    // rebuilt.
    screens::mText(body, song::followLine(*c), uiF, [] { return ui::pal[5]; }, "left", 24, y, 512, 28);
    y += 36;
  }
  // Known only after the rows, since wrapped chips and the mode change their height. Rows ending
  // at 500 give a height of 564 and a foot at 507.
  screens::modalH = y + 56 + 8;
  ui::ElP foot = screens::mFoot(screens::modalH - 57);
  double right = screens::modalW - 24;
  closeBtn(foot, "done", true, right, screens::closeModal);
  // Overwrites the record in place rather than dropping it, so callbacks already built still find
  // one behind `c->fa`.
  if (c)
    closeBtn(foot, "clear", false, right, [c] {
      *c->fa = song::followDefault();
      base::changeMark = true;
      screens::modalDirty = true;
    });
}

// Follows the same top-down build as followRender. Picking a groove, changing its amounts and
// committing all act on the clip, while extract and delete change the shared pool.
void grooveRender() {
  screens::modalW = 560;
  auto body = screens::modalEl;
  body->SetKids({});
  song::ClipP c = grooveClip;
  screens::mHead(screens::headTitle("groove", c ? c->name : ""), screens::closeModal, false);
  double y = 48 + 20;
  // Used during this build and not captured: the callbacks look the groove up again or hold copies
  // of its name or id, since the pool can change while the dialog is open.
  const song::grooveT* g = c ? song::grooveOf(*c) : nullptr;
  if (c) {
    label(body, "groove", "the groove pool: built in grooves and the ones made from clips", y);
    auto pick = ui::newEl("gpick");
    pick->R = {144, y, 240, 28};
    pick->Cursor = "pointer";
    std::string shown = g ? g->name : "none";
    pick->Paint = [shown](ui::Ctx& cx, ui::El& e) {
      cx.up(e.Hot ? ui::pal[5] : ui::pal[4], 0, 0, e.R.W, e.R.H, 2);
      cx.domText(shown, uiF, ui::pal[6], "left", 10, 0, e.R.W - 30, e.R.H);
      cx.BeginPath();
      cx.MoveTo(e.R.W - 18, 12);
      cx.LineTo(e.R.W - 10, 12);
      cx.LineTo(e.R.W - 14, 17);
      cx.ClosePath();
      cx.FillStyle = ui::pal[5];
      cx.Fill();
    };
    // The element's own listener holds it by address: a hold of its own would keep every
    // picker the dialog ever built.
    pick->Listen("click", [c, pick = pick.get()](ui::Ev&) {
      // The rows are made at each click, so the menu shows the pool as it is then, with the clip's
      // current groove marked.
      std::vector<MItem> items;
      const song::grooveT* cur = song::grooveOf(*c);
      MItem none;
      none.label = "none";
      none.on = [on = !cur] { return on; };
      none.run = [c] {
        // Clears both amounts along with the id. A groove picked later starts again at 100%.
        c->gv = song::grooveUse{"", 0, 0};
        base::changeMark = true;
        screens::modalDirty = true;
      };
      items.push_back(none);
      bool header = false;
      // The heading goes in once, before the first user groove, so the grouping relies on the pool
      // holding its built in grooves first.
      for (auto& gr : song::groovePool) {
        if (gr.user && !header) {
          header = true;
          MItem sep;
          sep.sep = true;
          items.push_back(sep);
          MItem h;
          h.label = "from clips";
          h.header = true;
          items.push_back(h);
        }
        MItem it;
        it.label = gr.name;
        it.on = [on = cur && cur->id == gr.id] { return on; };
        std::string id = gr.id;
        it.run = [c, id] {
          // Has to be read before the id is overwritten, or it would describe the new groove.
          // Going from one groove to another keeps the amounts, say 60% and 80%; coming from none
          // sets both to 100%.
          bool had = song::grooveOf(*c) != nullptr;
          c->gv.id = id;
          if (!had) c->gv.t = c->gv.v = 1;
          base::changeMark = true;
          screens::modalDirty = true;
        };
        items.push_back(it);
      }
      ui::Rect r = pick->Bounds();
      openMenu(items, {}, r.X, r.Y + r.H);
    });
    body->Add(pick);
    y += 36;
    // Rounds to whole percents, so repeated 0.05 steps do not gather binary error, then limits:
    // 1.284 becomes 1.28, 1.5 becomes 1.3, and a value that is not finite becomes 0.
    auto amount = [](double v) { return std::clamp(std::round((std::isfinite(v) ? v : 0) * 100) / 100, 0.0, 1.3); };
    label(body, "timing", "how far notes move to the groove timing, 0 to 130%", y);
    stepper(
        body, y, 160, [c] { return std::to_string(std::lround(100 * c->gv.t)) + "%"; },
        [c] { return !song::grooveOf(*c); }, [c] { return c->gv.t; }, [c, amount](double v) { c->gv.t = amount(v); },
        0.05, 0.01);
    y += 36;
    label(body, "velocity", "how much the groove velocity shapes the notes, 0 to 130%", y);
    stepper(
        body, y, 160, [c] { return std::to_string(std::lround(100 * c->gv.v)) + "%"; },
        [c] { return !song::grooveOf(*c); }, [c] { return c->gv.v; }, [c, amount](double v) { c->gv.v = amount(v); },
        0.05, 0.01);
    y += 36;
    auto pic = ui::newEl("gpic");
    pic->R = {24, y, screens::modalW - 48, 72};
    pic->Paint = [c](ui::Ctx& cx, ui::El& e) {
      const song::grooveT* gr = song::grooveOf(*c);
      // Without a groove an empty grid of 16 steps is drawn. At a width of 512 each step is then
      // 32 pixels.
      size_t L = gr ? gr->t.size() : 16;
      double w = e.R.W, h = e.R.H, step = w / double(L);
      cx.down(ui::pal[4], 0, 0, w, h, 2);
      for (size_t i = 0; i < L; i++) {
        cx.FillStyle = i % 4 == 0 ? ui::pal[5] : ui::pal[4];
        double gx = std::floor(double(i) * step) + 0.5;
        cx.FillRect(gx, 1, 1, h - 2);
        if (!gr) continue;
        // The groove's timing is a fraction of a step: 0.25 at an amount of 100% and a step of 32
        // pixels moves the bar 8 to the right, and a negative value moves it left.
        double x = gx + c->gv.t * gr->t[i] * step;
        // The amount scales the distance from full velocity: 0.6 at 50% gives 1 + 0.5 * (0.6 - 1)
        // = 0.8 of the height. The clamp matters above 100%, where 0.2 at 130% would come out at
        // -0.04.
        double bh = (h - 20) * std::clamp(1 + c->gv.v * (gr->v[i] - 1), 0.0, 1.0);
        cx.FillStyle = ui::pal[6];
        cx.FillRect(x, h - 10 - bh, 2, bh);
        // Joins the grid line to the shifted bar once they are a pixel or more apart. The minimum
        // lets it run either way, and the extra 2 covers the bar's own width.
        if (std::fabs(x - gx) >= 1) cx.FillRect(std::min(x, gx), h - 10, std::fabs(x - gx) + 2, 2);
      }
    };
    body->Add(pic);
    y += 72 + 12;
    for (const char* line : {"a groove replaces the song swing for this clip. it moves",
                             "the notes as they play and leaves them as they are.", "commit writes it into the notes."}) {
      screens::mText(body, line, uiF, [] { return ui::pal[5]; }, "left", 24, y, 512, 18);
      y += 18;
    }
    y += 12;
  }
  screens::modalH = y + 56 + 8;
  ui::ElP foot = screens::mFoot(screens::modalH - 57);
  double right = screens::modalW - 24;
  closeBtn(foot, "done", true, right, screens::closeModal);
  // Everything after this reads the clip.
  if (!c) return;
  // The commit button is disabled while the selected track is frozen or being frozen. The range
  // tests come first because there may be no selected track to index.
  bool locked = song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size() &&
                (song::tracks[size_t(song::selTrack)]->frozen || song::tracks[size_t(song::selTrack)]->freezing);
  closeBtn(
      foot, "commit", false, right,
      [c] {
        if (song::grooveCommit(*c)) screens::modalDirty = true;
      },
      !g || locked, "write the groove into the notes and set the clip back to none");
  double left = 24;
  auto extract = screens::mBtn(
      foot, "extract from clip", false, false,
      [c] {
        // Gives a groove, or nothing and the reason, and one of the two becomes the notice.
        auto [ng, why] = song::grooveExtract(*c);
        base::notice(ng ? "added " + ng->name + " to the groove pool" : why);
        screens::modalDirty = true;
      },
      left, 12);
  extract->Title = "extract from clip: make a groove from the timing and velocity of this clip's notes";
  // Built in grooves get no delete button. The id is copied because the click comes after this
  // build, when `g` may no longer be valid.
  if (g && g->user) {
    std::string id = g->id;
    auto del = screens::mBtn(
        foot, "delete groove", false, false,
        [id] {
          song::grooveDelete(id);
          screens::modalDirty = true;
        },
        left + extract->R.W + 8, 12);
    del->Title = "delete groove: remove this groove from the pool. clips that use it go back to none";
  }
}

// The names used as keys here must match those that openFollow and openGroove pass to openModal.
void registerClipDialogs() {
  screens::modalKinds["follow"] = screens::modalKindT{followRender, {}, {}, "close"};
  screens::modalKinds["groove"] = screens::modalKindT{grooveRender, {}, {}, "close"};
}

namespace {
// Null when no track or slot is selected, when either index is past the end (slot 8 of 8), and
// when the slot is empty, so callers need the one test.
song::ClipP selectedClip() {
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size() || song::selSlot < 0) return nullptr;
  auto& sl = song::tracks[size_t(song::selTrack)]->slots;
  return size_t(song::selSlot) < sl.size() ? sl[size_t(song::selSlot)] : nullptr;
}
bool audioChannel() {
  return song::selTrack >= 0 && size_t(song::selTrack) < song::tracks.size() &&
         song::tracks[size_t(song::selTrack)]->audio;
}
}  // namespace

void openFollow() {
  song::ClipP c = selectedClip();
  if (!c || !screens::modalKind.empty()) return;
  // A record without a mode is replaced as well, since it would light no mode chip. `followClip`
  // is set before the modal opens because followRender reads it.
  if (!c->fa || c->fa->mode.empty()) c->fa = std::make_shared<song::followT>(song::followDefault());
  followClip = c;
  screens::openModal("follow");
}

void openGroove() {
  song::ClipP c = selectedClip();
  // Both the clip and its channel are tested, so an audio channel refuses the dialog whatever the
  // clip in the slot says. An open modal of any kind blocks it too.
  if (!c || c->isAudio || audioChannel() || !screens::modalKind.empty()) return;
  grooveClip = c;
  screens::openModal("groove");
}

std::string followTip() {
  song::ClipP c = selectedClip();
  return "follow actions: what the clip does after it has played a while. " +
         (c ? song::followLine(*c) : std::string("no follow action. pick action a or b"));
}

std::string grooveTip() {
  song::ClipP c = selectedClip();
  return "groove: timing and velocity feel for this clip. " +
         (c ? song::grooveLine(*c) : std::string("none. the clip plays with the song swing"));
}

bool followOn() {
  song::ClipP c = selectedClip();
  return c && song::hasFollow(*c);
}

bool grooveOn() {
  song::ClipP c = selectedClip();
  return c && song::grooveOf(*c);
}

bool grooveHidden() { return audioChannel(); }

namespace {
// Empty until clipMoreTools has run, which is why clipMoreStates tests each one before use.
ui::BtnP followB, grooveB;
}  // namespace

void clipMoreTools(ui::Seg& seg) {
  ui::ElP parent = seg.self();
  followB = ui::tb(parent, "follow", uiF, [](ui::Btn&) { openFollow(); });
  grooveB = ui::tb(parent, "groove", uiF, [](ui::Btn&) { openGroove(); });
  seg.Items.push_back(followB);
  seg.Items.push_back(grooveB);
}

// Looks the selection up afresh on each call and keeps nothing, so the buttons are as current as
// the last call.
void clipMoreStates() {
  if (followB) {
    followB->On = followOn();
    followB->Title = followTip();
  }
  if (grooveB) {
    grooveB->On = grooveOn();
    grooveB->Hidden = grooveHidden();
    grooveB->Title = grooveTip();
  }
}

void followMark(ui::Ctx& c, const song::Clip& clip, const std::string& colour, double x, double y) {
  if (!song::hasFollow(clip)) return;
  c.FillStyle = colour;
  // `x` is the arrow's tip. With x 100 and y 20 the shaft runs from 93 to 98 and the head from 97
  // to 100, overlapping by a pixel so that no gap shows.
  c.FillRect(x - 7, y + 12, 5, 1);
  c.BeginPath();
  c.MoveTo(x - 3, y + 9.5);
  c.LineTo(x, y + 12.5);
  c.LineTo(x - 3, y + 15.5);
  c.ClosePath();
  c.Fill();
}

}  // namespace shell
