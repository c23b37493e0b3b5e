// The instrument picker: one card per built-in instrument and one for audio clips, filling the rack.
#include <algorithm>
#include <cmath>

#include "base/toast.h"
#include "chan/chan.h"
#include "song/hooks.h"
#include "ui/fit.h"
#include "ui/kit.h"

namespace chan {

namespace {

// Lays out, paints and wires the cards from which a channel's source is chosen. mkPicker builds
// the device, and its layout closure calls pickPlace for the card rectangles, the plug-in
// section's position and the text height that the paint closures share. A click goes to
// pickSource, which either refuses with a notice or swaps the track's source. The row count here,
// the list in cardCodes and the four columns in pickPlace have to agree.
constexpr int Rows = 5;  // 20 cards in rows of 4

// cardText entries hold pointers to these fonts, so they live at namespace scope and outlast every
// list cardTexts returns.
const ui::Font titleFont{false, 14, 0, true};
const ui::Font monoFont{true, 11, 0, false};
const ui::Font textFont{false, 11, 0, false};

double plugP() {
  if (!hooks.plugSection) return 0;
  auto [header, n] = hooks.plugSection();
  return plugH(header, n);
}

void paintCard(ui::Ctx& c, ui::El& e, const std::string& code, double T) {
  // T is the height of the text strip at the bottom; the picture gets the remaining G above it.
  double W = e.R.W, H = e.R.H, G = H - T;
  c.up(e.Hot ? ui::pal[6] : ui::pal[4], 0, 0, W, H, 4);
  c.box(ui::pal[10], "", 1, 1, W - 2, G, 3);
  if (hooks.instArt) {
    c.Save();  // without it the Restore below would pop the caller's state
    c.ClipRect(1, 1, W - 2, G);
    c.setTransform(c.k, c.tx + c.k, c.ty + c.k);  // the picture's origin is the art area's corner
    hooks.instArt(c, code, W - 2, G);
    c.Restore();
  }
  c.FillStyle = ui::pal[4];
  c.FillRect(1, 1 + G, W - 2, 1);
  for (const cardText& t : cardTexts(code, W, H, T))
    c.domText(t.text, *t.f, ui::pal[size_t(t.slot)], t.align, t.x, t.y, t.w, t.h);
}

}  // namespace

std::vector<cardText> cardTexts(const std::string& code, double W, double H, double T) {
  std::vector<cardText> out;
  const double G = H - T, room = std::max(0.0, W - 24);
  std::string title = code == "audio" ? "clips" : code;
  if (code != "audio")
    if (auto it = song::nicknames.find(code); it != song::nicknames.end()) title = it->second;
  // The code keeps its place at the right; the title gets what is left beside it.
  const std::string shown = code == "audio" ? "" : ui::fitLine(code, monoFont, room);
  // The 8 is a gap between title and code. On a 213 wide card room is 189, so a code 40 wide
  // leaves the title 141.
  const double codeW = shown.empty() ? 0 : ui::textW(shown, monoFont) + 8;
  out.push_back({ui::fitLine(title, titleFont, std::max(0.0, room - codeW)), &titleFont, 6, "left", 12, 12 + G,
                 std::max(0.0, room - codeW), 19.6});
  out.push_back({shown, &monoFont, 5, "right", 12, 12 + G, room, 19.6});
  // Description lines need the tall strip of 82; with the 44 strip pickPlace picks for low cards,
  // only title and code are shown.
  if (T >= 82 && hooks.cardText) {
    auto lines = hooks.cardText(code);
    for (size_t k = 0; k < lines.size(); k++)
      out.push_back(
          {ui::fitLine(lines[k], textFont, room), &textFont, 5, "left", 12, 38 + G + 15.4 * double(k), room, 15.4});
  }
  return out;
}

const std::vector<std::string>& cardCodes() {
  static const std::vector<std::string> codes = {"du-2", "di-8", "xs-12", "ro-6", "xh-16", "xl-3", "xb-24",
                                                 "xo-3", "xz-2", "xy-3", "xi-6", "xj-8", "xt-9", "xe-4",
                                                 "xk-88", "xn-2", "xm-128", "vo-24", "ru-1", "audio"};
  return codes;
}

double plugH(bool header, int n) {
  if (!header) return 0;
  // More than 8 plug-ins show 7 and an "all plugins" button.
  int buttons = std::min(n, 8);
  // Rounds up to rows of four: 5 plug-ins make 2 rows, so the height is 40 + 64 + 8 = 112, and 20
  // plug-ins give the same because of the cap at 8.
  int r = (buttons + 3) / 4;
  return 40 + 32.0 * r + 8.0 * std::max(0, r - 1);
}

// Raises a height too small for cards of 80 to the least that fits and leaves others alone. With P
// = 0 that least height is 96 * 5 - 16 = 464. The sum matches the one in pickPlace.
double pickFit(double x, double P) {
  double c = (x - P - 16 * (Rows - 1)) / Rows;
  if (c < 80) return P + 96 * Rows - 16;
  return x;
}

pickLayout pickPlace(double h, double P) {
  pickLayout L;
  double c = (h - P - 16 * (Rows - 1)) / Rows;
  // At h = 600 and P = 0 a card is (600 - 64) / 5 = 107.2 high and gets the short strip; from 130
  // there is room for descriptions.
  L.text = c >= 130 ? 82 : 44;
  if (c < 80) c = 80;
  L.c = c;
  for (size_t i = 0; i < cardCodes().size(); i++) {
    double col = double(i % 4), row = double(i / 4);
    L.cards.push_back({229 * col, row * (c + 16), 213, c});
  }
  L.plugY = (c + 16) * Rows - 16;
  return L;
}

// Audio is refused as soon as one slot holds a clip that is not audio; empty slots do not count,
// and nothing is changed on refusal.
void pickSource(song::Track& t, const std::string& code) {
  if (code == "audio")
    for (auto& c : t.slots)
      if (c && !c->isAudio) {
        base::notice(t.name + " plays midi clips. put clips on an empty channel");
        return;
      }
  song::bSwapSource(t, code);
}

devices::DeviceP mkPicker(song::Track& t) {
  auto dev = std::make_shared<devices::Device>();
  dev->code = "pick";
  dev->h = 600;
  auto in = std::make_shared<devices::Inst>();
  auto frame = ui::newDev("pick", false);
  frame->bar->Hidden = true;
  in->bar = frame;
  in->el = frame->el;
  in->el->Paint = nullptr;
  in->label = ui::span(frame->bar, t.name, textFont);
  // Shared by the layout, which writes it, and every card's paint closure, which reads it, so a
  // resize changes the text strip without rebuilding cards.
  auto text = std::make_shared<double>(82);
  std::weak_ptr<song::Track> w = t.weak_from_this();
  std::vector<ui::ElP> cards;
  for (const auto& code : cardCodes()) {
    auto card = ui::newEl("card");
    card->Clip = true;
    card->Tab = true;
    card->Button = true;
    card->Cursor = "pointer";
    card->Paint = [code, text](ui::Ctx& c, ui::El& e) { paintCard(c, e, code, *text); };
    // The track is held weakly, so a card that outlives it ignores the click.
    card->Listen("click", [w, code](ui::Ev&) {
      if (auto tp = w.lock()) pickSource(*tp, code);
    });
    frame->body->Add(card);
    cards.push_back(card);
  }
  // The layout closure is stored inside this device, so capturing the shared pointer would form a
  // cycle that never frees it.
  devices::Device* me = dev.get();
  std::function<void(double)> plugPlace = hooks.plugBuild ? hooks.plugBuild(t, frame->body) : nullptr;
  in->layout = [me, frame, cards, text, plugPlace] {
    pickLayout L = pickPlace(me->h, plugP());
    if (plugPlace) plugPlace(L.plugY);
    *text = L.text;
    frame->el->R.H = me->h;
    frame->body->R = {0, 0, 900, me->h};
    for (size_t i = 0; i < cards.size() && i < L.cards.size(); i++)
      cards[i]->R = {L.cards[i].x, L.cards[i].y, L.cards[i].w, L.cards[i].h};
  };
  in->draw = [] {};
  in->resize = [] {};
  dev->inst = in;
  dev->fit = [](double x) { return pickFit(x, plugP()); };
  // Needs dev->h and the cards in place, and gives them their rectangles before song::frameOf
  // receives the device.
  in->layout();
  song::frameOf(dev);
  return dev;
}

}  // namespace chan
