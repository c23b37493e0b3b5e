// Fonts and text: the two built-in faces, faces by size, shaping, the width and run caches, and
// drawing text from the glyph atlas.
//
// Shaping and metrics come from HarfBuzz on the embedded font data, unhinted, at 1/65536 pixel,
// so widths follow the face's own advances at any size; glyph images come from FreeType (light
// hinting, vertical only) at four horizontal sub-pixel phases and live in the shared atlas.
#include <hb-ot.h>
#include <hb.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "ui/batch.h"
#include "ui/gfx.h"

namespace ui {

namespace fontdata {
// Turns a string and a Font into a width or into quads in a context's vertex list. faceF keeps one
// Face per kind and size; textW and runOf shape with it through a single scratch buffer and
// remember the results; drawText walks a run, has the face make glyph images that the present
// atlas generation lacks, and writes a quad for each glyph in view. This state sits in one
// fontState without locking, so calls must not overlap between threads. Loading fonts empties the
// faces and caches, since they depend on the font data.
extern const unsigned char regular[];
extern const size_t regularSize;
extern const unsigned char medium[];
extern const size_t mediumSize;
}  // namespace fontdata

namespace {

constexpr double unit = 65536;  // shaping positions per device pixel
// The entries one generation holds before the swap, so a twoGen keeps at most twice as many, 8192.
constexpr size_t genCap = 4096;

struct source {
  const uint8_t* data = nullptr;
  size_t n = 0;
  hb_face_t* hb = nullptr;
};

// An image is valid only while gen equals the atlas generation; 0 marks one never made, as the
// atlas starts counting at 1. `empty` stays true for blank glyphs and for those that could not be
// made.
struct glyphImg {
  uint32_t gen = 0;
  atlas::slot s;
  int left = 0, top = 0;
  bool empty = true;
};

// Two generations of a dictionary: the entries used since the last swap survive one more.
template <class Map>
struct twoGen {
  Map cur, prev;
  template <class View>
  typename Map::mapped_type* find(const View& v) {
    auto it = cur.find(v);
    if (it != cur.end()) return &it->second;
    auto old = prev.find(v);
    if (old == prev.end()) return nullptr;
    // Key and value are copied out before the store, because a full `cur` makes store replace
    // `prev`, which would destroy the entry while it is being read.
    typename Map::key_type k = old->first;
    typename Map::mapped_type val = old->second;
    return &store(std::move(k), std::move(val));
  }
  // Map nodes keep their address when the map grows or is moved, so the returned reference
  // survives the next swap and ends with the one after it, or with clear.
  typename Map::mapped_type& store(typename Map::key_type k, typename Map::mapped_type v) {
    if (cur.size() >= genCap) {
      prev = std::move(cur);
      cur = Map{};
    }
    return cur.insert_or_assign(std::move(k), std::move(v)).first->second;
  }
  void clear() {
    cur.clear();
    prev.clear();
  }
};

uint64_t bitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

size_t hashMix(size_t h, uint64_t v) {
  return size_t((uint64_t(h) ^ v) * 0x9E3779B97F4A7C15ull) ^ (size_t(h) >> 29);
}

struct widthKey {
  Font f;
  std::string s;
};
struct widthView {
  const Font& f;
  std::string_view s;
};
// Being transparent, the hash and the equality let a lookup use a view without copying the string.
// Key and view must hash alike, so both go through `of`.
struct widthHash {
  using is_transparent = void;
  size_t of(const Font& f, std::string_view s) const {
    size_t h = std::hash<std::string_view>{}(s);
    h = hashMix(h, bitsOf(f.Size));
    h = hashMix(h, bitsOf(f.Spacing));
    return hashMix(h, uint64_t(f.Mono) | (uint64_t(f.Med) << 1));
  }
  size_t operator()(const widthKey& k) const { return of(k.f, k.s); }
  size_t operator()(const widthView& k) const { return of(k.f, k.s); }
};
struct widthEq {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.f == b.f && std::string_view(a.s) == std::string_view(b.s);
  }
};

// The key owns its face. That keeps alive the glyph records the cached run points to, even after
// faceF has dropped the face, and keeps the address from being reused by another face while it
// serves as a key.
struct runKey {
  FaceP fc;
  std::string s;
  double sp = 0;
  bool spaced = false;
};
struct runView {
  const Face* fc;
  std::string_view s;
  double sp;
  bool spaced;
};
struct runHash {
  using is_transparent = void;
  size_t of(const Face* f, std::string_view s, double sp, bool spaced) const {
    size_t h = std::hash<std::string_view>{}(s);
    h = hashMix(h, uint64_t(reinterpret_cast<uintptr_t>(f)));
    h = hashMix(h, bitsOf(sp));
    return hashMix(h, spaced);
  }
  size_t operator()(const runKey& k) const { return of(k.fc.get(), k.s, k.sp, k.spaced); }
  size_t operator()(const runView& k) const { return of(k.fc, k.s, k.sp, k.spaced); }
};
struct runEq {
  using is_transparent = void;
  static const Face* face(const runKey& k) { return k.fc.get(); }
  static const Face* face(const runView& k) { return k.fc; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return face(a) == face(b) && a.sp == b.sp && a.spaced == b.spaced &&
           std::string_view(a.s) == std::string_view(b.s);
  }
};

struct fontState {
  FT_Library lib = nullptr;
  // Set by the first load whether it succeeds or not, so a failed load is not repeated for every
  // text.
  bool tried = false;
  std::string err;
  source reg, med;
  // These point at reg and med in this same struct; null means that no font is loaded.
  const source* slot[3] = {nullptr, nullptr, nullptr};  // plain, mono, medium
  std::unordered_map<uint64_t, FaceP> faces;
  twoGen<std::unordered_map<widthKey, double, widthHash, widthEq>> widths;
  twoGen<std::unordered_map<runKey, std::vector<runGlyph>, runHash, runEq>> runs;
  hb_buffer_t* buf = nullptr;
  hb_feature_t feats[2];
};

// Never destroyed: faces and caches may be used by static contexts until the very end.
fontState& fs() {
  static fontState* s = [] {
    auto* f = new fontState;
    f->buf = hb_buffer_create();
    // Without contextual alternates and ligatures, characters such as "->" keep their separate
    // glyphs.
    hb_feature_from_string("calt=0", -1, &f->feats[0]);
    hb_feature_from_string("liga=0", -1, &f->feats[1]);
    return f;
  }();
  return *s;
}

std::string ftError(FT_Error e) {
  const char* s = FT_Error_String(e);
  if (s) return s;
  std::string t = "freetype error ";
  t += std::to_string(int(e));
  return t;
}

// Reads a face from bytes; "" or the reader's error.
std::string readFace(fontState& st, const uint8_t* data, size_t n, source& out) {
  if (!data || n == 0) return "no font data";
  // FreeType takes the size as a long and HarfBuzz as an unsigned int, and a long has only 32 bits
  // on some platforms, so both limits count.
  if (n > size_t(LONG_MAX) || n > UINT_MAX) return "font data too large";
  // This FreeType face only checks that the data can be read and has outlines; the ones that
  // render are made later, per size.
  FT_Face probe = nullptr;
  FT_Error e = FT_New_Memory_Face(st.lib, data, FT_Long(n), 0, &probe);
  if (e) return ftError(e);
  bool scalable = FT_IS_SCALABLE(probe);
  FT_Done_Face(probe);
  if (!scalable) return "not an outline font";
  // The blob refers to the bytes without copying them, and Face::image reads them again later, so
  // the data must outlive the source and its faces.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data), unsigned(n),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  // The face holds its own reference to the blob.
  hb_blob_destroy(blob);
  // HarfBuzz gives an empty face rather than null for data it cannot use, so the glyph count is
  // what tells.
  if (hb_face_get_glyph_count(face) == 0) {
    hb_face_destroy(face);
    return "no glyphs";
  }
  out = {data, n, face};
  return "";
}

// The regular face is required and its error is returned; a medium face that cannot be read is
// replaced by the regular one without an error.
std::string loadFrom(const uint8_t* reg, size_t nreg, const uint8_t* med, size_t nmed) {
  fontState& st = fs();
  st.tried = true;
  st.faces.clear();
  st.widths.clear();
  st.runs.clear();
  if (!st.lib) {
    if (FT_Error e = FT_Init_FreeType(&st.lib)) {
      st.err = "jetbrains mono regular: " + ftError(e);
      return st.err;
    }
  }
  // HarfBuzz counts references, so a Face still held by a caller keeps its own hb_face through its
  // hb_font.
  for (const source* s : {&st.reg, &st.med})
    if (s->hb) hb_face_destroy(s->hb);
  st.reg = st.med = {};
  st.slot[0] = st.slot[1] = st.slot[2] = nullptr;
  std::string e = readFace(st, reg, nreg, st.reg);
  if (!e.empty()) {
    st.err = "jetbrains mono regular: " + e;
    return st.err;
  }
  bool medOk = readFace(st, med, nmed, st.med).empty();
  st.slot[0] = st.slot[1] = &st.reg;
  st.slot[2] = medOk ? &st.med : &st.reg;
  st.err.clear();
  return "";
}

// Shapes a text with the face into the scratch buffer; the glyph count.
unsigned shape(const Face& f, std::string_view s, hb_glyph_info_t*& info,
               hb_glyph_position_t*& pos);

}  // namespace

// A glyph's images at the four sub-pixel phases, made as they are first drawn.
struct glyphRec {
  uint32_t gid = 0;
  glyphImg ph[4];
};

// One font at one size. HarfBuzz serves shaping and metrics from the start, while the FreeType
// side is opened only when an image is wanted, so measuring text never pays for it.
struct Face {
  // kind is the index into fontState::slot, and key is the size in eighths of a pixel: 13 px has
  // key 104.
  int kind = 0, key = 0;
  double px = 0;
  const source* from = nullptr;
  hb_font_t* hb = nullptr;
  FT_Face ft = nullptr;  // made on the first glyph image
  double asc = 0, desc = 0;
  bool color = false;
  std::unordered_map<uint32_t, glyphRec> glyphs;  // by glyph id; nodes never move

  ~Face() {
    if (hb) hb_font_destroy(hb);
    if (ft) FT_Done_Face(ft);
  }

  // Runs store the returned pointer, so a record must not be erased while the face lives.
  glyphRec* rec(uint32_t gid) {
    glyphRec& r = glyphs[gid];
    r.gid = gid;
    return &r;
  }

  // Returns the cached image, or renders and stores it anew when the atlas has been emptied since.
  const glyphImg& image(glyphRec& r, int phase) {
    uint32_t gid = r.gid;
    glyphImg& g = r.ph[phase];
    if (g.gen == atlas::gen()) return g;
    g = {};
    // Stamped before any work, so a glyph that fails below stays empty and is not tried again
    // until the generation changes.
    g.gen = atlas::gen();
    fontState& st = fs();
    if (!ft) {
      if (FT_New_Memory_Face(st.lib, from->data, FT_Long(from->n), 0, &ft)) {
        ft = nullptr;
        return g;
      }
      // FreeType wants 64ths of a point, and at 72 dpi a point is a pixel: 13.5 px has key 108,
      // and 108 * 8 = 864 = 13.5 * 64.
      FT_Set_Char_Size(ft, 0, FT_F26Dot6(key) * 8, 72, 72);
      color = FT_HAS_COLOR(ft);
    }
    if (FT_Load_Glyph(ft, gid, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT)) return g;
    FT_GlyphSlot sl = ft->glyph;
    // Outline units are 64ths of a pixel, so each phase moves the glyph by a quarter: phase 3
    // shifts it by 48/64.
    if (sl->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Translate(&sl->outline, phase * 16, 0);
    if (FT_Render_Glyph(sl, FT_RENDER_MODE_NORMAL)) return g;
    const FT_Bitmap& bm = sl->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return g;
    atlas::slot s;
    if (!atlas::alloc(int(bm.width), int(bm.rows), s)) return g;
    // Making room may have emptied the atlas: this glyph belongs to the new generation.
    g.gen = atlas::gen();
    atlas::put(s, bm.buffer, bm.pitch);
    g.s = s;
    g.left = sl->bitmap_left;
    g.top = sl->bitmap_top;
    g.empty = false;
    return g;
  }
};

namespace {

// info and pos point into the shared buffer and hold only until the next call, so callers must be
// done with them before shaping again.
unsigned shape(const Face& f, std::string_view s, hb_glyph_info_t*& info,
               hb_glyph_position_t*& pos) {
  fontState& st = fs();
  hb_buffer_clear_contents(st.buf);
  // HarfBuzz takes the length as an int, so an enormous text is cut rather than wrapped to a
  // negative length.
  int n = int(std::min(s.size(), size_t(INT_MAX / 2)));
  hb_buffer_add_utf8(st.buf, s.data(), n, 0, n);
  // Sets script, direction and language from the text itself, which hb_shape needs.
  hb_buffer_guess_segment_properties(st.buf);
  hb_shape(f.hb, st.buf, st.feats, 2);
  unsigned count = 0;
  info = hb_buffer_get_glyph_infos(st.buf, &count);
  pos = hb_buffer_get_glyph_positions(st.buf, &count);
  return count;
}

// Glyphs such as the space have no extents; they get no quad, though their advance still counts.
bool inked(const Face& f, uint32_t gid) {
  hb_glyph_extents_t e;
  return hb_font_get_glyph_extents(f.hb, gid, &e) && e.width != 0 && e.height != 0;
}

// Byte length of the UTF-8 sequence at s[i]; 1 for a byte that starts no valid sequence.
size_t seqLen(std::string_view s, size_t i) {
  unsigned char c = (unsigned char)s[i];
  // The high bits of the lead byte give the length: 0xE2, which starts "…", has 14 in its upper
  // four bits, hence 3. Continuation bytes and invalid leads give 0 and fall to the 1 below, so a
  // caller's loop moves on over broken text too.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 1;
  for (size_t j = 1; j < n; j++)
    if (((unsigned char)s[i + j] >> 6) != 2) return 1;
  return n;
}

double shapedWidth(const Face& f, std::string_view s) {
  hb_glyph_info_t* info;
  hb_glyph_position_t* pos;
  unsigned n = shape(f, s, info, pos);
  // Summed as integers, so long texts gather no rounding error; 32 bits would overflow from 32768
  // pixels on.
  int64_t w = 0;
  for (unsigned i = 0; i < n; i++) w += pos[i].x_advance;
  return double(w) / unit;
}

}  // namespace

// Steps with seqLen just as the spaced branch of runOf does, so the spacing textW adds agrees with
// the spacing that is drawn.
size_t utf8Count(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += seqLen(s, i)) n++;
  return n;
}

std::string loadFonts() {
  fontState& st = fs();
  if (st.tried) return st.err;
  return loadFrom(fontdata::regular, fontdata::regularSize, fontdata::medium, fontdata::mediumSize);
}

std::string loadFontsFrom(const uint8_t* reg, size_t nreg, const uint8_t* med, size_t nmed) {
  return loadFrom(reg, nreg, med, nmed);
}

FaceP faceF(const Font& f, double px) {
  fontState& st = fs();
  if (!st.tried) loadFonts();
  double k8 = std::round(8 * px);
  // Allows 1/8 to 4096 px; written as a negation so that NaN is refused as well.
  if (!(k8 >= 1 && k8 <= 8 * 4096)) return nullptr;
  int key = int(k8);
  int kind = f.Mono ? 1 : f.Med ? 2 : 0;
  const source* src = st.slot[kind];
  if (!src) return nullptr;
  // The kind fills the upper half and the size the lower, so no two pairs share an id.
  uint64_t id = (uint64_t(kind) << 32) | uint64_t(key);
  auto it = st.faces.find(id);
  if (it != st.faces.end()) return it->second;
  // This drops only the cache's references; faces held by cached runs or callers live on.
  if (st.faces.size() > 96) st.faces.clear();
  auto fc = std::make_shared<Face>();
  fc->kind = kind;
  fc->key = key;
  fc->px = key / 8.0;
  fc->from = src;
  fc->hb = hb_font_create(src->hb);
  // 13 px gives 104 * 8192 = 851968 = 13 * 65536. The largest key, 32768, gives 2^28, which still
  // fits an int.
  int scale = key * 8192;  // px * 65536
  hb_font_set_scale(fc->hb, scale, scale);
  hb_font_extents_t e;
  hb_font_get_h_extents(fc->hb, &e);
  fc->asc = e.ascender / unit;
  // HarfBuzz reports the descender as negative below the baseline; desc is kept positive.
  fc->desc = -e.descender / unit;
  st.faces.emplace(id, fc);
  return fc;
}

double faceSize(const Face& fc) { return fc.px; }

double textW(const std::string& s, const Font& f) {
  if (s.empty()) return 0;
  fontState& st = fs();
  if (double* w = st.widths.find(widthView{f, s})) return *w;
  double w = 0;
  // Measuring at four times the size makes the rounding of faceF finer, to 1/32 px: size 13.1 asks
  // for 52.4, gets 52.375 and so counts as 13.09375. The width does not depend on a context's
  // zoom.
  if (FaceP fc = faceF(f, 4 * f.Size)) w = shapedWidth(*fc, s) / 4;
  // Spacing is a fraction of the size and follows every character, the last included: "abc" at
  // size 10 with 0.1 gains 3.
  if (f.Spacing != 0) w += f.Size * f.Spacing * double(utf8Count(s));
  return st.widths.store(widthKey{f, s}, w);
}

// Two layouts share one form. Unspaced text is shaped whole, with each x measured from the start
// of the text and every step 0. Spaced text is shaped one character at a time, with x measured
// from the pen and the step on the character's last glyph. drawText adds pen and x in both cases.
// The reference belongs to the cache, so it must not be kept across later calls.
const std::vector<runGlyph>& runOf(const FaceP& fc, const std::string& s, bool spaced,
                                   double extra) {
  fontState& st = fs();
  static const std::vector<runGlyph> none;
  if (!fc) return none;
  if (auto* r = st.runs.find(runView{fc.get(), s, extra, spaced})) return *r;
  std::vector<runGlyph> run;
  hb_glyph_info_t* info;
  hb_glyph_position_t* pos;
  if (!spaced) {
    unsigned n = shape(*fc, s, info, pos);
    double pen = 0;
    for (unsigned i = 0; i < n; i++) {
      uint32_t g = info[i].codepoint;
      if (inked(*fc, g))
        run.push_back({g, true, pen + pos[i].x_offset / unit, fc->asc - pos[i].y_offset / unit, 0,
                       fc->color, fc->rec(g)});
      pen += pos[i].x_advance / unit;
    }
  } else {
    std::string_view v(s);
    for (size_t i = 0; i < v.size();) {
      size_t len = seqLen(v, i);
      unsigned n = shape(*fc, v.substr(i, len), info, pos);
      size_t first = run.size();
      double adv = 0;
      for (unsigned j = 0; j < n; j++) {
        uint32_t g = info[j].codepoint;
        if (inked(*fc, g))
          run.push_back({g, true, adv + pos[j].x_offset / unit, fc->asc - pos[j].y_offset / unit,
                         0, fc->color, fc->rec(g)});
        adv += pos[j].x_advance / unit;
      }
      // A character without ink still needs an entry to carry its step; without it, back() would
      // be the previous character's glyph, or nothing at all.
      if (run.size() == first) run.push_back({0, false, 0, 0, 0, false, nullptr});
      run.back().step = adv + extra;
      i += len;
    }
  }
  return st.runs.store(runKey{fc, s, extra, spaced}, std::move(run));
}

// Uses the same fourfold size as textW, so both come from one face; without a face both values are
// 0.
std::pair<double, double> fontMetrics(const Font& f) {
  FaceP fc = faceF(f, 4 * f.Size);
  if (!fc) return {0, 0};
  return {fc->asc / 4, fc->desc / 4};
}

// ---- drawing ----

void Ctx::drawText(const std::string& s, const ui::Font& f, const std::string& color,
                   const std::string& align, double x, double y) {
  if (s.empty()) return;
  if (align == "right")
    x -= textW(s, f);
  else if (align == "center")
    x -= textW(s, f) / 2;
  double ds = f.Size * k;
  FaceP fc = faceF(f, ds);
  if (!fc) return;
  // y is the baseline. top lies one ascent above it, and the glyphs' own y contains the ascent
  // again, so their sum returns to the baseline.
  double dx = k * x + tx, top = k * y + ty - fc->asc;
  // Texts wholly below, above or right of the clip end here, and the negated tests drop NaN
  // positions too. The left side is left to the loop, as the width is not known yet.
  if (!(top <= double(clip.y1)) || top + 2 * ds < double(clip.y0) || !(dx <= double(clip.x1)))
    return;
  foldBatch();
  rgba c = parseColor(color);
  // The signature takes in what decides the text's look: clip, place, size, spacing, colour, face
  // flags and the bytes. An input added to the drawing belongs here too.
  if (sigOn) {
    auto bits32 = [](float v) {
      uint32_t b;
      std::memcpy(&b, &v, sizeof b);
      return uint64_t(b);
    };
    uint64_t h = sig;
    h = sigMix(h, (uint64_t(clip.x0) << 48) | ((uint64_t(clip.y0) & 0xFFFF) << 32) |
                      ((uint64_t(clip.x1) & 0xFFFF) << 16) | (uint64_t(clip.y1) & 0xFFFF));
    // Positions count in 16ths of a pixel, so a shift far below the quarter-pixel phases may leave
    // the signature as it was: 10.25 and 10.26 both give 164.
    uint64_t X = uint64_t(truncI(dx * 16 + 0.5)) & 0xFFFFFFFFull;
    uint64_t Y = uint64_t(truncI(top * 16 + 0.5)) & 0xFFFFFFFFull;
    h = sigMix(h, X | (Y << 32));
    h = sigMix(h, bitsOf(ds));
    h = sigMix(h, bitsOf(f.Spacing));
    h = sigMix(h, (bits32(c.r) << 32) | bits32(c.g));
    h = sigMix(h, (bits32(c.b) << 32) | bits32(c.a));
    h = sigMix(h, uint64_t(f.Mono) | (uint64_t(f.Med) << 1) | (uint64_t(s.size()) << 2));
    for (unsigned char b : s) h = (h ^ b) * 0x9E3779B97F4A7C15ull;
    sig = h;
  }
  const std::vector<runGlyph>& run = runOf(fc, s, f.Spacing != 0, f.Spacing * ds);
  // Vertex colours are straight alpha: the coverage in the atlas multiplies the alpha, and the
  // colour goes unscaled (scaling it by its alpha as well would darken translucent text).
  const __m128 plain = _mm_setr_ps(c.r, c.g, c.b, c.a), own = _mm_setr_ps(1, 1, 1, c.a);
  // The clip stays as it is while a text is drawn (a flush keeps it), and the atlas generation
  // changes only where a glyph image is made; vertex stores may alias both, so they are read here.
  const double cx0 = double(clip.x0), cx1 = double(clip.x1), cy0 = double(clip.y0), cy1 = double(clip.y1);
  // A cheap test on the pen position, before any image is made. The margins allow for ink that
  // lies away from its origin; the exact test on the glyph's box follows below.
  const double beyond = cx1 + ds, before = cx0 - 4 * ds;
  uint32_t gen = atlas::gen();
  double pen = dx;
  for (const runGlyph& g : run) {
    double gx = pen + g.x;
    pen += g.step;
    if (!g.ink || !g.rec || gx > beyond || gx < before) continue;
    // Rounds to the nearest quarter pixel: 10.3 gives pixel 10 and phase 1, while 10.9 gives phase
    // 4, which is pixel 11 at phase 0.
    double fx = floorD(gx);
    int phase = int((gx - fx) * 4 + 0.5);
    if (phase == 4) {
      fx += 1;
      phase = 0;
    }
    const glyphImg* im = &g.rec->ph[phase];
    if (im->gen != gen) {
      // Making an image may empty the atlas, which flushes the enrolled contexts and voids all
      // older slots, so the generation is read again.
      im = &fc->image(*g.rec, phase);
      gen = atlas::gen();
    }
    if (im->empty) continue;
    // Whole-pixel corners map texels one to one onto the screen and keep glyphs sharp. FreeType's
    // top counts upwards from the baseline, hence the minus.
    double L = fx + im->left, T = roundD(top + g.y) - im->top;
    double R = L + im->s.w, B = T + im->s.h;
    if (R <= cx0 || L >= cx1 || B <= cy0 || T >= cy1) continue;
    if (vs.size() > flushAt || im->s.page != page) {
      // Glyph quads stay outside the signature: a flush must not fold them.
      lv0 = vs.size();
      li0 = is.size();
      if (vs.size() > flushAt) flush();
      usePage(im->s.page);
    }
    const __m128 col = g.colored ? own : plain;
    // Read only after the possible flush above, which can change the vertex count that the indices
    // build on.
    uint32_t base = uint32_t(vs.size());
    plat::Vertex* v = vs.grow(4);
    // Corners (L, T, R, B) and atlas texels (u0, v0, u1, v1), converted as floats each.
    const __m128 P = _mm_movelh_ps(_mm_cvtpd_ps(_mm_setr_pd(L, T)), _mm_cvtpd_ps(_mm_setr_pd(R, B)));
    const __m128 UV = _mm_cvtepi32_ps(_mm_setr_epi32(im->s.x, im->s.y, im->s.x + im->s.w, im->s.y + im->s.h));
    _mm_storeu_ps(&v[0].x, _mm_movelh_ps(P, UV));                             // L T u0 v0
    _mm_storeu_ps(&v[1].x, _mm_shuffle_ps(P, UV, _MM_SHUFFLE(1, 2, 1, 2)));   // R T u1 v0
    _mm_storeu_ps(&v[2].x, _mm_movehl_ps(UV, P));                             // R B u1 v1
    _mm_storeu_ps(&v[3].x, _mm_shuffle_ps(P, UV, _MM_SHUFFLE(3, 0, 3, 0)));   // L B u0 v1
    for (int i = 0; i < 4; i++) _mm_storeu_ps(&v[i].r, col);
    quadIdx(is.grow(6), base);
  }
  // The marks move past the glyph quads, which the text's own hash already stands for.
  lv0 = vs.size();
  li0 = is.size();
}

void Ctx::FillText(const std::string& s, double x, double y) {
  drawText(s, Font, FillStyle, TextAlign, x, y);
}

void Ctx::domText(const std::string& s, const ui::Font& f, const std::string& color,
                  const std::string& align, double x, double y, double w, double h) {
  auto [asc, desc] = fontMetrics(f);
  // Centres the line's ascent and descent in the box: h 20 with ascent 10 and descent 3 leaves 3.5
  // above, so the baseline is at y + 13.5.
  double base = y + (h - (asc + desc)) / 2 + asc;
  if (align == "center")
    x += w / 2;
  else if (align == "right")
    x += w;
  drawText(s, f, color, align, x, base);
}

}  // namespace ui
