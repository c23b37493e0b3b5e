// Pieces of the export engine shared by its files and its tests; not for other libraries.
#pragma once
#include <string>

#include "export/export.h"
#include "wa/context.h"

namespace exporter {

// The context switch under which nodes with background work wait for it, when the graph engine
// has it; without it a pumped render may miss a late convolver block (the tests say so).
template <class C>
concept hasWaitSwitch = requires(C& c) { c.SetWaitForWork(true); };
template <class C>
void waitForWork(C& c, bool on) {
  if constexpr (hasWaitSwitch<C>) c.SetWaitForWork(on);
}
template <class C>
bool waitsForWork(C& c) {
  if constexpr (hasWaitSwitch<C>)
    return c.WaitsForWork();
  else
    return false;
}
inline constexpr bool waitSwitchBuilt = hasWaitSwitch<wa::Context>;

// The context time at which the latest export's transport started (its capture start less the
// compensation); a reference render starts there too, so both compute with the same clock values.
extern double lastStart;

// The interface clock's pin outside pump steps (-1: the real clock); the pump restores it.
extern double pinOutside;

// ---- the writer (save.cpp) ----

// One capture to encode and write.
struct saveJob {
  std::string name;  // file name
  std::vector<float> L, R;
};

// Starts encoding and writing the jobs on a thread of their own into `dir` ("": Downloads).
void saveStart(std::vector<saveJob> jobs, const std::string& dir, const std::string& fmt, int bits,
               double rate);
// Passes on a stop request to the writer.
void saveCancel();
// Once the writer is through: links what it wrote into place (unless cancelled, when it removes
// it), fills `written` with the names on disk and sizes, and gives the failure ("" when none) and
// the file it concerns. False while the writer still works.
bool saveFinish(std::vector<exFile>& written, std::string& fail, std::string& failName,
                bool& cancelled);
// The short text for a failed file operation's errno: "disk full", "permission denied", ...
std::string errText(int err);
// Encodes the file for the format into `out`; "" or the encoder's failure text.
std::string encodeAs(const std::string& fmt, int bits, double rate, const std::vector<std::vector<float>>& ch,
                     std::vector<uint8_t>& out);
// Where the files go: the hook's folder, else "" (the writer asks for the Downloads folder).
std::string targetDir();

}  // namespace exporter
