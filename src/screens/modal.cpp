// The modal layer, first run and the tour's keys.
#include "screens/screens.h"
#include "ui/ui.h"

namespace screens {

std::string modalKind;
static ui::ElP scrim;

void initModal() {
  scrim = ui::newEl("mback");
  scrim->Hidden = true;
  auto box = ui::newEl("modal");
  box->Clip = true;
  scrim->Add(box);
  ui::ui.top->Add(scrim);
}

ui::El* modalRoot() { return modalKind.empty() || !scrim ? nullptr : scrim.get(); }

void firstRun() {}
void tourKey(ui::Ev&) {}

}  // namespace screens
