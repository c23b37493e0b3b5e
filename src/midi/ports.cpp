// Port naming shared by the port layers, and the in-process stand-in for tests.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "midi/ports.h"

namespace midi {

namespace {
std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  // A string of blanks alone has no first non-blank, so it returns empty before `b - a + 1` is
  // worked out from npos.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
int64_t monoNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

std::string seqName(const std::string& client, const std::string& port) {
  // Kernel clients pad their port names with blanks to a fixed width.
  std::string c = trimmed(client), p = trimmed(port);
  std::string n;
  // Client "Synth" with port "Synth MIDI 1" gives the port name alone; with port "MIDI 1" it gives
  // "Synth MIDI 1".
  if (p.empty())
    n = c;
  else if (c.empty() || p.rfind(c, 0) == 0)
    n = p;
  else
    n = c + " " + p;
  return n.empty() ? "midi device" : n;
}

std::vector<std::string> numberApart(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (auto n : names) {
    if (n.empty()) n = "midi device";
    std::string x = n;
    // Checks against names already given out, numbered ones included: "x", "x", "x 2" becomes "x",
    // "x 2", "x 2 2". Order and length match the input, so indices carry over.
    for (int k = 2; taken.count(x); k++) x = n + " " + std::to_string(k);
    taken.insert(x);
    out.push_back(x);
  }
  return out;
}

std::vector<std::string> FakePorts::scanIn() {
  std::lock_guard<std::mutex> l(mu);
  // `openIn` and `feed` resolve indices against this snapshot, so later changes to `ins` don't
  // shift them until the next scan.
  scannedIn = ins;
  return up ? ins : std::vector<std::string>{};
}

bool FakePorts::openIn(int idx) {
  std::lock_guard<std::mutex> l(mu);
  if (!up || failOpen || idx < 0 || idx >= int(scannedIn.size())) return false;
  openedIn.push_back(idx);
  return true;
}

void FakePorts::closeIns() {
  std::lock_guard<std::mutex> l(mu);
  openedIn.clear();
}

void FakePorts::setIn(inFn fn) {
  std::lock_guard<std::mutex> l(mu);
  cb = std::move(fn);
}

std::vector<std::string> FakePorts::scanOut() {
  std::lock_guard<std::mutex> l(mu);
  scannedOut = up ? numberApart(outs) : std::vector<std::string>{};
  return scannedOut;
}

int FakePorts::openOut(int idx) {
  std::lock_guard<std::mutex> l(mu);
  if (!up || failOpen || idx < 0 || idx >= int(scannedOut.size())) return 0;
  // A destination the test took away since the scan cannot be opened.
  auto names = numberApart(outs);
  // Compared by numbered name: with two "x" scanned and one since removed, "x 2" no longer exists
  // and index 1 gives 0.
  if (std::find(names.begin(), names.end(), scannedOut[size_t(idx)]) == names.end()) return 0;
  int h = next++;
  opened[h] = scannedOut[size_t(idx)];
  opens++;
  return h;
}

bool FakePorts::send(int h, const uint8_t* b, size_t n) {
  std::unique_lock<std::mutex> l(mu);
  auto it = opened.find(h);
  if (it == opened.end() || n == 0) return false;
  auto names = numberApart(outs);
  // Checked on each send, so a handle whose destination has gone stays in `opened` but sends fail.
  if (std::find(names.begin(), names.end(), it->second) == names.end()) return false;
  // `clock` runs with `mu` held, so it must not call a method that locks it.
  sent.push_back({it->second, std::vector<uint8_t>(b, b + n), clock ? clock() : monoNow()});
  // Unlocked before the sleep, so a slow send doesn't hold up the other threads.
  l.unlock();
  if (sendCost > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(sendCost));
  return true;
}

void FakePorts::closeOut(int h) {
  std::lock_guard<std::mutex> l(mu);
  // Closing an unknown or already closed handle isn't counted.
  if (opened.erase(h)) closes++;
}

bool FakePorts::feed(const std::string& from, std::vector<uint8_t> b, int64_t ns) {
  inFn fn;
  int idx = -1;
  {
    std::lock_guard<std::mutex> l(mu);
    for (int i : openedIn)
      if (i < int(scannedIn.size()) && scannedIn[size_t(i)] == from) idx = i;
    if (idx < 0) return false;
    // Copied here and called after the lock is released, so the callback may itself call methods
    // that take `mu`.
    fn = cb;
  }
  if (fn) fn(idx, b.data(), int(b.size()), ns ? ns : monoNow());
  return true;
}

std::vector<FakePorts::Sent> FakePorts::take() {
  std::lock_guard<std::mutex> l(mu);
  auto s = std::move(sent);
  sent.clear();
  return s;
}

}  // namespace midi
