// The shell's wiring of recording: the transport's recording calls, note input from the typing
// keyboard, the record, metronome and punch buttons, the count-in text, audio arming from the
// channel device and the mixer, capture, and takes in projects and undo snapshots.
#include <memory>

#include "aclip/aclip.h"
#include "audio/audio.h"
#include "audio/mixer.h"
#include "base/jobs.h"
#include "base/toast.h"
#include "chan/chan.h"
#include "record/freeze.h"
#include "record/recording.h"
#include "shell/hooks.h"
#include "shell/menu.h"
#include "shell/page.h"
#include "shell/wire.h"
#include "song/bars.h"
#include "song/hooks.h"
#include "song/project.h"
#include "song/transport.h"
#include "ui/kit.h"
#include "ui/ui.h"
#include "views/hooks.h"

namespace shell {

void wireRecord() {
  // The transport calls in on its steps, its start and its stop.
  song::hooks.countIn = record::countIn;
  song::hooks.metroStep = record::metroStep;
  song::hooks.metroStop = record::metroStop;
  song::hooks.audRecStep = record::audRecStep;
  song::hooks.audRecEnd = record::audRecEnd;
  song::hooks.recGrowStep = record::recGrowStep;
  song::hooks.recEnd = record::recEnd;
  song::hooks.recPhase = record::recPhase;
  song::hooks.recPhaseHeld = record::recPhaseHeld;
  song::hooks.freezeJobsDrop = record::cancelJobs;
  song::hooks.recordingInto = record::audRecOn;
  audio::monRecording = record::audRecOn;

  // Notes from the typing keyboard, heard when the platform took the key (else now); MIDI input
  // calls the same two with its own keys.
  views::hooks.recNoteOn = [](const std::string& key, song::Track& t, double n, double v, int64_t at) {
    record::recNoteOn(key, t, n, v, at > 0 ? record::heardAt(at) : -1);
  };
  views::hooks.recNoteOff = [](const std::string& key, int64_t at) {
    record::recNoteOff(key, at > 0 ? record::heardAt(at) : -1);
  };
  views::hooks.punchDraw = record::punchDraw;
  auto recOn = [] { return !song::recMode.empty(); };
  views::hooks.recOn = recOn;
  hooks.recOn = recOn;
  hooks.recReplace = [] { return song::recMode == "replace"; };
  hooks.recTitle = record::recTitle;
  hooks.countText = record::countText;

  // Audio arming: the audio channel's record button and the mixer's arm button.
  chan::hooks.audRecToggle = record::audRecToggle;
  chan::hooks.audRecText = [](song::Track& t) { return record::audRecText(t); };
  audio::mixHooks.audRecToggle = record::audRecToggle;
  audio::mixHooks.audRecOn = record::audRecOn;

  // Takes live in the clip record; the history waits while anything records.
  song::projHooks.takes = [](song::Clip& c, song::pack* p) { return record::takesSer(c, p); };
  song::projHooks.takesFrom = record::takesFrom;
  song::projHooks.recording = [] { return record::aud.on || !song::recMode.empty(); };
  // A replaced project forgets what was played into the last one.
  song::projHooks.clearOthers.add("record", record::capReset);

  record::hooks.notice = base::notice;
  record::hooks.view = curView;
  record::hooks.setBpm = [](double v) { song::setBpm(v); };
  record::hooks.clockBpm = [] { return song::clockFollow ? double(song::clockBpm) : 0.0; };
  record::hooks.menu = [](const std::string& head, const std::vector<std::pair<std::string, std::string>>& rows,
                          std::function<void(const std::string&)> act) {
    std::vector<MItem> items;
    MItem h;
    h.label = head;
    h.header = true;
    items.push_back(h);
    for (auto& [label, a] : rows) {
      MItem m;
      m.label = label;
      m.act = a;
      items.push_back(m);
    }
    openMenu(std::move(items), std::move(act), ui::ui.px, ui::ui.py);
  };

  record::hooks.waveColor = [](const wa::BufferP& b, const std::string& fallback, double f) {
    return aclip::waveColorAt(b, fallback, f);
  };
  // The audio editor's "takes" button: on while the selected clip holds takes, a menu to put the
  // newest take everywhere or to flatten the comp.
  hooks.audTakesTool = [](ui::Seg& at) {
    auto clip = [] () -> song::ClipP {
      if (song::selTrack < 0 || size_t(song::selTrack) >= song::tracks.size()) return nullptr;
      const auto& t = song::tracks[size_t(song::selTrack)];
      if (!t || song::selSlot < 0 || size_t(song::selSlot) >= t->slots.size()) return nullptr;
      return t->slots[size_t(song::selSlot)];
    };
    auto b = ui::tb(at.shared_from_this(), "takes", uiFont, [clip](ui::Btn& btn) {
      song::ClipP c = clip();
      if (!c || !c->audio) return;
      std::vector<MItem> items(2);
      items[0].label = "newest take everywhere";
      items[0].act = "reset";
      items[1].label = "flatten comp";
      items[1].act = "flat";
      for (auto& it : items) it.disabled = !c->tk;
      std::weak_ptr<song::Clip> wc = c;
      openMenu(std::move(items), [wc](const std::string& a) {
        song::ClipP k = wc.lock();
        if (!k || !k->tk) return;
        if (a == "reset") {
          record::compDefault(*k->tk);
          record::compRender(*k);
          if (record::hooks.audTouch) record::hooks.audTouch(*k);
        } else if (a == "flat") {
          record::flattenComp(*k);
        } else {
          return;
        }
        base::changeMark = true;
      }, btn.ax, btn.ay + btn.ak * btn.R.H + 4);
    });
    b->Title = "takes: each pass of a loop recording is a take, shown as a lane under the clip. drag across a take to use "
               "that part in the comp, click a take to use all of it. flatten comp makes one plain audio clip";
    ui::Btn* p = b.get();
    b->Paint = [p, clip, paint = b->Paint](ui::Ctx& c, ui::El& e) {
      song::ClipP k = clip();
      p->On = k && record::takeCount(*k) > 0;
      p->Disabled = !p->On;
      if (paint) paint(c, e);
    };
    at.Items.push_back(b);
  };

  // The record and metronome buttons, capture.
  actions.add("record", "record", record::recClick);
  actions.add("capture", "record", record::captureMidi);

  // "punch" goes last in the arranger toolbar.
  hooks.arrToolsEnd = [](ui::Seg& at) {
    auto b = ui::tb(at.shared_from_this(), "punch", uiFont, [](ui::Btn&) { record::punchToggle(); });
    b->Title =
        "punch: recording only writes inside the punch range, the orange strip next to the bar numbers, and the "
        "song plays as usual outside it. shift drag in the loop strip to set the range";
    ui::Btn* p = b.get();
    b->Paint = [p, paint = b->Paint](ui::Ctx& c, ui::El& e) {
      p->On = song::punchOn;
      if (paint) paint(c, e);
    };
    at.Items.push_back(b);
  };
}

}  // namespace shell
