// The "xl-3" panel around the land view: notes of the typing keys and their bend and slide, the
// preview chord, lands from dropped or picked files, the freeze of the orbit to a wavetable file
// and the cells of the shift layer. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "base/platform.h"
#include "base/random.h"
#include "base/settings.h"
#include "base/toast.h"
#include "builtin/terrain/terrain.h"
#include "devices/helpers.h"
#include "devices/shift.h"
#include "media/codec.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace terrain {

namespace {
constexpr double pi = std::numbers::pi;
const std::string& P(int i) { return ui::pal[size_t(i)]; }

std::string oneDecimal(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

bool endsWith(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}
}  // namespace

// Maps 0..1 over nine octaves from 40 Hz: 0 gives "40", 0.5 gives "905" and 1 gives "20.5k".
std::string xlCutText(double cut) {
  double f = 40 * std::exp2(9 * cut);
  if (f >= 1000) return oneDecimal(f / 1000) + "k";
  return std::to_string(int64_t(std::floor(f + 0.5)));
}

std::string xlTrimText(double trim) { return oneDecimal(20 * std::log10(trim)) + " db"; }

// Doubles through 1, 2, 4, 8 and back to 1. The test also catches a count off that path: 3 goes to
// 6, and 6 to 1.
int xlNextBars(int b) {
  int n = b * 2;
  return n > 6 && n != 8 ? 1 : n;
}

// Places 32 points at equal distances along the closed outline, so the speed of the hand while
// drawing has no effect. With fewer than four points it returns false and leaves out untouched.
bool xlResamplePath(const std::vector<std::array<double, 2>>& pts, std::array<double, 64>& out) {
  size_t n = pts.size();
  if (n < 4) return false;
  std::vector<double> L(n + 1, 0.0);
  for (size_t i = 1; i <= n; i++) {
    // Index n wraps to point 0, which adds the segment that closes the outline.
    const auto& a = pts[i - 1];
    const auto& b = pts[i % n];
    L[i] = L[i - 1] + std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  double T = L[n];
  for (int j = 0; j < 32; j++) {
    // Dividing by 32 and not 31 leaves out the end, which is the same place as the start.
    double t = T * j / 32;
    size_t k = 1;
    while (k < n && L[k] < t) k++;
    // The floor covers repeated points, whose segment has no length. If the points all coincide, T
    // is 0 and the output is that one point 32 times.
    double f = (t - L[k - 1]) / std::max(1e-9, L[k] - L[k - 1]);
    const auto& a = pts[k - 1];
    const auto& b = pts[k % n];
    out[size_t(2 * j)] = std::clamp(a[0] + f * (b[0] - a[0]), -1.0, 1.0);
    out[size_t(2 * j + 1)] = std::clamp(a[1] + f * (b[1] - a[1]), -1.0, 1.0);
  }
  return true;
}

void xl3Dev::voiceOn(double n, double v, int64_t id) {
  if (ac) ac->Resume();
  xlMsg m;
  m.t = xlKind::on;
  m.n = n;
  m.v = v;
  m.id = id;
  sendMsg(m);
  light(n, true);
}

// Pitch and id must be the ones given to voiceOn(), because the processor compares the pitch
// exactly and, for an id other than 0, the id as well.
void xl3Dev::voiceOff(double n, int64_t id) {
  xlMsg m;
  m.t = xlKind::off;
  m.n = n;
  m.id = id;
  sendMsg(m);
  light(n, false);
}

// Ends a pending preview early: the timer is cancelled and its note-offs are sent now, so they are
// not sent twice. A previewId of 0 means that none is pending.
void xl3Dev::endPreview() {
  if (previewId == 0) return;
  ui::clearTimeout(previewId);
  previewId = 0;
  previewOff(prevRoot, previewIds);
}

void xl3Dev::previewOff(double root, const std::array<int64_t, 3>& pid) {
  const double chord[3] = {0, 4, 7};
  for (size_t k = 0; k < 3; k++) {
    const double n = root + chord[k];
    if (!held.count(n)) {
      voiceOff(n, pid[k]);
      continue;
    }
    // A key held on the panel keeps its light; the preview's own voice still ends.
    xlMsg m;
    m.t = xlKind::off;
    m.n = n;
    m.id = pid[k];
    sendMsg(m);
  }
}

// Plays a major triad on the last note for 900 ms. It stays silent if the setting is a false
// boolean or if a key is held; a missing setting counts as on.
void xl3Dev::previewChord() {
  if (base::settings) {
    const base::Value* v = base::settings->find("autoPreview");
    if (v && v->boolean() && !*v->boolean()) return;
  }
  if (!held.empty()) return;
  double root = lastNote;
  // Must come before the loop, which overwrites the previewIds that the earlier chord's note-offs
  // need.
  endPreview();
  const double chord[3] = {0, 4, 7};
  for (size_t k = 0; k < 3; k++) {
    // Fresh ids let the later note-offs end just these voices, even if the same pitches are played
    // meanwhile.
    previewIds[k] = ++ids;
    voiceOn(root + chord[k], 0.75, previewIds[k]);
    // voiceOn() lights the key, so the light is taken back here: a preview should not look like a
    // key press.
    light(root + chord[k], false);
  }
  prevRoot = root;
  // The device may be gone when the timer fires, hence the weak reference. Root and ids are
  // captured by value because the next preview replaces the members.
  std::weak_ptr<xl3Dev> w = self;
  const std::array<int64_t, 3> pid = previewIds;
  previewId = ui::setTimeout([w, root, pid] {
    auto d = w.lock();
    if (!d) return;
    d->previewId = 0;
    d->previewOff(root, pid);
  }, 900);
}

// An empty grid is how both the picture and the sound path report failure; the land being edited
// is then left as it was. Otherwise the land is rebuilt before the edit is committed and the
// audition plays.
void xl3Dev::setLandData(std::optional<grid> g, const std::string& name) {
  if (!g) {
    base::notice("could not read that file as a land");
    return;
  }
  xlLand& L = land[size_t(editLand)];
  L.img = std::vector<float>(g->begin(), g->end());
  L.name = name;
  buildLand(editLand);
  commitEdit();
  if (audition) audition();
}

// Cuts a WAV file to its first secs seconds so that a long recording need not be decoded whole.
// Input it cannot follow is returned unchanged, which leaves the verdict to the decoder.
std::string xlWavHead(const std::string& bytes, double secs) {
  // WAV numbers are little-endian. Bytes go through uint8_t first, because a negative char would
  // spread its sign over the upper bits. Callers must check the length beforehand.
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return bytes;
  uint32_t rate = 0, align = 0;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = u32(at + 4);
    // The fields read below end at byte 22 of the chunk, so the check for 24 bytes covers them.
    if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 24 <= bytes.size()) {
      rate = u32(at + 12);
      align = u16(at + 20);
    } else if (bytes.compare(at, 4, "data") == 0) {
      // Without a format chunk ahead of the data, seconds cannot be turned into bytes. The negated
      // comparison refuses NaN as well.
      if (rate == 0 || align == 0 || !(secs >= 0)) return bytes;
      uint64_t have = std::min<uint64_t>(size, bytes.size() - (at + 8));
      // Counts whole frames: 7 seconds at 44100 with 4 bytes per frame keep 1234800 bytes.
      // Anything after the data chunk is dropped.
      uint64_t keep = std::min<uint64_t>(have, uint64_t(std::ceil(secs * rate)) * align);
      std::string out = bytes.substr(0, at + 8 + size_t(keep));
      auto put32 = [&](size_t p, uint64_t v) {
        for (int i = 0; i < 4; i++) out[p + size_t(i)] = char(uint8_t(v >> (8 * i)));
      };
      // Both size fields must follow the cut. The outer one leaves out the 8 bytes of its own
      // header.
      put32(at + 4, keep);
      put32(4, out.size() - 8);
      return out;
    }
    // Chunks are padded to an even length; a size that runs past the file ends the walk.
    uint64_t next = uint64_t(at) + 8 + size + (size & 1);
    if (next > bytes.size()) return bytes;
    at = size_t(next);
  }
  return bytes;
}

// The ending of the name, in any letter case, decides for a picture; all other files go to the
// audio decoder, and a failure there ends in the notice of setLandData().
void xl3Dev::loadLandFile(const std::string& name, const std::string& bytes) {
  std::string low = name;
  for (char& ch : low) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (endsWith(low, ".png") || endsWith(low, ".jpg") || endsWith(low, ".jpeg")) {
    setLandData(xlLandFromImage(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
                "photo");
    return;
  }
  wa::BufferP buf;
  double rate = ac ? ac->SampleRate : 48000;
  // A second past the six the land reads leaves room for the resampler's edge.
  const std::string head = xlWavHead(bytes, 7);
  std::string err = media::decodeAudioData(rate, media::byteView(reinterpret_cast<const uint8_t*>(head.data()), head.size()), buf);
  if (!err.empty() || !buf || buf->Ch.empty() || buf->Ch[0].empty()) {
    setLandData(std::nullopt, "");
    return;
  }
  // The land is made from the first channel alone.
  setLandData(xlLandFromSound(buf->Ch[0], buf->SampleRate), "sound");
}

void xl3Dev::pickLandFile() {
  // The dialog can outlast the panel, so the callback holds a weak reference and does nothing once
  // the device is gone.
  std::weak_ptr<xl3Dev> w = self;
  // A picture of 50 megapixels is far below this; a bigger file is refused before it is read.
  base::openFileDialog("", [w](std::string name, std::string bytes) {
    if (auto d = w.lock()) d->loadLandFile(name, bytes);
  }, uint64_t(1) << 30);
}

// Writes 64 frames of 2048 samples end to end. Each frame is one turn of the current path, centred
// on the land and without drift, at a radius that grows from 0.12 to 1.2 over the table.
std::vector<float> xl3Dev::orbitTable() const {
  std::vector<float> out(64 * 2048);
  for (int i = 0; i < 64; i++) {
    double r = 1.2 * (0.9 * i / 63 + 0.1);
    float* f = out.data() + size_t(i) * 2048;
    double mean = 0;
    std::vector<double> z(2048);
    for (int j = 0; j < 2048; j++) {
      auto p = xlPathPoint(ui, j / 2048.0, r, 0, 0);
      double a = rasters[0] ? xlLook(*rasters[0], p[0], p[1]) : 0, b = rasters[1] ? xlLook(*rasters[1], p[0], p[1]) : 0;
      // Mixes the two heights after reading them; a land without a raster counts as height 0.
      z[size_t(j)] = a + ui.morph * (b - a);
      mean += z[size_t(j)] / 2048;
    }
    // Each frame loses its own mean and is scaled to a peak of 0.9, so small orbits are as loud as
    // large ones. The small starting value keeps a flat frame silent instead of dividing by zero.
    double m = 1e-6;
    for (double& v : z) {
      v -= mean;
      m = std::max(m, std::fabs(v));
    }
    for (int j = 0; j < 2048; j++) f[j] = float(0.9 * z[size_t(j)] / m);
  }
  return out;
}

void xl3Dev::freezeTable() {
  media::bytes wav;
  std::string err = media::encodeWav({orbitTable()}, 16, 48000, wav);
  std::string path;
  if (err.empty()) path = base::downloadFile("xl-3 orbit 64x2048.wav", std::string(wav.begin(), wav.end()));
  // An encoding error leaves path empty too, so this one test reports both kinds of failure.
  if (path.empty()) {
    // A write that failed says so; it used to pass in silence.
    base::notice("could not save xl-3 orbit 64x2048.wav");
    return;
  }
  base::notice("saved 64 frames to " + path);
  // Starts the 1.5 seconds during which freezeText() shows the result in place of the label.
  frozeAt = ui::now();
}

std::string xl3Dev::freezeText() const { return ui::now() - frozeAt < 1500 ? "saved 64 frames" : "freeze to table"; }

void xl3Dev::bindKeys() {
  auto& keys = sh->keys->keys;
  for (size_t i = 0; i < keys.size(); i++) {
    ui::El* ke = keys[i].get();
    // Shared by the two listeners of one key: the x and y of the press and the note, which is 48
    // for the first key.
    auto press = std::make_shared<std::array<double, 3>>(std::array<double, 3>{0, 0, 0});
    std::weak_ptr<xl3Dev> w = self;
    // The shell's own listeners start and end the note; these add the bend and slide of a drag.
    ke->Listen("pointerdown", [press, i](ui::Ev& e) {
      if (e.Button != 0) return;
      *press = {e.X, e.Y, 48.0 + double(i)};
    });
    ke->Listen("pointermove", [w, ke, press](ui::Ev& e) {
      auto d = w.lock();
      // Moves count while this key has the pointer captured and its note is still held; hovering
      // over the keys sends nothing.
      if (!d || !ke->HasCapture() || !d->held.count((*press)[2])) return;
      double s = d->scaleF ? d->scaleF() : 1;
      if (!(s > 0)) s = 1;
      double n = (*press)[2];
      xlMsg b;
      // A drag of one key width plus 8 pixels bends by one semitone, as the processor adds the
      // bend to the note number. At scale 1 a key 32 wide needs 40 pixels.
      b.t = xlKind::expr, b.n = n, b.kind = 0, b.v = (e.X - (*press)[0]) / (ke->R.W * s + 8);
      d->sendMsg(b);
      xlMsg sl;
      // Slide starts at the middle. Moving up 60 pixels at scale 1 reaches 1 and moving down 60
      // reaches 0.
      sl.t = xlKind::expr, sl.n = n, sl.kind = 2, sl.v = std::clamp(0.5 + ((*press)[1] - e.Y) / (120 * s), 0.0, 1.0);
      d->sendMsg(sl);
    });
  }
}

// Builds the cells from rows whose callbacks hold references into ui and the bare device pointer.
// The layer therefore must not outlive the device, and the fields of ui must stay at their
// addresses.
void xl3Dev::buildShift() {
  shift = std::make_unique<devices::shLayer>();
  devices::shLayer& L = *shift;
  L.scale = scaleF ? scaleF : [] { return 1.0; };
  std::weak_ptr<xl3Dev> w = self;
  xl3Dev* d = this;
  // A change is passed on at once so that it can be heard during a drag; the edit is committed
  // once, at the end.
  L.onChange = [d] {
    d->refreshBar();
    d->pushParams();
  };
  L.onEnd = [d] { d->commitEdit(); };
  using devices::shRow;
  // Binds a row to a field that runs from 0 to 1. get and set work on the field itself, so values
  // changed elsewhere show up without rebuilding the layer.
  auto drag = [](const char* label, double& f, std::function<std::string()> fmt, double def) {
    shRow r;
    r.label = label;
    r.fmt = std::move(fmt);
    r.get = [&f] { return f; };
    r.set = [&f](double v) { f = std::clamp(v, 0.0, 1.0); };
    r.def = def;
    return r;
  };
  auto click = [](const char* label, std::function<void()> fn, std::function<std::string()> fmt) {
    shRow r;
    r.label = label;
    r.click = std::move(fn);
    r.fmt = std::move(fmt);
    return r;
  };
  // The returned function keeps a reference to v, so it must be given a lasting field and not a
  // temporary.
  auto pct = [](const double& v) { return [&v] { return devices::shPct(v); }; };
  xlUI def;
  xlUI& u = ui;
  devices::shCell amp{"amp", "", nullptr, {}, nullptr};
  // The knobs map exponentially: attack runs from 2 ms to 2 s, with 63 ms at the middle, decay
  // from 20 ms to 3 s and release from 30 ms to 3 s. The drawing below repeats these formulas and
  // has to change with them.
  amp.rows = {drag("attack", u.A, [&u] { return devices::shSecs(0.002 * std::pow(1000.0, u.A)); }, def.A),
              drag("decay", u.D, [&u] { return devices::shSecs(0.02 * std::pow(150.0, u.D)); }, def.D),
              drag("sustain", u.S, pct(u.S), def.S),
              drag("release", u.R, [&u] { return devices::shSecs(0.03 * std::pow(100.0, u.R)); }, def.R)};
  amp.draw = [&u](ui::Ctx& c, double x, double y, double w2, double h) {
    devices::shADSR(c, P(6), x, y, w2, h, 0.002 * std::pow(1000.0, u.A), 0.02 * std::pow(150.0, u.D), u.S,
                    0.03 * std::pow(100.0, u.R));
  };
  devices::shCell filt{"filter", "", nullptr, {}, nullptr};
  filt.rows = {drag("cut", u.cut, [&u] { return xlCutText(u.cut); }, def.cut), drag("res", u.res, pct(u.res), def.res),
               drag("env", u.fAmt, [&u] { return "+" + oneDecimal(6 * u.fAmt) + " oct"; }, def.fAmt),
               drag("env decay", u.fDec, [&u] { return devices::shSecs(0.02 * std::pow(100.0, u.fDec)); }, def.fDec)};
  filt.draw = [&u](ui::Ctx& c, double x, double y, double w2, double h) {
    std::vector<ui::pt> pts;
    double dd = 0.02 * std::pow(100.0, u.fDec);
    // The width stands for 1.5 seconds of the filter envelope, and the height at the left edge for
    // its depth.
    for (int i = 0; i <= 40; i++) {
      double t = i / 40.0;
      pts.push_back({x + t * w2, y + h - std::exp(-1.5 * t / dd) * u.fAmt * h});
    }
    c.LineWidth = 1;
    c.LineCap = "square";
    c.strokePoly(pts, false, P(6));
  };
  static const char* pathNames[3] = {"ellipse", "lissajous", "drawn"};
  devices::shCell path{"path", "", nullptr, {}, nullptr};
  path.rows = {click("kind", [&u] { u.path = (u.path + 1) % 3; }, [&u] { return std::string(pathNames[std::clamp(u.path, 0, 2)]); }),
               click("ratio", [&u] { u.ratio = (u.ratio + 1) % 5; },
                     [&u] {
                       // The second modulo brings a negative stored value into 0..4, so the table
                       // lookup stays in range.
                       int r = ((u.ratio % 5) + 5) % 5;
                       return std::to_string(xlRatios[r][0]) + ":" + std::to_string(xlRatios[r][1]);
                     })};
  path.draw = [&u](ui::Ctx& c, double x, double y, double w2, double h) {
    double m = std::min(w2, h), cx = x + w2 / 2, cy = y + h / 2;
    c.LineWidth = 1;
    c.StrokeStyle = P(4);
    c.BeginPath();
    c.RoundRect(cx - m / 2, cy - m / 2, m, m, 2);
    c.Stroke();
    std::vector<ui::pt> pts;
    // Step 96 is phase 1, the same point as step 0, so the open line looks closed.
    for (int k = 0; k <= 96; k++) {
      auto p = xlPathPoint(u, k / 96.0, 0.9, 0, 0);
      pts.push_back({cx + m * p[0] / 2, cy + m * p[1] / 2});
    }
    c.LineCap = "square";
    c.strokePoly(pts, false, P(0));
    if (u.path == 2) ui::kitText(c, "draw here", P(9), cx, cy + 4, "center");
  };
  path.pad = [d](int kind, double pu, double pv) { d->drawPathPad(kind, pu, pv); };
  devices::shCell moons{"moons", P(3), nullptr, {}, nullptr};
  {
    shRow cnt;
    cnt.label = "count";
    cnt.color = P(3);
    cnt.get = [&u] { return u.moons / 4.0; };
    // Rounds to the nearest of 0 to 4 moons: 0.6 gives 2.4 and so 2.
    cnt.set = [&u](double v) { u.moons = int(std::floor(4 * std::clamp(v, 0.0, 1.0) + 0.5)); };
    cnt.fmt = [&u] { return std::to_string(u.moons); };
    cnt.def = 0;
    moons.rows = {cnt, drag("spread", u.mSpread, pct(u.mSpread), def.mSpread),
                  drag("detune", u.mDet, [&u] { return std::to_string(int64_t(std::floor(30 * u.mDet + 0.5))) + " ct"; }, def.mDet)};
  }
  moons.draw = [d, &u](ui::Ctx& c, double x, double y, double w2, double h) {
    double m = std::min(w2, h), cx = x + w2 / 2, cy = y + h / 2;
    c.circleStroke(P(8), cx, cy, 0.25 * m, 1);
    for (int i = 0; i < u.moons; i++) {
      // The moons start evenly spaced and the later ones turn faster, so their spacing drifts with
      // the view's clock.
      double a = 2 * pi * i / std::max(1, u.moons) + d->view.clock * (0.6 + 0.2 * i), r = 0.5 * m * (0.5 + 0.5 * u.mSpread);
      c.circleFill(P(7), cx + r * std::cos(a), cy + r * std::sin(a), 2.5);
      c.circleStroke(P(3), cx + r * std::cos(a), cy + r * std::sin(a), 2.5, 1);
    }
    c.circleFill(P(3), cx, cy, 4);
  };
  static const char* follows[3] = {"nothing", "the bar", "the chord"};
  devices::shCell weather{"weather", "", nullptr, {}, nullptr};
  weather.rows = {click("follows", [&u] { u.wMode = (u.wMode + 1) % 3; }, [&u] { return std::string(follows[std::clamp(u.wMode, 0, 2)]); }),
                  drag("depth", u.weather, pct(u.weather), def.weather),
                  click("bars", [&u] { u.wBars = xlNextBars(u.wBars); }, [&u] { return std::to_string(u.wBars); })};
  weather.draw = [&u](ui::Ctx& c, double x, double y, double w2, double h) {
    std::vector<ui::pt> pts;
    double cy = y + h / 2, B = u.wBars < 2 ? 1 : u.wBars;
    const double steps[4] = {-0.6, 0.4, 0.9, -0.2};
    for (int j = 0; j <= 60; j++) {
      double e = j / 60.0, v = 0;
      // The width stands for two bars: one full wave at wBars = 2, two at 1. The chord mode shows
      // four fixed steps as a picture, not the notes being played.
      if (u.wMode == 1) v = std::sin(4 * pi * e / B);
      else if (u.wMode == 2) v = steps[std::min(3, int(std::floor(4 * e)))];
      pts.push_back({x + e * w2, cy - u.weather * v * h / 2});
    }
    c.LineWidth = 1;
    c.strokePoly(pts, false, P(6));
  };
  devices::shCell lands{"lands", "", nullptr, {}, nullptr};
  lands.rows = {click("edit", [d] { d->editLand = 1 - d->editLand; }, [d] { return std::string(d->editLand ? "land b" : "land a"); }),
                click("new hills",
                      [d] {
                        xlLand& E = d->land[size_t(d->editLand)];
                        E.H = xlRandomHills([] { return base::rnd(); });
                        // The image has to go along with its name, because xlRaster() prefers an
                        // image to the hills.
                        E.img.reset();
                        E.name.clear();
                      },
                      [] { return std::string("make"); }),
                click("from file", [d] { d->pickLandFile(); }, [] { return std::string("photo or sound"); })};
  lands.draw = [d](ui::Ctx& c, double x, double y, double w2, double h) {
    double m2 = std::min((w2 - 8) / 2, h);
    for (int i = 0; i < 2; i++) {
      double sx = x + i * (m2 + 8);
      c.LineWidth = 1;
      c.StrokeStyle = i == d->editLand ? P(6) : P(4);
      c.BeginPath();
      c.RoundRect(sx, y, m2, m2, 2);
      c.Stroke();
      if (!d->rasters[size_t(i)]) continue;
      const grid& g = *d->rasters[size_t(i)];
      for (int j = 0; j < 16; j++)
        for (int k = 0; k < 16; k++) {
          // Samples every fourth cell of every fourth row, 256 being four rows of 64, for a 16 by
          // 16 preview. Row 2, column 3 reads cell 524.
          float v = g[size_t(256 * j + 4 * k)];
          if (v <= 0.3f) continue;
          c.FillStyle = v > 0.6f ? P(5) : P(9);
          c.FillRect(sx + 2 + k * (m2 - 4) / 16, y + 2 + j * (m2 - 4) / 16, 2, 2);
        }
    }
  };
  devices::shCell drift{"drift", "", nullptr, {}, nullptr};
  drift.rows = {drag("amount", u.drift, pct(u.drift), def.drift)};
  drift.draw = [&u](ui::Ctx& c, double x, double y, double w2, double h) {
    std::vector<ui::pt> pts;
    double cx = x + w2 / 2, cy = y + h / 2;
    for (int i = 0; i <= 120; i++) {
      double t = 40.0 * i / 120;
      // Traces 40 seconds of drift at the rates used in block(): 0.22 pi is 2 pi times 0.11, and
      // 0.14 pi is 2 pi times 0.07. Changing one place makes the picture wrong.
      pts.push_back({cx + 0.4 * u.drift * w2 * std::sin(0.22 * pi * t), cy + 0.45 * u.drift * h * std::sin(0.14 * pi * t + 1.3)});
    }
    c.LineWidth = 1;
    c.strokePoly(pts, false, P(6));
  };
  devices::shCell vel{"velocity", "", nullptr, {}, nullptr};
  {
    shRow r = drag("to size", u.vSize, pct(u.vSize), def.vSize);
    r.color = P(0);
    vel.rows = {r};
  }
  vel.draw = [&u](ui::Ctx& c, double x, double y, double w2, double h) {
    double m = std::min(w2, h), cx = x + w2 / 2, cy = y + h / 2;
    const int slots[3] = {8, 8, 0};
    const double as[3] = {0.3, 0.6, 1};
    // Three orbits at velocities 0.3, 0.6 and 1, sized by the same factor as the radius in
    // block(). With vSize at 0 they fall on one circle.
    for (int i = 0; i < 3; i++) c.circleStroke(P(slots[i]), cx, cy, 0.5 * m * (1 - u.vSize * (1 - as[i])), 1);
  };
  devices::shCell mpe{"mpe", "", nullptr, {}, nullptr};
  {
    shRow r = drag("pressure", u.pAmt, pct(u.pAmt), def.pAmt);
    r.color = P(0);
    mpe.rows = {r, drag("slide", u.sAmt, pct(u.sAmt), def.sAmt)};
  }
  mpe.draw = [](ui::Ctx& c, double x, double y, double, double) {
    ui::kitText(c, "each finger is its own orbit", P(9), x, y + 10, "left");
    ui::kitText(c, "pressure makes it wider", P(9), x, y + 24, "left");
    ui::kitText(c, "slide moves it on the land", P(9), x, y + 38, "left");
  };
  devices::shCell tuning{"tuning", "", nullptr, {}, nullptr};
  {
    shRow r;
    r.label = "notes in";
    r.fmt = [d] { return std::to_string(d->readEdo()) + " edo"; };
    tuning.rows = {r, click("timbre", [&u] { u.tuned = !u.tuned; }, [&u] { return std::string(u.tuned ? "tuned to edo" : "harmonic"); })};
  }
  tuning.draw = [d, &u](ui::Ctx& c, double x, double y, double w2, double h) {
    devices::shTuning(c, d->readEdo(), u.tuned, x, y, w2, h);
  };
  devices::shCell voices{"voices", "", nullptr, {}, nullptr};
  {
    shRow r;
    r.label = "poly";
    // 1 to 16 voices map to 0..1. The default of 7/15 comes back as 8.
    r.get = [&u] { return (u.voices - 1) / 15.0; };
    r.set = [&u](double v) { u.voices = int(std::floor(15 * std::clamp(v, 0.0, 1.0) + 0.5)) + 1; };
    r.fmt = [&u] { return std::to_string(u.voices); };
    r.def = 7.0 / 15;
    voices.rows = {r};
  }
  voices.draw = [](ui::Ctx& c, double x, double y, double w2, double) {
    double m3 = std::min(w2, 96.0);
    c.LineWidth = 1;
    for (int i = 0; i < 3; i++) {
      std::vector<ui::pt> pts;
      for (int j = 0; j <= 32; j++)
        pts.push_back({x + m3 * j / 32, y + 6 + 10 * i - 3 * std::clamp(1.6 * std::sin(pi * (3 + i) * j / 32 + i), -1.0, 1.0)});
      c.strokePoly(pts, false, P(5));
    }
  };
  devices::shCell out{"out", "", nullptr, {}, nullptr};
  {
    shRow r;
    r.label = "trim";
    // The row has neither set nor click, so it shows the trim without changing it.
    r.fmt = [d] { return xlTrimText(d->trim); };
    out.rows = {r};
  }
  out.draw = [](ui::Ctx& c, double x, double y, double w2, double) {
    double m3 = std::min(w2, 96.0);
    c.FillStyle = P(8);
    c.FillRect(x, y + 4, 0.25 * m3, 24);
    c.LineWidth = 1;
    c.strokePoly({{x, y + 16}, {x + m3, y + 16}}, false, P(5));
  };
  L.cells = {amp, filt, path, moons, weather, lands, drift, vel, mpe, tuning, voices, out};
  (void)w;
}

// Collects a drawn path: kind 0 starts it, 1 adds a point, and other kinds finish it. The pad's
// 0..1 becomes -1..1, so 0.75 gives 0.5. Other path kinds ignore the strokes.
void xl3Dev::drawPathPad(int kind, double u, double v) {
  if (ui.path != 2) return;
  if (kind == 0) {
    drawn.clear();
    drawn.push_back({2 * u - 1, 2 * v - 1});
  } else if (kind == 1) {
    drawn.push_back({2 * u - 1, 2 * v - 1});
  } else {
    // A stroke of fewer than four points is refused inside, and the path drawn before stays in
    // place.
    xlResamplePath(drawn, ui.dpath);
  }
}

}  // namespace terrain
