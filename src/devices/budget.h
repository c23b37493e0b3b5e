// The memory budget of the song's devices: one limit for the whole project, whatever the caps
// per channel and per song allow (16 channels of 64 reverbs took 6 GB and ended the program).
//
// Design note. A device's cost is what the heap grew by while it was made with its settings
// (its processors, convolver responses, delay lines, voices and panel): measured around its
// create call and the settings it is given, once the responses those asked for are built on the
// convolvers' own threads (a reverb's room at its saved size is several times the one it makes
// by default), and given back when the device goes. Before a kind is made, the least one of it
// has cost so far must still fit under the limit (the least: other threads allocating meanwhile
// count in the measure too); past it the kind is refused and counted, and the caller makes a
// stand-in that keeps the device's settings. A device whose settings made it cost more than
// what was left is let go again, refused the same way. The limit lies far above any real song.
// Main thread.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace devices {

struct memBudget {
  uint64_t limit = uint64_t(2) << 30;  // bytes all devices together may take; tests lower it
  uint64_t used = 0;                   // what the live devices cost
  std::map<std::string, uint64_t> least;  // per kind code: the least one device of it has cost
  std::map<std::string, int> refused;    // per kind label: refused since the last notice
  // Per kind code: what the live devices cost when one of it, made with its settings, did not fit
  // beside them. The kind is not made again until devices are given back: a song of many that
  // cost more than the least one would otherwise make and let go of each in turn.
  std::map<std::string, uint64_t> full;
};
extern memBudget budget;

// The bytes the heap holds now, on every thread.
uint64_t heapInUse();
// Whether one more device of the kind fits.
bool budgetRoom(const std::string& code);
// Counts a device of the kind that did not fit.
void budgetRefuse(const std::string& label);
// A made device's cost: the heap's growth since `before`, recorded for the kind's least.
uint64_t budgetWeigh(const std::string& code, uint64_t before);
// Whether a device of that cost fits beside the live ones.
bool budgetFits(uint64_t cost);
// Counts a kept device's cost among the live ones.
void budgetTake(uint64_t cost);
// Notes that a device of the kind, made, did not fit (see memBudget::full).
void budgetFull(const std::string& code);
// Gives a device's cost back.
void budgetGive(uint64_t cost);
// What was refused since the last call ("3 reverbs, 1 delay"), "" for nothing; clears the count.
std::string budgetRefusedText();

}  // namespace devices
