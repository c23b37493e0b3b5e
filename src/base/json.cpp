// The ordered record's lookups, the compact JSON writer and the lenient parser.
#include "base/json.h"

#include "plat/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace base {

// ---- values and records ----

List* Value::list() const {
  // Null both for a value of another kind and for a list value whose pointer is empty. The result
  // is borrowed; listP() shares ownership instead.
  auto* p = std::get_if<ListP>(&v);
  return p ? p->get() : nullptr;
}
Obj* Value::obj() const {
  auto* p = std::get_if<ObjP>(&v);
  return p ? p->get() : nullptr;
}
ListP Value::listP() const {
  auto* p = std::get_if<ListP>(&v);
  return p ? *p : nullptr;
}
ObjP Value::objP() const {
  auto* p = std::get_if<ObjP>(&v);
  return p ? *p : nullptr;
}

ObjP newObj() { return std::make_shared<Obj>(); }
ListP newList() { return std::make_shared<List>(); }

// A linear search in stored order, so with duplicate keys the first one answers.
const Value* Obj::find(std::string_view k) const {
  for (auto& e : kv)
    if (e.K == k) return &e.V;
  return nullptr;
}

Value* Obj::find(std::string_view k) {
  for (auto& e : kv)
    if (e.K == k) return &e.V;
  return nullptr;
}

std::pair<Value, bool> Obj::Get(std::string_view k) const {
  std::pair<Value, bool> r;  // null and false
  if (auto* v = find(k)) {
    // Copies the value, but a list or record inside it is still shared with this one, so changes
    // to its contents show in both.
    r.first = *v;
    r.second = true;
  }
  return r;
}

bool Obj::Has(std::string_view k) const { return find(k) != nullptr; }

std::pair<double, bool> Obj::Num(std::string_view k) const {
  auto* v = find(k);
  if (v && v->num()) return {*v->num(), true};
  return {0, false};
}

std::pair<std::string, bool> Obj::Str(std::string_view k) const {
  auto* v = find(k);
  if (v && v->str()) return {*v->str(), true};
  return {"", false};
}

std::pair<bool, bool> Obj::Bool(std::string_view k) const {
  auto* v = find(k);
  if (v && v->boolean()) return {*v->boolean(), true};
  return {false, false};
}

std::pair<ListP, bool> Obj::Arr(std::string_view k) const {
  auto* v = find(k);
  if (v && v->list()) return {v->listP(), true};
  // On a miss the caller gets a fresh empty list and need not test for null. It is not attached to
  // this record, so what is added to it is not stored here.
  return {newList(), false};
}

std::pair<ObjP, bool> Obj::Rec(std::string_view k) const {
  auto* v = find(k);
  if (v && v->obj()) return {v->objP(), true};
  return {newObj(), false};
}

// Null, false, 0, NaN and the empty string count as false; lists and records count as true even
// when empty.
bool Obj::Truthy(std::string_view k) const {
  auto* v = find(k);
  if (!v || v->isNull()) return false;
  if (auto* b = v->boolean()) return *b;
  if (auto* d = v->num()) return *d != 0 && !std::isnan(*d);
  if (auto* s = v->str()) return !s->empty();
  return true;
}

void Obj::Set(std::string_view k, Value v) {
  // An existing key keeps its place and just changes value, while a new one goes to the end, so
  // the written order stays stable.
  if (Value* e = find(k)) {
    *e = std::move(v);
    return;
  }
  kv.push_back({std::string(k), std::move(v)});
}

void Obj::Del(std::string_view k) {
  for (auto it = kv.begin(); it != kv.end(); ++it)
    if (it->K == k) {
      // Erasing ends the iterator's validity, hence the return at once; a later duplicate of the
      // key would remain.
      kv.erase(it);
      return;
    }
}

// ---- writer ----

namespace {

// The shortest digits that read back to the same double, laid out positionally or with an
// exponent. The digits always come from the shortest scientific form, so large whole numbers are
// padded with zeros (1.2345678901234568e20 gives 123456789012345680000) rather than spelled out.
void appendShortest(std::string& out, double d, bool positional) {
  char buf[64];
  // With no precision given, to_chars yields the fewest digits that read back to the same double,
  // such as "1.5e+20".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, size_t(r.ptr - buf));
  bool neg = s[0] == '-';
  if (neg) s.remove_prefix(1);
  size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int ex = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is read as part of
  // the exponent.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), ex);
  if (neg) out += '-';
  if (!positional) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += ex < 0 ? '-' : '+';
    out += std::to_string(ex < 0 ? -ex : ex);
    return;
  }
  int n = int(digits.size());
  // Below 1: 0.00123 has digits 123 and exponent -3, so two zeros follow the point before the
  // digits.
  if (ex < 0) {
    out += "0.";
    out.append(size_t(-ex - 1), '0');
    out += digits;
  } else if (ex + 1 >= n) {
    // No fraction remains: 1500 has digits 15 and exponent 3, so 3 + 1 - 2 = 2 zeros are added.
    out += digits;
    out.append(size_t(ex + 1 - n), '0');
  } else {
    // The point falls inside the digits: 12.5 has digits 125 and exponent 1, so two digits stand
    // before it.
    out.append(digits, 0, size_t(ex + 1));
    out += '.';
    out.append(digits, size_t(ex + 1));
  }
}

void appendNum(std::string& out, double d) {
  double a = std::fabs(d);
  // Whole numbers below 2^53 take the quick integer path. Negative zero is kept out because the
  // cast to an integer would lose its sign; jsNum writes it as "-0".
  if (std::isfinite(d) && d == std::trunc(d) && a < 9007199254740992.0 && !(d == 0 && std::signbit(d))) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, int64_t(d));
    out.append(buf, r.ptr);
    return;
  }
  if (a >= 1e-6 && a < 1e21) {
    appendShortest(out, d, true);
    return;
  }
  // What is left is negative zero, magnitudes under 1e-6 or from 1e21 up, and the non-finite
  // values, which become null.
  out += jsNum(d);
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte does not begin one. Overlong
// forms, surrogates and code points past U+10FFFF are not valid.
size_t utf8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return (unsigned char)s[k]; };
  unsigned c = b(i);
  size_t n = s.size() - i;
  // Checks the bounds before reading, so a sequence cut off by the end of the text counts as
  // invalid.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string jsNum(double d) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(d)) return "null";
  double a = std::fabs(d);
  std::string out;
  // The whole-number test lets zero through, which the range after it would miss. Smaller or
  // larger magnitudes get an exponent: 1e-7 stays "1e-7" and 1e21 becomes "1e+21".
  if ((d == std::trunc(d) && a < 1e21) || (a >= 1e-6 && a < 1e21))
    appendShortest(out, d, true);
  else
    appendShortest(out, d, false);
  return out;
}

void jsStr(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    if (c >= 0x80) {
      size_t n = utf8Len(s, i);
      if (n == 0) {
        // A byte that begins no valid sequence becomes U+FFFD, and the scan moves on by that one
        // byte, so valid text right after it survives and the output is always valid UTF-8.
        out += "\xEF\xBF\xBD";
        i++;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += char(c);
        }
    }
    i++;
  }
  out += '"';
}

void writeJSON(std::string& out, const Value& v) {
  struct W {
    std::string& o;
    void operator()(const Null&) { o += "null"; }
    // Reached for list elements and for a bare value, where a place must be filled; record members
    // that are undefined are left out below.
    void operator()(const Undef&) { o += "null"; }
    void operator()(bool b) { o += b ? "true" : "false"; }
    void operator()(double d) { appendNum(o, d); }
    void operator()(int64_t i) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, i);
      o.append(buf, r.ptr);
    }
    void operator()(const std::string& s) { jsStr(o, s); }
    void operator()(const ListP& l) {
      if (!l) {
        o += "null";
        return;
      }
      o += '[';
      for (size_t i = 0; i < l->size(); i++) {
        if (i) o += ',';
        // Recurses once per nesting level, so a list or record must not contain itself.
        writeJSON(o, (*l)[i]);
      }
      o += ']';
    }
    void operator()(const ObjP& r) {
      if (!r) {
        o += "null";
        return;
      }
      o += '{';
      bool first = true;
      for (auto& e : r->kv) {
        // Since members can be skipped, the comma hangs on a flag and not on the index; otherwise
        // a skipped first member would leave a stray comma.
        if (e.V.isUndef()) continue;
        if (!first) o += ',';
        first = false;
        jsStr(o, e.K);
        o += ':';
        writeJSON(o, e.V);
      }
      o += '}';
    }
  };
  std::visit(W{out}, v.v);
}

std::string toJSONSized(const Value& v, size_t hint) {
  std::string out;
  // The hint only sets aside memory up front; longer output still grows past it.
  out.reserve(hint);
  writeJSON(out, v);
  return out;
}

// ---- parser ----

namespace {

// A recursive-descent reader over src, with pos at the next unread byte. A failure sets bad, which
// is not cleared again, and callers return as soon as they see it, so depth and path need no
// repair on the way out.
struct jsonParser {
  std::string_view src;
  size_t pos = 0;
  bool bad = false;
  int depth = 0;
  // The caps and the place being parsed: the keys and list elements from the top, as deep as the
  // deepest cap's path; `below` counts the levels under that, where no cap can match.
  std::vector<listCap>* caps = nullptr;
  std::vector<std::string_view> path;
  size_t capDepth = 0;
  int below = 0;
  std::string scratch;

  // Each call must be paired with leave(). The path keeps a view of k, not a copy, so the key must
  // stay unmoved until then.
  void enter(std::string_view k) {
    if (caps && below == 0 && path.size() < capDepth)
      path.push_back(k);
    else
      below++;
  }
  void leave() {
    // Levels beyond the tracked path were entered last, so they are undone first.
    if (below > 0)
      below--;
    else
      path.pop_back();
  }
  // The cap of the list about to be parsed here, or null.
  listCap* capHere() {
    if (!caps || below > 0) return nullptr;
    // The first cap whose path equals the current one wins. List elements appear as "*", so the
    // path "tracks", "*", "notes" matches the notes list in each element of tracks.
    for (auto& c : *caps) {
      if (c.path.size() != path.size()) continue;
      bool same = true;
      for (size_t i = 0; i < path.size() && same; i++) same = c.path[i] == path[i];
      if (same) return &c;
    }
    return nullptr;
  }

  bool end() const { return pos >= src.size(); }

  void ws() {
    while (pos < src.size()) {
      char c = src[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      pos++;
    }
  }

  Value fail() {
    bad = true;
    return Value{};
  }

  // Does not look at what follows the word: in "truex" the true is taken, and the caller then
  // fails on the x.
  bool word(const char* w) {
    size_t n = std::strlen(w);
    if (src.size() - pos < n || src.compare(pos, n, w) != 0) return false;
    pos += n;
    return true;
  }

  Value value() {
    ws();
    if (end()) return fail();
    char c = src[pos];
    if (c == '{' || c == '[') {
      // Deep nesting is refused instead of recursing the stack away.
      if (++depth > jsonMaxDepth) return fail();
      Value v = c == '{' ? record() : list();
      depth--;
      return v;
    }
    if (c == '"') {
      pos++;
      std::string s;
      if (!string(s)) return fail();
      return Value(std::move(s));
    }
    if (word("true")) return Value(true);
    if (word("false")) return Value(false);
    if (word("null")) return Value{};
    return number();
  }

  Value record() {
    pos++;  // '{'
    auto o = newObj();
    ws();
    if (!end() && src[pos] == '}') {
      pos++;
      return Value(o);
    }
    for (;;) {
      ws();
      // Also reached after a comma, so a trailing comma, as in {"a":1,}, is refused.
      if (end() || src[pos] != '"') return fail();
      pos++;
      std::string k;
      if (!string(k)) return fail();
      ws();
      if (end() || src[pos] != ':') return fail();
      pos++;
      enter(k);
      Value v = value();
      // Comes before the key is moved into the record below, since the path may still hold a view
      // of it.
      leave();
      if (bad) return Value{};
      // Appended without a search, which keeps long records quick to read; repeated keys are
      // therefore all kept, in the order of the text.
      o->kv.push_back({std::move(k), std::move(v)});
      ws();
      if (end()) return fail();
      if (src[pos] == ',') {
        pos++;
        continue;
      }
      if (src[pos] == '}') {
        pos++;
        return Value(o);
      }
      return fail();
    }
  }

  Value list() {
    pos++;  // '['
    auto l = newList();
    // Looked up before any element is entered, while the path still names the list itself.
    listCap* cap = capHere();
    size_t kept = 0;
    ws();
    if (!end() && src[pos] == ']') {
      pos++;
      return ended(cap, l);
    }
    for (;;) {
      ws();
      bool record = !end() && src[pos] == '{';
      // kept counts this list, taken runs on across the lists the cap matches. With keep 2 and all
      // 3, starting from zero, a list of three records keeps two, and a second list of two keeps
      // one; over ends at 2.
      if (cap && ((cap->recordsOnly && !record) || kept >= cap->keep || cap->taken >= cap->all)) {
        if (!skip()) return fail();
        // Counts dropped records alone; other elements passed over by recordsOnly leave no trace.
        if (record) cap->over++;
      } else {
        enter("*");
        Value v = value();
        leave();
        if (bad) return Value{};
        // With a callback the elements are handed over one by one and the list stays empty, so a
        // long one need not be held in memory.
        if (cap && cap->each)
          cap->each(std::move(v));
        else
          l->push_back(std::move(v));
        if (cap) {
          kept++;
          cap->taken++;
        }
      }
      ws();
      if (end()) return fail();
      if (src[pos] == ',') {
        pos++;
        continue;
      }
      if (src[pos] == ']') {
        pos++;
        return ended(cap, l);
      }
      return fail();
    }
  }

  static Value ended(listCap* cap, const ListP& l) {
    if (!cap || !cap->each) return Value(l);
    // When elements went to the callback, done supplies the value that stands in the list's place,
    // or null if it is not set.
    return cap->done ? cap->done() : Value{};
  }

  // Checks one value as `value` would read it, building nothing; false where that would fail.
  bool skip() {
    ws();
    if (end()) return false;
    char c = src[pos];
    if (c == '{' || c == '[') {
      // Uses the same depth count as value(), so skipped content meets the same nesting limit.
      if (++depth > jsonMaxDepth) return false;
      char close = c == '{' ? '}' : ']';
      pos++;
      ws();
      if (!end() && src[pos] == close) {
        pos++;
        depth--;
        return true;
      }
      for (;;) {
        if (c == '{') {
          ws();
          if (end() || src[pos] != '"') return false;
          pos++;
          // One buffer serves all nested levels, as its text is not used after the check.
          scratch.clear();
          if (!string(scratch)) return false;
          ws();
          if (end() || src[pos] != ':') return false;
          pos++;
        }
        if (!skip()) return false;
        ws();
        if (end()) return false;
        if (src[pos] == ',') {
          pos++;
          continue;
        }
        if (src[pos] != close) return false;
        pos++;
        depth--;
        return true;
      }
    }
    if (c == '"') {
      pos++;
      scratch.clear();
      return string(scratch);
    }
    if (word("true") || word("false") || word("null")) return true;
    // The number is thrown away; what matters is whether bad was set.
    number();
    return !bad;
  }

  // A decimal literal: optional sign, digits with at most one point (at least one digit), then an
  // optional exponent letter with an optional sign and at least one digit.
  static bool decimalForm(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t digits = 0;
    bool point = false;
    for (; i < s.size(); i++) {
      if (s[i] >= '0' && s[i] <= '9')
        digits++;
      else if (s[i] == '.' && !point)
        point = true;
      else
        break;
    }
    // So "5." and ".5" pass while "." and "-" do not.
    if (digits == 0) return false;
    if (i == s.size()) return true;
    if (s[i] != 'e' && s[i] != 'E') return false;
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t ed = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) ed++;
    return ed > 0 && i == s.size();
  }

  static bool numChar(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  }

  Value number() {
    size_t start = pos;
    while (pos < src.size() && numChar(src[pos])) pos++;
    // The run takes in every character a number may hold, so "1-2" is refused as a whole and not
    // read as 1 with something after it.
    std::string_view run = src.substr(start, pos - start);
    if (run.empty() || !decimalForm(run)) return fail();
    std::string_view digits = run;
    if (digits[0] == '+') digits.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d, std::chars_format::general);
    // from_chars reports overflow and underflow with this same code and leaves d unset, so the
    // text decides: 1e400 fails, while -1e-400 becomes -0.
    if (r.ec == std::errc::result_out_of_range) {
      // Too large fails; too small is zero, as every decimal reader rounds it.
      if (tooLarge(digits)) return fail();
      d = digits[0] == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
      return fail();
    }
    return Value(d);
  }

  // For a literal out of double range: whether its decimal magnitude is large (not tiny).
  static bool tooLarge(std::string_view s) {
    size_t i = 0;
    if (s[i] == '-') i++;
    long lead = 0;  // decimal exponent of the first non-zero digit, before the exponent part
    bool seen = false, point = false;
    long intDigits = 0, fracZeros = 0;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; i++) {
      char c = s[i];
      if (c == '.') {
        point = true;
        continue;
      }
      if (!seen && c == '0') {
        if (point) fracZeros++;
        continue;
      }
      if (!seen) seen = true;
      if (!point) intDigits++;
    }
    // The power of ten of the first non-zero digit: 123.4 gives 2, 0.00123 gives -3.
    lead = seen ? (intDigits > 0 ? intDigits - 1 : -(fracZeros + 1)) : 0;
    long ex = 0;
    if (i < s.size()) {
      i++;
      bool neg = false;
      if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
      for (; i < s.size(); i++) {
        ex = ex * 10 + (s[i] - '0');
        // Stops before a very long exponent could overflow; by then its sign settles the answer.
        if (ex > 100000000) break;
      }
      if (neg) ex = -ex;
    }
    // Just literals far outside the range of a double come here, so the sign is enough: 1e400
    // gives 400, 0.001e-400 gives -403.
    return lead + ex > 0;
  }

  static int hexv(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hexadecimal digits at p, or -1.
  int hex4(size_t p) const {
    // Testing p first keeps the unsigned subtraction from wrapping round.
    if (p > src.size() || src.size() - p < 4) return -1;
    int v = 0;
    for (size_t k = 0; k < 4; k++) {
      int h = hexv(src[p + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // After the opening quote; false when the input ends first.
  bool string(std::string& s) {
    for (;;) {
      if (end()) return false;
      char c = src[pos++];
      if (c == '"') return true;
      if (c != '\\') {
        // Bytes are taken as they stand, raw line breaks and invalid UTF-8 included; jsStr deals
        // with those when writing.
        s += c;
        continue;
      }
      if (end()) return false;
      char e = src[pos++];
      switch (e) {
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          int cp = hex4(pos);
          if (cp < 0) break;  // "\u" is dropped and what follows reads as it stands
          pos += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            int lo = -1;
            if (src.size() - pos >= 6 && src[pos] == '\\' && src[pos + 1] == 'u') lo = hex4(pos + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              pos += 6;
              // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
              // 0x1F600.
              plat::appendUtf8(s, char32_t(0x10000 + uint32_t(cp - 0xD800) * 0x400 + uint32_t(lo - 0xDC00)));
            } else {
              // Only the lone half has been consumed, so an escape right after it is read again on
              // its own.
              plat::appendUtf8(s, 0xFFFD);
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            plat::appendUtf8(s, 0xFFFD);
          } else {
            plat::appendUtf8(s, char32_t(cp));
          }
          break;
        }
        // Covers the quote, backslash and slash; an unknown escape gives the character itself, so
        // \q reads as q.
        default: s += e;
      }
    }
  }
};

}  // namespace

std::pair<Value, bool> parseJSON(std::string_view text) {
  std::vector<listCap> none;
  return parseJSON(text, none);
}

std::pair<Value, bool> parseJSON(std::string_view text, std::vector<listCap>& caps) {
  jsonParser p;
  p.src = text;
  if (!caps.empty()) {
    p.caps = &caps;
    // The longest path limits how many levels the parser tracks by name.
    for (auto& c : caps) p.capDepth = std::max(p.capDepth, c.path.size());
  }
  std::pair<Value, bool> res;
  res.first = p.value();
  p.ws();
  // Only white space may follow the value, so "1 2" fails.
  res.second = !p.bad && p.pos == text.size();
  // A failed parse returns null and no partial tree, yet cap callbacks may have run and counters
  // moved by then, so the caller must discard those results too.
  if (!res.second) res.first = Value{};
  return res;
}

// ---- copies ----

Value cloneJSON(const Value& v) {
  if (Obj* o = v.obj()) {
    auto c = newObj();
    c->kv.reserve(o->kv.size());
    // Undefined members are dropped as in the writer, while undefined list elements are copied so
    // that positions hold.
    for (auto& e : o->kv)
      if (!e.V.isUndef()) c->kv.push_back({e.K, cloneJSON(e.V)});
    return Value(c);
  }
  if (List* l = v.list()) {
    auto c = newList();
    c->reserve(l->size());
    for (auto& e : *l) c->push_back(cloneJSON(e));
    return Value(c);
  }
  return v;
}

ObjP cloneObj(const ObjP& o) {
  // A null record gives an empty one, so the caller always gets something it can fill.
  if (!o) return newObj();
  return cloneJSON(Value(o)).objP();
}

}  // namespace base
