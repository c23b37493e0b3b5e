// The panel of "ru-1": the bar's port, channel, program and bend-range controls, the display of
// the notes going out, the eight controller tiles and the clickable key strip; the port menu.
#include <algorithm>
#include <cmath>

#include "builtin/midi/midi_out.h"
#include "devices/frames.h"
#include "song/hooks.h"
#include "ui/glyphs.h"
#include "ui/input.h"
#include "ui/kit.h"
#include "ui/ui.h"
#include "ui/widgets.h"

namespace midiout {

// Draws the device's state and turns pointer input into calls on it. xm1Panel builds the widgets,
// whose callbacks reach the device through weak pointers, and the paint functions read its log,
// controllers and port state anew on each paint. Painting and hit testing share their geometry:
// spanOf places the keys for both paintKeys and keyAt, and filterGain shapes two of the tiles. The
// names here are indexed by the program number counted from zero, so their order must not change.
const std::array<const char*, 128> programNames = {
    "acoustic grand piano", "bright acoustic piano", "electric grand piano", "honky-tonk piano", "electric piano 1",
    "electric piano 2", "harpsichord", "clavinet", "celesta", "glockenspiel", "music box", "vibraphone", "marimba",
    "xylophone", "tubular bells", "dulcimer", "drawbar organ", "percussive organ", "rock organ", "church organ",
    "reed organ", "accordion", "harmonica", "tango accordion", "nylon guitar", "steel guitar", "jazz guitar",
    "clean guitar", "muted guitar", "overdriven guitar", "distortion guitar", "guitar harmonics", "acoustic bass",
    "finger bass", "pick bass", "fretless bass", "slap bass 1", "slap bass 2", "synth bass 1", "synth bass 2",
    "violin", "viola", "cello", "contrabass", "tremolo strings", "pizzicato strings", "orchestral harp", "timpani",
    "string ensemble 1", "string ensemble 2", "synth strings 1", "synth strings 2", "choir aahs", "voice oohs",
    "synth voice", "orchestra hit", "trumpet", "trombone", "tuba", "muted trumpet", "french horn", "brass section",
    "synth brass 1", "synth brass 2", "soprano sax", "alto sax", "tenor sax", "baritone sax", "oboe", "english horn",
    "bassoon", "clarinet", "piccolo", "flute", "recorder", "pan flute", "blown bottle", "shakuhachi", "whistle",
    "ocarina", "square lead", "saw lead", "calliope lead", "chiff lead", "charang lead", "voice lead", "fifths lead",
    "bass and lead", "new age pad", "warm pad", "polysynth pad", "choir pad", "bowed pad", "metallic pad", "halo pad",
    "sweep pad", "rain", "soundtrack", "crystal", "atmosphere", "brightness", "goblins", "echoes", "sci-fi", "sitar",
    "banjo", "shamisen", "koto", "kalimba", "bagpipe", "fiddle", "shanai", "tinkle bell", "agogo", "steel drums",
    "woodblock", "taiko drum", "melodic tom", "synth drum", "reverse cymbal", "guitar fret noise", "breath noise",
    "seashore", "bird tweet", "telephone ring", "helicopter", "applause", "gunshot"};

namespace {

constexpr double BodyW = 866;

bool black(int k) {
  int m = k % 12;
  return m == 1 || m == 3 || m == 6 || m == 8 || m == 10;
}
// Counts the white keys under key k, which is also k's horizontal position in white-key widths: 60
// gives 35.
int whitesBelow(int k) {
  int n = 0;
  for (int i = 0; i < k; i++)
    if (!black(i)) n++;
  return n;
}
struct keySpan {
  double x, w;
};
// Gives key k's left edge and width for a white-key width of u. A black key is 0.7 u wide and
// centred on the border between its white neighbours: key 61 has 36 whites below it, so it runs
// from 35.65 u to 36.35 u.
keySpan spanOf(int k, double u) {
  double x = u * whitesBelow(k);
  return black(k) ? keySpan{x - 0.35 * u, 0.7 * u} : keySpan{x, u};
}

// True while a logged note covers key k at time now. Notes scheduled ahead don't count until their
// start, and an open note counts until it is closed. Fractional pitches light the nearest key.
bool sounding(const xm1Dev& d, int k, double now) {
  for (auto& e : d.log)
    if (std::round(e.n) == k && e.t <= now && (e.open || now < e.t + e.d)) return true;
  return false;
}

// The panel's widgets and the key held by the pointer, -1 for none. The instance's layout and draw
// callbacks own it, and through d it owns the device. The key strip's listeners refer back to it
// weakly, since a strong reference would form a cycle through keysCv.
struct View {
  xm1P d;
  ui::DevP fr;
  ui::BtnP portB;
  ui::TxtP chV, progV, bendV;
  ui::ElP roll, rollCv, tiles, keys, keysCv;
  std::vector<ui::Tile> tile;
  int held = -1;
};

void paintTile(ui::Ctx& c, ui::Tile& t, const xm1Dev& d, int i) {
  const ui::Param& p = d.ps[size_t(i)];
  const bool on = d.act[size_t(i)];
  // The colour is read through a pointer into the palette at each paint, so a changed palette
  // entry shows without touching the parameter.
  const std::string col = on && p.Color ? *p.Color : ui::cMute();
  ui::tileArea a = ui::tileFrame(c, t, p.Name, col, tileText(i, p.V, on), p.V);
  if (a.w <= 0) return;
  const double L = a.l, T = a.t, B = a.b, G = a.w, M = (T + B) / 2, V = p.V;
  std::vector<ui::pt> pts;
  auto curve = [&](auto y) {
    for (double x = 0; x <= G + 1e-9; x += 2) pts.push_back({L + x, y(x)});
    ui::kitLine(c, pts, col, 2);
  };
  const double pi = 3.14159265358979323846;
  switch (ccTable[size_t(i)].cc) {
    case 1:
      // Two full sine cycles across the tile, with an amplitude that grows with the value; at 0
      // the line is flat.
      curve([&](double x) { return M - 0.4 * (B - T) * V * std::sin(4 * pi * x / G); });
      break;
    case 7:
      c.FillStyle = ui::pal[4];
      c.FillRect(L + G / 2 - 8, T, 16, B - T);
      c.FillStyle = col;
      c.FillRect(L + G / 2 - 8, B - (B - T) * V, 16, (B - T) * V);
      break;
    case 11:
      curve([&](double x) { return B - V * (B - T) * (x / G) * (x / G); });
      break;
    case 10:
      c.FillStyle = ui::pal[4];
      c.FillRect(L, M, G, 1);
      c.FillRect(L + G / 2, M - 8, 1, 16);
      c.FillStyle = col;
      c.FillRect(std::floor(0.5 + L + G * V) - 4, M - 4, 8, 8);
      break;
    case 74:
    case 71:
      curve([&](double x) {
        // Positions 4 and 5 are cutoff and reso in ccTable, so both tiles draw the same combined
        // curve and differ just in colour and text.
        double g = filterGain(d.ps[4].V, d.ps[5].V, x / G);
        // Maps 18 dB to the top and -30 dB to the bottom, a span of 48; 0 dB lies 18/48 of the way
        // down.
        return std::min(B, T + (B - T) * (18 - g) / 48);
      });
      break;
    case 73: {
      // Keeps the ramp visible at both ends of the range: its end moves from 0.03 G at value 0 to
      // 0.57 G at value 1.
      double tt = G * (0.05 + 0.9 * V);
      pts = {{L, B}, {L + 0.6 * tt, T + 4}, {L + G, T + 4}};
      ui::kitLine(c, pts, col, 2);
      break;
    }
    case 72: {
      // The fall starts at 0.3 G and ends between 0.335 G and 0.965 G, so the last point at G
      // always stays to its right.
      double tt = G * (0.05 + 0.9 * V);
      pts = {{L, T + 4}, {L + 0.3 * G, T + 4}, {L + 0.3 * G + 0.7 * tt, B}, {L + G, B}};
      ui::kitLine(c, pts, col, 2);
      break;
    }
    default:
      break;
  }
}

void paintRoll(ui::Ctx& c, xm1Dev& d, double W, double H) {
  const double now = d.now();
  // Does the same panic check as logNote, so the display is cut after a panic even when no new
  // note arrives. Whichever of the two runs first stores the epoch.
  if (uint64_t e = midi::moEpoch(); e != d.epoch) {
    d.epoch = e;
    d.trim(now);
  }
  ui::kitText(c, "out", ui::pal[2], 12, 24);
  if (d.port.empty())
    ui::kitText(c, "no port", ui::pal[9], W - 12, 24, "right");
  else if (d.connected)
    ui::kitText(c, midi::lowName(d.port, 28) + "  ch " + std::to_string(d.ch + 1), ui::pal[5], W - 12, 24, "right");
  else
    ui::kitText(c, midi::lowName(d.port, 28) + "  not connected", ui::pal[9], W - 12, 24, "right");
  ui::kitText(c, d.prog < 0 ? "program off" : "program " + std::to_string(d.prog + 1) + "  " + programNames[size_t(d.prog)],
              ui::pal[5], 12, 44);
  ui::kitText(c, d.lastNote, ui::pal[2], W - 12, 44, "right");
  const double h = W - 24, nowX = 12 + 0.85 * h;
  // One second is 0.2125 of the width and now stands at 0.85, so the display shows 4 s of past and
  // about 0.7 s of scheduled notes. pitchSpan's 4 s window has to match this.
  auto xOf = [&](double t) { return nowX + 0.2125 * h * (t - now); };
  const auto span = pitchSpan(d, now);
  const auto lo = span.first, hi = span.second;
  const double v = H - 16, r = (v - 60) / (hi - lo + 1);
  // Gives the top edge of a pitch's row: hi lands at 60, just under the header texts, and lo ends
  // at v.
  auto yOf = [&](double p) { return v - r * (p - lo + 1); };
  // Starts at the first multiple of 12 not below lo, for example 60 for a lo of 51, and marks the
  // lower edge of that row in each octave.
  for (int A = int(std::ceil(lo / 12.0)) * 12; A <= hi; A += 12) {
    double y = r + std::floor(0.5 + v - r * (A - lo + 1));
    c.FillStyle = ui::pal[4];
    c.FillRect(12, y, h, 1);
    ui::kitText(c, ui::noteName(A), ui::pal[4], 16, y - 4);
  }
  c.FillStyle = ui::pal[5];
  c.FillRect(std::floor(0.5 + nowX), 56, 1, v - 56);
  for (auto& e : d.log) {
    double end = e.open ? now : e.t + e.d;
    // Bars are clipped to the inner area, and those wholly outside it are skipped. An open note
    // grows up to the now line, as its end is the current time.
    double x0 = std::max(12.0, xOf(e.t)), x1 = std::min(W - 12, xOf(end));
    if (x1 < 12 || x0 > W - 12) continue;
    // Separate colours for notes still to come, sounding and finished.
    int slot = e.t > now ? 5 : (e.open || now < e.t + e.d) ? 3 : 2;
    c.FillStyle = ui::pal[size_t(slot)];
    c.FillRect(x0, yOf(std::round(e.n)) + 1, std::max(2.0, x1 - x0), std::max(2.0, r - 2));
  }
}

void paintKeys(ui::Ctx& c, const xm1Dev& d, double W, double H) {
  const double Wk = W - 8, Hk = H - 8, u = Wk / 75, now = d.now();
  // White keys are drawn in the first pass and black ones in the second, because the black keys
  // overlap the whites and must lie on top.
  for (int pass = 0; pass < 2; pass++)
    for (int k = 0; k < 128; k++) {
      if (black(k) != (pass == 1)) continue;
      keySpan s = spanOf(k, u);
      double x = 4 + std::floor(0.5 + s.x), w = std::max(2.0, std::floor(s.w) - 1), hk = black(k) ? 0.6 * Hk : Hk;
      if (sounding(d, k, now))
        c.box(ui::pal[2], "", x, 4, w, hk, 1);
      else if (black(k))
        c.box(ui::pal[4], "", x, 4, w, hk, 1);
      else
        c.box("", ui::pal[4], x, 4, w, hk, 1);
      // Labels the first key of each octave; key 60 reads 4.
      if (k % 12 == 0) ui::kitText(c, std::to_string(k / 12 - 1), ui::pal[5], x + 2, Hk);
    }
}

}  // namespace

// Gain of a resonant two-pole low-pass. Cutoff 0..1 spans 30 to 15000 Hz, x spans 20 to 20000 Hz,
// both logarithmic, and Q runs from 0.5 to 8.5. At the cutoff itself the gain is 20 log10 Q: about
// -6 dB for the lowest Q, while the highest gives 18.6 dB and is clamped to 18.
double filterGain(double cutoff, double reso, double x) {
  const double fc = 30 * std::pow(500.0, cutoff), Q = 0.5 + 8 * reso;
  const double f = 20 * std::pow(1000.0, x), A = f / fc;
  double g = -10 * std::log10((1 - A * A) * (1 - A * A) + (A / Q) * (A / Q));
  if (std::isnan(g)) g = 18;
  return std::clamp(g, -30.0, 18.0);
}

std::string tileText(int i, double v, bool active) {
  if (!active) return "off";
  // Rounds as b7 does, so the tile shows the number that is sent. For pan, 64 reads "c", 0 reads
  // "l64" and 127 reads "r63".
  int x = int(std::round(127 * std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0)));
  if (ccTable[size_t(i)].cc == 10) return x < 64 ? "l" + std::to_string(64 - x) : x == 64 ? "c" : "r" + std::to_string(x - 64);
  return std::to_string(x);
}

std::string portLabel(const xm1Dev& d) { return d.port.empty() ? "no port" : midi::lowName(d.port, 24); }

std::string portTitle(const xm1Dev& d) {
  std::string t = "port: the midi output the notes go to. click to pick one";
  if (!d.port.empty() && !d.connected) t += ". " + midi::lowName(d.port, 1 << 20) + " is not connected";
  return t;
}

std::vector<song::menuRow> portItems(const std::string& header, const std::string& cur,
                                     const std::vector<std::string>& ports) {
  std::vector<song::menuRow> rows;
  song::menuRow h = song::mRow(header);
  h.header = true;
  rows.push_back(h);
  song::menuRow none = song::mRow("none", "-");
  if (cur.empty()) none.right = "on";
  rows.push_back(none);
  bool present = false;
  for (size_t i = 0; i < ports.size(); i++) {
    // A row's action is the port's index in ports, not its name, so the menu's callback must look
    // it up in the same list.
    song::menuRow r = song::mRow(midi::lowName(ports[i], 32), std::to_string(i));
    if (ports[i] == cur) {
      r.right = "on";
      present = true;
    }
    rows.push_back(r);
  }
  if (ports.empty()) rows.push_back(song::mRow("no midi outputs found", "", true));
  // The chosen port stays visible while it is away, as a row with an empty action, which the
  // callback ignores.
  if (!cur.empty() && !present) {
    song::menuRow sep;
    sep.sep = true;
    rows.push_back(sep);
    rows.push_back(song::mRow(midi::lowName(cur, 24) + " (not connected)", "", true));
  }
  return rows;
}

int keyAt(double x, double y, double w, double h) {
  const double u = w / 75;
  // Written as a negation so that a NaN width is refused too, along with zero and negative ones.
  if (!(u > 0) || x < 0 || y < 0 || x > w || y > h) return -1;
  // Black keys are tested first, since in the upper 60% they cover parts of the whites. With w =
  // 750, x = 360 gives key 61 near the top and key 62 near the bottom.
  if (y < 0.6 * h)
    for (int k = 0; k < 128; k++)
      if (black(k)) {
        keySpan s = spanOf(k, u);
        if (x >= s.x && x < s.x + s.w) return k;
      }
  // Below or between the black keys, the nth white key is found by counting. At x = w, n is 75,
  // one past the last white key, and the result is -1.
  int n = int(std::floor(x / u));
  for (int k = 0, white = 0; k < 128; k++)
    if (!black(k)) {
      if (white == n) return k;
      white++;
    }
  return -1;
}

std::pair<int, int> pitchSpan(const xm1Dev& d, double now) {
  int lo = 1000, hi = -1000;
  for (auto& e : d.log)
    if (e.open || now - 4 <= e.t + e.d) {
      int p = int(std::clamp(std::round(e.n), -1000.0, 1000.0));
      lo = std::min(lo, p);
      hi = std::max(hi, p);
    }
  if (lo > hi) return {48, 72};
  // Widens a narrow range to 25 rows around its middle, so the rows don't become huge for a few
  // notes: 60..67 becomes 51..75.
  if (hi - lo < 24) {
    int c = int(std::floor((lo + hi) / 2.0));
    return {c - 12, c + 12};
  }
  return {lo, hi};
}

void xm1Panel(devices::Host& h, devices::Inst& in, const xm1P& d) {
  auto v = std::make_shared<View>();
  v->d = d;
  v->fr = ui::newDev("ru-1", false);
  ui::Dev& f = *v->fr;
  std::weak_ptr<xm1Dev> w = d;
  f.items.push_back(ui::span(f.bar, "ru-1", devices::codeFont));
  auto name = ui::span(f.bar, h.name, devices::labelFont, [] { return ui::cLine(); });
  f.items.push_back(name);
  in.label = name;
  f.items.push_back(ui::spacer(f.bar));
  auto rnd = devices::kitButton(f, "randomize", ui::gShuffle,
                                "randomize: a new program and new values for every controller", [w] {
                                  if (auto s = w.lock()) s->randomize();
                                });
  rnd->Col = [] { return ui::pal[3]; };
  rnd->Border = [] { return ui::pal[3]; };
  v->portB = ui::tb(f.bar, "no port", devices::labelFont, [w](ui::Btn& b) {
    auto s = w.lock();
    if (!s || !song::hooks.openRows) return;
    // The list is kept with the menu, so an index picked later still names the port that was
    // shown, even if ports came or went meanwhile.
    auto ports = std::make_shared<std::vector<std::string>>(midi::moPorts());
    double k = b.ak > 0 ? b.ak : 1;
    // Opens the menu 4 units under the button; k is the button's scale, taken as 1 while it isn't
    // positive.
    song::hooks.openRows(portItems("midi out port", s->port, *ports), b.ax, b.ay + b.R.H * k + 4 * k,
                         [w, ports](const std::string& act) {
                           auto s = w.lock();
                           if (!s) return;
                           if (act == "-") return s->setPort("");
                           char* end = nullptr;
                           long i = std::strtol(act.c_str(), &end, 10);
                           // Accepts just a complete, non-negative number within the list, so the
                           // empty action of an information row changes nothing.
                           if (act.empty() || *end || i < 0 || size_t(i) >= ports->size()) return;
                           s->setPort((*ports)[size_t(i)]);
                         });
  });
  v->portB->W = 176;
  v->portB->Fn = [w] {
    auto s = w.lock();
    return s ? portLabel(*s) : std::string();
  };
  v->portB->Col = [w] {
    auto s = w.lock();
    return !s || s->port.empty() || s->connected ? ui::cWhite() : ui::cMute();
  };
  v->portB->TitleFn = [w] {
    auto s = w.lock();
    return s ? portTitle(*s) : std::string();
  };
  ui::devAdd(f, v->portB);
  // Makes a bar control that works on a 0..1 position: get maps the state to it, set maps it back,
  // and step is one choice. Positions are clamped and NaN becomes 0 before set runs, so the
  // setters can derive an index from them directly.
  auto drag = [&](double width, const std::string& tip, std::function<std::string(xm1Dev&)> text,
                  std::function<double(xm1Dev&)> get, std::function<void(xm1Dev&, double)> set, double def,
                  double step) {
    auto t = ui::dragVal(f.bar, [] { return ui::cWhite(); }, tip, width);
    t->Fn = [w, text] {
      auto s = w.lock();
      return s ? text(*s) : std::string();
    };
    ui::bindDrag(*t, h.scale, [w, get] {
      auto s = w.lock();
      return s ? get(*s) : 0.0; },
      [w, set](double x) {
        if (auto s = w.lock()) set(*s, std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 1.0));
      }, def, step);
    f.items.push_back(t);
    return t;
  };
  v->chV = drag(
      48, "channel: the midi channel, 1 to 16. drag or scroll", [](xm1Dev& s) { return "ch " + std::to_string(s.ch + 1); },
      [](xm1Dev& s) { return s.ch / 15.0; }, [](xm1Dev& s, double x) { s.setCh(int(std::round(15 * x))); }, 0,
      1.0 / 15);
  v->progV = drag(
      64,
      "program: the sound the port is asked to load, sent when the project loads and when it changes. drag or scroll, "
      "off sends none",
      [](xm1Dev& s) { return s.prog < 0 ? std::string("prg off") : "prg " + std::to_string(s.prog + 1); },
      [](xm1Dev& s) { return (s.prog + 1) / 128.0; }, [](xm1Dev& s, double x) { s.setProg(int(std::round(128 * x)) - 1); },
      0, 1.0 / 128);
  v->bendV = drag(
      64, "bend range: the pitch bend range of the port in semitones, used for notes between the keys",
      [](xm1Dev& s) { return "bend " + std::to_string(s.range); },
      [](xm1Dev& s) {
        auto it = std::find(bendRanges.begin(), bendRanges.end(), s.range);
        // Position is the index in bendRanges over 7; index 1, a range of 2 semitones, is also the
        // control's default.
        return (it == bendRanges.end() ? 1 : double(it - bendRanges.begin())) / 7;
      },
      [](xm1Dev& s, double x) { s.setRange(bendRanges[size_t(std::round(7 * x))]); }, 1.0 / 7, 1.0 / 7);
  devices::kitButton(f, "panic", {}, "panic: note off for every held note and all notes off on this channel", [w] {
    if (auto s = w.lock()) s->panic();
  });
  f.items.push_back(ui::spacer(f.bar));

  v->roll = ui::mkBox(f.body, "box roll");
  v->rollCv = ui::mkCanvas(v->roll);
  v->rollCv->None = true;
  v->rollCv->Paint = [w](ui::Ctx& c, ui::El& e) {
    if (auto s = w.lock()) paintRoll(c, *s, e.R.W, e.R.H);
  };
  v->tiles = ui::newEl("tiles");
  f.body->Add(v->tiles);
  // The paint callbacks below keep raw pointers to the vector's elements, so it must not
  // reallocate while it is filled.
  v->tile.reserve(8);
  for (int i = 0; i < 8; i++) {
    v->tile.push_back(ui::kitTile(v->tiles, d->ps[size_t(i)], h.scale, [w, i](ui::Param&) {
      if (auto s = w.lock()) s->moved(i);
    }));
    ui::Tile* tp = &v->tile.back();
    tp->box->Title = "cc " + std::to_string(ccTable[size_t(i)].cc) + ": " + ccTable[size_t(i)].name +
                     ". drag to send it, double click for the default";
    tp->box->Paint = [w, tp, i](ui::Ctx& c, ui::El&) {
      if (auto s = w.lock()) paintTile(c, *tp, *s, i);
    };
  }
  v->keys = ui::mkBox(f.body, "box keys");
  v->keysCv = ui::mkCanvas(v->keys);
  v->keysCv->Cursor = "pointer";
  v->keysCv->Title = "the notes going out. click a key to send it";
  v->keysCv->Paint = [w](ui::Ctx& c, ui::El& e) {
    if (auto s = w.lock()) paintKeys(c, *s, e.R.W, e.R.H);
  };
  ui::El* kc = v->keysCv.get();
  std::weak_ptr<View> wv = v;
  kc->Listen("pointerdown", [wv, kc](ui::Ev& e) {
    auto vv = wv.lock();
    if (!vv || e.Button != 0) return;
    // Capture keeps the pointer's events coming to the strip when it is dragged off, so the
    // release is still seen and the note ends.
    kc->SetCapture();
    e.Stop();
    ui::pt p = kc->Local(e);
    double k = kc->ak > 0 ? kc->ak : 1;
    // Undoes the scale and the 4-unit margin that paintKeys leaves around the keys, so the hit
    // test sees the same inner area.
    int key = keyAt(p.x / k - 4, p.y / k - 4, kc->R.W - 8, kc->R.H - 8);
    if (key < 0) return;
    // The pressed key is remembered because the pointer may be elsewhere at release; noteOff has
    // to name the key that was started.
    vv->held = key;
    vv->d->noteOn(key, 0.8);
  });
  auto release = [wv](ui::Ev&) {
    auto vv = wv.lock();
    if (!vv || vv->held < 0) return;
    vv->d->noteOff(vv->held);
    vv->held = -1;
  };
  kc->Listen("pointerup", release);
  // A cancelled pointer releases too, otherwise the note would keep sounding.
  kc->Listen("pointercancel", release);

  in.el = f.el;
  in.bar = v->fr;
  in.layout = [v] {
    ui::Dev& f = *v->fr;
    ui::flexRow(f.items, 16, 0, BodyW, 39, 16);
    // The lower parts are placed from the bottom and the roll takes the remaining height. Its 288
    // is the tiles' 160, the keys' 64 and four gaps of 16.
    const double Hb = f.body->R.H;
    v->roll->R = {16, 16, BodyW, Hb - 288};
    v->rollCv->R = {1, 1, BodyW - 2, Hb - 290};
    v->tiles->R = {16, Hb - 256, BodyW, 160};
    // Eight tiles with seven gaps of 16 fill the width, which makes each 94.25 wide.
    const double tw = (BodyW - 16 * 7) / 8;
    for (size_t i = 0; i < v->tile.size(); i++) v->tile[i].box->R = {double(i) * (tw + 16), 0, tw, 160};
    v->keys->R = {16, Hb - 80, BodyW, 64};
    v->keysCv->R = {1, 1, BodyW - 2, 62};
  };
  in.draw = [v] {
    if (v->fr->el) v->fr->el->Invis = false;
  };
  in.resize = [] {};
  in.layout();
}

}  // namespace midiout
