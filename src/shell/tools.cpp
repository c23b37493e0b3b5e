// The lower pane's header: the view tabs, the title, the arranger and clip toolbars, and the
// wiring of the two scroll areas.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "aclip/aclip.h"
#include "base/jobs.h"
#include "edit/edit.h"
#include "shell/clipdlg.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/shell.h"
#include "song/bars.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace shell {

namespace {

// Builds the header of the lower pane and connects its controls to the song. buildTools creates
// the widgets once and stores them in `pg`; their text callbacks and handlers look the selection
// up afresh each time, so a change of track or clip needs no rewiring. Audio edits read the clip
// through audNow, write its edit record and end in audChanged. clipToolStates then decides which
// tools suit the selected track and clip. A selection outside the track list counts as no track.
song::Track* selTrackP() {
  if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return nullptr;
  return song::tracks[size_t(song::selTrack)].get();
}

// Null without a selected track or without a clip in the slot. The pointer is raw and the song
// owns the clip, so callers use it at once and don't keep it across events.
song::Clip* selClip() {
  song::Track* t = selTrackP();
  return t ? song::slotClip(*t, song::selSlot).get() : nullptr;
}

// What the audio fields read of the selected clip; `c` is null without an audio clip.
struct audView {
  song::Clip* c = nullptr;
  // `dur` is the upper bound of the end point and `len` that of each fade, as audFieldSet applies
  // them.
  double in = 0, out = 0, fi = 0, fo = 0, dur = 0, len = 0;
  // True from two warp markers on; a single marker does not count. The start, the end, fit and
  // reverse are then locked.
  bool warped = false;
};

// The values are the ones the clip plays with (`aGet`): a fade is bounded by the seconds the clip
// plays, which a pitch or fit rate makes shorter or longer than the trimmed audio.
audView audNow() {
  audView v;
  song::Clip* c = selClip();
  // The view goes back with `c` null and zeros elsewhere, so callers test `c` before they use the
  // numbers.
  if (!c || !c->audio) return v;
  v.c = c;
  const song::aInfo i = song::aGet(*c);
  v.dur = i.dur;
  v.in = i.i;
  v.out = i.o;
  v.fi = i.fi;
  v.fo = i.fo;
  v.len = i.ln;
  v.warped = c->a && c->a->warp.size() >= 2;
  return v;
}

// Creates the edit record on first use. Callers that only read test `c.a` instead, so looking at a
// clip adds no record to it.
song::AudioEdit& aEdit(song::Clip& c) {
  if (!c.a) c.a = std::make_shared<song::AudioEdit>();
  return *c.a;
}

std::string fixed2(const char* pre, double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%s%.2f", pre, v);
  return b;
}

}  // namespace

// The order is part of the contract: the snap menu uses a row's position here as its action.
// Numeric lengths count a quarter note as 1, so 1/16 is 0.25 and its triplet 1/6. The entries with
// a text (beat, off, bar) are told apart by that text and their 0 is not compared.
const std::vector<snapChoice>& snapChoices() {
  static const std::vector<snapChoice> t = {
      {"beat", 0, "beat"},      {"off", 0, "off"},      {"", 0.0625, "1/64"},
      {"", 0.125, "1/32"},      {"", 1.0 / 6, "1/16 t"}, {"", 0.25, "1/16"},
      {"", 1.0 / 3, "1/8 t"},   {"", 0.5, "1/8"},       {"", 1, "1/4"},
      {"", 2, "1/2"},           {"bar", 0, "1 bar"},
  };
  return t;
}


namespace {
bool sameSnap(const snapChoice& a, const snapChoice& b) {
  // A named choice never equals a numeric one. Lengths are compared exactly, which works because
  // the menu copies the chosen entry whole into noteSnap.
  return a.text.empty() == b.text.empty() && (a.text.empty() ? a.q == b.q : a.text == b.text);
}
}  // namespace

std::string snapBtnText() {
  // The beat follows the time signature, so a denominator of 8 reads "snap 1/8". It is handled
  // before the loop, whose label would be just "beat".
  if (noteSnap.text == "beat") return "snap 1/" + std::to_string(song::songDen);
  for (auto& c : snapChoices())
    if (sameSnap(c, noteSnap)) return "snap " + c.label;
  // Reached when noteSnap holds a length that the table lacks.
  return "snap ?";
}

// Keeps one row per entry of snapChoices in the same order, because the menu turns a row's
// position back into a choice.
std::vector<std::pair<std::string, std::string>> snapMenuRows() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& c : snapChoices()) {
    std::string label = c.text == "beat" ? "beat (1/" + std::to_string(song::songDen) + ")" : c.label;
    out.push_back({label, sameSnap(c, noteSnap) ? "on" : ""});
  }
  return out;
}

std::string paneTitleText() {
  // A clip implies a selected track, so selTrackP is not null here. Without a clip the clip view
  // falls through to the loop text.
  if (curView() == song::View::clip)
    if (song::Clip* c = selClip()) return selTrackP()->name + " / " + c->name;
  // The loop bounds are stored from zero and shown from one: 0 and 3 read "loop 1-4".
  return "loop " + std::to_string(song::loopA + 1) + "-" + std::to_string(song::loopB + 1);
}

// An audio value or switch changed the selected clip's record: the player restarts the clip from
// the next step and the history takes the change.
void audChanged(song::Clip& c) {
  aclip::audTouch(c);
  base::changeMark = true;
}

// `which` is the position in the `defs` table of buildTools: 0 start, 1 end, 2 fade in, 3 fade
// out, and 4 the pitch, which leaves the switch through its default.
std::string audField(int which) {
  audView v = audNow();
  if (!v.c) return "";
  switch (which) {
    case 0: return fixed2("in ", v.in);
    case 1: return fixed2("out ", v.out);
    case 2: return fixed2("fade in ", v.fi);
    case 3: return fixed2("fade out ", v.fo);
    default: break;
  }
  const song::AudioEdit* a = v.c->a.get();
  // The same condition under which audPitchSet switches fit off, so setting a pitch replaces this
  // text with the number.
  if (a && a->fit && !a->st && !v.warped) return "pitch fit";
  double semi = a ? a->semi : 0;
  return std::string("pitch ") + (semi > 0 ? "+" : "") + song::numText(semi);
}

void audFieldSet(int which, double x) {
  audView v = audNow();
  // Infinite and NaN input is refused before aEdit can create a record.
  if (!v.c || !std::isfinite(x)) return;
  song::AudioEdit& a = aEdit(*v.c);
  switch (which) {
    case 0:
      if (v.warped) return;
      // The start stays at least 0.01 before the end and not below 0: with the end at 2.00, an
      // input of 5 gives 1.99.
      a.in = std::max(0.0, std::min(v.out - 0.01, x));
      break;
    case 1:
      if (v.warped) return;
      // Limited to the audio's length first and then to 0.01 after the start: with a start of 1.50
      // and a length of 4, an input of 9 gives 4 and an input of 1 gives 1.51.
      a.out = std::max(v.in + 0.01, std::min(v.dur, x));
      a.hasOut = true;
      break;
    // Each fade is limited on its own; their sum is not checked against the length here.
    case 2: a.fi = std::max(0.0, std::min(v.len, x)); break;
    case 3: a.fo = std::max(0.0, std::min(v.len, x)); break;
    default: return;
  }
  audChanged(*v.c);
}

void audPitchSet(double x) {
  audView v = audNow();
  if (!v.c || !std::isfinite(x)) return;
  song::AudioEdit& a = aEdit(*v.c);
  // Rounds to whole semitones with halves going up, so 2.5 gives 3 and -2.5 gives -2, then limits
  // the result to two octaves either way.
  a.semi = std::clamp(std::floor(x + 0.5), -24.0, 24.0);
  if (!a.st && !v.warped) a.fit = false;
  audChanged(*v.c);
}

void clipToolStates() {
  song::Track* t = selTrackP();
  song::Clip* c = selClip();
  bool audio = t && t->audio;
  bool tracker = curCeView() == "tracker";
  pg.tuneTxt->Invis = t && (t->grid || t->audio);
  pg.snapBtn->Hidden = pg.clrBtn->Hidden = pg.viewSeg->Hidden = audio;
  pg.laneBtn->Hidden = pg.foldBtn->Hidden = audio || tracker;
  // Needs both an audio track and an audio clip in the selected slot, so an empty slot of an audio
  // track shows neither the note tools nor these.
  pg.audioTools->Hidden = !(audio && c && c->audio);
  pg.foldBtn->On = edit::ce.fold;
  pg.typingBtn->On = edit::ce.typing;
  pg.toolBtn->Hidden = pg.typingBtn->Hidden = audio || curCeView() != "roll";
  clipMoreStates();
  // The same test as in audNow, made on the clip directly.
  bool warped = c && c->a && c->a->warp.size() >= 2 && c->audio;
  if (c && c->a && !warped) {
    pg.fitBtn->On = c->a->fit;
    pg.revBtn->On = c->a->rev;
  } else {
    // Without an edit record both switches read as off. A warped clip shows them off too, whatever
    // its record holds, and the click handlers refuse it as well.
    pg.fitBtn->On = pg.revBtn->On = false;
  }
  pg.fitBtn->Disabled = pg.revBtn->Disabled = warped;
  if (hooks.audModeLayout) hooks.audModeLayout(c);
}

// Expects the pane head, both scroll areas, the grid's head and foot and the lane strip to exist
// in `pg`. It appends to the lists there and adds listeners, so a second run would double them.
void buildTools() {
  ui::ElP head = pg.paneHead;
  auto& items = pg.headItems;
  for (auto [label, id] : {std::pair<const char*, song::View>{"arrange", song::View::arr},
                           {"clip", song::View::clip},
                           {"mixer", song::View::mix}}) {
    auto b = std::make_shared<ui::Btn>();
    b->Class = "tab";
    b->S = label;
    b->F = uiFont;
    b->H = 24;
    b->PadX = 8;
    b->W = ui::textW(label, uiFont) + 16;
    const song::View vid = id;
    // The button owns this callback, so it captures a raw pointer to itself; a shared one would
    // keep the button alive for good.
    b->Paint = [vid, me = b.get()](ui::Ctx& c, ui::El& e) {
      bool cur = curView() == vid;
      if (cur) {
        c.FillStyle = ui::pal[6];
        c.FillRect(0, e.R.H - 2, e.R.W, 2);
      }
      c.domText(me->S, uiFont, cur ? ui::pal[6] : ui::pal[5], "center", 0, 0, e.R.W, e.R.H);
    };
    b->Listen("click", [vid](ui::Ev&) { setView(vid); });
    head->Add(b);
    pg.tabs.push_back(b);
    items.push_back(b);
  }
  items.push_back(ui::spacer(head));
  pg.paneTitle = ui::span(head, "", monoFont, [] { return ui::cLine(); });
  pg.paneTitle->Fn = paneTitleText;
  items.push_back(pg.paneTitle);

  // The arranger toolbar.
  pg.arrTools = ui::seg(head, 8);
  ui::Seg& at = *pg.arrTools;
  // The two hooks run before and after the built-in buttons are listed, which places their tools
  // at the start and the end of the toolbar.
  if (hooks.arrTools) hooks.arrTools(at);
  pg.lanesBtn = ui::tb(pg.arrTools, "lanes", uiFont, [](ui::Btn&) { ps.lanes = !ps.lanes; });
  pg.loopBtn = ui::tb(pg.arrTools, "loop", uiFont, [](ui::Btn&) { song::loopOn = !song::loopOn; });
  pg.loopBtn->Glyph = ui::gRepeat;
  pg.loopBtn->Title = "loop: repeat the loop range. off: play to the end of the song";
  pg.followBtn = ui::tb(pg.arrTools, "follow", uiFont, [](ui::Btn&) { ps.follow = !ps.follow; });
  pg.followBtn->Title = "follow: the arranger scrolls with the playhead";
  for (auto& b : {pg.lanesBtn, pg.loopBtn, pg.followBtn}) at.Items.push_back(b);
  if (hooks.arrToolsEnd) hooks.arrToolsEnd(at);
  // The switches are read from the state at paint time, so a change made elsewhere, not by a click
  // here, shows as well.
  pg.arrTools->Paint = [](ui::Ctx&, ui::El&) {
    pg.lanesBtn->On = ps.lanes;
    pg.loopBtn->On = song::loopOn;
    pg.followBtn->On = ps.follow;
  };
  items.push_back(pg.arrTools);

  // The clip toolbar.
  pg.clipTools = ui::seg(head, 8);
  ui::ElP ct = pg.clipTools;
  ui::Seg& cs = *pg.clipTools;
  pg.viewSeg = ui::seg(ct, 0);
  for (auto [id, label, glyph] :
       {std::tuple<const char*, const char*, ui::GlyphFn>{"roll", "piano roll", ui::gKeys},
        {"steps", "steps", ui::gSteps},
        {"tracker", "tracker", ui::gTable}}) {
    std::string vid = id;
    auto b = ui::tb(pg.viewSeg, label, uiFont, [vid](ui::Btn&) {
      edit::setClipView(vid);
    });
    b->Glyph = glyph;
    b->Title = std::string(label) + ": all views edit the same notes";
    pg.viewSeg->Items.push_back(b);
    pg.viewBtns.push_back(b);
  }
  pg.viewSeg->Paint = [](ui::Ctx&, ui::El&) {
    // Has to keep the order in which the view buttons were created above, since the two are
    // matched by index.
    static const char* ids[3] = {"roll", "steps", "tracker"};
    std::string v = curCeView();
    for (size_t i = 0; i < pg.viewBtns.size() && i < 3; i++) pg.viewBtns[i]->On = v == ids[i];
  };
  cs.Items.push_back(pg.viewSeg);

  pg.audioTools = ui::seg(ct, 8);
  ui::Seg& as = *pg.audioTools;
  struct fieldDef {
    ui::TxtP* into;
    double w;
    const char* tip;
  };
  // The position in this table is the `which` of audField and audFieldSet. The pitch has to stay
  // last, as the loop gives index 4 its own drag handling.
  fieldDef defs[5] = {
      {&pg.startTxt, 64, "start of the audio. a warped clip plays the audio between its markers"},
      {&pg.endTxt, 72, "end of the audio. a warped clip plays the audio between its markers"},
      {&pg.fadeInTxt, 96, ""},
      {&pg.fadeOutTxt, 104, ""},
      {&pg.pitchTxt, 80, ""}};
  for (int i = 0; i < 5; i++) {
    auto f = ui::span(pg.audioTools, "", monoFont);
    f->Fn = [i] { return audField(i); };
    f->W = defs[i].w;
    f->Align = "center";
    f->PadX = 4;
    f->Title = defs[i].tip;
    // The start and end change colour for a warped clip, for which audFieldSet refuses them.
    if (i < 2)
      f->Col = [] { return audNow().warped ? ui::pal[4] : ui::pal[6]; };
    if (i < 4) {
      dragNum(
          *f,
          [i] {
            audView v = audNow();
            double vals[4] = {v.in, v.out, v.fi, v.fo};
            return vals[i];
          },
          [i](double x) { audFieldSet(i, x); }, 0.005);
    } else {
      // The getter and setter are empty because the listeners below set the pitch themselves.
      dragNum(
          *f, [] { return 0.0; }, [](double) {}, 0);
      struct pitchDrag {
        double y = 0, semi = 0;
      };
      // Shared by the press and move listeners and freed with them.
      auto st = std::make_shared<pitchDrag>();
      ui::El* me = f.get();
      f->Listen("pointerdown", [st](ui::Ev& e) {
        st->y = e.Y;
        song::Clip* c = selClip();
        st->semi = c && c->a ? c->a->semi : 0;
      });
      f->Listen("pointermove", [st, me](ui::Ev& e) {
        // Counts from the pitch at the press, with 8 units of upward travel per semitone. Adding
        // small steps to the current pitch would not work: audPitchSet rounds, so 2 + 0.125 would
        // fall back to 2 each time.
        if (me->HasCapture()) audPitchSet(st->semi + (st->y - e.Y) * 0.125);
      });
      f->Listen("wheel", [](ui::Ev& e) {
        e.Prevent();
        song::Clip* c = selClip();
        // A positive step lowers the pitch and a negative one raises it. A step of 0 changes
        // nothing, though the event is still consumed.
        if (e.Step != 0) audPitchSet((c && c->a ? c->a->semi : 0) - e.Step);
      });
    }
    *defs[i].into = f;
    as.Items.push_back(f);
  }
  pg.fitBtn = ui::tb(pg.audioTools, "fit", uiFont, [](ui::Btn&) {
    audView v = audNow();
    // Returns before aEdit, so a click without an audio clip or on a warped one leaves no new
    // record behind.
    if (!v.c || v.warped) return;
    aEdit(*v.c).fit = !aEdit(*v.c).fit;
    audChanged(*v.c);
  });
  pg.fitBtn->Title = "fit: the clip plays at the speed that fills its length";
  as.Items.push_back(pg.fitBtn);
  if (hooks.audModeTools) hooks.audModeTools(as);
  pg.revBtn = ui::tb(pg.audioTools, "reverse", uiFont, [](ui::Btn&) {
    audView v = audNow();
    if (!v.c || v.warped) return;
    aEdit(*v.c).rev = !aEdit(*v.c).rev;
    audChanged(*v.c);
  });
  pg.revBtn->Glyph = ui::gReverse;
  as.Items.push_back(pg.revBtn);
  if (hooks.audToolsMore) hooks.audToolsMore(as);
  if (hooks.audTakesTool) hooks.audTakesTool(as);
  cs.Items.push_back(pg.audioTools);

  pg.toolBtn = ui::tb(ct, "", uiFont, [](ui::Btn& b) {
    if (hooks.toolMenu) hooks.toolMenu(b.ax, b.ay + b.ak * b.R.H + 4);
  });
  pg.toolBtn->Fn = [] { return hooks.ceTool ? hooks.ceTool() : std::string("draw"); };
  pg.toolBtn->MinW = 72;
  pg.toolBtn->Title =
      "piano roll tool and note tools. keys: p draw, b paint, d delete, t mute, c slice, e "
      "select, z zoom, y playback";
  pg.typingBtn = ui::tb(ct, "typing", uiFont, [](ui::Btn&) { edit::ce.typing = !edit::ce.typing; });
  pg.typingBtn->Title =
      "typing keyboard: the letter keys play notes in the piano roll. off: they pick tools";
  pg.laneBtn = ui::tb(ct, "", monoFont, [](ui::Btn& b) {
    if (hooks.laneMenu) hooks.laneMenu(b.ax, b.ay + b.ak * b.R.H + 4);
  });
  pg.laneBtn->Fn = [] { return hooks.laneLabel ? hooks.laneLabel() : std::string("velocity"); };
  pg.laneBtn->MinW = 104;
  pg.laneBtn->Title = "what the lane under the notes edits";
  pg.snapBtn = ui::tb(ct, "", monoFont, [](ui::Btn& b) {
    std::vector<MItem> rows(1);
    rows[0].label = "grid snap";
    rows[0].header = true;
    auto labels = snapMenuRows();
    for (size_t i = 0; i < labels.size(); i++) {
      MItem it;
      it.label = labels[i].first;
      it.right = labels[i].second;
      // The action is the index into snapChoices, not into the rows, so the heading in row 0 does
      // not shift it.
      it.act = std::to_string(i);
      it.two = true;
      rows.push_back(std::move(it));
    }
    openMenu(
        std::move(rows),
        [](const std::string& a) {
          size_t i = size_t(std::atoi(a.c_str()));
          if (i < snapChoices().size()) noteSnap = snapChoices()[i];
        },
        b.ax, b.ay + b.ak * b.R.H + 4);
  });
  pg.snapBtn->Fn = snapBtnText;
  pg.snapBtn->W = 104;
  pg.snapBtn->Title = "grid snap for placing, moving and resizing notes";
  pg.foldBtn = ui::tb(ct, "fold", uiFont, [](ui::Btn&) { edit::ce.fold = !edit::ce.fold; });
  pg.foldBtn->Title = "fold: show only the rows that have notes";

  pg.tuneTxt = ui::span(ct, "", monoFont);
  pg.tuneTxt->Fn = [] {
    song::Track* t = selTrackP();
    if (t && t->grid) return std::string("pads");
    song::Clip* c = selClip();
    // A clip whose `edo` is 0, like no clip at all, shows the usual 12 steps.
    int e = c && c->edo != 0 ? c->edo : 12;
    return std::to_string(e) + " edo";
  };
  pg.tuneTxt->W = 56;
  pg.tuneTxt->Align = "center";
  pg.tuneTxt->PadX = 4;
  pg.tuneTxt->Tab = true;
  pg.tuneTxt->Cursor = "ns-resize";
  pg.tuneTxt->Title =
      "tuning: equal divisions of the octave. notes move to the nearest step. click for next, "
      "shift click for previous, or scroll";
  // Without the hook a retune does nothing. Click, wheel and arrow keys all come through here, one
  // step at a time.
  auto retune = [](int d) {
    if (hooks.ceRetune) hooks.ceRetune(d);
  };
  pg.tuneTxt->Listen("click", [retune](ui::Ev& e) { retune(e.Shift ? -1 : 1); });
  pg.tuneTxt->Listen("wheel", [retune](ui::Ev& e) {
    e.Prevent();
    if (e.Step > 0) retune(-1);
    if (e.Step < 0) retune(1);
  });
  pg.tuneTxt->Listen("keydown", [retune](ui::Ev& e) {
    if (e.Key == "ArrowUp") retune(1);
    if (e.Key == "ArrowDown") retune(-1);
  });

  pg.minusBtn = ui::tb(ct, "-", monoFont, [](ui::Btn&) { song::setClipBeats(song::clipBeats() - 1); });
  pg.minusBtn->Glyph = ui::gMinus;
  pg.beatsTxt = ui::span(ct, "", monoFont);
  pg.beatsTxt->Fn = [] {
    double b = song::clipBeats();
    // Only exactly one beat takes the singular; lengths may be fractions, since the field can be
    // dragged in parts of a beat.
    return b == 1 ? std::string("1 beat") : song::numText(b) + " beats";
  };
  pg.beatsTxt->W = 64;
  pg.beatsTxt->Align = "center";
  pg.beatsTxt->PadX = 4;
  dragNum(*pg.beatsTxt, song::clipBeats, song::setClipBeats, 0.5);
  pg.plusBtn = ui::tb(ct, "+", monoFont, [](ui::Btn&) { song::setClipBeats(song::clipBeats() + 1); });
  pg.plusBtn->Glyph = ui::gPlus;
  pg.barsTxt = ui::span(ct, "", monoFont, [] { return ui::cLine(); });
  pg.barsTxt->Fn = [] {
    song::Clip* c = selClip();
    if (!c) return std::string();
    int n = song::clipBars(*c);
    return n == 1 ? std::string("1 bar") : std::to_string(n) + " bars";
  };
  pg.barsTxt->W = 48;
  pg.clrBtn = ui::tb(ct, "clr", uiFont, [](ui::Btn&) {
    song::Clip* c = selClip();
    // Here an unset hook means no: the notes are cleared only when ceEditable exists and agrees.
    if (!c || !(hooks.ceEditable && hooks.ceEditable())) return;
    c->notes.clear();
    // Runs after the notes are gone, so that the editor does not keep a selection of removed
    // notes.
    act("ceDeselect");
    base::changeMark = true;
  });
  pg.clrBtn->Glyph = ui::gTrash;
  pg.clrBtn->Title = "remove every note in this clip";
  // The list names its element type because the widgets are of different classes. Its order is the
  // order in the toolbar.
  for (ui::WdP w : std::initializer_list<ui::WdP>{pg.toolBtn, pg.typingBtn, pg.laneBtn, pg.snapBtn,
                                                 pg.foldBtn, pg.tuneTxt, pg.minusBtn, pg.beatsTxt,
                                                 pg.plusBtn, pg.barsTxt, pg.clrBtn})
    cs.Items.push_back(w);
  if (hooks.clipMoreTools) hooks.clipMoreTools(cs);
  items.push_back(pg.clipTools);

  // The two scroll areas: in the arranger both show the same channels.
  ui::El* gs = pg.gridScroll.get();
  ui::El* ls = pg.lowerScroll.get();
  pg.gridScroll->Listen("scroll", [gs, ls](ui::Ev&) {
    // The grid's head and foot have no scrolling of their own here; they take over the horizontal
    // offset and stay aligned with the columns.
    pg.gridHead->SX = gs->SX;
    pg.gridFoot->SX = gs->SX;
    // Each area passes its horizontal offset to the other and keeps its own vertical one. The
    // comparison ends the exchange: once both offsets agree, the answering event sets nothing.
    if (curView() == song::View::arr && ls->SX != gs->SX) ls->SetScroll(gs->SX, ls->SY);
  });
  pg.lowerScroll->Listen("scroll", [gs, ls](ui::Ev&) {
    if (curView() == song::View::arr && gs->SX != ls->SX) gs->SetScroll(ls->SX, gs->SY);
  });
  pg.bars.push_back(ui::customBars(pg.gridScroll, [] { return 36.0; }));
  pg.bars.push_back(
      ui::customBars(pg.lowerScroll, [] { return curView() == song::View::arr ? 36.0 : 0.0; }));
  pg.snaps.push_back(ui::snapScroll(pg.gridScroll, [] { return std::pair<double, double>{124, 44}; }));
  // Evaluated on each call, because the lower area changes its content with the view and has no
  // snap steps outside the arranger.
  pg.snaps.push_back(ui::snapScroll(pg.lowerScroll, [] {
    return curView() == song::View::arr ? std::pair<double, double>{124, 28} : std::pair<double, double>{0, 0};
  }));
  for (const char* n : {"wheel", "pointerdown"})
    pg.lowerScroll->Capture(n, [](ui::Ev&) { pg.lastManualScroll = ui::now(); });

  pg.lowerScroll->Paint = [](ui::Ctx& c, ui::El& e) {
    if (curView() == song::View::clip && ui::uiKit.skin != "flat") c.down("", 0, 0, e.R.W, e.R.H, 0);
  };
  pg.laneStrip->Paint = [](ui::Ctx& c, ui::El& e) {
    if (ui::uiKit.skin != "flat") c.down("", 0, 1, e.R.W, e.R.H - 1, 0);
    if (e.R.W > 0) {
      c.FillStyle = ui::pal[4];
      c.FillRect(0, 0, e.R.W, 1);
    }
  };
}

}  // namespace shell
