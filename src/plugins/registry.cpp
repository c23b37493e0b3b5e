// Plug-in device codes, the plug-in list and table, and their registration as device kinds.
#include <algorithm>
#include <cctype>

#include "plugins/plugins.h"
#include "song/song.h"

namespace plugins {

// plugEnsure and plugAdopt both write the table, while only plugAdopt replaces the list. A code
// that drops out of a later list keeps its table entry.
regState reg;

namespace {

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which bytes of non-ASCII names can
  // be.
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) a++;
  while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

// The byte where the last code point of s starts.
size_t lastStart(const std::string& s) {
  // Steps back over continuation bytes (10xxxxxx). For the bytes C3 A9 it passes A9 and stops at
  // C3, giving 0; an empty string gives 0 too.
  size_t i = s.size();
  while (i > 0) {
    i--;
    if (((unsigned char)s[i] & 0xC0) != 0x80) break;
  }
  return i;
}

bool same(const plugInfo& a, const plugInfo& b) {
  return a.code == b.code && a.format == b.format && a.id == b.id && a.name == b.name && a.vendor == b.vendor &&
         a.version == b.version && a.path == b.path && a.kind == b.kind && a.missing == b.missing;
}

}  // namespace

codeParts plugParse(const std::string& code) {
  codeParts r;
  // The first colon ends the head, so the id may hold more colons and dots: "clap.i:a.b:c" gives
  // clap, instrument and the id "a.b:c".
  size_t colon = code.find(':');
  if (colon == std::string::npos) return r;
  std::string head = code.substr(0, colon);
  size_t dot = head.find('.');
  if (dot == std::string::npos) return r;
  std::string fmt = head.substr(0, dot);
  if (!((dot == 2 && fmt == "au") || (dot == 4 && (fmt == "clap" || fmt == "vst3")))) return r;
  std::string k = head.substr(dot + 1);
  if (k == "e")
    r.kind = "effect";
  else if (k == "i")
    r.kind = "instrument";
  else
    return r;
  r.format = fmt;
  r.id = code.substr(colon + 1);
  r.ok = true;
  return r;
}

std::string plugLabel(const plugInfo& p) {
  std::string s = lower(trim(p.name));
  return s.empty() ? "plugin" : s;
}

std::string plugFit(const std::string& text, const ui::Font& f, double w) {
  if (ui::textW(text, f) <= w) return text;
  static const std::string ell = "\xE2\x80\xA6";
  std::string s = text;
  // Drops one code point per turn: "synth" tries "synt…", "syn…" and "sy…", then leaves the loop
  // with one character left.
  while (!s.empty()) {
    s.resize(lastStart(s));
    if (ui::utf8Count(s) <= 1) break;
    if (ui::textW(s + ell, f) <= w) return s + ell;
  }
  // One character and the ellipsis, even when that does not fit either.
  size_t n = 1;
  while (n < text.size() && ((unsigned char)text[n] & 0xC0) == 0x80) n++;
  return text.substr(0, std::min(n, text.size())) + ell;
}

void plugRegister(const plugInfo& p) {
  devices::DevDef d;
  d.code = p.code;
  d.kind = p.kind;
  d.label = plugLabel(p);
  d.w = 900;
  d.h = p.kind == "instrument" ? 600 : 300;
  d.fixed = false;
  std::string code = p.code;
  // Captures the code rather than the record, so a device made later does not depend on p still
  // being there.
  d.create = [code](devices::Host& h) { return plugCreate(h, code); };
  devices::registerPlugin(std::move(d));
  song::nicknames[p.code] = plugLabel(p);
}

bool plugEnsure(const std::string& code) {
  if (devices::findDef(code)) return true;
  codeParts c = plugParse(code);
  if (!c.ok) return false;
  plugInfo p;
  p.code = code;
  p.format = c.format;
  p.kind = c.kind;
  p.id = c.id;
  p.name = c.id;
  p.missing = true;
  reg.table[code] = p;
  plugRegister(p);
  return true;
}

void plugAdopt(std::vector<plugInfo> list) {
  std::stable_sort(list.begin(), list.end(), [](const plugInfo& a, const plugInfo& b) {
    // Case does not affect the order, and equal names sort by format, so clap comes before vst3.
    std::string x = lower(a.name), y = lower(b.name);
    if (x != y) return x < y;
    return a.format < b.format;
  });
  reg.list = list;
  for (const auto& p : reg.list) {
    auto it = reg.table.find(p.code);
    // Registers only new, formerly missing or changed records; an unchanged one keeps its existing
    // device kind.
    if (it == reg.table.end() || it->second.missing || !same(it->second, p)) {
      reg.table[p.code] = p;
      plugRegister(p);
    }
  }
  if (reg.browserList) reg.browserList(reg.list);
}

const plugInfo* plugFind(const std::string& code) {
  auto it = reg.table.find(code);
  return it == reg.table.end() ? nullptr : &it->second;
}

}  // namespace plugins
