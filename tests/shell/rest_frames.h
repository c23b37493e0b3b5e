// Frames of a booted program left alone on the pinned clock, and what changed in them: how the rest
// tests see whether a page comes to rest.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "devices/devices.h"
#include "plat/plat.h"
#include "shell/painter.h"
#include "shell/shell.h"
#include "ui/timers.h"

// The registered kinds whose panel moves by itself with the song stopped and nothing sounding
// (`devices::DevDef::moves`).
inline std::set<std::string> movingKinds() {
  std::set<std::string> k;
  for (auto& d : devices::devDefs)
    if (d && d->moves) k.insert(d->code);
  return k;
}

// Runs n frames of 16 ms untouched: how many were painted, and whether the page was calm on every
// one of them.
inline int restFrames(shell::game& g, plat::headless::Input& in, int n, bool& calm) {
  int painted = 0;
  calm = true;
  for (int i = 0; i < n; i++) {
    int64_t before = shell::paint.painted;
    ui::fixedNow += 16;
    plat::headless::step(g, in);
    painted += shell::paint.painted != before;
    calm = calm && shell::paint.calm;
  }
  return painted;
}

// The layers and panels whose drawing changed: what keeps a page awake.
inline std::map<std::string, int64_t> restChanges() {
  std::map<std::string, int64_t> m{{"page", shell::pageMark.chg}, {"front", shell::frontMark.chg}};
  for (auto& [k, mark] : shell::calmMarks) m[mark.name] += mark.chg;
  return m;
}

// The names whose count moved since `was`, each after a space.
inline std::string restChangedSince(const std::map<std::string, int64_t>& was) {
  std::string out;
  for (auto& [name, n] : restChanges())
    if (auto it = was.find(name); it == was.end() || it->second != n) out += " " + name;
  return out;
}
