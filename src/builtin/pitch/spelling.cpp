// Names for the steps of an equal division of the octave: letters, sharps and flats, and up and
// down arrows, chosen as the cheapest spelling along the chain of fifths.
#include <cmath>
#include <cstdlib>
#include <map>

#include "builtin/pitch/pitch.h"

namespace pitch {

namespace {
int fifth(int n) { return int(std::round(n * std::log2(1.5))); }
}  // namespace

std::string spell(const upName& n) {
  std::string s;
  for (int i = 0; i < n.up; i++) s += '^';
  for (int i = 0; i < -n.up; i++) s += 'v';
  if (n.l) s += n.l;
  for (int i = 0; i < n.sh; i++) s += '#';
  for (int i = 0; i < -n.sh; i++) s += 'b';
  return s;
}

std::array<int, 7> edoNat(int n) {
  const int b = fifth(n);
  return {0, 2 * b - n, 4 * b - 2 * n, n - b, b, 3 * b - n, 5 * b - 2 * n};
}

const std::vector<upName>& edoSpell(int n) {
  static std::map<int, std::vector<upName>> cache;
  if (n < 1) n = 1;
  if (auto it = cache.find(n); it != cache.end()) return it->second;
  const int b = fifth(n), s = 7 * b - 4 * n;
  const auto nat = edoNat(n);
  static const char letters[7] = {'c', 'd', 'e', 'f', 'g', 'a', 'b'};
  std::vector<double> cost(size_t(n), 1e9);
  std::vector<upName> names = std::vector<upName>(size_t(n));
  for (int li = 0; li < 7; li++)
    for (int j = -2; j <= 2; j++)
      for (int k = -4; k <= 4; k++) {
        int st = ((nat[size_t(li)] + s * j + k) % n + n) % n;
        double c = 2 * std::abs(j) + 3 * std::abs(k) + (j < 0 ? 0.1 : 0);
        if (c < cost[size_t(st)]) cost[size_t(st)] = c, names[size_t(st)] = {k, j, letters[li]};
      }
  return cache.emplace(n, std::move(names)).first->second;
}

}  // namespace pitch
