// The physical key table (SDL scancodes and US layout characters) and the layout's key characters.
#include <array>

#include "plat/internal.h"

namespace plat {
namespace detail {
namespace {

// Maps keys to SDL scancodes and back, finds the text of a key, and decodes UTF-8 into code
// points. `keyTable` is indexed by the key's number, and the reverse array is built from it on
// first use, so a changed row takes effect in both directions. `keyLayoutName` chooses where a
// key's text comes from: the headless layout, the US column of the table, or SDL's current layout
// by way of `scancodeOf` and `layoutCharOf`.
struct KeyInfo {
  SDL_Scancode sc;
  // Never null: a key without a printable character has "", and so does Space, for which
  // `layoutCharOf` gives "" too.
  const char* us;
};

// In the order of plat::Key.
constexpr KeyInfo keyTable[] = {
    {SDL_SCANCODE_A, "a"},
    {SDL_SCANCODE_B, "b"},
    {SDL_SCANCODE_C, "c"},
    {SDL_SCANCODE_D, "d"},
    {SDL_SCANCODE_E, "e"},
    {SDL_SCANCODE_F, "f"},
    {SDL_SCANCODE_G, "g"},
    {SDL_SCANCODE_H, "h"},
    {SDL_SCANCODE_I, "i"},
    {SDL_SCANCODE_J, "j"},
    {SDL_SCANCODE_K, "k"},
    {SDL_SCANCODE_L, "l"},
    {SDL_SCANCODE_M, "m"},
    {SDL_SCANCODE_N, "n"},
    {SDL_SCANCODE_O, "o"},
    {SDL_SCANCODE_P, "p"},
    {SDL_SCANCODE_Q, "q"},
    {SDL_SCANCODE_R, "r"},
    {SDL_SCANCODE_S, "s"},
    {SDL_SCANCODE_T, "t"},
    {SDL_SCANCODE_U, "u"},
    {SDL_SCANCODE_V, "v"},
    {SDL_SCANCODE_W, "w"},
    {SDL_SCANCODE_X, "x"},
    {SDL_SCANCODE_Y, "y"},
    {SDL_SCANCODE_Z, "z"},
    {SDL_SCANCODE_0, "0"},
    {SDL_SCANCODE_1, "1"},
    {SDL_SCANCODE_2, "2"},
    {SDL_SCANCODE_3, "3"},
    {SDL_SCANCODE_4, "4"},
    {SDL_SCANCODE_5, "5"},
    {SDL_SCANCODE_6, "6"},
    {SDL_SCANCODE_7, "7"},
    {SDL_SCANCODE_8, "8"},
    {SDL_SCANCODE_9, "9"},
    {SDL_SCANCODE_KP_0, ""},
    {SDL_SCANCODE_KP_1, ""},
    {SDL_SCANCODE_KP_2, ""},
    {SDL_SCANCODE_KP_3, ""},
    {SDL_SCANCODE_KP_4, ""},
    {SDL_SCANCODE_KP_5, ""},
    {SDL_SCANCODE_KP_6, ""},
    {SDL_SCANCODE_KP_7, ""},
    {SDL_SCANCODE_KP_8, ""},
    {SDL_SCANCODE_KP_9, ""},
    {SDL_SCANCODE_KP_PLUS, ""},
    {SDL_SCANCODE_KP_MINUS, ""},
    {SDL_SCANCODE_KP_MULTIPLY, ""},
    {SDL_SCANCODE_KP_DIVIDE, ""},
    {SDL_SCANCODE_KP_PERIOD, ""},
    {SDL_SCANCODE_KP_ENTER, ""},
    {SDL_SCANCODE_KP_EQUALS, ""},
    {SDL_SCANCODE_F1, ""},
    {SDL_SCANCODE_F2, ""},
    {SDL_SCANCODE_F3, ""},
    {SDL_SCANCODE_F4, ""},
    {SDL_SCANCODE_F5, ""},
    {SDL_SCANCODE_F6, ""},
    {SDL_SCANCODE_F7, ""},
    {SDL_SCANCODE_F8, ""},
    {SDL_SCANCODE_F9, ""},
    {SDL_SCANCODE_F10, ""},
    {SDL_SCANCODE_F11, ""},
    {SDL_SCANCODE_F12, ""},
    {SDL_SCANCODE_F13, ""},
    {SDL_SCANCODE_F14, ""},
    {SDL_SCANCODE_F15, ""},
    {SDL_SCANCODE_F16, ""},
    {SDL_SCANCODE_F17, ""},
    {SDL_SCANCODE_F18, ""},
    {SDL_SCANCODE_F19, ""},
    {SDL_SCANCODE_F20, ""},
    {SDL_SCANCODE_F21, ""},
    {SDL_SCANCODE_F22, ""},
    {SDL_SCANCODE_F23, ""},
    {SDL_SCANCODE_F24, ""},
    {SDL_SCANCODE_SPACE, ""},
    {SDL_SCANCODE_RETURN, ""},
    {SDL_SCANCODE_ESCAPE, ""},
    {SDL_SCANCODE_BACKSPACE, ""},
    {SDL_SCANCODE_DELETE, ""},
    {SDL_SCANCODE_INSERT, ""},
    {SDL_SCANCODE_TAB, ""},
    {SDL_SCANCODE_HOME, ""},
    {SDL_SCANCODE_END, ""},
    {SDL_SCANCODE_PAGEUP, ""},
    {SDL_SCANCODE_PAGEDOWN, ""},
    {SDL_SCANCODE_UP, ""},
    {SDL_SCANCODE_DOWN, ""},
    {SDL_SCANCODE_LEFT, ""},
    {SDL_SCANCODE_RIGHT, ""},
    {SDL_SCANCODE_COMMA, ","},
    {SDL_SCANCODE_PERIOD, "."},
    {SDL_SCANCODE_MINUS, "-"},
    {SDL_SCANCODE_EQUALS, "="},
    {SDL_SCANCODE_SLASH, "/"},
    {SDL_SCANCODE_SEMICOLON, ";"},
    {SDL_SCANCODE_APOSTROPHE, "'"},
    {SDL_SCANCODE_LEFTBRACKET, "["},
    {SDL_SCANCODE_RIGHTBRACKET, "]"},
    {SDL_SCANCODE_BACKSLASH, "\\"},
    {SDL_SCANCODE_GRAVE, "`"},
    {SDL_SCANCODE_NONUSBACKSLASH, ""},
    {SDL_SCANCODE_LSHIFT, ""},
    {SDL_SCANCODE_RSHIFT, ""},
    {SDL_SCANCODE_LCTRL, ""},
    {SDL_SCANCODE_RCTRL, ""},
    {SDL_SCANCODE_LALT, ""},
    {SDL_SCANCODE_RALT, ""},
    {SDL_SCANCODE_LGUI, ""},
    {SDL_SCANCODE_RGUI, ""},
    {SDL_SCANCODE_CAPSLOCK, ""},
    {SDL_SCANCODE_NUMLOCKCLEAR, ""},
    {SDL_SCANCODE_SCROLLLOCK, ""},
    {SDL_SCANCODE_PRINTSCREEN, ""},
    {SDL_SCANCODE_PAUSE, ""},
    {SDL_SCANCODE_APPLICATION, ""},
};
// This checks the number of rows, not their order: two swapped rows still compile, so a new key
// needs its row at the same position as in the enum.
static_assert(sizeof keyTable / sizeof keyTable[0] == size_t(KeyCount),
              "the key table must name every plat::Key");

const std::array<int, SDL_NUM_SCANCODES>& reverseTable() {
  static const std::array<int, SDL_NUM_SCANCODES> t = [] {
    std::array<int, SDL_NUM_SCANCODES> a;
    // -1 marks a scancode without a key; 0 would not do, being the number of the first key.
    a.fill(-1);
    for (int i = 0; i < KeyCount; i++) a[keyTable[i].sc] = i;
    // Keyboards that report these instead of the usual code for the same place.
    a[SDL_SCANCODE_NONUSHASH] = int(Key::Backslash);
    // These aliases work one way: `scancodeOf` still gives the code from the key's own row.
    a[SDL_SCANCODE_MENU] = int(Key::ContextMenu);
    return a;
  }();
  return t;
}

}  // namespace

SDL_Scancode scancodeOf(Key k) { return validKey(k) ? keyTable[int(k)].sc : SDL_SCANCODE_UNKNOWN; }

int keyOfScancode(SDL_Scancode sc) {
  // Scancode 0 is SDL's unknown key, and the upper bound is needed because the array's [] does not
  // check its index.
  if (int(sc) <= 0 || int(sc) >= SDL_NUM_SCANCODES) return -1;
  return reverseTable()[sc];
}

const char* usLayoutChar(Key k) { return validKey(k) ? keyTable[int(k)].us : ""; }

// Adds to `out` without clearing it. `s` must be non-null and end in a zero byte, which is what
// stops the loop.
void decodeUtf8(const char* s, std::u32string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned char c = *p;
    // n is the number of bytes that follow the lead byte: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives
    // 3. A continuation byte met in lead position, or 0xF8 and above, gives -1.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0) {
      out += char32_t(0xFFFD);
      p++;
      continue;
    }
    // The mask strips the length bits from the lead byte. C3 A9 starts as 3, and the loop makes it
    // (3 << 6) | 0x29 = 0xE9.
    char32_t v = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    int i = 1;
    for (; i <= n; i++) {
      // The terminating zero is no continuation byte either, so a sequence cut off by the end of
      // the text stops here and nothing past it is read.
      if ((p[i] & 0xC0) != 0x80) break;
      v = (v << 6) | (p[i] & 0x3F);
    }
    // E2 82 41 gives U+FFFD for E2, another for the stray 82, and then a plain A.
    if (i <= n) {  // cut short: skip the lead byte only and resynchronise
      out += char32_t(0xFFFD);
      p++;
      continue;
    }
    // The smallest value that needs each length. C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    bool ok = v >= least[n] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
    out += ok ? v : char32_t(0xFFFD);
    // A refused value of full length is skipped whole, so C0 80 yields one U+FFFD, not two.
    p += n + 1;
  }
}

std::string layoutCharOf(SDL_Keycode kc) {
  // SDL sets the mask bit on key codes that stand for no character, such as arrows and function
  // keys. The other tests drop space, control codes, surrogates and values beyond Unicode.
  if (kc <= 0x20 || (kc & SDLK_SCANCODE_MASK) || kc == 0x7F || (kc >= 0x80 && kc < 0xA0) ||
      kc > 0x10FFFF || (kc >= 0xD800 && kc <= 0xDFFF))
    return "";
  char32_t c = char32_t(kc);
  // Folds ASCII capitals only: 0x51 (Q) becomes 0x71 (q), and other characters pass as they are.
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  std::string s;
  appendUtf8(s, c);
  return s;
}

}  // namespace detail

std::string keyLayoutName(Key k) {
  using namespace detail;
  if (!validKey(k)) return "";
  // Headless mode returns here, before any call to SDL; a key with no layout entry falls back to
  // its US character.
  if (hl.on) return hl.layout[int(k)].empty() ? usLayoutChar(k) : hl.layout[int(k)];
  // `videoUp` returns "" on success, so a non-empty text means that there is no display to ask.
  // The call can itself start the video.
  if (!videoUp().empty()) return usLayoutChar(k);
  // SDL is asked on each call and nothing is cached here, so a changed keymap shows as soon as SDL
  // knows of it.
  return layoutCharOf(SDL_GetKeyFromScancode(scancodeOf(k)));
}

}  // namespace plat
