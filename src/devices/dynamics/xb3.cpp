// "xb-3" (press): three bands split at two walls, each pressed down above one threshold and lifted
// below another, summed back flat.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

xb3P xb3Factory() {
  xb3P p;
  p.B[0] = {-18, 4, -42, 2, 12, 160, 0, false, false};
  p.B[1] = {-20, 3, -44, 2, 6, 110, 0, false, false};
  p.B[2] = {-24, 3, -48, 2, 3, 80, 0, false, false};
  return p;
}

// std::clamp is undefined when lo > hi; NaN falls to lo so no NaN survives a fix.
static double clampD(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

void xb3Fix(xb3P& p) {
  p.X1 = clampD(p.X1, 30, 1500);
  p.X2 = clampD(p.X2, 2 * p.X1, 16000);
  p.In = clampD(p.In, -24, 24);
  p.Out = clampD(p.Out, -24, 24);
  for (xb3B& b : p.B) {
    b.Td = clampD(b.Td, -60, 0);
    b.Tu = clampD(b.Tu, -72, b.Td - 1);
    b.Rd = clampD(b.Rd, 1, 20);
    b.Ru = clampD(b.Ru, 1, 10);
    b.A = clampD(b.A, 0.1, 100);
    b.R = clampD(b.R, 10, 2000);
    b.G = clampD(b.G, -12, 12);
  }
  // The tiles keep these in 0..1; a record from outside might not.
  p.Down = clampD(p.Down, 0, 1);
  p.Up = clampD(p.Up, 0, 1);
  p.Time = clampD(p.Time, 0, 1);
  p.Mix = clampD(p.Mix, 0, 1);
}

double xb3Gain(const xb3B& b, double L, double down, double up) {
  double over = L - b.Td, h = 0;
  if (over > 3)
    h = -(1 - 1 / b.Rd) * over;
  else if (over > -3)
    h = -(1 - 1 / b.Rd) * (over + 3) * (over + 3) / 12;
  if (b.Tu - L > 0) {
    double u = std::min(24.0, (b.Tu - L) * (1 - 1 / b.Ru)) * std::clamp((L + 78) / 18, 0.0, 1.0);
    return down * h + up * u;
  }
  return down * h;
}

std::string xb3StateJSON(const xb3P& p) {
  auto o = base::newObj();
  o->Set("Down", 0.0);
  o->Set("Up", 0.0);
  o->Set("Time", 0.0);
  o->Set("Mix", 0.0);
  o->Set("X1", p.X1);
  o->Set("X2", p.X2);
  o->Set("In", p.In);
  o->Set("Out", p.Out);
  auto l = base::newList();
  for (const xb3B& b : p.B) {
    auto r = base::newObj();
    r->Set("Td", b.Td);
    r->Set("Rd", b.Rd);
    r->Set("Tu", b.Tu);
    r->Set("Ru", b.Ru);
    r->Set("A", b.A);
    r->Set("R", b.R);
    r->Set("G", b.G);
    r->Set("Solo", b.Solo);
    r->Set("Off", b.Off);
    l->push_back(r);
  }
  o->Set("B", l);
  return base::toJSON(o);
}

bool xb3StateFrom(std::string_view text, xb3P& out) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xb3P p{};  // keys missing from the text read as 0 and are clamped by the fix
  for (auto& b : p.B) b = xb3B{0, 0, 0, 0, 0, 0, 0, false, false};
  p.Down = p.Up = p.Time = p.Mix = p.X1 = p.X2 = p.In = p.Out = 0;
  finiteNum(*o, "Down", p.Down);
  finiteNum(*o, "Up", p.Up);
  finiteNum(*o, "Time", p.Time);
  finiteNum(*o, "Mix", p.Mix);
  finiteNum(*o, "X1", p.X1);
  finiteNum(*o, "X2", p.X2);
  finiteNum(*o, "In", p.In);
  finiteNum(*o, "Out", p.Out);
  if (!(p.X1 > 0)) return false;
  if (auto [l, has] = o->Arr("B"); has)
    for (size_t i = 0; i < 3 && i < l->size(); i++) {
      base::Obj* r = (*l)[i].obj();
      if (!r) continue;
      xb3B& b = p.B[i];
      finiteNum(*r, "Td", b.Td);
      finiteNum(*r, "Rd", b.Rd);
      finiteNum(*r, "Tu", b.Tu);
      finiteNum(*r, "Ru", b.Ru);
      finiteNum(*r, "A", b.A);
      finiteNum(*r, "R", b.R);
      finiteNum(*r, "G", b.G);
      b.Solo = r->Bool("Solo").first;
      b.Off = r->Bool("Off").first;
    }
  xb3Fix(p);
  out = p;
  return true;
}

void xb3Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  if (!ok) {
    for (int c = 0; c < o.n; c++) std::fill(o[c], o[c] + wa::Quantum, 0.f);
    return;
  }
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* sp1 = in.size() > 1 ? &in[1] : nullptr;
  const int N = wa::Quantum;
  double g1 = gOf(p.X1, sr), g2 = gOf(p.X2, sr);
  double s = std::pow(4.0, 2 * p.Time - 1);
  double c = 1 - std::exp(-1 / (0.005 * sr));
  double ka[3], kr[3];
  bool anySolo = false;
  for (int j = 0; j < 3; j++) {
    ka[j] = 1 - std::exp(-1 / (sr * p.B[j].A * s / 1000));
    kr[j] = 1 - std::exp(-1 / (sr * p.B[j].R * s / 1000));
    anySolo |= p.B[j].Solo;
  }
  double gin = std::pow(10.0, p.In / 20), gout = std::pow(10.0, p.Out / 20);
  bool useSc = sc && sp1 && sp1->n > 0;
  for (int i = 0; i < N; i++) {
    double a = 0, b = 0;
    if (ip && ip->n > 0) {
      a = (*ip)[0][i];
      b = ip->n > 1 ? (*ip)[1][i] : a;
    }
    if (!on) {
      if (o.n > 0) o[0][i] = float(a);
      if (o.n > 1) o[1][i] = float(b);
      continue;
    }
    a *= gin;
    b *= gin;
    pkIn = std::max(pkIn, std::max(std::abs(a), std::abs(b)));
    auto L = sp[0].run(a, g1, g2);
    auto R = sp[1].run(b, g1, g2);
    std::array<double, 3> d;
    if (useSc) {
      double x = sp1->n > 1 ? 0.5 * (double((*sp1)[0][i]) + (*sp1)[1][i]) : (*sp1)[0][i];
      auto S = ss.run(x, g1, g2);
      for (int j = 0; j < 3; j++) d[j] = std::abs(S[j]);
    } else {
      for (int j = 0; j < 3; j++) d[j] = std::max(std::abs(L[j]), std::abs(R[j]));
    }
    double lo = 0, ro = 0;
    for (int j = 0; j < 3; j++) {
      ms[j] += c * (d[j] * d[j] - ms[j]);
      lv[j] = 10 * std::log10(ms[j] + 1e-12) + 3.01;
      double t = xb3Gain(p.B[j], lv[j], p.Down, p.Up);
      cur[j] += (t - cur[j]) * (t < cur[j] ? ka[j] : kr[j]);
      double bg;
      if (p.B[j].Off)
        bg = 1;
      else
        bg = std::pow(10.0, p.B[j].G / 20) * (p.Mix * std::pow(10.0, cur[j] / 20) + 1 - p.Mix);
      if (anySolo && !p.B[j].Solo) bg = 0;
      lo += L[j] * bg;
      ro += R[j] * bg;
    }
    lo *= gout;
    ro *= gout;
    pkOut = std::max(pkOut, std::max(std::abs(lo), std::abs(ro)));
    if (o.n > 0) o[0][i] = float(lo);
    if (o.n > 1) o[1][i] = float(ro);
  }
  n++;
  if (n % 3 == 0) {
    mail.Put({lv[0], lv[1], lv[2], cur[0], cur[1], cur[2], 20 * std::log10(pkIn + 1e-9),
              20 * std::log10(pkOut + 1e-9), useSc ? 1.0 : 0.0});
    pkIn = pkOut = 0;
  }
}

}  // namespace dyn
