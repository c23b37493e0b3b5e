// The saved settings of the string machine, the piano, the organ and the pad, read back by
// Python's json: every record's keys and its "state" text's keys in their fixed order, for
// the defaults, a hundred randomized settings of each and settings with held keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/random.h"
#include "rig.h"

using namespace keyboards;

namespace {

std::string text(const base::ObjP& o) { return base::toJSON(base::Value(o)); }

template <class Dev>
void write(std::ofstream& f, const char* code, devices::InstP (*create)(devices::Host&),
           std::shared_ptr<Dev> (*of)(const devices::Inst&), const std::vector<std::string>& held) {
  qvtest::KeysRig<Dev> r(create, of, 0.01);
  f << code << '\t' << text(r.in->getParams()) << '\n';
  f << code << "/defaults\t" << text(r.in->defaults()) << '\n';
  if (r.in->hold) f << code << '\t' << text(r.in->hold(held)) << '\n';
  for (int i = 0; i < 100; i++) {
    r.d->randomize();
    f << code << '\t' << text(r.in->getParams()) << '\n';
  }
  if (r.in->dispose) r.in->dispose();
}

TEST(SavedOrder, PythonsJsonReadsEveryKeyInItsPlace) {
  base::rndSeed(11);
  const std::string path = ::testing::TempDir() + "keys_saved_order.txt";
  {
    std::ofstream f(path);
    write(f, "xe-4", xe4Create, xe4Of, {"ens", "pos"});
    write(f, "xk-88", xk88Create, xk88Of, {"pedal"});
    write(f, "xt-9", xt9Create, xt9Of, {"rotor", "bar3"});
    write(f, "ro-6", xp6Create, xp6Of, {});
  }
  const std::string cmd = "/usr/bin/python3 " QV_KEYS_REF "/saved_order.py " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
