// The single-line text field: caret, keyboard selection, typing, deleting, word moves, clipboard,
// the length limit with its counter, and painting.
#include <algorithm>
#include <cmath>

#include "plat/plat.h"
#include "plat/utf8.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace ui {

// Edits one line of text held as code points, so that caret and anchor are plain indexes; UTF-8
// appears only where text comes in, is measured, drawn or handed out. The constructor sets up the
// painter and the event listeners, which share the caret, the anchor and two time stamps for
// blinking and for the full counter. Typing, pasting, cutting and deleting a selection all go
// through `insert`, which replaces the range between anchor and caret and applies `Max`.
fieldHooks fieldHook;

namespace {

// UTF-8 to code points; a byte that starts no valid sequence becomes U+FFFD.
std::u32string decode(const std::string& s) {
  std::u32string out;
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, 0 meaning it cannot start a sequence. For C3 A9, C3 >> 5 is
    // 6, so two bytes; 3 shifted by 6 bits with 0x29 added gives U+00E9.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len > 0 && i + size_t(len) <= n;
    for (int k = 1; ok && k < len; k++) {
      unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not text.
    static const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so valid text right after a broken sequence survives. C0 80 is
      // overlong and gives two U+FFFD, one for each byte.
      i++;
      continue;
    }
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

std::string encode(const char32_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) plat::appendUtf8(out, p[i]);
  return out;
}

// A pasted text on one line: each line break (CR LF, LF or a lone CR) becomes one space.
std::string oneLine(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r') {
      out += ' ';
      if (i + 1 < s.size() && s[i + 1] == '\n') i++;
    } else if (s[i] == '\n') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::u32string utf32(const std::string& s) { return decode(s); }
std::string utf8(const std::u32string& s) { return encode(s.data(), s.size()); }

// The painter and the listeners hold a bare `this`, so the object must not be copied or moved once
// it is built.
TextInput::TextInput() {
  Class = "input";
  Tab = true;
  Cursor = "text";
  Clip = true;

  auto len = [this] { return int64_t(Text.size()); };
  // Width of the first i code points.
  auto wAt = [this](int64_t i) { return textW(encode(Text.data(), size_t(i)), F); };

  Paint = [this, len, wAt](Ctx& c, El&) {
    // `Text` may have become shorter since the last event, and the widths below read it up to the
    // caret.
    keepInside();
    double W = R.W, H = R.H;
    std::string line = Border ? Border() : pal[6];
    if (uiKit.skin == "flat")
      c.box(pal[7], line, 0, 0, W, H, 2);
    else
      c.down(line, 0, 0, W, H, 2);
    double x0 = PadX + 1;
    if (Text.empty() && !Placeholder.empty())
      c.domText(Placeholder, F, pal[9], "left", x0, 0, W, H);
    int64_t lo = std::min(caret, anchor), hi = std::max(caret, anchor);
    if (focused && lo != hi) {
      double a = wAt(lo), b = wAt(hi);
      c.FillStyle = pal[0];
      c.FillRect(x0 + a, 3, b - a, H - 6);
    }
    c.domText(value(), F, pal[6], "left", x0, 0, W, H);
    // The counter shows for the last four places: with `Max` 20 it appears from 16 on. After input
    // had to be cut it uses the other colour for 1200 ms. A `Max` of 0 means no limit.
    if (Max > 0 && focused && len() >= Max - 4) {
      bool full = len() >= Max && now() - fullAt < 1200;
      c.domText(std::to_string(len()) + "/" + std::to_string(Max), F, full ? pal[3] : pal[9],
                "right", 0, 0, W - PadX - 1, H);
    }
    // Shown and hidden for 500 ms each. Focus, clicks and keys reset `blinkAt`, so the caret is
    // visible right after them.
    if (focused && lo == hi && int64_t(std::floor((now() - blinkAt) / 500)) % 2 == 0) {
      c.FillStyle = pal[6];
      c.FillRect(x0 + wAt(caret), 3, 1, H - 6);
    }
  };

  Listen("focus", [this](Ev&) {
    focused = true;
    blinkAt = now();
  });
  Listen("blur", [this](Ev&) {
    focused = false;
    if (OnBlur) OnBlur();
  });
  Listen("pointerdown", [this](Ev& e) {
    e.Stop();
    // With a divisor of 0 the press lands before the text and picks index 0. The next line takes
    // off `PadX + 1`, the same inset the painter uses for its text.
    double x = ak == 0 ? 0 : (e.X - ax) / ak;
    caret = anchor = indexAt(x - PadX - 1);
    blinkAt = now();
  });
  Listen("textinput", [this](Ev& e) {
    insert(e.Text);
    e.Stop();
  });
  Listen("paste", [this](Ev& e) {
    insert(oneLine(e.Text));
    e.Stop();
    e.Prevent();
  });
  Listen("keydown", [this, len](Ev& e) {
    e.Stop();
    blinkAt = now();
    keepInside();
    bool cmd = e.Ctrl || e.Meta;
    int64_t lo = std::min(caret, anchor), hi = std::max(caret, anchor);
    // Shift leaves the anchor where it is, which extends the selection; otherwise the anchor
    // follows and nothing stays selected.
    auto moveTo = [&](int64_t to) {
      caret = to;
      if (!e.Shift) anchor = caret;
    };
    auto selected = [&] { return encode(Text.data() + lo, size_t(hi - lo)); };
    const std::string& k = e.Key;
    if (cmd && k == "a") {
      anchor = 0;
      caret = len();
    } else if (cmd && (k == "c" || k == "x")) {
      if (lo == hi) return;
      // Copying comes before the cut because `insert` removes the selected text.
      plat::setClipboardText(selected());
      if (k == "x") insert(std::u32string());
    } else if (k == "Home") {
      moveTo(0);
    } else if (k == "End") {
      moveTo(len());
    } else if (k == "ArrowLeft") {
      moveTo(caret > 0 ? caret - 1 : caret);
    } else if (k == "ArrowRight") {
      moveTo(caret < len() ? caret + 1 : caret);
    } else if (k == "Backspace") {
      if (lo != hi) {
        insert(std::u32string());
      } else if (caret > 0) {
        Text.erase(size_t(caret - 1), 1);
        caret = anchor = caret - 1;
      }
    } else if (k == "Delete") {
      if (lo != hi)
        insert(std::u32string());
      else if (caret < len())
        Text.erase(size_t(caret), 1);
    } else if (k == "Enter") {
      if (OnEnter) OnEnter();
    } else if (k == "Escape") {
      if (OnEscape) OnEscape();
    }
  });
  Listen("keyup", [](Ev& e) {
    if (fieldHook.dawKeyUp) fieldHook.dawKeyUp(e);
    e.Stop();
  });
}

// Measures each prefix, the empty and the full one included, and takes the nearest. With widths 0,
// 7 and 14, x 10 gives index 1; on a tie the earlier index wins because the comparison is strict.
int64_t TextInput::indexAt(double x) const {
  int64_t best = 0;
  double bestD = INFINITY;
  for (size_t i = 0; i <= Text.size(); i++) {
    double d = std::fabs(textW(encode(Text.data(), i), F) - x);
    if (d < bestD) {
      bestD = d;
      best = int64_t(i);
    }
  }
  return best;
}

void TextInput::insert(const std::string& s) { insert(decode(s)); }

void TextInput::keepInside() {
  int64_t length = int64_t(Text.size());
  caret = std::clamp<int64_t>(caret, 0, length);
  anchor = std::clamp<int64_t>(anchor, 0, length);
}

void TextInput::insert(const std::u32string& s) {
  keepInside();
  int64_t length = int64_t(Text.size());
  int64_t lo = std::min(caret, anchor), hi = std::max(caret, anchor);
  int64_t n = int64_t(s.size());
  if (Max > 0) {
    // The selection is about to go, so its length counts as free. With `Max` 8, 8 code points and
    // 3 selected, a paste of 5 keeps its first 3. A text already over the limit gives 0, not a
    // negative count.
    int64_t room = std::max<int64_t>(0, Max - (length - (hi - lo)));
    if (n > room) {
      fullAt = now();
      n = room;
    }
  }
  Text.replace(size_t(lo), size_t(hi - lo), s, 0, size_t(n));
  caret = anchor = lo + n;
}

std::string TextInput::value() const { return encode(Text.data(), Text.size()); }

// Does not apply `Max` and calls no callback; the caret goes to the end.
void TextInput::setValue(const std::string& s) {
  Text = decode(s);
  caret = anchor = int64_t(Text.size());
}

// `Font` takes its values in another order than this function, with `med` last. The field still
// has to be added to a parent.
TextInputP newInput(bool mono, bool med, double size, double spacing, double padX) {
  auto t = std::make_shared<TextInput>();
  t->F = ui::Font{mono, size, spacing, med};
  t->PadX = padX;
  return t;
}

}  // namespace ui
