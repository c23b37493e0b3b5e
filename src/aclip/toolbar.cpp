// The clip toolbar's warp button and stretch-mode controls for audio clips: their lit states,
// menus and value drags, and which of them the selected clip's mode shows.
#include <cmath>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "base/toast.h"
#include "edit/edit.h"
#include "ui/widgets.h"

namespace aclip {

namespace {

const ui::Font toolFont{false, 11, 0.02, false}, valueFont{true, 11, 0.02, false};
const char* const modeMenu[5] = {"repitch", "tones", "beats", "texture", "complex"};
// The menu lists repitch first, but the stored mode has it last as 4. Row 2, "beats", is therefore
// mode 1.
const int modeOfRow[5] = {4, 0, 1, 2, 3};
const char* const slicesNames[4] = {"transients", "1/4", "1/8", "1/16"};

// Null until audToolsMore and audModeTools have built them, which is why the layout and lookup
// functions below cope with empty pointers.
struct toolsT {
  ui::BtnP warp, mode, slices, loop, formants;
  ui::TxtP grain, flux;
};
toolsT tools;

// A menu directly below a button; the items carry their index as the action.
void menuBelow(const ui::Btn& b, const std::vector<edit::Hooks::item>& items, std::function<void(int)> pick) {
  if (!edit::hooks.openMenu) return;
  edit::hooks.openMenu(
      items,
      [pick](const std::string& act) {
        // The whole string must be a number: an empty one or "3x" is ignored instead of being read
        // as 0 or 3.
        char* end = nullptr;
        long k = std::strtol(act.c_str(), &end, 10);
        if (act.empty() || !end || *end) return;
        pick(int(k));
      },
      b.ax, b.ay + b.ak * b.R.H);
}

// `k` travels as text in the action, and menuBelow turns it back into the number passed to `pick`.
edit::Hooks::item row(const std::string& label, int k, bool on, bool disabled = false) {
  edit::Hooks::item it;
  it.label = label;
  it.act = std::to_string(k);
  if (on) it.right = "on";
  it.disabled = disabled;
  return it;
}

// Null also when the clip has audio but no edit record yet; callers then show defaults. The
// pointer is borrowed from the clip, so use it at once and do not store it.
const AudioEdit* selRec() {
  song::ClipP c = selClip();
  return c && c->audio ? c->a.get() : nullptr;
}

void marked() { base::changeMark = true; }

}  // namespace

// Returns -1 without audio, else 0 to 4 in stored order: tones, beats, texture, complex, repitch.
// An unwarped clip with `st` off is repitch whatever `wm` holds, while a warped one goes by `wm`
// alone. An out-of-range `wm`, such as 7, reads as tones unless the repitch test already caught
// it.
int modeOf(const Clip* c) {
  if (!c || !c->audio) return -1;
  if (!c->a) return 4;
  if (!warped(*c) && (!c->a->st || c->a->wm == 4)) return 4;
  return c->a->wm >= 0 && c->a->wm <= 4 ? c->a->wm : 0;
}

// Zero means never set; 80 is the same default that modeChoose writes.
double wmGrain(const AudioEdit* a) { return a && a->wgrain > 0 ? a->wgrain : 80; }

void warpMenu(const ui::Btn& b) {
  song::ClipP c = selClip();
  if (!c || !c->audio) return;
  menuBelow(b, {row("auto warp", 0, false), row("clear warp markers", 1, false, !warped(*c))}, [](int k) {
    // The selection is read again on the click, since it may have changed while the menu was open.
    // The edit goes to the clip selected now.
    song::ClipP c = selClip();
    if (!c || !c->audio) return;
    if (k == 0) {
      // Leaves before the touch and the change mark below, so a failed search does not count as an
      // edit.
      if (!autoWarp(*c)) {
        base::notice("no beats found in this clip");
        return;
      }
    } else if (k == 1) {
      if (!c->a) c->a = std::make_shared<AudioEdit>();
      c->a->warp.clear();
    } else {
      return;
    }
    // Both choices change the clip directly, not through aEdit, so it is touched here before the
    // change is marked.
    audTouch(*c);
    marked();
  });
}

// `m` is the stored mode, not the menu row; callers convert through modeOfRow first.
void modeChoose(int m) {
  if (m < 0 || m > 4) return;
  aEdit([m](AudioEdit& a, const aInfo&) {
    // Repitch also turns `st` off, so modeOf reports 4 for an unwarped clip by either test.
    if (m == 4) {
      a.st = false;
      a.wm = 4;
      return;
    }
    a.st = true;
    a.wm = m;
    // The texture defaults go in only while the grain is unset. A grain of 120 and its flux
    // therefore survive a switch to another mode and back.
    if (m == 2 && a.wgrain == 0) {
      a.wgrain = 80;
      a.wflux = 0.25;
    }
  });
  marked();
}

void audToolsMore(ui::Seg& s) {
  tools.warp = ui::tb(s.self(), "warp", toolFont, [](ui::Btn& b) { warpMenu(b); });
  tools.warp->Title =
      "warp: markers pin points of the audio to beats, so the clip follows the tempo. double click the wave to add "
      "one, drag it to move its beat, right click to delete it. auto warp finds the beats";
  s.Items.push_back(tools.warp);
}

void audModeTools(ui::Seg& s) {
  tools.mode = ui::tb(s.self(), "repitch", toolFont, [](ui::Btn& b) {
    song::ClipP c = selClip();
    int m = modeOf(c.get());
    if (m < 0) return;
    std::vector<edit::Hooks::item> items;
    for (int r = 0; r < 5; r++) items.push_back(row(modeMenu[r], r, modeOfRow[r] == m));
    menuBelow(b, items, [](int r) {
      if (r >= 0 && r < 5) modeChoose(modeOfRow[r]);
    });
  });
  // The label is worked out on each call, so it follows the selection. These names are in stored
  // order, unlike modeMenu, and no audio clip reads as repitch.
  tools.mode->Fn = [] {
    int m = modeOf(selClip().get());
    static const char* names[5] = {"tones", "beats", "texture", "complex", "repitch"};
    return std::string(m < 0 ? "repitch" : names[m]);
  };
  tools.mode->Title =
      "mode: how the clip changes speed and pitch. repitch: speed and pitch move together, like tape. tones: for one "
      "voice or a simple sound. beats: cuts the audio at the hits and plays each piece at its own speed. texture: plays "
      "the audio in small grains, for pads and noise. complex: for full mixes";

  tools.slices = ui::tb(s.self(), "transients", toolFont, [](ui::Btn& b) {
    const AudioEdit* a = selRec();
    // Without an edit record the choice is 0, transients, the same as the label below shows.
    int now = a ? a->wgran : 0;
    std::vector<edit::Hooks::item> items;
    for (int k = 0; k < 4; k++) items.push_back(row(slicesNames[k], k, k == now));
    menuBelow(b, items, [](int k) {
      if (k < 0 || k > 3) return;
      aEdit([k](AudioEdit& a, const aInfo&) { a.wgran = k; });
      marked();
    });
  });
  tools.slices->Fn = [] {
    const AudioEdit* a = selRec();
    return std::string(a && a->wgran >= 1 && a->wgran <= 3 ? slicesNames[a->wgran] : "transients");
  };
  tools.slices->Title = "slices: where beats cuts the audio. transients cuts at each hit. 1/4, 1/8 and 1/16 cut on the beat grid";

  tools.loop = ui::tb(s.self(), "loop", toolFont, [](ui::Btn&) {
    // The field holds the opposite of the button: `wfade` true means the slice fades out and loop
    // is unlit. The change is marked only when aEdit reports success.
    if (aEdit([](AudioEdit& a, const aInfo&) { a.wfade = !a.wfade; })) marked();
  });
  tools.loop->Title = "loop: a slice with a gap after it repeats its second half to fill the gap. off: the slice fades out";

  tools.grain = ui::span(s.self(), "", valueFont);
  tools.grain->Fn = [] {
    song::ClipP c = selClip();
    if (!c || !c->audio) return std::string();
    return "grain " + std::to_string(int(std::lround(wmGrain(c->a.get())))) + " ms";
  };
  tools.grain->W = 96;
  tools.grain->Title = "grain: the length of each grain. short grains sound rough, long grains sound smooth";
  tools.flux = ui::span(s.self(), "", valueFont);
  tools.flux->Fn = [] {
    song::ClipP c = selClip();
    if (!c || !c->audio) return std::string();
    // The flux is stored as a fraction, so 0.25 shows as "flux 25%".
    return "flux " + std::to_string(int(std::lround(100 * (c->a ? c->a->wflux : 0)))) + "%";
  };
  tools.flux->W = 80;
  tools.flux->Title = "flux: how far each grain wanders from its place. more flux sounds looser";
  for (auto& t : {tools.grain, tools.flux}) {
    t->Align = "center";
    t->PadX = 4;
  }
  // Without this hook the two values are still shown but cannot be dragged.
  if (edit::hooks.dragNum) {
    edit::hooks.dragNum(
        *tools.grain, [] { return wmGrain(selRec()); },
        [](double v) {
          // Clamping would let NaN through into the record, so it is refused first.
          if (!std::isfinite(v)) return;
          // Whole milliseconds from 10 to 400: 83.6 becomes 84 and 3 becomes 10.
          if (aEdit([v](AudioEdit& a, const aInfo&) { a.wgrain = std::clamp(std::floor(v + 0.5), 10.0, 400.0); })) marked();
        },
        1);
    edit::hooks.dragNum(
        *tools.flux, [] { const AudioEdit* a = selRec(); return a ? a->wflux : 0.0; },
        [](double v) {
          if (!std::isfinite(v)) return;
          // Kept to four decimals between 0 and 1, so small drag steps leave no long fractions:
          // 0.12344 becomes 0.1234.
          if (aEdit([v](AudioEdit& a, const aInfo&) { a.wflux = std::clamp(std::floor(v * 1e4 + 0.5) / 1e4, 0.0, 1.0); }))
            marked();
        },
        0.005);
  }

  tools.formants = ui::tb(s.self(), "formants", toolFont, [](ui::Btn&) {
    if (aEdit([](AudioEdit& a, const aInfo&) { a.wfk = !a.wfk; })) marked();
  });
  tools.formants->Title = "formants: keep the tone of a voice when the pitch moves, so it does not sound small or huge";

  for (ui::WdP w : std::initializer_list<ui::WdP>{tools.mode, tools.slices, tools.loop, tools.grain, tools.flux, tools.formants})
    s.Items.push_back(w);
}

void audModeLayout(const Clip* c) {
  // The warp button is built by a separate call, so it is tested on its own. The other controls
  // are made together, and the test of `mode` below stands for them all.
  if (tools.warp) tools.warp->On = c && warped(*c);
  if (!tools.mode) return;
  const AudioEdit* a = c && c->audio ? c->a.get() : nullptr;
  // With no edit record loop is unlit, even though `wfade` would start from its own default once a
  // record exists.
  tools.loop->On = a && !a->wfade;
  tools.formants->On = a && a->wfk;
  const int m = modeOf(c);
  // Slices and loop belong to beats (1), grain and flux to texture (2), formants to tones (0) and
  // complex (3). Repitch (4) and no audio (-1) match none of these, so only the mode button stays.
  tools.slices->Hidden = tools.loop->Hidden = m != 1;
  tools.grain->Hidden = tools.flux->Hidden = m != 2;
  tools.formants->Hidden = !(m == 0 || m == 3);
}

// Returns null for an unknown name and for a button not built yet. `tools` keeps its share of the
// button, so the caller must not delete it.
ui::Btn* toolBtn(const std::string& name) {
  if (name == "warp") return tools.warp.get();
  if (name == "mode") return tools.mode.get();
  if (name == "slices") return tools.slices.get();
  if (name == "loop") return tools.loop.get();
  if (name == "formants") return tools.formants.get();
  return nullptr;
}

ui::Txt* toolValue(const std::string& name) {
  if (name == "grain") return tools.grain.get();
  if (name == "flux") return tools.flux.get();
  return nullptr;
}

}  // namespace aclip
