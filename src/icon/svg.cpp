// Reading the SVG subset into shapes: elements, attributes, the transform stack, fills and strokes.
#include <expat.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "icon/icon.h"

namespace icon {

// Parses SVG text with expat and turns paths, rects and circles into colored polygons in drawing
// coordinates. Parse owns the parser and a Reader; expat calls onStart and onEnd, which forward to
// the Reader's start and end. Those two share a stack of accumulated matrices that must grow and
// shrink by one entry per element, while finished shapes collect in the Drawing that Parse
// returns.
const std::string_view logo =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1024 1024\">"
    "<rect x=\"64\" y=\"64\" width=\"896\" height=\"896\" rx=\"220\" fill=\"#000000\"/>"
    "<circle cx=\"274\" cy=\"512\" r=\"91\" fill=\"#FF5A00\"/>"
    "<path d=\"M442 414L610 512L442 610Z\" fill=\"#F2F2F0\" stroke=\"#F2F2F0\" "
    "stroke-width=\"28\" stroke-linejoin=\"round\"/>"
    "<rect x=\"666\" y=\"414\" width=\"182\" height=\"196\" rx=\"42\" fill=\"#F2F2F0\"/>"
    "</svg>\n";

namespace {

using Attrs = std::map<std::string, std::string, std::less<>>;

// The name after any namespace prefix.
std::string local(const char* name) {
  std::string s = name;
  size_t c = s.rfind(':');
  return c == std::string::npos ? s : s.substr(c + 1);
}

const std::string* find(const Attrs& a, std::string_view k) {
  auto it = a.find(k);
  return it == a.end() ? nullptr : &it->second;
}

// An attribute as one number: trimmed; missing, malformed or with a unit it is 0.
double number(const Attrs& a, std::string_view k) {
  const std::string* v = find(a, k);
  if (!v) return 0;
  std::string_view s = *v;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
                        s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0;
  double x = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
  // from_chars also reads "inf" and "nan", hence the isfinite test. The end test turns "12px" into
  // 0, since reading stops at the p.
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(x)) return 0;
  return x;
}

struct Reader {
  XML_Parser xp = nullptr;
  Drawing d;
  std::vector<mat> stack{mat{}};

  void start(const char* name, const char** atts) {
    Attrs a;
    // expat passes names and values alternately, ended by a null. Attributes that differ only in
    // their prefix share one key, and the last one wins.
    for (size_t i = 0; atts[i] && atts[i + 1]; i += 2) a[local(atts[i])] = atts[i + 1];
    mat m = stack.back();
    if (const std::string* t = find(a, "transform")) m = m * parseTransform(*t);
    // Pushed for every element before any return below, because end pops once per closing tag
    // whatever the element was.
    stack.push_back(m);

    std::string el = local(name);
    std::vector<sub> subs;
    if (el == "svg") {
      if (const std::string* vb = find(a, "viewBox")) {
        std::vector<double> v = nums(*vb);
        // Only the width of the viewBox is kept; a list without exactly four numbers, or with a
        // width of 0 or less, leaves the size as it was.
        if (v.size() == 4 && v[2] > 0) d.size = v[2];
      }
      return;
    } else if (el == "path") {
      if (const std::string* p = find(a, "d")) subs = parsePath(*p);
    } else if (el == "rect") {
      subs.push_back(rectPath(number(a, "x"), number(a, "y"), number(a, "width"),
                              number(a, "height"), number(a, "rx")));
    } else if (el == "circle") {
      double cx = number(a, "cx"), cy = number(a, "cy"), r = number(a, "r");
      sub s;
      s.closed = true;
      // Two half circles, because an arc that ends where it starts does not determine a circle.
      // The logo's circle runs from x = 365 to 183 and back.
      s.p.push_back({cx + r, cy});
      arcTo(s.p, false, true, cx + r, cy, r, r, 0, cx - r, cy);
      arcTo(s.p, false, true, cx - r, cy, r, r, 0, cx + r, cy);
      subs.push_back(std::move(s));
    } else {
      return;  // groups and the rest only pass their transform on
    }
    // The points leave here already transformed, so the stroke below has to scale its width
    // itself.
    for (sub& s : subs)
      for (pt& p : s.p) p = m.apply(p);

    const std::string* fill = find(a, "fill");
    auto [fc, hasFill] = parseColor(fill ? std::string_view(*fill) : "#000000");
    if (hasFill) {
      // A subpath of one or two points encloses no area and is left out of the fill, but it is
      // still handed to the stroke.
      shape sh;
      sh.col = {fc.r, fc.g, fc.b, fc.a};
      const std::string* rule = find(a, "fill-rule");
      sh.evenodd = rule && *rule == "evenodd";
      for (const sub& s : subs)
        if (s.p.size() > 2) sh.polys.push_back(s.p);
      d.shapes.push_back(std::move(sh));
    }
    const std::string* stroke = find(a, "stroke");
    auto [sc, hasStroke] = parseColor(stroke ? std::string_view(*stroke) : "");
    if (hasStroke) {
      // A missing width means 1, while a malformed one becomes 0 through number. Half the width
      // goes to strokePolys: the logo's 28 at a scale of 1 gives 14.
      double w = find(a, "stroke-width") ? number(a, "stroke-width") : 1;
      shape sh;
      sh.col = {sc.r, sc.g, sc.b, sc.a};
      for (const sub& s : subs)
        for (auto& poly : strokePolys(s.p, s.closed, w * m.scale() * 0.5))
          sh.polys.push_back(std::move(poly));
      d.shapes.push_back(std::move(sh));
    }
  }

  void end() {
    // The base matrix stays, so stack.back() is valid in start. After a stop expat may still
    // report the end of an empty element whose start failed before its push.
    if (stack.size() > 1) stack.pop_back();
  }
};

// Nothing may unwind through the tokenizer's C frames; a failure ends the reading like bad XML.
void onStart(void* u, const XML_Char* name, const XML_Char** atts) {
  auto* r = static_cast<Reader*>(u);
  try {
    r->start(name, atts);
  } catch (...) {
    // XML_FALSE makes the stop final: XML_Parse returns an error, Parse leaves its loop and ok
    // stays false.
    XML_StopParser(r->xp, XML_FALSE);
  }
}

void onEnd(void* u, const XML_Char*) { static_cast<Reader*>(u)->end(); }

}  // namespace

Drawing Parse(std::string_view svg, bool* ok) {
  if (ok) *ok = false;
  Reader r;
  r.xp = XML_ParserCreate(nullptr);
  if (!r.xp) return r.d;
  XML_SetUserData(r.xp, &r);
  XML_SetElementHandler(r.xp, onStart, onEnd);
  // The text is handed over in pieces that fit the tokenizer's int length; an error in any piece
  // (including the end of a truncated document) ends the reading with the shapes so far.
  constexpr size_t piece = 1 << 20;
  size_t at = 0;
  bool whole = false;
  do {
    // A text of 2.5 MiB goes in as 1, 1 and 0.5 MiB. An empty text still makes one call with n =
    // 0, which expat reports as an error.
    size_t n = std::min(piece, svg.size() - at);
    bool last = at + n == svg.size();
    if (XML_Parse(r.xp, svg.data() + at, int(n), last) != XML_STATUS_OK) break;
    at += n;
    // Becomes true only once the final piece has parsed without error.
    whole = last;
  } while (at < svg.size());
  XML_ParserFree(r.xp);
  if (ok) *ok = whole;
  return std::move(r.d);
}

}  // namespace icon
