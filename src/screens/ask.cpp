// The ask dialog's elements: head with title and close button, the lines, the buttons.
#include "screens/ask.h"

#include "screens/screens.h"
#include "ui/kit.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace screens {

askT ask;
askHooksT askHooks;

namespace {

const ui::Font askFont{false, 12, 0, false};
const ui::Font headFont{false, 13, 0, true};

ui::El* box() {
  ui::El* root = modalRoot();
  return root && !root->Kids.empty() ? root->Kids[0].get() : nullptr;
}

// Closes first, then runs: the action may open the next question. The action is taken by value,
// since the button that holds it may be replaced by the next question.
void choose(std::function<void()> run) {
  askClose();
  if (run) run();
}

}  // namespace

void askClose() {
  if (modalKind != "ask") return;
  // The elements stay until the next dialog is built: a click handler may still be running.
  if (ui::El* root = modalRoot()) root->Hidden = true;
  modalKind.clear();
  ask = {};
}

void openAsk(const std::string& kind, const std::string& title, const std::vector<std::string>& lines,
             const std::vector<askBtn>& btns) {
  // Whatever is open closes first, an earlier question too: its focus and contents go the way
  // every dialog's do. One that stays open (a running export's) keeps the question from showing.
  if (!modalKind.empty()) {
    if (!askHooks.closeModal || !askHooks.closeModal()) return;
    if (!modalKind.empty()) return;
  }
  ask = {kind, title, lines, btns};
  if (askHooks.wake) askHooks.wake();
  // The modal renderer places the box from the kind's render; without it the first question
  // after start-up would take whatever size the last dialog left (none: an empty box).
  modalKinds.try_emplace("ask", modalKindT{askRender, {}, {}, "close"});
  if (!modalBack && ui::ui.top) initModal();
  modalKind = "ask";
  if (modalBack) modalBack->Hidden = false;
  modalDirty = true;
  // The tooltip of what the question covers closes, as for every dialog.
  ui::ui.hideTip();
  askRender();
}

void askRender() {
  ui::El* b = box();
  if (!b || modalKind != "ask") return;
  double winW = ui::ui.top ? ui::ui.top->R.W : 0;
  double w = 520;
  if (winW > 0 && winW - 32 < w) w = std::max(0.0, winW - 32);
  size_t n = ask.lines.size();
  double bodyH = 40 + 23.4 * double(n);
  double h = 49 + bodyH + 56 + 1;
  double winH = ui::ui.top ? ui::ui.top->R.H : 0;
  b->R = {winW > 0 ? (winW - w) / 2 : 0, winH > 0 ? std::max(0.0, (winH - h) / 2) : 0, w, h};
  modalW = w;
  modalH = h;
  b->SetKids({});

  auto head = ui::newEl("mhead");
  head->R = {0, 0, w, 49};
  auto title = std::make_shared<ui::Txt>();
  title->S = ask.title;
  title->F = headFont;
  title->R = {24, 17, w - 80, 16};
  head->Add(title);
  auto close = std::make_shared<ui::Btn>();
  close->Class = "mclose";
  close->S = "x";
  close->R = {w - 44, 9, 32, 32};
  close->Listen("click", [](ui::Ev&) { choose(nullptr); });
  head->Add(close);
  b->Add(head);

  auto body = ui::newEl("mbody");
  body->R = {1, 49, 518, bodyH};
  for (size_t i = 0; i < n; i++) {
    auto t = std::make_shared<ui::Txt>();
    t->S = ask.lines[i];
    t->F = askFont;
    t->Align = "left";
    t->R = {24, 24 + 23.4 * double(i), 470, 15.4};
    t->W = 470;
    t->H = 15.4;
    if (i == 0)
      t->Col = [] { return ui::cWhite(); };
    else
      t->Col = [] { return ui::cLine(); };
    body->Add(t);
  }
  b->Add(body);

  auto foot = ui::newEl("mfoot");
  foot->R = {0, 49 + bodyH, w, 56};
  double right = 502;
  std::vector<ui::ElP> made(ask.btns.size());
  for (size_t k = ask.btns.size(); k-- > 0;) {
    const askBtn& a = ask.btns[k];
    auto btn = std::make_shared<ui::Btn>();
    btn->Class = a.primary ? "mbtn primary" : "mbtn";
    btn->S = a.label;
    btn->Go = a.primary;
    btn->F = askFont;
    double bw = ui::textW(a.label, askFont) + 34;
    btn->R = {right - bw, 12, bw, 32};
    btn->W = bw;
    btn->H = 32;
    right -= bw + 8;
    std::function<void()> run = a.run;
    btn->Listen("click", [run](ui::Ev&) { choose(run); });
    made[k] = btn;
  }
  for (auto& m : made) foot->Add(m);
  b->Add(foot);
}

bool askKey(ui::Ev& e) {
  if (modalKind != "ask" || e.Key != "Escape") return false;
  choose(nullptr);
  return true;
}

}  // namespace screens
