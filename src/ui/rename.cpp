// The shared in-place rename field: opening it over a name, committing and cancelling.
#include "ui/input.h"
#include "ui/timers.h"
#include "ui/widgets.h"

namespace ui {

renameT ren;

namespace {

bool space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimmed(const std::u32string& t) {
  size_t a = 0, b = t.size();
  while (a < b && space(t[a])) a++;
  while (b > a && space(t[b - 1])) b--;
  return utf8(t.substr(a, b - a));
}

}  // namespace

void initRename() {
  renameIn = newInput(true, false, 11, 0, 4);
  renameIn->Max = 32;
  renameIn->Hidden = true;
  renameIn->OnEnter = [] { endRename(true); };
  renameIn->OnEscape = [] { endRename(false); };
  renameIn->OnBlur = [] { endRename(true); };
  renameOpen = false;
  ren.done = nullptr;
  ui.top->Add(renameIn);
}

void showRename(const std::string& text, std::function<void(bool, const std::string&)> done,
                double x, double y, double w) {
  if (!renameIn) return;
  ren.done = std::move(done);
  renameOpen = true;
  renameIn->R = {x, y, w, 20};
  renameIn->Hidden = false;
  renameIn->setValue(text);
  // The focus moves on the next timer pass, after the press or key that asked for the rename has
  // finished with the focus.
  setTimeout(
      [] {
        if (!renameOpen || !renameIn) return;
        ui.setFocus(renameIn);
        renameIn->anchor = 0;
        renameIn->caret = int64_t(renameIn->Text.size());
      },
      0);
}

void endRename(bool commit) {
  if (!renameOpen || !renameIn) return;
  renameOpen = false;
  std::string text = trimmed(renameIn->Text);
  renameIn->Hidden = true;
  if (ui.focus == renameIn) {
    ui.focus.reset();  // directly: a blur would commit a second time
    renameIn->focused = false;
  }
  if (ren.done) {
    auto done = std::move(ren.done);
    ren.done = nullptr;
    done(commit, text);
    return;
  }
  if (renameTrack >= 0 && commit && !text.empty() && fieldHook.renameChannel)
    fieldHook.renameChannel(renameTrack, text);
  renameTrack = -1;
}

void followName(Txt* label, const std::string& name) {
  if (label && !label->Fn) label->S = name;
}

}  // namespace ui
