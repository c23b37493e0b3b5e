// The twelve note tools as plain functions over a clip's notes. The dialog re-runs a tool from
// its snapshot on every value change, so a tool must be deterministic for its values: every
// random number comes from the run's generator, whose seeds and draw order are fixed per tool.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "edit/edit.h"

namespace edit {

// The random source of the note tools. Tests script it to check which draws a tool makes.
struct toolGen {
  virtual ~toolGen() = default;
  virtual void seed(int64_t s) = 0;
  virtual double u() = 0;         // uniform in [0, 1)
  virtual int intn(int n) = 0;    // uniform in [0, n); n is at least 1
};

// The generator the dialog uses.
struct seededGen : toolGen {
  std::mt19937_64 g;
  void seed(int64_t s) override { g.seed(uint64_t(s)); }
  double u() override;
  int intn(int n) override;
};

// One application of a tool. Targets and results are positions in `notes`; a tool may append
// notes and mark notes for removal, and `toolDone` compacts the list and moves the positions.
struct toolRun {
  std::vector<Note>* notes = nullptr;  // every note of the clip
  double q = 4;                        // clip length, beats
  ceRows rows;
  std::vector<size_t> tg;              // target notes, in clip order
  std::vector<Note> orig;              // their values before the tool
  std::vector<double> v;               // parameter values in the tool's order
  std::vector<double> opened;          // the values the dialog opened with
  double g = 0.25;                     // editor grid, beats
  double bar = 4;                      // bar length of the song signature, beats
  bool rng = false;                    // the editor's time range, when set
  double rngA = 0, rngB = 0;
  toolGen* gen = nullptr;
  bool hasOut = false;
  std::vector<size_t> out;             // the result notes when the tool sets them
  std::vector<char> gone;              // notes to remove, by position
};

// A run over `notes` with targets `tg` (every note when `all`), taking `orig` from them.
toolRun toolMake(std::vector<Note>& notes, double q, const ceRows& rows, std::vector<size_t> tg,
                 std::vector<double> v, toolGen& gen);

// Length of grid choice i ("1/64" .. "1/2", then "1 bar").
double gridLen(int i, double bar);

// Shared helpers.
double toolShift(const toolRun& r, double a, double b);
long toolAdd(toolRun& r, double t, double l, double n, double v);  // position, or -1 when refused
void toolFit(const toolRun& r, Note& n);
std::vector<std::vector<size_t>> chordsOf(const toolRun& r, const std::vector<size_t>& idx);

void toolRandomize(toolRun& r);
void toolStrum(toolRun& r);
void toolArpeggiate(toolRun& r);
void toolQuantize(toolRun& r);
void toolChop(toolRun& r);
void toolArticulate(toolRun& r);
void toolLimit(toolRun& r);
void toolScaleLevels(toolRun& r);
void toolFlip(toolRun& r);
void toolLfo(toolRun& r);
void toolClaw(toolRun& r);
void toolProps(toolRun& r);

// Removes the marked notes and returns the result positions after the removal: `out` when the
// tool set it, else the targets still in the clip.
std::vector<size_t> toolDone(toolRun& r);

}  // namespace edit
