// The FM synth's gene code: names and groups, decoding into the synthesis record, the
// description texts, the text form, parsing pasted text, per-note mutation and the whole-code
// edits. Main thread (pure functions; the random ones draw from the process's source).
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/random.h"
#include "builtin/fm/fm.h"
#include "devices/helpers.h"

namespace fm {

// Turns a gene code, sixteen values from 0 to 255 written as 32 hex digits, into the numbers the
// synth plays and the texts its view shows. Parsing and the random edits yield a code, xhDecode
// maps it to an xhQ, and xhDescribe decodes again to word a single gene. Apart from the random
// source no state is shared. A gene's place in the array fixes its meaning, so the names, the
// decoder and the descriptions must keep one order.
const char* const geneNames[16] = {"ratio a", "depth a", "ratio b", "depth b", "feedbk", "bite",
                                   "bite t",  "wobble",  "attack",  "decay",   "sustain", "release",
                                   "cutoff",  "reso",    "spread",  "echo"};
const char* const groupNames[4] = {"tone", "motion", "contour", "space"};

namespace {

// Picked by the high four bits of gene 0, so 0x10 to 0x1f all give 1.
const double ratioA[16] = {0.5, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 6, 7, 8, 11, 14};
const double ratioB[16] = {1, 2, 3, 4, 5, 6, 7, 9, 0.5, 1.5, 2.5, 3.5, 1.41, 2.76, 5.4, 13};

double u(int g) { return g / 255.0; }

std::string pct(double x) { return std::to_string(int64_t(std::floor(100 * x + 0.5))) + "%"; }

// One decimal, rounded from the exact stored value.
std::string one(double x) {
  char b[48];
  std::snprintf(b, sizeof b, "%.1f", x);
  return b;
}

std::string shortest(double x) {
  char b[32];
  auto r = std::to_chars(b, b + sizeof b, x);
  return std::string(b, r.ptr);
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Rounds halves up: 12.5 gives 13. NaN fails x > 0 and lands on 0, as minus infinity does, so the
// cast to int is defined for every input.
int geneValue(double x) {
  if (!std::isfinite(x)) return x > 0 ? 255 : 0;
  double r = std::floor(x + 0.5);
  return int(std::clamp(r, 0.0, 255.0));
}

// Dereferences the parse unchecked: defaultCode must hold exactly 32 hex digits.
genes defaultGenes() { return *xhParseCode(defaultCode); }

xhQ xhDecode(const genes& g) {
  xhQ q;
  q.rA = ratioA[(g[0] >> 4) & 15];
  q.dA = 7 * u(g[1]) * u(g[1]);
  q.rB = ratioB[(g[2] >> 4) & 15];
  q.dB = 4 * u(g[3]) * u(g[3]) * u(g[3]);
  q.beta = 1.6 * u(g[4]);
  q.bite = u(g[5]);
  // The exponential curve makes equal gene steps equal ratios: 0.03 s at 0, 3 s at 255.
  q.tb = 0.03 * std::pow(100.0, u(g[6]));
  // Gene 7 packs two settings: 0xf8 gives 9 hz from its high digit and a depth of 8/15 from its
  // low one.
  q.lfoRate = 0.3 * std::pow(30.0, double(g[7] >> 4) / 15);
  q.lfoDepth = double(g[7] & 15) / 15;
  double a = u(g[8]);
  q.ta = 0.002 + 1.5 * a * a * a * a;
  q.td = 0.05 * std::pow(200.0, u(g[9]));
  q.sl = u(g[10]);
  q.tr = 0.03 * std::pow(100.0, u(g[11]));
  q.cut = 0.875 + 5.6 * u(g[12]);
  q.Q = 0.6 + 8 * u(g[13]) * u(g[13]);
  q.cents = 30 * u(g[14]) * u(g[14]);
  q.width = 0.3 + 0.7 * u(g[14]);
  q.send = 0.8 * u(g[15]) * u(g[15]);
  return q;
}

std::string hzText(double f) {
  char b[48];
  if (f >= 1000)
    std::snprintf(b, sizeof b, "%.1f khz", f / 1000);
  else if (f < 10)
    std::snprintf(b, sizeof b, "%.1f hz", f);
  else
    std::snprintf(b, sizeof b, "%.0f hz", f);
  return b;
}

// Genes with a squared or cubed curve show their raw fraction: 128 on gene 1 reads 50%, though the
// decoded depth is about 1.76 out of 7.
std::string xhDescribe(int i, const genes& g) {
  xhQ q = xhDecode(g);
  switch (i) {
    case 0: return "x " + shortest(q.rA);
    case 1: return pct(u(g[1]));
    case 2: return "x " + shortest(q.rB);
    case 3: return pct(u(g[3]));
    case 4: return pct(u(g[4]));
    case 5: return pct(q.bite);
    case 6: return devices::secsText(q.tb);
    case 7: return hzText(q.lfoRate) + "  " + pct(q.lfoDepth);
    case 8: return devices::secsText(q.ta);
    case 9: return devices::secsText(q.td);
    case 10: return pct(q.sl);
    case 11: return devices::secsText(q.tr);
    case 12: return "x " + one(std::exp2(q.cut)) + " of note";
    case 13: return "q " + one(q.Q);
    case 14: return one(q.cents) + " cents";
    default: return pct(u(g[15]));
  }
}

// Skips whatever is no hex digit, so spaces and dashes may separate the genes, but letters a to f
// inside words count as digits.
std::optional<genes> xhParseCode(std::string_view text) {
  genes g{};
  int digits = 0;
  for (char c : text) {
    int v = hexVal(c);
    if (v < 0) continue;
    // A 33rd digit already makes it no code; the rest of a long text need not be read.
    if (++digits > 32) return std::nullopt;
    int k = (digits - 1) / 2;
    // An odd digit sets the high half and the next one fills the low: a gives 160, then 7 makes it
    // 167.
    g[size_t(k)] = (digits % 2 == 1) ? v << 4 : g[size_t(k)] | v;
  }
  if (digits != 32) return std::nullopt;
  return g;
}

std::string xhCodeText(const genes& g) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(32);
  for (int v : g) {
    s += hex[(v >> 4) & 15];
    s += hex[v & 15];
  }
  return s;
}

// Each gene takes one draw, and a second only when hit, so a supplied draw must follow that order.
// At rate 0.2 the reach is 0.32 of 255: a gene of 100 with v = 0.75 moves by 40.8 to 141.
genes xhMutated(const genes& g, double rate, const std::function<double()>& draw) {
  if (!std::isfinite(rate)) return g;
  const auto rnd = [&] { return draw ? draw() : base::rnd(); };
  rate = std::clamp(rate, 0.0, 1.0);
  double a = 0.15 + 0.85 * rate;
  genes out = g;
  for (size_t i = 0; i < 16; i++) {
    double r = rnd();
    if (r < rate) {
      double v = rnd();
      out[i] = int(std::clamp(std::floor(0.5 + g[i] + 255 * (2 * v - 1) * a), 0.0, 255.0));
    }
  }
  return out;
}

genes xhRandomized() {
  genes g{};
  for (auto& v : g) v = std::min(255, int(std::floor(256 * base::rnd())));
  return g;
}

genes xhMutateStep(const genes& g) {
  genes out = g;
  for (size_t i = 0; i < 16; i++) {
    // Three draws summed favour small moves; the shift stays within 60 either way.
    double s = base::rnd() + base::rnd() + base::rnd() - 1.5;
    out[i] = int(std::clamp(std::floor(0.5 + g[i] + 40 * s), 0.0, 255.0));
  }
  return out;
}

}  // namespace fm
