// Projects: the project commands, the project hooks the shell fills, and what clearing a
// project ends before its channels go.
#include "shell/wire_parts.h"
#include "song/userval.h"


namespace shell {

namespace {

const std::map<std::string, std::function<void()>>& projectActions() {
  static const std::map<std::string, std::function<void()>> t = {
      {"newProject", newProject},
      {"openProject", openProjectFile},
      {"saveProject", saveProject},
      {"save", saveProject},
      {"saveProjectAs", saveProjectAs},
      {"saveAs", saveProjectAs},
      {"undo", song::undo},
      {"redo", song::redo},
      {"export",
       [] {
         exporter::openExport();
         screens::openModal("export");
       }},
      {"quit", requestQuit},
      {"follow", openFollow},
      {"groove", openGroove},
      {"renameProject", renameProject},
      {"importMidi", midi::importMidi},
      {"exportMidi", midi::exportMidiSong},
  };
  return t;
}


}  // namespace

void wireProjects() {
  for (auto& [name, fn] : projectActions()) actions.add(name, "projects", fn);
  // "open demo song": another process of the program, which starts on the demo song.
  actions.add("openDemo", "projects", [] {
    if (safeHooks.spawnSelf)
      safeHooks.spawnSelf({});
    else
      base::spawnSelf({});
  });
  hooks.can = [](const std::string& name) {
    if (name == "undo") return song::canUndo();
    if (name == "redo") return song::canRedo();
    return true;
  };

  // Projects: grooves and follow actions are the song's own; the rest is written back as loaded.
  song::projHooks.grooves = [] { return base::Value(song::grooveSave()); };
  song::projHooks.grooveLoad = song::grooveLoad;
  song::projHooks.follow = [](song::Clip& c) { return song::followJSON(c); };
  song::projHooks.followFrom = song::followFrom;
  song::projHooks.ioRestore = audio::inRestore;
  // A project opened later reads its lanes as the one opened at start does.
  song::projHooks.loadAuto = record::loadAuto;
  // A macro knob sets its keys between their low and high values; while automation moves the
  // knob, a save writes the knob at the user's value and each key where that value puts it.
  song::projHooks.macroSaved = [](song::Track& t, const devices::Device& d, base::Obj& o) {
    const auto& devs = song::devsOf(t);
    for (const auto& x : devs) {
      if (!x || !x->inst) continue;
      for (const mod::modSrcP& src : mod::modSourcesOf(x->inst.get())) {
        if (!src || src->kind != "macro") continue;
        const std::optional<double> u = song::userValue(*x, src->label());
        if (!u) continue;
        for (const mod::modTgt& g : src->tg) {
          const devices::Device* td = g.dev();
          if (!td && g.di >= 0 && size_t(g.di) < devs.size()) td = devs[size_t(g.di)].get();
          if (td != &d || g.off) continue;
          const double v = std::clamp(g.lo + *u * (g.hi - g.lo), 0.0, 1.0);
          mod::modPutK(o, g.k, devices::rawK(&d, g.k, v));
        }
      }
    }
  };
  // What clearing a project ends before the channels go: the page's rename field, dialog, menus,
  // pointer capture and keyboard focus; the rack's press-and-hold; every gesture of the grid, the
  // arranger, the clip editor, the channel headers and the group bands; the audition note and the
  // typing keyboard's held notes. The view returns to the arranger.
  song::projHooks.clearOthers.add("page", [] {
    ui::endRename(false);
    // The welcome and the settings are the program's, not the project's: they stay.
    const std::string& k = screens::modalKind;
    if (!k.empty() && k != "setup" && k != "settings") screens::closeModal();
    for (const MenuP& m : {mainMenu, subMenu})
      if (m) m->close();
    if (ui::ElP c = ui::ui.capture) c->ReleaseCapture();
    ui::ui.focus.reset();
    devices::armClear();
  });
  song::projHooks.clearOthers.add("views", views::projectCleared);
  song::projHooks.clearOthers.add("channels", [] {
    song::hdrDrag.reset();
    chan::bandScrub.reset();
  });
  song::projHooks.clearOthers.add("editor", edit::projectCleared);
  song::projHooks.clearOthers.add("view", [] {
    if (curView() == song::View::mix) audio::toggleMixer();
    setView(song::View::arr);
  });
  screens::askHooks.closeModal = [] {
    if (!screens::modalKind.empty()) screens::closeModal();
    return screens::modalKind.empty();
  };
}

}  // namespace shell
