// The theme table, colour mixing and the palette that `theme` recomputes.
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "plat/plat.h"
#include "ui/kit.h"

namespace ui {

// Turns a chosen theme and contrast into the shared palette `pal`, by mixing each theme's
// background and foreground in fixed proportions. `kit::theme` drives it: it finds the row, has
// `surfaces` set the plate colour, and then fills the other slots from that colour, the background
// and the accents. Colours travel as "#rrggbb" strings, parsed by `hexRGB` and made by `hexOf`,
// which remembers its results. The first row is also the fallback for an unknown id, so its place
// matters.
const std::vector<theme> themes = {
    {"dark", "dark", "base", "#000000", "#F2F2F0", "#2D6FD6", "#2FA86B", "#FF5A00"},
    {"dim", "dim", "base", "#1B1B1B", "#F2F2F0", "#2D6FD6", "#2FA86B", "#FF5A00"},
    {"light", "light", "base", "#F4F4F2", "#111111", "#2D6FD6", "#2FA86B", "#FF5A00"},
    {"github-dark", "github dark", "dark", "#0d1117", "#e6edf3", "#58a6ff", "#3fb950", "#f0883e"},
    {"one-dark-pro", "one dark pro", "dark", "#282c34", "#abb2bf", "#61afef", "#98c379", "#d19a66"},
    {"dracula", "dracula official", "dark", "#282a36", "#f8f8f2", "#bd93f9", "#50fa7b", "#ff79c6"},
    {"atom-one-dark", "atom one dark", "dark", "#282c34", "#abb2bf", "#61aeee", "#98c379", "#e06c75"},
    {"ayu-dark", "ayu dark", "dark", "#0b0e14", "#bfbdb6", "#59c2ff", "#aad94c", "#ff8f40"},
    {"ayu-mirage", "ayu mirage", "dark", "#242936", "#cccac2", "#73d0ff", "#d5ff80", "#ffad66"},
    {"tokyo-night", "tokyo night", "dark", "#1a1b26", "#c0caf5", "#7aa2f7", "#9ece6a", "#ff9e64"},
    {"monokai-pro", "monokai pro", "dark", "#2d2a2e", "#fcfcfa", "#78dce8", "#a9dc76", "#fc9867"},
    {"winter-is-coming", "winter is coming dark", "dark", "#011627", "#a7dbf7", "#6dbdfa", "#22da6e",
     "#ffcb6b"},
    {"night-owl", "night owl", "dark", "#011627", "#d6deeb", "#82aaff", "#addb67", "#f78c6c"},
    {"one-monokai", "one monokai", "dark", "#282c34", "#abb2bf", "#56b6c2", "#98c379", "#e5c07b"},
    {"catppuccin-mocha", "catppuccin mocha", "dark", "#1e1e2e", "#cdd6f4", "#89b4fa", "#a6e3a1",
     "#fab387"},
    {"catppuccin-macchiato", "catppuccin macchiato", "dark", "#24273a", "#cad3f5", "#8aadf4",
     "#a6da95", "#f5a97f"},
    {"catppuccin-frappe", "catppuccin frapp\u00e9", "dark", "#303446", "#c6d0f5", "#8caaee", "#a6d189",
     "#ef9f76"},
    {"synthwave-84", "synthwave '84", "dark", "#262335", "#ffffff", "#36f9f6", "#72f1b8", "#ff7edb"},
    {"shades-of-purple", "shades of purple", "dark", "#2d2b55", "#ffffff", "#9effff", "#a5ff90",
     "#ff9d00"},
    {"palenight", "palenight", "dark", "#292d3e", "#a6accd", "#82aaff", "#c3e88d", "#f78c6c"},
    {"cobalt2", "cobalt2", "dark", "#193549", "#ffffff", "#0088ff", "#3ad900", "#ffc600"},
    {"gruvbox-dark", "gruvbox dark", "dark", "#282828", "#ebdbb2", "#83a598", "#b8bb26", "#fe8019"},
    {"noctis", "noctis", "dark", "#052529", "#b2cacd", "#49ace9", "#49e9a6", "#e66533"},
    {"nord", "nord", "dark", "#2e3440", "#d8dee9", "#81a1c1", "#a3be8c", "#d08770"},
    {"github-light", "github light", "light", "#ffffff", "#1f2328", "#0969da", "#1a7f37", "#bc4c00"},
    {"ayu-light", "ayu light", "light", "#fcfcfc", "#5c6166", "#399ee6", "#86b300", "#fa8d3e"},
    {"winter-is-coming-light", "winter is coming light", "light", "#ffffff", "#236ebf", "#7c2cbd",
     "#08916a", "#da5221"},
    {"light-owl", "light owl", "light", "#fbfbfb", "#403f53", "#4876d6", "#08916a", "#de3d3b"},
    {"tokyo-night-light", "tokyo night light", "light", "#e6e7ed", "#343b59", "#2959aa", "#33635c",
     "#965027"},
    {"catppuccin-latte", "catppuccin latte", "light", "#eff1f5", "#4c4f69", "#1e66f5", "#40a02b",
     "#fe640b"},
    {"atom-one-light", "atom one light", "light", "#fafafa", "#383a42", "#4078f2", "#50a14f",
     "#e45649"},
    {"gruvbox-light", "gruvbox light", "light", "#fbf1c7", "#3c3836", "#076678", "#79740e", "#af3a03"},
    {"noctis-lux", "noctis lux", "light", "#fef8ec", "#005661", "#0094f0", "#00b368", "#e64100"},
    {"bluloco-light", "bluloco light", "light", "#f9f9f9", "#383a42", "#275fe4", "#23974a", "#df631c"},
    {"solarized-light", "solarized light", "light", "#fdf6e3", "#657b83", "#268bd2", "#859900",
     "#cb4b16"},
};

kit uiKit;

// Values in force until `kit::theme` first runs. Slot 15 is an "rgba" string, which `hexRGB`
// cannot read, so it must not be passed to `mix`.
std::array<std::string, 18> pal = {
    "#2D6FD6", "#2FA86B", "#F2F2F0", "#FF5A00", "#1B1B1B", "#BDBDBA",
    "#F2F2F0", "#000000", "#333333", "#555555", "#0c0c0c", "#070707",
    "#3a3a3a", "#151515", "#111111", "rgba(0,0,0,.86)", "#000000", "#000000"};

namespace {

// Reads two hex digits at `i`; a missing or foreign character makes the whole pair 0. Colours
// therefore need all six digits: "#fff" would read as 255, 0, 0.
int hexPair(const std::string& s, size_t i) {
  int v = 0;
  for (size_t j = i; j < i + 2; j++) {
    if (j >= s.size()) return 0;
    char c = s[j];
    int d = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return 0;
    v = v * 16 + d;
  }
  return v;
}

std::unordered_map<int, std::string>& hexCache() {
  static std::unordered_map<int, std::string> m;
  return m;
}

}  // namespace

rgb3 hexRGB(const std::string& s) {
  return {double(hexPair(s, 1)), double(hexPair(s, 3)), double(hexPair(s, 5))};
}

// Channels must lie within 0 to 255, or their bits would run into each other in the key; `mix`
// clamps them first. Digits come out in lower case, which matters where colours are compared as
// strings.
std::string hexOf(int r, int g, int b) {
  int key = (r << 16) | (g << 8) | b;
  auto& cache = hexCache();
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // Keeps the cache from growing without end. Results are returned by value, so no caller is left
  // with a dangling string.
  if (cache.size() > 16384) cache.clear();
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r & 255, g & 255, b & 255);
  return cache.emplace(key, buf).first->second;
}

// Halves always go up: 2.5 gives 3 and -2.5 gives -2, where `std::round` would give -3.
double jsRound(double x) { return std::floor(x + 0.5); }

// `t` 0 gives `a` and 1 gives `b`. For "#000000" and "#F2F2F0" at 0.112 the channels 27.1 and
// 26.88 both round to 27, giving "#1b1b1b".
std::string mix(const std::string& a, const std::string& b, double t) {
  rgb3 x = hexRGB(a), y = hexRGB(b);
  auto ch = [t](double p, double q) {
    double v = jsRound(p + t * (q - p));
    if (!(v >= 0)) return 0;  // NaN too
    return v > 255 ? 255 : int(v);
  };
  return hexOf(ch(x.r, y.r), ch(x.g, y.g), ch(x.b, y.b));
}

void kit::theme(const std::string& id, double c) {
  themeId = id;
  contrast = c;
  // Stays on the first row when no id matches; `themeId` still keeps the name that was asked for.
  const ui::theme* row = &themes[0];
  for (auto& t : themes)
    if (t.id == id) {
      row = &t;
      break;
    }
  // The name is checked before `surfaces` compares it, so an unknown skin becomes "flat" for
  // everything that follows.
  skin = skinOf(skin);
  surfaces(*row);
  const std::string &bg = row->bg, &fg = row->fg;
  // `surfaces` has just set this slot; read any earlier it would still hold the plate colour of
  // the previous theme.
  const std::string base = pal[16];
  // Contrast scales each share, and the cap of 0.9 keeps lines and dim text from merging with the
  // foreground: slot 9 at contrast 3 would be 1.053 and is held at 0.9.
  pal[4] = mix(base, fg, std::min(0.9, 0.112 * c));
  pal[8] = mix(base, fg, std::min(0.9, 0.211 * c));
  pal[12] = mix(base, fg, std::min(0.9, 0.24 * c));
  pal[9] = mix(base, fg, std::min(0.9, 0.351 * c));
  // From here the mixes start at the plain background rather than the plate colour; the two differ
  // only in skins that tint their plates.
  pal[10] = mix(bg, fg, std::min(0.9, 0.05 * c));
  pal[11] = mix(bg, fg, std::min(0.9, 0.029 * c));
  pal[13] = mix(bg, fg, std::min(0.9, 0.087 * c));
  pal[14] = mix(bg, fg, std::min(0.9, 0.07 * c));
  pal[7] = bg;
  pal[6] = fg;
  pal[0] = row->a1;
  pal[1] = row->a2;
  pal[2] = fg;
  pal[3] = row->a4;
  // This text colour stays between 45 % and 97 % of the way to the foreground: contrast 1 gives
  // 0.78, and contrast 2 would give 1.08 and is cut to 0.97.
  pal[5] = mix(bg, fg, std::min(0.97, std::max(0.45, 0.78 + 0.3 * (c - 1))));
  rgb3 b = hexRGB(bg);
  char buf[48];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,.86)", int(b.r), int(b.g), int(b.b));
  pal[15] = buf;
  // Colours change across the page: no tile is worth comparing.
  plat::redrawWhole();
}

}  // namespace ui
