// Renders one dynamics processor offline for the reference models: settings as JSON in argv[2],
// input frames on stdin (float32, four interleaved channels: main left, right, key left, right),
// the rendered two output channels on stdout (float32 interleaved). A JSON list of settings in
// argv[2] renders one after another, each with a processor and context of its own: each holds its
// input's length in "frames", the inputs follow each other on stdin and the outputs on stdout.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtin/dynamics/dynamics.h"
#include "wa/wa.h"

using namespace dyn;

namespace {

// Plays interleaved four-float frames from `data` as a source node; `off` picks the first channel,
// 0 for main and 2 for key. It borrows the vector, which must outlive the rendering.
struct Feed final : wa::Proc {
  const std::vector<float>* data;
  int off, chans;
  int64_t pos = 0;
  void Process(std::span<const wa::Port>, std::span<const wa::Port> out, double) override {
    // Integer division drops a trailing partial frame; past the last whole frame the source gives
    // silence, which fills the final quantum.
    int64_t frames = int64_t(data->size() / 4);
    for (int i = 0; i < wa::Quantum; i++, pos++)
      for (int c = 0; c < out[0].n; c++) out[0][c][i] = pos < frames ? (*data)[pos * 4 + off + c] : 0.f;
  }
};

// Wraps the processor under test and keeps a copy of its first output port, in interleaved stereo.
// `inner` is a plain pointer, so the caller must hold the processor until rendering ends.
struct Rec final : wa::Proc {
  wa::Proc* inner;
  std::vector<float> got;
  void Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) override {
    inner->Process(in, out, t);
    // Two values are stored per frame whatever the port's width, a missing channel as 0, so the
    // size of `got` stays twice the frames processed.
    for (int i = 0; i < wa::Quantum; i++)
      for (int c = 0; c < 2; c++) got.push_back(out[0].n > c ? out[0][c][i] : 0.f);
  }
};

double num(const base::Obj& o, const char* k, double d) {
  auto [v, ok] = o.Num(k);
  return ok ? v : d;
}
// Overwrites only the entries given as numbers: a list of three changes s[0] to s[2], entries past
// the sixteenth are ignored, and a non-number leaves its step as it was.
void steps(const base::Obj& o, std::array<double, 16>& s) {
  if (auto [l, ok] = o.Arr("Steps"); ok)
    for (size_t i = 0; i < 16 && i < l->size(); i++)
      if (auto* d = (*l)[i].num()) s[i] = *d;
}

// The equaliser: the node list's biquad chain rendered (input channel 0), or the summed magnitude
// in dB at the frequencies of "freqs" as the panel's response cache computes it.
int eq(const std::string& kind, const base::Obj& s, const std::vector<float>& in, double sr) {
  auto [l, has] = s.Arr("nodes");
  auto nodes = xqNodesFrom(has ? *l : base::List{});
  // This kind writes one float64 per frequency rather than float32 audio, and never reads the
  // input samples.
  if (kind == "xq1curve") {
    std::vector<float> fs;
    if (auto [f, ok] = s.Arr("freqs"); ok)
      for (auto& v : *f)
        if (auto* d = v.num()) fs.push_back(float(*d));
    // One running sum per frequency, shared by the sections of all nodes: decibels add where the
    // filters are chained.
    std::vector<double> sums(fs.size(), 0.0);
    for (auto& n : nodes) {
      xqSpec sp[4];
      int c = xqSpecs(*n, sp);
      for (int i = 0; i < c; i++) wa::BiquadMag(sp[i].typ, fs, sums, n->f, sp[i].q, sp[i].g, sr);
    }
    std::fwrite(sums.data(), sizeof(double), sums.size(), stdout);
    return 0;
  }
  int64_t frames = int64_t(in.size() / 4);
  // Rounds up to whole quanta: with a quantum of 128, 300 frames become 384.
  int64_t len = (frames + wa::Quantum - 1) / wa::Quantum * wa::Quantum;
  auto ctx = wa::NewOffline(1, len, sr);
  auto f = std::make_shared<Feed>();
  f->data = &in, f->off = 0, f->chans = 1;
  auto src = ctx->CreateProcessor(f, 0, {1});
  src->KeepAlive();
  // With no filter sections `last` stays the source, so the input passes straight to the
  // destination.
  wa::NodeP last = src;
  for (auto& n : nodes) {
    xqSpec sp[4];
    int c = xqSpecs(*n, sp);
    // One node may expand to several biquads in series, all at the node's frequency but each with
    // its own type, Q and gain.
    for (int i = 0; i < c; i++) {
      auto b = ctx->CreateBiquadFilter();
      b->SetType(sp[i].typ);
      b->Frequency.SetValue(n->f);
      b->Q.SetValue(sp[i].q);
      b->Gain.SetValue(sp[i].g);
      last->Connect(b);
      last = b;
    }
  }
  last->Connect(ctx->Destination());
  auto buf = ctx->StartRendering();
  std::vector<float> out;
  auto& ch = buf->GetChannelData(0);
  // The mono result is doubled to fit the two-channel output format, and stopping at `frames`
  // leaves out the padding.
  for (int64_t i = 0; i < frames; i++) out.insert(out.end(), 2, ch[size_t(i)]);
  std::fwrite(out.data(), sizeof(float), out.size(), stdout);
  return 0;
}

}  // namespace

namespace {

// One render of the kind with the settings `o` over the input frames `in`, written to stdout.
int renderOne(const std::string& kind, const base::Obj& o, const std::vector<float>& in) {
  const base::Obj* s = &o;
  int64_t frames = int64_t(in.size() / 4);
  double sr = num(*s, "sr", 48000);
  int mainCh = int(num(*s, "mainCh", 2)), keyCh = int(num(*s, "keyCh", 0));
  bool on = !s->Bool("bypass").first;

  // The equaliser builds its own mono graph from native biquads, so it leaves before a processor
  // is chosen.
  if (kind == "xq1" || kind == "xq1curve") return eq(kind, *s, in, sr);

  std::shared_ptr<wa::Proc> proc;
  int inputs = 1;
  if (kind == "xc1") {
    auto p = std::make_shared<xcProc>();
    p->sr = sr;
    p->threshold.to(num(*s, "thr", -24), num(*s, "tcT", 0));
    p->ratio.to(num(*s, "ratio", 4), num(*s, "tcT", 0));
    p->makeup.to(num(*s, "makeup", 0), num(*s, "tcM", 0));
    p->mix.to(num(*s, "mix", 1), num(*s, "tcM", 0));
    p->attack = num(*s, "attack", 0.005);
    p->release = num(*s, "release", 0.15);
    // The flag can be set without key channels; the second input then exists but has no source
    // connected.
    p->sc = keyCh > 0 || s->Bool("sc").first;
    p->on = on;
    proc = p, inputs = 2;
  } else if (kind == "xw1") {
    auto p = std::make_shared<xwProc>(sr);
    p->push = num(*s, "push", 1);
    p->ceil = num(*s, "ceil", 1);
    p->on = on;
    proc = p;
  } else if (kind == "xb3") {
    auto p = std::make_shared<xb3Proc>();
    p->sr = sr;
    xb3P q = xb3Factory();
    // Later sources win: factory values, then the state string, then single keys. With Mix in both
    // the state and the settings, the settings' value is used; without the key the state's value
    // stays.
    if (auto [st, has] = s->Str("state"); has) xb3StateFrom(st, q);
    q.Down = num(*s, "Down", q.Down);
    q.Up = num(*s, "Up", q.Up);
    q.Time = num(*s, "Time", q.Time);
    q.Mix = num(*s, "Mix", q.Mix);
    // The band gains come from the keys G0, G1 and G2.
    for (int j = 0; j < 3; j++) q.B[j].G = num(*s, ("G" + std::to_string(j)).c_str(), q.B[j].G);
    p->p = q;
    p->ok = true;
    p->on = on;
    p->sc = keyCh > 0;
    proc = p, inputs = 2;
  } else if (kind == "xg2") {
    auto p = std::make_shared<xg2Proc>();
    p->sr = sr;
    xg2P q;
    q.Thr = num(*s, "Thr", q.Thr);
    q.Range = num(*s, "Range", q.Range);
    q.Smooth = num(*s, "Smooth", q.Smooth);
    q.Depth = num(*s, "Depth", q.Depth);
    q.Hyst = num(*s, "Hyst", q.Hyst);
    q.Look = num(*s, "Look", q.Look);
    q.Sclo = num(*s, "Sclo", q.Sclo);
    q.Schi = num(*s, "Schi", q.Schi);
    q.Trig = int(num(*s, "Trig", 0));
    steps(*s, q.Steps);
    p->p = q;
    p->ok = true;
    p->on = on;
    p->sc = keyCh > 0;
    p->t0 = num(*s, "t0", 0);
    p->step = num(*s, "step", 0.125);
    p->since = int64_t(num(*s, "since", double(int64_t(1) << 30)));
    proc = p, inputs = 2;
  } else if (kind == "xw2") {
    auto p = std::make_shared<xw2Proc>(sr);
    xw2Set q;
    q.Width = num(*s, "Width", q.Width);
    q.Space = num(*s, "Space", q.Space);
    q.Time = num(*s, "Time", q.Time);
    q.Mono = num(*s, "Mono", q.Mono);
    q.Haas = num(*s, "Haas", 0);
    q.Sum = num(*s, "Sum", 0);
    // The settings go in through the core's `set`, unlike the kinds that assign a parameter struct
    // to `p`.
    p->core->set(q);
    p->on = on;
    proc = p;
  } else if (kind == "xv4") {
    auto p = std::make_shared<xv4Proc>();
    p->sr = sr;
    xv4P q;
    q.Cut = num(*s, "Cut", 0);
    q.Res = num(*s, "Res", 0);
    q.Drive = num(*s, "Drive", 0);
    q.Env = num(*s, "Env", 0.5);
    q.Mode = int(num(*s, "Mode", 0));
    steps(*s, q.Steps);
    p->p = q;
    p->ok = true;
    p->on = on;
    p->sc = keyCh > 0;
    p->step = num(*s, "step", 0.125);
    proc = p, inputs = 2;
  } else if (kind == "xs6") {
    auto p = std::make_shared<xs6Proc>();
    p->sr = sr;
    xs6P q;
    q.Thr = num(*s, "Thr", q.Thr);
    q.Freq = num(*s, "Freq", q.Freq);
    q.Range = num(*s, "Range", q.Range);
    q.Rel = num(*s, "Rel", q.Rel);
    q.Width = num(*s, "Width", q.Width);
    q.Mode = int(num(*s, "Mode", 0));
    q.Listen = s->Bool("Listen").first;
    p->p = q;
    p->ok = true;
    p->on = on;
    proc = p;
  } else {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }

  int64_t len = (frames + wa::Quantum - 1) / wa::Quantum * wa::Quantum;
  auto ctx = wa::NewOffline(2, len, sr);
  auto rec = std::make_shared<Rec>();
  // `proc` keeps the processor alive through StartRendering below, as Rec does not own it.
  rec->inner = proc.get();
  // Room for the padded length, so the push_back calls made while rendering don't reallocate.
  rec->got.reserve(size_t(len) * 2);
  auto fx = ctx->CreateProcessor(rec, inputs, {2});
  fx->KeepAlive();
  // Connects a source of `ch` channels, starting at channel `off` of each input frame, to one
  // input port of the processor; with no channels the port stays unconnected.
  auto feed = [&](int off, int ch, int port) {
    if (ch <= 0) return;
    auto f = std::make_shared<Feed>();
    f->data = &in, f->off = off, f->chans = ch;
    auto n = ctx->CreateProcessor(f, 0, {ch});
    n->KeepAlive();
    n->Connect(*fx, 0, port);
  };
  feed(0, mainCh, 0);
  if (inputs > 1) feed(2, keyCh, 1);
  fx->Connect(ctx->Destination());
  ctx->StartRendering();
  // The samples come from the recorder, not the rendered buffer, and are cut to the input's
  // length: 300 frames give 600 floats though 768 were recorded at a quantum of 128.
  std::fwrite(rec->got.data(), sizeof(float), size_t(frames) * 2, stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dynamics_dump <kind> <settings json>\n");
    return 2;
  }
  std::string kind = argv[1];
  auto [v, ok] = base::parseJSON(argv[2]);
  if (!ok || (!v.obj() && !v.list())) return 2;
  std::vector<float> in;
  float b[4096];
  size_t got;
  while ((got = std::fread(b, sizeof(float), 4096, stdin)) > 0) in.insert(in.end(), b, b + got);
  // A single object renders the whole input and needs no "frames".
  if (base::Obj* s = v.obj()) return renderOne(kind, *s, in);
  // Counted in floats, four to a frame, not in frames.
  size_t at = 0;
  for (auto& x : *v.list()) {
    const base::Obj* s = x.obj();
    if (!s) return 2;
    // The default of -1 makes a missing "frames" fail the check below.
    const double frames = num(*s, "frames", -1);
    // With 100 and then 50 frames, the slices are floats 0 to 400 and 400 to 600, so stdin must
    // hold 600.
    if (frames < 0 || at + size_t(frames) * 4 > in.size()) {
      std::fprintf(stderr, "the input is shorter than the settings' frames\n");
      return 2;
    }
    // A copy of its own, since renderOne takes the frame count from the vector's size.
    const std::vector<float> part(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + size_t(frames) * 4));
    at += size_t(frames) * 4;
    // Stops at the first failure; the outputs of earlier settings are already on stdout.
    if (int r = renderOne(kind, *s, part); r != 0) return r;
  }
  // Leftover input counts as a failure too, although every render has been written by then.
  return at == in.size() ? 0 : 2;
}
