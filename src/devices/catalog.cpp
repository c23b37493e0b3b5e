// The effect catalogue, the glyph table and the glyph cache and drawing.
#include "devices/catalog.h"

#include <cmath>
#include <unordered_map>

#include "ui/gfx.h"

namespace devices {

namespace {

// Looks up effects by code and draws their line icons. Descriptions and glyph paths sit in
// separate tables joined only by the code, so a new effect needs an entry in both. Drawing goes
// through fxGlyphPts, which turns a path into points on first use and keeps them, and fxGlyphDraw
// then scales those points for each call. The cache and its miss counter are shared by the whole
// program and are never cleared here.
const std::unordered_map<std::string, fxInfo>& catalogue() {
  // Built once, on the first call. The map has no useful order, so a list meant for display has to
  // take its order from elsewhere, such as fxCats for the categories.
  static const std::unordered_map<std::string, fxInfo> m = {
      {"xe-1", {"space", "repeats that fade, tape style.", "repeat tape"}},
      {"xv-1", {"space", "a room or a hall around the sound.", "room hall"}},
      {"xt-4", {"space", "clean repeats in time with the song.", "repeat sync"}},
      {"xs-1", {"space", "a reverb with octaves on top.", "reverb octave ambient"}},
      {"xw-2", {"space", "more or less stereo width.", "stereo mono"}},
      {"xf-1", {"motion", "a jet sweep from a short delay.", "jet sweep"}},
      {"xc-3", {"motion", "detuned copies, wide and soft.", "detune ensemble"}},
      {"xf-6", {"motion", "moving notches, a swirl.", "swirl sweep"}},
      {"xr-1", {"motion", "ring mod, metal and bells.", "ringmod metal"}},
      {"xc-1", {"dyn", "evens out the loud and soft parts.", "comp glue punch"}},
      {"xb-3", {"dyn", "a 3 band compressor.", "multiband comp"}},
      {"xw-1", {"dyn", "a hard ceiling for the level.", "loud ceiling master"}},
      {"xg-2", {"dyn", "cuts the sound under a level.", "noise gate"}},
      {"xs-6", {"dyn", "combs the hiss down.", "denoise hiss"}},
      {"xq-1", {"tone", "boost or cut bands of the spectrum.", "equalizer bands"}},
      {"xv-4", {"tone", "low, high and band pass that moves.", "lowpass highpass cutoff"}},
      {"xd-1", {"color", "soft to hard distortion.", "distort overdrive fuzz"}},
      {"xc-60", {"color", "tape heat, wow and flutter.", "saturate warm"}},
      {"xj-2", {"color", "a warped, slowed cassette.", "vaporwave cassette lofi"}},
      {"xb-12", {"color", "fewer bits and a lower rate.", "bitcrush lofi"}},
      {"xn-1", {"color", "vinyl crackle and grit.", "vinyl noise lofi"}},
      {"xg-1", {"color", "a thicker, heavier body.", "fat thick"}},
      {"xp-24", {"pitch", "pitch shift in steps.", "shift transpose octave"}},
      {"xt-53", {"pitch", "a tuner for any edo.", "tune edo"}},
      {"xk-7", {"pitch", "pitch correction for voices.", "autotune vocal"}},
      {"xv-40", {"pitch", "a synth that talks.", "robot voice carrier"}},
      {"xl-6", {"mod", "moves any value in a cycle.", "modulate wobble"}},
      {"xa-4", {"mod", "moves a value with each hit.", "envelope follower"}},
      {"xm-2", {"look", "a light show made from the sound.", "visual lights"}},
      {"xm-3", {"look", "a small pet that lives on the sound.", "visual creature"}},
      {"xa-1", {"note", "plays held chords as patterns.", "arp pattern"}},
      {"xk-1", {"note", "keeps notes in a scale.", "key quantize"}},
      {"xh-1", {"note", "small drift in time and velocity.", "loose feel"}},
      {"xc-4", {"note", "one key plays a chord.", "harmony"}},
      {"xt-8", {"note", "notes that bounce and fall.", "bounce generative"}},
  };
  return m;
}

// Entries are only added, and an unordered_map keeps references to its elements valid when it
// grows, so the references fxGlyphPts hands out stay good while other glyphs are added. Erasing
// entries would break that.
std::unordered_map<std::string, std::vector<polyline>> glyphCache;
size_t flattens = 0;

}  // namespace

// An unknown code yields one shared default record instead of adding an entry, so the returned
// reference is valid either way and callers need no null check.
const fxInfo& fxInfoOf(const std::string& code) {
  static const fxInfo none;
  auto& m = catalogue();
  auto it = m.find(code);
  return it == m.end() ? none : it->second;
}

// Pairs the short category key used in the catalogue with the label to show: "dyn" becomes
// "dynamics", "mod" becomes "modulate". A key missing here would leave its effects without a
// label. Being a vector, it also keeps a fixed order.
const std::vector<std::pair<std::string, std::string>>& fxCats() {
  static const std::vector<std::pair<std::string, std::string>> c = {
      {"space", "space"}, {"motion", "motion"}, {"dyn", "dynamics"}, {"tone", "tone"},
      {"color", "color"}, {"pitch", "pitch"},   {"mod", "modulate"}, {"look", "look"},
      {"note", "note effects"}};
  return c;
}

// Paths are laid out on a grid 24 wide and 16 high, the size fxGlyphDraw scales from. The last
// three keys have no catalogue entry, so a key found here is not necessarily an effect.
const std::vector<std::pair<std::string, std::string>>& fxGlyphs() {
  static const std::vector<std::pair<std::string, std::string>> g = {
      {"xe-1", "M2 8a3 3 0 0 1 6 0a3 3 0 0 1-6 0M11 8a2 2 0 0 1 4 0a2 2 0 0 1-4 0M18 8a1 1 0 0 1 2 0a1 1 0 0 1-2 0"},
      {"xv-1", "M3 13V5l9-3 9 3v8zM8 13V9h8v4"},
      {"xt-4", "M3 12V4M8 12V6M13 12V8M18 12v-2M2 13h20"},
      {"xs-1", "M3 13l5-5 4 3 4-6 5 4M12 2v3M10.5 3.5h3M19 2v2"},
      {"xw-2", "M12 3v10M9 8H2M4 6L2 8l2 2M15 8h7M20 6l2 2-2 2"},
      {"xf-1", "M2 8C6 2 8 14 12 8S18 2 22 8M2 11C6 5 8 15 12 11"},
      {"xc-3", "M2 6C6 2 8 10 12 6S18 2 22 6M2 10C6 6 8 14 12 10S18 6 22 10"},
      {"xf-6", "M2 4h3l2 8 2-8h2l2 8 2-8h2l2 8 2-8h2"},
      {"xr-1", "M7 12c0-6 2-8 5-8s5 2 5 8zM10 14a2 2 0 0 0 4 0M12 2v2"},
      {"xc-1", "M2 14l8-8 12-3M2 14h20M2 14V2"},
      {"xb-3", "M2 13V7h6v6M9 13V4h6v9M16 13V9h6v4M2 14h20"},
      {"xw-1", "M2 4h20M2 13l4-6 3 3 3-6h8M2 14h20"},
      {"xg-2", "M2 12h5V4h10v8h5M7 14h10"},
      {"xs-6", "M3 3v10M7 5v8M11 7v6M15 9v4M19 11v2M2 14h20"},
      {"xq-1", "M2 10C6 10 6 4 9 4s3 8 6 8 3-6 7-6"},
      {"xv-4", "M2 6h10c4 0 5 2 6 4s2 4 4 4M2 14h20"},
      {"xd-1", "M2 14C4 14 6 2 10 2h4v12h4V2h4"},
      {"xc-60", "M3 8a3 3 0 0 1 6 0a3 3 0 0 1-6 0M15 8a3 3 0 0 1 6 0a3 3 0 0 1-6 0M6 11h12M2 4h20"},
      {"xj-2", "M2 4h20v9H2zM7 9a1 1 0 0 1 2 0a1 1 0 0 1-2 0M15 9a1 1 0 0 1 2 0a1 1 0 0 1-2 0"},
      {"xb-12", "M2 14V11h4V8h4V5h4V2h4v3h4"},
      {"xn-1", "M4 8a8 6 0 0 1 16 0a8 6 0 0 1-16 0M11 8a1 1 0 0 1 2 0a1 1 0 0 1-2 0"},
      {"xg-1", "M2 8C2 2 22 2 22 8S2 14 2 8zM7 8h10"},
      {"xp-24", "M2 13h5V9h5V5h5V2h5M19 5l3-3"},
      {"xt-53", "M3 13a9 9 0 0 1 18 0M12 13l4-7M12 3v2M5 7l1 1M19 7l-1 1"},
      {"xk-7", "M2 10c3-6 5-6 7 0s4 6 6 0M15 10h7M2 4h20"},
      {"xv-40", "M4 3h16v10H4zM8 7h2M14 7h2M8 10h8"},
      {"xl-6", "M2 8C4 2 6 2 7 8S10 14 12 8S15 2 17 8S20 14 22 8"},
      {"xa-4", "M2 14L6 3l4 5h6l6 6"},
      {"xm-2", "M9 8a3 3 0 0 1 6 0a3 3 0 0 1-6 0M12 1v3M12 12v3M4 8h3M17 8h3M6 3l2 2M18 3l-2 2"},
      {"xm-3", "M6 13a6 6 0 0 1 12 0zM10 10v1M14 10v1M8 8L6 4M16 8l2-4"},
      {"xa-1", "M2 13h4M7 10h4M12 7h4M17 4h4M2 14h20"},
      {"xk-1", "M2 3h20v11H2zM6 3v11M10 3v11M14 3v11M18 3v11"},
      {"xh-1", "M2 12l3-1 3 1 4-2 3 2 3-1 4 1M4 6h.5M9 4h.5M15 7h.5M20 5h.5"},
      {"xc-4", "M6 12a2 2 0 0 1 4 0a2 2 0 0 1-4 0M6 8a2 2 0 0 1 4 0a2 2 0 0 1-4 0M10 12V2h6"},
      {"xt-8", "M2 2c2 0 3 12 5 12s3-8 5-8 3 8 5 8 2-4 4-4"},
      {"plug", "M8 2v4M16 2v4M5 6h14v3a7 5 0 0 1-14 0zM12 14v2"},
      {"scan", "M5 7a5 5 0 0 1 10 0a5 5 0 0 1-10 0M14 11l5 4"},
      {"dirs", "M2 4h7l2 2h11v8H2zM2 8h20"},
  };
  return g;
}

// Searches the table rather than the cache, so asking about a key neither flattens it nor leaves
// an entry behind.
bool hasGlyph(const std::string& key) {
  for (auto& [k, p] : fxGlyphs())
    if (k == key) return true;
  return false;
}

// A hit returns at once; a miss searches the table, flattens the path and stores it. An unknown
// key is flattened from empty text and stored too, so it costs one miss and not one per frame.
const std::vector<polyline>& fxGlyphPts(const std::string& key) {
  auto it = glyphCache.find(key);
  if (it != glyphCache.end()) return it->second;
  std::string text;
  for (auto& [k, pth] : fxGlyphs())
    if (k == key) text = pth;
  // Counts misses only, so drawing the same glyph a hundred times raises it by one; glyphFlattens
  // reports it.
  flattens++;
  return glyphCache.emplace(key, svgPolys(text)).first->second;
}

size_t glyphFlattens() { return flattens; }

void fxGlyphDraw(ui::Ctx& c, const std::string& key, const std::string& color, double x, double y,
                 double w, double h, double lw) {
  const auto& polys = fxGlyphPts(key);
  // The smaller ratio keeps the proportions and fits both ways. A 48 by 48 box gives min(2, 3) =
  // 2, a glyph 48 by 32, and the next line centres it by moving it down 8.
  double s = std::min(w / 24, h / 16);
  double ox = x + (w - 24 * s) / 2, oy = y + (h - 16 * s) / 2;
  // The width is used as given and not multiplied by the scale, so strokes look equally heavy at
  // each glyph size. These three settings stay on the context after the call.
  c.LineWidth = lw;
  c.LineCap = "square";
  c.LineJoin = "miter";
  for (auto& pl : polys) {
    // A buffer of our own: the context's scratch lists are used by the stroker itself.
    static std::vector<ui::pt> t;
    // Clearing keeps the capacity, so repeated drawing seldom allocates. The buffer is static and
    // shared by all calls, which ties this function to one thread at a time.
    t.clear();
    for (auto& q : pl) t.push_back({ox + s * q.x, oy + s * q.y});
    c.strokePoly(t, false, color);
  }
}

}  // namespace devices
