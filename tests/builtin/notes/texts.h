// What the panels drew as text, read from the glyph quads of the drawing batches: each glyph's
// device rectangle, atlas texel and colour. A text drawn in another font, size, spacing, colour,
// alignment or place is made of other quads, so finding every quad of a reference drawing of the
// expected text checks all of them at once, and other drawing under or over it cannot hide a
// fault the way it can in a pixel count.
#pragma once
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ui/batch.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace notestest {

struct glyphQ {
  float x0, y0, x1, y1, u, v;
  ui::rgba c;
};

// The glyph quads of a batch: text quads sample the atlas away from the white block that every
// shape vertex samples, and are written as four vertices each.
inline void glyphsOf(const ui::Ctx& c, std::vector<glyphQ>& out) {
  const auto& vs = c.vs;
  for (size_t i = 0; i + 3 < vs.size();) {
    const auto& a = vs[i];
    if (a.u == ui::whiteU && a.v == ui::whiteV) {
      i++;
      continue;
    }
    out.push_back({a.x, a.y, vs[i + 2].x, vs[i + 2].y, a.u, a.v, {a.r, a.g, a.b, a.a}});
    i += 4;
  }
}

// A text as a painter of element `on` asks for it, in the element's own units: a line of text
// with its baseline at (x, y), or, with a box width `bw` of 0 or more, one placed in the box
// (x, y, bw, bh) and vertically centred there.
struct textCase {
  std::string s;
  ui::Font f;
  std::string col;
  std::string align = "left";
  double x = 0, y = 0;
  double bw = -1, bh = 0;
};

struct TextLog {
  std::vector<glyphQ> q;

  // Records every batch the context sends from now on.
  void watch(ui::Ctx& c) {
    q.clear();
    c.onFlush = [this](const ui::Ctx& x) { glyphsOf(x, q); };
  }
  // The quads of a reference drawing on the element (its origin, scale and visible clip).
  static std::vector<glyphQ> expected(const textCase& t, ui::El& on) {
    auto c = ui::newCtx();
    c->beginSize(4000, 4000);
    ui::ui.enter(*c, on);
    if (t.bw >= 0)
      c->domText(t.s, t.f, t.col, t.align, t.x, t.y, t.bw, t.bh);
    else
      c->drawText(t.s, t.f, t.col, t.align, t.x, t.y);
    std::vector<glyphQ> out;
    glyphsOf(*c, out);
    return out;
  }
  // Empty when the text is drawn as asked, else what is wrong.
  std::string check(const textCase& t, ui::El& on) const {
    auto want = expected(t, on);
    if (want.empty()) return "\"" + t.s + "\" has no glyphs to look for";
    size_t miss = 0;
    for (const auto& w : want) {
      bool found = false;
      for (const auto& g : q)
        if (std::abs(g.x0 - w.x0) < 0.01f && std::abs(g.y0 - w.y0) < 0.01f &&
            std::abs(g.x1 - w.x1) < 0.01f && std::abs(g.y1 - w.y1) < 0.01f && g.u == w.u && g.v == w.v &&
            g.c == w.c) {
          found = true;
          break;
        }
      miss += !found;
    }
    if (!miss) return "";
    std::ostringstream o;
    o << "\"" << t.s << "\": " << miss << " of " << want.size() << " glyphs not drawn at (" << t.x << ", " << t.y
      << ") " << t.align;
    return o.str();
  }
};

// The kit's line font (kitText) and the device panels' fonts.
inline ui::Font kitFont() { return ui::Font{false, ui::uiKit.fontSize, 0, false}; }

}  // namespace notestest
