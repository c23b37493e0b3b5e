// The export dialog: what to render (mix, stems or both, which channels), which bars, the format,
// depth and tail; the files that will be (or were) saved with their sizes; export and stop.
//
// It is built as an element tree from `ex` (export.h) and rebuilt whole on every change, so it can
// live in the modal dialog kit once that exists: `exRender` is the kind "export"'s renderer and
// `openExport` its opener. Chips, buttons and texts carry what they show in `Data` (dlgChip,
// dlgBtn, dlgText), which is also how tests read the tree. Main thread.
#pragma once
#include <functional>
#include <string>

#include "ui/gfx.h"
#include "ui/ui.h"

namespace exporter {

// The face of the dialog's numbers and summary.
extern const ui::Font numF;
struct dlgText {
  std::string text;
  bool mono = false;  // the number font
  int slot = 5;       // palette slot of the colour
  std::string align = "left";
};
struct dlgChip {
  std::string label;
  bool on = false;
  std::function<void()> click;
};
struct dlgBtn {
  std::string label;
  bool primary = false, disabled = false;
  std::function<void()> click;
};

// Whether the dialog is open, and its rebuild request.
extern bool dlgOpen, dlgDirty;
constexpr double dlgW = 880;

// Opens the dialog (nothing when it is open): the custom range becomes the loop range, the files,
// status and progress are cleared.
void openExport();
// Closes it; refused (false) while an export runs.
bool closeExport();
// The dialog's element (dlgW wide) for a window `winH` interface pixels high, at the context's rate.
ui::ElP exRender(double winH, double sampleRate);
// The estimated size in bytes of one file of `secs` seconds.
double estimateBytes(const std::string& fmt, int bits, double rate, double secs);
// Sizes as the list shows them: mebibytes with one decimal and " mb".
std::string mbText(double bytes);
// A folder as the heading names it: under the home folder written from "~".
std::string folderText(const std::string& dir);

}  // namespace exporter
