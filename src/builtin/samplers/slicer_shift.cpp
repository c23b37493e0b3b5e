// The slicing sampler's shift layer: eight cells on the selected pad ("pad", "envelope", "pitch",
// "filter", "loop", "mix", "velocity", "play") and four on the whole sampler ("slice", "warp",
// "groove", "always recording"), with their pictures and rows. The stage paints the layer and
// hands it the pointer while the shift flag is on. Main thread only.
#include <algorithm>
#include <cmath>

#include "builtin/samplers/slicer.h"
#include "ui/kit.h"

namespace samplers {

namespace {

// Fills the shift layer with cells, each made of rows and in most cases a small picture, and
// supplies the texts they show. A row turns a value into a position from 0 to 1 and back, or acts
// on a click. The callbacks look up the selected pad when they run, so the same rows follow the
// selection without being rebuilt. After a change the layer's onChange refreshes the bar and sends
// the pads, and onEnd commits, so the pad rows themselves only write the value.
inline double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// Prints with d decimals into a bounded buffer, so -6.02 with one decimal is "-6.0".
std::string fixed(double x, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", d, x);
  return b;
}

// Indexed by semitones above c; callers bring the key into 0..11 before they look it up.
const char* noteNames[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};

// Sets the full line style each time, so a picture doesn't depend on what the cell before it left
// in the context.
void stroke(ui::Ctx& c, const std::vector<ui::pt>& p, const std::string& col) {
  c.LineWidth = 1;
  c.LineCap = "square";
  c.LineJoin = "miter";
  c.StrokeStyle = col;
  c.strokePoly(p, false, col);
}

void bar(ui::Ctx& c, const std::string& col, double x, double y, double w, double h) {
  c.FillStyle = col;
  c.FillRect(x, y, w, h);
}

void vline(ui::Ctx& c, const std::string& col, double x, double a, double b) {
  // The rounding puts the mark on a whole pixel, and the minimum height of 1 keeps a zero-length
  // mark visible.
  c.box(col, "", std::floor(x + 0.5), std::min(a, b), 1, std::max(1.0, std::fabs(b - a)), 0);
}

}  // namespace

// Wraps the index both ways, so a stored number outside the list still finds a name: of five
// names, 5 gives the first and -1 the last. The result refers into the list and is valid only as
// long as the list is.
const std::string& xsPick(const std::vector<std::string>& names, int v) {
  // Static because the function returns a reference, which has to outlive the call.
  static const std::string none;
  if (names.empty()) return none;
  int n = int(names.size());
  return names[size_t(((v % n) + n) % n)];
}

std::string xsCrushText(double crush) {
  // Written as a negated comparison so that a value that isn't a number also reads "off".
  if (!(crush > 0.02)) return "off";
  // Falls from 16 bits towards 3 as the crush rises: 0.5 gives 16 - 6.5 = 9.5, which rounds to 10,
  // and 1 gives 3.
  return std::to_string(int64_t(std::floor(16 - 13 * crush + 0.5))) + " bit";
}

// The floor of 0.0001 makes silence read -80.0 db instead of minus infinity.
std::string xsDbText(double gain) { return fixed(20 * std::log10(std::max(0.0001, gain)), 1) + " db"; }

std::string xsPanText(double pan) {
  // Within 0.02 of the centre the text is "mid", so a tiny offset doesn't show up as a side.
  if (pan < -0.02) return "l " + devices::shPct(-pan);
  if (pan > 0.02) return "r " + devices::shPct(pan);
  return "mid";
}

// How long the pad lasts compared with the recording. When stretched or warped the length stays
// the same; otherwise pitch is speed, so 12 semitones up halves it.
double xsLengthShare(const xsPad& p, bool warping) {
  if (p.stretch || warping) return 1;
  // The upper limit of 1.6 fits the picture that uses it: 0.6 of the width times 1.6 is 0.96,
  // still inside the cell. An octave down would be 2 and is drawn as 1.6.
  return std::clamp(std::pow(2.0, -(p.semi + p.cents / 100) / 12), 0.1, 1.6);
}

double xsFiltLevel(const xsPad& p, int i) {
  // Sixty equal steps in pitch from 30 Hz to 18 kHz, which gives the curve a logarithmic frequency
  // axis.
  double f = 30 * std::pow(600.0, i / 60.0);
  // The frequency relative to the cutoff, so g = 1 is the cutoff itself. The cutoff formula
  // matches the one in xsFiltText.
  double g = f / (30 * std::pow(2.0, 9.5 * p.cut));
  // Resonance 0 gives a Q of 0.5 and resonance 1 a Q of 10. The factor 1.9 keeps the divisor above
  // zero over that range.
  double Q = 1 / (2 - 1.9 * p.res);
  // The gain of a second-order low pass. Multiplying it by g / Q turns it into the band pass, and
  // by g squared into the high pass.
  double m = 1 / std::sqrt((g / Q) * (g / Q) + (1 - g * g) * (1 - g * g));
  if (p.ftype == 1) m *= g / Q;
  else if (p.ftype == 2) m *= g * g;
  // Maps -30 to +12 decibels onto 0..1, so unity gain sits at 30 / 42 = 0.71. A full resonance
  // peak of 20 decibels is cut off at the top.
  double l = (20 * std::log10(m) + 30) / 42;
  // A gain of zero makes the logarithm infinite, and such a point is drawn on the floor.
  return std::isfinite(l) ? std::clamp(l, 0.0, 1.0) : 0.0;
}

void xsDev::buildShift() {
  using devices::shCell;
  using devices::shRow;
  // Replaces the former layer, if there was one. The stage paints and forwards input to this one
  // only while the shift flag is on.
  shl = std::make_unique<devices::shLayer>();
  devices::shLayer& L = *shl;
  L.cols = 4;
  L.scale = scaleF;
  // The layer is the device's: its rows reach the device through a plain pointer.
  xsDev* d = this;
  // Runs while a value is changing: the bar's labels follow and the pads are sent, without the
  // commit that onEnd makes.
  L.onChange = [d] {
    d->refreshBar();
    d->sendPads();
  };
  L.onEnd = [d] { d->commit(); };
  // The palette as it stands when the device is made.
  std::array<std::string, 10> pal;
  for (size_t i = 0; i < pal.size(); i++) pal[i] = ui::pal[i];
  // Supplies the rows' default positions. The two builders below hold it by reference, which is
  // fine only because they run before this function returns; the row callbacks outlive it and must
  // not capture it.
  const xsPad def;

  using Field = double xsPad::*;
  // A row with an even scale from lo to hi. Pan from -1 to 1 puts 0 at position 0.5, and position
  // 0.75 sets 0.5. The field is a member pointer, so the same row works on whichever pad is
  // selected.
  auto lin = [d, &def](const char* label, Field f, double lo, double hi, std::function<std::string()> fmt,
                       std::string color = "") {
    shRow r;
    r.label = label, r.color = std::move(color), r.fmt = std::move(fmt);
    // A stored value outside lo..hi shows at the nearest end and isn't changed until the row is
    // moved.
    r.get = [d, f, lo, hi] { return std::clamp((d->selPad().*f - lo) / (hi - lo), 0.0, 1.0); };
    r.set = [d, f, lo, hi](double v) { d->selPad().*f = lo + (hi - lo) * std::clamp(v, 0.0, 1.0); };
    r.def = (def.*f - lo) / (hi - lo);
    return r;
  };
  // A row for times with equal ratios per distance, so lo has to be above zero. For a release from
  // 0.003 to 2 seconds the middle is the geometric mean, about 0.077 seconds.
  auto expo = [d, &def](const char* label, Field f, double lo, double hi, std::string color = "") {
    shRow r;
    r.label = label, r.color = std::move(color);
    r.fmt = [d, f] { return devices::shSecs(d->selPad().*f); };
    double k = std::log(hi / lo);
    // Raising the value to lo first keeps a time of zero from reaching the logarithm; it reads as
    // position 0.
    r.get = [d, f, lo, k] { return std::clamp(std::log(std::max(lo, d->selPad().*f) / lo) / k, 0.0, 1.0); };
    r.set = [d, f, lo, k](double v) { d->selPad().*f = lo * std::exp(k * std::clamp(v, 0.0, 1.0)); };
    r.def = std::log(def.*f / lo) / k;
    return r;
  };
  // A row without a position: it gets no get or set, just a click action and a text.
  auto choice = [](const char* label, std::function<void()> click, std::function<std::string()> fmt,
                   std::string color = "") {
    shRow r;
    r.label = label, r.color = std::move(color), r.click = std::move(click), r.fmt = std::move(fmt);
    return r;
  };
  // A choice over names: the text is the name at the field's index, a click the next one.
  auto names = [choice](const char* label, std::function<int&()> field, std::vector<std::string> ns,
                        std::string color = "") {
    // Taken before the list moves into the text callback, because the click needs only the count.
    int n = int(ns.size());
    return choice(
        label, [field, n] { field() = ((field() + 1) % n + n) % n; },
        [field, ns] { return xsPick(ns, field()); }, std::move(color));
  };
  auto pct = [d](Field f) { return [d, f] { return devices::shPct(d->selPad().*f); }; };

  // ---- the selected pad ----
  shCell pad{"pad", "", nullptr, {}, nullptr};
  pad.draw = [d, pal](ui::Ctx& c, double x, double y, double w, double) {
    const xsPad& p = d->selPad();
    ui::kitText(c, "pad " + std::to_string(d->sel + 1) + "  " + xsRoleName(p.role), pal[6], x, y + 10);
    // Capped at 120, so the bars don't stretch across a wide cell.
    double m = std::min(w, 120.0);
    // The thin bar stands for the held note and the thick one for the sound: a one-shot runs on to
    // its end, a gated pad stops with the note.
    bar(c, pal[9], x, y + 18, 0.45 * m, 2);
    bar(c, pal[5], x, y + 23, p.oneshot ? m : 0.45 * m, 5);
  };
  pad.rows = {choice("mode", [d] { d->selPad().oneshot = !d->selPad().oneshot; },
                     [d] { return std::string(d->selPad().oneshot ? "one-shot" : "gate"); }),
              choice("again", [d] { d->selPad().overlap = !d->selPad().overlap; },
                     [d] { return std::string(d->selPad().overlap ? "overlap" : "retrigger"); }),
              choice("choke", [d] { d->selPad().choke = (d->selPad().choke + 1) % 5; },
                     [d] {
                       // Zero means the pad belongs to no group. A click goes from 0 through 4 and
                       // back to 0.
                       int k = d->selPad().choke;
                       return k == 0 ? std::string("none") : "group " + std::to_string(k);
                     })};

  shCell env{"envelope", "", nullptr, {}, nullptr};
  env.draw = [d, pal](ui::Ctx& c, double x, double y, double w, double h) {
    const xsPad& p = d->selPad();
    // Scales the three times together to fill the width. The floor of 0.05 draws a very short
    // envelope narrow, with a total of 0.025 taking half the width, and avoids dividing by zero.
    double T = p.A + p.H + p.R, s = w / std::max(0.05, T);
    stroke(c, {{x, y + h}, {x + p.A * s, y}, {x + (p.A + p.H) * s, y}, {x + T * s, y + h}}, pal[6]);
  };
  env.rows = {expo("attack", &xsPad::A, 0.0005, 1), expo("hold", &xsPad::H, 0.005, 4),
              expo("release", &xsPad::R, 0.003, 2)};

  shCell pitch{"pitch", pal[0], nullptr, {}, nullptr};
  pitch.draw = [d, pal](ui::Ctx& c, double x, double y, double w, double) {
    double m = std::min(w, 120.0);
    bar(c, pal[8], x, y + 4, 0.6 * m, 5);
    // The upper bar is the recorded length and this one the length after pitching: at +12
    // semitones it is half as long, and with stretch or warp on the two match.
    bar(c, pal[0], x, y + 12, 0.6 * m * xsLengthShare(d->selPad(), d->warpOn), 5);
  };
  shRow semi;
  semi.label = "semitones", semi.color = pal[0];
  // Drops the first six characters, "pitch ", as the row has its own label. This relies on the
  // exact wording in xsPitchText.
  semi.fmt = [d] { return xsPitchText(d->selPad(), d->edo()).substr(6); };
  semi.get = [d] { return std::clamp((d->selPad().semi + 24) / 48, 0.0, 1.0); };
  semi.set = [d](double v) {
    double e = d->edo();
    // Snaps to the tuning's steps as the bar's pitch label does, so both controls land on the same
    // values. With 24 edo, position 0.51 is 0.48 semitones, 0.96 steps, and becomes one step of
    // 0.5.
    d->selPad().semi = roundAway(e * (48 * std::clamp(v, 0.0, 1.0) - 24) / 12) * 12 / e;
  };
  semi.def = 0.5;
  pitch.rows = {semi,
                lin("cents", &xsPad::cents, -50, 50,
                    [d] { return std::to_string(int64_t(roundAway(d->selPad().cents))) + " ct"; }, pal[0]),
                choice("how", [d] { d->selPad().stretch = !d->selPad().stretch; },
                       [d] { return std::string(d->selPad().stretch ? "stretch" : "speed"); }),
                choice("timbre",
                       [d] {
                         xsPad& p = d->selPad();
                         p.tuned = !p.tuned;
                         // Retuning is needed only on the way in; switching back just clears the
                         // flag.
                         if (p.tuned) d->retune();
                       },
                       [d] {
                         return d->selPad().tuned ? "tuned to " + std::to_string(d->edo()) + " edo"
                                                  : std::string("as recorded");
                       })};

  shCell filt{"filter", pal[1], nullptr, {}, nullptr};
  filt.draw = [d, pal](ui::Ctx& c, double x, double y, double w, double h) {
    const xsPad& p = d->selPad();
    std::vector<ui::pt> pts;
    // Covers 0 to 60 inclusive, the range xsFiltLevel expects, which makes 61 points.
    for (int i = 0; i <= 60; i++) pts.push_back({x + w * i / 60, y + h - h * xsFiltLevel(p, i)});
    stroke(c, pts, pal[1]);
  };
  // The names stand in the order of the ftype numbers, which xsFiltText and xsFiltLevel also use,
  // so a new type belongs at the end. The env row shows up to five octaves: an amount of 0.5 reads
  // "+2.5 oct".
  filt.rows = {names("type", [d]() -> int& { return d->selPad().ftype; }, {"low pass", "band pass", "high pass"}, pal[1]),
               lin("res", &xsPad::res, 0, 1, pct(&xsPad::res), pal[1]),
               lin("env", &xsPad::fAmt, 0, 1, [d] { return "+" + fixed(5 * d->selPad().fAmt, 1) + " oct"; }, pal[1]),
               expo("env decay", &xsPad::fDec, 0.01, 2, pal[1])};

  shCell loop{"loop", "", nullptr, {}, nullptr};
  loop.draw = [d, pal](ui::Ctx& c, double x, double y, double w, double h) {
    int k = d->selPad().loop;
    if (k == 1) {
      // Three rising strokes show the same pass starting over; ping-pong below joins them into up,
      // down, up, and without a loop one pass is followed by a flat line.
      for (int i = 0; i < 3; i++) stroke(c, {{x + i * w / 3, y + h}, {x + (i + 1) * w / 3, y}}, pal[6]);
    } else if (k == 2) {
      stroke(c, {{x, y + h}, {x + w / 3, y}, {x + 2 * w / 3, y + h}, {x + w, y}}, pal[6]);
    } else {
      stroke(c, {{x, y + h}, {x + w / 3, y}, {x + w / 3, y + h}, {x + w, y + h}}, pal[8]);
    }
  };
  // Off, forward and ping-pong are 0, 1 and 2, the same numbers the picture above and the stage's
  // loop mark test for.
  loop.rows = {names("kind", [d]() -> int& { return d->selPad().loop; }, {"off", "forward", "ping-pong"}),
               lin("crossfade", &xsPad::xfade, 0, 1, pct(&xsPad::xfade))};

  shCell mix{"mix", pal[3], nullptr, {}, nullptr};
  mix.draw = [d, pal](ui::Ctx& c, double x, double y, double w, double h) {
    const xsPad& p = d->selPad();
    bar(c, pal[8], x, y + h, w, 1);
    // Full pan moves the dot 0.4 of the width from the middle, to 0.1 or 0.9, which leaves room
    // for its radius. Gain 1.2 is at the top and 0.6 halfway up.
    double cx = x + 0.5 * w + 0.4 * w * p.pan, cy = y + h * (1 - p.gain / 1.2);
    c.BeginPath();
    c.Arc(cx, cy, 4, 0, 2 * M_PI);
    c.FillStyle = pal[7];
    c.Fill();
    c.LineWidth = 1;
    c.StrokeStyle = pal[3];
    c.Stroke();
  };
  // Gain ends at 1.2, the same top as the bar's label, so both reach the same range.
  mix.rows = {lin("gain", &xsPad::gain, 0, 1.2, [d] { return xsDbText(d->selPad().gain); }, pal[3]),
              lin("pan", &xsPad::pan, -1, 1, [d] { return xsPanText(d->selPad().pan); }),
              lin("crush", &xsPad::crush, 0, 1, [d] { return xsCrushText(d->selPad().crush); })};

  shCell vel{"velocity", "", nullptr, {}, nullptr};
  vel.rows = {lin("to level", &xsPad::vLvl, 0, 1, pct(&xsPad::vLvl)),
              lin("to filter", &xsPad::vCut, 0, 1, pct(&xsPad::vCut), pal[1]),
              lin("to start", &xsPad::vStart, 0, 1, pct(&xsPad::vStart))};

  shCell play{"play", "", nullptr, {}, nullptr};
  play.draw = [d, pal](ui::Ctx& c, double x, double y, double w, double h) {
    const xsPad& p = d->selPad();
    switch (p.play) {
      case 0: stroke(c, {{x, y + h}, {x + w, y}}, pal[6]); break;
      case 1: stroke(c, {{x, y}, {x + w, y + h}}, pal[6]); break;
      case 2: stroke(c, {{x, y + h}, {x + w / 2, y}, {x + w, y + h}}, pal[6]); break;
      case 3: {
        // A count below 2 is drawn as a single stroke, which also keeps the division below from
        // meeting zero.
        int n = p.ratchet < 2 ? 1 : p.ratchet;
        // Each repeat takes 0.8 of its share of the width, and the gap left over separates the
        // strokes.
        for (int l = 0; l < n; l++) stroke(c, {{x + l * w / n, y + h}, {x + (l + 0.8) * w / n, y}}, pal[6]);
        break;
      }
      default: {
        std::vector<ui::pt> pts;
        // The tape stop curve climbs quickly and flattens out as the sound slows: halfway along, 1
        // - 0.5^1.7 is already 0.69 of the height.
        for (int i = 0; i <= 30; i++)
          pts.push_back({x + w * i / 30, y + h - h * (1 - std::pow(1 - i / 30.0, 1.7))});
        stroke(c, pts, pal[6]);
      }
    }
  };
  shRow rat;
  rat.label = "ratchets";
  rat.fmt = [d] { return std::to_string(d->selPad().ratchet); };
  rat.get = [d] { return std::clamp((d->selPad().ratchet - 2) / 6.0, 0.0, 1.0); };
  // Seven whole counts from 2 to 8 over the row's travel: position 0.5 gives floor(3.5) + 2 = 5,
  // which get turns back into 0.5.
  rat.set = [d](double v) { d->selPad().ratchet = int(std::floor(6 * std::clamp(v, 0.0, 1.0) + 0.5)) + 2; };
  rat.def = 0;
  // The order is that of the play numbers, which the picture above and the stage's info line also
  // rely on; number 3 has to stay the ratchet.
  play.rows = {names("direction", [d]() -> int& { return d->selPad().play; },
                     {"forward", "reverse", "ping-pong", "ratchet", "tape stop"}),
               rat};

  // ---- the whole sampler ----
  shCell slice{"slice", "", nullptr, {}, nullptr};
  slice.draw = [d, pal](ui::Ctx& c, double x, double y, double, double) {
    int k = 0, s = 0, h = 0, t = 0;
    for (const xsPad& p : d->pads) {
      // Each comparison adds 0 or 1, so a pad with the role '-' is counted nowhere.
      k += p.role == 'k', s += p.role == 's', h += p.role == 'h', t += p.role == 't';
    }
    ui::kitText(c,
                std::to_string(k) + " kick  " + std::to_string(s) + " snare  " + std::to_string(h) + " hat  " +
                    std::to_string(t) + " tone",
                pal[9], x, y + 10);
    ui::kitText(c, "drum notes play slices by role", pal[9], x, y + 24);
  };
  auto cut = [d, choice](const char* label, const char* mode, const char* said) {
    // Own copies of the two texts, which the click callback keeps for as long as the row exists.
    std::string m = mode, s = said;
    return choice(label, [d, m, s] {
      d->slice(m);
      d->say(s);
    }, [] { return std::string("cut"); });
  };
  slice.rows = {cut("by transient", "transient", "sliced at the hits"), cut("by beat grid", "grid", "sliced on the beat grid"),
                cut("by role", "role", "sliced and sorted by role")};

  shCell warp{"warp", "", nullptr, {}, nullptr};
  warp.draw = [d, pal](ui::Ctx& c, double x, double y, double, double) {
    // The key is wrapped into 0..11 before the lookup, so a negative one doesn't read outside the
    // table.
    ui::kitText(c,
                "loop " + fixed(d->an.bpm, 1) + " bpm " + noteNames[((d->an.key % 12) + 12) % 12] +
                    (d->an.minor ? "m" : ""),
                pal[9], x, y + 10);
    ui::kitText(c, "song " + std::to_string(int64_t(roundAway(d->songBpm()))) + " bpm", pal[9], x, y + 24);
  };
  warp.rows = {choice("warp", [d] { d->warpOn = !d->warpOn; },
                      [d] { return std::string(d->warpOn ? "to song tempo" : "off"); }),
               choice("to key",
                      [d] {
                        // Steps from -1, which keeps the key as it is, through the twelve notes
                        // and back: 11 becomes 12 and then -1. The clamp first brings a stray
                        // value into that range.
                        d->warpKey = std::clamp(d->warpKey, -1, 11) + 1;
                        if (d->warpKey > 11) d->warpKey = -1;
                      },
                      [d] {
                        if (d->warpKey < 0 || d->warpKey > 11) return std::string("keep");
                        return std::string(noteNames[d->warpKey]) + (d->an.minor ? "m" : "");
                      })};

  shCell groove{"groove", "", nullptr, {}, nullptr};
  groove.draw = [d, pal](ui::Ctx& c, double x, double y, double w, double h) {
    // Here g is the length of a sixteenth in seconds, 0.125 at 120 bpm, and turns a hit's offset
    // into a part of a step. The floor of 1 bpm avoids a division by zero before a tempo is known.
    double s = w / 16, g = 60 / std::max(1.0, d->an.bpm) / 4;
    for (int i = 0; i < 16; i++) {
      vline(c, pal[8], x + i * s, y + h, y + h + 3);
      const xsGrv& e = d->groove[size_t(i)];
      // Steps without a hit keep only the small tick below the line, and so do values that aren't
      // finite and have no place to be drawn.
      if (e.has && std::isfinite(e.off) && std::isfinite(e.vel))
        vline(c, pal[6], x + s * (i + e.off / g), y + h, y + h - e.vel * h);
    }
  };
  groove.rows = {choice("in the player", [d] { d->grooveOn = !d->grooveOn; },
                        [d] { return std::string(d->grooveOn ? "on" : "off"); }),
                 choice("groove pool", [d] { d->grooveToPool(); }, [] { return std::string("add"); })};

  shCell rec{"always recording", pal[3], nullptr, {}, nullptr};
  rec.draw = [pal](ui::Ctx& c, double x, double y, double, double) {
    ui::kitText(c, "grab takes what just played", pal[9], x, y + 10);
  };
  rec.rows = {choice("source",
                     [d] {
                       // Goes round the three sources: 0 is this sampler, 1 another channel, 2 the
                       // microphone.
                       d->grabSrc = (std::clamp(d->grabSrc, 0, 2) + 1) % 3;
                       if (d->grabSrc == 1 && d->sc && d->stageBox) {
                         const ui::El& b = *d->stageBox;
                         // The picker gets the stage's place in window units, so the size is
                         // multiplied by the element's scale; a scale not above zero counts as 1.
                         double k = b.ak > 0 ? b.ak : 1;
                         d->sc->pick(b.ax, b.ay, b.R.W * k, b.R.H * k);
                       }
                       // A set micStop is the sign that the microphone is running. It is started
                       // only if it isn't yet, and ended on the next line as soon as the source is
                       // another one.
                       if (d->grabSrc == 2 && !d->micStop) d->micBegin();
                       if (d->grabSrc != 2 && d->micStop) d->micEnd();
                     },
                     [d] {
                       if (d->grabSrc == 1) {
                         // The channel is held weakly, so one that has been removed reads as if
                         // none had been picked.
                         auto t = d->sc ? d->sc->ref.lock() : nullptr;
                         return t ? t->name : std::string("pick a channel");
                       }
                       return std::string(d->grabSrc == 2 ? "mic" : "this sampler");
                     }),
              choice("bars",
                     [d] {
                       d->grabBars *= 2;
                       // Doubles through 1, 2, 4 and 8, then 16 falls back to 1, as does a value
                       // below 1.
                       if (d->grabBars > 8 || d->grabBars < 1) d->grabBars = 1;
                     },
                     [d] { return std::to_string(d->grabBars); }),
              choice("grab now", [d] { d->grabNow(); }, [] { return std::string("grab"); }, pal[3])};

  // The cells are copied in here, so their pictures and rows have to be complete by now. With four
  // columns, the eight pad cells come first and the four for the whole sampler last.
  L.cells = {pad, env, pitch, filt, loop, mix, vel, play, slice, warp, groove, rec};
}

}  // namespace samplers
